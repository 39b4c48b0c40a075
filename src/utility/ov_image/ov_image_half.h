// ov_image_half: IEEE 754 half-precision floats.
//
// Float to half rounds to nearest, ties to even; magnitudes from 65520 up (and infinity)
// become infinity with their sign; every NaN becomes the one quiet NaN 0x7E00; -0.0 keeps
// its sign bit.  Half to float is exact.  Both are inline: the row codecs and the tone
// mapper's histogram call them per pixel.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace DirectX
{
  using HALF = uint16_t;

  constexpr HALF kHalfQuietNaN = 0x7E00;
  constexpr HALF kHalfInfinity = 0x7C00;

  inline HALF ConvertFloatToHalf (float value)
  {
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t mag  = bits & 0x7FFFFFFFu;

    if (mag > 0x7F800000u)                 // NaN
      return kHalfQuietNaN;
    if (mag >= 0x47800000u)                // 65536 and above, infinity
      return static_cast<HALF> (sign | kHalfInfinity);
    if (mag < 0x38800000u)                 // below the smallest normal half (2^-14)
    {
      // Scaling by 2^24 is exact; nearbyint rounds ties to even in the default mode.
      float scaled;
      std::memcpy (&scaled, &mag, sizeof scaled);
      scaled *= 16777216.0f;
      return static_cast<HALF> (sign | static_cast<uint32_t> (std::nearbyint (scaled)));
    }
    uint32_t t = mag - 0x38000000u;        // rebias the exponent from 127 to 15
    t += 0x0FFFu + ((t >> 13) & 1u);       // round to nearest, ties to even
    const uint32_t h = t >> 13;
    return static_cast<HALF> (sign | (h >= kHalfInfinity ? kHalfInfinity : h));
  }

  inline float ConvertHalfToFloat (HALF value)
  {
    const uint32_t sign = (uint32_t (value) & 0x8000u) << 16;
    const uint32_t exp  = (value >> 10) & 0x1Fu;
    const uint32_t man  = value & 0x3FFu;
    uint32_t bits;
    if (exp == 0)
    {
      const float f = std::ldexp (static_cast<float> (man), -24);
      std::memcpy (&bits, &f, sizeof bits);
      bits |= sign;
    }
    else if (exp == 31)
      bits = sign | 0x7F800000u | (man << 13);
    else
      bits = sign | ((exp + 112u) << 23) | (man << 13);
    float out;
    std::memcpy (&out, &bits, sizeof out);
    return out;
  }
}
