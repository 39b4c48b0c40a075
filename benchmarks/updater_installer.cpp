// The verified start of a downloaded framework installer on the GUI thread: hashing the
// held handle of a 64 MiB installer, the trust check and the (recorded) shell call.  The
// file is unsigned, so the signature check is answered by a stand-in verifier; the figure
// is the digest's cost.  Prints the median and MB/s; asserts nothing.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_sha256.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/updater/naro_updater.h>

namespace
{
  constexpr size_t kSize = 64u << 20;

  BOOL WINAPI NoShell (SHELLEXECUTEINFOW* sei)
  {
    sei->hInstApp = reinterpret_cast<HINSTANCE> (42);
    return TRUE;
  }
  LONG DigestOnly (HANDLE, const wchar_t*, std::wstring*) { return TRUST_E_PROVIDER_UNKNOWN; }

  void BM_LaunchVerifiedInstaller (benchmark::State& state)
  {
    wchar_t temp [MAX_PATH] = { };
    GetTempPathW (MAX_PATH, temp);
    const std::wstring data = std::wstring (temp) + L"naro_updater_bench";
    CreateDirectoryW (data.c_str (), nullptr);
    CreateDirectoryW ((data + L"\\Version").c_str (), nullptr);
    wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, data.c_str ());
    const std::wstring path = data + L"\\Version\\Orvane_bench.exe";
    {
      std::vector<char> bytes (kSize);
      for (size_t i = 0; i < bytes.size (); ++i)
        bytes [i] = static_cast<char> (i * 2654435761u >> 13);
      const HANDLE file = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD written = 0;
      WriteFile (file, bytes.data (), static_cast<DWORD> (bytes.size ()), &written, nullptr);
      CloseHandle (file);
    }
    naro_updater_seams_s seams;
    seams.verifyTrust = &DigestOnly;
    NARO_Updater_SetSeams (seams);
    NARO_Util_SetShellExecuteEx (&NoShell);
    NARO_Updater updater;
    NARO_Updater::UpdateInfo& info = *updater.current;
    info.status        = 0x0B;
    info.installerFile = L"Orvane_bench.exe";
    info.sha256        = NARO_Util_SHA256File (path);
    for (auto _ : state)
      benchmark::DoNotOptimize (updater.LaunchVerifiedInstaller (L"/VerySilent"));
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations ()) * static_cast<int64_t> (kSize));
    NARO_Util_SetShellExecuteEx (nullptr);
    DeleteFileW (path.c_str ());
    RemoveDirectoryW ((data + L"\\Version").c_str ());
    RemoveDirectoryW (data.c_str ());
  }
}

BENCHMARK (BM_LaunchVerifiedInstaller)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK_MAIN ();
