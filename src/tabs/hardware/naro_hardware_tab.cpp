#include "naro_hardware_tab.h"

#include "../naro_standin_tab.h"

void NARO_UI_Tab_DrawHardware (void) { NARO_UI_DrawStandInTab (NARO_Tab_Hardware); }
