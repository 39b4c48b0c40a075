// Block compression: exactness on flat blocks, quality on smooth and busy images, alpha,
// and what the codecs refuse.
#include <gtest/gtest.h>

#include "harness/ov_image_test_util.h"

#include "utility/ov_image/ov_image_bc.h"

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace DirectX;

namespace
{
  using pixels_t = std::vector<uint8_t>;

  ScratchImage RGBA (size_t w, size_t h, const pixels_t& px)
  {
    ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1), S_OK);
    for (size_t y = 0; y < h; ++y)
      std::memcpy (img.GetPixels () + y * img.GetImages () [0].rowPitch, px.data () + y * w * 4, w * 4);
    return img;
  }

  // A diagonal colour ramp, opaque.
  pixels_t Gradient (size_t w, size_t h)
  {
    pixels_t px;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
      {
        const size_t t = (x + y) * 255 / (w + h - 2);
        px.insert (px.end (), { uint8_t (t), uint8_t (64 + t / 2), uint8_t (255 - t), 255 });
      }
    return px;
  }

  // Soft shapes with some fine texture, as a cover photo has.
  pixels_t PhotoLike (size_t w, size_t h)
  {
    pixels_t px;
    unsigned seed = 11;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
      {
        seed = seed * 1103515245u + 12345u;
        const double grain = double ((seed >> 16) & 7) - 3.5;
        const double r = 128 + 90 * std::sin (x * 0.07) * std::cos (y * 0.05) + grain;
        const double g = 110 + 80 * std::sin ((x + y) * 0.04) + grain;
        const double b = 140 + 70 * std::cos (x * 0.03 - y * 0.06) + grain;
        px.insert (px.end (), { uint8_t (std::clamp (r, 0.0, 255.0)), uint8_t (std::clamp (g, 0.0, 255.0)),
                                uint8_t (std::clamp (b, 0.0, 255.0)), 255 });
      }
    return px;
  }

  double PSNR (const Image& a, const Image& b, int channels)
  {
    double se = 0;
    size_t n  = 0;
    for (size_t y = 0; y < a.height; ++y)
      for (size_t x = 0; x < a.width; ++x)
        for (int c = 0; c < channels; ++c, ++n)
        {
          const double d = double (a.pixels [y * a.rowPitch + x * 4 + c]) - b.pixels [y * b.rowPitch + x * 4 + c];
          se += d * d;
        }
    return se == 0 ? 99.0 : 10.0 * std::log10 (255.0 * 255.0 / (se / double (n)));
  }

  ScratchImage RoundTrip (const ScratchImage& src, DXGI_FORMAT fmt)
  {
    ScratchImage blocks, back;
    EXPECT_EQ (Compress (*src.GetImage (0, 0, 0), fmt, TEX_COMPRESS_BC7_QUICK | TEX_COMPRESS_PARALLEL, 0.5f, blocks), S_OK);
    EXPECT_EQ (blocks.GetMetadata ().format, fmt);
    EXPECT_EQ (Decompress (*blocks.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, back), S_OK);
    if (back.GetImageCount () == 0)  // keep the callers' reads in bounds after a failure
    {
      EXPECT_EQ (back.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, src.GetMetadata ().width, src.GetMetadata ().height, 1, 1), S_OK);
    }
    return back;
  }
}

TEST (OvImageBC, BC7KeepsFlatBlocksExactly)
{
  const uint32_t colours [] = { 0x00000000u, 0xFFFFFFFFu, 0x7F3A01C8u, 0x01FE8000u, 0x10203040u };
  for (uint32_t c : colours)
  {
    pixels_t px;
    for (int i = 0; i < 6 * 5; ++i)   // edge blocks padded
      px.insert (px.end (), { uint8_t (c >> 24), uint8_t (c >> 16), uint8_t (c >> 8), uint8_t (c) });
    const ScratchImage src  = RGBA (6, 5, px);
    const ScratchImage back = RoundTrip (src, DXGI_FORMAT_BC7_UNORM);
    EXPECT_EQ (PSNR (*src.GetImage (0, 0, 0), *back.GetImage (0, 0, 0), 4), 99.0) << std::hex << c;
  }
}

TEST (OvImageBC, QualityOnGradientAndPhotoLikeImages)
{
  struct case_s { const char* why; pixels_t px; DXGI_FORMAT fmt; double floor; };
  const case_s cases [] = {
    { "gradient BC7",   Gradient (64, 64),  DXGI_FORMAT_BC7_UNORM, 40.0 },
    { "photo-like BC7", PhotoLike (96, 64), DXGI_FORMAT_BC7_UNORM, 40.0 },
    { "gradient BC1",   Gradient (64, 64),  DXGI_FORMAT_BC1_UNORM, 32.0 },
    { "photo-like BC1", PhotoLike (96, 64), DXGI_FORMAT_BC1_UNORM, 32.0 },
    { "photo-like BC3", PhotoLike (96, 64), DXGI_FORMAT_BC3_UNORM, 32.0 },
  };
  for (const case_s& c : cases)
  {
    const ScratchImage src  = RGBA (c.px.size () / 4 / 64, 64, c.px);
    const ScratchImage back = RoundTrip (src, c.fmt);
    const double       db   = PSNR (*src.GetImage (0, 0, 0), *back.GetImage (0, 0, 0), 3);
    EXPECT_GE (db, c.floor) << c.why;
    RecordProperty (c.why, std::to_string (db));
  }
}

TEST (OvImageBC, BC3KeepsAnAlphaRampAndBC7KeepsAlpha)
{
  pixels_t px;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      px.insert (px.end (), { 200, 100, 50, uint8_t ((x + 16 * y) * 255 / 255) });
  const ScratchImage src = RGBA (16, 16, px);
  for (DXGI_FORMAT fmt : { DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC7_UNORM })
  {
    const ScratchImage back = RoundTrip (src, fmt);
    const Image&       b    = *back.GetImage (0, 0, 0);
    for (size_t i = 0; i < 256; ++i)
      ASSERT_LE (std::abs (int (b.pixels [(i / 16) * b.rowPitch + (i % 16) * 4 + 3]) - int (px [4 * i + 3])), 8)
        << "format " << fmt << " pixel " << i;
  }
}

TEST (OvImageBC, GreySourcesConvertAndTheRestIsRefused)
{
  ScratchImage grey;
  ASSERT_EQ (grey.Initialize2D (DXGI_FORMAT_R8_UNORM, 4, 4, 1, 1), S_OK);
  std::memset (grey.GetPixels (), 90, grey.GetPixelsSize ());
  ScratchImage blocks, back;
  ASSERT_EQ (Compress (*grey.GetImage (0, 0, 0), DXGI_FORMAT_BC7_UNORM, TEX_COMPRESS_DEFAULT, 0.5f, blocks), S_OK);
  ASSERT_EQ (Decompress (*blocks.GetImage (0, 0, 0), DXGI_FORMAT_UNKNOWN, back), S_OK);
  EXPECT_EQ (back.GetPixels () [0], 90);
  EXPECT_EQ (back.GetPixels () [1], 90);
  EXPECT_EQ (back.GetPixels () [3], 255);

  EXPECT_EQ (Compress (*grey.GetImage (0, 0, 0), DXGI_FORMAT_BC2_UNORM, TEX_COMPRESS_DEFAULT, 0.5f, blocks), E_NOTIMPL);
  EXPECT_EQ (Compress (nullptr, *grey.GetImage (0, 0, 0), DXGI_FORMAT_BC7_UNORM, TEX_COMPRESS_DEFAULT, 1.0f, blocks), E_NOTIMPL);
  // A BC7 block without a mode bit is reserved: it decodes to transparent black, as the
  // GPU samples it, never to what a neighbouring mode would give.
  ScratchImage other;
  ASSERT_EQ (other.Initialize2D (DXGI_FORMAT_BC7_UNORM, 4, 4, 1, 1), S_OK);
  std::memset (other.GetPixels (), 0, other.GetPixelsSize ());
  other.GetPixels () [5] = 0xFF;
  ASSERT_EQ (Decompress (*other.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, back), S_OK);
  for (size_t i = 0; i < 64; ++i)
    ASSERT_EQ (back.GetPixels () [(i / 16) * back.GetImage (0, 0, 0)->rowPitch + i % 16], 0) << i;
}
