// The vector operations of the viewer's pixel kernels in four lanes of SSE2: the names
// pela_tonemap_kernel.inl and pela_hdr_png_kernel.inl are written in (v4, i4, kLanes,
// the arithmetic, comparisons and casts, the gathers _Entries, _Table16 and _LoadGroup,
// and the sample store _StoreSamples).  Included by each kernel file inside its unnamed
// namespace, after it has defined PELA_KERNEL_INLINE; no include guard.

  using v4 = __m128;
  using i4 = __m128i;
  constexpr size_t kLanes = 4;

  PELA_KERNEL_INLINE v4 _Set (float v) { return _mm_set1_ps (v); }
  PELA_KERNEL_INLINE v4 _Zero (void) { return _mm_setzero_ps (); }
  PELA_KERNEL_INLINE v4 _Add (v4 a, v4 b) { return _mm_add_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Sub (v4 a, v4 b) { return _mm_sub_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Mul (v4 a, v4 b) { return _mm_mul_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Div (v4 a, v4 b) { return _mm_div_ps (a, b); }
  PELA_KERNEL_INLINE v4 _And (v4 a, v4 b) { return _mm_and_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Or (v4 a, v4 b) { return _mm_or_ps (a, b); }
  PELA_KERNEL_INLINE v4 _AndNot (v4 a, v4 b) { return _mm_andnot_ps (a, b); }
  PELA_KERNEL_INLINE v4 _Xor (v4 a, v4 b) { return _mm_xor_ps (a, b); }
  // minps / maxps: b where either is NaN.
  PELA_KERNEL_INLINE v4 _MinPS (v4 a, v4 b) { return _mm_min_ps (a, b); }
  PELA_KERNEL_INLINE v4 _MaxPS (v4 a, v4 b) { return _mm_max_ps (a, b); }
  PELA_KERNEL_INLINE v4 _CmpLT (v4 a, v4 b) { return _mm_cmplt_ps (a, b); }
  PELA_KERNEL_INLINE v4 _CmpGT (v4 a, v4 b) { return _mm_cmpgt_ps (a, b); }
  PELA_KERNEL_INLINE v4 _CmpLE (v4 a, v4 b) { return _mm_cmple_ps (a, b); }
  PELA_KERNEL_INLINE v4 _CmpGE (v4 a, v4 b) { return _mm_cmpge_ps (a, b); }
  PELA_KERNEL_INLINE v4 _CmpNEQ (v4 a, v4 b) { return _mm_cmpneq_ps (a, b); }
  PELA_KERNEL_INLINE int _Mask (v4 a) { return _mm_movemask_ps (a); }
  PELA_KERNEL_INLINE i4 _AsInt (v4 a) { return _mm_castps_si128 (a); }
  PELA_KERNEL_INLINE v4 _AsFloat (i4 a) { return _mm_castsi128_ps (a); }
  PELA_KERNEL_INLINE i4 _ISet (int32_t v) { return _mm_set1_epi32 (v); }
  PELA_KERNEL_INLINE i4 _IZero (void) { return _mm_setzero_si128 (); }
  PELA_KERNEL_INLINE i4 _IAdd (i4 a, i4 b) { return _mm_add_epi32 (a, b); }
  PELA_KERNEL_INLINE i4 _ISub (i4 a, i4 b) { return _mm_sub_epi32 (a, b); }
  PELA_KERNEL_INLINE i4 _IAnd (i4 a, i4 b) { return _mm_and_si128 (a, b); }
  PELA_KERNEL_INLINE i4 _IAndNot (i4 a, i4 b) { return _mm_andnot_si128 (a, b); }
  PELA_KERNEL_INLINE i4 _IOr (i4 a, i4 b) { return _mm_or_si128 (a, b); }
  PELA_KERNEL_INLINE i4 _IXor (i4 a, i4 b) { return _mm_xor_si128 (a, b); }
  PELA_KERNEL_INLINE i4 _ISll (i4 a, int n) { return _mm_slli_epi32 (a, n); }
  PELA_KERNEL_INLINE i4 _ISrl (i4 a, int n) { return _mm_srli_epi32 (a, n); }
  PELA_KERNEL_INLINE i4 _ICmpEQ (i4 a, i4 b) { return _mm_cmpeq_epi32 (a, b); }
  PELA_KERNEL_INLINE i4 _ICmpGT (i4 a, i4 b) { return _mm_cmpgt_epi32 (a, b); }
  PELA_KERNEL_INLINE v4 _ToFloat (i4 a) { return _mm_cvtepi32_ps (a); }
  PELA_KERNEL_INLINE i4 _Trunc (v4 a) { return _mm_cvttps_epi32 (a); }
  template <typename T> PELA_KERNEL_INLINE void _IStore (T* aligned, i4 v) { _mm_store_si128 (reinterpret_cast<i4*> (aligned), v); }
  PELA_KERNEL_INLINE void _IStoreBytes (uint8_t* dst, i4 v) { _mm_storeu_si128 (reinterpret_cast<i4*> (dst), v); }

  // SSE2 has no gather: each lane's 16-byte table entry (c0, c1, c2, 0) is one load, and a
  // transpose gives the columns.
  PELA_KERNEL_INLINE void _Entries (const float* table, const uint32_t* index, v4& c0, v4& c1, v4& c2)
  {
    c0 = _mm_load_ps (table + index [0]), c1 = _mm_load_ps (table + index [1]);
    c2 = _mm_load_ps (table + index [2]);
    v4 zero = _mm_load_ps (table + index [3]);
    _MM_TRANSPOSE4_PS (c0, c1, c2, zero);
  }

  // table [index & 15] for each lane (table: 16 floats).
  PELA_KERNEL_INLINE v4 _Table16 (const float* table, i4 index)
  {
    alignas (16) int32_t i [4];
    _mm_store_si128 (reinterpret_cast<i4*> (i), _mm_and_si128 (index, _mm_set1_epi32 (15)));
    return _mm_set_ps (table [i [3]], table [i [2]], table [i [1]], table [i [0]]);
  }

  // Four pixels of four floats into red, green, blue and alpha vectors.
  PELA_KERNEL_INLINE void _LoadGroupRGBA (const float* q, v4& r, v4& g, v4& b, v4& a)
  {
    r = _mm_loadu_ps (q), g = _mm_loadu_ps (q + 4), b = _mm_loadu_ps (q + 8), a = _mm_loadu_ps (q + 12);
    _MM_TRANSPOSE4_PS (r, g, b, a);
  }

  PELA_KERNEL_INLINE void _LoadGroup (const float* q, v4& r, v4& g, v4& b)
  {
    v4 a;
    _LoadGroupRGBA (q, r, g, b, a);
  }

  PELA_KERNEL_INLINE v4 _CmpEQ (v4 a, v4 b) { return _mm_cmpeq_ps (a, b); }
  PELA_KERNEL_INLINE i4 _ISllVar (i4 a, int n) { return _mm_sll_epi32 (a, _mm_cvtsi32_si128 (n)); }

#include "pela_vector_samples.inl"

  PELA_KERNEL_INLINE void _StoreSamples (uint16_t* out, i4 r, i4 g, i4 b, i4 a) { _StoreSamples4 (out, r, g, b, a); }
