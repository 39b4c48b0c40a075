// Type-to-search: the trie pass, the second-title pass, the substring pass, the commit
// after a pause, and the filter field taking the keys.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/ui_harness.h>
#include <tabs/library/library_search.h>

#include <cstring>

using namespace libtest;

namespace
{
  // Each test drives its own search state against the same four games. "Zzz" shares no text with
  // its second title "Quiet Hours", so a hit on that title cannot come from the title itself.
  class LibrarySearch : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      // The settings object is a singleton that outlives the test, so the old value is kept here
      // and put back in TearDown.
      savedArticles = s.bLibraryIgnoreArticles;
      s.bLibraryIgnoreArticles = true;
      auto alpha  = MakeRecord (1, "Alpha Centauri");
      auto gamma  = MakeRecord (2, "The Gamma Run");
      auto rocket = MakeRecord (3, "Rocket-League.Two");
      auto second = MakeRecord (4, "Zzz");
      second->search_alias = "Quiet Hours";
      scope = std::make_unique<ListScope> (std::vector<std::shared_ptr<TestRecord>> { alpha, gamma, rocket, second });
      state = NARO_Lib_SearchState ();
    }
    void TearDown (void) override
    {
      scope.reset ();
      NARO_RegistrySettings::GetInstance ().bLibraryIgnoreArticles = savedArticles;
    }
    // Runs one search step at time "at", in milliseconds. The state carries over between calls, so
    // a second call continues the same search, and empty keys only let time pass.
    void Type (const std::string& keys, uint32_t at)
    {
      NARO_Lib_SearchStep (state, at, keys, scope->list (), NARO_GamingCollection::GetInstance ().trie);
    }
    // Cuts the highlighted part out of the hint, so it has the title's own casing and not that of
    // the typed text.
    std::string Highlight (void) const { return state.hintText.substr (state.highlightStart, state.highlightLength); }

    bool savedArticles = false;
    std::unique_ptr<ListScope> scope;
    NARO_Lib_SearchState state;
  };
}

TEST_F (LibrarySearch, AnArticleIsSkippedAndTheHighlightStartsAfterIt)
{
  Type ("GA", 1000);
  EXPECT_EQ (state.hintText, "The Gamma Run");
  // "The " takes four characters, so the highlight starts at index 4. Its length is the two typed
  // characters plus one, which gives "Gam".
  EXPECT_EQ (state.highlightStart, 4u);
  EXPECT_EQ (Highlight (), "Gam") << "plus one: the upper-cased title does not begin with the typed text";
  EXPECT_TRUE (NARO_App_KeyEquals (state.pendingKey, { NARO_Store_Custom, 2 }));
}

TEST_F (LibrarySearch, TypingTheArticleFallsToTheSubstringPassAtPositionZero)
{
  Type ("THE G", 1000);
  EXPECT_EQ (state.hintText, "The Gamma Run");
  // Here the match starts at the very beginning of the title, so the length is exactly the five
  // typed characters, without the extra one.
  EXPECT_EQ (state.highlightStart, 0u);
  EXPECT_EQ (Highlight (), "The G");
}

TEST_F (LibrarySearch, ALeadingSpaceIsIgnored)
{
  Type (" AL", 1000);
  EXPECT_STREQ (state.typed, "AL");
  EXPECT_EQ (state.hintText, "Alpha Centauri");
}

TEST_F (LibrarySearch, MinusAndPeriodGoToTheSubstringPass)
{
  Type ("-LEAGUE.", 1000);
  EXPECT_EQ (state.hintText, "Rocket-League.Two");
  // "Rocket" fills indices 0 to 5, so the minus sits at 6. The eight typed characters end just
  // before "Two".
  EXPECT_EQ (state.highlightStart, 6u);
  EXPECT_EQ (Highlight (), "-League.");
}

TEST_F (LibrarySearch, TheSecondTitleMatchesWhenNoTitleDoes)
{
  Type ("QUI", 1000);
  EXPECT_EQ (state.hintText, "Zzz (Quiet Hours)");
  EXPECT_EQ (Highlight (), "Qui");
}

TEST_F (LibrarySearch, APauseCommitsTheMatchAsTheFocusTarget)
{
  Type ("AL", 1000);
  // The comparison is strict: with the last key at 1000, a step at 1850 still waits and one at
  // 1851 commits.
  Type ("", 1000 + NARO_LIB_SEARCH_COMMIT_MS);
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_GetListFocusTarget ().key, NARO_App_NoKey ())) << "850 ms is not yet a pause";
  Type ("", 1000 + NARO_LIB_SEARCH_COMMIT_MS + 1);
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_GetListFocusTarget ().key, { NARO_Store_Custom, 1 }));
  EXPECT_EQ (NARO_Lib_GetListFocusTarget ().category, "Games");
  // A commit also clears the search, so the next key starts a new word instead of extending "AL".
  EXPECT_TRUE (state.hintText.empty ());
  EXPECT_STREQ (state.typed, "");
  EXPECT_EQ (state.lastKeyTime, -1);
}

TEST_F (LibrarySearch, TheTypedTextIsCappedAt1023Bytes)
{
  Type (std::string (2000, 'A'), 1000);
  EXPECT_EQ (std::strlen (state.typed), NARO_LIB_SEARCH_BYTES - 1);
}

TEST_F (LibrarySearch, WithTheFilterFieldActiveNothingIsTyped)
{
  ovtest::UiHarness ui;
  // NARO_Lib_TypeToSearch works on the shared search state and not on the fixture's, so that one
  // is reset before the test and again at its end.
  NARO_Lib_GetSearchState () = NARO_Lib_SearchState ();
  Trie empty;
  ui.Press (ImGuiKey_A);
  ui.Frame ([&] { NARO_Lib_TypeToSearch (true, empty); });
  ui.Release (ImGuiKey_A);
  ui.Frame ([&] { NARO_Lib_TypeToSearch (true, empty); });
  EXPECT_STREQ (NARO_Lib_GetSearchState ().typed, "");

  ui.Press (ImGuiKey_A);
  ui.Frame ([&] { NARO_Lib_TypeToSearch (false, empty); });
  ui.Release (ImGuiKey_A);
  EXPECT_STREQ (NARO_Lib_GetSearchState ().typed, "A") << "without the field active the key is typed";
  EXPECT_EQ (NARO_Lib_GetSearchState ().hintText, "Alpha Centauri");
  NARO_Lib_GetSearchState () = NARO_Lib_SearchState ();
}
