// Light measurement over small scRGB images made here.
#include <gtest/gtest.h>

#include "decode/pela_light.h"

#include <utility/ov_image/ov_image_core.h>

#include <cmath>
#include <vector>

using DirectX::ScratchImage;
using DirectX::XMVECTOR;

namespace
{
  // Takes the pixels row by row, so the list needs at least w * h entries: the loop indexes it
  // without a check. The float format matches XMVECTOR in size, which lets each pixel be written
  // in one assignment.
  ScratchImage FloatImage (size_t w, size_t h, const std::vector<XMVECTOR>& pixels)
  {
    ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, w, h, 1, 1), S_OK);
    const DirectX::Image& d = *img.GetImage (0, 0, 0);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        reinterpret_cast<XMVECTOR*> (d.pixels + y * d.rowPitch) [x] = pixels [y * w + x];
    return img;
  }

  ScratchImage Uniform (size_t w, size_t h, XMVECTOR v)
  {
    return FloatImage (w, h, std::vector<XMVECTOR> (w * h, v));
  }

  // Luminance in scRGB units from linear BT.709. The weights add up to 1, so a grey of 2.0 gives
  // 2.0, and at 80 nits a unit that is 160 nits.
  float Y (float r, float g, float b) { return 0.212639f * r + 0.715169f * g + 0.072192f * b; }
}

TEST (PelaLight, UniformImageTakesTheMaximumAsItsPercentile)
{
  struct case_s { XMVECTOR v; float p99Nits; const char* why; };
  const case_s cases [] = {
    { { 2.0f, 2.0f, 2.0f, 1.0f }, 160.0f, "a zero-width range puts every pixel in bin 0: p99 = minY" },
    { { 0.0001f, 0.0001f, 0.0001f, 1.0f }, 0.0001f * 80.0f, "p99 of 0.01 or less falls back to the clamped maximum" },
  };
  for (const case_s& c : cases)
  {
    ScratchImage img = Uniform (4, 3, c.v);
    image_s record;
    record.is_hdr = true;
    ASSERT_TRUE (_MeasureLight (*img.GetImage (0, 0, 0), record));
    // In the second case the maximum is 0.0001 * 80 = 0.008 nits, under the 0.01 limit. The
    // tolerance of 0.001 still tells that from a percentile of 0.
    EXPECT_NEAR (record.light.p99_luminance, c.p99Nits, 1e-3f) << c.why;
    EXPECT_NEAR (record.light.max_luminance, Y (c.v.x, c.v.y, c.v.z) * 80.0f, 1e-3f) << c.why;
    EXPECT_NEAR (record.light.avg_luminance, record.light.max_luminance, 1e-3f) << c.why;
    EXPECT_EQ (record.light.pixels_total, 12u);
    EXPECT_EQ (record.light.pixels_709, 12u);
  }
}

// Both cases must end with the same default rating, while the maximum luminance and max_cll are
// measured all the same: neither alpha 0 nor a cleared is_hdr may suppress them.
TEST (PelaLight, RatingDefaultsWithoutWeightOrWithoutHDR)
{
  // Transparent bright HDR: nothing is weighted.  Opaque but SDR (a wide-gamut image):
  // everything but the rating is measured.
  struct case_s { float alpha; bool hdr; const char* why; };
  const case_s cases [] = {
    { 0.0f, true,  "fully transparent HDR" },
    { 1.0f, false, "SDR wide gamut" },
  };
  for (const case_s& c : cases)
  {
    ScratchImage img = Uniform (8, 8, { 40.0f, 40.0f, 40.0f, c.alpha });
    image_s record;
    record.is_hdr = c.hdr;
    ASSERT_TRUE (_MeasureLight (*img.GetImage (0, 0, 0), record));
    EXPECT_FLOAT_EQ (record.light.hdr_rating.strength, 0.0f) << c.why;
    EXPECT_FLOAT_EQ (record.light.hdr_rating.knee, 0.52f) << c.why;
    EXPECT_FLOAT_EQ (record.light.hdr_rating.end, 0.78f) << c.why;
    // 40 * 80 = 3200 nits. max_cll, checked next, stays in scRGB units and so is 40, not 3200.
    EXPECT_NEAR (record.light.max_luminance, 3200.0f, 0.1f) << c.why;
    EXPECT_EQ (record.light.max_cll, 40.0f) << c.why;
  }

  // A bright opaque HDR image does get a rating.
  ScratchImage bright = Uniform (8, 8, { 40.0f, 40.0f, 40.0f, 1.0f });
  image_s record;
  record.is_hdr = true;
  ASSERT_TRUE (_MeasureLight (*bright.GetImage (0, 0, 0), record));
  // Only bounds are checked here: the strength must leave its default of 0, the knee may not fall
  // below its default of 0.52, and the end may not pass 0.86.
  EXPECT_GT (record.light.hdr_rating.strength, 0.0f);
  EXPECT_GE (record.light.hdr_rating.knee, 0.52f);
  EXPECT_LE (record.light.hdr_rating.end, 0.86f);
}

TEST (PelaLight, GamutBucketsChannelAndCountersAddUp)
{
  // One pixel per bucket; the narrowest gamut that holds a pixel counts it.
  const std::vector<XMVECTOR> pixels = {
    { 0.5f, 0.2f, 0.1f, 1.0f },          // plain BT.709
    { -0.001f, 0.0f, 0.0f, 1.0f },       // negative, but Y < 0.0005: BT.709
    { -0.5f, 3.0f, -0.2f, 1.0f },        // DCI-P3
    { -1.0f, 2.0f, -0.1f, 1.0f },        // BT.2020
    { -1.0f, 2.0f, -0.2f, 1.0f },        // ACES AP1
    { -2.0f, 1.0f, 3.0f, 1.0f },         // ACES AP0
    { -2.0f, 0.5f, 1.0f, 1.0f },         // outside all
    { 0.0f, 0.0f, 0.0f, 1.0f },
  };
  ScratchImage img = FloatImage (4, 2, pixels);
  image_s record;
  ASSERT_TRUE (_MeasureLight (*img.GetImage (0, 0, 0), record));
  const light_info_s& l = record.light;
  // The three are the plain pixel, the slightly negative one (Y is about -0.0002) and black. With
  // one pixel in each of the five other buckets that makes the total of 8.
  EXPECT_EQ (l.pixels_709, 3u);
  EXPECT_EQ (l.pixels_p3, 1u);
  EXPECT_EQ (l.pixels_2020, 1u);
  EXPECT_EQ (l.pixels_ap1, 1u);
  EXPECT_EQ (l.pixels_ap0, 1u);
  EXPECT_EQ (l.pixels_invalid, 1u);
  EXPECT_EQ (l.pixels_total, 8u);
  // The third pixel has G = 3.0 and the sixth has B = 3.0. The tie must stay with G, so a later
  // equal value may not replace the channel.
  EXPECT_EQ (l.max_cll, 3.0f);
  EXPECT_EQ (l.max_cll_channel, 'G') << "G reaches 3.0 first in the R, G, B order";
  // Only the second pixel has a negative luminance, about -0.017 nits, so without the clamp the
  // minimum would be below zero.
  EXPECT_EQ (l.min_luminance, 0.0f) << "negative luminance is clamped to 0 nits";

  // A second measurement adds to the counters: records are measured once after reset.
  ASSERT_TRUE (_MeasureLight (*img.GetImage (0, 0, 0), record));
  EXPECT_EQ (record.light.pixels_total, 16u);
  record.reset ();
  EXPECT_EQ (record.light.pixels_total, 0u);
  EXPECT_EQ (record.light.max_cll_channel, '?');
}

TEST (PelaLight, EmptyImageIsRefusedAndLeavesTheRecord)
{
  image_s record;
  // A marker value: if the refused call cleared or wrote the record, the 7 would be gone.
  record.light.max_cll = 7.0f;
  // A value-initialised Image has zero width and height and a null pixel pointer.
  EXPECT_FALSE (_MeasureLight (DirectX::Image (), record));
  EXPECT_EQ (record.light.max_cll, 7.0f);
}
