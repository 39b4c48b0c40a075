#include "naro_about_tab.h"
#include "naro_about_ghost.h"

#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/ov_utility/naro_registry_settings.h"

#include <imgui.h>

#include <cmath>

void NARO_UI_Tab_DrawAbout (void) { }

naro_ghost_s& NARO_UI_Ghost (void)
{
  static naro_ghost_s ghost;
  return ghost;
}

void NARO_UI_DrawGhost (void)
{
  static constexpr char glyph [] = "\xef\x9b\xa2";   // U+F6E2
  naro_ghost_s&           ghost = NARO_UI_Ghost ();
  const float             scale = NARO_ImGui_UIScale;
  const naro_ghost_look_s look  = NARO_Ghost_Look (ghost, NARO_RegistrySettings::GetInstance ().bLightTheme, scale);

  const float w = ImGui::GetContentRegionAvail ().x - ImGui::GetCursorPosX ()
                - std::ceil (ImGui::CalcTextSize (glyph).x);
  NARO_Ghost_Move (ghost, w, scale);

  ImGui::SameLine (0.0f, ghost.p * 0.01f * w);
  ImGui::SetCursorPosY (ImGui::GetCursorPosY () + look.v);
  ImGui::TextColored (ImVec4 (look.r, look.g, look.b, 1.0f), "%s", glyph);
  ghost.t += 0.01f;
}

