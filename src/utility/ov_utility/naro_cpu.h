// CPU topology and efficiency cores.
//
// The topology is built once per process by asking every logical processor of group 0
// for its own core type (CPUID leaf 0x1A) while the building thread is pinned to it.
// All platform and CPUID access goes through NARO_CpuProvider_s, so the rules below run
// against a fake processor in tests.
//
//   NARO_CpuProvider_s ............ the platform seam (NARO_Util_SetCpuProvider)
//   NARO_Util_CpuTopology ......... the description and the CPU-set operations
//   NARO_Util_IsHybridCPU ......... and the two preference operations
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

// Core-type keys: CPUID 0x1A EAX bits 24-31 plus the all-processors key.
constexpr uint32_t NARO_CPU_CLASS_ALL   = 0x7FFFFFFF;
constexpr uint32_t NARO_CPU_CLASS_ECORE = 0x20;
constexpr uint32_t NARO_CPU_CLASS_PCORE = 0x40;
constexpr uint32_t NARO_CPU_CLASS_KEYS [] = { NARO_CPU_CLASS_ALL, 0, 0x10, 0x20, 0x30, 0x40 };

// One SYSTEM_CPU_SET_INFORMATION entry as the platform lays it out.
struct NARO_SystemCpuSetInformation_s
{
  DWORD   Size;
  DWORD   Type;  // 0: CpuSetInformation
  DWORD   Id;
  WORD    Group;
  BYTE    LogicalProcessorIndex;
  BYTE    CoreIndex;
  BYTE    LastLevelCacheIndex;
  BYTE    NumaNodeIndex;
  BYTE    EfficiencyClass;
  BYTE    AllFlags;
  union { DWORD Reserved; BYTE SchedulingClass; };
  DWORD64 AllocationTag;
};
static_assert (sizeof (NARO_SystemCpuSetInformation_s) == 32, "SYSTEM_CPU_SET_INFORMATION is 32 bytes");

// PROCESSOR_POWER_INFORMATION (CallNtPowerInformation, ProcessorInformation).
struct NARO_ProcessorPowerInformation_s
{
  ULONG Number, MaxMhz, CurrentMhz, MhzLimit, MaxIdleState, CurrentIdleState;
};
static_assert (sizeof (NARO_ProcessorPowerInformation_s) == 24, "PROCESSOR_POWER_INFORMATION is 24 bytes");

struct NARO_CpuProvider_s
{
  void  (*cpuid)          (uint32_t leaf, uint32_t subleaf, uint32_t regs [4]);
  uint64_t (*xgetbv0)     (void);
  bool  (*hasCpuSetSupport) (void);
  BOOL  (*getLogicalProcessorInformationEx) (LOGICAL_PROCESSOR_RELATIONSHIP rel, void* buffer, DWORD* length);
  // GetSystemCpuSetInformation (buffer, length, returned length, process).
  BOOL  (*getSystemCpuSetInformation) (void* buffer, ULONG length, ULONG* returned, HANDLE process);
  void  (*callNtPowerInformation) (void* buffer, ULONG length);
  BOOL  (*getProcessAffinityMask) (DWORD_PTR* process, DWORD_PTR* system);
  void  (*setThreadGroupAffinity) (const GROUP_AFFINITY* affinity, GROUP_AFFINITY* previous);
  void  (*setThreadAffinityMask)  (DWORD_PTR mask);
  BOOL  (*setThreadSelectedCpuSets) (HANDLE thread, const ULONG* ids, ULONG count);
  BOOL  (*setProcessDefaultCpuSets) (HANDLE process, const ULONG* ids, ULONG count);
};
// The platform's provider (CPUID, kernel32 and powrprof).
const NARO_CpuProvider_s& NARO_Util_PlatformCpuProvider (void);
// Sets the provider the process-wide topology and operations use; call before the first use.
void NARO_Util_SetCpuProvider (const NARO_CpuProvider_s* provider);
const NARO_CpuProvider_s& NARO_Util_CpuProvider (void);

struct NARO_Util_CpuTopology
{
  struct group_s  { uint32_t activeGroups = 0, maxGroups = 0, activeProcessors = 0, maxProcessors = 0; uint64_t activeMask = 0; };
  struct numa_s   { uint32_t node = 0, group = 0; uint64_t mask = 0; };
  struct cache_s  { uint32_t group = 0; uint64_t mask = 0; uint32_t level = 0, size = 0, lineSize = 0, type = 0, associativity = 0; };
  struct logical_s
  {
    uint32_t cpuSetId = 0, group = 0, numaNode = 0, coreIndex = 0, logicalIndex = 0;
    uint64_t affinityMask = 0;
    uint32_t baseMHz = 0, currentMHz = 0, maxMHz = 0, busMHz = 0;
    uint32_t flags = 0;
    uint64_t allocationTag = 0;
    uint32_t efficiencyClass = 0, schedulingClass = 0, coreType = 0;
    NARO_ProcessorPowerInformation_s power = { };
  };

  char     vendor [13] = { };
  char     brand  [64] = { };
  uint32_t groupRecords = 0, numaNodes = 0, packages = 0, cores = 0, logicalProcessors = 0;
  uint32_t l1Caches = 0, l2Caches = 0, l3Caches = 0;
  bool     hybrid = false, turbo = false, turboMax = false;
  std::vector<group_s>   groups;
  std::vector<numa_s>    numa;
  std::vector<cache_s>   caches;
  std::vector<logical_s> processors;
  std::map<uint32_t, uint64_t>              classMasks;
  std::map<uint32_t, std::vector<uint32_t>> classCpuSets;
  uint32_t instructionSets = 0;

  const NARO_CpuProvider_s* provider = nullptr;  // the provider it was built with

  void Build (const NARO_CpuProvider_s& p);
  void ReadProcessorRelations (void);
  bool GetSystemCpuSetInformation (void);

  // 1 preferred applied, 0 fallback applied, -1 otherwise.
  int16_t SetThreadCpuSets  (HANDLE thread,  std::vector<uint32_t> preferred, std::vector<uint32_t> fallback);
  int16_t SetProcessCpuSets (HANDLE process, std::vector<uint32_t> preferred, std::vector<uint32_t> fallback);
  int16_t SetThreadPCores   (HANDLE thread,  std::vector<uint32_t> fallback);
  int16_t SetProcessECores  (HANDLE process, std::vector<uint32_t> fallback);
};

// Builds a topology with a provider and logs "Detected CPU model: ...".
NARO_Util_CpuTopology NARO_Util_BuildCpuTopology (const NARO_CpuProvider_s& provider);

// The process-wide topology, built on first use with the installed provider.
const NARO_Util_CpuTopology& NARO_Util_GetProcessInfoHybridDetect (void);

bool NARO_Util_IsHybridCPU              (void);
bool NARO_Util_SetProcessPrefersECores  (void);
bool NARO_Util_SetThreadPrefersPCores   (void);
// The preference rules over a given topology (a private copy is changed, never the source).
bool NARO_Util_TopologyPrefersECores (const NARO_Util_CpuTopology& topology);
bool NARO_Util_TopologyPrefersPCores (const NARO_Util_CpuTopology& topology);

// Thread body of the start-up CPU detection.
void NARO_HybridDetect (void);
