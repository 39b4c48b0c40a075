// Half-float pixels (R16G16B16A16_FLOAT) widened in the registers of the eight-lane
// kernels (the file including this is built with AVX2 and F16C), with the row codec's
// portable form for the groups the processor's conversion would widen to other bits.
// Included by each such kernel file inside its unnamed namespace, after
// pela_vector_avx2.inl; the file includes <cstring> and utility/ov_image/ov_image_codecs.h.
// No include guard.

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
  PELA_KERNEL_INLINE void _LoadHalfGroupPaired (const uint8_t* in, v4& r, v4& g, v4& b, v4& a)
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

  // The same in pixel order: lane j holds pixel j (the halves paired as 0 4, 1 5, 2 6,
  // 3 7 before the conversion, so the in-lane transpose puts pixels 0-3 low, 4-7 high).
  PELA_KERNEL_INLINE void _LoadHalfGroup (const uint8_t* in, v4& r, v4& g, v4& b, v4& a)
  {
    const __m128i q01 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in));
    const __m128i q23 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + 16));
    const __m128i q45 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + 32));
    const __m128i q67 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + 48));
    const __m256 p04 = _mm256_cvtph_ps (_mm_unpacklo_epi64 (q01, q45)), p15 = _mm256_cvtph_ps (_mm_unpackhi_epi64 (q01, q45));
    const __m256 p26 = _mm256_cvtph_ps (_mm_unpacklo_epi64 (q23, q67)), p37 = _mm256_cvtph_ps (_mm_unpackhi_epi64 (q23, q67));
    const __m256 rg01 = _mm256_unpacklo_ps (p04, p15), ba01 = _mm256_unpackhi_ps (p04, p15);
    const __m256 rg23 = _mm256_unpacklo_ps (p26, p37), ba23 = _mm256_unpackhi_ps (p26, p37);
    r = _mm256_shuffle_ps (rg01, rg23, _MM_SHUFFLE (1, 0, 1, 0));
    g = _mm256_shuffle_ps (rg01, rg23, _MM_SHUFFLE (3, 2, 3, 2));
    b = _mm256_shuffle_ps (ba01, ba23, _MM_SHUFFLE (1, 0, 1, 0));
    a = _mm256_shuffle_ps (ba01, ba23, _MM_SHUFFLE (3, 2, 3, 2));
  }

  // count half-float pixels (at most 2 kLanes) widened by the row codec (its portable
  // bits) into floats; the row need not be 2-byte aligned.
  PELA_KERNEL_INLINE void _WidenByCodec (const uint8_t* in, size_t count, float* floats)
  {
    alignas (32) uint16_t halves [4 * 2 * kLanes];
    std::memcpy (halves, in, 8 * count);
    DirectX::HalfToFloatRow (halves, floats, 4 * count);
  }
