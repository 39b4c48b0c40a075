// ov_image_file: how the image layer replaces a file on disk.
#pragma once

#include <windows.h>

#include <cstddef>

// Writes size bytes to path + ".tmp" and moves that over path (replacing it, written
// through).  On any failure the temporary file is deleted and an existing target is left
// as it was; the result is then the HRESULT of the failing Win32 call.
HRESULT OV_Image_ReplaceFile (const wchar_t* path, const void* bytes, size_t size);
