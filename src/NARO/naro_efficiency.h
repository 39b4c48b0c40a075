// Efficiency mode and released resources.
//
// Graphics and COM objects that a frame may still use are never released where they are
// given up: any thread pushes them to NARO_ResourcesToFree, and the GUI thread releases
// them after the frame (NARO_ReleaseQueuedResources, naro_process_state.h) and flushes the device context so the
// driver frees them at once (_FlushReleasedResources).
//
// Efficiency mode: an idle launcher in the background for one second (timer 1345, armed by
// the main loop after every pass that needed a frame) drops to idle priority, asks for
// power throttling and unloads artwork it does not show; the next frame-worthy message
// while a launcher window has the focus leaves it (the main loop).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstddef>

#include "../utility/ov_utility/naro_process_state.h"  // NARO_ResourcesToFree

// Flushes the device context after a drain that released something (efficiency mode:
// and trims the device's graphics memory).
void _FlushReleasedResources     (void);

void CALLBACK NARO_EfficiencyModeTimerProc (HWND hWnd, UINT msg, UINT_PTR id, DWORD time);
