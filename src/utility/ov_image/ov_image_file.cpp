// Replacing a file through "<path>.tmp" (see ov_image_file.h).
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_log/ov_log.h"

#include <algorithm>
#include <string>

HRESULT OV_Image_ReplaceFile (const wchar_t* path, const void* bytes, size_t size)
{
  if (path == nullptr || *path == L'\0' || (bytes == nullptr && size != 0))
    return E_INVALIDARG;

  const std::wstring tmp  = std::wstring (path) + L".tmp";
  HANDLE             file = CreateFileW (tmp.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
  {
    const DWORD err = GetLastError ();
    LOG_WARNING << "[Image] Cannot create " << tmp << " (error " << err << ")";
    return HRESULT_FROM_WIN32 (err);
  }

  DWORD          err  = ERROR_SUCCESS;
  const uint8_t* p    = static_cast<const uint8_t*> (bytes);
  size_t         done = 0;
  while (err == ERROR_SUCCESS && done < size)
  {
    const DWORD chunk = static_cast<DWORD> (std::min<size_t> (size - done, 1u << 24));
    DWORD       put   = 0;
    if (! WriteFile (file, p + done, chunk, &put, nullptr) || put == 0)
      err = GetLastError () != ERROR_SUCCESS ? GetLastError () : ERROR_WRITE_FAULT;
    done += put;
  }
  if (err == ERROR_SUCCESS && ! FlushFileBuffers (file))
    err = GetLastError ();
  if (! CloseHandle (file) && err == ERROR_SUCCESS)
    err = GetLastError ();
  if (err == ERROR_SUCCESS && ! MoveFileExW (tmp.c_str (), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = GetLastError ();
  if (err != ERROR_SUCCESS)
  {
    DeleteFileW (tmp.c_str ());
    LOG_WARNING << "[Image] Cannot write " << path << " (error " << err << ")";
    return HRESULT_FROM_WIN32 (err);
  }
  return S_OK;
}
