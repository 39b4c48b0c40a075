// PELA.exe under Wine decoding files named on its command line: the decode and the
// placeholder's lines in PELA.log, the decoded image on the screen, refusals of damaged and
// hostile files with the window still answering, and a clean exit.  Files written by
// Debian's ImageMagick on the host side (a large progressive CMYK JPEG, a Photoshop
// document, a DXT1 texture) are opened too; without a host shell those cases are skipped.
#include <gtest/gtest.h>

#include "decode/pela_scrgb.h"

#include "harness/harness.h"
#include "harness/host_shell.h"
#include "harness/jpeg_edit.h"
#include "utility/ov_utility/ov_text.h"
#include "output/pela_codec_loader.h"
#include "output/pela_icc_embed.h"
#include "harness/viewer/pela_codec_fixtures.h"
#include "harness/pela_image_test_bytes.h"

#include <utility/ov_image/ov_image.h>

#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace pela_test;
using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kNotify = L"PELA_NotificationIcon";
  constexpr const wchar_t* kMain   = L"PELA_ImGuiWindow";
  constexpr UINT           kExitCommand = 4913;   // the notification menu's Exit

  // The viewer runs from a private copy in a folder of this program's own: other test
  // programs start the bin folder's copy at the same time, and its log there is rotated
  // and rewritten by whichever started last.
  std::wstring ExeName (void)
  {
    const std::wstring exe = ovtest::PelaExe ();
    return exe.substr (exe.find_last_of (L'\\') + 1);
  }
  const ovtest::TempDir& Folder (void)
  {
    static ovtest::TempDir dir (L"pela-decode");
    return dir;
  }
  std::wstring Exe (void) { return Folder () / ExeName (); }
  std::wstring LogPath (void) { return Folder () / L"PELA.log"; }
  // The whole current log: it is rotated to PELA.log.bak when the program starts, so
  // offsets taken before a start mean nothing after it.
  std::string Log (void) { return ovtest::ReadFileText (LogPath ()); }
  bool LogHas (const std::string& what, std::chrono::milliseconds deadline)
  {
    return ovtest::WaitUntil ([&] { return Log ().find (what) != std::string::npos; }, deadline);
  }
  // What a failed wait is judged by: whether the started viewer still runs, and both logs.
  // A start that finds PELA.log held by another viewer of this folder can neither rotate
  // nor open it (sharing), so it writes no log of its own and the other's stays in place.
  std::string Evidence (ovtest::Process& p)
  {
    const bool ended = p.wait (0ms);
    return "PELA.exe (pid " + std::to_string (p.pid ()) + ") " +
           (ended ? "ended with " + std::to_string (p.exitCode ()) : std::string ("still runs")) +
           "\n--- PELA.log\n" + Log () + "\n--- PELA.log.bak\n" + ovtest::ReadFileText (Folder () / L"PELA.log.bak");
  }

  std::wstring TempFile (const std::wstring& name)
  {
    wchar_t dir [MAX_PATH];
    GetTempPathW (MAX_PATH, dir);
    return std::wstring (dir) + name;
  }

  std::wstring Write (const std::wstring& name, const bytes_t& bytes)
  {
    const std::wstring path = TempFile (name);
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()),
                                                           std::streamsize (bytes.size ()));
    return path;
  }

  bytes_t FromBlob (const DirectX::Blob& blob)
  {
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (b, b + blob.GetBufferSize ());
  }

  // A solid sRGB PNG, large enough to fill most of the window's stage when drawn.
  bytes_t RedPng (uint32_t w, uint32_t h)
  {
    bytes_t raw;
    raw.reserve (size_t (h) * (1 + 3 * w));
    for (uint32_t y = 0; y < h; ++y)
    {
      raw.push_back (0);
      for (uint32_t x = 0; x < w; ++x)
        raw.insert (raw.end (), { 255, 0, 0 });
    }
    bytes_t p = PngSignature ();
    Append (p, Ihdr (w, h, 8, 2));
    Append (p, PngChunk ("sRGB", { 0 }));
    Append (p, PngChunk ("IDAT", Zlib (raw)));
    Append (p, PngChunk ("IEND", { }));
    return p;
  }

  // A grey JPEG with a Display P3 profile in APP2.
  bytes_t P3Jpeg (void)
  {
    DirectX::ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 64, 48, 1, 1), S_OK);
    std::memset (img.GetPixels (), 0x90, img.GetPixelsSize ());
    DirectX::Blob blob;
    EXPECT_EQ (DirectX::SaveToWICMemory (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob), S_OK);
    bytes_t jpeg = FromBlob (blob);
    cmsHPROFILE      p3   = _ProfileFromCICP (12, 13);
    cmsUInt32Number  size = 0;
    cmsSaveProfileToMem (p3, nullptr, &size);
    bytes_t profile (size);
    cmsSaveProfileToMem (p3, profile.data (), &size);
    cmsCloseProfile (p3);
    EXPECT_TRUE (_JPEG_EmbedICCProfile (jpeg, profile));
    return jpeg;
  }

  bytes_t Bc7Dds (void)
  {
    DirectX::ScratchImage img, bc;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, 1), S_OK);
    uint8_t* px = img.GetPixels ();
    for (size_t i = 0; i < 64 * 64; ++i)
    {
      px [i * 4 + 0] = uint8_t (i % 64 * 4);
      px [i * 4 + 1] = uint8_t (i / 64 * 4);
      px [i * 4 + 2] = 0x40;
      px [i * 4 + 3] = 0xFF;
    }
    EXPECT_EQ (DirectX::Compress (*img.GetImage (0, 0, 0), DXGI_FORMAT_BC7_UNORM, DirectX::TEX_COMPRESS_BC7_QUICK,
                                  0.5f, bc), S_OK);
    DirectX::Blob blob;
    EXPECT_EQ (DirectX::SaveToDDSMemory (*bc.GetImage (0, 0, 0), DirectX::DDS_FLAGS_NONE, blob), S_OK);
    return FromBlob (blob);
  }

  // A DX10 DDS header claiming 65536 x 65536 RGBA8 with 17 mips, in 200 bytes.
  bytes_t HostileDds (void)
  {
    bytes_t b (200, 0);
    auto put = [&] (size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b [at + i] = uint8_t (v >> (8 * i)); };
    std::memcpy (b.data (), "DDS ", 4);
    put (4, 124); put (8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000); put (12, 65536); put (16, 65536);
    put (28, 17); put (76, 32); put (80, 0x4); std::memcpy (b.data () + 84, "DX10", 4); put (108, 0x1000);
    put (128, 28); put (132, 3); put (140, 1);
    return b;
  }

  // The share of the pixels of r on the screen within tolerance of rgb (0xRRGGBB) in
  // every channel, 0 when no capture.
  double ShareNear (const RECT& r, uint32_t rgb, int tolerance)
  {
    ovtest::Screenshot shot;
    if (! ovtest::CaptureScreen (shot, 20s))
      return 0;
    const int want [3] = { int (rgb >> 16 & 0xFF), int (rgb >> 8 & 0xFF), int (rgb & 0xFF) };
    size_t hits = 0, all = 0;
    for (int y = std::max (0, int (r.top)); y < std::min (shot.height, int (r.bottom)); ++y)
      for (int x = std::max (0, int (r.left)); x < std::min (shot.width, int (r.right)); ++x, ++all)
      {
        const uint8_t* p = shot.at (x, y);
        hits += std::abs (p [0] - want [0]) <= tolerance && std::abs (p [1] - want [1]) <= tolerance &&
                std::abs (p [2] - want [2]) <= tolerance;
      }
    return all == 0 ? 0 : double (hits) / double (all);
  }
  double ShareNear (HWND window, uint32_t rgb, int tolerance)
  {
    RECT r;
    return GetWindowRect (window, &r) ? ShareNear (r, rgb, tolerance) : 0;
  }
  double RedShare (HWND window) { return ShareNear (window, 0xFF0000, 5); }

  class PelaDecodeExe : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (ExeName ().c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
      const DWORD logging = 6, hotkeys = 0;
      RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Logging", REG_DWORD, &logging, sizeof (logging));
      RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Screenshots Hotkeys", REG_DWORD, &hotkeys, sizeof (hotkeys));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (ExeName ().c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
    }
    // Starts the viewer on one file and waits for its windows.
    bool Open (ovtest::Process& p, const std::wstring& path)
    {
      if (! ovtest::FileExists (Exe ()) && ! ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()))
        return false;
      if (! p.start (Exe (), L"\"" + path + L"\"", Folder ().path ()))
        return false;
      return ovtest::WaitForWindow (kNotify, p.pid (), 20s) != nullptr && ovtest::WaitForWindow (kMain, p.pid (), 20s) != nullptr;
    }
    // Exits through the notification menu; the exit code, or -1 when it did not end.
    static long Exit (ovtest::Process& p)
    {
      PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, kExitCommand, 0);
      if (! p.wait (20s))
        return -1;
      return long (p.exitCode ());
    }
  };
}

TEST_F (PelaDecodeExe, FilesOnTheCommandLineAreDecodedAndShown)
{
  struct case_s { const wchar_t* name; bytes_t bytes; std::vector<std::string> lines; const char* why; };
  const case_s cases [] = {
    { L"pe_red.png", RedPng (1600, 1200),
      { "Detected an image/png image", "[Viewer] R8G8B8A8_UNORM_SRGB, 1600x1200, SDR" }, "a solid red sRGB PNG" },
    { L"pe_p3.jpg", P3Jpeg (),
      { "Detected an image/jpeg image", "[Image Processing] Converted the image's colors (", ", 64x48, SDR" },
      "a JPEG with a Display P3 profile" },
    { L"pe_bc7.dds", Bc7Dds (), { "Using DDS decoder...", "[Viewer] BC7_UNORM, 64x64, SDR" }, "a BC7 DDS" },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    ovtest::Process p;
    ASSERT_TRUE (Open (p, Write (c.name, c.bytes)));
    EXPECT_TRUE (LogHas ("[Image Processing] Processed image in ", 30s)) << Log ();
    EXPECT_TRUE (LogHas ("[Viewer] ", 10s));
    const std::string log = Log ();
    for (const std::string& line : c.lines)
      EXPECT_NE (log.find (line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ (log.find ("Could not decode"), std::string::npos);
    if (std::wstring (c.name) == L"pe_red.png")
    {
      const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
      double share = 0;
      EXPECT_TRUE (ovtest::WaitUntil ([&] { return (share = RedShare (main)) > 0.2; }, 30s))
        << "the red image fills much of the stage; red share " << share;
    }
    EXPECT_EQ (Exit (p), 0);
    EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
  }
}

namespace
{
  // The share of the window's screen pixels within 8 of the colour (below).
  double ColourShare (HWND window, uint8_t r0, uint8_t g0, uint8_t b0);
}

TEST_F (PelaDecodeExe, DamagedAndHostileFilesAreRefusedAndTheWindowAnswers)
{
  const bytes_t red = RedPng (64, 64);
  struct case_s { const wchar_t* name; bytes_t bytes; const char* line; const char* why; };
  const case_s cases [] = {
    { L"pe_cut.png", bytes_t (red.begin (), red.begin () + 60), "Decoding with WIC as stb_image failed with:", "a truncated PNG" },
    { L"pe_huge.dds", HostileDds (), "Using DDS decoder...", "65536 x 65536 with 17 mips in 200 bytes" },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    ovtest::Process p;
    ASSERT_TRUE (Open (p, Write (c.name, c.bytes)));
    const std::string shown = "[Viewer] Could not decode " + std::string (c.name, c.name + wcslen (c.name));
    EXPECT_TRUE (LogHas (shown, 30s)) << Log ();
    EXPECT_NE (Log ().find (c.line), std::string::npos) << c.line;
    EXPECT_EQ (Log ().find ("Processed image in"), std::string::npos);
    const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
    EXPECT_EQ (ColourShare (main, 255, 0, 0), 0.0) << "no error toast, nothing red on the stage";
    DWORD_PTR answer = 0;
    EXPECT_NE (SendMessageTimeoutW (main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0) << "the window answers";
    EXPECT_EQ (Exit (p), 0);
    EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
  }
}

namespace
{
  // An 8 x 8 baseline JPEG whose frame header then claims 65500 x 65500: a few hundred
  // bytes that a decoder taking the header at its word would size gigabytes by.
  bytes_t HugeClaimJpeg (void)
  {
    DirectX::ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 1), S_OK);
    std::memset (img.GetPixels (), 0x80, img.GetPixelsSize ());
    DirectX::Blob blob;
    EXPECT_EQ (DirectX::SaveToWICMemory (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob), S_OK);
    const bytes_t jpeg = ovtest::JpegClaiming (FromBlob (blob), 65500, 65500);
    EXPECT_FALSE (jpeg.empty ()) << "no SOF0 in the written JPEG";
    return jpeg;
  }

  // A large-document Photoshop file (PSB) of 300,000 x 894, 32-bit RGB with a fourth
  // channel, PackBits, every row of every channel empty: 14 KB.
  bytes_t EmptyRowsPsb (uint32_t width, uint32_t height)
  {
    bytes_t b = { '8', 'B', 'P', 'S', 0, 2, 0, 0, 0, 0, 0, 0 };
    Put16 (b, 4);           // channels
    Put32 (b, height);
    Put32 (b, width);
    Put16 (b, 32);          // depth
    Put16 (b, 3);           // RGB
    Put32 (b, 0);           // colour mode data
    Put32 (b, 0);           // image resources
    Put32 (b, 0);           // layer and mask information (8 bytes in a PSB)
    Put32 (b, 0);
    Put16 (b, 1);           // PackBits
    b.resize (b.size () + size_t (4) * height * 4, 0);   // every row 0 bytes long
    return b;
  }
}

// Files whose headers claim far more than they hold or any texture can be, or whose
// frame size the header does not give where the system's JPEG decoder looks (which skips
// stray bytes before a marker and takes RST and TEM without a length): the viewer stays up,
// refuses each with its error path and a line naming the file and the size (or that
// there is none), and its resident high-water mark stays at what the clean claim costs.
TEST_F (PelaDecodeExe, FilesThatClaimHugeSizesAreRefusedWithinTheirMemory)
{
  const bytes_t claim = HugeClaimJpeg ();
  const char*   huge  = "claims 65500x65500 pixels";
  const char*   none  = "its JPEG header gives no size before its image data";
  struct case_s { const wchar_t* name; bytes_t bytes; const char* claim; const char* line; const char* why; };
  const case_s cases [] = {
    { L"pe_claims.jpg", claim, huge, "Detected an image/jpeg image", "a JPEG frame of 65500 x 65500" },
    { L"pe_stray_sof.jpg", ovtest::JpegInsertBefore (claim, 0xC0, { 0x00 }), huge, "Detected an image/jpeg image",
      "the same, a stray byte before its frame header" },
    { L"pe_stray_dqt.jpg", ovtest::JpegInsertBefore (claim, 0xDB, { 0x12, 0x34 }), huge, "Detected an image/jpeg image",
      "the same, two stray bytes before its quantisation table" },
    { L"pe_rst_sof.jpg", ovtest::JpegInsertBefore (claim, 0xC0, { 0xFF, 0xD0 }), huge, "Detected an image/jpeg image",
      "the same, RST0 before its frame header" },
    { L"pe_tem_sof.jpg", ovtest::JpegInsertBefore (claim, 0xC0, { 0xFF, 0x01 }), huge, "Detected an image/jpeg image",
      "the same, TEM before its frame header" },
    { L"pe_no_sof.jpg", ovtest::JpegWithout (claim, 0xC0), none, "Detected an image/jpeg image",
      "the same without its frame header" },
    { L"pe_claims.psb", EmptyRowsPsb (300000, 894), "claims 300000x894 pixels",
      "Could not read the Photoshop document: unsupported size or channel count (300000x894, 4 channels)",
      "a PSB of 300,000 x 894 with empty rows" },
  };
  uint64_t clean = 0;   // the clean claim's high-water mark (the first row)
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    ASSERT_FALSE (c.bytes.empty ()) << "the marker to edit is in the written JPEG";
    ovtest::Process p;
    ASSERT_TRUE (Open (p, Write (c.name, c.bytes)));
    const std::string shown = "[Viewer] Could not decode " + std::string (c.name, c.name + wcslen (c.name));
    EXPECT_TRUE (LogHas (shown, 30s)) << Log ();
    const std::string log = Log ();
    EXPECT_NE (log.find (c.claim), std::string::npos) << log;
    EXPECT_NE (log.find (c.line), std::string::npos) << c.line;
    EXPECT_EQ (log.find ("Processed image in"), std::string::npos);
    const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
    DWORD_PTR answer = 0;
    EXPECT_NE (SendMessageTimeoutW (main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0) << "the window answers";
    const ovtest::peak_memory_s peak = ovtest::PeakMemory (p.handle ());
    if (clean == 0)
      clean = peak.resident_peak;
    std::printf ("%ls: resident high-water mark %.1f MiB (the clean claim's %.1f MiB), committed now %.1f MiB\n", c.name,
                 double (peak.resident_peak) / 1048576.0, double (clean) / 1048576.0,
                 double (peak.committed_now) / 1048576.0);
    EXPECT_GT (peak.resident_peak, 0u) << "the high-water mark is read";
    EXPECT_LT (peak.resident_peak, clean + (clean / 4)) << "a quarter over the clean claim's";
    EXPECT_LT (peak.resident_peak, 1ull << 30);
    EXPECT_EQ (Exit (p), 0);
    EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
  }
}

// The bound above is on a high-water mark: a child of this program that made 384 MiB
// resident and freed them reads at least that much afterwards, though it holds little now.
TEST (PeakMemoryHelper, TheResidentPeakKeepsAFreedSpike)
{
  wchar_t self [MAX_PATH] = { };
  GetModuleFileNameW (nullptr, self, MAX_PATH);
  HANDLE done = CreateEventW (nullptr, TRUE, FALSE, L"ovtest-peak-child-done");
  ASSERT_NE (done, nullptr);
  const std::wstring ready = TempFile (L"peak-child-ready");
  DeleteFileW (ready.c_str ());
  ovtest::Process child;
  ASSERT_TRUE (child.start (self, L"--gtest_also_run_disabled_tests "
                                  L"--gtest_filter=PeakMemoryHelper.DISABLED_ChildFreesASpikeAndWaits"));
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ovtest::FileExists (ready); }, 60s)) << "the child freed its spike";
  const ovtest::peak_memory_s peak = ovtest::PeakMemory (child.handle ());
  PROCESS_MEMORY_COUNTERS now = { };
  now.cb = sizeof (now);
  EXPECT_TRUE (K32GetProcessMemoryInfo (child.handle (), &now, sizeof (now)));
  SetEvent (done);
  EXPECT_TRUE (child.wait (60s));
  EXPECT_EQ (child.exitCode (), 0u);
  CloseHandle (done);
  std::printf ("the child: resident high-water mark %.1f MiB, resident now %.1f MiB, committed now %.1f MiB\n",
               double (peak.resident_peak) / 1048576.0, double (now.WorkingSetSize) / 1048576.0,
               double (peak.committed_now) / 1048576.0);
  EXPECT_GE (peak.resident_peak, 384ull << 20);
  EXPECT_LT (now.WorkingSetSize, 384ull << 20) << "the spike was freed";
}

// Run only as a child of the test above: 384 MiB made resident and freed, then a sign, then
// a wait for the parent's reading.
TEST (PeakMemoryHelper, DISABLED_ChildFreesASpikeAndWaits)
{
  const size_t bytes = size_t (384) << 20;
  void* spike = VirtualAlloc (nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE (spike, nullptr);
  std::memset (spike, 0x5A, bytes);
  VirtualFree (spike, 0, MEM_RELEASE);
  HANDLE done = OpenEventW (SYNCHRONIZE, FALSE, L"ovtest-peak-child-done");
  ASSERT_NE (done, nullptr);
  Write (L"peak-child-ready", { 1 });
  EXPECT_EQ (WaitForSingleObject (done, 60000), WAIT_OBJECT_0) << "the parent read the figures";
  CloseHandle (done);
}

namespace
{
  // Files written by ImageMagick on the host side, made once for this program: a 24 MP
  // progressive CMYK JPEG, a Photoshop document of 1920 x 1080, a DXT1 texture, and the
  // document without its last 100,000 bytes (inside the composite's data).  Each is one
  // colour, so the screen shows whether it was drawn.  Empty when ImageMagick is not there
  // (absent) or did not make them (why says what it left).
  struct host_files_s
  {
    bool         made = false;
    bool         absent = false;
    std::string  why;
    std::wstring cmyk, psd, dxt1, cut;
  };
  constexpr uint32_t kCmykColour = 0x3090C0, kPsdColour = 0x2060C0, kDxt1Colour = 0xC04020;


  const host_files_s& HostFiles (void)
  {
    static const host_files_s files = [] {
      host_files_s f;
      if (GetFileAttributesW (L"Z:\\usr\\bin\\convert") == INVALID_FILE_ATTRIBUTES)
      {
        f.why    = "no ImageMagick on the host side";
        f.absent = true;
        return f;
      }
      const std::string out = ovtest::BinaryDir () + "/test-output";
      const std::string dir = out + "/viewer_decode_e2e";
      CreateDirectoryW (ovtest::HostPath (out).c_str (), nullptr);
      CreateDirectoryW (ovtest::HostPath (dir).c_str (), nullptr);
      const std::string script =
        "cd " + dir + " && rm -f pe_*" +
        " && convert -size 6000x4000 xc:#3090C0 -colorspace CMYK -interlace JPEG -quality 90 pe_cmyk24.jpg" +
        " && convert -size 1920x1080 xc:#2060C0 -depth 8 pe_doc.psd" +
        " && convert -size 512x512 xc:#C04020 -define dds:compression=dxt1 -define dds:mipmaps=0 pe_dxt1.dds" +
        " && head -c $(( $(stat -c %s pe_doc.psd) - 100000 )) pe_doc.psd > pe_cut.psd";
      const ovtest::host_shell_run_s made = ovtest::RunHostShell (script, dir + "/pe_made", 90s);
      if (! made)
      {
        f.why = "ImageMagick did not make the files: " + made.seen;
        return f;
      }
      const std::wstring at = ovtest::HostPath (dir) + L"\\";
      f.cmyk = at + L"pe_cmyk24.jpg";
      f.psd  = at + L"pe_doc.psd";
      f.dxt1 = at + L"pe_dxt1.dds";
      f.cut  = at + L"pe_cut.psd";
      f.made = true;
      return f;
    } ();
    return files;
  }
}

// Large and block-compressed files from another program's writer are decoded and drawn:
// the picture's own colour fills much of the window (not the placeholder's empty stage).
TEST_F (PelaDecodeExe, HostWrittenStillsAreDecodedAndDrawn)
{
  const host_files_s& files = HostFiles ();
  if (files.absent)
    OV_SKIP_WITHOUT_HOST_PACKAGE (files.why);
  ASSERT_TRUE (files.made) << files.why;
  struct case_s { const std::wstring* path; uint32_t colour; double share; std::vector<std::string> lines; const char* why; };
  const case_s cases [] = {
    { &files.cmyk, kCmykColour, 0.2,
      { "Detected an image/jpeg image", "[Image Processing] Decoded a progressive JPEG (6000x4000, CMYK)", ", 6000x4000, SDR" },
      "a 24 MP progressive CMYK JPEG" },
    { &files.psd, kPsdColour, 0.2, { "[Viewer] ", ", 1920x1080, SDR" }, "an ImageMagick Photoshop document" },
    { &files.dxt1, kDxt1Colour, 0.1, { "Using DDS decoder...", "[Viewer] BC1_UNORM, 512x512, SDR" }, "a DXT1 texture" },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    ovtest::Process p;
    ASSERT_TRUE (Open (p, *c.path));
    EXPECT_TRUE (LogHas ("[Image Processing] Processed image in ", 60s)) << Log ();
    EXPECT_TRUE (LogHas ("[Viewer] ", 10s));
    const std::string log = Log ();
    for (const std::string& line : c.lines)
      EXPECT_NE (log.find (line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ (log.find ("Could not decode"), std::string::npos);
    const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
    double share = 0;
    // Whatever the texture's format, the window shows the file's own colour.
    const size_t      viewer = log.find ("[Viewer] ");
    const std::string shownAs = viewer == std::string::npos ? std::string () : log.substr (viewer, log.find ('\n', viewer) - viewer);
    const uint32_t colour = c.colour;
    const bool shown = ovtest::WaitUntil ([&] { return (share = ShareNear (main, colour, 12)) > c.share; }, 30s);
    uint32_t seen = 0;
    RECT r {};
    if (! shown && GetWindowRect (main, &r))
      ovtest::DominantColour (r, 5s, seen);
    EXPECT_TRUE (shown) << "the picture's colour fills much of the window; its share " << share << ", the window's main colour "
                        << std::hex << seen << "; " << shownAs;
    EXPECT_EQ (Exit (p), 0);
    EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
  }
}

// JPEG XL and AVIF through the codec libraries PELA finds beside itself.
TEST_F (PelaDecodeExe, CodecFilesAreDecodedThroughTheShippedLibraries)
{
  using namespace pela_codec_fixtures;
  bool avif = false, jxl = false;
  for (const PELA_CodecDigest_s& d : PELA_Codecs_BuildDigests ())
  {
    avif = avif || d.file.rfind (L"libavif_", 0) == 0;
    jxl  = jxl || d.file == L"jxl.dll";
    ASSERT_TRUE (ovtest::CopyFileTo (ovtest::BinDir () + L"\\" + d.file, Folder () / d.file)) << OV_WideToUTF8 (d.file);
  }
  struct case_s { const wchar_t* name; bytes_t bytes; const char* line; bool red; bool decodes; const char* why; };
  std::vector<case_s> cases;
#if PELA_HAVE_AVIF_INTERFACE
  if (avif)
  {
    avif_fixture_s red;
    red.width = 1600, red.height = 1200, red.r = 1.0f, red.g = 0.0f, red.b = 0.0f;
    avif_fixture_s pq;
    pq.width = 320, pq.height = 240, pq.depth = 10, pq.cp = 9, pq.tc = 16, pq.mc = 9;
    const bytes_t pqBytes = EncodeAVIF (pq);
    ASSERT_GT (pqBytes.size (), 40u);
    cases.push_back ({ L"pe_red.avif", EncodeAVIF (red), "Detected an image/avif image", true, true, "a solid red sRGB AVIF" });
    cases.push_back ({ L"pe_pq.avif", pqBytes, "Detected an image/avif image", false, true, "a 10-bit PQ AVIF" });
    cases.push_back ({ L"pe_cut.avif", bytes_t (pqBytes.begin (), pqBytes.begin () + pqBytes.size () / 2),
                       "libavif could not read ", false, false, "a truncated AVIF" });
  }
#endif
#if PELA_TEST_JXL_FIXTURES
  if (jxl)
  {
    const bytes_t pqBytes = KeptJXL ("pq_320x240");
    ASSERT_GT (pqBytes.size (), 40u);
    cases.push_back ({ L"pe_red.jxl", KeptJXL ("red_1600x1200"), "Detected an image/jxl image", true, true, "a solid red sRGB JPEG XL" });
    cases.push_back ({ L"pe_pq.jxl", pqBytes, "Detected an image/jxl image", false, true, "a PQ JPEG XL" });
    cases.push_back ({ L"pe_cut.jxl", bytes_t (pqBytes.begin (), pqBytes.begin () + 40), "Detected an image/jxl image",
                       false, false, "a JPEG XL cut at 40 bytes" });
  }
#endif
  if (cases.empty ())
    OV_SKIP_WITHOUT_CODEC ("no codec libraries in this build");
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    ASSERT_FALSE (c.bytes.empty ());
    ovtest::Process p;
    ASSERT_TRUE (Open (p, Write (c.name, c.bytes)));
    if (c.decodes)
    {
      EXPECT_TRUE (LogHas ("[Image Processing] Processed image in ", 60s)) << Log ();
    }
    else
    {
      EXPECT_TRUE (LogHas ("[Viewer] Could not decode " + OV_WideToUTF8 (c.name), 60s)) << Log ();
    }
    EXPECT_NE (Log ().find (c.line), std::string::npos) << c.line << "\n" << Log ();
    const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
    if (c.red)
    {
      double share = 0;
      EXPECT_TRUE (ovtest::WaitUntil ([&] { return (share = RedShare (main)) > 0.2; }, 30s))
        << "the red image fills much of the stage; red share " << share;
    }
    DWORD_PTR answer = 0;
    EXPECT_NE (SendMessageTimeoutW (main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0) << "the window answers";
    EXPECT_EQ (Exit (p), 0);
    EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
  }
}

namespace
{
  // The share of the window's pixels that are near the colour, 0 when no capture.
  double ColourShare (HWND window, uint8_t r0, uint8_t g0, uint8_t b0)
  {
    RECT r;
    if (! GetWindowRect (window, &r))
      return 0;
    ovtest::Screenshot shot;
    if (! ovtest::CaptureScreen (shot, 20s))
      return 0;
    size_t hit = 0, all = 0;
    for (int y = std::max (0, int (r.top)); y < std::min (shot.height, int (r.bottom)); ++y)
      for (int x = std::max (0, int (r.left)); x < std::min (shot.width, int (r.right)); ++x, ++all)
      {
        const uint8_t* p = shot.at (x, y);
        hit += std::abs (p [0] - r0) <= 8 && std::abs (p [1] - g0) <= 8 && std::abs (p [2] - b0) <= 8;
      }
    return all == 0 ? 0 : double (hit) / double (all);
  }

  // Two frames of 800 x 600, red then green, each shown for 400 ms.
  bytes_t RedGreenGif (void)
  {
    std::vector<gif_frame_s> frames = {
      { 0, 0, 800, 600, 0, 40, std::vector<uint8_t> (800 * 600, 1) },
      { 0, 0, 800, 600, 0, 40, std::vector<uint8_t> (800 * 600, 2) } };
    return GifOf (800, 600, frames);
  }

  // A red 1024 x 512 canvas and then 256 frames of one pixel: 257 full canvases of 2 MiB
  // do not fit the keep-all limit, so the file streams 24 frames at a time.
  bytes_t StreamedGif (void)
  {
    std::vector<gif_frame_s> frames = { { 0, 0, 1024, 512, 0, 2, std::vector<uint8_t> (1024 * 512, 1) } };
    for (int i = 0; i < 256; ++i)
      frames.push_back ({ 0, 0, 1, 1, 0, 2, { uint8_t (2 + i % 2) } });
    return GifOf (1024, 512, frames);
  }

  bytes_t RedGreenApng (void)
  {
    auto pixels = [] (uint32_t rgba) {
      bytes_t raw;
      for (uint32_t y = 0; y < 600; ++y)
      {
        raw.push_back (0);
        for (uint32_t x = 0; x < 800; ++x)
          for (int c = 0; c < 4; ++c)
            raw.push_back (uint8_t (rgba >> (24 - 8 * c)));
      }
      return Zlib (raw);
    };
    auto fctl = [] (uint32_t seq) {
      bytes_t d;
      Put32 (d, seq); Put32 (d, 800); Put32 (d, 600); Put32 (d, 0); Put32 (d, 0);
      Put16 (d, 4); Put16 (d, 10); d.push_back (0); d.push_back (0);
      return d;
    };
    bytes_t png = PngSignature ();
    bytes_t ihdr;
    Put32 (ihdr, 800); Put32 (ihdr, 600);
    ihdr.insert (ihdr.end (), { 8, 6, 0, 0, 0 });
    Append (png, PngChunk ("IHDR", ihdr));
    bytes_t actl; Put32 (actl, 2); Put32 (actl, 0);
    Append (png, PngChunk ("acTL", actl));
    Append (png, PngChunk ("fcTL", fctl (0)));
    Append (png, PngChunk ("IDAT", pixels (0xFF0000FFu)));
    Append (png, PngChunk ("fcTL", fctl (1)));
    bytes_t fdat; Put32 (fdat, 2); Append (fdat, pixels (0x00FF00FFu));
    Append (png, PngChunk ("fdAT", fdat));
    Append (png, PngChunk ("IEND", { }));
    return png;
  }
}

TEST_F (PelaDecodeExe, AnimatedFilesPlayAndTheProgramQuitsWhileTheyStream)
{
  struct case_s { const wchar_t* name; bytes_t bytes; const char* why; };
  const case_s cases [] = {
    { L"pe_anim.gif", RedGreenGif (), "a red and green GIF" },
    { L"pe_anim.png", RedGreenApng (), "a red and green APNG" },
    { L"pe_anim.webp", AnimatedWebP (800, 600, { { 600, 0xFF0000FFu }, { 600, 0x00FF00FFu } }, 400), "a red and green WebP" },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    ovtest::Process p;
    ASSERT_TRUE (Open (p, Write (c.name, c.bytes)));
    EXPECT_TRUE (LogHas ("[Image Processing] Loaded an animated image (2 frames, ", 30s)) << Log ();
    const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
    // Both frames reach the screen: the idle loop is woken for each.
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return ColourShare (main, 255, 0, 0) > 0.2; }, 30s)) << "the red frame";
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return ColourShare (main, 0, 255, 0) > 0.2; }, 30s)) << "the green frame";
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return ColourShare (main, 255, 0, 0) > 0.2; }, 30s)) << "and red again";
    EXPECT_EQ (Exit (p), 0);
    const std::string log = Log ();
    EXPECT_EQ (log.find ("FATAL"), std::string::npos);
    EXPECT_EQ (log.find ("Could not decode"), std::string::npos);
    EXPECT_EQ (log.find ("did not end within"), std::string::npos) << log;
  }

  // Quitting while a streamed animation decodes: its thread ends within the exit's bound.
  ovtest::Process p;
  ASSERT_TRUE (Open (p, Write (L"pe_streamed.gif", StreamedGif ())));
  EXPECT_TRUE (LogHas ("streamed, at most 24 frames (48 MB) are kept at a time", 30s)) << Log ();
  const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ColourShare (main, 255, 0, 0) > 0.2; }, 30s));
  EXPECT_EQ (Exit (p), 0);
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos);
  EXPECT_EQ (log.find ("did not end within"), std::string::npos) << log;
}

// A Photoshop document cut short: the reason is logged and shown in an error toast, the
// stage says it could not be decoded, and the window keeps answering until a clean exit.
TEST_F (PelaDecodeExe, ACutPhotoshopDocumentIsExplainedInTheLogAndAToast)
{
  const host_files_s& files = HostFiles ();
  if (files.absent)
    OV_SKIP_WITHOUT_HOST_PACKAGE (files.why);
  ASSERT_TRUE (files.made) << files.why;
  ovtest::Process p;
  ASSERT_TRUE (Open (p, files.cut));
  const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
  EXPECT_TRUE (LogHas ("[Viewer] Could not decode pe_cut.psd", 30s)) << Log ();
  const std::string log = Log ();
  EXPECT_NE (log.find ("[Image Processing] Could not read the Photoshop document: truncated image data"), std::string::npos)
    << log;
  EXPECT_EQ (log.find ("Processed image in"), std::string::npos);
  // The reason's error toast is on the screen: its icon is the one pure red there (a
  // failed PNG, without a toast, shows none).
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ColourShare (main, 255, 0, 0) > 0.0; }, 8s)) << "the error toast is drawn";
  DWORD_PTR answer = 0;
  EXPECT_NE (SendMessageTimeoutW (main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0) << "the window answers";
  EXPECT_EQ (Exit (p), 0);
  EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
}

// AVIF sequences and animated JPEG XL through the shipped codec libraries: red then green
// then red again on the screen, a clean exit, and a quit while a large AVIF streams.
TEST_F (PelaDecodeExe, AnimatedAVIFAndJPEGXLPlayAndTheProgramQuitsWhileAnAVIFStreams)
{
  using namespace pela_codec_fixtures;
  bool avif = false, jxl = false;
  for (const PELA_CodecDigest_s& d : PELA_Codecs_BuildDigests ())
  {
    avif = avif || d.file.rfind (L"libavif_", 0) == 0;
    jxl  = jxl || d.file == L"jxl.dll";
    ASSERT_TRUE (ovtest::CopyFileTo (ovtest::BinDir () + L"\\" + d.file, Folder () / d.file)) << OV_WideToUTF8 (d.file);
  }
  struct case_s { const wchar_t* name; bytes_t bytes; const char* why; };
  std::vector<case_s> cases;
  bytes_t streamed;
#if PELA_HAVE_AVIF_INTERFACE
  if (avif)
  {
    avif_fixture_s f;
    f.width = 800, f.height = 600, f.frames = 2, f.layout = AVIF_PIXEL_FORMAT_YUV420;
    f.colours = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } };
    f.ticks = 4, f.timescale = 10;   // 400 ms each
    cases.push_back ({ L"pe_anim.avif", EncodeAVIF (f), "a red and green AVIF sequence" });
    // 65 frames of 8 MiB: more than every frame may keep, so it streams.
    avif_fixture_s big;
    big.width = 2048, big.height = 1024, big.frames = 65, big.layout = AVIF_PIXEL_FORMAT_YUV420;
    big.colours = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } };
    big.ticks = 1, big.timescale = 50;
    streamed = EncodeAVIF (big);
  }
#endif
#if PELA_HAVE_JXL_INTERFACE
  if (jxl)
  {
    jxl_fixture_s f;
    f.width = 800, f.height = 600, f.ticks = { 400, 400 };
    f.encoding = JXLEncoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_SRGB);
    f.colours = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } };
    cases.push_back ({ L"pe_anim.jxl", EncodeJXL (f), "a red and green JPEG XL animation" });
  }
#endif
  if (cases.empty ())
    OV_SKIP_WITHOUT_CODEC ("no codec libraries in this build");
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    ASSERT_FALSE (c.bytes.empty ());
    ovtest::Process p;
    ASSERT_TRUE (Open (p, Write (c.name, c.bytes)));
    EXPECT_TRUE (LogHas ("[Image Processing] Loaded an animated image (2 frames, 800x600) in ", 60s)) << Evidence (p);
    const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return ColourShare (main, 255, 0, 0) > 0.2; }, 30s)) << "the red frame";
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return ColourShare (main, 0, 255, 0) > 0.2; }, 30s)) << "the green frame";
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return ColourShare (main, 255, 0, 0) > 0.2; }, 30s)) << "and red again";
    EXPECT_EQ (Exit (p), 0);
    const std::string log = Log ();
    EXPECT_EQ (log.find ("FATAL"), std::string::npos);
    EXPECT_EQ (log.find ("Could not decode"), std::string::npos) << log;
    EXPECT_EQ (log.find ("did not end within"), std::string::npos) << log;
  }
  if (streamed.empty ())
    return;
  ovtest::Process p;
  ASSERT_TRUE (Open (p, Write (L"pe_streamed.avif", streamed)));
  EXPECT_TRUE (LogHas ("[Image Processing] Loaded an animated image (65 frames, 2048x1024) in ", 60s)) << Evidence (p);
  EXPECT_NE (Log ().find (" ms: streamed, at most "), std::string::npos) << Log ();
  const HWND main = ovtest::FindWindowOf (kMain, p.pid ());
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ColourShare (main, 0, 0, 255) > 0.1; }, 30s)) << "a blue frame came";
  EXPECT_EQ (Exit (p), 0);
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos);
  EXPECT_EQ (log.find ("did not end within"), std::string::npos) << log;
}
