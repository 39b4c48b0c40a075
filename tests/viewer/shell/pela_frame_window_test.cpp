// The main window's per-frame sizing on a real window: a stored size over the work area
// is fitted from the third frame, the tracking limits, fitting to the image (or full
// screen), and the monitor-list refresh that makes the swap chain again.
#include <gtest/gtest.h>

#include <imgui.h>

#include <harness/ui_harness.h>
#include <shell/pela_device.h>
#include <shell/pela_frame.h>
#include <shell/pela_settings.h>
#include <shell/pela_state.h>
#include <shell/pela_viewer.h>
#include <shell/pela_window.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // One device, one ImGui context and one real window serve the whole suite; SetUp puts settings,
  // frame state and viewer state back to a known start before each test. A test advances the
  // window with Frame and then reads its size from Windows, so it checks the result on the window
  // itself and not the code's own bookkeeping.
  class PelaFrameWindow : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      // The window is made last, once the device and the platform backend exist. TearDownTestSuite
      // undoes the steps in reverse.
      ASSERT_TRUE (CreateDeviceD3D ());
      ImGui::CreateContext ();
      // Without an ini file ImGui neither loads nor saves window layout, so an earlier run cannot
      // influence this one.
      ImGui::GetIO ().IniFilename = nullptr;
      ASSERT_TRUE (ImGui_ImplWin32_Init ());
      ASSERT_TRUE (PELA_MainWindow_Create ());
      ShowWindow (NARO_ImGui_hWnd, SW_SHOWNOACTIVATE);
    }
    static void TearDownTestSuite (void)
    {
      PELA_MainWindow_Destroy ();
      ImGui_ImplWin32_Shutdown ();
      ImGui::DestroyContext ();
      CleanupDeviceD3D ();
    }
    void SetUp (void) override
    {
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      // Copies just the six settings that SavedSettings holds, through its own assignment
      // operator.
      m_saved = s;
      // With DPI scaling off and the scale at 1.0 below, the sizes in the tests are plain window
      // pixels.
      s.bDPIScaling   = false;
      s.bResizeWindow = false;
      s.iUIWidth = s.iUIHeight = 0;
      s.iUIPositionX = s.iUIPositionY = 0;
      NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget = 1.0f;
      PELA_State ().centreOnCursorMonitor = false;
      // The counters the tests compare with fixed numbers, such as swapChainRebuilds, live here
      // and start again with every test.
      PELA_Frame () = PELA_FrameState_s { };
      PELA_Viewer () = PELA_ViewerState { };
      SetWindowPos (NARO_ImGui_hWnd, nullptr, 0, 0, 1000, 975, SWP_NOZORDER | SWP_NOACTIVATE);
      MONITORINFO mi = { sizeof (mi) };
      // Asked after the move to 0,0, so the work area belongs to the monitor the window is now on.
      GetMonitorInfoW (MonitorFromWindow (NARO_ImGui_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
      m_work = mi.rcWork;
    }
    void TearDown (void) override
    {
      // The image test ends in full screen, and the window is shared by the suite, so it has to
      // leave that state before the next test sizes it.
      PELA_MainWindow_SetFullscreen (0, nullptr);
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      s.bDPIScaling = m_saved.bDPIScaling;
      s.bResizeWindow = m_saved.bResizeWindow;
      s.iUIWidth = m_saved.iUIWidth;
      s.iUIHeight = m_saved.iUIHeight;
      s.iUIPositionX = m_saved.iUIPositionX;
      s.iUIPositionY = m_saved.iUIPositionY;
      PELA_Frame () = PELA_FrameState_s { };
      PELA_Viewer () = PELA_ViewerState { };
    }
    // One frame as the main loop builds it: the preparation, then the window.
    static void Frame (ovtest::UiHarness& ui)
    {
      // The client size is read anew each time because the frame before may have resized the
      // window.
      RECT rc = { };
      GetClientRect (NARO_ImGui_hWnd, &rc);
      ImGui::GetIO ().DisplaySize = ImVec2 (static_cast<float> (rc.right), static_cast<float> (rc.bottom));
      PELA_Frame_Prepare ();
      ui.Frame (PELA_Frame_Draw);
    }
    // The outer size with borders, which is what SetWindowPos sets; the client area can be
    // smaller.
    static SIZE Size (void)
    {
      RECT rc = { };
      GetWindowRect (NARO_ImGui_hWnd, &rc);
      return { rc.right - rc.left, rc.bottom - rc.top };
    }
    static RECT Rect (void) { RECT rc = { }; GetWindowRect (NARO_ImGui_hWnd, &rc); return rc; }

    struct SavedSettings
    {
      bool bDPIScaling = true, bResizeWindow = false;
      int  iUIWidth = 0, iUIHeight = 0, iUIPositionX = -1, iUIPositionY = -1;
      // Takes the settings object directly, so SetUp can save with one assignment. There is no way
      // back, hence the field-by-field restore in TearDown.
      SavedSettings& operator= (const PELA_RegistrySettings& s)
      {
        bDPIScaling = s.bDPIScaling; bResizeWindow = s.bResizeWindow;
        iUIWidth = s.iUIWidth; iUIHeight = s.iUIHeight; iUIPositionX = s.iUIPositionX; iUIPositionY = s.iUIPositionY;
        return *this;
      }
    } m_saved;
    RECT m_work = { };
  };
}

TEST_F (PelaFrameWindow, StoredSizeOverTheWorkAreaIsFittedFromTheThirdFrame)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const LONG workW = m_work.right - m_work.left, workH = m_work.bottom - m_work.top;
  // Twice the width and three times the height make the height the limit on any monitor, since 1/3
  // is the smaller scale. On a 1920 x 1040 work area the stored 3840 x 3120 becomes 1280 x 1040.
  s.iUIWidth  = workW * 2;
  s.iUIHeight = workH * 3;   // an aspect unlike the work area's
  ovtest::UiHarness ui;
  const SIZE before = Size ();
  for (int frame = 1; frame <= 2; ++frame)
  {
    Frame (ui);
    EXPECT_EQ (Size ().cx, before.cx) << "held in frame " << frame;
    EXPECT_EQ (Size ().cy, before.cy) << "held in frame " << frame;
  }
  Frame (ui);
  const SIZE fitted = Size ();
  EXPECT_LE (fitted.cx, workW);
  EXPECT_LE (fitted.cy, workH);
  EXPECT_EQ (fitted.cy, workH) << "the height limits it";
  // The stored aspect must survive the fit; the tolerance covers rounding to whole pixels.
  EXPECT_NEAR (static_cast<double> (fitted.cx) / fitted.cy, 2.0 * workW / (3.0 * workH), 0.01);

  // The frame that forced the size holds it both ways; the next one only the minimum
  // (the first frame's doubled minimum is over).
  MINMAXINFO mmi = { };
  // SendMessageW returns after the window has handled the message, so the limits can be read at
  // once.
  SendMessageW (NARO_ImGui_hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM> (&mmi));
  EXPECT_EQ (mmi.ptMinTrackSize.x, fitted.cx);
  EXPECT_EQ (mmi.ptMaxTrackSize.y, fitted.cy);
  Frame (ui);
  // Cleared again because the handler writes only the limits it wants to impose. A field still 0
  // afterwards is one it left alone.
  mmi = MINMAXINFO { };
  SendMessageW (NARO_ImGui_hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM> (&mmi));
  EXPECT_EQ (mmi.ptMaxTrackSize.x, 0) << "unbounded: the system's value stays";
  EXPECT_EQ (mmi.ptMinTrackSize.x, 200);
  EXPECT_EQ (mmi.ptMinTrackSize.y, 200);
}

TEST_F (PelaFrameWindow, TheImageSizesTheWindowOrItGoesFullScreen)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // The stored size equals the one SetUp gave the window, so the fit in the third frame changes
  // nothing and the image requests start from 1000 x 975.
  s.iUIWidth = 1000;
  s.iUIHeight = 975;
  ovtest::UiHarness ui;
  for (int frame = 1; frame <= 3; ++frame)
    Frame (ui);

  // Off: the request is dropped.
  PELA_Viewer ().windowWidth = 640;
  PELA_Viewer ().windowHeight = 480;
  Frame (ui);
  EXPECT_EQ (Size ().cx, 1000);
  EXPECT_EQ (PELA_Viewer ().windowWidth, 0);

  // On: the window takes the size, inside the work area.
  s.bResizeWindow = true;
  // The window's corner is put 300 pixels from the right and bottom edges. At 640 x 480 it would
  // stick out by 340 and 180 pixels if it were not moved back.
  SetWindowPos (NARO_ImGui_hWnd, nullptr, m_work.right - 300, m_work.bottom - 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  PELA_Viewer ().windowWidth = 640;
  PELA_Viewer ().windowHeight = 480;
  Frame (ui);
  const RECT r = Rect ();
  EXPECT_EQ (r.right - r.left, 640);
  EXPECT_EQ (r.bottom - r.top, 480);
  EXPECT_LE (r.right, m_work.right) << "clamped into the work area";
  EXPECT_LE (r.bottom, m_work.bottom);
  // Passing -1 reads the full-screen state without changing it; TearDown passes 0 to leave full
  // screen.
  EXPECT_FALSE (PELA_MainWindow_SetFullscreen (-1, nullptr));

  // Larger than the work area: full screen instead.
  PELA_Viewer ().windowWidth = (m_work.right - m_work.left) + 1;
  // The height would fit easily, so a width one pixel over the work area is enough to choose full
  // screen.
  PELA_Viewer ().windowHeight = 200;
  Frame (ui);
  EXPECT_TRUE (PELA_MainWindow_SetFullscreen (-1, nullptr));
  EXPECT_EQ (PELA_Frame ().windowFits, 2);
  EXPECT_EQ (PELA_Viewer ().windowWidth, 0) << "the request is taken";
}

TEST_F (PelaFrameWindow, ADisplayChangeMakesTheSwapChainOnce)
{
  // A flag left set by earlier code would count as a change in the first frames and spoil the
  // numbers below.
  NARO_MonitorsChanged = false;
  ovtest::UiHarness ui;
  Frame (ui);
  EXPECT_EQ (PELA_Frame ().swapChainRebuilds, 0) << "the first monitor only sets the scale";
  // A quiet frame with no change. Had it rebuilt the swap chain, the count of 1 below would be 2.
  Frame (ui);
  NARO_MonitorsChanged = true;   // as WM_DISPLAYCHANGE leaves it
  Frame (ui);
  EXPECT_EQ (PELA_Frame ().swapChainRebuilds, 1);
  Frame (ui);
  EXPECT_EQ (PELA_Frame ().swapChainRebuilds, 1) << "once per change, though nobody refreshed the list yet";
  // The refresh and the frame after it bring the first change to an end. Only then does raising
  // the flag again stand for a new change.
  NARO_UtilInt_UpdateMonitors ();
  Frame (ui);
  NARO_MonitorsChanged = true;
  Frame (ui);
  EXPECT_EQ (PELA_Frame ().swapChainRebuilds, 2) << "the next change counts again";
}
