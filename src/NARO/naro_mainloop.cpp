// Main loop: blocks on the message queue (no frames are built yet).
#include "naro_mainloop.h"

#include <windows.h>

#include "naro_globals.h"
#include "../utility/ov_log/ov_log.h"

int NARO_MainLoop (void)
{
  MSG msg = { };
  int exitCode = 0;
  while (!NARO_ExitRequested.load ())
  {
    const BOOL got = GetMessageW (&msg, nullptr, 0, 0);
    if (got == 0 || got == -1)
    {
      exitCode = (got == 0) ? static_cast<int> (msg.wParam) : 0;
      break;
    }
    NARO_NoRedraw = false;
    TranslateMessage (&msg);
    DispatchMessageW (&msg);
  }
  LOG_INFO << "Exited main loop...";
  if (NARO_Notify_hWnd != nullptr && IsWindow (NARO_Notify_hWnd))
    DestroyWindow (NARO_Notify_hWnd);
  NARO_Notify_hWnd = nullptr;
  LOG_INFO << "Exiting process with code " << exitCode;
  return exitCode;
}
