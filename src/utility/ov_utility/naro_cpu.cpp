// CPU topology and efficiency cores.
#include "naro_cpu.h"

#include <intrin.h>
#include <cpuid.h>

#include <cstring>
#include <memory>

#include "../ov_log/ov_log.h"
#include "naro_util_system.h"
#include "naro_util_text.h"

// ---- The platform provider ------------------------------------------------------------

namespace
{
  // Fills regs in the order EAX, EBX, ECX, EDX, which the indexes 0 to 3 rely on throughout. The
  // answer describes the processor the calling thread is running on at that moment.
  void _Cpuid (uint32_t leaf, uint32_t subleaf, uint32_t regs [4])
  {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid_count (leaf, subleaf, a, b, c, d);
    regs [0] = a; regs [1] = b; regs [2] = c; regs [3] = d;
  }

  // The instruction faults unless the system has enabled it, so callers must first see bit 27 of
  // ECX in CPUID leaf 1, as Build does.
  uint64_t _Xgetbv0 (void)
  {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile ("xgetbv" : "=a" (lo), "=d" (hi) : "c" (0));
    return (static_cast<uint64_t> (hi) << 32) | lo;
  }

  template <typename T> T _Kernel32 (const char* name)
  {
    // kernel32 is loaded in every Win32 process, so a module handle is enough and nothing has to
    // be released. The result is null where the system lacks the export.
    return reinterpret_cast<T> (reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"kernel32.dll"), name)));
  }

  BOOL _GetSystemCpuSetInformation (void* buffer, ULONG length, ULONG* returned, HANDLE process)
  {
    using fn_t = BOOL (WINAPI *)(void*, ULONG, PULONG, HANDLE, ULONG);
    static const fn_t fn = _Kernel32<fn_t> ("GetSystemCpuSetInformation");
    // When the export is missing, the returned length is left untouched; the topology's size query
    // then still reads 0 and gives up.
    return fn != nullptr ? fn (buffer, length, returned, process, 0) : FALSE;
  }

  // Reports no status: on failure the buffer keeps what the caller put there, which is why Build
  // passes zeroed entries.
  void _CallNtPowerInformation (void* buffer, ULONG length)
  {
    using fn_t = LONG (WINAPI *)(int, void*, ULONG, void*, ULONG);
    static const fn_t fn = [] {
      // The full system path keeps the DLL search order out of the load.
      wchar_t sys [MAX_PATH] = { };
      GetSystemDirectoryW (sys, MAX_PATH);
      HMODULE mod = LoadLibraryW ((std::wstring (sys) + L"\\powrprof.dll").c_str ());
      return mod != nullptr ? reinterpret_cast<fn_t> (reinterpret_cast<void*> (GetProcAddress (mod, "CallNtPowerInformation")))
                            : nullptr;
    } ();
    constexpr int ProcessorInformation_ = 11;
    if (fn != nullptr)
      fn (ProcessorInformation_, nullptr, 0, buffer, length);
  }

  BOOL _GetProcessAffinityMask (DWORD_PTR* process, DWORD_PTR* system)
  {
    return GetProcessAffinityMask (GetCurrentProcess (), process, system);
  }

  void _SetThreadAffinityMask (DWORD_PTR mask) { SetThreadAffinityMask (GetCurrentThread (), mask); }

  void _SetThreadGroupAffinity (const GROUP_AFFINITY* affinity, GROUP_AFFINITY* previous)
  {
    NARO_Util_SetThreadGroupAffinity (GetCurrentThread (), affinity, previous);
  }

  BOOL _GetLogicalProcessorInformationEx (LOGICAL_PROCESSOR_RELATIONSHIP rel, void* buffer, DWORD* length)
  {
    return NARO_Util_GetLogicalProcessorInformationEx (rel, static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX> (buffer), length);
  }

  // The initialisers are matched by position, so their order must follow the member order of
  // NARO_CpuProvider_s.
  const NARO_CpuProvider_s _platform = {
    _Cpuid, _Xgetbv0, NARO_Util_HasCpuSetSupport, _GetLogicalProcessorInformationEx,
    _GetSystemCpuSetInformation, _CallNtPowerInformation, _GetProcessAffinityMask, _SetThreadGroupAffinity,
    _SetThreadAffinityMask, NARO_Util_SetThreadSelectedCpuSets, NARO_Util_SetProcessDefaultCpuSets,
  };

  const NARO_CpuProvider_s* _provider = &_platform;

  inline bool _Bit (uint32_t v, int bit) { return ((v >> bit) & 1u) != 0; }
}

const NARO_CpuProvider_s& NARO_Util_PlatformCpuProvider (void) { return _platform; }
// Only the pointer is kept, so a provider must outlive its use; null brings the platform back.
// Topologies already built, the cached process-wide one included, stay with the provider they were
// built from.
void NARO_Util_SetCpuProvider (const NARO_CpuProvider_s* provider) { _provider = provider != nullptr ? provider : &_platform; }
const NARO_CpuProvider_s& NARO_Util_CpuProvider (void) { return *_provider; }

// ---- Build ----------------------------------------------------------------------------

void NARO_Util_CpuTopology::ReadProcessorRelations (void)
{
  // Each relationship is queried separately, so a failing query leaves only its own lists and
  // counters unfilled.
  const LOGICAL_PROCESSOR_RELATIONSHIP relations [] = {
    RelationGroup, RelationNumaNode, RelationProcessorPackage, RelationProcessorCore, RelationCache };
  for (LOGICAL_PROCESSOR_RELATIONSHIP rel : relations)
  {
    DWORD length = 0;
    // The size query is meant to fail with ERROR_INSUFFICIENT_BUFFER and report the length needed.
    // Any other outcome skips this relationship.
    if (provider->getLogicalProcessorInformationEx (rel, nullptr, &length) ||
        GetLastError () != ERROR_INSUFFICIENT_BUFFER || length == 0)
      continue;
    auto* buffer = static_cast<BYTE*> (LocalAlloc (LMEM_FIXED, length));
    if (buffer == nullptr)
      continue;
    if (provider->getLogicalProcessorInformationEx (rel, buffer, &length))
    {
      // Records differ in length, so the walk advances by each record's own Size. The loop
      // condition makes sure that Relationship and Size, the two leading DWORDs, lie inside the
      // buffer before they are read.
      for (DWORD offset = 0; offset + sizeof (DWORD) * 2 <= length; )
      {
        const auto* r = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*> (buffer + offset);
        // A zero size would loop forever, and a size past the end would lead to reads outside the
        // buffer.
        if (r->Size == 0 || offset + r->Size > length)
          break;
        switch (r->Relationship)
        {
          case RelationGroup:
          {
            group_s g;
            g.maxGroups        = r->Group.MaximumGroupCount;
            g.activeGroups     = r->Group.ActiveGroupCount;
            g.activeProcessors = r->Group.GroupInfo [0].ActiveProcessorCount;
            g.maxProcessors    = r->Group.GroupInfo [0].MaximumProcessorCount;
            g.activeMask       = r->Group.GroupInfo [0].ActiveProcessorMask;
            groups.push_back (g);
            ++groupRecords;
            break;
          }
          case RelationNumaNode:
            numa.push_back ({ r->NumaNode.NodeNumber, r->NumaNode.GroupMask.Group, r->NumaNode.GroupMask.Mask });
            ++numaNodes;
            break;
          case RelationProcessorPackage: ++packages; break;
          case RelationProcessorCore:    ++cores;    break;
          case RelationCache:
          {
            const CACHE_RELATIONSHIP& c = r->Cache;
            if (c.Level == 1) ++l1Caches;
            if (c.Level == 2) ++l2Caches;
            if (c.Level == 3) ++l3Caches;
            caches.push_back ({ c.GroupMask.Group, c.GroupMask.Mask, c.Level, c.CacheSize, c.LineSize,
                                static_cast<uint32_t> (c.Type), c.Associativity });
            break;
          }
          default: break;
        }
        offset += r->Size;
      }
    }
    LocalFree (buffer);
  }
}

// Lists the logical processors by CPU set: one call for the length, one for the data. False means
// processors was not filled, and Build then skips its per-processor part.
bool NARO_Util_CpuTopology::GetSystemCpuSetInformation (void)
{
  ULONG length = 0;
  provider->getSystemCpuSetInformation (nullptr, 0, &length, GetCurrentProcess ());
  if (length == 0)
    return false;
  std::vector<BYTE> buffer (length, 0);
  if (!provider->getSystemCpuSetInformation (buffer.data (), length, &length, GetCurrentProcess ()))
    return false;
  for (ULONG offset = 0; offset + 8 <= length; )
  {
    NARO_SystemCpuSetInformation_s e = { };
    // Copies no more than the structure holds and no more than the buffer has left; fields not
    // covered stay zero.
    std::memcpy (&e, buffer.data () + offset, std::min<size_t> (sizeof (e), length - offset));
    if (e.Size == 0)
      break;
    // Type 0 is the CPU-set record; other types are stepped over by their Size.
    if (e.Type == 0)
    {
      logical_s l;
      l.cpuSetId        = e.Id;
      l.group           = e.Group;
      l.numaNode        = e.NumaNodeIndex;
      l.coreIndex       = e.CoreIndex;
      l.logicalIndex    = e.LogicalProcessorIndex;
      // The low four state bits move to bits 22 to 25, above bits 0 to 21, which _ProcessorFlags
      // fills later with |=. An AllFlags of 0x05 becomes 0x01400000.
      l.flags           = static_cast<uint32_t> (e.AllFlags & 0x0F) << 22;
      l.allocationTag   = e.AllocationTag;
      l.efficiencyClass = e.EfficiencyClass;
      l.schedulingClass = e.SchedulingClass;
      processors.push_back (l);
      ++logicalProcessors;
    }
    offset += e.Size;
  }
  return true;
}

// Collects feature bits of the processor the thread is running on, so Build sets the thread's
// affinity before each call. The result uses bits 0 to 21.
static uint32_t _ProcessorFlags (const NARO_CpuProvider_s& p)
{
  uint32_t r [4];
  uint32_t flags = 0;
  // Leaf 0xD lists in EAX the extended register states the processor supports.
  p.cpuid (0xD, 0, r);
  if (_Bit (r [0], 1)) flags |= 1u << 0;
  if (_Bit (r [0], 2)) flags |= 1u << 1;
  if (_Bit (r [0], 5)) flags |= 1u << 3;
  p.cpuid (7, 0, r);
  const uint32_t ebx = r [1], ecx = r [2], edx = r [3];
  // Each pair is the bit to set in flags, then the bit to test in the register: {4, 16} sets flag
  // 4 when EBX bit 16 is set.
  const std::pair<int, int> ebxBits [] = { {2, 5}, {4, 16}, {5, 17}, {6, 26}, {7, 27}, {8, 28}, {9, 30}, {10, 31},
                                           {11, 21}, {20, 2}, {21, 29} };
  for (auto [flag, bit] : ebxBits) if (_Bit (ebx, bit)) flags |= 1u << flag;
  const std::pair<int, int> ecxBits [] = { {12, 1}, {13, 6}, {14, 11}, {15, 12}, {16, 14} };
  for (auto [flag, bit] : ecxBits) if (_Bit (ecx, bit)) flags |= 1u << flag;
  const std::pair<int, int> edxBits [] = { {17, 2}, {18, 3}, {19, 8} };
  for (auto [flag, bit] : edxBits) if (_Bit (edx, bit)) flags |= 1u << flag;
  return flags;
}

// Reads the processor-wide CPUID data first, then the system's relation and CPU-set lists, and
// last the details of each logical processor, which need those lists. It expects a fresh object:
// lists are appended to and counters and instruction bits are added to, not reset.
void NARO_Util_CpuTopology::Build (const NARO_CpuProvider_s& p)
{
  // The pointer is used again when CPU sets are applied, so the provider must outlive this
  // topology and its copies.
  provider = &p;
  for (uint32_t k : NARO_CPU_CLASS_KEYS) classMasks [k] = 0;
  for (uint32_t k : NARO_CPU_CLASS_KEYS) classCpuSets [k];

  uint32_t r [4];
  p.cpuid (0, 0, r);
  const uint32_t maxLeaf = r [0];
  // The vendor text is spread over EBX, EDX and ECX in that order, hence indexes 1, 3, 2: "Genu",
  // "ineI", "ntel".
  std::memcpy (vendor + 0, &r [1], 4);
  std::memcpy (vendor + 4, &r [3], 4);
  std::memcpy (vendor + 8, &r [2], 4);
  vendor [12] = '\0';

  p.cpuid (1, 0, r);
  const uint32_t ecx1 = r [2];
  // The position in the table is the bit set in instructionSets and the value is the ECX bit
  // tested: position 9 holds 28, so ECX bit 28 sets bit 9.
  const int ecxBits [] = { 0, 1, 9, 12, 19, 20, 25, 26, 27, 28, 29, 30 };
  for (int i = 0; i < 12; ++i) if (_Bit (ecx1, ecxBits [i])) instructionSets |= 1u << i;
  // This bit says the system has enabled XGETBV; without it the instruction would raise an
  // exception.
  if (_Bit (ecx1, 27))
  {
    const uint64_t xcr0 = p.xgetbv0 ();
    if ((xcr0 & 0x6) != 0)
    {
      instructionSets |= 1u << 19;
      if ((xcr0 & 0xE0) != 0)
        instructionSets |= 1u << 20;
    }
  }
  uint32_t edx7 = 0;
  // On a processor without leaf 7, edx7 stays 0 and hybrid comes out false.
  if (maxLeaf >= 7)
  {
    p.cpuid (7, 0, r);
    const int ebxBits [] = { 5, 16, 17, 21, 28, 30, 31 };
    // These land directly above the twelve bits from leaf 1: EBX bit 16, at position 1, sets bit
    // 13.
    for (int i = 0; i < 7; ++i) if (_Bit (r [1], ebxBits [i])) instructionSets |= 1u << (12 + i);
    edx7 = r [3];
  }
  for (uint32_t i = 0; i < 3; ++i)
  {
    // Three leaves give 16 bytes each of the 48-byte brand text, already in register order.
    p.cpuid (0x80000002 + i, 0, r);
    std::memcpy (brand + i * 16, r, 16);
  }
  // Leaf 7 marks a processor with mixed core types in EDX bit 15.
  hybrid = _Bit (edx7, 15);
  p.cpuid (6, 0, r);
  turbo    = _Bit (r [0], 1);
  turboMax = _Bit (r [0], 14);

  DWORD_PTR processMask = 0, systemMask = 0;
  p.getProcessAffinityMask (&processMask, &systemMask);

  ReadProcessorRelations ();
  // Vendor, brand, hybrid flag and relation lists stay usable after this return; the class lists
  // are left without CPU-set ids.
  if (!GetSystemCpuSetInformation ())
    return;

  // One entry per logical processor, starting at zero, so a failed power query gives frequencies
  // of 0 rather than random values.
  std::vector<NARO_ProcessorPowerInformation_s> power (processors.size ());
  if (!power.empty ())
    p.callNtPowerInformation (power.data (), static_cast<ULONG> (power.size () * sizeof (power [0])));

  for (uint32_t i = 0; i < groupRecords; ++i)
  {
    GROUP_AFFINITY affinity = { }, previous = { };
    affinity.Group = static_cast<WORD> (i);
    affinity.Mask  = 0xFFFFFFFF;
    // The earlier affinity is kept in previous so that it can be put back after the inner loop.
    p.setThreadGroupAffinity (&affinity, &previous);
    // Three limits apply: the group's active processors, the entries actually listed, and the 64
    // bits of the mask, since shifting by 64 would be undefined.
    for (uint32_t j = 0; j < groups [i].activeProcessors && j < processors.size () && j < 64; ++j)
    {
      const uint64_t bit = uint64_t { 1 } << j;
      // CPUID answers for the core it runs on, so the thread's affinity is narrowed before the
      // queries below.
      p.setThreadAffinityMask (static_cast<DWORD_PTR> (bit & processMask));
      logical_s& l = processors [j];
      l.affinityMask = bit;
      l.flags |= _ProcessorFlags (p);
      // Leaf 0x16 gives base, maximum and bus frequency in MHz. With 3000, 5000 and 100 those
      // values are taken as they are; with a base of 0 and a MhzLimit of 2400, both base and
      // maximum become 2400.
      p.cpuid (0x16, 0, r);
      l.baseMHz = r [0] != 0 ? r [0] : power [j].MhzLimit;
      l.maxMHz  = r [0] != 0 ? r [1] : power [j].MhzLimit;
      l.busMHz  = r [2];
      l.currentMHz = power [j].CurrentMhz;
      l.power      = power [j];
      p.cpuid (0x1A, 0, r);
      // The core type is the top byte of EAX: 0x40000001 gives 0x40, which leaf 0x1A uses for
      // performance cores, while 0x20 marks efficiency cores.
      l.coreType = (r [0] >> 24) & 0xFF;
      classMasks [NARO_CPU_CLASS_ALL] |= bit;
      classMasks [l.coreType]         |= bit;
      // The ids are filed under the class of all processors and under the core type;
      // SetThreadPCores and SetProcessECores choose from these lists.
      classCpuSets [NARO_CPU_CLASS_ALL].push_back (l.cpuSetId);
      classCpuSets [l.coreType].push_back (l.cpuSetId);
    }
    p.setThreadGroupAffinity (&previous, nullptr);
  }
  // Without this the calling thread would stay bound to the last processor visited.
  p.setThreadAffinityMask (processMask);
}

NARO_Util_CpuTopology NARO_Util_BuildCpuTopology (const NARO_CpuProvider_s& provider)
{
  NARO_Util_CpuTopology t;
  const uint32_t start = NARO_Util_timeGetTime ();
  t.Build (provider);
  // The unsigned difference stays right even if the millisecond clock wraps during the build.
  LOG_INFO << "Detected CPU model: " << t.brand << (t.hybrid ? " (Hybrid)" : "")
           << " (in " << static_cast<uint32_t> (NARO_Util_timeGetTime () - start) << " ms)";
  return t;
}

const NARO_Util_CpuTopology& NARO_Util_GetProcessInfoHybridDetect (void)
{
  // Built by the first caller with the provider set at that time; threads arriving meanwhile wait
  // for it, and later calls return the same object.
  static const NARO_Util_CpuTopology topology = NARO_Util_BuildCpuTopology (NARO_Util_CpuProvider ());
  return topology;
}

// ---- CPU sets -------------------------------------------------------------------------

template <typename Apply>
static int16_t _ApplyWithFallback (NARO_Util_CpuTopology& t, const std::vector<uint32_t>& preferred,
                                   const std::vector<uint32_t>& fallback, Apply apply)
{
  auto call = [&] (const std::vector<uint32_t>& ids) {
    static_assert (sizeof (ULONG) == sizeof (uint32_t), "CPU-set ids are 32-bit");
    return apply (reinterpret_cast<const ULONG*> (ids.data ()), static_cast<ULONG> (ids.size ())) != FALSE;
  };
  // Returns 1 when the preferred ids were applied, 0 for the fallback and -1 for neither. Empty
  // lists are skipped because a count of zero would clear the assignment and could pass for
  // success.
  if (!preferred.empty () && call (preferred))
    return 1;
  if (!fallback.empty () && call (fallback))
    return 0;
  // Last resort: all processors are requested, but the result stays -1 whether or not that works.
  const std::vector<uint32_t>& all = t.classCpuSets [NARO_CPU_CLASS_ALL];
  if (!all.empty ())
    call (all);
  return -1;
}

int16_t NARO_Util_CpuTopology::SetThreadCpuSets (HANDLE thread, std::vector<uint32_t> preferred, std::vector<uint32_t> fallback)
{
  return _ApplyWithFallback (*this, preferred, fallback,
                             [&] (const ULONG* ids, ULONG n) { return provider->setThreadSelectedCpuSets (thread, ids, n); });
}

int16_t NARO_Util_CpuTopology::SetProcessCpuSets (HANDLE process, std::vector<uint32_t> preferred, std::vector<uint32_t> fallback)
{
  return _ApplyWithFallback (*this, preferred, fallback,
                             [&] (const ULONG* ids, ULONG n) { return provider->setProcessDefaultCpuSets (process, ids, n); });
}

int16_t NARO_Util_CpuTopology::SetThreadPCores (HANDLE thread, std::vector<uint32_t> fallback)
{
  // With no performance cores listed this stays empty, and the fallback is tried straight away.
  std::vector<uint32_t> preferred;
  if (!classCpuSets.empty ()) preferred = classCpuSets [NARO_CPU_CLASS_PCORE];
  return SetThreadCpuSets (thread, std::move (preferred), std::move (fallback));
}

int16_t NARO_Util_CpuTopology::SetProcessECores (HANDLE process, std::vector<uint32_t> fallback)
{
  std::vector<uint32_t> preferred;
  if (!classCpuSets.empty ()) preferred = classCpuSets [NARO_CPU_CLASS_ECORE];
  return SetProcessCpuSets (process, std::move (preferred), std::move (fallback));
}

bool NARO_Util_TopologyPrefersPCores (const NARO_Util_CpuTopology& topology)
{
  // Worked on as a copy because the setters are not const and the topology arrives as a const
  // reference.
  NARO_Util_CpuTopology copy = topology;
  if (!copy.hybrid || copy.provider == nullptr)
    return false;
  std::vector<uint32_t> fallback = copy.classCpuSets [NARO_CPU_CLASS_ALL];
  // Only 1 counts as success: if the fallback was applied instead, the thread may run on all
  // processors and the answer is false.
  return copy.SetThreadPCores (GetCurrentThread (), std::move (fallback)) == 1;
}

bool NARO_Util_TopologyPrefersECores (const NARO_Util_CpuTopology& topology)
{
  NARO_Util_CpuTopology copy = topology;
  if (!copy.hybrid || copy.provider == nullptr)
    return false;
  // The process default governs only threads without a CPU-set selection of their own, so a thread
  // already given performance cores keeps them.
  std::vector<uint32_t> fallback = copy.classCpuSets [NARO_CPU_CLASS_ALL];
  if (copy.SetProcessECores (GetCurrentProcess (), std::move (fallback)) != 1)
    return false;
  LOG_VERBOSE << "The default CPU set of the process was set to E-cores!";
  return true;
}

bool NARO_Util_IsHybridCPU (void)
{
  // Tested before the topology is requested, so a system without CPU sets never pays for the
  // build, which moves the calling thread between processors.
  if (!NARO_Util_CpuProvider ().hasCpuSetSupport ())
    return false;
  return NARO_Util_GetProcessInfoHybridDetect ().hybrid;
}

bool NARO_Util_SetThreadPrefersPCores (void)
{
  // Acts on the calling thread only; each thread that wants performance cores has to call this
  // itself.
  if (!NARO_Util_CpuProvider ().hasCpuSetSupport ())
    return false;
  return NARO_Util_TopologyPrefersPCores (NARO_Util_GetProcessInfoHybridDetect ());
}

bool NARO_Util_SetProcessPrefersECores (void)
{
  if (!NARO_Util_CpuProvider ().hasCpuSetSupport ())
    return false;
  return NARO_Util_TopologyPrefersECores (NARO_Util_GetProcessInfoHybridDetect ());
}

void NARO_HybridDetect (void)
{
  NARO_Util_SetThreadDescription (L"NARO_HybridDetect");
  // Called for its side effect: where CPU sets are supported it builds the cached topology, so
  // later callers find it ready. The answer itself is not needed here.
  NARO_Util_IsHybridCPU ();
}
