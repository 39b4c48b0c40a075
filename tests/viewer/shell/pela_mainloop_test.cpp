// The main loop in this process: real main window and device, waits through a recorder,
// the controller through the state its helper publishes.
#include <gtest/gtest.h>

#include <imgui.h>

#include <dxgi1_2.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/pela_image_test_bytes.h>
#include <store/pela_image_directory.h>
#include <store/pela_image_store.h>
#include <shell/pela_cmdline.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_watch.h>
#include <shell/pela_device.h>
#include <shell/pela_frame.h>
#include <shell/pela_mainloop.h>
#include <shell/pela_renderer.h>
#include <shell/pela_settings.h>
#include <shell/pela_state.h>
#include <shell/pela_swapchain.h>
#include <shell/pela_viewer.h>
#include <shell/pela_window.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_scrolling.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  struct Waits
  {
    static inline DWORD answer = WAIT_TIMEOUT;
    static inline std::vector<DWORD> idleTimeouts, counts;
  };
  DWORD RecordMsgWait (DWORD count, const HANDLE*, DWORD timeout, DWORD)
  {
    if (timeout != 4)
    {
      Waits::idleTimeouts.push_back (timeout);
      Waits::counts.push_back (count);
      return Waits::answer;
    }
    return WAIT_TIMEOUT;
  }
  const PELA_LoopSystem_s kLoopRecorder = {
    RecordMsgWait, [] (DWORD, const HANDLE*, DWORD) -> DWORD { return WAIT_OBJECT_0; }, [] { }, [] { },
    [] { return static_cast<uint32_t> (GetTickCount ()); }, [] () -> BOOL { return TRUE; } };

  class ViewerLoop : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      PELA_GuiThreadId = GetCurrentThreadId ();
      PELA_Startup.switches [PELA_SWITCH_EXIT] = 1;   // no controller pump in this process
      ImGui::CreateContext ();
      ImGui::GetIO ().IniFilename = nullptr;
      ImGui::GetIO ().Fonts->AddFontDefault ();
      unsigned char* px = nullptr;
      int w = 0, h = 0;
      ImGui::GetIO ().Fonts->GetTexDataAsRGBA32 (&px, &w, &h);
      ASSERT_TRUE (CreateDeviceD3D ());
      PELA_Renderer_Install ();               // the viewer's pixel stage, as the program's start-up
      ASSERT_TRUE (ImGui_ImplDX11_Init ());   // the main window's swap chain is the renderer's
      ASSERT_TRUE (ImGui_ImplWin32_Init ());  // the main window is the platform layer's
      ASSERT_TRUE (PELA_MainWindow_Create ());
      ShowWindow (NARO_ImGui_hWnd, SW_SHOWNOACTIVATE);
    }
    static void TearDownTestSuite (void)
    {
      ImGui_ImplDX11_Shutdown ();
      PELA_MainWindow_Destroy ();
      ImGui_ImplWin32_Shutdown ();
      CleanupDeviceD3D ();
      ImGui::DestroyContext ();
      PELA_Startup = { };
    }
    void SetUp (void) override
    {
      PELA_SetLoopSystem (&kLoopRecorder);
      PELA_ResetLoop ();
      Waits::answer = WAIT_TIMEOUT;
      Waits::idleTimeouts.clear ();
      Waits::counts.clear ();
      PELA_State_s& st = PELA_State ();
      st.quit = false;
      st.keepRunning = true;
      st.extraFrames = 0;
      st.forcePresent = false;
      st.skipFrame = false;
      // A quit left in this thread's queue by an earlier test of the program (destroying a
      // notification window posts one) would end the loop at its first message pump.
      MSG quit;
      while (PeekMessageW (&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        ;
      ShowWindow (NARO_ImGui_hWnd, SW_SHOWNOACTIVATE);
      Settle ();
    }
    void TearDown (void) override
    {
      PELA_SetLoopSystem (nullptr);
      NARO_WaitLists () [PELA_State ().currentTab].clear ();
      PELA_State ().quit = false;
    }
    // Runs iterations until the loop went idle again (bounded).
    void Settle (void)
    {
      const size_t idle = Waits::idleTimeouts.size ();
      for (int i = 0; i < 50 && Waits::idleTimeouts.size () == idle; ++i)
        PELA_LoopIteration ();
      ASSERT_GT (Waits::idleTimeouts.size (), idle) << "the loop never went idle";
    }
  };
}

TEST_F (ViewerLoop, AMouseMoveBuildsFramesButPresentsNone)
{
  Settle ();
  PELA_LoopStats () = { };
  PostMessageW (NARO_ImGui_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM (5, 5));
  Settle ();
  EXPECT_GE (PELA_LoopStats ().frames, 3u);
  EXPECT_EQ (PELA_LoopStats ().presents, 0u);
}

TEST_F (ViewerLoop, ForcedPresentPresentsUnlessMinimised)
{
  Settle ();
  PELA_LoopStats () = { };
  PELA_State ().forcePresent = true;
  PELA_LoopIteration ();
  EXPECT_EQ (PELA_LoopStats ().presents, 1u);

  ShowWindow (NARO_ImGui_hWnd, SW_MINIMIZE);
  Settle ();
  PELA_LoopStats () = { };
  PELA_State ().forcePresent = true;
  PELA_State ().extraFrames = 2;
  PELA_LoopIteration ();
  PELA_LoopIteration ();
  EXPECT_GT (PELA_LoopStats ().frames, 0u);
  EXPECT_EQ (PELA_LoopStats ().presents, 0u);
}

TEST_F (ViewerLoop, AtMost63HandlesAreWaitedOn)
{
  std::vector<HANDLE> events;
  for (int i = 0; i < 64; ++i)
    events.push_back (CreateEventW (nullptr, TRUE, FALSE, nullptr));
  NARO_WaitLists () [PELA_State ().currentTab] = events;  // one more than a wait takes
  Settle ();
  ASSERT_FALSE (Waits::counts.empty ());
  EXPECT_EQ (Waits::counts.back (), 63u);
  NARO_WaitLists () [PELA_State ().currentTab].clear ();
  for (HANDLE h : events)
    CloseHandle (h);
}

TEST_F (ViewerLoop, AFailedIdleWaitIsLoggedOnceAndLaterWaitsAreBounded)
{
  ovtest::LogCapture log;
  EXPECT_EQ (Waits::idleTimeouts.back (), INFINITE);
  Waits::answer = WAIT_FAILED;
  Settle ();
  Settle ();
  Settle ();
  EXPECT_EQ (log.count ("Waiting on a new message or change notification failed with error message: "), 1u);
  EXPECT_EQ (log.count ("Timeout has permanently been set to the monitors refresh rate period ("), 1u);
  EXPECT_EQ (Waits::idleTimeouts.back (), PELA_MonitorPeriod ());
}

TEST_F (ViewerLoop, QuitInABurstEndsTheLoopWithItsCode)
{
  for (int i = 0; i < 5; ++i)
    PostMessageW (NARO_ImGui_hWnd, WM_NULL, 0, 0);
  PostQuitMessage (7);
  PostMessageW (NARO_ImGui_hWnd, WM_NULL, 0, 0);
  bool ended = false;
  for (int i = 0; i < 20 && !ended; ++i)
    ended = !PELA_LoopIteration ();
  EXPECT_TRUE (ended);
  EXPECT_EQ (PELA_State ().exitCode, 7);
  MSG m;
  while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE)) { }
}

TEST_F (ViewerLoop, EfficiencyModeEngagesUnfocusedNeverWhileLoadingAndEndsWithFocus)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const bool setting = s.bEfficiencyMode;
  s.bEfficiencyMode = true;
  s._efficiencyModeEngaged = false;
  NARO_ImGui_AnyWindowFocused = false;
  PELA_State ().focused = false;

  PELA_Viewer ().loading = true;
  PELA_EfficiencyModeTimerProc (nullptr, WM_TIMER, 1345, 0);
  EXPECT_FALSE (s._efficiencyModeEngaged);

  PELA_Viewer ().loading = false;
  PELA_EfficiencyModeTimerProc (nullptr, WM_TIMER, 1345, 0);
  EXPECT_TRUE (s._efficiencyModeEngaged);
  EXPECT_EQ (GetPriorityClass (GetCurrentProcess ()), DWORD (IDLE_PRIORITY_CLASS));

  NARO_Notify_hWnd = NARO_ImGui_hWnd;  // a notification window exists
  NARO_ImGui_AnyWindowFocused = true;   // as the platform layer publishes the focus
  PELA_State ().extraFrames = 1;
  PELA_LoopIteration ();
  NARO_Notify_hWnd = nullptr;
  EXPECT_FALSE (s._efficiencyModeEngaged);
  EXPECT_EQ (GetPriorityClass (GetCurrentProcess ()), DWORD (NORMAL_PRIORITY_CLASS));
  NARO_ImGui_AnyWindowFocused = false;
  PELA_State ().focused = false;
  s.bEfficiencyMode = setting;
}

// Loop level: a toast keeps the idle loop drawing until it is gone; a DPI change of the
// main window gives the next frame its scale, fonts and style.
TEST_F (ViewerLoop, AToastKeepsFramesComingUntilItIsGone)
{
  Settle ();
  const size_t idle = Waits::idleTimeouts.size ();
  NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Info, 200, "Received a Unicode paste", "%s", "C:\\a.png"));
  const uint32_t start = GetTickCount ();
  uint32_t frames = 0;
  while (NARO_UI_LiveToastCount () > 0 && GetTickCount () - start < 5000)
  {
    PELA_LoopIteration ();
    ++frames;
  }
  EXPECT_EQ (NARO_UI_LiveToastCount (), 0) << "the toast went by itself, with no input";
  EXPECT_EQ (Waits::idleTimeouts.size (), idle) << "no idle wait while it lived (" << frames << " frames)";
  Settle ();   // and the loop falls idle afterwards
}

TEST_F (ViewerLoop, ADpiChangeGivesTheNextFrameItsScale)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const bool scaling = s.bDPIScaling;
  s.bDPIScaling = true;
  RECT suggested = { 50, 50, 950, 800 };
  SendMessageW (NARO_ImGui_hWnd, WM_DPICHANGED, MAKEWPARAM (144, 144), reinterpret_cast<LPARAM> (&suggested));
  PELA_LoopIteration ();
  EXPECT_FLOAT_EQ (NARO_ImGui_UIScale, 1.5f);
  EXPECT_FLOAT_EQ (ImGui::GetStyle ().FontScaleDpi, 1.5f) << "fonts follow";

  RECT back = { 50, 50, 650, 550 };
  SendMessageW (NARO_ImGui_hWnd, WM_DPICHANGED, MAKEWPARAM (96, 96), reinterpret_cast<LPARAM> (&back));
  PELA_LoopIteration ();
  EXPECT_FLOAT_EQ (NARO_ImGui_UIScale, 1.0f);
  EXPECT_FLOAT_EQ (ImGui::GetStyle ().FontScaleDpi, 1.0f);
  s.bDPIScaling = scaling;
}

// ---- Frames while something moves on its own -------------------------------------------
// Each of these runs the loop with the mouse still and no messages: the loop builds the
// next frame at once while the motion lasts (no idle wait after a frame in which it was
// under way) and falls idle once it has ended.

namespace
{
  // The vertical scroll of the window that scrolls (the tab's content area).
  float ContentScroll (void)
  {
    float scroll = 0.0f;
    for (const ImGuiWindow* w : GImGui->Windows)
      if (w->Active && w->ScrollMax.y > 0.0f)
        scroll = std::max (scroll, w->Scroll.y);
    return scroll;
  }
  void ToClient (int x, int y)
  {
    POINT pt = { x, y };
    ClientToScreen (NARO_ImGui_hWnd, &pt);
    SetCursorPos (pt.x, pt.y);   // the real cursor rests there: the window's tracking reports no leave
    PostMessageW (NARO_ImGui_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM (x, y));
  }
  struct Pad
  {
    static inline uint32_t clock = 0x10000;
    static inline int      extraSeen = 0;
  };
  // A steady 16 ms per frame (the loop reads its clock twice per iteration); the second
  // reading of each iteration comes after the frame, so it also sees the frames the frame
  // asked for.
  uint32_t SteadyClock (void)
  {
    Pad::extraSeen = std::max (Pad::extraSeen, PELA_State ().extraFrames);
    return Pad::clock += 8;
  }
  const PELA_LoopSystem_s kSteady = {
    RecordMsgWait, [] (DWORD, const HANDLE*, DWORD) -> DWORD { return WAIT_OBJECT_0; }, [] { }, [] { },
    SteadyClock, [] () -> BOOL { return TRUE; } };
  DXGI_FORMAT SwapChainFormat (void)
  {
    const ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (ImGui::GetMainViewport ());
    DXGI_SWAP_CHAIN_DESC1 desc = { };
    if (vd == nullptr || vd->SwapChain == nullptr || FAILED (vd->SwapChain->GetDesc1 (&desc)))
      return DXGI_FORMAT_UNKNOWN;
    return desc.Format;
  }
}

TEST_F (ViewerLoop, AutoScrollKeepsFramesComingWhileTheMouseRests)
{
  PELA_State ().currentTab = 2;   // the settings tab scrolls at this size
  SetWindowPos (NARO_ImGui_hWnd, nullptr, 100, 100, 640, 400, SWP_NOZORDER | SWP_NOACTIVATE);
  NARO_ImGui_AnyWindowFocused = true;
  Settle ();
  ToClient (300, 100);
  PostMessageW (NARO_ImGui_hWnd, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM (300, 100));
  PostMessageW (NARO_ImGui_hWnd, WM_MBUTTONUP, 0, MAKELPARAM (300, 100));   // a short click: it runs on
  for (int i = 0; i < 4; ++i)
    PELA_LoopIteration ();
  ASSERT_TRUE (NARO_ImGui_AutoScrollActive ());
  ToClient (300, 250);   // 150 pixels below the anchor
  for (int i = 0; i < 4; ++i)
    PELA_LoopIteration ();

  const size_t idle = Waits::idleTimeouts.size ();
  float last = ContentScroll ();
  int moved = 0;
  for (int i = 0; i < 10; ++i)
  {
    PELA_LoopIteration ();
    const float now = ContentScroll ();
    moved += now > last ? 1 : 0;
    last = now;
  }
  EXPECT_EQ (Waits::idleTimeouts.size (), idle) << "no idle wait while it scrolled";
  EXPECT_GE (moved, 8) << "the content kept scrolling with the mouse at rest";

  PostMessageW (NARO_ImGui_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM (300, 250));   // a click ends it
  PostMessageW (NARO_ImGui_hWnd, WM_LBUTTONUP, 0, MAKELPARAM (300, 250));
  Settle ();
  EXPECT_FALSE (NARO_ImGui_AutoScrollActive ());
  NARO_ImGui_AnyWindowFocused = false;
  PELA_State ().currentTab = 1;
  Settle ();
}

// F9 on a tab whose picture does not change: the new swap chain is made in the frame
// after the press, once, and that frame is presented (a new swap chain shows nothing).
TEST_F (ViewerLoop, F9OnAnUnchangedTabMakesTheSwapChainAgainAndPresentsAtOnce)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const int sdr = s.iSDRMode, hdr = s.iHDRMode;
  s.iHDRMode = 0;
  s.iSDRMode = 1;   // the press steps to 16 bits per channel
  // Windows' composition: a float back buffer is shown as linear light, so 16 bits per
  // channel is a float buffer of its own.
  static NARO_DisplaySource_s source;
  source = NARO_Util_PlatformDisplaySource ();
  source.floatComposedLinear = [] { return true; };
  NARO_Util_SetDisplaySource (&source);
  PELA_MainWindow_RequestSwapChainRebuild ();
  PELA_State ().currentTab = 2;
  Settle ();
  Settle ();
  const DXGI_FORMAT before = SwapChainFormat ();
  ASSERT_NE (before, DXGI_FORMAT_UNKNOWN);
  const int creations = PELA_SwapChain_Creations ();
  PostMessageW (NARO_ImGui_hWnd, WM_KEYDOWN, VK_F9, 0x00430001);
  PostMessageW (NARO_ImGui_hWnd, WM_KEYUP, VK_F9, 0xC0430001);
  int iteration = 0;
  for (; iteration < 10 && SwapChainFormat () == before; ++iteration)
  {
    PELA_LoopStats () = { };
    PELA_LoopIteration ();
  }
  EXPECT_EQ (SwapChainFormat (), DXGI_FORMAT_R16G16B16A16_FLOAT) << "the output format changed";
  EXPECT_LE (iteration, 3) << "in the frames the key press gives, not at some later redraw";
  EXPECT_EQ (PELA_LoopStats ().presents, 1u) << "the frame after the new swap chain is presented";
  Settle ();
  EXPECT_EQ (PELA_SwapChain_Creations (), creations + 1) << "one rebuild for one press";

  s.iSDRMode = sdr;
  s.iHDRMode = hdr;
  NARO_Util_SetDisplaySource (nullptr);
  PELA_MainWindow_RequestSwapChainRebuild ();
  PELA_State ().currentTab = 1;
  Settle ();
}

// A finished image taken from the store, like a release, flushes the immediate context in
// that iteration and once more when 300 ms have passed on the loop's clock; nothing after.
namespace
{
  struct Flushes { static inline uint32_t clock = 50000; };
  const PELA_LoopSystem_s kStoppedClock = {
    RecordMsgWait, [] (DWORD, const HANDLE*, DWORD) -> DWORD { return WAIT_OBJECT_0; }, [] { }, [] { },
    [] { return Flushes::clock; }, [] () -> BOOL { return TRUE; } };
}

TEST_F (ViewerLoop, ANewResultOrAReleaseFlushesAtOnceAndAgain300msLater)
{
  PELA_SetLoopSystem (&kStoppedClock);
  const struct { const char* why; bool result; } cases [] = {
    { "results arrived", true },
    { "a resource was released", false },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    Flushes::clock += 10000;
    Settle ();
    PELA_LoopStats () = { };
    PELA_LoopIteration ();
    ASSERT_EQ (PELA_LoopStats ().flushes, 0u) << "nothing to flush while nothing happens";

    if (c.result)
      PELA_ResultsArrived = true;
    else
    {
      D3D11_BUFFER_DESC desc = { };
      desc.ByteWidth = 16;
      desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
      ID3D11Buffer* buffer = nullptr;
      ASSERT_EQ (NARO_D3D11Device->CreateBuffer (&desc, nullptr, &buffer), S_OK);
      NARO_ResourcesToFree.push (buffer);
    }
    PELA_LoopIteration ();
    EXPECT_EQ (PELA_LoopStats ().flushes, 1u) << "at once";
    EXPECT_FALSE (PELA_ResultsArrived.load ()) << "the loop clears the flag";
    EXPECT_TRUE (NARO_ResourcesToFree.empty ());

    Flushes::clock += 299;
    PELA_LoopIteration ();
    EXPECT_EQ (PELA_LoopStats ().flushes, 1u) << "not before 300 ms";
    Flushes::clock += 1;
    PELA_LoopIteration ();
    EXPECT_EQ (PELA_LoopStats ().flushes, 2u) << "again 300 ms later";
    Flushes::clock += 1000;
    PELA_LoopIteration ();
    PELA_LoopIteration ();
    EXPECT_EQ (PELA_LoopStats ().flushes, 2u) << "and no third time";
  }
}

// The viewer tab in the real loop, window and renderer, read back from the screen: a
// two-tone HDR picture (160 nits on its left half, 8 nits on its right) on the SDR output
// is linear light, white | grey 89 (0.1 sRGB encoded); once the visualisation steps to the
// luminance heat map it is PQ 0.56 next to yellow | PQ 0.28 next to cyan.
TEST_F (ViewerLoop, AnHDRPictureShowsItsGreysAndThenTheHeatMapColoursOnTheScreen)
{
  ovtest::TempDir dir (L"pela-loop-hdr");
  const std::wstring path = dir / L"halves.hdr";
  const pela_test::bytes_t bytes = pela_test::RadianceHalves (400, 300, 2.0f, 0.1f);
  std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
  SetWindowPos (NARO_ImGui_hWnd, nullptr, 100, 100, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  PELA_State ().currentTab = 1;
  PELA_ViewerState& v = PELA_Viewer ();
  // The picture goes with the case however it ends (a failed check included): the cases
  // after it start from an empty viewer with no toast.
  struct picture_closer_s
  {
    ~picture_closer_s (void)
    {
      PELA_ViewerState& v = PELA_Viewer ();
      v.hdr_visualization = 0;
      PELA_ImageStore& store = PELA_ImageStore::Instance ();
      store.Release (v.cover);
      store.Release (v.cover_old);
      v = PELA_ViewerState { };
      ovtest::WaitUntil ([&] { PELA_LoopIteration (); return store.LiveWorkers () == 0; }, std::chrono::seconds (10));
      PELA_CurrentFolder ().reset ();
      NARO_UI_Toasts ().clear ();
    }
  };
  std::optional<picture_closer_s> closer;
  closer.emplace ();
  v.path_to_open = path;
  ASSERT_TRUE (ovtest::WaitUntil ([&] { PELA_LoopIteration (); return v.cover.srv != nullptr && ! v.loading; },
                                  std::chrono::seconds (30))) << "the picture was shown";
  // One frame, presented, before each capture: frames go on until the screen shows what is
  // waited for (the fade-in ended, the visualisation reached the screen).
  auto frame = [] {
    PELA_State ().forcePresent = true;
    PELA_LoopIteration ();
  };
  // The colours 60 pixels left and right of the window's middle match, within 25 a channel.
  auto shows = [] (uint32_t left, uint32_t right, std::string& seen) {
    RECT rc = { };
    GetWindowRect (NARO_ImGui_hWnd, &rc);
    ovtest::Screenshot shot;
    seen = "no screenshot";
    if (! ovtest::CaptureScreen (shot, std::chrono::seconds (5)))
      return false;
    seen.clear ();
    bool all = true;
    for (const auto& [dx, want] : { std::pair<LONG, uint32_t> { -60, left }, { 60, right } })
    {
      const uint8_t* p = shot.at ((rc.left + rc.right) / 2 + dx, (rc.top + rc.bottom) / 2 + 20);
      for (int c = 0; c < 3; ++c)
        all = all && std::abs (int (p [c]) - int (want >> (16 - 8 * c) & 0xFF)) <= 25;
      char text [16];
      std::snprintf (text, sizeof (text), "%02X%02X%02X ", p [0], p [1], p [2]);
      seen += text;
    }
    return all;
  };
  std::string seen;
  EXPECT_TRUE (ovtest::WaitUntil ([&] { frame (); return shows (0xFFFFFF, 0x595959, seen); }, std::chrono::seconds (20)))
    << "linear light: " << seen;
  ASSERT_EQ (PELA_Viewer_CycleHDRVisualization (), 1);
  EXPECT_TRUE (ovtest::WaitUntil ([&] { frame (); return shows (0xF9FF00, 0x00FCFF, seen); }, std::chrono::seconds (20)))
    << "the heat map: " << seen;

  closer.reset ();
  Settle ();
}

// ---- Controllers -------------------------------------------------------------------------
// The controller's state as the pump publishes it reaches the UI through the platform
// layer while the viewer's window is the active one: Back toggles the image details
// (stored, once per press), the stick buttons step the viewer's modes (with key repeat)
// and ask for three more frames.

namespace
{
  const NARO_ImGui_Win32System_s kOurForeground = { [] () -> HWND { return NARO_ImGui_hWnd; }, nullptr };

  class ViewerPad : public ViewerLoop
  {
  protected:
    void SetUp (void) override
    {
      ViewerLoop::SetUp ();
      NARO_GamePadSeam_s seam;
      seam.focusedWindow = [] () -> HWND { return NARO_ImGui_hWnd; };
      seam.isActive      = [] (HWND) { return true; };
      seam.topWindow     = [] () -> HWND { return nullptr; };   // nothing covers the viewer
      m_seam = seam;
      NARO_GamePad_SetSeam (&m_seam);
      NARO_ImGui_Win32_SetSystem (&kOurForeground);
      // The platform layer reads the controller only for a window with an active caption.
      SetForegroundWindow (NARO_ImGui_hWnd);
      SetActiveWindow (NARO_ImGui_hWnd);
      WINDOWINFO info = { sizeof (info) };
      ASSERT_TRUE (ovtest::WaitUntil ([&] {
        PELA_LoopIteration ();
        return GetWindowInfo (NARO_ImGui_hWnd, &info) && info.dwWindowStatus == WS_ACTIVECAPTION;
      }, std::chrono::seconds (10))) << "the viewer's window became the active one";
      NARO_ImGui_FocusedHwnd = NARO_ImGui_hWnd;
      PELA_SetLoopSystem (&kSteady);
      m_state = { };
    }
    void TearDown (void) override
    {
      NARO_GamePadInputHelper::GetInstance ().latest = nullptr;
      NARO_GamePad_SetSeam (nullptr);
      NARO_ImGui_Win32_SetSystem (nullptr);
      NARO_ImGui_FocusedHwnd = nullptr;
      NARO_ImGui_AnyWindowFocused = false;
      ViewerLoop::TearDown ();
    }
    // The buttons held for so many frames, as a new report each frame.
    void Hold (WORD buttons, int frames)
    {
      for (int i = 0; i < frames; ++i)
      {
        m_state.dwPacketNumber++;
        m_state.Gamepad.wButtons = buttons;
        NARO_GamePadInputHelper::GetInstance ().latest = &m_state;
        PELA_LoopIteration ();
      }
    }
    NARO_GamePadSeam_s m_seam;
    XINPUT_STATE       m_state = { };
  };

  DWORD StoredBool (const wchar_t* name)
  {
    BYTE v = 0xFF;
    DWORD size = 1;
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, RRF_RT_REG_BINARY, nullptr, &v, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return v;
  }
}

TEST_F (ViewerPad, BackTogglesTheImageDetailsOncePerPress)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const bool saved = s.bImageDetails;
  for (const int frames : { 1, 40 })   // a tap and a hold of 0.64 s: no key repeat
  {
    SCOPED_TRACE (frames);
    const bool before = s.bImageDetails;
    Hold (XINPUT_GAMEPAD_BACK, frames);
    Hold (0, 3);
    EXPECT_NE (s.bImageDetails, before);
    EXPECT_EQ (StoredBool (L"Image Details"), s.bImageDetails ? 1u : 0u) << "stored";
  }
  s.bImageDetails = saved;
  s.regKVImageDetails.putValue (saved);
}

TEST_F (ViewerPad, StickButtonsStepTheViewersModesWithKeyRepeatAndAskForFrames)
{
  // Each step replaces its toast: the toast's id counts the steps.
  PELA_ViewerState& v = PELA_Viewer ();
  const bool hdr = v.cover.is_hdr;
  const int scaling = v.scaling_mode, visualization = v.hdr_visualization;
  v.cover.is_hdr = true;   // the visualisation steps only for an HDR (or wide-gamut) image
  const struct { WORD button; const char* name; int PELA_ViewerState::* id; int PELA_ViewerState::* other; } cases [] = {
    { XINPUT_GAMEPAD_LEFT_THUMB,  "scaling mode",  &PELA_ViewerState::scaling_toast_id,       &PELA_ViewerState::visualization_toast_id },
    { XINPUT_GAMEPAD_RIGHT_THUMB, "visualisation", &PELA_ViewerState::visualization_toast_id, &PELA_ViewerState::scaling_toast_id },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.name);
    Hold (0, 3);
    const int start = v.*c.id;
    Hold (c.button, 1);
    EXPECT_NE (v.*c.id, start) << "a tap steps";
    const int once = v.*c.id;
    Pad::extraSeen = 0;
    Hold (0, 3);
    Hold (c.button, 1);
    EXPECT_EQ (v.*c.id - once, 1) << "once per tap";
    EXPECT_GE (Pad::extraSeen, 3) << "and asks for three more frames";
    Hold (0, 3);
    const int before = v.*c.id, other = v.*c.other;
    Hold (c.button, 40);   // 0.64 s: repeats after the first step
    Hold (0, 3);
    EXPECT_GT (v.*c.id - before, 3) << "held, it repeats";
    EXPECT_EQ (v.*c.other, other);
  }
  // The modes as they were: a later case draws with them.
  v.cover.is_hdr = hdr;
  v.scaling_mode = scaling;
  v.hdr_visualization = visualization;
  NARO_UI_Toasts ().clear ();   // a live toast keeps the loop from idling in later cases
}

// The window switcher (the X button held) dims the background; once it is let go nothing
// else happens (no message, no key held), and the dimming still fades to its end.
TEST_F (ViewerPad, TheWindowSwitchersDimmingFadesToItsEndWithoutInput)
{
  ImGuiIO& io = ImGui::GetIO ();
  const ImGuiConfigFlags flags = io.ConfigFlags;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;   // as the program configures it
  for (int i = 0; i < 90 && GImGui->DimBgRatio < 1.0f; ++i)
    Hold (XINPUT_GAMEPAD_X, 1);
  ASSERT_EQ (GImGui->DimBgRatio, 1.0f) << "the switcher dimmed the background";

  m_state.dwPacketNumber++;
  m_state.Gamepad.wButtons = 0;
  int midway = 0;
  for (int i = 0; i < 60 && (i == 0 || GImGui->DimBgRatio > 0.0f); ++i)
  {
    const size_t idle = Waits::idleTimeouts.size ();
    PELA_LoopIteration ();
    const float ratio = GImGui->DimBgRatio;
    if (ratio > 0.0f && ratio < 1.0f)
    {
      ++midway;
      EXPECT_EQ (Waits::idleTimeouts.size (), idle) << "an idle wait with the dimming at " << ratio;
    }
  }
  EXPECT_GE (midway, 4) << "frames of the fade";
  EXPECT_EQ (GImGui->DimBgRatio, 0.0f) << "the dimming ran to its end";
  Settle ();   // and then the loop rests
  io.ConfigFlags = flags;
}
