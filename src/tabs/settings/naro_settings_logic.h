// The settings tab's computed values: layout threshold, cover memory, brightness, language
// labels, controller chords and idle power-off, user-list warnings and popup placement.
// Values in, values out: no window or device calls, so tests feed them directly.
#pragma once

#include <cstdint>
#include <string>

// The two-column layout is used from this many logical pixels of content width.
constexpr float NARO_SETTINGS_WIDE_LAYOUT_WIDTH = 750.0f;
// The animated-cover video memory cache: steps and upper bound in MB.
constexpr int   NARO_SETTINGS_VRAM_STEP_MB      = 32;
constexpr int   NARO_SETTINGS_VRAM_MAX_MB       = 1024;
// HDR brightness range in nits and the value a brightness below 1 becomes.
constexpr int   NARO_SETTINGS_HDR_NITS_MIN      = 80;
constexpr int   NARO_SETTINGS_HDR_NITS_MAX      = 400;
constexpr int   NARO_SETTINGS_HDR_NITS_DEFAULT  = 203;
// Idle power-off slider: upper bound and the smallest time that powers off, in minutes.
constexpr float NARO_SETTINGS_IDLE_MAX_MINUTES  = 30.0f;
constexpr float NARO_SETTINGS_IDLE_MIN_MINUTES  = 0.5f;
// User lists: scan bound in characters and the most lines the service reads.
constexpr size_t NARO_SETTINGS_LIST_SCAN_MAX    = 266240;
constexpr int    NARO_SETTINGS_LIST_MAX_LINES   = 512;

// Chord codes besides button masks.
constexpr int NARO_CHORD_OFF         = 0;
constexpr int NARO_CHORD_DEFAULT     = 1;   // A / Cross (screen saver), Y / Triangle (power off)
constexpr int NARO_CHORD_DPAD_UP     = 3;
constexpr int NARO_CHORD_SCREENSAVER_ON = 0x1000;  // A / Cross
constexpr int NARO_CHORD_POWEROFF_ON    = 0x8000;  // Y / Triangle

bool NARO_UI_Settings_IsWideLayout (float contentWidth, float uiScale);

// Whole mebibytes rounded to the nearest.
uint64_t NARO_UI_Settings_BytesToMB (uint64_t bytes);
// Slider value rounded to the nearest 32 MB step within 0..1024.
int NARO_UI_Settings_RoundVramMB (int value);
// Below 1 becomes the default; then clamped to the brightness range.
int NARO_UI_Settings_ClampHDRBrightness (int nits);

// A language choice's label: the name alone when complete, else "Name (87%)".
std::string NARO_UI_Settings_LanguageLabel (const std::string& displayName, int percentComplete);

// The seconds stored after the idle slider moved from oldMinutes to newMinutes.
int NARO_UI_Settings_IdleSecondsFromSlider (float oldMinutes, float newMinutes);

// A chord code's shown name, or nullptr for a code without one.  translated tells whether
// the name goes through the translation (context "gamepad button") or stands as it is.
const char* NARO_UI_Settings_ChordName (int code, bool powerOff, bool* translated = nullptr);
// The code stored for a captured button mask (d-pad up's mask 1 is stored as 3).
int NARO_UI_Settings_ChordFromCapture (int mask);
// The code stored when a chord's checkbox changes to on/off.
int NARO_UI_Settings_ChordToggled (int code, bool on, bool powerOff);

// The gamepad buttons the binding dialog listens to, in the order they win.
constexpr int NARO_GAMEPAD_BINDING_BUTTONS = 16;
// The mask of the index-th listened button (0 beyond the table).
int NARO_UI_Settings_BindingButtonMask (int index);
// The mask of the first pressed button of the listening order; pressed (index) tells
// whether the index-th button was pressed this frame.  0 when none.
template <class Pressed> int NARO_UI_Settings_FirstPressedBinding (Pressed&& pressed)
{
  for (int i = 0; i < NARO_GAMEPAD_BINDING_BUTTONS; ++i)
    if (pressed (i))
      return NARO_UI_Settings_BindingButtonMask (i);
  return 0;
}

// What a user list's text warns about.
struct naro_list_warnings_s
{
  bool hasQuote          = false;
  int  singleBackslashes = 0;
  int  lineFeeds         = 0;
  bool tooManyLines      = false;
};
naro_list_warnings_s NARO_UI_Settings_ScanUserList (const char* text);

// A rectangle as position and size, for the popup placement.
struct naro_rect_s { float x = 0, y = 0, w = 0, h = 0; };
// Where the controller popup goes: right of the button, top-aligned, one spacing apart;
// left of it when it would cross the work area's right edge; moved up to end at the bottom
// edge; never above or left of the work area's top-left corner.
void NARO_UI_Settings_PlacePopup (const naro_rect_s& button, float popupW, float popupH,
                                  const naro_rect_s& workArea, float spacing, float* outX, float* outY);
