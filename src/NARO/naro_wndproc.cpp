// Window procedures of the notification window.
//
// NARO_Notify_WndProc traces, hands every message to NARO_WndProc and then handles the
// tray callback, the tray menu and the shell's restart.  NARO_WndProc asks for frames:
// each handled message adds 3 to NARO_FramesToRender in its common tail (6 for the
// "frames only" messages and timers), unless it marked itself as needing none.
#include "naro_wndproc.h"

#include <dbt.h>
#include <hidclass.h>
#include <shellapi.h>

#include <atomic>
#include <cwchar>

#include <imgui.h>

#include "naro_cmdline.h"
#include "naro_globals.h"
#include "naro_mainloop.h"
#include "../utility/ov_utility/naro_messages.h"
#include "../utility/ov_utility/naro_hotkeys.h"
#include "naro_notify.h"
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/naro_shell.h"
#include "../utility/ov_utility/naro_util_text.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/naro_imgui/naro_imgui_hover.h"
#include "../utility/naro_imgui/naro_imgui_popups.h"
#include "../utility/naro_imgui/naro_imgui_style.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../utility/injection/naro_injection.h"
#include "../utility/updater/naro_updater.h"
#include "../tabs/library/library_cover.h"
#include "../tabs/library/library_list.h"
#include "../tabs/settings/naro_settings_tab.h"
#include "../utility/games/naro_gaming_collection.h"
#include "naro_addgame.h"
#include "naro_jumplist.h"
#include "naro_launch.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_l10n.h"
#include "../utility/ov_utility/naro_display.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_wm_names.h"
#include "../utility/ov_utility/ov_text.h"
#include "../utility/injection/naro_injection.h"

// Owned elsewhere: no procedure in this file registers or releases it. PBT_POWERSETTINGCHANGE
// arrives only while a window is registered for the setting, so the display-state branch below
// stays idle without a registration.
HPOWERNOTIFY NARO_PowerNotify             = nullptr;

// {6FE69556-704A-47A0-8F24-C28D936FDA47}
static const GUID _GUID_CONSOLE_DISPLAY_STATE = { 0x6FE69556, 0x704A, 0x47A0, { 0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47 } };
// {4D1E55B2-F16F-11CF-88CB-001111000030}
static const GUID _GUID_DEVINTERFACE_HID = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

// Computed on the first call and kept for the life of the process, since a running image's path is
// asked for with every hand-over record.
static std::wstring _OwnImagePath (void)
{
  static const std::wstring path = [] {
    wchar_t buf [MAX_PATH * 4] = { };
    DWORD size = ARRAYSIZE (buf);
    QueryFullProcessImageNameW (GetCurrentProcess (), 0, buf, &size);
    // The size goes in as the buffer's capacity and comes back as the character count without the
    // terminator, so the string gets its exact length.
    return std::wstring (buf, size);
  } ();
  return path;
}

// Tests from cheap to costly: the record's shape, then the sender window, then the sender's
// executable. A null record is refused before any field is read, and callers may use the record's
// text only after true.
bool NARO_AcceptJumpListRecord (HWND sender, const COPYDATASTRUCT* cds)
{
  if (cds == nullptr || !NARO_IsJumpListRecordShape (cds->dwData, cds->cbData, cds->lpData))
    return false;
  // Only another instance of this executable, or of its other-architecture build beside
  // it, may hand over a launch.  The sender names
  // its own window; a window of this very process is no sender at all.
  DWORD senderPid = 0;
  // GetWindowThreadProcessId returns 0 for a handle that is no longer a window, so a sender that
  // has already closed its window is refused too.
  if (sender == nullptr || GetWindowThreadProcessId (sender, &senderPid) == 0 || senderPid == GetCurrentProcessId ())
  {
    LOG_WARNING << "[Jump List] Refused a hand-over record without a valid sender window.";
    return false;
  }
  // An image path that could not be read arrives as an empty string, which the log line below
  // shows as "(unknown)".
  const std::wstring senderImage = NARO_Util_GetWindowProcessImage (sender);
  if (!NARO_IsLauncherSenderImage (senderImage, _OwnImagePath ()))
  {
    LOG_WARNING << "[Jump List] Refused a hand-over record from a foreign process: "
                << (senderImage.empty () ? L"(unknown)" : senderImage);
    return false;
  }
  return true;
}

// Called on both suspend and session end. The flag makes the first call write and later ones
// return at once, so a selection changed after a suspend is written at shutdown only if something
// has cleared the flag.
void NARO_SaveLastSelected (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  if (s.bLastSelectedWritten)
    return;
  s.regKVLastSelected.putValue (s.iLastSelected);
  s.regKVLastSelectedPlatform.putValue (s.iLastSelectedPlatform);
  s.bLastSelectedWritten = true;
  LOG_INFO << "Wrote the last selected game to registry: " << s.iLastSelected << " (" << s.iLastSelectedPlatform << ")";
}

// Packs the app id into the high half and the store id, the low 16 bits of lParam, into the low
// half. With wParam 620 and lParam 0x20003 the key is (620 << 32) | 3; flag bits 16 and 17 never
// reach it.
uint64_t NARO_CoverChangedKey (WPARAM wParam, LPARAM lParam)
{
  return (static_cast<uint64_t> (static_cast<uint32_t> (wParam)) << 32) | (static_cast<uint64_t> (lParam) & 0xFFFF);
}

// A cover processed successfully by a job the library tab did not start is left out.
bool NARO_CoverChangedListed (LPARAM lParam)
{
  // Bit 17 reports success and bit 16 a job of the library tab. So 0x20003 is left out, while
  // 0x30003 (success, own job) and 0x00003 (failure, other job) are both listed.
  const bool bit16 = (lParam & 0x10000) != 0, bit17 = (lParam & 0x20000) != 0;
  return !(bit17 && !bit16);
}

// The installer flag is required in every case. A forced offer then overrides both the older and
// the ignored flag; without it, either of those two is enough to say no.
bool NARO_UpdateIsInstallable (uint32_t flags)
{
  return (flags & NARO_UPDATE_INSTALLER) != 0 &&
         ((flags & NARO_UPDATE_FORCED) != 0 || (flags & (NARO_UPDATE_OLDER | NARO_UPDATE_IGNORED)) == 0);
}

// Results are refreshed for every message, but a zero wParam ends there: no install, no balloon
// and no window request.
static void _UpdaterResults (WPARAM wParam)
{
  NARO_Updater& updater = NARO_Updater::GetInstance ();
  updater.RefreshResults ();
  if (wParam == 0)
    return;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  // The updater's own record decides; the message's flags alone never start a program
  // (any desktop process can post them).
  const uint32_t flags = updater.current->status;
  if (NARO_UpdateIsInstallable (flags))
  {
    if (s.bAutoUpdate && ctx.bHasServlet)
    {
      LOG_INFO << "The app is performing an automatic update...";
      // The new version is stored before the installer starts, because the installer may replace
      // this process. The old value is kept so that a failed launch can put it back in memory and
      // in the registry.
      const std::wstring previousAutoUpdate = s.wsAutoUpdateVersion;
      s.wsAutoUpdateVersion = OV_UTF8ToWide (updater.current->version);
      s.regKVAutoUpdateVersion.putValue (s.wsAutoUpdateVersion);
      const int state = ctx.runState.load ();
      // Tells the installer whether to start the service again. It is 1 when the start switch was
      // given and the main window does not exist yet, or when the service is running or starting
      // without auto-stop. A service running with auto-stop gives 0 once the window exists.
      const int startService =
        (NARO_StartupSwitches.Start && NARO_ImGui_hWnd == nullptr) ||
        ((state == NARO_InjectionContext::Running || state == NARO_InjectionContext::Starting) && !ctx.bAutoStopActive) ? 1 : 0;
      // The minimize switch alone is not enough: if the user has since opened the window, so that
      // it is neither hidden nor minimised, the value is 0.
      const int startMinimized =
        (NARO_StartupSwitches.Minimize &&
         (NARO_ImGui_hWnd == nullptr || NARO_HiddenToTray || IsIconic (NARO_ImGui_hWnd))) ? 1 : 0;
      const std::wstring params = OV_FormatStringW (
        L"/VerySilent /NoRestart /Shortcuts=false /StartService=%d /StartMinimized=%d /DIR=\"%ws\"",
        startService, startMinimized, NARO_PathCache::GetInstance ().installFolder);
      if (updater.LaunchVerifiedInstaller (params) == NARO_Updater::Launch::Started)
        NARO_Notify_ShowBalloon (0, NARO_L10n::GetInstance ().TranslateWide (nullptr, "Blink and you'll miss it ;)"),
                                    NARO_L10n::GetInstance ().TranslateWide (nullptr, "An update is being installed..."));
      else
      {
        // Both copies go back together, so neither names a version whose installer never started.
        s.wsAutoUpdateVersion = previousAutoUpdate;
        s.regKVAutoUpdateVersion.putValue (s.wsAutoUpdateVersion);
        NARO_Notify_ShowBalloon (0, NARO_L10n::GetInstance ().TranslateWide (nullptr, "The update will be retried later."),
                                    NARO_L10n::GetInstance ().TranslateWide (nullptr, "Update failed :("));
      }
      NARO_FramesToRender += 3;
    }
    else
    {
      NARO_Notify_ShowBalloon (0, NARO_L10n::GetInstance ().TranslateWide (nullptr, "Open the app to continue."),
                                  NARO_L10n::GetInstance ().TranslateWide (nullptr, "An update to Orvane is available!"));
      LOG_INFO << "An update is available!";
      NARO_UpdaterWindowRequest = 1;
      NARO_FramesToRender += 3;
    }
  }
  else if ((flags & NARO_UPDATE_FAILED) != 0)
  {
    NARO_Notify_ShowBalloon (0, NARO_L10n::GetInstance ().TranslateWide (nullptr, "The update will be retried later."),
                                NARO_L10n::GetInstance ().TranslateWide (nullptr, "Update failed :("));
  }
}

// Undoes NARO_WM_MINIMIZE and brings the window to the front. Failures of the focus calls are only
// logged, as Windows may refuse the foreground to a background process. Needs an existing main
// window; the caller checks that.
static void _Restore (void)
{
  if (NARO_HiddenToTray)
  {
    NARO_HiddenToTray = false;
    // The window was minimised before it was hidden, so showing it only makes it visible again;
    // the SW_RESTORE below brings it back to its normal size.
    ShowWindow (NARO_ImGui_hWnd, SW_SHOW);
  }
  else if (!IsIconic (NARO_ImGui_hWnd))
    NARO_MoveToCursor = true;
  // Reached in all cases. A window that was already open and not minimised has just been marked to
  // move to the cursor instead.
  ShowWindow (NARO_ImGui_hWnd, SW_RESTORE);
  if (!UpdateWindow (NARO_ImGui_hWnd))
    LOG_DEBUG << "UpdateWindow ( ) failed!";
  if (!SetForegroundWindow (NARO_ImGui_hWnd))
    LOG_DEBUG << "SetForegroundWindow ( ) failed!";
  if (SetActiveWindow (NARO_ImGui_hWnd) == nullptr && GetLastError () != 0)
    LOG_DEBUG << "SetActiveWindow ( ) failed: " << NARO_Util_GetErrorAsWStr (GetLastError ());
  if (!BringWindowToTop (NARO_ImGui_hWnd))
    LOG_DEBUG << "BringWindowToTop ( ) failed: " << NARO_Util_GetErrorAsWStr (GetLastError ());
}

// The main window under the cursor (single viewport: the only platform window).
static bool _CursorOverMainWindow (void)
{
  POINT pt;
  if (NARO_ImGui_hWnd == nullptr || !GetCursorPos (&pt))
    return false;
  HWND under = WindowFromPoint (pt);
  // WindowFromPoint can return a child window, so its root is compared as well.
  return under != nullptr && (under == NARO_ImGui_hWnd || GetAncestor (under, GA_ROOT) == NARO_ImGui_hWnd);
}

// Returns non-zero only where the message is fully answered; NARO_Notify_WndProc then stops. Zero,
// also from the early returns, lets it go on to its own handling and DefWindowProcW.
LRESULT NARO_WndProc (HWND, UINT msg, WPARAM wParam, LPARAM lParam)
{
  // Runs once, on the first message, and fixes the order in which the three singletons are first
  // used here. None of them may cause a message to this window on the same thread meanwhile, since
  // re-entering a static's initialisation is undefined.
  static const bool servicesReady = [] {
    NARO_RegistrySettings::GetInstance ();
    NARO_InjectionContext::GetInstance ();
    NARO_GamePadInputHelper::GetInstance ();
    return true;
  } ();
  (void) servicesReady;

  NARO_RegistrySettings& s   = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();

  switch (msg)
  {
    case WM_DESTROY:
      PostQuitMessage (0);
      break;

    case WM_QUERYENDSESSION:
      // Agreeing does not mean the session ends, as another program can still object. Saving and
      // exiting therefore wait for WM_ENDSESSION, whose wParam is 0 when the shutdown was
      // cancelled.
      LOG_INFO << "System in querying if we can shut down!";
      return 1;

    case WM_QUIT:
      NARO_ExitRequested = true;
      break;

    case WM_ENDSESSION:
      if (wParam == 1)
      {
        LOG_INFO << "Received system shutdown signal!";
        NARO_SaveLastSelected ();
        NARO_ExitRequested = true;
      }
      break;

    case WM_SETTINGCHANGE:
      // lParam may be null or name another setting, so it is tested before the compare. Only style
      // 0 reacts to the system's colour change.
      if (lParam != 0 && s.iStyle == 0 &&
          _wcsicmp (reinterpret_cast<const wchar_t*> (lParam), L"ImmersiveColorSet") == 0)
      {
        const bool wasLight = s.bLightTheme;
        // This style object is dropped at the end of the block. What counts is whether the call
        // changed bLightTheme; only then are the window attributes updated.
        ImGuiStyle fresh;
        NARO_ImGui_SetStyle (fresh);
        if (s.bLightTheme != wasLight)
        {
          LOG_VERBOSE << "Detected a color change through a ImmersiveColorSet broadcast.";
          ImGui_ImplWin32_UpdateAllWindowAttributes ();
        }
      }
      break;

    case WM_COPYDATA:
    {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*> (lParam);
      if (NARO_AcceptJumpListRecord (reinterpret_cast<HWND> (wParam), cds))
      {
        // The record's memory is valid only while this message is being handled, so work that
        // outlives the call needs its own copy of the text. The 1 tells the sender that the record
        // was taken.
        NARO_Shell_PromoteJumpListItemAsync (NARO_JumpListRecordText (*cds));
        NARO_NoRedraw = true;
        return 1;
      }
      break;
    }

    case WM_DISPLAYCHANGE:
      NARO_MonitorsChanged = true;
      NARO_RendererMonitor = nullptr;
      NARO_Util_GetMonitorHzPeriod (MONITOR_DEFAULTTONEAREST);
      // Only the tab on screen is told to refresh its display data; with any other tab open,
      // neither flag is set.
      if (NARO_CurrentTab == NARO_Tab_Hardware) NARO_DisplaysChangedHardware = true;
      if (NARO_CurrentTab == NARO_Tab_Settings) NARO_DisplaysChangedSettings = true;
      break;

    case WM_GETICON:
      NARO_NoRedraw = true;
      return 1;

    case WM_TIMER:
      // Added up front for every timer. A branch that finds nothing to draw takes the 3 back and
      // sets NARO_NoRedraw, which also stops the tail's 3, for a net of 0.
      NARO_FramesToRender += 3;
      switch (wParam)
      {
        case NARO_TIMER_HOVER_TIP:
          // One-shot: the timer is killed either way. Frames are kept only if the cursor is still
          // over the window and a tooltip is still wanted.
          if (_CursorOverMainWindow () && NARO_ImGui_HoverTipRequested)
            KillTimer (NARO_Notify_hWnd, wParam);  // the tooltip gets its frames
          else
          {
            NARO_NoRedraw = true;
            NARO_FramesToRender -= 3;
            KillTimer (NARO_Notify_hWnd, wParam);
          }
          break;
        case NARO_TIMER_BALLOON:
          KillTimer (NARO_Notify_hWnd, wParam);
          break;
        case NARO_TIMER_THUMBNAILS:
          // A result of 0 or less means nothing was unloaded, so no frame is needed. The timer is
          // not killed here and keeps firing.
          if (NARO_LibraryArtwork::GetInstance ().UnloadThumbnailsOutOfView (false) <= 0)
          {
            NARO_NoRedraw = true;
            NARO_FramesToRender -= 3;
          }
          break;
        case NARO_TIMER_ANIMATION:
        {
          NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
          // Timer and flag are cleared together, so the flag keeps telling whether a timer is
          // pending.
          if (art.animTimerArmed)
          {
            KillTimer (NARO_Notify_hWnd, wParam);
            art.animTimerArmed = false;
          }
          break;
        }
        default:
          break;  // the frames wake the main loop, which does the periodic work
      }
      break;

    case WM_HOTKEY:
      if (wParam == NARO_HOTKEY_TOGGLE_HDR)    NARO_Util_EnableHDROutput ();
      if (wParam == NARO_HOTKEY_START_SERVICE) ctx.StartServiceForForeground ();
      break;

    case WM_POWERBROADCAST:
      switch (wParam)
      {
        case PBT_POWERSETTINGCHANGE:
        {
          const auto* ps = reinterpret_cast<const POWERBROADCAST_SETTING*> (lParam);
          // The data length is checked before four bytes are copied out of the byte array. State 0
          // is off; 1 (on) and 2 (dimmed) both leave NARO_DisplayOff false.
          if (ps != nullptr && IsEqualGUID (ps->PowerSetting, _GUID_CONSOLE_DISPLAY_STATE) && ps->DataLength >= 4)
          {
            DWORD state = 0;
            memcpy (&state, ps->Data, sizeof (state));
            NARO_DisplayOff = state == 0;
          }
          break;
        }
        case PBT_APMSUSPEND:
          LOG_INFO << "System is suspending operation.";
          NARO_SaveLastSelected ();
          break;
        case PBT_APMRESUMEAUTOMATIC:
          LOG_DEBUG << "Operation is resuming automatically from a low-power state.";
          break;
        case PBT_APMRESUMESUSPEND:
          LOG_INFO << "Operation is resuming from a low-power state due to user activity.";
          // The check hangs on this event rather than on the automatic resume, which also comes
          // when the machine wakes with no user present.
          if (s.iCheckForUpdates == 2)
            NARO_Updater::GetInstance ().CheckForUpdates (false, false);
          break;
        default:
          break;
      }
      break;

    case WM_DEVICECHANGE:
      if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && s.bEnableControllersInApps && lParam != 0)
      {
        const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*> (lParam);
        // The common header's type must be checked before the cast, because only a
        // device-interface record has a class GUID. The break leaves the outer switch, so the tail
        // still runs.
        if (hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
            !IsEqualGUID (reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*> (lParam)->dbcc_classguid, _GUID_DEVINTERFACE_HID))
          break;
        NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
        if (wParam == DBT_DEVICEARRIVAL)
          LOG_VERBOSE << "A HID device has arrived, and we need to refresh gamepad connectivity...";
        else if (pad.AnyConnected ())
          LOG_VERBOSE << "A HID device was removed, and we need to refresh gamepad connectivity...";
        else
          break;
        // The request is set before the wake, so that the woken thread finds it.
        pad.refreshRequest = true;
        pad.WakeThread ();
      }
      break;

    case NARO_WM_MINIMIZE:
      if (NARO_ImGui_hWnd == nullptr)
        return 0;
      if (s.bCloseToTray)
      {
        if (!NARO_HiddenToTray)
        {
          // Minimise first, then hide: _Restore relies on this order. The flag keeps a second
          // request from repeating the steps on a window already in the tray.
          ShowWindow (NARO_ImGui_hWnd, SW_MINIMIZE);
          ShowWindow (NARO_ImGui_hWnd, SW_HIDE);
          UpdateWindow (NARO_ImGui_hWnd);
          NARO_HiddenToTray = true;
        }
      }
      else
        ShowWindowAsync (NARO_ImGui_hWnd, SW_MINIMIZE);
      break;

    case NARO_WM_RESTORE:
      // Cleared even when there is no main window to restore.
      ctx.bTaskbarOverlayIcon = false;
      if (NARO_ImGui_hWnd == nullptr)
        return 0;
      _Restore ();
      break;

    case NARO_WM_SERVICE_START:
      // A running service is not restarted, it only loses its auto-stop. In _StartStopInject the
      // first argument is true to stop and the second asks for auto-stop.
      if (ctx.runState == NARO_InjectionContext::Running) ctx._SetAutoStop (false, 0);
      else                                             ctx._StartStopInject (false, false, false, 0);
      break;

    case NARO_WM_SERVICE_START_AUTOSTOP:
    case NARO_WM_SERVICE_START_TEMP:
      if (ctx.runState == NARO_InjectionContext::Running) ctx._SetAutoStop (true, 0);
      else                                             ctx._StartStopInject (false, true, false, 0);
      // The temporary variant differs only in this flag, which is set whether the service was
      // already running or is being started now.
      if (msg == NARO_WM_SERVICE_START_TEMP)
        s.bExitOnServiceStop = true;
      break;

    case NARO_WM_SERVICE_START_FOR_LAUNCH:
      // With the service already running, only the user list below is reloaded, and wParam and
      // lParam go unused. Otherwise the prompt is suppressed before the start, so that the start
      // already finds the flag set.
      if (ctx.runState != NARO_InjectionContext::Running)
      {
        LOG_INFO << "Suppressing the initial 'Please launch a game to continue' notification...";
        s.bSuppressLaunchPrompt = true;
        ctx._StartStopInject (false, true, wParam != 0, static_cast<int> (lParam));
      }
      ctx._LoadUserList (true);
      break;

    case NARO_WM_SELECT_GAME:
      NARO_RepopulateLibrary = true;
      SelectNewNAROGame      = static_cast<uint32_t> (wParam);
      break;

    case NARO_WM_CHECK_FOR_UPDATES:
      NARO_Updater::GetInstance ().CheckForUpdates (false, false);
      break;

    case NARO_WM_SERVICE_STOP:
      ctx._StartStopInject (true, false, false, 0);
      break;

    case NARO_WM_COVER_READY:
    case NARO_WM_REFRESH:
    case NARO_WM_DRAGDROP:
    case NARO_WM_FILE_DETECTION:
      // These 3 count even without a main window, when the tail adds nothing.
      NARO_FramesToRender += 3;
      break;

    case NARO_WM_UPDATER_RESULTS:
      _UpdaterResults (wParam);
      break;

    case NARO_WM_COVER_CHANGED:
    {
      NARO_FramesToRender += 3;
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      const uint64_t packed = NARO_CoverChangedKey (wParam, lParam);
      // The key type takes the store id first and the app id second, the reverse of the packed
      // order.
      const naro_app_key_t key { static_cast<uint32_t> (packed & 0xFFFFFFFFu), static_cast<uint32_t> (packed >> 32) };
      art.coversReloadRequested = true;
      // A later message overwrites this key if the earlier one has not been picked up yet, whereas
      // the notices below pile up one by one.
      art.coverReloadKey        = key;
      if (NARO_CoverChangedListed (lParam))
        art.coverChangeNotices.push_back ({ key, (lParam & 0x20000) != 0 });
      const uint32_t appId   = static_cast<uint32_t> (wParam);
      const uint16_t storeId = static_cast<uint16_t> (lParam & 0xFFFF);
      // Empty entries and games with id 0 are skipped. App ids can repeat across stores, so both
      // parts must match; the first match ends the search, and a game not in the collection
      // changes nothing.
      for (const auto& game : NARO_GamingCollection::GetInstance ().games)
        if (game.second && game.second->id != 0 && game.second->id == appId && game.second->store == storeId)
        {
          art.InvalidateThumbnail (*game.second);
          break;
        }
      break;
    }

    case NARO_WM_GAMEPAD_WAKE:
      // The message carries no direction: focus at the time of handling decides whether the
      // gamepad thread runs or sleeps.
      if (NARO_ImGui_IsFocused ()) NARO_GamePadInputHelper::GetInstance ().WakeThread ();
      else                         NARO_GamePadInputHelper::GetInstance ().SleepThread ();
      break;

    case NARO_WM_GAME_WINDOW:
      NARO_FramesToRender += 3;
      // A zero handle keeps the window remembered earlier.
      if (wParam != 0)
        hWndForegroundFocusOnExit = reinterpret_cast<HWND> (wParam);
      break;

    default:
      break;
  }

  // Skipped by each early return above, so those messages add no frames here.
  if (NARO_ImGui_hWnd != nullptr && !NARO_NoRedraw)
    NARO_FramesToRender += 3;
  return 0;
}

static void _TraceMessage (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  const NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Runs for every message, so the filter comes before the name lookup and the formatting. All
  // four conditions must hold for a line to be written.
  if (!s.bLoggingDeveloper || !s.bDeveloperMode || s.iLogging < 6 || !ovlog::IsEnabled (ovlog::verbose))
    return;
  const std::string name = NARO_Util_GetWindowMessageAsStr (msg);
  LOG_VERBOSE << OV_FormatString ("[0x%-4x] [%5u] [%-20s]%s[0x%llx, %llu%s] [0x%llx, %lld]",
                                  msg, msg, name.c_str (),
                                  hWnd == NARO_Notify_hWnd ? " [NARO_Notify_hWnd] " : " ",
                                  static_cast<unsigned long long> (wParam), static_cast<unsigned long long> (wParam),
                                  reinterpret_cast<HWND> (wParam) == NARO_Notify_hWnd ? ", NARO_Notify_hWnd" : "",
                                  static_cast<unsigned long long> (lParam), static_cast<long long> (lParam));
}

LRESULT CALLBACK NARO_Notify_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  _TraceMessage (hWnd, msg, wParam, lParam);
  // Whatever non-zero value came back, the system gets 1, and neither the handling below nor
  // DefWindowProcW sees the message.
  if (NARO_WndProc (hWnd, msg, wParam, lParam) != 0)
    return 1;

  static std::atomic<bool> firstCreate { true };
  if (msg == WM_CREATE)
  {
    bool expected = true;
    // Only the first window created with this procedure registers the names. Their numbers are
    // assigned at run time, so they are compared with if and cannot be case labels.
    if (firstCreate.compare_exchange_strong (expected, false))
    {
      NARO_TaskbarCreatedMsg       = RegisterWindowMessageW (L"TaskbarCreated");
      NARO_TaskbarButtonCreatedMsg = RegisterWindowMessageW (L"TaskbarButtonCreated");
    }
    return DefWindowProcW (hWnd, msg, wParam, lParam);
  }

  if (msg == WM_COMMAND)
  {
    const HWND notify = NARO_Notify_hWnd;
    // Commands are posted, not run here, so the menu call returns first and the work arrives as a
    // message of its own in NARO_WndProc. Exit goes through the main window's WM_CLOSE and does
    // nothing without one.
    switch (LOWORD (wParam))
    {
      case NARO_CMD_EXIT:
        if (NARO_ImGui_hWnd != nullptr)
          PostMessageW (NARO_ImGui_hWnd, WM_CLOSE, 0, 0);
        break;
      case NARO_CMD_START_MANUAL_STOP: PostMessageW (notify, NARO_WM_SERVICE_START,          0, 0); break;
      case NARO_CMD_STOP_SERVICE:      PostMessageW (notify, NARO_WM_SERVICE_STOP,           0, 0); break;
      // The plain start command asks for auto-stop; the manual-stop command above is the one that
      // starts without it.
      case NARO_CMD_START_SERVICE:     PostMessageW (notify, NARO_WM_SERVICE_START_AUTOSTOP, 0, 0); break;
      case NARO_CMD_CHECK_FOR_UPDATES: PostMessageW (notify, NARO_WM_CHECK_FOR_UPDATES,      0, 0); break;
      default: break;
    }
    return DefWindowProcW (hWnd, msg, wParam, lParam);
  }

  if (msg == NARO_WM_NOTIFYICON)
  {
    NARO_NoRedraw = true;
    if (NARO_Notify_HandleIconMessage (hWnd, lParam, NARO_NotifyMenu, NARO_Notify_hWnd, NARO_WM_RESTORE))
      return 0;
    return DefWindowProcW (hWnd, msg, wParam, lParam);
  }

  // The test for 0 matters because WM_NULL is also 0: without it, that message would rebuild the
  // icon whenever the name is not registered.
  if (NARO_TaskbarCreatedMsg != 0 && msg == NARO_TaskbarCreatedMsg)
  {
    // The shell restarted: the old icon is gone with it.
    NARO_Notify_DeleteIcon ();
    NARO_Notify_CreateIcon ();
    return DefWindowProcW (hWnd, msg, wParam, lParam);
  }

  return DefWindowProcW (hWnd, msg, wParam, lParam);
}
