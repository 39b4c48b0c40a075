// The tests' one deterministic pseudo-random generator (xorshift), shared by the fixture
// generators, the mutation runs and the benchmarks' generated inputs.
#pragma once

#include <cstdint>

namespace ovtest
{
  struct random_s
  {
    uint64_t state;
    explicit random_s (uint64_t seed) : state (seed * 2654435761u + 1) { }
    uint32_t next (void) { state ^= state << 13; state ^= state >> 7; state ^= state << 17; return static_cast<uint32_t> (state); }
    uint32_t below (uint32_t n) { return n ? next () % n : 0; }
  };
}
