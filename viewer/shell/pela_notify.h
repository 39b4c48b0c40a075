// The viewer's notification-area icon, its menu and the taskbar jump list.
// GUI thread only.  Shell_NotifyIconW goes through a replaceable function so tests can
// read the records the shell would get.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <utility/ov_utility/naro_notify_icon.h>

constexpr UINT PELA_NOTIFY_ICON_ID    = 4912;
constexpr UINT PELA_NOTIFY_ICON_FLAGS = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;  // 0x87

// The shared record's shell function (NARO_Notify_SetShellFunction), under the viewer's name.
using PELA_ShellNotifyIcon_pfn = NARO_ShellNotifyIcon_pfn;
void PELA_Notify_SetShellFunction (PELA_ShellNotifyIcon_pfn fn);  // null: Shell_NotifyIconW

// Fills the record (icon 107, tip "PELA", version 4) and adds the icon.
BOOL NARO_Notify_CreateIcon (void);
// Removes the icon and frees its image.
void NARO_Notify_DeleteIcon (void);
// Rebuilds the menu: "Capture region", "Capture screen", separator, "Open", "Exit".
BOOL NARO_Notify_CreateMenu (void);
// The taskbar button exists (again): the menu is rebuilt and only the icon refreshed.
void PELA_Notify_RefreshIcon (void);
// The icon resource of the executable.
HICON PELA_LoadIcon (void);

// The jump list: Recent, then the capture and open tasks.
void NARO_Shell_CreateJumpList (void);
