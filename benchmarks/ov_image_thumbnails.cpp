// The cover thumbnail chain of the image layer on generated 600 x 900 covers: decode,
// box resize to cover 150 x 225 (sides rounded up to 4: 152 x 228), 3 mips, block
// compression, DDS in memory; in images per second for BC7 (quick), BC3 and BC1, beside
// the floor of copying the same bytes.  Then each encoder on one 2048 x 2048 image:
// megapixels per second and the PSNR of its output through Decompress.  Figures only.
//
// --covers-dir=<path> also writes the generated covers as PNG files there, so that
// outside tools can make the same thumbnails (tools/bench-thumbnails.sh does that).
#include "bench_args.h"
#include <benchmark/benchmark.h>

#include "utility/ov_image/ov_image.h"
#include "utility/ov_image/ov_image_file.h"

#include <wincodec.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace DirectX;

namespace
{
  // Images in one pass of the chain and in one pass of the floor. Both rates multiply their
  // iterations by this count, so they stay comparable when it changes.
  constexpr size_t kCovers = 200;

  // The picture depends on its size and seed alone, so each run compresses the same pixels. Smooth
  // waves give the encoders gradients, and the generator's noise keeps blocks from being flat.
  ScratchImage Picture (size_t w, size_t h, unsigned seed)
  {
    ScratchImage img;
    img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1);
    const Image& d = *img.GetImage (0, 0, 0);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
      {
        // The seed carries on from pixel to pixel in row order; unsigned overflow wraps, which the
        // generator relies on.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 18, a grain of 0 to 7, because the low bits of such a generator repeat
        // after short periods.
        const double grain = double ((seed >> 16) & 7);
        uint8_t* p = d.pixels + y * d.rowPitch + x * 4;
        // Red runs from 28 to 235 (128 - 100 to 128 + 100 + 7), so it fits a byte. The seed % 3
        // term shifts the wave by 0, 1 or 2 radians at each pixel, which makes red far noisier
        // than green and blue.
        p [0] = uint8_t (std::fmin (255.0, 128 + 100 * std::sin (x * 0.013 + seed % 3) * std::cos (y * 0.011) + grain));
        p [1] = uint8_t (std::fmin (255.0, 110 + 90 * std::sin ((x + y) * 0.007) + grain));
        p [2] = uint8_t (std::fmin (255.0, 140 + 80 * std::cos (x * 0.005 - y * 0.009) + grain));
        p [3] = 255;
      }
    return img;
  }

  // Built on the first call and shared afterwards, so callers ask for it before their timed loop
  // to keep the PNG encoding out of the figures.
  const std::vector<std::vector<uint8_t>>& Covers (void)
  {
    static const std::vector<std::vector<uint8_t>> covers = [] {
      std::vector<std::vector<uint8_t>> out;
      for (size_t i = 0; i < kCovers; ++i)
      {
        ScratchImage img = Picture (600, 900, unsigned (i * 7919 + 1));
        Blob         png;
        SaveToWICMemory (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, png);
        const uint8_t* p = static_cast<const uint8_t*> (png.GetBufferPointer ());
        // Copied out because the Blob frees its buffer at the end of this turn.
        out.emplace_back (p, p + png.GetBufferSize ());
      }
      return out;
    } ();
    return covers;
  }

  // Each step feeds the next, and the first failure ends the chain with false. The mips are 152 x
  // 228, 76 x 114 and 38 x 57; with partial blocks rounded up that is 2166 + 551 + 150 = 2867
  // blocks, or 45,872 bytes in BC7 and BC3 and half of that in BC1.
  bool Thumbnail (const std::vector<uint8_t>& png, DXGI_FORMAT fmt, Blob& dds)
  {
    ScratchImage decoded, small, chain, blocks;
    return SUCCEEDED (LoadFromWICMemory (png.data (), png.size (), WIC_FLAGS_IGNORE_SRGB, nullptr, decoded)) &&
           SUCCEEDED (Resize (*decoded.GetImage (0, 0, 0), 152, 228, TEX_FILTER_BOX, small)) &&
           SUCCEEDED (GenerateMipMaps (*small.GetImage (0, 0, 0), TEX_FILTER_BOX, 3, chain)) &&
           SUCCEEDED (Compress (chain.GetImages (), chain.GetImageCount (), chain.GetMetadata (), fmt,
                                TEX_COMPRESS_BC7_QUICK | TEX_COMPRESS_PARALLEL, 0.5f, blocks)) &&
           SUCCEEDED (SaveToDDSMemory (blocks.GetImages (), blocks.GetImageCount (), blocks.GetMetadata (),
                                       DDS_FLAGS_NONE, dds));
  }

  void BM_Thumbnails (benchmark::State& state, DXGI_FORMAT fmt)
  {
    const auto& covers = Covers ();
    for (auto _ : state)
      for (const auto& png : covers)
      {
        Blob dds;
        if (! Thumbnail (png, fmt, dds))
          state.SkipWithError ("the chain failed");
      }
    state.counters ["images/s"] = benchmark::Counter (double (state.iterations ()) * double (covers.size ()),
                                                      benchmark::Counter::kIsRate);
  }
  // One iteration is already 200 covers. Wall time is used because the compression may spread over
  // several threads, which the main thread's CPU time would miss.
  BENCHMARK_CAPTURE (BM_Thumbnails, BC7, DXGI_FORMAT_BC7_UNORM)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime ();
  BENCHMARK_CAPTURE (BM_Thumbnails, BC3, DXGI_FORMAT_BC3_UNORM)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime ();
  BENCHMARK_CAPTURE (BM_Thumbnails, BC1, DXGI_FORMAT_BC1_UNORM)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime ();

  // The floor: copying each cover's decoded bytes once.
  void BM_Floor_CopyDecodedBytes (benchmark::State& state)
  {
    // 2,160,000 bytes, one decoded RGBA cover.
    std::vector<uint8_t> from (600 * 900 * 4, 7), to (from.size ());
    for (auto _ : state)
      for (size_t i = 0; i < kCovers; ++i)
      {
        std::memcpy (to.data (), from.data (), from.size ());
        // Makes the compiler treat the copied bytes as read, so it can't drop the copies.
        benchmark::ClobberMemory ();
      }
    state.counters ["images/s"] = benchmark::Counter (double (state.iterations ()) * kCovers, benchmark::Counter::kIsRate);
  }
  BENCHMARK (BM_Floor_CopyDecodedBytes)->Unit (benchmark::kMillisecond)->UseRealTime ();

  void BM_Encoder (benchmark::State& state, DXGI_FORMAT fmt)
  {
    // Shared by the three formats, so their PSNR figures compare like with like.
    static const ScratchImage big = Picture (2048, 2048, 3);
    ScratchImage blocks, back;
    for (auto _ : state)
      Compress (*big.GetImage (0, 0, 0), fmt, TEX_COMPRESS_BC7_QUICK | TEX_COMPRESS_PARALLEL, 0.5f, blocks);
    // Runs after the timed loop, on the blocks of the last iteration, so decoding costs the rate
    // nothing.
    Decompress (*blocks.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, back);
    const Image& a = *big.GetImage (0, 0, 0);
    const Image& b = *back.GetImage (0, 0, 0);
    double se = 0;
    for (size_t y = 0; y < a.height; ++y)
      for (size_t x = 0; x < a.width * 4; ++x)
        if (x % 4 != 3)
        {
          // Each image is stepped by its own row pitch, as the two may differ. Alpha is left out:
          // it is 255 throughout and would flatter the result.
          const double d = double (a.pixels [y * a.rowPitch + x]) - b.pixels [y * b.rowPitch + x];
          se += d * d;
        }
    state.counters ["MPixel/s"] = benchmark::Counter (double (state.iterations ()) * 2048 * 2048 / 1e6, benchmark::Counter::kIsRate);
    // The mean is over three channels per pixel. A mean squared error of 6.5025 gives 65025 /
    // 6.5025 = 10000, or 40 dB.
    state.counters ["PSNR dB"]  = 10 * std::log10 (255.0 * 255.0 / (se / (2048.0 * 2048 * 3)));
  }
  BENCHMARK_CAPTURE (BM_Encoder, BC7, DXGI_FORMAT_BC7_UNORM)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime ();
  BENCHMARK_CAPTURE (BM_Encoder, BC3, DXGI_FORMAT_BC3_UNORM)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime ();
  BENCHMARK_CAPTURE (BM_Encoder, BC1, DXGI_FORMAT_BC1_UNORM)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime ();
}

int main (int argc, char** argv)
{
  // Covers made here are the ones BM_Thumbnails decodes later, so outside tools work from
  // identical files.
  ov_bench::TakeOption (argc, argv, "--covers-dir=", [&] (const char* arg) {
    const std::string dir (arg);
    const auto&       covers = Covers ();
    for (size_t n = 0; n < covers.size (); ++n)
    {
      const std::string path = dir + "\\cover" + std::to_string (n) + ".png";
      // Widens byte by byte, which needs an ASCII path.
      const std::wstring wide (path.begin (), path.end ());
      OV_Image_ReplaceFile (wide.c_str (), covers [n].data (), covers [n].size ());
    }
  });
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
