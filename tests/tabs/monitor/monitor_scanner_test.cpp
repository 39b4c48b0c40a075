// The injected-process scanner over a fake NT layer: the evidence per process, the
// handle table and the type table, the drive map, the sort and the three-slot exchange.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/service_fixture.h>
#include <tabs/monitor/naro_monitor_scanner.h>
#include <tabs/monitor/naro_monitor_tab.h>
#include <utility/games/naro_library_threads.h>
#include <utility/ov_utility/naro_ntprocess.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/ov_text.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

namespace
{
  // One process of the fake system.
  struct fake_process_s
  {
    DWORD                    pid = 0;
    std::wstring             image;              // NT device path; empty: unreadable
    std::vector<naro_nt_module_entry_s> modules;
    std::vector<std::wstring> events;            // names of its Event handles, in table order
    bool                     x86 = false;
    int32_t                  admin = 0;
    ULONG                    flags = 0;
    bool                     openable = true;
  };

  // The single state behind the fakes. A test fills it before a scan, the fake operations read it
  // through sys, and the counters let a test prove how often the scanner went to the system rather
  // than what it got back.
  struct fake_system_s
  {
    std::vector<fake_process_s> processes;
    // The two volumes are chosen because one name begins with the other. The closing backslash in
    // each value is what tells HarddiskVolume1 from HarddiskVolume10 when paths are compared by
    // prefix.
    std::map<std::wstring, std::wstring> drives { { L"C:", L"\\Device\\HarddiskVolume1\\" },
                                                  { L"D:", L"\\Device\\HarddiskVolume10\\" } };
    std::map<std::wstring, std::wstring> products;
    std::vector<uint32_t> active;                // the framework's answer
    int productReads = 0;
    int nameQueries  = 0;
    int handleQueries = 0;
    ULONG handleNeed = 0;                         // > 0: the first query asks for this much
    bool userIsAdmin = true;
    bool loaded = false;
    // Atomic because the load test changes it while the worker thread reads it in FakeOpenProcess.
    std::atomic<uint64_t> generation { 0 };       // > 0: every third process cannot be opened, by turns
  };

  // The operations are plain function pointers and cannot carry state, so they reach the current
  // test's system through this pointer. It is set for the lifetime of a FakeScope and null outside
  // it.
  fake_system_s* sys = nullptr;
  // The type index that FakeHandles writes and FakeScope gives to the scanner. The two must agree,
  // or no handle would count as an Event.
  constexpr USHORT event_type = 17;

  // Returns a pointer into the vector, or null for an unknown pid. Adding a process may move the
  // elements, so the result is for immediate use.
  fake_process_s* FindProcess (DWORD pid)
  {
    for (fake_process_s& p : sys->processes)
      if (p.pid == pid)
        return &p;
    return nullptr;
  }

  // A fake handle is the pid shifted left by four bits, so pid 10 becomes 0xA0 and ToPid gets 10
  // back. The fakes that take a process handle need no table of open handles. Pid 0 would give a
  // null handle, which reads as a failed open.
  HANDLE ToHandle (DWORD pid) { return reinterpret_cast<HANDLE> (static_cast<ULONG_PTR> (pid) << 4); }
  DWORD  ToPid (HANDLE h)     { return static_cast<DWORD> (reinterpret_cast<ULONG_PTR> (h) >> 4); }

  // Always fails, so the type index cannot come from the fake layer; FakeScope sets it directly
  // instead.
  NARO_NTSTATUS FakeTypes (void*, ULONG, ULONG*) { return NARO_STATUS_NOT_IMPLEMENTED; }

  // Builds the table anew on each call: a pointer-sized count, then the entries at the offset of
  // Handles. Each event gives two entries with the same handle value, one of the Event type and
  // one of the next type. Two events therefore give four entries with values 4, 4, 8 and 8, and a
  // scanner that ignored the type would count twice as many handles as the tests expect.
  NARO_NTSTATUS FakeHandles (void* buffer, ULONG length, ULONG* returned)
  {
    ++sys->handleQueries;
    std::vector<naro_nt_handle_entry_s> entries;
    for (const fake_process_s& p : sys->processes)
      for (size_t i = 0; i < p.events.size (); ++i)
      {
        naro_nt_handle_entry_s e = { };
        e.UniqueProcessId = p.pid;
        // Values go up in steps of four from 4. FakeName reverses this with handle / 4 - 1, so
        // handle 8 is the event at index 1.
        e.HandleValue     = (i + 1) * 4;
        e.ObjectTypeIndex = event_type;
        entries.push_back (e);
        e.ObjectTypeIndex = event_type + 1;   // another type: never examined
        entries.push_back (e);
      }
    // The larger of the real size and handleNeed, so a test can demand a big buffer without making
    // millions of bytes of entries.
    const ULONG need = std::max<ULONG> (sys->handleNeed,
      static_cast<ULONG> (offsetof (naro_nt_handle_table_s, Handles) + entries.size () * sizeof (naro_nt_handle_entry_s)));
    // A buffer that is too small is left untouched and the needed size is reported, which is what
    // the caller needs to grow it and ask again.
    if (length < need)
    {
      *returned = need;
      return NARO_STATUS_INFO_LENGTH_MISMATCH;
    }
    ULONG_PTR count = entries.size ();
    memcpy (buffer, &count, sizeof (count));
    memcpy (static_cast<uint8_t*> (buffer) + offsetof (naro_nt_handle_table_s, Handles), entries.data (),
            entries.size () * sizeof (naro_nt_handle_entry_s));
    *returned = need;
    return NARO_STATUS_SUCCESS;
  }

  // With a generation g above 0, pids where pid + g divides by 3 are refused. For g = 1 that is
  // 200, 203, 206 and so on; for g = 2 it is 202, 205, 208. Each step thus changes which processes
  // a scan can record.
  HANDLE FakeOpenProcess (DWORD, DWORD pid)
  {
    fake_process_s* p = FindProcess (pid);
    const uint64_t g = sys->generation.load ();
    if (g > 0 && (pid + g) % 3 == 0)
      return nullptr;
    return p != nullptr && p->openable ? ToHandle (pid) : nullptr;
  }
  void FakeClose (HANDLE) { }

  // Gives each process the same name, x.exe. A record that shows another name must have taken it
  // from the image path, and the unreadable process in RecordFields shows that the list's name is
  // not used as a substitute either.
  bool FakeList (std::vector<naro_nt_process_entry_s>& out)
  {
    out.clear ();
    for (const fake_process_s& p : sys->processes)
      out.push_back ({ p.pid, L"x.exe" });
    return true;
  }

  // Does not look at openable: a process that cannot be opened still has its modules here, so its
  // absence from the results comes from the failed open and not from a lack of evidence.
  bool FakeModules (DWORD pid, std::vector<naro_nt_module_entry_s>& out)
  {
    fake_process_s* p = FindProcess (pid);
    out = p != nullptr ? p->modules : std::vector<naro_nt_module_entry_s> { };
    return p != nullptr;
  }

  // Names a handle of the process that the fake process handle stands for. The name <nodup> plays
  // a handle that cannot be duplicated: the call fails, but it has been counted. A handle value of
  // 0 wraps to a huge index and fails the range check.
  bool FakeName (HANDLE process, ULONG_PTR handle, std::wstring& name)
  {
    ++sys->nameQueries;
    fake_process_s* p = FindProcess (ToPid (process));
    const size_t index = handle / 4 - 1;
    if (p == nullptr || index >= p->events.size ())
      return false;
    name = p->events [index];
    return name != L"<nodup>";
  }

  NARO_NTSTATUS FakeInfo (HANDLE process, naro_nt_extended_basic_info_s* info, ULONG length)
  {
    fake_process_s* p = FindProcess (ToPid (process));
    if (p == nullptr || length < sizeof (*info))
      return NARO_STATUS_INVALID_INFO_CLASS;
    info->Size  = sizeof (*info);
    info->Flags = p->flags;
    return NARO_STATUS_SUCCESS;
  }

  // An empty image returns 0 characters, the sign of an unreadable path; RecordFields expects such
  // a process to be listed as <unknown> with an empty path.
  DWORD FakeImage (HANDLE process, wchar_t* buffer, DWORD size)
  {
    fake_process_s* p = FindProcess (ToPid (process));
    if (p == nullptr || p->image.empty ())
      return 0;
    wcsncpy (buffer, p->image.c_str (), size - 1);
    return static_cast<DWORD> (p->image.size ());
  }

  bool    FakeX86 (HANDLE process)   { fake_process_s* p = FindProcess (ToPid (process)); return p != nullptr && p->x86; }
  int32_t FakeAdmin (DWORD pid)      { fake_process_s* p = FindProcess (pid); return p != nullptr ? p->admin : 0; }
  bool    FakeUserAdmin (void)       { return sys->userIsAdmin; }
  // Counts each call, found or not, so that a test can show that the scanner remembers a path's
  // product name. A path without an entry gives an empty name.
  std::wstring FakeProduct (const wchar_t* path)
  {
    ++sys->productReads;
    auto f = sys->products.find (path);
    return f != sys->products.end () ? f->second : L"";
  }
  const std::map<std::wstring, std::wstring>& FakeDrives (void) { return sys->drives; }

  // With 40 active ids and room for 32, this writes 32 and returns 40. The caller has to limit the
  // returned count to its own capacity before it reads the array.
  size_t FakeInjected (uint32_t* pids, size_t capacity)
  {
    const size_t n = std::min (capacity, sys->active.size ());
    for (size_t i = 0; i < n; ++i)
      pids [i] = sys->active [i];
    return sys->active.size ();   // may claim more than it wrote
  }
  // The module handle is a made-up non-null value that the fakes do not dereference. What matters
  // is the loaded flag, which FakeFree clears again.
  HMODULE FakeLoad (const wchar_t*) { sys->loaded = true; return reinterpret_cast<HMODULE> (0x1000); }
  naro_get_injected_pids_pfn FakeProc (HMODULE) { return FakeInjected; }
  void FakeFree (HMODULE) { sys->loaded = false; }

  // The initialisers are matched by position, so their order must follow the members of
  // naro_ntprocess_ops_s.
  const naro_ntprocess_ops_s fake_ops = {
    FakeTypes, FakeHandles, FakeOpenProcess, FakeClose, FakeList, FakeModules, FakeName, FakeInfo, FakeImage,
    FakeX86, FakeAdmin, FakeUserAdmin, FakeProduct, FakeDrives, FakeLoad, FakeProc, FakeFree,
  };

  // The fake system installed for one test, with a controller for the lists.
  struct FakeScope
  {
    fake_system_s system;
    ovtest::ControllerScope controller { L"monitor-scan" };
    NARO_InjectionContext& ctx = controller.Create ();
    // The scanner's settings are globals that outlive a test, so each scope puts them in a known
    // state: evidence-only listing, sorted by column 1 ascending, and the type index of the fake
    // table.
    FakeScope (void)
    {
      sys = &system;
      NARO_NtProcess_SetOps (&fake_ops);
      NARO_Monitor_EventTypeIndex = event_type;
      NARO_Monitor_IncludeAll     = false;
      NARO_Monitor_SortColumn     = 1;
      NARO_Monitor_SortAscending  = true;
    }
    // The operations are taken out before sys becomes null, because the fakes read sys without a
    // check.
    ~FakeScope (void)
    {
      NARO_NtProcess_SetOps (nullptr);
      NARO_Monitor_EventTypeIndex = NARO_MONITOR_NO_TYPE_INDEX;
      sys = nullptr;
    }
    fake_process_s& Add (DWORD pid, const std::wstring& exe)
    {
      fake_process_s p;
      p.pid   = pid;
      p.image = L"\\Device\\HarddiskVolume1\\Games\\" + exe;
      system.processes.push_back (p);
      return system.processes.back ();
    }
  };

  // Null means that the scan left the pid out, which several tests check for. The pointer refers
  // into the slot, so it must be looked up again after the next scan.
  const monitored_process_s* SlotRecord (const monitor_slot_s& slot, uint32_t pid)
  {
    for (const monitored_process_s& r : slot.records)
      if (r.pid == pid)
        return &r;
    return nullptr;
  }

  // The folder differs from the path that the scanners are constructed with, C:\fake, so the tests
  // also show that recognising the global library does not depend on that full path.
  const naro_nt_module_entry_s global_module { L"Orvane64.dll", L"C:\\Program Files\\Orvane\\Orvane64.dll" };
}

// Each process carries a different mix of evidence, and some carry two kinds to fix which one
// wins. An id in the framework's answer gives Active, a local copy gives Local, a teardown event
// gives Inert, and the global library on its own gives Stuck.
TEST (MonitorScanner, EvidencePerProcess)
{
  FakeScope f;
  f.system.products [L"C:\\Games\\local\\dxgi.dll"]   = L"Orvane";
  f.system.products [L"C:\\Games\\plain\\dxgi.dll"]   = L"Some Wrapper";
  f.system.products [L"C:\\Windows\\System32\\dxgi.dll"] = L"Orvane";   // never read
  // Has all three: the global library, a teardown event and a place in the framework's answer. It
  // is Active now and becomes Inert further down once the answer drops it, so the event outranks
  // the loaded library.
  f.Add (10, L"active.exe").modules = { global_module };
  f.system.processes.back ().events = { L"\\BaseNamedObjects\\Other", L"\\Sessions\\1\\BaseNamedObjects\\OV_GlobalHookTeardown64_x" };
  f.Add (11, L"module.exe").modules = { global_module };
  // Three handles are counted: A, the one that cannot be duplicated, and the 32-bit teardown
  // event. The search stops at the match, so the fourth adds nothing.
  f.Add (12, L"teardown.exe").events = { L"A", L"<nodup>", L"OV_GlobalHookTeardown32", L"never examined" };
  // The module is named DXGI.dll in capitals to show that the name is compared without regard to
  // case, unlike the event names.
  f.Add (13, L"local.exe").modules = { { L"kernel32.dll", L"C:\\Windows\\System32\\kernel32.dll" },
                                       { L"DXGI.dll", L"C:\\Games\\local\\dxgi.dll" } };
  // This event alone would make the process Inert. The expected result is Local with 0 handles, so
  // the local copy decides before any handle is examined.
  f.system.processes.back ().events = { L"OV_GlobalHookTeardown64" };
  f.Add (14, L"system.exe").modules = { { L"dxgi.dll", L"C:\\Windows\\System32\\dxgi.dll" } };
  f.Add (15, L"plain.exe").modules = { { L"dxgi.dll", L"C:\\Games\\plain\\dxgi.dll" } };
  f.Add (16, L"lowercase.exe").events = { L"ov_globalhookteardown64" };   // case-sensitive
  // From here on, each process has the global library loaded and would be listed as Stuck if its
  // own reason for exclusion did not apply: not openable, being deleted, pid 0, or the test
  // process itself.
  f.Add (17, L"closed.exe").modules = { global_module };
  f.system.processes.back ().openable = false;
  f.Add (18, L"deleting.exe").modules = { global_module };
  f.system.processes.back ().flags = NARO_NT_PROCESS_DELETING;
  f.Add (0, L"idle.exe").modules = { global_module };
  f.Add (GetCurrentProcessId (), L"self.exe").modules = { global_module };
  // Pid 99 belongs to no process, so the framework's word alone must not create a record.
  f.system.active = { 10, 99 };

  ovtest::LogCapture log;
  // Declared after f and therefore destroyed before it, while the fake operations and sys are
  // still in place.
  NARO_MonitorScanner scanner (&f.ctx, L"C:\\fake\\Orvane64.dll");
  monitor_slot_s slot;
  scanner.Scan (slot);

  struct Expect { uint32_t pid; int32_t status; int32_t handles; } expected [] = {
    { 10, NARO_MonitorStatus_Active, 2 }, { 11, NARO_MonitorStatus_Stuck, 0 }, { 12, NARO_MonitorStatus_Inert, 3 },
    { 13, NARO_MonitorStatus_Local, 0 },
  };
  for (const Expect& e : expected)
  {
    const monitored_process_s* r = SlotRecord (slot, e.pid);
    ASSERT_NE (r, nullptr) << e.pid;
    EXPECT_EQ (r->status, e.status) << e.pid;
    EXPECT_EQ (r->handles, e.handles) << e.pid;
  }
  for (uint32_t absent : { 0u, 14u, 15u, 16u, 17u, 18u, static_cast<uint32_t> (GetCurrentProcessId ()), 99u })
    EXPECT_EQ (SlotRecord (slot, absent), nullptr) << absent;
  EXPECT_EQ (f.system.productReads, 2) << "the system folder's copy is never read";
  // Two unknown copies are reported, those of local.exe and plain.exe. The one in the system
  // folder is passed over without a message.
  EXPECT_EQ (log.count ("Unknown DLL detected, let it be known: "), 2u);
  EXPECT_EQ (log.count ("DLL is Orvane!"), 1u);
  EXPECT_EQ (log.count ("DLL is not Orvane!"), 1u);

  // The product names are read once per path; later scans log nothing.
  log.clear ();
  scanner.Scan (slot);
  EXPECT_EQ (f.system.productReads, 2);
  EXPECT_FALSE (log.has ("Unknown DLL detected"));

  // With misc processes shown, the processes without evidence and the one only the
  // framework names are listed too (the answer only marks records the walk kept).
  NARO_Monitor_IncludeAll = true;
  f.system.active = { 14, 15 };
  scanner.Scan (slot);
  ASSERT_NE (SlotRecord (slot, 15), nullptr);
  EXPECT_EQ (SlotRecord (slot, 15)->status, NARO_MonitorStatus_Active);
  ASSERT_NE (SlotRecord (slot, 16), nullptr);
  EXPECT_EQ (SlotRecord (slot, 16)->status, NARO_MonitorStatus_None);
  // One Event handle was examined without a match. The count tells how far the search went, not
  // how much evidence was found.
  EXPECT_EQ (SlotRecord (slot, 16)->handles, 1);
  EXPECT_EQ (SlotRecord (slot, 10)->status, NARO_MonitorStatus_Inert) << "no longer in the answer";
  EXPECT_EQ (SlotRecord (slot, 18), nullptr) << "a deleting process is never listed";
  EXPECT_EQ (SlotRecord (slot, 17), nullptr) << "a process that cannot be opened is left out";
}

// Covers the fields of a record apart from its evidence: name, drive path, architecture,
// elevation, list state and description. Misc processes are included because none of these has any
// evidence.
TEST (MonitorScanner, RecordFields)
{
  FakeScope f;
  NARO_Monitor_IncludeAll = true;
  // In the pattern itself the backslash is doubled, as in a regular expression, so it matches a
  // single backslash in the path. The first argument chooses the list: true for the whitelist,
  // false for the blacklist.
  ASSERT_TRUE (f.ctx._SaveUserList (true, "Games\\\\white"));
  ASSERT_TRUE (f.ctx._SaveUserList (false, "white\\\\black"));
  f.Add (20, L"white\\a.exe");
  f.Add (21, L"white\\black\\b.exe");          // both lists: the blacklist wins
  f.Add (22, L"NAROsvc64.exe").admin = 2;
  f.Add (23, L"NAROsvc32.exe").x86 = true;
  // The path cannot be read, but the process is still marked 32-bit, which shows that the
  // architecture comes from the process and not from its file.
  f.Add (24, L"unknown.exe").image.clear ();
  f.system.processes.back ().x86 = true;
  // The flags are given in one order and the description lists them in another: suspended,
  // protected, background, secure. The frozen flag is the one shown as suspended.
  f.Add (25, L"flags.exe").flags = NARO_NT_PROCESS_SECURE | NARO_NT_PROCESS_PROTECTED | NARO_NT_PROCESS_FROZEN | NARO_NT_PROCESS_BACKGROUND;
  f.Add (26, L"NAROdrv.exe").image = L"\\Device\\HarddiskVolume10\\X\\NAROdrv.exe";
  f.Add (27, L"nomatch.exe").image = L"\\Device\\Other\\nomatch.exe";
  // The access-denied note needs both sides: a process with admin state 2, here pid 22, and a user
  // who is not an administrator.
  f.system.userIsAdmin = false;

  NARO_MonitorScanner scanner (&f.ctx, L"C:\\fake\\Orvane64.dll");
  monitor_slot_s slot;
  scanner.Scan (slot);

  // In listState, 2 is whitelisted, 0 is blacklisted and 1 is on neither list. Each part of a
  // description ends with a space, so the expected texts keep their trailing one.
  struct Expect { uint32_t pid; const wchar_t* name; const char* path; const char* arch; bool admin; int listState; const char* description; } expected [] = {
    { 20, L"a.exe",          "C:\\Games\\white\\a.exe",         "64-bit", false, 2, "" },
    { 21, L"b.exe",          "C:\\Games\\white\\black\\b.exe",  "64-bit", false, 0, "" },
    { 22, L"NAROsvc64.exe",  "C:\\Games\\NAROsvc64.exe",        "64-bit", true,  1, "Orvane 64-bit Davuvedar Service Host <access denied> " },
    { 23, L"NAROsvc32.exe",  "C:\\Games\\NAROsvc32.exe",        "32-bit", false, 1, "Orvane 32-bit Davuvedar Service Host " },
    { 24, L"<unknown>",      "",                                "32-bit", false, 1, "" },
    { 25, L"flags.exe",      "C:\\Games\\flags.exe",            "64-bit", false, 1, "<suspended> <protected> <background> <secure> " },
    { 26, L"NAROdrv.exe",    "D:\\X\\NAROdrv.exe",              "64-bit", false, 1, "Orvane Driver Manager " },
    { 27, L"nomatch.exe",    "\\Device\\Other\\nomatch.exe",    "64-bit", false, 1, "" },
  };
  for (const Expect& e : expected)
  {
    const monitored_process_s* r = SlotRecord (slot, e.pid);
    ASSERT_NE (r, nullptr) << e.pid;
    EXPECT_EQ (r->name, e.name) << e.pid;
    EXPECT_EQ (r->pathUTF8, e.path) << e.pid;
    EXPECT_EQ (r->arch, e.arch) << e.pid;
    EXPECT_EQ (r->admin, e.admin) << e.pid;
    EXPECT_EQ (r->listState, e.listState) << e.pid;
    EXPECT_EQ (r->description, e.description) << e.pid;
  }
}

TEST (MonitorScanner, FrameworkAnswerAndHandleBuffer)
{
  FakeScope f;
  NARO_Monitor_IncludeAll = true;
  for (DWORD pid = 100; pid < 140; ++pid)
    f.Add (pid, L"p.exe");
  // Added from the highest pid down, so the first 32 are 139 to 108. Pid 108 is the last that
  // counts and 107 the first that does not.
  for (uint32_t pid = 139; pid >= 100; --pid)
    f.system.active.push_back (pid);          // 40 ids; only the first 32 count
  f.system.handleNeed = 3000000;
  NARO_MonitorScanner scanner (&f.ctx, L"C:\\fake\\Orvane64.dll");
  monitor_slot_s slot;
  scanner.Scan (slot);
  int active = 0;
  for (const monitored_process_s& r : slot.records)
    active += r.status == NARO_MonitorStatus_Active;
  EXPECT_EQ (active, 32);
  EXPECT_EQ (SlotRecord (slot, 108)->status, NARO_MonitorStatus_Active);
  EXPECT_EQ (SlotRecord (slot, 107)->status, NARO_MonitorStatus_None) << "beyond the first 32";
  // The buffer gets the requested size plus an eighth as headroom: 3,000,000 + 375,000 = 3,375,000
  // bytes. Two queries were enough, one to learn the size and one to read the table.
  EXPECT_EQ (scanner.HandleBufferSize (), 3000000u + 3000000u / 8);
  EXPECT_EQ (f.system.handleQueries, 2);

  // Idle frees the memory and unloads the library; the size is kept and never shrinks.
  EXPECT_TRUE (f.system.loaded);
  scanner.EnterIdle ();
  EXPECT_FALSE (f.system.loaded);
  EXPECT_FALSE (scanner.HandleBufferHeld ());
  // The table now needs a few bytes at most, but the scanner allocates at the remembered size. The
  // third query in total therefore succeeds at once, with no round to learn the size again.
  f.system.handleNeed = 0;
  scanner.Scan (slot);
  EXPECT_EQ (scanner.HandleBufferSize (), 3000000u + 3000000u / 8);
  EXPECT_EQ (f.system.handleQueries, 3);

  // The reload flag unloads the library before the answer.
  NARO_Monitor_ReloadOVDLL = true;
  // The flag is a one-time request: the scan clears it, and the library is loaded again by the
  // time the scan returns.
  scanner.Scan (slot);
  EXPECT_FALSE (NARO_Monitor_ReloadOVDLL);
  EXPECT_TRUE (f.system.loaded);
}

TEST (MonitorScanner, TypeTableOfThisLayout)
{
  // A crafted ObjectTypesInformation table: the count, then records whose names follow them.
  auto build = [] (const std::vector<std::pair<std::wstring, UCHAR>>& types, std::vector<uint8_t>& table) {
    table.assign (4096, 0);
    ULONG count = static_cast<ULONG> (types.size ());
    memcpy (table.data (), &count, sizeof (count));
    // The first record starts after the count, padded to pointer size: at byte 8 in a 64-bit
    // build.
    size_t offset = sizeof (ULONG_PTR);
    for (const auto& [name, index] : types)
    {
      naro_nt_object_type_s t = { };
      // Length is in bytes without the terminator and MaximumLength includes it: 10 and 12 for
      // "Event". The terminator itself comes from the zeroed table.
      t.TypeName.Length        = static_cast<USHORT> (name.size () * 2);
      t.TypeName.MaximumLength = static_cast<USHORT> (name.size () * 2 + 2);
      // Points into the table's own storage, so the vector must not be copied or resized between
      // build and the lookup.
      t.TypeName.Buffer        = reinterpret_cast<PWSTR> (table.data () + offset + sizeof (t));
      t.TypeIndex              = index;
      memcpy (table.data () + offset, &t, sizeof (t));
      memcpy (table.data () + offset + sizeof (t), name.c_str (), name.size () * 2);
      // The name is padded to pointer size before the next record. For "Event" in a 64-bit build,
      // 12 bytes round up to 16; a walker that rounded differently would read the next record from
      // the wrong place.
      offset += sizeof (t) + ((t.TypeName.MaximumLength + sizeof (void*) - 1) & ~(sizeof (void*) - 1));
    }
  };
  std::vector<uint8_t> table;
  // "Events" and "event" stand before the right entry, so a prefix match or a comparison that
  // ignores case would return 9 or 10. The expected 16 also differs from the entry's position,
  // which shows that the stored index is used.
  build ({ { L"Type", 2 }, { L"Directory", 3 }, { L"Events", 9 }, { L"event", 10 }, { L"Event", 16 } }, table);
  EXPECT_EQ (NARO_Monitor_FindTypeIndex (table.data (), table.size (), L"Event"), 16);
  ovtest::LogCapture log;
  EXPECT_EQ (NARO_Monitor_FindTypeIndex (table.data (), table.size (), L"Mutant"), NARO_MONITOR_NO_TYPE_INDEX);
  EXPECT_TRUE (log.has ("Failed to locate TypeIndex for Events!"));
  // With a count of zero the lookup must stop at once, although the table still holds 4096
  // readable bytes.
  build ({ }, table);
  EXPECT_EQ (NARO_Monitor_FindTypeIndex (table.data (), table.size (), L"Event"), NARO_MONITOR_NO_TYPE_INDEX);
}

namespace
{
  // Kept at namespace scope because the operation is a plain function pointer: the lambda that
  // replaces it may not capture anything.
  std::vector<uint8_t> mismatch_table;
  std::vector<ULONG>   mismatch_lengths;
  NARO_NTSTATUS MismatchTypes (void* buffer, ULONG length, ULONG* returned)
  {
    mismatch_lengths.push_back (length);
    if (length * 8 < mismatch_table.size ())
    {
      *returned = static_cast<ULONG> (mismatch_table.size () / 8);
      return NARO_STATUS_INFO_LENGTH_MISMATCH;
    }
    memcpy (buffer, mismatch_table.data (), mismatch_table.size ());
    return NARO_STATUS_SUCCESS;
  }
}

TEST (MonitorScanner, TypeQueryRetriesOnMismatchAndTheRealCall)
{
  // The retry loop: the first call's length is 28; the buffer grows to what the call reports.
  mismatch_table.assign (512, 0);
  ULONG count = 1;
  memcpy (mismatch_table.data (), &count, sizeof (count));
  naro_nt_object_type_s t = { };
  t.TypeName.Length = 10;
  t.TypeName.MaximumLength = 12;
  t.TypeIndex = 42;
  // The name pointer must point into the caller's buffer: the fake copies the table there,
  // so the offset is fixed up after the copy by pointing at the table's own name bytes.
  const size_t at = sizeof (ULONG_PTR);
  memcpy (mismatch_table.data () + at + sizeof (t), L"Event", 10);
  // Starts from the system's operations and replaces just the type query, so the lookup runs
  // against the crafted table.
  naro_ntprocess_ops_s ops = NARO_NtProcess_SystemOps ();
  ops.queryObjectTypes = [] (void* buffer, ULONG length, ULONG* returned) -> NARO_NTSTATUS {
    NARO_NTSTATUS s = MismatchTypes (buffer, length, returned);
    if (s == NARO_STATUS_SUCCESS)
    {
      auto* type = reinterpret_cast<naro_nt_object_type_s*> (static_cast<uint8_t*> (buffer) + sizeof (ULONG_PTR));
      type->TypeName.Buffer = reinterpret_cast<PWSTR> (reinterpret_cast<uint8_t*> (type) + sizeof (*type));
    }
    return s;
  };
  memcpy (mismatch_table.data () + at, &t, sizeof (t));
  NARO_NtProcess_SetOps (&ops);
  EXPECT_EQ (GetTypeIndexByName (L"Event"), 42);
  // Takes the replacement out before the system's own table is queried below, and before ops, a
  // local, goes out of scope.
  NARO_NtProcess_SetOps (nullptr);
  // The fake refuses while eight times the length is below the table's 512 bytes. 28 * 8 = 224 is
  // refused and 512 / 8 = 64 is reported; 64 * 8 = 512 is then accepted, so there are exactly two
  // calls.
  EXPECT_EQ (mismatch_lengths, (std::vector<ULONG> { 28, 64 }));

  // The system's own table.
  ASSERT_TRUE (NARO_NtProcess_Bind ());
  std::vector<uint8_t> probe (64 * 1024);
  ULONG reported = 0;
  const NARO_NTSTATUS status = NARO_NtProcess_SystemOps ().queryObjectTypes (probe.data (), static_cast<ULONG> (probe.size ()), &reported);
  // A length mismatch still proves that the query works here, since the probe was merely too
  // small. Any other negative status means that the environment does not offer the table, and the
  // test is skipped instead of failed.
  if (status < 0 && status != NARO_STATUS_INFO_LENGTH_MISMATCH)
    GTEST_SKIP () << "the object-type table is not available here (status 0x" << std::hex << status << ")";
  EXPECT_NE (GetTypeIndexByName (L"Event"), NARO_MONITOR_NO_TYPE_INDEX);
}

TEST (MonitorScanner, DrivePaths)
{
  const std::map<std::wstring, std::wstring> drives { { L"C:", L"\\Device\\HarddiskVolume1\\" },
                                                      { L"D:", L"\\Device\\HarddiskVolume10\\" } };
  // The second case guards the backslash at the end of the map's values: without it, volume 10
  // would match volume 1 and the result would begin with C:0. A path on no mapped volume comes
  // back unchanged.
  const struct { const wchar_t* in; const wchar_t* out; } cases [] = {
    { L"\\Device\\HarddiskVolume1\\Games\\a.exe",  L"C:\\Games\\a.exe" },
    { L"\\Device\\HarddiskVolume10\\Games\\a.exe", L"D:\\Games\\a.exe" },
    { L"\\Device\\Mup\\server\\a.exe",             L"\\Device\\Mup\\server\\a.exe" },
    { L"",                                         L"" },
  };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_Monitor_ToDrivePath (c.in, drives), c.out) << OV_WideToUTF8 (c.in);
  // The length of 32 takes in two null characters: the one after a, and the literal's own
  // terminator after the 31 characters before it. Both are dropped from the result.
  EXPECT_EQ (NARO_Monitor_ToDrivePath (std::wstring (L"\\Device\\HarddiskVolume1\\a\0b.exe", 32), drives), L"C:\\ab.exe");

  EXPECT_TRUE  (NARO_Util_IsXboxGamesPath ("C:\\XboxGames\\Game\\Content\\g.exe"));
  EXPECT_TRUE  (NARO_Util_IsXboxGamesPath ("D:\\Xbox Games\\g.exe"));
  // Differs from the accepted folder in case alone, so the comparison is case-sensitive.
  EXPECT_FALSE (NARO_Util_IsXboxGamesPath ("D:\\xboxgames\\g.exe"));
  // The system's own map: each value ends with a backslash.
  for (const auto& [drive, device] : NARO_Util_DevicePathToDosPath ())
  {
    EXPECT_EQ (drive.size (), 2u);
    EXPECT_EQ (device.back (), L'\\');
  }
}

TEST (MonitorScanner, SortTable)
{
  auto make = [] {
    std::vector<monitored_process_s> v (4);
    const struct { uint32_t pid; int status; const char* arch; bool admin; const wchar_t* name; } rows [] = {
      { 30, 255, "64-bit", true,  L"beta.exe" }, { 10, 1, "32-bit", false, L"Alpha.exe" },
      { 40, 3,   "64-bit", false, L"gamma.exe" }, { 20, 2, "32-bit", true, L"Delta.exe" },
    };
    for (size_t i = 0; i < 4; ++i)
    {
      v [i].pid = rows [i].pid; v [i].status = rows [i].status; v [i].arch = rows [i].arch;
      v [i].admin = rows [i].admin; v [i].name = rows [i].name;
    }
    return v;
  };
  // Columns 0 and 9 both give the status order 1, 2, 3, 255 whatever the direction. Column 1 sorts
  // by pid. Column 4 sorts by name without regard to case: Alpha, beta, Delta, gamma; a
  // case-sensitive sort would put Delta before beta and give 10, 20, 30, 40.
  const struct { int column; bool ascending; std::vector<uint32_t> pids; } cases [] = {
    { 0, true,  { 10, 20, 40, 30 } }, { 0, false, { 10, 20, 40, 30 } }, { 9, false, { 10, 20, 40, 30 } },
    { 1, true,  { 10, 20, 30, 40 } }, { 1, false, { 40, 30, 20, 10 } },
    { 4, true,  { 10, 30, 20, 40 } }, { 4, false, { 40, 20, 30, 10 } },
  };
  for (const auto& c : cases)
  {
    std::vector<monitored_process_s> v = make ();
    NARO_Monitor_SortRecords (v, c.column, c.ascending);
    std::vector<uint32_t> got;
    for (const auto& r : v)
      got.push_back (r.pid);
    EXPECT_EQ (got, c.pids) << c.column << " " << c.ascending;
    // The first record keeps the column and direction that were asked for, even where they did not
    // affect the order, as with column 9.
    EXPECT_EQ (v.front ().sortedBy, c.column);
    EXPECT_EQ (v.front ().sortedAscending, c.ascending);
  }
  // Arch and Admin: grouped by the key in the direction asked.
  std::vector<monitored_process_s> v = make ();
  NARO_Monitor_SortRecords (v, 2, false);
  EXPECT_EQ (v [0].arch, "64-bit");
  EXPECT_EQ (v [3].arch, "32-bit");
  NARO_Monitor_SortRecords (v, 3, true);
  EXPECT_FALSE (v [0].admin);
  EXPECT_TRUE (v [3].admin);
}

namespace
{
  LRESULT CALLBACK PlainProc (HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW (h, m, w, l); }

  // A main window stand-in for the worker's "still a window" test.
  struct MainWindow
  {
    // Initialised before the constructor's body runs, so it holds the earlier handle when the body
    // replaces the global.
    HWND saved = NARO_ImGui_hWnd;
    MainWindow (void)
    {
      WNDCLASSW wc = { };
      wc.lpfnWndProc = PlainProc;
      wc.hInstance = GetModuleHandleW (nullptr);
      wc.lpszClassName = L"MonitorTestMain";
      RegisterClassW (&wc);
      // A message-only window is a valid handle that never appears on screen. It must be destroyed
      // on the thread that created it, so MainWindow has to live and die on the test's own thread.
      NARO_ImGui_hWnd = CreateWindowExW (0, wc.lpszClassName, L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }
    ~MainWindow (void)
    {
      DestroyWindow (NARO_ImGui_hWnd);
      NARO_ImGui_hWnd = saved;
    }
  };

  template <typename F>
  bool WaitFor (F f, int ms = 5000)
  {
    const auto until = std::chrono::steady_clock::now () + std::chrono::milliseconds (ms);
    while (!f ())
    {
      if (std::chrono::steady_clock::now () > until)
        return false;
      // A short sleep rather than a spin: on a loaded machine a spinning waiter starves
      // the worker it waits for.
      std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
  }

  // Mixes the record count with each record's pid, status and name length. The multiplication
  // makes the order count, and overflow wraps harmlessly because the sum is unsigned. Two
  // different sums for one slot prove that it changed in between.
  uint64_t Checksum (const monitor_slot_s& slot)
  {
    uint64_t sum = slot.records.size ();
    for (const monitored_process_s& r : slot.records)
      sum = sum * 1099511628211ull + r.pid * 31u + static_cast<uint32_t> (r.status) + r.name.size ();
    return sum;
  }
}

// Runs the real worker loop against the fake system in four stages: quick pauses and resumes, a
// reader that holds slots while scans go on, an exit out of a long sleep, and an exit out of idle.
// In the calls to NARO_Monitor_Wake, an interval of 0 pauses the scans and false as the second
// argument lets the worker go idle.
TEST (MonitorScanner, ExchangeUnderLoadWakeUpsAndExit)
{
  FakeScope f;
  NARO_Monitor_IncludeAll = true;
  for (DWORD pid = 200; pid < 230; ++pid)
    f.Add (pid, L"p.exe");
  MainWindow window;
  NARO_MonitorScanner scanner (&f.ctx, L"C:\\fake\\Orvane64.dll");
  NARO_Monitor_Wake (0, true);
  // std::thread copies its arguments, so the reference wrapper is needed for the worker to use
  // this very scanner. The second worker later takes over the same one.
  std::thread worker (NARO_Monitor_RunWorker, std::ref (scanner));

  // 1,000 pauses and resumes: each resume gives a scan within the bound.
  int missed = 0;
  for (int i = 0; i < 1000; ++i)
  {
    NARO_Monitor_Wake (0, true);
    // Read before the resume, so that a scan published at once after the wake still counts as new.
    const uint64_t before = NARO_Monitor_Publications ();
    NARO_Monitor_Wake (1, true);
    if (!WaitFor ([&] { return NARO_Monitor_Publications () > before; }, 2000))
      ++missed;
  }
  EXPECT_EQ (missed, 0);

  // A reader playing the GUI thread: the slot it reads never changes under it.
  std::atomic<bool> stop { false };
  std::atomic<int> torn { 0 }, reads { 0 };
  std::thread reader ([&] {
    while (!stop)
    {
      // The slot belongs to the reader until it takes another, so both checksums must agree. The
      // yields between them give the worker time to publish several scans and to overwrite the
      // slot if the exchange allowed it.
      const int s = NARO_Monitor_TakeLatestSlot ();
      const uint64_t a = Checksum (NARO_Monitor_Slot (s));
      for (int spin = 0; spin < 200; ++spin)
        std::this_thread::yield ();
      if (Checksum (NARO_Monitor_Slot (s)) != a)
        ++torn;
      ++reads;
    }
  });
  const uint64_t start = NARO_Monitor_Publications ();
  // The worker's scans differ from one another: processes come and go.
  for (int i = 0; i < 200; ++i)
  {
    const uint64_t before = NARO_Monitor_Publications ();
    // A failure here is recorded and the loop is left, rather than the test: returning with the
    // threads still joinable would end the whole process through std::terminate.
    if (!WaitFor ([&] { return NARO_Monitor_Publications () > before; }))
    {
      ADD_FAILURE () << "no scan within 5 s after scan " << i;
      break;   // the threads below still end
    }
    // Of the 30 processes, 200 to 229, ten are refused at each value and the ten change with every
    // step. Successive scans thus hold different pids, and a slot overwritten while being read
    // would change its checksum.
    f.system.generation = static_cast<uint64_t> (i + 1);
  }
  // The reader uses locals of this test by reference, so it is joined before the totals are read.
  stop = true;
  reader.join ();
  EXPECT_EQ (torn.load (), 0) << reads.load () << " reads over " << NARO_Monitor_Publications () - start << " scans";

  // The exit: a sleeping worker (long interval) and then an idle one end within the bound.
  // The count is read before the wake: a scan published between the wake and the read
  // would leave the worker asleep for the long interval with nothing more to publish.
  const uint64_t before = NARO_Monitor_Publications ();
  NARO_Monitor_Wake (60000, true);
  EXPECT_TRUE (WaitFor ([&] { return NARO_Monitor_Publications () > before; }));
  // Set before the join, since it is the request that the worker has to see. The worker is asleep
  // with a 60-second interval, so ending within the bound means that the sleep was cut short.
  NARO_ExitRequested = true;
  const auto t0 = std::chrono::steady_clock::now ();
  // The argument comes back as the result, here 7 and below 8, so that the caller can pass an exit
  // code through.
  EXPECT_EQ (NARO_LibraryThreads_JoinAtExit (7), 7);
  worker.join ();
  EXPECT_LT (std::chrono::steady_clock::now () - t0, std::chrono::milliseconds (NARO_LIBRARY_THREADS_EXIT_WAIT_MS));
  // The flag is global and must be clear before the next worker starts, or that worker would be
  // told to leave at once.
  NARO_ExitRequested = false;

  NARO_Monitor_Wake (0, false);
  std::thread idle (NARO_Monitor_RunWorker, std::ref (scanner));
  // The exit is not requested until the thread is counted as running; otherwise the join could
  // find nothing to wait for and the test would say nothing about an idle worker.
  ASSERT_TRUE (WaitFor ([] { return NARO_LibraryThreads_Running () > 0; }));
  ASSERT_TRUE (WaitFor ([&] { return !f.system.loaded; }));
  NARO_ExitRequested = true;
  EXPECT_EQ (NARO_LibraryThreads_JoinAtExit (8), 8);
  idle.join ();
  NARO_ExitRequested = false;
  EXPECT_FALSE (f.system.loaded) << "idle unloads the framework library";
}

TEST (MonitorScanner, TheSystemsOwnLayer)
{
  // Helper processes: one with the framework's global library loaded, one with a framework
  // copy loaded as DXGI.dll from its own folder.
  ovtest::ControllerScope scope (L"monitor-real");
  scope.InstallService ();
  NARO_InjectionContext& ctx = scope.Create ();
  const std::wstring game = ovtest::Wide (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_game.exe";
  const std::wstring localDir = scope.dir / L"local";
  CreateDirectoryW (localDir.c_str (), nullptr);
  // The copy has the file name of a system library but lies in its own folder, which is the case
  // that the scanner reports as Local.
  ASSERT_TRUE (CopyFileW ((scope.install + L"\\Orvane64.dll").c_str (), (localDir + L"\\DXGI.dll").c_str (), FALSE));
  ovtest::Process global, local;
  ASSERT_TRUE (global.start (game, scope.install + L"\\Orvane64.dll"));
  ASSERT_TRUE (local.start (game, localDir + L"\\DXGI.dll"));

  ASSERT_TRUE (NARO_NtProcess_Bind ());
  NARO_Monitor_EventTypeIndex = GetTypeIndexByName (L"Event");
  NARO_Monitor_IncludeAll = true;
  NARO_MonitorScanner scanner (&ctx, scope.install + L"\\Orvane64.dll");
  monitor_slot_s slot;
  // Gives -1 when the pid has no record, so the polling below can begin before the helpers are
  // visible.
  const auto status = [&] (DWORD pid) { const monitored_process_s* r = SlotRecord (slot, pid); return r != nullptr ? r->status : -1; };
  const auto t0 = std::chrono::steady_clock::now ();
  // The helpers need time to start and load their libraries, so the scan is repeated into the same
  // slot until both show the expected status or 20 seconds have passed.
  const bool seen = ovtest::WaitUntil ([&] {
    scanner.Scan (slot);
    return status (global.pid ()) == NARO_MonitorStatus_Stuck && status (local.pid ()) == NARO_MonitorStatus_Local;
  }, std::chrono::seconds (20));
  const auto until = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now () - t0);
  // The globals go back before the first assertion that can leave the test, so that a failure here
  // does not affect later ones.
  NARO_Monitor_IncludeAll = false;
  NARO_Monitor_EventTypeIndex = NARO_MONITOR_NO_TYPE_INDEX;
  EXPECT_TRUE (seen) << "global " << status (global.pid ()) << ", local " << status (local.pid ());
  std::cout << "[ measure  ] " << slot.records.size () << " processes, handle buffer " << scanner.HandleBufferSize ()
            << " bytes, " << until.count () << " ms until both were seen" << std::endl;
  const monitored_process_s* r = SlotRecord (slot, local.pid ());
  ASSERT_NE (r, nullptr);
  EXPECT_EQ (r->name, L"fixture_game.exe");
  // The expected architecture follows the test's own build, as the helper is built to match it.
  EXPECT_EQ (r->arch, sizeof (void*) == 8 ? "64-bit" : "32-bit");
  EXPECT_EQ (NARO_Monitor_ReadImagePath (local.pid ()), r->path);
  EXPECT_EQ (SlotRecord (slot, GetCurrentProcessId ()), nullptr);
}

TEST (MonitorScanner, TheSystemsOwnHandleTable)
{
  ovtest::ControllerScope scope (L"monitor-teardown");
  NARO_InjectionContext& ctx = scope.Create ();
  ovtest::Process teardown;
  // The helper is given the name of the event to hold. This process's id at the end keeps the name
  // apart from that of another test run on the same machine.
  ASSERT_TRUE (teardown.start (ovtest::Wide (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_teardown.exe",
                               L"Local\\OV_GlobalHookTeardown64_" + std::to_wstring (GetCurrentProcessId ())));
  ASSERT_TRUE (NARO_NtProcess_Bind ());
  NARO_Monitor_EventTypeIndex = GetTypeIndexByName (L"Event");
  // Leaving here needs no clean-up: the global already holds the no-index value, and the listing
  // option has not been changed yet.
  if (NARO_Monitor_EventTypeIndex.load () == NARO_MONITOR_NO_TYPE_INDEX)
    GTEST_SKIP () << "the object-type table does not name \"Event\" here";
  std::vector<uint8_t> probe (1 << 16);
  ULONG reported = 0;
  // The status is kept and judged further down, after the globals have been restored, because a
  // skip returns from the test.
  const NARO_NTSTATUS handles = NARO_NtProcess_SystemOps ().querySystemHandles (probe.data (), static_cast<ULONG> (probe.size ()), &reported);
  NARO_Monitor_IncludeAll = true;
  // The test puts no library at this path and the helper is started with an event name alone, so
  // the Inert status has to come from the handle table.
  NARO_MonitorScanner scanner (&ctx, L"C:\\missing\\Orvane64.dll");
  monitor_slot_s slot;
  int32_t examined = 0, status = -1;
  ovtest::WaitUntil ([&] {
    scanner.Scan (slot);
    const monitored_process_s* t = SlotRecord (slot, teardown.pid ());
    examined = t != nullptr ? t->handles : 0;
    status   = t != nullptr ? t->status : -1;
    return status == NARO_MonitorStatus_Inert;
  }, std::chrono::seconds (5));
  NARO_Monitor_IncludeAll = false;
  NARO_Monitor_EventTypeIndex = NARO_MONITOR_NO_TYPE_INDEX;
  // The checks go from the environment to the scanner. No handle table, or a table without the
  // helper's Event handles, means that nothing can be shown here and the test is skipped. Once at
  // least one handle was examined, anything but Inert is a real failure.
  if (handles < 0 && handles != NARO_STATUS_INFO_LENGTH_MISMATCH)
    GTEST_SKIP () << "the extended handle table is not available here (status 0x" << std::hex << handles << ")";
  if (examined == 0)
    GTEST_SKIP () << "the handle table lists none of the helper's handles under the Event type index here";
  EXPECT_EQ (status, NARO_MonitorStatus_Inert) << examined << " Event handles examined";
}
