// Running-state scan: throttling, holds, the records' answers, the Steam flag, the RTSS
// warning and the launch slots, on described processes; then real child processes.
#include "harness/launcher/games_test_support.h"
#include "harness/launcher/naro_launch_test_support.h"

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <NARO/naro_globals.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <tabs/library/library_list.h>
#include <harness/harness.h>
#include <harness/ui_harness.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_collection_running.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/games/naro_running_index.h>
#include <utility/ov_utility/naro_process_launch.h>
#include <utility/ov_utility/naro_registry_settings.h>

using namespace std::chrono_literals;

namespace
{
  using apps_t = std::vector<std::pair<std::string, std::shared_ptr<app_record_s>>>;

  // ---- Described processes -----------------------------------------------------------

  struct fake_process_s
  {
    // Matching is on this bare file name, in the case given here. The throttle, record and warning
    // tests rely on the scan seeing exactly these characters.
    std::wstring name;
    DWORD        pid;
    // False makes FakeOpen return null, as for a process the system will not let the scan open.
    bool         openable = true;
    // STILL_ACTIVE means running. Another value, such as 0, describes a process that is still
    // listed in the walk although it has ended.
    DWORD        exitCode = STILL_ACTIVE;
    // Full image path. Left empty, it stands for a path that cannot be read, and FakeImagePath
    // then answers 0.
    std::wstring path;
  };

  // The whole fake system, shared by the five functions below. The test fills list and snapshot,
  // the functions count what the scan does, and SetUp assigns a fresh object so no counter carries
  // over from one test to the next.
  struct fake_processes_s
  {
    std::vector<fake_process_s> list;
    bool                        snapshot = true;
    int                         walks = 0, opens = 0, closes = 0;
    std::map<DWORD, int>        pathQueries;

    // Reverses the handle FakeOpen makes. The handle is 0x10000 plus the pid, so pid 10 becomes
    // 0x1000A, which is non-null even for pid 0. It is no real system handle and must stay within
    // these functions.
    const fake_process_s* find (HANDLE h) const
    {
      for (const fake_process_s& p : list)
        if (reinterpret_cast<HANDLE> (static_cast<uintptr_t> (0x10000 + p.pid)) == h)
          return &p;
      return nullptr;
    }
  } g_processes;

  // Calls back in list order, which the tests use to decide which process comes first. With
  // snapshot false it still counts the walk but reports failure without a single callback.
  bool FakeWalk (const std::function<void (const wchar_t*, DWORD)>& each)
  {
    ++g_processes.walks;
    if (! g_processes.snapshot)
      return false;
    for (const fake_process_s& p : g_processes.list)
      each (p.name.c_str (), p.pid);
    return true;
  }
  // An unknown pid and one marked not openable look alike to the caller: both give null and leave
  // opens unchanged, so opens counts successes that each need one close.
  HANDLE FakeOpen (DWORD pid)
  {
    for (const fake_process_s& p : g_processes.list)
      if (p.pid == pid && p.openable)
      {
        ++g_processes.opens;
        return reinterpret_cast<HANDLE> (static_cast<uintptr_t> (0x10000 + pid));
      }
    return nullptr;
  }
  // Fails with code 0 once the handle's process is no longer in the list.
  bool FakeExitCode (HANDLE h, DWORD* code)
  {
    const fake_process_s* p = g_processes.find (h);
    *code = p != nullptr ? p->exitCode : 0;
    return p != nullptr;
  }
  // Needs a handle from FakeOpen whose process is still listed. The query is counted before the
  // path is checked, so pathQueries also records reads that return 0.
  DWORD FakeImagePath (HANDLE h, wchar_t* buffer, DWORD capacity)
  {
    const fake_process_s* p = g_processes.find (h);
    ++g_processes.pathQueries [p->pid];
    // A path exactly as long as the capacity is refused too, because the terminating null needs
    // one more place. The length returned below leaves that null out.
    if (p->path.empty () || p->path.size () >= capacity)
      return 0;
    wcscpy (buffer, p->path.c_str ());
    return static_cast<DWORD> (p->path.size ());
  }
  // There is nothing to release. The count is compared with opens to prove that the scan closes
  // what it opened.
  void FakeClose (HANDLE) { ++g_processes.closes; }
  const naro_process_ops_s kFakeProcesses = { FakeWalk, FakeOpen, FakeExitCode, FakeImagePath, FakeClose };

  // ---- Records with chosen answers ---------------------------------------------------

  struct probe_record_s : app_record_s
  {
    // Without a primary, launch_configs is left as the base constructor made it, which gives the
    // tests a record that the process scan has to pass over.
    probe_record_s (uint32_t id, int32_t storeId, bool withPrimary) : app_record_s (id)
    {
      store = storeId;
      if (withPrimary)
        launch_configs [0].executable_path = L"C:\\Games\\game.exe";
    }
    // Logs each question before answering, so a test can check which processes were asked about
    // and in which order, as well as the answers. The path argument is ignored and the name
    // comparison disregards case.
    int OwnsExecutablePath (const wchar_t* file, const wchar_t*, uint32_t length) override
    {
      asked.push_back (file);
      lengths.push_back (length);
      return _wcsicmp (file, owned.c_str ()) == 0 ? answer : 0;
    }
    bool KeepsRunningState (void) const override      { return keeps; }
    bool UsesClientRunningState (void) const override { return client; }
    // Its answer follows the file name alone: it is asked about every process.
    void RunningScanKeys (naro_running_keys_s& keys) const override { keys.any = true; }

    // The file name this record claims. Tests set it to none.exe, which is in no process list, to
    // get a record that is asked but never claims anything.
    std::wstring              owned  = L"game.exe";
    // Given when the name matches: 1 means the game itself runs and ends the search for that
    // process, 2 means just its process was found and later records are still asked. A name that
    // does not match gives 0.
    int                       answer = 1;
    bool                      keeps  = false;
    bool                      client = false;
    std::vector<std::wstring> asked;
    std::vector<uint32_t>     lengths;
  };

  // Counts WM_NULL posts to the window that stands for the main window.
  std::atomic<int> g_nulls { 0 };
  // Runs when the thread that created the window dispatches its messages, so a posted WM_NULL is
  // counted in Nulls () and not at the moment it is posted.
  LRESULT CALLBACK MainProc (HWND h, UINT m, WPARAM w, LPARAM l)
  {
    if (m == WM_NULL)
      ++g_nulls;
    return DefWindowProcW (h, m, w, l);
  }

  // What the UI library answers for "a popup is open" in these passes (no UI frame runs).
  std::atomic<bool> g_popupOpen { false };
  bool PopupOpen (void) { return g_popupOpen.load (); }

  class RunningScan : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      m_clock   = NARO_CurrentTimeMs.load ();
      m_focused = NARO_ImGui_AnyWindowFocused.load ();
      NARO_ImGui_AnyWindowFocused = false;
      NARO_Library_RefreshPaused = 0;
      g_popupOpen = false;
      NARO_ImGui_SetLibraryPopupQuery (PopupOpen);
      g_processes = fake_processes_s ();
      // Installed before any pass, so the scan sees g_processes and not the machine's own
      // processes. The tests with real children undo this with a null pointer.
      NARO_RunningScan_SetProcessOps (&kFakeProcesses);
      collection = std::make_unique<NARO_GamingCollection> ();
      now = 100000;

      WNDCLASSW wc = { };
      wc.lpfnWndProc   = MainProc;
      wc.lpszClassName = L"running-scan-main";
      RegisterClassW (&wc);
      // A message-only window is invisible and gets no broadcasts, yet it has a queue for posted
      // messages, which is all the redraw request needs.
      m_window = CreateWindowExW (0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      m_savedMain = NARO_ImGui_hWnd;
      NARO_ImGui_hWnd = m_window;
      g_nulls = 0;
    }
    void TearDown (void) override
    {
      // The global goes back first so that it does not name a destroyed window. The class can be
      // unregistered only after its last window is gone, hence the order of the next two calls.
      NARO_ImGui_hWnd = m_savedMain;
      DestroyWindow (m_window);
      UnregisterClassW (L"running-scan-main", nullptr);
      NARO_RunningScan_SetProcessOps (nullptr);
      NARO_ImGui_SetLibraryPopupQuery (nullptr);
      NARO_CurrentTimeMs = m_clock;
      NARO_ImGui_AnyWindowFocused = m_focused;
    }

    // The list and the caller share one record: a test can preset its status before a pass and
    // read what the scan wrote afterwards. Order of adding is the order in which records are
    // asked.
    std::shared_ptr<probe_record_s> Add (uint32_t id, bool withPrimary = true, int32_t storeId = NARO_Store_Custom)
    {
      auto r = std::make_shared<probe_record_s> (id, storeId, withPrimary);
      apps.emplace_back ("game" + std::to_string (id), r);
      return r;
    }
    // One pass at the given frame clock (by default well past the throttle windows).
    void Pass (uint32_t at)
    {
      NARO_CurrentTimeMs = at;
      collection->RefreshRunningApps (apps);
    }
    // A step of 10000 ms exceeds the longest gap the throttle test finds, 6661 ms without focus,
    // so successive calls each get a scan.
    void Pass (void) { now += 10000; Pass (now); }
    // Empties this thread's queue so that posted messages reach MainProc. The result is the total
    // since SetUp, so a test that needs the effect of one pass must subtract an earlier reading.
    int Nulls (void)
    {
      MSG m;
      while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW (&m);
      return g_nulls.load ();
    }

    std::unique_ptr<NARO_GamingCollection> collection;
    apps_t   apps;
    uint32_t now = 0;

  private:
    uint64_t m_clock     = 0;
    bool     m_focused   = false;
    HWND     m_window    = nullptr;
    HWND     m_savedMain = nullptr;
  };
}

// Pins both gaps on each side of their limits. With focus a scan needs 667 ms since the last end
// and 334 ms since the last start; without focus it needs 6661 and 3331. One millisecond less in
// either gap, or a held mouse button, stops it.
TEST_F (RunningScan, ThrottleWindows)
{
  struct Case { const char* why; uint32_t base; bool focused; uint32_t sinceEnd, sinceStart; bool paused; bool scans; };
  const Case cases [] = {
    { "focused, both gaps passed",         10000,       true,  667,  334,  false, true  },
    { "focused, end gap not passed",       10000,       true,  666,  334,  false, false },
    { "focused, start gap not passed",     10000,       true,  667,  333,  false, false },
    { "unfocused, both gaps passed",       10000,       false, 6661, 3331, false, true  },
    { "unfocused, focused gaps only",      10000,       false, 667,  334,  false, false },
    { "unfocused, end gap not passed",     10000,       false, 6660, 3331, false, false },
    { "unfocused, start gap not passed",   10000,       false, 6661, 3330, false, false },
    { "a mouse button is held",            10000,       true,  667,  334,  true,  false },
    { "focused, across the wrap",          0xFFFFFF00u, true,  667,  334,  false, true  },
    { "focused, across the wrap, too soon", 0xFFFFFF00u, true, 600,  334,  false, false },
    { "unfocused, across the wrap",        0xFFFFFF00u, false, 6661, 3331, false, true  },
  };
  for (const Case& c : cases)
  {
    const uint32_t at = c.base + 0x1000;  // "now"; with base 0xFFFFFF00 it lies past the wrap
    // Unsigned subtraction keeps the distance right across the wrap. In the last case now is
    // 0xF00, or 3840, and 3840 - 6661 gives 0xFFFFF4FB; subtracting that from now yields 6661
    // again.
    collection->running_scan_end   = at - c.sinceEnd;
    collection->running_scan_start = at - c.sinceStart;
    NARO_ImGui_AnyWindowFocused = c.focused;
    NARO_Library_RefreshPaused = c.paused ? 1 : 0;
    // The walk counter grows through all cases, so each case compares the difference.
    const int walks = g_processes.walks;
    Pass (at);
    EXPECT_EQ (g_processes.walks - walks, c.scans ? 1 : 0) << c.why;
    if (c.scans)
    {
      // The frame clock stands still during a pass and no game runs here, so start and end receive
      // the same stamp.
      EXPECT_EQ (collection->running_scan_start, at) << c.why;
      EXPECT_EQ (collection->running_scan_end, at) << c.why;
    }
  }
}

// A held record is neither asked nor changed until its hold is over, and the comparison has to
// survive the 32-bit clock wrapping.
TEST_F (RunningScan, HoldUntilIsWrapSafe)
{
  g_processes.list = { { L"game.exe", 10 } };
  struct Case { const char* why; uint32_t now, hold; bool asked; };
  // Zero means no hold, and a hold is over at its exact end time. With now at 0xFFFFFF00 a hold of
  // 0x50 still lies 0x150, or 336 ms, ahead, although it is the smaller number; at 0x60 it ended
  // 16 ms ago.
  const Case cases [] = {
    { "no hold",                 100000,       0,           true  },
    { "before the hold ends",    100000,       105000,      false },
    { "at the hold's end",       105000,       105000,      true  },
    { "past the hold",           106000,       105000,      true  },
    { "hold ends past the wrap", 0xFFFFFF00u,  0x00000050u, false },
    { "now past the wrap",       0x00000060u,  0x00000050u, true  },
  };
  for (const Case& c : cases)
  {
    apps.clear ();
    collection = std::make_unique<NARO_GamingCollection> ();
    // Puts the last scan 100000 ms back in every case, so the throttle cannot be the reason a
    // record was not asked. For now at 0x60 this subtraction wraps as well.
    collection->running_scan_start = collection->running_scan_end = c.now - 100000;
    const auto r = Add (1);
    r->answer = 2;  // pid and process only: no running game, no redraw wait
    r->status.hold_until = c.hold;
    Pass (c.now);
    EXPECT_EQ (! r->asked.empty (), c.asked) << c.why;
    EXPECT_EQ (r->status.pid, c.asked ? 10u : 0u) << c.why << ": committed only past the hold";
  }
}

// Follows a process list through records in order. For pid 10, partial answers 2 and the search
// goes on, first answers 1 and ends it, so later is not reached. Nobody claims other.exe, so all
// three are asked about it.
TEST_F (RunningScan, RecordAnswersAndProcessOrder)
{
  const auto partial = Add (1);  // answers 2: the process, not the game's running state
  const auto first   = Add (2);
  const auto later   = Add (3);
  const auto noPrimary = Add (4, false);
  partial->answer = 2;
  // Order matters here. Pid 11 directly follows the same name and is skipped, while pid 15 comes
  // after other names and is asked about again, so its pid replaces 10 in the records that claim
  // it.
  g_processes.list = {
    { L"game.exe",  10, true, STILL_ACTIVE, L"C:\\Games\\game.exe" },
    { L"game.exe",  11, true, STILL_ACTIVE, L"C:\\Games\\game.exe" },   // repeats the previous name
    { L"hidden.exe", 12, false },                                        // cannot be opened
    { L"other.exe", 13, true, STILL_ACTIVE, L"" },                       // path unreadable
    { L"ended.exe", 14, true, 0, L"C:\\x\\ended.exe" },                  // already exited
    { L"game.exe",  15, true, STILL_ACTIVE, L"C:\\Games\\game.exe" },
  };
  Pass ();

  EXPECT_EQ (partial->asked, (std::vector<std::wstring> { L"game.exe", L"other.exe", L"game.exe" }))
    << "adjacent repeats, unopenable and ended processes are not asked about";
  EXPECT_EQ (partial->lengths [1], 0u) << "an unreadable path is passed with length 0";
  // The length of C:\Games\game.exe without the terminating null: 9 characters up to the last
  // backslash and 8 for the file name.
  EXPECT_EQ (partial->lengths [0], 17u);
  EXPECT_EQ (g_processes.pathQueries.count (11), 0u) << "a repeated name is skipped before its path is read";
  EXPECT_EQ (g_processes.pathQueries.count (14), 0u);
  EXPECT_EQ (g_processes.opens, g_processes.closes) << "every opened process is closed";

  EXPECT_EQ (partial->status.running, 0);
  EXPECT_EQ (partial->status.process_running, 1);
  EXPECT_EQ (partial->status.pid, 15u);
  EXPECT_EQ (first->status.running, 1) << "answer 1: the game runs; looking stops for this process";
  EXPECT_EQ (first->status.pid, 15u);
  EXPECT_TRUE (later->asked.size () == 1 && later->asked [0] == L"other.exe") << "only for processes nobody claimed";
  EXPECT_EQ (later->status.running, 0);
  EXPECT_TRUE (noPrimary->asked.empty ()) << "a record without a primary launch option is never asked";

  // Gone: everything is cleared in the next pass.
  g_processes.list.clear ();
  // With no process left to claim, the pass has to reset what the previous one committed, the pid
  // included.
  Pass ();
  EXPECT_EQ (first->status.running, 0);
  EXPECT_EQ (first->status.pid, 0u);
  EXPECT_EQ (partial->status.process_running, 0);
}

// Four records meet one running game.exe. Only clientP owns it; the others claim none.exe, so what
// they show afterwards comes from the client's state or from the running flag set before the pass.
TEST_F (RunningScan, ClientStateAndKeptStates)
{
  const auto client   = Add (1);
  const auto clientP  = Add (2);
  const auto kept     = Add (3);
  const auto plain    = Add (4);
  client->client  = true;
  // The client's own report is the sole sign of life for this record: it makes running 1 while
  // process_running stays 0.
  client->status.store_running = 1;
  client->owned   = L"none.exe";
  clientP->client = true;
  // For an ordinary record the answer 2 leaves running at 0, as the test above shows. With client
  // state the found process sets running too.
  clientP->answer = 2;
  kept->keeps     = true;
  kept->owned     = L"none.exe";
  kept->status.running = 1;
  plain->owned    = L"none.exe";
  plain->status.running = 1;
  g_processes.list = { { L"game.exe", 10, true, STILL_ACTIVE, L"C:\\Games\\game.exe" } };
  Pass ();
  EXPECT_EQ (client->status.running, 1) << "the store client says it runs";
  EXPECT_EQ (client->status.process_running, 0);
  EXPECT_EQ (clientP->status.running, 1) << "running follows the process for client-state records";
  EXPECT_EQ (clientP->status.process_running, 1);
  EXPECT_EQ (clientP->status.pid, 10u);
  EXPECT_EQ (kept->status.running, 1) << "kept through the scan";
  EXPECT_EQ (plain->status.running, 0) << "cleared by the scan";
  EXPECT_GE (Nulls (), 1) << "a running game asks for a redraw after the wait";
}

// The flag follows a comparison of the name's beginning that ignores case: steam.exe.bak matches,
// steamwebhelper.exe does not. The process must be openable, but it counts even when its exit code
// says it has ended.
TEST_F (RunningScan, SteamClientFlag)
{
  struct Case { const char* why; std::vector<fake_process_s> list; bool snapshot; bool flag; };
  const Case cases [] = {
    { "steam.exe in any case",       { { L"Steam.EXE", 1 } },                   true,  true  },
    { "a longer name beginning so",  { { L"steam.exe.bak", 1 } },               true,  true  },
    { "another program",             { { L"steamwebhelper.exe", 1 } },          true,  false },
    { "counted before the exit code", { { L"steam.exe", 1, true, 0 } },         true,  true  },
    { "not opened: not seen",        { { L"steam.exe", 1, false } },            true,  false },
    { "no snapshot",                 { { L"steam.exe", 1 } },                   false, false },
  };
  for (const Case& c : cases)
  {
    g_processes.list     = c.list;
    g_processes.snapshot = c.snapshot;
    // Starts from the opposite value, so the expectation holds only if the pass really writes the
    // flag. That includes the case where the walk fails and the flag must fall to false.
    collection->steam_client_running = ! c.flag;
    Pass ();
    EXPECT_EQ (collection->steam_client_running.load (), c.flag) << c.why;
  }
}

// Walks the warning through its states in order: wrong case, right name with a popup open, right
// name with none open, and once more after it was shown. Each step depends on the flag and message
// list left by the one before.
TEST_F (RunningScan, RTSSWarningOnceWhenNoPopupIsOpen)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  // The settings object is a singleton that outlives the test, so the flag is remembered here and
  // written back at the end.
  const bool saved = settings.bWarningRTSS;
  settings.bWarningRTSS = false;
  NARO_ImGui_InfoMessages.clear ();

  g_processes.list = { { L"rtss.exe", 1, true, STILL_ACTIVE, L"C:\\x\\rtss.exe" } };
  Pass ();
  NARO_ImGui_RunPostedTasks ();
  EXPECT_TRUE (NARO_ImGui_InfoMessages.empty ()) << "the name is compared case-sensitively";

  g_processes.list = { { L"RTSS.exe", 2, true, STILL_ACTIVE, L"C:\\x\\RTSS.exe" } };
  g_popupOpen = true;
  Pass ();
  EXPECT_TRUE (NARO_ImGui_InfoMessages.empty ()) << "the scan only posts the warning";
  NARO_ImGui_RunPostedTasks ();
  EXPECT_TRUE (NARO_ImGui_InfoMessages.empty ()) << "not while a popup is open";
  // The flag must stay false when the message was held back, otherwise the next pass would not try
  // again and the user would never see the warning.
  EXPECT_FALSE (settings.bWarningRTSS);

  g_popupOpen = false;
  Pass ();
  NARO_ImGui_RunPostedTasks ();
  // Stops the test here if the list is empty, because the next lines index its first entry.
  ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u);
  EXPECT_EQ (NARO_ImGui_InfoMessages [0].first, "One-time warning about RTSS.exe");
  EXPECT_EQ (NARO_ImGui_InfoMessages [0].second,
             "RivaTuner Statistics Server (RTSS) occasionally conflicts with Orvane.\n"
             "Try closing it down if Orvane does not behave as expected, or enable\n"
             "the option 'Use Microsoft Detours API hooking' in the settings of RTSS.\n\n"
             "If you use MSI Afterburner, try closing it as well as otherwise it will\n"
             "automatically restart RTSS silently in the background.\n\n"
             "This warning will not appear again.");
  EXPECT_TRUE (settings.bWarningRTSS);
  EXPECT_TRUE (settings.regKVWarningRTSS.getValue ()) << "stored";

  // RTSS.exe is still in the list and no popup is open, so the stored flag alone keeps a second
  // message away.
  Pass ();
  NARO_ImGui_RunPostedTasks ();
  EXPECT_EQ (NARO_ImGui_InfoMessages.size (), 1u) << "never shown again";
  settings.bWarningRTSS = saved;
  NARO_ImGui_InfoMessages.clear ();
}

// Runs scans and drawing at the same time. The worker owns the records, the collection and the
// clock until it is joined; this thread alone reads the message list, and the two meet through the
// posted task.
TEST_F (RunningScan, RTSSWarningReachesTheGuiThreadWhileItDraws)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const bool saved = settings.bWarningRTSS;
  settings.bWarningRTSS = false;
  NARO_ImGui_InfoMessages.clear ();
  g_processes.list = { { L"RTSS.exe", 2, true, STILL_ACTIVE, L"C:\\x\\RTSS.exe" } };

  // The scan runs on a worker, as the library's refresh thread runs it, while this thread
  // draws frames with the info popup; the popup list is touched only here.
  ovtest::UiHarness ui;
  std::atomic<bool> scanned { false };
  std::thread worker ([&] {
    // Twenty passes all see RTSS.exe, so a warning that could be posted and shown twice would have
    // many chances to raise the count above 1.
    for (int i = 0; i < 20; ++i)
      Pass ();
    scanned = true;
  });
  const auto end = std::chrono::steady_clock::now () + 20s;
  size_t shown = 0;
  while (std::chrono::steady_clock::now () < end)
  {
    // Read before the frame, not after it. If it is true here, every scan had ended before this
    // frame began, so one complete frame follows the last post before the loop stops.
    const bool last = scanned.load ();
    ui.Frame ([&] {
      ImGui::Begin ("main");
      NARO_ImGui_InfoMessage_Draw ();
      shown = NARO_ImGui_InfoMessages.size ();
      ImGui::End ();
    });
    if (last)
      break;
  }
  worker.join ();
  EXPECT_TRUE (scanned.load ()) << "the scans did not end in time";
  EXPECT_EQ (shown, 1u) << "one warning, drawn on this thread";
  EXPECT_TRUE (settings.bWarningRTSS);
  settings.bWarningRTSS = saved;
  NARO_ImGui_InfoMessages.clear ();
  // The popup was really drawn in this test, so its state is reset along with the list and does
  // not reach the next test.
  NARO_ImGui_InfoMessagesState = 0;
}

// Takes a launch slot through its outcomes, one per block. From the second block on, each starts
// with no records and a new collection, so slots claimed earlier cannot affect it; the captured
// log is shared by all blocks.
TEST_F (RunningScan, LaunchSlots)
{
  gamestest::CapturedLog log;
  // A manual-reset event that is already set stands for a thread or process that has ended, since
  // a wait on either succeeds at once and keeps succeeding. The unset one below stands for
  // something still running.
  const auto signalled = [] { return CreateEventW (nullptr, TRUE, TRUE, nullptr); };
  const auto waiting   = [] { return CreateEventW (nullptr, TRUE, FALSE, nullptr); };
  // GetHandleInformation fails for a closed handle, which shows that the pass closed it and did
  // not merely forget its value.
  const auto isOpen    = [] (HANDLE h) { DWORD f = 0; return GetHandleInformation (h, &f) != FALSE; };

  // A launch in progress marks the record, even one without a primary launch option.
  {
    const auto r = Add (5, false);
    launch_slot_s* slot = collection->ClaimLaunchSlot (5, NARO_Store_Custom);
    ASSERT_NE (slot, nullptr);
    Pass ();
    EXPECT_EQ (r->status.running, 1);
    EXPECT_EQ (r->status.process_running, 1);
    EXPECT_EQ (slot->iAppID, 5) << "the slot stays in use";
  }
  // The launch worker reported a failure.
  {
    apps.clear ();
    collection = std::make_unique<NARO_GamingCollection> ();
    const auto r = Add (5, false);
    launch_slot_s* slot = collection->ClaimLaunchSlot (5, NARO_Store_Custom);
    const HANDLE worker = signalled ();
    slot->hWorkerThread = worker;
    // A positive return code together with a finished worker is a failed launch. The pass logs it,
    // clears the record and puts the code back to -1.
    slot->iReturnCode   = 5;
    r->status.process_running = 1;
    Pass ();
    EXPECT_TRUE (log.contains ("Worker thread for launching app ID 5 from platform ID 3 failed!", ovlog::error));
    EXPECT_EQ (r->status.running, 0);
    EXPECT_EQ (r->status.process_running, 0);
    EXPECT_EQ (slot->iAppID, 0);
    EXPECT_EQ (slot->iPlatformID, -1);
    EXPECT_EQ (slot->iReturnCode.load (), -1);
    EXPECT_EQ (slot->hWorkerThread.load (), nullptr);
    EXPECT_FALSE (isOpen (worker)) << "the slot's handles are closed";
  }
  // The game ended: freed, the result kept, a redraw posted.
  {
    apps.clear ();
    collection = std::make_unique<NARO_GamingCollection> ();
    const auto r = Add (5, false);
    launch_slot_s* slot = collection->ClaimLaunchSlot (5, NARO_Store_Custom);
    const HANDLE process = signalled ();
    slot->hProcess    = process;
    slot->dwProcessID = 77;
    slot->iReturnCode = 0;
    // Both flags are set beforehand, so the zeros expected below must come from the pass noticing
    // the end.
    r->status.running = r->status.process_running = 1;
    Pass ();
    EXPECT_TRUE (log.contains ("Game process (PID 77) for app ID 5 from platform ID 3 has ended!", ovlog::debug));
    // Adds the flags of the visible status and of the scan's working copy. One sum of 0 shows that
    // neither copy still says the game runs.
    EXPECT_EQ (r->status.running + r->status.process_running + r->status_scan.running + r->status_scan.process_running, 0);
    EXPECT_EQ (slot->iAppID, 0);
    EXPECT_EQ (slot->dwProcessID.load (), 0u);
    EXPECT_EQ (slot->iReturnCode.load (), 0) << "the result keeps its value";
    EXPECT_FALSE (isOpen (process));
    EXPECT_GE (Nulls (), 1);
  }
  // Only the launch worker ended: its handle goes, the slot stays while the game runs.
  {
    apps.clear ();
    collection = std::make_unique<NARO_GamingCollection> ();
    const auto r = Add (5, false);
    launch_slot_s* slot = collection->ClaimLaunchSlot (5, NARO_Store_Custom);
    // The worker's handle is signalled and the game's is not, so the pass must treat the two
    // separately: drop the first, keep following the second.
    const HANDLE process = waiting (), worker = signalled ();
    slot->hProcess      = process;
    slot->hWorkerThread = worker;
    slot->iReturnCode   = 0;
    Pass ();
    EXPECT_TRUE (log.contains ("Worker thread for launching app ID 5 from platform ID 3 has ended!", ovlog::debug));
    EXPECT_EQ (slot->hWorkerThread.load (), nullptr);
    EXPECT_FALSE (isOpen (worker));
    EXPECT_EQ (slot->hProcess.load (), process);
    EXPECT_EQ (slot->iAppID, 5);
    EXPECT_EQ (r->status.running, 1);
    // The game's event was never set, so the slot is still in use after the pass and the test
    // gives it back itself.
    NARO_GamingCollection::ReleaseLaunchSlot (*slot);
  }
  // A store client's start (hand-off): a failure ends the hold at once; a started client
  // frees the slot without marking the game.
  {
    apps.clear ();
    collection = std::make_unique<NARO_GamingCollection> ();
    const auto failedGame = Add (5, false), startedGame = Add (6, false);
    // The third argument claims the slot for a hand-off: the process in it is the store client,
    // not the game, so its handle says nothing about whether the game runs.
    launch_slot_s* failed  = collection->ClaimLaunchSlot (5, NARO_Store_Custom, true);
    launch_slot_s* started = collection->ClaimLaunchSlot (6, NARO_Store_Custom, true);
    const HANDLE client = waiting ();
    failed->iReturnCode  = ERROR_FILE_NOT_FOUND;
    started->hProcess    = client;
    started->iReturnCode = 0;
    for (const auto& r : { failedGame, startedGame })
    {
      r->status.running    = 1;
      // Four passes have moved now to 140000, so the hold ends at 200000 and the pass at 140010
      // falls well inside it.
      r->status.hold_until = now + 60000;
    }
    Pass (now + 10);
    EXPECT_TRUE (log.contains ("The store client for app ID 5 from platform ID 3 could not be started (error 2)!", ovlog::error));
    EXPECT_EQ (failedGame->status.running, 0) << "not shown running for the rest of the hold";
    EXPECT_EQ (failedGame->status.hold_until, 0u);
    EXPECT_EQ (startedGame->status.running, 1) << "the hold goes on while the client hands the launch over";
    EXPECT_NE (startedGame->status.hold_until, 0u);
    EXPECT_EQ (failed->iAppID + started->iAppID, 0) << "both slots are free";
    EXPECT_FALSE (failed->bHandOff || started->bHandOff);
    EXPECT_FALSE (isOpen (client)) << "the client's handle is closed, the client itself runs on";
  }
  // No record of the slot's game, and the spare slot: neither is followed.
  {
    apps.clear ();
    collection = std::make_unique<NARO_GamingCollection> ();
    const auto r = Add (6, false);
    launch_slot_s* slot = collection->ClaimLaunchSlot (5, NARO_Store_Custom);
    // This code would count as a failure and free the slot if the pass followed it. The slot keeps
    // its ID because no record has ID 5.
    slot->iReturnCode = 5;
    // The spare slot is given the ID and store of an existing record, so a pass that visited it
    // would mark that record as running.
    collection->spare_slot.iAppID      = 6;
    collection->spare_slot.iPlatformID = NARO_Store_Custom;
    Pass ();
    EXPECT_EQ (slot->iAppID, 5) << "left alone without a record";
    EXPECT_EQ (r->status.running, 0) << "the spare slot is never visited";
  }
}

// ---- Real processes under Wine ----------------------------------------------------------

namespace
{
  // Replaces the system call and fails with a positive error code, so the launch worker reports a
  // failure without any program being started.
  BOOL WINAPI RefusingCreateProcess (LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                     LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)
  {
    SetLastError (ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
}

// Repeats the slot's life with a real program: launched by a worker, found by its image path,
// ended from outside, then noticed by the next pass.
TEST_F (RunningScan, RealChildInALaunchSlot)
{
  NARO_RunningScan_SetProcessOps (nullptr);
  gamestest::CapturedLog log;
  ovtest::TempDir dir (L"running");
  // The fixture program is copied under a name and folder of its own, so the path in the record
  // belongs to this child.
  const std::wstring exe = dir / L"ScanGame.exe";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::FixtureExe (L"child"), exe));

  auto game = std::make_shared<app_record_s> (7);
  game->store = NARO_Store_Custom;
  game->launch_configs [0].executable_path = exe;
  apps.emplace_back ("ScanGame", game);

  launch_slot_s* slot = collection->ClaimLaunchSlot (7, NARO_Store_Custom);
  ASSERT_NE (slot, nullptr);
  ASSERT_TRUE (NARO_Util_CreateProcess (exe, L"\"" + (dir / L"report.txt") + L"\" 0 120000", dir.path (), nullptr, slot));
  // The launch happens on a worker thread, so the call above can return before the pid and the
  // process handle are in the slot.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return slot->dwProcessID.load () != 0 && slot->hProcess.load () != nullptr; }, 30s));
  const DWORD pid = slot->dwProcessID.load ();

  Pass ();
  EXPECT_EQ (game->status.running, 1);
  EXPECT_EQ (game->status.process_running, 1);
  EXPECT_EQ (game->status.pid, pid) << "the process scan found the game by its image path";

  // A separate handle, because the slot's own belongs to the slot and is closed when the pass sees
  // the end.
  HANDLE own = OpenProcess (PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_NE (own, nullptr);
  TerminateProcess (own, 0);
  // TerminateProcess returns before the process is gone. Without this wait the next pass could
  // still find it running.
  ASSERT_EQ (WaitForSingleObject (own, 30000), WAIT_OBJECT_0);
  CloseHandle (own);

  // The first pass also had a running game and may have posted its own redraw, so those messages
  // are counted out here.
  const int nullsBefore = Nulls ();
  // Measured with the system's tick count, since the frame clock is a value that Pass sets and
  // does not advance during the wait.
  const ULONGLONG started = GetTickCount64 ();
  Pass ();
  const ULONGLONG took = GetTickCount64 () - started;
  EXPECT_TRUE (log.contains ("Game process (PID " + std::to_string (pid) + ") for app ID 7 from platform ID 3 has ended!",
                             ovlog::debug));
  EXPECT_EQ (slot->iAppID, 0) << "the slot is free again";
  EXPECT_EQ (slot->hProcess.load (), nullptr);
  EXPECT_EQ (game->status.running, 0);
  EXPECT_EQ (game->status.process_running, 0);
  EXPECT_GE (took, 1900u) << "the pass waited before asking for the redraw";
  EXPECT_GE (Nulls () - nullsBefore, 1);

  // A launch whose worker fails (the system refuses the program): logged and freed.
  auto missing = std::make_shared<app_record_s> (8);
  missing->store = NARO_Store_Custom;
  apps.emplace_back ("Missing", missing);
  launch_slot_s* failed = collection->ClaimLaunchSlot (8, NARO_Store_Custom);
  // Must be in place before the launch and stay until the worker has ended, because the worker is
  // the one that calls it.
  NARO_Util_SetCreateProcessW (RefusingCreateProcess);
  ASSERT_TRUE (NARO_Util_CreateProcess (exe, L"", dir.path (), nullptr, failed));
  // A reused slot may still hold the last launch's result: wait for the worker itself.
  const bool answered = WaitForSingleObject (failed->hWorkerThread.load (), 30000) == WAIT_OBJECT_0;
  // Restored before the assertion, so a worker that does not answer in time does not leave the
  // refusing function in place for later tests.
  NARO_Util_SetCreateProcessW (nullptr);
  ASSERT_TRUE (answered);
  EXPECT_GT (failed->iReturnCode.load (), 0);
  Pass ();
  EXPECT_TRUE (log.contains ("Worker thread for launching app ID 8 from platform ID 3 failed!", ovlog::error));
  EXPECT_EQ (failed->iAppID, 0);
  EXPECT_EQ (missing->status.running, 0);
}

// The same warning from a real process: name and path come from the system here, and the file must
// be called RTSS.exe in exactly this case.
TEST_F (RunningScan, RealRTSSProcessRaisesTheWarning)
{
  NARO_RunningScan_SetProcessOps (nullptr);
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const bool saved = settings.bWarningRTSS;
  settings.bWarningRTSS = false;
  NARO_ImGui_InfoMessages.clear ();

  ovtest::TempDir dir (L"rtss");
  const std::wstring exe = dir / L"RTSS.exe";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::FixtureExe (L"child"), exe));
  ovtest::Process rtss;
  ASSERT_TRUE (rtss.start (exe, L"\"" + (dir / L"report.txt") + L"\" 0 120000", dir.path ()));
  // The report file is written by the child itself, so its presence proves that the program runs
  // and is not merely created.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::FileExists (dir / L"report.txt"); }, 30s)) << "it runs";

  Pass ();
  NARO_ImGui_RunPostedTasks ();
  ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u);
  EXPECT_EQ (NARO_ImGui_InfoMessages [0].first, "One-time warning about RTSS.exe");
  EXPECT_TRUE (settings.regKVWarningRTSS.getValue ());
  // Ended before the temporary folder goes out of scope, since Windows does not delete the file of
  // a running program.
  rtss.kill ();
  settings.bWarningRTSS = saved;
  NARO_ImGui_InfoMessages.clear ();
}
