// The real NARO.exe: the icon fonts it carries land in the data folder once, and the
// "Style" value decides the colours of the window it presents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <harness/harness.h>

using namespace std::chrono_literals;

namespace
{
  // The bytes of an RCDATA resource of the program file.
  std::string ResourceOf (const std::wstring& exe, const wchar_t* name)
  {
    HMODULE module = LoadLibraryExW (exe.c_str (), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
      return { };
    std::string out;
    if (HRSRC res = FindResourceW (module, name, MAKEINTRESOURCEW (10) /* RT_RCDATA */))
      if (HGLOBAL data = LoadResource (module, res))
        out.assign (static_cast<const char*> (LockResource (data)), SizeofResource (module, res));
    FreeLibrary (module);
    return out;
  }

  bool WriteTime (const std::wstring& path, FILETIME& out)
  {
    WIN32_FILE_ATTRIBUTE_DATA a = { };
    if (!GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &a))
      return false;
    out = a.ftLastWriteTime;
    return true;
  }

  class NaroStyleFonts : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      for (const wchar_t* v : { L"UI Width", L"UI Height", L"UI Position X", L"UI Position Y", L"UI Maximized", L"Style", L"SDR" })
        ovtest::DeleteSetting (v);
      ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice of the view over the window
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      for (const wchar_t* v : { L"Style", L"SDR", L"Library View Chosen" })
        ovtest::DeleteSetting (v);
    }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }
    bool LogHas (const std::string& text, std::chrono::milliseconds deadline = 30s)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (text) != std::string::npos; }, deadline);
    }
    // Runs NARO until its first frame is presented; its main window.  The log of an
    // earlier run goes first, so that only this run's present counts.
    HWND Start (ovtest::Process& p)
    {
      DeleteFileW ((m_dir / L"NARO.log").c_str ());
      if (!p.start (m_exe, L"", m_dir.path ()))
        return nullptr;
      HWND main = ovtest::WaitForWindow (L"NARO_ImGuiWindow", p.pid (), 30s);
      EXPECT_TRUE (LogHas ("Presented first frame!"));
      return main;
    }
    void Close (ovtest::Process& p, HWND main)
    {
      PostMessageW (main, WM_CLOSE, 0, 0);
      ASSERT_TRUE (p.wait (30s));
      EXPECT_EQ (p.exitCode (), 0u);
    }

    ovtest::TempDir m_dir { L"narostylefonts" };
    std::wstring    m_exe = m_dir / L"NARO.exe";
  };
}

TEST_F (NaroStyleFonts, IconFontsAreWrittenOnceIntoTheDataFolder)
{
  const std::string solid  = ResourceOf (m_exe, L"FA_SOLID_900");
  const std::string brands = ResourceOf (m_exe, L"FA_BRANDS_400");
  ASSERT_GT (solid.size (), 100000u) << "the program carries the solid icon font";
  ASSERT_GT (brands.size (), 100000u) << "the program carries the brands icon font";
  const std::wstring solidFile  = m_dir / L"Fonts\\fa-solid-900.ttf";
  const std::wstring brandsFile = m_dir / L"Fonts\\fa-brands-400.ttf";
  ASSERT_FALSE (ovtest::FileExists (solidFile)) << "an empty data folder";

  ovtest::Process first;
  HWND main = Start (first);
  ASSERT_NE (main, nullptr);
  Close (first, main);
  EXPECT_TRUE (ovtest::ReadFileText (solidFile) == solid) << "byte-equal to the embedded font";
  EXPECT_TRUE (ovtest::ReadFileText (brandsFile) == brands) << "byte-equal to the embedded font";
  EXPECT_FALSE (ovtest::FileExists (solidFile + L".tmp"));
  FILETIME solidTime = { }, brandsTime = { };
  ASSERT_TRUE (WriteTime (solidFile, solidTime));
  ASSERT_TRUE (WriteTime (brandsFile, brandsTime));

  // A second start finds them and leaves them alone.
  ovtest::Process second;
  main = Start (second);
  ASSERT_NE (main, nullptr);
  Close (second, main);
  FILETIME solidAfter = { }, brandsAfter = { };
  ASSERT_TRUE (WriteTime (solidFile, solidAfter));
  ASSERT_TRUE (WriteTime (brandsFile, brandsAfter));
  EXPECT_EQ (CompareFileTime (&solidTime, &solidAfter), 0);
  EXPECT_EQ (CompareFileTime (&brandsTime, &brandsAfter), 0);
}

TEST_F (NaroStyleFonts, StyleDecidesTheWindowBackground)
{
  // 8-bit SDR output reads back exactly from the X screen.
  ovtest::SetSettingDword (L"SDR", 0);
  // WindowBg: 0.1 and 0.94 of 255.
  struct case_s { DWORD style; const char* name; int want; };
  for (const case_s& c : { case_s { 1, "NARO Dark", 26 }, case_s { 2, "NARO Light", 240 } })
  {
    ovtest::SetSettingDword (L"Style", c.style);
    // Each theme opens as a first run does, with no stored position (the run before stored
    // one): the window must come up whole on the screen wherever the cursor is.
    ovtest::DeleteSetting (L"UI Maximized");
    ovtest::SetSettingDword (L"UI Width", 1000); ovtest::SetSettingDword (L"UI Height", 975);
    ovtest::DeleteSetting (L"UI Position X"); ovtest::DeleteSetting (L"UI Position Y");
    ovtest::Process naro;
    HWND main = Start (naro);
    ASSERT_NE (main, nullptr) << c.name;
    // The tab row at the top is drawn on the window background itself (the content area
    // below it is a child region with the child background).
    RECT rc = { };
    // Placed once the first frames have run: whole on the screen.
    const RECT screen = { 0, 0, GetSystemMetrics (SM_CXSCREEN), GetSystemMetrics (SM_CYSCREEN) };
    const bool onScreen = ovtest::WaitUntil ([&] {
      return GetWindowRect (main, &rc) && rc.left >= screen.left && rc.top >= screen.top &&
             rc.right <= screen.right && rc.bottom <= screen.bottom;
    }, 10s);
    EXPECT_TRUE (onScreen) << c.name << ": the window at (" << rc.left << ", " << rc.top << ")-(" << rc.right << ", "
                           << rc.bottom << ") is not whole on the screen";
    rc.top    += 2;
    rc.bottom  = rc.top + 30;
    // The window may show a frame of the system's own painting before the first present
    // reaches the screen: read it again until the theme shows or the deadline passes.
    auto shows = [&c] (uint32_t v) {
      for (int shift : { 16, 8, 0 })
        if (std::abs (static_cast<int> ((v >> shift) & 0xFF) - c.want) > 2)
          return false;
      return true;
    };
    uint32_t rgb = 0;
    const auto deadline = std::chrono::steady_clock::now () + 30s;
    bool captured = false;
    do
      captured = ovtest::DominantColour (rc, 10s, rgb) || captured;
    while (!shows (rgb) && std::chrono::steady_clock::now () < deadline);
    ASSERT_TRUE (captured) << c.name;
    if (!shows (rgb))
      ADD_FAILURE () << c.name << ": the window at (" << rc.left << ", " << rc.top << ")-(" << rc.right << ", " << rc.bottom
                     << ") never showed the theme; its log:\n" << Log ();
    EXPECT_NEAR (static_cast<int> ((rgb >> 16) & 0xFF), c.want, 2) << c.name;
    EXPECT_NEAR (static_cast<int> ((rgb >> 8) & 0xFF), c.want, 2) << c.name;
    EXPECT_NEAR (static_cast<int> (rgb & 0xFF), c.want, 2) << c.name;
    Close (naro, main);
  }
}
