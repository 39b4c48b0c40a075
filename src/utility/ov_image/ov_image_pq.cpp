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
    // The quadratic through (t [k], y [k]), k = 0..2, as its coefficients c0..c2 in t:
    // Newton's divided differences, then the nested form multiplied out.
    void _Quadratic (const double (&t) [3], double (&y) [3], double (&c) [3])
    {
      for (int j = 1; j < 3; ++j)
        for (int k = 2; k >= j; --k)
          y [k] = (y [k] - y [k - 1]) / (t [k] - t [k - j]);
      // y0 + (x - t0) (y1 + (x - t1) y2)
      c [2] = y [2];
      c [1] = y [1] - y [2] * (t [0] + t [1]);
      c [0] = y [0] - y [1] * t [0] + y [2] * t [0] * t [1];
    }

    template <typename T, typename F>
    const T* _Build (F curve)
    {
      auto* table = new T;
      // Within one step the input grows linearly by 2^exponent / kSteps.
      auto at = [&] (uint32_t i, double fraction) {
        const uint32_t bits = T::kFirstBits + (i << T::kLowBits);
        float x;
        std::memcpy (&x, &bits, sizeof x);
        const double step = std::ldexp (double (x), -T::kStepBits) / (1.0 + double (i % T::kSteps) / T::kSteps);
        return curve (double (x) + fraction * step);
      };
      // Chebyshev nodes of [0, 1]: the interpolating quadratic is within a small factor of
      // the best one over the step.
      double nodes [3];
      for (int k = 0; k < 3; ++k)
        nodes [k] = 0.5 - 0.5 * std::cos ((2 * k + 1) * 3.14159265358979323846 / 6.0);
      for (uint32_t i = 0; i < T::kEntries; ++i)
      {
        float* entry = table->entry [i];
        if (i + 1 == T::kEntries)
        {
          entry [0] = float (at (i, 0.0));
          entry [1] = entry [2] = entry [3] = 0.0f;
          continue;
        }
        double y [3], c [3];
        for (int k = 0; k < 3; ++k)
          y [k] = at (i, nodes [k]);
        _Quadratic (nodes, y, c);
        for (int k = 0; k < 3; ++k)
          entry [k] = float (c [k]);
        entry [3] = 0.0f;
      }
      return table;
    }

    const float kEncodedZero = Encode (0.0f);
  }

  const encode_table_s* _BuildEncodeTable (void)
  {
    return _Build<encode_table_s> ([] (double x) { return Encode<double> (x); });
  }

  const decode_table_s* _BuildDecodeTable (void)
  {
    return _Build<decode_table_s> ([] (double x) { return Decode<double> (x); });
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
