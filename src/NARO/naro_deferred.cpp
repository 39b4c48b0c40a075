// Start-up timing of the main window's operations and the deferred start.
#include "naro_deferred.h"

#include <chrono>
#include <thread>

#include <imgui.h>

#include "naro_d3d11_device.h"
#include "naro_globals.h"
#include "../utility/ov_utility/naro_messages.h"
#include "naro_notify.h"
#include "../utility/ov_utility/naro_util_text.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/naro_imgui/naro_imgui_toasts.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "naro_startup_timing.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_cpu.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_util_system.h"

// Times the main window's operations until the first frame is presented, then starts once the work
// that frame did not need. The hook table is copied aside and its set entries are replaced by
// wrappers, which call the saved entry and log its duration. The deferred start has a run-once
// guard, because more than one event may ask for it. It hands the device worker its flags and
// clock, and clears the in-flight flag if the thread cannot start. The CPU detection thread has
// its own start and join pair.
bool              NARO_StartupFinished     = false;

NARO_WindowHooks_s& NARO_WindowHooks (void)
{
  static NARO_WindowHooks_s hooks;
  return hooks;
}

// Read from the steady clock, so a change of the system time between two readings cannot distort a
// measured duration.
static int64_t _NowNs (void)
{
  return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now ().time_since_epoch ()).count ();
}

// Unsigned subtraction keeps the difference right across a wrap of the 32-bit millisecond clock: a
// start at 0xFFFFFF00 and a reading of 0x100 give 0x200, or 512 ms.
static uint32_t _SinceInit (void) { return NARO_Util_timeGetTime () - NARO_StartTime; }

// ---- The wrappers ---------------------------------------------------------------------

static NARO_WindowHooks_s _saved;

// Each use defines one function with the hook's own signature, so it can stand in the table
// directly. The flag is read before the call, so a call during which the first frame gets marked
// as presented is still timed. Later calls cost only the flag check.
#define NARO_TIMED_HOOK(Hook, Params, Args)                                                         \
  static void NARO_StartupTimed_##Hook Params                                                       \
  {                                                                                                 \
    if (NARO_FirstFramePresented.load ()) { _saved.Hook Args; return; }                             \
    const int64_t t0 = _NowNs ();                                                                   \
    _saved.Hook Args;                                                                               \
    LOG_VERBOSE << "[Startup] " #Hook " ( ) took " << NARO_StartupTiming_Elapsed (t0, _NowNs ())    \
                << " ms (" << _SinceInit () << " ms after init).";                                  \
  }

NARO_TIMED_HOOK (Platform_CreateWindow,   (ImGuiViewport* vp),                (vp))
NARO_TIMED_HOOK (Platform_ShowWindow,     (ImGuiViewport* vp),                (vp))
NARO_TIMED_HOOK (Platform_UpdateWindow,   (ImGuiViewport* vp),                (vp))
NARO_TIMED_HOOK (Platform_SetWindowFocus, (ImGuiViewport* vp),                (vp))
NARO_TIMED_HOOK (Platform_SetWindowPos,   (ImGuiViewport* vp, ImVec2 pos),    (vp, pos))
NARO_TIMED_HOOK (Platform_SetWindowSize,  (ImGuiViewport* vp, ImVec2 size),   (vp, size))
NARO_TIMED_HOOK (Platform_SetWindowTitle, (ImGuiViewport* vp, const char* t), (vp, t))
NARO_TIMED_HOOK (Renderer_CreateWindow,   (ImGuiViewport* vp),                (vp))
NARO_TIMED_HOOK (Renderer_SetWindowSize,  (ImGuiViewport* vp, ImVec2 size),   (vp, size))
NARO_TIMED_HOOK (Renderer_SwapBuffers,    (ImGuiViewport* vp, void* arg),     (vp, arg))
#undef NARO_TIMED_HOOK

// Submitting the draws is cheap; the device draws them inside the Present, which the
// swap wrapper times.
static void NARO_StartupTimed_Renderer_RenderWindow (ImGuiViewport* vp, void* arg)
{
  if (NARO_FirstFramePresented.load ()) { _saved.Renderer_RenderWindow (vp, arg); return; }
  const int64_t t0 = _NowNs ();
  _saved.Renderer_RenderWindow (vp, arg);
  // The test comes after the real call, so drawing happens at any log level and only the text
  // building is saved.
  if (!ovlog::IsEnabled (ovlog::verbose))
    return;
  std::string counts;
  (void) vp;  // one viewport: its draw data is the frame's
  if (const ImDrawData* dd = ImGui::GetDrawData ())
    counts = " (" + std::to_string (dd->CmdListsCount) + " draw lists, " + std::to_string (dd->TotalVtxCount) + " vertices)";
  LOG_VERBOSE << "[Startup] Renderer_RenderWindow ( ) took " << NARO_StartupTiming_Elapsed (t0, _NowNs ())
              << " ms submitting the draws" << counts << "; the device draws them during the Present ( ).";
}

void NARO_InstallStartupTimers (void)
{
  // Run this once, after the layers have filled the table. A second run would copy the wrappers
  // into _saved, and each would then call itself without end.
  NARO_WindowHooks_s& h = NARO_WindowHooks ();
  _saved = h;
#define WRAP_(Hook) if (h.Hook != nullptr) h.Hook = NARO_StartupTimed_##Hook
  WRAP_ (Platform_CreateWindow);  WRAP_ (Platform_ShowWindow);     WRAP_ (Platform_UpdateWindow);
  WRAP_ (Platform_SetWindowFocus); WRAP_ (Platform_SetWindowPos);  WRAP_ (Platform_SetWindowSize);
  WRAP_ (Platform_SetWindowTitle); WRAP_ (Renderer_CreateWindow);  WRAP_ (Renderer_SetWindowSize);
  WRAP_ (Renderer_SwapBuffers);    WRAP_ (Renderer_RenderWindow);
#undef WRAP_
}

// ---- Deferred start -------------------------------------------------------------------

void CALLBACK NARO_StartupTimerProc (HWND, UINT, UINT_PTR, DWORD)
{
  LOG_VERBOSE << "Nothing has been presented 5 seconds after startup; finishing startup now.";
  NARO_StartDeferredWorkers ();
}

static void _DeviceWorkerThunk (NARO_D3D11_WorkerArgs_s args)
{
  NARO_D3D11_StartHardwareDevice (args);
}

void NARO_StartDeferredWorkers (void)
{
  static bool ran = false, deviceWorkerStarted = false, pumpStarted = false;
  if (ran)
    return;
  // Set before any of the work, so a nested or later call returns at once.
  ran = true;
  NARO_StartupFinished = true;

  if (NARO_Notify_hWnd != nullptr)
  {
    // Posted rather than sent, so the refresh is handled by the message loop after this function
    // has gone on. The watchdog timer is ended here too, as its purpose is met.
    PostMessageW (NARO_Notify_hWnd, NARO_WM_REFRESH, 0, 0);
    KillTimer (NARO_Notify_hWnd, NARO_TIMER_STARTUP);
  }

  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  settings.bHybridCPU = NARO_Util_IsHybridCPU ();
  if (settings.bHybridCPU)
    NARO_Util_SetProcessPrefersECores ();

  // Without the worker the launcher stays on the device it has (WARP), as when the
  // hardware device cannot be made.
  if (!deviceWorkerStarted && NARO_HardwareDeviceInFlight.load ())
  {
    deviceWorkerStarted = true;
    // The lambda holds its own copy of the record, because this function's locals may be gone when
    // the thread runs. The clock is read here, so the worker can tell how long its thread took to
    // start.
    const NARO_D3D11_WorkerArgs_s args { NARO_D3D11_WorkerCreationFlags, NARO_Util_timeGetTime () };
    if (!NARO_Util_StartDetachedThread (L"NARO_D3D11DeviceWorker", [args] { _DeviceWorkerThunk (args); }))
      NARO_HardwareDeviceInFlight = false;
  }

  if (!pumpStarted)
  {
    pumpStarted = true;
    NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
    OV_LOG_NAMED (::ovlog::verbose, "NARO_GamePadInputHelper::SpawnChildThread") << "Spawning NARO_GamePadInputPump thread...";
    pad.SpawnChildThread ();
  }

  if (NARO_DeferTrayIcon)
  {
    NARO_DeferTrayIcon = false;
    NARO_Notify_CreateIcon ();
    NARO_Notify_CreateMenu ();
  }
}

// ---- CPU detection thread -------------------------------------------------------------

static std::thread _hybridDetect;

void NARO_StartHybridDetect (void)
{
  try
  {
    // Call this at most once before the join: assigning to a std::thread that is still joinable
    // ends the process. If creation throws, _hybridDetect stays empty.
    _hybridDetect = std::thread (NARO_HybridDetect);
  }
  catch (const std::system_error& e)
  {
    LOG_ERROR << "Could not start the CPU detection thread: " << e.what ();
  }
}

void NARO_JoinHybridDetect (void)
{
  // The check covers a thread that did not start or was already joined. A std::thread still
  // joinable when it is destroyed at exit would terminate the process.
  if (_hybridDetect.joinable ())
    _hybridDetect.join ();
}
