// The value widgets of the configuration editor, drawn each frame for one setting of an
// editor model.  Each edits the setting's current text (and bool), never the loaded one,
// clears its unused flag on every edit and returns true when the value differs from the
// loaded one (the key binding: when the binding's code changed in this frame).
// UI thread only, inside a frame.
#pragma once

#include <imgui.h>

#include "utility/games/naro_env_vars.h"
#include "utility/ini_reader/naro_ini_model.h"

// Widths, before the UI scale.
constexpr float NARO_INI_TEXT_WIDTH    = 300.0f;
constexpr float NARO_INI_COMBO_WIDTH   = 150.0f;
constexpr float NARO_INI_ENV_WIDTH     = 600.0f;
constexpr float NARO_INI_KEYBIND_WIDTH = 300.0f;

bool NARO_IniEditor_DrawBoolCheckbox  (ini_setting_s& setting);
bool NARO_IniEditor_DrawTextInput     (ini_setting_s& setting);
bool NARO_IniEditor_DrawEnumCombo     (ini_setting_s& setting);
bool NARO_IniEditor_DrawEnvVarsEditor (ini_setting_s& setting);
bool NARO_IniEditor_DrawKeybind       (ini_setting_s& setting);

// The environment-variables text of a list: NAME=value parts joined by "|", each "|" in a
// name or value doubled; variables without a name are left out.
std::string NARO_IniEditor_JoinEnvVars (const env_var_list_t& list);

// The text fields' callback: on a resize request the setting's current text (UserData)
// takes the requested length and ImGui gets its new buffer; 0 for every event.
int NARO_IniEditor_InputTextResize (ImGuiInputTextCallbackData* data);
