// The viewer's process-wide state shared by start-up, the main loop and the window
// procedures (the window handles themselves are the shared NARO_Notify_hWnd and
// NARO_ImGui_hWnd).  GUI thread unless a member says otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// Private messages of the notification window.
enum PELA_WindowMessages : UINT
{
  PELA_WM_MINIMIZE          = 0x912,   // minimise, or hide to the notification area
  PELA_WM_RESTORE           = 0x913,   // restore and activate the main window
  PELA_WM_OPEN_FILE_DIALOG  = 0x1430,
  PELA_WM_CAPTURE_WINDOW    = 0x1431,
  PELA_WM_CAPTURE_REGION    = 0x1432,
  PELA_WM_CAPTURE_SCREEN    = 0x1433,
  PELA_WM_CONTROLLER_INPUT  = 0x2449,  // the controller pump's wake-up of the loop
  PELA_WM_WORKER_NOTICE     = 0x2450,  // wParam 1 store, 2 animation, 0 a load ended without image
  PELA_WM_REDRAW_1          = 0x2452,
  PELA_WM_REDRAW_2          = 0x2453,
  PELA_WM_CONTROLLER_NOTICE = 0x2454,
  PELA_WM_NOTIFY_ICON       = 1360,    // notification-icon callback
};

// Notification-menu commands.
enum PELA_NotifyCommand : UINT
{
  PELA_CMD_EXIT           = 4913,
  PELA_CMD_OPEN           = 4914,
  PELA_CMD_CAPTURE_REGION = 4915,
  PELA_CMD_CAPTURE_SCREEN = 4916,
};

// Timers on the notification window.
constexpr UINT_PTR PELA_TIMER_HOVER_TIP   = 1341;
constexpr UINT     PELA_TIMER_HOVER_TIP_MS = 550;
constexpr UINT_PTR PELA_TIMER_1340        = 1340;
constexpr UINT_PTR PELA_TIMER_1342        = 1342;
constexpr UINT_PTR PELA_TIMER_EFFICIENCY  = 1345;
constexpr UINT     PELA_TIMER_EFFICIENCY_MS = 1000;

// WM_COPYDATA path hand-over: tag and buffer size in UTF-16 units.
constexpr ULONG_PTR PELA_COPYDATA_PATH       = 13;
constexpr size_t    PELA_COPYDATA_PATH_UNITS = 260;

constexpr const wchar_t* PELA_NOTIFY_CLASS       = L"PELA_NotificationIcon";
constexpr const wchar_t* PELA_NOTIFY_TITLE       = L"Orvane Image Notification Icon";
constexpr const wchar_t* PELA_MAIN_WINDOW_CLASS  = L"PELA_ImGuiWindow";
constexpr const wchar_t* PELA_MAIN_WINDOW_TITLE  = L"Orvane Popup";
constexpr const wchar_t* PELA_APP_USER_MODEL_ID  = L"Orvane.Image.Viewer";
constexpr int            PELA_ICON_RESOURCE      = 107;

// Frames built after any activity, so hover and fade states settle.
constexpr int PELA_FRAMES_AFTER_ACTIVITY = 3;

struct PELA_State_s
{
  // Start-up.
  HWND     startupForeground     = nullptr;
  int      showCommand           = SW_SHOWNORMAL;
  bool     hiddenToTray          = false;  // the main window is hidden rather than minimised
  bool     firstActivation       = false;  // cleared the first time the application has the focus
  bool     centreOnCursorMonitor = false;
  UINT     cfHTML                = 0;
  UINT     cfPNG                 = 0;
  uint32_t startTime             = 0;
  uint32_t loopStartTime         = 0;
  HICON    icon                  = nullptr;

  // Main loop.
  std::atomic<bool> quit { false };        // read by the controller pump
  int      exitCode              = 0;
  bool     keepRunning           = true;
  int      extraFrames           = 0;
  bool     skipFrame             = false;
  bool     focused               = false;
  bool     forcePresent          = false;
  int      deviceRecovery        = 0;
  int      currentTab            = 1;      // 1 viewer, 2 settings
  // The frame in which the shell already used a right click (the capture overlay's cancel):
  // the viewer's context menu does not open on it.
  int      rightClickUsedFrame   = -100;
  UINT     lastMessage           = 0;
};

PELA_State_s& PELA_State (void);
