// The viewer's HDR colour functions (see pela_hdr_math.h).
#include "pela_hdr_math.h"

#include "utility/ov_image/ov_image_pq.h"

#include <algorithm>
#include <cmath>

// Scales scRGB to the 0..1 range PQ encodes and clamps there, so negative input gives the code of
// black and input above the PQ peak gives the top code.
double PELA_HDR_EncodePQ (double scRGB)
{
  double y = scRGB * OV_PQ::kScRGBToPQScale;
  y = (y > 0.0) ? std::min (y, 1.0) : 0.0;  // NaN fails the test and becomes 0
  return OV_PQ::Encode (y);
}

// Clamps the code to 0..1 before decoding, with NaN again ending as 0, so the result lies between
// black and the PQ peak in scRGB units.
double PELA_HDR_DecodePQ (double code)
{
  code = (code > 0.0) ? std::min (code, 1.0) : 0.0;
  return OV_PQ::Decode (code) * OV_PQ::kPQScaleToScRGB;
}

float PELA_HDR_SmoothStep (float edge0, float edge1, float x)
{
  float t = (x - edge0) / (edge1 - edge0);
  // The comparison is false for NaN, so equal edges with x on them (0/0) yield 0. As an example of
  // the curve, t = 0.25 returns 0.0625 * 2.5 = 0.15625.
  t = (t > 0.0f) ? std::min (t, 1.0f) : 0.0f;
  return t * t * (3.0f - 2.0f * t);
}

float PELA_HDR_PQ120Nits (void)
{
  // scRGB 1.0 is 80 nits, so 1.5 is 120 nits; likewise 2.5375 below is 203. Each code is computed
  // on the first call and kept.
  static const float k = static_cast<float> (PELA_HDR_EncodePQ (1.5));
  return k;
}

float PELA_HDR_PQ203Nits (void)
{
  static const float white = static_cast<float> (PELA_HDR_EncodePQ (2.5375));
  return white;
}

float PELA_HDR_AutoToneParams::Gain (float x) const
{
  if (strength == 0.0f || std::isnan (strength))
    return 1.0f;
  const float p = static_cast<float> (PELA_HDR_EncodePQ (x));
  // The weight climbs from 0 at code 0.25 to 1 at knee, then falls back to 0 at end. Both branches
  // give 1 at knee, so the gain has no jump there.
  const float w = (p < knee) ? PELA_HDR_SmoothStep (0.25f, knee, p) : 1.0f - PELA_HDR_SmoothStep (knee, end, p);
  // Strength is in stops: at full weight 1 halves the value and -1 doubles it.
  return std::exp2 (-(w * strength));
}

// b is the curve's peak code and is divided by squared, so it must not be 0; the constructor's
// lower bound on peak ensures that.
float PELA_HDR_ToneCurveShape (float a, float b)
{
  const float k = PELA_HDR_PQ120Nits ();
  return (std::pow (a, 1.18f) + std::pow (a, 2.18f) * k / (b * b)) / (1.0f + a / k);
}

PELA_HDR_ToneCurve::PELA_HDR_ToneCurve (float peakScRGB)
{
  knee  = PELA_HDR_kToneCurveKnee;
  // A peak below 203 nits, or NaN, is raised to 203 nits. base and scale depend on this value, so
  // the assignments must stay in this order.
  peak  = std::max (static_cast<float> (PELA_HDR_EncodePQ (peakScRGB)), PELA_HDR_PQ203Nits ());
  base  = PELA_HDR_ToneCurveShape (knee, peak);
  scale = (PELA_HDR_PQ203Nits () - knee) / (PELA_HDR_ToneCurveShape (peak, peak) - base);
}

float PELA_HDR_ToneCurve::Evaluate (float pq) const
{
  // Written as a negation so that NaN is returned unchanged too.
  if (! (pq > knee))
    return pq;
  // At knee the shape equals base, so the curve joins the identity part. At peak and beyond, scale
  // brings the result to the 203-nit code.
  return knee + (PELA_HDR_ToneCurveShape (std::min (pq, peak), peak) - base) * scale;
}

DirectX::XMVECTOR PELA_HDR_ScRGBToICtCp (const DirectX::XMVECTOR& p)
{
  const float X = 0.4123908f * p.x + 0.35758433f * p.y + 0.1804808f * p.z;
  const float Y = PELA_HDR_Luminance (p);
  const float Z = 0.019330818f * p.x + 0.11919478f * p.y + 0.95053214f * p.z;
  constexpr float kPQScale = static_cast<float> (OV_PQ::kPQScaleToScRGB);
  // Negative cone responses, possible for out-of-gamut colours, are cut to 0 before PQ encoding.
  // The division turns scRGB units into PQ's 0..1 range.
  const float L = std::max ( 0.3592f * X + 0.6976f * Y - 0.0358f * Z, 0.0f) / kPQScale;
  const float M = std::max (-0.1922f * X + 1.1004f * Y + 0.0755f * Z, 0.0f) / kPQScale;
  const float S = std::max ( 0.0070f * X + 0.0749f * Y + 0.8434f * Z, 0.0f) / kPQScale;
  const float lp = OV_PQ::Encode (L), mp = OV_PQ::Encode (M), sp = OV_PQ::Encode (S);
  // The Ct and Cp weights each sum to 0, so equal lp, mp and sp (a grey) give zero chroma. Alpha
  // is not carried over.
  return { 0.5f * lp + 0.5f * mp, 1.6137f * lp - 3.3234f * mp + 1.7097f * sp, 4.378f * lp - 4.2455f * mp - 0.1325f * sp,
           0.0f };
}

DirectX::XMVECTOR PELA_HDR_ICtCpToScRGB (const DirectX::XMVECTOR& v)
{
  const float I = v.x, Ct = v.y, Cp = v.z;
  const float lp = std::max (I + 0.0086051458f * Ct + 0.11103561f * Cp, 0.0f);
  const float mp = std::max (I - 0.0086051458f * Ct - 0.11103561f * Cp, 0.0f);
  const float sp = std::max (I + 0.56004888f * Ct - 0.32063746f * Cp, 0.0f);

  constexpr float kToScRGB = static_cast<float> (OV_PQ::kPQScaleToScRGB);
  const float L = OV_PQ::Decode (lp) * kToScRGB;
  const float M = OV_PQ::Decode (mp) * kToScRGB;
  const float S = OV_PQ::Decode (sp) * kToScRGB;

  const float X =  2.0701799f * L - 1.3264569f * M + 0.20661601f * S;
  const float Y =  0.36498824f * L + 0.68046737f * M - 0.045421753f * S;
  const float Z = -0.049595542f * L - 0.049421161f * M + 1.1879959f * S;

  // Components may come out negative for colours outside the BT.709 primaries; they are not
  // clamped here. Alpha is set to 1 whatever v.w held.
  return { 3.2409699f * X - 1.5373832f * Y - 0.49861076f * Z,
          -0.96924365f * X + 1.8759675f * Y + 0.041555058f * Z,
           0.055630080f * X - 0.20397696f * Y + 1.0569715f * Z,
           1.0f };
}
