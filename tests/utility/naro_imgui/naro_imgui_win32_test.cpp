// The platform layer with a real main window under Wine: its creation and destruction,
// show command, styles, window procedure (frame, drag, caption, Alt, close, DPI), focus
// and input, and the frame clock.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include <harness/log_capture.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_win32_rules.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/naro_imgui/naro_window_geometry.h>

namespace
{
  // Gives each test a fresh library context with the platform layer initialised on it, but no
  // window: a test calls Create when it wants one. The settings and the NARO_ globals outlive a
  // test, so SetUp puts the ones listed there back to known values; a test that changes anything
  // else has to restore it itself.
  class Platform : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.bDPIScaling = true; s.bTouchInputMode = false; s.iUIMode = 1;
      s.bDeveloperMode = s.bLoggingDeveloper = false; s.iLogging = 4;
      // -1 stands for no start-up command waiting; the first show that uses a command puts the
      // variable back to this value.
      NARO_ShowCommand = -1;
      NARO_MouseDragMoveAllowed = true;
      NARO_ImGui_AnyWindowFocused = false;
      NARO_ImGui_FocusedHwnd = nullptr;
      NARO_CaptionDoubleClicked = false;
      ImGui::CreateContext ();
      ImGuiIO& io = ImGui::GetIO ();
      // Without a file name the library neither loads nor saves its ini file, so no window state
      // carries over from one run to the next.
      io.IniFilename = nullptr;
      // No renderer here: the font atlas's texture requests simply stay unanswered.
      io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
      // A failure here is fatal, so the test body is skipped, while TearDown still runs. The
      // context must already be current, because the platform layer attaches itself to it.
      ASSERT_TRUE (ImGui_ImplWin32_Init ());
      vp = ImGui::GetMainViewport ();
    }
    void TearDown (void) override
    {
      // The platform layer goes first, since its data belongs to the context that the next call
      // destroys.
      ImGui_ImplWin32_Shutdown ();
      ImGui::DestroyContext ();
      NARO_ShowCommand = -1;
      MSG m;
      // Messages left in the thread's queue, such as an unread mouse message, would otherwise be
      // picked up by the next test's own message loop. They are removed without being dispatched.
      while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE)) { }
    }
    // Returns the main window's handle, which is the window just created only if no main window
    // existed before the call. The position and size travel in the viewport, so they must be
    // written before the window is created.
    HWND Create (int x = 100, int y = 100, int w = 400, int h = 300)
    {
      vp->Pos = ImVec2 (static_cast<float> (x), static_cast<float> (y));
      vp->Size = ImVec2 (static_cast<float> (w), static_cast<float> (h));
      ImGui_ImplWin32_CreateWindow (vp);
      return NARO_ImGui_hWnd;
    }
    // One frame of the library, so queued input is applied.
    void Frame (void)
    {
      // The platform part runs before the library's own NewFrame, which reads the display size and
      // the elapsed time from the io structure filled in here.
      ImGui_ImplWin32_NewFrame ();
      ImGuiIO& io = ImGui::GetIO ();
      if (io.DisplaySize.x <= 0.0f) io.DisplaySize = ImVec2 (100, 100);
      ImGui::NewFrame ();
      // EndFrame rather than Render: the tests look at input state and need no draw data.
      ImGui::EndFrame ();
    }
    // Owned by the library context; set at the end of SetUp and invalid once TearDown has
    // destroyed the context.
    ImGuiViewport* vp = nullptr;
    ovtest::LogCapture log;
  };
}

TEST_F (Platform, TheFirstWindowIsTheMainWindowUntilItIsDestroyed)
{
  HWND main = Create ();
  ASSERT_NE (main, nullptr);
  wchar_t cls [64] = { };
  GetClassNameW (main, cls, 64);
  EXPECT_STREQ (cls, L"NARO_ImGuiWindow");
  EXPECT_EQ (static_cast<DWORD> (GetWindowLongW (main, GWL_STYLE)) & WS_POPUP, static_cast<DWORD> (WS_POPUP));
  EXPECT_EQ (vp->PlatformHandle, main);
  EXPECT_EQ (ImGui_ImplWin32_GetBackendData ()->hWnd, main);
  // The context is stored on the window itself, so it can be found from the handle alone.
  EXPECT_EQ (GetPropW (main, L"IMGUI_CONTEXT"), ImGui::GetCurrentContext ());
  RECT window, client;
  GetWindowRect (main, &window);
  GetClientRect (main, &client);
  EXPECT_EQ (client.right, window.right - window.left) << "no frame: the whole window is client area";
  EXPECT_EQ (client.bottom, window.bottom - window.top);
  EXPECT_EQ (SendMessageW (main, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM> (&window)), 0);

  // Destroying must clear the global handle as well as the viewport's, because the second Create
  // below can only become the main window when that place is free.
  ImGui_ImplWin32_DestroyWindow (vp);
  EXPECT_EQ (NARO_ImGui_hWnd, nullptr);
  EXPECT_FALSE (IsWindow (main));
  EXPECT_EQ (vp->PlatformHandle, nullptr);
  HWND next = Create ();
  EXPECT_NE (next, nullptr) << "the next window takes its place";
  EXPECT_EQ (ImGui_ImplWin32_GetBackendData ()->hWnd, next);
}

TEST_F (Platform, TheStartUpShowCommandIsUsedOnce)
{
  // Hidden at start-up: layered until shown; the first show uses the command.
  NARO_ShowCommand = SW_HIDE;
  HWND main = Create ();
  EXPECT_NE (GetWindowLongW (main, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  ImGui_ImplWin32_ShowWindow (vp);
  EXPECT_FALSE (IsWindowVisible (main));
  EXPECT_EQ (NARO_ShowCommand, -1);
  EXPECT_TRUE (log.has ("NARO_nCmdShow is set to: 0"));
  ImGui_ImplWin32_UpdateWindow (vp);
  EXPECT_EQ (GetWindowLongW (main, GWL_EXSTYLE) & WS_EX_LAYERED, 0) << "not layered once shown";
  EXPECT_FALSE (ImGui_ImplWin32_GetViewportData (vp)->WantRecreate) << "the layered bit needs no new window";
  // The layered style is chosen when the window is created, so the maximised half needs a new
  // window made after the command has been set again.
  ImGui_ImplWin32_DestroyWindow (vp);

  // Maximised: shown so once, and the next frame updates the viewport's size.
  NARO_ShowCommand = SW_SHOWMAXIMIZED;
  main = Create ();
  EXPECT_EQ (GetWindowLongW (main, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  ImGui_ImplWin32_ShowWindow (vp);
  EXPECT_TRUE (IsZoomed (main));
  EXPECT_EQ (NARO_ShowCommand, -1);
  // Showing the window maximised changes its geometry without the viewport knowing, so the show
  // leaves one request behind, and the next platform frame turns it into the viewport's update
  // flags.
  ASSERT_EQ (NARO_ImGui_PendingPlatformRequests.size (), 1u);
  EXPECT_TRUE (NARO_ImGui_PendingPlatformRequests [0].moved);
  // Cleared by hand, so that the check after the frame proves that the frame set it.
  ImGui_ImplWin32_GetViewportData (vp)->WantSizeUpdate = false;
  ImGui_ImplWin32_NewFrame ();
  EXPECT_TRUE (NARO_ImGui_PendingPlatformRequests.empty ());
  EXPECT_TRUE (ImGui_ImplWin32_GetViewportData (vp)->WantSizeUpdate);
  EXPECT_TRUE (ImGui_ImplWin32_GetViewportData (vp)->WantPosUpdate);
  // Back to normal size first: if the start-up command were still in use, the next show would
  // maximise the window again and the check would notice.
  ShowWindow (main, SW_RESTORE);
  ImGui_ImplWin32_ShowWindow (vp);
  EXPECT_FALSE (IsZoomed (main)) << "later shows are plain";
}

// Answering caption for an empty spot makes the system move the window by it. Each of the three
// conditions is switched on alone and off again, so each is shown to be enough to turn the spot
// into client area.
TEST_F (Platform, EmptyAreaDragsAndTheFrameButtonsAreClientArea)
{
  HWND main = Create ();
  ShowWindow (main, SW_SHOWNA);
  RECT rc;
  GetWindowRect (main, &rc);
  // The hit test takes screen coordinates, hence the window's own corner plus 50: a window at
  // (100, 100) is asked about (150, 150).
  const LPARAM inside = MAKELPARAM (rc.left + 50, rc.top + 50);
  EXPECT_EQ (SendMessageW (main, WM_NCHITTEST, 0, inside), HTCAPTION);
  NARO_MouseDragMoveAllowed = false;
  EXPECT_EQ (SendMessageW (main, WM_NCHITTEST, 0, inside), HTCLIENT) << "a widget uses the mouse";
  NARO_MouseDragMoveAllowed = true;
  NARO_RegistrySettings::GetInstance ().bTouchInputMode = true;
  EXPECT_EQ (SendMessageW (main, WM_NCHITTEST, 0, inside), HTCLIENT) << "touch mode";
  NARO_RegistrySettings::GetInstance ().bTouchInputMode = false;
  // Zero means that no item was hovered, so a non-zero id is enough here, and zero is put back
  // afterwards.
  ImGui::GetCurrentContext ()->HoveredIdPreviousFrame = 77;
  EXPECT_EQ (SendMessageW (main, WM_NCHITTEST, 0, inside), HTCLIENT) << "an item was hovered in the last frame";
  ImGui::GetCurrentContext ()->HoveredIdPreviousFrame = 0;
}

// A pointer resting on a button of a window in the background: it arrived while the empty
// area was a caption (a non-client move), then the hovered button made the hit test answer
// client and the system reported a non-client leave.  The pointer stays, at the cursor, and
// the client area is tracked; a leave with the cursor outside the window still clears it.
TEST_F (Platform, ANonClientLeaveOverTheClientAreaKeepsThePointer)
{
  // Static, because the platform layer is handed its address and uses it until the last line of
  // the test passes nullptr.
  static const NARO_ImGui_Win32System_s background = [] {
    NARO_ImGui_Win32System_s s;
    s.foreground = [] () -> HWND { return nullptr; };  // no cursor fallback for the frame
    return s;
  } ();
  HWND main = Create ();
  ShowWindow (main, SW_SHOWNA);
  NARO_ImGui_Win32_SetSystem (&background);
  RECT rc;
  GetWindowRect (main, &rc);
  struct Case { const char* why; POINT cursor; bool kept; };
  const Case cases [] = { { "cursor over the hovered button", { rc.left + 50, rc.top + 60 }, true },
                          { "cursor outside the window",      { rc.right + 40, rc.bottom + 40 }, false } };
  for (const Case& c : cases)
  {
    // A leave message carries no position, so the handler has to ask for the real cursor. That is
    // the one thing that differs between the cases; the move message below uses the same point in
    // both.
    ASSERT_TRUE (SetCursorPos (c.cursor.x, c.cursor.y)) << c.why;
    // With nothing hovered the point counts as caption, as it did when the pointer arrived.
    ImGui::GetCurrentContext ()->HoveredIdPreviousFrame = 0;
    SendMessageW (main, WM_NCMOUSEMOVE, HTCAPTION, MAKELPARAM (rc.left + 50, rc.top + 60));
    Frame ();
    // As the checks here show, 2 is tracking of the non-client area, 1 of the client area and 0
    // none.
    ASSERT_EQ (ImGui_ImplWin32_GetBackendData ()->MouseTrackedArea, 2) << c.why;
    // The window has no frame, so client and window coordinates share their origin: the screen x
    // of rc.left + 50 arrives as 50.
    ASSERT_FLOAT_EQ (ImGui::GetIO ().MousePos.x, 50.0f) << c.why;
    ImGui::GetCurrentContext ()->HoveredIdPreviousFrame = 77;  // the button is hovered now
    if (c.kept)
    {
      ASSERT_EQ (SendMessageW (main, WM_NCHITTEST, 0, MAKELPARAM (c.cursor.x, c.cursor.y)), HTCLIENT) << c.why;
    }
    SendMessageW (main, WM_NCMOUSELEAVE, 0, 0);
    Frame ();
    if (c.kept)
    {
      EXPECT_FLOAT_EQ (ImGui::GetIO ().MousePos.x, 50.0f) << c.why;
      EXPECT_FLOAT_EQ (ImGui::GetIO ().MousePos.y, 60.0f) << c.why;
      EXPECT_EQ (ImGui_ImplWin32_GetBackendData ()->MouseTrackedArea, 1) << c.why << ": the client area is tracked";
    }
    else
    {
      EXPECT_FALSE (ImGui::IsMousePosValid ()) << c.why;
      EXPECT_EQ (ImGui_ImplWin32_GetBackendData ()->MouseTrackedArea, 0) << c.why;
    }
    SendMessageW (main, WM_MOUSELEAVE, 0, 0);  // the next case starts with nothing tracked
  }
  ImGui::GetCurrentContext ()->HoveredIdPreviousFrame = 0;
  NARO_ImGui_Win32_SetSystem (nullptr);
}

// A right press on the empty area (a caption to the system) is the program's alone: its
// release, already waiting in the queue, still reaches the library, so the button is not
// left held (the system's caption handling would take the release for its menu).
TEST_F (Platform, ARightPressOnTheEmptyAreaKeepsItsRelease)
{
  HWND main = Create ();
  ShowWindow (main, SW_SHOWNA);
  RECT rc;
  GetWindowRect (main, &rc);
  // Posted before the press is sent, so the release is already in the queue while the press is
  // being handled, as with a quick click.
  PostMessageW (main, WM_RBUTTONUP, 0, MAKELPARAM (50, 50));
  // The answer 0 means the press was handled here and not passed on to the system.
  EXPECT_EQ (SendMessageW (main, WM_NCRBUTTONDOWN, HTCAPTION, MAKELPARAM (rc.left + 50, rc.top + 50)), 0);
  MSG m;
  while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW (&m);
  Frame ();
  EXPECT_TRUE (ImGui::IsMouseDown (ImGuiMouseButton_Right)) << "the press arrived (the release comes a frame later)";
  // The library does not apply a press and a release of one button in the same frame, so the
  // release needs further frames after the one that showed the press.
  Frame ();
  Frame ();
  EXPECT_FALSE (ImGui::IsMouseDown (ImGuiMouseButton_Right)) << "the release arrived too";
  // A capture left behind would keep sending the mouse to this window after the click.
  EXPECT_EQ (GetCapture (), nullptr);
}

TEST_F (Platform, CaptionDoubleClickSetsTheFlagAndNeverMaximises)
{
  HWND main = Create ();
  ShowWindow (main, SW_SHOWNA);
  RECT rc;
  GetWindowRect (main, &rc);
  // The caption area is in screen coordinates and 30 pixels high here: the first double click at
  // 10 lies inside it, the second at 100 below it.
  NARO_CaptionRect = { rc.left, rc.top, rc.right, rc.top + 30 };
  // Answering 0 keeps the message from the system's default handling, which would maximise the
  // window.
  EXPECT_EQ (SendMessageW (main, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM (rc.left + 40, rc.top + 10)), 0);
  EXPECT_TRUE (NARO_CaptionDoubleClicked);
  EXPECT_FALSE (IsZoomed (main));
  NARO_CaptionDoubleClicked = false;
  // Below the caption area it is a single click.
  SendMessageW (main, WM_NCLBUTTONDBLCLK, HTCLIENT, MAKELPARAM (rc.left + 40, rc.top + 100));
  EXPECT_FALSE (NARO_CaptionDoubleClicked);
  EXPECT_FALSE (IsZoomed (main));
  // A global that SetUp does not reset, so it is emptied here for the tests that follow.
  NARO_CaptionRect = { 0, 0, 0, 0 };
}

TEST_F (Platform, AltKeepsTheSystemMenuShutAndCloseQuits)
{
  HWND main = Create ();
  // Set directly, so the test does not depend on the system really giving the window the focus.
  NARO_ImGui_AnyWindowFocused = true;
  EXPECT_EQ (SendMessageW (main, WM_SYSCOMMAND, SC_KEYMENU, 0), 1);
  NARO_ImGui_AnyWindowFocused = false;

  EXPECT_EQ (SendMessageW (main, WM_CLOSE, 0, 0), 0);
  MSG m;
  EXPECT_TRUE (PeekMessageW (&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  // The quit message carries the program's exit code.
  EXPECT_EQ (m.wParam, 0u);
  EXPECT_TRUE (IsWindow (main)) << "the main loop ends the program, not the window procedure";
}

TEST_F (Platform, FocusToAnotherProgramReleasesEveryKey)
{
  HWND main = Create ();
  SendMessageW (main, WM_SETFOCUS, 0, 0);
  EXPECT_TRUE (NARO_ImGui_AnyWindowFocused.load ());
  EXPECT_EQ (NARO_ImGui_FocusedHwnd.load (), main);
  EXPECT_TRUE (NARO_ImGui_IsFocused ());

  ImGuiIO& io = ImGui::GetIO ();
  io.AddKeyEvent (ImGuiKey_A, true);
  io.AddKeyEvent (ImGuiMod_Ctrl, true);
  // Key events are only queued until a frame runs, so this frame is needed to have both keys
  // really held before the focus goes.
  Frame ();
  ASSERT_TRUE (ImGui::IsKeyDown (ImGuiKey_A));

  // A window of a system class stands in for another program's: the focus message names the window
  // that receives the focus, and this one is not the platform layer's.
  HWND foreign = CreateWindowExW (0, L"STATIC", L"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SendMessageW (main, WM_KILLFOCUS, reinterpret_cast<WPARAM> (foreign), 0);
  // The releases pass through the same queue, so they show only after another frame.
  Frame ();
  EXPECT_FALSE (ImGui::IsKeyDown (ImGuiKey_A));
  EXPECT_FALSE (ImGui::IsKeyDown (ImGuiMod_Ctrl));
  EXPECT_FALSE (NARO_ImGui_AnyWindowFocused.load ());
  EXPECT_EQ (NARO_ImGui_FocusedHwnd.load (), nullptr);
  DestroyWindow (foreign);
}

TEST_F (Platform, KeyMessagesReachTheLibrary)
{
  HWND main = Create ();
  // Scan code 12 is the minus key whatever the layout calls it.
  SendMessageW (main, WM_KEYDOWN, VK_OEM_PLUS, MAKELPARAM (1, 12));
  Frame ();
  EXPECT_TRUE (ImGui::IsKeyDown (ImGuiKey_Minus));
  // The high word holds the scan code plus the key-up flag, the low word the repeat count of 1.
  // The release must carry the same scan code as the press, or another key would be released and
  // minus would stay down.
  SendMessageW (main, WM_KEYUP, VK_OEM_PLUS, MAKELPARAM (1, 12 | KF_UP));
  // Print Screen: only its key-up arrives, so it is pressed as it is released.
  SendMessageW (main, WM_KEYUP, VK_SNAPSHOT, MAKELPARAM (1, 55 | KF_UP));
  Frame ();
  EXPECT_FALSE (ImGui::IsKeyDown (ImGuiKey_Minus));
  // A key that is up has a duration of -1. Press and release of one key are spread over two
  // frames, so after a single frame the press is visible and the release is still waiting.
  EXPECT_GT (ImGui::GetKeyData (ImGuiKey_PrintScreen)->DownDuration, -1.0f) << "it was down for a moment";
  SendMessageW (main, WM_CHAR, L'\u00E9', 0);
  // Two notches: 240 divided by WHEEL_DELTA (120) gives the 2.0 expected below.
  SendMessageW (main, WM_MOUSEWHEEL, MAKEWPARAM (0, 2 * WHEEL_DELTA), 0);
  // Frame is not used here, because EndFrame clears the wheel and the typed characters; they have
  // to be read between the two calls.
  ImGui_ImplWin32_NewFrame ();
  ImGui::NewFrame ();
  ImGuiIO& io = ImGui::GetIO ();
  EXPECT_FLOAT_EQ (io.MouseWheel, 2.0f);
  ASSERT_EQ (io.InputQueueCharacters.Size, 1);
  EXPECT_EQ (io.InputQueueCharacters [0], 0xE9);
  ImGui::EndFrame ();
}

TEST_F (Platform, TheMessageLogNeedsAllThreeSettingsAndHidesTypedText)
{
  HWND main = Create ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  struct Case { bool developer, logging; int level; bool logs; };
  // The first three cases each miss exactly one condition: the level is 5 instead of 6, then the
  // developer logging is off, then the developer mode. Only the last meets all of them.
  const Case cases [] = { { true, true, 5, false }, { true, false, 6, false }, { false, true, 6, false }, { true, true, 6, true } };
  for (const Case& c : cases)
  {
    s.bDeveloperMode = c.developer; s.bLoggingDeveloper = c.logging; s.iLogging = c.level;
    // Emptied in each case, so that an earlier line cannot satisfy the check.
    log.clear ();
    SendMessageW (main, WM_NULL, 0x1234, 0);
    EXPECT_EQ (log.has ("[WM_NULL"), c.logs) << c.developer << c.logging << c.level;
  }
  log.clear ();
  // Relies on the last case having left logging fully on. Both parameters are non-zero, yet the
  // expected line shows zeros, so neither the character nor its key data is written.
  SendMessageW (main, WM_CHAR, 'p', 0x00190001);
  EXPECT_TRUE (log.has ("[WM_CHAR             ] [NARO_ImGui_hWnd ] [0x0, 0] [0x0, 0]"));
  s.bDeveloperMode = s.bLoggingDeveloper = false; s.iLogging = 4;
}

TEST_F (Platform, ADpiChangeMovesOnlyWithDpiScalingOn)
{
  HWND main = Create ();
  ShowWindow (main, SW_SHOWNA);
  RECT before;
  GetWindowRect (main, &before);
  MONITORINFO info = { };
  info.cbSize = sizeof (info);
  GetMonitorInfoW (MonitorFromWindow (main, MONITOR_DEFAULTTOPRIMARY), &info);
  // Suggested: starting inside the work area but reaching past its right edge.
  const LONG width = info.rcWork.right - info.rcWork.left;
  // 600 wide and 450 high, with its right half beyond the work area, so taking it over unchanged
  // would leave the window partly off the screen.
  RECT suggested = { info.rcWork.left + width - 300, info.rcWork.top + 40, info.rcWork.left + width + 300, info.rcWork.top + 490 };

  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.bDPIScaling = false;
  NARO_ImGui_UIScaleChanged = false;
  // The message carries the DPI for both axes: 144 / 96 gives the scale 1.5. The viewport records
  // it even with scaling off; only the interface and the window stay as they are.
  EXPECT_EQ (SendMessageW (main, WM_DPICHANGED, MAKEWPARAM (144, 144), reinterpret_cast<LPARAM> (&suggested)), 0);
  RECT after;
  GetWindowRect (main, &after);
  EXPECT_TRUE (EqualRect (&before, &after)) << "neither moved nor resized";
  EXPECT_FALSE (NARO_ImGui_UIScaleChanged);
  EXPECT_FLOAT_EQ (ImGui_ImplWin32_GetViewportData (vp)->DpiScale, 1.5f);
  EXPECT_EQ (SendMessageW (main, NARO_WM_GETDPISCALEDSIZE, 144, 0), TRUE) << "keeps its size";

  s.bDPIScaling = true;
  NARO_ImGui_UIScale = 1.0f;
  // The request is derived from the applied size: 400 x 1.5 / 1.0 = 600, checked below as the
  // requested width.
  NARO_AppliedSize = ImVec2 (400, 300);
  SendMessageW (main, WM_DPICHANGED, MAKEWPARAM (144, 144), reinterpret_cast<LPARAM> (&suggested));
  GetWindowRect (main, &after);
  // The regular width (1000) at the new scale, from the work area's right edge.
  EXPECT_EQ (after.left, info.rcWork.right - static_cast<LONG> (NARO_ImGui_SizeAppMode.x * 1.5f))
    << "the window is pulled back into the work area";
  EXPECT_EQ (after.top, suggested.top);
  // The handler only moves the window; the new size waits in NARO_RequestedSize.
  EXPECT_EQ (after.right - after.left, before.right - before.left) << "not resized here";
  EXPECT_TRUE (NARO_ImGui_UIScaleChanged);
  EXPECT_FLOAT_EQ (NARO_ImGui_UIScaleTarget, 1.5f);
  EXPECT_FLOAT_EQ (NARO_RequestedSize.x, 600.0f);
  // FALSE leaves the new size to the system's own linear scaling, whereas TRUE above made it keep
  // the size.
  EXPECT_EQ (SendMessageW (main, NARO_WM_GETDPISCALEDSIZE, 144, 0), FALSE);
  NARO_ImGui_UIScaleChanged = false;
  NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget = 1.0f;
}

TEST_F (Platform, TheFrameSetsTheClockAndTheDisplaySize)
{
  HWND main = Create (10, 10, 320, 200);
  // Zeroed first, so a positive value can only come from the frame.
  NARO_CurrentTimeMs = 0;
  ImGui_ImplWin32_NewFrame ();
  const int64_t ms = NARO_CurrentTimeMs.load ();
  EXPECT_GT (ms, 0);
  // The finer clock must not lag behind the coarser one: 12 ms goes with 12000 us or more.
  EXPECT_GE (NARO_CurrentTimeUs.load (), ms * 1000);
  EXPECT_FLOAT_EQ (ImGui::GetIO ().DisplaySize.x, 320.0f);
  EXPECT_FLOAT_EQ (ImGui::GetIO ().DisplaySize.y, 200.0f);
  EXPECT_GT (ImGui::GetIO ().DeltaTime, 0.0f);
  EXPECT_FALSE (ImGui_ImplWin32_GetMonitors ().empty ()) << "the monitor list, primary first";
  EXPECT_NE (ImGui_ImplWin32_GetMonitorForViewport (vp), nullptr);
  (void) main;
}

namespace
{
  struct Attribute { HWND window; DWORD attribute; DWORD value; };
  // The recording function captures nothing, so the calls it sees are collected here, in order;
  // the test reads them by index.
  std::vector<Attribute> s_attributes;
  uint32_t s_build = 22631;
  // Reports a chosen Windows version and returns 0 for success. Windows 11 also calls itself 10.0,
  // so the build number alone separates the two systems.
  LONG WINAPI Build (OSVERSIONINFOEXW* v)
  {
    v->dwMajorVersion = 10; v->dwMinorVersion = 0; v->dwBuildNumber = s_build;
    return 0;
  }
}

TEST_F (Platform, Windows11CornersDarkFrameAndBorderOnlyWithTheSetting)
{
  static const NARO_ImGui_Win32System_s recording = [] {
    NARO_ImGui_Win32System_s s;
    s.setWindowAttribute = [] (HWND w, DWORD attribute, const void* value, DWORD size) -> HRESULT {
      DWORD v = 0;
      // Copies at most four bytes, so a shorter value leaves the remaining bytes zero instead of
      // reading past its end.
      std::memcpy (&v, value, size < sizeof (v) ? size : sizeof (v));
      s_attributes.push_back ({ w, attribute, v });
      return S_OK;
    };
    return s;
  } ();
  NARO_ImGui_Win32_SetSystem (&recording);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Chosen so that truncating and rounding differ: 0.5 x 255 = 127.5 gives 127, and 0.25 x 255 =
  // 63.75 gives 63.
  ImGui::GetStyle ().Colors [ImGuiCol_Border] = ImVec4 (0.5f, 0.25f, 1.0f, 1.0f);
  struct Case { const char* why; uint32_t build; bool corners; size_t calls; };
  const Case cases [] = { { "Windows 11, corners on", 22631, true, 3 }, { "corners off", 22631, false, 0 },
                          { "Windows 10", 19045, true, 0 } };
  for (const Case& c : cases)
  {
    s_build = c.build;
    NARO_Util_SetVersionProvider (Build);
    s.bWin11Corners = c.corners;
    s_attributes.clear ();
    HWND main = Create ();  // WM_CREATE applies them first
    // Drops the calls made during creation, so the count below covers the update alone.
    s_attributes.clear ();
    ImGui_ImplWin32_UpdateAllWindowAttributes ();
    // Fatal on a mismatch, because the checks below index the recorded calls.
    ASSERT_EQ (s_attributes.size (), c.calls) << c.why;
    if (c.calls == 3)
    {
      EXPECT_EQ (s_attributes [0].window, main);
      EXPECT_EQ (s_attributes [0].attribute, NARO_DWMWA_WINDOW_CORNER_PREFERENCE);
      EXPECT_EQ (s_attributes [0].value, static_cast<DWORD> (NARO_DWMWCP_ROUND)) << "the main window";
      EXPECT_EQ (s_attributes [1].attribute, NARO_DWMWA_USE_IMMERSIVE_DARK_MODE);
      EXPECT_EQ (s_attributes [1].value, static_cast<DWORD> (TRUE));
      EXPECT_EQ (s_attributes [2].attribute, NARO_DWMWA_BORDER_COLOR);
      EXPECT_EQ (s_attributes [2].value, static_cast<DWORD> (RGB (127, 63, 255))) << "channels x 255, truncated";
    }
    ImGui_ImplWin32_DestroyWindow (vp);
  }
  // The version provider, the system table and the corner setting are shared by the whole process
  // and not reset by SetUp, so they are put back here.
  NARO_Util_SetVersionProvider (nullptr);
  NARO_ImGui_Win32_SetSystem (nullptr);
  s.bWin11Corners = true;
}
