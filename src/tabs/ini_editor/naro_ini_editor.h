// The configuration-file editor (stand-in until it lands).
#pragma once

#include <string_view>

void NARO_UI_IniEditor_Draw      (void);
void NARO_UI_IniEditor_NewWindow (void);
