// The viewer's HDR colour functions: PQ, smoothstep, Auto Tone gain and the shoulder curve.
#include <gtest/gtest.h>

#include "output/pela_hdr_math.h"

#include <cmath>
#include <limits>

TEST (PelaHdrMath, EncodePQTellingValues)
{
  struct pq_case_s { const char* why; double scRGB; double pq; };
  const pq_case_s cases [] = {
    { "0",           0.0,                                   7.3095590e-7 },
    { "negative",   -3.0,                                   7.3095590e-7 },
    { "NaN",         std::numeric_limits<double>::quiet_NaN (), 7.3095590e-7 },
    { "80 nits",     1.0,                                   0.48585677 },
    { "101.5 nits",  101.5 / 80.0,                          0.50957346 },
    { "120 nits",    1.5,                                   0.52648713 },
    { "203 nits",    2.5375,                                0.58068888 },
    { "1000 nits",   12.5,                                  0.75182710 },
    { "10000 nits",  125.0,                                 1.0 },
    { "above",       500.0,                                 1.0 },
  };
  for (const pq_case_s& c : cases)
    EXPECT_NEAR (PELA_HDR_EncodePQ (c.scRGB), c.pq, 5e-8) << c.why;  // the values as printed
  EXPECT_EQ (PELA_HDR_EncodePQ (125.0), 1.0);
  // The EOTF undoes it.
  for (double v : { 0.01, 1.0, 2.5375, 12.5, 100.0 })
    EXPECT_NEAR (PELA_HDR_DecodePQ (PELA_HDR_EncodePQ (v)), v, v * 1e-9);
  EXPECT_NEAR (PELA_HDR_PQ120Nits (), 0.52648711f, 1e-7f);
  EXPECT_NEAR (PELA_HDR_PQ203Nits (), 0.58068889f, 1e-7f);
}

TEST (PelaHdrMath, SmoothStepAndGain)
{
  EXPECT_EQ (PELA_HDR_SmoothStep (0.2f, 0.6f, 0.1f), 0.0f);
  EXPECT_EQ (PELA_HDR_SmoothStep (0.2f, 0.6f, 0.9f), 1.0f);
  EXPECT_FLOAT_EQ (PELA_HDR_SmoothStep (0.2f, 0.6f, 0.4f), 0.5f);
  EXPECT_EQ (PELA_HDR_SmoothStep (0.2f, 0.6f, NAN), 0.0f);

  const PELA_HDR_AutoToneParams defaults;
  for (float x : { 0.0f, 1.0f, 2.5375f, 50.0f, 125.0f })
    EXPECT_EQ (defaults.Gain (x), 1.0f);
  // Strongest at the knee (w = 1), none below PQ 0.25 or above the end.
  const PELA_HDR_AutoToneParams tone { 1.0f, 0.55f, 0.8f };
  const float atKnee = float (PELA_HDR_DecodePQ (0.55));
  EXPECT_NEAR (tone.Gain (atKnee), 0.5f, 1e-4f);
  EXPECT_EQ (tone.Gain (float (PELA_HDR_DecodePQ (0.2))), 1.0f);
  EXPECT_EQ (tone.Gain (float (PELA_HDR_DecodePQ (0.9))), 1.0f);
}

TEST (PelaHdrMath, ToneCurveFields)
{
  struct curve_case_s { const char* why; float peakScRGB; float peak, base, scale; };
  const curve_case_s cases [] = {
    { "1000 nits",            12.5f,   0.75182712f, 0.33821335f, 0.43919107f },
    { "203 nits",             2.5375f, 0.58068889f, 0.41183367f, 1.0843574f  },
    { "below 203 nits",       1.0f,    0.58068889f, 0.41183367f, 1.0843574f  },
    { "zero",                 0.0f,    0.58068889f, 0.41183367f, 1.0843574f  },
  };
  for (const curve_case_s& c : cases)
  {
    const PELA_HDR_ToneCurve curve (c.peakScRGB);
    EXPECT_EQ (curve.knee, 0.50957346f) << c.why;
    EXPECT_NEAR (curve.peak, c.peak, 2e-7f) << c.why;
    EXPECT_NEAR (curve.base, c.base, 2e-6f) << c.why;
    EXPECT_NEAR (curve.scale, c.scale, 2e-5f) << c.why;
    // The knee is a fixed point and the peak lands on SDR reference white.
    EXPECT_NEAR (curve.Evaluate (curve.knee), curve.knee, 1e-6f) << c.why;
    EXPECT_NEAR (curve.Evaluate (curve.peak), PELA_HDR_PQ203Nits (), 2e-6f) << c.why;
  }
  // The 1000-nit curve's telling points, in nits.
  const PELA_HDR_ToneCurve curve (12.5f);
  auto nits = [&] (double in) { return PELA_HDR_DecodePQ (curve.Evaluate (float (PELA_HDR_EncodePQ (in / 80.0)))) * 80.0; };
  EXPECT_NEAR (nits (151.0), 114.0, 1.0);
  EXPECT_NEAR (nits (621.0), 175.0, 1.0);
  EXPECT_NEAR (nits (1000.0), 203.0, 0.5);
  EXPECT_NEAR (nits (5000.0), 203.0, 0.5);  // above the peak: cut at it
}

TEST (PelaHdrMath, ICtCpRoundTripsGrey)
{
  // A grey of Y scRGB has L = M = S = Y, so I = PQ (Y / 125) and Ct = Cp = 0.
  for (float y : { 0.5f, 1.0f, 2.5375f, 40.0f })
  {
    const float I = float (PELA_HDR_EncodePQ (y));
    const DirectX::XMVECTOR rgb = PELA_HDR_ICtCpToScRGB ({ I, 0.0f, 0.0f, 0.0f });
    EXPECT_NEAR (rgb.x, y, y * 2e-3f);
    EXPECT_NEAR (rgb.y, y, y * 2e-3f);
    EXPECT_NEAR (rgb.z, y, y * 2e-3f);
    EXPECT_EQ (rgb.w, 1.0f);
  }
}
