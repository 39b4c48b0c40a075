#include "naro_ini_editor.h"

#include "utility/ov_utility/naro_standin_report.h"

void NARO_UI_IniEditor_Draw      (void) { }
void NARO_UI_IniEditor_NewWindow (void) { NARO_StandIn_Report ("IniEditor_NewWindow"); }
