// The configuration editor's window over a generated 1 MiB per-game configuration (some
// 30,000 settings): one headless frame of the window, which draws every row, and one
// ApplyFilter over the model.  Prints medians; asserts nothing.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

#include <imgui.h>

#include <tabs/ini_editor/naro_ini_editor.h>
#include <utility/ini_reader/naro_ini_reader.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // About 30,000 key lines over the per-game file's known sections, UTF-16 as written.
  std::wstring GeneratedFile (void)
  {
    const auto rows = NARO_IniEditor_GetKnownSettings (IniFile_Config);
    std::vector<std::string> sections;
    // Only neighbours are compared, so this lists each section once as long as the rows of a
    // section stand together.
    for (const ini_known_key_s* r : rows)
      if (sections.empty () || sections.back () != r->section)
        sections.push_back (r->section);
    ini_model_t model;
    const char* values [] = { "true", "-42", "0.75", "Some text value with dxgi in it", "Ctrl+Shift+K" };
    // The + 1 makes up for the integer division: 7 sections would get 4,286 keys each, 30,002 in
    // all. At least one section is required, since the count is the divisor.
    const size_t perSection = 30000 / sections.size () + 1;
    for (size_t s = 0; s < sections.size (); ++s)
      for (size_t i = 0; i < perSection; ++i)
      {
        // The reference is used up before the next emplace_back, which may move the elements.
        ini_setting_s& setting = model.emplace_back ();
        // Every setting is a string, whatever its text looks like. Adding s shifts the start per
        // section: section 1 begins with "-42". One value in five contains "dxgi", the text the
        // filter benchmark searches for.
        NARO_IniEditor_BuildValueWidgets (setting, IniValue_String, sections [s], "Extra" + std::to_string (i),
                                          values [(s + i) % std::size (values)]);
      }
    wchar_t temp [MAX_PATH] = { };
    GetTempPathW (MAX_PATH, temp);
    const std::wstring path = std::wstring (temp) + L"naro_ini_editor_bench\\d3d11.ini";
    NARO_IniReader_WriteIni (model, path);
    return path;
  }

  struct Context
  {
    Context (void)
    {
      ImGui::CreateContext ();
      ImGuiIO& io = ImGui::GetIO ();
      // There is no platform backend to fill these in, and NewFrame needs a valid display size and
      // time step.
      io.DisplaySize = ImVec2 (1920, 1080);
      io.DeltaTime   = 1.0f / 60.0f;
      // Keeps ImGui from loading or saving its own settings file.
      io.IniFilename = nullptr;
      // Declares texture support on behalf of a renderer that does not exist here, so NewFrame
      // does not ask for a font atlas built beforehand.
      io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
      NARO_UI_IniEditor_OpenFile (nullptr, IniFile_Config, GeneratedFile (), "Bench");
      NARO_IniEditorWindows.back ().showUnused = true;
    }
    ~Context (void)
    {
      // The windows go while the ImGui context still exists.
      NARO_IniEditorWindows.clear ();
      ImGui::DestroyContext ();
    }
  };

  // One UI context and window for both benchmarks.
  void SharedContext (void)
  {
    // Built on the first call and kept until the program exits, so repetitions do not generate the
    // file again.
    static Context context;
  }

  void Frame (benchmark::State& state)
  {
    SharedContext ();
    for (auto _ : state)
    {
      // Render closes the frame and builds the draw data; nothing is submitted to a GPU.
      ImGui::NewFrame ();
      NARO_UI_IniEditor_Draw ();
      ImGui::Render ();
    }
    state.counters ["settings"] = static_cast<double> (NARO_IniEditorWindows.back ().settings.size ());
  }

  void Filter (benchmark::State& state)
  {
    SharedContext ();
    NARO_IniEditorWindow& w = NARO_IniEditorWindows.back ();
    for (auto _ : state)
    {
      strcpy (w.filterText, "dxgi");
      w.ApplyFilter ();
      benchmark::DoNotOptimize (w.settings.data ());
    }
    // The window is shared, so the filter is emptied again; otherwise a later frame run would draw
    // the filtered list.
    w.filterText [0] = '\0';
    w.ApplyFilter ();
  }

  class MedianReporter : public benchmark::ConsoleReporter
  {
  public:
    std::map<std::string, double> medians;
    void ReportRuns (const std::vector<Run>& runs) override
    {
      // Repetitions also yield other aggregates such as mean and standard deviation; only the
      // median is kept. function_name leaves out suffixes such as the repetition count, so the key
      // equals the registered name.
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
  benchmark::RegisterBenchmark ("EditorFrame", Frame)->Unit (benchmark::kMillisecond)->UseRealTime ()
    ->Repetitions (5)->ReportAggregatesOnly (true);
  benchmark::RegisterBenchmark ("ApplyFilter", Filter)->Unit (benchmark::kMillisecond)->UseRealTime ()
    ->Repetitions (5)->ReportAggregatesOnly (true);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks (&reporter);
  // A benchmark left out by a command-line filter has no entry, and operator [] then yields 0.00.
  std::printf ("\nmedian ms: one editor frame %.2f, ApplyFilter %.2f (every row drawn, no clipping)\n",
               reporter.medians ["EditorFrame"], reporter.medians ["ApplyFilter"]);
  benchmark::Shutdown ();
  return 0;
}
