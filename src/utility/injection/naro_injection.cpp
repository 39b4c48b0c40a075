// The controller's run state: construction, the PID-file poll and its state machine, the
// restart of the service for a game, timers, the tray icon, taskbar overlay and summary.
#include "naro_injection.h"

#include <shlwapi.h>

#include <cstdio>
#include <share.h>

#include <imgui.h>

#include "utility/ov_utility/naro_messages.h"
#include "../games/naro_app_record.h"
#include "../naro_imgui/naro_imgui_style.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_l10n.h"
#include "../ov_utility/naro_path_cache.h"
#include "../ov_utility/naro_registry_settings.h"
#include "../ov_utility/naro_util_process.h"
#include "../ov_utility/naro_wm_names.h"
#include "../ov_utility/ov_text.h"

// ---- Hooks and seams ------------------------------------------------------------------------

static naro_injection_hooks_s& _Hooks (void) { static naro_injection_hooks_s h; return h; }
static naro_injection_ops_s&   _Ops   (void) { static naro_injection_ops_s o;   return o; }

void NARO_Injection_SetHooks (const naro_injection_hooks_s& hooks) { _Hooks () = hooks; }
const naro_injection_hooks_s& NARO_Injection_Hooks (void) { return _Hooks (); }
void NARO_Injection_SetOps (const naro_injection_ops_s& ops) { _Ops () = ops; }
const naro_injection_ops_s& NARO_Injection_Ops (void) { return _Ops (); }

static HWND _NotifyWindow (void) { return _Hooks ().notifyWindow != nullptr ? _Hooks ().notifyWindow () : nullptr; }
static HWND _MainWindow   (void) { return _Hooks ().mainWindow   != nullptr ? _Hooks ().mainWindow ()   : nullptr; }

static UINT_PTR _SetTimer (HWND window, UINT_PTR id, UINT ms, TIMERPROC proc)
{
  return _Ops ().setTimer != nullptr ? _Ops ().setTimer (window, id, ms, proc) : SetTimer (window, id, ms, proc);
}
static BOOL _KillTimer (HWND window, UINT_PTR id)
{
  return _Ops ().killTimer != nullptr ? _Ops ().killTimer (window, id) : KillTimer (window, id);
}

// Kills a timer of the notification window (when its id is the window timer's) or a
// thread timer; the id is cleared when that succeeded.
static void _KillServiceTimer (UINT_PTR& timer, UINT windowId)
{
  if (timer == 0)
    return;
  const BOOL killed = (timer == windowId) ? _KillTimer (_NotifyWindow (), timer) : _KillTimer (nullptr, timer);
  if (killed)
    timer = 0;
}

static void _Balloon (const char* text, const char* title)
{
  if (_Hooks ().showBalloon == nullptr)
    return;
  NARO_L10n& l10n = NARO_L10n::GetInstance ();
  _Hooks ().showBalloon (1, l10n.TranslateWide (nullptr, text), l10n.TranslateWide (nullptr, title));
}
static void _BalloonFormatted (const char* text, const std::string& argument, const char* title)
{
  if (_Hooks ().showBalloon == nullptr)
    return;
  _Hooks ().showBalloon (1, OV_UTF8ToWide (NARO_L10n_Format (text, argument)),
                         NARO_L10n::GetInstance ().TranslateWide (nullptr, title));
}

// ---- Construction -----------------------------------------------------------------------------

NARO_InjectionContext& NARO_InjectionContext::GetInstance (void)
{
  static NARO_InjectionContext ctx;
  return ctx;
}

static bool _Exists (const std::wstring& path) { return PathFileExistsW (path.c_str ()) != FALSE; }

NARO_InjectionContext::NARO_InjectionContext (void)
{
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  installFolder = paths.installFolder;
  dataFolder    = paths.dataFolder [0] != L'\0' ? std::wstring (paths.dataFolder) : installFolder;
  summaryText   = OV_WideToUTF8 (NARO_SUMMARY_ID);
  versions      = std::make_shared<naro_ov_versions_s> ();

  LOG_VERBOSE << "NARO_InjectionContext RAN!";

  bHasServlet       = _Exists (installFolder + L"\\Servlet");
  bLogonTaskEnabled = _Exists (installFolder + L"\\Servlet\\Orvane.LogOn");
  if (!bLogonTaskEnabled)
    DeleteFileW ((installFolder + L"\\Servlet\\task_inject.bat").c_str ());
#ifdef _WIN64
  bHasServlet = bHasServlet && _Exists (installFolder + L"\\Servlet\\NAROsvc32.exe") && _Exists (installFolder + L"\\Orvane32.dll") &&
                _Exists (installFolder + L"\\Servlet\\NAROsvc64.exe") && _Exists (installFolder + L"\\Orvane64.dll");
#else
  bHasServlet = bHasServlet && _Exists (installFolder + L"\\Servlet\\NAROsvc32.exe") && _Exists (installFolder + L"\\Orvane32.dll");
#endif

  pidFiles [0].path = OV_FormatStringW (L"%ws\\Servlet\\Orvane32.pid", dataFolder.c_str ());
  pidFiles [1].path = OV_FormatStringW (L"%ws\\Servlet\\Orvane64.pid", dataFolder.c_str ());
  LOG_VERBOSE << "Watching 32-bit PID file: " << pidFiles [0].path;
  LOG_VERBOSE << "Watching 64-bit PID file: " << pidFiles [1].path;

  _ApplyPendingDllUpdates ();
  runState = Stopped;
  _LoadUserList (true);
  _LoadUserList (false);
  _RefreshOVDLLVersions ();
}

NARO_InjectionContext::~NARO_InjectionContext (void)
{
  for (HANDLE* h : { &hInjectAck, &hInjectAckEx, &hInjectExitAckEx })
    if (*h != nullptr)
    {
      CloseHandle (*h);
      *h = nullptr;
    }
}

// ---- Timers -----------------------------------------------------------------------------------

void NARO_InjectionContext::_KillPollTimer (void) { _KillServiceTimer (uiPollTimer, NARO_TIMER_SERVICE_STATE); }

void NARO_InjectionContext::_StartPollTimer (uint32_t ms)
{
  uiPollTimer = _SetTimer (_NotifyWindow (), NARO_TIMER_SERVICE_STATE, ms, InjectionTimerProc);
}

void CALLBACK NARO_InjectionContext::InjectionTimerProc (HWND window, UINT message, UINT_PTR id, DWORD)
{
  if (window != nullptr)
  {
    PostMessageW (window, message, id, 0);
    return;
  }
  const HWND notify = _NotifyWindow ();
  if (notify == nullptr)
  {
    PostThreadMessageW (GetCurrentThreadId (), message, id, 0);
    return;
  }
  NARO_InjectionContext& ctx = GetInstance ();
  UINT_PTR mapped = 0;
  if      (id == ctx.uiAutoStopTimer) mapped = NARO_TIMER_AUTOSTOP;
  else if (id == ctx.uiPollTimer)     mapped = NARO_TIMER_SERVICE_STATE;
  if (mapped == 0)
  {
    LOG_DEBUG << "Unrecognized timer ID?!";
    return;
  }
  PostMessageW (notify, WM_TIMER, mapped, 0);
}

// ---- The poll ---------------------------------------------------------------------------------

// One "%li" number of a PID file; 0 when the file holds none.
uint32_t NARO_InjectionContext::_ReadPidFile (const std::wstring& path)
{
  FILE* f = _wfsopen (path.c_str (), L"rt", _SH_DENYNO);
  if (f == nullptr)
    return 0;
  long pid = 0;
  const int read = fwscanf (f, L"%li", &pid);
  fclose (f);
  return read == 1 ? static_cast<uint32_t> (pid) : 0;
}

static bool _ProcessGone (uint32_t pid)
{
  SetLastError (NO_ERROR);
  HANDLE process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  const DWORD error = GetLastError ();
  bool gone = false;
  if (error != ERROR_ACCESS_DENIED)
  {
    DWORD code = 0;
    gone = process == nullptr || !GetExitCodeProcess (process, &code) || code != STILL_ACTIVE;
  }
  if (process != nullptr)
    CloseHandle (process);
  return gone;
}

void NARO_InjectionContext::_ProcessPendingRestart (uint32_t now)
{
  pending_restart_s& r = pendingRestart;
  if (runState != Stopped)
  {
    if (NARO_ClockPassed (now, r.requestedAt + NARO_SERVICE_RESTART_ABANDON_MS))
    {
      LOG_WARNING << "The service did not stop in time; the restart of the service was cancelled.";
      r.active = false;
    }
    return;
  }
  if (r.dllWaitStartedAt == 0)
    r.dllWaitStartedAt = now;
  const uint32_t elapsed = now - r.dllWaitStartedAt;
  const int loaded = _IsDllLoadedInProcess (r.pid);
  bool restart = false;
  if (loaded == 1)
  {
    restart = elapsed >= NARO_SERVICE_RESTART_LOADED_MS;
    if (restart)
      LOG_WARNING << "Orvane is still loaded in the process after 5 seconds; starting the service anyway.";
  }
  else if (loaded == 0)
    restart = true;
  else
    restart = elapsed >= NARO_SERVICE_RESTART_UNKNOWN_MS;

  if (restart)
  {
    r.active = false;
    _StartStopInject (false, r.autoStop, r.elevated, r.autoStopBehavior);
    return;
  }
  if (r.hwnd != nullptr && IsWindow (r.hwnd))
    PostMessageW (r.hwnd, WM_NULL, 0, 0);
  if (uiPollTimer == 0)
    _StartPollTimer (NARO_SERVICE_RESTART_POLL_MS);
}

bool NARO_InjectionContext::_TestServletRunlevel (bool force)
{
  const uint32_t now = NARO_FrameClock32 ();

  // 1. A restart that waits for the stop and for the framework to leave the game.
  if (pendingRestart.active)
    _ProcessPendingRestart (now);

  // 2.-3. Read the PID files when forced, every 500 ms while pending, or when the data
  // folder's Servlet folder changed.  The watch is on the folder the hosts write to.
  const int32_t state = runState.load ();
  const bool watchedClosely = state == Starting || state == Stopping || bHostWithoutFile;
  const bool poll = force || (watchedClosely && NARO_ClockPassed (now, dwLastPoll + NARO_SERVICE_POLL_MS));
  bool go = poll || bHostWithoutFile;   // read again at every pass, never waited for
  const std::wstring watched = DataServletFolder ();
  if (!servletWatch.isRegistered ())
  {
    if (!dataFolder.empty () && GetFileAttributesW (watched.c_str ()) != INVALID_FILE_ATTRIBUTES)
      servletWatch.isSignaled (watched, NARO_Tab_None, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  }
  else if (servletWatch.isSignaled (watched, NARO_Tab_None, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE))
    go = true;
  if (!go)
    return false;

  // 4.-5. The PID files, 32-bit first.
  dwLastPoll = now;
  uint32_t* pids [2] = { &pid32, &pid64 };
  bHostWithoutFile = false;
  const int hostCount = NARO_WATCHES_HOST64 ? 2 : 1;   // the 32-bit launcher knows only the 32-bit host
  for (int i = 0; i < hostCount; ++i)
  {
    uint32_t& pid = *pids [i];
    if (pid == 0 && _Exists (pidFiles [i].path))
      pid = _ReadPidFile (pidFiles [i].path);
    // A host deletes its file as it exits: the folder watch fires just before the process
    // ends, and a host whose termination was refused may live on without it.  It keeps
    // its PID and is looked at again at every poll until it ends; the GUI thread never
    // waits for it.
    if (pid != 0 && !_Exists (pidFiles [i].path) && !_ProcessGone (pid))
      bHostWithoutFile = true;
    if (pid != 0 && _ProcessGone (pid))
    {
      LOG_INFO << "Detected terminated or zombie process (PID: " << pid << "), deleting " << pidFiles [i].path;
      DeleteFileW (pidFiles [i].path.c_str ());
      pid = 0;
    }
  }

  // 6. The state machine.
#ifdef _WIN64
  const bool allUp   = pid32 != 0 && pid64 != 0;
  const bool allDown = pid32 == 0 && pid64 == 0;
#else
  const bool allUp   = pid32 != 0;
  const bool allDown = pid32 == 0;
#endif
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  bool completed = false;
  switch (runState.load ())
  {
    case Starting:
      if (allUp)
      {
        runState      = Running;
        bCurrentState = true;
        if (s.bSuppressLaunchPrompt)
          s.bSuppressLaunchPrompt = false;
        else if (bWhitelistedBalloon && !whitelistedName.empty ())
          _BalloonFormatted ("{0} was added to the whitelist.", whitelistedName, "Orvane is ready to be injected into your game!");
        else if (bAutoStopActive)
          _Balloon ("Please launch a game to continue.", "Orvane is ready to be injected into your game!");
        else
          _Balloon ("The injection service was started.", "Orvane is now being injected into games!");
        whitelistedName.clear ();
        bWhitelistedBalloon = false;
        completed = true;
      }
      break;
    case Stopping:
      if (allDown)
      {
        runState      = Stopped;
        bCurrentState = false;
        if (pendingRestart.active)
          LOG_INFO << "The service was stopped for a restart.";
        else if (bStoppedByAck)
          _BalloonFormatted ("Press {0} while in-game.", NARO_IniEditor_GetControlPanelToggle (), "Orvane has been injected into your game!");
        else
          _Balloon ("The injection service was stopped.", "Orvane will no longer be injected into games.");
        bAutoStopActive = false;
        bStoppedByAck   = false;
        completed = true;
      }
      break;
    case Running:
      if (allDown)
      {
        runState      = Stopped;
        bCurrentState = false;
        _SetTaskbarOverlay (false);
      }
      break;
    case Stopped:
      if (allUp)
      {
        runState      = Running;
        bCurrentState = true;
        _SetTaskbarOverlay (true);
      }
      break;
  }

  if (!completed)
  {
    // 7. One retry of a start or stop that does not show in the PID files.
    const int32_t now_state = runState.load ();
    if (now_state == Starting || now_state == Stopping)
    {
      if (bRetried)
      {
        retryStartedAt = 0;
        return false;
      }
      if (retryStartedAt == 0)
        retryStartedAt = now;
      if (NARO_ClockPassed (now, retryStartedAt + NARO_SERVICE_RETRY_MS))
      {
        bRetried       = true;
        retryStartedAt = 0;
        if (now_state == Starting) _StartStopInject (false, bAutoStopActive, false, 0);
        else                       _StartStopInject (true, false, false, 0);
      }
    }
    else
      retryStartedAt = 0;
    return false;
  }

  // 8. A start or stop completed.
  retryStartedAt = 0;
  bRetried       = false;
  _SetTaskbarOverlay (bCurrentState);
  _KillPollTimer ();
  if (pendingRestart.active)
    _StartPollTimer (NARO_SERVICE_RESTART_POLL_MS);
  return true;
}

// ---- Icon, overlay and summary ---------------------------------------------------------------

void NARO_InjectionContext::_SetTaskbarOverlay (bool running)
{
  _UpdateSummaryStatus (running);
  if (_Hooks ().rebuildMenu != nullptr)
    _Hooks ().rebuildMenu ();
  if (_Hooks ().setTrayIcon != nullptr)
    _Hooks ().setTrayIcon (bCurrentState ? 110 : 107);

  bool shown = false;
  const HWND main = _MainWindow ();
  if (NARO_TaskbarButtonCreatedMsg != 0 && main != nullptr)
  {
    ITaskbarList3* list = nullptr;
    const HRESULT hr = _Ops ().createTaskbarList != nullptr
                         ? _Ops ().createTaskbarList (&list)
                         : CoCreateInstance (CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, reinterpret_cast<void**> (&list));
    if (SUCCEEDED (hr) && list != nullptr)
    {
      HICON icon = LoadIconW (GetModuleHandleW (nullptr), MAKEINTRESOURCEW (NARO_ICON_SERVICE_OVERLAY));
      if (icon != nullptr)
      {
        if (running)
          list->SetOverlayIcon (main, icon, NARO_L10n::GetInstance ().TranslateWide (nullptr, "Davuvedar service is running."));
        else
          list->SetOverlayIcon (main, nullptr, nullptr);
        DestroyIcon (icon);
        shown = running;
      }
      list->Release ();
    }
  }
  bTaskbarOverlayIcon = shown;
}

void NARO_InjectionContext::_UpdateSummaryStatus (bool running)
{
  const bool ui = _Hooks ().uiReady != nullptr ? _Hooks ().uiReady () : ImGui::GetCurrentContext () != nullptr;
  if (!bHasServlet || _MainWindow () == nullptr || !ui)
    return;
  const std::string id = OV_WideToUTF8 (NARO_SUMMARY_ID);
  ImVec4 colour (0.0f, 0.0f, 0.0f, 0.0f);
  if (running)
  {
    colour      = NARO_ImGui_GetStyleColorVec4 (bAutoStopActive ? NARO_Success : NARO_Yellow);
    summaryText = (bAutoStopActive ? "Waiting for game..." : "Running") + id;
  }
  else
    summaryText = std::string (23, ' ') + id;
  summaryColor [0] = colour.x; summaryColor [1] = colour.y; summaryColor [2] = colour.z; summaryColor [3] = colour.w;
  summaryColorDimmed [0] = colour.x * 0.8f; summaryColorDimmed [1] = colour.y * 0.8f;
  summaryColorDimmed [2] = colour.z * 0.8f; summaryColorDimmed [3] = colour.w;
  serviceTooltip = running ? "Click to stop the service" : "Click to start the service";
}
