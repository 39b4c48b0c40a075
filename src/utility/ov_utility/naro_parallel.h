// naro_parallel: row bands and other independent pieces of work on the system thread pool.
//
// The one place where the programs split a loop over several threads.  Work runs on a
// system thread pool of the loops' own (CreateThreadpool, Windows Vista and later) of at
// most a thread per logical processor but one, over every loop of the process at once;
// the calling thread takes part and returns only when every piece has run.  A loop's helpers are queued one by one as each starts, so that
// each gets a thread of its own.
//
// Determinism: pieces are fixed before any runs (NARO_Util_BandBounds), so a caller that
// keeps one accumulator per piece and merges them in piece order gets the same answer
// whatever the number of threads.  When the pool cannot be used (no work object), every
// piece runs on the calling thread, in order: a piece is never skipped.  Pieces on pool
// threads run under the caller's floating-point control state (x87 precision and rounding,
// SSE rounding and flush modes), restored on the pool thread afterwards, so a piece gives
// the same bits on whichever thread it runs.  They run at least at the caller's thread
// priority: a pool thread below it is raised for the caller's pieces and set back after
// (a caller below the pool's priority lowers nothing).
//
// Index:
//   NARO_Util_ParallelThreads .. how many threads a loop may use (logical processors, capped)
//   NARO_Util_BandBounds ....... [first, end) of band k of count over rows
//   NARO_Util_BandCount ........ bands for rows, at least minRowsPerBand rows each
//   NARO_Util_ParallelFor ...... body (k) for k in [0, count)
//   NARO_Util_SetParallelThreads  seam: caps the threads (0 = the machine's)
//   NARO_Util_SetParallelPool .... seam: where the pool work comes from (naro_parallel_pool.h)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Logical processors of the machine (at least 1, at most 64), or the seam's cap.
uint32_t NARO_Util_ParallelThreads (void);

// Band k of count over rows: rows [k*rows/count, (k+1)*rows/count).
inline void NARO_Util_BandBounds (size_t rows, size_t count, size_t k, size_t* first, size_t* end)
{
  *first = static_cast<size_t> ((static_cast<unsigned long long> (k)     * rows) / count);
  *end   = static_cast<size_t> ((static_cast<unsigned long long> (k + 1) * rows) / count);
}

// min(max(rows / minRowsPerBand, 1), NARO_Util_ParallelThreads ()): a small job is one band,
// run on the caller alone.
size_t NARO_Util_BandCount (size_t rows, size_t minRowsPerBand);

// Runs body (k) once for every k in [0, count) and returns when all have run.  count 0 does
// nothing; count 1 runs on the caller.  body must not throw (an exception that escapes a
// piece ends the process, as on any pool thread).  Returns false when the pool was not
// available and everything ran on the caller.
bool NARO_Util_ParallelFor (size_t count, const std::function<void (size_t k)>& body);

// Test seam: at most threads threads (1 = everything on the caller); 0 restores the machine's.
void NARO_Util_SetParallelThreads (uint32_t threads);
