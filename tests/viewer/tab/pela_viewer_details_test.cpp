// The details panel's number texts.
#include <gtest/gtest.h>

#include "tab/pela_viewer_details.h"

#include <cstring>

#include <string>

// Pins the strings and numbers that the details panel's helpers return, by calling each one
// directly and comparing the exact result. Inputs are tables of literals, or dds_info_s and
// image_s objects filled in by hand and changed a field or two at a time, so each step shows which
// field decides the text. The tests share no state and can run in any order. A changed word, space
// or rounding in a helper fails here.
TEST (PelaViewerDetails, SizesChangeUnitJustAboveEachStep)
{
  // A step is taken only above 1024, so 1024 stays in bytes, while 1025 / 1024 = 1.001 prints as
  // 1.00 KiB. The two columns differ only for plain bytes, where a file size keeps two decimals.
  // MiB is the largest unit in the table: 3 GiB prints as 3 * 1024 = 3072.
  const struct { uint64_t bytes; const char* file; const char* data; } cases [] = {
    { 0,              "0.00 Bytes",    "0 Bytes" },
    { 1024,           "1024.00 Bytes", "1024 Bytes" },
    { 1025,           "1.00 KiB",      "1.00 KiB" },
    { 1048576,        "1024.00 KiB",   "1024.00 KiB" },
    { 1048577,        "1.00 MiB",      "1.00 MiB" },
    { 3ull << 30,     "3072.00 MiB",   "3072.00 MiB" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.bytes);
    EXPECT_EQ (PELA_Details_FileSize (c.bytes), c.file);
    EXPECT_EQ (PELA_Details_TextureData (double (c.bytes)), c.data);
  }
}

TEST (PelaViewerDetails, MipChainsAndTextureShapes)
{
  // The full chain halves the largest side down to 1: 1000 lies between 512 and 1024, giving 9
  // halvings plus the base level, 10. A volume's depth of 4096 takes 12 halvings, hence 13.
  const struct { uint32_t w, h, d; bool volume; uint32_t full; } chains [] = {
    { 1024, 1024, 1,    false, 11 },
    { 1024, 16,   1,    false, 11 },
    { 1000, 3,    1,    false, 10 },
    { 1,    1,    1,    false, 1 },
    { 16,   16,   4096, true,  13 },
    { 16,   16,   4096, false, 5 },    // depth counts only for a volume
  };
  for (const auto& c : chains)
  {
    SCOPED_TRACE (std::to_string (c.w) + "x" + std::to_string (c.h) + "x" + std::to_string (c.d));
    EXPECT_EQ (PELA_Details_FullMipChain (c.w, c.h, c.d, c.volume), c.full);
  }

  EXPECT_EQ (PELA_Details_MipLevels (10, 11), "10 of 11");
  EXPECT_EQ (PELA_Details_MipLevels (11, 11), "11 (full chain)");
  EXPECT_EQ (PELA_Details_MipLevels (1, 11), "1 (none)");
  // One level out of one is also a full chain, but the "(none)" wording wins.
  EXPECT_EQ (PELA_Details_MipLevels (1, 1), "1 (none)");

  // The cube flag is decided before the dimension, and its array count means cubes, not faces or
  // slices.
  const struct { bool cube; uint32_t dim, array, w, h, d; const char* text; } shapes [] = {
    { true,  2, 1, 64, 64, 1, "Cubemap" },
    { true,  2, 3, 64, 64, 1, "Cubemap Array (3 cubes)" },
    { false, 3, 1, 64, 32, 8, "3D / Volume (64x32x8)" },
    { false, 2, 1, 64, 64, 1, "2D" },
    { false, 1, 1, 64, 1,  1, "1D" },
    { false, 2, 6, 64, 64, 1, "2D Array (6 slices)" },
  };
  for (const auto& s : shapes)
    EXPECT_EQ (PELA_Details_TextureType (s.cube, s.dim, s.array, s.w, s.h, s.d), s.text);
}

TEST (PelaViewerDetails, AlphaModesAndFrameDurations)
{
  // The last entry stands for value 5, one past the named modes, which must fall back as 0 does.
  const char* modes [] = { "Unspecified", "Straight", "Premultiplied", "Opaque", "Custom", "Unspecified" };
  for (uint32_t m = 0; m < 6; ++m)
    EXPECT_STREQ (PELA_Details_AlphaMode (m), modes [m]) << m;
  EXPECT_STREQ (PELA_Details_AlphaMode (0xFFFFFFFF), "Unspecified");

  // Durations come in microseconds; 16667 is 16.667 ms and rounds to two decimals, while whole
  // milliseconds print without any.
  EXPECT_EQ (PELA_Details_FrameDuration (40000), "40 ms");
  EXPECT_EQ (PELA_Details_FrameDuration (16667), "16.67 ms");
  EXPECT_EQ (PELA_Details_FrameDuration (0), "0 ms");
}

TEST (PelaViewerDetails, DDSFormatsHeadersAndTheirDump)
{
  const struct { DXGI_FORMAT format; const char* compression; const char* encoding; } formats [] = {
    { DXGI_FORMAT_BC1_UNORM_SRGB, "BC1 (DXT1), 4x4 blocks",      "sRGB (_SRGB format)" },
    { DXGI_FORMAT_BC3_UNORM,      "BC3 (DXT4/DXT5), 4x4 blocks", "Linear (no sRGB flag)" },
    { DXGI_FORMAT_BC5_SNORM,      "BC5 (ATI2/3Dc), 4x4 blocks",  "Linear (no sRGB flag)" },
    { DXGI_FORMAT_BC6H_UF16,      "BC6H (HDR), 4x4 blocks",      "Linear (no sRGB flag)" },
    { DXGI_FORMAT_BC7_UNORM_SRGB, "BC7, 4x4 blocks",             "sRGB (_SRGB format)" },
    { DXGI_FORMAT_R8G8B8A8_UNORM, "None",                        "Linear (no sRGB flag)" },
  };
  for (const auto& f : formats)
  {
    EXPECT_STREQ (PELA_Details_Compression (f.format), f.compression) << int (f.format);
    EXPECT_STREQ (PELA_Details_Encoding (f.format), f.encoding) << int (f.format);
  }

  dds_info_s legacy;
  legacy.header_flags = 0x1007;
  legacy.pitch_or_linear_size = 4096;
  legacy.pf_flags = 0x4;
  memcpy (legacy.fourcc, "DXT1", 4);
  EXPECT_EQ (PELA_Details_DDSHeader (legacy), "Legacy (FourCC \"DXT1\")");
  const std::string dump = PELA_Details_DDSHeaderDump (legacy);
  // Searching for both lines as one string pins their order too: flags in eight hex digits, the
  // pitch in decimal.
  EXPECT_NE (dump.find ("  flags:             0x00001007\n  pitchOrLinearSize: 4096\n"), std::string::npos) << dump;
  EXPECT_NE (dump.find ("  fourCC:            DXT1\n"), std::string::npos);
  EXPECT_EQ (dump.find ("DDS_HEADER_DXT10"), std::string::npos);

  // With no FourCC set, the header text falls back to the bit count.
  dds_info_s masks;
  masks.pf_rgb_bit_count = 32;
  masks.pf_r_mask = 0x00FF0000;
  EXPECT_EQ (PELA_Details_DDSHeader (masks), "Legacy (32-bit masks)");
  EXPECT_NE (PELA_Details_DDSHeaderDump (masks).find ("  fourCC:            (none)\n"), std::string::npos);
  EXPECT_NE (PELA_Details_DDSHeaderDump (masks).find ("R/G/B/A masks:     00FF0000 00000000 00000000 00000000"),
             std::string::npos);

  // The copy keeps its DXT1 code, which shows that the DX10 flag outranks the FourCC.
  dds_info_s dx10 = legacy;
  dx10.has_dx10_header = true;
  dx10.dx10_format = DXGI_FORMAT_BC7_UNORM;
  dx10.dx10_misc_flags2 = 1;
  EXPECT_EQ (PELA_Details_DDSHeader (dx10), "DX10 (extended)");
  const std::string full = PELA_Details_DDSHeaderDump (dx10);
  // 98 is the numeric value of DXGI_FORMAT_BC7_UNORM. The position is kept so that the next search
  // looks only inside this section.
  const size_t at = full.find ("\nDDS_HEADER_DXT10\n  dxgiFormat:        98 (");
  ASSERT_NE (at, std::string::npos) << full;
  EXPECT_NE (full.find ("  miscFlags2:        0x00000001", at), std::string::npos);
  EXPECT_LE (full.size (), 767u);
}

TEST (PelaViewerDetails, RangesChannelsGamutSharesAnimationAndTheColourLog)
{
  image_s image;
  EXPECT_STREQ (PELA_Details_Range (image), "SDR");
  image.wide_gamut = true;
  EXPECT_STREQ (PELA_Details_Range (image), "SDR, wide gamut");
  // wide_gamut is still set here, so HDR hides it.
  image.is_hdr = true;
  EXPECT_STREQ (PELA_Details_Range (image), "HDR");
  const char* channels [] = { "Unknown", "R", "RG", "RGB", "RGBA", "Unknown" };
  for (int c = 0; c < 6; ++c)
    EXPECT_STREQ (PELA_Details_Channels (c), channels [c]) << c;

  EXPECT_EQ (PELA_Details_GamutPercent (0, 100), 0.0);
  // A total of zero gives 0 instead of a division by zero.
  EXPECT_EQ (PELA_Details_GamutPercent (5, 0), 0.0);
  EXPECT_DOUBLE_EQ (PELA_Details_GamutPercent (1, 3), 100.0 / 3.0);

  // A total time of 0 prints as dots; 1250000 microseconds print as 1.25 s.
  EXPECT_EQ (PELA_Details_Animation (2, 10, 40000, false, 0, false), "2 / 10 (40 ms)\n...\n");
  EXPECT_EQ (PELA_Details_Animation (1, 3, 16667, true, 1250000, true), "1 / 3 (16.67 ms), paused\n1.25 s (streamed)\n");

  // "\r\n" counts as one line break, so it leaves a single semicolon.
  EXPECT_EQ (PELA_Details_ColorLogLine ("sRGB", "Primaries: BT.709\nTransfer: sRGB\r\nICC: none"),
             "Color space: sRGB [Primaries: BT.709;Transfer: sRGB;ICC: none]");
  EXPECT_EQ (PELA_Details_ColorLogLine ("Unknown", ""), "Color space: Unknown []");
}
