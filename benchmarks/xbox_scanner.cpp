// The Xbox scanner at scale: 500 packages in the repository, each with a manifest whose
// names are ms-resource references, scanned with a cold name cache (every reference
// resolved) and a warm one.  Runs in a temp folder and a temp data folder; the repository
// keys it makes (HKLM, 64-bit view) are removed at the end.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stores/Xbox/xbox_library.h>
#include <utility/ov_utility/naro_path_cache.h>

namespace
{
  constexpr int kPackages = 500;
  // Every package key sits below this one group, so cleanup is a single tree delete. It is
  // initialised before main and World's static on first use, so it outlives the destructor that
  // reads it.
  const std::wstring kGroup = std::wstring (NARO_Xbox_RepositoryKey) + L"NaroBench";

  // A fixed answer keeps the cost of real resource lookup out of the figures. _TRUNCATE cuts the
  // text to fit chars, terminator included.
  HRESULT Resolve (const wchar_t*, wchar_t* out, UINT chars)
  {
    wcsncpy_s (out, chars, L"Resolved Title", _TRUNCATE);
    return S_OK;
  }
  LONG NoFamily (const wchar_t*, UINT32*, wchar_t*) { return ERROR_NOT_SUPPORTED; }

  struct world_s
  {
    std::wstring root;

    world_s (void)
    {
      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      root = std::wstring (temp) + L"naro_bench_xbox";
      std::filesystem::create_directories (std::filesystem::path (root + L"\\Data\\Assets\\Cache"));
      // The data folder is process-wide state and must be set before the first scan; the cold
      // benchmark deletes the name cache file from this same folder.
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, (root + L"\\Data").c_str ());
      for (int i = 0; i < kPackages; ++i)
      {
        const std::string  n    = std::to_string (i);
        const std::wstring game = root + L"\\Games\\P" + std::to_wstring (i);
        std::filesystem::create_directories (std::filesystem::path (game));
        std::ofstream (std::filesystem::path (game + L"\\appxmanifest.xml"))
          << "<Package><Identity Name=\"Bench.Game" << n << "\" ProcessorArchitecture=\"x64\"/>"
          << "<Properties><DisplayName>ms-resource:Title</DisplayName></Properties><Applications>"
          << "<Application Id=\"App\" Executable=\"Game.exe\"><uap:VisualElements DisplayName=\"ms-resource:AppName\"/></Application>"
          << "</Applications></Package>";
        std::ofstream (std::filesystem::path (game + L"\\MicrosoftGame.config"))
          << "<Game><StoreId>9N" << n << "</StoreId><ExecutableList><Executable Name=\"bin\\Game.exe\" Id=\"App\"/></ExecutableList></Game>";
        HKEY h = nullptr;
        if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, (kGroup + L"\\E" + std::to_wstring (i)).c_str (), 0, nullptr, 0,
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h, nullptr) != ERROR_SUCCESS)
          continue;
        // A package full name: name, version, architecture, an empty resource id and the publisher
        // id. For i = 7 it starts with Bench.Game7, the Identity name in that folder's manifest.
        const std::wstring full = L"Bench.Game" + std::to_wstring (i) + L"_1.0.0.0_x64__8wekyb3d8bbwe";
        const std::wstring path = L"\\\\?\\" + game;
        RegSetValueExW (h, L"Package", 0, REG_SZ, reinterpret_cast<const BYTE*> (full.c_str ()), static_cast<DWORD> ((full.size () + 1) * 2));
        RegSetValueExW (h, L"Root", 0, REG_SZ, reinterpret_cast<const BYTE*> (path.c_str ()), static_cast<DWORD> ((path.size () + 1) * 2));
        RegCloseKey (h);
      }
      const naro_xbox_platform_s platform { Resolve, NoFamily };
      NARO_Xbox_SetPlatform (&platform);
    }
    ~world_s (void)
    {
      NARO_Xbox_SetPlatform (nullptr);
      HKEY h = nullptr;
      // Opening and deleting must name the 64-bit view, as creation did; a 32-bit build would
      // otherwise be directed to the other view.
      if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, kGroup.c_str (), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &h) == ERROR_SUCCESS)
      {
        RegDeleteTreeW (h, nullptr);
        RegCloseKey (h);
      }
      RegDeleteKeyExW (HKEY_LOCAL_MACHINE, kGroup.c_str (), KEY_WOW64_64KEY, 0);
      std::error_code ec;
      std::filesystem::remove_all (std::filesystem::path (root), ec);
    }
  };

  world_s& World (void)
  {
    static world_s w;
    return w;
  }

  void BM_ScanColdNameCache (benchmark::State& state)
  {
    World ();
    for (auto _ : state)
    {
      state.PauseTiming ();
      NARO_Xbox_ResetNameCache ();
      // The saved file goes as well as the names in memory, so neither can serve the next scan.
      // The result is ignored because the file may not exist yet.
      DeleteFileW ((World ().root + L"\\Data\\Assets\\Cache\\xbox-names.json").c_str ());
      state.ResumeTiming ();
      app_list_t list;
      NARO_Xbox_GetInstalledAppIDs (list);
      benchmark::DoNotOptimize (list.size ());
    }
  }
  // The fixed count limits a run to three scans of the whole repository instead of letting the
  // library choose how many to make.
  BENCHMARK (BM_ScanColdNameCache)->Unit (benchmark::kMillisecond)->Iterations (3);

  void BM_ScanWarmNameCache (benchmark::State& state)
  {
    World ();
    // This untimed scan fills the cache, so the warm figure doesn't depend on the cold benchmark
    // having run first, for example under a filter.
    app_list_t first;
    NARO_Xbox_GetInstalledAppIDs (first);
    for (auto _ : state)
    {
      // The list is new for each pass, so its size reflects one scan and doesn't grow across
      // iterations.
      app_list_t list;
      NARO_Xbox_GetInstalledAppIDs (list);
      benchmark::DoNotOptimize (list.size ());
    }
  }
  BENCHMARK (BM_ScanWarmNameCache)->Unit (benchmark::kMillisecond)->Iterations (3);
}

BENCHMARK_MAIN ();
