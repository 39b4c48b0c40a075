// Luminance percentile (see pela_hdr_percentile.h).
#include "pela_hdr_percentile.h"

#include <cmath>

void PELA_HDR_PercentileHistogram::Reset (float minY, float maxY)
{
  m_counters.assign (kBins, 0u);
  m_min   = minY;
  m_range = maxY - minY;
  // A flat range gets scale 0 instead of a division by zero.
  m_scale = (m_range > 0.0f) ? 65536.0f / m_range : 0.0f;
}

void PELA_HDR_PercentileHistogram::Release (void)
{
  // Swapping with a temporary frees the memory, which clear() would keep.
  std::vector<uint32_t> ().swap (m_counters);
}

void PELA_HDR_PercentileHistogram::Merge (const PELA_HDR_PercentileHistogram& other)
{
  // Only the sizes are compared, so both sides need a Reset with the same range for their bins to
  // correspond.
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
  // Walks down from the brightest bin: of 1000 pixels, 3 in the top bin leave 99.7 and 4 in the
  // next leave 99.3, so 99.5 is met there.
  for (size_t i = kBins; i-- > 0;)
  {
    v += static_cast<double> (m_counters [i]) * share * -100.0;
    if (v <= percentile)
    {
      out.found = true;
      out.bin   = static_cast<uint32_t> (i);
      // The bin's lower edge: bin 32768 lies halfway through the range.
      out.value = std::fma (static_cast<float> (i) * 0x1p-16f, m_range, m_min);
      return out;
    }
  }
  return out;
}
