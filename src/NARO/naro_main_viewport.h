// The main window as the shell drives it.
//
// The UI library's master branch has one viewport, and the launcher's main window is it:
// the shell creates the window and its swap chain before the first frame, shows it with
// the start-up show command just before its first present, resizes the swap chain when
// the window's size changed, renders and presents it in every rendered frame, and makes
// window and swap chain again at the start of a frame when the window's
// no-redirection-bitmap style flipped (a "UI Mode" change or the Safe-Mode fallback).
// Every step goes through NARO_WindowHooks, so start-up can time it.  GUI thread only.
#pragma once

#include <imgui.h>

// Fills NARO_WindowHooks with the platform and renderer layers' functions.
void NARO_MainViewport_InstallHooks (void);

// The window's rectangle at start-up: the stored size and position when there are any,
// else the regular size at the monitor's scale, centred on the primary work area; always
// inside the work area.
struct NARO_MainViewport_Rect_s { int x, y, width, height; };
NARO_MainViewport_Rect_s NARO_MainViewport_InitialRect (void);

void NARO_MainViewport_Create  (void);  // window and swap chain
void NARO_MainViewport_Destroy (void);

// Start of a frame, before the renderer's device check: creates the window when there is
// none, or makes it again when the platform layer asked for it.
void NARO_MainViewport_BeginFrame (void);

// A rendered frame: applies the window's style, shows it once, resizes the swap chain to
// a changed size, then renders and presents unless the window is minimised or hidden.
// True when it presented.
bool NARO_MainViewport_Present (void);
