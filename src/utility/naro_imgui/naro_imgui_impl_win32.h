// The Win32 platform layer under the UI library ("imgui_impl_win32"), shared by the
// launcher and the viewer.  GUI thread only, apart from the atomics below.
//
// The UI library's master branch has one viewport: the main window NARO_ImGui_hWnd, a
// borderless popup of the class "NARO_ImGuiWindow" that drags by its empty area.  This
// layer creates, shows, updates and destroys it through the functions below (the shell
// calls them and times them during start-up), feeds keyboard, mouse, focus, gamepad and
// DPI events into the library in client coordinates, keeps the monitor list and sets the
// frame clock NARO_CurrentTimeMs / NARO_CurrentTimeUs.
//
// Index:
//   Process-wide state
//   Records ............. ImGui_ImplWin32_Data, ImGui_ImplWin32_ViewportData, monitors
//   Layer ............... Init, Shutdown, NewFrame, monitors, DPI, attributes
//   Main window ......... CreateWindow .. GetWindowDpiScale
//   Window procedure .... ImGui_ImplWin32_WndProcHandler_PlatformWindow
//   Seam ................ foreground window
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "../ov_utility/naro_program_hooks.h"  // NARO_IMGUI_WINDOW_CLASS, NARO_MainWindowClass

// ---- Process-wide state -------------------------------------------------------------

// The program's focused platform window and whether there is one; the controller thread
// reads both.
extern std::atomic<HWND> NARO_ImGui_FocusedHwnd;
extern std::atomic<bool> NARO_ImGui_AnyWindowFocused;
// The frame clock, written once per frame; worker threads read it too.
extern std::atomic<int64_t> NARO_CurrentTimeMs;
extern std::atomic<int64_t> NARO_CurrentTimeUs;
static_assert (std::atomic<int64_t>::is_always_lock_free, "the 64-bit frame clock must be lock-free (also on x86)");
// The UI frame number: the library's frame count (from 1), published by the main loop
// right after the new-frame step; worker threads read it to tell frames apart.
extern std::atomic<uint32_t> NARO_UIFrameNumber;
// Asks the next frame to mark a window's viewport for a size (and, moved, position) update.
struct NARO_ImGui_PlatformRequest_s
{
  HWND hWnd  = nullptr;
  bool moved = false;
};
extern std::vector<NARO_ImGui_PlatformRequest_s> NARO_ImGui_PendingPlatformRequests;
extern bool NARO_ImGui_InSizeMove;   // between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE

constexpr const wchar_t* NARO_IMGUI_CONTEXT_PROP = L"IMGUI_CONTEXT";

// ---- Records ------------------------------------------------------------------------

// The platform record of a viewport.
struct ImGui_ImplWin32_ViewportData
{
  HWND  Hwnd           = nullptr;
  HWND  HwndParent     = nullptr;
  bool  HwndOwned      = false;
  DWORD DwStyle        = 0;
  DWORD DwExStyle      = 0;
  int   SizeState      = 1;      // wParam of the last WM_SIZE; 1 until the first one
  bool  Focused        = false;
  float PrevDpiScale   = 1.0f;
  float DpiScale       = 1.0f;
  bool  FrameRefreshed = false;
  // Requests to the shell's next frame: the window's size or position changed, or the
  // window must be made again (its no-redirection-bitmap style changed).
  bool  WantSizeUpdate = false;
  bool  WantPosUpdate  = false;
  bool  WantRecreate   = false;
};

// One display, primary first.
struct ImGui_ImplWin32_Monitor
{
  ImVec2   MainPos, MainSize;   // the monitor rectangle
  ImVec2   WorkPos, WorkSize;   // the work area
  float    DpiScale = 1.0f;
  HMONITOR Monitor  = nullptr;
};

// The backend record (one per UI context).
struct ImGui_ImplWin32_Data
{
  HWND             hWnd               = nullptr;  // the main window
  HWND             MouseHwnd          = nullptr;
  int              MouseTrackedArea   = 0;        // 0 none, 1 client, 2 non-client
  int              MouseButtonsDown   = 0;
  int64_t          Time               = 0;
  int64_t          TicksPerSecond     = 0;
  ImGuiMouseCursor LastMouseCursor    = ImGuiMouseCursor_COUNT;
  UINT32           KeyboardCodePage   = 0;
  bool             WantUpdateMonitors = false;
  std::vector<ImGui_ImplWin32_Monitor> Monitors;
  ImGui_ImplWin32_ViewportData MainViewportData;
  bool             LastFocusEventSent = false;
  bool             LastFocusEvent     = false;
  HWND             LastForeground     = nullptr;
  DWORD            ForegroundPid      = 0;
};

ImGui_ImplWin32_Data* ImGui_ImplWin32_GetBackendData (void);
ImGui_ImplWin32_ViewportData* ImGui_ImplWin32_GetViewportData (ImGuiViewport* viewport);

// ---- Layer --------------------------------------------------------------------------

// The handle is not used: the main window does not exist yet.  False only when the
// performance counter is unavailable.
bool  ImGui_ImplWin32_Init     (void* hWnd = nullptr);
bool  ImGui_ImplWin32_InitEx   (void* hWnd);
void  ImGui_ImplWin32_Shutdown (void);
void  ImGui_ImplWin32_NewFrame (void);
float ImGui_ImplWin32_GetDpiScaleForMonitor (void* monitor);
const ImGui_ImplWin32_Monitor* ImGui_ImplWin32_GetMonitorForViewport (const ImGuiViewport* viewport);
const std::vector<ImGui_ImplWin32_Monitor>& ImGui_ImplWin32_GetMonitors (void);
bool  ImGui_ImplWin32_QueryBackendState (void);
void  ImGui_ImplWin32_UpdateAllWindowAttributes (void);
void  ImGui_ImplWin32_UpdateWindowAttributes (HWND hWnd);
void  ImGui_ImplWin32_UpdateKeyboardCodePage (void);
bool  ImGui_ImplWin32_UpdateMouseCursor (void);
void  ImGui_ImplWin32_OnFocusChange (HWND hWnd, bool gained, HWND other);
bool  ImGui_ImplWin32_IsMainWindowMinimized (void);
// See naro_imgui_win32_rules.h for the key map itself.
int   ImGui_ImplWin32_ImGuiKeyToVirtualKey (ImGuiKey key);

// ---- Main window ----------------------------------------------------------------------

void   ImGui_ImplWin32_CreateWindow       (ImGuiViewport* viewport);  // at viewport->Pos, viewport->Size
void   ImGui_ImplWin32_DestroyWindow      (ImGuiViewport* viewport);
void   ImGui_ImplWin32_ShowWindow         (ImGuiViewport* viewport);
void   ImGui_ImplWin32_SetWindowPos       (ImGuiViewport* viewport, ImVec2 pos);
ImVec2 ImGui_ImplWin32_GetWindowPos       (ImGuiViewport* viewport);
void   ImGui_ImplWin32_SetWindowSize      (ImGuiViewport* viewport, ImVec2 size);
ImVec2 ImGui_ImplWin32_GetWindowSize      (ImGuiViewport* viewport);
void   ImGui_ImplWin32_SetWindowFocus     (ImGuiViewport* viewport);
bool   ImGui_ImplWin32_GetWindowFocus     (ImGuiViewport* viewport);
bool   ImGui_ImplWin32_GetWindowMinimized (ImGuiViewport* viewport);
void   ImGui_ImplWin32_SetWindowTitle     (ImGuiViewport* viewport, const char* title);
void   ImGui_ImplWin32_SetWindowAlpha     (ImGuiViewport* viewport, float alpha);
void   ImGui_ImplWin32_UpdateWindow       (ImGuiViewport* viewport);
float  ImGui_ImplWin32_GetWindowDpiScale  (ImGuiViewport* viewport);

// ---- Window procedure -----------------------------------------------------------------

LRESULT CALLBACK ImGui_ImplWin32_WndProcHandler_PlatformWindow (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Input: non-zero when the message was consumed.
LRESULT ImGui_ImplWin32_WndProcHandlerEx (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, ImGuiIO& io);

// ---- Seam -----------------------------------------------------------------------------

// The system calls whose answers or effects tests need: the foreground window
// (GetForegroundWindow) and the DWM window attributes (DwmSetWindowAttribute).  Null
// members use the real calls; null restores them all.
struct NARO_ImGui_Win32System_s
{
  HWND    (*foreground)         (void) = nullptr;
  HRESULT (*setWindowAttribute) (HWND hWnd, DWORD attribute, const void* value, DWORD size) = nullptr;
};
void NARO_ImGui_Win32_SetSystem (const NARO_ImGui_Win32System_s* system);
// A DWM window attribute through the seam (errors ignored: Wine has no DWM).
void NARO_ImGui_Win32_SetWindowAttribute (HWND hWnd, DWORD attribute, const void* value, DWORD size);

// DWM window attributes of Windows 11 (MinGW's headers may lack them).
constexpr DWORD NARO_DWMWA_USE_IMMERSIVE_DARK_MODE  = 20;
constexpr DWORD NARO_DWMWA_WINDOW_CORNER_PREFERENCE = 33;
constexpr DWORD NARO_DWMWA_BORDER_COLOR             = 34;
constexpr int   NARO_DWMWCP_ROUND                   = 2;
constexpr int   NARO_DWMWCP_ROUNDSMALL              = 3;
