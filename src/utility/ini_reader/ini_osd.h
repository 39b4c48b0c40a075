// The framework's global OSD file (osd.ini in the data folder's Global folder): the
// program-wide model the Settings tab shows and edits, and the key binding that opens the
// framework's control panel.
#pragma once

#include <string>

#include "utility/ini_reader/naro_ini_model.h"

// The model of the global osd.ini (kind OSD); each load replaces it whole.  GUI thread.
extern ini_model_t NARO_IniEditor_OsdModel;

// Reloads NARO_IniEditor_OsdModel: the file's model when it exists (an empty model after
// the reader's popup when it cannot be parsed), else the catalog's OSD keys, all unused.
void NARO_IniEditor_LoadOsdIni (void);

// The path of the global osd.ini.
std::wstring NARO_IniEditor_OsdIniPath (void);

// The binding's text as the key-binding record writes it (UTF-8), e.g. "Ctrl+Shift+Backspace";
// the factory binding (NARO_IniEditor_GetDefaultKeybind) when osd.ini has no usable one.
std::string NARO_IniEditor_GetControlPanelToggle (void);
