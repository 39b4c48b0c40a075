// Explaining the hovered item: a delayed tooltip in inverted colours, or, with tooltips
// switched off, a line in the status bar shortened with an ellipsis.  GUI thread only.
//
// The main loop clears NARO_ImGui_HoverTipRequested at the start of every frame and, when
// it is still clear after the frame, zeroes NARO_ImGui_HoverTipStartMs: leaving all items
// for one frame restarts the delay.  While a delay runs, timer 1341 wakes the idle main
// loop so that the tip shows without other input.
//
// Index:
//   State ............ hover-tip delay, status-bar strings, the shell's published sizes
//   Rules ............ NARO_ImGui_HoverTipStep, NARO_ImGui_ShortenHoverText
//   Widgets .......... NARO_ImGui_SetHoverTip, NARO_ImGui_SetHoverText, NARO_ImGui_SetMouseCursorHand
//   Seam ............. the hover-tip timer
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

// ---- State ------------------------------------------------------------------------------

constexpr uint32_t NARO_HOVER_TIP_DELAY_MS = 500;
constexpr uint32_t NARO_HOVER_TIP_TIMER_MS = 550;  // the wake-up comes after the delay is over

extern bool        NARO_ImGui_HoverTipRequested;  // a tip was wanted in this frame
extern uint32_t    NARO_ImGui_HoverTipStartMs;    // frame clock at the delay's start; 0 = none
extern ImVec2      NARO_ImGui_HoverTipMousePos;   // the mouse when the delay last started
extern std::string NARO_StatusBar_Prefix;         // the shell draws both and clears them
extern std::string NARO_StatusBar_HoverText;
extern float       NARO_StatusBar_LeftWidth;      // published by the shell's status bar
extern ImVec2      NARO_ImGui_MainWindowSize;     // published by the shell each frame

// ---- Rules ---------------------------------------------------------------------------

enum NARO_HoverTipStep : int
{
  NARO_HoverTip_Restart = 0,  // the delay (re)starts now
  NARO_HoverTip_Show    = 1,
  NARO_HoverTip_Wait    = 2,
};
// No delay running, or the mouse moved before the tip was due: restart; due: show.  The
// clock is compared as 32 bits.  A tip once shown follows the mouse without a new delay.
NARO_HoverTipStep NARO_ImGui_HoverTipStep (uint32_t startMs, uint32_t nowMs, bool moved);

// The status-bar form of text in available pixels: unchanged when it fits; else the first
// L - 3 bytes and "..." for the longest L >= 4 whose first L bytes fit (the first 4 bytes
// when none does); empty for texts of 3 bytes or fewer that do not fit.  Cuts fall on
// character boundaries.
using NARO_TextWidth_pfn = float (*)(std::string_view text);
std::string NARO_ImGui_ShortenHoverText (std::string_view text, float available, NARO_TextWidth_pfn width);

// ---- Widgets ---------------------------------------------------------------------------

// Explains the last item; returns whether it is hovered.  With "Tooltips" off (and not
// forced) the text goes to the status bar with the prefix "Info: " at once.
bool NARO_ImGui_SetHoverTip  (std::string_view text, bool forceTooltip = false, bool allowWhenDisabled = false,
                              bool placeAtItem = false);
inline bool NARO_ImGui_SetHoverTip (const char* text, bool forceTooltip = false, bool allowWhenDisabled = false,
                                    bool placeAtItem = false)
{
  return NARO_ImGui_SetHoverTip (std::string_view (text != nullptr ? text : ""), forceTooltip, allowWhenDisabled, placeAtItem);
}
inline bool NARO_ImGui_SetHoverTip (const std::string& text, bool forceTooltip = false, bool allowWhenDisabled = false,
                                    bool placeAtItem = false)
{
  return NARO_ImGui_SetHoverTip (std::string_view (text), forceTooltip, allowWhenDisabled, placeAtItem);
}
// The status bar's hover text for the last item: the first caller of a frame wins unless
// force is set; nothing in service mode (no status bar).
void NARO_ImGui_SetHoverText (std::string_view text, bool force = false);
inline void NARO_ImGui_SetHoverText (const char* text, bool force = false)
{
  NARO_ImGui_SetHoverText (std::string_view (text != nullptr ? text : ""), force);
}
inline void NARO_ImGui_SetHoverText (const std::string& text, bool force = false)
{
  NARO_ImGui_SetHoverText (std::string_view (text), force);
}
// The hand cursor over the hovered last item; such a press does not drag the window.
void NARO_ImGui_SetMouseCursorHand (void);

// ---- Seam -------------------------------------------------------------------------------

// Arms the hover-tip timer (SetTimer on the notification window by default); null restores it.
using NARO_HoverTipTimer_pfn = void (*)(uint32_t timerId, uint32_t delayMs);
void NARO_ImGui_SetHoverTipTimer (NARO_HoverTipTimer_pfn arm);
