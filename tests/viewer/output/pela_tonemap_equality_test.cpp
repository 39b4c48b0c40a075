// The fast tone mapper against the first, scalar one (pela_tonemap_reference): every
// method, on the synthetic scene and on edge pixels, within one 8-bit code value for
// every pixel; and the same bytes whatever the number of threads.
#include <gtest/gtest.h>

#include "pela_hdr_scene.h"
#include "pela_image_save_reference.h"
#include "pela_tonemap_reference.h"

#include "output/pela_image_save.h"
#include "output/pela_tonemap.h"
#include "output/pela_tonemap_sse2.h"

#include "utility/ov_image/ov_image.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_utility/naro_cpu_features.h"
#include "utility/ov_utility/naro_parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace DirectX;

namespace
{
  std::vector<uint8_t> TonemapBytes (const ScratchImage& img)
  {
    const Image& r = *img.GetImage (0, 0, 0);
    std::vector<uint8_t> out;
    for (size_t y = 0; y < r.height; ++y)
      out.insert (out.end (), r.pixels + y * r.rowPitch, r.pixels + y * r.rowPitch + r.width * 4);
    return out;
  }

  struct tonemap_source_s
  {
    const char*  name;
    ScratchImage image;
    float        maxNits, whiteNits;
  };

  std::vector<tonemap_source_s> TonemapSources (void)
  {
    std::vector<tonemap_source_s> out;
    // The scene in both float formats, at the clipboard's display values and at others.
    out.push_back ({ "scene half 1000/240", pela_scene::Make (1920, 1080, DXGI_FORMAT_R16G16B16A16_FLOAT, true),
                     1000.0f, 240.0f });
    out.push_back ({ "scene float 0/203", pela_scene::Make (960, 540, DXGI_FORMAT_R32G32B32A32_FLOAT, true), 0.0f,
                     203.0f });
    out.push_back ({ "scene half 4000/80", pela_scene::Make (960, 540, DXGI_FORMAT_R16G16B16A16_FLOAT, true),
                     4000.0f, 80.0f });
    // Edge pixels alone, so that they rule the statistics (an infinite maximum, NaN).
    const std::vector<XMVECTOR> edges = pela_scene::EdgePixels ();
    ScratchImage                alone;
    alone.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, edges.size (), 1, 1, 1);
    StoreScanline (alone.GetImage (0, 0, 0)->pixels, alone.GetImage (0, 0, 0)->rowPitch, DXGI_FORMAT_R32G32B32A32_FLOAT,
                   edges.data (), edges.size ());
    out.push_back ({ "edge pixels alone", std::move (alone), 1000.0f, 240.0f });
    // Edge pixels among bright finite ones (the infinite value left out, so the curve is real).
    std::vector<XMVECTOR> finite;
    for (const XMVECTOR& p : edges)
      if (std::isfinite (p.x + p.y + p.z))
        finite.push_back (p);
    for (int i = 0; i < 64; ++i)
      finite.push_back ({ 0.1f * float (i), 0.2f * float (i), 0.05f * float (i), 1.0f });
    ScratchImage mixed;
    mixed.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, finite.size (), 1, 1, 1);
    StoreScanline (mixed.GetImage (0, 0, 0)->pixels, mixed.GetImage (0, 0, 0)->rowPitch, DXGI_FORMAT_R16G16B16A16_FLOAT,
                   finite.data (), finite.size ());
    out.push_back ({ "edge pixels in a ramp", std::move (mixed), 1000.0f, 240.0f });
    return out;
  }
}

TEST (PelaToneMapEquality, WithinOneCodeValueOfTheReferenceForEveryMethod)
{
  const std::vector<tonemap_source_s> sources = TonemapSources ();
  for (const tonemap_source_s& s : sources)
    for (int method = 0; method <= 2; ++method)
      for (bool percentile : { true, false })
      {
        PELA_ToneMapSettings settings;
        settings.iSDRToneMapper        = method;
        settings.b99thPercentileMaxCLL = percentile;
        ScratchImage fast, reference;
        const Image& src = *s.image.GetImage (0, 0, 0);
        ASSERT_EQ (PELA_Image_TonemapToSDR (src, fast, s.maxNits, s.whiteNits, settings), S_OK) << s.name;
        ASSERT_EQ (pela_reference::TonemapToSDR (src, reference, s.maxNits, s.whiteNits, settings), S_OK) << s.name;
        ASSERT_EQ (fast.GetMetadata ().format, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB);
        const std::vector<uint8_t> a = TonemapBytes (fast), b = TonemapBytes (reference);
        ASSERT_EQ (a.size (), b.size ());
        int    worst = 0;
        size_t worstAt = 0, differing = 0;
        for (size_t i = 0; i < a.size (); ++i)
        {
          const int d = std::abs (int (a [i]) - int (b [i]));
          differing += (d != 0);
          if (d > worst)
          {
            worst   = d;
            worstAt = i;
          }
        }
        EXPECT_LE (worst, 1) << s.name << ", method " << method << ", percentile " << percentile << ": byte "
                             << worstAt << " (pixel " << worstAt / 4 << ") is " << int (a [worstAt]) << ", reference "
                             << int (b [worstAt]);
        std::printf ("[ figures  ] %s, method %d, percentile %d: %zu of %zu bytes differ by one\n", s.name, method,
                     int (percentile), differing, a.size ());
      }
}

TEST (PelaToneMapEquality, SameBytesOnOneTwoAndAllThreads)
{
  const ScratchImage scene = pela_scene::Make (1920, 1080, DXGI_FORMAT_R16G16B16A16_FLOAT, true);
  for (int method = 0; method <= 2; ++method)
  {
    PELA_ToneMapSettings settings;
    settings.iSDRToneMapper = method;
    std::vector<std::vector<uint8_t>> runs;
    for (uint32_t threads : { 1u, 2u, 0u })
    {
      NARO_Util_SetParallelThreads (threads);
      ScratchImage out;
      ASSERT_EQ (PELA_Image_TonemapToSDR (*scene.GetImage (0, 0, 0), out, 1000.0f, 240.0f, settings), S_OK);
      runs.push_back (TonemapBytes (out));
    }
    NARO_Util_SetParallelThreads (0);
    EXPECT_EQ (runs [0], runs [1]) << "method " << method << ": one thread against two";
    EXPECT_EQ (runs [0], runs [2]) << "method " << method << ": one thread against all";
  }
}

TEST (PelaToneMapEquality, VectorRowsGiveThePerPixelBytes)
{
  // The SSE2 kernel, and the AVX2 one where the processor has it, against the per-pixel
  // forms on the same rows: the scene's rows, and the edge pixels among bright ramps at
  // every offset, so each lands in every lane and in the tail.  The kernels encode sRGB
  // in registers (within 0.0004 codes of the exact encode, see SRGBEncodeInRegisters), so
  // a code on a rounding boundary may be one apart; so may the 32-bit per-pixel forms,
  // which run on the x87 unit.
  const int allowed = 1;
  std::vector<std::vector<XMVECTOR>> rows;
  const ScratchImage scene = pela_scene::Make (1024, 48, DXGI_FORMAT_R32G32B32A32_FLOAT, true);
  const Image&       s     = *scene.GetImage (0, 0, 0);
  for (size_t y = 0; y < s.height; y += 3)
  {
    const XMVECTOR* row = reinterpret_cast<const XMVECTOR*> (s.pixels + y * s.rowPitch);
    rows.emplace_back (row, row + s.width);
  }
  const std::vector<XMVECTOR> edges = pela_scene::EdgePixels ();
  for (size_t shift = 0; shift < 4; ++shift)
  {
    std::vector<XMVECTOR> row;
    for (size_t i = 0; i < 40; ++i)
      row.push_back ({ 0.5f * float (i), 0.3f * float (i), 0.9f * float (i), 1.0f });
    row.insert (row.begin () + static_cast<std::ptrdiff_t> (shift + 3), edges.begin (), edges.end ());
    row.resize (row.size () - shift);
    rows.push_back (row);
  }

  const PELA_HDR_ToneCurve      curves [] = { PELA_HDR_ToneCurve (12.5f), PELA_HDR_ToneCurve (50.0f) };
  const PELA_HDR_AutoToneParams tones [] = { PELA_HDR_AutoToneParams {}, PELA_HDR_AutoToneParams { 0.5f, 0.55f, 0.81f } };
  std::vector<bool> widths { false };
  if (NARO_Util_HaveAVX2 ())
    widths.push_back (true);
  for (const bool avx2 : widths)
    for (int method = 0; method <= 2; ++method)
      for (size_t c = 0; c < 2; ++c)
        for (const std::vector<XMVECTOR>& row : rows)
        {
          std::vector<uint8_t> vec (row.size () * 4), one (row.size () * 4);
          PELA_ToneMap_AllowAVX2 (avx2);
          PELA_HDR_TonemapRow (row.data (), row.size (), vec.data (), method, 203.0f / 240.0f, c == 0 ? 0.75f : 0.6f,
                               curves [c], tones [c], true);
          PELA_ToneMap_AllowAVX2 (true);
          PELA_HDR_TonemapRow (row.data (), row.size (), one.data (), method, 203.0f / 240.0f, c == 0 ? 0.75f : 0.6f,
                               curves [c], tones [c], false);
          int worst = 0;
          size_t at = 0;
          for (size_t i = 0; i < vec.size (); ++i)
            if (std::abs (int (vec [i]) - int (one [i])) > worst)
            {
              worst = std::abs (int (vec [i]) - int (one [i]));
              at    = i;
            }
          ASSERT_LE (worst, allowed) << (avx2 ? "AVX2" : "SSE2") << ", method " << method << ", curve " << c << ", row of "
                                     << row.size () << ": byte "
                                     << at << " is " << int (vec [at]) << ", per pixel " << int (one [at]);
        }

  // The rows of an image that is not HDR (divided by the SDR white): the same rule.
  for (const bool avx2 : widths)
    for (const float divisor : { 3.0f, 1.0f, 0.7f })
      for (const std::vector<XMVECTOR>& row : rows)
      {
        std::vector<uint8_t> vec (row.size () * 4), one (row.size () * 4);
        PELA_ToneMap_AllowAVX2 (avx2);
        PELA_HDR_SDRRangeRow (row.data (), row.size (), vec.data (), divisor, true);
        PELA_ToneMap_AllowAVX2 (true);
        PELA_HDR_SDRRangeRow (row.data (), row.size (), one.data (), divisor, false);
        for (size_t i = 0; i < vec.size (); ++i)
          ASSERT_LE (std::abs (int (vec [i]) - int (one [i])), allowed)
            << (avx2 ? "AVX2" : "SSE2") << ", divisor " << divisor << ", row of " << row.size () << ": byte " << i;
      }
}

TEST (PelaToneMapEquality, SRGBEncodeInRegisters)
{
  // The kernels' sRGB encode (a polynomial per octave, no table) against the row codec's
  // exact one, through SDR-range rows divided by 1: every 61st float of [0, 1] and the
  // values about each octave's start, the linear segment's end, 1 and beyond it, NaN and
  // the infinities.  A code may differ from the exact one only by one, and only where the
  // exact code before rounding (in double precision) lies within 0.0005 of the boundary.
  std::vector<float> values;
  for (uint32_t bits = 0; bits <= 0x3F800000u; bits += 61)
  {
    float v;
    std::memcpy (&v, &bits, sizeof v);
    values.push_back (v);
  }
  for (int e = -10; e <= 0; ++e)
    for (const float v : { std::ldexp (1.0f, e), 0.0031308f })
      for (int k = -2; k <= 2; ++k)
      {
        uint32_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        bits = uint32_t (int32_t (bits) + k);
        float neighbour;
        std::memcpy (&neighbour, &bits, sizeof neighbour);
        values.push_back (neighbour);
      }
  for (const float v : { -0.0f, -1.0f, 1.5f, 1e30f, std::numeric_limits<float>::infinity (),
                         -std::numeric_limits<float>::infinity (), std::numeric_limits<float>::quiet_NaN () })
    values.push_back (v);
  while (values.size () % 3 != 0)
    values.push_back (0.5f);

  std::vector<XMVECTOR> row;
  for (size_t i = 0; i < values.size (); i += 3)
    row.push_back ({ values [i], values [i + 1], values [i + 2], 1.0f });
  std::vector<bool> widths { false };
  if (NARO_Util_HaveAVX2 ())
    widths.push_back (true);
  for (const bool avx2 : widths)
  {
    std::vector<uint8_t> codes (row.size () * 4);
    PELA_ToneMap_AllowAVX2 (avx2);
    PELA_HDR_SDRRangeRow (row.data (), row.size (), codes.data (), 1.0f, true);
    PELA_ToneMap_AllowAVX2 (true);
    size_t differing = 0;
    for (size_t i = 0; i < values.size (); ++i)
    {
      const float   v     = values [i];
      const int     code  = codes [4 * (i / 3) + 2 - i % 3];  // B, G, R
      const int     exact = EncodeSRGB8 (v);
      if (code == exact)
        continue;
      ++differing;
      const double c  = std::clamp (double (v), 0.0, 1.0);
      const double s  = c < 0.0031308 ? 12.92 * c : 1.055 * std::pow (c, 1.0 / 2.4) - 0.055;
      const double at = 255.0 * s + 0.5;
      ASSERT_EQ (std::abs (code - exact), 1) << (avx2 ? "AVX2" : "SSE2") << ": " << v;
      ASSERT_LT (std::abs (at - std::round (at)), 0.0005) << (avx2 ? "AVX2" : "SSE2") << ": " << v << " gives " << code
                                                          << ", exact " << exact;
    }
    std::printf ("[ figures  ] %s: %zu of %zu values one code from the exact encode\n", avx2 ? "AVX2" : "SSE2",
                 differing, values.size ());
  }
}

TEST (PelaToneMapEquality, HalfFloatRowsGiveTheBytesOfTheLoadedRows)
{
  // Where the processor has AVX2 and F16C, half-float rows are widened inside the kernel;
  // a group holding an infinity, NaN or subnormal half is widened by the row codec.  Both
  // must give the bytes of the row codec's load followed by the float rows: the scene's
  // rows, and edge halves (each channel alone) at every lane and tail position, from an
  // aligned and an odd address.
  if (! PELA_HDR_HaveHalfRows ())
    GTEST_SKIP () << "no AVX2 and F16C here";
  std::vector<std::vector<uint16_t>> rows;
  const ScratchImage scene = pela_scene::Make (1024, 48, DXGI_FORMAT_R16G16B16A16_FLOAT, true);
  const Image&       s     = *scene.GetImage (0, 0, 0);
  for (size_t y = 0; y < s.height; y += 5)
  {
    const uint16_t* row = reinterpret_cast<const uint16_t*> (s.pixels + y * s.rowPitch);
    rows.emplace_back (row, row + 4 * s.width);
  }
  // +inf, -inf, a quiet and a signalling NaN, subnormals of both signs, -0, the largest
  // half and the smallest normal.
  const uint16_t edges [] = { 0x7C00, 0xFC00, 0x7E00, 0x7D00, 0x0001, 0x83FF, 0x8000, 0x7BFF, 0x0400 };
  std::vector<uint16_t> ramp;
  for (int i = 0; i < 48; ++i)
  {
    const XMVECTOR p { 0.5f * float (i), 0.3f * float (i), 0.9f * float (i), 1.0f };
    uint16_t       h [4];
    StoreScanline (h, sizeof (h), DXGI_FORMAT_R16G16B16A16_FLOAT, &p, 1);
    ramp.insert (ramp.end (), h, h + 4);
  }
  // Width 47: two pairs of groups, one group and a tail of seven; 33: a tail of one.
  for (const size_t width : { 47, 33 })
    for (const uint16_t e : edges)
      for (int c = 0; c < 4; ++c)
        for (size_t at = 0; at < width; ++at)
        {
          std::vector<uint16_t> row (ramp.begin (), ramp.begin () + 4 * width);
          row [4 * at + c] = e;
          rows.push_back (row);
        }

  const PELA_HDR_ToneCurve      curves [] = { PELA_HDR_ToneCurve (12.5f), PELA_HDR_ToneCurve (50.0f) };
  const PELA_HDR_AutoToneParams tones [] = { PELA_HDR_AutoToneParams {}, PELA_HDR_AutoToneParams { 0.5f, 0.55f, 0.81f } };
  std::vector<uint8_t> odd;
  for (size_t n = 0; n < rows.size (); ++n)
  {
    const std::vector<uint16_t>& row = rows [n];
    const size_t width = row.size () / 4;
    std::vector<XMVECTOR> loaded (width);
    HalfToFloatRow (row.data (), &loaded [0].x, row.size ());
    odd.assign (row.size () * 2 + 1, 0);
    std::memcpy (odd.data () + 1, row.data (), row.size () * 2);
    const uint8_t* const starts [] = { reinterpret_cast<const uint8_t*> (row.data ()), odd.data () + 1 };
    for (const uint8_t* in : starts)
    {
      if (in != starts [0] && n % 4 != 0)
        continue;  // the odd address for a quarter of the rows
      std::vector<uint8_t> half (width * 4), floats (width * 4);
      for (int method = 0; method <= 2; ++method)
        for (size_t c = 0; c < 2; ++c)
        {
          const float peakPQ = c == 0 ? 0.75f : 0.6f;
          PELA_HDR_TonemapHalfRow (in, width, half.data (), method, 203.0f / 240.0f, peakPQ, curves [c], tones [c]);
          PELA_HDR_TonemapRow (loaded.data (), width, floats.data (), method, 203.0f / 240.0f, peakPQ, curves [c],
                               tones [c], true);
          for (size_t i = 0; i < half.size (); ++i)
            ASSERT_EQ (half [i], floats [i]) << "method " << method << ", curve " << c << ", row of " << width
                                             << ": pixel " << i / 4 << " (" << loaded [i / 4].x << ", "
                                             << loaded [i / 4].y << ", " << loaded [i / 4].z << ", " << loaded [i / 4].w
                                             << ") byte " << i % 4;
        }
      for (const float divisor : { 3.0f, 0.7f })
      {
        PELA_HDR_SDRRangeHalfRow (in, width, half.data (), divisor);
        PELA_HDR_SDRRangeRow (loaded.data (), width, floats.data (), divisor, true);
        for (size_t i = 0; i < half.size (); ++i)
          ASSERT_EQ (half [i], floats [i]) << "divisor " << divisor << ", row of " << width << ": byte " << i;
      }
    }
  }
}

TEST (PelaToneMapEquality, TheSaverMapsRowsAsItsFirstFormDid)
{
  // The SDR saver's opaque 8-bit target now goes through the row kernel instead of an
  // image of mapped pixels and a conversion: every method, both peak rules, the scene and
  // the edge pixels (NaN, infinities, negatives), within one code value: the kernel's
  // sRGB encode in registers may put a code on a rounding boundary one apart; the first
  // form kept the mapped pixels in the source's format (half floats rounded before the
  // encode); on the 32-bit build its per-pixel arithmetic runs on the x87 unit.
  const std::vector<tonemap_source_s> sources = TonemapSources ();
  for (const tonemap_source_s& s : sources)
    for (int method = 0; method <= 2; ++method)
      for (bool percentile : { true, false })
      {
        PELA_ToneMapSettings settings;
        settings.iSDRToneMapper        = method;
        settings.b99thPercentileMaxCLL = percentile;
        ScratchImage ours, first;
        const Image& src = *s.image.GetImage (0, 0, 0);
        ASSERT_EQ (PELA_Image_TonemapForSDRSave (src, ours, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, settings), S_OK) << s.name;
        ASSERT_EQ (pela_reference::TonemapForSDRSave (src, first, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, settings), S_OK) << s.name;
        ASSERT_EQ (ours.GetMetadata ().format, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB);
        const int allowed = 1;
        const std::vector<uint8_t> a = TonemapBytes (ours), b = TonemapBytes (first);
        ASSERT_EQ (a.size (), b.size ());
        int    worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < a.size (); ++i)
          if (i % 4 != 3 && std::abs (int (a [i]) - int (b [i])) > worst)
          {
            worst   = std::abs (int (a [i]) - int (b [i]));
            worstAt = i;
          }
        EXPECT_LE (worst, allowed) << s.name << ", method " << method << ", percentile " << percentile << ": byte "
                                   << worstAt << " is " << int (a [worstAt]) << ", first form " << int (b [worstAt]);
      }
}
