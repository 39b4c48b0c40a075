// Grid thumbnails made by LoadLibraryTextureEx on the UI's Direct3D 11 device under Wine:
// 200 generated 600 x 900 covers (each the user's own cover.png of a game), every logical
// processor asking at once (one thread each), the CPU encoder's semaphore letting a quarter
// of them (2 to 8) compress to BC7 together.  Each build decodes, resizes to cover the
// grid's 240 x 360 box, makes 3 mips, compresses, writes the DDS cache and makes the
// texture.  Per row: images, threads, wall seconds, images per second and the process's CPU
// seconds.  Beside ours, on the same threads and files: the floor (each cover read and a
// file of its DDS's size written) and the decode alone.  Figures only.
//
// tools/bench-library-thumbnails.sh runs this and then Debian's ImageMagick making the same
// DDS (DXT5, 2 mips) from the same files with as many convert processes at once as the
// semaphore allows, and prints the four rows as one table.
//
//   --covers=N      covers made (200)
//   --covers-dir=P  where the covers are written, one folder per game (a temporary folder
//                   otherwise, removed afterwards)
#include "bench_args.h"
#include "bench_covers.h"

#include <windows.h>
#include <d3d11.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tabs/library/library_cover.h>
#include <tabs/library/library_textures.h>
#include <utility/games/naro_app_record.h>
#include <utility/ov_image/ov_image_load.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_ui_device.h>
#include <utility/ov_utility/naro_util_system.h>

using namespace DirectX;

namespace
{
  constexpr float kBoxW = 240.0f, kBoxH = 360.0f;

  // A game whose cover is the user's own file in its asset folder.
  struct bench_record_s : app_record_store_s<bench_record_s, NARO_Store_Custom>
  {
    explicit bench_record_s (uint32_t id) : app_record_store_s (id) { }
    std::wstring assets;
    std::wstring GetAssetsFolder (void) const override { return assets; }
    bool         HasStoreIcon    (void) const override { return false; }
  };

  double CpuSeconds (void)
  {
    FILETIME c, e, k, u;
    GetProcessTimes (GetCurrentProcess (), &c, &e, &k, &u);
    const auto v = [] (const FILETIME& t) { return double ((uint64_t (t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7; };
    return v (k) + v (u);
  }

  struct row_s
  {
    const char* name;
    size_t      images  = 0;
    unsigned    threads = 0;
    double      wall = 0.0, cpu = 0.0;
  };

  // work (i) for every i below n, spread over threads that each take the next one.
  row_s Run (const char* name, size_t n, unsigned threads, const std::function<bool (size_t)>& work)
  {
    std::atomic<size_t> next { 0 }, done { 0 };
    const double cpu0 = CpuSeconds ();
    const auto   t0   = std::chrono::steady_clock::now ();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back ([&] {
        CoInitializeEx (nullptr, COINIT_MULTITHREADED);
        for (size_t i; (i = next.fetch_add (1)) < n; )
          done += work (i) ? 1 : 0;
        CoUninitialize ();
      });
    for (std::thread& t : pool)
      t.join ();
    row_s row { name, done.load (), threads };
    row.wall = std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ();
    row.cpu  = CpuSeconds () - cpu0;
    return row;
  }

  bool ReadWhole (const std::wstring& path, std::vector<char>& bytes)
  {
    const HANDLE f = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
      return false;
    LARGE_INTEGER size = { };
    DWORD got = 0;
    const bool ok = GetFileSizeEx (f, &size) && (bytes.resize (size_t (size.QuadPart)), true) &&
                    ReadFile (f, bytes.data (), DWORD (bytes.size ()), &got, nullptr) && got == bytes.size ();
    CloseHandle (f);
    return ok;
  }

  bool WriteWhole (const std::wstring& path, const std::vector<char>& bytes)
  {
    const HANDLE f = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
      return false;
    DWORD put = 0;
    const bool ok = WriteFile (f, bytes.data (), DWORD (bytes.size ()), &put, nullptr) && put == bytes.size ();
    CloseHandle (f);
    return ok;
  }
}

int main (int argc, char** argv)
{
  size_t       covers = 200;
  std::wstring root;
  ov_bench::TakeOption (argc, argv, "--covers=", [&] (const char* v) { covers = std::max<size_t> (1, std::strtoul (v, nullptr, 10)); });
  ov_bench::TakeOption (argc, argv, "--covers-dir=", [&] (const char* v) { root = std::filesystem::path (v).wstring (); });
  const bool ownRoot = root.empty ();
  if (ownRoot)
  {
    wchar_t temp [MAX_PATH];
    GetTempPathW (MAX_PATH, temp);
    root = std::wstring (temp) + L"ov-bench-thumbs-" + std::to_wstring (GetCurrentProcessId ());
  }

  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  ID3D11Device*        device  = nullptr;
  ID3D11DeviceContext* context = nullptr;
  for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
    if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, nullptr, 0, &device, nullptr, &context)))
      break;
  if (device == nullptr)
  {
    std::printf ("no Direct3D 11 device: nothing measured\n");
    return 1;
  }
  {
    std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
    NARO_D3D11Device        = device;
    NARO_D3D11DeviceContext = context;
  }

  // The covers, one game folder each.
  std::vector<std::shared_ptr<bench_record_s>> records;
  for (size_t i = 0; i < covers; ++i)
  {
    auto r = std::make_shared<bench_record_s> (uint32_t (i + 1));
    r->assets = root + L"\\" + std::to_wstring (i) + L"\\";
    std::filesystem::create_directories (r->assets);
    const ScratchImage img = ov_bench::CoverPicture (600, 900, unsigned (i * 7919 + 1));
    if (FAILED (SaveToWICFile (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, (r->assets + L"cover.png").c_str ())))
    {
      std::printf ("cover %zu could not be written: nothing measured\n", i);
      return 1;
    }
    records.push_back (r);
  }
  const auto thumbPath = [&] (size_t i) {
    return records [i]->assets + L"cover-thumb-" + std::to_wstring (int (kBoxW)) + L"x" + std::to_wstring (int (kBoxH)) + L".dds";
  };

  const unsigned cpus    = std::max (1u, std::thread::hardware_concurrency ());
  const LONG     encoders = NARO_Lib_CpuEncoderCount (cpus);
  std::atomic<uint64_t> ddsBytes { 0 };
  std::vector<row_s> rows;
  std::vector<ID3D11ShaderResourceView*> views (covers, nullptr);

  // Ours first, so that the floor writes what ours wrote.
  rows.push_back (Run ("ours: LoadLibraryTextureEx thumbnails (BC7, 3 mips)", covers, cpus, [&] (size_t i) {
    library_thumbnail_params_s params;
    params.width     = kBoxW;
    params.height    = kBoxH;
    params.cachePath = thumbPath (i);
    library_texture_s texture;
    const bool ok = LoadLibraryTextureEx (LibraryTexture_Cover, 0, L"", records [i].get (), texture, &params);
    views [i] = texture.Detach ();  // released on the main thread afterwards, as the GUI thread does
    WIN32_FILE_ATTRIBUTE_DATA a = { };
    if (GetFileAttributesExW (params.cachePath.c_str (), GetFileExInfoStandard, &a))
      ddsBytes += a.nFileSizeLow;
    return ok;
  }));
  for (ID3D11ShaderResourceView*& v : views)
    if (v != nullptr)
      v->Release (), v = nullptr;
  rows.push_back (Run ("floor: read the cover, write its DDS's bytes", covers, cpus, [&] (size_t i) {
    std::vector<char> cover, dds;
    return ReadWhole (records [i]->assets + L"cover.png", cover) && ReadWhole (thumbPath (i), dds) &&
           WriteWhole (thumbPath (i) + L".floor", dds);
  }));
  rows.push_back (Run ("decode only (the same decoders)", covers, cpus, [&] (size_t i) {
    TexMetadata  metadata;
    ScratchImage image;
    return FastTextureLoading ((records [i]->assets + L"cover.png").c_str (), metadata, image);
  }));

  size_t madeW = 0, madeH = 0;
  NARO_Lib_ThumbnailSize (600, 900, kBoxW, kBoxH, true, madeW, madeH);
  std::printf ("thumbnails of %zu generated 600x900 covers at %.0fx%.0f (made %zux%zu); %u threads; "
               "CPU encoder parallelism %ld (of %u CPUs); DDS %.1f KiB each\n",
               covers, double (kBoxW), double (kBoxH), madeW, madeH, cpus, static_cast<long> (encoders), cpus,
               double (ddsBytes.load ()) / 1024.0 / double (covers));
  std::printf ("%-52s %7s %8s %9s %10s %9s\n", "", "images", "threads", "wall s", "images/s", "CPU s");
  for (const row_s& r : rows)
    std::printf ("%-52s %7zu %8u %9.2f %10.1f %9.2f\n", r.name, r.images, r.threads, r.wall,
                 r.wall > 0.0 ? double (r.images) / r.wall : 0.0, r.cpu);

  for (size_t i = 0; i < covers; ++i)
    DeleteFileW ((thumbPath (i) + L".floor").c_str ());
  if (ownRoot)
  {
    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
  }
  {
    std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
    NARO_D3D11Device        = nullptr;
    NARO_D3D11DeviceContext = nullptr;
  }
  context->Release ();
  device->Release ();
  return 0;
}
