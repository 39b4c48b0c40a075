// Light measurement (see pela_light.h).
#include "pela_light.h"

#include "output/pela_hdr_percentile.h"
#include "output/pela_tonemap.h"

#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_log/ov_log.h"

#include <algorithm>
#include <cmath>

namespace
{
  // Linear BT.709 to each wider gamut, rows of the result (R, G, B) as dot products.
  struct gamut_s { float m [3][3]; };
  // The rows are tested from the narrowest gamut to the widest. Linear (-0.1, 1, 0) gives about
  // 0.095 in the first P3 row and positive values in the other two, so it fits P3. With red at
  // -0.3 that row falls to about -0.069, and only the BT.2020 test passes.
  constexpr gamut_s kP3 = { { { 0.822462f, 0.177538f, 0.0f },
                              { 0.033194f, 0.966806f, 0.0f },
                              { 0.017083f, 0.072397f, 0.91052f } } };
  constexpr gamut_s k2020 = { { { 0.627404f, 0.329283f, 0.043313f },
                                { 0.069097f, 0.91954f,  0.011362f },
                                { 0.016391f, 0.088013f, 0.895595f } } };
  constexpr gamut_s kAP1 = { { { 0.617029f, 0.333868f, 0.049104f },
                               { 0.069922f, 0.91735f,  0.012728f },
                               { 0.02055f,  0.107552f, 0.871898f } } };
  constexpr gamut_s kAP0 = { { { 0.433932f, 0.376252f, 0.189816f },
                               { 0.088618f, 0.809275f, 0.102106f },
                               { 0.01775f,  0.109448f, 0.872802f } } };

  bool _Inside (const gamut_s& g, float r, float gr, float b)
  {
    // The comparison is written as not >= so that a NaN sum fails the test. A NaN pixel then fits
    // no gamut and ends up in pixels_invalid.
    for (int row = 0; row < 3; ++row)
      if (! (g.m [row][0] * r + g.m [row][1] * gr + g.m [row][2] * b >= 0.0f))
        return false;
    return true;
  }

  float _Y (const DirectX::XMVECTOR& v)
  {
    return PELA_LIGHT_Y_R * v.x + PELA_LIGHT_Y_G * v.y + PELA_LIGHT_Y_B * v.z;
  }
}

bool _MeasureLight (const DirectX::Image& image, image_s& record)
{
  if (image.pixels == nullptr || image.width == 0 || image.height == 0)
    return false;

  // All counting goes into this copy, which is written back only after both passes succeed, so an
  // early return cannot leave the record half updated.
  light_info_s light = record.light;
  DirectX::XMVECTOR maxV;
  float  maxY = 0.0f, minY = PELA_LIGHT_INITIAL_MIN_Y;
  double total = 0.0;
  const bool rateHDR = record.is_hdr;
  PELA_HDR_LuminanceHistogram weights;
  if (rateHDR)
    weights.Initialize ();

  HRESULT hr = DirectX::EvaluateImage (image, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t)
  {
    double rowSum = 0.0;
    for (size_t i = 0; i < width; ++i)
    {
      const DirectX::XMVECTOR& v = pixels [i];
      maxV.x = std::max (maxV.x, v.x);
      maxV.y = std::max (maxV.y, v.y);
      maxV.z = std::max (maxV.z, v.z);
      maxV.w = std::max (maxV.w, v.w);
      // Luminance comes from the BT.709 components even for wide colours, whose negative parts can
      // pull it below zero. The later steps clamp for that reason.
      const float Y = _Y (v);
      if ((v.x >= 0.0f && v.y >= 0.0f && v.z >= 0.0f && v.w >= 0.0f) || Y < PELA_LIGHT_BLACK_Y)
        ++light.pixels_709;
      else if (_Inside (kP3, v.x, v.y, v.z))
        ++light.pixels_p3;
      else if (_Inside (k2020, v.x, v.y, v.z))
        ++light.pixels_2020;
      else if (_Inside (kAP1, v.x, v.y, v.z))
        ++light.pixels_ap1;
      else if (_Inside (kAP0, v.x, v.y, v.z))
        ++light.pixels_ap0;
      else
        ++light.pixels_invalid;
      ++light.pixels_total;
      maxY = std::max (maxY, Y);
      minY = std::min (minY, Y);
      // Alpha is the pixel's weight in the rating, capped at 1, so fully transparent pixels have
      // no say. The ceiling of 125 is 10000 nits at 80 nits per unit.
      if (rateHDR && std::isfinite (v.w) && v.w > 0.0f && std::isfinite (Y))
        weights.Add (std::clamp (Y, 0.0f, 125.0f), std::min (v.w, 1.0f));
      rowSum += std::max (Y, 0.0f);
    }
    // Each row is reduced to its mean here and the row means are divided by the height at the end,
    // which keeps the running sum small and still gives the image mean.
    total += rowSum / double (width);
  });
  if (FAILED (hr))
    return false;

  const float rangeMin = std::clamp (minY, 0.0f, 125.0f);
  // The lower bound is rangeMin, not 0, so the range is never inverted; std::clamp requires that
  // in the second pass too.
  const float rangeMax = std::clamp (maxY, rangeMin, 125.0f);
  PELA_HDR_PercentileHistogram percentile;
  percentile.Reset (rangeMin, rangeMax);
  // A second pass is needed because the histogram's limits are the minimum and maximum that the
  // first pass finds.
  hr = DirectX::EvaluateImage (image, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t)
  {
    for (size_t i = 0; i < width; ++i)
    {
      const float Y = std::max (_Y (pixels [i]), 0.0f);
      percentile.Add (std::clamp (Y, rangeMin, rangeMax));
    }
  });
  if (FAILED (hr))
    return false;

  const PELA_HDR_PercentileHistogram::percentile_s found =
    percentile.Search (PELA_LIGHT_PERCENTILE, uint64_t (image.width) * image.height);
  float p99 = 0.0f;
  if (found.found)
  {
    p99 = found.value;
    // The bin is turned back into nits by its share of the range: bin 32768 in a range of 0 to 2
    // logs 80 nits.
    LOG_INFO << "99.94th percentile luminance: "
             << (rangeMin * 80.0f + (rangeMax - rangeMin) * float (found.bin) * 80.0f / 65536.0f) << " nits";
  }

  // This value stays in scRGB units, while the luminance fields below are multiplied by 80 into
  // nits. When channels tie, R is named before G and G before B.
  light.max_cll = std::max ({ maxV.x, maxV.y, maxV.z });
  light.max_cll_channel = (maxV.x == light.max_cll) ? 'R'
                        : (maxV.y == light.max_cll) ? 'G'
                        : (maxV.z == light.max_cll) ? 'B' : 'X';
  light.max_luminance = std::max (maxY * 80.0f, 0.0f);
  light.min_luminance = std::max (minY, 0.0f) * 80.0f;
  // A percentile of 0.01 (0.8 nits) or less, including the 0 left when the search finds nothing,
  // is replaced by the top of the range.
  light.p99_luminance = std::max ((p99 <= 0.01f ? rangeMax : p99) * 80.0f, 0.0f);
  light.avg_luminance = float (total / double (image.height) * 80.0);
  light.hdr_rating    = rateHDR ? PELA_HDR_AnalyzeAutoTone (weights) : PELA_HDR_AutoToneParams ();
  record.light = light;
  return true;
}
