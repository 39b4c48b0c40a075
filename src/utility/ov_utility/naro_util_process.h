// Process helpers shared by the launcher and the viewer: the own process and token,
// ending and inspecting other processes, the Steam client's process, the installation
// identifier and URL-safe Base64.  Callable from any thread.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The own process's pseudo handle, fetched once.
HANDLE NARO_Util_GetCurrentProcess      (void);
// The own process's token (TOKEN_QUERY | TOKEN_DUPLICATE), opened once and never closed;
// null for the life of the process when it could not be opened.
HANDLE NARO_Util_GetCurrentProcessToken (void);

// Ends the process with exit code 0; false when it cannot be opened or ended.
bool NARO_Util_TerminateProcess (DWORD pid);
// Ends the process behind an open handle (PROCESS_TERMINATE | SYNCHRONIZE) with exit code 0,
// only while it still runs: a handle keeps its process's id from being reused, so this never
// reaches another program.  False for a null or invalid handle, an ended process or a refusal.
bool NARO_Util_TerminateProcessHandle (HANDLE process);

// Elevation of a process's token.
enum NARO_ProcessAdmin : int32_t
{
  NARO_ProcessAdmin_No      = 0,  // not elevated, or the process cannot be opened (it ended)
  NARO_ProcessAdmin_Yes     = 1,
  NARO_ProcessAdmin_Unknown = 2,  // access denied: it runs with rights above ours
};
int32_t NARO_Util_IsProcessAdmin (DWORD pid);

// The first process named "steam.exe" (any case); an all-zero record when none runs.
PROCESSENTRY32W NARO_Util_FindSteamProcess (void);

// Creates and stores "InstallGUID" ({XXXXXXXX-XXXX-...}) once per installation, when
// diagnostics are on and none is stored yet.
void NARO_Util_GenerateInstallGUID (void);

// RFC 4648 section 5 (letters, digits, "-", "_"), without "=" padding.
std::string NARO_Util_Base64UrlEncode (const void* data, size_t size);

// Deleter of owning pointers to buffers the system allocated with LocalAlloc.
struct NARO_Util_LocalFreeDeleter
{
  void operator() (void* p) const { if (p != nullptr) LocalFree (p); }
};

// The full image path of the process that owns a window; empty when unknown.
std::wstring NARO_Util_GetWindowProcessImage (HWND hWnd);
// Whether two image paths name the same executable (case-insensitive, non-empty).
bool NARO_IsSameImagePath (std::wstring_view a, std::wstring_view b);
// Whether a sender's image is the program's own (ownImage) or the program's other build
// in the same folder: both file names are one of the two build names (case-insensitive).
bool NARO_IsProgramBuildImage (std::wstring_view senderImage, std::wstring_view ownImage,
                               std::wstring_view build64, std::wstring_view build32);
