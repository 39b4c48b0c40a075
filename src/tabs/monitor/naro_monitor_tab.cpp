#include "naro_monitor_tab.h"

#include "../naro_standin_tab.h"

std::atomic<bool> NARO_MonitorRefreshRequest { false };

void NARO_UI_Tab_DrawMonitor (void) { NARO_UI_DrawStandInTab (NARO_Tab_Monitor); }
