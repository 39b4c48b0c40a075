// The Steam library at scale: listing 5,000 app manifests in one library and reading
// every game's name, without a manifest cache (every manifest read from disk) and with
// one; and the user-configuration tree reader on a generated 20 MB localconfig.vdf.
// Runs in a temp Steam folder and a temp data folder.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include <stores/Steam/steam_kvtree.h>
#include <stores/Steam/steam_library.h>
#include <utility/games/naro_app_record.h>
#include <utility/ov_utility/naro_path_cache.h>

namespace
{
  constexpr int kManifests = 5000;

  // Paths the benchmarks share: the Steam folder handed to NARO_SteamLibrary, and the manifest
  // cache file that the cold benchmark deletes between passes.
  struct world_s
  {
    std::wstring steam;
    std::wstring cacheFile;
  };

  // CREATE_ALWAYS truncates a file left by an earlier run, so a rerun starts from the same
  // contents. True comes back only if the whole text was written; a short write counts as failure.
  bool WriteText (const std::wstring& path, const std::string& text)
  {
    HANDLE f = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
      return false;
    DWORD written = 0;
    const BOOL ok = WriteFile (f, text.data (), static_cast<DWORD> (text.size ()), &written, nullptr);
    CloseHandle (f);
    return ok && written == text.size ();
  }

  // The lambda runs on the first call only, so callers call World before their timed loop to keep
  // the making of 5,000 files out of the measurement. The object is never deleted, so the
  // reference stays valid until the process ends.
  const world_s& World (void)
  {
    static world_s* w = [] {
      auto*   out = new world_s ();
      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      const std::wstring root = std::wstring (temp) + L"naro_bench_steam";
      out->steam = root + L"\\Steam";
      // Parents come before children because CreateDirectoryW makes one level at a time; the empty
      // entry makes the root itself. A folder that already exists just makes the call fail, which
      // does no harm here.
      for (const wchar_t* dir : { L"", L"\\Steam", L"\\Steam\\steamapps", L"\\Data", L"\\Data\\Assets", L"\\Data\\Assets\\Cache" })
        CreateDirectoryW ((root + dir).c_str (), nullptr);
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, (root + L"\\Data").c_str ());
      out->cacheFile = root + L"\\Data\\Assets\\Cache\\" + NARO_STEAM_MANIFEST_CACHE;
      // Ids run from 1001 to 6000, and the file name and the appid inside it must agree: i = 1
      // gives appmanifest_1001.acf with appid 1001 and the name "Game 1001".
      for (int i = 1; i <= kManifests; ++i)
      {
        const std::string id = std::to_string (1000 + i);
        WriteText (out->steam + L"\\steamapps\\appmanifest_" + std::to_wstring (1000 + i) + L".acf",
                   "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"Game " + id +
                   "\"\n\t\"installdir\"\t\t\"Game" + id + "\"\n\t\"SizeOnDisk\"\t\t\"123456789\"\n"
                   "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n");
      }
      return out;
    } ();
    return *w;
  }

  // A new library object is built on each call, so nothing held in its members carries over from
  // the call before. Saving the cache is part of the measured work in both manifest benchmarks.
  void ListAndReadNames (void)
  {
    NARO_SteamLibrary lib (World ().steam);
    app_list_t        list;
    lib.GetInstalledAppIDs (list);
    size_t chars = 0;
    for (const auto& entry : list)
      chars += lib.GetManifestName (static_cast<app_record_steam_s&> (*entry.second)).size ();
    benchmark::DoNotOptimize (chars);
    lib.SaveManifestCache ();
  }
}

static void BM_SteamManifests_Cold (benchmark::State& state)
{
  const world_s& w = World ();
  for (auto _ : state)
  {
    state.PauseTiming ();
    // ListAndReadNames saves the cache at its end, so without this delete the second pass would
    // already be a cached one.
    DeleteFileW (w.cacheFile.c_str ());
    state.ResumeTiming ();
    ListAndReadNames ();
  }
  state.SetItemsProcessed (state.iterations () * kManifests);
}
BENCHMARK (BM_SteamManifests_Cold)->Unit (benchmark::kMillisecond);

static void BM_SteamManifests_Cached (benchmark::State& state)
{
  World ();
  ListAndReadNames ();  // writes the cache
  for (auto _ : state)
    ListAndReadNames ();
  state.SetItemsProcessed (state.iterations () * kManifests);
}
BENCHMARK (BM_SteamManifests_Cached)->Unit (benchmark::kMillisecond);

static void BM_SteamLocalConfigTree_20MB (benchmark::State& state)
{
  static const std::string text = [] {
    std::string t = "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n\t\t\t\t\"apps\"\n\t\t\t\t{\n";
    // The size is tested before each block is added, so the text ends at or just above 20,971,520
    // bytes, never inside a block. The five braces closed afterwards match the five sections
    // opened in the first string.
    for (int app = 1; t.size () < 20u * 1024 * 1024; ++app)
    {
      t += "\t\t\t\t\t\"" + std::to_string (app) + "\"\n\t\t\t\t\t{\n"
           "\t\t\t\t\t\t\"LastPlayed\"\t\t\"1700000000\"\n\t\t\t\t\t\t\"Playtime\"\t\t\"1234\"\n"
           "\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-novid \\\"-w 1920\\\" -h 1080\"\n"
           "\t\t\t\t\t\t\"cloud\"\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"last_sync_state\"\t\t\"synchronized\"\n\t\t\t\t\t\t}\n"
           "\t\t\t\t\t}\n";
    }
    return t + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
  } ();
  for (auto _ : state)
  {
    auto root = NARO_Steam_ParseKeyValuesTree (text);
    benchmark::DoNotOptimize (root);
  }
  state.SetBytesProcessed (state.iterations () * static_cast<int64_t> (text.size ()));
}
BENCHMARK (BM_SteamLocalConfigTree_20MB)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN ();
