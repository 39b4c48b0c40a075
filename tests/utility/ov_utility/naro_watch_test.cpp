/*
 * Exercises the per-tab wait lists and the directory and registry watches against real Win32
 * events, a temporary folder and registry keys made for the purpose. The lists and the program
 * hooks are shared by the whole process, so cases that count entries clear the lists first, and
 * the case that changes the hooks puts the saved ones back. Change notifications arrive with a
 * delay, so most expected ones are polled for with a limit of five seconds. A true answer from
 * isSignaled uses up the change it reports, which is why the order of the polls matters.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <utility/ov_utility/naro_program_hooks.h>
#include <utility/ov_utility/naro_watch.h>

using namespace std::chrono_literals;

namespace
{
  struct Events
  {
    // Unnamed auto-reset events that start unsignaled. The tests only need distinct, valid handle
    // values and never signal them.
    explicit Events (size_t n) { for (size_t i = 0; i < n; ++i) h.push_back (CreateEventW (nullptr, FALSE, FALSE, nullptr)); }
    // The handle leaves the lists before it is closed, because Windows may give a closed handle's
    // value to a new object. As a destructor this also runs when an ASSERT leaves the test early.
    ~Events (void) { for (HANDLE e : h) { NARO_Util_RemoveWatchHandle (e, NARO_Tab_All); CloseHandle (e); } }
    std::vector<HANDLE> h;
  };

  void ClearLists (void) { for (auto& l : NARO_WaitLists ()) l.clear (); }
}

TEST (NARO_WaitLists, AddRemoveAndLimits)
{
  ovtest::LogCapture log;
  ClearLists ();
  // 63 events fill one list and the last one is the handle that finds no room.
  Events ev (64);
  auto& lists = NARO_WaitLists ();

  EXPECT_TRUE (NARO_Util_AddWatchHandle (ev.h [0], NARO_Tab_Library));
  EXPECT_TRUE (NARO_Util_AddWatchHandle (ev.h [0], NARO_Tab_Library)) << "a duplicate is no failure";
  EXPECT_EQ (lists [1].size (), 1u) << "duplicates kept once";

  EXPECT_FALSE (NARO_Util_AddWatchHandle (nullptr, NARO_Tab_Library));
  EXPECT_FALSE (NARO_Util_AddWatchHandle (INVALID_HANDLE_VALUE, NARO_Tab_Library));
  EXPECT_FALSE (NARO_Util_AddWatchHandle (ev.h [1], NARO_Tab_None)) << "tab 0 is no list";
  // The refused call must leave no trace in any list, list 0 included.
  for (const auto& l : lists) EXPECT_EQ (std::count (l.begin (), l.end (), ev.h [1]), 0);

  // ev.h [0] is already in the list, so indexes 1 to 62 add 62 handles and bring it to 63.
  for (size_t i = 1; i < 63; ++i)
    ASSERT_TRUE (NARO_Util_AddWatchHandle (ev.h [i], NARO_Tab_Library));
  ASSERT_EQ (lists [1].size (), 63u);
  EXPECT_FALSE (NARO_Util_AddWatchHandle (ev.h [63], NARO_Tab_Library)) << "the 64th does not fit";
  EXPECT_TRUE (log.has ("The wait list of tab 1 is full (63 handles); the new watch will only be noticed"));

  // Tab 7 fills every list with room; the full one makes the result false.
  EXPECT_FALSE (NARO_Util_AddWatchHandle (ev.h [63], NARO_Tab_All));
  // A false result for all tabs means that at least one list had no room, not that nothing was
  // added: the lists that took the handle keep it. Only list 1, filled above, is without it.
  for (size_t i = 0; i < lists.size (); ++i)
    EXPECT_EQ (std::count (lists [i].begin (), lists [i].end (), ev.h [63]), i == 1 ? 0 : 1) << "list " << i;

  NARO_Util_RemoveWatchHandle (ev.h [63], NARO_Tab_None);
  EXPECT_EQ (std::count (lists [2].begin (), lists [2].end (), ev.h [63]), 1) << "removing with tab 0 does nothing";
  // List 1 never held this handle, so this also covers removal from a list where it is absent.
  NARO_Util_RemoveWatchHandle (ev.h [63], NARO_Tab_All);
  for (const auto& l : lists) EXPECT_EQ (std::count (l.begin (), l.end (), ev.h [63]), 0);
  ClearLists ();
}

TEST (NARO_WaitLists, TheProgramsSlotCountLimitsEachList)
{
  ovtest::LogCapture log;
  ClearLists ();
  Events ev (3);
  // A copy by value, taken before the hooks change, so that the end of the test can restore what
  // was set before it.
  const NARO_ProgramHooks_s saved = NARO_ProgramHooks ();
  NARO_ProgramHooks_s hooks;
  // With two slots the first two handles fit and the third is refused, and the logged count
  // follows the program's number instead of 63.
  hooks.waitListSlots = 2;
  NARO_SetProgramHooks (&hooks);

  EXPECT_TRUE  (NARO_Util_AddWatchHandle (ev.h [0], NARO_Tab_Monitor));
  EXPECT_TRUE  (NARO_Util_AddWatchHandle (ev.h [1], NARO_Tab_Monitor));
  EXPECT_FALSE (NARO_Util_AddWatchHandle (ev.h [2], NARO_Tab_Monitor));
  EXPECT_TRUE  (log.has ("The wait list of tab 2 is full (2 handles)"));

  hooks.waitListSlots   = 500;      // more than the idle wait can take
  hooks.mainWindowClass = nullptr;  // a name left null reads as the launcher's
  hooks.appUserModelId  = nullptr;
  NARO_SetProgramHooks (&hooks);
  // The requested 500 is cut down to the maximum instead of being used as given.
  EXPECT_EQ (NARO_WaitListSlots (), NARO_WAIT_LIST_MAX);
  EXPECT_STREQ (NARO_MainWindowClass (), L"NARO_ImGuiWindow");
  EXPECT_STREQ (NARO_AppUserModelId (), NARO_APP_USER_MODEL_ID);

  NARO_SetProgramHooks (nullptr);
  EXPECT_EQ (NARO_WaitListSlots (), 63u) << "the launcher's count without a program's";
  NARO_SetProgramHooks (&saved);
  ClearLists ();
}

TEST (NARO_DirectoryWatch, FirstPollRegistersThenOncePerBatch)
{
  ClearLists ();
  ovtest::TempDir dir (L"watch");
  NARO_DirectoryWatch w;
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"before.txt", "x"));
  // Only this call passes the folder, tab and filter. The later polls pass an empty path and
  // zeros, and work from the registration that the watch already holds.
  EXPECT_FALSE (w.isSignaled (dir.path (), NARO_Tab_Monitor, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME)) << "first poll registers";
  ASSERT_TRUE (w.isRegistered ());
  EXPECT_EQ (NARO_WaitLists () [2].size (), 1u) << "the handle joined its tab's list";
  EXPECT_FALSE (w.isSignaled ({}, NARO_Tab_None, FALSE, 0)) << "the change before registering is not seen";

  ASSERT_TRUE (ovtest::WriteFileText (dir / L"a.txt", "a"));
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"b.txt", "b"));
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return w.isSignaled ({}, NARO_Tab_None, FALSE, 0); }, 5s));
  // The batch is consumed: without a new change, no further true.
  Sleep (100);
  while (w.isSignaled ({}, NARO_Tab_None, FALSE, 0)) Sleep (100);  // the two writes may land as two batches
  EXPECT_FALSE (w.isSignaled ({}, NARO_Tab_None, FALSE, 0));

  // Moving hands over the registration together with the path. The source must end up empty, or
  // two objects would answer for the same handle.
  NARO_DirectoryWatch moved (std::move (w));
  EXPECT_FALSE (w.isRegistered ());
  EXPECT_TRUE (w.getPath ().empty ());
  EXPECT_TRUE (moved.isRegistered ());
  moved.reset ();
  EXPECT_TRUE (NARO_WaitLists () [2].empty ()) << "reset leaves the list";
}

TEST (NARO_DirectoryWatch, EmptyPathRegistersNothing)
{
  ovtest::LogCapture log;
  NARO_DirectoryWatch w;
  w.registerNotify (L"", NARO_Tab_Library, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  EXPECT_FALSE (w.isRegistered ());
  EXPECT_TRUE (log.has ("Unexpected empty string was received when trying to register for directory change notifications!"));
}

TEST (NARO_RegistryWatch, NamesAndChangesAndMissingKeys)
{
  ovtest::LogCapture log;
  NARO_RegistryWatch a (HKEY_CURRENT_USER, L"Software", L"SteamAppNotify", FALSE, REG_NOTIFY_CHANGE_LAST_SET);
  NARO_RegistryWatch b (HKEY_CURRENT_USER, L"Software", L"SteamAppNotify", FALSE, REG_NOTIFY_CHANGE_LAST_SET);
  const std::wstring prefix = L"SteamAppNotify_" + std::to_wstring (GetCurrentProcessId ()) + L"_";
  // rfind with position 0 tests for a prefix. It is an ASSERT because the next check parses
  // whatever follows the prefix as a number.
  ASSERT_EQ (a.eventName.rfind (prefix, 0), 0u);
  ASSERT_EQ (b.eventName.rfind (prefix, 0), 0u);
  // This holds because b is constructed directly after a, so no other watch can take a number
  // between them. With a process id of 4321 the names could end in 4321_7 and 4321_8.
  EXPECT_EQ (std::stoul (b.eventName.substr (prefix.size ())), std::stoul (a.eventName.substr (prefix.size ())) + 1)
    << "consecutive counters";

  // A change under the key signals once; the watch re-arms itself.
  HKEY key = nullptr;
  // The key has to exist before the watch is made, otherwise the watch would start out waiting for
  // it.
  ASSERT_EQ (RegCreateKeyExW (HKEY_CURRENT_USER, L"Software\\NaroWatchTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  NARO_RegistryWatch w (HKEY_CURRENT_USER, L"Software\\NaroWatchTest", nullptr, FALSE, REG_NOTIFY_CHANGE_LAST_SET);
  EXPECT_FALSE (w.isDead ());
  EXPECT_FALSE (w.isSignaled ());
  DWORD v = 1;
  RegSetValueExW (key, L"v", 0, REG_DWORD, reinterpret_cast<BYTE*> (&v), sizeof (v));
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return w.isSignaled (); }, 5s));
  EXPECT_FALSE (w.isSignaled ());
  v = 2;
  RegSetValueExW (key, L"v", 0, REG_DWORD, reinterpret_cast<BYTE*> (&v), sizeof (v));
  // A Windows registry notification reports one change per registration, so a second true shows
  // that the watch registered again after the first.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return w.isSignaled (); }, 5s)) << "re-armed after a change";
  RegCloseKey (key);
  RegDeleteKeyW (HKEY_CURRENT_USER, L"Software\\NaroWatchTest");

  NARO_RegistryWatch missing (HKEY_LOCAL_MACHINE, L"SOFTWARE\\NaroNoSuchKey", nullptr, TRUE, REG_NOTIFY_CHANGE_NAME);
  EXPECT_FALSE (missing.isDead ());
  EXPECT_TRUE (missing.isWaitingForKey ());
  EXPECT_TRUE (log.has ("Failed to register for registry notifications: HKLM\\SOFTWARE\\NaroNoSuchKey, 1, 1, 0, 0"));
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE (missing.isSignaled ());
  EXPECT_EQ (log.count ("Failed to register for registry notifications"), 1u) << "logged once, not on every poll";
}

// A watch made before its key exists (a store or layer installed after the launcher
// started) sees the key appear, then watches it; a deleted key is waited for again.
TEST (NARO_RegistryWatch, AKeyMadeAfterTheWatchIsSeenAndThenWatched)
{
  ovtest::LogCapture log;
  const wchar_t* parent = L"Software\\NaroWatchLate";
  const wchar_t* path   = L"Software\\NaroWatchLate\\Vendor";
  // Clears what an aborted earlier run may have left, since the test depends on the key being
  // absent. Normally there is nothing to delete, so the result is ignored.
  RegDeleteTreeW (HKEY_CURRENT_USER, parent);
  NARO_RegistryWatch w (HKEY_CURRENT_USER, path, L"NaroWatchLate", TRUE, REG_NOTIFY_CHANGE_LAST_SET);
  ASSERT_TRUE (w.isWaitingForKey ());
  EXPECT_FALSE (w.isSignaled ());

  // The value's subkey makes the watched key on the way.
  const DWORD one = 1;
  ASSERT_EQ (RegSetKeyValueW (HKEY_CURRENT_USER, L"Software\\NaroWatchLate\\Vendor\\Layers", L"a.json", REG_DWORD, &one, sizeof (one)),
            ERROR_SUCCESS);
  // There is no waiting here: the first poll after the key was made has to find it.
  EXPECT_TRUE (w.isSignaled ()) << "the key's appearance is a change";
  EXPECT_FALSE (w.isWaitingForKey ());
  EXPECT_FALSE (w.isSignaled ());

  // From now on it is an ordinary watch of the subtree.
  ASSERT_EQ (RegSetKeyValueW (HKEY_CURRENT_USER, L"Software\\NaroWatchLate\\Vendor\\Layers", L"b.json", REG_DWORD, &one, sizeof (one)),
            ERROR_SUCCESS);
  // The value is written in Layers, one level below the watched key, so only a watch that includes
  // the subtree can see it.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return w.isSignaled (); }, 5s));

  // Made missing again through a reset (as owners do after a failed re-arm), then back.
  ASSERT_EQ (RegDeleteTreeW (HKEY_CURRENT_USER, parent), ERROR_SUCCESS);
  w.reset ();
  EXPECT_TRUE (w.isWaitingForKey ());
  EXPECT_FALSE (w.isSignaled ());
  ASSERT_EQ (RegSetKeyValueW (HKEY_CURRENT_USER, path, L"c", REG_DWORD, &one, sizeof (one)), ERROR_SUCCESS);
  EXPECT_TRUE (w.isSignaled ());
  // The constructor logs the first line and the reset after the deletion the second. The polls
  // made while the key was missing add none.
  EXPECT_EQ (log.count ("Failed to register for registry notifications"), 2u) << "once per spell without the key";
  RegDeleteTreeW (HKEY_CURRENT_USER, parent);
}
