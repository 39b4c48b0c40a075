// The itch scanner over fixture databases of both apps: keys and app ids, skipped caves,
// folders, candidates and the sandbox; the path forms all itch code uses.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <utility/ov_utility/naro_hash.h>

#include "itch_test_support.h"

#include <map>

using namespace itchtest;

namespace
{
  // Runs the scanner and indexes its itch records by key; entries of another type are dropped by
  // the cast. The map sorts keys as text and would fold equal keys into one entry, so the
  // duplicates are checked through their log lines.
  std::map<std::string, std::shared_ptr<app_record_itch_s>> Scan (void)
  {
    app_list_t list;
    NARO_itch_GetInstalledAppIDs (list);
    std::map<std::string, std::shared_ptr<app_record_itch_s>> out;
    for (const app_list_entry_t& e : list)
      if (auto r = std::dynamic_pointer_cast<app_record_itch_s> (e.second))
        out [r->key] = r;
    return out;
  }
  // The id expected for a key that is more than a game id, such as "1001-12": the low 32 bits of
  // its 64-bit FNV-1a hash, with 0 replaced by 1 so that an id is never 0.
  uint32_t Hashed (const std::string& key)
  {
    const uint32_t id = static_cast<uint32_t> (NARO_Util_FNV1a64 (std::string_view (key)));
    return id != 0 ? id : 1;
  }

  // The members are built before SetUp runs, so the application-data folders already point at the
  // test's own when the scanner state is reset.
  class ItchScan : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // Sqlite::Get has to come before the reset, since it copies the DLL into the system folder
      // where the scanner looks for it. A failure here is fatal and keeps the test body from
      // running, as no fixture database could be written.
      ASSERT_TRUE (Sqlite::Get ().ready ()) << "the test winsqlite3.dll did not load";
      NARO_itch_ResetSQLite ();
      NARO_itch_ResetState ();
    }
    // The scanner's state outlives a test, so it is cleared afterwards too.
    void TearDown (void) override { NARO_itch_ResetState (); }

    // One INSERT whose values follow the column order of the caves table in kSchema, so the two
    // must change together. The build id is fixed at 77, the id is also written as installed_at,
    // and null arguments become SQL NULL through Q.
    std::string Cave (const char* id, int64_t game, int64_t upload, const char* folder, const std::string& verdict,
                      const char* custom = nullptr, const char* settings = nullptr, const char* location = "L1")
    {
      // Installed in the order of the ids.
      return "INSERT INTO caves VALUES (" + Q (id) + "," + std::to_string (game) + "," + std::to_string (upload) +
             ",77," + Q (folder) + "," + Q (custom) + "," + Q (verdict.c_str ()) + "," + Q (location) + "," +
             Q (id) + "," + Q (settings) + ");";
    }

    ItchFolders     folders;
    // The path of install location L1. No game files are created in it, so the records come from
    // the databases alone.
    ovtest::TempDir games { L"itchgames" };
  };
}

// Scans twelve caves of itch and two of kitch. Eight become records and six are skipped: c03 and
// k2 as duplicates, c05 for its classification, c07 and c08 for want of a usable Windows
// candidate, c12 for its missing location.
TEST_F (ItchScan, CavesBecomeRecordsOrLoggedSkips)
{
  // Ends in a backslash, which the record's install_dir must not keep.
  const std::wstring custom = games.path () + L"\\custom\\place\\";
  // Games 1003 and 1009 have no row on purpose: c06 has to take its title from the folder name,
  // and c12 is skipped for its location. In c08 the flavor is spelled "Windows" and does not count
  // as "windows", so Flavours yields no record.
  const std::string  sql =
    "INSERT INTO install_locations VALUES ('L1'," + Q (games.path ()) + ");"
    "INSERT INTO games VALUES (1001,'Alpha','game','https://a.itch.io/alpha','cover.png','still.png');"
    "INSERT INTO games VALUES (1002,'Tune','soundtrack','','','');"
    "INSERT INTO games VALUES (1004,'Installer Only','game','','','');"
    "INSERT INTO games VALUES (1005,'Flavours','game','','','');"
    "INSERT INTO games VALUES (1006,'Custom','game','','c.png','');"
    "INSERT INTO games VALUES (1007,'Base','game','','','');"
    "INSERT INTO games VALUES (1008,'Open','game','','','');" +
    Cave ("c01", 1001, 11, "alpha", Verdict ("bin/alpha.exe")) +
    Cave ("c02", 1001, 12, "alpha-2", Verdict ("alpha.exe")) +
    Cave ("c03", 1001, 12, "alpha-3", Verdict ("alpha.exe")) +
    Cave ("c04", 0, 40, "zero", Verdict ("zero.exe")) +
    Cave ("c05", 1002, 50, "tune", Verdict ("tune.exe")) +
    Cave ("c06", 1003, 60, "Orphan Game", Verdict ("orphan.exe")) +
    Cave ("c07", 1004, 70, "inst", "{\"candidates\":[{\"flavor\":\"windows\",\"path\":\"setup.exe\",\"windowsInfo\":{\"installerType\":\"nsis\"}},"
                                   "{\"flavor\":\"windows\",\"path\":\"unins.exe\",\"windowsInfo\":{\"uninstaller\":true}}]}") +
    Cave ("c08", 1005, 80, "flav", "{\"candidates\":[{\"flavor\":\"Windows\",\"path\":\"a.exe\"},{\"flavor\":\"linux\",\"path\":\"a\"}]}") +
    Cave ("c09", 1006, 90, "ignored", Verdict ("c.exe"), OV_WideToUTF8 (custom).c_str ()) +
    Cave ("c10", 1007, 100, "base", "{\"basePath\":\"\",\"candidates\":[{\"flavor\":\"windows\",\"path\":\"b.exe\"}]}") +
    Cave ("c11", 1008, 110, "open", Verdict ("o.exe"), nullptr, "{\"sandbox\": false}") +
    Cave ("c12", 1009, 120, nullptr, Verdict ("n.exe"), nullptr, nullptr, nullptr);
  // makeDb returns an empty text on success, so a failing statement shows its SQLite error here.
  ASSERT_EQ (folders.makeDb ("itch", sql), "");
  ASSERT_TRUE (ovtest::WriteFileText (folders.prefs ("itch"), "{\"isolateApps\": true}"));
  // The same game in kitch: a new upload is another cave, a used one a duplicate.
  ASSERT_EQ (folders.makeDb ("kitch", "INSERT INTO install_locations VALUES ('L1'," + Q (games.path ()) + ");" +
                                      Cave ("k1", 1001, 13, "alpha-k", Verdict ("alpha.exe")) +
                                      Cave ("k2", 1001, 12, "alpha-k2", Verdict ("alpha.exe"))), "");

  // Has to exist before the scan, whose skip lines are checked below.
  ovtest::LogCapture log;
  const auto records = Scan ();

  std::vector<std::string> keys;
  for (const auto& [key, r] : records)
    keys.push_back (key);
  // The first cave of a game takes the bare game id, a further upload of it gets "game-upload",
  // and game 0 always has the upload added. So c01 is "1001", c02 is "1001-12" and c04 is "0-40".
  EXPECT_EQ (keys, (std::vector<std::string> { "0-40", "1001", "1001-12", "1001-13", "1003", "1006", "1007", "1008" }));

  const app_record_itch_s& alpha = *records.at ("1001");
  // A bare key needs no hash: the record id is the game id itself.
  EXPECT_EQ (alpha.id, 1001u);
  EXPECT_EQ (alpha.store, NARO_Store_itch);
  EXPECT_EQ (alpha.store_name, "itch.io");
  EXPECT_EQ (alpha.title_raw, "Alpha");
  EXPECT_EQ (alpha.install_dir, games.path () + L"\\alpha");
  // Location path, folder name and the candidate's "bin/alpha.exe" are joined, with the slash
  // turned into a backslash.
  EXPECT_EQ (alpha.launch_configs.at (0).executable_path, games.path () + L"\\alpha\\bin\\alpha.exe");
  EXPECT_EQ (alpha.launch_configs.at (0).executable, L"alpha.exe");
  EXPECT_TRUE (alpha.sandboxed) << "isolateApps";
  // The still cover wins over cover.png when both are given.
  EXPECT_EQ (alpha.cover_url, "still.png");
  EXPECT_EQ (alpha.cave_id, "c01");
  EXPECT_EQ (alpha.build_id, 77);
  EXPECT_EQ (alpha.app_name, "itch");

  EXPECT_EQ (records.at ("1001-12")->id, Hashed ("1001-12"));
  // Keys are shared by both apps. Game 1001 is already taken by itch, so kitch's upload 13 gets
  // the longer key, while app_name still tells which app owns the cave.
  EXPECT_EQ (records.at ("1001-13")->app_name, "kitch");
  EXPECT_EQ (records.at ("0-40")->id, Hashed ("0-40"));
  EXPECT_TRUE (log.has ("itch.io cave c03 is a duplicate of 1001-12; skipping..."));
  EXPECT_TRUE (log.has ("itch.io cave k2 is a duplicate of 1001-12; skipping..."));
  EXPECT_TRUE (log.has ("itch.io cave c05 (Tune) is classified as soundtrack; skipping..."));
  EXPECT_EQ (records.at ("1003")->title_raw, "Orphan Game") << "no game row: the folder's name";
  // An installer and an uninstaller are both Windows candidates, yet neither counts as the game's
  // executable.
  EXPECT_TRUE (log.has ("itch.io game Installer Only (" + OV_WideToUTF8 (games.path ()) + "\\inst) has no Windows executable; skipping..."));
  EXPECT_TRUE (log.has ("itch.io game Flavours ("));
  EXPECT_TRUE (log.has ("itch.io cave c12 has no install location; skipping..."));
  // The custom folder replaces both L1 and the folder name "ignored"; just the closing backslash
  // is dropped.
  EXPECT_EQ (records.at ("1006")->install_dir, games.path () + L"\\custom\\place") << "the custom folder as it is";
  EXPECT_EQ (records.at ("1006")->cover_url, "c.png") << "no still cover";
  EXPECT_EQ (records.at ("1007")->launch_configs.at (0).executable_path, games.path () + L"\\base\\b.exe")
    << "an empty base path leaves the install folder";
  EXPECT_FALSE (records.at ("1008")->sandboxed) << "the cave's setting overrides isolateApps";
}

// No database exists in the fresh folders. That must give no records, and each line logged has to
// keep a severity value of at least ovlog::debug.
TEST_F (ItchScan, NeitherAppGivesOnlyTheSectionHeaders)
{
  ovtest::LogCapture log;
  EXPECT_TRUE (Scan ().empty ());
  // Just the start of the line is compared, because the path after it changes with the temporary
  // folder.
  EXPECT_TRUE (log.has ("The itch database was not found: "));
  EXPECT_TRUE (log.has ("The kitch database was not found: "));
  for (const ovlog::Record& r : log.records ())
    EXPECT_GE (r.severity, ovlog::debug) << r.message;
  // The poll compares against the stored fingerprint: both headers, no rows.
  EXPECT_EQ (NARO_itch_GetFingerprint (), "itch:\nkitch:\n");
}

TEST (ItchPaths, JoinAndNormalise)
{
  struct Case { const wchar_t* base; const wchar_t* rel; const wchar_t* expect; };
  // Dot segments are resolved as text, and leading backslashes of the relative part are dropped,
  // so "\\x.exe" stays below the base. An empty relative part gives the base, and an empty base
  // gives an empty result instead of a bare relative path.
  const Case joins [] = {
    { L"C:\\Games\\G", L"./x.exe",   L"C:\\Games\\G\\x.exe" },
    { L"C:\\Games\\G", L"a/x.exe",   L"C:\\Games\\G\\a\\x.exe" },
    { L"C:\\Games\\G", L"a\\x.exe",  L"C:\\Games\\G\\a\\x.exe" },
    { L"C:\\Games\\G", L"./a/../a/x.exe", L"C:\\Games\\G\\a\\x.exe" },
    { L"C:\\Games\\G\\", L"\\\\x.exe", L"C:\\Games\\G\\x.exe" },
    { L"C:\\Games\\G", L"",          L"C:\\Games\\G" },
    { L"",             L"x.exe",     L"" },
  };
  for (const Case& c : joins)
    EXPECT_EQ (NARO_itch_JoinPath (c.base, c.rel), c.expect) << c.base << L" + " << c.rel;

  // A drive root keeps its backslash, because "C:" alone means the current folder on that drive.
  EXPECT_EQ (NARO_itch_NormalizePath (L"C:\\"), L"C:\\");
  EXPECT_EQ (NARO_itch_NormalizePath (L"C:/Games//G/"), L"C:\\Games\\G");
  EXPECT_EQ (NARO_itch_NormalizePath (L""), L"");
  // Unlike NARO_Store_NormalizePath, which strips outer blanks and quotes, this form keeps them;
  // trimming would name another folder.
  EXPECT_EQ (NARO_itch_NormalizePath (L"C:\\Games\\ G "), L"C:\\Games\\ G ") << "blanks are part of itch paths";
}
