// ov_image_fastmath: single-precision log2, exp2 and pow for the per-pixel passes.
//
// MinGW's float pow runs near a microsecond a call; a pixel pass with a few of them per
// pixel is two orders of magnitude slower than its memory traffic.  These forms are plain
// arithmetic on the float's bits, close to the library's within a few float roundings:
//   Log2   absolute error below 2e-7 + 1 ulp of the result, for every positive normal x;
//   Exp2   relative error below 4e-7 for x in [-126, 127];
//   Pow    x^y = Exp2 (y Log2 x), so its relative error grows with |y Log2 x|.
// Domain: Log2 and Pow take positive normal inputs only (callers keep 0, negatives, NaN,
// infinities and denormals away, or take the exact path for them); Exp2 clamps its input
// to [-126, 127].  tests/utility/ov_image states the measured error against double.
#pragma once

#include <cstdint>
#include <cstring>

namespace OV_FastMath
{
  inline float Log2 (float x)
  {
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    int32_t  e = int32_t ((bits >> 23) & 0xFFu) - 127;
    uint32_t mbits = (bits & 0x007FFFFFu) | 0x3F800000u;  // mantissa as a float in [1, 2)
    // Centre the mantissa on 1: [sqrt(1/2), sqrt(2)) keeps the series argument small.
    if (mbits > 0x3FB504F3u)
    {
      mbits -= 0x00800000u;
      ++e;
    }
    float m;
    std::memcpy (&m, &mbits, sizeof m);
    // ln m = 2 atanh t, t = (m - 1) / (m + 1), |t| < 0.1716: five odd terms reach 1e-9.
    const float t  = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float s  = 1.0f + t2 * (0.33333334f + t2 * (0.2f + t2 * (0.14285715f + t2 * 0.11111111f)));
    return float (e) + t * s * 2.8853900817779268f;  // 2 / ln 2
  }

  inline float Exp2 (float x)
  {
    x = (x > -126.0f) ? (x < 127.0f ? x : 127.0f) : -126.0f;  // NaN becomes -126
    // x = n + f with f in [-0.5, 0.5]; 2^f by its Taylor series in f ln 2 to the 7th power.
    const float   r = x + (x >= 0.0f ? 0.5f : -0.5f);
    const int32_t n = int32_t (r);
    const float   f = x - float (n);
    const float   p = 1.0f + f * (0.6931472f + f * (0.2402265f + f * (0.05550411f + f * (0.009618129f +
                      f * (0.0013333558f + f * (0.00015403530f + f * 0.000015252734f))))));
    const uint32_t scale = uint32_t (n + 127) << 23;
    float s;
    std::memcpy (&s, &scale, sizeof s);
    return p * s;
  }

  inline float Pow (float x, float y)
  {
    return Exp2 (y * Log2 (x));
  }
}
