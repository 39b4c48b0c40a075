// The Settings tab drawn and clicked through: each library and appearance option found by
// its id, changed once, read back from the registry with the request it raises; the
// video-memory block's slider with the artwork's answers and requests; its texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include <harness/harness.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <harness/ui_harness.h>
#include <tabs/library/library_cover.h>
#include <tabs/library/library_list.h>
#include <tabs/settings/naro_settings_tab.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_watch.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  // A stored setting as a number: a REG_DWORD, or the byte of a REG_BINARY switch;
  // 0xDEADBEEF when missing.
  DWORD Stored (const wchar_t* name)
  {
    // Eight bytes are enough for the two kinds read here; a longer value makes RegGetValueW fail
    // and so counts as missing.
    BYTE data [8] = { };
    DWORD type = 0, size = sizeof (data);
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kSettingsKey, name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    if (type == REG_DWORD && size == 4)
      return *reinterpret_cast<DWORD*> (data);
    // Other types and other sizes also give the marker, so a value written in the wrong form fails
    // the check just like one that was not written.
    return type == REG_BINARY && size == 1 ? data [0] : 0xDEADBEEF;
  }

  // What the artwork service did: ReloadCovers raises its reload request, ResetCoverFade
  // puts the cover's alpha back to 0 or 1 (each option starts it in between).
  bool CoversReloaded (void) { return NARO_LibraryArtwork::GetInstance ().coversReloadRequested; }
  // Only meaningful after the caller has set the alpha to 0.5. That number is exact in a float, so
  // the comparison needs no tolerance.
  bool CoverFadeReset (void) { return NARO_LibraryArtwork::GetInstance ().coverAlpha != 0.5f; }

  // The settings column with the Library and Appearance sections open, wide enough for
  // two columns at scale 1.
  class SettingsDrawn : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The settings object is shared by the whole test program, so the mode is kept here and put
      // back in TearDown.
      saved = NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers;
      NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers = 2;  // when hovered: the block is live
      ClearRequests ();
    }
    void TearDown (void) override
    {
      NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers = saved;
      NARO_LibraryArtwork::GetInstance ().ReleaseAllAnimatedThumbnails ();
      ClearRequests ();
      // A global that outlives the fixture; without this the next test would start with whatever
      // tab was left current.
      NARO_CurrentTab = NARO_Tab_None;
    }
    // The requests are plain flags that stay up until someone takes them down. Clearing them
    // before an action ties a raised flag to that action.
    static void ClearRequests (void)
    {
      NARO_LibraryArtwork::GetInstance ().coversReloadRequested = false;
      NARO_RepopulateLibrary = NARO_StyleRefreshRequest = NARO_D3D11_RecreateRequested = false;
    }
    static void Body (const std::function<void ()>& inside = nullptr)
    {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      // As tall as the harness display, because ImGui skips items that are clipped away and those
      // could not be pressed.
      ImGui::SetNextWindowSize (ImVec2 (1000, 2400));
      ImGui::Begin ("###SettingsColumn");
      // GetID hashes with the current window as its seed, so this has to come after Begin. A
      // stored 1 means open, and it is set in each frame before the headers are drawn.
      ImGui::GetStateStorage ()->SetInt (ImGui::GetID ("###NARO_SettingsHeader-1"), 1);
      ImGui::GetStateStorage ()->SetInt (ImGui::GetID ("###NARO_SettingsHeader-2"), 1);
      // Runs between Begin and the tab's drawing, where the current window is the settings column;
      // ItemId depends on that.
      if (inside)
        inside ();
      NARO_UI_Tab_DrawSettings ();
      ImGui::End ();
    }
    // The id of an item below the settings column: its tree levels, then its label.
    static ImGuiID ItemId (const std::vector<const char*>& path)
    {
      // Repeats ImGui's own id stack: each part is hashed with the previous result as its seed,
      // starting from the window's id. For { "DimCovers", "Always" } the hash of "DimCovers" seeds
      // that of "Always". A path must therefore name each level pushed in the tab, in order.
      ImGuiID id = ImGui::GetCurrentWindow ()->ID;
      for (const char* part : path)
        id = ImHashStr (part, 0, id);
      return id;
    }
    // Presses the item of that id: asked in one frame, pressed in the next.
    void Activate (const std::vector<const char*>& path, ImGuiActivateFlags flags = ImGuiActivateFlags_None)
    {
      // ActivateItemByID resets the flags to none, so they are written after it. ImGui takes over
      // the request at the start of the next frame, which is why a second one is drawn.
      ui.Frame ([&] { Body ([&] { ImGui::ActivateItemByID (ItemId (path)); GImGui->NavNextActivateFlags = flags; }); });
      ui.Frame ([] { Body (); });
    }
    // A number typed into a slider's text field (as ctrl+click opens it) and Enter.
    void TypeIntoSlider (const std::vector<const char*>& path, const std::string& text)
    {
      // PreferInput makes the slider open as a text field instead of being grabbed.
      Activate (path, ImGuiActivateFlags_PreferInput);
      ImGui::GetIO ().AddInputCharactersUTF8 (text.c_str ());
      Draw ();
      // Typing, pressing and releasing each get a frame of their own, so the text is in the field
      // before Enter confirms it. The release lets the next call's Enter count as a new press.
      ovtest::UiHarness::Press (ImGuiKey_Enter);
      Draw ();
      ovtest::UiHarness::Release (ImGuiKey_Enter);
      Draw ();
    }
    void Draw (int frames = 1)
    {
      for (int i = 0; i < frames; ++i)
        ui.Frame ([] { Body (); });
    }

    int saved = 0;
    // Built with the fixture, before SetUp runs, so each test starts with its own harness and no
    // ImGui state left over from another.
    ovtest::UiHarness ui { ImVec2 (1000, 2400) };
  };
}

TEST_F (SettingsDrawn, EachOptionWritesItsValueAndRaisesItsRequest)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Known starting values, so that each click below is a real change and the expected numbers can
  // be worked out from them.
  s.iPCGWCovers = 1;  s.iIGDBCovers = 0;  s.bLibraryEA = false;  s.bInstantPlayXbox = false;
  s.bLibraryIgnoreArticles = false;  s.iDimCovers = 0;  s.iLibraryAnimatedCovers = 2;  s.iGhostVisibility = 0;
  s.bUIBorders = false;  s.bFadeCovers = false;  s.bUILargeIcons = false;  s.bTouchInputMode = false;  s.iUIMode = 0;
  s.bUITouchInput = false;

  struct option_s
  {
    std::vector<const char*> path;
    const wchar_t*        value;
    DWORD                 stored;
    std::function<bool ()> raised;  // the request the change raises (null: none)
  };
  // Changing a cover source must do both: load the covers again and restart the fade.
  const auto reloadAndReset = [] { return CoversReloaded () && CoverFadeReset (); };
  // The rows build on each other and on the starting values. PCGW Covers starts at 1 and GOG adds
  // 2, giving 3; IGDB Covers goes from 0 to 8 with Epic, then to 24 with Xbox, since 8 + 16 = 24.
  // Moving or removing a row can change what a later one stores.
  const option_s options [] = {
    { { "PCGWCovers", "GOG" },                                     L"PCGW Covers",             3, reloadAndReset },
    { { "IGDBCovers", "Epic" },                                    L"IGDB Covers",             8, reloadAndReset },
    { { "IGDBCovers", "Xbox" },                                    L"IGDB Covers",            24, reloadAndReset },
    { { "Ignore articles when sorting" },                          L"Library Ignore Articles", 1, [] { return NARO_RepopulateLibrary; } },
    { { "RightColumnSectionLibrary", "Libraries", "EA" },          L"Library EA",              1, [] { return NARO_RepopulateLibrary; } },
    { { "RightColumnSectionLibrary", "InstantPlay", "Xbox" },      L"Instant Play Xbox",       1, nullptr },
    { { "DimCovers", "Always" },                                   L"Dim Covers",              1, nullptr },
    { { "AnimatedCovers", "Always" },                              L"Library Animated Covers", 3, nullptr },
    { { "Tibbet", "While service is running" },                    L"Ghost Visibility",        2, nullptr },
    { { "RightColumnSectionAppearance", "UIElements", "Borders" }, L"Borders",                 1, [] { return NARO_StyleRefreshRequest; } },
    { { "RightColumnSectionAppearance", "UIElements", "Fade covers" }, L"Fade Covers",         1, CoverFadeReset },
    { { "RightColumnSectionAppearance", "UIElements", "Large icons" }, L"UI Large Icons",      1, nullptr },
    { { "RightColumnSectionAppearance", "UIElements", "Touch input" }, L"UI Touch Input",      1, nullptr },
    { { "RightColumnSectionAppearance", "NARO_iUIMode", "Normal" }, L"UI Mode",                1, [] { return NARO_D3D11_RecreateRequested; } },
  };
  Draw (2);
  for (const option_s& o : options)
  {
    // Copies the characters one by one, which is enough because the setting names are plain ASCII.
    const std::string name (o.value, o.value + wcslen (o.value));
    ClearRequests ();
    float& alpha = NARO_LibraryArtwork::GetInstance ().coverAlpha;
    const float alphaBefore = alpha;
    // A value in between, which a reset to either 0 or 1 visibly changes.
    alpha = 0.5f;
    Activate (o.path);
    EXPECT_EQ (Stored (o.value), o.stored) << name;
    // Options without a request are checked the other way round: none of the four flags may be up.
    if (o.raised)
      EXPECT_TRUE (o.raised ()) << name << ": its request";
    else
      EXPECT_FALSE (NARO_RepopulateLibrary || NARO_StyleRefreshRequest || NARO_D3D11_RecreateRequested || CoversReloaded ()) << name;
    // Put back so that the 0.5 does not leak into the next row or the check after the loop.
    if (alpha == 0.5f)
      alpha = alphaBefore;  // not reset by this option
    // Drawing on writes nothing more.
    ovtest::DeleteSetting (o.value);
    Draw (2);
    EXPECT_EQ (Stored (o.value), 0xDEADBEEFu) << name << " written again without input";
  }
  EXPECT_TRUE (s.bFadeCovers);
  // The "Fade covers" row left 0 here, and the later rows, which do not reset the alpha, each
  // restored it.
  EXPECT_EQ (NARO_LibraryArtwork::GetInstance ().coverAlpha, 0.0f) << "fading from the start again";

  // A disabled row takes no input: with touch input mode on, "Large icons" stays as stored.
  s.bTouchInputMode = true;
  // Removed first, so that any write by the disabled row would show up as a value.
  ovtest::DeleteSetting (L"UI Large Icons");
  Activate ({ "RightColumnSectionAppearance", "UIElements", "Large icons" });
  EXPECT_EQ (Stored (L"UI Large Icons"), 0xDEADBEEFu);
  // The table's click had switched it on, so an accepted press would have made it false.
  EXPECT_TRUE (s.bUILargeIcons);
  s.bTouchInputMode = false;
}

TEST_F (SettingsDrawn, VideoMemorySliderStoresStepsAndAsksTheArtwork)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  using entry_s = NARO_LibraryArtwork::anim_thumbnail_s;

  // Entries: two refused (one with a usable cache), one playing 48 MB out of view.
  struct case_s { int typed; DWORD stored; bool entriesKept; bool playingKept; };
  // The slider moves in steps of 32 MB up to 1024. 15 is nearer to 0, while 16 is half a step and
  // goes up to 32. 1040 is 32.5 steps, which would round to 1056, and is held at 1024.
  const case_s cases [] = {
    { 15,   0,    false, false },  // 0: every entry released
    { 16,   32,   true,  false },  // 32 MB: the playing one evicted down to the budget
    { 1040, 1024, true,  true },
    { 1050, 1024, true,  true },
  };
  for (const case_s& c : cases)
  {
    // The previous case leaves its entries behind; without this the indices below would point at
    // old ones.
    art.ReleaseAllAnimatedThumbnails ();
    for (int i = 0; i < 3; ++i)
      art.animThumbnails.push_back (std::make_unique<entry_s> ());
    art.animThumbnails [0]->state = NARO_LibraryArtwork::ANIM_THUMB_FAILED;
    art.animThumbnails [1]->state = NARO_LibraryArtwork::ANIM_THUMB_FAILED;
    art.animThumbnails [1]->cacheUsable = true;
    art.animThumbnails [2]->state = NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE;
    // The entry's size and the service's total are set together, since the total has to be the sum
    // of the entries for the eviction to come out right: 48 MB against a budget of 32 MB.
    art.animThumbnails [2]->bytes = art.animThumbnailBytes = 48u << 20;
    // Starts as true, so the check below proves that changing the budget takes the warning back.
    art.gridAnimMemoryInsufficient = true;
    NARO_UIFrameNumber = 100;  // the entries were not drawn in this frame or the one before
    // Differs from each result in the table, so each case is a change and gets written.
    s.iLibraryGridAnimationMemory = 256;
    ovtest::DeleteSetting (L"Library Grid Animation Memory");
    ClearRequests ();

    TypeIntoSlider ({ "GridAnimMemory", "##Video memory" }, std::to_string (c.typed));

    EXPECT_EQ (Stored (L"Library Grid Animation Memory"), c.stored) << c.typed;
    EXPECT_EQ (s.iLibraryGridAnimationMemory, static_cast<int> (c.stored)) << c.typed;
    EXPECT_FALSE (art.gridAnimMemoryInsufficient) << c.typed;
    // Stops the test on a wrong count, because the checks below index three entries.
    ASSERT_EQ (art.animThumbnails.size (), c.entriesKept ? 3u : 0u) << c.typed;
    if (! c.entriesKept)
      continue;
    EXPECT_EQ (art.animThumbnails [0]->state, 0) << c.typed << ": refused entries may try again";
    EXPECT_EQ (art.animThumbnails [1]->state, 3) << c.typed << ": an entry with a usable cache comes back as a load";
    // An evicted entry stays in the vector and only falls back to state 0, so the count is still 3
    // with 32 MB. With 1024 MB the 48 MB fit and it goes on playing.
    EXPECT_EQ (art.animThumbnails [2]->state, c.playingKept ? 2 : 0) << c.typed;
  }
  art.ReleaseAllAnimatedThumbnails ();

  // Covers that never play: the slider is disabled and takes nothing.
  s.iLibraryAnimatedCovers = 0;
  ovtest::DeleteSetting (L"Library Grid Animation Memory");
  ClearRequests ();
  art.animThumbnails.push_back (std::make_unique<entry_s> ());
  // Serves as a probe: an accepted budget change would have moved this refused entry to state 0,
  // as in the loop above.
  art.animThumbnails [0]->state = NARO_LibraryArtwork::ANIM_THUMB_FAILED;
  TypeIntoSlider ({ "GridAnimMemory", "##Video memory" }, "64");
  EXPECT_EQ (Stored (L"Library Grid Animation Memory"), 0xDEADBEEFu);
  EXPECT_EQ (art.animThumbnails [0]->state, NARO_LibraryArtwork::ANIM_THUMB_FAILED) << "nothing asked of the artwork";
  art.ReleaseAllAnimatedThumbnails ();
}

TEST (SettingsVideoMemory, MeasurementAndWarningTexts)
{
  constexpr uint64_t MB = 1u << 20;
  vram_measurement_s m;
  // 3 MB less 0x80000 bytes, which is half a megabyte, makes 2.5 MB.
  m.gridAnimBytes = 3 * MB - 0x80000;  // rounds up to 3
  m.gridAnimCount = 1;
  // The total is still 0, which counts as unknown: the line leaves out the "out of" part and the
  // tip stays empty.
  naro_vram_texts_s t = NARO_UI_Settings_VideoMemoryTexts (m);
  EXPECT_TRUE (t.tip.empty ()) << "no tip without a total";
  EXPECT_EQ (t.line, "In use: 3 MB for 1 animated cover.");
  m.gridAnimCount = 2;
  EXPECT_EQ (NARO_UI_Settings_VideoMemoryTexts (m).line, "In use: 3 MB for 2 animated covers.");

  m.adapterUsage = 100 * MB;  m.coverAnimBytes = 10 * MB;  m.coverBytes = 20 * MB;  m.thumbnailBytes = 30 * MB;  m.iconBytes = 5 * MB;
  t = NARO_UI_Settings_VideoMemoryTexts (m);
  EXPECT_EQ (t.line, "In use: 3 MB for 2 animated covers (out of 100 MB in total).");
  // The parts add up to 2.5 + 10 + 20 + 30 + 5 = 67.5 MB, leaving 32.5, shown as 33. Each figure
  // is rounded by itself, after the subtraction, so the lines shown add up to 101 and not to 100.
  EXPECT_EQ (t.tip, "NARO's video memory in use: 100 MB\nAnimated covers of the grid view: 3 MB\nThe full-size animated cover: 10 MB\n"
                    "Covers: 20 MB\nThumbnails: 30 MB\nIcons: 5 MB\nOther (the window, fonts, the graphics driver): 33 MB");  // 100 - 67.5
  m.adapterUsage = 60 * MB;  // less than the parts: "Other" is 0, not a wrapped number
  EXPECT_NE (NARO_UI_Settings_VideoMemoryTexts (m).tip.find ("driver): 0 MB"), std::string::npos);

  struct warning_s { bool always; uint64_t budget; bool insufficient; const char* text; };
  // The first row shows that lacking memory is no matter unless covers always play; the second
  // that a budget of 0 has a text of its own.
  const warning_s warnings [] = {
    { false, 0,        true,  "" },
    { true,  0,        false, "Off: only one cover will animate at a time." },
    { true,  32 * MB,  true,  "Insufficient VRAM: some animated covers will only play when hovered." },
    { true,  32 * MB,  false, "" },
  };
  for (const warning_s& w : warnings)
    EXPECT_EQ (NARO_UI_Settings_VideoMemoryWarning (w.always, w.budget, w.insufficient), w.text) << w.always << " " << w.budget;
}

TEST (SettingsVideoMemory, ArtworkAnswersFollowTheSettings)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  // No fixture puts these back here, so the test keeps both settings itself and restores them at
  // its end.
  const int keepMode = s.iLibraryAnimatedCovers, keepMB = s.iLibraryGridAnimationMemory;
  BOOL system = TRUE;
  // Mode 1 follows the Windows setting for animations, so the expected answer is read from the
  // system instead of being fixed. If the call fails, TRUE stands.
  SystemParametersInfoW (SPI_GETCLIENTAREAANIMATION, 0, &system, 0);
  struct case_s { int mode; bool animate; bool always; };
  for (const case_s& c : { case_s { 0, false, false }, case_s { 1, system != FALSE, false }, case_s { 2, true, false }, case_s { 3, true, true } })
  {
    s.iLibraryAnimatedCovers = c.mode;
    EXPECT_EQ (art.ShouldAnimateCovers (), c.animate) << c.mode;
    EXPECT_EQ (art.AnimatedCoversAlways (), c.always) << c.mode;
  }
  // The budget is limited when it is read, not only in the slider: -5 gives 0 and 5000 gives 1024
  // MB. The ull suffix keeps the shifts in 64 bits.
  for (const auto& [mb, bytes] : { std::pair (-5, 0ull), std::pair (0, 0ull), std::pair (32, 32ull << 20), std::pair (5000, 1024ull << 20) })
  {
    s.iLibraryGridAnimationMemory = mb;
    EXPECT_EQ (art.GetGridAnimMemoryBudget (), bytes) << mb;
  }
  // Nothing is loaded: the measurement counts only what is there, with no total.
  art.animThumbnails.push_back (std::make_unique<NARO_LibraryArtwork::anim_thumbnail_s> ());
  // This second entry stays as created, neither playable nor with any bytes, and must not be
  // counted: hence a count of 1 below.
  art.animThumbnails.push_back (std::make_unique<NARO_LibraryArtwork::anim_thumbnail_s> ());
  art.animThumbnails [0]->state = NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE;
  art.animThumbnails [0]->bytes = 7;
  // Static, so its address stays valid while it is set as the platform. Only the usage query is
  // supplied, and its 0 stands for an unknown total.
  static const naro_artwork_platform_s unknownUsage = { nullptr, nullptr, nullptr, [] () -> uint64_t { return 0; } };
  NARO_LibraryArtwork_SetPlatform (&unknownUsage);
  const vram_measurement_s m = art.MeasureVideoMemory (true);
  // Ends the replacement right after the measurement, before the entries are released.
  NARO_LibraryArtwork_SetPlatform (nullptr);
  EXPECT_EQ (m.adapterUsage, 0u);
  EXPECT_EQ (m.gridAnimBytes, 7u);
  EXPECT_EQ (m.gridAnimCount, 1u);
  art.ReleaseAllAnimatedThumbnails ();
  s.iLibraryAnimatedCovers = keepMode;
  s.iLibraryGridAnimationMemory = keepMB;
}

TEST_F (SettingsDrawn, SectionColumnsStayHalfTheWidth)
{
  // A rounding error in the border's position would add up from frame to frame, so a single frame
  // would not show it.
  Draw (12);
  ImGuiWindow* w = ImGui::FindWindowByName ("###SettingsColumn");
  ASSERT_NE (w, nullptr);
  int sets = 0;
  // ImGui keeps the column sets with the window between frames. Offsets are fractions of the
  // width, and Columns [1] starts at the border between the two, so 0.5 is the middle.
  for (const ImGuiOldColumns& c : w->ColumnsStorage)
    if (c.Count == 2)
    {
      ++sets;
      EXPECT_NEAR (c.Columns [1].OffsetNorm, 0.5f, 0.02f) << "the column border drifted after some frames";
    }
  // Without a minimum the loop would pass even if it found no two-column set at all.
  EXPECT_GE (sets, 2) << "library and appearance sections in two columns";
}

TEST (SettingsLayout, TwoColumnsFrom750AndFiveSections)
{
  // The width is the content region's: the window is wider by its padding.
  struct case_s { float width; bool columns; };
  for (const case_s& c : { case_s { 749, false }, case_s { 750, true } })
  {
    // A new harness for each width: column sets stay stored with their window, so those of a wider
    // run would otherwise be counted again.
    ovtest::UiHarness ui (ImVec2 (1200, 2400));
    // Read after the harness exists, because the style belongs to its ImGui context. With a
    // padding of 8, for example, a region of 750 needs a window of 766.
    const float window = c.width + 2.0f * ImGui::GetStyle ().WindowPadding.x;
    std::string text;
    for (int i = 0; i < 3; ++i)
      ui.Frame ([&] {
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (window, 2400));
        // No decoration also means no scrollbar, which would take away part of the width being
        // tested.
        ImGui::Begin ("###SettingsColumn", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::LogToBuffer ();
        NARO_UI_Tab_DrawSettings ();
        // Copied before LogFinish, which empties the buffer. Each frame overwrites the text, so
        // the last of the three is the one examined.
        text = GImGui->LogBuffer.c_str ();
        ImGui::LogFinish ();
        ImGui::End ();
      });
    ImGuiWindow* w = ImGui::FindWindowByName ("###SettingsColumn");
    ASSERT_NE (w, nullptr);
    int sets = 0;
    for (const ImGuiOldColumns& col : w->ColumnsStorage)
      sets += col.Count == 2 ? 1 : 0;
    EXPECT_EQ (sets > 0, c.columns) << c.width;

    // The section headers, as the text log marks them ("### label ###"), in their order.
    std::vector<std::string> headers;
    // For "### Library ###" at 0, the label starts at 4 and the end is found at 11, giving 7
    // characters. The search goes on at 15, behind the closing marks, so that they are not taken
    // for the start of another header.
    for (size_t at = text.find ("### "); at != std::string::npos; at = text.find ("### ", at))
    {
      const size_t end = text.find (" ###", at + 4);
      // An opening mark without a closing one ends the search; going on would compute a length
      // from npos.
      if (end == std::string::npos)
        break;
      headers.push_back (text.substr (at + 4, end - at - 4));
      at = end + 4;
    }
    // Compares whole lists, so a missing, extra or moved section fails at both widths.
    EXPECT_EQ (headers, (std::vector<std::string> { "Library", "Appearance", "Keybindings", "Advanced", "Whitelist / Blacklist" }))
      << c.width;
  }
  NARO_CurrentTab = NARO_Tab_None;
}
