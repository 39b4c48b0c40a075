// Interim forms of three process helpers that the launch code needs before the shared
// text/error, process and late-bound helper files arrive; each keeps the final name and
// call shape, so the files that use it do not change when it is replaced.
#pragma once

#include <windows.h>

#include <string>

// "[" code "] " and the system's text for it (the module's message table first when given).
std::wstring NARO_Util_GetErrorAsWStr (DWORD code, HMODULE module = nullptr);

// The own process token (TOKEN_QUERY | TOKEN_DUPLICATE), opened once, never closed.
HANDLE NARO_Util_GetCurrentProcessToken (void);

// Execution-speed power throttling on for one thread; false where the system lacks it.
bool NARO_Util_SetThreadPowerThrottling (HANDLE thread);
