// Whether a frame asks for more frames (see the header).
#include "naro_imgui_frame_activity.h"

#include <windows.h>

#include "../ov_utility/naro_messages.h"

// Sorts window messages and per-frame flags into one yes or no; the second function ends by
// handing the last message to the first, so input alone can keep frames coming without other
// terms.
bool NARO_ImGui_MessageWantsFrames (uint32_t msg)
{
  return (msg >= WM_KEYFIRST && msg <= WM_UNICHAR) || (msg >= WM_MOUSEFIRST && msg <= WM_MOUSEHWHEEL) ||
         msg == NARO_WM_GAMEPAD_INPUT || msg == WM_SETFOCUS || msg == WM_KILLFOCUS || msg == WM_SETCURSOR ||
         msg == WM_TIMER;
}

bool NARO_ImGui_FrameActivity (const NARO_ImGui_ActivityIn_s& in)
{
  return in.namedKeyDown || in.autoScroll || in.hintActive || (in.dimBgRatio > 0.0f && in.dimBgRatio < 1.0f) ||
         in.toastShown || in.programActivity || NARO_ImGui_MessageWantsFrames (in.lastMessage);
}
