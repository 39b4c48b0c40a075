// pela_hdr_math: the viewer's small HDR colour functions, shared by the renderer, the HDR
// PNG writer and the tone mapper.
//
// Units: linear scRGB (1.0 = 80 cd/m2); PQ code values 0..1 where 1.0 = 10000 cd/m2 =
// 125.0 scRGB.  Pure functions without state apart from two values computed once; they
// allocate nothing.  The PQ curve itself is the image layer's (OV_PQ).
//
// Index:
//   PELA_HDR_Luminance .......... Y of linear BT.709
//   PELA_HDR_EncodePQ ........... scRGB -> PQ code value (double)
//   PELA_HDR_DecodePQ ........... PQ code value -> scRGB (double)
//   PELA_HDR_SmoothStep ......... Hermite step
//   PELA_HDR_AutoToneParams ..... strength, knee, end and the Auto Tone gain
//   PELA_HDR_ToneCurveShape ..... the shoulder's shape function
//   PELA_HDR_ToneCurve .......... the shoulder curve from the knee to SDR reference white
//   PELA_HDR_ScRGBToICtCp ....... linear BT.709 scRGB -> PQ ICtCp
//   PELA_HDR_ICtCpToScRGB ....... PQ ICtCp -> linear BT.709 scRGB
#pragma once

#include "utility/ov_image/ov_image_core.h"

// Luminance of linear BT.709 scRGB: the Y row of the RGB-to-XYZ matrix.
inline float PELA_HDR_Luminance (const DirectX::XMVECTOR& p)
{
  return 0.212639f * p.x + 0.71516865f * p.y + 0.07219232f * p.z;
}

// PQ of 101.5 nits: below it the shoulder curve leaves values alone.
constexpr float PELA_HDR_kToneCurveKnee = 0.50957346f;

// scRGB -> PQ: x x 0.008 clamped to [0, 1] (NaN as 0), then the inverse EOTF.
double PELA_HDR_EncodePQ (double scRGB);
// PQ -> scRGB: the EOTF x 125, in double precision; code clamped to [0, 1] (NaN as 0).
double PELA_HDR_DecodePQ (double code);

// t = (x - edge0) / (edge1 - edge0) clamped to [0, 1] (NaN as 0); t^2 (3 - 2t).
float  PELA_HDR_SmoothStep (float edge0, float edge1, float x);

// PQ of 120 nits (k) and of 203 nits, SDR reference white; computed once.
float  PELA_HDR_PQ120Nits (void);
float  PELA_HDR_PQ203Nits (void);

struct PELA_HDR_AutoToneParams
{
  float strength = 0.0f;   // 0 disables auto tone
  float knee     = 0.52f;  // PQ level where the darkening peaks
  float end      = 0.78f;  // PQ level above which highlights are left alone

  // A multiplier in (0, 1] for a luminance x in scRGB: 1 when strength is 0 (or NaN),
  // else 2^-(w x strength) with w rising from PQ 0.25 to the knee and falling to end.
  float Gain (float x) const;
};

// (a^1.18 + a^2.18 k / b^2) / (1 + a / k), single precision, k = PQ of 120 nits.
float  PELA_HDR_ToneCurveShape (float a, float b);

struct PELA_HDR_ToneCurve
{
  float knee  = PELA_HDR_kToneCurveKnee;
  float peak  = 0.0f;  // PQ of the content peak, never below PQ of 203 nits
  float base  = 0.0f;
  float scale = 0.0f;

  // For the content peak in scRGB.
  explicit PELA_HDR_ToneCurve (float peakScRGB);

  // A PQ value above the knee through the shoulder (the knee maps to itself, peak to PQ
  // of 203 nits); values at or below the knee unchanged.
  float Evaluate (float pq) const;
};

// Linear BT.709 scRGB -> (I, Ct, Cp, 0): RGB to XYZ, XYZ to LMS, each clamped at 0 and
// taken to the PQ scale (/ 125), PQ-encoded in single precision, then the ICtCp rows.
DirectX::XMVECTOR PELA_HDR_ScRGBToICtCp (const DirectX::XMVECTOR& rgb);

// (I, Ct, Cp, -) -> (R, G, B, 1), linear BT.709 scRGB, single precision; the inverse of
// PELA_HDR_ScRGBToICtCp.
DirectX::XMVECTOR PELA_HDR_ICtCpToScRGB (const DirectX::XMVECTOR& ictcp);
