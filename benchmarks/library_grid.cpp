// The library's grid scrolled top to bottom over 50,000 games with real covers, on the
// UI's Direct3D 11 device under Wine: the grid, the artwork service's thumbnail workers,
// their DDS caches and the unload pass, driven frame by frame as the library tab drives
// them (results applied, the grid drawn, the visible set stamped, the unload pass run).
// The covers are hard links to 500 generated 600 x 900 images.  tools/bench-grid-scroll.sh
// makes those folders natively, in seconds, and hands them over with --fixture; without it
// the program makes them itself (tens of minutes for 50,000 under Wine; copies, and fewer
// games, where the file system has no links) and removes them afterwards.
//
// Per pass (cold: no cache files; warm: the files of the cold pass; resized: a new grid
// size across 240, whose builds show the other size's files meanwhile): the GUI frame time p50,
// p95 and max; thumbnails loaded from DDS, from the previous size, and built; the peak
// loaded count (at most 300); the service's thumbnail bytes and the adapter's usage
// (0 where Wine reports none).  Then the thumbnail builders on the 500 distinct covers,
// in builds per second and CPU time, with the parallelism the CPU encoder allows, which
// tools/bench-grid-scroll.sh gives ImageMagick for the same files.  Figures only.
//
//   --games=N       games in the grid (50,000)
//   --speed=PX      pixels scrolled per frame (240: about one row of tiles)
//   --fixture=P     the covers and asset folders made beforehand: P\covers\cover-<i>.png
//                   (i < 500) and P\Assets\<n / 1000>\<n>\cover.png for game n = 1..N,
//                   whose cover is cover-<(n - 1) % 500>.png; the thumbnails are written
//                   there and left for the caller to remove
//   --write-covers=P  only write the 500 covers as P\cover-<i>.png, and end
#include "bench_args.h"
#include "bench_covers.h"

#include <windows.h>
#include <d3d11.h>
#include <wincodec.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tabs/library/library_cover.h>
#include <tabs/library/library_panes.h>
#include <tabs/library/library_state.h>
#include <tabs/library/library_textures.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_image/ov_image.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_ui_device.h>

using namespace DirectX;

namespace
{
  constexpr size_t kCovers = 500;

  // A game whose cover is the user's own file in its asset folder.
  struct bench_record_s : app_record_store_s<bench_record_s, NARO_Store_Custom>
  {
    explicit bench_record_s (uint32_t id) : app_record_store_s (id) { }
    std::wstring assets;
    std::wstring GetAssetsFolder (void) const override { return assets; }
    bool         HasStoreIcon    (void) const override { return false; }
  };

  double Ms (std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli> (d).count (); }

  double CpuSeconds (void)
  {
    FILETIME c, e, k, u;
    GetProcessTimes (GetCurrentProcess (), &c, &e, &k, &u);
    const auto v = [] (const FILETIME& t) { return double ((uint64_t (t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7; };
    return v (k) + v (u);
  }

  struct pass_s
  {
    const char*         name;
    std::vector<double> frames;  // ms
    size_t              fromCache = 0, fromPrevious = 0, built = 0;
    int                 peak = 0;
    vram_measurement_s  vram;
  };

  class Bench
  {
  public:
    Bench (size_t games, float speed) : m_games (games), m_speed (speed) { }

    // The 500 covers, as folder\cover-<i>.png.
    static bool WriteCovers (const std::wstring& folder)
    {
      std::filesystem::create_directories (folder);
      for (size_t i = 0; i < kCovers; ++i)
      {
        const std::wstring file = folder + L"\\cover-" + std::to_wstring (i) + L".png";
        ScratchImage img = ov_bench::CoverPicture (600, 900, unsigned (i * 7919 + 1));
        if (const HRESULT hr = SaveToWICFile (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, file.c_str ()); FAILED (hr))
        {
          std::printf ("cover %zu could not be written (0x%08lX)\n", i, static_cast<unsigned long> (hr));
          return false;
        }
      }
      return true;
    }

    // The games over the fixture's folders, or over folders made here when fixture is empty.
    bool Prepare (const std::wstring& fixture)
    {
      m_owned = fixture.empty ();
      if (m_owned)
      {
        wchar_t temp [MAX_PATH];
        GetTempPathW (MAX_PATH, temp);
        m_root = std::wstring (temp) + L"ov-bench-grid-" + std::to_wstring (GetCurrentProcessId ());
        if (! WriteCovers (m_root + L"\\covers"))
          return false;
      }
      else
        m_root = fixture;

      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      c.games.clear ();
      c.trie = Trie ();
      bool links = true;
      for (size_t i = 0; i < m_games; ++i)
      {
        auto r = std::make_shared<bench_record_s> (uint32_t (i + 1));
        r->title_raw = "Game " + std::to_string (100000 + i);
        // A thousand games per folder: one folder of 50,000 slows every new entry down.
        r->assets    = m_root + L"\\Assets\\" + std::to_wstring ((i + 1) / 1000) + L"\\" + std::to_wstring (i + 1) + L"\\";
        const std::wstring cover  = r->assets + L"cover.png";
        if (! m_owned)
        {
          if (GetFileAttributesW (cover.c_str ()) == INVALID_FILE_ATTRIBUTES)
          {
            std::printf ("the fixture has no cover for game %zu: %ls\n", i + 1, cover.c_str ());
            return false;
          }
          c.games.emplace_back (r->title_raw, r);
          NARO_GamingCollection::IndexApp (c.games.back (), c.trie);
          m_records.push_back (r);
          continue;
        }
        std::filesystem::create_directories (r->assets);
        const std::wstring source = m_root + L"\\covers\\cover-" + std::to_wstring (i % kCovers) + L".png";
        if (! (links && CreateHardLinkW (cover.c_str (), source.c_str (), nullptr)))
        {
          // Copies of every cover would fill the disk: without links the grid is smaller.
          if (links)
          {
            links = false;
            m_games = std::min<size_t> (m_games, 2000);
            std::printf ("no hard links here: %zu games with copied covers\n", m_games);
          }
          if (i >= m_games)
            break;
          CopyFileW (source.c_str (), cover.c_str (), FALSE);
        }
        c.games.emplace_back (r->title_raw, r);
        NARO_GamingCollection::IndexApp (c.games.back (), c.trie);
        m_records.push_back (r);
      }
      m_state.assign (m_records.size (), 0);
      m_hadView.assign (m_records.size (), false);
      return true;
    }

    bool Device (void)
    {
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
        if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, nullptr, 0, &m_device, nullptr, &m_context)))
          break;
      if (m_device == nullptr)
        return false;
      std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
      NARO_D3D11Device        = m_device;
      NARO_D3D11DeviceContext = m_context;
      return true;
    }

    // One pass from the top of the grid to its end; then the workers are waited for.
    pass_s Pass (const char* name)
    {
      pass_s pass { name };
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      float y = 0.0f;
      SetScroll (0.0f);
      Frame ();
      for (;;)
      {
        const auto t0 = std::chrono::steady_clock::now ();
        Frame ();
        pass.frames.push_back (Ms (std::chrono::steady_clock::now () - t0));
        Count (pass);
        pass.peak = std::max (pass.peak, art.thumbnailsLoaded);
        ImGuiWindow* grid = GridWindow ();
        if (grid == nullptr || y >= grid->ScrollMax.y)
          break;
        y = std::min (y + m_speed, grid->ScrollMax.y);
        SetScroll (y);
      }
      // The last screen stays until every worker has answered.
      for (int i = 0; i < 20000 && art.thumbnailLoadersRunning + art.thumbnailBuildersRunning > 0; ++i)
      {
        Frame ();
        Count (pass);
        pass.peak = std::max (pass.peak, art.thumbnailsLoaded);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
      }
      pass.vram = art.MeasureVideoMemory (true);
      return pass;
    }

    // The builders on the first 500 games (each a different cover), their files removed first.
    void Throughput (void)
    {
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      SetScroll (0.0f);
      Frame ();  // the grid's size as set now
      art.ReleaseAllThumbnails ();
      const size_t n = std::min (kCovers, m_records.size ());
      for (size_t i = 0; i < n; ++i)
        NARO_LibraryArtwork::DeleteStaleThumbnailCaches (NARO_LibraryArtwork::GetThumbnailPath (*m_records [i], art.thumbnailSize), true);
      // The cells are "drawn" in every frame from here on: nothing is abandoned.
      const double cpu0 = CpuSeconds ();
      const auto   t0   = std::chrono::steady_clock::now ();
      size_t next = 0, done = 0;
      while (done < n)
      {
        art.visibleStamp.store (0);
        while (next < n && art.thumbnailBuildersRunning < 32)
          art.StartThumbnailWorker (*m_records [next++], true);
        art.ApplyWorkerResults ();
        done = 0;
        for (size_t i = 0; i < next; ++i)
          done += m_records [i]->thumbnail.state == 2;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
      }
      const double seconds = Ms (std::chrono::steady_clock::now () - t0) / 1000.0;
      const int    cpus    = int (std::thread::hardware_concurrency ());
      std::printf ("\nbuilders on %zu distinct covers at %.0fx%.0f: %.1f builds/s, %.2f s wall, %.2f s CPU; CPU encoder parallelism %d (of %d CPUs)\n",
                   n, double (art.thumbnailSize [0]), double (art.thumbnailSize [1]), double (n) / seconds, seconds,
                   CpuSeconds () - cpu0, std::clamp (cpus / 4, 2, 8), cpus);
      art.ReleaseAllThumbnails ();
    }

    void Clean (void)
    {
      NARO_LibraryArtwork::GetInstance ().ReleaseAllThumbnails ();
      NARO_ReleaseQueuedResources ();
      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      c.games.clear ();
      c.trie = Trie ();
      m_records.clear ();
      if (! m_owned)
        return;
      std::error_code ignored;
      std::filesystem::remove_all (m_root, ignored);
    }

    size_t games (void) const { return m_records.size (); }

  private:
    static ImGuiWindow* GridWindow (void)
    {
      for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr (w->Name, "###GameGrid") != nullptr)
          return w;
      return nullptr;
    }
    static void SetScroll (float y)
    {
      if (ImGuiWindow* w = GridWindow ())
        ImGui::SetScrollY (w, y);
    }

    // One GUI frame as the library tab runs it in grid view.
    void Frame (void)
    {
      NARO_CurrentTimeMs = int64_t (GetTickCount64 ());
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.ApplyWorkerResults ();
      ImGui::NewFrame ();
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (1300, 950));
      ImGui::Begin ("###GridBench");
      NARO_UI_LibraryGrid (uint32_t (NARO_CurrentTimeMs.load ()), ImVec2 (1280, 900), false);
      ImGui::End ();
      art.visibleStamp.store (ImGui::GetFrameCount ());
      art.UnloadThumbnailsOutOfView (false);
      ImGui::Render ();
      NARO_ReleaseQueuedResources ();
    }

    // What the slots did since the last look: a load (1 -> 2 with a view), the previous
    // size standing in (1 -> 3 with a view), a build (4 -> 2 with a view).
    void Count (pass_s& pass)
    {
      for (size_t i = 0; i < m_records.size (); ++i)
      {
        const auto& slot = m_records [i]->thumbnail;
        const int   was  = m_state [i];
        const bool  view = slot.view != nullptr;
        if (slot.state != was)
        {
          if (was == 1 && slot.state == 2 && view) ++pass.fromCache;
          if (was == 1 && slot.state == 3 && view) ++pass.fromPrevious;
          if (was == 4 && slot.state == 2 && view) ++pass.built;
          m_state [i] = int8_t (slot.state);
        }
        m_hadView [i] = view;
      }
    }

    size_t                                       m_games;
    float                                        m_speed;
    std::wstring                                 m_root;
    bool                                         m_owned = true;  // m_root made here, and removed
    std::vector<std::shared_ptr<bench_record_s>> m_records;
    std::vector<int8_t>                          m_state;
    std::vector<bool>                            m_hadView;
    ID3D11Device*                                m_device  = nullptr;
    ID3D11DeviceContext*                         m_context = nullptr;
  };

  double Percentile (std::vector<double> v, double p)
  {
    if (v.empty ())
      return 0.0;
    std::sort (v.begin (), v.end ());
    return v [std::min (v.size () - 1, size_t (p * double (v.size () - 1) + 0.5))];
  }
}

int main (int argc, char** argv)
{
  size_t       games = 50000;
  float        speed = 240.0f;
  std::wstring fixture, coversOnly;
  ov_bench::TakeOption (argc, argv, "--games=", [&] (const char* v) { games = std::max<size_t> (1, std::strtoul (v, nullptr, 10)); });
  ov_bench::TakeOption (argc, argv, "--speed=", [&] (const char* v) { speed = std::max (1.0f, float (std::atof (v))); });
  ov_bench::TakeOption (argc, argv, "--fixture=", [&] (const char* v) { fixture = std::filesystem::path (v).wstring (); });
  ov_bench::TakeOption (argc, argv, "--write-covers=", [&] (const char* v) { coversOnly = std::filesystem::path (v).wstring (); });

  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  if (! coversOnly.empty ())
    return Bench::WriteCovers (coversOnly) ? 0 : 1;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.vCategories      = { { "Favorites", true }, { "Games", true } };
  s.bFadeCovers      = false;
  s.iLibraryGridSize = 120;

  Bench bench (games, speed);
  if (! bench.Device () || ! bench.Prepare (fixture))
  {
    std::printf ("no Direct3D 11 device or no fixture: nothing measured\n");
    return 1;
  }
  ImGui::CreateContext ();
  ImGuiIO& io = ImGui::GetIO ();
  io.DisplaySize = ImVec2 (1300, 950);
  io.DeltaTime   = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;

  std::vector<pass_s> passes;
  passes.push_back (bench.Pass ("cold"));
  passes.push_back (bench.Pass ("warm"));
  s.iLibraryGridSize = 300;  // the large tiles: the other thumbnail size
  passes.push_back (bench.Pass ("resized"));
  s.iLibraryGridSize = 120;

  std::printf ("grid scroll: %zu games, %.0f px per frame, 1280 x 900 grid\n", bench.games (), double (speed));
  std::printf ("%-8s %7s %8s %8s %8s %9s %9s %7s %6s %12s %12s\n", "pass", "frames", "p50 ms", "p95 ms", "max ms",
               "from DDS", "previous", "built", "peak", "thumb bytes", "adapter");
  for (const pass_s& p : passes)
    std::printf ("%-8s %7zu %8.2f %8.2f %8.2f %9zu %9zu %7zu %6d %12llu %12llu\n", p.name, p.frames.size (),
                 Percentile (p.frames, 0.50), Percentile (p.frames, 0.95), Percentile (p.frames, 1.0), p.fromCache,
                 p.fromPrevious, p.built, p.peak, static_cast<unsigned long long> (p.vram.thumbnailBytes),
                 static_cast<unsigned long long> (p.vram.adapterUsage));

  bench.Throughput ();
  ImGui::DestroyContext ();
  bench.Clean ();
  return 0;
}
