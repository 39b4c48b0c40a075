// HDR10 PNG files as the HDR saver writes them, read back by WIC, by our colour-source
// reader, and by a chunk walker on the host side (Python's zlib).
#include <gtest/gtest.h>

#include "decode/pela_color_source.h"
#include "output/pela_hdr_png.h"
#include "output/pela_icc_embed.h"
#include "output/pela_image_save.h"
#include "harness/pela_image_test_bytes.h"
#include "pela_saved_files.h"
#include "shell/pela_settings.h"
#include "harness/file_faults.h"
#include "harness/ov_image_test_util.h"
#include "utility/ov_utility/naro_replace_file.h"

#include <zlib.h>

#include <cmath>
#include <set>

using namespace pela_saved;
using ovimgtest::MakeImage;

namespace
{
  // The PNG settings for one test, put back afterwards.
  struct PngSettings
  {
    // The saver takes its bit depth and Discord switch from the process-wide settings instance, so
    // the old values are kept here before the test's own go in.
    PngSettings (int depth, bool discord)
    {
      auto& png = PELA_RegistrySettings::GetInstance ().PNG;
      m_depth = png.iHDRBitDepth;
      m_discord = png.bDiscordCompatibility;
      png.iHDRBitDepth = depth;
      png.bDiscordCompatibility = discord;
    }
    // Runs on every way out of the scope, a failed ASSERT included, so one case's depth cannot
    // reach the next case or another test.
    ~PngSettings (void)
    {
      auto& png = PELA_RegistrySettings::GetInstance ().PNG;
      png.iHDRBitDepth = m_depth;
      png.bDiscordCompatibility = m_discord;
    }
    int  m_depth;
    bool m_discord;
  };

  // The chunk types that matter here, in order, a run of IDAT counted once (the encoder's
  // own extras such as pHYs are left out).
  std::vector<std::string> TypesOf (const std::vector<chunk_s>& chunks)
  {
    static const std::set<std::string> known = { "IHDR", "sRGB", "gAMA", "iCCP", "cLLI", "cICP", "sBIT", "cHRM", "IDAT", "IEND" };
    std::vector<std::string> t;
    // Only repeats of IDAT are folded. A second copy of another listed type stays in the result,
    // so a chunk written twice makes the comparison fail. IHDR, pHYs, IDAT, IDAT, IEND comes out
    // as IHDR, IDAT, IEND.
    for (const chunk_s& c : chunks)
      if (known.count (c.type) && (t.empty () || t.back () != c.type || c.type != "IDAT"))
        t.push_back (c.type);
    return t;
  }

  // The types of the chunks right before the first IDAT.
  std::vector<std::string> BeforeIDAT (const std::vector<chunk_s>& chunks, size_t count)
  {
    // With no IDAT at all this stops at the end of the list, and the last count chunks are
    // returned.
    size_t at = 0;
    while (at < chunks.size () && chunks [at].type != "IDAT")
      ++at;
    std::vector<std::string> t;
    // The subtraction is unsigned and would wrap, so a list with fewer than count chunks ahead of
    // IDAT starts from its first one. Nothing is filtered here, unlike in TypesOf: an encoder
    // chunk sitting among the inserted ones shows up.
    for (size_t i = at >= count ? at - count : 0; i < at; ++i)
      t.push_back (chunks [i].type);
    return t;
  }

  // The first chunk of that type, as a pointer into the caller's vector, good for as long as the
  // vector is neither changed nor destroyed. Null when the type is absent.
  const chunk_s* Find (const std::vector<chunk_s>& chunks, const char* type)
  {
    for (const chunk_s& c : chunks)
      if (c.type == type)
        return &c;
    return nullptr;
  }

  // One 16-bit sample of a decoded picture. channels is the number of samples per pixel in the
  // buffer, 3 or 4 here, and stride is in bytes: pixel (1, 1), channel 2 of a three-channel
  // picture lies at stride + 2 * (3 + 2) = stride + 10.
  uint16_t Sample (const decoded_s& d, size_t x, size_t y, size_t channel, size_t channels)
  {
    uint16_t v;
    // Copied rather than read through a cast pointer, so the byte buffer needs no 16-bit
    // alignment.
    std::memcpy (&v, d.pixels.data () + y * d.stride + 2 * (channels * x + channel), 2);
    return v;
  }
}

TEST (PelaHdrPngFile, ChunksPixelsAndProfile)
{
  const std::string unixDir = HostOutputDir ("pela_hdr_png");
  // The same folder under two names: the Windows path for saving and reading, the host path for
  // the chunk walker.
  const std::wstring dir    = ovtest::HostPath (unixDir);

  // 2 x 2 images: uniform colour so MaxCLL is the image's own luminance.
  const DirectX::XMVECTOR grey = { 2.5f, 2.5f, 2.5f, 1.0f };   // 200 nits
  // The first five fields are the input, with depth as configured and not yet clamped. chunks,
  // sbit and channels are what the file must then hold.
  struct case_s
  {
    const char* name; DXGI_FORMAT format; DirectX::XMVECTOR px; int depth; bool discord;
    std::vector<std::string> chunks; bytes_t sbit; size_t channels;
  };
  // Both lists are in file order. The Discord form differs by the missing cICP alone, so its
  // colour is described by the ICC profile.
  const std::vector<std::string> all = { "IHDR", "iCCP", "cLLI", "cICP", "sBIT", "cHRM", "IDAT", "IEND" };
  const std::vector<std::string> discord = { "IHDR", "iCCP", "cLLI", "sBIT", "cHRM", "IDAT", "IEND" };
  // Depth 20 is held to 16 and depth 8 raised to 10, while an R10 source gives 10 whatever is
  // configured. Opaque pixels are stored as RGB; the alpha of 0.5 in the last case brings in the
  // fourth channel and the fourth sBIT byte.
  const case_s cases [] = {
    { "float16",  DXGI_FORMAT_R16G16B16A16_FLOAT, grey, 16, false, all, { 16, 16, 16 }, 3 },
    { "discord",  DXGI_FORMAT_R16G16B16A16_FLOAT, grey, 16, true, discord, { 16, 16, 16 }, 3 },
    { "depth12",  DXGI_FORMAT_R32G32B32A32_FLOAT, grey, 12, false, all, { 12, 12, 12 }, 3 },
    { "depth20",  DXGI_FORMAT_R32G32B32A32_FLOAT, grey, 20, false, all, { 16, 16, 16 }, 3 },
    { "depth8",   DXGI_FORMAT_R32G32B32A32_FLOAT, grey, 8, false, all, { 10, 10, 10 }, 3 },
    { "r10",      DXGI_FORMAT_R10G10B10A2_UNORM, { 0.75f, 0.5f, 0.25f, 1.0f }, 16, false, all, { 10, 10, 10 }, 3 },
    { "alpha",    DXGI_FORMAT_R16G16B16A16_FLOAT, { 2.5f, 2.5f, 2.5f, 0.5f }, 16, false, all, { 16, 16, 16, 16 }, 4 },
  };
  const bool hostWalker = Exists (kHostPython);
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.name);
    PngSettings settings (c.depth, c.discord);
    const DirectX::ScratchImage image = MakeImage (c.format, 2, 2, std::vector<DirectX::XMVECTOR> (4, c.px));
    const std::wstring path = dir + L"\\" + std::wstring (c.name, c.name + strlen (c.name)) + L".png";
    // Clears the output of an earlier run, so the bytes read below come from this save.
    DeleteFileW (path.c_str ());
    ASSERT_EQ (PELA_Image_SaveToDisk_HDR (*image.GetImages (), path.c_str ()), S_OK);
    EXPECT_FALSE (Exists (path + L".tmp"));

    const bytes_t file   = ReadBytes (path);
    const auto    chunks = Chunks (file);
    EXPECT_EQ (TypesOf (chunks), c.chunks);
    // The count leaves out IHDR, IDAT and IEND: 8 - 3 = 5 chunks for the full list, 4 for Discord.
    // This proves the inserted chunks sit together directly ahead of the pixel data, which the
    // filtered list above cannot show.
    EXPECT_EQ (BeforeIDAT (chunks, c.chunks.size () - 3), std::vector<std::string> (c.chunks.begin () + 1, c.chunks.end () - 2));
    EXPECT_EQ (Find (chunks, "sBIT")->data, c.sbit);
    // Width and height take bytes 0 to 7 and the bit depth byte 8. Type 6 is RGB with alpha, 2 is
    // RGB.
    EXPECT_EQ (chunks [0].data [9], c.channels == 4 ? 6 : 2);   // IHDR colour type
    bytes_t chrm;
    // PNG integers are big-endian, so each value is taken apart from its top byte down.
    for (uint32_t v : PELA_PNG_HDR_CHRM)
      chrm.insert (chrm.end (), { uint8_t (v >> 24), uint8_t (v >> 16), uint8_t (v >> 8), uint8_t (v) });
    EXPECT_EQ (Find (chunks, "cHRM")->data, chrm);
    if (! c.discord)
    {
      // BT.2020 primaries, the PQ curve, no matrix (RGB), full range.
      EXPECT_EQ (Find (chunks, "cICP")->data, (bytes_t { 9, 16, 0, 1 }));
    }

    // iCCP: the name, method 0, then zlib of the profile.
    const bytes_t& iccp = Find (chunks, "iCCP")->data;
    // The name has 19 characters and a closing NUL, so the method is byte 20 and the zlib stream
    // starts at byte 21. Without this check the reads below could run past a short chunk.
    ASSERT_GT (iccp.size (), 21u);
    EXPECT_EQ (std::string (iccp.begin (), iccp.begin () + 20), std::string ("RGB_D65_202_Rel_PeQ") + '\0');
    EXPECT_EQ (iccp [20], 0);
    bytes_t inflated (8192);
    // In and out: the room in the buffer before the call, the inflated length after it. A profile
    // larger than 8192 bytes would fail the call.
    uLongf  size = uLongf (inflated.size ());
    ASSERT_EQ (uncompress (inflated.data (), &size, iccp.data () + 21, uLong (iccp.size () - 21)), Z_OK);
    inflated.resize (size);
    const auto icc = PELA_HDR_PQProfileICC ();
    EXPECT_EQ (inflated, bytes_t (icc.begin (), icc.end ()));

    // Samples: d significant bits at the top, alpha round (a x 65535).
    const decoded_s d = Decode (file);
    ASSERT_EQ (d.hr, S_OK);
    const int depth = c.format == DXGI_FORMAT_R10G10B10A2_UNORM ? 10 : std::clamp (c.depth, 10, 16);
    // Storing an R10 image has already rounded its channels to 10-bit codes, so the expected
    // samples start from the rounded values: 0.75 x 1023 = 767.25 is stored as 767, and 0.5 x 1023
    // = 511.5 as 512.
    const std::array<uint16_t, 4> expect = PELA_HDR_EncodePNGPixel (
      c.format == DXGI_FORMAT_R10G10B10A2_UNORM
        ? DirectX::XMVECTOR { std::nearbyint (c.px.x * 1023) / 1023, std::nearbyint (c.px.y * 1023) / 1023,
                              std::nearbyint (c.px.z * 1023) / 1023, 1.0f }
        : c.px, c.format == DXGI_FORMAT_R10G10B10A2_UNORM, depth);
    for (size_t ch = 0; ch < c.channels; ++ch)
      EXPECT_EQ (Sample (d, 1, 1, ch, c.channels), expect [ch]) << "channel " << ch;
    // At depth 12 the mask is 15 and at depth 10 it is 63. At depth 16 it is 0, so the check has
    // nothing to find there. Alpha is left out because it keeps all 16 bits.
    for (size_t ch = 0; ch < 3; ++ch)
      EXPECT_EQ (Sample (d, 0, 0, ch, c.channels) & ((1u << (16 - depth)) - 1), 0u);
    if (c.channels == 4)
    {
      EXPECT_EQ (Sample (d, 0, 0, 3, 4), 32768);   // 32767.5 rounds away from zero
    }

    // The light levels of a uniform image: its luminance, 200 nits.
    if (c.format != DXGI_FORMAT_R10G10B10A2_UNORM)
    {
      // The chunk counts in 0.0001 nits and MaxCLL is its first four bytes: 200 x 10000 = 2000000,
      // give or take 0.1 nit.
      EXPECT_NEAR (double (BE32 (Find (chunks, "cLLI")->data.data ())), 2000000.0, 1000.0);
    }

    // The host's walker: every CRC, one of each inserted type, the profile and its ID.
    if (! hostWalker)
      continue;
    const std::vector<std::string> walk = HostChunkWalk (unixDir + "/" + c.name + ".png");
    ASSERT_FALSE (walk.empty ()) << "the host walker gave no report";
    EXPECT_EQ (walk.back (), "end");
    for (const std::string& line : walk)
      if (line.rfind ("chunk ", 0) == 0)
      {
        // The last character of a chunk line is the CRC result.
        EXPECT_EQ (line.back (), '1') << line;
      }
    EXPECT_NE (std::find (walk.begin (), walk.end (), "iccp RGB_D65_202_Rel_PeQ 0 4344 1"), walk.end ());
    EXPECT_EQ (std::count_if (walk.begin (), walk.end (), [] (const std::string& l) { return l.rfind ("chunk sRGB", 0) == 0; }), 0);
  }
  // Placed after the loop so that the checks made in this process have run for every case before
  // the test reports itself skipped.
  if (! hostWalker)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no python3 on the host side: the host chunk walk was not run");
}

TEST (PelaHdrPngFile, ReadBackAsPQ)
{
  ovtest::TempDir dir (L"pela_hdr_png_read");
  // Discord compatibility has to be off: with it on there is no cICP chunk for the reader to find.
  PngSettings settings (16, false);
  const DirectX::ScratchImage image = MakeImage (DXGI_FORMAT_R16G16B16A16_FLOAT, 3, 1, { { 1, 0, 0, 1 }, { 0, 4, 0, 1 }, { 0, 0, 12, 1 } });
  ASSERT_EQ (PELA_Image_SaveToDisk_HDR (*image.GetImages (), (dir / L"scene.png").c_str ()), S_OK);
  const bytes_t file = ReadBytes (dir / L"scene.png");

  color_source_s source;
  _ReadPNGColorSource (file.data (), file.size (), source);
  // The file carries both cICP and an ICC profile. The reader must let cICP decide and still
  // report the profile's name.
  EXPECT_TRUE (source.cicp_present);
  EXPECT_TRUE (source.cicp_overrides_icc);
  EXPECT_TRUE (source.IsPQ ());
  EXPECT_EQ (source.icc_description, "RGB_D65_202_Rel_PeQ");
  const std::string report = _ReportColorSource (source);
  EXPECT_NE (report.find ("RGB_D65_202_Rel_PeQ"), std::string::npos) << report;
  EXPECT_NE (_DescribeColorSource (source).find ("PQ"), std::string::npos) << _DescribeColorSource (source);
}

// The steps share one path and build on each other: each failure is judged by the text that the
// step before it, or its own setup, left in the file.
TEST (PelaHdrPngFile, RewriteOnDiskAndFailedWrites)
{
  ovtest::TempDir dir (L"pela_hdr_png_fail");
  const std::wstring path = dir / L"old.png";
  const DirectX::ScratchImage image = MakeImage (DXGI_FORMAT_R16G16B16A16_FLOAT, 2, 1, { { 1, 1, 1, 1 }, { 2, 2, 2, 1 } });

  // A PNG on disk whose IDAT data holds "sRGB" and "IDAT": rewritten before the real IDAT.
  using namespace pela_test;
  bytes_t png = PngSignature ();
  // The header says 1 x 1 while the image passed in is 2 x 1, and the IDAT bytes are no zlib
  // stream. The rewrite works on chunks and does not decode the picture, so it still succeeds.
  Append (png, Ihdr (1, 1, 16, 2));
  Append (png, PngChunk ("sRGB", { 0 }));
  const bytes_t idat = PngChunk ("IDAT", { 's', 'R', 'G', 'B', 'I', 'D', 'A', 'T' });
  Append (png, idat);
  Append (png, PngChunk ("IEND", { }));
  ASSERT_TRUE (ovtest::WriteFileText (path, std::string (png.begin (), png.end ())));
  ASSERT_TRUE (PELA_PNG_MakeHDR (path.c_str (), *image.GetImages (), PELA_HDR_PNGOptions { 16, false }));
  const auto chunks = Chunks (ReadBytes (path));
  EXPECT_EQ (TypesOf (chunks), (std::vector<std::string> { "IHDR", "iCCP", "cLLI", "cICP", "sBIT", "cHRM", "IDAT", "IEND" }));
  // Eight bytes of length and type at the front and four of CRC at the end are cut off, leaving
  // the payload.
  EXPECT_EQ (Find (chunks, "IDAT")->data, bytes_t (idat.begin () + 8, idat.end () - 4));
  EXPECT_FALSE (Exists (path + L".tmp"));

  // A file that is no PNG is left as it was.
  ASSERT_TRUE (ovtest::WriteFileText (path, "not a png"));
  EXPECT_FALSE (PELA_PNG_MakeHDR (path.c_str (), *image.GetImages (), PELA_HDR_PNGOptions { }));
  EXPECT_EQ (ovtest::ReadFileText (path), "not a png");

  // A write that fails half-way leaves the old file and no ".tmp".
  static const naro_replace_file_ops_s failing = { ovtest::ShortWrite };
  NARO_Util_SetReplaceFileOps (&failing);
  const HRESULT hr = PELA_Image_SaveToDisk_HDR (*image.GetImages (), path.c_str ());
  // The replacement is process-wide, so it is taken out before the results are looked at.
  NARO_Util_SetReplaceFileOps (nullptr);
  EXPECT_EQ (hr, E_FAIL);
  EXPECT_EQ (ovtest::ReadFileText (path), "not a png");
  EXPECT_FALSE (Exists (path + L".tmp"));

  // A profile that cannot be compressed: no HDR PNG without it, the old file stays.
  static const PELA_HDR_PNGSeam_s noZlib = { [] (uint8_t*, unsigned long*, const uint8_t*, unsigned long, int) { return -4; } };
  ASSERT_TRUE (ovtest::WriteFileText (path, "old picture"));
  PELA_HDR_SetPNGSeam (&noZlib);
  const HRESULT packed = PELA_Image_SaveToDisk_HDR (*image.GetImages (), path.c_str ());
  // This copy is well formed and went through the rewrite above, so the failing compression is
  // what makes the call return false.
  std::vector<uint8_t> memoryPng = png;
  const bool inMemory = PELA_PNG_MakeHDR (memoryPng, *image.GetImages (), PELA_HDR_PNGOptions { });
  PELA_HDR_SetPNGSeam (nullptr);
  EXPECT_EQ (packed, E_FAIL);
  EXPECT_EQ (ovtest::ReadFileText (path), "old picture");
  EXPECT_FALSE (Exists (path + L".tmp"));
  EXPECT_FALSE (inMemory);
  // The in-memory form must leave the caller's bytes as they were when it fails.
  EXPECT_EQ (memoryPng, png);

  // Missing inputs: false, nothing written.
  EXPECT_FALSE (PELA_HDR_SavePNGToDisk (nullptr, image.GetImages (), image.GetImages (), false));
  EXPECT_FALSE (PELA_HDR_SavePNGToDisk (path.c_str (), nullptr, image.GetImages (), false));
  EXPECT_FALSE (PELA_HDR_SavePNGToDisk (path.c_str (), image.GetImages (), nullptr, false));
}
