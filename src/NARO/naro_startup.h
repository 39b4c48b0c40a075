// The launcher's start-up sequence, from process entry to the main loop.
#pragma once

#include <windows.h>

int NARO_WinMain (HINSTANCE hInstance, const wchar_t* cmdLine, int nCmdShow);

// The UI library's settings of start-up step 22 on the current context: the settings
// file, navigation, font texture format, no ID-conflict highlight, and the debug-log
// categories (every one for developers when fullDebugLog).
void NARO_Startup_ConfigureImGui (bool fullDebugLog);
