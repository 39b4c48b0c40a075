// The notification window's procedure (see pela_wndproc.h).
#include "pela_wndproc.h"

#include <dbt.h>
#include <imgui.h>

#include "output/pela_clipboard_copy.h"
#include "pela_cmdline.h"
#include "pela_mainloop.h"
#include "pela_notify.h"
#include "pela_settings.h"
#include "pela_state.h"
#include "pela_style.h"
#include "pela_viewer.h"
#include "pela_window.h"
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_hotkeys.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/naro_wm_names.h>

#include <cstdio>

namespace
{
  // Handles the messages of the notification window on the GUI thread. NARO_Notify_WndProc
  // receives each message first and passes it to NARO_WndProc, which changes the viewer's state,
  // starts captures, shows or hides the main window and asks for more frames. A non-zero result
  // from there ends the handling with 1; otherwise the outer procedure deals with the clipboard,
  // the icon and its menu, and mostly finishes in DefWindowProcW. The two share PELA_State, whose
  // skipFrame and extraFrames carry the wish for redrawing out of the procedure. The taskbar
  // message ids below are filled during WM_CREATE and stay 0 until then.
  std::atomic<int> _registerOnce { 1 };
  UINT _taskbarCreated = 0, _taskbarButtonCreated = 0;

  // The interface class that Windows gives HID devices; WM_DEVICECHANGE compares against it so
  // that other device interfaces do not wake the controller thread.
  const GUID _GUID_DEVINTERFACE_HID = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

  // Undoes both ways of putting the window away. A window sent to the tray was minimised and then
  // hidden, so SW_SHOW alone brings it back still iconic and the IsIconic test then restores it.
  // With alwaysRestore false a maximised window keeps its size, because SW_RESTORE is sent only to
  // a minimised one. The main window must exist; both callers check that first.
  void _ShowAndActivate (bool alwaysRestore)
  {
    PELA_State_s& st = PELA_State ();
    HWND w = NARO_ImGui_hWnd;
    if (st.hiddenToTray)
    {
      st.hiddenToTray = false;
      ShowWindow (w, SW_SHOW);
    }
    if (alwaysRestore || IsIconic (w))
      ShowWindow (w, SW_RESTORE);
    // The activation calls below are best effort: Windows may refuse the foreground to a process,
    // so a failure is logged and the next call is still tried.
    if (!UpdateWindow (w))
      LOG_DEBUG << "UpdateWindow ( ) failed!";
    if (!SetForegroundWindow (w))
      LOG_DEBUG << "SetForegroundWindow ( ) failed!";
    if (SetActiveWindow (w) == nullptr)
      LOG_DEBUG << "SetActiveWindow ( ) failed: " << NARO_Util_GetErrorAsWStr (GetLastError ());
    if (!BringWindowToTop (w))
      LOG_DEBUG << "BringWindowToTop ( ) failed: " << NARO_Util_GetErrorAsWStr (GetLastError ());
  }

  bool _IsOwnViewportWindow (HWND w)
  {
    // The null test matters before the main window exists: a point over no window gives null,
    // which would otherwise equal the null NARO_ImGui_hWnd.
    return w != nullptr && w == NARO_ImGui_hWnd;
  }
}

UINT PELA_TaskbarCreatedMessage (void) { return _taskbarCreated; }
UINT PELA_TaskbarButtonCreatedMessage (void) { return _taskbarButtonCreated; }

// NARO_Notify_hWnd must already be set, since the notifications are bound to that window; they
// arrive in the WM_DEVICECHANGE case of NARO_WndProc.
bool PELA_DeviceNotification_Register (void)
{
  // The start-up goes on either way: without the registration a controller plugged in
  // later is found only when the pump registers again.
  const bool registered = NARO_GamePadInputHelper::GetInstance ().RegisterDevNotification (NARO_Notify_hWnd);
  if (registered)
    LOG_VERBOSE << "[Controllers] The notification window receives HID device notifications.";
  else
    LOG_WARNING << "[Controllers] Registering the notification window for HID device notifications failed: "
                << NARO_Util_GetErrorAsWStr (GetLastError ());
  return registered;
}

// Cases that break reach the frame request at the end and return 0, so the caller carries on with
// its own switch. Cases that return early skip that request.
LRESULT NARO_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  PELA_State_s& st = PELA_State ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  switch (msg)
  {
  case WM_DESTROY:
    PostQuitMessage (0);
    break;
  case WM_QUERYENDSESSION:
    LOG_INFO << "System in querying if we can shut down!";
    return 1;
  case WM_ENDSESSION:
    // wParam is 0 when the session is not ending after all, for example because another program
    // refused; the viewer then keeps running.
    if (wParam == 1)
    {
      LOG_INFO << "Received system shutdown signal!";
      st.quit = true;
    }
    break;
  case WM_QUIT:
    st.quit = true;
    break;
  case WM_SETTINGCHANGE:
    // Applies only while iStyle is 0. lParam may be null in this broadcast, so it is tested before
    // being read as a string, and the comparison ignores case.
    if (lParam != 0 && s.iStyle == 0 &&
        CompareStringOrdinal (reinterpret_cast<const wchar_t*> (lParam), -1, L"ImmersiveColorSet", -1, TRUE) == CSTR_EQUAL)
    {
      // The viewer's own style (its grips, its app-mode rule), then the chrome of the
      // new theme: the window attributes take the new border colour.
      const bool before = s._lightStyle;
      PELA_ImGui_SetStyle ();
      if (before != s._lightStyle)
      {
        LOG_VERBOSE << "Detected a color change through a ImmersiveColorSet broadcast.";
        PELA_MainWindow_UpdateAttributes ();
      }
    }
    break;
  case WM_COPYDATA:
  {
    std::wstring path;
    // The record is checked and copied into path before anything else; the sender's buffer is
    // valid only while this message is being handled.
    if (!PELA_ReadPathRecord (reinterpret_cast<const COPYDATASTRUCT*> (lParam), &path))
      return 0;
    const HWND sender = reinterpret_cast<HWND> (wParam);
    if (!PELA_IsAcceptedSender (sender))
    {
      LOG_WARNING << "[Hand-over] Refused a path from a window of another program.";
      return 0;
    }
    PELA_Viewer ().path_to_open = path;
    PELA_Viewer ().downloading  = false;
    LOG_VERBOSE << "WM_COPYDATA: " << path;
    // Without a main window the path is still stored in the viewer state; only the activation is
    // left out.
    if (NARO_ImGui_hWnd != nullptr)
      _ShowAndActivate (false);
    PELA_Viewer ().previewWhileLoading = false;
    return 1;
  }
  case WM_DISPLAYCHANGE:
    NARO_MonitorsChanged = true;
    NARO_Util_ForgetUnlistedWhiteMonitor ();
    PELA_Util_GetMonitorHzPeriod (MONITOR_DEFAULTTONEAREST);
    break;
  case WM_GETICON:
    // Marks the frame as skippable, as an icon query changes nothing on screen. The result 1 makes
    // the caller answer at once, without default processing.
    st.skipFrame = true;
    return 1;
  case WM_TIMER:
    // Added for any timer in advance; the hover-tip branch takes the same amount back when the tip
    // is not wanted.
    st.extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
    if (wParam == PELA_TIMER_HOVER_TIP)
    {
      POINT pt = { };
      GetCursorPos (&pt);
      // WindowFromPoint can return a child window, so its root is what gets compared with the main
      // window.
      HWND under = GetAncestor (WindowFromPoint (pt), GA_ROOT);
      if (!(_IsOwnViewportWindow (under) && PELA_HoverTipPending ()))
      {
        // With skipFrame set, the request at the end of the procedure adds nothing either, so a
        // hover timer that fires with the pointer elsewhere leaves extraFrames as it was.
        st.skipFrame = true;
        st.extraFrames -= PELA_FRAMES_AFTER_ACTIVITY;
      }
      // Windows timers repeat until killed; this one is meant to fire once for each time it is
      // set.
      KillTimer (hWnd, PELA_TIMER_HOVER_TIP);
    }
    break;
  case WM_POWERBROADCAST:
    if (wParam == PBT_APMSUSPEND)
      LOG_INFO << "System is suspending operation.";
    else if (wParam == PBT_APMRESUMEAUTOMATIC)
      LOG_DEBUG << "Operation is resuming automatically from a low-power state.";
    else if (wParam == PBT_APMRESUMESUSPEND)
      LOG_INFO << "Operation is resuming from a low-power state due to user activity.";
    break;
  case WM_DEVICECHANGE:
    if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam != 0)
    {
      const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*> (lParam);
      // The header's type must be checked before the cast, because only this type of broadcast
      // carries dbcc_classguid.
      if (hdr->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
          IsEqualGUID (reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*> (lParam)->dbcc_classguid, _GUID_DEVINTERFACE_HID))
      {
        NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
        bool wake = true;
        if (wParam == DBT_DEVICEARRIVAL)
          LOG_VERBOSE << "A HID device has arrived, and we need to refresh gamepad connectivity...";
        else if (pad.AnyConnected ())
          LOG_VERBOSE << "A HID device was removed, and we need to refresh gamepad connectivity...";
        else
          wake = false;
        if (wake)
        {
          // The flag is set before the wake, so the thread finds the refresh request when it runs.
          pad.SetRefreshFlag ();
          pad.WakeThread ();
        }
      }
    }
    break;
  case WM_HOTKEY:
    switch (wParam)
    {
    case PELA_HOTKEY_TOGGLE_HDR:     NARO_Util_EnableHDROutput (); break;
    case PELA_HOTKEY_CAPTURE_WINDOW: PELA_CaptureRequest (1); break;
    case PELA_HOTKEY_CAPTURE_REGION: PELA_CaptureRequest (2); break;
    case PELA_HOTKEY_CAPTURE_SCREEN: PELA_CaptureRequest (4); break;
    default: break;
    }
    break;
  case PELA_WM_MINIMIZE:
    if (NARO_ImGui_hWnd == nullptr)
      return 0;
    // Without bCloseToTray this is an ordinary minimise. Otherwise the window is minimised and
    // then hidden, and hiddenToTray keeps a second request from repeating that and tells
    // _ShowAndActivate to show it again.
    if (!s.bCloseToTray)
      ShowWindowAsync (NARO_ImGui_hWnd, SW_MINIMIZE);
    else if (!st.hiddenToTray)
    {
      ShowWindow (NARO_ImGui_hWnd, SW_MINIMIZE);
      ShowWindow (NARO_ImGui_hWnd, SW_HIDE);
      UpdateWindow (NARO_ImGui_hWnd);
      st.hiddenToTray = true;
    }
    break;
  case PELA_WM_RESTORE:
    if (NARO_ImGui_hWnd == nullptr)
      return 0;
    // Tested before _ShowAndActivate, which clears both conditions. Only a window that was already
    // on screen is asked to move to the cursor's monitor.
    if (!st.hiddenToTray && !IsIconic (NARO_ImGui_hWnd))
      st.centreOnCursorMonitor = true;
    _ShowAndActivate (true);
    break;
  case PELA_WM_OPEN_FILE_DIALOG:
    PELA_Viewer ().open_request = 1;
    break;
  case PELA_WM_CAPTURE_WINDOW: PELA_CaptureRequest (1); break;
  case PELA_WM_CAPTURE_REGION: PELA_CaptureRequest (2); break;
  case PELA_WM_CAPTURE_SCREEN: PELA_CaptureRequest (4); break;
  case PELA_WM_WORKER_NOTICE:
    st.extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
    // The values 1 and 2 only ask for frames; any other value also settles the loading state from
    // loadPending.
    if (wParam != 1 && wParam != 2)
    {
      PELA_ViewerState& v = PELA_Viewer ();
      // A load still pending keeps loading true, so the end of an older one does not hide it.
      v.loading = v.loadPending;
      // A download that ended without a file: the failure shows unless a load started since.
      if (!v.loadPending && v.downloading)
      {
        v.downloading  = false;
        v.failed_event = true;
      }
      // The working set is trimmed only once no load is pending, as a running load would soon need
      // those pages again.
      if (!v.loadPending)
      {
        NARO_Util_EmptyWorkingSet ();
        v.previewWhileLoading = false;
      }
    }
    break;
  case PELA_WM_REDRAW_1:
  case PELA_WM_REDRAW_2:
    st.extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
    break;
  case PELA_WM_CONTROLLER_NOTICE:
    // The controller thread follows the focus, so that it sleeps while the viewer is in the
    // background.
    if (st.focused)
      NARO_GamePadInputHelper::GetInstance ().WakeThread ();
    else
      NARO_GamePadInputHelper::GetInstance ().SleepThread ();
    break;
  default:
    break;
  }
  // Messages that reach this point count as activity unless skipFrame is set. Cases that added
  // frames themselves add them a second time here.
  if (NARO_ImGui_hWnd != nullptr && !st.skipFrame)
    st.extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
  return 0;
}

LRESULT CALLBACK NARO_Notify_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  if (s.bDeveloperMode && s.bLoggingDeveloper && s.iLogging >= 6 && ovlog::IsEnabled (ovlog::verbose))
  {
    // snprintf cuts the line to the buffer and terminates it, so a long message name cannot
    // overrun it.
    char line [256];
    const std::string name = NARO_Util_GetWindowMessageAsStr (msg);
    snprintf (line, sizeof (line), "[0x%-4x] [%5u] [%-20s]%s[0x%llx, %lld%s] [0x%llx, %lld]", msg, msg, name.c_str (),
              hWnd == NARO_Notify_hWnd ? " [NARO_Notify_hWnd] " : " ", static_cast<unsigned long long> (wParam),
              static_cast<long long> (wParam), reinterpret_cast<HWND> (wParam) == NARO_Notify_hWnd ? ", NARO_Notify_hWnd" : "",
              static_cast<unsigned long long> (lParam), static_cast<long long> (lParam));
    LOG_VERBOSE << line;
  }

  if (NARO_WndProc (hWnd, msg, wParam, lParam) != 0)
    return 1;

  switch (msg)
  {
  case WM_RENDERFORMAT:
    LOG_VERBOSE << "WM_RENDERFORMAT: " << static_cast<UINT> (wParam);
    // For this message the program that asks for the data already holds the clipboard open, so it
    // must not be opened here.
    PELA_Clipboard_Render (static_cast<UINT> (wParam));
    return 0;
  case WM_RENDERALLFORMATS:
  {
    LOG_VERBOSE << "WM_RENDERALLFORMATS";
    bool asFile = false;
    if (!PELA_Clipboard_HasPendingImage (&asFile))
      return 0;
    // Unlike WM_RENDERFORMAT, the owner has to open the clipboard itself here. Ownership is tested
    // after opening, as another program may have taken the clipboard in the meantime.
    if (!OpenClipboard (hWnd))
      return 0;
    if (GetClipboardOwner () == hWnd)
      PELA_Clipboard_Render (asFile ? CF_HDROP : CF_BITMAP);
    CloseClipboard ();
    return 0;
  }
  case WM_DESTROYCLIPBOARD:
    PELA_Image_ClearClipboardCache ();
    return 0;
  case WM_CREATE:
  {
    int expected = 1;
    // The exchange succeeds for the first window only, so a notification window created later
    // keeps the ids already registered.
    if (_registerOnce.compare_exchange_strong (expected, 0))
    {
      _taskbarCreated       = RegisterWindowMessageW (L"TaskbarCreated");
      _taskbarButtonCreated = RegisterWindowMessageW (L"TaskbarButtonCreated");
    }
    break;
  }
  case WM_COMMAND:
    switch (LOWORD (wParam))
    {
    case PELA_CMD_EXIT:
      // Exit goes through the main window's WM_CLOSE; the other commands are posted back to this
      // window and handled in NARO_WndProc once the menu command has returned.
      if (NARO_ImGui_hWnd != nullptr)
        PostMessageW (NARO_ImGui_hWnd, WM_CLOSE, 0, 0);
      break;
    case PELA_CMD_OPEN:           PostMessageW (NARO_Notify_hWnd, PELA_WM_OPEN_FILE_DIALOG, 0, 0); break;
    case PELA_CMD_CAPTURE_REGION: PostMessageW (NARO_Notify_hWnd, PELA_WM_CAPTURE_REGION, 0, 0); break;
    case PELA_CMD_CAPTURE_SCREEN: PostMessageW (NARO_Notify_hWnd, PELA_WM_CAPTURE_SCREEN, 0, 0); break;
    default: break;
    }
    break;
  case PELA_WM_NOTIFY_ICON:
    PELA_State ().skipFrame = true;
    if (NARO_Notify_HandleIconMessage (hWnd, lParam, NARO_NotifyMenu, NARO_Notify_hWnd, PELA_WM_RESTORE))
      return 0;
    break;
  default:
    // An id is 0 until registered, and message 0 is WM_NULL; without the first test a WM_NULL
    // would pass for a taskbar message.
    if (msg != 0 && msg == _taskbarCreated)
    {
      // A new taskbar does not know the old icon, so the icon is removed and added again.
      NARO_Notify_DeleteIcon ();
      NARO_Notify_CreateIcon ();
    }
    else if (msg != 0 && msg == _taskbarButtonCreated)
      PELA_Notify_RefreshIcon ();
    break;
  }
  return DefWindowProcW (hWnd, msg, wParam, lParam);
}
