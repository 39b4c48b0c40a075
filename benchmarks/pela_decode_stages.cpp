// The decode core's per-pixel stages on 8K (7680x4320) images, in pixels per second:
// the scRGB conversion of 8-bit and 16-bit Display P3 pixels (fast path and the general
// Little CMS transform), the PQ transfer of 16-bit codes, light measurement of a float
// scRGB image on 1, 2 and all threads, and Radiance reading; beside them the floor, a
// memcpy of the same bytes.  Figures only.
#include <benchmark/benchmark.h>

#include "pela_bench_scene.h"

#include "decode/pela_hdr_transfer.h"
#include "decode/pela_light.h"
#include "decode/pela_scrgb.h"

#include "utility/ov_image/ov_image.h"
#include "utility/ov_utility/naro_parallel.h"

#include <cstring>
#include <vector>

using namespace DirectX;

namespace
{
  using pela_bench::kWidth;
  using pela_bench::kHeight;
  using pela_bench::Scene;

  void Rate (benchmark::State& state)
  {
    state.counters ["pixels/s"] = benchmark::Counter (double (state.iterations ()) * kWidth * kHeight,
                                                      benchmark::Counter::kIsRate);
  }

  const ScratchImage& Unorm (DXGI_FORMAT format)
  {
    static ScratchImage rgba8, rgba16;
    ScratchImage& img = format == DXGI_FORMAT_R8G8B8A8_UNORM ? rgba8 : rgba16;
    if (img.GetImageCount () == 0)
      Convert (*Scene ().GetImage (0, 0, 0), format, TEX_FILTER_DEFAULT, 0.5f, img);
    return img;
  }

  void BM_Floor_Memcpy16 (benchmark::State& state)
  {
    const ScratchImage& src = Unorm (DXGI_FORMAT_R16G16B16A16_UNORM);
    std::vector<uint8_t> dst (src.GetPixelsSize ());
    for (auto _ : state)
    {
      std::memcpy (dst.data (), src.GetPixels (), dst.size ());
      benchmark::DoNotOptimize (dst.data ());
    }
    Rate (state);
  }

  // range (0): 8 or 16 bits; range (1): 1 the fast path, 0 the general transform.
  void BM_ConvertP3ToScRGB (benchmark::State& state)
  {
    const bool wide = state.range (0) == 16, fast = state.range (1) == 1;
    const Image& src = *Unorm (wide ? DXGI_FORMAT_R16G16B16A16_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM).GetImage (0, 0, 0);
    cmsHPROFILE p3 = _ProfileFromCICP (12, 13);
    ScratchImage out;
    out.Initialize2D (fast ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R32G32B32A32_FLOAT, kWidth, kHeight, 1, 1);
    const Image& dst = *out.GetImage (0, 0, 0);
    for (auto _ : state)
      benchmark::DoNotOptimize (_ConvertToScRGB (p3, wide ? TYPE_RGBA_16 : TYPE_RGBA_8, src.pixels, src.rowPitch, dst.pixels,
                                                 dst.rowPitch, kWidth, kHeight, fast ? TYPE_RGBA_HALF_FLT : TYPE_RGBA_FLT));
    cmsCloseProfile (p3);
    Rate (state);
  }

  void BM_PQToScRGB (benchmark::State& state)
  {
    const Image& src = *Unorm (DXGI_FORMAT_R16G16B16A16_UNORM).GetImage (0, 0, 0);
    for (auto _ : state)
    {
      ScratchImage out;
      benchmark::DoNotOptimize (_HDRToScRGB (src, 9, state.range (0) == 1, out));
    }
    Rate (state);
  }

  // range (0): threads (0: all).
  void BM_MeasureLight (benchmark::State& state)
  {
    static ScratchImage f32;
    if (f32.GetImageCount () == 0)
      Convert (*Scene ().GetImage (0, 0, 0), DXGI_FORMAT_R32G32B32A32_FLOAT, TEX_FILTER_DEFAULT, 0.5f, f32);
    NARO_Util_SetParallelThreads (uint32_t (state.range (0)));
    for (auto _ : state)
    {
      image_s record;
      record.is_hdr = true;
      benchmark::DoNotOptimize (_MeasureLight (*f32.GetImage (0, 0, 0), record));
    }
    NARO_Util_SetParallelThreads (0);
    Rate (state);
  }

  void BM_ReadRadiance (benchmark::State& state)
  {
    static Blob file;
    if (file.GetBufferSize () == 0)
      SaveToHDRMemory (*Scene ().GetImage (0, 0, 0), file);
    for (auto _ : state)
    {
      ScratchImage out;
      benchmark::DoNotOptimize (LoadFromHDRMemory (file.GetBufferPointer (), file.GetBufferSize (), nullptr, out));
    }
    Rate (state);
  }
}

BENCHMARK (BM_Floor_Memcpy16)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ConvertP3ToScRGB)->Args ({ 8, 1 })->Args ({ 8, 0 })->Args ({ 16, 1 })->Args ({ 16, 0 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PQToScRGB)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MeasureLight)->Arg (1)->Arg (2)->Arg (0)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadRadiance)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN ();
