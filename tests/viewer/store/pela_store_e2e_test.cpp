// PELA.exe under Wine in a folder of five images: the image named on the command line is
// shown, its neighbours preloaded and their thumbnails made; files deleted and added are
// seen through the folder's watch; the arrow key steps; the program ends cleanly, also when
// it is told to quit while a large neighbour is being preloaded.  A file named otherwise
// than the folder lists it (another case, a short name) is stepped from in its folder.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/pela_image_test_bytes.h"

#include <utility/ov_image/ov_image.h>
#include <utility/ov_utility/ov_text.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <string>

using namespace pela_test;
using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kNotify = L"PELA_NotificationIcon";
  constexpr const wchar_t* kMain   = L"PELA_ImGuiWindow";
  constexpr UINT           kExitCommand = 4913;   // the notification menu's Exit

  // A private copy of the program, so other test programs' runs never rotate its log.
  const ovtest::TempDir& Home (void)
  {
    static ovtest::TempDir dir (L"pela-store");
    return dir;
  }
  std::wstring ExeName (void)
  {
    const std::wstring exe = ovtest::PelaExe ();
    return exe.substr (exe.find_last_of (L'\\') + 1);
  }
  std::wstring Exe (void) { return Home () / ExeName (); }
  std::string  Log (void) { return ovtest::ReadFileText (Home () / L"PELA.log"); }
  bool LogHas (const std::string& what, std::chrono::milliseconds deadline)
  {
    return ovtest::WaitUntil ([&] { return Log ().find (what) != std::string::npos; }, deadline);
  }
  // A line with the text and the file name (the log masks the user's part of paths).
  bool LogLine (const std::string& what, const std::string& name, std::chrono::milliseconds deadline)
  {
    return ovtest::WaitUntil ([&] {
      const std::string log = Log ();
      for (size_t at = log.find (what); at != std::string::npos; at = log.find (what, at + 1))
      {
        const size_t end = log.find ('\n', at);
        if (log.substr (at, end == std::string::npos ? std::string::npos : end - at).find ("\\" + name) != std::string::npos)
          return true;
      }
      return false;
    }, deadline);
  }

  bytes_t GreyPng (uint32_t w, uint32_t h, uint8_t level)
  {
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      raw.push_back (0);
      for (uint32_t x = 0; x < w; ++x)
        raw.insert (raw.end (), { level, level, level });
    }
    bytes_t p = PngSignature ();
    Append (p, Ihdr (w, h, 8, 2));
    Append (p, PngChunk ("IDAT", Zlib (raw)));
    Append (p, PngChunk ("IEND", { }));
    return p;
  }
  void Write (const std::wstring& path, const bytes_t& bytes)
  {
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
  }

  // A large JPEG of a busy pattern (its decode takes a noticeable time).
  bytes_t PatternJpeg (size_t w, size_t h)
  {
    DirectX::ScratchImage img;
    if (FAILED (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1)))
      return { };
    uint8_t* px = img.GetPixels ();
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x, px += 4)
      {
        px [0] = uint8_t (x ^ y);
        px [1] = uint8_t ((x * 7) ^ (y * 3));
        px [2] = uint8_t (x + y);
        px [3] = 0xFF;
      }
    DirectX::Blob blob;
    if (FAILED (DirectX::SaveToWICMemory (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob)))
      return { };
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (b, b + blob.GetBufferSize ());
  }
}

TEST (PelaStoreExe, AFolderIsShownPreloadedWatchedAndStepped)
{
  ovtest::FreshViewerStart (ExeName ().c_str ());
  ovtest::TempDir images (L"pela-store-folder");
  for (int i = 1; i <= 5; ++i)
    Write (images / (L"p" + std::to_wstring (i) + L".png"), GreyPng (96, 64, uint8_t (40 * i)));
  ASSERT_TRUE (ovtest::FileExists (Exe ()) || ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));
  ovtest::Process p;
  ASSERT_TRUE (p.start (Exe (), L"\"" + (images / L"p3.png") + L"\"", Home ().path ()));
  ASSERT_NE (ovtest::WaitForWindow (kNotify, p.pid (), 20s), nullptr);
  const HWND main = ovtest::WaitForWindow (kMain, p.pid (), 20s);
  ASSERT_NE (main, nullptr);

  EXPECT_TRUE (LogHas ("[Viewer] R8G8B8A8_UNORM", 30s)) << Log ();
  EXPECT_TRUE (LogHas ("Found 5 supported images in the folder.", 20s)) << Log ();
  EXPECT_TRUE (LogLine ("[Image Store] Preloading ", "p4.png", 20s)) << Log ();
  EXPECT_TRUE (LogLine ("[Image Store] Preloading ", "p2.png", 20s)) << Log ();
  // Each one's thumbnail is kept: made by a thumbnail job of its own, or beside its full
  // decode when the file's facts were known by the time that decode was asked for.
  for (const char* n : { "p3.png", "p4.png", "p2.png" })
    EXPECT_TRUE (LogLine ("[Image Store] Keeping a thumbnail of ", n, 20s)) << n << "\n" << Log ();

  // The watch sees a file deleted and two added.
  DeleteFileW ((images / L"p5.png").c_str ());
  Write (images / L"p6.png", GreyPng (32, 32, 7));
  Write (images / L"p7.png", GreyPng (32, 32, 9));
  EXPECT_TRUE (LogHas ("Found 6 supported images in the folder.", 20s)) << Log ();

  // Right arrow: the next image, already preloaded, is shown.
  SetForegroundWindow (main);
  PostMessageW (main, WM_KEYDOWN, VK_RIGHT, 1);
  PostMessageW (main, WM_KEYUP, VK_RIGHT, 0xC0000001);
  EXPECT_TRUE (LogLine ("[Image Store] Showing ", "p4.png", 20s)) << Log ();

  PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (p.wait (20s));
  EXPECT_EQ (p.exitCode (), 0u);
  EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
  EXPECT_EQ (Log ().find ("did not end within"), std::string::npos) << "every worker ended in time";
}

// Told to quit while the neighbours of a small image, two 12-megapixel JPEGs, are being
// preloaded: the preload's worker is waited for and the program ends with code 0.  The
// decodes of a still image run to their end, so their size sets how long the exit waits:
// large enough that they still run when the exit comes (tens of milliseconds after the
// preload starts), small enough that three of them (the preload and both thumbnails) end
// within the exit's 5-second bound on two loaded cores.
TEST (PelaStoreExe, QuittingDuringAPreloadEndsCleanly)
{
  ovtest::FreshViewerStart (ExeName ().c_str ());
  ovtest::TempDir images (L"pela-store-preload");
  const bytes_t big = PatternJpeg (4000, 3000);
  ASSERT_FALSE (big.empty ());
  Write (images / L"1_big.jpg", big);
  Write (images / L"2_small.png", GreyPng (96, 64, 120));
  Write (images / L"3_big.jpg", big);
  ASSERT_TRUE (ovtest::FileExists (Exe ()) || ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));
  ovtest::Process p;
  ASSERT_TRUE (p.start (Exe (), L"\"" + (images / L"2_small.png") + L"\"", Home ().path ()));
  ASSERT_NE (ovtest::WaitForWindow (kNotify, p.pid (), 20s), nullptr);
  ASSERT_NE (ovtest::WaitForWindow (kMain, p.pid (), 20s), nullptr);
  ASSERT_TRUE (LogLine ("[Image Store] Preloading ", "3_big.jpg", 30s)) << Log ();

  PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (p.wait (20s));
  EXPECT_EQ (p.exitCode (), 0u) << "no crash on the way out";
  const std::string log = Log ();
  const size_t exited = log.find ("Exited main loop...");
  ASSERT_NE (exited, std::string::npos) << log;
  const size_t finished = log.rfind ("Finished streaming image asynchronously...");
  // The line's time of day (after the date), in milliseconds.
  const auto lineMs = [&] (size_t at) {
    const size_t start = log.rfind ('\n', at) + 1;
    int h = 0, m = 0, s = 0, ms = 0;
    return std::sscanf (log.c_str () + start + 11, "%d:%d:%d.%d", &h, &m, &s, &ms) == 4 ? ((h * 60 + m) * 60 + s) * 1000 + ms : -1;
  };
  if (finished != std::string::npos)
    std::printf ("[ measure  ] the last worker ended %d ms after the main loop\n", lineMs (finished) - lineMs (exited));
  EXPECT_TRUE (finished != std::string::npos && finished > exited) << "a decode was still running at the exit\n" << log;
  EXPECT_EQ (log.find ("FATAL"), std::string::npos);
  EXPECT_EQ (log.find ("did not end within"), std::string::npos) << "the preload ended within the bound";
}

// The shown file named otherwise than the folder lists it: the name in another case (an
// 8.3 one, whose case Wine's long-path lookup mends as Windows does, and a long one, which
// no lookup mends), and the short (8.3) path of a long name in a long-named folder, which
// Wine makes as Windows does.  Each time the listing keeps the file active (not the folder's
// first one), its neighbours are preloaded, and the right arrow shows the next file.
TEST (PelaStoreExe, AFileNamedOtherwiseThanItsListingIsSteppedFrom)
{
  ovtest::FreshViewerStart (ExeName ().c_str ());
  const auto upper = [] (std::wstring text) {
    std::transform (text.begin (), text.end (), text.begin (), [] (wchar_t c) { return wchar_t (towupper (c)); });
    return text;
  };
  const auto shortPath = [] (const std::wstring& path) {
    wchar_t buffer [MAX_PATH] = { };
    const DWORD n = GetShortPathNameW (path.c_str (), buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring (buffer, n) : std::wstring ();
  };
  ovtest::TempDir eight (L"pela-store-case");
  ovtest::TempDir spaced (L"pela-store-case-long");
  ovtest::TempDir shortened (L"pela-store short folder");
  struct row_s
  {
    const ovtest::TempDir* folder;
    const wchar_t*         names [3];
    bool                   by_short_name;
  } rows [] = {
    { &eight,     { L"a.png", L"b.png", L"c.png" },                                  false },
    { &spaced,    { L"a picture.png", L"b picture.png", L"c picture.png" },          false },
    { &shortened, { L"a short name.png", L"b short name.png", L"c short name.png" }, true },
  };
  for (const row_s& r : rows)
    for (int i = 0; i < 3; ++i)
      Write (*r.folder / r.names [i], GreyPng (96, 64, uint8_t (60 + 60 * i)));
  ASSERT_TRUE (ovtest::FileExists (Exe ()) || ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));

  ovtest::Process p;
  HWND main = nullptr;
  for (const row_s& r : rows)
  {
    const std::wstring listed = *r.folder / r.names [1];
    const std::wstring given = r.by_short_name ? shortPath (listed) : r.folder->path () + L"\\" + upper (r.names [1]);
    SCOPED_TRACE (OV_WideToUTF8 (given));
    if (r.by_short_name)
    {
      // Without a short name of its own the row would open the listed path.
      ASSERT_FALSE (given.empty ()) << "GetShortPathNameW failed";
      ASSERT_EQ (given.find (r.names [1]), std::wstring::npos) << "the file has no short name";
      ASSERT_EQ (given.find (L"short folder"), std::wstring::npos) << "the folder has no short name";
    }
    if (main == nullptr)
    {
      ASSERT_TRUE (p.start (Exe (), L"\"" + given + L"\"", Home ().path ()));
      ASSERT_NE (ovtest::WaitForWindow (kNotify, p.pid (), 20s), nullptr);
      main = ovtest::WaitForWindow (kMain, p.pid (), 20s);
      ASSERT_NE (main, nullptr);
    }
    else
    {
      // A second start hands the path to the running viewer.
      ovtest::Process hand;
      ASSERT_TRUE (hand.start (Exe (), L"\"" + given + L"\"", Home ().path ()));
      EXPECT_TRUE (hand.wait (30s));
    }
    const std::string b = OV_WideToUTF8 (r.names [1]), c = OV_WideToUTF8 (r.names [2]);
    // The listing's verdict on the shown file, then its neighbours in the folder.
    EXPECT_TRUE (LogLine ("_current_folder.fileList.getActiveFile(): ", b, 30s)) << Log ();
    EXPECT_TRUE (LogLine ("[Image Store] Preloading ", c, 20s)) << Log ();
    SetForegroundWindow (main);
    PostMessageW (main, WM_KEYDOWN, VK_RIGHT, 1);
    PostMessageW (main, WM_KEYUP, VK_RIGHT, 0xC0000001);
    EXPECT_TRUE (LogLine ("[Image Store] Showing ", c, 20s)) << Log ();
  }

  PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (p.wait (20s));
  EXPECT_EQ (p.exitCode (), 0u);
  EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
}
