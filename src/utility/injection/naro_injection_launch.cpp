// Launch resolution of one executable, the start-service hotkey and the module test.
#include "naro_injection.h"

#include <shlwapi.h>
#include <tlhelp32.h>

#include <filesystem>

#include "../games/naro_app_record.h"
#include "../games/naro_file_detection.h"
#include "../games/naro_launch_behaviors.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_l10n.h"
#include "../ov_utility/naro_util_process.h"
#include "../ov_utility/naro_util_text.h"
#include "../ov_utility/ov_text.h"

namespace
{
  // Decides whether and how the service is used for an executable, and acts on the hotkey for the
  // program in the foreground. The decision combines stored launch behaviors, marker files,
  // detected anti-cheat and the blacklist. The hotkey finds the foreground process, turns away
  // those that are no games, updates the user lists and then starts the service, restarts it or
  // leaves it running. A restart is stored in pendingRestart first, and further key presses are
  // ignored while it is active.
  constexpr const wchar_t* _StoreClients [] = {
    L"NARO.exe", L"steam.exe", L"steamwebhelper.exe", L"EpicGamesLauncher.exe", L"EpicWebHelper.exe",
    L"GalaxyClient.exe", L"EADesktop.exe", L"EALauncher.exe", L"upc.exe", L"UbisoftConnect.exe",
    L"Battle.net.exe", L"itch.exe", L"kitch.exe", L"Amazon Games UI.exe", L"XboxPcApp.exe",
    L"Playnite.DesktopApp.exe", L"Playnite.FullscreenApp.exe" };

  // Either field can identify a game: the app ID when the caller knows it, otherwise the file
  // name.
  struct _KnownCrash { const wchar_t* appId; const wchar_t* executable; };
  constexpr _KnownCrash _SteamAppIdCrashes [] = { { L"3375780", L"sora_1st.exe" } };

  std::wstring _FileName (const std::wstring& path)
  {
    const size_t slash = path.find_last_of (L"\\/");
    return slash == std::wstring::npos ? path : path.substr (slash + 1);
  }

  // A function set in the ops table answers in place of the system query. Callers in this file
  // treat any result other than 0 as elevated, including the case where the process cannot be
  // accessed.
  int32_t _IsProcessAdmin (DWORD pid)
  {
    const naro_injection_ops_s& ops = NARO_Injection_Ops ();
    return ops.isProcessAdmin != nullptr ? ops.isProcessAdmin (pid) : NARO_Util_IsProcessAdmin (pid);
  }
  bool _LauncherElevated (void)
  {
    const naro_injection_ops_s& ops = NARO_Injection_Ops ();
    return ops.launcherElevated != nullptr ? ops.launcherElevated ()
                                           : NARO_Util_IsProcessAdmin (GetCurrentProcessId ()) == NARO_ProcessAdmin_Yes;
  }

  // Only the title is translated here, so the text must arrive ready to show. Without a hook
  // nothing is shown.
  void _Balloon (const std::string& text, const char* title)
  {
    const naro_injection_hooks_s& h = NARO_Injection_Hooks ();
    if (h.showBalloon != nullptr)
      h.showBalloon (1, OV_UTF8ToWide (text), NARO_L10n::GetInstance ().TranslateWide (nullptr, title));
  }
}

// Settings stored for the executable come first; marker files and known crashes only fill values
// that are still 0. The blacklist is tested last and kept apart from "disabled", so callers can
// tell the two reasons from each other.
NARO_InjectionContext::resolved_behaviors_s NARO_InjectionContext::ResolveServiceFor (const std::wstring& path, const std::wstring& appId)
{
  launch_behaviors_s b = NARO_LaunchBehaviors_Read (path, false);
  namespace fs = std::filesystem;
  const fs::path exe (path);
  const std::wstring folder = exe.parent_path ().wstring ();
  const std::wstring stem   = exe.stem ().wstring ();

  // Remembered now because the deny marker may change b.service next. The anti-cheat default
  // further down applies only if the user has stored no choice, so an explicit setting wins over
  // it.
  const bool serviceUnset = b.service == 0;
  if (serviceUnset && PathFileExistsW (_GetDenyMarkerPath (path).c_str ()))
    b.service = NARO_Service_Disabled;
  // For C:\Games\Foo\bar.exe the marker is C:\Games\Foo\Orvane.admin.bar.
  if (b.elevation == 0 && PathFileExistsW (OV_FormatStringW (L"%s\\Orvane.admin.%ws", folder.c_str (), stem.c_str ()).c_str ()))
    b.elevation = NARO_Elevation_Elevated;
  if (b.steam_appid_txt == 0)
  {
    // An empty ID or "0" counts as unknown, and the file name is compared instead. With a known ID
    // the name is not looked at, so a renamed executable is still recognised.
    const bool byId = !appId.empty () && appId != L"0";
    const std::wstring name = _FileName (path);
    for (const _KnownCrash& k : _SteamAppIdCrashes)
      if (byId ? appId == k.appId : _wcsicmp (name.c_str (), k.executable) == 0)
      {
        LOG_INFO << "The game is known to crash if steam_appid.txt is present, so launcher mode removes the file by default.";
        b.steam_appid_txt = 1;
        break;
      }
  }
  LOG_INFO << "Launch behaviors: auto-stop " << b.auto_stop << ", service " << b.service << ", elevation " << b.elevation
           << ", steam_appid.txt " << b.steam_appid_txt << ", blacklist " << b.ignore_blacklist;

  resolved_behaviors_s r;
  r.disabled = b.service == NARO_Service_Disabled;
  if (serviceUnset)
  {
    // A null result says nothing about anti-cheat and leaves the decision as it is.
    const NARO_FileDetection::result_ptr found = NARO_FileDetection::Peek (path);
    if (found != nullptr && found->HasKind (NARO_FileDetection::AntiCheat))
    {
      LOG_INFO << "Orvane is disabled by default as anti-cheat was detected in the game's files.";
      r.disabled = true;
    }
  }
  r.blacklisted         = TestUserList (OV_WideToUTF8 (path), false);
  // Set only when there is something to override. With disabled true, blacklisted false and the
  // override on, ignoreBlacklist and useService both become true while disabled stays true; with
  // neither reason present the override has no effect.
  r.ignoreBlacklist     = b.ignore_blacklist == NARO_IgnoreBlacklist_On && (r.disabled || r.blacklisted);
  r.useService          = (!r.disabled && !r.blacklisted) || r.ignoreBlacklist;
  r.elevated            = b.elevation == NARO_Elevation_Elevated ? 1 : 0;
  r.autoStopBehavior    = b.auto_stop;
  r.removeSteamAppIdTxt = b.steam_appid_txt == 1 ? 1 : 0;
  return r;
}

std::wstring NARO_InjectionContext::_GetWindowsDirectory (void)
{
  static const std::wstring folder = [] {
    wchar_t buffer [MAX_PATH] = { };
    const UINT n = GetWindowsDirectoryW (buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
      return std::wstring ();
    std::wstring f (buffer, n);
    if (f.back () != L'\\')
      f += L'\\';
    return f;
  } ();
  return folder;
}

int NARO_InjectionContext::_IsDllLoadedInProcess (DWORD pid)
{
  return _IsModuleLoadedInProcess (pid, { L"Orvane32.dll", L"Orvane64.dll" });
}

// Answers 1 if one of the modules is loaded, 0 if none is or the process is gone, and -1 if it
// cannot be told. Callers must not use the result as a plain boolean, because -1 would read as
// true.
int NARO_InjectionContext::_IsModuleLoadedInProcess (DWORD pid, std::initializer_list<const wchar_t*> names)
{
  // The snapshot function takes PID 0 as the calling process, which would test the launcher
  // itself.
  if (pid == 0)
    return 0;
  HANDLE snapshot = INVALID_HANDLE_VALUE;
  DWORD error = NO_ERROR;
  // ERROR_BAD_LENGTH can be passing, when the module list changes while it is being read, so only
  // that error is worth another of the three attempts.
  for (int attempt = 0; attempt < 3; ++attempt)
  {
    snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid);
    if (snapshot != INVALID_HANDLE_VALUE)
      break;
    error = GetLastError ();
    if (error != ERROR_BAD_LENGTH)
      break;
  }
  if (snapshot == INVALID_HANDLE_VALUE)
  {
    if (error == ERROR_INVALID_PARAMETER)
      return 0;
    // Some systems answer a gone process with another error: ask for the process itself.
    HANDLE process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
      return GetLastError () == ERROR_INVALID_PARAMETER ? 0 : -1;
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so its exit
    // code decides.
    const bool ended = GetExitCodeProcess (process, &code) && code != STILL_ACTIVE;
    CloseHandle (process);
    return ended ? 0 : -1;
  }

  int found = 0;
  MODULEENTRY32W entry = { };
  // Module32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof (entry);
  for (BOOL more = Module32FirstW (snapshot, &entry); more; more = Module32NextW (snapshot, &entry))
  {
    // szModule is the bare file name, so the names passed in need their extension but no folder.
    for (const wchar_t* name : names)
      if (_wcsicmp (entry.szModule, name) == 0)
        found = 1;
    if (found == 1)
      break;
  }
  CloseHandle (snapshot);
  return found;
}

// Asks the framework itself which processes it is active in, which is stricter than having the
// library loaded. The library must have the launcher's own bitness to be loadable here. A failed
// load or a missing export counts as inactive.
bool NARO_InjectionContext::IsActiveInProcess (DWORD pid)
{
#ifdef _WIN64
  const std::wstring library = OV_FormatStringW (L"%ws\\Orvane64.dll", installFolder.c_str ());
#else
  const std::wstring library = OV_FormatStringW (L"%ws\\Orvane32.dll", installFolder.c_str ());
#endif
  HMODULE module = LoadLibraryW (library.c_str ());
  if (module == nullptr)
  {
    LOG_WARNING << "Could not load " << library << " to check for injected processes: "
                << NARO_Util_GetErrorAsWStr (GetLastError ());
    return false;
  }
  using get_pids_pfn = size_t (*)(uint32_t*, size_t);
  const get_pids_pfn get = reinterpret_cast<get_pids_pfn> (reinterpret_cast<void*> (GetProcAddress (module, "OVX_GetInjectedPIDs")));
  bool active = false;
  if (get != nullptr)
  {
    uint32_t pids [32] = { };
    // The returned count is capped at the array's size, so a larger total cannot lead the loop
    // past the end of pids.
    const size_t n = std::min<size_t> (get (pids, 32), 32);
    for (size_t i = 0; i < n && !active; ++i)
      active = pids [i] == pid;
  }
  FreeLibrary (module);
  return active;
}

// Stores the request and the details for the balloon before asking for the stop, so they are in
// place by the time the service's state changes. Nothing is started here.
void NARO_InjectionContext::_RestartServiceFor (DWORD pid, HWND hwnd, bool autoStop, bool elevated, int behavior,
                                                const std::string& fileName, bool newlyWhitelisted)
{
  whitelistedName     = fileName;
  bWhitelistedBalloon = newlyWhitelisted;
  pendingRestart = { };
  pendingRestart.active           = true;
  pendingRestart.autoStop         = autoStop;
  pendingRestart.elevated         = elevated;
  pendingRestart.autoStopBehavior = behavior;
  pendingRestart.pid              = pid;
  pendingRestart.hwnd             = hwnd;
  pendingRestart.requestedAt      = NARO_FrameClock32 ();
  LOG_INFO << "Restarting the service, so Orvane is ejected from the process (PID "
           << pid << ") and injected again...";
  _StartStopInject (true, false, false, 0);
}

// Each early return settles one case: missing files, a change under way, a process that is no
// game, or one where the framework is already active. Only after these are the lists changed and
// the service's state and elevation considered.
void NARO_InjectionContext::StartServiceForForeground (void)
{
  LOG_INFO << "The Start Service hotkey was pressed.";
  if (!bHasServlet)
  {
    LOG_ERROR << "The injection service could not be started due to missing critical files! Please reinstall Orvane using the latest installer.";
    return;
  }
  if (pendingRestart.active || IsPending ())
  {
    LOG_INFO << "The service is already changing its state; the hotkey was ignored.";
    return;
  }

  const naro_injection_ops_s& ops = NARO_Injection_Ops ();
  const HWND window = ops.foregroundWindow != nullptr ? ops.foregroundWindow () : GetForegroundWindow ();
  DWORD pid = 0;
  if (window != nullptr)
    GetWindowThreadProcessId (window, &pid);
  std::wstring path;
  if (pid != 0)
    if (HANDLE process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid))
    {
      wchar_t buffer [520] = { };
      // Holds the capacity on the way in and the length without terminator on the way out. If the
      // query fails, path stays empty and the process is turned away below.
      DWORD size = ARRAYSIZE (buffer);
      if (QueryFullProcessImageNameW (process, 0, buffer, &size))
        path.assign (buffer, size);
      CloseHandle (process);
    }
  const std::wstring fileName = _FileName (path);
  const std::wstring windows  = _GetWindowsDirectory ();

  // The first test that applies gives the reason. A refused process is not whitelisted, but the
  // service is still started if it was stopped.
  const char* reason = nullptr;
  if (window == nullptr || pid == 0 || window == GetShellWindow () || window == GetDesktopWindow ())
    reason = "there is no foreground window, or it is the desktop";
  else if (pid == GetCurrentProcessId ())
    reason = "it is NARO";
  else if (path.empty ())
    reason = "the path of its executable could not be retrieved";
  else if (!windows.empty () && _wcsnicmp (path.c_str (), windows.c_str (), windows.size ()) == 0)
    reason = "it is a part of Windows";
  else
    for (const wchar_t* client : _StoreClients)
      if (_wcsicmp (fileName.c_str (), client) == 0)
      {
        reason = "it is a store client or launcher";
        break;
      }
  if (reason != nullptr)
  {
    LOG_INFO << "The process of the foreground window (" << (path.empty () ? std::wstring (L"unknown") : path)
             << ") was not whitelisted, as " << reason << ".";
    if (runState == Stopped)
      _StartStopInject (false, true, false, 0);
    else
      LOG_INFO << "The service is already running.";
    return;
  }
  LOG_INFO << "The process of the foreground window: " << path << " (PID " << pid << ")";

  if (IsActiveInProcess (pid))
  {
    LOG_INFO << "Orvane is already active in the process; the hotkey was ignored.";
    _Balloon (NARO_L10n_Format ("Press {0} while in-game.", NARO_IniEditor_GetControlPanelToggle ()),
              "Orvane is already injected into your game!");
    return;
  }

  const resolved_behaviors_s r = ResolveServiceFor (path, std::wstring ());
  const std::string utf8 = OV_WideToUTF8 (path);
  // Stays false if the path was already covered, be it by a built-in pattern such as SteamApps or
  // by the user's list. It decides below on a balloon and on a restart in doubtful cases.
  bool newlyWhitelisted = false;
  if (r.disabled || r.blacklisted)
  {
    LOG_INFO << "The executable has already been blacklisted but the service will be started anyway since the user requested it.";
    if (r.disabled)
      BlacklistExecutable (path);
  }
  else if (TestUserList (utf8, true))
    LOG_INFO << "The executable is already whitelisted.";
  else if (WhitelistPath (utf8))
  {
    LOG_INFO << "Added the executable to the whitelist.";
    newlyWhitelisted = true;
  }
  else
    LOG_ERROR << "Could not add the executable to the whitelist!";

  const bool launcherElevated = _LauncherElevated ();
  bool elevate = r.elevated != 0;
  // A service without elevation cannot reach an elevated process. An unknown state counts as
  // elevated here, and an elevated launcher makes the step needless.
  if (!elevate && !launcherElevated && _IsProcessAdmin (pid) != 0)
  {
    LOG_INFO << "The process is elevated (or cannot be accessed), so the service is elevated as well.";
    elevate = true;
  }

  const std::string name = OV_WideToUTF8 (fileName);
  if (runState == Stopped)
  {
    whitelistedName     = name;
    bWhitelistedBalloon = newlyWhitelisted;
    _StartStopInject (false, true, elevate, r.autoStopBehavior);
    return;
  }

  // The 64-bit host is asked if there is one, otherwise the 32-bit host. An unknown answer counts
  // as elevated, which avoids restarting the service for elevation without need.
  const bool serviceElevated = launcherElevated || _IsProcessAdmin (pid64 != 0 ? pid64 : pid32) != 0;
  const int loaded = _IsDllLoadedInProcess (pid);
  bool restart = false;
  // The process was found inactive above, so a loaded library has to be ejected and injected
  // again. If loading cannot be told (-1), only a fresh whitelist entry justifies the restart;
  // otherwise each press of the hotkey would restart the service.
  if (!r.disabled && !r.blacklisted && (loaded == 1 || (loaded == -1 && newlyWhitelisted)))
  {
    LOG_INFO << "Orvane is loaded in the process, but inactive.";
    restart = true;
  }
  if (elevate && !serviceElevated)
  {
    LOG_INFO << "The running service is not elevated.";
    restart = true;
  }
  if (restart)
    _RestartServiceFor (pid, window, bAutoStopActive, elevate || serviceElevated, r.autoStopBehavior, name, newlyWhitelisted);
  else if (newlyWhitelisted)
    _Balloon (NARO_L10n_Format ("{0} was added to the whitelist.", name), "Orvane is ready to be injected into your game!");
  else
    LOG_INFO << "The service is already running, and there is nothing else to do.";
}
