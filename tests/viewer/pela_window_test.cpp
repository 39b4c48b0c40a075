// The main window's full screen on a real window: records, the maximised round trip and
// the window attributes it sets, through the DWM recorder.
#include <gtest/gtest.h>

#include <imgui.h>

#include <vector>

#include <pela_device.h>
#include <pela_settings.h>
#include <pela_window.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_win32_rules.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // Switches one real main window in and out of full screen and checks its rectangle, style and
  // maximised state. The device and window last for the whole suite. SetUp puts in a system table
  // whose attribute call lands in Recorded, and TearDown brings the window back to its normal
  // state for the next case. In PELA_MainWindow_SetFullscreen 1 enters, 0 leaves and -1 only asks;
  // the result tells whether the window is full screen afterwards.
  struct Attr { DWORD attribute; DWORD value; };
  std::vector<Attr>& Recorded (void) { static std::vector<Attr> v; return v; }
  // Stands in for the attribute call and reports success. A value shorter than a DWORD is not read
  // and is recorded as 0.
  HRESULT RecordAttribute (HWND, DWORD attribute, const void* value, DWORD size)
  {
    DWORD v = 0;
    if (size >= sizeof (DWORD))
      v = *static_cast<const DWORD*> (value);
    Recorded ().push_back ({ attribute, v });
    return S_OK;
  }
  const NARO_ImGui_Win32System_s kDwm = { nullptr, RecordAttribute };

  class PelaWindow : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      ImGui::CreateContext ();
      ImGui::GetIO ().IniFilename = nullptr;
      ASSERT_TRUE (CreateDeviceD3D ());
      ASSERT_TRUE (PELA_MainWindow_Create ());
      // Shows the window without taking the focus from whatever the user has active.
      ShowWindow (NARO_ImGui_hWnd, SW_SHOWNOACTIVATE);
    }
    static void TearDownTestSuite (void)
    {
      PELA_MainWindow_Destroy ();
      CleanupDeviceD3D ();
      ImGui::DestroyContext ();
    }
    void SetUp (void) override
    {
      NARO_ImGui_Win32_SetSystem (&kDwm);
      Recorded ().clear ();
    }
    void TearDown (void) override
    {
      // Leaving full screen comes first, since it may maximise the window again; SW_RESTORE then
      // undoes that. The recorder stays in place until both are done.
      PELA_MainWindow_SetFullscreen (0, nullptr);
      ShowWindow (NARO_ImGui_hWnd, SW_RESTORE);
      NARO_ImGui_Win32_SetSystem (nullptr);
    }
    static RECT Rect (void) { RECT r = { }; GetWindowRect (NARO_ImGui_hWnd, &r); return r; }
  };
}

TEST_F (PelaWindow, QueryAddsNoFullScreenAndLeavingAWindowedWindowKeepsIt)
{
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
  // GetMonitorInfoW needs the size field set before the call.
  MONITORINFO mi = { sizeof (mi) };
  HMONITOR monitor = MonitorFromWindow (NARO_ImGui_hWnd, MONITOR_DEFAULTTONEAREST);
  ASSERT_TRUE (GetMonitorInfoW (monitor, &mi));
  EXPECT_TRUE (PELA_MainWindow_SetFullscreen (1, monitor));
  EXPECT_TRUE (PELA_MainWindow_SetFullscreen (-1, nullptr));
  RECT r = Rect ();
  // rcMonitor is the whole monitor, taskbar area included, not just the work area.
  EXPECT_TRUE (EqualRect (&r, &mi.rcMonitor));
  EXPECT_EQ (static_cast<DWORD> (GetWindowLongW (NARO_ImGui_hWnd, GWL_STYLE)) & (WS_CAPTION | WS_THICKFRAME), 0u);
  EXPECT_FALSE (PELA_MainWindow_SetFullscreen (0, nullptr));
  r = Rect ();
  EXPECT_TRUE (EqualRect (&r, &before));
}

TEST_F (PelaWindow, FullScreenFromMaximisedRestoresFirstAndMaximisesAgain)
{
  // The maximised state has to be remembered across the switch, because the window is no longer
  // zoomed while it is full screen.
  ShowWindow (NARO_ImGui_hWnd, SW_MAXIMIZE);
  ASSERT_TRUE (IsZoomed (NARO_ImGui_hWnd));
  EXPECT_TRUE (PELA_MainWindow_SetFullscreen (1, nullptr));
  EXPECT_FALSE (IsZoomed (NARO_ImGui_hWnd)) << "restored before entering";
  EXPECT_FALSE (PELA_MainWindow_SetFullscreen (0, nullptr));
  EXPECT_TRUE (IsZoomed (NARO_ImGui_hWnd)) << "maximised again after leaving";
}
