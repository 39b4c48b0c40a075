// What the itch scanner leaves for the install-change poll: the file stamps taken before
// the last scan, the content fingerprint it read, and whether it has scanned at all.
#pragma once

#include <mutex>
#include <string>

struct itch_scan_state_s
{
  std::mutex   lock;
  std::wstring stamps;
  std::string  fingerprint;
  bool         scanned = false;
};
itch_scan_state_s& NARO_itch_ScanState (void);
