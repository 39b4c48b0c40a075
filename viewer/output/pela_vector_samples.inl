// Four pixels' 16-bit samples packed and stored in SSE2 (128-bit) operations, shared by
// the four- and eight-lane vector files (pela_vector_sse2.inl, pela_vector_avx2.inl), which
// include it inside their kernel file's unnamed namespace; no include guard.

  // Four values in [0, 65535] as unsigned 16-bit through the signed pack.
  PELA_KERNEL_INLINE __m128i _Pack16 (__m128i a, __m128i b)
  {
    const __m128i bias = _mm_set1_epi32 (32768);
    return _mm_xor_si128 (_mm_packs_epi32 (_mm_sub_epi32 (a, bias), _mm_sub_epi32 (b, bias)), _mm_set1_epi16 (int16_t (0x8000)));
  }

  // Four pixels' samples (each in [0, 65535]) as r g b a per pixel.
  PELA_KERNEL_INLINE void _StoreSamples4 (uint16_t* out, __m128i r, __m128i g, __m128i b, __m128i a)
  {
    // rg = r0..r3 g0..g3, ba = b0..b3 a0..a3, then interleaved into r g b a per pixel.
    const __m128i rg = _Pack16 (r, g), ba = _Pack16 (b, a);
    const __m128i rb = _mm_unpacklo_epi16 (rg, ba);   // r0 b0 r1 b1 r2 b2 r3 b3
    const __m128i ga = _mm_unpackhi_epi16 (rg, ba);   // g0 a0 g1 a1 g2 a2 g3 a3
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (out), _mm_unpacklo_epi16 (rb, ga));
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + 8), _mm_unpackhi_epi16 (rb, ga));
  }
