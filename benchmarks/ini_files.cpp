// Framework INI files: reading a generated 1 MiB per-game configuration into an editor
// model and writing it back, against SimpleIni loading and saving the same file.  Ours
// writes UTF-16 LE without the comments; SimpleIni writes UTF-8 and keeps them, so the
// write figures compare unlike outputs.  Prints medians and ratios; asserts nothing.
#include <benchmark/benchmark.h>

#include <windows.h>

// Debian's header keeps its template bodies behind SI_IMPLEMENTATION (used header only).
#define SI_CONVERT_WIN32
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cstdio>
#include <map>
#include <string>

#include <utility/ini_reader/naro_ini_reader.h>
#include <utility/ini_reader/naro_ini_text.h>

namespace
{
  // About 30,000 key lines in the per-game file's sections (its known keys first, then
  // more of every value type), one comment line in ten, UTF-8 with the mark.
  std::string GeneratedIni (void)
  {
    const auto rows = NARO_IniEditor_GetKnownSettings (IniFile_Config);
    std::map<std::string, std::vector<const ini_known_key_s*>> sections;
    std::vector<std::string> order;
    for (const ini_known_key_s* r : rows)
    {
      if (sections.find (r->section) == sections.end ())
        order.push_back (r->section);
      sections [r->section].push_back (r);
    }
    const char* values [] = { "true", "false", "-42", "4294967295", "0.75", "Some text value", "Ctrl+Shift+K",
                              "A=1|B=x||y" };
    std::string text = "\xEF\xBB\xBF";
    int lines = 0, n = 0;
    const int perSection = 30000 / static_cast<int> (order.size ()) + 1;
    for (const std::string& section : order)
    {
      text += "[" + section + "]\n";
      for (int i = 0; i < perSection; ++i, ++n, ++lines)
      {
        if (lines % 10 == 9)
          text += "; note " + std::to_string (n) + " about the line below\n";
        const auto& known = sections [section];
        const std::string key = i < static_cast<int> (known.size ()) ? known [i]->key : "Extra" + std::to_string (i);
        text += key + " = " + values [n % std::size (values)] + "\n";
      }
    }
    return text;
  }

  std::wstring Folder (void)
  {
    wchar_t temp [MAX_PATH] = { };
    GetTempPathW (MAX_PATH, temp);
    const std::wstring folder = std::wstring (temp) + L"naro_ini_bench";
    CreateDirectoryW (folder.c_str (), nullptr);
    return folder;
  }
  const std::wstring& Input (void)
  {
    static const std::wstring path = [] {
      const std::wstring p = Folder () + L"\\input.ini";
      const std::string  text = GeneratedIni ();
      FILE* f = _wfopen (p.c_str (), L"wb");
      fwrite (text.data (), 1, text.size (), f);
      fclose (f);
      return p;
    } ();
    return path;
  }
  std::string InputText (void)
  {
    const std::vector<uint8_t> bytes = NARO_IniText_ReadBytes (Input ());
    return std::string (bytes.begin (), bytes.end ());
  }

  void Ours_ReadWrite (benchmark::State& state)
  {
    const std::wstring out = Folder () + L"\\ours.ini";
    for (auto _ : state)
    {
      const ini_model_t model = NARO_IniReader_ParseIni (Input (), IniFile_Config);
      benchmark::DoNotOptimize (NARO_IniReader_WriteIni (model, out));
    }
  }
  void Ours_Parse (benchmark::State& state)
  {
    const std::string text = InputText ();
    for (auto _ : state)
    {
      NARO_IniParser p;
      NARO_IniParser_Init (p);
      NARO_IniParser_ParseLines (p, text);
      benchmark::DoNotOptimize (p.keyOrder.data ());
    }
  }
  void Ours_Model (benchmark::State& state)
  {
    NARO_IniParser p;
    NARO_IniParser_Init (p);
    NARO_IniParser_ParseLines (p, InputText ());
    for (auto _ : state)
      benchmark::DoNotOptimize (NARO_IniEditor_BuildModel (&p, IniFile_Config).data ());
  }
  void SimpleIni_ReadWrite (benchmark::State& state)
  {
    const std::wstring out = Folder () + L"\\simpleini.ini";
    for (auto _ : state)
    {
      CSimpleIniA ini (true, false, false);
      benchmark::DoNotOptimize (ini.LoadFile (Input ().c_str ()));
      benchmark::DoNotOptimize (ini.SaveFile (out.c_str (), true));
    }
  }
  void SimpleIni_Parse (benchmark::State& state)
  {
    const std::string text = InputText ();
    for (auto _ : state)
    {
      CSimpleIniA ini (true, false, false);
      benchmark::DoNotOptimize (ini.LoadData (text));
    }
  }

  // Keeps each benchmark's median (ms) for the ratios printed at the end.
  class MedianReporter : public benchmark::ConsoleReporter
  {
  public:
    std::map<std::string, double> medians;
    void ReportRuns (const std::vector<Run>& runs) override
    {
      for (const Run& r : runs)
        if (r.aggregate_name == "median")
          medians [r.run_name.function_name] = r.GetAdjustedRealTime ();
      ConsoleReporter::ReportRuns (runs);
    }
  };
}

int main (int argc, char** argv)
{
  benchmark::Initialize (&argc, argv);
  for (auto [name, fn] : { std::pair { "Ours_ReadWrite", &Ours_ReadWrite }, { "Ours_Parse", &Ours_Parse },
                           { "Ours_Model", &Ours_Model }, { "SimpleIni_ReadWrite", &SimpleIni_ReadWrite },
                           { "SimpleIni_Parse", &SimpleIni_Parse } })
    benchmark::RegisterBenchmark (name, fn)->Unit (benchmark::kMillisecond)->UseRealTime ()
      ->Repetitions (7)->ReportAggregatesOnly (true);

  // Warm-up: the input file, the catalog and the file cache.
  { CSimpleIniA ini (true, false, false); ini.LoadFile (Input ().c_str ()); }
  NARO_IniReader_ParseIni (Input (), IniFile_Config);

  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks (&reporter);
  auto m = [&] (const char* name) { return reporter.medians.count (name) ? reporter.medians [name] : 0.0; };
  std::printf ("\nmedian ms: read+write ours %.2f, SimpleIni %.2f (ratio %.2f); in-memory parse ours %.2f, "
               "SimpleIni %.2f (ratio %.2f); model build %.2f\n",
               m ("Ours_ReadWrite"), m ("SimpleIni_ReadWrite"),
               m ("SimpleIni_ReadWrite") > 0 ? m ("Ours_ReadWrite") / m ("SimpleIni_ReadWrite") : 0.0,
               m ("Ours_Parse"), m ("SimpleIni_Parse"),
               m ("SimpleIni_Parse") > 0 ? m ("Ours_Parse") / m ("SimpleIni_Parse") : 0.0, m ("Ours_Model"));
  std::printf ("(ours writes UTF-16 LE without comments; SimpleIni writes UTF-8 and keeps them)\n");
  benchmark::Shutdown ();
  return 0;
}
