// PELA.exe stepping through twenty 24-megapixel JPEGs (pela_bench_jpegs.h) under this
// prefix: milliseconds from the Right key (posted to the main window) to the window's
// title naming the next picture, which the viewer sets in the frame that takes the new
// image and draws it first; the title is read every millisecond.
//   next preloaded ...... each step waits first until the log says the next picture is kept
//                         (its full image, not its thumbnail);
//   not preloaded ....... End and Home in turn, from one end of the folder to the other,
//                         which is never a kept neighbour (a full decode);
//   floor ............... the same Right key between 64 x 48 PNGs that are kept (the key,
//                         a frame and the title with no decode to wait for).
// There is no peer program here to set beside it.  Figures only (manual time).
#include <benchmark/benchmark.h>

#include "pela_bench_jpegs.h"

#include <harness/harness.h>

#include <utility/ov_image/ov_image.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kNotify = L"PELA_NotificationIcon";
  constexpr const wchar_t* kMain   = L"PELA_ImGuiWindow";
  constexpr UINT           kExitCommand = 4913;   // the notification menu's Exit

  std::string Utf8 (const std::wstring& w) { return std::string (w.begin (), w.end ()); }   // ASCII names

  struct viewer_s
  {
    ovtest::TempDir  home { L"pela-bench-step" };
    ovtest::Process  process;
    HWND             main = nullptr;
    std::wstring     exe;

    std::string Log (void) const { return ovtest::ReadFileText (home / L"PELA.log"); }
    std::wstring Title (void) const
    {
      wchar_t text [256] = { };
      GetWindowTextW (main, text, 256);
      return text;
    }
    // Lines holding both what and name, thumbnail lines left out.
    size_t Count (const std::string& what, const std::string& name) const
    {
      const std::string log = Log ();
      size_t n = 0;
      for (size_t at = log.find (what); at != std::string::npos; at = log.find (what, at + 1))
      {
        const size_t end = log.find ('\n', at);
        const std::string line = log.substr (at, end == std::string::npos ? std::string::npos : end - at);
        n += line.find (name) != std::string::npos && line.find ("thumbnail") == std::string::npos;
      }
      return n;
    }
    bool Start (const std::wstring& file)
    {
      const std::wstring built = ovtest::PelaExe ();
      exe = home / built.substr (built.find_last_of (L'\\') + 1);
      if (! ovtest::CopyFileTo (built, exe) || ! process.start (exe, L"\"" + file + L"\"", home.path ()))
        return false;
      main = ovtest::WaitForWindow (kMain, process.pid (), 30s);
      return main != nullptr && ovtest::WaitForWindow (kNotify, process.pid (), 30s) != nullptr;
    }
    // Hands a file to the running viewer the way a second start does.
    bool Open (const std::wstring& file)
    {
      ovtest::Process second;
      return second.start (exe, L"\"" + file + L"\"", home.path ()) && second.wait (30s);
    }
    // ms from the key (none for 0) to the title naming name; negative when it never came.
    double Step (WPARAM key, const std::wstring& name)
    {
      const std::wstring want = name + L" - PELA";
      const auto t0 = std::chrono::steady_clock::now ();
      if (key != 0)
      {
        PostMessageW (main, WM_KEYDOWN, key, 1);
        PostMessageW (main, WM_KEYUP, key, 0xC0000001);
      }
      while (Title () != want)
      {
        if (std::chrono::steady_clock::now () - t0 > 60s)
          return -1.0;
        std::this_thread::sleep_for (1ms);
      }
      return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - t0).count ();
    }
    size_t Kept (const std::wstring& name) const { return Count ("[Image Store] Keeping ", "\\" + Utf8 (name)); }
    bool KeptAtLeast (const std::wstring& name, size_t n) const
    {
      return ovtest::WaitUntil ([&] { return Kept (name) >= n; }, 60s);
    }
    ~viewer_s (void)
    {
      if (main != nullptr)
      {
        PostMessageW (ovtest::FindWindowOf (kNotify, process.pid ()), WM_COMMAND, kExitCommand, 0);
        process.wait (30s);
      }
    }
  };

  std::filesystem::path g_jpegs;
  viewer_s*             g_viewer = nullptr;
  // From the picture shown at the start, Right through the folder: the next picture is only
  // ever kept by its preload from the one before.
  void BM_StepPreloaded (benchmark::State& state)
  {
    viewer_s& v = *g_viewer;
    if (v.Step (0, pela_bench::JpegName (0)) < 0)
      return state.SkipWithError ("the first picture was not shown");
    size_t i = 0;
    for (auto _ : state)
    {
      const std::wstring next = pela_bench::JpegName (i + 1);
      if (! v.KeptAtLeast (next, 1))
        return state.SkipWithError ("the next picture was never kept");
      const double ms = v.Step (VK_RIGHT, next);
      if (ms < 0)
        return state.SkipWithError ("the next picture was not shown");
      state.SetIterationTime (ms / 1000.0);
      ++i;
    }
  }

  void BM_StepNotPreloaded (benchmark::State& state)
  {
    viewer_s& v = *g_viewer;
    bool toEnd = true;
    size_t keptHits = 0;
    for (auto _ : state)
    {
      const size_t target = toEnd ? pela_bench::kJpegCount - 1 : 0;
      const size_t neighbour = toEnd ? target - 1 : 1;
      const std::wstring name = pela_bench::JpegName (target);
      const size_t shownKept = v.Count ("(kept)", "\\" + Utf8 (name));
      const size_t before = v.Kept (pela_bench::JpegName (neighbour));
      const double ms = v.Step (toEnd ? VK_END : VK_HOME, name);
      if (ms < 0)
        return state.SkipWithError ("the picture was not shown");
      state.SetIterationTime (ms / 1000.0);
      keptHits += v.Count ("(kept)", "\\" + Utf8 (name)) > shownKept;
      // Settled before the next jump: this end's neighbour preloaded.
      v.KeptAtLeast (pela_bench::JpegName (neighbour), before + 1);
      toEnd = ! toEnd;
    }
    state.counters ["steps shown from kept"] = double (keptHits);
  }

  void BM_StepFloor (benchmark::State& state)
  {
    viewer_s& v = *g_viewer;
    ovtest::TempDir small (L"pela-bench-step-small");
    const size_t n = 12;
    DirectX::ScratchImage img;
    img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 64, 48, 1, 1);
    std::memset (img.GetPixels (), 0x80, img.GetPixelsSize ());
    auto name = [] (size_t i) { return L"small_" + std::to_wstring (10 + i) + L".png"; };
    for (size_t i = 0; i < n; ++i)
      DirectX::SaveToWICFile (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatPng,
                              (small / name (i)).c_str ());
    if (! v.Open (small / name (0)) || v.Step (0, name (0)) < 0)
      return state.SkipWithError ("the first small picture was not shown");
    size_t i = 0;
    for (auto _ : state)
    {
      if (i + 1 >= n || ! v.KeptAtLeast (name (i + 1), 1))
        return state.SkipWithError ("the next small picture was never kept");
      const double ms = v.Step (VK_RIGHT, name (i + 1));
      if (ms < 0)
        return state.SkipWithError ("the next small picture was not shown");
      state.SetIterationTime (ms / 1000.0);
      ++i;
    }
  }
}

BENCHMARK (BM_StepPreloaded)->Name ("PELA.exe/Right, next preloaded (ms)")->UseManualTime ()->Iterations (10)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StepNotPreloaded)->Name ("PELA.exe/End and Home, not preloaded (ms)")->UseManualTime ()->Iterations (6)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StepFloor)->Name ("PELA.exe/floor: Right between small kept PNGs (ms)")->UseManualTime ()->Iterations (10)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  g_jpegs = pela_bench::JpegFolder ();
  if (g_jpegs.empty ())
  {
    std::fprintf (stderr, "the 24-megapixel JPEGs could not be made\n");
    return 1;
  }
  ovtest::CloseOutsideHosts ();
  const std::wstring exe = ovtest::PelaExe ();
  ovtest::FreshViewerStart (exe.substr (exe.find_last_of (L'\\') + 1).c_str ());
  viewer_s viewer;
  if (! viewer.Start ((g_jpegs / pela_bench::JpegName (0)).wstring ()))
  {
    std::fprintf (stderr, "PELA.exe did not start\n");
    return 1;
  }
  g_viewer = &viewer;
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  g_viewer = nullptr;
  // The viewer's log of the run, kept for reading the steps' lines.
  const std::filesystem::path kept = std::filesystem::temp_directory_path () / "pela_bench_step.log";
  ovtest::CopyFileTo (viewer.home / L"PELA.log", kept.wstring ());
  std::printf ("PELA.log of the run: %ls\n", kept.c_str ());
  return 0;
}
