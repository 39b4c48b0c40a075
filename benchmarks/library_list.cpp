// The library tab's per-frame work as the library grows: one list-view frame (beside the
// floor, a frame that draws only a plain window), a filter change applied to every game,
// one type-to-search keystroke, and the swap-in of a refresh's records, each at 5,000 and
// at 50,000 games side by side with the growth between them.  A cost that grows faster
// than the library shows as a growth well above 10.  Prints figures; asserts nothing.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include <tabs/library/library_list.h>
#include <tabs/library/library_search.h>
#include <tabs/library/library_state.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/games/naro_library_worker.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/naro_imgui/naro_imgui_config.h>

namespace
{
  struct bench_record_s : app_record_store_s<bench_record_s, NARO_Store_Custom>
  {
    explicit bench_record_s (uint32_t id) : app_record_store_s (id) { }
  };

  template <typename F> double Ms (F&& f)
  {
    const auto a = std::chrono::steady_clock::now ();
    f ();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - a).count ();
  }

  // The median of n runs of f; before (untimed) runs first each time.
  template <typename B, typename F> double Median (int n, B&& before, F&& f)
  {
    std::vector<double> times;
    for (int i = 0; i < n; ++i)
    {
      before ();
      times.push_back (Ms (f));
    }
    std::sort (times.begin (), times.end ());
    return times [times.size () / 2];
  }

  app_list_t MakeGames (uint32_t count)
  {
    app_list_t list;
    list.reserve (count);
    for (uint32_t i = 1; i <= count; ++i)
    {
      auto r = std::make_shared<bench_record_s> (i);
      r->store     = NARO_Store_Custom;
      r->title_raw = r->name = "Game " + std::to_string (i * 7919u % 100000u);
      list.emplace_back (r->title_raw, r);
    }
    return list;
  }

  void Frame (void (*body) (void))
  {
    ImGui::NewFrame ();
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (500, 950));
    ImGui::Begin ("###BenchHost");
    body ();
    ImGui::End ();
    ImGui::Render ();
  }

  void PlainBody (void) { ImGui::TextUnformatted ("floor"); }
  void ListBody  (void) { NARO_UI_LibraryList (1000, ImGui::GetCursorScreenPos (), false, nullptr); }

  struct figures_s
  {
    double floor = 0, listFrame = 0, filter = 0, keystroke = 0, swapIn = 0;
  };

  figures_s Measure (uint32_t count)
  {
    figures_s out;
    NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
    c.games = MakeGames (count);
    c.trie  = Trie ();
    for (app_list_entry_t& e : c.games)
      NARO_GamingCollection::IndexApp (e, c.trie);
    NARO_Lib_GetFilter () = NARO_Lib_FilterState ();
    NARO_Lib_GetSelection ().paneSize = ImVec2 (400, 900);

    const auto none = [] { };
    Frame (&ListBody);  // the first frame lays the list out
    out.floor     = Median (31, none, [] { Frame (&PlainBody); });
    out.listFrame = Median (31, none, [] { Frame (&ListBody); });
    out.filter    = Median (5, none, [&] {
      std::strcpy (NARO_Lib_GetFilter ().applied, "game 4");
      for (app_list_entry_t& e : c.games)
        e.second->filtered_out = NARO_Lib_IsFilteredOut (e);
    });
    NARO_Lib_ClearFilter ();
    for (app_list_entry_t& e : c.games)
      e.second->filtered_out = false;

    NARO_Lib_SearchState search;
    out.keystroke = Median (5, [&] { search = NARO_Lib_SearchState (); }, [&] {
      NARO_Lib_SearchStep (search, 1000, "GAME 9", c.games, c.trie);
    });

    // A refresh that found the same games again, swapped into a collection of its own.
    NARO_GamingCollection swap;
    const auto publish = [&swap] (app_list_t list) {
      swap.refresh             = std::make_unique<library_refresh_s> ();
      swap.refresh->state      = 1;
      swap.refresh->apps       = std::move (list);
      swap.refresh->finalReady = true;
    };
    publish (MakeGames (count));
    swap.SwapInPopulatedGames ();
    out.swapIn = Median (3, [&] {
      app_list_t again;
      again.reserve (swap.games.size ());
      for (const app_list_entry_t& e : swap.games)
        again.emplace_back (e.first, std::shared_ptr<app_record_s> (e.second->Clone ()));
      publish (std::move (again));
    }, [&] { swap.SwapInPopulatedGames (); });

    c.games.clear ();
    c.trie = Trie ();
    return out;
  }
}

int main (void)
{
  ImGui::CreateContext ();
  NARO_ImGui_Configure (NARO_ImGuiConfig_s { });
  ImGuiIO& io = ImGui::GetIO ();
  io.DisplaySize = ImVec2 (1000, 975);
  io.DeltaTime   = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Games", true } };

  const figures_s small = Measure (5000);
  const figures_s large = Measure (50000);

  std::printf ("%-34s %12s %12s %8s\n", "ms (median)", "5,000", "50,000", "growth");
  const auto row = [] (const char* what, double a, double b) {
    std::printf ("%-34s %12.4f %12.4f %8.1f\n", what, a, b, a > 0 ? b / a : 0.0);
  };
  row ("frame floor (a plain window)", small.floor, large.floor);
  row ("list-view frame", small.listFrame, large.listFrame);
  row ("filter change over every game", small.filter, large.filter);
  row ("type-to-search keystroke", small.keystroke, large.keystroke);
  row ("swap-in of a refresh's records", small.swapIn, large.swapIn);
  ImGui::DestroyContext ();
  return 0;
}
