// The running-state scan: NARO_GamingCollection::RefreshRunningApps.
//
// One pass: (1) a throttled process scan into the records' status_scan, (2) the launch
// slots, followed until the launched game ends, (3) the commit of status_scan into
// status, and (4) a delayed redraw request when a game was or is running.  The records
// are read and written under the collection mutex; the system's processes are walked and
// queried outside it, and the 2000 ms wait is outside it.  One long hold per pass serves
// (1) to (3); it visits only the records that are not idle, which a sweep of the list in
// short holds found just before it.
// Frame-clock comparisons are differences, so the 32-bit wrap does not matter, and a
// hold of 0 means no hold.
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_collection_running.h"

#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utility/naro_imgui/naro_imgui_gamepad.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/naro_imgui/naro_imgui_d3d11.h"
#include "tabs/library/library_list.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_running_index.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_registry_settings.h"

namespace
{
  using apps_t = std::vector<std::pair<std::string, std::shared_ptr<app_record_s>>>;

  constexpr const char* kRTSSWarningTitle = "One-time warning about RTSS.exe";
  constexpr const char* kRTSSWarningText =
    "RivaTuner Statistics Server (RTSS) occasionally conflicts with Orvane.\n"
    "Try closing it down if Orvane does not behave as expected, or enable\n"
    "the option 'Use Microsoft Detours API hooking' in the settings of RTSS.\n\n"
    "If you use MSI Afterburner, try closing it as well as otherwise it will\n"
    "automatically restart RTSS silently in the background.";
  constexpr const char* kRTSSWarningOnce = "This warning will not appear again.";

  // ---- The system's processes ---------------------------------------------------------

  bool _SystemWalk (const std::function<void (const wchar_t*, DWORD)>& each)
  {
    HANDLE snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
      return false;
    PROCESSENTRY32W entry = { };
    entry.dwSize = sizeof (entry);
    if (Process32FirstW (snapshot, &entry))
    {
      do
        each (entry.szExeFile, entry.th32ProcessID);
      while (Process32NextW (snapshot, &entry));
    }
    CloseHandle (snapshot);
    return true;
  }

  HANDLE _SystemOpen (DWORD pid) { return OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid); }
  bool   _SystemExitCode (HANDLE process, DWORD* code) { return GetExitCodeProcess (process, code) != FALSE; }
  void   _SystemClose (HANDLE process) { CloseHandle (process); }

  DWORD _SystemImagePath (HANDLE process, wchar_t* buffer, DWORD capacity)
  {
    DWORD length = capacity;
    return QueryFullProcessImageNameW (process, 0, buffer, &length) ? length : 0;
  }

  const naro_process_ops_s kSystemProcesses = { _SystemWalk, _SystemOpen, _SystemExitCode, _SystemImagePath, _SystemClose };
  std::atomic<const naro_process_ops_s*> s_processes { &kSystemProcesses };

  // ---- Steps ----------------------------------------------------------------------------

  bool _PastHold (uint32_t now, uint32_t hold_until)
  {
    return hold_until == 0 || static_cast<int32_t> (now - hold_until) >= 0;
  }

  bool _ScanDue (uint32_t now, uint32_t start, uint32_t end, bool focused)
  {
    const uint32_t endGap   = focused ? NARO_RUNNING_SCAN_FOCUSED_END_GAP_MS   : NARO_RUNNING_SCAN_BACKGROUND_END_GAP_MS;
    const uint32_t startGap = focused ? NARO_RUNNING_SCAN_FOCUSED_START_GAP_MS : NARO_RUNNING_SCAN_BACKGROUND_START_GAP_MS;
    return static_cast<uint32_t> (now - end) > endGap && static_cast<uint32_t> (now - start) > startGap;
  }

  void _WarnAboutRTSS (void)
  {
    NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
    settings.bWarningRTSS = true;
    settings.regKVWarningRTSS.putValue (true);
    NARO_L10n& l10n = NARO_L10n::GetInstance ();
    const std::string title = l10n.Translate (nullptr, kRTSSWarningTitle);
    std::string text = l10n.Translate (nullptr, kRTSSWarningText);
    text += "\n\n";
    text += l10n.Translate (nullptr, kRTSSWarningOnce);
    NARO_ImGui_InfoMessage (title, text);
  }

  // The scan runs off the GUI thread: the warning goes to the GUI thread, which shows it
  // once no popup is open (else a later scan posts it again).  One at a time is posted.
  std::atomic<bool> s_rtssWarningPosted { false };

  void _PostRTSSWarning (void)
  {
    if (s_rtssWarningPosted.exchange (true))
      return;
    NARO_ImGui_PostTask ([] {
      if (! NARO_RegistrySettings::GetInstance ().bWarningRTSS && ! NARO_ImGui_IsAnyPopupOpen (true))
        _WarnAboutRTSS ();
      s_rtssWarningPosted = false;
    });
  }

  // ---- The process snapshot (taken outside the collection mutex) ----------------------

  // A process the records are asked about: it could be opened, its name is not the one
  // before it in the walk, it is not the Steam client and it still runs.
  struct scanned_process_s
  {
    std::wstring name;         // the walk's image file name
    DWORD        pid    = 0;
    std::wstring path;         // its first length units are what the query gave
    uint32_t     length = 0;   // 0 when the path could not be read
    std::wstring foldedName;   // for the index
    std::wstring foldedPath;
  };

  struct process_snapshot_s
  {
    std::vector<scanned_process_s> processes;  // in walk order
    bool taken = false;  // the walk had a snapshot
    bool steam = false;  // a process named "steam.exe..." was opened
  };

  process_snapshot_s _TakeSnapshot (const naro_process_ops_s& processes)
  {
    process_snapshot_s out;
    bool         havePrevious = false;
    std::wstring previous;
    out.taken = processes.walk ([&] (const wchar_t* file_name, DWORD pid) {
      HANDLE process = processes.open (pid);
      if (process == nullptr)
        return;
      const std::wstring_view name (file_name);
      const bool repeated = havePrevious && name == previous;
      previous.assign (name);
      havePrevious = true;
      if (! repeated)
      {
        DWORD code = 0;
        if (name.size () >= 9 && _wcsnicmp (file_name, L"steam.exe", 9) == 0)
          out.steam = true;
        else if (processes.exit_code (process, &code) && code == STILL_ACTIVE)
        {
          wchar_t path [NARO_RUNNING_SCAN_IMAGE_PATH_UNITS] = { };
          DWORD length = processes.image_path (process, path, NARO_RUNNING_SCAN_IMAGE_PATH_UNITS);
          if (length == 0 || length >= NARO_RUNNING_SCAN_IMAGE_PATH_UNITS)
          {
            length   = 0;
            path [0] = L'\0';
          }
          scanned_process_s& p = out.processes.emplace_back ();
          p.name.assign (name);
          p.pid = pid;
          p.path.assign (path, length);
          p.length     = length;
          p.foldedName = NARO_RunningIndex_Fold (name);
          p.foldedPath = NARO_RunningIndex_Fold (std::wstring_view (path, wcsnlen (path, length)));
          if (name == L"RTSS.exe")
            _PostRTSSWarning ();
        }
      }
      processes.close (process);
    });
    return out;
  }

  // ---- The index (rebuilt off the collection mutex) ----------------------------------------

  std::atomic<uint32_t> s_launchOptionsStamp { 0 };

  // Records per short hold of the collection mutex while their keys are copied.
  constexpr size_t kIndexChunk = 512;

  // Builds the index of the list as it is now.  The keys are copied in short holds; when
  // the list changes between them the result describes no list, which the match's check
  // (under the mutex) finds.
  void _RebuildIndex (naro_running_index_s& index, const apps_t& apps, std::recursive_mutex& mutex)
  {
    index = naro_running_index_s ();
    index.list = &apps;
    std::vector<std::pair<uint32_t, naro_running_keys_s>> chunk;
    for (size_t start = 0;; start += kIndexChunk)
    {
      chunk.clear ();
      {
        std::lock_guard<std::recursive_mutex> lock (mutex);
        if (start == 0)
        {
          index.stamp = s_launchOptionsStamp.load ();
          index.records.reserve (apps.size ());
          index.owners.reserve (apps.size ());
          index.vouched = true;
        }
        if (start >= apps.size ())
          break;
        const size_t end = std::min (apps.size (), start + kIndexChunk);
        for (size_t i = start; i < end; ++i)
        {
          index.records.push_back (apps [i].second.get ());
          index.owners.emplace_back (apps [i].second);
          if (apps [i].second && apps [i].second.use_count () == 0)
            index.vouched = false;
          if (apps [i].second)
          {
            auto& [position, keys] = chunk.emplace_back ();
            position = static_cast<uint32_t> (i);
            apps [i].second->RunningScanKeys (keys);
          }
        }
      }
      for (const auto& [position, keys] : chunk)
        index.Add (position, keys);
    }
    index.Finish ();
  }

  // The candidates of process i are candidates [offsets [i], offsets [i + 1]).
  void _CandidatesOf (const naro_running_index_s& index, const process_snapshot_s& snapshot,
                      std::vector<uint32_t>& offsets, std::vector<uint32_t>& candidates)
  {
    offsets.assign (1, 0);
    candidates.clear ();
    std::vector<uint32_t> one;
    for (const scanned_process_s& p : snapshot.processes)
    {
      index.Candidates (p.foldedName, p.foldedPath, one);
      candidates.insert (candidates.end (), one.begin (), one.end ());
      offsets.push_back (static_cast<uint32_t> (candidates.size ()));
    }
  }

  // ---- Matching (under the collection mutex) --------------------------------------------------

  // Whether the commit has anything to settle for a record: a mark, a pid or a store
  // mark in either state.  An idle record's commit writes back the zeros it finds.
  bool _Active (const app_record_s& record)
  {
    const app_record_s::status_s& s  = record.status;
    const app_record_s::status_s& sc = record.status_scan;
    return (sc.running | sc.process_running | s.running | s.process_running | s.store_running) != 0 || (sc.pid | s.pid) != 0;
  }

  // ---- The records a pass visits under the hold -----------------------------------------------

  // Most records of a large library are idle: no running mark, pid or store-running mark in
  // either state, and no launch slot names them.  For those the reset, the launch slots and
  // the commit change nothing, so the hold visits only the others.  They are found by a
  // sweep of the list in short holds before the hold; the hold then checks in constant time
  // that nothing the sweep saw has changed since: the same list (its address, size and
  // swap-in count, and the index's launch options), the same launch slots, and no record's
  // running state changed by others (NARO_RunningScan_RunningStateChanged).  Otherwise the
  // hold walks every record, as it would without a sweep.
  std::atomic<uint32_t> s_runningStateStamp { 0 };

  // Records per short hold of the collection mutex while the list is swept.
  constexpr size_t kSweepChunk = 1024;
  // How many records ahead the sweep asks for the state it reads next: the records lie
  // scattered in memory, and a large library's do not fit in the caches.
  constexpr size_t kSweepPrefetch = 16;

  using slot_keys_t = std::array<std::pair<int, int32_t>, NARO_GamingCollection::LaunchSlotCount>;

  slot_keys_t _SlotKeys (const launch_slot_s* slots)
  {
    slot_keys_t keys;
    for (size_t i = 0; i < keys.size (); ++i)
      keys [i] = { slots [i].iAppID, slots [i].iPlatformID };
    return keys;
  }

  bool _NamedBySlot (const app_record_s& record, const slot_keys_t& slots)
  {
    for (const auto& [app_id, store] : slots)
      if (app_id != 0 && record.id == static_cast<uint32_t> (app_id) && record.store == store)
        return true;
    return false;
  }

  struct sweep_s
  {
    bool                  valid      = false;  // positions holds every record the hold must visit
    const void*           list       = nullptr;
    size_t                size       = 0;
    uint32_t              generation = 0;
    uint32_t              stamp      = 0;      // running-state stamp at the sweep's start
    uint32_t              options    = 0;      // launch options stamp at the sweep's start
    slot_keys_t           slots      = { };
    std::vector<uint32_t> positions;           // ascending
  };

  // Sweeps the list in short holds.  Invalid when the list is not the one the index
  // describes (positions would not be comparable with the index's).
  void _Sweep (const apps_t& apps, NARO_GamingCollection& collection, const naro_running_index_s& index, sweep_s& out)
  {
    out.valid = false;
    out.positions.clear ();
    bool anySlot = false;
    for (size_t start = 0;; start += kSweepChunk)
    {
      std::lock_guard<std::recursive_mutex> lock (collection.mutex);
      if (start == 0)
      {
        out.list       = &apps;
        out.size       = apps.size ();
        out.generation = collection.libraryGeneration;
        out.stamp      = s_runningStateStamp.load ();
        out.options    = s_launchOptionsStamp.load ();
        out.slots      = _SlotKeys (collection.launch_slots);
        for (const auto& [app_id, store] : out.slots)
          anySlot = anySlot || app_id != 0;
      }
      if (! index.MayDescribe (apps, out.options) || apps.size () != out.size || collection.libraryGeneration != out.generation)
        return;
      if (start >= apps.size ())
        break;
      const size_t end = std::min (apps.size (), start + kSweepChunk);
      for (size_t i = start; i < end; ++i)
      {
        if (i + kSweepPrefetch < end)
          if (const app_record_s* ahead = apps [i + kSweepPrefetch].second.get (); ahead != nullptr)
          {
            __builtin_prefetch (&ahead->status);
            __builtin_prefetch (reinterpret_cast<const char*> (&ahead->status_scan + 1) - 1);
          }
        const std::shared_ptr<app_record_s>& record = apps [i].second;
        if (! index.Describes (i, record))
          return;
        if (record && (_Active (*record) || (anySlot && _NamedBySlot (*record, out.slots))))
          out.positions.push_back (static_cast<uint32_t> (i));
      }
    }
    out.valid = true;
  }

  // Under the collection mutex: whether the sweep still holds every record the hold must
  // visit.  Constant time.
  bool _SweepHolds (const sweep_s& sweep, const apps_t& apps, const NARO_GamingCollection& collection,
                    const naro_running_index_s& index)
  {
    return sweep.valid && sweep.list == static_cast<const void*> (&apps) && sweep.size == apps.size () &&
           sweep.generation == collection.libraryGeneration && sweep.stamp == s_runningStateStamp.load () &&
           sweep.options == s_launchOptionsStamp.load () && index.MayDescribe (apps, sweep.options) &&
           sweep.slots == _SlotKeys (collection.launch_slots);
  }

  // What one pass at a time uses (the scan is called from one thread; tests call it from
  // theirs): the index and the last sweep's buffers.
  struct index_cache_s
  {
    std::mutex           mutex;
    naro_running_index_s index;
    sweep_s              sweep;
  } s_index;

  // The scan's starting state of one record: what the last pass committed, cleared past
  // the hold.  Its list position is added to active when it stays active.
  void _ResetRecord (app_record_s& record, size_t position, uint32_t now, bool& wake, std::vector<size_t>& active)
  {
    app_record_s::status_s& s  = record.status;
    app_record_s::status_s& sc = record.status_scan;
    wake = wake || s.running != 0;
    sc.pid             = s.pid;
    sc.running         = s.running;
    sc.process_running = s.process_running;
    if (_PastHold (now, s.hold_until))
    {
      sc.pid             = 0;
      sc.process_running = 0;
      // Asked only when there is a running mark to keep: an idle record (most of a large
      // library) is settled without a call into it.
      if (sc.running != 0 && ! record.KeepsRunningState ())
        sc.running = 0;
    }
    if (_Active (record))
      active.push_back (position);
  }

  // Every record reset; true when the index describes the list.
  bool _ResetScanState (apps_t& apps, uint32_t now, bool& wake, const naro_running_index_s& index, uint32_t stamp,
                        std::vector<size_t>& active)
  {
    bool described = index.MayDescribe (apps, stamp);
    for (size_t i = 0; i < apps.size (); ++i)
    {
      const std::shared_ptr<app_record_s>& record = apps [i].second;
      described = described && index.Describes (i, record);
      if (record)
        _ResetRecord (*record, i, now, wake, active);
    }
    return described;
  }

  // Asks one record about one process; true when the record claims the game's running
  // state, which ends the search for that process (a claim of the process alone does not).
  bool _Ask (app_record_s* record, const scanned_process_s& p, uint32_t now)
  {
    if (record == nullptr || ! _PastHold (now, record->status.hold_until) || record->launch_configs.count (0) == 0)
      return false;
    const int owns = record->OwnsExecutablePath (p.name.c_str (), p.path.c_str (), p.length);
    if (owns == 0)
      return false;
    record->status_scan.pid             = p.pid;
    record->status_scan.process_running = 1;
    if (owns == 2)
      return false;
    record->status_scan.running = 1;
    return true;
  }

  using steady_t = std::chrono::steady_clock;
  double _Us (steady_t::time_point from, steady_t::time_point to)
  {
    return std::chrono::duration<double, std::micro> (to - from).count ();
  }

  std::mutex                s_statsMutex;
  naro_running_scan_stats_s s_lastStats;      // the last pass with a process scan
  naro_running_scan_stats_s s_lastPassStats;  // the last pass

  // Empties a slot; the launch's result stays when keepResult is set.
  void _FreeSlot (launch_slot_s& slot, bool keepResult)
  {
    HANDLE process = slot.hProcess.exchange (nullptr);
    if (process != nullptr)
      CloseHandle (process);
    HANDLE worker = slot.hWorkerThread.exchange (nullptr);
    if (worker != nullptr)
      CloseHandle (worker);
    slot.dwProcessID.store (0);
    if (! keepResult)
      slot.iReturnCode.store (-1);
    slot.iPlatformID = -1;
    slot.iAppID      = 0;
    slot.bHandOff    = false;
    slot.bExitCodeIsOutcome = false;
  }
}

void NARO_RunningScan_SetProcessOps (const naro_process_ops_s* ops)
{
  s_processes.store (ops != nullptr ? ops : &kSystemProcesses);
}

void     NARO_RunningScan_LaunchOptionsChanged (void) { s_launchOptionsStamp.fetch_add (1); }
uint32_t NARO_RunningScan_LaunchOptionsStamp   (void) { return s_launchOptionsStamp.load (); }

void NARO_RunningScan_RunningStateChanged (void) { s_runningStateStamp.fetch_add (1); }

naro_running_scan_stats_s NARO_RunningScan_LastStats (void)
{
  std::lock_guard<std::mutex> lock (s_statsMutex);
  return s_lastStats;
}

naro_running_scan_stats_s NARO_RunningScan_LastPassStats (void)
{
  std::lock_guard<std::mutex> lock (s_statsMutex);
  return s_lastPassStats;
}

void NARO_GamingCollection::RefreshRunningApps (std::vector<std::pair<std::string, std::shared_ptr<app_record_s>>>& apps)
{
  const naro_process_ops_s& processes = *s_processes.load ();
  const uint32_t now  = NARO_FrameClock32 ();
  bool           wake = false;

  // ---- Process scan (throttled, and never while a mouse button is held) ----
  // The walk and the queries run outside the collection mutex, and so do the index and the
  // sweep; under it the snapshot is matched through the index against the records the sweep
  // found, so the hold is O(processes + records not idle) and makes no system call.
  const steady_t::time_point began   = steady_t::now ();
  naro_running_scan_stats_s  stats;
  // A pass keeps the collection mutex from its match through the commit, which then
  // settles only the records the scan left or made active (by list position, valid while
  // the mutex is held).
  std::unique_lock<std::recursive_mutex> held;
  std::vector<size_t>                    active;
  steady_t::time_point                   heldSince;
  const bool                 scanned = _ScanDue (now, running_scan_start, running_scan_end, NARO_ImGui_IsFocused ()) &&
                                       NARO_Library_RefreshPaused.load () == 0;
  std::unique_lock<std::mutex> indexLock (s_index.mutex);
  sweep_s&                    sweep = s_index.sweep;
  const auto sweepTimed = [&] {
    const steady_t::time_point t = steady_t::now ();
    _Sweep (apps, *this, s_index.index, sweep);
    const double us = _Us (t, steady_t::now ());
    stats.sweep_us += us;
    stats.held_us  += us;  // its short holds, counted whole
  };
  // Through the sweep: the hold visits only what the sweep found.
  bool swept = false;
  // Declared out here so that they are freed after the hold.
  process_snapshot_s    snapshot;
  std::vector<uint32_t> offsets, candidates;
  if (scanned)
  {
    running_scan_start = now;
    snapshot = _TakeSnapshot (processes);

    active.reserve (64);
    for (int attempt = 0; ; ++attempt)
    {
      // The index is rebuilt when the list under the scan is not the one it describes;
      // after two rebuilds that the list outran, every record is asked, as the only sure
      // answer.
      const bool last = attempt == 2;
      sweepTimed ();
      if (! sweep.valid && ! last)
      {
        const steady_t::time_point t = steady_t::now ();
        _RebuildIndex (s_index.index, apps, mutex);
        stats.indexing_us += _Us (t, steady_t::now ());
        stats.rebuilt = true;
        sweepTimed ();
      }
      _CandidatesOf (s_index.index, snapshot, offsets, candidates);

      const steady_t::time_point locking = steady_t::now ();
      std::unique_lock<std::recursive_mutex> lock (mutex);
      active.clear ();
      bool indexed = _SweepHolds (sweep, apps, *this, s_index.index);
      if (indexed)
      {
        // The records the sweep did not find are idle: their reset changes nothing.
        for (const uint32_t i : sweep.positions)
          if (app_record_s* record = apps [i].second.get (); record != nullptr)
            _ResetRecord (*record, i, now, wake, active);
        swept = true;
      }
      else
      {
        // Something changed since the sweep: sweep again, or on the last attempt walk every
        // record, which also checks the index against the list.
        if (! last)
        {
          lock.unlock ();
          stats.held_us += _Us (locking, steady_t::now ());
          continue;
        }
        indexed = _ResetScanState (apps, now, wake, s_index.index, s_launchOptionsStamp.load (), active);
      }
      // A record the match makes active is added (it may be there already: the commit of
      // a record twice settles it as once).
      for (size_t i = 0; i < snapshot.processes.size (); ++i)
      {
        const scanned_process_s& process = snapshot.processes [i];
        if (indexed)
        {
          for (uint32_t k = offsets [i]; k < offsets [i + 1]; ++k)
          {
            app_record_s* record = apps [candidates [k]].second.get ();
            const bool claimed = _Ask (record, process, now);
            if (record != nullptr && record->status_scan.process_running != 0)
              active.push_back (candidates [k]);
            if (claimed)
              break;
          }
        }
        else
        {
          for (size_t k = 0; k < apps.size (); ++k)
          {
            app_record_s* record = apps [k].second.get ();
            const bool claimed = _Ask (record, process, now);
            if (record != nullptr && record->status_scan.process_running != 0)
              active.push_back (k);
            if (claimed)
              break;
          }
        }
      }
      steam_client_running = snapshot.taken && snapshot.steam;
      running_scan_end     = now;
      stats.match_held_us = _Us (locking, steady_t::now ());
      stats.indexed       = indexed;
      held      = std::move (lock);
      heldSince = locking;
      break;
    }
  }
  else
  {
    // A pass without a scan settles the launch slots and commits: through the sweep when
    // the index describes the list (it is not rebuilt here), else every record.
    sweepTimed ();
    const steady_t::time_point locking = steady_t::now ();
    held      = std::unique_lock<std::recursive_mutex> (mutex);
    heldSince = locking;
    swept     = _SweepHolds (sweep, apps, *this, s_index.index);
    if (swept)
      active.assign (sweep.positions.begin (), sweep.positions.end ());
  }

  const steady_t::time_point committing = heldSince;
  {
    // ---- Launch slots: every pass ----
    // The records a slot names, in list order: through the sweep, which found every record
    // a slot in use names, else every record.
    const auto slotRecords = [&] (uint32_t app_id, int32_t store, const auto& each) {
      const auto one = [&] (size_t k) {
        const std::shared_ptr<app_record_s>& record = apps [k].second;
        if (record && record->id == app_id && record->store == store)
          each (k, *record);
      };
      if (swept)
        for (const uint32_t k : sweep.positions)
          one (k);
      else
        for (size_t k = 0; k < apps.size (); ++k)
          one (k);
    };
    for (launch_slot_s& slot : launch_slots)
    {
      if (slot.iAppID == 0)
        continue;
      const uint32_t app_id  = static_cast<uint32_t> (slot.iAppID);
      const int32_t  store   = slot.iPlatformID;
      HANDLE         process = slot.hProcess.load ();
      HANDLE         worker  = slot.hWorkerThread.load ();
      const int      result  = slot.iReturnCode.load ();
      const DWORD    pid     = slot.dwProcessID.load ();
      if (slot.bHandOff)
      {
        // A store client's start: a failure ends the launch hold at once (the game is not
        // coming); a started client is done with the slot.
        if (result == 0)
          _FreeSlot (slot, true);
        else if (result > 0)
        {
          slotRecords (app_id, store, [&] (size_t k, app_record_s& record) {
            record.status.hold_until = 0;
            record.status.running    = record.status.process_running = 0;
            record.status_scan.running = record.status_scan.process_running = 0;
            active.push_back (k);
            wake = true;
          });
          LOG_ERROR << "The store client for app ID " << app_id << " from platform ID " << store
                    << " could not be started (error " << result << ")!";
          _FreeSlot (slot, false);
        }
        continue;
      }
      enum { launching, failed, ended, worker_ended } event = launching;
      DWORD exitCode = 0;
      if (result > 0)
        event = failed;
      else if (process != nullptr && WaitForSingleObject (process, 0) == WAIT_OBJECT_0)
      {
        event = ended;
        if (slot.bExitCodeIsOutcome && GetExitCodeProcess (process, &exitCode) && exitCode != 0)
          event = failed;
      }
      else if (worker != nullptr && WaitForSingleObject (worker, 0) == WAIT_OBJECT_0)
        event = worker_ended;

      bool matched = false;
      slotRecords (app_id, store, [&] (size_t k, app_record_s& record) {
        matched = true;
        active.push_back (k);
        app_record_s::status_s& s  = record.status;
        app_record_s::status_s& sc = record.status_scan;
        sc.running         = 1;
        sc.process_running = 1;
        if (event == failed)
        {
          // The game is not coming: its launch hold and running mark end at once, as a
          // store client's failed start ends them.
          sc.running         = 0;
          sc.process_running = 0;
          s.running          = 0;
          s.process_running  = 0;
          s.hold_until       = 0;
          wake               = true;
        }
        else if (event == ended)
        {
          s.running  = s.process_running  = 0;
          sc.running = sc.process_running = 0;
        }
      });
      if (! matched)
        continue;
      if (event == failed && exitCode != 0)
      {
        LOG_ERROR << "The launch of app ID " << app_id << " from platform ID " << store
                  << " failed: its launcher ended with exit code " << exitCode << "!";
        _FreeSlot (slot, false);
      }
      else if (event == failed)
      {
        LOG_ERROR << "Worker thread for launching app ID " << app_id << " from platform ID " << store << " failed!";
        _FreeSlot (slot, false);
      }
      else if (event == ended)
      {
        LOG_DEBUG << "Game process (PID " << pid << ") for app ID " << app_id << " from platform ID " << store << " has ended!";
        _FreeSlot (slot, true);
        if (NARO_ImGui_hWnd != nullptr)
          PostMessageW (NARO_ImGui_hWnd, WM_NULL, 0, 0);
      }
      else if (event == worker_ended)
      {
        LOG_DEBUG << "Worker thread for launching app ID " << app_id << " from platform ID " << store << " has ended!";
        HANDLE h = slot.hWorkerThread.exchange (nullptr);
        if (h != nullptr)
          CloseHandle (h);
      }
    }

    // ---- Commit ----
    const auto commit = [&] (app_record_s* record) {
      if (record == nullptr)
        return;
      app_record_s::status_s& s  = record->status;
      app_record_s::status_s& sc = record->status_scan;
      // Idle before and after the scan, with no store-running mark: either rule below
      // writes back the zeros it finds and wakes nothing, so the record is not asked.
      if (! _Active (*record))
        return;
      const bool past = _PastHold (now, s.hold_until);
      if (record->UsesClientRunningState ())
      {
        wake = wake || sc.process_running != 0 || sc.process_running != s.process_running;
        if (past)
        {
          s.process_running = sc.process_running;
          s.pid             = sc.pid;
          s.running         = (s.store_running != 0 || s.process_running != 0) ? 1 : 0;
        }
      }
      else
      {
        wake = wake || sc.running != 0 || sc.running != s.running;
        if (past)
        {
          s.running         = sc.running;
          s.pid             = sc.pid;
          s.process_running = sc.process_running;
        }
      }
    };
    // A scan's reset and match, or the sweep, gave every record with anything to settle;
    // else every record is visited (a pass without a scan whose sweep did not hold).
    if (scanned || swept)
    {
      for (const size_t k : active)
        commit (apps [k].second.get ());
    }
    else
      for (auto& [key, record] : apps)
        commit (record.get ());
    held.unlock ();
  }
  indexLock.unlock ();

  const steady_t::time_point done = steady_t::now ();
  const double               hold = _Us (committing, done);
  stats.held_us   += hold;
  stats.main_held_us = hold;
  stats.whole_us   = _Us (began, done);
  stats.swept      = swept;
  stats.scanned    = scanned;
  {
    std::lock_guard<std::mutex> statsLock (s_statsMutex);
    if (scanned)
      s_lastStats = stats;
    s_lastPassStats = stats;
  }

  if (wake)
  {
    Sleep (NARO_RUNNING_SCAN_REDRAW_DELAY_MS);
    if (NARO_ImGui_hWnd != nullptr)
      PostMessageW (NARO_ImGui_hWnd, WM_NULL, 0, 0);
  }
}
