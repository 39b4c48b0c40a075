// The test UI driver on a window of its own: finding by label path, clicks and typing
// through the input queue, disabled items, ambiguous paths, and the shared configuration
// it runs under (the one both programs' start-ups apply).
#include <gtest/gtest.h>

#include <harness/ui_driver.h>
#include <utility/naro_imgui/naro_imgui_config.h>
#include <utility/naro_imgui/naro_imgui_scrolling.h>
#include <utility/naro_imgui/naro_imgui_widgets.h>

#include <string>

namespace
{
  struct Form
  {
    int  clicks   = 0;
    int  disabled = 0;
    bool check    = false;
    char name [64] = { };

    void Draw (void)
    {
      ImGui::SetNextWindowPos (ImVec2 (20, 20));
      ImGui::SetNextWindowSize (ImVec2 (400, 300));
      ImGui::Begin ("Form###FormWindow");
      if (ImGui::Button ("Apply"))
        ++clicks;
      NARO_ImGui_PushDisableState (true);
      if (ImGui::Button ("Locked"))
        ++disabled;
      NARO_ImGui_PopDisableState (true);
      ImGui::Checkbox ("Check##box", &check);
      ImGui::InputText ("Name", name, sizeof (name));
      ImGui::BeginChild ("Inner", ImVec2 (0, 80));
      ImGui::Button ("Apply##inner");
      ImGui::EndChild ();
      ImGui::End ();
    }
  };
}

TEST (UiDriver, FindsClicksAndTypesInItsOwnWindow)
{
  ovtest::UiDriver d;
  Form f;
  d.SetBody ([&] { f.Draw (); });
  d.Frame ();

  ASSERT_TRUE (d.Click ("Form/Check"));
  EXPECT_TRUE (f.check);
  const auto box = d.Item ("Form/Check");
  ASSERT_TRUE (box.has_value ());
  EXPECT_TRUE (box->checkable () && box->checked ()) << "status flags reported by the widget";
  EXPECT_EQ (box->label, "Check##box");

  ASSERT_TRUE (d.Click ("Form/Name"));
  d.Type ("Gr\xC3\xBC" "n");
  EXPECT_STREQ (f.name, "Gr\xC3\xBC" "n");
  d.Key (ImGuiKey_Backspace);
  EXPECT_STREQ (f.name, "Gr\xC3\xBC");
  d.Key (ImGuiKey_A, ImGuiMod_Ctrl);
  d.Key (ImGuiKey_Delete);
  EXPECT_STREQ (f.name, "") << "Ctrl+A selects all through the chord";

  // The inner window's button is named through its child window.
  const auto inner = d.Item ("Form/Inner/Apply");
  ASSERT_TRUE (inner.has_value ());
  EXPECT_EQ (inner->windows.back (), "Inner");
}

TEST (UiDriver, DisabledItemsReadDisabledAndIgnoreClicks)
{
  ovtest::UiDriver d;
  Form f;
  d.SetBody ([&] { f.Draw (); });
  const auto locked = d.Item ("Form/Locked");
  ASSERT_TRUE (locked.has_value ());
  EXPECT_TRUE (locked->disabled ());
  EXPECT_TRUE (locked->flagsKnown);
  ASSERT_TRUE (d.Click ("Form/Locked"));
  EXPECT_EQ (f.disabled, 0);
}

TEST (UiDriver, AmbiguousAndMissingPathsFailWithTheCandidates)
{
  ovtest::UiDriver d;
  Form f;
  d.SetBody ([&] { f.Draw (); });
  const ::testing::AssertionResult two = d.Find ("Form/Apply");
  ASSERT_FALSE (two);
  EXPECT_NE (std::string (two.message ()).find ("2 items match"), std::string::npos) << two.message ();
  EXPECT_NE (std::string (two.message ()).find ("Form/Inner/Apply"), std::string::npos) << two.message ();
  EXPECT_EQ (f.clicks, 0);

  const ::testing::AssertionResult none = d.Find ("Form/Cancel");
  ASSERT_FALSE (none);
  EXPECT_NE (std::string (none.message ()).find ("Form/Locked  (disabled)"), std::string::npos) << none.message ();

  // A full path is exact where the short one is not.
  ASSERT_TRUE (d.Click ("Form/Inner/Apply"));
  EXPECT_EQ (f.clicks, 0);
}

TEST (UiDriver, PathsAcrossNamesWithSlashesAndTitleIds)
{
  ovtest::UiItem_s item;
  item.label   = "Remove";
  item.visible = "Remove";
  item.windows = { "NARO", "Reset Whitelist / Blacklist" };
  struct case_s { const char* path; bool match; };
  const case_s cases [] = {
    { "Remove", true },
    { "Reset Whitelist / Blacklist/Remove", true },
    { "NARO/Reset Whitelist / Blacklist/Remove", true },
    { "NARO/Remove", true },
    { "Blacklist/Remove", false },           // part of a name is no name
    { "Reset Whitelist / Blacklist/NARO/Remove", false },  // out of order
    { "Other/Remove", false },
    { "move", false },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (ovtest::UiPathMatches (c.path, item), c.match) << c.path;
}

// The one UI configuration, as the programs apply it: navigation by keyboard and pad, an
// alpha-only atlas for the shaders' text path, no layout file here.
TEST (UiDriver, RunsUnderTheProgramsConfiguration)
{
  ovtest::UiDriver d;
  const ImGuiIO& io = ImGui::GetIO ();
  EXPECT_TRUE (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
  EXPECT_TRUE (io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);
  EXPECT_FALSE (io.ConfigDebugHighlightIdConflicts);
  EXPECT_EQ (io.Fonts->TexDesiredFormat, ImTextureFormat_Alpha8);
  EXPECT_EQ (io.IniFilename, nullptr);
  for (const char* layout : { "NARO.ini", "PELA.ini" })
  {
    ovtest::UiHarness other;
    NARO_ImGuiConfig_s config;
    config.layoutFile = layout;
    NARO_ImGui_Configure (config);
    EXPECT_STREQ (ImGui::GetIO ().IniFilename, layout);
    EXPECT_EQ (ImGui::GetIO ().Fonts->TexDesiredFormat, ImTextureFormat_Alpha8) << layout;
  }
}

// A read-only text field reads read-only (its text is shown, typing changes nothing); an
// editable one does not.
TEST (UiDriver, ReadOnlyFieldsReadReadOnly)
{
  ovtest::UiDriver d;
  std::string shown = "C:\\Games\\Shown", typed;
  char fixed [32] = "NARO %COMMAND%";
  d.SetBody ([&] {
    ImGui::SetNextWindowPos (ImVec2 (20, 20));
    ImGui::SetNextWindowSize (ImVec2 (400, 300));
    ImGui::Begin ("Fields");
    NARO_ImGui_InputTextGrowable ("###Shown", shown, ImGuiInputTextFlags_ReadOnly);
    NARO_ImGui_PushReadOnlyItem ();
    ImGui::InputText ("###Fixed", fixed, sizeof (fixed), ImGuiInputTextFlags_ReadOnly);
    NARO_ImGui_PopReadOnlyItem ();
    NARO_ImGui_InputTextGrowable ("###Typed", typed);
    ImGui::End ();
  });
  d.Frame ();
  for (const char* path : { "Fields/###Shown", "Fields/###Fixed" })
  {
    const auto field = d.Item (path);
    ASSERT_TRUE (field.has_value ()) << path;
    EXPECT_TRUE (field->readOnly ()) << path;
    EXPECT_TRUE (field->flagsKnown) << path;
  }
  const auto typedField = d.Item ("Fields/###Typed");
  ASSERT_TRUE (typedField.has_value ());
  EXPECT_FALSE (typedField->readOnly ());

  ASSERT_TRUE (d.Click ("Fields/###Shown"));
  d.Type ("x");
  EXPECT_EQ (shown, "C:\\Games\\Shown");
  ASSERT_TRUE (d.Click ("Fields/###Typed"));
  d.Type ("x");
  EXPECT_EQ (typed, "x");
}
