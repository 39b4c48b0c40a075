// naro_imgui_frame_activity: whether the frame just built asks for more frames.
//
// Both main loops keep drawing (frame count + 3) while something moves or input is in
// flight, and fall idle otherwise.  The rule is pure: each loop gathers its terms after
// its frame and calls it; a term a program does not have stays false.
#pragma once

#include <cstdint>

struct NARO_ImGui_ActivityIn_s
{
  bool     namedKeyDown    = false;  // a named key of the UI library is held (512 to 666)
  bool     autoScroll      = false;  // an auto-scroll runs (NARO_ImGui_AutoScrollActive)
  bool     hintActive      = false;  // the keyboard-hint window was active in the last frame
  float    dimBgRatio      = 0.0f;   // the UI library's background dimming
  bool     toastShown      = false;  // a toast is on screen (it fades)
  bool     programActivity = false;  // what the program's own tab reports (its animations, drags)
  uint32_t lastMessage     = 0;      // the last message the pump dispatched
};

// The message numbers that keep frames coming: keys (0x100 to 0x109), mouse (0x200 to
// 0x20E), the controller pump's wake-up, focus changes, cursor and timers.
bool NARO_ImGui_MessageWantsFrames (uint32_t msg);

// True when any term holds, the dimming counting only while it is strictly between 0
// and 1 (its animation).
bool NARO_ImGui_FrameActivity (const NARO_ImGui_ActivityIn_s& in);
