// The service controller under test: host launches recorded (and optionally run), the
// program hooks and timers recorded, a controller of its own on scratch folders with the
// fake hosts and libraries of tests/fixtures/service, and the frame clock set by hand.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <harness/harness.h>
#include <utility/injection/naro_injection.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_shell.h>

namespace ovtest
{
  struct HostLaunch
  {
    std::wstring verb, file, parameters, directory;
    ULONG        mask = 0;
    int          show = -1;
  };
  struct TimerCall { bool set; HWND window; UINT_PTR id; UINT ms; };
  struct Balloon   { std::wstring title, text; };

  // What the controller did through its seams and hooks, in order.
  struct ServiceRecord
  {
    std::vector<HostLaunch> launches;
    std::vector<DWORD>      failures;       // one error per launch, front first; 0 succeeds
    bool                    run = false;    // really start the program after recording it
    std::vector<TimerCall>  timers;
    std::vector<Balloon>    balloons;
    std::vector<int>        trayIcons;
    int                     menus = 0;
    HWND                    notifyWindow = nullptr;
    HWND                    mainWindow   = nullptr;
    HWND                    foreground   = nullptr;
    int32_t                 targetAdmin  = 0;      // NARO_Util_IsProcessAdmin's answer for any PID
    bool                    elevated     = false;  // the launcher runs elevated

    static ServiceRecord& Get (void) { static ServiceRecord r; return r; }
    void Clear (void) { *this = ServiceRecord (); }
    std::vector<TimerCall> TimersOf (UINT_PTR id) const
    {
      std::vector<TimerCall> out;
      for (const TimerCall& t : timers)
        if (t.id == id)
          out.push_back (t);
      return out;
    }
  };

  inline BOOL WINAPI RecordShellExecute (SHELLEXECUTEINFOW* sei)
  {
    ServiceRecord& r = ServiceRecord::Get ();
    HostLaunch l;
    l.verb       = sei->lpVerb != nullptr ? sei->lpVerb : L"";
    l.file       = sei->lpFile != nullptr ? sei->lpFile : L"";
    l.parameters = sei->lpParameters != nullptr ? sei->lpParameters : L"";
    l.directory  = sei->lpDirectory != nullptr ? sei->lpDirectory : L"";
    l.mask       = sei->fMask;
    l.show       = sei->nShow;
    const size_t index = r.launches.size ();
    r.launches.push_back (l);
    const DWORD error = index < r.failures.size () ? r.failures [index] : 0;
    if (error != 0)
    {
      SetLastError (error);
      return FALSE;
    }
    if (r.run)
    {
      // Wine shows no elevation prompt: every verb runs the program as it is.
      SHELLEXECUTEINFOW copy = *sei;
      copy.lpVerb = L"open";
      return ShellExecuteExW (&copy);
    }
    SetLastError (NO_ERROR);
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }

  inline void InstallServiceRecorders (void)
  {
    NARO_Util_SetShellExecuteEx (RecordShellExecute);
    naro_injection_hooks_s h;
    h.notifyWindow = [] { return ServiceRecord::Get ().notifyWindow; };
    h.mainWindow   = [] { return ServiceRecord::Get ().mainWindow; };
    h.showBalloon  = [] (int, std::wstring text, std::wstring title) { ServiceRecord::Get ().balloons.push_back ({ title, text }); };
    h.rebuildMenu  = [] { ++ServiceRecord::Get ().menus; };
    h.setTrayIcon  = [] (int icon) { ServiceRecord::Get ().trayIcons.push_back (icon); };
    h.uiReady      = [] { return true; };
    NARO_Injection_SetHooks (h);
    naro_injection_ops_s o;
    o.foregroundWindow = [] { return ServiceRecord::Get ().foreground; };
    o.isProcessAdmin   = [] (DWORD) { return ServiceRecord::Get ().targetAdmin; };
    o.launcherElevated = [] { return ServiceRecord::Get ().elevated; };
    o.createTaskbarList = [] (ITaskbarList3** out) { *out = nullptr; return E_NOINTERFACE; };
    o.setTimer  = [] (HWND w, UINT_PTR id, UINT ms, TIMERPROC) -> UINT_PTR { ServiceRecord::Get ().timers.push_back ({ true, w, id, ms }); return id; };
    o.killTimer = [] (HWND w, UINT_PTR id) -> BOOL { ServiceRecord::Get ().timers.push_back ({ false, w, id, 0 }); return TRUE; };
    NARO_Injection_SetOps (o);
  }

  inline void RemoveServiceRecorders (void)
  {
    NARO_Util_SetShellExecuteEx (nullptr);
    NARO_Injection_SetHooks (naro_injection_hooks_s ());
    NARO_Injection_SetOps (naro_injection_ops_s ());
  }

  // The hosts one start or stop asks: the 64-bit build drives both hosts (or the 32-bit
  // host in its proxy form), the 32-bit build only NAROsvc32.exe, whose PID file alone
  // moves its state.
  inline constexpr bool   kDrivesBothHosts = sizeof (void*) == 8;
  inline constexpr size_t kHostLaunches    = kDrivesBothHosts ? 2 : 1;

  inline std::wstring ServiceFixture (const std::wstring& name)
  {
    std::wstring dir = ovtest::Wide (ovtest::BinaryDir ()) + L"/tests/fixtures/service/";
    for (wchar_t& c : dir)
      if (c == L'/')
        c = L'\\';
    return dir + name;
  }

  inline void SetFrameClock (uint32_t ms) { NARO_CurrentTimeMs = static_cast<int64_t> (ms); }

  // A controller of its own.  The launcher folder is <tmp>\app; the data folder is the same
  // folder, or <tmp>\data when split.  Place files first, then Create ().
  class ControllerScope
  {
  public:
    explicit ControllerScope (const std::wstring& tag, bool splitData = false)
      : dir (tag), install (dir / L"app"), data (splitData ? dir / L"data" : dir / L"app")
    {
      NARO_PathCache& p = NARO_PathCache::GetInstance ();
      savedInstall = p.installFolder;
      savedData    = p.dataFolder;
      CreateDirectoryW (install.c_str (), nullptr);
      CreateDirectoryW ((install + L"\\Servlet").c_str (), nullptr);
      CreateDirectoryW (data.c_str (), nullptr);
      CreateDirectoryW ((data + L"\\Servlet").c_str (), nullptr);
      wcsncpy (p.installFolder, install.c_str (), NARO_PATH_CHARS - 1);
      wcsncpy (p.dataFolder, data.c_str (), NARO_PATH_CHARS - 1);
      ServiceRecord::Get ().Clear ();
      InstallServiceRecorders ();
      SetFrameClock (100000);
    }
    ~ControllerScope (void)
    {
      StopHosts ();
      ctx.reset ();
      RemoveServiceRecorders ();
      NARO_PathCache& p = NARO_PathCache::GetInstance ();
      wcsncpy (p.installFolder, savedInstall.c_str (), NARO_PATH_CHARS - 1);
      wcsncpy (p.dataFolder, savedData.c_str (), NARO_PATH_CHARS - 1);
    }

    // The hosts of one version build and the libraries of another, as an installer leaves them.
    void InstallService (const std::wstring& hosts = L"host_1020", const std::wstring& libraries = L"orvane_25311")
    {
      for (const wchar_t* h : { L"NAROsvc32.exe", L"NAROsvc64.exe" })
        CopyFileW (ServiceFixture (hosts + L"\\" + h).c_str (), (install + L"\\Servlet\\" + h).c_str (), FALSE);
      for (const wchar_t* l : { L"Orvane32.dll", L"Orvane64.dll" })
        CopyFileW (ServiceFixture (libraries + L"\\" + l).c_str (), (install + L"\\" + l).c_str (), FALSE);
    }

    NARO_InjectionContext& Create (void)
    {
      ctx = std::make_unique<NARO_InjectionContext> ();
      return *ctx;
    }

    std::wstring PidFile (int bits) const { return data + (bits == 32 ? L"\\Servlet\\Orvane32.pid" : L"\\Servlet\\Orvane64.pid"); }
    void WritePid (int bits, DWORD pid) const { WriteFileText (PidFile (bits), std::to_string (pid)); }

    // Signals any fake host of this prefix to end.
    static void StopHosts (void)
    {
      for (const wchar_t* name : { L"Local\\NARO_FakeHostStop32", L"Local\\NARO_FakeHostStop64" })
        if (HANDLE e = OpenEventW (EVENT_MODIFY_STATE, FALSE, name))
        {
          SetEvent (e);
          CloseHandle (e);
        }
    }

    TempDir      dir;
    std::wstring install, data;
    std::unique_ptr<NARO_InjectionContext> ctx;

  private:
    std::wstring savedInstall, savedData;
  };

  // The process's own controller keeps its lists in folder\Global for one test and starts
  // with both lists empty; its data folder and lists come back afterwards.
  class BlacklistScope
  {
  public:
    explicit BlacklistScope (const std::wstring& folder)
    {
      NARO_InjectionContext& c = NARO_InjectionContext::GetInstance ();
      savedData = c.dataFolder;
      savedWhite.assign (c.whitelist);
      savedBlack.assign (c.blacklist);
      c.dataFolder = folder;
      Set (c, "", "");
    }
    ~BlacklistScope (void)
    {
      NARO_InjectionContext& c = NARO_InjectionContext::GetInstance ();
      c.dataFolder = savedData;
      Set (c, savedWhite, savedBlack);
    }
    static void Set (NARO_InjectionContext& c, const std::string& white, const std::string& black)
    {
      std::lock_guard<std::mutex> lock (c.listMutex);
      memset (c.whitelist, 0, sizeof (c.whitelist));
      memset (c.blacklist, 0, sizeof (c.blacklist));
      memcpy (c.whitelist, white.data (), std::min (white.size (), sizeof (c.whitelist) - 1));
      memcpy (c.blacklist, black.data (), std::min (black.size (), sizeof (c.blacklist) - 1));
      ++c.iWhitelistGeneration;
      ++c.iBlacklistGeneration;
    }
  private:
    std::wstring savedData;
    std::string  savedWhite, savedBlack;
  };
}
