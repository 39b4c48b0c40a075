// The main window's swap chain: the shared renderer's (naro_imgui_impl_dx11_swapchain.cpp)
// on the UI library's main viewport, which stands for the viewer's own main window.  Its
// format, presentation and HDR colour space follow the viewer's settings through the
// shared UI's settings view: SDR in 8, 10 or 16 bits per channel ("SDR"), HDR10 or scRGB
// ("HDR") while a display shows HDR.  The renderer's record answers the HDR queries
// (PELA_ImGui_IsViewportHDR, naro_imgui_impl_dx11.h).
// GUI thread only.
#pragma once

#include <windows.h>

#include <imgui.h>

// Binds the main viewport to the window (its platform handle and client size) and makes
// its swap chain; false when none could be made.  The renderer must be initialised.
bool PELA_SwapChain_Create (HWND hWnd);
// Releases the swap chain and unbinds the main viewport.
void PELA_SwapChain_Destroy (void);
// The swap chain is made again at the renderer's next new frame (F9, the settings tab, a
// new monitor), whether or not that frame's content changes; a request made after it is
// served by the present.  Each request gives one re-creation.
void PELA_SwapChain_RequestRebuild (void);
// Serves a pending request now; true when it did (the new swap chain holds no picture
// yet, so the caller presents the frame it builds).
bool PELA_SwapChain_ServeRebuild (void);
// Follows the window's client size, serves a pending rebuild, clears to clear (straight
// RGBA as the style stores it), draws the frame's draw data and, when shown, presents;
// true when a frame was presented.
bool PELA_SwapChain_Present (const ImVec4& clear, bool shown);
// The frame-latency waitable object of the swap chain, or null.
HANDLE PELA_SwapChain_Waitable (void);
// The swap chains made so far (a rebuild counts one).
int PELA_SwapChain_Creations (void);
