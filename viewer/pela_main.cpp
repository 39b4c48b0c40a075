// PELA's process entry.
#include <windows.h>

#include "shell/pela_startup.h"

// Passes PELA_WinMain's result on as the process exit code.
int WINAPI wWinMain (HINSTANCE hInstance, HINSTANCE, PWSTR cmdLine, int nCmdShow)
{
  return PELA_WinMain (hInstance, cmdLine, nCmdShow);
}
