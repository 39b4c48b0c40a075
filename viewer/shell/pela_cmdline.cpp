// Command line and single-instance hand-over (see pela_cmdline.h).
#include "pela_cmdline.h"

#include <cwctype>
#include <vector>

#include "pela_state.h"
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_process.h>

// Turns the command line into either one switch or one path, then hands it to a viewer that is
// already running. NARO_Startup_ProcessCmdLine fills PELA_Startup, and the other start-up steps
// read their conditions from it, so it must run first and before this process makes a notification
// window of its own. Switches travel as posted messages. A path travels as a WM_COPYDATA record,
// which the receiving side checks with PELA_IsAcceptedSender and PELA_ReadPathRecord. A completed
// hand-over ends the process through _exitProcess, which can be replaced.
PELA_StartupState_s PELA_Startup;

namespace
{
  struct _SwitchRow { const wchar_t* text; bool exact; UINT message; };
  // Rows stand in the order of PELA_Switch, because the parser casts the row index to the enum and
  // PELA_SwitchMessage indexes by it.
  constexpr _SwitchRow _Switches [PELA_SWITCH_COUNT] = {
    { L"/Exit",           false, WM_CLOSE },
    { L"1",               true,  PELA_WM_MINIMIZE },
    { L"/OpenFileDialog", false, PELA_WM_OPEN_FILE_DIALOG },
    { L"/CaptureWindow",  false, PELA_WM_CAPTURE_WINDOW },
    { L"/CaptureRegion",  false, PELA_WM_CAPTURE_REGION },
    { L"/CaptureScreen",  false, PELA_WM_CAPTURE_SCREEN },
  };
  constexpr DWORD _CLOSE_WAIT_MS = 2500;

  void _SystemExit (UINT code) { ExitProcess (code); }
  PELA_ExitProcess_pfn _exitProcess = _SystemExit;

  bool _IEquals (std::wstring_view a, std::wstring_view b)
  {
    // Two empty views are equal without the call, since an empty view may hold a null pointer,
    // which CompareStringOrdinal rejects. The ordinal comparison keeps the result independent of
    // the user's locale.
    return a.size () == b.size () &&
           (a.empty () || CompareStringOrdinal (a.data (), static_cast<int> (a.size ()), b.data (),
                                                static_cast<int> (b.size ()), TRUE) == CSTR_EQUAL);
  }

  bool _IsNotifyWindow (HWND hWnd)
  {
    wchar_t cls [65] = { };
    if (GetClassNameW (hWnd, cls, 65) == 0)
      return false;
    return _IEquals (cls, PELA_NOTIFY_CLASS);
  }

  std::wstring _OwnImage (void)
  {
    wchar_t buf [MAX_PATH * 4] = { };
    // Goes in as the buffer's capacity in characters and comes back as the path's length without
    // the NUL.
    DWORD size = ARRAYSIZE (buf);
    if (!QueryFullProcessImageNameW (GetCurrentProcess (), 0, buf, &size))
      return { };
    return std::wstring (buf, size);
  }

  // Posts WM_CLOSE to every viewer's notification window and keeps the processes to wait on.
  BOOL CALLBACK _CloseEach (HWND hWnd, LPARAM param)
  {
    if (!_IsNotifyWindow (hWnd))
      return TRUE;
    auto* list = reinterpret_cast<std::vector<HANDLE>*> (param);
    DWORD pid = 0;
    // The process is opened before WM_CLOSE is posted; afterwards it could already be gone and its
    // id no longer usable. SYNCHRONIZE is the right the later wait needs.
    if (GetWindowThreadProcessId (hWnd, &pid) != 0 && pid != 0)
      if (HANDLE h = OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid))
        list->push_back (h);
    PostMessageW (hWnd, WM_CLOSE, 0, 0);
    return TRUE;
  }

  // Posts a switch's message to the viewers' notification windows (all, or the first).
  struct _Post { UINT message; bool all; };
  BOOL CALLBACK _PostEach (HWND hWnd, LPARAM param)
  {
    if (!_IsNotifyWindow (hWnd))
      return TRUE;
    const _Post* p = reinterpret_cast<const _Post*> (param);
    PostMessageW (hWnd, p->message, 0, 0);
    // Returning FALSE stops EnumWindows, so a message meant for one viewer reaches just the first
    // match.
    return p->all ? TRUE : FALSE;
  }

  // The message-only window a second start names as the sender of its path record.
  HWND _SenderWindow (void)
  {
    // Made on the first call and kept, so the receiver can trace the handle back to this process's
    // image. If creation fails the handle is null, which PELA_IsAcceptedSender refuses.
    static HWND sender = CreateWindowExW (0, L"STATIC", L"PELA_PathHandOver", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                          nullptr, nullptr, nullptr);
    return sender;
  }
}

void PELA_SetExitProcess (PELA_ExitProcess_pfn fn)
{
  _exitProcess = fn != nullptr ? fn : _SystemExit;
}

PELA_CommandLine_s PELA_ParseCommandLine (const wchar_t* cmdLine)
{
  std::wstring_view line = cmdLine != nullptr ? cmdLine : L"";
  while (!line.empty () && std::iswspace (line.front ()))
    line.remove_prefix (1);
  while (!line.empty () && std::iswspace (line.back ()))
    line.remove_suffix (1);

  PELA_CommandLine_s out;
  for (int i = 0; i < PELA_SWITCH_COUNT; ++i)
  {
    const _SwitchRow& row = _Switches [i];
    // The whole line must match, not its first word: "  /exit " gives PELA_SWITCH_EXIT and an
    // empty path, while "/Exit now" becomes a path. Quotation marks around a path stay in it.
    if (row.exact ? line == row.text : _IEquals (line, row.text))
    {
      out.sw = static_cast<PELA_Switch> (i);
      return out;
    }
  }
  out.path.assign (line);
  return out;
}

UINT PELA_SwitchMessage (PELA_Switch sw)
{
  return (sw >= 0 && sw < PELA_SWITCH_COUNT) ? _Switches [sw].message : 0;
}

bool PELA_StartupSwitchSet (PELA_Switch sw)
{
  return sw >= 0 && sw < PELA_SWITCH_COUNT && PELA_Startup.switches [sw] != 0;
}

bool PELA_ReadPathRecord (const COPYDATASTRUCT* cds, std::wstring* path)
{
  if (cds == nullptr || cds->dwData != PELA_COPYDATA_PATH || cds->lpData == nullptr)
    return false;
  // Bounds the scan by what was really sent as well as by the record size, so nothing past cbData
  // is read. With cbData 7 just 3 whole units are looked at.
  const size_t units = std::min<size_t> (cds->cbData / sizeof (wchar_t), PELA_COPYDATA_PATH_UNITS);
  const wchar_t* data = static_cast<const wchar_t*> (cds->lpData);
  size_t n = 0;
  while (n < units && data [n] != L'\0')
    ++n;
  // A full record of 260 units without a NUL is refused, so the longest path that passes has 259
  // characters. A shorter record may lack the NUL; its end then closes the text.
  if (n == PELA_COPYDATA_PATH_UNITS)
    return false;
  if (path != nullptr)
    path->assign (data, n);
  return true;
}

bool PELA_IsAcceptedSenderImage (std::wstring_view senderImage, std::wstring_view ownImage)
{
  return NARO_IsProgramBuildImage (senderImage, ownImage, L"PELA.exe", L"PELA32.exe");
}

bool PELA_IsAcceptedSender (HWND sender)
{
  if (sender == nullptr)
    return false;
  // Queried once and kept, as the image of a running process does not change.
  static const std::wstring own = _OwnImage ();
  return PELA_IsAcceptedSenderImage (NARO_Util_GetWindowProcessImage (sender), own);
}

void NARO_Startup_ProcessCmdLine (const wchar_t* cmdLine)
{
  const PELA_CommandLine_s parsed = PELA_ParseCommandLine (cmdLine);
  // Clears what an earlier call left, so at most one switch is set afterwards.
  PELA_Startup = { };
  if (parsed.sw != PELA_SWITCH_NONE)
    PELA_Startup.switches [parsed.sw] = 1;
  PELA_Startup.path = parsed.path;
  PELA_Startup.runningInstance = FindWindowExW (nullptr, nullptr, PELA_NOTIFY_CLASS, nullptr);
}

void PELA_Startup_SendPathToRunningInstance (void)
{
  if (PELA_Startup.runningInstance == nullptr || PELA_Startup.path.empty ())
    return;
  // A path needs room for its NUL: 259 characters fit, 260 do not. A longer one is not cut short;
  // the function returns and this process keeps running.
  if (PELA_Startup.path.size () >= PELA_COPYDATA_PATH_UNITS)
    return;
  wchar_t buffer [PELA_COPYDATA_PATH_UNITS] = { };
  PELA_Startup.path.copy (buffer, PELA_Startup.path.size ());

  DWORD pid = 0;
  GetWindowThreadProcessId (PELA_Startup.runningInstance, &pid);
  // Windows lets a process come to the front only with permission, and this freshly started one
  // can usually pass its own on to the viewer.
  AllowSetForegroundWindow (pid);

  COPYDATASTRUCT cds = { };
  cds.dwData = PELA_COPYDATA_PATH;
  cds.cbData = sizeof (buffer);
  cds.lpData = buffer;
  // Sent, not posted, because the receiver reads the buffer on this stack during the call. Zero
  // means the path was not taken, and this process then carries on.
  if (SendMessageW (PELA_Startup.runningInstance, WM_COPYDATA, reinterpret_cast<WPARAM> (_SenderWindow ()),
                    reinterpret_cast<LPARAM> (&cds)) != 0)
    _exitProcess (0);
}

void NARO_Startup_CloseRunningInstances (void)
{
  if (PELA_Startup.runningInstance == nullptr || PELA_Startup.path.empty ())
    return;
  LOG_INFO << "Another instance is already running, however this instance takes priority.";
  LOG_INFO << "Closing the remaining ones...";

  std::vector<HANDLE> processes;
  EnumWindows (_CloseEach, reinterpret_cast<LPARAM> (&processes));

  if (!processes.empty ())
  {
    // The limit covers all processes together, not each in turn. A timeout is just logged, so a
    // viewer may still be running when this returns.
    const DWORD r = WaitForMultipleObjects (static_cast<DWORD> (processes.size ()), processes.data (), TRUE, _CLOSE_WAIT_MS);
    if (r == WAIT_FAILED)
      LOG_DEBUG << "Failed when trying to wait on the running instances!";
    else if (r == WAIT_TIMEOUT)
      LOG_DEBUG << "Timed out when waiting on the running instances!";
    else
      LOG_DEBUG << "Successfully waited on all running instances.";
    for (HANDLE h : processes)
      CloseHandle (h);
  }
}

void NARO_Startup_ProxyCommandLineArguments (void)
{
  int sw = PELA_SWITCH_NONE;
  for (int i = 0; i < PELA_SWITCH_COUNT; ++i)
    if (PELA_Startup.switches [i] != 0)
      sw = i;
  if (PELA_Startup.runningInstance == nullptr || sw == PELA_SWITCH_NONE)
    return;
  LOG_INFO << "Proxying command line arguments...";

  // Exit and minimise go to every viewer; the others, such as a capture, would otherwise be
  // carried out several times over.
  _Post post = { PELA_SwitchMessage (static_cast<PELA_Switch> (sw)),
                                                   sw == PELA_SWITCH_EXIT || sw == PELA_SWITCH_MINIMIZE };
  EnumWindows (_PostEach, reinterpret_cast<LPARAM> (&post));

  // A process with its own notification window goes on running after the hand-over.
  if (NARO_Notify_hWnd != nullptr)
    return;
  HWND fg = PELA_State ().startupForeground;
  if (fg != nullptr)
  {
    if (IsIconic (fg))
      ShowWindow (fg, SW_SHOWNA);
    SetForegroundWindow (fg);
  }
  LOG_INFO << "Terminating due to this instance having done its job.";
  _exitProcess (0);
}

void NARO_Startup_RaiseRunningInstance (void)
{
  // A switch also leaves the path empty, so NARO_Startup_ProxyCommandLineArguments has to come
  // first; otherwise this would end the process before the switch was posted.
  if (PELA_Startup.runningInstance == nullptr || !PELA_Startup.path.empty ())
    return;
  DWORD pid = 0;
  GetWindowThreadProcessId (PELA_Startup.runningInstance, &pid);
  if (pid != 0)
    AllowSetForegroundWindow (pid);
  LOG_INFO << "Attempting to restore the running instance: " << pid;
  SendMessageW (PELA_Startup.runningInstance, PELA_WM_RESTORE, 0, 0);
  LOG_INFO << "Terminating due to this instance having done its job.";
  _exitProcess (0);
}
