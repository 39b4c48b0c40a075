/*
 * Turns the ghost's phase and position into colour, offset and movement without drawing anything;
 * a separate helper shortens hotkey texts for the tips.
 */
#include "naro_about_ghost.h"

#include "utility/ov_utility/naro_util_text.h"

#include <algorithm>
#include <cmath>

namespace
{
  constexpr float NARO_GHOST_STEP_MAX   = 0.33f;
  constexpr float NARO_GHOST_TURN_LOW   = 1.0f;
  constexpr float NARO_GHOST_TURN_HIGH  = 99.0f;
  constexpr float NARO_GHOST_LIGHT_DIM  = 0.8f;
  constexpr char  NARO_ICON_WINDOWS []  = "\xef\x85\xba";   // U+F17A
}

// The three sines run 2 radians apart, so the channels peak in turn; the offset stays between 1
// and 5 pixels times scale.
naro_ghost_look_s NARO_Ghost_Look (const naro_ghost_s& ghost, bool lightTheme, float scale)
{
  const float a = ghost.t * 0.4f * 6.0f;
  naro_ghost_look_s look;
  look.r = (std::sin (a) + 1.0f) / 2.0f;
  look.g = (std::sin (a + 2.0f) + 1.0f) / 2.0f;
  look.b = (std::sin (a + 4.0f) + 1.0f) / 2.0f;
  if (lightTheme)
  {
    look.r *= NARO_GHOST_LIGHT_DIM;
    look.g *= NARO_GHOST_LIGHT_DIM;
    look.b *= NARO_GHOST_LIGHT_DIM;
  }
  look.v = (2.0f * std::sin (a) + 3.0f) * scale;
  return look;
}

void NARO_Ghost_Move (naro_ghost_s& ghost, float w, float scale)
{
  if (ghost.p <= NARO_GHOST_TURN_LOW)
    ghost.d = 1.0f;
  else if (ghost.p >= NARO_GHOST_TURN_HIGH)
    ghost.d = -1.0f;
  // One scaled pixel as a percentage of the track: 0.2 for w 500 at scale 1. Narrow or empty
  // tracks get the cap.
  const float step = w > 0.0f ? std::min (100.0f * scale / w, NARO_GHOST_STEP_MAX) : NARO_GHOST_STEP_MAX;
  ghost.p += ghost.d * step;
}

std::string NARO_About_HotkeyDisplayText (std::string text)
{
  NARO_Util_ReplaceAll (text, "Windows", NARO_ICON_WINDOWS);
  NARO_Util_ReplaceAll (text, " + ", "+");
  return text;
}
