// The library-load guard: two overlay modules that would draw into the launcher's own
// Direct3D windows (the RivaTuner Statistics Server hooks and Steam's in-game overlay)
// are never loaded into the launcher.  Installed first thing at start-up; the four
// library-loading functions of kernel32 go through the detours for the rest of the
// process.  A refused load fails as a module that is not found (error 126), silently.
#pragma once

#include <windows.h>

#include <string_view>

// Redirects LoadLibraryW, LoadLibraryExW, LoadLibraryA and LoadLibraryExA.  Hooks that
// cannot be placed are absent.
void NARO_InstallLoadLibraryGuard (void);

// True when the file-name part of a module name (after the last "\" or "/") contains
// "GameOverlayRenderer" or "RTSS", ignoring case.  Folder names never count.
bool NARO_LoadGuard_IsRefused (std::wstring_view name);
bool NARO_LoadGuard_IsRefused (std::string_view name);

HMODULE WINAPI NARO_LoadLibraryW_Detour   (LPCWSTR name);
HMODULE WINAPI NARO_LoadLibraryExW_Detour (LPCWSTR name, HANDLE file, DWORD flags);
HMODULE WINAPI NARO_LoadLibraryA_Detour   (LPCSTR name);
HMODULE WINAPI NARO_LoadLibraryExA_Detour (LPCSTR name, HANDLE file, DWORD flags);
