// Animated covers in the library's grid view, on a real device under Wine.
//
// 1. ".anim" builds: the 50 distinct generated 120-frame GIFs built into grid thumbnails
//    (decode, shrink, 3 mips, BC1, the cache file) one after another with the product's
//    pool, in builds and frames per second, beside the floor of decoding the same frames
//    and nothing more.  tools/bench-anim-grid.sh puts ImageMagick's coalesce and resize
//    of the same files, with as many threads, beside it.
// 2. A scroll: 50,000 games, 2,000 of them with an animated cover (hard links to the 50
//    GIFs and to their caches), "Library Animated Covers" on Always, scrolled at a fixed
//    speed at 60 frames per second: the GUI thread's frame time (p50, p95, max), the
//    animated thumbnails' video memory against the budget, and evictions per second,
//    beside the same scroll with animated covers off.
// Figures only: nothing here passes or fails.
//
//   --files-dir=<path>  also writes the 50 GIFs there (for the outside tools)
//   --frames=<n>        frames of each scroll (default 600)
#include "bench_args.h"

#include <windows.h>
#include <d3d11.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The tests' GIF writer (their programs build without GCC's overflow guesses, which it
// trips at -O2).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#include "../tests/harness/pela_image_test_bytes.h"
#pragma GCC diagnostic pop
#include "tabs/library/library_anim_textures.h"
#include "tabs/library/library_cover.h"
#include "tabs/library/library_panes.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/naro_imgui/naro_imgui_d3d11.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_system.h"

namespace
{
  constexpr uint32_t kGames = 50000, kEvery = 25, kDistinct = 50, kFrames = 120;
  constexpr uint16_t kW = 240, kH = 360;
  constexpr int      kBudgetMB = 64;

  using clock_t_ = std::chrono::steady_clock;
  double Ms (clock_t_::time_point a, clock_t_::time_point b) { return std::chrono::duration<double, std::milli> (b - a).count (); }

  // A cover-like GIF: frame 0 a striped canvas, then a 60 x 60 block moving over it.
  pela_test::bytes_t Gif (unsigned seed)
  {
    std::vector<pela_test::gif_frame_s> frames;
    std::vector<uint8_t> canvas (size_t (kW) * kH);
    for (size_t y = 0; y < kH; ++y)
      for (size_t x = 0; x < kW; ++x)
        canvas [y * kW + x] = uint8_t ((x / 24 + y / 36 + seed) % 4);
    frames.push_back ({ 0, 0, kW, kH, 1, 4, canvas });
    for (uint32_t i = 1; i < kFrames; ++i)
    {
      const uint16_t x = uint16_t ((i * 7 + seed * 13) % (kW - 60)), y = uint16_t ((i * 11 + seed * 5) % (kH - 60));
      frames.push_back ({ x, y, 60, 60, 1, 4, std::vector<uint8_t> (3600, uint8_t (1 + (i + seed) % 3)) });
    }
    return pela_test::GifOf (kW, kH, frames);
  }

  struct bench_record_s : app_record_store_s<bench_record_s, NARO_Store_Custom>
  {
    explicit bench_record_s (uint32_t id) : app_record_store_s (id) { }
    std::wstring assets;
    std::wstring GetAssetsFolder (void) const override { return assets; }
  };

  struct frame_stats_s { double p50 = 0, p95 = 0, max = 0; uint64_t peakBytes = 0; double evictionsPerSecond = 0; double seconds = 0; };

  frame_stats_s Scroll (int frames, bool animate)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    s.iLibraryAnimatedCovers      = animate ? 3 : 0;
    s.iLibraryGridAnimationMemory = kBudgetMB;
    NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
    art.ReleaseAllAnimatedThumbnails ();
    std::vector<double> times;
    uint64_t peak = 0;
    const uint64_t evictions = art.animThumbnailEvictions;
    const auto started = clock_t_::now ();
    for (int f = 0; f < frames; ++f)
    {
      const auto due = started + std::chrono::microseconds (16667 * int64_t (f));
      std::this_thread::sleep_until (due);
      const auto t0 = clock_t_::now ();
      const int64_t us = std::chrono::duration_cast<std::chrono::microseconds> (t0.time_since_epoch ()).count ();
      NARO_CurrentTimeUs = us;
      NARO_CurrentTimeMs = us / 1000;
      ImGuiIO& io = ImGui::GetIO ();
      io.AddMousePosEvent (640, 450);
      io.AddMouseWheelEvent (0, -0.35f);  // the same distance every frame
      ImGui::NewFrame ();
      NARO_UIFrameNumber = uint32_t (ImGui::GetFrameCount ());
      art.ApplyWorkerResults ();
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (1300, 950));
      ImGui::Begin ("###AnimGridBench");
      NARO_UI_LibraryGrid (uint32_t (us / 1000), ImVec2 (1280, 900), false);
      art.UpdateAnimations ();
      ImGui::End ();
      ImGui::Render ();
      NARO_ReleaseQueuedResources ();
      times.push_back (Ms (t0, clock_t_::now ()));
      peak = std::max (peak, art.animThumbnailBytes);
    }
    frame_stats_s out;
    out.seconds = Ms (started, clock_t_::now ()) / 1000.0;
    std::vector<double> sorted = times;
    std::sort (sorted.begin (), sorted.end ());
    out.p50 = sorted [sorted.size () / 2];
    out.p95 = sorted [sorted.size () * 95 / 100];
    out.max = sorted.back ();
    out.peakBytes = peak;
    out.evictionsPerSecond = double (art.animThumbnailEvictions - evictions) / out.seconds;
    // The workers still running finish before the next scroll starts.
    for (int wait = 0; wait < 2000 && (art.animThumbnailLoadersRunning > 0 || art.animThumbnailBuildersRunning > 0); ++wait)
    {
      std::this_thread::sleep_for (std::chrono::milliseconds (5));
      art.ApplyWorkerResults ();
    }
    art.ReleaseAllAnimatedThumbnails ();
    NARO_ReleaseQueuedResources ();
    return out;
  }
}

int main (int argc, char** argv)
{
  std::string filesDir;
  int frames = 600;
  ov_bench::TakeOption (argc, argv, "--files-dir=", [&] (const char* arg) { filesDir = arg; });
  ov_bench::TakeOption (argc, argv, "--frames=", [&] (const char* arg) { frames = std::max (60, std::atoi (arg)); });
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
    if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &NARO_D3D11Device, nullptr,
                                                &NARO_D3D11DeviceContext)))
      break;
  if (NARO_D3D11Device == nullptr)
  {
    std::printf ("no Direct3D 11 device\n");
    return 1;
  }

  wchar_t temp [MAX_PATH] = { };
  GetTempPathW (MAX_PATH, temp);
  const std::filesystem::path work = std::filesystem::path (temp) / ("anim-grid-bench-" + std::to_string (GetCurrentProcessId ()));
  std::filesystem::create_directories (work / "src");
  std::vector<std::wstring> gifs;
  for (uint32_t n = 0; n < kDistinct; ++n)
  {
    const pela_test::bytes_t bytes = Gif (n);
    gifs.push_back ((work / "src" / ("anim-" + std::to_string (n) + ".gif")).wstring ());
    OV_Image_ReplaceFile (gifs.back ().c_str (), bytes.data (), bytes.size ());
    if (! filesDir.empty ())
    {
      const std::string out = filesDir + "\\anim-" + std::to_string (n) + ".gif";
      OV_Image_ReplaceFile (std::wstring (out.begin (), out.end ()).c_str (), bytes.data (), bytes.size ());
    }
  }

  // The grid: 50,000 games, every 25th with an animated cover; one frame settles its layout
  // and the thumbnail size.
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.vCategories = { { "Games", true } };
  s.bFadeCovers = false;
  ImGui::CreateContext ();
  ImGuiIO& io = ImGui::GetIO ();
  io.DisplaySize = ImVec2 (1300, 950);
  io.DeltaTime   = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  for (uint32_t i = 1; i <= kGames; ++i)
  {
    auto r = std::make_shared<bench_record_s> (i);
    r->title_raw = "Game " + std::to_string (i * 7919u % 100000u);
    r->thumbnail.state = 2;  // the still thumbnails are not this benchmark's
    c.games.emplace_back (r->title_raw, r);
    NARO_GamingCollection::IndexApp (c.games.back (), c.trie);
  }
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  ImGui::NewFrame ();
  ImGui::Begin ("###AnimGridBench");
  NARO_UI_LibraryGrid (1000, ImVec2 (1280, 900), false);
  ImGui::End ();
  ImGui::Render ();
  const int tw = int (art.thumbnailSize [0]), th = int (art.thumbnailSize [1]);

  // 1. The builds, and the floor of decoding alone.
  SYSTEM_INFO info = { };
  GetSystemInfo (&info);
  const int threads = NARO_Lib_AnimThreadCount (info.dwNumberOfProcessors, false);
  std::vector<std::wstring> caches;
  const auto b0 = clock_t_::now ();
  size_t built = 0, builtFrames = 0;
  for (const std::wstring& gif : gifs)
  {
    library_thumbnail_params_s params;
    params.width = float (tw);
    params.height = float (th);
    params.cachePath = gif.substr (0, gif.size () - 4) + L".anim";
    std::vector<library_texture_s> textures;
    std::vector<uint32_t> durations;
    uint64_t bytes = 0;
    bool tooLarge = false;
    if (LoadAnimatedLibraryThumbnail (gif, params, false, 1ull << 30, true, textures, durations, bytes, tooLarge))
    {
      ++built;
      builtFrames += durations.size ();
    }
    caches.push_back (params.cachePath);
  }
  const double buildSeconds = Ms (b0, clock_t_::now ()) / 1000.0;
  const auto d0 = clock_t_::now ();
  size_t decoded = 0;
  for (const std::wstring& gif : gifs)
  {
    animated_image_file_s file;
    if (_OpenAnimatedImage (gif, file))
      decoded += size_t (std::max (0, _DecodeAnimatedFrames (file, [] (const uint8_t*, uint32_t) { return true; })));
  }
  const double decodeSeconds = Ms (d0, clock_t_::now ()) / 1000.0;
  NARO_ReleaseQueuedResources ();

  // 2. The animated games' folders: hard links to the GIFs and to their caches.
  const std::wstring cacheName = L"cover-thumb-" + std::to_wstring (tw) + L"x" + std::to_wstring (th) + L".anim";
  ID3D11ShaderResourceView* still = nullptr;
  {
    D3D11_TEXTURE2D_DESC desc = { };
    desc.Width = 4; desc.Height = 4; desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM; desc.SampleDesc.Count = 1; desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* texture = nullptr;
    NARO_D3D11Device->CreateTexture2D (&desc, nullptr, &texture);
    if (texture != nullptr)
    {
      NARO_D3D11Device->CreateShaderResourceView (texture, nullptr, &still);
      texture->Release ();
    }
  }
  size_t animated = 0, linked = 0;
  for (auto& entry : c.games)
  {
    auto* r = static_cast<bench_record_s*> (entry.second.get ());
    if (r->id % kEvery != 0)
      continue;
    const uint32_t n = (r->id / kEvery) % kDistinct;
    r->assets = (work / "g" / std::to_string (r->id)).wstring () + L"\\";
    std::filesystem::create_directories (r->assets);
    const std::wstring cover = r->assets + L"cover.gif";
    linked += CreateHardLinkW (cover.c_str (), gifs [n].c_str (), nullptr) != FALSE;
    linked += CreateHardLinkW ((r->assets + cacheName).c_str (), caches [n].c_str (), nullptr) != FALSE;
    r->thumbnail.view = still;
    r->thumbnail.path = cover;
    ++animated;
  }

  const frame_stats_s off = Scroll (frames, false);
  const frame_stats_s on  = Scroll (frames, true);

  std::printf ("[anim-grid] pool threads: %d\n", threads);
  std::printf ("%-58s %12s\n", "", "figure");
  std::printf ("%-58s %8.2f builds/s  %8.1f frames/s  (%zu of %u GIFs, %zu frames, %dx%d)\n", ".anim builds, ours", double (built) / buildSeconds,
               double (builtFrames) / buildSeconds, built, kDistinct, builtFrames, tw, th);
  std::printf ("%-58s %28.1f frames/s\n", "floor: decoding the same frames, nothing more", double (decoded) / decodeSeconds);
  std::printf ("scroll: %u games, %zu with animated covers (%zu links), %d frames at 60 per second\n", kGames, animated, linked, frames);
  std::printf ("%-34s %10s %10s %10s %16s %14s\n", "", "p50 ms", "p95 ms", "max ms", "anim MB / budget", "evictions/s");
  const auto row = [] (const char* name, const frame_stats_s& f) {
    std::printf ("%-34s %10.3f %10.3f %10.3f %9.1f / %4d %14.2f\n", name, f.p50, f.p95, f.max, double (f.peakBytes) / 1048576.0, kBudgetMB,
                 f.evictionsPerSecond);
  };
  row ("animated covers, Always", on);
  row ("floor: animated covers off", off);

  for (auto& entry : c.games)
    entry.second->thumbnail.view = nullptr;
  if (still != nullptr)
    still->Release ();
  c.games.clear ();
  ImGui::DestroyContext ();
  std::error_code ignored;
  std::filesystem::remove_all (work, ignored);
  return 0;
}
