/*
 * Works out which recorded games are running from one walk over the process list. A first pass
 * copies status into status_scan and clears it where no hold applies; the walk then sets it again
 * for the records that own a process. Results go to status_scan alone, and status is just read.
 */
#include "running_scan_reference.h"

#include <string_view>

namespace
{
  // Zero means no hold. The signed difference survives a wrap of the 32-bit clock: now 5 and
  // hold_until 0xFFFFFFFB give 10, so the hold is over.
  bool _PastHold (uint32_t now, uint32_t hold_until)
  {
    return hold_until == 0 || static_cast<int32_t> (now - hold_until) >= 0;
  }
}

void gamestest::RunningScanReference (running_apps_t& apps, const naro_process_ops_s& processes, uint32_t now, bool& steam)
{
  for (auto& [name, record] : apps)
  {
    if (! record)
      continue;
    app_record_s::status_s& s  = record->status;
    app_record_s::status_s& sc = record->status_scan;
    sc.pid             = s.pid;
    sc.running         = s.running;
    sc.process_running = s.process_running;
    if (_PastHold (now, s.hold_until))
    {
      sc.pid             = 0;
      sc.process_running = 0;
      if (! record->KeepsRunningState ())
        sc.running = 0;
    }
  }

  bool         steamFound   = false;
  bool         havePrevious = false;
  std::wstring previous;
  const bool snapshot = processes.walk ([&] (const wchar_t* file_name, DWORD pid) {
    HANDLE process = processes.open (pid);
    if (process == nullptr)
      return;
    const std::wstring_view name (file_name);
    // Compares with the last process that could be opened: of a, a, b, a the second is skipped and
    // the fourth is matched again.
    const bool repeated = havePrevious && name == previous;
    previous.assign (name);
    havePrevious = true;
    if (! repeated)
    {
      DWORD code = 0;
      if (name.size () >= 9 && _wcsnicmp (file_name, L"steam.exe", 9) == 0)
        steamFound = true;
      else if (processes.exit_code (process, &code) && code == STILL_ACTIVE)
      {
        wchar_t path [NARO_RUNNING_SCAN_IMAGE_PATH_UNITS] = { };
        DWORD length = processes.image_path (process, path, NARO_RUNNING_SCAN_IMAGE_PATH_UNITS);
        if (length == 0 || length >= NARO_RUNNING_SCAN_IMAGE_PATH_UNITS)
        {
          length   = 0;
          path [0] = L'\0';
        }
        for (auto& [key, record] : apps)
        {
          if (! record || ! _PastHold (now, record->status.hold_until) || record->launch_configs.count (0) == 0)
            continue;
          const int owns = record->OwnsExecutablePath (file_name, path, length);
          if (owns == 0)
            continue;
          record->status_scan.pid             = pid;
          record->status_scan.process_running = 1;
          // A 2 records the process without marking the game as running, and later records may
          // still claim it. Other nonzero answers end the search.
          if (owns == 2)
            continue;
          record->status_scan.running = 1;
          break;
        }
      }
    }
    processes.close (process);
  });
  steam = snapshot && steamFound;
}
