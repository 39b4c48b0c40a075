// The settings tab's computed values: layout threshold, cover memory, brightness, language
// labels, chords and the binding order, idle power-off, user-list warnings, popup placement.
#include <gtest/gtest.h>

#include <string>

#include <tabs/settings/naro_settings_logic.h>

// The border is 750 units times the scale, and the border itself counts as wide: at 1.5 it lies at
// 1125, so 1124 is still narrow.
TEST (SettingsLogic, WideLayoutFollowsTheScale)
{
  struct { float width, scale; bool wide; } cases [] = {
    { 749.0f, 1.0f, false }, { 750.0f, 1.0f, true },
    { 1124.0f, 1.5f, false }, { 1125.0f, 1.5f, true },
    { 750.0f, 0.0f, true },   // no scale yet: logical = physical
  };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_UI_Settings_IsWideLayout (c.width, c.scale), c.wide) << c.width << " @ " << c.scale;
}

TEST (SettingsLogic, VideoMemoryAndBrightnessRounding)
{
  // Rounds to the nearest multiple of 32 with halves going up: 47 gives 32, 48 gives 64. The
  // result stays within 0 to 1024, so 1050 gives 1024 although 1056 is the nearer multiple.
  struct { int in, out; } vram [] = { { 15, 0 }, { 16, 32 }, { 47, 32 }, { 48, 64 }, { 1040, 1024 }, { 1050, 1024 }, { -40, 0 } };
  for (const auto& c : vram)
    EXPECT_EQ (NARO_UI_Settings_RoundVramMB (c.in), c.out) << c.in;

  // Half a megabyte rounds up: 0x80000 bytes is exactly half and gives 1, while 0x17FFFF is one
  // byte short of 1.5 and stays at 1.
  struct { uint64_t bytes, mb; } mb [] = {
    { 0, 0 }, { 0x7FFFF, 0 }, { 0x80000, 1 }, { 0x100000, 1 }, { 0x17FFFF, 1 }, { 0x180000, 2 },
    { 0x300000000ull, 12288 },  // beyond 32 bits
  };
  for (const auto& c : mb)
    EXPECT_EQ (NARO_UI_Settings_BytesToMB (c.bytes), c.mb) << c.bytes;

  // Zero and negative values mean "not set" and give the default 203. Positive values are clamped
  // to 80 to 400, so 1 becomes 80 and not 203.
  struct { int in, out; } nits [] = { { 0, 203 }, { -5, 203 }, { 1, 80 }, { 79, 80 }, { 250, 250 }, { 400, 400 }, { 500, 400 } };
  for (const auto& c : nits)
    EXPECT_EQ (NARO_UI_Settings_ClampHDRBrightness (c.in), c.out) << c.in;
}

TEST (SettingsLogic, LanguageLabelShowsIncompleteCatalogs)
{
  EXPECT_EQ (NARO_UI_Settings_LanguageLabel ("Deutsch", 87), "Deutsch (87%)");
  EXPECT_EQ (NARO_UI_Settings_LanguageLabel ("Deutsch", 100), "Deutsch");
  EXPECT_EQ (NARO_UI_Settings_LanguageLabel ("Deutsch", 0), "Deutsch (0%)");
}

TEST (SettingsLogic, IdleSliderStoresSeconds)
{
  // Both slider positions are in minutes, the result in seconds. The old position matters below
  // 0.5: 0 to 0.2 gives 30, but 5 to 0.4 gives 0. 7.51 * 60 is 450.6, which is cut to 450.
  struct { float from, to; int seconds; } cases [] = {
    { 0.0f, 0.2f, 30 },    // leaving "never" jumps to half a minute
    { 5.0f, 0.4f, 0 },     // below half a minute: never
    { 5.0f, 0.5f, 30 },
    { 1.0f, 7.5f, 450 },
    { 1.0f, 7.51f, 450 },  // truncated, not rounded
    { 3.0f, 30.0f, 1800 },
    { 3.0f, 0.0f, 0 },
  };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_UI_Settings_IdleSecondsFromSlider (c.from, c.to), c.seconds) << c.from << " -> " << c.to;
}

TEST (SettingsLogic, ChordNamesCodesAndToggles)
{
  // The same code can name different buttons in the two features: 1 is "A / Cross" for the screen
  // saver but "Triangle" for the power-off.
  struct { int code; const char* screenSaver; const char* powerOff; bool translated; } names [] = {
    { 1, "A / Cross", "Triangle", true }, { 3, "Up", "Up", true }, { 32, "Back / Select", "Select", true },
    { 256, "LB / L1", "L1", false }, { 4096, "A / Cross", "Cross", true },
    { 32768, "Y / Triangle", "Triangle", true }, { 65536, "LT / L2", "L2", false },
    { 131072, "RT / R2", "R2", false },
  };
  for (const auto& c : names)
  {
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check.
    bool translated = !c.translated;
    EXPECT_STREQ (NARO_UI_Settings_ChordName (c.code, false, &translated), c.screenSaver) << c.code;
    EXPECT_EQ (translated, c.translated) << c.code;
    EXPECT_STREQ (NARO_UI_Settings_ChordName (c.code, true), c.powerOff) << c.code;
  }
  // Only exact codes have a name: 0x1100 is 256 and 4096 combined and gives null, as does 0x40000,
  // above the highest code.
  for (int none : { 0, 5, 0x1100, 0x40000 })
    EXPECT_EQ (NARO_UI_Settings_ChordName (none, false), nullptr) << none;

  // A captured 0x0001 can't be stored unchanged, because code 1 already names another button; it
  // becomes 3, the code for "Up".
  EXPECT_EQ (NARO_UI_Settings_ChordFromCapture (0x0001), 3);       // d-pad up
  EXPECT_EQ (NARO_UI_Settings_ChordFromCapture (0x10000), 65536);  // left trigger

  // Switching on with nothing stored picks a default, 4096 or 32768 depending on the last
  // argument; switching off stores 0.
  EXPECT_EQ (NARO_UI_Settings_ChordToggled (0, true, false), 4096);
  EXPECT_EQ (NARO_UI_Settings_ChordToggled (0, true, true), 32768);
  EXPECT_EQ (NARO_UI_Settings_ChordToggled (8192, true, false), 8192);  // a stored chord is kept
  EXPECT_EQ (NARO_UI_Settings_ChordToggled (8192, false, false), 0);
}

TEST (SettingsLogic, BindingOrderFirstPressedWins)
{
  // Everything pressed: the left shoulder wins; then each button alone gives its own mask.
  EXPECT_EQ (NARO_UI_Settings_FirstPressedBinding ([] (int) { return true; }), 0x0100);
  EXPECT_EQ (NARO_UI_Settings_FirstPressedBinding ([] (int) { return false; }), 0);
  const int order [] = { 0x0100, 0x10000, 0x0040, 0x0200, 0x20000, 0x0080, 0x0001, 0x0002,
                         0x0004, 0x0008, 0x0010, 0x0020, 0x8000, 0x1000, 0x4000, 0x2000 };
  // Button i and all later ones are down, so the result proves the mask and its rank: i = 1 must
  // give 0x10000. The order table needs an entry for each index up to the constant.
  for (int i = 0; i < NARO_GAMEPAD_BINDING_BUTTONS; ++i)
    EXPECT_EQ (NARO_UI_Settings_FirstPressedBinding ([i] (int k) { return k >= i; }), order [i]) << i;
  EXPECT_EQ (NARO_UI_Settings_BindingButtonMask (NARO_GAMEPAD_BINDING_BUTTONS), 0);
}

TEST (SettingsLogic, UserListWarnings)
{
  // Only a backslash standing alone is counted; runs of two or three are not. The literals are
  // escaped, so "\\Games" holds one backslash.
  struct { std::string text; bool quote; int single; } cases [] = {
    { "Epic Games\\Fortnite", false, 1 },
    { "Epic Games\\\\Fortnite", false, 0 },
    { "Epic Games\\\\\\Fortnite", false, 0 },
    { "\\Games", false, 1 },
    { "Games\\", false, 1 },
    { "a\\b\nc\\d", false, 2 },
    { "\"Quoted\"", true, 0 },
    { "", false, 0 },
  };
  for (const auto& c : cases)
  {
    naro_list_warnings_s w = NARO_UI_Settings_ScanUserList (c.text.c_str ());
    EXPECT_EQ (w.hasQuote, c.quote) << c.text;
    EXPECT_EQ (w.singleBackslashes, c.single) << c.text;
  }

  // 511 line feeds are still accepted; the 512th sets the warning.
  std::string lines (511, '\n');
  EXPECT_FALSE (NARO_UI_Settings_ScanUserList (lines.c_str ()).tooManyLines);
  lines += '\n';
  naro_list_warnings_s w = NARO_UI_Settings_ScanUserList (lines.c_str ());
  EXPECT_TRUE (w.tooManyLines);
  EXPECT_EQ (w.lineFeeds, 512);
  // A null list is accepted and gives no line warning.
  EXPECT_FALSE (NARO_UI_Settings_ScanUserList (nullptr).tooManyLines);
}

TEST (SettingsLogic, PopupPlacement)
{
  const naro_rect_s work { 0, 0, 1000, 800 };
  // With the gap of 8, the first x is 100 + 115 + 8 = 223. In the second case 923 + 300 passes
  // 1000, so x is 800 - 8 - 300 = 492. In the third, 700 + 200 passes 800, so y is 800 - 200 =
  // 600.
  struct { naro_rect_s button; float w, h; float x, y; } cases [] = {
    { { 100, 100, 115, 25 }, 300, 200, 223, 100 },    // right of the button, top-aligned
    { { 800, 100, 115, 25 }, 300, 200, 492, 100 },    // crosses the right edge: left of it
    { { 100, 700, 115, 25 }, 300, 200, 223, 600 },    // crosses the bottom: moved up
    { { 20, 100, 115, 25 }, 1200, 900, 0, 0 },        // never past the top-left corner
  };
  for (const auto& c : cases)
  {
    // No case expects -1, so an output that is never written shows up.
    float x = -1, y = -1;
    NARO_UI_Settings_PlacePopup (c.button, c.w, c.h, work, 8.0f, &x, &y);
    EXPECT_FLOAT_EQ (x, c.x) << c.button.x << "," << c.button.y;
    EXPECT_FLOAT_EQ (y, c.y) << c.button.x << "," << c.button.y;
  }
}
