// The launcher stores' readers of files other programs write, fed those files damaged:
// the Epic launcher's manifest items, its installations list and catalogue, the itch
// database's verdict and settings columns, the EA manifest, the Xbox package manifest and
// game configuration, our cache of package names and the store catalogue's answer.
// Readers that take bytes get them at a guard page; readers that open their own file
// (pugixml's load_file, the scanners) take each case through that file.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/mutator.h>
#include <stores/EA/ea_library.h>
#include <stores/Epic/epic_catalog.h>
#include <stores/Epic/epic_library.h>
#include <stores/Xbox/xbox_library.h>
#include <stores/itch/itch_library.h>
#include <utility/games/naro_library_files.h>
#include <utility/ov_utility/naro_path_cache.h>

#include "harness/launcher/xbox_test_support.h"
#include "harness/launcher/stores_test_support.h"
#include "harness/launcher/library_test_support.h"
#include "mutation_support.h"

using mutationtest::JsonText;
using mutationtest::QuietLog;
using mutationtest::Text;
using mutationtest::WriteCase;
using ovtest::mutation_row_s;

namespace
{
  constexpr size_t kStoreFileCases = 400;   // cases of a row that goes through a file

  // The Epic launcher's data folder, named in its registry value while alive.
  class EpicLauncher
  {
  public:
    // Constructor and destructor must use the same key, or the value would outlive the test. It
    // lies under the current user's hive.
    static constexpr const wchar_t* kKey = L"SOFTWARE\\Epic Games\\EpicGamesLauncher";
    // Sets up in a fixed order: the registry value first, then the resets, then the clock, and
    // last the refresh that looks at the folder. The files in the folder must therefore exist
    // before this object is made.
    explicit EpicLauncher (const std::wstring& folder)
    {
      // The size is in bytes and includes the terminating null: a folder of 20 characters gives
      // 42.
      RegSetKeyValueW (HKEY_CURRENT_USER, kKey, L"AppDataPath", REG_SZ, folder.c_str (),
                       static_cast<DWORD> ((folder.size () + 1) * sizeof (wchar_t)));
      // The collection is a single instance for the whole process, so what an earlier test left in
      // it has to go before the new folder is looked at.
      NARO_EpicCollection::GetInstance ().Reset ();
      NARO_Epic_ResetCatalog ();
      clock.set (50000);
      NARO_EpicCollection::GetInstance ().RefreshInstallState ();
    }
    // Removes the value and then resets, so that later tests start without this folder. Tests
    // declare the object after their TempDir, so it is destroyed while the folder still exists.
    ~EpicLauncher (void)
    {
      RegDeleteKeyValueW (HKEY_CURRENT_USER, kKey, L"AppDataPath");
      NARO_EpicCollection::GetInstance ().Reset ();
      NARO_Epic_ResetCatalog ();
    }
    // The tests below expect 2 for a folder with installations.jsonl and 1 for one with Manifests
    // items, which shows that the refresh found the intended format.
    int32_t version (void) { return NARO_EpicCollection::GetInstance ().GetDataVersion (); }

  private:
    // A member, so it is constructed before the constructor body sets it and lasts as long as the
    // launcher object, scans included.
    storetest::FrameClock clock;
  };

  // The list is local and dropped: a damaged file has no expected result, so only the run through
  // the reader matters.
  void ScanEpic (void)
  {
    app_list_t list;
    NARO_EpicCollection::GetInstance ().GetInstalledAppIDs (list);
  }

  // Serves both as a cache file on disk and as the fixture of the catalogue row. Its items are a
  // game with two images, an add-on that names that game as its main item and has an empty image
  // list, and an item with nothing but a title.
  const char kCatalogue [] =
    "{\"items\":{\"4fe75bbc5a674f4f9b356b5c90567da5\":{\"item\":{\"id\":\"4fe75bbc5a674f4f9b356b5c90567da5\",\"title\":\"Fortnite\","
    "\"keyImages\":[{\"type\":\"DieselGameBox\",\"url\":\"https://cdn1.epicgames.com/a.jpg\",\"width\":1920},"
    "{\"type\":\"DieselGameBoxTall\",\"url\":\"https://cdn1.epicgames.com/b.jpg\",\"width\":1200}],"
    "\"categories\":[{\"path\":\"games\"}],\"namespace\":\"fn\",\"mainGameItem\":null}},"
    "\"b2a1\":{\"item\":{\"title\":\"Fortnite - Add-on\",\"mainGameItem\":{\"id\":\"4fe75bbc5a674f4f9b356b5c90567da5\"},"
    "\"keyImages\":[]}},\"c3\":{\"item\":{\"title\":\"No images\"}}}}";
}

TEST (StoreMutation, EpicInstallationsList)
{
  QuietLog                 quiet;
  librarytest::DataFolder  data;
  ovtest::TempDir          dir (L"mut-epic2");
  // The file name matches the installationId A1B2 of the first entry in the list below.
  storetest::MakeFile (dir / L"Fortnite\\.egstore\\A1B2.manifest", "{}");
  storetest::MakeFile (dir / L"cache\\prod\\catalog-cache.json", kCatalogue);
  // Windows paths contain backslashes, which a JSON string must carry escaped.
  const std::string game = JsonText (dir / L"Fortnite");
  // One JSON object per line, after a first line with the count. Line ends mix CRLF and LF, and an
  // empty line closes the text. The second entry is incomplete, shares the first one's folder and
  // has the add-on's item id from the catalogue.
  const std::string list =
    "{\"entries\":2}\r\n"
    "{\"installationId\":\"A1B2\",\"namespace\":\"fn\",\"itemId\":\"4fe75bbc5a674f4f9b356b5c90567da5\",\"artifactId\":\"Fortnite\","
    "\"dir\":\"" + game + "\",\"launchExecutable\":\"FortniteGame/Binaries/Win64/FortniteLauncher.exe\",\"complete\":true}\r\n"
    "{\"installationId\":\"C3\",\"namespace\":\"x\",\"itemId\":\"b2a1\",\"artifactId\":\"AddOn\",\"dir\":\"" + game +
    "\",\"launchExecutable\":\"a.exe\",\"complete\":false}\n\n";
  storetest::MakeFile (dir / L"installations.jsonl", list);
  EpicLauncher launcher (dir.path ());
  // Without this check the row could damage a file that the collection does not read, and would
  // pass without testing anything.
  ASSERT_EQ (launcher.version (), 2);

  // Static so that the lambda can use it without a capture. It is assigned in a separate statement
  // because a static's initializer runs only once, while the temporary folder belongs to this run
  // of the test.
  static std::wstring path;
  path = dir / L"installations.jsonl";
  mutation_row_s row;
  row.name       = "epic-installations";
  row.fixtures   = { list };
  row.iterations = kStoreFileCases;
  row.parse      = [] (const uint8_t* data, size_t size) {
    // The file is replaced first and then scanned, so the scan meets the bytes of this case.
    WriteCase (path, data, size);
    ScanEpic ();
  };
  ovtest::RunMutationRow (row);
}

TEST (StoreMutation, EpicManifestItems)
{
  QuietLog                 quiet;
  librarytest::DataFolder  data;
  ovtest::TempDir          dir (L"mut-epic1");
  // Shares its base name 0E4A with the item file and with the InstallationGuid inside it.
  storetest::MakeFile (dir / L"Manifests\\0E4A.manifest", "{}");
  // An indented item of a finished install, with its categories as an array. Both folder paths
  // pass through JsonText because they stand inside JSON strings.
  const std::string item =
    "{\n\t\"FormatVersion\": 0,\n\t\"bIsIncompleteInstall\": false,\n\t\"LaunchCommand\": \"\",\n"
    "\t\"LaunchExecutable\": \"FortniteGame/Binaries/Win64/FortniteLauncher.exe\",\n"
    "\t\"ManifestLocation\": \"" + JsonText (dir / L"Manifests") + "\",\n\t\"bIsApplication\": true,\n"
    "\t\"AppCategories\": [\n\t\t\"public\",\n\t\t\"games\",\n\t\t\"applications\"\n\t],\n\t\"DisplayName\": \"Fortnite\",\n"
    "\t\"InstallationGuid\": \"0E4A\",\n\t\"InstallLocation\": \"" + JsonText (dir / L"Fortnite") + "\",\n"
    "\t\"CatalogNamespace\": \"fn\",\n\t\"CatalogItemId\": \"4fe75bbc5a674f4f9b356b5c90567da5\",\n\t\"AppName\": \"Fortnite\",\n"
    "\t\"AppVersionString\": \"++Fortnite+Release-28.00-CL-1234\"\n}";
  // Written before the launcher object is made, because the constructor's refresh decides the data
  // version from what is in the folder.
  storetest::MakeFile (dir / L"Manifests\\0E4A.item", item);
  EpicLauncher launcher (dir.path ());
  ASSERT_EQ (launcher.version (), 1);

  static std::wstring path;
  // Points at the same item file the refresh has seen, so the cases replace it in place and its
  // .manifest neighbour stays intact.
  path = dir / L"Manifests\\0E4A.item";
  mutation_row_s row;
  row.name       = "epic-manifest-item";
  row.fixtures   = { item };
  row.iterations = kStoreFileCases;
  row.parse      = [] (const uint8_t* data, size_t size) {
    WriteCase (path, data, size);
    ScanEpic ();
  };
  ovtest::RunMutationRow (row);
}

TEST (StoreMutation, EpicCatalogue)
{
  QuietLog       quiet;
  mutation_row_s row;
  row.name     = "epic-catalogue";
  row.fixtures = { kCatalogue };
  // The parser takes text, so no file is written and the row keeps its default number of cases.
  row.parse    = [] (const uint8_t* data, size_t size) { NARO_Epic_ParseCatalog (Text (data, size)); };
  ovtest::RunMutationRow (row);
}

TEST (StoreMutation, ItchVerdictAndSettingsColumns)
{
  QuietLog       quiet;
  mutation_row_s verdict;
  verdict.name     = "itch-verdict";
  // The first verdict has an absolute base path and three candidates: a program, an uninstaller in
  // a subfolder and a script. The second has a relative base path with dot segments and a
  // candidate path with a backslash.
  verdict.fixtures = {
    "{\"basePath\":\"C:\\\\Users\\\\p\\\\AppData\\\\Roaming\\\\itch\\\\apps\\\\Game\",\"totalSize\":1234567,"
    "\"candidates\":[{\"path\":\"Game.exe\",\"depth\":1,\"flavor\":\"windows\",\"arch\":\"amd64\",\"size\":4096,"
    "\"windowsInfo\":{\"gui\":true}},{\"path\":\"setup/unins000.exe\",\"depth\":2,\"flavor\":\"windows\","
    "\"windowsInfo\":{\"installerType\":\"inno\",\"uninstaller\":true}},{\"path\":\"game.sh\",\"flavor\":\"script\"}]}",
    "{\"basePath\":\"../other/./dir\",\"candidates\":[{\"path\":\"bin\\\\x.exe\",\"flavor\":\"windows\"}]}" };
  // The folder passed here differs from the basePath in both fixtures, so the reader is given two
  // places that do not agree.
  verdict.parse = [] (const uint8_t* data, size_t size) { NARO_itch_VerdictOptions (Text (data, size), L"C:\\Games\\itch\\Game"); };
  ovtest::RunMutationRow (verdict);

  mutation_row_s settings;
  settings.name     = "itch-settings";
  // The second fixture sets the flag to false and adds a nested array with an object and a null,
  // which gives the mutator more structure to break.
  settings.fixtures = { "{\"sandbox\":true}", "{\"sandbox\":false,\"extra\":[1,2,{\"x\":null}]}" };
  settings.parse    = [] (const uint8_t* data, size_t size) { NARO_itch_SandboxSetting (Text (data, size), false); };
  ovtest::RunMutationRow (settings);
}

TEST (StoreMutation, EAManifest)
{
  QuietLog                 quiet;
  librarytest::DataFolder  data;
  ovtest::TempDir          dir (L"mut-ea");
  storetest::UninstallKeys keys;
  // Reset here and again at the end, so that neither an earlier test's state enters the row nor
  // the last damaged case stays behind.
  NARO_EA_ResetState ();
  // No desktop: a manifest without launchers ends in the display-icon rule.
  NARO_Util_SetKnownFolderLookup ([] (REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*) -> HRESULT { return E_FAIL; });
  const std::wstring folder = dir / L"Battlefield";
  // The program has to exist, since the uninstall entry's icon and the manifest's launchers name
  // it.
  storetest::MakeFile (folder + L"\\bf.exe");
  // Registers the game in the 32-bit registry view, with its install folder, its name and an icon
  // value that ends in an icon index.
  keys.add (L"MutEA", KEY_WOW64_32KEY,
            L"\"C:\\Program Files\\Electronic Arts\\EA Desktop\\EAInstaller\\Battlefield\\Cleanup.exe\" uninstall",
            folder.c_str (), L"Battlefield", (folder + L"\\bf.exe,0").c_str ());

  // The newer manifest form, with two content ids, titles in two languages and three launchers:
  // one whose path starts with a bracketed registry value, one marked as a trial, and one with
  // nothing but a path.
  const std::string titles =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DiPManifest version=\"4.0\">\n"
    "  <contentIDs>\n    <contentID>1234567</contentID>\n    <contentID>Origin.OFR.50.0001</contentID>\n  </contentIDs>\n"
    "  <gameTitles>\n    <gameTitle locale=\"de_DE\">Schlachtfeld</gameTitle>\n    <gameTitle locale=\"en_US\">Battlefield</gameTitle>\n"
    "  </gameTitles>\n  <runtime>\n    <launcher uid=\"1\">\n      <filePath>[HKEY_LOCAL_MACHINE\\SOFTWARE\\EA Games\\Battlefield\\Install Dir]bf.exe</filePath>\n"
    "      <parameters>-dx12</parameters>\n      <trial>0</trial>\n      <name locale=\"en_US\">Play</name>\n    </launcher>\n"
    "    <launcher>\n      <filePath>Trial\\bf_trial.exe</filePath>\n      <trial>true</trial>\n    </launcher>\n"
    "    <launcher>\n      <filePath>bf.exe</filePath>\n    </launcher>\n  </runtime>\n</DiPManifest>\n";
  // The older form keeps its title under metadata and has no launchers.
  const std::string metadata =
    "<?xml version=\"1.0\"?>\n<DiPManifest manifestVersion=\"3.0\"><contentIDs><contentID>71234</contentID></contentIDs>"
    "<metadata><localeInfo locale=\"en_US\"><title>Mass Effect</title></localeInfo></metadata></DiPManifest>";

  static std::wstring path;
  path = folder + L"\\__Installer\\installerdata.xml";
  // An intact manifest is in place before the first case replaces it.
  storetest::MakeFile (path, titles);
  mutation_row_s row;
  row.name       = "ea-manifest";
  row.fixtures   = { titles, metadata };
  row.iterations = kStoreFileCases;
  row.parse      = [] (const uint8_t* data, size_t size) {
    WriteCase (path, data, size);
    app_list_t list;
    NARO_EA_GetInstalledAppIDs (list);
  };
  ovtest::RunMutationRow (row);
  // The lookup is set for the whole process, so it has to be taken out again or later tests would
  // get E_FAIL for known folders.
  NARO_Util_SetKnownFolderLookup (nullptr);
  NARO_EA_ResetState ();
}

TEST (StoreMutation, XboxPackageManifestAndGameConfiguration)
{
  QuietLog                 quiet;
  librarytest::DataFolder  data;
  ovtest::TempDir          dir (L"mut-xbox");
  xboxtest::Platform       platform;
  // A full package name is made of name, version, architecture, an empty resource id and the
  // publisher id. The family name keeps only the first and the last of these.
  const std::wstring full = L"Contoso.Game_1.0.0.0_x64__8wekyb3d8bbwe";
  // Gives the test platform the family for this full name, so the package need not be installed.
  platform.family (full, L"Contoso.Game_8wekyb3d8bbwe");
  const std::wstring game = dir / L"Contoso";
  // The two applications differ: Game starts through GameLaunchHelper.exe and has a literal title
  // and images, while Editor has a resource reference as title and empty image paths.
  const std::string  manifest = xboxtest::Manifest ("Contoso.Game", "ms-resource:PkgTitle",
                                                    { { "Game", "GameLaunchHelper.exe", "Literal Game", "Assets\\Logo.png", "Assets\\Splash.png" },
                                                      { "Editor", "Tools\\Editor.exe", "ms-resource:Editor", "", "" } });
  // Lists the same two ids. For Game it names the real program behind the helper and another
  // display name; for Editor the name is left empty.
  const std::string  config   = xboxtest::GameConfig ("9NBLGGH4R315", { { "Game", "Binaries\\Win64\\Game.exe", "ms-resource:Override" },
                                                                      { "Editor", "Tools\\Editor.exe", "" } },
                                                      "ms-resource:Shell");
  storetest::MakeFile (game + L"\\appxmanifest.xml", manifest);
  storetest::MakeFile (game + L"\\MicrosoftGame.config", config);
  storetest::MakeFile (game + L"\\Assets\\Logo.png", "png");
  xboxtest::Repository repo (L"mut");
  // The folder is registered with the long-path prefix and a trailing backslash, whereas the files
  // above were made through the plain path.
  repo.add (L"a", full, (L"\\\\?\\" + game + L"\\").c_str ());

  static std::wstring path;
  // Shared by both rows. It captures nothing and reads the static path when it is called, so the
  // value of path at that moment decides which of the two files is damaged.
  const auto scan = [] (const uint8_t* bytes, size_t size) {
    WriteCase (path, bytes, size);
    app_list_t list;
    NARO_Xbox_GetInstalledAppIDs (list);
  };
  path = game + L"\\MicrosoftGame.config";
  mutation_row_s configuration;
  configuration.name       = "xbox-game-config";
  configuration.fixtures   = { config };
  configuration.iterations = kStoreFileCases;
  configuration.parse      = scan;
  ovtest::RunMutationRow (configuration);
  // Puts the intact configuration back. Otherwise the last damaged case would stay on disk and the
  // package row would run against two broken files.
  storetest::MakeFile (path, config);

  // Changed only after the first row has finished, because the lambda would otherwise write
  // configuration bytes into the manifest.
  path = game + L"\\appxmanifest.xml";
  mutation_row_s package;
  package.name       = "xbox-package-manifest";
  package.fixtures   = { manifest };
  package.iterations = kStoreFileCases;
  package.parse      = scan;
  ovtest::RunMutationRow (package);
}

TEST (StoreMutation, XboxNameCacheAndCatalogueAnswer)
{
  QuietLog                 quiet;
  librarytest::DataFolder  data;
  xboxtest::Platform       platform;
  // The result is not checked: the folder may exist already, and that is just as good.
  CreateDirectoryW (NARO_Library_GetCachePath (L"").c_str (), nullptr);
  static std::wstring path;
  path = NARO_Library_GetCachePath (NARO_Xbox_NameCacheFile);
  mutation_row_s names;
  names.name       = "xbox-names";
  // A key joins the full name, the name, the family name and the resource reference with bars; the
  // value is the resolved text. The second value contains an escaped letter and escaped quotes.
  names.fixtures   = { "{\"Contoso.Game_1.0.0.0_x64__8wekyb3d8bbwe|Contoso.Game|Contoso.Game_8wekyb3d8bbwe|ms-resource:PkgTitle\":"
                       "\"Contoso Game\",\"Other_2.0.0.0_x86__abcdefghijklm|Other|Other_abcdefghijklm|ms-resource://Other/resources/T\":"
                       "\"Caf\\u00e9 \\\"Deluxe\\\"\"}" };
  names.iterations = kStoreFileCases;
  names.parse      = [] (const uint8_t* bytes, size_t size) {
    WriteCase (path, bytes, size);
    // Forgets the names held in memory, so that the next lookup has to go to the file just written
    // and not to an earlier case's names.
    NARO_Xbox_ResetNameCache ();
    // These arguments match the four parts of the first fixture key, though in another order, so
    // an undamaged cache contains the answer.
    NARO_Xbox_LoadMSResource ("ms-resource:PkgTitle", L"Contoso.Game", L"Contoso.Game_1.0.0.0_x64__8wekyb3d8bbwe",
                              L"Contoso.Game_8wekyb3d8bbwe");
  };
  ovtest::RunMutationRow (names);
  // Drops the names read from the last damaged case before the test ends.
  NARO_Xbox_ResetNameCache ();

  mutation_row_s answer;
  answer.name     = "xbox-store-json";
  // The product has a logo, a poster with width and height and a poster without them, and its
  // image addresses come without a scheme. The second answer has an empty product list.
  answer.fixtures = {
    "{\"BigIds\":[\"9NBLGGH4R315\"],\"HasMorePages\":false,\"Products\":[{\"LastModifiedDate\":\"2024-01-01T00:00:00Z\","
    "\"LocalizedProperties\":[{\"DeveloperName\":\"Contoso\",\"Images\":[{\"FileId\":\"1\",\"ImagePurpose\":\"Logo\","
    "\"Uri\":\"//store-images.s-microsoft.com/image/apps.1\"},{\"ImagePurpose\":\"Poster\",\"Height\":2160,"
    "\"Uri\":\"//store-images.s-microsoft.com/image/apps.2\",\"Width\":1440},{\"ImagePurpose\":\"Poster\","
    "\"Uri\":\"//store-images.s-microsoft.com/image/apps.3\"}],\"ProductTitle\":\"Contoso Game\"}],\"ProductId\":\"9NBLGGH4R315\"}]}",
    "{\"Products\":[]}" };
  answer.parse = [] (const uint8_t* bytes, size_t size) {
    // A new vector for each case, so posters from one answer cannot mix with those of the next.
    std::vector<std::wstring> posters;
    NARO_Xbox_ReadCataloguePosters (Text (bytes, size), L"https://", "?q=90&h=900&w=600", posters);
  };
  ovtest::RunMutationRow (answer);
}
