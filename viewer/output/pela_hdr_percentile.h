// pela_hdr_percentile: the luminance percentile of an image, shared by the tone mapper,
// the decoder's light measurement and the HDR writers.
//
// 65536 counters over [minY, maxY]; a luminance goes to round ((Y - minY) x 65536 / range),
// kept in [0, 65535].  A range of 0 or less (a uniform image) and a luminance that is not
// finite go to counter 0, so a uniform image's percentile is its own luminance.  The
// search walks from the top counter down, taking each counter's share of all pixels off
// 100 (in double precision), and stops at the first counter where the remainder is at or
// below the wanted percentile (99.94 for the tone mapper, 99.5 for the light measurement).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <windows.h>

class PELA_HDR_PercentileHistogram
{
public:
  static constexpr size_t kBins = 65536;

  // Sets the range and clears (allocates) the counters.
  void Reset (float minY, float maxY);
  void Release (void);

  // Counts one luminance (callers clamp it as their measurement asks).
  void  Add (float luminance)
  {
    ++m_counters [BinOf (luminance)];
  }
  size_t BinOf (float luminance) const
  {
    if (! (m_scale > 0.0f))
      return 0;
    const float f = (luminance - m_min) * m_scale;
    if (! std::isfinite (f))
      return 0;
    // Clamped before the conversion: a float out of the int range has no defined value
    // (f is finite here, so the selections are fmax and fmin).
    const float clamped = (f < float (kBins - 1)) ? ((f > 0.0f) ? f : 0.0f) : float (kBins - 1);
    // lround for a value in [0, 65535] without the library call (this runs per pixel):
    // clamped - whole is exact below 2^23, so halves round away from zero as lround does.
    const size_t whole = static_cast<size_t> (clamped);
    return whole + (clamped - static_cast<float> (whole) >= 0.5f ? 1 : 0);
  }
  // Counts count luminances, each clamped below at 0 first (a NaN stays NaN and lands in
  // counter 0): the same counters as Add (v < 0 ? 0 : v) for each, four at a time on x64.
  void  AddClampedAtZero (const float* luminance, size_t count);
  // Adds other's counters to these (both over the same range): how the counters of
  // several row bands become one.
  void  Merge (const PELA_HDR_PercentileHistogram& other);
  // Adds count to counter bin (a merge a piece of the bins at a time).
  void  AddCounter (size_t bin, uint32_t count) { m_counters [bin] += count; }

  struct percentile_s
  {
    bool     found = false;  // false: no counter reached the percentile (or no pixels)
    uint32_t bin   = 0;
    float    value = 0.0f;   // minY + (bin x 2^-16) x range, single precision, fused
  };
  // totalPixels: the share of each counter is counter / totalPixels.
  percentile_s Search (double percentile, uint64_t totalPixels) const;

  float minY  (void) const { return m_min; }
  float range (void) const { return m_range; }
  uint32_t counter (size_t bin) const { return m_counters [bin]; }

private:
  std::vector<uint32_t> m_counters;
  float                 m_min   = 0.0f;
  float                 m_range = 0.0f;
  float                 m_scale = 0.0f;  // 65536 / range, 0 when the range is not positive
};

// The percentile pass over row bands on the thread pool: countRows (counters, first, end)
// counts rows [first, end) of band k of bands into that band's own counters (made over
// [minY, maxY] by the thread that fills them) and returns S_OK, E_OUTOFMEMORY or another
// failure (the first one met is returned); the bands' counters are added up a piece of the
// counters at a time on the pool (integer sums: the same on any number of threads) and
// searched for percentile over width x height pixels, or over counted pixels when the
// rows count fewer (pixels they leave out; 0: all of them).
HRESULT PELA_HDR_BandPercentile (size_t width, size_t height, size_t bands, float minY, float maxY, double percentile,
                                 const std::function<HRESULT (PELA_HDR_PercentileHistogram& counters, size_t first,
                                                              size_t end)>& countRows,
                                 PELA_HDR_PercentileHistogram::percentile_s& found, uint64_t counted = 0);
