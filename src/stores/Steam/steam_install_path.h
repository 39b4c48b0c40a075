// The Steam client's install folder.
#pragma once

// The Steam client's folder, at most 260 characters; "" when none is known, never null.
// HKCU "SteamPath" when it names an existing folder, else HKLM "InstallPath" (32-bit
// view).  A found folder is kept for the process; an empty answer is asked again.
const wchar_t* NARO_Steam_GetInstallPath (void);
