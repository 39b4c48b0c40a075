// CPU topology against a fake processor: core types per logical processor, CPU sets and
// the calls that apply them.
#include <gtest/gtest.h>

#include <cstring>

#include <harness/log_capture.h>
#include <utility/ov_utility/naro_cpu.h>

namespace
{
  // Stands in for the processor and the system's CPU set calls, so that a topology can be built
  // and applied without touching the real machine. The callbacks below answer from the single
  // global g and record in it what they were asked to apply. Each test first calls Reset with one
  // core type per logical processor, then builds from kFake, then reads g back. The order matters,
  // because Reset discards everything recorded so far.
  struct FakeCpu
  {
    bool                  cpuSets = true;
    bool                  hybrid  = true;
    std::vector<uint32_t> coreTypes;     // per logical processor: 0x20, 0x40 or 0
    // Written by ThreadMask and read by Cpuid, which links the pinning to the core type reported.
    int                   current = 0;   // processor the thread is pinned to
    int                   cpuidCalls = 0;
    // One entry per call, so the tests can check the number and order of calls as well as the ids.
    std::vector<std::vector<ULONG>> threadSets, processSets;
    DWORD_PTR             lastAffinity = 0;
  };
  FakeCpu g;

  // Answers for the processor the thread is pinned to. The registers are cleared first, so a leaf
  // without a case reads as all zero.
  void Cpuid (uint32_t leaf, uint32_t, uint32_t r [4])
  {
    ++g.cpuidCalls;
    r [0] = r [1] = r [2] = r [3] = 0;
    switch (leaf)
    {
      // The vendor text lies in EBX, EDX, ECX order, hence r [1], r [3], r [2]. EAX is the highest
      // basic leaf, which must reach 0x1A for the core type leaf to count as present.
      case 0:  r [0] = 0x1A; std::memcpy (&r [1], "Genu", 4); std::memcpy (&r [3], "ineI", 4); std::memcpy (&r [2], "ntel", 4); break;
      case 1:  r [2] = (1u << 0) | (1u << 28) | (1u << 27); break;  // SSE3, AVX, OSXSAVE
      // EDX bit 15 is the hybrid flag, the one bit that Reset's second argument controls.
      case 7:  r [1] = 1u << 5; r [3] = g.hybrid ? (1u << 15) : 0; break;
      case 0x16: r [0] = 3000; r [1] = 5000; r [2] = 100; break;
      // The core type is the top byte of EAX: 0x40 becomes 0x40000000. The index must be below the
      // size of coreTypes.
      case 0x1A: r [0] = g.coreTypes [static_cast<size_t> (g.current)] << 24; break;
      // Fills just the first 16 of the brand text's 48 bytes; the next leaves read as zero and end
      // it. The trailing space is why the expected log line has two spaces before "(Hybrid)".
      case 0x80000002: std::memcpy (r, "Fake Hybrid CPU ", 16); break;
      default: break;
    }
  }
  // XCR0 with the x87, SSE and AVX state bits set; without bits 1 and 2 AVX would not count as
  // usable.
  uint64_t Xgetbv (void) { return 0x7; }
  bool HasCpuSets (void) { return g.cpuSets; }
  BOOL Lpi (LOGICAL_PROCESSOR_RELATIONSHIP rel, void* buffer, DWORD* length)
  {
    if (rel != RelationGroup) { SetLastError (ERROR_NOT_SUPPORTED); return FALSE; }
    const DWORD need = sizeof (SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX);
    // Follows the Windows two-call pattern: a missing or short buffer gets the needed size and
    // ERROR_INSUFFICIENT_BUFFER, and the second call gets the data.
    if (buffer == nullptr || *length < need) { *length = need; SetLastError (ERROR_INSUFFICIENT_BUFFER); return FALSE; }
    auto* r = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*> (buffer);
    std::memset (r, 0, need);
    r->Relationship = RelationGroup;
    r->Size = need;
    r->Group.MaximumGroupCount = r->Group.ActiveGroupCount = 1;
    // One group holds all the processors, so their number comes from coreTypes alone.
    r->Group.GroupInfo [0].ActiveProcessorCount = static_cast<BYTE> (g.coreTypes.size ());
    *length = need;
    return TRUE;
  }
  BOOL CpuSetInfo (void* buffer, ULONG length, ULONG* returned, HANDLE)
  {
    const ULONG need = static_cast<ULONG> (g.coreTypes.size () * sizeof (NARO_SystemCpuSetInformation_s));
    *returned = need;
    // The needed size is already stored, so a first call without a buffer fails but still tells
    // the caller how much to allocate.
    if (buffer == nullptr || length < need) return FALSE;
    auto* e = static_cast<NARO_SystemCpuSetInformation_s*> (buffer);
    for (size_t i = 0; i < g.coreTypes.size (); ++i)
    {
      e [i] = { };
      e [i].Size = sizeof (NARO_SystemCpuSetInformation_s);
      // Ids start at 256 so that they cannot be mistaken for processor indexes: processor 2 has id
      // 258.
      e [i].Id = static_cast<DWORD> (256 + i);
      e [i].LogicalProcessorIndex = static_cast<BYTE> (i);
      e [i].EfficiencyClass = g.coreTypes [i] == 0x40 ? 1 : 0;
    }
    return TRUE;
  }
  void Power (void*, ULONG) { }
  // One bit per processor, six giving 0x3F. The shift needs fewer processors than DWORD_PTR has
  // bits.
  BOOL Affinity (DWORD_PTR* p, DWORD_PTR* s) { *p = *s = (DWORD_PTR { 1 } << g.coreTypes.size ()) - 1; return TRUE; }
  void GroupAffinity (const GROUP_AFFINITY*, GROUP_AFFINITY* prev) { if (prev) *prev = { }; }
  void ThreadMask (DWORD_PTR mask)
  {
    g.lastAffinity = mask;
    // A mask of exactly one bit moves the thread to that processor; a mask of several bits leaves
    // current alone and shows up in lastAffinity only.
    for (int i = 0; i < int (sizeof (DWORD_PTR) * 8); ++i) if (mask == (DWORD_PTR { 1 } << i)) g.current = i;
  }
  // Copies the ids, so the record stays valid after the caller's array is gone.
  BOOL ThreadSets (HANDLE, const ULONG* ids, ULONG n) { g.threadSets.emplace_back (ids, ids + n); return TRUE; }
  BOOL ProcessSets (HANDLE, const ULONG* ids, ULONG n) { g.processSets.emplace_back (ids, ids + n); return TRUE; }

  // Filled by position, so the order must match the fields of NARO_CpuProvider_s.
  const NARO_CpuProvider_s kFake = { Cpuid, Xgetbv, HasCpuSets, Lpi, CpuSetInfo, Power, Affinity, GroupAffinity,
                                     ThreadMask, ThreadSets, ProcessSets };

  // Replaces the whole state, which also turns CPU set support back on and empties the recorded
  // calls.
  void Reset (std::vector<uint32_t> types, bool hybrid)
  {
    g = FakeCpu ();
    g.coreTypes = std::move (types);
    g.hybrid = hybrid;
  }
}

TEST (NARO_CpuTopology, HybridPlacement)
{
  ovtest::LogCapture log;
  Reset ({ 0x40, 0x40, 0x20, 0x20, 0x20, 0x20 }, true);
  const NARO_Util_CpuTopology t = NARO_Util_BuildCpuTopology (kFake);
  EXPECT_STREQ (t.vendor, "GenuineIntel");
  EXPECT_TRUE (t.hybrid);
  EXPECT_EQ (t.logicalProcessors, 6u);
  EXPECT_EQ (t.classCpuSets.at (NARO_CPU_CLASS_PCORE), (std::vector<uint32_t> { 256, 257 }));
  EXPECT_EQ (t.classCpuSets.at (NARO_CPU_CLASS_ECORE), (std::vector<uint32_t> { 258, 259, 260, 261 }));
  EXPECT_EQ (t.classCpuSets.at (NARO_CPU_CLASS_ALL).size (), 6u);
  // Masks go by processor index, not by CPU set id: processors 0 and 1 give 0x3, processors 2 to 5
  // give 0x3C.
  EXPECT_EQ (t.classMasks.at (NARO_CPU_CLASS_PCORE), 0x3u);
  EXPECT_EQ (t.classMasks.at (NARO_CPU_CLASS_ECORE), 0x3Cu);
  for (uint32_t k : NARO_CPU_CLASS_KEYS) EXPECT_EQ (t.classCpuSets.count (k), 1u) << "key " << k << " present";
  EXPECT_EQ (t.processors [0].baseMHz, 3000u);
  EXPECT_NE (t.instructionSets & (1u << 19), 0u) << "AVX usable: OSXSAVE and XCR0 bits 1-2";
  EXPECT_EQ (g.lastAffinity, 0x3Fu) << "the thread's mask is the process mask again";
  EXPECT_TRUE (log.has ("Detected CPU model: Fake Hybrid CPU  (Hybrid) (in "));

  // The two preferences act at different levels: the P-cores go to the thread, the E-cores to the
  // process, so each list receives one entry.
  EXPECT_TRUE (NARO_Util_TopologyPrefersPCores (t));
  ASSERT_EQ (g.threadSets.size (), 1u);
  EXPECT_EQ (g.threadSets [0], (std::vector<ULONG> { 256, 257 })) << "P list on the thread";
  EXPECT_TRUE (NARO_Util_TopologyPrefersECores (t));
  ASSERT_EQ (g.processSets.size (), 1u);
  EXPECT_EQ (g.processSets [0], (std::vector<ULONG> { 258, 259, 260, 261 })) << "E list as the process default";
  EXPECT_TRUE (log.has ("The default CPU set of the process was set to E-cores!"));
}

TEST (NARO_CpuTopology, HybridWithoutPCoresFallsBackToAll)
{
  Reset ({ 0x20, 0x20, 0x20 }, true);
  const NARO_Util_CpuTopology t = NARO_Util_BuildCpuTopology (kFake);
  // False means that no P-core list was applied, although a CPU set call was still made with the
  // fallback.
  EXPECT_FALSE (NARO_Util_TopologyPrefersPCores (t));
  ASSERT_EQ (g.threadSets.size (), 1u);
  EXPECT_EQ (g.threadSets [0], (std::vector<ULONG> { 256, 257, 258 })) << "all CPU sets as the fallback";
}

TEST (NARO_CpuTopology, NonHybridTouchesNoCpuSet)
{
  ovtest::LogCapture log;
  Reset ({ 0, 0, 0, 0 }, false);
  const NARO_Util_CpuTopology t = NARO_Util_BuildCpuTopology (kFake);
  EXPECT_FALSE (t.hybrid);
  EXPECT_TRUE (t.classCpuSets.at (NARO_CPU_CLASS_PCORE).empty ());
  EXPECT_TRUE (t.classCpuSets.at (NARO_CPU_CLASS_ECORE).empty ());
  // Both preferences decline before any call is made, unlike the hybrid case without P-cores,
  // which applies all sets.
  EXPECT_FALSE (NARO_Util_TopologyPrefersPCores (t));
  EXPECT_FALSE (NARO_Util_TopologyPrefersECores (t));
  EXPECT_TRUE (g.threadSets.empty ());
  EXPECT_TRUE (g.processSets.empty ());
  EXPECT_TRUE (log.has ("Detected CPU model: "));
  EXPECT_FALSE (log.has ("(Hybrid)"));
}

TEST (NARO_CpuTopology, SetListsReportWhichListApplied)
{
  Reset ({ 0x40, 0x20 }, true);
  NARO_Util_CpuTopology t = NARO_Util_BuildCpuTopology (kFake);
  // Starts the record afresh, so that index 2 below is the third call of this test.
  g.threadSets.clear ();
  // The result tells the step that took effect: 1 for the first list, 0 for the second when the
  // first is empty, -1 when both are empty. The ids 1 and 2 need not exist, as the fake accepts
  // any.
  EXPECT_EQ (t.SetThreadCpuSets (GetCurrentThread (), { 1 }, { 2 }), 1);
  EXPECT_EQ (t.SetThreadCpuSets (GetCurrentThread (), { }, { 2 }), 0);
  EXPECT_EQ (t.SetThreadCpuSets (GetCurrentThread (), { }, { }), -1);
  ASSERT_EQ (g.threadSets.size (), 3u);
  EXPECT_EQ (g.threadSets [2], (std::vector<ULONG> { 256, 257 })) << "the third step applies all sets";
}

// Runs before anything builds the process-wide topology in this program.
TEST (NARO_CpuTopology, NoCpuSetSupportBuildsNothing)
{
  Reset ({ 0x40, 0x20 }, true);
  // Must follow Reset, which sets cpuSets to true again.
  g.cpuSets = false;
  NARO_Util_SetCpuProvider (&kFake);
  EXPECT_FALSE (NARO_Util_IsHybridCPU ());
  EXPECT_FALSE (NARO_Util_SetThreadPrefersPCores ());
  EXPECT_FALSE (NARO_Util_SetProcessPrefersECores ());
  EXPECT_EQ (g.cpuidCalls, 0) << "nothing was built";
  NARO_Util_SetCpuProvider (nullptr);
}
