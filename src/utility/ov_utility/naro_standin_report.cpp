// Stand-in reports (see the header).
#include "naro_standin_report.h"

#include <atomic>

#include "../ov_log/ov_log.h"

static std::atomic<const naro_standin_observer_s*> s_observer { nullptr };

void NARO_StandIn_SetObserver (const naro_standin_observer_s* observer) { s_observer.store (observer); }

void NARO_StandIn_Report (const std::string& call)
{
  LOG_INFO << "[Stand-in] " << call;
  const naro_standin_observer_s* observer = s_observer.load ();
  if (observer != nullptr && observer->asked != nullptr)
    observer->asked (call);
}
