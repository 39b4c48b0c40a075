// Main loop, waits and shutdown.
#include "naro_mainloop.h"

#include <algorithm>
#include <cstring>

#include <mmsystem.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "naro_cmdline.h"
#include "naro_d3d11_device.h"
#include "naro_deferred.h"
#include "naro_efficiency.h"
#include "naro_frame.h"
#include "naro_globals.h"
#include "naro_main_viewport.h"
#include "../utility/ov_utility/naro_program_hooks.h"
#include "../utility/ov_utility/naro_messages.h"
#include "naro_notify.h"
#include "../utility/ov_utility/naro_shell.h"
#include "../utility/ov_utility/naro_util_system.h"
#include "../utility/ov_utility/naro_util_text.h"
#include "../utility/ov_utility/naro_hotkeys.h"
#include "../utility/naro_imgui/naro_imgui_frame_activity.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/naro_imgui/naro_imgui_hover.h"
#include "../utility/naro_imgui/naro_imgui_popups.h"
#include "../utility/naro_imgui/naro_imgui_toasts.h"
#include "../utility/naro_imgui/naro_imgui_style.h"
#include "../utility/naro_imgui/naro_imgui_scrolling.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../utility/injection/naro_injection.h"
#include "../tabs/library/library_cover.h"
#include "../tabs/library/library_list.h"
#include "naro_jumplist.h"
#include "naro_launch.h"
#include "naro_wndproc.h"
#include "../utility/naro_imgui/naro_imgui_impl_dx11.h"
#include "../utility/naro_imgui/naro_imgui_impl_win32.h"
#include "../utility/naro_imgui/naro_imgui_win32_rules.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_cpu.h"
#include "../utility/ov_utility/naro_display.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/ov_text.h"
#include "../utility/injection/naro_injection.h"

// Runs the GUI thread's loop until exit is requested, then saves the window state and takes the UI
// down. Each pass polls the service's acknowledgement events, builds a UI frame, presents it if
// _FrameChanged finds a reason, and then waits for messages, watched handles or a short timeout. A
// _Loop object carries what must outlast one pass, while NARO_NoRedraw decides whether a pumped
// message leads to another pass. WM_QUIT sets NARO_ExitRequested and the exit code, which ends
// NARO_MainLoop. NARO_Shutdown belongs after it, as it reads the window's placement before
// destroying the windows.
int                   NARO_ExitCode       = 0;
// The last message dispatched in the latest pump round, 0 when there was none; _PassIsActive
// passes it on to the activity check.
uint32_t              NARO_LastMessage    = 0;
std::atomic<uint64_t> NARO_MainLoopPasses { 0 };

namespace
{
  // State of one run of the loop; the product runs the loop once per process, so "once
  // per process" below is once per run.
  struct _Loop
  {
    uint32_t pass = 0;
    // Only controls the timing log: it ends with the first present, or after
    // NARO_STARTUP_PHASE_PASSES passes without one.
    bool     startupPhase = true;
    uint32_t lastRenderEnd = 0;
    // Set at the first failure of the respective wait and kept: the error is logged once, and
    // later waits use the refresh period as their timeout.
    bool     messageWaitFailed = false, swapWaitFailed = false;
    bool     workingSetEmptied = false, firstFrameLogged = false, launchForegroundDone = false;
    bool     refreshReread = false, firstRenderDone = false, cornersReapplied = false;
    bool     exitDeadlineSet = false;
    uint32_t exitDeadlineStart = 0;
    // The UI frame number up to which the loop stays busy; 0 means no more frames are due and the
    // loop may idle.
    int      renderTarget = 0;
    bool     haveMouseMove = false;
    WPARAM   lastMoveW = 0;
    LPARAM   lastMoveL = 0;
    // Decided when a game's start is acknowledged and used when its exit is.
    bool     restoreAfterGame = false;
    NARO_FrameCompare_s compare;
    std::vector<NARO_VertexChunk_s> chunks;
    bool     presentOwed = false;  // a swap chain made anew has not been presented into yet
  };

  // A window hidden with SW_HIDE still counts here, as only its existence and minimising are
  // tested; NARO_MainViewport_Present checks for hidden windows itself.
  bool _MainWindowVisible (void)
  {
    return NARO_ImGui_hWnd != nullptr && !IsIconic (NARO_ImGui_hWnd);
  }

  // The zero timeout makes this a poll that does not block the GUI thread.
  bool _Signalled (HANDLE h) { return h != nullptr && WaitForSingleObject (h, 0) == WAIT_OBJECT_0; }

  void _CloseHandle (HANDLE& h)
  {
    if (h != nullptr)
      CloseHandle (h);
    // Null makes _Signalled skip the handle until a new event is made.
    h = nullptr;
  }

  void _PollAcknowledgements (_Loop& L, NARO_RegistrySettings& s)
  {
    NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
    // While the service runs without auto-stop, another game may follow, so the first two events
    // are made again after use. Otherwise each of them reports once.
    const bool runsWithoutAutoStop = ctx.bCurrentState && !ctx.bAutoStopActive;
    if (_Signalled (ctx.hInjectAckEx))
    {
      LOG_DEBUG << "Davuvedar was acknowledged!";
      _CloseHandle (ctx.hInjectAckEx);
      if (NARO_ImGui_hWnd != nullptr)
      {
        // Read before the window is minimised below, so that the restore decision rests on the
        // state the user left it in.
        const bool minimised = IsIconic (NARO_ImGui_hWnd) != FALSE;
        if (s.bRestoreOnGameExit)
          L.restoreAfterGame = !NARO_StartMinimized && !minimised && !NARO_HiddenToTray;
        // SW_SHOWMINNOACTIVE minimises without activating the window, and the asynchronous call
        // does not wait for that to finish.
        if (s.bMinimizeOnGameLaunch && !minimised && !NARO_HiddenToTray)
          ShowWindowAsync (NARO_ImGui_hWnd, SW_SHOWMINNOACTIVE);
      }
      if (runsWithoutAutoStop)
        ctx._CreateInjectAckExEvent ();
    }
    if (_Signalled (ctx.hInjectExitAckEx))
    {
      LOG_DEBUG << "Game exit was acknowledged!";
      _CloseHandle (ctx.hInjectExitAckEx);
      // A window the user has already restored is no longer minimised and is left alone.
      if (s.bRestoreOnGameExit && L.restoreAfterGame && NARO_ImGui_hWnd != nullptr && IsIconic (NARO_ImGui_hWnd))
        SendMessageW (NARO_Notify_hWnd, NARO_WM_RESTORE, 0, 0);
      L.restoreAfterGame = false;
      if (runsWithoutAutoStop)
        ctx._CreateInjectExitAckExEvent ();
    }
    if (_Signalled (ctx.hInjectAck))
    {
      LOG_DEBUG << "Davuvedar was acknowledged, service is being stopped!";
      _CloseHandle (ctx.hInjectAck);
      NARO_Startup_SetGameAsForeground ();
      // Set ahead of the stop call, so that whatever runs inside it can already see the reason for
      // the stop.
      ctx.bStoppedByAck = true;
      ctx._StartStopInject (true, false, false, 0);
    }
  }

  void _ExitAfterServiceStop (_Loop& L, NARO_RegistrySettings& s)
  {
    if (!s.bExitOnServiceStop || NARO_InjectionContext::GetInstance ().runState != NARO_InjectionContext::Stopped)
      return;
    const uint32_t now = NARO_Util_timeGetTime ();
    // A negative duration becomes 0 first; cast directly, -1 would turn into a wait of 4294967295
    // ms.
    const uint32_t duration = static_cast<uint32_t> (std::max (s.iNotificationsDuration, 0));
    if (!L.exitDeadlineSet)
    {
      // The first pass that finds the service stopped fixes the start, so later passes measure
      // from there and do not push the deadline back.
      L.exitDeadlineSet   = true;
      L.exitDeadlineStart = now;
      // The loop may be idle when the deadline passes; a timer wakes it then.
      if (s.iNotifications != 0 && NARO_Notify_hWnd != nullptr)
        SetTimer (NARO_Notify_hWnd, NARO_TIMER_BALLOON, std::max<uint32_t> (duration, 1), nullptr);
    }
    // Unsigned difference: correct across the 49.7-day wrap of the millisecond clock.
    if (s.iNotifications == 0 || static_cast<uint32_t> (now - L.exitDeadlineStart) >= duration)
    {
      NARO_Startup_SetGameAsForeground ();
      LOG_INFO << "Terminating as the app is set to exit on injection...";
      // Cleared so that a further pass before the pump takes WM_QUIT does not run this block
      // again.
      s.bExitOnServiceStop = false;
      PostQuitMessage (0);
    }
  }

  bool _FrameChanged (_Loop& L)
  {
    // A swap chain made anew (the device switched, lost or asked for again) shows nothing
    // until a frame is presented into it, even one whose vertex data did not change: the
    // window would stay blank until something on it changed.
    if (NARO_D3D11_Recreating)
      L.presentOwed = true;
    // This return and the next leave presentOwed set, so a swap chain remade while nothing can be
    // presented still gets its frame later.
    if (NARO_DeviceChangeState != 0 && NARO_CurrentTab == NARO_Tab_Library)
      return false;
    if (!_MainWindowVisible ())
      return false;
    // An armed cover animation counts as a change by itself, and the vertex comparison is skipped.
    bool changed = NARO_CurrentTab == NARO_Tab_Library && NARO_LibraryArtwork::GetInstance ().IsAnimationTimerArmedThisFrame ();
    if (!changed)
    {
      // Clearing keeps the vector's capacity, so steady frames need no new allocation. The chunks
      // only point into the UI library's buffers and must not be used after the next NewFrame.
      L.chunks.clear ();
      if (const ImDrawData* dd = ImGui::GetDrawData ())
        for (const ImDrawList* list : dd->CmdLists)
          L.chunks.push_back ({ list->VtxBuffer.Data, static_cast<size_t> (list->VtxBuffer.Size) * sizeof (ImDrawVert) });
      // Submit stands left of the "or" so that it runs even when a present is owed. Only vertex
      // bytes are compared: new texture content under unchanged vertices does not count as a
      // change.
      changed = NARO_FrameCompare_Submit (L.compare, L.chunks.data (), L.chunks.size ()) || L.presentOwed;
    }
    L.presentOwed = false;
    return changed;
  }

  bool _PassIsActive (void)
  {
    NARO_ImGui_ActivityIn_s in;
    // The scan stops at the first key held down. The named keys include gamepad buttons, so a held
    // button keeps the loop busy as well.
    for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END && !in.namedKeyDown; ++k)
      in.namedKeyDown = ImGui::IsKeyDown (static_cast<ImGuiKey> (k));
    in.hintActive      = NARO_LibrarySearchHint;
    // The dimming behind a modal window fades over several frames and needs them without any
    // input.
    in.dimBgRatio      = GImGui != nullptr ? GImGui->DimBgRatio : 0.0f;
    in.toastShown      = NARO_UI_LiveToastCount () > 0;
    in.programActivity = NARO_ImGui_ColumnScrollDragging () || NARO_UI_RunlevelChanged () ||
                         (NARO_CurrentTab == NARO_Tab_Library && NARO_LibraryFrameRequest);
    in.lastMessage     = NARO_LastMessage;
    return NARO_ImGui_FrameActivity (in);
  }

  // Call it right after the failed wait, as the error text comes from GetLastError.
  void _LogWaitFailure (const char* what, uint32_t period, bool closeParen)
  {
    LOG_ERROR << what << NARO_Util_GetErrorAsWStr (GetLastError ());
    LOG_ERROR << "Timeout has permanently been set to the monitors refresh rate period (" << NARO_MonitorRefreshRate / 1000
              << ", " << period << (closeParen ? "ms) !" : "ms !");
  }

  // Returns false when WM_QUIT ended the pump.
  bool _WaitAndPump (_Loop& L, NARO_RegistrySettings& s, bool idle, bool rendered)
  {
    // Rounds repeat while the messages that came in need no frame, so the once-per-present wait
    // below has to be limited to the first round.
    bool firstRound = true;
    do
    {
      const uint32_t period = NARO_Util_RefreshPeriodMs (NARO_MonitorRefreshRate);
      // Taken anew in each round, because dispatched messages may have changed the watched
      // handles. The tab is clamped as it serves as an index.
      const NARO_WaitList list = NARO_Util_WaitListSnapshot (std::clamp<int> (NARO_CurrentTab, 0, NARO_WAIT_LIST_COUNT - 1));
      const DWORD count = static_cast<DWORD> (std::min (list.size (), NARO_WaitListSlots ()));

      if (idle)
      {
        if (!L.workingSetEmptied)
        {
          L.workingSetEmptied = true;
          NARO_Util_EmptyWorkingSet ();
        }
        _FlushReleasedResources ();
        // Setting a timer with the same window and id restarts it. NARO_NoRedraw is still true
        // when a round repeats, so messages that draw nothing do not push back the one second.
        if (s.bEfficiencyMode && !s.bEfficiencyModeEngaged && NARO_Notify_hWnd != nullptr && !NARO_NoRedraw &&
            !NARO_ImGui_IsFocused ())
          SetTimer (NARO_Notify_hWnd, NARO_TIMER_EFFICIENCY, 1000, NARO_EfficiencyModeTimerProc);
        // Returns on a message or a signalled handle. The timeout is finite only after a failure,
        // when the handles can no longer be relied on to wake the loop.
        const DWORD r = MsgWaitForMultipleObjects (count, count != 0 ? list.data () : nullptr, FALSE,
                                                   L.messageWaitFailed ? period : INFINITE, QS_ALLINPUT);
        if (r == WAIT_FAILED)
        {
          if (!L.messageWaitFailed)
          {
            _LogWaitFailure ("Waiting on a new message or change notification failed with error message: ", period, true);
            L.messageWaitFailed = true;
          }
          // A broken handle fails every wait at once; waiting on the queue alone for one
          // period keeps the loop from spinning until the handle leaves the list.
          MsgWaitForMultipleObjects (0, nullptr, FALSE, period, QS_ALLINPUT);
        }
        // Once woken, the loop stays busy for several frames, so that the UI can settle after the
        // event before it idles again.
        L.renderTarget = ImGui::GetFrameCount () + NARO_FRAMES_AFTER_ACTIVITY;
      }

      // Pacing happens once per present: the waitable is signalled once per frame.
      if (firstRound && rendered && !NARO_NoRedraw && NARO_ImGui_hWnd != nullptr && _MainWindowVisible ())
      {
        // Without a waitable object there is no pacing here, and the loop goes straight on to the
        // messages.
        HANDLE waitable = NARO_ImGui_GetFrameLatencyWaitableObject ();
        if (waitable != nullptr)
        {
          // The wait is alertable, so a queued asynchronous procedure call can end it early; that
          // result is neither logged nor treated as a failure.
          const DWORD r = WaitForMultipleObjectsEx (1, &waitable, TRUE, L.swapWaitFailed ? period : NARO_SWAPCHAIN_WAIT_MS, TRUE);
          if (r == WAIT_TIMEOUT)
            LOG_ERROR << "Timed out while waiting on the swapchain wait objects!";
          else if (r == WAIT_FAILED && !L.swapWaitFailed)
          {
            _LogWaitFailure ("Waiting on the swapchain wait objects failed with error message: ", period, false);
            L.swapWaitFailed = true;
          }
        }
      }

      // A busy pass that presented nothing was not paced by the swap chain. This short wait keeps
      // such passes from running back to back at full processor load.
      if (!idle && !rendered && L.renderTarget != 0 && NARO_UI_MainWindowHiddenFrames () == 0 && !NARO_NoRedraw &&
          NARO_ImGui_hWnd != nullptr)
      {
        // The system timer is often coarser than the short timeout. The finer resolution is asked
        // for only around this wait and must be given back by the matching call.
        timeBeginPeriod (1);
        if (MsgWaitForMultipleObjects (count, count != 0 ? list.data () : nullptr, FALSE, NARO_SHORT_WAIT_MS, QS_ALLINPUT) == WAIT_FAILED)
          MsgWaitForMultipleObjects (0, nullptr, FALSE, NARO_SHORT_WAIT_MS, QS_ALLINPUT);
        timeEndPeriod (1);
      }
      firstRound = false;

      // A round that finds no message leaves this false and ends the loop, so a signalled handle
      // or a timeout leads to a new pass.
      NARO_NoRedraw    = false;
      NARO_LastMessage = 0;
      // The flag is judged per message: a round builds a frame when any of its messages
      // needs one.  A key that arrives with a system timer (Wine's mouse-leave polling
      // comes every few hundred milliseconds while the cursor is over the window) would
      // otherwise wait in the UI library's queue until some other message came.
      bool frameWanted = false;
      MSG msg;
      // Testing the flag before each message stops the draining as soon as a handler asks for
      // exit.
      while (!NARO_ExitRequested.load () && PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
      {
        if (msg.message == WM_QUIT)
        {
          NARO_ExitRequested = true;
          NARO_ExitCode = static_cast<int> (msg.wParam);
          return false;
        }
        // Reset before the dispatch, so that a handler can set it for its own message without an
        // earlier one's value leaking in.
        NARO_NoRedraw = false;
        TranslateMessage (&msg);
        DispatchMessageW (&msg);
        // Thread messages and the system's own timers (caret blinking; Wine polls the
        // mouse-leave tracking with one) change nothing that is drawn.
        if (msg.hwnd == nullptr || msg.message == NARO_WM_SYSTIMER)
          NARO_NoRedraw = true;
        NARO_LastMessage = msg.message;
        if (msg.message == WM_MOUSEMOVE)
        {
          // Windows also sends WM_MOUSEMOVE when the cursor has not moved. Equal position and
          // button state mean that nothing new happened.
          if (L.haveMouseMove && msg.wParam == L.lastMoveW && msg.lParam == L.lastMoveL)
            NARO_NoRedraw = true;
          else
          {
            L.haveMouseMove = true;
            L.lastMoveW = msg.wParam;
            L.lastMoveL = msg.lParam;
          }
        }
        frameWanted = frameWanted || !NARO_NoRedraw;
      }
      // A request for frames overrides messages that need none, so it is not held up until the
      // next input.
      if (frameWanted || NARO_FramesToRender > 0)
        NARO_NoRedraw = false;

      // Regaining focus ends efficiency mode before the pump returns, so the next frame is already
      // built at normal priority.
      if (s.bEfficiencyModeEngaged && NARO_Notify_hWnd != nullptr && !NARO_NoRedraw && NARO_ImGui_IsFocused ())
      {
        SetPriorityClass (GetCurrentProcess (), NORMAL_PRIORITY_CLASS);
        NARO_Util_SetProcessPowerThrottling (GetCurrentProcess (), -1);
        LOG_DEBUG << "Disengaged efficiency mode";
        s.bEfficiencyModeEngaged = false;
      }
    } while (!NARO_ExitRequested.load () && NARO_NoRedraw);
    return true;
  }

  void _Pass (_Loop& L, NARO_RegistrySettings& s)
  {
    const uint32_t passStart = NARO_Util_timeGetTime ();
    if (L.startupPhase && L.pass > 0)
      LOG_VERBOSE << "[Startup] Waited " << static_cast<uint32_t> (passStart - L.lastRenderEnd) << " ms before frame "
                  << (L.pass + 1) << ".";
    ++L.pass;
    ++NARO_MainLoopPasses;

    NARO_UI_TakeShortcuts ();
    // Cleared before the UI is drawn and read by _PassIsActive afterwards, so a request lasts for
    // one pass only.
    NARO_LibraryFrameRequest = false;
    _PollAcknowledgements (L, s);
    _ExitAfterServiceStop (L, s);
    // Waits for the window to exist and then runs once, so a later pass does not take the focus
    // away again.
    if (!L.launchForegroundDone && (NARO_StartupSwitches.Launch || NARO_StartupSwitches.URI) && NARO_ImGui_hWnd != nullptr)
    {
      L.launchForegroundDone = true;
      NARO_Startup_SetGameAsForeground ();
    }

    NARO_UI_PrepareWindow ();
    const bool monitorsChanged = ImGui_ImplWin32_QueryBackendState ();
    // Only ever set here, so a change already noted elsewhere is not lost when this query reports
    // none.
    if (monitorsChanged)
      NARO_MonitorsChanged = true;
    const uint32_t beforeNewFrame = NARO_Util_timeGetTime ();
    NARO_MainViewport_BeginFrame ();
    // "Hardware Acceleration" changed: the device is made again as after a lost one, with
    // the driver type the setting now asks for.
    if (NARO_DeviceRecreateRequest)
    {
      NARO_DeviceRecreateRequest = false;
      // Raised before the renderer's NewFrame call below, so the new device is in place for this
      // same frame.
      NARO_D3D11_DeviceLost      = true;
    }
    ImGui_ImplDX11_NewFrame ();
    ImGui_ImplWin32_NewFrame ();
    ImGui::NewFrame ();
    NARO_UIFrameNumber.exchange (static_cast<uint32_t> (ImGui::GetFrameCount ()));
    // One OS window: the main viewport is the only one the library draws into, so its
    // scale is taken once per frame rather than on viewport changes.
    NARO_ImGui_OnChangedViewport (ImGui::GetMainViewport ());
    const uint32_t afterNewFrame = NARO_Util_timeGetTime ();

    NARO_UI_LibraryTabMs = 0;
    NARO_UI_DrawFrame (monitorsChanged);
    const uint32_t beforeRender = NARO_Util_timeGetTime ();
    ImGui::Render ();
    const uint32_t afterRender = NARO_Util_timeGetTime ();
    NARO_LibraryArtwork::GetInstance ().LogVideoMemory (NARO_FrameClock32 ());
    // A monitor change in this frame takes effect with the next: the fonts follow now.
    NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget;
    NARO_ImGui_SetFontScale (NARO_ImGui_UIScale);

    // Must follow ImGui::Render, which produces the draw data that is compared.
    const bool rendered = _FrameChanged (L);
    // One window: the new corner attributes are applied to it in place rather than by
    // re-creating platform windows.
    if (!L.cornersReapplied && NARO_RoundedCornerRequest)
    {
      L.cornersReapplied = true;
      NARO_RoundedCornerRequest = false;
      ImGui_ImplWin32_UpdateAllWindowAttributes ();
    }
    const uint32_t beforePresent = NARO_Util_timeGetTime ();
    if (rendered)
    {
      NARO_MainViewport_Present ();
      // The refresh period is read again once, after the first frame handed to the presenting
      // step; the waits take their timeouts from the rate.
      if (!L.refreshReread)
      {
        L.refreshReread = true;
        NARO_Util_GetMonitorHzPeriod (MONITOR_DEFAULTTOPRIMARY);
      }
    }
    L.lastRenderEnd = NARO_Util_timeGetTime ();

    if (L.startupPhase)
    {
      LOG_VERBOSE << "[Startup] Frame " << L.pass << " ended " << static_cast<uint32_t> (L.lastRenderEnd - NARO_StartTime)
                  << " ms after init: " << static_cast<uint32_t> (beforeRender - passStart) << " ms building it ("
                  << static_cast<uint32_t> (beforeNewFrame - passStart) << " ms before NewFrame, "
                  << static_cast<uint32_t> (afterNewFrame - beforeNewFrame) << " ms NewFrame, " << NARO_UI_LibraryTabMs << " ms library tab, "
                  << static_cast<uint32_t> (beforeRender - afterNewFrame - NARO_UI_LibraryTabMs) << " ms rest of the UI, "
                  << static_cast<uint32_t> (afterRender - beforeRender) << " ms ImGui::Render, "
                  << static_cast<uint32_t> (beforePresent - afterRender) << " ms after it), 0 ms updating the windows, "
                  << static_cast<uint32_t> (L.lastRenderEnd - beforePresent) << " ms rendering and presenting"
                  << (rendered ? "" : " (not rendered)") << (NARO_ImGui_hWnd == nullptr ? " (no window yet)" : "")
                  << (NARO_FirstFramePresented.load () ? " (first present)" : "") << ".";
      // The frame that ends the phase is still logged, as the test comes after the output.
      if (NARO_FirstFramePresented.load () || L.pass >= NARO_STARTUP_PHASE_PASSES)
        L.startupPhase = false;
    }

    // Called in every pass from the first present on, so the function has to tolerate repeated
    // calls.
    if (NARO_FirstFramePresented.load ())
      NARO_StartDeferredWorkers ();

    // The taskbar jump list, once the start-up has finished and the main window exists.
    static bool jumpListBuilt = false;
    // The flag is static, so unlike the fields of _Loop it also holds across a second run of the
    // loop.
    if (!jumpListBuilt && NARO_FirstFramePresented.load () && NARO_ImGui_hWnd != nullptr)
    {
      jumpListBuilt = true;
      NARO_Shell_CreateJumpListAsync ();
    }

    // The first focus ends the minimised start. From then on a game launch may also mark the
    // window for restoring.
    if (NARO_StartMinimized && NARO_ImGui_IsFocused ())
    {
      NARO_StartMinimized = false;
      if (s.bOpenAtCursorPosition)
        NARO_MoveToCursor = true;
    }

    // Done after rendering, since the frame's draw data may refer to these resources until then.
    NARO_ReleaseQueuedResources ();

    if (!NARO_KeepRunning)
      PostQuitMessage (0);

    const int frame = ImGui::GetFrameCount ();
    // Activity takes precedence over a requested number of frames. With neither, the target stands
    // until it is passed: with a target of 120, frame 120 is still busy and frame 121 sets it to
    // 0.
    if (_PassIsActive ())
      L.renderTarget = frame + NARO_FRAMES_AFTER_ACTIVITY;
    else if (NARO_FramesToRender > 0)
      L.renderTarget = frame + NARO_FramesToRender;
    else if (frame > L.renderTarget)
      L.renderTarget = 0;
    // The request has been turned into a target by now; left standing, it would extend the target
    // in every pass and the loop would never idle.
    NARO_FramesToRender = 0;
    const bool idle = L.renderTarget == 0 && NARO_UI_MainWindowHiddenFrames () == 0 && !NARO_UI_AprilFoolsAnimating ();

    // Anything but a timeout counts, a failed wait included, so a broken handle is dropped instead
    // of being polled in every pass.
    if (NARO_SteamRestartHandle != nullptr && NARO_SteamRestartHandle != INVALID_HANDLE_VALUE &&
        WaitForSingleObject (NARO_SteamRestartHandle, 0) != WAIT_TIMEOUT)
    {
      // Leaves the wait list before it is closed, because a closed handle in the list would make
      // the message waits fail.
      NARO_Util_RemoveWatchHandle (NARO_SteamRestartHandle, NARO_Tab_All);
      LOG_INFO << "Starting up the Steam client...";
      NARO_Util_OpenURI (L"steam://open/main", L"OPEN", nullptr);
      CloseHandle (NARO_SteamRestartHandle);
      NARO_SteamRestartHandle = nullptr;
    }

    if (!L.firstFrameLogged)
    {
      L.firstFrameLogged = true;
      LOG_INFO << "Processed first frame! Start -> End took " << static_cast<uint32_t> (NARO_Util_timeGetTime () - NARO_MainLoopStart)
               << " ms.";
    }

    // The result can be ignored: on WM_QUIT the pump sets NARO_ExitRequested itself, and
    // NARO_MainLoop tests that before the next pass.
    _WaitAndPump (L, s, idle, rendered);
  }
}

// Each call starts with fresh loop state. The result is the code carried by WM_QUIT, or 0 when
// NARO_ExitRequested was set without that message and nothing else changed the code.
int NARO_MainLoop (void)
{
  _Loop L;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_ExitCode = 0;
  while (!NARO_ExitRequested.load ())
    _Pass (L, s);
  return NARO_ExitCode;
}

// The order matters: settings are saved while the window still exists, then timers, renderer,
// windows and threads go, and the UI context last.
int NARO_Shutdown (int exitCode)
{
  NARO_RegistrySettings& s   = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  LOG_INFO << "Exited main loop...";
  // The window goes as soon as the user asked to quit: nothing of what follows is seen.
  // Its placement and size stay readable while it is hidden.
  if (NARO_ImGui_hWnd != nullptr)
    ShowWindow (NARO_ImGui_hWnd, SW_HIDE);
  LOG_VERBOSE << "[Shutdown] Hid the main window.";

  // With background service allowed, a running service is left alone and outlives this process.
  if (ctx.bCurrentState && !s.bAllowBackgroundService)
  {
    LOG_INFO << "Shutting down the service...";
    ctx._StartStopInject (true, false, false, 0);
  }

  NARO_SaveLastSelected ();

  // Two parallel lists: entry i of states belongs to entry i of names, so both must be filled and
  // written together.
  std::vector<std::wstring> names, states;
  for (const auto& category : s.vCategories)
  {
    names.push_back (OV_UTF8ToWide (category.first));
    states.push_back (category.second ? L"1" : L"0");
  }
  s.regKVCategories.putValue (names);
  s.regKVCategoriesState.putValue (states);
  LOG_INFO << "Wrote the collapsible category state to the registry.";

  bool maximised = false;
  if (!s.bServiceMode && NARO_ImGui_hWnd != nullptr)
  {
    WINDOWPLACEMENT wp = { };
    wp.length = sizeof (wp);
    // A minimised window does not report itself as zoomed. The placement flag tells whether it
    // would return to maximised, so closing from the taskbar keeps that state.
    maximised = IsZoomed (NARO_ImGui_hWnd) ||
                (IsIconic (NARO_ImGui_hWnd) && GetWindowPlacement (NARO_ImGui_hWnd, &wp) && (wp.flags & WPF_RESTORETOMAXIMIZED));
  }
  s.bUIMaximized = maximised;
  s.regKVUIMaximized.putValue (maximised);
  LOG_INFO << "Wrote the maximized state to the registry: " << maximised;

  // The normal size, not the current one, is stored, so a maximised or minimised window does not
  // overwrite it. Zero means none was recorded, and service mode keeps the earlier values.
  if (!s.bServiceMode && NARO_NormalSize.x > 0.0f && NARO_NormalSize.y > 0.0f)
  {
    s.iUIWidth  = static_cast<int> (NARO_NormalSize.x);
    s.iUIHeight = static_cast<int> (NARO_NormalSize.y);
    s.regKVUIWidth.putValue (s.iUIWidth);
    s.regKVUIHeight.putValue (s.iUIHeight);
    LOG_INFO << "Wrote the window size to the registry: " << s.iUIWidth << "x" << s.iUIHeight;
  }
  // The same -1 marks a missing position in NARO_MainViewport_InitialRect, so it is not written
  // over a stored one.
  if (NARO_NormalPos.x != -1.0f && NARO_NormalPos.y != -1.0f)
  {
    s.iUIPositionX = static_cast<int> (NARO_NormalPos.x);
    s.iUIPositionY = static_cast<int> (NARO_NormalPos.y);
    s.regKVUIPositionX.putValue (s.iUIPositionX);
    s.regKVUIPositionY.putValue (s.iUIPositionY);
    LOG_INFO << "Wrote the window position to the registry: " << s.iUIPositionX << ", " << s.iUIPositionY;
  }

  NARO_Util_UnregisterHotKeySVCTemp ();
  NARO_Util_UnregisterHotKeyHDRToggle ();

  LOG_INFO << "Killing timers...";
  // Timers belong to the notification window and are stopped while it exists. An id of 0 means
  // that the timer was not started.
  if (NARO_Notify_hWnd != nullptr)
  {
    if (ctx.uiAutoStopTimer != 0) KillTimer (NARO_Notify_hWnd, ctx.uiAutoStopTimer);
    if (ctx.uiPollTimer    != 0) KillTimer (NARO_Notify_hWnd, ctx.uiPollTimer);
    KillTimer (NARO_Notify_hWnd, NARO_TIMER_HOVER_TIP);
    KillTimer (NARO_Notify_hWnd, NARO_TIMER_UPDATER);
    KillTimer (NARO_Notify_hWnd, NARO_TIMER_EFFICIENCY);
  }

  LOG_INFO << "Shutting down ImGui...";
  // The renderer layer goes before the device, as it still holds objects made from it.
  ImGui_ImplDX11_Shutdown ();
  ImGui_ImplWin32_Shutdown ();
  CleanupDeviceD3D ();
  NARO_D3D11_ReleasePendingDevice ();

  LOG_INFO << "Destroying notification icon...";
  NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
  pad.UnregisterDevNotification ();
  NARO_Notify_DeleteIcon ();
  if (NARO_PowerNotify != nullptr)
    UnregisterPowerSettingNotification (NARO_PowerNotify);
  NARO_PowerNotify = nullptr;
  if (NARO_Notify_hWnd != nullptr)
    DestroyWindow (NARO_Notify_hWnd);

  // This shell's threads end before exit-time destructors run.
  NARO_ExitRequested = true;
  pad.StopChildThread ();
  NARO_JoinHybridDetect ();

  LOG_INFO << "Destroying ImGui context...";
  // Comes after both layers are shut down, since they keep their data in the context.
  if (ImGui::GetCurrentContext () != nullptr)
    ImGui::DestroyContext ();
  // Cleared so that code running later takes its no-window branch instead of using a destroyed
  // handle.
  NARO_ImGui_hWnd  = nullptr;
  NARO_Notify_hWnd = nullptr;

  LOG_INFO << "Exiting process with code " << exitCode;
  return exitCode;
}
