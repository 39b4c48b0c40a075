// Luminance percentile (see pela_hdr_percentile.h).
#include "pela_hdr_percentile.h"

#include "utility/ov_utility/naro_parallel.h"

#include <atomic>
#include <cmath>
#include <new>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// Must run before any counting, since it allocates the counters. Over [0, 125] the scale is 65536
// / 125 = 524.288, so a luminance of 1.0 lands in counter 524, which Search turns back into about
// 0.9994. A NaN range fails the test below and gets scale 0, as an empty range does.
void PELA_HDR_PercentileHistogram::Reset (float minY, float maxY)
{
  m_counters.assign (kBins, 0u);
  m_min   = minY;
  m_range = maxY - minY;
  m_scale = (m_range > 0.0f) ? 65536.0f / m_range : 0.0f;
}

void PELA_HDR_PercentileHistogram::Release (void)
{
  // Swapping with an empty temporary gives the memory back; clear () would keep the capacity.
  std::vector<uint32_t> ().swap (m_counters);
}

void PELA_HDR_PercentileHistogram::Merge (const PELA_HDR_PercentileHistogram& other)
{
  // Only the sizes are compared, so a released histogram is skipped, but equal ranges are up to
  // the caller.
  if (other.m_counters.size () != m_counters.size ())
    return;
  for (size_t i = 0; i < m_counters.size (); ++i)
    m_counters [i] += other.m_counters [i];
}

PELA_HDR_PercentileHistogram::percentile_s
PELA_HDR_PercentileHistogram::Search (double percentile, uint64_t totalPixels) const
{
  percentile_s out;
  if (totalPixels == 0 || m_counters.size () != kBins)
    return out;
  const double share = 1.0 / static_cast<double> (totalPixels);
  double       v     = 100.0;
  for (size_t i = kBins; i-- > 0;)
  {
    // With 1000 pixels and percentile 99.5, a top counter of 3 leaves 99.7 and a next one of 4
    // leaves 99.3, so the search stops at that second counter.
    v += static_cast<double> (m_counters [i]) * share * -100.0;
    if (v <= percentile)
    {
      out.found = true;
      out.bin   = static_cast<uint32_t> (i);
      out.value = std::fma (static_cast<float> (i) * 0x1p-16f, m_range, m_min);
      return out;
    }
  }
  return out;
}

void PELA_HDR_PercentileHistogram::AddClampedAtZero (const float* luminance, size_t count)
{
  size_t i = 0;
#if defined(__x86_64__)
  if (m_scale > 0.0f)
  {
    // BinOf's steps lane by lane: the same subtraction and product, the finite test (x - x
    // is 0 only for a finite x), the clamp, the truncation and the half-up test.
    const __m128 zero = _mm_setzero_ps (), top = _mm_set1_ps (float (kBins - 1)), half = _mm_set1_ps (0.5f);
    const __m128 lo = _mm_set1_ps (m_min), scale = _mm_set1_ps (m_scale);
    alignas (16) int32_t bins [4];
    for (; i + 4 <= count; i += 4)
    {
      __m128 v = _mm_loadu_ps (luminance + i);
      const __m128 negative = _mm_cmplt_ps (v, zero);      // false for NaN: NaN kept
      v = _mm_andnot_ps (negative, v);                     // v < 0 ? 0 : v
      const __m128 f       = _mm_mul_ps (_mm_sub_ps (v, lo), scale);
      const __m128 finite  = _mm_cmpeq_ps (_mm_sub_ps (f, f), zero);
      const __m128 low     = _mm_and_ps (_mm_cmpgt_ps (f, zero), f);   // (f > 0) ? f : 0
      const __m128 below   = _mm_cmplt_ps (f, top);
      const __m128 clamped = _mm_or_ps (_mm_and_ps (below, low), _mm_andnot_ps (below, top));
      // The clamp tops out at 65535, which has no fraction, so rounding up cannot pass the last
      // counter.
      const __m128i whole  = _mm_cvttps_epi32 (clamped);
      const __m128 up      = _mm_cmpge_ps (_mm_sub_ps (clamped, _mm_cvtepi32_ps (whole)), half);
      // A true comparison is -1 as an integer, so subtracting it adds one: 7.5 truncates to 7 and
      // becomes 8. The finite mask then sends NaN and infinity to counter 0; the clamp alone would
      // have left NaN at 65535.
      const __m128i bin    = _mm_and_si128 (_mm_sub_epi32 (whole, _mm_castps_si128 (up)), _mm_castps_si128 (finite));
      _mm_store_si128 (reinterpret_cast<__m128i*> (bins), bin);
      // One lane at a time, because several lanes may hit the same counter.
      ++m_counters [uint32_t (bins [0])];
      ++m_counters [uint32_t (bins [1])];
      ++m_counters [uint32_t (bins [2])];
      ++m_counters [uint32_t (bins [3])];
    }
  }
#endif
  // Takes the last pixels short of four, or all of them when the vector loop did not run.
  for (; i < count; ++i)
  {
    const float v = luminance [i];
    Add (v < 0.0f ? 0.0f : v);
  }
}

HRESULT PELA_HDR_BandPercentile (size_t width, size_t height, size_t bands, float minY, float maxY, double percentile,
                                 const std::function<HRESULT (PELA_HDR_PercentileHistogram& counters, size_t first,
                                                              size_t end)>& countRows,
                                 PELA_HDR_PercentileHistogram::percentile_s& found, uint64_t counted)
{
  if (bands == 0)
    return E_INVALIDARG;
  try
  {
    std::vector<PELA_HDR_PercentileHistogram> counters (bands);
    std::atomic<HRESULT> failure { S_OK };
    NARO_Util_ParallelFor (bands, [&] (size_t band) {
      size_t first = 0, end = 0;
      NARO_Util_BandBounds (height, bands, band, &first, &end);
      HRESULT hr = S_OK;
      try { counters [band].Reset (minY, maxY); }
      catch (const std::bad_alloc&) { hr = E_OUTOFMEMORY; }
      if (SUCCEEDED (hr))
        hr = countRows (counters [band], first, end);
      HRESULT none = S_OK;
      if (FAILED (hr))
        failure.compare_exchange_strong (none, hr);
    });
    // Must come before the merge: a band whose Reset failed has no counters to index.
    if (FAILED (failure.load ()))
      return failure.load ();
    constexpr size_t kPieces = 16;
    // Each piece adds its own range of bins across all bands, so no two threads write the same
    // counter and no lock is needed. A single band already has its total in counters [0].
    NARO_Util_ParallelFor (bands > 1 ? kPieces : 0, [&] (size_t piece) {
      size_t first = 0, end = 0;
      NARO_Util_BandBounds (PELA_HDR_PercentileHistogram::kBins, kPieces, piece, &first, &end);
      for (size_t k = 1; k < counters.size (); ++k)
        for (size_t i = first; i < end; ++i)
          counters [0].AddCounter (i, counters [k].counter (i));
    });
    found = counters [0].Search (percentile, counted > 0 ? counted : uint64_t (width) * height);
    return S_OK;
  }
  catch (const std::bad_alloc&)
  {
    return E_OUTOFMEMORY;
  }
}
