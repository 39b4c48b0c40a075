// Reading a whole file or the start that holds its header, and replacing one through
// "<path>.tmp" (see ov_image_file.h).
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_read_file.h"
#include "utility/ov_utility/naro_replace_file.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

HRESULT OV_Image_ReplaceFile (const wchar_t* path, const void* bytes, size_t size)
{
  // Null bytes are accepted when size is 0, which asks for the target to be replaced by an empty
  // file.
  if (path == nullptr || *path == L'\0' || (bytes == nullptr && size != 0))
    return E_INVALIDARG;

  const naro_replace_s r = NARO_Util_ReplaceFileEx (
    path, std::string_view (static_cast<const char*> (bytes), size), true, true);
  if (r.result == NARO_Replace_Done)
    return S_OK;

  // HRESULT_FROM_WIN32 (ERROR_SUCCESS) is S_OK, so a failure that carries no error code needs a
  // substitute or the caller would take it for success.
  const DWORD err = r.error != ERROR_SUCCESS ? r.error : ERROR_WRITE_FAULT;
  LOG_WARNING << "[Image] Cannot write " << path << " (error " << err << ")";
  return HRESULT_FROM_WIN32 (err);
}

HRESULT OV_Image_ReadFile (const wchar_t* path, std::vector<uint8_t>& out)
{
  if (path == nullptr || *path == L'\0')
    return E_INVALIDARG;
  bool tooLarge = false;
  // The error code is cleared first so that, if the reader fails without setting one, a code left
  // by an earlier call is not reported as the cause.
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

ov_image_header_s OV_Image_ReadFileHeader (const wchar_t* path)
{
  if (path == nullptr || *path == L'\0')
    return ov_image_header_s ();
  HANDLE file = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return ov_image_header_s ();
  // A PNG's header and nearly every JPEG's frame header sit in the first 64 KiB; a JPEG
  // whose segments before its frame header run further is read on in doubling steps.
  ov_image_header_s    header;
  std::vector<uint8_t> head;
  bool                 ended = false;
  // want runs 64 KiB, 128 KiB and so on to 16 MiB, nine reads at most. The file position carries
  // over, so each pass reads only the bytes from have to want.
  for (size_t want = 65536; ! ended; want = std::min (want * 2, OV_IMAGE_HEADER_READ_MAX_BYTES))
  {
    const size_t have = head.size ();
    try
    {
      head.resize (want);
    }
    catch (const std::bad_alloc&)
    {
      // Leaving here keeps the answer of the previous pass, or the default header on the first
      // one.
      break;
    }
    DWORD got = 0;
    if (! ReadFile (file, head.data () + have, DWORD (want - have), &got, nullptr))
    {
      head.clear ();
      header = ov_image_header_s ();
      break;
    }
    // Trimming to the bytes received keeps the parser off the zero fill, and a length short of
    // want then marks the end of the file.
    head.resize (have + got);
    ended  = head.size () < want || want == OV_IMAGE_HEADER_READ_MAX_BYTES;
    header = OV_Image_ReadHeader (head.data (), head.size ());
    if (header.state != OV_IMAGE_HEADER_CUT)
      break;
  }
  // Once the file is open, failures break out of the loop instead of returning, so that the handle
  // is closed here.
  CloseHandle (file);
  return header;
}
