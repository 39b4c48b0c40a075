// The Hardware tab: the elevated starts it makes (permission grant, MPO commands) through
// the shell and message-box seams, and its frame drawn headless: entry refresh, layouts,
// headers, and nothing started by drawing alone.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>
#include <vector>

#include <harness/ui_harness.h>
#include <tabs/hardware/naro_hardware_info.h>
#include <tabs/hardware/naro_hardware_tab.h>
#include <tabs/naro_shell_requests.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/naro_watch.h>

namespace
{
  // Holds its own copies of the strings, since the pointers in the start request need not outlive
  // the call.
  struct tab_start_s { std::wstring verb, file, parameters; };
  std::vector<tab_start_s> g_tabStarts;
  bool                 g_declined = false;
  // The button the faked message box reports. SetUp does not reset it, so a test that opens the
  // box sets it first.
  int                  g_answer   = IDCANCEL;

  // Stands in for the shell call and starts nothing. The request is recorded before the decline is
  // applied, so a declined start also appears in g_tabStarts and has to be cleared before the next
  // count.
  BOOL WINAPI RecordTabStart (SHELLEXECUTEINFOW* sei)
  {
    g_tabStarts.push_back ({ sei->lpVerb ? sei->lpVerb : L"", sei->lpFile ? sei->lpFile : L"",
                          sei->lpParameters ? sei->lpParameters : L"" });
    if (g_declined)
    {
      // The error Windows reports when the user refuses the elevation prompt.
      SetLastError (ERROR_CANCELLED);
      return FALSE;
    }
    // ShellExecute reports success through values above 32, so 42 reads as a successful start.
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }
  int WINAPI Answer (HWND, const wchar_t*, const wchar_t*, UINT) { return g_answer; }

  bool TabNotMember (void) { return false; }
  // Returns fixed English names, which keeps the expected net.exe command the same on a Windows of
  // another language.
  bool Names (WELL_KNOWN_SID_TYPE sid, std::wstring* name)
  {
    *name = sid == WinInteractiveSid ? L"INTERACTIVE" : L"Performance Log Users";
    return true;
  }
  bool NoNames (WELL_KNOWN_SID_TYPE, std::wstring*) { return false; }
  // The service manager's and the registry's answers stay with the query tests: the
  // obsolete-driver check and the first layer scan happen once per process.
  int g_driverQueries = 0;
  // Reports "installed" on each call and counts the calls. A test that expects another state
  // therefore stays pending for as long as it draws, and the counter shows how often the tab
  // asked.
  std::wstring DriverInstalled (int* state) { ++g_driverQueries; *state = NARO_DRIVER_INSTALLED; return L"C:\\d\\x.sys"; }
  void TabNoScan (void) { }

  // Asks the running system for its folder, so the expected paths also hold where Windows is not
  // on drive C.
  std::wstring System32 (void)
  {
    wchar_t folder [MAX_PATH] = { };
    GetSystemDirectoryW (folder, MAX_PATH);
    return folder;
  }

  // Replaces the shell call, the message box and the system queries for one test, and puts the
  // tab's global state and the clock back to a known start. GoogleTest builds a new fixture for
  // each test, so a seam function swapped inside one test does not reach the next.
  class HardwareTab : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      g_tabStarts.clear ();
      g_declined = false;
      // The setter hands back the previous function, which TearDown needs to restore it.
      m_shell = NARO_Util_SetShellExecuteEx (RecordTabStart);
      m_box   = NARO_Util_SetMessageBoxFunction (Answer);
      m_seam.IsPerformanceLogUser = TabNotMember;
      m_seam.LookupAccountName    = Names;
      m_seam.DriverState          = DriverInstalled;
      m_seam.ScanVulkanLayers     = TabNoScan;
      g_driverQueries = 0;
      // The tab receives the address of a fixture member. It has to be taken back in TearDown,
      // before the fixture is destroyed, and in return a later change to m_seam takes effect at
      // once.
      NARO_Hardware_SetTabSeam (&m_seam);
      NARO_UI_Hardware_State () = naro_hardware_tab_s ();
      // A fixed clock that moves only when a test sets it; the expected times are counted from
      // this value.
      NARO_CurrentTimeMs = 100000;
    }
    void TearDown (void) override
    {
      NARO_Util_SetShellExecuteEx (m_shell);
      NARO_Util_SetMessageBoxFunction (m_box);
      NARO_Hardware_SetTabSeam (nullptr);
      NARO_CurrentTab = NARO_Tab_None;
    }
    NARO_ShellExecuteEx_pfn m_shell = nullptr;
    NARO_MessageBox_pfn     m_box   = nullptr;
    NARO_HardwareTabSeam_s  m_seam;
  };

  // Draws the tab in a window of exactly the given width, which decides between the wide and the
  // narrow layout. Position and size apply to the next Begin, so they must come before it.
  void DrawIn (float width)
  {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (width, 900));
    ImGui::Begin ("###HardwareColumn", nullptr, ImGuiWindowFlags_NoDecoration);
    NARO_UI_Tab_DrawHardware ();
    ImGui::End ();
  }
}

TEST_F (HardwareTab, PermissionGrantStartsTheSystemToolsByFullPath)
{
  naro_hardware_tab_s& t = NARO_UI_Hardware_State ();
  t.permission = NARO_PERMISSION_NOT_GRANTED;

  // Declined: nothing changes.
  g_declined = true;
  // The argument selects the tool: true for PowerShell, false for net.exe. A refused prompt
  // returns false and leaves the permission as it was, so the user can try again.
  EXPECT_FALSE (NARO_UI_Hardware_GrantPermission (true));
  EXPECT_EQ (t.permission, NARO_PERMISSION_NOT_GRANTED);
  g_declined = false;

  // Windows 10 and later: PowerShell from System32, the exact command.
  g_tabStarts.clear ();
  EXPECT_TRUE (NARO_UI_Hardware_GrantPermission (true));
  ASSERT_EQ (g_tabStarts.size (), 1u);
  EXPECT_EQ (g_tabStarts [0].verb, L"runas");
  EXPECT_EQ (g_tabStarts [0].file, System32 () + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ (g_tabStarts [0].parameters,
             L"-NoProfile -NonInteractive -WindowStyle Hidden -Command \"Add-LocalGroupMember -SID 'S-1-5-32-559' -Member 'S-1-5-4'\"");
  // The state is "sign out" and not "granted" because Windows puts a new group membership into the
  // user's token only at the next sign-in.
  EXPECT_EQ (t.permission, NARO_PERMISSION_SIGN_OUT);

  // Older systems: net.exe with the looked-up names; a failed lookup starts nothing.
  g_tabStarts.clear ();
  EXPECT_TRUE (NARO_UI_Hardware_GrantPermission (false));
  ASSERT_EQ (g_tabStarts.size (), 1u);
  EXPECT_EQ (g_tabStarts [0].file, System32 () + L"\\net.exe");
  EXPECT_EQ (g_tabStarts [0].parameters, L"localgroup \"Performance Log Users\" \"INTERACTIVE\" /add");
  // Without names there is no valid net.exe command, so the function must give up before it
  // reaches the shell.
  m_seam.LookupAccountName = NoNames;
  g_tabStarts.clear ();
  EXPECT_FALSE (NARO_UI_Hardware_GrantPermission (false));
  EXPECT_TRUE (g_tabStarts.empty ());
}

TEST_F (HardwareTab, MPOAnswersStartTheLauncherWithTheirSwitchSet)
{
  // A null switches marks the answer that must start nothing.
  struct case_s { int answer; bool disable; const wchar_t* switches; };
  const case_s cases [] = {
    { IDYES,    false, L"ResetOverlayMode RestartDisplDrv RestartDWM" },
    { IDNO,     false, L"ResetOverlayMode" },
    { IDYES,    true,  L"DisableOverlayMode RestartDisplDrv RestartDWM" },
    { IDNO,     true,  L"DisableOverlayMode" },
    { IDCANCEL, true,  nullptr },
  };
  for (const case_s& c : cases)
  {
    // A fresh state for each row; otherwise the snapshot of an earlier row would make the Cancel
    // check fail.
    NARO_UI_Hardware_State () = naro_hardware_tab_s ();
    g_tabStarts.clear ();
    g_answer = c.answer;
    const bool started = NARO_UI_Hardware_AskAndSwitchMPOs (c.disable);
    const naro_hardware_tab_s& t = NARO_UI_Hardware_State ();
    if (c.switches == nullptr)
    {
      EXPECT_FALSE (started);
      EXPECT_TRUE (g_tabStarts.empty ()) << "Cancel starts nothing";
      EXPECT_FALSE (t.schedule.snapshotTaken);
      continue;
    }
    EXPECT_TRUE (started);
    ASSERT_EQ (g_tabStarts.size (), 1u);
    // The launcher starts itself elevated, with the switch set as its whole command line.
    EXPECT_EQ (g_tabStarts [0].file, std::wstring (NARO_PathCache::GetInstance ().executable));
    EXPECT_EQ (g_tabStarts [0].verb, L"runas");
    EXPECT_EQ (g_tabStarts [0].parameters, c.switches);
    EXPECT_TRUE (t.schedule.snapshotTaken);
    // The refresh is planned 5000 ms after the start, at 105000 on the fixed clock. This and the
    // snapshot also apply to No, where no restart was requested.
    EXPECT_EQ (t.schedule.refreshAt, 100000u + 5000u);
  }

  // A declined prompt takes no snapshot.
  NARO_UI_Hardware_State () = naro_hardware_tab_s ();
  g_answer   = IDYES;
  g_declined = true;
  // Yes was answered here, so the start is attempted and refused; the snapshot may only follow a
  // start that succeeded.
  EXPECT_FALSE (NARO_UI_Hardware_AskAndSwitchMPOs (false));
  EXPECT_FALSE (NARO_UI_Hardware_State ().schedule.snapshotTaken);
}

TEST_F (HardwareTab, FrameRefreshesOnEntryAndStartsNothing)
{
  ovtest::UiHarness ui (ImVec2 (1200, 900));
  NARO_CurrentTab   = NARO_Tab_Library;
  NARO_RequestedTab = NARO_Tab_Hardware;
  // Three reasons to refresh meet in one frame: the tab is entered, the request flag is set, and
  // the planned time 99000 is already past at 100000. One refresh must serve them all, which is
  // why a single driver query is expected below.
  NARO_DisplaysChangedHardware = true;
  NARO_UI_Hardware_State ().schedule.refreshAt = 99000;
  ui.Frame ([] { DrawIn (1200); });
  const naro_hardware_tab_s& t = NARO_UI_Hardware_State ();
  EXPECT_EQ (NARO_CurrentTab, NARO_Tab_Hardware);
  EXPECT_EQ (NARO_RequestedTab, NARO_Tab_None);
  EXPECT_FALSE (NARO_DisplaysChangedHardware) << "the refresh clears the request";
  // The refresh also removes the planned time; left in place, it would be due again in the next
  // frame.
  EXPECT_EQ (t.schedule.refreshAt, 0u);
  EXPECT_EQ (t.permission, NARO_PERMISSION_NOT_GRANTED) << "the membership seam answered";
  EXPECT_EQ (g_driverQueries, 1) << "the entry refresh asked for the driver state";
  EXPECT_EQ (t.driverState, NARO_DRIVER_INSTALLED);
  EXPECT_EQ (t.driverExpected, NARO_DRIVER_INSTALLED);

  // Wide: the two sections in columns; narrow (below 750): none.
  ImGuiWindow* w = ImGui::FindWindowByName ("###HardwareColumn");
  // Stops the test here if the window is missing, because the next line dereferences it.
  ASSERT_NE (w, nullptr);
  // ImGui keeps the column sets of a window in this internal list, so an empty list means the
  // window never used columns.
  EXPECT_FALSE (w->ColumnsStorage.empty ());
  {
    // Uses its own harness, because the first window's list is already filled by the wide frame.
    ovtest::UiHarness narrow (ImVec2 (700, 900));
    narrow.Frame ([] { DrawIn (700); });
    ImGuiWindow* n = ImGui::FindWindowByName ("###HardwareColumn");
    ASSERT_NE (n, nullptr);
    EXPECT_TRUE (n->ColumnsStorage.empty ());
  }
  // The tab is already current and nothing is planned, so these frames must neither refresh nor
  // start anything.
  for (int i = 0; i < 3; ++i)
    ui.Frame ([] { DrawIn (1200); });
  EXPECT_TRUE (g_tabStarts.empty ()) << "drawing starts no process";
  EXPECT_EQ (g_driverQueries, 1) << "no refresh without a reason";

  // A pending driver state is polled every 500 ms, not every frame.
  NARO_UI_Hardware_State ().driverExpected = NARO_DRIVER_NOT_INSTALLED;
  NARO_UI_Hardware_State ().nextDriverPoll = 0;
  ui.Frame ([] { DrawIn (1200); });
  ui.Frame ([] { DrawIn (1200); });
  EXPECT_EQ (g_driverQueries, 2);
  NARO_CurrentTimeMs = 100000 + 501;
  ui.Frame ([] { DrawIn (1200); });
  EXPECT_EQ (g_driverQueries, 3);
}

// The clock counts from boot: past 2^31 ms and across the wrap a pending driver state is
// still polled at once and then every 500 ms.
TEST_F (HardwareTab, DriverPollAboveBit31AndAcrossTheWrap)
{
  ovtest::UiHarness ui (ImVec2 (1200, 900));
  // The first start lies just above 2^31, where a signed difference to 0 turns negative. The
  // second is 256 ms before the wrap, so start + 499 becomes 243 and start + 500 becomes 244.
  for (const uint32_t start : { 0x80000010u, 0xFFFFFF00u })
  {
    SCOPED_TRACE (testing::Message () << std::hex << start);
    NARO_CurrentTab = NARO_Tab_Hardware;
    NARO_CurrentTimeMs = start;
    // Lets any refresh happen before the counter is reset, so that the counts below come from
    // polling alone.
    ui.Frame ([] { DrawIn (1200); });
    g_driverQueries = 0;
    NARO_UI_Hardware_State ().driverState    = NARO_DRIVER_INSTALLED;
    NARO_UI_Hardware_State ().driverExpected = NARO_DRIVER_NOT_INSTALLED;
    // 0 has to mean "now" at both starts, although neither clock value is later than 0 by signed
    // difference.
    NARO_UI_Hardware_State ().nextDriverPoll = 0;
    ui.Frame ([] { DrawIn (1200); });
    EXPECT_EQ (g_driverQueries, 1) << "due at once";
    NARO_CurrentTimeMs = static_cast<uint32_t> (start + 499);
    ui.Frame ([] { DrawIn (1200); });
    EXPECT_EQ (g_driverQueries, 1);
    // The limit itself is due: 499 ms after the last poll is too early, 500 ms is enough.
    NARO_CurrentTimeMs = static_cast<uint32_t> (start + 500);
    ui.Frame ([] { DrawIn (1200); });
    EXPECT_EQ (g_driverQueries, 2) << "500 ms later, across the wrap too";
  }
}
