/*
 * Holds the list of watched programs and matches it against the running processes. A refresh has
 * two steps: one function copies a system snapshot into simple records, and another marks the
 * table from them, using an elevation query handed in by the caller. The same table must be passed
 * each time, since its records remember which process id was asked about last.
 */
#include "naro_platform_status.h"

#include "utility/ov_utility/naro_autofilehandle.h"
#include "utility/ov_utility/naro_l10n.h"

#include <tlhelp32.h>

NARO_WatchedProcess::NARO_WatchedProcess (std::string label_, std::wstring executable_)
  : label (std::move (label_)), executable (std::move (executable_))
{
}

bool NARO_WatchedProcess::IsServiceHost (void) const
{
  return executable == L"NAROsvc32.exe" || executable == L"NAROsvc64.exe";
}

std::string NARO_WatchedProcess::GetDisplayName (void) const
{
  return IsServiceHost () ? std::string (NARO_L10n::GetInstance ().Translate (nullptr, label.c_str ())) : label;
}

std::vector<NARO_WatchedProcess> NARO_Status_MakeWatchedTable (void)
{
  return {
    { "32-bit service",      L"NAROsvc32.exe" },
    { "64-bit service",      L"NAROsvc64.exe" },
    { "Steam",               L"steam.exe" },
    { "Origin",              L"Origin.exe" },
    { "Galaxy",              L"GalaxyClient.exe" },
    { "EA Desktop",          L"EADesktop.exe" },
    { "Epic Games Launcher", L"EpicGamesLauncher.exe" },
    { "itch.io",             L"itch.exe" },
    { "itch.io (canary)",    L"kitch.exe" },
    { "Ubisoft Connect",     L"upc.exe" },
    { "RTSS",                L"RTSS.exe" },
  };
}

void NARO_Status_ApplySnapshot (std::vector<NARO_WatchedProcess>& table, const std::vector<naro_seen_process_s>* snapshot,
                                int32_t (*isProcessAdmin) (DWORD))
{
  for (NARO_WatchedProcess& record : table)
  {
    // Only these two are reset; lastPid and elevated stay, so a process that is still running
    // needs no new query.
    record.pid     = 0;
    record.running = false;
  }
  if (snapshot == nullptr)
    return;
  for (const naro_seen_process_s& process : *snapshot)
    for (NARO_WatchedProcess& record : table)
    {
      if (process.exe.find (record.executable) == std::wstring::npos)
        continue;
      // Several matches are applied in snapshot order and the last one stays: ids 40 and 52 leave
      // the pid and elevation of 52.
      record.pid     = process.pid;
      record.running = true;
      if (record.pid != record.lastPid)
      {
        record.lastPid  = record.pid;
        record.elevated = isProcessAdmin != nullptr && isProcessAdmin (record.pid) != 0;
      }
    }
}

bool NARO_Status_TakeSnapshot (std::vector<naro_seen_process_s>& out)
{
  out.clear ();
  NARO_AutoFileHandle snapshot (CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0));
  if (! snapshot)
    return false;
  PROCESSENTRY32W entry = { };
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof (entry);
  for (BOOL more = Process32FirstW (snapshot.Get (), &entry); more; more = Process32NextW (snapshot.Get (), &entry))
    out.push_back ({ entry.th32ProcessID, entry.szExeFile });
  return true;
}

bool NARO_Status_SlotWarning (const bool connected [4])
{
  // Slots {free, used, free, free} warn; {used, used, free, free} and four free slots do not.
  return ! connected [0] && (connected [1] || connected [2] || connected [3]);
}

naro_status_state_s& NARO_Status_State (void)
{
  static naro_status_state_s state;
  return state;
}
