// Shell shortcuts and launch targets.
//
// A game added by hand may be an executable, a batch file or a shell shortcut; this turns
// it into a file to run, its arguments, a working folder and a display name, and writes
// shortcuts for the library's "desktop shortcut" action.  COM must be initialised on the
// calling thread.
#pragma once

#include <windows.h>

#include <string>

// Caller buffer sizes for a shortcut's target, arguments and working folder.
inline constexpr size_t NARO_SHORTCUT_PATH_CHARS = 260;
inline constexpr size_t NARO_SHORTCUT_ARGS_CHARS = 1026;

struct launch_target_s
{
  bool         valid        = false;
  bool         fromShortcut = false;
  std::wstring path;
  std::wstring workingDirectory;
  std::wstring arguments;
  std::wstring name;  // may be empty
};

// Reads a shortcut without any UI, search or tracking: the target and working folder
// with environment variables expanded, the arguments as stored.  The buffers hold 260,
// 1026 and 260 characters (longer values are cut); all three are empty on failure.
void NARO_Util_ResolveShortcut (HWND owner, const wchar_t* shortcut, wchar_t* target, wchar_t* arguments, wchar_t* workingDirectory);

// ".lnk" (its existing target), ".exe" or ".bat" (the file itself); anything else invalid.
launch_target_s NARO_Util_ResolveLaunchTarget (const std::wstring& path);

// Writes a shortcut; an empty working folder stores the target's folder.  True when saved.
bool NARO_Util_CreateShortcut (const wchar_t* shortcut, const wchar_t* target, const wchar_t* arguments,
                               const std::wstring& workingDirectory, const std::wstring& description,
                               const std::wstring& icon);
