// Command-line game launch (see naro_launch.h).
#include "naro_launch.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <atomic>
#include <cwctype>

#include "naro_cmdline.h"
#include "naro_d3d11_device.h"
#include "naro_globals.h"
#include "naro_jumplist.h"
#include "../utility/ov_utility/naro_messages.h"
#include "../utility/ov_utility/naro_shell.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/naro_imgui/naro_imgui_toasts.h"
#include "../utility/naro_imgui/naro_imgui_impl_win32.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../stores/Xbox/xbox_library.h"
#include "../utility/injection/naro_injection.h"
#include "../utility/games/naro_env_vars.h"
#include "../utility/games/naro_launch_behaviors.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_elevation.h"
#include "../utility/ov_utility/naro_environment.h"
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/naro_process_launch.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_util_text.h"
#include "../utility/ov_utility/ov_text.h"
#include "../utility/injection/naro_injection.h"

// The record that joins the steps of a launch: a preparation function fills it, and the service
// step, the launch and the jump list update read it. An empty Path means that nothing is prepared.
NARO_StartupLaunch_s NARO_StartupLaunch;
// Zero means that no game process is known. It is a plain number, so it stays usable after the
// process handle is closed.
DWORD                pidForegroundFocusOnExit  = 0;
// While this is null, NARO_Startup_SetGameAsForeground does nothing, even with a known process id.
HWND                 hWndForegroundFocusOnExit = nullptr;

// The structure is 112 bytes in 64-bit builds and 60 in 32-bit ones; a wrong size makes
// ShellExecuteExW refuse the call.
static_assert (sizeof (SHELLEXECUTEINFOW) == (sizeof (void*) == 8 ? 112 : 60), "SHELLEXECUTEINFOW layout");

// The auto-stop behaviour that keeps the launcher running after the service stopped.
static constexpr int32_t _AUTOSTOP_KEEP_RUNNING = 3;
// Windows' ERROR_CANCELLED, the result when the user declines the elevation prompt.
static constexpr DWORD   _ERROR_CANCELLED_CODE  = 1223;

// Null selects the real exit; atomic, so it can be replaced while another thread reads it.
static std::atomic<NARO_ProcessExit_pfn> s_exit { nullptr };

void NARO_Startup_SetProcessExit (NARO_ProcessExit_pfn fn) { s_exit = fn; }

// A replacement function may return, unlike ExitProcess, so callers must leave their own function
// after this call and not count on the process being gone.
void NARO_Startup_EndProcess (UINT code)
{
  if (NARO_ProcessExit_pfn fn = s_exit.load ())
    fn (code);
  else
  {
    // The graphics preload may still be loading libraries: ending under it faults.
    if (!NARO_D3DDllPreload_Finish ())
      LOG_WARNING << "The graphics preload did not finish in time; ending anyway.";
    // Closed after the preload step, whose warning still has to reach the log.
    ovlog::Close ();
    ExitProcess (code);
  }
}

// ---- Pure rules --------------------------------------------------------------------

static std::wstring _Lower (std::wstring_view s)
{
  // Lowering goes character by character and keeps the length, so a position found in the
  // lower-case copy is valid in the original. The parsing below depends on that.
  std::wstring out (s);
  for (wchar_t& c : out)
    c = static_cast<wchar_t> (towlower (c));
  return out;
}

static void _Trim (std::wstring& s)
{
  NARO_Util_TrimLeftW (s);
  NARO_Util_TrimRightW (s);
}

// Removes the quote pair around the first quoted part; an unclosed quote stays.
static void _Unquote (std::wstring& text)
{
  if (text.empty () || text [0] != L'"')
    return;
  const size_t close = text.find (L'"', 1);
  if (close == std::wstring::npos)
    return;
  // Turns "C:\My Games\a.exe" -w, quoted as shown, into C:\My Games\a.exe -w. Quotes further back
  // in the arguments stay.
  text = text.substr (1, close - 1) + text.substr (close + 1);
}

// Cuts key and its value (up to the next space) out of both copies; false when absent.
static bool _CutKey (std::wstring& text, std::wstring& lower, std::wstring_view key, std::wstring* value)
{
  // The search runs on the lower-case copy, so key must be given in lower case and matches any
  // spelling in the command line. Only the first occurrence is cut.
  const size_t at = lower.find (key);
  if (at == std::wstring::npos)
    return false;
  const size_t start = at + key.size ();
  // A value cannot contain a space: it ends at the next one or at the end of the text.
  size_t end = lower.find (L' ', start);
  if (end == std::wstring::npos)
    end = lower.size ();
  // Taken from the original text, so the value keeps its upper and lower case.
  if (value != nullptr)
    *value = text.substr (start, end - start);
  // Both copies lose the same range, which keeps their positions equal for the next key. From
  // "naro_steamappid=480 a.exe" the value is "480" and " a.exe" remains, with its leading space.
  text.erase (at, end - at);
  lower.erase (at, end - at);
  return true;
}

NARO_GameLaunchText_s NARO_ParseGameLaunchText (std::wstring_view cmdLine, bool batch)
{
  NARO_GameLaunchText_s out;
  std::wstring text (cmdLine);
  _Unquote (text);
  std::wstring lower = _Lower (text);

  _CutKey (text, lower, L"naro_steamappid=", &out.steamAppId);
  // Cut only to keep it out of the game's arguments; its value is dropped. The key above does not
  // match it, because "=" and "txt" differ at the same place.
  _CutKey (text, lower, L"naro_steamappidtxt=0", nullptr);
  // The flag tells a key with an empty value from an absent key.
  out.hasEnv  = _CutKey (text, lower, L"naro_env=", &out.env);
  out.hasXbox = _CutKey (text, lower, L"naro_xboxapp=", &out.xbox);

  const std::wstring_view ext = batch ? L".bat" : L".exe";
  const size_t at = lower.find (ext);
  // Without the extension the whole remaining text counts as the path and the arguments stay
  // empty.
  if (at == std::wstring::npos)
  {
    out.path = text;
    _Trim (out.path);
    return out;
  }
  // A key cut from in front of the path leaves its space behind.
  out.path      = text.substr (0, at + ext.size ());
  NARO_Util_TrimLeftW (out.path);
  out.arguments = text.substr (at + ext.size ());
  _Trim (out.arguments);
  return out;
}

// Splits "Family!2" into the family "Family" and the index 2. Text without "!" or with nothing
// before it is refused and leaves both outputs untouched. Digits are read up to the first other
// character, so "Family!App" gives index 0.
bool NARO_ParseXboxApp (const std::wstring& value, std::wstring* family, int32_t* index)
{
  const size_t bang = value.find (L'!');
  if (bang == std::wstring::npos || bang < 1)
    return false;
  *family = value.substr (0, bang);
  int64_t n = 0;
  // The loop stops once n reaches INT32_MAX. The largest n that enters another round is
  // 2147483646, which can grow to 21474836469 at most; that fits 64 bits and is then clamped.
  for (size_t i = bang + 1; i < value.size () && iswdigit (value [i]) && n < INT32_MAX; ++i)
    n = n * 10 + (value [i] - L'0');
  *index = static_cast<int32_t> (n > INT32_MAX ? INT32_MAX : n);
  return true;
}

// Returns the value in its original case, up to the first space. An absent key and an empty value
// both give an empty string, which the URI preparation treats as invalid.
std::wstring NARO_ParseURIValue (std::wstring_view cmdLine)
{
  std::wstring text (cmdLine), lower = _Lower (cmdLine), value;
  _CutKey (text, lower, L"naro_uri=", &value);
  return value;
}

std::wstring NARO_ChooseLaunchWorkingDirectory (const std::wstring& startDir, const std::wstring& ownDir, const std::wstring& path)
{
  std::wstring start = startDir, own = ownDir;
  while (start.size () > 3 && (start.back () == L'\\' || start.back () == L'/')) start.pop_back ();
  while (own.size ()   > 3 && (own.back ()   == L'\\' || own.back ()   == L'/')) own.pop_back ();
  if (start.empty () || _wcsicmp (start.c_str (), own.c_str ()) == 0 ||
      _Lower (start).find (L"system32") != std::wstring::npos)
    return NARO_Util_GetParentFolder (path);
  return start;
}

// Climbs from the executable's folder towards the root and returns the first folder that holds
// appxmanifest.xml, or an empty string when there is none.
std::wstring NARO_FindXboxPackageFolder (const std::wstring& path)
{
  std::wstring folder = NARO_Util_GetParentFolder (path);
  while (!folder.empty ())
  {
    std::wstring probe = folder;
    // A drive root already ends in a backslash, so one is added only where it is missing.
    if (probe.back () != L'\\')
      probe += L'\\';
    if (PathFileExistsW ((probe + L"appxmanifest.xml").c_str ()))
      return folder;
    const std::wstring parent = NARO_Util_GetParentFolder (folder);
    // At the top the parent is empty or the folder itself; without this test the loop would not
    // end there.
    if (parent.empty () || parent == folder)
      break;
    folder = parent;
  }
  return { };
}

// ---- Preparations ------------------------------------------------------------------

static std::wstring _OwnWorkDir (void)
{
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  // An empty work folder falls back to the install folder.
  return paths.workDir [0] != L'\0' ? paths.workDir : paths.installFolder;
}

// Path serves as the mark because both preparations set it only after their check of the target
// has passed.
bool NARO_Startup_HasPreparedLaunch (void)
{
  return !NARO_StartupLaunch.Path.empty ();
}

// Turns the command line into the launch record: parse, pick the folder, check that the file
// exists, then resolve the service behaviour and remove steam_appid.txt if asked. Nothing happens
// without the Launch switch.
void NARO_Startup_LaunchGamePreparation (const wchar_t* cmdLine)
{
  if (!NARO_StartupSwitches.Launch)
    return;
  NARO_StartupLaunch_s& L = NARO_StartupLaunch;
  // Kept unparsed, because the jump list update later uses this exact text to find the entry.
  L.CommandLine = cmdLine != nullptr ? cmdLine : L"";
  LOG_INFO << "Preparing game path, launch options, and working directory...";

  NARO_GameLaunchText_s parsed = NARO_ParseGameLaunchText (L.CommandLine, NARO_StartupSwitches.LaunchBatch != 0);
  // An unreadable environment or Xbox value is logged and the launch goes on. Without a package
  // name the launch takes one of the ordinary ways.
  if (parsed.hasEnv && !NARO_EnvVars_ParseCommandLine (parsed.env))
    LOG_ERROR << "Could not read the environment variables of the NARO_Env cmd line argument!";
  if (parsed.hasXbox && !NARO_ParseXboxApp (parsed.xbox, &L.XboxPackageFamilyName, &L.XboxAppIndex))
    LOG_ERROR << "Could not read the NARO_XboxApp cmd line argument: " << parsed.xbox;

  std::wstring path = parsed.path;
  const std::wstring workDir = NARO_ChooseLaunchWorkingDirectory (NARO_PathCache::GetInstance ().workDirAtStart, _OwnWorkDir (), path);
  // A bare file name is completed with the working folder: a.exe and D:\Games become
  // D:\Games\a.exe.
  if (path.find (L'\\') == std::wstring::npos)
    path = OV_FormatStringW (L"%ws\\%ws", workDir.c_str (), path.c_str ());

  LOG_INFO << "Executable:        " << path;
  if (!parsed.arguments.empty ())
    LOG_INFO << "Command Line Args: " << parsed.arguments;
  LOG_INFO << "Working Directory: " << workDir;

  if (!PathFileExistsW (path.c_str ()))
  {
    LOG_ERROR << "Non-valid path detected: " << path;
    // Path is still unset here, so the later steps do nothing if a replaced exit function returns.
    NARO_Startup_EndProcess (0);
    return;
  }

  L.Path             = path;
  L.Arguments        = parsed.arguments;
  L.WorkingDirectory = workDir;
  if (!parsed.steamAppId.empty ())
    L.SteamAppId = parsed.steamAppId;

  // This id serves only the behaviour lookup. One found in the environment is accepted with 1 to
  // 31 characters and is not stored in the record, so the launch step sets Steam variables only
  // for an id from the command line.
  std::wstring appId = parsed.steamAppId;
  if (appId.empty ())
  {
    const std::optional<std::wstring> env = NARO_Util_GetEnvironmentVariable (L"SteamAppId");
    if (env.has_value () && env->size () >= 1 && env->size () <= 31)
      appId = *env;
  }

  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  const NARO_InjectionContext::resolved_behaviors_s resolved = injection.ResolveServiceFor (path, appId);
  if (resolved.ignoreBlacklist)
    LOG_INFO << "The service will be used as the launch behavior is set to ignore the blacklist.";
  L.NoService = resolved.useService ? 0 : 1;
  // The lists and the elevation flag are touched only when the service will be used. A disabled
  // game is put on the blacklist; otherwise it is whitelisted, unless it is blacklisted already.
  if (resolved.useService)
  {
    if (resolved.disabled)
      injection.BlacklistExecutable (path);
    else if (!resolved.blacklisted)
      injection.WhitelistPath (OV_WideToUTF8 (path));
    L.Elevated = resolved.elevated;
  }
  L.AutoStopBehaviour = resolved.autoStopBehavior;
  // The behaviour can turn the switch on, but a switch already set by the user is not turned off.
  if (resolved.removeSteamAppIdTxt)
    NARO_StartupSwitches.NoSteamAppIdFile = 1;

  if (NARO_StartupSwitches.NoSteamAppIdFile)
  {
    // Looks beside the executable, which can be a different folder from L.WorkingDirectory.
    const std::wstring file = OV_FormatStringW (L"%ws\\steam_appid.txt", NARO_Util_GetParentFolder (path).c_str ());
    if (PathFileExistsW (file.c_str ()))
    {
      LOG_INFO << "Found steam_appid.txt in the working directory; attempting to delete.";
      if (!DeleteFileW (file.c_str ()))
        LOG_ERROR << "Failed to delete steam_appid.txt: " << NARO_Util_GetErrorAsWStr (GetLastError ());
    }
  }
}

// Fills the same record for a target that goes to the shell. Arguments are not split off here, so
// the whole URI becomes Path.
void NARO_Startup_LaunchURIPreparation (const wchar_t* cmdLine)
{
  if (!NARO_StartupSwitches.URI)
    return;
  NARO_StartupLaunch_s& L = NARO_StartupLaunch;
  L.CommandLine = cmdLine != nullptr ? cmdLine : L"";
  LOG_INFO << "Preparing the shell execute call...";
  if (!NARO_StartupSwitches.Start)
    L.NoService = 1;

  const std::wstring uri = NARO_ParseURIValue (L.CommandLine);
  if (uri.empty ())
  {
    LOG_ERROR << "Non-valid URI detected: " << L.CommandLine;
    NARO_Startup_EndProcess (0);
    return;
  }
  LOG_INFO << "URI: " << uri;
  L.Path = uri;

  if (_Lower (uri).find (L".exe") != std::wstring::npos)
  {
    L.WorkingDirectory = NARO_ChooseLaunchWorkingDirectory (NARO_PathCache::GetInstance ().workDirAtStart, _OwnWorkDir (), uri);
    if (PathFileExistsW (uri.c_str ()))
    {
      const launch_behaviors_s b = NARO_LaunchBehaviors_Read (uri, false);
      // This can switch the service off but not on, so a launch without the Start switch stays
      // without it.
      if (b.service == NARO_Service_Disabled)
        L.NoService = 1;
      L.Elevated          = b.elevation == NARO_Elevation_Elevated ? 1 : 0;
      L.AutoStopBehaviour = b.auto_stop;
    }
  }
}

// ---- Service -----------------------------------------------------------------------

void NARO_Startup_LaunchGameService (void)
{
  const NARO_StartupLaunch_s& L = NARO_StartupLaunch;
  if (L.Path.empty ())
    return;
  NARO_RegistrySettings& settings  = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  HWND                   instance  = NARO_StartupSwitches.RunningInstance;

  // With the service wanted, a running instance is asked to start it; otherwise this process
  // starts it, unless it is already active.
  if (L.NoService == 0)
  {
    LOG_INFO << "Suppressing the initial 'Please launch a game to continue' notification...";
    // Set before the start, so the prompt is already suppressed when the service comes up.
    settings.bSuppressLaunchPrompt = true;
    LOG_INFO << "Starting injection service...";
    if (instance != nullptr)
    {
      // SendMessageW returns only after the other instance has handled the message. The receiver
      // gets the elevation flag in wParam and the auto-stop behaviour in lParam.
      SendMessageW (instance, NARO_WM_SERVICE_START_FOR_LAUNCH, static_cast<WPARAM> (L.Elevated), static_cast<LPARAM> (L.AutoStopBehaviour));
      return;
    }
    if (!injection.bCurrentState)
    {
      // Every behaviour except 3 lets the launcher exit once the service stops.
      settings.bExitOnServiceStop = L.AutoStopBehaviour != _AUTOSTOP_KEEP_RUNNING;
      injection._StartStopInject (false, true, L.Elevated != 0, L.AutoStopBehaviour);
    }
  }
  else if (instance != nullptr && (injection.bCurrentState || NARO_StartupSwitches.URI))
  {
    // Reached only for a launch without the service: the other instance is told to stop it, for a
    // URI even when this process sees no active service.
    LOG_INFO << "Stopping injection service...";
    SendMessageW (instance, NARO_WM_SERVICE_STOP, 0, 0);
  }
}

// ---- Launch ------------------------------------------------------------------------

static void _TakeProcess (HANDLE process)
{
  // Takes ownership of the handle and closes it. The id must be read first, and an id of 0 leaves
  // the earlier one in place.
  if (process == nullptr)
    return;
  if (const DWORD pid = GetProcessId (process); pid != 0)
    pidForegroundFocusOnExit = pid;
  CloseHandle (process);
}

// Waits for the creation worker and takes what it left in the record.
static void _FinishWorker (process_launch_s& launch, bool recordPid)
{
  // Exchanging with null takes the handle out of the record, so it cannot be closed a second time.
  if (HANDLE worker = launch.hWorkerThread.exchange (nullptr))
  {
    WaitForSingleObject (worker, INFINITE);
    CloseHandle (worker);
  }
  // Read only after the wait, since the worker may still be storing the handle before that.
  HANDLE process = launch.hProcess.exchange (nullptr);
  if (recordPid)
    _TakeProcess (process);
  else if (process != nullptr)
    CloseHandle (process);
}

static void _LaunchXbox (const NARO_StartupLaunch_s& L)
{
  // The package folder is preferred; the prepared working folder stands in when no manifest is
  // found.
  std::wstring dir = NARO_FindXboxPackageFolder (L.Path);
  if (dir.empty ())
    dir = L.WorkingDirectory;
  LOG_INFO << "   Xbox Instant Play : " << L.XboxPackageFamilyName << " (application " << L.XboxAppIndex << ")";
  LOG_INFO << "   Working directory : " << dir;
  if (!NARO_EnvVars_CommandLineList ().empty () || !L.SteamAppId.empty () || !L.Arguments.empty ())
    LOG_WARNING << "Environment variables and arguments are not passed on to an Xbox Instant Play launch.";
  // A negative index becomes 0 before the cast, which would otherwise turn it into a huge number.
  const std::wstring command = NARO_Xbox_BuildPackageCommand (static_cast<unsigned> (L.XboxAppIndex < 0 ? 0 : L.XboxAppIndex),
                                                              OV_WideToUTF8 (L.XboxPackageFamilyName), OV_WideToUTF8 (L.Path));
  process_launch_s launch;
  if (command.empty () || !NARO_Util_CreateProcess (L"", command, dir, nullptr, &launch))
  {
    LOG_ERROR << "The Xbox Instant Play launch failed!";
    return;
  }
  // The process started here is the package command, so its id is not recorded as the game's.
  _FinishWorker (launch, false);
}

static void _LaunchShell (const NARO_StartupLaunch_s& L, const NARO_EnvironmentList& env)
{
  // An executable that needs elevation is tried through the elevated start first, because that
  // call takes the environment list directly. Success or a declined prompt ends the function; any
  // other error falls through to ShellExecuteExW.
  if (NARO_Util_RequiresElevation (L.Path))
  {
    LOG_INFO << "The executable requires elevation.";
    HANDLE process = nullptr;
    DWORD  pid     = 0;
    const DWORD result = NARO_Util_CreateProcessElevated (L.Path, L.Arguments, L.WorkingDirectory, env, true, &process, &pid);
    if (process != nullptr)
      CloseHandle (process);
    if (result == 0)
    {
      pidForegroundFocusOnExit = pid;
      return;
    }
    // Going on after a refusal would put the same prompt in front of the user again.
    if (result == _ERROR_CANCELLED_CODE)
    {
      LOG_INFO << "The elevation prompt was declined.";
      return;
    }
    LOG_ERROR << "The elevated launch failed (" << NARO_Util_GetErrorAsWStr (result) << "), so ShellExecuteEx is used instead.";
  }

  SHELLEXECUTEINFOW sei = { };
  sei.cbSize       = sizeof (sei);
  // NOCLOSEPROCESS asks for the process handle needed for the id. NOASYNC makes the call finish
  // its work before returning, which matters because this process may end soon afterwards.
  sei.fMask        = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_NOZONECHECKS;
  sei.lpVerb       = L"OPEN";
  sei.lpFile       = L.Path.c_str ();
  sei.lpParameters = L.Arguments.empty () ? nullptr : L.Arguments.c_str ();
  sei.lpDirectory  = L.WorkingDirectory.c_str ();
  sei.nShow        = SW_SHOWNORMAL;
  {
    // ShellExecuteExW has no environment parameter and the game inherits this process's variables,
    // so they are set just around the call and put back after it.
    NARO_EnvironmentGuard guard = NARO_Util_PushEnvironment (env);
    ShellExecuteExW (&sei);
    NARO_Util_PopEnvironment (guard);
  }
  // A value above 32 means success, yet the handle can still be null, for example when a running
  // program takes the URI. The recorded id then stays as it was.
  if (reinterpret_cast<INT_PTR> (sei.hInstApp) > 32 && sei.hProcess != nullptr)
    _TakeProcess (sei.hProcess);
  else if (sei.hProcess != nullptr)
    CloseHandle (sei.hProcess);
}

// Takes the list by value, because the command line's variables are applied to this copy before
// the process gets it.
static void _LaunchProcess (const NARO_StartupLaunch_s& L, NARO_EnvironmentList env)
{
  LOG_INFO << "   Environment variables : " << NARO_EnvVars_CommandLineList ().size ();
  NARO_EnvVars_Apply (NARO_EnvVars_CommandLineList (), env);
  process_launch_s launch;
  if (NARO_Util_CreateProcess (L.Path, L.Arguments, L.WorkingDirectory, &env, &launch))
    _FinishWorker (launch, true);
}

// Moves the launched entry up in the Recent list, identified by the unparsed command line. A
// running instance is asked first; this process does the work when there is none or the answer is
// not 1.
void NARO_Startup_PromoteJumpListItem (void)
{
  const NARO_StartupLaunch_s& L = NARO_StartupLaunch;
  if (L.CommandLine.empty ())
    return;
  HWND instance = NARO_StartupSwitches.RunningInstance;
  if (instance != nullptr && instance != NARO_Notify_hWnd)
  {
    // The receiver takes records only from a window of another process running the same
    // executable: a message-only window of this process names the sender.
    HWND sender = CreateWindowExW (0, L"STATIC", L"NARO_JumpListHandOver", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    const LRESULT answer = NARO_SendJumpListRecord (instance, sender, L.CommandLine);
    // Destroyed only after the answer, since the receiver needs a live window to identify the
    // sender.
    if (sender != nullptr)
      DestroyWindow (sender);
    if (answer == 1)
    {
      LOG_INFO << "Handed the jump list update over to the running instance.";
      return;
    }
    LOG_WARNING << "The running instance did not take the jump list update, so it is done by this instance.";
  }
  // Done on this thread and not through the worker: the process may end right after this call, and
  // a detached thread would end with it.
  if (NARO_JumpList::Touch (L.CommandLine, NARO_JumpList_Now ()))
    NARO_Shell_CreateJumpList ();
}

// Carries out the prepared launch, updates the jump list and then decides whether this process
// stays. It does nothing while Path is empty.
void NARO_Startup_LaunchGame (void)
{
  const NARO_StartupLaunch_s& L = NARO_StartupLaunch;
  if (L.Path.empty ())
    return;

  LOG_INFO << "Launching executable : " << L.Path;
  if (!L.WorkingDirectory.empty ())
    LOG_INFO << "   Working directory : " << L.WorkingDirectory;
  if (!L.Arguments.empty ())
    LOG_INFO << "           Arguments : " << L.Arguments;

  // Holds only the additions for the game: empty without a Steam app id, else both Steam variables
  // with the same value.
  NARO_EnvironmentList env;
  if (!L.SteamAppId.empty ())
  {
    LOG_INFO << "        Steam App ID : " << L.SteamAppId;
    env [L"SteamAppId"]  = L.SteamAppId;
    env [L"SteamGameId"] = L.SteamAppId;
  }

  // One way per launch: Xbox when a package is named, else the shell unless "naro_env="
  // variables must reach the game, which only a direct start can give it.
  if (!L.XboxPackageFamilyName.empty ())
    _LaunchXbox (L);
  else if (NARO_EnvVars_CommandLineList ().empty ())
    _LaunchShell (L, env);
  else
    _LaunchProcess (L, std::move (env));

  // Must come before the exit below, which would leave the update undone.
  NARO_Startup_PromoteJumpListItem ();

  // A running instance whose window is this process's own notification window does not count as
  // another one.
  const bool otherInstance = NARO_StartupSwitches.RunningInstance != nullptr && NARO_StartupSwitches.RunningInstance != NARO_Notify_hWnd;
  // The process stays only when it has to host the service itself. With another instance, or
  // without the service, it brings the game forward and ends.
  if (!otherInstance && L.NoService == 0)
    return;
  NARO_Startup_SetGameAsForeground ();
  LOG_INFO << "Terminating as this instance has fulfilled its purpose.";
  NARO_Startup_EndProcess (0);
}

// ---- Foreground --------------------------------------------------------------------

static BOOL CALLBACK _FindAppWindow (HWND hWnd, LPARAM)
{
  // Callback for EnumWindows: TRUE goes on to the next window, FALSE ends the search. Windows of
  // other processes are passed over.
  DWORD pid = 0;
  GetWindowThreadProcessId (hWnd, &pid);
  if (pid != pidForegroundFocusOnExit)
    return TRUE;
  LOG_INFO << "Found game window, setting as foreground...";
  // Windows without the app-window style, such as helper windows of the game, do not end the
  // search.
  if ((GetWindowLongPtrW (hWnd, GWL_EXSTYLE) & WS_EX_APPWINDOW) == 0)
    return TRUE;
  if (IsWindowVisible (hWnd) && !SetForegroundWindow (hWnd))
    LOG_WARNING << "SetForegroundWindow ( ) failed!";
  return FALSE;
}

// Brings the game forward once, and only when both a process id and a reported window are known.
// It leaves the foreground alone if that window or another one of the same process is already
// there.
void NARO_Startup_SetGameAsForeground (void)
{
  if (pidForegroundFocusOnExit == 0 || hWndForegroundFocusOnExit == nullptr)
    return;
  HWND  foreground = GetForegroundWindow ();
  DWORD fgPid      = 0;
  GetWindowThreadProcessId (foreground, &fgPid);
  if (foreground == hWndForegroundFocusOnExit)
  {
    LOG_VERBOSE << "hWndForegroundFocusOnExit is the foreground window already";
    return;
  }
  if (fgPid == pidForegroundFocusOnExit)
  {
    LOG_VERBOSE << "pidForegroundFocusOnExit is the foreground window already";
    return;
  }
  if (foreground != nullptr && foreground == NARO_ImGui_hWnd)
    LOG_VERBOSE << "NARO_ImGui_hWnd is the foreground window";
  else if (foreground != nullptr && foreground == NARO_Notify_hWnd)
    LOG_VERBOSE << "NARO_Notify_hWnd is the foreground window";
  LOG_INFO << "Attempting to find game window to set as foreground...";

  DWORD reportedPid = 0;
  GetWindowThreadProcessId (hWndForegroundFocusOnExit, &reportedPid);
  // The reported window is used only if it belongs to the launched process. A window that no
  // longer exists leaves reportedPid at 0, which cannot match, so the search over all top-level
  // windows follows.
  if (reportedPid == pidForegroundFocusOnExit)
  {
    if (IsWindowVisible (hWndForegroundFocusOnExit))
    {
      LOG_INFO << "Orvane reported a game window, setting as foreground...";
      if (!SetForegroundWindow (hWndForegroundFocusOnExit))
        LOG_WARNING << "SetForegroundWindow ( ) failed!";
    }
    // A matching window settles the matter even while hidden; no other window is searched for.
    return;
  }
  EnumWindows (_FindAppWindow, 0);
}
