// The ghost that wanders along the title bar: its motion and colours, free of drawing.
#pragma once

#include <string>

struct naro_ghost_s
{
  float t = 0.0f;     // phase time, +0.01 per drawn frame
  float p = 50.0f;    // position in percent of the track
  float d = -1.0f;    // direction, -1 or +1
};

struct naro_ghost_look_s
{
  float r = 0.0f, g = 0.0f, b = 0.0f;
  float v = 0.0f;     // vertical offset in pixels
};

// The colour and offset of the ghost at its current phase.
naro_ghost_look_s NARO_Ghost_Look (const naro_ghost_s& ghost, bool lightTheme, float scale);
// Turns at 1 % and 99 % and moves one step along a track w pixels wide.
void              NARO_Ghost_Move (naro_ghost_s& ghost, float trackWidth, float scale);

// A hotkey's text as the about tab shows it: "Windows" becomes the Windows-logo icon and
// " + " becomes "+".
std::string NARO_About_HotkeyDisplayText (std::string keybindText);
