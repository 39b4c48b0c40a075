// The JPEG paths on one large progressive JPEG (--jpeg=<path>; tools/bench-jpeg-preview.sh
// makes a 24 MP one with Debian's cjpeg and times djpeg on the same file): the DC preview,
// the full stb_image decode and the WIC decode, in milliseconds per image (the time
// column), beside the floor of reading the same bytes.  Then block decompression of a
// 4096 x 4096 BC7 texture (all eight modes present), in megapixels per second.  Figures
// only.
#include <benchmark/benchmark.h>

#include "decode/pela_jpeg_paths.h"
#include "decode/pela_jpeg_preview.h"

#include "utility/ov_image/ov_image.h"
#include "utility/ov_image/ov_image_file.h"

#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

using namespace DirectX;

namespace
{
  std::vector<uint8_t> s_jpeg;

  void BM_ReadFloor (benchmark::State& state)
  {
    std::vector<uint8_t> copy (s_jpeg.size ());
    for (auto _ : state)
    {
      std::memcpy (copy.data (), s_jpeg.data (), s_jpeg.size ());
      benchmark::DoNotOptimize (copy.data ());
    }
  }

  void BM_DCPreview (benchmark::State& state)
  {
    std::vector<uint8_t> rgba;
    for (auto _ : state)
    {
      uint32_t w = 0, h = 0, pw = 0, ph = 0;
      bool raw = true;
      if (! PELA_JPEG_DecodeDCPreview (s_jpeg.data (), s_jpeg.size (), rgba, w, h, pw, ph, raw))
      {
        state.SkipWithError ("no preview");
        break;
      }
    }
  }

  void BM_StbFull (benchmark::State& state)
  {
    for (auto _ : state)
    {
      ScratchImage out;
      if (FAILED (_LoadProgressiveJPEG (s_jpeg.data (), s_jpeg.size (), color_source_s (), nullptr, out)))
      {
        state.SkipWithError ("stb_image failed");
        break;
      }
    }
  }

  void BM_WICFull (benchmark::State& state)
  {
    for (auto _ : state)
    {
      ScratchImage out;
      TexMetadata  meta;
      if (FAILED (LoadFromWICMemory (s_jpeg.data (), s_jpeg.size (), WIC_FLAGS_IGNORE_SRGB, &meta, out)))
      {
        state.SkipWithError ("WIC failed");
        break;
      }
    }
  }

  // A BC7 texture whose blocks cycle through the eight modes (random bits after the mode).
  const ScratchImage& BC7Texture (void)
  {
    static ScratchImage blocks;
    if (blocks.GetImageCount () == 0)
    {
      blocks.Initialize2D (DXGI_FORMAT_BC7_UNORM, 4096, 4096, 1, 1);
      uint32_t seed = 7;
      uint8_t* p = blocks.GetPixels ();
      for (size_t i = 0; i < blocks.GetPixelsSize (); ++i)
      {
        seed = seed * 1664525u + 1013904223u;
        p [i] = uint8_t (seed >> 24);
      }
      for (size_t b = 0; b < blocks.GetPixelsSize () / 16; ++b)
        p [16 * b] = uint8_t ((p [16 * b] & ~((2u << (b & 7)) - 1)) | (1u << (b & 7)));
    }
    return blocks;
  }

  void BM_BC7Decompress (benchmark::State& state)
  {
    const ScratchImage& blocks = BC7Texture ();
    for (auto _ : state)
    {
      ScratchImage out;
      Decompress (*blocks.GetImage (0, 0, 0), DXGI_FORMAT_UNKNOWN, out);
      benchmark::DoNotOptimize (out.GetPixels ());
    }
    state.counters ["MPixel/s"] = benchmark::Counter (double (state.iterations ()) * 4096.0 * 4096.0 / 1e6,
                                                      benchmark::Counter::kIsRate);
  }
}

int main (int argc, char** argv)
{
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  std::string path;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp (argv [i], "--jpeg=", 7) == 0)
      path = argv [i] + 7;
  if (! path.empty ())
  {
    const std::wstring wide (path.begin (), path.end ());
    if (FAILED (OV_Image_ReadFile (wide.c_str (), s_jpeg)))
      std::fprintf (stderr, "cannot read %s\n", path.c_str ());
  }
  if (! s_jpeg.empty ())
  {
    benchmark::RegisterBenchmark ("JPEG/read floor (memcpy)", BM_ReadFloor)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("JPEG/DC preview", BM_DCPreview)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("JPEG/stb_image full decode", BM_StbFull)->Unit (benchmark::kMillisecond)->Iterations (3);
    benchmark::RegisterBenchmark ("JPEG/WIC full decode", BM_WICFull)->Unit (benchmark::kMillisecond)->Iterations (3);
  }
  benchmark::RegisterBenchmark ("BC7/Decompress 4096x4096", BM_BC7Decompress)->Unit (benchmark::kMillisecond);
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  return 0;
}
