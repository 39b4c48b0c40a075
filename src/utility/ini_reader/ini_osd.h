// The framework's global OSD file (osd.ini in the data folder's Global folder): the key
// binding that opens the framework's control panel.
#pragma once

#include <string>

// The binding's text as the key-binding record writes it (UTF-8), e.g. "Ctrl+Shift+Backspace";
// the factory binding (NARO_IniEditor_GetDefaultKeybind) when osd.ini has no usable one.
std::string NARO_IniEditor_GetControlPanelToggle (void);
