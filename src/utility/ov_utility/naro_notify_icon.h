// The notification-area icon's record, menu and mouse handling, shared by the programs.
//
// Each program has one icon: one process-wide NOTIFYICONDATAW record serves it, its image
// changes and its balloons, and one popup menu opens on a right click.  The program fills
// the record and the menu (its own icon, tip, callback message and commands); this module
// keeps them, sends them to the shell and answers the icon's mouse messages.  GUI thread.
// Shell_NotifyIconW goes through a replaceable function so tests can read the records the
// shell would get.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#ifdef _WIN64
static_assert (sizeof (NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW is 976 bytes in the 64-bit build");
#else
static_assert (sizeof (NOTIFYICONDATAW) == 956, "NOTIFYICONDATAW is 956 bytes in the 32-bit build");
#endif

extern NOTIFYICONDATAW NARO_NotifyIconData;
extern HMENU           NARO_NotifyMenu;

using NARO_ShellNotifyIcon_pfn = BOOL (WINAPI *)(DWORD message, PNOTIFYICONDATAW data);
// Null restores Shell_NotifyIconW.
void NARO_Notify_SetShellFunction (NARO_ShellNotifyIcon_pfn fn);
// Shell_NotifyIconW, or the function set above.
BOOL NARO_Notify_Shell (DWORD message, PNOTIFYICONDATAW data);

// Copies src into a field of `capacity` code units with the terminator; a cut that would
// end on a leading surrogate drops it too.
void NARO_Notify_CopyField (wchar_t* field, size_t capacity, const std::wstring& src);
// The balloon decision alone: level 0 always; otherwise notifications 0 never, 1 always,
// 2 when unfocused.
bool NARO_Notify_BalloonShown (int level, int notifications, bool focused);

// The icon's callback message (lParam's low word is the mouse message).  A left click or
// double click posts restoreMessage to notifyWindow.  A right click or the context-menu
// key opens menu at the cursor, owned by owner and with owner in front, then posts
// WM_NULL to owner so that the menu closes when the user clicks elsewhere.  True when
// handled (the window procedure then returns 0); false for any other mouse message.
bool NARO_Notify_HandleIconMessage (HWND owner, LPARAM lParam, HMENU menu, HWND notifyWindow, UINT restoreMessage);
