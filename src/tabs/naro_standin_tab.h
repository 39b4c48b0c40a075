// A tab that has not landed yet: it becomes the current tab and serves a pending switch
// to it, and draws nothing.
#pragma once

#include "utility/ov_utility/naro_watch.h"

inline void NARO_UI_DrawStandInTab (NARO_Tab tab)
{
  NARO_CurrentTab = tab;
  if (NARO_RequestedTab == tab)
    NARO_RequestedTab = NARO_Tab_None;
}
