// Redirect-by-pointer hooks (see naro_hooks.h).
//
// What must hold: a slot is only ever written while its page is made writable and is
// written with one atomic pointer store, so a thread calling through it sees either the
// old or the new target; only slots that still hold an original address are touched.
//
// Another thread may free a module of the walk's list at any moment.  So every module is
// pinned (its reference count raised) before its tables are read, and let go after: one
// freed before it could be pinned is skipped, and none is unmapped while it is read or
// written.  Pinning takes the loader lock, and a detour runs the walk from inside a
// DllMain's load, with the loader lock held; so no call that may take the loader lock is
// made while s_lock is held, in either direction.  Walks only read the hook list and take
// s_lock shared: loads on several threads walk at once instead of queueing behind each
// other; slot writes, which toggle page protection, take s_write one at a time.
//
// A module whose load has not returned is never patched: the loader writes its import
// table itself, toggling that page's protection, and a write of ours in between could be
// lost or leave the page with the wrong protection.  So a walk runs only while no load
// through the detours is in flight: the load that returns last walks for all of them, and
// a walk whose module list was taken while one was in flight is dropped (the last load
// to return walks instead).
#include "naro_hooks.h"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../ov_log/ov_log.h"

namespace
{
  struct hook_entry_s
  {
    void* detour  = nullptr;
    void* target  = nullptr;  // where calls go without the hook (the detour calls on to it)
    void* export_ = nullptr;  // the export's own address (a jump stub, or the target itself)
  };

  SRWLOCK                   s_lock  = SRWLOCK_INIT;  // s_hooks: exclusive to change, shared to walk
  SRWLOCK                   s_write = SRWLOCK_INIT;  // one slot write at a time
  std::vector<hook_entry_s> s_hooks;
  std::atomic<long>         s_loadsInFlight { 0 };      // loads through the detours not yet returned
  std::atomic<bool>         s_walkPending   { false };  // a walk waits for the loads in flight

  // How often a failed module listing is tried before the walk gives up.
  constexpr int kEnumModulesTries = 3;

  // The writable form of a page's protection that keeps its execute bit: code that runs
  // from the slot's page goes on running while the slot is written.
  DWORD _WritableForm (DWORD protect)
  {
    const DWORD base = protect & 0xFF;
    const bool  exec = base == PAGE_EXECUTE || base == PAGE_EXECUTE_READ || base == PAGE_EXECUTE_READWRITE ||
                       base == PAGE_EXECUTE_WRITECOPY;
    return (exec ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE) | (protect & ~0xFFu & ~static_cast<DWORD> (PAGE_GUARD));
  }

  // Stores value in slot when it still holds expected (any value when expected is null).
  // Two walks may find the same slot: the second finds it written and leaves it.
  bool _WritePointer (void** slot, void* value, void* expected = nullptr)
  {
    AcquireSRWLockExclusive (&s_write);
    bool written = false;
    DWORD old = 0;
    MEMORY_BASIC_INFORMATION page { };
    if ((expected == nullptr || *slot == expected) && VirtualQuery (slot, &page, sizeof (page)) == sizeof (page) &&
        VirtualProtect (slot, sizeof (void*), _WritableForm (page.Protect), &old))
    {
      InterlockedExchangePointer (slot, value);
      DWORD ignored = 0;
      VirtualProtect (slot, sizeof (void*), old, &ignored);
      FlushInstructionCache (GetCurrentProcess (), slot, sizeof (void*));
      written = true;
    }
    ReleaseSRWLockExclusive (&s_write);
    return written;
  }

  bool _InModule (HMODULE module, const void* p, size_t size)
  {
    MODULEINFO info { };
    if (!GetModuleInformation (GetCurrentProcess (), module, &info, sizeof (info)))
      return false;
    const auto base = reinterpret_cast<uintptr_t> (info.lpBaseOfDll);
    const auto at   = reinterpret_cast<uintptr_t> (p);
    return at >= base && at + size <= base + info.SizeOfImage;
  }

  // The pointer slot a jump stub at fn jumps through, or null when fn is no such stub.
  //   x64: [48] FF 25 disp32        jmp qword ptr [rip+disp32]
  //   x86: [8B FF 55 8B EC 5D] FF 25 addr32   jmp dword ptr [addr32]
  void** _StubSlot (HMODULE module, void* fn)
  {
    const auto* code = static_cast<const uint8_t*> (fn);
    if (!_InModule (module, code, 16))
      return nullptr;
    size_t at = 0;
#if defined(_WIN64)
    if (code [0] == 0x48)
      at = 1;
    if (code [at] != 0xFF || code [at + 1] != 0x25)
      return nullptr;
    int32_t disp;
    memcpy (&disp, code + at + 2, sizeof (disp));
    void** slot = reinterpret_cast<void**> (const_cast<uint8_t*> (code + at + 6 + disp));
#else
    static const uint8_t prologue [] = { 0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D };
    if (memcmp (code, prologue, sizeof (prologue)) == 0)
      at = sizeof (prologue);
    if (code [at] != 0xFF || code [at + 1] != 0x25)
      return nullptr;
    void** slot;
    memcpy (&slot, code + at + 2, sizeof (slot));
#endif
    return _InModule (module, slot, sizeof (void*)) ? slot : nullptr;
  }

  // True when [p, p + size) lies in committed, readable pages of the image mapped at
  // base: a table that points outside its own image is not followed.
  bool _Readable (const uint8_t* base, const void* p, size_t size)
  {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    uintptr_t       at  = reinterpret_cast<uintptr_t> (p);
    const uintptr_t end = at + size;
    if (end < at)
      return false;
    while (at < end)
    {
      MEMORY_BASIC_INFORMATION info;
      if (VirtualQuery (reinterpret_cast<const void*> (at), &info, sizeof (info)) != sizeof (info) ||
          info.State != MEM_COMMIT || info.Type != MEM_IMAGE || info.AllocationBase != base ||
          (info.Protect & kReadable) == 0 || (info.Protect & PAGE_GUARD) != 0)
        return false;
      at = reinterpret_cast<uintptr_t> (info.BaseAddress) + info.RegionSize;
    }
    return true;
  }

  // Import slots of one module holding an original address get the detour.
  void _PatchModule (HMODULE module)
  {
    auto* base = reinterpret_cast<uint8_t*> (module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    if (! _Readable (base, dos, sizeof (*dos)) || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0)
      return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos->e_lfanew);
    if (! _Readable (base, nt, sizeof (*nt)) || nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
      return;
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory [IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0 || dir.Size == 0)
      return;
    const uint32_t imageSize = nt->OptionalHeader.SizeOfImage;
    constexpr uintptr_t kPage = 4096;
    for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*> (base + dir.VirtualAddress);
         _Readable (base, desc, sizeof (*desc)) && desc->Name != 0 && desc->FirstThunk != 0 &&
         desc->FirstThunk < imageSize; ++desc)
    {
      auto** slot = reinterpret_cast<void**> (base + desc->FirstThunk);
      for (bool readable = _Readable (base, slot, sizeof (void*)); readable && *slot != nullptr;
           ++slot, readable = (reinterpret_cast<uintptr_t> (slot) % kPage) != 0 || _Readable (base, slot, sizeof (void*)))
      {
        void* value = *slot;
        for (const hook_entry_s& h : s_hooks)
          if (value == h.target || value == h.export_)
          {
            _WritePointer (slot, h.detour, value);
            break;
          }
      }
    }
  }

  // The loaded modules, each pinned; a module freed before it could be pinned is left out.
  std::vector<HMODULE> _PinLoadedModules (void)
  {
    std::vector<HMODULE> modules (256);
    DWORD needed = 0;
    // The listing can fail while another thread changes the module list under it: tried
    // again a few times before this walk is given up.
    for (int failures = 0; ; )
    {
      if (!EnumProcessModules (GetCurrentProcess (), modules.data (),
                               static_cast<DWORD> (modules.size () * sizeof (HMODULE)), &needed))
      {
        if (++failures < kEnumModulesTries)
          continue;
        const DWORD error = GetLastError ();
        LOG_WARNING << "[Hooks] The loaded modules could not be listed (error " << error
                    << "); their import tables are not patched this time.";
        SetLastError (error);
        return { };
      }
      if (needed <= modules.size () * sizeof (HMODULE))
        break;
      modules.resize (needed / sizeof (HMODULE) + 16);
    }
    modules.resize (needed / sizeof (HMODULE));
    size_t kept = 0;
    for (HMODULE m : modules)
    {
      // By address: a handle freed meanwhile names no module any more (or, mapped again,
      // the module now there) and is never looked up as a name.
      HMODULE held = nullptr;
      if (GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR> (m), &held) &&
          held != nullptr)
        modules [kept++] = held;
    }
    modules.resize (kept);
    return modules;
  }

  void _Unpin (const std::vector<HMODULE>& modules)
  {
    for (HMODULE m : modules)
      FreeLibrary (m);
  }

  void _PatchModules (const std::vector<HMODULE>& modules)
  {
    for (HMODULE m : modules)
      _PatchModule (m);
  }
}

bool NARO_Hooks_Install (const NARO_Hook_s* hooks, size_t count)
{
  // Resolved before s_lock is taken: a lookup may take the loader lock.
  struct resolved_s
  {
    const NARO_Hook_s* hook;
    void*              fn;
    void**             stub;
  };
  std::vector<resolved_s> found;
  bool all = true;
  for (size_t i = 0; i < count; ++i)
  {
    HMODULE module = GetModuleHandleW (hooks [i].module);
    void* fn = (module != nullptr) ? reinterpret_cast<void*> (GetProcAddress (module, hooks [i].function)) : nullptr;
    if (fn == nullptr)
      all = false;
    else
      found.push_back ({ &hooks [i], fn, _StubSlot (module, fn) });
  }
  const std::vector<HMODULE> pinned = _PinLoadedModules ();

  AcquireSRWLockExclusive (&s_lock);
  for (const resolved_s& r : found)
  {
    hook_entry_s entry;
    entry.detour  = r.hook->detour;
    entry.export_ = r.fn;
    entry.target  = (r.stub != nullptr) ? *r.stub : r.fn;
    *r.hook->original = entry.target;
    s_hooks.push_back (entry);
    if (r.stub != nullptr)
      _WritePointer (r.stub, r.hook->detour);
  }
  _PatchModules (pinned);
  ReleaseSRWLockExclusive (&s_lock);

  _Unpin (pinned);
  return all && !found.empty ();
}

void NARO_Hooks_PatchLoadedModules (void)
{
  AcquireSRWLockShared (&s_lock);
  const bool any = !s_hooks.empty ();
  ReleaseSRWLockShared (&s_lock);
  if (!any)
    return;
  for (;;)
  {
    if (s_loadsInFlight.load () == 0)
    {
      const std::vector<HMODULE> pinned = _PinLoadedModules ();
      // A load that began before the list was taken may have put its unfinished module in
      // it: the list is dropped.  One that begins later adds nothing to this list.
      const bool settled = s_loadsInFlight.load () == 0;
      if (settled)
      {
        AcquireSRWLockShared (&s_lock);
        _PatchModules (pinned);
        ReleaseSRWLockShared (&s_lock);
      }
      _Unpin (pinned);
      if (settled)
        return;
    }
    // A load is in flight: the last one to return walks.  When it returned before it could
    // see the request, the request is taken back here and the walk tried again.
    s_walkPending.store (true);
    if (s_loadsInFlight.load () != 0 || ! s_walkPending.exchange (false))
      return;
  }
}

void NARO_Hooks_LoadStarting (void)
{
  s_loadsInFlight.fetch_add (1);
}

void NARO_Hooks_LoadReturned (bool walk)
{
  if (walk)
    s_walkPending.store (true);
  if (s_loadsInFlight.fetch_sub (1) == 1 && s_walkPending.exchange (false))
    NARO_Hooks_PatchLoadedModules ();
}
