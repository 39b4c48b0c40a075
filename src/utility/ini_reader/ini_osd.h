// The framework's global OSD file (osd.ini in the data folder's Global folder): the key
// binding that opens the framework's control panel.
#pragma once

#include <string>

// Used when osd.ini has no usable ControlPanelToggle binding.
constexpr const char* NARO_CONTROL_PANEL_TOGGLE_DEFAULT = "Ctrl+Shift+Backspace";

// The binding's text as the key-binding record writes it (UTF-8), e.g. "Ctrl+Shift+Backspace".
std::string NARO_IniEditor_GetControlPanelToggle (void);
