#include "naro_globals.h"

HWND               NARO_Notify_hWnd        = nullptr;
HWND               NARO_ImGui_hWnd         = nullptr;
HINSTANCE          NARO_hInstance          = nullptr;
HICON              NARO_DefaultIcon        = nullptr;
HWND               NARO_LaunchForeground   = nullptr;

int                NARO_FramesToRender     = 0;
bool               NARO_NoRedraw           = false;
std::atomic<bool>  NARO_ExitRequested      { false };

bool               NARO_StartMinimized     = false;
bool               NARO_HiddenToTray       = false;
int                NARO_ShowCommand        = -1;
bool               NARO_SteamOverlayVarSet = false;
bool               NARO_MoveToCursor       = false;
bool               NARO_DeferTrayIcon      = false;

uint32_t           NARO_MainLoopStart      = 0;
uint32_t           NARO_StartTime          = 0;

CRITICAL_SECTION   NARO_WndProcLock;
int                NARO_DeviceChangeState  = 0;
