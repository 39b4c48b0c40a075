// Display maintenance switches: dispatch by whole arguments, the overlay values in HKLM,
// the administrator test, and the order of the driver restart, all through recorders (a
// test never restarts a real display driver or the window manager).
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include <NARO/naro_display_maintenance.h>
#include <harness/harness.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  // One list for every recorder, in the order of the calls, so a single comparison checks both
  // what was done and when. It is global because the recorders capture nothing.
  std::vector<std::wstring> g_events;
  BOOL g_admin    = TRUE;
  int  g_adapters = 1;   // adapters that change state
  std::wstring g_programFiles;

  void Record (const std::wstring& e) { g_events.push_back (e); }

  // Returns at once as if OK had been pressed, so no real box holds up the run. The flags are
  // recorded as a number, which lets a test tell an error box from another kind.
  int WINAPI FakeMessageBox (HWND, const wchar_t* text, const wchar_t* caption, UINT flags)
  {
    Record (L"box:" + std::wstring (caption) + L"|" + text + L"|" + std::to_wstring (flags));
    return IDOK;
  }

  // Each function writes one line to g_events and touches nothing on the system. The administrator
  // test and the folder lookup are the exceptions: they record nothing and answer from the
  // globals.
  NARO_DisplayMaintenanceOps_s Recorders (void)
  {
    NARO_DisplayMaintenanceOps_s ops;
    ops.isUserAnAdmin            = [] () -> BOOL { return g_admin; };
    // With no adapters to change, the last error is set just before returning, as a refused call
    // would leave it. The failure box is later expected to show that error's text.
    ops.setAdaptersState         = [] (DWORD s) { Record (s == NARO_ADAPTERS_DISABLE ? L"disable" : L"enable"); if (g_adapters == 0) SetLastError (ERROR_ACCESS_DENIED); return g_adapters; };
    ops.terminateProcessesByName = [] (const wchar_t* n) { Record (L"kill:" + std::wstring (n)); };
    ops.sleep                    = [] (DWORD ms) { Record (L"sleep:" + std::to_wstring (ms)); };
    ops.saveWindows              = [] { Record (L"save"); };
    ops.refreshNotificationAreas = [] { Record (L"tray"); };
    ops.restoreWindows           = [] { Record (L"restore"); };
    ops.createProcessAsShellUser = [] (const wchar_t* cmd, const wchar_t* app, const wchar_t* dir) {
      Record (L"start:" + std::wstring (cmd) + L"|" + app + L"|" + dir);
      return true;
    };
    ops.shellExecute = [] (HWND, const wchar_t* verb, const wchar_t* file, const wchar_t* params, const wchar_t*, int show) {
      Record (L"shell:" + std::wstring (verb) + L"|" + file + L"|" + params + L"|" + std::to_wstring (show));
      // ShellExecute reports success with a value above 32, so 42 counts as started.
      return reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    };
    ops.programFilesFolder = [] { return g_programFiles; };
    return ops;
  }

  // False when the key or the value is missing, or when the value is not a DWORD. The 64-bit view
  // is named so that a 32-bit build reads the same place as a 64-bit one.
  bool ReadHklmDword (const wchar_t* subKey, const wchar_t* name, DWORD& value)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return false;
    DWORD size = sizeof (value);
    const bool ok = RegGetValueW (key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS;
    RegCloseKey (key);
    return ok;
  }

  // Errors are ignored: a value that is already absent is the state wanted.
  void DeleteOverlayValues (void)
  {
    for (const auto& [subKey, name] : { std::pair { NARO_GRAPHICS_DRIVERS_KEY, NARO_DISABLE_OVERLAYS_VALUE },
                                        std::pair { NARO_DWM_KEY, NARO_OVERLAY_TEST_MODE } })
    {
      HKEY key = nullptr;
      if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
      {
        RegDeleteValueW (key, name);
        RegCloseKey (key);
      }
    }
  }

  // Creating a key that exists only opens it, so what is in it stays.
  void EnsureOverlayKeys (void)
  {
    for (const wchar_t* key : { NARO_GRAPHICS_DRIVERS_KEY, NARO_DWM_KEY })
    {
      HKEY k = nullptr;
      if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &k, nullptr) == ERROR_SUCCESS)
        RegCloseKey (k);
    }
  }

  class DisplayMaintenance : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      g_events.clear ();
      g_admin = TRUE;
      g_adapters = 1;
      g_programFiles.clear ();
      const NARO_DisplayMaintenanceOps_s ops = Recorders ();
      NARO_SetDisplayMaintenanceOps (&ops);
      NARO_Util_SetMessageBoxFunction (FakeMessageBox);
      // Keys first, then values: each test starts with both keys present and both values absent,
      // so a value found later was written by the test.
      EnsureOverlayKeys ();
      DeleteOverlayValues ();
    }
    void TearDown (void) override
    {
      NARO_SetDisplayMaintenanceOps (nullptr);
      NARO_Util_SetMessageBoxFunction (nullptr);
      // The values are in the machine's real registry, so a test must not leave its overlay
      // settings there.
      DeleteOverlayValues ();
    }
  };

  // The expected command has the tool's full path in the system folder, so a program of the same
  // name elsewhere on the search path would not match.
  std::wstring SystemTool (const wchar_t* name)
  {
    wchar_t dir [MAX_PATH] = { };
    GetSystemDirectoryW (dir, MAX_PATH);
    return std::wstring (dir) + L"\\" + name;
  }

  // Built in the layout FakeMessageBox records: caption, text and flags, separated by bars.
  std::wstring AdminBox (const wchar_t* sw)
  {
    return L"box:Admin privileges required|The '" + std::wstring (sw) +
           L"' command line argument requires elevated permissions to work properly.|" + std::to_wstring (MB_ICONERROR);
  }
}

TEST_F (DisplayMaintenance, SwitchDispatch)
{
  // The "runas" verb asks for elevation. The window manager is only ended here, and no start is
  // expected in the events.
  const std::wstring dwm = L"shell:runas|" + SystemTool (L"taskkill.exe") + L"|/f /im dwm.exe|" + std::to_wstring (SW_SHOWNORMAL);
  struct Case
  {
    const char*               why;
    const wchar_t*            cmdLine;
    BOOL                      admin;
    bool                      handled;
    // Both numbers are the DWORD read back from the registry, with -1 for a value that is not
    // there.
    int                       disableOverlays;   // -1 absent
    int                       overlayTestMode;
    std::vector<std::wstring> events;
  };
  // In the third row both switches act in one call: the values read back as 1 and 5, and the
  // taskkill line is the single event. In the rows without administrator rights the switch still
  // counts as handled, but both values stay at -1 and the box is the only event. A switch counts
  // only as a whole argument, so XRestartDWM gives false and no event.
  const Case cases [] = {
    { "writes both values",                        L"DisableOverlayMode",            TRUE,  true,  1,  5,  { } },
    { "switches are compared without case",        L"disableoverlaymode",            TRUE,  true,  1,  5,  { } },
    { "values first, then the window manager",     L"DisableOverlayMode RestartDWM", TRUE,  true,  1,  5,  { dwm } },
    { "a switch inside a longer word is no switch", L"XRestartDWM",                  TRUE,  false, -1, -1, { } },
    { "a switch inside a path is no switch",       L"C:\\Games\\RestartDWM\\x.exe",  TRUE,  false, -1, -1, { } },
    { "no switch at all",                          L"",                              TRUE,  false, -1, -1, { } },
    { "not admin: the box only",                   L"DisableOverlayMode",            FALSE, true,  -1, -1, { AdminBox (L"DisableOverlayMode") } },
    { "not admin: reset",                          L"ResetOverlayMode",              FALSE, true,  -1, -1, { AdminBox (L"ResetOverlayMode") } },
    { "not admin: driver",                         L"RestartDisplDrv",               FALSE, true,  -1, -1, { AdminBox (L"RestartDisplDrv") } },
    { "not admin: window manager",                 L"RestartDWM",                    FALSE, true,  -1, -1, { AdminBox (L"RestartDWM") } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.why);
    g_events.clear ();
    // Without this the 1 and 5 of the first rows would still be there for the rows that expect -1.
    DeleteOverlayValues ();
    g_admin = c.admin;
    EXPECT_EQ (NARO_Startup_HandleAdminSwitches (c.cmdLine), c.handled);
    EXPECT_EQ (g_events, c.events);
    DWORD v = 0;
    EXPECT_EQ (ReadHklmDword (NARO_GRAPHICS_DRIVERS_KEY, NARO_DISABLE_OVERLAYS_VALUE, v) ? static_cast<int> (v) : -1, c.disableOverlays);
    EXPECT_EQ (ReadHklmDword (NARO_DWM_KEY, NARO_OVERLAY_TEST_MODE, v) ? static_cast<int> (v) : -1, c.overlayTestMode);
  }
}

TEST_F (DisplayMaintenance, ResetDeletesBothValues)
{
  ASSERT_TRUE (NARO_Startup_HandleAdminSwitches (L"DisableOverlayMode"));
  DWORD v = 0;
  // Shows that there is something to delete; otherwise the two checks at the end would pass even
  // if the reset did nothing.
  ASSERT_TRUE (ReadHklmDword (NARO_DWM_KEY, NARO_OVERLAY_TEST_MODE, v));
  EXPECT_TRUE (NARO_Startup_HandleAdminSwitches (L"ResetOverlayMode"));
  EXPECT_FALSE (ReadHklmDword (NARO_GRAPHICS_DRIVERS_KEY, NARO_DISABLE_OVERLAYS_VALUE, v));
  EXPECT_FALSE (ReadHklmDword (NARO_DWM_KEY, NARO_OVERLAY_TEST_MODE, v));
}

TEST_F (DisplayMaintenance, DriverRestartOrder)
{
  // Without AMD's software: every step but cncmd, in order.
  const std::vector<std::wstring> common = {
    L"save", L"disable", L"kill:MOM.exe", L"kill:CCC.exe", L"kill:RadeonSoftware.exe", L"kill:RadeonSettings.exe",
    L"kill:cnext.exe", L"sleep:100", L"tray", L"enable", L"kill:ShellExperienceHost.exe", L"kill:SearchUI.exe",
    L"sleep:3500", L"restore" };
  ovtest::TempDir programFiles { L"programfiles" };
  // The folder is handed over with a trailing backslash, while the path expected below has a
  // single one before AMD.
  g_programFiles = programFiles.path () + L"\\";
  EXPECT_TRUE (NARO_RestartDisplayDriver ());
  std::vector<std::wstring> expected = common;
  // The last pause comes after the optional cncmd step, so it is kept out of the common list and
  // added in both halves.
  expected.push_back (L"sleep:100");
  EXPECT_EQ (g_events, expected);

  // With it: started by its absolute path, in its own folder.
  const std::wstring folder = programFiles.path () + L"\\AMD\\CNext\\CNext";
  // Creates the missing levels in between as well. No cncmd.exe is put into the folder, so it is
  // the folder's presence that decides whether the start is attempted.
  ASSERT_EQ (SHCreateDirectoryExW (nullptr, folder.c_str (), nullptr), ERROR_SUCCESS);
  g_events.clear ();
  EXPECT_TRUE (NARO_RestartDisplayDriver ());
  expected = common;
  expected.push_back (L"start:cncmd.exe restart|" + folder + L"\\cncmd.exe|" + folder);
  expected.push_back (L"sleep:100");
  EXPECT_EQ (g_events, expected);
  // Innermost folder first, because RemoveDirectory removes only empty ones.
  RemoveDirectoryW (folder.c_str ());
  RemoveDirectoryW ((programFiles.path () + L"\\AMD\\CNext").c_str ());
  RemoveDirectoryW ((programFiles.path () + L"\\AMD").c_str ());
}

TEST_F (DisplayMaintenance, NoAdapterDisabled)
{
  g_adapters = 0;
  EXPECT_FALSE (NARO_RestartDisplayDriver ());
  // When no adapter went down, the restart stops there: no process is ended, nothing is enabled
  // again and no windows are restored.
  EXPECT_EQ (g_events, (std::vector<std::wstring> { L"save", L"disable" }));

  // Through the switch: the failure box carries the last error.
  g_events.clear ();
  // True means that the switch was recognised, not that the restart worked; the failure is told
  // through the box.
  EXPECT_TRUE (NARO_Startup_HandleAdminSwitches (L"RestartDisplDrv"));
  // Save, disable and the box. The exact count also guards the index below.
  ASSERT_EQ (g_events.size (), 3u);
  EXPECT_EQ (g_events [2], L"box:Failed to restart display driver|" + NARO_Util_GetErrorAsWStr (ERROR_ACCESS_DENIED) +
                           L"|" + std::to_wstring (MB_OK | MB_ICONERROR));
}

TEST_F (DisplayMaintenance, WindowTableRestoresPlacements)
{
  // The other tests use recorders; this one needs the real functions, which work on real windows.
  NARO_SetDisplayMaintenanceOps (nullptr);
  WNDCLASSW wc = { };
  wc.lpfnWndProc   = DefWindowProcW;
  wc.lpszClassName = L"NaroTestPlacement";
  RegisterClassW (&wc);
  HWND normal = CreateWindowExW (0, wc.lpszClassName, L"normal", WS_OVERLAPPEDWINDOW, 100, 120, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
  HWND maxed  = CreateWindowExW (0, wc.lpszClassName, L"maxed", WS_OVERLAPPEDWINDOW, 50, 60, 320, 240,
                                 nullptr, nullptr, nullptr, nullptr);
  // Not shown, unlike the other two. The count below is a lower bound of 2, for the two visible
  // windows, because other windows on the desktop may be saved too.
  HWND hidden = CreateWindowExW (0, wc.lpszClassName, L"hidden", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
  ShowWindow (normal, SW_SHOWNORMAL);
  ShowWindow (maxed, SW_SHOWMAXIMIZED);
  // Measured after the window is shown and before anything is saved, so it is the position the
  // restore has to bring back.
  RECT before = { };
  GetWindowRect (normal, &before);

  NARO_SaveWindowPlacements ();
  EXPECT_GE (NARO_SavedWindowCount (), 2u);
  EXPECT_FALSE (IsZoomed (maxed)) << "a maximised window is restored before the adapters go down";

  // The mode change moves windows about.
  SetWindowPos (normal, nullptr, 0, 0, 50, 50, SWP_NOZORDER);
  NARO_RestoreWindowPlacements ();
  // The windows belong to this thread, so its messages have to be dispatched while waiting, or a
  // placement change that depends on them would not complete.
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    MSG msg;
    while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW (&msg);
    RECT now = { };
    GetWindowRect (normal, &now);
    return EqualRect (&now, &before) && IsZoomed (maxed);
  }, std::chrono::seconds (5)));
  // Read once more outside the wait, so that a timeout shows the final and the expected
  // coordinates.
  RECT now = { };
  GetWindowRect (normal, &now);
  EXPECT_TRUE (EqualRect (&now, &before)) << now.left << "," << now.top << "," << now.right << "," << now.bottom << " vs "
                                          << before.left << "," << before.top << "," << before.right << "," << before.bottom;
  EXPECT_TRUE (IsZoomed (maxed));
  DestroyWindow (normal);
  DestroyWindow (maxed);
  DestroyWindow (hidden);
}
