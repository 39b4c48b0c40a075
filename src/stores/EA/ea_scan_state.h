// What the EA scanner leaves for the install-change poll: the signature of the uninstall
// entries it scanned last, and whether it has scanned at all.
#pragma once

#include <mutex>
#include <string>

struct ea_scan_state_s
{
  std::mutex   lock;
  std::wstring signature;
  bool         scanned = false;
};
ea_scan_state_s& NARO_EA_ScanState (void);
