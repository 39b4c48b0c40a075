// The tone mapper's AVX2 mapping kernel (see pela_tonemap_sse2.h): eight lanes, the same
// operations as the SSE2 form lane by lane, so the same bytes.  The file is compiled with
// AVX2 enabled (no FMA: nothing here may be fused) and entered only when the processor and
// the system have AVX2 (PELA_ToneMap_HaveAVX2); its half-float rows are widened in the
// registers (F16C, enabled for this file too) and entered only where NARO_Util_HaveF16C as
// well.  Every helper here is static: nothing compiled in this file is shared with the
// rest of the program.
#include "pela_tonemap_sse2.h"

#include "utility/ov_image/ov_image_codecs.h"

#include <immintrin.h>

#include <cstring>

#define PELA_KERNEL_INLINE inline __attribute__ ((always_inline))

namespace
{
#include "pela_vector_avx2.inl"
#include "pela_vector_f16c.inl"
#include "pela_tonemap_kernel.inl"

  // count half-float pixels (at most two groups) widened by the row codec, then through
  // the float row: the bytes of the row codec's load followed by the kernel.
  template <void (*RowFn) (const pela_tonemap_rows_s&, const float*, size_t, uint8_t*)>
  void _ByCodec (const pela_tonemap_rows_s& p, const uint8_t* in, size_t count, uint8_t* dst)
  {
    alignas (32) float floats [4 * 2 * kLanes];
    _WidenByCodec (in, count, floats);
    RowFn (p, floats, count, dst);
  }
}


void PELA_ToneMap_RowAVX2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst)
{
  _Row (p, in, width, dst);
}

void PELA_ToneMap_SDRRowAVX2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst)
{
  _SDRRow (p, in, width, dst);
}

void PELA_ToneMap_HalfRowAVX2 (const pela_tonemap_rows_s& p, const uint8_t* in, size_t width, uint8_t* dst)
{
  // _Row's steps (kGroups groups at a time, then one, then the tail), each group widened
  // in registers unless it holds a half the processor would widen to other bits (then
  // the step's groups go through the row codec, two at a time).
  constexpr size_t N = kLanes, K = kGroups;
  size_t i = 0;
  for (; i + K * N <= width; i += K * N, in += 8 * K * N, dst += 4 * K * N)
  {
    bool plain = true;
    for (size_t j = 0; j < K; ++j)
      plain = plain && _PlainHalves (in + 8 * N * j);
    if (! plain)
    {
      for (size_t j = 0; j < K; j += 2)
        _ByCodec<_Row> (p, in + 8 * N * j, 2 * N, dst + 4 * N * j);
      continue;
    }
    v4 r [K], g [K], b [K], a;
    for (size_t j = 0; j < K; ++j)
      _LoadHalfGroup (in + 8 * N * j, r [j], g [j], b [j], a);
    bool done [K];
    if (p.method == 0)
      _DefaultGroups<K> (p, r, g, b, dst, done);
    else
      _PiecewiseGroups<K> (p, r, g, b, dst, done);
    for (size_t j = 0; j < K; ++j)
      if (! done [j])
        _ByCodec<_Row> (p, in + 8 * N * j, N, dst + 4 * N * j);
  }
  for (; i + N <= width; i += N, in += 8 * N, dst += 4 * N)
  {
    v4 r, g, b, a;
    bool done = false;
    if (_PlainHalves (in))
    {
      _LoadHalfGroup (in, r, g, b, a);
      done = (p.method == 0) ? _Default (p, r, g, b, dst) : _Piecewise (p, r, g, b, dst);
    }
    if (! done)
      _ByCodec<_Row> (p, in, N, dst);
  }
  if (i < width)
    _ByCodec<_Row> (p, in, width - i, dst);
}

void PELA_ToneMap_SDRHalfRowAVX2 (const pela_tonemap_rows_s& p, const uint8_t* in, size_t width, uint8_t* dst)
{
  constexpr size_t N = kLanes;
  const v4 d = _Set (p.sdrDivisor);
  size_t i = 0;
  for (; i + N <= width; i += N, in += 8 * N, dst += 4 * N)
  {
    if (! _PlainHalves (in))
    {
      _ByCodec<_SDRRow> (p, in, N, dst);
      continue;
    }
    v4 r, g, b, a;
    _LoadHalfGroup (in, r, g, b, a);
    _Store (_Div (r, d), _Div (g, d), _Div (b, d), dst);
  }
  if (i < width)
    _ByCodec<_SDRRow> (p, in, width - i, dst);
}

namespace
{
  // The statistics of one group of eight pixels, as the four-lane pass makes them (the
  // same products and sums; maxps / minps keep the running value on NaN or equality; the
  // Auto Tone counts of _CountFour, added in pixel order).
  PELA_KERNEL_INLINE void _StatisticsGroup (const pela_statistics_row_s& s, v4 r, v4 g, v4 b, v4 a, float* plane,
                                            v4& vmax, v4& vmin)
  {
    const v4 Y = _Luminance (r, g, b);
    if (plane != nullptr)
      _mm256_storeu_ps (plane, Y);
    vmax = _mm256_max_ps (Y, vmax);
    vmin = _mm256_min_ps (Y, vmin);
    if (s.bins == nullptr)
      return;
    const __m256 zero = _mm256_setzero_ps (), inf = _mm256_set1_ps (__builtin_inff ());
    const __m256 y    = _mm256_mul_ps (Y, _mm256_set1_ps (s.histogramScale));
    const __m256 absY = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), y);
    const int    used = _mm256_movemask_ps (_mm256_and_ps (_mm256_and_ps (_mm256_cmp_ps (a, zero, _CMP_GT_OQ),
                                                                          _mm256_cmp_ps (a, inf, _CMP_LT_OQ)),
                                                           _mm256_cmp_ps (absY, inf, _CMP_LT_OQ)));
    if (used == 0)
      return;
    const __m256  yc  = _mm256_and_ps (_mm256_cmp_ps (y, zero, _CMP_GT_OQ), _mm256_min_ps (y, _mm256_set1_ps (s.histogramMax)));
    const __m256i mag = _mm256_castps_si256 (yc);
    const __m256i sub = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (0x38800000), mag);
    const __m256i hs  = _mm256_cvtps_epi32 (_mm256_mul_ps (yc, _mm256_set1_ps (16777216.0f)));
    __m256i       t   = _mm256_sub_epi32 (mag, _mm256_set1_epi32 (0x38000000));
    t = _mm256_add_epi32 (t, _mm256_add_epi32 (_mm256_set1_epi32 (0x0FFF),
                                               _mm256_and_si256 (_mm256_srli_epi32 (t, 13), _mm256_set1_epi32 (1))));
    const __m256i hn  = _mm256_srli_epi32 (t, 13);
    const __m256i bin = _mm256_and_si256 (_mm256_or_si256 (_mm256_and_si256 (sub, hs), _mm256_andnot_si256 (sub, hn)),
                                          _mm256_set1_epi32 (0x7FFF));
    alignas (32) int32_t bins [8];
    alignas (32) float   weights [8];
    _mm256_store_si256 (reinterpret_cast<__m256i*> (bins), bin);
    _mm256_store_ps (weights, _mm256_min_ps (a, _mm256_set1_ps (1.0f)));
    for (int k = 0; k < 8; ++k)
      if (used & (1 << k))
        s.bins [size_t (bins [k])] += double (weights [k]);
  }
}

size_t PELA_ToneMap_StatisticsHalfRowAVX2 (const pela_statistics_row_s& s, const uint8_t* in, size_t width, float* plane,
                                           float& maxY, float& minY)
{
  constexpr size_t N = kLanes;
  v4 vmax = _Set (maxY), vmin = _Set (minY);
  size_t i = 0;
  for (; i + N <= width; i += N, in += 8 * N)
  {
    v4 r, g, b, a;
    if (_PlainHalves (in))
      _LoadHalfGroup (in, r, g, b, a);
    else
    {
      alignas (32) float floats [4 * N];
      _WidenByCodec (in, N, floats);
      _LoadGroupRGBA (floats, r, g, b, a);
    }
    _StatisticsGroup (s, r, g, b, a, plane != nullptr ? plane + i : nullptr, vmax, vmin);
  }
  alignas (32) float lanes [2][N];
  _mm256_store_ps (lanes [0], vmax);
  _mm256_store_ps (lanes [1], vmin);
  for (size_t k = 0; k < N; ++k)
  {
    maxY = (lanes [0][k] > maxY) ? lanes [0][k] : maxY;
    minY = (lanes [1][k] < minY) ? lanes [1][k] : minY;
  }
  return i;
}

#undef PELA_KERNEL_INLINE
