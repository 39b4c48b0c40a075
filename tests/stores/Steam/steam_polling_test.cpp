// The polls of the Steam library folders and of the active Steam account (fake frame
// clock, real change notifications).
#include "harness/launcher/steam_test_support.h"

#include <utility/ov_utility/naro_messages.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using steamtest::DataFolder;
using steamtest::SteamFolder;

namespace
{
  // A message-only window that is never shown; it gives the polls a real HWND to set their wake-up
  // timers on. The tests declare it before the library, so it outlives the library object.
  class TimerWindow
  {
  public:
    TimerWindow (void) { hwnd = CreateWindowExW (0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr); }
    ~TimerWindow (void) { DestroyWindow (hwnd); }
    HWND hwnd = nullptr;
  };

  void SetClock (uint32_t ms) { NARO_CurrentTimeMs = ms; }

  // Polls at a fixed clock until library lib has noticed a change.
  bool WaitForNotice (NARO_SteamLibrary& lib, HWND wnd, int index)
  {
    // last_change doubles as the flag for a pending change, with 0 meaning none. The caller must
    // therefore have it at 0 and the clock at a nonzero time, or this returns at once or never
    // succeeds.
    if (! ovtest::WaitUntil ([&] { lib.PollLibraryChanges (wnd); return lib.libraries [index].last_change != 0; }, 10s))
      return false;
    // Let the notifications of the same write arrive (each waits for the change handle,
    // a bounded number of times).
    for (int i = 0; i < 50 && WaitForSingleObject (lib.libraries [index].watch.handle, 300) == WAIT_OBJECT_0; ++i)
      lib.PollLibraryChanges (wnd);
    return true;
  }

  // Library list entries: Lib1, Lib2, then the Steam folder.
  constexpr int  kLib2        = 1;
  // Each library has its own timer id, the base plus its index in the list, so one library's timer
  // can be killed without touching another's.
  const UINT_PTR kTimerOfLib2 = NARO_TIMER_STEAM_LIBRARY + kLib2;
}

TEST (SteamFolderPoll, ANewManifestCountsOnceAfterTheQuietPeriod)
{
  DataFolder  data;
  SteamFolder f;
  f.addManifest (1, 10, steamtest::Manifest (10, "Ten"));
  TimerWindow       window;
  NARO_SteamLibrary lib (f.steam ());

  EXPECT_FALSE (lib.PollLibraryChanges (window.hwnd)) << "before the first listing";
  NARO_UIFrameNumber = 700;
  SetClock (10000);
  std::vector<steam_manifest_entry_s> entries;
  lib.ListAppManifests (entries);
  EXPECT_FALSE (lib.PollLibraryChanges (nullptr)) << "no notification window yet";
  // The watches need both a listing and a window, so this is the first poll that can register
  // them. A manifest written before this point would raise no notice.
  EXPECT_FALSE (lib.PollLibraryChanges (window.hwnd)) << "registers the watches";
  ASSERT_TRUE (lib.libraries [kLib2].watch.isRegistered ());
  EXPECT_EQ (lib.libraries [kLib2].timer_id, kTimerOfLib2);
  // Later counts are taken relative to this one, because the listing above has already walked
  // every library.
  const uint32_t scans = lib.enumerations.load ();

  f.addManifest (2, 20, steamtest::Manifest (20, "Twenty"));
  ASSERT_TRUE (WaitForNotice (lib, window.hwnd, kLib2));
  EXPECT_EQ (lib.libraries [kLib2].last_change, 10000u);
  // KillTimer succeeds only for a timer that exists, so it serves as the test for one. It also
  // removes the timer, and the second notice below has to set it anew for the later check to mean
  // anything.
  EXPECT_TRUE (KillTimer (window.hwnd, kTimerOfLib2)) << "the wake-up timer was set";

  // Another change within the quiet period moves it.
  SetClock (11000);
  f.addManifest (2, 21, steamtest::Manifest (21, "Twenty-one"));
  lib.libraries [kLib2].last_change = 0;  // noticed again below, at the new time
  ASSERT_TRUE (WaitForNotice (lib, window.hwnd, kLib2));
  EXPECT_EQ (lib.libraries [kLib2].last_change, 11000u);
  // Measured from the second change, 13500 - 11000 = 2500, which is still quiet; one millisecond
  // more ends it. Measured from the first change it would be 3500, and this poll would already
  // have reported.
  SetClock (13500);
  EXPECT_FALSE (lib.PollLibraryChanges (window.hwnd)) << "2500 ms are not more than 2500 ms";
  EXPECT_EQ (lib.enumerations.load (), scans);
  SetClock (13501);
  EXPECT_TRUE (lib.PollLibraryChanges (window.hwnd));
  EXPECT_EQ (lib.libraries [kLib2].manifest_count, 2);
  EXPECT_EQ (lib.libraries [kLib2].last_change, 0u);
  EXPECT_FALSE (KillTimer (window.hwnd, kTimerOfLib2)) << "the poll killed its timer";
  EXPECT_FALSE (lib.PollLibraryChanges (window.hwnd)) << "true exactly once";
  EXPECT_EQ (lib.enumerations.load (), scans + 1) << "only the changed library was scanned";

  // The same number of manifests: rescanned, but no change to report.
  SetClock (20000);
  // Overwriting manifest 20 leaves the count at 2. Ten seconds later the library is scanned again,
  // but the poll compares counts and returns false, so an edited manifest is not reported as a
  // change.
  f.addManifest (2, 20, steamtest::Manifest (20, "Twenty, updated"));
  ASSERT_TRUE (WaitForNotice (lib, window.hwnd, kLib2));
  SetClock (30000);
  EXPECT_FALSE (lib.PollLibraryChanges (window.hwnd));
  EXPECT_EQ (lib.enumerations.load (), scans + 2);
}

TEST (SteamFolderPoll, ABusyLibraryLockIsCaughtUpLater)
{
  DataFolder  data;
  SteamFolder f;
  TimerWindow       window;
  NARO_SteamLibrary lib (f.steam ());
  NARO_UIFrameNumber = 800;
  // This lies 4096 ms below 2^31, and the 5000 ms added later carry the clock past it. The elapsed
  // time must still come out as 5000, which a signed comparison of the two times could get wrong.
  SetClock (0x7FFFF000u);
  std::vector<steam_manifest_entry_s> entries;
  lib.ListAppManifests (entries);
  lib.PollLibraryChanges (window.hwnd);

  f.addManifest (1, 10, steamtest::Manifest (10, "Ten"));
  ASSERT_TRUE (WaitForNotice (lib, window.hwnd, 0));  // Lib1

  // A listing on another thread holds the lock.
  HANDLE held = CreateEventW (nullptr, TRUE, FALSE, nullptr), release = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  // The lock has to be held by another thread: a critical section lets its owner enter again, so
  // holding it here would not block the poll. The limited wait lets the worker finish even if
  // release is never set.
  std::thread worker ([&] {
    EnterCriticalSection (&lib.LibraryLock ());
    SetEvent (held);
    WaitForSingleObject (release, 10000);
    LeaveCriticalSection (&lib.LibraryLock ());
  });
  ASSERT_EQ (WaitForSingleObject (held, 10000), WAIT_OBJECT_0);
  SetClock (0x7FFFF000u + 5000);
  EXPECT_FALSE (lib.PollLibraryChanges (window.hwnd)) << "the poll never waits for the lock";
  SetEvent (release);
  worker.join ();
  CloseHandle (held);
  CloseHandle (release);
  // The clock has not moved since the refused poll, so this result shows that the change stayed
  // pending and was not lost with the failed attempt.
  EXPECT_TRUE (lib.PollLibraryChanges (window.hwnd)) << "caught up at the next frame";
}

namespace
{
  constexpr const wchar_t* kActive = L"SOFTWARE\\Valve\\Steam\\ActiveProcess";

  void SetActive (const wchar_t* name, DWORD value)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, kActive, name, REG_DWORD, &value, sizeof (value));
  }

  class SteamUserPoll : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      m_saved = settings ().iSteamUser;
      RegDeleteTreeW (HKEY_CURRENT_USER, kActive);
      // Both users have options for the same app 10 but with different text, so the value that
      // ends up in the record tells whose file was loaded.
      for (uint32_t user : { 7u, 8u })
        steamtest::WriteFile (f.userFile (user, L"config\\localconfig.vdf"),
                              "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"Apps\" { \"10\" "
                              "{ \"LaunchOptions\" \"-user" + std::to_string (user) + "\" } } } } } }");
    }
    void TearDown (void) override
    {
      RegDeleteTreeW (HKEY_CURRENT_USER, kActive);
      RegDeleteKeyW (HKEY_CURRENT_USER, kActive);
      // The polls write the account both to the settings object and to the registry, so both are
      // put back for the tests that follow.
      settings ().iSteamUser = m_saved;
      settings ().regKVSteamUser.putValue (m_saved);
    }
    static NARO_RegistrySettings& settings (void) { return NARO_RegistrySettings::GetInstance (); }

    DataFolder  data;
    SteamFolder f;
    int         m_saved = 0;
  };
}

TEST_F (SteamUserPoll, AnotherAccountOrClientReloadsTheConfiguration)
{
  settings ().iSteamUser = 5;
  SetActive (L"ActiveUser", 7);
  SetActive (L"pid", 100);

  NARO_SteamLibrary     lib (f.steam ());
  EXPECT_EQ (lib.GetCurrentUserID (), 5u) << "before any poll: the setting";
  app_list_t            apps = steamtest::Records ({ 10 });
  std::set<std::string> tickets;
  // Set to a known answer so that the reset to -1, meaning not yet worked out, can be seen after
  // the poll.
  apps [0].second->launch_configs [0].branch_ok = 1;

  EXPECT_TRUE (lib.PollActiveUserChanges (&apps, &tickets)) << "the first poll reads at once";
  EXPECT_EQ (lib.GetCurrentUserID (), 7u);
  EXPECT_EQ (settings ().iSteamUser, 7);
  EXPECT_EQ (ovtest::ReadSettingDword (L"Steam User"), 7u);
  EXPECT_EQ (steamtest::Steam (apps [0]).launch_options, "-user7");
  EXPECT_EQ (apps [0].second->launch_configs [0].branch_ok, -1) << "worked out again for the new user";
  EXPECT_FALSE (lib.PollActiveUserChanges (&apps, &tickets)) << "no notification, nothing read";

  SetActive (L"ActiveUser", 8);
  // Registry notifications arrive some time after the write, so the poll is repeated. The one call
  // that returns true also ends the wait, and the reload is complete by then.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return lib.PollActiveUserChanges (&apps, &tickets); }, 10s));
  EXPECT_EQ (lib.GetCurrentUserID (), 8u);
  EXPECT_EQ (ovtest::ReadSettingDword (L"Steam User"), 8u);
  EXPECT_EQ (steamtest::Steam (apps [0]).launch_options, "-user8");

  // The client restarts with the same account.
  steamtest::Steam (apps [0]).launch_options.clear ();
  SetActive (L"pid", 101);
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return lib.PollActiveUserChanges (&apps, &tickets); }, 10s));
  EXPECT_EQ (steamtest::Steam (apps [0]).launch_options, "-user8");

  // Without the lists only the answer changes.
  SetActive (L"pid", 102);
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return lib.PollActiveUserChanges (nullptr, nullptr); }, 10s));
}

TEST_F (SteamUserPoll, NoActiveAccountMeansTheStoredOne)
{
  settings ().iSteamUser = 8;
  SetActive (L"ActiveUser", 0);
  SetActive (L"pid", 0);
  NARO_SteamLibrary lib (f.steam ());
  // An ActiveUser of 0 still counts as a successful first read and returns true, but the current
  // user falls back to the stored 8. With the key gone, as below, the poll returns false.
  EXPECT_TRUE (lib.PollActiveUserChanges (nullptr, nullptr));
  EXPECT_EQ (lib.GetCurrentUserID (), 8u);
  EXPECT_EQ (settings ().iSteamUser, 8) << "0 is never stored";

  // Steam never ran: nothing to read.
  RegDeleteTreeW (HKEY_CURRENT_USER, kActive);
  RegDeleteKeyW (HKEY_CURRENT_USER, kActive);
  settings ().iSteamUser = 3;
  NARO_SteamLibrary fresh (f.steam ());
  EXPECT_FALSE (fresh.PollActiveUserChanges (nullptr, nullptr));
  EXPECT_EQ (fresh.GetCurrentUserID (), 3u) << "the stored account";
}
