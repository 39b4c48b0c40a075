// Per-pixel forms of the PQ curve (see ov_image_pq.h).
#include "utility/ov_image/ov_image_pq.h"
#include "utility/ov_image/ov_image_fastmath.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace OV_PQ
{
  namespace
  {
    // The encode table covers [2^-64, 1]: kOctaves octaves of kSteps equal steps each, and
    // one last entry for 1.0 itself.  Below 2^-64 the curve is within 1e-7 of its value at
    // 0 but the exact path is taken anyway: such inputs are rare.
    constexpr int      kStepBits = 7;
    constexpr int      kOctaves  = 64;
    constexpr uint32_t kSteps    = 1u << kStepBits;
    constexpr uint32_t kEntries  = kOctaves * kSteps + 1;
    constexpr uint32_t kLowBits  = 23 - kStepBits;
    constexpr uint32_t kFirstBits = uint32_t (127 - kOctaves) << 23;  // 2^-64
    constexpr uint32_t kOneBits   = 0x3F800000u;                      // 1.0

    // Each step holds a quadratic through its two ends and its middle (fitted in double):
    // value + f (slope + bend f) for the fraction f of the step.  The quadratic brings the
    // error to the float rounding of the entries; the tone mapper's saturated highlights
    // need it (their red, green and blue come back through a matrix that cancels most of
    // them, so a small relative error in one channel becomes a visible one).
    struct _EncodeTable
    {
      std::array<float, kEntries> value;
      std::array<float, kEntries> slope;
      std::array<float, kEntries> bend;
    };

    const _EncodeTable& _Table (void)
    {
      static const _EncodeTable* table = [] {
        auto* t = new _EncodeTable;
        auto at = [] (uint32_t i, double fraction) {
          const uint32_t bits = kFirstBits + (i << kLowBits);
          float x;
          std::memcpy (&x, &bits, sizeof x);
          // Within one step the input grows linearly: x (1 + fraction / (kSteps + mantissa)).
          const double step = std::ldexp (double (x), -int (kStepBits)) / (1.0 + double (i % kSteps) / kSteps);
          return Encode<double> (double (x) + fraction * step);
        };
        for (uint32_t i = 0; i < kEntries; ++i)
        {
          const double v0 = at (i, 0.0);
          t->value [i] = float (v0);
          if (i + 1 == kEntries)
          {
            t->slope [i] = t->bend [i] = 0.0f;
            continue;
          }
          const double vm = at (i, 0.5), v1 = at (i, 1.0);
          const double bend = 2.0 * v1 + 2.0 * v0 - 4.0 * vm;
          t->slope [i] = float (v1 - v0 - bend);
          t->bend [i]  = float (bend);
        }
        return t;
      } ();
      return *table;
    }

    const float kEncodedZero = Encode (0.0f);
  }

  float EncodeFast (float linear)
  {
    uint32_t bits;
    std::memcpy (&bits, &linear, sizeof bits);
    if (bits - kFirstBits <= kOneBits - kFirstBits)
    {
      const _EncodeTable& t = _Table ();
      const uint32_t      i = (bits - kFirstBits) >> kLowBits;
      const float         f = float (bits & ((1u << kLowBits) - 1u)) * (1.0f / float (1u << kLowBits));
      return t.value [i] + f * (t.slope [i] + f * t.bend [i]);
    }
    if (bits == 0)
      return kEncodedZero;
    return Encode (linear);
  }

  float DecodeFast (float code)
  {
    uint32_t bits;
    std::memcpy (&bits, &code, sizeof bits);
    // Positive normal codes up to 1.0; everything else takes the exact path.
    if (bits - 0x00800000u > kOneBits - 0x00800000u)
      return bits == 0 ? 0.0f : Decode (code);
    // In double: near the top of the curve, c2 - c3 p cancels to a few hundredths, so p
    // must hold more digits than a float has.
    const double p = OV_FastMath::Exp2d (OV_FastMath::Log2d (double (code)) * (1.0 / kM2));
    const double n = p - kC1;
    if (! (n > 0.0))
      return 0.0f;
    const double u = n / (kC2 - kC3 * p);
    return float (OV_FastMath::Exp2d (OV_FastMath::Log2d (u) * (1.0 / kM1)));
  }
}
