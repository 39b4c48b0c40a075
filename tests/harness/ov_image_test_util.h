// Small images for the image-layer tests.
#pragma once

#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ovimgtest
{
  // A width x height image of fmt filled from float pixels (row-major).
  inline DirectX::ScratchImage MakeImage (DXGI_FORMAT fmt, size_t width, size_t height,
                                          const std::vector<DirectX::XMVECTOR>& pixels)
  {
    DirectX::ScratchImage img;
    EXPECT_EQ (img.Initialize2D (fmt, width, height, 1, 1), S_OK);
    const DirectX::Image& d = *img.GetImage (0, 0, 0);
    for (size_t y = 0; y < height; ++y)
      EXPECT_TRUE (DirectX::StoreScanline (d.pixels + y * d.rowPitch, d.rowPitch, fmt, pixels.data () + y * width, width));
    return img;
  }

  // Every pixel of an image as floats (row-major).
  inline std::vector<DirectX::XMVECTOR> ReadPixels (const DirectX::Image& img)
  {
    std::vector<DirectX::XMVECTOR> out (img.width * img.height);
    for (size_t y = 0; y < img.height; ++y)
      EXPECT_TRUE (DirectX::LoadScanline (out.data () + y * img.width, img.width, img.pixels + y * img.rowPitch,
                                          img.rowPitch, img.format));
    return out;
  }

  // The raw 32-bit words of a 32-bpp image (row-major).
  inline std::vector<uint32_t> ReadWords (const DirectX::Image& img)
  {
    std::vector<uint32_t> out;
    for (size_t y = 0; y < img.height; ++y)
      for (size_t x = 0; x < img.width; ++x)
      {
        uint32_t v;
        std::memcpy (&v, img.pixels + y * img.rowPitch + x * 4, 4);
        out.push_back (v);
      }
    return out;
  }
}
