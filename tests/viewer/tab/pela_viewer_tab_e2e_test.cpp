// PELA.exe under Wine on a folder of solid-colour images with broken files between them:
// the image named on the command line is shown centred with its title, the arrow keys,
// Home and End step through the folder, a broken file shows the failure (title "PELA")
// without ending the program, a second PELA.exe hands its file to the first, and a
// dropped file and a pasted path are shown.  Pictures the viewer marks for the image
// shader (HDR and DDS) are drawn whole, the HDR one in linear light.  A closed image's
// file is offered to no Delete.
#include <gtest/gtest.h>

#include "harness/clipboard.h"
#include "harness/drag_source.h"
#include "harness/harness.h"
#include "harness/loopback_server.h"
#include "harness/pela_image_test_bytes.h"

#include <utility/ov_image/ov_image.h>
#include <utility/ov_utility/ov_text.h>

#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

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

namespace
{
  // The bounding box inside area of the pixels that differ between two captures.
  RECT Changed (const ovtest::Screenshot& a, const ovtest::Screenshot& b, const RECT& area)
  {
    RECT box = { LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN };
    if (a.width != b.width || a.height != b.height)
      return RECT { };
    for (LONG y = std::max (area.top, 0L); y < std::min (area.bottom, LONG (a.height)); ++y)
      for (LONG x = std::max (area.left, 0L); x < std::min (area.right, LONG (a.width)); ++x)
      {
        const uint8_t* p = a.at (int (x), int (y));
        const uint8_t* q = b.at (int (x), int (y));
        if (std::abs (p [0] - q [0]) + std::abs (p [1] - q [1]) + std::abs (p [2] - q [2]) > 30)
        {
          box.left = std::min (box.left, x);
          box.top = std::min (box.top, y);
          box.right = std::max (box.right, x + 1);
          box.bottom = std::max (box.bottom, y + 1);
        }
      }
    return box.left <= box.right ? box : RECT { };
  }

  // The bounding box of the menu's amber icon colour inside area, columns in [skipLeft,
  // skipRight) left out; empty when none.
  RECT FindAmber (const ovtest::Screenshot& shot, const RECT& area, LONG skipLeft, LONG skipRight)
  {
    RECT box = { LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN };
    for (LONG y = std::max (area.top, 0L); y < std::min (area.bottom, LONG (shot.height)); ++y)
      for (LONG x = std::max (area.left, 0L); x < std::min (area.right, LONG (shot.width)); ++x)
      {
        if (x >= skipLeft && x < skipRight)
          continue;
        const uint8_t* p = shot.at (int (x), int (y));
        const int r = p [0], g = p [1], b = p [2];
        if (r > 150 && b * 5 < r && g * 100 > r * 55 && g * 100 < r * 76)
        {
          box.left = std::min (box.left, x);
          box.top = std::min (box.top, y);
          box.right = std::max (box.right, x + 1);
          box.bottom = std::max (box.bottom, y + 1);
        }
      }
    return box.left <= box.right ? box : RECT { };
  }
}

// The context menu's visualisation submenu picked with the mouse: the two-tone HDR picture
// (160 nits | 8 nits) turns from white | grey to the luminance heat map's yellow | cyan.
// The menu's rows are found on the screen: the pop-up is what the right click changed,
// and the heat map's entry is the one with the amber icon in the submenu that opens
// beside it while the pointer walks down the pop-up.
TEST (PelaTabExe, TheContextMenuSwitchesAnHDRPictureToTheLuminanceHeatMap)
{
  ovtest::FreshViewerStart (ExeName ().c_str ());
  ASSERT_TRUE (ovtest::FileExists (Exe ()) || ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));
  ovtest::TempDir images (L"pela-tab-heatmap");
  Write (images / L"halves.hdr", RadianceHalves (400, 300, 2.0f, 0.1f));

  ovtest::Process p;
  ASSERT_TRUE (p.start (Exe (), L"\"" + (images / L"halves.hdr") + L"\"", Home ().path ()));
  ASSERT_NE (ovtest::WaitForWindow (kNotify, p.pid (), 20s), nullptr);
  const HWND main = ovtest::WaitForWindow (kMain, p.pid (), 20s);
  ASSERT_NE (main, nullptr);
  ASSERT_TRUE (TitleIs (main, L"halves.hdr - PELA", 30s)) << OV_WideToUTF8 (Title (main)) << "\n" << Log ();
  RECT rc = { };
  GetWindowRect (main, &rc);
  const LONG cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
  // Over the picture's top left corner, so the pop-up has room beside and below it.
  const POINT at = { cx - 180, cy - 120 };
  ASSERT_TRUE (ovtest::MouseMoveTo (at, main));
  uint32_t left = 0, right = 0;
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    left = RgbAt (main, -60), right = RgbAt (main, 60);
    return Near (left, 0xFFFFFF) && Near (right, 0x595959);
  }, 20s)) << "left " << Hex (left) << ", right " << Hex (right);

  ovtest::Screenshot before, after;
  ASSERT_TRUE (ovtest::CaptureScreen (before, 10s));
  ASSERT_TRUE (ovtest::MouseClick (at, 1, main));
  RECT popup = { };
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    if (! ovtest::CaptureScreen (after, 5s))
      return false;
    popup = Changed (before, after, rc);
    return popup.right - popup.left > 80 && popup.bottom - popup.top > 200;
  }, 20s)) << "a pop-up at the pointer: " << popup.left << "," << popup.top << "-" << popup.right << "," << popup.bottom;

  // Down the pop-up's rows, two or three steps a row, until a submenu with the amber entry opens.
  RECT amber = { };
  for (LONG y = popup.top + 4; y < popup.bottom - 4 && amber.right <= amber.left; y += 8)
  {
    ASSERT_TRUE (ovtest::MouseMoveTo (POINT { popup.left + 40, y }, main));
    ovtest::Screenshot shot;
    ASSERT_TRUE (ovtest::CaptureScreen (shot, 5s));
    amber = FindAmber (shot, rc, popup.left, popup.right);
  }
  ASSERT_GT (amber.right, amber.left) << "the visualisation submenu beside the pop-up\n" << Log ();
  ASSERT_TRUE (ovtest::MouseClick (POINT { amber.right + 30, (amber.top + amber.bottom) / 2 }, 0, main));
  // The pointer off the sampled points, over the picture's corner again.
  ASSERT_TRUE (ovtest::MouseMoveTo (at, main));
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    left = RgbAt (main, -60), right = RgbAt (main, 60);
    return Near (left, 0xF9FF00) && Near (right, 0x00FCFF);
  }, 20s)) << "left " << Hex (left) << ", right " << Hex (right);

  PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (p.wait (20s));
  EXPECT_EQ (p.exitCode (), 0u);
  EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
}

namespace
{
  // The bounding box of the pixels of one colour inside rect on the screen; empty when none.
  RECT FindColour (const RECT& rect, colour_e want)
  {
    RECT box = { LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN };
    ovtest::Screenshot shot;
    if (! ovtest::CaptureScreen (shot, 10s))
      return RECT { };
    for (LONG y = std::max (rect.top, 0L); y < std::min (rect.bottom, LONG (shot.height)); ++y)
      for (LONG x = std::max (rect.left, 0L); x < std::min (rect.right, LONG (shot.width)); ++x)
      {
        const uint8_t* p = shot.at (int (x), int (y));
        const bool hit = want == kGreen ? (p [1] > 180 && p [0] < 80 && p [2] < 80)
                       : want == kBlue  ? (p [2] > 180 && p [0] < 80 && p [1] < 80)
                                        : (p [0] > 180 && p [1] < 80 && p [2] < 80);
        if (hit)
        {
          box.left = std::min (box.left, x);
          box.top = std::min (box.top, y);
          box.right = std::max (box.right, x + 1);
          box.bottom = std::max (box.bottom, y + 1);
        }
      }
    return box.left <= box.right ? box : RECT { };
  }

  // A port that takes connections and never answers: a download from it stays in flight.
  class SilentServer
  {
  public:
    SilentServer (void)
    {
      WSADATA wsa;
      WSAStartup (MAKEWORD (2, 2), &wsa);
      m_socket = socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in addr = { };
      addr.sin_family      = AF_INET;
      addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
      bind (m_socket, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
      listen (m_socket, 4);
      int size = sizeof (addr);
      getsockname (m_socket, reinterpret_cast<sockaddr*> (&addr), &size);
      m_port = ntohs (addr.sin_port);
    }
    ~SilentServer (void) { closesocket (m_socket); }
    std::wstring url (const wchar_t* path) const { return L"http://127.0.0.1:" + std::to_wstring (m_port) + path; }

  private:
    SOCKET m_socket = INVALID_SOCKET;
    int    m_port   = 0;
  };

  std::wstring TempPela (void)
  {
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED (SHGetKnownFolderPath (FOLDERID_LocalAppData, 0, nullptr, &local)))
      folder = std::wstring (local) + L"\\Temp\\pela\\";
    CoTaskMemFree (local);
    return folder;
  }
}

TEST (PelaTabExe, CarouselPicksCopyReachesTheClipboardAndWebImagesDownload)
{
  ovtest::KillAll (ExeName ().c_str ());
  RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
  const DWORD logging = 6, hotkeys = 0, carousel = 1;
  RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Logging", REG_DWORD, &logging, sizeof (logging));
  RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Screenshots Hotkeys", REG_DWORD, &hotkeys, sizeof (hotkeys));
  RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Thumbnail Carousel", REG_DWORD, &carousel, sizeof (carousel));

  ovtest::TempDir images (L"pela-tab-carousel");
  Write (images / L"1_red.png", SolidPng (400, 300, 0xFF0000));
  Write (images / L"2_green.png", SolidPng (400, 300, 0x00FF00));
  Write (images / L"3_blue.png", SolidPng (400, 300, 0x0000FF));
  ovtest::RemoveTree (TempPela ());
  ASSERT_TRUE (ovtest::FileExists (Exe ()) || ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));

  ovtest::Process p;
  ASSERT_TRUE (p.start (Exe (), L"\"" + (images / L"1_red.png") + L"\"", Home ().path ()));
  const HWND main = ovtest::WaitForWindow (kMain, p.pid (), 20s);
  ASSERT_NE (main, nullptr);
  ASSERT_TRUE (TitleIs (main, L"1_red.png - PELA", 30s)) << OV_WideToUTF8 (Title (main));
  ASSERT_TRUE (Shows (main, kRed, 20s));
  EXPECT_TRUE (LogHas ("Color space: ", 20s)) << "the new image's colours are logged";

  // The pointer near the bottom edge: the strip fades in there with the folder's tiles.
  RECT rc = { };
  GetWindowRect (main, &rc);
  const RECT bottom = { rc.left, rc.bottom - (rc.bottom - rc.top) / 4, rc.right, rc.bottom };
  ASSERT_TRUE (ovtest::MouseMoveTo (POINT { (rc.left + rc.right) / 2, rc.bottom - 12 }, main));
  RECT green = { };
  EXPECT_TRUE (ovtest::WaitUntil ([&] { green = FindColour (bottom, kGreen); return green.right > green.left; }, 20s))
    << "a green tile near the bottom";
  const RECT blue = FindColour (bottom, kBlue);
  EXPECT_GT (blue.left, green.right) << "the next file's tile to the right of the green one";
  EXPECT_GT (green.top, rc.top + (rc.bottom - rc.top) * 3 / 4) << "on the bottom edge";
  // A click on it shows that image.
  ASSERT_TRUE (ovtest::MouseClick (POINT { (green.left + green.right) / 2, (green.top + green.bottom) / 2 }, 0, main));
  EXPECT_TRUE (TitleIs (main, L"2_green.png - PELA", 30s)) << OV_WideToUTF8 (Title (main));
  ASSERT_TRUE (ovtest::MouseMoveTo (POINT { (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2 }, main));
  EXPECT_TRUE (Shows (main, kGreen, 20s));

  // Ctrl+C: another program pastes the whole image.
  if (OpenClipboard (nullptr)) { EmptyClipboard (); CloseClipboard (); }
  ASSERT_TRUE (ovtest::SendChord (main, { VK_CONTROL }, 'C'));
  EXPECT_TRUE (ovtest::WaitUntil ([] { return IsClipboardFormatAvailable (CF_BITMAP) || IsClipboardFormatAvailable (CF_DIB); }, 20s));
  BITMAP bm = { };
  uint32_t centre = 0;
  if (OpenClipboard (nullptr))
  {
    if (HBITMAP bitmap = static_cast<HBITMAP> (GetClipboardData (CF_BITMAP)))
    {
      GetObjectW (bitmap, sizeof (bm), &bm);
      HDC dc = CreateCompatibleDC (nullptr);
      HGDIOBJ old = SelectObject (dc, bitmap);
      const COLORREF c = GetPixel (dc, bm.bmWidth / 2, bm.bmHeight / 2);
      centre = (uint32_t (GetRValue (c)) << 16) | (uint32_t (GetGValue (c)) << 8) | GetBValue (c);
      SelectObject (dc, old);
      DeleteDC (dc);
    }
    CloseClipboard ();
  }
  EXPECT_EQ (bm.bmWidth, 400);
  EXPECT_EQ (bm.bmHeight, 300);
  EXPECT_GT ((centre >> 8) & 0xFF, 180u) << std::hex << centre;
  EXPECT_LT ((centre >> 16) & 0xFF, 80u) << std::hex << centre;

  // Web images: a URL handed over is downloaded into the temporary folder and shown; a 404
  // shows the failure text and leaves nothing behind.
  ovtest::LoopbackServer server;
  const bytes_t web = SolidPng (200, 100, 0x0000FF);
  server.set ("/img/web.png", 200, std::string (web.begin (), web.end ()));
  server.set ("/img/gone.png", 404, "not here");
  {
    ovtest::Process hand;
    ASSERT_TRUE (hand.start (Exe (), L"\"" + server.url (L"/img/web.png?size=2") + L"\"", Home ().path ()));
    EXPECT_TRUE (hand.wait (30s));
  }
  EXPECT_TRUE (TitleIs (main, L"web.png - PELA", 30s)) << OV_WideToUTF8 (Title (main));
  EXPECT_TRUE (Shows (main, kBlue, 20s));
  EXPECT_EQ (ovtest::ReadFileText (TempPela () + L"web.png"), std::string (web.begin (), web.end ()));
  EXPECT_TRUE (LogHas ("Finished downloading web image asynchronously...", 10s));
  {
    ovtest::Process hand;
    ASSERT_TRUE (hand.start (Exe (), L"\"" + server.url (L"/img/gone.png") + L"\"", Home ().path ()));
    EXPECT_TRUE (hand.wait (30s));
  }
  EXPECT_TRUE (LogHas ("Could not save the source image to the destination path!", 30s)) << Log ();
  EXPECT_TRUE (TitleIs (main, L"PELA", 20s)) << OV_WideToUTF8 (Title (main));
  EXPECT_FALSE (ovtest::FileExists (TempPela () + L"gone.png"));

  // Quitting while a download hangs ends the program cleanly within the workers' bound.
  SilentServer silent;
  {
    ovtest::Process hand;
    ASSERT_TRUE (hand.start (Exe (), L"\"" + silent.url (L"/slow.png") + L"\"", Home ().path ()));
    EXPECT_TRUE (hand.wait (30s));
  }
  // The third download starts and waits at the silent port.
  EXPECT_TRUE (ovtest::WaitUntil ([] {
    const std::string log = Log ();
    size_t n = 0;
    for (size_t at = log.find ("Downloading web image asynchronously..."); at != std::string::npos;
         at = log.find ("Downloading web image asynchronously...", at + 1))
      ++n;
    return n >= 3;
  }, 20s)) << Log ();
  const auto quit = std::chrono::steady_clock::now ();
  PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (p.wait (20s));
  EXPECT_LT (std::chrono::steady_clock::now () - quit, 12s);
  EXPECT_EQ (p.exitCode (), 0u);
  EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
}

namespace
{
  // A Radiance picture of one bright colour (flat RGBE scanlines): 4.0 in scRGB, HDR.
  bytes_t BrightRadiance (uint32_t w, uint32_t h)
  {
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string (h) + " +X " + std::to_string (w) + "\n";
    bytes_t b (head.begin (), head.end ());
    for (uint32_t i = 0; i < w * h; ++i)
      b.insert (b.end (), { 128, 128, 128, 131 });   // 0.5 x 2^3 each
    return b;
  }
  bool IsDark (uint32_t rgb) { return ((rgb >> 16) & 0xFF) < 90 && ((rgb >> 8) & 0xFF) < 90 && (rgb & 0xFF) < 90; }
}

TEST (PelaTabExe, CtrlDShowsTheDetailsPanelOfAnHDRImageAndItsColoursAreLogged)
{
  ovtest::KillAll (ExeName ().c_str ());
  RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
  const DWORD logging = 6, hotkeys = 0, carousel = 0;
  RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Logging", REG_DWORD, &logging, sizeof (logging));
  RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Screenshots Hotkeys", REG_DWORD, &hotkeys, sizeof (hotkeys));
  RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Thumbnail Carousel", REG_DWORD, &carousel, sizeof (carousel));
  ovtest::TempDir images (L"pela-tab-details");
  // Square and larger than the view: fitted, it covers the view's full height and its
  // top-left corner lies on the image.
  Write (images / L"bright.hdr", BrightRadiance (1200, 1200));
  ASSERT_TRUE (ovtest::FileExists (Exe ()) || ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));

  ovtest::Process p;
  ASSERT_TRUE (p.start (Exe (), L"\"" + (images / L"bright.hdr") + L"\"", Home ().path ()));
  const HWND main = ovtest::WaitForWindow (kMain, p.pid (), 20s);
  ASSERT_NE (main, nullptr);
  ASSERT_TRUE (TitleIs (main, L"bright.hdr - PELA", 30s)) << OV_WideToUTF8 (Title (main)) << Log ();
  EXPECT_TRUE (LogHas ("Color space: ", 20s)) << Log ();
  // The colour line is one record: its report's lines joined.
  const std::string log = Log ();
  const size_t at = log.find ("Color space: ");
  ASSERT_NE (at, std::string::npos);
  const std::string line = log.substr (at, log.find ('\n', at) - at);
  EXPECT_NE (line.find (" ["), std::string::npos) << line;
  EXPECT_NE (line.find (']'), std::string::npos) << line;

  // The image covers the view's left part brightly; Ctrl+D puts the dark panel over it.
  RECT rc = { };
  GetWindowRect (main, &rc);
  const RECT panel = { rc.left + 120, rc.top + 330, rc.left + 180, rc.top + 370 };   // below the plain rows
  uint32_t rgb = 0;
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ovtest::DominantColour (panel, 5s, rgb) && ! IsDark (rgb); }, 20s))
    << std::hex << rgb << ": the bright image where the panel will be";
  ASSERT_TRUE (ovtest::SendChord (main, { VK_CONTROL }, 'D'));
  DWORD stored = 0, size = sizeof (stored);
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    size = sizeof (stored);
    return RegGetValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Image Details", RRF_RT_ANY, nullptr, &stored, &size) ==
             ERROR_SUCCESS && (stored & 0xFF) != 0;
  }, 20s)) << "the setting is written";
  // The HDR panel is tall (light rows, gamut rows, output controls): its background covers
  // the image well below its first rows.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ovtest::DominantColour (panel, 5s, rgb) && IsDark (rgb); }, 20s))
    << std::hex << rgb << ": the panel's background over the image";
  ASSERT_TRUE (ovtest::SendChord (main, { VK_CONTROL }, 'D'));
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ovtest::DominantColour (panel, 5s, rgb) && ! IsDark (rgb); }, 20s))
    << "Ctrl+D again hides it";

  PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (p.wait (20s));
  EXPECT_EQ (p.exitCode (), 0u);
  EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
}

namespace
{
  // Pixels of the menu's Delete entry (its icon is drawn in the failure red, no other entry
  // is red) inside area.
  int FailureRed (const ovtest::Screenshot& shot, const RECT& area)
  {
    int n = 0;
    for (LONG y = std::max (area.top, 0L); y < std::min (area.bottom, LONG (shot.height)); ++y)
      for (LONG x = std::max (area.left, 0L); x < std::min (area.right, LONG (shot.width)); ++x)
      {
        const uint8_t* p = shot.at (int (x), int (y));
        n += p [0] > 140 && p [1] < 100 && p [2] < 100 && p [0] > 2 * p [1] && p [0] > 2 * p [2];
      }
    return n;
  }

  // Opens the context menu with a right click at `at` and returns the pop-up's box (what
  // the click changed on the screen); empty when none showed.
  RECT OpenMenu (HWND main, POINT at, LONG min_height, ovtest::Screenshot& shown)
  {
    RECT rc = { };
    GetWindowRect (main, &rc);
    // The window as it stands once its frames stop changing (a closed image fades out).
    ovtest::Screenshot before, last;
    if (! ovtest::MouseMoveTo (at, main) || ! ovtest::CaptureScreen (last, 10s))
      return RECT { };
    const bool settled = ovtest::WaitUntil ([&] {
      if (! ovtest::CaptureScreen (before, 5s))
        return false;
      const RECT moved = Changed (last, before, rc);
      last = before;
      return moved.right <= moved.left;
    }, 20s);
    if (! settled || ! ovtest::MouseClick (at, 1, main))
      return RECT { };
    RECT popup = { };
    ovtest::WaitUntil ([&] {
      if (! ovtest::CaptureScreen (shown, 5s))
        return false;
      popup = Changed (before, shown, rc);
      return popup.right - popup.left > 80 && popup.bottom - popup.top > min_height;
    }, 20s);
    return popup.right - popup.left > 80 && popup.bottom - popup.top > min_height ? popup : RECT { };
  }
}

// Delete offers itself only for the image on screen: shown, the menu has it; closed with
// Ctrl+W, the folder still names the file, but neither the menu nor the Delete key touches
// it.
TEST (PelaTabExe, AClosedImageOffersNoDeleteAndItsFileStays)
{
  ovtest::FreshViewerStart (ExeName ().c_str ());
  ASSERT_TRUE (ovtest::FileExists (Exe ()) || ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));
  ovtest::TempDir images (L"pela-tab-delete");
  const std::wstring blue = images / L"1_blue.png";
  Write (blue, SolidPng (400, 300, 0x0000FF));
  Write (images / L"2_green.png", SolidPng (400, 300, 0x00FF00));

  ovtest::Process p;
  ASSERT_TRUE (p.start (Exe (), L"\"" + blue + L"\"", Home ().path ()));
  ASSERT_NE (ovtest::WaitForWindow (kNotify, p.pid (), 20s), nullptr);
  const HWND main = ovtest::WaitForWindow (kMain, p.pid (), 20s);
  ASSERT_NE (main, nullptr);
  ASSERT_TRUE (TitleIs (main, L"1_blue.png - PELA", 30s)) << OV_WideToUTF8 (Title (main)) << "\n" << Log ();
  ASSERT_TRUE (Shows (main, kBlue, 20s));
  ASSERT_TRUE (LogHas ("Found 2 supported images in the folder.", 20s)) << Log ();
  RECT rc = { };
  GetWindowRect (main, &rc);
  const LONG cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
  const POINT at = { cx - 180, cy - 120 };

  // Shown: the menu's Delete is there (and this is how it looks on the screen).
  ovtest::Screenshot shot;
  const RECT full = OpenMenu (main, at, 200, shot);
  ASSERT_GT (full.right, full.left) << "the menu over the shown image\n" << Log ();
  EXPECT_GT (FailureRed (shot, full), 4) << "Delete in the menu of a shown image";
  // Closed by a click beside it, on the window's bare corner.
  ASSERT_TRUE (ovtest::MouseClick (POINT { rc.right - 12, rc.bottom - 12 }, 0, main));
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    ovtest::Screenshot now;
    return ovtest::CaptureScreen (now, 5s) && FailureRed (now, full) == 0;
  }, 20s)) << "the menu went";

  // Ctrl+W closes the image; the Delete key then does nothing, and the menu (opened after
  // the key, so the key's frame has run) has no Delete.
  ASSERT_TRUE (ovtest::SendChord (main, { VK_CONTROL }, 'W'));
  ASSERT_TRUE (TitleIs (main, L"PELA", 20s)) << OV_WideToUTF8 (Title (main));
  ASSERT_TRUE (ovtest::SendChord (main, { }, VK_DELETE));
  const RECT empty = OpenMenu (main, at, 60, shot);
  ASSERT_GT (empty.right, empty.left) << "the menu with nothing shown\n" << Log ();
  EXPECT_EQ (FailureRed (shot, empty), 0) << "no Delete for a closed image";
  EXPECT_TRUE (ovtest::FileExists (blue));
  EXPECT_EQ (Log ().find ("Deleted image"), std::string::npos);
  EXPECT_EQ (Log ().find ("The image was not deleted"), std::string::npos);

  PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (p.wait (20s));
  EXPECT_EQ (p.exitCode (), 0u);
  EXPECT_TRUE (ovtest::FileExists (blue));
  EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
}
