// The viewer's main-window rules: theme stepping, the Escape order, window flags and
// sizes, and the settings tab's value rules.
#include <gtest/gtest.h>

#include "shell/pela_frame_rules.h"

// Feeds plain values to the decision functions behind the main window and the settings tab and
// compares what they return; no window, frame or settings object is set up here. A test carries
// state from call to call itself, as the theme loop does with style. A stored size passes through
// InitialSize and then SizeForMonitor, and the flag given to the second must tell whether the size
// was stored. Rules with many inputs are tables run by one loop, whose text names the failing row.
TEST (PelaFrameRules, F7CyclesFiveThemesAndARequestTakesTheChosenOne)
{
  int style = 1;
  for (int i = 0; i < 5; ++i)
  {
    // Passing style twice says that no other theme was chosen, so F7 alone moves it: 1, 2, 3, 4,
    // 0, 1.
    const PELA_ThemeStep_s step = PELA_Frame_ThemeStep (style, style, true, false);
    ASSERT_TRUE (step.apply) << "stored each time";
    style = step.theme;
  }
  EXPECT_EQ (style, 1) << "five presses return to the first theme";
  EXPECT_EQ (PELA_Frame_ThemeStep (4, 4, true, false).theme, 0);
  EXPECT_FALSE (PELA_Frame_ThemeStep (2, 2, false, false).apply);
  // The settings tab's choice wins over F7 in the same frame.
  EXPECT_EQ (PELA_Frame_ThemeStep (1, 3, true, false).theme, 3);
  // The fourth argument asks for an apply by itself: without a key or a new choice, the theme
  // stays 0.
  const PELA_ThemeStep_s system = PELA_Frame_ThemeStep (0, 0, false, true);
  EXPECT_TRUE (system.apply);
  EXPECT_EQ (system.theme, 0);
}

TEST (PelaFrameRules, EscapeOrder)
{
  struct esc_case_s { const char* why; PELA_EscapeIn_s in; PELA_EscapeAction want; };
  // Starts from the struct's defaults, so a row names just the fields that matter to it; the
  // settings-tab rows must clear viewerTab.
  auto in = [] (auto&& edit) { PELA_EscapeIn_s v; edit (v); return v; };
  // Rows also set fields that rank lower, which is what proves the order: overlay wins with a
  // message and full screen set too, and full screen wins over closeToTray. On the settings tab
  // full screen does not count, and Escape goes back to the viewer first.
  const esc_case_s cases [] = {
    { "a popup swallows it",               in ([] (auto& v) { v.popupOpen = true; v.overlay = true; }), PELA_Escape_None },
    { "overlay first",                     in ([] (auto& v) { v.overlay = true; v.messageShown = true; v.fullscreen = true; }), PELA_Escape_ExitOverlay },
    { "then the message popup",            in ([] (auto& v) { v.messageShown = true; v.fullscreen = true; }), PELA_Escape_DismissMessage },
    { "then full screen",                  in ([] (auto& v) { v.fullscreen = true; v.closeToTray = true; }), PELA_Escape_LeaveFullscreen },
    { "then the tray",                     in ([] (auto& v) { v.closeToTray = true; }), PELA_Escape_HideToTray },
    { "tray, but a close was requested",   in ([] (auto& v) { v.closeToTray = true; v.closeRequested = true; }), PELA_Escape_Quit },
    { "tray, already hidden",              in ([] (auto& v) { v.closeToTray = true; v.hidden = true; }), PELA_Escape_Quit },
    { "otherwise quit",                    PELA_EscapeIn_s { }, PELA_Escape_Quit },
    { "settings tab: back to the viewer",  in ([] (auto& v) { v.viewerTab = false; v.fullscreen = true; }), PELA_Escape_ToViewerTab },
    { "settings tab, binding captured",    in ([] (auto& v) { v.viewerTab = false; v.bindingCaptured = true; }), PELA_Escape_None },
  };
  for (const esc_case_s& c : cases)
    EXPECT_EQ (PELA_Frame_EscapeAction (c.in), c.want) << c.why;
}

TEST (PelaFrameRules, MainWindowFlagsSizesAndTitleStrip)
{
  // The two values differ in bits 0x2 and 0x4 alone. Either a true first argument or a false
  // second one sets both.
  EXPECT_EQ (PELA_Frame_MainWindowFlags (false, true), 0x139);
  EXPECT_EQ (PELA_Frame_MainWindowFlags (true, true), 0x13F);
  EXPECT_EQ (PELA_Frame_MainWindowFlags (false, false), 0x13F);
  EXPECT_FLOAT_EQ (PELA_Frame_MinimumSize (1.5f, false).x, 300.0f);
  EXPECT_FLOAT_EQ (PELA_Frame_MinimumSize (1.5f, true).y, 600.0f);
  // 4 + 4 + 23 = 31 at 100 %; at 150 % on a 144-DPI screen the same 31; floored.
  EXPECT_EQ (PELA_Frame_TitleStripHeight (4, 4, 23, 1.0f, 96), 31);
  // The scale multiplies and the DPI divides: 31 x 1.5 x 96 / 144 = 31. At 96 DPI the same scale
  // gives 46.5, which is cut to 46. Taking a DPI of 0 as 96 also keeps zero out of the division.
  EXPECT_EQ (PELA_Frame_TitleStripHeight (4, 4, 23, 1.5f, 144), 31);
  EXPECT_EQ (PELA_Frame_TitleStripHeight (4, 4, 23, 1.5f, 96), 46);  // 46.5
  EXPECT_EQ (PELA_Frame_TitleStripHeight (4, 4, 23, 1.0f, 0), 31) << "an unknown DPI counts as 96";
}

TEST (PelaFrameRules, StoredSizeFollowsTheMonitorScale)
{
  // 1000 x 944 stored at 150 %: the window comes back at 1500 x 1416, not 1000 x 944.
  const ImVec2 stored = PELA_Frame_InitialSize (1000, 944, ImVec2 (1200, 1100));
  EXPECT_FLOAT_EQ (stored.x, 1000.0f);
  // The true flag marks a stored size, which is kept without the scale and so has to be multiplied
  // here: 944 x 1.5 = 1416.
  const ImVec2 shown = PELA_Frame_SizeForMonitor (stored, true, 1.5f);
  EXPECT_FLOAT_EQ (shown.x, 1500.0f);
  EXPECT_FLOAT_EQ (shown.y, 1416.0f);
  // Nothing stored: the regular size, already at the scale, unchanged.
  const ImVec2 regular = PELA_Frame_InitialSize (0, 944, ImVec2 (1500, 1416));
  EXPECT_FLOAT_EQ (regular.x, 1500.0f);
  // The regular size includes the scale already; multiplying again would give 2250.
  EXPECT_FLOAT_EQ (PELA_Frame_SizeForMonitor (regular, false, 1.5f).x, 1500.0f);
}

TEST (PelaFrameRules, PendingSizeWaitsForTheThirdFrameThenFitsKeepingItsAspect)
{
  const ImVec2 work (1920.0f, 1040.0f);
  // Frames 1 and 2 do not apply the size, so the caller has to keep it and ask again.
  for (int frame : { 1, 2 })
    EXPECT_FALSE (PELA_Frame_PendingSize (ImVec2 (3000.0f, 2000.0f), frame, work).apply) << "frame " << frame;
  // The aspect is 1.5 and height is the tighter limit: 1040 x 1.5 = 1560, inside 1920, so the
  // largest fit is 1560 x 1040. The checks accept a smaller result if the aspect holds within
  // 0.01.
  const PELA_SizeStep_s big = PELA_Frame_PendingSize (ImVec2 (3000.0f, 2000.0f), 3, work);
  ASSERT_TRUE (big.apply);
  EXPECT_LE (big.size.x, work.x);
  EXPECT_LE (big.size.y, work.y);
  EXPECT_NEAR (big.size.x / big.size.y, 1.5f, 0.01f) << big.size.x << " x " << big.size.y;
  const PELA_SizeStep_s fits = PELA_Frame_PendingSize (ImVec2 (1000.0f, 975.0f), 7, work);
  ASSERT_TRUE (fits.apply);
  EXPECT_FLOAT_EQ (fits.size.x, 1000.0f);
  EXPECT_FLOAT_EQ (fits.size.y, 975.0f);
  EXPECT_FALSE (PELA_Frame_PendingSize (ImVec2 (0.0f, 0.0f), 9, work).apply) << "nothing pending";

  // The tracking limits: a forced size is both; else the minimum, doubled while centring.
  const PELA_SizeLimits_s forced = PELA_Frame_SizeLimits (true, ImVec2 (800.0f, 600.0f), ImVec2 (200.0f, 200.0f), true);
  // Equal limits pin the window to 800 x 600; the forced size wins over the 200 x 200 minimum and
  // the centring flag.
  EXPECT_FLOAT_EQ (forced.min.x, 800.0f);
  EXPECT_FLOAT_EQ (forced.max.y, 600.0f);
  const PELA_SizeLimits_s centring = PELA_Frame_SizeLimits (false, ImVec2 (800.0f, 600.0f), ImVec2 (300.0f, 300.0f), true);
  // Without the force flag the 800 x 600 is ignored: the minimum gives 300 x 2 = 600, and a
  // maximum of 0 sets no limit.
  EXPECT_FLOAT_EQ (centring.min.x, 600.0f);
  EXPECT_FLOAT_EQ (centring.max.x, 0.0f) << "unbounded";
  EXPECT_FLOAT_EQ (PELA_Frame_SizeLimits (false, ImVec2 (), ImVec2 (300.0f, 300.0f), false).min.y, 300.0f);

  // The regular size and the status bar's room.
  EXPECT_FLOAT_EQ (PELA_Frame_RegularSize (true, true).y, 975.0f);
  EXPECT_FLOAT_EQ (PELA_Frame_RegularSize (true, false).y, 993.0f);
  EXPECT_FLOAT_EQ (PELA_Frame_RegularSize (false, true).y, 952.0f);
  EXPECT_FLOAT_EQ (PELA_Frame_RegularSize (false, false).x, 1000.0f);
}

TEST (PelaFrameRules, FittingToTheImage)
{
  const ImVec2 work (1920.0f, 1040.0f);
  PELA_FitIn_s base;
  base.enabled = base.windowExists = true;
  base.request = ImVec2 (1200.0f, 800.0f);
  struct Case { const char* what; void (*change) (PELA_FitIn_s&); PELA_FitAction expected; };
  // The limit is inclusive: 1920 x 1040 still resizes, while a height of 1041 goes to full screen.
  // One axis over is enough, and a zero request counts as none.
  const Case cases [] = {
    { "fits the work area",           [] (PELA_FitIn_s&) { },                               PELA_Fit_Resize },
    { "exactly the work area",        [] (PELA_FitIn_s& in) { in.request = ImVec2 (1920.0f, 1040.0f); }, PELA_Fit_Resize },
    { "too wide",                     [] (PELA_FitIn_s& in) { in.request = ImVec2 (4000.0f, 800.0f); },  PELA_Fit_Fullscreen },
    { "too high",                     [] (PELA_FitIn_s& in) { in.request = ImVec2 (800.0f, 1041.0f); },  PELA_Fit_Fullscreen },
    { "setting off",                  [] (PELA_FitIn_s& in) { in.enabled = false; },         PELA_Fit_None },
    { "no window",                    [] (PELA_FitIn_s& in) { in.windowExists = false; },    PELA_Fit_None },
    { "in full screen",               [] (PELA_FitIn_s& in) { in.fullscreen = true; },       PELA_Fit_None },
    { "maximised",                    [] (PELA_FitIn_s& in) { in.maximised = true; },        PELA_Fit_None },
    { "an image is loading",          [] (PELA_FitIn_s& in) { in.loading = true; },          PELA_Fit_None },
    { "no request",                   [] (PELA_FitIn_s& in) { in.request = ImVec2 (); },     PELA_Fit_None },
  };
  for (const Case& c : cases)
  {
    PELA_FitIn_s in = base;
    c.change (in);
    EXPECT_EQ (PELA_Frame_FitToImage (in, work), c.expected) << c.what;
  }
}

TEST (PelaFrameRules, MonitorChange)
{
  int a = 0, b = 0;
  struct Case { const char* what; const void* last; const void* now; bool refresh, scaleTaken; bool changed, takeScale, rebuild; };
  // The first monitor counts as a change but needs no rebuild, and its scale is taken because
  // scaleTaken is still false. A refreshed list counts as a change even with the same pointer, and
  // asks for a rebuild.
  const Case cases [] = {
    { "the first monitor",              nullptr, &a, false, false, true,  true,  false },
    { "the same monitor",               &a,      &a, false, true,  false, false, false },
    { "another monitor",                &a,      &b, false, true,  true,  false, true },
    { "a refreshed monitor list",       &a,      &a, true,  true,  true,  false, true },
  };
  for (const Case& c : cases)
  {
    const PELA_MonitorStep_s m = PELA_Frame_MonitorStep (c.last, c.now, c.refresh, c.scaleTaken);
    EXPECT_EQ (m.changed, c.changed) << c.what;
    EXPECT_EQ (m.takeScale, c.takeScale) << c.what;
    EXPECT_EQ (m.rebuild, c.rebuild) << c.what;
  }
}

TEST (PelaSettingsValues, BrightnessSliderNeverStoresOutsideItsRange)
{
  // 0 and below give 203 and not the lower bound, while 1 to 79 are lifted to 80. Values above 400
  // are cut to 400.
  const int cases [][2] = { { 0, 203 }, { -5, 203 }, { 1, 80 }, { 79, 80 }, { 80, 80 }, { 250, 250 }, { 400, 400 }, { 401, 400 }, { 100000, 400 } };
  for (const auto& c : cases)
    EXPECT_EQ (PELA_Settings_BrightnessValue (c [0]), c [1]) << c [0];
}

TEST (PelaSettingsValues, PatternBufferKeepsWholeCharacters)
{
  // 48 ASCII bytes then "é" (2 bytes): the 49-byte cut would split it.
  const std::wstring split = std::wstring (48, L'a') + L"\u00e9" + L"zz";
  // 48 + 2 = 50 bytes is one over the limit, so the whole character goes; half of it would be
  // invalid UTF-8.
  const std::string buf = PELA_Settings_PatternBuffer (split);
  EXPECT_EQ (buf, std::string (48, 'a'));
  const std::wstring fits = std::wstring (47, L'a') + L"\u00e9" + L"zz";
  EXPECT_EQ (PELA_Settings_PatternBuffer (fits).size (), 49u);
  EXPECT_EQ (PELA_Settings_PatternBuffer (L"<app>_<date>"), "<app>_<date>");
}

TEST (PelaSettingsValues, PatternStoredTrimmedOrDefault)
{
  EXPECT_EQ (PELA_Settings_PatternToStore (""), L"<app>_<date>_<time>");
  // Blanks, tabs and line ends are trimmed from both ends before the check for an empty pattern,
  // so blanks alone lead to the default.
  EXPECT_EQ (PELA_Settings_PatternToStore (" \t shot_<date>\r\n "), L"shot_<date>");
  EXPECT_EQ (PELA_Settings_PatternToStore (" \t "), L"<app>_<date>_<time>") << "blanks alone name no file";
  EXPECT_EQ (PELA_Settings_PatternToStore ("caf\xc3\xa9_<time>"), L"caf\u00e9_<time>");
  EXPECT_TRUE (PELA_Settings_PatternHasVariables (" shot_<date> "));
  EXPECT_TRUE (PELA_Settings_PatternHasVariables ("<wnd>"));
  // Brackets are not enough: <data> is one letter from <date> but not a known name.
  EXPECT_FALSE (PELA_Settings_PatternHasVariables ("shot_<data>"));
  EXPECT_FALSE (PELA_Settings_PatternHasVariables (""));
}

TEST (ViewerFrameRules, PopupsCloseOnlyWhenTheFocusWentAndNothingHoldsThem)
{
  // Every combination of (focused, item hovered this or last frame, popup open or modal
  // begun this or last frame, message popup opening or open): only one closes.
  for (int bits = 0; bits < 16; ++bits)
  {
    // One bit per input, so 0 to 15 covers each combination once. Only bits == 4, the pop-up flag
    // alone, expects true.
    const bool focused = bits & 1, hovered = bits & 2, popup = bits & 4, message = bits & 8;
    const bool onlyCase = !focused && !hovered && popup && !message;   // (no, no, yes, no)
    EXPECT_EQ (PELA_Frame_ClosePopupsOnFocusLoss (focused, hovered, popup, message), onlyCase)
      << "focused " << focused << ", hovered " << hovered << ", popup " << popup << ", message " << message;
  }
}
