// The AVIF readers' rules that need no library: the sequence test and the YUV constants
// the CPU and GPU conversions share.
#include <gtest/gtest.h>

#include "decode/pela_avif.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
  using bytes_t = std::vector<uint8_t>;

  // An "ftyp" box of the given major brand, minor version and compatible brands; size
  // overrides the stated box size when not 0.
  bytes_t Ftyp (const char* major, const char* minor, const std::vector<const char*>& brands, uint32_t size = 0)
  {
    // Four bytes are held free for the size, which is known only once the brands are in. Each tag
    // must have at least four characters, since exactly four are copied from it.
    bytes_t b (4, 0);
    for (const char* t : { "ftyp", major, minor })
      b.insert (b.end (), t, t + 4);
    for (const char* t : brands)
      b.insert (b.end (), t, t + 4);
    // With two compatible brands the box is 4 + 12 + 8 = 24 bytes. Because 0 asks for the true
    // length, this helper cannot state a size of 0.
    const uint32_t stated = size != 0 ? size : uint32_t (b.size ());
    // Box sizes are big-endian, so the highest byte goes first.
    b [0] = uint8_t (stated >> 24), b [1] = uint8_t (stated >> 16), b [2] = uint8_t (stated >> 8), b [3] = uint8_t (stated);
    return b;
  }
}

TEST (PelaAvifRules, SequenceTest)
{
  struct case_s { const char* name; bytes_t bytes; bool sequence; };
  bytes_t beyond = Ftyp ("avif", "0000", { "mif1", "avis" }, 4096);   // box size beyond the data: clamped
  // The major brand at bytes 8 to 11 survives the cut to 15 bytes, so only the length can be the
  // reason for the refusal.
  bytes_t shortHead = Ftyp ("avis", "0000", { });
  shortHead.resize (15);                                                   // under 16 bytes
  bytes_t notFtyp = Ftyp ("avif", "0000", { "avis" });
  std::memcpy (notFtyp.data () + 4, "ftyq", 4);
  // The major brand, minor version and "mif1" fill the box up to byte 19. "avis" starts at byte
  // 20, so it is in the data but outside the stated box and must not count.
  bytes_t cut = Ftyp ("avif", "0000", { "mif1", "avis" }, 20);          // the box ends before "avis"
  const case_s cases [] = {
    { "avis as a compatible brand",            Ftyp ("avif", "0000", { "mif1", "avis" }), true },
    { "avis as the major brand",               Ftyp ("avis", "0000", { "mif1" }),         true },
    { "avis only as the minor version",        Ftyp ("avif", "avis", { "mif1", "miaf" }), false },
    { "a still",                               Ftyp ("avif", "0000", { "mif1", "miaf" }), false },
    { "box size beyond the data",              beyond,                                     true },
    { "box size cuts the brand off",           cut,                                        false },
    { "under 16 bytes",                        shortHead,                                  false },
    { "no ftyp at offset 4",                   notFtyp,                                    false },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (_IsAVIFSequence (c.bytes.data (), c.bytes.size ()), c.sequence) << c.name;
  // A null pointer is refused even when the size given with it would be long enough.
  EXPECT_FALSE (_IsAVIFSequence (nullptr, 64));
}

TEST (PelaAvifRules, YUVConstantsByDepthAndRange)
{
  struct case_s { uint32_t depth; bool full; double yScale, yOffset, cScale, cOffset, aScale; };
  // A 10-bit code sits in a 16-bit texel and is sampled as code / 65535, so a scale of 65535 /
  // 1023 brings it back to 0 to 1. In limited range white is code 940: 940 / 876 - 16 / 219 = 1.
  // The limited offsets are equal at every depth, since 512 / 896 is 128 / 224.
  const case_s cases [] = {
    { 8,  true,  1.0,                    0.0,         1.0,                    -128.0 / 255.0,   1.0 },
    { 10, true,  65535.0 / 1023.0,       0.0,         65535.0 / 1023.0,       -512.0 / 1023.0,  65535.0 / 1023.0 },
    { 12, true,  65535.0 / 4095.0,       0.0,         65535.0 / 4095.0,       -2048.0 / 4095.0, 65535.0 / 4095.0 },
    { 8,  false, 255.0 / 219.0,          -16.0 / 219, 255.0 / 224.0,          -128.0 / 224,     1.0 },
    { 10, false, 65535.0 / (219.0 * 4),  -16.0 / 219, 65535.0 / (224.0 * 4),  -128.0 / 224,     65535.0 / 1023.0 },
    { 12, false, 65535.0 / (219.0 * 16), -16.0 / 219, 65535.0 / (224.0 * 16), -128.0 / 224,     65535.0 / 4095.0 },
  };
  for (const case_s& c : cases)
  {
    avif_yuv_format_s f;
    f.depth = c.depth, f.full_range = c.full, f.yuv_format = 3, f.matrix = 1, f.width = 7, f.height = 5;
    avif_yuv_constants_s k;
    ASSERT_TRUE (_GetYUVConstants (f, k)) << c.depth;
    const std::string what = std::to_string (c.depth) + (c.full ? " full" : " limited");
    EXPECT_NEAR (k.range [0], c.yScale, 1e-4) << what;
    EXPECT_NEAR (k.range [1], c.yOffset, 1e-6) << what;
    EXPECT_NEAR (k.range [2], c.cScale, 1e-4) << what;
    EXPECT_NEAR (k.range [3], c.cOffset, 1e-6) << what;
    // Alpha is full range even when the colour is limited, so both rows of a depth expect the same
    // scale.
    EXPECT_NEAR (k.alpha [0], c.aScale, 1e-4) << what;
    EXPECT_EQ (k.size [0], 7u);
    EXPECT_EQ (k.size [1], 5u);
  }

  // 10-bit limited range: Y code 64 is black and 940 is white; neutral chroma (512) adds nothing.
  avif_yuv_format_s f;
  f.depth = 10, f.full_range = false, f.yuv_format = 1, f.matrix = 9;
  avif_yuv_constants_s k;
  ASSERT_TRUE (_GetYUVConstants (f, k));
  float rgb [3];
  _YUVPixelToRGB (k, 64.0f / 65535.0f, 512.0f / 65535.0f, 512.0f / 65535.0f, false, rgb);
  for (float v : rgb)
    EXPECT_NEAR (v, 0.0f, 1e-6f);
  _YUVPixelToRGB (k, 940.0f / 65535.0f, 512.0f / 65535.0f, 512.0f / 65535.0f, false, rgb);
  for (float v : rgb)
    EXPECT_NEAR (v, 1.0f, 1e-5f);
}

TEST (PelaAvifRules, YUVCoefficientsByMatrixAndRefusals)
{
  struct case_s { uint8_t matrix; double kr, kb; };
  // The second row of codes all fall back to the BT.601 weights, the unspecified matrix 2 among
  // them.
  const case_s cases [] = {
    { 1, 0.2126, 0.0722 }, { 4, 0.30, 0.11 }, { 7, 0.212, 0.087 }, { 9, 0.2627, 0.0593 },
    { 2, 0.299, 0.114 },   { 3, 0.299, 0.114 }, { 5, 0.299, 0.114 }, { 6, 0.299, 0.114 },
  };
  for (const case_s& c : cases)
  {
    avif_yuv_format_s f;
    f.matrix = c.matrix, f.yuv_format = 3;
    avif_yuv_constants_s k;
    ASSERT_TRUE (_GetYUVConstants (f, k)) << int (c.matrix);
    // The four are Cr to red, Cb to green, Cr to green and Cb to blue. For BT.709 that gives
    // 1.5748, -0.1873, -0.4681 and 1.8556.
    EXPECT_NEAR (k.coeffs [0], 2 * (1 - c.kr), 1e-5) << int (c.matrix);
    EXPECT_NEAR (k.coeffs [1], -2 * c.kb * (1 - c.kb) / (1 - c.kr - c.kb), 1e-5) << int (c.matrix);
    EXPECT_NEAR (k.coeffs [2], -2 * c.kr * (1 - c.kr) / (1 - c.kr - c.kb), 1e-5) << int (c.matrix);
    EXPECT_NEAR (k.coeffs [3], 2 * (1 - c.kb), 1e-5) << int (c.matrix);
  }

  // Alpha and monochrome flags.
  avif_yuv_format_s grey;
  grey.yuv_format = 4, grey.has_alpha = true;
  avif_yuv_constants_s k;
  ASSERT_TRUE (_GetYUVConstants (grey, k));
  EXPECT_EQ (k.alpha [2], 1.0f);
  EXPECT_EQ (k.alpha [3], 1.0f);
  float rgb [3];
  // The chroma values are far from neutral and would tint the pixel strongly if they were used, so
  // red and blue equal to Y show that they were not.
  _YUVPixelToRGB (k, 0.5f, 0.9f, 0.1f, true, rgb);
  EXPECT_FLOAT_EQ (rgb [0], 0.5f) << "monochrome ignores chroma";
  EXPECT_FLOAT_EQ (rgb [2], 0.5f);

  struct refusal_s { const char* name; avif_yuv_format_s f; };
  avif_yuv_format_s d16, premul, mc0, mc8, mc10, layout0, layout5;
  d16.depth = 16; premul.alpha_premultiplied = true; premul.has_alpha = true;
  mc0.matrix = 0; mc8.matrix = 8; mc10.matrix = 10; layout0.yuv_format = 0; layout5.yuv_format = 5;
  // The five refused for their matrix, depth or alpha need a valid layout, or the layout could be
  // what is refused. layout0 stays out of this list because its 0 is the very thing under test.
  for (avif_yuv_format_s* f : { &mc0, &mc8, &mc10, &d16, &premul })
    f->yuv_format = f->yuv_format == 0 ? 3 : f->yuv_format;
  const refusal_s refusals [] = {
    { "depth 16", d16 }, { "premultiplied alpha", premul }, { "identity matrix (0)", mc0 }, { "YCgCo (8)", mc8 },
    { "matrix 10", mc10 }, { "no YUV layout", layout0 }, { "unknown YUV layout", layout5 },
  };
  for (const refusal_s& r : refusals)
    EXPECT_FALSE (_GetYUVConstants (r.f, k)) << r.name;
}
