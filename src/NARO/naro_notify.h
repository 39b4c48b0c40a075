// Notification icon and menu.
//
// One process-wide NOTIFYICONDATAW record serves the icon, its image changes and its
// balloons; the menu is rebuilt from scratch on each service state change.  All calls
// run on the GUI thread.  Shell_NotifyIconW goes through a replaceable function so tests
// can read the records the shell would get.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

constexpr UINT NARO_NOTIFY_ICON_ID     = 4912;
constexpr UINT NARO_NOTIFY_ICON_FLAGS  = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;  // 0x87
constexpr UINT NARO_NOTIFY_INFO_FLAGS  = NIF_INFO | NIF_REALTIME;                         // 0x50
constexpr int  NARO_ICON_STOPPED       = 107;
constexpr int  NARO_ICON_RUNNING       = 110;

#ifdef _WIN64
static_assert (sizeof (NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW is 976 bytes in the 64-bit build");
#else
static_assert (sizeof (NOTIFYICONDATAW) == 956, "NOTIFYICONDATAW is 956 bytes in the 32-bit build");
#endif

// Tray menu command ids.
enum NARO_NotifyCommand : UINT
{
  NARO_CMD_EXIT               = 4913,
  NARO_CMD_START_MANUAL_STOP  = 4914,
  NARO_CMD_STOP_SERVICE       = 4915,
  NARO_CMD_START_SERVICE      = 4916,
  NARO_CMD_CHECK_FOR_UPDATES  = 4917,
};

extern NOTIFYICONDATAW NARO_NotifyIconData;
extern HMENU           NARO_NotifyMenu;

using NARO_ShellNotifyIcon_pfn = BOOL (WINAPI *)(DWORD message, PNOTIFYICONDATAW data);
// Null restores Shell_NotifyIconW.
void NARO_Notify_SetShellFunction (NARO_ShellNotifyIcon_pfn fn);

void NARO_Notify_CreateIcon  (void);
void NARO_Notify_DeleteIcon  (void);
void NARO_Notify_CreateMenu  (void);
// Levels: 0 always (with sound), 1 subject to "Notifications" and silent, others subject
// to "Notifications" with sound.  The strings are emptied when the call returns.
void NARO_Notify_ShowBalloon (int level, std::wstring text, std::wstring title);

// The balloon decision alone: notifications 0 never, 1 always, 2 when unfocused.
bool NARO_Notify_BalloonShown (int level, int notifications, bool focused);
// Copies src into a field of `capacity` code units with the terminator; a cut that would
// end on a leading surrogate drops it too.
void NARO_Notify_CopyField (wchar_t* field, size_t capacity, const std::wstring& src);

// Gives the service controller the shell's windows, balloons, tray icon and menu.
void NARO_Notify_InstallInjectionHooks (void);
