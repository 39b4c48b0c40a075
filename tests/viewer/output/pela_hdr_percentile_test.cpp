// The luminance percentile shared by the tone mapper and the light measurements.
#include <gtest/gtest.h>

#include "output/pela_hdr_percentile.h"

#include <cmath>
#include <limits>
#include <vector>

TEST (PelaHdrPercentile, BinsWithoutUndefinedConversions)
{
  PELA_HDR_PercentileHistogram h;
  h.Reset (1.0f, 3.0f);  // range 2
  struct bin_case_s { const char* why; float y; size_t bin; };
  const bin_case_s cases [] = {
    { "minimum",             1.0f,  0     },
    { "maximum",             3.0f,  65535 },
    { "middle",              2.0f,  32768 },
    { "below the range",    -5.0f,  0     },
    { "far above the range", 1e30f, 65535 },
    { "NaN",                 std::numeric_limits<float>::quiet_NaN (), 0 },
    { "infinity",            INFINITY, 0 },
    // Scale 32768: y = 1 + (k + fraction) / 32768, rounded half away from zero.
    { "half a counter up",   1.0f + 10.5f / 32768.0f,  11 },
    { "just under a half",   std::nextafter (1.0f + 10.5f / 32768.0f, 0.0f), 10 },
    { "just over a whole",   std::nextafter (1.0f + 10.0f / 32768.0f, 2.0f), 10 },
  };
  for (const bin_case_s& c : cases)
    EXPECT_EQ (h.BinOf (c.y), c.bin) << c.why;

  // A uniform image: range 0 puts everything in counter 0 (0 x infinity is no index).
  h.Reset (2.5f, 2.5f);
  EXPECT_EQ (h.BinOf (2.5f), 0u);
  // Statistics of an image with only NaN luminance: min +inf, max 0.
  h.Reset (INFINITY, 0.0f);
  EXPECT_EQ (h.BinOf (0.0f), 0u);
}

TEST (PelaHdrPercentile, SearchWalksDownFromTheTop)
{
  PELA_HDR_PercentileHistogram h;
  h.Reset (0.0f, 10.0f);
  // 10000 pixels: 9995 dark, 5 (0.05 %) at the very top.
  for (int i = 0; i < 9995; ++i)
    h.Add (1.0f);
  for (int i = 0; i < 5; ++i)
    h.Add (10.0f);

  // The top holds less than the 0.06 % above the 99.94th percentile (and the 0.5 % above
  // the 99.5th), so those lie at the dark pixels; the 99.96th lies at the top.
  struct search_case_s { double percentile; uint32_t bin; float value; };
  const search_case_s cases [] = {
    { 99.94, 6554,  std::fma (6554.0f / 65536.0f, 10.0f, 0.0f) },
    { 99.5,  6554,  std::fma (6554.0f / 65536.0f, 10.0f, 0.0f) },
    { 99.96, 65535, 10.0f * 65535.0f / 65536.0f },
  };
  ASSERT_EQ (h.BinOf (1.0f), 6554u);
  for (const search_case_s& c : cases)
  {
    const auto p = h.Search (c.percentile, 10000);
    ASSERT_TRUE (p.found) << c.percentile;
    EXPECT_EQ (p.bin, c.bin) << c.percentile;
    EXPECT_FLOAT_EQ (p.value, c.value) << c.percentile;
  }

  EXPECT_FALSE (h.Search (99.94, 0).found);
  PELA_HDR_PercentileHistogram empty;
  EXPECT_FALSE (empty.Search (99.94, 100).found);
}

TEST (PelaHdrPercentile, UniformImageGivesItsOwnLuminance)
{
  PELA_HDR_PercentileHistogram h;
  h.Reset (4.0f, 4.0f);
  for (int i = 0; i < 12; ++i)
    h.Add (4.0f);
  const auto p = h.Search (99.94, 12);
  ASSERT_TRUE (p.found);
  EXPECT_EQ (p.bin, 0u);
  EXPECT_EQ (p.value, 4.0f);
}

TEST (PelaHdrPercentile, RowsCountAsOneAtATime)
{
  // The row form against Add (v < 0 ? 0 : v) one value at a time: the bin cases above and
  // the edge values (NaN, infinities, -0, negatives, the ends of the range, half-way
  // points), every value in each row, rotated so that each lands at every position of rows
  // with whole groups and a tail, over a range, a uniform image and an image of NaN alone.
  const float nan = std::numeric_limits<float>::quiet_NaN ();
  const float values [] = { 1.0f, 3.0f, 2.0f, -5.0f, 1e30f, nan, INFINITY, -INFINITY, -0.0f, 0.0f,
                            1.0f + 10.5f / 32768.0f, std::nextafter (1.0f + 10.5f / 32768.0f, 0.0f),
                            std::nextafter (3.0f, 0.0f), 2.5f, 0.75f };
  const size_t n = std::size (values);
  const float ranges [][2] = { { 1.0f, 3.0f }, { 2.5f, 2.5f }, { INFINITY, 0.0f }, { 0.0f, 1e-3f } };
  for (const auto& range : ranges)
    for (size_t length : { n, n + 3 })
      for (size_t rotation = 0; rotation < n; ++rotation)
      {
        std::vector<float> row (length);
        for (size_t i = 0; i < length; ++i)
          row [i] = values [(i + rotation) % n];
        PELA_HDR_PercentileHistogram rows, ones;
        rows.Reset (range [0], range [1]);
        ones.Reset (range [0], range [1]);
        rows.AddClampedAtZero (row.data (), row.size ());
        for (float v : row)
          ones.Add (v < 0.0f ? 0.0f : v);
        for (size_t b = 0; b < PELA_HDR_PercentileHistogram::kBins; ++b)
          ASSERT_EQ (rows.counter (b), ones.counter (b)) << "range " << range [0] << ".." << range [1] << ", length "
                                                         << length << ", rotation " << rotation << ", counter " << b;
      }
}
