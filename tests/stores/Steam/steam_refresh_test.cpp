// Full library refreshes with the real store scanners over a Steam folder and the
// private registry, in launcher processes of their own (the Steam folder and the
// library list are kept per process).
#include "harness/launcher/steam_test_support.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>

using namespace std::chrono_literals;

namespace
{
  // The same id goes into ActiveUser and into the paths of both user files, so the child looks for
  // the configuration of the user it takes as active. The 7 in "7\\remote" is a fixed folder name
  // and does not follow this constant: the user configuration tests use it for user 9 too.
  constexpr uint32_t kRefreshUser = 7;

  // RegSetKeyValueW creates the missing subkeys, so the app's key need not exist beforehand.
  void SetAppInstalled (uint32_t id)
  {
    const std::wstring key = L"SOFTWARE\\Valve\\Steam\\Apps\\" + std::to_wstring (id);
    const DWORD        one = 1;
    RegSetKeyValueW (HKEY_CURRENT_USER, key.c_str (), L"Installed", REG_DWORD, &one, sizeof (one));
  }

  // Runs the fixture program in its refresh mode and returns the text of the report it wrote. The
  // checks are EXPECT because gtest's ASSERT macros need a function returning void; after a failed
  // start or a timeout the caller still goes on with whatever the report holds.
  std::string RunRefreshChild (const std::wstring& data, const std::wstring& report)
  {
    ovtest::Process child;
    EXPECT_TRUE (child.start (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures") + L"\\fixture_steam_child.exe",
                              L"refresh \"" + data + L"\" \"" + report + L"\""));
    // A child that did not end wrote what its threads were doing.
    EXPECT_TRUE (child.wait (120s)) << ovtest::ReadFileText (data + L"\\hang.txt");
    EXPECT_EQ (child.exitCode (), 0u);
    return ovtest::ReadFileText (report);
  }

  // Counts the lines that hold the part, not its occurrences: a line holding it twice adds one.
  // The match is a plain substring anywhere in the line, so callers choose parts that no other
  // line contains.
  size_t CountLines (const std::string& text, const std::string& part)
  {
    size_t             n = 0;
    std::istringstream lines (text);
    for (std::string line; std::getline (lines, line);)
      n += line.find (part) != std::string::npos ? 1 : 0;
    return n;
  }
}

TEST (SteamLibraryRefresh, FindsTheGamesAndKeepsTheCachesAcrossRuns)
{
  steamtest::SteamFolder f;
  // Two data folders, so that the second process starts with only the cache files copied into its
  // own.
  ovtest::TempDir        data1 (L"refresh1"), data2 (L"refresh2");
  const std::wstring&    steam = f.steam ();

  // Installed flags left by an earlier run would add apps to the scan, so the tree goes before
  // anything is written.
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
  // The size of a REG_SZ value is in bytes and includes the terminating null, hence the + 1 before
  // the multiplication.
  RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam", L"SteamPath", REG_SZ, steam.c_str (),
                   static_cast<DWORD> ((steam.size () + 1) * sizeof (wchar_t)));
  const DWORD user = kRefreshUser;
  RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam\\ActiveProcess", L"ActiveUser", REG_DWORD, &user, sizeof (user));

  struct game_s { int lib; uint32_t id; std::string name; bool folder; };
  // Only 10, 20 and 30 are to be listed: 40 is hidden by sharedconfig.vdf, 50 gets no folder on
  // disk and 228980 is excluded. "Caf\xE9" ends in a lone Latin-1 byte, which is not valid UTF-8.
  const game_s games [] = {
    { 1, 10, "Alpha", true }, { 2, 20, "Beta", true }, { 0, 30, "Caf\xE9", true },
    { 1, 40, "Hidden", true }, { 2, 50, "No Folder", false }, { 2, 228980, "Redist", true },
  };
  for (const game_s& g : games)
  {
    // The manifest names the install folder "dir<id>", and the folder made below must carry the
    // same name for the game to count as present.
    f.addManifest (g.lib, g.id, steamtest::Manifest (g.id, g.name, "dir" + std::to_string (g.id)));
    if (g.folder)
      steamtest::MakeDirs (f.steamapps (g.lib) + L"\\common\\dir" + std::to_wstring (g.id));
    // Every app gets the flag, also those that must not be listed, so a missing flag cannot be the
    // reason they are absent.
    SetAppInstalled (g.id);
  }
  // The launch options of 10 and the ticket of 20 come back below as the contents of
  // steam-localconfig.json.
  steamtest::WriteFile (f.userFile (kRefreshUser, L"config\\localconfig.vdf"),
                        "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"10\" "
                        "{ \"LaunchOptions\" \"-windowed\" } } } } } \"apptickets\" { \"20\" \"x\" } }");
  steamtest::WriteFile (f.userFile (kRefreshUser, L"7\\remote\\sharedconfig.vdf"),
                        "\"UserRoamingConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"Apps\" { \"40\" "
                        "{ \"hidden\" \"1\" } } } } } }");

  // The first process: two refreshes.
  const std::string report = RunRefreshChild (data1.path (), data1 / L"report.txt");
  const std::string log    = ovtest::ReadFileText (data1 / L"steam.log");
  for (const char* run : { "run 1", "run 2" })
    EXPECT_NE (report.find (run), std::string::npos) << report;
  // Two lines are one per refresh, so both runs must list the game.
  EXPECT_EQ (CountLines (report, "game 1 10 Alpha"), 2u) << report;
  EXPECT_EQ (CountLines (report, "game 1 20 Beta"), 2u) << report;
  // The name is left out of the search because its last byte is not UTF-8; the space after 30
  // keeps longer ids from matching.
  EXPECT_EQ (CountLines (report, "game 1 30 "), 2u) << "a Latin-1 name is listed too\n" << report;
  // Three games in two runs make six lines. Together with the three checks above this shows that
  // no other app got in.
  EXPECT_EQ (CountLines (report, "game "), 6u) << "hidden, folder-less and excluded apps are not listed\n" << report;

  EXPECT_EQ (CountLines (log, "Detecting Steam games..."), 2u);
  EXPECT_EQ (CountLines (log, "Steam Library [2]    : " + OV_WideToUTF8 (steam)), 1u) << "the list is built once";
  EXPECT_EQ (CountLines (log, "[Library Processing] Processed Steam user configs in "), 2u);
  // The two messages are counted apart although they begin alike: after "config" this one goes on
  // with "...", the next with " (unchanged".
  EXPECT_EQ (CountLines (log, "Preloading Steam user local config..."), 1u);
  EXPECT_EQ (CountLines (log, "Preloading Steam user local config (unchanged; using the values read before)..."), 1u);
  // The first refresh starts with no cache, so nothing can come from it. In the second, four are
  // served and only the Latin-1 one is read again, which is why the saved file below holds four
  // entries and not five.
  EXPECT_EQ (CountLines (log, "Steam manifest cache: 0 of 5 Steam manifests came from the cache."), 1u) << log;
  EXPECT_EQ (CountLines (log, "Steam manifest cache: 4 of 5 Steam manifests came from the cache."), 1u)
    << "the Latin-1 manifest is read again\n" << log;

  // With the last argument false a malformed file gives a discarded value instead of an exception,
  // and the is_object check then ends the test.
  const nlohmann::json manifests = nlohmann::json::parse (ovtest::ReadFileText (data1 / L"Assets\\Cache\\SteamManifests.json"), nullptr, false);
  ASSERT_TRUE (manifests.is_object ());
  EXPECT_EQ (manifests ["version"], 1);
  EXPECT_EQ (manifests ["manifests"].size (), 4u);
  const nlohmann::json localConfig = nlohmann::json::parse (ovtest::ReadFileText (data1 / L"Assets\\Cache\\steam-localconfig.json"), nullptr, false);
  ASSERT_TRUE (localConfig.is_object ());
  EXPECT_EQ (localConfig ["launch_options"]["10"], "-windowed");
  // The braces build a JSON array with one string, not a plain string.
  EXPECT_EQ (localConfig ["apptickets"], (nlohmann::json { "20" }));

  const nlohmann::json db = nlohmann::json::parse (ovtest::ReadFileText (data1 / L"Assets\\db.json"), nullptr, false);
  ASSERT_TRUE (db.is_object ()) << "db.json saves also with a Latin-1 name";
  ASSERT_TRUE (db.contains ("Steam"));
  for (const char* id : { "10", "20", "30" })
    EXPECT_TRUE (db ["Steam"].contains (id)) << id;

  // The next process, over the same caches, without the Latin-1 manifest: every
  // manifest comes from the cache, and the saved user configuration is used.
  ASSERT_TRUE (DeleteFileW (f.manifestPath (0, 30).c_str ()));
  ASSERT_TRUE (CopyFileW ((data1 / L"Assets\\Cache\\SteamManifests.json").c_str (), (data2 / L"SteamManifests.json").c_str (), FALSE));
  // Neither MoveFileW nor CopyFileW creates folders, so this must come before both of them.
  steamtest::MakeDirs (data2 / L"Assets\\Cache");
  ASSERT_TRUE (MoveFileW ((data2 / L"SteamManifests.json").c_str (), (data2 / L"Assets\\Cache\\SteamManifests.json").c_str ()));
  ASSERT_TRUE (CopyFileW ((data1 / L"Assets\\Cache\\steam-localconfig.json").c_str (),
                          (data2 / L"Assets\\Cache\\steam-localconfig.json").c_str (), FALSE));
  const std::string report2 = RunRefreshChild (data2.path (), data2 / L"report.txt");
  const std::string log2    = ovtest::ReadFileText (data2 / L"steam.log");
  // Games 10 and 20 in two refreshes; 30 went with its manifest.
  EXPECT_EQ (CountLines (report2, "game "), 4u) << report2;
  // Both refreshes of this process find all four, so the copied file alone was enough for the
  // first one.
  EXPECT_EQ (CountLines (log2, "Steam manifest cache: 4 of 4 Steam manifests came from the cache."), 2u) << log2;
  // The Steam file has kept its path, size and write time, so the values saved by the first
  // process still apply. The message comes once: the second refresh does not go back to the saved
  // file.
  EXPECT_EQ (CountLines (log2, "Preloading Steam user local config (unchanged since it was last read; using the saved values)..."), 1u);

  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
}
