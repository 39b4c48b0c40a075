/*
 * Follows a launch from the chosen option to a started process. First the command line is put
 * together from the option, its tokens and the Steam client's own launch options; then Launch
 * starts it through the shell, an elevated helper or a worker, and records handle and pid in a
 * launch slot. Most tests swap in recording functions for the shell and elevation, so arguments,
 * environment and failures can be checked without starting anything. The last group starts a real
 * child program that reports what it received. SetUp and TearDown reset the shared recorder, slots
 * and Steam user, which are global to the process.
 */
#include "harness/launcher/games_test_support.h"

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <NARO/naro_globals.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <stores/Steam/steam_library.h>
#include <utility/injection/naro_injection.h>
#include <NARO/naro_jumplist.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_app_record_launch.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/ov_utility/naro_elevation.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <stores/Steam/steam_library.h>

#include <shlobj.h>
#include <utility/ov_utility/ov_text.h>

#include <optional>

using launch_config_s = app_record_s::launch_config_s;

namespace
{
  // What the launches recorded for the jump list, as they passed it.
  struct naro_jump_list_entry_s
  {
    std::wstring title, exe, args, dir, icon;
    bool         with_framework = false;
  };
  // The recorder below is handed over as a plain function and has no object to write to, so the
  // entries live in this static list, which SetUp empties.
  std::vector<naro_jump_list_entry_s>& JumpListRecords (void)
  {
    static std::vector<naro_jump_list_entry_s> entries;
    return entries;
  }
  void RecordJumpList (const std::wstring& title, const std::wstring& exe, const std::wstring& args,
                       const std::wstring& dir, const std::wstring& icon, bool with_framework)
  {
    JumpListRecords ().push_back ({ title, exe, args, dir, icon, with_framework });
  }

  // Sets only the path and arguments. The install folder stays empty, so whatever depends on a
  // folder has to come from the executable's path.
  launch_config_s LaunchOption (const std::wstring& exe_path, const std::wstring& args)
  {
    launch_config_s o;
    o.executable_path = exe_path;
    o.arguments       = args;
    return o;
  }

  // ---- The recorded platform -------------------------------------------------------

  struct ShellCall
  {
    std::wstring verb, file, params, dir;
    ULONG        mask = 0;
    std::map<std::wstring, std::optional<std::wstring>> env;  // what the process environment held
  };
  // The recorded calls and the switches that decide how the fake functions answer. They are global
  // because the platform takes plain functions; SetUp restores the defaults, and within a test the
  // calls add up unless it clears them.
  std::vector<ShellCall> g_shell;
  bool                   g_shell_ok   = true;
  bool                   g_requires   = false;
  DWORD                  g_elevated   = 0;
  int                    g_elev_calls = 0;
  const wchar_t* const   kWatched [] = { L"SteamAppId", L"SteamGameId", L"SteamNoOverlayUIDrawing", L"GAME_VAR" };

  // Tells a missing variable from an empty one. Both make the call return 0, and only the last
  // error separates them, which matters because the tests check that variables are truly removed.
  std::optional<std::wstring> EnvOf (const wchar_t* name)
  {
    wchar_t buf [512];
    const DWORD n = GetEnvironmentVariableW (name, buf, 512);
    if (n == 0 && GetLastError () == ERROR_ENVVAR_NOT_FOUND)
      return std::nullopt;
    return std::wstring (buf, n);
  }

  // Gives a real handle to this process. GetCurrentProcess returns a pseudo handle, for which
  // closing does nothing, whereas a slot needs a handle of its own to keep and release. Each call
  // makes a new one.
  HANDLE OwnHandle (void)
  {
    HANDLE h = nullptr;
    DuplicateHandle (GetCurrentProcess (), GetCurrentProcess (), GetCurrentProcess (), &h, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return h;
  }

  // Stands in for ShellExecuteEx. It copies everything at once because the strings belong to the
  // caller, and it reads the environment during the call, since Launch puts the old environment
  // back afterwards.
  BOOL WINAPI RecShell (SHELLEXECUTEINFOW* i)
  {
    ShellCall c;
    c.verb   = i->lpVerb ? i->lpVerb : L"";
    c.file   = i->lpFile ? i->lpFile : L"";
    c.params = i->lpParameters ? i->lpParameters : L"";
    c.dir    = i->lpDirectory ? i->lpDirectory : L"";
    c.mask   = i->fMask;
    // A name that is not set is stored as nullopt, so a test can check for absence as well as for
    // a value.
    for (const wchar_t* n : kWatched)
      c.env [n] = EnvOf (n);
    g_shell.push_back (c);
    if (! g_shell_ok)
    {
      // The real function reports its reason through the last error too, so the failure path finds
      // one here.
      SetLastError (ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // The launch takes its pid from this handle, which is why the slots in these tests end up with
    // the test program's own process id.
    i->hProcess = OwnHandle ();
    return TRUE;
  }
  bool  RecRequires (const std::wstring&) { return g_requires; }
  // Follows the convention of the real starter as the tests use it: 0 means started and comes with
  // handle and pid, while other codes come with neither. The counter shows whether elevation was
  // tried at all.
  DWORD RecElevated (const std::wstring&, const std::wstring&, const std::wstring&, const NARO_EnvironmentList&,
                     bool, HANDLE* process, DWORD* pid)
  {
    ++g_elev_calls;
    *process = g_elevated == 0 ? OwnHandle () : nullptr;
    *pid     = g_elevated == 0 ? GetCurrentProcessId () : 0;
    return g_elevated;
  }

  // The Steam client of this test program: a folder whose user 77 switched the overlay
  // off for app 220 in localconfig.vdf.  The Steam folder is kept for the process once
  // found, so it is made once and the registry points at it before the first lookup.
  constexpr int kOverlayOffUser = 77;
  constexpr int kNoConfigUser   = 78;

  void UseFixtureSteamFolder (void)
  {
    static ovtest::TempDir steam (L"launch-steam");
    // A static initialiser runs once per process, so later tests reuse the folder and do not
    // overwrite the registry value or the first user's file again.
    static const bool made = []
    {
      const std::wstring config = steam / L"userdata\\77\\config";
      SHCreateDirectoryExW (nullptr, config.c_str (), nullptr);
      ovtest::WriteFileText (config + L"\\localconfig.vdf",
                             "\"UserLocalConfigStore\"\n{\n\t\"apps\"\n\t{\n\t\t\"220\"\n\t\t{\n"
                             "\t\t\t\"OverlayAppEnable\"\t\t\"0\"\n\t\t}\n\t}\n}\n");
      const std::wstring& path = steam.path ();
      // The size is in bytes and includes the terminator, as REG_SZ data requires.
      RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam", L"SteamPath", REG_SZ, path.c_str (),
                       static_cast<DWORD> ((path.size () + 1) * sizeof (wchar_t)));
      return true;
    } ();
    (void) made;
    // Fails if something looked up the Steam folder before this point, because the lookup would
    // then have kept another path.
    ASSERT_EQ (std::wstring (NARO_Steam_GetInstallPath ()), steam.path ()) << "the program's Steam folder";
  }

  // The current Steam user is the "Steam User" setting while no client reports one.
  void SetSteamUser (int user) { NARO_RegistrySettings::GetInstance ().iSteamUser = user; }

  // The Steam client's launch options of app 220 for a user, in its localconfig.vdf (the
  // launch reads them from there again); that user becomes the current one.  User 77
  // keeps its overlay switch.
  constexpr int kOptionsUser = 79;
  void SetClientLaunchOptions (const std::string& options, int user = kOptionsUser)
  {
    std::string escaped;
    // Quotes and backslashes end or alter a quoted VDF string, so each gets a backslash in front:
    // "%command%" -w with its quotes is written as \"%command%\" -w.
    for (char ch : options)
    {
      if (ch == '"' || ch == '\\')
        escaped += '\\';
      escaped += ch;
    }
    const std::wstring config = std::wstring (NARO_Steam_GetInstallPath ()) + L"\\userdata\\" + std::to_wstring (user) +
                                L"\\config";
    SHCreateDirectoryExW (nullptr, config.c_str (), nullptr);
    // The whole file is written anew, so the overlay switch of user 77 has to be put back each
    // time or it would be lost with the old text.
    const std::string overlay = user == kOverlayOffUser
                                  ? "\t\"apps\"\n\t{\n\t\t\"220\"\n\t\t{\n\t\t\t\"OverlayAppEnable\"\t\t\"0\"\n\t\t}\n\t}\n"
                                  : "";
    ovtest::WriteFileText (config + L"\\localconfig.vdf",
                           "\"UserLocalConfigStore\"\n{\n" + overlay +
                           "\t\"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"220\" { \"LaunchOptions\" \"" + escaped +
                           "\" } } } } }\n}\n");
    SetSteamUser (user);
  }

  class LaunchTest : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The Steam folder must exist before anything asks for it, since the first answer is kept
      // for the whole process.
      UseFixtureSteamFolder ();
      m_savedUser = NARO_RegistrySettings::GetInstance ().iSteamUser;
      g_shell.clear ();
      g_shell_ok = true; g_requires = false; g_elevated = 0; g_elev_calls = 0;
      // User 78 has no localconfig.vdf, so a test starts without client options or an overlay
      // switch unless it sets its own.
      SetSteamUser (kNoConfigUser);
      NARO_SteamOverlayVarSet = false;
      NARO_ImGui_InfoMessages.clear ();
      JumpListRecords ().clear ();
      NARO_JumpListSeam_s seam;
      seam.recordAdd   = RecordJumpList;
      seam.startWorker = [] (std::function<void ()>) { };  // the store is not written here
      NARO_JumpList_SetSeam (&seam);
      NARO_Launch_SetPlatform ({ RecShell, RecRequires, RecElevated });
    }
    void TearDown (void) override
    {
      // The user and both replacements are put back before the slots are emptied, so nothing
      // recorded here reaches a later test.
      SetSteamUser (m_savedUser);
      NARO_JumpList_SetSeam (nullptr);
      NARO_Launch_ResetPlatform ();
      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      for (launch_slot_s& s : c.launch_slots)
      {
        // A worker may still be filling its slot: let it end first.
        HANDLE w = s.hWorkerThread.load ();
        if (w != nullptr)
          WaitForSingleObject (w, 10000);
        NARO_GamingCollection::ReleaseLaunchSlot (s);
      }
    }

    // Finds the slot of an app by its id. Null means that the launch took no slot or gave it back,
    // which the tests use to check refused and failed starts.
    static launch_slot_s* SlotOf (uint32_t app_id)
    {
      for (launch_slot_s& s : NARO_GamingCollection::GetInstance ().launch_slots)
        if (s.iAppID == static_cast<int> (app_id))
          return &s;
      return nullptr;
    }

    gamestest::CapturedLog log;
    int                    m_savedUser = 0;
  };
}

// ---- GetLaunchCommand --------------------------------------------------------------

TEST_F (LaunchTest, CommandTable)
{
  struct Case
  {
    const char*    why;
    bool           steam;          // a Steam record (app id 220)
    const char*    steam_options;  // the Steam user's options for 220
    const wchar_t* exe;
    const wchar_t* args;
    bool           user_made;
    const wchar_t* arguments;
    bool           templ;
    uint32_t       id;
    const wchar_t* id_text;
  };
  // Each row is one rule for building the command. In the first, only the token itself is cut from
  // "-dx11 naro_steamappid=1234 -fullscreen", so the spaces on both sides remain as two. In the id
  // rows, abc and 4294967296 (2^32, one more than 32 bits can hold) both give id 0, but the text
  // is kept as written.
  const Case cases [] = {
    { "token in the middle leaves both spaces", false, "", L"C:\\G\\g.exe", L"-dx11 naro_steamappid=1234 -fullscreen", false,
      L"-dx11  -fullscreen", false, 1234, L"1234" },
    { "token at the end: the whole tail",      false, "", L"C:\\G\\g.exe", L"-x NARO_SteamAppId=77", false,
      L"-x ", false, 77, L"77" },
    { "a value without digits",                false, "", L"C:\\G\\g.exe", L"naro_steamappid=abc", false,
      L"", false, 0, L"abc" },
    { "an id out of range",                    false, "", L"C:\\G\\g.exe", L"naro_steamappid=4294967296", false,
      L"", false, 0, L"4294967296" },
    { "%COMMAND% in any case",                 true, "%COMMAND% -windowed", L"C:\\G\\g.exe", L"-x", false,
      L"C:\\G\\g.exe -x -windowed", true, 220, L"220" },
    { "appended Steam options",                true, "-novid", L"C:\\G\\g.exe", L"-x", false,
      L"-x -novid", false, 220, L"220" },
    { "appended to no arguments",              true, "-novid", L"C:\\G\\g.exe", L"", false,
      L"-novid", false, 220, L"220" },
    { "a user-made option gets none",          true, "-novid", L"C:\\G\\g.exe", L"-x", true,
      L"-x", false, 220, L"220" },
    { "a path with spaces is quoted",          true, "env A=1 %command% -w", L"C:\\Program Files (x86)\\G\\g.exe", L"-x", false,
      L"env A=1 \"C:\\Program Files (x86)\\G\\g.exe\" -x -w", true, 220, L"220" },
    { "a quoted template is left alone",       true, "\"%command%\" -w", L"C:\\Program Files\\G\\g.exe", L"", false,
      L"\"C:\\Program Files\\G\\g.exe\" -w", true, 220, L"220" },
    { "a token for another app: no options",   true, "-novid", L"C:\\G\\g.exe", L"naro_steamappid=500", false,
      L"", false, 500, L"500" },
  };
  for (const Case& c : cases)
  {
    std::unique_ptr<app_record_s> r = c.steam ? std::unique_ptr<app_record_s> (new app_record_steam_s (220))
                                              : std::make_unique<app_record_s> (3);
    // The options go into the client's file before the command is built, since a command built for
    // a launch reads them from there.
    if (c.steam)
      SetClientLaunchOptions (c.steam_options);
    launch_config_s o = LaunchOption (c.exe, c.args);
    o.from_user = c.user_made;
    const app_record_s::launch_command_s cmd = r->GetLaunchCommand (&o, true);
    EXPECT_EQ (cmd.arguments, std::wstring (c.arguments)) << c.why;
    EXPECT_EQ (cmd.uses_command_template, c.templ) << c.why;
    EXPECT_EQ (cmd.steam_app_id, c.id) << c.why;
    EXPECT_EQ (cmd.steam_app_id_text, std::wstring (c.id_text)) << c.why;
    // A template already contains the executable, so its result is the whole command line.
    // Otherwise the path comes first, and a space follows only when there are arguments.
    EXPECT_EQ (cmd.command_line, c.templ ? cmd.arguments
                                         : (cmd.arguments.empty () ? o.executable_path : o.executable_path + L" " + cmd.arguments))
      << c.why;
  }

  app_record_s plain (3);
  // Without an option there is nothing to start, and the result is an empty command instead of a
  // failure.
  EXPECT_TRUE (plain.GetLaunchCommand (nullptr, true).command_line.empty ());
}

TEST_F (LaunchTest, ConversionErrorOnlyForALaunch)
{
  app_record_s r (3);
  launch_config_s o = LaunchOption (L"C:\\G\\g.exe", L"naro_steamappid=abc");
  // false asks for the command without launching, for instance to show it, so a bad id stays
  // silent; the same input with true is logged as an error.
  r.GetLaunchCommand (&o, false);
  EXPECT_FALSE (log.contains ("Unable to convert found Steam App ID to integer: abc"));
  r.GetLaunchCommand (&o, true);
  EXPECT_TRUE (log.contains ("Unable to convert found Steam App ID to integer: abc", ovlog::error));

  // Not for a launch: the stored options, and only for the record's own id.
  app_record_steam_s s (220);
  s.launch_options = "-stored";
  launch_config_s p = LaunchOption (L"C:\\G\\g.exe", L"");
  // No client file is read in this mode: the fixture user has none, and the text comes from the
  // record itself.
  EXPECT_EQ (s.GetLaunchCommand (&p, false).steam_options, "-stored");
}

TEST_F (LaunchTest, SplitOfTheShellCommand)
{
  struct Case { const wchar_t* cmd; const wchar_t* file; const wchar_t* params; };
  // A quoted path ends at the closing quote and the parameters keep their leading space. An
  // unquoted one ends at the first space, which is dropped. With no closing quote the rest of the
  // text is taken as the file.
  const Case cases [] = {
    { L"\"C:\\A B\\g.exe\" -x -y", L"C:\\A B\\g.exe", L" -x -y" },
    { L"\"C:\\A B\\g.exe",         L"C:\\A B\\g.exe", L"" },
    { L"C:\\G\\g.exe -x",          L"C:\\G\\g.exe",   L"-x" },
    { L"C:\\G\\g.exe",             L"C:\\G\\g.exe",   L"" },
  };
  for (const Case& c : cases)
  {
    std::wstring file, params;
    NARO_Launch_SplitCommand (c.cmd, file, params);
    EXPECT_EQ (file, c.file);
    EXPECT_EQ (params, c.params);
  }
}

// ---- LaunchInstant with the recorded platform -----------------------------------------

TEST_F (LaunchTest, ConflictingSteamOptionsAreRefusedWithoutTheService)
{
  app_record_steam_s r (220);
  r.name = "Game";
  SetClientLaunchOptions ("NARO %command%");
  launch_config_s o = LaunchOption (L"C:\\G\\g.exe", L"");

  app_record_s::launch_request_s req;
  req.config  = &o;
  // The request is carried out at once, so the results can be checked right after the call.
  req.instant = true;
  r.Launch (req);
  EXPECT_TRUE (g_shell.empty ());
  EXPECT_EQ (SlotOf (220), nullptr) << "a refused launch holds no entry";
  EXPECT_EQ (r.launch_options, "NARO %command%") << "the record keeps what the client's file says now";
  ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u);
  EXPECT_EQ (NARO_ImGui_InfoMessages [0].first, "Conflicting configuration");
  EXPECT_EQ (NARO_ImGui_InfoMessages [0].second,
             "Could not launch game due to conflicting launch options in Steam:\n\nNARO %command%\n\n"
             "Please change the launch options in Steam before trying again.");
  EXPECT_TRUE (log.contains ("Steam game 220 (Game) was unable to launch due to a conflict with the launch option of Steam!", ovlog::warning));

  req.with_service = true;
  // The same record and option, with only the service switched on, so the outcome depends on that
  // one flag.
  r.Launch (req);
  ASSERT_EQ (g_shell.size (), 1u) << "with the service it starts";
  // The template starts with NARO and not with the game, and the split at the first space makes
  // that word the file to open.
  EXPECT_EQ (g_shell [0].file, L"NARO");
  EXPECT_EQ (g_shell [0].verb, L"OPEN");
  EXPECT_EQ (g_shell [0].mask, 0x00800140u);
  launch_slot_s* slot = SlotOf (220);
  ASSERT_NE (slot, nullptr);
  EXPECT_EQ (slot->iPlatformID, NARO_Store_Steam);
  // The pid is derived from the handle that the recorder returned, which refers to the test
  // program.
  EXPECT_EQ (slot->dwProcessID.load (), GetCurrentProcessId ());
  EXPECT_NE (slot->hProcess.load (), nullptr);

  app_record_s none (1);
  // A request without an option must end in a log entry and not in a null access.
  none.Launch (app_record_s::launch_request_s ());
  EXPECT_TRUE (log.contains ("No applicable launch option was found?!", ovlog::error));
}

TEST_F (LaunchTest, ShellEnvironmentAndRestore)
{
  ovtest::TempDir dir (L"launch-env");
  app_record_steam_s r (220);
  SetClientLaunchOptions ("%command% -w", kOverlayOffUser);  // the overlay is off for app 220
  launch_config_s o = LaunchOption (dir / L"g.exe", L"-x");
  // Two of the names are already set by the launch itself, one of them in lower case. Windows
  // compares variable names without case, so steamappid has to be recognised as SteamAppId.
  o.env_vars = { { "steamappid", "999" }, { "GAME_VAR", "on" }, { "SteamGameId", "1" } };
  NARO_SteamOverlayVarSet = true;
  // A value from before the launch shows that restoring means putting the old text back and not
  // just deleting the variable.
  SetEnvironmentVariableW (L"GAME_VAR", L"before");

  app_record_s::launch_request_s req;
  req.config = &o;
  req.instant = true;
  r.Launch (req);
  ASSERT_EQ (g_shell.size (), 1u);
  const ShellCall& c = g_shell [0];
  EXPECT_EQ (c.file, dir / L"g.exe");
  // The template gives the executable, then the option's -x, then -w. The split takes the
  // executable off and leaves the rest as parameters.
  EXPECT_EQ (c.params, L"-x -w");
  EXPECT_EQ (c.dir, dir.path ()) << "the executable's folder";
  EXPECT_EQ (c.env.at (L"SteamAppId"), std::optional<std::wstring> (L"220")) << "option variables never replace present names";
  EXPECT_EQ (c.env.at (L"SteamGameId"), std::optional<std::wstring> (L"220"));
  EXPECT_EQ (c.env.at (L"SteamNoOverlayUIDrawing"), std::optional<std::wstring> (L"1"))
    << "the overlay disabled for the app stays disabled";
  EXPECT_EQ (c.env.at (L"GAME_VAR"), std::optional<std::wstring> (L"on"));

  EXPECT_EQ (EnvOf (L"GAME_VAR"), std::optional<std::wstring> (L"before")) << "restored";
  // This name did not exist before the launch, so restoring it means removing it.
  EXPECT_EQ (EnvOf (L"SteamAppId"), std::nullopt);
  SetEnvironmentVariableW (L"GAME_VAR", nullptr);

  // NARO's own overlay variable is removed for the game when the overlay is on.
  g_shell.clear ();
  SetClientLaunchOptions ("%command% -w");  // no overlay switch: the overlay counts as on
  // Stands for a variable that NARO holds for itself. The game must not inherit it, yet it has to
  // be there again after the launch.
  SetEnvironmentVariableW (L"SteamNoOverlayUIDrawing", L"1");
  launch_config_s p = LaunchOption (dir / L"g.exe", L"");
  req.config = &p;
  r.Launch (req);
  ASSERT_EQ (g_shell.size (), 1u);
  EXPECT_EQ (g_shell [0].env.at (L"SteamNoOverlayUIDrawing"), std::nullopt);
  EXPECT_EQ (EnvOf (L"SteamNoOverlayUIDrawing"), std::optional<std::wstring> (L"1"));
  // The process environment outlives the test, so the variable is removed and user 77 is left
  // without launch options.
  SetEnvironmentVariableW (L"SteamNoOverlayUIDrawing", nullptr);
  SetClientLaunchOptions ("", kOverlayOffUser);
}

TEST_F (LaunchTest, SlotsElevationAndFailures)
{
  app_record_steam_s r (220);
  SetClientLaunchOptions ("%command%");
  launch_config_s o = LaunchOption (L"C:\\G\\g.exe", L"");
  app_record_s::launch_request_s req;
  req.config = &o;
  req.instant = true;

  // All 15 entries taken: the game still starts and nothing is recorded.
  NARO_GamingCollection& col = NARO_GamingCollection::GetInstance ();
  // An app id marks a slot as taken, so any id other than 220 is enough to fill them all.
  for (launch_slot_s& s : col.launch_slots)
    s.iAppID = 9;
  r.Launch (req);
  EXPECT_EQ (g_shell.size (), 1u);
  EXPECT_EQ (SlotOf (220), nullptr);
  for (launch_slot_s& s : col.launch_slots)
    NARO_GamingCollection::ReleaseLaunchSlot (s);

  // A failed start frees the entry.
  g_shell_ok = false;
  r.Launch (req);
  // The list is not cleared between the steps, so this is the second call overall: the shell was
  // asked, but it failed.
  EXPECT_EQ (g_shell.size (), 2u);
  EXPECT_EQ (SlotOf (220), nullptr);
  EXPECT_TRUE (log.contains ("Shell execute failed ?!", ovlog::error));
  g_shell_ok = true;

  // Declined elevation: nothing starts, no shell execution follows.
  g_requires = true;
  g_elevated = NARO_ElevationDeclined;
  r.Launch (req);
  EXPECT_EQ (g_elev_calls, 1);
  // Still 2: after a declined prompt the shell must not be tried, or the game would start without
  // the rights it asked for, or prompt again.
  EXPECT_EQ (g_shell.size (), 2u);
  EXPECT_EQ (SlotOf (220), nullptr);
  EXPECT_TRUE (log.contains ("The elevation prompt was declined.", ovlog::info));

  // Elevated start: the entry gets the handle and pid.
  g_elevated = 0;
  r.Launch (req);
  EXPECT_EQ (g_shell.size (), 2u);
  ASSERT_NE (SlotOf (220), nullptr);
  EXPECT_EQ (SlotOf (220)->dwProcessID.load (), GetCurrentProcessId ());
  // Frees the entry so that the next launch starts without a slot from this one.
  NARO_GamingCollection::ReleaseLaunchSlot (*SlotOf (220));

  // A failing elevated start falls back to the shell.
  g_elevated = ERROR_ACCESS_DENIED;
  r.Launch (req);
  // Unlike a declined prompt, an error in the elevated start says nothing about the user's wish,
  // so the shell is tried and makes the third call.
  EXPECT_EQ (g_shell.size (), 3u);
  EXPECT_TRUE (log.contains ("so ShellExecuteEx is used instead.", ovlog::error));
}

TEST_F (LaunchTest, WhitelistOnlyWhenNeeded)
{
  ovtest::TempDir dir (L"launch-white");
  ovtest::WriteFileText (dir / L"g.exe", "MZ");
  // The lists are kept below the test folder from here on, so the file checked below belongs to
  // this test alone.
  ovtest::BlacklistScope lists (dir.path ());
  NARO_InjectionContext& inj = NARO_InjectionContext::GetInstance ();
  const std::wstring file = dir / L"Global\\whitelist.ini";

  app_record_s r (3);
  launch_config_s missing = LaunchOption (dir / L"none.exe", L"");
  r.EnsureWhitelisted (&missing);
  EXPECT_STREQ (inj.whitelist, "") << "the executable does not exist";
  EXPECT_FALSE (ovtest::FileExists (file));

  launch_config_s o = LaunchOption (dir / L"g.exe", L"");
  r.EnsureWhitelisted (&o);
  ASSERT_TRUE (ovtest::FileExists (file)) << "saved";
  const std::string saved = ovtest::ReadFileText (file);
  EXPECT_EQ (saved, inj.whitelist);
  EXPECT_TRUE (inj.TestUserList (OV_WideToUTF8 (dir / L"g.exe"), true));
  // The number changes when the whitelist does, so an equal number shows that the second call made
  // no change.
  const int32_t generation = inj.iWhitelistGeneration;
  r.EnsureWhitelisted (&o);
  EXPECT_EQ (inj.iWhitelistGeneration, generation) << "already matched: nothing added or saved";

  app_record_steam_s s (220);
  // The file is removed first, because otherwise one left by the earlier save would look the same
  // as one saved for the Steam record.
  DeleteFileW (file.c_str ());
  s.EnsureWhitelisted (&o);
  EXPECT_FALSE (ovtest::FileExists (file)) << "Steam records do nothing";
  EXPECT_EQ (inj.iWhitelistGeneration, generation);
}

// ---- Real children under Wine --------------------------------------------------------

namespace
{
  // The shared child fixture: "<exe> <report file> ..." writes "cmdline=", "cwd=" and one
  // NAME=VALUE line per environment entry to the report.
  std::wstring ChildExe (void) { return ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_child.exe"; }

  // The child runs on its own after the launch returns, so the report may not exist yet. The wait
  // allows 30 seconds for a slow start.
  std::string WaitForReport (const std::wstring& report)
  {
    ovtest::WaitUntil ([&] { return ovtest::FileExists (report); }, std::chrono::seconds (30));
    return ovtest::ReadFileText (report);
  }

  // Copies the whole environment block, including the null characters between its entries. Each
  // entry ends in a null and an empty entry ends the block, so "A=1" and "B=2" give 8 characters.
  // The explicit length is needed, as a plain string copy would stop after the first entry.
  std::wstring Environment (void)
  {
    wchar_t* env = GetEnvironmentStringsW ();
    const wchar_t* p = env;
    while (*p != L'\0')
      p += wcslen (p) + 1;
    std::wstring block (env, p - env);
    FreeEnvironmentStringsW (env);
    return block;
  }
}

TEST_F (LaunchTest, ProcessWorkerStartsARealChild)
{
  ovtest::TempDir dir (L"launch-child");
  const std::wstring exe    = dir / L"game.exe";
  const std::wstring report = dir / L"report.txt";
  // The child is copied under the game's name, so that path, folder and icon in the results are
  // those of a game in its own folder.
  ASSERT_TRUE (ovtest::CopyFileTo (ChildExe (), exe));
  // A marker in the test program's environment. It must be missing from the report, which shows
  // that the worker gives the child an environment block that is not copied from this process.
  SetEnvironmentVariableW (L"NARO_OWN_ONLY", L"launcher");

  app_record_s r (4242);
  r.store = NARO_Store_Custom;
  r.name  = "Child";
  r.launch_configs [0] = LaunchOption (exe, L"first");
  // The child takes its first argument as the report file, so the report appears only if this
  // option was started and its arguments arrived.
  r.launch_configs [1] = LaunchOption (exe, report + L" 0");
  launch_config_s& o = r.launch_configs [1];
  o.id          = 1;
  o.description = L"Second";
  // The second variable is empty on purpose: an empty value asks for the variable to be removed,
  // not to be passed on empty.
  o.env_vars = { { "GAME_VAR", "from option" }, { "GAME_EMPTY", "" } };

  app_record_s::launch_request_s req;
  req.config = &o;
  req.instant = true;
  req.with_service = true;
  r.Launch (req);

  const std::string text = WaitForReport (report);
  EXPECT_NE (text.find (OV_WideToUTF8 (report) + " 0"), std::string::npos) << text;
  EXPECT_NE (text.find ("\nGAME_VAR=from option\n"), std::string::npos) << text;
  EXPECT_EQ (text.find ("GAME_EMPTY="), std::string::npos) << "an empty value removes the variable";
  EXPECT_EQ (text.find ("NARO_OWN_ONLY"), std::string::npos) << "NARO's own environment is not inherited";
  EXPECT_NE (text.find ("cwd=" + OV_WideToUTF8 (dir.path ())), std::string::npos) << text;
  SetEnvironmentVariableW (L"NARO_OWN_ONLY", nullptr);

  launch_slot_s* slot = SlotOf (4242);
  ASSERT_NE (slot, nullptr);
  // The worker fills in the handle and pid after Launch has returned, in its own time, so both are
  // awaited before they are compared.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return slot->hProcess.load () != nullptr && slot->dwProcessID.load () != 0; },
                                  std::chrono::seconds (10)));
  // Both must describe the same process, since a slot with a handle from one and a pid from
  // another would track the wrong game.
  EXPECT_EQ (GetProcessId (slot->hProcess.load ()), slot->dwProcessID.load ());

  ASSERT_EQ (JumpListRecords ().size (), 1u);
  const naro_jump_list_entry_s& j = JumpListRecords () [0];
  EXPECT_EQ (j.title, L"Child (Second)");
  EXPECT_EQ (j.exe, exe);
  EXPECT_EQ (j.icon, exe);
  EXPECT_EQ (j.dir, dir.path ());
  EXPECT_TRUE (j.with_framework);
  // The jump list has to repeat the launch later without the option at hand, so the variables
  // travel as an extra argument after the option's own.
  EXPECT_EQ (j.args, report + L" 0 " + NARO_EnvVars_ToCommandLineArg (o.env_vars));
}

TEST_F (LaunchTest, JumpListOfASteamGame)
{
  ovtest::TempDir dir (L"launch-jump");
  const std::wstring exe    = dir / L"game.exe";
  const std::wstring report = dir / L"report.txt";
  ASSERT_TRUE (ovtest::CopyFileTo (ChildExe (), exe));
  app_record_steam_s r (220);
  r.name = "Steam Game";
  // The arguments end in a space, and the jump list adds another before its token, which gives the
  // two spaces expected below.
  r.launch_configs [0] = LaunchOption (exe, report + L" ");
  r.launch_configs [0].description = L"Play";
  app_record_s::launch_request_s req;
  req.config = &r.launch_configs [0];
  req.instant = true;
  req.with_service = true;
  req.local_injection = true;
  r.Launch (req);
  WaitForReport (report);
  ASSERT_EQ (JumpListRecords ().size (), 1u);
  const naro_jump_list_entry_s& j = JumpListRecords () [0];
  // The app id is added as a token, so that a start from the jump list can be matched to the Steam
  // game again.
  EXPECT_EQ (j.args, report + L"  NARO_SteamAppId=220");
  EXPECT_EQ (j.title, L"Steam Game") << "the platform default carries no description";
  EXPECT_FALSE (j.with_framework) << "a local framework copy";
}

TEST_F (LaunchTest, ShellTemplateStartsARealChildThroughTheQuotedPath)
{
  // Takes out the recorders that SetUp installed, since this test is about how the real shell
  // handles the quoted path.
  NARO_Launch_ResetPlatform ();  // the real shell
  ovtest::TempDir dir (L"launch-shell");
  const std::wstring folder = dir / L"Program Files";
  CreateDirectoryW (folder.c_str (), nullptr);
  const std::wstring exe    = folder + L"\\game.exe";
  const std::wstring report = dir / L"report.txt";
  ASSERT_TRUE (ovtest::CopyFileTo (ChildExe (), exe));
  // What an unquoted path would start instead: it would write its report here.
  const std::wstring planted = dir / L"Program.exe";
  ASSERT_TRUE (ovtest::CopyFileTo (ChildExe (), planted));

  app_record_steam_s r (220);
  SetClientLaunchOptions ("%command% -w");
  launch_config_s o = LaunchOption (exe, report + L" 0");
  o.env_vars = { { "GAME_VAR", "pushed" } };

  // Taken just before the launch, because the template route changes this process's own
  // environment for the child to inherit.
  const std::wstring before = Environment ();
  app_record_s::launch_request_s req;
  req.config = &o;
  req.instant = true;
  r.Launch (req);
  EXPECT_EQ (Environment (), before) << "NARO's environment is restored byte for byte";

  const std::string text = WaitForReport (report);
  EXPECT_NE (text.find ("game.exe"), std::string::npos) << text;
  // The option's 0 comes before the template's -w, so both sources arrived and in the right order.
  EXPECT_NE (text.find (" 0 -w"), std::string::npos) << text;
  EXPECT_NE (text.find ("\nGAME_VAR=pushed\n"), std::string::npos) << text;
  EXPECT_NE (text.find ("\nSteamAppId=220\n"), std::string::npos) << text;
  EXPECT_EQ (text.find ("Program.exe"), std::string::npos) << "C:\\...\\Program.exe was not started";

  launch_slot_s* slot = SlotOf (220);
  ASSERT_NE (slot, nullptr);
  EXPECT_NE (slot->dwProcessID.load (), 0u);
  HANDLE h = slot->hProcess.load ();
  ASSERT_NE (h, nullptr);
  // The child has to end before the test does, as its executable lies in a temporary folder and a
  // running program cannot be deleted on Windows.
  EXPECT_EQ (WaitForSingleObject (h, 10000), WAIT_OBJECT_0);
}
