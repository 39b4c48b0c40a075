// The Hardware tab driven through the UI driver on a clock past 2^31 ms: the sensor
// driver's button (a start made pending and polled until the state matches, an untrusted
// manager, missing files), the display driver menu and the Vulkan layer boxes.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>
#include <vector>

#include <harness/harness.h>
#include <harness/ui_driver.h>
#include <tabs/common_ui/naro_link_hosts.h>
#include <tabs/hardware/naro_hardware_info.h>
#include <tabs/hardware/naro_hardware_tab.h>
#include <tabs/naro_shell_requests.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_admin_switches.h>
#include <utility/ov_utility/naro_build_config.h>
#include <utility/ov_utility/naro_elevation.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_registry_checks.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/naro_watch.h>
#include <utility/ov_utility/ov_text.h>
#include <utility/updater/naro_updater.h>

using namespace std::chrono_literals;

namespace
{
  struct start_s { std::wstring verb, file, parameters; };
  std::vector<start_s> g_starts;
  int                  g_state   = NARO_DRIVER_NOT_INSTALLED;
  int                  g_queries = 0;
  LONG                 g_trust   = 0;

  BOOL WINAPI RecordStart (SHELLEXECUTEINFOW* sei)
  {
    g_starts.push_back ({ sei->lpVerb ? sei->lpVerb : L"", sei->lpFile ? sei->lpFile : L"",
                          sei->lpParameters ? sei->lpParameters : L"" });
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }
  // Another program trying to put its own file in place of the checked manager: during its
  // signature check and again while the shell starts it.
  std::wstring g_held, g_planted;
  int          g_swaps = 0;  // replacements or deletions that went through
  void TrySwap (const std::wstring& path)
  {
    g_swaps += MoveFileExW (g_planted.c_str (), path.c_str (), MOVEFILE_REPLACE_EXISTING) != FALSE;
    g_swaps += DeleteFileW (path.c_str ()) != FALSE;
  }
  [[maybe_unused]] BOOL WINAPI SwapAndRecordStart (SHELLEXECUTEINFOW* sei)
  {
    TrySwap (g_held);
    return RecordStart (sei);
  }
  int WINAPI AnswerNo (HWND, const wchar_t*, const wchar_t*, UINT) { return IDNO; }
  std::wstring DriverState (int* state) { ++g_queries; *state = g_state; return L"C:\\d\\WinRing0x64.sys"; }
  void NoScan (void) { }
  bool NotMember (void) { return false; }
  LONG Trust (HANDLE, const wchar_t*, std::wstring* signer)
  {
    if (signer != nullptr)
      *signer = NARO_InstallerPublisher;
    return g_trust;
  }
  [[maybe_unused]] LONG TrustAndSwap (HANDLE file, const wchar_t* path, std::wstring* signer)
  {
    TrySwap (path);
    return Trust (file, path, signer);
  }

  constexpr const char* kDriverHeader = "Extended CPU Hardware Reporting";
  constexpr const char* kInstall      = "\xef\x94\x85 Install Driver";
  constexpr const char* kUninstall    = "\xef\x94\x85 Uninstall Driver";
  constexpr const char* kWait         = "\xef\x84\x90 Please Wait...";

  struct HardwareScope
  {
    ovtest::TempDir         dir { L"hardware-drawn" };
    ovtest::UiDriver        d { ImVec2 (1200, 1600) };
    NARO_HardwareTabSeam_s  seam;
    NARO_ShellExecuteEx_pfn shell  = nullptr;
    NARO_MessageBox_pfn     box    = nullptr;
    naro_updater_seams_s    updater;

    HardwareScope (void)
    {
      g_starts.clear ();
      g_state   = NARO_DRIVER_NOT_INSTALLED;
      g_queries = 0;
      g_trust   = 0;
      shell = NARO_Util_SetShellExecuteEx (RecordStart);
      box   = NARO_Util_SetMessageBoxFunction (AnswerNo);
      naro_updater_seams_s trust;
      trust.verifyTrust = Trust;
      updater = NARO_Updater_SetSeams (trust);
      seam.IsPerformanceLogUser = NotMember;
      seam.DriverState          = DriverState;
      seam.ScanVulkanLayers     = NoScan;
      NARO_Hardware_SetTabSeam (&seam);
      NARO_UI_Hardware_State () = naro_hardware_tab_s ();
      NARO_UI_Hardware_State ().driverFolder = dir.path ();
      NARO_UI_Toasts ().clear ();
      NARO_CurrentTab    = NARO_Tab_Library;
      NARO_ImGui_UIScale = 1.0f;
      d.SetNow (0x80000100u);
      d.SetTabBody ([] { NARO_UI_Tab_DrawHardware (); });
      d.Frame (2);
    }
    ~HardwareScope (void)
    {
      NARO_Util_SetShellExecuteEx (shell);
      NARO_Util_SetMessageBoxFunction (box);
      NARO_Updater_SetSeams (updater);
      NARO_Hardware_SetTabSeam (nullptr);
      NARO_UI_Hardware_State () = naro_hardware_tab_s ();
      NARO_UI_Toasts ().clear ();
      NARO_CurrentTab = NARO_Tab_None;
    }

    void Open (const char* header)
    {
      const auto item = d.Item (header);
      ASSERT_TRUE (item.has_value ());
      if (! item->opened ())
      {
        ASSERT_TRUE (d.Click (header));
      }
      d.Frame ();
    }
    void DriverFiles (bool manager, bool driver)
    {
      for (const auto& [name, present] : { std::pair { L"NAROdrv.exe", manager }, std::pair { L"WinRing0x64.sys", driver } })
      {
        const std::wstring path = dir / name;
        if (present)
          ASSERT_TRUE (ovtest::WriteFileText (path, "MZ stand-in"));
        else
          DeleteFileW (path.c_str ());
      }
    }
    std::string FrameText (void)
    {
      d.CaptureText (true);
      d.Frame ();
      d.CaptureText (false);
      return d.Text ();
    }
  };
}

// A driver-manager start (the shell answers 42) makes the state pending: "Pending..." and a
// disabled "Please Wait..."; the state is polled at once and then every 500 ms, above 2^31
// ms, until it matches; then the polls stop.
TEST (HardwareDrawn, DriverStartIsPendingAndPolledUntilTheStateMatches)
{
#ifndef _WIN64
  GTEST_SKIP () << "the 32-bit build has no sensor driver section";
#else
  HardwareScope s;
  s.DriverFiles (true, true);
  s.Open (kDriverHeader);
  const auto install = s.d.Item (kInstall);
  ASSERT_TRUE (install.has_value ());
  EXPECT_FALSE (install->disabled ());
  ASSERT_TRUE (s.d.Click (kInstall));
  ASSERT_EQ (g_starts.size (), 1u);
  EXPECT_EQ (g_starts [0].verb, L"runas");
  EXPECT_EQ (g_starts [0].file, s.dir / L"NAROdrv.exe");
  EXPECT_EQ (g_starts [0].parameters, L"Install");

  const int atClick = g_queries;
  const std::string text = s.FrameText ();
  EXPECT_EQ (g_queries, atClick + 1) << "polled at once";
  EXPECT_NE (text.find ("Pending..."), std::string::npos) << text;
  const auto wait = s.d.Item (kWait);
  ASSERT_TRUE (wait.has_value ());
  EXPECT_TRUE (wait->disabled ());
  ASSERT_TRUE (s.d.Click (kWait));
  EXPECT_EQ (g_starts.size (), 1u) << "the disabled button starts nothing";

  // The polls, by the frame clock.
  std::vector<uint32_t> polls;
  int seen = g_queries;
  while (polls.size () < 3)
  {
    s.d.Frame ();
    if (g_queries != seen)
    {
      polls.push_back (s.d.Now ());
      seen = g_queries;
    }
    ASSERT_LT (static_cast<uint32_t> (s.d.Now () - 0x80000100u), 10000u) << "no polls";
  }
  EXPECT_EQ (g_queries - atClick, 4);
  for (size_t i = 1; i < polls.size (); ++i)
  {
    EXPECT_GE (polls [i] - polls [i - 1], 500u);
    EXPECT_LT (polls [i] - polls [i - 1], 500u + ovtest::UiDriver::FrameMs);
  }

  // The manager did its work: the next poll ends the pending state.
  g_state = NARO_DRIVER_INSTALLED;
  s.d.Wait (520);
  const int settled = g_queries;
  const std::string after = s.FrameText ();
  EXPECT_NE (after.find ("Installed"), std::string::npos) << after;
  EXPECT_EQ (after.find ("Pending..."), std::string::npos) << after;
  EXPECT_TRUE (s.d.Has (kUninstall));
  s.d.Wait (1200);
  EXPECT_EQ (g_queries, settled) << "no polls once the state matches";
#endif
}

// Without a manager the user may trust, nothing is started: an unsigned one shows a toast
// and leaves the state as it was; missing files open the wiki page on the driver instead.
TEST (HardwareDrawn, DriverButtonWithoutATrustedManager)
{
#ifndef _WIN64
  GTEST_SKIP () << "the 32-bit build has no sensor driver section";
#else
  const std::wstring wiki = NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/en/Orvane/Tools", L"extended-hardware-monitoring-driver");
  struct case_s { bool manager, driver; LONG trust; bool toast; };
  const case_s cases [] = {
    { true,  true,  TRUST_E_NOSIGNATURE, true },
    { true,  true,  TRUST_E_BAD_DIGEST,  true },
    // No verifier on the system: nothing vouches for a program run as administrator.
    { true,  true,  TRUST_E_PROVIDER_UNKNOWN, true },
    { false, true,  0,                   false },
    { true,  false, 0,                   false },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (testing::Message () << c.manager << c.driver << " trust " << c.trust);
    HardwareScope s;
    s.DriverFiles (c.manager, c.driver);
    g_trust = c.trust;
    s.Open (kDriverHeader);
    ASSERT_TRUE (s.d.Click (kInstall));
    s.d.Frame ();
    const naro_hardware_tab_s& t = NARO_UI_Hardware_State ();
    EXPECT_EQ (t.driverExpected, t.driverState) << "not pending";
    EXPECT_TRUE (s.d.Has (kInstall));
    ASSERT_EQ (NARO_UI_Toasts ().size (), c.toast ? 1u : 0u);
    if (c.toast)
    {
      EXPECT_TRUE (g_starts.empty ());
      EXPECT_STREQ (NARO_UI_Toasts () [0].title, "The driver manager was not started");
    }
    else
    {
      ASSERT_EQ (g_starts.size (), 1u);
      EXPECT_EQ (g_starts [0].file, wiki);
      EXPECT_EQ (g_starts [0].verb, L"OPEN");
    }
  }
#endif
}

// The manager is held from its signature check until the shell has started it: a file put
// in its place during the check or at the start never gets there, and what starts is the
// file that was checked.
TEST (HardwareDrawn, DriverManagerCannotBeSwappedBetweenCheckAndStart)
{
#ifndef _WIN64
  GTEST_SKIP () << "the 32-bit build has no sensor driver section";
#else
  HardwareScope s;
  s.DriverFiles (true, true);
  g_held    = s.dir / L"NAROdrv.exe";
  g_planted = s.dir / L"planted.exe";
  g_swaps   = 0;
  ASSERT_TRUE (ovtest::WriteFileText (g_planted, "MZ planted"));
  naro_updater_seams_s swapping;
  swapping.verifyTrust = TrustAndSwap;
  NARO_Updater_SetSeams (swapping);
  NARO_Util_SetShellExecuteEx (SwapAndRecordStart);
  s.Open (kDriverHeader);
  ASSERT_TRUE (s.d.Click (kInstall));
  EXPECT_EQ (g_swaps, 0) << "the checked manager was replaced or deleted before its start";
  ASSERT_EQ (g_starts.size (), 1u);
  EXPECT_EQ (g_starts [0].file, g_held);
  EXPECT_EQ (ovtest::ReadFileText (g_held), "MZ stand-in");
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());
#endif
}

namespace
{
  // The entry of the display driver menu whose label ends with text (its icon leads it
  // once a language catalog is active).
  const ovtest::UiItem_s* MenuEntry (const ovtest::UiDriver& d, const std::string& text)
  {
    for (const ovtest::UiItem_s& item : d.Items ())
      if (item.windows.size () > 1 && item.windows.back ().rfind ("Popup_", 0) == 0 && item.visible.size () >= text.size () &&
          item.visible.compare (item.visible.size () - text.size (), text.size (), text) == 0)
        return &item;
    return nullptr;
  }
}

// A right click on the MPO section opens the display driver menu; each entry acts through
// the shell (the launcher elevated with its switches) or the refresh request.
TEST (HardwareDrawn, DisplayDriverMenuEntries)
{
  const bool disabled = NARO_Util_IsMPOsDisabledInRegistry (false);
  struct case_s { const char* entry; const wchar_t* switches; };
  const case_s cases [] = {
    { "Refresh",                          nullptr },
    { disabled ? "Enable MPOs" : "Disable MPOs", disabled ? NARO_SWITCH_RESET_OVERLAY : NARO_SWITCH_DISABLE_OVERLAY },
    { "Restart display driver",           NARO_SWITCH_RESTART_DRIVER },
    { "Restart DWM",                      NARO_SWITCH_RESTART_DWM },
  };
  HardwareScope s;
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.entry);
    g_starts.clear ();
    const auto header = s.d.Item ("Multi-Plane Overlay (MPO) Support");
    ASSERT_TRUE (header.has_value ());
    EXPECT_EQ (MenuEntry (s.d, c.entry), nullptr) << "closed before the right click";
    s.d.ClickAt (ImVec2 (header->rect.Min.x + 80.0f, header->rect.Max.y + 20.0f), ImGuiMouseButton_Right);
    s.d.Frame (2);   // an auto-sized popup shows its items from its second frame
    const int before = g_queries;
    const ovtest::UiItem_s* entry = MenuEntry (s.d, c.entry);
    ASSERT_NE (entry, nullptr);
    s.d.ClickAt (entry->centre ());
    s.d.Frame ();
    if (c.switches == nullptr)
    {
      EXPECT_TRUE (g_starts.empty ());
      EXPECT_EQ (g_queries, before + 1) << "the requested refresh ran";
      EXPECT_FALSE (NARO_DisplaysChangedHardware);
      continue;
    }
    ASSERT_EQ (g_starts.size (), 1u);
    EXPECT_EQ (g_starts [0].verb, L"runas");
    EXPECT_EQ (g_starts [0].file, std::wstring (NARO_PathCache::GetInstance ().executable));
    EXPECT_EQ (g_starts [0].parameters, c.switches);
  }
}

namespace
{
  HANDLE g_finished = nullptr;   // an ended process whose exit code is the elevated answer
  std::vector<std::wstring> g_elevated;
  bool g_decline = false;

  BOOL WINAPI ElevatedStart (SHELLEXECUTEINFOW* sei)
  {
    g_elevated.push_back (sei->lpParameters != nullptr ? sei->lpParameters : L"");
    if (g_decline)
    {
      SetLastError (ERROR_CANCELLED);
      return FALSE;
    }
    DuplicateHandle (GetCurrentProcess (), g_finished, GetCurrentProcess (), &sei->hProcess, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return TRUE;
  }
  DWORD Ended (HANDLE, DWORD) { return WAIT_OBJECT_0; }
}

// A Vulkan layer's box switches the layer through the elevated registry write: accepted,
// the box follows; declined at the prompt, the layer stays as it was.
TEST (HardwareDrawn, VulkanLayerBoxesSwitchThroughTheElevatedWrite)
{
  ovtest::TempDir dir (L"hardware-vulkan");
  ovtest::Process answer;
  ASSERT_TRUE (answer.start (ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_child.exe",
                             L"\"" + (dir / L"report.txt") + L"\" 1"));
  ASSERT_TRUE (answer.wait (10s));
  ASSERT_EQ (answer.exitCode (), 1u);
  g_finished = answer.handle ();
  NARO_ElevationSeam_s elevation;
  elevation.ShellExecuteEx  = ElevatedStart;
  elevation.WaitForInstance = Ended;
  NARO_Util_SetElevationSeam (&elevation);

  naro_vulkan_state_s& layers = NARO_VulkanLayers ();
  std::vector<vulkan_layer_s> saved = std::move (layers.layers);
  layers.layers.clear ();
  {
    vulkan_layer_s layer;
    layer.name        = "VK_LAYER_TEST_overlay";
    layer.kind        = NARO_VULKAN_IMPLICIT;
    layer.enabled     = true;
    layer.problematic = true;
    layer.instances.push_back ({ L"HKCU\\SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers", L"C:\\layers\\overlay.json", 0, false });
    naro_registry_write_s w;
    w.key  = L"SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers";
    w.name = L"C:\\layers\\overlay.json";
    w.data = 1;
    layer.toggle.push_back (w);
    layers.layers.push_back (std::move (layer));
  }

  {
    HardwareScope s;
    s.Open ("Vulkan Layer Management");
    const std::string text = s.FrameText ();
    EXPECT_NE (text.find ("No layer of this kind was found."), std::string::npos) << "no explicit layer\n" << text;
    struct case_s { bool decline; bool enabledAfter; };
    for (const case_s& c : { case_s { true, true }, case_s { false, false } })
    {
      SCOPED_TRACE (c.decline ? "declined" : "accepted");
      g_elevated.clear ();
      g_decline = c.decline;
      const auto box = s.d.Item ("VK_LAYER_TEST_overlay");
      ASSERT_TRUE (box.has_value ());
      EXPECT_TRUE (box->checked ());
      ASSERT_TRUE (s.d.Click ("VK_LAYER_TEST_overlay"));
      ASSERT_EQ (g_elevated.size (), 1u);
      EXPECT_NE (g_elevated [0].find (L"NARO_ElevatedRegistry="), std::wstring::npos) << OV_WideToUTF8 (g_elevated [0]);
      EXPECT_EQ (NARO_VulkanLayers ().layers [0].enabled, c.enabledAfter);
      s.d.Frame ();
      const auto after = s.d.Item ("VK_LAYER_TEST_overlay");
      ASSERT_TRUE (after.has_value ());
      EXPECT_EQ (after->checked (), c.enabledAfter);
    }
  }
  NARO_Util_SetElevationSeam (nullptr);
  layers.layers = std::move (saved);
  g_finished = nullptr;
}
