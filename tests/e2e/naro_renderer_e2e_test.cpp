// The real NARO.exe draws its main window with Direct3D 11 under Wine: the window, the
// start-up lines, what the screen shows, closing, a maximised start and efficiency mode.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include <imgui.h>

#include <harness/harness.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_style.h>

using namespace std::chrono_literals;

namespace
{
  size_t Count (const std::string& text, const std::string& what)
  {
    size_t n = 0;
    for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
      ++n;
    return n;
  }

  class NaroRenderer : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      for (const wchar_t* v : { L"UI Width", L"UI Height", L"UI Position X", L"UI Position Y", L"UI Maximized",
                                L"Efficiency Mode", L"Logging", L"SDR" })
        ovtest::DeleteSetting (v);
      ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice dimming the window
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      for (const wchar_t* v : { L"Efficiency Mode", L"Logging", L"UI Maximized", L"SDR", L"Library View Chosen" })
        ovtest::DeleteSetting (v);
    }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }
    bool LogHas (const std::string& text, std::chrono::milliseconds deadline = 30s)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (text) != std::string::npos; }, deadline);
    }
    HWND Start (ovtest::Process& p, int show = SW_SHOWNORMAL)
    {
      if (!p.start (m_exe, L"", m_dir.path (), show))
        return nullptr;
      return ovtest::WaitForWindow (L"NARO_ImGuiWindow", p.pid (), 30s);
    }

    ovtest::TempDir m_dir { L"narorenderer" };
    std::wstring    m_exe = m_dir / L"NARO.exe";
  };
}

TEST_F (NaroRenderer, DrawsItsFrameAndClosesCleanly)
{
  // 8-bit SDR: Wine shows a 16-bit float target's linear values as they are, without the
  // conversion the system makes for the display, so only sRGB output reads back exactly.
  ovtest::SetSettingDword (L"SDR", 0);
  ovtest::Process naro;
  HWND main = Start (naro);
  ASSERT_NE (main, nullptr);
  const LONG style = GetWindowLongW (main, GWL_STYLE);
  EXPECT_EQ (style & WS_POPUP, WS_POPUP) << "a borderless window";
  EXPECT_EQ (style & WS_CAPTION, 0);
  ASSERT_TRUE (LogHas ("Presented first frame! Init -> Present took "));
  ASSERT_TRUE (LogHas ("Added the notification icon"));

  // The screen: the window shows the style's window background with text on it.
  RECT rc;
  GetWindowRect (main, &rc);
  // The style the launcher applies, built the same way here.
  ImGuiStyle theme;
  NARO_ImGui_SetStyle (theme);
  // The content area, a child region with the child background, fills most of the
  // window; a theme whose child background is see-through shows the window's own.
  const ImVec4 bg = theme.Colors [ImGuiCol_ChildBg].w >= 1.0f ? theme.Colors [ImGuiCol_ChildBg] : theme.Colors [ImGuiCol_WindowBg];
  const int want [3] = { static_cast<int> (bg.x * 255.0f + 0.5f), static_cast<int> (bg.y * 255.0f + 0.5f),
                         static_cast<int> (bg.z * 255.0f + 0.5f) };
  // The presented frame reaches the X screen a little after the log says so (a loaded
  // machine may take seconds): read the screen again until the window shows more than
  // one colour, within a deadline.
  std::map<uint32_t, size_t> histogram;
  size_t bright = 0;
  const auto deadline = std::chrono::steady_clock::now () + 20s;
  do
  {
    ovtest::Screenshot shot;
    ASSERT_TRUE (ovtest::CaptureScreen (shot, 30s));
    histogram.clear ();
    bright = 0;
    for (int y = std::max<LONG> (rc.top, 0); y < std::min<LONG> (rc.bottom, shot.height); ++y)
      for (int x = std::max<LONG> (rc.left, 0); x < std::min<LONG> (rc.right, shot.width); ++x)
      {
        const uint8_t* p = shot.at (x, y);
        ++histogram [(p [0] << 16) | (p [1] << 8) | p [2]];
        if (p [0] > want [0] + 60 && p [1] > want [1] + 60 && p [2] > want [2] + 60)
          ++bright;
      }
    if (histogram.size () > 1 && bright > 30)
      break;
    std::this_thread::sleep_for (250ms);
  } while (std::chrono::steady_clock::now () < deadline);
  ASSERT_FALSE (histogram.empty ());
  EXPECT_GT (histogram.size (), 1u) << "not a single colour";
  const auto dominant = std::max_element (histogram.begin (), histogram.end (),
                                          [] (const auto& a, const auto& b) { return a.second < b.second; })->first;
  EXPECT_NEAR (static_cast<int> ((dominant >> 16) & 0xFF), want [0], 2);
  EXPECT_NEAR (static_cast<int> ((dominant >> 8) & 0xFF), want [1], 2);
  EXPECT_NEAR (static_cast<int> (dominant & 0xFF), want [2], 2);
  EXPECT_GT (bright, 30u) << "text pixels";

  const std::string log = Log ();
  EXPECT_EQ (Count (log, "The swapchain format has been changed:"), 1u) << log;

  PostMessageW (main, WM_CLOSE, 0, 0);
  ASSERT_TRUE (naro.wait (30s));
  EXPECT_EQ (naro.exitCode (), 0u);
  EXPECT_TRUE (LogHas ("Exiting process with code 0", 2s));
}

TEST_F (NaroRenderer, ShowCommandThreeMaximisesTheWindowOnce)
{
  ovtest::Process naro;
  HWND main = Start (naro, SW_SHOWMAXIMIZED);
  ASSERT_NE (main, nullptr);
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return IsZoomed (main) != FALSE; }, 30s));
  ASSERT_TRUE (LogHas ("Presented first frame!"));
  RECT client;
  GetClientRect (main, &client);
  const std::string resolution = "| Resolution       | " + std::to_string (client.right) + "x" + std::to_string (client.bottom);
  EXPECT_TRUE (LogHas (resolution)) << "the swap chain follows the maximised size";
  PostMessageW (main, WM_CLOSE, 0, 0);
  ASSERT_TRUE (naro.wait (30s));
  EXPECT_EQ (naro.exitCode (), 0u);
}

TEST_F (NaroRenderer, EfficiencyModeInTheBackgroundAndBack)
{
  ovtest::SetSettingBool (L"Efficiency Mode", true);
  ovtest::SetSettingDword (L"Logging", 5);
  ovtest::Process naro;
  HWND main = Start (naro);
  ASSERT_NE (main, nullptr);
  ASSERT_TRUE (LogHas ("Added the notification icon"));

  // Another program's window takes the foreground; NARO idles in the background.
  HWND other = CreateWindowExW (0, L"STATIC", L"foreground", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                                nullptr, nullptr);
  SetForegroundWindow (other);
  SetFocus (other);
  ASSERT_TRUE (LogHas ("Engaging efficiency mode", 30s));
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return GetPriorityClass (naro.handle ()) == IDLE_PRIORITY_CLASS; }, 10s));
  ovtest::WaitUntil ([] { return false; }, 2s);
  EXPECT_EQ (Count (Log (), "Engaging efficiency mode"), 1u) << "once";

  // Back to NARO, in front as the system reports it (its activation reaches the program
  // before any later message), then one input it has not seen yet.
  SetForegroundWindow (main);
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return GetForegroundWindow () == main; }, 10s));
  PostMessageW (main, WM_MOUSEMOVE, 0, MAKELPARAM (50, 60));
  EXPECT_TRUE (LogHas ("Disengaged efficiency mode", 20s));
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return GetPriorityClass (naro.handle ()) == NORMAL_PRIORITY_CLASS; }, 10s));
  DestroyWindow (other);
  PostMessageW (main, WM_CLOSE, 0, 0);
  ASSERT_TRUE (naro.wait (30s));
}

TEST_F (NaroRenderer, WithoutTheSettingEfficiencyModeNeverEngages)
{
  ovtest::SetSettingBool (L"Efficiency Mode", false);
  ovtest::SetSettingDword (L"Logging", 5);
  ovtest::Process naro;
  HWND main = Start (naro);
  ASSERT_NE (main, nullptr);
  ASSERT_TRUE (LogHas ("Added the notification icon"));
  HWND other = CreateWindowExW (0, L"STATIC", L"foreground", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                                nullptr, nullptr);
  SetForegroundWindow (other);
  for (int i = 0; i < 8; ++i)  // activity in the background arms nothing either
  {
    PostMessageW (main, WM_MOUSEMOVE, 0, MAKELPARAM (10 + i, 10));
    ovtest::WaitUntil ([] { return false; }, 400ms);
  }
  ovtest::WaitUntil ([] { return false; }, 1500ms);
  EXPECT_EQ (Log ().find ("Engaging efficiency mode"), std::string::npos);
  EXPECT_EQ (GetPriorityClass (naro.handle ()), static_cast<DWORD> (NORMAL_PRIORITY_CLASS));
  DestroyWindow (other);
  PostMessageW (main, WM_CLOSE, 0, 0);
  ASSERT_TRUE (naro.wait (30s));
}
