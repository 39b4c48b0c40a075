// The HDR PNG writer's AVX2 conversion (see pela_hdr_png_sse2.h): eight lanes, the same
// operations as the SSE2 form lane by lane, so the same samples.  Built with AVX2 and F16C
// and without FMA, entered only where PELA_ToneMap_HaveAVX2 (and, for half-float rows,
// NARO_Util_HaveF16C) says so.  Every helper here is static: nothing compiled in this file
// is shared with the rest of the program.
#include "pela_hdr_png_sse2.h"

#include "utility/ov_image/ov_image_codecs.h"

#include <immintrin.h>

#include <cstring>

#define PELA_KERNEL_INLINE inline __attribute__ ((always_inline))

namespace
{
#include "pela_vector_avx2.inl"
#include "pela_hdr_png_kernel.inl"

  // Eight half-float pixels (64 bytes at in) whose halves hold no infinity, NaN or
  // subnormal: those the processor's conversion would not widen to the row codec's bits
  // (a signalling NaN is quietened, a subnormal meets the flush modes).
  PELA_KERNEL_INLINE bool _PlainHalves (const uint8_t* in)
  {
    const __m256i expMask = _mm256_set1_epi16 (0x7C00), manMask = _mm256_set1_epi16 (0x03FF);
    const __m256i zero    = _mm256_setzero_si256 ();
    __m256i       special = zero;
    for (int k = 0; k < 2; ++k)
    {
      const __m256i h = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (in + 32 * k));
      const __m256i e = _mm256_and_si256 (h, expMask);
      special = _mm256_or_si256 (special, _mm256_cmpeq_epi16 (e, expMask));
      special = _mm256_or_si256 (special, _mm256_andnot_si256 (_mm256_cmpeq_epi16 (_mm256_and_si256 (h, manMask), zero),
                                                               _mm256_cmpeq_epi16 (e, zero)));
    }
    return _mm256_testz_si256 (special, special) != 0;
  }

  // Eight half-float pixels widened in registers, in the lane order the four-by-four
  // transposes within each half give: lane j holds pixel 2j, lane 4 + j pixel 2j + 1.
  PELA_KERNEL_INLINE void _LoadHalfGroup (const uint8_t* in, v4& r, v4& g, v4& b, v4& a)
  {
    const __m256 p01 = _mm256_cvtph_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (in)));
    const __m256 p23 = _mm256_cvtph_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + 16)));
    const __m256 p45 = _mm256_cvtph_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + 32)));
    const __m256 p67 = _mm256_cvtph_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + 48)));
    const __m256 rg02 = _mm256_unpacklo_ps (p01, p23), ba02 = _mm256_unpackhi_ps (p01, p23);
    const __m256 rg46 = _mm256_unpacklo_ps (p45, p67), ba46 = _mm256_unpackhi_ps (p45, p67);
    r = _mm256_shuffle_ps (rg02, rg46, _MM_SHUFFLE (1, 0, 1, 0));
    g = _mm256_shuffle_ps (rg02, rg46, _MM_SHUFFLE (3, 2, 3, 2));
    b = _mm256_shuffle_ps (ba02, ba46, _MM_SHUFFLE (1, 0, 1, 0));
    a = _mm256_shuffle_ps (ba02, ba46, _MM_SHUFFLE (3, 2, 3, 2));
  }

  // Samples in that lane order written as pixels 0 to 7, r g b a each.
  PELA_KERNEL_INLINE void _StoreHalfGroupSamples (uint16_t* out, i4 r, i4 g, i4 b, i4 a)
  {
    const i4 bias = _mm256_set1_epi32 (32768), flip = _mm256_set1_epi16 (int16_t (0x8000));
    const i4 rg = _mm256_xor_si256 (_mm256_packs_epi32 (_mm256_sub_epi32 (r, bias), _mm256_sub_epi32 (g, bias)), flip);
    const i4 ba = _mm256_xor_si256 (_mm256_packs_epi32 (_mm256_sub_epi32 (b, bias), _mm256_sub_epi32 (a, bias)), flip);
    // Per half: rg = r r r r g g g g, ba = b b b b a a a a (its four pixels).
    const i4 rb = _mm256_unpacklo_epi16 (rg, ba), ga = _mm256_unpackhi_epi16 (rg, ba);
    // Low half: pixels 0 2 | 4 6 (lo | hi), high half: 1 3 | 5 7; a pixel is 64 bits.
    const i4 lo = _mm256_unpacklo_epi16 (rb, ga), hi = _mm256_unpackhi_epi16 (rb, ga);
    _mm256_storeu_si256 (reinterpret_cast<i4*> (out), _mm256_permute4x64_epi64 (lo, _MM_SHUFFLE (3, 1, 2, 0)));       // 0 1 2 3
    _mm256_storeu_si256 (reinterpret_cast<i4*> (out + 16), _mm256_permute4x64_epi64 (hi, _MM_SHUFFLE (3, 1, 2, 0)));  // 4 5 6 7
  }

  // count pixels (at most eight) widened by the row codec and run through the float form.
  void _HalfPixelsByCodec (const pela_png_rows_s& p, const uint8_t* in, size_t count, uint16_t* out)
  {
    alignas (32) uint16_t halves [4 * kLanes];
    alignas (32) float    floats [4 * kLanes];
    std::memcpy (halves, in, 8 * count);  // the row need not be 2-byte aligned
    DirectX::HalfToFloatRow (halves, floats, 4 * count);
    _PNGRow (p, floats, count, out);
  }
}

#undef PELA_KERNEL_INLINE

void PELA_HDR_PNGRowAVX2 (const pela_png_rows_s& p, const float* in, size_t width, uint16_t* out)
{
  _PNGRow (p, in, width, out);
}

void PELA_HDR_PNGHalfRowAVX2 (const pela_png_rows_s& p, const uint8_t* in, size_t width, uint16_t* out)
{
  constexpr size_t N = kLanes;
  size_t i = 0;
  for (; i + N <= width; i += N, in += 8 * N, out += 4 * N)
  {
    v4 r, g, b, a;
    i4 ir, ig, ib, ia;
    if (_PlainHalves (in))
    {
      _LoadHalfGroup (in, r, g, b, a);
      if (_Samples (p, r, g, b, a, ir, ig, ib, ia))
      {
        _StoreHalfGroupSamples (out, ir, ig, ib, ia);
        continue;
      }
    }
    _HalfPixelsByCodec (p, in, N, out);
  }
  if (i < width)
    _HalfPixelsByCodec (p, in, width - i, out);
}
