// The notification-area icon's record, menu and mouse handling (see naro_notify_icon.h).
#include "naro_notify_icon.h"

#include <algorithm>
#include <cwchar>

NOTIFYICONDATAW NARO_NotifyIconData = { };
HMENU           NARO_NotifyMenu     = nullptr;

static NARO_ShellNotifyIcon_pfn _shellNotifyIcon = Shell_NotifyIconW;

void NARO_Notify_SetShellFunction (NARO_ShellNotifyIcon_pfn fn) { _shellNotifyIcon = fn != nullptr ? fn : Shell_NotifyIconW; }

BOOL NARO_Notify_Shell (DWORD message, PNOTIFYICONDATAW data) { return _shellNotifyIcon (message, data); }

void NARO_Notify_CopyField (wchar_t* field, size_t capacity, const std::wstring& src)
{
  if (capacity == 0)
    return;
  // One unit is kept back for the terminator: with capacity 64, a text of 100 units gives n = 63
  // and the terminator goes to field [63].
  const size_t n = std::min (src.size (), capacity - 1);
  wmemcpy (field, src.data (), n);
  field [n] = L'\0';
  // Only a shortened text is checked, so a text that fits is copied unchanged.
  if (n < src.size () && n > 0 && field [n - 1] >= 0xD800 && field [n - 1] <= 0xDBFF)
    field [n - 1] = L'\0';
}

bool NARO_Notify_BalloonShown (int level, int notifications, bool focused)
{
  if (level == 0)
    return true;
  // A value of notifications outside 0 to 2 shows no balloon, as 0 does.
  return notifications == 1 || (notifications == 2 && !focused);
}

bool NARO_Notify_HandleIconMessage (HWND owner, LPARAM lParam, HMENU menu, HWND notifyWindow, UINT restoreMessage)
{
  switch (LOWORD (lParam))
  {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      // A double click arrives as up, double-click, up, so restoreMessage can be posted more than
      // once.
      PostMessageW (notifyWindow, restoreMessage, 0, 0);
      return true;
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP:
    {
      POINT pt = { };
      GetCursorPos (&pt);
      SetForegroundWindow (owner);
      // Blocks until the menu closes; without TPM_RETURNCMD the chosen command reaches owner as
      // WM_COMMAND.
      TrackPopupMenu (menu, TPM_RIGHTBUTTON, pt.x, pt.y, 0, owner, nullptr);
      PostMessageW (owner, WM_NULL, 0, 0);
      return true;
    }
    default:
      return false;
  }
}
