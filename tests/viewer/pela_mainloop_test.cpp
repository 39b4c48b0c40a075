// The main loop in this process: real main window and device, waits through a recorder.
#include <gtest/gtest.h>

#include <imgui.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <pela_cmdline.h>
#include <pela_device.h>
#include <pela_mainloop.h>
#include <pela_settings.h>
#include <pela_state.h>
#include <pela_viewer.h>
#include <pela_window.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // Static members, because the loop takes plain function pointers, which can't carry a test
  // object with them.
  struct Waits
  {
    static inline DWORD answer = WAIT_TIMEOUT;
    static inline std::vector<DWORD> idleTimeouts, counts;
  };
  DWORD RecordMsgWait (DWORD count, const HANDLE*, DWORD timeout, DWORD)
  {
    // Waits of 4 time out at once and go unrecorded, so the lists hold only the other waits, which
    // the tests treat as the loop going idle.
    if (timeout != 4)
    {
      Waits::idleTimeouts.push_back (timeout);
      Waits::counts.push_back (count);
      return Waits::answer;
    }
    return WAIT_TIMEOUT;
  }
  // None of these functions blocks, so the loop runs as fast as it can and a test never hangs in
  // an endless wait. The clock stays real, because toasts need time to pass.
  const PELA_LoopSystem_s kRecorder = {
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
      // Without a file name ImGui neither loads nor saves window positions, so one run can't
      // influence the next.
      ImGui::GetIO ().IniFilename = nullptr;
      ImGui::GetIO ().Fonts->AddFontDefault ();
      unsigned char* px = nullptr;
      int w = 0, h = 0;
      // Called for its side effect: it builds the font atlas. The pixels and sizes it returns are
      // not used.
      ImGui::GetIO ().Fonts->GetTexDataAsRGBA32 (&px, &w, &h);
      // The order matters: the renderer needs the device, and the window needs both the renderer
      // and the platform layer.
      ASSERT_TRUE (CreateDeviceD3D ());
      ASSERT_TRUE (ImGui_ImplDX11_Init ());   // the main window's swap chain is the renderer's
      ASSERT_TRUE (ImGui_ImplWin32_Init ());  // the main window is the platform layer's
      ASSERT_TRUE (PELA_MainWindow_Create ());
      ShowWindow (NARO_ImGui_hWnd, SW_SHOWNOACTIVATE);
    }
    static void TearDownTestSuite (void)
    {
      // The renderer goes while the window and the device still exist, the platform layer after
      // the window, and the ImGui context last.
      ImGui_ImplDX11_Shutdown ();
      PELA_MainWindow_Destroy ();
      ImGui_ImplWin32_Shutdown ();
      CleanupDeviceD3D ();
      ImGui::DestroyContext ();
      // Clears the exit switch set for this suite, so that it doesn't reach tests that run later
      // in the process.
      PELA_Startup = { };
    }
    void SetUp (void) override
    {
      // The recorder must be in place before Settle runs the loop, which would otherwise really
      // wait.
      PELA_SetLoopSystem (&kRecorder);
      PELA_ResetLoop ();
      Waits::answer = WAIT_TIMEOUT;
      Waits::idleTimeouts.clear ();
      Waits::counts.clear ();
      // The state is shared by the whole process, so what an earlier test left in it is undone
      // here.
      PELA_State_s& st = PELA_State ();
      st.quit = false;
      st.keepRunning = true;
      st.extraFrames = 0;
      st.forcePresent = false;
      st.skipFrame = false;
      ShowWindow (NARO_ImGui_hWnd, SW_SHOWNOACTIVATE);
      // Uses up the frames that showing the window causes. It also leaves at least one recorded
      // idle wait, so a test may read the last entry straight away.
      Settle ();
    }
    void TearDown (void) override
    {
      PELA_SetLoopSystem (nullptr);
      // Repeated here because a failed ASSERT leaves a test before its own clean-up.
      PELA_TabWaitHandles ().clear ();
      PELA_State ().quit = false;
    }
    // Runs iterations until the loop went idle again (bounded).
    void Settle (void)
    {
      const size_t idle = Waits::idleTimeouts.size ();
      // A new entry in the list marks the idle wait. The limit of 50 turns a loop that never rests
      // into a failure instead of a hang.
      for (int i = 0; i < 50 && Waits::idleTimeouts.size () == idle; ++i)
        PELA_LoopIteration ();
      // A fatal failure in a helper returns only from the helper, so a test body that called it
      // carries on.
      ASSERT_GT (Waits::idleTimeouts.size (), idle) << "the loop never went idle";
    }
  };
}

TEST_F (ViewerLoop, AMouseMoveBuildsFramesButPresentsNone)
{
  Settle ();
  // Reset after settling, so that the counts belong to the mouse move alone.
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
  // Handles the messages caused by minimising before the counters are reset.
  Settle ();
  PELA_LoopStats () = { };
  PELA_State ().forcePresent = true;
  PELA_State ().extraFrames = 2;
  PELA_LoopIteration ();
  PELA_LoopIteration ();
  // Frames were still built, so the zero presents below don't just mean that the loop did nothing.
  EXPECT_GT (PELA_LoopStats ().frames, 0u);
  EXPECT_EQ (PELA_LoopStats ().presents, 0u);
}

TEST_F (ViewerLoop, AtMost63HandlesAreWaitedOn)
{
  std::vector<HANDLE> events;
  // One more than fits: Windows waits on at most 64 objects, and waiting for messages as well
  // takes up one of those places.
  for (int i = 0; i < 64; ++i)
    events.push_back (CreateEventW (nullptr, TRUE, FALSE, nullptr));
  PELA_TabWaitHandles () = events;
  Settle ();
  ASSERT_FALSE (Waits::counts.empty ());
  EXPECT_EQ (Waits::counts.back (), 63u);
  // Emptied before the events are closed, so that the loop is never given closed handles.
  PELA_TabWaitHandles ().clear ();
  for (HANDLE h : events)
    CloseHandle (h);
}

TEST_F (ViewerLoop, AFailedIdleWaitIsLoggedOnceAndLaterWaitsAreBounded)
{
  ovtest::LogCapture log;
  EXPECT_EQ (Waits::idleTimeouts.back (), INFINITE);
  Waits::answer = WAIT_FAILED;
  // The first round meets the failure and logs it. The other two fail in the same way and must add
  // no further lines.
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
  // Windows hands out WM_QUIT only once the posted messages are used up, so the loop has to get
  // through the whole burst, including the message posted afterwards.
  PostQuitMessage (7);
  PostMessageW (NARO_ImGui_hWnd, WM_NULL, 0, 0);
  bool ended = false;
  for (int i = 0; i < 20 && !ended; ++i)
    ended = !PELA_LoopIteration ();
  EXPECT_TRUE (ended);
  EXPECT_EQ (PELA_State ().exitCode, 7);
  MSG m;
  // Removes what is left in the queue, so that the next test's loop doesn't receive it.
  while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE)) { }
}

TEST_F (ViewerLoop, EfficiencyModeEngagesUnfocusedNeverWhileLoadingAndEndsWithFocus)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // The settings object is a single shared one, so the old value is kept and put back at the end.
  const bool setting = s.bEfficiencyMode;
  s.bEfficiencyMode = true;
  s._efficiencyModeEngaged = false;
  NARO_ImGui_AnyWindowFocused = false;
  PELA_State ().focused = false;

  PELA_Viewer ().loading = true;
  // The timer's procedure is called directly, so the test doesn't depend on when a real timer
  // fires.
  PELA_EfficiencyModeTimerProc (nullptr, WM_TIMER, 1345, 0);
  EXPECT_FALSE (s._efficiencyModeEngaged);

  PELA_Viewer ().loading = false;
  PELA_EfficiencyModeTimerProc (nullptr, WM_TIMER, 1345, 0);
  EXPECT_TRUE (s._efficiencyModeEngaged);
  // This is the priority of the test process itself, so the return to normal below matters to the
  // tests after it as well.
  EXPECT_EQ (GetPriorityClass (GetCurrentProcess ()), DWORD (IDLE_PRIORITY_CLASS));

  NARO_Notify_hWnd = NARO_ImGui_hWnd;  // a notification window exists
  NARO_ImGui_AnyWindowFocused = true;   // as the platform layer publishes the focus
  PELA_State ().extraFrames = 1;
  // A single iteration with the focus back must be enough to end the mode.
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
  // The unsigned difference stays right even if the tick count wraps. The 5 seconds are a limit
  // for a toast that never goes.
  while (NARO_UI_LiveToastCount () > 0 && GetTickCount () - start < 5000)
  {
    PELA_LoopIteration ();
    ++frames;
  }
  EXPECT_EQ (NARO_UI_LiveToastCount (), 0) << "the toast went by itself, with no input";
  // An unchanged number of idle waits shows that the loop kept drawing without being woken by a
  // message.
  EXPECT_EQ (Waits::idleTimeouts.size (), idle) << "no idle wait while it lived (" << frames << " frames)";
  Settle ();   // and the loop falls idle afterwards
}

TEST_F (ViewerLoop, ADpiChangeGivesTheNextFrameItsScale)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const bool scaling = s.bDPIScaling;
  s.bDPIScaling = true;
  RECT suggested = { 50, 50, 950, 800 };
  // Sent, not posted: the window procedure has handled the change before the next iteration builds
  // its frame. 144 / 96 gives the scale of 1.5.
  SendMessageW (NARO_ImGui_hWnd, WM_DPICHANGED, MAKEWPARAM (144, 144), reinterpret_cast<LPARAM> (&suggested));
  PELA_LoopIteration ();
  EXPECT_FLOAT_EQ (NARO_ImGui_UIScale, 1.5f);
  EXPECT_FLOAT_EQ (ImGui::GetStyle ().FontScaleDpi, 1.5f) << "fonts follow";

  // Going back to 96 DPI checks the way down and also returns the shared window to scale 1.0 for
  // later tests.
  RECT back = { 50, 50, 650, 550 };
  SendMessageW (NARO_ImGui_hWnd, WM_DPICHANGED, MAKEWPARAM (96, 96), reinterpret_cast<LPARAM> (&back));
  PELA_LoopIteration ();
  EXPECT_FLOAT_EQ (NARO_ImGui_UIScale, 1.0f);
  EXPECT_FLOAT_EQ (ImGui::GetStyle ().FontScaleDpi, 1.0f);
  s.bDPIScaling = scaling;
}
