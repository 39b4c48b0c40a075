// naro_hooks: a small redirect-by-pointer hook layer (no code patching).
//
// A hooked function is redirected in two places, both plain pointers:
//   - the pointer an export's jump stub jumps through ("jmp [slot]", as kernel32's
//     forwarding stubs are built), so callers that reach the export itself go to the
//     detour;
//   - the import-table slots of loaded modules that hold the function's address.
// Modules loaded later are covered by the library-load detours: each load is bracketed by
// NARO_Hooks_LoadStarting and NARO_Hooks_LoadReturned, and the load that returns last
// walks every module then, so no module is patched while its load is still running.  A hook that cannot be placed is simply absent.  Hooks
// are never removed.
#pragma once

#include <cstddef>

struct NARO_Hook_s
{
  const wchar_t* module;    // "kernel32.dll"
  const char*    function;  // "LoadLibraryW"
  void*          detour;
  void**         original;  // receives the address the detour calls on to
};

// Places the hooks; true when at least one redirect of every hook was placed.  The
// originals are set before any redirect is visible.
bool NARO_Hooks_Install (const NARO_Hook_s* hooks, size_t count);

// Points every import slot of every loaded module that still holds an original function
// at its detour, unless a load is in flight (then its return walks).  Idempotent; safe
// from any thread.
void NARO_Hooks_PatchLoadedModules (void);

// A library load through a detour begins; it returned (walk: the load may have mapped
// code, so the last load to return walks the modules).  Every LoadStarting is matched by
// one LoadReturned on the same thread.
void NARO_Hooks_LoadStarting (void);
void NARO_Hooks_LoadReturned (bool walk);
