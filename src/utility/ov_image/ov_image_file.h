// ov_image_file: how the image layer reads and replaces files on disk.
#pragma once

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
