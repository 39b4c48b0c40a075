// Files of the image layer read by Debian's ImageMagick on the host side of Wine.
// Wine starts host programs by their Unix path; where the host program is not there (a
// real Windows machine, or a set-up without it) the test is skipped, unless the build
// requires the host packages (CI).  A host program that is there but does not finish is
// a failure, with what it left.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/host_shell.h"
#include "harness/random.h"
#include "harness/ov_image_test_util.h"

#include "utility/ov_image/ov_image_bc.h"
#include "utility/ov_image/ov_image_dds.h"
#include "utility/ov_image/ov_image_filter.h"
#include "utility/ov_image/ov_image_frames.h"
#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_image/ov_image_hdr.h"
#include "utility/ov_image/ov_image_wic.h"

#include <wincodec.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

using namespace DirectX;
using ovimgtest::MakeImage;

namespace
{
  // Runs "identify -verbose <unixPath>" with its output in a file; empty when it cannot
  // run or its report is not complete within 30 s, with seen saying what there was.  A
  // host program's handle does not tell when it ends, so the report's last line
  // ("Version: ...") is what is waited for.
  constexpr const wchar_t* kIdentify = L"Z:\\usr\\bin\\identify";

  std::string Identify (const std::string& unixPath, const std::wstring& outFile, std::string& seen)
  {
    seen = "identify could not be started";
    SECURITY_ATTRIBUTES sa { sizeof sa, nullptr, TRUE };
    HANDLE out = CreateFileW (outFile.c_str (), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS, 0,
                              nullptr);
    if (out == INVALID_HANDLE_VALUE)
      return {};
    STARTUPINFOW si { sizeof si };
    si.dwFlags    = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError  = out;
    const bool started = ovtest::StartHostProgram (kIdentify, L"identify -verbose " + std::wstring (unixPath.begin (), unixPath.end ()),
                                                   &si, true);
    CloseHandle (out);
    if (! started)
      return {};
    std::string report;
    const bool  done = ovtest::WaitUntil ([&] {
      report = ovtest::ReadFileText (outFile);
      const size_t at = report.find ("  Version: ");
      return at != std::string::npos && report.find ('\n', at) != std::string::npos;
    }, std::chrono::seconds (30));
    seen = "identify's report was not complete within 30 s: \"" + report + "\"";
    return done ? report : std::string ();
  }
}

// The host shell's run, which every host tool test goes through: a script that ends well is
// done; one that fails or has not ended by the deadline is not, and says what it left (its
// status and output), for a failure that shows why instead of a skip.
TEST (HostShell, SaysWhatAScriptThatFailedOrHadNotEndedLeft)
{
  if (GetFileAttributesW (L"Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no host shell");
  const std::string unixDir = ovtest::BinaryDir () + "/test-output/host_shell";
  CreateDirectoryW (ovtest::HostPath (ovtest::BinaryDir () + "/test-output").c_str (), nullptr);
  CreateDirectoryW (ovtest::HostPath (unixDir).c_str (), nullptr);
  struct case_s
  {
    const char* name; const char* script; std::chrono::seconds deadline; bool done; std::vector<const char*> seen;
  };
  const case_s cases [] = {
    { "ends well", "echo made", std::chrono::seconds (60), true, { } },
    { "fails", "echo half made; echo no room >&2; exit 3", std::chrono::seconds (60), false,
      { "ended with status 3", "half made", "no room" } },
    // Still sleeping at the deadline: not done, whatever it printed by then.
    { "has not ended", "sleep 20", std::chrono::seconds (1), false, { "had not ended within 1 s" } },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.name);
    std::string file = c.name;
    std::replace (file.begin (), file.end (), ' ', '_');
    const ovtest::host_shell_run_s run = ovtest::RunHostShell (c.script, unixDir + "/" + file + ".done", c.deadline);
    EXPECT_EQ (run.done, c.done) << run.seen;
    for (const char* part : c.seen)
      EXPECT_NE (run.seen.find (part), std::string::npos) << part << " in: " << run.seen;
  }
}

TEST (OvImageHostTools, ImageMagickReadsSixteenBitPNGAndRadiance)
{
  if (GetFileAttributesW (kIdentify) == INVALID_FILE_ATTRIBUTES)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no ImageMagick on the host side");
  const std::string unixDir = ovtest::BinaryDir () + "/test-output/ov_image";
  const std::wstring dir    = ovtest::HostPath (unixDir);
  CreateDirectoryW (ovtest::HostPath (ovtest::BinaryDir () + "/test-output").c_str (), nullptr);
  CreateDirectoryW (dir.c_str (), nullptr);

  // 16-bit PNG with alpha 0.5 somewhere: the samples must reach the file big-endian.
  ScratchImage png = MakeImage (DXGI_FORMAT_R16G16B16A16_UNORM, 2, 1, { { 1.0f, 0.5f, 0.0f, 1.0f }, { 0.0f, 0.0f, 1.0f, 0.5f } });
  ASSERT_EQ (SaveToWICFile (*png.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, (dir + L"\\deep.png").c_str (),
                            &GUID_WICPixelFormat64bppRGBA), S_OK);
  std::vector<XMVECTOR> scene (64 * 3, XMVECTOR { 4.0f, 2.0f, 1.0f, 1.0f });
  scene [5] = { 50.0f, 50.0f, 50.0f, 1.0f };
  ScratchImage hdr = MakeImage (DXGI_FORMAT_R16G16B16A16_FLOAT, 64, 3, scene);
  ASSERT_EQ (SaveToHDRFile (*hdr.GetImage (0, 0, 0), (dir + L"\\scene.hdr").c_str ()), S_OK);

  std::string seen;
  const std::string deep = Identify (unixDir + "/deep.png", dir + L"\\deep.txt", seen);
  ASSERT_FALSE (deep.empty ()) << seen;
  EXPECT_NE (deep.find ("Geometry: 2x1"), std::string::npos) << deep;
  EXPECT_NE (deep.find ("Depth: 16-bit"), std::string::npos) << deep;
  EXPECT_NE (deep.find ("min: 32768"), std::string::npos) << "alpha 0.5 as 0x8000\n" << deep;

  const std::string radiance = Identify (unixDir + "/scene.hdr", dir + L"\\scene.txt", seen);
  ASSERT_FALSE (radiance.empty ()) << seen;
  EXPECT_NE (radiance.find ("Radiance"), std::string::npos) << radiance;
  EXPECT_NE (radiance.find ("Geometry: 64x3"), std::string::npos) << radiance;
}


TEST (OvImageHostTools, OurDDSReaderDecodesImageMagicksDXTFilesToImageMagicksPixels)
{
  if (GetFileAttributesW (L"Z:\\usr\\bin\\convert") == INVALID_FILE_ATTRIBUTES)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no ImageMagick on the host side");
  const std::string unixDir = ovtest::BinaryDir () + "/test-output/ov_image_dds";
  const std::wstring dir    = ovtest::HostPath (unixDir);
  CreateDirectoryW (ovtest::HostPath (ovtest::BinaryDir () + "/test-output").c_str (), nullptr);
  CreateDirectoryW (dir.c_str (), nullptr);

  std::vector<XMVECTOR> px;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      px.push_back ({ x / 15.0f, y / 15.0f, ((x * y) % 7) / 6.0f, ((x + y) % 5) / 4.0f });
  ScratchImage src = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, px);
  ASSERT_EQ (SaveToWICFile (*src.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, (dir + L"\\src.png").c_str ()), S_OK);

  for (const char* kind : { "dxt1", "dxt5" })
  {
    SCOPED_TRACE (kind);
    const std::string dds = unixDir + "/" + kind + ".dds", png = unixDir + "/" + kind + ".png";
    const std::string done = unixDir + "/" + kind + ".done";
    DeleteFileW (ovtest::HostPath (done).c_str ());
    const std::string script = "convert " + unixDir + "/src.png -define dds:compression=" + kind +
                               " -define dds:mipmaps=2 " + dds + " && convert " + dds + " " + png;
    const ovtest::host_shell_run_s made = ovtest::RunHostShell (script, done);
    ASSERT_TRUE (made) << made.seen;

    ScratchImage ours, theirs, mine;
    ASSERT_EQ (LoadFromDDSFile (ovtest::HostPath (dds).c_str (), DDS_FLAGS_NONE, nullptr, ours), S_OK);
    EXPECT_EQ (ours.GetMetadata ().format, std::string (kind) == "dxt1" ? DXGI_FORMAT_BC1_UNORM : DXGI_FORMAT_BC3_UNORM);
    EXPECT_EQ (ours.GetMetadata ().mipLevels, 3u);
    ASSERT_EQ (Decompress (*ours.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, mine), S_OK);
    ASSERT_EQ (LoadFromWICFile (ovtest::HostPath (png).c_str (), WIC_FLAGS_IGNORE_SRGB, nullptr, theirs), S_OK);
    const std::vector<XMVECTOR> a = ovimgtest::ReadPixels (*mine.GetImage (0, 0, 0));
    const std::vector<XMVECTOR> b = ovimgtest::ReadPixels (*theirs.GetImage (0, 0, 0));
    ASSERT_EQ (a.size (), b.size ());
    int worst = 0;
    for (size_t i = 0; i < a.size (); ++i)
      for (float XMVECTOR::* c : { &XMVECTOR::x, &XMVECTOR::y, &XMVECTOR::z, &XMVECTOR::w })
        worst = std::max (worst, std::abs (int (std::lround ((a [i].*c - b [i].*c) * 255.0f))));
    EXPECT_LE (worst, 1) << "largest difference in codes";
  }
}

namespace
{
  std::string HostOutput (void) { return ovtest::BinaryDir () + "/test-output"; }

  std::vector<uint8_t> ReadBytes (const std::wstring& path)
  {
    const std::string text = ovtest::ReadFileText (path);
    return std::vector<uint8_t> (text.begin (), text.end ());
  }

  // The image's top level as tightly packed RGBA8 rows.
  std::vector<uint8_t> PackedRGBA (const Image& img)
  {
    std::vector<uint8_t> out;
    for (size_t y = 0; y < img.height; ++y)
      out.insert (out.end (), img.pixels + y * img.rowPitch, img.pixels + y * img.rowPitch + img.width * 4);
    return out;
  }

  int WorstDifference (const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
  {
    int worst = 0;
    for (size_t i = 0; i < std::min (a.size (), b.size ()); ++i)
      worst = std::max (worst, std::abs (int (a [i]) - int (b [i])));
    return worst;
  }
}

// Pillow (Debian's python3-pil) reads our DX10 files: the top level of a 3-mip BC7 file
// decodes to what Decompress gives, and a 3-mip RGBA8 file to its own pixels.  A format
// the installed Pillow refuses is reported as skipped.
TEST (OvImageHostTools, PillowReadsOurDX10FilesAsWeDo)
{
  if (GetFileAttributesW (L"Z:\\usr\\bin\\python3") == INVALID_FILE_ATTRIBUTES)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no python3 on the host side");
  const std::string unixDir = HostOutput () + "/ov_image_pillow";
  CreateDirectoryW (ovtest::HostPath (HostOutput ()).c_str (), nullptr);
  CreateDirectoryW (ovtest::HostPath (unixDir).c_str (), nullptr);

  std::vector<XMVECTOR> px;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      px.push_back ({ x / 31.0f, y / 31.0f, float ((x * 3 + y * 5) % 32) / 31.0f, float ((x + 2 * y) % 17) / 16.0f });
  ScratchImage source = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 32, 32, px), rgbaChain, bc7;
  ASSERT_EQ (GenerateMipMaps (*source.GetImage (0, 0, 0), TEX_FILTER_BOX | TEX_FILTER_FORCE_NON_WIC, 3, rgbaChain), S_OK);
  ASSERT_EQ (Compress (rgbaChain.GetImages (), rgbaChain.GetImageCount (), rgbaChain.GetMetadata (), DXGI_FORMAT_BC7_UNORM,
                       TEX_COMPRESS_BC7_QUICK, 0.5f, bc7), S_OK);
  ScratchImage bc7Top;
  ASSERT_EQ (Decompress (*bc7.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, bc7Top), S_OK);

  struct case_s { const char* name; const ScratchImage* file; std::vector<uint8_t> want; };
  const case_s cases [] = {
    { "bc7",  &bc7,       PackedRGBA (*bc7Top.GetImage (0, 0, 0)) },
    { "rgba", &rgbaChain, PackedRGBA (*rgbaChain.GetImage (0, 0, 0)) },
  };
  std::string refused;
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.name);
    const std::string dds = unixDir + "/" + c.name + ".dds", out = unixDir + "/" + c.name + ".rgba";
    for (const char* tail : { "", ".size", ".refused", ".nopillow", ".done" })
      DeleteFileW (ovtest::HostPath (out + tail).c_str ());
    ASSERT_EQ (SaveToDDSFile (c.file->GetImages (), c.file->GetImageCount (), c.file->GetMetadata (), DDS_FLAGS_NONE,
                              ovtest::HostPath (dds).c_str ()), S_OK);
    const std::string script = "/usr/bin/python3 " + ovtest::SourceDir () +
                               "/tests/utility/ov_image/pillow_read_dds.py " + dds + " " + out;
    const ovtest::host_shell_run_s ran = ovtest::RunHostShell (script, out + ".done");
    ASSERT_TRUE (ran) << ran.seen;
    if (ovtest::FileExists (ovtest::HostPath (out + ".nopillow")))
      OV_SKIP_WITHOUT_HOST_PACKAGE ("Pillow (python3-pil) is not installed: " + ovtest::ReadFileText (ovtest::HostPath (out + ".nopillow")));
    if (ovtest::FileExists (ovtest::HostPath (out + ".refused")))
    {
      refused += std::string (c.name) + " (" + ovtest::ReadFileText (ovtest::HostPath (out + ".refused")) + ") ";
      continue;
    }
    EXPECT_EQ (ovtest::ReadFileText (ovtest::HostPath (out + ".size")), "32x32");
    const std::vector<uint8_t> theirs = ReadBytes (ovtest::HostPath (out));
    ASSERT_EQ (theirs.size (), c.want.size ());
    EXPECT_LE (WorstDifference (theirs, c.want), 0) << "Pillow's pixels against ours";
  }
  if (! refused.empty ())
    GTEST_SKIP () << "the installed Pillow refuses: " << refused;
}

namespace
{
  // Whether a decoded BC6H block (column k of 4 x 4 texels of half RGBA) holds a value
  // with its sign bit set.
  bool NegativeInBlock (const Image& img, size_t k)
  {
    if (img.format != DXGI_FORMAT_R16G16B16A16_FLOAT)
      return false;
    for (size_t y = 0; y < 4; ++y)
    {
      const uint16_t* row = reinterpret_cast<const uint16_t*> (img.pixels + y * img.rowPitch) + 16 * k;
      for (size_t i = 0; i < 16; ++i)
        if (i % 4 != 3 && (row [i] & 0x8000u) != 0)
          return true;
    }
    return false;
  }
}

// Pillow's block decoder (Debian's python3-pil) is a reference written apart from ours:
// pseudo-random blocks of every BC7 mode and of BC6H (signed and unsigned, every mode the
// random mode bits pick) decode to the same texels.  Pillow gives BC6H as 8-bit RGB of the
// half floats clamped to 0..1, so ours are compared that way, within one step for its
// truncation.  The installed Pillow (9.4) reads a signed block's negative endpoints as
// large positive ones, so signed blocks whose decode holds a negative value are counted
// and left out; half of the signed blocks have no negative endpoint and must all agree.
TEST (OvImageHostTools, PillowDecodesBC6HAndBC7BlocksAsWeDo)
{
  if (GetFileAttributesW (L"Z:\\usr\\bin\\python3") == INVALID_FILE_ATTRIBUTES)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no python3 on the host side");
  const std::string unixDir = HostOutput () + "/ov_image_pillow_blocks";
  CreateDirectoryW (ovtest::HostPath (HostOutput ()).c_str (), nullptr);
  CreateDirectoryW (ovtest::HostPath (unixDir).c_str (), nullptr);

  constexpr size_t kBlocksPerMode = 64;
  struct case_s { const char* kind; DXGI_FORMAT format; bool bc7; };
  const case_s cases [] = {
    { "bc7",  DXGI_FORMAT_BC7_UNORM,  true },
    { "bc6u", DXGI_FORMAT_BC6H_UF16, false },
    { "bc6s", DXGI_FORMAT_BC6H_SF16, false },
  };
  std::string refused;
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.kind);
    // One row of blocks: for BC7 kBlocksPerMode of each of the eight modes, for BC6H as
    // many again with whatever mode the random bits give.
    const size_t blocks = 8 * kBlocksPerMode, width = 4 * blocks;
    ScratchImage source;
    ASSERT_EQ (source.Initialize2D (c.format, width, 4, 1, 1), S_OK);
    ovtest::random_s random (c.bc7 ? 7u : unsigned (c.format));
    uint8_t* b = source.GetPixels ();
    for (size_t i = 0; i < 16 * blocks; ++i)
      b [i] = uint8_t (random.next ());
    if (c.bc7)
      for (size_t k = 0; k < blocks; ++k)
      {
        const unsigned mode = unsigned (k / kBlocksPerMode);
        b [16 * k] = uint8_t ((b [16 * k] & ~((2u << mode) - 1u)) | (1u << mode));
      }
    else if (c.format == DXGI_FORMAT_BC6H_SF16)
      // The second half: one-region blocks of mode bits 00011 (six 10-bit endpoint
      // fields from bit 5 on) with every endpoint's sign bit clear.
      for (size_t k = blocks / 2; k < blocks; ++k)
      {
        uint8_t* block = b + 16 * k;
        block [0] = uint8_t ((block [0] & ~0x1Fu) | 0x03u);
        for (unsigned bit : { 14u, 24u, 34u, 44u, 54u, 64u })
          block [bit / 8] = uint8_t (block [bit / 8] & ~(1u << (bit % 8)));
      }
    ScratchImage ours;
    ASSERT_EQ (Decompress (*source.GetImage (0, 0, 0), DXGI_FORMAT_UNKNOWN, ours), S_OK);
    const Image& img = *ours.GetImage (0, 0, 0);

    const std::string in = unixDir + "/" + c.kind + ".blocks", out = unixDir + "/" + c.kind + ".pixels";
    for (const char* tail : { "", ".refused", ".nopillow" })
      DeleteFileW (ovtest::HostPath (out + tail).c_str ());
    {
      HANDLE f = CreateFileW (ovtest::HostPath (in).c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE (f, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile (f, b, DWORD (16 * blocks), &written, nullptr);
      CloseHandle (f);
      ASSERT_EQ (written, DWORD (16 * blocks));
    }
    const std::string script = "/usr/bin/python3 " + ovtest::SourceDir () +
                               "/tests/utility/ov_image/pillow_decode_blocks.py " + c.kind + " " +
                               std::to_string (width) + " 4 " + in + " " + out;
    const ovtest::host_shell_run_s ran = ovtest::RunHostShell (script, out + ".done");
    ASSERT_TRUE (ran) << ran.seen;
    if (ovtest::FileExists (ovtest::HostPath (out + ".nopillow")))
      OV_SKIP_WITHOUT_HOST_PACKAGE ("Pillow (python3-pil) is not installed: " + ovtest::ReadFileText (ovtest::HostPath (out + ".nopillow")));
    if (ovtest::FileExists (ovtest::HostPath (out + ".refused")))
    {
      refused += std::string (c.kind) + " (" + ovtest::ReadFileText (ovtest::HostPath (out + ".refused")) + ") ";
      continue;
    }
    const std::vector<uint8_t> theirs = ReadBytes (ovtest::HostPath (out));
    const size_t channels = c.bc7 ? 4 : 3;
    ASSERT_EQ (theirs.size (), width * 4 * channels);
    size_t differing = 0;
    std::string first;
    std::set<int> modes;
    size_t negativeBlocks = 0;   // texels differing in blocks with a negative value
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < width; ++x)
        for (size_t ch = 0; ch < channels; ++ch)
        {
          const int them = theirs [(y * width + x) * channels + ch];
          int us = 0, slack = 0;
          if (c.bc7)
            us = img.pixels [y * img.rowPitch + 4 * x + ch];
          else
          {
            const float v = ConvertHalfToFloat (reinterpret_cast<const uint16_t*> (img.pixels + y * img.rowPitch) [4 * x + ch]);
            us    = ! (v > 0.0f) ? 0 : v >= 1.0f ? 255 : int (v * 255.0f);
            slack = 1;
          }
          if (std::abs (us - them) <= slack)
            continue;
          if (NegativeInBlock (img, x / 4))
          {
            ++negativeBlocks;
            continue;
          }
          const uint8_t head = b [16 * (x / 4)];
          modes.insert (c.bc7 ? __builtin_ctz (head) : (head & 3) < 2 ? (head & 3) : (head & 0x1F));
          if (differing++ == 0)
            first = "block " + std::to_string (x / 4) + " texel (" + std::to_string (x % 4) + ", " + std::to_string (y) +
                    ") channel " + std::to_string (ch) + ": ours " + std::to_string (us) + ", Pillow's " + std::to_string (them);
        }
    std::string listed;
    for (int m : modes)
      listed += " " + std::to_string (m);
    EXPECT_EQ (differing, 0u) << "first: " << first << "; in blocks of the mode bits" << listed;
    if (c.format == DXGI_FORMAT_BC6H_SF16)
      std::cout << "[          ] bc6s: " << negativeBlocks << " texel channels differ in blocks holding negative values"
                << " (the installed Pillow reads signed endpoints as unsigned)\n";
  }
  if (! refused.empty ())
    GTEST_SKIP () << "the installed Pillow refuses: " << refused;
}

// GIF disposal against ImageMagick: files ImageMagick writes with "background" and
// "previous" disposal decode frame by frame to ImageMagick's own coalesced frames.
TEST (OvImageHostTools, GIFDisposalMatchesImageMagicksCoalescedFrames)
{
  if (GetFileAttributesW (L"Z:\\usr\\bin\\convert") == INVALID_FILE_ATTRIBUTES)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no ImageMagick on the host side");
  const std::string unixDir = HostOutput () + "/ov_image_gif";
  CreateDirectoryW (ovtest::HostPath (HostOutput ()).c_str (), nullptr);
  CreateDirectoryW (ovtest::HostPath (unixDir).c_str (), nullptr);

  struct case_s { const char* name; const char* dispose; };
  const case_s cases [] = { { "background", "Background" }, { "previous", "Previous" }, { "none", "None" } };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.name);
    const std::string gif = unixDir + "/" + c.name + ".gif", raw = unixDir + "/" + c.name + ".rgba";
    const std::string done = unixDir + "/" + c.name + ".done";
    DeleteFileW (ovtest::HostPath (done).c_str ());
    // A red 6 x 4 canvas; a green 3 x 2 patch at (1, 1) with the case's disposal; a blue
    // 2 x 2 patch at (3, 2); then a white 1 x 1 at (0, 3).
    const std::string script = std::string ("convert -dispose None -page 6x4+0+0 -size 6x4 xc:red ") +
                               "-dispose " + c.dispose + " -page 6x4+1+1 -size 3x2 xc:lime " +
                               "-dispose None -page 6x4+3+2 -size 2x2 xc:blue " +
                               "-page 6x4+0+3 -size 1x1 xc:white -loop 0 " + gif +
                               " && convert " + gif + " -coalesce -depth 8 rgba:" + raw;
    const ovtest::host_shell_run_s made = ovtest::RunHostShell (script, done);
    ASSERT_TRUE (made) << made.seen;
    const std::vector<uint8_t> bytes = ReadBytes (ovtest::HostPath (gif));
    const std::vector<uint8_t> theirs = ReadBytes (ovtest::HostPath (raw));
    ASSERT_FALSE (bytes.empty ());
    const size_t frameBytes = 6 * 4 * 4;
    ASSERT_EQ (theirs.size (), 4 * frameBytes) << "ImageMagick's four coalesced frames";
    std::vector<std::vector<uint8_t>> ours;
    EXPECT_EQ (_DecodeGIFFrames (bytes.data (), bytes.size (), [&] (const uint8_t* rgba, uint32_t) {
      ours.emplace_back (rgba, rgba + frameBytes);
      return true;
    }), 4);
    ASSERT_EQ (ours.size (), 4u);
    for (size_t f = 0; f < 4; ++f)
      for (size_t i = 0; i < 6 * 4; ++i)
      {
        const uint8_t* a = ours [f].data () + 4 * i;
        const uint8_t* b = theirs.data () + f * frameBytes + 4 * i;
        if (a [3] == 0 && b [3] == 0)
          continue;   // transparent: the colour means nothing
        EXPECT_TRUE (std::equal (a, a + 4, b)) << "frame " << f << ", pixel " << i % 6 << "," << i / 6 << ": ours "
                                               << int (a [0]) << "," << int (a [1]) << "," << int (a [2]) << "," << int (a [3])
                                               << ", ImageMagick's " << int (b [0]) << "," << int (b [1]) << "," << int (b [2])
                                               << "," << int (b [3]);
      }
  }
}
