// ov_image_file: how the image layer reads and replaces files on disk.
#pragma once

#include "utility/ov_image/ov_image_header.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest file the image layer reads whole into memory.
inline constexpr uint64_t OV_IMAGE_LOAD_MAX_BYTES = 512ull * 1024 * 1024;

// Writes size bytes to path + ".tmp" and moves that over path (replacing it, written
// through).  On any failure the temporary file is deleted and an existing target is left
// as it was; the result is then the HRESULT of the failing Win32 call.
HRESULT OV_Image_ReplaceFile (const wchar_t* path, const void* bytes, size_t size);

// Reads the whole file into bytes through the shared capped reader (naro_read_file.h).
// An empty file, one over OV_IMAGE_LOAD_MAX_BYTES (ERROR_FILE_TOO_LARGE, with the
// reader's line) or a failed read fails (bytes are then unspecified).
HRESULT OV_Image_ReadFile (const wchar_t* path, std::vector<uint8_t>& bytes);

// The header of a file (OV_Image_ReadHeader), read from as much of its start as the answer
// needs: at most OV_IMAGE_HEADER_READ_MAX_BYTES, so a JPEG whose frame header lies further
// is CUT, and refused.  A file that cannot be opened or read reads as OV_IMAGE_HEADER_NONE:
// a decoder's own open or read fails on it too.
inline constexpr size_t OV_IMAGE_HEADER_READ_MAX_BYTES = 16u * 1024 * 1024;
ov_image_header_s OV_Image_ReadFileHeader (const wchar_t* path);
