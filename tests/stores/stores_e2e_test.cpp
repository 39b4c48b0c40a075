// A library refresh with the real scanners on an EA install and an Epic launcher made in
// the prefix, as a new user's first start would run it; then a launch of each game
// through its client's link handler.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <stores/EA/ea_library.h>
#include <stores/Epic/epic_catalog.h>
#include <stores/Epic/epic_library.h>
#include <utility/games/naro_library_worker.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "harness/launcher/stores_test_support.h"
#include "itch/itch_test_support.h"
#include "harness/launcher/ubisoft_test_support.h"

#include <nlohmann/json.hpp>

using namespace storetest;
using nlohmann::json;

namespace
{
  // A library refresh with the real scanners, early list included, as the library tab runs it.
  void Populate (NARO_GamingCollection& c)
  {
    c.textureState = 3;
    // The ASSERT macros return only from this function, so a caller has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE (c.PopulateGames ());
    // The early list is swapped in from inside the polled condition, as soon as it is ready, and
    // polling goes on until the full list is ready too. If that takes more than 60 seconds the
    // assertion fails and the final swap below is never reached.
    ASSERT_TRUE (ovtest::WaitUntil ([&] {
      if (c.IsEarlyLibraryReady ())
        c.SwapInEarlyGames ();
      return c.IsPopulatedGamesReady ();
    }, std::chrono::seconds (60)));
    c.SwapInPopulatedGames ();
  }
  // Returns the first entry whose title matches exactly, or null when there is none, so the tests
  // assert the result before they use it.
  std::shared_ptr<app_record_s> FindGame (const NARO_GamingCollection& c, const std::string& title)
  {
    for (const app_list_entry_t& e : c.games)
      if (e.first == title)
        return e.second;
    return nullptr;
  }

  // Turns a Windows path into UTF-8 that can stand inside a JSON string literal by doubling each
  // backslash: C:\a becomes C:\\a. Going byte by byte is enough, because no byte of a multi-byte
  // UTF-8 character equals a backslash.
  std::string JsonPath (const std::wstring& s)
  {
    std::string out;
    for (char c : OV_WideToUTF8 (s))
      out += c == '\\' ? std::string ("\\\\") : std::string (1, c);
    return out;
  }
}

TEST (StoresEndToEnd, EAAndEpicGamesAreListedAndLaunchThroughTheirClients)
{
  ovtest::LogCapture           log;
  librarytest::SettingsScope   settings;
  librarytest::DataFolder      data;
  librarytest::NotifyWindow    notify;
  UninstallKeys                keys;
  ovtest::TempDir              games (L"e2e-games"), reports (L"e2e-reports");
  // The store state is shared by the whole process, so it is cleared here to keep results of
  // earlier tests out of this refresh.
  NARO_EA_ResetState ();
  NARO_EpicCollection::GetInstance ().Reset ();
  NARO_Epic_ResetCatalog ();
  NARO_Library_SetSources (nullptr);

  // The EA app's game.
  const std::wstring ea = games / L"EA Game";
  MakeFile (ea + L"\\Game.exe");
  // The colon in the content ID is deliberate: it has to come back percent-encoded in the launch
  // link checked below. The title is the one FindGame looks for.
  MakeFile (ea + L"\\__Installer\\installerdata.xml",
            "<DiPManifest version=\"4.0\"><contentIDs><contentID>OFB-E2E:1</contentID></contentIDs>"
            "<gameTitles><gameTitle locale=\"en_US\">Fixture EA Game</gameTitle></gameTitles>"
            "<runtime><launcher><filePath>Game.exe</filePath></launcher></runtime></DiPManifest>");
  keys.add (L"e2e", KEY_WOW64_32KEY, L"C:\\EA\\EAInstaller\\Fixture\\Cleanup.exe", ea.c_str (), L"Fixture EA Game");

  // The Epic launcher's data folder (data version 2) and its game.
  const std::wstring launcher = games / L"EpicData", epic = games / L"Epic Game";
  // The manifest's base name, inst1, is the installationId of the record written below; the two
  // have to stay the same.
  MakeFile (epic + L"\\.egstore\\inst1.manifest");
  MakeFile (epic + L"\\Game.exe");
  // One JSON object per line, hence the closing newline. The folder goes through JsonPath, since
  // its single backslashes would otherwise be read as JSON escapes.
  MakeFile (launcher + L"\\installations.jsonl",
            "{\"namespace\":\"e2ens\",\"itemId\":\"e2eitem\",\"artifactId\":\"E2EApp\",\"dir\":\"" + JsonPath (epic) +
            "\",\"installationId\":\"inst1\",\"launchExecutable\":\"Game.exe\",\"complete\":true}\n");
  // The title is given only here, under the record's itemId. Finding "Fixture Epic Game" later
  // therefore shows that the installation was joined with the catalog, as the folder is named just
  // "Epic Game".
  MakeFile (launcher + L"\\cache\\prod\\catalog-cache.json", R"({"items":{"e2eitem":{"item":{"title":"Fixture Epic Game"}}}})");
  // The size is in bytes and includes the terminating null: a path of 10 characters gives (10 + 1)
  // * 2 = 22.
  RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Epic Games\\EpicGamesLauncher", L"AppDataPath", REG_SZ, launcher.c_str (),
                   static_cast<DWORD> ((launcher.size () + 1) * sizeof (wchar_t)));

  // The library tab polls before its first population.
  NARO_Epic_PollInstallChanges ();
  NARO_EA_PollInstallChanges ();

  NARO_GamingCollection c;
  ASSERT_NO_FATAL_FAILURE (Populate (c));

  EXPECT_TRUE (log.has ("EA games"));
  EXPECT_TRUE (log.has ("Epic games"));
  const std::shared_ptr<app_record_s> eaGame = FindGame (c, "Fixture EA Game"), epicGame = FindGame (c, "Fixture Epic Game");
  ASSERT_TRUE (eaGame);
  ASSERT_TRUE (epicGame);
  EXPECT_EQ (eaGame->store_name, "EA");
  EXPECT_EQ (epicGame->store_name, "Epic");

  // With exceptions turned off, a missing or malformed file gives a discarded value, which is not
  // an object, so the next assertion reports it instead of a throw ending the test.
  const json db = json::parse (ovtest::ReadFileText (data.assets (L"db.json")), nullptr, false);
  ASSERT_TRUE (db.is_object ());
  EXPECT_TRUE (db.contains ("EA"));
  EXPECT_TRUE (db.contains ("Epic"));

  // Launches reach the clients' link handlers.
  JumpListRecorder jumps;
  {
    // The handler has to exist before Launch, which opens the link; its block ends once the
    // command line has been checked.
    LinkHandler origin (L"origin2", reports / L"ea.txt");
    app_record_s::launch_request_s request;
    // This points into the record's own list, so eaGame must outlive the request. at() throws if
    // the scan produced no launch configuration.
    request.config = &eaGame->launch_configs.at (0);
    request.tick   = 1;
    eaGame->Launch (request);
    // The content ID OFB-E2E:1 from the installer data appears as OFB-E2E%3A1.
    EXPECT_NE (origin.waitForCommandLine ().find ("origin2://game/launch?offerIds=OFB-E2E%3A1"), std::string::npos);
  }
  {
    LinkHandler launcherLink (L"com.epicgames.launcher", reports / L"epic.txt");
    // Unlike the EA request, this one names no configuration and leaves the choice to Launch.
    app_record_s::launch_request_s request;
    request.tick = 1;
    epicGame->Launch (request);
    // The app name is namespace, itemId and artifactId from the installation record, joined by
    // colons that are encoded as %3A.
    EXPECT_NE (launcherLink.waitForCommandLine ().find ("com.epicgames.launcher://apps/e2ens%3Ae2eitem%3AE2EApp?action=launch&silent=true"),
               std::string::npos);
  }

  // The registry value and the collections outlive this test's local objects, so they are put back
  // by hand; later tests would otherwise still see this launcher folder.
  RegDeleteKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Epic Games\\EpicGamesLauncher", L"AppDataPath");
  NARO_EpicCollection::GetInstance ().Reset ();
  NARO_EA_ResetState ();
}

TEST (StoresEndToEnd, ItchGamesAreListedAndLaunchThroughTheItchApp)
{
  ASSERT_TRUE (itchtest::Sqlite::Get ().ready ()) << "the test winsqlite3.dll did not load";
  ovtest::LogCapture         log;
  librarytest::SettingsScope settings;
  librarytest::DataFolder    data;
  librarytest::NotifyWindow  notify;
  itchtest::ItchFolders      folders;
  ovtest::TempDir            games (L"e2e-itch");
  NARO_itch_ResetSQLite ();
  NARO_itch_ResetState ();
  NARO_Library_SetSources (nullptr);

  MakeFile (games / L"fixture\\Fixture.exe");
  // makeDb returns an error text, empty on success, so a bad statement shows up in the failure
  // message. The rows fit together: cave c1 refers to game 123 and location L1, whose path plus
  // the folder "fixture" plus the verdict's Fixture.exe is the file made above.
  ASSERT_EQ (folders.makeDb ("itch", "INSERT INTO install_locations VALUES ('L1'," + itchtest::Q (games.path ()) + ");"
                                     "INSERT INTO games VALUES (123,'Fixture itch Game','game','','','');"
                                     "INSERT INTO caves (id, game_id, upload_id, install_folder_name, install_location_id, verdict)"
                                     " VALUES ('c1', 123, 4, 'fixture', 'L1', " + itchtest::Q (itchtest::Verdict ("Fixture.exe").c_str ()) + ");"), "");
  // The itch app: the child fixture as its itch-setup.exe.  Its first argument names its
  // report, so the report of "--appname kitch ..." lands in its working folder.
  const std::wstring client = folders.local () + L"\\itch";
  // CopyFileW does not create folders, so the client's folder has to come first.
  MakeFolders (client);
  ASSERT_TRUE (CopyFileW (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_child.exe").c_str (),
                          (client + L"\\itch-setup.exe").c_str (), FALSE));

  NARO_GamingCollection c;
  ASSERT_NO_FATAL_FAILURE (Populate (c));

  EXPECT_TRUE (log.has ("itch.io games"));
  const std::shared_ptr<app_record_s> game = FindGame (c, "Fixture itch Game");
  ASSERT_TRUE (game);
  EXPECT_EQ (game->store_name, "itch.io");
  const json db = json::parse (ovtest::ReadFileText (data.assets (L"db.json")), nullptr, false);
  ASSERT_TRUE (db.is_object ());
  EXPECT_TRUE (db.contains ("itch.io"));

  JumpListRecorder jumps;
  // The game is to be started through its client, so it must not count as an instant launch.
  EXPECT_FALSE (game->LaunchesInstantly (false, &game->launch_configs.at (0)));
  app_record_s::launch_request_s request;
  request.config = &game->launch_configs.at (0);
  request.tick   = 1;
  game->Launch (request);
  std::string report;
  // The child writes its report on its own time, so the file is read again until it has text. The
  // result of the wait is not needed: after a timeout the report is empty and the check below
  // fails.
  ovtest::WaitUntil ([&] { report = ovtest::ReadFileText (client + L"\\--appname"); return ! report.empty (); },
                     std::chrono::seconds (20));
  // 123 is the id of the row in the games table.
  EXPECT_NE (report.find ("itch --run-game 123"), std::string::npos) << report;
  NARO_itch_ResetState ();
}

TEST (StoresEndToEnd, UbisoftGamesAreListedAndLaunchThroughTheClient)
{
  ovtest::LogCapture         log;
  librarytest::SettingsScope settings;
  librarytest::DataFolder    data;
  librarytest::NotifyWindow  notify;
  ubisofttest::Client        client (L"e2e");
  NARO_Library_SetSources (nullptr);

  const std::wstring game = client / L"Games\\Fixture Ubisoft Game";
  MakeFile (game + L"\\Game.exe");
  client.writeClientExe ();
  // The product id 4321 is used for the configuration, for the install entry below and in the
  // expected link; change all three together.
  client.writeConfigurations (ubisofttest::wire_s ().product (4321, ubisofttest::Config ("Fixture Ubisoft Game", { "Game.exe" })).bytes);
  client.install (L"4321", game);
  // Set up before the refresh and kept to the end of the test, so it is in place when Launch opens
  // the link.
  LinkHandler uplay (L"uplay", client / L"uplay.txt");

  NARO_GamingCollection c;
  ASSERT_NO_FATAL_FAILURE (Populate (c));

  EXPECT_TRUE (log.has ("Ubisoft Connect games"));
  const std::shared_ptr<app_record_s> found = FindGame (c, "Fixture Ubisoft Game");
  ASSERT_TRUE (found);
  EXPECT_EQ (found->store_name, "Ubisoft");
  const json db = json::parse (ovtest::ReadFileText (data.assets (L"db.json")), nullptr, false);
  ASSERT_TRUE (db.is_object ());
  EXPECT_TRUE (db.contains ("Ubisoft"));

  JumpListRecorder jumps;
  // As with itch, the launch has to go through the client and not count as instant.
  EXPECT_FALSE (found->LaunchesInstantly (false, &found->launch_configs.at (0)));
  app_record_s::launch_request_s request;
  request.config = &found->launch_configs.at (0);
  request.tick   = 1;
  found->Launch (request);
  // The link carries the product id, not the title or the path of the executable.
  EXPECT_NE (uplay.waitForCommandLine ().find ("uplay://launch/4321/0"), std::string::npos);
}
