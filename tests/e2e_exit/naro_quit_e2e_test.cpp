// Quitting the real NARO.exe while its grid's covers load, by Ctrl+Q and by the window's own
// close button: the window goes at once, the process ends with code 0, with no FATAL line
// and no crash dump, and what the launcher keeps over a restart is in the registry again
// (the values are taken out while it runs, so only its exit can have written them).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <harness/harness.h>
#include <harness/launcher/custom_game_seed.h>

using namespace std::chrono_literals;

namespace
{
  constexpr DWORD kFirstGame = 300, kGames = 24, kSelected = kFirstGame + 5;

  std::vector<std::wstring> ReadList (const wchar_t* name)
  {
    wchar_t buffer [1024] = { };
    DWORD size = sizeof (buffer);
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kSettingsKey, name, RRF_RT_REG_MULTI_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
      return { };
    std::vector<std::wstring> out;
    for (const wchar_t* at = buffer; *at != L'\0'; at += wcslen (at) + 1)
      out.emplace_back (at);
    return out;
  }
  void WriteList (const wchar_t* name, const std::wstring& packed)   // "a\0b\0" with the last terminator implied
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kSettingsKey, name, REG_MULTI_SZ, packed.c_str (),
                     static_cast<DWORD> ((packed.size () + 1) * sizeof (wchar_t)));
  }

  // Whether a frame shows the pixel in the close button's hovered red (the program's
  // failure colour as the renderer outputs it), within 30 s.
  bool ShowsRed (POINT at)
  {
    return ovtest::WaitUntil ([&] {
      ovtest::Screenshot shot;
      if (! ovtest::CaptureScreen (shot, 10s) || at.x < 0 || at.y < 0 || at.x >= shot.width || at.y >= shot.height)
        return false;
      const uint8_t* p = shot.at (at.x, at.y);
      return p [0] >= 96 && p [1] * 3 < p [0] && p [2] * 3 < p [0];
    }, 30s);
  }

  class NaroQuitE2E : public testing::TestWithParam<bool>   // true: the close button, false: Ctrl+Q
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
      ovtest::SetSettingDword (L"Logging", 6);
      ovtest::SetSettingBool (L"First Launch", true);
      ovtest::SetSettingDword (L"Library View", 1);                  // the grid: a cover per cell
      ovtest::SetSettingBool (L"Library View Chosen", true);
      ovtest::SetSettingBool (L"Minimize To Notification Area On Close", false);
      ovtest::SetSettingBool (L"Open At Cursor Position", false);
      ovtest::SetSettingBool (L"Remember Category State", true);
      ovtest::SetSettingDword (L"UI Width", 1000);
      ovtest::SetSettingDword (L"UI Height", 975);
      ovtest::SetSettingDword (L"UI Position X", 120);
      ovtest::SetSettingDword (L"UI Position Y", 20);
      ovtest::SetSettingDword (L"Last Selected", kSelected);
      ovtest::SetSettingDword (L"Last Selected Platform", 3);        // the user's own games
      WriteList (L"Categories", std::wstring (L"Puzzles\0Shooters\0", 17));
      WriteList (L"Categories State", std::wstring (L"1\0" L"0\0", 4));
      ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"NARO.ini", ""));  // not a first run: the stored place holds

      // Games of the user's own with large covers, so that thumbnails are being built
      // while the launcher quits.
      const std::wstring exe = m_game / L"game.exe", cover = m_game / L"cover.png";
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));
      ASSERT_TRUE (ovtest::WriteFileText (cover, ovtest::SolidPng (0x3060A0, 600, 900)));
      CreateDirectoryW ((m_dir / L"Assets").c_str (), nullptr);
      CreateDirectoryW ((m_dir / L"Assets\\Custom").c_str (), nullptr);
      for (DWORD id = kFirstGame; id < kFirstGame + kGames; ++id)
      {
        ASSERT_TRUE (libe2e::SeedCustomGame (id, L"Quit Game " + std::to_wstring (id), exe, m_game.path ()));
        const std::wstring assets = m_dir / (L"Assets\\Custom\\" + std::to_wstring (id));
        CreateDirectoryW (assets.c_str (), nullptr);
        if (! CreateHardLinkW ((assets + L"\\cover.png").c_str (), cover.c_str (), nullptr))
        {
          ASSERT_TRUE (CopyFileW (cover.c_str (), (assets + L"\\cover.png").c_str (), FALSE));
        }
      }
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
    }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }
    bool LogHas (const std::string& line, std::chrono::milliseconds deadline)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (line) != std::string::npos; }, deadline);
    }

    std::wstring    m_image = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
    ovtest::TempDir m_game { L"quit-e2e-game" };
    ovtest::TempDir m_dir { L"quit-e2e" };
    std::wstring    m_exe = m_dir / m_image;
  };
}

TEST_P (NaroQuitE2E, QuitsAtOnceWithEverythingSaved)
{
  const bool byButton = GetParam ();
  ovtest::Process p;
  ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) {
    return m.visible && m.rect.left == 120 && m.rect.top == 20; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);
  ASSERT_TRUE (LogHas ("Presented first frame!", 60s)) << Log ();
  ASSERT_TRUE (LogHas ("Texture to load: ", 60s)) << "the covers are loading\n" << Log ();

  // Only the exit can write these back.
  const std::vector<std::wstring> categories = ReadList (L"Categories");
  ASSERT_GE (categories.size (), 2u);
  for (const wchar_t* name : { L"UI Width", L"UI Height", L"UI Position X", L"UI Position Y", L"UI Maximized",
                               L"Last Selected", L"Last Selected Platform", L"Categories State" })
    ovtest::DeleteSetting (name);

  auto asked = std::chrono::steady_clock::now ();
  if (byButton)
  {
    // The title bar's close button: the rightmost, 30 wide, inside the window's padding.
    // The pointer comes from inside the window, so that the program sees it arrive even
    // where an earlier run left it on the same spot.
    const POINT at { w.rect.right - 8 - 15, w.rect.top + 16 };
    SetForegroundWindow (w.hwnd);
    ASSERT_TRUE (ovtest::MouseMoveTo ({ (w.rect.left + w.rect.right) / 2, w.rect.top + 200 }, w.hwnd));
    ASSERT_TRUE (ovtest::MouseMoveTo (at, w.hwnd));
    // Pressed only once a frame shows the button hovered, in the program's close colour.
    ASSERT_TRUE (ShowsRed ({ at.x - 8, at.y })) << "the close button was not shown hovered";
    asked = std::chrono::steady_clock::now ();
    ASSERT_TRUE (ovtest::MouseButton (0, true, w.hwnd));
    ovtest::MouseButton (0, false, nullptr);   // the window may be gone by the time the release is taken
  }
  else
    ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  // The window goes as soon as the quit is taken, before any of the tear-down.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return IsWindowVisible (w.hwnd) == FALSE; }, 30s)) << "the window was not hidden";
  const auto hidden = std::chrono::steady_clock::now ();
  ASSERT_TRUE (p.wait (30s)) << "the launcher did not exit\n" << Log ();
  const auto ended = std::chrono::steady_clock::now ();
  std::printf ("[ measure  ] %s: window hidden after %lld ms, process ended after %lld ms\n", byButton ? "close button" : "Ctrl+Q",
               static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (hidden - asked).count ()),
               static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (ended - asked).count ()));

  EXPECT_EQ (p.exitCode (), 0u);
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
  EXPECT_NE (log.find ("Exiting process with code 0"), std::string::npos) << log;
  EXPECT_EQ (log.find ("did not end within"), std::string::npos) << "every thread ended in time\n" << log;
  EXPECT_FALSE (ovtest::FileExists (m_dir / L"NARO.dmp")) << "a crash at exit";

  EXPECT_EQ (ovtest::ReadSettingDword (L"UI Width"), 1000u);
  EXPECT_EQ (ovtest::ReadSettingDword (L"UI Height"), 975u);
  EXPECT_EQ (ovtest::ReadSettingDword (L"UI Position X"), 120u);
  EXPECT_EQ (ovtest::ReadSettingDword (L"UI Position Y"), 20u);
  BYTE maximised = 0xFF;
  DWORD size = 1;
  EXPECT_EQ (RegGetValueW (HKEY_CURRENT_USER, ovtest::kSettingsKey, L"UI Maximized", RRF_RT_REG_BINARY, nullptr, &maximised, &size),
             ERROR_SUCCESS);
  EXPECT_EQ (maximised, 0);
  EXPECT_EQ (ovtest::ReadSettingDword (L"Last Selected"), kSelected);
  EXPECT_EQ (ovtest::ReadSettingDword (L"Last Selected Platform"), 3u);
  EXPECT_EQ (ReadList (L"Categories"), categories);
  EXPECT_EQ (ReadList (L"Categories State").size (), categories.size ()) << "one open or closed state per category";
}

INSTANTIATE_TEST_SUITE_P (Ways, NaroQuitE2E, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& info) { return info.param ? "CloseButton" : "CtrlQ"; });
