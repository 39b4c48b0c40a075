// The library tab (stand-in until it lands) and the requests other parts make of it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

extern bool     NARO_LibraryFrameRequest;
extern bool     NARO_LibrarySearchHint;
extern bool     NARO_RepopulateLibrary;
extern HANDLE   NARO_SteamRestartHandle;
extern int      NARO_LibraryPopupRequest;       // 1 requested, 2 showing
extern int      NARO_LibraryRemoveGameRequest;
extern bool     NARO_LibraryListShown;
// The library tab.  The stand-in draws one rectangle whose colour is
// NARO_StandIn_FrameContent, so a change of that value changes the frame's vertex data.
extern std::atomic<uint32_t> NARO_StandIn_FrameContent;
void NARO_UI_Tab_DrawLibrary (void);

// The library's category popup is fully open (the window drag then stays allowed).
bool NARO_UI_CategoryPopupFullyOpen (void);

// The library tab's refresh pause flag: set while a mouse button is held down, just
// before the tab signals its refresh thread; the running-state scan skips its process
// scan while it is set.
extern std::atomic<uint8_t> NARO_Library_RefreshPaused;
