// Notification icon and menu.
#include "naro_notify.h"

#include "naro_globals.h"
#include "../utility/ov_utility/naro_messages.h"
#include "../utility/ov_utility/naro_shell.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/naro_imgui/naro_imgui_popups.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "naro_launch.h"
#include "../utility/injection/naro_injection.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_l10n.h"
#include "../utility/ov_utility/naro_registry_settings.h"


// Keeps one NOTIFYICONDATAW record for the tray icon and reuses it to add the icon, swap its
// image, show balloons and remove it. A change fills the fields it needs, sets uFlags to say which
// ones count, and sends the record through NARO_Notify_Shell. Creation has to come first, and
// after the notify window exists, because it clears the record and stores the window and id by
// which later messages find the icon. The menu is separate: it is built from the service state at
// that moment, so it must be rebuilt after a state change. The service controller reaches these
// operations through callbacks.
void NARO_Notify_CreateIcon (void)
{
  NOTIFYICONDATAW& d = NARO_NotifyIconData;
  d = { };
  d.cbSize = sizeof (NOTIFYICONDATAW);
  d.uID    = NARO_NOTIFY_ICON_ID;
  d.uFlags = NARO_NOTIFY_ICON_FLAGS;
  const bool running = NARO_InjectionContext::GetInstance ().bCurrentState;
  d.hIcon  = LoadIconW (GetModuleHandleW (nullptr), MAKEINTRESOURCEW (running ? NARO_ICON_RUNNING : NARO_ICON_STOPPED));
  d.hWnd   = NARO_Notify_hWnd;
  // Version 4 is kept in the record but never sent: the icon uses the classic callback,
  // whose lParam is the mouse message.
  d.uVersion = NOTIFYICON_VERSION_4;
  NARO_Notify_CopyField (d.szTip, ARRAYSIZE (d.szTip), L"Orvane");
  d.uCallbackMessage = NARO_WM_NOTIFYICON;
  const BOOL added = NARO_Notify_Shell (NIM_ADD, &d);
  LOG_INFO << "Added the notification icon (shell answered " << added << ").";
}

void NARO_Notify_DeleteIcon (void)
{
  // Removal relies on the window and id stored at creation.
  NARO_Notify_Shell (NIM_DELETE, &NARO_NotifyIconData);
  NARO_NotifyIconData.hIcon = nullptr;  // shared by the system (LoadIconW): not destroyed
}

void NARO_Notify_CreateMenu (void)
{
  // The old menu goes first and the handle is nulled, so a failed CreatePopupMenu leaves a null
  // handle behind and not a destroyed one.
  if (NARO_NotifyMenu != nullptr)
    DestroyMenu (NARO_NotifyMenu);
  NARO_NotifyMenu = nullptr;

  const NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  const bool running  = ctx.bCurrentState;
  const bool autoStop = ctx.bAutoStopActive;

  HMENU menu = CreatePopupMenu ();
  if (menu == nullptr)
    return;
  const UINT checkedGrey = MF_CHECKED | MF_GRAYED;
  // While running, both start entries are grey and the check mark shows which kind of start is
  // active. Running with auto-stop gives a checked "Start Service", a plain grey manual entry and
  // an enabled "Stop Service"; when stopped, both starts are enabled and the stop entry is checked
  // and grey.
  const UINT startAuto   = running ? (autoStop ? checkedGrey : MF_GRAYED) : MF_ENABLED;
  const UINT startManual = running ? (autoStop ? MF_GRAYED : checkedGrey) : MF_ENABLED;
  const UINT stop        = running ? MF_ENABLED : checkedGrey;
  AppendMenuW (menu, MF_STRING | startAuto,   NARO_CMD_START_SERVICE,     NARO_L10n::GetInstance ().TranslateWide (nullptr, "Start Service"));
  AppendMenuW (menu, MF_STRING | startManual, NARO_CMD_START_MANUAL_STOP, NARO_L10n::GetInstance ().TranslateWide (nullptr, "Start Service (manual stop)"));
  AppendMenuW (menu, MF_STRING | stop,        NARO_CMD_STOP_SERVICE,      NARO_L10n::GetInstance ().TranslateWide (nullptr, "Stop Service"));
  AppendMenuW (menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW (menu, MF_STRING, NARO_CMD_CHECK_FOR_UPDATES, NARO_L10n::GetInstance ().TranslateWide (nullptr, "Check for updates"));
  AppendMenuW (menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW (menu, MF_STRING, NARO_CMD_EXIT, NARO_L10n::GetInstance ().TranslateWide (nullptr, "Exit"));
  NARO_NotifyMenu = menu;
}

void NARO_Notify_ShowBalloon (int level, std::wstring text, std::wstring title)
{
  const NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  if (NARO_Notify_BalloonShown (level, settings.iNotifications, NARO_ImGui_IsFocused ()))
  {
    NOTIFYICONDATAW& d = NARO_NotifyIconData;
    // Replacing uFlags limits this message to the balloon, so the icon, tip and callback stay as
    // the shell has them.
    d.uFlags      = NARO_NOTIFY_INFO_FLAGS;
    d.dwInfoFlags = NIIF_RESPECT_QUIET_TIME | (level == 1 ? NIIF_NOSOUND : 0);
    NARO_Notify_CopyField (d.szInfoTitle, ARRAYSIZE (d.szInfoTitle), title);
    NARO_Notify_CopyField (d.szInfo,      ARRAYSIZE (d.szInfo),      text);
    NARO_Notify_Shell (NIM_MODIFY, &d);
    // The duration is raised to at least 1, since a negative setting would turn into a huge
    // unsigned value: -5 gives 1. Setting a timer under the same id replaces the pending one, so a
    // second balloon gets its full time.
    if (NARO_Notify_hWnd != nullptr)
      SetTimer (NARO_Notify_hWnd, NARO_TIMER_BALLOON, static_cast<UINT> (std::max (settings.iNotificationsDuration, 1)), nullptr);
  }
  text.clear ();
  title.clear ();
}

void NARO_Notify_InstallInjectionHooks (void)
{
  // The lambdas read the window globals when they are called, so a window made or replaced later
  // is still found.
  naro_injection_hooks_s h;
  h.notifyWindow = [] { return NARO_Notify_hWnd; };
  h.mainWindow   = [] { return NARO_ImGui_hWnd; };
  h.showBalloon  = [] (int kind, std::wstring text, std::wstring title) { NARO_Notify_ShowBalloon (kind, std::move (text), std::move (title)); };
  h.rebuildMenu  = [] { NARO_Notify_CreateMenu (); };
  h.setTrayIcon  = [] (int resource) {
    NOTIFYICONDATAW& d = NARO_NotifyIconData;
    d.uFlags = NIF_ICON;
    d.hIcon  = LoadIconW (GetModuleHandleW (nullptr), MAKEINTRESOURCEW (resource));
    NARO_Notify_Shell (NIM_MODIFY, &d);
  };
  h.setGameAsForeground = [] { NARO_Startup_SetGameAsForeground (); };
  NARO_Injection_SetHooks (h);
}
