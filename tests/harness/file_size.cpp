/*
 * Resizes a file by seeking to the wanted length and setting its end there; a missing file is not
 * created but gives false.
 */
#include "file_size.h"

#include <windows.h>

namespace ovtest
{
  bool SetFileSize (const std::wstring& path, uint64_t size)
  {
    HANDLE f = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
      return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG> (size);
    const bool ok = SetFilePointerEx (f, at, nullptr, FILE_BEGIN) && SetEndOfFile (f);
    CloseHandle (f);
    return ok;
  }
}
