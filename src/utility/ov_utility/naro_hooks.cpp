// Redirect-by-pointer hooks (see naro_hooks.h).
//
// What must hold: a slot is only ever written while its page is made writable and is
// written with one atomic pointer store, so a thread calling through it sees either the
// old or the new target; modules are walked without taking the loader lock; only slots
// that still hold an original address are touched.  Without the loader lock another
// thread may unload a module of the walk's list at any moment: every page is checked to
// still belong to that module's image just before it is read.
#include "naro_hooks.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
  struct hook_entry_s
  {
    void* detour  = nullptr;
    void* target  = nullptr;  // where calls go without the hook (the detour calls on to it)
    void* export_ = nullptr;  // the export's own address (a jump stub, or the target itself)
  };

  SRWLOCK                   s_lock = SRWLOCK_INIT;
  std::vector<hook_entry_s> s_hooks;

  bool _WritePointer (void** slot, void* value)
  {
    DWORD old = 0;
    if (!VirtualProtect (slot, sizeof (void*), PAGE_READWRITE, &old))
      return false;
    InterlockedExchangePointer (slot, value);
    DWORD ignored = 0;
    VirtualProtect (slot, sizeof (void*), old, &ignored);
    FlushInstructionCache (GetCurrentProcess (), slot, sizeof (void*));
    return true;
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
  // base.  A module unloaded since the list was taken fails here instead of faulting.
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
            _WritePointer (slot, h.detour);
            break;
          }
      }
    }
  }

  void _PatchAll (void)
  {
    std::vector<HMODULE> modules (256);
    DWORD needed = 0;
    for (;;)
    {
      if (!EnumProcessModules (GetCurrentProcess (), modules.data (),
                               static_cast<DWORD> (modules.size () * sizeof (HMODULE)), &needed))
        return;
      if (needed <= modules.size () * sizeof (HMODULE))
        break;
      modules.resize (needed / sizeof (HMODULE) + 16);
    }
    modules.resize (needed / sizeof (HMODULE));
    // No call here may take the loader lock: a detour runs this inside a DllMain's load,
    // and another thread waiting for the loader lock while holding s_lock would deadlock.
    for (HMODULE m : modules)
      _PatchModule (m);
  }
}

bool NARO_Hooks_Install (const NARO_Hook_s* hooks, size_t count)
{
  AcquireSRWLockExclusive (&s_lock);
  bool all = true;
  const size_t first = s_hooks.size ();
  for (size_t i = 0; i < count; ++i)
  {
    const NARO_Hook_s& h = hooks [i];
    HMODULE module = GetModuleHandleW (h.module);
    void* fn = (module != nullptr) ? reinterpret_cast<void*> (GetProcAddress (module, h.function)) : nullptr;
    if (fn == nullptr)
    {
      all = false;
      continue;
    }
    hook_entry_s entry;
    entry.detour  = h.detour;
    entry.export_ = fn;
    void** stub = _StubSlot (module, fn);
    entry.target = (stub != nullptr) ? *stub : fn;
    *h.original = entry.target;
    s_hooks.push_back (entry);
    if (stub != nullptr)
      _WritePointer (stub, h.detour);
  }
  _PatchAll ();
  const bool placed = all && s_hooks.size () > first;
  ReleaseSRWLockExclusive (&s_lock);
  return placed;
}

void NARO_Hooks_PatchLoadedModules (void)
{
  AcquireSRWLockExclusive (&s_lock);
  if (!s_hooks.empty ())
    _PatchAll ();
  ReleaseSRWLockExclusive (&s_lock);
}
