// The library refresh at scale: the games pass (the first in the process, and one after a
// pass over the same games), the sort and the swap-in of 10,000 games installed in 4
// folders, and the install-folder presence cache against one existence query per game.
// Runs in a temp data folder with HKEY_CURRENT_USER redirected to a scratch key.
#include "bench_args.h"
#include <benchmark/benchmark.h>

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <utility/games/naro_app_record.h>
#include <utility/games/naro_folder_presence.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/games/naro_games_pass.h>
#include <utility/games/naro_library_worker.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_path_cache.h>

namespace
{
  constexpr int kGames   = 10000;
  constexpr int kFolders = 4;

  struct world_s
  {
    std::wstring              root;
    std::vector<std::wstring> installs;  // one per game, all existing
  };

  const world_s& World (void)
  {
    static world_s* w = [] {
      auto* out = new world_s ();
      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      out->root = std::wstring (temp) + L"naro_bench_library";
      CreateDirectoryW (out->root.c_str (), nullptr);
      CreateDirectoryW ((out->root + L"\\Assets").c_str (), nullptr);
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, out->root.c_str ());
      for (int f = 0; f < kFolders; ++f)
      {
        const std::wstring lib = out->root + L"\\Library" + std::to_wstring (f);
        CreateDirectoryW (lib.c_str (), nullptr);
        for (int g = f; g < kGames; g += kFolders)
        {
          out->installs.push_back (lib + L"\\Game " + std::to_wstring (g));
          CreateDirectoryW (out->installs.back ().c_str (), nullptr);
        }
      }
      // The pass registers profile names: keep them out of the prefix's own key.
      HKEY scratch = nullptr;
      RegCreateKeyExW (HKEY_CURRENT_USER, L"Software\\NARO-bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch, nullptr);
      RegOverridePredefKey (HKEY_CURRENT_USER, scratch);
      return out;
    } ();
    return *w;
  }

  app_list_t MakeBatch (void)
  {
    const world_s& w = World ();
    app_list_t list;
    list.reserve (w.installs.size ());
    for (size_t i = 0; i < w.installs.size (); ++i)
    {
      auto r              = std::make_shared<app_record_s> (static_cast<uint32_t> (i + 1));
      r->store            = NARO_Store_Custom;
      r->store_name       = "Custom";
      r->status.installed = 1;
      r->install_dir      = w.installs [i];
      r->name             = "Game " + std::to_string ((i * 7919) % kGames);
      list.emplace_back (r->name, r);
    }
    return list;
  }

  // One pass per iteration over a batch made before it; the batch and the search trie the
  // pass filled are released after it (the launcher keeps them: their release is not the
  // pass's work).  The time is the pass's own (manual time: pausing the benchmark's clock
  // costs more than a tenth of a second per iteration here).
  void PassesOverFreshBatches (benchmark::State& state, NARO_GamingCollection& c)
  {
    std::unique_ptr<library_refresh_s> refresh;
    std::unique_ptr<app_list_t>        batch;
    std::unique_ptr<Trie>              trie;
    for (auto _ : state)
    {
      refresh.reset ();
      batch.reset ();
      trie.reset ();
      refresh = std::make_unique<library_refresh_s> ();
      refresh->collection = &c;
      batch = std::make_unique<app_list_t> (MakeBatch ());
      trie  = std::make_unique<Trie> ();
      const auto t0 = std::chrono::steady_clock::now ();
      NARO_GamesPass_Run (*refresh, *batch, *trie, false);
      state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ());
    }
    state.SetItemsProcessed (state.iterations () * kGames);
  }

  void BM_GamesPass (benchmark::State& state)
  {
    World ();
    NARO_GamingCollection c;
    c.metadataPath = NARO_PathCache::GetInstance ().dataFolder + std::wstring (L"\\Assets\\db.json");
    PassesOverFreshBatches (state, c);
  }

  // The refresh after one over the same games: nothing new to register or write.
  void BM_GamesPassAgain (benchmark::State& state)
  {
    World ();
    NARO_GamingCollection c;
    c.metadataPath = NARO_PathCache::GetInstance ().dataFolder + std::wstring (L"\\Assets\\db.json");
    {
      library_refresh_s refresh;
      refresh.collection = &c;
      app_list_t batch   = MakeBatch ();
      Trie       trie;
      NARO_GamesPass_Run (refresh, batch, trie, false);
    }
    PassesOverFreshBatches (state, c);
  }

  void BM_SortApps (benchmark::State& state)
  {
    World ();
    NARO_GamingCollection c;
    app_list_t indexed = MakeBatch ();
    Trie       trie;
    for (app_list_entry_t& e : indexed)
      NARO_GamingCollection::IndexApp (e, trie);
    for (auto _ : state)
    {
      state.PauseTiming ();
      app_list_t list = indexed;
      state.ResumeTiming ();
      c.SortApps (list);
    }
    state.SetItemsProcessed (state.iterations () * kGames);
  }

  // A refresh that found the same games again: every record is kept.
  void BM_SwapInUnchanged (benchmark::State& state)
  {
    World ();
    NARO_GamingCollection c;
    app_list_t first = MakeBatch ();
    auto publish = [&c] (app_list_t list)
    {
      c.refresh             = std::make_unique<library_refresh_s> ();
      c.refresh->state      = 1;
      c.refresh->apps       = std::move (list);
      c.refresh->finalReady = true;
    };
    publish (first);
    c.SwapInPopulatedGames ();
    for (auto _ : state)
    {
      state.PauseTiming ();
      app_list_t again;
      again.reserve (c.games.size ());
      for (const app_list_entry_t& e : c.games)
        again.emplace_back (e.first, std::shared_ptr<app_record_s> (e.second->Clone ()));
      publish (std::move (again));
      state.ResumeTiming ();
      c.SwapInPopulatedGames ();
    }
    state.SetItemsProcessed (state.iterations () * kGames);
  }

  void BM_PresenceCache (benchmark::State& state)
  {
    const world_s& w = World ();
    for (auto _ : state)
    {
      folder_presence_cache_s cache;
      size_t present = 0;
      for (const std::wstring& path : w.installs)
        present += NARO_FolderPresence_IsPresent (cache, path) ? 1 : 0;
      benchmark::DoNotOptimize (present);
    }
    state.SetItemsProcessed (state.iterations () * kGames);
  }

  void BM_ExistenceQueryPerGame (benchmark::State& state)
  {
    const world_s& w = World ();
    for (auto _ : state)
    {
      size_t present = 0;
      for (const std::wstring& path : w.installs)
        present += PathFileExistsW (path.c_str ()) ? 1 : 0;
      benchmark::DoNotOptimize (present);
    }
    state.SetItemsProcessed (state.iterations () * kGames);
  }

  // The registry queries a pass over known games needs and nothing else: each game's
  // profile name and store id looked up once (run after BM_GamesPass, which wrote them).
  void BM_RegistryQueryPerGame (benchmark::State& state)
  {
    const world_s& w = World ();
    HKEY profiles = nullptr, ids = nullptr;
    RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\Profiles", 0, nullptr, 0, KEY_READ, nullptr, &profiles, nullptr);
    RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\AppIds", 0, nullptr, 0, KEY_READ, nullptr, &ids, nullptr);
    for (auto _ : state)
    {
      size_t found = 0;
      for (const std::wstring& path : w.installs)
      {
        wchar_t text [128];
        DWORD   bytes = sizeof (text);
        found += RegQueryValueExW (profiles, path.c_str (), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS ? 1 : 0;
        found += RegQueryValueExW (ids, path.c_str (), nullptr, nullptr, reinterpret_cast<BYTE*> (text), &bytes) == ERROR_SUCCESS ? 1 : 0;
      }
      benchmark::DoNotOptimize (found);
    }
    RegCloseKey (profiles);
    RegCloseKey (ids);
    state.SetItemsProcessed (state.iterations () * kGames);
  }
}

BENCHMARK (BM_GamesPass)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime ();
BENCHMARK (BM_GamesPassAgain)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime ();
BENCHMARK (BM_SortApps)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SwapInUnchanged)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresenceCache)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ExistenceQueryPerGame)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RegistryQueryPerGame)->Unit (benchmark::kMillisecond);

// --phases: the pass's own debug lines (its phases in milliseconds) are kept and printed
// after the run; the logging costs a little of the pass's time.
int main (int argc, char** argv)
{
  ovlog::MemoryAppender* phases = nullptr;
  ov_bench::TakeOption (argc, argv, "--phases", [&] (const char* arg) {
    phases = new ovlog::MemoryAppender ();
    ovlog::Init (ovlog::debug, phases);
  });
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  if (phases != nullptr)
    for (const std::string& line : phases->lines ())
      if (line.find ("[Library Processing] P") != std::string::npos || line.find ("[Library Processing] U") != std::string::npos || line.find ("[Library Processing] L") != std::string::npos)
        std::printf ("%s", line.c_str ());
  return 0;
}
