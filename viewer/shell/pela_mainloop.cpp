// The viewer's main loop (see pela_mainloop.h).
#include "pela_mainloop.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <mmsystem.h>
#include <windowsx.h>

#include <atomic>

#include "decode/pela_avif_gpu.h"
#include "pela_cmdline.h"
#include "pela_device.h"
#include "pela_frame.h"
#include "pela_frame_rules.h"
#include "pela_loop_rules.h"
#include "pela_notify.h"
#include "pela_workers.h"
#include "pela_paste.h"
#include "pela_settings.h"
#include "pela_state.h"
#include "pela_swapchain.h"
#include "pela_viewer.h"
#include "pela_window.h"
#include <utility/naro_imgui/naro_frame_compare.h>
#include <utility/naro_imgui/naro_imgui_droptarget.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_scrolling.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_clock.h>
#include <utility/ov_utility/naro_hotkeys.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_watch.h>
#include <utility/ov_utility/naro_wm_names.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_util_text.h>

namespace
{
  // Runs the viewer frame by frame on the GUI thread and takes it down at the end.
  // PELA_LoopIteration builds a frame, presents it when needed, frees queued resources, sets the
  // frame target and then waits and handles messages in _WaitAndPump, whose flags feed the next
  // round. Private state lives in _Loop_s, shared state in PELA_State, and the waits and the
  // pacing clock go through the replaceable _sys table. The target is a frame number, with 0 for
  // idle. PELA_Shutdown belongs after the loop, and its steps depend on their order.
  DWORD _MsgWait (DWORD count, const HANDLE* handles, DWORD timeout, DWORD mask)
  {
    return MsgWaitForMultipleObjects (count, handles, FALSE, timeout, mask);
  }
  // The wait is alertable, so a queued APC may run and end it early; the caller treats that like a
  // signalled object.
  DWORD _WaitAll (DWORD count, const HANDLE* handles, DWORD timeout)
  {
    return WaitForMultipleObjectsEx (count, handles, TRUE, timeout, TRUE);
  }
  // Asks Windows for 1 ms timer resolution; each call must be matched by one of _TimeEnd with the
  // same value.
  void _TimeBegin (void) { timeBeginPeriod (1); }
  void _TimeEnd (void) { timeEndPeriod (1); }

  const PELA_LoopSystem_s _system = { _MsgWait, _WaitAll, _TimeBegin, _TimeEnd, NARO_Util_timeGetTime, NARO_Util_EmptyWorkingSet };
  const PELA_LoopSystem_s* _sys = &_system;

  // What the loop remembers between iterations. The atomic flags are one-shot latches taken
  // through _Once, and PELA_ResetLoop opens them again.
  struct _Loop_s
  {
    // Frame number up to which frames are built without an idle wait; 0 when none are pending.
    int                  target = 0;
    // Set when the matching wait has failed; from then on the refresh period bounds its time-out.
    bool                 msgFallback = false, swapFallback = false;
    std::atomic<bool>    workingSetEmptied { false }, jumpList { false }, periodRead { false }, firstFrame { false };
    std::atomic<bool>    msgFailLogged { false }, swapFailLogged { false };
    NARO_FrameCompare_s  compare;
    // Time of the pending second flush, 0 for none.
    uint32_t             flushAt = 0;
    int                  controllerState = -1;  // unknown
    uint32_t             lastFrameMs = 0;
    // Parameters of the last mouse move, kept to recognise a repeated one.
    WPARAM               mouseW = 0;
    LPARAM               mouseL = 0;
    bool                 presented = false;
  };
  _Loop_s& _L (void) { static _Loop_s l; return l; }

  // Does not fall below PELA_MIN_PERIOD_MS, because PELA_RefreshPeriod stores the default in place
  // of a shorter period.
  uint32_t _period = PELA_DEFAULT_PERIOD_MS;

  // True for one caller only: the exchange succeeds just while the flag is still false, and sets
  // it in the same step.
  bool _Once (std::atomic<bool>& flag)
  {
    bool expected = false;
    return flag.compare_exchange_strong (expected, true);
  }

  bool _NamedKeyDown (void)
  {
    if (ImGui::GetCurrentContext () == nullptr)
      return false;
    for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END; ++k)
      if (ImGui::IsKeyDown (static_cast<ImGuiKey> (k)))
        return true;
    return false;
  }

  // The UI library keeps the main window hidden for a few frames (its first layout):
  // those frames are built without waiting.
  bool _MainWindowInHiddenFrames (void)
  {
    const ImGuiWindow* w = GImGui != nullptr ? ImGui::FindWindowByName (PELA_MAIN_WINDOW_LABEL) : nullptr;
    return w != nullptr && (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesForRenderOnly > 0);
  }

  void _FlushContext (void)
  {
    if (NARO_D3D11DeviceContext == nullptr)
      return;
    NARO_D3D11DeviceContext->Flush ();
    PELA_LoopStats ().flushes++;
  }

  // ImGui copies Active to WasActive when a frame begins, so this tells whether the hint was up in
  // the frame before the current one.
  bool _KeyboardHintWasActive (void)
  {
    const ImGuiWindow* hint = GImGui != nullptr ? ImGui::FindWindowByName ("##KeyboardHint") : nullptr;
    return hint != nullptr && hint->WasActive;
  }

  // Builds one frame; true when its vertices differ from the last compared frame's.
  bool _BuildFrame (void)
  {
    ImGuiIO& io = ImGui::GetIO ();
    PELA_State_s& st = PELA_State ();
    st.focused = NARO_ImGui_AnyWindowFocused.load ();
    // The platform layer's notes that the window moved or changed size ask for frames.
    if (ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (ImGui::GetMainViewport ()))
      if (vd->WantSizeUpdate || vd->WantPosUpdate)
      {
        vd->WantSizeUpdate = vd->WantPosUpdate = false;
        st.extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
      }
    PELA_Frame_Prepare ();
    ImGui_ImplDX11_NewFrame ();
    // A new swap chain shows nothing until presented: the frame after it always is.
    if (PELA_SwapChain_ServeRebuild ())
      _L ().compare = { };
    ImGui_ImplWin32_NewFrame ();
    // The loop's own clock (its seam) paces the frame, over the platform layer's.
    RECT rc = { };
    if (NARO_ImGui_hWnd != nullptr)
      GetClientRect (NARO_ImGui_hWnd, &rc);
    // At least 1 x 1, since a missing or minimised window has an empty client area.
    io.DisplaySize = ImVec2 (static_cast<float> (rc.right > 0 ? rc.right : 1), static_cast<float> (rc.bottom > 0 ? rc.bottom : 1));
    const uint32_t now = _sys->now ();
    const uint32_t last = _L ().lastFrameMs;
    _L ().lastFrameMs = now;
    // The first frame, two frames within one millisecond and a pause of more than a second all
    // count as 1/60 s, so the step is never zero and animations do not jump after a long idle
    // wait. Otherwise 16 ms give 0.016. The unsigned difference stays right when the clock wraps.
    io.DeltaTime = (last == 0 || now == last || now - last > 1000u) ? 1.0f / 60.0f : static_cast<float> (now - last) / 1000.0f;
    NARO_CurrentTimeMs = static_cast<int64_t> (NARO_Util_timeGetTime ());
    // A failed re-creation keeps the device lost (retried later): only a new device counts.
    if (NARO_DeviceChangeState == 1)
    {
      NARO_DeviceChangeState = 0;
      // A value other than 0 holds back presenting on the viewer tab from this frame on;
      // PELA_LoopIteration clears it only when it stands at 2 and queued resources have been
      // released.
      PELA_State ().deviceRecovery = 1;
    }
    ImGui::NewFrame ();
    // One OS window: its scale is taken once per frame, not on viewport changes.
    NARO_ImGui_OnChangedViewport (ImGui::GetMainViewport ());
    PELA_Frame_Draw ();

    // The helper is told only when the focus changes. The unknown state -1 compares like 0, so
    // nothing is sent before the first focused frame.
    if (PELA_RegistrySettings::GetInstance ().bControllers && st.focused != (_L ().controllerState == 1))
    {
      _L ().controllerState = st.focused ? 1 : 0;
      NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
      if (st.focused) { LOG_VERBOSE << "Waking..."; pad.WakeThread (); }
      else            { LOG_VERBOSE << "Sleeping..."; pad.SleepThread (); }
    }
    ImGui::Render ();
    // The scale requested for the next frame (a DPI change): fonts and style follow now.
    NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget;
    NARO_ImGui_SetFontScale (NARO_ImGui_UIScale);

    // The chunks point into ImGui's own vertex buffers and are used before the next frame rewrites
    // them. Only vertices are compared, so a new picture drawn with the same vertices needs
    // forcePresent to be shown.
    std::vector<NARO_VertexChunk_s> chunks;
    ImDrawData* dd = ImGui::GetDrawData ();
    if (dd != nullptr)
      for (const ImDrawList* list : dd->CmdLists)
        chunks.push_back ({ list->VtxBuffer.Data, static_cast<size_t> (list->VtxBuffer.Size) * sizeof (ImDrawVert) });
    return NARO_FrameCompare_Submit (_L ().compare, chunks.data (), chunks.size ());
  }

  // Waits, then handles the queued messages, and repeats while skipFrame stays set. A target of 0
  // waits for a message, a handle or a deadline; after a present the swap chain sets the pace; a
  // pending frame that was not presented gets a short sleep. When no case applies, the messages
  // are handled at once.
  void _WaitAndPump (void)
  {
    _Loop_s& L = _L ();
    PELA_State_s& st = PELA_State ();
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    const int frameCount = ImGui::GetCurrentContext () != nullptr ? ImGui::GetFrameCount () : 0;
    do
    {
      // Taken afresh on each pass, since a message handled in the last one may have changed the
      // tab or the wait list.
      const std::vector<HANDLE> handles = PELA_TabWaitHandles ();
      const DWORD count = PELA_WaitHandleCount (handles.size ());
      const bool hidden = _MainWindowInHiddenFrames ();
      if (L.target == 0 && !hidden)
      {
        // Only the first idle wait trims the working set; later ones leave it alone.
        if (_Once (L.workingSetEmptied))
          _sys->emptyWorkingSet ();
        // SetTimer with the same window and id restarts the count, so an idle wait that begins
        // before the timer fires puts efficiency mode off again.
        if (PELA_ShouldArmEfficiencyTimer (s.bEfficiencyMode, s._efficiencyModeEngaged, NARO_Notify_hWnd != nullptr, st.skipFrame, st.focused))
          SetTimer (NARO_Notify_hWnd, PELA_TIMER_EFFICIENCY, PELA_TIMER_EFFICIENCY_MS, PELA_EfficiencyModeTimerProc);
        const uint32_t viewerTimeout = PELA_Viewer_GetWaitTimeout ();
        const DWORD timeout = PELA_IdleTimeout (st.currentTab == 1, viewerTimeout, L.msgFallback, _period);
        // Finer timer resolution is asked for only when the viewer has a deadline to meet; an
        // open-ended wait leaves the system timer as it is.
        const bool fine = st.currentTab == 1 && viewerTimeout != INFINITE;
        if (fine) _sys->timeBegin ();
        const DWORD r = _sys->msgWait (count, handles.data (), timeout, QS_ALLINPUT);
        if (fine) _sys->timeEnd ();
        PELA_LoopStats ().idleWaits++;
        if (r == WAIT_FAILED && _Once (L.msgFailLogged))
        {
          LOG_ERROR << "Waiting on a new message or change notification failed with error message: "
                    << NARO_Util_GetErrorAsWStr (GetLastError ());
          LOG_ERROR << "Timeout has permanently been set to the monitors refresh rate period (" << _period << ") !";
          L.msgFallback = true;
        }
        // Whatever ended the wait, the coming frames run without idling: at frame 40 the target
        // becomes 43, and PELA_NextTargetFrame returns to 0 at frame 43 if nothing else happens.
        L.target = frameCount + PELA_FRAMES_AFTER_ACTIVITY;
      }
      else if (L.presented && !st.skipFrame && NARO_ImGui_hWnd != nullptr)
      {
        HANDLE waitable = PELA_MainWindow_Shown () ? PELA_MainWindow_WaitableObject () : nullptr;
        if (waitable != nullptr)
        {
          // The time-out keeps a swap chain that stops signalling from holding up the message
          // queue for longer than a second.
          const DWORD r = _sys->waitAll (1, &waitable, L.swapFallback ? _period : PELA_SWAPCHAIN_WAIT_MS);
          if (r == WAIT_TIMEOUT)
            LOG_ERROR << "Timed out while waiting on the swapchain wait objects!";
          else if (r == WAIT_FAILED && _Once (L.swapFailLogged))
          {
            LOG_ERROR << "Waiting on the swapchain wait objects failed with error message: " << NARO_Util_GetErrorAsWStr (GetLastError ());
            LOG_ERROR << "Timeout has permanently been set to the monitors refresh rate period (" << _period << ") !";
            L.swapFallback = true;
          }
        }
      }
      else if (!L.presented && L.target != 0 && !hidden && !st.skipFrame && NARO_ImGui_hWnd != nullptr)
      {
        // No present means no swap chain wait to slow the loop. Sleeping up to 4 ms, cut short by
        // input, keeps the pending frames from spinning.
        _sys->timeBegin ();
        _sys->msgWait (count, handles.data (), PELA_SHORT_WAIT_MS, QS_ALLINPUT);
        _sys->timeEnd ();
        PELA_LoopStats ().shortWaits++;
      }
      st.skipFrame = false;
      // Stays 0 when this pass takes no message; otherwise it ends as the last one handled, which
      // the next activity check reads.
      st.lastMessage = 0;

      MSG msg = { };
      // The queue is read until empty: a message that PeekMessageW has seen but left there would
      // not wake the next MsgWaitForMultipleObjects.
      while (!st.quit && PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
      {
        // The exit code travels in wParam. The return leaves later messages unread, and
        // PELA_LoopIteration then reports the end.
        if (msg.message == WM_QUIT)
        {
          st.quit = true;
          NARO_ExitRequested = true;
          st.exitCode = static_cast<int> (msg.wParam);
          return;
        }
        // The overlay's drags, position by position, for a developer's log.
        if (s._snipping && msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
          LOG_DEBUG << "[Capture] " << NARO_Util_GetWindowMessageAsStr (msg.message) << " at "
                    << GET_X_LPARAM (msg.lParam) << "," << GET_Y_LPARAM (msg.lParam) << " (keys " << msg.wParam
                    << ", posted " << msg.time << " ms, pt " << msg.pt.x << "," << msg.pt.y << ")";
        TranslateMessage (&msg);
        DispatchMessageW (&msg);
        // A thread message needs no frame, except while the capture overlay runs (its
        // hotkeys and requests arrive that way).
        if (msg.hwnd == nullptr)
          st.skipFrame = !s._snipping;
        if (msg.message == WM_MOUSEMOVE)
        {
          // Windows may send a mouse move although the pointer stands still; the same keys at the
          // same position change nothing on the screen.
          if (msg.wParam == L.mouseW && msg.lParam == L.mouseL)
            st.skipFrame = true;
          L.mouseW = msg.wParam;
          L.mouseL = msg.lParam;
        }
        st.lastMessage = msg.message;
      }
      // An explicit request for frames outranks the messages' wish to skip one.
      if (st.extraFrames > 0)
        st.skipFrame = false;
      st.focused = NARO_ImGui_AnyWindowFocused.load ();
      // Takes back what PELA_EfficiencyModeTimerProc set, before the loop goes on to build the
      // focused frame.
      if (PELA_ShouldLeaveEfficiency (s._efficiencyModeEngaged, NARO_Notify_hWnd != nullptr, st.skipFrame, st.focused))
      {
        SetPriorityClass (GetCurrentProcess (), NORMAL_PRIORITY_CLASS);
        NARO_Util_SetProcessPowerThrottling (GetCurrentProcess (), -1);
        LOG_DEBUG << "Disengaged efficiency mode";
        s._efficiencyModeEngaged = false;
      }
    } while (st.skipFrame && !st.quit);
  }
}

// Null puts the real system calls back. The table is kept by address, so it must outlive its use.
void PELA_SetLoopSystem (const PELA_LoopSystem_s* system) { _sys = system != nullptr ? system : &_system; }

PELA_LoopStats_s& PELA_LoopStats (void) { static PELA_LoopStats_s s; return s; }

std::atomic<bool> PELA_ResultsArrived { false };

std::vector<HANDLE> PELA_TabWaitHandles (void)
{
  return NARO_Util_WaitListSnapshot (PELA_State ().currentTab);
}

uint32_t PELA_MonitorPeriod (void) { return _period; }

// The result may be shorter than the period remembered in _period, which the fallback waits use.
// When the monitor or its mode cannot be read, the remembered value is returned unchanged.
uint32_t PELA_Util_GetMonitorHzPeriod (DWORD monitorFlags)
{
  MONITORINFOEXW mi = { };
  mi.cbSize = sizeof (mi);
  DEVMODEW mode = { };
  mode.dmSize = sizeof (mode);
  if (!GetMonitorInfoW (MonitorFromWindow (NARO_ImGui_hWnd, monitorFlags), &mi) ||
      !EnumDisplaySettingsW (mi.szDevice, ENUM_CURRENT_SETTINGS, &mode))
    return _period;
  return PELA_RefreshPeriod (mode.dmDisplayFrequency, _period);
}

// Opens the one-shot latches and clears target, fallbacks, pending flush and counters, so that the
// loop can start anew in the same process. The last frame time, the last mouse position and the
// refresh period carry over.
void PELA_ResetLoop (void)
{
  _Loop_s& L = _L ();
  L.target = 0;
  L.msgFallback = L.swapFallback = false;
  L.workingSetEmptied = L.jumpList = L.periodRead = L.firstFrame = false;
  L.msgFailLogged = L.swapFailLogged = false;
  L.compare = { };
  L.flushAt = 0;
  L.controllerState = -1;
  L.presented = false;
  PELA_LoopStats () = { };
}

void CALLBACK PELA_EfficiencyModeTimerProc (HWND hWnd, UINT, UINT_PTR, DWORD)
{
  // Windows timers repeat, so it is stopped first and fires once even if the check below declines.
  // The check is made again because focus or loading may have changed since the timer was set.
  KillTimer (hWnd, PELA_TIMER_EFFICIENCY);
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  PELA_State_s& st = PELA_State ();
  if (!PELA_ShouldEngageEfficiency (s.bEfficiencyMode, s._efficiencyModeEngaged, st.focused, PELA_Viewer ().loading))
    return;
  s._efficiencyModeEngaged = true;
  st.skipFrame = true;
  LOG_DEBUG << "Engaging efficiency mode";
  NARO_Util_SetProcessPowerThrottling (GetCurrentProcess (), 1);
  SetPriorityClass (GetCurrentProcess (), IDLE_PRIORITY_CLASS);
}

bool PELA_LoopIteration (void)
{
  _Loop_s& L = _L ();
  PELA_State_s& st = PELA_State ();
  if (st.quit)
    return false;

  const bool changed = _BuildFrame ();
  PELA_LoopStats ().frames++;

  // The window is tested first, so the latch is not spent before there is one.
  if (NARO_ImGui_hWnd != nullptr && _Once (L.jumpList))
    NARO_Shell_CreateJumpList ();

  const bool viewerTab = st.currentTab == 1;
  L.presented = PELA_ShouldPresent (PELA_MainWindow_Shown (), st.deviceRecovery, viewerTab, changed, st.forcePresent);
  // A forced present counts for this frame alone, whether or not it was shown.
  st.forcePresent = false;
  // The platform window follows its styles (the start-up show command's are dropped).
  if (NARO_ImGui_hWnd != nullptr)
    ImGui_ImplWin32_UpdateWindow (ImGui::GetMainViewport ());
  if (L.presented)
  {
    if (PELA_MainWindow_Present ())
      PELA_LoopStats ().presents++;
    // The drop target follows the main window; a failed registration is retried at the
    // next presented frame.
    if (NARO_ImGui_hWnd != nullptr)
      NARO_DragDropManager::GetInstance ().RegisterOn (NARO_ImGui_hWnd, &PELA_DropSink ());
    // Waits for the first presented frame. The returned period is not needed here, since the call
    // also updates _period.
    if (NARO_ImGui_hWnd != nullptr && _Once (L.periodRead))
    {
      PELA_Util_GetMonitorHzPeriod (MONITOR_DEFAULTTOPRIMARY);
      if (!PELA_StartupSwitchSet (PELA_SWITCH_EXIT))
        NARO_GamePadInputHelper::GetInstance ().SpawnChildThread ();
    }
  }

  if (st.firstActivation && st.focused)
  {
    st.firstActivation = false;
    if (PELA_RegistrySettings::GetInstance ().bOpenAtCursorPosition)
      st.centreOnCursorMonitor = true;
  }

  // Noted before the release empties the queue. ClearState has to come first too: whatever is
  // still bound to the context would be kept alive by its references.
  const bool released = !NARO_ResourcesToFree.empty ();
  if (released && NARO_D3D11DeviceContext != nullptr)
    NARO_D3D11DeviceContext->ClearState ();
  NARO_ReleaseQueuedResources ();
  // With the old resources gone, the next frame may be presented on the viewer tab again.
  if (released && st.deviceRecovery == 2)
    st.deviceRecovery = 0;
  const uint32_t now = _sys->now ();
  // Read and cleared in one step, so a result reported right afterwards is kept for the next
  // iteration.
  const bool arrived = PELA_ResultsArrived.exchange (false);
  // Direct3D 11 puts off destroying released objects until a flush. A second flush follows after
  // 300 ms, and new work moves it back: releases at 1000 and 1200 ms flush at once, and again in
  // the first iteration from 1500 ms on.
  if (released || arrived)
  {
    _FlushContext ();
    L.flushAt = NARO_ClockDeadline (now, PELA_SECOND_FLUSH_MS);
  }
  else if (L.flushAt != 0 && NARO_ClockReached (now, L.flushAt))
  {
    _FlushContext ();
    L.flushAt = 0;
  }

  // This only marks the queue: the pump below receives WM_QUIT and sets st.quit, so the iteration
  // still runs to its end.
  if (!st.keepRunning)
    PostQuitMessage (0);

  PELA_ActivityTerms_s terms;
  terms.namedKeyDown   = _NamedKeyDown ();
  terms.autoScroll     = NARO_ImGui_AutoScrollActive ();
  terms.hintActive     = _KeyboardHintWasActive ();
  terms.dimBgRatio     = GImGui != nullptr ? GImGui->DimBgRatio : 0.0f;
  terms.toastShown     = NARO_UI_LiveToastCount () > 0;
  terms.viewerTab      = viewerTab;
  terms.viewerActivity = PELA_Viewer ().activity;
  terms.lastMessage    = st.lastMessage;
  const bool activity = PELA_FrameActivity (terms);
  L.target = PELA_NextTargetFrame (ImGui::GetFrameCount (), activity, st.extraFrames, L.target);
  // Cleared before the messages are handled, so that requests made by their handlers survive for
  // the next frame.
  st.extraFrames = 0;

  if (_Once (L.firstFrame))
    LOG_INFO << "Processed first frame! Start -> End took " << (now - st.loopStartTime) << " ms.";

  _WaitAndPump ();
  return !st.quit;
}

int PELA_MainLoop (void)
{
  while (PELA_LoopIteration ())
    ;
  return PELA_State ().exitCode;
}

int PELA_Shutdown (int exitCode)
{
  PELA_State_s& st = PELA_State ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  LOG_INFO << "Exited main loop...";
  for (int kind : { 4, 2, 1 })
    NARO_Util_UnregisterHotKeyCapture (kind);

  const PELA_WindowGeometry_s g = PELA_MainWindow_Geometry ();
  // The window goes as soon as the user asked to quit (its place is taken above): nothing
  // of what follows is seen.
  if (NARO_ImGui_hWnd != nullptr)
    ShowWindow (NARO_ImGui_hWnd, SW_HIDE);
  LOG_VERBOSE << "[Shutdown] Hid the main window.";
  const float scale = NARO_ImGui_UIScale;  // the size is kept at scale 1
  const PELA_KeptSize_s kept = PELA_KeptWindowSize (g.width, g.height, scale, g.maximised);
  // Size and position go together: when the size is not worth keeping, the stored position stays
  // as it was too.
  if (kept.keep)
  {
    if (!s._snipping && kept.width > 0 && kept.height > 0)
    {
      s.iUIWidth = kept.width;
      s.iUIHeight = kept.height;
      s.regKVUIWidth.putValue (s.iUIWidth);
      s.regKVUIHeight.putValue (s.iUIHeight);
      LOG_INFO << "Wrote the window size to the registry: " << s.iUIWidth << "x" << s.iUIHeight;
    }
    // A -1 in either coordinate counts as no known position and is not stored.
    if (g.x != -1 && g.y != -1)
    {
      s.iUIPositionX = g.x;
      s.iUIPositionY = g.y;
      s.regKVUIPositionX.putValue (s.iUIPositionX);
      s.regKVUIPositionY.putValue (s.iUIPositionY);
      LOG_INFO << "Wrote the window position to the registry: " << s.iUIPositionX << ", " << s.iUIPositionY;
    }
  }

  LOG_INFO << "Killing timers...";
  for (UINT_PTR id : { PELA_TIMER_HOVER_TIP, PELA_TIMER_1342, PELA_TIMER_1340, PELA_TIMER_EFFICIENCY })
    KillTimer (NARO_Notify_hWnd, id);

  LOG_INFO << "Disabling the dragdrop target...";
  NARO_DragDropManager::GetInstance ().Revoke (NARO_DragDropManager::GetInstance ().window);

  // Workers use the device and post to the windows: they end before either goes.
  PELA_Workers_JoinAtExit (exitCode);

  LOG_INFO << "Shutting down ImGui...";
  // Already set when WM_QUIT ended the loop; set here as well for a shutdown reached in another
  // way, before the controller thread is stopped.
  NARO_ExitRequested = true;
  NARO_GamePadInputHelper::GetInstance ().StopChildThread ();
  // Renderer first (its swap chain belongs to the window), then the platform layer
  // (the window and its class), then the device the renderer drew with.
  if (ImGui::GetCurrentContext () != nullptr)
    ImGui_ImplDX11_Shutdown ();
  PELA_MainWindow_Destroy ();
  if (ImGui::GetCurrentContext () != nullptr)
    ImGui_ImplWin32_Shutdown ();   // unregisters the main window's class
  PELA_AVIF_ReleaseGPUShaders ();  // the animations' converter holds the device
  CleanupDeviceD3D ();

  LOG_INFO << "Destroying notification icon...";
  NARO_GamePadInputHelper::GetInstance ().UnregisterDevNotification ();
  // The icon belongs to the notification window, so it is removed while that window still exists.
  NARO_Notify_DeleteIcon ();
  if (NARO_Notify_hWnd != nullptr)
    DestroyWindow (NARO_Notify_hWnd);

  LOG_INFO << "Destroying ImGui context...";
  // The context goes after both back ends, because their shutdown calls still use it.
  if (ImGui::GetCurrentContext () != nullptr)
    ImGui::DestroyContext ();
  NARO_ImGui_hWnd = nullptr;
  NARO_Notify_hWnd = nullptr;
  // A further call of PELA_LoopIteration now returns false before it touches anything destroyed
  // above.
  st.quit = true;

  LOG_INFO << "Exiting process with code " << exitCode;
  return exitCode;
}
