// Steam's app-info cache at scale: generated caches of 50,000 apps in every layout
// (appinfo.vdf 0x27, 0x28, 0x29 and split 0x2A files), and optionally a real cache given
// by the first argument (a UTF-16 path) or NARO_APPINFO_FILE.  Printed per cache: the load
// time (the reader's constructor), getAppInfo over every app (extract_ms: the loop with the
// benchmark's own one-record lists; calls_ms: the reader's calls alone; clock_ms: what
// reading the clock twice per app costs), the same by the extraction's first form (kept
// with the tests) in the same run, the phases inside (the section parse into sections
// alone, the walk the extraction parses with, the first parse form, the benchmark's making
// of one-record lists), the thread's processor time of the load and of both extractions,
// that cache's own peak of live heap bytes (this program counts its operator new), that
// cache's own peak working set (trimmed before, sampled during) and the load throughput.
// The generated caches' temporary folders are removed.  --keep-v28=<path> also writes the
// generated 0x28 file there, for the python3-vdf peer (tools/bench-appinfo-peer.py).
// Measures only.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "../tests/harness/appinfo_generator.h"
#include "../tests/stores/Steam/steam_appinfo_reference.h"
#include <stores/Steam/steam_appinfo.h>
#include <utility/games/naro_app_record.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  std::atomic<size_t> g_live { 0 }, g_peak { 0 }, g_allocations { 0 };
  constexpr size_t    kHeader = 16;

  void* _Allocate (size_t n)
  {
    auto* block = static_cast<unsigned char*> (std::malloc (n + kHeader));
    if (block == nullptr)
      throw std::bad_alloc ();
    std::memcpy (block, &n, sizeof (n));
    g_allocations.fetch_add (1, std::memory_order_relaxed);
    const size_t now = g_live.fetch_add (n) + n;
    size_t peak = g_peak.load ();
    while (now > peak && ! g_peak.compare_exchange_weak (peak, now))
      ;
    return block + kHeader;
  }

  void _Release (void* p)
  {
    if (p == nullptr)
      return;
    unsigned char* block = static_cast<unsigned char*> (p) - kHeader;
    size_t n = 0;
    std::memcpy (&n, block, sizeof (n));
    g_live.fetch_sub (n);
    std::free (block);
  }
}

void* operator new (size_t n) { return _Allocate (n != 0 ? n : 1); }
void* operator new[] (size_t n) { return _Allocate (n != 0 ? n : 1); }
void  operator delete (void* p) noexcept { _Release (p); }
void  operator delete[] (void* p) noexcept { _Release (p); }
void  operator delete (void* p, size_t) noexcept { _Release (p); }
void  operator delete[] (void* p, size_t) noexcept { _Release (p); }

namespace
{
  constexpr size_t kApps = 50000;

  // The generated cache's folder and its files, removed when the measurement ends.
  struct temp_cache_s
  {
    std::wstring              dir;
    std::vector<std::wstring> files;
    ~temp_cache_s (void)
    {
      for (const std::wstring& f : files)
        DeleteFileW (f.c_str ());
      RemoveDirectoryW ((dir + L"\\appinfo").c_str ());
      RemoveDirectoryW (dir.c_str ());
    }
  };

  std::wstring TempFolder (const wchar_t* name)
  {
    wchar_t temp [MAX_PATH] = { };
    GetTempPathW (MAX_PATH, temp);
    std::wstring dir = std::wstring (temp) + L"naro_bench_appinfo_" + name;
    CreateDirectoryW (dir.c_str (), nullptr);
    CreateDirectoryW ((dir + L"\\appinfo").c_str (), nullptr);
    return dir;
  }

  bool Write (temp_cache_s& cache, const std::wstring& path, const std::string& bytes)
  {
    cache.files.push_back (path);
    HANDLE f = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
      return false;
    DWORD written = 0;
    const BOOL ok = WriteFile (f, bytes.data (), static_cast<DWORD> (bytes.size ()), &written, nullptr);
    CloseHandle (f);
    return ok && written == bytes.size ();
  }

  size_t WorkingSet (void)
  {
    PROCESS_MEMORY_COUNTERS pmc = { };
    pmc.cb = sizeof (pmc);
    K32GetProcessMemoryInfo (GetCurrentProcess (), &pmc, sizeof (pmc));
    return pmc.WorkingSetSize;
  }

  // The floor: the same files' bytes read whole into memory, with nothing parsed.
  double ReadFloor (const std::vector<std::wstring>& files)
  {
    const auto t0 = std::chrono::steady_clock::now ();
    for (const std::wstring& path : files)
    {
      HANDLE f = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (f == INVALID_HANDLE_VALUE)
        continue;
      LARGE_INTEGER size = { };
      GetFileSizeEx (f, &size);
      std::vector<uint8_t> bytes (static_cast<size_t> (size.QuadPart));
      size_t done = 0;
      DWORD  got  = 0;
      while (done < bytes.size () &&
             ReadFile (f, bytes.data () + done, static_cast<DWORD> (std::min<size_t> (bytes.size () - done, 1u << 30)), &got, nullptr) &&
             got != 0)
        done += got;
      CloseHandle (f);
      benchmark::DoNotOptimize (bytes.data ());
    }
    return std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ();
  }
  // The process's own peak counter only grows, so one cache's peak would include every
  // cache measured before it.  This one is per measurement: the working set is trimmed
  // first, then sampled every millisecond on a thread of its own until stop ().
  class working_set_peak_s
  {
  public:
    working_set_peak_s (void)
    {
      SetProcessWorkingSetSize (GetCurrentProcess (), static_cast<SIZE_T> (-1), static_cast<SIZE_T> (-1));
      m_peak = WorkingSet ();
      m_thread = std::thread ([this] {
        while (! m_stop.load ())
        {
          m_peak = std::max (m_peak.load (), WorkingSet ());
          Sleep (1);
        }
      });
    }
    size_t stop (void)
    {
      m_stop = true;
      if (m_thread.joinable ())
        m_thread.join ();
      m_peak = std::max (m_peak.load (), WorkingSet ());
      return m_peak;
    }
    ~working_set_peak_s (void) { stop (); }

  private:
    std::atomic<bool>   m_stop { false };
    std::atomic<size_t> m_peak { 0 };
    std::thread         m_thread;
  };

  // This thread's own processor time so far (user and kernel), in milliseconds: on a
  // loaded machine it moves less than the wall time with what other programs do.
  double ThreadCpuMs (void)
  {
    FILETIME created, exited, kernel, user;
    if (! GetThreadTimes (GetCurrentThread (), &created, &exited, &kernel, &user))
      return 0.0;
    auto ticks = [] (const FILETIME& t) { return (uint64_t (t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double> (ticks (kernel) + ticks (user)) / 10000.0;
  }

  // Loads the cache folder once, then extracts every app into a record of its own.
  void Measure (benchmark::State& state, const std::wstring& appcache, uint64_t bytes, const std::vector<std::wstring>& files)
  {
    for (auto _ : state)
    {
      state.counters ["floor_read_ms"] = ReadFloor (files) * 1000.0;
      working_set_peak_s workingSet;
      const size_t before = g_live.load ();
      g_peak.store (before);
      const auto t0 = std::chrono::steady_clock::now ();
      const double c0 = ThreadCpuMs ();
      ovValveDataFile reader (appcache);
      const double c1 = ThreadCpuMs ();
      const auto t1 = std::chrono::steady_clock::now ();
      std::vector<uint32_t> ids;
      reader.forEachApp ([&] (uint32_t id, const ovValveDataFile::appinfo_s&) { ids.push_back (id); });
      // Each app into a record of its own, dropped before the next (the benchmark's making
      // and releasing of records is timed apart from the reader's calls).
      size_t processed = 0;
      std::chrono::steady_clock::duration calls { };
      size_t allocations = 0;   // made by the reader's calls
      for (uint32_t id : ids)
      {
        app_list_t one = { { std::string (), std::make_shared<app_record_steam_s> (id) } };
        one.front ().second->install_dir = L"C:\\Games\\X";
        const size_t a0 = g_allocations.load ();
        const auto   c0 = std::chrono::steady_clock::now ();
        processed += reader.getAppInfo (id, one) ? 1 : 0;
        calls += std::chrono::steady_clock::now () - c0;
        allocations += g_allocations.load () - a0;
      }
      const auto t2 = std::chrono::steady_clock::now ();
      const double c2 = ThreadCpuMs ();
      // The phases inside the extraction: the section parse of every app alone, and making
      // and dropping the benchmark's own one-record lists (not the reader's work).
      size_t sections = 0;
      std::vector<ovValveDataFile::appinfo_s::section_s> pool;   // as the extraction parses
      reader.forEachApp ([&] (uint32_t, const ovValveDataFile::appinfo_s& app) {
        size_t count = 0;
        ovValveDataFile::appinfo_s::section_s::parseInto (app.root, app.length, app.strings, pool, count);
        sections += count;
      });
      const auto t3 = std::chrono::steady_clock::now ();
      // The walk alone, as the extraction parses (its visit keeps nothing here).
      reader.forEachApp ([&] (uint32_t, const ovValveDataFile::appinfo_s& app) {
        ovValveDataFile::appinfo_s::section_s::walk (app.root, app.length, app.strings, app.names,
                                                     [] (void*, const ovValveDataFile::appinfo_s::section_s::closed_s&) { }, nullptr);
      });
      const auto t3w = std::chrono::steady_clock::now ();
      // What timing each call costs (two clock readings per app).
      std::chrono::steady_clock::duration clock { };
      for (size_t i = 0; i < ids.size (); ++i)
      {
        const auto k0 = std::chrono::steady_clock::now ();
        clock += std::chrono::steady_clock::now () - k0;
      }
      const auto t3c = std::chrono::steady_clock::now ();
      // The same parse by the first, allocating form (kept with the tests), for before and
      // after in one run.
      reader.forEachApp ([&] (uint32_t, const ovValveDataFile::appinfo_s& app) {
        std::vector<ovValveDataFile::appinfo_s::section_s> out;
        steamtest::ReferenceSectionParse (app.root, app.length, app.strings, out);
      });
      const auto t3b = std::chrono::steady_clock::now ();
      for (uint32_t id : ids)
      {
        app_list_t one = { { std::string (), std::make_shared<app_record_steam_s> (id) } };
        one.front ().second->install_dir = L"C:\\Games\\X";
        benchmark::DoNotOptimize (one.front ().second.get ());
      }
      const auto t4 = std::chrono::steady_clock::now ();
      // The same by the extraction's first form (kept with the tests), for before and after
      // in one run.
      const steamtest::reference_roots_s roots = steamtest::ReferenceRoots ();
      std::chrono::steady_clock::duration firstCalls { };
      size_t firstAllocations = 0;
      const double c2a = ThreadCpuMs ();
      const auto   t2a = std::chrono::steady_clock::now ();
      for (uint32_t id : ids)
      {
        app_list_t one = { { std::string (), std::make_shared<app_record_steam_s> (id) } };
        one.front ().second->install_dir = L"C:\\Games\\X";
        const size_t a0 = g_allocations.load ();
        const auto   c0 = std::chrono::steady_clock::now ();
        steamtest::ReferenceGetAppInfo (reader, id, one, roots);
        firstCalls += std::chrono::steady_clock::now () - c0;
        firstAllocations += g_allocations.load () - a0;
      }
      const auto   t2b = std::chrono::steady_clock::now ();
      const double c2b = ThreadCpuMs ();
      state.counters ["parse_first_form_ms"] = std::chrono::duration<double> (t3b - t3c).count () * 1000.0;
      state.counters ["walk_ms"]      = std::chrono::duration<double> (t3w - t3).count () * 1000.0;
      state.counters ["clock_ms"]     = std::chrono::duration<double> (t3c - t3w).count () * 1000.0;
      const double load = std::chrono::duration<double> (t1 - t0).count ();
      state.counters ["parse_ms"]     = std::chrono::duration<double> (t3 - t2).count () * 1000.0;
      state.counters ["records_ms"]   = std::chrono::duration<double> (t4 - t3b).count () * 1000.0;
      state.counters ["sections"]     = static_cast<double> (sections);
      state.counters ["apps"]         = static_cast<double> (reader.appCount ());
      state.counters ["processed"]    = static_cast<double> (processed);
      state.counters ["load_ms"]      = load * 1000.0;
      state.counters ["extract_ms"]   = std::chrono::duration<double> (t2 - t1).count () * 1000.0;
      state.counters ["calls_ms"]     = std::chrono::duration<double> (calls).count () * 1000.0;
      state.counters ["load_cpu_ms"]    = c1 - c0;
      state.counters ["extract_cpu_ms"] = c2 - c1;
      state.counters ["first_form_calls_ms"]   = std::chrono::duration<double> (firstCalls).count () * 1000.0;
      state.counters ["first_form_extract_ms"] = std::chrono::duration<double> (t2b - t2a).count () * 1000.0;
      state.counters ["first_form_cpu_ms"]     = c2b - c2a;
      state.counters ["allocs_per_app"]        = ids.empty () ? 0.0 : static_cast<double> (allocations) / ids.size ();
      state.counters ["first_form_allocs_per_app"] = ids.empty () ? 0.0 : static_cast<double> (firstAllocations) / ids.size ();
      state.counters ["heap_peak_MB"] = static_cast<double> (g_peak.load () - before) / (1024.0 * 1024.0);
      state.counters ["file_MB"]      = static_cast<double> (bytes) / (1024.0 * 1024.0);
      state.counters ["ws_peak_MB"]   = static_cast<double> (workingSet.stop ()) / (1024.0 * 1024.0);
      state.counters ["load_MB_per_s"] = load > 0 ? static_cast<double> (bytes) / (1024.0 * 1024.0) / load : 0.0;
    }
  }

  std::wstring& KeepV28 (void) { static std::wstring path; return path; }

  void Generated (benchmark::State& state, uint8_t version)
  {
    static const std::vector<appinfogen::app_s> apps = appinfogen::RandomApps (kApps, 2026);
    temp_cache_s cache;
    const std::wstring dir = cache.dir = TempFolder (std::to_wstring (version).c_str ());
    uint64_t bytes = 0;
    if (version == 0x2A)
    {
      // Four split files of a quarter each.
      for (size_t part = 0; part < 4; ++part)
      {
        std::vector<appinfogen::app_s> slice (apps.begin () + part * kApps / 4, apps.begin () + (part + 1) * kApps / 4);
        const std::string file = appinfogen::SplitFile (slice);
        bytes += file.size ();
        Write (cache, dir + L"\\appinfo\\appinfo_" + std::to_wstring (part) + L".vdf", file);
      }
    }
    else
    {
      const std::string file = appinfogen::SingleFile (version, apps);
      bytes = file.size ();
      Write (cache, dir + L"\\appinfo.vdf", file);
      // A copy for the peer (tools/bench-appinfo-peer.py), which reads version 0x28.
      if (version == 0x28 && ! KeepV28 ().empty ())
      {
        HANDLE f = CreateFileW (KeepV28 ().c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD  written = 0;
        if (f != INVALID_HANDLE_VALUE)
        {
          WriteFile (f, file.data (), static_cast<DWORD> (file.size ()), &written, nullptr);
          CloseHandle (f);
        }
      }
    }
    Measure (state, dir, bytes, cache.files);
  }
}

BENCHMARK_CAPTURE (Generated, v27, uint8_t (0x27))->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Generated, v28, uint8_t (0x28))->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Generated, v29, uint8_t (0x29))->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Generated, split2A, uint8_t (0x2A))->Iterations (1)->Unit (benchmark::kMillisecond);

int wmain (int argc, wchar_t** argv)
{
  // The launcher reads its settings at start; without this the first extraction would
  // also read them (the current Steam user comes from them), a quarter of a second here.
  NARO_RegistrySettings::GetInstance ();
  // A real cache: the folder holding the given appinfo.vdf (a path in any script).
  std::wstring real;
  int first = 1;
  if (argc > 1 && argv [1][0] != L'-')
  {
    real  = argv [1];
    first = 2;
  }
  else if (const wchar_t* env = _wgetenv (L"NARO_APPINFO_FILE"))
    real = env;
  if (! real.empty ())
  {
    const size_t slash = real.find_last_of (L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : real.substr (0, slash);
    WIN32_FILE_ATTRIBUTE_DATA attr = { };
    const uint64_t bytes = GetFileAttributesExW (real.c_str (), GetFileExInfoStandard, &attr)
                         ? (uint64_t (attr.nFileSizeHigh) << 32) | attr.nFileSizeLow : 0;
    benchmark::RegisterBenchmark ("RealCache", [folder, bytes, real] (benchmark::State& s) { Measure (s, folder, bytes, { real }); })
      ->Iterations (1)->Unit (benchmark::kMillisecond);
  }
  // The benchmark library's own options, as UTF-8.
  std::vector<std::string> options { "bench_steam_appinfo" };
  for (int i = first; i < argc; ++i)
  {
    if (std::wcsncmp (argv [i], L"--keep-v28=", 11) == 0)
    {
      KeepV28 () = argv [i] + 11;
      continue;
    }
    const int n = WideCharToMultiByte (CP_UTF8, 0, argv [i], -1, nullptr, 0, nullptr, nullptr);
    std::string text (n > 0 ? static_cast<size_t> (n - 1) : 0, '\0');
    if (n > 1)
      WideCharToMultiByte (CP_UTF8, 0, argv [i], -1, text.data (), n, nullptr, nullptr);
    options.push_back (std::move (text));
  }
  std::vector<char*> pointers;
  for (std::string& o : options)
    pointers.push_back (o.data ());
  int count = static_cast<int> (pointers.size ());
  benchmark::Initialize (&count, pointers.data ());
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
