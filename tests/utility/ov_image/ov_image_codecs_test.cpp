// Row codecs and half floats of the image layer.
#include <gtest/gtest.h>

#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_half.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace DirectX;

TEST (OvImageHalf, RoundsToNearestEvenAndSaturatesToInfinity)
{
  struct half_case_s { const char* why; float in; HALF out; };
  const half_case_s cases [] = {
    { "largest finite",              65504.0f,                    0x7BFF },
    { "just below the tie stays",    65519.0f,                    0x7BFF },
    { "the tie rounds to infinity",  65520.0f,                    0x7C00 },
    { "negative overflow",          -70000.0f,                    0xFC00 },
    { "infinity",                    INFINITY,                    0x7C00 },
    { "1 + 2^-11 ties to even (1)",  1.0f + std::ldexp (1.0f, -11), 0x3C00 },
    { "1 + 3 x 2^-11 ties up",       1.0f + 3 * std::ldexp (1.0f, -11), 0x3C02 },
    { "smallest subnormal",          std::ldexp (1.0f, -24),      0x0001 },
    { "subnormal 3 x 2^-24",         3 * std::ldexp (1.0f, -24),  0x0003 },
    { "half the smallest: to zero",  std::ldexp (1.0f, -25),      0x0000 },
    { "smallest normal",             std::ldexp (1.0f, -14),      0x0400 },
    { "quiet NaN",                   std::numeric_limits<float>::quiet_NaN (), 0x7E00 },
    { "negative NaN",               -std::numeric_limits<float>::quiet_NaN (), 0x7E00 },
    { "negative zero keeps its sign", -0.0f,                      0x8000 },
    { "one",                         1.0f,                        0x3C00 },
  };
  for (const half_case_s& c : cases)
    EXPECT_EQ (ConvertFloatToHalf (c.in), c.out) << c.why;

  // Every finite half survives the way back and forth.
  for (uint32_t h = 0; h < 0x10000; ++h)
  {
    if ((h & 0x7C00) == 0x7C00)
      continue;
    ASSERT_EQ (ConvertFloatToHalf (ConvertHalfToFloat (HALF (h))), h) << std::hex << h;
  }
}

TEST (OvImageHalf, RowLoadGivesTheSameBitsAsTheOneValueForm)
{
  // Every half, NaN payloads, infinities, subnormals and both zeros included, through the
  // row form and through the half-float row load, against the one-value form's bits.  The
  // row load also starts at an odd byte (a row inside a packed buffer).
  std::vector<uint16_t> halves (0x10000);
  for (uint32_t h = 0; h < 0x10000; ++h)
    halves [h] = uint16_t (h);
  std::vector<float> floats (halves.size ());
  HalfToFloatRow (halves.data (), floats.data (), halves.size ());
  std::vector<uint8_t> bytes (2 * halves.size () + 1);
  std::memcpy (bytes.data () + 1, halves.data (), 2 * halves.size ());
  std::vector<XMVECTOR> loaded (halves.size () / 4);
  ASSERT_TRUE (LoadScanline (loaded.data (), loaded.size (), bytes.data () + 1, 2 * halves.size (),
                             DXGI_FORMAT_R16G16B16A16_FLOAT));
  for (uint32_t h = 0; h < 0x10000; ++h)
  {
    const float expected = ConvertHalfToFloat (HALF (h));
    uint32_t    a, b, c;
    std::memcpy (&a, &expected, 4);
    std::memcpy (&b, &floats [h], 4);
    std::memcpy (&c, reinterpret_cast<const float*> (loaded.data ()) + h, 4);
    // A value returned through the 32-bit build's x87 stack may have its NaN quietened.
    const uint32_t quiet = std::isnan (expected) ? 0x00400000u : 0u;
    ASSERT_EQ (b | quiet, a | quiet) << std::hex << "half " << h;
    ASSERT_EQ (c | quiet, a | quiet) << std::hex << "half " << h << " through the row load";
  }

  // Rows of every short length from every start: the values that fill whole groups and the
  // ones left over take the same bits (subnormals, NaN and both zeros among them).
  const uint16_t mixed [] = { 0x0001, 0x8000, 0x7C00, 0x7E01, 0x03FF, 0x3C00, 0xFC00, 0x0000, 0x8001, 0x7BFF,
                              0x0400, 0xFE00, 0x3555, 0x83FF, 0x7D00, 0x1234, 0xC000, 0x0200, 0x7FFF };
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; start + n <= std::size (mixed); ++n)
    {
      std::vector<float> row (n + 1, -7.0f);
      HalfToFloatRow (mixed + start, row.data (), n);
      for (size_t i = 0; i < n; ++i)
      {
        const float expected = ConvertHalfToFloat (HALF (mixed [start + i]));
        uint32_t    a, b;
        std::memcpy (&a, &expected, 4);
        std::memcpy (&b, &row [i], 4);
        const uint32_t quiet = std::isnan (expected) ? 0x00400000u : 0u;
        ASSERT_EQ (b | quiet, a | quiet) << std::hex << "half " << mixed [start + i] << ", row of " << std::dec << n;
      }
      EXPECT_EQ (row [n], -7.0f) << "nothing is written past the row";
    }
}

namespace
{
  std::vector<XMVECTOR> Load (DXGI_FORMAT fmt, const void* bytes, size_t count)
  {
    std::vector<XMVECTOR> px (count);
    EXPECT_TRUE (LoadScanline (px.data (), count, bytes, count * 16, fmt));
    return px;
  }
}

TEST (OvImageCodecs, EverySRGBCodeSurvivesDecodeAndEncode)
{
  for (DXGI_FORMAT fmt : { DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB })
  {
    std::vector<uint8_t> row (256 * 4), back (256 * 4);
    for (int i = 0; i < 256; ++i)
    {
      row [i * 4 + 0] = uint8_t (i);
      row [i * 4 + 1] = uint8_t (255 - i);
      row [i * 4 + 2] = uint8_t (i ^ 0x55);
      row [i * 4 + 3] = (fmt == DXGI_FORMAT_B8G8R8X8_UNORM_SRGB) ? 255 : uint8_t (i);
    }
    std::vector<XMVECTOR> px (256);
    ASSERT_TRUE (LoadScanline (px.data (), 256, row.data (), row.size (), fmt));
    ASSERT_TRUE (StoreScanline (back.data (), back.size (), fmt, px.data (), 256));
    EXPECT_EQ (back, row) << "format " << int (fmt);
  }
  // Decoding is linearisation: mid grey 188 is about 0.5 in linear light.
  const uint8_t grey [4] = { 188, 188, 188, 255 };
  EXPECT_NEAR (Load (DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, grey, 1) [0].x, 0.5029f, 1e-4f);
}

TEST (OvImageCodecs, TenBitLayoutPutsRedInTheLowBits)
{
  // red 1023, green 0, blue 512, alpha 2 of 3.
  const uint32_t packed = 1023u | (0u << 10) | (512u << 20) | (2u << 30);
  const XMVECTOR px = Load (DXGI_FORMAT_R10G10B10A2_UNORM, &packed, 1) [0];
  EXPECT_FLOAT_EQ (px.x, 1.0f);
  EXPECT_FLOAT_EQ (px.y, 0.0f);
  EXPECT_FLOAT_EQ (px.z, 512.0f / 1023.0f);
  EXPECT_FLOAT_EQ (px.w, 2.0f / 3.0f);

  uint32_t back = 0;
  ASSERT_TRUE (StoreScanline (&back, 4, DXGI_FORMAT_R10G10B10A2_UNORM, &px, 1));
  EXPECT_EQ (back, packed);
  // Alpha has four steps: 0.5 rounds to 2 of 3, 0.1 to 0.
  const XMVECTOR half [2] = { { 0, 0, 0, 0.5f }, { 0, 0, 0, 0.1f } };
  uint32_t out [2] = {};
  ASSERT_TRUE (StoreScanline (out, 8, DXGI_FORMAT_R10G10B10A2_UNORM, half, 2));
  EXPECT_EQ (out [0] >> 30, 2u);
  EXPECT_EQ (out [1] >> 30, 0u);
}

TEST (OvImageCodecs, NoAlphaFormatsStoreOpaqueFourthByte)
{
  const XMVECTOR px { 1.0f, 0.0f, 0.25f, 0.0f };  // alpha 0 must not reach the file
  for (DXGI_FORMAT fmt : { DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB })
  {
    uint8_t out [4] = {};
    ASSERT_TRUE (StoreScanline (out, 4, fmt, &px, 1));
    EXPECT_EQ (out [3], 255);
    EXPECT_EQ (out [2], 255);  // red is the third byte
    EXPECT_EQ (out [1], 0);
    EXPECT_FLOAT_EQ (Load (fmt, out, 1) [0].w, 1.0f);
  }
  uint8_t bgra [4] = {};
  ASSERT_TRUE (StoreScanline (bgra, 4, DXGI_FORMAT_B8G8R8A8_UNORM, &px, 1));
  EXPECT_EQ (bgra [0], 64);  // 0.25 x 255 = 63.75 rounds to nearest
  EXPECT_EQ (bgra [3], 0);
}

TEST (OvImageCodecs, FloatFormatsAreExactForRepresentableValues)
{
  const XMVECTOR px [3] = { { 0.5f, -2.0f, 65504.0f, 1.0f }, { std::ldexp (1.0f, -24), 1024.0f, 0.0f, -0.0f },
                            { 3.140625f, 0.0999755859375f, 12.5f, 0.75f } };
  for (DXGI_FORMAT fmt : { DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT })
  {
    std::vector<uint8_t> bytes (3 * 16);
    ASSERT_TRUE (StoreScanline (bytes.data (), bytes.size (), fmt, px, 3));
    const auto back = Load (fmt, bytes.data (), 3);
    for (int i = 0; i < 3; ++i)
    {
      EXPECT_EQ (back [i].x, px [i].x);
      EXPECT_EQ (back [i].y, px [i].y);
      EXPECT_EQ (back [i].z, px [i].z);
      EXPECT_EQ (back [i].w, px [i].w);
    }
  }
  // 16-bit UNORM: every code comes back.
  std::vector<uint16_t> codes (4 * 16384), again (codes.size ());
  for (size_t i = 0; i < codes.size (); ++i)
    codes [i] = uint16_t (i);
  std::vector<XMVECTOR> row (16384);
  ASSERT_TRUE (LoadScanline (row.data (), row.size (), codes.data (), codes.size () * 2, DXGI_FORMAT_R16G16B16A16_UNORM));
  ASSERT_TRUE (StoreScanline (again.data (), again.size () * 2, DXGI_FORMAT_R16G16B16A16_UNORM, row.data (), row.size ()));
  EXPECT_EQ (again, codes);
}

TEST (OvImageCodecs, RefusesUnknownFormatsAndShortRows)
{
  XMVECTOR px [2] {};
  uint8_t  bytes [8] {};
  EXPECT_FALSE (LoadScanline (px, 1, bytes, 8, DXGI_FORMAT_R11G11B10_FLOAT));
  EXPECT_FALSE (StoreScanline (bytes, 8, DXGI_FORMAT_BC1_UNORM, px, 1));
  EXPECT_FALSE (LoadScanline (px, 2, bytes, 7, DXGI_FORMAT_R8G8B8A8_UNORM));
  EXPECT_FALSE (StoreScanline (bytes, 8, DXGI_FORMAT_R16G16B16A16_FLOAT, px, 2));
}
