// The viewer's start-up (see pela_startup.h).
#include "pela_startup.h"

#include <imgui_internal.h>

#include "pela_renderer.h"
#include "pela_style.h"
#include <utility/naro_imgui/naro_imgui_config.h>
#include <utility/naro_imgui/naro_imgui_fonts.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_style.h>

#include <ole2.h>
#include <shobjidl.h>
#include <imgui.h>

#include <cwctype>

#include "pela_cmdline.h"
#include "pela_device.h"
#include "pela_log.h"
#include "pela_mainloop.h"
#include "pela_notify.h"
#include "pela_paths.h"
#include "pela_settings.h"
#include "pela_state.h"
#include "pela_ui_settings.h"
#include "pela_viewer.h"
#include "pela_window.h"
#include "pela_wndproc.h"
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_cpu.h>
#include <utility/ov_utility/naro_hotkeys.h>
#include <utility/ov_utility/naro_load_guard.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_program_hooks.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  // Takes the viewer from its entry point to its main loop and returns the exit code. PELA_WinMain
  // runs one fixed sequence on the GUI thread: hooks, hand-over to a running instance, logging,
  // folders, the notification window, the Direct3D device, ImGui with its two back ends, then the
  // main window. Later steps use what earlier ones made, so the order matters. Results reach the
  // loop and the window procedures through PELA_State and shared globals such as NARO_Notify_hWnd.
  // The two folder helpers check and create the screenshot folder; when that fails, the temp path
  // takes its place.
  void _CreateFolderTree (const std::wstring& folder)
  {
    // An existing entry ends the work here, even a plain file of that name; the caller tells the
    // two apart with _IsFolder.
    if (GetFileAttributesW (folder.c_str ()) != INVALID_FILE_ATTRIBUTES)
      return;
    // Each missing parent in turn (SHCreateDirectoryEx needs a full path; this takes any).
    for (size_t i = folder.find (L'\\', 3); i != std::wstring::npos; i = folder.find (L'\\', i + 1))
      CreateDirectoryW (folder.substr (0, i).c_str (), nullptr);
    // With a trailing backslash the loop has already made the last folder: "C:\a\b\" gives "C:\a",
    // then "C:\a\b". This call then fails because the folder exists, and the attribute test still
    // counts that as success.
    if (CreateDirectoryW (folder.c_str (), nullptr) || GetFileAttributesW (folder.c_str ()) != INVALID_FILE_ATTRIBUTES)
      LOG_INFO << "Created screenshot folder: " << folder;
  }

  bool _IsFolder (const std::wstring& folder)
  {
    // A missing path returns a value with all bits set, so the directory bit alone would accept
    // it; hence the separate comparison.
    const DWORD a = GetFileAttributesW (folder.c_str ());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
}

void PELA_InstallProgramHooks (void)
{
  // Identity translation, no launcher services; the renderer re-creates a lost device
  // with the viewer's own device creation.
  NARO_ProgramHooks_s hooks;
  hooks.createDevice    = [] () -> bool { return CreateDeviceD3D (); };
  hooks.mainWindowClass = PELA_MAIN_WINDOW_CLASS;
  hooks.appUserModelId  = PELA_APP_USER_MODEL_ID;
  // The main window is the platform layer's; these are where the viewer's differs.
  hooks.mainWindowHitTest      = &PELA_MainWindow_HitTest;
  hooks.mainWindowConsumesCaptionDoubleClick = &PELA_Viewer_ConsumesCaptionDoubleClick;
  hooks.mainWindowMinMax       = &PELA_MainWindow_MinMax;
  hooks.mainWindowDpiChanged   = &PELA_MainWindow_DpiChanged;
  // PELA_MainWindow_UpdateAttributes takes no handle and acts on the main window, so a call for
  // another window must be dropped here.
  hooks.updateWindowAttributes = [] (HWND hWnd) {
    if (hWnd == NARO_ImGui_hWnd)
      PELA_MainWindow_UpdateAttributes ();
  };
  hooks.logEveryShow = true;
  hooks.logResize    = false;
  NARO_SetProgramHooks (&hooks);
  // The shared UI reads and writes the viewer's settings through its view.
  NARO_SetUISettingsSource (&PELA_RegistrySettings_UIView);
}

void PELA_InstallLoaderHooks (void)
{
  NARO_InstallLoadLibraryGuard (NARO_LOAD_GUARD_OVERLAYS);
}

PELA_ShowDecision_s PELA_ChooseShowCommand (const wchar_t* cmdLine, int nCmdShow, bool closeToTray)
{
  // The switch wins over nCmdShow and closeToTray: the window starts minimised, not hidden, even
  // when closing goes to the tray.
  if (PELA_ParseCommandLine (cmdLine).sw == PELA_SWITCH_MINIMIZE)
    return { SW_SHOWMINNOACTIVE, false, true };
  switch (nCmdShow)
  {
  case SW_MINIMIZE:        return closeToTray ? PELA_ShowDecision_s { SW_HIDE, true, true } : PELA_ShowDecision_s { SW_MINIMIZE, false, false };
  case SW_SHOWMINNOACTIVE: return { SW_SHOWMINNOACTIVE, false, true };
  case SW_HIDE:            return { SW_HIDE, true, true };
  // Other commands pass through with both flags clear: SW_SHOWNORMAL (1) gives { 1, false, false
  // }.
  default:                 return { nCmdShow, false, false };
  }
}

int PELA_WinMain (HINSTANCE hInstance, const wchar_t* cmdLine, int nCmdShow)
{
  PELA_State_s& st = PELA_State ();
  PELA_InstallProgramHooks ();
  PELA_GuiThreadId = GetCurrentThreadId ();

  PELA_InstallLoaderHooks ();                                         // 1
  // A drive without a disk then makes file calls fail instead of raising a system dialog that
  // would hold up start-up.
  SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOALIGNMENTFAULTEXCEPT); // 2
  NARO_Util_SetThreadDescription (L"PELA_MainThread");                // 3
  // OLE drag and drop needs the thread set up by OleInitialize; CoInitialize alone does not enable
  // it.
  OleInitialize (nullptr);                                            // 4
  st.startTime = NARO_StartTime = NARO_Util_timeGetTime ();           // 5
  NARO_Startup_ProcessCmdLine (cmdLine);                              // 6
  PELA_Paths& paths = PELA_Paths::GetInstance ();                     // 7
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // Taken before this process makes a window of its own, which could change the answer.
  st.startupForeground = GetForegroundWindow ();                      // 8

  if (PELA_Startup.runningInstance != nullptr)                        // 9
  {
    // The argument hand-over between the two tests runs whatever the setting is; sending the path,
    // closing and raising happen just when multiple instances are off.
    if (!s.bMultipleInstances)
    {
      PELA_Startup_SendPathToRunningInstance ();
      NARO_Startup_CloseRunningInstances ();
    }
    NARO_Startup_ProxyCommandLineArguments ();
    if (!s.bMultipleInstances)
      NARO_Startup_RaiseRunningInstance ();
  }

  NARO_Initialize (cmdLine);                                          // 10
  // The logger may be null even after NARO_Initialize; the severity is then skipped and start-up
  // goes on.
  if (ovlog::Logger* logger = ovlog::Get ())                          // 11
    logger->setMaxSeverity (static_cast<ovlog::Severity> (s.iLogging));
  LOG_INFO << "Max severity to log was set to " << s.iLogging;
  paths [PELA_PATH_ORVANE] = s.wsOrvanePath;                          // 12
  NARO_Util_SetProcessPrefersECores ();                               // 13
  if (FAILED (SetCurrentProcessExplicitAppUserModelID (PELA_APP_USER_MODEL_ID)))  // 14
    LOG_ERROR << "Call to SetCurrentProcessExplicitAppUserModelID failed!";
  NARO_hInstance = hInstance != nullptr ? hInstance : GetModuleHandleW (nullptr);  // 15

  // The command is used twice further down: as NARO_ShowCommand while the window is created, and
  // again when it is shown.
  const PELA_ShowDecision_s show = PELA_ChooseShowCommand (cmdLine, nCmdShow, s.bCloseToTray);  // 16
  st.showCommand = show.command;
  st.hiddenToTray = show.hiddenToTray;
  st.firstActivation = show.firstActivation;

  if (!PELA_StartupSwitchSet (PELA_SWITCH_EXIT))                      // 17
  {
    LOG_INFO << "Checking global registry values..."
             << "\n+------------------+-------------------------------------+"
             << "\n| Central path     | " << s.wsPath
             << "\n| App registration | " << s.wsAppPathsEntry
             << "\n+------------------+-------------------------------------+";
    NARO_Util_RegisterApp ();
  }

  if (!s.wsScreenshotsFolder.empty ())                                // 18
  {
    // The path table gets the folder with a trailing backslash, the same form
    // PELA_Settings_TakeScreenshotsFolder gives it: "D:\Shots" becomes "D:\Shots\".
    std::wstring folder = s.wsScreenshotsFolder;
    if (folder.back () != L'\\')
      folder += L'\\';
    paths.SetScreenshots (folder);
  }
  _CreateFolderTree (paths [PELA_PATH_SCREENSHOTS]);
  // Covers a folder that could not be created, such as one on an absent drive, and a file that has
  // the folder's name.
  if (!_IsFolder (paths [PELA_PATH_SCREENSHOTS]))
    paths.SetScreenshots (paths [PELA_PATH_TEMP]);

  LOG_INFO << "Creating notification icon...";                        // 19
  WNDCLASSEXW wc = { sizeof (wc) };
  wc.style = CS_CLASSDC;
  wc.lpfnWndProc = NARO_Notify_WndProc;
  wc.lpszClassName = PELA_NOTIFY_CLASS;
  if (!RegisterClassExW (&wc))
    return 0;
  if (NARO_Util_IsWindows11orGreater ())                              // 20
    NARO_Util_UxThemeAllowDarkModeForApp (true);

  // It has no size and no WS_VISIBLE, as it exists to receive messages. Without a parent it is a
  // top-level window, so unlike a message-only window it also gets broadcasts.
  NARO_Notify_hWnd = CreateWindowExW (WS_EX_NOACTIVATE, PELA_NOTIFY_CLASS, PELA_NOTIFY_TITLE, WS_MINIMIZE,  // 21
                                      0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  st.icon = PELA_LoadIcon ();
  NARO_DefaultIcon = st.icon;
  NARO_Notify_CreateIcon ();
  NARO_Notify_CreateMenu ();

  NARO_GamePadInputHelper::GetInstance ();                            // 22
  PELA_DeviceNotification_Register ();

  if (!PELA_Startup.path.empty ())                                    // 23
    PELA_Viewer ().path_to_open = PELA_Startup.path;
  else
  {
    // The same hand-over as above, now aimed at this process's own notification window, so a start
    // without a path treats its arguments as if another instance had sent them.
    PELA_Startup.runningInstance = NARO_Notify_hWnd;
    NARO_Startup_ProxyCommandLineArguments ();
  }

  LOG_INFO << "Initializing Direct3D...";                             // 24
  const uint32_t deviceStart = NARO_Util_timeGetTime ();
  // The D3D11 back end further down needs the device, so a failure ends start-up with 1, after
  // whatever was partly made has been released.
  if (!CreateDeviceD3D ())
  {
    CleanupDeviceD3D ();
    return 1;
  }
  LOG_DEBUG << "Operation [CreateDeviceD3D] took " << (NARO_Util_timeGetTime () - deviceStart) << " ms.";

  // 25: the drop target is registered once the viewer's drop target exists.

  LOG_INFO << "Initializing ImGui...";                                // 26
  ImGui::CreateContext ();
  ImGuiIO& io = ImGui::GetIO ();
  NARO_ImGuiConfig_s config;
  config.layoutFile   = "PELA.ini";
  config.fullDebugLog = PELA_FullDebugLog (s);
  NARO_ImGui_Configure (config);
  NARO_ImGui_InstallDebugLog ();

  // 27: the platform layer registers the main window's class; the window itself is made
  // before the first frame (one viewport: it is the main viewport).
  LOG_INFO << "Initializing ImGui Win32 platform...";
  // Both back ends must be up before PELA_MainWindow_Create: it returns false without the Win32
  // one, and PELA_SwapChain_Create does so without the D3D11 one.
  ImGui_ImplWin32_Init ();
  LOG_INFO << "Initializing ImGui D3D11 platform...";                 // 28
  PELA_Renderer_Install ();
  ImGui_ImplDX11_Init ();

  // The flag overrides a stored position and is read by PELA_MainWindow_Create, so it must be set
  // before that call. The relative name is looked up in the current directory.
  if (GetFileAttributesW (L"PELA.ini") == INVALID_FILE_ATTRIBUTES || s.bOpenAtCursorPosition)  // 29
    st.centreOnCursorMonitor = true;
  LOG_INFO << "Initializing ImGui fonts...";
  // The launcher's font set: the system text font, the icon fonts the program carries and
  // the monospace font; East Asian sets join when a text needs them.
  NARO_ImGui_InstallFontHooks ();
  NARO_ImGui_InitFonts (false);
  // ImGui cannot build a frame without a font, so its built-in one steps in when no font was
  // loaded.
  if (io.Fonts->Sources.empty ())
    io.Fonts->AddFontDefault ();

  // The main window exists before the first frame (one viewport: it is the main viewport);
  // its styles follow the start-up show command.
  NARO_ShowCommand = st.showCommand;
  const bool created = PELA_MainWindow_Create ();
  // Must follow the creation, which sets NARO_ImGui_UIScale, and come before the window is shown.
  // It runs even if the creation failed.
  PELA_ImGui_SetStyle ();   // at the UI scale of the window's monitor
  if (created)
  {
    PELA_MainWindow_Show (st.showCommand);
    SetWindowTextW (NARO_ImGui_hWnd, PELA_MAIN_WINDOW_TITLE);
  }

  NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (s.kbToggleHDRDisplay));  // 30
  // iScreenshotsHotkeys is a bit mask: 5 (1 + 4) registers the window and screen captures and
  // leaves the region capture out. The bit also serves as the id passed on.
  const struct { int bit; OV_KeybindMultiState* kb; } captures [] = {
    { 1, &s.kbCaptureWindow }, { 2, &s.kbCaptureRegion }, { 4, &s.kbCaptureScreen } };
  for (const auto& c : captures)
    if ((s.iScreenshotsHotkeys & c.bit) != 0)
      NARO_Util_RegisterHotKeyCapture (c.bit, OV_Keybind::getActive (*c.kb));

  // The system gives the same number for the same name to all programs of the session, which is
  // what lets them exchange these formats.
  st.cfHTML = RegisterClipboardFormatW (L"HTML Format");              // 31
  st.cfPNG  = RegisterClipboardFormatW (L"PNG");
  LOG_VERBOSE << "Clipboard registered format for 'HTML Format' is... " << st.cfHTML;
  LOG_VERBOSE << "Clipboard registered format for 'PNG' is... " << st.cfPNG;
  LOG_INFO << "Entering main loop...";
  st.loopStartTime = NARO_Util_timeGetTime ();
  int exitCode = 0;
  // A quit requested during start-up skips the loop, but the shutdown still runs, with exit code 0
  // as its input.
  if (!st.quit)
    exitCode = PELA_MainLoop ();
  exitCode = PELA_Shutdown (exitCode);
  // The log's last line is written: threads still running and the exit-time destructors
  // write nothing after this.
  ovlog::Close ();
  return exitCode;
}
