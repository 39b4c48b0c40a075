// Window procedures of the notification window.
#include "naro_wndproc.h"

#include "naro_cmdline.h"
#include "naro_globals.h"
#include "naro_messages.h"
#include "naro_standins.h"
#include "../utility/ov_log/ov_log.h"

static std::wstring _OwnImagePath (void)
{
  static const std::wstring path = [] {
    wchar_t buf [MAX_PATH * 4] = { };
    DWORD size = ARRAYSIZE (buf);
    QueryFullProcessImageNameW (GetCurrentProcess (), 0, buf, &size);
    return std::wstring (buf, size);
  } ();
  return path;
}

bool NARO_AcceptJumpListRecord (HWND sender, const COPYDATASTRUCT* cds)
{
  if (cds == nullptr || !NARO_IsJumpListRecordShape (cds->dwData, cds->cbData, cds->lpData))
    return false;
  // Only another instance of this executable may hand over a launch.  The sender names
  // its own window; a window of this very process is no sender at all.
  DWORD senderPid = 0;
  if (sender == nullptr || GetWindowThreadProcessId (sender, &senderPid) == 0 || senderPid == GetCurrentProcessId ())
  {
    LOG_WARNING << "[Jump List] Refused a hand-over record without a valid sender window.";
    return false;
  }
  const std::wstring senderImage = NARO_Util_GetWindowProcessImage (sender);
  if (!NARO_IsSameImagePath (senderImage, _OwnImagePath ()))
  {
    LOG_WARNING << "[Jump List] Refused a hand-over record from a foreign process: "
                << (senderImage.empty () ? L"(unknown)" : senderImage);
    return false;
  }
  return true;
}

LRESULT NARO_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  switch (msg)
  {
    case WM_DESTROY:
      PostQuitMessage (0);
      break;

    case WM_COPYDATA:
    {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*> (lParam);
      if (NARO_AcceptJumpListRecord (reinterpret_cast<HWND> (wParam), cds))
      {
        NARO_Shell_PromoteJumpListItemAsync (NARO_JumpListRecordText (*cds));
        NARO_NoRedraw = true;
        return 1;
      }
      break;
    }

    case NARO_WM_SERVICE_START:
      NARO_InjectionContext::GetInstance ()._StartStopInject (false, false, false, 0);
      break;
    case NARO_WM_SERVICE_START_AUTOSTOP:
    case NARO_WM_SERVICE_START_TEMP:
      NARO_InjectionContext::GetInstance ()._StartStopInject (false, true, false, 0);
      break;
    case NARO_WM_SERVICE_STOP:
      NARO_InjectionContext::GetInstance ()._StartStopInject (true, false, false, 0);
      break;
    case NARO_WM_CHECK_FOR_UPDATES:
      NARO_Updater::GetInstance ().CheckForUpdates (false, false);
      break;
    case NARO_WM_MINIMIZE:
      LOG_INFO << "Minimize requested.";
      break;
    case NARO_WM_RESTORE:
      LOG_INFO << "Restore requested.";
      break;
    default:
      return 0;
  }
  if (NARO_ImGui_hWnd != nullptr && !NARO_NoRedraw)
    NARO_FramesToRender += 3;
  return 0;
}

LRESULT CALLBACK NARO_Notify_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  if (NARO_WndProc (hWnd, msg, wParam, lParam) != 0)
    return 1;
  return DefWindowProcW (hWnd, msg, wParam, lParam);
}
