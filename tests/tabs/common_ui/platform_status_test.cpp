// The platform status panel's process table and slot warning; the snapshot side runs over
// Wine's Toolhelp with copies of the child fixture named like the watched clients.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <tabs/common_ui/naro_platform_status.h>
#include <utility/ov_utility/naro_util_process.h>

#include <map>

using namespace std::chrono_literals;

namespace
{
  // Answers for the fake elevation query, keyed by process id; each test that relies on them sets
  // the map itself.
  std::map<DWORD, int32_t> s_admin;
  int                      s_asked = 0;
  // An id missing from the map answers 0, and the lookup goes through count first so that asking
  // adds no entry. Every call is counted, which is how a test sees whether an id was asked again.
  int32_t _FakeAdmin (DWORD pid) { ++s_asked; return s_admin.count (pid) ? s_admin [pid] : 0; }

  // Compares the name exactly, case included. The result refers into the table, so it lasts only
  // while the table is not resized; an unknown name gives a static blank row, which outlives the
  // call.
  const NARO_WatchedProcess& _Row (const std::vector<NARO_WatchedProcess>& t, const wchar_t* exe)
  {
    for (const NARO_WatchedProcess& r : t)
      if (r.executable == exe)
        return r;
    static const NARO_WatchedProcess none ("", L"");
    return none;
  }
}

TEST (PlatformStatus, TableOrderAndNames)
{
  const std::vector<NARO_WatchedProcess> table = NARO_Status_MakeWatchedTable ();
  ASSERT_EQ (table.size (), 11u);
  EXPECT_EQ (table [0].executable, L"NAROsvc32.exe");
  EXPECT_EQ (table [1].executable, L"NAROsvc64.exe");
  EXPECT_EQ (table [8].executable, L"kitch.exe");
  EXPECT_EQ (table [10].executable, L"RTSS.exe");
  EXPECT_TRUE  (table [0].IsServiceHost ());
  EXPECT_FALSE (table [2].IsServiceHost ());
  EXPECT_EQ (table [7].GetDisplayName (), "itch.io");
}

TEST (PlatformStatus, SnapshotMarksRunningAndAsksElevationOncePerId)
{
  std::vector<NARO_WatchedProcess> table = NARO_Status_MakeWatchedTable ();
  s_admin = { { 20, 2 } };   // access denied
  s_asked = 0;
  const std::vector<naro_seen_process_s> seen = {
    { 10, L"steam.exe" }, { 11, L"STEAM.EXE" }, { 20, L"kitch.exe" }, { 30, L"NAROsvc64.exe" },
  };
  NARO_Status_ApplySnapshot (table, &seen, _FakeAdmin);
  EXPECT_TRUE (_Row (table, L"steam.exe").running);
  // Ids 10 and 11 differ only by the case of the name, so a match that ignored case could report
  // 11 here.
  EXPECT_EQ (_Row (table, L"steam.exe").pid, 10u);            // STEAM.EXE is not matched
  EXPECT_TRUE (_Row (table, L"itch.exe").running);            // "kitch.exe" holds "itch.exe"
  EXPECT_TRUE (_Row (table, L"kitch.exe").running);
  EXPECT_TRUE (_Row (table, L"itch.exe").elevated);           // denied counts as elevated
  EXPECT_FALSE (_Row (table, L"NAROsvc64.exe").elevated);
  EXPECT_FALSE (_Row (table, L"NAROsvc32.exe").running);
  // The count is remembered rather than fixed to a number: what matters is that the second,
  // identical snapshot adds nothing to it.
  const int asked = s_asked;

  // The same ids again: nothing asked; a failed snapshot: all stopped, ids and flags kept.
  NARO_Status_ApplySnapshot (table, &seen, _FakeAdmin);
  EXPECT_EQ (s_asked, asked);
  NARO_Status_ApplySnapshot (table, nullptr, _FakeAdmin);
  for (const NARO_WatchedProcess& r : table)
    EXPECT_FALSE (r.running);
  EXPECT_EQ (_Row (table, L"itch.exe").lastPid, 20u);
  EXPECT_TRUE (_Row (table, L"itch.exe").elevated);
}

TEST (PlatformStatus, SlotWarningOnlyWithSlotZeroFree)
{
  // A warning needs slot 0 free and a later slot taken: { 0, 0, 1, 0 } warns, { 1, 1, 0, 0 } does
  // not, and four free slots give nothing to warn about.
  struct case_s { bool slots [4]; bool warn; };
  const case_s cases [] = {
    { { false, false, true,  false }, true },
    { { true,  false, false, false }, false },
    { { true,  true,  false, false }, false },
    { { false, false, false, false }, false },
    { { false, false, false, true  }, true },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (NARO_Status_SlotWarning (c.slots), c.warn);
}

TEST (PlatformStatus, WineSnapshotSeesFixtureCopies)
{
  ovtest::TempDir dir (L"status");
  const std::wstring child = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_child.exe";
  // File names ignore case within a folder, so STEAM.EXE needs its own folder or it would
  // overwrite steam.exe.
  const std::wstring upper = dir / L"UP";
  ASSERT_TRUE (CreateDirectoryW (upper.c_str (), nullptr));
  struct copy_s { std::wstring path; ovtest::Process process; };
  std::vector<copy_s> copies;
  for (const std::wstring& path : { dir / L"steam.exe", dir / L"kitch.exe", dir / L"RTSS.exe", upper + L"\\STEAM.EXE" })
  {
    ASSERT_TRUE (ovtest::CopyFileTo (child, path));
    // The entry goes into the vector before its process starts, so the vector owns the running
    // child until the kill loop at the end.
    copies.push_back ({ path, ovtest::Process () });
    ASSERT_TRUE (copies.back ().process.start (path, L"\"" + path + L".txt\" 0 20000"));
  }
  std::vector<NARO_WatchedProcess> table = NARO_Status_MakeWatchedTable ();
  std::vector<naro_seen_process_s> seen;
  // A started child may not be in the first snapshot, so each attempt takes a new one and applies
  // it to the same table until the three rows run or ten seconds pass.
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    if (! NARO_Status_TakeSnapshot (seen))
      return false;
    NARO_Status_ApplySnapshot (table, &seen, NARO_Util_IsProcessAdmin);
    return _Row (table, L"steam.exe").running && _Row (table, L"kitch.exe").running && _Row (table, L"RTSS.exe").running;
  }, 10s));
  // copies [0] is steam.exe; the STEAM.EXE child has an id of its own, so equality shows which of
  // the two was matched.
  EXPECT_EQ (_Row (table, L"steam.exe").pid, copies [0].process.pid ());
  EXPECT_TRUE (_Row (table, L"itch.exe").running);
  for (copy_s& c : copies)
    c.process.kill ();
}
