// One frame of the library's grid view over 50,000 games (two open sections), at the
// default tile size in a 1280 × 900 grid: the time per frame, and how many tiles asked for
// a thumbnail (only the visible ones should).  Headless: no renderer, no textures.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <tabs/library/library_cover.h>
#include <tabs/library/library_panes.h>
#include <tabs/library/library_state.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  constexpr uint32_t kGames = 50000;

  struct bench_record_s : app_record_store_s<bench_record_s, NARO_Store_Custom>
  {
    explicit bench_record_s (uint32_t id) : app_record_store_s (id) { }
  };

  // No thread is started: each ask is counted by the service's request serial and the
  // slot rests at "done".
  uintptr_t _NoThread (void*, unsigned, unsigned (__stdcall*) (void*), void*, unsigned, unsigned*) { return 0; }
  const naro_artwork_platform_s s_noThreads = { &_NoThread, nullptr, nullptr, nullptr };

  void BM_GridFrame (benchmark::State& state)
  {
    NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
    c.games.clear ();
    c.trie = Trie ();
    for (uint32_t i = 1; i <= kGames; ++i)
    {
      auto r = std::make_shared<bench_record_s> (i);
      r->title_raw = "Game " + std::to_string (i * 7919u % 100000u);
      if (i <= 200)
        r->metadata.Pin = 1;  // a Favorites section before Games
      c.games.emplace_back (r->title_raw, r);
      NARO_GamingCollection::IndexApp (c.games.back (), c.trie);
    }
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    s.vCategories = { { "Favorites", true }, { "Games", true } };
    s.bFadeCovers = false;

    ImGuiContext* ctx = ImGui::CreateContext ();
    ImGuiIO& io = ImGui::GetIO ();
    io.DisplaySize = ImVec2 (1300, 950);
    io.DeltaTime   = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    const auto frame = [] (uint32_t now) {
      ImGui::NewFrame ();
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (1300, 950));
      ImGui::Begin ("###GridBench");
      NARO_UI_LibraryGrid (now, ImVec2 (1280, 900), false);
      ImGui::End ();
      ImGui::Render ();
    };
    frame (1000);  // the layout and the thumbnail size settle
    NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
    NARO_LibraryArtwork_SetPlatform (&s_noThreads);
    const int firstSerial = art.thumbnailRequestSerial;
    uint32_t now = 1000;
    for (auto _ : state)
    {
      // Every frame may start new loads: the running count is the service's to lower.
      NARO_LibraryArtwork::GetInstance ().thumbnailLoadersRunning = 0;
      frame (now += 16);
    }
    NARO_LibraryArtwork_SetPlatform (nullptr);
    state.counters ["games"]         = kGames;
    state.counters ["tiles_loaded"]  = art.thumbnailRequestSerial - firstSerial;
    ImGui::DestroyContext (ctx);
    c.games.clear ();
    c.trie = Trie ();
  }
}

BENCHMARK (BM_GridFrame)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN ();
