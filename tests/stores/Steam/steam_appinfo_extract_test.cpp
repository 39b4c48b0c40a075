// From one app's app-info tree to its Steam record: the launch option filters and
// numbering, branches, cloud-save folders, common data, and the once-only rule.
#include "steam_test_support.h"

#include <harness/appinfo_generator.h>
#include <stores/Steam/steam_appinfo.h>
#include <utility/ov_utility/naro_registry_settings.h>

using namespace appinfogen;

namespace
{
  node_s& Launch (appinfogen::app_s& a, int n, const std::string& exe, const std::string& type = "")
  {
    node_s& l = a.appinfo.at ("config.launch." + std::to_string (n));
    l.str ("executable", exe);
    if (! type.empty ())
      l.str ("type", type);
    return l;
  }

  struct world_s
  {
    ovtest::TempDir dir { L"appinfo_x" };
    std::unique_ptr<ovValveDataFile> reader;
    app_list_t apps;

    explicit world_s (const std::vector<appinfogen::app_s>& cache)
    {
      steamtest::WriteFile (dir / L"appinfo\\appinfo_0.vdf", SplitFile (cache));
      reader = std::make_unique<ovValveDataFile> (dir.path ());
    }
    app_record_steam_s& add (uint32_t id, const std::string& branch = "public")
    {
      auto r = std::make_shared<app_record_steam_s> (id);
      r->install_dir   = L"C:\\Games\\G" + std::to_wstring (id);
      r->name          = "Game " + std::to_string (id);
      r->manifest_text = "\"AppState\"\n{\n\t\"appid\"\t\"" + std::to_string (id) + "\"\n\t\"LastOwner\"\t\"76561197960265999\"\n}\n";
      r->branch        = branch;
      apps.emplace_back ("", r);
      return *r;
    }
  };

  std::vector<std::wstring> Exes (const app_record_s& r)
  {
    std::vector<std::wstring> out;
    for (const auto& [k, o] : r.launch_configs)
      out.push_back (o.executable);
    return out;
  }
}

TEST (SteamAppInfoExtract, LaunchOptionFiltersAndNumbering)
{
  std::vector<appinfogen::app_s> cache (6);
  cache [0].id = 100;   // platforms
  Launch (cache [0], 0, "mac.exe").sub ("config").str ("oslist", "macos,linux");
  Launch (cache [0], 1, "win.exe").sub ("config").str ("oslist", "linux,Windows");
  cache [1].id = 101;   // beta keys
  Launch (cache [1], 0, "beta.exe").sub ("config").str ("betakey", "beta preview");
  cache [2].id = 102;   // numbering, .bat never default, the default swap
  Launch (cache [2], 0, "first.exe", "option1");
  Launch (cache [2], 3, "script.bat", "default");
  Launch (cache [2], 7, "./bin/../main.exe", "Default");
  cache [3].id = 103;   // working directories
  Launch (cache [3], 0, "a.exe").str ("workingdir", ".");
  Launch (cache [3], 1, "b.exe").str ("workingdir", "\\");
  Launch (cache [3], 2, "c.exe").str ("workingdir", "bin");
  cache [4].id = 104;   // duplicate markers
  Launch (cache [4], 0, "same.exe").str ("arguments", "-x");
  Launch (cache [4], 1, "same.exe").str ("arguments", "-x");
  Launch (cache [4], 2, "same.exe").str ("arguments", "-y");
  cache [5].id = 105;   // user options after the client's
  Launch (cache [5], 0, "client.exe");

  world_s w (cache);
  for (uint32_t id : { 100u, 101u, 102u, 103u, 104u, 105u })
    w.add (id);
  app_record_steam_s& beta = w.add (101, "preview");   // a second record of 101 is not the one filled
  (void) beta;

  auto& r105 = static_cast<app_record_steam_s&> (*w.apps [5].second);
  app_record_s::launch_config_s user;
  user.executable = L"D:\\Mods\\mod.exe";
  r105.launch_configs_pending [0]  = user;
  r105.launch_configs_pending [-1] = user;   // its position is taken by the client's option

  ovtest::LogCapture log;
  for (uint32_t id : { 100u, 101u, 102u, 103u, 104u, 105u })
    EXPECT_TRUE (w.reader->getAppInfo (id, w.apps)) << id;

  const auto& r100 = *w.apps [0].second;
  EXPECT_EQ (Exes (r100), std::vector<std::wstring> { L"win.exe" });
  EXPECT_EQ (r100.launch_configs.at (0).install_dir, L"C:\\Games\\G100");
  EXPECT_EQ (r100.launch_configs.at (0).executable_path, L"C:\\Games\\G100\\win.exe");
  EXPECT_EQ (r100.launch_configs.at (0).description_utf8, "Game 100") << "no description: the game's name";

  const auto& o101 = w.apps [1].second->launch_configs.at (0);
  EXPECT_EQ (o101.branches, (std::set<std::string> { "beta", "preview" }));
  EXPECT_EQ (o101.branches_text, "beta, preview");
  EXPECT_EQ (o101.valid, 0) << "the record's branch is public";

  const auto& r102 = *w.apps [2].second;
  EXPECT_EQ (Exes (r102), (std::vector<std::wstring> { L"main.exe", L"script.bat", L"first.exe" }));
  EXPECT_EQ (r102.launch_configs.at (0).store_index, 7);
  EXPECT_EQ (r102.launch_configs.at (2).store_index, 0);
  EXPECT_EQ (r102.launch_configs.at (2).id, 2);
  EXPECT_EQ (r102.launch_configs.at (1).valid, 0);

  const auto& r103 = *w.apps [3].second;
  EXPECT_EQ (r103.launch_configs.at (0).working_dir, L"");
  EXPECT_EQ (r103.launch_configs.at (1).working_dir, L"");
  EXPECT_EQ (r103.launch_configs.at (2).working_dir, L"C:\\Games\\G103\\bin");

  const auto& r104 = *w.apps [4].second;
  EXPECT_FALSE (r104.launch_configs.at (0).duplicate_executable || r104.launch_configs.at (0).duplicate);
  EXPECT_TRUE (r104.launch_configs.at (1).duplicate_executable && r104.launch_configs.at (1).duplicate);
  EXPECT_TRUE (r104.launch_configs.at (2).duplicate_executable);
  EXPECT_FALSE (r104.launch_configs.at (2).duplicate);

  EXPECT_EQ (Exes (r105), (std::vector<std::wstring> { L"client.exe", L"D:\\Mods\\mod.exe" }));
  EXPECT_EQ (r105.launch_configs.at (1).store_index, -1);
  EXPECT_TRUE (r105.launch_configs_pending.empty ());
  EXPECT_TRUE (log.has ("Failed adding a custom launch config to the launch map. An element at that position already exists!"));

  // Once per record; the framework's own app and apps outside the cache: nothing.
  EXPECT_FALSE (w.reader->getAppInfo (100, w.apps));
  EXPECT_FALSE (w.reader->getAppInfo (NARO_FrameworkSteamAppId, w.apps));
  EXPECT_FALSE (w.reader->getAppInfo (999, w.apps));
}

TEST (SteamAppInfoExtract, CommonDataVacAndCovers)
{
  std::vector<appinfogen::app_s> cache (3);
  cache [0].id = 200;
  cache [0].appinfo.sub ("common").str ("type", "GAME").str ("osarch", "64").str ("icon", "abc");
  cache [0].appinfo.at ("common.library_assets_full.library_capsule.image").str ("schinese", "cn.jpg").str ("english", "en.jpg");
  cache [0].appinfo.sub ("extended").str ("vacmodulefilename", "sourceinit.dat");
  cache [1].id = 201;
  cache [1].appinfo.sub ("common").str ("type", "Tool").str ("osarch", "");
  cache [1].appinfo.at ("common.library_assets_full.library_capsule.image").str ("german", "de.jpg");
  cache [1].appinfo.sub ("extended").str ("developer", "x");
  cache [2].id = 202;
  cache [2].appinfo.sub ("common").str ("type", "something").str ("osarch", "32");

  world_s w (cache);
  for (uint32_t id : { 200u, 201u, 202u })
  {
    w.add (id);
    EXPECT_TRUE (w.reader->getAppInfo (id, w.apps));
  }
  struct expect_s { int type, arch, vac; const char* capsule; };
  const expect_s e [] = { { 1, 2, 1, "en.jpg" }, { 3, 0xFFFF, 0, "de.jpg" }, { 0, 1, 0, "library_600x900.jpg" } };
  for (int i = 0; i < 3; ++i)
  {
    SCOPED_TRACE (i);
    const auto& r = *w.apps [i].second;
    EXPECT_EQ (r.steam_common.app_type, e [i].type);
    EXPECT_EQ (r.steam_common.cpu_arch, e [i].arch);
    EXPECT_EQ (r.steam_extended.anticheat, e [i].vac);
    EXPECT_EQ (r.steam_common.library_capsule, e [i].capsule);
    EXPECT_EQ (r.steam_common.app_id_copy, 200u + i);
  }
  EXPECT_EQ (w.apps [0].second->steam_common.icon_hash, "abc");
  EXPECT_EQ (w.apps [0].second->steam_extended.anticheat_module, "sourceinit.dat");
}

TEST (SteamAppInfoExtract, BranchesAndSaveFolders)
{
  std::vector<appinfogen::app_s> cache (2);
  appinfogen::app_s& a = cache [0];
  a.id = 300;
  a.appinfo.at ("depots.branches.public").str ("buildid", "1234").i32 ("timeupdated", 1700000000);
  a.appinfo.at ("depots.branches.beta").str ("buildid", "77").str ("pwdrequired", "1").str ("description", "Beta");
  a.appinfo.at ("depots.branches.empty").str ("other", "x");
  a.appinfo.sub ("ufs").i32 ("hidecloudui", 0);
  a.appinfo.at ("ufs.rootoverrides.0").str ("root", "WinMyDocuments").str ("os", "windows")
           .str ("useinstead", "WinAppDataLocal").str ("addpath", "Sub");
  a.appinfo.at ("ufs.rootoverrides.1").str ("root", "WinSavedGames").str ("os", "MacOS").str ("useinstead", "gameinstall");
  a.appinfo.at ("ufs.savefiles.0").str ("root", "WinMyDocuments").str ("path", "Saves/{64BitSteamID}");
  a.appinfo.at ("ufs.savefiles.1").str ("root", "NoSuchRoot").str ("path", "//Lone/Path");
  a.appinfo.at ("ufs.savefiles.2").str ("root", "WinSavedGames").str ("path", "{Steam3AccountID}");
  a.appinfo.at ("ufs.savefiles.2.platforms").str ("1", "windows");
  cache [1] = a;
  cache [1].id = 301;

  world_s w (cache);
  w.add (300);
  w.add (301);
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const int keep = settings.iSteamUser;
  settings.iSteamUser = 5;
  ASSERT_TRUE (w.reader->getAppInfo (300, w.apps));
  settings.iSteamUser = 0;   // signed out and Steam closed: the manifest's last owner
  ASSERT_TRUE (w.reader->getAppInfo (301, w.apps));
  settings.iSteamUser = keep;

  const auto& r = *w.apps [0].second;
  ASSERT_EQ (r.steam_branches.size (), 2u);
  EXPECT_EQ (r.steam_branches.at ("public").build_id, 1234u);
  EXPECT_EQ (r.steam_branches.at ("public").time_updated, 1700000000);
  EXPECT_TRUE (r.steam_branches.at ("beta").password_required);
  EXPECT_EQ (r.steam_branches.at ("beta").description, L"Beta");
  EXPECT_TRUE (r.show_cloud_saves);

  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  std::wstring local = paths.path (NARO_KnownFolder_LocalAppData);
  while (! local.empty () && local.back () == L'\\')
    local.pop_back ();
  std::wstring saved = paths.path (NARO_KnownFolder_SavedGames);
  while (! saved.empty () && saved.back () == L'\\')
    saved.pop_back ();
  auto under = [] (const std::wstring& root, const std::wstring& rest) { return root.empty () ? rest : root + L"\\" + rest; };
  EXPECT_EQ (r.steam_save_files.at (0).final_folder, under (local, L"Sub\\Saves\\76561197960265733"));
  EXPECT_EQ (r.steam_save_files.at (1).final_folder, L"Lone\\Path");
  EXPECT_EQ (r.steam_save_files.at (2).final_folder, under (saved, L"5")) << "a non-Windows override changes nothing";
  EXPECT_EQ (r.steam_save_files.at (2).platforms_code, 0) << "the rule is made after its platforms close";

  const auto& r2 = *w.apps [1].second;
  EXPECT_EQ (r2.steam_save_files.at (0).final_folder, under (local, L"Sub\\Saves\\76561197960265999"));
  EXPECT_EQ (r2.steam_save_files.at (2).final_folder, under (saved, L"0"));
}

TEST (SteamAppInfoExtract, CorruptAppCostsLaterAppsNothing)
{
  std::vector<appinfogen::app_s> cache (2);
  cache [0].id = 400;
  // "appinfo" { 0x09 ; "executable" "bad.exe" } in split-file names (index 0 "appinfo", 1 "executable")
  cache [1].id = 401;
  Launch (cache [1], 0, "good.exe");
  std::string raw;
  raw.push_back ('\0');
  PutU32 (raw, 0);
  raw.push_back ('\x09');
  raw.push_back ('\x08');
  raw.push_back ('\x01');
  PutU32 (raw, 0);
  raw += "stray";
  raw.push_back ('\0');
  raw.push_back ('\x08');
  cache [0].raw = raw;

  world_s w (cache);
  w.add (400);
  w.add (401);
  EXPECT_TRUE (w.reader->getAppInfo (400, w.apps));
  EXPECT_TRUE (w.reader->getAppInfo (401, w.apps));
  EXPECT_EQ (Exes (*w.apps [1].second), std::vector<std::wstring> { L"good.exe" });
}

TEST (SteamAppInfoExtract, OptionsComeInNumberOrderAndDuplicatesAreFoundPastAShortList)
{
  std::vector<app_s> cache (2);
  cache [0].id = 500;   // the tree holds the options against their numbers' order
  Launch (cache [0], 7, "seven.exe").str ("description", "Seven");
  Launch (cache [0], 3, "three.exe").sub ("config").str ("oslist", "linux");
  Launch (cache [0], 0, "zero.exe").sub ("config").str ("oslist", "windows");
  cache [1].id = 501;   // more options than a short list holds
  for (int n = 0; n < 37; ++n)
    Launch (cache [1], n, "g" + std::to_string (n) + ".exe");
  Launch (cache [1], 37, "g1.exe");
  Launch (cache [1], 38, "g2.exe").str ("arguments", "-z");
  Launch (cache [1], 39, "G1.exe");

  world_s w (cache);
  w.add (500);
  w.add (501);
  ASSERT_TRUE (w.reader->getAppInfo (500, w.apps));
  ASSERT_TRUE (w.reader->getAppInfo (501, w.apps));

  const auto& r500 = *w.apps [0].second;
  EXPECT_EQ (Exes (r500), (std::vector<std::wstring> { L"zero.exe", L"seven.exe" }));
  EXPECT_EQ (r500.launch_configs.at (1).store_index, 7);
  EXPECT_EQ (r500.launch_configs.at (1).id, 1);
  EXPECT_EQ (r500.launch_configs.at (1).description, L"Seven");

  const auto& r501 = *w.apps [1].second;
  ASSERT_EQ (r501.launch_configs.size (), 40u);
  for (const auto& [key, o] : r501.launch_configs)
  {
    const bool sameExe = key == 37 || key == 38;
    EXPECT_EQ (o.duplicate_executable, sameExe) << key;
    EXPECT_EQ (o.duplicate, key == 37) << key << ": the same executable, arguments and folder";
  }
}

TEST (SteamAppInfoExtract, RootOverridesBuildOnEachOtherAndTheCloudDocumentsRoot)
{
  std::vector<app_s> cache (1);
  app_s& a = cache [0];
  a.id = 600;
  a.appinfo.at ("ufs.rootoverrides.0").str ("root", "WinMyDocuments").str ("useinstead", "gameinstall");
  a.appinfo.at ("ufs.rootoverrides.1").str ("root", "WinSavedGames").str ("useinstead", "WinMyDocuments").str ("addpath", "Sub");
  a.appinfo.at ("ufs.rootoverrides.2").str ("root", "NewRoot").str ("addpath", "Only");
  a.appinfo.at ("ufs.rootoverrides.3").str ("root", "Plain").str ("useinstead", "NoSuchRoot");
  a.appinfo.at ("ufs.savefiles.0").str ("root", "WinSavedGames").str ("path", "S");
  a.appinfo.at ("ufs.savefiles.1").str ("root", "NewRoot").str ("path", "P");
  a.appinfo.at ("ufs.savefiles.2").str ("root", "SteamCloudDocuments").str ("path", "c");
  a.appinfo.at ("ufs.savefiles.3").str ("root", "gameinstall").str ("path", std::string (300, 'a'));
  a.appinfo.at ("ufs.savefiles.4").str ("root", "Plain").str ("path", "q");

  world_s w (cache);
  w.add (600);
  ASSERT_TRUE (w.reader->getAppInfo (600, w.apps));
  const auto& saves = w.apps [0].second->steam_save_files;
  ASSERT_EQ (saves.size (), 5u);

  struct case_s { int rule; std::wstring root, folder; const char* why; };
  std::wstring cloud = std::wstring (NARO_SteamLibrary::GetInstance ().SteamFolder ()) + L"\\userdata\\anonymous\\600\\";
  std::wstring cloudFolder;
  for (wchar_t c : cloud + L"\\c")
    if (! (c == L'\\' && (cloudFolder.empty () || cloudFolder.back () == L'\\')))
      cloudFolder += c;
  const std::wstring install = L"C:\\Games\\G600";
  const case_s cases [] = {
    { 0, install + L"Sub\\", install + L"Sub\\S", "an override of an overridden root, with its added path" },
    { 1, L"Only\\", L"Only\\P", "an added path alone makes a root of its own" },
    { 2, cloud, cloudFolder, "the cloud documents folder of the app" },
    { 3, install, (install + L"\\" + std::wstring (300, L'a')).substr (0, 260), "root and path cut at 260 characters" },
    { 4, L"NoSuchRoot", L"NoSuchRoot\\q", "an unknown root named instead is taken as the folder's text" },
  };
  for (const case_s& c : cases)
  {
    EXPECT_EQ (saves.at (c.rule).root_folder, c.root) << c.why;
    EXPECT_EQ (saves.at (c.rule).final_folder, c.folder) << c.why;
  }
}
