// Ubisoft Connect at scale: decoding a configurations file of 2,000 products, and the
// install-state snapshot (what each poll builds) for 50 installed products.  Runs in a temp
// folder; the registry keys it makes (HKLM, 32-bit view) are removed at the end.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stores/Ubisoft/ubisoft_library.h>

namespace
{
  constexpr int kProducts  = 2000;
  constexpr int kInstalled = 50;

  struct wire_s
  {
    std::string bytes;
    // Base-128 number, low seven bits first; the high bit marks that another byte follows. 300
    // becomes AC 02. The test comes last so that 0 still writes one byte.
    void varint (uint64_t v)
    {
      do
      {
        uint8_t b = v & 0x7f;
        v >>= 7;
        bytes += static_cast<char> (v != 0 ? b | 0x80 : b);
      } while (v != 0);
    }
    // A length-delimited field: the tag is the field number shifted left by three with wire type 2
    // in the low bits, so field 1 gives 0x0A and field 3 gives 0x1A.
    void length (uint32_t field, const std::string& data)
    {
      varint ((static_cast<uint64_t> (field) << 3) | 2);
      varint (data.size ());
      bytes += data;
    }
  };

  // Two executables per product cover both path forms: one relative to a working directory named
  // by a registry value, one read whole from the registry. The indentation is part of the YAML
  // structure, and l1 must match the key under localizations.
  std::string Config (int i)
  {
    const std::string n = std::to_string (i);
    return "version: 2.0\nroot:\n  name: Game " + n + "\n  start_game:\n    online:\n      executables:\n"
           "        - path:\n            relative: bin\\game" + n + ".exe\n          shortcut_name: l1\n"
           "          working_directory:\n            register: HKEY_LOCAL_MACHINE\\SOFTWARE\\NaroBench\\Ubi\\Dir" + n + "\n"
           "        - path:\n            register: HKEY_LOCAL_MACHINE\\SOFTWARE\\NaroBench\\Ubi\\Exe" + n + "\n"
           "localizations:\n  default:\n    l1: Play Game " + n + "\n";
  }

  void SetMachineValue (const std::wstring& key, const wchar_t* name, const std::wstring& data)
  {
    HKEY h = nullptr;
    // Creating keys under HKLM needs elevated rights. On failure the value is just not written,
    // and the caller isn't told.
    if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, key.c_str (), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &h, nullptr) != ERROR_SUCCESS)
      return;
    // The size is in bytes and includes the terminator: "en-US" has five characters, so 12 bytes.
    RegSetValueExW (h, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (data.c_str ()), static_cast<DWORD> ((data.size () + 1) * 2));
    RegCloseKey (h);
  }

  struct world_s
  {
    std::wstring root, client;
    std::string  file;

    world_s (void)
    {
      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      root   = std::wstring (temp) + L"naro_bench_ubisoft";
      client = root + L"\\Client";
      wire_s w;
      for (int i = 1; i <= kProducts; ++i)
      {
        wire_s record;
        // Tag 0x08: field 1 as a plain varint, which carries the product id.
        record.varint (1 << 3);
        record.varint (static_cast<uint64_t> (i));
        record.length (3, Config (i));
        // The finished record is nested whole as another field 1 of the outer message, so its
        // length must be known first; hence the separate wire_s.
        w.length (1, record.bytes);
      }
      file = w.bytes;
      std::filesystem::create_directories (std::filesystem::path (client + L"\\cache\\configuration"));
      // Binary mode matters: text mode would expand each 0x0A byte, which is also the tag of every
      // record, to CR LF. The temporary stream closes at the end of the statement, so the file is
      // complete before a benchmark reads it.
      std::ofstream (std::filesystem::path (client + L"\\cache\\configuration\\configurations"), std::ios::binary) << file;
      SetMachineValue (NARO_Ubisoft_LauncherKey, L"InstallDir", client);
      // Ids 1 to 50 also exist in the configurations file, so each installed product has a
      // matching record.
      for (int i = 1; i <= kInstalled; ++i)
      {
        const std::wstring game = root + L"\\Games\\G" + std::to_wstring (i);
        std::filesystem::create_directories (std::filesystem::path (game + L"\\bin"));
        std::ofstream (std::filesystem::path (game + L"\\bin\\game" + std::to_wstring (i) + L".exe")) << "MZ";
        const std::wstring key = std::wstring (NARO_Ubisoft_InstallsKey) + L"\\" + std::to_wstring (i);
        SetMachineValue (key, L"InstallDir", game);
        SetMachineValue (key, L"Language", L"en-US");
      }
    }
    ~world_s (void)
    {
      HKEY h = nullptr;
      if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, NARO_Ubisoft_LauncherKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &h) == ERROR_SUCCESS)
      {
        // With a null subkey this empties the key but leaves the key itself, which the
        // RegDeleteKeyExW call below removes.
        RegDeleteTreeW (h, nullptr);
        RegCloseKey (h);
      }
      RegDeleteKeyExW (HKEY_LOCAL_MACHINE, NARO_Ubisoft_LauncherKey, KEY_WOW64_32KEY, 0);
      // The error_code overload keeps a locked or missing file from throwing out of the
      // destructor.
      std::error_code ec;
      std::filesystem::remove_all (std::filesystem::path (root), ec);
    }
  };

  // Built on the first call, so whichever benchmark runs first sets it up outside its timed loop;
  // destroyed at normal process exit.
  world_s& World (void)
  {
    static world_s w;
    return w;
  }

  void BM_DecodeConfigurations (benchmark::State& state)
  {
    const std::string& file = World ().file;
    for (auto _ : state)
    {
      // A new map each time, so no pass decodes into entries left by the one before.
      ubisoft_config_map_t map;
      benchmark::DoNotOptimize (NARO_Ubisoft_ParseConfigurationsFile (reinterpret_cast<const uint8_t*> (file.data ()), file.size (), map));
      benchmark::DoNotOptimize (map.size ());
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations ()) * static_cast<int64_t> (file.size ()));
  }
  BENCHMARK (BM_DecodeConfigurations)->Unit (benchmark::kMillisecond);

  // The snapshot with every cache warm: registry reads and folder tests only.
  void BM_StateSnapshot (benchmark::State& state)
  {
    World ();
    // The reset and one untimed snapshot give the loop the same warm start whichever benchmarks
    // ran earlier.
    NARO_Ubisoft_ResetState ();
    benchmark::DoNotOptimize (NARO_Ubisoft_GetStateSnapshot ());
    for (auto _ : state)
      benchmark::DoNotOptimize (NARO_Ubisoft_GetStateSnapshot ());
  }
  BENCHMARK (BM_StateSnapshot)->Unit (benchmark::kMillisecond);

  // The first snapshot: the file decoded and every installed configuration parsed.
  void BM_StateSnapshotCold (benchmark::State& state)
  {
    World ();
    for (auto _ : state)
    {
      state.PauseTiming ();
      NARO_Ubisoft_ResetState ();
      state.ResumeTiming ();
      benchmark::DoNotOptimize (NARO_Ubisoft_GetStateSnapshot ());
    }
  }
  BENCHMARK (BM_StateSnapshotCold)->Unit (benchmark::kMillisecond);
}

BENCHMARK_MAIN ();
