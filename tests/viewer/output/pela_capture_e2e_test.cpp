// Screen captures by PELA.exe under Wine (the GDI copy of the displays): a second start
// with "/CaptureScreen" saves the screen and copies it to the clipboard; "/CaptureRegion"
// shows the overlay, which shows the desktop in its own colours under its veil, where a
// drag saves exactly the dragged rectangle and a right click cancels with the viewer's
// window back as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <harness/harness.h>

using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kNotify = L"PELA_NotificationIcon";
  constexpr const wchar_t* kMain   = L"PELA_ImGuiWindow";

  void SetDword (const wchar_t* name, DWORD v)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_DWORD, &v, sizeof (v));
  }
  void SetText (const wchar_t* name, const std::wstring& v)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_SZ, v.c_str (),
                     static_cast<DWORD> ((v.size () + 1) * sizeof (wchar_t)));
  }

  // The PNG files of a folder.
  std::vector<std::wstring> Pngs (const std::wstring& folder)
  {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd = { };
    HANDLE h = FindFirstFileW ((folder + L"\\*.png").c_str (), &fd);
    if (h == INVALID_HANDLE_VALUE)
      return out;
    do
      out.push_back (folder + L"\\" + fd.cFileName);
    while (FindNextFileW (h, &fd));
    FindClose (h);
    return out;
  }
  // Width and height from a PNG's header; false when it is none (or not complete yet).
  bool PngSize (const std::wstring& path, uint32_t& width, uint32_t& height)
  {
    const std::string bytes = ovtest::ReadFileText (path);
    if (bytes.size () < 33 || bytes.compare (0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare (12, 4, "IHDR") != 0)
      return false;
    const auto be32 = [&] (size_t at) {
      return (static_cast<uint32_t> (static_cast<uint8_t> (bytes [at])) << 24) |
             (static_cast<uint32_t> (static_cast<uint8_t> (bytes [at + 1])) << 16) |
             (static_cast<uint32_t> (static_cast<uint8_t> (bytes [at + 2])) << 8) | static_cast<uint8_t> (bytes [at + 3]);
    };
    width = be32 (16);
    height = be32 (20);
    return bytes.size () > 45 && bytes.compare (bytes.size () - 8, 4, "IEND") == 0;
  }
  // The size of the one PNG the folder gets within the deadline.
  bool WaitForPng (const std::wstring& folder, uint32_t& width, uint32_t& height, std::chrono::milliseconds deadline = 30s)
  {
    return ovtest::WaitUntil ([&] {
      const std::vector<std::wstring> files = Pngs (folder);
      return files.size () == 1 && PngSize (files [0], width, height);
    }, deadline);
  }

  // A patch of known colours on the desktop, above the viewer's window: blocks of 40 x 40
  // pixels side by side, no title (the overlay's window search passes it by).
  constexpr int      kBlock = 40;
  constexpr COLORREF kPatchColours [] = { RGB (96, 96, 96), RGB (192, 192, 192), RGB (200, 100, 50), RGB (50, 150, 250) };
  LRESULT CALLBACK PatchProc (HWND h, UINT m, WPARAM w, LPARAM l)
  {
    if (m == WM_PAINT)
    {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint (h, &ps);
      for (int i = 0; i < int (std::size (kPatchColours)); ++i)
      {
        HBRUSH brush = CreateSolidBrush (kPatchColours [i]);
        const RECT block = { i * kBlock, 0, (i + 1) * kBlock, kBlock };
        FillRect (dc, &block, brush);
        DeleteObject (brush);
      }
      EndPaint (h, &ps);
      return 0;
    }
    return m == WM_ERASEBKGND ? 1 : DefWindowProcW (h, m, w, l);
  }
  HWND ShowPatch (POINT at)
  {
    WNDCLASSEXW wc = { sizeof (wc) };
    wc.lpfnWndProc = PatchProc;
    wc.hInstance = GetModuleHandleW (nullptr);
    wc.lpszClassName = L"PelaCapturePatch";
    RegisterClassExW (&wc);
    HWND patch = CreateWindowExW (WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"PelaCapturePatch", L"", WS_POPUP,
                                  at.x, at.y, kBlock * int (std::size (kPatchColours)), kBlock, nullptr, nullptr,
                                  GetModuleHandleW (nullptr), nullptr);
    if (patch != nullptr)
    {
      ShowWindow (patch, SW_SHOWNOACTIVATE);
      UpdateWindow (patch);
    }
    return patch;
  }
  // Whether the screen shows each block's centre as want (colour, code) gives it, within
  // 3 codes; seen receives what it shows.
  bool ScreenShowsPatch (POINT at, const std::function<double (COLORREF, int)>& want, std::string& seen)
  {
    ovtest::Screenshot shot;
    if (!ovtest::CaptureScreen (shot, 5s))
      return false;
    bool all = true;
    seen.clear ();
    for (int i = 0; i < int (std::size (kPatchColours)); ++i)
    {
      const int x = at.x + i * kBlock + kBlock / 2, y = at.y + kBlock / 2;
      if (x < 0 || y < 0 || x >= shot.width || y >= shot.height)
        return false;
      const uint8_t* p = shot.at (x, y);
      const COLORREF c = kPatchColours [i];
      const int codes [3] = { GetRValue (c), GetGValue (c), GetBValue (c) };
      seen += " block " + std::to_string (i) + ":";
      for (int k = 0; k < 3; ++k)
      {
        seen += " " + std::to_string (p [k]) + " (want " + std::to_string (want (c, codes [k])) + ")";
        all = all && std::abs (double (p [k]) - want (c, codes [k])) <= 3.0;
      }
    }
    return all;
  }

  class PelaCaptureExe : public ::testing::Test
  {
  protected:
    ovtest::TempDir shots { L"pela_shots" };
    // The viewer runs from a folder of its own, where it keeps its log: other test programs
    // start the built viewer at the same time, and a viewer's folder is where its log and
    // settings file go.
    ovtest::TempDir home { L"pela_capture" };
    std::wstring    exe;
    ovtest::Process viewer;
    HWND main = nullptr;

    std::string Log (void) { return ovtest::ReadFileText (home / L"PELA.log"); }
    bool LogHas (const std::string& what, std::chrono::milliseconds deadline = 20s)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (what) != std::string::npos; }, deadline);
    }

    void SetUp (void) override
    {
      ovtest::KillAll (L"PELA.exe");
      ovtest::KillAll (L"PELA32.exe");
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
      SetDword (L"Logging", 6);
      SetDword (L"Screenshots Hotkeys", 0);
      SetDword (L"Screenshots Autosave", 7);
      SetText (L"Screenshots", shots.path ());
      if (OpenClipboard (nullptr)) { EmptyClipboard (); CloseClipboard (); }
      const std::wstring built = ovtest::PelaExe ();
      exe = home / built.substr (built.find_last_of (L'\\') + 1);
      ASSERT_TRUE (ovtest::CopyFileTo (built, exe));
      ASSERT_TRUE (viewer.start (exe, L"", home.path ()));
      ASSERT_NE (ovtest::WaitForWindow (kNotify, viewer.pid (), 20s), nullptr);
      main = ovtest::WaitForWindow (kMain, viewer.pid (), 20s);
      ASSERT_NE (main, nullptr);
      ASSERT_TRUE (ovtest::WaitUntil ([&] { return IsWindowVisible (main) != FALSE; }, 20s));
      // The window settles in its first frames (its size fitted, then placed); the tests
      // compare with the settled rectangle.
      RECT last = { };
      auto since = std::chrono::steady_clock::now ();
      ASSERT_TRUE (ovtest::WaitUntil ([&] {
        RECT rc = { };
        GetWindowRect (main, &rc);
        const auto now = std::chrono::steady_clock::now ();
        if (!EqualRect (&rc, &last))
        {
          last  = rc;
          since = now;
          return false;
        }
        return now - since >= 500ms;
      }, 20s));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (L"PELA.exe");
      ovtest::KillAll (L"PELA32.exe");
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
    }
    // A second start with the switch hands it over and ends.
    void SecondStart (const wchar_t* args)
    {
      ovtest::Process second;
      ASSERT_TRUE (second.start (exe, args, home.path ()));
      ASSERT_TRUE (second.wait (20s));
      EXPECT_EQ (second.exitCode (), 0u);
    }
    // The region overlay is up once the main window covers the screen.
    bool OverlayShown (void)
    {
      const RECT screen = { 0, 0, GetSystemMetrics (SM_CXSCREEN), GetSystemMetrics (SM_CYSCREEN) };
      return ovtest::WaitUntil ([&] {
        RECT rc = { };
        return GetWindowRect (main, &rc) && EqualRect (&rc, &screen) && IsWindowVisible (main);
      }, 20s);
    }
  };
}

TEST_F (PelaCaptureExe, CaptureScreenSavesTheScreenAndCopiesABitmap)
{
  SecondStart (L"/CaptureScreen");
  uint32_t w = 0, h = 0;
  ASSERT_TRUE (WaitForPng (shots.path (), w, h)) << Log ();
  EXPECT_EQ (w, static_cast<uint32_t> (GetSystemMetrics (SM_CXSCREEN)));
  EXPECT_EQ (h, static_cast<uint32_t> (GetSystemMetrics (SM_CYSCREEN)));
  EXPECT_TRUE (LogHas ("PELA_Image_CopyToClipboard ( ): SUCCEEDED"));
  EXPECT_TRUE (ovtest::WaitUntil ([] { return IsClipboardFormatAvailable (CF_BITMAP) || IsClipboardFormatAvailable (CF_DIB); }, 10s));
}

TEST_F (PelaCaptureExe, CaptureRegionSavesTheDraggedRectangle)
{
  RECT before = { };
  GetWindowRect (main, &before);
  const size_t logged = Log ().size ();
  const auto since = [&] (const std::string& what) { return Log ().find (what, logged) != std::string::npos; };
  SecondStart (L"/CaptureRegion");
  ASSERT_TRUE (OverlayShown ()) << Log ();
  // The overlay's own word that it covers the screen, and its window in the foreground:
  // only then does a press reach it.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return since ("[Capture] The overlay covers ") && GetForegroundWindow () == main; },
                                  20s)) << Log ();
  const POINT from = { 300, 400 }, to = { 500, 520 };
  // The press began a band at its own point before anything moves.
  const auto bandStarted = [&] { return since ("[Capture] The band's end is 300,400 "); };
  // The band's right edge is drawn in the selection blue once the last move arrived.
  const auto edgeDrawn = [&] {
    ovtest::Screenshot shot;
    if (!ovtest::CaptureScreen (shot, 5s))
      return false;
    const uint8_t* p = shot.at (to.x - 1, (from.y + to.y) / 2);
    return p [2] > 150 && p [0] < 60;
  };
  ASSERT_TRUE (ovtest::MouseDrag (from, to, main, 8, edgeDrawn, bandStarted)) << Log ();
  uint32_t w = 0, h = 0;
  ASSERT_TRUE (WaitForPng (shots.path (), w, h)) << Log ();
  EXPECT_EQ (w, 200u);
  EXPECT_EQ (h, 120u);
  EXPECT_TRUE (LogHas ("Attempting to capture region..."));
  RECT rc = { };
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return GetWindowRect (main, &rc) && EqualRect (&rc, &before); }, 20s))
    << "the viewer comes back after the capture";
  EXPECT_FALSE (viewer.wait (0ms)) << "and keeps running";
}

TEST_F (PelaCaptureExe, ARightClickCancelsAndTheViewerComesBackAsItWas)
{
  RECT before = { };
  GetWindowRect (main, &before);
  const LONG style = GetWindowLongW (main, GWL_STYLE), exStyle = GetWindowLongW (main, GWL_EXSTYLE);
  SecondStart (L"/CaptureRegion");
  ASSERT_TRUE (OverlayShown ()) << Log ();
  ASSERT_TRUE (ovtest::MouseClick (POINT { 400, 400 }, 1, main)) << Log ();
  RECT rc = { };
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return GetWindowRect (main, &rc) && EqualRect (&rc, &before); }, 20s))
    << rc.left << "," << rc.top << "-" << rc.right << "," << rc.bottom;
  EXPECT_EQ (GetWindowLongW (main, GWL_STYLE), style);
  EXPECT_EQ (GetWindowLongW (main, GWL_EXSTYLE), exStyle);
  EXPECT_TRUE (IsWindowVisible (main));
  EXPECT_TRUE (Pngs (shots.path ()).empty ());
  EXPECT_EQ (Log ().find ("Attempting to capture region..."), std::string::npos);

  // The viewer takes requests again afterwards.
  SecondStart (L"/CaptureScreen");
  uint32_t w = 0, h = 0;
  EXPECT_TRUE (WaitForPng (shots.path (), w, h)) << Log ();
}

TEST_F (PelaCaptureExe, TheOverlayShowsTheDesktopInItsOwnColoursUnderItsVeil)
{
  // Below and right of the settled viewer's window (the cursor, wherever it is, points at
  // no titled window there).
  const POINT at = { GetSystemMetrics (SM_CXSCREEN) - 220, GetSystemMetrics (SM_CYSCREEN) - 90 };
  HWND patch = ShowPatch (at);
  ASSERT_NE (patch, nullptr);
  std::string seen;
  const auto own = [] (COLORREF, int code) { return double (code); };
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ScreenShowsPatch (at, own, seen); }, 20s)) << "the patch is shown:" << seen;

  const size_t logged = Log ().size ();
  SecondStart (L"/CaptureRegion");
  ASSERT_TRUE (OverlayShown ()) << Log ();
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return Log ().find ("[Capture] The overlay covers ", logged) != std::string::npos; }, 20s))
    << Log ();
  // The frozen desktop in the overlay's frame: each code under black at alpha 20.
  const auto veiled = [] (COLORREF, int code) { return code * 235.0 / 255.0; };
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ScreenShowsPatch (at, veiled, seen); }, 20s)) << "the overlay shows:" << seen;
  DestroyWindow (patch);
}
