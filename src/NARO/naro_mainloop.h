// The GUI thread's main loop and the shutdown that follows it.
//
// A pass builds one frame, presents it only when its vertex data changed, and then
// waits: blocked without time-out on messages and the current tab's wait list while
// idle, on the main window's frame-latency object after a present, or for 4 ms while
// unpresented frames are still wanted.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../utility/naro_imgui/naro_frame_compare.h"
#include "../utility/ov_utility/naro_watch.h"
#include "../tabs/naro_shell_requests.h"

// NARO_KeepRunning (cleared to quit, set back to hold a quit): tabs/naro_shell_requests.h
extern int                   NARO_ExitCode;       // wParam of the WM_QUIT that ended the loop
extern uint32_t              NARO_LastMessage;    // last message of the previous pump, 0 when none
extern std::atomic<uint64_t> NARO_MainLoopPasses; // passes since the loop was entered
// NARO_RoundedCornerRequest, served by the loop: tabs/naro_shell_requests.h

// Frames built after any activity: enough for delayed UI state (hover, navigation) to settle.
constexpr int NARO_FRAMES_AFTER_ACTIVITY = 3;
constexpr DWORD NARO_SWAPCHAIN_WAIT_MS   = 1000;
constexpr DWORD NARO_SHORT_WAIT_MS       = 4;
constexpr uint32_t NARO_STARTUP_PHASE_PASSES = 100;

// Runs passes until WM_QUIT (or NARO_ExitRequested); returns the exit code.
int NARO_MainLoop (void);
// Stores geometry and library state, removes hotkeys, timers, the icon and the UI, ends
// this shell's threads; returns exitCode.
int NARO_Shutdown (int exitCode);
