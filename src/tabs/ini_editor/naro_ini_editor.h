// The configuration-file editor (stand-in until it lands).
#pragma once

#include <string_view>

void NARO_UI_IniEditor_Draw      (void);
void NARO_UI_IniEditor_NewWindow (void);
// True when both keys have the same length and bytes.
bool NARO_IniEditor_EqualKeys (std::string_view a, std::string_view b);
