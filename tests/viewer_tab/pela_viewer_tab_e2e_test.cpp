// PELA.exe under Wine on a folder of solid-colour images with broken files between them:
// the image named on the command line is shown centred with its title, the arrow keys,
// Home and End step through the folder, a broken file shows the failure (title "PELA")
// without ending the program, a second PELA.exe hands its file to the first, and a
// dropped file and a pasted path are shown.  Pictures the viewer marks for the image
// shader (HDR and DDS) are drawn whole, the HDR one in linear light.
#include <gtest/gtest.h>

#include "harness/clipboard.h"
#include "harness/drag_source.h"
#include "harness/harness.h"
#include "viewer/pela_image_test_bytes.h"

#include <utility/ov_utility/ov_text.h>

#include <utility/ov_image/ov_image.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace pela_test;
using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kNotify = L"PELA_NotificationIcon";
  constexpr const wchar_t* kMain   = L"PELA_ImGuiWindow";
  constexpr UINT           kExitCommand = 4913;   // the notification menu's Exit

  const ovtest::TempDir& Home (void)
  {
    static ovtest::TempDir dir (L"pela-tab");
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

  bytes_t SolidPng (uint32_t w, uint32_t h, uint32_t rgb)
  {
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      raw.push_back (0);
      for (uint32_t x = 0; x < w; ++x)
        raw.insert (raw.end (), { uint8_t (rgb >> 16), uint8_t (rgb >> 8), uint8_t (rgb) });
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

  std::wstring Title (HWND main)
  {
    wchar_t text [256] = { };
    GetWindowTextW (main, text, 256);
    return text;
  }
  bool TitleIs (HWND main, const std::wstring& want, std::chrono::milliseconds deadline)
  {
    return ovtest::WaitUntil ([&] { return Title (main) == want; }, deadline);
  }

  // The colour in the middle of the window, where a centred image lies.
  enum colour_e { kRed, kGreen, kBlue, kOther };
  colour_e CentreColour (HWND main)
  {
    RECT rc = { };
    GetWindowRect (main, &rc);
    const LONG cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2 + 20;
    const RECT centre = { cx - 20, cy - 20, cx + 20, cy + 20 };
    uint32_t rgb = 0;
    if (! ovtest::DominantColour (centre, 5s, rgb))
      return kOther;
    const int r = int ((rgb >> 16) & 0xFF), g = int ((rgb >> 8) & 0xFF), b = int (rgb & 0xFF);
    if (r > 180 && g < 80 && b < 80) return kRed;
    if (g > 180 && r < 80 && b < 80) return kGreen;
    if (b > 180 && r < 80 && g < 80) return kBlue;
    return kOther;
  }
  bool Shows (HWND main, colour_e want, std::chrono::milliseconds deadline)
  {
    return ovtest::WaitUntil ([&] { return CentreColour (main) == want; }, deadline);
  }
  void Press (HWND main, WPARAM key)
  {
    SetForegroundWindow (main);
    PostMessageW (main, WM_KEYDOWN, key, 1);
    PostMessageW (main, WM_KEYUP, key, 0xC0000001);
  }
}

TEST (PelaTabExe, StepsThroughAFolderPastBrokenFilesAndTakesAFileFromASecondStart)
{
  ovtest::FreshViewerStart (ExeName ().c_str ());

  ovtest::TempDir images (L"pela-tab-folder");
  Write (images / L"1_red.png", SolidPng (400, 300, 0xFF0000));
  const bytes_t green = SolidPng (400, 300, 0x00FF00);
  Write (images / L"2_cut.png", bytes_t (green.begin (), green.begin () + 60));
  Write (images / L"3_green.png", green);
  Write (images / L"4_empty.jpg", { });
  Write (images / L"5_blue.png", SolidPng (400, 300, 0x0000FF));
  ASSERT_TRUE (ovtest::FileExists (Exe ()) || ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));

  ovtest::Process p;
  ASSERT_TRUE (p.start (Exe (), L"\"" + (images / L"1_red.png") + L"\"", Home ().path ()));
  ASSERT_NE (ovtest::WaitForWindow (kNotify, p.pid (), 20s), nullptr);
  const HWND main = ovtest::WaitForWindow (kMain, p.pid (), 20s);
  ASSERT_NE (main, nullptr);
  EXPECT_TRUE (TitleIs (main, L"1_red.png - PELA", 30s)) << OV_WideToUTF8 (Title (main));
  EXPECT_TRUE (Shows (main, kRed, 20s)) << "the image in the middle of the window";
  EXPECT_TRUE (LogHas ("Found 5 supported images in the folder.", 20s)) << Log ();

  const struct { WPARAM key; const wchar_t* title; colour_e colour; const char* log; } steps [] = {
    { VK_RIGHT, L"PELA",               kOther, "[Viewer] Could not decode 2_cut.png" },
    { VK_RIGHT, L"3_green.png - PELA", kGreen, nullptr },
    { VK_RIGHT, L"PELA",               kOther, "[Viewer] Could not decode 4_empty.jpg" },
    { VK_RIGHT, L"5_blue.png - PELA",  kBlue,  nullptr },
    { VK_HOME,  L"1_red.png - PELA",   kRed,   nullptr },
    { VK_END,   L"5_blue.png - PELA",  kBlue,  nullptr },
    { VK_LEFT,  L"PELA",               kOther, "[Viewer] Could not decode 4_empty.jpg" },
  };
  for (const auto& s : steps)
  {
    SCOPED_TRACE (OV_WideToUTF8 (s.title));
    Press (main, s.key);
    if (s.log != nullptr)
    {
      EXPECT_TRUE (LogHas (s.log, 20s)) << Log ();
    }
    EXPECT_TRUE (TitleIs (main, s.title, 20s)) << OV_WideToUTF8 (Title (main));
    const bool shown = s.colour != kOther ? Shows (main, s.colour, 20s)
                                          : ovtest::WaitUntil ([&] { return CentreColour (main) == kOther; }, 10s);
    EXPECT_TRUE (shown) << "the image in the middle, or none after a failure";
  }

  // A second start hands its file over and ends.
  ovtest::Process second;
  ASSERT_TRUE (second.start (Exe (), L"\"" + (images / L"3_green.png") + L"\"", Home ().path ()));
  EXPECT_TRUE (second.wait (30s));
  EXPECT_TRUE (TitleIs (main, L"3_green.png - PELA", 30s)) << OV_WideToUTF8 (Title (main));
  EXPECT_TRUE (Shows (main, kGreen, 20s));

  // A dropped file and a pasted path are shown.
  RECT rc = { };
  GetWindowRect (main, &rc);
  const POINT middle = { (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2 };
  ASSERT_TRUE (ovtest::DropFiles (middle, { images / L"1_red.png" }, 20s)) << "the window took the drop";
  EXPECT_TRUE (TitleIs (main, L"1_red.png - PELA", 30s)) << OV_WideToUTF8 (Title (main));
  EXPECT_TRUE (Shows (main, kRed, 20s));
  ASSERT_TRUE (ovtest::SetClipboardText (images / L"5_blue.png"));
  ASSERT_TRUE (ovtest::SendChord (main, { VK_CONTROL }, 'V'));
  EXPECT_TRUE (TitleIs (main, L"5_blue.png - PELA", 30s)) << OV_WideToUTF8 (Title (main));
  EXPECT_TRUE (Shows (main, kBlue, 20s));

  // Hostile and oversized files handed over the same way show the failure and keep the
  // program running; so does a shortcut to a file that is not there.
  ovtest::TempDir bad (L"pela-tab-bad");
  bytes_t psd;
  PutText (psd, "8BPS");
  Put16 (psd, 1);
  psd.insert (psd.end (), 6, 0);
  Put16 (psd, 3);              // channels
  Put32 (psd, 30000);          // height
  Put32 (psd, 30000);          // width
  Put16 (psd, 8);
  Put16 (psd, 3);              // RGB
  Put32 (psd, 0);              // colour mode data
  Put32 (psd, 0xFFFFFFF0u);    // resources: far beyond the file
  Write (bad / L"hostile.psd", psd);
  Write (bad / L"wide.png", SolidPng (16385, 1, 0x00FF00));
  ovtest::WriteFileText (bad / L"gone.url", "[InternetShortcut]\r\nURL=" + OV_WideToUTF8 (bad / L"gone.png") + "\r\n");
  for (const wchar_t* name : { L"hostile.psd", L"wide.png", L"gone.url" })
  {
    SCOPED_TRACE (OV_WideToUTF8 (name));
    ovtest::Process hand;
    ASSERT_TRUE (hand.start (Exe (), L"\"" + (bad / name) + L"\"", Home ().path ()));
    EXPECT_TRUE (hand.wait (30s));
    const std::wstring shown = std::wstring (name) == L"gone.url" ? L"gone.png" : name;
    EXPECT_TRUE (LogHas ("[Viewer] Could not decode " + OV_WideToUTF8 (shown), 30s)) << Log ();
    EXPECT_TRUE (TitleIs (main, L"PELA", 20s)) << OV_WideToUTF8 (Title (main));
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return CentreColour (main) == kOther; }, 10s)) << "no image shows";
  }

  PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (p.wait (20s));
  EXPECT_EQ (p.exitCode (), 0u);
  EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
}

namespace
{
  // An uncompressed RGBA8 DDS, red on the left half and blue on the right.
  bytes_t DdsHalves (uint32_t w, uint32_t h)
  {
    DirectX::ScratchImage img;
    if (FAILED (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1)))
      return { };
    uint8_t* px = img.GetPixels ();
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x, px += 4)
      {
        px [0] = x < w / 2 ? 0xFF : 0x00;
        px [1] = 0x00;
        px [2] = x < w / 2 ? 0x00 : 0xFF;
        px [3] = 0xFF;
      }
    DirectX::Blob blob;
    if (FAILED (DirectX::SaveToDDSMemory (*img.GetImage (0, 0, 0), DirectX::DDS_FLAGS_NONE, blob)))
      return { };
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (b, b + blob.GetBufferSize ());
  }

  // The colour dx pixels right of the window's middle (a little below it, in the stage).
  uint32_t RgbAt (HWND main, LONG dx)
  {
    RECT rc = { };
    GetWindowRect (main, &rc);
    ovtest::Screenshot shot;
    if (! ovtest::CaptureScreen (shot, 5s))
      return 0xFFFFFFFFu;
    const uint8_t* p = shot.at ((rc.left + rc.right) / 2 + dx, (rc.top + rc.bottom) / 2 + 20);
    return uint32_t (p [0]) << 16 | uint32_t (p [1]) << 8 | p [2];
  }
  std::string Hex (uint32_t rgb)
  {
    char text [16];
    std::snprintf (text, sizeof (text), "%06X", unsigned (rgb));
    return text;
  }
  bool Near (uint32_t rgb, uint32_t want)
  {
    constexpr int tolerance = 25;
    for (int shift : { 16, 8, 0 })
      if (std::abs (int (rgb >> shift & 0xFF) - int (want >> shift & 0xFF)) > tolerance)
        return false;
    return true;
  }
}

// The viewer marks HDR images and DDS textures through their texture coordinates; the
// shader must still sample each image whole.  An HDR picture, 160 nits on its left half
// and 8 nits on its right, on the SDR display: linear light, so the left clips to white
// and the right (0.1) is grey 89 once sRGB encoded (read as sRGB code values it would be
// grey 26).  A DDS texture, red left and blue right.  Either drawn with one texel for the
// whole picture would show one colour.
TEST (PelaTabExe, MarkedHDRAndDDSPicturesAreDrawnWholeAndTheHDROneInLinearLight)
{
  ovtest::FreshViewerStart (ExeName ().c_str ());
  ASSERT_TRUE (ovtest::FileExists (Exe ()) || ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));

  ovtest::TempDir images (L"pela-tab-marked");
  Write (images / L"halves.hdr", RadianceHalves (400, 300, 2.0f, 0.1f));
  const bytes_t dds = DdsHalves (400, 300);
  ASSERT_FALSE (dds.empty ());
  Write (images / L"halves.dds", dds);

  const struct { const wchar_t* name; const char* line; uint32_t left, right; } cases [] = {
    { L"halves.hdr", "[Viewer] R32G32B32A32_FLOAT, 400x300, HDR", 0xFFFFFF, 0x595959 },
    { L"halves.dds", "[Viewer] R8G8B8A8_UNORM, 400x300, SDR",     0xFF0000, 0x0000FF },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (OV_WideToUTF8 (c.name));
    ovtest::Process p;
    ASSERT_TRUE (p.start (Exe (), L"\"" + (images / c.name) + L"\"", Home ().path ()));
    ASSERT_NE (ovtest::WaitForWindow (kNotify, p.pid (), 20s), nullptr);
    const HWND main = ovtest::WaitForWindow (kMain, p.pid (), 20s);
    ASSERT_NE (main, nullptr);
    EXPECT_TRUE (TitleIs (main, std::wstring (c.name) + L" - PELA", 30s)) << OV_WideToUTF8 (Title (main)) << "\n" << Log ();
    EXPECT_TRUE (LogHas (c.line, 10s)) << Log ();
    uint32_t left = 0, right = 0;
    EXPECT_TRUE (ovtest::WaitUntil ([&] {
      left = RgbAt (main, -60), right = RgbAt (main, 60);
      return Near (left, c.left) && Near (right, c.right);
    }, 20s)) << "left " << Hex (left) << ", right " << Hex (right);

    PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
    ASSERT_TRUE (p.wait (20s));
    EXPECT_EQ (p.exitCode (), 0u);
    EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
  }
}
