// The settings tab's version line and the ghost mascot of the top bar.
#include "tab/pela_viewer_tab.h"

#include "shell/pela_settings.h"

#include <utility/naro_imgui/naro_imgui_style.h>

#include <imgui.h>

#include <cmath>

namespace
{
  constexpr const char* kVersionLine = "1.0.0 (Dec  2 2026)";
  constexpr const char* kGhostGlyph  = "\xef\x9b\xa2";  // U+F6E2
}

PELA_Ghost_s& PELA_Viewer_Ghost (void)
{
  // Built on the first call and kept for the life of the program, so the position and phase carry
  // over from one frame to the next.
  static PELA_Ghost_s ghost;
  return ghost;
}

void PELA_UI_DrawViewerVersion (void)
{
  // Each group counts as one item, so the SameLine between them sets the whole version part beside
  // the whole name.
  ImGui::BeginGroup ();
  ImGui::TextColored (ImGui::GetStyleColorVec4 (ImGuiCol_CheckMark), "\xe2\x80\xa2 ");  // "• "
  ImGui::SameLine ();
  ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_TextBase), "Image Viewer");
  ImGui::EndGroup ();
  ImGui::SameLine ();
  ImGui::BeginGroup ();
  ImGui::TextDisabled ("v");
  ImGui::SameLine ();
  // An item with no width but the font's height, which makes the next SameLine add a second item
  // spacing between the "v" and the number.
  ImGui::ItemSize (ImVec2 (0.0f, ImGui::GetFontSize ()));
  ImGui::SameLine ();
  ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_TextBase), "%s", kVersionLine);
  ImGui::EndGroup ();
}

void PELA_UI_DrawAnimatedLabel (void)
{
  PELA_Ghost_s& ghost = PELA_Viewer_Ghost ();
  ImGuiWindow*  window = ImGui::GetCurrentWindow ();
  const float   glyph  = std::ceil (ImGui::CalcTextSize (kGhostGlyph).x);
  const float   cursor = ImGui::GetCursorPosX ();
  const float   free   = (ImGui::GetContentRegionMax ().x - cursor) - (cursor - window->Pos.x + window->Scroll.x) - glyph;
  ImVec4 colour;
  float  y_offset = 0.0f;
  ghost.Advance (PELA_RegistrySettings::GetInstance ()._lightStyle, NARO_ImGui_UIScale, colour, y_offset);
  // Advance moved the position; the glyph goes where it now is.
  ImGui::SameLine (std::max (0.0f, free * ghost.position / 100.0f));
  // The offset lies between 1 and 5 times the UI scale, so the glyph bobs below the line's top and
  // never rises above it.
  ImGui::SetCursorPosY (ImGui::GetCursorPosY () + y_offset);
  ImGui::TextColored (colour, "%s", kGhostGlyph);
}
