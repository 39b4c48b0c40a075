// File detection: matcher throughput over synthetic game paths with a rule file of about
// 300 rules, and one full scan of a generated folder tree through the service.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <string>
#include <vector>

#include <utility/games/naro_file_detection.h>
#include <utility/games/naro_file_detection_rules.h>

namespace
{
  // About 300 rules in the shapes the public rule set uses: extension rules, anchored
  // file names, folder names (general rules with a literal) and grouped alternatives.
  std::string SyntheticRules (void)
  {
    // Six sections with fifty rules each give the 300 rules.
    const char* sections [] = { "Engine", "Evidence", "AntiCheat", "SDK", "Launcher", "Emulator" };
    std::string text;
    // n runs on across the sections, so the names go from R0 to R299 without repeating. As 50 is a
    // multiple of 5, each section gets ten rules of each shape.
    int n = 0;
    for (const char* section : sections)
    {
      text += std::string ("[") + section + "]\n";
      for (int i = 0; i < 50; ++i, ++n)
      {
        // For example, n = 7 takes case 2 and writes "R7 = (?:^|/)folder7/".
        switch (n % 5)
        {
          case 0:  text += "R" + std::to_string (n) + " = (?:^|/)module" + std::to_string (n) + "_[a-z0-9]+\\.dll$\n"; break;
          case 1:  text += "R" + std::to_string (n) + " = \\.ext" + std::to_string (n) + "$\n"; break;
          case 2:  text += "R" + std::to_string (n) + " = (?:^|/)folder" + std::to_string (n) + "/\n"; break;
          case 3:  text += "R" + std::to_string (n) + " = ^game" + std::to_string (n) + "\\.(?:pak|pck)$\n"; break;
          default: text += "R" + std::to_string (n) + " = (?:^|/)Tool" + std::to_string (n) + "(?:64)?\\.exe$\n"; break;
        }
      }
    }
    return text;
  }

  std::vector<std::string> SyntheticPaths (size_t count)
  {
    const char* extensions [] = { "pak", "dll", "exe", "png", "ogg", "json", "bin", "txt" };
    std::vector<std::string> paths;
    paths.reserve (count);
    // For i = 100 this gives content/level3/assets/textures/tex_100.ogg (100 % 97 = 3, 100 % 8 =
    // 4). None of the synthetic rules' literals (module, .ext, folder, game, Tool) occurs in these
    // paths, so the benchmark measures paths that match nothing.
    for (size_t i = 0; i < count; ++i)
      paths.push_back ("content/level" + std::to_string (i % 97) + "/assets/textures/tex_" + std::to_string (i) + "." +
                       extensions [i % 8]);
    return paths;
  }
}

static void BM_MatcherThroughput (benchmark::State& state)
{
  NARO_FileDetection::RuleSet rules;
  // Rules and paths are prepared before the loop, so neither parsing nor string building is timed.
  rules.Parse (SyntheticRules (), nullptr);
  const std::vector<std::string> paths = SyntheticPaths (250000);
  for (auto _ : state)
  {
    // A new matcher for each pass keeps results from piling up across iterations; its construction
    // and Finish are part of the measured time.
    NARO_FileDetection::matcher_s matcher (rules);
    for (const std::string& p : paths)
      matcher.Feed (p, false);
    benchmark::DoNotOptimize (matcher.Finish ());
  }
  state.SetItemsProcessed (state.iterations () * static_cast<int64_t> (paths.size ()));
  // The count the rule set holds after parsing, to compare with the 300 lines generated.
  state.counters ["rules"] = static_cast<double> (rules.rules.size ());
}
BENCHMARK (BM_MatcherThroughput)->Unit (benchmark::kMillisecond);

static void BM_FullScan (benchmark::State& state)
{
  wchar_t temp [MAX_PATH] = { };
  GetTempPathW (MAX_PATH, temp);
  const std::wstring root = std::wstring (temp) + L"naro-bench-fd-" + std::to_wstring (GetCurrentProcessId ());
  const std::wstring data = root + L"\\data";
  const std::wstring game = root + L"\\game";
  // Folders are recorded parents first; the cleanup walks this list backwards.
  std::vector<std::wstring> made;
  for (const std::wstring& d : { root, data, data + L"\\Assets", data + L"\\Assets\\Cache", game })
  {
    CreateDirectoryW (d.c_str (), nullptr);
    made.push_back (d);
  }
  std::vector<std::wstring> files;
  for (int a = 0; a < 20; ++a)
  {
    const std::wstring level = game + L"\\level" + std::to_wstring (a);
    CreateDirectoryW (level.c_str (), nullptr);
    made.push_back (level);
    // 20 levels of 250 empty files make 5,000 files, even numbers .dll and odd ones .pak.
    for (int f = 0; f < 250; ++f)
    {
      const std::wstring file = level + L"\\asset" + std::to_wstring (f) + (f % 2 ? L".pak" : L".dll");
      HANDLE h = CreateFileW (file.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE)
        CloseHandle (h);
      files.push_back (file);
    }
  }
  const std::string rules = SyntheticRules ();
  // The rule file must be in place before the service below is constructed on this data folder.
  HANDLE h = CreateFileW ((data + L"\\Assets\\Cache\\FileDetectionRules.ini").c_str (), GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile (h, rules.data (), static_cast<DWORD> (rules.size ()), &written, nullptr);
  CloseHandle (h);

  NARO_FileDetection::service_config_s config;
  config.data_folder  = data;
  // The origin is the loopback host, so a request to it does not leave the machine.
  config.rules_origin = L"http://127.0.0.1:9";
  uint32_t entries = 0;
  {
    // The inner scope destroys the service before its files and folders are deleted below.
    NARO_FileDetection::Service service (config);
    for (auto _ : state)
    {
      service.Rescan (game);
      NARO_FileDetection::result_ptr r;
      // Any status other than pending ends the wait. The 1 ms sleep sets the resolution, so a pass
      // can read slightly longer than the scan took.
      do
      {
        Sleep (1);
        r = service.Request (game, false);
      } while (r->status == NARO_FileDetection::StatusPending);
      entries = r->entries;
    }
  }
  // Uses the entry count of the last pass for all of them, which holds because the tree does not
  // change between passes.
  state.SetItemsProcessed (state.iterations () * entries);

  for (const std::wstring& f : files)
    DeleteFileW (f.c_str ());
  DeleteFileW ((data + L"\\Assets\\Cache\\FileDetectionRules.ini").c_str ());
  // Not written by this function, but a leftover here would keep the Cache folder from being
  // removed.
  DeleteFileW ((data + L"\\Assets\\Cache\\FileDetection.json").c_str ());
  // RemoveDirectoryW only removes empty folders, so children have to go before their parents.
  for (auto it = made.rbegin (); it != made.rend (); ++it)
    RemoveDirectoryW (it->c_str ());
}
// Wall time is needed because this thread mostly sleeps while it waits for the result.
BENCHMARK (BM_FullScan)->Unit (benchmark::kMillisecond)->UseRealTime ();
