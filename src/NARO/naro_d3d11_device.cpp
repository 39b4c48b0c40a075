// Direct3D device start-up (see the header).
#include "naro_d3d11_device.h"

#include <dxgi1_5.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "naro_globals.h"
#include "../utility/ov_utility/naro_shell.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/ov_utility/naro_ui_device.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../tabs/library/library_cover.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_cpu.h"
#include "../utility/ov_utility/naro_display.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_registry_settings_view.h"
#include "../utility/ov_utility/naro_util_system.h"
#include "../utility/ov_utility/naro_util_text.h"
#include "../utility/ov_utility/ov_text.h"

// Brings up Direct3D in stages: a preload thread loads the libraries and makes a DXGI factory, the
// first CreateDeviceD3D takes that factory and starts on WARP, and a worker can then make a
// hardware device that replaces it. The stages meet only in these globals. A pointer is written
// before the flag that announces it, so NARO_PreloadDone guards the factory and
// NARO_HardwareDeviceReady guards the pending pair. Whoever takes a pointer also takes its
// reference and nulls the global. NARO_HardwareDeviceInFlight stays true from the planning of the
// hardware device until it is adopted or its creation fails.
ID3D11Device*        NARO_PendingD3D11Device        = nullptr;
ID3D11DeviceContext* NARO_PendingD3D11DeviceContext = nullptr;
std::atomic<bool>    NARO_HardwareDeviceReady       { false };
std::atomic<bool>    NARO_HardwareDeviceInFlight    { false };
IDXGIFactory2*       NARO_PreloadedFactory          = nullptr;
std::atomic<bool>    NARO_PreloadDone               { false };
uint32_t             NARO_D3D11_WorkerCreationFlags = 0;
DWORD                NARO_D3D11_GuiThreadId         = 0;

// Preload timings, written by the preload thread before NARO_PreloadDone.
static double   _preloadTotalMs   = 0.0;
static double   _preloadFactoryMs = 0.0;
static uint32_t _preloadFinishedMs = 0;

// Set at program start, each cleared by the first CreateDeviceD3D.
static bool _firstCallUsePreloaded = true;
// Kept apart from the preload flag because the two are cleared at different points: a call that
// fails for want of a factory has used up the preload but not this, so the next call still starts
// on WARP.
static bool _firstCallWarp         = true;

// Makes the next CreateDeviceD3D behave as the first one again. A preloaded factory that was
// already taken does not come back; that call then finds null and creates its own.
void NARO_D3D11_ResetFirstCall (void)
{
  _firstCallUsePreloaded = true;
  _firstCallWarp         = true;
}

static HMODULE _SystemLibrary (const wchar_t* name) { return NARO_Util_LoadSystemLibrary (name); }

// Yields null when the export cannot be resolved, which CreateDeviceD3D uses as a version test.
// The step through void* lets a FARPROC be cast to an unrelated function type.
template <typename T> static T _SystemExport (const wchar_t* library, const char* name)
{
  return reinterpret_cast<T> (reinterpret_cast<void*> (NARO_Util_ResolveSystemExport (library, name)));
}

// D3D11CreateDevice with the program's parameters, through the device source.
static HRESULT _CreateDevice (D3D_DRIVER_TYPE type, UINT flags, ID3D11Device** device, ID3D11DeviceContext** context)
{
  return NARO_D3D11_CreateDevice (type, flags, device, context);
}

// Rounds to tenths of a millisecond for the log: 12,345,678 ns / 100000 is 123.46, rounded to 123,
// times 0.1 gives 12.3 ms.
static double _SteadyMs (std::chrono::steady_clock::duration d)
{
  return std::round (static_cast<double> (std::chrono::duration_cast<std::chrono::nanoseconds> (d).count ()) / 100000.0) * 0.1;
}

// Walks from the device to its DXGI device and on to the adapter. A null device or a failed step
// gives an empty string, which callers must expect.
static std::string _AdapterDescription (ID3D11Device* device)
{
  std::string text;
  IDXGIDevice* dxgi = nullptr;
  if (device != nullptr && SUCCEEDED (device->QueryInterface (__uuidof (IDXGIDevice), reinterpret_cast<void**> (&dxgi))))
  {
    IDXGIAdapter* adapter = nullptr;
    DXGI_ADAPTER_DESC desc = { };
    if (SUCCEEDED (dxgi->GetAdapter (&adapter)) && SUCCEEDED (adapter->GetDesc (&desc)))
      text = OV_WideToUTF8 (desc.Description);
    // GetAdapter hands out a reference of its own, so it is released even when GetDesc failed.
    if (adapter != nullptr)
      adapter->Release ();
    dxgi->Release ();
  }
  return text;
}

// ---- Preload ----------------------------------------------------------------------------

void NARO_D3DDllPreload (void)
{
  NARO_Util_SetThreadDescription (L"NARO_D3DDllPreload");
  const auto t0 = std::chrono::steady_clock::now ();
  _SystemLibrary (L"dxgi.dll");
  _SystemLibrary (L"d3d11.dll");
  _SystemLibrary (L"d3d10warp.dll");
  const auto t1 = std::chrono::steady_clock::now ();
  IDXGIFactory2* factory = nullptr;
  // On failure the global stays null, which tells CreateDeviceD3D to create the factory itself.
  if (SUCCEEDED (NARO_D3D11_CreateFactory (&factory)))
    NARO_PreloadedFactory = factory;
  const auto t2 = std::chrono::steady_clock::now ();
  _preloadFactoryMs  = _SteadyMs (t2 - t1);
  _preloadTotalMs    = _SteadyMs (t2 - t0);
  _preloadFinishedMs = NARO_Util_timeGetTime ();
  // Set last, and also after a failed factory: CreateDeviceD3D waits for this flag without a time
  // limit and then reads the plain timing variables written above.
  NARO_PreloadDone.store (true);
  NARO_PreloadDone.notify_all ();
}

static std::atomic<bool>   _preloadStarted { false };
// The started preload thread's own handle, taken by the thread before it loads anything
// (so it is there once NARO_PreloadDone is); null when it could not be taken.
static std::atomic<HANDLE> _preloadThread { nullptr };

void NARO_D3DDllPreload_Start (void)
{
  // Without the thread nothing is preloaded, and nobody waits for it.
  _preloadStarted = true;
  const bool started = NARO_Util_StartDetachedThread (L"NARO_D3DDllPreload", [] {
    // GetCurrentThread returns a pseudo-handle that means the calling thread wherever it is used,
    // so another thread can wait only on a real duplicate. SYNCHRONIZE is the one right a wait
    // needs.
    HANDLE self = nullptr;
    if (DuplicateHandle (GetCurrentProcess (), GetCurrentThread (), GetCurrentProcess (), &self, SYNCHRONIZE, FALSE, 0))
      if (HANDLE before = _preloadThread.exchange (self))
        CloseHandle (before);
    NARO_D3DDllPreload ();
  });
  if (!started)
    _preloadStarted = false;
}

// Returns true when the preload thread has ended, was never started or left no handle to wait on,
// and false when the time runs out. Both waits share one budget.
bool NARO_D3DDllPreload_Finish (DWORD timeoutMs)
{
  if (!_preloadStarted.load ())
    return true;
  const DWORD start = GetTickCount ();
  while (!NARO_PreloadDone.load ())
  {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount () - start >= timeoutMs)
      return false;
    Sleep (10);
  }
  // The flag is set before the thread has ended: its end still runs every library's
  // thread detach and takes down the graphics stack's state for that thread.  A process
  // ended in the middle of that kills the thread wherever it is, with whatever it holds,
  // and can hang or be killed in its own exit.  So the thread's end is waited for too.
  HANDLE self = _preloadThread.load ();
  if (self == nullptr)
    return true;
  const DWORD spent = GetTickCount () - start;
  // Waits only for what is left: with a timeout of 1000 and 300 ms spent polling, 700 ms remain.
  // Once the budget is used up, 0 just tests whether the thread has ended, and the subtraction
  // cannot underflow.
  return WaitForSingleObject (self, spent < timeoutMs ? timeoutMs - spent : 0) == WAIT_OBJECT_0;
}

// ---- Display capabilities ---------------------------------------------------------------

void NARO_DisplayCapabilityThread (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  if (!NARO_Util_IsWindows10v1709OrGreater ())
  {
    // Before Windows 10 1709 the flag is forced off without looking at the monitors.
    s.bHDRDisplayEnabled = false;
    return;
  }
  NARO_UtilInt_UpdateMonitors ();
  // One monitor with HDR enabled is enough.
  for (const monitor_s& m : NARO_Monitors)
    if (m.hdrEnabled)
      s.bHDRDisplayEnabled = true;
}

// ---- CreateDeviceD3D --------------------------------------------------------------------

bool CreateDeviceD3D (void)
{
  // Returns true with NARO_D3D11Device and its context set, or false when no factory or no device
  // could be made. Hardware acceleration decides the driver except on the first call, which starts
  // on WARP either way.
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  IDXGIFactory2* factory = nullptr;

  if (_firstCallUsePreloaded)
  {
    _firstCallUsePreloaded = false;
    const auto w0 = std::chrono::steady_clock::now ();
    const bool waited = !NARO_PreloadDone.load ();
    // The atomic wait returns only once the value is no longer false, so no loop is needed around
    // it.
    if (waited)
      NARO_PreloadDone.wait (false);
    const double waitMs = waited ? _SteadyMs (std::chrono::steady_clock::now () - w0) : 0.0;
    factory = NARO_PreloadedFactory;
    // Ownership moves to this function, which releases the factory on its way out.
    NARO_PreloadedFactory = nullptr;
    // The difference is cast to signed so that a preload finished 3 ms before NARO_StartTime shows
    // as -3 and not as 4294967293.
    LOG_VERBOSE << "[Startup] The Direct3D DLLs and the DXGI factory were preloaded in " << _preloadTotalMs
                << " ms (the factory " << _preloadFactoryMs << " ms), finished "
                << static_cast<int32_t> (_preloadFinishedMs - NARO_StartTime) << " ms after init; waited " << waitMs
                << " ms for it" << (factory != nullptr ? "." : "; it failed, so the factory is created here.");
  }
  if (factory == nullptr && FAILED (NARO_D3D11_CreateFactory (&factory)))
  {
    IUnknown_AtomicRelease (factory);
    return false;
  }

  // GetDpiForMonitor tells Windows 8.1 or later, which waitable swap chains need.
  static const bool perMonitorDpi = _SystemExport<FARPROC> (L"shcore.dll", "GetDpiForMonitor") != nullptr;
  s.bPerMonitorDpiAvailable = perMonitorDpi;

  // Monitor detection runs beside device creation to save time. From here on each return must join
  // first, because destroying a joinable std::thread calls std::terminate.
  std::thread capabilities;
  try
  {
    capabilities = std::thread (NARO_DisplayCapabilityThread);
  }
  catch (const std::system_error& e)
  {
    LOG_ERROR << "Could not start the display capability thread: " << e.what ();
    // Without a thread the detection runs here instead; the thread object stays unjoinable, so the
    // later join does nothing.
    NARO_DisplayCapabilityThread ();
  }
  const auto joinCapabilities = [&capabilities] { if (capabilities.joinable ()) capabilities.join (); };

  IDXGIFactory5* factory5 = nullptr;
  // A system without DXGI 1.5 fails this query, and bTearingSupported then keeps the value it had.
  if (SUCCEEDED (factory->QueryInterface (__uuidof (IDXGIFactory5), reinterpret_cast<void**> (&factory5))))
  {
    BOOL tearing = FALSE;
    if (SUCCEEDED (factory5->CheckFeatureSupport (DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, sizeof (tearing))))
      s.bTearingSupported = tearing != FALSE;
    factory5->Release ();
  }

  // True only on the first call with hardware acceleration on: WARP now, hardware later. With
  // acceleration off the first call also uses WARP, but nothing is planned.
  bool planned = false;
  D3D_DRIVER_TYPE type;
  if (_firstCallWarp)
  {
    _firstCallWarp = false;
    type    = D3D_DRIVER_TYPE_WARP;
    planned = s.bHardwareAcceleration;
  }
  else
    type = s.bHardwareAcceleration ? D3D_DRIVER_TYPE_HARDWARE : D3D_DRIVER_TYPE_WARP;
  LOG_VERBOSE << "Creating D3D11 device with driver type: " << (type == D3D_DRIVER_TYPE_HARDWARE ? "Hardware" : "WARP")
              << (planned ? " (the hardware device is created in the background afterwards)" : "");

  // Makes a device of the given type and, only on success, puts it in place of the current one. A
  // failed attempt leaves the current device and context untouched, so attempts can follow one
  // another.
  const auto attempt = [] (D3D_DRIVER_TYPE t) {
    const uint32_t t0 = NARO_Util_timeGetTime ();
    // Looked up before the call, since creating a WARP device loads the library itself and the
    // answer would then be yes each time.
    const bool warpLoaded = GetModuleHandleW (L"d3d10warp.dll") != nullptr;
    // Made outside the lock and stored under it: a device made again after a loss is made
    // while workers take their references.
    ID3D11Device*        device  = nullptr;
    ID3D11DeviceContext* context = nullptr;
    const HRESULT hr = _CreateDevice (t, 0, &device, &context);
    if (t == D3D_DRIVER_TYPE_WARP)
      LOG_DEBUG << "[Startup] Creating the WARP device took " << (NARO_Util_timeGetTime () - t0) << " ms ("
                << static_cast<int32_t> (NARO_Util_timeGetTime () - NARO_StartTime) << " ms after init; d3d10warp.dll "
                << (warpLoaded ? "was already loaded" : "had to be loaded") << ").";
    if (FAILED (hr) || device == nullptr || context == nullptr)
    {
      IUnknown_AtomicRelease (context);
      IUnknown_AtomicRelease (device);
      return false;
    }
    std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
    IUnknown_AtomicRelease (NARO_D3D11DeviceContext);
    IUnknown_AtomicRelease (NARO_D3D11Device);
    // The globals take over the creation references, so the locals are not released.
    NARO_D3D11Device        = device;
    NARO_D3D11DeviceContext = context;
    return true;
  };

  bool ok = attempt (type);
  if (planned)
  {
    if (ok)
    {
      NARO_D3D11_GuiThreadId         = GetCurrentThreadId ();
      NARO_D3D11_WorkerCreationFlags = 0;
      // Raised before a worker exists; the worker lowers it when creation fails,
      // NARO_D3D11_AdoptPendingDevice when it succeeds.
      NARO_HardwareDeviceInFlight    = true;
    }
    else
    {
      LOG_WARNING << "D3D11CreateDevice failed when using WARP. Creating the hardware device instead...";
      // Updating the type lets the next block know hardware was tried. If that fails too, WARP
      // gets a second attempt, so the order is WARP, hardware, WARP. An unplanned WARP failure
      // goes straight to the fatal record.
      type = D3D_DRIVER_TYPE_HARDWARE;
      ok = attempt (type);
    }
  }
  if (!ok)
  {
    if (type == D3D_DRIVER_TYPE_HARDWARE)
    {
      LOG_WARNING << "D3D11CreateDevice failed when using hardware. Attempting with WARP...";
      ok = attempt (D3D_DRIVER_TYPE_WARP);
    }
    if (!ok)
    {
      LOG_FATAL << "D3D11CreateDevice failed!";
      IUnknown_AtomicRelease (factory);
      joinCapabilities ();
      return false;
    }
  }

  const std::string adapter = _AdapterDescription (NARO_D3D11Device);
  if (!adapter.empty ())
    LOG_INFO << "D3D11 device created on adapter: " << adapter;

  // Joined before the probe so that everything after this point sees the finished HDR result.
  joinCapabilities ();
  NARO_D3D11_ProbeSwapChain (factory, NARO_Notify_hWnd, NARO_UISettings ());
  IUnknown_AtomicRelease (factory);
  return true;
}

// ---- The hardware device worker ---------------------------------------------------------

void NARO_D3D11_StartHardwareDevice (NARO_D3D11_WorkerArgs_s args)
{
  const uint32_t t0 = NARO_Util_timeGetTime ();
  NARO_Util_SetThreadDescription (L"NARO_D3D11DeviceWorker");
  NARO_Util_SetThreadPrefersPCores ();
  LOG_VERBOSE << "Creating D3D11 device with driver type: Hardware (in the background, "
              << static_cast<int32_t> (t0 - NARO_StartTime) << " ms after init; the thread started "
              << static_cast<int32_t> (t0 - args.createdAtMs) << " ms after it was created)";

  ID3D11Device*        device  = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (SUCCEEDED (_CreateDevice (D3D_DRIVER_TYPE_HARDWARE, args.creationFlags, &device, &context)) &&
      device != nullptr && context != nullptr)
  {
    LOG_DEBUG << "Created the hardware D3D11 device in " << (NARO_Util_timeGetTime () - t0) << " ms ("
              << static_cast<int32_t> (NARO_Util_timeGetTime () - NARO_StartTime) << " ms after init).";
    NARO_PendingD3D11Device        = device;
    NARO_PendingD3D11DeviceContext = context;
    // Stored after both pointers, so a thread that sees true also sees the complete pair.
    NARO_HardwareDeviceReady.store (true);
    // WM_NULL does nothing but wake the window's message loop, which may be idle. The null test
    // matters because PostMessageW without a window posts to the calling thread's own queue.
    if (HWND notify = NARO_Notify_hWnd)
      PostMessageW (notify, WM_NULL, 0, 0);
    return;
  }
  IUnknown_AtomicRelease (context);
  IUnknown_AtomicRelease (device);
  LOG_WARNING << "D3D11CreateDevice failed when using hardware. Staying on WARP...";
  // Lowered only on this path; after a success the device is still in flight until it is adopted.
  NARO_HardwareDeviceInFlight = false;
}

// Installs the worker's device if one is ready and returns whether it did, so calling it with
// nothing pending is harmless.
bool NARO_D3D11_AdoptPendingDevice (void)
{
  if (!NARO_HardwareDeviceReady.load ())
    return false;
  {
    // Workers that make textures wait out the exchange; those holding a reference of
    // their own keep the old device alive until they drop it.
    NARO_D3D11_Exchanging.store (true);
    // The exchanging flag is raised before the lock is taken, so it already shows while this
    // thread waits for a worker to leave.
    std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
    IUnknown_AtomicRelease (NARO_D3D11DeviceContext);
    IUnknown_AtomicRelease (NARO_D3D11Device);
    NARO_D3D11Device               = NARO_PendingD3D11Device;
    NARO_D3D11DeviceContext        = NARO_PendingD3D11DeviceContext;
    NARO_D3D11_Exchanging.store (false);
  }
  // The references now belong to the live globals; leaving them here too would let a later release
  // drop them twice.
  NARO_PendingD3D11Device        = nullptr;
  NARO_PendingD3D11DeviceContext = nullptr;
  NARO_HardwareDeviceReady.store (false);
  NARO_LibraryArtwork& artwork = NARO_LibraryArtwork::GetInstance ();
  // The device change is signalled only if the artwork compressor had used the outgoing device.
  // Its mark is cleared first, so it then stands for use of the new one.
  if (artwork.compressorUsedDevice)
  {
    artwork.compressorUsedDevice = false;
    NARO_DeviceChangeState = 1;
  }
  NARO_HardwareDeviceInFlight = false;
  LOG_INFO << "Switched from WARP to the D3D11 device on adapter: " << _AdapterDescription (NARO_D3D11Device) << " ("
           << static_cast<int32_t> (NARO_Util_timeGetTime () - NARO_StartTime) << " ms after init).";
  return true;
}

// Drops a device that was published but never adopted. The exchange claims the pair, so a second
// call finds false and releases nothing.
void NARO_D3D11_ReleasePendingDevice (void)
{
  if (!NARO_HardwareDeviceReady.exchange (false))
    return;
  IUnknown_AtomicRelease (NARO_PendingD3D11DeviceContext);
  IUnknown_AtomicRelease (NARO_PendingD3D11Device);
}
