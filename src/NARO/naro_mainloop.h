// The GUI thread's main loop and the shutdown that follows it.
#pragma once

// Runs until WM_QUIT or NARO_ExitRequested; returns the process exit code.
int NARO_MainLoop (void);
