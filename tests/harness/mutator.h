// Deterministic mutation of real-shaped inputs, for runs that feed a parser thousands of
// damaged copies of the files it reads: the one pseudo-random generator of the tests, a
// buffer that ends at an inaccessible page, the mutations themselves, and a row runner
// that prints row, seed and iteration of every failure (and of a crash, through the
// program's exception filter) and can replay one case.
//
//   OV_MUTATION_ITERATIONS  cases per row instead of the row's own count
//   OV_MUTATION_REPLAY      "row name:iteration": only that case of that row
#pragma once

#include <gtest/gtest.h>

#include "random.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ovtest
{

  // Room for up to capacity bytes that end right before a page without access.  (Not
  // guarded_bytes.h's GuardedBytes, which holds one fixed input: a program may use both,
  // so the two classes must not share a name.)
  class GuardedRoom
  {
  public:
    explicit GuardedRoom (size_t capacity)
    {
      SYSTEM_INFO si;
      GetSystemInfo (&si);
      m_page  = si.dwPageSize;
      m_pages = (capacity + m_page - 1) / m_page + 1;
      m_base  = static_cast<uint8_t*> (VirtualAlloc (nullptr, m_pages * m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
      DWORD old = 0;
      VirtualProtect (m_base + (m_pages - 1) * m_page, m_page, PAGE_NOACCESS, &old);
    }
    ~GuardedRoom (void) { VirtualFree (m_base, 0, MEM_RELEASE); }
    GuardedRoom (const GuardedRoom&) = delete;
    GuardedRoom& operator= (const GuardedRoom&) = delete;
    size_t capacity (void) const { return (m_pages - 1) * m_page; }
    const uint8_t* place (const void* data, size_t n)
    {
      uint8_t* at = m_base + (m_pages - 1) * m_page - n;
      if (n != 0)
        std::memcpy (at, data, n);
      return at;
    }

  private:
    size_t   m_page = 4096, m_pages = 0;
    uint8_t* m_base = nullptr;
  };

  // One damaged copy of fixture: one to four of bit flips, byte sets (often small
  // values: token and type bytes), a truncation, a 32-bit field set to 0, to size + 1,
  // 0x7FFFFFFF or 0xFFFFFFFF (at one of fields when given, else anywhere), a section
  // repeated up to 1000 times, NULs inserted.  No larger than limit.
  inline std::string Mutate (const std::string& fixture, random_s& r, const std::vector<size_t>& fields, size_t limit)
  {
    std::string b = fixture;
    const uint32_t steps = 1 + r.below (4);
    for (uint32_t s = 0; s < steps; ++s)
    {
      const uint32_t n = static_cast<uint32_t> (b.size ());
      switch (r.below (7))
      {
        case 0:   // bit flips
          for (uint32_t i = 0, k = 1 + r.below (8); i < k && n != 0; ++i)
            b [r.below (n)] ^= static_cast<char> (1u << r.below (8));
          break;
        case 1:   // byte sets
          for (uint32_t i = 0, k = 1 + r.below (4); i < k && n != 0; ++i)
            b [r.below (n)] = static_cast<char> (r.below (4) != 0 ? r.below (12) : r.below (256));
          break;
        case 2:   // truncation
          b.resize (r.below (n + 1));
          break;
        case 3:   // a length or count field
        {
          if (n < 4)
            break;
          const size_t at = ! fields.empty () && r.below (4) != 0 ? fields [r.below (static_cast<uint32_t> (fields.size ()))]
                                                                   : r.below (n - 3);
          if (at + 4 > b.size ())
            break;
          const uint32_t values [] = { 0u, n + 1u, 0x7FFFFFFFu, 0xFFFFFFFFu };
          const uint32_t v = values [r.below (4)];
          std::memcpy (&b [at], &v, 4);
          break;
        }
        case 4:   // a section repeated
        {
          if (n == 0)
            break;
          const uint32_t from = r.below (n), length = 1 + r.below (std::min<uint32_t> (n - from, 64));
          const std::string piece = b.substr (from, length);
          const uint32_t times = 1 + r.below (r.below (8) == 0 ? 1000 : 16);
          std::string repeated;
          for (uint32_t t = 0; t < times && repeated.size () + piece.size () <= limit; ++t)
            repeated += piece;
          b.insert (from, repeated);
          break;
        }
        case 5:   // NULs inserted
          for (uint32_t i = 0, k = 1 + r.below (4); i < k; ++i)
            b.insert (b.begin () + r.below (static_cast<uint32_t> (b.size ()) + 1), '\0');
          break;
        default:  // a byte set to a delimiter of text formats
        {
          static const char delimiters [] = "{}\"[]<>=:,\\\n/&;#%";
          if (n != 0)
            b [r.below (n)] = delimiters [r.below (sizeof (delimiters) - 1)];
          break;
        }
      }
      if (b.size () > limit)
        b.resize (limit);
    }
    return b;
  }

  // What the program that runs rows tells about its heap: the bytes live now and the most
  // live since the last reset (a counting global operator new).  Null: not measured.
  struct mutation_heap_s
  {
    size_t (*live) (void)      = nullptr;
    size_t (*peak) (void)      = nullptr;
    void   (*resetPeak) (void) = nullptr;
    // Allocations of at least this many bytes fail from now on (0: none fails).
    void   (*failFrom)  (size_t bytes) = nullptr;
  };
  inline mutation_heap_s& MutationHeap (void) { static mutation_heap_s heap; return heap; }

  // The case being run, for the program's exception filter.
  struct mutation_case_s
  {
    const char* row       = "";
    uint64_t    seed      = 0;
    uint32_t    iteration = 0;
    bool        running   = false;
  };
  inline mutation_case_s& CurrentMutationCase (void) { static mutation_case_s c; return c; }
  inline void PrintMutationCase (FILE* out)
  {
    const mutation_case_s& c = CurrentMutationCase ();
    if (c.running)
      std::fprintf (out, "mutation row \"%s\", seed %llu, iteration %u (replay: OV_MUTATION_REPLAY=%s:%u)\n", c.row,
                    static_cast<unsigned long long> (c.seed), c.iteration, c.row, c.iteration);
    std::fflush (out);
  }

  struct mutation_row_s
  {
    const char*                                          name = "";
    std::vector<std::string>                             fixtures;        // real-shaped inputs
    std::vector<size_t>                                  fields;          // offsets of length and count fields
    size_t                                               iterations = 2000;
    size_t                                               limit      = 1 << 20;  // largest mutated input
    size_t                                               budget     = 0;  // peak live bytes a case may add (0: 64 x input + 1 MiB)
    // A case that runs longer is taken for a loop.  A hang bound, not a speed figure (the
    // benchmarks measure speed): far above what any case takes on a loaded machine.
    std::chrono::milliseconds                            hangBound  { 20000 };
    std::function<void (const uint8_t* data, size_t size)> parse;
  };

  // Runs a row: each case one mutated fixture, placed so that it ends at the guard page.
  inline void RunMutationRow (const mutation_row_s& row, uint64_t seed = 1)
  {
    size_t iterations = row.iterations;
    if (const char* n = std::getenv ("OV_MUTATION_ITERATIONS"); n != nullptr && std::atoi (n) > 0)
      iterations = static_cast<size_t> (std::atoi (n));
    long replay = -1;
    if (const char* r = std::getenv ("OV_MUTATION_REPLAY"); r != nullptr)
    {
      const std::string text = r;
      const size_t colon = text.rfind (':');
      if (colon == std::string::npos || text.substr (0, colon) != row.name)
        return;
      replay = std::atol (text.c_str () + colon + 1);
    }
    GuardedRoom        guarded (row.limit);
    mutation_case_s&   current = CurrentMutationCase ();
    mutation_heap_s&   heap    = MutationHeap ();
    size_t             failures = 0;
    for (size_t i = 0; i < iterations && failures < 5; ++i)
    {
      if (replay >= 0 && static_cast<size_t> (replay) != i)
        continue;
      random_s r (seed * 1000003u + i);
      const std::string& fixture = row.fixtures [r.below (static_cast<uint32_t> (row.fixtures.size ()))];
      const std::string  bytes   = Mutate (fixture, r, row.fields, row.limit);
      current = { row.name, seed, static_cast<uint32_t> (i), true };
      const uint8_t* at = guarded.place (bytes.data (), bytes.size ());
      const size_t budget = row.budget != 0 ? row.budget : 64 * bytes.size () + (1u << 20);
      const size_t before = heap.live != nullptr ? heap.live () : 0;
      if (heap.resetPeak != nullptr)
        heap.resetPeak ();
      const auto start = std::chrono::steady_clock::now ();
      row.parse (at, bytes.size ());
      const auto took = std::chrono::steady_clock::now () - start;
      const size_t grown = heap.peak != nullptr && heap.peak () > before ? heap.peak () - before : 0;
      const bool slow = took > row.hangBound, greedy = grown > budget;
      if (slow || greedy)
      {
        ++failures;
        ADD_FAILURE () << "mutation row \"" << row.name << "\", seed " << seed << ", iteration " << i << " (replay: "
                       << "OV_MUTATION_REPLAY=" << row.name << ":" << i << "): " << bytes.size () << " bytes, "
                       << std::chrono::duration_cast<std::chrono::milliseconds> (took).count () << " ms, "
                       << grown << " bytes live at most (budget " << budget << ")";
      }
    }
    current.running = false;
  }
}
