// PELA.exe end to end under Wine: start-up, the single-instance hand-over between real
// processes, the log, idling and the exit through the notification menu; and an 8K HDR
// picture copied with Ctrl+C, tone-mapped into the bitmap when the viewer exits.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <harness/harness.h>

using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kViewerNotify = L"PELA_NotificationIcon";
  constexpr const wchar_t* kViewerMain   = L"PELA_ImGuiWindow";

  std::wstring LogPath (void) { return ovtest::BinDir () + L"\\PELA.log"; }
  std::string ViewerLog (void) { return ovtest::ReadFileText (LogPath ()); }
  size_t Count (const std::string& text, const std::string& what)
  {
    size_t n = 0;
    for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
      ++n;
    return n;
  }
  bool ViewerLogHas (const std::string& what, std::chrono::milliseconds deadline = 10s)
  {
    return ovtest::WaitUntil ([&] { return ViewerLog ().find (what) != std::string::npos; }, deadline);
  }
  void SetViewerDword (const wchar_t* name, DWORD v)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_DWORD, &v, sizeof (v));
  }
  void SetViewerBool (const wchar_t* name, bool v)
  {
    const BYTE b = v ? 1 : 0;
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_BINARY, &b, 1);
  }
  DWORD ViewerDword (const wchar_t* name)
  {
    DWORD v = 0, size = sizeof (v);
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return v;
  }

  constexpr const wchar_t* kViewerTitleSuffix = L" - PELA";
  constexpr UINT           kExitCommand       = 4913;   // the notification menu's Exit

  class PelaExe : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (L"PELA.exe");
      ovtest::KillAll (L"PELA32.exe");
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
      SetViewerDword (L"Logging", 6);
      SetViewerDword (L"Screenshots Hotkeys", 0);
    }
    void TearDown (void) override
    {
      ovtest::KillAll (L"PELA.exe");
      ovtest::KillAll (L"PELA32.exe");
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
    }
    // Starts the viewer and waits for its notification and main windows.
    bool StartRunning (ovtest::Process& p, const std::wstring& args = L"")
    {
      if (!p.start (ovtest::PelaExe (), args, ovtest::BinDir ()))
        return false;
      return ovtest::WaitForWindow (kViewerNotify, p.pid (), 20s) != nullptr && ovtest::WaitForWindow (kViewerMain, p.pid (), 20s) != nullptr;
    }
    // Starts a second viewer and waits for it to end; its exit code, or -1 on time-out.
    long RunToEnd (const std::wstring& args)
    {
      ovtest::Process p;
      if (!p.start (ovtest::PelaExe (), args, ovtest::BinDir ()) || !p.wait (20s))
        return -1;
      return static_cast<long> (p.exitCode ());
    }
  };
}

TEST_F (PelaExe, StartsWithWindowsIconAndLog)
{
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a));
  ASSERT_TRUE (ViewerLogHas ("Entering main loop..."));
  const std::string log = ViewerLog ();
#ifdef _WIN64
  EXPECT_NE (log.find ("Initializing Orvane Image Viewer (PELA) 64-bit..."), std::string::npos);
#else
  EXPECT_NE (log.find ("Initializing Orvane Image Viewer (PELA) 32-bit..."), std::string::npos);
#endif
  EXPECT_NE (log.find ("|    > version     | 1.0.0"), std::string::npos);
  EXPECT_NE (log.find ("Max severity to log was set to 6"), std::string::npos);
  EXPECT_NE (log.find ("Creating notification icon..."), std::string::npos);
  EXPECT_FALSE (ovtest::FileExists (ovtest::BinDir () + L"\\PELATMPDIR"));
  EXPECT_FALSE (ovtest::FileExists (ovtest::BinDir () + L"\\PELATMPFILE.tmp"));
  wchar_t user [256] = { };
  DWORD size = 256;
  GetUserNameW (user, &size);
  const std::wstring name (user);
  if (name.size () > 2)
  {
    EXPECT_EQ (log.find (std::string (name.begin (), name.end ())), std::string::npos) << "the user's name is masked";
  }

  // Idle: no frames without input.
  FILETIME c, e, k0, u0, k1, u1;
  ASSERT_TRUE (GetProcessTimes (a.handle (), &c, &e, &k0, &u0));
  ovtest::WaitUntil ([] { return false; }, 3s);
  ASSERT_TRUE (GetProcessTimes (a.handle (), &c, &e, &k1, &u1));
  auto ticks = [] (const FILETIME& f) { return (uint64_t (f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  const uint64_t used = (ticks (k1) - ticks (k0)) + (ticks (u1) - ticks (u0));
  EXPECT_LT (used, 50u * 10000u) << "CPU time over 3 idle seconds, 100-ns units";

  // The second start keeps the first start's log.
  HWND notify = ovtest::FindWindowOf (kViewerNotify, a.pid ());
  PostMessageW (notify, WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (a.wait (20s));
  EXPECT_EQ (a.exitCode (), 0u);
  EXPECT_TRUE (ViewerLogHas ("Exiting process with code 0", 1s));
  EXPECT_NE (ViewerDword (L"UI Width"), 0xDEADBEEFu);
  EXPECT_NE (ViewerDword (L"UI Height"), 0xDEADBEEFu);

  ovtest::Process b;
  ASSERT_TRUE (StartRunning (b));
  EXPECT_TRUE (ovtest::FileExists (LogPath () + L".bak"));
  EXPECT_NE (ovtest::ReadFileText (LogPath () + L".bak").find ("Exiting process with code 0"), std::string::npos);
}

TEST_F (PelaExe, SecondStartHandsOverAndEnds)
{
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a));
  EXPECT_EQ (RunToEnd (L""), 0);                          // restores A
  EXPECT_EQ (RunToEnd (L"C:\\pictures\\one.png"), 0);     // path handed over
  EXPECT_TRUE (ViewerLogHas ("WM_COPYDATA: C:\\pictures\\one.png"));
  EXPECT_TRUE (ovtest::FindWindowOf (kViewerNotify, a.pid ()) != nullptr);
}

TEST_F (PelaExe, APathTooLongToHandOverTakesOver)
{
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a));
  const std::wstring path = L"C:\\" + std::wstring (257, L'q');   // 260 units
  ovtest::Process b;
  ASSERT_TRUE (b.start (ovtest::PelaExe (), path, ovtest::BinDir ()));
  EXPECT_TRUE (a.wait (20s)) << "the running instance is closed";
  EXPECT_TRUE (ovtest::WaitForWindow (kViewerNotify, b.pid (), 20s) != nullptr) << "the new one runs";
}

TEST_F (PelaExe, SwitchesReachTheRunningInstances)
{
  SetViewerBool (L"Multiple Instances", true);
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a));
  EXPECT_EQ (RunToEnd (L"/CaptureScreen"), 0);
  EXPECT_TRUE (ViewerLogHas ("Received request to capture screen..."));
  ovtest::WaitUntil ([] { return false; }, 500ms);
  EXPECT_EQ (Count (ViewerLog (), "Received request to capture screen..."), 1u);

  ovtest::Process b;
  ASSERT_TRUE (b.start (ovtest::PelaExe (), L"", ovtest::BinDir ()));   // a further instance
  ASSERT_TRUE (ovtest::WaitForWindow (kViewerNotify, b.pid (), 20s) != nullptr);
  EXPECT_EQ (RunToEnd (L" /exit "), 0);
  EXPECT_TRUE (a.wait (20s));
  EXPECT_TRUE (b.wait (20s));
}

TEST_F (PelaExe, AFirstInstanceActsOnItsOwnSwitch)
{
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a, L"/CaptureRegion"));
  EXPECT_TRUE (ViewerLogHas ("Received request to capture region..."));
  EXPECT_FALSE (a.wait (200ms)) << "it keeps running";
}

namespace
{
  // An HDR10 PNG (16-bit RGB, cICP BT.2020 / PQ) of eight bands, each a grey ramp from black
  // on the left to (band + 1) / 8 of peak on the right, written to path.  The viewer opens it
  // as scRGB half floats.  Only the first row of a band is stored as it is; the others
  // repeat it through the "up" filter, so the file is small and cheap to make.
  constexpr int kBands = 8;
  double BandLinear (int band, int x, int width, double peak)   // scRGB
  {
    return peak * (band + 1) / kBands * x / (width - 1);
  }
  uint16_t PQCode (double scrgb)
  {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double y = std::pow (scrgb * 0.008, m1);
    return uint16_t (std::lround (std::pow ((c1 + c2 * y) / (1.0 + c3 * y), m2) * 65535.0));
  }
  bool WriteHdr10Ramps (const std::wstring& path, int width, int height, double peak)
  {
    auto put32 = [] (std::string& b, uint32_t v) {
      for (int s = 24; s >= 0; s -= 8)
        b.push_back (char (v >> s));
    };
    auto chunk = [&] (const char* type, const std::string& data) {
      std::string c;
      put32 (c, uint32_t (data.size ()));
      c += type;
      c += data;
      put32 (c, crc32 (0, reinterpret_cast<const Bytef*> (c.data () + 4), uInt (c.size () - 4)));
      return c;
    };
    std::string ihdr;
    put32 (ihdr, uint32_t (width));
    put32 (ihdr, uint32_t (height));
    ihdr += std::string ("\x10\x02\x00\x00\x00", 5);

    const size_t rowBytes = size_t (width) * 6 + 1;
    std::vector<uint8_t> row (rowBytes), up (rowBytes, 0);
    up [0] = 2;
    z_stream z = { };
    if (deflateInit (&z, 1) != Z_OK)
      return false;
    std::string idat;
    std::vector<uint8_t> out (1 << 20);
    auto feed = [&] (std::vector<uint8_t>& in, int flush) {
      z.next_in  = in.data ();
      z.avail_in = uInt (in.size ());
      int rc = Z_OK;
      do
      {
        z.next_out  = out.data ();
        z.avail_out = uInt (out.size ());
        rc = deflate (&z, flush);
        idat.append (reinterpret_cast<const char*> (out.data ()), out.size () - z.avail_out);
      } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    };
    for (int y = 0; y < height; ++y)
    {
      const int band = y * kBands / height;
      if (y == 0 || band != (y - 1) * kBands / height)
      {
        row [0] = 0;
        for (int x = 0; x < width; ++x)
        {
          const uint16_t code = PQCode (BandLinear (band, x, width, peak));
          for (int c = 0; c < 3; ++c)
          {
            row [1 + x * 6 + c * 2]     = uint8_t (code >> 8);
            row [1 + x * 6 + c * 2 + 1] = uint8_t (code);
          }
        }
        feed (row, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
      }
      else
        feed (up, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd (&z);
    const std::string png = std::string ("\x89PNG\r\n\x1a\n", 8) + chunk ("IHDR", ihdr) +
                            chunk ("cICP", std::string ("\x09\x10\x00\x01", 4)) + chunk ("IDAT", idat) + chunk ("IEND", "");
    std::ofstream file (path.c_str (), std::ios::binary);
    file.write (png.data (), std::streamsize (png.size ()));
    return bool (file);
  }
  int SrgbByte (double linear)
  {
    linear = std::min (std::max (linear, 0.0), 1.0);
    const double e = linear < 0.0031308 ? 12.92 * linear : 1.055 * std::pow (linear, 1.0 / 2.4) - 0.055;
    return int (std::lround (e * 255.0));
  }
  // The tone map's own timing record of the log: its milliseconds, or -1.
  double ToneMapMilliseconds (const std::string& log, std::string& line)
  {
    for (size_t at = log.find ("Operation took "); at != std::string::npos; at = log.find ("Operation took ", at + 1))
    {
      const size_t begin = log.rfind ('\n', at) + 1, end = log.find ('\n', at);
      const std::string record = log.substr (begin, end - begin);
      if (record.find ("PELA_Image_TonemapToSDR") == std::string::npos)
        continue;
      line = record;
      return std::strtod (log.c_str () + at + 15, nullptr);
    }
    return -1;
  }
}

// The copy a user waits on: an 8K HDR picture opened by the viewer, Ctrl+C, and the viewer
// ended with the copy still waiting.  On Wine's SDR desktop (white 80 nits) a picture whose
// brightest pixel stays within that white goes on the clipboard as a bitmap tone-mapped when
// it is rendered, here at the exit; the bitmap is read after the viewer has gone.
TEST_F (PelaExe, An8KHdrCopyIsToneMappedIntoTheBitmapAtTheViewersExit)
{
  constexpr int kWidth = 7680, kHeight = 4320;
  constexpr double kPeak = 0.95;   // scRGB: 76 nits, within the desktop's SDR white
  ovtest::TempDir folder (L"pela-8k");
  const std::wstring name = L"ramps_8k.png";
  ASSERT_TRUE (WriteHdr10Ramps (folder / name, kWidth, kHeight, kPeak));
  if (OpenClipboard (nullptr)) { EmptyClipboard (); CloseClipboard (); }

  ovtest::Process viewer;
  ASSERT_TRUE (viewer.start (ovtest::PelaExe (), L"\"" + (folder / name) + L"\"", ovtest::BinDir ()));
  const HWND main = ovtest::WaitForWindow (kViewerMain, viewer.pid (), 20s);
  ASSERT_NE (main, nullptr);
  const std::wstring title = name + kViewerTitleSuffix;
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    wchar_t text [256] = { };
    GetWindowTextW (main, text, 256);
    return title == text;
  }, 90s)) << ViewerLog ();
  EXPECT_TRUE (ViewerLogHas ("HDR10 PNG detected, transforming to scRGB...", 1s));

  ASSERT_TRUE (ovtest::SendChord (main, { VK_CONTROL }, 'C'));
  ASSERT_TRUE (ViewerLogHas ("Offered clipboard format CF_BITMAP for delayed rendering: SUCCEEDED", 60s)) << ViewerLog ();
  EXPECT_EQ (ViewerLog ().find ("PELA_Image_TonemapToSDR ( ): Begin"), std::string::npos) << "nothing rendered yet";

  PostMessageW (ovtest::FindWindowOf (kViewerNotify, viewer.pid ()), WM_COMMAND, kExitCommand, 0);
  ASSERT_TRUE (viewer.wait (120s)) << ViewerLog ();
  EXPECT_EQ (viewer.exitCode (), 0u) << "no crash on the way out";
  const std::string log = ViewerLog ();
  EXPECT_NE (log.find ("Rendered clipboard format CF_BITMAP: SUCCEEDED"), std::string::npos) << log;
  EXPECT_EQ (log.find ("FATAL"), std::string::npos);
  std::string line;
  const double ms = ToneMapMilliseconds (log, line);
  EXPECT_GE (ms, 0.0) << "the tone map's timing line";
  std::printf ("8K copy (%dx%d) tone-mapped at the exit in %.1f ms: %s\n", kWidth, kHeight, ms, line.c_str ());

  // The bitmap: the picture's size, each band's ramp as the SDR white of the copy (240 nits,
  // 3.0 in scRGB) maps it, within the 16-bit PQ codes' and half floats' rounding.
  ASSERT_TRUE (OpenClipboard (nullptr));
  const HBITMAP bitmap = static_cast<HBITMAP> (GetClipboardData (CF_BITMAP));
  BITMAP bm = { };
  if (bitmap != nullptr)
    GetObjectW (bitmap, sizeof (bm), &bm);
  EXPECT_EQ (bm.bmWidth, kWidth);
  EXPECT_EQ (bm.bmHeight, kHeight);
  if (bitmap != nullptr && bm.bmWidth == kWidth && bm.bmHeight == kHeight)
  {
    HDC dc = CreateCompatibleDC (nullptr);
    const HGDIOBJ old = SelectObject (dc, bitmap);
    for (int band = 0; band < kBands; ++band)
      for (const int x : { 0, kWidth / 4, kWidth / 2, kWidth - 1 })
      {
        const int y = band * kHeight / kBands + kHeight / (2 * kBands);
        const COLORREF c = GetPixel (dc, x, y);
        const int want = SrgbByte (BandLinear (band, x, kWidth, kPeak) / 3.0);
        EXPECT_NEAR (GetRValue (c), want, 3) << "band " << band << ", x " << x;
        EXPECT_EQ (GetRValue (c), GetGValue (c));
        EXPECT_EQ (GetRValue (c), GetBValue (c));
      }
    SelectObject (dc, old);
    DeleteDC (dc);
  }
  CloseClipboard ();
}
