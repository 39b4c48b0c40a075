// HDR-to-SDR tone mapping (see pela_tonemap.h).
#include "pela_tonemap.h"
#include "pela_hdr_percentile.h"
#include "pela_tonemap_sse2.h"

#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_fastmath.h"
#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_cpu_features.h"
#include "utility/ov_utility/naro_parallel.h"

#include <windows.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

using DirectX::XMVECTOR;

namespace
{
  constexpr float kDefaultPivotPQ     = PELA_HDR_DEFAULT_PIVOT_PQ;
  constexpr double kPercentile        = 99.94;
  constexpr float kSDRWhiteScRGB      = 2.5375f;     // 203 nits
  constexpr float kSDRWhiteToOne      = 0.3940887f;  // 80 / 203
  constexpr float kPiecewiseThreshold = 1.26875f;    // 101.5 nits in scRGB
  constexpr float kNitsToScRGB        = 0.0125f;     // 1 / 80
  constexpr float kDefaultPeakNits    = 1500.0f;
  constexpr float kSDRRangeSlack      = 1.00333f;
  constexpr float kHistogramMax       = 125.0f;       // 10000 nits
  constexpr double kAutoToneRefPQ     = 0.509573443668403;
  constexpr DXGI_FORMAT kOutputFormat = DXGI_FORMAT_B8G8R8X8_UNORM_SRGB;
  constexpr const char* kLogName      = "PELA_Image_TonemapToSDR";

  std::atomic<int>  s_method { 0 };
  std::atomic<bool> s_percentileMaxCLL { true };

  inline float _Clamp01 (float v) { return (v > 0.0f) ? std::min (v, 1.0f) : 0.0f; }

  // Restores the calling thread's priority when the call ends, however it ends.
  class _TimeCriticalScope
  {
  public:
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

  // ---- Per-pixel forms of the HDR maths ------------------------------------------------
  // The same formulas as pela_hdr_math's, with the PQ curve and the powers in their fast
  // single-precision forms (OV_PQ::EncodeFast/DecodeFast, OV_FastMath).  Inputs the fast
  // forms do not take (0, NaN, infinities, denormals) go through the exact functions, so
  // such pixels map as they always did.

#define PELA_HOT __attribute__ ((always_inline)) inline

  inline bool _IsPositiveNormal (float x)
  {
    return x >= 1.17549435e-38f && x <= 3.40282347e+38f;
  }

  inline float _Pow (float x, float y)
  {
    return _IsPositiveNormal (x) ? OV_FastMath::Pow (x, y) : std::pow (x, y);
  }

  // scRGB -> PQ code value of x x 0.008 clamped to [0, 1] (NaN as 0).
  inline float _FastEncodePQ (float scRGB)
  {
    float y = scRGB * float (OV_PQ::kScRGBToPQScale);
    y = (y > 0.0f) ? std::min (y, 1.0f) : 0.0f;
    return OV_PQ::EncodeFast (y);
  }

  // XYZ -> the three LMS channels clamped at 0 on the PQ scale.
  PELA_HOT void _LMS (float X, float Y, float Z, float* lms)
  {
    constexpr float kPQScale = float (OV_PQ::kPQScaleToScRGB);
    lms [0] = std::max ( 0.3592f * X + 0.6976f * Y - 0.0358f * Z, 0.0f) / kPQScale;
    lms [1] = std::max (-0.1922f * X + 1.1004f * Y + 0.0755f * Z, 0.0f) / kPQScale;
    lms [2] = std::max ( 0.0070f * X + 0.0749f * Y + 0.8434f * Z, 0.0f) / kPQScale;
  }

  PELA_HOT XMVECTOR _FastICtCp (const XMVECTOR& p)
  {
    const float X = 0.4123908f * p.x + 0.35758433f * p.y + 0.1804808f * p.z;
    const float Y = PELA_HDR_Luminance (p);
    const float Z = 0.019330818f * p.x + 0.11919478f * p.y + 0.95053214f * p.z;
    float lms [3];
    _LMS (X, Y, Z, lms);
    const float lp = OV_PQ::EncodeFast (lms [0]), mp = OV_PQ::EncodeFast (lms [1]), sp = OV_PQ::EncodeFast (lms [2]);
    return { 0.5f * lp + 0.5f * mp, 1.6137f * lp - 3.3234f * mp + 1.7097f * sp, 4.378f * lp - 4.2455f * mp - 0.1325f * sp,
             0.0f };
  }

  // Above this PQ level in any LMS channel a pixel is mapped with the exact functions.
  // There the curve's top is steep (c2 - c3 p cancels), so the float formula's own rounding
  // moves L, M and S by parts in 10^5, and the matrix back to RGB cancels most of them for
  // a saturated colour: a channel near black then lands several 8-bit codes away from where
  // the exact formula puts it.  The exact path keeps such pixels where they always were;
  // they are the rare very bright saturated ones (PQ 0.6 is about 240 nits).
  constexpr float kFastDecodeLimit = 0.6f;

  // False (out untouched) when the pixel must take the exact path.
  PELA_HOT bool _FastScRGB (const XMVECTOR& v, XMVECTOR& out)
  {
    const float I = v.x, Ct = v.y, Cp = v.z;
    const float lp = std::max (I + 0.0086051458f * Ct + 0.11103561f * Cp, 0.0f);
    const float mp = std::max (I - 0.0086051458f * Ct - 0.11103561f * Cp, 0.0f);
    const float sp = std::max (I + 0.56004888f * Ct - 0.32063746f * Cp, 0.0f);
    if (! (lp <= kFastDecodeLimit && mp <= kFastDecodeLimit && sp <= kFastDecodeLimit))
      return false;  // NaN included

    constexpr float kToScRGB = static_cast<float> (OV_PQ::kPQScaleToScRGB);
    const float L = OV_PQ::DecodeFast (lp) * kToScRGB;
    const float M = OV_PQ::DecodeFast (mp) * kToScRGB;
    const float S = OV_PQ::DecodeFast (sp) * kToScRGB;

    const float X =  2.0701799f * L - 1.3264569f * M + 0.20661601f * S;
    const float Y =  0.36498824f * L + 0.68046737f * M - 0.045421753f * S;
    const float Z = -0.049595542f * L - 0.049421161f * M + 1.1879959f * S;

    out = { 3.2409699f * X - 1.5373832f * Y - 0.49861076f * Z,
           -0.96924365f * X + 1.8759675f * Y + 0.041555058f * Z,
            0.055630080f * X - 0.20397696f * Y + 1.0569715f * Z,
            1.0f };
    return true;
  }

  // The Default method with the exact functions (std::pow, pela_hdr_math's PQ forms).
  XMVECTOR _ExactDefaultPixel (const XMVECTOR& rgba, float peakPQ)
  {
    const XMVECTOR c  = PELA_HDR_ScRGBToICtCp (rgba);
    const float    k  = PELA_HDR_DEFAULT_PIVOT_PQ;
    const float    G  = peakPQ;
    const float    I0 = std::max (c.x, 0.0f);
    const float    I1 = I0 * (1.0f + I0 * k / (G * G)) / (1.0f + I0 / k);
    XMVECTOR       ictcp = c;
    if (I0 + I1 > 0.0f)
    {
      const float P  = std::pow (I0, 1.18f);
      const float I2 = std::max (I1 / I0, 0.0f) * P;
      const float r  = (P != 0.0f && I2 != 0.0f) ? std::min (P / I2, I2 / P) : 0.0f;
      ictcp = { I2, c.y * r, c.z * r, 0.0f };
    }
    return PELA_HDR_ICtCpToScRGB (ictcp);
  }

  // The Piecewise shoulder with the exact functions; rgb unchanged below the knee.
  XMVECTOR _ExactPiecewise (const XMVECTOR& p, const PELA_HDR_ToneCurve& curve)
  {
    const XMVECTOR c = PELA_HDR_ScRGBToICtCp (p);
    if (! (c.x > curve.knee))
      return p;
    const float I2 = curve.Evaluate (c.x);
    const float r  = std::min (c.x / I2, I2 / c.x);
    return PELA_HDR_ICtCpToScRGB ({ I2, c.y * r, c.z * r, 0.0f });
  }

  // PELA_HDR_ToneCurve::Evaluate: a^2.18 is taken as a^1.18 x a.
  PELA_HOT float _FastCurve (const PELA_HDR_ToneCurve& curve, float pq)
  {
    if (! (pq > curve.knee))
      return pq;
    const float a = std::min (pq, curve.peak), b = curve.peak;
    const float k = PELA_HDR_PQ120Nits ();
    const float a118  = _Pow (a, 1.18f);
    const float shape = (a118 + a118 * a * k / (b * b)) / (1.0f + a / k);
    return curve.knee + (shape - curve.base) * curve.scale;
  }

  // PELA_HDR_AutoToneParams::Gain.
  PELA_HOT float _FastGain (const PELA_HDR_AutoToneParams& autoTone, float x)
  {
    if (autoTone.strength == 0.0f || std::isnan (autoTone.strength))
      return 1.0f;
    const float p = _FastEncodePQ (x);
    const float w = (p < autoTone.knee) ? PELA_HDR_SmoothStep (0.25f, autoTone.knee, p)
                                        : 1.0f - PELA_HDR_SmoothStep (autoTone.knee, autoTone.end, p);
    return OV_FastMath::Exp2 (-(w * autoTone.strength));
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

void PELA_HDR_LuminanceHistogram::Add (float luminance, double weight)
{
  const float y = (luminance > 0.0f) ? std::min (luminance, kHistogramMax) : 0.0f;
  bins [DirectX::ConvertFloatToHalf (y) & 0x7FFFu] += weight;
}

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
  const float B = std::clamp ((shareAbove - 0.01f) * 14.285714f, 0.0f, 1.0f);
  const float M = std::clamp ((mean - 0.395f) * 13.333336f, 0.0f, 1.0f);
  const float H = std::clamp (highs * 11.764706f, 0.0f, 1.0f);

  const float strength = (M * M * (10.8f - 7.2f * M) - (7.2f - 4.8f * M) * M * M * B) * std::sqrt (H) * B * B;
  if (! (strength > 0.0001f))
    return defaults;
  PELA_HDR_AutoToneParams out;
  out.strength = strength;
  out.knee     = std::clamp ((mean - 0.43f) * 0.55f + 0.52f, 0.52f, 0.6f);
  out.end      = std::clamp (out.knee + 0.26f, 0.78f, 0.86f);
  return out;
}

namespace
{
  PELA_HOT XMVECTOR _DefaultPixel (const XMVECTOR& rgba, float peakPQ)
  {
    const XMVECTOR c  = _FastICtCp (rgba);
    const float    k  = kDefaultPivotPQ;
    const float    G  = peakPQ;
    const float    I0 = std::max (c.x, 0.0f);
    const float    I1 = I0 * (1.0f + I0 * k / (G * G)) / (1.0f + I0 / k);
    XMVECTOR       ictcp = c;
    if (I0 + I1 > 0.0f)
    {
      const float P  = _Pow (I0, 1.18f);
      const float I2 = std::max (I1 / I0, 0.0f) * P;
      const float r  = (P != 0.0f && I2 != 0.0f) ? std::min (P / I2, I2 / P) : 0.0f;
      ictcp = { I2, c.y * r, c.z * r, 0.0f };
    }
    XMVECTOR out;
    return _FastScRGB (ictcp, out) ? out : _ExactDefaultPixel (rgba, peakPQ);
  }

  PELA_HOT XMVECTOR _PiecewisePixel (const XMVECTOR& rgba, int method, const PELA_HDR_ToneCurve& curve,
                                     const PELA_HDR_AutoToneParams& autoTone)
  {
    XMVECTOR p = rgba;
    if (method == 2)
    {
      const float Y  = PELA_HDR_Luminance (p);
      const float g  = _FastGain (autoTone, Y);
      const float Y2 = g * Y;
      p.x *= g; p.y *= g; p.z *= g;
      if (Y2 > kPiecewiseThreshold)
      {
        const float t = _FastCurve (curve, _FastEncodePQ (Y2));
        // The EOTF unclamped (t is a curve value within [knee, PQ 203]).
        const float L = OV_PQ::DecodeFast (t) * float (OV_PQ::kPQScaleToScRGB);
        const float f = L / Y2;
        p.x *= f; p.y *= f; p.z *= f;
      }
    }
    else
    {
      // Below the knee the pixel is left alone, so the blue-yellow LMS channel is only
      // encoded for the pixels the shoulder moves.
      const float X = 0.4123908f * p.x + 0.35758433f * p.y + 0.1804808f * p.z;
      const float Y = PELA_HDR_Luminance (p);
      const float Z = 0.019330818f * p.x + 0.11919478f * p.y + 0.95053214f * p.z;
      float lms [3];
      _LMS (X, Y, Z, lms);
      const float lp = OV_PQ::EncodeFast (lms [0]), mp = OV_PQ::EncodeFast (lms [1]);
      const float I  = 0.5f * lp + 0.5f * mp;
      if (I > curve.knee)
      {
        const float sp  = OV_PQ::EncodeFast (lms [2]);
        const float Ct  = 1.6137f * lp - 3.3234f * mp + 1.7097f * sp;
        const float Cp  = 4.378f * lp - 4.2455f * mp - 0.1325f * sp;
        const float I2  = _FastCurve (curve, I);
        const float r   = std::min (I / I2, I2 / I);
        XMVECTOR rgb;
        if (! _FastScRGB ({ I2, Ct * r, Cp * r, 0.0f }, rgb))
          rgb = _ExactPiecewise (p, curve);
        p.x = rgb.x; p.y = rgb.y; p.z = rgb.z;
      }
    }
    return { _Clamp01 (p.x * kSDRWhiteToOne), _Clamp01 (p.y * kSDRWhiteToOne), _Clamp01 (p.z * kSDRWhiteToOne),
             _Clamp01 (rgba.w) };
  }
}

namespace
{
  // What the per-pixel form of the mapping pass needs, for the SSE2 kernel's groups it
  // hands back.
  struct map_context_s
  {
    const DirectX::srgb8_table_s*  srgb;
    int                            method;
    float                          scale, peakPQ;
    const PELA_HDR_ToneCurve*      curve;
    const PELA_HDR_AutoToneParams* autoTone;
  };

  inline void _StoreBGRX (const DirectX::srgb8_table_s& srgb, uint8_t* d, const XMVECTOR& m)
  {
    d [0] = DirectX::EncodeSRGB8 (srgb, m.z);
    d [1] = DirectX::EncodeSRGB8 (srgb, m.y);
    d [2] = DirectX::EncodeSRGB8 (srgb, m.x);
    d [3] = 255;
  }

  void _MapOne (const float* px, uint8_t* dst, const void* context)
  {
    const map_context_s& c = *static_cast<const map_context_s*> (context);
    const XMVECTOR       v = { px [0], px [1], px [2], px [3] };
    if (c.method == 0)
      _StoreBGRX (*c.srgb, dst, _DefaultPixel (v, c.peakPQ));
    else
      _StoreBGRX (*c.srgb, dst, _PiecewisePixel ({ v.x * c.scale, v.y * c.scale, v.z * c.scale, v.w }, c.method,
                                                 *c.curve, *c.autoTone));
  }

  // The per-pixel form of an SDR-range row.
  struct sdr_context_s
  {
    const DirectX::srgb8_table_s* srgb;
    float                         divisor;
  };

  void _SDROne (const float* px, uint8_t* dst, const void* context)
  {
    const sdr_context_s& c = *static_cast<const sdr_context_s*> (context);
    _StoreBGRX (*c.srgb, dst, { px [0] / c.divisor, px [1] / c.divisor, px [2] / c.divisor, 1.0f });
  }
}

namespace
{
  std::atomic<bool> s_allowAVX2 { true };
}

void PELA_ToneMap_AllowAVX2 (bool allowed)
{
  s_allowAVX2.store (allowed, std::memory_order_relaxed);
}

bool PELA_ToneMap_HaveAVX2 (void)
{
  return s_allowAVX2.load (std::memory_order_relaxed) && NARO_Util_HaveAVX2 ();
}

bool PELA_ToneMap_HaveSSE2 (void)
{
#if defined(__x86_64__)
  return true;
#else
  static const bool have = IsProcessorFeaturePresent (PF_XMMI64_INSTRUCTIONS_AVAILABLE) != FALSE;
  return have;
#endif
}

namespace
{
  // The kernels' parameters for the mapping of a row; context is the per-pixel form's.
  pela_tonemap_rows_s _MapRows (const map_context_s& context)
  {
    pela_tonemap_rows_s rows;
    rows.method       = context.method;
    rows.scale        = context.scale;
    rows.peakPQ       = context.peakPQ;
    rows.knee         = context.curve->knee;
    rows.peak         = context.curve->peak;
    rows.base         = context.curve->base;
    rows.curveScale   = context.curve->scale;
    rows.pq120        = PELA_HDR_PQ120Nits ();
    rows.strength     = context.autoTone->strength;
    rows.toneKnee     = context.autoTone->knee;
    rows.toneEnd      = context.autoTone->end;
    rows.encodePacked = OV_PQ::EncodeTable ().Coefficients ();
    rows.decodePacked = OV_PQ::DecodeTable ().Coefficients ();
    rows.encodedZero  = OV_PQ::EncodeFast (0.0f);
    rows.scalar       = _MapOne;
    rows.context      = &context;
    return rows;
  }

  pela_tonemap_rows_s _SDRRows (const sdr_context_s& context)
  {
    pela_tonemap_rows_s rows;
    rows.sdrDivisor  = context.divisor;
    rows.scalar      = _SDROne;
    rows.context     = &context;
    return rows;
  }
}

void PELA_HDR_TonemapRow (const XMVECTOR* in, size_t width, uint8_t* dst, int method, float scale, float peakPQ,
                          const PELA_HDR_ToneCurve& curve, const PELA_HDR_AutoToneParams& autoTone, bool vector)
{
  const map_context_s context { &DirectX::SRGB8EncodeTable (), std::clamp (method, 0, 2), scale, peakPQ, &curve,
                                &autoTone };
  if (! vector || ! PELA_ToneMap_HaveSSE2 ())
  {
    for (size_t i = 0; i < width; ++i, dst += 4)
      _MapOne (&in [i].x, dst, &context);
    return;
  }
  const pela_tonemap_rows_s rows = _MapRows (context);
  if (PELA_ToneMap_HaveAVX2 ())
    PELA_ToneMap_RowAVX2 (rows, &in [0].x, width, dst);
  else
    PELA_ToneMap_RowSSE2 (rows, &in [0].x, width, dst);
}

void PELA_HDR_SDRRangeRow (const XMVECTOR* in, size_t width, uint8_t* dst, float divisor, bool vector)
{
  const sdr_context_s context { &DirectX::SRGB8EncodeTable (), divisor };
  if (! vector || ! PELA_ToneMap_HaveSSE2 ())
  {
    for (size_t i = 0; i < width; ++i, dst += 4)
      _SDROne (&in [i].x, dst, &context);
    return;
  }
  const pela_tonemap_rows_s rows = _SDRRows (context);
  if (PELA_ToneMap_HaveAVX2 ())
    PELA_ToneMap_SDRRowAVX2 (rows, &in [0].x, width, dst);
  else
    PELA_ToneMap_SDRRowSSE2 (rows, &in [0].x, width, dst);
}

bool PELA_HDR_HaveHalfRows (void)
{
  return PELA_ToneMap_HaveAVX2 () && NARO_Util_HaveF16C ();
}

void PELA_HDR_TonemapHalfRow (const uint8_t* in, size_t width, uint8_t* dst, int method, float scale, float peakPQ,
                              const PELA_HDR_ToneCurve& curve, const PELA_HDR_AutoToneParams& autoTone)
{
  const map_context_s context { &DirectX::SRGB8EncodeTable (), std::clamp (method, 0, 2), scale, peakPQ, &curve,
                                &autoTone };
  PELA_ToneMap_HalfRowAVX2 (_MapRows (context), in, width, dst);
}

void PELA_HDR_SDRRangeHalfRow (const uint8_t* in, size_t width, uint8_t* dst, float divisor)
{
  const sdr_context_s context { &DirectX::SRGB8EncodeTable (), divisor };
  PELA_ToneMap_SDRHalfRowAVX2 (_SDRRows (context), in, width, dst);
}

HRESULT PELA_HDR_MapImageRows (const DirectX::Image& image, const DirectX::Image& out, const pela_map_rows_s& m)
{
  using namespace DirectX;
  if (image.width != out.width || image.height != out.height)
    return E_INVALIDARG;
  if (image.format == DXGI_FORMAT_R16G16B16A16_FLOAT && PELA_HDR_HaveHalfRows ())
  {
    // Half-float rows go straight into the kernel (no float row between): the same bands
    // and the same bytes as the row codec's load followed by the float rows.
    if (! IsValidImage (image))
      return E_INVALIDARG;
    const size_t bands = ImageBandCount (image);
    NARO_Util_ParallelFor (bands, [&] (size_t k) {
      size_t first = 0, end = 0;
      NARO_Util_BandBounds (image.height, bands, k, &first, &end);
      for (size_t y = first; y < end; ++y)
      {
        const uint8_t* in  = image.pixels + y * image.rowPitch;
        uint8_t*       dst = out.pixels + y * out.rowPitch;
        if (m.isHDR)
          PELA_HDR_TonemapHalfRow (in, image.width, dst, m.method, m.scale, m.peakPQ, *m.curve, *m.autoTone);
        else
          PELA_HDR_SDRRangeHalfRow (in, image.width, dst, m.sdrDivisor);
      }
    });
    return S_OK;
  }
  return EvaluateImageBands (image, [&] (const XMVECTOR* in, size_t width, size_t y, size_t) {
    uint8_t* dst = out.pixels + y * out.rowPitch;
    if (m.isHDR)
      PELA_HDR_TonemapRow (in, width, dst, m.method, m.scale, m.peakPQ, *m.curve, *m.autoTone, true);
    else
      PELA_HDR_SDRRangeRow (in, width, dst, m.sdrDivisor, true);
  });
}

XMVECTOR PELA_HDR_TonemapDefaultPixel (const XMVECTOR& rgba, float peakPQ)
{
  return _DefaultPixel (rgba, peakPQ);
}

XMVECTOR PELA_HDR_TonemapPixel (const XMVECTOR& rgba, int method, const PELA_HDR_ToneCurve& curve,
                                const PELA_HDR_AutoToneParams& autoTone)
{
  return _PiecewisePixel (rgba, method, curve, autoTone);
}

HRESULT PELA_HDR_MeasureLuminance (const DirectX::Image& image, bool withHistogram, float histogramScale,
                                   PELA_HDR_LuminanceStats& stats)
{
  return PELA_HDR_MeasureLuminance (image, withHistogram, histogramScale, stats, nullptr, 0);
}

namespace
{
#if defined(__x86_64__)
  // Four pixels' Auto Tone counts, each as PELA_HDR_LuminanceHistogram::Add would make it
  // for the statistics pass: a pixel counts when its alpha is finite and above 0 and its
  // scaled luminance y is finite; its bin is y clamped to [0, 125] as a half float (the
  // same steps as ConvertFloatToHalf: below 2^-14 scaled by 2^24 and rounded to nearest
  // even, above it the exponent rebiased and the mantissa rounded to nearest even);
  // its weight min (alpha, 1).  The additions run in pixel order.
  inline void _CountFour (PELA_HDR_LuminanceHistogram& h, __m128 Y, __m128 a, __m128 scale)
  {
    const __m128 zero = _mm_setzero_ps (), inf = _mm_set1_ps (INFINITY);
    const __m128 y    = _mm_mul_ps (Y, scale);
    const __m128 absY = _mm_andnot_ps (_mm_set1_ps (-0.0f), y);
    const int    used = _mm_movemask_ps (_mm_and_ps (_mm_and_ps (_mm_cmpgt_ps (a, zero), _mm_cmplt_ps (a, inf)),
                                                     _mm_cmplt_ps (absY, inf)));
    if (used == 0)
      return;
    const __m128  yc   = _mm_and_ps (_mm_cmpgt_ps (y, zero), _mm_min_ps (y, _mm_set1_ps (kHistogramMax)));
    const __m128i mag  = _mm_castps_si128 (yc);
    const __m128i sub  = _mm_cmplt_epi32 (mag, _mm_set1_epi32 (0x38800000));
    const __m128i hs   = _mm_cvtps_epi32 (_mm_mul_ps (yc, _mm_set1_ps (16777216.0f)));
    __m128i       t    = _mm_sub_epi32 (mag, _mm_set1_epi32 (0x38000000));
    t = _mm_add_epi32 (t, _mm_add_epi32 (_mm_set1_epi32 (0x0FFF), _mm_and_si128 (_mm_srli_epi32 (t, 13), _mm_set1_epi32 (1))));
    const __m128i hn   = _mm_srli_epi32 (t, 13);
    const __m128i bin  = _mm_and_si128 (_mm_or_si128 (_mm_and_si128 (sub, hs), _mm_andnot_si128 (sub, hn)),
                                        _mm_set1_epi32 (0x7FFF));
    alignas (16) int32_t bins [4];
    alignas (16) float   weights [4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (bins), bin);
    _mm_store_ps (weights, _mm_min_ps (a, _mm_set1_ps (1.0f)));
    for (int k = 0; k < 4; ++k)
      if (used & (1 << k))
        h.bins [size_t (bins [k])] += double (weights [k]);
  }
#endif

  // Bins [first, end) of every band's counters added into the first band's, band by band;
  // pieces of the bin range run on the pool.  Sums of integers (or of doubles in band
  // order within each bin), so the order of the pieces changes nothing.
  template <typename Bands, typename AddBin>
  void _MergeBins (Bands& bands, size_t bins, AddBin addBin)
  {
    constexpr size_t kPieces = 16;
    NARO_Util_ParallelFor (bands.size () > 1 ? kPieces : 0, [&] (size_t piece) {
      size_t first = 0, end = 0;
      NARO_Util_BandBounds (bins, kPieces, piece, &first, &end);
      for (size_t k = 1; k < bands.size (); ++k)
        for (size_t i = first; i < end; ++i)
          addBin (bands [0], bands [k], i);
    });
  }
}

HRESULT PELA_HDR_MeasureLuminance (const DirectX::Image& image, bool withHistogram, float histogramScale,
                                   PELA_HDR_LuminanceStats& stats, float* luminance, size_t luminancePitch)
{
  using namespace DirectX;
  struct band_stats_s
  {
    float                       maxY = 0.0f, minY = INFINITY;
    PELA_HDR_LuminanceHistogram histogram;
    bool                        noMemory = false;
  };
  try
  {
    std::vector<band_stats_s> bands (ImageBandCount (image));
    // Each band's histogram is made (and its pages first touched) by the thread that
    // fills it.
    auto prepare = [&] (band_stats_s& b) {
      if (withHistogram && b.histogram.bins.empty () && ! b.noMemory)
      {
        try { b.histogram.Initialize (); }
        catch (const std::bad_alloc&) { b.noMemory = true; }
      }
    };
    auto planeRow = [&] (size_t y) {
      return (luminance != nullptr) ? reinterpret_cast<float*> (reinterpret_cast<uint8_t*> (luminance) + y * luminancePitch)
                                    : nullptr;
    };
    // count pixels one at a time (plane: their luminances' place, or null).
    auto tail = [&] (band_stats_s& b, const XMVECTOR* row, size_t count, float* plane, float& maxY, float& minY) {
      const bool histogram = withHistogram && ! b.noMemory;
      for (size_t i = 0; i < count; ++i)
      {
        const float Y = PELA_HDR_Luminance (row [i]);
        if (plane != nullptr)
          plane [i] = Y;
        // fmax and fmin without the library calls: a NaN Y leaves both alone.
        maxY = (Y > maxY) ? Y : maxY;
        minY = (Y < minY) ? Y : minY;
        if (histogram)
        {
          const float a = row [i].w, y = Y * histogramScale;
          if (std::isfinite (a) && a > 0.0f && std::isfinite (y))
            b.histogram.Add (y, std::min (a, 1.0f));
        }
      }
    };
#if defined(__x86_64__)
    if (image.format == DXGI_FORMAT_R16G16B16A16_FLOAT && PELA_HDR_HaveHalfRows ())
    {
      // Half-float rows widened in the eight-lane kernel: the same luminances, range and
      // counts (in pixel order) as the four-lane pass below over the loaded rows.
      if (! IsValidImage (image))
        return E_INVALIDARG;
      NARO_Util_ParallelFor (bands.size (), [&] (size_t k) {
        band_stats_s& b = bands [k];
        prepare (b);
        pela_statistics_row_s s;
        s.bins           = (withHistogram && ! b.noMemory) ? b.histogram.bins.data () : nullptr;
        s.histogramScale = histogramScale;
        s.histogramMax   = kHistogramMax;
        size_t first = 0, end = 0;
        NARO_Util_BandBounds (image.height, bands.size (), k, &first, &end);
        float maxY = b.maxY, minY = b.minY;
        for (size_t y = first; y < end; ++y)
        {
          const uint8_t* in    = image.pixels + y * image.rowPitch;
          float* const   plane = planeRow (y);
          const size_t   done  = PELA_ToneMap_StatisticsHalfRowAVX2 (s, in, image.width, plane, maxY, minY);
          if (done < image.width)
          {
            XMVECTOR rest [8];
            uint16_t halves [4 * 8];
            std::memcpy (halves, in + 8 * done, 8 * (image.width - done));
            HalfToFloatRow (halves, &rest [0].x, 4 * (image.width - done));
            tail (b, rest, image.width - done, plane != nullptr ? plane + done : nullptr, maxY, minY);
          }
        }
        b.maxY = maxY;
        b.minY = minY;
      });
    }
    else
#endif
    {
      const HRESULT hr = EvaluateImageBands (image, [&] (const XMVECTOR* row, size_t width, size_t y, size_t band) {
        band_stats_s& b = bands [band];
        prepare (b);
        float* plane = planeRow (y);
        float maxY = b.maxY, minY = b.minY;
        size_t i = 0;
  #if defined(__x86_64__)
        {
          const bool histogram = withHistogram && ! b.noMemory;
          // Four pixels at a time: the same products and sums as PELA_HDR_Luminance, and
          // maxps / minps keep the second operand when the first is NaN or equal, as the
          // selections below do (the running values are never NaN); the Auto Tone counts
          // as the per-pixel loop below makes them (_CountFour).
          __m128 vmax = _mm_set1_ps (maxY), vmin = _mm_set1_ps (minY);
          const __m128 kr = _mm_set1_ps (0.212639f), kg = _mm_set1_ps (0.71516865f), kb = _mm_set1_ps (0.07219232f);
          const __m128 scale = _mm_set1_ps (histogramScale);
          for (; i + 4 <= width; i += 4)
          {
            __m128 r = _mm_loadu_ps (&row [i].x), g = _mm_loadu_ps (&row [i + 1].x);
            __m128 bl = _mm_loadu_ps (&row [i + 2].x), a = _mm_loadu_ps (&row [i + 3].x);
            _MM_TRANSPOSE4_PS (r, g, bl, a);
            const __m128 Y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (kr, r), _mm_mul_ps (kg, g)), _mm_mul_ps (kb, bl));
            if (plane != nullptr)
              _mm_storeu_ps (plane + i, Y);
            vmax = _mm_max_ps (Y, vmax);
            vmin = _mm_min_ps (Y, vmin);
            if (histogram)
              _CountFour (b.histogram, Y, a, scale);
          }
          alignas (16) float lanes [2][4];
          _mm_store_ps (lanes [0], vmax);
          _mm_store_ps (lanes [1], vmin);
          for (int k = 0; k < 4; ++k)
          {
            maxY = (lanes [0][k] > maxY) ? lanes [0][k] : maxY;
            minY = (lanes [1][k] < minY) ? lanes [1][k] : minY;
          }
        }
  #endif
        tail (b, row + i, width - i, plane != nullptr ? plane + i : nullptr, maxY, minY);
        b.maxY = maxY;
        b.minY = minY;
      });
      if (FAILED (hr))
        return hr;
    }
    for (const band_stats_s& b : bands)
      if (b.noMemory)
        return E_OUTOFMEMORY;

    PELA_HDR_LuminanceStats out;
    for (const band_stats_s& b : bands)
    {
      out.maxY = std::fmax (out.maxY, b.maxY);
      out.minY = std::fmin (out.minY, b.minY);
    }
    if (withHistogram)
    {
      // Band order within each bin: the histogram's sums come out the same on any number
      // of threads.
      _MergeBins (bands, PELA_HDR_LuminanceHistogram::kBins, [] (band_stats_s& into, const band_stats_s& from, size_t i) {
        into.histogram.bins [i] += from.histogram.bins [i];
      });
      out.histogram = std::move (bands [0].histogram);
    }
    stats = std::move (out);
    return S_OK;
  }
  catch (const std::bad_alloc&)
  {
    return E_OUTOFMEMORY;
  }
}

namespace
{
  template <typename CountRows>
  HRESULT _Percentile (const DirectX::Image& image, float minY, float maxY, double percentile,
                       PELA_HDR_PercentileHistogram::percentile_s& found, CountRows countRows)
  {
    return PELA_HDR_BandPercentile (image.width, image.height, DirectX::ImageBandCount (image), minY, maxY, percentile,
                                    countRows, found);
  }
}

HRESULT PELA_HDR_LuminancePercentile (const DirectX::Image& image, float minY, float maxY, double percentile,
                                      PELA_HDR_PercentileHistogram::percentile_s& found)
{
  using namespace DirectX;
  if (! IsValidImage (image))
    return E_INVALIDARG;
  if (! IsRowCodecFormat (image.format))
    return E_NOTIMPL;
  return _Percentile (image, minY, maxY, percentile, found, [&] (PELA_HDR_PercentileHistogram& c, size_t first, size_t end) {
    std::vector<XMVECTOR> row;
    std::vector<float>    luminance;
    try
    {
      row.resize (image.width);
      luminance.resize (image.width);
    }
    catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
    for (size_t y = first; y < end; ++y)
    {
      if (! LoadScanline (row.data (), image.width, image.pixels + y * image.rowPitch, image.rowPitch, image.format))
        return E_FAIL;
      for (size_t i = 0; i < image.width; ++i)
        luminance [i] = PELA_HDR_Luminance (row [i]);
      c.AddClampedAtZero (luminance.data (), image.width);  // NaN passes on and lands in counter 0
    }
    return S_OK;
  });
}

HRESULT PELA_HDR_LuminancePercentile (const DirectX::Image& image, const float* luminance, size_t luminancePitch,
                                      float minY, float maxY, double percentile,
                                      PELA_HDR_PercentileHistogram::percentile_s& found)
{
  if (luminance == nullptr || image.width == 0 || image.height == 0)
    return E_INVALIDARG;
  return _Percentile (image, minY, maxY, percentile, found, [&] (PELA_HDR_PercentileHistogram& c, size_t first, size_t end) {
    for (size_t y = first; y < end; ++y)
    {
      const float* Yrow = reinterpret_cast<const float*> (reinterpret_cast<const uint8_t*> (luminance) + y * luminancePitch);
      c.AddClampedAtZero (Yrow, image.width);  // NaN passes on and lands in counter 0
    }
    return S_OK;
  });
}

HRESULT PELA_Image_TonemapToSDR (const DirectX::Image& source, DirectX::ScratchImage& result, float maxLuminanceNits,
                                 float sdrWhiteNits)
{
  return PELA_Image_TonemapToSDR (source, result, maxLuminanceNits, sdrWhiteNits, PELA_ToneMap_CurrentSettings ());
}

HRESULT PELA_Image_TonemapToSDR (const DirectX::Image& source, DirectX::ScratchImage& result, float maxLuminanceNits,
                                 float sdrWhiteNits, const PELA_ToneMapSettings& settings)
{
  using namespace DirectX;
  _TimeCriticalScope priority;
  const double       startMs = _NowMs ();
  OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): Begin";

  if (source.format != DXGI_FORMAT_R16G16B16A16_FLOAT && source.format != DXGI_FORMAT_R32G32B32A32_FLOAT)
  {
    _LogEnd (startMs);
    return E_NOTIMPL;
  }

  // The passes only read the source, so they read it in place: a working copy would
  // double the peak memory of a large image.  What the copy refused is refused here.
  if (! IsValidImage (source))
    return E_INVALIDARG;

  try
  {
    const Image& image = source;
    const int    method    = std::clamp (settings.iSDRToneMapper, 0, 2);
    const float  scale     = (sdrWhiteNits > 0.0f) ? 203.0f / sdrWhiteNits : 1.0f;

    // The result is made first: its 4-byte pixels hold each pixel's luminance as a float
    // between the statistics pass, which writes them, and the percentile pass, which reads
    // them in place of the source (half the bytes, no decoding); the mapping pass then
    // writes the result's bytes over them.  Its pages are first touched by the pool threads
    // of the statistics pass.
    ScratchImage mapped;
    if (FAILED (mapped.Initialize2DForOverwrite (kOutputFormat, image.width, image.height)))
      return E_UNEXPECTED;
    const Image& out = *mapped.GetImage (0, 0, 0);
    float* const luminance = reinterpret_cast<float*> (out.pixels);
    static_assert (sizeof (float) == 4, "one luminance per 4-byte output pixel");

    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): EvaluateImageBegin";
    PELA_HDR_LuminanceStats stats;
    if (FAILED (PELA_HDR_MeasureLuminance (image, method == 2, scale, stats, luminance, out.rowPitch)))
      return E_UNEXPECTED;
    const float maxY = stats.maxY, minY = stats.minY;
    PELA_HDR_LuminanceHistogram& histogram = stats.histogram;

    const bool isHDR = maxY > std::max (sdrWhiteNits * kSDRRangeSlack * kNitsToScRGB, 1.0f);

    PELA_HDR_PercentileHistogram::percentile_s found;
    if (FAILED (PELA_HDR_LuminancePercentile (image, luminance, out.rowPitch, minY, maxY, kPercentile, found)))
      return E_UNEXPECTED;
    const float p = found.found ? found.value : maxY;
    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): EvaluateImageEnd";

    // Peak and curve.
    const float peak   = ((maxLuminanceNits != 0.0f) ? maxLuminanceNits : kDefaultPeakNits) * kNitsToScRGB;
    const float peakPQ = std::max (OV_PQ::Encode (std::fabs (std::min (p, peak) * 0.008f)), kDefaultPivotPQ);
    const PELA_HDR_AutoToneParams autoTone = PELA_HDR_AnalyzeAutoTone (histogram);
    histogram.Release ();

    const float x    = settings.b99thPercentileMaxCLL ? p : maxY;
    const float Z    = std::min (x, peak) * scale;
    const float gain = autoTone.Gain (Z);
    const PELA_HDR_ToneCurve curve (gain * Z);

    // Mapping, straight into the 8-bit sRGB result: each row is mapped and encoded in one
    // go, so no second full-size float image is made.  The encoding is the row codec's
    // (EncodeSRGB8), the same bytes a conversion of the mapped floats would give.
    const float sdrDivisor = (sdrWhiteNits > 0.0f) ? sdrWhiteNits * kNitsToScRGB : 1.0f;
    pela_map_rows_s rows;
    rows.isHDR      = isHDR;
    rows.method     = method;
    rows.scale      = scale;
    rows.peakPQ     = peakPQ;
    rows.curve      = &curve;
    rows.autoTone   = &autoTone;
    rows.sdrDivisor = sdrDivisor;
    if (FAILED (PELA_HDR_MapImageRows (image, out, rows)))
      return E_UNEXPECTED;
    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): TransformImageEnd";
    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): ConvertBegin";
    result = std::move (mapped);
    OV_LOG_NAMED (ovlog::info, kLogName) << "PELA_Image_TonemapToSDR ( ): ConvertEnd";
  }
  catch (const std::bad_alloc&)
  {
    return E_OUTOFMEMORY;
  }

  _LogEnd (startMs);
  return S_OK;
}
