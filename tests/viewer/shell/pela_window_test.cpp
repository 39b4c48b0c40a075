// The main window's full screen on a real window: records, the maximised round trip and
// the window attributes it sets, through the DWM recorder.
#include <gtest/gtest.h>

#include <imgui.h>

#include <vector>

#include <shell/pela_device.h>
#include <shell/pela_settings.h>
#include <shell/pela_window.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_win32_rules.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // Creates the viewer's main window once for the suite, inside the test process, and drives it
  // with direct calls and sent messages. Window attributes go to a recorder instead of the desktop
  // compositor, so tests can check which were set and in what order. The tests share this one
  // window, so each has to hand it back windowed, restored and at normal scale; TearDown covers
  // full screen and the maximised state. Messages are sent from the thread that owns the window,
  // so their effects can be checked as soon as the call returns.
  struct Attr { DWORD attribute; DWORD value; };
  std::vector<Attr>& Recorded (void) { static std::vector<Attr> v; return v; }
  HRESULT RecordAttribute (HWND, DWORD attribute, const void* value, DWORD size)
  {
    // Values smaller than a DWORD are recorded as 0, so the recorder does not read past the
    // caller's buffer.
    DWORD v = 0;
    if (size >= sizeof (DWORD))
      v = *static_cast<const DWORD*> (value);
    Recorded ().push_back ({ attribute, v });
    // Success is reported although nothing is applied to the real window, so the calling code
    // carries on as after a working call.
    return S_OK;
  }
  // Lives at namespace scope because SetUp passes on its address, which has to stay valid while
  // the tests run.
  const NARO_ImGui_Win32System_s kDwm = { nullptr, RecordAttribute };

  class PelaWindow : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      // The context comes first, since GetIO and the platform layer need one; the device and the
      // platform layer are ready before the window is made.
      ImGui::CreateContext ();
      // Without a file name the UI library neither loads nor saves window settings, so runs do not
      // influence one another.
      ImGui::GetIO ().IniFilename = nullptr;
      ASSERT_TRUE (CreateDeviceD3D ());
      ASSERT_TRUE (ImGui_ImplWin32_Init ());
      ASSERT_TRUE (PELA_MainWindow_Create ());
      ShowWindow (NARO_ImGui_hWnd, SW_SHOWNOACTIVATE);
    }
    static void TearDownTestSuite (void)
    {
      // Undoes the set-up in reverse order, with the context last because the platform layer's
      // shutdown still uses it.
      PELA_MainWindow_Destroy ();
      ImGui_ImplWin32_Shutdown ();
      CleanupDeviceD3D ();
      ImGui::DestroyContext ();
    }
    void SetUp (void) override
    {
      NARO_ImGui_Win32_SetSystem (&kDwm);
      // Cleared last, so the first record a test sees comes from its own calls.
      Recorded ().clear ();
    }
    void TearDown (void) override
    {
      // Leaving full screen comes before the restore, because a window that was maximised on entry
      // is maximised again on leaving. In the other order it would stay maximised for the next
      // test.
      PELA_MainWindow_SetFullscreen (0, nullptr);
      ShowWindow (NARO_ImGui_hWnd, SW_RESTORE);
      NARO_ImGui_Win32_SetSystem (nullptr);
    }
    static RECT Rect (void) { RECT r = { }; GetWindowRect (NARO_ImGui_hWnd, &r); return r; }
  };
}

TEST_F (PelaWindow, QueryAddsNoFullScreenAndLeavingAWindowedWindowKeepsIt)
{
  // The first argument is -1 to ask, 0 to leave and 1 to enter; the result tells whether the
  // window is full screen afterwards.
  EXPECT_FALSE (PELA_MainWindow_SetFullscreen (-1, nullptr));
  const RECT before = Rect ();
  const LONG style = GetWindowLongW (NARO_ImGui_hWnd, GWL_STYLE);
  EXPECT_FALSE (PELA_MainWindow_SetFullscreen (0, nullptr));
  const RECT after = Rect ();
  EXPECT_TRUE (EqualRect (&before, &after));
  EXPECT_EQ (GetWindowLongW (NARO_ImGui_hWnd, GWL_STYLE), style);
  ASSERT_FALSE (Recorded ().empty ());
  EXPECT_EQ (Recorded ().front ().attribute, 3u) << "transitions are disabled first";
}

TEST_F (PelaWindow, FullScreenCoversTheMonitorAndComesBack)
{
  const RECT before = Rect ();
  MONITORINFO mi = { sizeof (mi) };
  HMONITOR monitor = MonitorFromWindow (NARO_ImGui_hWnd, MONITOR_DEFAULTTONEAREST);
  ASSERT_TRUE (GetMonitorInfoW (monitor, &mi));
  EXPECT_TRUE (PELA_MainWindow_SetFullscreen (1, monitor));
  EXPECT_TRUE (PELA_MainWindow_SetFullscreen (-1, nullptr));
  RECT r = Rect ();
  // The whole monitor is compared, not its work area, so the taskbar must be covered too.
  EXPECT_TRUE (EqualRect (&r, &mi.rcMonitor));
  EXPECT_EQ (static_cast<DWORD> (GetWindowLongW (NARO_ImGui_hWnd, GWL_STYLE)) & (WS_CAPTION | WS_THICKFRAME), 0u);
  EXPECT_FALSE (PELA_MainWindow_SetFullscreen (0, nullptr));
  r = Rect ();
  // The rectangle must match to the pixel, so the frame removed for full screen has to be put back
  // without changing the outer size.
  EXPECT_TRUE (EqualRect (&r, &before));
}

TEST_F (PelaWindow, FullScreenFromMaximisedRestoresFirstAndMaximisesAgain)
{
  ShowWindow (NARO_ImGui_hWnd, SW_MAXIMIZE);
  ASSERT_TRUE (IsZoomed (NARO_ImGui_hWnd));
  // No monitor is named here, unlike in the test before, so entering must also work with a null
  // handle.
  EXPECT_TRUE (PELA_MainWindow_SetFullscreen (1, nullptr));
  EXPECT_FALSE (IsZoomed (NARO_ImGui_hWnd)) << "restored before entering";
  EXPECT_FALSE (PELA_MainWindow_SetFullscreen (0, nullptr));
  EXPECT_TRUE (IsZoomed (NARO_ImGui_hWnd)) << "maximised again after leaving";
}

// The main window is the platform layer's: a button press captures the mouse until its
// release, wherever that comes; the cursor takes the UI's shape.
TEST_F (PelaWindow, AButtonHoldsTheMouseUntilItsReleaseAlsoOutsideTheWindow)
{
  // The casts turn -40 into the 16-bit value 0xFFD8, which the window procedure reads back as a
  // signed coordinate, as Windows does for points left of or above the client area.
  const struct { const char* why; UINT down, up; LPARAM upAt; } cases [] = {
    { "left, released inside",   WM_LBUTTONDOWN, WM_LBUTTONUP, MAKELPARAM (20, 20) },
    { "left, released outside",  WM_LBUTTONDOWN, WM_LBUTTONUP, MAKELPARAM (static_cast<WORD> (-40), static_cast<WORD> (-40)) },
    { "right, released outside", WM_RBUTTONDOWN, WM_RBUTTONUP, MAKELPARAM (static_cast<WORD> (-40), 5000) },
  };
  for (const auto& c : cases)
  {
    // Checked in each round: a capture left over from the case before would let the next press
    // pass without capturing anything.
    ASSERT_EQ (GetCapture (), nullptr) << c.why;
    SendMessageW (NARO_ImGui_hWnd, c.down, 0, MAKELPARAM (10, 10));
    EXPECT_EQ (GetCapture (), NARO_ImGui_hWnd) << c.why;
    SendMessageW (NARO_ImGui_hWnd, c.up, 0, c.upAt);
    EXPECT_EQ (GetCapture (), nullptr) << c.why;
  }
}

TEST_F (PelaWindow, TheCursorTakesTheShapeTheUiAsksFor)
{
  const struct { ImGuiMouseCursor cursor; LPCWSTR id; } cases [] = {
    { ImGuiMouseCursor_TextInput, IDC_IBEAM }, { ImGuiMouseCursor_ResizeEW, IDC_SIZEWE },
    { ImGuiMouseCursor_Hand, IDC_HAND },       { ImGuiMouseCursor_Arrow, IDC_ARROW },
  };
  for (const auto& c : cases)
  {
    // No frame may begin between this call and the message, since a new frame sets the requested
    // cursor back to the arrow.
    ImGui::SetMouseCursor (c.cursor);
    // HTCLIENT says that the pointer is over the client area; over the borders Windows chooses the
    // sizing cursors itself.
    SendMessageW (NARO_ImGui_hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM> (NARO_ImGui_hWnd), MAKELPARAM (HTCLIENT, WM_MOUSEMOVE));
    // System cursors are shared, so loading the same one again gives the same handle and comparing
    // handles is enough.
    EXPECT_EQ (GetCursor (), LoadCursorW (nullptr, c.id)) << c.cursor;
  }
}

TEST_F (PelaWindow, AQueryDisablesTheTransitionsFirst)
{
  // Even a call that merely asks must record the attribute.
  PELA_MainWindow_SetFullscreen (-1, nullptr);
  ASSERT_FALSE (Recorded ().empty ());
  EXPECT_EQ (Recorded ().front ().attribute, NARO_DWMWA_TRANSITIONS_FORCEDISABLED_ID);
  EXPECT_EQ (Recorded ().front ().value, DWORD (TRUE));
}

// A DPI change reaches the viewer's main window through the platform layer.
TEST_F (PelaWindow, ADpiChangeTakesTheSuggestedRectangleInsideTheWorkArea)
{
  // The settings object is one instance for the process, so the flag is saved here and put back at
  // the end.
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const bool scaling = s.bDPIScaling;
  SetWindowPos (NARO_ImGui_hWnd, nullptr, 100, 100, 600, 500, SWP_NOZORDER | SWP_NOACTIVATE);
  MONITORINFO mi = { sizeof (mi) };
  GetMonitorInfoW (MonitorFromWindow (NARO_ImGui_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
  const RECT work = mi.rcWork;
  // Half of it beyond the right edge of the work area.
  RECT suggested = { work.right - 450, work.top + 30, work.right + 450, work.top + 30 + 750 };

  s.bDPIScaling = false;
  const float before = NARO_ImGui_UIScaleTarget;
  const RECT unmoved = Rect ();
  // The rectangle is passed by address, which works because the message is sent and handled before
  // the call returns.
  SendMessageW (NARO_ImGui_hWnd, WM_DPICHANGED, MAKEWPARAM (144, 144), reinterpret_cast<LPARAM> (&suggested));
  EXPECT_EQ (NARO_ImGui_UIScaleTarget, before) << "without DPI scaling nothing changes";
  const RECT still = Rect ();
  EXPECT_TRUE (EqualRect (&unmoved, &still));

  s.bDPIScaling = true;
  SendMessageW (NARO_ImGui_hWnd, WM_DPICHANGED, MAKEWPARAM (144, 144), reinterpret_cast<LPARAM> (&suggested));
  // 144 DPI against the standard 96 gives 1.5.
  EXPECT_FLOAT_EQ (NARO_ImGui_UIScaleTarget, 1.5f);
  const RECT r = Rect ();
  // The suggested size is kept in full: 900 by 750, which is 600 by 500 times 1.5.
  EXPECT_EQ (r.right - r.left, 900);
  EXPECT_EQ (r.bottom - r.top, 750);
  // The suggestion ends 450 pixels beyond the work area, so the window shifts left by 450 and is
  // not made narrower.
  EXPECT_EQ (r.right, work.right) << "pulled in at the right edge";
  EXPECT_EQ (r.top, suggested.top);

  // Back to 96 DPI for the tests after this one.
  RECT back = { 100, 100, 700, 600 };
  // Sent while DPI scaling is still on, because with it off the message would change nothing; the
  // saved flag is therefore restored last.
  SendMessageW (NARO_ImGui_hWnd, WM_DPICHANGED, MAKEWPARAM (96, 96), reinterpret_cast<LPARAM> (&back));
  // The current scale is set along with its target, so no later frame has a scale change left to
  // carry out.
  NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget = 1.0f;
  s.bDPIScaling = scaling;
}
