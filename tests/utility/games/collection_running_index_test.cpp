// The running-state scan's index: the records it asks about a process are the ones the
// first form (every record, every process) found, with the same answers; the index
// follows the list when records or their launch options change.
#include "harness/launcher/games_test_support.h"
#include "running_scan_reference.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <NARO/naro_globals.h>
#include <stores/Steam/steam_library.h>
#include <stores/Ubisoft/ubisoft_library.h>
#include <stores/Xbox/xbox_library.h>
#include <tabs/library/library_list.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_collection_running.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/games/naro_running_index.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  using apps_t = gamestest::running_apps_t;

  // ---- Described processes -----------------------------------------------------------

  struct process_s
  {
    const wchar_t* name;
    DWORD          pid;
    const wchar_t* path;            // "" when it cannot be read
    bool           openable = true;
    DWORD          exitCode = STILL_ACTIVE;
  };
  std::vector<process_s> g_list;

  const process_s* Find (HANDLE h)
  {
    for (const process_s& p : g_list)
      if (reinterpret_cast<HANDLE> (static_cast<uintptr_t> (0x20000 + p.pid)) == h)
        return &p;
    return nullptr;
  }
  bool Walk (const std::function<void (const wchar_t*, DWORD)>& each)
  {
    for (const process_s& p : g_list)
      each (p.name, p.pid);
    return true;
  }
  HANDLE Open (DWORD pid)
  {
    for (const process_s& p : g_list)
      if (p.pid == pid && p.openable)
        return reinterpret_cast<HANDLE> (static_cast<uintptr_t> (0x20000 + pid));
    return nullptr;
  }
  bool ExitCode (HANDLE h, DWORD* code)
  {
    const process_s* p = Find (h);
    *code = p != nullptr ? p->exitCode : 0;
    return p != nullptr;
  }
  DWORD ImagePath (HANDLE h, wchar_t* buffer, DWORD capacity)
  {
    const process_s* p = Find (h);
    const size_t n = wcslen (p->path);
    if (n == 0 || n >= capacity)
      return 0;
    wcscpy (buffer, p->path);
    return static_cast<DWORD> (n);
  }
  void Close (HANDLE) { }
  const naro_process_ops_s kProcesses = { Walk, Open, ExitCode, ImagePath, Close };

  // ---- Records ---------------------------------------------------------------------------

  enum kind_e { base, steam, ubisoft, xbox };

  struct option_s
  {
    int            id;
    const wchar_t* path;                // executable_path
    const wchar_t* exe     = nullptr;   // executable (the file name by default)
    bool           valid   = true;
  };

  struct record_s
  {
    const char*           key;
    kind_e                kind;
    std::vector<option_s> options;
    bool                  held = false;  // a launch hold not yet passed
  };

  struct case_s
  {
    const char*            why;
    std::vector<record_s>  records;
    std::vector<process_s> processes;
  };

  constexpr uint32_t kNow = 200000;

  std::shared_ptr<app_record_s> Make (const record_s& r, uint32_t id)
  {
    std::shared_ptr<app_record_s> out;
    switch (r.kind)
    {
      case base:    out = std::make_shared<app_record_s> (id);         out->store = NARO_Store_Custom;  break;
      case steam:   out = std::make_shared<app_record_steam_s> (id);   out->store = NARO_Store_Steam;   break;
      case ubisoft: out = std::make_shared<app_record_ubisoft_s> (id); out->store = NARO_Store_Ubisoft; break;
      case xbox:    out = std::make_shared<app_record_xbox_s> (id);    out->store = NARO_Store_Xbox;    break;
    }
    for (const option_s& o : r.options)
    {
      app_record_s::launch_config_s& c = out->launch_configs [o.id];
      c.id              = o.id;
      c.valid           = o.valid ? 1 : 0;
      c.executable_path = o.path;
      if (o.exe != nullptr)
        c.executable = o.exe;
      else if (const wchar_t* slash = wcsrchr (o.path, L'\\'); slash != nullptr)
        c.executable = slash + 1;
    }
    if (r.held)
      out->status.hold_until = kNow + 5000;
    return out;
  }

  // Every case's records and processes side by side in one list and one walk: the cases
  // use names and folders of their own, so they do not meet, and the list is a library of
  // many games as the scan sees it.
  apps_t MakeList (const std::vector<case_s>& cases)
  {
    apps_t list;
    uint32_t id = 1;
    for (const case_s& c : cases)
      for (const record_s& r : c.records)
        list.emplace_back (std::string (c.why) + " / " + r.key, Make (r, id++));
    return list;
  }

  const std::vector<case_s>& Cases (void)
  {
    static const std::vector<case_s> cases = {
      { "two games own one executable: the first in list order",
        { { "first", base, { { 0, L"C:\\Two\\shared.exe" } } },
          { "second", base, { { 0, L"C:\\Two\\shared.exe" } } },
          { "xbox by name", xbox, { { 0, L"C:\\Elsewhere\\shared.exe" } } } },
        { { L"shared.exe", 10, L"C:\\Two\\shared.exe" } } },
      { "the first owner's hold has not passed",
        { { "held", base, { { 0, L"C:\\Hold\\game.exe" } }, true },
          { "next", base, { { 0, L"C:\\Hold\\game.exe" } } } },
        { { L"game.exe", 20, L"C:\\Hold\\game.exe" } } },
      { "a game without option 0 is not asked",
        { { "no option 0", base, { { 1, L"C:\\NoPrimary\\app.exe" } } },
          { "with option 0", base, { { 0, L"C:\\NoPrimary\\other.exe" }, { 1, L"C:\\NoPrimary\\app.exe" } } } },
        { { L"app.exe", 30, L"C:\\NoPrimary\\app.exe" } } },
      { "an empty image path: the file name alone",
        { { "by path", base, { { 0, L"C:\\Empty\\blank.exe" } } },
          { "xbox by name", xbox, { { 0, L"C:\\XboxGames\\Blank\\Content\\blank.exe" } } } },
        { { L"blank.exe", 40, L"" } } },
      { "case, and an image path that is a prefix of the option's",
        { { "upper case option", base, { { 0, L"C:\\CASE\\GAME.EXE" } } },
          { "longer option", base, { { 0, L"C:\\Prefix\\tool.exe.bak" } } },
          { "non-ASCII letters", base, { { 0, L"C:\\Spiele\\\u00c4pfel.exe" } } } },
        { { L"game.exe", 50, L"c:\\case\\game.exe" },
          { L"tool.exe", 51, L"C:\\Prefix\\tool.exe" },
          { L"\u00e4pfel.exe", 52, L"C:\\Spiele\\\u00e4pfel.exe" } } },
      { "Ubisoft: any program beside option 0, none below it",
        { { "ubisoft", ubisoft, { { 0, L"C:\\Ubi\\Game\\game.exe" } } } },
        { { L"helper.exe", 60, L"C:\\Ubi\\Game\\helper.exe" },
          { L"deeper.exe", 61, L"C:\\Ubi\\Game\\bin\\deeper.exe" },
          { L"notes.txt", 62, L"C:\\Ubi\\Game\\notes.txt" } } },
      { "Xbox: not by name under a steamapps folder",
        { { "xbox", xbox, { { 0, L"C:\\XboxGames\\Halo\\Content\\halo.exe" } } } },
        { { L"halo.exe", 70, L"D:\\Steam\\steamapps\\common\\Halo\\halo.exe" } } },
      { "Steam before its app info: the process, and the search goes on",
        { { "steam", steam, { { 0, L"C:\\Steam\\steamapps\\common\\Portal\\portal.exe" } } },
          { "custom", base, { { 0, L"C:\\Steam\\steamapps\\common\\Portal\\portal.exe" } } } },
        { { L"portal.exe", 80, L"C:\\Steam\\steamapps\\common\\Portal\\portal.exe" } } },
      { "the Steam client is not asked about; its helpers are",
        { { "client", base, { { 0, L"C:\\Valve\\Steam.exe" } } },
          { "helper", base, { { 0, L"C:\\Valve\\steamwebhelper.exe" } } } },
        { { L"Steam.exe", 100, L"C:\\Valve\\Steam.exe" },
          { L"steamwebhelper.exe", 101, L"C:\\Valve\\steamwebhelper.exe" } } },
      { "invalid options, and processes not asked about",
        { { "invalid", base, { { 0, L"C:\\Invalid\\off.exe", nullptr, false } } },
          { "owner of the skipped", base, { { 0, L"C:\\Skipped\\run.exe" } } } },
        { { L"off.exe", 90, L"C:\\Invalid\\off.exe" },
          { L"run.exe", 91, L"C:\\Skipped\\run.exe", false },              // cannot be opened
          { L"run.exe", 92, L"C:\\Skipped\\run.exe", true, 0 },            // has ended
          { L"run.exe", 93, L"C:\\Skipped\\run.exe" },                     // repeats the name before it
          { L"other.exe", 94, L"C:\\Skipped\\other.exe" },
          { L"run.exe", 95, L"C:\\Skipped\\run.exe" } } },                 // asked again: the pid is this one
    };
    return cases;
  }

  struct scan_s { DWORD pid; uint16_t running, process_running; };
  scan_s Scan (const app_record_s& r)
  {
    return { r.status_scan.pid, static_cast<uint16_t> (r.status_scan.running), static_cast<uint16_t> (r.status_scan.process_running) };
  }

  class RunningIndex : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      m_clock   = NARO_CurrentTimeMs.load ();
      m_focused = NARO_ImGui_AnyWindowFocused.load ();
      m_appInfo = NARO_Steam_AppInfoDone ().load ();
      m_mainWindow = NARO_ImGui_hWnd;
      NARO_ImGui_hWnd = nullptr;
      NARO_ImGui_AnyWindowFocused = false;
      NARO_Library_RefreshPaused = 0;
      NARO_Steam_AppInfoDone () = false;
      m_steamLibrary = NARO_RegistrySettings::GetInstance ().bLibrarySteam;
      NARO_RegistrySettings::GetInstance ().bLibrarySteam = true;
      NARO_RunningScan_SetProcessOps (&kProcesses);
      g_list.clear ();
      for (const case_s& c : Cases ())
        g_list.insert (g_list.end (), c.processes.begin (), c.processes.end ());
    }
    void TearDown (void) override
    {
      NARO_RunningScan_SetProcessOps (nullptr);
      NARO_Steam_AppInfoDone () = m_appInfo;
      NARO_RegistrySettings::GetInstance ().bLibrarySteam = m_steamLibrary;
      NARO_ImGui_AnyWindowFocused = m_focused;
      NARO_CurrentTimeMs = m_clock;
      NARO_ImGui_hWnd = m_mainWindow;
    }
    // One pass of the scan at kNow, well past its throttle windows.
    void Pass (NARO_GamingCollection& collection, apps_t& apps)
    {
      collection.running_scan_start = collection.running_scan_end = kNow - 100000;
      NARO_CurrentTimeMs = kNow;
      collection.RefreshRunningApps (apps);
    }

  private:
    uint64_t m_clock      = 0;
    bool     m_focused    = false;
    bool     m_appInfo    = false;
    bool     m_steamLibrary = true;
    HWND     m_mainWindow = nullptr;
  };
}

namespace
{
  // Owns no record: put in a list, it keeps the index from vouching for the list, so a
  // pass walks and asks every record.
  std::shared_ptr<app_record_s> UnownedRecord (app_record_s& record)
  {
    return std::shared_ptr<app_record_s> (std::shared_ptr<app_record_s> (), &record);
  }
}

TEST_F (RunningIndex, MatchesWhatEveryRecordAskedFound)
{
  apps_t asked = MakeList (Cases ());
  bool steamClient = false;
  gamestest::RunningScanReference (asked, kProcesses, kNow, steamClient);
  EXPECT_TRUE (steamClient);

  // Through the index and the sweep, and with every record walked and asked.
  for (const bool everyRecord : { false, true })
  {
    SCOPED_TRACE (everyRecord ? "every record walked" : "through the index");
    apps_t indexed = MakeList (Cases ());
    app_record_s loose (99999);
    if (everyRecord)
      indexed.emplace_back ("loose", UnownedRecord (loose));
    NARO_GamingCollection collection;
    Pass (collection, indexed);
    EXPECT_EQ (NARO_RunningScan_LastStats ().indexed, ! everyRecord) << "the matches went through the index";
    EXPECT_EQ (NARO_RunningScan_LastStats ().swept, ! everyRecord) << "the hold visited only what the sweep found";
    EXPECT_TRUE (collection.steam_client_running.load ());

    ASSERT_EQ (indexed.size (), asked.size () + (everyRecord ? 1 : 0));
    for (size_t i = 0; i < asked.size (); ++i)
    {
      const scan_s a = Scan (*indexed [i].second), b = Scan (*asked [i].second);
      EXPECT_EQ (a.pid, b.pid) << indexed [i].first;
      EXPECT_EQ (a.running, b.running) << indexed [i].first;
      EXPECT_EQ (a.process_running, b.process_running) << indexed [i].first;
    }
  }

  // What the reference finds, so that agreement is not agreement on nothing.
  std::map<std::string, scan_s> found;
  for (const auto& [key, record] : asked)
    found [key] = Scan (*record);
  struct Expect { const char* key; DWORD pid; uint16_t running, process_running; };
  const Expect expected [] = {
    { "two games own one executable: the first in list order / first",  10, 1, 1 },
    { "two games own one executable: the first in list order / second",  0, 0, 0 },
    { "two games own one executable: the first in list order / xbox by name", 0, 0, 0 },
    { "the first owner's hold has not passed / next",                    20, 1, 1 },
    { "a game without option 0 is not asked / with option 0",            30, 1, 1 },
    { "an empty image path: the file name alone / by path",               0, 0, 0 },
    { "an empty image path: the file name alone / xbox by name",         40, 1, 1 },
    { "case, and an image path that is a prefix of the option's / upper case option", 50, 1, 1 },
    { "case, and an image path that is a prefix of the option's / longer option",     51, 1, 1 },
    { "Ubisoft: any program beside option 0, none below it / ubisoft",   60, 1, 1 },
    { "Xbox: not by name under a steamapps folder / xbox",                0, 0, 0 },
    { "Steam before its app info: the process, and the search goes on / steam",  80, 0, 1 },
    { "Steam before its app info: the process, and the search goes on / custom", 80, 1, 1 },
    { "the Steam client is not asked about; its helpers are / client",    0, 0, 0 },
    { "the Steam client is not asked about; its helpers are / helper",  101, 1, 1 },
    { "invalid options, and processes not asked about / invalid",         0, 0, 0 },
    { "invalid options, and processes not asked about / owner of the skipped", 95, 1, 1 },
  };
  for (const Expect& e : expected)
  {
    ASSERT_EQ (found.count (e.key), 1u) << e.key;
    EXPECT_EQ (found [e.key].pid, e.pid) << e.key;
    EXPECT_EQ (found [e.key].running, e.running) << e.key;
    EXPECT_EQ (found [e.key].process_running, e.process_running) << e.key;
  }
}

// A pass's hold visits only the records its sweep found not idle; every record with
// anything to settle must be among them, wherever it lies in a long list (several sweep
// chunks) and however its state was set: left by an earlier pass, marked by a store launch,
// found by the process match, named by a launch slot.  The same passes with every record
// walked give the same results.
TEST_F (RunningIndex, PassesSettleEveryRecordWithStateInALongList)
{
  for (const bool everyRecord : { false, true })
  {
    SCOPED_TRACE (everyRecord ? "every record walked" : "through the sweep");
    apps_t apps;
    for (uint32_t i = 0; i < 3000; ++i)
      apps.emplace_back ("filler", Make ({ "filler", base, { { 0, L"C:\\Filler\\filler.exe" } } }, 1000 + i));
    const auto put = [&] (size_t at, const record_s& r, uint32_t id) {
      apps [at] = { r.key, Make (r, id) };
      return apps [at].second;
    };
    const auto slotted = put (1500, { "slotted", base, { { 1, L"C:\\Sweep\\slotted.exe" } } }, 4);  // no option 0
    const auto left    = put (2500, { "left", base, { { 0, L"C:\\Sweep\\left.exe" } } }, 1);
    const auto found   = put (2800, { "found", base, { { 0, L"C:\\Sweep\\found.exe" } } }, 2);
    const auto held    = put (2999, { "held", base, { { 0, L"C:\\Sweep\\held.exe" } } }, 3);
    app_record_s loose (99999);
    if (everyRecord)
      apps.emplace_back ("loose", UnownedRecord (loose));

    NARO_GamingCollection collection;
    g_list.clear ();
    Pass (collection, apps);  // the index is built; nothing runs
    ASSERT_EQ (left->status.running + found->status.running + held->status.running + slotted->status.running, 0);

    // Set between passes: a running mark an earlier pass left (its game has ended since),
    // written straight into the record; a store launch's mark with its hold; a process
    // that is one game and one that is the held game; a launch in a slot.
    left->status.running = left->status.process_running = 1;
    left->status.pid     = 77;
    NARO_App_MarkStoreLaunch (*held, kNow, 60000);
    const uint32_t hold = held->status.hold_until;
    g_list = { { L"found.exe", 300, L"C:\\Sweep\\found.exe" }, { L"held.exe", 301, L"C:\\Sweep\\held.exe" } };
    launch_slot_s* slot = collection.ClaimLaunchSlot (4, NARO_Store_Custom);
    ASSERT_NE (slot, nullptr);
    const HANDLE game = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    slot->hProcess    = game;
    slot->dwProcessID = 55;
    slot->iReturnCode = 0;

    Pass (collection, apps);
    naro_running_scan_stats_s stats = NARO_RunningScan_LastPassStats ();
    EXPECT_TRUE (stats.scanned);
    EXPECT_EQ (stats.swept, ! everyRecord);
    struct Expect { const char* what; const app_record_s& r; int32_t running, process_running; uint32_t pid; };
    const auto check = [] (std::initializer_list<Expect> expected) {
      for (const Expect& e : expected)
      {
        EXPECT_EQ (e.r.status.running, e.running) << e.what;
        EXPECT_EQ (e.r.status.process_running, e.process_running) << e.what;
        EXPECT_EQ (e.r.status.pid, e.pid) << e.what;
      }
    };
    check ({ { "left: cleared, its game is gone", *left, 0, 0, 0 },
             { "found: its process", *found, 1, 1, 300 },
             { "held: running through its hold, not asked", *held, 1, 0, 0 },
             { "slotted: marked by its slot", *slotted, 1, 1, 0 } });
    EXPECT_EQ (held->status.hold_until, hold);

    // A pass between scans: the slot's game ends; the rest stays as the scan left it.
    SetEvent (game);
    collection.RefreshRunningApps (apps);
    stats = NARO_RunningScan_LastPassStats ();
    EXPECT_FALSE (stats.scanned);
    EXPECT_EQ (stats.swept, ! everyRecord);
    EXPECT_EQ (slot->iAppID, 0) << "the slot is freed";
    check ({ { "slotted: its game ended", *slotted, 0, 0, 0 },
             { "found: still running", *found, 1, 1, 300 },
             { "held: still held", *held, 1, 0, 0 } });
    for (size_t i = 0; i < apps.size (); ++i)
      if (apps [i].first == "filler" && (apps [i].second->status.running | apps [i].second->status_scan.running) != 0)
        ADD_FAILURE () << "filler " << i << " marked running";
  }
}

TEST_F (RunningIndex, FollowsTheListAndItsLaunchOptions)
{
  g_list = { { L"moved.exe", 7, L"C:\\New\\moved.exe" } };
  apps_t apps = { { "game", Make ({ "game", base, { { 0, L"C:\\Old\\moved.exe" } } }, 1) } };
  NARO_GamingCollection collection;
  Pass (collection, apps);
  EXPECT_EQ (apps [0].second->status.pid, 0u);

  // A listed record's option changes in place, as a finished injection strategy copies
  // its options over: announced, it is asked with its new path.
  {
    std::lock_guard<std::recursive_mutex> lock (collection.mutex);
    apps [0].second->launch_configs [0].executable_path = L"C:\\New\\moved.exe";
    NARO_RunningScan_LaunchOptionsChanged ();
  }
  Pass (collection, apps);
  EXPECT_TRUE (NARO_RunningScan_LastStats ().rebuilt);
  EXPECT_EQ (apps [0].second->status.pid, 7u) << "the index was rebuilt for the new path";

  // Nothing changed: the index stays.
  Pass (collection, apps);
  EXPECT_FALSE (NARO_RunningScan_LastStats ().rebuilt);
  EXPECT_TRUE (NARO_RunningScan_LastStats ().indexed);

  // A new list in the same vector, as a swap-in makes, with a record at the old one's
  // position: the new record is asked, not the one the index knew.
  apps = { { "other", Make ({ "other", xbox, { { 0, L"C:\\Xbox\\moved.exe" } } }, 2) } };
  Pass (collection, apps);
  EXPECT_TRUE (NARO_RunningScan_LastStats ().rebuilt);
  EXPECT_EQ (apps [0].second->status.pid, 7u) << "found by its file name";
}

TEST (RunningIndexKeys, CandidatesAreASupersetInListOrder)
{
  naro_running_index_s index;
  naro_running_keys_s a, b, c, d;
  a.paths   = { L"C:\\Games\\Game.exe" };
  b.names   = { L"GAME.EXE" };
  c.folders = { L"C:\\games\\" };
  d.any     = true;
  index.Add (3, a);
  index.Add (1, b);
  index.Add (2, c);
  index.Add (0, d);
  index.Add (4, a);
  index.Finish ();

  struct Case { const char* why; const wchar_t* name; const wchar_t* path; std::vector<uint32_t> expect; };
  const Case cases [] = {
    { "every kind of key, in list order",         L"game.exe", L"c:\\games\\game.exe", { 0, 1, 2, 3, 4 } },
    { "a prefix of an option's path",             L"x",        L"c:\\games\\ga",       { 0, 2, 3, 4 } },
    { "a longer path than the option's",          L"x",        L"c:\\games\\game.exe2", { 0, 2 } },
    { "no path: names and the catch-all",         L"game.exe", L"",                    { 0, 1 } },
    { "a subfolder is not the folder",            L"y.exe",    L"c:\\games\\sub\\y.exe", { 0 } },
  };
  std::vector<uint32_t> out;
  for (const Case& k : cases)
  {
    index.Candidates (NARO_RunningIndex_Fold (k.name), NARO_RunningIndex_Fold (k.path), out);
    EXPECT_EQ (out, k.expect) << k.why;
  }
}
