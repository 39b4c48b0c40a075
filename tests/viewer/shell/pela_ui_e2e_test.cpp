// PELA.exe's UI under Wine: the main window draws its frame in the theme's child
// background on both tabs, F11 covers the monitor and Escape brings the window back, and
// the stored geometry returns at the next start.
#include <gtest/gtest.h>

#include <imgui.h>

#include <harness/clipboard.h>
#include <harness/harness.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;

namespace
{
  // Runs the built program as a separate process and judges it from outside, by its windows'
  // rectangles and styles, the pixels on screen, its log file and the values under its registry
  // key. The fixture kills running copies and empties that key before a test, so a test writes its
  // options after SetUp and before Start. Start hands back the main window once it exists, and the
  // tests then send it key chords and poll until the effect shows, since the other process reacts
  // in its own time. Quit ends the run through the notification window and checks the exit code.
  constexpr const wchar_t* kUiNotify = L"PELA_NotificationIcon";
  constexpr const wchar_t* kUiMain   = L"PELA_ImGuiWindow";

  std::string UiLog (void) { return ovtest::ReadFileText (ovtest::BinDir () + L"\\PELA.log"); }
  bool UiLogHas (const std::string& what, std::chrono::milliseconds deadline = 10s)
  {
    // The whole file is read again at each poll and searched from its beginning, so text logged
    // before this call matches at once.
    return ovtest::WaitUntil ([&] { return UiLog ().find (what) != std::string::npos; }, deadline);
  }
  void UiSetDword (const wchar_t* name, DWORD v)
  {
    // The value is written even when the key is absent, which SetUp relies on: it deletes the
    // whole key just before its first write.
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_DWORD, &v, sizeof (v));
  }
  DWORD UiDword (const wchar_t* name)
  {
    DWORD v = 0, size = sizeof (v);
    // A missing value, or one of another type than REG_DWORD, gives 0xDEADBEEF. That differs from
    // the sizes and positions the tests expect, so a setting that was not stored fails the
    // comparison instead of passing as zero.
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return v;
  }

  // Runs the theme code in the test process with the same theme number the program gets through
  // its Style setting, so the expected colour follows the theme when it is edited. The result is
  // packed as 0xRRGGBB.
  uint32_t ChildBackground (int theme)
  {
    ImGuiStyle style;
    NARO_ImGuiColors_s program;
    NARO_ImGui_FillThemeColors (theme, false, false, style, program);
    const ImVec4 c = style.Colors [ImGuiCol_ChildBg];
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.
    const auto byte = [] (float v) { return static_cast<uint32_t> (v * 255.0f + 0.5f); };
    return (byte (c.x) << 16) | (byte (c.y) << 8) | byte (c.z);
  }

  // Compares channel by channel with a tolerance of 2, so 0x202020 and 0x222222 are near while
  // 0x202020 and 0x202023 are not. The channels are made signed before subtracting, as an unsigned
  // difference would wrap around when b is the larger.
  bool Near (uint32_t a, uint32_t b)
  {
    for (int shift : { 16, 8, 0 })
      if (std::abs (static_cast<int> ((a >> shift) & 0xFF) - static_cast<int> ((b >> shift) & 0xFF)) > 2)
        return false;
    return true;
  }

  // The dominant colour of the window's lower part (below the title strip), read again
  // until it shows want or the deadline passes; the last colour seen.
  uint32_t WaitForColour (HWND main, uint32_t want, std::chrono::milliseconds deadline)
  {
    uint32_t rgb = 0;
    const auto end = std::chrono::steady_clock::now () + deadline;
    do
    {
      // The rectangle is fetched anew in each round, because the window may still move or change
      // size while it starts.
      RECT rc = { };
      GetWindowRect (main, &rc);
      // The top edge moves down to the middle: a window from 80 to 780 is sampled from 430 to 780.
      rc.top += (rc.bottom - rc.top) / 2;
      ovtest::DominantColour (rc, 5s, rgb);
    } while (!Near (rgb, want) && std::chrono::steady_clock::now () < end);
    // A timeout ends the loop too, so the caller has to compare the result with Near again.
    return rgb;
  }

  class PelaUi : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // Processes go first and the key second: the program stores its geometry there, and a copy
      // still running could write values back after the delete.
      ovtest::KillAll (L"PELA.exe");
      ovtest::KillAll (L"PELA32.exe");
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
      UiSetDword (L"Logging", 6);
      UiSetDword (L"Screenshots Hotkeys", 0);
      UiSetDword (L"SDR", 0);
    }
    void TearDown (void) override
    {
      ovtest::KillAll (L"PELA.exe");
      ovtest::KillAll (L"PELA32.exe");
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
    }
    HWND Start (ovtest::Process& p)
    {
      // The notification window is awaited before the main one, each for up to 20 seconds. Null
      // means that the process did not start or that one of the two did not appear.
      if (!p.start (ovtest::PelaExe (), L"", ovtest::BinDir ()) || ovtest::WaitForWindow (kUiNotify, p.pid (), 20s) == nullptr)
        return nullptr;
      return ovtest::WaitForWindow (kUiMain, p.pid (), 20s);
    }
    void Quit (ovtest::Process& p)
    {
      // The command is posted, so the test does not block inside the other process's window
      // procedure while that process shuts down.
      PostMessageW (ovtest::FindWindowOf (kUiNotify, p.pid ()), WM_COMMAND, 4913, 0);
      // A failed assertion here leaves Quit but not the calling test. The exit code is read after
      // the wait has succeeded, when it is final.
      ASSERT_TRUE (p.wait (20s));
      EXPECT_EQ (p.exitCode (), 0u);
    }
  };
}

TEST_F (PelaUi, BothTabsShowTheThemeAndFullScreenCoversTheMonitor)
{
  for (const int theme : { 1, 2 })
  {
    SCOPED_TRACE (theme);
    // Stored before Start, so the new process finds its theme from the beginning; each theme gets
    // a process of its own.
    UiSetDword (L"Style", static_cast<DWORD> (theme));
    ovtest::Process p;
    HWND main = Start (p);
    ASSERT_NE (main, nullptr);
    // WS_CAPTION is made of two style bits, and comparing the masked value with 0 demands that
    // neither is set.
    EXPECT_EQ (GetWindowLongW (main, GWL_STYLE) & WS_CAPTION, 0) << "borderless";
    for (const wchar_t* font : { L"fa-solid-900.ttf", L"fa-brands-400.ttf" })
    {
      const std::wstring path = ovtest::BinDir () + L"\\Fonts\\" + font;
      EXPECT_TRUE (ovtest::WaitUntil ([&] { return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES; }, 10s))
        << "the embedded icon font is written out: " << OV_WideToUTF8 (path);
    }
    const uint32_t want = ChildBackground (theme);
    uint32_t got = WaitForColour (main, want, 20s);
    EXPECT_TRUE (Near (got, want)) << std::hex << "viewer tab: " << got << " want " << want;

    ASSERT_TRUE (ovtest::SendChord (main, { }, VK_F2));
    // Both tabs are expected to have the same background, so the colour alone could not show that
    // the switch took place; the log line does.
    EXPECT_TRUE (UiLogHas ("Switched to tab: Settings"));
    got = WaitForColour (main, want, 20s);
    EXPECT_TRUE (Near (got, want)) << std::hex << "settings tab: " << got << " want " << want;

    if (theme == 1)
    {
      RECT before = { };
      // Taken before the switch to full screen, as the rectangle Escape has to bring back exactly.
      GetWindowRect (main, &before);
      ASSERT_TRUE (ovtest::SendChord (main, { }, VK_F1));
      EXPECT_TRUE (UiLogHas ("Switched to tab: Library"));
      MONITORINFO mi = { sizeof (mi) };
      GetMonitorInfoW (MonitorFromWindow (main, MONITOR_DEFAULTTONEAREST), &mi);
      ASSERT_TRUE (ovtest::SendChord (main, { }, VK_F11));
      RECT rc = { };
      // The lambda refills rc at each poll, so after a timeout the message prints the last
      // rectangle seen.
      EXPECT_TRUE (ovtest::WaitUntil ([&] { GetWindowRect (main, &rc); return EqualRect (&rc, &mi.rcMonitor) != FALSE; }, 10s))
        << rc.left << "," << rc.top << "-" << rc.right << "," << rc.bottom;
      ASSERT_TRUE (ovtest::SendChord (main, { }, VK_ESCAPE));
      EXPECT_TRUE (ovtest::WaitUntil ([&] { GetWindowRect (main, &rc); return EqualRect (&rc, &before) != FALSE; }, 10s))
        << "Escape leaves full screen";
      EXPECT_TRUE (IsWindow (main)) << "and does not quit";
    }
    Quit (p);
  }
}

TEST_F (PelaUi, StoredGeometryComesBack)
{
  // Without the UI library's settings file the first start centres on the cursor's monitor
  // (as a first run does); with it, the stored position holds.
  const std::wstring ini = ovtest::BinDir () + L"\\PELA.ini";
  // CREATE_NEW makes an empty file where none exists; a settings file already there keeps its
  // content.
  if (GetFileAttributesW (ini.c_str ()) == INVALID_FILE_ATTRIBUTES)
    CloseHandle (CreateFileW (ini.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  UiSetDword (L"UI Width", 900);
  UiSetDword (L"UI Height", 700);
  UiSetDword (L"UI Position X", 120);
  UiSetDword (L"UI Position Y", 80);
  ovtest::Process p;
  HWND main = Start (p);
  ASSERT_NE (main, nullptr);
  RECT rc = { };
  GetWindowRect (main, &rc);
  EXPECT_EQ (rc.left, 120);
  EXPECT_EQ (rc.top, 80);
  EXPECT_EQ (rc.right - rc.left, 900);
  EXPECT_EQ (rc.bottom - rc.top, 700);
  Quit (p);
  // Read after the process has ended, so these are the values the run left behind.
  EXPECT_EQ (UiDword (L"UI Width"), 900u);
  EXPECT_EQ (UiDword (L"UI Height"), 700u);
  EXPECT_EQ (UiDword (L"UI Position X"), 120u);
  EXPECT_EQ (UiDword (L"UI Position Y"), 80u);

  // Nothing is written to the registry between the two runs, so this start depends on what the
  // first one stored.
  ovtest::Process again;
  main = Start (again);
  ASSERT_NE (main, nullptr);
  GetWindowRect (main, &rc);
  EXPECT_EQ (rc.left, 120);
  EXPECT_EQ (rc.right - rc.left, 900);
  Quit (again);
}

TEST_F (PelaUi, StoredSizeLargerThanTheMonitorIsFittedKeepingItsAspect)
{
  UiSetDword (L"UI Width", 6000);
  UiSetDword (L"UI Height", 4000);
  UiSetDword (L"UI Position X", 0);
  UiSetDword (L"UI Position Y", 0);
  ovtest::Process p;
  HWND main = Start (p);
  ASSERT_NE (main, nullptr);
  MONITORINFO mi = { sizeof (mi) };
  GetMonitorInfoW (MonitorFromWindow (main, MONITOR_DEFAULTTONEAREST), &mi);
  RECT rc = { };
  // From the third frame on the window keeps its fitted size.
  EXPECT_TRUE (UiLogHas ("Entering main loop..."));
  // Width and height must both fit the work area, which excludes the taskbar, before the
  // proportions below are measured.
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    GetWindowRect (main, &rc);
    return rc.right - rc.left <= mi.rcWork.right - mi.rcWork.left && rc.bottom - rc.top <= mi.rcWork.bottom - mi.rcWork.top;
  }, 10s)) << rc.right - rc.left << " x " << rc.bottom - rc.top;
  // 6000 by 4000 is a ratio of 1.5. The fitted size is whole pixels, so a small deviation is
  // allowed: at a height of 1000, widths from about 1490 to 1510 pass.
  EXPECT_NEAR (static_cast<double> (rc.right - rc.left) / (rc.bottom - rc.top), 1.5, 0.01);
  EXPECT_GE (rc.left, mi.rcWork.left);
  EXPECT_LE (rc.right, mi.rcWork.right);
  Quit (p);
}

TEST_F (PelaUi, CtrlVPastesTheClipboardAndTheWindowTakesDrops)
{
  ovtest::Process p;
  HWND main = Start (p);
  ASSERT_NE (main, nullptr);
  // OLE keeps a registered drop target as a window property of this name, which another process
  // can look up too.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return GetPropW (main, L"OleDropTargetInterface") != nullptr; }, 10s))
    << "the main window is registered as a drop target once it is drawn";

  ASSERT_TRUE (ovtest::SetClipboardText (L"C:\\pictures\\pasted.png"));

  ASSERT_TRUE (ovtest::SendChord (main, { VK_CONTROL }, 'V'));
  EXPECT_TRUE (UiLogHas ("Received a CF_UNICODETEXT paste!"));
  Quit (p);
  // One read is enough here, because the process has ended and adds nothing more to its log.
  EXPECT_NE (UiLog ().find ("Disabling the dragdrop target..."), std::string::npos);
  // The clipboard belongs to the whole desktop session, so the pasted path is removed for whatever
  // runs next.
  if (OpenClipboard (nullptr)) { EmptyClipboard (); CloseClipboard (); }
}
