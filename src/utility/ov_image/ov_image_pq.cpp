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
    template <typename F>
    const fast_table_s* _Build (F curve)
    {
      using T = fast_table_s;
      auto* table = new T;
      // Within one step the input grows linearly by 2^exponent / kSteps.
      auto at = [&] (uint32_t i, double fraction) {
        const uint32_t bits = T::kFirstBits + (i << T::kLowBits);
        float x;
        std::memcpy (&x, &bits, sizeof x);
        const double step = std::ldexp (double (x), -T::kStepBits) / (1.0 + double (i % T::kSteps) / T::kSteps);
        return curve (double (x) + fraction * step);
      };
      for (uint32_t i = 0; i < T::kEntries; ++i)
      {
        const double v0 = at (i, 0.0);
        table->value [i] = float (v0);
        table->slope [i] = table->bend [i] = 0.0f;
        if (i + 1 == T::kEntries)
          continue;
        const double vm = at (i, 0.5), v1 = at (i, 1.0);
        const double b  = 2.0 * v1 + 2.0 * v0 - 4.0 * vm;
        table->slope [i] = float (v1 - v0 - b);
        table->bend [i]  = float (b);
      }
      return table;
    }

    const float kEncodedZero = Encode (0.0f);
  }

  const fast_table_s* _BuildEncodeTable (void)
  {
    return _Build ([] (double x) { return Encode<double> (x); });
  }

  const fast_table_s* _BuildDecodeTable (void)
  {
    return _Build ([] (double x) { return Decode<double> (x); });
  }

  float _EncodeFastSlow (float linear)
  {
    uint32_t bits;
    std::memcpy (&bits, &linear, sizeof bits);
    return bits == 0 ? kEncodedZero : Encode (linear);
  }

  float _DecodeFastSlow (float code)
  {
    uint32_t bits;
    std::memcpy (&bits, &code, sizeof bits);
    return bits == 0 ? 0.0f : Decode (code);
  }

  const float* DecodeTable10 (void)
  {
    static const std::array<float, 1024> table = [] {
      std::array<float, 1024> t {};
      for (uint32_t i = 0; i < t.size (); ++i)
        t [i] = Decode (float (i) / 1023.0f);
      return t;
    } ();
    return table.data ();
  }
}
