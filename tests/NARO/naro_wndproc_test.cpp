// The notification window's procedure, driven with crafted messages.
#include "shell_fixture.h"

#include <dbt.h>

#include <atomic>
#include <functional>

#include <harness/harness.h>
#include <NARO/naro_cmdline.h>
#include <NARO/naro_jumplist.h>
#include <tabs/library/library_cover.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/ov_text.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_path_cache.h>

using shelltest::ShellWindow;

namespace
{
  // The list lives for the whole process and the fixture's reset does not clear it, so a test that
  // reads it must empty it first. Entries have the form "file|verb|parameters".
  std::vector<std::wstring>& OpenedFiles (void) { static std::vector<std::wstring> files; return files; }
  // Takes the place of ShellExecuteExW: notes the request, starts nothing and reports success.
  // Null strings are recorded as empty ones, because building a std::wstring from null is
  // undefined.
  BOOL WINAPI RecordShellExecute (SHELLEXECUTEINFOW* info)
  {
    OpenedFiles ().push_back (std::wstring (info->lpFile ? info->lpFile : L"") + L"|" + (info->lpVerb ? info->lpVerb : L"") +
                              L"|" + (info->lpParameters ? info->lpParameters : L""));
    // ShellExecute reports success as a value above 32 in hInstApp, so code that checks this field
    // rather than the return value also sees a successful start.
    info->hInstApp = reinterpret_cast<HINSTANCE> (42);
    return TRUE;
  }

  // Counts the jump-list workers a promotion would start (none runs).
  std::atomic<int> s_promotionWorkers { 0 };
  void CountingStart (std::function<void ()>) { ++s_promotionWorkers; }

  const GUID kConsoleDisplay = { 0x6FE69556, 0x704A, 0x47A0, { 0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47 } };
  const GUID kHid = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };
}

// Sends records that must be refused and checks two things: the answer is 0, and no jump-list
// worker was asked for. The text helpers are then called directly, without the window, for records
// of an accepted shape.
TEST_F (ShellWindow, CopyDataRefusesBadRecordsAndForeignSenders)
{
  HWND own = MakeMainWindow ();
  wchar_t text [] = L"\"C:\\Games\\game.exe\"";
  struct Case { ULONG_PTR tag; DWORD bytes; void* data; HWND sender; const char* why; };
  // 65538 is the first even size above the limit. The text is far shorter than that claim, so the
  // size has to be judged before the data is read.
  const Case cases [] = {
    { NARO_COPYDATA_JUMPLIST, 65538, text, own,     "above 65536 bytes" },
    { NARO_COPYDATA_JUMPLIST, 3,     text, own,     "odd byte count" },
    { NARO_COPYDATA_JUMPLIST, 0,     text, own,     "empty" },
    { 0x12345678,             4,     text, own,     "another tag" },
    { NARO_COPYDATA_JUMPLIST, 4,     nullptr, own,  "no data" },
    { NARO_COPYDATA_JUMPLIST, 4,     text, nullptr, "no sender window" },
    { NARO_COPYDATA_JUMPLIST, 4,     text, own,     "a window of this process is no other instance" },
  };
  // With the seam in place a promotion is counted instead of run. The seam is a local object, so
  // it is taken out again before the test returns.
  NARO_JumpListSeam_s seam;
  seam.startWorker = CountingStart;
  NARO_JumpList_SetSeam (&seam);
  s_promotionWorkers = 0;
  for (const Case& c : cases)
  {
    COPYDATASTRUCT cds = { c.tag, c.bytes, c.data };
    EXPECT_EQ (Send (WM_COPYDATA, reinterpret_cast<WPARAM> (c.sender), reinterpret_cast<LPARAM> (&cds)), 0) << c.why;
  }
  // Here lParam itself is 0, so there is no COPYDATASTRUCT to look into; the handler must test the
  // pointer before any field.
  EXPECT_EQ (Send (WM_COPYDATA, reinterpret_cast<WPARAM> (own), 0), 0) << "null record";
  NARO_JumpList_SetSeam (nullptr);
  EXPECT_EQ (s_promotionWorkers.load (), 0) << "nothing was promoted";
  // The accepted text is cut at its first zero; cbData 2 with a zero gives "".
  wchar_t cut [] = L"ab\0cd";
  // sizeof counts the zero inside the text and the one that ends it: 6 characters, 12 bytes. Only
  // the 2 characters before the first zero come back.
  COPYDATASTRUCT cds = { NARO_COPYDATA_JUMPLIST, sizeof (cut), cut };
  EXPECT_EQ (NARO_JumpListRecordText (cds), L"ab");
  wchar_t zero [] = L"";
  COPYDATASTRUCT one = { NARO_COPYDATA_JUMPLIST, 2, zero };
  EXPECT_TRUE (NARO_IsJumpListRecordShape (one.dwData, one.cbData, one.lpData));
  EXPECT_EQ (NARO_JumpListRecordText (one), L"");
}

// The steps share one window and the same globals, and each block starts from the state the one
// before it left, so their order matters.
TEST_F (ShellWindow, MinimiseAndRestoreTheMainWindow)
{
  // With bCloseToTray set, minimising hides the window, which is what NARO_HiddenToTray and
  // IsWindowVisible show below. The first message goes out while only the notification window
  // exists.
  NARO_RegistrySettings::GetInstance ().bCloseToTray = true;
  EXPECT_EQ (Send (NARO_WM_MINIMIZE), 0);
  EXPECT_FALSE (NARO_HiddenToTray) << "no main window: nothing happens";

  HWND w = MakeMainWindow ();
  Send (NARO_WM_MINIMIZE);
  EXPECT_TRUE (NARO_HiddenToTray);
  EXPECT_FALSE (IsWindowVisible (w));
  // The window is shown without the handler knowing, so NARO_HiddenToTray is still true while the
  // window is visible. A handler that hid it again would be caught by the next check.
  ShowWindow (w, SW_SHOWNA);  // a second 2322 must not touch the window again
  Send (NARO_WM_MINIMIZE);
  EXPECT_TRUE (IsWindowVisible (w)) << "hidden once: the second message changes nothing";
  // Hidden by hand so that window and flag agree again before the restore.
  ShowWindow (w, SW_HIDE);

  // From hidden: shown, not moved.
  Send (NARO_WM_RESTORE);
  EXPECT_FALSE (NARO_HiddenToTray);
  EXPECT_TRUE (IsWindowVisible (w));
  EXPECT_FALSE (NARO_MoveToCursor);
  EXPECT_FALSE (NARO_InjectionContext::GetInstance ().bTaskbarOverlayIcon);
  // From visible: moved under the cursor.
  Send (NARO_WM_RESTORE);
  EXPECT_TRUE (NARO_MoveToCursor);
  // From minimised: restored only.
  NARO_MoveToCursor = false;
  ShowWindow (w, SW_MINIMIZE);
  Send (NARO_WM_RESTORE);
  EXPECT_FALSE (IsIconic (w));
  EXPECT_FALSE (NARO_MoveToCursor);
}

// Each row sets a service state, sends one message and then compares the launches, the run state,
// auto-stop with its event, the whitelist and the exit setting. The launches are recorded by the
// fixture, so no service host starts.
TEST_F (ShellWindow, ServiceMessagesAgainstTheServiceState)
{
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  using L = std::vector<std::string>;
  // HostLaunches returns one entry or two depending on the build, which lets the same table serve
  // both.
  const L start = shelltest::HostLaunches ("OPEN Start"), stop = shelltest::HostLaunches ("OPEN Stop");
  // The state after the message: Starting / Stopping after a launch, else unchanged.
  struct Case { UINT msg; WPARAM w; LPARAM l; bool running; L launches; bool autoStop; bool exitOnStop; bool loadsWhitelist; };
  // A start message launches nothing while the service runs, yet the auto-stop and temporary
  // variants still arm auto-stop, and the start for a launch still loads the whitelist. A stop
  // launches its hosts even when the state is already Stopped.
  const Case cases [] = {
    { NARO_WM_SERVICE_START,            0, 0, false, start, false, false, false },
    { NARO_WM_SERVICE_START,            0, 0, true,  { },   false, false, false },
    { NARO_WM_SERVICE_START_AUTOSTOP,   0, 0, false, start, true,  false, false },
    { NARO_WM_SERVICE_START_AUTOSTOP,   0, 0, true,  { },   true,  false, false },
    { NARO_WM_SERVICE_START_TEMP,       0, 0, false, start, true,  true,  false },
    { NARO_WM_SERVICE_START_TEMP,       0, 0, true,  { },   true,  true,  false },
    { NARO_WM_SERVICE_START_FOR_LAUNCH, 1, 2, false, shelltest::HostLaunches ("RUNAS Start"), true, false, true },
    { NARO_WM_SERVICE_START_FOR_LAUNCH, 0, 0, true,  { },   false, false, true },
    { NARO_WM_SERVICE_STOP,             0, 0, true,  stop,  false, false, false },
    { NARO_WM_SERVICE_STOP,             0, 0, false, stop,  false, false, false },
  };
  for (const Case& c : cases)
  {
    // Closes the acknowledgement event, clears the launches and resets the settings, so what is
    // checked below comes from this row's message.
    shelltest::ResetServices ();
    // The run state is kept in two fields; both are set so that the handler sees one consistent
    // state whichever it reads.
    ctx.runState = c.running ? NARO_InjectionContext::Running : NARO_InjectionContext::Stopped;
    ctx.bCurrentState = c.running;
    // The file is on disk for every row, so an empty whitelist afterwards means that the message
    // did not load it, not that there was nothing to load. The loaded text comes without its line
    // end.
    CreateDirectoryW ((ctx.dataFolder + L"\\Global").c_str (), nullptr);
    ovtest::WriteFileText (ctx.dataFolder + L"\\Global\\whitelist.ini", "Sent\\Game\r\n");
    ovtest::BlacklistScope::Set (ctx, "", "");
    Send (c.msg, c.w, c.l);
    EXPECT_EQ (shelltest::Launches (), c.launches) << c.msg << " running " << c.running;
    // Without a launch the state stays as the row set it. With one the message decides: a stop
    // sent while Stopped still ends in Stopping.
    const int32_t expected = c.launches.empty () ? (c.running ? NARO_InjectionContext::Running : NARO_InjectionContext::Stopped)
                           : (c.msg == NARO_WM_SERVICE_STOP ? NARO_InjectionContext::Stopping : NARO_InjectionContext::Starting);
    EXPECT_EQ (ctx.runState.load (), expected) << c.msg << " running " << c.running;
    EXPECT_EQ (ctx.bAutoStopActive, c.autoStop) << c.msg << " running " << c.running;
    EXPECT_EQ (ctx.hInjectAck != nullptr, c.autoStop) << "the acknowledgement event exists exactly while auto-stop is armed";
    EXPECT_EQ (std::string (ctx.whitelist), c.loadsWhitelist ? "Sent\\Game" : "") << c.msg;
    EXPECT_EQ (NARO_RegistrySettings::GetInstance ().bExitOnServiceStop, c.exitOnStop) << c.msg;
  }
  shelltest::ResetServices ();
  // On a 64-bit build 0x1234567890 is sent and only its low 32 bits, 0x34567890, may survive. That
  // value does not fit a 32-bit WPARAM, so there the low half is sent as it is.
  Send (NARO_WM_SELECT_GAME, static_cast<WPARAM> (sizeof (WPARAM) > 4 ? 0x1234567890ull : 0x34567890ull), 0);
  EXPECT_TRUE (NARO_RepopulateLibrary);
  EXPECT_EQ (SelectNewNAROGame, 0x34567890u) << "a 32-bit app id";
}

// Each row publishes a record into one of the updater's slots and sends the results message. The
// handler has to make that slot the current one and then install, prompt, show a balloon or do
// nothing by what the record and the settings say.
TEST_F (ShellWindow, UpdaterResultsActOnTheUpdatersOwnRecord)
{
  // The digest of "abc" (FIPS 180-4's first example).
  static constexpr const char* kSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  ovtest::TempDir tmp (L"upd");
  NARO_Updater& up = NARO_Updater::GetInstance ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // The folder path ends with its separator: file names are appended to it directly.
  const std::wstring versionDir = NARO_Updater::VersionFolder ();
  OpenedFiles ().clear ();
  const NARO_ShellExecuteEx_pfn previous = NARO_Util_SetShellExecuteEx (RecordShellExecute);
  CreateDirectoryW (versionDir.c_str (), nullptr);
  // The shipped verifier needs a signature; this record's trust is the digest's alone.
  naro_updater_seams_s seams;
  seams.verifyTrust = [] (HANDLE, const wchar_t*, std::wstring*) -> LONG { return TRUST_E_PROVIDER_UNKNOWN; };
  // The verifier seams and the ShellExecuteEx function outlive this test, so the earlier ones are
  // kept here and put back at the end.
  const naro_updater_seams_s savedSeams = NARO_Updater_SetSeams (seams);

  struct Case
  {
    const char* why; uint32_t flags; bool autoUpdate; bool verified; const wchar_t* name; const char* bytes;
    bool installs; bool prompt; size_t balloons;
  };
  // By the rows' own labels, 0x08 goes with a downloaded installer, 0x04 with an older version,
  // 0x40 with a forced one and 0x20 with a failure. Apart from the first row each shows one
  // balloon, whether the installer starts or not.
  const Case cases [] = {
    { "older and downloaded, not forced: nothing",    0x08 | 0x04,        true,  true,  L"Setup_2.1.exe", "abc", false, false, 0 },
    { "forced: installs",                             0x08 | 0x04 | 0x40, true,  true,  L"Setup_2.1.exe", "abc", true,  false, 1 },
    { "forced without auto-update: the prompt",       0x08 | 0x04 | 0x40, false, true,  L"Setup_2.1.exe", "abc", false, true,  1 },
    { "an unverified installer is never run",         0x08,               true,  false, L"Setup_2.1.exe", "abc", false, false, 1 },
    { "a name that leaves the Version folder",        0x08,               true,  true,  L"..\\evil.exe",  "abc", false, false, 1 },
    { "a missing file",                               0x08,               true,  true,  L"Nope.exe",      "abc", false, false, 1 },
    { "a file changed since the check",               0x08,               true,  true,  L"Setup_2.1.exe", "abd", false, false, 1 },
    { "failure: the failure balloon",                 0x20,               true,  true,  L"",              "abc", false, false, 1 },
  };
  for (const Case& c : cases)
  {
    shelltest::ResetServices ();
    NARO_Util_SetShellExecuteEx (RecordShellExecute);  // the reset installs the host recorder
    // The file is always written under this name, whatever name the record gives. With "abd" it no
    // longer matches the digest of "abc", which stands for a file altered after it was checked.
    ASSERT_TRUE (ovtest::WriteFileText (versionDir + L"Setup_2.1.exe", c.bytes));
    s.bAutoUpdate = c.autoUpdate;
    NARO_Updater::UpdateInfo info;
    info.status = c.flags;
    info.version = "2.1.0";
    info.installerFile = c.name;
    info.sha256 = c.verified ? kSha : "";
    shelltest::PublishResult (info);
    // Read before the message is sent, so the check names the slot the result was put into. After
    // the reset uiIndex is 0, so PublishResult uses slot (0 + 1) % 3 = 1.
    const int latest = up.latestIndex.load ();
    Send (NARO_WM_UPDATER_RESULTS, c.flags, 0);
    EXPECT_EQ (up.current, &up.results [latest]) << c.why;
    EXPECT_EQ (OpenedFiles ().size (), c.installs ? 1u : 0u) << c.why;
    EXPECT_EQ (NARO_UpdaterWindowRequest == 1, c.prompt) << c.why;
    // A balloon is shown by modifying the existing tray icon, so the NIM_MODIFY calls are counted.
    // The reset at the top of the loop emptied the record, so they belong to this row.
    size_t modifies = 0;
    for (const auto& sc : shelltest::ShellCalls ()) if (sc.message == NIM_MODIFY) ++modifies;
    EXPECT_EQ (modifies, c.balloons) << c.why;
    // The count check above does not stop the test when it fails, so the list is tested again
    // before its first entry is read.
    if (c.installs && !OpenedFiles ().empty ())
    {
      // Follows the recorder's "file|verb|parameters" form. The install folder is in quotes
      // because its path may contain spaces.
      const std::wstring expected = versionDir + L"Setup_2.1.exe|OPEN|/VerySilent /NoRestart /Shortcuts=false "
                                    L"/StartService=0 /StartMinimized=0 /DIR=\"" +
                                    std::wstring (NARO_PathCache::GetInstance ().installFolder) + L"\"";
      EXPECT_EQ (OpenedFiles () [0], expected) << c.why;
      EXPECT_EQ (s.wsAutoUpdateVersion, L"2.1.0");
      // The fixture's reset leaves this list alone; without the clear the next row would count
      // this install as well.
      OpenedFiles ().clear ();
    }
    // Picks the rows where an install was due but refused: unverified, outside the folder, missing
    // and changed. The older, the prompted and the failed result are left out by the flags and by
    // autoUpdate.
    if (c.autoUpdate && ! c.installs && (c.flags & 0x08) != 0 && (c.flags & 0x04) == 0)
    {
      EXPECT_TRUE (s.wsAutoUpdateVersion.empty ()) << c.why << ": not kept for an installer that did not start";
    }
  }
  // wParam 0: the results are refreshed, nothing else.
  shelltest::ResetServices ();
  ASSERT_TRUE (ovtest::WriteFileText (versionDir + L"Setup_2.1.exe", "abc"));
  NARO_Updater::UpdateInfo info;
  // Everything is ready for a forced install: the digest matches the file and auto-update is on.
  // wParam 0 must still only switch the current record, whose status then reads 0x08 | 0x40 =
  // 0x48.
  info.status = 0x08 | 0x40;
  info.version = "2.1.0";
  info.installerFile = L"Setup_2.1.exe";
  info.sha256 = kSha;
  shelltest::PublishResult (info);
  s.bAutoUpdate = true;
  Send (NARO_WM_UPDATER_RESULTS, 0, 0);
  EXPECT_EQ (up.current->status, 0x48u);
  EXPECT_TRUE (OpenedFiles ().empty ());
  NARO_Updater_SetSeams (savedSeams);
  NARO_Util_SetShellExecuteEx (previous);
  DeleteFileW ((versionDir + L"Setup_2.1.exe").c_str ());
  RemoveDirectoryW (versionDir.c_str ());
}

// The message carries the app id in wParam, and the store plus two flag bits in lParam. The game
// with id 0 comes first in the list, so the handler has to find the record by its key rather than
// take the first one.
TEST_F (ShellWindow, CoverChangesAndGameWindow)
{
  auto rec = std::make_shared<app_record_s> (570);
  rec->store = 1;
  NARO_GamingCollection::GetInstance ().games = { { "a", std::make_shared<app_record_s> (0) }, { "b", rec } };
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  struct Case { LPARAM l; bool listed; bool flag; };
  // A notice is left out only when 0x20000 is set without 0x10000. The last listed row sends
  // 0x30001: store 1 with both bits, which gives a notice marked as succeeded.
  const Case cases [] = {
    { 1,                     true,  false },  // neither bit
    { 1 | 0x10000,           true,  false },  // started by the tab, not processed
    { 1 | 0x10000 | 0x20000, true,  true  },  // started by the tab, processed
    { 1 | 0x20000,           false, false },  // processed, started from the Images menu: not listed
  };
  for (const Case& c : cases)
  {
    art.coverChangeNotices.clear ();
    art.coversReloadRequested = false;
    art.coverReloadKey = NARO_App_NoKey ();
    // Values other than 0, so that the handler's reset of the thumbnail can be seen.
    rec->thumbnail.state  = 2;
    rec->thumbnail.serial = 7;
    Send (NARO_WM_COVER_CHANGED, 570, c.l);
    EXPECT_TRUE (art.coversReloadRequested) << "the tab reloads the cover if it is the selection's";
    EXPECT_TRUE (NARO_App_KeyEquals (art.coverReloadKey, naro_app_key_t (1u, 570u)));
    // An assertion rather than an expectation, because the first notice is read next and an empty
    // list must end the test here.
    ASSERT_EQ (art.coverChangeNotices.size (), c.listed ? 1u : 0u) << std::hex << c.l;
    if (c.listed)
    {
      EXPECT_TRUE (NARO_App_KeyEquals (art.coverChangeNotices [0].key, naro_app_key_t (1u, 570u)));
      EXPECT_EQ (art.coverChangeNotices [0].succeeded, c.flag);
    }
    EXPECT_EQ (rec->thumbnail.state, 0) << "the game's thumbnail is built again from the new cover";
    EXPECT_EQ (rec->thumbnail.serial, 0);
  }
  HWND game = reinterpret_cast<HWND> (0x1234);
  Send (NARO_WM_GAME_WINDOW, reinterpret_cast<WPARAM> (game));
  EXPECT_EQ (hWndForegroundFocusOnExit, game);
  Send (NARO_WM_GAME_WINDOW, 0);
  EXPECT_EQ (hWndForegroundFocusOnExit, game) << "0 keeps the previous window";
}

// The order carries the test: a cancelled session end saves nothing, a suspend saves, and a real
// session end then asks for the exit without writing again.
TEST_F (ShellWindow, SessionEndSuspendAndLastSelected)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iLastSelected = 4242; s.iLastSelectedPlatform = 3;
  // Removed first so that ReadDword's fallback, 0xDEADBEEF, can stand for "never written".
  shelltest::DeleteValue (L"Last Selected");
  EXPECT_EQ (Send (WM_QUERYENDSESSION), 1);
  // wParam 0 says that the session is not ending after all, for instance because another program
  // refused.
  Send (WM_ENDSESSION, 0);
  EXPECT_FALSE (NARO_ExitRequested.load ());
  EXPECT_EQ (shelltest::ReadDword (L"Last Selected"), 0xDEADBEEFu) << "the session does not end: nothing saved";
  Send (WM_POWERBROADCAST, PBT_APMSUSPEND);
  EXPECT_EQ (shelltest::ReadDword (L"Last Selected"), 4242u);
  EXPECT_EQ (shelltest::ReadDword (L"Last Selected Platform"), 3u);
  // Changed after the suspend has saved 4242; a second write would leave 7 in the registry.
  s.iLastSelected = 7;
  Send (WM_ENDSESSION, 1);
  EXPECT_TRUE (NARO_ExitRequested.load ());
  EXPECT_EQ (shelltest::ReadDword (L"Last Selected"), 4242u) << "written once per session";
  EXPECT_EQ (log.count ("Wrote the last selected game to registry: "), 1u);
  // The fixture's reset does not touch this flag, so a later test would otherwise start with an
  // exit already requested.
  NARO_ExitRequested = false;
}

TEST_F (ShellWindow, BroadcastsThemeDisplayAndDevices)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Windows switched to the light app theme: only "Dynamic" re-applies and follows it.
  NARO_ImGui_StyleSystem_s lightApps;
  // Answers "light" whatever the machine running the test is set to, so the result depends on the
  // style alone.
  lightApps.appsUseLightTheme = [] { return 1; };
  NARO_ImGui_Style_SetSystem (&lightApps);
  for (int style : { 2, 0 })
  {
    s.iStyle = s.iStyleChosen = style;
    s.bLightTheme = false;
    // For WM_SETTINGCHANGE lParam points to the name of the changed area; this is the one Windows
    // sends when its colours or theme change.
    Send (WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM> (L"immersivecolorset"));
    EXPECT_EQ (s.bLightTheme, style == 0) << "style " << style;
  }
  NARO_ImGui_Style_SetSystem (nullptr);
  s.bLightTheme = false;

  // The structure ends in a one-byte Data array; the extra bytes make room for the DWORD that this
  // setting carries. The buffer starts zeroed, so the first message reports display state 0, off.
  alignas (8) BYTE buf [sizeof (POWERBROADCAST_SETTING) + 4] = { };
  auto* ps = reinterpret_cast<POWERBROADCAST_SETTING*> (buf);
  ps->PowerSetting = kConsoleDisplay;
  ps->DataLength = 4;
  Send (WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM> (ps));
  EXPECT_TRUE (NARO_DisplayOff);
  ps->Data [0] = 2;  // dimmed
  Send (WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM> (ps));
  EXPECT_FALSE (NARO_DisplayOff);

  s.bEnableControllersInApps = true;
  DEV_BROADCAST_DEVICEINTERFACE_W dev = { };
  dev.dbcc_size = sizeof (dev);
  dev.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  dev.dbcc_classguid = kHid;
  NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
  struct Case { WPARAM event; bool connected; bool refresh; };
  // An arrival always asks for a refresh, but a removal does so only when a controller slot was
  // connected.
  const Case cases [] = { { DBT_DEVICEARRIVAL, false, true }, { DBT_DEVICEREMOVECOMPLETE, false, false },
                          { DBT_DEVICEREMOVECOMPLETE, true, true } };
  for (const Case& c : cases)
  {
    pad.refreshRequest = false; pad.awake = false; pad.slotConnected [0] = c.connected;
    Send (WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM> (&dev));
    EXPECT_EQ (pad.refreshRequest.load (), c.refresh) << c.event << " connected " << c.connected;
  }
  // The same arrival refreshed in the first row; only the interface class differs now.
  dev.dbcc_classguid = GUID { };
  pad.refreshRequest = false;
  Send (WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM> (&dev));
  EXPECT_FALSE (pad.refreshRequest.load ()) << "not a HID interface";
}

TEST_F (ShellWindow, FramesRequestedPerMessage)
{
  // Needed for any frame to be counted: the end of this test shows that without a main window none
  // are added.
  MakeMainWindow ();
  struct Case { UINT msg; WPARAM w; int frames; bool noRedraw; const char* why; };
  const Case cases [] = {
    { NARO_WM_SELECT_GAME,   0,                     3, false, "an ordinary message" },
    { NARO_WM_REFRESH,       0,                     6, false, "frames only" },
    { NARO_WM_COVER_READY,   0,                     6, false, "frames only" },
    { WM_TIMER,              NARO_TIMER_UPDATER,    6, false, "a timer without a case" },
    { WM_TIMER,              NARO_TIMER_HOVER_TIP,  0, true,  "hover tip without a request" },
    { WM_TIMER,              NARO_TIMER_THUMBNAILS, 0, true,  "thumbnail timer that unloaded nothing" },
    { WM_GETICON,            0,                     0, true,  "needs no frame" },
  };
  for (const Case& c : cases)
  {
    // Both values stay as the last message left them, so they are cleared before each one.
    NARO_FramesToRender = 0;
    NARO_NoRedraw = false;
    Send (c.msg, c.w);
    EXPECT_EQ (NARO_FramesToRender, c.frames) << c.why;
    EXPECT_EQ (NARO_NoRedraw, c.noRedraw) << c.why;
  }
  // The one-shot animation timer: killed when it fires, its flag cleared, the frame change
  // drawn.
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  // The long interval keeps the timer from firing by itself; its message is sent by hand below.
  // The timer has to exist for real, because KillTimer is used afterwards to prove that the
  // handler removed it.
  ASSERT_NE (SetTimer (NARO_Notify_hWnd, NARO_TIMER_ANIMATION, 100000, nullptr), 0u);
  art.animTimerArmed  = true;
  NARO_FramesToRender = 0;
  NARO_NoRedraw       = false;
  Send (WM_TIMER, NARO_TIMER_ANIMATION);
  EXPECT_FALSE (art.animTimerArmed);
  EXPECT_FALSE (KillTimer (NARO_Notify_hWnd, NARO_TIMER_ANIMATION)) << "killed already";
  EXPECT_EQ (NARO_FramesToRender, 6);
  // Only the global is cleared. The fixture keeps its own handle and still destroys the window.
  // The message sent next gave 3 frames in the first row above.
  NARO_ImGui_hWnd = nullptr;
  NARO_FramesToRender = 0;
  Send (NARO_WM_SELECT_GAME);
  EXPECT_EQ (NARO_FramesToRender, 0) << "no main window: the tail adds nothing";
}

// The same message is sent twice, first under the fixture's settings and then with both developer
// switches on and a higher log level. Only the second may be traced.
TEST_F (ShellWindow, DeveloperTraceLine)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  Send (NARO_WM_REFRESH, 5, 6);
  EXPECT_FALSE (log.has ("[0x2452]"));
  s.bDeveloperMode = s.bLoggingDeveloper = true;
  s.iLogging = 6;
  Send (NARO_WM_REFRESH, 5, 6);
  // 0x2452 is 9298, and less WM_USER (0x400) it is 0x2052. wParam and lParam each appear in
  // hexadecimal and in decimal.
  EXPECT_TRUE (log.has ("[0x2452] [ 9298] [WM_USER+0x2052      ] [NARO_Notify_hWnd] [0x5, 5] [0x6, 6]"))
    << (log.messages ().empty () ? "" : log.messages ().back ());
}
