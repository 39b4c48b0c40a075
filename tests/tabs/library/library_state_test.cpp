// Selection, filter and categories; the list helpers (multi-selection, context click,
// drop zones, scrolling while dragging, fades).
#include "harness/launcher/library_tab_test_support.h"

#include <harness/ui_harness.h>
#include <harness/launcher/games_test_support.h>

#include <cstring>

using namespace libtest;

// ---- Filter ------------------------------------------------------------------------------

TEST (LibraryFilter, MatchesTitlesSecondTitlesAndCategoriesWithAsciiFolding)
{
  // "shown" is the opposite of what NARO_Lib_IsFilteredOut returns, hence the negation in the
  // check below.
  struct row_s { const char* filter; const char* title; const char* second; const char* category; bool shown; };
  const row_s rows [] = {
    { "",        "Anything",      "",            "",          true  },  // empty filter: everything shows
    { "ac",      "Zeta",          "",            "ACTION",    true  },  // two letters on an upper-case category
    { "ac",      "Zeta",          "",            "Puzzles",   false },
    { "\xC3\xA9", "Caf\xC3\xA9",  "",            "",          true  },  // a non-ASCII byte matched exactly
    { "\xC3\x89", "Caf\xC3\xA9",  "",            "",          false },  // É is not folded onto é
    { "lost",    "Zeta",          "The Lost Ones", "",        true  },  // the second title
    { "ZETA",    "zeta two",      "",            "",          true  },
  };
  for (const row_s& row : rows)
  {
    // Each row gets a new record and list, so nothing left on a record by one row can influence
    // the next.
    auto r = MakeRecord (10, row.title);
    r->search_alias      = row.second;
    r->metadata.Category = row.category;
    ListScope scope ({ r });
    // The text goes straight into the applied buffer, past the edit buffer. The row with the empty
    // filter is copied as well, which ends the string at once.
    std::strcpy (NARO_Lib_GetFilter ().applied, row.filter);
    EXPECT_EQ (! NARO_Lib_IsFilteredOut (scope.list ().front ()), row.shown) << "filter '" << row.filter << "' on " << row.title;
  }
}

TEST (LibraryFilter, ClearEmptiesBothBuffersAndShowsEveryGame)
{
  auto a = MakeRecord (1, "A"), b = MakeRecord (2, "B");
  // Both games start out hidden, and the flags are read right after the clear, without a frame in
  // between.
  a->filtered_out = b->filtered_out = true;
  ListScope scope ({ a, b });
  std::strcpy (NARO_Lib_GetFilter ().editBuffer, "x");
  std::strcpy (NARO_Lib_GetFilter ().applied, "x");
  NARO_Lib_ClearFilter ();
  EXPECT_FALSE (NARO_Lib_GetFilter ().IsApplied ());
  EXPECT_EQ (NARO_Lib_GetFilter ().editBuffer [0], '\0');
  EXPECT_FALSE (a->filtered_out);
  EXPECT_FALSE (b->filtered_out);
}

// ---- Categories ------------------------------------------------------------------------

TEST (LibraryCategories, FavoritesComeFromThePinOrTheStoreFavourite)
{
  // The pin has three states: 1 makes a favourite, 0 rules it out whatever the store says, and -1
  // leaves the decision to the store. Favorites wins over the game's own category, so pin -1 with
  // a store favourite gives "Favorites" even for "RPG". Without a favourite the own category
  // counts, and an empty one becomes "Games".
  struct row_s { int32_t pin; int favorite; const char* own; const char* expected; };
  const row_s rows [] = {
    { 1,  0, "",       "Favorites" },  // pinned
    { -1, 1, "RPG",    "Favorites" },  // unset pin, the store's favourite
    { 0,  1, "",       "Games"     },  // pin 0 is never a favourite
    { 0,  1, "RPG",    "RPG"       },
    { -1, 0, "",       "Games"     },
  };
  for (const row_s& row : rows)
  {
    TestRecord r (5);
    r.metadata.Pin      = row.pin;
    r.favorite          = row.favorite;
    r.metadata.Category = row.own;
    EXPECT_EQ (NARO_Lib_GetCategoryName (r), row.expected) << "pin " << row.pin << ", favourite " << row.favorite;
  }
}

TEST (LibraryCategories, AddCategoryRefusesBuiltInsAndStoresANewOneInPlace)
{
  gamestest::ScratchHKCU hkcu;
  // NARO_Lib_AddCategory stores its result, so the test stops here if the scratch key is not
  // ready.
  ASSERT_TRUE (hkcu.ok ());
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const auto saved = s.vCategories;
  // "Favorites" and "Games" frame the user's own categories, which are in alphabetical order.
  // "Mike" therefore has to land between "Alpha" and "Zulu", with "Games" still last.
  s.vCategories = { { "Favorites", true }, { "Alpha", true }, { "Zulu", false }, { "Games", true } };

  EXPECT_FALSE (NARO_Lib_AddCategory (""));
  EXPECT_FALSE (NARO_Lib_AddCategory ("Games"));
  EXPECT_FALSE (NARO_Lib_AddCategory ("Alpha"));
  ASSERT_TRUE (NARO_Lib_AddCategory ("Mike"));

  const std::vector<std::wstring> names  = s.regKVCategories.getValue ();
  const std::vector<std::wstring> states = s.regKVCategoriesState.getValue ();
  // Names and states are two separate lists tied together only by position. A differing length
  // would give categories the state of a neighbour.
  ASSERT_EQ (names.size (), states.size ());
  // The size serves as "not found". The assertion after the loop then stops the test before the
  // index is used to read either list.
  size_t at = names.size ();
  for (size_t i = 0; i < names.size (); ++i)
    if (names [i] == L"Mike")
      at = i;
  ASSERT_LT (at, names.size ()) << "stored in \"Categories\"";
  EXPECT_EQ (names [at - 1], L"Alpha") << "sorted into its place";
  EXPECT_EQ (states [at], L"0") << "its state at the same position";
  EXPECT_EQ (names.back (), L"Games");
  s.vCategories = saved;
}

TEST (LibraryText, TemplateToPrintfEscapesPercentAndReplacesTheFirstPlaceholderOnly)
{
  // The result is meant as a printf format, so a literal percent sign has to be doubled: "100%
  // size: {0}" becomes "100%% size: %d". Only one conversion is inserted, because a second one
  // would read an argument that the caller does not pass. Doubled braces come out as single ones,
  // and a text without a placeholder gets no conversion added.
  struct row_s { const char* templ; const char* expected; };
  const row_s rows [] = {
    { "Cover size: {0}",    "Cover size: %d"    },
    { "100% size: {0}",     "100%% size: %d"    },
    { "{0} and {0}",        "%d and {0}"        },
    { "{{literal}} {0}",    "{literal} %d"      },
    { "no placeholder",     "no placeholder"    },
  };
  for (const row_s& row : rows)
  {
    std::string out;
    EXPECT_EQ (NARO_UI_TemplateToPrintf (out, row.templ, "%d"), row.expected) << row.templ;
  }
}

TEST (LibraryViewOptions, ChoosingGridViewStoresViewAndChoiceTogether)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int  savedView   = s.iLibraryView;
  const bool savedChosen = s.bLibraryViewChosen;
  // One call has to update three things: the stored view, the stored mark that a choice was made,
  // and the value that NARO_Lib_IsGridView reads.
  NARO_Lib_SetLibraryView (1);
  EXPECT_EQ (s.regKVLibraryView.getValue (), 1);
  EXPECT_TRUE (s.regKVLibraryViewChosen.getValue ());
  EXPECT_TRUE (NARO_Lib_IsGridView ());
  // These members belong to the shared settings object; without this, later tests would start in
  // grid view.
  s.iLibraryView = savedView;
  s.bLibraryViewChosen = savedChosen;
}

TEST (LibraryViewOptions, TouchModeForcesLargeIcons)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool savedTouch = s.bTouchInputMode, savedLarge = s.bUILargeIcons;
  // The setting is off, so a true answer below can only come from touch mode.
  s.bUILargeIcons   = false;
  s.bTouchInputMode = true;
  EXPECT_TRUE (NARO_Lib_LargeIconsShown ());
  {
    // The options are drawn once while touch mode forces large icons, because drawing them must
    // not write the forced value back into the setting. The check after the block would notice
    // that.
    ovtest::UiHarness ui;
    ui.Frame ([] { NARO_UI_LibraryListOptions (); });
  }
  EXPECT_FALSE (s.bUILargeIcons) << "the setting itself is not changed";
  // With touch mode off the answer follows the setting again, which is still false.
  s.bTouchInputMode = false;
  EXPECT_FALSE (NARO_Lib_LargeIconsShown ());
  s.bTouchInputMode = savedTouch;
  s.bUILargeIcons   = savedLarge;
}

// ---- Selection on a swap -------------------------------------------------------------------

TEST (LibrarySelection, KeptOnlyWhenListedAndLastSelectedNamesNoOtherListedGame)
{
  auto a = MakeRecord (1, "A"), b = MakeRecord (2, "B");
  ListScope scope ({ a, b });
  // A key that belongs to neither listed game; it stands for a game that has left the list.
  const naro_app_key_t none { 3, 99 };
  EXPECT_TRUE  (NARO_Lib_KeepSelection (scope.list (), Key (*a), Key (*a)));
  EXPECT_TRUE  (NARO_Lib_KeepSelection (scope.list (), Key (*a), none)) << "last selected not listed";
  // Both keys are listed but differ, so the selection is given up. In the case before, the last
  // selected key also differs, but as it is not in the list it has no say.
  EXPECT_FALSE (NARO_Lib_KeepSelection (scope.list (), Key (*a), Key (*b))) << "last selected names another listed game";
  EXPECT_FALSE (NARO_Lib_KeepSelection (scope.list (), none, Key (*a))) << "the selection left the list";
}

TEST (LibrarySelection, ResetReturnsToTheFrameworkEntryOrToNothing)
{
  NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
  // Starts from an ordinary game with a category, so that the reset has both a key and a category
  // to replace. The first reset relies on defaultToFramework being true at this point.
  sel.key = { 3, 7 };
  sel.category = "RPG";
  NARO_Lib_SelectionReset (sel);
  EXPECT_TRUE (NARO_App_KeyEquals (sel.key, NARO_App_FrameworkKey ()));
  EXPECT_TRUE (sel.category.empty ());
  sel.defaultToFramework = false;
  NARO_Lib_SelectionReset (sel);
  EXPECT_TRUE (NARO_App_KeyEquals (sel.key, NARO_App_NoKey ()));
  // The selection is shared between tests, so the flag goes back to the value the first half of
  // this test relies on.
  sel.defaultToFramework = true;
}

// ---- Multi-selection -------------------------------------------------------------------------

class LibraryMultiSelect : public ::testing::Test
{
protected:
  // Builds four games in list order, where records [i] has the id i + 1. They have no category of
  // their own and so fall under "Games", which has to be expanded for them to be selectable.
  void SetUp (void) override
  {
    for (uint32_t i = 1; i <= 4; ++i)
      records.push_back (MakeRecord (i, "Game " + std::to_string (i)));
    scope = std::make_unique<ListScope> (records);
    // A Ctrl click takes the single selection along, so a key left by an earlier test would turn
    // up in the results here.
    NARO_Lib_GetSelection ().key = NARO_App_NoKey ();
    savedCategories = NARO_RegistrySettings::GetInstance ().vCategories;
    NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Games", true } };
  }
  void TearDown (void) override
  {
    scope.reset ();
    NARO_RegistrySettings::GetInstance ().vCategories = savedCategories;
  }
  std::vector<NARO_Category> savedCategories;
  // Returns a copy, so a result that was fetched earlier does not change with later clicks.
  std::vector<naro_app_key_t> Selected (void) { return NARO_Lib_GetMultiSelection ().keys; }

  std::vector<std::shared_ptr<TestRecord>> records;
  std::unique_ptr<ListScope> scope;
};

TEST_F (LibraryMultiSelect, ShiftWithoutAnchorOrSelectionSelectsTheClickedGame)
{
  // The two flags are Ctrl and Shift, in that order. The return value is true only when the click
  // removed a game, so selecting one gives false.
  EXPECT_FALSE (NARO_Lib_HandleMultiSelectClickEx (records [1].get (), false, true));
  EXPECT_EQ (Selected (), std::vector<naro_app_key_t> { Key (*records [1]) });
}

TEST_F (LibraryMultiSelect, ShiftRangeKeepsEarlierGamesOnlyWithCtrl)
{
  NARO_Lib_GetMultiSelection ().keys   = { Key (*records [3]) };
  // The anchor is the third game and the click lands on the first, so the range runs upwards in
  // the list. It covers games 1 to 3, and with Ctrl the fourth stays selected, which makes four.
  NARO_Lib_GetMultiSelection ().anchor = Key (*records [2]);
  NARO_Lib_HandleMultiSelectClickEx (records [0].get (), true, true);
  EXPECT_EQ (Selected ().size (), 4u) << "three added to the one selected before";

  // Only the keys are set again. The anchor is still the one from before the first click, so this
  // also fails if a Shift click moves it.
  NARO_Lib_GetMultiSelection ().keys = { Key (*records [3]) };
  NARO_Lib_HandleMultiSelectClickEx (records [0].get (), false, true);
  // Without Ctrl the fourth game is dropped. The keys come in list order although the range was
  // drawn from the bottom up.
  EXPECT_EQ (Selected (), (std::vector<naro_app_key_t> { Key (*records [0]), Key (*records [1]), Key (*records [2]) }));
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_GetMultiSelection ().anchor, Key (*records [2]))) << "the anchor stays";
}

TEST_F (LibraryMultiSelect, CtrlTogglesAndTakesTheSingleSelectionAlong)
{
  // The first game is only the single selection here. The Ctrl click on the third must put it into
  // the multi-selection ahead of the clicked one, or the user would lose it.
  NARO_Lib_GetSelection ().key = Key (*records [0]);
  EXPECT_FALSE (NARO_Lib_HandleMultiSelectClickEx (records [2].get (), true, false));
  EXPECT_EQ (Selected (), (std::vector<naro_app_key_t> { Key (*records [0]), Key (*records [2]) }));
  EXPECT_TRUE (NARO_Lib_HandleMultiSelectClickEx (records [0].get (), true, false)) << "a removal";
  EXPECT_EQ (Selected (), std::vector<naro_app_key_t> { Key (*records [2]) });
}

TEST_F (LibraryMultiSelect, ACollapsedCategoryIsNotSelectable)
{
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Games", false } };
  EXPECT_FALSE (NARO_Lib_IsSelectableInList (records [0].get ()));
  // A category that is missing from vCategories counts as expanded, so its games stay selectable.
  records [1]->metadata.Category = "Unlisted";
  EXPECT_TRUE (NARO_Lib_IsSelectableInList (records [1].get ())) << "a category without a state entry";
}

TEST_F (LibraryMultiSelect, PlainClickOrAnUnselectableGameEmptiesTheSelection)
{
  NARO_Lib_GetMultiSelection ().keys = { Key (*records [0]), Key (*records [1]) };
  // A plain click only empties the multi-selection; the clicked game is not added to it.
  EXPECT_FALSE (NARO_Lib_HandleMultiSelectClickEx (records [2].get (), false, false));
  EXPECT_TRUE (Selected ().empty ());
  NARO_Lib_GetMultiSelection ().keys = { Key (*records [0]) };
  // Hidden by the filter, the fourth game cannot be selected. A Ctrl click on it does not leave
  // the selection alone but empties it.
  records [3]->filtered_out = true;
  EXPECT_FALSE (NARO_Lib_HandleMultiSelectClickEx (records [3].get (), true, false));
  EXPECT_TRUE (Selected ().empty ());
}

TEST_F (LibraryMultiSelect, ContextClickOpensTheMultiMenuOnlyWithTwoVisibleGames)
{
  NARO_Lib_GetMultiSelection ().keys = { Key (*records [0]), Key (*records [1]) };
  EXPECT_TRUE (NARO_Lib_HandleContextClick (records [1].get ()));
  EXPECT_TRUE (NARO_Lib_GetMultiSelection ().menuRequest);
  EXPECT_EQ (Selected ().size (), 2u) << "kept";

  // The request is lowered by hand, so that the check after the second click does not see the one
  // raised by the first.
  NARO_Lib_GetMultiSelection ().menuRequest = false;
  // Two keys are still selected but only one game is visible. The count goes by visible games, so
  // no multi menu is requested and the selection is emptied.
  records [0]->filtered_out = true;
  EXPECT_FALSE (NARO_Lib_HandleContextClick (records [1].get ())) << "one of the two is filtered out";
  EXPECT_FALSE (NARO_Lib_GetMultiSelection ().menuRequest);
  EXPECT_TRUE (Selected ().empty ());
}

TEST (LibraryRecord, IsBlockedByUpdateUnlessTheStoreAllowsIt)
{
  TestRecord r (1);
  EXPECT_FALSE (r.IsBlockedByUpdate ());
  r.status.updating = 1;
  EXPECT_TRUE (r.IsBlockedByUpdate ());
  // The update is still running; only the store's answer has changed, and that alone lifts the
  // block.
  r.whileUpdating = true;  // a store that launches during an update (Ubisoft Connect)
  EXPECT_FALSE (r.IsBlockedByUpdate ());
}

// ---- Drop zones, scrolling, fades --------------------------------------------------------

TEST (LibraryDropZones, ZonesLiveForTheirFrameAndTheNextAndClippedOnesNeverCount)
{
  // The first argument of the calls below is the frame number and the last one the mouse position.
  // A registration returns whether the mouse is inside the zone.
  const ImVec4 clip (0, 0, 100, 100);
  const naro_app_key_t a { 3, 1 }, b { 3, 2 };
  EXPECT_TRUE (NARO_Lib_RegisterDropZoneEx (500, ImVec2 (10, 10), ImVec2 (50, 30), a, clip, true, ImVec2 (10, 10)))
    << "left and top edges count";
  // The mouse is at x 50, exactly the zone's right edge, while y 50 lies well within 40 to 60.
  // Leaving out that edge keeps two zones that touch from both claiming the same point.
  EXPECT_FALSE (NARO_Lib_RegisterDropZoneEx (500, ImVec2 (10, 40), ImVec2 (50, 60), b, clip, true, ImVec2 (50, 50)))
    << "the right edge does not";
  // The mouse is inside the zone itself, but the zone starts at y 120 and the clip rectangle ends
  // at 100.
  EXPECT_FALSE (NARO_Lib_RegisterDropZoneEx (500, ImVec2 (10, 120), ImVec2 (50, 150), b, clip, true, ImVec2 (20, 130)))
    << "scrolled out of the clip rectangle";
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_FindDropZone (500, ImVec2 (20, 20)), a));
  // The clipped zone is not found by a lookup either, so a game that is scrolled out of view
  // cannot become a drop target.
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_FindDropZone (500, ImVec2 (20, 130)), NARO_App_NoKey ()));
  // Nothing has been registered for frame 501 yet. Because the zones of frame 500 still count, a
  // lookup made before the list is drawn finds its target.
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_FindDropZone (501, ImVec2 (20, 20)), a)) << "the previous frame counts";
  // Registering the first zone of frame 501 must not throw away those of frame 500, which the next
  // lookup still needs. At frame 502 only this small zone is left, and the mouse is not in it.
  NARO_Lib_RegisterDropZoneEx (501, ImVec2 (0, 90), ImVec2 (5, 95), b, clip, false, ImVec2 ());
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_FindDropZone (501, ImVec2 (20, 20)), a));
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_FindDropZone (502, ImVec2 (20, 20)), NARO_App_NoKey ()))
    << "two frames ago does not";
}

TEST (LibraryAutoScroll, FactorAndSpeedFollowTheEdgeZones)
{
  // The zone is 48 pixels times the scale, but at most a quarter of the window height. At height
  // 400 the limit is 100, so 48 and 72 stand; at height 100 it is 25.
  EXPECT_FLOAT_EQ (NARO_Lib_AutoScrollZone (1.0f, 400.0f), 48.0f);
  EXPECT_FLOAT_EQ (NARO_Lib_AutoScrollZone (1.0f, 100.0f), 25.0f) << "a quarter of a short window";
  EXPECT_FLOAT_EQ (NARO_Lib_AutoScrollZone (1.5f, 400.0f), 72.0f);

  // The factor grows from 0 at the inner end of a zone to 1 at the window's edge, negative at the
  // top: y 24 gives -(48 - 24) / 48 = -0.5. The speed is 1200 pixels per second times the factor,
  // but at least 240 once the mouse is in a zone. At y 45.6 the factor is -0.05, which would be 60
  // and is raised to 240. Outside the zones the step stays 0.
  struct row_s { float y; float factor; float step; };
  // top 0, bottom 400, zone 48, scale 1, 1/60 s frames
  const row_s rows [] = {
    { 0.0f,   -1.0f,  -1200.0f / 60.0f },
    { 24.0f,  -0.5f,  -600.0f / 60.0f  },
    { 45.6f,  -0.05f, -240.0f / 60.0f  },  // below 0.2 the speed floor holds
    { 200.0f, 0.0f,   0.0f             },
    { 400.0f, 1.0f,   1200.0f / 60.0f  },
  };
  for (const row_s& row : rows)
  {
    const float f = NARO_Lib_AutoScrollFactor (row.y, 0.0f, 400.0f, 48.0f);
    EXPECT_NEAR (f, row.factor, 1e-4f) << "y " << row.y;
    EXPECT_NEAR (NARO_Lib_AutoScrollStep (f, 1.0f, 1.0f / 60.0f), row.step, 1e-3f) << "y " << row.y;
  }
  // At full speed 0.5 s would scroll 600 pixels; clamped to 0.05 s it is 1200 * 0.05 = 60, so one
  // slow frame does not make the list jump.
  EXPECT_NEAR (NARO_Lib_AutoScrollStep (1.0f, 1.0f, 0.5f), 60.0f, 1e-3f) << "the frame time is clamped to 0.05 s";
}

TEST (LibraryFadeIn, RestartsAfterASkippedFrameAndIsOneWithoutFades)
{
  NARO_Lib_FadeIn fade;
  EXPECT_FLOAT_EQ (fade.GetAlphaAt (10, true), 0.0f);
  // Reading the alpha does not advance the fade; each Step adds 0.05.
  fade.Step ();
  EXPECT_FLOAT_EQ (fade.GetAlphaAt (11, true), 0.05f) << "drawn in consecutive frames";
  fade.Step ();
  // Frame 12 was never drawn, so the two steps taken so far are discarded and the fade starts
  // again at 0.
  EXPECT_FLOAT_EQ (fade.GetAlphaAt (13, true), 0.0f) << "a skipped frame restarts it";
  // With fades off the alpha is 1 at once, although the fade had just restarted.
  EXPECT_FLOAT_EQ (fade.GetAlphaAt (14, false), 1.0f);
}
