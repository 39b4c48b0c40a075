// The viewer's settings tab: every preference of PELA_RegistrySettings in five sections,
// each change applied and stored at once; heavier consequences (swap chains, DPI, window
// attributes, leaving the tab, exit) go to the main loop as requests.  GUI thread only.
#pragma once

#include <windows.h>

// Once per frame while the settings tab is shown.
void NARO_UI_Tab_DrawSettings (void);

// Posts WM_QUIT to a window of the class named by lParam (a wide string), ignoring case,
// unless it is the viewer's own notification window; always continues.
BOOL CALLBACK PELA_Settings_CloseOtherInstances (HWND hWnd, LPARAM lParam);

// The capture-mode rows' state and the name-pattern buffer are read from the settings on
// the first draw only; this forgets them (as at program start).
void PELA_SettingsTab_Reset (void);
