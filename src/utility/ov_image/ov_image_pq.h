// ov_image_pq: the SMPTE ST 2084 (PQ) transfer pair, shared by the image layer and the
// viewer's HDR maths so that the curve has one home.
//
// Linear light is on the PQ scale, 0..1 for 0..10000 cd/m2 (scRGB x 0.008).  The functions
// are templates so callers choose the precision their formula needs (float or double);
// the constants are the standard's exact binary fractions.  Neither clamps: callers clamp
// their inputs where their formula asks for it.
//
// EncodeFast and DecodeFast are the per-pixel forms in single precision, without a pow
// call on their common path (tests/utility/ov_image states their error against the
// double-precision curve):
//   EncodeFast, DecodeFast  tables over the input's exponent and top mantissa bits, a
//               quadratic per step: relative error near the float rounding (encode below
//               2e-7 on [2^-64, 1]; decode below 1e-6 where the result is above 1e-5,
//               absolute below 1e-11 under it).
// Both give what Encode and Decode give for 0, NaN, infinities, negative inputs and inputs
// outside the fast range (they take the exact path there).
#pragma once

#include <algorithm>
#include <cmath>

namespace OV_PQ
{
  constexpr double kM1 = 0.1593017578125;  // 2610 / 16384
  constexpr double kM2 = 78.84375;         // 2523 / 4096 x 128
  constexpr double kC1 = 0.8359375;        // 3424 / 4096
  constexpr double kC2 = 18.8515625;       // 2413 / 4096 x 32
  constexpr double kC3 = 18.6875;          // 2392 / 4096 x 32

  // scRGB 1.0 (80 cd/m2) on the PQ scale, and its inverse.
  constexpr double kScRGBToPQScale = 0.008;
  constexpr double kPQScaleToScRGB = 125.0;

  // Linear (0..1 of 10000 cd/m2) -> code value: the inverse EOTF.
  template <typename T>
  inline T Encode (T linear)
  {
    const T a = std::pow (linear, T (kM1));
    return std::pow ((T (kC1) + T (kC2) * a) / (T (1) + T (kC3) * a), T (kM2));
  }

  // Code value -> linear (0..1 of 10000 cd/m2): the EOTF.
  template <typename T>
  inline T Decode (T code)
  {
    const T p = std::pow (code, T (1.0 / kM2));
    const T u = std::max (p - T (kC1), T (0)) / (T (kC2) - T (kC3) * p);
    return std::pow (u, T (1.0 / kM1));
  }

  float EncodeFast (float linear);
  float DecodeFast (float code);
}
