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
#include "pela_vector_f16c.inl"
#include "pela_hdr_png_kernel.inl"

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
    alignas (32) float floats [4 * kLanes];
    _WidenByCodec (in, count, floats);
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
      _LoadHalfGroupPaired (in, r, g, b, a);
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
