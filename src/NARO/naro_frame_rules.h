// Decision rules of the main window's frame: the tab table and its label widths, tab
// stepping, the title buttons, the service indicator, the ghost, closing and the
// framework-update delay.
//
// Pure: widths, states and settings in, choices out.  The frame (naro_frame.cpp) draws
// what they decide.
#pragma once

#include <array>
#include <cstdint>

#include <imgui.h>

#include "../utility/ov_utility/naro_watch.h"

// ---- Tabs ------------------------------------------------------------------------------

struct NARO_TabEntry_s
{
  NARO_Tab    tab;
  const char* icon;       // UTF-8 glyph of the icon font
  const char* label;      // English; translated with the context "tab"
  const char* suffix;     // identifier, the same for the full and the short label
  float       threshold;  // main-window width (× UI scale) below which the label shrinks
};
constexpr int NARO_TAB_COUNT = 5;
// In display order.  Tab numbers and display order differ: stepping follows the numbers.
extern const std::array<NARO_TabEntry_s, NARO_TAB_COUNT> NARO_TabTable;
constexpr const char* NARO_TAB_CONTEXT = "tab";

// Which entries use the short (icon-only) label.  The running sum of the extra widths of
// the translations (full label width − the same label in English) is added to each
// threshold, up to and including that entry, so long translations shrink earlier.
std::array<bool, NARO_TAB_COUNT> NARO_Frame_ShortTabLabels (float windowWidth, float uiScale,
                                                            const std::array<float, NARO_TAB_COUNT>& fullWidths,
                                                            const std::array<float, NARO_TAB_COUNT>& englishWidths);

// The tab a gamepad shoulder step selects: the next or previous tab number, 0 wrapping
// to About and past About wrapping to Library.
NARO_Tab NARO_Frame_StepTab (int currentTab, int step);

// ---- Title buttons -----------------------------------------------------------------------

enum NARO_TitleButton : int
{
  NARO_TitleButton_Horizon  = 0,
  NARO_TitleButton_MiniMode = 1,
  NARO_TitleButton_Minimize = 2,
  NARO_TitleButton_Maximize = 3,
  NARO_TitleButton_Close    = 4,
};
constexpr float NARO_TITLE_BUTTONS_HEIGHT = 24.0f;  // × UI scale
constexpr float NARO_TITLE_BUTTON_WIDE    = 40.0f;  // horizon and mini mode, × UI scale
constexpr float NARO_TITLE_BUTTON_NARROW  = 30.0f;  // the others, × UI scale
constexpr float NARO_TITLE_BUTTON_ROUNDING = 25.0f; // × UI scale

struct NARO_TitleButtons_s
{
  float width = 0.0f;                  // unscaled width of the child holding them
  int   count = 0;
  NARO_TitleButton buttons [5] = { };  // left to right
};
// Service mode: mini mode, minimise, close (116).  Otherwise with the horizon button
// when the scaled regular size fits the work area (202), else without it (154).
NARO_TitleButtons_s NARO_Frame_TitleButtons (bool serviceMode, bool regularFits);

// ---- Service indicator -------------------------------------------------------------------

enum NARO_IndicatorShape : int
{
  NARO_Indicator_Ring        = 0,  // not running
  NARO_Indicator_RingAndDisc = 1,  // running, waiting for a game (auto-stop armed)
  NARO_Indicator_Disc        = 2,  // running without auto-stop
};
struct NARO_IndicatorLook_s
{
  ImVec4              colour;
  NARO_IndicatorShape shape  = NARO_Indicator_Ring;
  float               ringRadius = 0.0f;  // centre line of the ring
  float               discRadius = 0.0f;  // 0 without a disc
  float               lineWidth  = 0.0f;
};
// running: state Running or Starting; waiting: running with auto-stop armed.
NARO_IndicatorLook_s NARO_Frame_IndicatorLook (bool pending, bool running, bool waiting, bool hovered,
                                               float fontSize, float uiScale,
                                               ImVec4 success, ImVec4 yellow, ImVec4 disabled);
// The untranslated state text of the indicator's tip (state: 0 Stopped, 1 Running,
// 2 Stopping, 3 Starting) and its second line ("" while pending).
const char* NARO_Frame_IndicatorStateText  (int state, bool running, bool waiting);
const char* NARO_Frame_IndicatorActionText (bool pending, bool running);

// The updater activity icon's alpha at UI-clock time t (milliseconds).
float NARO_Frame_UpdaterIconAlpha (uint64_t timeMs);

// ---- Ghost ---------------------------------------------------------------------------------

// The ghost is drawn only with room for three of its icons.
bool NARO_Frame_GhostFits (float freeWidth, float iconWidth);
// "Ghost Visibility": 1 always, 2 while the service runs.
bool NARO_Frame_GhostVisible (int ghostVisibility, bool serviceRunning);

// ---- Closing -------------------------------------------------------------------------------

enum NARO_CloseAction : int
{
  NARO_Close_Nothing = 0,  // already in the notification area
  NARO_Close_Hide    = 1,  // minimise and hide to the notification area
  NARO_Close_Exit    = 2,  // end the launcher (stopping the service first when it must not run on)
};
// With close-to-tray on and allowed, the first close hides the window and later ones do
// nothing more; a window that asked to end the application (allowed false) ends it.
NARO_CloseAction NARO_Frame_CloseAction (bool closeToTray, bool closeToTrayAllowed, bool hiddenToTray);
// Whether ending the launcher stops the service first.
bool NARO_Frame_StopsServiceOnExit (bool serviceRunning, bool allowBackgroundService);

// ---- Framework updates -------------------------------------------------------------------

// The change of the launcher's folder settles for this long before the updated framework
// files are put in place.
constexpr uint32_t NARO_DLL_UPDATE_SETTLE_MS = 1000;
constexpr uint32_t NARO_DLL_UPDATE_TIMER_MS  = 1050;
// Whether a signal remembered at `signalMs` on the 32-bit millisecond clock is old enough
// at `nowMs`; the age is an unsigned difference, so it holds across the clock's wrap.
bool NARO_Frame_UpdateSignalSettled (uint32_t signalMs, uint32_t nowMs);
