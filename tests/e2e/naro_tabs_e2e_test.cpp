// The real NARO.exe switching to the Hardware tab (Ctrl+2) and the About tab (Ctrl+5):
// each shows content of its own in the main window, and drawing them starts nothing.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>

using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kImage = L"" OV_NARO_EXE;

  // How many pixels of the window's area differ between two captures.
  size_t Changed (const ovtest::Screenshot& a, const ovtest::Screenshot& b, const RECT& r)
  {
    size_t n = 0;
    for (LONG y = std::max<LONG> (r.top, 0); y < std::min<LONG> (r.bottom, a.height); ++y)
      for (LONG x = std::max<LONG> (r.left, 0); x < std::min<LONG> (r.right, a.width); ++x)
        if (memcmp (a.at (x, y), b.at (x, y), 3) != 0)
          ++n;
    return n;
  }

  int Instances (const wchar_t* image)
  {
    int n = 0;
    HANDLE snap = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e = { sizeof (e) };
    for (BOOL ok = Process32FirstW (snap, &e); ok; ok = Process32NextW (snap, &e))
      if (_wcsicmp (e.szExeFile, image) == 0)
        ++n;
    CloseHandle (snap);
    return n;
  }

  // Captures until the window's area differs from before in many pixels.
  bool ShowsSomethingNew (const ovtest::Screenshot& before, const RECT& r, ovtest::Screenshot& after)
  {
    return ovtest::WaitUntil ([&] {
      return ovtest::CaptureScreen (after, 5s) && after.width == before.width && after.height == before.height &&
             Changed (before, after, r) > 5000;
    }, 20s);
  }
}

TEST (NaroTabs, HardwareAndAboutShowTheirContent)
{
  ovtest::KillAll (kImage);
  ovtest::SetSettingBool (L"Open In Service Mode", false);
  ovtest::TempDir dir { L"naro-tabs" };
  const std::wstring exe = dir / kImage;
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));
  ovtest::Process p;
  ASSERT_TRUE (p.start (exe, L"", dir.path ()));
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::ReadFileText (dir / L"NARO.log").find ("Processed first frame!") != std::string::npos; }, 30s));

  ovtest::Screenshot library, hardware, about;
  ASSERT_TRUE (ovtest::CaptureScreen (library, 10s));
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, '2'));
  EXPECT_TRUE (ShowsSomethingNew (library, w.rect, hardware)) << "the Hardware tab";
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, '5'));
  EXPECT_TRUE (ShowsSomethingNew (hardware, w.rect, about)) << "the About tab";
  EXPECT_EQ (Instances (kImage), 1) << "drawing the tabs started no second launcher";

  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  EXPECT_TRUE (p.wait (30s));
}
