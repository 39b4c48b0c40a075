// The main loop's decisions (see pela_loop_rules.h).
#include "pela_loop_rules.h"

#include "pela_settings.h"
#include "pela_state.h"
#include <utility/naro_imgui/naro_imgui_frame_activity.h>

// Decides for the main loop from plain values alone; the one thing changed outside a function is
// the refresh period passed by reference. An iteration asks first whether to present, then turns
// the activity terms into the next frame target, and last picks its waits and efficiency steps.
// The window size to keep is worked out at shutdown.
bool PELA_FrameActivity (const PELA_ActivityTerms_s& t)
{
  NARO_ImGui_ActivityIn_s in;
  in.namedKeyDown    = t.namedKeyDown;
  in.autoScroll      = t.autoScroll;
  in.hintActive      = t.hintActive;
  in.dimBgRatio      = t.dimBgRatio;
  in.toastShown      = t.toastShown;
  in.programActivity = t.viewerTab && t.viewerActivity;   // only the current tab's counts
  in.lastMessage     = t.lastMessage;
  return NARO_ImGui_FrameActivity (in);
}

int PELA_NextTargetFrame (int frameCount, bool activity, int extraFrames, int target)
{
  if (activity)
    return frameCount + PELA_FRAMES_AFTER_ACTIVITY;
  if (extraFrames > 0)
    return frameCount + extraFrames;
  // With a target of 12, frame 11 keeps 12 and frame 12 gives 0, which sends the loop to its idle
  // wait.
  return frameCount < target ? target : 0;
}

bool PELA_ShouldPresent (bool windowShown, int deviceRecovery, bool viewerTab, bool verticesChanged, bool forcePresent)
{
  if (!windowShown)
    return false;
  if (deviceRecovery != 0 && viewerTab)
    return false;
  return verticesChanged || (forcePresent && viewerTab);
}

DWORD PELA_IdleTimeout (bool viewerTab, uint32_t viewerTimeout, bool fallback, uint32_t periodMs)
{
  const DWORD fallbackTimeout = fallback ? periodMs : INFINITE;
  if (!viewerTab)
    return fallbackTimeout;
  // INFINITE is the largest DWORD, so the smaller value is the earlier deadline and a missing one
  // drops out by itself.
  return viewerTimeout < fallbackTimeout ? viewerTimeout : fallbackTimeout;
}

DWORD PELA_WaitHandleCount (size_t handles)
{
  return handles > PELA_MAX_WAIT_HANDLES ? PELA_MAX_WAIT_HANDLES : static_cast<DWORD> (handles);
}

uint32_t PELA_RefreshPeriod (uint32_t hz, uint32_t& remembered)
{
  if (hz == 0)
    return remembered;
  const uint32_t period = 1000 / hz;
  // 60 Hz returns and remembers 16; 144 Hz returns 6 but remembers 16.
  remembered = period < PELA_MIN_PERIOD_MS ? PELA_DEFAULT_PERIOD_MS : period;
  return period;
}

bool PELA_ShouldArmEfficiencyTimer (bool setting, bool engaged, bool notifyWindow, bool skipFrame, bool focused)
{
  return setting && !engaged && notifyWindow && !skipFrame && !focused;
}

bool PELA_ShouldEngageEfficiency (bool setting, bool engaged, bool focused, bool loading)
{
  return setting && !engaged && !focused && !loading;
}

bool PELA_ShouldLeaveEfficiency (bool engaged, bool notifyWindow, bool skipFrame, bool focused)
{
  return engaged && notifyWindow && !skipFrame && focused;
}

PELA_KeptSize_s PELA_KeptWindowSize (int width, int height, float scale, bool maximisedOrFullScreen)
{
  // Keeps the divisions below defined when no valid scale is known.
  if (scale <= 0.0f)
    scale = 1.0f;
  PELA_KeptSize_s k = { true, static_cast<int> (width / scale), static_cast<int> (height / scale) };
  if (maximisedOrFullScreen && (k.width > PELA_DEFAULT_UI_WIDTH * 3 / 2 || k.height > PELA_DEFAULT_UI_HEIGHT * 3 / 2))
    k.keep = false;
  return k;
}
