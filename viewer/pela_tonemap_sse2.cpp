// The tone mapper's SSE2 mapping kernel (see pela_tonemap_sse2.h).  Every helper here is
// static: nothing compiled in this file is shared with the rest of the program.
#include "pela_tonemap_sse2.h"

#include <emmintrin.h>

namespace
{
  using v4 = __m128;
  using i4 = __m128i;

  // ---- Selections with the standard library's rules ------------------------------------
  // std::min (a, b) is (b < a) ? b : a and std::max (a, b) is (a < b) ? b : a: a NaN in
  // a passes through, which minps and maxps do not give.

  inline v4 _Select (v4 mask, v4 a, v4 b) { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }
  inline v4 _Min (v4 a, v4 b) { return _Select (_mm_cmplt_ps (b, a), b, a); }
  inline v4 _Max (v4 a, v4 b) { return _Select (_mm_cmplt_ps (a, b), b, a); }
  inline v4 _Set (float v) { return _mm_set1_ps (v); }
  inline v4 _Add (v4 a, v4 b) { return _mm_add_ps (a, b); }
  inline v4 _Sub (v4 a, v4 b) { return _mm_sub_ps (a, b); }
  inline v4 _Mul (v4 a, v4 b) { return _mm_mul_ps (a, b); }
  inline v4 _Div (v4 a, v4 b) { return _mm_div_ps (a, b); }

  // (v > 0) ? min (v, 1) : 0
  inline v4 _Clamp01 (v4 v)
  {
    return _mm_and_ps (_mm_cmpgt_ps (v, _mm_setzero_ps ()), _Min (v, _Set (1.0f)));
  }

  // ---- The curve tables ---------------------------------------------------------------

  constexpr uint32_t kFirstBits = uint32_t (127 - 64) << 23;  // 2^-64
  constexpr uint32_t kOneBits   = 0x3F800000u;
  constexpr int      kLowBits   = 16;

  // Lanes whose bits lie outside [2^-64, 1] (an unsigned compare through the sign flip).
  inline v4 _OutsideTable (i4 bits)
  {
    const i4 flip = _mm_set1_epi32 (int32_t (0x80000000u));
    const i4 off  = _mm_xor_si128 (_mm_sub_epi32 (bits, _mm_set1_epi32 (int32_t (kFirstBits))), flip);
    return _mm_castsi128_ps (_mm_cmpgt_epi32 (off, _mm_xor_si128 (_mm_set1_epi32 (int32_t (kOneBits - kFirstBits)), flip)));
  }

  // value [i] + f (slope [i] + f bend [i]) for lanes inside the table; lanes outside it
  // read entry 0 (callers mark them).  packed holds each entry as value, slope, bend, 0.
  inline v4 _Lookup (const float* packed, i4 bits)
  {
    // The entry of each lane, worked out in the vector (outside lanes: 0); SSE2 has no
    // gather, so each lane's 16-byte entry is one load, and a transpose gives the columns.
    alignas (16) uint32_t index [4];
    const i4 entry = _mm_srli_epi32 (_mm_sub_epi32 (bits, _mm_set1_epi32 (int32_t (kFirstBits))), kLowBits);
    _mm_store_si128 (reinterpret_cast<i4*> (index), _mm_slli_epi32 (_mm_andnot_si128 (_mm_castps_si128 (_OutsideTable (bits)), entry), 2));
    const v4 f = _mm_mul_ps (_mm_cvtepi32_ps (_mm_and_si128 (bits, _mm_set1_epi32 ((1 << kLowBits) - 1))),
                             _Set (1.0f / float (1u << kLowBits)));
    v4 v = _mm_load_ps (packed + index [0]), s = _mm_load_ps (packed + index [1]);
    v4 b = _mm_load_ps (packed + index [2]), z = _mm_load_ps (packed + index [3]);
    _MM_TRANSPOSE4_PS (v, s, b, z);
    return _Add (v, _Mul (f, _Add (s, _Mul (f, b))));
  }

  // OV_PQ::EncodeFast; lanes it would send to the exact curve are added to bad.
  inline v4 _Encode (const pela_tonemap_rows_s& p, v4 x, v4& bad)
  {
    const i4 bits    = _mm_castps_si128 (x);
    const v4 outside = _OutsideTable (bits);
    const v4 zero    = _mm_castsi128_ps (_mm_cmpeq_epi32 (bits, _mm_setzero_si128 ()));
    bad = _mm_or_ps (bad, _mm_andnot_ps (zero, outside));
    return _Select (zero, _Set (p.encodedZero), _Lookup (p.encodePacked, bits));
  }

  // OV_PQ::DecodeFast.
  inline v4 _Decode (const pela_tonemap_rows_s& p, v4 x, v4& bad)
  {
    const i4 bits    = _mm_castps_si128 (x);
    const v4 outside = _OutsideTable (bits);
    const v4 zero    = _mm_castsi128_ps (_mm_cmpeq_epi32 (bits, _mm_setzero_si128 ()));
    bad = _mm_or_ps (bad, _mm_andnot_ps (zero, outside));
    const v4 v = _Lookup (p.decodePacked, bits);
    return _mm_andnot_ps (zero, _mm_and_ps (_mm_cmpgt_ps (v, _mm_setzero_ps ()), v));
  }

  // ---- OV_FastMath --------------------------------------------------------------------

  inline v4 _Log2 (v4 x)
  {
    const i4 bits  = _mm_castps_si128 (x);
    i4       e     = _mm_sub_epi32 (_mm_and_si128 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (0xFF)), _mm_set1_epi32 (127));
    i4       mbits = _mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007FFFFF)), _mm_set1_epi32 (0x3F800000));
    const i4 high  = _mm_cmpgt_epi32 (mbits, _mm_set1_epi32 (0x3FB504F3));
    mbits = _mm_sub_epi32 (mbits, _mm_and_si128 (high, _mm_set1_epi32 (0x00800000)));
    e     = _mm_sub_epi32 (e, high);  // high is -1 where set
    const v4 m  = _mm_castsi128_ps (mbits);
    const v4 t  = _Div (_Sub (m, _Set (1.0f)), _Add (m, _Set (1.0f)));
    const v4 t2 = _Mul (t, t);
    const v4 s  = _Add (_Set (1.0f), _Mul (t2, _Add (_Set (0.33333334f), _Mul (t2, _Add (_Set (0.2f),
                  _Mul (t2, _Add (_Set (0.14285715f), _Mul (t2, _Set (0.11111111f)))))))));
    return _Add (_mm_cvtepi32_ps (e), _Mul (_Mul (t, s), _Set (2.8853900817779268f)));
  }

  inline v4 _Exp2 (v4 x)
  {
    x = _Select (_mm_cmpgt_ps (x, _Set (-126.0f)), _Select (_mm_cmplt_ps (x, _Set (127.0f)), x, _Set (127.0f)),
                 _Set (-126.0f));
    const v4 half = _Select (_mm_cmpge_ps (x, _mm_setzero_ps ()), _Set (0.5f), _Set (-0.5f));
    const i4 n    = _mm_cvttps_epi32 (_Add (x, half));
    const v4 f    = _Sub (x, _mm_cvtepi32_ps (n));
    const v4 poly = _Add (_Set (1.0f), _Mul (f, _Add (_Set (0.6931472f), _Mul (f, _Add (_Set (0.2402265f),
                    _Mul (f, _Add (_Set (0.05550411f), _Mul (f, _Add (_Set (0.009618129f),
                    _Mul (f, _Add (_Set (0.0013333558f), _Mul (f, _Add (_Set (0.00015403530f),
                    _Mul (f, _Set (0.000015252734f)))))))))))))));
    const v4 scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23));
    return _Mul (poly, scale);
  }

  // x^y for positive normal x; other lanes (where the scalar form calls pow) go to bad.
  inline v4 _Pow (v4 x, float y, v4 used, v4& bad)
  {
    const v4 normal = _mm_and_ps (_mm_cmpge_ps (x, _Set (1.17549435e-38f)), _mm_cmple_ps (x, _Set (3.40282347e+38f)));
    bad = _mm_or_ps (bad, _mm_andnot_ps (normal, used));
    return _Exp2 (_Mul (_Set (y), _Log2 (x)));
  }

  // ---- The per-pixel forms ------------------------------------------------------------

  inline v4 _Luminance (v4 r, v4 g, v4 b)
  {
    return _Add (_Add (_Mul (_Set (0.212639f), r), _Mul (_Set (0.71516865f), g)), _Mul (_Set (0.07219232f), b));
  }

  // XYZ of linear BT.709, then the three LMS channels clamped at 0 on the PQ scale.
  inline void _LMS (v4 r, v4 g, v4 b, v4* lms)
  {
    const v4 X = _Add (_Add (_Mul (_Set (0.4123908f), r), _Mul (_Set (0.35758433f), g)), _Mul (_Set (0.1804808f), b));
    const v4 Y = _Luminance (r, g, b);
    const v4 Z = _Add (_Add (_Mul (_Set (0.019330818f), r), _Mul (_Set (0.11919478f), g)), _Mul (_Set (0.95053214f), b));
    const v4 zero = _mm_setzero_ps (), k = _Set (125.0f);
    lms [0] = _Div (_Max (_Sub (_Add (_Mul (_Set (0.3592f), X), _Mul (_Set (0.6976f), Y)), _Mul (_Set (0.0358f), Z)), zero), k);
    lms [1] = _Div (_Max (_Add (_Add (_Mul (_Set (-0.1922f), X), _Mul (_Set (1.1004f), Y)), _Mul (_Set (0.0755f), Z)), zero), k);
    lms [2] = _Div (_Max (_Add (_Add (_Mul (_Set (0.0070f), X), _Mul (_Set (0.0749f), Y)), _Mul (_Set (0.8434f), Z)), zero), k);
  }

  // PQ ICtCp (I, Ct, Cp) back to linear BT.709; lanes beyond the fast decode go to bad.
  inline void _ScRGB (const pela_tonemap_rows_s& p, v4 I, v4 Ct, v4 Cp, v4* rgb, v4& bad)
  {
    const v4 zero = _mm_setzero_ps ();
    const v4 lp = _Max (_Add (_Add (I, _Mul (_Set (0.0086051458f), Ct)), _Mul (_Set (0.11103561f), Cp)), zero);
    const v4 mp = _Max (_Sub (_Sub (I, _Mul (_Set (0.0086051458f), Ct)), _Mul (_Set (0.11103561f), Cp)), zero);
    const v4 sp = _Max (_Sub (_Add (I, _Mul (_Set (0.56004888f), Ct)), _Mul (_Set (0.32063746f), Cp)), zero);
    const v4 limit = _Set (0.6f);
    const v4 fast  = _mm_and_ps (_mm_and_ps (_mm_cmple_ps (lp, limit), _mm_cmple_ps (mp, limit)), _mm_cmple_ps (sp, limit));
    bad = _mm_or_ps (bad, _mm_andnot_ps (fast, _mm_castsi128_ps (_mm_set1_epi32 (-1))));
    const v4 k = _Set (125.0f);
    const v4 L = _Mul (_Decode (p, lp, bad), k), M = _Mul (_Decode (p, mp, bad), k), S = _Mul (_Decode (p, sp, bad), k);
    const v4 X = _Add (_Sub (_Mul (_Set (2.0701799f), L), _Mul (_Set (1.3264569f), M)), _Mul (_Set (0.20661601f), S));
    const v4 Y = _Sub (_Add (_Mul (_Set (0.36498824f), L), _Mul (_Set (0.68046737f), M)), _Mul (_Set (0.045421753f), S));
    const v4 Z = _Add (_Sub (_Mul (_Set (-0.049595542f), L), _Mul (_Set (0.049421161f), M)), _Mul (_Set (1.1879959f), S));
    rgb [0] = _Sub (_Sub (_Mul (_Set (3.2409699f), X), _Mul (_Set (1.5373832f), Y)), _Mul (_Set (0.49861076f), Z));
    rgb [1] = _Add (_Add (_Mul (_Set (-0.96924365f), X), _Mul (_Set (1.8759675f), Y)), _Mul (_Set (0.041555058f), Z));
    rgb [2] = _Add (_Sub (_Mul (_Set (0.055630080f), X), _Mul (_Set (0.20397696f), Y)), _Mul (_Set (1.0569715f), Z));
  }

  // The shoulder (PELA_HDR_ToneCurve::Evaluate with a^2.18 as a^1.18 x a) for lanes in
  // used; pq unchanged at or below the knee.
  inline v4 _Curve (const pela_tonemap_rows_s& p, v4 pq, v4 used, v4& bad)
  {
    const v4 above = _mm_cmpgt_ps (pq, _Set (p.knee));
    const v4 a     = _Min (pq, _Set (p.peak));
    const v4 b2    = _Mul (_Set (p.peak), _Set (p.peak));
    const v4 k     = _Set (p.pq120);
    const v4 a118  = _Pow (a, 1.18f, _mm_and_ps (above, used), bad);
    const v4 shape = _Div (_Add (a118, _Div (_Mul (_Mul (a118, a), k), b2)), _Add (_Set (1.0f), _Div (a, k)));
    const v4 out   = _Add (_Set (p.knee), _Mul (_Sub (shape, _Set (p.base)), _Set (p.curveScale)));
    return _Select (above, out, pq);
  }

  // scRGB x 0.008 clamped to [0, 1] (NaN as 0), PQ-encoded.
  inline v4 _EncodeScRGB (const pela_tonemap_rows_s& p, v4 x, v4& bad)
  {
    return _Encode (p, _Clamp01 (_Mul (x, _Set (float (0.008)))), bad);
  }

  // PELA_HDR_SmoothStep.
  inline v4 _SmoothStep (float edge0, float edge1, v4 x)
  {
    v4 t = _Div (_Sub (x, _Set (edge0)), _Sub (_Set (edge1), _Set (edge0)));
    t = _Clamp01 (t);
    return _Mul (_Mul (t, t), _Sub (_Set (3.0f), _Mul (_Set (2.0f), t)));
  }

  // DirectX::EncodeSRGB8 of four values: the clamp, the bucket and the boundary test in
  // the vector; each lane's start code and the boundary above it are one 8-byte read.
  inline i4 _SRGB8x4 (const pela_tonemap_rows_s& p, v4 v)
  {
    v = _Clamp01 (v);
    alignas (16) int32_t bucket [4];
    _mm_store_si128 (reinterpret_cast<i4*> (bucket), _mm_slli_epi32 (_mm_cvttps_epi32 (_Mul (v, _Set (4096.0f))), 1));
    const uint32_t* t = p.srgbBuckets;
    const i4 e01 = _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const i4*> (t + bucket [0])),
                                       _mm_loadl_epi64 (reinterpret_cast<const i4*> (t + bucket [1])));
    const i4 e23 = _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const i4*> (t + bucket [2])),
                                       _mm_loadl_epi64 (reinterpret_cast<const i4*> (t + bucket [3])));
    // e01 = next0 code0 next1 code1, e23 likewise: the even and the odd words apart.
    const v4 next = _mm_shuffle_ps (_mm_castsi128_ps (e01), _mm_castsi128_ps (e23), _MM_SHUFFLE (2, 0, 2, 0));
    const i4 code = _mm_castps_si128 (_mm_shuffle_ps (_mm_castsi128_ps (e01), _mm_castsi128_ps (e23), _MM_SHUFFLE (3, 1, 3, 1)));
    return _mm_sub_epi32 (code, _mm_castps_si128 (_mm_cmpge_ps (v, next)));   // the mask is -1
  }

  inline void _Store (const pela_tonemap_rows_s& p, v4 r, v4 g, v4 b, uint8_t* dst)
  {
    // B, G, R, 255 per pixel: each code in its byte of the pixel's 32 bits.
    const i4 bgrx = _mm_or_si128 (_mm_or_si128 (_SRGB8x4 (p, b), _mm_slli_epi32 (_SRGB8x4 (p, g), 8)),
                                  _mm_or_si128 (_mm_slli_epi32 (_SRGB8x4 (p, r), 16), _mm_set1_epi32 (int32_t (0xFF000000u))));
    _mm_storeu_si128 (reinterpret_cast<i4*> (dst), bgrx);
  }

  // Methods 1 and 2 for four pixels; false when one of them needs the exact path.
  bool _Piecewise (const pela_tonemap_rows_s& p, v4 r, v4 g, v4 b, uint8_t* dst)
  {
    v4 bad = _mm_setzero_ps ();
    const v4 s = _Set (p.scale);
    r = _Mul (r, s);
    g = _Mul (g, s);
    b = _Mul (b, s);
    const v4 all = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    if (p.method == 2)
    {
      const v4 Y = _Luminance (r, g, b);
      v4 gain = _Set (1.0f);
      if (! (p.strength == 0.0f || p.strength != p.strength))
      {
        const v4 pq = _EncodeScRGB (p, Y, bad);
        const v4 w  = _Select (_mm_cmplt_ps (pq, _Set (p.toneKnee)), _SmoothStep (0.25f, p.toneKnee, pq),
                               _Sub (_Set (1.0f), _SmoothStep (p.toneKnee, p.toneEnd, pq)));
        gain = _Exp2 (_mm_xor_ps (_Mul (w, _Set (p.strength)), _Set (-0.0f)));
      }
      const v4 Y2 = _Mul (gain, Y);
      r = _Mul (r, gain);
      g = _Mul (g, gain);
      b = _Mul (b, gain);
      const v4 bright = _mm_cmpgt_ps (Y2, _Set (1.26875f));
      if (_mm_movemask_ps (bright) != 0)
      {
        v4 brightBad = _mm_setzero_ps ();
        const v4 t = _Curve (p, _EncodeScRGB (p, Y2, brightBad), bright, bad);
        const v4 L = _Mul (_Decode (p, t, brightBad), _Set (125.0f));
        bad = _mm_or_ps (bad, _mm_and_ps (brightBad, bright));
        const v4 f = _Select (bright, _Div (L, Y2), _Set (1.0f));
        r = _Select (bright, _Mul (r, f), r);
        g = _Select (bright, _Mul (g, f), g);
        b = _Select (bright, _Mul (b, f), b);
      }
    }
    else
    {
      v4 lms [3];
      _LMS (r, g, b, lms);
      const v4 lp = _Encode (p, lms [0], bad), mp = _Encode (p, lms [1], bad);
      const v4 I  = _Add (_Mul (_Set (0.5f), lp), _Mul (_Set (0.5f), mp));
      const v4 shoulder = _mm_cmpgt_ps (I, _Set (p.knee));
      if (_mm_movemask_ps (shoulder) != 0)
      {
        v4 shoulderBad = _mm_setzero_ps ();
        const v4 sp = _Encode (p, lms [2], shoulderBad);
        const v4 Ct = _Add (_Sub (_Mul (_Set (1.6137f), lp), _Mul (_Set (3.3234f), mp)), _Mul (_Set (1.7097f), sp));
        const v4 Cp = _Sub (_Sub (_Mul (_Set (4.378f), lp), _Mul (_Set (4.2455f), mp)), _Mul (_Set (0.1325f), sp));
        const v4 I2 = _Curve (p, I, all, shoulderBad);
        const v4 q  = _Min (_Div (I, I2), _Div (I2, I));
        v4 rgb [3];
        _ScRGB (p, I2, _Mul (Ct, q), _Mul (Cp, q), rgb, shoulderBad);
        bad = _mm_or_ps (bad, _mm_and_ps (shoulderBad, shoulder));
        r = _Select (shoulder, rgb [0], r);
        g = _Select (shoulder, rgb [1], g);
        b = _Select (shoulder, rgb [2], b);
      }
    }
    if (_mm_movemask_ps (bad) != 0)
      return false;
    const v4 white = _Set (0.3940887f);
    _Store (p, _Clamp01 (_Mul (r, white)), _Clamp01 (_Mul (g, white)), _Clamp01 (_Mul (b, white)), dst);
    return true;
  }

  // _Piecewise for two groups of four in turn (see _Default2).  A shoulder step skipped
  // when neither group has a lane it moves; taken for both otherwise, which changes
  // nothing for a group without such lanes (every result of the step is selected by its
  // mask, and so are the lanes it marks bad).
  void _Piecewise2 (const pela_tonemap_rows_s& p, v4 (&r) [2], v4 (&g) [2], v4 (&b) [2], uint8_t* dst, bool (&done) [2])
  {
    v4 bad [2];
    const v4 s   = _Set (p.scale);
    const v4 all = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    for (int j = 0; j < 2; ++j)
    {
      bad [j] = _mm_setzero_ps ();
      r [j] = _Mul (r [j], s);
      g [j] = _Mul (g [j], s);
      b [j] = _Mul (b [j], s);
    }
    if (p.method == 2)
    {
      v4 Y [2], gain [2], Y2 [2], bright [2];
      for (int j = 0; j < 2; ++j)
      {
        Y [j]    = _Luminance (r [j], g [j], b [j]);
        gain [j] = _Set (1.0f);
      }
      if (! (p.strength == 0.0f || p.strength != p.strength))
      {
        v4 pq [2];
        for (int j = 0; j < 2; ++j)
          pq [j] = _EncodeScRGB (p, Y [j], bad [j]);
        for (int j = 0; j < 2; ++j)
        {
          const v4 w = _Select (_mm_cmplt_ps (pq [j], _Set (p.toneKnee)), _SmoothStep (0.25f, p.toneKnee, pq [j]),
                                _Sub (_Set (1.0f), _SmoothStep (p.toneKnee, p.toneEnd, pq [j])));
          gain [j] = _Exp2 (_mm_xor_ps (_Mul (w, _Set (p.strength)), _Set (-0.0f)));
        }
      }
      for (int j = 0; j < 2; ++j)
      {
        Y2 [j] = _Mul (gain [j], Y [j]);
        r [j]  = _Mul (r [j], gain [j]);
        g [j]  = _Mul (g [j], gain [j]);
        b [j]  = _Mul (b [j], gain [j]);
        bright [j] = _mm_cmpgt_ps (Y2 [j], _Set (1.26875f));
      }
      if ((_mm_movemask_ps (bright [0]) | _mm_movemask_ps (bright [1])) != 0)
      {
        v4 brightBad [2], t [2];
        for (int j = 0; j < 2; ++j)
        {
          brightBad [j] = _mm_setzero_ps ();
          t [j] = _Curve (p, _EncodeScRGB (p, Y2 [j], brightBad [j]), bright [j], bad [j]);
        }
        for (int j = 0; j < 2; ++j)
        {
          const v4 L = _Mul (_Decode (p, t [j], brightBad [j]), _Set (125.0f));
          bad [j] = _mm_or_ps (bad [j], _mm_and_ps (brightBad [j], bright [j]));
          const v4 f = _Select (bright [j], _Div (L, Y2 [j]), _Set (1.0f));
          r [j] = _Select (bright [j], _Mul (r [j], f), r [j]);
          g [j] = _Select (bright [j], _Mul (g [j], f), g [j]);
          b [j] = _Select (bright [j], _Mul (b [j], f), b [j]);
        }
      }
    }
    else
    {
      v4 lms [2][3], lp [2], mp [2], I [2], shoulder [2];
      for (int j = 0; j < 2; ++j)
        _LMS (r [j], g [j], b [j], lms [j]);
      for (int j = 0; j < 2; ++j)
        lp [j] = _Encode (p, lms [j][0], bad [j]);
      for (int j = 0; j < 2; ++j)
      {
        mp [j] = _Encode (p, lms [j][1], bad [j]);
        I [j]  = _Add (_Mul (_Set (0.5f), lp [j]), _Mul (_Set (0.5f), mp [j]));
        shoulder [j] = _mm_cmpgt_ps (I [j], _Set (p.knee));
      }
      if ((_mm_movemask_ps (shoulder [0]) | _mm_movemask_ps (shoulder [1])) != 0)
      {
        v4 shoulderBad [2], sp [2], I2 [2];
        for (int j = 0; j < 2; ++j)
        {
          shoulderBad [j] = _mm_setzero_ps ();
          sp [j] = _Encode (p, lms [j][2], shoulderBad [j]);
        }
        for (int j = 0; j < 2; ++j)
          I2 [j] = _Curve (p, I [j], all, shoulderBad [j]);
        v4 rgb [2][3];
        for (int j = 0; j < 2; ++j)
        {
          const v4 Ct = _Add (_Sub (_Mul (_Set (1.6137f), lp [j]), _Mul (_Set (3.3234f), mp [j])), _Mul (_Set (1.7097f), sp [j]));
          const v4 Cp = _Sub (_Sub (_Mul (_Set (4.378f), lp [j]), _Mul (_Set (4.2455f), mp [j])), _Mul (_Set (0.1325f), sp [j]));
          const v4 q  = _Min (_Div (I [j], I2 [j]), _Div (I2 [j], I [j]));
          _ScRGB (p, I2 [j], _Mul (Ct, q), _Mul (Cp, q), rgb [j], shoulderBad [j]);
        }
        for (int j = 0; j < 2; ++j)
        {
          bad [j] = _mm_or_ps (bad [j], _mm_and_ps (shoulderBad [j], shoulder [j]));
          r [j] = _Select (shoulder [j], rgb [j][0], r [j]);
          g [j] = _Select (shoulder [j], rgb [j][1], g [j]);
          b [j] = _Select (shoulder [j], rgb [j][2], b [j]);
        }
      }
    }
    const v4 white = _Set (0.3940887f);
    for (int j = 0; j < 2; ++j)
    {
      done [j] = _mm_movemask_ps (bad [j]) == 0;
      if (done [j])
        _Store (p, _Clamp01 (_Mul (r [j], white)), _Clamp01 (_Mul (g [j], white)), _Clamp01 (_Mul (b [j], white)),
                dst + 16 * j);
    }
  }

  // Method 0 for four pixels; false when one of them needs the exact path.
  bool _Default (const pela_tonemap_rows_s& p, v4 r, v4 g, v4 b, uint8_t* dst)
  {
    v4 bad = _mm_setzero_ps ();
    v4 lms [3];
    _LMS (r, g, b, lms);
    const v4 lp = _Encode (p, lms [0], bad), mp = _Encode (p, lms [1], bad), sp = _Encode (p, lms [2], bad);
    const v4 cI  = _Add (_Mul (_Set (0.5f), lp), _Mul (_Set (0.5f), mp));
    const v4 cCt = _Add (_Sub (_Mul (_Set (1.6137f), lp), _Mul (_Set (3.3234f), mp)), _Mul (_Set (1.7097f), sp));
    const v4 cCp = _Sub (_Sub (_Mul (_Set (4.378f), lp), _Mul (_Set (4.2455f), mp)), _Mul (_Set (0.1325f), sp));

    const v4 zero = _mm_setzero_ps (), one = _Set (1.0f);
    const v4 k = _Set (0.5264856f), G = _Set (p.peakPQ);
    const v4 I0 = _Max (cI, zero);
    const v4 I1 = _Div (_Mul (I0, _Add (one, _Div (_Mul (I0, k), _Mul (G, G)))), _Add (one, _Div (I0, k)));
    const v4 moved = _mm_cmpgt_ps (_Add (I0, I1), zero);
    v4 I = cI, Ct = cCt, Cp = cCp;
    if (_mm_movemask_ps (moved) != 0)
    {
      const v4 P  = _Pow (I0, 1.18f, moved, bad);
      const v4 I2 = _Mul (_Max (_Div (I1, I0), zero), P);
      const v4 nonzero = _mm_and_ps (_mm_cmpneq_ps (P, zero), _mm_cmpneq_ps (I2, zero));
      const v4 q  = _mm_and_ps (nonzero, _Min (_Div (P, I2), _Div (I2, P)));
      I  = _Select (moved, I2, cI);
      Ct = _Select (moved, _Mul (cCt, q), cCt);
      Cp = _Select (moved, _Mul (cCp, q), cCp);
    }
    v4 rgb [3];
    _ScRGB (p, I, Ct, Cp, rgb, bad);
    if (_mm_movemask_ps (bad) != 0)
      return false;
    _Store (p, rgb [0], rgb [1], rgb [2], dst);
    return true;
  }

  // _Default for two groups of four at once, step by step in turn: each group's steps are
  // long dependent chains (the curve lookups, the power's polynomials, the divisions), so
  // the other group's independent work fills the wait.  Each group gets exactly _Default's
  // operations; done [j] false: group j needs the exact path (its bytes are not written).
  void _Default2 (const pela_tonemap_rows_s& p, const v4 (&r) [2], const v4 (&g) [2], const v4 (&b) [2], uint8_t* dst,
                  bool (&done) [2])
  {
    const v4 zero = _mm_setzero_ps (), one = _Set (1.0f);
    const v4 k = _Set (0.5264856f), G = _Set (p.peakPQ);
    v4 bad [2], lms [2][3], lp [2], mp [2], sp [2], cI [2], cCt [2], cCp [2], I0 [2], I1 [2], moved [2];
    for (int j = 0; j < 2; ++j)
    {
      bad [j] = _mm_setzero_ps ();
      _LMS (r [j], g [j], b [j], lms [j]);
    }
    for (int j = 0; j < 2; ++j)
      lp [j] = _Encode (p, lms [j][0], bad [j]);
    for (int j = 0; j < 2; ++j)
      mp [j] = _Encode (p, lms [j][1], bad [j]);
    for (int j = 0; j < 2; ++j)
      sp [j] = _Encode (p, lms [j][2], bad [j]);
    for (int j = 0; j < 2; ++j)
    {
      cI [j]  = _Add (_Mul (_Set (0.5f), lp [j]), _Mul (_Set (0.5f), mp [j]));
      cCt [j] = _Add (_Sub (_Mul (_Set (1.6137f), lp [j]), _Mul (_Set (3.3234f), mp [j])), _Mul (_Set (1.7097f), sp [j]));
      cCp [j] = _Sub (_Sub (_Mul (_Set (4.378f), lp [j]), _Mul (_Set (4.2455f), mp [j])), _Mul (_Set (0.1325f), sp [j]));
      I0 [j]  = _Max (cI [j], zero);
      I1 [j]  = _Div (_Mul (I0 [j], _Add (one, _Div (_Mul (I0 [j], k), _Mul (G, G)))), _Add (one, _Div (I0 [j], k)));
      moved [j] = _mm_cmpgt_ps (_Add (I0 [j], I1 [j]), zero);
    }
    // The lanes not moved keep their values and add nothing to bad (the power marks only
    // the lanes it is used for), so both groups take this step.
    v4 P [2], I [2], Ct [2], Cp [2];
    for (int j = 0; j < 2; ++j)
      P [j] = _Pow (I0 [j], 1.18f, moved [j], bad [j]);
    for (int j = 0; j < 2; ++j)
    {
      const v4 I2      = _Mul (_Max (_Div (I1 [j], I0 [j]), zero), P [j]);
      const v4 nonzero = _mm_and_ps (_mm_cmpneq_ps (P [j], zero), _mm_cmpneq_ps (I2, zero));
      const v4 q       = _mm_and_ps (nonzero, _Min (_Div (P [j], I2), _Div (I2, P [j])));
      I [j]  = _Select (moved [j], I2, cI [j]);
      Ct [j] = _Select (moved [j], _Mul (cCt [j], q), cCt [j]);
      Cp [j] = _Select (moved [j], _Mul (cCp [j], q), cCp [j]);
    }
    v4 rgb [2][3];
    for (int j = 0; j < 2; ++j)
      _ScRGB (p, I [j], Ct [j], Cp [j], rgb [j], bad [j]);
    for (int j = 0; j < 2; ++j)
    {
      done [j] = _mm_movemask_ps (bad [j]) == 0;
      if (done [j])
        _Store (p, rgb [j][0], rgb [j][1], rgb [j][2], dst + 16 * j);
    }
  }
}

void PELA_ToneMap_RowSSE2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst)
{
  size_t i = 0;
  for (; i + 8 <= width; i += 8, in += 32, dst += 32)
  {
    v4 r [2], g [2], b [2];
    for (int j = 0; j < 2; ++j)
    {
      const float* q = in + 16 * j;
      v4 a = _mm_loadu_ps (q + 12);
      r [j] = _mm_loadu_ps (q), g [j] = _mm_loadu_ps (q + 4), b [j] = _mm_loadu_ps (q + 8);
      _MM_TRANSPOSE4_PS (r [j], g [j], b [j], a);
    }
    bool done [2];
    if (p.method == 0)
      _Default2 (p, r, g, b, dst, done);
    else
      _Piecewise2 (p, r, g, b, dst, done);
    for (int j = 0; j < 2; ++j)
      if (! done [j])
        for (int k = 0; k < 4; ++k)
          p.scalar (in + 16 * j + 4 * k, dst + 16 * j + 4 * k, p.context);
  }
  for (; i + 4 <= width; i += 4, in += 16, dst += 16)
  {
    v4 r = _mm_loadu_ps (in), g = _mm_loadu_ps (in + 4), b = _mm_loadu_ps (in + 8), a = _mm_loadu_ps (in + 12);
    _MM_TRANSPOSE4_PS (r, g, b, a);
    const bool done = (p.method == 0) ? _Default (p, r, g, b, dst) : _Piecewise (p, r, g, b, dst);
    if (! done)
      for (int k = 0; k < 4; ++k)
        p.scalar (in + 4 * k, dst + 4 * k, p.context);
  }
  for (; i < width; ++i, in += 4, dst += 4)
    p.scalar (in, dst, p.context);
}
