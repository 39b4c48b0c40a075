// Display maintenance switches (see naro_display_maintenance.h).
#include "naro_display_maintenance.h"
#include "utility/ov_utility/naro_admin_switches.h"

#include <setupapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <atomic>
#include <vector>

#include "naro_cmdline.h"
#include "../utility/ov_utility/naro_autohandle.h"
#include "../utility/ov_utility/naro_util_text.h"

// ---- The real operations -----------------------------------------------------------

static BOOL _RealIsUserAnAdmin (void) { return NARO_Util_IsUserAnAdmin () ? TRUE : FALSE; }
// Sleep has the WINAPI calling convention, which differs from a plain function pointer's in 32-bit
// builds, so the table gets this wrapper.
static void _RealSleep (DWORD ms) { Sleep (ms); }

static HINSTANCE _RealShellExecute (HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                                    const wchar_t* directory, int show)
{
  return ShellExecuteW (owner, verb, file, parameters, directory, show);
}

// Builds the folder with exactly one trailing backslash, so callers can append a relative path:
// "C:\Program Files" becomes "C:\Program Files\". A failed lookup gives an empty string.
static std::wstring _RealProgramFilesFolder (void)
{
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED (SHGetKnownFolderPath (FOLDERID_ProgramFiles, 0, nullptr, &path)) && path != nullptr)
  {
    out = path;
    if (!out.empty () && out.back () != L'\\')
      out += L'\\';
  }
  // The shell allocates the path, and the caller must free it whether or not the lookup succeeded;
  // a null pointer is accepted.
  CoTaskMemFree (path);
  return out;
}

NARO_DisplayMaintenanceOps_s NARO_RealDisplayMaintenanceOps (void)
{
  NARO_DisplayMaintenanceOps_s ops;
  ops.isUserAnAdmin            = _RealIsUserAnAdmin;
  ops.setAdaptersState         = NARO_SetDisplayAdaptersState;
  ops.terminateProcessesByName = NARO_TerminateProcessesByName;
  ops.sleep                    = _RealSleep;
  ops.saveWindows              = NARO_SaveWindowPlacements;
  ops.refreshNotificationAreas = NARO_RefreshNotificationAreas;
  ops.restoreWindows           = NARO_RestoreWindowPlacements;
  ops.createProcessAsShellUser = NARO_CreateProcessAsShellUser;
  ops.shellExecute             = _RealShellExecute;
  ops.programFilesFolder       = _RealProgramFilesFolder;
  return ops;
}

static NARO_DisplayMaintenanceOps_s& _Ops (void)
{
  // Built at the first use, so the table is complete whichever function asks for it first.
  static NARO_DisplayMaintenanceOps_s ops = NARO_RealDisplayMaintenanceOps ();
  return ops;
}

void NARO_SetDisplayMaintenanceOps (const NARO_DisplayMaintenanceOps_s* ops)
{
  // The table is copied, so the caller's struct need not outlive this call.
  _Ops () = (ops != nullptr) ? *ops : NARO_RealDisplayMaintenanceOps ();
}

// ---- Switch dispatch ---------------------------------------------------------------

bool NARO_HasSwitchToken (std::wstring_view cmdLine, std::wstring_view name)
{
  // The lengths are passed explicitly because a string_view need not end in a null. They also make
  // the match whole: "RestartDWM2" has 11 characters and cannot equal the 10 of "RestartDWM".
  for (const std::wstring& arg : NARO_SplitCommandLine (cmdLine))
    if (CompareStringOrdinal (arg.data (), static_cast<int> (arg.size ()), name.data (), static_cast<int> (name.size ()), TRUE) == CSTR_EQUAL)
      return true;
  return false;
}

static void _AdminRequired (const wchar_t* text)
{
  NARO_Util_ShowMessageBox (nullptr, text, L"Admin privileges required", MB_ICONERROR);
}

// A key that cannot be opened is skipped: nothing to report before logging exists.
static void _SetOverlayValue (const wchar_t* subKey, const wchar_t* name, DWORD value)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, NARO_OVERLAY_KEY_ACCESS, &key) != ERROR_SUCCESS)
    return;
  // The null subkey writes the value into the opened key itself.
  RegSetKeyValueW (key, nullptr, name, REG_DWORD, &value, sizeof (value));
  RegCloseKey (key);
}

static void _DeleteOverlayValue (const wchar_t* subKey, const wchar_t* name)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, NARO_OVERLAY_KEY_ACCESS, &key) != ERROR_SUCCESS)
    return;
  // Deleting a value that does not exist merely returns an error, which is ignored, so a reset can
  // be repeated.
  RegDeleteValueW (key, name);
  RegCloseKey (key);
}

// taskkill by its full path: an elevated search by bare name would also look in the
// current folder, where anything could lie.
static std::wstring _SystemTool (const wchar_t* exeName)
{
  wchar_t folder [MAX_PATH] = { };
  // On success the return value is the length without the null, such as 19 for
  // "C:\Windows\system32". Zero means failure, and a value of MAX_PATH or more means the buffer
  // was too small, so neither leaves a usable path.
  const UINT n = GetSystemDirectoryW (folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return std::wstring ();
  return std::wstring (folder) + L"\\" + exeName;
}

bool NARO_Startup_HandleAdminSwitches (const wchar_t* cmdLine)
{
  if (cmdLine == nullptr)
    return false;
  const NARO_DisplayMaintenanceOps_s& ops = _Ops ();

  // All four switches are read before any is acted on, so several can be combined in one start.
  const bool disableOverlays = NARO_HasSwitchToken (cmdLine, NARO_SWITCH_DISABLE_OVERLAY);
  const bool resetOverlays   = NARO_HasSwitchToken (cmdLine, NARO_SWITCH_RESET_OVERLAY);
  const bool restartDriver   = NARO_HasSwitchToken (cmdLine, NARO_SWITCH_RESTART_DRIVER);
  const bool restartDWM      = NARO_HasSwitchToken (cmdLine, NARO_SWITCH_RESTART_DWM);
  if (!(disableOverlays || resetOverlays || restartDriver || restartDWM))
    return false;

  if (disableOverlays)
  {
    if (ops.isUserAnAdmin ())
    {
      _SetOverlayValue (NARO_GRAPHICS_DRIVERS_KEY, NARO_DISABLE_OVERLAYS_VALUE, NARO_DISABLE_OVERLAYS_ON);
      _SetOverlayValue (NARO_DWM_KEY,              NARO_OVERLAY_TEST_MODE,      NARO_OVERLAY_TEST_MODE_OFF);
    }
    else
      _AdminRequired (L"The 'DisableOverlayMode' command line argument requires elevated permissions to work properly.");
  }

  // Runs after the disable step, so when both switches are given the values are written and then
  // removed: the reset wins.
  if (resetOverlays)
  {
    if (ops.isUserAnAdmin ())
    {
      _DeleteOverlayValue (NARO_GRAPHICS_DRIVERS_KEY, NARO_DISABLE_OVERLAYS_VALUE);
      _DeleteOverlayValue (NARO_DWM_KEY,              NARO_OVERLAY_TEST_MODE);
    }
    else
      _AdminRequired (L"The 'ResetOverlayMode' command line argument requires elevated permissions to work properly.");
  }

  if (restartDriver)
  {
    if (!ops.isUserAnAdmin ())
      _AdminRequired (L"The 'RestartDisplDrv' command line argument requires elevated permissions to work properly.");
    else if (!NARO_RestartDisplayDriver ())
      NARO_Util_MessageBox (L"Failed to restart display driver", L"", GetLastError ());
  }

  if (restartDWM)
  {
    if (!ops.isUserAnAdmin ())
      _AdminRequired (L"The 'RestartDWM' command line argument requires elevated permissions to work properly.");
    else
    {
      const std::wstring taskkill = _SystemTool (L"taskkill.exe");
      const HINSTANCE result = ops.shellExecute (nullptr, L"runas", taskkill.c_str (), L"/f /im dwm.exe", nullptr, SW_SHOWNORMAL);
      // ShellExecute reports success as a value above 32; the HINSTANCE is no real module handle.
      // Success means only that taskkill was started, as nothing here waits for it to end.
      if (reinterpret_cast<INT_PTR> (result) <= 32)
        NARO_Util_MessageBox (L"Failed to restart DWM", L"", GetLastError ());
    }
  }
  // True also when a switch was refused or failed, because the user has been told and the launcher
  // must not go on to start normally.
  return true;
}

// ---- Saved window table ------------------------------------------------------------

static_assert (sizeof (WINDOWPLACEMENT) == 44, "the saved placement is the 44-byte system record");

// For a normal window, rcNormalPosition holds screen coordinates instead of the workspace
// coordinates the system puts there. Saving and restoring both branch on showCmd and must agree on
// this.
struct _SavedWindow_s
{
  HWND            hWnd;
  WINDOWPLACEMENT placement;
};

// One table for the process, filled by the save and read by the restore; both belong to the same
// driver restart.
static std::vector<_SavedWindow_s>& _SavedWindows (void)
{
  static std::vector<_SavedWindow_s> table;
  return table;
}

static BOOL CALLBACK _SaveWindowProc (HWND hWnd, LPARAM)
{
  std::vector<_SavedWindow_s>& table = _SavedWindows ();
  // Returning FALSE ends the enumeration, so once the table is full the remaining windows are left
  // out. Returning TRUE for an invisible window just moves on to the next.
  if (table.size () >= NARO_SAVED_WINDOWS_MAX)
    return FALSE;
  if (!IsWindowVisible (hWnd))
    return TRUE;

  _SavedWindow_s saved = { hWnd, { } };
  // GetWindowPlacement requires the length to be set beforehand.
  saved.placement.length = sizeof (WINDOWPLACEMENT);
  GetWindowPlacement (hWnd, &saved.placement);
  // SetWindowPos takes screen coordinates, while a placement uses workspace ones, which are
  // shifted when the taskbar is at the top or left. A maximised window is shown normal for the
  // change, but the saved showCmd stays maximised, so the restore maximises it again.
  if (saved.placement.showCmd == SW_SHOWNORMAL)
    GetWindowRect (hWnd, &saved.placement.rcNormalPosition);   // the exact screen rectangle
  else if (saved.placement.showCmd == SW_SHOWMAXIMIZED)
    ShowWindow (hWnd, SW_SHOWNORMAL);   // maximised windows follow the mode change badly
  // The restore then posts its request to the window's own thread, so an unresponsive program
  // cannot hold up the launcher.
  saved.placement.flags |= WPF_ASYNCWINDOWPLACEMENT;
  table.push_back (saved);
  return TRUE;
}

void NARO_SaveWindowPlacements (void)
{
  // Cleared first, so a second save replaces the old entries instead of adding duplicates.
  _SavedWindows ().clear ();
  EnumWindows (_SaveWindowProc, 0);
}

void NARO_RestoreWindowPlacements (void)
{
  for (const _SavedWindow_s& saved : _SavedWindows ())
  {
    if (saved.placement.showCmd == SW_SHOWNORMAL)
    {
      // SetWindowPos wants a size, not a second corner: left 100, top 50, right 900, bottom 650
      // gives 800 by 600. A window closed since the save only makes the call fail, and the loop
      // goes on.
      const RECT& r = saved.placement.rcNormalPosition;
      SetWindowPos (saved.hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_ASYNCWINDOWPOS);
    }
    else
      SetWindowPlacement (saved.hWnd, &saved.placement);
  }
}

uint32_t NARO_SavedWindowCount (void)
{
  return static_cast<uint32_t> (_SavedWindows ().size ());
}

// ---- Adapters, processes, tray -----------------------------------------------------

// {4D36E968-E325-11CE-BFC1-08002BE10318}: the display adapter device class.
static const GUID NARO_DISPLAY_ADAPTER_CLASS = { 0x4D36E968, 0xE325, 0x11CE, { 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18 } };

int NARO_SetDisplayAdaptersState (DWORD stateChange)
{
  // DIGCF_PRESENT leaves out adapters that were installed once but are no longer in the machine.
  HDEVINFO devices = SetupDiGetClassDevsW (&NARO_DISPLAY_ADAPTER_CLASS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE)
    return 0;

  int changed = 0;
  SP_DEVINFO_DATA device = { };
  device.cbSize = sizeof (device);
  // The enumeration returns FALSE past the last device, which ends the loop.
  for (DWORD i = 0; SetupDiEnumDeviceInfo (devices, i, &device); ++i)
  {
    SP_PROPCHANGE_PARAMS params = { };
    // This is the size of the header alone; the size of the whole structure goes to
    // SetupDiSetClassInstallParamsW.
    params.ClassInstallHeader.cbSize          = sizeof (SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = stateChange;
    params.Scope       = DICS_FLAG_GLOBAL;
    params.HwProfile   = 0;
    // The parameters must be attached to the device first, because the class installer reads them
    // from there. An adapter counts only if both calls succeed: with two adapters and one refusal
    // the result is 1, which callers treat as success.
    if (SetupDiSetClassInstallParamsW (devices, &device, &params.ClassInstallHeader, sizeof (params)) &&
        SetupDiCallClassInstaller (DIF_PROPERTYCHANGE, devices, &device))
      ++changed;
  }
  SetupDiDestroyDeviceInfoList (devices);
  return changed;
}

void NARO_TerminateProcessesByName (const wchar_t* exeName)
{
  // The snapshot is fixed at this moment, so a process started during the loop is not found.
  HANDLE snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return;
  PROCESSENTRY32W entry = { };
  entry.dwSize = sizeof (entry);
  for (BOOL more = Process32FirstW (snapshot, &entry); more; more = Process32NextW (snapshot, &entry))
  {
    if (CompareStringOrdinal (entry.szExeFile, -1, exeName, -1, TRUE) != CSTR_EQUAL)
      continue;
    // A process that cannot be opened is skipped without a report, and the loop continues with
    // others of the same name.
    if (HANDLE process = OpenProcess (PROCESS_TERMINATE, FALSE, entry.th32ProcessID))
    {
      // Termination is only requested here and may complete after the return, so callers that
      // depend on the process being gone must wait.
      TerminateProcess (process, 0);
      CloseHandle (process);
    }
  }
  CloseHandle (snapshot);
}

void NARO_RefreshNotificationArea (HWND toolbar)
{
  RECT r = { };
  if (toolbar == nullptr || !GetClientRect (toolbar, &r))
    return;
  // A client rectangle starts at 0,0, so these are toolbar coordinates. A 100 by 40 toolbar gets
  // 25 by 10 positions, or 250 messages, posted so that a busy shell does not block the caller.
  for (LONG x = 0; x < r.right - r.left; x += NARO_TRAY_REFRESH_STEP)
    for (LONG y = 0; y < r.bottom - r.top; y += NARO_TRAY_REFRESH_STEP)
      PostMessageW (toolbar, WM_MOUSEMOVE, 0, MAKELPARAM (x, y));
}

void NARO_RefreshNotificationAreas (void)
{
  HWND tray     = FindWindowW (L"Shell_TrayWnd", nullptr);
  // Each step needs its parent to exist: with a null parent FindWindowExW would search the
  // desktop's children instead.
  HWND notify   = tray   ? FindWindowExW (tray,   nullptr, L"TrayNotifyWnd", nullptr) : nullptr;
  HWND pager    = notify ? FindWindowExW (notify, nullptr, L"SysPager",      nullptr) : nullptr;
  if (pager == nullptr)
    return;
  NARO_RefreshNotificationArea (FindWindowExW (pager, nullptr, L"ToolbarWindow32", L"Notification Area"));
  NARO_RefreshNotificationArea (FindWindowExW (pager, nullptr, L"ToolbarWindow32", L"User Promoted Notification Area"));
  if (HWND overflow = FindWindowW (L"NotifyIconOverflowWindow", nullptr))
    NARO_RefreshNotificationArea (FindWindowExW (overflow, nullptr, L"ToolbarWindow32", L"Overflow Notification Area"));
}

// ---- Unelevated start --------------------------------------------------------------

static bool _EnablePrivilege (const wchar_t* name)
{
  LUID luid = { };
  if (!LookupPrivilegeValueW (nullptr, name, &luid))
    return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken (GetCurrentProcess (), TOKEN_ADJUST_PRIVILEGES, &token))
    return false;
  NARO_AutoHandle owner (token);
  TOKEN_PRIVILEGES tp = { };
  tp.PrivilegeCount           = 1;
  tp.Privileges [0].Luid       = luid;
  tp.Privileges [0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges returns TRUE even when the token does not hold the privilege, so the
  // last error must be checked right after it.
  return AdjustTokenPrivileges (token, FALSE, &tp, 0, nullptr, nullptr) && GetLastError () == ERROR_SUCCESS;
}

bool NARO_CreateProcessAsShellUser (const wchar_t* cmdLine, const wchar_t* application, const wchar_t* currentDirectory)
{
  if (!_EnablePrivilege (L"SeIncreaseQuotaPrivilege"))
    return false;

  // The shell normally runs as the signed-in user without elevation, which makes its token the one
  // to copy. Without a running shell there is no such token, and the start fails.
  HWND shell = GetShellWindow ();
  DWORD pid = 0;
  if (shell == nullptr || GetWindowThreadProcessId (shell, &pid) == 0 || pid == 0)
    return false;

  HANDLE primary = nullptr;
  {
    NARO_AutoHandle process (OpenProcess (PROCESS_QUERY_INFORMATION, FALSE, pid));
    if (!process)
      return false;
    HANDLE token = nullptr;
    if (!OpenProcessToken (process.Get (), TOKEN_DUPLICATE, &token))
      return false;
    NARO_AutoHandle shellToken (token);
    const DWORD rights = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
    // CreateProcessWithTokenW needs a primary token that grants these rights, so the shell's token
    // is duplicated rather than passed on.
    if (!DuplicateTokenEx (shellToken.Get (), rights, nullptr, SecurityImpersonation, TokenPrimary, &primary))
      return false;
  }
  NARO_AutoHandle primaryToken (primary);

  STARTUPINFOW si = { };
  si.cb = sizeof (si);
  GetStartupInfoW (&si);
  // The call takes a writable command line, so it gets a private copy; a null argument becomes an
  // empty one.
  std::wstring mutableCmd = (cmdLine != nullptr) ? cmdLine : L"";
  PROCESS_INFORMATION pi = { };
  if (!CreateProcessWithTokenW (primaryToken.Get (), 0, application, mutableCmd.data (), 0, nullptr,
                                currentDirectory, &si, &pi))
    return false;
  // Closing the handles does not end the new process; it only gives up this process's references
  // to it.
  CloseHandle (pi.hThread);
  CloseHandle (pi.hProcess);
  return true;
}

// ---- Driver restart ----------------------------------------------------------------

bool NARO_StopDisplayDriver (void)
{
  const NARO_DisplayMaintenanceOps_s& ops = _Ops ();
  // Saved before the adapters go, because losing them changes the display mode and can move or
  // resize windows.
  ops.saveWindows ();
  if (ops.setAdaptersState (NARO_ADAPTERS_DISABLE) == 0)
    return false;

  // AMD's tools hold the old adapters; they are restarted once the adapters are back.
  for (const wchar_t* exe : { L"MOM.exe", L"CCC.exe", L"RadeonSoftware.exe", L"RadeonSettings.exe", L"cnext.exe" })
    ops.terminateProcessesByName (exe);
  // Gives the ended tools time to disappear, so the tray refresh that follows finds their icons
  // orphaned.
  ops.sleep (NARO_DRIVER_SETTLE_MS);
  ops.refreshNotificationAreas ();
  return true;
}

bool NARO_StartDisplayDriver (void)
{
  // Expects NARO_StopDisplayDriver to have run in this process, since the restore below uses the
  // window table it filled.
  const NARO_DisplayMaintenanceOps_s& ops = _Ops ();
  if (ops.setAdaptersState (NARO_ADAPTERS_ENABLE) == 0)
    return false;

  // Windows restarts both shell hosts, which then draw on the new adapters.
  ops.terminateProcessesByName (L"ShellExperienceHost.exe");
  ops.terminateProcessesByName (L"SearchUI.exe");
  // The windows are put back only after this wait, so that the display mode and the shell have
  // time to settle and do not move them again.
  ops.sleep (NARO_DRIVER_RESTART_WAIT_MS);
  ops.restoreWindows ();

  // AMD's settings tool, started by its absolute path in its own folder, as the user.
  const std::wstring programFiles = ops.programFilesFolder ();
  // With an empty folder the path below would become relative and depend on the current directory,
  // so the step is skipped.
  if (!programFiles.empty ())
  {
    const std::wstring folder = programFiles + L"AMD\\CNext\\CNext";
    const DWORD attributes = GetFileAttributesW (folder.c_str ());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
      const std::wstring exe = folder + L"\\cncmd.exe";
      // The executable comes from the absolute path, while the command line only supplies its
      // arguments. The result is ignored because the driver is already running without this tool.
      ops.createProcessAsShellUser (L"cncmd.exe restart", exe.c_str (), folder.c_str ());
    }
  }
  ops.sleep (NARO_DRIVER_SETTLE_MS);
  return true;
}

bool NARO_RestartDisplayDriver (void)
{
  // With the real operations a successful run blocks the caller for at least 3.7 seconds: 100 ms
  // after the tools end, 3500 ms before the windows return and 100 ms at the end.
  return NARO_StopDisplayDriver () && NARO_StartDisplayDriver ();
}
