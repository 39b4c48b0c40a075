// The UI library's start-up settings.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <NARO/naro_startup.h>

// Configures a new context for each row and reads the settings back from it, so neither row can
// pass on flags that the other one set.
TEST (StartupImGui, SettingsAndDebugLogCategories)
{
  struct Case { bool full; int flags; };
  // Every category but input routing for developers; the viewport events otherwise; both
  // routed to the program's log (the library's bit 20).
  const int developer = ImGuiDebugLogFlags_EventError | ImGuiDebugLogFlags_EventActiveId | ImGuiDebugLogFlags_EventFocus |
                        ImGuiDebugLogFlags_EventPopup | ImGuiDebugLogFlags_EventNav | ImGuiDebugLogFlags_EventClipper |
                        ImGuiDebugLogFlags_EventSelection | ImGuiDebugLogFlags_EventIO | ImGuiDebugLogFlags_EventFont |
                        ImGuiDebugLogFlags_EventDocking | ImGuiDebugLogFlags_EventViewport;
  const Case cases [] = { { true, 0x100000 | developer }, { false, 0x100000 | ImGuiDebugLogFlags_EventViewport } };
  for (const Case& c : cases)
  {
    // CreateContext makes the new context current only when there was none. The DestroyContext at
    // the end of each pass clears it again, so the configure call and GetIO both reach this
    // context.
    ImGuiContext* ctx = ImGui::CreateContext ();
    NARO_Startup_ConfigureImGui (c.full);
    const ImGuiIO& io = ImGui::GetIO ();
    // The whole value is compared, so a category too many fails just as a missing one does.
    EXPECT_EQ (ctx->DebugLogFlags, c.flags) << "full: " << c.full;
    EXPECT_FALSE (io.ConfigDebugHighlightIdConflicts) << "full: " << c.full;
    EXPECT_STREQ (io.IniFilename, "NARO.ini");
    EXPECT_TRUE (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
    EXPECT_TRUE (io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);
    ImGui::DestroyContext (ctx);
  }
}
