// An allocation counter for the test programs that check what hostile input makes the code
// allocate: while a scope is open, every request of malloc, calloc, realloc and
// _aligned_malloc made by any thread of the program (the C++ allocator included, which goes
// through malloc) is added up.  Only programs linked with the linker wrapping those
// functions compile alloc_counter.cpp (tests/CMakeLists.txt); allocations made inside
// system libraries (Wine's codecs, the Direct3D runtime) are not seen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovtest
{
  struct alloc_totals_s
  {
    uint64_t calls   = 0;
    uint64_t bytes   = 0;   // the sum of all requests
    uint64_t largest = 0;   // the largest single request
  };

  // Counts from construction until totals () is read or the scope ends.  One at a time.
  class AllocationCount
  {
  public:
    AllocationCount (void);
    ~AllocationCount (void);
    AllocationCount (const AllocationCount&) = delete;
    AllocationCount& operator= (const AllocationCount&) = delete;
    // The totals so far; counting goes on.
    alloc_totals_s totals (void) const;
  };

  // Whether the wrapped allocators are in place (a request made now is seen).
  bool AllocationCountingWorks (void);
}
