// Box resampling, mip chains and alpha premultiplication of the image layer.
#include <gtest/gtest.h>

#include "harness/ov_image_test_util.h"

#include "utility/ov_image/ov_image_filter.h"
#include "utility/ov_image/ov_image_ops.h"

#include <cstdlib>
#include <vector>

using namespace DirectX;

namespace
{
  ScratchImage Bytes (size_t w, size_t h, const std::vector<uint8_t>& rgba)
  {
    ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1), S_OK);
    const Image& d = *img.GetImage (0, 0, 0);
    // Copies row by row because the image's row pitch need not equal w * 4. rgba must hold w * h *
    // 4 bytes.
    for (size_t y = 0; y < h; ++y)
      std::memcpy (d.pixels + y * d.rowPitch, rgba.data () + y * w * 4, w * 4);
    return img;
  }

  // The same seed gives the same bytes on every run, so a failure can be repeated. Bits 16 to 23
  // are used because the low bits of such a generator repeat quickly.
  std::vector<uint8_t> Noise (size_t n, unsigned seed)
  {
    std::vector<uint8_t> v (n);
    for (uint8_t& b : v)
      b = uint8_t ((seed = seed * 1103515245u + 12345u) >> 16);
    return v;
  }

  // Assumes four bytes per pixel, so it suits only the RGBA8 images made here.
  uint8_t At (const Image& img, size_t x, size_t y, size_t c) { return img.pixels [y * img.rowPitch + x * 4 + c]; }
}

TEST (OvImageResize, ConstantStaysConstantForEveryShape)
{
  struct case_s { size_t w, h, tw, th; };
  // Shrinking, enlarging, equal size, odd ratios and single rows or pixels. A constant image
  // survives only if the weights of each target pixel sum to one; the four channel values differ,
  // so swapped channels show too.
  const case_s cases [] = { { 7, 5, 3, 2 }, { 3, 2, 7, 5 }, { 4, 4, 4, 4 }, { 301, 451, 150, 225 }, { 1, 1, 5, 3 }, { 9, 1, 1, 1 } };
  for (const case_s& c : cases)
  {
    std::vector<uint8_t> px;
    for (size_t i = 0; i < c.w * c.h; ++i)
      px.insert (px.end (), { 77, 128, 201, 99 });
    ScratchImage src = Bytes (c.w, c.h, px), out;
    ASSERT_EQ (Resize (*src.GetImage (0, 0, 0), c.tw, c.th, TEX_FILTER_BOX, out), S_OK);
    const Image& o = *out.GetImage (0, 0, 0);
    ASSERT_EQ (o.width, c.tw);
    ASSERT_EQ (o.height, c.th);
    for (size_t y = 0; y < c.th; ++y)
      for (size_t x = 0; x < c.tw; ++x)
        ASSERT_TRUE (At (o, x, y, 0) == 77 && At (o, x, y, 1) == 128 && At (o, x, y, 2) == 201 && At (o, x, y, 3) == 99)
          << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th << " at " << x << "," << y;
  }
}

TEST (OvImageResize, HalvingIsTheRoundedMeanAndEdgesWeighByCover)
{
  const std::vector<uint8_t> px = Noise (8 * 6 * 4, 7);
  ScratchImage src = Bytes (8, 6, px), out;
  ASSERT_EQ (Resize (*src.GetImage (0, 0, 0), 4, 3, TEX_FILTER_DEFAULT, out), S_OK);
  const Image& o = *out.GetImage (0, 0, 0);
  for (size_t y = 0; y < 3; ++y)
    for (size_t x = 0; x < 4; ++x)
      for (size_t c = 0; c < 4; ++c)
      {
        // The 2 x 2 source block under the target pixel. Adding 2 before dividing by 4 rounds
        // halves up: a sum of 9 gives 2, a sum of 10 gives 3.
        const unsigned sum = px [((2 * y) * 8 + 2 * x) * 4 + c] + px [((2 * y) * 8 + 2 * x + 1) * 4 + c] +
                             px [((2 * y + 1) * 8 + 2 * x) * 4 + c] + px [((2 * y + 1) * 8 + 2 * x + 1) * 4 + c];
        ASSERT_EQ (At (o, x, y, c), (sum + 2) / 4) << x << "," << y << " channel " << c;
      }

  // Two pixels to three: the middle one covers a third of each, so it is their mean;
  // straight alpha: the transparent pixel's colour counts as much as its alpha.
  ScratchImage pair = Bytes (2, 1, { 0, 0, 0, 0, 255, 255, 255, 255 }), wide;
  // Each target pixel spans two thirds of a source pixel. The first and last lie wholly inside one
  // source pixel and keep its value; the middle one gets 127.5, rounded to 128.
  ASSERT_EQ (Resize (*pair.GetImage (0, 0, 0), 3, 1, TEX_FILTER_BOX, wide), S_OK);
  const Image& w = *wide.GetImage (0, 0, 0);
  const uint8_t want [3] = { 0, 128, 255 };
  for (size_t x = 0; x < 3; ++x)
    for (size_t c = 0; c < 4; ++c)
      EXPECT_EQ (At (w, x, 0, c), want [x]) << x << " channel " << c;
}

TEST (OvImageResize, RefusesOtherFiltersFormatsAndSizes)
{
  ScratchImage src = Bytes (2, 2, std::vector<uint8_t> (16, 9)), out;
  EXPECT_EQ (Resize (*src.GetImage (0, 0, 0), 1, 1, TEX_FILTER_CUBIC, out), E_NOTIMPL);
  EXPECT_EQ (Resize (*src.GetImage (0, 0, 0), 0, 1, TEX_FILTER_BOX, out), E_INVALIDARG);
  ScratchImage bc;
  ASSERT_EQ (bc.Initialize2D (DXGI_FORMAT_BC1_UNORM, 4, 4, 1, 1), S_OK);
  EXPECT_EQ (Resize (*bc.GetImage (0, 0, 0), 2, 2, TEX_FILTER_BOX, out), E_NOTIMPL);
  // The same out went through all the refused calls, and none may have allocated an image in it.
  EXPECT_EQ (out.GetImageCount (), 0u);
}

TEST (OvImageMipMaps, ChainLengthsAndEachLevelFromTheOneAbove)
{
  struct case_s { size_t w, h, asked, levels; };
  // Asking for 0 levels means the full chain. 451 halves to 225, 112, 56, 28, 14, 7, 3 and 1,
  // which with the top makes nine levels.
  const case_s cases [] = { { 1, 1, 0, 1 }, { 2, 1, 0, 2 }, { 301, 451, 0, 9 }, { 301, 451, 3, 3 }, { 8, 8, 1, 1 } };
  for (const case_s& c : cases)
  {
    ScratchImage src = Bytes (c.w, c.h, Noise (c.w * c.h * 4, 3)), chain;
    ASSERT_EQ (GenerateMipMaps (*src.GetImage (0, 0, 0), TEX_FILTER_FORCE_NON_WIC, c.asked, chain), S_OK);
    ASSERT_EQ (chain.GetMetadata ().mipLevels, c.levels) << c.w << "x" << c.h;
    size_t w = c.w, h = c.h;
    for (size_t m = 0; m < c.levels; ++m)
    {
      const Image& level = *chain.GetImage (m, 0, 0);
      EXPECT_EQ (level.width, w);
      EXPECT_EQ (level.height, h);
      if (m > 0)
      {
        // Resizes the level above once more and expects identical bytes. A chain built straight
        // from the top level would round differently and fail.
        ScratchImage again;
        ASSERT_EQ (Resize (*chain.GetImage (m - 1, 0, 0), w, h, TEX_FILTER_BOX, again), S_OK);
        EXPECT_EQ (std::memcmp (again.GetPixels (), level.pixels, level.slicePitch), 0) << "level " << m;
      }
      // Sides halve rounding down and stop at 1, so the shorter side stays at 1 while the longer
      // one goes on shrinking.
      w = std::max<size_t> (1, w / 2);
      h = std::max<size_t> (1, h / 2);
    }
    // The top level must be the source's own bytes, not a resampled copy.
    EXPECT_EQ (std::memcmp (chain.GetImage (0, 0, 0)->pixels, src.GetPixels (), c.w * c.h * 4), 0);
  }
  ScratchImage src = Bytes (2, 1, Noise (8, 1)), chain;
  // 2 x 1 has only two levels; a request for three is refused, not cut down to fit.
  EXPECT_EQ (GenerateMipMaps (*src.GetImage (0, 0, 0), TEX_FILTER_BOX, 3, chain), E_INVALIDARG);
}

TEST (OvImagePremultiply, RoundsToNearestAndReverses)
{
  ScratchImage src = Bytes (3, 1, { 255, 128, 0, 128,   200, 100, 50, 0,   10, 20, 30, 255 }), pm;
  ASSERT_EQ (PremultiplyAlpha (*src.GetImage (0, 0, 0), TEX_PMALPHA_DEFAULT, pm), S_OK);
  // 128 * 128 / 255 is 64.25 and rounds to 64. Alpha itself is never scaled, and alpha 255 leaves
  // the colour as it was.
  const uint8_t want [12] = { 128, 64, 0, 128,   0, 0, 0, 0,   10, 20, 30, 255 };
  EXPECT_EQ (std::memcmp (pm.GetPixels (), want, 12), 0);
  ScratchImage back;
  ASSERT_EQ (PremultiplyAlpha (*pm.GetImage (0, 0, 0), TEX_PMALPHA_REVERSE, back), S_OK);
  // Dividing by an alpha of 0 has no answer, so the reverse must give 0 here; the original 200
  // cannot be recovered.
  EXPECT_EQ (back.GetPixels () [4], 0) << "alpha 0 gives colour 0";

  // Every colour with alpha >= 16 comes back within one code through 16-bit storage (8-bit
  // premultiplied storage itself cannot hold the colour of a faint pixel that closely).
  std::vector<uint8_t> all;
  // 80 alphas times 256 colours, laid out as one row of 20480 pixels.
  for (int a = 16; a < 256; a += 3)
    for (int c = 0; c < 256; ++c)
      all.insert (all.end (), { uint8_t (c), uint8_t (255 - c), uint8_t (c / 2), uint8_t (a) });
  ScratchImage many = Bytes (all.size () / 4, 1, all), deep, there, back16, home;
  // At alpha 16, 8-bit premultiplied colour has just 17 possible values, about 16 codes apart once
  // reversed. In 16 bits the same alpha is 4112, which leaves enough steps to tell all 256 colours
  // apart.
  ASSERT_EQ (Convert (*many.GetImage (0, 0, 0), DXGI_FORMAT_R16G16B16A16_UNORM, TEX_FILTER_DEFAULT, 0.5f, deep), S_OK);
  ASSERT_EQ (PremultiplyAlpha (*deep.GetImage (0, 0, 0), TEX_PMALPHA_DEFAULT, there), S_OK);
  ASSERT_EQ (PremultiplyAlpha (*there.GetImage (0, 0, 0), TEX_PMALPHA_REVERSE, back16), S_OK);
  ASSERT_EQ (Convert (*back16.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, TEX_FILTER_DEFAULT, 0.5f, home), S_OK);
  // Alpha bytes are compared along with the colours, under the same tolerance of one code.
  for (size_t i = 0; i < all.size (); ++i)
    ASSERT_LE (std::abs (int (home.GetPixels () [i]) - int (all [i])), 1) << "byte " << i;
}
