// Command-line game launch and the add-game switch: the text rules as tables, then the
// service, launch and promotion steps in this process against a fake running instance
// (a window of class "NARO_NotificationIcon" that records what it is sent).
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <NARO/naro_addgame.h>
#include <NARO/naro_cmdline.h>
#include <NARO/naro_jumplist.h>
#include <NARO/naro_launch.h>
#include <stores/Xbox/xbox_library.h>  // NARO_Xbox_BuildPackageCommand
#include <utility/ov_utility/naro_messages.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <stores/Xbox/xbox_library.h>
#include <utility/injection/naro_injection.h>
#include <stores/Xbox/xbox_library.h>
#include <utility/games/naro_env_vars.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_elevation.h>
#include <utility/ov_utility/naro_environment.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_process_launch.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/naro_launch_test_support.h"

using namespace std::chrono_literals;

// Checks a game launch from the command line in two stages. The first tests are tables that feed
// text to the parsers and compare path, arguments and keys. The later ones fill the globals
// NARO_StartupLaunch and NARO_StartupSwitches, run a startup step in this process and look at its
// log, its messages or the report a child program writes. A window on a second thread plays the
// running instance, and the exit function is replaced by one that throws, so a step that ends the
// process can be observed.
TEST (NaroLaunchText, GamePathTable)
{
  struct Case { const wchar_t* cmd; bool bat; const wchar_t* path; const wchar_t* args; const wchar_t* appId; const char* why; };
  // The NARO keys are taken out wherever they stand, and what is left is split into path and
  // arguments. In the second row the 480 goes to steamAppId and leaves "C:\g.exe" and "-x". In the
  // fourth row NARO_SteamAppIDtxt=0 is a different key, so steamAppId stays empty.
  const Case cases [] = {
    { L"\"C:\\My Games\\g.exe\"   -a b  ", false, L"C:\\My Games\\g.exe", L"-a b", L"", "quoted path with spaces, trimmed arguments" },
    { L"C:\\g.exe NARO_SteamAppID=480 -x", false, L"C:\\g.exe", L"-x", L"480", "a key between path and arguments is cut" },
    { L"naro_STEAMAPPID=7 C:\\g.EXE -x", false, L"C:\\g.EXE", L"-x", L"7", "a key in front, any case" },
    { L"C:\\g.exe -x NARO_SteamAppIDtxt=0 naro_env=e30 NARO_XboxApp=Fam!2", false, L"C:\\g.exe", L"-x", L"", "all keys cut" },
    { L"C:\\run.bat go", true, L"C:\\run.bat", L"go", L"", "batch files" },
    { L"\"C:\\never closed.exe -a", false, L"\"C:\\never closed.exe", L"-a", L"", "an unclosed quote stays" },
  };
  for (const Case& c : cases)
  {
    const NARO_GameLaunchText_s t = NARO_ParseGameLaunchText (c.cmd, c.bat);
    EXPECT_EQ (t.path, c.path) << c.why;
    EXPECT_EQ (t.arguments, c.args) << c.why;
    EXPECT_EQ (t.steamAppId, c.appId) << c.why;
  }
  const NARO_GameLaunchText_s all = NARO_ParseGameLaunchText (L"C:\\g.exe naro_env=e30 NARO_XboxApp=Fam!2", false);
  EXPECT_TRUE (all.hasEnv);
  EXPECT_EQ (all.env, L"e30");
  EXPECT_EQ (all.xbox, L"Fam!2");

  struct Xbox { const wchar_t* value; bool ok; const wchar_t* family; int index; };
  // The text is split at the "!". A number that cannot be read gives index 0, so "Fam!x" is
  // accepted, while a missing "!" or an empty family is refused.
  const Xbox xbox [] = { { L"Fam!2", true, L"Fam", 2 }, { L"Fam!x", true, L"Fam", 0 }, { L"Fam", false, L"", 0 }, { L"!3", false, L"", 0 } };
  for (const Xbox& x : xbox)
  {
    std::wstring family;
    // Starts at -1, so an index of 0 must have been written by the parser.
    int32_t      index = -1;
    EXPECT_EQ (NARO_ParseXboxApp (x.value, &family, &index), x.ok) << x.value;
    // The outputs are compared only on success; after a refusal the caller must not rely on them.
    if (x.ok) { EXPECT_EQ (family, x.family); EXPECT_EQ (index, x.index); }
  }

  EXPECT_EQ (NARO_ParseURIValue (L"Start Temp NARO_URI=steam://run/1 extra"), L"steam://run/1") << "the URI ends at the first space";
  EXPECT_EQ (NARO_ParseURIValue (L"NARO_URI= x"), L"");
}

TEST (NaroLaunchText, XboxPackageCommandRefusesWhatIsNoFamilyName)
{
  // An empty command is the refusal. "Fam" lacks the underscore and publisher part of a family
  // name, and the next one has a quote and a space that such a name cannot contain.
  EXPECT_EQ (NARO_Xbox_BuildPackageCommand (1, "Fam", "C:\\g.exe"), L"");
  EXPECT_EQ (NARO_Xbox_BuildPackageCommand (1, "Fam\" -x", "C:\\g.exe"), L"");
  // The path stands in a PowerShell string with single quotes, where an apostrophe is written
  // twice: Assassin's becomes Assassin''s.
  const std::wstring cmd = NARO_Xbox_BuildPackageCommand (1, "Contoso.Game_8wekyb3d8bbwe", "C:\\Games\\Assassin's Creed\\a.exe");
  EXPECT_NE (cmd.find (L"-Command 'C:\\Games\\Assassin''s Creed\\a.exe' -PreventBreakaway:$true\""), std::wstring::npos) << cmd;
}

TEST (NaroLaunchText, WorkingDirectoryTable)
{
  struct Case { const wchar_t* start; const wchar_t* own; const wchar_t* expected; const char* why; };
  // A start folder that says nothing about the game is replaced by the folder of the executable.
  // "c:\naro\" counts as the launcher's own folder, since case and the final backslash are
  // ignored.
  const Case cases [] = {
    { L"",                     L"C:\\NARO", L"D:\\Games\\X", "empty: the game's folder" },
    { L"c:\\naro\\",           L"C:\\NARO", L"D:\\Games\\X", "the launcher's own folder, any case" },
    { L"C:\\Windows\\System32", L"C:\\NARO", L"D:\\Games\\X", "System32 in any case" },
    { L"c:\\windows\\system32", L"C:\\NARO", L"D:\\Games\\X", "system32" },
    { L"E:\\Somewhere",        L"C:\\NARO", L"E:\\Somewhere", "any other start folder is kept" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_ChooseLaunchWorkingDirectory (c.start, c.own, L"D:\\Games\\X\\game.exe"), c.expected) << c.why;
}

TEST (NaroAddGameText, Table)
{
  struct Case { const wchar_t* cmd; const wchar_t* target; const wchar_t* options; bool lnk; const char* why; };
  // The text is cut after the first .exe, or after .lnk if there is no .exe. That is why
  // "C:\x.exe.lnk" gives the target "C:\x.exe" with ".lnk" as its options and no shortcut. The
  // options keep their leading space, as in " -opt 1".
  const Case cases [] = {
    { L"AddGame=\"C:\\My Games\\g.exe\" -opt 1", L"C:\\My Games\\g.exe", L" -opt 1", false, "quoted path, options kept for the step" },
    { L"addgame= C:\\g.EXE",                     L"C:\\g.EXE",           L"",        false, "one leading space dropped" },
    { L"ADDGAME=C:\\link.lnk",                   L"C:\\link.lnk",        L"",        true,  "a shortcut" },
    { L"AddGame=C:\\x.exe.lnk",                  L"C:\\x.exe",           L".lnk",    false, ".exe comes before .lnk" },
    { L"AddGame=C:\\notes.txt",                  L"",                    L"",        false, "neither" },
  };
  for (const Case& c : cases)
  {
    const NARO_AddGameText_s t = NARO_ParseAddGameText (c.cmd);
    EXPECT_EQ (t.target, c.target) << c.why;
    EXPECT_EQ (t.options, c.options) << c.why;
    EXPECT_EQ (t.shortcut, c.lnk) << c.why;
  }
}

// ---- Steps against a fake running instance -----------------------------------------

namespace
{
  // For WM_COPYDATA, lParam holds the dwData of the sender and text a copy of its data; for the
  // other messages text stays empty.
  struct Received { UINT msg; WPARAM wParam; LPARAM lParam; std::wstring text; };

  // A window of the notification class on its own thread, recording what it receives.
  class FakeInstance
  {
  public:
    // The pointer s_self is set before the thread starts because Proc reads it. The constructor
    // then waits up to 5 seconds for the window, so a test can pass on hWnd right away.
    explicit FakeInstance (bool hang) : m_hang (hang)
    {
      s_self = this;
      m_thread = std::thread ([this] { run (); });
      ovtest::WaitUntil ([this] { return m_hWnd.load () != nullptr; }, 5s);
    }
    ~FakeInstance (void)
    {
      // The order matters: the event frees a Proc that is still blocked, so that the thread can
      // get to WM_CLOSE. The handle is closed and s_self cleared only after the join, because Proc
      // uses both.
      SetEvent (m_release);
      PostMessageW (m_hWnd, WM_CLOSE, 0, 0);
      m_thread.join ();
      CloseHandle (m_release);
      s_self = nullptr;
    }
    HWND hWnd (void) const { return m_hWnd; }
    // Returns a copy made under the lock, since the window thread may add to the list at the same
    // time.
    std::vector<Received> received (void) { std::lock_guard<std::mutex> g (m_lock); return m_received; }

  private:
    static LRESULT CALLBACK Proc (HWND h, UINT msg, WPARAM w, LPARAM l)
    {
      // A window procedure has no object of its own, so it finds the instance through the static
      // pointer. Only one FakeInstance may therefore exist at a time.
      FakeInstance* self = s_self;
      // Records WM_COPYDATA and the numbers 2000 to 13999, which hold the launcher's own messages;
      // ordinary window messages would spoil the counts in the tests.
      if (msg == WM_COPYDATA || (msg >= 2000 && msg < 14000))
      {
        Received r { msg, w, l, { } };
        if (msg == WM_COPYDATA)
        {
          // The structure and its data are valid only while the message is handled, so both are
          // copied here.
          const auto* cds = reinterpret_cast<const COPYDATASTRUCT*> (l);
          r.lParam = static_cast<LPARAM> (cds->dwData);
          // cbData counts bytes including the terminator: "ab" arrives as 6 bytes, and 6 / 2 - 1
          // gives 2 characters. The sender has to include the terminator for this to hold.
          r.text.assign (static_cast<const wchar_t*> (cds->lpData), cds->cbData / 2 - 1);
        }
        { std::lock_guard<std::mutex> g (self->m_lock); self->m_received.push_back (r); }
        if (msg == WM_COPYDATA)
        {
          // The message is already recorded and the lock free again, so received works even while
          // this blocks. The wait ends with the destructor's event or after 10 seconds.
          if (self->m_hang)
            WaitForSingleObject (self->m_release, 10000);
          return 1;
        }
        return 0;
      }
      // Destroying the window leads to WM_DESTROY, whose quit message ends the loop in run and
      // lets the destructor join the thread.
      if (msg == WM_CLOSE) { DestroyWindow (h); return 0; }
      if (msg == WM_DESTROY) { PostQuitMessage (0); return 0; }
      return DefWindowProcW (h, msg, w, l);
    }
    void run (void)
    {
      WNDCLASSEXW wc = { sizeof (wc) };
      wc.lpfnWndProc   = Proc;
      wc.lpszClassName = L"NARO_TestFakeInstance";
      RegisterClassExW (&wc);
      // The window is created on this thread because its messages are delivered to the thread that
      // owns it. Its class name is one of the test's own, so the tests pass the handle through
      // RunningInstance.
      m_hWnd = CreateWindowExW (0, L"NARO_TestFakeInstance", L"fake", WS_MINIMIZE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      MSG msg;
      while (GetMessageW (&msg, nullptr, 0, 0) > 0)
        DispatchMessageW (&msg);
      // Frees the name, so that the next instance can register the class again.
      UnregisterClassW (L"NARO_TestFakeInstance", nullptr);
    }
    static inline FakeInstance* s_self = nullptr;
    bool                        m_hang;
    // A manual-reset event stays set, so a message that arrives during the shutdown does not block
    // again.
    HANDLE                      m_release = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND>           m_hWnd { nullptr };
    std::thread                 m_thread;
    std::mutex                  m_lock;
    std::vector<Received>       m_received;
  };

  struct ExitCalled { UINT code; };
  // A real exit never returns to its caller. Throwing keeps that property, so the code after the
  // call is not run, and the test process survives.
  void ThrowingExit (UINT code) { throw ExitCalled { code }; }

  class NaroLaunchSteps : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_Startup_SetProcessExit (ThrowingExit);
      // The startup steps read and write these process-wide objects, so each test begins with
      // default values and not with those of the test before.
      NARO_StartupLaunch  = NARO_StartupLaunch_s { };
      NARO_StartupSwitches = NARO_StartupSwitches_s { };
      NARO_InjectionContext::GetInstance ().bCurrentState = false;
      NARO_EnvVars_CommandLineList ().clear ();
      pidForegroundFocusOnExit = 0;
    }
    void TearDown (void) override
    {
      NARO_Startup_SetProcessExit (nullptr);
      NARO_StartupSwitches = NARO_StartupSwitches_s { };
      NARO_EnvVars_CommandLineList ().clear ();
      NARO_JumpList::SetDataFolder (L"");
    }
    // Runs the launch step; true when it ended the process with 0.
    bool LaunchEnds (void)
    {
      // A normal return and an exit with another code both give false; only an exit with 0 gives
      // true.
      try { NARO_Startup_LaunchGame (); }
      catch (const ExitCalled& e) { return e.code == 0; }
      return false;
    }
    ovtest::TempDir m_dir { L"launch" };
  };
}

TEST_F (NaroLaunchSteps, PreparationTable)
{
  const std::wstring game = m_dir / L"game.exe";
  ASSERT_TRUE (ovtest::WriteFileText (game, "x"));
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  const std::wstring startDir = paths.workDirAtStart;
  // The path cache keeps the start folder in a fixed buffer, which is overwritten here so that the
  // bare "game.exe" of the first case resolves to the temporary folder. The old text is copied
  // back after the loop.
  wcsncpy_s (paths.workDirAtStart, NARO_PATH_CHARS, m_dir.path ().c_str (), _TRUNCATE);

  struct Case { std::wstring cmd; std::wstring path, args; bool ends; int32_t noService; const char* line; const char* why; };
  // Each row gives the command, the expected path and arguments, whether the process ends, the
  // NoService value and a text the log must contain. An unreadable extra key costs only that key,
  // while a missing executable or an empty URI ends the process and leaves the path empty.
  const Case cases [] = {
    { L"game.exe -x",                               game, L"-x", false, 0, "Executable:        ",
      "a path without a backslash is resolved against the working directory" },
    { L"\"" + game + L"\" -x NARO_XboxApp=Fam",      game, L"-x", false, 0, "Could not read the NARO_XboxApp cmd line argument: Fam",
      "no \"!\": the error line, then a normal launch" },
    { L"\"" + game + L"\" NARO_XboxApp=!3 -x",       game, L"-x", false, 0, "Could not read the NARO_XboxApp cmd line argument: !3",
      "\"!\" first: the error line, then a normal launch" },
    { L"\"" + game + L"\" naro_env=**",              game, L"",   false, 0, "Could not read the environment variables of the NARO_Env cmd line argument!",
      "an unreadable variable list is logged and ignored" },
    { L"\"" + (m_dir / L"gone.exe") + L"\" -x",      L"",   L"",   true,  0, "Non-valid path detected: ", "a missing executable" },
    { L"NARO_URI= later",                            L"",   L"",   true,  0, "Non-valid URI detected: ",  "an empty URI" },
    { L"Start Temp NARO_URI=steam://run/1 more",     L"steam://run/1", L"", false, 0, "URI: steam://run/1",
      "the URI ends at the first space; Start asks for the service" },
    { L"NARO_URI=steam://run/1",                     L"steam://run/1", L"", false, 1, "URI: steam://run/1",
      "without Start a URI launch never uses the service" },
  };
  for (const Case& c : cases)
  {
    NARO_StartupLaunch   = NARO_StartupLaunch_s { };
    // The switches come from the same text as in a real start, and the launch data is cleared so
    // that no value of the previous row can pass for a result.
    NARO_StartupSwitches = NARO_ParseStartupSwitches (c.cmd);
    ovtest::LaunchLogCapture log;
    bool ended = false;
    try
    {
      // Both steps run for each row, so the table also shows that a path command passes the URI
      // step unchanged and a URI command the path step.
      NARO_Startup_LaunchGamePreparation (c.cmd.c_str ());
      NARO_Startup_LaunchURIPreparation (c.cmd.c_str ());
    }
    catch (const ExitCalled& e)
    {
      ended = e.code == 0;
    }
    EXPECT_EQ (ended, c.ends) << c.why;
    EXPECT_TRUE (log.has (c.line)) << c.why;
    EXPECT_EQ (NARO_StartupLaunch.Path, c.path) << c.why;
    EXPECT_EQ (NARO_StartupLaunch.Arguments, c.args) << c.why;
    // Holds for the two rows with a bad NARO_XboxApp too: a refused value leaves no family name
    // behind that would turn the launch into an Xbox launch.
    EXPECT_TRUE (NARO_StartupLaunch.XboxPackageFamilyName.empty ()) << c.why;
    if (!c.ends)
    {
      EXPECT_EQ (NARO_StartupLaunch.CommandLine, c.cmd) << "kept whole for the jump list: " << c.why;
      EXPECT_EQ (NARO_StartupLaunch.NoService, c.noService) << c.why;
    }
    if (!c.ends && c.path == game)
    {
      EXPECT_EQ (NARO_StartupLaunch.WorkingDirectory, m_dir.path ()) << c.why;
    }
  }
  wcsncpy_s (paths.workDirAtStart, NARO_PATH_CHARS, startDir.c_str (), _TRUNCATE);
}

TEST_F (NaroLaunchSteps, ServiceRequests)
{
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  const std::wstring savedInstall = injection.installFolder, savedData = injection.dataFolder;
  // Points the service at the temporary folder, so the real install and data folders stay
  // untouched. Both are put back at the end.
  injection.installFolder = injection.dataFolder = m_dir.path ();
  ovtest::ServiceRecord::Get ().Clear ();
  // Starts are recorded instead of carried out, so no service host really runs.
  NARO_Util_SetShellExecuteEx (ovtest::RecordShellExecute);
  {
    FakeInstance instance (false);
    // With a running instance the request travels as a message: wParam carries Elevated, here 1,
    // and lParam AutoStopBehaviour, here 2.
    NARO_StartupSwitches.RunningInstance = instance.hWnd ();
    NARO_StartupLaunch.Path              = L"C:\\g.exe";
    NARO_StartupLaunch.Elevated          = 1;
    NARO_StartupLaunch.AutoStopBehaviour = 2;
    NARO_Startup_LaunchGameService ();
    auto r = instance.received ();
    ASSERT_EQ (r.size (), 1u);
    EXPECT_EQ (r [0].msg, NARO_WM_SERVICE_START_FOR_LAUNCH);
    EXPECT_EQ (r [0].wParam, 1u);
    EXPECT_EQ (r [0].lParam, 2);
    EXPECT_TRUE (settings.bSuppressLaunchPrompt);

    // The stop message is sent in both states, so it does not depend on what this process believes
    // about the service. With the start message from before, that makes three in all.
    for (const bool running : { false, true })
    {
      NARO_InjectionContext::GetInstance ().bCurrentState = running;
      NARO_StartupLaunch.NoService = 1;
      NARO_StartupSwitches.URI     = 1;
      NARO_Startup_LaunchGameService ();
      r = instance.received ();
      EXPECT_EQ (r.back ().msg, NARO_WM_SERVICE_STOP) << "a URI without Start stops the service, running " << running;
    }
    EXPECT_EQ (r.size (), 3u);
    EXPECT_TRUE (ovtest::ServiceRecord::Get ().launches.empty ()) << "the instance serves the service";
  }

  // Clears RunningInstance and the URI switch, so from here on this process has to start the hosts
  // itself.
  NARO_StartupSwitches = NARO_StartupSwitches_s { };
  NARO_InjectionContext::GetInstance ().bCurrentState = false;
  for (const int behaviour : { 1, 3 })
  {
    ovtest::ServiceRecord::Get ().launches.clear ();
    // The previous pass leaves the state at Starting, so it is set back to let each pass begin
    // with a stopped service.
    injection.runState = NARO_InjectionContext::Stopped;
    injection.bCurrentState = false;
    NARO_StartupLaunch.NoService         = 0;
    NARO_StartupLaunch.AutoStopBehaviour = behaviour;
    NARO_Startup_LaunchGameService ();
    const std::vector<ovtest::HostLaunch>& l = ovtest::ServiceRecord::Get ().launches;
    ASSERT_EQ (l.size (), ovtest::kHostLaunches) << "the hosts, elevated";
    EXPECT_EQ (l [0].verb, L"RUNAS");
    EXPECT_EQ (l [0].parameters, L"Start");
    // The recorded hosts never report back, so the state stays at Starting.
    EXPECT_EQ (injection.runState.load (), NARO_InjectionContext::Starting);
    EXPECT_EQ (injection.bAutoStopActive, behaviour != 3) << "auto-stop, unless the behaviour is 3";
    EXPECT_EQ (settings.bExitOnServiceStop, behaviour != 3);
  }
  // Auto-stop and the run state belong to a singleton, so they are reset for the tests that
  // follow.
  injection._SetAutoStop (false, 0);
  injection.runState = NARO_InjectionContext::Stopped;
  injection.installFolder = savedInstall;
  injection.dataFolder    = savedData;
  NARO_Util_SetShellExecuteEx (nullptr);
}

TEST_F (NaroLaunchSteps, ShellAndProcessWays)
{
  NARO_JumpList::SetDataFolder (m_dir.path ());
  const std::wstring report = m_dir / L"report.txt";
  NARO_StartupLaunch.Path             = ovtest::FixtureExe (L"child");
  // The child program writes the environment and working directory it was given to the file named
  // first, which is how the test sees into the other process.
  NARO_StartupLaunch.Arguments        = L"\"" + report + L"\" 0";
  NARO_StartupLaunch.WorkingDirectory = m_dir.path ();
  // One ID has to arrive under two names, SteamAppId and SteamGameId.
  NARO_StartupLaunch.SteamAppId       = L"480";
  NARO_StartupLaunch.NoService        = 1;
  EXPECT_TRUE (LaunchEnds ()) << "no service: the process ends";
  ovtest::ChildReport r = ovtest::WaitForChildReport (report);
  ASSERT_TRUE (r.present);
  EXPECT_EQ (r.env ["SteamAppId"], "480");
  EXPECT_EQ (r.env ["SteamGameId"], "480");
  // A value left in the launcher would be inherited by later launches, so it must be gone once the
  // child has started.
  EXPECT_FALSE (NARO_Util_GetEnvironmentVariable (L"SteamAppId").has_value ()) << "the launcher's environment is restored";
  EXPECT_NE (pidForegroundFocusOnExit, 0u);

  // "naro_env=" variables: the process worker merges them.
  DeleteFileW (report.c_str ());
  const std::wstring arg = NARO_EnvVars_ToCommandLineArg ({ { "NARO_T", "v1" } });
  // A round trip: the list is encoded as on a command line, and the part after the first "=" is
  // decoded into the shared list that the launch reads.
  ASSERT_TRUE (NARO_EnvVars_ParseCommandLine (arg.substr (arg.find (L'=') + 1)));
  // Without the ID this second launch carries only the variable from the list.
  NARO_StartupLaunch.SteamAppId.clear ();
  EXPECT_TRUE (LaunchEnds ());
  r = ovtest::WaitForChildReport (report);
  ASSERT_TRUE (r.present);
  EXPECT_EQ (r.env ["NARO_T"], "v1");
  EXPECT_EQ (r.cwd, OV_WideToUTF8 (m_dir.path ()));
}

namespace
{
  DWORD s_elevated = 0;
  // Reports a process that is not elevated, so the tests take the same way when they run as
  // administrator.
  bool  QueryElevation (DWORD* v) { *v = s_elevated; return true; }
  DWORD s_shellError = 0;
  // Stands for the elevated restart, which never succeeds here; the error code decides what the
  // launch does next.
  BOOL WINAPI FailingRunas (SHELLEXECUTEINFOW*) { SetLastError (s_shellError); return FALSE; }
}

TEST_F (NaroLaunchSteps, ElevationDeclinedOrFailed)
{
  NARO_JumpList::SetDataFolder (m_dir.path ());
  NARO_ElevationSeam_s seam;
  seam.QueryTokenElevation = QueryElevation;
  seam.ShellExecuteEx      = FailingRunas;
  NARO_Util_SetElevationSeam (&seam);
  const std::wstring report = m_dir / L"report.txt";
  NARO_StartupLaunch.Path             = ovtest::FixtureExe (L"admin");
  NARO_StartupLaunch.Arguments        = L"\"" + report + L"\" 0";
  NARO_StartupLaunch.WorkingDirectory = m_dir.path ();
  NARO_StartupLaunch.NoService        = 1;
  // The fixture has to ask for elevation, or the launch would never reach the replaced call.
  ASSERT_TRUE (NARO_Util_RequiresElevation (NARO_StartupLaunch.Path));

  ovtest::LaunchLogCapture log;
  // The code is ERROR_CANCELLED, which ShellExecuteEx sets when the user says no to the prompt.
  // The launch respects that and tries no other way.
  s_shellError = 1223;
  EXPECT_TRUE (LaunchEnds ());
  EXPECT_TRUE (log.has ("The elevation prompt was declined."));
  // Proving that nothing starts takes the full 2 seconds, since there is no event to wait for.
  EXPECT_FALSE (ovtest::WaitUntil ([&] { return ovtest::FileExists (report); }, 2s)) << "declined: nothing launched";

  // Any report now has to come from the fallback, because the replaced call still fails. The
  // fallback does not go through this seam.
  s_shellError = ERROR_ACCESS_DENIED;
  EXPECT_TRUE (LaunchEnds ());
  EXPECT_TRUE (log.has ("so ShellExecuteEx is used instead."));
  EXPECT_TRUE (ovtest::WaitForChildReport (report).present) << "another failure falls back to the shell";
  NARO_Util_SetElevationSeam (nullptr);
}

namespace
{
  std::wstring s_xboxDir;
  bool         s_xboxCalled = false;
  // Notes the working directory and then fails, so the test sees what would be started without
  // starting it.
  BOOL WINAPI RecordingCreateProcess (LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR dir,
                                      LPSTARTUPINFOW, LPPROCESS_INFORMATION)
  {
    s_xboxCalled = true;
    s_xboxDir = dir != nullptr ? dir : L"";
    SetLastError (ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
}

TEST_F (NaroLaunchSteps, XboxWorkingDirectory)
{
  NARO_JumpList::SetDataFolder (m_dir.path ());
  CreateDirectoryW ((m_dir / L"pkg").c_str (), nullptr);
  CreateDirectoryW ((m_dir / L"pkg\\bin").c_str (), nullptr);
  // The manifest lies in pkg and the game in pkg\bin. The launch has to climb from the given
  // working directory to the folder with the manifest, which is why pkg is expected below.
  ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"pkg\\appxmanifest.xml", "<Package/>"));
  ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"pkg\\bin\\game.exe", "x"));
  NARO_Util_SetCreateProcessW (RecordingCreateProcess);
  NARO_StartupLaunch.Path                  = m_dir / L"pkg\\bin\\game.exe";
  NARO_StartupLaunch.WorkingDirectory      = m_dir / L"pkg\\bin";
  NARO_StartupLaunch.XboxPackageFamilyName = L"Contoso.Game_8wekyb3d8bbwe";
  NARO_StartupLaunch.Arguments             = L"-dropped";
  NARO_StartupLaunch.NoService             = 1;
  ovtest::LaunchLogCapture log;
  // The replaced call reports an error, and the process still ends with 0, as no service is used.
  EXPECT_TRUE (LaunchEnds ());
  NARO_Util_SetCreateProcessW (nullptr);
  EXPECT_TRUE (s_xboxCalled);
  EXPECT_EQ (s_xboxDir, m_dir / L"pkg");
  EXPECT_TRUE (log.has ("are not passed on to an Xbox Instant Play launch"));
  EXPECT_EQ (pidForegroundFocusOnExit, 0u) << "no PID for an Xbox launch";
}

TEST_F (NaroLaunchSteps, XboxFamilyOutsideTheGrammarStartsNothing)
{
  NARO_JumpList::SetDataFolder (m_dir.path ());
  ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"appxmanifest.xml", "<Package/>"));
  // The flag is shared with the test before, which leaves it true.
  s_xboxCalled = false;
  NARO_Util_SetCreateProcessW (RecordingCreateProcess);
  NARO_StartupLaunch.Path                  = m_dir / L"game.exe";
  NARO_StartupLaunch.WorkingDirectory      = m_dir.path ();
  // The name contains apostrophes, spaces and semicolons, which a family name cannot have. The
  // manifest exists, so the refusal comes from the name alone, before a process would be created.
  NARO_StartupLaunch.XboxPackageFamilyName = L"Fam' ; calc ; '_8wekyb3d8bbwe";
  NARO_StartupLaunch.NoService             = 1;
  ovtest::LaunchLogCapture log;
  EXPECT_TRUE (LaunchEnds ());
  NARO_Util_SetCreateProcessW (nullptr);
  EXPECT_FALSE (s_xboxCalled);
  EXPECT_TRUE (log.has ("The Xbox Instant Play launch failed!"));
}

TEST_F (NaroLaunchSteps, PromotionAndStayAlive)
{
  NARO_JumpList::SetDataFolder (m_dir.path ());
  // The jump list finds its entries by this text, so it is handed over unchanged.
  NARO_StartupLaunch.CommandLine = L"\"C:\\g.exe\" -x";
  for (const bool hang : { false, true })
  {
    FakeInstance instance (hang);
    NARO_StartupSwitches.RunningInstance = instance.hWnd ();
    ovtest::LaunchLogCapture log;
    const auto start = std::chrono::steady_clock::now ();
    NARO_Startup_PromoteJumpListItem ();
    const auto took = std::chrono::steady_clock::now () - start;
    const auto r = instance.received ();
    ASSERT_EQ (r.size (), 1u);
    EXPECT_EQ (r [0].msg, static_cast<UINT> (WM_COPYDATA));
    // The recorded lParam is the dwData of the message, which tells the receiver what kind of data
    // it got.
    EXPECT_EQ (static_cast<uintptr_t> (r [0].lParam), NARO_COPYDATA_JUMPLIST);
    EXPECT_EQ (r [0].text, NARO_StartupLaunch.CommandLine);
    EXPECT_NE (r [0].wParam, 0u) << "the sender names a window of its own";
    if (!hang)
      EXPECT_TRUE (log.has ("Handed the jump list update over to the running instance."));
    else
    {
      // The lower limit shows that the sender did wait for an answer. The upper one lies below the
      // 10 seconds for which the window blocks, so the sender must have given up by itself.
      EXPECT_GE (took, 1900ms);
      EXPECT_LT (took, 8000ms);
      EXPECT_TRUE (log.has ("The running instance did not take the jump list update, so it is done by this instance."));
      EXPECT_TRUE (log.has ("The launch was not started from an item of the Recent category")) << "a local Touch";
    }
  }

  // No other instance: the entry the launch came from is moved up here, and the jump
  // list rebuilt on this thread (its COM classes may be missing: the build logs that).
  NARO_StartupSwitches.RunningInstance = nullptr;
  // Stored with the time 5, so any larger value afterwards comes from the promotion.
  NARO_JumpList::Add (L"Game", L"", NARO_StartupLaunch.CommandLine, L"", L"", 5);
  {
    ovtest::LaunchLogCapture log;
    NARO_Startup_PromoteJumpListItem ();
    EXPECT_TRUE (log.has ("Moved 'Game' to the top of the Recent category of the jump list."));
    EXPECT_FALSE (log.has ("did not take the jump list update")) << "nobody was asked";
    EXPECT_TRUE (log.has ("CLSID_") || log.has ("Appended the Recent category")) << "rebuilt at once";
  }
  // Still one entry: the promotion changes the time of the existing item and adds no second one.
  const NARO_JumpList::items_t items = NARO_JumpList::_Load ();
  ASSERT_EQ (items.size (), 1u);
  EXPECT_GT (items [0].used, 5u);

  // No other instance and the service is used: the instance stays alive.
  const std::wstring report = m_dir / L"report.txt";
  NARO_StartupLaunch.Path              = ovtest::FixtureExe (L"child");
  NARO_StartupLaunch.Arguments         = L"\"" + report + L"\" 0";
  // With the service in use and nobody else to look after it, this process may not exit. The
  // report still proves that the game was started.
  NARO_StartupLaunch.NoService         = 0;
  EXPECT_FALSE (LaunchEnds ());
  EXPECT_TRUE (ovtest::WaitForChildReport (report).present);
}
