// The details panel's number texts.
#include <gtest/gtest.h>

#include "tab/pela_viewer_details.h"

#include <string>

TEST (PelaViewerDetails, SizesChangeUnitJustAboveEachStep)
{
  // A unit changes only once the size exceeds 1024 of it: 1024 stays in Bytes, while 1025 / 1024 =
  // 1.001 prints as 1.00 KiB. MiB is the largest unit expected here, so 3 GiB reads 3072.00 MiB.
  // The two texts differ only below KiB, where file sizes keep two decimals.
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
  // A full chain halves the largest side down to 1, giving floor(log2(side)) + 1 levels: 1000
  // gives 9 + 1 = 10, and a volume 4096 deep gives 12 + 1 = 13.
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
  // A single level reads as none even where one level is the full chain.
  EXPECT_EQ (PELA_Details_MipLevels (1, 1), "1 (none)");

  // The array size counts whole cubes for a cubemap and slices otherwise; a size of 1 adds no
  // array text.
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
  // Index 5 lies past the last named mode and must fall back to Unspecified, as must 0xFFFFFFFF
  // below.
  const char* modes [] = { "Unspecified", "Straight", "Premultiplied", "Opaque", "Custom", "Unspecified" };
  for (uint32_t m = 0; m < 6; ++m)
    EXPECT_STREQ (PELA_Details_AlphaMode (m), modes [m]) << m;
  EXPECT_STREQ (PELA_Details_AlphaMode (0xFFFFFFFF), "Unspecified");

  // Durations come in microseconds: 16667 / 1000 = 16.667 rounds to 16.67, and whole milliseconds
  // print without decimals.
  EXPECT_EQ (PELA_Details_FrameDuration (40000), "40 ms");
  EXPECT_EQ (PELA_Details_FrameDuration (16667), "16.67 ms");
  EXPECT_EQ (PELA_Details_FrameDuration (0), "0 ms");
}
