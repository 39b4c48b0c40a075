// naro_parallel: see the header.
#include "utility/ov_utility/naro_parallel.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace
{
  std::atomic<uint32_t> g_threadCap {0};

  uint32_t _MachineThreads (void)
  {
    static const uint32_t threads = [] {
      SYSTEM_INFO info {};
      GetSystemInfo (&info);
      return std::clamp<uint32_t> (info.dwNumberOfProcessors, 1u, 64u);
    } ();
    return threads;
  }

  struct parallel_job_s
  {
    const std::function<void (size_t)>* body = nullptr;
    size_t                              count = 0;
    std::atomic<size_t>                 next {0};

    // Takes pieces until none is left; every thread, the caller included, runs this.
    void Drain (void)
    {
      for (size_t k = next.fetch_add (1); k < count; k = next.fetch_add (1))
        (*body) (k);
    }
  };

  VOID CALLBACK _PoolCallback (PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK)
  {
    static_cast<parallel_job_s*> (context)->Drain ();
  }
}

uint32_t NARO_Util_ParallelThreads (void)
{
  const uint32_t cap = g_threadCap.load ();
  const uint32_t machine = _MachineThreads ();
  return cap == 0 ? machine : std::min (cap, machine);
}

size_t NARO_Util_BandCount (size_t rows, size_t minRowsPerBand)
{
  const size_t byRows = minRowsPerBand == 0 ? rows : rows / minRowsPerBand;
  return std::min<size_t> (std::max<size_t> (byRows, 1), NARO_Util_ParallelThreads ());
}

bool NARO_Util_ParallelFor (size_t count, const std::function<void (size_t k)>& body)
{
  if (count == 0)
    return true;
  const size_t helpers = std::min<size_t> (count, NARO_Util_ParallelThreads ()) - 1;
  parallel_job_s job;
  job.body  = &body;
  job.count = count;
  if (helpers == 0)
  {
    job.Drain ();
    return true;
  }

  PTP_WORK work = CreateThreadpoolWork (_PoolCallback, &job, nullptr);
  if (work == nullptr)
  {
    job.Drain ();
    return false;
  }
  for (size_t i = 0; i < helpers; ++i)
    SubmitThreadpoolWork (work);
  job.Drain ();
  // Callbacks that start after the counter ran out return at once; waiting for them keeps
  // job alive until the last one has left Drain.
  WaitForThreadpoolWorkCallbacks (work, FALSE);
  CloseThreadpoolWork (work);
  return true;
}

void NARO_Util_SetParallelThreads (uint32_t threads)
{
  g_threadCap.store (threads);
}
