// The grid view drawn: its category sections, selection by click without scrolling, an
// outside selection brought into view, and the confirm key's short press and long press;
// the tab's frame around it: the grid beside the list, its visible set and unload pass, and
// its thumbnails let go in list view.
#include "library_art_fakes.h"
#include "harness/launcher/library_tab_test_support.h"

#include <harness/log_capture.h>
#include <harness/ui_driver.h>
#include <harness/ui_harness.h>
#include <imgui_internal.h>
#include <tabs/library/library_cover.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_menus.h>
#include <tabs/library/library_panes.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/games/naro_library_worker.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>

#include <atomic>
#include <cstring>

using namespace libtest;

namespace
{
  class LibraryGrid : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      saved = { s.vCategories, s.iLibraryGridSize, s.bLibraryGridTitles, s.bFadeCovers };
      s.iLibraryGridSize   = 80;
      s.bLibraryGridTitles = false;
      s.bFadeCovers        = false;
      s.vCategories = { { "Favorites", true }, { "Games", true } };
      for (uint32_t i = 1; i <= 20; ++i)
        records.push_back (MakeRecord (i, "Grid Game " + std::to_string (100 + i)));
      for (size_t i = 0; i < 4; ++i)
        records [i]->metadata.Pin = 1;  // the first four form the Favorites section
      scope = std::make_unique<ListScope> (records);
      NARO_Lib_GetMenuRequests ().gameContextMenu = false;
    }
    void TearDown (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.vCategories        = saved.categories;
      s.iLibraryGridSize   = saved.gridSize;
      s.bLibraryGridTitles = saved.titles;
      s.bFadeCovers        = saved.fade;
      NARO_Lib_GetMenuRequests ().gameContextMenu = false;
      scope.reset ();
    }
    // A grid 200 high: the first row of each section fits, the next is cut off.
    static void Body (void)
    {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (500, 950));
      ImGui::Begin ("###GridHost");
      NARO_UI_LibraryGrid (1000, ImVec2 (480, 200), false);
      ImGui::End ();
    }
    void Draw (int frames = 1)
    {
      for (int i = 0; i < frames; ++i)
        ui.Frame (Body);
    }
    static float GridScrollY (void)
    {
      for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr (w->Name, "###GameGrid") != nullptr)
          return w->Scroll.y;
      ADD_FAILURE () << "no grid child";
      return -1;
    }
    int Polls (void) const
    {
      int n = 0;
      for (const auto& r : records)
        n += r->polls;
      return n;
    }
    // Moves the pointer over a tile of the given record inside [min, max]; false when none.
    bool HoverTile (const TestRecord& r, ImVec2 min, ImVec2 max, ImVec2* at)
    {
      const naro_app_key_t key = Key (r);
      return ui.Seek (min, max, 4.0f, Body, [key] {
        return NARO_Lib_LastHovered.frame == ImGui::GetFrameCount () && NARO_App_KeyEquals (NARO_Lib_LastHovered.key, key);
      }, at);
    }

    struct saved_s { std::vector<NARO_Category> categories; int gridSize; bool titles; bool fade; } saved;
    ovtest::UiHarness ui;
    std::vector<std::shared_ptr<TestRecord>> records;
    std::unique_ptr<ListScope> scope;
  };
}

TEST_F (LibraryGrid, SectionsFollowTheListsCategories)
{
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Games", false } };
  Draw ();
  EXPECT_EQ (Polls (), 4) << "only the open Favorites section's games";
  ImVec2 at;
  EXPECT_FALSE (HoverTile (*records [10], ImVec2 (10, 10), ImVec2 (480, 200), &at)) << "a collapsed section draws no tiles";

  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Games", true } };
  for (auto& r : records)
    r->polls = 0;
  Draw ();
  EXPECT_EQ (Polls (), 20);
  EXPECT_TRUE (HoverTile (*records [0], ImVec2 (10, 10), ImVec2 (480, 100), &at));
}

TEST_F (LibraryGrid, AClickedTileStaysWhereItIsAnOutsideSelectionIsBroughtIntoView)
{
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", false }, { "Games", true } };
  Draw (2);
  ASSERT_FLOAT_EQ (GridScrollY (), 0.0f);

  // The lowest tile under the pointer: one of the second row, cut off by the grid's edge.
  ImVec2 at;
  int clicked = -1;
  for (float y = 224; y > 100 && clicked < 0; y -= 4)
    if (ui.Seek (ImVec2 (10, y), ImVec2 (480, y), 4.0f, Body, [] { return NARO_Lib_LastHovered.frame == ImGui::GetFrameCount (); }, &at))
      for (size_t i = 0; i < records.size (); ++i)
        if (NARO_App_KeyEquals (NARO_Lib_LastHovered.key, Key (*records [i])))
          clicked = static_cast<int> (i);
  ASSERT_GE (clicked, 8) << "a tile below the first row of Games";
  ui.Click (at, Body);
  Draw (3);
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_GetSelection ().key, Key (*records [static_cast<size_t> (clicked)])));
  EXPECT_FLOAT_EQ (GridScrollY (), 0.0f) << "a click in the grid does not scroll it";

  // A selection made elsewhere: the last game, far below.
  NARO_Lib_GetSelection ().key = Key (*records.back ());
  NARO_Lib_GetListFocusTarget ().listChanged = true;
  Draw (3);
  EXPECT_GT (GridScrollY (), 0.0f) << "the grid scrolls to the selected tile";
  EXPECT_FALSE (NARO_Lib_GetListFocusTarget ().listChanged);
}

TEST_F (LibraryGrid, ConfirmLaunchesOnAShortPressAndOpensTheMenuOnAHold)
{
  ImVec2 at;
  ASSERT_TRUE (HoverTile (*records [0], ImVec2 (10, 10), ImVec2 (480, 150), &at));
  ui.Click (at, Body);  // selects the tile and gives it the navigation focus
  ASSERT_TRUE (NARO_App_KeyEquals (NARO_Lib_GetSelection ().key, Key (*records [0])));
  NARO_Lib_GetSelection ().record = records [0].get ();  // the library frame's part
  NARO_LaunchRequest.requested = false;
  Draw ();

  ovtest::UiHarness::Press (ImGuiKey_Enter);
  Draw ();
  ovtest::UiHarness::Release (ImGuiKey_Enter);
  Draw ();
  EXPECT_TRUE (NARO_LaunchRequest.requested) << "a short Enter launches";
  EXPECT_FALSE (NARO_Lib_GetMenuRequests ().gameContextMenu);

  NARO_LaunchRequest.requested = false;
  ovtest::UiHarness::Press (ImGuiKey_GamepadFaceDown);
  for (int i = 0; i < 60 && ! NARO_Lib_GetMenuRequests ().gameContextMenu; ++i)
    Draw ();
  EXPECT_TRUE (NARO_Lib_GetMenuRequests ().gameContextMenu) << "holding A opens the game menu";
  ovtest::UiHarness::Release (ImGuiKey_GamepadFaceDown);
  Draw ();
  EXPECT_FALSE (NARO_LaunchRequest.requested) << "the long press does not launch";

  // The grid's double click refuses a running game.
  records [0]->status.running = 1;
  ui.Click (at, Body);
  ui.Click (at, Body);
  EXPECT_FALSE (NARO_LaunchRequest.requested);
  records [0]->status.running = 0;
  ui.Click (at, Body);
  ui.Click (at, Body);
  EXPECT_TRUE (NARO_LaunchRequest.requested) << "and launches an idle one";
}

namespace
{
  // The texture rectangle a tile's image was drawn with, found by its texture in the grid's
  // draw list; false when no image of that texture was drawn.
  bool DrawnUVs (ID3D11ShaderResourceView* view, ImVec2* min, ImVec2* max)
  {
    for (ImGuiWindow* w : GImGui->Windows)
    {
      if (std::strstr (w->Name, "###GameGrid") == nullptr)
        continue;
      const ImDrawList* dl = w->DrawList;
      bool found = false;
      for (const ImDrawCmd& cmd : dl->CmdBuffer)
      {
        if (cmd.TexRef._TexData != nullptr || cmd.TexRef._TexID != reinterpret_cast<ImTextureID> (view))
          continue;
        for (unsigned i = 0; i < cmd.ElemCount; ++i)
        {
          const ImVec2 uv = dl->VtxBuffer [static_cast<int> (cmd.VtxOffset + dl->IdxBuffer [static_cast<int> (cmd.IdxOffset + i)])].uv;
          *min = found ? ImMin (*min, uv) : uv;
          *max = found ? ImMax (*max, uv) : uv;
          found = true;
        }
      }
      return found;
    }
    return false;
  }
  ID3D11ShaderResourceView* FakeView (uintptr_t n) { return reinterpret_cast<ID3D11ShaderResourceView*> (n * 0x1000); }
}

TEST_F (LibraryGrid, TilesPlayTheAnimatedThumbnailElseTheAnimatedCoverElseTheStill)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  // Not real textures: nothing to release, whatever the outcome.
  struct forget_s
  {
    std::vector<std::shared_ptr<TestRecord>>& records;
    ~forget_s (void)
    {
      for (auto& r : records)
      {
        r->thumbnail.view = nullptr;
        r->thumbnail.path.clear ();
      }
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.animThumbnails.clear ();
      art.animThumbnailBytes = 0;
      art.animCoverFrames.clear ();
      art.animCoverFrameEnds.clear ();
      art.animCoverKey        = NARO_App_NoKey ();
      art.animCoverState      = 0;
      art.animCoverLoopLength = art.animCoverClockOffset = 0;
    }
  } forget { records };
  // Game 0: an animated thumbnail of three frames side by side, 100 ms each; game 1: the
  // full-size animated cover is loaded; game 2: only its still thumbnail.
  for (int i = 0; i < 3; ++i)
    records [static_cast<size_t> (i)]->thumbnail.view = FakeView (static_cast<uintptr_t> (1 + i));
  auto anim = std::make_unique<NARO_LibraryArtwork::anim_thumbnail_s> ();
  anim->key        = Key (*records [0]);
  anim->sourcePath = records [0]->thumbnail.path = L"C:\\covers\\g0.gif";
  anim->state      = NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE;
  anim->frames     = { FakeView (10), FakeView (10), FakeView (10) };  // one sheet
  anim->frameSize [0] = 80;  anim->frameSize [1] = 120;  // the tile's own shape: nothing cropped
  anim->frameEnds  = { 100000, 200000, 300000 };
  anim->loopLength = 300000;
  anim->clockStart = 400000;
  for (int f = 0; f < 3; ++f)
    anim->frameUVs.push_back ({ { f / 3.0f, 0.0f }, { (f + 1) / 3.0f, 1.0f } });
  art.animThumbnails.push_back (std::move (anim));
  NARO_CurrentTimeUs = 1000000;
  // Paused a little way into its only frame.
  art.animCoverKey         = Key (*records [1]);
  art.animCoverState       = NARO_LibraryArtwork::ANIM_COVER_PLAYING;
  art.animCoverFrames      = { FakeView (11) };
  art.animCoverFrameEnds   = { 100000 };
  art.animCoverLoopLength  = 100000;
  art.animCoverClockOffset = 5;

  Draw (2);  // 600 ms into the animation: the first frame again
  ImVec2 a, b;
  ASSERT_TRUE (DrawnUVs (FakeView (10), &a, &b)) << "the animated thumbnail's texture";
  EXPECT_NEAR (a.x, 0.0f, 1e-4);
  EXPECT_NEAR (b.x, 1.0f / 3.0f, 1e-4);
  EXPECT_FALSE (DrawnUVs (FakeView (1), &a, &b)) << "not the still one";
  EXPECT_TRUE (DrawnUVs (FakeView (11), &a, &b)) << "the full-size animated cover's frame for game 1";
  EXPECT_FALSE (DrawnUVs (FakeView (2), &a, &b));
  EXPECT_TRUE (DrawnUVs (FakeView (3), &a, &b)) << "game 2 keeps its still thumbnail";
  EXPECT_EQ (art.FindAnimatedThumbnail (Key (*records [2])), nullptr) << "a still cover makes no entry";

  // 150 ms later in the loop: the second frame's rectangle.
  art.animThumbnails [0]->clockStart = 250000;
  Draw ();
  ASSERT_TRUE (DrawnUVs (FakeView (10), &a, &b));
  EXPECT_NEAR (a.x, 1.0f / 3.0f, 1e-4);
  EXPECT_NEAR (b.x, 2.0f / 3.0f, 1e-4);

  // Released frames: back to the still thumbnail.
  art.animThumbnails.clear ();
  art.animCoverFrames.clear ();
  art.animCoverKey   = NARO_App_NoKey ();
  art.animCoverState = 0;
  Draw ();
  EXPECT_TRUE (DrawnUVs (FakeView (1), &a, &b));
  EXPECT_TRUE (DrawnUVs (FakeView (2), &a, &b));
}

namespace
{
  std::atomic<int> s_thumbnailStarts { 0 };
  uintptr_t _CountedNoThread (void*, unsigned, unsigned (__stdcall*) (void*), void*, unsigned, unsigned*)
  {
    ++s_thumbnailStarts;
    return 0;
  }
}

// A bad cover's one retry: the grid turns a slot whose retry time has come (also across the
// clock's wrap) into one to build and asks for the build in the same frame; a slot still
// waiting is left alone, and a retry that has been asked for is not asked for again.
TEST_F (LibraryGrid, AFailedBuildIsAskedForAgainOnceItsRetryTimeComes)
{
  static const naro_artwork_platform_s counting = { &_CountedNoThread, nullptr, nullptr, nullptr };
  NARO_LibraryArtwork_SetPlatform (&counting);
  for (auto& r : records)
    r->thumbnail.state = 2;  // done without a thumbnail: nothing to ask for
  auto& due     = records [0]->thumbnail;
  auto& wrapped = records [1]->thumbnail;
  auto& waiting = records [2]->thumbnail;
  for (auto* slot : { &due, &wrapped, &waiting })
    slot->buildFailed = true;
  due.retryAtMs     = 1000;         // the grid draws at 1000 ms
  wrapped.retryAtMs = 0xFFFFF000u;  // 4096 ms earlier, before the clock wrapped
  waiting.retryAtMs = 1001;
  s_thumbnailStarts = 0;
  ovtest::LogCapture log;
  Draw ();
  EXPECT_EQ (s_thumbnailStarts.load (), 2) << "a build for each slot whose time has come";
  EXPECT_EQ (due.retryAtMs, 0u);
  EXPECT_EQ (wrapped.retryAtMs, 0u);
  EXPECT_TRUE (due.buildFailed) << "the flag stays: no third try";
  EXPECT_EQ (log.count ("Failed to start a thumbnail worker thread!"), 2u);
  EXPECT_EQ (due.state, 2) << "the failed start leaves the slot done";
  EXPECT_EQ (waiting.retryAtMs, 1001u);
  EXPECT_EQ (waiting.state, 2);

  Draw ();
  EXPECT_EQ (s_thumbnailStarts.load (), 2) << "asked once";
  NARO_LibraryArtwork_SetPlatform (nullptr);
}

namespace
{
  std::vector<uint32_t> s_unloadTimer;  // ms, 0 for a kill
  bool _RecordUnloadTimer (uint32_t ms)
  {
    s_unloadTimer.push_back (ms);
    return true;
  }
  void TabBody (void)
  {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (1400, 950));
    ImGui::Begin ("###TabHost");
    NARO_UI_Tab_DrawLibrary ();
    ImGui::End ();
  }
  ImGuiWindow* DrawnChild (const char* name)
  {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::strstr (w->Name, name) != nullptr && w->LastFrameActive == ImGui::GetFrameCount ())
        return w;
    return nullptr;
  }
}

// The library tab's frame.  Grid view: the grid takes the left area in place of the cover
// pane, the list stays beside it, each frame drawn is the grid's visible set and the unload
// pass runs (here it kills a timer left armed, nothing being out of view).  List view: every
// thumbnail is let go, and so is the unload timer; no visible set is noted.
TEST_F (LibraryGrid, TheTabDrawsTheGridBesideTheListAndLetsItsThumbnailsGoInTheListView)
{
  static const naro_artwork_platform_s platform = { &_CountedNoThread, nullptr, &_RecordUnloadTimer, nullptr };
  NARO_LibraryArtwork_SetPlatform (&platform);
  NARO_RegistrySettings& s    = NARO_RegistrySettings::GetInstance ();
  NARO_LibraryArtwork&   art  = NARO_LibraryArtwork::GetInstance ();
  const int              view = s.iLibraryView;
  NARO_GamingCollection& c    = NARO_GamingCollection::GetInstance ();
  // The tab's first frame starts a library load of its own.  Left running, a later frame
  // may swap its result in place of these records (soon on a quiet machine, at any frame on
  // a loaded one), and the list view would then let go of other records' thumbnails: it
  // is waited for and dropped.  No running thread is left behind for the tests after this.
  auto dropTheTabsLoad = [&c] {
    if (c.refresh != nullptr && c.refresh->thread.joinable ())
      c.refresh->thread.join ();
    c.refresh.reset ();
  };
  for (auto& r : records)
    r->thumbnail.state = 2;  // done without a thumbnail: nothing to ask for
  s_unloadTimer.clear ();

  s.iLibraryView = 1;
  ui.Frame (TabBody);
  dropTheTabsLoad ();
  art.unloadTimerArmed = true;
  ui.Frame (TabBody);
  EXPECT_EQ (art.visibleStamp.load (), ImGui::GetFrameCount ());
  EXPECT_EQ (s_unloadTimer, std::vector<uint32_t> { 0 }) << "the unload pass ran";
  EXPECT_FALSE (art.unloadTimerArmed);
  ImGuiWindow* grid = DrawnChild ("###GameGrid");
  ImGuiWindow* list = DrawnChild ("###GameList");
  ASSERT_NE (grid, nullptr);
  ASSERT_NE (list, nullptr);
  EXPECT_LE (grid->Pos.x + grid->Size.x, list->Pos.x) << "the grid on the left, the list beside it";
  EXPECT_EQ (DrawnChild ("###NARO_COVER"), nullptr) << "no cover pane beside the grid";

  libtest::CountedView thumbnail;
  records [0]->thumbnail.view  = thumbnail.Give ();
  records [0]->thumbnail.state = 2;
  art.thumbnailsLoaded = 1;
  art.unloadTimerArmed = true;
  s_unloadTimer.clear ();
  const int stamp = art.visibleStamp.load ();
  s.iLibraryView = 0;
  ui.Frame (TabBody);
  NARO_ReleaseQueuedResources ();
  EXPECT_NE (DrawnChild ("###NARO_COVER"), nullptr) << "the cover pane is back";
  EXPECT_EQ (DrawnChild ("###GameGrid"), nullptr);
  EXPECT_EQ (records [0]->thumbnail.view, nullptr);
  EXPECT_EQ (records [0]->thumbnail.state, 0);
  EXPECT_EQ (thumbnail.refs.load (), 0) << "released";
  EXPECT_EQ (art.thumbnailsLoaded, 0);
  EXPECT_EQ (s_unloadTimer, std::vector<uint32_t> { 0 }) << "the timer is killed";
  EXPECT_FALSE (art.unloadTimerArmed);
  EXPECT_EQ (art.visibleStamp.load (), stamp) << "no visible set outside the grid";

  s.iLibraryView = view;
  NARO_LibraryArtwork_SetPlatform (nullptr);

  dropTheTabsLoad ();
}

// The patron panel stands beside the cover pane for the framework's own entry in the cover
// view, the vertical layout included; the grid, which takes the cover's place, has none.
TEST_F (LibraryGrid, ThePatronPanelFollowsTheCoverPane)
{
  static const naro_artwork_platform_s platform = { &_CountedNoThread, nullptr, &_RecordUnloadTimer, nullptr };
  NARO_LibraryArtwork_SetPlatform (&platform);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  const int  view    = s.iLibraryView;
  const bool patreon = s.bPatreon;
  const std::string patrons = NARO_Lib_PatronText ();
  auto dropTheTabsLoad = [&c] {
    if (c.refresh != nullptr && c.refresh->thread.joinable ())
      c.refresh->thread.join ();
    c.refresh.reset ();
  };
  auto framework = MakeRecord (NARO_FrameworkSteamAppId, "Orvane", NARO_Store_Steam);
  framework->thumbnail.state = 2;
  ListScope frameworkList ({ framework });
  ASSERT_TRUE (framework->IsFrameworkEntry ());
  s.bPatreon = true;
  NARO_Lib_PatronText () = "A Patron\nAnother Patron";
  ovtest::UiDriver d (ImVec2 (1400, 950));
  d.SetBody (TabBody);

  struct case_s { const char* why; int view; bool panel; };
  const case_s cases [] = {
    { "cover view, vertical layout", 0, true  },
    { "grid view",                   1, false },
  };
  for (const case_s& k : cases)
  {
    SCOPED_TRACE (k.why);
    s.iLibraryView = k.view;
    NARO_Lib_GetSelection ().key    = Key (*framework);
    NARO_Lib_GetSelection ().record = framework.get ();
    d.Frame ();
    dropTheTabsLoad ();
    NARO_Lib_GetSelection ().key    = Key (*framework);
    NARO_Lib_GetSelection ().record = framework.get ();
    d.Frame (2);
    ASSERT_TRUE (NARO_Lib_GetFrameState ().layout.verticalDetails) << "the vertical layout with its details pane";
    EXPECT_EQ (DrawnChild ("###NARO_PATREON") != nullptr, k.panel);
  }
  s.iLibraryView = view;
  s.bPatreon     = patreon;
  NARO_Lib_PatronText () = patrons;
  NARO_LibraryArtwork_SetPlatform (nullptr);
  dropTheTabsLoad ();
}
