// The EA and Epic scanners at scale: the EA uninstall read of 500 subkeys (cold, and with
// unchanged write times), and Epic scans of 2,000 games in either layout (.item manifests,
// the first scan, which writes the framework copies, and the scans after it;
// installations.jsonl with a 2,000-item catalogue, cold and with the own cache warm).
// Runs in a temp data folder; the registry keys it makes are removed at the end.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stores/EA/ea_library.h>
#include <stores/Epic/epic_catalog.h>
#include <stores/Epic/epic_library.h>
#include <utility/games/naro_library_files.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  constexpr int     kSubkeys = 500;
  constexpr int     kGames   = 2000;
  // A prefix, not a whole key: the index is appended to it, giving subkeys that end in NaroBench-0
  // to NaroBench-499.
  constexpr wchar_t kUninstall [] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NaroBench-";
  constexpr wchar_t kLauncher []  = L"SOFTWARE\\Epic Games\\EpicGamesLauncher";

  // Makes a path fit for a JSON string: C:\Games becomes C:\\Games. Working byte by byte is sound
  // because UTF-8 never uses the backslash byte inside a multi-byte character. Quotes need no
  // escape, as Windows paths can't contain them.
  std::string JsonPath (const std::wstring& s)
  {
    std::string out;
    for (char c : OV_WideToUTF8 (s))
      out += c == '\\' ? std::string ("\\\\") : std::string (1, c);
    return out;
  }

  // Parent folders are made on demand, so callers can write in any order. Binary mode keeps each
  // \n as one byte, where text mode would turn it into \r\n.
  void Write (const std::wstring& path, const std::string& text)
  {
    std::filesystem::create_directories (std::filesystem::path (path).parent_path ());
    std::ofstream (std::filesystem::path (path), std::ios::binary) << text;
  }

  // Builds the registry keys and the folder tree used by the benchmarks and takes them down again.
  // v1 and v2 are two launcher data folders that describe the same 2,000 installed games, so the
  // scans of either layout work on equal data.
  struct world_s
  {
    std::wstring root, v1, v2;

    world_s (void)
    {
      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      root = std::wstring (temp) + L"naro_bench_stores";
      v1   = root + L"\\EpicV1";
      v2   = root + L"\\EpicV2";
      std::filesystem::create_directories (std::filesystem::path (root + L"\\Assets\\Cache"));
      // Set while the world is built, before a benchmark asks for a cache path, so that the caches
      // land in the temp folder.
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, root.c_str ());

      for (int i = 0; i < kSubkeys; ++i)
      {
        const std::wstring key   = kUninstall + std::to_wstring (i);
        // One key in five looks like an EA game: i = 0, 5, 10 and so on, which makes 100 of the
        // 500. The other 400 are entries of other programs.
        const bool         isEA  = i % 5 == 0;
        const std::wstring value = isEA ? L"C:\\EA\\EAInstaller\\Game" + std::to_wstring (i) + L"\\Cleanup.exe" : L"C:\\Other\\uninst.exe";
        const std::wstring place = root + L"\\EA\\Game" + std::to_wstring (i);
        // RegSetKeyValueW creates the key if it is missing. The size is in bytes with the
        // terminator counted, at 2 bytes for each wchar_t.
        RegSetKeyValueW (HKEY_LOCAL_MACHINE, key.c_str (), L"UninstallString", REG_SZ, value.c_str (), static_cast<DWORD> ((value.size () + 1) * 2));
        RegSetKeyValueW (HKEY_LOCAL_MACHINE, key.c_str (), L"InstallLocation", REG_SZ, place.c_str (), static_cast<DWORD> ((place.size () + 1) * 2));
      }

      // The first line of the jsonl is a header holding the entry count, and one line for each
      // game follows. The catalogue opens two objects here, which the "}}" at the final write
      // closes.
      std::string jsonl = "{\"entries\":" + std::to_string (kGames) + "}\n", catalog = "{\"items\":{";
      for (int i = 0; i < kGames; ++i)
      {
        const std::string  n    = std::to_string (i);
        const std::wstring game = root + L"\\Games\\G" + std::to_wstring (i);
        // The empty file carries the installation id as its name. Game 7 has i7.manifest in its
        // .egstore folder, and i7 is also its InstallationGuid in the .item file and its
        // installationId in the jsonl.
        Write (game + L"\\.egstore\\i" + std::to_wstring (i) + L".manifest", "");
        jsonl += "{\"namespace\":\"ns" + n + "\",\"itemId\":\"it" + n + "\",\"artifactId\":\"App" + n + "\",\"dir\":\"" + JsonPath (game) +
                 "\",\"installationId\":\"i" + n + "\",\"launchExecutable\":\"Bin/Game.exe\",\"complete\":true}\n";
        // The comma goes before each item but the first, which keeps the JSON valid without a
        // trailing comma. The "it" key must match the itemId and CatalogItemId written for the
        // same game.
        catalog += std::string (i ? "," : "") + "\"it" + n + "\":{\"item\":{\"title\":\"Game " + n +
                   "\",\"keyImages\":[{\"type\":\"DieselGameBoxTall\",\"url\":\"https://img/" + n + ".jpg\"}]}}";
        Write (v1 + L"\\Manifests\\g" + std::to_wstring (i) + L".item",
               "{\"LaunchExecutable\":\"Bin/Game.exe\",\"AppCategories\":[\"public\",\"games\"],\"InstallationGuid\":\"i" + n +
               "\",\"ManifestLocation\":\"" + JsonPath (game + L"\\.egstore") + "\",\"CatalogNamespace\":\"ns" + n +
               "\",\"CatalogItemId\":\"it" + n + "\",\"AppName\":\"App" + n + "\",\"InstallLocation\":\"" + JsonPath (game) +
               "\",\"DisplayName\":\"Game " + n + "\"}");
      }
      Write (v2 + L"\\installations.jsonl", jsonl);
      Write (v2 + L"\\cache\\prod\\catalog-cache.json", catalog + "}}");
    }
    ~world_s (void)
    {
      for (int i = 0; i < kSubkeys; ++i)
        RegDeleteKeyW (HKEY_LOCAL_MACHINE, (kUninstall + std::to_wstring (i)).c_str ());
      RegDeleteKeyValueW (HKEY_CURRENT_USER, kLauncher, L"AppDataPath");
      std::error_code ec;
      // The error_code overload reports a failure, such as a file still in use, through ec; the
      // throwing one would end the program if it threw from a destructor.
      std::filesystem::remove_all (std::filesystem::path (root), ec);
    }
  };

  // Built on the first call and destroyed at normal program exit, which is when the keys and the
  // temp folder go. Each benchmark calls it ahead of its loop, so the set-up is not timed.
  world_s& World (void)
  {
    static world_s world;
    return world;
  }

  // Makes one of the two layouts the current one. The registry value is written before the reset
  // and the poll, so that a folder lookup in either finds the new path and not that of the
  // benchmark before.
  void UseEpicFolder (const std::wstring& folder)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, kLauncher, L"AppDataPath", REG_SZ, folder.c_str (), static_cast<DWORD> ((folder.size () + 1) * 2));
    NARO_EpicCollection::GetInstance ().Reset ();
    NARO_Epic_PollInstallChanges ();
  }
}

static void BM_EAUninstallCold (benchmark::State& state)
{
  World ();
  for (auto _ : state)
  {
    state.PauseTiming ();
    // State in memory and the cache file both have to go; with either one left, a pass could reuse
    // what the pass before had read.
    NARO_EA_ResetState ();
    DeleteFileW (NARO_Library_GetCachePath (NARO_EA_UninstallCache).c_str ());
    state.ResumeTiming ();
    benchmark::DoNotOptimize (NARO_EA_GetUninstallEntries ());
  }
}
BENCHMARK (BM_EAUninstallCold)->Unit (benchmark::kMillisecond);

static void BM_EAUninstallUnchanged (benchmark::State& state)
{
  World ();
  NARO_EA_ResetState ();
  // This untimed read does the full work once. The keys are not written again after it, so the
  // loop measures the case of unchanged write times.
  NARO_EA_GetUninstallEntries ();
  for (auto _ : state)
    benchmark::DoNotOptimize (NARO_EA_GetUninstallEntries ());
}
BENCHMARK (BM_EAUninstallUnchanged)->Unit (benchmark::kMillisecond);

static void BM_EpicItemManifests (benchmark::State& state)
{
  // The folder and the scan method go in pairs: EpicV1 holds the .item files for
  // FindInstalledGames1, EpicV2 the installations.jsonl for FindInstalledGames2.
  UseEpicFolder (World ().v1);
  for (auto _ : state)
  {
    app_list_t list;
    NARO_EpicCollection::GetInstance ().FindInstalledGames1 (list);
    benchmark::DoNotOptimize (list);
  }
}
BENCHMARK (BM_EpicItemManifests)->Unit (benchmark::kMillisecond);

// The scans after the first: every framework copy is there already and unchanged.
static void BM_EpicItemManifestsAgain (benchmark::State& state)
{
  UseEpicFolder (World ().v1);
  {
    // The block ends the life of the first list before timing starts, so its records are neither
    // kept during the loop nor freed inside it.
    app_list_t first;
    NARO_EpicCollection::GetInstance ().FindInstalledGames1 (first);
  }
  for (auto _ : state)
  {
    app_list_t list;
    NARO_EpicCollection::GetInstance ().FindInstalledGames1 (list);
    benchmark::DoNotOptimize (list);
  }
}
BENCHMARK (BM_EpicItemManifestsAgain)->Unit (benchmark::kMillisecond);

// The floor of the .item scan: one listing of the same folder and a plain read of every
// manifest in it, nothing else.
static void BM_Floor_ReadItemFiles (benchmark::State& state)
{
  const std::wstring folder = World ().v1 + L"\\Manifests";
  for (auto _ : state)
  {
    size_t           bytes = 0;
    WIN32_FIND_DATAW found {};
    HANDLE           find = FindFirstFileExW ((folder + L"\\*.item").c_str (), FindExInfoBasic, &found,
                                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
      continue;
    // One buffer serves the whole pass. The generated manifests are well under 64 KB, so a single
    // ReadFile takes in a whole file; of a larger one only the first 65,536 bytes would count.
    std::vector<char> buffer (65536);
    do
    {
      HANDLE f = CreateFileW ((folder + L"\\" + found.cFileName).c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
      if (f == INVALID_HANDLE_VALUE)
        continue;
      DWORD got = 0;
      if (ReadFile (f, buffer.data (), DWORD (buffer.size ()), &got, nullptr))
        bytes += got;
      CloseHandle (f);
    } while (FindNextFileW (find, &found));
    FindClose (find);
    benchmark::DoNotOptimize (bytes);
  }
}
BENCHMARK (BM_Floor_ReadItemFiles)->Unit (benchmark::kMillisecond);

// The floor of the first scan: what it must do beyond reading, bare.  Every manifest
// copied with CopyFileW into a folder of its own, made with CreateDirectoryW, under a
// fresh folder (removed again outside the timing).
static void BM_Floor_CopyItemFiles (benchmark::State& state)
{
  const std::wstring folder = World ().v1 + L"\\Manifests";
  // Lies beside Manifests and not in it, so the copies never turn up in the listing that is being
  // walked.
  const std::wstring copies = World ().v1 + L"\\FloorCopies";
  for (auto _ : state)
  {
    CreateDirectoryW (copies.c_str (), nullptr);
    WIN32_FIND_DATAW found {};
    HANDLE           find = FindFirstFileExW ((folder + L"\\*.item").c_str (), FindExInfoBasic, &found,
                                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
      continue;
    do
    {
      // The manifest's file name becomes a folder name: g7.item is copied to
      // FloorCopies\g7.item\manifest.json.
      const std::wstring own = copies + L"\\" + found.cFileName;
      CreateDirectoryW (own.c_str (), nullptr);
      CopyFileW ((folder + L"\\" + found.cFileName).c_str (), (own + L"\\manifest.json").c_str (), FALSE);
    } while (FindNextFileW (find, &found));
    FindClose (find);
    state.PauseTiming ();
    std::error_code ec;
    // Without this, later passes would find the folders in place and overwrite files instead of
    // creating them, which is different work.
    std::filesystem::remove_all (std::filesystem::path (copies), ec);
    state.ResumeTiming ();
  }
}
BENCHMARK (BM_Floor_CopyItemFiles)->Unit (benchmark::kMillisecond);

static void BM_EpicInstallationsCold (benchmark::State& state)
{
  UseEpicFolder (World ().v2);
  for (auto _ : state)
  {
    state.PauseTiming ();
    // Clears the catalogue in memory and then its cache file, so that neither carries over to the
    // next pass. The launcher's own catalog-cache.json under EpicV2 is left alone.
    NARO_Epic_ResetCatalog ();
    DeleteFileW (NARO_Library_GetCachePath (NARO_Epic_CatalogCache).c_str ());
    state.ResumeTiming ();
    app_list_t list;
    NARO_EpicCollection::GetInstance ().FindInstalledGames2 (list);
    benchmark::DoNotOptimize (list);
  }
}
BENCHMARK (BM_EpicInstallationsCold)->Unit (benchmark::kMillisecond);

static void BM_EpicInstallationsOwnCacheWarm (benchmark::State& state)
{
  UseEpicFolder (World ().v2);
  app_list_t first;
  // An untimed scan, so that the own cache exists before the loop. Unlike the cold benchmark, the
  // loop then resets only the state in memory and leaves the file.
  NARO_EpicCollection::GetInstance ().FindInstalledGames2 (first);
  for (auto _ : state)
  {
    state.PauseTiming ();
    NARO_Epic_ResetCatalog ();   // a new start: only the own cache is in place
    state.ResumeTiming ();
    app_list_t list;
    NARO_EpicCollection::GetInstance ().FindInstalledGames2 (list);
    benchmark::DoNotOptimize (list);
  }
}
BENCHMARK (BM_EpicInstallationsOwnCacheWarm)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  // Has to come before the return: the static world_s is destroyed at exit and deletes the folders
  // the collection was last pointed at.
  NARO_EpicCollection::GetInstance ().Reset ();
  return 0;
}
