// The properties window over a game with 200 options of the user's own, half of them
// naming files that do not exist: every frame validates each row (one file-system query
// per distinct executable) and tests the section for changes.  Prints the frame times'
// p50 and p95 beside a frame that draws only a plain window (the floor); asserts nothing.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include <tabs/library/library_properties.h>
#include <tabs/library/library_props_launch.h>
#include <tabs/library/library_state.h>
#include <utility/games/naro_gaming_collection.h>

namespace
{
  // The record passes itself as the template argument of its own base, which ties it to the custom
  // store; the constructor only forwards the id.
  struct bench_record_s : app_record_store_s<bench_record_s, NARO_Store_Custom>
  {
    explicit bench_record_s (uint32_t id) : app_record_store_s (id) { }
  };

  // Kept at namespace scope so that the captureless get_user_configs lambda in main can read it.
  // Filled once before the first frame and not changed after.
  std::vector<user_config_s> s_entries;

  // Converts ticks to double before dividing, so fractions of a millisecond survive: at 10,000,000
  // ticks a second, 20,000 ticks give 2.0 ms.
  double Ms (LARGE_INTEGER a, LARGE_INTEGER b)
  {
    LARGE_INTEGER f;
    QueryPerformanceFrequency (&f);
    return 1000.0 * static_cast<double> (b.QuadPart - a.QuadPart) / static_cast<double> (f.QuadPart);
  }

  // p50 and p95 of n frames of body.
  std::pair<double, double> Frames (int n, void (*body) (void))
  {
    std::vector<double> times;
    for (int i = 0; i < n; ++i)
    {
      LARGE_INTEGER a, b;
      // The clock spans NewFrame to Render, so both runs carry the UI library's own frame cost.
      // Render only builds draw lists here; nothing is sent to a device.
      QueryPerformanceCounter (&a);
      ImGui::NewFrame ();
      body ();
      ImGui::Render ();
      QueryPerformanceCounter (&b);
      times.push_back (Ms (a, b));
    }
    std::sort (times.begin (), times.end ());
    // Indexes into the sorted times: 300 frames give entries 150 and 285. n must be at least 1,
    // since an empty vector has no entry 0.
    return { times [times.size () / 2], times [times.size () * 95 / 100] };
  }

  void PlainWindow (void)
  {
    ImGui::Begin ("###BenchPlain");
    ImGui::TextUnformatted ("floor");
    ImGui::End ();
  }

  void WithProperties (void)
  {
    // The floor's window is drawn here too, so the gap between the two printed figures is what the
    // properties window adds.
    PlainWindow ();
    NARO_Properties_DrawWindows ();
  }
}

int main (void)
{
  wchar_t temp [MAX_PATH] = { };
  GetTempPathW (MAX_PATH, temp);
  const std::wstring folder = std::wstring (temp) + L"naro_properties_bench";
  std::filesystem::create_directories (folder);
  for (int i = 0; i < 100; ++i)
    std::ofstream (std::filesystem::path (folder + L"\\game" + std::to_wstring (i) + L".exe")) << "MZ";
  for (int i = 0; i < 200; ++i)
  {
    user_config_s c;
    c.desc = "Option " + std::to_string (i);
    // Even rows map onto the files made above (row 198 names game99.exe) and odd rows name
    // missing1.exe to missing199.exe. All 200 names differ, so no two rows can share a file query.
    c.exe  = i % 2 == 0 ? "game" + std::to_string (i / 2) + ".exe" : "missing" + std::to_string (i) + ".exe";
    c.args = "-bench " + std::to_string (i);
    s_entries.push_back (c);
  }
  naro_props_launch_ops_s ops;
  ops.get_user_configs    = [] (const app_record_s&, std::vector<user_config_s>& out) { out = s_entries; return true; };
  // Refuses every write, so the list stays at the same 200 entries for the whole run.
  ops.set_user_configs    = [] (const app_record_s&, const std::vector<user_config_s>&) { return false; };
  ops.framework_available = [] { return true; };
  ops.pattern_blacklisted = [] (const std::wstring&) { return false; };
  ops.user_blacklisted    = [] (const std::string&) { return false; };
  ops.has_anticheat       = [] (const app_record_s::launch_config_s&) { return false; };
  NARO_PropsLaunch_SetOps (ops);

  auto record = std::make_shared<bench_record_s> (4242);
  record->name = record->title_raw = "Bench";
  record->store_name  = "Custom";
  record->install_dir = folder;
  app_record_s::launch_config_s& o = record->launch_configs [0];
  o.executable = L"game0.exe";
  o.executable_path = folder + L"\\game0.exe";
  o.blacklisted = o.service_default = o.elevated = o.ignore_blacklist = 0;
  NARO_GamingCollection::GetInstance ().games.emplace_back ("Bench", record);

  ImGui::CreateContext ();
  ImGuiIO& io = ImGui::GetIO ();
  // No platform back end runs here, so the size and time step it would supply are set by hand;
  // NewFrame needs a positive DeltaTime.
  io.DisplaySize = ImVec2 (1920, 1080);
  io.DeltaTime   = 1.0f / 60.0f;
  // No layout is loaded or saved, so an earlier run cannot move or resize the windows.
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;

  const auto floor = Frames (300, PlainWindow);
  // The selection holds a bare pointer; the local shared_ptr keeps the record alive until main
  // returns, even after the collection is cleared.
  NARO_Lib_GetSelection ().record = record.get ();
  NARO_Properties_Request = NARO_PropsRequest_Open;
  Frames (5, WithProperties);   // opens and places the window
  const auto props = Frames (300, WithProperties);

  std::printf ("frame ms p50/p95: plain window %.3f/%.3f, with the properties window over 200 own options "
               "(100 missing files) %.3f/%.3f\n", floor.first, floor.second, props.first, props.second);
  NARO_Properties_Windows.clear ();
  ImGui::DestroyContext ();
  NARO_GamingCollection::GetInstance ().games.clear ();
  std::error_code ec;
  // The error_code overload reports a failed delete through ec instead of throwing, so a leftover
  // file does not end the run with an exception.
  std::filesystem::remove_all (folder, ec);
  return 0;
}
