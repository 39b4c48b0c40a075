// The library-load guard: modules that would draw into the program's own Direct3D
// windows are never loaded into it.  The program names them when it installs the guard
// (both programs refuse NARO_LOAD_GUARD_OVERLAYS).  Installed first thing at start-up;
// the four library-loading functions of kernel32 go through the detours for the rest of
// the process.  A refused load fails as a module that is not found (error 126), silently.
#pragma once

#include <windows.h>

#include <span>
#include <string_view>

// The overlays that draw into a Direct3D window: the RivaTuner Statistics Server hooks
// and Steam's in-game overlay.
constexpr std::string_view NARO_LOAD_GUARD_OVERLAYS [] = { "GameOverlayRenderer", "RTSS" };

// Redirects LoadLibraryW, LoadLibraryExW, LoadLibraryA and LoadLibraryExA and refuses
// the modules whose file name contains one of refused (ASCII words; the words must live
// as long as the process).  Only the first call installs; later calls change nothing.
// Hooks that cannot be placed are absent.
void NARO_InstallLoadLibraryGuard (std::span<const std::string_view> refused);

// True when the file-name part of a module name (after the last "\" or "/") contains
// one of refused, ignoring case.  Folder names never count.
bool NARO_LoadGuard_IsRefused (std::wstring_view name, std::span<const std::string_view> refused = NARO_LOAD_GUARD_OVERLAYS);
bool NARO_LoadGuard_IsRefused (std::string_view name,  std::span<const std::string_view> refused = NARO_LOAD_GUARD_OVERLAYS);

HMODULE WINAPI NARO_LoadLibraryW_Detour   (LPCWSTR name);
HMODULE WINAPI NARO_LoadLibraryExW_Detour (LPCWSTR name, HANDLE file, DWORD flags);
HMODULE WINAPI NARO_LoadLibraryA_Detour   (LPCSTR name);
HMODULE WINAPI NARO_LoadLibraryExA_Detour (LPCSTR name, HANDLE file, DWORD flags);
