// The Steam library folders, the manifest listing, the manifest fields and their cache.
#include "harness/launcher/steam_test_support.h"

#include <utility/games/naro_library_files.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>

#include <nlohmann/json.hpp>

#include <map>
#include <thread>

using steamtest::SteamFolder;
using steamtest::DataFolder;

namespace
{
  // The records of one listing, by app id.
  std::map<uint32_t, std::shared_ptr<app_record_steam_s>> ById (const app_list_t& list)
  {
    // The map keeps one record per id, so a duplicate in the list would vanish here; callers
    // compare list.size () with the map to catch it. The cast is unchecked: the list may hold
    // Steam records only.
    std::map<uint32_t, std::shared_ptr<app_record_steam_s>> out;
    for (const auto& [key, record] : list)
    {
      EXPECT_TRUE (key.empty ());
      out [record->id] = std::static_pointer_cast<app_record_steam_s> (record);
    }
    return out;
  }

  // Runs on a thread of its own, so that this thread's memo of the last manifest read
  // plays no part.
  template <typename F>
  void OnFreshThread (F&& f)
  {
    // The join comes before the return, so the callable may capture the caller's locals by
    // reference and its results can be read right after the call.
    std::thread t (std::forward<F> (f));
    t.join ();
  }

  // One run of a launcher over the folder, on a fresh thread: list, read every name,
  // save the cache.  The number of manifests read from disk.
  uint32_t ReadAllNames (const SteamFolder& f, uint32_t frame, std::map<uint32_t, std::string>* names = nullptr)
  {
    uint32_t reads = 0;
    OnFreshThread ([&]
    {
      NARO_UIFrameNumber = frame;
      // Each run has a library object of its own, so texts read by an earlier run can reach it
      // only through the cache file, and manifestReads covers this run alone.
      NARO_SteamLibrary lib (f.steam ());
      app_list_t        list;
      lib.GetInstalledAppIDs (list);
      for (const auto& entry : list)
      {
        const std::string name = lib.GetManifestName (steamtest::Steam (entry));
        if (names != nullptr)
          (*names) [entry.second->id] = name;
      }
      // The save has to follow the name reads, since those bring in the texts that a later run is
      // expected to find in the file.
      lib.SaveManifestCache ();
      reads = lib.manifestReads.load ();
    });
    return reads;
  }

  nlohmann::json ReadJson (const std::wstring& path)
  {
    const std::string text = ovtest::ReadFileText (path);
    // With exceptions off, broken JSON gives a discarded value and an empty or missing text gives
    // null. Neither passes is_object (), which callers assert before they index the result.
    return text.empty () ? nlohmann::json () : nlohmann::json::parse (text, nullptr, false);
  }
}

TEST (SteamLibraryFolders, BothLayoutsGapsAndBrokenFiles)
{
  struct case_s
  {
    const char*               what;
    std::string               text;
    std::vector<std::wstring> libraries;
  };
  // The raw strings keep both backslashes, as the file does: the parser sees D:\\Lib\\One and has
  // to return D:\Lib\One. In the first case section 0 also has a path, so a parser that read it
  // would return three libraries, not two.
  const case_s cases [] = {
    { "newer layout: section 0 is never read",
      R"("libraryfolders" { "0" { "path" "C:\\Steam" } "1" { "path" "D:\\Lib\\One" "apps" { "10" "1" } } "2" { "path" "E:\\Two" } })",
      { L"D:\\Lib\\One", L"E:\\Two" } },
    { "older layout: each library is a key",
      R"("LibraryFolders" { "TimeNextStatsReport" "1" "ContentStatsID" "2" "1" "D:\\Old" })", { L"D:\\Old" } },
    { "a gap in the numbering ends the list",
      R"("libraryfolders" { "1" { "path" "D:\\One" } "3" { "path" "F:\\Three" } })", { L"D:\\One" } },
    { "an unbalanced file lists nothing", R"("libraryfolders" { "1" { "path" "D:\\One" } )", { } },
    { "paths are normalised", R"("libraryfolders" { "1" { "path" "D:\\Lib\\.\\x\\..\\One" } })", { L"D:\\Lib\\One" } },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (NARO_Steam_ParseLibraryFolders (c.text), c.libraries) << c.what;

  // Fourteen numbered libraries at most.
  std::string many = "\"LibraryFolders\" {";
  // Sixteen entries are offered without a gap, so only the limit can end the list: 1 to 14 are
  // kept, 15 and 16 dropped. The four backslashes in the literal become two in the text, the
  // escaped form of one.
  for (int i = 1; i <= 16; ++i)
    many += " \"" + std::to_string (i) + "\" \"D:\\\\L" + std::to_string (i) + "\"";
  many += " }";
  EXPECT_EQ (NARO_Steam_ParseLibraryFolders (many).size (), 14u);
}

TEST (SteamLibraryFolders, TheSteamFolderComesLastAsGiven)
{
  SteamFolder f;
  EXPECT_EQ (NARO_Steam_ReadLibraryList (f.steam ()),
             (std::vector<std::wstring> { f.library (1), f.library (2), f.steam () }));

  // Only steamapps\libraryfolders.vdf, older layout; the Steam folder is not normalised.
  ovtest::TempDir old (L"steam-old");
  steamtest::WriteFile (old / L"Steam\\steamapps\\libraryfolders.vdf",
                        "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"" + steamtest::Escaped (old / L"Lib") + "\"\n}\n");
  // The trailing \. still opens the same folder but makes the string differ from its normalised
  // form, so the comparison shows that the caller's spelling is kept.
  const std::wstring unnormalised = old / L"Steam\\.";
  EXPECT_EQ (NARO_Steam_ReadLibraryList (unnormalised), (std::vector<std::wstring> { old / L"Lib", unnormalised }));

  // No file, or a damaged one: the Steam folder alone.
  ovtest::TempDir none (L"steam-none");
  EXPECT_EQ (NARO_Steam_ReadLibraryList (none.path ()), (std::vector<std::wstring> { none.path () }));
  steamtest::WriteFile (none / L"config\\libraryfolders.vdf", "\"libraryfolders\" { \"1\" { \"path\" \"D:\\\\X\" ");
  EXPECT_EQ (NARO_Steam_ReadLibraryList (none.path ()), (std::vector<std::wstring> { none.path () }));

  // The list is built once per library object.
  NARO_SteamLibrary lib (f.steam ());
  // GetLibraries hands out a pointer to the first of several fixed-size rows, each
  // NARO_STEAM_PATH_BUFFER characters long. Row i starts at first + i * NARO_STEAM_PATH_BUFFER, so
  // the third library, the Steam folder, is at offset 2.
  const wchar_t* first = nullptr;
  ASSERT_EQ (lib.GetLibraries (&first), 3);
  EXPECT_EQ (std::wstring (first + 2 * NARO_STEAM_PATH_BUFFER), f.steam ());
  // Reading the folders again would now give the Steam folder alone, a count of 1; the 3 below can
  // only come from the list already built.
  DeleteFileW ((f.steam () + L"\\config\\libraryfolders.vdf").c_str ());
  EXPECT_EQ (lib.GetLibraries (&first), 3);

  NARO_SteamLibrary nothing (L"");
  EXPECT_EQ (nothing.GetLibraries (&first), 0) << "no Steam folder: nothing is listed";
  // The vector starts with an entry to show that ListAppManifests empties its output even when
  // there is no library to walk; callers can reuse one vector.
  std::vector<steam_manifest_entry_s> entries { { 1, L"x" } };
  nothing.ListAppManifests (entries);
  EXPECT_TRUE (entries.empty ());
}

// Lays out good, duplicate, excluded and damaged manifests over three libraries, lists them once,
// then reads fields from the records. Library 0 is the Steam folder, which is searched last, so
// for id 10 the copy in library 1 has to win although library 0's was written first.
TEST (SteamManifests, RecordsOneEachFromTheEarlierLibrary)
{
  ovtest::LogCapture log;
  DataFolder         data;
  SteamFolder        f;
  f.addManifest (0, 10, steamtest::Manifest (10, "Late Copy"));
  f.addManifest (1, 10, steamtest::Manifest (10, "Early Copy"));
  f.addManifest (2, 228980, steamtest::Manifest (228980, "Redist"));
  f.addManifest (1, 250820, steamtest::Manifest (250820, "VR"));
  f.addManifest (2, 20, steamtest::Manifest (20, "Lower Case", "", "appstate"));
  f.addManifest (2, 30, steamtest::Manifest (30, "Absolute", steamtest::Escaped (f.root () + L"\\Elsewhere\\Game")));
  // Three kinds of damage with different outcomes below: 40 has no text, 50 lacks its closing
  // brace and 60 has one too many. All three are still listed, because the listing goes by file
  // name and the text matters only when a field is read.
  f.addManifest (1, 40, "");
  f.addManifest (1, 50, "\"AppState\" { \"name\" \"Open\" ");
  f.addManifest (1, 60, "\"AppState\" { \"name\" \"Stray\" } }");
  steamtest::MakeDirs (f.steamapps (2) + L"\\appmanifest_80.acf");  // a folder, no manifest
  f.addManifest (0, 91, steamtest::Manifest (91, "Suffix"));
  // The file is now appmanifest_91x.acf. The digits up to the x give id 91, and that id is
  // expected in the list.
  MoveFileW (f.manifestPath (0, 91).c_str (), (f.steamapps (0) + L"\\appmanifest_91x.acf").c_str ());

  NARO_UIFrameNumber = 100;
  NARO_SteamLibrary lib (f.steam ());
  app_list_t        list;
  lib.GetInstalledAppIDs (list);
  EXPECT_TRUE (log.has ("Detecting Steam games..."));
  auto byId = ById (list);
  std::vector<uint32_t> ids;
  // The map is walked in ascending id order, so the comparison below does not depend on the order
  // in which the libraries were listed.
  for (const auto& [id, r] : byId)
    ids.push_back (id);
  EXPECT_EQ (ids, (std::vector<uint32_t> { 10, 20, 30, 40, 50, 60, 91 }))
    << "excluded ids and folders give none; the name's remainder is not checked";
  EXPECT_EQ (list.size (), ids.size ()) << "a duplicate id gives one record";
  EXPECT_EQ (byId [10]->manifest_path, f.manifestPath (1, 10));
  EXPECT_EQ (byId [10]->store, NARO_Store_Steam);
  EXPECT_EQ (byId [10]->store_name, "Steam");

  EXPECT_EQ (lib.GetManifestName (*byId [10]), "Early Copy");
  EXPECT_EQ (lib.GetManifestBetaKey (*byId [10]), "beta");
  EXPECT_EQ (lib.GetManifestLastOwner (*byId [10]), "76561");
  // A relative installdir is placed under steamapps\common of the library that holds the manifest,
  // here library 1. Taking the wrong copy of id 10 would change both the library and the folder
  // name.
  EXPECT_EQ (lib.GetInstallFolder (*byId [10]), f.steamapps (1) + L"\\common\\Early Copy");
  EXPECT_EQ (lib.GetManifestName (*byId [20]), "Lower Case");
  EXPECT_EQ (lib.GetInstallFolder (*byId [30]), f.root () + L"\\Elsewhere\\Game") << "an absolute installdir wins";

  // Cleared so that the message checked below must come from reading manifest 60. A stray closing
  // brace is reported but the name before it still counts, while the missing brace of 50 costs
  // every field.
  log.clear ();
  EXPECT_EQ (lib.GetManifestName (*byId [60]), "Stray");
  EXPECT_TRUE (log.has ("Corrupt manifest detected!"));
  EXPECT_EQ (lib.GetManifestName (*byId [50]), "") << "an unbalanced manifest reads as empty";
  EXPECT_EQ (lib.GetInstallFolder (*byId [50]), L"");

  // An empty manifest cannot be read: every field is empty, and the path is marked.
  EXPECT_EQ (lib.GetManifestName (*byId [40]), "");
  EXPECT_EQ (byId [40]->manifest_path, NARO_STEAM_INVALID_PATH);
  EXPECT_EQ (lib.GetManifestText (*byId [40]), "") << "the accessor left the text empty: tried again";

  // A record without a path finds its manifest in the trees.
  app_record_steam_s unlisted (20);
  EXPECT_EQ (lib.GetManifestName (unlisted), "Lower Case");
  EXPECT_EQ (unlisted.manifest_path, f.manifestPath (2, 20));
}

// The manifests alone make the games: with no app-info cache and no registry key of the
// client for an app, the game is installed and keeps the name and folder its manifest
// gives; only the client's own "Installed" 0 takes it out of the list.
TEST (SteamManifests, ManifestGamesAreInstalledUnlessTheClientSaysOtherwise)
{
  DataFolder  data;
  SteamFolder f;
  struct case_s { uint32_t id; const char* what; int installedValue; bool kept; };   // -1: no key, -2: key without the value
  const case_s cases [] = {
    { 71, "no registry key",            -1, true  },
    { 72, "a key without \"Installed\"", -2, true  },
    { 73, "\"Installed\" 1",             1, true  },
    { 74, "\"Installed\" 0",             0, false },
  };
  for (const case_s& c : cases)
  {
    const std::wstring key = L"SOFTWARE\\Valve\\Steam\\Apps\\" + std::to_wstring (c.id);
    // These are real keys of the current user, so remains of an earlier run are removed first;
    // otherwise the "no registry key" case could find one.
    RegDeleteTreeW (HKEY_CURRENT_USER, key.c_str ());
    // Both negative codes give 0. For -2 that 0 is written under "Running", which shows that the
    // key's existence or a zero in another value does not remove a game; for -1 nothing is
    // written.
    const DWORD v = c.installedValue < 0 ? 0 : static_cast<DWORD> (c.installedValue);
    if (c.installedValue != -1)
      RegSetKeyValueW (HKEY_CURRENT_USER, key.c_str (), c.installedValue == -2 ? L"Running" : L"Installed", REG_DWORD, &v, sizeof (v));
    f.addManifest (1, c.id, steamtest::Manifest (c.id, "Game " + std::to_string (c.id)));
  }

  NARO_UIFrameNumber = 150;
  NARO_SteamLibrary lib (f.steam ());
  app_list_t        list;
  lib.GetInstalledAppIDs (list);
  auto byId = ById (list);
  // This has to stop the test on a mismatch: byId [c.id] below would insert a null pointer for a
  // missing id, and the next line dereferences it.
  ASSERT_EQ (byId.size (), std::size (cases));
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.what);
    app_record_steam_s& r = *byId [c.id];
    EXPECT_EQ (r.status.installed, 1) << "a listed manifest is an installed app";
    // The listing marks all four games installed, 74 included; the client's value is applied only
    // here. A refused game is marked by setting its id to 0, so an id must be checked after this
    // call before it is used.
    r.RefreshStoreState (0);
    EXPECT_EQ (r.id, c.kept ? c.id : 0u);
    if (c.kept)
    {
      EXPECT_EQ (lib.GetManifestName (r), "Game " + std::to_string (c.id));
      EXPECT_EQ (lib.GetInstallFolder (r), f.steamapps (1) + L"\\common\\Game " + std::to_wstring (c.id));
    }
    RegDeleteTreeW (HKEY_CURRENT_USER, (L"SOFTWARE\\Valve\\Steam\\Apps\\" + std::to_wstring (c.id)).c_str ());
  }
}

TEST (SteamManifests, AVanishedManifestReadsEmpty)
{
  DataFolder  data;
  SteamFolder f;
  f.addManifest (1, 10, steamtest::Manifest (10, "Gone"));
  NARO_UIFrameNumber = 200;
  NARO_SteamLibrary lib (f.steam ());
  app_list_t        list;
  lib.GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u);
  // Deleted after the listing, so the record still carries a path to a file that no longer exists
  // when the first field is read.
  ASSERT_TRUE (DeleteFileW (f.manifestPath (1, 10).c_str ()));

  app_record_steam_s& r = steamtest::Steam (list [0]);
  EXPECT_EQ (lib.GetManifestName (r), "");
  EXPECT_EQ (lib.GetManifestBetaKey (r), "");
  EXPECT_EQ (lib.GetManifestLastOwner (r), "");
  EXPECT_EQ (lib.GetInstallFolder (r), L"");
  EXPECT_EQ (r.manifest_path, NARO_STEAM_INVALID_PATH);
  // The accessors above turn the failed read into an empty string, but this call returns the mark
  // itself. A caller of GetManifestText has to compare with NARO_STEAM_INVALID_DATA, as testing
  // for an empty text would miss the failure.
  EXPECT_EQ (lib.GetManifestText (r), NARO_STEAM_INVALID_DATA) << "the direct read keeps the failure mark";
}

TEST (SteamManifests, EachLibraryIsEnumeratedOncePerFrame)
{
  DataFolder  data;
  SteamFolder f;
  f.addManifest (1, 10, steamtest::Manifest (10, "A"));
  NARO_SteamLibrary lib (f.steam ());
  std::vector<steam_manifest_entry_s> entries;

  NARO_UIFrameNumber = 300;
  lib.ListAppManifests (entries);
  lib.ListAppManifests (entries);
  // Two listings in frame 300 cost 3 enumerations, not 6: the second one is answered from the
  // trees of the first.
  EXPECT_EQ (lib.enumerations.load (), 3u) << "three libraries, one enumeration each";
  EXPECT_EQ (entries.size (), 1u);

  f.addManifest (2, 20, steamtest::Manifest (20, "B"));
  lib.ListAppManifests (entries);
  EXPECT_EQ (entries.size (), 1u) << "the same frame reuses the trees";
  // Moving the frame number on is what makes the trees stale. All three libraries are walked
  // again, 3 + 3 = 6, and the manifest added during frame 300 appears.
  NARO_UIFrameNumber = 301;
  lib.ListAppManifests (entries);
  EXPECT_EQ (lib.enumerations.load (), 6u);
  EXPECT_EQ (entries.size (), 2u);
}

TEST (SteamManifestCache, LaterRunsTakeUnchangedManifestsFromTheFile)
{
  ovtest::LogCapture log;
  DataFolder         data;
  SteamFolder        f;
  f.addManifest (1, 10, steamtest::Manifest (10, "Ten"));
  f.addManifest (2, 20, steamtest::Manifest (20, "Twenty"));
  f.addManifest (0, 30, steamtest::Manifest (30, "Thirty"));
  // The byte E9 announces a three-byte sequence, but a quote follows it. JSON text must be UTF-8,
  // so this manifest stays out of the cache and adds one disk read to every run below.
  f.addManifest (0, 70, "\"AppState\" { \"name\" \"Caf\xE9\" }");  // Latin-1: no valid UTF-8

  auto run = [&] (uint32_t frame, std::map<uint32_t, std::string>* names = nullptr) { return ReadAllNames (f, frame, names); };

  std::map<uint32_t, std::string> names;
  EXPECT_EQ (run (400, &names), 4u) << "nothing cached yet";
  EXPECT_EQ (names [70], "Caf\xE9") << "the text is returned as it is";
  EXPECT_TRUE (log.has ("Steam manifest cache: 0 of 4 Steam manifests came from the cache."));
  nlohmann::json saved = ReadJson (data.cache (NARO_STEAM_MANIFEST_CACHE));
  ASSERT_TRUE (saved.is_object ());
  EXPECT_EQ (saved ["version"], 1);
  EXPECT_EQ (saved ["manifests"].size (), 3u) << "the Latin-1 manifest is never cached";
  // Entries are keyed by the full manifest path in lower case and UTF-8. A lookup that skips
  // either conversion may miss the entry.
  const std::string key10 = OV_WideToUTF8 (NARO_Util_ToLowerW (f.manifestPath (1, 10)));
  ASSERT_TRUE (saved ["manifests"].contains (key10)) << saved.dump ();
  EXPECT_EQ (saved ["manifests"][key10]["data"], steamtest::Manifest (10, "Ten"));
  EXPECT_TRUE (saved ["manifests"][key10]["size"].is_number_unsigned ());
  EXPECT_TRUE (saved ["manifests"][key10]["time"].is_number_unsigned ());

  log.clear ();
  EXPECT_EQ (run (401), 1u) << "only the Latin-1 manifest is read again";
  EXPECT_TRUE (log.has ("Steam manifest cache: 3 of 4 Steam manifests came from the cache."));

  // A new write time, or a new size: read again, and the entry replaced.
  steamtest::Touch (f.manifestPath (1, 10), 20000000);
  f.addManifest (2, 20, steamtest::Manifest (20, "Twenty, longer"));
  names.clear ();
  // Three reads: 10 for its new write time, 20 for its new size and 70 because it is never cached.
  // Only 30 comes from the file. The next run drops back to 1, so the replaced entries were saved
  // too.
  EXPECT_EQ (run (402, &names), 3u);
  EXPECT_EQ (names [20], "Twenty, longer");
  EXPECT_EQ (run (403), 1u);

  // A deleted manifest leaves the table, and the save drops its entry.
  ASSERT_TRUE (DeleteFileW (f.manifestPath (0, 30).c_str ()));
  // Manifests 10, 20 and 70 are left on disk, and 70 is not cacheable, so two entries remain.
  run (404);
  saved = ReadJson (data.cache (NARO_STEAM_MANIFEST_CACHE));
  EXPECT_EQ (saved ["manifests"].size (), 2u);
  EXPECT_FALSE (saved ["manifests"].contains (OV_WideToUTF8 (NARO_Util_ToLowerW (f.manifestPath (0, 30)))));
}

TEST (SteamManifestCache, FilesOfAnotherVersionOrDamagedAreNotUsed)
{
  ovtest::LogCapture log;
  DataFolder         data;
  SteamFolder        f;
  f.addManifest (1, 10, steamtest::Manifest (10, "Ten"));
  const std::string key = OV_WideToUTF8 (NARO_Util_ToLowerW (f.manifestPath (1, 10)));

  // Fill the cache once, to learn the size and time the file table holds.
  auto run = [&] (uint32_t frame) { return ReadAllNames (f, frame); };
  ASSERT_EQ (run (500), 1u);
  // This document is both the base of each damaged variant and the expected end state. The
  // comparisons cover size and time as well, so the manifest must not be written again during this
  // test.
  const nlohmann::json good = ReadJson (data.cache (NARO_STEAM_MANIFEST_CACHE));
  ASSERT_TRUE (good.is_object ());

  struct variant_s
  {
    const char*    what;
    nlohmann::json file;
    const char*    warning;
  };
  // Each variant is a full copy with one value changed, and all of them stay valid JSON. What is
  // tested is the check of version and types, not the parser.
  nlohmann::json v2 = good;
  v2 ["version"] = 2;
  nlohmann::json badSize = good;
  badSize ["manifests"][key]["size"] = "large";
  nlohmann::json badTime = good;
  badTime ["manifests"][key]["time"] = nlohmann::json::array ();
  nlohmann::json notObject = good;
  notObject ["manifests"] = nlohmann::json::array ();
  const variant_s variants [] = {
    { "version 2", v2, nullptr },
    { "a non-numeric size", badSize, "Ignoring the damaged Steam manifest cache: " },
    { "a time of another type", badTime, "Ignoring the damaged Steam manifest cache: " },
    { "manifests of another type", notObject, nullptr },
  };
  for (const variant_s& v : variants)
  {
    log.clear ();
    ASSERT_TRUE (ovtest::WriteFileText (data.cache (NARO_STEAM_MANIFEST_CACHE), v.file.dump ()));
    EXPECT_EQ (run (501), 1u) << v.what << ": the cache is empty, the manifest is read";
    // A wrong type inside an entry is reported, while another version or a "manifests" value that
    // is no object is passed over silently. Only whether warning is null matters here; its text is
    // not compared.
    EXPECT_EQ (log.has ("Ignoring the damaged Steam manifest cache: "), v.warning != nullptr) << v.what;
    EXPECT_EQ (ReadJson (data.cache (NARO_STEAM_MANIFEST_CACHE)), good) << v.what << ": rewritten as version 1";
  }

  // Entries of manifests that are no longer there go at the next save.
  nlohmann::json stale = good;
  stale ["manifests"]["c:\\gone\\appmanifest_1.acf"] = good ["manifests"][key];
  ASSERT_TRUE (ovtest::WriteFileText (data.cache (NARO_STEAM_MANIFEST_CACHE), stale.dump ()));
  // The entry for the real manifest still matches, so nothing is read from disk. The save must
  // nevertheless rewrite the file, or the stale entry would survive the comparison below.
  EXPECT_EQ (run (502), 0u);
  EXPECT_EQ (ReadJson (data.cache (NARO_STEAM_MANIFEST_CACHE)), good);
}

TEST (SteamManifestCache, OnlyWellFormedUtf8IsCached)
{
  struct case_s { const char* what; std::string text; bool ok; };
  // The accepted texts cover sequence lengths one to four. The refused ones break the rule in
  // different places: C3 needs one more byte and E2 82 one more, 80 cannot start a character, and
  // F8 is no valid lead even with four continuation bytes after it.
  const case_s cases [] = {
    { "ASCII", "\"A\" { }", true },
    { "two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", true },
    { "a Latin-1 byte", "Caf\xE9", false },
    { "a lead byte at the end", "ok\xC3", false },
    { "a cut three-byte sequence", "\xE2\x82", false },
    { "a lone continuation byte", "\x80", false },
    { "a five-byte lead", "\xF8\x80\x80\x80\x80", false },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (NARO_Steam_IsCacheableText (c.text), c.ok) << c.what;
}
