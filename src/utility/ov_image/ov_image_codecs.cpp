// Per-format row codecs (see ov_image_codecs.h).
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_utility/naro_cpu_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace DirectX
{
  namespace
  {

    const std::array<float, 256>& _SRGBDecodeTable (void)
    {
      static const std::array<float, 256> table = [] {
        std::array<float, 256> t {};
        for (int i = 0; i < 256; ++i)
          t [i] = SRGBToLinear (static_cast<float> (i) / 255.0f);
        return t;
      } ();
      return table;
    }

    uint8_t _ExactSRGB8 (float v)
    {
      return uint8_t (QuantizeUNORM (LinearToSRGB (v), 255.0f));
    }

    // The 8-bit layouts: byte order RGBA or BGRA, X meaning "alpha is always 1".
    struct _Layout8
    {
      bool bgr, noAlpha, srgb;
      explicit _Layout8 (DXGI_FORMAT fmt)
        : bgr (fmt != DXGI_FORMAT_R8G8B8A8_UNORM && fmt != DXGI_FORMAT_R8G8B8A8_UNORM_SRGB),
          noAlpha (fmt == DXGI_FORMAT_B8G8R8X8_UNORM || fmt == DXGI_FORMAT_B8G8R8X8_UNORM_SRGB),
          srgb (IsSRGB (fmt))
      { }
    };
  }

  float SRGBToLinear (float c)
  {
    return (c <= 0.04045f) ? c / 12.92f : std::pow ((c + 0.055f) / 1.055f, 2.4f);
  }

  float LinearToSRGB (float c)
  {
    return (c < 0.0031308f) ? 12.92f * c : 1.055f * std::pow (c, 1.0f / 2.4f) - 0.055f;
  }

  const srgb8_table_s& SRGB8EncodeTable (void)
  {
    static const srgb8_table_s* table = [] {
      auto* t = new srgb8_table_s;
      t->boundary [0] = 0.0f;
      for (uint32_t c = 1; c <= 255; ++c)
      {
        // Bisection over the bit patterns of [0, 1], which order like their values.
        uint32_t lo = 0, hi = 0x3F800000u;
        while (lo < hi)
        {
          const uint32_t mid = lo + (hi - lo) / 2;
          float v;
          std::memcpy (&v, &mid, sizeof v);
          if (_ExactSRGB8 (v) >= c)
            hi = mid;
          else
            lo = mid + 1;
        }
        std::memcpy (&t->boundary [c], &lo, sizeof lo);
      }
      t->boundary [256] = 2.0f;  // above every clamped value: ends the walk at 255
      for (uint32_t b = 0; b <= srgb8_table_s::kBuckets; ++b)
        t->start [b] = _ExactSRGB8 (float (b) / float (srgb8_table_s::kBuckets));
      return t;
    } ();
    return *table;
  }

  uint8_t EncodeSRGB8 (float v)
  {
    return EncodeSRGB8 (SRGB8EncodeTable (), v);
  }

  namespace
  {
  void _HalfToFloatRowPortable (const uint16_t* in, float* out, size_t count)
  {
    // The magnitude's bits moved up to a float's place with the exponent rebiased; a
    // subnormal half (exponent 0) is rebuilt as 2^-14 (1 + m) - 2^-14, exact in float and
    // with no subnormal operand (a flush mode of the caller's cannot touch it); infinities
    // and NaN (exponent 31) get the float's top exponent, NaN payload kept.
    constexpr uint32_t kShiftedExp = 0x7C00u << 13;
    constexpr float    kMagic      = 6.103515625e-05f;  // 2^-14
    size_t i = 0;
#if defined(__x86_64__)
    // Eight at a time, the same steps in SSE2 (always present on x64): the selections are
    // masks, and the one subtraction runs on 2^-14 - 2^-14 in the lanes that do not need
    // it, so no lane ever meets a NaN or infinite operand.
    {
      const __m128i magMask  = _mm_set1_epi32 (0x7FFF);
      const __m128i expMask  = _mm_set1_epi32 (int32_t (kShiftedExp));
      const __m128i rebias   = _mm_set1_epi32 (int32_t ((127u - 15u) << 23));
      const __m128i oneExp   = _mm_set1_epi32 (int32_t (1u << 23));
      const __m128i signMask = _mm_set1_epi32 (0x8000);
      const __m128  magic    = _mm_set1_ps (kMagic);
      auto four = [&] (__m128i h) {
        const __m128i mag  = _mm_slli_epi32 (_mm_and_si128 (h, magMask), 13);
        const __m128i exp  = _mm_and_si128 (mag, expMask);
        __m128i       bits = _mm_add_epi32 (mag, rebias);
        bits = _mm_add_epi32 (bits, _mm_and_si128 (_mm_cmpeq_epi32 (exp, expMask), rebias));
        const __m128i sub  = _mm_cmpeq_epi32 (exp, _mm_setzero_si128 ());
        const __m128i up   = _mm_add_epi32 (bits, oneExp);
        const __m128  f    = _mm_sub_ps (_mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (sub, up),
                                                                          _mm_andnot_si128 (sub, _mm_castps_si128 (magic)))),
                                         magic);
        bits = _mm_or_si128 (_mm_and_si128 (sub, _mm_castps_si128 (f)), _mm_andnot_si128 (sub, bits));
        return _mm_or_si128 (bits, _mm_slli_epi32 (_mm_and_si128 (h, signMask), 16));
      };
      for (; i + 8 <= count; i += 8)
      {
        const __m128i h = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + i));
        _mm_storeu_ps (out + i,     _mm_castsi128_ps (four (_mm_unpacklo_epi16 (h, _mm_setzero_si128 ()))));
        _mm_storeu_ps (out + i + 4, _mm_castsi128_ps (four (_mm_unpackhi_epi16 (h, _mm_setzero_si128 ()))));
      }
    }
#endif
    for (; i < count; ++i)
    {
      const uint32_t h   = in [i];
      const uint32_t mag = (h & 0x7FFFu) << 13;
      const uint32_t exp = mag & kShiftedExp;
      uint32_t       bits = mag + ((127u - 15u) << 23);
      if (exp == kShiftedExp)
        bits += (128u - 16u) << 23;
      else if (exp == 0)
      {
        // The only float arithmetic, kept off the NaN path: an x87 load would quieten a
        // signalling NaN.
        bits += 1u << 23;
        float f;
        std::memcpy (&f, &bits, sizeof f);
        f -= kMagic;
        std::memcpy (&bits, &f, sizeof bits);
      }
      bits |= (h & 0x8000u) << 16;
      std::memcpy (out + i, &bits, sizeof bits);
    }
  }

#if defined(__x86_64__) || defined(__i386__)
  // Eight halves at a time through the processor's conversion.  A group holding an
  // infinity, a NaN or a subnormal goes through the portable form instead, so that NaN
  // payloads keep their bits (the instruction quietens a signalling NaN) and no subnormal
  // ever meets the caller's flush modes: every half gives the bits the portable form gives.
  //
  // The compiler adds no vzeroupper to a function made for AVX by its attribute: the upper
  // halves are cleared here before any return and before the portable (SSE) form runs.
  // Left dirty, each SSE instruction after this function stalled on them (a tenth of the
  // tone mapper's time on one thread went there).
  __attribute__ ((target ("f16c"), force_align_arg_pointer))
  void _HalfToFloatRowF16C (const uint16_t* in, float* out, size_t count)
  {
    const __m128i expMask = _mm_set1_epi16 (0x7C00), manMask = _mm_set1_epi16 (0x03FF), zero = _mm_setzero_si128 ();
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
      const __m128i h       = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + i));
      const __m128i e       = _mm_and_si128 (h, expMask);
      const __m128i special = _mm_or_si128 (_mm_cmpeq_epi16 (e, expMask),
                                            _mm_andnot_si128 (_mm_cmpeq_epi16 (_mm_and_si128 (h, manMask), zero),
                                                              _mm_cmpeq_epi16 (e, zero)));
      if (_mm_movemask_epi8 (special) != 0)
      {
        _mm256_zeroupper ();
        _HalfToFloatRowPortable (in + i, out + i, 8);
      }
      else
        _mm256_storeu_ps (out + i, _mm256_cvtph_ps (h));
    }
    _mm256_zeroupper ();
    if (i < count)
      _HalfToFloatRowPortable (in + i, out + i, count - i);
  }
#endif
  }

  void HalfToFloatRow (const uint16_t* in, float* out, size_t count)
  {
#if defined(__x86_64__) || defined(__i386__)
    if (NARO_Util_HaveF16C ())
    {
      _HalfToFloatRowF16C (in, out, count);
      return;
    }
#endif
    _HalfToFloatRowPortable (in, out, count);
  }

  bool IsRowCodecFormat (DXGI_FORMAT fmt)
  {
    switch (fmt)
    {
      case DXGI_FORMAT_R8G8B8A8_UNORM: case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      case DXGI_FORMAT_B8G8R8A8_UNORM: case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      case DXGI_FORMAT_B8G8R8X8_UNORM: case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      case DXGI_FORMAT_R10G10B10A2_UNORM:
      case DXGI_FORMAT_R16G16B16A16_FLOAT: case DXGI_FORMAT_R16G16B16A16_UNORM:
      case DXGI_FORMAT_R32G32B32A32_FLOAT:
      case DXGI_FORMAT_R16_UNORM:
      case DXGI_FORMAT_R8_UNORM:
        return true;
      default:
        return false;
    }
  }

  bool LoadScanline (XMVECTOR* out, size_t count, const void* src, size_t size, DXGI_FORMAT fmt)
  {
    if (! IsRowCodecFormat (fmt) || out == nullptr || src == nullptr || size < count * (BitsPerPixel (fmt) / 8))
      return false;

    const uint8_t* p = static_cast<const uint8_t*> (src);
    switch (fmt)
    {
      case DXGI_FORMAT_R32G32B32A32_FLOAT:
        std::memcpy (out, p, count * sizeof (XMVECTOR));
        return true;

      case DXGI_FORMAT_R8_UNORM:
        for (size_t i = 0; i < count; ++i)
          out [i] = { p [i] / 255.0f, 0.0f, 0.0f, 1.0f };
        return true;

      case DXGI_FORMAT_R16G16B16A16_FLOAT:
      {
        // A row of whole halves is converted where it lies; one that is not 2-byte aligned
        // goes through a small aligned stack buffer.
        if ((reinterpret_cast<uintptr_t> (p) & 1) == 0)
        {
          HalfToFloatRow (reinterpret_cast<const uint16_t*> (p), &out [0].x, 4 * count);
          return true;
        }
        uint16_t halves [256];
        for (size_t i = 0; i < count; i += 64)
        {
          const size_t n = std::min<size_t> (64, count - i);
          std::memcpy (halves, p + 8 * i, 8 * n);
          HalfToFloatRow (halves, &out [i].x, 4 * n);
        }
        return true;
      }

      case DXGI_FORMAT_R16G16B16A16_UNORM:
        for (size_t i = 0; i < count; ++i, p += 8)
        {
          uint16_t u [4];
          std::memcpy (u, p, sizeof u);
          out [i] = { u [0] / 65535.0f, u [1] / 65535.0f, u [2] / 65535.0f, u [3] / 65535.0f };
        }
        return true;

      case DXGI_FORMAT_R16_UNORM:   // as R8_UNORM: red, opaque (Convert replicates grey)
        for (size_t i = 0; i < count; ++i, p += 2)
        {
          uint16_t u;
          std::memcpy (&u, p, sizeof u);
          out [i] = { u / 65535.0f, 0.0f, 0.0f, 1.0f };
        }
        return true;

      case DXGI_FORMAT_R10G10B10A2_UNORM:
        for (size_t i = 0; i < count; ++i, p += 4)
        {
          uint32_t v;
          std::memcpy (&v, p, sizeof v);
          out [i] = { (v & 0x3FF) / 1023.0f, ((v >> 10) & 0x3FF) / 1023.0f, ((v >> 20) & 0x3FF) / 1023.0f,
                      (v >> 30) / 3.0f };
        }
        return true;

      default:
        break;
    }

    const _Layout8 l (fmt);
    const auto&    table = _SRGBDecodeTable ();
    for (size_t i = 0; i < count; ++i, p += 4)
    {
      const uint8_t r = l.bgr ? p [2] : p [0], b = l.bgr ? p [0] : p [2];
      const uint8_t g = p [1];
      out [i].x = l.srgb ? table [r] : r / 255.0f;
      out [i].y = l.srgb ? table [g] : g / 255.0f;
      out [i].z = l.srgb ? table [b] : b / 255.0f;
      out [i].w = l.noAlpha ? 1.0f : p [3] / 255.0f;
    }
    return true;
  }

  bool StoreScanline (void* dst, size_t size, DXGI_FORMAT fmt, const XMVECTOR* in, size_t count)
  {
    if (! IsRowCodecFormat (fmt) || dst == nullptr || in == nullptr || size < count * (BitsPerPixel (fmt) / 8))
      return false;

    uint8_t* p = static_cast<uint8_t*> (dst);
    switch (fmt)
    {
      case DXGI_FORMAT_R32G32B32A32_FLOAT:
        std::memcpy (p, in, count * sizeof (XMVECTOR));
        return true;

      case DXGI_FORMAT_R8_UNORM:
        for (size_t i = 0; i < count; ++i)
          p [i] = uint8_t (QuantizeUNORM (in [i].x, 255.0f));
        return true;

      case DXGI_FORMAT_R16G16B16A16_FLOAT:
        for (size_t i = 0; i < count; ++i, p += 8)
        {
          const HALF h [4] = { ConvertFloatToHalf (in [i].x), ConvertFloatToHalf (in [i].y),
                               ConvertFloatToHalf (in [i].z), ConvertFloatToHalf (in [i].w) };
          std::memcpy (p, h, sizeof h);
        }
        return true;

      case DXGI_FORMAT_R16G16B16A16_UNORM:
        for (size_t i = 0; i < count; ++i, p += 8)
        {
          const uint16_t u [4] = { uint16_t (QuantizeUNORM (in [i].x, 65535.0f)), uint16_t (QuantizeUNORM (in [i].y, 65535.0f)),
                                   uint16_t (QuantizeUNORM (in [i].z, 65535.0f)), uint16_t (QuantizeUNORM (in [i].w, 65535.0f)) };
          std::memcpy (p, u, sizeof u);
        }
        return true;

      case DXGI_FORMAT_R16_UNORM:   // the red channel
        for (size_t i = 0; i < count; ++i, p += 2)
        {
          const uint16_t u = uint16_t (QuantizeUNORM (in [i].x, 65535.0f));
          std::memcpy (p, &u, sizeof u);
        }
        return true;

      case DXGI_FORMAT_R10G10B10A2_UNORM:
        for (size_t i = 0; i < count; ++i, p += 4)
        {
          const uint32_t v = QuantizeUNORM (in [i].x, 1023.0f) | (QuantizeUNORM (in [i].y, 1023.0f) << 10) |
                             (QuantizeUNORM (in [i].z, 1023.0f) << 20) | (QuantizeUNORM (in [i].w, 3.0f) << 30);
          std::memcpy (p, &v, sizeof v);
        }
        return true;

      default:
        break;
    }

    const _Layout8       l (fmt);
    const srgb8_table_s& srgb = SRGB8EncodeTable ();
    for (size_t i = 0; i < count; ++i, p += 4)
    {
      const float r = in [i].x, g = in [i].y, b = in [i].z;
      // EncodeSRGB8 clamps first: the encoding is only defined on [0, 1] (NaN becomes 0).
      const uint8_t rq = l.srgb ? EncodeSRGB8 (srgb, r) : uint8_t (QuantizeUNORM (r, 255.0f));
      const uint8_t gq = l.srgb ? EncodeSRGB8 (srgb, g) : uint8_t (QuantizeUNORM (g, 255.0f));
      const uint8_t bq = l.srgb ? EncodeSRGB8 (srgb, b) : uint8_t (QuantizeUNORM (b, 255.0f));
      p [0] = l.bgr ? bq : rq;
      p [1] = gq;
      p [2] = l.bgr ? rq : bq;
      p [3] = l.noAlpha ? 255 : uint8_t (QuantizeUNORM (in [i].w, 255.0f));
    }
    return true;
  }
}
