// Replacing a file through "<path>.tmp" (see ov_image_file.h).
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_log/ov_log.h"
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
  HANDLE h = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return HRESULT_FROM_WIN32 (GetLastError ());
  LARGE_INTEGER size { };
  HRESULT hr = S_OK;
  if (GetFileSizeEx (h, &size) == FALSE)
    hr = HRESULT_FROM_WIN32 (GetLastError ());
  else if (size.QuadPart <= 0)
    hr = HRESULT_FROM_WIN32 (ERROR_HANDLE_EOF);
  else if (static_cast<uint64_t> (size.QuadPart) > OV_IMAGE_LOAD_MAX_BYTES)
    hr = HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE);
  if (SUCCEEDED (hr))
  {
    try { out.resize (static_cast<size_t> (size.QuadPart)); }
    catch (const std::bad_alloc&) { hr = E_OUTOFMEMORY; }
  }
  size_t done = 0;
  while (SUCCEEDED (hr) && done < out.size ())
  {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD> (std::min<size_t> (out.size () - done, 1u << 24));
    if (ReadFile (h, out.data () + done, want, &got, nullptr) == FALSE || got == 0)
      hr = HRESULT_FROM_WIN32 (ERROR_READ_FAULT);
    done += got;
  }
  CloseHandle (h);
  return hr;
}
