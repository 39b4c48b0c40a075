// How long NARO.exe and PELA.exe take to quit: milliseconds from the quit (Ctrl+Q, a click
// of the window's close button, or for NARO a second start with "Quit") to the end of the
// process, five runs each, beside a bare Direct3D 11 window's quit on the same key in the
// same run (peers/bare_d3d11_window.cpp: a window, a device and a swap chain).  NARO runs
// on 24 games of the user's own whose covers are being loaded into the grid; PELA shows a
// PNG, then plays a GIF.  After the table, each shutdown step's median time, read from the
// programs' own logs (at verbose level).  The goal: at most 1 s, and at most twice the
// bare window.  Figures only.  Each run is a whole process's life, timed from outside: the
// program counts its own runs rather than leaving them to Google Benchmark, and does not
// link it.
//   --bin=<folder>  the programs of another build (a Windows path), e.g. for a before/after;
//   --only=<text>   only the cases whose name holds the text;
//   --runs=<n>      runs per case (5).
#include <harness/harness.h>
#include <harness/launcher/custom_game_seed.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{
  using clock_t_ = std::chrono::steady_clock;

  std::wstring g_bin;   // the programs' folder
  int kRuns = 5;

  enum class how_e { CtrlQ, CloseButton, QuitSwitch };

  struct run_s
  {
    double                        ms = -1.0;      // the quit to the process's end
    bool                          coversLoading = true;   // NARO: covers were being loaded at the quit
    std::vector<std::pair<std::string, double>> steps;   // from the log: step, ms
  };
  std::map<std::string, std::vector<run_s>> g_runs;   // by case name

  double Ms (clock_t_::time_point from, clock_t_::time_point to)
  {
    return std::chrono::duration<double, std::milli> (to - from).count ();
  }
  double Median (std::vector<double> v)
  {
    if (v.empty ())
      return -1.0;
    std::sort (v.begin (), v.end ());
    return v.size () % 2 ? v [v.size () / 2] : (v [v.size () / 2 - 1] + v [v.size () / 2]) / 2.0;
  }

  // The shutdown's lines of a log: each step named by its line, timed to the next line.
  // Now as milliseconds of the UTC day, the clock of the logs' lines.
  double DayMs (void)
  {
    SYSTEMTIME st = { };
    GetSystemTime (&st);
    return st.wHour * 3600000.0 + st.wMinute * 60000.0 + st.wSecond * 1000.0 + st.wMilliseconds;
  }

  // Also the time from the quit (asked) to the first line, and from the last line to the
  // process's end (ended), both as DayMs.
  std::vector<std::pair<std::string, double>> Steps (const std::string& log, double asked, double ended)
  {
    static const char* const kLines [] = {
      "Exited main loop...", "[Shutdown] Hid the main window.", "Killing timers...", "Disabling the dragdrop target...",
      "worker thread(s) to end...", "Shutting down ImGui...", "Destroying notification icon...",
      "Destroying ImGui context...", "Exiting process with code", "library thread(s) to end...",
      "[Shutdown] The library threads ended after" };
    std::vector<std::pair<std::string, double>> marks;
    size_t from = log.find ("Exited main loop...");
    if (from == std::string::npos)
      return { };
    from = log.rfind ('\n', from) == std::string::npos ? 0 : log.rfind ('\n', from) + 1;
    for (size_t at = from; at < log.size (); )
    {
      const size_t end = std::min (log.find ('\n', at), log.size ());
      const std::string line = log.substr (at, end - at);
      at = end + 1;
      for (const char* what : kLines)
        if (line.find (what) != std::string::npos && line.size () > 23)
        {
          const double t = std::stoi (line.substr (11, 2)) * 3600000.0 + std::stoi (line.substr (14, 2)) * 60000.0 +
                           std::stoi (line.substr (17, 2)) * 1000.0 + std::stoi (line.substr (20, 3));
          marks.emplace_back (what, t);
          break;
        }
    }
    std::vector<std::pair<std::string, double>> out;
    if (marks.empty ())
      return out;
    out.emplace_back ("(the quit, until the line below)", marks.front ().second - asked);
    for (size_t i = 0; i + 1 < marks.size (); ++i)
      out.emplace_back (marks [i].first, marks [i + 1].second - marks [i].second);
    out.emplace_back ("(the last line, until the process ended)", ended - marks.back ().second);
    return out;
  }

  // Whether a frame shows the pixel in the close button's hovered red, within 30 s.
  bool ShowsRed (POINT at)
  {
    return ovtest::WaitUntil ([&] {
      ovtest::Screenshot shot;
      if (! ovtest::CaptureScreen (shot, 10s) || at.x < 0 || at.y < 0 || at.x >= shot.width || at.y >= shot.height)
        return false;
      const uint8_t* p = shot.at (at.x, at.y);
      return p [0] >= 96 && p [1] * 3 < p [0] && p [2] * 3 < p [0];
    }, 30s);
  }

  // Moves in from inside the window, waits for the hovered button, presses: the press's time.
  clock_t_::time_point ClickClose (HWND window, POINT at)
  {
    RECT rc = { };
    GetWindowRect (window, &rc);
    SetForegroundWindow (window);
    ovtest::MouseMoveTo ({ (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2 }, window);
    ovtest::MouseMoveTo (at, window);
    ShowsRed ({ at.x - 8, at.y });
    const auto t = clock_t_::now ();
    ovtest::MouseButton (0, true, window);
    ovtest::MouseButton (0, false, nullptr);
    return t;
  }

  // ---- NARO --------------------------------------------------------------------------

  struct naro_s
  {
    ovtest::TempDir dir { L"quit-bench-naro" }, game { L"quit-bench-game" };
    std::wstring    image = L"NARO.exe", exe;

    bool Prepare (void)
    {
      const std::wstring built = g_bin + L"\\" + (sizeof (void*) == 8 ? L"NARO.exe" : L"NARO32.exe");
      image = built.substr (built.find_last_of (L'\\') + 1);
      exe = dir / image;
      ovtest::KillAll (image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
      ovtest::SetSettingDword (L"Logging", 6);
      ovtest::SetSettingBool (L"First Launch", true);
      ovtest::SetSettingDword (L"Library View", 1);
      ovtest::SetSettingBool (L"Library View Chosen", true);
      ovtest::SetSettingBool (L"Minimize To Notification Area On Close", false);
      ovtest::SetSettingBool (L"Open At Cursor Position", false);
      ovtest::SetSettingDword (L"UI Position X", 120);
      ovtest::SetSettingDword (L"UI Position Y", 20);
      ovtest::SetSettingDword (L"UI Width", 1000);
      ovtest::SetSettingDword (L"UI Height", 975);
      ovtest::SetSettingDword (L"Last Selected", 305);
      ovtest::SetSettingDword (L"Last Selected Platform", 3);
      ovtest::WriteFileText (dir / L"NARO.ini", "");
      const std::wstring gameExe = game / L"game.exe", cover = game / L"cover.png";
      if (! ovtest::CopyFileTo (built, gameExe) || ! ovtest::CopyFileTo (built, exe) ||
          ! ovtest::WriteFileText (cover, ovtest::SolidPng (0x3060A0, 600, 900)))
        return false;
      CreateDirectoryW ((dir / L"Assets").c_str (), nullptr);
      CreateDirectoryW ((dir / L"Assets\\Custom").c_str (), nullptr);
      for (DWORD id = 300; id < 324; ++id)
      {
        libe2e::SeedCustomGame (id, L"Quit Game " + std::to_wstring (id), gameExe, game.path ());
        const std::wstring assets = dir / (L"Assets\\Custom\\" + std::to_wstring (id));
        CreateDirectoryW (assets.c_str (), nullptr);
        if (! CreateHardLinkW ((assets + L"\\cover.png").c_str (), cover.c_str (), nullptr))
          CopyFileW (cover.c_str (), (assets + L"\\cover.png").c_str (), FALSE);
      }
      return true;
    }
    std::string Log (void) const { return ovtest::ReadFileText (dir / L"NARO.log"); }
    bool LogHas (const char* what, std::chrono::milliseconds deadline) const
    {
      return ovtest::WaitUntil ([&] { return Log ().find (what) != std::string::npos; }, deadline);
    }
    run_s Run (how_e how)
    {
      run_s r;
      DeleteFileW ((dir / L"NARO.log").c_str ());
      ovtest::Process p;
      if (! p.start (exe, L"", dir.path ()))
        return r;
      const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) {
        return m.visible && m.width () > 0; }, 30s);
      if (w.hwnd == nullptr || ! LogHas ("Presented first frame!", 60s))
      {
        std::fprintf (stderr, "NARO showed no window or no first frame\n");
        return r;
      }
      // The quit comes while the covers load; a run where they never start (the grid not
      // drawn) quits after the bound and says so.
      r.coversLoading = LogHas ("Texture to load: ", 15s);
      clock_t_::time_point asked;
      double askedDay = 0;
      ovtest::Process second;
      if (how == how_e::CloseButton)
        asked = ClickClose (w.hwnd, { w.rect.right - 8 - 17, w.rect.top + 18 }), askedDay = DayMs ();
      else if (how == how_e::CtrlQ)
      {
        asked = clock_t_::now (), askedDay = DayMs ();
        ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q');
      }
      else
      {
        asked = clock_t_::now (), askedDay = DayMs ();
        second.start (exe, L"Quit", dir.path ());
      }
      if (! p.wait (30s))
      {
        std::fprintf (stderr, "NARO did not end within 30 s of the quit\n");
        return r;
      }
      r.ms = Ms (asked, clock_t_::now ());
      const double endedDay = DayMs ();
      second.wait (30s);
      r.steps = Steps (Log (), askedDay, endedDay);
      return r;
    }
  };

  // ---- PELA --------------------------------------------------------------------------

  struct pela_s
  {
    ovtest::TempDir dir { L"quit-bench-pela" }, pictures { L"quit-bench-pictures" };
    std::wstring    image, exe;

    bool Prepare (void)
    {
      const std::wstring built = g_bin + L"\\" + (sizeof (void*) == 8 ? L"PELA.exe" : L"PELA32.exe");
      image = built.substr (built.find_last_of (L'\\') + 1);
      exe = dir / image;
      ovtest::FreshViewerStart (image.c_str ());
      const BYTE on = 1;
      RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"UI Caption Buttons", REG_BINARY, &on, 1);
      for (const auto& [name, v] : { std::pair<const wchar_t*, DWORD> { L"UI Position X", 200 }, { L"UI Position Y", 40 },
                                     { L"UI Width", 900 }, { L"UI Height", 600 }, { L"SDR", 0 } })
        RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_DWORD, &v, sizeof (v));
      ovtest::WriteFileText (dir / L"PELA.ini", "");
      return ovtest::CopyFileTo (built, exe) &&
             ovtest::WriteFileText (pictures / L"still.png", ovtest::SolidPng (0x40A060, 640, 480)) &&
             ovtest::WriteFileText (pictures / L"playing.gif", ovtest::LoopingGif (320, 240, 8, 4));
    }
    std::string Log (void) const { return ovtest::ReadFileText (dir / L"PELA.log"); }
    run_s Run (how_e how, const wchar_t* name)
    {
      run_s r;
      ovtest::Process p;
      if (! p.start (exe, L"\"" + (pictures / name) + L"\"", dir.path ()))
        return r;
      HWND main = ovtest::WaitForWindow (L"PELA_ImGuiWindow", p.pid (), 30s);
      const std::wstring title = std::wstring (name) + L" - PELA";
      if (main == nullptr ||
          ! ovtest::WaitUntil ([&] { wchar_t t [256] = { }; GetWindowTextW (main, t, 256); return title == t; }, 60s))
        return r;
      RECT rc = { };
      GetWindowRect (main, &rc);
      clock_t_::time_point asked;
      double askedDay = 0;
      if (how == how_e::CloseButton)
        asked = ClickClose (main, { rc.right - 15, rc.top + 18 }), askedDay = DayMs ();
      else
      {
        asked = clock_t_::now (), askedDay = DayMs ();
        ovtest::SendChord (main, { VK_CONTROL }, 'Q');
      }
      if (! p.wait (30s))
        return r;
      r.ms = Ms (asked, clock_t_::now ());
      r.steps = Steps (Log (), askedDay, DayMs ());
      return r;
    }
  };

  // ---- The bare window ---------------------------------------------------------------

  run_s BareRun (void)
  {
    run_s r;
    const std::wstring exe = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\benchmarks\\peers\\bench_peer_bare_window.exe";
    ovtest::Process p;
    if (! p.start (exe, L""))
      return r;
    HWND w = ovtest::WaitForWindow (L"OV_BareD3D11Window", p.pid (), 30s);
    if (w == nullptr ||
        ! ovtest::WaitUntil ([&] { wchar_t t [64] = { }; GetWindowTextW (w, t, 64); return std::wcscmp (t, L"bare-ready") == 0; }, 30s))
      return r;
    const auto asked = clock_t_::now ();
    ovtest::SendChord (w, { VK_CONTROL }, 'Q');
    if (! p.wait (30s))
      return r;
    r.ms = Ms (asked, clock_t_::now ());
    return r;
  }

}

int main (int argc, char** argv)
{
  g_bin = ovtest::BinDir ();
  std::string filter;   // --only=<text>: the cases whose name holds it
  for (int i = 1; i < argc; ++i)
    if (std::strncmp (argv [i], "--bin=", 6) == 0)
      g_bin = ovtest::Wide (argv [i] + 6);
    else if (std::strncmp (argv [i], "--runs=", 7) == 0)
      kRuns = std::max (1, std::atoi (argv [i] + 7));
    else if (std::strncmp (argv [i], "--only=", 7) == 0)
      filter = argv [i] + 7;

  ovtest::CloseOutsideHosts ();
  naro_s naro;
  pela_s pela;
  if (! naro.Prepare () || ! pela.Prepare ())
  {
    std::fprintf (stderr, "the programs could not be prepared from %ls\n", g_bin.c_str ());
    return 1;
  }
  struct case_s { const char* name; std::function<run_s ()> run; };
  const case_s cases [] = {
    { "bare Direct3D 11 window, Ctrl+Q", [] { return BareRun (); } },
    { "NARO, Ctrl+Q",                    [&] { return naro.Run (how_e::CtrlQ); } },
    { "NARO, close button",              [&] { return naro.Run (how_e::CloseButton); } },
    { "NARO, \"Quit\" switch",           [&] { return naro.Run (how_e::QuitSwitch); } },
    { "PELA picture, Ctrl+Q",            [&] { return pela.Run (how_e::CtrlQ, L"still.png"); } },
    { "PELA picture, close button",      [&] { return pela.Run (how_e::CloseButton, L"still.png"); } },
    { "PELA animation, Ctrl+Q",          [&] { return pela.Run (how_e::CtrlQ, L"playing.gif"); } },
    { "PELA animation, close button",    [&] { return pela.Run (how_e::CloseButton, L"playing.gif"); } },
  };
  for (const case_s& c : cases)
  {
    if (! filter.empty () && std::string (c.name).find (filter) == std::string::npos)
      continue;
    for (int i = 0; i < kRuns; ++i)
    {
      const run_s r = c.run ();
      std::printf ("%-34s run %d: %s%.0f ms%s\n", c.name, i + 1, r.ms < 0 ? "no end seen, " : "", r.ms,
                   r.coversLoading ? "" : " (no cover was loading)");
      std::fflush (stdout);
      if (r.ms >= 0)
        g_runs [c.name].push_back (r);
    }
  }

  std::vector<double> bareTimes;
  for (const run_s& r : g_runs ["bare Direct3D 11 window, Ctrl+Q"])
    bareTimes.push_back (r.ms);
  const double bare = Median (bareTimes);
  std::printf ("\nQuit to process end, median of %d runs (programs from %ls):\n", kRuns, g_bin.c_str ());
  std::printf ("  %-34s %10s %10s %8s   goal: <= 1000 ms and <= 2x bare\n", "case", "median ms", "bare ms", "x bare");
  for (const auto& [name, runs] : g_runs)
  {
    std::vector<double> times;
    for (const run_s& r : runs)
      times.push_back (r.ms);
    const double m = Median (times);
    std::printf ("  %-34s %10.0f %10.0f %8.2f   %s\n", name.c_str (), m, bare, bare > 0 ? m / bare : 0.0,
                 (m <= 1000.0 && (bare <= 0 || m <= 2.0 * bare)) ? "met" : "not met");
  }
  std::printf ("\nShutdown steps, median ms (from each program's log, a step timed to the next line):\n");
  for (const auto& [name, runs] : g_runs)
  {
    if (runs.empty () || runs.front ().steps.empty ())
      continue;
    std::printf ("  %s\n", name.c_str ());
    std::map<std::string, std::vector<double>> byStep;
    std::vector<std::string> order;
    for (const run_s& r : runs)
      for (const auto& [step, ms] : r.steps)
      {
        if (byStep.find (step) == byStep.end ())
          order.push_back (step);
        byStep [step].push_back (ms);
      }
    for (const std::string& step : order)
      std::printf ("    %-46s %8.0f\n", step.c_str (), Median (byStep [step]));
  }
  return 0;
}
