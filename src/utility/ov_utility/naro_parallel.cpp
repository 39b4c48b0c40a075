// naro_parallel: see the header.
#include "utility/ov_utility/naro_parallel.h"
#include "utility/ov_utility/naro_parallel_pool.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
  std::atomic<uint32_t> g_threadCap {0};

  const naro_parallel_pool_s kSystemPool = { CreateThreadpoolWork };
  std::atomic<const naro_parallel_pool_s*> g_pool {&kSystemPool};

  uint32_t _MachineThreads (void)
  {
    static const uint32_t threads = [] {
      SYSTEM_INFO info {};
      GetSystemInfo (&info);
      return std::clamp<uint32_t> (info.dwNumberOfProcessors, 1u, 64u);
    } ();
    return threads;
  }

  // The loops' pool: a thread for every logical processor but one (the caller is the
  // other), kept for the process.  The process's default pool has no such bound, and
  // under Wine it makes a thread for about every other helper queued while its threads
  // wake: loops run from many threads at once (and loops inside pieces) left hundreds of
  // idle pool threads, whose stacks used up the 32-bit build's address space until no
  // thread could be made.  Helpers beyond the bound wait in the queue, and a loop whose
  // caller has taken every piece cancels them.  Null (the default pool) when none can be made.
  PTP_CALLBACK_ENVIRON _LoopPool (void)
  {
    static TP_CALLBACK_ENVIRON environment;
    static const PTP_CALLBACK_ENVIRON made = [] () -> PTP_CALLBACK_ENVIRON {
      PTP_POOL pool = CreateThreadpool (nullptr);
      if (pool == nullptr)
        return nullptr;
      SetThreadpoolThreadMaximum (pool, std::max<DWORD> (_MachineThreads () - 1, 1));
      InitializeThreadpoolEnvironment (&environment);
      SetThreadpoolCallbackPool (&environment, pool);
      return &environment;
    } ();
    return made;
  }

  // The floating-point control state of a thread: the x87 control word (precision and
  // rounding; the 32-bit build's float arithmetic runs there) and, where there is SSE, MXCSR
  // (rounding, flush-to-zero, denormals-are-zero).  Pool threads start with the system's
  // state, which differs from the one the program's runtime gives its own threads (the x87
  // precision, for one), so pieces run under the caller's state: the same input gives the
  // same bits whichever thread runs a piece.
  struct fp_state_s
  {
    uint16_t x87   = 0;
    uint32_t mxcsr = 0;

    static fp_state_s Current (void)
    {
      fp_state_s s;
      __asm__ volatile ("fnstcw %0" : "=m" (s.x87));
#if defined(__x86_64__) || defined(__SSE__)
      s.mxcsr = _mm_getcsr ();
#endif
      return s;
    }

    void Apply (void) const
    {
      __asm__ volatile ("fldcw %0" : : "m" (x87));
#if defined(__x86_64__) || defined(__SSE__)
      _mm_setcsr (mxcsr);
#endif
    }
  };

  struct parallel_job_s
  {
    fp_state_s                          callerFP;
    int                                 callerPriority = THREAD_PRIORITY_ERROR_RETURN;
    const std::function<void (size_t)>* body = nullptr;
    size_t                              count = 0;
    std::atomic<size_t>                 next {0};
    PTP_WORK                            work = nullptr;
    std::atomic<ptrdiff_t>              unqueued {0};    // helpers still to queue
    std::atomic<bool>                   closed {false};  // no helper is queued any more
    std::atomic<int>                    queuing {0};     // helpers inside QueueNext

    // A helper that starts queues the next one while pieces are left.  The pool adds a
    // thread when every one it has is busy as work is queued, so helpers queued one by one
    // from running helpers each get a thread; queued all at once by the caller they shared
    // the one or two threads that were idle (under Wine, never more).
    void QueueNext (void)
    {
      queuing.fetch_add (1);
      if (! closed.load () && next.load () < count && unqueued.fetch_sub (1) > 0)
        SubmitThreadpoolWork (work);
      queuing.fetch_sub (1);
    }

    // After it, no helper queues another: one that was queuing has finished (the time of
    // one SubmitThreadpoolWork call), and later ones see closed.
    void Close (void)
    {
      closed.store (true);
      while (queuing.load () != 0)
        SwitchToThread ();
    }

    // Takes pieces until none is left; every thread, the caller included, runs this.
    void Drain (void)
    {
      for (size_t k = next.fetch_add (1); k < count; k = next.fetch_add (1))
        (*body) (k);
    }
  };

  VOID CALLBACK _PoolCallback (PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK)
  {
    parallel_job_s*  job  = static_cast<parallel_job_s*> (context);
    const fp_state_s mine = fp_state_s::Current ();
    // A caller that raised its priority (a tone map the user waits on) has its pieces run
    // as high; a pool thread is never lowered for a caller below it.
    const HANDLE self  = GetCurrentThread ();
    const int    own   = GetThreadPriority (self);
    const bool   raise = own != THREAD_PRIORITY_ERROR_RETURN && job->callerPriority != THREAD_PRIORITY_ERROR_RETURN &&
                         job->callerPriority > own && SetThreadPriority (self, job->callerPriority);
    job->QueueNext ();
    job->callerFP.Apply ();
    job->Drain ();
    mine.Apply ();  // the pool thread goes back as it came
    if (raise)
      SetThreadPriority (self, own);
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
  job.callerFP = fp_state_s::Current ();
  job.callerPriority = GetThreadPriority (GetCurrentThread ());
  job.body  = &body;
  job.count = count;
  if (helpers == 0)
  {
    job.Drain ();
    return true;
  }

  PTP_WORK work = g_pool.load ()->create_work (_PoolCallback, &job, _LoopPool ());
  if (work == nullptr)
  {
    job.Drain ();
    return false;
  }
  job.work     = work;
  job.unqueued = ptrdiff_t (helpers) - 1;
  SubmitThreadpoolWork (work);
  job.Drain ();
  // Every piece has been taken once the caller's Drain returns: callbacks that have not
  // started yet would find nothing, so once no helper can queue another they are
  // cancelled, and the wait keeps job alive until the last started one has left Drain.
  job.Close ();
  WaitForThreadpoolWorkCallbacks (work, TRUE);
  CloseThreadpoolWork (work);
  return true;
}

void NARO_Util_SetParallelThreads (uint32_t threads)
{
  g_threadCap.store (threads);
}

void NARO_Util_SetParallelPool (const naro_parallel_pool_s* pool)
{
  g_pool.store (pool != nullptr ? pool : &kSystemPool);
}
