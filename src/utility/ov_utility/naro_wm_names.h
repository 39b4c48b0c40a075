// Window-message names for verbose message traces.
#pragma once

#include <string>

// Registered numbers of "TaskbarCreated" and "TaskbarButtonCreated"; 0 until the
// notification window procedure registers them on its first WM_CREATE.
extern unsigned int NARO_TaskbarCreatedMsg;
extern unsigned int NARO_TaskbarButtonCreatedMsg;

// The name of a message number: a system name, "WM_USER+0x..", "WM_APP+0x..", a
// registered taskbar message, "APP WINDOW MESSAGE", "SYSTEM UNKNOWN" or "SYSTEM RESERVED".
std::string NARO_Util_GetWindowMessageAsStr (unsigned int msg);
