// The platform status panel's records and decisions, free of drawing: the watched
// processes (service hosts, store clients, RTSS), how a process snapshot updates them, and
// the XInput slot warning.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class NARO_WatchedProcess
{
public:
  NARO_WatchedProcess (std::string label, std::wstring executable);

  // The label, translated for the two service hosts only.
  std::string GetDisplayName (void) const;
  bool        IsServiceHost  (void) const;

  std::string  label;
  std::wstring executable;
  DWORD        pid      = 0;      // seen at the last refresh, 0 when not seen
  DWORD        lastPid  = 0;      // the id whose elevation was last asked
  bool         running  = false;
  bool         elevated = false;
};

inline constexpr uint32_t NARO_STATUS_REFRESH_MS = 1000;

// The eleven watched processes in the panel's order.
std::vector<NARO_WatchedProcess> NARO_Status_MakeWatchedTable (void);

struct naro_seen_process_s
{
  DWORD        pid = 0;
  std::wstring exe;             // the snapshot's executable file name
};

// One refresh: every record cleared, then marked running by every process whose name
// contains its executable name (case-sensitive); the elevation is asked (isProcessAdmin,
// non-zero = elevated, so "access denied" counts) only when the id changed.  A null
// snapshot (it could not be taken) leaves every record not running.
void NARO_Status_ApplySnapshot (std::vector<NARO_WatchedProcess>& table, const std::vector<naro_seen_process_s>* snapshot,
                                int32_t (*isProcessAdmin) (DWORD pid));

// The processes of a Toolhelp snapshot; false when it cannot be taken.
bool NARO_Status_TakeSnapshot (std::vector<naro_seen_process_s>& out);

// "Some games may not detect the gamepad!": slot 0 free while another slot is in use.
bool NARO_Status_SlotWarning (const bool connected [4]);

// The launcher's process-wide watched table and its next refresh time.
struct naro_status_state_s
{
  std::vector<NARO_WatchedProcess> table;
  uint32_t                         nextRefresh = 0;
};
naro_status_state_s& NARO_Status_State (void);
