// The HDR PNG pixel work against its first, scalar form (pela_hdr_png_reference): the
// 16-bit PQ samples within two code values, the light levels equal, and the same bytes
// and levels on one, two and all threads.
#include <gtest/gtest.h>

#include "pela_hdr_png_reference.h"
#include "pela_hdr_scene.h"

#include "output/pela_hdr_png.h"
#include "output/pela_tonemap_sse2.h"

#include "utility/ov_image/ov_image.h"
#include "utility/ov_utility/naro_parallel.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace DirectX;

namespace
{
  std::vector<uint16_t> Samples (const ScratchImage& img)
  {
    const Image& r = *img.GetImage (0, 0, 0);
    std::vector<uint16_t> out (r.width * 4 * r.height);
    for (size_t y = 0; y < r.height; ++y)
      std::memcpy (out.data () + y * r.width * 4, r.pixels + y * r.rowPitch, r.width * 8);
    return out;
  }

  struct source_s
  {
    const char*  name;
    ScratchImage image;
  };

  std::vector<source_s> Sources (void)
  {
    std::vector<source_s> out;
    out.push_back ({ "scene half", pela_scene::Make (1920, 1080, DXGI_FORMAT_R16G16B16A16_FLOAT, true) });
    out.push_back ({ "scene float", pela_scene::Make (640, 480, DXGI_FORMAT_R32G32B32A32_FLOAT, true) });
    // PQ BT.2020 10-bit: every code of every channel, then a ramp.
    std::vector<XMVECTOR> pq;
    for (int i = 0; i < 1024; ++i)
      pq.push_back ({ float (i) / 1023.0f, float (1023 - i) / 1023.0f, float ((i * 7) % 1024) / 1023.0f, 1.0f });
    ScratchImage tenBit;
    tenBit.Initialize2D (DXGI_FORMAT_R10G10B10A2_UNORM, 256, 4, 1, 1);
    for (size_t y = 0; y < 4; ++y)
      StoreScanline (tenBit.GetImage (0, 0, 0)->pixels + y * tenBit.GetImage (0, 0, 0)->rowPitch,
                     tenBit.GetImage (0, 0, 0)->rowPitch, DXGI_FORMAT_R10G10B10A2_UNORM, pq.data () + y * 256, 256);
    out.push_back ({ "PQ 10-bit codes", std::move (tenBit) });
    // Edge pixels alone (NaN, infinities, negatives, above 10000 nits).
    const std::vector<XMVECTOR> edges = pela_scene::EdgePixels ();
    ScratchImage alone;
    alone.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, edges.size (), 1, 1, 1);
    StoreScanline (alone.GetImage (0, 0, 0)->pixels, alone.GetImage (0, 0, 0)->rowPitch,
                   DXGI_FORMAT_R32G32B32A32_FLOAT, edges.data (), edges.size ());
    out.push_back ({ "edge pixels", std::move (alone) });
    return out;
  }
}

TEST (PelaHdrPngEquality, SamplesWithinTwoCodeValuesAndLightLevelsEqual)
{
  for (const source_s& s : Sources ())
  {
    const Image& src = *s.image.GetImage (0, 0, 0);
    for (int depth : { 16, 12, 10 })
    {
      ScratchImage fast, reference;
      ASSERT_EQ (PELA_HDR_ConvertImageToPNG (src, fast, depth), S_OK) << s.name;
      ASSERT_EQ (pela_reference::ConvertImageToPNG (src, reference, depth), S_OK) << s.name;
      const std::vector<uint16_t> a = Samples (fast), b = Samples (reference);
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
      // A code value at the configured depth is 2^(16 - depth) in the stored samples.
      EXPECT_LE (worst, 2 << (16 - PELA_HDR_PNGBitDepth (src.format, depth)))
        << s.name << ", depth " << depth << ": sample " << worstAt << " is " << a [worstAt] << ", reference "
        << b [worstAt];
      std::printf ("[ figures  ] %s, depth %d: %zu of %zu samples differ, by at most %d\n", s.name, depth, differing,
                   a.size (), worst);
    }
    const OV_PNG_HDR_cLLi_Payload fast = PELA_HDR_CalculateContentLightInfo (src);
    const OV_PNG_HDR_cLLi_Payload ref  = pela_reference::CalculateContentLightInfo (src);
    EXPECT_EQ (fast.max_cll, ref.max_cll) << s.name;
    EXPECT_EQ (fast.max_fall, ref.max_fall) << s.name;
  }
}

TEST (PelaHdrPngEquality, SameSamplesAndLevelsOnOneTwoAndAllThreads)
{
  const ScratchImage scene = pela_scene::Make (1920, 1080, DXGI_FORMAT_R16G16B16A16_FLOAT, false);
  std::vector<std::vector<uint16_t>> samples;
  std::vector<OV_PNG_HDR_cLLi_Payload> levels;
  for (uint32_t threads : { 1u, 2u, 0u })
  {
    NARO_Util_SetParallelThreads (threads);
    ScratchImage png;
    ASSERT_EQ (PELA_HDR_ConvertImageToPNG (*scene.GetImage (0, 0, 0), png, 16), S_OK);
    samples.push_back (Samples (png));
    levels.push_back (PELA_HDR_CalculateContentLightInfo (*scene.GetImage (0, 0, 0)));
  }
  NARO_Util_SetParallelThreads (0);
  for (size_t i = 1; i < samples.size (); ++i)
  {
    EXPECT_EQ (samples [0], samples [i]) << "run " << i;
    EXPECT_EQ (levels [0].max_cll, levels [i].max_cll) << "run " << i;
    EXPECT_EQ (levels [0].max_fall, levels [i].max_fall) << "run " << i;
  }
#if defined(__x86_64__)
  // The four-lane form over the rows the row codec loads gives the bytes of the eight-lane
  // form that widens the half floats itself.
  ScratchImage sse2;
  PELA_ToneMap_AllowAVX2 (false);
  const HRESULT hr = PELA_HDR_ConvertImageToPNG (*scene.GetImage (0, 0, 0), sse2, 16);
  PELA_ToneMap_AllowAVX2 (true);
  ASSERT_EQ (hr, S_OK);
  EXPECT_TRUE (Samples (sse2) == samples [0]);
#endif
}

TEST (PelaHdrPngEquality, TheRowConversionGivesThePerPixelSamples)
{
  // The conversion runs four pixels at a time where the processor has SSE2 (eight where it
  // has AVX2: both widths are run here, from float and from half-float rows) and hands the
  // groups it cannot take (values outside the curve's table: 0 beside others, NaN,
  // infinities, above 10000 nits) to the per-pixel form.  Each edge pixel is placed at
  // every offset among bright ramps, so it lands in every lane and in a row's tail.  On
  // x64 both are SSE arithmetic in the same order: the same samples.  The 32-bit
  // per-pixel form runs on the x87 unit, so there one code value is allowed.
#if defined(__x86_64__)
  const int allowed = 0;
#else
  const int allowed = 1;
#endif
  // The same rows as half floats, which the eight-lane form widens itself: a half
  // subnormal (3e-5) joins the edge pixels, and the per-pixel samples are those of the
  // row as the row codec loads it.
  std::vector<XMVECTOR> edges = pela_scene::EdgePixels ();
  edges.push_back ({ 3e-5f, 0.5f, 3e-5f, 1.0f });
  for (size_t shift = 0; shift < 4; ++shift)
  {
    std::vector<XMVECTOR> row;
    for (size_t i = 0; i < 40; ++i)
      row.push_back ({ 0.5f * float (i), 0.3f * float (i), 0.9f * float (i), 0.25f * float (i % 5) });
    row.insert (row.begin () + static_cast<std::ptrdiff_t> (shift + 3), edges.begin (), edges.end ());
    row.resize (row.size () - shift);
    for (const DXGI_FORMAT format : { DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT })
    {
      ScratchImage src;
      ASSERT_EQ (src.Initialize2D (format, row.size (), 1, 1, 1), S_OK);
      const Image& in = *src.GetImage (0, 0, 0);
      ASSERT_TRUE (StoreScanline (in.pixels, in.rowPitch, format, row.data (), row.size ()));
      std::vector<XMVECTOR> loaded (row.size ());
      ASSERT_TRUE (LoadScanline (loaded.data (), row.size (), in.pixels, in.rowPitch, format));
      const char* kind = format == DXGI_FORMAT_R32G32B32A32_FLOAT ? "float" : "half";
      for (const bool avx2 : { false, true })
        for (int depth : { 16, 12, 10 })
        {
          ScratchImage png;
          PELA_ToneMap_AllowAVX2 (avx2);
          const HRESULT hr = PELA_HDR_ConvertImageToPNG (in, png, depth);
          PELA_ToneMap_AllowAVX2 (true);
          ASSERT_EQ (hr, S_OK);
          const std::vector<uint16_t> got = Samples (png);
          for (size_t x = 0; x < row.size (); ++x)
          {
            const std::array<uint16_t, 4> one = PELA_HDR_EncodePNGPixel (loaded [x], false, depth);
            for (int c = 0; c < 4; ++c)
              ASSERT_LE (std::abs (int (got [4 * x + c]) - int (one [c])), allowed << (16 - depth))
                << kind << ", " << (avx2 ? "AVX2" : "SSE2") << ", shift " << shift << ", depth " << depth << ", pixel "
                << x << " (" << loaded [x].x << ", " << loaded [x].y << ", " << loaded [x].z << ", " << loaded [x].w
                << "), channel " << c << ": " << got [4 * x + c] << ", per pixel " << one [c];
          }
        }
    }
  }
}
