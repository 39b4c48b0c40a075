// The folder of twenty 24-megapixel JPEGs (6000 x 4000) the viewer's stepping benchmarks
// share: made once under the temporary folder (one photo-like picture of gradients and
// noise, written twenty times; each copy is its own file to the viewer) and kept for the
// next run.
#pragma once

#include "utility/ov_image/ov_image.h"

#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace pela_bench
{
  inline constexpr size_t kJpegWidth = 6000, kJpegHeight = 4000, kJpegCount = 20;

  inline std::wstring JpegName (size_t i)
  {
    wchar_t name [32];
    std::swprintf (name, 32, L"photo_%02u.jpg", unsigned (i + 1));
    return name;
  }

  // The folder; empty when the pictures could not be made.
  inline std::filesystem::path JpegFolder (void)
  {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path () / "pela_bench_24mp";
    std::error_code ec;
    bool complete = true;
    for (size_t i = 0; i < kJpegCount && complete; ++i)
      complete = fs::file_size (dir / JpegName (i), ec) > 1000 && ! ec;
    if (complete)
      return dir;
    fs::create_directories (dir, ec);
    DirectX::ScratchImage img;
    if (FAILED (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, kJpegWidth, kJpegHeight, 1, 1)))
      return { };
    uint8_t* px = img.GetPixels ();
    uint32_t seed = 2026;
    for (size_t y = 0; y < kJpegHeight; ++y)
      for (size_t x = 0; x < kJpegWidth; ++x, px += 4)
      {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int (seed >> 27) - 16;
        auto clamp = [] (int v) { return uint8_t (v < 0 ? 0 : v > 255 ? 255 : v); };
        px [0] = clamp (int (x * 255 / kJpegWidth) + noise);
        px [1] = clamp (int (y * 255 / kJpegHeight) + noise);
        px [2] = clamp (int ((x + y) % 256) / 2 + 64 + noise);
        px [3] = 0xFF;
      }
    DirectX::Blob blob;
    if (FAILED (DirectX::SaveToWICMemory (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob)))
      return { };
    for (size_t i = 0; i < kJpegCount; ++i)
    {
      FILE* f = _wfopen ((dir / JpegName (i)).c_str (), L"wb");
      if (f == nullptr)
        return { };
      const bool written = std::fwrite (blob.GetBufferPointer (), 1, blob.GetBufferSize (), f) == blob.GetBufferSize ();
      std::fclose (f);
      if (! written)
        return { };
    }
    return dir;
  }
}
