// Throughput of HDR-to-SDR tone mapping on an 8K (7680x4320) half-float scRGB scene:
// the whole call per method, and each of its passes on its own (statistics, percentile,
// mapping, conversion), in pixels per second.  Beside them, in the same run: the floor (a
// memcpy of the source bytes into a fresh buffer) and the first, scalar mapper kept with
// the tests (over the top eighth of the scene: it is two orders of magnitude slower).
// Every figure carries the threads the passes may use; rates are over wall time.  Figures
// only.
//
// --scene-hdr=<path> also writes the scene as a Radiance file, so that an outside tone
// mapper can be timed on the same pixels (tools/bench-tonemap.sh does that).
// --compare-reference maps the whole scene with each method through both mappers, before
// any figure, and prints how far apart their bytes are (the reference takes a minute or
// more a method).
#include "bench_args.h"
#include <benchmark/benchmark.h>

#include "pela_bench_scene.h"
#include "output/pela_hdr_percentile.h"
#include "output/pela_tonemap.h"
#include "output/pela_tonemap_sse2.h"
#include "pela_tonemap_reference.h"

#include "utility/ov_image/ov_image.h"
#include "utility/ov_utility/naro_parallel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace DirectX;

namespace
{
  using pela_bench::kWidth;
  using pela_bench::kHeight;
  using pela_bench::Scene;

  void Rate (benchmark::State& state, double pixels = double (kWidth) * kHeight)
  {
    state.counters ["Mpx/s"]   = benchmark::Counter (double (state.iterations ()) * pixels / 1e6,
                                                     benchmark::Counter::kIsRate);
    state.counters ["threads"] = double (NARO_Util_ParallelThreads ());
  }

  // The floor: the source's bytes copied into a buffer allocated for the copy (its release
  // untimed, as for every figure that makes a result).
  void BM_Floor_Memcpy (benchmark::State& state)
  {
    const ScratchImage& scene = Scene ();
    double released = 0.0;
    for (auto _ : state)
    {
      std::unique_ptr<uint8_t []> copy = pela_bench::FreshBytes (scene.GetPixelsSize ());
      std::memcpy (copy.get (), scene.GetPixels (), scene.GetPixelsSize ());
      benchmark::DoNotOptimize (copy.get ());
      pela_bench::ReleaseUntimed (state, copy, released);
    }
    Rate (state);
    pela_bench::ReleasedCounter (state, released);
  }

  // The first, scalar mapper over the scene's top eighth.
  void BM_Reference_TonemapToSDR (benchmark::State& state)
  {
    Image top = *Scene ().GetImage (0, 0, 0);
    top.height /= 8;
    top.slicePitch = top.rowPitch * top.height;
    PELA_ToneMapSettings settings;
    settings.iSDRToneMapper = int (state.range (0));
    double released = 0.0;
    for (auto _ : state)
    {
      ScratchImage out;
      benchmark::DoNotOptimize (pela_reference::TonemapToSDR (top, out, 1000.0f, 240.0f, settings));
      pela_bench::ReleaseUntimed (state, out, released);
    }
    Rate (state, double (top.width) * top.height);
    pela_bench::ReleasedCounter (state, released);
    state.counters ["threads"] = 1.0;
  }

  void BM_TonemapToSDR (benchmark::State& state)
  {
    const Image&         src = *Scene ().GetImage (0, 0, 0);
    PELA_ToneMapSettings settings;
    settings.iSDRToneMapper = int (state.range (0));
    double released = 0.0;
    for (auto _ : state)
    {
      ScratchImage out;
      benchmark::DoNotOptimize (PELA_Image_TonemapToSDR (src, out, 1000.0f, 240.0f, settings));
      pela_bench::ReleaseUntimed (state, out, released);
    }
    Rate (state);
    pela_bench::ReleasedCounter (state, released);
  }

  // The passes, built from the same pieces the call uses.
  void BM_Pass_Statistics (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    for (auto _ : state)
    {
      PELA_HDR_LuminanceHistogram histogram;
      histogram.Initialize ();
      float maxY = 0.0f, minY = INFINITY;
      EvaluateImage (src, [&] (const XMVECTOR* px, size_t width, size_t) {
        for (size_t i = 0; i < width; ++i)
        {
          const float Y = PELA_HDR_Luminance (px [i]);
          maxY = std::fmax (maxY, Y);
          minY = std::fmin (minY, Y);
          histogram.Add (Y, std::fmin (px [i].w, 1.0f));
        }
      });
      benchmark::DoNotOptimize (PELA_HDR_AnalyzeAutoTone (histogram));
    }
    Rate (state);
    state.counters ["threads"] = 1.0;  // one shared accumulator: the calling thread alone
  }

  void BM_Pass_Percentile (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    for (auto _ : state)
    {
      PELA_HDR_PercentileHistogram h;
      h.Reset (0.0f, 52.0f);
      EvaluateImage (src, [&] (const XMVECTOR* px, size_t width, size_t) {
        for (size_t i = 0; i < width; ++i)
          h.Add (std::fmax (PELA_HDR_Luminance (px [i]), 0.0f));
      });
      benchmark::DoNotOptimize (h.Search (99.94, uint64_t (kWidth) * kHeight));
    }
    Rate (state);
    state.counters ["threads"] = 1.0;  // one shared accumulator: the calling thread alone
  }

  // The call's own statistics passes, on the thread pool with their per-band
  // accumulators: the luminance range (with the Auto Tone histogram for histogram 1), then
  // the percentile over that range.
  void BM_Call_MeasureLuminance (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    for (auto _ : state)
    {
      PELA_HDR_LuminanceStats stats;
      benchmark::DoNotOptimize (PELA_HDR_MeasureLuminance (src, state.range (0) != 0, 203.0f / 240.0f, stats));
    }
    Rate (state);
  }

  void BM_Call_LuminancePercentile (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    PELA_HDR_LuminanceStats stats;
    PELA_HDR_MeasureLuminance (src, false, 1.0f, stats);
    for (auto _ : state)
    {
      PELA_HDR_PercentileHistogram::percentile_s found;
      benchmark::DoNotOptimize (PELA_HDR_LuminancePercentile (src, stats.minY, stats.maxY, 99.94, found));
    }
    Rate (state);
  }

  // The call's form of the two passes: the statistics pass also writes each pixel's
  // luminance into the fresh 8-bit result (first touching its pages), and the percentile
  // pass reads that plane instead of the source.
  void BM_Call_StatisticsIntoPlane (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    double released = 0.0;
    for (auto _ : state)
    {
      ScratchImage out;
      out.Initialize2DForOverwrite (DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, src.width, src.height);
      const Image& o = *out.GetImage (0, 0, 0);
      PELA_HDR_LuminanceStats stats;
      benchmark::DoNotOptimize (PELA_HDR_MeasureLuminance (src, state.range (0) != 0, 203.0f / 240.0f, stats,
                                                           reinterpret_cast<float*> (o.pixels), o.rowPitch));
      PELA_HDR_PercentileHistogram::percentile_s found;
      benchmark::DoNotOptimize (PELA_HDR_LuminancePercentile (src, reinterpret_cast<const float*> (o.pixels), o.rowPitch,
                                                              stats.minY, stats.maxY, 99.94, found));
      pela_bench::ReleaseUntimed (state, out, released);
    }
    Rate (state);
    pela_bench::ReleasedCounter (state, released);
  }

  void BM_Call_PercentileFromPlane (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    ScratchImage out;
    out.Initialize2DForOverwrite (DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, src.width, src.height);
    const Image& o = *out.GetImage (0, 0, 0);
    PELA_HDR_LuminanceStats stats;
    PELA_HDR_MeasureLuminance (src, false, 1.0f, stats, reinterpret_cast<float*> (o.pixels), o.rowPitch);
    for (auto _ : state)
    {
      PELA_HDR_PercentileHistogram::percentile_s found;
      benchmark::DoNotOptimize (PELA_HDR_LuminancePercentile (src, reinterpret_cast<const float*> (o.pixels), o.rowPitch,
                                                              stats.minY, stats.maxY, 99.94, found));
    }
    Rate (state);
  }

  // The floors of each pass, on the pool like the passes: a bare read of the source's
  // bytes, and a bare write of a fresh result of the 8-bit size (its pages' first touch).
  void BM_Floor_ParallelRead (benchmark::State& state)
  {
    const ScratchImage& scene = Scene ();
    const Image&        src   = *scene.GetImage (0, 0, 0);
    for (auto _ : state)
    {
      std::vector<uint64_t> sums (ImageBandCount (src), 0);
      NARO_Util_ParallelFor (sums.size (), [&] (size_t k) {
        size_t first = 0, end = 0;
        NARO_Util_BandBounds (src.height, sums.size (), k, &first, &end);
        uint64_t sum = 0;
        for (size_t y = first; y < end; ++y)
        {
          const uint8_t* row = src.pixels + y * src.rowPitch;
          for (size_t i = 0; i + 8 <= src.rowPitch; i += 8)
          {
            uint64_t v;
            std::memcpy (&v, row + i, 8);
            sum += v;
          }
        }
        sums [k] = sum;
      });
      benchmark::DoNotOptimize (sums.data ());
    }
    Rate (state);
  }

  void BM_Floor_ParallelFreshWrite (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    double released = 0.0;
    for (auto _ : state)
    {
      ScratchImage out;
      out.Initialize2DForOverwrite (DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, src.width, src.height);
      const Image& o     = *out.GetImage (0, 0, 0);
      const size_t bands = ImageBandCount (src);
      NARO_Util_ParallelFor (bands, [&] (size_t k) {
        size_t first = 0, end = 0;
        NARO_Util_BandBounds (o.height, bands, k, &first, &end);
        std::memset (o.pixels + first * o.rowPitch, 0x55, (end - first) * o.rowPitch);
      });
      benchmark::DoNotOptimize (out.GetPixels ());
      pela_bench::ReleaseUntimed (state, out, released);
    }
    Rate (state);
    pela_bench::ReleasedCounter (state, released);
  }

  // The mapping pass as the call runs it: rows of the source mapped into 8-bit bytes,
  // through the SSE2 kernel (vector 1) or pixel by pixel (vector 0).
  void BM_Pass_Mapping (benchmark::State& state)
  {
    const Image&                  src    = *Scene ().GetImage (0, 0, 0);
    const int                     method = int (state.range (0));
    const bool                    vector = state.range (1) != 0;
    const PELA_HDR_ToneCurve      curve (12.5f);
    const PELA_HDR_AutoToneParams tone { 0.5f, 0.55f, 0.81f };
    double released = 0.0;
    for (auto _ : state)
    {
      ScratchImage out;
      out.Initialize2D (DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, src.width, src.height, 1, 1);
      const Image& o = *out.GetImage (0, 0, 0);
      EvaluateImageBands (src, [&] (const XMVECTOR* in, size_t width, size_t y, size_t) {
        PELA_HDR_TonemapRow (in, width, o.pixels + y * o.rowPitch, method, 203.0f / 240.0f, 0.75f, curve, tone, vector);
      });
      benchmark::DoNotOptimize (out.GetPixels ());
      pela_bench::ReleaseUntimed (state, out, released);
    }
    Rate (state);
    pela_bench::ReleasedCounter (state, released);
  }

  // Where the mapping pass's time goes: the row loads alone (half floats to floats, every
  // band), and the mapping into an output made once and kept (no first touch of fresh
  // pages inside the timing).
  void BM_Pass_LoadOnly (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    for (auto _ : state)
    {
      std::vector<float> sums (64, 0.0f);
      EvaluateImageBands (src, [&] (const XMVECTOR* in, size_t width, size_t, size_t band) {
        sums [band % sums.size ()] += in [width / 2].x;
      });
      benchmark::DoNotOptimize (sums.data ());
    }
    Rate (state);
  }

  // The mapping pass as the tone mapper runs it (half-float rows widened in the kernel
  // where it may), into a result already touched; avx2:0 the four-lane kernel over the
  // row codec's rows.
  void BM_Pass_MappingReusedOutput (benchmark::State& state)
  {
    const Image&                  src    = *Scene ().GetImage (0, 0, 0);
    const int                     method = int (state.range (0));
    const PELA_HDR_ToneCurve      curve (12.5f);
    const PELA_HDR_AutoToneParams tone { 0.5f, 0.55f, 0.81f };
    ScratchImage out;
    out.Initialize2D (DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, src.width, src.height, 1, 1);
    std::memset (out.GetPixels (), 0, out.GetPixelsSize ());
    const Image& o = *out.GetImage (0, 0, 0);
    PELA_ToneMap_AllowAVX2 (state.range (1) != 0);
    for (auto _ : state)
    {
      pela_map_rows_s rows;
      rows.method   = method;
      rows.scale    = 203.0f / 240.0f;
      rows.peakPQ   = 0.75f;
      rows.curve    = &curve;
      rows.autoTone = &tone;
      PELA_HDR_MapImageRows (src, o, rows);
      benchmark::DoNotOptimize (out.GetPixels ());
    }
    PELA_ToneMap_AllowAVX2 (true);
    Rate (state);
    state.counters ["AVX2"] = PELA_ToneMap_HaveAVX2 () && state.range (1) != 0 ? 1.0 : 0.0;
  }

  // The mapping kernel alone on one thread, over rows that stay in the core's cache (eight
  // half rows of the scene, 3840 pixels each, from its eight bands): its arithmetic per
  // pixel without the memory traffic, the figure a kernel change moves.  Each row's call
  // is timed apart and its quickest run kept (a row takes well under a time slice, so a
  // loaded machine leaves most runs untouched): ns/px is the sum of those over the pixels.
  void BM_Kernel_CachedRows (benchmark::State& state)
  {
    const Image&                  src    = *Scene ().GetImage (0, 0, 0);
    const int                     method = int (state.range (0));
    const bool                    half   = state.range (1) != 0;
    const PELA_HDR_ToneCurve      curve (12.5f);
    const PELA_HDR_AutoToneParams tone { 0.5f, 0.55f, 0.81f };
    constexpr size_t kRows = 8, kRowWidth = 3840;
    std::vector<uint8_t>  rows (kRows * kRowWidth * 8), out (kRows * kRowWidth * 4);
    std::vector<XMVECTOR> loaded (kRows * kRowWidth);
    for (size_t k = 0; k < kRows; ++k)
    {
      std::memcpy (rows.data () + k * kRowWidth * 8,
                   src.pixels + (k * src.height / kRows + src.height / (2 * kRows)) * src.rowPitch + (k % 2) * kRowWidth * 8,
                   kRowWidth * 8);
      LoadScanline (loaded.data () + k * kRowWidth, kRowWidth, rows.data () + k * kRowWidth * 8, kRowWidth * 8,
                    DXGI_FORMAT_R16G16B16A16_FLOAT);
    }
    std::vector<double> best (kRows, 1e9);
    for (auto _ : state)
      for (size_t k = 0; k < kRows; ++k)
      {
        const auto start = std::chrono::steady_clock::now ();
        if (half)
          PELA_HDR_TonemapHalfRow (rows.data () + k * kRowWidth * 8, kRowWidth, out.data () + k * kRowWidth * 4, method,
                                   203.0f / 240.0f, 0.75f, curve, tone);
        else
          PELA_HDR_TonemapRow (loaded.data () + k * kRowWidth, kRowWidth, out.data () + k * kRowWidth * 4, method,
                               203.0f / 240.0f, 0.75f, curve, tone, true);
        benchmark::DoNotOptimize (out.data ());
        best [k] = std::min (best [k], std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ());
      }
    double sum = 0.0;
    for (const double b : best)
      sum += b;
    state.counters ["ns/px"]   = sum * 1e9 / double (kRows * kRowWidth);
    state.counters ["threads"] = 1.0;
    state.counters ["half"]    = half ? 1.0 : 0.0;
  }

  // The floor of a pass that makes its output: a fresh buffer of the 8-bit result's size
  // written once (its first touch, as the mapping pass's own output).
  void BM_Floor_FreshOutput (benchmark::State& state)
  {
    double released = 0.0;
    for (auto _ : state)
    {
      std::vector<uint8_t> fresh (size_t (kWidth) * kHeight * 4);
      benchmark::DoNotOptimize (fresh.data ());
      pela_bench::ReleaseUntimed (state, fresh, released);
    }
    Rate (state);
    pela_bench::ReleasedCounter (state, released);
  }

  void BM_Pass_Conversion (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    double released = 0.0;
    for (auto _ : state)
    {
      ScratchImage out;
      benchmark::DoNotOptimize (Convert (src, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, TEX_FILTER_FLAGS (0x200000FF), 1.0f, out));
      pela_bench::ReleaseUntimed (state, out, released);
    }
    Rate (state);
    pela_bench::ReleasedCounter (state, released);
  }
}

BENCHMARK (BM_Floor_Memcpy)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_TonemapToSDR)->ArgName ("method")->DenseRange (0, 2)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Pass_Statistics)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Pass_Percentile)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Call_MeasureLuminance)->ArgName ("histogram")->DenseRange (0, 1)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Call_LuminancePercentile)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Call_StatisticsIntoPlane)->ArgName ("histogram")->DenseRange (0, 1)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Call_PercentileFromPlane)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Floor_ParallelRead)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Floor_ParallelFreshWrite)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Pass_Mapping)->ArgNames ({ "method", "vector" })->ArgsProduct ({ { 0, 1, 2 }, { 1, 0 } })->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Pass_LoadOnly)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Pass_MappingReusedOutput)->ArgNames ({ "method", "avx2" })->ArgsProduct ({ { 0, 1, 2 }, { 1, 0 } })->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Kernel_CachedRows)->ArgNames ({ "method", "half" })->ArgsProduct ({ { 0, 1, 2 }, { 1, 0 } })->Iterations (200)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Floor_FreshOutput)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Pass_Conversion)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Reference_TonemapToSDR)->ArgName ("method")->DenseRange (0, 2)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();

namespace
{
  // Each method over the whole scene through the call and through the first, scalar mapper:
  // the largest difference of a byte, and how many bytes differ.
  void CompareWithReference (void)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    for (int method = 0; method <= 2; ++method)
    {
      PELA_ToneMapSettings settings;
      settings.iSDRToneMapper = method;
      ScratchImage fast, reference;
      const auto   start = std::chrono::steady_clock::now ();
      const HRESULT a = PELA_Image_TonemapToSDR (src, fast, 1000.0f, 240.0f, settings);
      const auto   mid = std::chrono::steady_clock::now ();
      const HRESULT b = pela_reference::TonemapToSDR (src, reference, 1000.0f, 240.0f, settings);
      const auto   end = std::chrono::steady_clock::now ();
      if (FAILED (a) || FAILED (b))
      {
        std::printf ("method %d: 0x%08lx / 0x%08lx\n", method, static_cast<unsigned long> (a), static_cast<unsigned long> (b));
        continue;
      }
      const Image& x = *fast.GetImage (0, 0, 0);
      const Image& y = *reference.GetImage (0, 0, 0);
      int    worst = 0;
      size_t differing = 0;
      for (size_t row = 0; row < x.height; ++row)
        for (size_t i = 0; i < x.width * 4; ++i)
        {
          const int d = std::abs (int (x.pixels [row * x.rowPitch + i]) - int (y.pixels [row * y.rowPitch + i]));
          differing += (d != 0);
          worst = std::max (worst, d);
        }
      const auto ms = [] (auto d) { return std::chrono::duration<double, std::milli> (d).count (); };
      std::printf ("method %d, whole %zux%zu scene: %zu of %zu bytes differ, by at most %d (ours %.0f ms, reference %.0f ms)\n",
                   method, x.width, x.height, differing, x.width * x.height * 4, worst, ms (mid - start), ms (end - mid));
    }
  }
}

int main (int argc, char** argv)
{
  ov_bench::TakeOption (argc, argv, "--scene-hdr=", [&] (const char* arg) {
    const std::string  path (arg);
    const std::wstring wide (path.begin (), path.end ());
    const HRESULT      hr = SaveToHDRFile (*Scene ().GetImage (0, 0, 0), wide.c_str ());
    std::printf ("scene %zux%zu written to %s: 0x%08lx\n", kWidth, kHeight, path.c_str (), static_cast<unsigned long> (hr));
  });
  pela_bench::TakeThreadsArgument (argc, argv);
  ov_bench::TakeOption (argc, argv, "--compare-reference", [] (const char*) { CompareWithReference (); });
  // The scene is made before any timing, so that no figure (the first, the floor) holds it.
  Scene ();
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
