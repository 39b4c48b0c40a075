// A synthetic HDR scene for the fast-versus-reference tests: the benchmarks' 8K scene
// (gradients from dark to 320 nits, noise, small highlights up to 4000 nits every 240 x 180
// pixels) at any size, optionally with a first row of edge pixels.
#pragma once

#include "utility/ov_image/ov_image.h"

#include <cmath>
#include <limits>
#include <vector>

namespace pela_scene
{
  using namespace DirectX;

  // Values that break careless fast paths: zero, negative, NaN, infinity, a denormal-ish
  // dark, SDR white (203 nits), 1000 nits, 10000 nits (125.0) and above it.
  inline std::vector<float> EdgeValues (void)
  {
    return { 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN (), std::numeric_limits<float>::infinity (),
             1e-8f, 2.5375f, 12.5f, 125.0f, 300.0f };
  }

  // Each edge value as grey and in each channel alone, alpha 1, then once more as alpha.
  inline std::vector<XMVECTOR> EdgePixels (void)
  {
    std::vector<XMVECTOR> out;
    for (float v : EdgeValues ())
    {
      out.push_back ({ v, v, v, 1.0f });
      out.push_back ({ v, 0.0f, 0.0f, 1.0f });
      out.push_back ({ 0.0f, v, 0.0f, 1.0f });
      out.push_back ({ 0.0f, 0.0f, v, 1.0f });
      out.push_back ({ 1.5f, 3.0f, 0.5f, v });
    }
    return out;
  }

  inline ScratchImage Make (size_t width, size_t height, DXGI_FORMAT format, bool edgeRow)
  {
    ScratchImage img;
    img.Initialize2D (format, width, height, 1, 1);
    const Image&          d = *img.GetImage (0, 0, 0);
    std::vector<XMVECTOR> row (width);
    uint32_t              seed = 12345;
    auto noise = [&seed] { seed = seed * 1664525u + 1013904223u; return float (seed >> 8) / 16777216.0f; };
    const std::vector<XMVECTOR> edges = EdgePixels ();
    for (size_t y = 0; y < height; ++y)
    {
      const float fy = float (y) / float (height);
      for (size_t x = 0; x < width; ++x)
      {
        const float fx   = float (x) / float (width);
        const float base = 0.02f + 4.0f * fx * fx;
        const float n    = 1.0f + 0.1f * (noise () - 0.5f);
        row [x] = { base * (0.6f + 0.4f * fy) * n, base * n, base * (1.0f - 0.5f * fy) * n, 1.0f };
        const int   hx = int (x % 240) - 120, hy = int (y % 180) - 90;
        const float r2 = float (hx * hx + hy * hy);
        if (r2 < 81.0f)
        {
          const float peak = 50.0f * (1.0f - r2 / 81.0f) * (0.5f + 0.5f * fx);
          row [x] = { row [x].x + peak, row [x].y + peak, row [x].z + peak, 1.0f };
        }
        if (edgeRow && y == 0 && x < edges.size ())
          row [x] = edges [x];
      }
      StoreScanline (d.pixels + y * d.rowPitch, d.rowPitch, d.format, row.data (), width);
    }
    return img;
  }
}
