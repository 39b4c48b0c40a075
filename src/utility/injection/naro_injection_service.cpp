// Starting and stopping the service hosts, auto-stop and the acknowledgement events.
#include "naro_injection.h"

#include <shellapi.h>
#include <shlobj.h>

#include "utility/ov_utility/naro_messages.h"
#include "../games/naro_app_record.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_registry_settings.h"
#include "../ov_utility/naro_shell.h"
#include "../ov_utility/naro_util_text.h"
#include "../ov_utility/ov_text.h"

// Runs the two service host executables through the shell and keeps the timers, named events and
// run state that follow them. _StartStopInject drives it: it ends polling, prepares the data
// folder, launches the hosts and, unless the launch was cancelled, sets auto-stop, the run state
// and the Ex events in that order. _SetAutoStop can also run alone, when the user changes the
// setting while the service is up. Timers hang on the window that a hook supplies, or on no window
// if there is no hook.
static HWND _NotifyWindow (void)
{
  const naro_injection_hooks_s& h = NARO_Injection_Hooks ();
  return h.notifyWindow != nullptr ? h.notifyWindow () : nullptr;
}

// The event is auto-reset and starts unsignalled, so one satisfied wait uses up a signal.
static HANDLE _CreateAckEvent (const wchar_t* name)
{
  // Local namespace, default security: the framework's side opens it by name.
  return CreateEventW (nullptr, FALSE, FALSE, name);
}

// Clearing the caller's handle makes a second close do nothing and lets the null tests elsewhere
// mean "no event".
static void _Close (HANDLE& h)
{
  if (h != nullptr)
    CloseHandle (h);
  h = nullptr;
}

void NARO_InjectionContext::_CreateInjectAckExEvent (void)
{
  _Close (hInjectAckEx);
  hInjectAckEx = _CreateAckEvent (NARO_EVENT_INJECT_ACK_EX);
}

void NARO_InjectionContext::_CreateInjectExitAckExEvent (void)
{
  _Close (hInjectExitAckEx);
  hInjectExitAckEx = _CreateAckEvent (NARO_EVENT_INJECT_EXIT_ACK_EX);
}

bool NARO_InjectionContext::_LaunchHost (const wchar_t* host, const wchar_t* verb, const wchar_t* parameters)
{
  // Both strings must outlive the shell call, because sei keeps bare pointers into them. The
  // host's working folder is the data folder, which can differ from the folder of the executable.
  const std::wstring file = ServletFolder () + host;
  const std::wstring work = DataServletFolder ();
  SHELLEXECUTEINFOW sei = { };
  sei.cbSize       = sizeof (sei);
  // NOASYNC makes the shell finish the launch before returning, and NO_UI leaves error reporting
  // to the caller.
  sei.fMask        = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS;
  sei.lpVerb       = verb;
  sei.lpFile       = file.c_str ();
  sei.lpParameters = parameters;
  sei.lpDirectory  = work.c_str ();
  sei.nShow        = SW_HIDE;
  return NARO_Util_ShellExecuteEx (&sei) != FALSE;
}

bool NARO_InjectionContext::_StartStopInject (bool stop, bool autoStop, bool elevated, int autoStopBehavior)
{
  LOG_INFO << "Attempting to " << (stop ? "STOP" : "START") << " the service...";

  _KillPollTimer ();

  const std::wstring work = DataServletFolder ();
  if (GetFileAttributesW (work.c_str ()) == INVALID_FILE_ATTRIBUTES)
    SHCreateDirectoryExW (nullptr, work.c_str (), nullptr);

  // Only an elevated start asks for elevation; a stop uses the plain verb even when elevated is
  // set.
  const wchar_t* verb = (elevated && !stop) ? L"RUNAS" : L"OPEN";
  // Clears what the folder work above may have left behind, since the last error is read after the
  // launch.
  SetLastError (NO_ERROR);

  // -1 means not yet decided. The answer is worked out on the first call and then kept as 0 or 1.
  if (proxyEligible == -1)
  {
    const std::shared_ptr<const naro_ov_versions_s> v = GetVersions ();
    proxyEligible = (!v->svc32.empty () && NARO_Util_CompareVersionStringsA (v->svc32_utf8, NARO_PROXY_HOST_VERSION) >= 0 &&
                     ServletFolder () == DataServletFolder ()) ? 1 : 0;
  }

  bool result = false;
#ifdef _WIN64
  // One call to the 32-bit host covers both here, so an elevated start needs a single elevation
  // request instead of two.
  if (proxyEligible == 1 && elevated)
  {
    LOG_VERBOSE << "NAROsvc >= 1.0.2.0 and curDir == workDir. Using Proxy64 call.";
    result = _LaunchHost (L"NAROsvc32.exe", verb, stop ? L"Stop Proxy64" : L"Start Proxy64");
  }
  else
  {
    const wchar_t* parameters = stop ? L"Stop" : L"Start";
    const bool first = _LaunchHost (L"NAROsvc32.exe", verb, parameters);
    // A start goes on to the 64-bit host only if the 32-bit one launched. A stop tries both
    // regardless, so one failure does not leave the other host unasked.
    if (first || stop)
    {
      if (elevated)
        LOG_VERBOSE << "NAROsvc < 1.0.2.0 or curDir != workDir. Using fallback calls.";
      result = _LaunchHost (L"NAROsvc64.exe", verb, parameters);
    }
  }
#else
  result = _LaunchHost (L"NAROsvc32.exe", verb, stop ? L"Stop" : L"Start");
#endif

  const DWORD error = GetLastError ();
  // Declining the elevation prompt ends here, before auto-stop, the run state and the events are
  // changed.
  if (error == ERROR_CANCELLED)
  {
    LOG_INFO << "Operation was cancelled by the user";
    return false;
  }
  if (error != NO_ERROR)
    LOG_ERROR << "An unexpected error occurred: " << NARO_Util_GetErrorAsWStr (error);

  _SetAutoStop (!stop && autoStop, autoStopBehavior);
  runState = stop ? Stopping : Starting;

  if (stop)
  {
    _Close (hInjectAckEx);
    if (!bStoppedByAck)
      _Close (hInjectExitAckEx);
  }
  else
  {
    // Handles that are still open are kept, so only missing events are created.
    if (hInjectAckEx == nullptr)     hInjectAckEx     = _CreateAckEvent (NARO_EVENT_INJECT_ACK_EX);
    if (hInjectExitAckEx == nullptr) hInjectExitAckEx = _CreateAckEvent (NARO_EVENT_INJECT_EXIT_ACK_EX);
    if (uiPollTimer == 0)
      _StartPollTimer (NARO_SERVICE_POLL_MS);
  }

  dwLastPoll = NARO_FrameClock32 ();
  Sleep (30);
  if (result) LOG_INFO  << "The operation was successful.";
  else        LOG_ERROR << "The operation was unsuccessful.";
  return result;
}

void NARO_InjectionContext::_SetAutoStop (bool enable, int autoStopBehavior)
{
  bAutoStopActive = autoStopBehavior == NARO_AutoStop_None ? false : enable;

  const naro_injection_ops_s& ops = NARO_Injection_Ops ();
  if (uiAutoStopTimer != 0)
  {
    // SetTimer without a window ignores the requested id and returns one of its own. An id equal
    // to NARO_TIMER_AUTOSTOP therefore points to a window timer, and KillTimer needs the matching
    // window.
    const HWND window = uiAutoStopTimer == NARO_TIMER_AUTOSTOP ? _NotifyWindow () : nullptr;
    const BOOL killed = ops.killTimer != nullptr ? ops.killTimer (window, uiAutoStopTimer) : KillTimer (window, uiAutoStopTimer);
    if (killed)
      uiAutoStopTimer = 0;
  }
  // Closed even when auto-stop stays on, because the new behaviour may need the event of the other
  // name.
  _Close (hInjectAck);

  if (!bAutoStopActive)
    return;
  const bool onExit = autoStopBehavior == NARO_AutoStop_OnGameExit ||
                      (autoStopBehavior == NARO_AutoStop_Setting && NARO_RegistrySettings::GetInstance ().iAutoStopBehavior == 2);
  hInjectAck = _CreateAckEvent (onExit ? NARO_EVENT_INJECT_EXIT_ACK : NARO_EVENT_INJECT_ACK);
  if (uiAutoStopTimer == 0)
    uiAutoStopTimer = ops.setTimer != nullptr
                        ? ops.setTimer (_NotifyWindow (), NARO_TIMER_AUTOSTOP, NARO_SERVICE_AUTOSTOP_TIMER_MS, InjectionTimerProc)
                        : SetTimer (_NotifyWindow (), NARO_TIMER_AUTOSTOP, NARO_SERVICE_AUTOSTOP_TIMER_MS, InjectionTimerProc);
}

void NARO_InjectionContext::ToggleAutoStop (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // The registry value is the inverse of the setting: with bAutoStop false, "disable" is stored as
  // true.
  s.regKVDisableAutoStop.putValue (!s.bAutoStop);
  if (bCurrentState)
    _SetAutoStop (s.bAutoStop, 0);
}
