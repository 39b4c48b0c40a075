// The main window: the shared platform layer's (naro_imgui_impl_win32.h: class
// "PELA_ImGuiWindow", title "Orvane Popup", its window procedure with the UI's input,
// mouse capture, cursor shapes, controllers and DPI changes), placed before the first
// frame and shown with the start-up show command; its swap chain is the shared
// renderer's (pela_swapchain.h), which the loop clears and presents.  What the viewer's
// window does differently are program hooks (the hit test, tracking limits, DPI
// placement, window attributes; pela_startup.cpp) and the operations below.  GUI thread
// only.
#pragma once

#include <windows.h>

// The platform layer must be initialised (ImGui_ImplWin32_Init); its shutdown
// unregisters the class.
bool PELA_MainWindow_Create  (void);
void PELA_MainWindow_Destroy (void);
// Presents the frame; false when the window cannot show it.
bool PELA_MainWindow_Present (void);
// Exists, not minimised, not hidden.
bool PELA_MainWindow_Shown (void);
// The swap chain's frame-latency object, or null.
HANDLE PELA_MainWindow_WaitableObject (void);
// The last client size and the window's position (what shutdown stores).
struct PELA_WindowGeometry_s { int width = 0, height = 0, x = -1, y = -1; bool maximised = false; };
PELA_WindowGeometry_s PELA_MainWindow_Geometry (void);
// Shows the main window through the platform layer with a show command used once.
void PELA_MainWindow_Show (int command);
void SetWindowSize (HWND hWnd, int width, int height);

// The swap chain is made again before the next present (output format or UI mode changed).
void PELA_MainWindow_RequestSwapChainRebuild (void);
// Borderless full screen of the main window: mode 1 enters (on monitor, or the window's
// nearest), 0 leaves, -1 asks; the result is whether it is in full screen afterwards.
// A maximised window is restored before entering and maximised again after leaving.
bool PELA_MainWindow_SetFullscreen (int mode, HMONITOR monitor);
// The DWM attributes of the main window for its state (Windows 11 only).
void PELA_MainWindow_UpdateAttributes (void);
// The DPI scale of the main window's monitor (1.0 before it exists).
float PELA_MainWindow_DpiScale (void);
// The size the window is created with: the stored size at the monitor's scale (or the
// regular size at that scale), fitted into the work area.
struct PELA_InitialRect_s { int x, y, width, height; };
PELA_InitialRect_s PELA_MainWindow_InitialRect (int storedWidth, int storedHeight, int storedX, int storedY,
                                               bool centreOnCursor, float scale, const RECT& work, const RECT& cursorWork);

// ---- Program hooks of the platform layer ----------------------------------------------

constexpr int PELA_RESIZE_EDGE = 6;   // pixels of the border that resize the window
// WM_NCHITTEST: HTCLIENT under the capture overlay; the resize edges outside full screen
// and maximised; HTCAPTION only inside the title strip where the layer answers it.
LRESULT PELA_MainWindow_HitTest (HWND hWnd, POINT screen, LRESULT layerHit);
// WM_GETMINMAXINFO: the frame's tracking limits.
void    PELA_MainWindow_MinMax  (MINMAXINFO* info);
// A DPI change with DPI scaling on: the suggested rectangle, pulled into the work area
// of its monitor (its size fitted first).
RECT    PELA_MainWindow_DpiRect    (const RECT& suggested, const RECT& work);
void    PELA_MainWindow_DpiChanged (HWND hWnd, const RECT& suggested);
