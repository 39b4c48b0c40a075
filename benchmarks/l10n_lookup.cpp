// Lookups of the localisation service per second: plain, with a context, and the cached
// label and UTF-16 forms, against a catalog of a few hundred entries.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <string>

#include <utility/ov_utility/naro_l10n.h>

namespace
{
  NARO_L10n& Catalog (void)
  {
    // Loaded once on first use and never deleted, so all four benchmarks share one catalog and
    // loading stays out of their loops.
    static NARO_L10n* l10n = [] {
      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      const std::wstring dir = std::wstring (temp) + L"naro_bench_l10n";
      CreateDirectoryW (dir.c_str (), nullptr);
      // The entry with the empty msgid is the PO header. The doubled backslashes put a literal \n
      // into the file, as the format expects.
      std::string po = "msgid \"\"\nmsgstr \"Language: de\\nPlural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
      // Each pass adds one plain entry and one under the context "menu", 1,000 in all.
      for (int i = 0; i < 500; ++i)
      {
        po += "msgid \"Text number " + std::to_string (i) + "\"\nmsgstr \"Text Nummer " + std::to_string (i) + "\"\n\n";
        po += "msgctxt \"menu\"\nmsgid \"Item " + std::to_string (i) + "\"\nmsgstr \"Eintrag " + std::to_string (i) + "\"\n\n";
      }
      const std::wstring file = dir + L"\\de.po";
      HANDLE h = CreateFileW (file.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD written = 0;
      WriteFile (h, po.data (), static_cast<DWORD> (po.size ()), &written, nullptr);
      CloseHandle (h);
      auto* l = new NARO_L10n ();
      // An empty list of system languages keeps the machine's own settings from affecting the run;
      // "de" is requested explicitly.
      l->SetUILanguagesSource ([] { return std::vector<std::string> { }; });
      l->Initialize (dir, "de");
      // The file is gone before the first lookup, so lookups have to be served from what
      // Initialize read.
      DeleteFileW (file.c_str ());
      RemoveDirectoryW (dir.c_str ());
      return l;
    } ();
    return *l10n;
  }

  void BM_Translate (benchmark::State& state)
  {
    NARO_L10n& l = Catalog ();
    for (auto _ : state)
      benchmark::DoNotOptimize (l.Translate (nullptr, "Text number 250"));
    state.SetItemsProcessed (state.iterations ());
  }

  void BM_TranslateWithContext (benchmark::State& state)
  {
    NARO_L10n& l = Catalog ();
    // "Item 250" exists only under "menu", so the context is needed to find it.
    for (auto _ : state)
      benchmark::DoNotOptimize (l.Translate ("menu", "Item 250"));
    state.SetItemsProcessed (state.iterations ());
  }

  void BM_TranslateLabelCached (benchmark::State& state)
  {
    NARO_L10n& l = Catalog ();
    // The ##button part is ImGui's hidden id suffix, which the catalog entry "Text number 250"
    // does not contain. The first pass may have to fill the cache; the passes after it repeat the
    // same label.
    for (auto _ : state)
      benchmark::DoNotOptimize (l.TranslateLabel (nullptr, nullptr, "Text number 250##button"));
    state.SetItemsProcessed (state.iterations ());
  }

  void BM_TranslateWideCached (benchmark::State& state)
  {
    NARO_L10n& l = Catalog ();
    // The same text on each pass, so repeated lookups dominate the figure rather than the first
    // conversion to UTF-16.
    for (auto _ : state)
      benchmark::DoNotOptimize (l.TranslateWide (nullptr, "Text number 250"));
    state.SetItemsProcessed (state.iterations ());
  }
}

BENCHMARK (BM_Translate);
BENCHMARK (BM_TranslateWithContext);
BENCHMARK (BM_TranslateLabelCached);
BENCHMARK (BM_TranslateWideCached);
BENCHMARK_MAIN ();
