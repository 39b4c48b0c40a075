// Shell shortcuts and launch targets (see naro_shortcut.h).
#include "naro_shortcut.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <filesystem>

#include "naro_process_launch.h"
#include "naro_util_text.h"
#include "naro_version_resource.h"
#include "../ov_log/ov_log.h"
#include "naro_process_state.h"

// The shell's link object, {00021401-0000-0000-C000-000000000046}.
static constexpr CLSID _CLSID_ShellLink = { 0x00021401, 0, 0, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };

// Resolve never searches, tracks or asks; it gives up after 10 ms.
static constexpr DWORD _RESOLVE_FLAGS   = DWORD (SLR_NO_UI) | DWORD (SLR_NOSEARCH) | DWORD (SLR_NOTRACK) | DWORD (SLR_NOLINKINFO) | (10u << 16);
// Room for two characters more than the 260 of the path buffers; an expansion of 261 or 262
// characters, terminator included, therefore counts as fitting and is cut by _CopyCut.
static constexpr DWORD _EXPANDED_CHARS  = 262;

// _TRUNCATE keeps the first size - 1 characters and a terminator, where wcsncpy_s would otherwise
// treat a too long text as an invalid parameter.
static void _CopyCut (wchar_t* out, size_t size, const wchar_t* in)
{
  wcsncpy_s (out, size, in, _TRUNCATE);
}

// The expanded text when the expansion fits, else the raw text.
static void _CopyExpanded (wchar_t* out, const wchar_t* raw)
{
  wchar_t expanded [_EXPANDED_CHARS] = { };
  // The count returned includes the terminator: 0 means failure and more than 262 means the buffer
  // was too small. Both fall back to raw, since expanded is not usable then.
  const DWORD n = ExpandEnvironmentStringsW (raw, expanded, _EXPANDED_CHARS);
  _CopyCut (out, NARO_SHORTCUT_PATH_CHARS, (n >= 1 && n <= _EXPANDED_CHARS) ? expanded : raw);
}

// Loads the link through IPersistFile, then reads it through IShellLinkW on the same object. The
// three values are read independently, so one failed getter leaves only its own buffer empty.
void NARO_Util_ResolveShortcut (HWND owner, const wchar_t* shortcut, wchar_t* target, wchar_t* arguments, wchar_t* workingDirectory)
{
  // Cleared before anything can fail, so each early return leaves terminated, empty strings; all
  // three buffers must be non-null.
  target [0] = arguments [0] = workingDirectory [0] = L'\0';
  if (shortcut == nullptr)
    return;
  IShellLinkW* link = nullptr;
  if (FAILED (CoCreateInstance (_CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**> (&link))))
    return;
  IPersistFile* file = nullptr;
  if (SUCCEEDED (link->QueryInterface (IID_IPersistFile, reinterpret_cast<void**> (&file))))
  {
    if (SUCCEEDED (file->Load (shortcut, STGM_READ)) && SUCCEEDED (link->Resolve (owner, _RESOLVE_FLAGS)))
    {
      // Sized for the arguments, the longest value; the two path reads pass the smaller limit of
      // 260. It is emptied before each reuse so that no earlier value can carry over.
      wchar_t buf [NARO_SHORTCUT_ARGS_CHARS] = { };
      if (SUCCEEDED (link->GetPath (buf, static_cast<int> (NARO_SHORTCUT_PATH_CHARS), nullptr, 0)))
        _CopyExpanded (target, buf);
      buf [0] = L'\0';
      if (SUCCEEDED (link->GetWorkingDirectory (buf, static_cast<int> (NARO_SHORTCUT_PATH_CHARS))))
        _CopyExpanded (workingDirectory, buf);
      buf [0] = L'\0';
      if (SUCCEEDED (link->GetArguments (buf, static_cast<int> (NARO_SHORTCUT_ARGS_CHARS))))
        _CopyCut (arguments, NARO_SHORTCUT_ARGS_CHARS, buf);
    }
    file->Release ();
  }
  link->Release ();
}

// The extension with its dot, lower-case; "." and ".." have none.
static std::wstring _Extension (const std::wstring& path)
{
  // Cutting at the last separator first keeps a dot in a folder name from counting: "C:\v1.2\run"
  // has no extension, while "C:\v1.2\Run.EXE" gives ".exe".
  const size_t slash = path.find_last_of (L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr (slash + 1);
  if (name == L"." || name == L"..")
    return { };
  const size_t dot = name.rfind (L'.');
  return dot == std::wstring::npos ? std::wstring () : NARO_Util_ToLowerW (name.substr (dot));
}

static std::wstring _Stem (const std::wstring& path)
{
  // Only the last extension goes: "My.Game.exe" gives "My.Game".
  return std::filesystem::path (path).stem ().wstring ();
}

static std::wstring _NormalParent (const std::wstring& path)
{
  // Works on the text alone, without looking at the disk: "C:\Games\bin\..\run.exe" gives
  // "C:\Games\". A bare file name gives an empty folder.
  return std::filesystem::path (path).parent_path ().lexically_normal ().wstring ();
}

// Chooses by extension, in any letter case. Only a shortcut's target is checked for existence; an
// .exe or .bat path is taken as given. A batch file gets no name, so callers must cope with a
// valid target whose name is empty.
launch_target_s NARO_Util_ResolveLaunchTarget (const std::wstring& path)
{
  launch_target_s t;
  if (path.empty ())
    return t;
  const std::wstring ext = _Extension (path);
  if (ext == L".lnk")
  {
    wchar_t target [NARO_SHORTCUT_PATH_CHARS], args [NARO_SHORTCUT_ARGS_CHARS], dir [NARO_SHORTCUT_PATH_CHARS];
    NARO_Util_ResolveShortcut (NARO_ImGui_hWnd, path.c_str (), target, args, dir);
    // An empty target also covers a shortcut that could not be loaded or resolved; t is still all
    // defaults here, so valid stays false.
    if (target [0] == L'\0' || !PathFileExistsW (target))
      return t;
    t.valid = t.fromShortcut = true;
    t.path             = target;
    t.workingDirectory = dir;
    t.arguments        = args;
    t.name             = NARO_Util_GetProductName (target);
    // Falls back to the shortcut's own file name, not the target's: "Play.lnk" pointing to
    // "game.exe" is named "Play".
    if (t.name.empty ())
      t.name = _Stem (path);
  }
  else if (ext == L".exe" || ext == L".bat")
  {
    t.valid            = true;
    t.path             = path;
    t.workingDirectory = _NormalParent (path);
    if (ext == L".exe")
    {
      t.name = NARO_Util_GetProductName (path.c_str ());
      if (t.name.empty ())
        t.name = _Stem (path);
    }
  }
  return t;
}

bool NARO_Util_CreateShortcut (const wchar_t* shortcut, const wchar_t* target, const wchar_t* arguments,
                               const std::wstring& workingDirectory, const std::wstring& description,
                               const std::wstring& icon)
{
  // Guards the optional pointers, so a null is neither streamed to the log nor passed to
  // SetArguments.
  const auto present = [] (const wchar_t* s) { return s != nullptr && *s != L'\0'; };
  LOG_INFO << "Creating a desktop shortcut...";
  if (present (shortcut))            LOG_INFO << "Shortcut    : " << shortcut;
  if (present (target))              LOG_INFO << "Target      : " << target;
  if (present (arguments))           LOG_INFO << "Parameters  : " << arguments;
  if (!workingDirectory.empty ())    LOG_INFO << "Start in    : " << workingDirectory;
  if (!description.empty ())         LOG_INFO << "Description : " << description;
  if (!icon.empty ())                LOG_INFO << "Icon        : " << icon;

  bool saved = false;
  IShellLinkW* link = nullptr;
  // A null shortcut path skips the creation and ends in the failure log and false.
  if (shortcut != nullptr &&
      SUCCEEDED (CoCreateInstance (_CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**> (&link))))
  {
    const std::wstring tgt = target != nullptr ? target : L"";
    link->SetPath (tgt.c_str ());
    // The parent folder's temporary string lives until the whole call ends, so its c_str () stays
    // valid for SetWorkingDirectory.
    link->SetWorkingDirectory (workingDirectory.empty () ? NARO_Util_GetParentFolder (tgt).c_str () : workingDirectory.c_str ());
    if (present (arguments))    link->SetArguments (arguments);
    if (!description.empty ())  link->SetDescription (description.c_str ());
    if (!icon.empty ())         link->SetIconLocation (icon.c_str (), 0);
    IPersistFile* file = nullptr;
    if (SUCCEEDED (link->QueryInterface (IID_IPersistFile, reinterpret_cast<void**> (&file))))
    {
      // The setters above change only the object in memory; this call writes the file, and its
      // result alone decides the return value.
      saved = SUCCEEDED (file->Save (shortcut, TRUE));
      file->Release ();
    }
    link->Release ();
  }
  if (saved)
    LOG_INFO << "Shortcut was created successfully.";
  else
    LOG_ERROR << "Failed to create shortcut!";
  return saved;
}
