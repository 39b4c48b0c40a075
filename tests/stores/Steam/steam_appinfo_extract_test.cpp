// From one app's app-info tree to its Steam record: the launch option filters and
// numbering, branches, cloud-save folders, common data, and the once-only rule.
#include "harness/launcher/steam_test_support.h"

#include <harness/appinfo_generator.h>
#include <stores/Steam/steam_appinfo.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include "steam_appinfo_reference.h"

#include <functional>

using namespace appinfogen;

namespace
{
  // Puts launch option n at "config.launch.n" and hands back its node, so that a caller can chain
  // further keys or a "config" section onto it. An empty type writes no "type" key at all, which
  // is different from writing one with empty text.
  node_s& Launch (appinfogen::app_s& a, int n, const std::string& exe, const std::string& type = "")
  {
    node_s& l = a.appinfo.at ("config.launch." + std::to_string (n));
    l.str ("executable", exe);
    if (! type.empty ())
      l.str ("type", type);
    return l;
  }

  // One app-info cache on disk, the reader over it and the records it fills. The folder is
  // declared before the reader, so it is made first and destroyed last, and the reader never
  // outlives the place its file lies in.
  struct world_s
  {
    ovtest::TempDir dir { L"appinfo_x" };
    std::unique_ptr<ovValveDataFile> reader;
    app_list_t apps;

    // The reader is a pointer because it has to be made after the file is written; as a plain
    // member it would be constructed before this body runs, over an empty folder.
    explicit world_s (const std::vector<appinfogen::app_s>& cache)
    {
      steamtest::WriteFile (dir / L"appinfo\\appinfo_0.vdf", SplitFile (cache));
      reader = std::make_unique<ovValveDataFile> (dir.path ());
    }
    // Appends a record, so its index in apps is the order of the add calls, and the tests rely on
    // that when they read apps [i]. The returned reference stays good while apps grows, because
    // the list holds shared pointers and the record itself does not move.
    app_record_steam_s& add (uint32_t id, const std::string& branch = "public")
    {
      auto r = std::make_shared<app_record_steam_s> (id);
      r->install_dir   = L"C:\\Games\\G" + std::to_wstring (id);
      r->name          = "Game " + std::to_string (id);
      // The smallest manifest the extraction needs here: LastOwner is the account that a save path
      // falls back on when no user is signed in.
      r->manifest_text = "\"AppState\"\n{\n\t\"appid\"\t\"" + std::to_string (id) + "\"\n\t\"LastOwner\"\t\"76561197960265999\"\n}\n";
      r->branch        = branch;
      apps.emplace_back ("", r);
      return *r;
    }
  };

  // The executables in the order of the map's positions, so one comparison checks which options
  // were kept and also where each of them ended up.
  std::vector<std::wstring> Exes (const app_record_s& r)
  {
    std::vector<std::wstring> out;
    for (const auto& [k, o] : r.launch_configs)
      out.push_back (o.executable);
    return out;
  }
}

// Each app carries one group of rules, and all of them are extracted in one pass before anything
// is checked. Ids 100 to 105 sit at indices 0 to 5 of both the cache and the record list.
TEST (SteamAppInfoExtract, LaunchOptionFiltersAndNumbering)
{
  std::vector<appinfogen::app_s> cache (6);
  cache [0].id = 100;   // platforms
  Launch (cache [0], 0, "mac.exe").sub ("config").str ("oslist", "macos,linux");
  // One matching entry anywhere in the list is enough, and its case does not matter:
  // "linux,Windows" is kept while "macos,linux" is dropped. The kept option then gets position 0,
  // although its number in the tree is 1.
  Launch (cache [0], 1, "win.exe").sub ("config").str ("oslist", "linux,Windows");
  cache [1].id = 101;   // beta keys
  // The keys are separated by a space, so this one text has to give two branches.
  Launch (cache [1], 0, "beta.exe").sub ("config").str ("betakey", "beta preview");
  cache [2].id = 102;   // numbering, .bat never default, the default swap
  // The numbers 0, 3 and 7 first become positions 0, 1 and 2. The default then changes places with
  // position 0: script.bat is passed over although its type is "default", so main.exe goes to 0
  // and first.exe to 2, while script.bat stays at 1.
  Launch (cache [2], 0, "first.exe", "option1");
  Launch (cache [2], 3, "script.bat", "default");
  // Covers two more things at once: "Default" is matched without regard to case, and "./bin/../"
  // is resolved away, which leaves main.exe.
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
  // Added after the loop, so it takes index 6 and leaves the indices of the first six records as
  // they were.
  app_record_steam_s& beta = w.add (101, "preview");   // a second record of 101 is not the one filled
  (void) beta;

  auto& r105 = static_cast<app_record_steam_s&> (*w.apps [5].second);
  app_record_s::launch_config_s user;
  user.executable = L"D:\\Mods\\mod.exe";
  // Of the two pending options one gets position 1, behind client.exe, and the other collides with
  // position 0 and leaves just a log line. Both are gone from the pending map afterwards.
  r105.launch_configs_pending [0]  = user;
  r105.launch_configs_pending [-1] = user;   // its position is taken by the client's option

  // Has to exist before the extraction starts, or the line about the taken position would not be
  // caught.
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
  // An option for other branches is not removed: it keeps its position and is marked with valid =
  // 0, because "public" is in neither of its two branch names.
  EXPECT_EQ (o101.valid, 0) << "the record's branch is public";

  const auto& r102 = *w.apps [2].second;
  EXPECT_EQ (Exes (r102), (std::vector<std::wstring> { L"main.exe", L"script.bat", L"first.exe" }));
  // The swap moves whole options but renumbers them: store_index keeps the number from the tree, 7
  // here and 0 for first.exe, while id follows the new position.
  EXPECT_EQ (r102.launch_configs.at (0).store_index, 7);
  EXPECT_EQ (r102.launch_configs.at (2).store_index, 0);
  EXPECT_EQ (r102.launch_configs.at (2).id, 2);
  EXPECT_EQ (r102.launch_configs.at (1).valid, 0);

  const auto& r103 = *w.apps [3].second;
  // "." and a lone backslash both mean the install folder itself and come out as empty text; a
  // real subfolder such as "bin" is joined to the install folder.
  EXPECT_EQ (r103.launch_configs.at (0).working_dir, L"");
  EXPECT_EQ (r103.launch_configs.at (1).working_dir, L"");
  EXPECT_EQ (r103.launch_configs.at (2).working_dir, L"C:\\Games\\G103\\bin");

  const auto& r104 = *w.apps [4].second;
  // The first of several equal options is never the duplicate. A later one with the same
  // executable gets duplicate_executable, and duplicate as well when its arguments are also the
  // same, so "-y" sets just the first of the two marks.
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

// The three apps are compared row by row with the table of expected values below, so the rows must
// stay in the order of ids 200, 201 and 202.
TEST (SteamAppInfoExtract, CommonDataVacAndCovers)
{
  std::vector<appinfogen::app_s> cache (3);
  cache [0].id = 200;
  cache [0].appinfo.sub ("common").str ("type", "GAME").str ("osarch", "64").str ("icon", "abc");
  // The Chinese image is written first on purpose of the check: taking the first key would give
  // cn.jpg, and the expected en.jpg shows that English is preferred wherever it stands.
  cache [0].appinfo.at ("common.library_assets_full.library_capsule.image").str ("schinese", "cn.jpg").str ("english", "en.jpg");
  cache [0].appinfo.sub ("extended").str ("vacmodulefilename", "sourceinit.dat");
  cache [1].id = 201;
  // An "osarch" that is present but empty has its own result, 0xFFFF in the table, where "32"
  // gives 1 and "64" gives 2.
  cache [1].appinfo.sub ("common").str ("type", "Tool").str ("osarch", "");
  cache [1].appinfo.at ("common.library_assets_full.library_capsule.image").str ("german", "de.jpg");
  // The "extended" section exists but has no VAC module in it, so the section alone must not set
  // anticheat.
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
  // Types are matched without regard to case, so "GAME" gives 1 and "Tool" gives 3, and an unknown
  // type gives 0. With no English image the German one is taken, and with no image section at all
  // the name falls back to library_600x900.jpg.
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

// Two apps with the same tree are extracted under different signed-in users, so any difference
// between their save folders comes from the account alone.
TEST (SteamAppInfoExtract, BranchesAndSaveFolders)
{
  std::vector<appinfogen::app_s> cache (2);
  appinfogen::app_s& a = cache [0];
  a.id = 300;
  a.appinfo.at ("depots.branches.public").str ("buildid", "1234").i32 ("timeupdated", 1700000000);
  a.appinfo.at ("depots.branches.beta").str ("buildid", "77").str ("pwdrequired", "1").str ("description", "Beta");
  // A branch with none of the known keys is not recorded, which is why two branches are expected
  // from three sections.
  a.appinfo.at ("depots.branches.empty").str ("other", "x");
  a.appinfo.sub ("ufs").i32 ("hidecloudui", 0);
  // Replaces the documents root by the local app data folder plus "Sub". Rule 0 below still names
  // WinMyDocuments and must follow the replacement.
  a.appinfo.at ("ufs.rootoverrides.0").str ("root", "WinMyDocuments").str ("os", "windows")
           .str ("useinstead", "WinAppDataLocal").str ("addpath", "Sub");
  a.appinfo.at ("ufs.rootoverrides.1").str ("root", "WinSavedGames").str ("os", "MacOS").str ("useinstead", "gameinstall");
  a.appinfo.at ("ufs.savefiles.0").str ("root", "WinMyDocuments").str ("path", "Saves/{64BitSteamID}");
  // A root that is neither known nor overridden adds nothing, so the folder is the path alone,
  // with its leading slashes dropped and the other one turned into a backslash.
  a.appinfo.at ("ufs.savefiles.1").str ("root", "NoSuchRoot").str ("path", "//Lone/Path");
  a.appinfo.at ("ufs.savefiles.2").str ("root", "WinSavedGames").str ("path", "{Steam3AccountID}");
  a.appinfo.at ("ufs.savefiles.2.platforms").str ("1", "windows");
  // Both elements exist already, so the reference a stays valid here and the copy takes the whole
  // tree; just the id has to be changed.
  cache [1] = a;
  cache [1].id = 301;

  world_s w (cache);
  w.add (300);
  w.add (301);
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  // The settings are one object for the whole process, so the former user is remembered here and
  // put back after both extractions.
  const int keep = settings.iSteamUser;
  // Has to be set before the extraction, which builds the final folders as it goes. Account 5
  // gives the 64-bit id 76561197960265728 + 5 = 76561197960265733, and "5" for the short token.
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
  // The expected folders are joined with exactly one backslash, so those at the end of the known
  // folder's path are taken off first.
  std::wstring local = paths.path (NARO_KnownFolder_LocalAppData);
  while (! local.empty () && local.back () == L'\\')
    local.pop_back ();
  std::wstring saved = paths.path (NARO_KnownFolder_SavedGames);
  while (! saved.empty () && saved.back () == L'\\')
    saved.pop_back ();
  // With an empty root the rest stands alone, without a leading backslash, so the expectation also
  // fits a system that gives no path for the folder.
  auto under = [] (const std::wstring& root, const std::wstring& rest) { return root.empty () ? rest : root + L"\\" + rest; };
  EXPECT_EQ (r.steam_save_files.at (0).final_folder, under (local, L"Sub\\Saves\\76561197960265733"));
  EXPECT_EQ (r.steam_save_files.at (1).final_folder, L"Lone\\Path");
  EXPECT_EQ (r.steam_save_files.at (2).final_folder, under (saved, L"5")) << "a non-Windows override changes nothing";
  EXPECT_EQ (r.steam_save_files.at (2).platforms_code, 0) << "the rule is made after its platforms close";

  const auto& r2 = *w.apps [1].second;
  // With user 0 the 64-bit token is filled from the manifest's LastOwner, while the short token
  // stays "0", as the next check shows.
  EXPECT_EQ (r2.steam_save_files.at (0).final_folder, under (local, L"Sub\\Saves\\76561197960265999"));
  EXPECT_EQ (r2.steam_save_files.at (2).final_folder, under (saved, L"0"));
}

// The damaged app comes first in the same file, so anything its tree leaves behind in the reader
// would show in app 401.
TEST (SteamAppInfoExtract, CorruptAppCostsLaterAppsNothing)
{
  std::vector<appinfogen::app_s> cache (2);
  cache [0].id = 400;
  // "appinfo" { 0x09 ; "executable" "bad.exe" } in split-file names (index 0 "appinfo", 1 "executable")
  cache [1].id = 401;
  Launch (cache [1], 0, "good.exe");
  // Built by hand because the tree functions write well-formed trees. Key names are four-byte
  // indices into the file's name table, and the string's text ends with a zero byte.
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
  // When raw is set, these bytes go into the file in place of the app's tree.
  cache [0].raw = raw;

  world_s w (cache);
  w.add (400);
  w.add (401);
  // A damaged tree still returns true; what counts is that the next app comes out complete.
  EXPECT_TRUE (w.reader->getAppInfo (400, w.apps));
  EXPECT_TRUE (w.reader->getAppInfo (401, w.apps));
  EXPECT_EQ (Exes (*w.apps [1].second), std::vector<std::wstring> { L"good.exe" });
}

TEST (SteamAppInfoExtract, OptionsComeInNumberOrderAndDuplicatesAreFoundPastAShortList)
{
  std::vector<app_s> cache (2);
  cache [0].id = 500;   // the tree holds the options against their numbers' order
  // Written in the order 7, 3, 0. Option 3 is dropped for its system, so zero.exe gets position 0
  // and seven.exe gets position 1 while keeping store_index 7.
  Launch (cache [0], 7, "seven.exe").str ("description", "Seven");
  Launch (cache [0], 3, "three.exe").sub ("config").str ("oslist", "linux");
  Launch (cache [0], 0, "zero.exe").sub ("config").str ("oslist", "windows");
  cache [1].id = 501;   // more options than a short list holds
  // Options 0 to 36 are all different. The three after them repeat earlier ones in different ways
  // and bring the count to 40; no option is dropped or a default, so position and number are the
  // same.
  for (int n = 0; n < 37; ++n)
    Launch (cache [1], n, "g" + std::to_string (n) + ".exe");
  Launch (cache [1], 37, "g1.exe");
  Launch (cache [1], 38, "g2.exe").str ("arguments", "-z");
  // Differs from g1.exe in case alone and must not be marked, because executables are compared
  // with their case.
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

// The overrides are applied in number order, each one seeing the results of those before it:
// WinSavedGames is sent to WinMyDocuments, which override 0 has already sent to the install
// folder. None of them has an "os" key, and they apply all the same.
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
  // The install folder has 13 characters and the separator makes 14, so 246 of these 300 letters
  // are left when the folder is cut at 260.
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
  // Copies the path and drops a backslash that comes first or follows another one, so "600\\c"
  // with two backslashes becomes "600\c". The root itself is compared unchanged, with its
  // backslash at the end.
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

namespace
{
  // Every field an extraction writes, and the option fields it reads back, as text.
  std::string ExtractedFields (const app_record_steam_s& r)
  {
    std::string out;
    // Every value ends with a bar, so that neighbouring fields cannot run together: 1 and 23 give
    // "1|23|", 12 and 3 give "12|3|". A field that the extraction newly writes has to be added
    // below, or a difference in it goes unseen.
    auto w = [&out] (const std::wstring& s) { out += OV_WideToUTF8 (s); out += '|'; };
    auto a = [&out] (const std::string& s) { out += s; out += '|'; };
    auto n = [&out] (int64_t v) { out += std::to_string (v); out += '|'; };
    n (r.store_data_loaded); w (r.install_dir); n (r.show_cloud_saves); n (static_cast<int64_t> (r.launch_configs_pending.size ()));
    n (r.steam_common.app_id_copy); n (r.steam_common.cpu_arch); n (r.steam_common.app_type);
    a (r.steam_common.icon_hash); a (r.steam_common.library_capsule);
    n (r.steam_extended.anticheat); a (r.steam_extended.anticheat_module);
    for (const auto& [key, o] : r.launch_configs)
    {
      out += "\noption ";
      n (key); n (o.id); n (o.store_index); n (o.type); n (o.cpu); n (o.platforms);
      w (o.executable); a (o.executable_utf8); n (o.executable_valid); w (o.executable_path); a (o.executable_path_utf8);
      n (o.executable_exists); n (o.executable_missing); w (o.install_dir); a (o.install_dir_utf8);
      w (o.description); a (o.description_utf8); w (o.arguments); a (o.arguments_utf8); w (o.working_dir); a (o.working_dir_utf8);
      n (static_cast<int64_t> (o.env_vars.size ())); w (o.deny_marker); w (o.admin_marker); w (o.store_executable);
      a (o.application_id);
      for (const std::string& b : o.branches)
        a (b);
      a (o.branches_text); a (o.required_dlc); n (o.valid); n (o.duplicate_executable); n (o.duplicate);
      n (o.from_naro); n (o.from_user); n (o.branch_ok); n (o.blacklisted); n (o.service_default); n (o.elevated);
      n (o.ignore_blacklist); w (o.injection.config.config_file); a (o.injection.config.config_location_text);
    }
    for (const auto& [name, b] : r.steam_branches)
    {
      out += "\nbranch ";
      a (name); n (b.build_id); n (b.password_required); n (b.time_updated); w (b.description); a (b.description_utf8);
    }
    for (const auto& [key, s] : r.steam_save_files)
    {
      out += "\nsave ";
      n (key); a (s.root); a (s.path); a (s.pattern); a (s.platforms); a (s.recursive); n (s.platforms_code);
      w (s.root_folder); w (s.save_path); w (s.final_folder); n (s.exists);
    }
    return out;
  }

  // The generated apps of a refresh made odd in every way the extraction decides on: key
  // names in other cases, numbers where texts are usual, launch numbers out of order and
  // repeated, paths with "/", "." and "..", duplicates, beta keys, root overrides, save
  // rules with tokens, platforms and long paths, branch sections without known keys,
  // names with dots, and a damaged tree now and then.
  std::vector<app_s> VariedApps (size_t count, uint64_t seed)
  {
    std::vector<app_s> apps = RandomApps (count, seed);
    // Has its own seed, apart from the one that RandomApps uses. The choices come from one running
    // sequence, so adding or removing a draw anywhere below changes all the later apps too.
    ovtest::random_s r (seed + 1);
    auto pick = [&r] (std::initializer_list<const char*> list) { return std::string (list.begin () [r.below (static_cast<uint32_t> (list.size ()))]); };
    for (app_s& a : apps)
    {
      node_s& info = a.appinfo;
      if (r.below (3) == 0)
        info.sub ("common").str (pick ({ "OSArch", "osarch", "TYPE", "Icon" }), pick ({ "32", "64", "0", "Tool", "music", "x" }));
      if (r.below (6) == 0)
        info.at ("common").i32 ("osarch", static_cast<int32_t> (r.below (3) * 32));
      // Goes in front of the keys already there, so a reader that stops at the first match meets
      // this one first, with its name in capitals or in another language.
      if (r.below (5) == 0)
        info.at ("common.library_assets_full.library_capsule.image").keys.insert (
          info.at ("common.library_assets_full.library_capsule.image").keys.begin (), { pick ({ "ENGLISH", "german" }), 1, "x.png", 0 });
      // The section's name merely begins with "extended", which tells a comparison of the whole
      // name from one of its beginning.
      if (r.below (7) == 0)
        info.at ("extended_more").str ("VacModuleFileName", pick ({ "a.dat", "" }));
      const uint32_t extra = r.below (4);
      for (uint32_t i = 0; i < extra; ++i)
      {
        const std::string number = std::to_string (r.below (6));
        // Now and then the name is given to sub, which takes "launch.3" as a single name with a
        // dot in it, where at goes down through "launch" to "3". With just six numbers, repeats
        // within an app are common.
        node_s& l = r.below (4) == 0 ? info.at ("config").sub ("launch." + number) : info.at ("config.launch." + number);
        // The first non-ASCII name is split into two literals because the "b" after \x9C would
        // otherwise be read as another hex digit. The last name is not valid UTF-8: 0xC3 needs a
        // continuation byte and 0x28 is not one.
        l.str (pick ({ "executable", "Executable", "executable" }),
               pick ({ "bin/game0.exe", "./x/../run.EXE", "tool.bat", "bin\\game1.exe", "", "a\\\\b\\.\\c.exe", "..\\up.exe",
                       "\xC3\x9C" "ber.exe", "\xC3\x28.exe" }));
        if (r.below (9) == 0) l.i32 ("executable", 7);
        if (r.below (2)) l.str ("arguments", pick ({ "-mode 1", "", "-x" }));
        if (r.below (2)) l.str ("description", pick ({ "Option 2", "\xC3\x9C" "ber", "" }));
        if (r.below (2)) l.str (pick ({ "workingdir", "WorkingDir" }), pick ({ ".", "/", "sub/../w", "bin", "x" }));
        if (r.below (3) == 0) l.str (pick ({ "type", "Type" }), pick ({ "default", "option2", "none", "Option3", "weird" }));
        if (r.below (3) == 0) l.i32 ("type", static_cast<int32_t> (r.below (3)));
        if (r.below (4) == 0) l.str ("ownsdlc", pick ({ "123", "7,8" }));
        node_s& c = l.sub ("config");
        if (r.below (2)) c.str (pick ({ "oslist", "OSList" }), pick ({ "windows", "linux,Windows", "macos" }));
        // The double space and the one at the end of "a  b " leave empty pieces when the text is
        // split at spaces.
        if (r.below (3) == 0) c.str (pick ({ "betakey", "BetaKey" }), pick ({ "beta", "beta public", "a  b ", "preview" }));
        if (r.below (4) == 0) c.str ("osarch", pick ({ "32", "64", "" }));
      }
      if (r.below (3) == 0)
      {
        const std::string n = std::to_string (r.below (3));
        node_s& o = info.at ("ufs.rootoverrides." + n);
        o.str (pick ({ "root", "Root" }), pick ({ "WinMyDocuments", "WinSavedGames", "gameinstall", "Mine" }));
        if (r.below (2)) o.str ("useinstead", pick ({ "gameinstall", "WinAppDataRoaming", "Mine", "NoSuch", "WinMyDocuments" }));
        if (r.below (2)) o.str ("addpath", pick ({ "Sub", "A/B" }));
        if (r.below (4) == 0) o.str (pick ({ "os", "OS" }), pick ({ "windows", "macos" }));
      }
      if (r.below (2))
      {
        const std::string n = std::to_string (r.below (4));
        node_s& s = info.at ("ufs.savefiles." + n);
        s.str (pick ({ "root", "ROOT" }), pick ({ "WinSavedGames", "gameinstall", "SteamCloudDocuments", "Mine", "Unknown" }));
        s.str (pick ({ "path", "Path" }), pick ({ "{64BitSteamID}/s", "{Steam3AccountID}\\x\\{Steam3AccountID}", "a//b", "" }) +
                                        (r.below (8) == 0 ? std::string (300, 'p') : std::string ()));
        if (r.below (3) == 0)
          s.sub ("platforms").str ("1", pick ({ "windows", "linux", "all", "Windows" })).str ("2", "mac");
      }
      if (r.below (5) == 0)
        info.at ("ufs").str ("hidecloudui", pick ({ "1", "0" }));
      if (r.below (4) == 0)
        info.at ("depots.branches." + pick ({ "dev", "x.y", "" })).str (pick ({ "buildid", "BuildID", "other" }), "12")
            .i64 ("timeupdated", 1700000123).i32 ("pwdrequired", static_cast<int32_t> (r.below (2)));
      // Has to come last, because the bytes are taken from the tree as it stands; keys added later
      // would not be in them. Half of the bytes are then cut off, so the tree ends in the middle.
      if (r.below (40) == 0)
      {
        a.raw = RootBytes (a, nullptr);
        a.raw.resize (a.raw.size () / 2);
      }
    }
    return apps;
  }
}

// Every field of every record as the extraction gave it before it was made to allocate
// and compare less: thousands of varied apps, in a file with inline names (0x28), with a
// string table (0x29) and in split files, for records with and without pending options.
TEST (SteamAppInfoExtract, EveryFieldAsTheFirstExtractionGaveIt)
{
  ovtest::LogCapture log;   // the damaged trees' lines
  const std::vector<app_s> apps = VariedApps (3000, 77);
  struct layout_s { const char* name; std::function<void (const std::wstring&)> write; };
  const layout_s layouts [] = {
    { "0x28",  [&] (const std::wstring& dir) { steamtest::WriteFile (dir + L"\\appinfo.vdf", SingleFile (0x28, apps)); } },
    { "0x29",  [&] (const std::wstring& dir) { steamtest::WriteFile (dir + L"\\appinfo.vdf", SingleFile (0x29, apps)); } },
    { "split", [&] (const std::wstring& dir) { steamtest::WriteFile (dir + L"\\appinfo\\appinfo_0.vdf", SplitFile (apps)); } },
  };
  for (const layout_s& layout : layouts)
  {
    // A new folder for each layout, so the reader finds one form of the cache and no file from the
    // layout before.
    ovtest::TempDir dir { L"appinfo_same" };
    layout.write (dir.path ());
    ovValveDataFile reader (dir.path ());
    // Guards the comparison itself: over an unreadable file both extractions would return nothing
    // for every app, and equal empty records would pass.
    ASSERT_GT (reader.appCount (), 2900u) << layout.name;
    const steamtest::reference_roots_s roots = steamtest::ReferenceRoots ();
    size_t differ = 0;
    for (size_t i = 0; i < apps.size (); ++i)
    {
      const uint32_t id = apps [i].id;
      // Called twice for each app, since an extraction fills its record and works just once on it.
      // Both records must start out equal, so everything in here may depend on i and id alone.
      auto make = [&] {
        auto rec = std::make_shared<app_record_steam_s> (id);
        // The different divisors mix the cases: every 165th app, for example, has the long folder,
        // an empty name and the beta branch together.
        rec->install_dir   = i % 11 == 0 ? L"C:\\Games\\Long Folder Name " + std::to_wstring (id) : L"C:\\G\\" + std::to_wstring (id);
        rec->name          = i % 5 == 0 ? std::string () : "Game \xC3\xA9 " + std::to_string (id);
        rec->branch        = i % 3 == 0 ? "beta" : "public";
        rec->manifest_text = "\"AppState\"\n{\n\t\"appid\"\t\"" + std::to_string (id) + "\"\n\t\"LastOwner\"\t\"76561197960265999\"\n}\n";
        if (i % 9 == 0)
        {
          app_record_s::launch_config_s user;
          user.executable = L"D:\\Mods\\mod.exe";
          rec->launch_configs_pending [static_cast<int32_t> (i % 3) - 1] = user;
        }
        return app_list_t { { std::string (), rec } };
      };
      app_list_t before = make (), now = make ();
      const bool a = steamtest::ReferenceGetAppInfo (reader, id, before, roots);
      const bool b = reader.getAppInfo (id, now);
      const std::string expected = ExtractedFields (static_cast<app_record_steam_s&> (*before [0].second));
      const std::string got      = ExtractedFields (static_cast<app_record_steam_s&> (*now [0].second));
      // The count goes up for every app that differs, but just the first three of a layout are
      // printed in full. The right side of the && runs only on a difference, so equal apps do not
      // raise the count.
      if ((a != b || expected != got) && differ++ < 3)
        ADD_FAILURE () << layout.name << ", app " << id << ":\nbefore: " << expected << "\nnow:    " << got;
    }
    EXPECT_EQ (differ, 0u) << layout.name;
  }
}
