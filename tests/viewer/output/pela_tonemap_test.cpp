// HDR-to-SDR tone mapping: the measurement, the three methods and the call's contract.
#include <gtest/gtest.h>

#include "harness/log_capture.h"

#include "output/pela_tonemap.h"

#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_core.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace DirectX;

namespace
{
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN ();

  XMVECTOR GreyPixel (float v, float a = 1.0f) { return { v, v, v, a }; }

  ScratchImage MakeImage (size_t w, size_t h, const std::vector<XMVECTOR>& px,
                          DXGI_FORMAT fmt = DXGI_FORMAT_R32G32B32A32_FLOAT)
  {
    ScratchImage img;
    EXPECT_EQ (img.Initialize2D (fmt, w, h, 1, 1), S_OK);
    const Image& d = *img.GetImage (0, 0, 0);
    for (size_t y = 0; y < h; ++y)
      EXPECT_TRUE (StoreScanline (d.pixels + y * d.rowPitch, d.rowPitch, fmt, px.data () + y * w, w));
    return img;
  }

  struct mapped_s
  {
    HRESULT              hr = E_FAIL;
    size_t               width = 0, height = 0;
    DXGI_FORMAT          format = DXGI_FORMAT_UNKNOWN;
    std::vector<uint8_t> red;  // the red byte of every pixel (greys: the grey)
    std::vector<uint8_t> bytes;
  };

  mapped_s Map (const ScratchImage& src, int method, float maxNits = 1000.0f, float whiteNits = 203.0f,
                bool percentileMaxCLL = true)
  {
    PELA_ToneMapSettings settings;
    settings.iSDRToneMapper        = method;
    settings.b99thPercentileMaxCLL = percentileMaxCLL;
    ScratchImage result;
    mapped_s     out;
    out.hr = PELA_Image_TonemapToSDR (*src.GetImage (0, 0, 0), result, maxNits, whiteNits, settings);
    if (FAILED (out.hr))
      return out;
    const Image& r = *result.GetImage (0, 0, 0);
    out.width  = r.width;
    out.height = r.height;
    out.format = r.format;
    for (size_t y = 0; y < r.height; ++y)
      for (size_t x = 0; x < r.width; ++x)
      {
        const uint8_t* p = r.pixels + y * r.rowPitch + x * 4;
        out.red.push_back (p [2]);
        out.bytes.insert (out.bytes.end (), p, p + 4);
      }
    return out;
  }

  uint8_t SRGBByte (float linear) { return uint8_t (LinearToSRGB (linear) * 255.0f + 0.5f); }
}

TEST (PelaToneMap, UniformImageMapsThroughCounterZeroForEveryMethod)
{
  // 480 nits everywhere: min = max, range 0.  The percentile is that luminance, so the
  // curve peaks at it and methods 1 and 2 map it to SDR white.
  const ScratchImage img = MakeImage (4, 3, std::vector<XMVECTOR> (12, GreyPixel (6.0f)));
  for (int method : { 0, 1, 2 })
  {
    const mapped_s m = Map (img, method);
    ASSERT_EQ (m.hr, S_OK) << "method " << method;
    EXPECT_EQ (m.format, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB);
    EXPECT_EQ (m.width, 4u);
    EXPECT_EQ (m.height, 3u);
    for (size_t i = 0; i < 12; ++i)
    {
      EXPECT_EQ (m.bytes [i * 4 + 0], m.bytes [i * 4 + 2]) << "grey stays grey";
      EXPECT_EQ (m.bytes [i * 4 + 3], 255) << "no alpha in the result";
    }
    if (method != 0)
    {
      EXPECT_EQ (m.red [0], 255) << "method " << method;
    }
  }
}

TEST (PelaToneMap, NaNPixelLandsInCounterZero)
{
  std::vector<XMVECTOR> px (16, GreyPixel (6.0f));
  px [5] = GreyPixel (1.0f);
  px [9] = { kNaN, 1.0f, 1.0f, 1.0f };
  const ScratchImage img = MakeImage (4, 4, px);
  for (int method : { 0, 1, 2 })
  {
    const mapped_s m = Map (img, method);
    ASSERT_EQ (m.hr, S_OK) << "method " << method;
    if (method == 1)
    {
      EXPECT_EQ (m.red [0], 255);                      // the peak still maps to white
      EXPECT_EQ (m.red [5], SRGBByte (0.3940887f));   // below the knee: unchanged
    }
    EXPECT_EQ (m.red [9], 0) << "a NaN channel becomes 0";
  }
}

TEST (PelaToneMap, SDRRangeImagesAreOnlyDividedByTheWhiteLevel)
{
  struct sdr_case_s { const char* why; float value, white; float expect; };
  const sdr_case_s cases [] = {
    { "80 nits on an 80-nit white",       1.0f,  80.0f,  1.0f        },
    { "half of it",                       0.5f,  80.0f,  0.5f        },
    { "just inside the slack",            1.003f, 80.0f, 1.0f        },  // 1.003 < 1.00333
    { "160 nits on a 240-nit white",      2.0f,  240.0f, 2.0f / 3.0f },
    { "white 0 divides by 1",             0.75f, 0.0f,   0.75f       },
    { "negative white divides by 1",      0.75f, -10.0f, 0.75f       },
  };
  for (const sdr_case_s& c : cases)
    for (int method : { 0, 1, 2 })
    {
      const ScratchImage img = MakeImage (2, 1, { GreyPixel (c.value), GreyPixel (c.value * 0.25f) });
      const mapped_s     m   = Map (img, method, 1000.0f, c.white);
      ASSERT_EQ (m.hr, S_OK) << c.why;
      EXPECT_EQ (m.red [0], SRGBByte (c.expect)) << c.why << ", method " << method;
      EXPECT_EQ (m.red [1], SRGBByte (c.expect * 0.25f)) << c.why << ", method " << method;
    }
}

TEST (PelaToneMap, PeakRules)
{
  // 4000-nit highlight over a 400-nit scene, maximum as the peak.
  std::vector<XMVECTOR> px (64, GreyPixel (5.0f));
  px [0]  = GreyPixel (50.0f);
  px [1]  = GreyPixel (18.75f);  // 1500 nits
  px [2]  = GreyPixel (12.5f);   // 1000 nits
  const ScratchImage img = MakeImage (8, 8, px);

  // 0 means 1500 nits.
  const mapped_s zero = Map (img, 1, 0.0f, 203.0f, false);
  const mapped_s nits1500 = Map (img, 1, 1500.0f, 203.0f, false);
  const mapped_s nits4000 = Map (img, 1, 4000.0f, 203.0f, false);
  ASSERT_EQ (zero.hr, S_OK);
  EXPECT_EQ (zero.bytes, nits1500.bytes);
  EXPECT_NE (zero.bytes, nits4000.bytes);
  // The curve is cut at the peak: 1500 nits and everything above are white, 1000 nits not.
  EXPECT_EQ (zero.red [0], 255);
  EXPECT_EQ (zero.red [1], 255);
  EXPECT_LT (zero.red [2], 255);

  // Method 0 uses peakPQ = max (PQ (min (p, peak)), 0.5264856).
  struct default_case_s { const char* why; float maxNits; float peakPQ; };
  const default_case_s cases [] = {
    { "percentile above the peak is cut",  1000.0f, float (PELA_HDR_EncodePQ (12.5)) },
    { "floor for a peak below 120 nits",   80.0f,   0.5264856f },
  };
  const ScratchImage uniform = MakeImage (2, 1, { GreyPixel (50.0f), GreyPixel (50.0f) });
  for (const default_case_s& c : cases)
  {
    const mapped_s m    = Map (uniform, 0, c.maxNits);
    const XMVECTOR want = PELA_HDR_TonemapDefaultPixel (GreyPixel (50.0f), c.peakPQ);
    ASSERT_EQ (m.hr, S_OK);
    EXPECT_NEAR (m.red [0], SRGBByte (std::fmin (std::fmax (want.x, 0.0f), 1.0f)), 1) << c.why;
  }
}

TEST (PelaToneMap, WhiteLevelScalesMethodsOneAndTwo)
{
  // With white <= 0 the scale is 1: 80 nits stays below the knee.  With a 101.5-nit white
  // it doubles and is compressed.
  std::vector<XMVECTOR> px (16, GreyPixel (6.0f));
  px [3] = GreyPixel (1.0f);
  const ScratchImage img = MakeImage (4, 4, px);
  for (int method : { 1, 2 })
  {
    const mapped_s unscaled = Map (img, method, 1000.0f, 0.0f);
    const mapped_s scaled   = Map (img, method, 1000.0f, 101.5f);
    ASSERT_EQ (unscaled.hr, S_OK);
    EXPECT_EQ (unscaled.red [0], 255);
    if (method == 1)
    {
      EXPECT_EQ (unscaled.red [3], SRGBByte (0.3940887f));
    }
    EXPECT_NE (unscaled.red [3], scaled.red [3]) << "method " << method;
  }
}

TEST (PelaToneMap, AutoToneHistogramSkipsInvisiblePixels)
{
  // A midtone scene (80 nits) with 3 % highlights at 800 nits, then the same rows plus
  // rows of midtone pixels that must not count: alpha 0, alpha NaN and alpha infinity.
  // Counted (the control), they would dilute the highlights and weaken the darkening.
  std::vector<XMVECTOR> scene (64, GreyPixel (1.0f));
  scene [0] = scene [1] = GreyPixel (10.0f);
  std::vector<XMVECTOR> ignored = scene, counted = scene;
  for (size_t i = 0; i < 64; ++i)
  {
    const float alphas [3] = { 0.0f, kNaN, INFINITY };
    ignored.push_back (GreyPixel (1.0f, alphas [i % 3]));
    counted.push_back (GreyPixel (1.0f, 1.0f));
  }
  const mapped_s a = Map (MakeImage (8, 8, scene), 2);
  const mapped_s b = Map (MakeImage (8, 16, ignored), 2);
  const mapped_s c = Map (MakeImage (8, 16, counted), 2);
  ASSERT_EQ (a.hr, S_OK);
  ASSERT_EQ (b.hr, S_OK);
  EXPECT_LT (a.red [2], SRGBByte (0.3940887f)) << "the scene's midtones are darkened";
  EXPECT_EQ (std::vector<uint8_t> (b.red.begin (), b.red.begin () + 64), a.red);
  EXPECT_NE (std::vector<uint8_t> (c.red.begin (), c.red.begin () + 64), a.red) << "the control must differ";
}

TEST (PelaToneMap, MethodsZeroAndOneIgnoreAutoTone)
{
  // In a bright scene Auto Tone darkens the midtones; Piecewise leaves 80 nits as is.
  std::vector<XMVECTOR> px;
  for (size_t i = 0; i < 32; ++i)
    px.push_back (i % 4 == 0 ? GreyPixel (1.0f) : GreyPixel (10.0f));
  const ScratchImage img = MakeImage (8, 4, px);
  const mapped_s piecewise = Map (img, 1), autoTone = Map (img, 2);
  ASSERT_EQ (piecewise.hr, S_OK);
  EXPECT_EQ (piecewise.red [0], SRGBByte (0.3940887f));
  EXPECT_LT (autoTone.red [0], piecewise.red [0]);
  // Both still map the peak to white (the curve is built for gain x Z, and the pixel
  // is darkened by the same gain).
  EXPECT_EQ (piecewise.red [1], 255);
  EXPECT_EQ (autoTone.red [1], 255);
}

TEST (PelaToneMap, UnsupportedSourceLeavesTheResultAndRestoresPriority)
{
  ovtest::LogCapture log;
  const HANDLE thread = GetCurrentThread ();
  ASSERT_TRUE (SetThreadPriority (thread, THREAD_PRIORITY_BELOW_NORMAL));

  ScratchImage result = MakeImage (1, 1, { GreyPixel (0.5f) }, DXGI_FORMAT_R8G8B8A8_UNORM);
  const ScratchImage sdr = MakeImage (2, 2, std::vector<XMVECTOR> (4, GreyPixel (0.5f)), DXGI_FORMAT_R8G8B8A8_UNORM);
  const ScratchImage tenBit = MakeImage (2, 2, std::vector<XMVECTOR> (4, GreyPixel (0.5f)), DXGI_FORMAT_R10G10B10A2_UNORM);
  for (const ScratchImage* src : { &sdr, &tenBit })
  {
    EXPECT_EQ (PELA_Image_TonemapToSDR (*src->GetImage (0, 0, 0), result, 1000.0f, 203.0f, {}), E_NOTIMPL);
    EXPECT_EQ (result.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ (GetThreadPriority (thread), THREAD_PRIORITY_BELOW_NORMAL);
  }
  EXPECT_TRUE (log.has ("PELA_Image_TonemapToSDR ( ): Begin"));
  EXPECT_TRUE (log.has ("PELA_Image_TonemapToSDR ( ): End"));
  EXPECT_TRUE (log.has ("Operation took "));

  // A float image without pixels cannot be copied.
  Image broken { 2, 2, DXGI_FORMAT_R16G16B16A16_FLOAT, 16, 32, nullptr };
  EXPECT_EQ (PELA_Image_TonemapToSDR (broken, result, 1000.0f, 203.0f, {}), E_INVALIDARG);
  EXPECT_EQ (result.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ (GetThreadPriority (thread), THREAD_PRIORITY_BELOW_NORMAL);
  SetThreadPriority (thread, THREAD_PRIORITY_NORMAL);
}

TEST (PelaToneMap, LogsItsStepsAtInformationLevelOnly)
{
  ovtest::LogCapture log;
  const ScratchImage img = MakeImage (2, 2, std::vector<XMVECTOR> (4, GreyPixel (6.0f)), DXGI_FORMAT_R16G16B16A16_FLOAT);
  ASSERT_EQ (Map (img, 1).hr, S_OK);
  std::vector<std::string> steps;
  for (const ovlog::Record& r : log.records ())
    if (r.function == "PELA_Image_TonemapToSDR")
    {
      EXPECT_EQ (r.severity, ovlog::info);
      steps.push_back (r.message.rfind ("Operation took ", 0) == 0 ? "Operation took" : r.message);
    }
  const std::vector<std::string> want = {
    "PELA_Image_TonemapToSDR ( ): Begin",            "PELA_Image_TonemapToSDR ( ): EvaluateImageBegin",
    "PELA_Image_TonemapToSDR ( ): EvaluateImageEnd", "PELA_Image_TonemapToSDR ( ): TransformImageEnd",
    "PELA_Image_TonemapToSDR ( ): ConvertBegin",     "PELA_Image_TonemapToSDR ( ): ConvertEnd",
    "PELA_Image_TonemapToSDR ( ): End",              "Operation took",
  };
  EXPECT_EQ (steps, want);

  log.clear ();
  ovlog::Get ()->setMaxSeverity (ovlog::warning);
  ASSERT_EQ (Map (img, 1).hr, S_OK);
  ovlog::Get ()->setMaxSeverity (ovlog::verbose);
  EXPECT_FALSE (log.has ("PELA_Image_TonemapToSDR"));
}

TEST (PelaToneMap, SettingsViewKeepsTheMethodInRange)
{
  // The test sets every state it reads: whatever ran before it is put back at the end.
  const PELA_ToneMapSettings before = PELA_ToneMap_CurrentSettings ();
  const struct { PELA_ToneMapSettings set; int method; bool percentile; } cases [] = {
    { { 1, true },   1, true },
    { { 7, false },  2, false },   // past the last method: the last
    { { -3, true },  0, true },    // below the first: the first
    { { 0, false },  0, false },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.set.iSDRToneMapper);
    PELA_ToneMap_SetCurrentSettings (c.set);
    EXPECT_EQ (PELA_ToneMap_CurrentSettings ().iSDRToneMapper, c.method);
    EXPECT_EQ (PELA_ToneMap_CurrentSettings ().b99thPercentileMaxCLL, c.percentile);
  }
  PELA_ToneMap_SetCurrentSettings ({ 7, false });

  // The settings-less form reads the view.
  std::vector<XMVECTOR> px;
  for (size_t i = 0; i < 32; ++i)
    px.push_back (i % 4 == 0 ? GreyPixel (1.0f) : GreyPixel (10.0f));
  const ScratchImage img = MakeImage (8, 4, px);
  ScratchImage viaView;
  ASSERT_EQ (PELA_Image_TonemapToSDR (*img.GetImage (0, 0, 0), viaView, 1000.0f, 203.0f), S_OK);
  EXPECT_EQ (viaView.GetImage (0, 0, 0)->pixels [2], Map (img, 2, 1000.0f, 203.0f, false).red [0]);
  PELA_ToneMap_SetCurrentSettings (before);
}

// ---- The per-pixel mappers -------------------------------------------------------------

TEST (PelaToneMapPixel, CurveInvariantsOfMethodsOneAndTwo)
{
  const PELA_HDR_ToneCurve      curve (12.5f);
  const PELA_HDR_AutoToneParams defaults;
  const float                   atPeak = float (PELA_HDR_DecodePQ (curve.peak));
  for (int method : { 1, 2 })
  {
    SCOPED_TRACE (testing::Message () << "method " << method);
    // The curve's peak is SDR white.
    const XMVECTOR white = PELA_HDR_TonemapPixel (GreyPixel (atPeak, 0.5f), method, curve, defaults);
    EXPECT_NEAR (white.x, 1.0f, 2e-3f);
    EXPECT_NEAR (white.z, 1.0f, 2e-3f);
    EXPECT_EQ (white.w, 0.5f);
    // Monotonic along a grey ramp, in the 8-bit codes the result holds (above the peak
    // the output is flat up to float rounding of the matrices, far below one code).
    int last = -1;
    for (float y = 0.0f; y <= 40.0f; y += 0.05f)
    {
      const int code = SRGBByte (PELA_HDR_TonemapPixel (GreyPixel (y), method, curve, defaults).y);
      ASSERT_GE (code, last) << "at " << y;
      last = code;
    }
    EXPECT_EQ (last, 255);
  }
  // Method 1 leaves the knee and anything below it alone.
  for (const XMVECTOR& px : { GreyPixel (1.26f), GreyPixel (0.2f), XMVECTOR { 1.0f, 0.2f, 0.1f, 1.0f }, GreyPixel (0.0f) })
  {
    const XMVECTOR out = PELA_HDR_TonemapPixel (px, 1, curve, defaults);
    EXPECT_NEAR (out.x, px.x * 0.3940887f, 1e-6f);
    EXPECT_NEAR (out.y, px.y * 0.3940887f, 1e-6f);
    EXPECT_NEAR (out.z, px.z * 0.3940887f, 1e-6f);
  }
  // Alpha is clamped.
  EXPECT_EQ (PELA_HDR_TonemapPixel (GreyPixel (0.5f, 3.0f), 1, curve, defaults).w, 1.0f);
}

TEST (PelaToneMapPixel, PiecewiseKeepsHueAndDefaultKeepsGrey)
{
  const PELA_HDR_ToneCurve      curve (12.5f);
  const PELA_HDR_AutoToneParams defaults;
  for (const XMVECTOR& px : { XMVECTOR { 4.0f, 3.5f, 3.0f, 1.0f }, XMVECTOR { 2.8f, 3.5f, 4.2f, 1.0f } })
  {
    const XMVECTOR out = PELA_HDR_TonemapPixel (px, 1, curve, defaults);
    ASSERT_LT (std::fmax (out.x, std::fmax (out.y, out.z)), 1.0f) << "no channel clipped";
    const XMVECTOR in  = PELA_HDR_ScRGBToICtCp (px);
    const XMVECTOR res = PELA_HDR_ScRGBToICtCp ({ out.x / 0.3940887f, out.y / 0.3940887f, out.z / 0.3940887f, 1.0f });
    EXPECT_LT (res.x, in.x) << "compressed";
    // Within the precision of the matrices (a ratio of small numbers); scaling only one of
    // them by r (about 0.93 here) would be off by 7 %.
    EXPECT_NEAR (res.y / res.z, in.y / in.z, 1e-2f * std::fabs (in.y / in.z)) << "Ct : Cp";
  }
  for (float y : { 0.5f, 3.0f, 20.0f, 100.0f })
  {
    const XMVECTOR out = PELA_HDR_TonemapDefaultPixel (GreyPixel (y), 0.75f);
    EXPECT_NEAR (out.x, out.y, 1e-3f * std::fabs (out.y) + 1e-6f) << y;
    EXPECT_NEAR (out.z, out.y, 1e-3f * std::fabs (out.y) + 1e-6f) << y;
  }
}

TEST (PelaToneMapPixel, AnalyzeAutoToneGoldenValues)
{
  // Expected values: the formulas evaluated in double precision.
  struct bin_s { float luminance; double weight; };
  struct analyze_case_s { const char* why; std::vector<bin_s> bins; float strength, knee, end; };
  const analyze_case_s cases [] = {
    { "empty",                 {},                                                0.0f,        0.52f,       0.78f },
    { "a dark scene",          { { 0.1f, 1000 }, { 0.5f, 10 } },                  0.0f,        0.52f,       0.78f },
    { "midtones, some highs",  { { 0.3f, 500 }, { 1.0f, 450 }, { 10.0f, 50 } },   0.17621527f, 0.52631778f, 0.78631778f },
    { "brighter midtones",     { { 0.6f, 600 }, { 1.5f, 340 }, { 12.0f, 60 } },   0.46690720f, 0.55063629f, 0.81063629f },
    { "a bright scene",        { { 2.0f, 100 }, { 10.0f, 300 }, { 40.0f, 100 } }, 1.2f,        0.6f,        0.86f },
  };
  for (const analyze_case_s& c : cases)
  {
    PELA_HDR_LuminanceHistogram h;
    h.Initialize ();
    for (const bin_s& b : c.bins)
      h.Add (b.luminance, b.weight);
    const PELA_HDR_AutoToneParams p = PELA_HDR_AnalyzeAutoTone (h);
    EXPECT_NEAR (p.strength, c.strength, 2e-5f) << c.why;
    EXPECT_NEAR (p.knee, c.knee, 2e-6f) << c.why;
    EXPECT_NEAR (p.end, c.end, 2e-6f) << c.why;
    if (c.strength > 0.0f)
    {
      EXPECT_GE (p.knee, 0.52f);
      EXPECT_LE (p.knee, 0.6f);
      EXPECT_GE (p.end, 0.78f);
      EXPECT_LE (p.end, 0.86f);
    }
  }
  // The histogram masks the sign bit: -0.0 and +0.0 share bin 0; luminance is clamped.
  PELA_HDR_LuminanceHistogram h;
  h.Initialize ();
  h.Add (-0.0f, 1.0);
  h.Add (0.0f, 1.0);
  h.Add (1e9f, 1.0);
  EXPECT_EQ (h.bins [0], 2.0);
  EXPECT_EQ (h.bins [0x57D0], 1.0);  // 125 as a half float
  h.Release ();
  EXPECT_TRUE (h.bins.empty ());
}

TEST (PelaToneMap, StatisticsAndTheLuminancePlaneMatchAPlainPass)
{
  // Rows of odd widths (a vector tail) with NaN, infinities, negatives, -0, a huge value
  // and values about the half floats' smallest normal at every position (as a colour and,
  // in every other row, as the alpha too), against a plain pass over the same pixels: the
  // range, every plane value's bits, the Auto Tone histogram's bins, and the percentile
  // read from the plane against the one that decodes the image again.
  const float inf = std::numeric_limits<float>::infinity ();
  // From half floats too (widths past one and two groups of eight, which the eight-lane
  // form widens itself), against the plain pass over the pixels as the row codec loads
  // them; 3e38 becomes an infinity there, 7e-8 and 1e-6 half subnormals.
  const float odd [] = { kNaN, inf, -inf, -2.0f, -0.0f, 3.0e38f, 0.25f, 1e-6f, 2.9e-4f, 7e-8f, 700.0f };
  for (const DXGI_FORMAT format : { DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT })
  for (size_t width : { size_t (1), size_t (7), size_t (13), size_t (21) })
    for (size_t at = 0; at < width; ++at)
    {
      std::vector<XMVECTOR> px;
      for (size_t y = 0; y < std::size (odd); ++y)
        for (size_t x = 0; x < width; ++x)
        {
          const float v = 0.1f + 0.37f * float ((x * 7 + y * 3) % 11);
          px.push_back (x == at ? XMVECTOR { odd [y], y > 6 ? 0.0f : v, 0.5f * v, y % 2 ? odd [y] : 0.7f }
                                : XMVECTOR { v, 0.9f * v, 1.1f * v, 1.0f });
        }
      const ScratchImage img = MakeImage (width, std::size (odd), px, format);
      const Image&       src = *img.GetImage (0, 0, 0);
      for (size_t y = 0; y < src.height; ++y)
        ASSERT_TRUE (LoadScanline (px.data () + y * width, width, src.pixels + y * src.rowPitch, src.rowPitch, format));

      float maxY = 0.0f, minY = INFINITY;
      for (const XMVECTOR& p : px)
      {
        const float Y = PELA_HDR_Luminance (p);
        maxY = (Y > maxY) ? Y : maxY;
        minY = (Y < minY) ? Y : minY;
      }
      std::vector<float> plane (px.size () + 1, -7.0f);
      PELA_HDR_LuminanceStats stats;
      ASSERT_EQ (PELA_HDR_MeasureLuminance (src, false, 1.0f, stats, plane.data (), width * sizeof (float)), S_OK);
      EXPECT_EQ (stats.maxY, maxY) << "width " << width << ", odd pixel at " << at;
      EXPECT_EQ (stats.minY, minY) << "width " << width << ", odd pixel at " << at;
      for (size_t i = 0; i < px.size (); ++i)
      {
        const float Y = PELA_HDR_Luminance (px [i]);
        uint32_t    a, b;
        std::memcpy (&a, &Y, 4);
        std::memcpy (&b, &plane [i], 4);
        ASSERT_TRUE (a == b || (std::isnan (Y) && std::isnan (plane [i]))) << "pixel " << i << ", width " << width;
      }
      EXPECT_EQ (plane.back (), -7.0f) << "nothing is written past the plane";

      PELA_HDR_LuminanceHistogram plain;
      plain.Initialize ();
      for (const XMVECTOR& p : px)
      {
        const float y = PELA_HDR_Luminance (p) * 0.85f;
        if (std::isfinite (p.w) && p.w > 0.0f && std::isfinite (y))
          plain.Add (y, std::min (p.w, 1.0f));
      }
      PELA_HDR_LuminanceStats counted;
      ASSERT_EQ (PELA_HDR_MeasureLuminance (src, true, 0.85f, counted, plane.data (), width * sizeof (float)), S_OK);
      ASSERT_EQ (counted.histogram.bins.size (), plain.bins.size ());
      for (size_t i = 0; i < plain.bins.size (); ++i)
        ASSERT_EQ (counted.histogram.bins [i], plain.bins [i]) << "bin " << i << ", width " << width << ", odd pixel at " << at;
      EXPECT_EQ (counted.maxY, maxY);

      PELA_HDR_PercentileHistogram::percentile_s fromImage, fromPlane;
      ASSERT_EQ (PELA_HDR_LuminancePercentile (src, stats.minY, stats.maxY, 99.94, fromImage), S_OK);
      ASSERT_EQ (PELA_HDR_LuminancePercentile (src, plane.data (), width * sizeof (float), stats.minY, stats.maxY, 99.94,
                                               fromPlane), S_OK);
      EXPECT_EQ (fromPlane.found, fromImage.found);
      EXPECT_EQ (fromPlane.bin, fromImage.bin);
      // (an infinite range makes the value NaN on both)
      EXPECT_TRUE (fromPlane.value == fromImage.value || (std::isnan (fromPlane.value) && std::isnan (fromImage.value)))
        << fromPlane.value << " against " << fromImage.value;
    }

  // A grey ramp across the half floats' whole range (subnormal, normal, clamped): every
  // pixel's bin as the one-value form gives it.
  std::vector<XMVECTOR> ramp;
  for (size_t k = 0; k < 4099; ++k)
  {
    const float v = 1e-9f * std::pow (2e11f, float (k) / 4098.0f);
    ramp.push_back ({ v, v, v, 1.0f });
  }
  const ScratchImage img = MakeImage (ramp.size (), 1, ramp);
  PELA_HDR_LuminanceHistogram plain;
  plain.Initialize ();
  for (const XMVECTOR& p : ramp)
    plain.Add (PELA_HDR_Luminance (p), 1.0);
  PELA_HDR_LuminanceStats counted;
  ASSERT_EQ (PELA_HDR_MeasureLuminance (*img.GetImage (0, 0, 0), true, 1.0f, counted), S_OK);
  for (size_t i = 0; i < plain.bins.size (); ++i)
    ASSERT_EQ (counted.histogram.bins [i], plain.bins [i]) << "bin " << i;
}
