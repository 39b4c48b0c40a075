// The viewer's key-binding widgets (see pela_keybind_widgets.h).
#include "pela_keybind_widgets.h"

#include <imgui.h>

#include <utility/naro_imgui/naro_imgui_widgets.h>

// Thin wrappers that give the shared key-binding button and capture dialog the viewer's width,
// colours and options; they keep no state between frames, and the dialog gets a fresh set of
// options on each call.
OV_KeybindDialogOptions_s PELA_KeybindDialogOptions (void)
{
  OV_KeybindDialogOptions_s o;
  o.translate     = false;
  o.enterKeepsKey = true;
  o.accentHeader  = true;
  return o;
}

bool PELA_ImGui_KeybindField (const OV_Keybind* binding)
{
  if (binding == nullptr)
    return false;
  ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyleColorVec4 (ImGuiCol_Text));
  ImGui::PushStyleColor (ImGuiCol_ButtonHovered, ImGui::GetStyleColorVec4 (ImGuiCol_FrameBgHovered));
  ImGui::PushItemWidth (ImGui::GetContentRegionAvail ().x);
  // ImGui makes the ID from the part after "###" alone, so the button stays the same widget while
  // the shown binding text changes.
  const std::string label = binding->textUTF8 + "###KeybindButton";
  const bool clicked = NARO_ImGui_KeybindButton (label.c_str (), ImVec2 (ImGui::GetContentRegionAvail ().x, 0.0f));
  ImGui::PopItemWidth ();
  ImGui::PopStyleColor (2);
  return clicked;
}

bool PELA_ImGui_KeybindDialog (OV_KeybindMultiState* binding)
{
  return OV_ImGui_KeybindDialogEx (binding, PELA_KeybindDialogOptions ());
}
