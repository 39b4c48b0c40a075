// The registry stores at scale: the GOG scan over 1,000 product subkeys and the custom-game
// scan over 1,000 game subkeys, each beside its floor, a bare loop of the same registry
// calls (enumerate, open, one value read per subkey).  Runs in the benchmark's Wine
// prefix; the keys it makes are removed at the end.  Measures only.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <memory>
#include <string>

#include <stores/GOG/gog_library.h>
#include <stores/NARO/custom_library.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/ov_log/ov_log.h>

namespace
{
  constexpr int kSubkeys = 1000;

  // The registry wants the size in bytes with the terminator included: "game.exe" has 8 characters
  // and is stored as 9 * 2 = 18 bytes, and an empty text still takes 2.
  void SetText (HKEY key, const wchar_t* name, const std::wstring& text)
  {
    RegSetValueExW (key, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (text.c_str ()),
                    static_cast<DWORD> ((text.size () + 1) * sizeof (wchar_t)));
  }

  // Owns the registry data of the benchmarks: the constructor writes the subkeys of both stores
  // and the destructor removes them, so the object has to outlive the last scan.
  struct keys_s
  {
    keys_s (void)
    {
      for (int i = 0; i < kSubkeys; ++i)
      {
        HKEY gog = nullptr;
        const std::wstring id = std::to_wstring (1000000 + i);
        // The 32-bit view is named here, in the floor loop and in the destructor. With differing
        // views a 64-bit process would write the keys in one place and look for them in another.
        if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, (std::wstring (NARO_GOG_GamesKey) + id).c_str (), 0, nullptr, 0,
                             KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &gog, nullptr) == ERROR_SUCCESS)
        {
          SetText (gog, L"dependsOn", L"");
          SetText (gog, L"GameID", id);
          SetText (gog, L"exeFile", L"game.exe");
          SetText (gog, L"GameName", L"Game " + id);
          SetText (gog, L"path", L"C:\\GOG Games\\Game " + id);
          SetText (gog, L"exe", L"C:\\GOG Games\\Game " + id + L"\\game.exe");
          SetText (gog, L"workingDir", L"C:\\GOG Games\\Game " + id);
          RegCloseKey (gog);
        }
        HKEY custom = nullptr;
        // Subkey name and ID value are both i + 1, so ids start at 1, while the display name uses
        // i: the first game is subkey 1 with ID 1 and the name "Custom 0".
        if (RegCreateKeyExW (HKEY_CURRENT_USER, (std::wstring (NARO_CUSTOM_GAMES_KEY) + std::to_wstring (i + 1)).c_str (), 0,
                             nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &custom, nullptr) == ERROR_SUCCESS)
        {
          const DWORD value = static_cast<DWORD> (i + 1);
          RegSetValueExW (custom, L"ID", 0, REG_DWORD, reinterpret_cast<const BYTE*> (&value), sizeof (value));
          SetText (custom, L"ExeFileName", L"game.exe");
          SetText (custom, L"Name", L"Custom " + std::to_wstring (i));
          SetText (custom, L"Exe", L"C:\\Games\\Custom\\game.exe");
          RegCloseKey (custom);
        }
      }
    }
    ~keys_s (void)
    {
      HKEY games = nullptr;
      // RegDeleteTreeW takes no view flag, so the 32-bit view is chosen by opening the key first.
      // With a null subkey it empties the opened key but leaves the key itself.
      if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\GOG.com", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &games) == ERROR_SUCCESS)
      {
        RegDeleteTreeW (games, nullptr);
        RegCloseKey (games);
      }
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\Games");
    }
  };

  // Filled by the first benchmark that calls Keys, so a run filtered down to no benchmark makes no
  // keys. Being a pointer, it lets main remove the keys at a chosen moment.
  std::unique_ptr<keys_s> g_keys;
  keys_s& Keys (void) { if (! g_keys) g_keys = std::make_unique<keys_s> (); return *g_keys; }

  // The same calls without any record: the floor of a registry scan.
  size_t BareLoop (HKEY hive, const std::wstring& path, REGSAM view, const wchar_t* value)
  {
    HKEY root = nullptr;
    if (RegOpenKeyExW (hive, path.c_str (), 0, KEY_READ | view, &root) != ERROR_SUCCESS)
      return 0;
    size_t found = 0;
    wchar_t name [256];
    for (DWORD i = 0; ; ++i)
    {
      // RegEnumKeyExW overwrites the length with that of the name it returned, so it must be set
      // back to the full buffer on each pass; otherwise a longer name after a short one would fail
      // and end the loop early.
      DWORD length = 256;
      if (RegEnumKeyExW (root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      HKEY sub = nullptr;
      // A subkey that can't be opened is skipped, and the index still moves on.
      if (RegOpenKeyExW (root, name, 0, KEY_READ | view, &sub) != ERROR_SUCCESS)
        continue;
      wchar_t data [512];
      DWORD bytes = sizeof (data);
      // RRF_RT_ANY lets one loop serve both stores, whose values differ in type: GameID is text,
      // ID is a DWORD. A value above 1,024 bytes would not fit the buffer and would not be
      // counted.
      found += RegGetValueW (sub, nullptr, value, RRF_RT_ANY, nullptr, data, &bytes) == ERROR_SUCCESS ? 1 : 0;
      RegCloseKey (sub);
    }
    RegCloseKey (root);
    return found;
  }
}

static void BM_GOGScan (benchmark::State& state)
{
  Keys ();
  for (auto _ : state)
  {
    app_list_t list;
    NARO_GOG_GetInstalledAppIDs (list);
    // Assigned rather than added up, so the report shows the size of one scan's list and not a sum
    // over the passes.
    state.counters ["games"] = static_cast<double> (list.size ());
  }
}
BENCHMARK (BM_GOGScan)->Unit (benchmark::kMillisecond);

static void BM_GOGFloor (benchmark::State& state)
{
  Keys ();
  for (auto _ : state)
    benchmark::DoNotOptimize (BareLoop (HKEY_LOCAL_MACHINE, NARO_GOG_GamesKey, KEY_WOW64_32KEY, L"GameID"));
}
BENCHMARK (BM_GOGFloor)->Unit (benchmark::kMillisecond);

static void BM_CustomScan (benchmark::State& state)
{
  Keys ();
  for (auto _ : state)
  {
    app_list_t list;
    NARO_GetCustomAppIDs (list);
    state.counters ["games"] = static_cast<double> (list.size ());
  }
}
BENCHMARK (BM_CustomScan)->Unit (benchmark::kMillisecond);

static void BM_CustomFloor (benchmark::State& state)
{
  Keys ();
  std::wstring key = NARO_CUSTOM_GAMES_KEY;
  // The constructor appends the subkey number directly to this constant, so the closing separator
  // comes off to name the parent key itself.
  key.pop_back ();
  for (auto _ : state)
    benchmark::DoNotOptimize (BareLoop (HKEY_CURRENT_USER, key, KEY_WOW64_64KEY, L"ID"));
}
BENCHMARK (BM_CustomFloor)->Unit (benchmark::kMillisecond);

// Written out instead of BENCHMARK_MAIN because work is needed on both sides of the run: the log
// level is raised before it, and the keys are removed after it.
int main (int argc, char** argv)
{
  if (ovlog::Get () != nullptr)   // a program without a logger logs nothing
    ovlog::Get ()->setMaxSeverity (ovlog::warning);
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  // Runs the keys_s destructor here, after the last benchmark, instead of during the destruction
  // of globals.
  g_keys.reset ();
  return 0;
}
