// The Xbox scanner: identities, the repository walk, manifests and game configurations,
// the games folder of a drive, artwork copies and the ms-resource name cache.
#include <gtest/gtest.h>

#include <harness/log_capture.h>
#include <utility/games/naro_library_files.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "harness/launcher/xbox_test_support.h"

#include <nlohmann/json.hpp>

using namespace storetest;
using namespace xboxtest;

namespace
{
  // A 1x1 PNG, for the logo and splash copies and the ICO conversion.
  const unsigned char kPng [] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41,
    0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00,
    0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82 };
  // The length comes from sizeof because the data holds zero bytes: a string built from the
  // pointer alone would end after the first eight.
  std::string PngBytes (void) { return std::string (reinterpret_cast<const char*> (kPng), sizeof (kPng)); }

  // A package full name is name, version, architecture, resource id and publisher id joined by
  // underscores. The double underscore is an empty resource id. The family name below keeps the
  // first and last parts, so the two constants must change together.
  const std::wstring kFull   = L"Contoso.Game_1.0.0.0_x64__8wekyb3d8bbwe";
  const std::wstring kWideFamily = L"Contoso.Game_8wekyb3d8bbwe";

  // Builds a key of the name cache: full name, package name, family name and reference, joined by
  // '|'. The tests look up and seed the cache file with it, so the layout has to match the
  // scanner's exactly.
  std::wstring Key (const std::wstring& reference)
  {
    return kFull + L"|Contoso.Game|" + kWideFamily + L"|" + reference;
  }

  // The package with two applications and a configuration of several entries.
  void MakeContosoPackage (const std::wstring& folder)
  {
    MakeFile (folder + L"\\appxmanifest.xml",
              Manifest ("Contoso.Game", "ms-resource:PkgTitle",
                        { { "App1", "GameLaunch.exe", "Literal Game", "Assets\\logo.png", "Assets\\splash.png" },
                          { "App2", "GameLaunch.exe", "ms-resource:AppTwo", "", "" } }));
    // The entries stand in another order than the manifest's applications, so pairing them by
    // position would give App1 the executable Game2.exe. App1x begins with App1, so a prefix
    // comparison could confuse the two as well.
    MakeFile (folder + L"\\MicrosoftGame.config",
              GameConfig ("9NBLGGH4R315", { { "App2", "Game2.exe", "ms-resource:Override" }, { "App1", "bin\\Game.exe", "" },
                                            { "App1x", "Other.exe", "" } },
                          "ms-resource:Shell"));
    MakeFile (folder + L"\\Assets\\logo.png", PngBytes ());
    MakeFile (folder + L"\\Assets\\splash.png", PngBytes ());
  }

  // The cast is unchecked and holds because the lists passed in are filled by the Xbox scanner
  // alone. On an empty list at () throws instead of reading past the end. The reference leads into
  // the list's own entry, so the list has to stay alive while it is used.
  app_record_xbox_s& Only (app_list_t& list)
  {
    return static_cast<app_record_xbox_s&> (*list.at (0).second);
  }
}

TEST (XboxIdentity, AppIdsAndGrammars)
{
  // The expected ids are literals, not values computed by a second copy of the hash, so a change
  // to the algorithm fails here even if it is consistent with itself.
  struct Hash { const char* name; uint32_t id; };
  for (const Hash& h : { Hash { "", 0x84222325u }, Hash { "a", 0x8601EC8Cu }, Hash { "foobar", 0xF73967E8u } })
    EXPECT_EQ (NARO_Xbox_AppID (h.name), h.id) << h.name;

  struct Name { const char* text; bool package; bool family; };
  // Each text goes through both checks and no row passes both: the underscore that a family name
  // needs is refused in a package name. The publisher id after it has to be 13 lower-case
  // characters, so "8wekyb3d8bbw" with 12 fails, as does the upper-case spelling. Two characters
  // are too few for a package name, and path separators and quotes are refused.
  const Name names [] = {
    { "Contoso.Game",                   true,  false },
    { "ab",                             false, false },
    { "..\\x",                          false, false },
    { "A\\B",                           false, false },
    { "Contoso.Game_8wekyb3d8bbwe",     false, true  },
    { "Contoso.Game_8WEKYB3D8BBWE",     false, false },
    { "Contoso.Game_8wekyb3d8bbw",      false, false },
    { "Fam'ily_8wekyb3d8bbwe",          false, false },
    { "Fam\" x_8wekyb3d8bbwe",          false, false },
  };
  for (const Name& n : names)
  {
    EXPECT_EQ (NARO_Xbox_IsValidPackageName (n.text), n.package) << n.text;
    EXPECT_EQ (NARO_Xbox_IsValidFamilyName (n.text), n.family) << n.text;
  }
}

TEST (XboxIdentity, GamingRootFiles)
{
  // Builds a marker file as the parser expects it: 8 header bytes, the folder as UTF-16 text, then
  // a two-byte terminator. The extra bytes go between text and terminator to make the text's
  // length odd.
  auto file = [] (const std::wstring& text, size_t extra) {
    std::string bytes (8, 'H');
    // UTF-16 little-endian: the low byte of each unit comes first.
    for (wchar_t c : text)
      bytes += static_cast<char> (c & 0xff), bytes += static_cast<char> (c >> 8);
    bytes.append (extra, 'z');
    bytes += std::string (2, '\0');
    return bytes;
  };
  // 9 characters make 8 + 18 + 2 = 28 bytes. The next check passes the same buffer with a length
  // of 9, so the parser must go by the length given and not by the data behind it.
  const std::string valid = file (L"XboxGames", 0);
  EXPECT_EQ (NARO_Xbox_ParseGamingRoot (L"D:\\", valid.data (), valid.size ()), L"D:\\XboxGames");
  EXPECT_EQ (NARO_Xbox_ParseGamingRoot (L"D:\\", valid.data (), 9), L"") << "shorter than 10 bytes";
  // 17 bytes in all. Without header and terminator 7 remain: three whole units and a lone 'z',
  // which is dropped. If the terminator were counted as text, the 'z' would pair with a zero byte
  // and the result would be "Gamz".
  const std::string odd = file (L"Gam", 1);
  EXPECT_EQ (NARO_Xbox_ParseGamingRoot (L"E:\\", odd.data (), odd.size ()), L"E:\\Gam") << "whole units only";
  std::string nul = file (L"Ab", 0);
  // Offset 12 is the 8 header bytes plus the two units of "Ab", so the NUL lands right behind the
  // name and inside the text, ahead of the real terminator.
  nul.insert (12, std::string (2, '\0'));
  EXPECT_EQ (NARO_Xbox_ParseGamingRoot (L"E:\\", nul.data (), nul.size ()), L"E:\\Ab") << "cut at a NUL";
}

TEST (XboxScanner, ReadsRepositoryManifestsAndConfigurations)
{
  librarytest::DataFolder data;
  ovtest::TempDir         dir (L"xbox-scan");
  Platform                platform;
  // The family name has to be known before the scan, as it is part of the references asked for and
  // of the cache keys.
  platform.family (kFull, kWideFamily);
  // Just two references get an answer, PkgTitle under the family name and Shell under the package
  // name. AppTwo and Override have none, which drives the fallbacks checked below.
  platform.answer (L"@{" + kFull + L"?ms-resource://" + kWideFamily + L"/resources/PkgTitle}", L"Contoso Package");
  platform.answer (L"@{" + kFull + L"?ms-resource://Contoso.Game/resources/Shell}", L"Shell Title");

  const std::wstring game = dir / L"Contoso";
  MakeContosoPackage (game);
  MakeFile (dir / L"Empty\\appxmanifest.xml", Manifest ("Empty.Package", "Empty", { }));
  // The repository entry for this package has a harmless full name; the climbing name comes from
  // the manifest's own identity, so it is the manifest that has to be checked.
  MakeFile (dir / L"Evil\\appxmanifest.xml", Manifest ("..\\..\\Evil", "Evil", { { "A", "a.exe", "Evil", "", "" } }));

  Repository repo (L"scan");
  repo.add (L"a", kFull, (L"\\\\?\\" + game + L"\\").c_str ());
  repo.add (L"b", L"Empty.Package_1.0.0.0_x64__8wekyb3d8bbwe", (L"\\\\?\\" + dir / L"Empty").c_str ());
  repo.add (L"c", L"Evil_1.0.0.0_x64__8wekyb3d8bbwe", (L"\\\\?\\" + dir / L"Evil").c_str ());
  // A null root adds the entry without a Root value.
  repo.add (L"d", L"NoRoot_1.0.0.0_x64__8wekyb3d8bbwe", nullptr);

  ovtest::LogCapture log;
  app_list_t         list;
  NARO_Xbox_GetInstalledAppIDs (list);
  EXPECT_TRUE (log.has ("Detecting Xbox games..."));
  EXPECT_TRUE (log.has ("is no package name")) << "a traversal name is skipped";
  EXPECT_FALSE (ovtest::FileExists (data.path () + L"\\Assets\\Evil"));
  ASSERT_EQ (list.size (), 1u) << "no record without an Application, none without Root";

  app_record_xbox_s& r = Only (list);
  EXPECT_EQ (list [0].first, "Literal Game") << "application 0's literal name wins";
  EXPECT_EQ (r.name, "Literal Game");
  EXPECT_EQ (r.id, NARO_Xbox_AppID ("Contoso.Game"));
  EXPECT_EQ (r.store, NARO_Store_Xbox);
  EXPECT_EQ (r.injection.cpu, 2);
  EXPECT_EQ (r.injection.type, 1);
  EXPECT_EQ (r.install_dir, game) << "the long-path prefix and trailing backslash dropped";
  EXPECT_EQ (r.xbox.app_directory, game);
  EXPECT_EQ (r.xbox.package_name, "Contoso.Game");
  EXPECT_EQ (r.xbox.package_full_name, OV_WideToUTF8 (kFull));
  EXPECT_EQ (r.xbox.package_family_name, OV_WideToUTF8 (kWideFamily));
  EXPECT_EQ (r.xbox.store_id, "9NBLGGH4R315");
  EXPECT_EQ (r.xbox.pf_directory, L"") << "no folder under WindowsApps";
  EXPECT_EQ (r.xbox.logo_path, game + L"\\Assets\\logo.png");

  // The configurations are numbered in the order of the manifest's applications, although the game
  // configuration lists App2 first.
  ASSERT_EQ (r.launch_configs.size (), 2u);
  const auto& a = r.launch_configs.at (0);
  const auto& b = r.launch_configs.at (1);
  EXPECT_EQ (a.id, 0);
  EXPECT_EQ (b.id, 1);
  EXPECT_EQ (a.application_id, "App1");
  EXPECT_EQ (b.application_id, "App2");
  // The entry "bin\\Game.exe" is split: executable keeps the bare file name, while executable_path
  // keeps the subfolder below the install folder. The manifest's own entry point, GameLaunch.exe,
  // survives in store_executable.
  EXPECT_EQ (a.executable, L"Game.exe") << "matched by exact Id";
  EXPECT_EQ (a.executable_path, game + L"\\bin\\Game.exe");
  EXPECT_EQ (a.store_executable, game + L"\\GameLaunch.exe");
  EXPECT_EQ (a.description, L"Literal Game");
  EXPECT_EQ (b.executable, L"Game2.exe");
  EXPECT_EQ (b.executable_path, game + L"\\Game2.exe");
  // The chain for App2: the configuration's ms-resource:Override has no answer, so the
  // ShellVisuals reference ms-resource:Shell is looked up and gives "Shell Title". The manifest's
  // own ms-resource:AppTwo is not shown to the user.
  EXPECT_EQ (b.description, L"Shell Title") << "an unresolved override takes ShellVisuals' resolved name";
  EXPECT_TRUE (log.has ("Could not resolve the override display name ms-resource:Override, using: Shell Title"));
  EXPECT_EQ (a.working_dir, game);

  // The package name becomes a folder name here, which is why a name that climbs out of its folder
  // must not get this far.
  const std::wstring assets = data.path () + L"\\Assets\\Xbox\\Contoso.Game\\";
  EXPECT_TRUE (ovtest::FileExists (assets + L"icon-original.png"));
  EXPECT_TRUE (ovtest::FileExists (assets + L"icon-original.ico"));
  EXPECT_TRUE (ovtest::FileExists (assets + L"cover-fallback.png"));

  // The names looked up are cached, the failures as themselves.
  const nlohmann::json cache = NARO_Library_ReadCache (NARO_Xbox_NameCacheFile);
  ASSERT_TRUE (cache.is_object ());
  // A missing key reads as the empty string, so these comparisons also fail if the name was not
  // stored at all.
  EXPECT_EQ (cache.value (OV_WideToUTF8 (Key (L"ms-resource:PkgTitle")), ""), "Contoso Package");
  EXPECT_EQ (cache.value (OV_WideToUTF8 (Key (L"ms-resource:AppTwo")), ""), "ms-resource:AppTwo");
  // A literal needs no lookup and so takes no place in the cache.
  EXPECT_FALSE (cache.contains (OV_WideToUTF8 (Key (L"Literal Game"))));

  // The same names again: nothing is resolved and the file is not written.
  const std::wstring file = NARO_Library_GetCachePath (NARO_Xbox_NameCacheFile);
  // The sentinel replaces the real content behind the scanner's back. If the second scan wrote the
  // file, the sentinel would be gone; if it depended on the file for its names, they would have to
  // be resolved again and show up in tried ().
  ASSERT_TRUE (ovtest::WriteFileText (file, "{\"sentinel\":\"kept\"}"));
  platform.clearTried ();
  app_list_t again;
  NARO_Xbox_GetInstalledAppIDs (again);
  EXPECT_EQ (again.size (), 1u);
  EXPECT_TRUE (platform.tried ().empty ());
  EXPECT_EQ (ovtest::ReadFileText (file), "{\"sentinel\":\"kept\"}");
  // r still refers to the record in the first list, so this compares two independent scans field
  // by field through Equals.
  EXPECT_TRUE (r.Equals (Only (again)));

  // The package goes: its keys are pruned.
  repo.remove (L"a");
  app_list_t none;
  NARO_Xbox_GetInstalledAppIDs (none);
  EXPECT_TRUE (none.empty ());
  // The sentinel is gone too: the pruned names are written from memory and not merged into what
  // the file holds.
  EXPECT_EQ (ovtest::ReadFileText (file), "{}");
}

TEST (XboxScanner, OneExecutableEntryServesEveryApplication)
{
  librarytest::DataFolder data;
  ovtest::TempDir         dir (L"xbox-one");
  // With false the platform offers no family-name function, so the scan has to do without a family
  // name.
  Platform                platform (false);
  const std::wstring      game = dir / L"Pkg";
  // Application A has a reference that nothing answers and B has no name at all, so neither can
  // name the game. The x86 architecture is what turns the expected cpu value from 2 to 1.
  MakeFile (game + L"\\appxmanifest.xml",
            Manifest ("Solo.Game", "Solo", { { "A", "Launch.exe", "ms-resource:NoName", "", "" }, { "B", "Launch.exe", "", "", "" } }, "x86"));
  // The Id "Whatever" matches neither application. As the only executable entry it is used for
  // both, where several entries would need a matching Id.
  MakeFile (game + L"\\MicrosoftGame.config", GameConfig ("", { { "Whatever", "Game.exe", "" } }));
  Repository repo (L"one");
  repo.add (L"a", L"Solo.Game_1.0.0.0_x86__8wekyb3d8bbwe", (L"\\\\?\\" + game).c_str ());

  app_list_t list;
  NARO_Xbox_GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u);
  app_record_xbox_s& r = Only (list);
  EXPECT_EQ (r.injection.cpu, 1);
  EXPECT_EQ (r.xbox.package_family_name, "") << "no family-name function";
  EXPECT_EQ (r.name, "Solo") << "the package display name";
  for (int j : { 0, 1 })
  {
    EXPECT_EQ (r.launch_configs.at (j).executable, L"Game.exe");
    EXPECT_EQ (r.launch_configs.at (j).executable_path, game + L"\\Game.exe");
  }
  EXPECT_EQ (r.launch_configs.at (0).description, L"Solo") << "an unresolved name gives way to the package's";

  // Without a configuration the entry point is the executable.
  DeleteFileW ((game + L"\\MicrosoftGame.config").c_str ());
  ovtest::LogCapture log;
  app_list_t         bare;
  NARO_Xbox_GetInstalledAppIDs (bare);
  ASSERT_EQ (bare.size (), 1u);
  EXPECT_TRUE (log.has ("Failed to load MicrosoftGame config at: "));
  EXPECT_EQ (Only (bare).launch_configs.at (0).executable_path, game + L"\\Launch.exe");
  EXPECT_EQ (Only (bare).xbox.store_id, "");
}

TEST (XboxScanner, ContentFolderUnderTheDrivesGamesFolder)
{
  // The prefix's own system drive holds the marker file (the prefix belongs to this test
  // program); the games folder lies in a temp folder on it.
  librarytest::DataFolder data;
  ovtest::TempDir         dir (L"xbox-drive");
  // The drive with its colon and backslash, such as "C:\\".
  const std::wstring      drive  = dir.path ().substr (0, 3);
  const std::wstring      marker = drive + L".GamingRoot";
  // The marker is written and deleted by this test. The assertion returns before the deleting
  // object below exists, so a file that was already there is left alone.
  ASSERT_FALSE (ovtest::FileExists (marker));
  // Deletes the marker when the test ends, also when a later ASSERT returns early. Left behind, it
  // would make the next run fail at the check above and could redirect other scans on this drive.
  struct remove_s { std::wstring path; ~remove_s (void) { DeleteFileW (path.c_str ()); } } remove { marker };

  Platform platform;
  // The same layout as in GamingRootFiles. The stored path has no drive: for a temp folder
  // "C:\\T\\d" the text is "T\\d\\XboxGames".
  std::string root (8, 'H');
  for (wchar_t c : dir.path ().substr (3) + L"\\XboxGames")
    root += static_cast<char> (c & 0xff), root += static_cast<char> (c >> 8);
  root += std::string (2, '\0');
  MakeFile (marker, root);
  // The title decides the folder name: in "Halo: Test" the colon turns into '-' and the space
  // stays, giving "Halo- Test".
  MakeFile (dir / L"Pkg\\appxmanifest.xml", Manifest ("Halo.Test", "Halo: Test", { { "A", "h.exe", "", "", "" } }));
  MakeFolders (dir / L"XboxGames\\Halo- Test\\Content");

  Repository repo (L"drive");
  repo.add (L"a", L"Halo.Test_1.0.0.0_x64__8wekyb3d8bbwe", (L"\\\\?\\" + dir / L"Pkg\\").c_str ());
  app_list_t list;
  NARO_Xbox_GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u);
  // The two folders part here: the install folder is the Content folder on the drive, while
  // app_directory stays the package's Root.
  EXPECT_EQ (Only (list).install_dir, dir / L"XboxGames\\Halo- Test\\Content") << "invalid characters of the title become '-'";
  EXPECT_EQ (Only (list).xbox.app_directory, dir / L"Pkg");
  // The path is put together on the install folder and not looked up on disk: no h.exe was
  // created.
  EXPECT_EQ (Only (list).launch_configs.at (0).store_executable, dir / L"XboxGames\\Halo- Test\\Content\\h.exe");
}

TEST (XboxNames, ReferencesResolveInOrderAndAreCached)
{
  librarytest::DataFolder data;
  Platform                platform;
  const std::wstring      pkg = L"Contoso.Game";

  EXPECT_EQ (NARO_Xbox_LoadMSResource ("Plain Title", pkg, kFull, kWideFamily), "Plain Title");
  EXPECT_TRUE (platform.tried ().empty ()) << "a literal never reaches the platform";

  platform.answer (L"@{" + kFull + L"?ms-resource://" + kWideFamily + L"/resources/Title}", L"Resolved");
  // The prefix is matched without regard to case and asked for in lower case, while the id keeps
  // its spelling; "title" would not find the answer set for "Title".
  EXPECT_EQ (NARO_Xbox_LoadMSResource ("MS-RESOURCE:Title", pkg, kFull, kWideFamily), "Resolved") << "any case, id kept";

  ovtest::LogCapture log;
  platform.clearTried ();
  EXPECT_EQ (NARO_Xbox_LoadMSResource ("ms-resource://Missing", pkg, kFull, kWideFamily), "ms-resource://Missing");
  // Family name before package name, first below "/resources/" with the reference's slashes
  // dropped, then without it. There the family form keeps both slashes and the package form has
  // one. The comparison covers the order, so swapping two attempts fails as well.
  const std::vector<std::wstring> expected = {
    L"@{" + kFull + L"?ms-resource://" + kWideFamily + L"/resources/Missing}",
    L"@{" + kFull + L"?ms-resource://" + pkg + L"/resources/Missing}",
    L"@{" + kFull + L"?ms-resource://" + kWideFamily + L"//Missing}",
    L"@{" + kFull + L"?ms-resource://" + pkg + L"/Missing}",
  };
  EXPECT_EQ (platform.tried (), expected);
  EXPECT_TRUE (log.has ("SHLoadIndirectString failed with HRESULT: "));
  platform.clearTried ();
  // The second call has to return the same text without asking: otherwise a name that cannot be
  // resolved would cost four attempts at each lookup.
  EXPECT_EQ (NARO_Xbox_LoadMSResource ("ms-resource://Missing", pkg, kFull, kWideFamily), "ms-resource://Missing");
  EXPECT_TRUE (platform.tried ().empty ()) << "a failure is cached as the reference";

  EXPECT_TRUE (NARO_Xbox_IsResolvedName ("Halo"));
  EXPECT_FALSE (NARO_Xbox_IsResolvedName (""));
  // The marker is searched for anywhere in the text and in any case, not just at its start.
  EXPECT_FALSE (NARO_Xbox_IsResolvedName ("x Ms-Resource:y"));
}

TEST (XboxNames, LoadKeepsOnlyStringMembers)
{
  librarytest::DataFolder data;
  Platform                platform;
  // CreateDirectoryW makes the last folder only, so Assets must exist already.
  CreateDirectoryW ((data.path () + L"\\Assets\\Cache").c_str (), nullptr);
  // The file has to be in place before this test's first lookup. A carries a proper name, B a
  // number that has to be treated like a missing entry.
  nlohmann::json seeded = { { OV_WideToUTF8 (Key (L"ms-resource:A")), "Seeded" }, { OV_WideToUTF8 (Key (L"ms-resource:B")), 5 } };
  NARO_Library_WriteCache (NARO_Xbox_NameCacheFile, seeded);

  EXPECT_EQ (NARO_Xbox_LoadMSResource ("ms-resource:A", L"Contoso.Game", kFull, kWideFamily), "Seeded");
  EXPECT_TRUE (platform.tried ().empty ());
  EXPECT_EQ (NARO_Xbox_LoadMSResource ("ms-resource:B", L"Contoso.Game", kFull, kWideFamily), "ms-resource:B");
  // One attempt for each of the four forms of a reference, so B was looked up from scratch.
  EXPECT_EQ (platform.tried ().size (), 4u) << "a number is no cached name";
}

TEST (XboxPoll, ThrottledWatchOnTheRepository)
{
  Repository repo (L"poll");
  repo.add (L"first", L"Poll.Game_1.0.0.0_x64__8wekyb3d8bbwe", L"\\\\?\\C:\\nowhere");
  FrameClock clock;
  // The watch is shared state that outlives a test, so it is cleared before the first poll and
  // again at the end.
  NARO_Xbox_ResetPoll ();
  // 4096 ms below 2^31, the point from which a reading taken as a signed 32-bit number is
  // negative.
  clock.set (0x7FFFF000u);
  EXPECT_FALSE (NARO_Xbox_PollInstallChanges ()) << "the first poll arms the watch";

  repo.add (L"second", L"Poll.Other_1.0.0.0_x64__8wekyb3d8bbwe", L"\\\\?\\C:\\nowhere");
  // Exactly the interval is still too early; the poll runs once more than the interval has passed.
  clock.advance (NARO_Xbox_PollIntervalMs);
  EXPECT_FALSE (NARO_Xbox_PollInstallChanges ()) << "not past the interval yet";
  // One millisecond is enough, so the refused poll neither restarted the interval nor used up the
  // pending change.
  clock.advance (1);
  EXPECT_TRUE (NARO_Xbox_PollInstallChanges ()) << "a new package, the clock across 2^31";
  clock.advance (NARO_Xbox_PollIntervalMs + 1);
  EXPECT_FALSE (NARO_Xbox_PollInstallChanges ()) << "nothing changed since";
  NARO_Xbox_ResetPoll ();
}

// A package's folder and the files its manifest names: nothing outside the package is
// read or copied.
TEST (XboxScanner, RootsAndManifestPathsStayInsideThePackage)
{
  // After the prefix is removed a drive with a folder or a server share has to remain. A bare
  // "C:", a relative "Game" or a lone backslash gives an empty result, and a trailing backslash is
  // dropped.
  const std::pair<const wchar_t*, const wchar_t*> roots [] = {
    { L"\\\\?\\C:\\XboxGames\\Game\\Content\\", L"C:\\XboxGames\\Game\\Content" },
    { L"\\\\?\\D:\\Game", L"D:\\Game" }, { L"\\\\?\\\\\\server\\share\\Game", L"\\\\server\\share\\Game" },
    { L"\\\\?\\", L"" }, { L"", L"" }, { L"\\\\?\\\\", L"" }, { L"\\\\?\\Game", L"" }, { L"\\\\?\\C:", L"" },
  };
  for (const auto& [root, folder] : roots)
    EXPECT_EQ (NARO_Xbox_InstallFolderFromRoot (root), folder) << OV_WideToUTF8 (root);

  // "." and ".." are worked out step by step: "Assets/./a/../logo.png" enters a and leaves it
  // again, ending at Assets\\logo.png, while "a\\..\\..\\x.png" climbs above the package and is
  // refused. "C:x.png" has no backslash but still names a drive.
  const std::pair<const char*, const wchar_t*> files [] = {
    { "Assets\\logo.png", L"C:\\G\\Assets\\logo.png" }, { "Assets/./a/../logo.png", L"C:\\G\\Assets\\logo.png" },
    { "..\\..\\x.png", L"" }, { "a\\..\\..\\x.png", L"" }, { "C:\\x.png", L"" }, { "\\x.png", L"" },
    { "/x.png", L"" }, { "C:x.png", L"" }, { "..", L"" }, { ".", L"" }, { "", L"" },
  };
  for (const auto& [name, path] : files)
    EXPECT_EQ (NARO_Xbox_PackageFilePath (L"C:\\G", name), path) << name;

  // Through the scan: the roots that name no folder are skipped with a line, and the
  // logo and splash screen outside the package are not copied.
  librarytest::DataFolder data;
  ovtest::TempDir         dir (L"xbox-paths");
  Platform                platform;
  platform.family (kFull, kWideFamily);
  const std::wstring game = dir / L"Contoso";
  MakeFile (game + L"\\appxmanifest.xml",
            Manifest ("Contoso.Game", "Contoso", { { "App1", "GameLaunch.exe", "Contoso", "..\\..\\x.png", "C:\\x.png" } }));
  MakeFile (dir / L"x.png", PngBytes ());
  Repository repo (L"paths");
  repo.add (L"a", kFull, (L"\\\\?\\" + game).c_str ());
  repo.add (L"b", L"Short.Package_1.0.0.0_x64__8wekyb3d8bbwe", L"\\\\?\\");
  repo.add (L"c", L"Blank.Package_1.0.0.0_x64__8wekyb3d8bbwe", L"");
  ovtest::LogCapture log;
  app_list_t         list;
  NARO_Xbox_GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u);
  // One line each for the root that is only the prefix and for the empty one. Both entries are
  // skipped without stopping the scan, as the valid package is still listed.
  EXPECT_EQ (log.count ("names no install folder"), 2u);
  EXPECT_TRUE (log.has ("[Xbox] Ignoring \"..\\..\\x.png\""));
  EXPECT_TRUE (log.has ("[Xbox] Ignoring \"C:\\x.png\""));
  const std::wstring assets = data.path () + L"\\Assets\\Xbox\\Contoso.Game\\";
  EXPECT_FALSE (ovtest::FileExists (assets + L"icon-original.png"));
  EXPECT_FALSE (ovtest::FileExists (assets + L"cover-fallback.png"));
  // A refused image costs the record its logo path but not its place in the list.
  EXPECT_EQ (Only (list).xbox.logo_path, L"");
}
