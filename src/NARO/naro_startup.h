// The launcher's start-up sequence, from process entry to the main loop.
#pragma once

#include <windows.h>

int NARO_WinMain (HINSTANCE hInstance, const wchar_t* cmdLine, int nCmdShow);
