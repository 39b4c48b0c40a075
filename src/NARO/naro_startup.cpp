// The launcher's start-up sequence.  Each numbered step keeps its place.
#include "naro_startup.h"

#include "naro_program.h"

#include <shlwapi.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "naro_cmdline.h"
#include "naro_d3d11_device.h"
#include "naro_deferred.h"
#include "naro_display_maintenance.h"
#include "naro_globals.h"
#include "naro_mainloop.h"
#include "../utility/ov_utility/naro_load_guard.h"
#include "naro_main_viewport.h"
#include "../utility/ov_utility/naro_messages.h"
#include "naro_notify.h"
#include "naro_process_setup.h"
#include "../utility/naro_imgui/naro_imgui_config.h"
#include "../utility/naro_imgui/naro_imgui_debug_log.h"
#include "../utility/naro_imgui/naro_imgui_droptarget.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/naro_imgui/naro_imgui_popups.h"
#include "../utility/naro_imgui/naro_imgui_toasts.h"
#include "../utility/naro_imgui/naro_imgui_style.h"
#include "../utility/naro_imgui/naro_imgui_fonts.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../utility/injection/naro_injection.h"
#include "../utility/updater/naro_updater.h"
#include "../utility/games/naro_app_record_launch.h"
#include "naro_addgame.h"
#include "naro_launch.h"
#include "naro_startup_checks.h"
#include "naro_startup_timing.h"
#include "naro_window_modes.h"
#include "naro_wndproc.h"
#include "../utility/games/naro_library_threads.h"
#include "../utility/naro_imgui/naro_imgui_impl_dx11.h"
#include "../utility/naro_imgui/naro_imgui_impl_win32.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_elevation.h"
#include "../utility/ov_utility/naro_environment.h"
#include "../utility/ov_utility/naro_l10n.h"
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_shell_dialogs.h"
#include "../utility/ov_utility/naro_util_process.h"
#include "../utility/ov_utility/naro_util_system.h"
#include "../utility/ov_utility/naro_util_text.h"
#include "../utility/ov_utility/ov_text.h"
#include "../utility/injection/naro_injection.h"

// Milliseconds since the process was created, one decimal; -1 when unknown.
static double _ProcessAgeMs (void)
{
  // GetProcessTimes needs all four outputs, though only the creation time is used here.
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes (GetCurrentProcess (), &created, &exited, &kernel, &user))
    return -1.0;
  FILETIME now;
  NARO_Util_GetSystemTimePrecise (&now);
  // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32
  // would be undefined. The signed type lets the difference go below zero if the clock was set
  // back.
  const auto u64 = [] (const FILETIME& ft) { return (static_cast<int64_t> (ft.dwHighDateTime) << 32) | ft.dwLowDateTime; };
  // FILETIME counts units of 100 ns, so times 0.001 gives tenths of a millisecond; these are
  // rounded and then scaled to milliseconds. A difference of 1234567 units becomes 1234.567, then
  // 1235, then 123.5 ms.
  return std::round (static_cast<double> (u64 (now) - u64 (created)) * 0.001) * 0.1;
}

// True when this process was started to launch something rather than to show its window. Step 15
// combines it with Quit and ServiceMode into noUI.
static bool _IsCommandLineLaunch (void)
{
  return NARO_StartupSwitches.Launch || NARO_StartupSwitches.URI;
}

// Needs a current ImGui context, so step 22 calls it right after CreateContext. Step 22 also tests
// for the same layout file name to decide NARO_MoveToCursor; change both together.
void NARO_Startup_ConfigureImGui (bool fullDebugLog)
{
  NARO_ImGuiConfig_s config;
  config.layoutFile   = "NARO.ini";
  config.fullDebugLog = fullDebugLog;
  NARO_ImGui_Configure (config);
}

// Returns 0 when the notification class cannot be registered, 1 when Direct3D cannot start,
// otherwise the code that comes out of the main loop and the shutdown. The hand-over and
// administrator paths end the process instead of returning.
int NARO_WinMain (HINSTANCE hInstance, const wchar_t* cmdLine, int nCmdShow)
{
  NARO_InstallProgramHooks ();
  // From here on a null command line is an empty one, so the parsers below get a valid string.
  if (cmdLine == nullptr)
    cmdLine = L"";

  // 1. Elevated hand-over.
  if (NARO_Util_IsElevatedLaunchRequest (cmdLine))
    ExitProcess (static_cast<UINT> (NARO_Util_RunElevatedLaunchRequest (cmdLine)));
  // ExitProcess does not return, so a process started for either elevated request gets no further
  // than this; the result of the request becomes its exit code.
  if (NARO_Util_IsElevatedRegistryRequest (cmdLine))
    ExitProcess (static_cast<UINT> (NARO_Util_RunElevatedRegistryRequest (cmdLine)));

  // 2. Library-load guard.
  NARO_InstallLoadLibraryGuard (NARO_LOAD_GUARD_OVERLAYS);

  // 3. Error mode, thread name, graphics preload.
  SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOALIGNMENTFAULTEXCEPT);
  NARO_Util_SetThreadDescription (L"NARO_MainThread");
  // The window system's display driver is loaded here, before the graphics libraries load
  // on the preload thread: Wine's wined3d initialises against that driver while holding the
  // loader lock, and would wait for this thread loading it while this thread waits for the
  // lock.  On Windows the call costs nothing.
  GetDesktopWindow ();
  NARO_D3DDllPreload_Start ();

  // 4. OLE and the window procedures' lock.
  OleInitialize (nullptr);
  // Has to precede the first window, created in step 18, because entering a critical section
  // before it is initialised is undefined.
  InitializeCriticalSection (&NARO_WndProcLock);

  // 5. Administrator switches.
  if (NARO_Startup_HandleAdminSwitches (cmdLine))
    NARO_Startup_EndProcess (0);

  // 6. Clock and process age.
  NARO_StartTime = NARO_Util_timeGetTime ();
  // Measured here but printed in step 21, so the figure is the time from process creation to this
  // point and leaves out the steps between.
  const double processAge = _ProcessAgeMs ();
  NARO_StartupTiming timing;
  // Each label is added after the work it names. The line is built in step 21, so an entry added
  // later would not appear in it; device creation logs its own duration for that reason.
  NARO_StartupTiming_Add (timing, "init");

  // 7. Command line, path table, settings.
  NARO_Startup_ProcessCmdLine (cmdLine);
  NARO_StartupTiming_Add (timing, "cmd line (1/4)");
  NARO_PathCache::GetInstance ();
  NARO_StartupTiming_Add (timing, "paths");
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  NARO_StartupTiming_Add (timing, "registry settings");

  // 8. Logging.  The user's names are masked from the very first line, so the logger
  // and its filter exist before the log file does.
  ovlog::Init (ovlog::debug).setMessageFilter (NARO_Util_MaskLogMessage);
  NARO_Initialize (cmdLine);
  NARO_StartupTiming_Add (timing, "NARO_Initialize (logging)");
  // Logging starts at debug level, so the lines written by NARO_Initialize are not cut by the
  // user's setting. The stored level applies from here, which is why the settings are read before
  // the logger exists.
  if (ovlog::Logger* logger = ovlog::Get ())
    logger->setMaxSeverity (static_cast<ovlog::Severity> (settings.iLogging));
  LOG_INFO << "Max severity to log was set to " << settings.iLogging;

  // 9. Localisation.
  NARO_L10n::GetInstance ().Initialize (std::wstring (NARO_PathCache::GetInstance ().installFolder) + L"\\Languages",
                                        OV_WideToUTF8 (settings.wsUILanguage));
  NARO_StartupTiming_Add (timing, "localization");

  // 10. CPU detection.
  NARO_StartHybridDetect ();
  NARO_StartupTiming_Add (timing, "starting the CPU detection");

  // 11. Injection context and the command-line actions.
  NARO_Notify_InstallInjectionHooks ();
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  // Taken before the command-line actions and before this process creates its notification window,
  // either of which could change what is in front. It can be null when no window has the focus.
  NARO_LaunchForeground = GetForegroundWindow ();
  NARO_Startup_AddGame (cmdLine);
  // The two preparation calls come before the check for a running instance because the launch
  // itself is carried out later, in step 13 or in step 19.
  NARO_Startup_LaunchGamePreparation (cmdLine);
  NARO_Startup_LaunchURIPreparation (cmdLine);
  NARO_StartupTiming_Add (timing, "injection context, cmd line (2/4)");

  // 12. Service run level.
  injection._TestServletRunlevel (true);
  NARO_StartupTiming_Add (timing, "service runlevel");

  // 13. Hand-over to a running instance.
  if (NARO_StartupSwitches.RunningInstance != nullptr)
  {
    // The service call comes before the game launch, the same order as in step 19. The remaining
    // switches are then passed to the running instance.
    LOG_INFO << "An already running instance was detected.";
    NARO_Startup_LaunchGameService ();
    NARO_Startup_LaunchGame ();
    NARO_Startup_ProxyCommandLineArguments ();
    // When several instances are allowed, the running one is not brought forward, and step 19 also
    // handles the switches in this process.
    if (!settings.bAllowMultipleInstances)
      NARO_Startup_RaiseRunningInstance ();
  }
  NARO_StartupTiming_Add (timing, "cmd line (3/4)");

  // 14. Application user-model id.
  if (FAILED (NARO_Util_SetCurrentProcessExplicitAppUserModelID ()))
    LOG_ERROR << "Call to NARO_Util_SetCurrentProcessExplicitAppUserModelID failed!";
  NARO_StartupTiming_Add (timing, "app user model ID");

  // 15. Window mode.
  NARO_hInstance = GetModuleHandleW (nullptr);
  // With bCloseToTray, a minimised start becomes SW_HIDE and sets both flags; without it, it stays
  // SW_MINIMIZE and sets only NARO_StartMinimized. SW_SHOWMINNOACTIVE takes the second form
  // whatever the setting, and SW_HIDE sets both flags.
  if (NARO_StartupSwitches.Minimize || nCmdShow == SW_MINIMIZE)
  {
    if (settings.bCloseToTray) { nCmdShow = SW_HIDE; NARO_HiddenToTray = true; }
    else                         nCmdShow = SW_MINIMIZE;
    NARO_StartMinimized = true;
  }
  else if (nCmdShow == SW_SHOWMINNOACTIVE)
  {
    nCmdShow = SW_MINIMIZE;
    NARO_StartMinimized = true;
  }
  else if (nCmdShow == SW_HIDE)
  {
    NARO_StartMinimized = NARO_HiddenToTray = true;
  }
  NARO_ShowCommand = nCmdShow;

  // Decides several later steps: without a UI the system checks and the global hotkeys are
  // skipped, the tray icon is created at once, and the fonts are initialised with false.
  const bool noUI = _IsCommandLineLaunch () || NARO_StartupSwitches.Quit || NARO_StartupSwitches.ServiceMode;

  // 16. Controlled Folder Access, global registry values, app registration.
  if (!noUI)
    NARO_Startup_SystemChecks ();
  NARO_StartupTiming_Add (timing, "CFA check, global registry values, app registration");

  // 17. Install GUID, app colour mode.
  NARO_Util_GenerateInstallGUID ();
  NARO_Util_SetPreferredAppMode ();
  NARO_StartupTiming_Add (timing, "install GUID, app color mode");

  // 18. Notification window.
  LOG_INFO << "Creating notification icon...";
  // A failed registration ends the start, as the tray icon, the power notification and the
  // start-up timer all depend on a window of this class.
  WNDCLASSEXW wc = { };
  wc.cbSize        = sizeof (wc);
  wc.style         = CS_CLASSDC;
  wc.lpfnWndProc   = NARO_Notify_WndProc;
  wc.lpszClassName = NARO_NOTIFY_CLASS;
  if (!RegisterClassExW (&wc))
    return 0;

  // No WS_VISIBLE, no size and no parent: a hidden top-level window. Unlike a message-only window,
  // it still receives broadcast messages.
  NARO_Notify_hWnd = CreateWindowExW (WS_EX_NOACTIVATE, NARO_NOTIFY_CLASS, L"Orvane Notification Icon",
                                      WS_MINIMIZE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  NARO_PowerNotify = RegisterPowerSettingNotification (NARO_Notify_hWnd, &GUID_CONSOLE_DISPLAY_STATE,
                                                       DEVICE_NOTIFY_WINDOW_HANDLE);
  NARO_DefaultIcon = LoadIconW (NARO_hInstance, MAKEINTRESOURCEW (107));
  // The icon is needed at once when no main window will be in view; in an ordinary start its
  // creation is put off through NARO_DeferTrayIcon.
  if (NARO_StartMinimized || NARO_HiddenToTray || noUI)
  {
    NARO_Notify_CreateIcon ();
    NARO_Notify_CreateMenu ();
  }
  else
    NARO_DeferTrayIcon = true;
  NARO_StartupTiming_Add (timing, "notification window");
  NARO_GamePadInputHelper::GetInstance ();

  // 19. Switches addressed to this instance.
  if (NARO_StartupSwitches.RunningInstance == nullptr || settings.bAllowMultipleInstances)
  {
    if (!NARO_Startup_HasPreparedLaunch ())
    {
      // Pointing RunningInstance at this process's own notification window lets the forwarding
      // function of step 13 deliver the switches here. After this, a non-null value no longer
      // means that another instance exists.
      NARO_StartupSwitches.RunningInstance = NARO_Notify_hWnd;
      NARO_Startup_ProxyCommandLineArguments ();
      if (NARO_StartupSwitches.ServiceMode || NARO_StartupSwitches.Quit)
        settings.bServiceMode = true;
    }
    else
    {
      NARO_Startup_LaunchGameService ();
      NARO_Startup_LaunchGame ();
      settings.bServiceMode = true;
      // Comes after the launch calls but before the Direct3D device is created, so the variable is
      // in place by the time this process has something to draw with.
      LOG_INFO << "Setting SteamNoOverlayUIDrawing to prevent the Steam overlay from hooking NARO...";
      NARO_Util_SetSteamNoOverlayUIDrawing (L"1");
      NARO_SteamOverlayVarSet = true;
    }
  }

  // 20. Maximised restore.
  if (settings.bUIMaximized && !settings.bServiceMode &&
      (NARO_ShowCommand == SW_SHOWNORMAL || NARO_ShowCommand == SW_SHOW || NARO_ShowCommand == SW_SHOWDEFAULT))
  {
    // Only the ordinary show commands are replaced, so a hidden or minimised start from step 15
    // stays that way. The test reads bServiceMode, which step 19 may have just set, so it cannot
    // move above that step.
    LOG_INFO << "Restoring the maximized state of the last session...";
    NARO_ShowCommand = SW_SHOWMAXIMIZED;
  }
  NARO_StartupTiming_Add (timing, "cmd line (4/4), window mode");

  // 21. Timing line.
  LOG_VERBOSE << NARO_StartupTiming_Line (timing, processAge);

  // 22. UI library.
  LOG_INFO << "Initializing ImGui...";
  IMGUI_CHECKVERSION ();
  ImGui::CreateContext ();
  NARO_Startup_ConfigureImGui (NARO_RegistrySettings_UseFullImGuiFlags (settings));
  NARO_ImGui_InstallDebugLog ();
  NARO_ImGui_SetStyle (ImGui::GetStyle ());
  LOG_INFO << "Initializing ImGui Win32 platform...";
  ImGui_ImplWin32_Init ();
  // Without a layout file there is no saved position to return to, so the window opens at the
  // cursor even if the setting is off.
  NARO_MoveToCursor = !PathFileExistsW (L"NARO.ini") || settings.bOpenAtCursorPosition;
  NARO_ImGui_UpdateWindowSizes (nullptr);
  LOG_INFO << "Initializing ImGui fonts...";
  NARO_ImGui_InstallFontHooks ();
  // Uses the language chosen in step 9 and runs before NARO_ImGui_InitFonts, so that the fonts are
  // set up for that language.
  NARO_ImGui_ApplyLanguageFonts (NARO_L10n::GetInstance ().GetActiveLanguage ());
  NARO_ImGui_InitFonts (!noUI);

  // 23.-24. Direct3D.
  LOG_INFO << "Initializing Direct3D...";
  const uint32_t t = NARO_Util_timeGetTime ();
  if (!CreateDeviceD3D ())
  {
    // Cleans up after a creation that may have stopped halfway. The updater's worker and the
    // start-up timers begin further down, so neither has to be stopped here.
    CleanupDeviceD3D ();
    return 1;
  }
  LOG_DEBUG << "Operation [CreateDeviceD3D] took " << (NARO_Util_timeGetTime () - t) << " ms.";

  // 25. Drop target, renderer, start-up timers.
  NARO_DragDropManager::GetInstance ();
  LOG_INFO << "Initializing ImGui D3D11 platform...";
  // Needs both the context from step 22 and the device created just above.
  ImGui_ImplDX11_Init ();
  NARO_MainViewport_InstallHooks ();
  NARO_InstallStartupTimers ();

  // 26. Global hotkeys.
  if (!noUI)
    NARO_Window_RegisterGlobalHotkeys ();

  // 27. Updater.
  LOG_INFO << "Initializing updater...";
  NARO_Updater::GetInstance ().StartWorker ();

  // 28. Start-up watchdog.
  if (NARO_Notify_hWnd != nullptr)
    SetTimer (NARO_Notify_hWnd, NARO_TIMER_STARTUP, 5000, NARO_StartupTimerProc);

  // 29. Main loop.
  LOG_INFO << "Entering main loop...";
  NARO_MainLoopStart = NARO_Util_timeGetTime ();
  // Runs from the inside out: the main loop until it ends, then the shutdown with its result, then
  // the wait for the library threads, which yields the exit code. The log stays open until all
  // three are done, so each can still write to it.
  const int exitCode = NARO_LibraryThreads_JoinAtExit (NARO_Shutdown (NARO_MainLoop ()));
  // The log's last line is written: threads still running and the exit-time destructors
  // write nothing after this.
  ovlog::Close ();
  return exitCode;
}
