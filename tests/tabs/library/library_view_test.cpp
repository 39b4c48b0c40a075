// The list view's category sections, its icon loads, the store-data step of the frame and
// the cover fades and dimming.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/ui_driver.h>
#include <harness/ui_harness.h>
#include <stores/Steam/steam_appinfo.h>
#include <tabs/library/library_cover.h>
#include <tabs/library/library_list.h>
#include <utility/games/naro_library_worker.h>
#include <utility/naro_imgui/naro_imgui_hover.h>

using namespace libtest;

namespace
{
  // Lists twenty test records through one ListScope and puts back the two shared settings that the
  // tests change.
  class LibraryView : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      savedCategories = s.vCategories;
      savedIcons      = s.bLibraryShowIcons;
      // The offset of 100 gives names from "View Game 101" to "View Game 120", so sorting them as
      // text and by number gives the same order.
      for (uint32_t i = 1; i <= 20; ++i)
        records.push_back (MakeRecord (i, "View Game " + std::to_string (100 + i)));
      // Must come after the loop, because the scope is built from the filled vector.
      scope = std::make_unique<ListScope> (records);
      // The selection outlives a single test, so its pane size and key are set here and no test
      // starts with a row selected by an earlier one.
      NARO_Lib_GetSelection ().paneSize = ImVec2 (400, 900);
      NARO_Lib_GetSelection ().key = NARO_App_NoKey ();
    }
    // Settings live in a singleton and would otherwise carry into later tests. The scope is
    // dropped here, while the records it was built from still exist.
    void TearDown (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.vCategories       = savedCategories;
      s.bLibraryShowIcons = savedIcons;
      scope.reset ();
    }
    // Draws the list once, in a host window fixed at the origin and larger than the 400 by 900
    // pane. Everything a test wants to see in the list must be set before this call.
    void DrawList (void)
    {
      ui.Frame ([] {
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (500, 950));
        ImGui::Begin ("###ListHost");
        NARO_UI_LibraryList (1000, ImGui::GetCursorScreenPos (), false, nullptr);
        ImGui::End ();
      });
    }
    // Sums the state refreshes of the twenty records since they were made. Nothing resets the
    // count between draws, so a test compares running totals.
    int Polls (void) const
    {
      int n = 0;
      for (const auto& r : records)
        n += r->polls;
      return n;
    }

    // Members are destroyed in reverse order, so the UI harness, declared first, outlasts the
    // records and the scope.
    ovtest::UiHarness ui;
    std::vector<std::shared_ptr<TestRecord>> records;
    std::unique_ptr<ListScope> scope;
    std::vector<NARO_Category> savedCategories;
    bool savedIcons = true;
  };
}

TEST_F (LibraryView, ACollapsedCategoryHidesItsRowsAndSkipsTheirStateRefresh)
{
  // Each entry is a section's name and its open flag; "Games" is closed here.
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Games", false } };
  // Two frames are drawn, so a refresh that came one frame late would also be counted.
  DrawList ();
  DrawList ();
  EXPECT_EQ (Polls (), 0);

  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Games", true } };
  DrawList ();
  // The total was 0 before this single draw, so 20 means one refresh for each of the twenty
  // records.
  EXPECT_EQ (Polls (), 20) << "every listed game of an open section";
}

TEST_F (LibraryView, TheFocusTargetsCategoryOpensByItself)
{
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Games", false } };
  // The target is the fourth record, "View Game 104". Its category has to match a stored section
  // name, here the closed one at index 1.
  NARO_Lib_GetListFocusTarget ().key      = Key (*records [3]);
  NARO_Lib_GetListFocusTarget ().category = "Games";
  DrawList ();
  EXPECT_TRUE (NARO_RegistrySettings::GetInstance ().vCategories [1].second) << "stored open";
  // The section was closed before this draw, so a count above 0 shows that its rows were already
  // handled in the frame that opened it.
  EXPECT_GT (Polls (), 0);
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_GetSelection ().key, Key (*records [3]))) << "the target row is selected";
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_GetListFocusTarget ().key, NARO_App_NoKey ())) << "and the target cleared";
}

TEST_F (LibraryView, AtMostEightIconLoadsRunAtOnce)
{
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Games", true } };
  NARO_RegistrySettings::GetInstance ().bLibraryShowIcons = true;
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  const uint8_t savedLoaded = c.libraryLoaded.load ();
  c.libraryLoaded = 1;
  // The counter is shared, so a value left by earlier work would lower the number of loads this
  // test sees started.
  NARO_LibraryArtwork::GetInstance ().iconWorkersRunning = 0;
  DrawList ();
  int asked = 0;
  // Any state other than 0 counts as asked for, whether the load is still running (1) or already
  // applied (2).
  for (const auto& r : records)
    asked += r->icon.state != 0 ? 1 : 0;
  EXPECT_EQ (asked, 8);
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  EXPECT_EQ (art.iconWorkersRunning, 8);

  // Each applied result lets the list start one more.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { art.ApplyWorkerResults (); return art.iconWorkersRunning == 0; }, std::chrono::seconds (20)));
  // With the counter back at 0, this draw can start eight more. Of the twenty records eight are
  // then done, eight are loading and four are still at state 0.
  DrawList ();
  int done = 0, loading = 0;
  for (const auto& r : records)
  {
    done    += r->icon.state == 2 ? 1 : 0;
    loading += r->icon.state == 1 ? 1 : 0;
  }
  EXPECT_EQ (done, 8);
  EXPECT_EQ (loading, 8);
  // Waits for the second batch as well, so no icon load is still counted as running when TearDown
  // drops the scope.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { art.ApplyWorkerResults (); return art.iconWorkersRunning == 0; }, std::chrono::seconds (20)));
  c.libraryLoaded = savedLoaded;
}

// A game whose store data cannot be held in memory loses that data with one line; the
// step goes on to the next game and ends.
TEST_F (LibraryView, StoreDataOutOfMemoryDropsThatGameAndGoesOn)
{
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool savedSteam = s.bLibrarySteam;
  s.bLibrarySteam = true;
  // Two games are due and the earlier one fails, so the test can tell going on to the next game
  // from stopping at the failure.
  records [1]->storeDataDue = records [4]->storeDataDue = true;
  records [1]->storeLoadFails = true;
  // Moving the reader out keeps the shared one intact while the test uses its own; it is moved
  // back at the end.
  auto savedReader = std::move (c.appInfo);
  c.appInfo = std::make_unique<ovValveDataFile> (L"C:\\appcache");
  // The same frame state goes through all three calls, because the pass records its end in it.
  NARO_Lib_FrameState frame;
  ovtest::LogCapture log;

  // True means that a game was handled in this call, and a failed load counts as handled. The
  // second call takes record 4, and the third finds nothing due and returns false.
  EXPECT_TRUE (NARO_Lib_ProcessStoreData (frame));
  EXPECT_EQ (records [1]->storeLoads, 1);
  EXPECT_EQ (log.count ("[Library] Out of memory reading the store data of"), 1u);
  EXPECT_TRUE (NARO_Lib_ProcessStoreData (frame));
  EXPECT_EQ (records [4]->storeLoads, 1);
  EXPECT_FALSE (NARO_Lib_ProcessStoreData (frame));
  EXPECT_TRUE (frame.appInfoDone);
  EXPECT_EQ (records [1]->storeLoads, 1) << "the failed game is not tried again";

  c.appInfo = std::move (savedReader);
  s.bLibrarySteam = savedSteam;
}

TEST_F (LibraryView, StoreDataIsProcessedOneGamePerFrameAndNotWhileSteamRuns)
{
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool savedSteam = s.bLibrarySteam;
  s.bLibrarySteam = true;
  records [2]->storeDataDue = records [5]->storeDataDue = true;
  NARO_Lib_FrameState frame;

  // The move leaves the collection's reader null, which is the case the next line checks.
  auto savedReader = std::move (c.appInfo);
  EXPECT_FALSE (NARO_Lib_ProcessStoreData (frame)) << "no reader yet: the frame does not wait";
  c.appInfo = std::make_unique<ovValveDataFile> (L"C:\\appcache");

  // The reader now exists and two games are due, so the running client is the one thing left that
  // holds the step back.
  c.steam_client_running = true;
  EXPECT_FALSE (NARO_Lib_ProcessStoreData (frame));
  EXPECT_EQ (records [2]->storeLoads, 0) << "none while the Steam client runs";
  c.steam_client_running = false;

  EXPECT_TRUE (NARO_Lib_ProcessStoreData (frame));
  // Adding both counts checks that one game was loaded without fixing which of the two goes first.
  EXPECT_EQ (records [2]->storeLoads + records [5]->storeLoads, 1) << "one game per frame";
  EXPECT_TRUE (NARO_Lib_ProcessStoreData (frame));
  EXPECT_EQ (records [5]->storeLoads, 1);
  EXPECT_FALSE (NARO_Lib_ProcessStoreData (frame));
  EXPECT_TRUE (frame.appInfoDone);

  c.appInfo = std::move (savedReader);
  s.bLibrarySteam = savedSteam;
}

// The frame's timing lines: after each store's poll, a store whose scan ended says how long
// since the previous line; the Xbox line is followed by the total.  The store-data pass
// says when it starts and when it is done, once per refresh.
TEST_F (LibraryView, TimingLinesOfTheStoresAndTheStoreDataPass)
{
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool savedSteam = s.bLibrarySteam;
  s.bLibrarySteam = true;
  ovtest::LogCapture log;
  NARO_Lib_FrameState frame;

  c.preProcessingStarted = true;
  // Steam and EA are marked as ended while Epic is not, so one poll shows both a store that
  // reports and one that stays silent.
  c.storeStepDone [NARO_Slot_Steam] = true;
  c.storeStepDone [NARO_Slot_EA]    = true;
  NARO_Lib_PollStores (frame);
  EXPECT_NE (frame.totalStart, 0u);
  EXPECT_EQ (log.count ("[Library Pre-Processing] Steam took "), 1u);
  EXPECT_EQ (log.count ("[Library Pre-Processing] EA took "), 1u);
  EXPECT_EQ (log.count ("[Library Pre-Processing] Epic took "), 0u) << "a store not scanned says nothing";
  EXPECT_EQ (log.count ("Total process took"), 0u) << "the total follows the Xbox line";
  c.storeStepDone [NARO_Slot_Xbox] = true;
  // The first of these polls writes the Xbox line and the total; the second must add nothing,
  // because the flags were already taken.
  NARO_Lib_PollStores (frame);
  NARO_Lib_PollStores (frame);
  EXPECT_EQ (log.count ("[Library Pre-Processing] Steam took "), 1u) << "each flag is taken once";
  EXPECT_EQ (log.count ("[Library Pre-Processing] Xbox took "), 1u);
  EXPECT_EQ (log.count ("[Library Pre-Processing] Total process took "), 1u);

  records [3]->storeDataDue = true;
  auto savedReader = std::move (c.appInfo);
  c.appInfo = std::make_unique<ovValveDataFile> (L"C:\\appcache");
  c.steam_client_running = false;
  // These flags allow the start and finish lines. Each is used up when its line is written: the
  // first at the call that loads record 3, the second at the call that finds nothing left.
  c.storeDataStarted = c.storeDataFinished = true;
  EXPECT_TRUE (NARO_Lib_ProcessStoreData (frame));
  EXPECT_EQ (log.count ("[AppInfo Processing] Started processing games..."), 1u);
  EXPECT_EQ (log.count ("[AppInfo Processing] Finished processing games!"), 0u);
  EXPECT_FALSE (NARO_Lib_ProcessStoreData (frame));
  EXPECT_EQ (log.count ("[AppInfo Processing] Finished processing games!"), 1u);
  // Clearing the mark makes the step run through again. The two flags stay used up, so neither
  // line is written a second time.
  frame.appInfoDone = false;
  EXPECT_FALSE (NARO_Lib_ProcessStoreData (frame));
  EXPECT_EQ (log.count ("[AppInfo Processing] Started processing games..."), 1u) << "once per refresh";
  EXPECT_EQ (log.count ("[AppInfo Processing] Finished processing games!"), 1u);

  c.appInfo = std::move (savedReader);
  s.bLibrarySteam = savedSteam;
}

// A name wider than the list is explained the way the program explains its items: with
// tooltips switched off it goes to the status bar at once; a name that fits is not.
TEST (LibraryListDrawn, AnOverlongNameIsExplainedLikeEveryItem)
{
  // There is no fixture here, so the test saves and restores the shared settings itself.
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool savedTips = s.bUITooltips;
  const std::vector<NARO_Category> savedCategories = s.vCategories;
  s.vCategories = { { "Favorites", true }, { "Games", true } };
  // The name has 86 characters, 60 of them wide capitals, against a pane 400 wide; "Short" is the
  // counterpart that fits.
  const std::string longName = "A Game Whose Name Runs On " + std::string (60, 'W');
  auto wide  = MakeRecord (1, longName);
  auto small = MakeRecord (2, "Short");
  ListScope scope ({ wide, small });
  NARO_Lib_GetSelection ().paneSize = ImVec2 (400, 900);
  NARO_Lib_GetSelection ().key = NARO_App_NoKey ();
  ovtest::UiDriver d;
  d.SetBody ([] {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (500, 950));
    ImGui::Begin ("###ListHost");
    NARO_UI_LibraryList (1000, ImGui::GetCursorScreenPos (), false, nullptr);
    ImGui::End ();
  });
  s.bUITooltips = false;
  // The status text is compared with the whole long name, so the main window is made 4000 wide and
  // the left part 0 before the first frame.
  NARO_ImGui_MainWindowSize = ImVec2 (4000, 900);
  NARO_StatusBar_LeftWidth  = 0.0f;
  d.Frame (2);
  struct case_s { std::shared_ptr<TestRecord> record; std::string status; };
  for (const case_s& c : { case_s { wide, longName }, case_s { small, "" } })
  {
    SCOPED_TRACE (c.record->name);
    // Without this, the long name from the first case would still be there when the short one is
    // checked.
    NARO_StatusBar_HoverText.clear ();
    ASSERT_TRUE (d.Hover ("###Row" + c.record->GetIDString ()));
    EXPECT_EQ (NARO_StatusBar_HoverText, c.status);
  }
  NARO_StatusBar_HoverText.clear ();
  s.bUITooltips = savedTips;
  s.vCategories = savedCategories;
}

TEST (LibraryAnimations, DimCoversStaysOrFollowsThePointerInSteps)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int savedDim = s.iDimCovers;
  const bool savedFade = s.bFadeCovers;
  // With fading off, the return value depends on the dimming alone.
  s.bFadeCovers = false;
  ovtest::UiHarness ui;
  ui.Frame ([&] {
    NARO_Lib_FrameState f;
    // 0.75 is the dimmed end of the range, the floor to which the last steps return.
    f.dimAlpha = 0.75f;
    s.iDimCovers = 1;
    EXPECT_FALSE (NARO_Lib_StepAnimations (f, 1000, true));
    EXPECT_FLOAT_EQ (f.dimAlpha, 0.75f) << "\"Dim Covers\" 1 keeps covers dimmed";

    s.iDimCovers = 2;
    // One step adds 0.01, so 0.75 becomes 0.76 at time 1016. The call at 1020 comes 4 ms later and
    // changes nothing, and the one at 1032 is a full 16 ms after the last step and goes back down.
    EXPECT_TRUE (NARO_Lib_StepAnimations (f, 1016, true));
    EXPECT_NEAR (f.dimAlpha, 0.76f, 1e-5f);
    EXPECT_TRUE (NARO_Lib_StepAnimations (f, 1020, true)) << "unfinished, so another frame is asked for";
    EXPECT_NEAR (f.dimAlpha, 0.76f, 1e-5f) << "at most one step per 16 ms";
    EXPECT_TRUE (NARO_Lib_StepAnimations (f, 1032, false));
    EXPECT_NEAR (f.dimAlpha, 0.75f, 1e-5f) << "darkens again when not hovered";
    // The value is already 0.75 and the pointer is away, so although 16 ms have passed no further
    // frame is asked for.
    EXPECT_FALSE (NARO_Lib_StepAnimations (f, 1048, false)) << "at the floor nothing is left to do";
  });
  s.iDimCovers  = savedDim;
  s.bFadeCovers = savedFade;
}
