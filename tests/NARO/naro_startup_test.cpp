// The UI library's start-up settings.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <NARO/naro_startup.h>

TEST (StartupImGui, SettingsAndDebugLogCategories)
{
  struct Case { bool full; int flags; };
  // Every category but input routing for developers; the viewport events otherwise; both
  // routed to the program's log.
  const Case cases [] = { { true, 0x101DFF }, { false, 0x100800 } };
  for (const Case& c : cases)
  {
    ImGuiContext* ctx = ImGui::CreateContext ();
    NARO_Startup_ConfigureImGui (c.full);
    const ImGuiIO& io = ImGui::GetIO ();
    EXPECT_EQ (ctx->DebugLogFlags, c.flags) << "full: " << c.full;
    EXPECT_FALSE (io.ConfigDebugHighlightIdConflicts) << "full: " << c.full;
    EXPECT_STREQ (io.IniFilename, "NARO.ini");
    EXPECT_TRUE (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
    EXPECT_TRUE (io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);
    ImGui::DestroyContext (ctx);
  }
}
