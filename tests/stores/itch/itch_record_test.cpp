// The itch record: when it launches directly, the itch app launch, the client's setup
// path, the sandbox note, details, cover lookups and equality.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <utility/games/naro_cover_lookup.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/ov_utility/naro_process_launch.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include "harness/launcher/library_test_support.h"
#include "../cover_proxy_support.h"
#include "itch_test_support.h"

#include <mutex>

using namespace itchtest;
using namespace storetest;

namespace
{
  // The kitch key under HKEY_CURRENT_USER whose InstallLocation value can move the client's setup
  // path. The first test deletes the whole tree before and after its checks, so the fallback path
  // is what the later tests see.
  constexpr wchar_t kUninstall [] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\kitch";

  // Builds a record with one valid launch config under id 0, enough for Launch and the jump list
  // entry. Record ("kitch", 123) gets id 123, key "123" and game_id 123.
  app_record_itch_s Record (const char* app = "itch", int64_t game = 123)
  {
    // A game id of 0 still needs a usable record id, so it becomes 9 while game_id and key stay at
    // 0. That keeps the game id 0 cases apart from a record without an id.
    app_record_itch_s r (static_cast<uint32_t> (game != 0 ? game : 9));
    r.store_name = "itch.io";
    r.key        = std::to_string (game);
    r.app_name   = app;
    r.game_id    = game;
    r.title_raw  = "Test Game";
    app_record_s::launch_config_s o;
    o.id              = 0;
    o.valid           = 1;
    o.executable_path = L"C:\\Games\\Test\\Game.exe";
    o.executable      = L"Game.exe";
    r.launch_configs.emplace (0, o);
    return r;
  }

  // What the process hook last received. The lock is needed because the test polls these strings
  // while the start may arrive on another thread.
  struct started_s
  {
    std::mutex   lock;
    std::wstring program, command, folder;
  };
  // The hook is a plain function without a context argument, so it reaches its state through this
  // one static instance.
  started_s& Started (void)
  {
    static started_s s;
    return s;
  }
  // Records the start and answers that the file was not found (nothing is run).
  BOOL WINAPI RecordStart (LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                           LPCWSTR dir, LPSTARTUPINFOW, LPPROCESS_INFORMATION)
  {
    // All three strings are stored under one lock, so a reader holding it gets values of the same
    // call. Null arguments become empty strings, because a start may pass the program in either
    // the application name or the command line.
    std::lock_guard<std::mutex> lock (Started ().lock);
    Started ().program = app != nullptr ? app : L"";
    Started ().command = cmd != nullptr ? cmd : L"";
    Started ().folder  = dir != nullptr ? dir : L"";
    SetLastError (ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
}

// Checks the two sources of the setup path first, then uses the registry one to switch the
// presence of itch-setup.exe per case in the LaunchesInstantly table.
TEST (ItchRecord, ClientSetupPathAndLaunchesInstantly)
{
  ItchFolders folders;
  // A key left over from elsewhere would win over the Local AppData fallback expected on the next
  // line.
  RegDeleteTreeW (HKEY_CURRENT_USER, kUninstall);
  EXPECT_EQ (NARO_itch_GetClientSetupPath ("kitch"), folders.local () + L"\\kitch\\itch-setup.exe") << "no uninstall key";
  ovtest::TempDir    client (L"kitchclient");
  // The stored location ends in a backslash, and the expected path has just one before
  // itch-setup.exe, so the lookup must not double it.
  const std::wstring location = client.path () + L"\\";
  RegSetKeyValueW (HKEY_CURRENT_USER, kUninstall, L"InstallLocation", REG_SZ, location.c_str (),
                   static_cast<DWORD> ((location.size () + 1) * sizeof (wchar_t)));
  EXPECT_EQ (NARO_itch_GetClientSetupPath ("kitch"), client.path () + L"\\itch-setup.exe");

  NARO_RegistrySettings& s     = NARO_RegistrySettings::GetInstance ();
  // The settings object is a singleton shared with the other tests, so the value is put back at
  // the end.
  const bool             saved = s.bInstantPlayItch;
  app_record_s::launch_config_s user;
  user.id        = 7;
  user.from_user = true;
  struct Case { const char* why; int64_t game; bool setup; bool userOption; bool ignore; int instant; bool setting; bool expect; };
  // The rows run in order of precedence. Game id 0 or a missing setup program gives true even with
  // Instant Play 2 and the setting off. A user option gives true even when Instant Play is
  // ignored. Ignoring then beats Instant Play 1, and after that 1 means yes, 2 means no whatever
  // the setting says, and 0 leaves the choice to the setting.
  const Case cases [] = {
    { "game id 0",                      0,   true,  false, false, 2, false, true  },
    { "no itch-setup.exe",              123, false, false, false, 2, false, true  },
    { "a user option",                  123, true,  true,  true,  2, false, true  },
    { "Instant Play ignored",           123, true,  false, true,  1, true,  false },
    { "Instant Play 1",                 123, true,  false, false, 1, false, true  },
    { "Instant Play 0, setting on",     123, true,  false, false, 0, true,  true  },
    { "Instant Play 0, setting off",    123, true,  false, false, 0, false, false },
    { "Instant Play 2",                 123, true,  false, false, 2, true,  false },
  };
  for (const Case& c : cases)
  {
    // Removes the file of the previous row first; otherwise the "no itch-setup.exe" row would find
    // the one made for game id 0.
    DeleteFileW ((client / L"itch-setup.exe").c_str ());
    if (c.setup)
      MakeFile (client / L"itch-setup.exe");
    app_record_itch_s r = Record ("kitch", c.game);
    r.metadata.InstantPlay = c.instant;
    s.bInstantPlayItch     = c.setting;
    EXPECT_EQ (r.LaunchesInstantly (c.ignore, c.userOption ? &user : nullptr), c.expect) << c.why;
  }
  s.bInstantPlayItch = saved;
  RegDeleteTreeW (HKEY_CURRENT_USER, kUninstall);
}

// Follows one launch from the request through the process hook, the running state and the jump
// list. The hook always fails the start, so the end of a failed launch is covered as well.
TEST (ItchRecord, LaunchGoesThroughTheAppsSetupProgram)
{
  ItchFolders      folders;
  JumpListRecorder jumps;
  // The hook is process-wide. It is taken out again right after the wait, before the first check.
  NARO_Util_SetCreateProcessW (RecordStart);
  {
    std::lock_guard<std::mutex> lock (Started ().lock);
    Started ().program.clear ();
  }

  app_record_itch_s r = Record ("kitch", 123);
  app_record_s::launch_request_s request;
  // Points into r's own config map, so r has to outlive the request.
  request.config       = &r.launch_configs.at (0);
  request.tick         = 4000;
  request.with_service = true;
  r.Launch (request);

  const std::wstring setup = folders.local () + L"\\kitch\\itch-setup.exe";
  std::wstring       program, command, folder;
  // Copies the strings under the lock and stops as soon as either the program or the command has
  // arrived, for at most ten seconds.
  ovtest::WaitUntil ([&] {
    std::lock_guard<std::mutex> lock (Started ().lock);
    program = Started ().program;
    command = Started ().command;
    folder  = Started ().folder;
    return ! program.empty () || ! command.empty ();
  }, std::chrono::seconds (10));
  NARO_Util_SetCreateProcessW (nullptr);
  // The setup path may come as the program or as the first part of the command line, so both are
  // searched as one text.
  EXPECT_NE ((program + command).find (setup), std::wstring::npos) << program << L" | " << command;
  EXPECT_NE (command.find (L"--appname kitch --run-game 123"), std::wstring::npos) << command;
  EXPECT_EQ (folder, folders.local () + L"\\kitch");

  // The launch counts as running at once, and the hold starts at the request's tick: 4000 plus
  // NARO_StoreLaunchHoldMs.
  EXPECT_EQ (r.status.running, 1);
  EXPECT_EQ (r.status.hold_until, 4000u + NARO_StoreLaunchHoldMs);

  // The client could not be started: the next running scan ends the launch at once.
  app_list_t listed = { { "kitch", std::shared_ptr<app_record_s> (std::shared_ptr<void> (), &r) } };
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    // The list refers to the local r through a shared_ptr with an empty owner, so dropping the
    // list never deletes the record.
    collection.RefreshRunningApps (listed);
    return r.status.running == 0;
  }, std::chrono::seconds (10))) << "a failed client start is not shown running for the hold";
  EXPECT_EQ (r.status.hold_until, 0u);
  // Fatal on a mismatch, because front () below needs an entry.
  ASSERT_EQ (JumpListRecorder::entries ().size (), 1u);
  const jump_entry_s& j = JumpListRecorder::entries ().front ();
  EXPECT_EQ (j.title, L"Test Game (kitch)");
  // The entry starts the setup program with the same arguments as the launch, while its icon comes
  // from the game's own executable.
  EXPECT_EQ (j.path, setup);
  EXPECT_EQ (j.arguments, L"--appname kitch --run-game 123");
  EXPECT_EQ (j.directory, folders.local () + L"\\kitch");
  EXPECT_EQ (j.icon, L"C:\\Games\\Test\\Game.exe");
  EXPECT_TRUE (j.service);
}

TEST (ItchRecord, NoteDetailsAndEquality)
{
  app_record_itch_s r = Record ();
  EXPECT_EQ (r.GetLaunchWarning (), "");
  r.sandboxed = true;
  EXPECT_EQ (r.GetLaunchWarning (),
             "The itch app runs this game in its sandbox, as a separate Windows user,\n"
             "which may affect which saves are accessible from within the game.\n"
             "Instant Play launches are not affected as they skip the sandbox.");

  r.upload_id = -5; r.build_id = 9; r.cave_id = "cv"; r.classification = "game"; r.url = "https://x.itch.io/g";
  // The vectors are compared as a whole, so the order of the rows counts as well as their text.
  // The upload id of -5 must keep its sign.
  const std::vector<std::pair<std::string, std::string>> expected = {
    { "App", "itch" }, { "Sandboxed", "Yes" }, { "Game ID", "123" }, { "Upload ID", "-5" }, { "Build ID", "9" },
    { "Cave ID", "cv" }, { "Classification", "game" }, { "Store Page", "https://x.itch.io/g" } };
  EXPECT_EQ (r.GetDetailsRows (), expected);

  const std::unique_ptr<app_record_s> clone = r.Clone ();
  EXPECT_TRUE (r.Equals (*clone));
  app_record_itch_s other = r;
  other.cover_url = "else.png";
  EXPECT_FALSE (r.Equals (other)) << "cover_url takes part";
  // Starts as a bare record with another id, so whatever Equals compares has to arrive through
  // CopyFrom.
  app_record_itch_s copy (1);
  copy.CopyFrom (other);
  EXPECT_TRUE (copy.Equals (other));
  EXPECT_EQ (r.GetIDString (), "123");
  EXPECT_TRUE (r.HasProperties ()) << "itch games take desktop shortcuts like every other store's";
}

TEST (ItchRecord, CoverLookupByGameIdRemembersAMiss)
{
  librarytest::DataFolder data;
  NARO_GamingCollection&  col = NARO_GamingCollection::GetInstance ();
  // Empty metadata and cleared misses make the first lookup really reach the proxy; a remembered
  // miss would leave its list empty.
  col.metadata = nlohmann::json::object ();
  storetest::LoopbackCoverProxy proxy;  // every lookup finds no cover

  app_record_itch_s r = Record ();
  col.MetaDB_ClearCoverMisses (&r);
  EXPECT_EQ (r.GetAssetsFolder (), data.path () + L"\\Assets\\itch\\123\\");
  // The path of the cover file is returned even though no cover was found, and the second call
  // returns the same path without a new request.
  EXPECT_EQ (r.PrepareCoverSource (false), r.GetAssetsFolder () + L"cover-original.jpg");
  EXPECT_EQ (r.PrepareCoverSource (false), r.GetAssetsFolder () + L"cover-original.jpg");
  EXPECT_EQ (proxy.lookups (), (std::vector<std::string> { "itch/123" })) << "the miss is remembered";

  // This record has id 9 but game_id 0. The proxy's count staying at 1 shows that the lookup goes
  // by the game id, not the record id.
  app_record_itch_s zero = Record ("itch", 0);
  zero.PrepareCoverSource (false);
  EXPECT_EQ (proxy.lookups ().size (), 1u) << "game id 0 never asks";
}
