// The HDR PNG writer's row conversion, written once over a vector of kLanes floats (the
// operations of pela_vector_sse2.inl / pela_vector_avx2.inl) and included by each
// instruction set's file (pela_hdr_png_sse2.cpp, pela_hdr_png_avx2.cpp) inside its unnamed
// namespace.  The same operations lane by lane in every width, so the same samples.  No
// include guard.

  constexpr uint32_t kFirstBits = OV_PQ::layout::kFirstBits;  // 2^-64
  constexpr uint32_t kOneBits   = OV_PQ::layout::kOneBits;
  constexpr int      kLowBits   = OV_PQ::layout::kEncodeLowBits;

  PELA_KERNEL_INLINE v4 _Select (v4 mask, v4 a, v4 b) { return _Or (_And (mask, a), _AndNot (mask, b)); }

  // OV_PQ::EncodeFast of x; lanes outside [2^-64, 1] but for +0 are added to bad.
  PELA_KERNEL_INLINE v4 _Encode (const pela_png_rows_s& p, v4 x, v4& bad)
  {
    const i4 bits    = _AsInt (x);
    const i4 flip    = _ISet (int32_t (0x80000000u));
    const i4 off     = _IXor (_ISub (bits, _ISet (int32_t (kFirstBits))), flip);
    const i4 outside = _ICmpGT (off, _IXor (_ISet (int32_t (kOneBits - kFirstBits)), flip));
    const i4 zero    = _ICmpEQ (bits, _IZero ());
    bad = _Or (bad, _AsFloat (_IAndNot (zero, outside)));

    alignas (32) uint32_t index [kLanes];
    const i4 entry = _ISrl (_ISub (bits, _ISet (int32_t (kFirstBits))), kLowBits);
    _IStore (index, _ISll (_IAndNot (outside, entry), 2));
    const v4 f = _Mul (_ToFloat (_IAnd (bits, _ISet ((1 << kLowBits) - 1))), _Set (1.0f / float (1u << kLowBits)));
    v4 c0, c1, c2;
    _Entries (p.encodePacked, index, c0, c1, c2);
    const v4 looked = _Add (c0, _Mul (f, _Add (c1, _Mul (f, c2))));
    return _Select (_AsFloat (zero), _Set (p.encodedZero), looked);
  }

  // std::max (v, 0.0f): a NaN passes through.
  PELA_KERNEL_INLINE v4 _MaxZero (v4 v) { return _Select (_CmpLT (v, _Zero ()), _Zero (), v); }

  // (v >= 0) ? min (v, 1) : 0, NaN as 0.
  PELA_KERNEL_INLINE v4 _Clamp01 (v4 v)
  {
    const v4 one = _Set (1.0f);
    return _And (_CmpGE (v, _Zero ()), _Select (_CmpLE (v, one), v, one));
  }

  // Round half to even and half up of v in [0, 65535], as the writer's scalar forms: the
  // whole part by truncation, then the fraction's test (exact below 2^23).
  PELA_KERNEL_INLINE i4 _RoundHalfEven (v4 v)
  {
    const i4 whole = _Trunc (v);
    const v4 frac  = _Sub (v, _ToFloat (whole));
    const i4 odd   = _ICmpEQ (_IAnd (whole, _ISet (1)), _ISet (1));
    const v4 up    = _Or (_CmpGT (frac, _Set (0.5f)), _And (_CmpEQ (frac, _Set (0.5f)), _AsFloat (odd)));
    return _ISub (whole, _AsInt (up));  // the mask is -1
  }

  PELA_KERNEL_INLINE i4 _RoundHalfUp (v4 v)
  {
    const i4 whole = _Trunc (v);
    const v4 frac  = _Sub (v, _ToFloat (whole));
    return _ISub (whole, _AsInt (_CmpGE (frac, _Set (0.5f))));
  }

  // The group's samples (each in [0, 65535]), or false when one of the group needs the
  // per-pixel path.
  PELA_KERNEL_INLINE bool _Samples (const pela_png_rows_s& p, v4 r, v4 g, v4 b, v4 a, i4& ir, i4& ig, i4& ib, i4& ia)
  {
    if (! p.pq)
    {
      const v4 r2 = _Add (_Add (_Mul (_Set (0.0050192312f), r), _Mul (_Set (0.0026342641f), g)), _Mul (_Set (0.00034650453f), b));
      const v4 g2 = _Add (_Add (_Mul (_Set (0.00055277831f), r), _Mul (_Set (0.0073563233f), g)), _Mul (_Set (0.000090898524f), b));
      const v4 b2 = _Add (_Add (_Mul (_Set (0.00013113151f), r), _Mul (_Set (0.00070410647f), g)), _Mul (_Set (0.0071647619f), b));
      v4 bad = _Zero ();
      r = _Encode (p, _MaxZero (r2), bad);
      g = _Encode (p, _MaxZero (g2), bad);
      b = _Encode (p, _MaxZero (b2), bad);
      if (_Mask (bad) != 0)
        return false;
    }
    const v4 scale = _Set (p.depthScale);
    ir = _ISllVar (_RoundHalfEven (_Mul (_Clamp01 (r), scale)), p.shift);
    ig = _ISllVar (_RoundHalfEven (_Mul (_Clamp01 (g), scale)), p.shift);
    ib = _ISllVar (_RoundHalfEven (_Mul (_Clamp01 (b), scale)), p.shift);
    ia = _RoundHalfUp (_Mul (_Clamp01 (a), _Set (65535.0f)));
    return true;
  }

  PELA_KERNEL_INLINE bool _Group (const pela_png_rows_s& p, v4 r, v4 g, v4 b, v4 a, uint16_t* out)
  {
    i4 ir, ig, ib, ia;
    if (! _Samples (p, r, g, b, a, ir, ig, ib, ia))
      return false;
    _StoreSamples (out, ir, ig, ib, ia);
    return true;
  }

  // One row: groups of kLanes, then the pixels left one by one; a group the vector form
  // cannot take goes through the caller's per-pixel function.
  void _PNGRow (const pela_png_rows_s& p, const float* in, size_t width, uint16_t* out)
  {
    constexpr size_t N = kLanes;
    size_t i = 0;
    for (; i + N <= width; i += N, in += 4 * N, out += 4 * N)
    {
      v4 r, g, b, a;
      _LoadGroupRGBA (in, r, g, b, a);
      if (! _Group (p, r, g, b, a, out))
        for (size_t k = 0; k < N; ++k)
          p.scalar (in + 4 * k, out + 4 * k, p.context);
    }
    for (; i < width; ++i, in += 4, out += 4)
      p.scalar (in, out, p.context);
  }
