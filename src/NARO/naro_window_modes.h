// The main window's modes and geometry, frame by frame.
//
// The launcher has one OS window (NARO_ImGui_hWnd); the regular, horizon and service
// modes resize and move it.  Every frame, on the GUI thread:
//
//   NARO_Window_Prepare ........ before the UI library's new frame: scaled sizes, DPI
//                                scaling, the initial size, fitting, mode detection and
//                                mode changes, borders and style, presentation mode,
//                                language and fonts
//   NARO_Window_Place .......... after the new frame: a pending size request is applied
//                                to the window, then the placements (stored position,
//                                centring on the cursor's monitor, clamp, re-centre)
//   NARO_Window_MonitorChange .. after the main UI window was begun
//   NARO_Window_EndFrame ....... at the end of the content: work area, actual geometry,
//                                the geometry remembered for the next start
//
// The rules themselves are the pure functions of naro_window_geometry.h.  Window and
// monitor calls go through NARO_MainWindowPlatform_s, so tests give their own monitors.
#pragma once

#include <windows.h>

#include <imgui.h>

#include "../utility/naro_imgui/naro_window_geometry.h"
#include "../utility/ov_utility/naro_watch.h"
#include "../tabs/naro_shell_requests.h"

// ---- Process-wide geometry ----------------------------------------------------------------

extern ImVec2 NARO_NormalSize;     // remembered size at UI scale 1 (0 × 0: none), stored at shutdown
extern ImVec2 NARO_NormalPos;      // remembered position (−1 × −1: none), stored at shutdown
// The main window's rectangle in screen pixels, written every frame.
extern NARO_Rect_s NARO_MainWindowRect;

// Requests served by the next frame's preparation, each cleared when served:
// NARO_DpiScalingChangeRequest and NARO_StyleRefreshRequest (tabs/naro_shell_requests.h).

// Keyboard shortcuts: recorded in one frame, acted on in the next.
struct NARO_Shortcuts_s
{
  bool closeTab      = false;  // Ctrl+W
  bool refresh       = false;  // Ctrl+R or F5
  bool serviceMode   = false;  // Ctrl+T or F11
  bool addGame       = false;  // Ctrl+A
  NARO_Tab tab       = NARO_Tab_None;  // Ctrl+1 .. Ctrl+5
  bool quit          = false;  // Ctrl+Q
  bool dpiScaling    = false;  // F6
  bool nextStyle     = false;  // F7
  bool borders       = false;  // F8
  bool presentation  = false;  // F9
  bool newEditor     = false;  // Ctrl+Shift+N
  bool localManager  = false;  // Ctrl+Shift+M
  bool developer     = false;  // Ctrl+Shift+D
};

// ---- Platform seam ----------------------------------------------------------------------

// The window and monitor calls of the modes; the default acts on NARO_ImGui_hWnd.
// Positions are screen pixels; sizes are client sizes.
struct NARO_MainWindowPlatform_s
{
  bool     (*exists)        (void);
  bool     (*isMaximized)   (void);
  bool     (*isMinimized)   (void);
  bool     (*getGeometry)   (ImVec2* position, ImVec2* size);
  void     (*setSize)       (ImVec2 size);
  void     (*setPosition)   (ImVec2 position);
  // The monitor holding the window's centre (null when none), or the nearest one.
  HMONITOR (*windowMonitor) (bool nearest);
  bool     (*monitorRects)  (HMONITOR monitor, NARO_Rect_s* full, NARO_Rect_s* work);
  // The full rectangle of the monitor under the mouse cursor (Win32: else the primary
  // monitor's); false when none holds it.
  bool     (*cursorMonitor) (NARO_Rect_s* full);
  float    (*dpiScale)      (HMONITOR monitor);
  bool     (*anyMouseDown)  (void);
  void     (*show)          (int command);
  void     (*update)        (void);
  void     (*postSysCommand)(WPARAM command);
};
const NARO_MainWindowPlatform_s& NARO_MainWindow_Win32Platform (void);
// Null restores the Win32 calls.
void NARO_MainWindow_SetPlatform (const NARO_MainWindowPlatform_s* platform);
const NARO_MainWindowPlatform_s& NARO_MainWindow_Platform (void);

// ---- State --------------------------------------------------------------------------------

struct NARO_WindowState_s
{
  NARO_WindowSizes_s  sizes;                  // of this frame
  float               previousScale = 1.0f;
  ImVec2              lastChecked   = ImVec2 (0.0f, 0.0f);
  bool                desiredKnown  = false;
  NARO_DesiredModes_s desired;
  ImVec2              position      = ImVec2 (0.0f, 0.0f);  // the window's position at the last frame end
  HMONITOR            lastMonitor   = nullptr;
  bool                monitorSeen   = false;
  NARO_Rect_s         workArea;               // of the window's monitor at the last frame end
  NARO_Rect_s         cursorMonitor;          // full rectangle under the cursor (step 1)
  bool                clampRequest    = false;
  bool                recentreRequest = false;
  bool                fontRebuildRequest = false;
  bool                closePopups     = false;  // entering service mode: the frame closes them
  bool                initialSizeDone = false;
  bool                initialPlaceDone = false;
  bool                startupClampDone = false;
  bool                updateCheckDone  = false;
};
// The process's one state; a plain record, so a test may start it over.
NARO_WindowState_s& NARO_WindowState (void);

// ---- Per-frame steps ----------------------------------------------------------------------

void NARO_Window_Prepare      (const NARO_Shortcuts_s& keys);
void NARO_Window_Place        (void);
// monitorsChanged: the platform layer reported a changed display configuration.
void NARO_Window_MonitorChange (bool monitorsChanged);
void NARO_Window_EndFrame     (void);

// Mode requests of the title buttons, the caption menu and the shortcuts.
void NARO_Window_ToggleHorizonMode (void);
void NARO_Window_ToggleServiceMode (void);
void NARO_Window_Minimize          (void);
void NARO_Window_ToggleMaximize    (void);

// Whether the scaled regular size fits the work area (the horizon button is offered).
bool NARO_Window_RegularFits (void);

// Registers both global hotkeys from the bindings in force (start-up and the first
// leave of service mode after a command-line start).
void NARO_Window_RegisterGlobalHotkeys (void);
