// Themes, metrics, the scaled-style cache, monitor choice and window placement.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include <harness/ui_harness.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  // Settings and system facts of one case; restored afterwards.
  class StyleTest : public testing::Test
  {
  protected:
    // Stores the five settings the cases overwrite, then gives each case the same start: scale
    // target 1.0, a dark app theme and no digitizer. The initialiser of saved_ is positional, so
    // its order must follow the fields of saved_s. The last three are all bool, and swapping two
    // of them would still compile.
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      saved_ = { s.iStyle, s.iStyleChosen, s.bUIBorders, s.bUITouchInput, s.bDPIScaling };
      NARO_ImGui_UIScaleTarget = 1.0f;
      appsLight_ = 0;
      digitizer_ = 0;
      NARO_ImGui_StyleSystem_s sys;
      // The lambdas capture nothing and read static members. A case can therefore change
      // appsLight_ or digitizer_ later, and the next query returns the new value.
      sys.appsUseLightTheme = [] { return appsLight_; };
      sys.digitizer         = [] { return digitizer_; };
      NARO_ImGui_Style_SetSystem (&sys);
    }
    // Writes the saved settings back into the shared singleton, so that a theme or touch choice of
    // one case does not reach the next. The scale target returns to the fixed 1.0, not to a saved
    // value.
    void TearDown (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.iStyle = saved_.style; s.iStyleChosen = saved_.chosen; s.bUIBorders = saved_.borders;
      s.bUITouchInput = saved_.touch; s.bDPIScaling = saved_.dpi;
      NARO_ImGui_Style_SetSystem (nullptr);
      NARO_ImGui_UIScaleTarget = 1.0f;
    }
    // Applies a theme the way the cases need it: the choice goes into both style fields of the
    // settings, the two switches follow, and NARO_ImGui_SetStyle fills a newly constructed
    // ImGuiStyle. Because that object is new on each call, the returned copy holds nothing from
    // the theme applied before. Both switches are written each time, so leaving out the arguments
    // means borders on and touch off, not "as before".
    static ImGuiStyle Apply (int style, bool borders = true, bool touch = false)
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.iStyle = s.iStyleChosen = style;
      s.bUIBorders    = borders;
      s.bUITouchInput = touch;
      ImGuiStyle fresh;
      NARO_ImGui_SetStyle (fresh);
      return fresh;
    }

    struct saved_s { int style, chosen; bool borders, touch, dpi; } saved_ { };
    static inline int appsLight_ = 0;
    static inline int digitizer_ = 0;
  };

  // The tolerance of 0.001 absorbs float rounding but is smaller than one step of an 8-bit channel
  // (1/255, about 0.0039), so a colour that is off by a single step still fails.
  void ExpectColour (const ImVec4& got, const ImVec4& want, const char* what)
  {
    EXPECT_NEAR (got.x, want.x, 1e-3f) << what;
    EXPECT_NEAR (got.y, want.y, 1e-3f) << what;
    EXPECT_NEAR (got.z, want.z, 1e-3f) << what;
    EXPECT_NEAR (got.w, want.w, 1e-3f) << what;
  }
  // Turns an 8-bit channel into the 0 to 1 range, for example 121 into about 0.4745.
  constexpr float B (int v) { return static_cast<float> (v) / 255.0f; }
}

// Sample slots of each theme, the program's twelve included.  Library slots of the two
// presets are the library's own; the table checks the ones the program depends on.
TEST_F (StyleTest, EachThemeFillsItsSlots)
{
  // slot is a plain int because it holds either a library slot or one of the program's own; the
  // loop below tells them apart by comparing with NARO_ImGuiCol_First.
  struct case_s { const char* name; int theme; int slot; ImVec4 want; };
  // Reference copies of the library's presets. Rows that read from them keep passing when the
  // library changes a preset colour, while rows with literal values pin the colour itself.
  ImGuiStyle classic, dark;
  ImGui::StyleColorsClassic (&classic);
  ImGui::StyleColorsDark (&dark);
  const case_s cases [] = {
    { "dark text",               1, ImGuiCol_Text,            { 0.85f, 0.85f, 0.85f, 1 } },
    { "dark window",             1, ImGuiCol_WindowBg,        { 0.1f, 0.1f, 0.1f, 1 } },
    { "dark grab is header",     1, ImGuiCol_ScrollbarGrab,   { 0.13f, 0.13f, 0.13f, 1 } },
    { "dark slider",             1, ImGuiCol_SliderGrab,      { 0.24f, 0.52f, 0.88f, 1 } },
    { "dark modal dim",          1, ImGuiCol_ModalWindowDimBg, { 0, 0, 0, 0.5f } },
    { "dark text base",          1, NARO_TextBase,            { 0.68f, 0.68f, 0.68f, 1 } },
    { "dark caption",            1, NARO_TextCaption,         { 0.9f, 0.9f, 0.9f, 1 } },
    { "dark game title",         1, NARO_TextGameTitle,       { 0.9f, 0.9f, 0.9f, 1 } },
    { "dark success",            1, NARO_Success,             { B (121), B (214), B (28), 1 } },
    { "dark warning",            1, NARO_Warning,             { 1, B (124), B (3), 1 } },
    { "dark failure",            1, NARO_Failure,             { B (186), B (59), B (61), 1 } },
    { "dark info",               1, NARO_Info,                { 0.26f, 0.59f, 0.98f, 1 } },
    { "dark yellow",             1, NARO_Yellow,              { 1, 0.66f, 0, 1 } },
    { "dark icon is text",       1, NARO_Icon,                { 0.85f, 0.85f, 0.85f, 1 } },
    { "dark highlight line",     1, NARO_HighlightLineBg,     { 1, 1, 1, 0.05f } },
    { "dark cover outline",      1, NARO_CoverOutline,        { 0.26f, 0.59f, 0.98f, 1 } },
    { "dark cover edge",         1, NARO_CoverEdge,           { 1, 1, 1, 0.35f } },
    { "light window",            2, ImGuiCol_WindowBg,        { 0.94f, 0.94f, 0.94f, 1 } },
    { "light title collapsed",   2, ImGuiCol_TitleBgCollapsed, { 1, 1, 1, 0.51f } },
    { "light separator",         2, ImGuiCol_Separator,       { 0.39f, 0.39f, 0.39f, 0.62f } },
    { "light modal dim",         2, ImGuiCol_ModalWindowDimBg, { 0.2f, 0.2f, 0.2f, 0.35f } },
    { "light text base",         2, NARO_TextBase,            { 0.2f, 0.2f, 0.2f, 1 } },
    { "light caption",           2, NARO_TextCaption,         { 0, 0, 0, 1 } },
    { "light game title",        2, NARO_TextGameTitle,       { 0.33f, 0.33f, 0.33f, 1 } },
    { "light success",           2, NARO_Success,             { B (86), B (168), B (64), 1 } },
    { "light warning",           2, NARO_Warning,             { B (240), B (139), B (24), 1 } },
    { "light failure",           2, NARO_Failure,             { B (186), B (59), B (61), 1 } },
    { "light info",              2, NARO_Info,                { 0.26f, 0.59f, 0.98f, 1 } },
    { "light yellow",            2, NARO_Yellow,              { 1, 0.66f, 0, 1 } },
    { "light icon is text",      2, NARO_Icon,                { 0.33f, 0.33f, 0.33f, 1 } },
    { "light highlight line",    2, NARO_HighlightLineBg,     { 0, 0, 0, 0.05f } },
    { "light cover outline",     2, NARO_CoverOutline,        { 0.98f, 0.67f, 0.26f, 1 } },
    { "light cover edge",        2, NARO_CoverEdge,           { 0.29f, 0.2f, 0.08f, 1 } },
    { "classic window",          3, ImGuiCol_WindowBg,        classic.Colors [ImGuiCol_WindowBg] },
    { "classic text base",       3, NARO_TextBase,            { 0.9f, 0.9f, 0.9f, 1 } },
    { "classic caption",         3, NARO_TextCaption,         { 0.53f, 0.53f, 0.87f, 0.8f } },
    { "classic success",         3, NARO_Success,             { B (144), B (238), B (144), 1 } },
    { "classic warning",         3, NARO_Warning,             { 1, 0.66f, 0, 1 } },
    { "classic info",            3, NARO_Info,                { 0.01f, 0.703f, 1, 1 } },
    { "classic icon is text",    3, NARO_Icon,                classic.Colors [ImGuiCol_Text] },
    { "classic cover edge",      3, NARO_CoverEdge,           { 1, 1, 1, 0.35f } },
    { "imgui dark window",       4, ImGuiCol_WindowBg,        dark.Colors [ImGuiCol_WindowBg] },
    { "imgui dark text base",    4, NARO_TextBase,            { 1, 1, 1, 1 } },
    { "imgui dark caption",      4, NARO_TextCaption,         dark.Colors [ImGuiCol_CheckMark] },
    { "imgui dark warning",      4, NARO_Warning,             { 1, B (124), B (3), 1 } },
    { "imgui dark info",         4, NARO_Info,                { 0.01f, 0.703f, 1, 1 } },
    { "imgui dark cover outline", 4, NARO_CoverOutline,       { 0.26f, 0.59f, 0.98f, 1 } },
  };
  for (const case_s& c : cases)
  {
    // Apply has to come before the lookup: the program's slots are not read from the returned
    // style but through a function that takes no style, so they show the theme applied last.
    const ImGuiStyle style = Apply (c.theme);
    // style.Colors is sized for the library's slots, so a program slot must not be used as an
    // index into it.
    const ImVec4 got = c.slot >= NARO_ImGuiCol_First ? NARO_ImGui_GetStyleColorVec4 (static_cast<NARO_ImGuiCol> (c.slot))
                                                     : style.Colors [c.slot];
    ExpectColour (got, c.want, c.name);
  }
}

TEST_F (StyleTest, ThemeChoiceBordersAndTouch)
{
  // A reference to the singleton, so the checks below see what NARO_ImGui_SetStyle itself writes
  // into the settings during Apply.
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();

  // "Dynamic" follows the app theme each time it is applied.
  appsLight_ = 1;
  // The red channel of the window background identifies the theme: 0.94 is the light one, 0.1 the
  // dark one.
  EXPECT_NEAR (Apply (0).Colors [ImGuiCol_WindowBg].x, 0.94f, 1e-4f);
  EXPECT_TRUE (s.bLightTheme);
  appsLight_ = 0;
  EXPECT_NEAR (Apply (0).Colors [ImGuiCol_WindowBg].x, 0.1f, 1e-4f);
  EXPECT_FALSE (s.bLightTheme);
  // An unknown value shows "Dynamic" and the settings then hold 0.
  appsLight_ = 1;
  // 7 lies outside the themes 0 to 4. It is shown as theme 0, and that comes out light here
  // because appsLight_ is 1. Apply wrote 7 to both fields, so the zeros checked next can only come
  // from NARO_ImGui_SetStyle.
  EXPECT_NEAR (Apply (7).Colors [ImGuiCol_WindowBg].x, 0.94f, 1e-4f);
  EXPECT_EQ (s.iStyle, 0);
  EXPECT_EQ (s.iStyleChosen, 0);
  // Other themes ignore the app theme.
  EXPECT_NEAR (Apply (1).Colors [ImGuiCol_WindowBg].x, 0.1f, 1e-4f);
  // appsLight_ is still 1 at this point, so a false value shows that the flag follows the theme in
  // use and not the system's answer.
  EXPECT_FALSE (s.bLightTheme);

  // Borders: on, the dark separator is the border colour; off, 0.15 grey, no frame or
  // tab borders and the selected tab takes the window background.
  ImGuiStyle on = Apply (1, true);
  ExpectColour (on.Colors [ImGuiCol_Separator], on.Colors [ImGuiCol_Border], "separator with borders");
  ExpectColour (on.Colors [ImGuiCol_TabSelected], ImVec4 (0.2f, 0.2f, 0.2f, 1), "tab selected with borders");
  ImGuiStyle off = Apply (1, false);
  ExpectColour (off.Colors [ImGuiCol_Separator], ImVec4 (0.15f, 0.15f, 0.15f, 1), "separator without borders");
  // The selected tab drops from 0.2 grey with borders to the window's 0.1 without them.
  ExpectColour (off.Colors [ImGuiCol_TabSelected], off.Colors [ImGuiCol_WindowBg], "tab selected without borders");
  EXPECT_EQ (off.FrameBorderSize, 0.0f);
  EXPECT_EQ (off.TabBorderSize, 0.0f);
  // The tab rule is not special to the dark theme; the light one follows it with its own window
  // background.
  ImGuiStyle light = Apply (2, false);
  ExpectColour (light.Colors [ImGuiCol_TabSelected], light.Colors [ImGuiCol_WindowBg], "light tab selected");

  // Shared metrics.
  for (int theme = 0; theme < 5; ++theme)
  {
    // Theme 0 is included, so the metrics also hold when the theme is picked from the system.
    // DisabledAlpha at 1.0 replaces the library's default of 0.6, which means the library's own
    // alpha factor does not fade disabled items.
    const ImGuiStyle m = Apply (theme);
    EXPECT_EQ (m.DisabledAlpha, 1.0f) << theme;
    EXPECT_EQ (m.WindowRounding, 4.0f) << theme;
    EXPECT_EQ (m.ChildRounding, 4.0f) << theme;
    EXPECT_EQ (m.FrameRounding, 4.0f) << theme;
    EXPECT_EQ (m.TabRounding, 4.0f) << theme;
  }

  // Touch sizes need the setting and both bits of a ready integrated digitizer.
  struct touch_s { const char* name; bool setting; int digitizer; bool touch; };
  // The library's default width, taken from an untouched ImGuiStyle. Without touch sizes the
  // program is expected to leave it alone.
  const float normal = ImGuiStyle ().ScrollbarSize;
  // The two required bits are 0x01 and 0x80, together 0x81. 0xC1 also contains both and passes, so
  // extra bits must not matter. 0x01 alone lacks 0x80, and 0x82 has 0x80 but carries 0x02 in place
  // of 0x01. The last row has both bits but the setting is off.
  for (const touch_s& t : { touch_s { "integrated and ready", true, 0x81, true },
                            touch_s { "integrated, ready, more bits", true, 0xC1, true },
                            touch_s { "integrated, not ready", true, 0x01, false },
                            touch_s { "ready, external only", true, 0x82, false },
                            touch_s { "setting off", false, 0x81, false } })
  {
    // Must be set before Apply, because the digitizer is queried while the style is being applied.
    digitizer_ = t.digitizer;
    const ImGuiStyle st = Apply (1, true, t.setting);
    EXPECT_EQ (st.ScrollbarSize, t.touch ? 50.0f : normal) << t.name;
    // bTouchInputMode is the outcome of setting and hardware combined, while bUITouchInput is only
    // the user's wish; the two differ in the "not ready" and "external only" rows.
    EXPECT_EQ (s.bTouchInputMode, t.touch) << t.name;
  }
}

// 1.0 -> 1.5 -> 1.0 gives back the cached values exactly; a size the program changed
// itself is scaled and rounded half up; FLT_MAX stays.
TEST_F (StyleTest, FontScaleSwitchesKeepCachedAndRuntimeSizes)
{
  // Has to exist before ImGui::GetStyle is called, since the live style belongs to the current
  // ImGui context.
  ovtest::UiHarness ui;
  Apply (1);
  ImGuiStyle& live = ImGui::GetStyle ();
  // A copy on purpose, unlike the reference at15 below: it keeps the values of scale 1.0 as a
  // fixed yardstick for the way back.
  const ImGuiStyle at1 = NARO_ImGui_GetStyleForScale (1.0f);
  // Compares addresses, not contents: two requests for one scale must return the same object.
  EXPECT_EQ (&NARO_ImGui_GetStyleForScale (1.0f), &NARO_ImGui_GetStyleForScale (1.0f)) << "one cached copy per scale";

  live.IndentSpacing = 15.0f;         // runtime change at 1.0: 22.5 at 1.5 rounds up to 23
  // Multiplying FLT_MAX by 1.5 would overflow to infinity, so the marker has to pass through a
  // scale change untouched, in both directions.
  live.GrabMinSize   = FLT_MAX;       // no limit
  NARO_ImGui_SetFontScale (1.5f);
  const ImGuiStyle& at15 = NARO_ImGui_GetStyleForScale (1.5f);
  EXPECT_EQ (NARO_ImGui_AppliedStyleScale, 1.5f);
  EXPECT_EQ (live.FontScaleDpi, 1.5f);
  // Sizes the program did not touch must equal the cached copy for 1.5 exactly, which is why these
  // checks allow no tolerance.
  EXPECT_EQ (live.WindowPadding.x, at15.WindowPadding.x);
  EXPECT_EQ (live.ItemSpacing.y, at15.ItemSpacing.y);
  EXPECT_EQ (live.FrameRounding, at15.FrameRounding);
  EXPECT_EQ (live._MainScale, at15._MainScale);
  EXPECT_EQ (live.IndentSpacing, 23.0f);
  EXPECT_EQ (live.GrabMinSize, FLT_MAX);

  // The runtime size is converted from its current value, 23, not from a remembered 15. Whole
  // sizes still survive this round trip: rounding at 1.5 is off by at most 0.5, which shrinks to
  // about 0.33 after the division and rounds away.
  NARO_ImGui_SetFontScale (1.0f);
  EXPECT_EQ (live.IndentSpacing, 15.0f) << "23 / 1.5 = 15.33 rounds to 15";
  EXPECT_EQ (live.GrabMinSize, FLT_MAX);
  // Takes back the two runtime changes, so the live style agrees with the cached copy for 1.0
  // again.
  live.IndentSpacing = at1.IndentSpacing;
  live.GrabMinSize   = at1.GrabMinSize;
  // Exact equality again: these values must come from the cached copy, because dividing sizes
  // already rounded at 1.5 could leave a fraction behind.
  EXPECT_EQ (live.WindowPadding.x, at1.WindowPadding.x);
  EXPECT_EQ (live.WindowMinSize.y, at1.WindowMinSize.y);
  EXPECT_EQ (live.ScrollbarSize, at1.ScrollbarSize);
  EXPECT_EQ (live.TabRounding, at1.TabRounding);
  EXPECT_EQ (live.MouseCursorScale, at1.MouseCursorScale);
  EXPECT_EQ (live._MainScale, at1._MainScale);
  EXPECT_EQ (live.FontScaleDpi, 1.0f);

  // Not positive, or already applied: nothing changes.
  live.IndentSpacing = 99.0f;
  // 99 serves as a marker. Taking 0 as a scale would wipe it out, and reloading the cached style
  // for the scale already in use would replace it.
  NARO_ImGui_SetFontScale (0.0f);
  NARO_ImGui_SetFontScale (1.0f);
  EXPECT_EQ (live.IndentSpacing, 99.0f);
  EXPECT_EQ (NARO_ImGui_AppliedStyleScale, 1.0f);
}

TEST_F (StyleTest, NewStyleStartsAtTheTargetScale)
{
  ovtest::UiHarness ui;
  // Set before Apply, because a new style is scaled to the target at the moment it is applied; no
  // call to NARO_ImGui_SetFontScale is needed.
  NARO_ImGui_UIScaleTarget = 2.0f;
  // Two styles result from this call: the returned one at scale 1.0 and the live one of the
  // context at 2.0, so a rounding of 4 becomes 8 only in the live style.
  const ImGuiStyle base = Apply (2);
  EXPECT_EQ (NARO_ImGui_AppliedStyleScale, 2.0f);
  EXPECT_EQ (ImGui::GetStyle ().FontScaleDpi, 2.0f);
  EXPECT_EQ (ImGui::GetStyle ().WindowRounding, base.WindowRounding * 2.0f);
  EXPECT_EQ (base.WindowRounding, 4.0f) << "the given style stays unscaled";
  // The viewport hook: "DPI Scaling" off draws at 1.0 whatever the viewport says.
  NARO_RegistrySettings::GetInstance ().bDPIScaling = false;
  // The live style is at 2.0 when the hook runs, so the checks below see a real change back to 1.0
  // and a rounding going from 8 to 4.
  NARO_ImGui_OnChangedViewport (ImGui::GetMainViewport ());
  EXPECT_EQ (NARO_ImGui_ViewportDPIScale, 1.0f);
  EXPECT_EQ (NARO_ImGui_AppliedStyleScale, 1.0f);
  EXPECT_EQ (ImGui::GetStyle ().WindowRounding, 4.0f);
}

// Library slots keep the library's names and the program's carry a NARO_ prefix. The two cover
// slots have no name and report "Unknown", so a name does not identify a slot uniquely.
TEST (StyleColours, NamesOfTheProgramSlots)
{
  EXPECT_STREQ (NARO_ImGui_GetStyleColorName (ImGuiCol_WindowBg), "WindowBg");
  EXPECT_STREQ (NARO_ImGui_GetStyleColorName (NARO_TextBase), "NARO_TextBase");
  EXPECT_STREQ (NARO_ImGui_GetStyleColorName (NARO_Icon), "NARO_Icon");
  EXPECT_STREQ (NARO_ImGui_GetStyleColorName (NARO_HighlightLineBg), "NARO_HighlightLineBg");
  EXPECT_STREQ (NARO_ImGui_GetStyleColorName (NARO_CoverOutline), "Unknown");
  EXPECT_STREQ (NARO_ImGui_GetStyleColorName (NARO_CoverEdge), "Unknown");
  EXPECT_STREQ (NARO_ImGui_GetThemeName (0), "Dynamic");
  EXPECT_STREQ (NARO_ImGui_GetThemeName (4), "ImGui Dark");
  // 5 is the first index past the themes and yields a null pointer, not a placeholder text; check
  // the result before using it as a string.
  EXPECT_EQ (NARO_ImGui_GetThemeName (5), nullptr);
}

namespace
{
  // Builds a monitor whose work area starts at the same corner but is 40 px shorter, so a test can
  // tell the full area from the usable one.
  ImGui_ImplWin32_Monitor Monitor (float x, float y, float w, float h)
  {
    ImGui_ImplWin32_Monitor m;
    m.MainPos = m.WorkPos = ImVec2 (x, y);
    m.MainSize = ImVec2 (w, h);
    m.WorkSize = ImVec2 (w, h - 40.0f);  // a taskbar at the bottom
    return m;
  }
}

TEST (StylePlacement, NearestMonitor)
{
  // Two monitors side by side and a third below the second, with a gap.
  const std::vector<ImGui_ImplWin32_Monitor> monitors = {
    Monitor (0, 0, 1920, 1080), Monitor (1920, 0, 1280, 1024), Monitor (1920, 1200, 1280, 1024) };
  struct case_s { const char* name; ImVec2 point; int want; };
  // On the shared edge x = 1920 the distance to both monitors is 0, and a tie keeps the lower
  // index. In the gap, y = 1150 is 50 px above the third monitor (top 1200) but 126 px below the
  // second (bottom 1024), so index 2 wins. A point outside every monitor still gets the closest
  // one.
  for (const case_s& c : { case_s { "inside the first", { 100, 100 }, 0 },
                           case_s { "inside the second", { 2000, 500 }, 1 },
                           case_s { "on the shared edge: first wins", { 1920, 500 }, 0 },
                           case_s { "in the gap, nearer the third", { 2500, 1150 }, 2 },
                           case_s { "far left of everything", { -5000, 300 }, 0 },
                           case_s { "in the taskbar of the first", { 500, 1060 }, 0 } })
    EXPECT_EQ (NARO_ImGui_NearestMonitor (c.point, monitors), c.want) << c.name;
  // An empty list is the case that gives -1, so a caller must test the result before indexing with
  // it.
  EXPECT_EQ (NARO_ImGui_NearestMonitor (ImVec2 (0, 0), { }), -1) << "no monitors";
}

TEST (StylePlacement, ClampedIntoTheWorkArea)
{
  const ImGui_ImplWin32_Monitor m = Monitor (100, 50, 1000, 840);  // work area 100,50 1000x800
  struct case_s { const char* name; ImVec2 point, size; ImVec2 pos, outSize; };
  // The size is limited to the work area first, then the window is centred on the point and pushed
  // inside x 100 to 1100, y 50 to 850. Left edge: 110 - 100 = 10 becomes 100. Bottom: 845 - 50 =
  // 795 becomes 850 - 100 = 750. Oversized: the size shrinks to 1000x800, and centring that gives
  // 100, 50. Half pixels: 450.75 - 50.5 = 400.25 becomes 400.
  for (const case_s& c : {
         case_s { "centred on the point", { 600, 450 }, { 200, 100 }, { 500, 400 }, { 200, 100 } },
         case_s { "pushed in from the left edge", { 110, 450 }, { 200, 100 }, { 100, 400 }, { 200, 100 } },
         case_s { "pushed in from the bottom", { 600, 845 }, { 200, 100 }, { 500, 750 }, { 200, 100 } },
         case_s { "larger than the work area", { 600, 450 }, { 3000, 2000 }, { 100, 50 }, { 1000, 800 } },
         case_s { "half pixels round down", { 600.5f, 450.75f }, { 201, 101 }, { 500, 400 }, { 201, 101 } } })
  {
    const NARO_WindowPlacement_s p = NARO_ImGui_ClampedPlacement (c.point, c.size, &m);
    EXPECT_EQ (p.pos.x, c.pos.x) << c.name;
    EXPECT_EQ (p.pos.y, c.pos.y) << c.name;
    EXPECT_EQ (p.size.x, c.outSize.x) << c.name;
    EXPECT_EQ (p.size.y, c.outSize.y) << c.name;
    // With a monitor the position is already the top left corner, so the pivot must be 0; another
    // pivot would shift the window a second time.
    EXPECT_EQ (p.pivot.x, 0.0f) << c.name;
  }
  // Without a monitor there is nothing to clamp against: the point and size come back unchanged,
  // and the pivot of 0.5 leaves the centring to ImGui.
  const NARO_WindowPlacement_s none = NARO_ImGui_ClampedPlacement (ImVec2 (10, 20), ImVec2 (300, 200), nullptr);
  EXPECT_EQ (none.pos.x, 10.0f);
  EXPECT_EQ (none.size.x, 300.0f);
  EXPECT_EQ (none.pivot.x, 0.5f) << "centred on the point without a monitor";
  EXPECT_EQ (none.pivot.y, 0.5f);
}
