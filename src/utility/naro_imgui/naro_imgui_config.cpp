// naro_imgui_config: see the header.
#include "utility/naro_imgui/naro_imgui_config.h"

#include "utility/naro_imgui/naro_imgui_debug_log.h"

#include <imgui.h>

void NARO_ImGui_Configure (const NARO_ImGuiConfig_s& config)
{
  ImGuiIO& io = ImGui::GetIO ();
  io.IniFilename  = config.layoutFile;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  // Shipped builds draw no highlight over widgets whose IDs collide.
  io.ConfigDebugHighlightIdConflicts = false;
  // Coverage only: the renderers bind the font block for alpha-only textures, and the
  // pixel shaders draw text through it.  An RGBA atlas would be drawn as opaque quads.
  io.Fonts->TexDesiredFormat = ImTextureFormat_Alpha8;
  NARO_ImGui_SetDebugLogFlags (config.fullDebugLog);
}
