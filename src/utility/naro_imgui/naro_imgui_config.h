// naro_imgui_config: the UI library's configuration, one routine for every program.
//
// Both programs' start-ups and the test UI driver call it right after the context is made,
// so what a test drives is configured as the product is: keyboard and controller
// navigation, no highlight over colliding ids, an alpha-only font atlas (text takes the
// pixel shaders' font path) and the debug-log categories.  What differs between the
// programs comes in as arguments.
#pragma once

struct NARO_ImGuiConfig_s
{
  // The layout file ("NARO.ini", "PELA.ini"); null keeps no layout (tests).
  const char* layoutFile   = nullptr;
  // Every debug-log category but input routing (developers), else viewport events only.
  bool        fullDebugLog = false;
};

// Applies config to the current context's IO and debug log.
void NARO_ImGui_Configure (const NARO_ImGuiConfig_s& config);
