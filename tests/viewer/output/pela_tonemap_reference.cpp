// The first, scalar tone mapper (see pela_tonemap_reference.h).
#include "pela_tonemap_reference.h"
#include "output/pela_hdr_percentile.h"

#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"

#include <algorithm>
#include <cmath>

using DirectX::XMVECTOR;

namespace
{
  constexpr float  kDefaultPivotPQ     = PELA_HDR_DEFAULT_PIVOT_PQ;
  constexpr double kPercentile         = 99.94;
  // This is 80 / 203: a value of 2.5375, which is 203 nits in scRGB, comes out as 1.
  constexpr float  kSDRWhiteToOne      = 0.3940887f;
  constexpr float  kPiecewiseThreshold = 1.26875f;
  constexpr float  kNitsToScRGB        = 0.0125f;
  constexpr float  kDefaultPeakNits    = 1500.0f;
  constexpr float  kSDRRangeSlack      = 1.00333f;

  // NaN fails the comparison and becomes 0, so a NaN channel ends up black.
  inline float _Clamp01 (float v) { return (v > 0.0f) ? std::min (v, 1.0f) : 0.0f; }
}

namespace pela_reference
{
  // At I0 = G the curve gives I1 = (G + k) / (1 + G / k) = k, so the peak lands on the pivot
  // before the 1.18 power. With G = k, I1 equals I0; a G below k would expand instead of compress,
  // which is why the caller floors peakPQ at the pivot.
  XMVECTOR TonemapDefaultPixel (const XMVECTOR& rgba, float peakPQ)
  {
    const XMVECTOR c  = PELA_HDR_ScRGBToICtCp (rgba);
    const float    k  = kDefaultPivotPQ;
    const float    G  = peakPQ;
    const float    I0 = std::max (c.x, 0.0f);
    const float    I1 = I0 * (1.0f + I0 * k / (G * G)) / (1.0f + I0 / k);
    XMVECTOR       ictcp = c;
    // Skips zero intensity, where I1 / I0 below would divide by zero.
    if (I0 + I1 > 0.0f)
    {
      const float P  = std::pow (I0, 1.18f);
      const float I2 = std::max (I1 / I0, 0.0f) * P;
      // P cancels out, leaving the smaller of I0 / I1 and I1 / I0, so chroma is never boosted.
      const float r  = (P != 0.0f && I2 != 0.0f) ? std::min (P / I2, I2 / P) : 0.0f;
      ictcp = { I2, c.y * r, c.z * r, 0.0f };
    }
    return PELA_HDR_ICtCpToScRGB (ictcp);
  }

  // Expects colour already multiplied by 203 / white level, because the final factor maps 203 nits
  // to 1. Method 2 scales RGB by luminance ratios; any other value compresses intensity in ICtCp.
  XMVECTOR TonemapPixel (const XMVECTOR& rgba, int method, const PELA_HDR_ToneCurve& curve,
                         const PELA_HDR_AutoToneParams& autoTone)
  {
    XMVECTOR p = rgba;
    if (method == 2)
    {
      const float Y  = PELA_HDR_Luminance (p);
      const float g  = (autoTone.strength == 0.0f) ? 1.0f : autoTone.Gain (Y);
      const float Y2 = g * Y;
      p.x *= g; p.y *= g; p.z *= g;
      if (Y2 > kPiecewiseThreshold)
      {
        const float  t = curve.Evaluate (static_cast<float> (PELA_HDR_EncodePQ (Y2)));
        const double L = OV_PQ::Decode (static_cast<double> (t)) * OV_PQ::kPQScaleToScRGB;
        // One factor for all three channels keeps their ratios; the threshold test also keeps Y2
        // away from zero.
        const float  f = static_cast<float> (L / Y2);
        p.x *= f; p.y *= f; p.z *= f;
      }
    }
    else
    {
      const XMVECTOR c = PELA_HDR_ScRGBToICtCp (p);
      if (c.x > curve.knee)
      {
        const float    I2  = curve.Evaluate (c.x);
        // Ct and Cp shrink by the same r, at most 1, so their ratio and with it the hue hold.
        const float    r   = std::min (c.x / I2, I2 / c.x);
        const XMVECTOR rgb = PELA_HDR_ICtCpToScRGB ({ I2, c.y * r, c.z * r, 0.0f });
        p.x = rgb.x; p.y = rgb.y; p.z = rgb.z;
      }
    }
    return { _Clamp01 (p.x * kSDRWhiteToOne), _Clamp01 (p.y * kSDRWhiteToOne), _Clamp01 (p.z * kSDRWhiteToOne),
             _Clamp01 (rgba.w) };
  }

  // Measures the range, then the percentile, builds the curve from both and only then maps. Only
  // the final Convert writes result, so earlier failures leave it untouched.
  HRESULT TonemapToSDR (const DirectX::Image& source, DirectX::ScratchImage& result, float maxLuminanceNits,
                        float sdrWhiteNits, const PELA_ToneMapSettings& settings)
  {
    using namespace DirectX;
    if (source.format != DXGI_FORMAT_R16G16B16A16_FLOAT && source.format != DXGI_FORMAT_R32G32B32A32_FLOAT)
      return E_NOTIMPL;
    ScratchImage working;
    if (FAILED (working.InitializeFromImage (source)))
      return E_INVALIDARG;
    const Image& image = *working.GetImage (0, 0, 0);

    const int   method    = std::clamp (settings.iSDRToneMapper, 0, 2);
    const bool  piecewise = (method == 1 || method == 2);
    const float scale     = (sdrWhiteNits > 0.0f) ? 203.0f / sdrWhiteNits : 1.0f;

    PELA_HDR_LuminanceHistogram histogram;
    if (method == 2)
      histogram.Initialize ();
    float maxY = 0.0f, minY = INFINITY;
    EvaluateImage (image, [&] (const XMVECTOR* row, size_t width, size_t) {
      for (size_t i = 0; i < width; ++i)
      {
        const float Y = PELA_HDR_Luminance (row [i]);
        maxY = std::fmax (maxY, Y);
        minY = std::fmin (minY, Y);
        if (method == 2)
        {
          // Weighted by alpha up to 1; pixels with zero, negative or non-finite alpha don't count.
          const float a = row [i].w, y = Y * scale;
          if (std::isfinite (a) && a > 0.0f && std::isfinite (y))
            histogram.Add (y, std::min (a, 1.0f));
        }
      }
    });
    // With an 80-nit white the limit is 1.00333, so a maximum of 1.003 still counts as SDR.
    const bool isHDR = maxY > std::max (sdrWhiteNits * kSDRRangeSlack * kNitsToScRGB, 1.0f);

    PELA_HDR_PercentileHistogram percentile;
    // The bins span minY to maxY, so this needs a second pass after the range is known.
    percentile.Reset (minY, maxY);
    EvaluateImage (image, [&] (const XMVECTOR* row, size_t width, size_t) {
      for (size_t i = 0; i < width; ++i)
      {
        const float Y = PELA_HDR_Luminance (row [i]);
        percentile.Add (Y < 0.0f ? 0.0f : Y);
      }
    });
    const auto  found = percentile.Search (kPercentile, uint64_t (image.width) * image.height);
    const float p     = found.found ? found.value : maxY;

    const float peak   = ((maxLuminanceNits != 0.0f) ? maxLuminanceNits : kDefaultPeakNits) * kNitsToScRGB;
    // 0.008 is 80 / 10000, from scRGB to the PQ range: a 1000-nit peak is 12.5 and gives 0.1
    // before encoding.
    const float peakPQ = std::max (OV_PQ::Encode (std::fabs (std::min (p, peak) * 0.008f)), kDefaultPivotPQ);
    const PELA_HDR_AutoToneParams autoTone = PELA_HDR_AnalyzeAutoTone (histogram);

    const float x    = settings.b99thPercentileMaxCLL ? p : maxY;
    // The peak is in unscaled scRGB, so the cut comes before the scale: min (50, 12.5) * 2 = 25
    // for a 101.5-nit white.
    const float Z    = std::min (x, peak) * scale;
    const float gain = autoTone.Gain (Z);
    // Method 2 multiplies each pixel by its gain before the curve, so the curve must end at the
    // peak after gain for that peak to reach white.
    const PELA_HDR_ToneCurve curve (gain * Z);

    // A 240-nit white gives 3, so a pixel of 2 becomes 2/3; a white level of zero or below divides
    // by 1.
    const float sdrDivisor = (sdrWhiteNits > 0.0f) ? sdrWhiteNits * kNitsToScRGB : 1.0f;
    ScratchImage mapped;
    HRESULT hr = TransformImage (image, [&] (XMVECTOR* out, const XMVECTOR* in, size_t width, size_t) {
      for (size_t i = 0; i < width; ++i)
      {
        const XMVECTOR& px = in [i];
        if (isHDR && piecewise)
          out [i] = TonemapPixel ({ px.x * scale, px.y * scale, px.z * scale, px.w }, method, curve, autoTone);
        else if (isHDR)
        {
          const XMVECTOR m = TonemapDefaultPixel (px, peakPQ);
          out [i] = { _Clamp01 (m.x), _Clamp01 (m.y), _Clamp01 (m.z), _Clamp01 (m.w) };
        }
        else
          out [i] = { _Clamp01 (px.x / sdrDivisor), _Clamp01 (px.y / sdrDivisor), _Clamp01 (px.z / sdrDivisor),
                      _Clamp01 (px.w / sdrDivisor) };
      }
    }, mapped);
    if (FAILED (hr))
      return E_UNEXPECTED;
    return Convert (*mapped.GetImage (0, 0, 0), DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, TEX_FILTER_FLAGS (0x200000FF), 1.0f,
                    result);
  }
}
