// The system's SQLite loaded once (missing library, missing export) and the read-only
// connection: failures, NULL columns, a writer's lock.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>

#include "itch_test_support.h"

#include <chrono>

using namespace itchtest;

namespace
{
  // Loads the real library from the system folder alone, so the case that uses it fails for the
  // missing export and not for the library.
  HMODULE _RealLibrary (const wchar_t* name) { return LoadLibraryExW (name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }
  // Hides a single export and resolves the others normally, to show that one gap is enough to
  // reject the library.
  FARPROC _WithoutErrmsg (HMODULE m, const char* name)
  {
    return std::string (name) == "sqlite3_errmsg" ? nullptr : GetProcAddress (m, name);
  }

  // Each test starts and ends with SQLite unloaded from the scanner's point of view, because the
  // outcome of loading is remembered between calls.
  class ItchDatabase : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ASSERT_TRUE (Sqlite::Get ().ready ()) << "the test winsqlite3.dll did not load";
      NARO_itch_ResetSQLite ();
    }
    void TearDown (void) override
    {
      // The tests hand over the address of a local loader, which is gone by now. It is taken out
      // first, so that the next load after the reset uses the default one.
      NARO_itch_SetLoader (nullptr);
      NARO_itch_ResetSQLite ();
    }
    ItchFolders folders;
  };
}

TEST_F (ItchDatabase, AMissingLibraryOrExportWarnsOnceAndListsNothing)
{
  // The database file exists, so the closed connections below come from the library and not from a
  // missing file.
  ASSERT_EQ (folders.makeDb ("itch", "INSERT INTO caves (id, game_id) VALUES ('c1', 5);"), "");
  struct Case { const char* why; naro_itch_loader_s loader; const char* warning; };
  const Case cases [] = {
    { "no library",       { NoLibrary, RealResolve },    "winsqlite3.dll is not available; itch.io games cannot be listed." },
    { "an export missing", { _RealLibrary, _WithoutErrmsg }, "winsqlite3.dll is missing expected exports; itch.io games cannot be listed." },
  };
  for (const Case& c : cases)
  {
    // Without this reset the second case would get the remembered failure of the first and its own
    // loader would not be asked.
    NARO_itch_ResetSQLite ();
    NARO_itch_SetLoader (&c.loader);
    ovtest::LogCapture log;
    // Two scans, one warning: the second has to take the remembered failure instead of loading and
    // warning again.
    for (int scan = 0; scan < 2; ++scan)
    {
      app_list_t list;
      NARO_itch_GetInstalledAppIDs (list);
      EXPECT_TRUE (list.empty ()) << c.why;
    }
    EXPECT_EQ (log.count (c.warning), 1u) << c.why;
    EXPECT_FALSE (NARO_itch_GetSQLite ().available) << c.why;
    itch_db_c db (folders.db ("itch"));
    EXPECT_FALSE (db.is_open ()) << c.why;
  }
}

TEST_F (ItchDatabase, FailuresNullColumnsAndClosedConnections)
{
  ovtest::LogCapture log;
  // A file that is no database opens, and fails at its first statement.
  const std::wstring junk = folders.db ("itch") + L".junk";
  storetest::MakeFile (junk, std::string (4096, 'x'));
  {
    itch_db_c db (junk);
    int       rows = 0;
    EXPECT_FALSE (db.query ("SELECT id FROM caves", [&] (sqlite3_stmt*) { ++rows; }));
    EXPECT_EQ (rows, 0);
    EXPECT_TRUE (log.has ("itch.io database query failed: ")) << "the library's message follows";
  }

  ASSERT_EQ (folders.makeDb ("itch", "INSERT INTO caves (id) VALUES ('c1');"), "");
  {
    itch_db_c   db (folders.db ("itch"));
    ASSERT_TRUE (db.is_open ());
    // Neither start value is what a NULL column gives, so 0 and the empty string prove that the
    // callback ran and wrote both.
    std::string text = "unset";
    int64_t     number = -1;
    EXPECT_TRUE (db.query ("SELECT game_id, verdict FROM caves", [&] (sqlite3_stmt* st) {
      number = db.column_int64 (st, 0);
      text   = db.column_text (st, 1);
    }));
    EXPECT_EQ (number, 0);
    EXPECT_EQ (text, "");
    EXPECT_FALSE (db.query ("SELECT * FROM no_such_table", [] (sqlite3_stmt*) { }));
  }

  // The failed queries above have logged messages, which would spoil the check for silence.
  log.clear ();
  // No database was made for kitch.
  itch_db_c missing (folders.db ("kitch"));
  EXPECT_FALSE (missing.is_open ());
  EXPECT_FALSE (missing.query ("SELECT 1", [] (sqlite3_stmt*) { }));
  EXPECT_TRUE (log.messages ().empty ()) << "a missing file and a closed connection say nothing";
}

TEST_F (ItchDatabase, AReadWaitsForAWritersLock)
{
  ASSERT_EQ (folders.makeDb ("itch", "INSERT INTO caves (id) VALUES ('c1');"), "");
  Sqlite&  s      = Sqlite::Get ();
  sqlite3* writer = s.openWriter (folders.db ("itch"));
  ASSERT_NE (writer, nullptr);
  // The transaction stays open after this call, so the lock lasts and c2 stays uncommitted until
  // the COMMIT below.
  ASSERT_EQ (s.execOn (writer, "BEGIN EXCLUSIVE; INSERT INTO caves (id) VALUES ('c2');"), "");

  // While the writer holds its lock the read waits out the busy time-out before it gives
  // up (SQLite needs the lock to read the schema, so preparing fails); after the commit
  // it sees both rows.
  ovtest::LogCapture log;
  int  rows  = 0;
  auto start = std::chrono::steady_clock::now ();
  {
    // The inner scope closes this reader before the writer commits.
    itch_db_c db (folders.db ("itch"));
    EXPECT_FALSE (db.query ("SELECT id FROM caves", [&] (sqlite3_stmt*) { ++rows; }));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now () - start);
  EXPECT_EQ (rows, 0);
  // The 100 ms allow for timer inaccuracy; a read that gave up at once would fall far below the
  // bound.
  EXPECT_GE (waited.count (), NARO_itch_BusyTimeoutMs - 100) << "the read waited for the lock";
  EXPECT_TRUE (log.has ("itch.io database query failed: database is locked"));

  ASSERT_EQ (s.execOn (writer, "COMMIT;"), "");
  s.close (writer);
  itch_db_c db (folders.db ("itch"));
  EXPECT_TRUE (db.query ("SELECT id FROM caves", [&] (sqlite3_stmt*) { ++rows; }));
  // The refused read added no rows, so the count is that of this query alone: c1 and the newly
  // committed c2.
  EXPECT_EQ (rows, 2);
}
