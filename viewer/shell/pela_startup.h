// The viewer's start-up: everything before the first frame, in order, then the loop and
// its shutdown.  Runs on the thread it names "PELA_MainThread", the GUI thread.
#pragma once

#include <windows.h>

int PELA_WinMain (HINSTANCE hInstance, const wchar_t* cmdLine, int nCmdShow);

// The show-command rule: the main window's first show command and the two flags.
struct PELA_ShowDecision_s { int command; bool hiddenToTray; bool firstActivation; };
PELA_ShowDecision_s PELA_ChooseShowCommand (const wchar_t* cmdLine, int nCmdShow, bool closeToTray);

// The program's hooks for the shared layers (identity translation) and the shared UI's
// view of the viewer's settings.
void PELA_InstallProgramHooks (void);
// The loader hooks' refused modules ("GameOverlayRenderer", "RTSS").
void PELA_InstallLoaderHooks (void);
