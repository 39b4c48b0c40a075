// NARO's process entry.
#include <windows.h>

#include "naro_startup.h"

// Hands the process start straight to NARO_WinMain and returns its result.
int WINAPI wWinMain (HINSTANCE hInstance, HINSTANCE, PWSTR cmdLine, int nCmdShow)
{
  return NARO_WinMain (hInstance, cmdLine, nCmdShow);
}
