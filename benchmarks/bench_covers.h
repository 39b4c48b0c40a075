// Generated covers for the artwork benchmarks: smooth pictures with a grain, different per
// seed, made from per-row and per-column tables (the sine of every pixel would take minutes
// under Wine).
#pragma once

#include <utility/ov_image/ov_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ov_bench
{
  inline DirectX::ScratchImage CoverPicture (size_t w, size_t h, unsigned seed)
  {
    DirectX::ScratchImage img;
    img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1);
    const DirectX::Image& d = *img.GetImage (0, 0, 0);
    std::vector<float> sx (w), cx (w), sx2 (w), cy (h), cy2 (h), sy2 (h), sxy (w + h);
    for (size_t x = 0; x < w; ++x)
    {
      sx [x]  = float (std::sin (x * 0.013 + seed % 3));
      cx [x]  = float (std::cos (x * 0.005));
      sx2 [x] = float (std::sin (x * 0.005));
    }
    for (size_t y = 0; y < h; ++y)
    {
      cy [y]  = float (std::cos (y * 0.011));
      cy2 [y] = float (std::cos (y * 0.009));
      sy2 [y] = float (std::sin (y * 0.009));
    }
    for (size_t i = 0; i < w + h; ++i)
      sxy [i] = float (std::sin (i * 0.007 + seed % 5));
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
      {
        seed = seed * 1103515245u + 12345u;
        const float grain = float ((seed >> 16) & 7);
        uint8_t* p = d.pixels + y * d.rowPitch + x * 4;
        p [0] = uint8_t (std::min (255.0f, 128 + 100 * sx [x] * cy [y] + grain));
        p [1] = uint8_t (std::min (255.0f, 110 + 90 * sxy [x + y] + grain));
        p [2] = uint8_t (std::min (255.0f, 140 + 80 * (cx [x] * cy2 [y] + sx2 [x] * sy2 [y]) + grain));  // cos (x - y)
        p [3] = 255;
      }
    return img;
  }
}
