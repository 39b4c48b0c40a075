/*
 * Holds the calculations and rules behind the settings page, apart from any drawing: rounding and
 * clamping values, naming and converting gamepad chords, checking list text and placing a popup.
 * The functions keep no state and depend only on their arguments and constant tables. The chord
 * functions share one code space, so a captured mask must go through ChordFromCapture before
 * ChordName can name it.
 */
#include "naro_settings_logic.h"

#include <algorithm>
#include <cmath>

bool NARO_UI_Settings_IsWideLayout (float contentWidth, float uiScale)
{
  // Written as a negated test so that NaN is replaced by 1 too.
  if (!(uiScale > 0.0f))
    uiScale = 1.0f;
  return contentWidth / uiScale >= NARO_SETTINGS_WIDE_LAYOUT_WIDTH;
}

uint64_t NARO_UI_Settings_BytesToMB (uint64_t bytes)
{
  // Adds half a megabyte so the shift rounds to nearest: 1.5 MB gives 2, one byte less gives 1.
  return (bytes + 0x80000ull) >> 20;
}

int NARO_UI_Settings_RoundVramMB (int value)
{
  // Adding half a step rounds to the nearest multiple; the clamp then handles negative and
  // oversized values.
  int v = ((value + NARO_SETTINGS_VRAM_STEP_MB / 2) / NARO_SETTINGS_VRAM_STEP_MB) * NARO_SETTINGS_VRAM_STEP_MB;
  return std::clamp (v, 0, NARO_SETTINGS_VRAM_MAX_MB);
}

int NARO_UI_Settings_ClampHDRBrightness (int nits)
{
  // Zero and negative values mean unset and become the default, not the minimum.
  if (nits < 1)
    nits = NARO_SETTINGS_HDR_NITS_DEFAULT;
  return std::clamp (nits, NARO_SETTINGS_HDR_NITS_MIN, NARO_SETTINGS_HDR_NITS_MAX);
}

std::string NARO_UI_Settings_LanguageLabel (const std::string& displayName, int percentComplete)
{
  if (percentComplete >= 100)
    return displayName;
  return displayName + " (" + std::to_string (percentComplete) + "%)";
}

int NARO_UI_Settings_IdleSecondsFromSlider (float oldMinutes, float newMinutes)
{
  // Leaving zero jumps straight to the minimum. Once on, any value below the minimum switches off.
  if (oldMinutes == 0.0f && newMinutes > 0.0f)
    return (int) (NARO_SETTINGS_IDLE_MIN_MINUTES * 60.0f);
  if (newMinutes >= NARO_SETTINGS_IDLE_MIN_MINUTES)
    return (int) (std::min (newMinutes, NARO_SETTINGS_IDLE_MAX_MINUTES) * 60.0f);
  return 0;
}

namespace {
struct chord_name_s
{
  int         code;
  const char* screenSaver;
  const char* powerOff;
  bool        translated;
};
// Codes are mostly button masks, but 1 names a different button for each action, and Up is
// therefore 3.
constexpr chord_name_s kChordNames [] = {
  { 1,       "A / Cross",     "Triangle", true  },
  { 2,       "Down",          "Down",     true  },
  { 3,       "Up",            "Up",       true  },
  { 4,       "Left",          "Left",     true  },
  { 8,       "Right",         "Right",    true  },
  { 16,      "Start",         "Start",    true  },
  { 32,      "Back / Select", "Select",   true  },
  { 64,      "LS / L3",       "L3",       false },
  { 128,     "RS / R3",       "R3",       false },
  { 256,     "LB / L1",       "L1",       false },
  { 512,     "RB / R1",       "R1",       false },
  { 4096,    "A / Cross",     "Cross",    true  },
  { 8192,    "B / Circle",    "Circle",   true  },
  { 16384,   "X / Square",    "Square",   true  },
  { 32768,   "Y / Triangle",  "Triangle", true  },
  { 65536,   "LT / L2",       "L2",       false },
  { 131072,  "RT / R2",       "R2",       false },
};

// Listening order of the binding dialog: shoulders, triggers and sticks left then right,
// the d-pad, Start and Back, then the face buttons Y, A, X, B.
constexpr int kBindingMasks [NARO_GAMEPAD_BINDING_BUTTONS] = {
  0x0100, 0x10000, 0x0040, 0x0200, 0x20000, 0x0080,
  0x0001, 0x0002,  0x0004, 0x0008, 0x0010,  0x0020,
  0x8000, 0x1000,  0x4000, 0x2000,
};
}  // namespace

const char* NARO_UI_Settings_ChordName (int code, bool powerOff, bool* translated)
{
  for (const chord_name_s& n : kChordNames)
    if (n.code == code)
    {
      if (translated)
        *translated = n.translated;
      return powerOff ? n.powerOff : n.screenSaver;
    }
  if (translated)
    *translated = false;
  return nullptr;
}

int NARO_UI_Settings_ChordFromCapture (int mask)
{
  // Mask 0x0001 is d-pad up, yet as a code 1 names another button, so it is replaced.
  return mask == 0x0001 ? NARO_CHORD_DPAD_UP : mask;
}

int NARO_UI_Settings_ChordToggled (int code, bool on, bool powerOff)
{
  // Switching on keeps an existing chord; only an off code gets the action's default.
  if (!on)
    return NARO_CHORD_OFF;
  if (code == NARO_CHORD_OFF)
    return powerOff ? NARO_CHORD_POWEROFF_ON : NARO_CHORD_SCREENSAVER_ON;
  return code;
}

int NARO_UI_Settings_BindingButtonMask (int index)
{
  return (index >= 0 && index < NARO_GAMEPAD_BINDING_BUTTONS) ? kBindingMasks [index] : 0;
}

naro_list_warnings_s NARO_UI_Settings_ScanUserList (const char* text)
{
  naro_list_warnings_s w;
  if (text == nullptr)
    return w;
  for (size_t i = 0; i < NARO_SETTINGS_LIST_SCAN_MAX && text [i] != '\0'; ++i)
  {
    const char c = text [i];
    // Counts a backslash only when neither neighbour is one: C:\Games\\X counts one. Reading text
    // [i + 1] stays within the string because text [i] isn't the terminator.
    if (c == '"')
      w.hasQuote = true;
    else if (c == '\n')
      ++w.lineFeeds;
    else if (c == '\\' && text [i + 1] != '\\' && (i == 0 || text [i - 1] != '\\'))
      ++w.singleBackslashes;
  }
  w.tooManyLines = w.lineFeeds >= NARO_SETTINGS_LIST_MAX_LINES;
  return w;
}

void NARO_UI_Settings_PlacePopup (const naro_rect_s& button, float popupW, float popupH,
                                  const naro_rect_s& workArea, float spacing, float* outX, float* outY)
{
  float x = button.x + button.w + spacing;
  float y = button.y;
  // Flips to the button's left when the right side is too narrow: with a work area 1920 wide, a
  // button at 1800, 50 wide, spacing 10 and a popup of 300, x becomes 1490.
  if (x + popupW > workArea.x + workArea.w)
    x = button.x - spacing - popupW;
  if (y + popupH > workArea.y + workArea.h)
    y = workArea.y + workArea.h - popupH;
  // Applied last, so a popup larger than the work area keeps its top left corner visible.
  x = std::max (x, workArea.x);
  y = std::max (y, workArea.y);
  *outX = x;
  *outY = y;
}
