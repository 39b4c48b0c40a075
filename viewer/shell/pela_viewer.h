// What the shell needs of the viewer tab (viewer/tab) and of the capture code: the tab's
// state record with the paths the shell hands over (path_to_open), the tab's frame and
// its window hooks.
#pragma once

#include "tab/pela_viewer_tab.h"

#include "output/pela_capture.h"  // PELA_CaptureRequest
// Whether a hover tip waits for its redraw (its delay runs, or it is shown).
bool PELA_HoverTipPending (void);
