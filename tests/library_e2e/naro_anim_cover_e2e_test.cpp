// The real NARO.exe under Wine with games of the user's own whose covers are GIFs: the
// selected game's animated cover plays in the cover pane (frames of the file's colours in
// turn in the presented frames); a game whose GIF has 1001 frames shows its still image,
// says why it does not play, keeps answering and exits cleanly; in the grid, the animated
// game's cell plays while hovered and stays on one frame once the pointer leaves.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <harness/harness.h>
#include "harness/pela_image_test_bytes.h"
#include "harness/launcher/custom_game_seed.h"

using namespace std::chrono_literals;
using namespace pela_test;

namespace
{
  // A GIF of w x h whose frame i is one colour of the table (1 red, 2 green, 3 blue), each
  // shown for delay hundredths of a second.
  bytes_t ColourGif (uint16_t w, uint16_t h, const std::vector<uint8_t>& colours, uint16_t delay)
  {
    std::vector<gif_frame_s> list;
    for (uint8_t c : colours)
      list.push_back ({ 0, 0, w, h, 1, delay, std::vector<uint8_t> (size_t (w) * h, c) });
    return GifOf (w, h, list);
  }

  // Pixels of the window whose channel (0 red, 1 green, 2 blue) is strong and the other
  // two weak.
  size_t Count (const ovtest::Screenshot& shot, const RECT& rc, int channel)
  {
    size_t n = 0;
    for (LONG y = std::max<LONG> (rc.top, 0); y < std::min<LONG> (rc.bottom, shot.height); ++y)
      for (LONG x = std::max<LONG> (rc.left, 0); x < std::min<LONG> (rc.right, shot.width); ++x)
      {
        const uint8_t* p = shot.at (x, y);
        bool hue = p [channel] > 90;
        for (int c = 0; c < 3 && hue; ++c)
          hue = c == channel || p [c] * 2 < p [channel];
        n += hue;
      }
    return n;
  }

  constexpr DWORD kAnimated = 21, kTooMany = 22;
  constexpr size_t kCoverPixels = 40000;  // well inside a 300 x 450 cover shown in the pane
  constexpr size_t kTilePixels  = 4000;   // well inside a grid cell

  class NaroAnimCoverE2E : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
      ovtest::SetSettingDword (L"Logging", 6);
      ovtest::SetSettingBool (L"First Launch", true);          // opens on the Library tab
      ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice of the view over it
      ovtest::SetSettingDword (L"SDR", 0);
      ovtest::SetSettingDword (L"UI Width", 1000);
      ovtest::SetSettingDword (L"UI Height", 700);
      ovtest::SetSettingDword (L"Last Selected Platform", 3);
      ovtest::SetSettingBool (L"Fade Covers", false);
      ovtest::SetSettingDword (L"Dim Covers", 0);
      ovtest::SetSettingDword (L"Library Animated Covers", 3);  // always
      const std::wstring exe = m_game / L"game.exe";
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));
      CreateDirectoryW ((m_dir / L"Assets").c_str (), nullptr);
      CreateDirectoryW ((m_dir / L"Assets\\Custom").c_str (), nullptr);
      const struct { DWORD id; const wchar_t* name; bytes_t cover; } games [] = {
        { kAnimated, L"Animated Alpha", ColourGif (300, 450, { 1, 2, 3 }, 25) },
        { kTooMany,  L"Too Many Frames", ColourGif (8, 12, std::vector<uint8_t> (1001, 3), 5) },
      };
      for (const auto& g : games)
      {
        ASSERT_TRUE (libe2e::SeedCustomGame (g.id, g.name, exe, m_game.path ()));
        CreateDirectoryW (Assets (g.id).c_str (), nullptr);
        ASSERT_TRUE (ovtest::WriteFileText (Assets (g.id) + L"cover.gif", std::string (g.cover.begin (), g.cover.end ())));
      }
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
    }
    std::wstring Assets (DWORD id) { return m_dir / (L"Assets\\Custom\\" + std::to_wstring (id) + L"\\"); }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }
    // Starts the launcher on the game, runs check on its window, and quits it.
    void Run (DWORD selected, const std::function<void (HWND)>& check)
    {
      ovtest::SetSettingDword (L"Last Selected", selected);
      DeleteFileW ((m_dir / L"NARO.log").c_str ());
      ovtest::Process p;
      ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
      const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
      ASSERT_NE (w.hwnd, nullptr);
      ASSERT_TRUE (ovtest::WaitUntil ([&] { return Log ().find ("Presented first frame!") != std::string::npos; }, 60s)) << Log ();
      check (w.hwnd);
      DWORD_PTR answer = 0;
      EXPECT_NE (SendMessageTimeoutW (w.hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0) << "the window keeps answering";
      ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
      EXPECT_TRUE (p.wait (30s)) << "the launcher did not exit";
      EXPECT_EQ (p.exitCode (), 0u);
      const std::string log = Log ();
      EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
    }
    // The colours the cover pane showed in turn (0 red, 1 green, 2 blue), read back until
    // every one of wanted was seen or the deadline passed.
    std::vector<int> Watch (HWND window, const std::vector<int>& wanted, std::chrono::milliseconds deadline)
    {
      std::vector<int> seen;
      ovtest::WaitUntil ([&] {
        ovtest::Screenshot shot;
        RECT rc;
        GetWindowRect (window, &rc);
        if (! ovtest::CaptureScreen (shot, 10s))
          return false;
        for (int c = 0; c < 3; ++c)
          if (Count (shot, rc, c) > kCoverPixels && (seen.empty () || seen.back () != c))
            seen.push_back (c);
        return std::all_of (wanted.begin (), wanted.end (), [&] (int c) { return std::find (seen.begin (), seen.end (), c) != seen.end (); });
      }, deadline);
      return seen;
    }

    std::wstring    m_image = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
    ovtest::TempDir m_game { L"anim-e2e-game" };
    ovtest::TempDir m_dir { L"anim-e2e" };
    std::wstring    m_exe = m_dir / m_image;
  };
}

TEST_F (NaroAnimCoverE2E, TheSelectedGifPlaysAndOneOfTooManyFramesStaysStill)
{
  // Red, green and blue in turn, 250 ms each: the presented frames change on their own.
  Run (kAnimated, [&] (HWND w) {
    const std::vector<int> seen = Watch (w, { 0, 1, 2 }, 30s);
    EXPECT_GE (seen.size (), 3u) << "colours shown in turn: " << seen.size () << "\n" << Log ();
  });
  EXPECT_NE (Log ().find ("[Image Processing] Loaded 3 frames ("), std::string::npos) << Log ();
  // Its cache beside the cover, the sides rounded up to multiples of 4.
  WIN32_FIND_DATAW found { };
  const HANDLE find = FindFirstFileW ((Assets (kAnimated) + L"cover-thumb-anim-*.anim").c_str (), &found);
  ASSERT_NE (find, INVALID_HANDLE_VALUE) << "the animated cover's cache";
  FindClose (find);
  int cw = 0, ch = 0;
  EXPECT_EQ (swscanf (found.cFileName, L"cover-thumb-anim-%dx%d.anim", &cw, &ch), 2);
  EXPECT_TRUE (cw > 0 && cw % 4 == 0 && ch % 4 == 0) << cw << " x " << ch;

  // 1001 frames: the still image (blue) stays, with the reason in the log.
  Run (kTooMany, [&] (HWND w) {
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return Log ().find ("Animated cover has too many frames (1001): ") != std::string::npos; }, 30s)) << Log ();
    const std::vector<int> seen = Watch (w, { 2 }, 20s);
    EXPECT_EQ (seen, (std::vector<int> { 2 })) << "the still cover";
  });
}

TEST_F (NaroAnimCoverE2E, AGridCellPlaysWhileHoveredAndPausesWhenLeft)
{
  ovtest::SetSettingDword (L"Library View", 1);
  ovtest::SetSettingDword (L"Library Animated Covers", 2);  // when hovered
  ovtest::SetSettingDword (L"Library Grid Animation Memory", 256);
  Run (kTooMany, [&] (HWND w) {
    // The animated game's still thumbnail: its first frame, red.  Nothing else is red.
    ovtest::Screenshot shot;
    RECT rc { };
    ASSERT_TRUE (ovtest::WaitUntil ([&] {
      GetWindowRect (w, &rc);
      return ovtest::CaptureScreen (shot, 10s) && Count (shot, rc, 0) > kTilePixels;
    }, 60s)) << "the animated game's thumbnail\n" << Log ();
    long long sx = 0, sy = 0, n = 0;
    for (LONG y = std::max<LONG> (rc.top, 0); y < std::min<LONG> (rc.bottom, shot.height); ++y)
      for (LONG x = std::max<LONG> (rc.left, 0); x < std::min<LONG> (rc.right, shot.width); ++x)
        if (const uint8_t* p = shot.at (x, y); p [0] > 90 && p [1] * 2 < p [0] && p [2] * 2 < p [0])
        {
          sx += x; sy += y; ++n;
        }
    const POINT tile { LONG (sx / n), LONG (sy / n) };
    EXPECT_EQ (Count (shot, rc, 1), 0u) << "not playing before the pointer comes";

    // Hovered: green and blue follow red (the full-size cover first, then its thumbnail).
    // The pointer goes there once, with the launcher in front: a window in the background
    // has the pointer only from its mouse messages, which a resting pointer stops sending.
    SetForegroundWindow (w);
    ASSERT_TRUE (ovtest::WaitUntil ([&] { return GetForegroundWindow () == w; }, 10s)) << "the launcher in front";
    ASSERT_TRUE (ovtest::MouseMoveTo (tile, w));
    std::vector<int> seen;
    const bool played = ovtest::WaitUntil ([&] {
      if (! ovtest::CaptureScreen (shot, 10s))
        return false;
      for (int c : { 0, 1 })
        if (Count (shot, rc, c) > kTilePixels && (seen.empty () || seen.back () != c))
          seen.push_back (c);
      return seen.size () >= 4;
    }, 30s);
    POINT cursor { };
    GetCursorPos (&cursor);
    EXPECT_TRUE (played) << "red and green in turn while hovered: " << seen.size () << " changes; the pointer at " << cursor.x
                         << "," << cursor.y << " for " << tile.x << "," << tile.y << ", over the launcher: "
                         << (WindowFromPoint (cursor) == w) << ", in front: " << (GetForegroundWindow () == w) << "\n" << Log ();

    // Left: one frame stays.  The leave taken shows as a cell that two captures in a row
    // show alike; then a fixed interval, as the run checks that nothing plays during it.
    ASSERT_TRUE (ovtest::MouseMoveTo ({ rc.right - 8, rc.bottom - 8 }, w));
    ovtest::Screenshot a, b;
    size_t last [2] = { SIZE_MAX, SIZE_MAX };
    ASSERT_TRUE (ovtest::WaitUntil ([&] {
      if (! ovtest::CaptureScreen (a, 10s))
        return false;
      const size_t now [2] = { Count (a, rc, 0), Count (a, rc, 1) };
      const bool still = now [0] == last [0] && now [1] == last [1];
      last [0] = now [0];
      last [1] = now [1];
      return still;
    }, 30s)) << "the cell stops playing once the pointer left";
    Sleep (800);  // more than three frames of the file: none of them may show
    ASSERT_TRUE (ovtest::CaptureScreen (b, 10s));
    for (int c : { 0, 1 })
    {
      const size_t before = Count (a, rc, c), after = Count (b, rc, c);
      EXPECT_LE (before > after ? before - after : after - before, kTilePixels / 4) << "colour " << c << ": " << before << " then " << after;
    }
  });
}
