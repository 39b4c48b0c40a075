// naro_parallel_pool: where NARO_Util_ParallelFor gets its pool work (naro_parallel.h).
//
// The loops' own system thread pool by default (the environment create_work is given).  A test sets a pool whose work object cannot be
// made, as on a system out of resources, to see that every piece then runs on the caller.
#pragma once

#include <windows.h>

struct naro_parallel_pool_s
{
  // CreateThreadpoolWork's contract: a work object, or null when none can be made.
  PTP_WORK (WINAPI* create_work) (PTP_WORK_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment);
};

// Sets the pool of every later loop; nullptr restores the system's.  Not while a loop runs.
void NARO_Util_SetParallelPool (const naro_parallel_pool_s* pool);
