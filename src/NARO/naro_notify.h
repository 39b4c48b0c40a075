// Notification icon and menu.
//
// The shared record (naro_notify_icon.h) serves the icon, its image changes and its
// balloons; the menu is rebuilt from scratch on each service state change.  All calls
// run on the GUI thread.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "../utility/ov_utility/naro_notify_icon.h"

constexpr UINT NARO_NOTIFY_ICON_ID     = 4912;
constexpr UINT NARO_NOTIFY_ICON_FLAGS  = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;  // 0x87
constexpr UINT NARO_NOTIFY_INFO_FLAGS  = NIF_INFO | NIF_REALTIME;                         // 0x50
constexpr int  NARO_ICON_STOPPED       = 107;
constexpr int  NARO_ICON_RUNNING       = 110;

// Tray menu command ids.
enum NARO_NotifyCommand : UINT
{
  NARO_CMD_EXIT               = 4913,
  NARO_CMD_START_MANUAL_STOP  = 4914,
  NARO_CMD_STOP_SERVICE       = 4915,
  NARO_CMD_START_SERVICE      = 4916,
  NARO_CMD_CHECK_FOR_UPDATES  = 4917,
};

void NARO_Notify_CreateIcon  (void);
void NARO_Notify_DeleteIcon  (void);
void NARO_Notify_CreateMenu  (void);
// Levels: 0 always (with sound), 1 subject to "Notifications" and silent, others subject
// to "Notifications" with sound.  The strings are emptied when the call returns.
void NARO_Notify_ShowBalloon (int level, std::wstring text, std::wstring title);

// Gives the service controller the shell's windows, balloons, tray icon and menu.
void NARO_Notify_InstallInjectionHooks (void);
