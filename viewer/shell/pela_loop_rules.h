// The main loop's decisions as plain values: frame target, present, waits, efficiency
// mode and the size kept at exit.  No window or device calls.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr DWORD    PELA_SHORT_WAIT_MS        = 4;
constexpr DWORD    PELA_SWAPCHAIN_WAIT_MS    = 1000;
constexpr uint32_t PELA_SECOND_FLUSH_MS      = 300;
constexpr uint32_t PELA_DEFAULT_PERIOD_MS    = 16;
constexpr uint32_t PELA_MIN_PERIOD_MS        = 8;
constexpr DWORD    PELA_MAX_WAIT_HANDLES     = 63;  // MsgWaitForMultipleObjects' limit beside the queue

// Whether the frame just built asks for more (NARO_ImGui_FrameActivity, the launcher's
// rule) from the viewer's terms.
struct PELA_ActivityTerms_s
{
  bool     namedKeyDown = false, autoScroll = false, hintActive = false, toastShown = false;
  bool     viewerTab = false, viewerActivity = false;
  float    dimBgRatio = 0.0f;
  uint32_t lastMessage = 0;
};
bool PELA_FrameActivity (const PELA_ActivityTerms_s& terms);

// The frame target after a frame: activity gives frame + 3, else an extra-frame request
// gives frame + request, else the old target while not reached, then 0.
int PELA_NextTargetFrame (int frameCount, bool activity, int extraFrames, int target);

// A built frame is presented only when a window can show it, no device recovery holds
// the viewer tab back, and its vertices changed (or the viewer tab forced it).
bool PELA_ShouldPresent (bool windowShown, int deviceRecovery, bool viewerTab, bool verticesChanged, bool forcePresent);

// The idle wait's time-out: the viewer's next deadline (or the fallback period when the
// message wait failed once), the fallback or infinite on the settings tab.
DWORD PELA_IdleTimeout (bool viewerTab, uint32_t viewerTimeout, bool fallback, uint32_t periodMs);

// The waited handles: at most 63.
DWORD PELA_WaitHandleCount (size_t handles);

// The refresh period of a rate: 1000 / Hz; a rate that gives less than 8 ms (or none)
// leaves 16 remembered.  The return is the computed period.
uint32_t PELA_RefreshPeriod (uint32_t hz, uint32_t& remembered);

// Efficiency mode: armed when idle without the focus; engaged by its timer unless the
// application got the focus or an image is loading; left at the first focused frame.
bool PELA_ShouldArmEfficiencyTimer (bool setting, bool engaged, bool notifyWindow, bool skipFrame, bool focused);
bool PELA_ShouldEngageEfficiency   (bool setting, bool engaged, bool focused, bool loading);
bool PELA_ShouldLeaveEfficiency    (bool engaged, bool notifyWindow, bool skipFrame, bool focused);

// The window size kept at exit: the size / scale, unless a maximised or full-screen
// window exceeds 1.5 x the default (1000 x 944) in either dimension.
struct PELA_KeptSize_s { bool keep; int width, height; };
PELA_KeptSize_s PELA_KeptWindowSize (int width, int height, float scale, bool maximisedOrFullScreen);

