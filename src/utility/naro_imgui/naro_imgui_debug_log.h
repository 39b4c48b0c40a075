// The UI library's debug-log categories (beside NARO_ImGui_InstallDebugLog, which routes
// the lines into the program's log).
#pragma once

// The context's DebugLogFlags: every category but input routing for developers (full),
// else the viewport events only; both routed to the program's log.
int  NARO_ImGui_DebugLogFlags    (bool full);
// Applies them to the current context.
void NARO_ImGui_SetDebugLogFlags (bool full);
