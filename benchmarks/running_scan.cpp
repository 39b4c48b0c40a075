// The running-games scan at scale: 300 processes described through the process-ops seam
// against 5,000 and 50,000 games (custom, Steam, Xbox and Ubisoft records; none of them
// running, a few asked about a process they do not own).  Printed per size, in one run:
//   ours   the time the pass holds the collection mutex: its one long hold (the process
//          match through the commit), the longest a frame can wait for it, and all its
//          holds summed (the sweep's short ones included); the whole pass; the best of
//          several steady passes; a pass between scans; and the first pass, which builds
//          the index;
//   peer   the first form: every record asked about every process, the walk and its
//          queries under the mutex, so its hold is its whole time;
//   floor  the walk's seam calls alone (open, exit code, image path, close).
// Figures only.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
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
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include <utility/games/running_scan_reference.h>

namespace
{
  using apps_t = gamestest::running_apps_t;
  constexpr int kProcesses = 300;
  // Each steady, between-scan and floor figure is the lowest of this many repetitions, so one pass
  // disturbed by other load doesn't set the result.
  constexpr int kPasses    = 9;

  struct process_s
  {
    std::wstring name;
    std::wstring path;
  };
  // A process's position here is its identity: pid = kFirstPid + index, so entry 0 is pid 1000 and
  // entry 299 is pid 1299. Filled once, before the first pass; reordering it later would change
  // which process an open handle means.
  std::vector<process_s> g_processes;

  constexpr DWORD kFirstPid = 1000;
  // Null for a pid outside the table. With 300 processes, 1299 gives the last entry and 1300 gives
  // null.
  const process_s* Of (DWORD pid) { return pid >= kFirstPid && pid < kFirstPid + g_processes.size () ? &g_processes [pid - kFirstPid] : nullptr; }
  // A handle is just the pid cast to a pointer, so a null handle becomes pid 0, which lies below
  // kFirstPid and finds nothing.
  const process_s* Of (HANDLE h) { return Of (static_cast<DWORD> (reinterpret_cast<uintptr_t> (h))); }

  // The name passed to the callback points into g_processes, so it holds only while the table is
  // unchanged.
  bool Walk (const std::function<void (const wchar_t*, DWORD)>& each)
  {
    for (size_t i = 0; i < g_processes.size (); ++i)
      each (g_processes [i].name.c_str (), static_cast<DWORD> (kFirstPid + i));
    return true;
  }
  HANDLE Open (DWORD pid) { return Of (pid) != nullptr ? reinterpret_cast<HANDLE> (static_cast<uintptr_t> (pid)) : nullptr; }
  // The code is written even for an unknown handle; only the return value tells the two cases
  // apart. Every process in the table therefore reports as still running.
  bool   ExitCode (HANDLE h, DWORD* code) { *code = STILL_ACTIVE; return Of (h) != nullptr; }
  DWORD  ImagePath (HANDLE h, wchar_t* buffer, DWORD capacity)
  {
    const process_s* p = Of (h);
    // Using >= keeps a unit free for the terminator: a 259-unit path fits a capacity of 260, a
    // 260-unit path doesn't. On failure the buffer is left untouched and the length is 0.
    if (p == nullptr || p->path.size () >= capacity)
      return 0;
    wcscpy (buffer, p->path.c_str ());
    return static_cast<DWORD> (p->path.size ());
  }
  // Nothing to release, since Open allocates nothing and only casts the pid.
  void Close (HANDLE) { }
  // Initialised by position, so the order must follow the members of naro_process_ops_s. It has
  // static lifetime because main registers its address for the whole run.
  const naro_process_ops_s kOps = { Walk, Open, ExitCode, ImagePath, Close };

  void MakeProcesses (void)
  {
    const wchar_t* system [] = { L"svchost.exe", L"explorer.exe", L"conhost.exe", L"RuntimeBroker.exe", L"dllhost.exe",
                                 L"SearchHost.exe", L"ctfmon.exe", L"sihost.exe", L"taskhostw.exe", L"audiodg.exe" };
    for (int i = 0; i < kProcesses; ++i)
    {
      process_s p;
      if (i % 30 == 7)
      {
        // A file name an Xbox game has, from a Steam folder: asked, not owned.
        p.name = L"xgame" + std::to_wstring (i) + L".exe";
        p.path = L"D:\\SteamLibrary\\steamapps\\common\\Other " + std::to_wstring (i) + L"\\" + p.name;
      }
      else if (i % 3 == 0)
      {
        // One process in three, 100 of the 300, with its own file name but a folder shared among
        // 17 vendors.
        p.name = L"helper" + std::to_wstring (i) + L".exe";
        p.path = L"C:\\Program Files\\Vendor " + std::to_wstring (i % 17) + L"\\" + p.name;
      }
      else
      {
        // The remaining 190 processes share these ten names, so many have the same image path. The
        // modulus must match the length of the array.
        p.name = system [i % 10];
        p.path = L"C:\\Windows\\System32\\" + p.name;
      }
      g_processes.push_back (std::move (p));
    }
  }

  apps_t MakeGames (int count)
  {
    apps_t list;
    list.reserve (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
    {
      const std::wstring n = std::to_wstring (i);
      std::shared_ptr<app_record_s> r;
      app_record_s::launch_config_s o;
      o.valid = 1;
      // Each block of 20 games holds 3 Steam, 2 Xbox, 1 Ubisoft and 14 custom records; 5,000 games
      // give 750, 500, 250 and 3,500.
      switch (i % 20)
      {
        case 0: case 1: case 2:
          r = std::make_shared<app_record_steam_s> (static_cast<uint32_t> (i + 1));
          r->store = NARO_Store_Steam;
          // All Steam games share this file name and differ only by folder, so the name alone
          // can't tell them apart. The Ubisoft games do the same with theirs, while Xbox and
          // custom names carry the game's number.
          o.executable      = L"game.exe";
          o.executable_path = L"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game " + n + L"\\game.exe";
          break;
        case 3: case 4:
          r = std::make_shared<app_record_xbox_s> (static_cast<uint32_t> (i + 1));
          r->store = NARO_Store_Xbox;
          o.executable      = L"xgame" + n + L".exe";
          o.executable_path = L"C:\\XboxGames\\Game " + n + L"\\Content\\" + o.executable;
          break;
        case 5:
          r = std::make_shared<app_record_ubisoft_s> (static_cast<uint32_t> (i + 1));
          r->store = NARO_Store_Ubisoft;
          o.executable      = L"ugame.exe";
          o.executable_path = L"C:\\Ubisoft Games\\Game " + n + L"\\ugame.exe";
          break;
        default:
          r = std::make_shared<app_record_s> (static_cast<uint32_t> (i + 1));
          r->store = NARO_Store_Custom;
          o.executable      = L"play" + n + L".exe";
          o.executable_path = L"C:\\Games\\Game " + n + L"\\" + o.executable;
          break;
      }
      r->launch_configs.emplace (0, std::move (o));
      list.emplace_back ("game " + std::to_string (i), std::move (r));
    }
    return list;
  }

  using steady_t = std::chrono::steady_clock;
  double MsSince (steady_t::time_point t) { return std::chrono::duration<double, std::milli> (steady_t::now () - t).count (); }

  // Makes a full scan due: clears the previous scan's times and moves the program's clock on by
  // 100 seconds. The clock moves nowhere else in this benchmark, so a refresh called without this
  // stays between scans.
  void Pass (NARO_GamingCollection& collection, apps_t& apps)
  {
    collection.running_scan_start = collection.running_scan_end = 0;
    NARO_CurrentTimeMs = NARO_CurrentTimeMs.load () + 100000;
    collection.RefreshRunningApps (apps);
  }

  void Measure (int games)
  {
    apps_t apps = MakeGames (games);
    NARO_GamingCollection collection;

    Pass (collection, apps);
    // Copied out now, because the steady passes below replace the last statistics.
    const naro_running_scan_stats_s first = NARO_RunningScan_LastStats ();
    // Start values far above any real time, so the first pass always replaces them. Each minimum
    // is kept on its own, so the printed figures may come from different passes.
    double mainHeld = 1e300, held = 1e300, match = 1e300, sweep = 1e300, whole = 1e300;
    bool   indexed = true, swept = true;
    for (int i = 0; i < kPasses; ++i)
    {
      Pass (collection, apps);
      const naro_running_scan_stats_s s = NARO_RunningScan_LastStats ();
      mainHeld = std::min (mainHeld, s.main_held_us / 1000.0);
      held     = std::min (held, s.held_us / 1000.0);
      match    = std::min (match, s.match_held_us / 1000.0);
      sweep    = std::min (sweep, s.sweep_us / 1000.0);
      whole    = std::min (whole, s.whole_us / 1000.0);
      // Sticky: a single pass that missed the index or rebuilt it puts the note in the printed
      // line.
      indexed  = indexed && s.indexed && ! s.rebuilt;
      swept    = swept && s.swept;
    }
    // The passes between scans (the library tab asks for one every frame it draws).
    double idleHeld = 1e300, idleWhole = 1e300;
    for (int i = 0; i < kPasses; ++i)
    {
      // Called directly rather than through Pass, so no new scan falls due; a pass that scanned
      // anyway clears swept below.
      collection.RefreshRunningApps (apps);
      const naro_running_scan_stats_s s = NARO_RunningScan_LastPassStats ();
      idleHeld  = std::min (idleHeld, s.main_held_us / 1000.0);
      idleWhole = std::min (idleWhole, s.whole_us / 1000.0);
      swept     = swept && s.swept && ! s.scanned;
    }

    double peer = 1e300;
    // The reference form asks every record about every process, so the large size gets 2
    // repetitions and the small one 4.
    for (int i = 0; i < (games > 10000 ? 2 : 4); ++i)
    {
      bool steam = false;
      const steady_t::time_point t = steady_t::now ();
      {
        // Taken after the clock starts and released before it is read, so the figure includes
        // locking and unlocking.
        std::lock_guard<std::recursive_mutex> lock (collection.mutex);
        gamestest::RunningScanReference (apps, kOps, static_cast<uint32_t> (NARO_CurrentTimeMs.load ()), steam);
      }
      peer = std::min (peer, MsSince (t));
    }

    double floor = 1e300;
    for (int i = 0; i < kPasses; ++i)
    {
      const steady_t::time_point t = steady_t::now ();
      // Makes the seam calls with no game records and no mutex, which leaves the cost no scan of
      // these processes can avoid.
      Walk ([] (const wchar_t*, DWORD pid) {
        HANDLE h = Open (pid);
        DWORD code = 0;
        wchar_t path [NARO_RUNNING_SCAN_IMAGE_PATH_UNITS];
        if (h != nullptr && ExitCode (h, &code))
          ImagePath (h, path, NARO_RUNNING_SCAN_IMAGE_PATH_UNITS);
        Close (h);
      });
      floor = std::min (floor, MsSince (t));
    }

    std::printf ("running_scan: %d games, %d processes\n", games, kProcesses);
    std::printf ("  ours:  longest hold %.3f ms per pass (process match %.3f ms); all holds %.3f ms (the sweep's short\n"
                 "         holds %.3f ms of it); whole pass %.3f ms%s%s\n",
                 mainHeld, match, held, sweep, whole, indexed ? "" : " (NOT through the index)",
                 swept ? "" : " (NOT through the sweep)");
    std::printf ("         a pass between scans: longest hold %.3f ms, whole %.3f ms\n", idleHeld, idleWhole);
    std::printf ("         first pass %.1f ms, of which building the index %.1f ms (short holds included)\n",
                 first.whole_us / 1000.0, first.indexing_us / 1000.0);
    std::printf ("  peer:  every record asked, all under the mutex: held %.3f ms = whole\n", peer);
    std::printf ("  floor: the walk's seam calls alone %.3f ms\n", floor);
    // Ratios of the best times: a peer of 50 ms against a longest hold of 0.5 ms prints 100.0x.
    std::printf ("  held, peer / ours: %.1fx (longest hold), %.1fx (all holds); whole, ours / floor: %.1fx\n",
                 peer / mainHeld, peer / held, whole / floor);
  }
}

int main (void)
{
  // Must come before the first pass, so that the scan sees the made-up processes and not those of
  // this machine.
  NARO_RunningScan_SetProcessOps (&kOps);
  NARO_Library_RefreshPaused     = 0;
  NARO_ImGui_AnyWindowFocused    = false;
  NARO_Steam_AppInfoDone ()      = true;
  NARO_RegistrySettings::GetInstance ().bLibrarySteam = true;
  // Called once for both sizes; a second call would append another 300 processes.
  MakeProcesses ();
  // Each size gets a new collection and new records, while the process table and the advanced
  // clock carry over.
  for (int games : { 5000, 50000 })
    Measure (games);
  NARO_RunningScan_SetProcessOps (nullptr);
  return 0;
}
