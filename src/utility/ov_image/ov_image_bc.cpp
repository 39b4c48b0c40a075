// Block compression and decompression (see ov_image_bc.h).
#include "utility/ov_image/ov_image_bc.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_utility/naro_parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_dxt.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace
{
  // BC7 interpolation weights of 4-bit indices (in 64ths).
  constexpr int kWeights4 [16] = { 0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64 };
  // Block rows per band of a parallel compression.
  constexpr size_t kBlockRowsPerBand = 4;

  // Writes bit fields into a block starting from the lowest bit of byte 0, the order BC7 uses. Put
  // only sets bits and never clears them, so the buffer must be zeroed first. Bits of value above
  // count are dropped, and there is no bounds check: the caller's counts must add up to no more
  // than the block.
  struct _Bits
  {
    uint8_t* out;
    size_t   at = 0;
    void Put (uint32_t value, int count)
    {
      for (int i = 0; i < count; ++i, ++at)
        if ((value >> i) & 1u)
          out [at >> 3] = uint8_t (out [at >> 3] | (1u << (at & 7)));
    }
  };

  // Mode-6 endpoints as 7-bit codes plus p-bits, expanded to the 8-bit values they stand for.
  struct _Mode6
  {
    // First subscript is the endpoint, second the RGBA channel; codes must stay in 0..127. The
    // p-bit is the shared lowest bit of an endpoint's four channels, so code 127 with p-bit 1 is
    // 255 and with p-bit 0 is 254.
    int q [2][4] = { };
    int p [2]    = { };
    int Value (int e, int c) const { return (q [e][c] << 1) | p [e]; }
  };

  // Weighted mean in 64ths; adding 32 rounds to nearest. Weight 0 returns e0 and weight 64 returns
  // e1 exactly, and the integer form matches what a BC7 decoder computes, so errors measured with
  // it are the real ones.
  int _Interp (int e0, int e1, int w) { return ((64 - w) * e0 + w * e1 + 32) >> 6; }

  // Best index per pixel and the block's total squared error.
  long _Indices (const _Mode6& m, const uint8_t* px, int idx [16])
  {
    int palette [16][4];
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 4; ++c)
        palette [i][c] = _Interp (m.Value (0, c), m.Value (1, c), kWeights4 [i]);
    long total = 0;
    for (int p = 0; p < 16; ++p)
    {
      // Larger than any possible pixel error (4 * 255 * 255 = 260100), so the first palette entry
      // is always taken and idx is always filled. On a tie the lower index stays. Sixteen such
      // errors still fit a 32-bit long.
      long best = 0x7FFFFFFF;
      for (int i = 0; i < 16; ++i)
      {
        long e = 0;
        for (int c = 0; c < 4; ++c)
        {
          const long d = palette [i][c] - px [4 * p + c];
          e += d * d;
        }
        if (e < best)
        {
          best     = e;
          idx [p]  = i;
        }
      }
      total += best;
    }
    return total;
  }

  // Quantises two float endpoints, trying the four p-bit pairs; the best pair's error.
  long _Quantise (const float e [2][4], const uint8_t* px, _Mode6& best, int idx [16])
  {
    // Negative means no trial yet, so the first p-bit pair is always accepted and best and idx are
    // written on every call.
    long bestError = -1;
    for (int p0 = 0; p0 < 2; ++p0)
      for (int p1 = 0; p1 < 2; ++p1)
      {
        _Mode6 m;
        m.p [0] = p0;
        m.p [1] = p1;
        for (int c = 0; c < 4; ++c)
          for (int k = 0; k < 2; ++k)
          {
            const float v = std::clamp (e [k][c], 0.0f, 255.0f);
            // Inverts Value: the nearest code for this p-bit. The clamp is needed at both ends:
            // 255 with p-bit 0 gives 127.5, which rounds to 128, and 0 with p-bit 1 gives -0.5,
            // which rounds to -1.
            m.q [k][c] = std::clamp (int (std::lround ((v - float (m.p [k])) * 0.5f)), 0, 127);
          }
        int  trial [16];
        const long err = _Indices (m, px, trial);
        if (bestError < 0 || err < bestError)
        {
          bestError = err;
          best      = m;
          std::memcpy (idx, trial, sizeof trial);
        }
      }
    return bestError;
  }
}

namespace
{
  // Declared ahead because the encoder below calls it before its definition. It may rewrite idx
  // while packing, so the caller must not rely on the indices afterwards.
  void _PackMode6 (_Mode6 m, int idx [16], uint8_t block [16]);

  // One colour for the whole block, exactly: one p-bit serves four channels, so the
  // colour is reached by interpolating between an endpoint of each parity where the
  // channels' parities differ.  Searches the p-bit pairs and the first eight weights (the
  // first pixel's index must stay below 8).
  bool _SolidMode6 (const uint8_t v [4], _Mode6& m, int& index)
  {
    // Weight 0 comes first and succeeds when the four channels share a parity. A colour such as
    // (10, 20, 30, 255) needs a later weight: with p-bits 1 and 0 and weight 4, endpoints 1 and
    // 138 give (60 + 552 + 32) >> 6 = 10, and 255 and 254 give 255.
    for (int i = 0; i < 8; ++i)
      for (int p0 = 0; p0 < 2; ++p0)
        for (int p1 = 0; p1 < 2; ++p1)
        {
          const int w     = kWeights4 [i];
          bool      found = true;
          for (int c = 0; c < 4 && found; ++c)
          {
            found = false;
            for (int q0 = 0; q0 < 128 && ! found; ++q0)
            {
              const int e0 = (q0 << 1) | p0;
              // At weight 0 the second endpoint has no influence, so searching it would be wasted
              // work; it merely gets the same code.
              if (w == 0)
              {
                if (e0 == v [c])
                {
                  m.q [0][c] = q0;
                  m.q [1][c] = q0;
                  found      = true;
                }
                continue;
              }
              for (int q1 = 0; q1 < 128 && ! found; ++q1)
                if (_Interp (e0, (q1 << 1) | p1, w) == v [c])
                {
                  m.q [0][c] = q0;
                  m.q [1][c] = q1;
                  found      = true;
                }
            }
          }
          // Set only if the last channel was matched, and the channel loop stops at the first
          // failure, so all four channels are exact here. On failure m may hold codes from partial
          // matches, and index is left alone.
          if (found)
          {
            m.p [0] = p0;
            m.p [1] = p1;
            index   = i;
            return true;
          }
        }
    return false;
  }
}

// Encodes sixteen RGBA texels, stored row by row, as one BC7 block in mode 6. A single-colour
// block is tried exactly first. Otherwise the endpoints start at the ends of the colours' main
// axis, are quantised, refitted to the chosen indices and finally nudged code by code. From the
// first quantisation on, error, m and idx describe the same candidate and are replaced together,
// and only when the error drops.
void _EncodeBC7Mode6 (const uint8_t px [64], uint8_t block [16])
{
  bool solid = true;
  for (int p = 1; p < 16 && solid; ++p)
    solid = std::memcmp (px, px + 4 * p, 4) == 0;
  _Mode6 m;
  int    idx [16];
  int    solidIndex = 0;
  // The solid index is below 8, so packing has nothing to swap. If no exact match is found, the
  // general path below takes the block.
  if (solid && _SolidMode6 (px, m, solidIndex))
  {
    for (int& i : idx)
      i = solidIndex;
    _PackMode6 (m, idx, block);
    return;
  }

  // Endpoints on the principal axis of the sixteen RGBA points.
  float mean [4] = { };
  for (int p = 0; p < 16; ++p)
    for (int c = 0; c < 4; ++c)
      mean [c] += px [4 * p + c] / 16.0f;
  // Covariance without division by the texel count: only its direction matters, since the axis is
  // normalised in the loop below.
  float cov [4][4] = { };
  for (int p = 0; p < 16; ++p)
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        cov [a][b] += (px [4 * p + a] - mean [a]) * (px [4 * p + b] - mean [b]);
  float axis [4] = { 1.0f, 1.0f, 1.0f, 1.0f };
  // Power iteration: repeated multiplication by the covariance turns the vector towards the
  // direction of greatest spread. Eight rounds are an approximation, which the later steps refine.
  for (int iter = 0; iter < 8; ++iter)
  {
    float next [4] = { };
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        next [a] += cov [a][b] * axis [b];
    const float len = std::sqrt (next [0] * next [0] + next [1] * next [1] + next [2] * next [2] + next [3] * next [3]);
    // Avoids dividing by a vanishing length, for example when the texels have no spread; the axis
    // then stays as it was.
    if (len < 1e-6f)
      break;
    for (int a = 0; a < 4; ++a)
      axis [a] = next [a] / len;
  }
  // Positions along the axis are relative to the mean, so they lie on both sides of 0 and 0 is a
  // valid start for both limits.
  float tmin = 0.0f, tmax = 0.0f;
  for (int p = 0; p < 16; ++p)
  {
    float t = 0.0f;
    for (int c = 0; c < 4; ++c)
      t += (px [4 * p + c] - mean [c]) * axis [c];
    tmin = std::min (tmin, t);
    tmax = std::max (tmax, t);
  }
  float e [2][4];
  for (int c = 0; c < 4; ++c)
  {
    // These points can fall outside 0..255, because the axis may leave the colour cube; _Quantise
    // clamps them.
    e [0][c] = mean [c] + tmin * axis [c];
    e [1][c] = mean [c] + tmax * axis [c];
  }

  long error = _Quantise (e, px, m, idx);

  // Two least-squares refits of the endpoints to the chosen indices.
  for (int round = 0; round < 2 && error > 0; ++round)
  {
    // Sums of the normal equations for the two endpoints that minimise the squared distance
    // between w0 * e0 + w1 * e1 and the texels, with the indices held fixed. The four channels
    // share aa, ab and bb because they share the indices.
    double aa = 0, ab = 0, bb = 0, ax [4] = { }, bx [4] = { };
    for (int p = 0; p < 16; ++p)
    {
      const double w1 = kWeights4 [idx [p]] / 64.0, w0 = 1.0 - w1;
      aa += w0 * w0; ab += w0 * w1; bb += w1 * w1;
      for (int c = 0; c < 4; ++c)
      {
        ax [c] += w0 * px [4 * p + c];
        bx [c] += w1 * px [4 * p + c];
      }
    }
    // Zero when the texels all use the same weight: with index 0 throughout, aa = 16 and ab = bb =
    // 0. Two endpoints cannot be determined from one weight, so the current result stands.
    const double det = aa * bb - ab * ab;
    if (std::fabs (det) < 1e-9)
      break;
    float refit [2][4];
    for (int c = 0; c < 4; ++c)
    {
      refit [0][c] = float ((ax [c] * bb - bx [c] * ab) / det);
      refit [1][c] = float ((bx [c] * aa - ax [c] * ab) / det);
    }
    _Mode6 m2;
    int    idx2 [16];
    // Quantising picks new indices as well, so a second round can improve on the first. It can
    // also make things worse, and then the previous candidate is kept.
    const long e2 = _Quantise (refit, px, m2, idx2);
    if (e2 >= error)
      break;
    error = e2;
    m     = m2;
    std::memcpy (idx, idx2, sizeof idx);
  }

  // Each endpoint channel one code up or down, while that lowers the error.
  for (int pass = 0; pass < 2 && error > 0; ++pass)
  {
    bool better = false;
    for (int k = 0; k < 2; ++k)
      for (int c = 0; c < 4; ++c)
        for (int step : { -1, 1 })
        {
          // Starts from the best candidate so far, so accepted steps add up within a pass. One
          // code is 2 in the 8-bit value, since the p-bits stay fixed here.
          _Mode6 trial = m;
          trial.q [k][c] += step;
          if (trial.q [k][c] < 0 || trial.q [k][c] > 127)
            continue;
          int        tidx [16];
          const long e2 = _Indices (trial, px, tidx);
          if (e2 < error)
          {
            error  = e2;
            m      = trial;
            better = true;
            std::memcpy (idx, tidx, sizeof idx);
          }
        }
    if (! better)
      break;
  }
  _PackMode6 (m, idx, block);
}

namespace
{
  void _PackMode6 (_Mode6 m, int idx [16], uint8_t block [16])
  {
    // The first pixel's index is stored without its high bit: make it below 8.
    if (idx [0] >= 8)
    {
      for (int c = 0; c < 4; ++c)
        std::swap (m.q [0][c], m.q [1][c]);
      std::swap (m.p [0], m.p [1]);
      // The weights are symmetric (index 3 is 13, index 12 is 51, together 64), so swapping the
      // endpoints and mirroring the indices leaves the decoded colours unchanged. An idx [0] of 9
      // becomes 6 and fits three bits.
      for (int p = 0; p < 16; ++p)
        idx [p] = 15 - idx [p];
    }

    std::memset (block, 0, 16);
    _Bits bits { block };
    // Six zero bits and then a one: BC7 marks the mode by the position of the first set bit. The
    // fields add up to the whole block: 7 + 56 + 2 + 3 + 60 = 128 bits.
    bits.Put (1u << 6, 7);                       // mode 6
    for (int c = 0; c < 4; ++c)
    {
      // The format stores both endpoints of a channel side by side, in the order R, G, B, A, ahead
      // of the p-bits.
      bits.Put (uint32_t (m.q [0][c]), 7);
      bits.Put (uint32_t (m.q [1][c]), 7);
  }
    bits.Put (uint32_t (m.p [0]), 1);
    bits.Put (uint32_t (m.p [1]), 1);
    bits.Put (uint32_t (idx [0]), 3);
    for (int p = 1; p < 16; ++p)
      bits.Put (uint32_t (idx [p]), 4);
  }
  }

// Decodes an 8-byte colour block into sixteen RGBA texels. It writes alpha too, so for BC2 and BC3
// it must run before the alpha decoder. Those formats pass fourColours as true, because their
// colour blocks have no transparent mode.
void _DecodeBC1Block (const uint8_t block [8], uint8_t rgba [64], bool fourColours)
{
  const unsigned c0 = block [0] | (unsigned (block [1]) << 8), c1 = block [2] | (unsigned (block [3]) << 8);
  int colour [4][4];
  for (int k = 0; k < 2; ++k)
  {
    const unsigned c = k == 0 ? c0 : c1;
    const int r5 = int (c >> 11), g6 = int ((c >> 5) & 63), b5 = int (c & 31);
    // Repeats the top bits at the bottom so that the full range is reached: 31 becomes 248 | 7 =
    // 255, and 0 stays 0.
    colour [k][0] = (r5 << 3) | (r5 >> 2);
    colour [k][1] = (g6 << 2) | (g6 >> 4);
    colour [k][2] = (b5 << 3) | (b5 >> 2);
    colour [k][3] = 255;
  }
  // In BC1 the order of the two stored colours selects the palette: c0 above c1 gives two blends
  // at thirds, otherwise (equal values included) one midpoint and transparent black.
  const bool four = fourColours || c0 > c1;
  for (int ch = 0; ch < 3; ++ch)
  {
    if (four)
    {
      colour [2][ch] = (2 * colour [0][ch] + colour [1][ch]) / 3;
      colour [3][ch] = (colour [0][ch] + 2 * colour [1][ch]) / 3;
    }
    else
    {
      colour [2][ch] = (colour [0][ch] + colour [1][ch]) / 2;
      colour [3][ch] = 0;
    }
  }
  colour [2][3] = 255;
  colour [3][3] = four ? 255 : 0;
  const uint32_t bits = block [4] | (uint32_t (block [5]) << 8) | (uint32_t (block [6]) << 16) | (uint32_t (block [7]) << 24);
  for (int p = 0; p < 16; ++p)
    for (int ch = 0; ch < 4; ++ch)
      rgba [4 * p + ch] = uint8_t (colour [(bits >> (2 * p)) & 3][ch]);
}

// Writes only the alpha bytes of rgba and leaves the colours already decoded there. The order of
// the two end values selects eight steps or six steps plus fixed 0 and 255.
void _DecodeBC3AlphaBlock (const uint8_t block [8], uint8_t rgba [64])
{
  const int a0 = block [0], a1 = block [1];
  int alpha [8] = { a0, a1 };
  if (a0 > a1)
    for (int i = 1; i < 7; ++i)
      alpha [i + 1] = ((7 - i) * a0 + i * a1) / 7;
  else
  {
    for (int i = 1; i < 5; ++i)
      alpha [i + 1] = ((5 - i) * a0 + i * a1) / 5;
    alpha [6] = 0;
    alpha [7] = 255;
  }
  // Sixteen 3-bit indices fill 48 bits, the six bytes after the end values. They cross byte
  // borders, so they are gathered into one integer first.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i)
    bits |= uint64_t (block [2 + i]) << (8 * i);
  for (int p = 0; p < 16; ++p)
    rgba [4 * p + 3] = uint8_t (alpha [(bits >> (3 * p)) & 7]);
}

namespace DirectX
{
  namespace
  {
    // Lists plain formats only; Compress strips the sRGB label before asking.
    bool _IsOwnBlockFormat (DXGI_FORMAT fmt)
    {
      return fmt == DXGI_FORMAT_BC1_UNORM || fmt == DXGI_FORMAT_BC3_UNORM || fmt == DXGI_FORMAT_BC7_UNORM;
    }

    // Blocks of an RGBA8 image into dst (of format fmt, same size).
    HRESULT _CompressRGBA8 (const Image& src, const Image& dst, DXGI_FORMAT fmt)
    {
      // Rounded up, so a partial block at the right or bottom edge still gets a whole block.
      const size_t blocksHigh = (src.height + 3) / 4, blocksWide = (src.width + 3) / 4;
      const size_t blockBytes = fmt == DXGI_FORMAT_BC1_UNORM ? 8 : 16;
      const size_t bands      = NARO_Util_BandCount (blocksHigh, kBlockRowsPerBand);
      NARO_Util_ParallelFor (bands, [&] (size_t k) {
        size_t b0 = 0, b1 = 0;
        NARO_Util_BandBounds (blocksHigh, bands, k, &b0, &b1);
        // Local to the band, so parallel bands share no scratch memory; they write separate block
        // rows of dst.
        uint8_t px [64];
        for (size_t by = b0; by < b1; ++by)
          for (size_t bx = 0; bx < blocksWide; ++bx)
          {
            for (size_t p = 0; p < 16; ++p)
            {
              // Past the edge the last column or row is repeated. With a width of 5 the second
              // block reads x = 4 four times, so the padding adds no foreign colours.
              const size_t x = std::min (bx * 4 + p % 4, src.width - 1), y = std::min (by * 4 + p / 4, src.height - 1);
              std::memcpy (px + 4 * p, src.pixels + y * src.rowPitch + x * 4, 4);
            }
            // For a compressed image rowPitch spans one row of blocks, not one row of texels.
            uint8_t* out = dst.pixels + by * dst.rowPitch + bx * blockBytes;
            if (fmt == DXGI_FORMAT_BC7_UNORM)
              _EncodeBC7Mode6 (px, out);
            else
              stb_compress_dxt_block (out, px, fmt == DXGI_FORMAT_BC3_UNORM ? 1 : 0, STB_DXT_HIGHQUAL);
          }
      });
      return S_OK;
    }
  }

  // Compresses one image on the CPU. The flags and the float are ignored. cImage is replaced only
  // after everything has succeeded, so a failed call leaves it as it was.
  HRESULT Compress (const Image& srcImage, DXGI_FORMAT format, TEX_COMPRESS_FLAGS, float, ScratchImage& cImage)
  {
    if (! IsValidImage (srcImage))
      return E_INVALIDARG;
    const DXGI_FORMAT plain = MakeLinear (format);
    if (! _IsOwnBlockFormat (plain) || ! IsRowCodecFormat (srcImage.format))
      return E_NOTIMPL;

    // sRGB values move as stored: an _SRGB source is read through its plain twin.
    ScratchImage rgba;
    Image        view = srcImage;
    view.format       = MakeLinear (srcImage.format);
    if (view.format != DXGI_FORMAT_R8G8B8A8_UNORM)
    {
      const HRESULT hr = Convert (view, DXGI_FORMAT_R8G8B8A8_UNORM, TEX_FILTER_DEFAULT, 0.5f, rgba);
      if (FAILED (hr))
        return hr;
      // The view now points into rgba's memory, so rgba must live until the blocks are written.
      view = *rgba.GetImage (0, 0, 0);
    }
    ScratchImage out;
    // Uses the requested format, so an sRGB target keeps its label, while the encoder below is
    // chosen by the plain one.
    HRESULT hr = out.Initialize2D (format, srcImage.width, srcImage.height, 1, 1);
    if (FAILED (hr))
      return hr;
    if (FAILED (hr = _CompressRGBA8 (view, *out.GetImage (0, 0, 0), plain)))
      return hr;
    cImage = std::move (out);
    return S_OK;
  }

  // Compresses an array or mip chain image by image into one container. srcImages must follow the
  // container's own image order, with matching sizes; entries beyond its image count are ignored.
  // A failure part-way leaves cImages unchanged.
  HRESULT Compress (const Image* srcImages, size_t nimages, const TexMetadata& metadata, DXGI_FORMAT format,
                    TEX_COMPRESS_FLAGS compress, float threshold, ScratchImage& cImages)
  {
    if (srcImages == nullptr || metadata.arraySize == 0 || metadata.mipLevels == 0 ||
        nimages < metadata.arraySize * metadata.mipLevels)
      return E_INVALIDARG;
    if (metadata.dimension != TEX_DIMENSION_TEXTURE2D || metadata.depth > 1)
      return E_NOTIMPL;
    ScratchImage out;
    HRESULT hr = out.Initialize2D (format, metadata.width, metadata.height, metadata.arraySize, metadata.mipLevels);
    if (FAILED (hr))
      return hr;
    for (size_t i = 0; i < out.GetImageCount (); ++i)
    {
      const Image& dst = out.GetImages () [i];
      if (srcImages [i].width != dst.width || srcImages [i].height != dst.height)
        return E_INVALIDARG;
      ScratchImage one;
      if (FAILED (hr = Compress (srcImages [i], format, compress, threshold, one)))
        return hr;
      std::memcpy (dst.pixels, one.GetPixels (), dst.slicePitch);
    }
    cImages = std::move (out);
    return S_OK;
  }

  // The device overload does no work and leaves its output untouched, so callers need the CPU
  // overloads above.
  HRESULT Compress (ID3D11Device*, const Image&, DXGI_FORMAT, TEX_COMPRESS_FLAGS, float, ScratchImage&)
  {
    return E_NOTIMPL;
  }

  namespace
  {
    // What a block-compressed format decompresses to: what the GPU samples from it.
    DXGI_FORMAT _DecompressedFormat (DXGI_FORMAT fmt)
    {
      switch (fmt)
      {
        case DXGI_FORMAT_BC1_UNORM: case DXGI_FORMAT_BC2_UNORM: case DXGI_FORMAT_BC3_UNORM: case DXGI_FORMAT_BC7_UNORM:
        case DXGI_FORMAT_BC4_UNORM: case DXGI_FORMAT_BC4_SNORM: case DXGI_FORMAT_BC5_UNORM: case DXGI_FORMAT_BC5_SNORM:
          return DXGI_FORMAT_R8G8B8A8_UNORM;
        case DXGI_FORMAT_BC1_UNORM_SRGB: case DXGI_FORMAT_BC2_UNORM_SRGB: case DXGI_FORMAT_BC3_UNORM_SRGB:
        case DXGI_FORMAT_BC7_UNORM_SRGB:
          return DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
        case DXGI_FORMAT_BC6H_UF16: case DXGI_FORMAT_BC6H_SF16:
          return DXGI_FORMAT_R16G16B16A16_FLOAT;
        default:
          return DXGI_FORMAT_UNKNOWN;
      }
    }

    // One block of fmt at in into 16 texels of the decompressed format (4 bytes each, or
    // 4 halves for BC6H).
    void _DecodeBlock (DXGI_FORMAT fmt, const uint8_t* in, uint8_t* px8, uint16_t* px16)
    {
      switch (fmt)
      {
        case DXGI_FORMAT_BC1_UNORM: case DXGI_FORMAT_BC1_UNORM_SRGB:
          _DecodeBC1Block (in, px8, false);
          break;
        case DXGI_FORMAT_BC2_UNORM: case DXGI_FORMAT_BC2_UNORM_SRGB:
          // In BC2 and BC3 the alpha half comes first and the colour half starts at byte 8.
          _DecodeBC1Block (in + 8, px8, true);
          _DecodeBC2AlphaBlock (in, px8);
          break;
        case DXGI_FORMAT_BC3_UNORM: case DXGI_FORMAT_BC3_UNORM_SRGB:
          _DecodeBC1Block (in + 8, px8, true);
          _DecodeBC3AlphaBlock (in, px8);
          break;
        case DXGI_FORMAT_BC4_UNORM: case DXGI_FORMAT_BC4_SNORM: case DXGI_FORMAT_BC5_UNORM: case DXGI_FORMAT_BC5_SNORM:
        {
          const bool isSigned = fmt == DXGI_FORMAT_BC4_SNORM || fmt == DXGI_FORMAT_BC5_SNORM;
          const bool two      = fmt == DXGI_FORMAT_BC5_UNORM || fmt == DXGI_FORMAT_BC5_SNORM;
          // BC4 and BC5 carry one or two channels; the missing ones are preset to 0 and alpha to
          // opaque.
          for (int p = 0; p < 16; ++p)
          {
            px8 [4 * p + 1] = px8 [4 * p + 2] = 0;
            px8 [4 * p + 3] = 255;
          }
          _DecodeBC4Block (in, isSigned, px8, 0);
          if (two)
            _DecodeBC4Block (in + 8, isSigned, px8, 1);
          break;
        }
        case DXGI_FORMAT_BC6H_UF16: case DXGI_FORMAT_BC6H_SF16:
          _DecodeBC6HBlock (in, fmt == DXGI_FORMAT_BC6H_SF16, px16);
          break;
        default:
          _DecodeBC7Block (in, px8);
          break;
      }
    }
  }

  HRESULT Decompress (const Image& cImage, DXGI_FORMAT format, ScratchImage& image)
  {
    if (! IsValidImage (cImage) || ! IsCompressed (cImage.format))
      return E_INVALIDARG;
    const DXGI_FORMAT natural = _DecompressedFormat (cImage.format);
    if (natural == DXGI_FORMAT_UNKNOWN)
      return E_NOTIMPL;   // typeless blocks: nothing says how to read them
    ScratchImage out;
    HRESULT hr = out.Initialize2D (natural, cImage.width, cImage.height, 1, 1);
    if (FAILED (hr))
      return hr;
    const Image&  dst        = *out.GetImage (0, 0, 0);
    const size_t  blocksHigh = (cImage.height + 3) / 4, blocksWide = (cImage.width + 3) / 4;
    const bool    small      = cImage.format == DXGI_FORMAT_BC1_UNORM || cImage.format == DXGI_FORMAT_BC1_UNORM_SRGB ||
                               cImage.format == DXGI_FORMAT_BC4_UNORM || cImage.format == DXGI_FORMAT_BC4_SNORM;
    const size_t  blockBytes = small ? 8 : 16;
    const size_t  texelBytes = natural == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4;
    // The block loop trusts these pitches when it computes its read positions, so a buffer
    // described as too small is refused here.
    if (cImage.rowPitch < blocksWide * blockBytes || cImage.slicePitch < blocksHigh * cImage.rowPitch)
      return E_INVALIDARG;
    const size_t  bands = NARO_Util_BandCount (blocksHigh, kBlockRowsPerBand);
    NARO_Util_ParallelFor (bands, [&] (size_t k) {
      size_t b0 = 0, b1 = 0;
      NARO_Util_BandBounds (blocksHigh, bands, k, &b0, &b1);
      uint8_t  px8 [64];
      uint16_t px16 [64];
      // Points at whichever buffer _DecodeBlock fills for this format, so the copy below handles
      // both texel sizes.
      const uint8_t* texels = natural == DXGI_FORMAT_R16G16B16A16_FLOAT ? reinterpret_cast<const uint8_t*> (px16) : px8;
      for (size_t by = b0; by < b1; ++by)
        for (size_t bx = 0; bx < blocksWide; ++bx)
        {
          _DecodeBlock (cImage.format, cImage.pixels + by * cImage.rowPitch + bx * blockBytes, px8, px16);
          for (size_t p = 0; p < 16; ++p)
          {
            const size_t x = bx * 4 + p % 4, y = by * 4 + p / 4;
            // Edge blocks decode sixteen texels even when the image ends inside them; those
            // outside are dropped. A 5 x 5 image has four blocks, and the last one contributes a
            // single texel.
            if (x < dst.width && y < dst.height)
              std::memcpy (dst.pixels + y * dst.rowPitch + x * texelBytes, texels + p * texelBytes, texelBytes);
          }
        }
    });

    // Another target than the natural one: the same bytes under a twin label, else converted.
    if (format != DXGI_FORMAT_UNKNOWN && format != natural)
    {
      // Here the target differs from the natural format only in its sRGB label, so the bytes are
      // kept and no gamma conversion is applied.
      if (texelBytes == 4 && MakeLinear (format) == DXGI_FORMAT_R8G8B8A8_UNORM)
      {
        Image view  = dst;
        view.format = format;
        ScratchImage relabelled;
        // The view still refers to out's pixels, so a separate container is filled before out is
        // replaced; dst must not be used after that.
        if (FAILED (hr = relabelled.InitializeFromImage (view)))
          return hr;
        out = std::move (relabelled);
      }
      else
      {
        ScratchImage converted;
        if (FAILED (hr = Convert (dst, format, TEX_FILTER_DEFAULT, 0.5f, converted)))
          return hr;
        out = std::move (converted);
      }
    }
    image = std::move (out);
    return S_OK;
  }
}
