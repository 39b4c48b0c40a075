// The itch install-change poll: stamps before fingerprints, one report per change, the
// five-second throttle on the frame clock (also across its wrap).
#include <gtest/gtest.h>

#include <harness/harness.h>

#include "itch_test_support.h"

#include <stores/itch/itch_scan_state.h>

using namespace itchtest;
using namespace storetest;

namespace
{
  class ItchPoll : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ASSERT_TRUE (Sqlite::Get ().ready ()) << "the test winsqlite3.dll did not load";
      NARO_itch_ResetSQLite ();
      NARO_itch_ResetState ();
      clock.set (100000);
      ASSERT_EQ (folders.makeDb ("itch", "INSERT INTO install_locations VALUES ('L1','C:\\Games');"
                                         "INSERT INTO caves (id, game_id, install_folder_name, install_location_id, verdict)"
                                         " VALUES ('c1', 1, 'one', 'L1', " + Q (Verdict ("one.exe").c_str ()) + ");"), "");
    }
    void TearDown (void) override { NARO_itch_ResetState (); }

    void ScanNow (void)
    {
      app_list_t list;
      NARO_itch_GetInstalledAppIDs (list);
    }
    // The next poll, after the throttle has passed.
    bool PollLater (void)
    {
      clock.advance (NARO_itch_PollIntervalMs + 1);
      return NARO_itch_PollInstallChanges ();
    }
    static std::string Exec (const std::wstring& db, const std::string& sql) { return Sqlite::Get ().exec (db, sql); }

    FrameClock  clock;
    ItchFolders folders;
  };
}

TEST_F (ItchPoll, ReportsEachCaveChangeOnceAndIgnoresRewrites)
{
  EXPECT_FALSE (NARO_itch_PollInstallChanges ()) << "no scan yet";
  ASSERT_EQ (Exec (folders.db ("itch"), "INSERT INTO caves (id, game_id) VALUES ('c9', 9);"), "");
  EXPECT_FALSE (PollLater ()) << "still no scan";

  ScanNow ();
  EXPECT_FALSE (PollLater ()) << "nothing changed";

  // A rewrite that changes no cave: stamps move, the fingerprint stays.
  ASSERT_EQ (Exec (folders.db ("itch"), "CREATE TABLE other (x); INSERT INTO other VALUES (1);"), "");
  EXPECT_FALSE (PollLater ());
  // The stamps were stored: the next poll does not open the database (a broken library
  // would show as no rows, and so as a change).
  const naro_itch_loader_s none { NoLibrary, RealResolve };
  NARO_itch_SetLoader (&none);
  NARO_itch_ResetSQLite ();
  EXPECT_FALSE (PollLater ()) << "unchanged files: the database is not read";
  NARO_itch_SetLoader (nullptr);
  NARO_itch_ResetSQLite ();

  ASSERT_EQ (Exec (folders.db ("itch"), "INSERT INTO caves (id, game_id) VALUES ('c2', 2);"), "");
  EXPECT_TRUE (PollLater ()) << "a new cave";
  EXPECT_FALSE (PollLater ()) << "reported once";

  // The sandbox preference turns the section header.
  ASSERT_TRUE (ovtest::WriteFileText (folders.prefs ("itch"), "{\"isolateApps\":true}"));
  EXPECT_TRUE (PollLater ());
  EXPECT_EQ (NARO_itch_GetFingerprint ().rfind ("itch:sandboxed\n", 0), 0u);

  // kitch appears: its "-|" stamps change and its section gains rows.
  ASSERT_EQ (folders.makeDb ("kitch", "INSERT INTO caves (id, game_id) VALUES ('k1', 3);"), "");
  EXPECT_TRUE (PollLater ());
  EXPECT_NE (NARO_itch_GetFingerprint ().find ("kitch:\nk1|"), std::string::npos);
}

TEST_F (ItchPoll, ThrottleOnTheFrameClockAlsoAcrossItsWrap)
{
  ScanNow ();
  struct Case { const char* why; uint32_t start; uint32_t step; bool secondRuns; };
  const Case cases [] = {
    { "within 5000 ms",             100000u,      4999, false },
    { "after 5000 ms",              100000u,      5001, true  },
    { "past 2^31",                  0x80000010u,  5001, true  },
    { "across the wrap",            0xFFFFF000u,  5001, true  },
    { "across the wrap, too soon",  0xFFFFF000u,  4999, false },
  };
  for (const Case& c : cases)
  {
    NARO_itch_ResetState ();
    ScanNow ();
    clock.set (c.start);
    // The first check runs at once whatever the clock says (a stored 0 is "never").
    ASSERT_EQ (Exec (folders.db ("itch"), "INSERT INTO caves (id) VALUES ('a" + std::to_string (c.start) + std::to_string (c.step) + "');"), "");
    EXPECT_TRUE (NARO_itch_PollInstallChanges ()) << c.why << ": first check";
    ASSERT_EQ (Exec (folders.db ("itch"), "INSERT INTO caves (id) VALUES ('b" + std::to_string (c.start) + std::to_string (c.step) + "');"), "");
    clock.advance (c.step);
    EXPECT_EQ (NARO_itch_PollInstallChanges (), c.secondRuns) << c.why;
  }
}

TEST_F (ItchPoll, ScanAndPollFingerprintsAgree)
{
  ASSERT_EQ (Exec (folders.db ("itch"), "INSERT INTO caves VALUES ('c0', 5, 6, 7, 'f', 'C:\\x', '{}', 'L1', '0', '{\"sandbox\":true}');"
                                        "INSERT INTO caves (id) VALUES ('a-null');"), "");
  ScanNow ();
  std::string stored;
  {
    itch_scan_state_s& s = NARO_itch_ScanState ();
    std::lock_guard<std::mutex> lock (s.lock);
    stored = s.fingerprint;
  }
  EXPECT_EQ (stored, NARO_itch_GetFingerprint ());
  EXPECT_EQ (stored, "itch:\na-null|||||||\nc0|7|f|C:\\x|{}|C:\\Games|{\"sandbox\":true}|\n"
                     "c1||one||" + Verdict ("one.exe") + "|C:\\Games||\nkitch:\n");
}
