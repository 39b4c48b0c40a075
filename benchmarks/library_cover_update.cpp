// A custom cover set from a 4K PNG file: from the request until the update's outcome is
// posted (the message the launcher's window gets, caught here at the report seam).
// Each run replaces the cover set by the one before, keeping the previous cover.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <wincodec.h>

#include <string>
#include <vector>

#include <tabs/library/library_cover_files.h>
#include <utility/ov_image/ov_image_wic.h>

namespace
{
  HANDLE s_posted = nullptr;
  void _Posted (uint32_t, LPARAM) { SetEvent (s_posted); }

  std::wstring _Folder (void)
  {
    wchar_t temp [MAX_PATH] = { };
    GetTempPathW (MAX_PATH, temp);
    const std::wstring root = std::wstring (temp) + L"naro_bench_cover";
    CreateDirectoryW (root.c_str (), nullptr);
    return root;
  }

  // A 3840 × 2160 photo-like picture (a gradient with noise, so that it does not compress
  // to almost nothing), written once.
  bool _MakeSource (const std::wstring& path)
  {
    if (GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES)
      return true;
    constexpr size_t w = 3840, h = 2160;
    std::vector<uint8_t> pixels (w * h * 4);
    uint32_t noise = 0x12345678u;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
      {
        noise = noise * 1664525u + 1013904223u;
        uint8_t* p = &pixels [(y * w + x) * 4];
        p [0] = static_cast<uint8_t> (x * 191 / w + (noise >> 26));
        p [1] = static_cast<uint8_t> (y * 191 / h + ((noise >> 20) & 63));
        p [2] = static_cast<uint8_t> (((x ^ y) & 0x7F) + ((noise >> 14) & 63));
        p [3] = 255;
      }
    DirectX::Image image;
    image.width = w;  image.height = h;  image.format = DXGI_FORMAT_B8G8R8A8_UNORM;
    image.rowPitch = w * 4;  image.slicePitch = w * h * 4;  image.pixels = pixels.data ();
    return SUCCEEDED (DirectX::SaveToWICFile (image, DirectX::WIC_FLAGS_FORCE_SRGB, GUID_ContainerFormatPng, path.c_str ()));
  }

  void BM_CoverUpdate4K (benchmark::State& state)
  {
    CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    const std::wstring root   = _Folder ();
    const std::wstring source = root + L"\\source_4k_noise.png";
    const std::wstring assets = root + L"\\assets\\";
    if (! _MakeSource (source))
    {
      state.SkipWithError ("the 4K source could not be written");
      return;
    }
    s_posted = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    NARO_Lib_SetCoverReport (_Posted);
    for (auto _ : state)
    {
      if (! NARO_Lib_SaveCoverTo (assets, 4242, 3, source, false))
      {
        state.SkipWithError ("the update did not start");
        break;
      }
      if (WaitForSingleObject (s_posted, 60000) != WAIT_OBJECT_0)
      {
        state.SkipWithError ("no outcome within 60 s");
        break;
      }
    }
    // The worker ends after its post: wait for it before the files go.
    for (int i = 0; i < 600 && NARO_Lib_CoverUpdatesRunning () != 0; ++i)
      WaitForSingleObject (s_posted, 100);
    NARO_Lib_SetCoverReport (nullptr);
    CloseHandle (s_posted);
    WIN32_FILE_ATTRIBUTE_DATA data = { };
    if (GetFileAttributesExW (source.c_str (), GetFileExInfoStandard, &data))
      state.counters ["source_MB"] = static_cast<double> ((static_cast<uint64_t> (data.nFileSizeHigh) << 32) | data.nFileSizeLow) / 1048576.0;
  }
}

BENCHMARK (BM_CoverUpdate4K)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK_MAIN ();
