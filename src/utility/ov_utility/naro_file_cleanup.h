// Clean-up of folders of temporary files.
#pragma once

#include <windows.h>

#include <string>

// Deletes every entry of the folder last written more than one day before now ("."
// and ".." and sub-folders are tried too and simply fail).  False for an empty folder
// text or a folder that cannot be listed.
bool NARO_Util_DeleteExpiredFiles (std::wstring folder);
// Keeps the ten most recently written entries of the folder and deletes the rest; true
// only when there were more than ten.
bool NARO_Util_DeleteOldFiles (std::wstring folder);

// The clock both use (seam; null restores the system time).
using NARO_SystemTime_pfn = void (*)(FILETIME* now);
void NARO_Util_SetFileCleanupClock (NARO_SystemTime_pfn clock);
