// Crash handling: whichever way the launcher dies, one fatal log record says why and a
// minidump is left in the data folder.
//
// Four handlers: the unhandled-exception filter, the terminate handler, the SIGABRT
// handler and a vectored handler that remembers each thread's last C++ exception.  Only
// the first fatal event reports.  The C++ runtime's throw entry is wrapped at link time
// (-Wl,--wrap=__cxa_throw) so each thread's last thrown std::exception text is known
// when abort or the filter runs.
#pragma once

#include <string>

// Sets the dump path (empty: no dump is written) and installs the handlers, in this
// order: unhandled-exception filter, terminate handler, vectored handler (last in the
// chain), SIGABRT.  The previous filter and terminate handler are chained.
void NARO_Crash_InstallHandlers (const std::wstring& dumpPath);

const std::wstring& NARO_Crash_GetDumpPath (void);
