// The hardware tab (stand-in until it lands).
#pragma once

void NARO_UI_Tab_DrawHardware (void);
