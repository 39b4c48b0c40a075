// Reading a whole file and replacing one through "<path>.tmp" (see ov_image_file.h).
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_read_file.h"
#include "utility/ov_utility/naro_replace_file.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

HRESULT OV_Image_ReplaceFile (const wchar_t* path, const void* bytes, size_t size)
{
  if (path == nullptr || *path == L'\0' || (bytes == nullptr && size != 0))
    return E_INVALIDARG;

  const naro_replace_s r = NARO_Util_ReplaceFileEx (
    path, std::string_view (static_cast<const char*> (bytes), size), true, true);
  if (r.result == NARO_Replace_Done)
    return S_OK;

  const DWORD err = r.error != ERROR_SUCCESS ? r.error : ERROR_WRITE_FAULT;
  LOG_WARNING << "[Image] Cannot write " << path << " (error " << err << ")";
  return HRESULT_FROM_WIN32 (err);
}

HRESULT OV_Image_ReadFile (const wchar_t* path, std::vector<uint8_t>& out)
{
  if (path == nullptr || *path == L'\0')
    return E_INVALIDARG;
  bool tooLarge = false;
  SetLastError (ERROR_SUCCESS);
  if (! NARO_Util_ReadFileBytes (path, out, OV_IMAGE_LOAD_MAX_BYTES, &tooLarge))
  {
    if (tooLarge)
      return HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE);
    const DWORD err = GetLastError ();
    return HRESULT_FROM_WIN32 (err != ERROR_SUCCESS ? err : ERROR_READ_FAULT);
  }
  return out.empty () ? HRESULT_FROM_WIN32 (ERROR_HANDLE_EOF) : S_OK;
}
