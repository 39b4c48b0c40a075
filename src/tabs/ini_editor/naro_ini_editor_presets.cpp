// The Presets menu and the two commands that make custom presets.
#include "tabs/ini_editor/naro_ini_editor.h"

#include <imgui.h>

#include "utility/ini_reader/naro_ini_reader.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // Draws the Presets menu and turns a click into a request record, which the caller carries out
  // after the menu is drawn. Two further commands make custom presets: one opens an untitled
  // Config window that saves into the custom folder, the other writes an existing window's model
  // to a chosen file. Writing a preset file here sets rescan flags instead of rebuilding the lists
  // on the spot, as the menu may be looping over them.
  const char* _Tr    (const char* s) { return NARO_L10n::GetInstance ().Translate (nullptr, s); }
  const char* _Label (const char* s) { return NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, s); }

  // Refers to the last submitted item, so it must be called directly after the item it is meant
  // for.
  void _HandCursor (bool handCursor)
  {
    if (handCursor && ImGui::IsItemHovered () && ImGui::IsMouseHoveringRect (ImGui::GetItemRectMin (), ImGui::GetItemRectMax ()))
    {
      NARO_MouseDragMoveAllowed = false;
      NARO_ImGui_SetMouseCursorHand ();
    }
  }
}

void NARO_UI_IniEditor_DrawPresetEntry (const NARO_IniPreset& entry, NARO_IniPresetRequest& request, bool handCursor)
{
  // Keeps the context popup of each entry apart, since all of them use the same "###editMenu"
  // label.
  ImGui::PushID (entry.name.c_str ());
  if (ImGui::MenuItem (entry.name.c_str ()))
    request = NARO_IniPresetRequest { PresetApplyFile, entry.path };
  _HandCursor (handCursor);
  if (ImGui::BeginPopupContextItem ("###editMenu"))
  {
    if (ImGui::MenuItem (_Label ("Edit")))
      request = NARO_IniPresetRequest { PresetEditFile, entry.path };
    ImGui::EndPopup ();
  }
  ImGui::PopID ();
}

// Returns the default request in frames without a click. The preset lists are brought up to date
// before the loops below walk them.
NARO_IniPresetRequest NARO_UI_IniEditor_DrawPresetsMenu (bool handCursor)
{
  NARO_IniPresets_Upkeep ();
  NARO_IniPresetRequest request;
  if (ImGui::BeginMenu (_Label ("Apply Preset")))
  {
    for (const NARO_IniPreset& p : NARO_IniPresets_Custom)
      NARO_UI_IniEditor_DrawPresetEntry (p, request, handCursor);
    // Separates the two groups only when both have entries. With two custom presets and no
    // built-in ones, just the separator before Create New is drawn.
    if (! NARO_IniPresets_Custom.empty () && ! NARO_IniPresets_BuiltIn.empty ())
      ImGui::Separator ();
    for (const NARO_IniPreset& p : NARO_IniPresets_BuiltIn)
      NARO_UI_IniEditor_DrawPresetEntry (p, request, handCursor);
    if (! NARO_IniPresets_Custom.empty () || ! NARO_IniPresets_BuiltIn.empty ())
      ImGui::Separator ();
    if (ImGui::BeginMenu (_Label ("Create New")))
    {
      if (ImGui::MenuItem (_Label ("Custom Preset...")))
        request = NARO_IniPresetRequest { PresetNewCustom, std::wstring () };
      _HandCursor (handCursor);
      if (! NARO_IniPresets_Missing.empty ())
      {
        ImGui::Separator ();
        for (const NARO_IniPreset& p : NARO_IniPresets_Missing)
        {
          if (ImGui::MenuItem (p.name.c_str ()))
          {
            // The file is written first because the edit request makes the caller open that path.
            NARO_IniPresets_WriteFile (p.path);
            NARO_IniPresets_RescanBuiltIn = true;
            request = NARO_IniPresetRequest { PresetEditFile, p.path };
          }
          _HandCursor (handCursor);
        }
      }
      ImGui::EndMenu ();
    }
    ImGui::EndMenu ();
  }
  if (ImGui::MenuItem (_Label ("Apply Compatibility Config")))
    request = NARO_IniPresetRequest { PresetApplyCompatibility, std::wstring () };
  NARO_ImGui_SetHoverTip (_Tr ("Known as the \"sledgehammer\" config within the community as it disables\n"
                               "various features of Orvane in an attempt to improve compatibility."));
  _HandCursor (handCursor);
  ImGui::Separator ();
  if (ImGui::MenuItem (_Label ("Reset")))
    request = NARO_IniPresetRequest { PresetReset, std::wstring () };
  _HandCursor (handCursor);
  return request;
}

void NARO_UI_IniEditor_NewCustomPreset (void)
{
  // May move the existing windows in memory, so no reference to one may be held across this call;
  // Draw calls it after its loop.
  NARO_IniEditorWindows.emplace_back (NARO_IniEditor_BuildModel (nullptr, IniFile_Config), IniFile_Config,
                                      std::wstring (), std::string (_Tr ("New Custom Preset")));
  NARO_IniEditorWindows.back ().saveFolder = NARO_IniPresets_GetCustomFolder ();
  NARO_IniPresets_CreateFolder (NARO_IniPresets_GetCustomFolder ());
}

// Writes a copy: the window keeps its own path, and its edits still count as unsaved unless the
// chosen file is its own.
void NARO_UI_IniEditor_SaveAsCustomPreset (NARO_IniEditorWindow& window)
{
  NARO_IniPresets_CreateFolder (NARO_IniPresets_GetCustomFolder ());
  const HWND owner = NARO_ImGui_hWnd;
  std::wstring chosen;
  const HRESULT hr = NARO_IniEditor_ShowSaveDialog (owner, NARO_IniPresets_GetCustomFolder (), chosen);
  // Cancelling ends quietly; any other failure, or an empty path, shows the error box.
  if (hr == NARO_INI_EDITOR_CANCELLED)
    return;
  if (FAILED (hr) || chosen.empty ())
  {
    NARO_IniEditor_PathError (owner);
    return;
  }
  // Choosing the window's own file, compared without regard to case, goes through Save so that the
  // window's saved state follows the write.
  if (! window.path.empty () && _wcsicmp (chosen.c_str (), window.path.c_str ()) == 0)
  {
    window.Save ();
    return;
  }
  if (! NARO_IniReader_WriteIni (window.settings, chosen))
  {
    ImGuiToast toast (ImGuiToastType_Error, NARO_TOAST_DEFAULT_DISMISS, _Tr ("Could not save the custom preset."), "%s",
                      OV_WideToUTF8 (NARO_IniEditor_FileName (chosen)).c_str ());
    NARO_UI_InsertToast (toast);
    return;
  }
  // Set only after a successful write, and for both lists whichever folder was chosen.
  NARO_IniPresets_RescanCustom  = true;
  NARO_IniPresets_RescanBuiltIn = true;
  ImGuiToast toast (ImGuiToastType_Success, NARO_INI_EDITOR_PRESET_TOAST_MS, _Tr ("Custom preset saved"), "%s",
                    OV_WideToUTF8 (NARO_IniEditor_FileName (chosen)).c_str ());
  NARO_UI_InsertToast (toast);
}
