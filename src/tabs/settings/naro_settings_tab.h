// The settings tab (stand-in until it lands) and its key-binding rows.
#pragma once

#include <vector>

#include "utility/naro_imgui/naro_imgui_keybinds.h"

void NARO_UI_Tab_DrawSettings (void);
// The two rows: the HDR toggle and the start-service hotkey.
std::vector<kb_kv_s>& NARO_UI_Settings_GetKeybinds (void);
