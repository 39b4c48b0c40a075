// The library-load guard: the two overlay modules are refused through every loading
// function, called directly and from a module loaded later; everything else loads.
#include <gtest/gtest.h>

#include <windows.h>

#include <harness/harness.h>
#include <utility/ov_utility/naro_hooks.h>
#include <utility/ov_utility/naro_load_guard.h>

#include <atomic>
#include <thread>

namespace
{
  std::wstring FixtureDir (void) { return ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures"; }

  using Load_pfn = HMODULE (*)(int which, const wchar_t* name, DWORD* error);

  // The calls go through this test module's own import slots, which is the direct route;
  // fixture_loader makes the same calls from its own table. The numbering of which matches the
  // functions array in the test below: 0 is LoadLibraryW, 1 LoadLibraryExW, 2 LoadLibraryA,
  // anything else LoadLibraryExA.
  HMODULE LoadDirect (int which, const std::wstring& name, DWORD* error)
  {
    // Each wide character is cut to one char, so the two A calls name the same file only for ASCII
    // paths.
    std::string narrow (name.begin (), name.end ());
    // A successful load need not reset the last error, so clearing it keeps an older code from
    // being reported as this call's result. For the same reason it is read right after the switch.
    SetLastError (0);
    HMODULE m = nullptr;
    switch (which)
    {
      case 0:  m = LoadLibraryW (name.c_str ()); break;
      case 1:  m = LoadLibraryExW (name.c_str (), nullptr, 0); break;
      case 2:  m = LoadLibraryA (narrow.c_str ()); break;
      default: m = LoadLibraryExA (narrow.c_str (), nullptr, 0); break;
    }
    *error = GetLastError ();
    return m;
  }

  // The import-table slot through which module calls dll!function, or null.
  void** ImportSlot (HMODULE module, const char* dll, const char* function)
  {
    // A module handle is the address the image is mapped at, so every relative address in its
    // headers becomes a pointer by adding base.
    auto* base = reinterpret_cast<uint8_t*> (module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + reinterpret_cast<const IMAGE_DOS_HEADER*> (base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory [IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*> (base + dir.VirtualAddress); desc->Name != 0; ++desc)
    {
      // Import tables spell DLL names in any case. A descriptor without OriginalFirstThunk has no
      // separate name list, and once the loader has filled in the addresses its names can no
      // longer be read, so it is passed over.
      if (_stricmp (reinterpret_cast<const char*> (base + desc->Name), dll) != 0 || desc->OriginalFirstThunk == 0)
        continue;
      // Two parallel arrays: names keeps the imported names after loading, slots holds the
      // resolved addresses the code calls through. Index i is the same function in both.
      const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*> (base + desc->OriginalFirstThunk);
      auto**      slots = reinterpret_cast<void**> (base + desc->FirstThunk);
      // A zero entry ends the list. The ordinal test must come first, because an import by ordinal
      // holds a number there and not the address of a name.
      for (size_t i = 0; names [i].u1.AddressOfData != 0; ++i)
        if (! IMAGE_SNAP_BY_ORDINAL (names [i].u1.Ordinal) &&
            strcmp (reinterpret_cast<const IMAGE_IMPORT_BY_NAME*> (base + names [i].u1.AddressOfData)->Name, function) == 0)
          return &slots [i];
    }
    return nullptr;
  }

  // The guard and the directory of copies are set up once and shared by the suite's tests.
  // Teardown deletes the directory object but does not remove the guard, so it stays in force for
  // whatever runs later in the process.
  class NaroLoadGuard : public testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      NARO_InstallLoadLibraryGuard (NARO_LOAD_GUARD_OVERLAYS);
      s_dir = new ovtest::TempDir (L"guard");
      const std::wstring plain = FixtureDir () + L"\\fixture_plain.dll";
      CreateDirectoryW ((*s_dir / L"Bertsson").c_str (), nullptr);
      // Every copy has the same contents, so only the name can decide the outcome. The files do
      // exist, so a "module not found" error cannot come from a missing file.
      for (const wchar_t* name : { L"RTSSHooks64.dll", L"gameoverlayrenderer64.dll", L"GameOverlayRenderer.dll",
                                   L"plain.dll", L"Bertsson\\plain.dll", L"rtss_copy.dll" })
        ASSERT_TRUE (ovtest::CopyFileTo (plain, *s_dir / name));
    }
    static void TearDownTestSuite (void) { delete s_dir; s_dir = nullptr; }
    static ovtest::TempDir* s_dir;
  };
  ovtest::TempDir* NaroLoadGuard::s_dir = nullptr;
}

TEST (NaroLoadGuardMatch, LooksAtTheFileNameOnly)
{
  struct Case { const wchar_t* name; bool refused; const char* why; };
  const Case cases [] = {
    { L"RTSSHooks64.dll",                         true,  "the RivaTuner overlay hooks" },
    { L"rtsshooks.dll",                           true,  "any case" },
    { L"C:\\Program Files\\RTSS\\RTSSHooks.dll",  true,  "full path" },
    { L"GameOverlayRenderer64.dll",               true,  "Steam's overlay" },
    { L"c:/steam/GAMEOVERLAYRENDERER.dll",        true,  "forward slash, upper case" },
    { L"C:\\Games\\Bertsson\\plain.dll",          false, "letters of RTSS inside a folder name" },
    { L"C:\\RTSS\\plain.dll",                     false, "a folder named RTSS" },
    { L"myRTSS.dll",                              true,  "inside the file name" },
    { L"steam_gameoverlayrenderer_copy.dll",      true,  "inside the file name, lower case" },
    { L"C:\\Bertsson\\x.dll",                     false, "the letters in a folder, the file plain" },
    { L"bertsson.dll",                            true,  "the letters inside the file name" },
    { L"RTS.dll",                                 false, "shorter than the word" },
    { L"",                                        false, "empty" },
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ (NARO_LoadGuard_IsRefused (std::wstring_view (c.name)), c.refused) << c.why;
    const std::wstring w (c.name);
    // The temporary string lives until the end of the full expression, so the view into it stays
    // valid during the call.
    EXPECT_EQ (NARO_LoadGuard_IsRefused (std::string_view (std::string (w.begin (), w.end ()))), c.refused) << c.why;
  }
}

TEST (NaroLoadGuardMatch, TheProgramsWordsDecide)
{
  constexpr std::string_view kWords [] = { "Overlay" };
  EXPECT_TRUE  (NARO_LoadGuard_IsRefused (std::wstring_view (L"C:\\x\\MyOVERLAY64.dll"), kWords));
  EXPECT_FALSE (NARO_LoadGuard_IsRefused (std::wstring_view (L"RTSSHooks64.dll"), kWords)) << "only the given words count";
  EXPECT_FALSE (NARO_LoadGuard_IsRefused (std::string_view ("Overlay\\plain.dll"), kWords)) << "a folder never counts";
  // An empty list refuses nothing, not even a name the default words refuse.
  EXPECT_FALSE (NARO_LoadGuard_IsRefused (std::wstring_view (L"RTSSHooks64.dll"), std::span<const std::string_view> ()));
}

// Six files, four functions and two routes make 48 loads.
TEST_F (NaroLoadGuard, RefusesOverlaysThroughEveryFunctionAndRoute)
{
  // The caller library is loaded after the guard: its import table is patched on load.
  HMODULE caller = LoadLibraryW ((FixtureDir () + L"\\fixture_loader.dll").c_str ());
  ASSERT_NE (caller, nullptr);
  auto viaLibrary = reinterpret_cast<Load_pfn> (reinterpret_cast<void*> (GetProcAddress (caller, "Fixture_Load")));
  ASSERT_NE (viaLibrary, nullptr);

  struct Case { const wchar_t* file; bool refused; };
  const Case cases [] = {
    { L"RTSSHooks64.dll", true }, { L"gameoverlayrenderer64.dll", true }, { L"GameOverlayRenderer.dll", true },
    { L"plain.dll", false }, { L"Bertsson\\plain.dll", false }, { L"rtss_copy.dll", true },
  };
  const char* functions [] = { "LoadLibraryW", "LoadLibraryExW", "LoadLibraryA", "LoadLibraryExA" };
  for (const Case& c : cases)
    for (int which = 0; which < 4; ++which)
      for (int route = 0; route < 2; ++route)
      {
        SCOPED_TRACE (testing::Message () << functions [which] << (route ? " via fixture_loader " : " direct ")
                                          << std::string (c.file, c.file + wcslen (c.file)));
        const std::wstring path = *s_dir / c.file;
        DWORD error = 0;
        HMODULE m = route ? viaLibrary (which, path.c_str (), &error) : LoadDirect (which, path, &error);
        if (c.refused)
        {
          EXPECT_EQ (m, nullptr);
          // A refusal looks to the caller like an ordinary missing DLL.
          EXPECT_EQ (error, static_cast<DWORD> (ERROR_MOD_NOT_FOUND));
        }
        else
        {
          EXPECT_NE (m, nullptr) << "error " << error;
          // Loading a path that is still loaded only raises its reference count, so freeing here
          // lets the next function or route load the file afresh.
          if (m != nullptr)
            FreeLibrary (m);
        }
      }
  // viaLibrary points into this library, so it is freed only after the last call.
  FreeLibrary (caller);
}

// Every load walks the import tables of all loaded modules, without the loader lock, while
// other threads load and unload theirs: a module unloaded after the walk listed it is
// skipped, never read.  Two threads load and free their own copies; a third walks.
TEST_F (NaroLoadGuard, ModulesUnloadedWhileTheTablesAreWalkedAreSkipped)
{
  std::atomic<bool> failed { false };
  auto churn = [&] (const std::wstring& path) {
    for (int i = 0; i < 300; ++i)
    {
      HMODULE m = LoadLibraryW (path.c_str ());
      if (m == nullptr)
      {
        failed = true;
        return;
      }
      FreeLibrary (m);
    }
  };
  std::atomic<bool> done { false };
  std::thread walker ([&] { while (! done) NARO_Hooks_PatchLoadedModules (); });
  // The two paths are separate files and so separate modules: neither thread's reference keeps the
  // other's copy mapped, and each FreeLibrary can really unload.
  std::thread a (churn, *s_dir / L"plain.dll");
  std::thread b (churn, *s_dir / L"Bertsson\\plain.dll");
  a.join ();
  b.join ();
  // Set only after both loading threads have ended, so the walker keeps walking throughout their
  // loops.
  done = true;
  walker.join ();
  EXPECT_FALSE (failed) << "every copy loaded";
}

// A module is patched only once its load, and every other load still running, has
// returned: the loader may still be writing the import tables of a module in the list.
// The test plays a load still running on another thread; a walk asked meanwhile waits
// too, and the last load to return walks even when it failed.
TEST_F (NaroLoadGuard, ModulesArePatchedOnlyOnceEveryLoadHasReturned)
{
  // A copy under its own name is a new module, with import slots no earlier walk has patched.
  const std::wstring path = *s_dir / L"late_loader.dll";
  ASSERT_TRUE (ovtest::CopyFileTo (FixtureDir () + L"\\fixture_loader.dll", path));
  void* const detour = reinterpret_cast<void*> (&NARO_LoadLibraryW_Detour);

  // Stands for the other load and stays open until LoadReturned below, so the real load that
  // follows is not the last to return.
  NARO_Hooks_LoadStarting ();
  HMODULE late = LoadLibraryW (path.c_str ());
  ASSERT_NE (late, nullptr);
  void** slot = ImportSlot (late, "kernel32.dll", "LoadLibraryW");
  ASSERT_NE (slot, nullptr);
  EXPECT_NE (*slot, detour) << "patched while another load was still running";
  NARO_Hooks_PatchLoadedModules ();
  EXPECT_NE (*slot, detour) << "a walk asked meanwhile waits for the load in flight";
  // Closes the load opened above, reporting it as failed. The same slot is then read again and
  // must have changed.
  NARO_Hooks_LoadReturned (false);
  EXPECT_EQ (*slot, detour) << "the last load to return walks";
  // slot points into this module and is invalid from here on.
  FreeLibrary (late);
}
