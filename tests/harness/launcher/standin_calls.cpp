// The stand-in call record (see the header).
#include "standin_calls.h"

#include <algorithm>
#include <mutex>

#include <utility/ov_utility/naro_standin_report.h>

namespace
{
  // Function-local statics are built on first use, so a report made during the static
  // initialization of another source file still finds them ready.
  std::mutex&               _Lock (void)  { static std::mutex lock; return lock; }
  std::vector<std::string>& _Calls (void) { static std::vector<std::string> calls; return calls; }

  void _Asked (const std::string& call)
  {
    std::lock_guard<std::mutex> lock (_Lock ());
    _Calls ().push_back (call);
  }
  const naro_standin_observer_s s_observer = { &_Asked };

  // Initializing this constant is what registers the observer, before main runs. The observer has
  // static storage, so its address stays valid for the whole program.
  const bool s_observing = [] { NARO_StandIn_SetObserver (&s_observer); return true; } ();
}

std::vector<std::string> NARO_StandIn_Calls (void)
{
  std::lock_guard<std::mutex> lock (_Lock ());
  // The copy is made under the lock, so the caller can walk it while other threads add calls.
  return _Calls ();
}
void NARO_StandIn_ClearCalls (void)
{
  std::lock_guard<std::mutex> lock (_Lock ());
  _Calls ().clear ();
}
bool NARO_StandIn_WasCalled (const std::string& call)
{
  std::lock_guard<std::mutex> lock (_Lock ());
  const std::vector<std::string>& calls = _Calls ();
  return std::find (calls.begin (), calls.end (), call) != calls.end ();
}
