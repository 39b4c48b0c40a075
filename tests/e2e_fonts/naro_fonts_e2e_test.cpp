// The real NARO.exe under Wine with the text font file in the system Fonts folder and
// without it, as on a fresh prefix: either way the presented frame has its tab labels in
// letters, not only icons.  With the file the file serves; without it the log says what
// stood in.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <harness/harness.h>

using namespace std::chrono_literals;

namespace
{
  std::wstring FontsFolder (void)
  {
    wchar_t windows [MAX_PATH] = { };
    GetWindowsDirectoryW (windows, MAX_PATH);
    return std::wstring (windows) + L"\\Fonts";
  }

  // Tahoma.ttf moved out of the Fonts folder for the scope, as a prefix without it has it.
  struct TextFontAside
  {
    std::wstring file  = FontsFolder () + L"\\tahoma.ttf";
    std::wstring aside = file + L".aside";
    bool         moved = MoveFileExW (file.c_str (), aside.c_str (), MOVEFILE_REPLACE_EXISTING) != FALSE;
    ~TextFontAside (void)
    {
      if (moved)
        MoveFileExW (aside.c_str (), file.c_str (), MOVEFILE_REPLACE_EXISTING);
    }
  };

  // The columns of the band that show anything but the band's most frequent colour: the
  // extent of what is drawn there (labels, icons).
  int InkColumns (const ovtest::Screenshot& shot, RECT band)
  {
    band.left   = std::max<LONG> (band.left, 0);
    band.top    = std::max<LONG> (band.top, 0);
    band.right  = std::min<LONG> (band.right, shot.width);
    band.bottom = std::min<LONG> (band.bottom, shot.height);
    if (band.right <= band.left || band.bottom <= band.top)
      return 0;
    // The background: the colour of most of the band's first row.
    const uint8_t* bg = shot.at (band.left + 1, band.top);
    int columns = 0;
    for (LONG x = band.left; x < band.right; ++x)
      for (LONG y = band.top; y < band.bottom; ++y)
      {
        const uint8_t* p = shot.at (x, y);
        if (std::abs (p [0] - bg [0]) + std::abs (p [1] - bg [1]) + std::abs (p [2] - bg [2]) > 60)
        {
          ++columns;
          break;
        }
      }
    return columns;
  }

  class NaroFonts : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      for (const wchar_t* v : { L"UI Width", L"UI Height", L"UI Position X", L"UI Position Y", L"UI Maximized", L"Style" })
        ovtest::DeleteSetting (v);
      // 8-bit SDR output reads back exactly from the X screen.
      ovtest::SetSettingDword (L"SDR", 0);
      ovtest::SetSettingDword (L"UI Width", 1000);
      ovtest::SetSettingDword (L"UI Height", 700);
      ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice of the view over the tabs
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      for (const wchar_t* v : { L"SDR", L"UI Width", L"UI Height", L"Library View Chosen" })
        ovtest::DeleteSetting (v);
    }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }

    // One run: NARO until its first frame is presented, the ink of its top band (the tab
    // row) once drawn, its log; then closed.
    int Run (std::string& log)
    {
      DeleteFileW ((m_dir / L"NARO.log").c_str ());
      ovtest::Process p;
      if (! p.start (m_exe, L"", m_dir.path ()))
        return -1;
      const HWND main = ovtest::WaitForWindow (L"NARO_ImGuiWindow", p.pid (), 30s);
      EXPECT_NE (main, nullptr);
      EXPECT_TRUE (ovtest::WaitUntil ([&] { return Log ().find ("Presented first frame!") != std::string::npos; }, 30s));
      int best = 0;
      RECT rc = { };
      // The first presents may still show the system's own painting: the most ink seen
      // over a few captures once something is drawn.
      const auto until = std::chrono::steady_clock::now () + 20s;
      int captures = 0;
      while (std::chrono::steady_clock::now () < until && captures < 6)
      {
        ovtest::Screenshot shot;
        if (main == nullptr || ! GetWindowRect (main, &rc) || ! ovtest::CaptureScreen (shot, 10s))
          break;
        const int ink = InkColumns (shot, RECT { rc.left + 4, rc.top + 2, rc.right - 4, rc.top + 40 });
        best = std::max (best, ink);
        if (best > 0)
          ++captures;
      }
      log = Log ();
      if (main != nullptr)
        PostMessageW (main, WM_CLOSE, 0, 0);
      EXPECT_TRUE (p.wait (30s));
      EXPECT_EQ (p.exitCode (), 0u);
      EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
      return best;
    }

    ovtest::TempDir m_dir { L"narofonts" };
    std::wstring    m_exe = m_dir / L"NARO.exe";
  };
}

TEST_F (NaroFonts, TabLabelsAreDrawnWithAndWithoutTheTextFontFile)
{
  ASSERT_TRUE (ovtest::FileExists (FontsFolder () + L"\\tahoma.ttf")) << "the prefix has the system's fonts";
  std::string log;
  const int withFile = Run (log);
  EXPECT_EQ (log.find ("Tahoma.ttf could not be loaded"), std::string::npos) << "the file serves\n" << log;
  ASSERT_GT (withFile, 100) << "the tab row is drawn\n" << log;

  int without = 0;
  {
    TextFontAside aside;
    ASSERT_TRUE (aside.moved);
    ASSERT_FALSE (ovtest::FileExists (aside.file));
    without = Run (log);
  }
  EXPECT_NE (log.find ("[Fonts] Tahoma.ttf could not be loaded"), std::string::npos) << log;
  std::printf ("[ measure  ] tab row ink: %d columns with the font file, %d without\n", withFile, without);
  // Icons alone would cover a small part of what the labels cover.
  EXPECT_GT (without * 10, withFile * 7) << "ink columns: " << without << " without the file, " << withFile << " with it";
}
