// The viewer's main UI window and its shortcuts, built once per frame by the main loop:
// the changes requested by last frame's shortcuts before the UI library's new frame
// (PELA_Frame_Prepare), then the main window "PELA###Orvane Image Viewer" with its title
// strip, the viewer or settings tab, the mascot, the caption buttons, the Escape order and
// the toasts (PELA_Frame_Draw).  GUI thread only.
#pragma once

#include <windows.h>

#include <cstdint>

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
  int  saveAsRequests = 0, openRequests = 0, exportRequests = 0, encoderRequests = 0;
  int  screenDpi       = 0;      // read once
};
PELA_FrameState_s& PELA_Frame (void);

// Steps 1-12: style, DPI, borders, output format, full screen, image details.
void PELA_Frame_Prepare (void);
// Steps 13-32, between the UI library's new frame and its render.
void PELA_Frame_Draw (void);

// The recording stand-ins of the viewer tab's window hooks (the viewer tab replaces them).
void PELA_UI_DrawAnimatedLabel (void);
void PELA_UI_DrawViewerVersion (void);
void PELA_Viewer_UpdateWindowState (void);
void PELA_Viewer_SetScalingMode (void);
void PELA_Viewer_CycleHDRVisualization (void);
