// The viewer's main UI window and its shortcuts, built once per frame by the main loop:
// the changes requested by last frame's shortcuts before the UI library's new frame
// (PELA_Frame_Prepare), then the main window "PELA###Orvane Image Viewer" with its title
// strip, the viewer or settings tab, the mascot, the caption buttons, the Escape order and
// the toasts (PELA_Frame_Draw).  GUI thread only.
#pragma once

#include <windows.h>

#include <cstdint>

#include <imgui.h>

#include "pela_frame_rules.h"

// What the frame keeps between frames and what tests read.
struct PELA_FrameState_s
{
  // Shortcuts sampled in the last frame, acted on at the next PELA_Frame_Prepare.
  bool f6 = false, f7 = false, f8 = false, f9 = false, fullscreen = false, details = false;
  bool styleRequested  = false;  // the settings tab or a system theme change asks for the style
  bool dpiRequested    = false;
  int  requestedTab    = 0;      // 0 none, 1 viewer, 2 settings
  bool closeRequested  = false;
  bool firstBegin      = true;
  bool bindingCaptured = false;  // the settings tab captures a key binding
  bool settingsInputActive = false;
  RECT titleStrip      = { };
  int  swapChainRebuilds = 0;    // F9 and the settings tab
  int  screenDpi       = 0;      // read once

  // Sizing and placing the window, frame by frame.
  ImVec2 pendingSize   = ImVec2 (0.0f, 0.0f);  // x = 0: none
  ImVec2 targetSize    = ImVec2 (0.0f, 0.0f);
  ImVec2 minimumSize   = ImVec2 (0.0f, 0.0f);  // 200 x 200 at the first frame's scale, once
  bool   forceSize          = false;  // the target is forced in this frame
  bool   initialSizeDone    = false;
  bool   initialPositionDone = false;
  bool   centring           = false;  // on the centring monitor, through the first two frames
  bool   clampIntoWorkArea  = true;   // once at the first frames, again after a DPI change
  bool   recentreMaximised  = false;
  PELA_SizeLimits_s limits;           // the tracking limits the window procedure answers with
  HMONITOR centringMonitor   = nullptr;
  HMONITOR lastMonitor       = nullptr;
  bool   monitorScaleTaken  = false;
  bool   monitorsRefreshed  = false;  // the monitor list had a refresh pending before this frame
  bool   monitorsChangedSeen = false;
  int    windowFits         = 0;      // viewer-tab size requests acted on (resize or full screen)
  bool   verticalScrollbar  = false;  // the content showed a vertical scroll bar (last noted)
};
PELA_FrameState_s& PELA_Frame (void);

// Steps 1-12: style, DPI, borders, output format, full screen, image details.
void PELA_Frame_Prepare (void);
// Steps 13-32, between the UI library's new frame and its render.
void PELA_Frame_Draw (void);

// Notes whether the current UI window shows a vertical scroll bar (false outside any
// window); the caption buttons of the next frame keep clear of it.
void PELA_ImGui_NoteVerticalScrollbar (void);

// The main window's tracking limits for WM_GETMINMAXINFO (a maximum of 0 is unbounded).
PELA_SizeLimits_s PELA_Frame_TrackingLimits (void);

// The viewer tab's window hooks (the mascot, the version line, the window state and the
// two cycling hotkeys) are declared in pela_viewer.h.
