// HDR-to-SDR tone mapping (see pela_tonemap.h).
#include "pela_tonemap.h"
#include "pela_hdr_percentile.h"

#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"
#include "utility/ov_log/ov_log.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

using DirectX::XMVECTOR;

namespace
{
  constexpr float kDefaultPivotPQ     = PELA_HDR_DEFAULT_PIVOT_PQ;
  constexpr double kPercentile        = 99.94;
  constexpr float kSDRWhiteScRGB      = 2.5375f;     // 203 nits
  constexpr float kSDRWhiteToOne      = 0.3940887f;  // 80 / 203
  // Half of the 203-nit white, 2.5375 / 2. Auto tone leaves luminance up to here off the curve.
  constexpr float kPiecewiseThreshold = 1.26875f;    // 101.5 nits in scRGB
  constexpr float kNitsToScRGB        = 0.0125f;     // 1 / 80
  constexpr float kDefaultPeakNits    = 1500.0f;
  constexpr float kSDRRangeSlack      = 1.00333f;
  constexpr float kHistogramMax       = 125.0f;       // 10000 nits
  constexpr double kAutoToneRefPQ     = 0.509573443668403;
  constexpr auto  kConvertFilter      = DirectX::TEX_FILTER_FLAGS (0x200000FF);  // force-WIC + low bits
  constexpr float kConvertThreshold   = 1.0f;
  constexpr const char* kLogName      = "PELA_Image_TonemapToSDR";

  // Process-wide choice, written by the settings and read by whichever thread maps an image.
  // Relaxed order is enough because neither value announces other data.
  std::atomic<int>  s_method { 0 };
  std::atomic<bool> s_percentileMaxCLL { true };

  // The comparison is false for NaN, so NaN becomes 0; infinity becomes 1.
  inline float _Clamp01 (float v) { return (v > 0.0f) ? std::min (v, 1.0f) : 0.0f; }

  // Restores the calling thread's priority when the call ends, however it ends.
  class _TimeCriticalScope
  {
  public:
    // m_priority reads m_thread, so the members have to stay declared in this order.
    // GetCurrentThread gives a pseudo handle that needs no closing.
    _TimeCriticalScope (void) : m_thread (GetCurrentThread ()), m_priority (GetThreadPriority (m_thread))
    {
      SetThreadPriority (m_thread, THREAD_PRIORITY_TIME_CRITICAL);
    }
    ~_TimeCriticalScope (void)
    {
      if (m_priority != THREAD_PRIORITY_ERROR_RETURN)
        SetThreadPriority (m_thread, m_priority);
    }
    _TimeCriticalScope (const _TimeCriticalScope&) = delete;
    _TimeCriticalScope& operator= (const _TimeCriticalScope&) = delete;

  private:
    HANDLE m_thread;
    int    m_priority;
  };

  double _NowMs (void)
  {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency (&f);
    QueryPerformanceCounter (&c);
    return static_cast<double> (c.QuadPart) * 1000.0 / static_cast<double> (f.QuadPart);
  }

  void _LogEnd (double startMs)
  {
    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): End";
    OV_LOG_NAMED (ovlog::info, kLogName) << "Operation took " << (_NowMs () - startMs) << "ms";
  }
}

PELA_ToneMapSettings PELA_ToneMap_CurrentSettings (void)
{
  PELA_ToneMapSettings s;
  s.iSDRToneMapper        = s_method.load (std::memory_order_relaxed);
  s.b99thPercentileMaxCLL = s_percentileMaxCLL.load (std::memory_order_relaxed);
  return s;
}

void PELA_ToneMap_SetCurrentSettings (const PELA_ToneMapSettings& settings)
{
  s_method.store (std::clamp (settings.iSDRToneMapper, 0, 2), std::memory_order_relaxed);
  s_percentileMaxCLL.store (settings.b99thPercentileMaxCLL, std::memory_order_relaxed);
}

// The bin number is the bit pattern of the luminance as a half float, so bins are fine in the dark
// and coarser towards the top: 1.0 falls in bin 0x3C00. Negative values and NaN go to bin 0, and
// larger ones are capped at 125.
void PELA_HDR_LuminanceHistogram::Add (float luminance, double weight)
{
  const float y = (luminance > 0.0f) ? std::min (luminance, kHistogramMax) : 0.0f;
  bins [DirectX::ConvertFloatToHalf (y) & 0x7FFFu] += weight;
}

// Reduces the histogram to three weighted figures: the mean PQ level, the mean excess over a PQ
// reference, and the share brighter than SDR white. An empty histogram, as with methods 0 and 1,
// leaves total at 0 and returns the defaults.
PELA_HDR_AutoToneParams PELA_HDR_AnalyzeAutoTone (const PELA_HDR_LuminanceHistogram& histogram)
{
  double s1 = 0.0, s2 = 0.0, total = 0.0, above = 0.0;
  for (size_t i = 0; i < histogram.bins.size (); ++i)
  {
    const double w = histogram.bins [i];
    if (w == 0.0)
      continue;
    const float  e = DirectX::ConvertHalfToFloat (static_cast<DirectX::HALF> (i));
    const double q = (e > 0.0f) ? PELA_HDR_EncodePQ (e) : 0.0;
    s1    += q * w;
    s2    += std::max (q - kAutoToneRefPQ, 0.0) * w;
    total += w;
    if (e > kSDRWhiteScRGB)
      above += w;
  }
  const PELA_HDR_AutoToneParams defaults;
  if (total == 0.0)
    return defaults;

  // Ratios in double, then single-precision arithmetic.
  const float shareAbove = static_cast<float> (above / total);
  const float mean       = static_cast<float> (s1 / total);
  const float highs      = static_cast<float> (s2 / total);
  // Ramps from 0 at a share of 1% to 1 at 8%: (0.08 - 0.01) * 14.285714 = 1.
  const float B = std::clamp ((shareAbove - 0.01f) * 14.285714f, 0.0f, 1.0f);
  // Ramps from 0 at a mean of 0.395 to 1 at 0.47. H below reaches 1 at a mean excess of 0.085.
  const float M = std::clamp ((mean - 0.395f) * 13.333336f, 0.0f, 1.0f);
  const float H = std::clamp (highs * 11.764706f, 0.0f, 1.0f);

  // Any factor at 0 switches the effect off. With B, M and H all at 1 the result is (10.8 - 7.2) -
  // (7.2 - 4.8) = 1.2.
  const float strength = (M * M * (10.8f - 7.2f * M) - (7.2f - 4.8f * M) * M * M * B) * std::sqrt (H) * B * B;
  // Written as a negation so that NaN also returns the defaults.
  if (! (strength > 0.0001f))
    return defaults;
  PELA_HDR_AutoToneParams out;
  out.strength = strength;
  // A mean of 0.43 or less gives a knee of 0.52; the upper limit 0.6 is reached near 0.575. The
  // end stays 0.26 above it.
  out.knee     = std::clamp ((mean - 0.43f) * 0.55f + 0.52f, 0.52f, 0.6f);
  out.end      = std::clamp (out.knee + 0.26f, 0.78f, 0.86f);
  return out;
}

XMVECTOR PELA_HDR_TonemapDefaultPixel (const XMVECTOR& rgba, float peakPQ)
{
  const XMVECTOR c  = PELA_HDR_ScRGBToICtCp (rgba);
  const float    k  = kDefaultPivotPQ;
  const float    G  = peakPQ;
  const float    I0 = std::max (c.x, 0.0f);
  // An intensity equal to the peak G comes out as the pivot k: G * (1 + k/G) / (1 + G/k) = k. With
  // G equal to k the formula returns I0 unchanged.
  const float    I1 = I0 * (1.0f + I0 * k / (G * G)) / (1.0f + I0 / k);
  XMVECTOR       ictcp = c;
  // Skips black, where I1 / I0 below would divide zero by zero.
  if (I0 + I1 > 0.0f)
  {
    const float P  = std::pow (I0, 1.18f);
    const float I2 = std::max (I1 / I0, 0.0f) * P;
    // The smaller of the ratio and its inverse, so at most 1: chroma shrinks by as much as
    // intensity moved, in either direction.
    const float r  = (P != 0.0f && I2 != 0.0f) ? std::min (P / I2, I2 / P) : 0.0f;
    ictcp = { I2, c.y * r, c.z * r, 0.0f };
  }
  return PELA_HDR_ICtCpToScRGB (ictcp);
}

// Expects colours scaled so that SDR white is 2.5375 (203 nits); the final factor 80 / 203 brings
// that to 1. Method 2 scales RGB by luminance, and other values compress intensity in ICtCp.
XMVECTOR PELA_HDR_TonemapPixel (const XMVECTOR& rgba, int method, const PELA_HDR_ToneCurve& curve,
                                const PELA_HDR_AutoToneParams& autoTone)
{
  XMVECTOR p = rgba;
  if (method == 2)
  {
    const float Y  = PELA_HDR_Luminance (p);
    const float g  = (autoTone.strength == 0.0f) ? 1.0f : autoTone.Gain (Y);
    const float Y2 = g * Y;
    p.x *= g; p.y *= g; p.z *= g;
    // One factor for all three channels keeps their proportions. The curve works in PQ, so Y2 is
    // encoded, mapped and decoded, and f is the new luminance over the old.
    if (Y2 > kPiecewiseThreshold)
    {
      const float  t = curve.Evaluate (static_cast<float> (PELA_HDR_EncodePQ (Y2)));
      // The EOTF in double precision, unclamped (t is a curve value within [knee, PQ 203]).
      const double L = OV_PQ::Decode (static_cast<double> (t)) * OV_PQ::kPQScaleToScRGB;
      const float  f = static_cast<float> (L / Y2);
      p.x *= f; p.y *= f; p.z *= f;
    }
  }
  else
  {
    const XMVECTOR c = PELA_HDR_ScRGBToICtCp (p);  // (I, Ct, Cp)
    // Pixels up to the knee skip the round trip through ICtCp and keep their exact values.
    if (c.x > curve.knee)
    {
      const float    I2  = curve.Evaluate (c.x);
      const float    r   = std::min (c.x / I2, I2 / c.x);
      const XMVECTOR rgb = PELA_HDR_ICtCpToScRGB ({ I2, c.y * r, c.z * r, 0.0f });
      p.x = rgb.x; p.y = rgb.y; p.z = rgb.z;
    }
  }
  return { _Clamp01 (p.x * kSDRWhiteToOne), _Clamp01 (p.y * kSDRWhiteToOne), _Clamp01 (p.z * kSDRWhiteToOne),
           _Clamp01 (rgba.w) };
}

// Takes the current settings once, so a change made during the call does not affect part of the
// picture.
HRESULT PELA_Image_TonemapToSDR (const DirectX::Image& source, DirectX::ScratchImage& result, float maxLuminanceNits,
                                 float sdrWhiteNits)
{
  return PELA_Image_TonemapToSDR (source, result, maxLuminanceNits, sdrWhiteNits, PELA_ToneMap_CurrentSettings ());
}

// Measures the image in two passes, builds the curve from the peak, maps each pixel and converts
// to 8-bit sRGB. result is assigned at the very end, so a failure leaves the caller's image as it
// was.
HRESULT PELA_Image_TonemapToSDR (const DirectX::Image& source, DirectX::ScratchImage& result, float maxLuminanceNits,
                                 float sdrWhiteNits, const PELA_ToneMapSettings& settings)
{
  using namespace DirectX;
  // Declared first, so every return below, and an exception too, restores the thread priority.
  _TimeCriticalScope priority;
  const double       startMs = _NowMs ();
  OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): Begin";

  if (source.format != DXGI_FORMAT_R16G16B16A16_FLOAT && source.format != DXGI_FORMAT_R32G32B32A32_FLOAT)
  {
    _LogEnd (startMs);
    return E_NOTIMPL;
  }

  try
  {
    ScratchImage working;
    if (FAILED (working.InitializeFromImage (source)))
      return E_INVALIDARG;
    const Image& image = *working.GetImage (0, 0, 0);

    const int   method    = std::clamp (settings.iSDRToneMapper, 0, 2);
    const bool  piecewise = (method == 1 || method == 2);
    // Brings the image's SDR white to 203 nits: a white of 80 gives 2.5375 and a white of 203
    // gives 1. Zero or a negative white leaves the values as they are.
    const float scale     = (sdrWhiteNits > 0.0f) ? 203.0f / sdrWhiteNits : 1.0f;

    // Statistics.
    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): EvaluateImageBegin";
    PELA_HDR_LuminanceHistogram histogram;
    if (method == 2)
      histogram.Initialize ();
    float maxY = 0.0f, minY = INFINITY;
    HRESULT hr = EvaluateImage (image, [&] (const XMVECTOR* row, size_t width, size_t) {
      for (size_t i = 0; i < width; ++i)
      {
        const float Y = PELA_HDR_Luminance (row [i]);
        // fmax and fmin ignore a NaN operand, so single bad pixels do not spoil the range.
        maxY = std::fmax (maxY, Y);
        minY = std::fmin (minY, Y);
        if (method == 2)
        {
          const float a = row [i].w, y = Y * scale;
          // Pixels count by their alpha: transparent ones add nothing, and alpha above 1 weighs as
          // 1.
          if (std::isfinite (a) && a > 0.0f && std::isfinite (y))
            histogram.Add (y, std::min (a, 1.0f));
        }
      }
    });
    if (FAILED (hr))
      return E_UNEXPECTED;

    // For a white of 203 nits the limit is 203 * 1.00333 * 0.0125, about 2.546; it does not fall
    // below 1.0. Images within it skip tone mapping and are just divided by their white.
    const bool isHDR = maxY > std::max (sdrWhiteNits * kSDRRangeSlack * kNitsToScRGB, 1.0f);

    // Percentile.
    PELA_HDR_PercentileHistogram percentile;
    // Needs the range found by the first pass, which is why the image is read twice.
    percentile.Reset (minY, maxY);
    hr = EvaluateImage (image, [&] (const XMVECTOR* row, size_t width, size_t) {
      for (size_t i = 0; i < width; ++i)
      {
        const float Y = PELA_HDR_Luminance (row [i]);
        percentile.Add (Y < 0.0f ? 0.0f : Y);  // NaN passes on and lands in counter 0
      }
    });
    if (FAILED (hr))
      return E_UNEXPECTED;
    const auto  found = percentile.Search (kPercentile, uint64_t (image.width) * image.height);
    // Falls back to the true maximum when the search finds no value.
    const float p     = found.found ? found.value : maxY;
    percentile.Release ();
    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): EvaluateImageEnd";

    // Peak and curve.
    const float peak   = ((maxLuminanceNits != 0.0f) ? maxLuminanceNits : kDefaultPeakNits) * kNitsToScRGB;
    // 0.008 is 1 / 125, scRGB to a fraction of 10000 nits. The pivot as lower limit keeps the
    // default curve from brightening dim images, since a peak equal to the pivot maps each
    // intensity to itself.
    const float peakPQ = std::max (OV_PQ::Encode (std::fabs (std::min (p, peak) * 0.008f)), kDefaultPivotPQ);
    const PELA_HDR_AutoToneParams autoTone = PELA_HDR_AnalyzeAutoTone (histogram);
    histogram.Release ();

    const float x    = settings.b99thPercentileMaxCLL ? p : maxY;
    const float Z    = std::min (x, peak) * scale;
    const float gain = autoTone.Gain (Z);
    // The curve has to end at the peak as the pixels reach it, so the auto-tone gain for that peak
    // is applied first.
    const PELA_HDR_ToneCurve curve (gain * Z);

    // Mapping.
    const float sdrDivisor = (sdrWhiteNits > 0.0f) ? sdrWhiteNits * kNitsToScRGB : 1.0f;
    ScratchImage mapped;
    hr = TransformImage (image, [&] (XMVECTOR* out, const XMVECTOR* in, size_t width, size_t) {
      for (size_t i = 0; i < width; ++i)
      {
        const XMVECTOR& px = in [i];
        // The scaling happens here because PELA_HDR_TonemapPixel expects white at 203 nits. The
        // default method gets unscaled pixels, in line with peakPQ, which has no scale in it
        // either.
        if (isHDR && piecewise)
          out [i] = PELA_HDR_TonemapPixel ({ px.x * scale, px.y * scale, px.z * scale, px.w }, method, curve, autoTone);
        else if (isHDR)
        {
          const XMVECTOR m = PELA_HDR_TonemapDefaultPixel (px, peakPQ);
          out [i] = { _Clamp01 (m.x), _Clamp01 (m.y), _Clamp01 (m.z), _Clamp01 (m.w) };
        }
        else
          out [i] = { _Clamp01 (px.x / sdrDivisor), _Clamp01 (px.y / sdrDivisor), _Clamp01 (px.z / sdrDivisor),
                      _Clamp01 (px.w / sdrDivisor) };
      }
    }, mapped);
    // Frees the source copy before the conversion allocates another image; image refers into it
    // and must not be used from here on.
    working.Release ();
    if (FAILED (hr))
      return E_UNEXPECTED;
    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): TransformImageEnd";

    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): ConvertBegin";
    ScratchImage converted;
    if (FAILED (Convert (*mapped.GetImage (0, 0, 0), DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, kConvertFilter, kConvertThreshold,
                         converted)))
      return E_UNEXPECTED;
    result = std::move (converted);
    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): ConvertEnd";
  }
  catch (const std::bad_alloc&)
  {
    return E_OUTOFMEMORY;
  }

  _LogEnd (startMs);
  return S_OK;
}
