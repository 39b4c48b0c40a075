// Full library refreshes with fake store scanners over temp folders on two drives (C:
// and the build's Z:), a private registry and a temp data folder.
#include "harness/launcher/library_test_support.h"

#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/games/naro_games_pass.h>
#include <utility/games/naro_library_worker.h>
#include <utility/games/naro_metadata_db.h>
#include <utility/ov_utility/ov_text.h>

#include <mutex>
#include <set>
#include <thread>

using json = nlohmann::json;
using librarytest::DataFolder;
using librarytest::NotifyWindow;
using librarytest::SettingsScope;
using librarytest::TestRecord;

namespace
{
  // One game as a fake scanner reports it. The pass writes itemId to the registry under AppIds.
  // The callback runs while the pass handles the record, so a test can act in the middle of a
  // refresh.
  struct FakeGame
  {
    uint32_t     id = 0;
    std::string  name;
    std::wstring dir;
    std::string  itemId;
    std::function<void (TestRecord&)> onRefreshStoreData;
  };

  // What the fake scanners find, per store slot.
  struct FakeWorld
  {
    std::vector<FakeGame> games [NARO_Slot_Count];
    HANDLE                steamGate  = nullptr;  // while set, the Steam scan waits for it
    bool                  epicThrows = false;    // after its first game
    bool                  gogAwaitsSteam = false;  // GOG (on the worker) ends once Steam's own thread scans
    std::wstring          viewerDir;             // the viewer's entry when set
    std::atomic<int>      calls [NARO_Slot_Count] = { };
    std::atomic<int>      manifestSaves { 0 };

    // The scanners receive nothing but a list, so they reach the test's world through this
    // pointer. WorkerFixture sets and clears it, which allows one fixture at a time.
    static FakeWorld*& Current (void) { static FakeWorld* w = nullptr; return w; }
  };

  // Indexed by slot, in step with s_slotName below and with the FakeScan numbers in the
  // WorkerFixture constructor. A changed slot order must be carried through all three.
  constexpr int32_t s_slotStore [NARO_Slot_Count] = {
    NARO_Store_Steam, NARO_Store_GOG, NARO_Store_Epic, NARO_Store_EA, NARO_Store_itch, NARO_Store_Ubisoft,
    NARO_Store_Xbox, NARO_Store_Custom,
  };
  constexpr const char* s_slotName [NARO_Slot_Count] = { "Steam", "GOG", "Epic", "EA", "itch", "Ubisoft", "Xbox", "Custom" };

  template <int Slot>
  void FakeScan (app_list_t& list)
  {
    FakeWorld& w = *FakeWorld::Current ();
    // Counted before any waiting, because the GOG scan may be waiting for exactly this count of
    // the Steam slot.
    ++w.calls [Slot];
    if (Slot == NARO_Slot_GOG && w.gogAwaitsSteam)
      ovtest::WaitUntil ([&w] { return w.calls [NARO_Slot_Steam].load () != 0; }, std::chrono::seconds (20));
    // Waits in slices of 20 ms, at most 1500 of them (30 seconds), so a requested exit is noticed
    // soon and a gate that stays shut cannot hang the run.
    if (Slot == NARO_Slot_Steam && w.steamGate != nullptr)
      for (int i = 0; i < 1500 && ! NARO_ExitRequested.load (); ++i)
        if (WaitForSingleObject (w.steamGate, 20) == WAIT_OBJECT_0)
          break;
    for (const FakeGame& g : w.games [Slot])
    {
      auto r = std::make_shared<TestRecord> (s_slotStore [Slot], g.id, s_slotName [Slot]);
      r->name               = g.name;
      r->install_dir        = g.dir;
      r->itemId             = g.itemId;
      r->onRefreshStoreData = g.onRefreshStoreData;
      list.emplace_back (g.name, r);
      // Thrown after the first game was added, so the list already holds one entry when the
      // refresh has to deal with the failure.
      if (Slot == NARO_Slot_Epic && w.epicThrows)
        throw std::runtime_error ("boom");
    }
  }

  // The ticket has to arrive in the collection's appTickets with the swap-in, where the
  // slow-refresh test looks for it.
  bool FakeLocalConfig (uint32_t, app_list_t&, std::set<std::string>& tickets) { tickets.insert ("220"); return true; }
  void FakeSaveManifests (void) { ++FakeWorld::Current ()->manifestSaves; }
  void FakeViewer (app_list_t& list)
  {
    FakeWorld& w = *FakeWorld::Current ();
    if (w.viewerDir.empty ())
      return;
    auto r = std::make_shared<TestRecord> (NARO_Store_Custom, NARO_ImageViewerAppId, "Custom");
    r->name        = "PELA";
    r->install_dir = w.viewerDir;
    list.emplace_back ("PELA", r);
  }

  bool     FakeRemote (const std::wstring&) { return false; }
  uint32_t FakeHw (void) { return 4; }
  // The registry values the pass writes, counted (and written).
  std::atomic<int> s_valuesSet { 0 };
  LSTATUS CountedSet (HKEY key, const wchar_t* name, const BYTE* data, DWORD bytes)
  {
    // Counts attempts, whether they succeed or not, so rewriting an identical value is noticed
    // too. The value is then really written, because later passes must find it.
    ++s_valuesSet;
    return RegSetValueExW (key, name, 0, REG_SZ, data, bytes);
  }
  const naro_games_pass_ops_s s_passOps = { FakeRemote, FakeHw, CountedSet };

  // Everything a refresh touches, private to one test.
  struct WorkerFixture
  {
    WorkerFixture (void)
    {
      // Set before the sources are installed, since the scanners use this pointer unchecked.
      FakeWorld::Current () = &world;
      naro_library_sources_s s = { };
      s.steam                = FakeScan<0>;
      s.gog                  = FakeScan<1>;
      s.epic                 = FakeScan<2>;
      s.ea                   = FakeScan<3>;
      s.itch                 = FakeScan<4>;
      s.ubisoft              = FakeScan<5>;
      s.xbox                 = FakeScan<6>;
      s.custom               = FakeScan<7>;
      s.pela                 = FakeViewer;
      s.steam_local_config   = FakeLocalConfig;
      s.steam_save_manifests = FakeSaveManifests;
      NARO_Library_SetSources (&s);
      NARO_GamesPass_SetOps (&s_passOps);
      c.textureState = 3;  // placeholders done: no texture load posts 9298 here
      // Has to exist before folder () is used for Z:, as CreateDirectoryW makes one level only.
      CreateDirectoryW (zRoot.c_str (), nullptr);
      world.viewerDir = folder (true, L"PELA");
    }
    ~WorkerFixture (void)
    {
      // This body runs before the members are destroyed, so the fake scanners are taken out of the
      // library while the world they read still exists.
      NARO_Library_SetSources (nullptr);
      NARO_GamesPass_SetOps (nullptr);
      FakeWorld::Current () = nullptr;
      ovtest::RemoveTree (zRoot);
    }

    // An install folder on C: (the temp folder) or on Z: (below the build), created
    // unless asked otherwise.
    std::wstring folder (bool onC, const std::wstring& name, bool create = true)
    {
      // With create set to false the path is returned but not made, which is how a test gets a
      // game whose install folder is missing.
      const std::wstring path = (onC ? cDir.path () : zRoot) + L"\\" + name;
      if (create)
        CreateDirectoryW (path.c_str (), nullptr);
      return path;
    }

    // Runs one refresh to its final swap-in; the early list too when one comes.
    void refresh (bool* sawEarly = nullptr)
    {
      // A failed ASSERT leaves this helper but not the calling test, and sawEarly is then not
      // written. A caller that expects false therefore starts it at true.
      ASSERT_TRUE (c.PopulateGames ());
      bool early = false;
      ASSERT_TRUE (ovtest::WaitUntil ([&] {
        notify.refreshPosts ();
        // Whether an early list comes depends on how fast the scans end, so it is taken inside the
        // wait instead of being waited for.
        if (c.IsEarlyLibraryReady ())
        {
          early = true;
          c.SwapInEarlyGames ();
        }
        return c.IsPopulatedGamesReady ();
      }, std::chrono::seconds (60)));
      bool changed = false;
      c.SwapInPopulatedGames (&changed);
      EXPECT_FALSE (c.IsRefreshing ());
      if (sawEarly != nullptr)
        *sawEarly = early;
    }

    int posts (int atLeast)
    {
      // Gives late posts up to 10 seconds, then returns the real total, so a test asking for 1
      // fails if 2 have come. The total runs on over several refreshes.
      ovtest::WaitUntil ([&] { return notify.refreshPosts () >= atLeast; }, std::chrono::seconds (10));
      return notify.refreshPosts ();
    }

    std::vector<std::string> names (void) const
    {
      // Keeps the list's order, which some tests compare exactly. Entries without a record or with
      // id 0 are left out.
      std::vector<std::string> out;
      for (const auto& e : c.games)
        if (e.second && e.second->id != 0)
          out.push_back (e.first);
      return out;
    }

    // Lines of the store steps ("Processed N Epic games in", "Processed Steam user configs").
    size_t storeLines (void)
    {
      size_t n = 0;
      // The summary of the drives begins with the same words as the store lines, hence the second
      // condition.
      for (const ovlog::Record& r : log.records ())
        n += r.message.rfind ("[Library Processing] Processed ", 0) == 0 && r.message.find (" drive(s) ") == std::string::npos;
      return n;
    }

    size_t count (const std::string& text)
    {
      // Counts matching lines over the whole life of the fixture. After several refreshes a test
      // must expect the sum or compare with an earlier count.
      size_t n = 0;
      for (const ovlog::Record& r : log.records ())
        n += r.message.find (text) != std::string::npos ? 1 : 0;
      return n;
    }

    // Members are destroyed in reverse order: the collection goes first, while the world, window,
    // data folder, settings, log and registry still exist.
    gamestest::ScratchHKCU hkcu;
    gamestest::CapturedLog log;
    SettingsScope          settings;
    DataFolder             data;
    NotifyWindow           notify;
    ovtest::TempDir        cDir { L"drivec" };
    // The process id keeps two runs from the same build folder apart.
    std::wstring           zRoot = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\library-" +
                                   std::to_wstring (GetCurrentProcessId ());
    FakeWorld              world;
    NARO_GamingCollection  c;
  };

  std::wstring _RegString (const wchar_t* key, const std::wstring& name)
  {
    wchar_t buf [512] = { };
    DWORD   size = sizeof (buf), type = 0;
    // Any type is read and REG_SZ is then insisted on, so a value of another type gives (none), as
    // a missing one does. An existing empty text gives an empty string instead.
    if (RegGetValueW (HKEY_CURRENT_USER, key, name.c_str (), RRF_RT_ANY, &type, buf, &size) != ERROR_SUCCESS || type != REG_SZ)
      return L"(none)";
    return buf;
  }

  void _SetRegString (const wchar_t* key, const std::wstring& name, const std::wstring& value)
  {
    // Creates the key when it is missing. The size counts bytes with the closing NUL: "stale"
    // takes (5 + 1) * 2 = 12.
    RegSetKeyValueW (HKEY_CURRENT_USER, key, name.c_str (), REG_SZ, value.c_str (), static_cast<DWORD> ((value.size () + 1) * 2));
  }

  constexpr const wchar_t* kProfiles = L"SOFTWARE\\Halvern\\Orvane\\Profiles";
  constexpr const wchar_t* kAppIds   = L"SOFTWARE\\Halvern\\Orvane\\AppIds";
}

// With the stores off, a refresh still lists the two entries that come from no store scan. The
// Epic game's folder exists, so a missing folder cannot be what keeps it out.
TEST (LibraryWorker, StoresOffLeaveTheBuiltInEntries)
{
  WorkerFixture f;
  ASSERT_TRUE (f.hkcu.ok ());
  f.settings.setAllStores (false);
  f.world.games [NARO_Slot_Epic] = { { 1, "Never Scanned", f.folder (true, L"E") } };
  f.refresh ();
  EXPECT_EQ (f.names (), (std::vector<std::string> { "Orvane", "PELA" }));
  for (int slot = 0; slot < NARO_Slot_Count; ++slot)
    EXPECT_EQ (f.world.calls [slot].load (), 0) << s_slotName [slot];
  EXPECT_EQ (f.count ("Finished processing 1 detected games in "), 1u) << "the framework's entry is not counted";
  EXPECT_EQ (f.storeLines (), 0u);
  EXPECT_EQ (f.posts (1), 1);
}

// A refresh signals the library tab's timing lines: its start, the end of each store's scan
// that ran, and the published list (whose store data the tab then processes).
TEST (LibraryWorker, ARefreshSignalsTheTabsTimingLines)
{
  WorkerFixture f;
  ASSERT_TRUE (f.hkcu.ok ());
  f.settings.setAllStores (false);
  f.settings.s.bLibraryEpic = true;
  f.settings.s.bLibraryXbox = true;
  // Two of the eight stores are on, so the loop below checks both ways. Xbox finds no game and
  // must still signal its end, because the signal belongs to the scan and not to its result.
  f.world.games [NARO_Slot_Epic] = { { 1, "Signalled", f.folder (true, L"E") } };
  f.refresh ();
  EXPECT_TRUE (f.c.preProcessingStarted.load ());
  for (int slot = 0; slot < NARO_Slot_Count; ++slot)
    EXPECT_EQ (f.c.storeStepDone [slot].load (), slot == NARO_Slot_Epic || slot == NARO_Slot_Xbox) << s_slotName [slot];
  EXPECT_TRUE (f.c.storeDataStarted.load ());
  EXPECT_TRUE (f.c.storeDataFinished.load ());
}

// The hidden view overrides the store switches. Beside the framework's entry it lists the game
// marked hidden in db.json; the viewer and the unmarked game drop out.
TEST (LibraryWorker, TheHiddenViewScansEveryStore)
{
  WorkerFixture f;
  ASSERT_TRUE (f.hkcu.ok ());
  f.settings.setAllStores (false);
  f.settings.s.bLibraryShowHidden = true;
  f.world.games [NARO_Slot_GOG] = { { 3, "Hidden One", f.folder (true, L"H") }, { 4, "Shown One", f.folder (true, L"S") } };
  ASSERT_TRUE (ovtest::WriteFileText (f.data.assets (L"db.json"), R"({"GOG":{"3":{"Hidden":1}}})"));
  // The gate stays shut for 400 ms, well past the 150 ms after which a slow refresh can show an
  // early list. In this view none may come.
  f.world.steamGate = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  std::thread opener ([&] { Sleep (400); SetEvent (f.world.steamGate); });  // slow, but never early here

  bool early = true;
  f.refresh (&early);
  // Joined before the handle is closed, since the thread still uses it.
  opener.join ();
  CloseHandle (f.world.steamGate);
  EXPECT_FALSE (early);
  for (int slot = 0; slot < NARO_Slot_Count; ++slot)
    EXPECT_EQ (f.world.calls [slot].load (), 1) << s_slotName [slot];
  EXPECT_EQ (f.names (), (std::vector<std::string> { "Orvane", "Hidden One" }));
  EXPECT_EQ (f.storeLines (), 0u) << "no per-store lines, no Steam user-config line";
  EXPECT_EQ (f.count ("Still scanning"), 0u);
}

// Takes the steps of a refresh by hand, because the gate has to open between the two swap-ins:
// early list with the gate shut, full list with it open. A second slow refresh must then give no
// early list.
TEST (LibraryWorker, ASlowFirstRefreshShowsTheStoresDoneSoFar)
{
  WorkerFixture f;
  ASSERT_TRUE (f.hkcu.ok ());
  f.world.games [NARO_Slot_Steam] = { { 220, "Half-Life 2", f.folder (true, L"HL2") } };
  f.world.games [NARO_Slot_GOG]   = { { 3, "Witcher", f.folder (false, L"W") } };
  f.world.games [NARO_Slot_Epic]  = { { 7, "Control", f.folder (false, L"C") } };
  // A manual-reset event stays open once set, until ResetEvent further down shuts it for the
  // second refresh.
  f.world.steamGate      = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  f.world.gogAwaitsSteam = true;  // or the worker would take the Steam scan over before its thread ran

  ASSERT_TRUE (f.c.PopulateGames ());
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return f.c.IsEarlyLibraryReady (); }, std::chrono::seconds (60)));
  EXPECT_EQ (f.posts (1), 1);
  bool changed = false;
  f.c.SwapInEarlyGames (&changed);
  EXPECT_TRUE (changed);
  const std::vector<std::string> earlyNames = f.names ();
  EXPECT_EQ (std::set<std::string> (earlyNames.begin (), earlyNames.end ()),
             (std::set<std::string> { "Orvane", "PELA", "Witcher", "Control" })) << "every store but the slow one";
  // The search index is already filled with the early list, and it is asked with upper-case
  // prefixes: "Witcher" is found as WIT.
  EXPECT_TRUE (f.c.trie.HasPrefix ("WIT"));
  EXPECT_FALSE (f.c.trie.HasPrefix ("ORV")) << "the framework's entry is never a search hit";
  // Kept to compare the address after the full swap-in. An unchanged game must keep its record
  // object, not just get an equal one.
  app_record_s* witcher = f.c.FindRecordByKey ({ NARO_Store_GOG, 3 });
  ASSERT_NE (witcher, nullptr);

  SetEvent (f.world.steamGate);
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return f.c.IsPopulatedGamesReady (); }, std::chrono::seconds (60)));
  f.c.SwapInPopulatedGames (&changed);
  EXPECT_TRUE (changed);
  const std::vector<std::string> all = f.names ();
  EXPECT_EQ (std::set<std::string> (all.begin (), all.end ()),
             (std::set<std::string> { "Orvane", "PELA", "Witcher", "Control", "Half-Life 2" }));
  EXPECT_EQ (std::count (all.begin (), all.end (), std::string ("Orvane")), 1) << "the framework's entry once";
  EXPECT_EQ (f.c.FindRecordByKey ({ NARO_Store_GOG, 3 }), witcher) << "the early record stays: the game did not change";
  EXPECT_TRUE (f.c.appTickets.count ("220"));
  EXPECT_EQ (f.posts (2), 2);
  // The 4 matches the early list: Orvane, PELA, Witcher and Control.
  EXPECT_EQ (f.count ("[Library Processing] Still scanning after 150 ms: showing the 4 games of the stores done so far first."), 1u);
  EXPECT_EQ (f.count ("Successfully wrote persistent metadata"), 2u) << "each pass writes db.json";

  // The library has been shown once: a slow scan no longer gives an early list.
  ResetEvent (f.world.steamGate);
  // 400 ms is past the 150 ms limit again, so a fast scan cannot be the reason why no early list
  // comes.
  std::thread opener ([&] { Sleep (400); SetEvent (f.world.steamGate); });
  bool sawEarly = true;
  f.refresh (&sawEarly);
  opener.join ();
  CloseHandle (f.world.steamGate);
  EXPECT_FALSE (sawEarly);
  EXPECT_EQ (f.count ("Still scanning"), 1u);
  EXPECT_EQ (f.posts (3), 3);
  // The 5 are the names of the full list above; scanning the same games again replaces none of
  // their records.
  EXPECT_TRUE (f.log.contains ("Library refresh: 0 added, 0 removed, 5 kept, 0 replaced (unchanged)."));
}

namespace
{
  std::mutex                          s_heldLock;
  std::vector<std::function<void ()>> s_held;
  // Reports success without running the body, which is how a thread looks that is slow to start.
  // Refuse below stands for the other case, in which no thread can be made.
  bool HoldBack (std::function<void ()> body)
  {
    std::lock_guard<std::mutex> lock (s_heldLock);
    s_held.push_back (std::move (body));
    return true;
  }
  bool Refuse (std::function<void ()>) { return false; }
}

// A step belongs to whoever claims it first, its own thread or the worker. Held-back bodies leave
// the steps to the worker, the late threads then find nothing to do, and a refused thread makes
// the worker run the step itself.
TEST (LibraryWorker, TasksWhoseThreadsDoNotRunAreTakenOver)
{
  WorkerFixture f;
  ASSERT_TRUE (f.hkcu.ok ());
  // Control is added and then the scan throws, so Lost does not enter the list.
  f.world.games [NARO_Slot_Epic] = { { 7, "Control", f.folder (false, L"C") }, { 8, "Lost", f.folder (false, L"L") } };
  f.world.games [NARO_Slot_EA]   = { { 9, "Sims", f.folder (true, L"Sims") } };
  f.world.epicThrows = true;

  NARO_Library_SetThreadStarter (HoldBack);
  f.refresh ();
  NARO_Library_SetThreadStarter (nullptr);

  EXPECT_EQ (f.names (), (std::vector<std::string> { "Orvane", "PELA", "Control", "Sims" }))
    << "a scanner that threw keeps what it found before";
  EXPECT_TRUE (f.log.contains ("[Library Processing] NARO_LibraryWorker_Epic failed: boom", ovlog::error));
  for (const char* name : { "NARO_LibraryWorker_Steam", "NARO_LibraryWorker_Epic", "NARO_LibraryWorker_Xbox", "NARO_LibraryWorker_AppInfo" })
    EXPECT_TRUE (f.log.contains (std::string ("[Library Processing] ") + name + ": done by the library worker (its thread had not started yet)."))
      << name;

  // The held threads start late, find their tasks claimed and end at once.
  std::vector<std::function<void ()>> held;
  {
    std::lock_guard<std::mutex> lock (s_heldLock);
    // Swapped out under the lock, so the bodies can run without holding it.
    held.swap (s_held);
  }
  EXPECT_GE (held.size (), 7u);
  std::vector<std::thread> late;
  for (auto& body : held)
    late.emplace_back (std::move (body));
  // The threads must end while the fixture lives. A body that ignored the claim would scan again
  // and raise the count checked next.
  for (auto& t : late)
    t.join ();
  EXPECT_EQ (f.world.calls [NARO_Slot_Epic].load (), 1) << "no step runs twice";

  // Threads that cannot be made at all: the worker still finishes and publishes.
  NARO_Library_SetThreadStarter (Refuse);
  f.refresh ();
  NARO_Library_SetThreadStarter (nullptr);
  // One EA scan per refresh: the first with held threads, the second with refused ones.
  EXPECT_EQ (f.world.calls [NARO_Slot_EA].load (), 2);
  EXPECT_TRUE (f.log.contains ("NARO_LibraryWorker_EA has no thread of its own; the library worker runs it."));
}

// Takes the same games through four refreshes. The first writes the shared state, the second must
// write nothing, the third puts a changed id right and the fourth restores deleted values. The
// passes build on each other, so their order matters.
TEST (LibraryWorker, AFullRefreshWritesTheSharedState)
{
  WorkerFixture f;
  ASSERT_TRUE (f.hkcu.ok ());
  // The folders are spread over both drives, which gives the 2 drives in the log line checked
  // below. Gone has a path but is not created.
  const std::wstring hl2 = f.folder (true, L"HL2"), fn = f.folder (false, L"FN"), w = f.folder (false, L"Witcher");
  const std::wstring tool = f.folder (true, L"Tool"), gone = f.folder (false, L"Gone", false);
  f.world.games [NARO_Slot_Steam]  = { { 220, "Half-Life 2", hl2 } };
  f.world.games [NARO_Slot_Epic]   = { { 1, "Fortnite", fn, "fn-item" } };
  // The trademark sign shows whether the title reaches the registry unedited.
  f.world.games [NARO_Slot_GOG]    = { { 3, "Witcher\xE2\x84\xA2", w }, { 4, "Gone", gone } };
  FakeGame t { 5, "Tool", tool };
  // A launch recorded while the pass works on its copy of the entry.
  t.onRefreshStoreData = [&f] (TestRecord& r)
  {
    // Changes and saves a copy and leaves r alone. The pass still holds the old counts, so writing
    // those back blindly would lose this launch.
    TestRecord launched = r;
    launched.metadata.Uses = 1;
    launched.metadata.Used = "1800000000";
    launched.metadata.Pin  = 1;
    f.c.MetaDB_UpdateApp (&launched, true);
  };
  f.world.games [NARO_Slot_Custom] = { t };

  ASSERT_TRUE (ovtest::WriteFileText (f.data.assets (L"db.json"),
    R"({"Custom":{"5":{"Category":"Utilities","CoverMisses":{"igdb":123}}},"Steam":{"999":{"Name":"Uninstalled"}}})"));
  // Values that are already there are treated differently: this name stays although the store says
  // "Half-Life 2", while the stale id set next is replaced.
  _SetRegString (kProfiles, hl2, L"Keep Me");
  _SetRegString (kAppIds, fn, L"stale");

  bool early = false;
  f.refresh (&early);
  // A busy machine can pass the 150 ms limit and get an early list, so both counts are accepted,
  // tied to what refresh () saw.
  EXPECT_EQ (f.posts (early ? 2 : 1), early ? 2 : 1) << "one 9298 per published list";

  const json db = json::parse (ovtest::ReadFileText (f.data.assets (L"db.json")));
  EXPECT_EQ (db ["Steam"]["999"]["Name"], "Uninstalled") << "games not scanned keep their entries";
  // A game without an entry in db.json gets -1 for Pin; the framework's entry gets 99, as checked
  // below.
  EXPECT_EQ (db ["Steam"]["220"]["Pin"], -1);
  EXPECT_EQ (db ["Epic"]["1"]["Uses"], 0);
  EXPECT_EQ (db ["Custom"]["5"]["CoverMisses"], json::parse (R"({"igdb":123})")) << "write-back keeps cover misses";
  EXPECT_EQ (db ["Custom"]["5"]["Category"], "Utilities");
  EXPECT_EQ (db ["Custom"]["5"]["Uses"], 1) << "the launch saved during the pass survives it";
  EXPECT_EQ (db ["Custom"]["5"]["Pin"], 1);
  EXPECT_EQ (db ["Steam"][std::to_string (NARO_FrameworkSteamAppId)]["Pin"], 99);
  app_record_s* toolRecord = f.c.FindRecordByKey ({ NARO_Store_Custom, 5 });
  ASSERT_NE (toolRecord, nullptr);
  EXPECT_EQ (toolRecord->metadata.Uses, 1) << "and the swapped-in record shows it";
  EXPECT_EQ (toolRecord->metadata.Used, "1800000000");
  EXPECT_EQ (f.c.FindRecordByKey ({ NARO_Store_GOG, 4 }), nullptr) << "its install folder is gone";
  EXPECT_TRUE (f.log.contains ("[Library Processing] Processed games on 2 drive(s) using "));
  EXPECT_TRUE (f.log.contains (", 1 skipped as their install folder is missing (4 (GOG))."));

  EXPECT_EQ (_RegString (kProfiles, hl2), L"Keep Me") << "a profile name is never overwritten";
  EXPECT_EQ (_RegString (kProfiles, fn), L"Fortnite");
  EXPECT_EQ (_RegString (kProfiles, w), L"Witcher\u2122") << "the store's raw title";
  EXPECT_EQ (_RegString (kProfiles, gone), L"(none)");
  EXPECT_EQ (_RegString (kAppIds, fn), L"fn-item") << "store ids are rewritten on every pass";
  EXPECT_EQ (_RegString (kProfiles, f.world.viewerDir), L"(none)") << "the viewer has no profile";

  const std::wstring profileNames = f.data / L"Profiles\\AppCache\\ProfileNames.json";
  const json shared = json::parse (ovtest::ReadFileText (profileNames));
  EXPECT_EQ (shared ["version"], 1);
  // Half-Life 2, Fortnite, Witcher and Tool make 4; Gone and the viewer have no profile.
  EXPECT_EQ (shared ["profiles"].size (), 4u);
  EXPECT_EQ (shared ["profiles"][OV_WideToUTF8 (hl2)], "Keep Me");

  wchar_t cats [512] = { };
  DWORD   size = sizeof (cats);
  ASSERT_EQ (RegGetValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", L"Categories", RRF_RT_REG_MULTI_SZ, nullptr, cats, &size),
             ERROR_SUCCESS);
  std::vector<std::wstring> names;
  // A REG_MULTI_SZ holds texts one after another, each closed by a NUL, with an empty one at the
  // end. Length plus one leads to the next text, and the empty one stops the loop.
  for (const wchar_t* p = cats; *p != L'\0'; p += wcslen (p) + 1)
    names.push_back (p);
  EXPECT_NE (std::find (names.begin (), names.end (), L"Utilities"), names.end ()) << "an unknown category is added and saved";
  // The category comes from Tool's entry in db.json and has to arrive in the settings in memory as
  // well as in the registry.
  const auto known = std::find_if (f.settings.s.vCategories.begin (), f.settings.s.vCategories.end (),
                                   [] (const NARO_Category& k) { return k.first == "Utilities"; });
  ASSERT_NE (known, f.settings.s.vCategories.end ());
  EXPECT_FALSE (known->second) << "added closed";

  // The same scan again: no registry value is written (the store id among them: it is the
  // same) and ProfileNames.json is left as it is.
  EXPECT_GT (s_valuesSet.load (), 0) << "the first pass wrote the new profile names and ids";
  // The counter runs on over passes, so it is cleared to see the second one alone.
  s_valuesSet = 0;
  const size_t written = f.count ("shared profile names to ");
  EXPECT_GE (written, 1u);
  WIN32_FILE_ATTRIBUTE_DATA before = { }, after = { };
  ASSERT_TRUE (GetFileAttributesExW (profileNames.c_str (), GetFileExInfoStandard, &before));
  // Without this the hook would record its launch again during the second pass.
  f.world.games [NARO_Slot_Custom][0].onRefreshStoreData = nullptr;
  Sleep (20);
  f.refresh ();
  EXPECT_EQ (s_valuesSet.load (), 0) << "a second pass over the same games writes nothing";
  ASSERT_TRUE (GetFileAttributesExW (profileNames.c_str (), GetFileExInfoStandard, &after));
  EXPECT_EQ (CompareFileTime (&before.ftLastWriteTime, &after.ftLastWriteTime), 0);
  EXPECT_EQ (f.count ("shared profile names to "), written);
  EXPECT_GE (f.world.manifestSaves.load (), 2);

  // A name another program adds between passes, and an id changed there, are taken up by
  // the next pass.
  Sleep (20);
  // No scanned game has this folder, so no pass writes the name itself. It can reach
  // ProfileNames.json only if the pass reads the registry key again.
  _SetRegString (kProfiles, L"C:\\Elsewhere", L"Other");
  _SetRegString (kAppIds, fn, L"changed");
  f.refresh ();
  EXPECT_EQ (_RegString (kAppIds, fn), L"fn-item");
  // The counter was still 0 after the second pass, and the test's own writes do not go through
  // CountedSet, so the 1 comes from this pass.
  EXPECT_EQ (s_valuesSet.load (), 1) << "only the changed id";
  const json again = json::parse (ovtest::ReadFileText (profileNames));
  EXPECT_EQ (again ["profiles"]["C:\\Elsewhere"], "Other");
  EXPECT_EQ (again ["profiles"].size (), 5u);

  // Values another program deletes between passes are written again by the next pass,
  // although the pass before had found or written them.
  Sleep (20);
  s_valuesSet = 0;
  // With both values gone, a pass that relied on its memory of earlier writes would leave them
  // missing; it has to look at the registry itself.
  RegDeleteKeyValueW (HKEY_CURRENT_USER, kProfiles, fn.c_str ());
  RegDeleteKeyValueW (HKEY_CURRENT_USER, kAppIds, fn.c_str ());
  f.refresh ();
  EXPECT_EQ (_RegString (kProfiles, fn), L"Fortnite");
  EXPECT_EQ (_RegString (kAppIds, fn), L"fn-item");
  EXPECT_EQ (s_valuesSet.load (), 2) << "only the two deleted values";
}

// Three refreshes meet db.json as broken text, as a locked file and as a readable one. Content
// that could not be read must survive: the broken text moves to a .bak file and the locked file
// stays untouched.
TEST (LibraryWorker, TheMetadataDatabaseIsNeverLost)
{
  WorkerFixture f;
  ASSERT_TRUE (f.hkcu.ok ());
  f.world.games [NARO_Slot_Steam] = { { 220, "Half-Life 2", f.folder (true, L"HL2") } };
  const std::wstring db = f.data.assets (L"db.json");

  // Invalid JSON is set aside and a new database holds the current games.
  ASSERT_TRUE (ovtest::WriteFileText (db, "{\"Steam\":{\"220\":"));
  f.refresh ();
  EXPECT_EQ (ovtest::ReadFileText (db + L".bak"), "{\"Steam\":{\"220\":");
  EXPECT_TRUE (json::parse (ovtest::ReadFileText (db)) ["Steam"].contains ("220"));

  // A database another program holds open keeps its bytes through a refresh.
  const std::string text = R"({"Steam":{"220":{"Name":"Mine","Pin":5}}})";
  ASSERT_TRUE (ovtest::WriteFileText (db, text));
  // A share mode of 0 keeps others from opening the file until this handle is closed, so the
  // refresh cannot read it.
  HANDLE held = CreateFileW (db.c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (held, INVALID_HANDLE_VALUE);
  f.refresh ();
  // Closed before the comparison, because ReadFileText has to open the file too.
  CloseHandle (held);
  EXPECT_EQ (ovtest::ReadFileText (db), text);
  EXPECT_TRUE (f.log.contains ("Could not write metadata to JSON file as the metadata had been discarded."));
  app_record_s* hl2 = f.c.FindRecordByKey ({ NARO_Store_Steam, 220 });
  ASSERT_NE (hl2, nullptr);
  // The file says 5, so -1 shows that the game runs on defaults while the database is out of
  // reach. Writing those defaults back would lose the 5.
  EXPECT_EQ (hl2->metadata.Pin, -1) << "defaults in memory";
  EXPECT_EQ (f.c.FindRecordByKey ({ NARO_Store_Steam, static_cast<int32_t> (NARO_FrameworkSteamAppId) })->metadata.Pin, 99);

  // Once it can be read again, it is the database again.
  f.refresh ();
  // The 5 comes from the file, so the defaults of the refresh before replaced it neither on disk
  // nor for good in memory.
  EXPECT_EQ (f.c.FindRecordByKey ({ NARO_Store_Steam, 220 })->metadata.Pin, 5);
  EXPECT_EQ (json::parse (ovtest::ReadFileText (db)) ["Steam"]["220"]["Name"], "Mine");
}
