// The HDR PNG writer's SSE2 conversion (see pela_hdr_png_sse2.h).  Every helper here is
// static: nothing compiled in this file is shared with the rest of the program.
#include "pela_hdr_png_sse2.h"

#include <emmintrin.h>

namespace
{
  using v4 = __m128;
  using i4 = __m128i;

  inline v4 _Set (float v) { return _mm_set1_ps (v); }
  inline i4 _SetI (uint32_t v) { return _mm_set1_epi32 (int32_t (v)); }
  inline v4 _Select (v4 mask, v4 a, v4 b) { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }

  constexpr uint32_t kFirstBits = uint32_t (127 - 64) << 23;  // 2^-64
  constexpr uint32_t kOneBits   = 0x3F800000u;
  constexpr int      kLowBits   = 16;

  // OV_PQ::EncodeFast of x; lanes outside [2^-64, 1] but for +0 are added to bad.
  inline v4 _Encode (const pela_png_rows_s& p, v4 x, v4& bad)
  {
    const i4 bits    = _mm_castps_si128 (x);
    const i4 flip    = _SetI (0x80000000u);
    const i4 off     = _mm_xor_si128 (_mm_sub_epi32 (bits, _SetI (kFirstBits)), flip);
    const i4 outside = _mm_cmpgt_epi32 (off, _mm_xor_si128 (_SetI (kOneBits - kFirstBits), flip));
    const i4 zero    = _mm_cmpeq_epi32 (bits, _mm_setzero_si128 ());
    bad = _mm_or_ps (bad, _mm_castsi128_ps (_mm_andnot_si128 (zero, outside)));

    alignas (16) uint32_t index [4];
    const i4 entry = _mm_srli_epi32 (_mm_sub_epi32 (bits, _SetI (kFirstBits)), kLowBits);
    _mm_store_si128 (reinterpret_cast<i4*> (index), _mm_slli_epi32 (_mm_andnot_si128 (outside, entry), 2));
    const v4 f = _mm_mul_ps (_mm_cvtepi32_ps (_mm_and_si128 (bits, _SetI ((1u << kLowBits) - 1))),
                             _Set (1.0f / float (1u << kLowBits)));
    v4 v = _mm_load_ps (p.encodePacked + index [0]), s = _mm_load_ps (p.encodePacked + index [1]);
    v4 b = _mm_load_ps (p.encodePacked + index [2]), z = _mm_load_ps (p.encodePacked + index [3]);
    _MM_TRANSPOSE4_PS (v, s, b, z);
    const v4 looked = _mm_add_ps (v, _mm_mul_ps (f, _mm_add_ps (s, _mm_mul_ps (f, b))));
    return _Select (_mm_castsi128_ps (zero), _Set (p.encodedZero), looked);
  }

  // std::max (v, 0.0f): a NaN passes through.
  inline v4 _MaxZero (v4 v) { return _Select (_mm_cmplt_ps (v, _mm_setzero_ps ()), _mm_setzero_ps (), v); }

  // (v >= 0) ? min (v, 1) : 0, NaN as 0.
  inline v4 _Clamp01 (v4 v)
  {
    const v4 one = _Set (1.0f);
    return _mm_and_ps (_mm_cmpge_ps (v, _mm_setzero_ps ()), _Select (_mm_cmple_ps (v, one), v, one));
  }

  // Round half to even and half up of v in [0, 65535], as the writer's scalar forms: the
  // whole part by truncation, then the fraction's test (exact below 2^23).
  inline i4 _RoundHalfEven (v4 v)
  {
    const i4 whole = _mm_cvttps_epi32 (v);
    const v4 frac  = _mm_sub_ps (v, _mm_cvtepi32_ps (whole));
    const i4 odd   = _mm_cmpeq_epi32 (_mm_and_si128 (whole, _SetI (1)), _SetI (1));
    const v4 up    = _mm_or_ps (_mm_cmpgt_ps (frac, _Set (0.5f)),
                                _mm_and_ps (_mm_cmpeq_ps (frac, _Set (0.5f)), _mm_castsi128_ps (odd)));
    return _mm_sub_epi32 (whole, _mm_castps_si128 (up));  // the mask is -1
  }

  inline i4 _RoundHalfUp (v4 v)
  {
    const i4 whole = _mm_cvttps_epi32 (v);
    const v4 frac  = _mm_sub_ps (v, _mm_cvtepi32_ps (whole));
    return _mm_sub_epi32 (whole, _mm_castps_si128 (_mm_cmpge_ps (frac, _Set (0.5f))));
  }

  // Four values in [0, 65535] as unsigned 16-bit through the signed pack.
  inline i4 _Pack16 (i4 a, i4 b)
  {
    const i4 bias = _SetI (32768);
    return _mm_xor_si128 (_mm_packs_epi32 (_mm_sub_epi32 (a, bias), _mm_sub_epi32 (b, bias)), _mm_set1_epi16 (int16_t (0x8000)));
  }

  // False when one of the four needs the per-pixel path.
  bool _Four (const pela_png_rows_s& p, v4 r, v4 g, v4 b, v4 a, uint16_t* out)
  {
    if (! p.pq)
    {
      const v4 r2 = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_Set (0.0050192312f), r), _mm_mul_ps (_Set (0.0026342641f), g)),
                                _mm_mul_ps (_Set (0.00034650453f), b));
      const v4 g2 = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_Set (0.00055277831f), r), _mm_mul_ps (_Set (0.0073563233f), g)),
                                _mm_mul_ps (_Set (0.000090898524f), b));
      const v4 b2 = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_Set (0.00013113151f), r), _mm_mul_ps (_Set (0.00070410647f), g)),
                                _mm_mul_ps (_Set (0.0071647619f), b));
      v4 bad = _mm_setzero_ps ();
      r = _Encode (p, _MaxZero (r2), bad);
      g = _Encode (p, _MaxZero (g2), bad);
      b = _Encode (p, _MaxZero (b2), bad);
      if (_mm_movemask_ps (bad) != 0)
        return false;
    }
    const v4 scale = _Set (p.depthScale);
    const i4 shift = _mm_cvtsi32_si128 (p.shift);
    const i4 ir = _mm_sll_epi32 (_RoundHalfEven (_mm_mul_ps (_Clamp01 (r), scale)), shift);
    const i4 ig = _mm_sll_epi32 (_RoundHalfEven (_mm_mul_ps (_Clamp01 (g), scale)), shift);
    const i4 ib = _mm_sll_epi32 (_RoundHalfEven (_mm_mul_ps (_Clamp01 (b), scale)), shift);
    const i4 ia = _RoundHalfUp (_mm_mul_ps (_Clamp01 (a), _Set (65535.0f)));
    // rg = r0..r3 g0..g3, ba = b0..b3 a0..a3, then interleaved into r g b a per pixel.
    const i4 rg = _Pack16 (ir, ig), ba = _Pack16 (ib, ia);
    const i4 rb = _mm_unpacklo_epi16 (rg, ba);   // r0 b0 r1 b1 r2 b2 r3 b3
    const i4 ga = _mm_unpackhi_epi16 (rg, ba);   // g0 a0 g1 a1 g2 a2 g3 a3
    _mm_storeu_si128 (reinterpret_cast<i4*> (out), _mm_unpacklo_epi16 (rb, ga));
    _mm_storeu_si128 (reinterpret_cast<i4*> (out + 8), _mm_unpackhi_epi16 (rb, ga));
    return true;
  }
}

void PELA_HDR_PNGRowSSE2 (const pela_png_rows_s& p, const float* in, size_t width, uint16_t* out)
{
  size_t i = 0;
  for (; i + 4 <= width; i += 4, in += 16, out += 16)
  {
    v4 r = _mm_loadu_ps (in), g = _mm_loadu_ps (in + 4), b = _mm_loadu_ps (in + 8), a = _mm_loadu_ps (in + 12);
    _MM_TRANSPOSE4_PS (r, g, b, a);
    if (! _Four (p, r, g, b, a, out))
      for (int k = 0; k < 4; ++k)
        p.scalar (in + 4 * k, out + 4 * k, p.context);
  }
  for (; i < width; ++i, in += 4, out += 4)
    p.scalar (in, out, p.context);
}
