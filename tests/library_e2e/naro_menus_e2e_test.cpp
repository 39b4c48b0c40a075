// The real NARO.exe under Wine with one game of the user's own: the filter row's options
// button, reached from the filter field with the keyboard as a user does (Ctrl+F, Tab,
// Enter), opens the empty-space menu; "Sort by" > "Last played" chosen with the arrow keys
// stores "Library Sort" 2; the launcher then exits cleanly.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <harness/harness.h>
#include "harness/launcher/custom_game_seed.h"
#include <stores/NARO/custom_library.h>

using namespace std::chrono_literals;

namespace
{
  constexpr DWORD kGameId = 8;

  class NaroMenusE2E : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
      ovtest::SetSettingDword (L"Logging", 6);
      ovtest::SetSettingBool (L"First Launch", true);   // opens on the Library tab
      ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice of the view over it
      ovtest::SetSettingDword (L"UI Width", 1000);
      ovtest::SetSettingDword (L"UI Height", 700);
      ovtest::SetSettingDword (L"Library Sort", 0);
      ovtest::SetSettingDword (L"Last Selected", kGameId);
      ovtest::SetSettingDword (L"Last Selected Platform", 3);

      const std::wstring exe = m_game / L"beta.exe";
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));
      ASSERT_TRUE (libe2e::SeedCustomGame (kGameId, L"Beta Quest", exe, m_game.path ()));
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
    // Frames the launcher built: its window thread answers a sent message in its pump,
    // and its loop builds a frame between two pumps, so each answer after the first
    // follows a frame built after the one before.  False when it did not answer in time.
    static bool FramesBuilt (HWND w, int frames)
    {
      for (int i = 0; i <= frames; ++i)
      {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW (w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) == 0)
          return false;
      }
      return true;
    }
    // The screen alike before and after the launcher built frames: it drew what it had to.
    // Two captures apart in time do not show that on a loaded machine, where a frame can
    // take longer than both (a blank window while the start-up changes its device, a
    // popup opened but not yet drawn).  The last capture is kept in m_shown.
    bool Settled (HWND w, std::chrono::milliseconds deadline)
    {
      ovtest::Screenshot before;
      return ovtest::WaitUntil ([&] {
        if (! ovtest::CaptureScreen (before, 10s) || ! FramesBuilt (w, 3) || ! ovtest::CaptureScreen (m_shown, 10s))
          return false;
        return before.rgb == m_shown.rgb;
      }, deadline);
    }
    size_t LogCount (const std::string& line)
    {
      const std::string log = Log ();
      size_t n = 0;
      for (size_t at = log.find (line); at != std::string::npos; at = log.find (line, at + line.size ()))
        ++n;
      return n;
    }
    // One key, and the next one only once the launcher has shown what this one did: the
    // screen differs from the settled one before the key, then settles again.  Keys sent
    // faster than the launcher builds frames meet in one frame, and a popup takes the
    // keyboard's cursor a frame after it opens, so a fixed pause between keys loses them
    // when frames are slow.  A key that leaves a text field focused (its caret may blink)
    // cannot wait for a settled screen: it waits for the log line that says the field
    // took the keyboard (logged), since any other change (artwork loaded again after the
    // start-up's device move, fading in) would pass for the key's.  What the keys did is
    // checked on the stored setting.
    void Key (HWND w, WORD vk, std::initializer_list<WORD> mods = { }, const char* logged = nullptr)
    {
      const size_t before = logged != nullptr ? LogCount (logged) : 0;
      const auto sent = std::chrono::steady_clock::now ();
      ASSERT_TRUE (ovtest::SendChord (w, mods, vk));
      if (logged != nullptr)
      {
        ASSERT_TRUE (ovtest::WaitUntil ([&] { return LogCount (logged) > before; }, 30s))
          << "key " << vk << ": no \"" << logged << "\"\n" << Log ();
      }
      ovtest::Screenshot now;
      ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::CaptureScreen (now, 10s) && now.rgb != m_shown.rgb; }, 30s))
        << "key " << vk << " changed nothing on the screen";
      m_shown = std::move (now);
      if (logged == nullptr)
      {
        ASSERT_TRUE (Settled (w, 30s)) << "key " << vk;
      }
      std::printf ("[ measure  ] key %u shown after %lld ms\n", static_cast<unsigned> (vk),
                   static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now () - sent).count ()));
    }

    ovtest::Screenshot m_shown;
    std::wstring    m_image = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
    ovtest::TempDir m_game { L"menus-e2e-game" };
    ovtest::TempDir m_dir { L"menus-e2e" };
    std::wstring    m_exe = m_dir / m_image;
  };
}

TEST_F (NaroMenusE2E, FilterOptionsButtonOpensTheEmptySpaceMenuAndLastPlayedIsStored)
{
  ovtest::Process p;
  ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);
  ASSERT_TRUE (LogHas ("[Library] Swapped in the new library data!", 60s)) << Log ();
  ASSERT_TRUE (LogHas ("Presented first frame!", 30s)) << Log ();
  // The start-up draws on a software device and moves to the hardware one once that is
  // made, with a new swap chain: the keys begin after that.
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    const std::string log = Log ();
    return log.find ("Switched from WARP to the D3D11 device") != std::string::npos ||
           log.find ("Staying on WARP") != std::string::npos ||
           log.find ("Creating the hardware device instead") != std::string::npos;
  }, 60s)) << Log ();

  // The library drawn and settled.
  ASSERT_TRUE (Settled (w.hwnd, 30s));

  // Into the filter field, on to its options button, pressed: the menu opens with the
  // keyboard's cursor on its first item ("Add game"); "Sort by" is the next, its third
  // item "Last played".
  Key (w.hwnd, 'F', { VK_CONTROL }, "[Library] The filter field has the keyboard.");
  for (const WORD vk : { VK_TAB, VK_RETURN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN })
  {
    Key (w.hwnd, vk);
    ASSERT_FALSE (HasFatalFailure ()) << Log ();
  }
  EXPECT_TRUE (ovtest::WaitUntil ([] { return ovtest::ReadSettingDword (L"Library Sort") == 2; }, 10s))
    << "Library Sort is " << ovtest::ReadSettingDword (L"Library Sort") << "\n" << Log ();

  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  EXPECT_TRUE (p.wait (30s));
  EXPECT_EQ (p.exitCode (), 0u);
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
}
