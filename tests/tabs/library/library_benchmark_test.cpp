// Timings of the library tab's per-frame work over a large library (measured and printed,
// never asserted): one list-view frame, a filter change, one type-to-search keystroke,
// and the injection strategy of a game with twenty launch options.
#include "library_test_support.h"

#include <harness/harness.h>
#include <harness/ui_harness.h>
#include <tabs/library/library_details.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_search.h>
#include <utility/games/games_test_support.h>

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace libtest;

namespace
{
  // Runs the work exactly once and returns its wall time, with no averaging. The steady clock
  // keeps a change of the system time out of the result.
  template <typename F> double Ms (F&& f)
  {
    const auto a = std::chrono::steady_clock::now ();
    f ();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - a).count ();
  }
}

TEST (LibraryBenchmark, FiftyThousandGames)
{
  constexpr uint32_t kGames = 50000;
  std::vector<std::shared_ptr<TestRecord>> records;
  records.reserve (kGames);
  // The titles come out of id order but without repeats, as 7919 shares no factor with 100000: ids
  // 1, 2 and 13 give Game 7919, Game 15838 and Game 2947. The largest product is about 396 million
  // and fits in 32 bits.
  for (uint32_t i = 1; i <= kGames; ++i)
    records.push_back (MakeRecord (i, "Game " + std::to_string (i * 7919u % 100000u)));
  ListScope scope (records);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const auto savedCategories = s.vCategories;
  s.vCategories = { { "Favorites", true }, { "Games", true } };
  NARO_Lib_GetSelection ().paneSize = ImVec2 (400, 900);

  ovtest::UiHarness ui;
  auto frame = [&] {
    ui.Frame ([] {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (500, 950));
      ImGui::Begin ("###BenchHost");
      NARO_UI_LibraryList (1000, ImGui::GetCursorScreenPos (), false, nullptr);
      ImGui::End ();
    });
  };
  // The first frame is left out of the timing, so one-time setup does not count as per-frame work.
  frame ();
  const double listFrame = Ms (frame);

  // Covers what one changed filter text costs: every entry is tested once and its flag written.
  const double filter = Ms ([&] {
    std::strcpy (NARO_Lib_GetFilter ().applied, "game 4");
    for (auto& e : scope.list ())
      e.second->filtered_out = NARO_Lib_IsFilteredOut (e);
  });
  NARO_Lib_ClearFilter ();

  NARO_Lib_SearchState search;
  const double keystroke = Ms ([&] {
    NARO_Lib_SearchStep (search, 1000, "GAME 9", scope.list (), NARO_GamingCollection::GetInstance ().trie);
  });

  gamestest::ScratchHKCU hkcu;
  auto game = MakeRecord (1, "Twenty Options");
  for (int32_t i = 0; i < 20; ++i)
  {
    auto& o = game->launch_configs [i];
    o.id = i;
    // All twenty options name the same program, so the time reflects the number of options and not
    // different files.
    o.executable = o.executable_path = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_child.exe";
    o.blacklisted = o.service_default = 0;
  }
  const double strategy = Ms ([&] { UpdateInjectionStrategy (game.get (), { }); });

  // The figures are only printed, so a slow machine cannot fail the test.
  std::printf ("[ bench    ] list frame %.2f ms, filter %.2f ms, keystroke %.2f ms over %u games; strategy of 20 options %.2f ms\n",
               listFrame, filter, keystroke, kGames, strategy);
  s.vCategories = savedCategories;
}
