// Late-bound system functions and Windows version checks.
//
// The programs run on Windows 7 to 11, so no function newer than Windows 7 is imported:
// each wrapper below resolves its export once (thread-safe) from the system folder and
// forwards the call, or gives a fixed answer when the export does not exist.  Shared by
// the launcher and the viewer; every function may be called from any thread.
//
// Index:
//   Wrappers ............ NARO_Util_SetThreadDescription ... NARO_Util_HasCpuSetSupport
//   Version checks ...... NARO_Util_IsWindows10v1709OrGreater and friends
//   Workers ............. NARO_Util_StartDetachedThread, NARO_Util_StartThread, NARO_Util_JoinThread
//   Seams ............... NARO_Util_SetExportResolver, NARO_Util_SetVersionProvider,
//                         NARO_Util_SetThreadCreator
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <cstdint>
#include <functional>

// The application user-model identifier of the launcher's process (jump list, taskbar);
// a program with its own sets it in its hooks (NARO_AppUserModelId).
constexpr const wchar_t* NARO_APP_USER_MODEL_ID = L"Orvane.Davuvedar.Ruziruro";

// ---- Wrappers (the answer in brackets is the one given when the export is missing) ----

BOOL    NARO_Util_GetLogicalProcessorInformationEx (LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                                    PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer,
                                                    PDWORD length);                      // [FALSE]
HRESULT NARO_Util_SetThreadDescription   (HANDLE thread, const wchar_t* description);    // [E_NOTIMPL]
// Names the calling thread.
HRESULT NARO_Util_SetThreadDescription   (const wchar_t* description);
void    NARO_Util_GetSystemTimePrecise   (FILETIME* time);              // [GetSystemTimeAsFileTime]
BOOL    NARO_Util_SetThreadSelectedCpuSets (HANDLE thread, const ULONG* cpuSetIds, ULONG count); // [FALSE]
void    NARO_Util_SetThreadGroupAffinity (HANDLE thread, const GROUP_AFFINITY* affinity,
                                          GROUP_AFFINITY* previous);   // [nothing happens]
// Turns execution-speed throttling (efficiency) on for one thread; there is no way back.
bool    NARO_Util_SetThreadPowerThrottling (HANDLE thread);                             // [false]
BOOL    NARO_Util_SetProcessDefaultCpuSets (HANDLE process, const ULONG* cpuSetIds, ULONG count); // [FALSE]
// mode: 1 throttle execution speed, 0 do not throttle, -1 let the system decide.
bool    NARO_Util_SetProcessPowerThrottling (HANDLE process, int mode);                 // [false]
// Sets the program's id (NARO_AppUserModelId: the launcher's NARO_APP_USER_MODEL_ID unless
// the program set its own).
HRESULT NARO_Util_SetCurrentProcessExplicitAppUserModelID (void);                       // [E_NOTIMPL]
// Trims the own process's working set; looks in psapi.dll once when kernel32 lacks it.
BOOL    NARO_Util_EmptyWorkingSet        (void);                                        // [FALSE]
// Whether kernel32 has GetSystemCpuSetInformation (true from Windows 10 on).
bool    NARO_Util_HasCpuSetSupport       (void);                                        // [false]
// D3D11CreateDevice of the system's d3d11.dll (never a copy beside the program), with no
// software module and SDK version 7; the out pointers stay untouched when it is missing.
HRESULT NARO_Util_D3D11CreateDevice (IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, UINT flags,
                                     const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount,
                                     ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                     ID3D11DeviceContext** context);                     // [E_FAIL]

// A library from the system folder only (by full path where the search flag is refused,
// Windows 7 without KB2533623); null when it is missing.  Never freed by the callers.
HMODULE NARO_Util_LoadSystemLibrary   (const wchar_t* library);
// An export of a system-folder library through the resolver below; not cached: callers
// keep the address (once per process).
FARPROC NARO_Util_ResolveSystemExport (const wchar_t* library, const char* exportName);

// Exports known by ordinal only (the resolver is handed MAKEINTRESOURCEA of the ordinal).
// shell32 #6 SHDefExtractIconW: the file's icon at a size (low word large, high word small).
// No small icon wanted (null): one is still made and released here, so the large one is safe.
HRESULT NARO_Util_SHDefExtractIcon      (const wchar_t* file, int index, UINT flags, HICON* large,
                                         HICON* small, UINT sizes);                      // [E_NOTIMPL]
// uxtheme #135 from Windows 10 1903 on: SetPreferredAppMode (mode); returns the old mode.
int     NARO_Util_UxThemeSetPreferredAppMode (int mode);                                  // [0]
// uxtheme #135 on Windows 10 1809: AllowDarkModeForApp (allow); looked up apart.
bool    NARO_Util_UxThemeAllowDarkModeForApp (bool allow);                                // [false]

// ---- Version checks (RtlGetVersion; false when it is missing or fails) ----

bool NARO_Util_IsWindows10v1709OrGreater (void);   // build 16299; cached
bool NARO_Util_IsWindows10v1903OrGreater (void);   // build 18362; cached
bool NARO_Util_IsWindows11orGreater      (void);   // build 22000; cached
bool NARO_Util_IsWindowsVersionOrGreater (uint32_t major, uint32_t minor, uint32_t build);  // not cached
// The process runs under Wine (its ntdll exports wine_get_version); cached.  Only for
// working around the emulator's own faults: Windows behaviour never depends on it.
bool NARO_Util_RunningUnderWine (void);

// Pure rules behind the checks, on a (major, minor, build) triple.
bool NARO_Util_VersionAtLeastWin10Build  (uint32_t major, uint32_t minor, uint32_t build, uint32_t win10Build);
bool NARO_Util_VersionOrGreater          (uint32_t major, uint32_t minor, uint32_t build,
                                          uint32_t wantMajor, uint32_t wantMinor, uint32_t wantBuild);

// ---- Detached workers ----------------------------------------------------------------

// Starts body on a new thread that nobody joins (a CRT thread: _beginthreadex, its
// handle closed at once).  The thread is named name (when not null or empty) before body
// runs, so a body that names itself keeps its own name.  The body's state belongs to the
// new thread from the moment it exists, so nothing of it depends on the caller's frame.
// False, with an error line, when the thread cannot be made (or body is empty); body is
// then destroyed without running.  An exception that escapes body ends the process, as
// it would on any other thread: bodies that can throw catch for themselves.
bool NARO_Util_StartDetachedThread (const wchar_t* name, std::function<void ()> body);

// The same for a thread its starter joins (NARO_Util_JoinThread): its handle, or null,
// with the same error line, when the thread cannot be made.  A process short of threads
// or, in the 32-bit build, of address space for their stacks refuses threads; a caller
// then does the work itself or does without, never ends the process (as std::thread's
// constructor would by throwing std::system_error).
HANDLE NARO_Util_StartThread (const wchar_t* name, std::function<void ()> body);
// Waits for a thread from NARO_Util_StartThread to end and closes its handle (null: none).
void   NARO_Util_JoinThread  (HANDLE thread);

// ---- Seams -------------------------------------------------------------------------

// Resolves an export: the library's file name (loaded from the system folder unless
// loadLibrary is false, in which case only an already loaded module is used) and the
// export's name.  Null when missing.  Setting a resolver (null = the real one) drops
// every cached export, so each wrapper resolves again on its next call.
using NARO_ExportResolver_pfn = FARPROC (*)(const wchar_t* library, const char* exportName, bool loadLibrary);
void NARO_Util_SetExportResolver (NARO_ExportResolver_pfn resolver);

// Makes the thread for NARO_Util_StartDetachedThread and NARO_Util_StartThread, shaped
// like _beginthreadex: 0 when it cannot (errno / last error tell why).  Null = _beginthreadex.
using NARO_ThreadCreator_pfn = uintptr_t (*)(void* security, unsigned stackSize, unsigned (__stdcall* start) (void*),
                                             void* argument, unsigned flags, unsigned* threadId);
void NARO_Util_SetThreadCreator (NARO_ThreadCreator_pfn creator);

// Reads the running system's version as RtlGetVersion does.  Setting a provider (null =
// ntdll's RtlGetVersion) drops the cached version answers.
using NARO_VersionProvider_pfn = LONG (WINAPI *)(OSVERSIONINFOEXW* info);
void NARO_Util_SetVersionProvider (NARO_VersionProvider_pfn provider);
