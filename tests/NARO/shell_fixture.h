// In-process fixture for the shell: a real notification window with the launcher's
// procedure, an optional plain main window, the settings and service stand-ins reset,
// and the shell's icon calls recorded.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include <harness/log_capture.h>
#include <harness/service_fixture.h>
#include <NARO/naro_globals.h>
#include <NARO/naro_mainloop.h>
#include <utility/ov_utility/naro_messages.h>
#include <NARO/naro_notify.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/injection/naro_injection.h>
#include <utility/updater/naro_updater.h>
#include <tabs/library/library_cover.h>
#include <tabs/library/library_list.h>
#include <utility/games/naro_gaming_collection.h>
#include <NARO/naro_addgame.h>
#include <NARO/naro_launch.h>
#include <NARO/naro_wndproc.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/ov_text.h>
#include "artwork_reset.h"

namespace shelltest
{
  struct ShellCall { DWORD message; NOTIFYICONDATAW data; };
  inline std::vector<ShellCall>& ShellCalls (void) { static std::vector<ShellCall> calls; return calls; }
  inline BOOL WINAPI RecordShell (DWORD message, PNOTIFYICONDATAW data)
  {
    ShellCalls ().push_back ({ message, *data });
    return TRUE;
  }

  // The host launches since the last reset, as "VERB parameters" (the host's file name
  // after a colon when it is the 64-bit one).
  inline std::vector<std::string> Launches (void)
  {
    std::vector<std::string> out;
    for (const ovtest::HostLaunch& l : ovtest::ServiceRecord::Get ().launches)
    {
      std::string line = OV_WideToUTF8 (l.verb + L" " + l.parameters);
      if (l.file.find (L"NAROsvc64") != std::wstring::npos)
        line += ":64";
      out.push_back (line);
    }
    return out;
  }

  // What one start or stop launches, in the form of Launches: both hosts from the 64-bit
  // build, only the 32-bit host from the 32-bit build.
  inline std::vector<std::string> HostLaunches (const std::string& verbAndParameters)
  {
    if (!ovtest::kDrivesBothHosts)
      return { verbAndParameters };
    return { verbAndParameters, verbAndParameters + ":64" };
  }

  inline void ResetServices (void)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    s.bCloseToTray = s.bAutoUpdate = s.bLightTheme = s.bEnableControllersInApps = false;
    s.bDeveloperMode = s.bLoggingDeveloper = s.bAllowBackgroundService = false;
    s.bRestoreOnGameExit = s.bMinimizeOnGameLaunch = s.bEfficiencyMode = s.bEfficiencyModeEngaged = false;
    s.bServiceMode = s.bOpenAtCursorPosition = false;
    s.bLastSelectedWritten = s.bSuppressLaunchPrompt = s.bExitOnServiceStop = false;
    s.iCheckForUpdates = 1; s.iStyle = 0; s.iLogging = 4;
    s.iLastSelected = 0; s.iLastSelectedPlatform = 0;
    s.iNotifications = 1; s.iNotificationsDuration = 5000;
    s.wsAutoUpdateVersion.clear ();
    s.vCategories.clear ();
    NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
    static ovtest::TempDir serviceDir (L"shell-service");
    ctx.installFolder = ctx.dataFolder = serviceDir.path ();
    ctx.runState = NARO_InjectionContext::Stopped;
    ctx.bCurrentState = ctx.bAutoStopActive = ctx.bStoppedByAck = false;
    ctx.bHasServlet = true;
    ctx.bTaskbarOverlayIcon = false;
    ctx.pid32 = ctx.pid64 = 0;
    ctx.pendingRestart = { };
    for (HANDLE* h : { &ctx.hInjectAck, &ctx.hInjectAckEx, &ctx.hInjectExitAckEx })
    {
      if (*h != nullptr)
        CloseHandle (*h);
      *h = nullptr;
    }
    ctx.uiPollTimer = ctx.uiAutoStopTimer = 0;
    NARO_Notify_InstallInjectionHooks ();
    NARO_Util_SetShellExecuteEx (ovtest::RecordShellExecute);
    ovtest::ServiceRecord::Get ().Clear ();
    NARO_Updater& up = NARO_Updater::GetInstance ();
    for (NARO_Updater::UpdateInfo& slot : up.results)
      slot = NARO_Updater::UpdateInfo ();
    up.uiIndex = 0;
    up.latestIndex = 1;
    up.current = &up.results [0];
    ResetArtwork ();
    NARO_GamingCollection::GetInstance ().games.clear ();
    NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
    for (auto& slot : pad.slotConnected) slot = false;
    pad.awake = pad.refreshRequest = false;
    pad.latest = nullptr;
    NARO_FramesToRender = 0;
    NARO_NoRedraw = false;
    NARO_HiddenToTray = NARO_MoveToCursor = NARO_StartMinimized = false;
    NARO_RepopulateLibrary = false;
    SelectNewNAROGame = 0;
    NARO_UpdaterWindowRequest = 0;
    NARO_DisplayOff = false;
    NARO_ImGui_AnyWindowFocused = false;
    NARO_ImGui_FocusedHwnd = nullptr;
    hWndForegroundFocusOnExit = nullptr;
    ShellCalls ().clear ();
  }

  // Hands a result to the shell as the updater's worker does: into the next slot, which
  // becomes the latest (the test sends the results message itself).
  inline void PublishResult (const NARO_Updater::UpdateInfo& info)
  {
    NARO_Updater& up = NARO_Updater::GetInstance ();
    const int slot = (up.uiIndex.load () + 1) % 3;
    up.results [slot] = info;
    up.latestIndex = slot;
    up.state = 2;
  }

  inline HWND CreateNotifyWindow (void)
  {
    static const bool registered = [] {
      WNDCLASSEXW wc = { };
      wc.cbSize = sizeof (wc);
      wc.style = CS_CLASSDC;
      wc.lpfnWndProc = NARO_Notify_WndProc;
      wc.lpszClassName = NARO_NOTIFY_CLASS;
      return RegisterClassExW (&wc) != 0;
    } ();
    EXPECT_TRUE (registered);
    return CreateWindowExW (WS_EX_NOACTIVATE, NARO_NOTIFY_CLASS, L"Orvane Notification Icon", WS_MINIMIZE,
                            0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }

  // Removes pending messages without dispatching them.
  inline void DropMessages (void)
  {
    MSG m;
    while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE)) { }
  }

  inline DWORD ReadDword (const wchar_t* name, DWORD fallback = 0xDEADBEEF)
  {
    DWORD v = 0, size = sizeof (v);
    if (RegGetValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
      return fallback;
    return v;
  }
  inline std::vector<std::wstring> ReadMulti (const wchar_t* name)
  {
    wchar_t buf [1024] = { };
    DWORD size = sizeof (buf);
    std::vector<std::wstring> out;
    if (RegGetValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", name, RRF_RT_REG_MULTI_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
      return out;
    for (const wchar_t* p = buf; *p; p += wcslen (p) + 1)
      out.emplace_back (p);
    return out;
  }
  inline void DeleteValue (const wchar_t* name) { RegDeleteKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", name); }

  class ShellWindow : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ResetServices ();
      // The library's first-run choice of its view is a modal popup over the Library tab;
      // the shell's tests run as a user who has made it.
      NARO_RegistrySettings::GetInstance ().bLibraryViewChosen = true;
      NARO_Notify_SetShellFunction (RecordShell);
      NARO_Notify_hWnd = CreateNotifyWindow ();
      ASSERT_NE (NARO_Notify_hWnd, nullptr);
    }
    void TearDown (void) override
    {
      if (m_main != nullptr && IsWindow (m_main)) DestroyWindow (m_main);
      if (NARO_ImGui_hWnd == m_main) NARO_ImGui_hWnd = nullptr;
      if (NARO_Notify_hWnd != nullptr && IsWindow (NARO_Notify_hWnd)) DestroyWindow (NARO_Notify_hWnd);
      NARO_Notify_hWnd = nullptr;
      DropMessages ();
      NARO_Notify_SetShellFunction (nullptr);
    }
    // A plain visible main window.
    HWND MakeMainWindow (int show = SW_SHOWNORMAL)
    {
      m_main = CreateWindowExW (0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 50, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
      ShowWindow (m_main, show);
      NARO_ImGui_hWnd = m_main;
      return m_main;
    }
    LRESULT Send (UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW (NARO_Notify_hWnd, msg, w, l); }
    // Dispatches what the handlers posted to the notification window.
    void Pump (void)
    {
      MSG m;
      while (PeekMessageW (&m, NARO_Notify_hWnd, 0, 0, PM_REMOVE)) DispatchMessageW (&m);
    }

    ovtest::LogCapture log;
    HWND               m_main = nullptr;
  };
}
