// Launch command and instant launch of a game record.
#include "utility/ov_utility/naro_l10n.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_app_record_launch.h"

#include "utility/ov_utility/naro_process_state.h"
#include "utility/naro_imgui/naro_imgui_gamepad.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "stores/Steam/steam_library.h"
#include "utility/injection/naro_injection.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_elevation.h"
#include "utility/ov_utility/naro_environment.h"
#include "utility/ov_utility/naro_process_launch.h"
#include "utility/ov_utility/naro_program_hooks.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"
#include "utility/injection/naro_injection.h"

#include <cerrno>
#include <cstdlib>
#include <cwctype>

// Turns a launch option of a game record into a command and starts it. GetLaunchCommand merges the
// option's arguments, an inline Steam app ID and the game's Steam launch options into one result.
// LaunchInstant adds environment variables to that, claims a launch slot and starts the game in
// one of two ways: through the shell when the Steam options hold a command template, else through
// NARO_Util_CreateProcess. The slot must end up with the started process or be released. Shell and
// elevation calls go through a replaceable table shared by the whole file.
bool NARO_SteamOverlayVarSet = false;

// Both tokens must stay lower case, because they are searched for in lower-cased text.
static constexpr char     kSteamAppIdToken []    = "naro_steamappid=";   // 16 characters
// sizeof counts the terminating zero, hence the minus one.
static constexpr size_t   kSteamAppIdTokenLen    = sizeof (kSteamAppIdToken) - 1;
static constexpr char     kCommandToken []       = "%command%";           // 9 characters
static constexpr size_t   kCommandTokenLen       = sizeof (kCommandToken) - 1;
// The leading space separates the token from the arguments it is appended to. The mixed case is
// harmless, since GetLaunchCommand lowers the text before its search.
static constexpr wchar_t  kJumpListSteamAppId [] = L" NARO_SteamAppId=";

// ---- Platform seam -------------------------------------------------------------------

static naro_launch_platform_s& _Platform (void)
{
  // A function-local static is initialised on first use, so the table is ready whenever it is
  // first asked for. Callers get a reference and change the one shared copy.
  static naro_launch_platform_s platform = { ShellExecuteExW, NARO_Util_RequiresElevation, NARO_Util_CreateProcessElevated };
  return platform;
}

void NARO_Launch_SetPlatform (const naro_launch_platform_s& p)
{
  // A null member leaves the call that is installed now, which may come from an earlier
  // SetPlatform; only a reset brings the defaults back.
  naro_launch_platform_s& cur = _Platform ();
  if (p.shell_execute      != nullptr) cur.shell_execute      = p.shell_execute;
  if (p.requires_elevation != nullptr) cur.requires_elevation = p.requires_elevation;
  if (p.create_elevated    != nullptr) cur.create_elevated    = p.create_elevated;
}

void NARO_Launch_ResetPlatform (void)
{
  _Platform () = { ShellExecuteExW, NARO_Util_RequiresElevation, NARO_Util_CreateProcessElevated };
}

// ---- Pure helpers ----------------------------------------------------------------------

void NARO_Launch_SplitCommand (const std::wstring& command, std::wstring& file, std::wstring& parameters)
{
  // Clearing first means an empty command gives two empty results. The command must not be the
  // same string as either output, or it would be emptied before it is read.
  file.clear ();
  parameters.clear ();
  if (! command.empty () && command [0] == L'"')
  {
    const size_t close = command.find (L'"', 1);
    // Without a closing quote the whole rest counts as the file, spaces included, and there are no
    // parameters.
    if (close == std::wstring::npos)
      file = command.substr (1);
    else
    {
      file       = command.substr (1, close - 1);
      // The text after the quote is kept as it is: "C:\a b\g.exe" -x gives the file C:\a b\g.exe
      // and parameters that begin with a space.
      parameters = command.substr (close + 1);
    }
    return;
  }
  // Only a space ends an unquoted file, not a tab. For g.exe -x the space is at 5, giving g.exe
  // and -x, with the space itself dropped.
  const size_t space = command.find (L' ');
  if (space == std::wstring::npos)
    file = command;
  else
  {
    file       = command.substr (0, space);
    parameters = command.substr (space + 1);
  }
}

std::wstring NARO_Launch_TemplatePath (const std::wstring& exe, const std::wstring& options, size_t token_pos)
{
  // An unquoted path with a space would start "C:\Program" (or a planted C:\Program.exe).
  const bool has_space = exe.find_first_of (L" \t") != std::wstring::npos;
  // The check for a position above 0 keeps token_pos - 1 from wrapping. In "%command%" -x the
  // token is at 1 and options [0] is a quote, so the path goes in bare and the template's own
  // quotes enclose it.
  const bool quoted    = token_pos > 0 && token_pos <= options.size () && options [token_pos - 1] == L'"';
  if (has_space && ! quoted)
    return L"\"" + exe + L"\"";
  return exe;
}

// ---- GetLaunchCommand ------------------------------------------------------------------

app_record_s::launch_command_s app_record_s::GetLaunchCommand (launch_config_s* option, bool for_launch)
{
  // A null option gives this default result. With for_launch unset the method builds the same
  // command, but takes the stored Steam options and logs no conversion error.
  launch_command_s result;
  if (option == nullptr)
    return result;

  std::wstring      args  = option->arguments;
  // Byte offsets found in this copy are also used on the original UTF-8 text, which relies on
  // lower-casing leaving the byte length unchanged.
  const std::string lower = NARO_Util_ToLowerA (OV_WideToUTF8 (args));

  uint32_t     steam_id = GetSteamAppID ();
  std::wstring id_text  = std::to_wstring (steam_id);

  // The token is looked up in the lower-cased UTF-8 copy; its position is carried over to
  // the wide text through the UTF-16 length of the prefix.
  const size_t p = lower.find (kSteamAppIdToken);
  if (p != std::string::npos)
  {
    const size_t      vstart = p + kSteamAppIdTokenLen;
    // The value runs to the next space or the end. In -w NARO_SteamAppId=480 -x, p is 3, vstart 19
    // and vend 22, so the value is 480 and 19 units are erased. Both surrounding spaces stay.
    const size_t      vend   = lower.find (' ', vstart);
    const std::string value  = OV_WideToUTF8 (args).substr (vstart, vend == std::string::npos ? std::string::npos : vend - vstart);
    id_text = OV_UTF8ToWide (value);

    // Bytes and UTF-16 units differ outside ASCII: a prefix of é and a space is 3 bytes but 2
    // units, so p itself would erase at the wrong place.
    const size_t wp   = OV_UTF8ToWide (lower.substr (0, p)).size ();
    const size_t wlen = OV_UTF8ToWide (lower.substr (p, vend == std::string::npos ? std::string::npos : vend - p)).size ();
    args.erase (wp, wlen);

    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long long parsed = value.empty () ? 0 : std::strtoull (value.c_str (), &end, 10);
    // The first-digit test is needed because strtoull also accepts leading blanks and signs.
    // 480abc fails at *end, and 4294967296 fails the 32-bit limit.
    const bool ok = ! value.empty () && value [0] >= '0' && value [0] <= '9' && end != nullptr && *end == '\0' &&
                    errno == 0 && parsed <= 0xFFFFFFFFULL;
    // A rejected value gives 0, which turns off the Steam options and Steam variables for this
    // command instead of falling back to the record's own ID. An explicit 0 does the same without
    // an error.
    steam_id = ok ? static_cast<uint32_t> (parsed) : 0;
    if (! ok && for_launch)
      LOG_ERROR << "Unable to convert found Steam App ID to integer: " << value;
  }

  std::string steam_options;
  if (steam_id != 0 && ! option->isMadeByLauncherOrUser ())
  {
    if (for_launch)
      steam_options = GetSteamLaunchOptions (steam_id);
    else if (steam_id == GetSteamAppID ())
      steam_options = GetStoredSteamLaunchOptions ();
  }

  if (! steam_options.empty ())
  {
    result.steam_options = steam_options;
    const std::wstring wide_options = OV_UTF8ToWide (steam_options);
    const std::string  lower_opts   = NARO_Util_ToLowerA (steam_options);
    const size_t       q            = lower_opts.find (kCommandToken);
    // Without a template the Steam options simply follow the option's own arguments.
    if (q == std::string::npos)
    {
      if (! args.empty ())
        args += L" ";
      args += wide_options;
    }
    else
    {
      const size_t wq = OV_UTF8ToWide (lower_opts.substr (0, q)).size ();
      // The first token becomes the path followed by the option's arguments. With C:\My Game\g.exe
      // and -x, the template -a %command% -b becomes -a "C:\My Game\g.exe" -x -b.
      std::wstring replacement = NARO_Launch_TemplatePath (option->executable_path, wide_options, wq);
      if (! args.empty ())
        replacement += L" " + args;
      args = wide_options;
      args.replace (wq, kCommandTokenLen, replacement);
      // From here on the arguments hold a whole command line, whose first word may be a wrapper
      // and not the game. LaunchInstant has to split it before starting anything.
      result.uses_command_template = true;
    }
  }

  result.arguments         = args;
  result.steam_app_id      = steam_id;
  result.steam_app_id_text = id_text;
  if (result.uses_command_template)
    result.command_line = args;
  else
    result.command_line = args.empty () ? option->executable_path : option->executable_path + L" " + args;
  return result;
}

// ---- Launch ----------------------------------------------------------------------------

void app_record_s::Launch (launch_request_s request)
{
  if (request.instant)
    LaunchInstant (request);
  else
    LOG_ERROR << "No applicable launch option was found?!";
}

static void _AddIfAbsent (naro_env_map_t& env, const std::wstring& name, const std::wstring& value)
{
  if (env.find (name) == env.end ())
    env.emplace (name, value);
}

// After a start: the slot gets the handle and pid, or is freed; a handle without a slot
// is closed.
static void _Bookkeeping (launch_slot_s* slot, HANDLE process, DWORD pid)
{
  if (slot != nullptr)
  {
    if (process != nullptr)
    {
      // The slot now owns the handle; RefreshRunningApps waits on it and closes it once the game
      // has ended. A handle it replaces has no other owner here, so it is closed.
      HANDLE old = slot->hProcess.exchange (process);
      if (old != nullptr)
        CloseHandle (old);
      slot->dwProcessID.exchange (pid);
    }
    else
      NARO_GamingCollection::ReleaseLaunchSlot (*slot);
  }
  else if (process != nullptr)
    CloseHandle (process);
}

void app_record_s::LaunchInstant (launch_request_s request)
{
  LOG_VERBOSE << "Performing an instant launch...";
  launch_config_s* option = request.config;
  if (option == nullptr)
  {
    LOG_ERROR << "No applicable launch option was found?!";
    return;
  }

  const launch_command_s cmd = GetLaunchCommand (option, true);
  naro_env_map_t         env;
  bool                   refused = false;

  if (cmd.steam_app_id != 0)
  {
    LOG_DEBUG << "Using Steam App ID : " << cmd.steam_app_id;
    _AddIfAbsent (env, L"SteamAppId",  cmd.steam_app_id_text);
    _AddIfAbsent (env, L"SteamGameId", cmd.steam_app_id_text);
    if (! NARO_Steam_IsOverlayEnabled (cmd.steam_app_id, NARO_Steam_GetCurrentUserID ()))
    {
      LOG_DEBUG << "Disabling the Steam Overlay...";
      _AddIfAbsent (env, L"SteamNoOverlayUIDrawing", L"1");
    }
  }

  if (! cmd.steam_options.empty ())
  {
    LOG_DEBUG << "Found additional launch options for this app in Steam: " << cmd.steam_options;
    // rfind with position 0 is a starts-with test: NARO %command% matches in any case, while the
    // same word later in the options does not. A launch with the service is exempt.
    if (! request.with_service && NARO_Util_ToLowerA (cmd.steam_options).rfind ("naro ", 0) == 0)
    {
      refused = true;
      auto tr = [] (const char* s) { return std::string (NARO_L10n::GetInstance ().Translate (nullptr, s)); };
      NARO_ImGui_InfoMessage (tr ("Conflicting configuration"),
                              tr ("Could not launch game due to conflicting launch options in Steam:") + "\n\n" +
                              cmd.steam_options + "\n\n" +
                              tr ("Please change the launch options in Steam before trying again."));
      LOG_WARNING << "Steam game " << cmd.steam_app_id << " (" << name
                  << ") was unable to launch due to a conflict with the launch option of Steam!";
    }
  }

  if (! option->env_vars.empty ())
  {
    LOG_DEBUG << "Applying " << option->env_vars.size () << " environment variable(s) of the launch option...";
    // The option's variables are collected apart from env, so that the merge can hold back those
    // whose names are already taken.
    naro_env_map_t option_env;
    NARO_EnvVars_Apply (option->env_vars, option_env);
    for (const auto& [n, v] : option_env)
    {
      // Names already present (the Steam ids, the overlay) keep their value, whatever
      // the spelling.
      bool present = false;
      for (const auto& [have, unused] : env)
        present = present || NARO_EnvVars_NamesEqual (OV_WideToUTF8 (have), OV_WideToUTF8 (n));
      if (! present)
        env.emplace (n, v);
    }
  }

  // Returning before a slot is claimed means a refused launch has nothing to release.
  if (refused)
    return;

  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  // This may be null, and the launch then goes on without a slot. A claimed slot has to be handed
  // over or released on every path below, or it would go on standing for a game that never
  // started.
  launch_slot_s*         slot       = collection.ClaimLaunchSlot (id, store);

  std::wstring dir = option->working_dir;
  if (dir.empty ())
    dir = option->getWorkingDirectory ();

  if (cmd.uses_command_template)
  {
    naro_env_map_t env2 = env;
    if (NARO_SteamOverlayVarSet)
      env2.insert (NARO_Util_MakeSteamNoOverlayVar ());  // only when absent

    // ShellExecuteExW takes no environment block, so the variables are pushed before the start and
    // popped after it.
    NARO_EnvironmentGuard guard = NARO_Util_PushEnvironment (env2);

    std::wstring file, parameters;
    NARO_Launch_SplitCommand (cmd.arguments, file, parameters);

    SHELLEXECUTEINFOW sei = { };
    sei.cbSize       = sizeof (sei);
    // No-close-process is what makes the shell return a process handle. No-async keeps the call
    // from returning before the start is complete, which matters because the environment is popped
    // right after.
    sei.fMask        = NARO_LaunchShellExecuteFlags;
    sei.lpVerb       = L"OPEN";
    // The structure only borrows these pointers, so file, parameters and dir must stay alive and
    // unchanged until the call returns.
    sei.lpFile       = file.c_str ();
    sei.lpParameters = parameters.c_str ();
    sei.lpDirectory  = dir.empty () ? nullptr : dir.c_str ();
    sei.nShow        = SW_SHOWNORMAL;

    naro_launch_platform_s& platform = _Platform ();
    // Set once the elevated start has settled the slot. Any failure other than a declined prompt
    // leaves it false, with the slot still claimed for the shell attempt.
    bool done = false;
    if (platform.requires_elevation (file))
    {
      LOG_INFO << "The executable requires elevation: " << file;
      HANDLE process = nullptr;
      DWORD  pid     = 0;
      const DWORD rc = platform.create_elevated (file, parameters, dir, env2, true, &process, &pid);
      if (rc == 0)
      {
        LOG_INFO << "The operation was successful (PID " << pid << ").";
        _Bookkeeping (slot, process, pid);
        done = true;
      }
      else if (rc == NARO_ElevationDeclined)
      {
        LOG_INFO << "The elevation prompt was declined.";
        // A declined prompt is the user's answer, so the shell is not tried as well. With process
        // still null, this call releases the slot.
        _Bookkeeping (slot, process, pid);
        done = true;
      }
      else
        LOG_ERROR << "The elevated launch failed (" << NARO_Util_GetErrorAsWStr (rc)
                  << "), so ShellExecuteEx is used instead.";
    }

    if (! done)
    {
      LOG_INFO << "Performing a ShellExecuteEx call...";
      if (! file.empty ())       LOG_INFO << "File      : " << file;
      if (! parameters.empty ()) LOG_INFO << "Parameters: " << parameters;
      if (! dir.empty ())        LOG_INFO << "Directory : " << dir;
      if (platform.shell_execute (&sei))
      {
        // The shell can succeed without giving a handle, for instance when a running process takes
        // the request. The PID is then 0 and the slot is released, as there is nothing to wait on.
        const DWORD pid = sei.hProcess != nullptr ? GetProcessId (sei.hProcess) : 0;
        LOG_INFO << "The operation was successful (PID " << pid << ").";
        _Bookkeeping (slot, sei.hProcess, pid);
      }
      else
      {
        // Read before any logging, which could overwrite the thread's last error.
        const DWORD error = GetLastError ();
        LOG_ERROR << "Shell execute failed ?!";
        LOG_ERROR << NARO_Util_GetErrorAsWStr (error);
        if (slot != nullptr)
          NARO_GamingCollection::ReleaseLaunchSlot (*slot);
      }
    }

    NARO_Util_PopEnvironment (guard);
    return;
  }

  // This path hands the variables over directly, so nothing is pushed into the launcher's own
  // environment. The slot goes along and is released here only on failure.
  if (NARO_Util_CreateProcess (option->executable_path, cmd.arguments, dir, &env, slot))
  {
    std::wstring jump_args = cmd.arguments;
    // GetLaunchCommand has cut any ID token out of the arguments, so the record's own ID is put
    // back: -x with ID 480 becomes -x NARO_SteamAppId=480.
    if (GetSteamAppID () != 0)
      jump_args += kJumpListSteamAppId + std::to_wstring (GetSteamAppID ());
    // Trailing blanks go before the environment argument is added, which brings its own separating
    // space.
    NARO_Util_TrimRightW (jump_args);
    const std::wstring env_arg = NARO_EnvVars_ToCommandLineArg (option->env_vars);
    if (! env_arg.empty ())
      jump_args += L" " + env_arg;

    std::wstring title = OV_UTF8ToWide (name);
    if (! IsPlatformDefault (option) && ! option->description.empty ())
      title += L" (" + option->description + L")";

    // The hook is optional; without one the game still starts and only the jump list entry is left
    // out.
    if (const auto addJumpList = NARO_ProgramHooks ().addJumpList)
      addJumpList (title, option->executable_path, jump_args, dir, GetIconSource (option),
                   request.with_service && ! request.local_injection);
  }
  else
  {
    LOG_ERROR << "Process worker creation failed ?!";
    if (slot != nullptr)
      NARO_GamingCollection::ReleaseLaunchSlot (*slot);
  }
}

// ---- Whitelist and the shown command line ----------------------------------------------

void app_record_s::EnsureWhitelisted (launch_config_s* option)
{
  if (option == nullptr)
    return;
  const std::string path = OV_WideToUTF8 (option->executable_path);
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  // A path already matched by the user list needs no entry, and one whose attributes cannot be
  // read, such as a missing file, is not added.
  if (injection.TestUserList (path, true) || GetFileAttributesW (option->executable_path.c_str ()) == INVALID_FILE_ATTRIBUTES)
    return;
  // The list is written out only when WhitelistPath reports success.
  if (injection.WhitelistPath (path))
    injection._SaveUserList (true, nullptr);
}

std::wstring app_record_s::GetLaunchCommandLine (void)
{
  // This check also makes the fallback to the first launch config valid, since begin () of an
  // empty container must not be dereferenced.
  if (launch_configs.empty ())
    return std::wstring ();
  launch_config_s* option = FindLaunchConfig (metadata.DefaultLaunch);
  if (option == nullptr)
    option = &launch_configs.begin ()->second;
  // Uses the option's stored arguments directly, so neither Steam options nor token removal show
  // up here. Empty arguments leave a trailing space after the quoted path, which the trim removes.
  std::wstring line = OV_FormatStringW (L"\"%ws\" %ws", option->executable_path.c_str (), option->arguments.c_str ());
  NARO_Util_TrimRightW (line);
  return line;
}
