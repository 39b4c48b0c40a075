// The stand-in call record (see the header).
#include "naro_standin_record.h"

#include <mutex>

#include "../ov_log/ov_log.h"

// Guards _calls; each function below takes it for its whole access to the list.
static std::mutex               _callsLock;
static std::vector<std::string> _calls;

void NARO_StandIn_Record (const std::string& call)
{
  {
    std::lock_guard<std::mutex> lock (_callsLock);
    _calls.push_back (call);
  }
  // Logged after the inner scope has released the lock, so other threads don't wait on the log.
  LOG_INFO << "[Stand-in] " << call;
}
std::vector<std::string> NARO_StandIn_Calls (void) { std::lock_guard<std::mutex> lock (_callsLock); return _calls; }
void NARO_StandIn_ClearCalls (void) { std::lock_guard<std::mutex> lock (_callsLock); _calls.clear (); }
// Matches the whole recorded line, arguments included and case-sensitive.
bool NARO_StandIn_WasCalled (const std::string& call)
{
  std::lock_guard<std::mutex> lock (_callsLock);
  for (const std::string& c : _calls)
    if (c == call)
      return true;
  return false;
}
