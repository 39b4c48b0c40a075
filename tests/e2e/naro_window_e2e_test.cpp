// The real NARO.exe and its main window: where it opens, service mode by keyboard, the
// style key, closing to the notification area or out, and the hotkeys at start-up.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <utility/ov_utility/naro_messages.h>

using namespace std::chrono_literals;

namespace
{
  // Each test runs its own copy of NARO.exe in a temporary folder, which also receives the log.
  // The settings are not tied to that folder, so SetUp puts those the tests depend on into a known
  // state before each start.
  class NaroWindow : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // Leftover instances end before the settings are touched, as a launcher that closes stores
      // its geometry and could overwrite the values set here.
      ovtest::KillAll (L"NARO.exe");
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
      // With no stored position the first-run test gets the default placement, and with no stored
      // "Style" a single F7 has a known result, 1.
      for (const wchar_t* v : { L"UI Width", L"UI Height", L"UI Position X", L"UI Position Y", L"UI Maximized", L"Style" })
        ovtest::DeleteSetting (v);
      ovtest::SetSettingBool (L"First Launch", true);
      ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice of the view over the library
      ovtest::SetSettingBool (L"Minimize To Notification Area On Close", false);
      ovtest::SetSettingBool (L"Open In Service Mode", false);
      ovtest::SetSettingBool (L"Open At Cursor Position", false);
      ovtest::SetSettingBool (L"DPI Scaling", true);
    }
    void TearDown (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      // The notification area test turns this on. Left on, it would make Ctrl+W hide the window
      // instead of ending the launcher in whatever runs next.
      ovtest::SetSettingBool (L"Minimize To Notification Area On Close", false);
    }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }
    // Polls the whole log until the text turns up, and returns false once the deadline has passed.
    // Text logged before the call counts too.
    bool LogHas (const std::string& text, std::chrono::milliseconds deadline = 30s)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (text) != std::string::npos; }, deadline);
    }
    // Started, its first frame processed and the window shown.
    ovtest::MainWindow_s Start (ovtest::Process& p)
    {
      // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
      // void. Callers therefore check the returned hwnd themselves.
      EXPECT_TRUE (p.start (m_exe, L"", m_dir.path ()));
      EXPECT_TRUE (LogHas ("Processed first frame!"));
      return ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& w) { return w.visible; }, 30s);
    }
    static RECT Monitor (HWND w)
    {
      MONITORINFO mi = { sizeof (mi) };
      GetMonitorInfoW (MonitorFromWindow (w, MONITOR_DEFAULTTONEAREST), &mi);
      return mi.rcWork;
    }

    // Must stay declared before m_exe, whose initializer uses it: members are initialized in the
    // order of their declaration.
    ovtest::TempDir m_dir { L"narowindow" };
    std::wstring    m_exe = m_dir / L"NARO.exe";
  };
}

TEST_F (NaroWindow, FirstRunOpensCentredOnTheCursorsMonitor)
{
  // The absence of NARO.ini is what makes this a first run; the next test writes an empty one to
  // avoid it.
  ASSERT_FALSE (ovtest::FileExists (m_dir / L"NARO.ini"));
  ovtest::Process p;
  const ovtest::MainWindow_s first = Start (p);
  ASSERT_NE (first.hwnd, nullptr);
  POINT cursor;
  GetCursorPos (&cursor);
  MONITORINFO mi = { sizeof (mi) };
  GetMonitorInfoW (MonitorFromPoint (cursor, MONITOR_DEFAULTTONEAREST), &mi);
  // The centre of the full monitor area, not of the work area without the taskbar. On a 1920 x
  // 1080 monitor at the origin it is (960, 540). A 1000 x 975 window at (460, 52) has its centre
  // at (960, 539), because 1079 / 2 rounds down; the tolerance of 1 below allows for that.
  const LONG cx = (mi.rcMonitor.left + mi.rcMonitor.right) / 2, cy = (mi.rcMonitor.top + mi.rcMonitor.bottom) / 2;
  // The window may be visible before it is in its final place, so the wait is for the position.
  // The checks below repeat the condition to report the actual numbers.
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [&] (const ovtest::MainWindow_s& m) {
    return std::abs ((m.rect.left + m.rect.right) / 2 - cx) <= 1 && std::abs ((m.rect.top + m.rect.bottom) / 2 - cy) <= 1; }, 20s);
  EXPECT_LE (std::abs ((w.rect.left + w.rect.right) / 2 - cx), 1) << "left " << w.rect.left << ", width " << w.width ();
  EXPECT_LE (std::abs ((w.rect.top + w.rect.bottom) / 2 - cy), 1) << "top " << w.rect.top << ", height " << w.height ();
  EXPECT_EQ (w.width (), 1000) << "the regular size with the status bar";
  EXPECT_EQ (w.height (), 975);
}

TEST_F (NaroWindow, OpensAtItsStoredGeometryAndServiceModeComesAndGoes)
{
  ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"NARO.ini", ""));  // not a first run
  ovtest::SetSettingDword (L"UI Width", 1000); ovtest::SetSettingDword (L"UI Height", 975);
  ovtest::SetSettingDword (L"UI Position X", 240); ovtest::SetSettingDword (L"UI Position Y", 30);
  ovtest::Process p;
  ASSERT_NE (Start (p).hwnd, nullptr);
  // All four values must match at the same moment, so a window that is moved first and resized
  // afterwards is not accepted halfway.
  ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) {
    return m.rect.left == 240 && m.rect.top == 30 && m.width () == 1000 && m.height () == 975; }, 20s);
  EXPECT_EQ (w.rect.left, 240);
  EXPECT_EQ (w.rect.top, 30);
  EXPECT_EQ (w.width (), 1000);
  EXPECT_EQ (w.height (), 975);

  // Ctrl+T: the service-mode size (scale 1 at 96 DPI), and back.
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'T'));
  // This wait has to succeed before Ctrl+T is sent again: the window starts at 1000 x 975, so the
  // next wait would otherwise match the old size at once and prove nothing.
  w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.width () == 415 && m.height () == 305; }, 20s);
  EXPECT_EQ (w.width (), 415);
  EXPECT_EQ (w.height (), 305);
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'T'));
  w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.width () == 1000 && m.height () == 975; }, 20s);
  EXPECT_EQ (w.width (), 1000) << "the previous mode's size";
  EXPECT_EQ (w.height (), 975);

  // F7: the next colour style, stored at once.
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { }, VK_F7));
  // The key is handled in the launcher's own time, so the setting is polled. SetUp deleted it, so
  // the 1 cannot be left over from before.
  EXPECT_TRUE (ovtest::WaitUntil ([] { return ovtest::ReadSettingDword (L"Style") == 1; }, 20s)) << "\"Style\" is " << ovtest::ReadSettingDword (L"Style");

  // Without close-to-tray, Ctrl+W ends the launcher, which stores the geometry.
  ovtest::DeleteSetting (L"UI Position X");
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'W'));
  // The settings may be read only after the process has ended, as the geometry is stored on the
  // way out.
  ASSERT_TRUE (p.wait (30s)) << "the launcher ended";
  EXPECT_EQ (p.exitCode (), 0u);
  EXPECT_EQ (ovtest::ReadSettingDword (L"UI Position X"), 240u);
  EXPECT_EQ (ovtest::ReadSettingDword (L"UI Width"), 1000u);
}

TEST_F (NaroWindow, ClosesToTheNotificationArea)
{
  // Set before Start, so the launcher finds it when it comes up.
  ovtest::SetSettingBool (L"Minimize To Notification Area On Close", true);
  ovtest::Process p;
  const ovtest::MainWindow_s w = Start (p);
  ASSERT_NE (w.hwnd, nullptr);
  // The icon must be there before the window is closed, as the rest of the test relies on it.
  ASSERT_TRUE (LogHas ("Added the notification icon"));
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'W'));
  const ovtest::MainWindow_s hidden = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return !m.visible; }, 20s);
  EXPECT_FALSE (hidden.visible) << "hidden to the notification area";
  // A false result is the wanted one: the process has not ended within 1.5 seconds.
  EXPECT_FALSE (p.wait (1500ms)) << "and still running";
  EXPECT_EQ (Log ().find ("Destroying notification icon..."), std::string::npos) << "its icon stays";
  // The menu command goes to the notification window, not to the hidden main window. The process
  // id keeps a window of the same class in another process from being picked.
  HWND notify = ovtest::FindWindowOf (NARO_NOTIFY_CLASS, p.pid ());
  ASSERT_NE (notify, nullptr);
  PostMessageW (notify, WM_COMMAND, 4913, 0);  // the menu's Exit
  EXPECT_TRUE (p.wait (30s));
}

TEST_F (NaroWindow, TheHotkeysAreRegisteredAtStartUp)
{
  ovtest::Process p;
  ASSERT_NE (Start (p).hwnd, nullptr);
  EXPECT_TRUE (LogHas ("Successfully registered hotkey (Windows+Shift+Insert) for starting the service with auto-stop."));
  // Wine reports neither HDR output nor, depending on the prefix's Windows version, a
  // system that has it: the HDR hotkey is refused with one of the two reasons.
  const std::string log = Log ();
  EXPECT_TRUE (log.find ("No HDR capable display detected on the system.") != std::string::npos ||
               log.find ("OS does not support HDR display output.") != std::string::npos) << log;
  EXPECT_EQ (log.find ("for toggling HDR for individual displays."), std::string::npos) << "1337 stays free";
}
