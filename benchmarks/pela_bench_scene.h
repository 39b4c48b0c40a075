// The synthetic 8K (7680x4320) half-float scRGB scene the viewer's benchmarks share.
#pragma once

#include "bench_args.h"
#include <benchmark/benchmark.h>

#include "utility/ov_image/ov_image.h"
#include "utility/ov_utility/naro_parallel.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace pela_bench
{
  using namespace DirectX;

  inline constexpr size_t kWidth = 7680, kHeight = 4320;

  // Gradients across the frame, noise, and small specular highlights up to 4000 nits.
  inline const ScratchImage& Scene (void)
  {
    static ScratchImage scene = [] {
      ScratchImage img;
      img.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, 1, 1);
      const Image&          d = *img.GetImage (0, 0, 0);
      std::vector<XMVECTOR> row (kWidth);
      uint32_t              seed = 12345;
      auto noise = [&seed] { seed = seed * 1664525u + 1013904223u; return float (seed >> 8) / 16777216.0f; };
      for (size_t y = 0; y < kHeight; ++y)
      {
        const float fy = float (y) / kHeight;
        for (size_t x = 0; x < kWidth; ++x)
        {
          const float fx   = float (x) / kWidth;
          const float base = 0.02f + 4.0f * fx * fx;  // dark to 320 nits
          const float n    = 1.0f + 0.1f * (noise () - 0.5f);
          row [x] = { base * (0.6f + 0.4f * fy) * n, base * n, base * (1.0f - 0.5f * fy) * n, 1.0f };
          // A highlight every 240 x 180 pixels, 9 pixels across, peaking at 50 (4000 nits).
          const int hx = int (x % 240) - 120, hy = int (y % 180) - 90;
          const float r2 = float (hx * hx + hy * hy);
          if (r2 < 81.0f)
          {
            const float peak = 50.0f * (1.0f - r2 / 81.0f) * (0.5f + 0.5f * fx);
            row [x] = { row [x].x + peak, row [x].y + peak, row [x].z + peak, 1.0f };
          }
        }
        StoreScanline (d.pixels + y * d.rowPitch, d.rowPitch, d.format, row.data (), kWidth);
      }
      return img;
    } ();
    return scene;
  }

  // Releases what an iteration made with the timing paused: a figure holds the work and the
  // first touch of the memory it makes, not the return of that memory to the system, which
  // its callers do later (a 265 MB result takes tens of milliseconds to unmap).  The
  // releases' own time is kept apart (ReleasedCounter).
  template <typename T> inline void ReleaseUntimed (benchmark::State& state, T& made, double& releasedMs)
  {
    state.PauseTiming ();
    const auto start = std::chrono::steady_clock::now ();
    {
      T gone = std::move (made);
    }
    releasedMs += std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - start).count ();
    state.ResumeTiming ();
  }

  // The mean release per iteration, as the counter "release_ms".
  inline void ReleasedCounter (benchmark::State& state, double releasedMs)
  {
    if (state.iterations () > 0)
      state.counters ["release_ms"] = releasedMs / double (state.iterations ());
  }

  // A fresh buffer of bytes, left as the allocator gives it (no value-initialisation: its
  // pages are first touched by whoever writes it).
  inline std::unique_ptr<uint8_t []> FreshBytes (size_t size) { return std::unique_ptr<uint8_t []> (new uint8_t [size]); }

  // --threads=N caps the threads of the parallel passes (the machine's otherwise), so that a
  // run pinned to N cores uses N threads; taken out of argv.
  inline void TakeThreadsArgument (int& argc, char** argv)
  {
    ov_bench::TakeOption (argc, argv, "--threads=", [] (const char* arg) {
      NARO_Util_SetParallelThreads (uint32_t (std::strtoul (arg, nullptr, 10)));
    });
  }
}
