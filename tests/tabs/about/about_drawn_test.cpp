// The About tab drawn through the UI driver: the component box in its dimmed palette.
#include <gtest/gtest.h>

#include <harness/ui_driver.h>
#include <tabs/about/naro_about_tab.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_shell.h>

#include <map>

namespace
{
  BOOL WINAPI NoStart (SHELLEXECUTEINFOW* sei)
  {
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }

  // The colours of the vertices drawn between two heights, with their counts.
  std::map<ImU32, int> ColoursBetween (float top, float bottom)
  {
    std::map<ImU32, int> colours;
    const ImDrawData* data = ImGui::GetDrawData ();
    for (const ImDrawList* list : data->CmdLists)
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.pos.y >= top && v.pos.y < bottom)
          ++colours [v.col];
    return colours;
  }
}

// The names and versions of the component box take the disabled-text colour there, as
// the bullets and the "v" take their halved colours: nothing of it in the tab's text colour.
TEST (AboutDrawn, ComponentBoxNamesAndVersionsAreDimmed)
{
  NARO_ShellExecuteEx_pfn keep = NARO_Util_SetShellExecuteEx (NoStart);
  NARO_ImGui_UIScale = 1.0f;
  ovtest::UiDriver d (ImVec2 (700, 2400));  // one column, all of it in view
  d.SetTabBody ([] { NARO_UI_Tab_DrawAbout (); });
  d.Frame (3);
  const auto notes = d.Item ("View release notes...");
  ASSERT_TRUE (notes.has_value ());
  const float line = ImGui::GetTextLineHeightWithSpacing ();
  const ImU32 base     = ImGui::ColorConvertFloat4ToU32 (NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
  const ImU32 disabled = ImGui::GetColorU32 (ImGuiCol_TextDisabled);
  ASSERT_NE (base, disabled);

  // The three rows of names and versions above the release notes.
  const std::map<ImU32, int> rows = ColoursBetween (notes->rect.Min.y - 3.0f * line, notes->rect.Min.y - 1.0f);
  EXPECT_EQ (rows.count (base), 0u) << "a name or version in the tab's text colour";
  EXPECT_GT (rows.count (disabled) ? rows.at (disabled) : 0, 0) << "names and versions in the disabled colour";
  EXPECT_EQ (NARO_ImGui_GetColorU32 (NARO_TextBase), base) << "restored after the box";
  NARO_Util_SetShellExecuteEx (keep);
}

// In the launcher's own window size the links sit in the right-hand column: the Discord
// label, placed at a fixed offset, lines up with the other labels and stays inside the
// column instead of being pushed past it.
TEST (AboutDrawn, TheDiscordLabelLinesUpWithTheOtherLinks)
{
  NARO_ImGui_UIScale = 1.0f;
  ovtest::UiDriver d;
  d.SetTabBody ([] { NARO_UI_Tab_DrawAbout (); });
  d.Frame (2);
  ovtest::UiItem_s wiki, discord, patreon;
  ASSERT_TRUE (d.Find ("Wiki", &wiki));
  ASSERT_TRUE (d.Find ("Discord", &discord));
  ASSERT_TRUE (d.Find ("Patreon", &patreon));
  EXPECT_NEAR (discord.rect.Min.x, wiki.rect.Min.x, 8.0f);
  EXPECT_NEAR (discord.rect.Min.x, patreon.rect.Min.x, 8.0f);
  EXPECT_LT (discord.rect.Max.x, ImGui::GetIO ().DisplaySize.x);
}
