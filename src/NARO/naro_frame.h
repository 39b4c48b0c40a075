// The main window's frame: what the launcher draws in its one window every frame and how
// the user drives the window itself.
//
//   the main UI window "Orvane###Orvane Davuvedar Ruziruro", filling the main viewport
//   the tab bar (Library, Hardware, Monitor, Settings, About) or the service-mode content
//   the status bar: service indicator, "Add Game", "Local Manager", status texts
//   the round title buttons with the caption menu, the ghost
//   closing to the notification area or out, the framework-update watch
//   the other windows (editors, updater, Local Manager, properties, developer windows)
//   keyboard and gamepad shortcuts, ended key-binding captures
//
// The main loop calls, per pass: NARO_UI_TakeShortcuts, NARO_UI_PrepareWindow (before
// the UI library's new frame) and NARO_UI_DrawFrame (after it, up to the render step).
// GUI thread only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "naro_window_modes.h"
#include "../utility/ov_utility/naro_main_window_open.h"
#include "../utility/ov_utility/naro_watch.h"

struct ImGuiWindow;

constexpr const char* NARO_MAIN_WINDOW_NAME = "Orvane###Orvane Davuvedar Ruziruro";

// Milliseconds the library tab took in the last frame (the start-up frames log it).
extern uint32_t NARO_UI_LibraryTabMs;

struct NARO_FrameState_s
{
  NARO_Shortcuts_s recorded;          // by this frame, for the next one
  NARO_Shortcuts_s current;           // recorded by the previous frame
  bool             captureActive = false;  // a capture dialog listened in the previous frame
  bool             firstFrameDone = false;
  ImGuiWindow*     mainWindow    = nullptr;
  bool             addGameHovered = false, localManagerHovered = false, closeHovered = false;
  bool             localManagerRequest = false;
  bool             runlevelChanged = false;
  bool             aprilFoolsAnimating = false;
  bool             dropTargetLogged = false;
  bool             developerWindows = false;
  int              lastFocus = -1;    // unknown at load
  int              lastOverlay = -1;  // the running state the taskbar overlay shows; unknown
  NARO_DirectoryWatch installWatch;   // the launcher's folder, for framework updates
  bool             updateSignalled = false;
  uint32_t         updateSignalMs  = 0;
  // Title area bounds of this frame (screen pixels).
  float            tabsRight = 0.0f, tabsBottom = 0.0f;
  float            buttonsLeft = 0.0f, buttonsBottom = 0.0f;
  bool             buttonsDrawn = false;
};
NARO_FrameState_s& NARO_FrameState (void);

// Takes the shortcuts and the capture flag the previous frame recorded (main loop step 2).
void NARO_UI_TakeShortcuts  (void);
void NARO_UI_PrepareWindow  (void);
// monitorsChanged: the platform layer reported a changed display configuration before
// this frame.
void NARO_UI_DrawFrame      (bool monitorsChanged);

bool NARO_UI_RunlevelChanged        (void);  // the service run-level test of this frame completed a change
int  NARO_UI_MainWindowHiddenFrames (void);  // the main UI window's hidden-frame counter
bool NARO_UI_AprilFoolsAnimating    (void);
