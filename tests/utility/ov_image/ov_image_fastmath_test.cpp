// The per-pixel transfer forms against the exact curves: the error bounds the headers
// promise, measured over dense sweeps, the exact answers for the inputs the fast forms
// hand on, and the 8-bit sRGB encoder byte for byte as the pow form.
#include <gtest/gtest.h>

#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_fastmath.h"
#include "utility/ov_image/ov_image_pq.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
  // Copying the bytes reinterprets them without breaking the aliasing rules, as a pointer cast
  // would.
  float FromBits (uint32_t b)
  {
    float f;
    std::memcpy (&f, &b, sizeof f);
    return f;
  }

  // NaN never equals itself, so two NaNs are matched explicitly. 0 and -0 count as the same, so
  // the sign of a zero is not checked.
  bool SameFloat (float a, float b)
  {
    return (std::isnan (a) && std::isnan (b)) || a == b;
  }
}

TEST (OvImageFastMath, Log2AndExp2WithinTheirBounds)
{
  double log2Error = 0.0, exp2Error = 0.0;
  for (double e = -125.0; e < 128.0; e += 0.000731)
  {
    const float x = float (std::exp2 (e));
    // The reference is taken from the rounded float x, not from e. One ulp of the result is
    // subtracted first: 2^-23 while |e| is below 2, 2^-17 at e = 100. What remains is the excess
    // that the bound limits.
    log2Error = std::max (log2Error, std::fabs (double (OV_FastMath::Log2 (x)) - std::log2 (double (x))) -
                                       std::ldexp (1.0, std::ilogb (std::max (std::fabs (e), 1.0)) - 23));
  }
  // Whole exponents from -126 to 127 keep the results normal floats, so a relative error makes
  // sense throughout.
  for (double e = -126.0; e <= 127.0; e += 0.000613)
  {
    const float  x    = float (e);
    const double want = std::exp2 (double (x));
    exp2Error = std::max (exp2Error, std::fabs (double (OV_FastMath::Exp2 (x)) - want) / want);
  }
  std::printf ("[ figures  ] log2 absolute error beyond 1 ulp %.3g, exp2 relative error %.3g\n", log2Error, exp2Error);
  EXPECT_LT (log2Error, 2e-7);
  EXPECT_LT (exp2Error, 4e-7);
}

TEST (OvImageFastMath, PQFormsWithinTheirBoundsOfTheDoubleCurve)
{
  double encodeError = 0.0, decodeError = 0.0, decodeSmall = 0.0;
  // Every 61st float from 2^-64 to 1: all exponents, mantissas at many phases.
  for (uint32_t bits = 0x1F800000u; bits <= 0x3F800000u; bits += 61)
  {
    const float  x = FromBits (bits);
    const double e = OV_PQ::Encode<double> (x);
    encodeError = std::max (encodeError, std::fabs (double (OV_PQ::EncodeFast (x)) - e) / e);
    const double d = OV_PQ::Decode<double> (x), got = OV_PQ::DecodeFast (x);
    // The decode curve reaches 0 before its input does, so a relative error there would divide by
    // zero or magnify tiny differences. Small results are held to an absolute bound instead.
    if (d > 1e-5)
      decodeError = std::max (decodeError, std::fabs (got - d) / d);
    else
      decodeSmall = std::max (decodeSmall, std::fabs (got - d));
  }
  std::printf ("[ figures  ] PQ encode relative error %.3g; decode relative error %.3g (absolute %.3g below 1e-5)\n",
               encodeError, decodeError, decodeSmall);
  EXPECT_LT (encodeError, 2e-7);
  EXPECT_LT (decodeError, 1e-6);
  EXPECT_LT (decodeSmall, 1e-11);
}

TEST (OvImageFastMath, InputsOutsideTheFastRangeGiveTheExactAnswer)
{
  const float kInf = std::numeric_limits<float>::infinity (), kNaN = std::numeric_limits<float>::quiet_NaN ();
  // Zeros, negatives, NaN, infinities, values below 2^-64 (one of them denormal) and values above
  // 1. Equality is exact because these inputs must get the exact form's result, not an
  // approximation.
  const float inputs [] = { 0.0f, -0.0f, -0.25f, kNaN, kInf, -kInf, 1e-30f, 1e-40f, 1.5f, 125.0f };
  for (float x : inputs)
  {
    EXPECT_TRUE (SameFloat (OV_PQ::EncodeFast (x), OV_PQ::Encode (x))) << "encode " << x;
    EXPECT_TRUE (SameFloat (OV_PQ::DecodeFast (x), OV_PQ::Decode (x))) << "decode " << x;
  }
  // The ends of the fast range.
  EXPECT_NEAR (OV_PQ::EncodeFast (1.0f), 1.0f, 1e-6f);
  EXPECT_EQ (OV_PQ::DecodeFast (0.0f), 0.0f);
  EXPECT_NEAR (OV_PQ::DecodeFast (1.0f), 1.0f, 1e-5f);
}

TEST (OvImageFastMath, SRGB8EncoderIsThePowFormByteForByte)
{
  // The comparison is false for NaN, so NaN becomes 0 along with the negatives, and infinity is
  // cut to 1.
  const auto exact = [] (float v) {
    const float c = (v > 0.0f) ? std::fmin (v, 1.0f) : 0.0f;
    return uint8_t (DirectX::QuantizeUNORM (DirectX::LinearToSRGB (c), 255.0f));
  };
  size_t checked = 0;
  // Dense over [0, 1], and every float within 64 ulps of each code boundary (found by a
  // walk of the exact form).
  for (uint32_t i = 0; i <= 1u << 20; ++i)
  {
    // Both numbers are exact floats and the divisor is a power of two, so no rounding shifts the
    // sample points.
    const float v = float (i) / float (1u << 20);
    ASSERT_EQ (DirectX::EncodeSRGB8 (v), exact (v)) << v;
    ++checked;
  }
  // Starts at 2^-15, below the first code boundary at about 0.00015. A step of 4099 floats changes
  // the value by less than 0.05 percent, far less than the width of a code, so no step jumps over
  // a whole code.
  for (uint32_t bits = 0x38000000u; bits < 0x3F800000u; bits += 4099)
  {
    const float v = FromBits (bits);
    // Different codes at the two ends mean a boundary lies between them; every float of the step
    // and 64 beyond it is then compared.
    if (exact (v) != exact (FromBits (bits + 4099)))
      for (uint32_t b = bits; b <= bits + 4099 + 64; ++b)
      {
        ASSERT_EQ (DirectX::EncodeSRGB8 (FromBits (b)), exact (FromBits (b))) << FromBits (b);
        ++checked;
      }
  }
  const float kNaN = std::numeric_limits<float>::quiet_NaN (), kInf = std::numeric_limits<float>::infinity ();
  for (float v : { kNaN, -kInf, -1.0f, -0.0f, 1e-30f, 1.0f, 1.5f, kInf })
    EXPECT_EQ (DirectX::EncodeSRGB8 (v), exact (v)) << v;
  std::printf ("[ figures  ] %zu values checked\n", checked);
}
