// Flags of the launcher's shell that the tabs read or raise (GUI thread only).  The
// shell's window procedure and main loop set or serve them; the tabs see them here, below
// the shell.  Each is defined once, in naro_shell_requests.cpp.
#pragma once

// ---- Running ---------------------------------------------------------------------------------

// The launcher keeps running while this is set.  The frame clears it when the user quits;
// a window with unsaved changes sets it back while it asks whether to save (the main loop
// reads it after the frame).
extern bool NARO_KeepRunning;

// ---- Display state -------------------------------------------------------------------------

// The console display is off (WM_POWERBROADCAST, console display state 0).
extern bool NARO_DisplayOff;
// Set on a display change (and by F5) while the Hardware tab is shown: the tab reads its
// display data again in its next frame and clears it; its "Refresh" menu item sets it too.
extern bool NARO_DisplaysChangedHardware;
// The same for the Settings tab: it re-reads the monitors, osd.ini and the Gatrel DLL.
extern bool NARO_DisplaysChangedSettings;

// ---- Requests the Settings tab raises; the shell serves each at its next frame ------------

extern bool NARO_DpiScalingChangeRequest;   // "DPI Scaling" switched: store it, apply the new scale
extern bool NARO_StyleRefreshRequest;       // the theme or the borders changed: run the style again
// The rounded-corner option changed; the main loop applies the window attributes again
// (once per process).
extern bool NARO_RoundedCornerRequest;
// "Hardware Acceleration" changed: the main loop recreates the device as after a lost one.
extern bool NARO_DeviceRecreateRequest;
