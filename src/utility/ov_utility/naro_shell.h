// Opening files, folders and links through the Windows shell.
//
// NARO_Util_OpenURI keeps one launcher rule: while the launcher's own environment holds
// SteamNoOverlayUIDrawing (the Steam API was loaded with it), the variable is taken out for
// the call, so the program the shell starts gets the Steam overlay as usual.  The viewer
// builds the same file with OV_VIEWER_BUILD defined: no overlay rule, fixed flags.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

// Opens path (file, folder, URL, store protocol link) with verb (null: the shell's default)
// and parameters (null: none).  No working directory is given.  Returns the shell's instance
// value (> 32) on success, null on failure (logged as "The operation failed!").
HINSTANCE NARO_Util_OpenURI (const std::wstring& path, const wchar_t* verb, const wchar_t* parameters);
// The same with extra SEE_MASK_ flags; SEE_MASK_NOASYNC makes the call return only once the
// shell has started the program.
HINSTANCE NARO_Util_OpenURIFlags (const std::wstring& path, const wchar_t* verb, const wchar_t* parameters, ULONG extraMask);

// Opens a folder in an Explorer window; a trailing backslash is added when missing, so ""
// opens "\", the root of the current drive.  Null on failure, nothing logged.
HINSTANCE NARO_Util_ExplorePath (std::wstring path);

// Where both functions hand their request to the shell; null restores ShellExecuteExW.
// Returns the previous function.
using NARO_ShellExecuteEx_pfn = BOOL (WINAPI *)(SHELLEXECUTEINFOW*);
NARO_ShellExecuteEx_pfn NARO_Util_SetShellExecuteEx (NARO_ShellExecuteEx_pfn fn);

// One ShellExecuteEx request through the replaceable function above.
BOOL NARO_Util_ShellExecuteEx (SHELLEXECUTEINFOW* sei);
