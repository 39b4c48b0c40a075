// The real NARO.exe under Wine with three games of the user's own, two with covers of
// different sizes and one without, whose cover comes from a loopback cover proxy: in the
// list view the selected cover shows in the presented frame; in the grid view every cell
// shows its game's cover scaled to the cell, its cache file is written and decodes to the
// same picture, and a second start shows them again from the files without building them.
// The list rows show the games' icons, broken ones left out; a quit while forty thumbnails
// are being built, or while icon threads wait for a device that does not come, ends
// cleanly; a changed cover reported for the selected game is loaded again once, one
// reported for another game not at all.  In the grid, the game menu's
// "Cover" > "Refresh" fetches a cover again and rebuilds its cell, the multi-selection's
// menu moves three games into a category that db.json keeps over a restart, and the filter
// row's clear button brings back the cells a filter hid.  The launcher exits cleanly each
// time.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <harness/frame_look.h>
#include <harness/harness.h>
#include "harness/launcher/custom_game_seed.h"
#include <harness/loopback_server.h>
#include <stores/NARO/custom_library.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/ov_image/ov_image.h>


using namespace std::chrono_literals;

namespace
{
  struct game_s
  {
    DWORD        id;
    const wchar_t* name;
    uint32_t     rgb;        // the cover's one colour
    int          w, h;       // its size; 0: no cover of its own
    uint32_t     rgb2;       // the second colour of its patterned cover
  };
  const game_s kGames [] = {
    { 11, L"Alpha Red",  0xD02020, 600, 900, 0xE0C020 },
    { 12, L"Beta Green", 0x20C020, 300, 450, 0xC020C0 },
    { 13, L"Gamma Blue", 0x2040E0, 0,   0,   0xE08020 },   // from the proxy, 240 x 360
  };

  // The patterned cover: split at a third of its width and a quarter of its height, the
  // game's colour top left and bottom right, its second colour in the two other parts, so
  // that a flip, a crop or a scale that misses the cell moves a border.  At (fx, fy), the
  // place as fractions of the width and height.
  uint32_t PatternAt (const game_s& g, double fx, double fy)
  {
    return (fx < 1.0 / 3.0) == (fy < 0.25) ? g.rgb : g.rgb2;
  }
  std::string PatternPng (const game_s& g, int w, int h)
  {
    return ovtest::Png (w, h, [&] (int x, int y) { return PatternAt (g, (x + 0.5) / w, (y + 0.5) / h); });
  }

  // How well a picture of w x h (pixel (x, y) through at) shows the game's pattern scaled
  // to it: pixels within band of a border of the pattern or within edge of its own edge
  // are left out (filtering, BC7 blocks, rounded corners and the cell's outline), the
  // others count as wrong when a channel is off by more than tolerance.
  struct match_s
  {
    size_t compared = 0, wrong = 0;
    bool   good (void) const { return compared > 1000 && wrong * 100 <= compared; }
  };
  template <typename At>
  match_s MatchPattern (const game_s& g, int w, int h, At at, int band, int edge, int tolerance)
  {
    match_s m;
    for (int y = edge; y < h - edge; ++y)
      for (int x = edge; x < w - edge; ++x)
      {
        const double fx = (x + 0.5) / w, fy = (y + 0.5) / h;
        if (std::abs (fx - 1.0 / 3.0) * w < band || std::abs (fy - 0.25) * h < band)
          continue;
        const uint32_t want = PatternAt (g, fx, fy);
        const uint8_t* p    = at (x, y);
        ++m.compared;
        m.wrong += std::abs (p [0] - int ((want >> 16) & 0xFF)) > tolerance || std::abs (p [1] - int ((want >> 8) & 0xFF)) > tolerance ||
                   std::abs (p [2] - int (want & 0xFF)) > tolerance;
      }
    return m;
  }

  // The game's cell in the window: the columns and rows with at least 40 pixels of either
  // of its colours (every pixel of its cell has one; an icon or a mark of the colour
  // elsewhere has fewer).
  RECT CellOf (const ovtest::Screenshot& shot, const RECT& rc, const game_s& g)
  {
    const auto ofColour = [] (const uint8_t* p, uint32_t rgb) {
      return std::abs (p [0] - int ((rgb >> 16) & 0xFF)) <= 48 && std::abs (p [1] - int ((rgb >> 8) & 0xFF)) <= 48 &&
             std::abs (p [2] - int (rgb & 0xFF)) <= 48;
    };
    const LONG x0 = std::max<LONG> (rc.left, 0), x1 = std::min<LONG> (rc.right, shot.width);
    const LONG y0 = std::max<LONG> (rc.top, 0), y1 = std::min<LONG> (rc.bottom, shot.height);
    if (x1 <= x0 || y1 <= y0)
      return RECT { };
    std::vector<int> columns (size_t (x1 - x0), 0), rows (size_t (y1 - y0), 0);
    for (LONG y = y0; y < y1; ++y)
      for (LONG x = x0; x < x1; ++x)
        if (const uint8_t* p = shot.at (x, y); ofColour (p, g.rgb) || ofColour (p, g.rgb2))
          ++columns [size_t (x - x0)], ++rows [size_t (y - y0)];
    RECT cell { LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN };
    for (size_t i = 0; i < columns.size (); ++i)
      if (columns [i] >= 40)
        cell.left = std::min (cell.left, x0 + LONG (i)), cell.right = std::max (cell.right, x0 + LONG (i) + 1);
    for (size_t i = 0; i < rows.size (); ++i)
      if (rows [i] >= 40)
        cell.top = std::min (cell.top, y0 + LONG (i)), cell.bottom = std::max (cell.bottom, y0 + LONG (i) + 1);
    return cell.left < cell.right && cell.top < cell.bottom ? cell : RECT { };
  }
  match_s MatchCell (const ovtest::Screenshot& shot, const RECT& cell, const game_s& g)
  {
    return MatchPattern (g, int (cell.right - cell.left), int (cell.bottom - cell.top),
                         [&] (int x, int y) { return shot.at (cell.left + x, cell.top + y); }, 3, 6, 40);
  }

  // Pixels of the window of the colour's hue: its strongest channel well above the other
  // two (the frame may scale or tint a cover a little).
  size_t Count (const ovtest::Screenshot& shot, const RECT& rc, uint32_t rgb)
  {
    const int want [3] = { int ((rgb >> 16) & 0xFF), int ((rgb >> 8) & 0xFF), int (rgb & 0xFF) };
    const int main = want [0] >= want [1] && want [0] >= want [2] ? 0 : want [1] >= want [2] ? 1 : 2;
    size_t n = 0;
    for (LONG y = std::max<LONG> (rc.top, 0); y < std::min<LONG> (rc.bottom, shot.height); ++y)
      for (LONG x = std::max<LONG> (rc.left, 0); x < std::min<LONG> (rc.right, shot.width); ++x)
      {
        const uint8_t* p = shot.at (x, y);
        bool hue = p [main] > 90;
        for (int c = 0; c < 3 && hue; ++c)
          hue = c == main || p [c] * 2 < p [main];
        n += hue;
      }
    return n;
  }

  // The pixels of the window near a colour (each channel within 48 of it), with their box
  // and their mean place (a cover's cell, whatever small marks of the colour lie elsewhere).
  struct near_s
  {
    size_t n = 0;
    LONG   left = LONG_MAX, top = LONG_MAX, right = LONG_MIN, bottom = LONG_MIN;
    double sumX = 0.0, sumY = 0.0;
    POINT  centre (void) const { return n == 0 ? POINT { 0, 0 } : POINT { LONG (sumX / double (n)), LONG (sumY / double (n)) }; }
  };
  near_s Near (const ovtest::Screenshot& shot, const RECT& rc, uint32_t rgb)
  {
    const int want [3] = { int ((rgb >> 16) & 0xFF), int ((rgb >> 8) & 0xFF), int (rgb & 0xFF) };
    near_s out;
    for (LONG y = std::max<LONG> (rc.top, 0); y < std::min<LONG> (rc.bottom, shot.height); ++y)
      for (LONG x = std::max<LONG> (rc.left, 0); x < std::min<LONG> (rc.right, shot.width); ++x)
      {
        const uint8_t* p = shot.at (x, y);
        if (std::abs (p [0] - want [0]) > 48 || std::abs (p [1] - want [1]) > 48 || std::abs (p [2] - want [2]) > 48)
          continue;
        ++out.n;
        out.sumX += double (x), out.sumY += double (y);
        out.left = std::min (out.left, x), out.right = std::max (out.right, x);
        out.top = std::min (out.top, y), out.bottom = std::max (out.bottom, y);
      }
    return out;
  }

  bool Same (const near_s& a, const near_s& b)
  {
    return a.n == b.n && a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }

  // The lines of a log that hold what and end with tail.
  size_t Lines (const std::string& log, const std::string& what, const std::string& tail = "")
  {
    size_t n = 0;
    for (size_t at = log.find (what); at != std::string::npos; at = log.find (what, at + 1))
    {
      const size_t end = log.find_first_of ("\r\n", at);
      const std::string line = log.substr (at, end == std::string::npos ? std::string::npos : end - at);
      n += line.size () >= tail.size () && line.compare (line.size () - tail.size (), tail.size (), tail) == 0;
    }
    return n;
  }

  std::vector<std::wstring> Thumbnails (const std::wstring& folder)
  {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d { };
    const HANDLE f = FindFirstFileW ((folder + L"cover-thumb-*.dds").c_str (), &d);
    if (f == INVALID_HANDLE_VALUE)
      return out;
    do out.push_back (folder + d.cFileName); while (FindNextFileW (f, &d));
    FindClose (f);
    return out;
  }

  uint64_t WriteTime (const std::wstring& path)
  {
    WIN32_FILE_ATTRIBUTE_DATA a { };
    if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &a))
      return 0;
    return (static_cast<uint64_t> (a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
  }

  class NaroArtworkE2E : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
      ovtest::SetSettingDword (L"Logging", 6);
      ovtest::SetSettingBool (L"First Launch", true);
      ovtest::SetSettingDword (L"SDR", 0);
      ovtest::SetSettingDword (L"UI Width", 1000);
      ovtest::SetSettingDword (L"UI Height", 700);
      ovtest::SetSettingDword (L"Last Selected", kGames [0].id);
      ovtest::SetSettingDword (L"Last Selected Platform", 3);
      ovtest::SetSettingBool (L"Fade Covers", false);
      ovtest::SetSettingDword (L"Dim Covers", 0);
      ovtest::SetMachineValue (L"IGDB Cover Proxy Host", m_server.origin ());
      ovtest::SetMachineValue (L"IGDB Image Host", m_server.origin ());
      m_server.set ("/v1/search/Gamma%20Blue", 200, R"({"cover":{"image_id":"co13"},"game":{"name":"Gamma Blue"}})");
      m_server.set ("/igdb/image/upload/t_1080p/co13.jpg", 200, ovtest::SolidPng (kGames [2].rgb, 240, 360));

      const std::wstring exe = m_game / L"game.exe";
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));
      for (const game_s& g : kGames)
      {
        ASSERT_TRUE (libe2e::SeedCustomGame (g.id, g.name, exe, m_game.path ()));
        CreateDirectoryW ((m_dir / L"Assets").c_str (), nullptr);
        CreateDirectoryW ((m_dir / L"Assets\\Custom").c_str (), nullptr);
        CreateDirectoryW (Assets (g).c_str (), nullptr);
        if (g.w != 0)
        {
          ASSERT_TRUE (ovtest::WriteFileText (Assets (g) + L"cover.png", ovtest::SolidPng (g.rgb, g.w, g.h)));
        }
      }
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
      ovtest::SetMachineValue (L"IGDB Cover Proxy Host", L"");
      ovtest::SetMachineValue (L"IGDB Image Host", L"");
    }
    // Starts the launcher and waits for its first frame.
    ovtest::MainWindow_s Start (ovtest::Process& p)
    {
      DeleteFileW ((m_dir / L"NARO.log").c_str ());
      if (! p.start (m_exe, L"", m_dir.path ()))
        return { };
      const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
      if (w.hwnd != nullptr && ! LogHas ("Presented first frame!", 60s))
        return { };
      return w;
    }
    // Waits until the frame shows what seen says; the last capture and the window's place.
    bool Shows (HWND w, const std::function<bool (const ovtest::Screenshot&, const RECT&)>& seen, ovtest::Screenshot& shot, RECT& rc,
                std::chrono::milliseconds deadline = 60s)
    {
      const bool shown = ovtest::WaitUntil ([&] {
        GetWindowRect (w, &rc);
        return ovtest::CaptureScreen (shot, 10s) && seen (shot, rc);
      }, deadline);
      if (! shown)
      {
        static int n = 0;
        const std::string name = "Z:\\tmp\\art-e2e-shows-" + std::to_string (++n) + ".ppm";
        if (FILE* f = std::fopen (name.c_str (), "wb"))
        {
          std::fprintf (f, "P6 %d %d 255\n", shot.width, shot.height);
          std::fwrite (shot.rgb.data (), 1, shot.rgb.size (), f);
          std::fclose (f);
        }
      }
      return shown;
    }
    // Whether a pixel shows the theme's hovered colour, that of a menu's highlighted line
    // (the keyboard's, or the pointer's; the runs keep the default theme).
    static bool Highlighted (const ovtest::Screenshot& shot, LONG x, LONG y)
    {
      static const uint32_t colour = ovtest::ThemeColour (NARO_Theme_Dynamic, false, ImGuiCol_HeaderHovered);
      const uint8_t* p = shot.at (x, y);
      return ovtest::NearColour ((uint32_t (p [0]) << 16) | (uint32_t (p [1]) << 8) | p [2], colour);
    }
    // An arrow key in a menu open at the pointer, then the frame that shows it taken: the
    // highlight moved to another line (or into a submenu it opened) below and right of at,
    // at least a line's worth of pixels taking or leaving the hovered colour.  A key the
    // menu does not show fails with the count seen.
    static void MenuKey (HWND w, WORD vk, POINT at, const RECT& rc)
    {
      const RECT area { std::max (at.x - 8, rc.left), std::max (at.y - 8, rc.top), std::min<LONG> (at.x + 520, rc.right),
                        std::min<LONG> (at.y + 420, rc.bottom) };
      ovtest::Screenshot before, now;
      ASSERT_TRUE (ovtest::CaptureScreen (before, 10s));
      ASSERT_TRUE (ovtest::SendChord (w, { }, vk));
      size_t moved = 0;
      ASSERT_TRUE (ovtest::WaitUntil ([&] {
        if (! ovtest::CaptureScreen (now, 10s) || now.width != before.width || now.height != before.height)
          return false;
        moved = 0;
        for (LONG y = std::max<LONG> (area.top, 0); y < std::min<LONG> (area.bottom, now.height); ++y)
          for (LONG x = std::max<LONG> (area.left, 0); x < std::min<LONG> (area.right, now.width); ++x)
            moved += Highlighted (before, x, y) != Highlighted (now, x, y);
        return moved >= 300;
      }, 20s)) << "key " << vk << ": the menu's highlight did not move (" << moved << " pixels changed to or from its colour)";
    }
    void Quit (ovtest::Process& p, HWND w)
    {
      ASSERT_TRUE (ovtest::SendChord (w, { VK_CONTROL }, 'Q'));
      EXPECT_TRUE (p.wait (30s)) << "the launcher did not exit";
      EXPECT_EQ (p.exitCode (), 0u);
      const std::string log = Log ();
      EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
    }
    std::wstring Assets (const game_s& g) { return m_dir / (L"Assets\\Custom\\" + std::to_wstring (g.id) + L"\\"); }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }
    bool LogHas (const std::string& line, std::chrono::milliseconds deadline)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (line) != std::string::npos; }, deadline);
    }
    // Starts the launcher, waits until the frame shows what seen says, and quits it.
    void Run (const std::function<bool (const ovtest::Screenshot&, const RECT&)>& seen, const char* what)
    {
      DeleteFileW ((m_dir / L"NARO.log").c_str ());
      ovtest::Process p;
      ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
      const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
      ASSERT_NE (w.hwnd, nullptr);
      ASSERT_TRUE (LogHas ("Presented first frame!", 60s)) << Log ();
      ovtest::Screenshot shot;
      RECT rc = w.rect;
      const bool shown = ovtest::WaitUntil ([&] {
        GetWindowRect (w.hwnd, &rc);
        return ovtest::CaptureScreen (shot, 10s) && seen (shot, rc);
      }, 60s);
      for (const game_s& g : kGames)
        std::printf ("[ measure  ] %ls: %zu pixels of its colour\n", g.name, Count (shot, rc, g.rgb));
      if (! shown)
      {
        // The frame as last seen, for a look at what it showed instead.
        static int n = 0;
        const std::string name = "Z:\\tmp\\art-e2e-" + std::to_string (++n) + ".ppm";
        if (FILE* f = std::fopen (name.c_str (), "wb"))
        {
          std::fprintf (f, "P6 %d %d 255\n", shot.width, shot.height);
          std::fwrite (shot.rgb.data (), 1, shot.rgb.size (), f);
          std::fclose (f);
        }
      }
      EXPECT_TRUE (shown) << what << "\n" << Log ();
      ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
      const bool ended = p.wait (30s);
      EXPECT_TRUE (ended) << "the launcher did not exit\n" << Log ().substr (Log ().size () > 6000 ? Log ().size () - 6000 : 0);
      EXPECT_EQ (p.exitCode (), 0u);
      const std::string log = Log ();
      EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
    }

    std::wstring           m_image = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
    ovtest::TempDir        m_game { L"art-e2e-game" };
    ovtest::TempDir        m_dir { L"art-e2e" };
    std::wstring           m_exe = m_dir / m_image;
    ovtest::LoopbackServer m_server;
  };
}

TEST_F (NaroArtworkE2E, TheSelectedCoverThenTheGridsThumbnailsShowAndComeBackFromTheirFiles)
{
  // Patterned covers of three sizes, the coverless game's from the proxy.
  for (const game_s& g : kGames)
    if (g.w != 0)
    {
      ASSERT_TRUE (ovtest::WriteFileText (Assets (g) + L"cover.png", PatternPng (g, g.w, g.h)));
    }
  m_server.set ("/igdb/image/upload/t_1080p/co13.jpg", 200, PatternPng (kGames [2], 240, 360));

  // The list view (chosen, so no first-start popup covers the pane): the selected game's
  // cover, loaded by its worker, fills the cover pane.
  ovtest::SetSettingBool (L"Library View Chosen", true);
  Run ([&] (const ovtest::Screenshot& s, const RECT& rc) { return Count (s, rc, kGames [0].rgb) + Count (s, rc, kGames [0].rgb2) > 40000; },
       "the selected cover");
  EXPECT_TRUE (Log ().find ("Texture is live! Swapping it in.") != std::string::npos);

  // The grid view: every cell shows its game's cover scaled to the cell.
  ovtest::SetSettingDword (L"Library View", 1);
  ovtest::SetSettingBool (L"Library View Chosen", true);
  std::map<DWORD, std::pair<RECT, match_s>> cells;
  const auto everyCell = [&] (const ovtest::Screenshot& s, const RECT& rc) {
    bool all = true;
    for (const game_s& g : kGames)
    {
      const RECT    cell = CellOf (s, rc, g);
      const match_s m    = cell.right > cell.left ? MatchCell (s, cell, g) : match_s { };
      cells [g.id] = { cell, m };
      all = all && m.good ();
    }
    return all;
  };
  const auto report = [&] (const char* when) {
    for (const game_s& g : kGames)
    {
      const auto& [cell, m] = cells [g.id];
      std::printf ("[ measure  ] %s, %ls: cell %ld,%ld %ldx%ld, %zu of %zu pixels off the scaled cover\n", when, g.name, cell.left, cell.top,
                   cell.right - cell.left, cell.bottom - cell.top, m.wrong, m.compared);
      EXPECT_TRUE (m.good ()) << when << ": " << g.id;
    }
  };
  Run (everyCell, "every cell shows its cover scaled to the cell");
  report ("built");
  const std::string built = Log ();
  EXPECT_EQ (ovtest::ReadFileText (Assets (kGames [2]) + L"cover-original.jpg"), PatternPng (kGames [2], 240, 360))
    << "the coverless game's cover from the proxy";

  // The cache files: one per game, a BC7 picture of the size in its name that shows the
  // cover scaled to that size.
  std::map<std::wstring, uint64_t> files;
  for (const game_s& g : kGames)
  {
    const std::vector<std::wstring> thumbs = Thumbnails (Assets (g));
    EXPECT_EQ (thumbs.size (), 1u) << "one cache file for " << g.id;
    for (const std::wstring& t : thumbs)
    {
      files [t] = WriteTime (t);
      int w = 0, h = 0;
      ASSERT_EQ (swscanf (t.c_str () + t.find_last_of (L'\\') + 1, L"cover-thumb-%dx%d.dds", &w, &h), 2) << g.id;
      DirectX::TexMetadata meta { };
      DirectX::ScratchImage image, pixels;
      ASSERT_TRUE (SUCCEEDED (DirectX::LoadFromDDSFile (t.c_str (), DirectX::DDS_FLAGS_NONE, &meta, image))) << g.id;
      EXPECT_EQ (meta.width, size_t (w));
      EXPECT_EQ (meta.height, size_t (h));
      EXPECT_TRUE (meta.format == DXGI_FORMAT_BC7_UNORM || meta.format == DXGI_FORMAT_BC7_UNORM_SRGB) << int (meta.format);
      ASSERT_TRUE (SUCCEEDED (DirectX::Decompress (*image.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, pixels))) << g.id;
      const DirectX::Image& d = *pixels.GetImage (0, 0, 0);
      const match_s m = MatchPattern (g, w, h, [&] (int x, int y) { return d.pixels + size_t (y) * d.rowPitch + size_t (x) * 4; }, 4, 0, 12);
      std::printf ("[ measure  ] %ls: %dx%d cache file, %zu of %zu pixels off the scaled cover\n", g.name, w, h, m.wrong, m.compared);
      EXPECT_TRUE (m.good ()) << g.id;
    }
  }

  // Started again: the same cells, from the same files, with nothing decoded or compressed.
  Run (everyCell, "every cell again, from the cache files");
  report ("from the files");
  for (const auto& [file, time] : files)
    EXPECT_EQ (WriteTime (file), time) << "not built again";
  const std::string again = Log ();
  const auto loads = [] (const std::string& log, const game_s& g) {
    const std::string cover = "\\Custom\\" + std::to_string (g.id) + "\\cover";
    size_t n = 0;
    for (size_t at = log.find ("Texture to load: "); at != std::string::npos; at = log.find ("Texture to load: ", at + 1))
      n += log.substr (at, log.find ('\n', at) - at).find (cover) != std::string::npos;
    return n;
  };
  for (const game_s& g : { kGames [1], kGames [2] })  // not selected: only their thumbnails read their covers
  {
    EXPECT_GT (loads (built, g), 0u) << g.id << ": the first start builds from the cover";
    EXPECT_EQ (loads (again, g), 0u) << g.id << ": the second start reads no cover";
  }
  EXPECT_NE (built.find ("Thumbnails: "), std::string::npos) << "the first start compresses";
  EXPECT_EQ (again.find ("Thumbnails: "), std::string::npos) << "the second start compresses nothing";
  EXPECT_EQ (m_server.targets ().size (), 2u) << "the proxy is asked once per cover, and only in the first run that needs it";
}

// A changed cover reported to the launcher's notification window (another job wrote the file):
// for another game nothing is loaded; for the selected game its cover is loaded again, once,
// and the pane shows the new file.
TEST_F (NaroArtworkE2E, ACoverChangeReloadsTheSelectedCoverOnce)
{
  constexpr uint32_t kNew = 0x9040E0;  // no cover has this colour
  ovtest::SetSettingDword (L"Library View", 0);
  ovtest::SetSettingBool (L"Library View Chosen", true);
  ovtest::Process p;
  const ovtest::MainWindow_s w = Start (p);
  ASSERT_NE (w.hwnd, nullptr) << Log ();
  const HWND notify = ovtest::WaitForWindow (NARO_NOTIFY_CLASS, p.pid (), 30s);
  ASSERT_NE (notify, nullptr);
  const auto lines = [&] (const char* what) { return Lines (Log (), what); };
  const auto workers = [&] { return lines ("NARO_LibCoverWorker thread started!"); };
  // Settled: the launcher has moved to its hardware device (which loads the cover again) or
  // stayed on WARP, and every cover worker started so far has ended.
  ovtest::WaitUntil ([&] { return lines ("Switched from WARP to the D3D11 device") + lines ("Staying on WARP") > 0; }, 15s);
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return workers () > 0 && lines ("NARO_LibCoverWorker thread stopped!") == workers (); }, 30s)) << Log ();
  ovtest::Screenshot shot;
  RECT rc = w.rect;
  ASSERT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT& r) { return Count (s, r, kGames [0].rgb) > 40000; }, shot, rc))
    << "the selected cover\n" << Log ();
  const size_t before = workers ();
  // The notice of a job the library tab did not start (no toast): the store in the low word.
  const auto changed = [&] (const game_s& g) { return PostMessageW (notify, NARO_WM_COVER_CHANGED, g.id, 3 | 0x20000) != FALSE; };

  ASSERT_TRUE (changed (kGames [1]));
  // A fixed interval, as the run checks that nothing happens during it: no worker starts.
  EXPECT_FALSE (ovtest::WaitUntil ([&] { return workers () > before; }, 1500ms)) << "another game's cover is not the pane's";

  ASSERT_TRUE (ovtest::WriteFileText (Assets (kGames [0]) + L"cover.png", ovtest::SolidPng (kNew, 600, 900)));
  ASSERT_TRUE (changed (kGames [0]));
  EXPECT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT& r) {
    return Near (s, r, kNew).n > 40000 && Count (s, r, kGames [0].rgb) < 200;
  }, shot, rc, 30s)) << "the new cover in the pane\n" << Log ();
  // A fixed interval again: no second worker starts during it.
  EXPECT_FALSE (ovtest::WaitUntil ([&] { return workers () > before + 1; }, 1500ms)) << "loaded again once";
  EXPECT_EQ (workers (), before + 1);
  Quit (p, w.hwnd);
}

// The list view's rows show each game's own icon, read back from the presented frame cell by
// cell; a corrupt and a truncated icon leave their cells empty, each load of them giving one
// line, and the launcher runs on and exits cleanly.
TEST_F (NaroArtworkE2E, ListRowsShowTheGamesIconsAndSkipBrokenOnes)
{
  // One colour per icon, none of them a cover's; the broken ones are made from PNGs of their
  // own colour, so a partial decode would show.
  constexpr uint32_t kAlphaIcon = 0xD020D0, kBetaIcon = 0x20D0D0, kCorruptIcon = 0x8020D0, kCutIcon = 0x20D060;
  ASSERT_TRUE (ovtest::WriteFileText (Assets (kGames [0]) + L"icon.png", ovtest::SolidPng (kAlphaIcon, 64, 64)));
  ASSERT_TRUE (ovtest::WriteFileText (Assets (kGames [1]) + L"icon.png", ovtest::SolidPng (kBetaIcon, 64, 64)));
  std::string corrupt = ovtest::SolidPng (kCorruptIcon, 64, 64);
  for (size_t i = 40; i < corrupt.size (); i += 7)
    corrupt [i] = static_cast<char> (corrupt [i] ^ 0x5A);
  ASSERT_TRUE (ovtest::WriteFileText (Assets (kGames [2]) + L"icon.png", corrupt));
  const game_s truncated { 14, L"Delta Cut", 0, 0, 0 };
  ASSERT_TRUE (libe2e::SeedCustomGame (truncated.id, truncated.name, m_game / L"game.exe", m_game.path ()));
  CreateDirectoryW (Assets (truncated).c_str (), nullptr);
  const std::string cut = ovtest::SolidPng (kCutIcon, 64, 64);
  ASSERT_TRUE (ovtest::WriteFileText (Assets (truncated) + L"icon.png", cut.substr (0, cut.size () / 2)));
  ovtest::SetSettingDword (L"Library View", 0);
  ovtest::SetSettingBool (L"Library View Chosen", true);

  ovtest::Process p;
  const ovtest::MainWindow_s w = Start (p);
  ASSERT_NE (w.hwnd, nullptr) << Log ();
  ovtest::Screenshot shot;
  RECT rc = w.rect;
  // Both good icons in place and unchanged since the capture before.
  near_s alpha, beta, alphaBefore, betaBefore;
  ASSERT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT& r) {
    alphaBefore = alpha, betaBefore = beta;
    alpha = Near (s, r, kAlphaIcon), beta = Near (s, r, kBetaIcon);
    return alpha.n >= 16 * 16 && beta.n >= 16 * 16 && Same (alpha, alphaBefore) && Same (beta, betaBefore);
  }, shot, rc)) << "the two good icons in the list\n" << Log ();

  // Each good icon fills a square cell of the rows' icon size with its own colour; the rows
  // are in name order (Alpha Red, Beta Green, Delta Cut, Gamma Blue), one pitch apart.
  for (const near_s* icon : { &alpha, &beta })
  {
    const LONG side = icon->right - icon->left + 1;
    EXPECT_EQ (icon->bottom - icon->top + 1, side) << "a square cell";
    EXPECT_GE (side, 16);
    EXPECT_LE (side, 48);
    EXPECT_EQ (icon->n, static_cast<size_t> (side * side)) << "the whole cell in the icon's colour";
  }
  EXPECT_EQ (alpha.left, beta.left) << "the icons stand in one column";
  const LONG side = alpha.right - alpha.left + 1, pitch = beta.top - alpha.top;
  EXPECT_GT (pitch, side) << "Beta Green's row is below Alpha Red's";
  EXPECT_LT (pitch, 3 * side);
  // The rows of the broken icons: their cells show what the row shows left of the cell.
  for (const int row : { 2, 3 })
  {
    SCOPED_TRACE (row == 2 ? "Delta Cut, the truncated icon" : "Gamma Blue, the corrupt icon");
    const LONG top = alpha.top + row * pitch;
    size_t other = 0;
    for (LONG y = top; y < top + side; ++y)
    {
      const uint8_t* bg = shot.at (alpha.left - 3, y);
      for (LONG x = alpha.left; x < alpha.left + side; ++x)
      {
        const uint8_t* q = shot.at (x, y);
        other += std::abs (q [0] - bg [0]) > 8 || std::abs (q [1] - bg [1]) > 8 || std::abs (q [2] - bg [2]) > 8;
      }
    }
    EXPECT_EQ (other, 0u) << "an empty cell";
  }
  const RECT window { 0, 0, shot.width, shot.height };
  EXPECT_EQ (Near (shot, window, kCorruptIcon).n + Near (shot, window, kCutIcon).n, 0u) << "nothing of the broken icons is drawn";
  Quit (p, w.hwnd);

  // The icons are loaded once per texture load of the library: after the list came in, and
  // again when the launcher moved from its first (WARP) device to the hardware device, which
  // makes every texture again.  Each load of a broken icon names it once; the good ones never.
  const std::string log = Log ();
  EXPECT_NE (log.find ("[Image Processing] Processed image in"), std::string::npos);
  const size_t rounds = 1 + Lines (log, "Switched from WARP to the D3D11 device");
  for (const game_s& g : { kGames [0], kGames [1], kGames [2], truncated })
  {
    SCOPED_TRACE (g.id);
    const std::string icon = "\\" + std::to_string (g.id) + "\\icon.png";
    const size_t loads = Lines (log, "Texture to load: ", icon), failures = Lines (log, "[Library] Could not decode ", icon + ".");
    EXPECT_GE (loads, 1u);
    EXPECT_LE (loads, rounds) << "an icon is loaded again only when every texture is";
    EXPECT_EQ (failures, g.id == kGames [0].id || g.id == kGames [1].id ? 0u : loads) << "one line per load of a broken icon";
  }
}

// Quitting the grid while its thumbnails are still being built: the launcher ends within its
// exit bound with code 0, no FATAL line and no crash dump.
TEST_F (NaroArtworkE2E, QuittingWhileThumbnailsAreBuiltEndsCleanly)
{
  ovtest::SetSettingDword (L"Library View", 1);
  ovtest::SetSettingBool (L"Library View Chosen", true);
  // Forty more games whose covers are one large file, linked where the file system allows.
  // A builder's decode runs to its end at the exit: at 600 x 900 the dozen in flight end
  // within the exit's bound on a busy two-core machine, and still outlast the quit.
  const std::wstring cover = m_game / L"large-cover.png";
  ASSERT_TRUE (ovtest::WriteFileText (cover, ovtest::SolidPng (0x808030, 600, 900)));
  std::vector<game_s> more;
  for (DWORD id = 100; id < 140; ++id)
    more.push_back ({ id, L"Bulk", 0x808030, 600, 900 });
  for (const game_s& g : more)
  {
    const std::wstring name = L"Bulk Game " + std::to_wstring (g.id);
    ASSERT_TRUE (libe2e::SeedCustomGame (g.id, name, m_game / L"game.exe", m_game.path ()));
    CreateDirectoryW (Assets (g).c_str (), nullptr);
    const std::wstring target = Assets (g) + L"cover.png";
    if (! CreateHardLinkW (target.c_str (), cover.c_str (), nullptr))
    {
      ASSERT_TRUE (CopyFileW (cover.c_str (), target.c_str (), FALSE));
    }
  }

  DeleteFileW ((m_dir / L"NARO.log").c_str ());
  ovtest::Process p;
  ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);
  // The first thumbnail files are being read: the builders are under way.
  ASSERT_TRUE (LogHas ("Texture to load: ", 60s)) << Log ();
  const auto asked = std::chrono::steady_clock::now ();
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  // The exit's own bound is checked below (its log line).  On a busy machine the window
  // thread, among thirty-odd builders, may take ten seconds to reach the key and its
  // shutdown before that bound starts: the wait leaves room for both.
  EXPECT_TRUE (p.wait (60s)) << "the launcher did not exit\n" << Log ();
  std::printf ("[ measure  ] exit after %lld ms; %zu of %zu thumbnails written\n",
               static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now () - asked).count ()),
               static_cast<size_t> (std::count_if (more.begin (), more.end (), [&] (const game_s& g) { return ! Thumbnails (Assets (g)).empty (); })),
               more.size ());
  EXPECT_EQ (p.exitCode (), 0u);
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
  EXPECT_EQ (log.find ("did not end within"), std::string::npos) << "every artwork thread stopped in time\n" << log;
  EXPECT_FALSE (ovtest::FileExists (m_dir / L"NARO.dmp")) << "a crash at exit";
}

// Quitting the list while its icon threads (and the cover's) wait for a UI device that does
// not come: the launcher, built with its artwork threads held away from the device, ends
// within its exit bound with code 0, no FATAL line, no crash dump and no thread left over.
TEST_F (NaroArtworkE2E, QuittingWhileIconThreadsWaitForTheDeviceEndsCleanly)
{
  const std::wstring held = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_naro_device_held.exe";
  ASSERT_TRUE (CopyFileW (held.c_str (), m_exe.c_str (), FALSE)) << "the launcher as it runs here, under its own name";
  // Ten more games with icons: more than the eight icon threads that may run at once.
  const std::string icon = ovtest::SolidPng (0x20D0D0, 64, 64);
  for (DWORD id = 200; id < 210; ++id)
  {
    const game_s g { id, L"Icon", 0, 0, 0 };
    ASSERT_TRUE (libe2e::SeedCustomGame (g.id, L"Icon Game " + std::to_wstring (g.id), m_game / L"game.exe", m_game.path ()));
    CreateDirectoryW (Assets (g).c_str (), nullptr);
    ASSERT_TRUE (ovtest::WriteFileText (Assets (g) + L"icon.png", icon));
  }
  ovtest::SetSettingDword (L"Library View", 0);
  ovtest::SetSettingBool (L"Library View Chosen", true);

  ovtest::Process p;
  const ovtest::MainWindow_s w = Start (p);
  ASSERT_NE (w.hwnd, nullptr) << Log ();
  // Eight icon threads and the cover's are waiting for the device.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return Lines (Log (), "[Device held] A thread waits for the UI's device.") >= 9; }, 30s)) << Log ();
  const auto asked = std::chrono::steady_clock::now ();
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  EXPECT_TRUE (p.wait (20s)) << "the launcher did not exit\n" << Log ();
  std::printf ("[ measure  ] exit after %lld ms\n",
               static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now () - asked).count ()));
  EXPECT_EQ (p.exitCode (), 0u);
  const std::string log = Log ();
  EXPECT_EQ (Lines (log, "An icon worker was spawned successfully!"), 8u) << "no ninth icon thread while eight wait";
  EXPECT_EQ (Lines (log, "[Image Processing] Processed image in"), 0u) << "no texture without a device";
  EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
  EXPECT_EQ (log.find ("did not end within"), std::string::npos) << "every artwork thread stopped in time\n" << log;
  EXPECT_FALSE (ovtest::FileExists (m_dir / L"NARO.dmp")) << "a crash at exit";
}

// The grid's game menu, opened with a right click on a cell: "Cover" > "Refresh" on a game
// whose cover was fetched earlier deletes the fetched files and the cell's thumbnail; the
// cover is fetched again from the cover proxy, the cell shows it, and its thumbnail file
// is built again from it.
// A new user's colour depth (no "SDR" value of their own) shows each cell in its cover's
// own colour: the frame decodes the sRGB of a cover once, whatever buffer it draws into.
TEST_F (NaroArtworkE2E, AtTheDefaultColourDepthTheCellsHoldTheCoversOwnColours)
{
  ovtest::DeleteSetting (L"SDR");
  ovtest::SetSettingDword (L"Library View", 1);
  ovtest::SetSettingBool (L"Library View Chosen", true);
  std::map<DWORD, std::array<int, 3>> centres;
  Run ([&] (const ovtest::Screenshot& s, const RECT& rc) {
    bool all = true;
    for (const game_s& g : kGames)
    {
      const RECT cell = CellOf (s, rc, g);
      if (cell.right <= cell.left)
      {
        all = false;
        continue;
      }
      const uint8_t* p = s.at ((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
      centres [g.id] = { p [0], p [1], p [2] };
      all = all && std::abs (p [0] - int ((g.rgb >> 16) & 0xFF)) <= 2 && std::abs (p [1] - int ((g.rgb >> 8) & 0xFF)) <= 2 &&
            std::abs (p [2] - int (g.rgb & 0xFF)) <= 2;
    }
    return all;
  }, "every cell in its cover's colour");
  for (const auto& [id, c] : centres)
    std::printf ("[ measure  ] game %lu: cell centre %d,%d,%d\n", static_cast<unsigned long> (id), c [0], c [1], c [2]);
}

TEST_F (NaroArtworkE2E, GridCoverRefreshFetchesTheCoverAgainAndRebuildsTheThumbnail)
{
  constexpr uint32_t kStale = 0xE08020;  // the earlier fetch's cover: orange
  const game_s& g = kGames [2];
  ovtest::SetSettingDword (L"Library View", 1);
  ovtest::SetSettingBool (L"Library View Chosen", true);
  ASSERT_TRUE (ovtest::WriteFileText (Assets (g) + L"cover-original.jpg", ovtest::SolidPng (kStale, 240, 360)));
  ASSERT_TRUE (ovtest::WriteFileText (Assets (g) + L"cover-igdb.jpg", ovtest::SolidPng (kStale, 24, 36)));

  ovtest::Process p;
  const ovtest::MainWindow_s w = Start (p);
  ASSERT_NE (w.hwnd, nullptr) << Log ();
  ovtest::Screenshot shot;
  RECT rc = w.rect;
  // The grid with the earlier cover, settled: the cell where it was in the capture before.
  near_s stale, before;
  ASSERT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT& r) {
    before = stale;
    stale = Near (s, r, kStale);
    return Count (s, r, kGames [0].rgb) > 3000 && Count (s, r, kGames [1].rgb) > 3000 && stale.n > 3000 && Same (stale, before);
  }, shot, rc)) << "the grid with the earlier cover\n" << Log ();
  std::vector<std::wstring> thumbs;
  ASSERT_TRUE (ovtest::WaitUntil ([&] { thumbs = Thumbnails (Assets (g)); return thumbs.size () == 1; }, 30s));
  const std::string oldThumb = ovtest::ReadFileText (thumbs [0]);
  EXPECT_TRUE (m_server.targets ().empty ()) << "the earlier cover is used as it is";

  // A right click on the cell opens the game menu, made once with the launcher in front (a
  // click on a window in the background reaches it as its activation); the menu's last
  // items are "Cover" and "Open SteamGridDB", reached upwards with the keys, each key once
  // the frame showed the one before taken.
  const POINT at = stale.centre ();
  SetForegroundWindow (w.hwnd);
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return GetForegroundWindow () == w.hwnd; }, 10s)) << "the launcher in front";
  ASSERT_TRUE (ovtest::MouseMoveTo (at, w.hwnd));
  ASSERT_TRUE (ovtest::MouseClick (at, 1, w.hwnd));
  const RECT menuArea { at.x, at.y, std::min<LONG> (at.x + 200, rc.right), std::min<LONG> (at.y + 120, rc.bottom) };
  const auto menuShown = [&] (const ovtest::Screenshot& s, const RECT&) { return Near (s, menuArea, kStale).n < 200; };
  ASSERT_TRUE (Shows (w.hwnd, menuShown, shot, rc, 20s)) << "the game menu over the cell";
  for (const WORD vk : { VK_UP, VK_UP, VK_RIGHT, VK_DOWN })
    ASSERT_NO_FATAL_FAILURE (MenuKey (w.hwnd, vk, at, rc));
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { }, VK_RETURN));

  // The fetched files are gone and the cover comes from the proxy again.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ! ovtest::FileExists (Assets (g) + L"cover-igdb.jpg"); }, 15s)) << Log ();
  // The download replaces the cover: it is read only when it changed.
  const std::string fetched = ovtest::SolidPng (g.rgb, 240, 360);
  EXPECT_TRUE (ovtest::WaitForFileText (Assets (g) + L"cover-original.jpg", [&] (const std::string& t) { return t == fetched; }, 30s))
    << "the cover fetched again\n" << Log ();
  EXPECT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT& r) {
    return Count (s, r, g.rgb) > 3000 && Near (s, r, kStale).n < 200;
  }, shot, rc)) << "the cell shows the fetched cover\n" << Log ();
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    thumbs = Thumbnails (Assets (g));
    return thumbs.size () == 1 && ovtest::ReadFileText (thumbs [0]) != oldThumb && ! ovtest::ReadFileText (thumbs [0]).empty ();
  }, 30s)) << "the thumbnail is built again";
  Quit (p, w.hwnd);
}

// Three games selected in the grid with Ctrl and the mouse; the multi-selection's menu
// moves them into a category with one click; db.json holds it, and still holds it after
// the launcher has been started again.
TEST_F (NaroArtworkE2E, MultiSelectMenuMovesThreeGamesIntoACategoryThatOutlivesARestart)
{
  ovtest::SetSettingDword (L"Library View", 1);
  ovtest::SetSettingBool (L"Library View Chosen", true);
  const wchar_t names [] = L"Puzzle\0", states [] = L"1\0";
  RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kSettingsKey, L"Categories", REG_MULTI_SZ, names, sizeof (names));
  RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kSettingsKey, L"Categories State", REG_MULTI_SZ, states, sizeof (states));
  const std::wstring db = m_dir / L"Assets\\db.json";
  const auto inCategory = [&] {
    const std::string text = ovtest::ReadFileText (db);
    size_t n = 0;
    for (size_t at = text.find ("\"Category\": \"Puzzle\""); at != std::string::npos; at = text.find ("\"Category\": \"Puzzle\"", at + 1))
      ++n;
    return n;
  };

  {
    ovtest::Process p;
    const ovtest::MainWindow_s w = Start (p);
    ASSERT_NE (w.hwnd, nullptr) << Log ();
    ovtest::Screenshot shot;
    RECT rc = w.rect;
    // The three cells, settled: each where it was in the capture before.
    near_s cells [3], before [3];
    ASSERT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT& r) {
      bool settled = true;
      for (int i = 0; i < 3; ++i)
      {
        before [i] = cells [i];
        cells [i] = Near (s, r, kGames [i].rgb);
        settled = settled && cells [i].n > 3000 && Same (cells [i], before [i]);
      }
      return settled;
    }, shot, rc)) << "the three cells\n" << Log ();

    // The first game is the selected one; Ctrl with a click adds each of the others.
    INPUT ctrl = { };
    ctrl.type = INPUT_KEYBOARD;
    ctrl.ki.wVk = VK_CONTROL;
    ASSERT_EQ (SendInput (1, &ctrl, sizeof (INPUT)), 1u);
    for (int i = 1; i < 3; ++i)
    {
      EXPECT_TRUE (ovtest::MouseMoveTo (cells [i].centre (), w.hwnd));
      EXPECT_TRUE (ovtest::MouseClick (cells [i].centre (), 0, w.hwnd));
    }
    ctrl.ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ (SendInput (1, &ctrl, sizeof (INPUT)), 1u);

    // A right click on a selected cell opens the multi-selection's menu; its first item
    // is the "Category" submenu, whose first entry is the user's category.
    const POINT at = cells [2].centre ();
    ASSERT_TRUE (ovtest::MouseMoveTo (at, w.hwnd));
    ASSERT_TRUE (ovtest::MouseClick (at, 1, w.hwnd));
    const RECT menuArea { at.x, at.y, std::min<LONG> (at.x + 200, rc.right), std::min<LONG> (at.y + 120, rc.bottom) };
    ASSERT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT&) { return Near (s, menuArea, kGames [2].rgb).n < 200; },
                        shot, rc, 15s)) << "the menu over the cell";
    ASSERT_NO_FATAL_FAILURE (MenuKey (w.hwnd, VK_RIGHT, at, rc));   // the submenu, its first entry highlighted
    ASSERT_TRUE (ovtest::SendChord (w.hwnd, { }, VK_RETURN));
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return inCategory () == 3; }, 15s)) << ovtest::ReadFileText (db) << Log ();
    Quit (p, w.hwnd);
  }
  EXPECT_EQ (inCategory (), 3u);

  // Started again: the library is read back and written as it was read.
  ovtest::Process p;
  const ovtest::MainWindow_s w = Start (p);
  ASSERT_NE (w.hwnd, nullptr) << Log ();
  ASSERT_TRUE (LogHas ("[Library] Swapped in the new library data!", 60s)) << Log ();
  Quit (p, w.hwnd);
  EXPECT_EQ (inCategory (), 3u) << ovtest::ReadFileText (db);
}

// The filter row in the grid: a filter that matches no game empties the grid; its clear
// button, reached from the field with Tab, empties the filter and the cells come back.
TEST_F (NaroArtworkE2E, FilterClearButtonBringsTheGridBack)
{
  ovtest::SetSettingDword (L"Library View", 1);
  ovtest::SetSettingBool (L"Library View Chosen", true);
  ovtest::Process p;
  const ovtest::MainWindow_s w = Start (p);
  ASSERT_NE (w.hwnd, nullptr) << Log ();
  ovtest::Screenshot shot;
  RECT rc = w.rect;
  const auto cells = [&] (const ovtest::Screenshot& s, const RECT& r) {
    size_t shown = 0;
    for (const game_s& g : kGames)
      shown += Near (s, r, g.rgb).n > 3000;
    return shown;
  };
  ASSERT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT& r) { return cells (s, r) == 3; }, shot, rc))
    << "the three cells\n" << Log ();

  // Each key once the program showed the one before taken: Ctrl+F gives the field the
  // keyboard (its log line), the filter typed in one go empties the grid, Tab takes the
  // keyboard from the field to its clear button, Return there clears the filter.
  const auto logs = [&] (const std::string& line) { return Lines (Log (), line.c_str ()); };
  const size_t had = logs ("[Library] The filter field has the keyboard."), let = logs ("[Library] The filter field let the keyboard go.");
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'F'));
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return logs ("[Library] The filter field has the keyboard.") > had; }, 20s))
    << "Ctrl+F gives the filter field the keyboard\n" << Log ();
  std::vector<INPUT> typed;
  for (const WORD vk : { 'Z', 'Q', 'X' })
    for (const DWORD up : { DWORD (0), DWORD (KEYEVENTF_KEYUP) })
    {
      INPUT i = { };
      i.type       = INPUT_KEYBOARD;
      i.ki.wVk     = vk;
      i.ki.wScan   = static_cast<WORD> (MapVirtualKeyW (vk, MAPVK_VK_TO_VSC));
      i.ki.dwFlags = up;
      typed.push_back (i);
    }
  ASSERT_EQ (SendInput (static_cast<UINT> (typed.size ()), typed.data (), sizeof (INPUT)), typed.size ());
  ASSERT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT& r) { return cells (s, r) == 0; }, shot, rc, 15s))
    << "a filter that matches nothing";
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { }, VK_TAB));
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return logs ("[Library] The filter field let the keyboard go.") > let; }, 20s))
    << "Tab takes the keyboard from the field\n" << Log ();
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { }, VK_RETURN));
  EXPECT_TRUE (Shows (w.hwnd, [&] (const ovtest::Screenshot& s, const RECT& r) { return cells (s, r) == 3; }, shot, rc, 15s))
    << "the filter cleared\n" << Log ();
  Quit (p, w.hwnd);
}
