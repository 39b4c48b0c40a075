// The library-load guard (see naro_load_guard.h).
//
// Matching looks at the file name only: a refusal of every path that merely contains the
// letters (a folder "...\Bertsson\...") would break codec, store and framework loads.
#include "naro_load_guard.h"

#include "naro_hooks.h"

namespace
{
  using LoadLibraryW_pfn   = HMODULE (WINAPI *)(LPCWSTR);
  using LoadLibraryExW_pfn = HMODULE (WINAPI *)(LPCWSTR, HANDLE, DWORD);
  using LoadLibraryA_pfn   = HMODULE (WINAPI *)(LPCSTR);
  using LoadLibraryExA_pfn = HMODULE (WINAPI *)(LPCSTR, HANDLE, DWORD);

  // Trampolines: the real functions, filled when the hooks are placed.  Until then (or
  // when a hook is absent) the detours call the functions directly.
  LoadLibraryW_pfn   s_LoadLibraryW   = nullptr;
  LoadLibraryExW_pfn s_LoadLibraryExW = nullptr;
  LoadLibraryA_pfn   s_LoadLibraryA   = nullptr;
  LoadLibraryExA_pfn s_LoadLibraryExA = nullptr;

  // The installed words; none until the guard is installed.
  std::span<const std::string_view> s_refused;

  // Loads that map no code bring no new import tables to patch.
  constexpr DWORD kDataOnlyFlags = LOAD_LIBRARY_AS_DATAFILE | 0x00000040 /* AS_DATAFILE_EXCLUSIVE */ |
                                   0x00000020 /* AS_IMAGE_RESOURCE */;

  template <typename Char>
  bool _IsRefused (std::basic_string_view<Char> name, std::span<const std::string_view> refused)
  {
    for (size_t i = name.size (); i-- > 0; )
      if (name [i] == Char ('\\') || name [i] == Char ('/'))
      {
        name.remove_prefix (i + 1);
        break;
      }
    auto lower = [] (unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    // Any word anywhere in the file name, in any case.
    for (std::string_view word : refused)
      for (size_t at = 0; at + word.size () <= name.size (); ++at)
      {
        bool match = true;
        for (size_t i = 0; i < word.size () && match; ++i)
          match = lower (static_cast<unsigned> (name [at + i])) == lower (static_cast<unsigned char> (word [i]));
        if (match)
          return true;
      }
    return false;
  }

  HMODULE _Refuse (void)
  {
    SetLastError (ERROR_MOD_NOT_FOUND);
    return nullptr;
  }

  // A module that loaded may have brought others; their import tables get the detours once
  // no other load is still running (see naro_hooks.cpp).
  template <typename Load>
  HMODULE _Load (DWORD flags, Load&& load)
  {
    NARO_Hooks_LoadStarting ();
    const HMODULE module = load ();
    const DWORD   error  = GetLastError ();
    NARO_Hooks_LoadReturned (module != nullptr && (flags & kDataOnlyFlags) == 0);
    SetLastError (error);
    return module;
  }
}

bool NARO_LoadGuard_IsRefused (std::wstring_view name, std::span<const std::string_view> refused) { return _IsRefused (name, refused); }
bool NARO_LoadGuard_IsRefused (std::string_view name,  std::span<const std::string_view> refused) { return _IsRefused (name, refused); }

HMODULE WINAPI NARO_LoadLibraryW_Detour (LPCWSTR name)
{
  if (name != nullptr && _IsRefused (std::wstring_view (name), s_refused))
    return _Refuse ();
  return _Load (0, [&] { return s_LoadLibraryW != nullptr ? s_LoadLibraryW (name) : LoadLibraryW (name); });
}

HMODULE WINAPI NARO_LoadLibraryExW_Detour (LPCWSTR name, HANDLE file, DWORD flags)
{
  if (name != nullptr && _IsRefused (std::wstring_view (name), s_refused))
    return _Refuse ();
  return _Load (flags, [&] { return s_LoadLibraryExW != nullptr ? s_LoadLibraryExW (name, file, flags) : LoadLibraryExW (name, file, flags); });
}

HMODULE WINAPI NARO_LoadLibraryA_Detour (LPCSTR name)
{
  if (name != nullptr && _IsRefused (std::string_view (name), s_refused))
    return _Refuse ();
  return _Load (0, [&] { return s_LoadLibraryA != nullptr ? s_LoadLibraryA (name) : LoadLibraryA (name); });
}

HMODULE WINAPI NARO_LoadLibraryExA_Detour (LPCSTR name, HANDLE file, DWORD flags)
{
  if (name != nullptr && _IsRefused (std::string_view (name), s_refused))
    return _Refuse ();
  return _Load (flags, [&] { return s_LoadLibraryExA != nullptr ? s_LoadLibraryExA (name, file, flags) : LoadLibraryExA (name, file, flags); });
}

void NARO_InstallLoadLibraryGuard (std::span<const std::string_view> refused)
{
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  s_refused = refused;
  const NARO_Hook_s hooks [] = {
    { L"kernel32.dll", "LoadLibraryW",   reinterpret_cast<void*> (&NARO_LoadLibraryW_Detour),   reinterpret_cast<void**> (&s_LoadLibraryW)   },
    { L"kernel32.dll", "LoadLibraryExW", reinterpret_cast<void*> (&NARO_LoadLibraryExW_Detour), reinterpret_cast<void**> (&s_LoadLibraryExW) },
    { L"kernel32.dll", "LoadLibraryA",   reinterpret_cast<void*> (&NARO_LoadLibraryA_Detour),   reinterpret_cast<void**> (&s_LoadLibraryA)   },
    { L"kernel32.dll", "LoadLibraryExA", reinterpret_cast<void*> (&NARO_LoadLibraryExA_Detour), reinterpret_cast<void**> (&s_LoadLibraryExA) },
  };
  // The result is not used: a hook that cannot be placed is simply absent.
  NARO_Hooks_Install (hooks, sizeof (hooks) / sizeof (hooks [0]));
}
