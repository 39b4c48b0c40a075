// The details pane's Play button, the launch bar and the cover pane drawn headless: the
// texts they show (the UI library's text log) and what a press of their items asks for.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/harness.h>
#include <harness/ui_driver.h>
#include <harness/ui_harness.h>
#include <imgui_internal.h>
#include <tabs/ini_editor/naro_ini_editor.h>
#include <tabs/library/library_cover.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_menus.h>
#include <tabs/library/library_panes.h>
#include <tabs/library/library_properties.h>
#include <utility/injection/naro_injection.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_popups.h>

#include <cstring>
#include <functional>

using namespace libtest;

namespace
{
  // Fixture for the pane tests: one selected record in a list scope of its own, and a UI harness
  // that runs frames. The panes read shared state (selection, injection context, artwork,
  // requests) that outlives a test, so SetUp brings it to a known start and TearDown clears the
  // requests and puts the servlet flag back.
  class LibraryPanesDrawn : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      record = MakeRecord (31, "Pane Game", NARO_Store_Epic);  // custom games have no Instant play
      // The launch option carries no blacklist, service default or elevation, so a test that wants
      // one of the bar's indicators has to bring about its cause itself.
      auto& option = record->launch_configs [0];
      option.id               = 0;
      option.executable       = L"game.exe";
      option.executable_path  = L"C:\\Games\\Pane Game\\game.exe";
      option.blacklisted      = 0;
      option.service_default  = 0;
      option.elevated         = 0;
      option.ignore_blacklist = 0;
      scope = std::make_unique<ListScope> (std::vector<std::shared_ptr<TestRecord>> { record });
      NARO_Lib_GetSelection ().key    = Key (*record);
      // The selection holds a bare pointer. The fixture's shared_ptr keeps the record alive behind
      // it, so a test that selects a record of its own must point the selection back here before
      // that record goes.
      NARO_Lib_GetSelection ().record = record.get ();
      // Read before the next line overwrites it. With the flag off the launch bar shows only its
      // missing-files warning, so the tests start with it on.
      keepServlet = NARO_InjectionContext::GetInstance ().bHasServlet.load ();
      NARO_InjectionContext::GetInstance ().bHasServlet = true;
      NARO_Properties_Request    = NARO_PropsRequest_None;
      NARO_Properties_FocusGroup = -1;
      NARO_Lib_GetMenuRequests ().coverMenu = 0;
    }
    void TearDown (void) override
    {
      NARO_InjectionContext::GetInstance ().bHasServlet = keepServlet;
      // Some tests store made-up pointer values here. Cleared, so that no later test draws with
      // one of them.
      NARO_LibraryArtwork::GetInstance ().pCoverSRV = nullptr;
      NARO_Properties_Request    = NARO_PropsRequest_None;
      NARO_Properties_FocusGroup = -1;
      NARO_Lib_GetMenuRequests ().coverMenu = 0;
      scope.reset ();
    }

    // One frame of the pane part in a host window; the text it drew.
    std::string Draw (const std::function<void ()>& part, const std::function<void ()>& before = nullptr)
    {
      std::string text;
      ui.Frame ([&] {
        // The fixed place and size make mouse positions in the tests meaningful: (150, 200) falls
        // inside a pane of 300 by 450 at the top left, (590, 690) beside it but still in the host.
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (600, 700));
        ImGui::Begin ("###PaneHost");
        // Runs inside the host window but before the log starts, so nothing it does shows up in
        // the returned text.
        if (before)
          before ();
        ImGui::LogToBuffer ();
        part ();
        // Copied before LogFinish, which empties the log buffer.
        text = GImGui->LogBuffer.c_str ();
        ImGui::LogFinish ();
        ImGui::End ();
      });
      return text;
    }
    // The id of an item in the child window whose name holds child.
    static ImGuiID ChildItem (const char* child, const char* id)
    {
      // ImGui builds a child window's name from its parent's name, its own name and an id, so only
      // a part of it can be matched. The first window that fits is taken. The id comes from that
      // window's own seed, and a "###" name ignores the visible label, so "###PlayButton" stays
      // the same whether the button reads "Play" or "Running...".
      for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr (w->Name, child) != nullptr)
          return w->GetID (id);
      ADD_FAILURE () << "no child " << child;
      return 0;
    }
    // A press of the item: asked in one frame, pressed in the next.
    void Press (const std::function<void ()>& part, const char* child, const char* id)
    {
      // Looked up before either frame runs, so the child must already exist from an earlier Draw;
      // otherwise ChildItem records a failure.
      const ImGuiID item = ChildItem (child, id);
      Draw (part, [item] { ImGui::ActivateItemByID (item); });
      Draw (part);
    }
    // Play and Bar read the selection when they are drawn, not when they are passed on, so they
    // need no captures and follow a changed selection.
    static void Play (void) { DrawGameDetails_Play (NARO_Lib_GetSelection ().record); }
    static void Bar (void)
    {
      NARO_Lib_BeginLaunchBar ();
      NARO_Lib_DrawLaunchBar (NARO_Lib_GetSelection ().record);
    }

    // Declared first and therefore destroyed last, after the list scope and the record.
    ovtest::UiHarness ui;
    std::shared_ptr<TestRecord> record;
    std::unique_ptr<ListScope> scope;
    bool keepServlet = false;
  };
}

// For each state the label is read from one drawn frame, then the button is pressed and the launch
// request shows whether the press counted. The last part counts the frames a pending game waits
// before its label changes.
TEST_F (LibraryPanesDrawn, PlayButtonShowsItsStateAndLaunchesOnlyWhenItMay)
{
  struct case_s
  {
    const char*            what;
    std::function<void ()> set;
    const char*            label;
    bool                   launches;
  };
  const case_s cases [] = {
    { "idle",     [] { },                                          "Play",        true  },
    { "running",  [this] { record->status.running = 1; },              "Running...",  false },
    { "updating", [this] { record->status.updating = 1; }, "Updating...", false },
  };
  for (const case_s& c : cases)
  {
    // Both flags go back to zero before each case sets its own; otherwise "updating" would still
    // be running from the case before it.
    record->status.running = record->status.updating = 0;
    record->whileUpdating = false;
    c.set ();
    // Cleared for each case, as the launch asked for by "idle" would otherwise count for "running"
    // too.
    NARO_LaunchRequest.requested = false;
    // This frame also creates the child window in which Press looks for the button.
    EXPECT_NE (Draw (Play).find (c.label), std::string::npos) << c.what;
    Press (Play, "Injection_Play_Button_Frame", "###PlayButton");
    EXPECT_EQ (NARO_LaunchRequest.requested, c.launches) << c.what;
  }

  // A game that stays pending: "Loading..." once the frame number has passed its first
  // pending frame + 32.
  record->status.running = record->status.updating = 0;
  record->busy = true;
  std::string text;
  int frames = 0;
  // The limit of 40 ends the loop if the text never comes; frames is then 40 and the check below
  // fails instead of the test hanging.
  while (frames < 40 && (text = Draw (Play)).find ("Loading...") == std::string::npos)
    ++frames;
  // If the first pending frame is N, the text waits until the frame number is above N + 32. Frames
  // N to N + 32 are 33 draws without it, and the 34th draw ends the loop before frames is raised
  // again.
  EXPECT_EQ (frames, 33) << "frames drawn without the loading text";
  record->busy = false;
}

TEST_F (LibraryPanesDrawn, LaunchBarIndicatorsAndShortcuts)
{
  // Stays set to the end of the test, so when the indicator is absent in the last part, only the
  // servlet flag can be the cause.
  record->instantAnswer = true;
  std::string text = Draw (Bar);
  // Icons are glyphs in the text, so the log holds them as UTF-8 bytes and the indicator can be
  // searched for like a word.
  EXPECT_NE (text.find ("\xef\x84\xb5"), std::string::npos) << "the Instant play indicator";
  EXPECT_EQ (text.find ("missing files"), std::string::npos);

  // The indicator does more than open the properties window: it also names the store group as the
  // one to focus. The bar's Properties button leaves the group at -1.
  Press (Bar, "launch_cfg", "###InstantPlayIndicator");
  EXPECT_EQ (NARO_Properties_Request, NARO_PropsRequest_Open);
  EXPECT_EQ (NARO_Properties_FocusGroup, NARO_PropsGroup_Store);
  // The configuration shortcut creates the missing file (only the byte-order mark) and
  // opens it in the configuration-file editor.
  {
    ovtest::TempDir dir (L"barcfg");
    // The test does not create this folder, so the press has to make the folder as well as the
    // file in it.
    record->injection.config.config_folder = dir / L"Pane Game";
    record->injection.config.config_path   = dir / L"Pane Game\\Orvane.ini";
    // Emptied first, so that the size of 1 checked below counts only the window opened by this
    // press.
    NARO_IniEditorWindows.clear ();
    Press (Bar, "launch_cfg", "###NAROConfigShortcut");
    EXPECT_EQ (ovtest::ReadFileText (record->injection.config.config_path), "\xEF\xBB\xBF");
    ASSERT_EQ (NARO_IniEditorWindows.size (), 1u);
    // The editor window and the record's paths point into the temporary folder, so both are
    // dropped before the block that owns it ends.
    NARO_IniEditorWindows.clear ();
    record->injection = app_record_s::injection_config_s ();
  }

  // Without the service's files: only the warning, no indicator.
  NARO_InjectionContext::GetInstance ().bHasServlet = false;
  text = Draw (Bar);
  EXPECT_NE (text.find ("Orvane is unavailable due to missing files."), std::string::npos);
  EXPECT_EQ (text.find ("\xef\x84\xb5"), std::string::npos);
}

TEST_F (LibraryPanesDrawn, LaunchBarStaysInsideTheDetailsPaneBelowThePlayButton)
{
  record->instantAnswer = true;
  const bool keepBorders = NARO_RegistrySettings::GetInstance ().bUIBorders;
  // The smallest details height of the layout, and twice that, as the tab draws them.
  float height = 0.0f;
  // Takes height by reference: the loop changes it between draws, and the press after the loop
  // reuses the same lambda with the last value, 306.
  const auto pane = [&height] {
    ImGui::BeginChild ("###GameDetails", ImVec2 (376.0f, height), ImGuiChildFlags_AlwaysUseWindowPadding,
                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    Play ();
    Bar ();
    ImGui::EndChild ();
  };
  for (const float h : { 153.0f, 306.0f })
    for (const bool borders : { false, true })
    {
      height = h;
      NARO_RegistrySettings::GetInstance ().bUIBorders = borders;
      // ImGui sizes a window from the content measured in the frame before, so a new height or
      // border setting needs a few frames until positions and content sizes settle.
      for (int frame = 0; frame < 3; ++frame)
        Draw (pane);
      ImGuiWindow* details = nullptr;
      ImGuiWindow* play    = nullptr;
      ImGuiWindow* bar     = nullptr;
      for (ImGuiWindow* w : GImGui->Windows)
      {
        // ImGui keeps windows that are no longer drawn in its list; only those of the last frame
        // have positions worth comparing.
        if (! w->Active)
          continue;
        // The order of these tests matters. A child's name begins with its parent's, so the bar
        // and the Play frame have "GameDetails" in their names too. Asked first, that test would
        // take them for the pane itself.
        if (std::strstr (w->Name, "launch_cfg") != nullptr)                  bar = w;
        else if (std::strstr (w->Name, "Injection_Play_Button_Frame") != nullptr) play = w;
        else if (std::strstr (w->Name, "GameDetails") != nullptr)             details = w;
      }
      ASSERT_TRUE (details != nullptr && play != nullptr && bar != nullptr) << height;
      // The lower edge of what the pane really shows; anything drawn below it is clipped away.
      const float bottom = details->InnerClipRect.Max.y;
      // Measured by the bar's content and not by its window size, since a window can end inside
      // the pane while its buttons are cut off. The half pixel allows for rounding.
      EXPECT_LE (bar->Pos.y + bar->ContentSize.y, bottom + 0.5f) << height << " borders " << borders << ": the bar's buttons show";
      EXPECT_GT (bar->Pos.y, details->Pos.y) << height;
      EXPECT_LE (play->Pos.y + play->Size.y, bar->Pos.y + 0.5f) << height << ": the Play frame ends above the bar";
      // Keeps the first checks honest: the Play frame may not make room for the bar by shrinking
      // below the height of one button.
      EXPECT_GE (play->Size.y, ImGui::GetFrameHeight ()) << height;
    }
  NARO_RegistrySettings::GetInstance ().bUIBorders = keepBorders;

  // Its Properties button opens the window, without a focus group.
  Press (pane, "launch_cfg", "###NAROPropertiesShortcut");
  EXPECT_EQ (NARO_Properties_Request, NARO_PropsRequest_Open);
  // SetUp left -1 here, and the press must not put a group in its place.
  EXPECT_EQ (NARO_Properties_FocusGroup, -1);
}

TEST_F (LibraryPanesDrawn, CoverPaneMessageAndMenu)
{
  NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
  // The pane takes its size from the selection, so the pointer at (150, 200) further down lies
  // over it.
  sel.areaSize = ImVec2 (300, 450);
  const auto pane = [] { NARO_Lib_DrawCoverPane (nullptr, nullptr); };
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  art.pCoverSRV = nullptr;
  // With no cover asked for and no worker busy, the cover counts as missing and not as one still
  // on its way.
  art.coverRequested = art.coverWorkerBusy = false;
  EXPECT_NE (Draw (pane).find ("Missing cover :("), std::string::npos);

  // A right click on the pane asks for the cover menu.
  ovtest::UiHarness::MouseMove (ImVec2 (150, 200));
  // Moving, pressing and releasing each get a frame of their own, so that the pane sees the hover
  // first and then both edges of the click.
  Draw (pane);
  ovtest::UiHarness::MouseDown (ImGuiMouseButton_Right);
  Draw (pane);
  ovtest::UiHarness::MouseUp (ImGuiMouseButton_Right);
  Draw (pane);
  EXPECT_EQ (NARO_Lib_GetMenuRequests ().coverMenu, 1);

  // With a cover loaded: no message.
  art.pCoverSRV = reinterpret_cast<ID3D11ShaderResourceView*> (0x5000);
  // The view pointer is made up; here it only has to be non-null, together with a size the layout
  // can work with.
  art.coverSize [0] = 600;  art.coverSize [1] = 900;
  EXPECT_EQ (Draw (pane).find ("Missing cover"), std::string::npos);
}

// The pane asks for the animated cover in the frames it should play: hovered, always, or
// (automatic) while the launcher is active; never while a new cover is asked for, for a
// still cover, or with animations off.
TEST_F (LibraryPanesDrawn, CoverPaneAsksForItsAnimation)
{
  NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
  sel.areaSize = ImVec2 (300, 450);
  const auto pane = [] { NARO_Lib_DrawCoverPane (nullptr, nullptr); };
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int keepMode = s.iLibraryAnimatedCovers;
  const bool keepFocus = NARO_ImGui_AnyWindowFocused.load ();
  // Without a focused window the launcher counts as being in the background, which the "automatic"
  // case relies on.
  NARO_ImGui_AnyWindowFocused = false;
  art.pCoverSRV = reinterpret_cast<ID3D11ShaderResourceView*> (0x5000);
  art.coverSize [0] = 600;  art.coverSize [1] = 900;
  // The loaded cover has to belong to the selected record, as the request is checked against that
  // record's key.
  art.coverKey = Key (*record);
  struct case_s { const char* why; int mode; bool hovered, requested; const wchar_t* path; bool asks; };
  // The modes are 0 never, 1 automatic, 2 when hovered and 3 always. The "still cover" and "never"
  // cases are hovered on purpose: the pointer must not override an empty path or switched-off
  // animations.
  const case_s cases [] = {
    { "when hovered, not hovered",   2, false, false, L"C:\\c.gif", false },
    { "when hovered, hovered",       2, true,  false, L"C:\\c.gif", true },
    { "always",                      3, false, false, L"C:\\c.gif", true },
    { "a new cover is asked for",    3, false, true,  L"C:\\c.gif", false },
    { "a still cover",               3, true,  false, L"",          false },
    { "never, hovered",              0, true,  false, L"C:\\c.gif", false },
    { "automatic, in the background", 1, false, false, L"C:\\c.gif", false },
  };
  for (const case_s& c : cases)
  {
    s.iLibraryAnimatedCovers = c.mode;
    art.coverRequested = c.requested;
    art.coverPath = c.path;
    // The first point lies over the pane of 300 by 450; the second is near the host's far corner,
    // outside the pane.
    ovtest::UiHarness::MouseMove (c.hovered ? ImVec2 (150, 200) : ImVec2 (590, 690));
    Draw (pane);
    // The draw before this line lets the new pointer position take effect. The flag is cleared
    // after it, so only the request of the second frame is judged.
    art.animCoverRequested = false;
    Draw (pane);
    EXPECT_EQ (art.animCoverRequested, c.asks) << c.why;
    // Raising the flag is not enough: the request must also name the record and the file it is
    // for.
    if (c.asks)
    {
      EXPECT_TRUE (NARO_App_KeyEquals (art.animCoverRequestKey, Key (*record))) << c.why;
      EXPECT_EQ (art.animCoverRequestPath, c.path) << c.why;
    }
  }
  // The artwork object and the settings are shared with later tests, so the requests, path, key,
  // mode and focus flag are put back.
  art.animCoverRequested = art.coverRequested = false;
  art.coverPath.clear ();
  art.coverKey = NARO_App_NoKey ();
  s.iLibraryAnimatedCovers = keepMode;
  NARO_ImGui_AnyWindowFocused = keepFocus;
}

TEST_F (LibraryPanesDrawn, DetailsPaneOffersTheLocalUpdateOnlyForAnOlderCopy)
{
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  // Holds the published set of versions, which can be null if none was published yet; the end of
  // the test handles both.
  const std::shared_ptr<const naro_ov_versions_s> keep = ctx.GetVersions ();
  record->injection.type                 = NARO_INJECTION_LOCAL;
  record->injection.dll.dll_file         = L"d3d11.dll";
  record->injection.dll.dll_path         = L"C:\\Games\\Pane Game\\d3d11.dll";
  record->injection.dll.dll_version_utf8 = "25.3.10";
  const auto info = [] { DrawGameDetails_Info (NARO_Lib_GetSelection ().record); };

  struct case_s { const char* framework; bool offered; };
  // The local copy stays at 25.3.10 while the framework's version changes. An equal version offers
  // nothing; 25.3.11 is newer, so the arrow and the menu entry appear.
  for (const case_s& c : { case_s { "25.3.10", false }, case_s { "25.3.11", true } })
  {
    auto v = std::make_shared<naro_ov_versions_s> ();
    v->dll64_utf8 = v->dll32_utf8 = c.framework;
    // Widens the text character by character, which is enough for digits and dots.
    v->dll64 = v->dll32 = std::wstring (c.framework, c.framework + std::strlen (c.framework));
    // A new object is published for each case, since GetVersions hands out the set as const and
    // other holders may still be reading the old one.
    ctx._PublishVersions (v);

    const std::string shown = Draw (info);
    EXPECT_NE (shown.find ("v 25.3.10"), std::string::npos) << c.framework << ": the copy's own version";
    EXPECT_EQ (shown.find ("\xef\x81\xa2") != std::string::npos, c.offered) << c.framework << ": the update arrow";

    // The version label opens the local copy's menu.
    Press (info, "Injection_Summary_Frame", "v 25.3.10");
    // The press opened the menu, and this frame's log holds its entries. "Uninstall" is there in
    // both cases and proves that the menu is open, so a missing update entry means it was not
    // offered.
    const std::string menu = Draw (info);
    EXPECT_NE (menu.find ("Uninstall"), std::string::npos) << c.framework;
    EXPECT_EQ (menu.find ("Update to v 25.3.11") != std::string::npos, c.offered) << c.framework;
    // Closes every open popup, so the next case starts from a closed menu and its press opens a
    // new one.
    ui.Frame ([] { ImGui::ClosePopupsOverWindow (nullptr, false); });
    Draw (info);
  }
  // With nothing published before the test, an empty set takes the place of the test's versions
  // instead of a null pointer.
  if (keep)
    ctx._PublishVersions (keep);
  else
    ctx._PublishVersions (std::make_shared<naro_ov_versions_s> ());
  record->injection = app_record_s::injection_config_s ();
}

// A right click on the summary's service line opens the service menu, as the frame's and
// the Monitor tab's service lines do.
TEST_F (LibraryPanesDrawn, RightClickOnTheServiceLineOpensTheServiceMenu)
{
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  const std::string keep = injection.summaryText;
  injection.summaryText = "Service stopped";
  // Cleared, so that a request left over from elsewhere cannot open the menu before the click.
  NARO_ImGui_ServiceMenuRequested = 0;
  ovtest::UiDriver d;
  // The pane comes before the service menu in the body, so a request raised by the click is
  // already there when the menu's function runs.
  d.SetTabBody ([] {
    DrawGameDetails_Info (NARO_Lib_GetSelection ().record);
    NARO_ImGui_ServiceMenu ();
  });
  d.Frame (2);
  // A popup window goes by the library's name for it ("##Popup_<id>"), not by "ServiceMenu".
  EXPECT_FALSE (d.Has ("Force start service"));
  ASSERT_TRUE (d.RightClick ("Injection_Summary_Frame/Service stopped"));
  // ImGui keeps a new popup hidden for its first frame while it measures it; the second frame
  // shows it.
  d.Frame (2);
  EXPECT_TRUE (d.Find ("Force start service")) << "the menu is open";
  injection.summaryText = keep;
}

// A service line wider than its room ends in an ellipsis inside the line; a line that fits
// has none.
TEST_F (LibraryPanesDrawn, AnOverlongServiceLineEndsInAnEllipsis)
{
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  const std::string keep = injection.summaryText;
  const std::string longLine = "Service running for every game of the library without a break at all ever";
  ovtest::UiDriver d;
  ImFont* font = nullptr;
  float   size = 0.0f;
  // The font and its size are noted while the frame runs, because the glyph is looked up only
  // after the frame has ended.
  d.SetTabBody ([&] {
    font = ImGui::GetFont ();
    size = ImGui::GetFontSize ();
    DrawGameDetails_Info (NARO_Lib_GetSelection ().record);
  });
  // Whether an ellipsis glyph lies inside the area.
  auto ellipsisIn = [&] (const ImRect& area) {
    ImFontGlyph* glyph = font->GetFontBaked (size)->FindGlyphNoFallback (font->EllipsisChar);
    if (glyph == nullptr)
      return false;
    // The frame's vertices are searched, not its text. A glyph is drawn as a rectangle whose first
    // corner carries the glyph's U0 and V0 unchanged, so an exact comparison finds it, and the
    // position tells whether it lies in the line.
    for (const ImDrawList* list : ImGui::GetDrawData ()->CmdLists)
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0 && area.Contains (v.pos))
          return true;
    return false;
  };
  struct case_s { std::string text; const char* path; bool ellipsis; };
  // The short line is found by its visible text, the overlong one by the fixed id
  // "###ServiceLine".
  const case_s cases [] = {
    { "Service stopped", "Injection_Summary_Frame/Service stopped", false },
    { longLine,          "Injection_Summary_Frame/###ServiceLine",  true  },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.text);
    injection.summaryText = c.text;
    d.Frame (2);
    const auto line = d.Item (c.path);
    ASSERT_TRUE (line.has_value ());
    EXPECT_EQ (ellipsisIn (line->rect), c.ellipsis);
  }
  injection.summaryText = keep;
}

// The built-in entries' box art fades with its own alpha like a cover: half faded in, it is
// drawn half clear, not at once at full strength.
TEST_F (LibraryPanesDrawn, TheBuiltInArtFadesWithItsOwnAlpha)
{
  NARO_GamingCollection& c   = NARO_GamingCollection::GetInstance ();
  NARO_LibraryArtwork&   art = NARO_LibraryArtwork::GetInstance ();
  NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
  auto viewer = MakeRecord (0x50454C41, "Orvane Image Viewer", NARO_Store_Custom);
  ListScope viewerList ({ viewer });
  // The checks below mean something only for a built-in entry, so the test stops here if the
  // record is not taken for one.
  ASSERT_TRUE (NARO_App_IsImageViewerEntry (viewer.get ()));
  sel.key    = Key (*viewer);
  sel.record = viewer.get ();
  sel.areaSize  = ImVec2 (300, 450);
  sel.coverSize = ImVec2 (600, 900);
  sel.tileSize  = ImVec2 (220, 330);
  ID3D11ShaderResourceView* const box = reinterpret_cast<ID3D11ShaderResourceView*> (0x6000);
  ID3D11ShaderResourceView* const keepCover = c.loadedCover;
  ID3D11ShaderResourceView* const keepSmall = c.loadedSmallCover;
  // Both sizes get the same art, so this test does not depend on which of the two the pane picks.
  c.loadedCover = c.loadedSmallCover = box;
  // Without a loaded cover the pane has to use the built-in art.
  art.pCoverSRV = nullptr;
  const float keepAlpha = art.builtInCoverAlpha;
  ovtest::UiDriver d;
  d.SetTabBody ([] { NARO_Lib_DrawCoverPane (nullptr, nullptr); });
  // The colours of the vertices drawn with the box art.
  auto boxColours = [&] {
    std::vector<ImU32> colours;
    // Only commands with a plain texture id are compared; the others are callbacks or use textures
    // managed by ImGui. A command's indices start at IdxOffset and point to vertices counted from
    // VtxOffset. Corners shared by two triangles are listed twice, so a rectangle gives six
    // colours from four vertices.
    for (const ImDrawList* list : ImGui::GetDrawData ()->CmdLists)
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        if (cmd.UserCallback == nullptr && cmd.TexRef._TexData == nullptr && cmd.TexRef._TexID == reinterpret_cast<ImTextureID> (box))
          for (unsigned i = 0; i < cmd.ElemCount; ++i)
            colours.push_back (list->VtxBuffer [cmd.VtxOffset + list->IdxBuffer [cmd.IdxOffset + i]].col);
    return colours;
  };
  for (const float alpha : { 0.5f, 1.0f })
  {
    SCOPED_TRACE (alpha);
    art.builtInCoverAlpha = alpha;
    d.Frame (2);
    // Worked out after the frames, with the same theme and dim value the pane used. In the dark
    // theme an alpha of 0.5 becomes 128 in the packed colour; art drawn at full strength at once
    // would give 255.
    const ImU32 want = ImGui::ColorConvertFloat4ToU32 (
      NARO_Lib_CoverTint (NARO_RegistrySettings::GetInstance ().bLightTheme, alpha, NARO_Lib_GetFrameState ().dimAlpha));
    const std::vector<ImU32> colours = boxColours ();
    // An empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE (colours.empty ()) << "the box art is drawn";
    for (ImU32 colour : colours)
      EXPECT_EQ (colour, want);
  }
  art.builtInCoverAlpha = keepAlpha;
  c.loadedCover      = keepCover;
  c.loadedSmallCover = keepSmall;
  // The viewer record ends with this test, so the selection's bare pointer goes back to the
  // fixture's record.
  sel.key    = Key (*record);
  sel.record = record.get ();
}

// The built-in entries' box art: the small art in the small-cover layout while the tiles are
// 330 pixels high (UI scale 1); taller tiles (495 at 1.5, 660 at 2) and the other layouts
// take the normal art.
TEST_F (LibraryPanesDrawn, TheSmallBoxArtOnlyWhereTheTilesAreNoTallerThanItsHeight)
{
  NARO_GamingCollection&   c   = NARO_GamingCollection::GetInstance ();
  NARO_LibraryArtwork&     art = NARO_LibraryArtwork::GetInstance ();
  NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
  NARO_Lib_FrameState&     f   = NARO_Lib_GetFrameState ();
  auto viewer = MakeRecord (0x50454C41, "Orvane Image Viewer", NARO_Store_Custom);
  ListScope viewerList ({ viewer });
  sel.key    = Key (*viewer);
  sel.record = viewer.get ();
  // Two different made-up values, so that the draw lists tell which art was used.
  ID3D11ShaderResourceView* const normal = reinterpret_cast<ID3D11ShaderResourceView*> (0x6000);
  ID3D11ShaderResourceView* const small  = reinterpret_cast<ID3D11ShaderResourceView*> (0x6001);
  // The members read the current values when keep is created, before the test changes them, and
  // the destructor writes them back. This also covers the ASSERT in the loop, which leaves the
  // test early.
  struct keep_s
  {
    ID3D11ShaderResourceView* cover = NARO_GamingCollection::GetInstance ().loadedCover;
    ID3D11ShaderResourceView* smallCover = NARO_GamingCollection::GetInstance ().loadedSmallCover;
    float alpha = NARO_LibraryArtwork::GetInstance ().builtInCoverAlpha;
    float scale = NARO_ImGui_UIScale;
    NARO_Lib_Layout layout = NARO_Lib_GetFrameState ().layout;
    ~keep_s (void)
    {
      NARO_GamingCollection::GetInstance ().loadedCover      = cover;
      NARO_GamingCollection::GetInstance ().loadedSmallCover = smallCover;
      NARO_LibraryArtwork::GetInstance ().builtInCoverAlpha  = alpha;
      NARO_ImGui_UIScale = scale;
      NARO_Lib_GetFrameState ().layout = layout;
    }
  } keep;
  c.loadedCover      = normal;
  c.loadedSmallCover = small;
  art.pCoverSRV = nullptr;
  art.builtInCoverAlpha = 1.0f;
  ovtest::UiDriver d;
  d.SetTabBody ([] { NARO_Lib_DrawCoverPane (nullptr, nullptr); });
  // Gives the art found last in the draw lists, or null when neither was drawn; null fails the
  // comparison for each case.
  auto drawn = [] {
    ID3D11ShaderResourceView* seen = nullptr;
    for (const ImDrawList* list : ImGui::GetDrawData ()->CmdLists)
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        if (cmd.UserCallback == nullptr && cmd.TexRef._TexData == nullptr)
        {
          auto* view = reinterpret_cast<ID3D11ShaderResourceView*> (cmd.TexRef._TexID);
          if (view == reinterpret_cast<ID3D11ShaderResourceView*> (0x6000) ||
              view == reinterpret_cast<ID3D11ShaderResourceView*> (0x6001))
            seen = view;
        }
    return seen;
  };

  struct case_s { const char* why; float scale; bool smallLayout; ID3D11ShaderResourceView* art; };
  // The tile height is 330 times the scale: 330, 495 and 660. Only the first is no taller than
  // 330, and only together with the small-cover layout does it take the small art.
  const case_s cases [] = {
    { "small-cover layout, tiles of 330",  1.0f, true,  small  },
    { "small-cover layout, tiles of 495",  1.5f, true,  normal },
    { "small-cover layout, tiles of 660",  2.0f, true,  normal },
    { "vertical layout, scale 1",          1.0f, false, normal },
    { "vertical layout, scale 2",          2.0f, false, normal },
  };
  for (const case_s& k : cases)
  {
    SCOPED_TRACE (k.why);
    const float s = k.scale;
    NARO_ImGui_UIScale = s;
    // A wide, low window gives the small-cover layout; a tall one the vertical layout.
    f.layout = NARO_Lib_ComputeLayout (1200 * s, k.smallLayout ? 300 * s : 900 * s, s, false, 720 * s);
    // The window sizes grow with the scale, 1200 by 300 at 1 and 2400 by 600 at 2, so the shape
    // alone decides the layout. The check stops the test if the layout's rules no longer give the
    // one the case is about.
    ASSERT_EQ (f.layout.smallCover, k.smallLayout);
    sel.coverSize = ImVec2 (600 * s, 900 * s);
    sel.tileSize  = ImVec2 (220 * s, 330 * s);
    sel.areaSize  = ImVec2 (300, 300);
    d.Frame (2);
    EXPECT_EQ (drawn (), k.art);
  }
  // The selection must not keep pointing at the viewer record, which is released on return.
  sel.key    = Key (*record);
  sel.record = record.get ();
}

// The patron list's panel: the window background at full strength while the pointer is over
// it, else at 80 % with 66 % of its alpha.
TEST_F (LibraryPanesDrawn, ThePatronListShowsTheWindowBackgroundFullyOnlyWhileHovered)
{
  NARO_RegistrySettings&   settings = NARO_RegistrySettings::GetInstance ();
  NARO_Lib_SelectionState& sel      = NARO_Lib_GetSelection ();
  auto framework = MakeRecord (NARO_FrameworkSteamAppId, "Orvane", NARO_Store_Steam);
  ListScope frameworkList ({ framework });
  ASSERT_TRUE (framework->IsFrameworkEntry ());
  // Puts the settings and the patron text back on each way out, including a failed ASSERT.
  struct keep_s
  {
    bool patreon = NARO_RegistrySettings::GetInstance ().bPatreon;
    bool fade    = NARO_RegistrySettings::GetInstance ().bFadeCovers;
    std::string patrons = NARO_Lib_PatronText ();
    ~keep_s (void)
    {
      NARO_RegistrySettings::GetInstance ().bPatreon    = patreon;
      NARO_RegistrySettings::GetInstance ().bFadeCovers = fade;
      NARO_Lib_PatronText () = patrons;
    }
  } keep;
  settings.bPatreon    = true;
  settings.bFadeCovers = false;
  NARO_Lib_PatronText () = "A Patron\nAnother Patron";
  sel.key       = Key (*framework);
  sel.record    = framework.get ();
  sel.coverSize = ImVec2 (600, 900);
  ovtest::UiDriver d;
  d.SetTabBody ([] { NARO_Lib_DrawPatronPanel (nullptr, ImVec2 (0, 0)); });
  // The child's background: the first shape its own draw list holds.
  auto background = [] (ImRect* rect) -> ImU32 {
    // ImGui draws a window's background before its contents, so the first vertex of the child's
    // own draw list has the background colour. The rectangle is handed back to tell the test where
    // to move the pointer.
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::strstr (w->Name, "###PatronsChild") != nullptr && w->Active && ! w->DrawList->VtxBuffer.empty ())
      {
        if (rect != nullptr) *rect = w->Rect ();
        return w->DrawList->VtxBuffer [0].col;
      }
    ADD_FAILURE () << "no patron list drawn";
    return 0;
  };
  d.MoveMouse (ImVec2 (1, 1));
  d.Frame (2);
  const ImVec4 bg = ImGui::GetStyle ().Colors [ImGuiCol_WindowBg];   // the product's style, as drawn
  const ImU32 full   = ImGui::GetColorU32 (bg);
  // Example: a component of 0.10 with alpha 1 turns into 0.08 with alpha 0.66. GetColorU32 applies
  // the style's global alpha to both colours alike.
  const ImU32 dimmed = ImGui::GetColorU32 (ImVec4 (bg.x * 0.8f, bg.y * 0.8f, bg.z * 0.8f, bg.w * 0.66f));
  // With equal colours the checks below would pass whatever was drawn.
  ASSERT_NE (full, dimmed);
  ImRect rect;
  EXPECT_EQ (background (&rect), dimmed) << "not hovered";
  // An item under the pointer inside the list must not end the hover, so the centre is tried as
  // well as the bare margin.
  d.MoveMouse (rect.GetCenter ());   // over the patron names' field, inside the list's child
  d.Frame (2);
  EXPECT_EQ (background (nullptr), full) << "hovered";
  d.MoveMouse (ImVec2 (rect.Min.x + 4, rect.Min.y + 4));   // over the child's own margin
  d.Frame (2);
  EXPECT_EQ (background (nullptr), full) << "hovered";
  // Moving away again shows that the full strength follows the pointer and does not stay once it
  // was reached.
  d.MoveMouse (ImVec2 (1, 1));
  d.Frame (2);
  EXPECT_EQ (background (nullptr), dimmed) << "left";
  sel.key    = Key (*record);
  sel.record = record.get ();
}
