// The worker-thread registry (see pela_workers.h).
#include "pela_workers.h"

#include "utility/ov_log/ov_log.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace
{
  struct registry_s
  {
    std::mutex                                   lock;
    std::condition_variable                      changed;
    std::map<uint64_t, std::function<void ()>>   workers;
    uint64_t                                     next = 1;
  };

  // Never destroyed: a worker deregisters as its last act, and a thread that is still
  // running when the exit-time destructors run (the image store's file lookup ends in the
  // store's destructor) must find the registry whole, whichever static was made first.
  registry_s& _Registry (void)
  {
    static registry_s* const registry = new registry_s ();
    return *registry;
  }
}

uint64_t PELA_Workers_Register (std::function<void ()> stop)
{
  registry_s& r = _Registry ();
  std::lock_guard<std::mutex> hold (r.lock);
  const uint64_t id = r.next++;
  r.workers.emplace (id, std::move (stop));
  return id;
}

void PELA_Workers_Unregister (uint64_t id)
{
  registry_s& r = _Registry ();
  {
    std::lock_guard<std::mutex> hold (r.lock);
    r.workers.erase (id);
  }
  r.changed.notify_all ();
}

size_t PELA_Workers_Running (void)
{
  registry_s& r = _Registry ();
  std::lock_guard<std::mutex> hold (r.lock);
  return r.workers.size ();
}

bool PELA_Workers_StopAndWait (uint32_t timeoutMs)
{
  registry_s& r = _Registry ();
  std::vector<std::function<void ()>> stops;
  {
    std::lock_guard<std::mutex> hold (r.lock);
    for (const auto& [id, stop] : r.workers)
      if (stop)
        stops.push_back (stop);
  }
  // Outside the lock: a stop call may end its worker, which deregisters at once.
  for (const std::function<void ()>& stop : stops)
    stop ();
  std::unique_lock<std::mutex> hold (r.lock);
  return r.changed.wait_for (hold, std::chrono::milliseconds (timeoutMs), [&] { return r.workers.empty (); });
}

int PELA_Workers_JoinAtExit (int exitCode)
{
  if (PELA_Workers_Running () == 0)
    return exitCode;
  LOG_INFO << "Waiting for " << PELA_Workers_Running () << " worker thread(s) to end...";
  if (PELA_Workers_StopAndWait (PELA_WORKERS_EXIT_WAIT_MS))
    return exitCode;
  LOG_ERROR << PELA_Workers_Running () << " worker thread(s) did not end within " << PELA_WORKERS_EXIT_WAIT_MS
            << " ms; ending the process without its exit-time clean-up.";
  ovlog::Close ();
  TerminateProcess (GetCurrentProcess (), static_cast<UINT> (exitCode));
  return exitCode;
}
