// The viewer's main-window rules: theme stepping, the Escape order, window flags and
// sizes, and the settings tab's value rules.
#include <gtest/gtest.h>

#include "pela_frame_rules.h"

TEST (PelaFrameRules, F7CyclesFiveThemesAndARequestTakesTheChosenOne)
{
  // Starting at 1 takes the loop through the wrap: 1, 2, 3, 4, 0, 1.
  int style = 1;
  for (int i = 0; i < 5; ++i)
  {
    // Passing the same theme twice means that no other theme was requested, so the key press alone
    // decides.
    const PELA_ThemeStep_s step = PELA_Frame_ThemeStep (style, style, true, false);
    ASSERT_TRUE (step.apply) << "stored each time";
    style = step.theme;
  }
  EXPECT_EQ (style, 1) << "five presses return to the first theme";
  EXPECT_EQ (PELA_Frame_ThemeStep (4, 4, true, false).theme, 0);
  EXPECT_FALSE (PELA_Frame_ThemeStep (2, 2, false, false).apply);
  // The settings tab's choice wins over F7 in the same frame.
  EXPECT_EQ (PELA_Frame_ThemeStep (1, 3, true, false).theme, 3);
  // With the last argument set, the step has to be applied although neither a key press nor a new
  // choice changed the theme.
  const PELA_ThemeStep_s system = PELA_Frame_ThemeStep (0, 0, false, true);
  EXPECT_TRUE (system.apply);
  EXPECT_EQ (system.theme, 0);
}

TEST (PelaFrameRules, EscapeOrder)
{
  struct esc_case_s { const char* why; PELA_EscapeIn_s in; PELA_EscapeAction want; };
  // Each row starts from the default input and sets only what matters to it. The defaults must
  // mean the viewer tab with nothing open or pending, since the bare input in the table expects a
  // quit.
  auto in = [] (auto&& edit) { PELA_EscapeIn_s v; edit (v); return v; };
  // Several rows also set flags that rank lower than the expected one, so a swapped order fails.
  // The overlay row, for example, has a message and full screen set as well.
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
  // The two values differ by 0x006: the same two bits are added when the first argument is true or
  // the second is false.
  EXPECT_EQ (PELA_Frame_MainWindowFlags (false, true), 0x139);
  EXPECT_EQ (PELA_Frame_MainWindowFlags (true, true), 0x13F);
  EXPECT_EQ (PELA_Frame_MainWindowFlags (false, false), 0x13F);
  EXPECT_FLOAT_EQ (PELA_Frame_MinimumSize (1.5f, false).x, 300.0f);
  EXPECT_FLOAT_EQ (PELA_Frame_MinimumSize (1.5f, true).y, 600.0f);
  // 4 + 4 + 23 = 31 at 100 %; at 150 % on a 144-DPI screen the same 31; floored.
  EXPECT_EQ (PELA_Frame_TitleStripHeight (4, 4, 23, 1.0f, 96), 31);
  EXPECT_EQ (PELA_Frame_TitleStripHeight (4, 4, 23, 1.5f, 144), 31);
  // The scale multiplies the strip and the DPI divides it: 31 * 1.5 * 96 / 96 = 46.5, cut to 46.
  // In the line before, 144 / 96 cancels the 1.5.
  EXPECT_EQ (PELA_Frame_TitleStripHeight (4, 4, 23, 1.5f, 96), 46);  // 46.5
  EXPECT_EQ (PELA_Frame_TitleStripHeight (4, 4, 23, 1.0f, 0), 31) << "an unknown DPI counts as 96";
}

TEST (PelaFrameRules, StoredSizeFollowsTheMonitorScale)
{
  // 1000 x 944 stored at 150 %: the window comes back at 1500 x 1416, not 1000 x 944.
  const ImVec2 stored = PELA_Frame_InitialSize (1000, 944, ImVec2 (1200, 1100));
  EXPECT_FLOAT_EQ (stored.x, 1000.0f);
  // The flag says that the size came from storage, and only then is it multiplied: 1000 * 1.5 =
  // 1500 and 944 * 1.5 = 1416.
  const ImVec2 shown = PELA_Frame_SizeForMonitor (stored, true, 1.5f);
  EXPECT_FLOAT_EQ (shown.x, 1500.0f);
  EXPECT_FLOAT_EQ (shown.y, 1416.0f);
  // Nothing stored: the regular size, already at the scale, unchanged.
  const ImVec2 regular = PELA_Frame_InitialSize (0, 944, ImVec2 (1500, 1416));
  // One zero is enough to drop the stored pair: the valid 944 is not mixed with the regular width.
  EXPECT_FLOAT_EQ (regular.x, 1500.0f);
  // Multiplying here would apply the scale twice and give 2250.
  EXPECT_FLOAT_EQ (PELA_Frame_SizeForMonitor (regular, false, 1.5f).x, 1500.0f);
}

TEST (PelaSettingsValues, BrightnessSliderNeverStoresOutsideItsRange)
{
  // Zero and below fall back to 203 instead of being raised to the minimum. From 1 to 79 the
  // result is 80, from 80 to 400 the value stays, and above that it is 400.
  const int cases [][2] = { { 0, 203 }, { -5, 203 }, { 1, 80 }, { 79, 80 }, { 80, 80 }, { 250, 250 }, { 400, 400 }, { 401, 400 }, { 100000, 400 } };
  for (const auto& c : cases)
    EXPECT_EQ (PELA_Settings_BrightnessValue (c [0]), c [1]) << c [0];
}

TEST (PelaSettingsValues, PatternBufferKeepsWholeCharacters)
{
  // 48 ASCII bytes then "é" (2 bytes): the 49-byte cut would split it.
  const std::wstring split = std::wstring (48, L'a') + L"\u00e9" + L"zz";
  // 48 + 2 = 50 bytes is one too many, so the whole "é" goes and 48 bytes remain, rather than 49
  // with half a character at the end.
  const std::string buf = PELA_Settings_PatternBuffer (split);
  EXPECT_EQ (buf, std::string (48, 'a'));
  // One "a" fewer makes 47 + 2 = 49, so the "é" just fits and only the "zz" is lost.
  const std::wstring fits = std::wstring (47, L'a') + L"\u00e9" + L"zz";
  EXPECT_EQ (PELA_Settings_PatternBuffer (fits).size (), 49u);
  EXPECT_EQ (PELA_Settings_PatternBuffer (L"<app>_<date>"), "<app>_<date>");
}

TEST (PelaSettingsValues, PatternStoredTrimmedOrDefault)
{
  EXPECT_EQ (PELA_Settings_PatternToStore (""), L"<app>_<date>_<time>");
  // Spaces, tabs and line ends go from both ends, while the text between them stays as it is.
  EXPECT_EQ (PELA_Settings_PatternToStore (" \t shot_<date>\r\n "), L"shot_<date>");
  EXPECT_EQ (PELA_Settings_PatternToStore (" \t "), L"<app>_<date>_<time>") << "blanks alone name no file";
  // The input is UTF-8: the two bytes C3 A9 become the single character U+00E9.
  EXPECT_EQ (PELA_Settings_PatternToStore ("caf\xc3\xa9_<time>"), L"caf\u00e9_<time>");
  EXPECT_TRUE (PELA_Settings_PatternHasVariables (" shot_<date> "));
  EXPECT_TRUE (PELA_Settings_PatternHasVariables ("<wnd>"));
  // Angle brackets alone don't make a variable: "data" is one letter away from the known "date"
  // and must not count.
  EXPECT_FALSE (PELA_Settings_PatternHasVariables ("shot_<data>"));
  EXPECT_FALSE (PELA_Settings_PatternHasVariables (""));
}
