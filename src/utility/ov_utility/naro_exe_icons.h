// Executable icons as files: an executable's icon kept as a PNG stamped with the
// executable's write time, and any image as a 32 x 32, 32-bit .ico.  GDI+ is started on
// first use and stays up; every function may be called from any thread (two writers of
// one target are not coordinated).  Files are written to "<target>.tmp" and moved into
// place, so a failed write leaves the previous file as it was.
//
// Index:
//   Files ............ NARO_Util_SaveExtractExeIcon(Ex), NARO_Util_SaveImageAsICO
//   Icon handles ..... NARO_Util_IconToARGB, NARO_Util_EncodeIconAsICO
//   Sizes ............ NARO_Util_GetLargestIconSize and the pure header readers
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t  NARO_ICON_DEFAULT_SIZE  = 32;
constexpr uint32_t  NARO_ICON_MAX_EXTRACT   = 128;
constexpr ULONGLONG NARO_ICON_STAMP_WINDOW  = 20000000;   // 2 s in units of 100 ns
constexpr DWORD     NARO_ICO_READ_LIMIT     = 1030;       // bytes of an .ico read for its sizes
constexpr uint32_t  NARO_ICO_DIRECTORY_SIZE = 22;         // header 6 + one 16-byte entry
constexpr uint32_t  NARO_ICO_CONVERT_SIZE   = 32;
constexpr WORD      NARO_ICO_CONVERT_DEPTH  = 32;

// GDI+ started once for the process; false (logged that once) when it cannot start.
bool NARO_UtilInt_StartGdiplus (void);

// True when target is up to date with the executable or was written; the target then
// carries the executable's write time.
bool NARO_Util_SaveExtractExeIcon   (std::wstring source, std::wstring target);
// Extracts the icon at size pixels into the PNG target, unconditionally.  An executable
// without an icon uses the same-named .ico beside it.
bool NARO_Util_SaveExtractExeIconEx (std::wstring source, std::wstring target, uint32_t size);
// Any image GDI+ loads, as a 32 x 32 32-bit .ico.
bool NARO_Util_SaveImageAsICO       (const wchar_t* source, const wchar_t* target);

// The largest icon an .ico file or an executable's first icon group offers; 0 when none.
uint16_t NARO_Util_GetLargestIconSize (const std::wstring& path);

// The icon's colour pixels as 0xAARRGGBB, top-down; alpha from the mask when the colour
// bitmap has none.  False for monochrome icons.
bool NARO_Util_IconToARGB      (HICON icon, int& width, int& height, std::vector<uint32_t>& pixels);
// Appends a one-image .ico file of the icon at the given bit depth.
bool NARO_Util_EncodeIconAsICO (HICON icon, WORD depth, std::vector<uint8_t>& out);

// ---- Pure readers and writers ------------------------------------------------------

// The larger of a PNG's width and height from its first 24 bytes; 0 when not a PNG.
uint32_t NARO_Util_PngSizeFromHeader   (const uint8_t* data, size_t size);
// The largest entry of an .ico file's directory (16-byte entries; 0 means 256).
uint16_t NARO_Util_LargestIcoEntry     (const uint8_t* data, size_t size);
// The largest entry of an RT_GROUP_ICON resource (14-byte entries; 0 means 256).
uint16_t NARO_Util_LargestGroupIconEntry (const uint8_t* data, size_t size);
// Bytes of one colour row: ((depth x width + 31) / 32) x 4.
uint32_t NARO_Util_DibRowBytes         (uint32_t depth, uint32_t width);
// Appends the one-image .ico file: directory, the colour bitmap's header (height doubled,
// the depth, BI_RGB, image size = colour + mask bits), colour table, colour bits, mask bits.
void NARO_Util_BuildIcoFile (BITMAPINFOHEADER colourHeader, WORD depth, const std::vector<uint8_t>& colourTable,
                             const std::vector<uint8_t>& colourBits, const std::vector<uint8_t>& maskBits,
                             std::vector<uint8_t>& out);
