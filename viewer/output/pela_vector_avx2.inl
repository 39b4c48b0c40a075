// The vector operations of the viewer's pixel kernels in eight lanes of AVX2 (the file
// including this is built with AVX2 and without FMA): the names pela_tonemap_kernel.inl
// and pela_hdr_png_kernel.inl are written in (v4, i4, kLanes, the arithmetic, comparisons
// and casts, the gathers _Entries, _Table16 and _LoadGroup, and the sample store
// _StoreSamples).  Included by each kernel file inside its unnamed namespace, after it has
// defined PELA_KERNEL_INLINE; no include guard.

  using v4 = __m256;
  using i4 = __m256i;
  constexpr size_t kLanes = 8;

  PELA_KERNEL_INLINE v4 _Set (float v) { return _mm256_set1_ps (v); }
  PELA_KERNEL_INLINE v4 _Zero (void) { return _mm256_setzero_ps (); }
  PELA_KERNEL_INLINE v4 _Add (v4 a, v4 b) { return _mm256_add_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Sub (v4 a, v4 b) { return _mm256_sub_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Mul (v4 a, v4 b) { return _mm256_mul_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Div (v4 a, v4 b) { return _mm256_div_ps (a, b); }
  PELA_KERNEL_INLINE v4 _And (v4 a, v4 b) { return _mm256_and_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Or (v4 a, v4 b) { return _mm256_or_ps (a, b); }
  PELA_KERNEL_INLINE v4 _AndNot (v4 a, v4 b) { return _mm256_andnot_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Xor (v4 a, v4 b) { return _mm256_xor_ps (a, b); }
  // minps / maxps: b where either is NaN.
  PELA_KERNEL_INLINE v4 _MinPS (v4 a, v4 b) { return _mm256_min_ps (a, b); }
  PELA_KERNEL_INLINE v4 _MaxPS (v4 a, v4 b) { return _mm256_max_ps (a, b); }
  // The SSE2 comparisons' answers, NaN lanes included: ordered except not-equal.
  PELA_KERNEL_INLINE v4 _CmpLT (v4 a, v4 b) { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
  PELA_KERNEL_INLINE v4 _CmpGT (v4 a, v4 b) { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
  PELA_KERNEL_INLINE v4 _CmpLE (v4 a, v4 b) { return _mm256_cmp_ps (a, b, _CMP_LE_OQ); }
  PELA_KERNEL_INLINE v4 _CmpGE (v4 a, v4 b) { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
  PELA_KERNEL_INLINE v4 _CmpNEQ (v4 a, v4 b) { return _mm256_cmp_ps (a, b, _CMP_NEQ_UQ); }
  PELA_KERNEL_INLINE int _Mask (v4 a) { return _mm256_movemask_ps (a); }
  PELA_KERNEL_INLINE i4 _AsInt (v4 a) { return _mm256_castps_si256 (a); }
  PELA_KERNEL_INLINE v4 _AsFloat (i4 a) { return _mm256_castsi256_ps (a); }
  PELA_KERNEL_INLINE i4 _ISet (int32_t v) { return _mm256_set1_epi32 (v); }
  PELA_KERNEL_INLINE i4 _IZero (void) { return _mm256_setzero_si256 (); }
  PELA_KERNEL_INLINE i4 _IAdd (i4 a, i4 b) { return _mm256_add_epi32 (a, b); }
  PELA_KERNEL_INLINE i4 _ISub (i4 a, i4 b) { return _mm256_sub_epi32 (a, b); }
  PELA_KERNEL_INLINE i4 _IAnd (i4 a, i4 b) { return _mm256_and_si256 (a, b); }
  PELA_KERNEL_INLINE i4 _IAndNot (i4 a, i4 b) { return _mm256_andnot_si256 (a, b); }
  PELA_KERNEL_INLINE i4 _IOr (i4 a, i4 b) { return _mm256_or_si256 (a, b); }
  PELA_KERNEL_INLINE i4 _IXor (i4 a, i4 b) { return _mm256_xor_si256 (a, b); }
  PELA_KERNEL_INLINE i4 _ISll (i4 a, int n) { return _mm256_slli_epi32 (a, n); }
  PELA_KERNEL_INLINE i4 _ISrl (i4 a, int n) { return _mm256_srli_epi32 (a, n); }
  PELA_KERNEL_INLINE i4 _ICmpEQ (i4 a, i4 b) { return _mm256_cmpeq_epi32 (a, b); }
  PELA_KERNEL_INLINE i4 _ICmpGT (i4 a, i4 b) { return _mm256_cmpgt_epi32 (a, b); }
  PELA_KERNEL_INLINE v4 _ToFloat (i4 a) { return _mm256_cvtepi32_ps (a); }
  PELA_KERNEL_INLINE i4 _Trunc (v4 a) { return _mm256_cvttps_epi32 (a); }
  template <typename T> PELA_KERNEL_INLINE void _IStore (T* aligned, i4 v) { _mm256_store_si256 (reinterpret_cast<i4*> (aligned), v); }
  PELA_KERNEL_INLINE void _IStoreBytes (uint8_t* dst, i4 v) { _mm256_storeu_si256 (reinterpret_cast<i4*> (dst), v); }

  // Each lane's 16-byte table entry (c0, c1, c2, 0) is one load; two transposes of four
  // give the columns of the low and the high half.
  PELA_KERNEL_INLINE void _Entries (const float* table, const uint32_t* index, v4& c0, v4& c1, v4& c2)
  {
    __m128 a0 = _mm_load_ps (table + index [0]), a1 = _mm_load_ps (table + index [1]);
    __m128 a2 = _mm_load_ps (table + index [2]), a3 = _mm_load_ps (table + index [3]);
    __m128 b0 = _mm_load_ps (table + index [4]), b1 = _mm_load_ps (table + index [5]);
    __m128 b2 = _mm_load_ps (table + index [6]), b3 = _mm_load_ps (table + index [7]);
    _MM_TRANSPOSE4_PS (a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS (b0, b1, b2, b3);
    c0 = _mm256_set_m128 (b0, a0);
    c1 = _mm256_set_m128 (b1, a1);
    c2 = _mm256_set_m128 (b2, a2);
  }

  // table [index & 15] for each lane (table: 16 floats, 32-byte aligned): the low and the
  // high eight entries permuted by the index's three low bits, chosen by its fourth.
  PELA_KERNEL_INLINE v4 _Table16 (const float* table, i4 index)
  {
    const __m256 low  = _mm256_permutevar8x32_ps (_mm256_load_ps (table), index);
    const __m256 high = _mm256_permutevar8x32_ps (_mm256_load_ps (table + 8), index);
    return _mm256_blendv_ps (low, high, _mm256_castsi256_ps (_mm256_slli_epi32 (index, 28)));
  }

  // Eight pixels of four floats into red, green, blue and alpha vectors.
  PELA_KERNEL_INLINE void _LoadGroupRGBA (const float* q, v4& r, v4& g, v4& b, v4& a)
  {
    __m128 r0 = _mm_loadu_ps (q), g0 = _mm_loadu_ps (q + 4), b0 = _mm_loadu_ps (q + 8), a0 = _mm_loadu_ps (q + 12);
    __m128 r1 = _mm_loadu_ps (q + 16), g1 = _mm_loadu_ps (q + 20), b1 = _mm_loadu_ps (q + 24), a1 = _mm_loadu_ps (q + 28);
    _MM_TRANSPOSE4_PS (r0, g0, b0, a0);
    _MM_TRANSPOSE4_PS (r1, g1, b1, a1);
    r = _mm256_set_m128 (r1, r0);
    g = _mm256_set_m128 (g1, g0);
    b = _mm256_set_m128 (b1, b0);
    a = _mm256_set_m128 (a1, a0);
  }

  PELA_KERNEL_INLINE void _LoadGroup (const float* q, v4& r, v4& g, v4& b)
  {
    v4 a;
    _LoadGroupRGBA (q, r, g, b, a);
  }

  PELA_KERNEL_INLINE v4 _CmpEQ (v4 a, v4 b) { return _mm256_cmp_ps (a, b, _CMP_EQ_OQ); }
  PELA_KERNEL_INLINE i4 _ISllVar (i4 a, int n) { return _mm256_sll_epi32 (a, _mm_cvtsi32_si128 (n)); }

#include "pela_vector_samples.inl"

  // Eight pixels' samples (each in [0, 65535]) as r g b a per pixel: each half of four as
  // the SSE2 form stores it.
  PELA_KERNEL_INLINE void _StoreSamples (uint16_t* out, i4 r, i4 g, i4 b, i4 a)
  {
    _StoreSamples4 (out, _mm256_castsi256_si128 (r), _mm256_castsi256_si128 (g), _mm256_castsi256_si128 (b),
                    _mm256_castsi256_si128 (a));
    _StoreSamples4 (out + 16, _mm256_extracti128_si256 (r, 1), _mm256_extracti128_si256 (g, 1),
                    _mm256_extracti128_si256 (b, 1), _mm256_extracti128_si256 (a, 1));
  }
