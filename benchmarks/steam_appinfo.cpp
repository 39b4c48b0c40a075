// Steam's app-info cache at scale: generated caches of 50,000 apps in every layout
// (appinfo.vdf 0x27, 0x28, 0x29 and split 0x2A files), and optionally a real cache given
// by the first argument or NARO_APPINFO_FILE.  Printed per cache: the load time (the
// reader's constructor), getAppInfo over every app, the peak working set and the load
// throughput.  Measures only.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/harness/appinfo_generator.h"
#include <stores/Steam/steam_appinfo.h>
#include <utility/games/naro_app_record.h>

namespace
{
  constexpr size_t kApps = 50000;

  std::wstring TempFolder (const wchar_t* name)
  {
    wchar_t temp [MAX_PATH] = { };
    GetTempPathW (MAX_PATH, temp);
    std::wstring dir = std::wstring (temp) + L"naro_bench_appinfo_" + name;
    CreateDirectoryW (dir.c_str (), nullptr);
    CreateDirectoryW ((dir + L"\\appinfo").c_str (), nullptr);
    return dir;
  }

  bool Write (const std::wstring& path, const std::string& bytes)
  {
    HANDLE f = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
      return false;
    DWORD written = 0;
    const BOOL ok = WriteFile (f, bytes.data (), static_cast<DWORD> (bytes.size ()), &written, nullptr);
    CloseHandle (f);
    return ok && written == bytes.size ();
  }

  size_t PeakWorkingSet (void)
  {
    PROCESS_MEMORY_COUNTERS pmc = { };
    pmc.cb = sizeof (pmc);
    K32GetProcessMemoryInfo (GetCurrentProcess (), &pmc, sizeof (pmc));
    return pmc.PeakWorkingSetSize;
  }

  // Loads the cache folder once, then extracts every app into a record of its own.
  void Measure (benchmark::State& state, const std::wstring& appcache, size_t bytes)
  {
    for (auto _ : state)
    {
      const auto t0 = std::chrono::steady_clock::now ();
      ovValveDataFile reader (appcache);
      const auto t1 = std::chrono::steady_clock::now ();
      std::vector<uint32_t> ids;
      reader.forEachApp ([&] (uint32_t id, const ovValveDataFile::appinfo_s&) { ids.push_back (id); });
      size_t processed = 0;
      for (uint32_t id : ids)
      {
        app_list_t one = { { std::string (), std::make_shared<app_record_steam_s> (id) } };
        one.front ().second->install_dir = L"C:\\Games\\X";
        processed += reader.getAppInfo (id, one) ? 1 : 0;
      }
      const auto t2 = std::chrono::steady_clock::now ();
      const double load = std::chrono::duration<double> (t1 - t0).count ();
      state.counters ["apps"]         = static_cast<double> (reader.appCount ());
      state.counters ["processed"]    = static_cast<double> (processed);
      state.counters ["load_ms"]      = load * 1000.0;
      state.counters ["extract_ms"]   = std::chrono::duration<double> (t2 - t1).count () * 1000.0;
      state.counters ["peak_MB"]      = static_cast<double> (PeakWorkingSet ()) / (1024.0 * 1024.0);
      state.counters ["load_MB_per_s"] = load > 0 ? static_cast<double> (bytes) / (1024.0 * 1024.0) / load : 0.0;
    }
  }

  void Generated (benchmark::State& state, uint8_t version)
  {
    static const std::vector<appinfogen::app_s> apps = appinfogen::RandomApps (kApps, 2026);
    const std::wstring dir = TempFolder (std::to_wstring (version).c_str ());
    size_t bytes = 0;
    if (version == 0x2A)
    {
      // Four split files of a quarter each.
      for (size_t part = 0; part < 4; ++part)
      {
        std::vector<appinfogen::app_s> slice (apps.begin () + part * kApps / 4, apps.begin () + (part + 1) * kApps / 4);
        const std::string file = appinfogen::SplitFile (slice);
        bytes += file.size ();
        Write (dir + L"\\appinfo\\appinfo_" + std::to_wstring (part) + L".vdf", file);
      }
    }
    else
    {
      const std::string file = appinfogen::SingleFile (version, apps);
      bytes = file.size ();
      Write (dir + L"\\appinfo.vdf", file);
    }
    Measure (state, dir, bytes);
  }
}

BENCHMARK_CAPTURE (Generated, v27, uint8_t (0x27))->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Generated, v28, uint8_t (0x28))->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Generated, v29, uint8_t (0x29))->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Generated, split2A, uint8_t (0x2A))->Iterations (1)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
  // A real cache: the folder holding the given appinfo.vdf.
  std::wstring real;
  if (argc > 1 && argv [1][0] != '-')
    real.assign (argv [1], argv [1] + std::strlen (argv [1]));
  else if (const char* env = std::getenv ("NARO_APPINFO_FILE"))
    real.assign (env, env + std::strlen (env));
  if (! real.empty ())
  {
    const size_t slash = real.find_last_of (L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : real.substr (0, slash);
    WIN32_FILE_ATTRIBUTE_DATA attr = { };
    const size_t bytes = GetFileAttributesExW (real.c_str (), GetFileExInfoStandard, &attr) ? attr.nFileSizeLow : 0;
    benchmark::RegisterBenchmark ("RealCache", [folder, bytes] (benchmark::State& s) { Measure (s, folder, bytes); })
      ->Iterations (1)->Unit (benchmark::kMillisecond);
    --argc;
    ++argv;
  }
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
