// The Epic scanner: probing for the launcher's data folder on the frame clock, and both
// layouts of its installed games.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <stores/Epic/epic_catalog.h>
#include <stores/Epic/epic_library.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "harness/launcher/stores_test_support.h"

#include <functional>
#include <map>

using namespace storetest;

namespace
{
  // Lies under HKEY_CURRENT_USER. Its AppDataPath value, when present, replaces the fallback
  // folders.
  constexpr const wchar_t* kLauncherKey = L"SOFTWARE\\Epic Games\\EpicGamesLauncher";

  // The known folders the fallbacks use, pointed at folders of the test.
  class KnownFolders
  {
  public:
    // Saves both entries of the shared path cache and overwrites them in place, so the scanner's
    // fallbacks lead into the test's folders.
    KnownFolders (const std::wstring& local, const std::wstring& programData)
    {
      NARO_PathCache& p = NARO_PathCache::GetInstance ();
      // The results are dropped on purpose: both entries have to be resolved before they are saved
      // and overwritten.
      p.path (NARO_KnownFolder_LocalAppData);
      p.path (NARO_KnownFolder_ProgramData);
      m_local = p.folder (NARO_KnownFolder_LocalAppData).path;
      m_data  = p.folder (NARO_KnownFolder_ProgramData).path;
      // The cached paths end in a backslash, which the test folder's path lacks. wcscpy_s takes
      // the size from the array itself, so an overlong path is not written past its end.
      wcscpy_s (p.folder (NARO_KnownFolder_LocalAppData).path, (local + L"\\").c_str ());
      wcscpy_s (p.folder (NARO_KnownFolder_ProgramData).path, (programData + L"\\").c_str ());
    }
    // The path cache is shared by the whole process, so the saved paths go back when the test
    // ends.
    ~KnownFolders (void)
    {
      NARO_PathCache& p = NARO_PathCache::GetInstance ();
      wcscpy_s (p.folder (NARO_KnownFolder_LocalAppData).path, m_local.c_str ());
      wcscpy_s (p.folder (NARO_KnownFolder_ProgramData).path, m_data.c_str ());
    }

  private:
    std::wstring m_local, m_data;
  };

  // Every test starts with no launcher known, no catalogue in memory, no registry value and the
  // frame clock at 50000. A test lays out files, calls the poll so that the data folder is found,
  // and only then scans.
  class EpicScan : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_EpicCollection::GetInstance ().Reset ();
      NARO_Epic_ResetCatalog ();
      // A value already on the machine would turn off the fallback folders that some tests depend
      // on.
      RegDeleteKeyValueW (HKEY_CURRENT_USER, kLauncherKey, L"AppDataPath");
      clock.set (50000);
    }
    void TearDown (void) override
    {
      RegDeleteKeyValueW (HKEY_CURRENT_USER, kLauncherKey, L"AppDataPath");
      NARO_EpicCollection::GetInstance ().Reset ();
      NARO_Epic_ResetCatalog ();
    }
    static void SetAppDataPath (const std::wstring& path)
    {
      // REG_SZ data is sized in bytes with the ending null included.
      RegSetKeyValueW (HKEY_CURRENT_USER, kLauncherKey, L"AppDataPath", REG_SZ, path.c_str (),
                       static_cast<DWORD> ((path.size () + 1) * sizeof (wchar_t)));
    }
    // Runs a scan and indexes its Epic records by app name. A second record with the same name
    // gets the suffix #2, so duplicates stay visible; a third would replace the second.
    static std::map<std::string, std::shared_ptr<app_record_epic_s>> Scan (void)
    {
      app_list_t list;
      NARO_EpicCollection::GetInstance ().GetInstalledAppIDs (list);
      std::map<std::string, std::shared_ptr<app_record_epic_s>> out;
      for (const app_list_entry_t& e : list)
        if (auto r = std::dynamic_pointer_cast<app_record_epic_s> (e.second))
          out [r->app_name + (out.count (r->app_name) ? "#2" : "")] = r;
      return out;
    }
    // A version-2 game: its folder and .egstore manifest.
    std::wstring Game (const std::wstring& name, const std::wstring& installationId)
    {
      const std::wstring folder = games / name;
      // The scanner looks for a manifest named after the installation id, so the id passed here
      // must match the one in the installations list.
      MakeFile (folder + L"\\.egstore\\" + installationId + L".manifest");
      return folder;
    }
    // Doubles the backslashes so that a path can stand inside a JSON string. Windows paths cannot
    // hold quotes, so those need no care.
    static std::string Json (const std::wstring& s)
    {
      std::string out;
      // Going byte by byte is fine in UTF-8, because a backslash byte does not occur inside a
      // longer sequence.
      for (char c : OV_WideToUTF8 (s))
        out += c == '\\' ? std::string ("\\\\") : std::string (1, c);
      return out;
    }

    librarytest::DataFolder data;
    FrameClock              clock;
    ovtest::TempDir         local { L"eglocal" }, programData { L"egdata" }, games { L"eggames" };
    // Declared after the two folders it uses, so it is built after them and destroyed before them:
    // the real paths are back before the test folders go away.
    KnownFolders            known { local.path (), programData.path () };
  };
}

TEST_F (EpicScan, AbsentLauncherIsLookedForEveryTenSecondsAndReportedOnceFound)
{
  ovtest::LogCapture log;
  // The first probe runs at 50000 and finds nothing, which is not a change.
  EXPECT_FALSE (NARO_Epic_PollInstallChanges ());
  EXPECT_TRUE (log.has ("Detecting Epic AppData path..."));
  EXPECT_TRUE (log.has ("Failed to read Epic manifest location from the registry!"));
  EXPECT_TRUE (log.has ("Epic does not appear to be installed (will check again every 10 seconds)."));
  // Version 0 stands for no launcher found.
  EXPECT_EQ (NARO_EpicCollection::GetInstance ().GetDataVersion (), 0);

  log.clear ();
  app_list_t none;
  NARO_EpicCollection::GetInstance ().GetInstalledAppIDs (none);
  EXPECT_TRUE (none.empty ());
  EXPECT_TRUE (log.has ("Could not find Epic installed on the system!"));

  // Installed now: the next probe is due 10 s after the last one.
  MakeFile (local / L"com.epicgames.eglv2\\installations.jsonl", "");
  // The clock now reads 59999, one millisecond before the next probe is due. The step after it
  // reaches 60000.
  clock.advance (9999);
  EXPECT_FALSE (NARO_Epic_PollInstallChanges ());
  clock.advance (1);
  // Finding the launcher after it was absent counts as a change, so a new scan is asked for.
  EXPECT_TRUE (NARO_Epic_PollInstallChanges ());
  // The file installations.jsonl is what identifies layout 2.
  EXPECT_EQ (NARO_EpicCollection::GetInstance ().GetDataVersion (), 2);
  clock.advance (20000);
  EXPECT_FALSE (NARO_Epic_PollInstallChanges ()) << "found once, never probed again";
  // The log was cleared after the first probe, so the successful probe did not repeat this line.
  // Repeated probes would otherwise fill the log.
  EXPECT_EQ (log.count ("Detecting Epic AppData path..."), 0u);
}

TEST_F (EpicScan, ARegistryValueMeansNoFallbacksAndVersionTwoWins)
{
  // Would be found in the fallback folder if that were tried, so version 0 below proves that the
  // registry value alone counts.
  MakeFile (local / L"com.epicgames.eglv2\\installations.jsonl", "");
  const std::wstring empty = games / L"EmptyLauncher";
  MakeFolders (empty);
  SetAppDataPath (empty);
  EXPECT_FALSE (NARO_Epic_PollInstallChanges ());
  EXPECT_EQ (NARO_EpicCollection::GetInstance ().GetDataVersion (), 0) << "the fallback folder is not tried";

  // Drops the result of the failed probe. The clock has not moved, so without this the next probe
  // would not be due.
  NARO_EpicCollection::GetInstance ().Reset ();
  const std::wstring both = games / L"BothLayouts";
  MakeFile (both + L"\\installations.jsonl", "");
  MakeFolders (both + L"\\Manifests");
  SetAppDataPath (both);
  ovtest::LogCapture log;
  // Unlike a launcher that turns up later, one found at the first probe is not reported as a
  // change.
  EXPECT_FALSE (NARO_Epic_PollInstallChanges ()) << "found by the first probe";
  EXPECT_EQ (NARO_EpicCollection::GetInstance ().GetDataVersion (), 2);
  EXPECT_EQ (NARO_EpicCollection::GetInstance ().GetAppDataPath (), both);
  EXPECT_TRUE (log.has ("Epic v2 AppData path detected at : " + OV_WideToUTF8 (both)));

  // A file appearing in the data folder signals the watch: one change.
  ovtest::WriteFileText (both + L"\\new.txt", "x");
  // The watch is signalled on its own time, so the poll is repeated until it reports.
  EXPECT_TRUE (ovtest::WaitUntil ([] { return NARO_Epic_PollInstallChanges (); }, std::chrono::seconds (10)));
  // The signal was used up by the poll above, so the same change is not reported twice.
  EXPECT_FALSE (NARO_Epic_PollInstallChanges ());
}

TEST_F (EpicScan, InstallationsListLines)
{
  const std::wstring launcher = games / L"Launcher";
  const std::wstring one = Game (L"One", L"id1"), two = Game (L"Two", L"id2"), addon = Game (L"Addon", L"id3");
  const std::wstring noCat = Game (L"NoCat", L"id5");
  const std::wstring noManifest = games / L"NoManifest";
  // The folder exists but holds no .egstore manifest, which is the case under test.
  MakeFolders (noManifest);
  // Builds one line of the list without a line ending, so the text below can mix endings. The
  // namespace is made from the app name, which lets a record be traced to its line.
  auto line = [&] (const std::wstring& dir, const char* id, const char* item, const char* app, const char* exe,
                   const char* complete = "true") {
    return std::string ("{\"namespace\":\"ns-") + app + "\",\"itemId\":\"" + item + "\",\"artifactId\":\"" + app + "\",\"dir\":\"" +
           Json (dir) + "\",\"installationId\":\"" + id + "\",\"launchExecutable\":\"" + exe + "\",\"complete\":" + complete + "}";
  };
  const std::string text =
    "{\"entries\":3}\n" +
    line (one, "id1", "item1", "AppOne", "One.exe") + "\r\n" +
    "\n" +
    line (one, "id1", "item1", "AppOneAgain", "One.exe") + "\n" +
    line (addon, "id3", "item3", "AppAddon", "Addon.exe") + "\n" +
    line (noManifest, "id4", "item4", "AppNoManifest", "x.exe") + "\n" +
    line (two, "id2", "item2", "AppTwo", "Two.exe", "false") + "\n" +
    "not json\n" +
    "{\"namespace\":5,\"complete\":true}\n" +
    line (noCat, "id5", "item5", "AppNoCat", "Binaries/Win64/Game.exe") + "\n";
  MakeFile (launcher + L"\\installations.jsonl", text);
  // item5 is left out on purpose, so AppNoCat has to do without a title and a cover. item3 names a
  // main game, which makes it an add-on.
  MakeFile (launcher + L"\\cache\\prod\\catalog-cache.json", R"({"items":{
    "item1":{"item":{"title":"Game One","keyImages":[{"type":"DieselGameBoxTall","url":"https://img/one.jpg"}]}},
    "item3":{"item":{"title":"Add-on","mainGameItem":{"id":"item1"}}}}})");
  SetAppDataPath (launcher);
  // The scan needs the data folder and its layout, and the poll is what finds them.
  NARO_Epic_PollInstallChanges ();

  ovtest::LogCapture log;
  auto found = Scan ();
  EXPECT_TRUE (log.has ("Detecting Epic games..."));
  ASSERT_EQ (found.size (), 2u);
  ASSERT_EQ (found.count ("AppOne"), 1u);
  const app_record_epic_s& r = *found ["AppOne"];
  EXPECT_EQ (r.name, "Game One");
  EXPECT_EQ (r.display_name, "Game One");
  EXPECT_EQ (r.cover_url, "https://img/one.jpg");
  EXPECT_EQ (r.catalog_namespace, "ns-AppOne");
  EXPECT_EQ (r.catalog_item_id, "item1");
  EXPECT_EQ (r.store_name, "Epic");
  EXPECT_EQ (r.store, NARO_Store_Epic);
  EXPECT_EQ (r.id, NARO_Epic_AppId ("AppOne"));
  EXPECT_EQ (r.install_dir, one);
  const auto& o = r.launch_configs.at (0);
  // The three parts are joined by %3A already, ready to be placed in the launcher link.
  EXPECT_EQ (o.arguments, L"ns-AppOne%3Aitem1%3AAppOne");
  EXPECT_EQ (o.working_dir, one);

  ASSERT_EQ (found.count ("AppNoCat"), 1u);
  const app_record_epic_s& n = *found ["AppNoCat"];
  // Without a catalogue title the name is the launch executable less its extension, folders
  // included and slashes unchanged.
  EXPECT_EQ (n.name, "Binaries/Win64/Game");
  EXPECT_EQ (n.cover_url, "");
  EXPECT_EQ (n.launch_configs.at (0).executable, L"Game.exe");
  // The path on disk uses backslashes, while the list gives forward slashes.
  EXPECT_EQ (n.launch_configs.at (0).executable_path, noCat + L"\\Binaries\\Win64\\Game.exe");

  // AppOneAgain has its own app name but repeats id1, so repeats are judged by installation id.
  EXPECT_TRUE (log.has ("Line 4: installationId already processed; skipping..."));
  EXPECT_TRUE (log.has ("Line 5: item not a parent; skipping..."));
  EXPECT_TRUE (log.has ("Line 6: .egstore manifest file not found; skipping..."));
  EXPECT_TRUE (log.has ("Line 7: 'complete' missing or false; skipping..."));
  EXPECT_TRUE (log.has ("Line 8: invalid JSON; skipping..."));
  EXPECT_TRUE (log.has ("Line 9: a required value is missing or not a string; skipping..."));
  // The header's count is only compared and logged; a mismatch does not stop the scan.
  EXPECT_TRUE (log.has ("Header listed 3; only parsed 2"));
}

TEST_F (EpicScan, ManifestItems)
{
  // No registry value is set, so the launcher is found through the fallback under the ProgramData
  // folder.
  const std::wstring manifests = programData / L"Epic\\EpicGamesLauncher\\Data\\Manifests";
  const std::wstring store     = games / L"StoreManifests";
  MakeFile (store + L"\\guid1.manifest");
  // The categories go in as raw JSON, which lets one case mix in a number. The items share one
  // store manifest, guid1, so a missing manifest is not what rejects an item here.
  auto item = [&] (const std::string& app, const std::string& categories, const std::string& exe = "Bin/Game.exe") {
    return "{\"LaunchExecutable\":\"" + exe + "\",\"AppCategories\":" + categories + ",\"InstallationGuid\":\"guid1\","
           "\"ManifestLocation\":\"" + Json (store) + "\",\"CatalogNamespace\":\"ns\",\"CatalogItemId\":\"it\","
           "\"AppName\":\"" + app + "\",\"InstallLocation\":\"" + Json (games / L"V1Game") + "\",\"DisplayName\":\"Version One\"}";
  };
  MakeFile (manifests + L"\\a.item", item ("V1Game", "[\"public\",\"games\"]"));
  MakeFile (manifests + L"\\b.item", item ("V1Game", "[\"games\"]"));                  // the same AppName again
  MakeFile (manifests + L"\\c.item", item ("Tool", "[\"applications\"]"));
  // One of the categories is a number. The item fails as a whole, although games is among the
  // others.
  MakeFile (manifests + L"\\d.item", item ("Numbered", "[\"games\",7]"));
  // Each doubled backslash is one in the JSON text pair and one in the parsed name, which ends up
  // as ..\\..\\Escape.
  MakeFile (manifests + L"\\e.item", item ("..\\\\..\\\\Escape", "[\"games\"]"));
  MakeFile (manifests + L"\\f.ITEM", item ("Capital", "[\"games\"]"));
  MakeFile (manifests + L"\\g.item", "not json");

  NARO_Epic_PollInstallChanges ();
  // A Manifests folder without installations.jsonl is layout 1.
  ASSERT_EQ (NARO_EpicCollection::GetInstance ().GetDataVersion (), 1);
  ovtest::LogCapture log;
  auto found = Scan ();

  EXPECT_EQ (found.count ("V1Game"), 1u);
  EXPECT_EQ (found.count ("V1Game#2"), 1u) << "one AppName in two manifests gives two records";
  EXPECT_EQ (found.count ("Tool"), 0u);
  EXPECT_EQ (found.count ("Numbered"), 0u);
  EXPECT_EQ (found.count ("Capital"), 0u) << "\".item\" exactly";
  EXPECT_EQ (found ["V1Game"]->name, "Version One");
  // The id comes from the app name, so both records share it.
  EXPECT_EQ (found ["V1Game"]->id, found ["V1Game#2"]->id);
  EXPECT_EQ (found ["V1Game"]->launch_configs.at (0).executable_path, games / L"V1Game\\Bin\\Game.exe");
  EXPECT_TRUE (log.has ("Failed to parse manifest: ") && log.has ("d.item: "));
  // An item that is not a game is passed over without a warning, unlike one that cannot be parsed.
  EXPECT_FALSE (log.has ("c.item: "));

  const std::wstring appCache = data.path () + L"\\Profiles\\AppCache\\#EpicApps\\";
  EXPECT_TRUE (ovtest::FileExists (appCache + L"V1Game\\manifest.json"));

  // The traversal name: listed, but nothing is written outside the data folder.
  ASSERT_EQ (found.count ("..\\..\\Escape"), 1u);
  // Two steps up from AppCache\\#EpicApps is Profiles, where an unchecked name would have put the
  // copy. Two steps up from Assets\\Epic is the data folder itself, which the next line covers.
  EXPECT_FALSE (ovtest::FileExists (data.path () + L"\\Profiles\\Escape\\manifest.json"));
  EXPECT_FALSE (ovtest::FileExists (data.path () + L"\\Escape\\manifest.json"));
  // Callers have to cope with an empty folder for such a name, since the record itself is still
  // listed.
  EXPECT_EQ (found ["..\\..\\Escape"]->GetAssetsFolder (), L"");
  EXPECT_TRUE (log.has ("cannot name a folder"));
}

TEST_F (EpicScan, ManifestCopyFollowsAChangedManifest)
{
  // The copy for the framework is skipped when it is already this manifest (same size and
  // write time); a manifest rewritten with the same size must still reach the copy.
  const std::wstring manifests = programData / L"Epic\\EpicGamesLauncher\\Data\\Manifests";
  const std::wstring store     = games / L"StoreManifests";
  MakeFile (store + L"\\guid1.manifest");
  // The name is the only part that varies. First and Again both have five letters, so the two
  // manifests are equal in size.
  auto item = [&] (const std::string& name) {
    return "{\"LaunchExecutable\":\"Bin/Game.exe\",\"AppCategories\":[\"games\"],\"InstallationGuid\":\"guid1\","
           "\"ManifestLocation\":\"" + Json (store) + "\",\"CatalogNamespace\":\"ns\",\"CatalogItemId\":\"it\","
           "\"AppName\":\"Copied\",\"InstallLocation\":\"" + Json (games / L"Copied") + "\",\"DisplayName\":\"" + name + "\"}";
  };
  const std::wstring source = manifests + L"\\a.item";
  const std::wstring copy   = data.path () + L"\\Profiles\\AppCache\\#EpicApps\\Copied\\manifest.json";
  MakeFile (source, item ("First"));
  NARO_Epic_PollInstallChanges ();
  ASSERT_EQ (NARO_EpicCollection::GetInstance ().GetDataVersion (), 1);

  EXPECT_EQ (Scan () ["Copied"]->name, "First");
  EXPECT_EQ (ovtest::ReadFileText (copy), item ("First"));
  EXPECT_EQ (Scan ().count ("Copied"), 1u);
  EXPECT_EQ (ovtest::ReadFileText (copy), item ("First")) << "an unchanged manifest keeps its copy";

  // The same size, a later write time.
  MakeFile (source, item ("Again"));
  // The rewrite may fall so close to the first one that the times hardly differ. Setting the time
  // forward makes sure that it is the write time that shows the change.
  HANDLE f = CreateFileW (source.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (f, INVALID_HANDLE_VALUE);
  FILETIME written {};
  GetFileTime (f, nullptr, nullptr, &written);
  ULARGE_INTEGER t { { written.dwLowDateTime, written.dwHighDateTime } };
  // The units are 100 ns, so 100,000,000 of them are ten seconds. The sum is made in 64 bits to
  // carry into the high half.
  t.QuadPart += 100000000ull;  // 10 s
  written = { t.LowPart, t.HighPart };
  SetFileTime (f, nullptr, nullptr, &written);
  CloseHandle (f);
  EXPECT_EQ (Scan () ["Copied"]->name, "Again");
  // The size has not changed, so a check of the size alone would have left First in the copy.
  EXPECT_EQ (ovtest::ReadFileText (copy), item ("Again"));
}

TEST_F (EpicScan, ManifestCopyIsMadeWhateverTheAppCacheHolds)
{
  // The games' folders under #EpicApps are listed once per scan and a game met for the
  // first time gets its folder made at once: the copy must land however the folder
  // stood before the scan.
  const std::wstring manifests = programData / L"Epic\\EpicGamesLauncher\\Data\\Manifests";
  const std::wstring store     = games / L"StoreManifests";
  MakeFile (store + L"\\guid1.manifest");
  const std::string text =
    "{\"LaunchExecutable\":\"Bin/Game.exe\",\"AppCategories\":[\"games\"],\"InstallationGuid\":\"guid1\","
    "\"ManifestLocation\":\"" + Json (store) + "\",\"CatalogNamespace\":\"ns\",\"CatalogItemId\":\"it\","
    "\"AppName\":\"Copied\",\"InstallLocation\":\"" + Json (games / L"Copied") + "\",\"DisplayName\":\"Name\"}";
  MakeFile (manifests + L"\\a.item", text);
  NARO_Epic_PollInstallChanges ();
  ASSERT_EQ (NARO_EpicCollection::GetInstance ().GetDataVersion (), 1);

  const std::wstring apps = data.path () + L"\\Profiles\\AppCache\\#EpicApps";
  // before puts the app cache into the state to be tested, right before the scan. The cases run in
  // order, and each starts from what the one before left behind.
  struct case_s
  {
    const char*                  why;
    std::function<void (void)>   before;
    const wchar_t*               folder;  // where the copy is read back
  };
  const case_s cases [] = {
    { "no app cache at all", [&] { ovtest::RemoveTree (data.path () + L"\\Profiles\\AppCache"); }, L"Copied" },
    { "the game's folder there, empty", [&] {
        // Removes the copy made by the first case, so this case begins with an empty folder.
        ovtest::RemoveTree (apps + L"\\Copied");
        // Creates only the last level. The folders above it exist because the first case's scan
        // made them.
        CreateDirectoryW ((apps + L"\\Copied").c_str (), nullptr);
      }, L"Copied" },
    { "the game's folder in other letters, with an old copy", [&] {
        // Needed because Windows ignores case in names: making COPIED while Copied exists would
        // reuse that folder and keep its letters.
        ovtest::RemoveTree (apps + L"\\Copied");
        MakeFile (apps + L"\\COPIED\\manifest.json", "old");
      }, L"COPIED" },
    { "another game's folder only", [&] {
        ovtest::RemoveTree (apps + L"\\COPIED");
        // Leaves #EpicApps in place without a folder for this game, so the listing is not empty
        // and the game must still get its folder.
        MakeFile (apps + L"\\Other\\manifest.json", "other");
      }, L"Copied" },
  };
  for (const case_s& c : cases)
  {
    c.before ();
    EXPECT_EQ (Scan ().count ("Copied"), 1u) << c.why;
    EXPECT_EQ (ovtest::ReadFileText (apps + L"\\" + c.folder + L"\\manifest.json"), text) << c.why;
  }
  // The scan wrote only the folder of the game it met and left the other game's file alone.
  EXPECT_EQ (ovtest::ReadFileText (apps + L"\\Other\\manifest.json"), "other");
}
