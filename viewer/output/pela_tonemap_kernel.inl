// The tone mapper's mapping kernel, written once over a vector of kLanes floats and
// included by each instruction set's file (pela_tonemap_sse2.cpp, pela_tonemap_avx2.cpp)
// after that file has defined, inside an unnamed namespace: v4 and i4 (float and int
// vectors), kLanes, the operations (_Set, _Zero, _Add, _Sub, _Mul, _Div, _And, _Or,
// _AndNot, _Xor, _MinPS, _MaxPS, _CmpLT, _CmpGT, _CmpLE, _CmpGE, _CmpNEQ, _Mask, _AsInt,
// _AsFloat, _ISet, _IZero, _IAdd, _ISub, _IAnd, _IAndNot, _IOr, _IXor, _ISll, _ISrl,
// _ICmpEQ, _ICmpGT, _ToFloat, _Trunc, _IStore, _IStoreBytes) and the gathers _Entries,
// _Table16 and _LoadGroup.  Every form runs the same operations in the same order lane by lane, with no
// fused multiply-add, so every width gives the same bits.
//
// Every helper is forced inline (PELA_KERNEL_INLINE, defined by the including file): a
// vector passed to a function that is not inlined goes through memory on Windows.
//
// No include guard: included once by each kernel file, inside its unnamed namespace.

  // ---- Selections with the standard library's rules ------------------------------------
  // std::min (a, b) is (b < a) ? b : a and std::max (a, b) is (a < b) ? b : a: a NaN in
  // a passes through, which minps and maxps do not give.

  PELA_KERNEL_INLINE v4 _Select (v4 mask, v4 a, v4 b) { return _Or (_And (mask, a), _AndNot (mask, b)); }
  PELA_KERNEL_INLINE v4 _Min (v4 a, v4 b) { return _Select (_CmpLT (b, a), b, a); }
  PELA_KERNEL_INLINE v4 _Max (v4 a, v4 b) { return _Select (_CmpLT (a, b), b, a); }

  // (v > 0) ? min (v, 1) : 0 (a NaN fails the first test, so minps's answer for it is
  // never used).
  PELA_KERNEL_INLINE v4 _Clamp01 (v4 v)
  {
    return _And (_CmpGT (v, _Zero ()), _MinPS (v, _Set (1.0f)));
  }

  // ---- The curve tables ---------------------------------------------------------------

  constexpr uint32_t kFirstBits = OV_PQ::layout::kFirstBits;  // 2^-64
  constexpr uint32_t kOneBits   = OV_PQ::layout::kOneBits;
  constexpr int      kEncodeLowBits = OV_PQ::layout::kEncodeLowBits;
  constexpr int      kDecodeLowBits = OV_PQ::layout::kDecodeLowBits;

  // Lanes whose bits lie outside [2^-64, 1] (an unsigned compare through the sign flip).
  PELA_KERNEL_INLINE v4 _OutsideTable (i4 bits)
  {
    const i4 flip = _ISet (int32_t (0x80000000u));
    const i4 off  = _IXor (_ISub (bits, _ISet (int32_t (kFirstBits))), flip);
    return _AsFloat (_ICmpGT (off, _IXor (_ISet (int32_t (kOneBits - kFirstBits)), flip)));
  }

  // c0 + f (c1 + f c2) for lanes inside the table (OV_PQ's Lookup); lanes outside
  // it read entry 0 (callers mark them).
  template <int LowBits>
  PELA_KERNEL_INLINE v4 _Lookup (const float* table, i4 bits)
  {
    // The entry of each lane, worked out in the vector (outside lanes: 0); each lane's
    // 16-byte entry is one load, and a transpose gives the columns (_Entries).
    alignas (32) uint32_t index [kLanes];
    const i4 entry = _ISrl (_ISub (bits, _ISet (int32_t (kFirstBits))), LowBits);
    _IStore (index, _ISll (_IAndNot (_AsInt (_OutsideTable (bits)), entry), 2));
    const v4 f = _Mul (_ToFloat (_IAnd (bits, _ISet ((1 << LowBits) - 1))), _Set (1.0f / float (1u << LowBits)));
    v4 c0, c1, c2;
    _Entries (table, index, c0, c1, c2);
    return _Add (c0, _Mul (f, _Add (c1, _Mul (f, c2))));
  }

  // OV_PQ::EncodeFast; lanes it would send to the exact curve are added to bad.
  PELA_KERNEL_INLINE v4 _Encode (const pela_tonemap_rows_s& p, v4 x, v4& bad)
  {
    const i4 bits    = _AsInt (x);
    const v4 outside = _OutsideTable (bits);
    const v4 zero    = _AsFloat (_ICmpEQ (bits, _IZero ()));
    bad = _Or (bad, _AndNot (zero, outside));
    return _Select (zero, _Set (p.encodedZero), _Lookup<kEncodeLowBits> (p.encodePacked, bits));
  }

  // OV_PQ::DecodeFast.
  PELA_KERNEL_INLINE v4 _Decode (const pela_tonemap_rows_s& p, v4 x, v4& bad)
  {
    const i4 bits    = _AsInt (x);
    const v4 outside = _OutsideTable (bits);
    const v4 zero    = _AsFloat (_ICmpEQ (bits, _IZero ()));
    bad = _Or (bad, _AndNot (zero, outside));
    const v4 v = _Lookup<kDecodeLowBits> (p.decodePacked, bits);
    return _AndNot (zero, _And (_CmpGT (v, _Zero ()), v));
  }

  // ---- OV_FastMath --------------------------------------------------------------------

  PELA_KERNEL_INLINE v4 _Log2 (v4 x)
  {
    const i4 bits  = _AsInt (x);
    i4       e     = _ISub (_IAnd (_ISrl (bits, 23), _ISet (0xFF)), _ISet (127));
    i4       mbits = _IOr (_IAnd (bits, _ISet (0x007FFFFF)), _ISet (0x3F800000));
    const i4 high  = _ICmpGT (mbits, _ISet (0x3FB504F3));
    mbits = _ISub (mbits, _IAnd (high, _ISet (0x00800000)));
    e     = _ISub (e, high);  // high is -1 where set
    const v4 m  = _AsFloat (mbits);
    const v4 t  = _Div (_Sub (m, _Set (1.0f)), _Add (m, _Set (1.0f)));
    const v4 t2 = _Mul (t, t);
    const v4 s  = _Add (_Set (1.0f), _Mul (t2, _Add (_Set (0.33333334f), _Mul (t2, _Add (_Set (0.2f),
                  _Mul (t2, _Add (_Set (0.14285715f), _Mul (t2, _Set (0.11111111f)))))))));
    return _Add (_ToFloat (e), _Mul (_Mul (t, s), _Set (2.8853900817779268f)));
  }

  PELA_KERNEL_INLINE v4 _Exp2 (v4 x)
  {
    // x clamped to [-126, 127], NaN as -126 (maxps answers its second operand for it); then
    // n = x rounded half away from zero (0.5 with x's sign: -0 gives n = 0 either way).
    x = _MinPS (_MaxPS (x, _Set (-126.0f)), _Set (127.0f));
    const v4 half = _Or (_And (x, _Set (-0.0f)), _Set (0.5f));
    const i4 n    = _Trunc (_Add (x, half));
    const v4 f    = _Sub (x, _ToFloat (n));
    const v4 poly = _Add (_Set (1.0f), _Mul (f, _Add (_Set (0.6931472f), _Mul (f, _Add (_Set (0.2402265f),
                    _Mul (f, _Add (_Set (0.05550411f), _Mul (f, _Add (_Set (0.009618129f),
                    _Mul (f, _Add (_Set (0.0013333558f), _Mul (f, _Add (_Set (0.00015403530f),
                    _Mul (f, _Set (0.000015252734f)))))))))))))));
    const v4 scale = _AsFloat (_ISll (_IAdd (n, _ISet (127)), 23));
    return _Mul (poly, scale);
  }

  // x^y for positive normal x; other lanes (where the scalar form calls pow) go to bad.
  PELA_KERNEL_INLINE v4 _Pow (v4 x, float y, v4 used, v4& bad)
  {
    const v4 normal = _And (_CmpGE (x, _Set (1.17549435e-38f)), _CmpLE (x, _Set (3.40282347e+38f)));
    bad = _Or (bad, _AndNot (normal, used));
    return _Exp2 (_Mul (_Set (y), _Log2 (x)));
  }

  // ---- The per-pixel forms ------------------------------------------------------------

  PELA_KERNEL_INLINE v4 _Luminance (v4 r, v4 g, v4 b)
  {
    return _Add (_Add (_Mul (_Set (0.212639f), r), _Mul (_Set (0.71516865f), g)), _Mul (_Set (0.07219232f), b));
  }

  // The three LMS channels of linear BT.709 clamped at 0 on the PQ scale: the XYZ and the
  // LMS matrices and the scale 1/125 as one matrix (each product a few ulps from the three
  // steps'; a value the steps would make infinite or NaN lies outside the curve table
  // either way, so the lane goes to the exact path as before).
  PELA_KERNEL_INLINE void _LMS (v4 r, v4 g, v4 b, v4* lms)
  {
    const v4 zero = _Zero ();
    lms [0] = _Max (_Add (_Add (_Mul (_Set (0.00236620568f), r), _Mul (_Set (0.00498463027f), g)), _Mul (_Set (0.000649288122f), b)), zero);
    lms [1] = _Max (_Add (_Add (_Mul (_Set (0.0012494874f), r), _Mul (_Set (0.00581794465f), g)), _Mul (_Set (0.00093213754f), b)), zero);
    lms [2] = _Max (_Add (_Add (_Mul (_Set (0.000280936074f), r), _Mul (_Set (0.00125278474f), g)), _Mul (_Set (0.00646679522f), b)), zero);
  }

  // PQ ICtCp (I, Ct, Cp) back to linear BT.709; lanes beyond the fast decode go to bad.
  PELA_KERNEL_INLINE void _ScRGB (const pela_tonemap_rows_s& p, v4 I, v4 Ct, v4 Cp, v4* rgb, v4& bad)
  {
    const v4 zero = _Zero ();
    const v4 lp = _Max (_Add (_Add (I, _Mul (_Set (0.0086051458f), Ct)), _Mul (_Set (0.11103561f), Cp)), zero);
    const v4 mp = _Max (_Sub (_Sub (I, _Mul (_Set (0.0086051458f), Ct)), _Mul (_Set (0.11103561f), Cp)), zero);
    const v4 sp = _Max (_Sub (_Add (I, _Mul (_Set (0.56004888f), Ct)), _Mul (_Set (0.32063746f), Cp)), zero);
    const v4 limit = _Set (0.6f);
    const v4 fast  = _And (_And (_CmpLE (lp, limit), _CmpLE (mp, limit)), _CmpLE (sp, limit));
    bad = _Or (bad, _AndNot (fast, _AsFloat (_ISet (-1))));
    // The scale 125, the LMS-to-XYZ and the XYZ-to-BT.709 matrices as one matrix.
    const v4 L = _Decode (p, lp, bad), M = _Decode (p, mp, bad), S = _Decode (p, sp, bad);
    rgb [0] = _Add (_Add (_Mul (_Set (771.624084f), L), _Mul (_Set (-665.062988f), M)), _Mul (_Set (18.3899212f), S));
    rgb [1] = _Add (_Add (_Mul (_Set (-165.482956f), L), _Mul (_Set (320.017609f), M)), _Mul (_Set (-29.5129681f), S));
    rgb [2] = _Add (_Add (_Mul (_Set (-1.46324909f), L), _Mul (_Set (-33.1034164f), M)), _Mul (_Set (159.554611f), S));
  }

  // The shoulder (PELA_HDR_ToneCurve::Evaluate with a^2.18 as a^1.18 x a) for lanes in
  // used; pq unchanged at or below the knee.  The quotients by constants are products by
  // their reciprocals (an ulp or two from the quotients), one division left.
  PELA_KERNEL_INLINE v4 _Curve (const pela_tonemap_rows_s& p, v4 pq, v4 used, v4& bad)
  {
    const v4 above = _CmpGT (pq, _Set (p.knee));
    const v4 a     = _Min (pq, _Set (p.peak));
    const v4 a118  = _Pow (a, 1.18f, _And (above, used), bad);
    const v4 shape = _Div (_Add (a118, _Mul (_Mul (a118, a), _Set (p.pq120 / (p.peak * p.peak)))),
                           _Add (_Set (1.0f), _Mul (a, _Set (1.0f / p.pq120))));
    const v4 out   = _Add (_Set (p.knee), _Mul (_Sub (shape, _Set (p.base)), _Set (p.curveScale)));
    return _Select (above, out, pq);
  }

  // scRGB x 0.008 clamped to [0, 1] (NaN as 0), PQ-encoded.
  PELA_KERNEL_INLINE v4 _EncodeScRGB (const pela_tonemap_rows_s& p, v4 x, v4& bad)
  {
    return _Encode (p, _Clamp01 (_Mul (x, _Set (float (0.008)))), bad);
  }

  // PELA_HDR_SmoothStep, the quotient as a product by the reciprocal (equal edges: the
  // same infinities and NaN as the quotient's, which the clamp settles the same way).
  PELA_KERNEL_INLINE v4 _SmoothStep (float edge0, float edge1, v4 x)
  {
    v4 t = _Mul (_Sub (x, _Set (edge0)), _Set (1.0f / (edge1 - edge0)));
    t = _Clamp01 (t);
    return _Mul (_Mul (t, t), _Sub (_Set (3.0f), _Mul (_Set (2.0f), t)));
  }

  // The 8-bit sRGB code of each lane in registers, no table walk: the value clamped to
  // [0, 1) (NaN as 0); below 0.0031308 the linear segment; above it 255 (1.055 v^(1/2.4) -
  // 0.055) + 0.5 as F (e) m^(5/12) - 13.525 for v = 2^e m, m in [1, 2): F (e) = 255 x 1.055 x
  // 2^(5e/12) for the nine octaves e = -9 .. -1 (the table's index e + 9, _Table16), the
  // mantissa's power a polynomial of degree 5 in m - 1.5 (within 1.8e-6); then truncated.
  // The code before truncation is within 0.0004 of the exact one (the equality test's
  // SRGBEncodeInRegisters): a lane's code differs from EncodeSRGB8's only where the exact
  // value lies that close to a rounding boundary, and then by one.
  alignas (32) constexpr float kSRGBOctaves [16] = {
    1.999540329e+01f, 2.669066048e+01f, 3.562775803e+01f, 4.755735016e+01f, 6.348144531e+01f,
    8.473756409e+01f, 1.131110764e+02f, 1.509851837e+02f, 2.015410309e+02f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f
  };

  PELA_KERNEL_INLINE i4 _SRGB8 (v4 v)
  {
    v = _And (_CmpGT (v, _Zero ()), _MinPS (v, _AsFloat (_ISet (0x3F7FFFFF))));
    const i4 bits = _AsInt (v);
    const v4 t    = _Sub (_AsFloat (_IOr (_IAnd (bits, _ISet (0x007FFFFF)), _ISet (0x3F800000))), _Set (1.5f));
    v4 power = _Add (_Mul (_Set (5.143488292e-03f), t), _Set (-1.065143012e-02f));
    power = _Add (_Mul (power, t), _Set (2.245269343e-02f));
    power = _Add (_Mul (power, t), _Set (-6.386105716e-02f));
    power = _Add (_Mul (power, t), _Set (3.289044499e-01f));
    power = _Add (_Mul (power, t), _Set (1.184052348e+00f));
    const v4 curve  = _Sub (_Mul (_Table16 (kSRGBOctaves, _ISub (_ISrl (bits, 23), _ISet (127 - 9))), power),
                            _Set (13.525f));
    const v4 linear = _Add (_Mul (v, _Set (3294.6f)), _Set (0.5f));
    return _Trunc (_Select (_CmpLT (v, _Set (0.0031308f)), linear, curve));
  }

  PELA_KERNEL_INLINE void _Store (v4 r, v4 g, v4 b, uint8_t* dst)
  {
    // B, G, R, 255 per pixel: each code in its byte of the pixel's 32 bits.
    const i4 bgrx = _IOr (_IOr (_SRGB8 (b), _ISll (_SRGB8 (g), 8)),
                          _IOr (_ISll (_SRGB8 (r), 16), _ISet (int32_t (0xFF000000u))));
    _IStoreBytes (dst, bgrx);
  }

  // Methods 1 and 2 for one group of pixels; false when one of them needs the exact path.
  bool _Piecewise (const pela_tonemap_rows_s& p, v4 r, v4 g, v4 b, uint8_t* dst)
  {
    v4 bad = _Zero ();
    const v4 s = _Set (p.scale);
    r = _Mul (r, s);
    g = _Mul (g, s);
    b = _Mul (b, s);
    const v4 all = _AsFloat (_ISet (-1));
    if (p.method == 2)
    {
      const v4 Y = _Luminance (r, g, b);
      v4 gain = _Set (1.0f);
      if (! (p.strength == 0.0f || p.strength != p.strength))
      {
        const v4 pq = _EncodeScRGB (p, Y, bad);
        const v4 w  = _Select (_CmpLT (pq, _Set (p.toneKnee)), _SmoothStep (0.25f, p.toneKnee, pq),
                               _Sub (_Set (1.0f), _SmoothStep (p.toneKnee, p.toneEnd, pq)));
        gain = _Exp2 (_Xor (_Mul (w, _Set (p.strength)), _Set (-0.0f)));
      }
      const v4 Y2 = _Mul (gain, Y);
      r = _Mul (r, gain);
      g = _Mul (g, gain);
      b = _Mul (b, gain);
      const v4 bright = _CmpGT (Y2, _Set (1.26875f));
      if (_Mask (bright) != 0)
      {
        v4 brightBad = _Zero ();
        const v4 t = _Curve (p, _EncodeScRGB (p, Y2, brightBad), bright, bad);
        const v4 L = _Mul (_Decode (p, t, brightBad), _Set (125.0f));
        bad = _Or (bad, _And (brightBad, bright));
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
      const v4 shoulder = _CmpGT (I, _Set (p.knee));
      if (_Mask (shoulder) != 0)
      {
        v4 shoulderBad = _Zero ();
        const v4 sp = _Encode (p, lms [2], shoulderBad);
        const v4 Ct = _Add (_Sub (_Mul (_Set (1.6137f), lp), _Mul (_Set (3.3234f), mp)), _Mul (_Set (1.7097f), sp));
        const v4 Cp = _Sub (_Sub (_Mul (_Set (4.378f), lp), _Mul (_Set (4.2455f), mp)), _Mul (_Set (0.1325f), sp));
        const v4 I2 = _Curve (p, I, all, shoulderBad);
        const v4 q  = _Div (_Min (I, I2), _Max (I, I2));  // min (I / I2, I2 / I): both positive
        v4 rgb [3];
        _ScRGB (p, I2, _Mul (Ct, q), _Mul (Cp, q), rgb, shoulderBad);
        bad = _Or (bad, _And (shoulderBad, shoulder));
        r = _Select (shoulder, rgb [0], r);
        g = _Select (shoulder, rgb [1], g);
        b = _Select (shoulder, rgb [2], b);
      }
    }
    if (_Mask (bad) != 0)
      return false;
    const v4 white = _Set (0.3940887f);
    _Store (_Mul (r, white), _Mul (g, white), _Mul (b, white), dst);  // _SRGB8 clamps
    return true;
  }

  // True where a lane of one of the K masks is set.
  template <int K>
  PELA_KERNEL_INLINE bool _AnyLane (const v4 (&mask) [K])
  {
    int any = 0;
    for (int j = 0; j < K; ++j)
      any |= _Mask (mask [j]);
    return any != 0;
  }

  // _Piecewise for K groups, step by step in turn (see _DefaultGroups).  A shoulder step
  // skipped when no group has a lane it moves; taken for all otherwise, which changes
  // nothing for a group without such lanes (every result of the step is selected by its
  // mask, and so are the lanes it marks bad).
  template <int K>
  void _PiecewiseGroups (const pela_tonemap_rows_s& p, v4 (&r) [K], v4 (&g) [K], v4 (&b) [K], uint8_t* dst,
                         bool (&done) [K])
  {
    v4 bad [K];
    const v4 s   = _Set (p.scale);
    const v4 all = _AsFloat (_ISet (-1));
    for (int j = 0; j < K; ++j)
    {
      bad [j] = _Zero ();
      r [j] = _Mul (r [j], s);
      g [j] = _Mul (g [j], s);
      b [j] = _Mul (b [j], s);
    }
    if (p.method == 2)
    {
      v4 Y [K], gain [K], Y2 [K], bright [K];
      for (int j = 0; j < K; ++j)
      {
        Y [j]    = _Luminance (r [j], g [j], b [j]);
        gain [j] = _Set (1.0f);
      }
      if (! (p.strength == 0.0f || p.strength != p.strength))
      {
        v4 pq [K];
        for (int j = 0; j < K; ++j)
          pq [j] = _EncodeScRGB (p, Y [j], bad [j]);
        for (int j = 0; j < K; ++j)
        {
          const v4 w = _Select (_CmpLT (pq [j], _Set (p.toneKnee)), _SmoothStep (0.25f, p.toneKnee, pq [j]),
                                _Sub (_Set (1.0f), _SmoothStep (p.toneKnee, p.toneEnd, pq [j])));
          gain [j] = _Exp2 (_Xor (_Mul (w, _Set (p.strength)), _Set (-0.0f)));
        }
      }
      for (int j = 0; j < K; ++j)
      {
        Y2 [j] = _Mul (gain [j], Y [j]);
        r [j]  = _Mul (r [j], gain [j]);
        g [j]  = _Mul (g [j], gain [j]);
        b [j]  = _Mul (b [j], gain [j]);
        bright [j] = _CmpGT (Y2 [j], _Set (1.26875f));
      }
      if (_AnyLane<K> (bright))
      {
        v4 brightBad [K], t [K];
        for (int j = 0; j < K; ++j)
        {
          brightBad [j] = _Zero ();
          t [j] = _Curve (p, _EncodeScRGB (p, Y2 [j], brightBad [j]), bright [j], bad [j]);
        }
        for (int j = 0; j < K; ++j)
        {
          const v4 L = _Mul (_Decode (p, t [j], brightBad [j]), _Set (125.0f));
          bad [j] = _Or (bad [j], _And (brightBad [j], bright [j]));
          const v4 f = _Select (bright [j], _Div (L, Y2 [j]), _Set (1.0f));
          r [j] = _Select (bright [j], _Mul (r [j], f), r [j]);
          g [j] = _Select (bright [j], _Mul (g [j], f), g [j]);
          b [j] = _Select (bright [j], _Mul (b [j], f), b [j]);
        }
      }
    }
    else
    {
      v4 lms [K][3], lp [K], mp [K], I [K], shoulder [K];
      for (int j = 0; j < K; ++j)
        _LMS (r [j], g [j], b [j], lms [j]);
      for (int j = 0; j < K; ++j)
        lp [j] = _Encode (p, lms [j][0], bad [j]);
      for (int j = 0; j < K; ++j)
      {
        mp [j] = _Encode (p, lms [j][1], bad [j]);
        I [j]  = _Add (_Mul (_Set (0.5f), lp [j]), _Mul (_Set (0.5f), mp [j]));
        shoulder [j] = _CmpGT (I [j], _Set (p.knee));
      }
      if (_AnyLane<K> (shoulder))
      {
        v4 shoulderBad [K], sp [K], I2 [K];
        for (int j = 0; j < K; ++j)
        {
          shoulderBad [j] = _Zero ();
          sp [j] = _Encode (p, lms [j][2], shoulderBad [j]);
        }
        for (int j = 0; j < K; ++j)
          I2 [j] = _Curve (p, I [j], all, shoulderBad [j]);
        v4 rgb [K][3];
        for (int j = 0; j < K; ++j)
        {
          const v4 Ct = _Add (_Sub (_Mul (_Set (1.6137f), lp [j]), _Mul (_Set (3.3234f), mp [j])), _Mul (_Set (1.7097f), sp [j]));
          const v4 Cp = _Sub (_Sub (_Mul (_Set (4.378f), lp [j]), _Mul (_Set (4.2455f), mp [j])), _Mul (_Set (0.1325f), sp [j]));
          const v4 q  = _Div (_Min (I [j], I2 [j]), _Max (I [j], I2 [j]));
          _ScRGB (p, I2 [j], _Mul (Ct, q), _Mul (Cp, q), rgb [j], shoulderBad [j]);
        }
        for (int j = 0; j < K; ++j)
        {
          bad [j] = _Or (bad [j], _And (shoulderBad [j], shoulder [j]));
          r [j] = _Select (shoulder [j], rgb [j][0], r [j]);
          g [j] = _Select (shoulder [j], rgb [j][1], g [j]);
          b [j] = _Select (shoulder [j], rgb [j][2], b [j]);
        }
      }
    }
    const v4 white = _Set (0.3940887f);
    for (int j = 0; j < K; ++j)
    {
      done [j] = _Mask (bad [j]) == 0;
      if (done [j])
        _Store (_Mul (r [j], white), _Mul (g [j], white), _Mul (b [j], white), dst + 4 * kLanes * j);
    }
  }

  // Method 0's curve I1 = I0 (1 + I0 k / G^2) / (1 + I0 / k) (k = 0.5264856, G the peak's
  // PQ) is used as I1 / I0 = A / B, both factors at least 1 for I0 >= 0, with the quotients
  // by constants as products by their reciprocals; the hue's q = min (P / I2, I2 / P) with
  // I2 = (A / B) P is min (A, B) / max (A, B).  Two divisions where there were six; an ulp
  // or two from the quotients.
  PELA_KERNEL_INLINE v4 _DefaultNumerator (const pela_tonemap_rows_s& p, v4 I0)
  {
    return _Add (_Set (1.0f), _Mul (I0, _Set (0.5264856f / (p.peakPQ * p.peakPQ))));
  }

  PELA_KERNEL_INLINE v4 _DefaultDenominator (v4 I0)
  {
    return _Add (_Set (1.0f), _Mul (I0, _Set (1.0f / 0.5264856f)));
  }

  // Method 0 for one group of pixels; false when one of them needs the exact path.
  bool _Default (const pela_tonemap_rows_s& p, v4 r, v4 g, v4 b, uint8_t* dst)
  {
    v4 bad = _Zero ();
    v4 lms [3];
    _LMS (r, g, b, lms);
    const v4 lp = _Encode (p, lms [0], bad), mp = _Encode (p, lms [1], bad), sp = _Encode (p, lms [2], bad);
    const v4 cI  = _Add (_Mul (_Set (0.5f), lp), _Mul (_Set (0.5f), mp));
    const v4 cCt = _Add (_Sub (_Mul (_Set (1.6137f), lp), _Mul (_Set (3.3234f), mp)), _Mul (_Set (1.7097f), sp));
    const v4 cCp = _Sub (_Sub (_Mul (_Set (4.378f), lp), _Mul (_Set (4.2455f), mp)), _Mul (_Set (0.1325f), sp));

    const v4 zero = _Zero ();
    const v4 I0 = _Max (cI, zero);
    const v4 moved = _CmpGT (I0, zero);
    v4 I = cI, Ct = cCt, Cp = cCp;
    if (_Mask (moved) != 0)
    {
      const v4 P  = _Pow (I0, 1.18f, moved, bad);
      const v4 A  = _DefaultNumerator (p, I0), B = _DefaultDenominator (I0);
      const v4 I2 = _Mul (_Div (A, B), P);
      const v4 nonzero = _And (_CmpNEQ (P, zero), _CmpNEQ (I2, zero));
      const v4 q  = _And (nonzero, _Div (_Min (A, B), _Max (A, B)));
      I  = _Select (moved, I2, cI);
      Ct = _Select (moved, _Mul (cCt, q), cCt);
      Cp = _Select (moved, _Mul (cCp, q), cCp);
    }
    v4 rgb [3];
    _ScRGB (p, I, Ct, Cp, rgb, bad);
    if (_Mask (bad) != 0)
      return false;
    _Store (rgb [0], rgb [1], rgb [2], dst);
    return true;
  }

  // _Default for K groups at once, step by step in turn: each group's steps are long
  // dependent chains (the curve lookups, the power's polynomials, the divisions), so the
  // other groups' independent work fills the wait (the steps' values of all K groups go
  // through the stack, in the L1 cache).  Each group gets exactly _Default's operations;
  // done [j] false: group j needs the exact path (its bytes are not written).
  template <int K>
  void _DefaultGroups (const pela_tonemap_rows_s& p, const v4 (&r) [K], const v4 (&g) [K], const v4 (&b) [K],
                      uint8_t* dst, bool (&done) [K])
  {
    const v4 zero = _Zero ();
    v4 bad [K], lms [K][3], lp [K], mp [K], sp [K], cI [K], cCt [K], cCp [K], I0 [K], moved [K];
    for (int j = 0; j < K; ++j)
    {
      bad [j] = _Zero ();
      _LMS (r [j], g [j], b [j], lms [j]);
    }
    for (int j = 0; j < K; ++j)
      lp [j] = _Encode (p, lms [j][0], bad [j]);
    for (int j = 0; j < K; ++j)
      mp [j] = _Encode (p, lms [j][1], bad [j]);
    for (int j = 0; j < K; ++j)
      sp [j] = _Encode (p, lms [j][2], bad [j]);
    for (int j = 0; j < K; ++j)
    {
      cI [j]  = _Add (_Mul (_Set (0.5f), lp [j]), _Mul (_Set (0.5f), mp [j]));
      cCt [j] = _Add (_Sub (_Mul (_Set (1.6137f), lp [j]), _Mul (_Set (3.3234f), mp [j])), _Mul (_Set (1.7097f), sp [j]));
      cCp [j] = _Sub (_Sub (_Mul (_Set (4.378f), lp [j]), _Mul (_Set (4.2455f), mp [j])), _Mul (_Set (0.1325f), sp [j]));
      I0 [j]  = _Max (cI [j], zero);
      moved [j] = _CmpGT (I0 [j], zero);
    }
    // The lanes not moved keep their values and add nothing to bad (the power marks only
    // the lanes it is used for), so both groups take this step.
    v4 P [K], I [K], Ct [K], Cp [K];
    for (int j = 0; j < K; ++j)
      P [j] = _Pow (I0 [j], 1.18f, moved [j], bad [j]);
    for (int j = 0; j < K; ++j)
    {
      const v4 A       = _DefaultNumerator (p, I0 [j]), B = _DefaultDenominator (I0 [j]);
      const v4 I2      = _Mul (_Div (A, B), P [j]);
      const v4 nonzero = _And (_CmpNEQ (P [j], zero), _CmpNEQ (I2, zero));
      const v4 q       = _And (nonzero, _Div (_Min (A, B), _Max (A, B)));
      I [j]  = _Select (moved [j], I2, cI [j]);
      Ct [j] = _Select (moved [j], _Mul (cCt [j], q), cCt [j]);
      Cp [j] = _Select (moved [j], _Mul (cCp [j], q), cCp [j]);
    }
    v4 rgb [K][3];
    for (int j = 0; j < K; ++j)
      _ScRGB (p, I [j], Ct [j], Cp [j], rgb [j], bad [j]);
    for (int j = 0; j < K; ++j)
    {
      done [j] = _Mask (bad [j]) == 0;
      if (done [j])
        _Store (rgb [j][0], rgb [j][1], rgb [j][2], dst + 4 * kLanes * j);
    }
  }

  // Groups a row's steps take at a time: with eight (64 pixels in AVX2) the mapping of a
  // cached row takes about a tenth less time than with two, with four in between.
  constexpr int kGroups = 8;

  // One row: kGroups groups at a time, then one, then the pixels left, one by one.  A group
  // the vector form cannot map goes through the caller's per-pixel function.
  void _Row (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst)
  {
    constexpr size_t N = kLanes, K = kGroups;
    size_t i = 0;
    for (; i + K * N <= width; i += K * N, in += 4 * K * N, dst += 4 * K * N)
    {
      v4 r [K], g [K], b [K];
      for (size_t j = 0; j < K; ++j)
        _LoadGroup (in + 4 * N * j, r [j], g [j], b [j]);
      bool done [K];
      if (p.method == 0)
        _DefaultGroups<K> (p, r, g, b, dst, done);
      else
        _PiecewiseGroups<K> (p, r, g, b, dst, done);
      for (size_t j = 0; j < K; ++j)
        if (! done [j])
          for (size_t k = 0; k < N; ++k)
            p.scalar (in + 4 * N * j + 4 * k, dst + 4 * N * j + 4 * k, p.context);
    }
    for (; i + N <= width; i += N, in += 4 * N, dst += 4 * N)
    {
      v4 r, g, b;
      _LoadGroup (in, r, g, b);
      const bool done = (p.method == 0) ? _Default (p, r, g, b, dst) : _Piecewise (p, r, g, b, dst);
      if (! done)
        for (size_t k = 0; k < N; ++k)
          p.scalar (in + 4 * k, dst + 4 * k, p.context);
    }
    for (; i < width; ++i, in += 4, dst += 4)
      p.scalar (in, dst, p.context);
  }

  // One row of an image that is not HDR: each channel divided by the SDR white and
  // encoded (_Store clamps as the row codec does, NaN to 0), no lane ever needing the
  // exact path; the pixels left after the last group through the caller's function.
  void _SDRRow (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst)
  {
    constexpr size_t N = kLanes;
    const v4 d = _Set (p.sdrDivisor);
    size_t i = 0;
    for (; i + N <= width; i += N, in += 4 * N, dst += 4 * N)
    {
      v4 r, g, b;
      _LoadGroup (in, r, g, b);
      _Store (_Div (r, d), _Div (g, d), _Div (b, d), dst);
    }
    for (; i < width; ++i, in += 4, dst += 4)
      p.scalar (in, dst, p.context);
  }
