// Clipboard copy with delayed rendering: screenshot names (fixed date and time), the SDR
// or HDR decision, and the real clipboard with a second process that pastes, so that the
// notification window renders on request; and a viewer process that exits with its copy
// still waiting.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <output/pela_capture_data.h>
#include <output/pela_clipboard_copy.h>
#include <shell/pela_paths.h>
#include <shell/pela_settings.h>
#include <shell/pela_state.h>
#include <shell/pela_wndproc.h>
#include "pela_hdr_scene.h"
#include <utility/ov_image/ov_image.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;

namespace
{
  // Read by FixedDate. The name table sets it for each row and puts it back to false at its end,
  // because every later test that builds a dated name shares this one flag.
  bool g_dateFails = false;
  // On failure it returns false and leaves out untouched. The slashes matter: file names must show
  // them as dashes, so 17/12/2026 has to come back as 17-12-2026.
  bool FixedDate (std::wstring& out) { if (g_dateFails) return false; out = L"17/12/2026"; return true; }
  // The colons are not allowed in a Windows file name, so the expected names carry 12.30.05.
  bool FixedTime (std::wstring& out) { out = L"12:30:05"; return true; }

  // What the fake savers and the fake folder view were called with, in call order. They are
  // globals because the seam takes plain functions, which cannot carry state; SetUp clears both so
  // that counts start at zero in each fixture test.
  std::vector<std::wstring> g_saved, g_selected;
  // Stands in for both savers. Instead of an image it writes a line of text with the size and the
  // format number, so a test can read back which picture reached the saver: a 4x3 half-float image
  // gives "saved 4x3 format 10".
  HRESULT FakeSave (const DirectX::Image& image, const std::wstring& path)
  {
    // Recorded before the write, so an attempt that fails to write still counts as a save.
    g_saved.push_back (path);
    const std::string bytes = "saved " + std::to_string (image.width) + "x" + std::to_string (image.height) +
                              " format " + std::to_string (static_cast<int> (image.format));
    return ovtest::WriteFileText (path, bytes) ? S_OK : E_FAIL;
  }
  void RecordSelect (const std::wstring& path) { g_selected.push_back (path); }

  // The order is date, time, SDR saver, HDR saver, folder view. Both savers are the same function
  // here, so the tests tell an SDR save from an HDR one by the recorded path and the format in the
  // file, not by which entry was called.
  const PELA_ClipboardSeam_s g_seam = { FixedDate, FixedTime, FakeSave, FakeSave, RecordSelect };

  // Only the four names matter to the pattern, so the region is all zero and the last argument,
  // saveToDisk, is 0.
  PELA_CaptureData Names (std::wstring custom, std::wstring product, std::wstring exe, std::wstring title)
  {
    PELA_CaptureData d (0, 0, 0, 0, std::move (custom), 0);
    d.productName    = std::move (product);
    d.executableName = std::move (exe);
    d.windowTitle    = std::move (title);
    return d;
  }

  // A picture whose corners differ (top left red, top right green, bottom left blue, bottom
  // right yellow, grey between), each at value: a swapped channel, a flipped row order or
  // a lost colour each shows at a corner.
  DirectX::ScratchImage Corners (DXGI_FORMAT format, float value, size_t w, size_t h)
  {
    // The first image only supplies the size and format. Its pixels are never read: the callback
    // ignores its input row and fills each output row from scratch.
    DirectX::ScratchImage image;
    EXPECT_EQ (image.Initialize2D (format, w, h, 1, 1), S_OK);
    DirectX::ScratchImage out;
    // The callback writes red, green, blue, alpha whatever the format is, and the library stores
    // them in the format's own order. An RGBA and a BGRA image therefore show the same corners,
    // although their bytes differ.
    EXPECT_EQ (DirectX::TransformImage (*image.GetImage (0, 0, 0), [=] (DirectX::XMVECTOR* o, const DirectX::XMVECTOR*,
                                                                         size_t width, size_t y) {
      for (size_t x = 0; x < width; ++x)
      {
        // The callback is given the row number but not the height, so h is captured for the bottom
        // test. Width and height must be at least 2, otherwise one pixel is two corners and the
        // first match below wins.
        const bool left = x == 0, right = x + 1 == width, top = y == 0, bottom = y + 1 == h;
        o [x] = top && left      ? DirectX::XMVECTOR { value, 0, 0, 1 }
              : top && right     ? DirectX::XMVECTOR { 0, value, 0, 1 }
              : bottom && left   ? DirectX::XMVECTOR { 0, 0, value, 1 }
              : bottom && right  ? DirectX::XMVECTOR { value, value, 0, 1 }
                                 : DirectX::XMVECTOR { value * 0.5f, value * 0.5f, value * 0.5f, 1 };
      }
    }, out), S_OK);
    return out;
  }

  // A grey image: every channel at value (scRGB for float formats).
  DirectX::ScratchImage Grey (DXGI_FORMAT format, float value, size_t w = 4, size_t h = 3)
  {
    // Works as in Corners: a blank image gives the format, and the transform writes each pixel.
    // Alpha stays 1 whatever the value, and float formats keep values above 1, which the HDR cases
    // need.
    DirectX::ScratchImage image;
    EXPECT_EQ (image.Initialize2D (format, w, h, 1, 1), S_OK);
    DirectX::ScratchImage out;
    EXPECT_EQ (DirectX::TransformImage (*image.GetImage (0, 0, 0), [value] (DirectX::XMVECTOR* o, const DirectX::XMVECTOR*, size_t width, size_t)
    {
      for (size_t x = 0; x < width; ++x)
        o [x] = { value, value, value, 1.0f };
    }, out), S_OK);
    return out;
  }

  // Counts files and subfolders alike, without the two dot entries. A folder that cannot be listed
  // counts as 0, the same as an empty one.
  size_t Entries (const std::wstring& folder)
  {
    size_t n = 0;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW ((folder + L"\\*").c_str (), &fd);
    if (h == INVALID_HANDLE_VALUE)
      return 0;
    // The first entry is already in fd when the search opens, so the body has to run before the
    // first FindNextFileW. The comparison adds 1 or 0.
    do
      n += wcscmp (fd.cFileName, L".") != 0 && wcscmp (fd.cFileName, L"..") != 0;
    while (FindNextFileW (h, &fd));
    FindClose (h);
    return n;
  }
}

TEST (ScreenshotNames, PatternTokensAndCharacters)
{
  PELA_Clipboard_SetSeam (&g_seam);
  // Each row gives a pattern, the names, whether the date fails, and the expected file. A slash in
  // the pattern makes a subfolder, but one inside a value becomes a dash, so a window title cannot
  // choose a folder. With a failing date, <app>_<date> first becomes cp_full_<date>; the angle
  // brackets are then dropped as forbidden characters, which leaves cp_full_date.png. In the same
  // way <app><app> becomes a<app> and then aapp.
  const struct { std::wstring pattern; PELA_CaptureData names; bool dateFails; std::wstring file; const char* why; } cases [] = {
    { L"<app>_<date>_<time>", Names (L"cp_full", L"", L"", L""), false, L"cp_full_17-12-2026_12.30.05.png", "the default pattern" },
    { L"<app>", Names (L"", L"Product", L"game", L""), false, L"Product.png", "no custom name: the product" },
    { L"<app>", Names (L"", L"", L"game", L""), false, L"game.png", "then the executable" },
    { L"shot_<app>", Names (L"", L"", L"", L""), false, L"shot_.png", "all names empty: the token goes" },
    { L"<pro> <exe> <wnd>", Names (L"x", L"", L"", L""), false, L"unknown unknown unknown.png", "empty names" },
    { L"<wnd>", Names (L"", L"", L"", L"a/b\\c"), false, L"a-b-c.png", "slashes in a value" },
    { L"<wnd>", Names (L"", L"", L"", L"x*?\"<>|y"), false, L"xy.png", "characters no file name may hold" },
    { L"name   ", Names (L"", L"", L"", L""), false, L"name.png", "trailing blanks" },
    { L"shots/<app>", Names (L"cp_rect", L"", L"", L""), false, L"shots\\cp_rect.png", "a subfolder" },
    { L"<app>_<date>", Names (L"cp_full", L"", L"", L""), true, L"cp_full_date.png", "a failing date formatter keeps its token" },
    { L"<app><app>", Names (L"a", L"", L"", L""), false, L"aapp.png", "the first occurrence only" },
    { L"fixed", Names (L"a", L"", L"", L""), false, L"fixed.png", "no tokens" },
  };
  for (const auto& c : cases)
  {
    // Set on every row, so that a failing date in one row does not reach the next.
    g_dateFails = c.dateFails;
    EXPECT_EQ (PELA_Screenshot_FileName (c.pattern, c.names), c.file) << c.why;
  }
  g_dateFails = false;
  PELA_Clipboard_SetSeam (nullptr);
}

TEST (CopyDecision, AutoComparesThePeakWithTheSdrWhite)
{
  for (const float white : { 80.0f, 240.0f })
  {
    // At a white of 80 the limit is about 1.0033, at 240 about 3.01. The floor of 1.0 takes over
    // for a white below roughly 79.7.
    const float limit = PELA_Copy_SDRLimit (white);
    EXPECT_FLOAT_EQ (limit, std::max (white * 0.012541625f, 1.0f));
    EXPECT_TRUE  (PELA_Copy_TreatAsSDR (true, PELA_SNIP_AUTO, limit, white)) << white;
    // The limit itself still counts as SDR. The very next float above it must not, which pins the
    // comparison as "at most the limit" with no tolerance.
    EXPECT_FALSE (PELA_Copy_TreatAsSDR (true, PELA_SNIP_AUTO, std::nextafter (limit, 100.0f), white)) << white;
    // The two fixed modes ignore the peak: a dim 0.5 stays HDR when HDR is to be kept, and a
    // bright 50 becomes SDR when tone mapping is chosen. The loop below shows that an image which
    // is not HDR is SDR in each mode.
    EXPECT_FALSE (PELA_Copy_TreatAsSDR (true, PELA_SNIP_KEEP_HDR, 0.5f, white));
    EXPECT_TRUE  (PELA_Copy_TreatAsSDR (true, PELA_SNIP_TONE_MAP, 50.0f, white));
    for (const int mode : { 0, 1, 2 })
      EXPECT_TRUE (PELA_Copy_TreatAsSDR (false, mode, 50.0f, white)) << "an SDR image, mode " << mode;
  }
  // In a grey image all channels are equal, so the luminance is the channel value itself. The
  // small tolerance covers rounding in the weights.
  DirectX::ScratchImage grey = Grey (DXGI_FORMAT_R16G16B16A16_FLOAT, 2.0f);
  EXPECT_NEAR (PELA_Image_MaxLuminance (*grey.GetImage (0, 0, 0)), 2.0f, 1e-3f);
}

namespace
{
  // Gives each test a real window that owns the clipboard, its own temporary and screenshot
  // folders, and the fake seam, then puts the process-wide settings back. The clipboard is shared
  // by the whole desktop session, so tests that run at the same time as these, or a user copying
  // something, can change the results.
  class ClipboardCopy : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      WNDCLASSEXW wc = { sizeof (wc) };
      // The viewer's own window procedure is used, so that the requests Windows sends to the
      // clipboard owner take the same path as in the program.
      wc.lpfnWndProc   = NARO_Notify_WndProc;
      wc.lpszClassName = PELA_NOTIFY_CLASS;
      RegisterClassExW (&wc);  // may exist already: the same procedure
      NARO_Notify_hWnd = CreateWindowExW (WS_EX_NOACTIVATE, PELA_NOTIFY_CLASS, PELA_NOTIFY_TITLE, WS_MINIMIZE, 0, 0, 0, 0,
                                          nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE (NARO_Notify_hWnd, nullptr);
      // Paths and settings are singletons that outlive the test. The old values are kept before
      // they are overwritten, and TearDown writes them back.
      PELA_Paths& paths = PELA_Paths::GetInstance ();
      m_savedTemp = paths [PELA_PATH_TEMP];
      m_savedShots = paths [PELA_PATH_SCREENSHOTS];
      // The stored paths end in a backslash while a TempDir path does not, so it is added here.
      // File names are appended straight to these strings.
      paths [PELA_PATH_TEMP] = m_temp.path () + L"\\";
      paths [PELA_PATH_SCREENSHOTS] = m_shots.path () + L"\\";
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      m_savedPattern = s.wsScreenshotsPattern;
      m_savedMode = s.iSnipHDRMode;
      s.wsScreenshotsPattern = L"<app>_<date>_<time>";
      g_saved.clear ();
      g_selected.clear ();
      PELA_Clipboard_SetSeam (&g_seam);
    }
    void TearDown (void) override
    {
      // The clipboard is emptied while the window still exists and before it is destroyed. Windows
      // asks an owner that is being destroyed to render all formats it still owes, so the other
      // order would render, and perhaps save, a copy that nobody wants any more.
      if (OpenClipboard (nullptr)) { EmptyClipboard (); CloseClipboard (); }
      DestroyWindow (NARO_Notify_hWnd);
      NARO_Notify_hWnd = nullptr;
      // The waiting copy is process-wide too. Assigning an empty one releases its image and flags,
      // so that the next test does not start with this test's picture.
      PELA_Clipboard_Waiting () = PELA_ClipboardCopy ();
      PELA_Clipboard_SetSeam (nullptr);
      PELA_Paths& paths = PELA_Paths::GetInstance ();
      paths [PELA_PATH_TEMP] = m_savedTemp;
      paths [PELA_PATH_SCREENSHOTS] = m_savedShots;
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      s.wsScreenshotsPattern = m_savedPattern;
      s.iSnipHDRMode = m_savedMode;
    }

    // Runs the reader for one format while this thread pumps the owner's messages.
    // corners: the bitmap's corner colours are reported too.
    std::string Paste (UINT format, bool corners = false)
    {
      const std::wstring report = m_reports / L"report.txt";
      // A report left by an earlier Paste would otherwise be read as this one's answer if the
      // reader failed to write its own.
      DeleteFileW (report.c_str ());
      ovtest::Process reader;
      // The arguments are the format number, the quoted report path and, if wanted, the word
      // corners. CF_BITMAP is 2 and CF_HDROP is 15. The quotes keep a path with spaces in one
      // piece.
      EXPECT_TRUE (reader.start (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/fixture_clipboard_reader.exe"),
                                 std::to_wstring (format) + L" \"" + report + L"\"" + (corners ? L" corners" : L"")));
      const DWORD start = GetTickCount ();
      for (;;)
      {
        HANDLE h = reader.handle ();
        // Returns WAIT_OBJECT_0 only when the reader has ended; a new message or the 50 ms timeout
        // gives another value and leads to the pump. A plain wait would deadlock: the reader
        // blocks inside its clipboard call until this thread's window has rendered the format.
        if (MsgWaitForMultipleObjects (1, &h, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0)
          break;
        MSG msg;
        while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
        {
          TranslateMessage (&msg);
          DispatchMessageW (&msg);
        }
        // The unsigned difference stays right when the tick count wraps round. After 30 seconds
        // the returned word matches no expected report, so the caller's check fails as well.
        if (GetTickCount () - start > 30000)
        {
          ADD_FAILURE () << "the reader did not finish";
          return "timeout";
        }
      }
      return ovtest::ReadFileText (report);
    }

    // The folders are members, so they are there before SetUp puts them into the paths and go only
    // after TearDown has restored the old ones. Reports have their own folder, which keeps them
    // out of the entry count of the temporary one.
    ovtest::TempDir m_temp { L"copy_temp" }, m_shots { L"copy_shots" }, m_reports { L"copy_reports" };
    std::wstring    m_savedTemp, m_savedShots, m_savedPattern;
    int             m_savedMode = 2;
  };
}

TEST_F (ClipboardCopy, HdrFileIsWrittenOnlyWhenAskedForAndNamedInTheDrop)
{
  ovtest::LogCapture log;
  PELA_RegistrySettings::GetInstance ().iSnipHDRMode = PELA_SNIP_KEEP_HDR;
  // Old entries of the temporary folder: ten stay.
  for (int i = 0; i < 14; ++i)
    ovtest::WriteFileText (m_temp / (L"old" + std::to_wstring (i) + L".png"), "x");
  // Keep HDR mode turns the copy into a file offer, whatever the peak of the image is.
  DirectX::ScratchImage image = Grey (DXGI_FORMAT_R16G16B16A16_FLOAT, 4.0f);
  ASSERT_TRUE (PELA_Image_CopyToClipboard (image.GetImage (0, 0, 0), true, PELA_CaptureData (0, 0, 4, 3, L"cp_full", 0)));
  EXPECT_TRUE (g_saved.empty ()) << "delayed: nothing is written before a program asks";
  EXPECT_TRUE (log.has ("Offered clipboard format CF_HDROP for delayed rendering: SUCCEEDED"));

  // This calls the render step directly, as the window procedure would. A copy that offers a file
  // must refuse a bitmap and must not write anything while doing so.
  EXPECT_FALSE (PELA_Clipboard_Render (CF_BITMAP)) << "the format not offered";
  EXPECT_TRUE (log.has ("Asked to render clipboard format 2, which the copy does not offer!"));
  EXPECT_TRUE (log.has ("Rendered clipboard format ?: FAILED"));

  const std::string report = Paste (CF_HDROP);
  const std::wstring file = m_temp.path () + L"\\cp_full_17-12-2026_12.30.05.png";
  // The drop data starts with a 20-byte header, which is why pFiles is 20. Then comes the path at
  // 2 bytes a character and two closing zero characters, 4 bytes, so the total is twice the length
  // plus 24: a path of 60 characters gives 144.
  EXPECT_EQ (report, "size=" + std::to_string (2 * file.size () + 24) + " pFiles=20 fWide=1 path=" + OV_WideToUTF8 (file));
  ASSERT_EQ (g_saved, std::vector<std::wstring> { file });
  EXPECT_EQ (ovtest::ReadFileText (file), "saved 4x3 format " + std::to_string (static_cast<int> (DXGI_FORMAT_R16G16B16A16_FLOAT)));
  // Of the 14 old files and the new one, 15 in all, 4 old ones must have gone.
  EXPECT_EQ (Entries (m_temp.path ()), 11u) << "ten kept and the new file";
  EXPECT_TRUE (PELA_Clipboard_Waiting ().rendered);

  // Asked again: served again, the file is not written twice.
  EXPECT_EQ (Paste (CF_HDROP), report);
  EXPECT_EQ (g_saved.size (), 1u);

  // Another program takes the clipboard: the copy goes, the file stays.
  ASSERT_TRUE (OpenClipboard (nullptr));
  // Emptying the clipboard tells its owner that its data is gone. The loop below then hands on
  // whatever is still queued, before the state is checked.
  EmptyClipboard ();
  CloseClipboard ();
  MSG msg;
  while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW (&msg);
  EXPECT_FALSE (PELA_Clipboard_Waiting ().waiting);
  EXPECT_TRUE (log.has ("The copy waiting to be put on the clipboard has been cleared."));
  // A program that has pasted holds only the path, not the picture, so the file has to outlive the
  // copy.
  EXPECT_TRUE (ovtest::FileExists (file));
  EXPECT_FALSE (PELA_Clipboard_Render (CF_HDROP));
  EXPECT_TRUE (log.has ("Asked to render clipboard format 15, but no copy is waiting to be!"));
}

TEST_F (ClipboardCopy, SdrImagesAndToneMappedHdrBecomeBitmaps)
{
  const struct { DXGI_FORMAT format; float value; bool hdr; int mode; const char* why; } cases [] = {
    { DXGI_FORMAT_R8G8B8A8_UNORM,     0.5f, false, PELA_SNIP_KEEP_HDR, "an SDR image, even with Keep HDR" },
    { DXGI_FORMAT_R16G16B16A16_FLOAT, 8.0f, true,  PELA_SNIP_TONE_MAP, "HDR tone-mapped by choice" },
    { DXGI_FORMAT_R16G16B16A16_FLOAT, 0.5f, true,  PELA_SNIP_AUTO,     "HDR within the SDR white" },
  };
  for (const auto& c : cases)
  {
    PELA_RegistrySettings::GetInstance ().iSnipHDRMode = c.mode;
    DirectX::ScratchImage image = Grey (c.format, c.value, 5, 2);
    ASSERT_TRUE (PELA_Image_CopyToClipboard (image.GetImage (0, 0, 0), c.hdr, PELA_CaptureData (0, 0, 5, 2, L"cp_rect", 0))) << c.why;
    EXPECT_FALSE (PELA_Clipboard_Waiting ().offerFile) << c.why;
    // Each HDR source goes through the tone map, even the one whose peak of 0.5 lies within the
    // SDR white. Auto mode only chooses between a bitmap and a file.
    EXPECT_EQ (PELA_Clipboard_Waiting ().toneMap, c.hdr) << c.why;
    EXPECT_EQ (Paste (CF_BITMAP), "bitmap=5x2") << c.why;
    // A copy offers one kind or the other: with a bitmap on offer, a request for a file drop finds
    // nothing.
    EXPECT_EQ (Paste (CF_HDROP), "none") << c.why;
  }
  EXPECT_TRUE (g_saved.empty ());
}

// What another program pastes is the picture: its channels in order, its rows top to
// bottom and its colours, for an SDR copy exactly and for a tone-mapped HDR one by hue.
TEST_F (ClipboardCopy, BitmapsKeepChannelOrderRowOrderAndColour)
{
  // The mode matters only for the last row, since the other three are not HDR.
  PELA_RegistrySettings::GetInstance ().iSnipHDRMode = PELA_SNIP_TONE_MAP;
  const struct { DXGI_FORMAT format; float value; bool hdr; const char* why; } cases [] = {
    { DXGI_FORMAT_R8G8B8A8_UNORM,      1.0f, false, "8-bit RGBA" },
    { DXGI_FORMAT_B8G8R8A8_UNORM,      1.0f, false, "8-bit BGRA" },
    { DXGI_FORMAT_R16G16B16A16_FLOAT,  1.0f, false, "scRGB within SDR white" },
    { DXGI_FORMAT_R16G16B16A16_FLOAT,  6.0f, true,  "HDR tone-mapped" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    DirectX::ScratchImage image = Corners (c.format, c.value, 6, 4);
    ASSERT_TRUE (PELA_Image_CopyToClipboard (image.GetImage (0, 0, 0), c.hdr, PELA_CaptureData (0, 0, 6, 4, L"cp_full", 0)));
    const std::string report = Paste (CF_BITMAP, true);
    const std::string prefix = "bitmap=6x4 corners=";
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. It is fatal because the code below cuts the report at fixed positions.
    ASSERT_EQ (report.rfind (prefix, 0), 0u) << report;
    if (! c.hdr)
    {
      // Exact values are possible because each channel is 0 or 1. Both ends stay put when linear
      // scRGB is turned into 8-bit sRGB, so float and 8-bit sources must give the same text.
      EXPECT_EQ (report.substr (prefix.size ()), "ff0000,00ff00,0000ff,ffff00");
      continue;
    }
    // Tone-mapped: each corner keeps its hue (its own channels lit, the others well below).
    const char* hues [] = { "r", "g", "b", "rg" };
    for (int k = 0; k < 4; ++k)
    {
      // A corner takes 7 characters, six hex digits and a comma, so corner 2 starts at 14.
      const std::string hex = report.substr (prefix.size () + size_t (k) * 7, 6);
      const int rgb [3] = { std::stoi (hex.substr (0, 2), nullptr, 16), std::stoi (hex.substr (2, 2), nullptr, 16),
                            std::stoi (hex.substr (4, 2), nullptr, 16) };
      for (int ch = 0; ch < 3; ++ch)
      {
        // The channel number picks its letter from "rgb", which is then looked for in the corner's
        // hue. Corner 3 is "rg", so its channel 2, b, counts as unlit. A lit channel must exceed
        // 192 and an unlit one stay below 112; anything between fails either way.
        const bool lit = std::string (hues [k]).find ("rgb" [ch]) != std::string::npos;
        // The mapper's roll-off lifts the other channels a little, never near the lit ones.
        if (lit)
          EXPECT_GT (rgb [ch], 192) << "corner " << k << " " << hex << " channel " << ch;
        else
          EXPECT_LT (rgb [ch], 112) << "corner " << k << " " << hex << " channel " << ch;
      }
    }
  }
}

// The copy a user waits on: an 8K scRGB capture tone-mapped into the bitmap another
// program asks for, the tone map's own timing in the log.
TEST_F (ClipboardCopy, An8KScRGBCopyBecomesABitmapWithTheToneMapsTimingInTheLog)
{
  ovtest::LogCapture log;
  PELA_RegistrySettings::GetInstance ().iSnipHDRMode = PELA_SNIP_TONE_MAP;
  DirectX::ScratchImage scene = pela_scene::Make (7680, 4320, DXGI_FORMAT_R16G16B16A16_FLOAT, false);
  ASSERT_TRUE (PELA_Image_CopyToClipboard (scene.GetImage (0, 0, 0), true, PELA_CaptureData (0, 0, 7680, 4320, L"cp_full", 0)));
  // The source is freed before anyone pastes, so the waiting copy must own its pixels. At 8 bytes
  // a pixel this also gives back about 265 MB before the tone map runs.
  scene.Release ();
  EXPECT_TRUE (PELA_Clipboard_Waiting ().toneMap);
  // The render happens in this process, inside Paste's message loop, so its 30-second limit covers
  // the whole tone map and the log capture can see the messages.
  EXPECT_EQ (Paste (CF_BITMAP), "bitmap=7680x4320");
  EXPECT_TRUE (log.has ("PELA_Image_TonemapToSDR ( ): End"));
  EXPECT_TRUE (log.has ("Operation took ")) << "the tone map's milliseconds";
  // The time is printed for whoever reads the run and is not compared with a limit, as it depends
  // on the machine.
  for (const std::string& line : log.messages ())
    if (line.find ("Operation took ") != std::string::npos)
      std::printf ("%s\n", line.c_str ());
}

TEST_F (ClipboardCopy, AutoDecidesByTheBrightestPixel)
{
  PELA_RegistrySettings::GetInstance ().iSnipHDRMode = PELA_SNIP_AUTO;
  POINT pt = { };
  GetCursorPos (&pt);
  // The white level is read from the display under the cursor, so the expected limit follows the
  // machine the test runs on. If the cursor cannot be read, the point stays at 0,0 and the nearest
  // monitor is used.
  const float white = NARO_Util_GetSDRWhiteLevel (MonitorFromPoint (pt, MONITOR_DEFAULTTONEAREST));
  const float limit = PELA_Copy_SDRLimit (white);
  // Full 32-bit floats are needed here. The margin below the limit is 0.1 percent, about one step
  // of a half float, and rounding could carry the value across it. With a white of 80 the two
  // images peak near 1.002 and 1.013.
  DirectX::ScratchImage dim = Grey (DXGI_FORMAT_R32G32B32A32_FLOAT, limit * 0.999f);
  ASSERT_TRUE (PELA_Image_CopyToClipboard (dim.GetImage (0, 0, 0), true, PELA_CaptureData (0, 0, 4, 3, L"cp_full", 0)));
  EXPECT_FALSE (PELA_Clipboard_Waiting ().offerFile) << "at the SDR white: a bitmap";
  DirectX::ScratchImage bright = Grey (DXGI_FORMAT_R32G32B32A32_FLOAT, limit * 1.01f);
  ASSERT_TRUE (PELA_Image_CopyToClipboard (bright.GetImage (0, 0, 0), true, PELA_CaptureData (0, 0, 4, 3, L"cp_full", 0)));
  EXPECT_TRUE (PELA_Clipboard_Waiting ().offerFile) << "brighter: an HDR file";
}

TEST_F (ClipboardCopy, Hdr10CaptureIsMeasuredAndToneMappedAsScRGB)
{
  PELA_RegistrySettings::GetInstance ().iSnipHDRMode = PELA_SNIP_AUTO;
  // PQ code 0.75 is about 1000 nits: far above any SDR white, though below 1.0 as a code.
  DirectX::ScratchImage bright = Grey (DXGI_FORMAT_R10G10B10A2_UNORM, 0.75f);
  // In scRGB, where 1.0 is 80 nits, this picture is at about 12.5, well over the limit. Compared
  // as a raw code, 0.75 would fall under the limit's floor of 1.0 and wrongly become a bitmap.
  ASSERT_TRUE (PELA_Image_CopyToClipboard (bright.GetImage (0, 0, 0), true, PELA_CaptureData (0, 0, 4, 3, L"cp_full", 0)));
  EXPECT_TRUE (PELA_Clipboard_Waiting ().offerFile) << "bright HDR10 stays HDR";
  ASSERT_NE (Paste (CF_HDROP).find ("pFiles=20"), std::string::npos);
  ASSERT_EQ (g_saved.size (), 1u);
  // The conversion to scRGB serves the measurement only. The saver must still get the 10-bit
  // picture, whose format number is 24.
  EXPECT_NE (ovtest::ReadFileText (g_saved [0]).find ("format " + std::to_string (static_cast<int> (DXGI_FORMAT_R10G10B10A2_UNORM))),
             std::string::npos) << "the HDR file keeps the 10-bit original";

  // PQ code 0.3 is about 10 nits: SDR, tone-mapped from scRGB into a bitmap.
  DirectX::ScratchImage dim = Grey (DXGI_FORMAT_R10G10B10A2_UNORM, 0.3f, 6, 2);
  ASSERT_TRUE (PELA_Image_CopyToClipboard (dim.GetImage (0, 0, 0), true, PELA_CaptureData (0, 0, 6, 2, L"cp_full", 0)));
  EXPECT_FALSE (PELA_Clipboard_Waiting ().offerFile);
  EXPECT_EQ (PELA_Clipboard_Waiting ().image.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT) << "kept as scRGB";
  EXPECT_EQ (Paste (CF_BITMAP), "bitmap=6x2");
}

TEST_F (ClipboardCopy, SaveToDiskAndShowInFolder)
{
  PELA_RegistrySettings::GetInstance ().iSnipHDRMode = PELA_SNIP_KEEP_HDR;
  // The folder in the pattern does not exist yet, so saving has to create it under the screenshots
  // path.
  PELA_RegistrySettings::GetInstance ().wsScreenshotsPattern = L"shots/<app>";
  DirectX::ScratchImage hdr = Grey (DXGI_FORMAT_R16G16B16A16_FLOAT, 4.0f);
  // A last argument other than 0 asks for a file on disk at the time of the copy, without waiting
  // for a paste.
  PELA_CaptureData region (0, 0, 4, 3, L"Desktop_Region", 2);
  region.showInFolder = true;
  ASSERT_TRUE (PELA_Image_CopyToClipboard (hdr.GetImage (0, 0, 0), true, region));
  const std::wstring file = m_shots.path () + L"\\shots\\Desktop_Region.png";
  EXPECT_EQ (g_saved, std::vector<std::wstring> { file }) << "saved at once, into the created subfolder";
  EXPECT_EQ (g_selected, std::vector<std::wstring> { file });
  // The written file also serves the clipboard: the drop names the screenshot itself, and since it
  // is marked as written, the paste does not save a second time.
  EXPECT_TRUE (PELA_Clipboard_Waiting ().fileWritten);
  EXPECT_NE (Paste (CF_HDROP).find ("path=" + OV_WideToUTF8 (file)), std::string::npos);
  EXPECT_EQ (g_saved.size (), 1u);

  g_saved.clear ();
  g_selected.clear ();
  DirectX::ScratchImage sdr = Grey (DXGI_FORMAT_R8G8B8A8_UNORM, 0.5f);
  PELA_CaptureData window (0, 0, 4, 3, L"Game", 1);
  ASSERT_TRUE (PELA_Image_CopyToClipboard (sdr.GetImage (0, 0, 0), false, window));
  // An SDR picture is saved at once as well, yet the clipboard still offers it as a bitmap.
  EXPECT_EQ (g_saved, std::vector<std::wstring> { m_shots.path () + L"\\shots\\Game.png" });
  EXPECT_TRUE (g_selected.empty ()) << "a window capture never shows the folder";
  EXPECT_EQ (Paste (CF_BITMAP), "bitmap=4x3");
}

TEST_F (ClipboardCopy, TheCopySurvivesTheViewersExit)
{
  ovtest::Process viewer;
  // The two numbers are the width and height of the picture that the other process copies. That
  // process owns the clipboard, so this test's window plays no part in the rendering.
  ASSERT_TRUE (viewer.start (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/fixture_pela_copy.exe"), L"7 5"));
  ASSERT_TRUE (viewer.wait (30s));
  EXPECT_EQ (viewer.exitCode (), 0u) << "the copy was offered";
  // Windows drops a promised format that was not rendered when its owner goes away. A bitmap of
  // the right size therefore shows that it was rendered before the process ended.
  EXPECT_EQ (Paste (CF_BITMAP), "bitmap=7x5") << "rendered at the owner's exit, readable after it";
}

TEST_F (ClipboardCopy, RealSaversWriteTheHdrPngAndTheScreenshot)
{
  // Only the date, the time and the folder view stay fake, so file names remain predictable while
  // real image files are written.
  const PELA_ClipboardSeam_s real = { FixedDate, FixedTime, PELA_Clipboard_SaveSDR, PELA_Clipboard_SaveHDR, RecordSelect };
  PELA_Clipboard_SetSeam (&real);
  PELA_RegistrySettings::GetInstance ().iSnipHDRMode = PELA_SNIP_AUTO;
  DirectX::ScratchImage hdr10 = Grey (DXGI_FORMAT_R10G10B10A2_UNORM, 0.75f);
  ASSERT_TRUE (PELA_Image_CopyToClipboard (hdr10.GetImage (0, 0, 0), true, PELA_CaptureData (0, 0, 4, 3, L"cp_full", 0)));
  const std::wstring file = m_temp.path () + L"\\cp_full_17-12-2026_12.30.05.png";
  EXPECT_NE (Paste (CF_HDROP).find ("path=" + OV_WideToUTF8 (file)), std::string::npos);
  const std::string png = ovtest::ReadFileText (file);
  ASSERT_EQ (png.substr (0, 8), std::string ("\x89PNG\r\n\x1a\n", 8));
  const size_t sbit = png.find ("sBIT");
  ASSERT_NE (sbit, std::string::npos);
  // In a PNG the chunk's data follows its four-letter name directly, so 4 steps over the name. The
  // first data byte is the number of significant bits of red, and 0x0a is 10.
  EXPECT_EQ (png [sbit + 4], '\x0a') << "the HDR10 original, 10 significant bits";

  DirectX::ScratchImage sdr = Grey (DXGI_FORMAT_R8G8B8A8_UNORM, 0.5f);
  ASSERT_TRUE (PELA_Image_CopyToClipboard (sdr.GetImage (0, 0, 0), false, PELA_CaptureData (0, 0, 4, 3, L"Game", 4)));
  // The first byte of a PNG file is not a letter, so the comparison starts at the second.
  EXPECT_EQ (ovtest::ReadFileText (m_shots.path () + L"\\Game_17-12-2026_12.30.05.png").substr (1, 3), "PNG") << "saved at once";
  EXPECT_EQ (Paste (CF_BITMAP), "bitmap=4x3");
}

TEST (CaptureRecord, ConstructorAndDeepCopies)
{
  PELA_CaptureData a (1.0f, 2.0f, 30.0f, 40.0f, L"cp_rect", 0);
  EXPECT_EQ (a.region.left, 1.0f);
  EXPECT_EQ (a.region.bottom, 40.0f);
  EXPECT_EQ (a.customName, L"cp_rect");
  EXPECT_TRUE (a.productName.empty () && a.executableName.empty () && a.windowTitle.empty ());
  EXPECT_EQ (a.saveToDisk, 0u);
  EXPECT_FALSE (a.showInFolder);
  EXPECT_EQ (a.window, nullptr);
  // A made-up handle that is only stored and compared, never passed to Windows.
  a.window = reinterpret_cast<HWND> (static_cast<uintptr_t> (0x12345678));
  a.showInFolder = true;
  PELA_CaptureData b = a;
  // The original is changed after the copy was made. If the two shared their text, b would now
  // read Xp_rect.
  a.customName [0] = L'X';
  EXPECT_EQ (b.customName, L"cp_rect") << "owned strings";
  EXPECT_EQ (b.window, a.window);
  EXPECT_TRUE (b.showInFolder);
}
