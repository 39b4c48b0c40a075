// The properties windows: the apply protocol over mock sections, the driver's requests,
// reloads and closing, keys and the save prompt, the quit hold, placement and the path
// comparison, in a headless UI context.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/ui_harness.h>
#include <imgui_internal.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_menus_items.h>
#include <tabs/library/library_properties.h>
#include <tabs/library/library_props_launch.h>
#include <tabs/naro_shell_requests.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_config.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace libtest;

namespace
{
  // A section whose answers the test sets; Load makes it clean, as a real section's edit
  // state equals what was stored after a reload.
  struct MockSection : IPropertySection
  {
    // result is what Apply returns, a combination of PropsApply flags; 0 reports nothing to do.
    int         group = 0, order = 0, result = 0;
    bool        dirty = false;
    std::string error;
    property_issue_list_t issues;
    // The counters tell a test that a call was made, which the dirty flag alone cannot: a section
    // that was never applied and one that failed both stay dirty.
    int         loads = 0, applies = 0, resets = 0;
    bool        drawCombo = false;
    ImGuiID     comboId   = 0;

    int         GetGroup (void) override { return group; }
    int         GetOrder (void) override { return order; }
    void        Load (app_record_s&) override { ++loads; dirty = false; }
    // The combo's id depends on the ID stack at this point, so it is recorded while drawing for a
    // test to activate later. The forty filler lines make the section tall enough that the content
    // has something to scroll.
    void        Draw (app_record_s&) override
    {
      ImGui::TextUnformatted ("mock section");
      comboId = ImGui::GetID ("###MockCombo");
      if (drawCombo && ImGui::BeginCombo ("###MockCombo", "pick"))
      {
        ImGui::Selectable ("one");
        ImGui::EndCombo ();
      }
      for (int i = 0; i < 40; ++i)
        ImGui::TextUnformatted ("filler");
    }
    void        Reset (void) override { ++resets; }
    // Issues are appended and the list is not emptied, because it is shared with the window's
    // other sections.
    void        Validate (app_record_s&, property_issue_list_t& out) override { out.insert (out.end (), issues.begin (), issues.end ()); }
    bool        IsDirty (void) override { return dirty; }
    // Apply leaves dirty alone and only Load clears it. A mock that is no longer dirty after an
    // apply has therefore been reloaded, which is how the tests below see the reload.
    int         Apply (app_record_s&) override { ++applies; return result; }
    std::string GetError (void) override { return error; }
  };

  // These live outside the fixture because the operations that count them are lambdas without
  // captures. SetUp sets both to zero.
  int s_metadataWrites = 0;
  int s_sorts          = 0;

  // The windows run against two records and replaced operations, so applying a change counts
  // metadata writes and sorts instead of doing them. Windows, requests and flags are global, which
  // is why Reset runs before and after each test.
  class Properties : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_ImGui_Configure (NARO_ImGuiConfig_s ());
      game  = MakeRecord (11, "Alpha");
      other = MakeRecord (12, "Beta");
      game->name  = "Alpha";
      other->name = "Beta";
      scope = std::make_unique<ListScope> (std::vector<std::shared_ptr<TestRecord>> { game, other });
      // Alpha is the selected game unless a test says otherwise; an open request takes its game
      // from the selection.
      Select (game.get ());
      s_metadataWrites = s_sorts = 0;
      naro_props_ops_s ops;
      // The return value tells whether the metadata reached the file. True makes every write
      // succeed; the database test below replaces this with one that can fail.
      ops.update_metadata = [] (const app_record_s*) { ++s_metadataWrites; return true; };
      ops.sort_apps       = [] { ++s_sorts; };
      NARO_Props_SetOps (ops);
      naro_props_launch_ops_s lops;
      // The game's own launch section asks these too. The answers are fixed: no user configs,
      // framework available, nothing blacklisted and no anti-cheat, so nothing on the machine
      // decides a result.
      lops.get_user_configs    = [] (const app_record_s&, std::vector<user_config_s>& out) { out.clear (); return true; };
      lops.framework_available = [] { return true; };
      lops.pattern_blacklisted = [] (const std::wstring&) { return false; };
      lops.user_blacklisted    = [] (const std::string&) { return false; };
      lops.has_anticheat       = [] (const app_record_s::launch_config_s&) { return false; };
      NARO_PropsLaunch_SetOps (lops);
      Reset ();
    }
    void TearDown (void) override
    {
      // The windows go first, while the replaced operations and the records they refer to are
      // still in place.
      Reset ();
      NARO_Props_SetOps (naro_props_ops_s ());
      NARO_PropsLaunch_SetOps (naro_props_launch_ops_s ());
      scope.reset ();
    }
    // Also called between the cases of a loop, so it has to undo whatever a case can leave: open
    // windows, a pending request, a cleared NARO_KeepRunning, toasts and the flags of the list and
    // the selection.
    static void Reset (void)
    {
      NARO_Properties_Windows.clear ();
      NARO_Properties_Request    = NARO_PropsRequest_None;
      // -1 means that no group is asked for; 0 is a group of its own.
      NARO_Properties_FocusGroup = -1;
      NARO_KeepRunning           = true;
      NARO_KeyCaptureActive      = false;   // another program part may have left a key capture on
      NARO_RepopulateLibrary     = false;
      NARO_UI_Toasts ().clear ();
      NARO_Lib_GetSelection ().refreshPending     = false;
      NARO_Lib_GetListFocusTarget ().listChanged = false;
    }
    // Key and record are set together, since the selection holds both and they must name the same
    // game.
    static void Select (app_record_s* r)
    {
      NARO_Lib_GetSelection ().key    = Key (*r);
      NARO_Lib_GetSelection ().record = r;
    }

    // A window of the record with the given mock sections (after its own).
    properties_window_s& Open (app_record_s& r, std::vector<MockSection*> mocks)
    {
      // The window gets its real sections first and the mocks after them, in the order given;
      // their group and order values do not move them here. The window takes over the mocks, so a
      // test must not read one after its window has closed.
      auto w = NARO_Properties_BuildSections (r);
      for (MockSection* m : mocks)
        w->sections.emplace_back (m);
      NARO_Properties_Windows.push_back (std::move (w));
      // The request has to say Shown: with None, the next frame would close all windows, the new
      // one included. The reference returned points at the window itself and not into the list, so
      // opening another window leaves it valid.
      NARO_Properties_Request = NARO_PropsRequest_Shown;
      return *NARO_Properties_Windows.back ();
    }

    // extra runs inside the same UI frame but before the windows are drawn, so an activation or a
    // change of focus made there is seen by that very drawing.
    void Frame (const std::function<void ()>& extra = nullptr)
    {
      ui.Frame ([&] {
        if (extra)
          extra ();
        NARO_Properties_DrawWindows ();
      });
    }
    // Press and release each get a frame of their own. Within a single frame the key would not be
    // seen as going down and then up.
    void Tap (ImGuiKey key, std::initializer_list<ImGuiKey> mods = { })
    {
      ovtest::UiHarness::Press (key, mods);
      Frame ();
      ovtest::UiHarness::Release (key, mods);
      Frame ();
    }
    // ImGui hashes only what follows "###", so the window is found whatever title is shown in
    // front of it.
    static ImGuiWindow* Window (int id)
    {
      return ImGui::FindWindowByName (("###NARO_Properties-" + std::to_string (id)).c_str ());
    }
    static ImGuiWindow* WindowNamed (const char* part)
    {
      // ImGui keeps windows that are no longer drawn in this list, so without the Active test a
      // prompt closed earlier could be found instead of the one now open.
      for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr (w->Name, part) != nullptr && w->Active)
          return w;
      return nullptr;
    }
    // A press of an item of the window whose name holds part: asked in one frame, done in the next.
    void PressIn (const char* part, const char* id)
    {
      ImGuiWindow* w = WindowNamed (part);
      // ASSERT leaves only this helper, not the test that called it; part is printed to tell which
      // window was missing.
      ASSERT_NE (w, nullptr) << part;
      // The id is computed from the window's own ID, so this reaches items submitted directly in
      // the window and not those below a further PushID.
      const ImGuiID item = w->GetID (id);
      Frame ([item] { ImGui::ActivateItemByID (item); });
      Frame ();
    }
    // The prompt's name ends in the id of the window it asks for, so the right one is answered
    // when two prompts are open at once.
    void Answer (const properties_window_s& w, const char* button)
    {
      PressIn (("PropsSavePrompt_" + std::to_string (w.id)).c_str (), button);
    }

    ovtest::UiHarness ui { ImVec2 (2400.0f, 1600.0f) };   // room for the cascade
    std::shared_ptr<TestRecord> game, other;
    std::unique_ptr<ListScope> scope;
  };

  // Allocated with a bare new because Open passes the mock on to the window, which owns it from
  // then on.
  MockSection* Mock (int result, bool dirty, std::string error = { })
  {
    auto* m   = new MockSection ();
    m->result = result;
    m->dirty  = dirty;
    m->error  = std::move (error);
    return m;
  }
}

TEST_F (Properties, ApplyAllCombinesSectionResults)
{
  struct case_s
  {
    const char*      why;
    // The sections' results are combined before anything is done about them, so two dirty sections
    // still cause one metadata write and at most one sort. In the first case Repopulate cancels
    // the sort the other section asked for, and refreshes the selection though neither section
    // asked for that.
    std::vector<int> results;      // one dirty section each
    bool             otherSelected;
    int              writes, sorts;
    bool             repopulate, refresh, reveal;
    int              iconReloads;  // of the game whose window it is
  };
  const int newIcon = PropsApply_Changed | PropsApply_Repopulate | PropsApply_ReloadIcon;
  const case_s cases [] = {
    { "repopulate wins over a resort",              { PropsApply_Repopulate, PropsApply_Resort | PropsApply_Changed }, false, 1, 0, true,  true,  false, 0 },
    { "refresh of the selected game",               { PropsApply_Changed | PropsApply_RefreshSelection },                false, 1, 0, false, true,  false, 0 },
    { "refresh asked for a game not selected",      { PropsApply_Changed | PropsApply_RefreshSelection },                true,  1, 0, false, false, false, 0 },
    { "resort sorts and reveals",                   { PropsApply_Resort },                                               false, 1, 1, false, false, true,  0 },
    { "a result of 0 writes no metadata",           { 0, 0 },                                                            false, 0, 0, false, false, false, 0 },
    { "a new icon file is loaded again, once",      { newIcon, newIcon },                                                false, 1, 0, true,  true,  false, 1 },
  };
  // Static, so the lambda can reach it without a capture. It outlives a case and is therefore
  // emptied at the start of each.
  static std::vector<const app_record_s*> s_reloaded;
  naro_library_menu_ops_s menuOps;
  menuOps.reloadIcon = [] (app_record_s& record) { s_reloaded.push_back (&record); };
  // The operations are handed over by address and menuOps is a local, so they are taken back
  // before the test ends.
  NARO_UI_SetLibraryMenuOps (&menuOps);
  for (const case_s& c : cases)
  {
    Reset ();
    s_metadataWrites = s_sorts = 0;
    s_reloaded.clear ();
    Select (c.otherSelected ? other.get () : game.get ());
    std::vector<MockSection*> mocks;
    for (int r : c.results)
      mocks.push_back (Mock (r, true));
    // The window is Alpha's in every case. Only the selection changes, so the third case shows
    // that RefreshSelection does nothing for a game that is not selected.
    properties_window_s& w = Open (*game, mocks);
    const property_issue_list_t none;
    // The last two values belong together: the issues found, and whether there is an error among
    // them. Here the list is empty and the flag false, so nothing holds the apply back.
    EXPECT_TRUE (NARO_Properties_ApplyAll ({ &w, game.get (), &none, false })) << c.why;
    EXPECT_EQ (s_metadataWrites, c.writes) << c.why;
    EXPECT_EQ (s_sorts, c.sorts) << c.why;
    EXPECT_EQ (NARO_RepopulateLibrary, c.repopulate) << c.why;
    EXPECT_EQ (NARO_Lib_GetSelection ().refreshPending, c.refresh) << c.why;
    EXPECT_EQ (NARO_Lib_GetListFocusTarget ().listChanged, c.reveal) << c.why;
    // Built as a count and a value: 0 gives an empty list and 1 a list holding just Alpha. This
    // checks both how often the icon was loaded and for which game.
    EXPECT_EQ (s_reloaded, std::vector<const app_record_s*> (c.iconReloads, game.get ())) << c.why;
    for (MockSection* m : mocks)
    {
      EXPECT_EQ (m->applies, 1) << c.why;
      EXPECT_FALSE (m->dirty) << c.why << ": reloaded after applying";
    }
    EXPECT_TRUE (NARO_UI_Toasts ().empty ()) << c.why;
  }
  NARO_UI_SetLibraryMenuOps (nullptr);
}

TEST_F (Properties, ApplyAllKeepsAFailedSectionAndReportsErrors)
{
  // Both failing sections are to be reported, one with its own text and one without, which gets
  // the general sentence. The third must be applied although two failed before it, and the fourth
  // has no edits.
  MockSection* failing = Mock (PropsApply_Failed, true, "disk full");
  MockSection* silent  = Mock (PropsApply_Failed, true);
  MockSection* fine    = Mock (PropsApply_Changed, true);
  MockSection* clean   = Mock (PropsApply_Changed, false);
  properties_window_s& w = Open (*game, { failing, silent, fine, clean });
  const property_issue_list_t none;
  EXPECT_FALSE (NARO_Properties_ApplyAll ({ &w, game.get (), &none, false }));
  EXPECT_TRUE (failing->dirty) << "a failed section keeps its edits";
  EXPECT_TRUE (silent->dirty);
  EXPECT_FALSE (fine->dirty) << "the others still apply";
  EXPECT_EQ (clean->applies, 0) << "a clean section is not applied";
  // The write is for the section that succeeded; the failed ones neither add to it nor prevent it.
  EXPECT_EQ (s_metadataWrites, 1);
  ASSERT_EQ (NARO_UI_Toasts ().size (), 2u);
  EXPECT_STREQ (NARO_UI_Toasts () [0].content, "disk full");
  EXPECT_STREQ (NARO_UI_Toasts () [1].content, "Some of the changes could not be saved.");
  EXPECT_STREQ (NARO_UI_Toasts () [0].title, "Could not save");
  EXPECT_EQ (NARO_UI_Toasts () [0].kind, ImGuiToastType_Error);
  EXPECT_EQ (NARO_UI_Toasts () [0].dismissMs, 8000);

  // With errors listed nothing is applied: one toast per error, none for warnings.
  NARO_UI_Toasts ().clear ();
  s_metadataWrites = 0;
  // The first value is the severity: 1 is an error and 0 a warning. Three issues therefore give
  // two toasts, "first" and "second".
  const property_issue_list_t issues = { { 1, "first" }, { 0, "a warning" }, { 1, "second" } };
  fine->dirty = true;
  EXPECT_FALSE (NARO_Properties_ApplyAll ({ &w, game.get (), &issues, true }));
  // The 1 is left from the first call, so the second one did not reach the section, although it
  // was dirty again.
  EXPECT_EQ (fine->applies, 1) << "not applied again";
  EXPECT_EQ (s_metadataWrites, 0);
  ASSERT_EQ (NARO_UI_Toasts ().size (), 2u);
  EXPECT_STREQ (NARO_UI_Toasts () [1].content, "second");
}

// db.json that could not be written is no success: the sections whose change it was to
// hold stay dirty with their edits, the record is as the file holds it, nothing is sorted
// and the error says so; once the file can be written the same Apply stores it.
TEST_F (Properties, ApplyAllKeepsTheWindowDirtyWhenTheDatabaseIsNotWritten)
{
  // A section that favours the game, as the general section does.
  struct PinSection : MockSection
  {
    // The record is changed before the write is tried, so when the write fails the new Pin has to
    // be taken back from the record as well.
    int Apply (app_record_s& r) override { ++applies; r.metadata.Pin = 1; return PropsApply_Changed | PropsApply_Resort; }
  };
  static bool s_written = false;
  naro_props_ops_s ops;
  ops.update_metadata = [] (const app_record_s*) { ++s_metadataWrites; return s_written; };
  ops.sort_apps       = [] { ++s_sorts; };
  NARO_Props_SetOps (ops);

  auto* pin = new PinSection ();
  pin->dirty = true;
  // This result has neither Changed nor Resort, so the section does not depend on the database
  // write and may be reloaded even though that write fails.
  MockSection* elsewhere = Mock (PropsApply_RefreshSelection, true);   // stored in a file of its own
  properties_window_s& w = Open (*game, { pin, elsewhere });
  // A value that differs from the 1 which Apply sets, so a record that was not put back would
  // show.
  game->metadata.Pin = -1;
  const property_issue_list_t none;
  s_written = false;
  EXPECT_FALSE (NARO_Properties_ApplyAll ({ &w, game.get (), &none, false }));
  EXPECT_EQ (s_metadataWrites, 1);
  EXPECT_TRUE (pin->dirty) << "its edits stay";
  EXPECT_EQ (pin->loads, 0);
  EXPECT_FALSE (elsewhere->dirty) << "stored elsewhere: reloaded";
  EXPECT_EQ (game->metadata.Pin, -1) << "the record as the file holds it";
  EXPECT_EQ (s_sorts, 0);
  EXPECT_FALSE (NARO_Lib_GetListFocusTarget ().listChanged);
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  EXPECT_STREQ (NARO_UI_Toasts () [0].title, "Could not save");
  EXPECT_STREQ (NARO_UI_Toasts () [0].content, "Some of the changes could not be saved.");

  NARO_UI_Toasts ().clear ();
  s_written = true;
  // Only the pin section is still dirty, so it alone is applied again. Its edits survived the
  // failure, and this time the record keeps 1 and the sort that was held back takes place.
  EXPECT_TRUE (NARO_Properties_ApplyAll ({ &w, game.get (), &none, false }));
  EXPECT_FALSE (pin->dirty);
  EXPECT_EQ (game->metadata.Pin, 1);
  EXPECT_EQ (s_sorts, 1);
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());
}

TEST_F (Properties, RequestsOpenFocusCascadeAndClose)
{
  // Setting the request opens nothing by itself. The next frame reads it, opens a window for the
  // selected game and changes the request to Shown.
  NARO_Properties_Request = NARO_PropsRequest_Open;
  Frame ();
  ASSERT_EQ (NARO_Properties_Windows.size (), 1u);
  EXPECT_EQ (NARO_Properties_Request, NARO_PropsRequest_Shown);
  const int first = NARO_Properties_Windows [0]->id;

  NARO_Properties_Request = NARO_PropsRequest_Open;   // the same game again
  Frame ();
  EXPECT_EQ (NARO_Properties_Windows.size (), 1u) << "one window per game";

  Select (other.get ());
  NARO_Properties_Request = NARO_PropsRequest_Open;
  Frame ();
  Frame ();
  ASSERT_EQ (NARO_Properties_Windows.size (), 2u);
  const int second = NARO_Properties_Windows [1]->id;
  ImGuiWindow* a = Window (first);
  ImGuiWindow* b = Window (second);
  ASSERT_TRUE (a != nullptr && b != nullptr);
  // The place in the cascade is the window id modulo 5. Ids 3 and 4 differ by 24, while 4 and 5
  // differ by (0 - 4) * 24 = -96, so the step is worked out from the ids and not assumed to be 24.
  const float step = ((second % 5) - (first % 5)) * 24.0f;
  EXPECT_NEAR (b->Pos.x - a->Pos.x, step, 0.5f) << "cascaded by 24 × s";
  EXPECT_NEAR (b->Pos.y - a->Pos.y, step, 0.5f);
  // The focus may sit in a child window of the properties window, so its root is compared.
  EXPECT_EQ (GImGui->NavWindow != nullptr ? GImGui->NavWindow->RootWindow : nullptr, b) << "the new window has the focus";

  // Asking again for the first game focuses its window rather than opening another.
  Select (game.get ());
  NARO_Properties_Request = NARO_PropsRequest_Open;
  Frame ();
  Frame ();
  EXPECT_EQ (NARO_Properties_Windows.size (), 2u);
  EXPECT_EQ (GImGui->NavWindow != nullptr ? GImGui->NavWindow->RootWindow : nullptr, Window (first));

  // A game that left the library closes its window; request 0 closes all, without asking.
  NARO_Properties_Windows [0]->sections.emplace_back (Mock (0, true));
  // The window is not told that its game is gone. It has to notice in the next frame that the
  // record is no longer in the list.
  scope->list ().erase (scope->list ().begin () + 1);   // Beta leaves
  Frame ();
  ASSERT_EQ (NARO_Properties_Windows.size (), 1u);
  EXPECT_EQ (NARO_Properties_Windows [0]->app_id, 11u);
  NARO_Properties_Request = NARO_PropsRequest_None;
  Frame ();
  EXPECT_TRUE (NARO_Properties_Windows.empty ()) << "closed although dirty";
  EXPECT_EQ (NARO_Properties_Request, NARO_PropsRequest_None);

  // No selected record: the request is dropped.
  NARO_Lib_GetSelection ().record = nullptr;
  NARO_Properties_Request = NARO_PropsRequest_Open;
  Frame ();
  EXPECT_TRUE (NARO_Properties_Windows.empty ());
  EXPECT_EQ (NARO_Properties_Request, NARO_PropsRequest_None);
}

TEST_F (Properties, FocusGroupScrollsForThreeFramesAndResetsSections)
{
  MockSection* store = Mock (0, false);
  MockSection* late  = Mock (0, false);
  store->group = 0;
  late->group  = NARO_PropsGroup_Technology;
  properties_window_s& w = Open (*game, { store, late });
  Frame ();

  // The window is already open, so this request focuses it and also passes on the group to scroll
  // to.
  NARO_Properties_Request    = NARO_PropsRequest_Open;
  NARO_Properties_FocusGroup = NARO_PropsGroup_Technology;
  Frame ();
  EXPECT_EQ (NARO_Properties_FocusGroup, -1) << "lives for one frame";
  // Every section is reset, not just the one of the requested group.
  EXPECT_EQ (store->resets, 1);
  EXPECT_EQ (late->resets, 1);
  // The count starts at 3 and each drawn frame takes one off: 2 after this frame, then 1 and 0
  // after the next two.
  EXPECT_EQ (w.focus_frames, 2);
  Frame ();
  Frame ();
  EXPECT_EQ (w.focus_frames, 0);
  ImGuiWindow* content = WindowNamed ("PropsContent");
  ASSERT_NE (content, nullptr);
  EXPECT_GT (content->Scroll.y, 0.0f) << "scrolled down to the group's heading";

  // A plain request neither resets nor scrolls.
  NARO_Properties_Request = NARO_PropsRequest_Open;
  Frame ();
  EXPECT_EQ (store->resets, 1);
  EXPECT_EQ (w.focus_frames, 0);
}

TEST_F (Properties, ReloadsOnlyCleanWindows)
{
  MockSection* editing = Mock (0, true);
  MockSection* idle    = Mock (0, false);
  properties_window_s& dirtyWin = Open (*game, { editing });
  properties_window_s& cleanWin = Open (*other, { idle });
  Frame ();
  // The baseline is taken after a first frame, so loads made while opening the windows are not
  // counted.
  const int loadsDirty = editing->loads, loadsClean = idle->loads;
  // Each window remembers the generation it was last loaded at and compares it with this one when
  // drawn.
  NARO_GamingCollection::GetInstance ().libraryGeneration += 1;   // a library refresh
  Frame ();
  EXPECT_EQ (editing->loads, loadsDirty) << "unsaved edits are never overwritten";
  EXPECT_TRUE (editing->dirty);
  EXPECT_EQ (idle->loads, loadsClean + 1);
  EXPECT_EQ (cleanWin.generation, NARO_GamingCollection::GetInstance ().libraryGeneration);
  // The window with edits keeps its old generation, so the missed reload is still due once the
  // edits are gone.
  EXPECT_NE (dirtyWin.generation, cleanWin.generation);

  // A changed launch option reloads as well (the signature), once the edits are gone.
  editing->dirty = false;
  app_record_s::launch_config_s o;
  o.executable_path = L"C:\\Games\\Alpha\\alpha.exe";
  o.blacklisted = o.service_default = o.elevated = o.ignore_blacklist = 0;   // no registry reads
  (*game->GetLaunchConfigs ()) [0] = o;
  Frame ();
  // Two reasons to reload meet here, the generation still behind and the new launch option, and
  // they cause one load and not two.
  EXPECT_EQ (editing->loads, loadsDirty + 1);
  EXPECT_EQ (dirtyWin.lc_signature, NARO_Properties_LaunchConfigSignature (*game));
  EXPECT_NE (dirtyWin.lc_signature.find (L"0|1|C:\\Games\\Alpha\\alpha.exe|"), std::wstring::npos)
      << "a platform option the client can start";
}

TEST_F (Properties, KeysActOnlyWhenTheWindowHasFocusAndEscapeFirstClosesACombo)
{
  MockSection* m = Mock (0, false);
  m->drawCombo = true;
  Open (*game, { m });
  Frame ();
  Frame ();

  // Another window has the focus: the keys leave this one alone.
  const auto otherWindow = [] { ImGui::Begin ("Elsewhere"); ImGui::End (); };
  // The other window is submitted again in each of these frames, because ImGui would not leave the
  // focus on a window that is no longer drawn.
  Frame ([&] { otherWindow (); ImGui::SetWindowFocus ("Elsewhere"); });
  for (ImGuiKey key : { ImGuiKey_Escape, ImGuiKey_W, ImGuiKey_Q })
  {
    const bool ctrl = key != ImGuiKey_Escape;
    ovtest::UiHarness::Press (key, ctrl ? std::initializer_list<ImGuiKey> { ImGuiMod_Ctrl } : std::initializer_list<ImGuiKey> { });
    Frame (otherWindow);
    ovtest::UiHarness::Release (key, ctrl ? std::initializer_list<ImGuiKey> { ImGuiMod_Ctrl } : std::initializer_list<ImGuiKey> { });
    Frame (otherWindow);
  }
  EXPECT_EQ (NARO_Properties_Windows.size (), 1u);
  EXPECT_TRUE (NARO_KeepRunning);

  // Focused again, with its combo open: Escape closes the combo only.
  NARO_Properties_Windows [0]->focus = true;
  Frame ();
  const ImGuiID combo = m->comboId;
  // The activation is requested in one frame and carried out in the next, so the combo is open
  // only after the second.
  Frame ([combo] { ImGui::ActivateItemByID (combo); });
  Frame ();
  ASSERT_TRUE (ImGui::IsPopupOpen (0u, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) << "the combo opened";
  Frame ();   // a person takes more than one frame to reach the key
  Tap (ImGuiKey_Escape);
  EXPECT_EQ (NARO_Properties_Windows.size (), 1u) << "the window stays";
  EXPECT_FALSE (ImGui::IsPopupOpen (0u, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  // Now that no popup is left to take the key, the second Escape reaches the window.
  Tap (ImGuiKey_Escape);
  EXPECT_TRUE (NARO_Properties_Windows.empty ()) << "a clean window closes on Escape";

  // Ctrl+W closes; Ctrl+Q in a clean window quits.
  Open (*game, { Mock (0, false) });
  Frame ();
  Frame ();
  Tap (ImGuiKey_W, { ImGuiMod_Ctrl });
  EXPECT_TRUE (NARO_Properties_Windows.empty ());
  Open (*game, { Mock (0, false) });
  Frame ();
  Frame ();
  // Press and release are separate here instead of using Tap, so the flag is read right after the
  // frame that saw the key go down.
  ovtest::UiHarness::Press (ImGuiKey_Q, { ImGuiMod_Ctrl });
  Frame ();
  EXPECT_FALSE (NARO_KeepRunning);
  ovtest::UiHarness::Release (ImGuiKey_Q, { ImGuiMod_Ctrl });
}

TEST_F (Properties, SavePromptOutcomes)
{
  struct case_s
  {
    const char* why;
    const char* button;
    int         applyResult;
    // The window's fate decides what can be checked: dirty and applies are compared only when it
    // stays open, since the mock goes with a window that closes.
    bool        open;      // the window after the answer
    bool        dirty;
    int         applies;
  };
  const case_s cases [] = {
    { "Cancel keeps the window and its edits", "Cancel",     PropsApply_Changed, true,  true,  0 },
    { "Save that works closes",                "Save",       PropsApply_Changed, false, false, 1 },
    { "Save that fails keeps the window",      "Save",       PropsApply_Failed,  true,  true,  1 },
    { "Don't Save closes and drops the edits", "Don't Save", PropsApply_Changed, false, true,  0 },
  };
  for (const case_s& c : cases)
  {
    Reset ();
    MockSection* m = Mock (c.applyResult, true);
    properties_window_s& w = Open (*game, { m });
    Frame ();
    Frame ();
    // Escape starts a close, but with unsaved edits it only opens the prompt and notes what to do
    // after the answer.
    Tap (ImGuiKey_Escape);
    ASSERT_EQ (NARO_Properties_Windows.size (), 1u) << c.why << ": a dirty window asks first";
    EXPECT_TRUE (w.prompt_open) << c.why;
    EXPECT_EQ (w.pending_action, NARO_PropsPending_Close) << c.why;
    Answer (w, c.button);
    const bool open = ! NARO_Properties_Windows.empty ();
    EXPECT_EQ (open, c.open) << c.why;
    if (open)
    {
      EXPECT_EQ (m->dirty, c.dirty) << c.why;
      EXPECT_EQ (m->applies, c.applies) << c.why;
      EXPECT_EQ (NARO_Properties_Windows [0]->pending_action, NARO_PropsPending_None) << c.why;
      EXPECT_FALSE (NARO_Properties_Windows [0]->prompt_open) << c.why;
    }
    // The prompt was opened for closing this one window, so no answer to it may end the launcher.
    EXPECT_TRUE (NARO_KeepRunning) << c.why;
  }
}

TEST_F (Properties, QuitWaitsForEveryDirtyWindowInEitherOrder)
{
  // The main window's close clears the flag: the first dirty window holds it and asks;
  // once it answers, the next one asks.
  {
    properties_window_s& a = Open (*game, { Mock (0, true) });
    properties_window_s& b = Open (*other, { Mock (0, true) });
    Frame ();
    Frame ();
    // The main window's close is imitated by clearing the flag. The windows react to that when
    // they are next drawn.
    NARO_KeepRunning = false;
    Frame ();
    EXPECT_TRUE (NARO_KeepRunning) << "held while asking";
    EXPECT_TRUE (a.prompt_open);
    EXPECT_EQ (a.pending_action, NARO_PropsPending_Quit);
    // Answer runs two frames, enough for the first window to close and for the second to take over
    // the quit and ask in turn.
    Answer (a, "Don't Save");
    EXPECT_TRUE (NARO_KeepRunning) << "the second window has not answered";
    EXPECT_TRUE (b.prompt_open);
    Answer (b, "Don't Save");
    EXPECT_FALSE (NARO_KeepRunning) << "both answered: the launcher quits";
  }

  // Both asking at once (Ctrl+Q in each): whichever answers first, the other still holds
  // the quit, also when it comes earlier in the list than the one that answered.
  for (bool firstAnswersFirst : { true, false })
  {
    Reset ();
    properties_window_s& a = Open (*game, { Mock (0, true) });
    properties_window_s& b = Open (*other, { Mock (0, true) });
    Frame ();
    Frame ();
    // The state Ctrl+Q leaves is set by hand in both windows, since a key reaches only the one
    // with the focus.
    for (properties_window_s* w : { &a, &b })
    {
      w->pending_action = NARO_PropsPending_Quit;
      w->prompt_open    = true;
    }
    // The prompts must have been drawn before they can be answered, as Answer looks for an active
    // window.
    Frame ();
    Frame ();
    properties_window_s& one = firstAnswersFirst ? a : b;
    properties_window_s& two = firstAnswersFirst ? b : a;
    Answer (one, "Don't Save");
    EXPECT_TRUE (NARO_KeepRunning) << "the other window has not answered (first answers first: " << firstAnswersFirst << ")";
    EXPECT_TRUE (two.prompt_open);
    EXPECT_EQ (two.pending_action, NARO_PropsPending_Quit);
    // One more frame shows that the quit does not slip through later, once the answered window has
    // left the list.
    Frame ();
    EXPECT_TRUE (NARO_KeepRunning);
    Answer (two, "Don't Save");
    EXPECT_FALSE (NARO_KeepRunning) << "both answered: the launcher quits";
  }

  // Ctrl+Q in a clean window after a dirty one in the list: the dirty one is asked.
  Reset ();
  // The order matters: the window with edits is first in the list, while the one opened last has
  // the focus and gets the key. Its quit has to go back to a window that comes before it.
  properties_window_s& dirty = Open (*game, { Mock (0, true) });
  Open (*other, { Mock (0, false) });
  Frame ();
  Frame ();
  Tap (ImGuiKey_Q, { ImGuiMod_Ctrl });
  EXPECT_TRUE (NARO_KeepRunning);
  EXPECT_TRUE (dirty.prompt_open);
  EXPECT_EQ (dirty.pending_action, NARO_PropsPending_Quit);

  // Cancel ends the quit; a later quit asks again.
  Answer (dirty, "Cancel");
  EXPECT_TRUE (NARO_KeepRunning);
  Frame ();
  // Cancel ended only that quit. The flag is cleared again to show that the prompt returns instead
  // of the earlier answer being reused.
  NARO_KeepRunning = false;
  Frame ();
  EXPECT_TRUE (NARO_KeepRunning);
  EXPECT_TRUE (dirty.prompt_open);
}

TEST_F (Properties, IssueListShowsThreeRowsAndAnErrorDisablesApply)
{
  MockSection* m = Mock (PropsApply_Changed, true);
  // Four issues, one more than the list shows, and the single error is at index 2, where it is
  // removed further down.
  m->issues = { { 0, "one" }, { 0, "two" }, { 1, "three" }, { 0, "four" } };
  Open (*game, { m });
  Frame ();
  Frame ();
  ImGuiWindow* list = WindowNamed ("PropsIssues");
  ASSERT_NE (list, nullptr);
  const ImGuiStyle& s = ImGui::GetStyle ();
  // One row is the font size plus the vertical spacing, and the list adds one spacing below its
  // three rows. With a font of 16 and a spacing of 4 that would be 3 * 20 + 4 = 64.
  const float row = ImGui::GetFontSize () + s.ItemSpacing.y;
  EXPECT_NEAR (list->Size.y, 3.0f * row + s.ItemSpacing.y, 0.5f) << "three rows";
  EXPECT_GT (list->ContentSize.y, list->Size.y - s.WindowPadding.y * 2.0f) << "the fourth scrolls";

  PressIn ("NARO_Properties-", "###PropsApply");
  EXPECT_EQ (m->applies, 0) << "an error blocks Apply";
  // Removing "three" leaves warnings only, and those do not block Apply: the same press now
  // applies the section and writes the metadata once.
  m->issues.erase (m->issues.begin () + 2);
  PressIn ("NARO_Properties-", "###PropsApply");
  EXPECT_EQ (m->applies, 1);
  EXPECT_EQ (s_metadataWrites, 1);
}

TEST (PropertiesRules, PathsEqual)
{
  // The comparison works on the text alone: separators, case, "." and ".." are levelled out and
  // the disk is not asked. That is why the path with a trailing dot counts as another one,
  // although Windows itself would drop the dot when opening the file.
  struct case_s { const wchar_t* a; const wchar_t* b; bool equal; const char* why; };
  const case_s cases [] = {
    { L"C:\\Games\\X\\",        L"C:\\Games\\X",          true,  "a trailing backslash" },
    { L"C:/games/x",            L"C:\\Games\\X",          true,  "forward slashes and case" },
    { L"C:\\Games\\X\\sub\\..", L"C:\\Games\\X",          true,  "a sub-folder and .." },
    { L"C:\\Games\\.\\X",       L"c:\\games\\x\\\\",      true,  "a . component, doubled separators" },
    { L"C:\\Games\\X",          L"C:\\Games\\Y",          false, "another folder" },
    { L"C:\\Games\\X\\a.exe",   L"C:\\Games\\X\\a.exe.", false, "no file-system rules beyond the lexical" },
    { L"Z:\\Nowhere\\At\\All",  L"z:/nowhere/at/all/",    true,  "no file access" },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (NARO_Props_PathsEqual (c.a, c.b), c.equal) << c.why;
}

TEST (PropertiesRules, PlacementCascadesInsideTheViewport)
{
  const ImVec2 pos (100.0f, 50.0f), big (3000.0f, 2000.0f);
  // The first argument is the window's number and the second the scale. Window 0 is centred: the
  // middle is 100 + 3000 / 2 = 1600, so its left edge is 1600 - 1030 / 2 = 1085, and window 1
  // starts at 1109. Window 5 is back at 1085, since 5 modulo 5 is 0.
  const naro_props_placement_s p0 = NARO_Props_Placement (0, 1.0f, 10.0f, pos, big);
  const naro_props_placement_s p1 = NARO_Props_Placement (1, 1.0f, 10.0f, pos, big);
  const naro_props_placement_s p5 = NARO_Props_Placement (5, 1.0f, 10.0f, pos, big);
  EXPECT_FLOAT_EQ (p0.size.x, 1030.0f);
  EXPECT_FLOAT_EQ (p0.size.y, 970.0f);
  EXPECT_FLOAT_EQ (p0.pos.x + p0.size.x * 0.5f, pos.x + big.x * 0.5f) << "centred on the main window";
  EXPECT_FLOAT_EQ (p1.pos.x - p0.pos.x, 24.0f);
  EXPECT_FLOAT_EQ (p5.pos.x, p0.pos.x) << "the cascade repeats every five windows";
  // At scale 2 the step and the minimum width double as well, from 24 to 48 and from 720 to 1440.
  // The main window is large enough here that neither is reduced.
  const naro_props_placement_s s2 = NARO_Props_Placement (1, 2.0f, 10.0f, pos, ImVec2 (4000.0f, 4000.0f));
  const naro_props_placement_s s2b = NARO_Props_Placement (0, 2.0f, 10.0f, pos, ImVec2 (4000.0f, 4000.0f));
  EXPECT_FLOAT_EQ (s2.pos.y - s2b.pos.y, 48.0f) << "24 × s";
  EXPECT_FLOAT_EQ (s2.min_size.x, 1440.0f);

  // A small main window: size and minimum reduced to it, the window kept inside.
  const ImVec2 small (800.0f, 600.0f);
  // Here the wanted width of 1030 is cut to the 800 there are, while the minimum of 720 still
  // fits. Number 4 would be moved by 4 * 24 = 96, which would push a window this wide over the
  // right edge, so the position has to be limited too.
  const naro_props_placement_s q = NARO_Props_Placement (4, 1.0f, 10.0f, pos, small);
  EXPECT_FLOAT_EQ (q.size.x, 800.0f);
  EXPECT_FLOAT_EQ (q.min_size.y, 470.0f);
  EXPECT_FLOAT_EQ (q.min_size.x, 720.0f);
  EXPECT_GE (q.pos.x, pos.x);
  EXPECT_LE (q.pos.y + q.size.y, pos.y + small.y);
}

TEST (PropertiesRules, Utf8CutEndsOnACharacterBoundary)
{
  // é takes bytes 2 and 3 and € bytes 4 to 6, seven bytes in all. A cut at 3 falls inside é and
  // goes back to 2, one at 6 falls inside € and goes back to 4, and a limit beyond the end gives
  // the full length.
  const std::string text = "ab\xc3\xa9\xe2\x82\xac";   // a b é €
  EXPECT_EQ (NARO_Props_Utf8CutLength (text, 3), 2u) << "not inside é";
  EXPECT_EQ (NARO_Props_Utf8CutLength (text, 4), 4u);
  EXPECT_EQ (NARO_Props_Utf8CutLength (text, 6), 4u) << "not inside €";
  EXPECT_EQ (NARO_Props_Utf8CutLength (text, 100), text.size ());
}
