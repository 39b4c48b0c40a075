// Per-pixel forms of the PQ curve (see ov_image_pq.h).
#include "utility/ov_image/ov_image_pq.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace OV_PQ
{
  namespace
  {
    // A table covers [2^-64, 1]: kOctaves octaves of kSteps equal steps each, and one last
    // entry for 1.0 itself.  Each step holds a quadratic through its two ends and its
    // middle, fitted in double: value + f (slope + bend f) for the fraction f of the step.
    // The quadratic brings the error down to the float rounding of the entries; the tone
    // mapper needs that much (a saturated colour comes back to RGB through a matrix that
    // cancels most of L, M and S, so a small relative error in one of them shows).
    constexpr int      kStepBits  = 7;
    constexpr int      kOctaves   = 64;
    constexpr uint32_t kSteps     = 1u << kStepBits;
    constexpr uint32_t kEntries   = kOctaves * kSteps + 1;
    constexpr uint32_t kLowBits   = 23 - kStepBits;
    constexpr uint32_t kFirstBits = uint32_t (127 - kOctaves) << 23;  // 2^-64
    constexpr uint32_t kOneBits   = 0x3F800000u;                      // 1.0

    struct _Table
    {
      std::array<float, kEntries> value;
      std::array<float, kEntries> slope;
      std::array<float, kEntries> bend;

      template <typename F>
      explicit _Table (F curve)
      {
        // Within one step the input grows linearly by 2^exponent / kSteps.
        auto at = [&] (uint32_t i, double fraction) {
          const uint32_t bits = kFirstBits + (i << kLowBits);
          float x;
          std::memcpy (&x, &bits, sizeof x);
          const double step = std::ldexp (double (x), -kStepBits) / (1.0 + double (i % kSteps) / kSteps);
          return curve (double (x) + fraction * step);
        };
        for (uint32_t i = 0; i < kEntries; ++i)
        {
          const double v0 = at (i, 0.0);
          value [i] = float (v0);
          slope [i] = bend [i] = 0.0f;
          if (i + 1 == kEntries)
            continue;
          const double vm = at (i, 0.5), v1 = at (i, 1.0);
          const double b  = 2.0 * v1 + 2.0 * v0 - 4.0 * vm;
          slope [i] = float (v1 - v0 - b);
          bend [i]  = float (b);
        }
      }

      // bits: a float in [2^-64, 1].
      float Lookup (uint32_t bits) const
      {
        const uint32_t i = (bits - kFirstBits) >> kLowBits;
        const float    f = float (bits & ((1u << kLowBits) - 1u)) * (1.0f / float (1u << kLowBits));
        return value [i] + f * (slope [i] + f * bend [i]);
      }
    };

    inline bool _InTable (uint32_t bits)
    {
      return bits - kFirstBits <= kOneBits - kFirstBits;
    }

    const _Table& _EncodeTable (void)
    {
      static const _Table* table = new _Table ([] (double x) { return Encode<double> (x); });
      return *table;
    }

    const _Table& _DecodeTable (void)
    {
      static const _Table* table = new _Table ([] (double x) { return Decode<double> (x); });
      return *table;
    }

    const float kEncodedZero = Encode (0.0f);
  }

  float EncodeFast (float linear)
  {
    uint32_t bits;
    std::memcpy (&bits, &linear, sizeof bits);
    if (_InTable (bits))
      return _EncodeTable ().Lookup (bits);
    if (bits == 0)
      return kEncodedZero;
    return Encode (linear);
  }

  float DecodeFast (float code)
  {
    uint32_t bits;
    std::memcpy (&bits, &code, sizeof bits);
    if (_InTable (bits))
    {
      // The curve is 0 up to c1^m2 and its step there bends sharply: no negative light.
      const float v = _DecodeTable ().Lookup (bits);
      return v > 0.0f ? v : 0.0f;
    }
    if (bits == 0)
      return 0.0f;
    return Decode (code);
  }
}
