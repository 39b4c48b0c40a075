// The main loop in-process: the loop runs on the test's thread with the real renderer on
// a WARP device, a driver thread posts, signals and watches the pass counter.  Presents
// are counted by a wrapper in the main window's hook table.
#include "shell_fixture.h"
#include "harness/launcher/library_tab_test_support.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <imgui.h>

#include <harness/harness.h>
#include <NARO/naro_cmdline.h>
#include <NARO/naro_d3d11_device.h>
#include <NARO/naro_deferred.h>
#include <NARO/naro_frame.h>
#include <NARO/naro_jumplist.h>
#include <NARO/naro_launch.h>
#include <NARO/naro_main_viewport.h>
#include <harness/hotkey_recorder.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_win32_rules.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_watch.h>
#include <utility/ov_utility/naro_path_cache.h>

using namespace std::chrono_literals;

namespace
{
  // -1 when not stored.
  int ReadMaximized (void)
  {
    auto& kv = NARO_RegistrySettings::GetInstance ().regKVUIMaximized;
    return kv.hasValue () ? (kv.getValue () ? 1 : 0) : -1;
  }

  uint64_t Passes (void) { return NARO_MainLoopPasses.load (); }

  std::atomic<int> presents { 0 };
  void CountingSwapBuffers (ImGuiViewport* vp, void* arg)
  {
    ++presents;
    ImGui_ImplDX11_SwapBuffers (vp, arg);
  }

  // The first draw on a device compiles its pipeline (most of a second under Wine): done
  // once off screen, so that no pass of a test takes that long.
  void WarmUp (void)
  {
    D3D11_TEXTURE2D_DESC desc = { };
    desc.Width = desc.Height = 64; desc.MipLevels = desc.ArraySize = 1; desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    desc.SampleDesc.Count = 1; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    ID3D11Texture2D* target = nullptr;
    ID3D11RenderTargetView* view = nullptr;
    ASSERT_HRESULT_SUCCEEDED (NARO_D3D11Device->CreateTexture2D (&desc, nullptr, &target));
    ASSERT_HRESULT_SUCCEEDED (NARO_D3D11Device->CreateRenderTargetView (target, nullptr, &view));
    ImGuiIO& io = ImGui::GetIO ();
    io.DisplaySize = ImVec2 (64, 64);
    io.DeltaTime = 0.01f;
    ImGui_ImplDX11_NewFrame ();
    ImGui::NewFrame ();
    ImGui::GetForegroundDrawList ()->AddText (ImVec2 (2, 2), IM_COL32_WHITE, "warm-up");
    ImGui::Render ();
    NARO_D3D11DeviceContext->OMSetRenderTargets (1, &view, nullptr);
    ImGui_ImplDX11_RenderDrawData (ImGui::GetDrawData ());
    NARO_D3D11DeviceContext->OMSetRenderTargets (0, nullptr, nullptr);
    NARO_D3D11DeviceContext->Flush ();
    view->Release ();
    target->Release ();
  }

  // Once per program: a WARP device (no background hardware device), the UI library and
  // both layers, with presents counted.
  void StartUI (void)
  {
    NARO_RegistrySettings::GetInstance ().bHardwareAcceleration = false;
    NARO_D3DDllPreload ();
    ASSERT_TRUE (CreateDeviceD3D ());
    ImGui::CreateContext ();
    ImGui::GetIO ().IniFilename = nullptr;
    ImGui_ImplWin32_Init ();
    ImGui_ImplDX11_Init ();
    NARO_MainViewport_InstallHooks ();
    NARO_WindowHooks ().Renderer_SwapBuffers = CountingSwapBuffers;
    WarmUp ();
  }

  // Jump-list workers the loop asked for (none is started).
  std::atomic<int> s_jumpListWorkers { 0 };

  // The pass count once it has not moved for a second (the loop blocks); 0 on time-out.
  // A loop thread that is merely descheduled on a loaded machine must not pass for idle,
  // so the quiet span is far longer than any frame.
  uint64_t WaitIdle (std::chrono::milliseconds deadline = 10s)
  {
    const auto end = std::chrono::steady_clock::now () + deadline;
    uint64_t last = Passes ();
    auto since = std::chrono::steady_clock::now ();
    while (std::chrono::steady_clock::now () < end)
    {
      std::this_thread::sleep_for (20ms);
      const uint64_t now = Passes ();
      if (now != last) { last = now; since = std::chrono::steady_clock::now (); }
      else if (std::chrono::steady_clock::now () - since >= 1s) return now;
    }
    return 0;
  }

  class Loop : public shelltest::ShellWindow
  {
  protected:
    void SetUp (void) override
    {
      ShellWindow::SetUp ();
      // Without a device there is no loop to test: the test fails with the reason instead
      // of running a loop that nothing wakes.
      if (ImGui::GetCurrentContext () == nullptr)
      {
        ASSERT_NO_FATAL_FAILURE (StartUI ()) << "no Direct3D device, so no UI";
      }
      // The taskbar list is built through COM on a worker of its own, whose shell
      // notifications would reach this loop at unforeseeable times.
      static const NARO_JumpListSeam_s jumpList = [] {
        NARO_JumpListSeam_s seam;
        seam.startWorker = [] (std::function<void ()>) { ++s_jumpListWorkers; };
        return seam;
      } ();
      NARO_JumpList_SetSeam (&jumpList);
      // The deferred start's controller pump finds no XInput library and sends nothing,
      // so its wake-ups never reach the loop under test.
      static const NARO_GamePadSeam_s pad = [] {
        NARO_GamePadSeam_s seam;
        seam.loadLibrary = [] (const wchar_t*) -> HMODULE { return nullptr; };
        seam.sendMessage = [] (HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
        seam.registerDeviceNotification = [] (HWND) -> HDEVNOTIFY { return nullptr; };
        return seam;
      } ();
      NARO_GamePad_SetSeam (&pad);
      NARO_ExitRequested = false;
      NARO_KeepRunning = true;
      NARO_CurrentTab = NARO_Tab_Library;
      // A fresh profile's first library frame moves on to the About tab, whose wait list
      // is not the one these tests fill: the tests run as a returning user's launcher.
      NARO_RegistrySettings::GetInstance ().bFirstLaunch = true;
      NARO_RequestedTab = NARO_Tab_None;
      // Each test starts the window's geometry over, as a new process would.
      NARO_WindowState () = NARO_WindowState_s ();
      NARO_FrameState ()  = NARO_FrameState_s ();
      // The frame watches the launcher's folder for framework updates; other programs
      // writing beside this one must not wake the loop under test.
      NARO_PathCache& paths = NARO_PathCache::GetInstance ();
      wcscpy_s (m_installFolder, paths.installFolder);
      wcscpy_s (paths.installFolder, m_quietFolder.path ().c_str ());
      NARO_MonitorRefreshRate = NARO_DEFAULT_REFRESH_MHZ;
      for (auto& l : NARO_WaitLists ()) l.clear ();
    }
    void TearDown (void) override
    {
      NARO_FrameState () = NARO_FrameState_s ();
      wcscpy_s (NARO_PathCache::GetInstance ().installFolder, m_installFolder);
      for (auto& l : NARO_WaitLists ()) l.clear ();
      // The deferred start's controller pump ends here, as the shutdown ends it, so a
      // program that runs only some of these tests does not exit with it still running.
      NARO_GamePadInputHelper::GetInstance ().StopChildThread ();
      NARO_GamePad_SetSeam (nullptr);
      NARO_ExitRequested = false;
      NARO_JumpList_SetSeam (nullptr);
      ShellWindow::TearDown ();
    }
    // Runs the loop here while the driver runs on its own thread; the driver ends the
    // loop (Quit) whatever happens, so a failed expectation never hangs the program.
    int Run (const std::function<void ()>& driver)
    {
      m_loopThread = GetCurrentThreadId ();
      HWND notify = NARO_Notify_hWnd;
      std::thread t ([&, notify] {
        driver ();
        PostMessageW (notify, WM_QUIT, 0, 0);
      });
      const int code = NARO_MainLoop ();
      t.join ();
      shelltest::DropMessages ();  // the driver's closing quit, when the loop ended first
      return code;
    }
    void Post (UINT msg, WPARAM w = 0, LPARAM l = 0) { PostMessageW (NARO_Notify_hWnd, msg, w, l); }
    DWORD m_loopThread = 0;
    ovtest::TempDir m_quietFolder { L"loopinstall" };
    wchar_t m_installFolder [NARO_PATH_CHARS] = { };
  };
}

// First in this program: the deferred start has not run yet.
TEST_F (Loop, DeferredStartRunsOnceAtTheFirstPresent)
{
  ASSERT_FALSE (NARO_StartupFinished);
  NARO_DeferTrayIcon = true;
  SetTimer (NARO_Notify_hWnd, NARO_TIMER_STARTUP, 5000, NARO_StartupTimerProc);
  Run ([] {
    EXPECT_TRUE (ovtest::WaitUntil ([] { return presents.load () > 0; }, 10s));
    WaitIdle ();
  });
  EXPECT_TRUE (NARO_FirstFramePresented.load ());
  EXPECT_TRUE (NARO_StartupFinished);
  EXPECT_FALSE (NARO_DeferTrayIcon);
  EXPECT_FALSE (KillTimer (NARO_Notify_hWnd, NARO_TIMER_STARTUP)) << "the watchdog was killed";
  size_t adds = 0;
  for (const auto& c : shelltest::ShellCalls ()) if (c.message == NIM_ADD) ++adds;
  EXPECT_EQ (adds, 1u);
  EXPECT_TRUE (log.has ("Presented first frame! Init -> Present took "));
  EXPECT_TRUE (log.has ("Processed first frame! Start -> End took "));

  // Later calls, also the watchdog's, do nothing more.
  NARO_StartupTimerProc (NARO_Notify_hWnd, WM_TIMER, NARO_TIMER_STARTUP, 0);
  NARO_StartDeferredWorkers ();
  adds = 0;
  for (const auto& c : shelltest::ShellCalls ()) if (c.message == NIM_ADD) ++adds;
  EXPECT_EQ (adds, 1u) << "an icon is created once";
  EXPECT_TRUE (log.has ("Nothing has been presented 5 seconds after startup; finishing startup now."));
}

TEST_F (Loop, IdleUntilAskedThenTheRequestedFrames)
{
  uint64_t idleSpan = 99, afterRefresh = 0, afterThreadMsg = 99, afterSameMove = 99, afterMove = 0;
  const int code = Run ([&] {
    // The start's frames (and, on a loaded machine, the hardware device's switch) may
    // take several seconds before the loop first rests.
    const uint64_t idle = WaitIdle (30s);
    ASSERT_NE (idle, 0u) << "the loop never went idle";
    std::this_thread::sleep_for (1s);
    idleSpan = Passes () - idle;

    // Each count is read before the message is posted: the loop may build a frame for it
    // before this thread runs again.
    const uint64_t p0 = Passes ();
    Post (NARO_WM_REFRESH);
    afterRefresh = WaitIdle () - p0;

    const uint64_t p1 = Passes ();
    PostThreadMessageW (m_loopThread, WM_APP + 7, 0, 0);
    std::this_thread::sleep_for (300ms);
    afterThreadMsg = Passes () - p1;

    const uint64_t p2 = Passes ();
    PostMessageW (NARO_ImGui_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM (10, 10));
    afterMove = WaitIdle () - p2;
    const uint64_t p3 = Passes ();
    PostMessageW (NARO_ImGui_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM (10, 10));
    std::this_thread::sleep_for (300ms);
    afterSameMove = Passes () - p3;
  });
  EXPECT_EQ (code, 0);
  EXPECT_EQ (idleSpan, 0u) << "no pass while nothing is pending";
  EXPECT_GE (afterRefresh, 6u) << "9298 asks for 6 frames";
  EXPECT_LE (afterRefresh, 9u);
  EXPECT_EQ (afterThreadMsg, 0u) << "a thread message builds no frame";
  EXPECT_GE (afterMove, 3u) << "a new mouse position is activity";
  EXPECT_EQ (afterSameMove, 0u) << "the same position builds no frame";
}

namespace
{
  // Posts one burst into the loop thread's queue from inside a message sent to it, so
  // the pump that dispatches the sent message finds the whole burst in one round.
  constexpr UINT kBurstRequest = WM_APP + 61;
  std::vector<MSG> s_burst;
  LRESULT CALLBACK BurstHook (int code, WPARAM w, LPARAM l)
  {
    const CWPSTRUCT* c = reinterpret_cast<const CWPSTRUCT*> (l);
    if (code == HC_ACTION && c->message == kBurstRequest)
      for (const MSG& m : s_burst)
        PostMessageW (m.hwnd, m.message, m.wParam, m.lParam);
    return CallNextHookEx (nullptr, code, w, l);
  }
}

// A key that arrives in the same round as messages that need no frame (Wine's mouse
// tracking timer comes every few hundred milliseconds while the cursor is over the
// window) is drawn; it used to wait in the UI library's queue for the next other message.
TEST_F (Loop, AKeyAmongQuietMessagesStillBuildsFrames)
{
  HHOOK hook = SetWindowsHookExW (WH_CALLWNDPROC, BurstHook, nullptr, GetCurrentThreadId ());
  ASSERT_NE (hook, nullptr);
  uint64_t quietOnly = 99, withKey = 0;
  Run ([&] {
    ASSERT_NE (WaitIdle (30s), 0u) << "the loop never went idle";
    HWND main = NARO_ImGui_hWnd;
    const LPARAM down = MAKELPARAM (1, MapVirtualKeyW (VK_F13, MAPVK_VK_TO_VSC));
    DWORD_PTR result = 0;
    // Timers of the system alone: no frame.
    s_burst = { MSG { main, NARO_WM_SYSTIMER, 0, 0 }, MSG { main, NARO_WM_SYSTIMER, 0, 0 } };
    const uint64_t p0 = Passes ();
    SendMessageTimeoutW (main, kBurstRequest, 0, 0, SMTO_NORMAL, 10000, &result);
    std::this_thread::sleep_for (300ms);
    quietOnly = Passes () - p0;
    // The same with a key between them: frames.
    s_burst = { MSG { main, NARO_WM_SYSTIMER, 0, 0 }, MSG { main, WM_KEYDOWN, VK_F13, down },
                MSG { main, WM_KEYUP, VK_F13, down | (LPARAM (3) << 30) }, MSG { main, NARO_WM_SYSTIMER, 0, 0 } };
    const uint64_t p1 = Passes ();
    SendMessageTimeoutW (main, kBurstRequest, 0, 0, SMTO_NORMAL, 10000, &result);
    withKey = WaitIdle () - p1;
  });
  UnhookWindowsHookEx (hook);
  s_burst.clear ();
  EXPECT_EQ (quietOnly, 0u) << "system timers build no frame";
  EXPECT_GE (withKey, 3u) << "the key's frames were built";
}

namespace
{
  // A game whose icon file is found only once the test lets it.
  struct WithheldIcon : libtest::TestRecord
  {
    WithheldIcon (void) : TestRecord (4242) { title_raw = name = "Icon Game"; }
    std::wstring      iconFile;
    std::atomic<bool> allowed { false };
    bool         HasStoreIcon   (void) const override { return allowed.load (); }
    std::wstring GetArtworkFile (int kind, const std::wstring&, bool* custom, bool* managed) override
    {
      if (custom != nullptr)  *custom = true;
      if (managed != nullptr) *managed = false;
      return kind == 0 && allowed.load () ? iconFile : std::wstring ();
    }
  };
}

TEST_F (Loop, PresentsOnlyChangedFrames)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool savedIcons = s.bLibraryShowIcons, savedFade = s.bFadeCovers;
  const int  savedView  = s.iLibraryView;
  const auto savedCategories = s.vCategories;
  s.vCategories = { { "Favorites", true }, { "Games", true } };
  // An updater at rest: its working icon pulses in every frame.
  NARO_Updater& updater = NARO_Updater::GetInstance ();
  const int savedUpdater = updater.state.load ();
  updater.state = 2;
  s.bLibraryShowIcons = true;
  s.bFadeCovers       = false;
  s.iLibraryView      = 0;  // the list, whose rows show the icons
  ovtest::TempDir icons (L"loopicon");
  auto record = std::make_shared<WithheldIcon> ();
  record->iconFile = icons / L"icon.png";
  ASSERT_TRUE (ovtest::WriteFileText (record->iconFile, ovtest::SolidPng (0xE0C020, 32, 32)));
  std::unique_ptr<libtest::ListScope> scope;
  int unchanged = -1, intoNew = -1, changed = -1;
  Run ([&] {
    NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
    for (int i = 0; i < 1000 && ! (collection.IsLibraryLoaded () && ! collection.IsRefreshing ()); ++i)
      std::this_thread::sleep_for (20ms);
    WaitIdle ();
    // The loop waits for a message: the list is the test's from the next pass on.
    scope = std::make_unique<libtest::ListScope> (std::vector<std::shared_ptr<libtest::TestRecord>> { record });
    NARO_Lib_GetSelection ().key = libtest::Key (*record);
    Post (NARO_WM_REFRESH);
    WaitIdle ();
    const int p0 = presents.load ();
    Post (NARO_WM_REFRESH);
    WaitIdle ();
    unchanged = presents.load () - p0;
    // A swap chain made anew holds no picture until a frame is presented into it (set
    // while the loop waits; the message that wakes it follows).
    NARO_D3D11_RecreateRequested = true;
    const int p1 = presents.load ();
    Post (NARO_WM_REFRESH);
    WaitIdle ();
    intoNew = presents.load () - p1;
    // The row asks for its icon; the worker's result (9298) brings it in.
    const int p2 = presents.load ();
    record->allowed = true;
    Post (NARO_WM_REFRESH);
    WaitIdle ();
    changed = presents.load () - p2;
  });
  EXPECT_EQ (unchanged, 0) << "identical vertex data is built, not presented";
  EXPECT_EQ (intoNew, 1) << "the same data is presented once into a new swap chain, or the window stays blank";
  EXPECT_EQ (changed, 1) << "changed data is presented once";
  EXPECT_EQ (record->icon.state, 2);
  EXPECT_NE (record->icon.view, nullptr) << "the icon was loaded and drawn";
  if (record->icon.view != nullptr)
  {
    NARO_ResourcesToFree.push (record->icon.view);
    record->icon.view = nullptr;
  }
  scope.reset ();
  s.bLibraryShowIcons = savedIcons;
  s.bFadeCovers       = savedFade;
  s.iLibraryView      = savedView;
  s.vCategories       = savedCategories;
  updater.state       = savedUpdater;
}

namespace
{
  std::vector<std::pair<HWND, int>> s_corners;  // corner preferences set, by window
  LONG WINAPI Windows11 (OSVERSIONINFOEXW* v)
  {
    v->dwMajorVersion = 10; v->dwMinorVersion = 0; v->dwBuildNumber = 22631;
    return 0;
  }
}

TEST_F (Loop, CornerRequestReappliesTheWindowAttributes)
{
  NARO_MainViewport_BeginFrame ();  // the main window exists before the count starts
  ASSERT_NE (NARO_ImGui_hWnd, nullptr);
  NARO_Util_SetVersionProvider (Windows11);
  NARO_RegistrySettings::GetInstance ().bWin11Corners = true;
  static const NARO_ImGui_Win32System_s recording = [] {
    NARO_ImGui_Win32System_s s;
    s.setWindowAttribute = [] (HWND w, DWORD attribute, const void* value, DWORD) -> HRESULT {
      if (attribute == NARO_DWMWA_WINDOW_CORNER_PREFERENCE)
        s_corners.emplace_back (w, *static_cast<const int*> (value));
      return S_OK;
    };
    return s;
  } ();
  s_corners.clear ();
  NARO_ImGui_Win32_SetSystem (&recording);
  NARO_RoundedCornerRequest = true;  // as the settings tab raises it
  Run ([] { WaitIdle (); });
  NARO_ImGui_Win32_SetSystem (nullptr);
  NARO_Util_SetVersionProvider (nullptr);
  ASSERT_EQ (s_corners.size (), 1u) << "applied once to the one window";
  EXPECT_EQ (s_corners [0].first, NARO_ImGui_hWnd);
  EXPECT_EQ (s_corners [0].second, NARO_DWMWCP_ROUND) << "the main window's corners";
  EXPECT_FALSE (NARO_RoundedCornerRequest) << "the request is consumed";
}

TEST_F (Loop, WaitListHandlesWakeTheIdleLoop)
{
  std::vector<HANDLE> events;
  for (int i = 0; i < 63; ++i)
  {
    events.push_back (CreateEventW (nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE (NARO_Util_AddWatchHandle (events.back (), NARO_Tab_Library));
  }
  // A 64th handle, signalled for good, placed past what one wait can take: it is not
  // waited on, so it neither wakes the loop nor breaks the wait.
  HANDLE beyond = CreateEventW (nullptr, TRUE, TRUE, nullptr);
  NARO_WaitLists () [NARO_Tab_Library].push_back (beyond);
  uint64_t woken = 0, otherTab = 99, idle = 0;
  Run ([&] {
    idle = WaitIdle ();
    const uint64_t p0 = Passes ();
    SetEvent (events [62]);  // the last of the 63 waited on
    woken = WaitIdle () - p0;
    HANDLE foreign = CreateEventW (nullptr, TRUE, TRUE, nullptr);
    NARO_WaitLists () [NARO_Tab_Monitor].push_back (foreign);  // not the current tab's list
    const uint64_t p1 = Passes ();
    std::this_thread::sleep_for (300ms);
    otherTab = Passes () - p1;
    CloseHandle (foreign);
  });
  EXPECT_NE (idle, 0u) << "the 64th handle is not waited on";
  EXPECT_GE (woken, 3u);
  EXPECT_EQ (otherTab, 0u) << "only the current tab's list is waited on";
  EXPECT_FALSE (log.has ("Waiting on a new message or change notification failed"));
  for (HANDLE e : events) CloseHandle (e);
  CloseHandle (beyond);
}

TEST_F (Loop, AFailedWaitFallsBackToBoundedWaits)
{
  HANDLE doomed = CreateEventW (nullptr, FALSE, FALSE, nullptr);
  NARO_Util_AddWatchHandle (doomed, NARO_Tab_Library);
  uint64_t inOneSecond = 0;
  Run ([&] {
    WaitIdle ();
    CloseHandle (doomed);
    Post (NARO_WM_REFRESH);
    std::this_thread::sleep_for (300ms);
    const uint64_t p0 = Passes ();
    std::this_thread::sleep_for (1s);
    inOneSecond = Passes () - p0;
  });
  EXPECT_GT (inOneSecond, 0u) << "the loop goes on with refresh-period waits";
  EXPECT_LT (inOneSecond, 400u) << "and does not spin";
  EXPECT_EQ (log.count ("Waiting on a new message or change notification failed with error message: "), 1u);
  EXPECT_EQ (log.count ("Timeout has permanently been set to the monitors refresh rate period (62, 16ms) !"), 1u);
}

TEST_F (Loop, QuitInABurstEndsAtOnce)
{
  const int code = Run ([&] {
    WaitIdle ();
    Post (NARO_WM_REFRESH);
    Post (WM_QUIT, 5);
    Post (NARO_WM_SELECT_GAME, 77);
    std::this_thread::sleep_for (500ms);
  });
  EXPECT_EQ (code, 5) << "the exit code is the quit's wParam";
  EXPECT_EQ (SelectNewNAROGame, 0u) << "the messages after the quit were not dispatched";
}

TEST_F (Loop, EndsWhenTheFrameStopsRunning)
{
  const int code = Run ([&] {
    WaitIdle ();
    NARO_KeepRunning = false;
    Post (NARO_WM_REFRESH);
    EXPECT_TRUE (ovtest::WaitUntil ([] { return NARO_ExitRequested.load (); }, 5s));
  });
  EXPECT_EQ (code, 0);
}

TEST_F (Loop, ExitAfterTheServiceStopped)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  struct Case { int notifications; int duration; long minMs; };
  const Case cases [] = { { 0, 3000, 0 }, { 2, 600, 500 } };
  for (const Case& c : cases)
  {
    NARO_ExitRequested = false;
    s.bExitOnServiceStop = false;
    s.iNotifications = c.notifications;
    s.iNotificationsDuration = c.duration;
    long tookMs = -1;
    Run ([&] {
      WaitIdle ();
      const auto t0 = std::chrono::steady_clock::now ();
      s.bExitOnServiceStop = true;  // as 5158 sets it; the stand-in service is stopped
      Post (NARO_WM_REFRESH);
      EXPECT_TRUE (ovtest::WaitUntil ([] { return NARO_ExitRequested.load (); }, 10s)) << c.notifications;
      tookMs = static_cast<long> (std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now () - t0).count ());
    });
    EXPECT_GE (tookMs, c.minMs) << "notifications " << c.notifications;
    EXPECT_LT (tookMs, c.duration + 3000) << "notifications " << c.notifications;
    EXPECT_FALSE (s.bExitOnServiceStop);
  }
  EXPECT_EQ (log.count ("Terminating as the app is set to exit on injection..."), 2u);
}

TEST_F (Loop, AcknowledgementEvents)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  s.bMinimizeOnGameLaunch = s.bRestoreOnGameExit = true;
  ctx.bCurrentState = true; ctx.runState = NARO_InjectionContext::Running;
  ctx._CreateInjectAckExEvent ();
  ctx._CreateInjectExitAckExEvent ();
  HANDLE ack = CreateEventW (nullptr, FALSE, FALSE, L"Local\\NARO_InjectAckEx");
  HANDLE exitAck = CreateEventW (nullptr, FALSE, FALSE, L"Local\\NARO_InjectExitAckEx");
  bool minimised = false, restored = false;
  // A launched game that is not in the foreground: the auto-stop acknowledgement hands
  // it the foreground (no such process exists, so the search finds no window).
  pidForegroundFocusOnExit  = 0x7FFFFFF0;
  hWndForegroundFocusOnExit = GetDesktopWindow ();
  Run ([&] {
    WaitIdle ();
    HWND main = NARO_ImGui_hWnd;
    SetEvent (ack);
    Post (NARO_WM_REFRESH);
    minimised = ovtest::WaitUntil ([&] { return IsIconic (main) != FALSE; }, 5s);
    WaitIdle ();
    SetEvent (exitAck);
    Post (NARO_WM_REFRESH);
    restored = ovtest::WaitUntil ([&] { return IsIconic (main) == FALSE; }, 5s);
    WaitIdle ();
    ctx.hInjectAck = CreateEventW (nullptr, FALSE, TRUE, nullptr);  // auto-stop acknowledgement, signalled
    Post (NARO_WM_REFRESH);
    WaitIdle ();
  });
  EXPECT_TRUE (minimised) << "minimise on launch";
  EXPECT_TRUE (restored) << "restore on exit sends 2323";
  EXPECT_TRUE (log.has ("Davuvedar was acknowledged!"));
  EXPECT_TRUE (log.has ("Game exit was acknowledged!"));
  EXPECT_TRUE (log.has ("Davuvedar was acknowledged, service is being stopped!"));
  EXPECT_EQ (shelltest::Launches (), shelltest::HostLaunches ("OPEN Stop")) << "the acknowledgement stops the service";
  EXPECT_EQ (ctx.runState.load (), NARO_InjectionContext::Stopped) << "no host runs: the next pass sees the stop";
  bool announced = false;
  for (const shelltest::ShellCall& call : shelltest::ShellCalls ())
    announced |= std::wstring (call.data.szInfoTitle) == L"Orvane has been injected into your game!";
  EXPECT_TRUE (announced) << "the acknowledged stop's balloon";
  EXPECT_TRUE (log.has ("Attempting to find game window to set as foreground...")) << "the game is given the foreground";
  pidForegroundFocusOnExit  = 0;
  hWndForegroundFocusOnExit = nullptr;
  EXPECT_FALSE (ctx.bStoppedByAck) << "cleared when the stop completed";
  EXPECT_EQ (ctx.hInjectAckEx, nullptr) << "re-created while the service ran without auto-stop, closed by the stop";
  EXPECT_NE (ctx.hInjectExitAckEx, nullptr) << "an acknowledged stop keeps the game-exit event";
  CloseHandle (ack);
  CloseHandle (exitAck);
}

TEST_F (Loop, CommandLineLaunchGivesTheGameTheForegroundOnce)
{
  NARO_StartupSwitches.Launch = 1;
  // A launched game (no such process) and a reported window that is not its own: the
  // loop looks for the game's window once, however many passes follow.
  pidForegroundFocusOnExit  = 0x7FFFFFF0;
  hWndForegroundFocusOnExit = NARO_Notify_hWnd;
  uint64_t passes = 0;
  Run ([&] {
    const uint64_t p0 = Passes ();
    WaitIdle ();
    Post (NARO_WM_REFRESH);
    passes = WaitIdle () - p0;
  });
  NARO_StartupSwitches.Launch = 0;
  pidForegroundFocusOnExit  = 0;
  hWndForegroundFocusOnExit = nullptr;
  EXPECT_GT (passes, 1u);
  EXPECT_NE (NARO_ImGui_hWnd, nullptr);
  EXPECT_EQ (log.count ("Attempting to find game window to set as foreground..."), 1u);
  // The taskbar list is built once per process, after the first present with a main window.
  EXPECT_EQ (s_jumpListWorkers.load (), 1);
}

namespace
{
  int    s_hookCalls = 0;
  ImVec2 s_hookPos;
  void FakeSetPos (ImGuiViewport*, ImVec2 pos) { ++s_hookCalls; s_hookPos = pos; }
  void FakeSwap   (ImGuiViewport*, void*)      { ++s_hookCalls; }
}

TEST (NARO_StartupTimers, TimeTheSetHooksUntilTheFirstPresent)
{
  ovtest::LogCapture  log;
  NARO_WindowHooks_s& hooks    = NARO_WindowHooks ();
  const NARO_WindowHooks_s kept = hooks;
  const bool presented = NARO_FirstFramePresented.exchange (false);
  hooks = NARO_WindowHooks_s ();
  hooks.Platform_SetWindowPos = FakeSetPos;
  hooks.Renderer_SwapBuffers  = FakeSwap;
  NARO_InstallStartupTimers ();
  EXPECT_EQ (hooks.Platform_CreateWindow, nullptr) << "a hook the layer left null stays null";
  EXPECT_NE (hooks.Platform_SetWindowPos, FakeSetPos) << "a set hook is wrapped";

  hooks.Platform_SetWindowPos (nullptr, ImVec2 (3, 4));
  EXPECT_EQ (s_hookCalls, 1);
  EXPECT_EQ (s_hookPos.x, 3.0f) << "arguments pass through unchanged";
  EXPECT_EQ (s_hookPos.y, 4.0f);
  const auto records = log.records ();
  ASSERT_FALSE (records.empty ());
  EXPECT_EQ (records.back ().message.rfind ("[Startup] Platform_SetWindowPos ( ) took ", 0), 0u) << records.back ().message;
  EXPECT_NE (records.back ().message.find (" ms after init)."), std::string::npos);
  EXPECT_EQ (records.back ().function, "NARO_StartupTimed_Platform_SetWindowPos");

  // After the first present the wrappers only call through.
  NARO_FirstFramePresented = true;
  log.clear ();
  hooks.Renderer_SwapBuffers (nullptr, nullptr);
  EXPECT_EQ (s_hookCalls, 2);
  EXPECT_FALSE (log.has ("[Startup]"));

  hooks = kept;
  NARO_FirstFramePresented = presented;
}

TEST (NARO_FrameCompare, SameAndChangedData)
{
  NARO_FrameCompare_s c;
  const uint8_t a [] = { 1, 2, 3, 4 }, b [] = { 1, 2, 3, 5 }, tail [] = { 9 };
  NARO_VertexChunk_s one [] = { { a, 4 } };
  EXPECT_TRUE (NARO_FrameCompare_Submit (c, one, 1)) << "the first frame differs from nothing";
  EXPECT_FALSE (NARO_FrameCompare_Submit (c, one, 1));
  NARO_VertexChunk_s changed [] = { { b, 4 } };
  EXPECT_TRUE (NARO_FrameCompare_Submit (c, changed, 1));
  NARO_VertexChunk_s longer [] = { { b, 4 }, { tail, 1 } };
  EXPECT_TRUE (NARO_FrameCompare_Submit (c, longer, 2)) << "another byte count";
  EXPECT_FALSE (NARO_FrameCompare_Submit (c, longer, 2));
  NARO_VertexChunk_s split [] = { { b, 2 }, { b + 2, 2 }, { tail, 1 } };
  EXPECT_FALSE (NARO_FrameCompare_Submit (c, split, 3)) << "the same bytes in other lists";
}

// Last in this program: the shutdown ends the UI and the windows.
TEST_F (Loop, ShutdownStoresTheSessionAndCleansUp)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  for (const wchar_t* v : { L"UI Width", L"UI Height", L"UI Position X", L"UI Position Y", L"UI Maximized", L"Last Selected" })
    shelltest::DeleteValue (v);
  s.iLastSelected = 31; s.iLastSelectedPlatform = 2;
  s.vCategories = { { "Favourites", true }, { "\xC3\x89pic", false } };
  s.bServiceMode = true;
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  ctx.bCurrentState = true; ctx.runState = NARO_InjectionContext::Running;
  Run ([] { WaitIdle (); });
  HWND main = NARO_ImGui_hWnd;
  ASSERT_NE (main, nullptr);
  ShowWindow (main, SW_MAXIMIZE);
  ShowWindow (main, SW_MINIMIZE);
  NARO_NormalSize = ImVec2 (1200.7f, 800.2f);
  NARO_NormalPos  = ImVec2 (40.9f, 60.0f);
  ovtest::HotkeyRecorder hotkeys;
  ASSERT_TRUE (NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (s.kbToggleHDRDisplay)));
  ASSERT_TRUE (NARO_Util_RegisterHotKeySVCTemp (OV_Keybind::getActive (s.kbStartService)));
  hotkeys.calls.clear ();
  ovtest::ServiceRecord::Get ().launches.clear ();
  shelltest::ShellCalls ().clear ();

  EXPECT_EQ (NARO_Shutdown (3), 3);
  EXPECT_EQ (shelltest::ReadDword (L"Last Selected"), 31u);
  EXPECT_EQ (shelltest::ReadMulti (L"Categories"), (std::vector<std::wstring> { L"Favourites", L"\u00C9pic" }));
  EXPECT_EQ (shelltest::ReadMulti (L"Categories State"), (std::vector<std::wstring> { L"1", L"0" }));
  EXPECT_EQ (ReadMaximized (), 0) << "never maximised in service mode";
  EXPECT_EQ (shelltest::ReadDword (L"UI Width"), 0xDEADBEEFu) << "no size in service mode";
  EXPECT_EQ (shelltest::ReadDword (L"UI Position X"), 40u) << "the position also in service mode";
  EXPECT_EQ (shelltest::ReadDword (L"UI Position Y"), 60u);
  EXPECT_EQ (shelltest::Launches (), shelltest::HostLaunches ("OPEN Stop")) << "the service is stopped";
  const std::vector<ovtest::HotkeyCall> removed = { { false, NARO_HOTKEY_START_SERVICE, 0, 0 }, { false, NARO_HOTKEY_TOGGLE_HDR, 0, 0 } };
  EXPECT_EQ (hotkeys.calls, removed) << "the hotkeys: the service's first";
  ASSERT_FALSE (shelltest::ShellCalls ().empty ());
  EXPECT_EQ (shelltest::ShellCalls ().back ().message, static_cast<DWORD> (NIM_DELETE));
  EXPECT_EQ (NARO_Notify_hWnd, nullptr);
  EXPECT_EQ (ImGui::GetCurrentContext (), nullptr);
  EXPECT_TRUE (log.has ("Exiting process with code 3"));

  // Outside service mode, minimised but restoring to maximised counts as maximised.
  shelltest::ResetServices ();
  NARO_Notify_hWnd = shelltest::CreateNotifyWindow ();
  s.bServiceMode = false;
  HWND w = CreateWindowExW (0, L"STATIC", L"m", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
  ShowWindow (w, SW_MAXIMIZE);
  ShowWindow (w, SW_MINIMIZE);
  NARO_ImGui_hWnd = w;
  WINDOWPLACEMENT wp = { sizeof (wp) };
  GetWindowPlacement (w, &wp);
  // The window is hidden before the shutdown's first step, the service stop and the saves:
  // whether it shows is read as each of their lines is written.
  struct VisibleAtLines : ovlog::IAppender
  {
    HWND window = nullptr;
    std::vector<std::pair<std::string, bool>> seen;
    void write (const ovlog::Record& r) override { seen.emplace_back (r.message, IsWindowVisible (window) != FALSE); }
  } visible;
  visible.window = w;
  ASSERT_TRUE (IsWindowVisible (w));
  ovlog::Get ()->addAppender (&visible);
  NARO_Shutdown (0);
  ovlog::Get ()->removeAppender (&visible);
  for (const auto& [line, shown] : visible.seen)
  {
    if (line.rfind ("Wrote the", 0) == 0 || line == "Killing timers...")
    {
      EXPECT_FALSE (shown) << "the window still showed at \"" << line << "\"";
    }
  }
  if (wp.flags & WPF_RESTORETOMAXIMIZED)
  {
    EXPECT_EQ (ReadMaximized (), 1);
  }
  EXPECT_EQ (shelltest::ReadDword (L"UI Width"), 1200u) << "truncated";
  EXPECT_EQ (shelltest::ReadDword (L"UI Height"), 800u);
  if (IsWindow (w)) DestroyWindow (w);
}
