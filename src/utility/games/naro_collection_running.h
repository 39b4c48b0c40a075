// The running-state scan's view of the system's processes, and its fixed numbers
// (NARO_GamingCollection::RefreshRunningApps, naro_collection_running.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

// The process scan runs when this much frame-clock time has passed since the last scan's
// end and since its start: with one of the launcher's windows focused, and without.
constexpr uint32_t NARO_RUNNING_SCAN_FOCUSED_END_GAP_MS      = 666;
constexpr uint32_t NARO_RUNNING_SCAN_FOCUSED_START_GAP_MS    = 333;
constexpr uint32_t NARO_RUNNING_SCAN_BACKGROUND_END_GAP_MS   = 6660;
constexpr uint32_t NARO_RUNNING_SCAN_BACKGROUND_START_GAP_MS = 3330;
// How long a pass that saw a running game waits before it asks the main window to redraw.
constexpr DWORD    NARO_RUNNING_SCAN_REDRAW_DELAY_MS         = 2000;
// The image path buffer, in UTF-16 units.
constexpr DWORD    NARO_RUNNING_SCAN_IMAGE_PATH_UNITS        = 262;

// What the scan asks of the system about processes.  The system's own uses a Toolhelp
// snapshot and limited-information queries; a test describes processes of its own.
struct naro_process_ops_s
{
  // Calls each with every process's image file name and id in snapshot order; false
  // when no snapshot could be taken.
  bool   (*walk)       (const std::function<void (const wchar_t* file_name, DWORD pid)>& each);
  // The process opened with PROCESS_QUERY_LIMITED_INFORMATION; null when it cannot be.
  HANDLE (*open)       (DWORD pid);
  bool   (*exit_code)  (HANDLE process, DWORD* code);
  // The full image path (Win32 form) into buffer; its length in units, 0 on failure.
  DWORD  (*image_path) (HANDLE process, wchar_t* buffer, DWORD capacity);
  void   (*close)      (HANDLE process);
};

// Sets the process view of the scan; null restores the system's.
void NARO_RunningScan_SetProcessOps (const naro_process_ops_s* ops);

// Listed records whose launch options change in place (not through a swap-in of the list)
// call this under the collection mutex, so the scan's index of executables is rebuilt.
void     NARO_RunningScan_LaunchOptionsChanged (void);
uint32_t NARO_RunningScan_LaunchOptionsStamp   (void);

// Code that changes a listed record's running state (status: running, pid, process running
// or store running) outside the scan calls this under the collection mutex when a value
// changed: a pass then visits every record under its hold instead of only the ones its
// sweep found not idle just before.  (A change nobody announces is still found by the
// next pass's sweep.)
void     NARO_RunningScan_RunningStateChanged  (void);

// What a pass cost, in microseconds of the steady clock (each hold timed with its wait;
// uncontended that is the hold).
//   main_held_us: the one long hold (a scan's match through the commit, or a pass's launch
//                 slots and commit), the longest a frame can wait for the pass;
//   match_held_us: the process match within it (scans only);
//   sweep_us:     the sweep of the list for the records not idle, in short holds (counted
//                 whole, its holds and the time between them);
//   held_us:      every hold of the pass summed: the main hold, the sweeps and the holds of
//                 attempts the list outran (the index's short holds not included);
//   indexing_us:  rebuilding the index of executables (its short holds to copy each
//                 record's keys included);
//   whole_us:     the pass without its redraw wait.
// indexed: the matches went through the index (else every record was asked, as when the
// list changed under the scan again and again); rebuilt: the index was rebuilt; swept: the
// main hold visited only the records the sweep found; scanned: the pass scanned processes.
struct naro_running_scan_stats_s
{
  double main_held_us  = 0.0;
  double match_held_us = 0.0;
  double sweep_us      = 0.0;
  double held_us       = 0.0;
  double indexing_us   = 0.0;
  double whole_us      = 0.0;
  bool   indexed       = false;
  bool   rebuilt       = false;
  bool   swept         = false;
  bool   scanned       = false;
};
// The last pass with a process scan, and the last pass of any kind.
naro_running_scan_stats_s NARO_RunningScan_LastStats     (void);
naro_running_scan_stats_s NARO_RunningScan_LastPassStats (void);
