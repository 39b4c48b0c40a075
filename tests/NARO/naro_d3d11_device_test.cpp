// Direct3D device start-up and the renderer's per-frame device check, on real devices
// under Wine, with the device functions behind a seam that can fail per driver type.
#include <gtest/gtest.h>

#include <dxgi1_2.h>
#include <process.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <NARO/naro_d3d11_device.h>
#include <NARO/naro_globals.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <tabs/library/library_cover.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_util_system.h>

using namespace std::chrono_literals;

namespace
{
  // Switches for the two fake functions below and a record of what they were asked. Assigning a
  // fresh object resets both halves at once, but does not close the event in made: the test that
  // creates it also closes it.
  struct FakeDevices
  {
    std::vector<D3D_DRIVER_TYPE> tried;
    bool failWarp = false, failHardware = false;
    UINT sdk = 0, levels = 0;
    std::vector<DXGI_SWAP_CHAIN_DESC1> swapChains;
    bool failFlip = false;
    HANDLE made = nullptr;  // set once a device has been made
  };
  FakeDevices fake;

  // Any driver type that works here stands in for the one asked for.
  HRESULT WINAPI FakeCreateDevice (IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE, UINT flags,
                                   const D3D_FEATURE_LEVEL* levels, UINT count, UINT sdk, ID3D11Device** device,
                                   D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context)
  {
    // Recorded ahead of the failure switches, so a refused attempt shows up in the list too.
    fake.tried.push_back (type);
    fake.sdk = sdk; fake.levels = count;
    if ((type == D3D_DRIVER_TYPE_WARP && fake.failWarp) || (type == D3D_DRIVER_TYPE_HARDWARE && fake.failHardware))
      return E_FAIL;
    // The type asked for goes first, then the two others as substitutes. Where hardware is asked
    // for and only WARP works, the caller gets a WARP device and goes on as if it were hardware,
    // so the tests do not depend on the machine's graphics.
    for (D3D_DRIVER_TYPE t : { type, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
      if (SUCCEEDED (NARO_Util_D3D11CreateDevice (adapter, t, flags, levels, count, device, level, context)))
      {
        // Signalled after the real device exists but before the caller has it back. A test waiting
        // on the event can look at the moment between making the device and storing it.
        if (fake.made != nullptr)
          SetEvent (fake.made);
        return S_OK;
      }
    return E_FAIL;
  }

  HRESULT FakeSwapChain (IDXGIFactory2* factory, IUnknown* device, HWND hWnd, const DXGI_SWAP_CHAIN_DESC1* desc,
                         IDXGISwapChain1** swapChain)
  {
    // A copy is kept, and before the failure switch is looked at, so a refused description can be
    // examined as well.
    fake.swapChains.push_back (*desc);
    // Only the flip-sequential effect is refused. A second attempt with another effect reaches the
    // real factory.
    if (fake.failFlip && desc->SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL)
      return DXGI_ERROR_INVALID_CALL;
    return factory->CreateSwapChainForHwnd (device, hWnd, desc, nullptr, nullptr, swapChain);
  }

  // Reports a fixed Windows 10 version whatever the tests run on. The return value 0 is the
  // success status.
  LONG WINAPI Windows10 (OSVERSIONINFOEXW* v)
  {
    v->dwMajorVersion = 10; v->dwMinorVersion = 0; v->dwBuildNumber = 19045;
    return 0;
  }

  // Built by a lambda called on the spot so that it can be const. It has static storage, so the
  // pointer handed over in SetUp stays valid for the whole run.
  const NARO_D3D11_DeviceSource_s kSource = [] {
    NARO_D3D11_DeviceSource_s s;
    s.d3d11CreateDevice      = FakeCreateDevice;
    s.createSwapChainForHwnd = FakeSwapChain;
    return s;
  } ();

  // Puts the globals shared by device creation, the preload and the hardware worker into a known
  // state around each test. Some tests call TearDown and SetUp themselves to get another first
  // call within one test, so the two have to work as a repeatable pair.
  class DeviceStartup : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      fake = FakeDevices ();
      // The settings object is a singleton that outlives the test, so what an earlier test changed
      // has to be set again here.
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.bHardwareAcceleration = true;
      s.iSDRMode = 0; s.iHDRMode = 2; s.iUIMode = 2;
      s.bTearingSupported = s.bHDRDisplayEnabled = s.bPerMonitorDpiAvailable = false;
      // The first creation behaves differently from later ones: it takes WARP at once and plans
      // the hardware device for later. Without this reset only the first test in the process would
      // see that.
      NARO_D3D11_ResetFirstCall ();
      // Done without a factory is the state of a preload that has finished and failed. Device
      // creation then neither waits nor takes a factory over, but makes its own.
      NARO_PreloadDone = true;
      NARO_PreloadedFactory = nullptr;
      NARO_HardwareDeviceInFlight = false;
      NARO_D3D11_SetDeviceSource (&kSource);
      // Not shown; it is there to receive the message the hardware worker posts when its device is
      // ready.
      m_window = CreateWindowExW (0, L"STATIC", L"notify", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
      NARO_Notify_hWnd = m_window;
    }
    void TearDown (void) override
    {
      // The devices go while the fake source and the window still exist; the source is put back
      // after that.
      CleanupDeviceD3D ();
      NARO_D3D11_ReleasePendingDevice ();
      NARO_HardwareDeviceInFlight = false;
      NARO_D3D11_SetDeviceSource (nullptr);
      NARO_Notify_hWnd = nullptr;
      DestroyWindow (m_window);
      MSG m;
      // Empties the thread's queue after the window is gone, so that no leftover message is picked
      // up by the next test.
      while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE)) { }
    }
    HWND m_window = nullptr;
    // Lives as long as the fixture object, so calling SetUp again within a test does not empty it.
    // Tests that do so clear it themselves.
    ovtest::LogCapture log;
  };
}

TEST_F (DeviceStartup, DriverTypesAndTheirFailOver)
{
  using T = D3D_DRIVER_TYPE;
  const T W = D3D_DRIVER_TYPE_WARP, H = D3D_DRIVER_TYPE_HARDWARE;
  struct Case
  {
    const char* why;
    bool firstCall, acceleration, failWarp, failHardware;
    std::vector<T> tried;
    bool ok, inFlight;
    const char* line;
  };
  // The list of tried types is compared in order. In the last row WARP fails first, the hardware
  // device takes its place and fails, and the hardware path's own fallback tries WARP once more:
  // W, H, W. In the third row the hardware device is made on the spot, so no worker is planned and
  // inFlight stays false.
  const Case cases [] = {
    { "first call: WARP now, hardware planned",    true,  true,  false, false, { W },    true,  true,
      "Creating D3D11 device with driver type: WARP (the hardware device is created in the background afterwards)" },
    { "acceleration off: WARP only, no worker",    true,  false, false, false, { W },    true,  false,
      "Creating D3D11 device with driver type: WARP" },
    { "WARP failing: the hardware device now",     true,  true,  true,  false, { W, H }, true,  false,
      "D3D11CreateDevice failed when using WARP. Creating the hardware device instead..." },
    { "later call: hardware, WARP as the fallback", false, true,  false, true,  { H, W }, true,  false,
      "D3D11CreateDevice failed when using hardware. Attempting with WARP..." },
    { "both failing: false",                       true,  true,  true,  true,  { W, H, W }, false, false,
      "D3D11CreateDevice failed!" },
  };
  for (const Case& c : cases)
  {
    // The fixture is already set up when the loop starts, so it is taken down first. The new
    // set-up makes the next creation a first call again.
    TearDown ();
    SetUp ();
    if (!c.firstCall)
    {
      // One creation uses up the first call. The failure switches are still off here, so it is
      // expected to succeed.
      EXPECT_TRUE (CreateDeviceD3D ()) << "the first call, used up";
    }
    CleanupDeviceD3D ();
    // The creation just above ran with acceleration on and as a first call, so it left this flag
    // set. Left alone, it would show up in the case's own inFlight check.
    NARO_HardwareDeviceInFlight = false;
    // Drops the attempts recorded by the used-up call. It has to come before the failure switches
    // are set, since it clears those too.
    fake = FakeDevices ();
    log.clear ();
    NARO_RegistrySettings::GetInstance ().bHardwareAcceleration = c.acceleration;
    fake.failWarp = c.failWarp; fake.failHardware = c.failHardware;

    EXPECT_EQ (CreateDeviceD3D (), c.ok) << c.why;
    EXPECT_EQ (fake.tried, c.tried) << c.why;
    EXPECT_EQ (NARO_HardwareDeviceInFlight.load (), c.inFlight) << c.why;
    EXPECT_EQ (NARO_D3D11Device != nullptr, c.ok) << c.why;
    EXPECT_TRUE (log.has (c.line)) << c.why << ": " << c.line;
    // 7 is D3D11_SDK_VERSION, the value D3D11CreateDevice expects from its caller.
    EXPECT_EQ (fake.sdk, 7u) << c.why;
    EXPECT_EQ (fake.levels, 4u) << c.why;
  }
}

// Workers take their reference to the device under the device lock, so the device made
// again after a loss is stored under it: while the lock is held, a device already made is
// not yet where the workers look.
TEST_F (DeviceStartup, AMadeDeviceIsStoredUnderTheDeviceLock)
{
  // Manual reset, so the signal stays set even if the device is made before the test starts to
  // wait.
  fake.made = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE (fake.made, nullptr);
  bool ok = false;
  std::thread creator;
  {
    // The block ends the lock before the join below. Joining while holding it would wait for ever,
    // because the creating thread needs the same lock to store its device.
    std::lock_guard<std::mutex> held (NARO_D3D11DeviceLock ());
    creator = std::thread ([&] { ok = CreateDeviceD3D (); });
    // The null checks that follow mean something only after this wait: without it the pointers
    // could be null simply because creation had not got that far.
    EXPECT_EQ (WaitForSingleObject (fake.made, 30000), WAIT_OBJECT_0) << "the device was made";
    EXPECT_EQ (NARO_D3D11Device, nullptr) << "stored while a worker held the lock";
    EXPECT_EQ (NARO_D3D11DeviceContext, nullptr);
  }
  // The join also makes it valid to read ok, which the other thread writes without a lock.
  creator.join ();
  CloseHandle (fake.made);
  fake.made = nullptr;
  EXPECT_TRUE (ok);
  EXPECT_NE (NARO_D3D11Device, nullptr) << "stored once the lock was free";
  EXPECT_NE (NARO_D3D11DeviceContext, nullptr);
}

TEST_F (DeviceStartup, TheProbeFallsBackToLegacyPresentation)
{
  // The value in the registry belongs to whoever runs the tests, so it is noted beforehand and
  // compared at the end. The -1 is not looked at when nothing was stored.
  auto& stored = NARO_RegistrySettings::GetInstance ().regKVUIMode;
  const bool wasStored = stored.hasValue ();
  const int storedBefore = wasStored ? stored.getValue () : -1;
  fake.failFlip = true;
  ASSERT_TRUE (CreateDeviceD3D ());
  const NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // One refused flip attempt and one legacy attempt. The exact count also guards the two indexed
  // reads below.
  ASSERT_EQ (fake.swapChains.size (), 2u);
  const DXGI_SWAP_CHAIN_DESC1& flip = fake.swapChains [0];
  EXPECT_EQ (flip.Width, 8u);
  EXPECT_EQ (flip.BufferCount, 3u);
  EXPECT_EQ (flip.Scaling, DXGI_SCALING_STRETCH);
  const DXGI_SWAP_CHAIN_DESC1& legacy = fake.swapChains [1];
  EXPECT_EQ (legacy.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
  EXPECT_EQ (legacy.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ (legacy.BufferCount, 1u);
  // No flags at all, so no request for tearing either, in line with bTearingSupported staying
  // false.
  EXPECT_EQ (legacy.Flags, 0u);
  EXPECT_FALSE (s.bTearingSupported);
  EXPECT_FALSE (s.bHDRDisplayEnabled);
  EXPECT_FALSE (s.bPerMonitorDpiAvailable);
  EXPECT_EQ (s.iUIMode, 0) << "legacy presentation in memory";
  // The fallback holds for this run only: a failure on one start must not overwrite the user's
  // stored choice.
  EXPECT_EQ (stored.hasValue (), wasStored) << "nothing stored";
  if (wasStored)
  {
    EXPECT_EQ (stored.getValue (), storedBefore);
  }
}

TEST_F (DeviceStartup, AnHDRDisplayTurnsHDR10IntoScRGBForTheRun)
{
  // One monitor with HDR on, as the display-capability thread reads it.
  NARO_Util_SetVersionProvider (Windows10);
  monitor_s hdr;
  hdr.hdrSupported = hdr.hdrEnabled = true;
  NARO_Monitors = { hdr };
  NARO_MonitorsChanged = false;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // The starting point is mode 1, HDR10. After the creation it must read 2, and the first swap
  // chain must already have the 16-bit float format that scRGB uses, so the change has to come
  // before the probe.
  s.iHDRMode = 1;
  ASSERT_TRUE (CreateDeviceD3D ());
  NARO_Util_SetVersionProvider (nullptr);
  NARO_Monitors.clear ();
  NARO_MonitorsChanged = true;
  EXPECT_TRUE (s.bHDRDisplayEnabled);
  EXPECT_EQ (s.iHDRMode, 2);
  ASSERT_FALSE (fake.swapChains.empty ());
  EXPECT_EQ (fake.swapChains [0].Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  s.iHDRMode = 2;
}

TEST_F (DeviceStartup, PreloadWaitAndFactory)
{
  // Finished and failed before the first call: no wait, the factory made here.
  ASSERT_TRUE (CreateDeviceD3D ());
  EXPECT_TRUE (log.has ("ms for it; it failed, so the factory is created here."));
  EXPECT_TRUE (log.has ("; waited 0 ms for it"));
  // The wait for the preload belongs to the first call, so the second half needs a fresh fixture
  // state.
  TearDown ();

  // Still running: the first call waits for it and takes its factory.
  SetUp ();
  // The lines of the first half would otherwise be found by the loop below, and they report a
  // failed preload.
  log.clear ();
  // Must follow SetUp, which sets the flag to true.
  NARO_PreloadDone = false;
  std::thread preload ([] {
    // The delay gives the main thread time to reach creation while the flag is still false, so
    // that there is something to wait for.
    std::this_thread::sleep_for (300ms);
    NARO_D3DDllPreload ();
  });
  ASSERT_TRUE (CreateDeviceD3D ());
  preload.join ();
  const auto lines = log.messages ();
  // Stays false when no line matches, so a missing message fails the check after the loop. The
  // check inside the loop prints the line that was wrong.
  bool waited = false;
  for (const std::string& l : lines)
    if (l.find ("[Startup] The Direct3D DLLs and the DXGI factory were preloaded in ") == 0)
    {
      // A good line reports a wait other than 0 ms, ends in a full stop and mentions no failure.
      // Calling back is valid because the line has matched a non-empty prefix.
      waited = l.find ("; waited 0 ms") == std::string::npos && l.back () == '.' &&
               l.find ("it failed") == std::string::npos;
      EXPECT_TRUE (waited) << l;
    }
  EXPECT_TRUE (waited);
  // The global has to be cleared once creation owns the factory, or the same reference could be
  // released twice.
  EXPECT_EQ (NARO_PreloadedFactory, nullptr) << "taken over";
}

namespace
{
  // Threads whose end comes late after their body (as a thread's end does under load,
  // when every library's thread detach runs): the handle of the last one is kept.
  struct SlowEnd { unsigned (__stdcall* start) (void*); void* argument; };
  HANDLE slowEndThread = nullptr;

  unsigned __stdcall SlowEndMain (void* p)
  {
    // The argument block is on the heap and belongs to this thread: it is copied out and freed
    // before the body runs.
    const SlowEnd run = *static_cast<SlowEnd*> (p);
    delete static_cast<SlowEnd*> (p);
    const unsigned result = run.start (run.argument);
    // The body has returned and its flag is set, but the thread lives for another half second. A
    // finish that looked only at the flag would return within that gap.
    Sleep (500);
    return result;
  }

  // Takes the same parameters as _beginthreadex, so it can be put in its place; the real start
  // routine and its argument travel inside the SlowEnd block.
  uintptr_t SlowEndCreator (void* security, unsigned stackSize, unsigned (__stdcall* start) (void*), void* argument,
                            unsigned flags, unsigned* threadId)
  {
    const uintptr_t h = _beginthreadex (security, stackSize, SlowEndMain, new SlowEnd { start, argument }, flags, threadId);
    // A duplicate stays usable whatever the caller does with its own handle. SYNCHRONIZE is the
    // only right needed to wait on it.
    if (h != 0)
      DuplicateHandle (GetCurrentProcess (), reinterpret_cast<HANDLE> (h), GetCurrentProcess (), &slowEndThread,
                       SYNCHRONIZE, FALSE, 0);
    return h;
  }
}

TEST_F (DeviceStartup, AnEarlyEndWaitsForThePreloadThreadToHaveEnded)
{
  // The process may end once this returns true: the preload thread must be gone by then,
  // not only past setting its flag.
  NARO_PreloadDone = false;
  // Replaced only around this one start, so threads created later in the process end normally.
  NARO_Util_SetThreadCreator (SlowEndCreator);
  NARO_D3DDllPreload_Start ();
  NARO_Util_SetThreadCreator (nullptr);
  ASSERT_NE (slowEndThread, nullptr);
  EXPECT_TRUE (NARO_D3DDllPreload_Finish (20000));
  EXPECT_TRUE (NARO_PreloadDone.load ());
  // A zero timeout asks whether the thread has ended by now, without giving it more time. The
  // longer wait after it lets the thread finish even when this check fails.
  EXPECT_EQ (WaitForSingleObject (slowEndThread, 0), WAIT_OBJECT_0) << "the preload thread was still ending";
  WaitForSingleObject (slowEndThread, 20000);
  CloseHandle (slowEndThread);
  slowEndThread = nullptr;
  // No device is created in this test, so nothing takes the factory over and the test has to
  // release it.
  if (NARO_PreloadedFactory != nullptr)
    NARO_PreloadedFactory->Release ();
  NARO_PreloadedFactory = nullptr;
}

TEST_F (DeviceStartup, TheWorkerHandsItsDeviceOverAndFailuresStayOnWARP)
{
  ASSERT_TRUE (CreateDeviceD3D ());
  ID3D11Device* warp = NARO_D3D11Device;
  ASSERT_TRUE (NARO_HardwareDeviceInFlight.load ());

  fake.failHardware = true;
  // Called directly on the test's thread, so the worker's result can be checked as soon as it
  // returns.
  NARO_D3D11_StartHardwareDevice ({ 0, NARO_Util_timeGetTime () });
  EXPECT_TRUE (log.has ("D3D11CreateDevice failed when using hardware. Staying on WARP..."));
  EXPECT_FALSE (NARO_HardwareDeviceInFlight.load ());
  EXPECT_FALSE (NARO_HardwareDeviceReady.load ());
  // With nothing pending, adopting reports false and leaves the WARP device in place.
  EXPECT_FALSE (NARO_D3D11_AdoptPendingDevice ());
  EXPECT_EQ (NARO_D3D11Device, warp);

  fake.failHardware = false;
  // The failed attempt cleared the flag, so it is set again to the state in which a first call
  // leaves it.
  NARO_HardwareDeviceInFlight = true;
  std::thread worker (NARO_D3D11_StartHardwareDevice, NARO_D3D11_WorkerArgs_s { 0, NARO_Util_timeGetTime () });
  // After the join the worker's globals can be read without a race, and its message is already in
  // the queue.
  worker.join ();
  ASSERT_TRUE (NARO_HardwareDeviceReady.load ());
  MSG m;
  EXPECT_TRUE (PeekMessageW (&m, m_window, WM_NULL, WM_NULL, PM_REMOVE)) << "the idle loop is woken";
  // Noted now because adopting clears the global; the check below needs it to show that this very
  // device became the current one.
  ID3D11Device* pending = NARO_PendingD3D11Device;

  // With this flag set, the change of device has to raise NARO_DeviceChangeState from 0 to 1. Both
  // are globals and are put back at the end.
  NARO_LibraryArtwork::GetInstance ().compressorUsedDevice = true;
  NARO_DeviceChangeState = 0;
  EXPECT_TRUE (NARO_D3D11_AdoptPendingDevice ());
  EXPECT_EQ (NARO_D3D11Device, pending);
  EXPECT_EQ (NARO_PendingD3D11Device, nullptr);
  EXPECT_FALSE (NARO_HardwareDeviceReady.load ());
  EXPECT_FALSE (NARO_HardwareDeviceInFlight.load ());
  EXPECT_EQ (NARO_DeviceChangeState, 1) << "textures the compressor made on WARP are reloaded";
  EXPECT_TRUE (log.has ("Switched from WARP to the D3D11 device on adapter: "));
  NARO_DeviceChangeState = 0;
  NARO_LibraryArtwork::GetInstance ().compressorUsedDevice = false;
}

// ---- The renderer's per-frame device check ------------------------------------------------

namespace
{
  // The counters are used up one per query: with removedOnce at 1 the first query reports a
  // removal and the next gets the real answer.
  struct Health
  {
    int removedOnce = 0;    // frames that report removal
    int staleOnce   = 0;    // frames whose factory is no longer current
    int creations   = 0;
    bool failCreate = false;
  };
  Health health;

  // Three replacements for the renderer's questions about its device. Each falls through to the
  // real call unless the test has asked for a failure.
  const NARO_ImGui_DX11_DeviceHealth_s kHealth = [] {
    NARO_ImGui_DX11_DeviceHealth_s h;
    h.removedReason = [] (ID3D11Device* d) -> HRESULT {
      if (health.removedOnce > 0) { --health.removedOnce; return DXGI_ERROR_DEVICE_REMOVED; }
      return d->GetDeviceRemovedReason ();
    };
    h.factoryCurrent = [] (IDXGIFactory2* f) -> BOOL {
      if (health.staleOnce > 0) { --health.staleOnce; return FALSE; }
      return f->IsCurrent ();
    };
    h.createDevice = [] () -> bool {
      // Counted before the outcome is known, so failed attempts are included. With failCreate set,
      // the && skips the real creation.
      ++health.creations;
      return !health.failCreate && CreateDeviceD3D ();
    };
    return h;
  } ();

  // Adds a UI context, both back-ends and a main window with a swap chain to the device. Each step
  // of the set-up builds on the one before, so it stops at the first that fails.
  class DeviceCheck : public DeviceStartup
  {
  protected:
    void SetUp (void) override
    {
      // The base goes first, since it resets the settings; acceleration is switched off after it,
      // so that the creation below plans no hardware worker.
      DeviceStartup::SetUp ();
      health = Health ();
      NARO_ImGui_DX11_SetDeviceHealth (&kHealth);
      NARO_RegistrySettings::GetInstance ().bHardwareAcceleration = false;
      // Called directly and not through the health functions, so health.creations is still 0 when
      // a test starts.
      ASSERT_TRUE (CreateDeviceD3D ());
      ImGui::CreateContext ();
      // Without a file name ImGui neither reads nor writes its settings file.
      ImGui::GetIO ().IniFilename = nullptr;
      ASSERT_TRUE (ImGui_ImplWin32_Init ());
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      // The main window and its swap chain, as before the first frame.
      ImGuiViewport* vp = ImGui::GetMainViewport ();
      vp->Pos = ImVec2 (10, 10);
      vp->Size = ImVec2 (200, 150);
      ImGui_ImplWin32_CreateWindow (vp);
      ASSERT_NE (NARO_ImGui_hWnd, nullptr);
      RECT rc;
      // The window's frame may take part of the requested size, so the viewport gets the real
      // client size before the swap chain is made from it.
      GetClientRect (NARO_ImGui_hWnd, &rc);
      vp->Size = ImVec2 (static_cast<float> (rc.right), static_cast<float> (rc.bottom));
      // The tests move this clock by hand, which makes the retry interval exact and independent of
      // real time.
      NARO_CurrentTimeMs = 100000;
      ImGui_ImplDX11_NewFrame ();  // device objects
      ImGui_ImplDX11_CreateWindow (vp);
      bd = ImGui_ImplDX11_GetBackendData ();
      // The set-up itself may have touched these, and a test should see only what its own frames
      // change.
      NARO_DeviceChangeState = 0;
      NARO_D3D11_DeviceLost = NARO_D3D11_RecreateRequested = false;
      log.clear ();
    }
    void TearDown (void) override
    {
      // Only what the set-up made: it may have stopped at any step (no device, no UI
      // context, no back-ends).
      if (ImGui::GetCurrentContext () != nullptr)
      {
        // The back-ends are shut down while the context they are attached to still exists, the
        // renderer before the platform. The base comes last, because it releases the device.
        if (ImGui_ImplDX11_GetBackendData () != nullptr)
          ImGui_ImplDX11_Shutdown ();
        if (ImGui::GetIO ().BackendPlatformUserData != nullptr)
          ImGui_ImplWin32_Shutdown ();
        ImGui::DestroyContext ();
      }
      NARO_ImGui_DX11_SetDeviceHealth (nullptr);
      NARO_DeviceChangeState = 0;
      NARO_D3D11_DeviceLost = false;
      DeviceStartup::TearDown ();
    }
    // Returns null both for a viewport without renderer data and for one whose data has no swap
    // chain.
    IDXGISwapChain1* SwapChain (void)
    {
      const ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (ImGui::GetMainViewport ());
      return vd != nullptr ? vd->SwapChain : nullptr;
    }
    ImGui_ImplDX11_Data* bd = nullptr;
  };
}

TEST_F (DeviceCheck, ARemovedDeviceIsMadeAgainAtTheNextFrame)
{
  ASSERT_NE (SwapChain (), nullptr);
  ID3D11Device* before = bd->Device;
  before->AddRef ();  // keeps the address from being reused
  health.removedOnce = 1;
  ImGui_ImplDX11_NewFrame ();
  EXPECT_EQ (health.creations, 1);
  EXPECT_NE (bd->Device, before);
  EXPECT_EQ (bd->Device, NARO_D3D11Device);
  EXPECT_NE (bd->VertexShader, nullptr) << "device objects made again";
  EXPECT_NE (SwapChain (), nullptr) << "the swap chain made again";
  EXPECT_EQ (NARO_DeviceChangeState, 1);
  EXPECT_FALSE (NARO_D3D11_DeviceLost);
  // Still set after the frame that made the device again; the next frame without a fault clears
  // it.
  EXPECT_TRUE (NARO_D3D11_Recreating);
  EXPECT_TRUE (log.has ("Recreating the D3D11 device..."));
  before->Release ();

  // The single reported removal is used up, so this frame asks the new device itself.
  ImGui_ImplDX11_NewFrame ();
  EXPECT_FALSE (NARO_D3D11_Recreating) << "nothing to do the frame after";
  EXPECT_EQ (health.creations, 1);
}

TEST_F (DeviceCheck, AFailedRecreationIsRetriedOncePerSecondAndChangesNothingUntilItWorks)
{
  health.removedOnce = 1;
  health.failCreate = true;
  ImGui_ImplDX11_NewFrame ();
  EXPECT_EQ (health.creations, 1);
  EXPECT_EQ (bd->Device, nullptr);
  EXPECT_TRUE (NARO_D3D11_DeviceLost) << "still lost";
  // Raising the state here would announce a new device while there is none.
  EXPECT_EQ (NARO_DeviceChangeState, 0) << "nothing was replaced";
  EXPECT_EQ (SwapChain (), nullptr);

  // Within the second: no new attempt, however many frames.
  for (int i = 0; i < 5; ++i)
  {
    // Five steps of 100 ms take the clock from 100000 to 100500, half a second after the failed
    // attempt.
    NARO_CurrentTimeMs = NARO_CurrentTimeMs.load () + 100;
    ImGui_ImplDX11_NewFrame ();
  }
  EXPECT_EQ (health.creations, 1);
  // Now 101100, which is 1100 ms after the first attempt, so a second one is due. The step of 1000
  // ms further down reaches 102100 and allows the third.
  NARO_CurrentTimeMs = NARO_CurrentTimeMs.load () + 600;
  ImGui_ImplDX11_NewFrame ();
  EXPECT_EQ (health.creations, 2) << "retried after a second of frame clock";
  EXPECT_EQ (NARO_DeviceChangeState, 0);

  health.failCreate = false;
  NARO_CurrentTimeMs = NARO_CurrentTimeMs.load () + 1000;
  ImGui_ImplDX11_NewFrame ();
  EXPECT_EQ (health.creations, 3);
  EXPECT_NE (bd->Device, nullptr);
  EXPECT_FALSE (NARO_D3D11_DeviceLost);
  EXPECT_EQ (NARO_DeviceChangeState, 1) << "set once a device was made";
  EXPECT_NE (SwapChain (), nullptr);
}

TEST_F (DeviceCheck, APendingHardwareDeviceIsAdoptedAtAFrameStartOnly)
{
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  // The fake is called directly to get a second device, independent of the current one, without
  // going through CreateDeviceD3D.
  ASSERT_HRESULT_SUCCEEDED (FakeCreateDevice (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, NARO_D3D11_FEATURE_LEVELS, 4, 7,
                                              &device, nullptr, &context));
  // The references pass to the pending globals, so the test does not release them itself.
  NARO_PendingD3D11Device = device;
  NARO_PendingD3D11DeviceContext = context;
  NARO_HardwareDeviceReady = true;

  // Mid-frame the old device keeps drawing.
  ID3D11Device* old = bd->Device;
  ImDrawData empty;
  // The standard renderer returns at once for an empty display size, so it is given a real one.
  empty.DisplaySize = ImVec2 (10, 10);
  ImGui_ImplDX11_RenderDrawData (&empty);
  EXPECT_EQ (bd->Device, old);
  EXPECT_TRUE (NARO_HardwareDeviceReady.load ());

  ImGui_ImplDX11_NewFrame ();
  EXPECT_EQ (bd->Device, device);
  EXPECT_EQ (NARO_D3D11Device, device);
  EXPECT_FALSE (NARO_HardwareDeviceReady.load ());
  EXPECT_NE (SwapChain (), nullptr);
  EXPECT_NE (bd->VertexShader, nullptr);
  // The waiting device is taken over as it is; making another would throw the worker's result
  // away.
  EXPECT_EQ (health.creations, 0);
  EXPECT_TRUE (log.has ("Switching from the WARP device to the hardware device..."));
}

TEST_F (DeviceCheck, AStaleFactoryIsReplaced)
{
  IDXGIFactory2* before = bd->Factory;
  // Holding a reference keeps the old address occupied, so a different pointer really means a new
  // factory.
  before->AddRef ();
  ID3D11Device* device = bd->Device;
  health.staleOnce = 1;
  ImGui_ImplDX11_NewFrame ();
  EXPECT_NE (bd->Factory, nullptr);
  EXPECT_NE (bd->Factory, before);
  EXPECT_EQ (bd->Device, device) << "the device stays";
  EXPECT_EQ (NARO_DeviceChangeState, 0);
  EXPECT_NE (SwapChain (), nullptr);
  EXPECT_TRUE (log.has ("Recreating factory..."));
  before->Release ();
}

TEST_F (DeviceCheck, AViewportWithoutSwapChainAsksFromTheFifthFrameOn)
{
  ImGuiViewport* vp = ImGui::GetMainViewport ();
  ImGui_ImplDX11_DestroyWindow (vp);
  const ImVec2 size = vp->Size;
  // With an empty size the back-end makes its record but no swap chain. The size is put back
  // afterwards, so that a later attempt has something to create.
  vp->Size = ImVec2 (0, 0);
  ImGui_ImplDX11_CreateWindow (vp);  // a record without a swap chain
  vp->Size = size;
  ASSERT_NE (ImGui_ImplDX11_GetViewportData (vp), nullptr);
  ASSERT_EQ (SwapChain (), nullptr);

  ImGuiContext& g = *ImGui::GetCurrentContext ();
  struct Case { int frame; bool recreating; bool asks; };
  // Frame 4 is still too early and frame 5 is the first to ask. Frame 9 is late enough but stays
  // quiet, because a re-creation is already under way. The asking case is last on purpose: its
  // request is still set for the frame after the loop.
  const Case cases [] = { { 1, false, false }, { 4, false, false }, { 9, true, false }, { 5, false, true } };
  for (const Case& c : cases)
  {
    // Set by hand, since no UI frames run here to advance it.
    g.FrameCount = c.frame;
    NARO_D3D11_Recreating = c.recreating;
    NARO_D3D11_RecreateRequested = false;
    ImGui_ImplDX11_RenderWindow (vp, nullptr);
    EXPECT_EQ (NARO_D3D11_RecreateRequested, c.asks) << "frame " << c.frame << (c.recreating ? ", re-creating" : "");
  }
  NARO_D3D11_Recreating = false;
  ImGui_ImplDX11_NewFrame ();
  EXPECT_NE (SwapChain (), nullptr) << "the request re-creates it";
}
