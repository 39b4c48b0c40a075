/*
 * Answers questions about processes, handles, modules and elevation through one table of function
 * pointers, system_ops, whose wrappers call the NT layer, Toolhelp, kernel32 and shell32. Callers
 * reach the table in force through an atomic pointer, which can be switched to another table and
 * back. System functions looked up by name or ordinal are kept in function-local statics, and a
 * missing one becomes a failure result (NARO_STATUS_NOT_IMPLEMENTED, 0 or false) instead of a call
 * through null. The drive map that turns device paths into drive letters is also built on first
 * use and then shared.
 */
#include "naro_ntprocess.h"

#include "utility/ov_utility/naro_util_process.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_version_resource.h"

#include <tlhelp32.h>

#include <atomic>
#include <mutex>

namespace
{
  using NtQueryInformationProcess_pfn = NARO_NTSTATUS (WINAPI*) (HANDLE, ULONG, PVOID, ULONG, PULONG);
  using NtQuerySystemInformation_pfn  = NARO_NTSTATUS (WINAPI*) (ULONG, PVOID, ULONG, PULONG);
  using NtQueryObject_pfn             = NARO_NTSTATUS (WINAPI*) (HANDLE, ULONG, PVOID, ULONG, PULONG);
  using NtDuplicateObject_pfn         = NARO_NTSTATUS (WINAPI*) (HANDLE, HANDLE, HANDLE, PHANDLE, ACCESS_MASK, ULONG, ULONG);
  using GetImageFileName_pfn          = DWORD (WINAPI*) (HANDLE, LPWSTR, DWORD);
  using IsWow64Process_pfn            = BOOL (WINAPI*) (HANDLE, PBOOL);
  using IsUserAnAdmin_pfn             = BOOL (WINAPI*) (void);

  // A member stays null when its export was not found, so the wrappers test it before calling.
  struct nt_functions_s
  {
    NtQueryInformationProcess_pfn queryInformationProcess = nullptr;
    NtQuerySystemInformation_pfn  querySystemInformation  = nullptr;
    NtQueryObject_pfn             queryObject             = nullptr;
    NtDuplicateObject_pfn         duplicateObject         = nullptr;
  };

  // Passes a null module through as null, so the result of a failed library load can be handed
  // straight in. The name may also be an ordinal made with MAKEINTRESOURCEA.
  template <typename T>
  T Proc (HMODULE module, const char* name)
  {
    return module == nullptr ? nullptr : reinterpret_cast<T> (reinterpret_cast<void*> (GetProcAddress (module, name)));
  }

  const nt_functions_s& Nt (void)
  {
    // Initialised once, even when several threads arrive together. GetModuleHandleW takes no
    // reference, and none is needed because ntdll stays loaded for the life of the process.
    static const nt_functions_s functions = [] {
      nt_functions_s f;
      HMODULE nt = GetModuleHandleW (L"NtDll");
      f.queryInformationProcess = Proc<NtQueryInformationProcess_pfn> (nt, "NtQueryInformationProcess");
      f.querySystemInformation  = Proc<NtQuerySystemInformation_pfn>  (nt, "NtQuerySystemInformation");
      f.queryObject             = Proc<NtQueryObject_pfn>             (nt, "NtQueryObject");
      f.duplicateObject         = Proc<NtDuplicateObject_pfn>         (nt, "NtDuplicateObject");
      return f;
    } ();
    return functions;
  }

  NARO_NTSTATUS SysQueryObjectTypes (void* buffer, ULONG length, ULONG* returned)
  {
    if (Nt ().queryObject == nullptr)
      return NARO_STATUS_NOT_IMPLEMENTED;
    return Nt ().queryObject (nullptr, NARO_ObjectTypesInformation, buffer, length, returned);
  }

  // Makes a single attempt: a short buffer comes back as a status for the caller to handle. The
  // table changes constantly, so a size reported by one call may be too small for the next.
  NARO_NTSTATUS SysQuerySystemHandles (void* buffer, ULONG length, ULONG* returned)
  {
    if (Nt ().querySystemInformation == nullptr)
      return NARO_STATUS_NOT_IMPLEMENTED;
    return Nt ().querySystemInformation (NARO_SystemExtendedHandleInformation, buffer, length, returned);
  }

  HANDLE SysOpenProcess (DWORD access, DWORD pid) { return OpenProcess (access, FALSE, pid); }
  void   SysCloseHandle (HANDLE handle)           { if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle (handle); }

  bool SysListProcesses (std::vector<naro_nt_process_entry_s>& out)
  {
    out.clear ();
    HANDLE snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
      return false;
    PROCESSENTRY32W entry = { };
    // Toolhelp rejects the record unless dwSize is set before the first call.
    entry.dwSize = sizeof (entry);
    for (BOOL more = Process32FirstW (snapshot, &entry); more; more = Process32NextW (snapshot, &entry))
      out.push_back ({ entry.th32ProcessID, entry.szExeFile });
    CloseHandle (snapshot);
    // True means that the snapshot was taken; out can still be empty if the first read fails.
    return true;
  }

  bool SysListModules (DWORD pid, std::vector<naro_nt_module_entry_s>& out)
  {
    out.clear ();
    // TH32CS_SNAPMODULE32 adds the 32-bit modules when a 64-bit program asks about a 32-bit
    // process. A pid of 0 means the calling process.
    HANDLE snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid);
    if (snapshot == INVALID_HANDLE_VALUE)
      return false;
    MODULEENTRY32W entry = { };
    entry.dwSize = sizeof (entry);
    for (BOOL more = Module32FirstW (snapshot, &entry); more; more = Module32NextW (snapshot, &entry))
      out.push_back ({ entry.szModule, entry.szExePath });
    CloseHandle (snapshot);
    return true;
  }

  bool SysHandleObjectName (HANDLE process, ULONG_PTR handle, std::wstring& name)
  {
    name.clear ();
    if (Nt ().duplicateObject == nullptr || Nt ().queryObject == nullptr)
      return false;
    HANDLE duplicate = nullptr;
    // The duplicate asks for no access rights, which is enough to query a name, and with no
    // options set the source handle stays open in its process. Failure codes have the top bit set,
    // so they are negative as a signed NTSTATUS.
    if (Nt ().duplicateObject (process, reinterpret_cast<HANDLE> (handle), GetCurrentProcess (), &duplicate, 0, 0, 0) < 0)
      return false;
    // Starts small and grows to the reported length: if 120 bytes are needed, the second query
    // runs with 120. The loop ends if the reported length is no larger than the buffer, so it
    // can't repeat without growing.
    std::vector<uint8_t> buffer (64);
    ULONG length = 0;
    NARO_NTSTATUS status = NARO_STATUS_SUCCESS;
    while ((status = Nt ().queryObject (duplicate, NARO_ObjectNameInformation, buffer.data (),
                                        static_cast<ULONG> (buffer.size ()), &length)) == NARO_STATUS_INFO_LENGTH_MISMATCH
           && length > buffer.size ())
      buffer.resize (length);
    if (status >= 0)
    {
      const auto* text = reinterpret_cast<const naro_nt_unicode_string_s*> (buffer.data ());
      // The text lies inside buffer, so it must be copied out before buffer goes. Length counts
      // bytes: 24 gives 12 characters.
      if (text->Length != 0 && text->Buffer != nullptr)
        name.assign (text->Buffer, text->Length / sizeof (wchar_t));
    }
    CloseHandle (duplicate);
    return true;
  }

  NARO_NTSTATUS SysQueryExtendedBasicInfo (HANDLE process, naro_nt_extended_basic_info_s* info, ULONG length)
  {
    if (Nt ().queryInformationProcess == nullptr)
      return NARO_STATUS_NOT_IMPLEMENTED;
    // The plain and the extended record share this information class. The caller must set
    // info->Size to the size of the extended record beforehand; nothing here fills it in.
    return Nt ().queryInformationProcess (process, NARO_ProcessBasicInformation, info, length, nullptr);
  }

  DWORD SysImageFileName (HANDLE process, wchar_t* buffer, DWORD size)
  {
    // Tries the kernel32 export first and falls back to psapi. The library is never freed, so the
    // kept pointer stays valid.
    static const GetImageFileName_pfn get = [] {
      GetImageFileName_pfn f = Proc<GetImageFileName_pfn> (LoadLibraryExW (L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32),
                                                           "K32GetProcessImageFileNameW");
      if (f == nullptr)
        f = Proc<GetImageFileName_pfn> (LoadLibraryExW (L"psapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32),
                                        "GetProcessImageFileNameW");
      return f;
    } ();
    return get == nullptr ? 0 : get (process, buffer, size);
  }

  bool SysIsProcessX86 (HANDLE process)
  {
    SYSTEM_INFO info = { };
    // GetSystemInfo would report x86 to a 32-bit program on 64-bit Windows; the native call
    // reports the real processor. On a 32-bit system every process is x86, so no further query is
    // needed.
    GetNativeSystemInfo (&info);
    if (info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
      return true;
    static const IsWow64Process_pfn isWow64 = Proc<IsWow64Process_pfn> (GetModuleHandleW (L"kernel32"), "IsWow64Process");
    if (isWow64 == nullptr)
      return false;
    BOOL wow64 = FALSE;
    // A failed query also returns false, so callers can't tell it from a process that is not x86.
    if (!isWow64 (process, &wow64))
    {
      OV_LOG_NAMED (::ovlog::error, "NARO_Util_IsProcessX86") << "IsWow64Process failed: " << NARO_Util_GetErrorAsWStr (GetLastError ());
      return false;
    }
    return wow64 != FALSE;
  }

  // Concerns the program's own process, while the isProcessAdmin entry takes a pid.
  bool SysIsUserAnAdmin (void)
  {
    static const IsUserAnAdmin_pfn isAdmin =
      Proc<IsUserAnAdmin_pfn> (LoadLibraryExW (L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), MAKEINTRESOURCEA (680));
    return isAdmin != nullptr && isAdmin () != FALSE;
  }

  std::wstring SysProductName (const wchar_t* path) { return NARO_Util_GetProductName (path); }

  HMODULE SysLoadLibrary (const wchar_t* path) { return LoadLibraryW (path); }
  // Looked up on each call and not kept, because the module can be unloaded; the pointer is valid
  // only until then.
  naro_get_injected_pids_pfn SysInjectedPids (HMODULE module) { return Proc<naro_get_injected_pids_pfn> (module, "OVX_GetInjectedPIDs"); }
  void SysFreeLibrary (HMODULE module) { if (module != nullptr) FreeLibrary (module); }

  // Filled by position, so the order must match the fields of naro_ntprocess_ops_s. The first two
  // entries have the same signature, and swapping them would still compile.
  const naro_ntprocess_ops_s system_ops = {
    SysQueryObjectTypes, SysQuerySystemHandles, SysOpenProcess, SysCloseHandle, SysListProcesses, SysListModules,
    SysHandleObjectName, SysQueryExtendedBasicInfo, SysImageFileName, SysIsProcessX86, NARO_Util_IsProcessAdmin,
    SysIsUserAnAdmin, SysProductName, NARO_Util_DevicePathToDosPath, SysLoadLibrary, SysInjectedPids, SysFreeLibrary,
  };

  // Holds the table without owning it: a table that is set must outlive its use, including
  // references already handed out by NARO_NtProcess_Ops.
  std::atomic<const naro_ntprocess_ops_s*> current_ops { &system_ops };
}

void NARO_NtProcess_SetOps (const naro_ntprocess_ops_s* ops) { current_ops = ops != nullptr ? ops : &system_ops; }
const naro_ntprocess_ops_s& NARO_NtProcess_Ops (void) { return *current_ops.load (); }
const naro_ntprocess_ops_s& NARO_NtProcess_SystemOps (void) { return system_ops; }

bool NARO_NtProcess_Bind (void)
{
  const nt_functions_s& f = Nt ();
  return f.queryInformationProcess != nullptr && f.querySystemInformation != nullptr &&
         f.queryObject != nullptr && f.duplicateObject != nullptr;
}

const std::map<std::wstring, std::wstring>& NARO_Util_DevicePathToDosPath (void)
{
  static const std::map<std::wstring, std::wstring> drives = [] {
    std::map<std::wstring, std::wstring> map;
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter)
    {
      const wchar_t drive [3] = { letter, L':', L'\0' };
      wchar_t target [260] = { };
      // A letter without a device, or whose answer does not fit in 260 characters, is left out.
      // The added backslash keeps prefixes apart: "\Device\HarddiskVolume1\" does not match a path
      // on HarddiskVolume12.
      if (QueryDosDeviceW (drive, target, 260) != 0)
        map [drive] = std::wstring (target) + L"\\";
    }
    return map;
  } ();
  return drives;
}

bool NARO_Util_IsXboxGamesPath (std::string_view pathUtf8)
{
  // The search is case-sensitive and matches anywhere in the path: "D:\Foo\Content\a.exe" counts,
  // "d:\xboxgames\a.exe" does not.
  return pathUtf8.find ("\\Content\\")  != std::string_view::npos ||
         pathUtf8.find ("XboxGames")    != std::string_view::npos ||
         pathUtf8.find ("Xbox Games")   != std::string_view::npos;
}
