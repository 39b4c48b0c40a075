// File detection: what a game folder contains (engines, anti-cheat software, ...).
//
// The result and detection types are the service's; the service itself (background
// scans against the public rule set) is not in this tree yet, so Request answers the
// empty result for every folder until it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NARO_FileDetection
{
  enum Kind : int32_t
  {
    Engine = 0, Evidence = 1, Container = 2, Emulator = 3, AntiCheat = 4, SDK = 5, Launcher = 6, Other = 7
  };

  enum Status : int32_t { StatusNone = 0, StatusPending = 1, StatusDone = 2, StatusUnreadable = 3, StatusNoRules = 4 };

  struct detection_s
  {
    std::string id;
    std::string name;
    int32_t     kind    = Other;
    uint32_t    matches = 0;
    std::string example;
    bool        deduced = false;
  };

  struct result_s
  {
    int32_t                  status = StatusNone;
    std::vector<detection_s> detections;
    uint32_t                 entries   = 0;
    bool                     truncated = false;
    int64_t                  scanned   = 0;

    bool HasKind (int32_t kind) const;
  };

  using result_ptr = std::shared_ptr<const result_s>;

  // The current result of a folder; with queue true a scan is queued when one is due.
  result_ptr Request (const std::wstring& folder, bool queue);

  // Where Request gets its answers; the service installs itself here, tests put facts.
  using request_fn = result_ptr (*) (const std::wstring& folder, bool queue);
  void SetRequestHandler (request_fn fn);

  result_ptr EmptyResult (void);
}
