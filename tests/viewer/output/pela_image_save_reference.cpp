// The SDR saver's mapping as it was first written: the per-pixel forms into a full-size
// float image, then the image layer's Convert into the target format.  Kept here, outside
// the product, as the yardstick the saver's row-kernel path is held to.
#include "pela_image_save_reference.h"

#include "output/pela_hdr_percentile.h"
#include "output/pela_tonemap.h"

#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
  // Tone-maps an HDR image for SDR saving one pixel at a time, as a slow result to compare
  // against. The source is measured first, because the peak, gain and curve that each pixel needs
  // depend on the whole image. The pixels are then mapped into a float image, which is converted
  // to the requested format. The caller's result is assigned only after all of these steps
  // succeed.
  constexpr double kSavePercentile       = 99.94;
  constexpr float  kSaveScRGBPeak        = 125.0f;
  constexpr auto   kConvertFilter    = DirectX::TEX_FILTER_FLAGS (0x200000FF);
  constexpr float  kConvertThreshold = 1.0f;

  // NaN fails the comparison and becomes 0, as negatives do; infinity becomes 1.
  inline float SaveClamp01 (float v) { return (v > 0.0f) ? std::min (v, 1.0f) : 0.0f; }
}

HRESULT pela_reference::TonemapForSDRSave (const DirectX::Image& source, DirectX::ScratchImage& result, DXGI_FORMAT format,
                                         const PELA_ToneMapSettings& settings)
{
  using namespace DirectX;
  try
  {
    // Out-of-range settings go to the nearest mapper, so 5 is treated as 2.
    const int method = std::clamp (settings.iSDRToneMapper, 0, 2);

    PELA_HDR_LuminanceStats stats;
    if (FAILED (PELA_HDR_MeasureLuminance (source, method == 2, 1.0f, stats)))
      return E_UNEXPECTED;
    const float maxY = stats.maxY;
    const float minY = std::max (stats.minY, 0.0f);
    PELA_HDR_LuminanceHistogram& histogram = stats.histogram;

    PELA_HDR_PercentileHistogram::percentile_s found;
    if (FAILED (PELA_HDR_LuminancePercentile (source, minY, maxY, kSavePercentile, found)))
      return E_UNEXPECTED;
    const float p = found.found ? found.value : maxY;

    // 0.008 is 1/125, so the 125.0 cap encodes as 1.0 and 12.5 as 0.1 before PQ. The floor keeps
    // dark images at the default pivot.
    const float peakPQ = std::max (OV_PQ::Encode (std::fabs (std::min (p, kSaveScRGBPeak) * 0.008f)), PELA_HDR_DEFAULT_PIVOT_PQ);
    const PELA_HDR_AutoToneParams autoTone = PELA_HDR_AnalyzeAutoTone (histogram);
    // The histogram may be released only after the auto-tone analysis has read it.
    histogram.Release ();
    const float x    = settings.b99thPercentileMaxCLL ? p : maxY;
    const float gain = autoTone.Gain (x);
    const PELA_HDR_ToneCurve curve (gain * x);

    ScratchImage  mapped;
    const HRESULT hr = TransformImageBands (source, [&] (XMVECTOR* out, const XMVECTOR* in, size_t width, size_t, size_t) {
      for (size_t i = 0; i < width; ++i)
      {
        if (method == 0)
        {
          const XMVECTOR m = PELA_HDR_TonemapDefaultPixel (in [i], peakPQ);
          // Method 0 needs its colour and the source alpha clamped here; the other mappers' output
          // is stored as returned.
          out [i] = { SaveClamp01 (m.x), SaveClamp01 (m.y), SaveClamp01 (m.z), SaveClamp01 (in [i].w) };
        }
        else
          out [i] = PELA_HDR_TonemapPixel (in [i], method, curve, autoTone);
      }
    }, mapped);
    if (FAILED (hr))
      return E_UNEXPECTED;

    ScratchImage converted;
    if (FAILED (Convert (*mapped.GetImage (0, 0, 0), format, kConvertFilter, kConvertThreshold, converted)))
      return E_UNEXPECTED;
    result = std::move (converted);
    return S_OK;
  }
  catch (const std::bad_alloc&)
  {
    return E_OUTOFMEMORY;
  }
}
