// Command line and single-instance hand-over (see naro_cmdline.h).
#include "naro_cmdline.h"

#include <shellapi.h>
#include <shlwapi.h>

#include "naro_globals.h"
#include "naro_launch.h"
#include "../utility/ov_utility/naro_messages.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/ov_text.h"

// Parses the command line into one global set of switches, and lets a second process pass its
// request to a running instance and then end. NARO_Startup_ProcessCmdLine has to run first: it
// fills the switches and finds the running window, which the proxy and raise functions read. The
// jump-list functions below carry a command line between processes as a WM_COPYDATA record: one
// packs and sends it, others check its shape, unpack its text and compare the image paths of
// sender and receiver.
NARO_StartupSwitches_s NARO_StartupSwitches;

// Switches that carry their value in the same argument; the value is data.
static constexpr std::wstring_view _ValueSwitches [] = {
  L"AddGame=", L"NARO_URI=", L"NARO_ElevatedLaunch=",
};

static bool _IEquals (std::wstring_view a, std::wstring_view b)
{
  // Ordinal comparison ignores case without depending on the user's locale. The lengths are
  // compared first, so a mere prefix never counts as equal.
  return a.size () == b.size () &&
         CompareStringOrdinal (a.data (), static_cast<int> (a.size ()), b.data (), static_cast<int> (b.size ()), TRUE) == CSTR_EQUAL;
}

static bool _IStartsWith (std::wstring_view s, std::wstring_view prefix)
{
  return s.size () >= prefix.size () && _IEquals (s.substr (0, prefix.size ()), prefix);
}

static bool _IContains (std::wstring_view s, std::wstring_view what)
{
  if (what.size () > s.size ())
    return false;
  for (size_t i = 0; i + what.size () <= s.size (); ++i)
    if (_IEquals (s.substr (i, what.size ()), what))
      return true;
  return false;
}

std::vector<std::wstring> NARO_SplitCommandLine (std::wstring_view cmdLine)
{
  std::vector<std::wstring> out;
  // CommandLineToArgvW treats an empty string as "the current program's command line".
  const std::wstring text (cmdLine);
  // Blank text has to stop here, or the result would be this process's own arguments.
  if (text.find_first_not_of (L" \t\r\n") == std::wstring::npos)
    return out;
  // A leading placeholder program name keeps the first real argument's quoting rules
  // the same as for every later one.
  const std::wstring full = L"NARO.exe " + text;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW (full.c_str (), &argc);
  if (argv == nullptr)
    return out;
  // Starts at 1 to skip the placeholder name.
  for (int i = 1; i < argc; ++i)
    out.emplace_back (argv [i]);
  LocalFree (argv);
  return out;
}

// Works on its argument alone and leaves RunningInstance to the caller. Switches match whole
// arguments, so a path that merely contains "stop" does not set Stop.
NARO_StartupSwitches_s NARO_ParseStartupSwitches (std::wstring_view cmdLine)
{
  NARO_StartupSwitches_s s;
  bool exe = false, bat = false;

  for (const std::wstring& arg : NARO_SplitCommandLine (cmdLine))
  {
    bool isValueSwitch = false;
    for (std::wstring_view v : _ValueSwitches)
    {
      if (_IStartsWith (arg, v))
      {
        isValueSwitch = true;
        if (v == L"AddGame=")  s.AddGame = 1;
        if (v == L"NARO_URI=") s.URI     = 1;
      }
    }
    // The value must not reach the .exe test below: AddGame=C:\G\a.exe names a game to add, not
    // one to launch.
    if (isValueSwitch)
      continue;

    // A switch may carry one leading '/' or '-' ("/Quit", "-Quit"), as shortcuts and
    // scripts write them.
    std::wstring_view token (arg);
    // Only one character is dropped, and a lone "/" or "-" stays as it is.
    if (token.size () > 1 && (token [0] == L'/' || token [0] == L'-'))
      token.remove_prefix (1);
    if      (_IEquals (token, L"Start"))                s.Start            = 1;
    else if (_IEquals (token, L"Temp"))                 s.Temp             = 1;
    else if (_IEquals (token, L"Stop"))                 s.Stop             = 1;
    else if (_IEquals (token, L"Quit"))                 s.Quit             = 1;
    else if (_IEquals (token, L"Minimize"))             s.Minimize         = 1;
    else if (_IEquals (token, L"NARO_SteamAppIDtxt=0")) s.NoSteamAppIdFile = 1;
    else if (_IEquals (token, L"RunUpdater"))           s.RunUpdater       = 1;
    else if (_IEquals (token, L"ServiceMode"))          s.ServiceMode      = 1;
    else
    {
      // Anything else is data: a game path, its arguments or a launch key.
      exe |= _IContains (arg, L".exe");
      bat |= _IContains (arg, L".bat");
    }
  }

  // An unquoted AddGame=C:\My Games\a.exe splits at the space, and "Games\a.exe" then sets exe;
  // with AddGame or URI present that does not count as a launch.
  if (!s.AddGame && !s.URI)
    s.Launch = exe ? 1 : 0;
  // An .exe goes before a .bat: with both on a plain command line, Launch is set and LaunchBatch
  // stays 0.
  if (!s.Launch && bat)
    s.Launch = s.LaunchBatch = 1;
  return s;
}

// The first matching argument wins. value may be null when only the presence matters, and it is
// left alone when nothing matches.
bool NARO_GetSwitchValue (std::wstring_view cmdLine, std::wstring_view prefix, std::wstring* value)
{
  for (const std::wstring& arg : NARO_SplitCommandLine (cmdLine))
  {
    if (_IStartsWith (arg, prefix))
    {
      if (value != nullptr)
        *value = arg.substr (prefix.size ());
      return true;
    }
  }
  return false;
}

void NARO_Startup_ProcessCmdLine (const wchar_t* cmdLine)
{
  NARO_StartupSwitches = NARO_ParseStartupSwitches (cmdLine != nullptr ? cmdLine : L"");
  // Has to follow the assignment above, which replaces the whole structure. Null means that no
  // such window exists.
  NARO_StartupSwitches.RunningInstance = FindWindowExW (nullptr, nullptr, NARO_NOTIFY_CLASS, nullptr);
}

static BOOL CALLBACK _PostToEveryInstance (HWND hWnd, LPARAM lParam)
{
  wchar_t cls [64] = { };
  RealGetWindowClassW (hWnd, cls, 64);
  if (StrCmpIW (cls, NARO_NOTIFY_CLASS) == 0)
    PostMessageW (hWnd, static_cast<UINT> (lParam), 0, 0);
  // TRUE keeps the enumeration going, so that further instances get the message too.
  return TRUE;
}

void NARO_Startup_ProxyCommandLineArguments (void)
{
  // A reference, so clearing Quit below changes the global switches as well.
  NARO_StartupSwitches_s& s = NARO_StartupSwitches;
  if (s.RunningInstance == nullptr)
    return;
  if (!s.Start && !s.Stop && !s.Minimize && !s.RunUpdater && !s.Quit)
    return;

  LOG_INFO << "Proxying command line arguments...";

  if (s.Start)
  {
    if (NARO_Notify_hWnd != nullptr && NARO_Notify_hWnd == s.RunningInstance)
    {
      PostMessageW (s.RunningInstance, s.Temp ? NARO_WM_SERVICE_START_TEMP : NARO_WM_SERVICE_START, 0, 0);
      // The service is to start in this very process, so the WM_CLOSE round below must not close
      // it.
      s.Quit = 0;
    }
    else
      PostMessageW (s.RunningInstance, s.Temp ? NARO_WM_SERVICE_START_AUTOSTOP : NARO_WM_SERVICE_START, 0, 0);
  }
  if (s.Stop)
    PostMessageW (s.RunningInstance, NARO_WM_SERVICE_STOP, 0, 0);
  // Start and Stop go to the one window found; Minimize, RunUpdater and Quit go to every instance.
  if (s.Minimize)
    EnumWindows (_PostToEveryInstance, NARO_WM_MINIMIZE);
  if (s.RunUpdater)
    EnumWindows (_PostToEveryInstance, NARO_WM_CHECK_FOR_UPDATES);
  if (s.Quit)
    EnumWindows (_PostToEveryInstance, WM_CLOSE);

  // A process with its own notification window keeps running; only one without it ends below.
  if (NARO_Notify_hWnd != nullptr)
    return;

  if (NARO_LaunchForeground != nullptr)
  {
    // SW_SHOWNA shows the window without activating it; activation is left to the next call.
    if (IsIconic (NARO_LaunchForeground))
      ShowWindow (NARO_LaunchForeground, SW_SHOWNA);
    SetForegroundWindow (NARO_LaunchForeground);
  }
  LOG_INFO << "Terminating due to this instance having done its job.";
  NARO_Startup_EndProcess (0);
}

void NARO_Startup_RaiseRunningInstance (void)
{
  HWND running = NARO_StartupSwitches.RunningInstance;
  if (running == nullptr)
    return;

  DWORD pid = 0;
  GetWindowThreadProcessId (running, &pid);
  // Windows lets a process take the foreground only under certain conditions, so this one passes
  // its right on before asking for the restore.
  if (pid != 0)
    AllowSetForegroundWindow (pid);
  LOG_INFO << "Attempting to restore the running instance: " << pid;
  // Sent, not posted: the restore has been handled before this process ends.
  SendMessageW (running, NARO_WM_RESTORE, 0, 0);
  LOG_INFO << "Terminating due to this instance having done its job.";
  NARO_Startup_EndProcess (0);
}

// ---- Jump-list hand-over record ----------------------------------------------------

bool NARO_IsJumpListRecordShape (uintptr_t dwData, DWORD cbData, const void* lpData)
{
  // The smallest record is a lone terminator of 2 bytes, the largest 65536 bytes, which is 32767
  // characters and a terminator. An odd size cannot be UTF-16 text.
  return dwData == NARO_COPYDATA_JUMPLIST && lpData != nullptr &&
         cbData >= 2 && cbData <= 65536 && (cbData % 2) == 0;
}

// Expects a record that passed NARO_IsJumpListRecordShape. The size bounds the copy, so a missing
// terminator does no harm, and the text ends at the first null.
std::wstring NARO_JumpListRecordText (const COPYDATASTRUCT& cds)
{
  std::wstring text (static_cast<const wchar_t*> (cds.lpData), cds.cbData / 2);
  const size_t nul = text.find (L'\0');
  if (nul != std::wstring::npos)
    text.resize (nul);
  return text;
}

std::wstring NARO_Util_GetWindowProcessImage (HWND hWnd)
{
  DWORD pid = 0;
  if (hWnd == nullptr || GetWindowThreadProcessId (hWnd, &pid) == 0 || pid == 0)
    return { };
  HANDLE process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr)
    return { };
  wchar_t path [MAX_PATH * 4] = { };
  // Holds the capacity on the way in and the length without terminator on the way out.
  DWORD size = ARRAYSIZE (path);
  std::wstring out;
  if (QueryFullProcessImageNameW (process, 0, path, &size))
    out.assign (path, size);
  CloseHandle (process);
  return out;
}

bool NARO_IsSameImagePath (std::wstring_view a, std::wstring_view b)
{
  // A failed image lookup gives an empty path, and two failures must not count as the same
  // program.
  return !a.empty () && _IEquals (a, b);
}

bool NARO_IsLauncherSenderImage (std::wstring_view senderImage, std::wstring_view ownImage)
{
  // Identical paths match whatever the file is called. Otherwise both files must lie in the same
  // folder and carry one of the names below, so C:\N\NARO32.exe matches C:\N\NARO.exe, but
  // D:\NARO.exe does not.
  if (NARO_IsSameImagePath (senderImage, ownImage))
    return true;
  // The 64- and 32-bit launchers, each named as the build names it.
  static constexpr std::wstring_view kBuilds [] = { L"NARO.exe", L"NARO32.exe" };
  auto split = [] (std::wstring_view path, std::wstring_view& folder, std::wstring_view& name) {
    const size_t slash = path.find_last_of (L"\\/");
    // A bare file name has no folder to compare and therefore never matches.
    if (slash == std::wstring_view::npos)
      return false;
    folder = path.substr (0, slash);
    name   = path.substr (slash + 1);
    return true;
  };
  auto isBuild = [] (std::wstring_view name) {
    for (std::wstring_view b : kBuilds)
      if (_IEquals (name, b))
        return true;
    return false;
  };
  std::wstring_view senderFolder, senderName, ownFolder, ownName;
  return split (senderImage, senderFolder, senderName) && split (ownImage, ownFolder, ownName) &&
         !senderFolder.empty () && _IEquals (senderFolder, ownFolder) && isBuild (senderName) && isBuild (ownName);
}

LRESULT NARO_SendJumpListRecord (HWND target, HWND sender, std::wstring_view cmdLine)
{
  std::wstring text (cmdLine);
  COPYDATASTRUCT cds = { };
  cds.dwData = NARO_COPYDATA_JUMPLIST;
  // Counts bytes and includes the terminator: "Quit" gives (4 + 1) * 2 = 10.
  cds.cbData = static_cast<DWORD> ((text.size () + 1) * sizeof (wchar_t));
  cds.lpData = text.data ();
  DWORD_PTR result = 0;
  // WM_COPYDATA has to be sent, since the text must stay alive until the receiver is done. A hung
  // or slow target yields 0, the same as a receiver that answers 0.
  if (!SendMessageTimeoutW (target, WM_COPYDATA, reinterpret_cast<WPARAM> (sender),
                            reinterpret_cast<LPARAM> (&cds), SMTO_BLOCK | SMTO_ABORTIFHUNG,
                            NARO_JUMPLIST_HANDOVER_TIMEOUT_MS, &result))
    return 0;
  return static_cast<LRESULT> (result);
}
