/*
 * Gathers per-process evidence of an injected framework on a background thread and hands the
 * sorted result to the GUI thread. Each scan reads the system handle table once, then visits every
 * listed process for modules, event handles, path and flags, then lets the framework's own answer
 * override the status, and sorts last. Results travel through three slots: the worker fills one
 * that is neither the newest nor the one being read, so neither side waits for a whole scan or
 * copy. A second lock and a condition variable govern when the worker sleeps. The tab steers it
 * through the atomics below, and system calls go through an operations table.
 */
#include "naro_monitor_scanner.h"

#include "utility/games/naro_library_threads.h"
#include "utility/injection/naro_injection.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_ntprocess.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_util_process.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <mutex>

// Both slot numbers start at 0 and slot 0 starts empty, so a take before the first publication
// yields an empty list.
std::atomic<int>      NARO_Monitor_ReadingSlot     { 0 };
std::atomic<int>      NARO_Monitor_LatestSlot      { 0 };
std::atomic<int>      NARO_Monitor_RefreshInterval { 0 };
std::atomic<bool>     NARO_Monitor_TabShown        { false };
std::atomic<bool>     NARO_Monitor_ReloadOVDLL     { false };
// Loaded once near the start of a scan, so a value stored while a scan runs counts from the next
// one.
std::atomic<uint16_t> NARO_Monitor_EventTypeIndex  { NARO_MONITOR_NO_TYPE_INDEX };
std::atomic<bool>     NARO_Monitor_IncludeAll      { false };
std::atomic<int>      NARO_Monitor_SortColumn      { 0 };
std::atomic<bool>     NARO_Monitor_SortAscending   { false };

namespace
{
  // The render-API names a local copy of the framework goes by, in the search order.
  constexpr const wchar_t* render_api_names [] = {
    L"dxgi.dll", L"d3d11.dll", L"d3d9.dll", L"opengl32.dll", L"dinput8.dll", L"d3d8.dll", L"ddraw.dll",
  };

  // The two locks are not held together. Slot contents are not covered by slotLock: they are
  // protected by the slot numbers alone, so a slot may be read only after it has been taken.
  struct exchange_s
  {
    std::mutex              slotLock;      // the worker's slot choice and the GUI thread's take
    // Read and written under slotLock. Starting at 0 with slot 0 being read, the first scan goes
    // to slot 1.
    int                     lastWritten = 0;
    std::mutex              wakeLock;      // the worker's waits
    std::condition_variable wake;
    std::atomic<uint64_t>   publications { 0 };
    std::atomic<uint64_t>   wakeUps { 0 };     // notifications the GUI thread sent
    monitor_slot_s          slots [NARO_MONITOR_SLOTS];
  };

  // Never destroyed: the worker may still wait on it while exit-time destructors run in a
  // process that ends without the shell's exit wait (the shell's own exit joins it first).
  exchange_s& Exchange (void)
  {
    static exchange_s* exchange = new exchange_s;
    return *exchange;
  }

  // Lowers one wchar_t at a time with the C locale's rules, which suits comparison, not display.
  std::wstring Lower (std::wstring_view text)
  {
    std::wstring out (text);
    for (wchar_t& c : out)
      c = static_cast<wchar_t> (std::towlower (c));
    return out;
  }

  bool ContainsNoCase (std::wstring_view text, std::wstring_view part)
  {
    return Lower (text).find (Lower (part)) != std::wstring::npos;
  }

  // Removes NULs anywhere in the text, not just at the end, since a std::wstring can carry them
  // inside its length.
  std::wstring StripNuls (std::wstring text)
  {
    text.erase (std::remove (text.begin (), text.end (), L'\0'), text.end ());
    return text;
  }
}

// Indexes of 3 and above wrap round, but a negative remainder stays negative, so the index must
// not be below zero.
monitor_slot_s& NARO_Monitor_Slot (int index) { return Exchange ().slots [index % NARO_MONITOR_SLOTS]; }
uint64_t NARO_Monitor_Publications (void) { return Exchange ().publications.load (); }

int NARO_Monitor_TakeLatestSlot (void)
{
  exchange_s& x = Exchange ();
  // Loading the newest number and announcing it must be one step. Otherwise the worker could
  // choose that very slot for writing after it was loaded and before it was marked as read.
  std::lock_guard lock (x.slotLock);
  const int latest = NARO_Monitor_LatestSlot.load ();
  NARO_Monitor_ReadingSlot.store (latest);
  return latest;
}

int NARO_Monitor_IntervalFor (int setting)
{
  switch (setting)
  {
    case 0:  return 0;
    case 1:  return 5000;
    case 2:  return 1000;
    default: return 500;
  }
}

void NARO_Monitor_Wake (int intervalMs, bool tabShown)
{
  exchange_s& x = Exchange ();
  // The values change under the lock the worker holds while testing them. Without it, the worker
  // could see the old values, miss this notification and then sleep on.
  std::lock_guard lock (x.wakeLock);
  NARO_Monitor_RefreshInterval.store (intervalMs);
  NARO_Monitor_TabShown.store (tabShown);
  x.wakeUps.fetch_add (1);
  x.wake.notify_all ();
}

void NARO_Monitor_TabEntered (int intervalMs)
{
  // A running interval is handed over before the lock is taken below, because Wake locks the same
  // non-recursive mutex.
  if (intervalMs != 0)
  {
    NARO_Monitor_Wake (intervalMs, true);
    return;
  }
  // Paused: the worker stays asleep; it reads the state when a speed is picked.
  exchange_s& x = Exchange ();
  std::lock_guard lock (x.wakeLock);
  NARO_Monitor_RefreshInterval.store (intervalMs);
  NARO_Monitor_TabShown.store (true);
}

uint64_t NARO_Monitor_WakeUps (void) { return Exchange ().wakeUps.load (); }

void NARO_Monitor_TabLeft (void)
{
  // Leaves without touching the lock when the flag is already down, which keeps repeated calls
  // cheap. No notification follows: the worker meets the new value at its next idle test.
  if (!NARO_Monitor_TabShown.load ())
    return;
  exchange_s& x = Exchange ();
  std::lock_guard lock (x.wakeLock);
  NARO_Monitor_TabShown.store (false);
}

// ---- Rules over bytes and values -------------------------------------------------------------

uint16_t NARO_Monitor_FindTypeIndex (const uint8_t* table, size_t size, std::wstring_view name)
{
  // The count is four bytes, but the first record starts at the next pointer-sized offset, so a
  // shorter table cannot hold even the header.
  if (table == nullptr || size < sizeof (ULONG_PTR))
    return NARO_MONITOR_NO_TYPE_INDEX;
  ULONG count = 0;
  memcpy (&count, table, sizeof (ULONG));
  if (count < 1)
    return NARO_MONITOR_NO_TYPE_INDEX;
  LOG_VERBOSE << "Number of Types: " << count;
  constexpr size_t align = sizeof (void*);
  size_t offset = sizeof (ULONG_PTR);
  for (ULONG i = 0; i < count && offset + sizeof (naro_nt_object_type_s) <= size; ++i)
  {
    naro_nt_object_type_s type;
    // Copied out rather than cast, so the record's alignment in the byte buffer does not matter.
    // The embedded name pointers hold absolute addresses, so the table must be examined in the
    // buffer the query filled, not in a copy.
    memcpy (&type, table + offset, sizeof (type));
    // The name follows the record in the buffer; its pointer is read only when it points
    // into the buffer.
    const uint8_t* text = reinterpret_cast<const uint8_t*> (type.TypeName.Buffer);
    // Lengths are in bytes, so the character count is scaled first. The match is exact, including
    // case.
    if (type.TypeName.Length == name.size () * sizeof (wchar_t) && text >= table &&
        text + type.TypeName.Length <= table + size &&
        memcmp (text, name.data (), type.TypeName.Length) == 0)
    {
      LOG_VERBOSE << static_cast<int> (type.TypeIndex) << " - " << std::wstring (name);
      return type.TypeIndex;
    }
    // The name's reserved space is rounded up to pointer alignment to reach the next record. With
    // 8-byte pointers, a MaximumLength of 12 advances 16 bytes past the record, and one of 16 also
    // advances 16.
    offset += sizeof (naro_nt_object_type_s) + ((type.TypeName.MaximumLength + align - 1) & ~(align - 1));
  }
  LOG_ERROR << "Failed to locate TypeIndex for Events!";
  return NARO_MONITOR_NO_TYPE_INDEX;
}

uint16_t GetTypeIndexByName (std::wstring_view name)
{
  const naro_ntprocess_ops_s& nt = NARO_NtProcess_Ops ();
  ULONG length = 28;
  std::vector<uint8_t> buffer;
  NARO_NTSTATUS status = NARO_STATUS_SUCCESS;
  // Each length mismatch retries with the size the call reported. The attempt limit ends the loop
  // if the size keeps changing, and the mismatch status then fails the check below because it is
  // negative.
  for (int attempt = 0; attempt < 16; ++attempt)
  {
    // Eight times the announced length is allocated and zeroed, so the first try announces 28
    // bytes over a buffer of 224.
    buffer.assign (static_cast<size_t> (length) * 8, 0);
    ULONG reported = 0;
    status = nt.queryObjectTypes (buffer.data (), length, &reported);
    if (status != NARO_STATUS_INFO_LENGTH_MISMATCH || reported == 0)
      break;
    length = reported;
  }
  if (status < 0)
  {
    LOG_ERROR << "Failed to locate TypeIndex for Events!";
    return NARO_MONITOR_NO_TYPE_INDEX;
  }
  return NARO_Monitor_FindTypeIndex (buffer.data (), buffer.size (), name);
}

std::wstring NARO_Monitor_ToDrivePath (std::wstring path, const std::map<std::wstring, std::wstring>& drives)
{
  for (const auto& [drive, device] : drives)
  {
    // An empty device name is skipped because it would be found in any path and put its drive in
    // front. A path that matches no device keeps its NT form.
    if (!device.empty () && path.find (device) != std::wstring::npos)
    {
      path.replace (0, device.size (), drive + L"\\");
      break;
    }
  }
  return StripNuls (std::move (path));
}

void NARO_Monitor_SortRecords (std::vector<monitored_process_s>& records, int column, bool ascending)
{
  if (records.empty ())
    return;
  // Descending order swaps the operands instead of negating the result. Negation would call equal
  // records less than each other, which breaks the strict ordering std::sort requires. Equal
  // records may still change places between sorts.
  auto order = [column, ascending] (const monitored_process_s& a, const monitored_process_s& b) -> bool {
    const monitored_process_s& l = ascending ? a : b;
    const monitored_process_s& r = ascending ? b : a;
    switch (column)
    {
      case 1:  return l.pid < r.pid;
      case 2:  return l.arch < r.arch;
      case 3:  return l.admin < r.admin;
      case 4:  return Lower (l.name) < Lower (r.name);
      default: return a.status < b.status;   // the direction does not apply
    }
  };
  std::sort (records.begin (), records.end (), order);
  // The stamp belongs to whichever record is now first. A record stamped by an earlier sort
  // carries its old stamp along, so only the front one describes the current order.
  records.front ().sortedBy        = column;
  records.front ().sortedAscending = ascending;
}

void NARO_Monitor_SortProcessList (monitor_slot_s& slot)
{
  NARO_Monitor_SortRecords (slot.records, NARO_Monitor_SortColumn.load (), NARO_Monitor_SortAscending.load ());
}

// ---- The worker ------------------------------------------------------------------------------

NARO_MonitorScanner::NARO_MonitorScanner (NARO_InjectionContext* listsIn, std::wstring frameworkLibrary)
  : lists (listsIn), frameworkPath (std::move (frameworkLibrary))
{
  // The default library follows this program's own bitness, since a process can load only modules
  // of its own architecture.
  if (frameworkPath.empty ())
  {
#ifdef _WIN64
    frameworkPath = std::wstring (NARO_PathCache::GetInstance ().installFolder) + L"\\Orvane64.dll";
#else
    frameworkPath = std::wstring (NARO_PathCache::GetInstance ().installFolder) + L"\\Orvane32.dll";
#endif
  }
}

NARO_MonitorScanner::~NARO_MonitorScanner (void) { _UnloadFramework (); }

void NARO_MonitorScanner::_UnloadFramework (void)
{
  if (framework != nullptr)
    NARO_NtProcess_Ops ().freeLibrary (framework);
  // The function pointer is obtained from the loaded module and must be dropped with it. Clearing
  // both also makes a repeated call harmless and lets the next scan load the library again.
  framework    = nullptr;
  injectedPids = nullptr;
}

void NARO_MonitorScanner::EnterIdle (void)
{
  _UnloadFramework ();
  // Swapping with an empty vector releases the memory, where clear would keep the capacity. The
  // next scan allocates the remembered size at once instead of growing step by step again.
  std::vector<uint8_t> ().swap (handleBuffer);   // the size is kept
}

void NARO_MonitorScanner::Scan (monitor_slot_s& slot)
{
  const naro_ntprocess_ops_s& nt = NARO_NtProcess_Ops ();
  slot.records.clear ();
  if (selfPid == 0)
    selfPid = GetCurrentProcessId ();

  // Event handles per owner, from the system's handle table.
  std::map<ULONG_PTR, std::vector<ULONG_PTR>> events;
  const uint16_t eventType = NARO_Monitor_EventTypeIndex.load ();
  if (handleBuffer.size () < handleBufferSize)
    handleBuffer.resize (handleBufferSize, 0);
  ULONG reported = 0;
  NARO_NTSTATUS status = nt.querySystemHandles (handleBuffer.data (), static_cast<ULONG> (handleBuffer.size ()), &reported);
  for (int attempt = 0; status == NARO_STATUS_INFO_LENGTH_MISMATCH && reported > 0 && attempt < 8; ++attempt)
  {
    // The table can grow between calls, so an eighth is added to the reported size: 4,000,000
    // bytes reported gives 4,500,000.
    const size_t grown = static_cast<size_t> (reported) + reported / 8;
    if (grown > handleBuffer.size ())
      handleBuffer.resize (grown, 0);
    status = nt.querySystemHandles (handleBuffer.data (), static_cast<ULONG> (handleBuffer.size ()), &reported);
  }
  handleBufferSize = handleBuffer.size ();
  // If the query failed, the event map stays empty and the scan goes on with module evidence
  // alone.
  if (status >= 0 && handleBuffer.size () >= offsetof (naro_nt_handle_table_s, Handles))
  {
    ULONG_PTR count = 0;
    memcpy (&count, handleBuffer.data (), sizeof (count));
    const size_t first = offsetof (naro_nt_handle_table_s, Handles);
    const size_t fit   = (handleBuffer.size () - first) / sizeof (naro_nt_handle_entry_s);
    // The count comes from the buffer, so it is capped at the entries that fit before it drives
    // the reads.
    count = std::min<ULONG_PTR> (count, fit);
    for (ULONG_PTR i = 0; i < count; ++i)
    {
      naro_nt_handle_entry_s entry;
      memcpy (&entry, handleBuffer.data () + first + i * sizeof (entry), sizeof (entry));
      if (entry.UniqueProcessId != selfPid && entry.ObjectTypeIndex == eventType)
        events [entry.UniqueProcessId].push_back (entry.HandleValue);
    }
  }

  std::vector<naro_nt_process_entry_s> processes;
  if (nt.listProcesses (processes))
  {
    for (const naro_nt_process_entry_s& p : processes)
    {
      // An exit request ends the walk early, and the partial list is still completed and sorted
      // below.
      if (NARO_ExitRequested)
        break;
      if (p.pid != 0 && p.pid != selfPid)
        _ScanProcess (p.pid, slot, events);
    }
  }
  // Must come before the sort, because it changes the status that the default column sorts by.
  _FrameworkAnswer (slot);
  NARO_Monitor_SortProcessList (slot);
}

void NARO_MonitorScanner::_ScanProcess (DWORD pid, monitor_slot_s& slot, const std::map<ULONG_PTR, std::vector<ULONG_PTR>>& events)
{
  const naro_ntprocess_ops_s& nt = NARO_NtProcess_Ops ();
  // Duplicating a handle out of another process needs PROCESS_DUP_HANDLE. Where that is refused,
  // the lesser right still allows the path and architecture queries. A process that refuses both
  // is left out of the list.
  HANDLE process = nt.openProcess (PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_DUP_HANDLE, pid);
  if (process == nullptr)
    process = nt.openProcess (PROCESS_QUERY_LIMITED_INFORMATION, pid);
  if (process == nullptr)
    return;

  monitored_process_s record;

  std::vector<naro_nt_module_entry_s> modules;
  if (nt.listModules (pid, modules))
  {
    for (const naro_nt_module_entry_s& module : modules)
    {
      // This is provisional: the walk goes on because a local copy found later outranks it, and so
      // does a teardown handle.
      if (ContainsNoCase (module.name, L"Orvane32.dll") || ContainsNoCase (module.name, L"Orvane64.dll"))
      {
        record.status = NARO_MonitorStatus_Stuck;
        continue;
      }
      for (const wchar_t* api : render_api_names)
      {
        // The path test passes over copies in the system folders, since System32 and SysWOW64 both
        // begin with Sys.
        if (!ContainsNoCase (module.name, api) || ContainsNoCase (module.path, L"\\Windows\\Sys"))
          continue;
        // The verdict is kept per full path for the scanner's lifetime, idle periods included, so
        // a library shared by many processes has its product name read once.
        auto cached = std::find_if (productCache.begin (), productCache.end (),
                                    [&] (const auto& entry) { return entry.first == module.path; });
        bool isFramework = false;
        if (cached != productCache.end ())
          isFramework = cached->second;
        else
        {
          const std::wstring product = nt.productName (module.path.c_str ());
          isFramework = ContainsNoCase (product, L"Orvane");
          productCache.emplace_back (module.path, isFramework);
          LOG_VERBOSE << "Unknown DLL detected, let it be known: " << module.path;
          LOG_VERBOSE << "DLL " << (isFramework ? "is" : "is not") << " Orvane!";
          LOG_VERBOSE << "Full product name: " << product;
        }
        if (isFramework)
          record.status = NARO_MonitorStatus_Local;
        break;
      }
      // Stopping here also keeps a later framework module from turning Local back into Stuck.
      if (record.status == NARO_MonitorStatus_Local)
        break;
    }
  }

  // A local copy already settles the status, so its event handles are not walked and its handle
  // count stays 0.
  if (record.status != NARO_MonitorStatus_Local)
  {
    auto found = events.find (pid);
    if (found != events.end ())
    {
      for (ULONG_PTR handle : found->second)
      {
        // Counted before the name is known, so unnamed events count too. The walk stops at a
        // match: if the third of ten handles matches, the count is 3.
        ++record.handles;
        std::wstring name;
        if (!nt.handleObjectName (process, handle, name))
          continue;
        if (name.find (L"OV_GlobalHookTeardown32") != std::wstring::npos ||
            name.find (L"OV_GlobalHookTeardown64") != std::wstring::npos)
        {
          record.status = NARO_MonitorStatus_Inert;
          break;
        }
      }
    }
  }

  // Decided before the costlier path and flag queries. A process dropped here has no record, so
  // the framework's answer cannot mark it later.
  if (record.status == NARO_MonitorStatus_None && !NARO_Monitor_IncludeAll.load ())
  {
    nt.closeHandle (process);
    return;
  }

  wchar_t image [MAX_PATH] = { };
  nt.imageFileName (process, image, MAX_PATH);
  const std::wstring path = NARO_Monitor_ToDrivePath (image, nt.driveMap ());

  record.pid      = pid;
  record.arch     = nt.isProcessX86 (process) ? "32-bit" : "64-bit";
  record.name     = path.empty () ? L"<unknown>" : path;
  record.path     = path;
  record.pathUTF8 = OV_WideToUTF8 (path);
  record.admin    = nt.isProcessAdmin (pid) != 0;

  NARO_InjectionContext& ctx = lists != nullptr ? *lists : NARO_InjectionContext::GetInstance ();
  // The blacklist is asked first, so a path on both lists gets 0.
  if (ctx.TestUserList (record.pathUTF8, false))
    record.listState = 0;
  else if (ctx.TestUserList (record.pathUTF8, true))
    record.listState = 2;

  // Cuts the name to its last component, so C:\Games\a.exe becomes a.exe. The placeholder for an
  // empty path has no separator and stays whole.
  const size_t separator = record.name.find_last_of (L"\\/");
  if (separator != std::wstring::npos)
    record.name.erase (0, separator + 1);
  record.name = StripNuls (record.name);

  if (record.name == L"NAROsvc32.exe")
    record.description = "Orvane 32-bit Davuvedar Service Host ";
  else if (record.name == L"NAROsvc64.exe")
    record.description = "Orvane 64-bit Davuvedar Service Host ";
  else if (record.name == L"NAROdrv.exe")
    record.description = "Orvane Driver Manager ";
  if (record.admin && !nt.isUserAnAdmin ())
    record.description += "<access denied> ";

  naro_nt_extended_basic_info_s info = { };
  // The size is filled in before the call to tell the system which layout is expected. If the
  // query fails, no flags are added and the record is kept.
  info.Size = sizeof (info);
  bool deleting = false;
  if (nt.queryExtendedBasicInfo (process, &info, sizeof (info)) >= 0 && info.Size >= sizeof (info))
  {
    if (info.Flags & NARO_NT_PROCESS_FROZEN)     record.description += "<suspended> ";
    if (info.Flags & NARO_NT_PROCESS_PROTECTED)  record.description += "<protected> ";
    if (info.Flags & NARO_NT_PROCESS_BACKGROUND) record.description += "<background> ";
    if (info.Flags & NARO_NT_PROCESS_SECURE)     record.description += "<secure> ";
    deleting = (info.Flags & NARO_NT_PROCESS_DELETING) != 0;
  }
  // A process that is already being deleted is left out, but its handle is still closed below.
  if (!deleting)
    slot.records.push_back (std::move (record));
  nt.closeHandle (process);
}

void NARO_MonitorScanner::_FrameworkAnswer (monitor_slot_s& slot)
{
  const naro_ntprocess_ops_s& nt = NARO_NtProcess_Ops ();
  // The exchange consumes the request, so one request causes one reload, and the block below loads
  // the library again in the same scan.
  if (NARO_Monitor_ReloadOVDLL.exchange (false))
    _UnloadFramework ();
  // 259 characters plus the terminator fill MAX_PATH. After a failed load the pointer stays null,
  // so the next scan tries again.
  if (framework == nullptr && frameworkPath.size () >= 1 && frameworkPath.size () <= 259)
  {
    framework = nt.loadLibrary (frameworkPath.c_str ());
    if (framework != nullptr)
      injectedPids = nt.injectedPids (framework);
  }
  if (injectedPids == nullptr)
    return;
  // Capped because the returned count could exceed the array, which holds 32 entries.
  const size_t count = std::min<size_t> (injectedPids (slot.pids, NARO_MONITOR_MAX_ACTIVE_PIDS), NARO_MONITOR_MAX_ACTIVE_PIDS);
  for (size_t i = count; i-- > 0; )
    for (monitored_process_s& record : slot.records)
      if (record.pid == slot.pids [i])
        record.status = NARO_MonitorStatus_Active;
}

void NARO_MonitorScanner::ScanAndPublish (void)
{
  exchange_s& x = Exchange ();
  int s = 0;
  {
    std::lock_guard lock (x.slotLock);
    s = (x.lastWritten + 1) % NARO_MONITOR_SLOTS;
    // With slot 1 written last and slot 2 being read, the first choice is 2 and the second is (1 +
    // 2) % 3 = 0. Three slots leave one free in every case.
    if (s == NARO_Monitor_ReadingSlot.load ())
      s = (x.lastWritten + 2) % NARO_MONITOR_SLOTS;
    // Claimed under the lock: the GUI thread's next take can only land on a published slot.
  }
  // Runs without the lock, so the GUI thread can go on taking the previous result during a long
  // scan.
  Scan (x.slots [s]);
  {
    std::lock_guard lock (x.slotLock);
    x.lastWritten = s;
    NARO_Monitor_LatestSlot.exchange (s);
  }
  ++x.publications;
  // The empty message makes the window's message loop turn so that it can notice the new slot. A
  // null window would send it to this thread's own queue instead.
  if (NARO_ImGui_hWnd != nullptr)
    PostMessageW (NARO_ImGui_hWnd, WM_NULL, 0, 0);
}

namespace
{
  void WakeWorker (void*)
  {
    exchange_s& x = Exchange ();
    // Taking the lock keeps the notification from falling between the worker's exit test and its
    // wait, where it would be lost.
    std::lock_guard lock (x.wakeLock);
    x.wake.notify_all ();
  }
}

void NARO_Monitor_RunWorker (NARO_MonitorScanner& scanner)
{
  NARO_LibraryThreadScope scope;
  NARO_LibraryThreads_AddWaker (WakeWorker, nullptr);
  NARO_Util_SetThreadDescription (L"NARO_ProcessRefreshJob");
  NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
  // Background mode also lowers the thread's disk and memory priority. It applies to the calling
  // thread, so the matching end call below must run on this same thread.
  SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);

  exchange_s& x = Exchange ();
  while (!NARO_ExitRequested)
  {
    {
      std::unique_lock lock (x.wakeLock);
      while (!NARO_ExitRequested && !(NARO_Monitor_TabShown.load () && NARO_Monitor_RefreshInterval.load () != 0))
      {
        // Runs with wakeLock held, so no setting can change between the test and the wait, and a
        // Wake call made meanwhile blocks until the release is done. It repeats after each wake-up
        // that leaves the worker idle, when nothing is left to free.
        scanner.EnterIdle ();
        x.wake.wait (lock);
      }
    }
    if (NARO_ExitRequested)
      break;
    scanner.ScanAndPublish ();
    {
      // The interval's sleep ends early only for the exit.
      std::unique_lock lock (x.wakeLock);
      // The interval is read after the scan. A change from 5000 to 500 during a sleep lets that
      // sleep run out, then applies after the next scan. An interval of 0 ends this wait at once
      // and leads to the idle wait.
      const auto until = std::chrono::steady_clock::now () + std::chrono::milliseconds (NARO_Monitor_RefreshInterval.load ());
      x.wake.wait_until (lock, until, [] { return NARO_ExitRequested.load (); });
    }
    if (NARO_ExitRequested || !IsWindow (NARO_ImGui_hWnd))
      break;
  }
  // Releases the library and buffer on this thread before it ends, as the scanner itself may
  // outlive the loop.
  scanner.EnterIdle ();
  SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_END);
  NARO_LibraryThreads_RemoveWaker (WakeWorker, nullptr);
}

void NARO_Monitor_StartWorker (void)
{
  // One worker per process; a start that fails is tried again on the next call.
  static std::atomic<bool> started { false };
  // The exchange lets one caller through even when several arrive together. The flag stays set
  // after the worker ends, so a finished worker is not started again.
  if (started.exchange (true))
    return;
  // Created on the first call and reused if a failed start is retried.
  static NARO_MonitorScanner* scanner = new NARO_MonitorScanner;   // lives as long as the exchange
  if (!NARO_Util_StartDetachedThread (L"NARO_ProcessRefreshJob", [] { NARO_Monitor_RunWorker (*scanner); }))
    started = false;
}
