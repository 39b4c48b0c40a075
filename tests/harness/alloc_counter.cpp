// The wrapped allocators of alloc_counter.h.  The linker sends every reference to
// malloc, calloc and realloc in this program's own code (static libraries included) to the
// __wrap_ functions below, and __real_ to the C library's.  _aligned_malloc is declared as
// an import, so its import pointer is what is wrapped.  Nothing here may allocate: the
// counters are plain atomics, no thread-local storage (MinGW's emulated TLS allocates).
#include "harness/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>

namespace
{
  std::atomic<bool>     s_on { false };
  std::atomic<uint64_t> s_calls { 0 }, s_bytes { 0 }, s_largest { 0 };

  void _Note (uint64_t bytes)
  {
    if (! s_on.load (std::memory_order_relaxed))
      return;
    s_calls.fetch_add (1, std::memory_order_relaxed);
    s_bytes.fetch_add (bytes, std::memory_order_relaxed);
    uint64_t seen = s_largest.load (std::memory_order_relaxed);
    while (bytes > seen && ! s_largest.compare_exchange_weak (seen, bytes, std::memory_order_relaxed))
    {
    }
  }
}

extern "C"
{
  void* __real_malloc  (size_t size);
  void* __real_calloc  (size_t count, size_t size);
  void* __real_realloc (void* block, size_t size);

  void* __wrap_malloc (size_t size)
  {
    _Note (size);
    return __real_malloc (size);
  }
  void* __wrap_calloc (size_t count, size_t size)
  {
    _Note (uint64_t (count) * uint64_t (size));
    return __real_calloc (count, size);
  }
  void* __wrap_realloc (void* block, size_t size)
  {
    _Note (size);
    return __real_realloc (block, size);
  }

  static void* _CountedAlignedMalloc (size_t size, size_t alignment);

  // The import pointers, by their symbol names (the 32-bit names carry the extra '_').
#ifdef _WIN64
  extern void* (*__real_imp_aligned_malloc) (size_t, size_t) __asm__ ("__real___imp__aligned_malloc");
  void* (*__wrap_imp_aligned_malloc) (size_t, size_t) __asm__ ("__wrap___imp__aligned_malloc") = _CountedAlignedMalloc;
#else
  extern void* (*__real_imp_aligned_malloc) (size_t, size_t) __asm__ ("___real__imp___aligned_malloc");
  void* (*__wrap_imp_aligned_malloc) (size_t, size_t) __asm__ ("___wrap__imp___aligned_malloc") = _CountedAlignedMalloc;
#endif

  static void* _CountedAlignedMalloc (size_t size, size_t alignment)
  {
    _Note (size);
    return __real_imp_aligned_malloc (size, alignment);
  }
}

namespace ovtest
{
  AllocationCount::AllocationCount (void)
  {
    s_calls = 0;
    s_bytes = 0;
    s_largest = 0;
    s_on = true;
  }
  AllocationCount::~AllocationCount (void) { s_on = false; }

  alloc_totals_s AllocationCount::totals (void) const
  {
    return { s_calls.load (), s_bytes.load (), s_largest.load () };
  }

  bool AllocationCountingWorks (void)
  {
    // Through volatile pointers, so the compiler cannot drop the pairs.
    static void* volatile a;
    static void* volatile b;
    AllocationCount count;
    a = std::malloc (12345);
    b = _aligned_malloc (23456, 16);
    const alloc_totals_s t = count.totals ();
    std::free (a);
    _aligned_free (b);
    return t.calls >= 2 && t.largest == 23456 && t.bytes >= 12345 + 23456;
  }
}
