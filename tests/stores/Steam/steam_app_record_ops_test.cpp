// The Steam record's own operations: the launch through steam://, its state refresh,
// the app-info slots, names of its icon and asset files, and what it shows.
#include "harness/launcher/steam_test_support.h"
#include "harness/launcher/stores_test_support.h"

#include <harness/appinfo_generator.h>
#include <stores/Steam/steam_appinfo.h>
#include <stores/Steam/steam_store_web.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include <chrono>

using namespace std::chrono_literals;

// Runs one launch through the framework and checks its three effects: the link that reaches the
// steam: handler, the running state held in the record, and the jump list entry. The launch is
// real as far as the link handler, which is why the handler, the jump list and the data folder are
// all replaced before Launch is called.
TEST (SteamRecord, LaunchWithTheFrameworkOpensTheClientLink)
{
  // Declared before the handler, whose report file lies in this folder: locals are destroyed in
  // reverse order, so the folder outlives the handler.
  ovtest::TempDir            reports (L"steam-launch");
  storetest::LinkHandler     handler (L"steam", reports / L"steam.txt");
  storetest::JumpListRecorder jumps;
  steamtest::DataFolder      data;

  app_record_steam_s r (440);
  r.name           = "Team Game";
  r.launch_options = "naro -x";   // only a launch without the framework reads and checks them
  app_record_s::launch_request_s request;
  request.tick         = 1000;
  request.with_service = true;
  r.Launch (request);

  // The link is opened in another process, so the test waits for the report. The link is searched
  // for inside the command line, which may hold more than the link.
  const std::string cmd = handler.waitForCommandLine ();
  EXPECT_NE (cmd.find ("steam://launch/440/dialog"), std::string::npos) << cmd;
  EXPECT_EQ (r.status.running, 1);
  // The hold counts from the request's own tick, here 1000, and not from the clock, which keeps
  // the expected value exact.
  EXPECT_EQ (r.status.hold_until, 1000u + NARO_StoreLaunchHoldMs);
  EXPECT_EQ (r.launch_options, "naro -x") << "not read again";
  ASSERT_EQ (storetest::JumpListRecorder::entries ().size (), 1u);
  const auto& j = storetest::JumpListRecorder::entries ().front ();
  EXPECT_EQ (j.title, L"Team Game");
  EXPECT_EQ (j.path, L"steam://launch/440/dialog");
  EXPECT_EQ (j.icon, data.path () + L"\\Assets\\Steam\\440\\icon-original.ico");
  EXPECT_TRUE (j.service);
}

// Each row sets the game's own value, the global setting, the client flag and the option, then
// asks LaunchesInstantly. For option 0 the client flag wins even over game value 1 with the
// setting on, while option 1 launches instantly with the flag set. Game value 0 defers to the
// setting, and a value such as 2 gives false even with the setting on.
TEST (SteamRecord, InstantPlayRules)
{
  // The settings object is shared by the whole process, so the value is kept here and put back
  // after the last row.
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const bool keep = settings.bInstantPlaySteam;
  app_record_steam_s r (10);
  r.launch_configs [0].executable = L"game.exe";
  r.launch_configs [1].executable = L"tool.exe";
  // Making the map entry does not set the option's own id, so it is set by hand to match key 1.
  r.launch_configs [1].id = 1;
  app_record_s::launch_config_s invalid;
  // Windows file names cannot contain angle brackets, so this text can never name a real
  // executable.
  invalid.executable = L"<InvalidPath>";

  struct case_s { const char* what; int instant; bool setting; bool client; int option; bool expect; };
  const case_s cases [] = {
    { "not the platform default, valid",  -1, false, true,  1, true  },
    { "through the client",                1, true,  true,  0, false },
    { "game value 1",                      1, false, false, 0, true  },
    { "game value 0, setting off",         0, false, false, 0, false },
    { "game value 0, setting on",          0, true,  false, 0, true  },
    { "game value 0, invalid executable",  0, true,  false, 2, false },
    { "other values",                      2, true,  false, 0, false },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.what);
    r.metadata.InstantPlay     = c.instant;
    settings.bInstantPlaySteam = c.setting;
    // Option 2 stands for the invalid option, which is not in the map; 0 and 1 are map keys. Using
    // at() means a wrong number in a row throws instead of quietly adding an empty option.
    app_record_s::launch_config_s* o = c.option == 2 ? &invalid : &r.launch_configs.at (c.option);
    // The rows share these options, so the validity goes back to -1 before each call and no row
    // starts from what an earlier one left.
    o->executable_valid = -1;
    EXPECT_EQ (r.LaunchesInstantly (c.client, o), c.expect);
  }
  settings.bInstantPlaySteam = keep;
}

TEST (SteamRecord, StateAndExecutableOwnership)
{
  // An app the client does not report as installed leaves the list and needs no data.
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam\\Apps\\77");
  app_record_steam_s r (77);
  EXPECT_TRUE (r.NeedsStoreData ());
  // The refresh shows removal by setting the id to 0. The same record that asked for store data as
  // app 77 no longer asks for it afterwards.
  r.RefreshStoreState (0);
  EXPECT_EQ (r.id, 0u);
  EXPECT_FALSE (r.NeedsStoreData ());

  app_record_steam_s g (78);
  g.launch_configs [0].executable      = L"bin\\game.exe";
  g.launch_configs [0].executable_path = L"C:\\G\\bin\\game.exe";
  const std::wstring path = L"C:\\G\\bin\\game.exe";
  // The same matching path gives 2 while the app-info flag is false and 1 once it is true; a path
  // that matches no option gives 0. The flag is shared, so it is set to false again after these
  // checks.
  NARO_Steam_AppInfoDone () = false;
  EXPECT_EQ (g.OwnsExecutablePath (L"game.exe", path.c_str (), static_cast<uint32_t> (path.size ())), 2);
  NARO_Steam_AppInfoDone () = true;
  EXPECT_EQ (g.OwnsExecutablePath (L"game.exe", path.c_str (), static_cast<uint32_t> (path.size ())), 1);
  const std::wstring other = L"C:\\Other\\x.exe";
  EXPECT_EQ (g.OwnsExecutablePath (L"x.exe", other.c_str (), static_cast<uint32_t> (other.size ())), 0);
  NARO_Steam_AppInfoDone () = false;

  EXPECT_TRUE (g.HasValidExecutable ());
  g.status.updating = 1;
  EXPECT_FALSE (g.HasProperties ());
  const std::wstring suffix = L" NARO_SteamAppId=78", line = g.GetLaunchCommandLine ();
  // Guards the subtraction below: with a line shorter than the 19 characters of the suffix, the
  // unsigned difference would wrap and substr would throw.
  ASSERT_GT (line.size (), suffix.size ());
  EXPECT_EQ (line.substr (line.size () - suffix.size ()), suffix) << OV_WideToUTF8 (line);
}

TEST (SteamRecord, NamesRowsAndSpecialLists)
{
  steamtest::DataFolder data;
  app_record_steam_s r (620);
  r.steam_common.icon_hash = "abcdef";
  r.branch                 = "beta";
  r.manifest_path          = L"C:\\S\\steamapps\\appmanifest_620.acf";
  EXPECT_EQ (r.GetAssetsFolder (), data.path () + L"\\Assets\\Steam\\620\\");
  EXPECT_EQ (r.GetIconSource (nullptr), data.path () + L"\\Assets\\Steam\\620\\icon-original.ico");
  const std::wstring icon = r.GetStoreIconName ();
  // The part before \appcache depends on where Steam is installed, so only the rest is compared.
  EXPECT_EQ (icon.substr (icon.find (L"\\appcache")), L"\\appcache\\librarycache\\620\\abcdef.jpg");
  EXPECT_EQ (r.GetInstallPath (), r.manifest_path);

  // Rows are compared as a vector, so their order counts too. 65535 is 0xFFFF, the architecture
  // value of a record for which none was read.
  const auto rows = r.GetDetailsRows ();
  const std::vector<std::pair<std::string, std::string>> expected = {
    { "Branch", "beta" }, { "Launch Option", "" }, { "Manifest Path", "C:\\S\\steamapps\\appmanifest_620.acf" },
    { "CPU Architecture", "65535" }, { "Favorited", "0" }, { "Hidden", "0" } };
  EXPECT_EQ (rows, expected);

  // 440 is the ordinary game that both rules must leave out. Of the four exempt ids only 429660
  // and 372360 also offer the mod install, so the two lists must not be merged.
  for (uint32_t id : { 351970u, 372360u, 405900u, 429660u, 440u })
  {
    app_record_steam_s s (id);
    EXPECT_EQ (s.IsExemptFromLocalUpdate (), id != 440u) << id;
    EXPECT_EQ (s.OffersModInstall (), id == 429660u || id == 372360u) << id;
  }
}

TEST (SteamRecord, LoadStoreDataThroughTheCollectionsReader)
{
  ovtest::TempDir dir (L"appinfo_rec");
  appinfogen::app_s app;
  app.id = 4000;
  app.appinfo.at ("config.launch.0").str ("executable", "run.exe");
  steamtest::WriteFile (dir / L"appinfo\\appinfo_0.vdf", appinfogen::SplitFile ({ app }));

  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  // Held to the end of the test because the list and the reader of the shared collection are both
  // replaced. The mutex is recursive, so code called below may lock it again on this thread.
  std::lock_guard<std::recursive_mutex> lock (c.mutex);
  auto saved = std::move (c.games);
  auto record = std::make_shared<app_record_steam_s> (4000);
  record->install_dir = L"C:\\G";
  // The record is put in the list because extraction looks up its target there by app id, not
  // through the pointer the call was made on.
  c.games = { { "", record } };
  record->LoadStoreData ();
  // Without a reader the flag stays false, so a later attempt can still load the data.
  EXPECT_FALSE (record->store_data_loaded) << "no reader yet";
  EXPECT_FALSE (record->HasStoreIcon ());
  c.appInfo = std::make_unique<ovValveDataFile> (dir.path ());
  // LoadStoreData is not called again here: once a reader exists, asking for the icon is enough to
  // leave the record loaded.
  EXPECT_TRUE (record->HasStoreIcon ());
  EXPECT_TRUE (record->store_data_loaded);
  // The path is the install folder, a backslash and the cache's executable: C:\G and run.exe give
  // C:\G\run.exe.
  EXPECT_EQ (record->launch_configs.at (0).executable_path, L"C:\\G\\run.exe");

  // A game the cache does not hold, or every game when no cache could be read, is done
  // with nothing loaded: the library's store-data step does not stop at it.
  auto missing = std::make_shared<app_record_steam_s> (4001);
  c.games.emplace_back ("", missing);
  missing->LoadStoreData ();
  EXPECT_TRUE (missing->store_data_loaded);
  EXPECT_FALSE (missing->NeedsStoreData ());
  EXPECT_TRUE (missing->launch_configs.empty ());
  c.appInfo = std::make_unique<ovValveDataFile> (dir / L"none");
  auto noCache = std::make_shared<app_record_steam_s> (4000);
  // The list is replaced, not extended: the first record also has id 4000 and is already loaded,
  // so a lookup by id could stop at it.
  c.games = { { "", noCache } };
  noCache->LoadStoreData ();
  EXPECT_FALSE (noCache->NeedsStoreData ());
  // The reader is dropped before the temporary folder it was made for goes away at the end of the
  // test.
  c.appInfo.reset ();
  c.games = std::move (saved);
}

TEST (SteamStoreWeb, AddressesAndRequestDocument)
{
  // Host overrides left in the registry would change the expected addresses, so they are removed
  // first. Each change to these values is followed by a reload before any address is checked.
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", L"Steam Web API Host");
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", L"Steam Store Host");
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", L"Steam CDN Host");
  NARO_Steam_ReloadHosts ();
  EXPECT_EQ (NARO_Steam_MakeAppDetailsURL (440), L"https://store.steampowered.com/api/appdetails/?appids=440");
  EXPECT_EQ (NARO_Steam_MakeCurrentPlayersURL (440),
             L"https://api.steampowered.com/ISteamUserStats/GetNumberOfCurrentPlayers/v1/?appid=440");
  EXPECT_EQ (NARO_Steam_MakeDefaultCoverURL (440),
             L"https://shared.akamai.steamstatic.com/store_item_assets/steam/apps/440/library_600x900_2x.jpg");
  // Compared as exact text, so key order and the absence of blanks count. The ids keep the order
  // given, and the second argument becomes country_code.
  EXPECT_EQ (NARO_Steam_MakeGetItemsDocument ({ 440, 620 }, "UK"),
             "{\"ids\":[{\"appid\":440},{\"appid\":620}],\"context\":{\"language\":\"english\",\"country_code\":\"UK\"},"
             "\"data_request\":{\"include_assets\":true,\"include_assets_without_overrides\":true,\"include_release\":false,"
             "\"include_platforms\":false,\"include_all_purchase_options\":false,\"include_screenshots\":false,"
             "\"include_trailers\":false,\"include_ratings\":false,\"include_reviews\":false,\"include_basic_info\":false,"
             "\"include_supported_languages\":false,\"include_full_description\":false,\"include_included_items\":false,"
             "\"include_links\":false}}");
  // rfind with position 0 is a prefix test. The prefix is the percent-encoded start of the
  // document, {"ids":[{"appid":440}], so the rest may change without breaking this check.
  EXPECT_EQ (NARO_Steam_MakeGetItemsURL ({ 440 }, "US").rfind (
               L"https://api.steampowered.com/IStoreBrowseService/GetItems/v1/?input_json=%7B%22ids%22%3A%5B%7B%22appid%22%3A440%7D%5D", 0),
             0u);

  // A configured loopback host replaces the built-in one; a plain-http foreign host does not.
  const wchar_t loop [] = L"http://127.0.0.1:8080";
  // sizeof counts the closing null, as REG_SZ data should: 21 characters and the null make 44
  // bytes.
  RegSetKeyValueW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", L"Steam Store Host", REG_SZ, loop, sizeof (loop));
  const wchar_t foreign [] = L"http://example.com";
  RegSetKeyValueW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", L"Steam CDN Host", REG_SZ, foreign, sizeof (foreign));
  NARO_Steam_ReloadHosts ();
  EXPECT_EQ (NARO_Steam_MakeAppDetailsURL (1), L"http://127.0.0.1:8080/api/appdetails/?appids=1");
  EXPECT_EQ (NARO_Steam_MakeStoreAssetURL ("x.jpg"), L"https://shared.akamai.steamstatic.com/store_item_assets/x.jpg");
  // Deleting the values is not enough: the reload makes later tests in this process start from the
  // built-in hosts again.
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", L"Steam Store Host");
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", L"Steam CDN Host");
  NARO_Steam_ReloadHosts ();
}
