// The injected-process scanner behind the Monitor tab: a background worker that gathers
// the framework's evidence per process (its modules, local copies under render-API names,
// handles to its teardown events, the framework's own answer), sorts the list and hands it
// to the GUI thread through a three-slot exchange.
//
//   Records ....... monitored_process_s, monitor_slot_s
//   Exchange ...... NARO_Monitor_Slot, NARO_Monitor_TakeLatestSlot, NARO_Monitor_SetSpeed, NARO_Monitor_Wake,
//                   NARO_Monitor_TabEntered
//   Pure rules .... NARO_Monitor_FindTypeIndex, NARO_Monitor_ToDrivePath, NARO_Monitor_SortRecords
//   Worker ........ NARO_MonitorScanner (one scan), NARO_Monitor_RunWorker, NARO_Monitor_StartWorker
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class NARO_InjectionContext;

// Evidence codes; their numeric order is the Status column's order.
enum NARO_MonitorStatus : int32_t
{
  NARO_MonitorStatus_Active    = 1,    // the framework's answer names the process
  NARO_MonitorStatus_Local     = 2,    // a render-API library in it is a framework copy
  NARO_MonitorStatus_Inert     = 3,    // it holds a teardown-event handle
  NARO_MonitorStatus_Stuck     = 254,  // a framework module without a teardown handle
  NARO_MonitorStatus_None      = 255,
};

struct monitored_process_s
{
  uint32_t     pid             = 0;
  int32_t      handles         = 0;
  std::wstring name;
  std::wstring path;
  std::string  pathUTF8;
  std::string  description;
  std::string  arch;
  bool         admin           = false;
  int32_t      status          = NARO_MonitorStatus_None;
  int32_t      listState       = 1;      // 0 blacklisted, 1 neither, 2 whitelisted
  int32_t      sortedBy        = -1;
  bool         sortedAscending = false;
};

inline constexpr size_t   NARO_MONITOR_MAX_ACTIVE_PIDS = 32;
inline constexpr int      NARO_MONITOR_SLOTS           = 3;
inline constexpr uint16_t NARO_MONITOR_NO_TYPE_INDEX   = 0xFFFF;
inline constexpr size_t   NARO_MONITOR_HANDLE_BUFFER_START = 2097152;

struct monitor_slot_s
{
  std::vector<monitored_process_s> records;
  uint32_t pids [NARO_MONITOR_MAX_ACTIVE_PIDS] = { };
};

// ---- Shared state (the tab and the worker) ---------------------------------------------------

extern std::atomic<int>      NARO_Monitor_ReadingSlot;
extern std::atomic<int>      NARO_Monitor_LatestSlot;
extern std::atomic<int>      NARO_Monitor_RefreshInterval;     // ms; 0 paused
extern std::atomic<bool>     NARO_Monitor_TabShown;            // the Monitor tab is the current tab
extern std::atomic<bool>     NARO_Monitor_ReloadOVDLL;
extern std::atomic<uint16_t> NARO_Monitor_EventTypeIndex;
// The settings the worker reads (the tab keeps them equal to the registry settings).
extern std::atomic<bool>     NARO_Monitor_IncludeAll;
extern std::atomic<int>      NARO_Monitor_SortColumn;
extern std::atomic<bool>     NARO_Monitor_SortAscending;

monitor_slot_s& NARO_Monitor_Slot (int index);

// GUI thread: takes the newest slot and announces it as read in one step; returns it.
int  NARO_Monitor_TakeLatestSlot (void);
// Interval of a "Process Refresh Interval" value: 0 paused, 1 5000, 2 1000, else 500 ms.
int  NARO_Monitor_IntervalFor (int setting);
// Stores the interval and whether the tab is shown, and wakes the worker, under its lock.
void NARO_Monitor_Wake (int intervalMs, bool tabShown);
// The tab became the current one: as Wake with the tab shown, but a paused worker is left
// asleep (the state is stored all the same).
void NARO_Monitor_TabEntered (int intervalMs);
// How many times Wake has notified the worker (the tab's wake-ups, for their callers' checks).
uint64_t NARO_Monitor_WakeUps (void);
// The shell, after each frame whose tab is not the Monitor tab: the worker idles after its
// current sleep.
void NARO_Monitor_TabLeft (void);

// ---- Rules over bytes and values -------------------------------------------------------------

// The object-type index of a name in an ObjectTypesInformation table of this build's
// layout; NARO_MONITOR_NO_TYPE_INDEX when absent.
uint16_t NARO_Monitor_FindTypeIndex (const uint8_t* table, size_t size, std::wstring_view name);
// Queries the table (growing on a length mismatch) and finds the name in it.
uint16_t GetTypeIndexByName (std::wstring_view name);

// An NT device path in drive-letter form (the first drive whose device path it contains).
std::wstring NARO_Monitor_ToDrivePath (std::wstring path, const std::map<std::wstring, std::wstring>& drives);

// Sorts by column (0 status, 1 PID, 2 arch, 3 admin, 4 name; other values as 0) and stamps
// the first record.
void NARO_Monitor_SortRecords (std::vector<monitored_process_s>& records, int column, bool ascending);
// The same with the current settings.
void NARO_Monitor_SortProcessList (monitor_slot_s& slot);

// ---- The worker ------------------------------------------------------------------------------

class NARO_MonitorScanner
{
public:
  // lists: the controller whose lists decide listState (null: the program's own).
  explicit NARO_MonitorScanner (NARO_InjectionContext* lists = nullptr, std::wstring frameworkLibrary = L"");
  ~NARO_MonitorScanner (void);
  NARO_MonitorScanner (const NARO_MonitorScanner&) = delete;
  NARO_MonitorScanner& operator= (const NARO_MonitorScanner&) = delete;

  // One scan into a slot (cleared first), sorted; nothing is published.
  void Scan (monitor_slot_s& slot);
  // Chooses the next slot, scans it and publishes it (WM_NULL to the main window).
  void ScanAndPublish (void);
  // Entering idle: the framework library is unloaded and the handle buffer's memory freed.
  void EnterIdle (void);

  size_t HandleBufferSize   (void) const { return handleBufferSize; }
  bool   HandleBufferHeld   (void) const { return !handleBuffer.empty (); }
  bool   FrameworkLoaded    (void) const { return framework != nullptr; }
  size_t ProductCacheSize   (void) const { return productCache.size (); }

private:
  void _ScanProcess (DWORD pid, monitor_slot_s& slot, const std::map<ULONG_PTR, std::vector<ULONG_PTR>>& events);
  void _FrameworkAnswer (monitor_slot_s& slot);
  void _UnloadFramework (void);

  NARO_InjectionContext* lists;
  std::wstring           frameworkPath;
  HMODULE                framework = nullptr;
  size_t (*injectedPids) (uint32_t*, size_t) = nullptr;
  std::vector<uint8_t>   handleBuffer;
  size_t                 handleBufferSize = NARO_MONITOR_HANDLE_BUFFER_START;
  std::vector<std::pair<std::wstring, bool>> productCache;
  DWORD                  selfPid = 0;
};

// The worker's loop: idle wait, scan, timed wait; ends when NARO_ExitRequested is set or
// after a scan that finds the main window gone.  Holds a library-thread scope.
void NARO_Monitor_RunWorker (NARO_MonitorScanner& scanner);
// Starts the program's worker once per process (the tab calls it when the Event type index
// is known).
void NARO_Monitor_StartWorker (void);
// How many scans have been published (any scanner).
uint64_t NARO_Monitor_Publications (void);
