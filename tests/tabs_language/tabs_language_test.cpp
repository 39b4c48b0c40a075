// Windows of the tabs drawn with a display language's catalogue active, as a start-up
// leaves it, and switched to another language while open.  The switch changes state of
// the whole process (the active catalogue, the label caches), so these tests have a
// program of their own: the tabs' other drawn tests run without a catalogue.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include <harness/harness.h>
#include <harness/language_scope.h>
#include <harness/ui_driver.h>
#include <harness/ui_harness.h>
#include <tabs/hardware/naro_hardware_info.h>
#include <tabs/hardware/naro_hardware_tab.h>
#include <tabs/library/library_properties.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_elevation.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/naro_watch.h>

namespace
{
  class EnglishCatalogue : public testing::Environment
  {
  public:
    void SetUp (void) override { NARO_L10n::GetInstance ().Initialize (L"", "en"); }
  };
  testing::Environment* const kEnglish = testing::AddGlobalTestEnvironment (new EnglishCatalogue);
}

// The label column is as wide as the widest label of the language on screen: a switch
// starts it afresh, so a longer language's width does not stay after switching back.
TEST (LanguageSwitch, PropertiesLabelColumnStartsAfresh)
{
  ovtest::LanguageScope english ("en");
  ovtest::UiHarness ui;
  NARO_ImGui_UIScale = 1.0f;
  constexpr const char* kLong = "Working directory of the executable";
  const auto column = [&] (const char* label) {
    ui.Frame ([&] {
      ImGui::Begin ("Labels");
      NARO_Props_RowLabel (NARO_L10n::GetInstance ().Translate (nullptr, label));
      ImGui::TextUnformatted ("value");
      ImGui::End ();
    });
    return NARO_Props_LabelColumnWidth ();
  };
  EXPECT_FLOAT_EQ (column ("Name"), NARO_PROPS_LABEL_WIDTH) << "short labels keep the minimum";
  const float en = column (kLong);
  ASSERT_GT (en, NARO_PROPS_LABEL_WIDTH);
  EXPECT_FLOAT_EQ (column ("Name"), en) << "the widest label seen holds within a language";

  ovtest::LanguageScope::Switch ("qps-ploc");
  EXPECT_FLOAT_EQ (column ("Name"), NARO_PROPS_LABEL_WIDTH) << "a switch starts the column afresh";
  const float pseudo = column (kLong);
  EXPECT_GT (pseudo, en) << "the pseudo-locale's label is wider";

  ovtest::LanguageScope::Switch ("en");
  EXPECT_FLOAT_EQ (column (kLong), en) << "back in English the pseudo-locale's width is gone";
  EXPECT_EQ (NARO_L10n::GetInstance ().GetActiveLanguage (), "en");
}

namespace
{
  int  WINAPI AnswerNo (HWND, const wchar_t*, const wchar_t*, UINT) { return IDNO; }
  BOOL WINAPI NoStart (SHELLEXECUTEINFOW* sei) { sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42)); return TRUE; }
  std::wstring DriverState (int* state) { *state = NARO_DRIVER_NOT_INSTALLED; return L"C:\\d\\WinRing0x64.sys"; }
  void NoScan (void) { }
  bool NotMember (void) { return false; }
}

// With a catalogue the Hardware tab's menu entries carry their icon, one space before the
// text, as every other menu of the launcher.
TEST (LanguageSwitch, HardwareMenuIconsStandOneSpaceBeforeTheirText)
{
  ovtest::LanguageScope english ("en");
  ovtest::TempDir dir { L"hardware-language" };
  NARO_HardwareTabSeam_s seam;
  seam.IsPerformanceLogUser = NotMember;
  seam.DriverState          = DriverState;
  seam.ScanVulkanLayers     = NoScan;
  NARO_Hardware_SetTabSeam (&seam);
  const NARO_ShellExecuteEx_pfn shell = NARO_Util_SetShellExecuteEx (NoStart);
  const NARO_MessageBox_pfn     box   = NARO_Util_SetMessageBoxFunction (AnswerNo);
  NARO_UI_Hardware_State () = naro_hardware_tab_s ();
  NARO_UI_Hardware_State ().driverFolder = dir.path ();
  NARO_CurrentTab    = NARO_Tab_Library;
  NARO_ImGui_UIScale = 1.0f;
  {
    ovtest::UiDriver d { ImVec2 (1200, 1600) };
    d.SetTabBody ([] { NARO_UI_Tab_DrawHardware (); });
    d.Frame (2);
    const auto header = d.Item ("Multi-Plane Overlay (MPO) Support");
    ASSERT_TRUE (header.has_value ());
    d.ClickAt (ImVec2 (header->rect.Min.x + 80.0f, header->rect.Max.y + 20.0f), ImGuiMouseButton_Right);
    d.Frame (2);   // an auto-sized popup shows its items from its second frame
    std::vector<std::string> entries;
    for (const ovtest::UiItem_s& item : d.Items ())
      if (item.windows.size () > 1 && item.windows.back ().rfind ("Popup_", 0) == 0 && ! item.visible.empty ())
        entries.push_back (item.visible);
    ASSERT_GE (entries.size (), 3u) << "the display driver menu";
    for (const std::string& e : entries)
    {
      const size_t space = e.find (' ');
      ASSERT_NE (space, std::string::npos) << e;
      EXPECT_GT (space, 0u) << "an icon first: " << e;
      EXPECT_NE (e [space + 1], ' ') << "one space after the icon: " << e;
    }
  }
  NARO_Util_SetShellExecuteEx (shell);
  NARO_Util_SetMessageBoxFunction (box);
  NARO_Hardware_SetTabSeam (nullptr);
  NARO_UI_Hardware_State () = naro_hardware_tab_s ();
}
