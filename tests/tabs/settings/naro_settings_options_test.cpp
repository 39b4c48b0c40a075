// The Settings tab's appearance and advanced options: the language value, the log level
// with the UI library's debug-log categories, closing other instances, the GFE action's
// checks before anything runs elevated, and both sections drawn headless.
#include <gtest/gtest.h>

#include <windows.h>
#include <softpub.h>

#include <imgui_internal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <harness/harness.h>
#include <harness/ui_harness.h>
#include <tabs/settings/naro_settings_tab.h>
#include <utility/naro_imgui/naro_imgui_debug_log.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_build_config.h>
#include <utility/ov_utility/naro_l10n.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_watch.h>
#include <utility/updater/naro_updater.h>

namespace
{
  // Passes no data buffer, so it tests only whether the value exists, whatever its type or
  // content.
  bool HasValue (const wchar_t* name)
  {
    return RegGetValueW (HKEY_CURRENT_USER, ovtest::kSettingsKey, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }

  // Holds copies of the strings, because the pointers in the shell structure belong to the caller
  // and need not outlive the call.
  struct option_start_s { std::wstring verb, file, parameters; ULONG mask = 0; };
  std::vector<option_start_s> g_optionStarts;
  // Takes the place of the shell call: it notes the request and reports success without starting a
  // process.
  BOOL WINAPI RecordOptionStart (SHELLEXECUTEINFOW* sei)
  {
    g_optionStarts.push_back ({ sei->lpVerb ? sei->lpVerb : L"", sei->lpFile ? sei->lpFile : L"",
                          sei->lpParameters ? sei->lpParameters : L"", sei->fMask });
    // By the shell's convention an hInstApp above 32 means success.
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }
  LONG g_optionTrust = 0;
  LONG OptionTrust (HANDLE, const wchar_t*, std::wstring* signer)
  {
    // The signer is always the expected publisher, so the outcome in the tests depends on the
    // returned trust code alone.
    if (signer != nullptr)
      *signer = NARO_InstallerPublisher;
    return g_optionTrust;
  }

  // A check that passes while another program tries to put its own file in place of the
  // checked one, before the start.
  std::wstring g_planted;
  bool         g_swapped = false;
  LONG TrustAndSwap (HANDLE, const wchar_t* path, std::wstring* signer)
  {
    if (signer != nullptr)
      *signer = NARO_InstallerPublisher;
    // The delete is tried only if the move failed. Either one succeeding means the file was not
    // held; the check passes regardless, so only g_swapped reveals it.
    g_swapped = MoveFileExW (g_planted.c_str (), path, MOVEFILE_REPLACE_EXISTING) != FALSE ||
                DeleteFileW (path) != FALSE;
    return 0;
  }
  // The same try at the start itself, while the shell starts rundll32.
  std::wstring g_checkedDll;
  BOOL WINAPI SwapAndRecordOptionStart (SHELLEXECUTEINFOW* sei)
  {
    // Keeps a true value from the earlier try, so a swap during the check isn't overwritten by a
    // failure here.
    g_swapped = g_swapped || MoveFileExW (g_planted.c_str (), g_checkedDll.c_str (), MOVEFILE_REPLACE_EXISTING) != FALSE ||
                DeleteFileW (g_checkedDll.c_str ()) != FALSE;
    return RecordOptionStart (sei);
  }
}

TEST (SettingsOptions, SameAsWindowsDeletesTheLanguageValue)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Starts from an empty setting, so the "de" below can only come from the call.
  s.wsUILanguage.clear ();
  NARO_UI_Settings_ChooseLanguage ("de");
  EXPECT_EQ (s.wsUILanguage, L"de");
  EXPECT_TRUE (HasValue (L"UI Language"));
  NARO_UI_Settings_ChooseLanguage ("");
  EXPECT_TRUE (s.wsUILanguage.empty ());
  EXPECT_FALSE (HasValue (L"UI Language")) << "no empty string stored: the value is gone";
  // Brings the pending language back in line with the language setting, so the choices above don't
  // carry over into later tests.
  NARO_L10n::GetInstance ().SetPendingLanguage (NARO_L10n::GetInstance ().GetLanguageSetting ());
}

TEST (SettingsOptions, LogLevelSetsTheLoggerAndTheDebugLogCategories)
{
  // Must exist before the loop, which reads the debug-log flags from the current ImGui context.
  ovtest::UiHarness ui;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int keep = s.iLogging;
  const bool dev = s.bDeveloperMode, devLog = s.bLoggingDeveloper;
  // Both developer switches stay on throughout, so the level is the only input that changes
  // between the cases.
  s.bDeveloperMode = s.bLoggingDeveloper = true;
  struct case_s { int level; bool full; };
  // Level 6 comes twice to show that the full categories return after level 5 has reduced them.
  for (const case_s& c : { case_s { 6, true }, case_s { 5, false }, case_s { 6, true } })
  {
    NARO_UI_Settings_SetLogLevel (c.level);
    EXPECT_EQ (ovtest::ReadSettingDword (L"Logging"), static_cast<DWORD> (c.level));
    // Without a logger only the stored value and the ImGui flags are checked.
    if (ovlog::Logger* logger = ovlog::Get ())
    {
      EXPECT_EQ (logger->getMaxSeverity (), static_cast<ovlog::Severity> (c.level));
    }
    EXPECT_EQ (ImGui::GetCurrentContext ()->DebugLogFlags, NARO_ImGui_DebugLogFlags (c.full)) << "level " << c.level;
  }
  // If both sets were equal, the comparisons in the loop could not tell full from reduced.
  EXPECT_NE (NARO_ImGui_DebugLogFlags (true), NARO_ImGui_DebugLogFlags (false));
  s.bDeveloperMode = dev;
  s.bLoggingDeveloper = devLog;
  // Goes through the setter, so the logger and the ImGui flags follow the stored level back. The
  // developer switches are restored first, so it runs with their original values.
  NARO_UI_Settings_SetLogLevel (keep);
}

TEST (SettingsOptions, TurningMultipleInstancesOffQuitsTheOthersOnly)
{
  // Two "other instances" and a window of another class, each on a thread of its own.
  struct instance_s
  {
    std::thread       thread;
    // Null until the thread has made its window. The fields are atomic because the test thread and
    // the instance's thread both use them.
    std::atomic<HWND> hWnd    { nullptr };
    std::atomic<bool> gotQuit { false };
    std::atomic<bool> stop    { false };
  };
  // The window is created, pumped and destroyed on one thread: messages go to the creating
  // thread's queue, and only that thread may destroy the window.
  const auto run = [] (instance_s* me, const wchar_t* cls) {
    me->hWnd = CreateWindowExW (0, cls, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
    MSG msg;
    // Ends the thread after ten seconds even if no quit arrives, so the joins below can't hang.
    const DWORD deadline = GetTickCount () + 10000;
    while (! me->stop && ! me->gotQuit && GetTickCount () < deadline)
    {
      // Wakes at least every 50 ms, so a stop request is noticed without a message.
      MsgWaitForMultipleObjects (0, nullptr, FALSE, 50, QS_ALLINPUT);
      while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT)
          me->gotQuit = true;
    }
    DestroyWindow (me->hWnd);
  };
  WNDCLASSW wc = { };
  wc.lpfnWndProc   = DefWindowProcW;
  wc.hInstance     = GetModuleHandleW (nullptr);
  wc.lpszClassName = NARO_NOTIFY_CLASS;
  RegisterClassW (&wc);
  wc.lpszClassName = L"NARO_SomethingElse";
  RegisterClassW (&wc);

  instance_s a, b, other;
  a.thread     = std::thread (run, &a, NARO_NOTIFY_CLASS);
  b.thread     = std::thread (run, &b, NARO_NOTIFY_CLASS);
  other.thread = std::thread (run, &other, L"NARO_SomethingElse");
  // All three windows must exist before the setting is switched, or the search for other instances
  // could miss one.
  const DWORD ready = GetTickCount () + 5000;
  while ((a.hWnd == nullptr || b.hWnd == nullptr || other.hWnd == nullptr) && GetTickCount () < ready)
    Sleep (5);

  // This instance's own notification window is left alone.
  const HWND own = CreateWindowExW (0, NARO_NOTIFY_CLASS, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
  const HWND savedNotify = NARO_Notify_hWnd;
  // Marks this window as the instance's own for the duration of the call; the saved handle is put
  // back straight after it.
  NARO_Notify_hWnd = own;
  NARO_RegistrySettings::GetInstance ().bAllowMultipleInstances = true;
  NARO_UI_Settings_SetMultipleInstances (false);
  NARO_Notify_hWnd = savedNotify;
  EXPECT_FALSE (NARO_RegistrySettings::GetInstance ().bAllowMultipleInstances);
  EXPECT_TRUE (HasValue (L"Allow Multiple NARO Instances"));

  const DWORD deadline = GetTickCount () + 5000;
  // The quits are handled on the other threads, so the result has to be waited for.
  while ((! a.gotQuit || ! b.gotQuit) && GetTickCount () < deadline)
    Sleep (5);
  EXPECT_TRUE (a.gotQuit);
  EXPECT_TRUE (b.gotQuit);
  MSG msg;
  // Looks in this thread's queue, where a quit for the own window would land, and removes it so
  // that it can't reach a later test.
  EXPECT_FALSE (PeekMessageW (&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the own instance got no WM_QUIT";
  EXPECT_FALSE (other.gotQuit) << "another class is never touched";
  // This thread gets no quit, so it has to be told to leave. All threads must be joined before the
  // structs go, as destroying a joinable std::thread ends the program.
  other.stop = true;
  a.thread.join ();
  b.thread.join ();
  other.thread.join ();
  DestroyWindow (own);
}

TEST (SettingsOptions, GFEActionRunsOnlyATrustedDllThroughTheSystemRundll32)
{
  ovtest::TempDir dir (L"settings-gfe");
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  // A copy, since the next line overwrites the shared buffer.
  const std::wstring keepFolder = paths.installFolder;
  wcsncpy (paths.installFolder, dir.path ().c_str (), NARO_PATH_CHARS - 1);
  const NARO_ShellExecuteEx_pfn previous = NARO_Util_SetShellExecuteEx (RecordOptionStart);
  naro_updater_seams_s seams;
  seams.verifyTrust = OptionTrust;
  const naro_updater_seams_s keepSeams = NARO_Updater_SetSeams (seams);

  // Missing: nothing runs; the button is used up all the same.
  g_optionStarts.clear ();
  // Runs while the folder is still empty, so it has to come before the DLL is written.
  EXPECT_EQ (NARO_UI_Settings_DisableGFE (), naro_gfe_result_e::Missing);
  EXPECT_TRUE (g_optionStarts.empty ());
  // The used mark doesn't block direct calls: the loop below still gets Started.
  EXPECT_TRUE (NARO_UI_Settings_GFEUsed ());

  const std::wstring dll = dir / L"Orvane64.dll";
  // The content need not be a real DLL, because both the trust check and the shell call are
  // replaced.
  ASSERT_TRUE (ovtest::WriteFileText (dll, "MZ planted"));
  struct case_s { LONG trust; naro_gfe_result_e result; };
  // Only a trust code of 0 leads to a start; each other code must end before the shell is called.
  const case_s cases [] = {
    { TRUST_E_NOSIGNATURE,      naro_gfe_result_e::Untrusted },
    { TRUST_E_BAD_DIGEST,       naro_gfe_result_e::Untrusted },
    { 0,                        naro_gfe_result_e::Started },
    // No verifier on the system: nothing vouches for a DLL run as administrator.
    { TRUST_E_PROVIDER_UNKNOWN, naro_gfe_result_e::Untrusted },
  };
  wchar_t system [MAX_PATH] = { };
  GetSystemDirectoryW (system, MAX_PATH);
  for (const case_s& c : cases)
  {
    // Cleared for each case, so the counts below belong to this call alone.
    g_optionStarts.clear ();
    g_optionTrust = c.trust;
    EXPECT_EQ (NARO_UI_Settings_DisableGFE (), c.result) << std::hex << c.trust;
    if (c.result != naro_gfe_result_e::Started)
    {
      EXPECT_TRUE (g_optionStarts.empty ()) << std::hex << c.trust;
      continue;
    }
    ASSERT_EQ (g_optionStarts.size (), 1u);
    // The full path from the system directory is expected, so no search path decides which
    // rundll32 runs.
    EXPECT_EQ (g_optionStarts [0].file, std::wstring (system) + L"\\rundll32.exe");
    EXPECT_EQ (g_optionStarts [0].verb, L"RUNAS");
    // The quotes keep a path with spaces together; the export name follows the comma outside them.
    EXPECT_EQ (g_optionStarts [0].parameters, L"\"" + dir.path () + L"\\Orvane64.dll\",RunDLL_DisableGFEForNARO");
    // NOASYNC makes the shell finish the start before it returns, which matters while the DLL is
    // being held. Other mask bits may be set as well.
    EXPECT_EQ (g_optionStarts [0].mask & (SEE_MASK_NOASYNC | SEE_MASK_NOZONECHECKS), ULONG (SEE_MASK_NOASYNC | SEE_MASK_NOZONECHECKS));
  }

  // The DLL is held from its check through the start: neither replaced nor deleted, during
  // the check or while the shell starts rundll32.
  g_planted    = dir / L"planted.dll";
  g_checkedDll = dll;
  g_swapped    = false;
  ASSERT_TRUE (ovtest::WriteFileText (g_planted, "MZ other"));
  seams.verifyTrust = TrustAndSwap;
  // The returned seams are dropped here; the original ones are already in keepSeams.
  NARO_Updater_SetSeams (seams);
  NARO_Util_SetShellExecuteEx (SwapAndRecordOptionStart);
  g_optionStarts.clear ();
  EXPECT_EQ (NARO_UI_Settings_DisableGFE (), naro_gfe_result_e::Started);
  EXPECT_FALSE (g_swapped) << "the checked file could be swapped before the start";
  EXPECT_EQ (g_optionStarts.size (), 1u);
  // Checks the content on disk too, independently of what the two swap attempts reported.
  EXPECT_EQ (ovtest::ReadFileText (dll), "MZ planted");

  NARO_Updater_SetSeams (keepSeams);
  NARO_Util_SetShellExecuteEx (previous);
  wcsncpy (paths.installFolder, keepFolder.c_str (), NARO_PATH_CHARS - 1);
}

TEST (SettingsOptions, HDRHintNamesTheDefaultKeys)
{
  // A hex escape takes in every hex digit that follows, so the space after each icon also ends its
  // last byte.
  EXPECT_EQ (NARO_UI_Settings_HDRHotkeyHint (), "Use Ctrl + \xEF\x85\xBA + Shift + H to toggle HDR where the \xEF\x89\x85 is.");
}

TEST (SettingsOptions, AppearanceAndAdvancedDrawWithoutWriting)
{
  const wchar_t* values [] = { L"Borders", L"Tooltips", L"UI Mode", L"SDR", L"HDR", L"Logging", L"Diagnostics",
                               L"Developer Mode", L"Hardware Acceleration", L"Dim Covers", L"Ghost Visibility" };
  // Removes the values first, so any that exists after the frames was written by the drawing.
  for (const wchar_t* v : values)
    ovtest::DeleteSetting (v);
  const NARO_ShellExecuteEx_pfn previous = NARO_Util_SetShellExecuteEx (RecordOptionStart);
  g_optionStarts.clear ();
  ovtest::UiHarness ui (ImVec2 (1000, 2400));
  const auto body = [] {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (1000, 2400));
    ImGui::Begin ("###SettingsColumn");
    // Has to run between Begin and the tab's drawing, because both the storage and the ID belong
    // to the current window.
    ImGui::GetStateStorage ()->SetInt (ImGui::GetID ("###NARO_SettingsHeader-2"), 1);  // Appearance opened
    NARO_UI_Tab_DrawSettings ();
    ImGui::End ();
  };
  // Draws more than once, because ImGui carries state over between frames and a write could come
  // after the first one.
  for (int i = 0; i < 3; ++i)
    ui.Frame (body);
  for (const wchar_t* v : values)
    EXPECT_FALSE (HasValue (v)) << "drawing wrote " << std::string (v, v + wcslen (v));
  EXPECT_TRUE (g_optionStarts.empty ());
  // Drawing alone must not ask for a new device, a style refresh or a scaling change either.
  EXPECT_FALSE (NARO_DeviceRecreateRequest || NARO_StyleRefreshRequest || NARO_DpiScalingChangeRequest);
  NARO_Util_SetShellExecuteEx (previous);
  NARO_CurrentTab = NARO_Tab_None;
}
