// The monitor tab (stand-in until it lands).
#pragma once

#include <atomic>

extern std::atomic<bool> NARO_MonitorRefreshRequest;
void NARO_UI_Tab_DrawMonitor (void);
