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
#include <cstdint>
#include <cstring>

#include "utility/ov_image/ov_image_pq_layout.h"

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

  // The tables behind EncodeFast and DecodeFast (ov_image_pq_layout.h gives the layout).
  // Each step holds a quadratic in the step's fraction through the curve at three
  // Chebyshev nodes of the step, fitted in double: the error stays near the float rounding
  // of the result (the tone mapper needs that much: a saturated colour comes back to RGB
  // through a matrix that cancels most of L, M and S, so a small relative error in one of
  // them shows).  Inline, so that per-pixel loops make no call.
  template <int StepBits>
  struct fast_table_t
  {
    static constexpr int      kStepBits  = StepBits;
    static constexpr int      kOctaves   = layout::kOctaves;
    static constexpr uint32_t kSteps     = 1u << kStepBits;
    static constexpr uint32_t kEntries   = kOctaves * kSteps + 1;
    static constexpr uint32_t kLowBits   = 23 - kStepBits;  // the fraction within a step
    static constexpr uint32_t kFirstBits = layout::kFirstBits;
    static constexpr uint32_t kOneBits   = layout::kOneBits;

    alignas (16) float entry [kEntries][4];  // c0, c1, c2, 0

    static bool InTable (uint32_t bits) { return bits - kFirstBits <= kOneBits - kFirstBits; }

    // bits: a float in [2^-64, 1].
    float Lookup (uint32_t bits) const
    {
      const float* c = entry [(bits - kFirstBits) >> kLowBits];
      const float  f = float (bits & ((1u << kLowBits) - 1u)) * (1.0f / float (1u << kLowBits));
      return c [0] + f * (c [1] + f * c [2]);
    }

    // The entries as the vector kernels read them.
    const float* Coefficients (void) const { return &entry [0][0]; }
  };

  using encode_table_s = fast_table_t<layout::kEncodeStepBits>;
  using decode_table_s = fast_table_t<layout::kDecodeStepBits>;

  const encode_table_s* _BuildEncodeTable (void);
  const decode_table_s* _BuildDecodeTable (void);
  float                 _EncodeFastSlow (float linear);  // outside the table
  float                 _DecodeFastSlow (float code);

  inline const encode_table_s& EncodeTable (void)
  {
    static const encode_table_s* table = _BuildEncodeTable ();
    return *table;
  }

  inline const decode_table_s& DecodeTable (void)
  {
    static const decode_table_s* table = _BuildDecodeTable ();
    return *table;
  }

  inline float EncodeFast (const encode_table_s& table, float linear)
  {
    uint32_t bits;
    std::memcpy (&bits, &linear, sizeof bits);
    return encode_table_s::InTable (bits) ? table.Lookup (bits) : _EncodeFastSlow (linear);
  }

  inline float DecodeFast (const decode_table_s& table, float code)
  {
    uint32_t bits;
    std::memcpy (&bits, &code, sizeof bits);
    if (decode_table_s::InTable (bits))
    {
      // The curve is 0 up to c1^m2 and its step there bends sharply: no negative light.
      const float v = table.Lookup (bits);
      return v > 0.0f ? v : 0.0f;
    }
    return _DecodeFastSlow (code);
  }

  inline float EncodeFast (float linear) { return EncodeFast (EncodeTable (), linear); }
  inline float DecodeFast (float code) { return DecodeFast (DecodeTable (), code); }

  // Decode (code / 1023.0f) in single precision for each 10-bit code: the exact decode of
  // every value a 10-bit UNORM channel can hold (the row codec loads code / 1023.0f).
  const float* DecodeTable10 (void);
}
