// Start-up timing of the main window's operations and the deferred start.
//
// Until the first frame is presented every main-window operation of the platform and
// renderer layers is timed and logged.  The work the first frame does not need (the
// hardware device, the controller pump, normally the notification icon) starts once, at
// the first present or from the 5-second watchdog.
#pragma once

#include <windows.h>

#include "../utility/ov_utility/naro_process_state.h"  // NARO_FirstFramePresented

#include <atomic>
#include <cstdint>

struct ImGuiViewport;
struct ImVec2;

// The main-window operations the platform and renderer layers expose; the layers fill
// the table at initialisation and call through it, so start-up can wrap each entry.
struct NARO_WindowHooks_s
{
  void (*Platform_CreateWindow)    (ImGuiViewport* vp)                 = nullptr;
  void (*Platform_ShowWindow)      (ImGuiViewport* vp)                 = nullptr;
  void (*Platform_UpdateWindow)    (ImGuiViewport* vp)                 = nullptr;
  void (*Platform_SetWindowFocus)  (ImGuiViewport* vp)                 = nullptr;
  void (*Platform_SetWindowPos)    (ImGuiViewport* vp, ImVec2 pos)     = nullptr;
  void (*Platform_SetWindowSize)   (ImGuiViewport* vp, ImVec2 size)    = nullptr;
  void (*Platform_SetWindowTitle)  (ImGuiViewport* vp, const char* t)  = nullptr;
  void (*Renderer_CreateWindow)    (ImGuiViewport* vp)                 = nullptr;
  void (*Renderer_SetWindowSize)   (ImGuiViewport* vp, ImVec2 size)    = nullptr;
  void (*Renderer_RenderWindow)    (ImGuiViewport* vp, void* arg)      = nullptr;
  void (*Renderer_SwapBuffers)     (ImGuiViewport* vp, void* arg)      = nullptr;
};
NARO_WindowHooks_s& NARO_WindowHooks (void);

extern bool              NARO_StartupFinished;

// Wraps every hook that is set; null hooks stay null.
void   NARO_InstallStartupTimers (void);

void CALLBACK NARO_StartupTimerProc (HWND hWnd, UINT msg, UINT_PTR id, DWORD time);
void NARO_StartDeferredWorkers (void);

// The start-up CPU detection thread, joined before exit.
void NARO_StartHybridDetect (void);
void NARO_JoinHybridDetect  (void);
