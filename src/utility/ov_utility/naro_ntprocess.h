// The NT process layer that the Monitor tab's scanner reads: the object-type table, the
// system's extended handle table, handle duplication and object names, the extended
// process flags, Toolhelp process and module lists, image file names, bitness and
// elevation.  One seam (`NARO_NtProcess_SetOps`) puts all of it behind a table of
// functions, so the scanner's tests feed a fake system.
//
//   Records .... naro_nt_handle_entry_s, naro_nt_object_type_s, naro_nt_extended_basic_info_s
//   Seam ....... naro_ntprocess_ops_s, NARO_NtProcess_SetOps, NARO_NtProcess_Ops
//   Paths ...... NARO_Util_DevicePathToDosPath, NARO_Util_IsXboxGamesPath
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using NARO_NTSTATUS = LONG;
inline constexpr NARO_NTSTATUS NARO_STATUS_SUCCESS              = 0;
inline constexpr NARO_NTSTATUS NARO_STATUS_INFO_LENGTH_MISMATCH = static_cast<NARO_NTSTATUS> (0xC0000004L);
inline constexpr NARO_NTSTATUS NARO_STATUS_NOT_IMPLEMENTED      = static_cast<NARO_NTSTATUS> (0xC0000002L);
inline constexpr NARO_NTSTATUS NARO_STATUS_INVALID_INFO_CLASS   = static_cast<NARO_NTSTATUS> (0xC0000003L);

inline constexpr ULONG NARO_SystemExtendedHandleInformation = 64;
inline constexpr ULONG NARO_ObjectNameInformation           = 1;
inline constexpr ULONG NARO_ObjectTypesInformation          = 3;
inline constexpr ULONG NARO_ProcessBasicInformation         = 0;

// ---- System records (declared from the documented layouts) ----------------------------------

struct naro_nt_unicode_string_s
{
  USHORT Length;          // bytes
  USHORT MaximumLength;   // bytes
  PWSTR  Buffer;
};

// One entry of the extended handle table (SystemExtendedHandleInformation).
struct naro_nt_handle_entry_s
{
  PVOID     Object;
  ULONG_PTR UniqueProcessId;
  ULONG_PTR HandleValue;
  ULONG     GrantedAccess;
  USHORT    CreatorBackTraceIndex;
  USHORT    ObjectTypeIndex;
  ULONG     HandleAttributes;
  ULONG     Reserved;
};

struct naro_nt_handle_table_s
{
  ULONG_PTR              NumberOfHandles;
  ULONG_PTR              Reserved;
  naro_nt_handle_entry_s Handles [1];
};

// One entry of the object-type table (ObjectTypesInformation); its name follows it.
struct naro_nt_object_type_s
{
  naro_nt_unicode_string_s TypeName;
  ULONG           Counters [12];
  ULONG           InvalidAttributes;
  GENERIC_MAPPING GenericMapping;
  ULONG           ValidAccessMask;
  BOOLEAN         SecurityRequired;
  BOOLEAN         MaintainHandleCount;
  UCHAR           TypeIndex;
  CHAR            ReservedByte;
  ULONG           PoolType;
  ULONG           DefaultPagedPoolCharge;
  ULONG           DefaultNonPagedPoolCharge;
};

struct naro_nt_basic_info_s
{
  LONG      ExitStatus;
  PVOID     PebBaseAddress;
  ULONG_PTR AffinityMask;
  LONG      BasePriority;
  ULONG_PTR UniqueProcessId;
  ULONG_PTR InheritedFromUniqueProcessId;
};

struct naro_nt_extended_basic_info_s
{
  SIZE_T               Size;
  naro_nt_basic_info_s BasicInfo;
  ULONG                Flags;
};

// Process flags of the extended basic information.
inline constexpr ULONG NARO_NT_PROCESS_PROTECTED  = 0x01;
inline constexpr ULONG NARO_NT_PROCESS_DELETING   = 0x04;
inline constexpr ULONG NARO_NT_PROCESS_FROZEN     = 0x10;
inline constexpr ULONG NARO_NT_PROCESS_BACKGROUND = 0x20;
inline constexpr ULONG NARO_NT_PROCESS_SECURE     = 0x80;

#ifdef _WIN64
static_assert (sizeof (naro_nt_handle_entry_s) == 40);
static_assert (offsetof (naro_nt_handle_table_s, Handles) == 16);
static_assert (offsetof (naro_nt_object_type_s, TypeIndex) == 0x5A);
static_assert (sizeof (naro_nt_object_type_s) == 104);
static_assert (sizeof (naro_nt_extended_basic_info_s) == 64);
static_assert (offsetof (naro_nt_extended_basic_info_s, Flags) == 56);
#else
static_assert (sizeof (naro_nt_handle_entry_s) == 28);
static_assert (offsetof (naro_nt_handle_table_s, Handles) == 8);
static_assert (offsetof (naro_nt_object_type_s, TypeIndex) == 0x52);
static_assert (sizeof (naro_nt_object_type_s) == 96);
static_assert (sizeof (naro_nt_extended_basic_info_s) == 32);
#endif

// ---- The seam -------------------------------------------------------------------------------

struct naro_nt_process_entry_s
{
  DWORD        pid = 0;
  std::wstring exe;
};

struct naro_nt_module_entry_s
{
  std::wstring name;   // file name
  std::wstring path;   // full path
};

using naro_get_injected_pids_pfn = size_t (*) (uint32_t* pids, size_t capacity);

struct naro_ntprocess_ops_s
{
  // NtQueryObject (no handle, ObjectTypesInformation).
  NARO_NTSTATUS (*queryObjectTypes)   (void* buffer, ULONG length, ULONG* returned);
  // NtQuerySystemInformation (SystemExtendedHandleInformation).
  NARO_NTSTATUS (*querySystemHandles) (void* buffer, ULONG length, ULONG* returned);
  HANDLE  (*openProcess)       (DWORD access, DWORD pid);          // null on failure
  void    (*closeHandle)       (HANDLE handle);
  bool    (*listProcesses)     (std::vector<naro_nt_process_entry_s>& out);          // Toolhelp
  bool    (*listModules)       (DWORD pid, std::vector<naro_nt_module_entry_s>& out); // Toolhelp, both widths
  // Duplicates the process's handle into this process, reads its object name and closes
  // the duplicate; false when the duplication fails (name empty when the query fails).
  bool    (*handleObjectName)  (HANDLE process, ULONG_PTR handle, std::wstring& name);
  NARO_NTSTATUS (*queryExtendedBasicInfo) (HANDLE process, naro_nt_extended_basic_info_s* info, ULONG length);
  // K32GetProcessImageFileNameW (or psapi's GetProcessImageFileNameW): the NT device path.
  DWORD   (*imageFileName)     (HANDLE process, wchar_t* buffer, DWORD size);
  bool    (*isProcessX86)      (HANDLE process);
  int32_t (*isProcessAdmin)    (DWORD pid);                        // NARO_ProcessAdmin
  bool    (*isUserAnAdmin)     (void);                             // shell32 ordinal 680
  std::wstring (*productName)  (const wchar_t* path);
  const std::map<std::wstring, std::wstring>& (*driveMap) (void);
  // The framework library: load by full path, its export, unload.
  HMODULE (*loadLibrary)       (const wchar_t* path);
  naro_get_injected_pids_pfn (*injectedPids) (HMODULE module);
  void    (*freeLibrary)       (HMODULE module);
};

// The system's own layer (the four NT functions bound once); null restores it.
void                        NARO_NtProcess_SetOps (const naro_ntprocess_ops_s* ops);
const naro_ntprocess_ops_s& NARO_NtProcess_Ops    (void);
const naro_ntprocess_ops_s& NARO_NtProcess_SystemOps (void);

// Binds NtQueryInformationProcess, NtQuerySystemInformation, NtQueryObject and
// NtDuplicateObject from the loaded NT layer, once; false when one is missing.
bool NARO_NtProcess_Bind (void);

// ---- Paths ----------------------------------------------------------------------------------

// Drive names "A:".."Z:" whose QueryDosDeviceW answers, to their first device path with a
// backslash appended.  Built once per process.
const std::map<std::wstring, std::wstring>& NARO_Util_DevicePathToDosPath (void);
// Whether a path lies in an Xbox games folder ("\Content\", "XboxGames", "Xbox Games").
bool NARO_Util_IsXboxGamesPath (std::string_view pathUtf8);
