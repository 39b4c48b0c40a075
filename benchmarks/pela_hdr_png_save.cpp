// The HDR10 PNG save of the synthetic 8K half-float scene, phase by phase (16-bit PQ
// conversion, light measurement, our parallel PNG encode, chunk rewrite and write) and
// whole, in
// milliseconds, with the file's size as a counter; the pixel phases also in megapixels per
// second beside the floor (a memcpy of the source bytes into a fresh buffer) and the first,
// scalar conversion kept with the tests, with the threads the passes may use (rates over
// wall time).  The system's (WIC) encode of the same samples, which the save used before,
// runs only with --with-wic: it takes minutes for 8K.
// --threads=N caps the threads.  Figures only.
//
// --scene-hdr=<path> also writes the scene as a Radiance file, and --samples-ppm=<path> the
// 16-bit PQ samples the encoder compresses, so that outside tools can write a 16-bit PNG of
// the same pixels (tools/bench-hdr-png.sh does that); --png-out=<path> keeps the whole
// save's file.
#include "bench_args.h"
#include <benchmark/benchmark.h>

#include "pela_bench_scene.h"
#include "output/pela_hdr_png.h"
#include "output/pela_png_encode.h"
#include "output/pela_tonemap_sse2.h"
#include "pela_hdr_png_reference.h"

#include "utility/ov_image/ov_image.h"
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_utility/naro_parallel.h"

#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace DirectX;
using pela_bench::Scene;

namespace
{
  const PELA_HDR_PNGOptions kOptions { 16, false };

  std::wstring OutPath (void)
  {
    wchar_t dir [MAX_PATH];
    GetTempPathW (MAX_PATH, dir);
    return std::wstring (dir) + L"pela_bench_hdr.png";
  }

  const ScratchImage& Converted (void)
  {
    static ScratchImage png = [] {
      ScratchImage out;
      PELA_HDR_ConvertImageToPNG (*Scene ().GetImage (0, 0, 0), out, 16);
      return out;
    } ();
    return png;
  }

  std::vector<uint8_t> Encoded (void)
  {
    std::vector<uint8_t> png;
    PELA_PNG_Encode16 (*Converted ().GetImage (0, 0, 0), false, png);
    return png;
  }

  // The system's encoder, which the save used before: minutes for 8K on one thread.
  std::vector<uint8_t> EncodedByWIC (void)
  {
    Blob blob;
    SaveToWICMemory (*Converted ().GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, blob,
                     &GUID_WICPixelFormat48bppRGB, PELA_WIC_SetPNGProperties);
    const uint8_t* p = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return std::vector<uint8_t> (p, p + blob.GetBufferSize ());
  }

  void Rate (benchmark::State& state, double threads)
  {
    state.counters ["Mpx/s"]   = benchmark::Counter (double (state.iterations ()) * pela_bench::kWidth *
                                                     pela_bench::kHeight / 1e6, benchmark::Counter::kIsRate);
    state.counters ["threads"] = threads;
  }

  void BM_Floor_Memcpy (benchmark::State& state)
  {
    double released = 0.0;
    for (auto _ : state)
    {
      std::unique_ptr<uint8_t []> copy = pela_bench::FreshBytes (Scene ().GetPixelsSize ());
      std::memcpy (copy.get (), Scene ().GetPixels (), Scene ().GetPixelsSize ());
      benchmark::DoNotOptimize (copy.get ());
      pela_bench::ReleaseUntimed (state, copy, released);
    }
    Rate (state, 1.0);
    pela_bench::ReleasedCounter (state, released);
  }

  // avx2 0: the SSE2 rows even where the processor has AVX2.
  void BM_Phase_Convert (benchmark::State& state)
  {
    PELA_ToneMap_AllowAVX2 (state.range (0) != 0);
    double released = 0.0;
    for (auto _ : state)
    {
      ScratchImage out;
      benchmark::DoNotOptimize (PELA_HDR_ConvertImageToPNG (*Scene ().GetImage (0, 0, 0), out, 16));
      pela_bench::ReleaseUntimed (state, out, released);
    }
    PELA_ToneMap_AllowAVX2 (true);
    Rate (state, double (NARO_Util_ParallelThreads ()));
    pela_bench::ReleasedCounter (state, released);
    state.counters ["AVX2"] = PELA_ToneMap_HaveAVX2 () && state.range (0) != 0 ? 1.0 : 0.0;
  }

  // Where the conversion's time goes: the same rows into a result made once and kept (no
  // first touch of fresh pages inside the timing), and the floor of a pass that makes its
  // output: a fresh result of the same size written in the conversion's bands (the first
  // touch of its pages) and nothing else.
  void BM_Phase_ConvertIntoTouched (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    PELA_ToneMap_AllowAVX2 (state.range (0) != 0);
    ScratchImage out;
    out.Initialize2D (DXGI_FORMAT_R16G16B16A16_UNORM, src.width, src.height, 1, 1);
    for (auto _ : state)
      benchmark::DoNotOptimize (PELA_HDR_ConvertRowsToPNG (src, *out.GetImage (0, 0, 0), 16));
    PELA_ToneMap_AllowAVX2 (true);
    Rate (state, double (NARO_Util_ParallelThreads ()));
    state.counters ["AVX2"] = PELA_ToneMap_HaveAVX2 () && state.range (0) != 0 ? 1.0 : 0.0;
  }

  void BM_Floor_ParallelFreshWrite (benchmark::State& state)
  {
    const Image& src = *Scene ().GetImage (0, 0, 0);
    double released = 0.0;
    for (auto _ : state)
    {
      ScratchImage out;
      out.Initialize2DForOverwrite (DXGI_FORMAT_R16G16B16A16_UNORM, src.width, src.height);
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
    Rate (state, double (NARO_Util_ParallelThreads ()));
    pela_bench::ReleasedCounter (state, released);
  }

  void BM_Phase_LightLevels (benchmark::State& state)
  {
    for (auto _ : state)
      benchmark::DoNotOptimize (PELA_HDR_CalculateContentLightInfo (*Scene ().GetImage (0, 0, 0)));
    Rate (state, double (NARO_Util_ParallelThreads ()));
  }

  void BM_Reference_Convert (benchmark::State& state)
  {
    double released = 0.0;
    for (auto _ : state)
    {
      ScratchImage out;
      benchmark::DoNotOptimize (pela_reference::ConvertImageToPNG (*Scene ().GetImage (0, 0, 0), out, 16));
      pela_bench::ReleaseUntimed (state, out, released);
    }
    Rate (state, 1.0);
    pela_bench::ReleasedCounter (state, released);
  }

  void BM_Reference_LightLevels (benchmark::State& state)
  {
    for (auto _ : state)
      benchmark::DoNotOptimize (pela_reference::CalculateContentLightInfo (*Scene ().GetImage (0, 0, 0)));
    Rate (state, 1.0);
  }

  void BM_Phase_Encode (benchmark::State& state)
  {
    Converted ();  // the samples are made before the timing
    size_t size = 0;
    for (auto _ : state)
      size = Encoded ().size ();
    state.counters ["bytes"] = double (size);
    Rate (state, double (NARO_Util_ParallelThreads ()));
  }

  void BM_Before_EncodeWIC (benchmark::State& state)
  {
    Converted ();
    size_t size = 0;
    for (auto _ : state)
      size = EncodedByWIC ().size ();
    state.counters ["bytes"] = double (size);
    state.counters ["threads"] = 1.0;
  }

  void BM_Phase_RewriteAndWrite (benchmark::State& state)
  {
    const std::vector<uint8_t> encoded = Encoded ();
    size_t size = 0;
    for (auto _ : state)
    {
      std::vector<uint8_t> png = encoded;
      PELA_PNG_MakeHDR (png, *Scene ().GetImage (0, 0, 0), kOptions);
      OV_Image_ReplaceFile (OutPath ().c_str (), png.data (), png.size ());
      size = png.size ();
    }
    state.counters ["bytes"] = double (size);
  }

  void BM_Whole_SavePNGToDisk (benchmark::State& state)
  {
    for (auto _ : state)
    {
      ScratchImage png;
      PELA_HDR_ConvertImageToPNG (*Scene ().GetImage (0, 0, 0), png, 16);
      benchmark::DoNotOptimize (PELA_HDR_SavePNGToDisk (OutPath ().c_str (), png.GetImage (0, 0, 0), Scene ().GetImage (0, 0, 0),
                                                        false, kOptions));
    }
    WIN32_FILE_ATTRIBUTE_DATA data {};
    GetFileAttributesExW (OutPath ().c_str (), GetFileExInfoStandard, &data);
    state.counters ["bytes"] = double (data.nFileSizeLow) + double (data.nFileSizeHigh) * 4294967296.0;
  }
}

BENCHMARK (BM_Floor_Memcpy)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Phase_Convert)->ArgName ("avx2")->Arg (1)->Arg (0)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Phase_ConvertIntoTouched)->ArgName ("avx2")->Arg (1)->Arg (0)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Floor_ParallelFreshWrite)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Phase_LightLevels)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Phase_Encode)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Phase_RewriteAndWrite)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Whole_SavePNGToDisk)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Reference_Convert)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Reference_LightLevels)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();

int main (int argc, char** argv)
{
  ov_bench::TakeOption (argc, argv, "--scene-hdr=", [&] (const char* arg) {
    const std::string  path (arg);
    const std::wstring wide (path.begin (), path.end ());
    const HRESULT      hr = SaveToHDRFile (*Scene ().GetImage (0, 0, 0), wide.c_str ());
    std::printf ("scene written to %s: 0x%08lx\n", path.c_str (), static_cast<unsigned long> (hr));
  });
  pela_bench::TakeThreadsArgument (argc, argv);
  // The scene is made before any timing, so that no figure (the first, the floor) holds it.
  Scene ();
  // --samples-ppm=<path>: the 16-bit PQ samples the encoder compresses, as a binary PPM
  // (P6, maxval 65535, big-endian), so that an outside PNG writer compresses the same pixels.
  ov_bench::TakeOption (argc, argv, "--samples-ppm=", [&] (const char* arg) {
    const Image& img = *Converted ().GetImage (0, 0, 0);
    FILE*        f   = std::fopen (arg, "wb");
    if (f != nullptr)
    {
      std::fprintf (f, "P6\n%zu %zu\n65535\n", img.width, img.height);
      std::vector<uint8_t> row (img.width * 6);
      for (size_t y = 0; y < img.height; ++y)
      {
        const uint8_t* src = img.pixels + y * img.rowPitch;
        for (size_t x = 0; x < img.width; ++x)
          for (size_t c = 0; c < 3; ++c)
          {
            row [6 * x + 2 * c]     = src [8 * x + 2 * c + 1];
            row [6 * x + 2 * c + 1] = src [8 * x + 2 * c];
          }
        std::fwrite (row.data (), 1, row.size (), f);
      }
      std::fclose (f);
    }
    std::printf ("samples written to %s\n", arg);
  });
  ov_bench::TakeOption (argc, argv, "--with-wic", [&] (const char* arg) {
    benchmark::RegisterBenchmark ("BM_Before_EncodeWIC", BM_Before_EncodeWIC)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
  });
  // --png-out=<path>: the whole save's file is kept there, so that an outside reader can
  // check it holds the samples (tools/bench-hdr-png.sh compares it with the PPM).
  std::wstring keep;
  ov_bench::TakeOption (argc, argv, "--png-out=", [&] (const char* arg) {
    const std::string path (arg);
    keep.assign (path.begin (), path.end ());
  });
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  if (keep.empty () || ! MoveFileExW (OutPath ().c_str (), keep.c_str (), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    DeleteFileW (OutPath ().c_str ());
  return 0;
}
