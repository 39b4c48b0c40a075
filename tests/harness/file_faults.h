// File-write faults for the replace-file seam (naro_replace_file_ops_s).
#pragma once

#include <windows.h>

namespace ovtest
{
  // Writes half of what it is given, then fails like a full disk.
  inline BOOL WINAPI ShortWrite (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED)
  {
    WriteFile (file, data, size / 2, written, nullptr);
    SetLastError (ERROR_DISK_FULL);
    return FALSE;
  }
}
