// EA uninstall entries in the prefix's registry (both views), their cache and the
// install-change poll on the frame clock.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <stores/EA/ea_library.h>
#include <utility/games/naro_library_files.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "harness/launcher/stores_test_support.h"

#include <nlohmann/json.hpp>

using namespace storetest;
using nlohmann::json;

namespace
{
  // The folder after EAInstaller is Test Game, which is what the tests expect back as
  // installer_folder. That folder is also what marks a command as EA's, so keys meant to be
  // rejected use a path without it.
  constexpr const wchar_t* kEAUninstallCommand = L"\"C:\\Program Files\\Electronic Arts\\EA Desktop\\EAInstaller\\Test Game\\Cleanup.exe\" uninstall";

  // Clears the EA module's state on both sides of each test, so entries held in memory by one test
  // cannot answer for the registry in the next. The reset leaves the cache file alone, which the
  // tests use to imitate a restart.
  class EAUninstall : public ::testing::Test
  {
  protected:
    void SetUp (void) override { NARO_EA_ResetState (); }
    void TearDown (void) override { NARO_EA_ResetState (); }

    // The result points into the vector passed in, so the caller must keep that vector alive while
    // using the entry. Calls that pass a temporary may only compare the result with nullptr within
    // the same expression.
    static const ea_uninstall_entry_s* Find (const std::vector<ea_uninstall_entry_s>& entries, const std::wstring& key)
    {
      for (const ea_uninstall_entry_s& e : entries)
        if (e.key == key)
          return &e;
      return nullptr;
    }
    // Reads the cache file itself rather than the module's memory, so it shows what the next start
    // would find.
    static json Cache (void) { return NARO_Library_ReadCache (NARO_EA_UninstallCache); }

    librarytest::DataFolder data;
    UninstallKeys           keys;
  };
}

TEST (EAUninstallText, InstallerFolder)
{
  // The name is the path component after EAInstaller. It ends at the next backslash, so the
  // executable and its argument do not become part of it.
  EXPECT_EQ (NARO_EA_InstallerFolder (L"C:\\EA\\EAInstaller\\Game One\\Cleanup.exe uninstall"), L"Game One");
  // The marker matches in lower case too, and the name may end with the string instead of a
  // backslash.
  EXPECT_EQ (NARO_EA_InstallerFolder (L"C:\\EA\\eainstaller\\Game One"), L"Game One");
  // A folder called Installer is not the marker, and the result is then empty.
  EXPECT_EQ (NARO_EA_InstallerFolder (L"C:\\EA\\Installer\\Game One"), L"");
}

TEST_F (EAUninstall, ReadsBothViewsAndDropsARepeatedLocation)
{
  // This location carries quotes and a trailing backslash, both of which must be gone from the
  // entry that comes back.
  const std::wstring first  = keys.add (L"case32", KEY_WOW64_32KEY, kEAUninstallCommand, L"\"C:\\EA Games\\Case Game\\\"", L"Case Game",
                                        L"C:\\EA Games\\Case Game\\Game.exe,0");
  // The same location once case, quotes and the trailing backslash are set aside. The entry from
  // the 32-bit view is kept and this one is dropped.
  const std::wstring second = keys.add (L"case64", KEY_WOW64_64KEY, kEAUninstallCommand, L"c:\\ea games\\case game", L"Case Game");
  const std::wstring other  = keys.add (L"notea", KEY_WOW64_64KEY, L"C:\\Other\\uninst.exe", L"C:\\Other");

  // Kept in a named vector because e is read on several lines below.
  const auto entries = NARO_EA_GetUninstallEntries ();
  const ea_uninstall_entry_s* e = Find (entries, first);
  ASSERT_NE (e, nullptr);
  EXPECT_EQ (e->install_location, L"C:\\EA Games\\Case Game");
  EXPECT_EQ (e->display_name, L"Case Game");
  EXPECT_EQ (e->display_icon, L"C:\\EA Games\\Case Game\\Game.exe,0");
  EXPECT_EQ (e->installer_folder, L"Test Game");
  EXPECT_EQ (Find (entries, second), nullptr);
  EXPECT_EQ (Find (entries, other), nullptr);

  const json cache = Cache ();
  ASSERT_TRUE (cache.is_object ());
  EXPECT_EQ (cache ["version"], 1);
  // An EA entry is stored as five values: the write time first, the install location second, then
  // the remaining strings.
  EXPECT_EQ (cache ["views"]["32"][OV_WideToUTF8 (first)].size (), 5u);
  EXPECT_EQ (cache ["views"]["32"][OV_WideToUTF8 (first)][0].get<uint64_t> (), UninstallKeys::writeTime (first, KEY_WOW64_32KEY));
#if defined(_WIN64)
  // A key that is not EA's is cached too, with one value instead of five, so it need not be read
  // again while it stays unchanged.
  EXPECT_EQ (cache ["views"]["64"][OV_WideToUTF8 (other)].size (), 1u);
#endif
}

TEST_F (EAUninstall, UnchangedWriteTimesAreNotReadAgainAndChangesReplaceTheCachedValue)
{
  const std::wstring key = keys.add (L"changes", KEY_WOW64_32KEY, kEAUninstallCommand, L"C:\\EA Games\\Changes");
  ASSERT_NE (Find (NARO_EA_GetUninstallEntries (), key), nullptr);

  // Created after the first read, so the count that read logged cannot satisfy the check below.
  ovtest::LogCapture log;
  ASSERT_NE (Find (NARO_EA_GetUninstallEntries (), key), nullptr);
  EXPECT_TRUE (log.has ("(0 of them new or changed)")) << (log.messages ().empty () ? "" : log.messages ().back ());

  // The start after this one reads the file again and still reads nothing.
  NARO_EA_ResetState ();
  // Without this the line logged before the reset would still match, and the check would prove
  // nothing about the cache file.
  log.clear ();
  ASSERT_NE (Find (NARO_EA_GetUninstallEntries (), key), nullptr);
  EXPECT_TRUE (log.has ("(0 of them new or changed)"));

  // The new command has no EAInstaller folder, so the key stops being an EA entry while its
  // location stays the same.
  UninstallKeys::set (key, KEY_WOW64_32KEY, L"UninstallString", L"C:\\Other\\uninst.exe");
  // Changes are recognised by comparing write times, so the scan must wait until the key's time
  // differs from the cached one. With equal times the old command would be believed.
  ovtest::WaitUntil ([&] { return UninstallKeys::writeTime (key, KEY_WOW64_32KEY) != Cache ()["views"]["32"][OV_WideToUTF8 (key)][0].get<uint64_t> (); },
                     std::chrono::seconds (5));
  log.clear ();
  EXPECT_EQ (Find (NARO_EA_GetUninstallEntries (), key), nullptr);
#if defined(_WIN64)
  EXPECT_TRUE (log.has ("(1 of them new or changed)"));
#else
  // A 32-bit system has one view: both passes see the key and read it.
  EXPECT_TRUE (log.has ("(2 of them new or changed)"));
#endif
  // The five cached values have shrunk to one, so the old location cannot come back at a later
  // start.
  EXPECT_EQ (Cache ()["views"]["32"][OV_WideToUTF8 (key)].size (), 1u);
}

TEST_F (EAUninstall, ACacheOfAnotherVersionIsIgnoredAndRewritten)
{
  const std::wstring key   = keys.add (L"version", KEY_WOW64_32KEY, kEAUninstallCommand, L"C:\\EA Games\\Real");
  // The real write time goes into the stale cache, which leaves the version number as the only
  // ground for refusing it.
  const uint64_t     write = UninstallKeys::writeTime (key, KEY_WOW64_32KEY);
  json stale = { { "version", 2 }, { "views", { { "32", { { OV_WideToUTF8 (key), json::array ({ write, "C:\\Cached", "", "", "" }) } } } } } };
  // Written before the first scan of this test, so that scan is the one that loads it.
  NARO_Library_WriteCache (NARO_EA_UninstallCache, stale);

  const ea_uninstall_entry_s* e = nullptr;
  const auto entries = NARO_EA_GetUninstallEntries ();
  e = Find (entries, key);
  ASSERT_NE (e, nullptr);
  EXPECT_EQ (e->install_location, L"C:\\EA Games\\Real");
  EXPECT_EQ (Cache ()["version"], 1);

  // The same cache as version 1 is believed (the write time matches).
  stale ["version"] = 1;
  NARO_Library_WriteCache (NARO_EA_UninstallCache, stale);
  // Drops the entries held in memory. Otherwise the rewritten file would not be consulted.
  NARO_EA_ResetState ();
  const auto again = NARO_EA_GetUninstallEntries ();
  e = Find (again, key);
  ASSERT_NE (e, nullptr);
  // This location exists only in the cache file, so seeing it proves that the registry value was
  // not read.
  EXPECT_EQ (e->install_location, L"C:\\Cached");
}

TEST_F (EAUninstall, AnEntryWithoutInstallLocationIsDroppedWithAWarning)
{
  // The command passes the EA check, so the missing location is the only reason to drop the entry.
  const std::wstring key = keys.add (L"nolocation", KEY_WOW64_32KEY, kEAUninstallCommand, nullptr, L"Nowhere");
  ovtest::LogCapture log;
  EXPECT_EQ (Find (NARO_EA_GetUninstallEntries (), key), nullptr);
  EXPECT_TRUE (log.has ("EA uninstall entry " + OV_WideToUTF8 (key) + " has no InstallLocation; skipping..."));
}

// ---- The poll ----------------------------------------------------------------------------------

namespace
{
  // Adds a controllable frame clock to the EA fixture. A poll reports nothing until a scan has
  // run, so tests that expect a change call Scan first.
  class EAPoll : public EAUninstall
  {
  protected:
    // Polls every interval + 1 ms of the frame clock until one reports a change or the
    // deadline passes (the registry's notification arrives on its own time).
    bool PollUntilChange (void)
    {
      // The condition has a side effect: each attempt moves the frame clock past the interval, so
      // no attempt is throttled. The ten seconds are real time and do not depend on that clock.
      return ovtest::WaitUntil ([&] {
        clock.advance (NARO_EA_PollIntervalMs + 1);
        return NARO_EA_PollInstallChanges ();
      }, std::chrono::seconds (10));
    }
    void Scan (void)
    {
      // The list is thrown away; the scan is run for its effect on the poll.
      app_list_t list;
      NARO_EA_GetInstalledAppIDs (list);
    }
    FrameClock clock;
  };
}

TEST_F (EAPoll, NothingBeforeTheFirstScanThenOneChangePerNewEntry)
{
  clock.set (100000);
  EXPECT_FALSE (NARO_EA_PollInstallChanges ());   // creates the watches
  keys.add (L"early", KEY_WOW64_32KEY, kEAUninstallCommand, L"C:\\EA Games\\Early");
  // Each round is past the interval, so it is the missing scan and not the throttle that keeps the
  // result false.
  for (int i = 0; i < 4; ++i)
  {
    clock.advance (NARO_EA_PollIntervalMs + 1);
    EXPECT_FALSE (NARO_EA_PollInstallChanges ()) << "no scan has run yet";
  }

  Scan ();
  keys.add (L"later", KEY_WOW64_32KEY, kEAUninstallCommand, L"C:\\EA Games\\Later");
  EXPECT_TRUE (PollUntilChange ());
  // Past the interval again, so the false below means there is no second report rather than a poll
  // that came too early.
  clock.advance (NARO_EA_PollIntervalMs + 1);
  EXPECT_FALSE (NARO_EA_PollInstallChanges ()) << "the change was reported once";
}

TEST_F (EAPoll, ThrottledToTheIntervalAcrossTheClockWrap)
{
  Scan ();
  // 0xFFFFF000 lies 4096 ms before the 32-bit clock wraps. The poll that follows starts the
  // interval at this time.
  clock.set (0xFFFFF000u);
  EXPECT_FALSE (NARO_EA_PollInstallChanges ());
  keys.add (L"wrap", KEY_WOW64_32KEY, kEAUninstallCommand, L"C:\\EA Games\\Wrap");
  // Let the notification arrive while every poll stays inside the interval.
  for (uint32_t t : { 1000u, 3000u, 5000u })
  {
    // The sum wraps for t = 5000, giving 904. Elapsed time must therefore be an unsigned
    // difference, because comparing the raw times would make this poll look far in the past or
    // future.
    clock.set (0xFFFFF000u + t);
    EXPECT_FALSE (NARO_EA_PollInstallChanges ()) << t;
  }
  clock.set (0xFFFFF000u + NARO_EA_PollIntervalMs + 1);   // past 2^32
  EXPECT_LT (clock.now (), 0x1000u);
  // If the notification has not arrived yet, the first poll may return false, and the helper then
  // goes on polling.
  EXPECT_TRUE (NARO_EA_PollInstallChanges () || PollUntilChange ());
}
