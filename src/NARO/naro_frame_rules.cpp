// Decision rules of the main window's frame (see naro_frame_rules.h).
#include "naro_frame_rules.h"

#include <cmath>

// ShortTabLabels reads this table by position, so the width arrays passed to it must follow the
// same order. ImGui takes the part from "###" on as the widget's identifier, so a tab stays the
// same tab when its label shrinks or is translated.
const std::array<NARO_TabEntry_s, NARO_TAB_COUNT> NARO_TabTable = { {
  { NARO_Tab_Library,  "\xef\x84\x9b", "Library",  "###NARO_TAB_BAR-1", 473.0f },  // U+F11B
  { NARO_Tab_Hardware, "\xee\x85\xa3", "Hardware", "###NARO_TAB_BAR-2", 528.0f },  // U+E163
  { NARO_Tab_Monitor,  "\xef\x8b\x9b", "Monitor",  "###NARO_TAB_BAR-3", 593.0f },  // U+F2DB
  { NARO_Tab_Settings, "\xef\x82\xae", "Settings", "###NARO_TAB_BAR-4", 648.0f },  // U+F0AE
  { NARO_Tab_About,    "\xef\x81\xb5", "About",    "###NARO_TAB_BAR-5", 688.0f },  // U+F075
} };

std::array<bool, NARO_TAB_COUNT> NARO_Frame_ShortTabLabels (float windowWidth, float uiScale,
                                                            const std::array<float, NARO_TAB_COUNT>& fullWidths,
                                                            const std::array<float, NARO_TAB_COUNT>& englishWidths)
{
  std::array<bool, NARO_TAB_COUNT> shortLabel = { };
  float extra = 0.0f;
  for (int i = 0; i < NARO_TAB_COUNT; ++i)
  {
    extra += fullWidths [i] - englishWidths [i];
    // With scale 1, a 600 wide window and English labels, Settings (648) and About (688) shrink
    // while Monitor (593) stays long. If the Library translation is 10 wider, Monitor's limit
    // becomes 603 and it shrinks too.
    shortLabel [i] = NARO_TabTable [i].threshold * uiScale + extra > windowWidth;
  }
  return shortLabel;
}

NARO_Tab NARO_Frame_StepTab (int currentTab, int step)
{
  const int next = currentTab + step;
  // Overshooting lands on the opposite end whatever the step size; the remainder is not carried
  // on.
  if (next < NARO_Tab_Library) return NARO_Tab_About;
  if (next > NARO_Tab_About)   return NARO_Tab_Library;
  return static_cast<NARO_Tab> (next);
}

NARO_TitleButtons_s NARO_Frame_TitleButtons (bool serviceMode, bool regularFits)
{
  NARO_TitleButtons_s b;
  if (serviceMode)
  {
    // The widths follow from the buttons: 40 + 30 + 30 = 100, which leaves 16, or 8 per gap
    // between neighbours. The regular sets follow the same sum: 170 + 4 × 8 = 202 and 130 + 3 × 8
    // = 154. Change them together with the button list.
    b.width = 116.0f;
    b.count = 3;
    b.buttons [0] = NARO_TitleButton_MiniMode;
    b.buttons [1] = NARO_TitleButton_Minimize;
    b.buttons [2] = NARO_TitleButton_Close;
    return b;
  }
  int n = 0;
  if (regularFits)
    b.buttons [n++] = NARO_TitleButton_Horizon;
  b.buttons [n++] = NARO_TitleButton_MiniMode;
  b.buttons [n++] = NARO_TitleButton_Minimize;
  b.buttons [n++] = NARO_TitleButton_Maximize;
  b.buttons [n++] = NARO_TitleButton_Close;
  b.count = n;
  b.width = regularFits ? 202.0f : 154.0f;
  return b;
}

NARO_IndicatorLook_s NARO_Frame_IndicatorLook (bool pending, bool running, bool waiting, bool hovered,
                                               float fontSize, float uiScale,
                                               ImVec4 success, ImVec4 yellow, ImVec4 disabled)
{
  NARO_IndicatorLook_s look;
  look.colour = (running && waiting) ? success : running ? yellow : disabled;
  // Pending fades the alpha and takes precedence over hovering, which darkens the colour and
  // leaves the alpha alone.
  if (pending)
    look.colour.w *= 0.5f;
  else if (hovered)
  {
    look.colour.x *= 0.8f;
    look.colour.y *= 0.8f;
    look.colour.z *= 0.8f;
  }
  const float r  = 0.3f * fontSize;
  look.lineWidth = 1.5f * uiScale;
  if (!running)
  {
    look.shape      = NARO_Indicator_Ring;
    // The stroke is centred on the radius, so half of it is taken off to keep the outer edge at r.
    // With font size 20 and scale 1, r is 6 and the ring radius 5.25, and 5.25 + 0.75 gives 6
    // again, the size of the full disc.
    look.ringRadius = r - look.lineWidth * 0.5f;
  }
  else if (waiting)
  {
    look.shape      = NARO_Indicator_RingAndDisc;
    look.ringRadius = r - look.lineWidth * 0.5f;
    look.discRadius = 0.4f * r;
  }
  else
  {
    look.shape      = NARO_Indicator_Disc;
    look.discRadius = r;
  }
  return look;
}

const char* NARO_Frame_IndicatorStateText (int state, bool running, bool waiting)
{
  // The transitional states come first because Starting also counts as running and would otherwise
  // read "Running".
  if (state == 3) return "Starting...";
  if (state == 2) return "Stopping...";
  if (waiting)    return "Waiting for game...";
  if (running)    return "Running";
  return "Stopped";
}

const char* NARO_Frame_IndicatorActionText (bool pending, bool running)
{
  if (pending)
    return "";
  return running ? "Click to stop the service" : "Click to start the service";
}

float NARO_Frame_UpdaterIconAlpha (uint64_t timeMs)
{
  return (std::sin (static_cast<double> (timeMs) * 6.28) + 1.0) * 0.5;
}

bool NARO_Frame_GhostFits (float freeWidth, float iconWidth)
{
  return freeWidth >= 3.0f * iconWidth;
}

bool NARO_Frame_GhostVisible (int ghostVisibility, bool serviceRunning)
{
  return ghostVisibility == 1 || (ghostVisibility == 2 && serviceRunning);
}

NARO_CloseAction NARO_Frame_CloseAction (bool closeToTray, bool closeToTrayAllowed, bool hiddenToTray)
{
  if (closeToTray && closeToTrayAllowed)
    return hiddenToTray ? NARO_Close_Nothing : NARO_Close_Hide;
  return NARO_Close_Exit;
}

bool NARO_Frame_StopsServiceOnExit (bool serviceRunning, bool allowBackgroundService)
{
  return serviceRunning && !allowBackgroundService;
}

bool NARO_Frame_UpdateSignalSettled (uint32_t signalMs, uint32_t nowMs)
{
  // A signal at 0xFFFFFF00 seen at 0x00000400 is 0x500 = 1280 ms old and has settled; an age of
  // exactly 1000 has not.
  return static_cast<uint32_t> (nowMs - signalMs) > NARO_DLL_UPDATE_SETTLE_MS;
}
