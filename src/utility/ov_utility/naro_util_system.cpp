// Late-bound system functions and version checks (see naro_util_system.h).
#include "naro_util_system.h"

#include <process.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "../ov_log/ov_log.h"
#include "naro_program_hooks.h"

// Calls system functions that may be absent by looking them up at run time, and answers Windows
// version questions. Each cached lookup goes through _Resolve and a slot of its own, and a missing
// export turns into a failure value, a fallback or no action. Version answers are cached by the
// same generation scheme, and both caches fill under s_resolveLock. The resolver, version provider
// and thread creator can each be replaced, with null restoring the real one. The last part starts
// threads whose name and body travel in a heap record that passes from starter to thread.
static_assert (sizeof (OSVERSIONINFOEXW) == 284, "RtlGetVersion is told the record's size");

// ---- Export cache ------------------------------------------------------------------
//
// A slot holds one export's address and the generation it was resolved in.  Replacing
// the resolver moves the generation on, so every slot resolves again once; otherwise a
// slot is resolved exactly once per process.

HMODULE NARO_Util_LoadSystemLibrary (const wchar_t* library)
{
  // Only the system folder is searched, so a DLL of the same name beside the program is not picked
  // up.
  HMODULE module = LoadLibraryExW (library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // LOAD_LIBRARY_SEARCH_SYSTEM32 needs KB2533623 on Windows 7; without it the flag is
  // refused, and the library is then looked up by its full system-folder path.
  if (module == nullptr && GetLastError () == ERROR_INVALID_PARAMETER)
  {
    wchar_t path [MAX_PATH] = { };
    const UINT len = GetSystemDirectoryW (path, MAX_PATH);
    // Counts the folder, a backslash and the name, and the strict comparison leaves room for the
    // terminator: 19 + 1 + 9 = 29 characters for "C:\Windows\System32" and "d3d11.dll".
    if (len > 0 && len + 1 + lstrlenW (library) < MAX_PATH)
    {
      lstrcatW (path, L"\\");
      lstrcatW (path, library);
      module = LoadLibraryW (path);
    }
  }
  return module;
}

static FARPROC _RealResolver (const wchar_t* library, const char* exportName, bool loadLibrary)
{
  // Without loadLibrary only a module already in the process is found, and no reference on it is
  // taken.
  HMODULE module = loadLibrary ? NARO_Util_LoadSystemLibrary (library) : GetModuleHandleW (library);
  return (module != nullptr) ? GetProcAddress (module, exportName) : nullptr;
}

static std::atomic<NARO_ExportResolver_pfn> s_resolver   { _RealResolver };
// Starts at 1 while slots start at 0, so a fresh slot never looks resolved.
static std::atomic<uint32_t>                s_generation { 1 };
// Held while a slot or version cache is filled and while the resolver or version provider is
// replaced. It is not recursive, so a resolver or provider must not call a function here that
// takes it.
static std::mutex                           s_resolveLock;

namespace
{
  struct _ExportSlot
  {
    std::atomic<uint32_t> generation { 0 };
    std::atomic<FARPROC>  address    { nullptr };
  };
}

// Returns the slot's address, resolving it first when its generation is out of date. A null result
// is cached like any other, so a missing export is not searched for again until the resolver
// changes.
static FARPROC _Resolve (_ExportSlot& slot, const wchar_t* library, const char* exportName, bool loadLibrary = true)
{
  const uint32_t gen = s_generation.load (std::memory_order_acquire);
  if (slot.generation.load (std::memory_order_acquire) != gen)
  {
    std::lock_guard<std::mutex> lock (s_resolveLock);
    // Another thread may have filled the slot while this one waited for the lock.
    if (slot.generation.load (std::memory_order_relaxed) != gen)
    {
      slot.address.store (s_resolver.load () (library, exportName, loadLibrary));
      // Published after the address: a thread that sees this generation without the lock must also
      // see the address that belongs to it.
      slot.generation.store (gen, std::memory_order_release);
    }
  }
  return slot.address.load ();
}

template <typename Fn>
static Fn _As (FARPROC p)
{
  // The step through void* avoids compiler warnings about casting between unlike function types.
  // Fn must match the export's real signature, since nothing checks it.
  return reinterpret_cast<Fn> (reinterpret_cast<void*> (p));
}

void NARO_Util_SetExportResolver (NARO_ExportResolver_pfn resolver)
{
  std::lock_guard<std::mutex> lock (s_resolveLock);
  s_resolver.store (resolver != nullptr ? resolver : _RealResolver);
  // Raised after the new resolver is stored, so a slot marked with the new generation was filled
  // by that resolver.
  s_generation.fetch_add (1, std::memory_order_acq_rel);
}

// ---- Wrappers ----------------------------------------------------------------------

BOOL NARO_Util_GetLogicalProcessorInformationEx (LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                                 PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer, PDWORD length)
{
  using fn_t = BOOL (WINAPI *)(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, PDWORD);
  static _ExportSlot slot;
  auto fn = _As<fn_t> (_Resolve (slot, L"kernel32.dll", "GetLogicalProcessorInformationEx"));
  // When the export is missing, length is left as the caller set it, so it holds no required size.
  return fn != nullptr ? fn (relationship, buffer, length) : FALSE;
}

HRESULT NARO_Util_SetThreadDescription (HANDLE thread, const wchar_t* description)
{
  using fn_t = HRESULT (WINAPI *)(HANDLE, PCWSTR);
  static _ExportSlot slot;
  // Windows 10 1607 exports this function from KernelBase.dll but not from kernel32.dll.
  auto fn = _As<fn_t> (_Resolve (slot, L"KernelBase.dll", "SetThreadDescription"));
  return fn != nullptr ? fn (thread, description) : E_NOTIMPL;
}

HRESULT NARO_Util_SetThreadDescription (const wchar_t* description)
{
  return NARO_Util_SetThreadDescription (GetCurrentThread (), description);
}

void NARO_Util_GetSystemTimePrecise (FILETIME* time)
{
  using fn_t = void (WINAPI *)(LPFILETIME);
  static _ExportSlot slot;
  auto fn = _As<fn_t> (_Resolve (slot, L"kernel32.dll", "GetSystemTimePreciseAsFileTime"));
  // The fallback has the same epoch and unit but advances only with the system timer tick.
  if (fn != nullptr) fn (time);
  else               GetSystemTimeAsFileTime (time);
}

BOOL NARO_Util_SetThreadSelectedCpuSets (HANDLE thread, const ULONG* cpuSetIds, ULONG count)
{
  using fn_t = BOOL (WINAPI *)(HANDLE, const ULONG*, ULONG);
  static _ExportSlot slot;
  auto fn = _As<fn_t> (_Resolve (slot, L"kernel32.dll", "SetThreadSelectedCpuSets"));
  return fn != nullptr ? fn (thread, cpuSetIds, count) : FALSE;
}

void NARO_Util_SetThreadGroupAffinity (HANDLE thread, const GROUP_AFFINITY* affinity, GROUP_AFFINITY* previous)
{
  using fn_t = BOOL (WINAPI *)(HANDLE, const GROUP_AFFINITY*, PGROUP_AFFINITY);
  static _ExportSlot slot;
  auto fn = _As<fn_t> (_Resolve (slot, L"kernel32.dll", "SetThreadGroupAffinity"));
  // Without the export, previous is not written, so a caller that restores from it must initialise
  // it first.
  if (fn != nullptr)
    fn (thread, affinity, previous);
}

// The power-throttling record of SetThreadInformation / SetProcessInformation; MinGW's
// headers for Windows 7 do not declare it.
namespace
{
  struct _PowerThrottlingState
  {
    ULONG Version;
    // ControlMask names the policies the call decides, and StateMask says which of those are on; a
    // policy left out of ControlMask is up to the system.
    ULONG ControlMask;
    ULONG StateMask;
  };
  constexpr ULONG _POWER_THROTTLING_CURRENT_VERSION      = 1;
  constexpr ULONG _POWER_THROTTLING_EXECUTION_SPEED      = 0x1;
  constexpr int   _ThreadPowerThrottling                 = 3;  // THREAD_INFORMATION_CLASS
  constexpr int   _ProcessPowerThrottling                = 4;  // PROCESS_INFORMATION_CLASS
}
static_assert (sizeof (_PowerThrottlingState) == 12, "power throttling record");

bool NARO_Util_SetThreadPowerThrottling (HANDLE thread)
{
  using fn_t = BOOL (WINAPI *)(HANDLE, int, LPVOID, DWORD);
  static _ExportSlot slot;
  auto fn = _As<fn_t> (_Resolve (slot, L"kernel32.dll", "SetThreadInformation"));
  if (fn == nullptr)
    return false;
  // The speed bit in both masks turns throttling on for the thread; this wrapper offers no way to
  // turn it off again.
  _PowerThrottlingState state = { _POWER_THROTTLING_CURRENT_VERSION, _POWER_THROTTLING_EXECUTION_SPEED,
                                  _POWER_THROTTLING_EXECUTION_SPEED };
  return fn (thread, _ThreadPowerThrottling, &state, sizeof (state)) != FALSE;
}

BOOL NARO_Util_SetProcessDefaultCpuSets (HANDLE process, const ULONG* cpuSetIds, ULONG count)
{
  using fn_t = BOOL (WINAPI *)(HANDLE, const ULONG*, ULONG);
  static _ExportSlot slot;
  auto fn = _As<fn_t> (_Resolve (slot, L"kernel32.dll", "SetProcessDefaultCpuSets"));
  return fn != nullptr ? fn (process, cpuSetIds, count) : FALSE;
}

bool NARO_Util_SetProcessPowerThrottling (HANDLE process, int mode)
{
  using fn_t = BOOL (WINAPI *)(HANDLE, int, LPVOID, DWORD);
  static _ExportSlot slot;
  auto fn = _As<fn_t> (_Resolve (slot, L"kernel32.dll", "SetProcessInformation"));
  if (fn == nullptr)
    return false;
  // A negative mode gives masks 0 and 0, leaving the choice to the system; 0 gives 1 and 0,
  // throttling off; a positive mode gives 1 and 1, throttling on.
  _PowerThrottlingState state = { _POWER_THROTTLING_CURRENT_VERSION,
                                  mode < 0 ? 0u : _POWER_THROTTLING_EXECUTION_SPEED,
                                  mode > 0 ? _POWER_THROTTLING_EXECUTION_SPEED : 0u };
  return fn (process, _ProcessPowerThrottling, &state, sizeof (state)) != FALSE;
}

HRESULT NARO_Util_SetCurrentProcessExplicitAppUserModelID (void)
{
  using fn_t = HRESULT (WINAPI *)(PCWSTR);
  static _ExportSlot slot;
  auto fn = _As<fn_t> (_Resolve (slot, L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID"));
  return fn != nullptr ? fn (NARO_AppUserModelId ()) : E_NOTIMPL;
}

BOOL NARO_Util_EmptyWorkingSet (void)
{
  using fn_t = BOOL (WINAPI *)(HANDLE);
  static _ExportSlot slot;
  static uint32_t    psapiTriedIn = 0;  // generation in which psapi.dll was tried; under s_resolveLock

  FARPROC address = _Resolve (slot, L"kernel32.dll", "K32EmptyWorkingSet");
  if (address == nullptr)
  {
    // Older systems keep it in psapi.dll only: tried once, on the first call.
    std::lock_guard<std::mutex> lock (s_resolveLock);
    const uint32_t gen = s_generation.load ();
    if (psapiTriedIn != gen)
    {
      psapiTriedIn = gen;
      slot.address.store (s_resolver.load () (L"psapi.dll", "K32EmptyWorkingSet", true));
    }
    address = slot.address.load ();
  }

  static const HANDLE self = GetCurrentProcess ();
  auto fn = _As<fn_t> (address);
  return fn != nullptr ? fn (self) : FALSE;
}

FARPROC NARO_Util_ResolveSystemExport (const wchar_t* library, const char* exportName)
{
  // Not cached: each call asks the current resolver, so frequent callers should keep the address.
  // An address kept this way does not follow a later change of resolver.
  return s_resolver.load () (library, exportName, true);
}

HRESULT NARO_Util_D3D11CreateDevice (IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, UINT flags,
                                     const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount,
                                     ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context)
{
  static _ExportSlot slot;
  auto fn = _As<PFN_D3D11_CREATE_DEVICE> (_Resolve (slot, L"d3d11.dll", "D3D11CreateDevice"));
  if (fn == nullptr)
    return E_FAIL;
  // The software rasteriser module is fixed to null, so D3D_DRIVER_TYPE_SOFTWARE, which needs one,
  // cannot be used through this wrapper.
  return fn (adapter, driverType, nullptr, flags, featureLevels, featureLevelCount, D3D11_SDK_VERSION, device, featureLevel,
             context);
}

bool NARO_Util_HasCpuSetSupport (void)
{
  static _ExportSlot slot;
  // Only the presence of the export counts; it is not called. kernel32.dll is in every Win32
  // process, so nothing needs loading.
  return _Resolve (slot, L"kernel32.dll", "GetSystemCpuSetInformation", false) != nullptr;
}

// ---- Version checks ----------------------------------------------------------------

static LONG WINAPI _RealRtlGetVersion (OSVERSIONINFOEXW* info)
{
  using fn_t = LONG (WINAPI *)(OSVERSIONINFOEXW*);
  // RtlGetVersion reports the real version whatever the program's manifest says, unlike
  // GetVersionEx.
  static const HMODULE ntdll = GetModuleHandleW (L"ntdll");
  auto fn = _As<fn_t> (ntdll != nullptr ? GetProcAddress (ntdll, "RtlGetVersion") : nullptr);
  return fn != nullptr ? fn (info) : static_cast<LONG> (0xC0000139L);  // STATUS_ENTRYPOINT_NOT_FOUND
}

static std::atomic<NARO_VersionProvider_pfn> s_versionProvider   { _RealRtlGetVersion };
static std::atomic<uint32_t>                 s_versionGeneration { 1 };

static bool _ReadVersion (uint32_t* major, uint32_t* minor, uint32_t* build)
{
  OSVERSIONINFOEXW info = { };
  info.dwOSVersionInfoSize = sizeof (info);
  // A negative NTSTATUS means failure, and the three outputs are then left untouched.
  if (s_versionProvider.load () (&info) < 0)
    return false;
  *major = info.dwMajorVersion;
  *minor = info.dwMinorVersion;
  *build = info.dwBuildNumber;
  return true;
}

bool NARO_Util_VersionAtLeastWin10Build (uint32_t major, uint32_t minor, uint32_t build, uint32_t win10Build)
{
  // The build counts only for 10.0: 10.0.22000 passes a limit of 16299, 10.1 passes with any
  // build, and 6.3.9600 fails whatever the limit.
  return major > 10 || (major == 10 && (minor > 0 || build >= win10Build));
}

bool NARO_Util_VersionOrGreater (uint32_t major, uint32_t minor, uint32_t build,
                                 uint32_t wantMajor, uint32_t wantMinor, uint32_t wantBuild)
{
  // The first part that differs decides: 6.3.0 is greater than 6.1.7601 because 3 > 1, and the
  // lower build is never looked at.
  if (major != wantMajor) return major > wantMajor;
  if (minor != wantMinor) return minor > wantMinor;
  return build >= wantBuild;
}

namespace
{
  // One cached answer: the generation it was computed in (0 = never) and the answer.
  struct _VersionCache
  {
    std::atomic<uint32_t> generation { 0 };
    std::atomic<bool>     answer     { false };
  };
}

// Works like _Resolve, with a version answer in place of an address. A cache belongs to one
// win10Build value, since the limit is not stored with the answer. A failed version read is cached
// as false until the provider is replaced.
static bool _CachedWin10Build (_VersionCache& cache, uint32_t win10Build)
{
  const uint32_t gen = s_versionGeneration.load (std::memory_order_acquire);
  if (cache.generation.load (std::memory_order_acquire) != gen)
  {
    std::lock_guard<std::mutex> lock (s_resolveLock);
    if (cache.generation.load (std::memory_order_relaxed) != gen)
    {
      uint32_t major = 0, minor = 0, build = 0;
      cache.answer.store (_ReadVersion (&major, &minor, &build) &&
                          NARO_Util_VersionAtLeastWin10Build (major, minor, build, win10Build));
      cache.generation.store (gen, std::memory_order_release);
    }
  }
  return cache.answer.load ();
}

bool NARO_Util_IsWindows10v1709OrGreater (void)
{
  static _VersionCache cache;
  return _CachedWin10Build (cache, 16299);
}

HRESULT NARO_Util_SHDefExtractIcon (const wchar_t* file, int index, UINT flags, HICON* large, HICON* small, UINT sizes)
{
  using fn_t = HRESULT (WINAPI *)(LPCWSTR, int, UINT, HICON*, HICON*, UINT);
  static _ExportSlot slot;
  // This is an export ordinal packed into the pointer, not text. A replacement resolver must
  // recognise such values before it reads exportName as a string.
  auto fn = _As<fn_t> (_Resolve (slot, L"shell32.dll", MAKEINTRESOURCEA (6)));
  if (fn == nullptr)
    return E_NOTIMPL;
  if (small != nullptr)
    return fn (file, index, flags, large, small, sizes);

  // Without a small icon wanted, Wine's shell32 still releases its small-icon slot, which it
  // never filled: whatever the stack held there is destroyed, and when that happens to name
  // the large icon just made, the caller gets a dead handle.  So a small icon is always
  // asked for (at the large size, or the system's small size when that is 0 too) and the
  // spare one is released here.
  HICON spare = nullptr;
  // The low word holds the large size and the high word the small one: 0x00000030 asks for 48 and
  // 0, and becomes 0x00300030.
  if (HIWORD (sizes) == 0)
    sizes |= (LOWORD (sizes) != 0 ? LOWORD (sizes) : static_cast<UINT> (GetSystemMetrics (SM_CXSMICON))) << 16;
  const HRESULT hr = fn (file, index, flags, large, &spare, sizes);
  // If both outputs name the same icon, it is kept, because the caller now owns it through large.
  if (hr == S_OK && spare != nullptr && (large == nullptr || spare != *large))
    DestroyIcon (spare);
  return hr;
}

int NARO_Util_UxThemeSetPreferredAppMode (int mode)
{
  using fn_t = int (WINAPI *)(int);
  static _ExportSlot slot;
  auto fn = _As<fn_t> (_Resolve (slot, L"uxtheme.dll", MAKEINTRESOURCEA (135)));
  return fn != nullptr ? fn (mode) : 0;
}

bool NARO_Util_UxThemeAllowDarkModeForApp (bool allow)
{
  using fn_t = bool (WINAPI *)(bool);
  static _ExportSlot slot;
  // The same ordinal as in NARO_Util_UxThemeSetPreferredAppMode, called here with a bool
  // signature, so the caller must choose the wrapper that fits the running Windows build.
  auto fn = _As<fn_t> (_Resolve (slot, L"uxtheme.dll", MAKEINTRESOURCEA (135)));
  return fn != nullptr ? fn (allow) : false;
}

bool NARO_Util_IsWindows10v1903OrGreater (void)
{
  static _VersionCache cache;
  return _CachedWin10Build (cache, 18362);
}

bool NARO_Util_IsWindows11orGreater (void)
{
  static _VersionCache cache;
  return _CachedWin10Build (cache, 22000);
}

bool NARO_Util_RunningUnderWine (void)
{
  // Wine's ntdll exports this extra function and Windows' does not. It is looked up directly and
  // once, so a replaced export resolver has no effect on the answer.
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
  } ();
  return wine;
}

bool NARO_Util_IsWindowsVersionOrGreater (uint32_t major, uint32_t minor, uint32_t build)
{
  uint32_t m = 0, n = 0, b = 0;
  // Asks the provider on every call, unlike the fixed checks above, because the wanted version
  // varies. An unreadable version counts as too old.
  return _ReadVersion (&m, &n, &b) && NARO_Util_VersionOrGreater (m, n, b, major, minor, build);
}

void NARO_Util_SetVersionProvider (NARO_VersionProvider_pfn provider)
{
  std::lock_guard<std::mutex> lock (s_resolveLock);
  s_versionProvider.store (provider != nullptr ? provider : _RealRtlGetVersion);
  // Makes the cached Windows 10 and 11 answers out of date, so each is computed again on its next
  // use.
  s_versionGeneration.fetch_add (1, std::memory_order_acq_rel);
}

// ---- Detached workers --------------------------------------------------------------

namespace
{
  struct _DetachedThread_s
  {
    std::wstring          name;
    std::function<void ()> body;
  };

  uintptr_t _RealThreadCreator (void* security, unsigned stackSize, unsigned (__stdcall* start) (void*),
                                void* argument, unsigned flags, unsigned* threadId)
  {
    // Returns 0 on failure and leaves the handle open for the caller to close; _beginthread would
    // close it by itself when the thread ends.
    return _beginthreadex (security, stackSize, start, argument, flags, threadId);
  }

  std::atomic<NARO_ThreadCreator_pfn> s_threadCreator { _RealThreadCreator };

  unsigned __stdcall _DetachedThreadMain (void* argument)
  {
    // The thread owns its record from here on; the starter has already let go of it.
    std::unique_ptr<_DetachedThread_s> thread (static_cast<_DetachedThread_s*> (argument));
    if (!thread->name.empty ())
      NARO_Util_SetThreadDescription (thread->name.c_str ());
    // Nothing here catches exceptions, so the body must handle its own; one that escapes ends the
    // process.
    thread->body ();
    return 0;
  }
}

namespace
{
  // The thread's handle, or 0 with the error line; body is consumed either way.
  uintptr_t _StartThread (const wchar_t* name, std::function<void ()> body)
  {
    const wchar_t* shown = (name != nullptr && *name != L'\0') ? name : L"(unnamed)";
    // Refused here because calling an empty std::function would throw on the new thread, where the
    // starter could not report it.
    if (!body)
    {
      LOG_ERROR << "Refused to start the worker thread " << shown << " without a body.";
      return 0;
    }

    std::unique_ptr<_DetachedThread_s> thread;
    try
    {
      thread = std::make_unique<_DetachedThread_s> (_DetachedThread_s { name != nullptr ? name : L"", std::move (body) });
    }
    catch (const std::bad_alloc&)
    {
      LOG_ERROR << "Failed to start the worker thread " << shown << ": out of memory.";
      return 0;
    }

    // Passes the pointer but keeps ownership until the result is known, so a failed start still
    // frees the record. The new thread may finish and delete the record before this call returns,
    // so nothing below may read through `thread`.
    const uintptr_t handle = s_threadCreator.load () (nullptr, 0, _DetachedThreadMain, thread.get (), 0, nullptr);
    if (handle == 0)
    {
      // Both codes are saved before logging, which could overwrite them.
      const int   err  = errno;
      const DWORD last = GetLastError ();
      LOG_ERROR << "Failed to start the worker thread " << shown << " (errno " << err << ", error " << last << ").";
      return 0;  // the record and its body go with `thread`
    }
    thread.release ();  // now the new thread's
    return handle;
  }
}

bool NARO_Util_StartDetachedThread (const wchar_t* name, std::function<void ()> body)
{
  const uintptr_t handle = _StartThread (name, std::move (body));
  if (handle == 0)
    return false;
  // Closing the handle does not stop the thread; it only gives up the means to wait for it.
  CloseHandle (reinterpret_cast<HANDLE> (handle));
  return true;
}

HANDLE NARO_Util_StartThread (const wchar_t* name, std::function<void ()> body)
{
  // The caller owns the handle and must close it once, which NARO_Util_JoinThread does. Null means
  // the thread did not start.
  return reinterpret_cast<HANDLE> (_StartThread (name, std::move (body)));
}

void NARO_Util_JoinThread (HANDLE thread)
{
  // Lets the result of a failed NARO_Util_StartThread be passed in unchecked. A thread must not
  // join itself, as the wait below has no time limit.
  if (thread == nullptr)
    return;
  WaitForSingleObject (thread, INFINITE);
  CloseHandle (thread);
}

void NARO_Util_SetThreadCreator (NARO_ThreadCreator_pfn creator)
{
  // Affects later starts only. A replacement must return 0 only if the start routine will never
  // run, since the record is then freed, and otherwise run it exactly once and return a handle
  // that CloseHandle accepts.
  s_threadCreator.store (creator != nullptr ? creator : _RealThreadCreator);
}
