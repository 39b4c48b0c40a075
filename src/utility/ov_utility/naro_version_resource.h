// Version resources and machine types read straight from PE files.
//
// The launcher must not load the executables and libraries it describes (framework
// libraries, service hosts, games), so it walks the PE headers, the section table and the
// resource directory itself with a handful of positioned reads, and then reads string
// values out of the version block.  Every malformed, truncated or oversized structure
// simply fails the read: nothing is logged, no partial data is returned, and the callers
// see an empty string, "N/A" or 0.
//
// Index:
//   NARO_Util_ReadVersionResource ... the raw version block of a file
//   NARO_Util_GetVersionString ...... one string value of a block (pure)
//   NARO_Util_GetOrvaneDLLVersion, NARO_Util_GetFileVersion, NARO_Util_GetProductName
//   NARO_Util_GetBinaryMachine ...... 1 x86, 2 x64, -1 other, 0 unreadable
//   NARO_Util_RvaToFileOffset ....... image range -> file offset (pure)
//   NARO_Util_SetUILanguageSource ... seam: the user's UI language
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Bounds that keep every read and allocation small whatever the file holds.
inline constexpr uint32_t NARO_PE_OPTIONAL_HEADER_MAX = 240;
inline constexpr uint32_t NARO_PE_SECTIONS_MAX        = 96;
inline constexpr uint32_t NARO_PE_DIR_ENTRIES_MAX     = 4096;
inline constexpr uint32_t NARO_VERSION_DATA_MIN       = 6;
inline constexpr uint32_t NARO_VERSION_DATA_MAX       = 65552;

// One section header, the four fields the mapping uses.
struct NARO_PeSection_s
{
  uint32_t virtualSize      = 0;
  uint32_t virtualAddress   = 0;
  uint32_t sizeOfRawData    = 0;
  uint32_t pointerToRawData = 0;
};

// The image layout the RVA mapping needs.
struct NARO_PeLayout_s
{
  uint32_t                      sizeOfHeaders = 0;
  std::vector<NARO_PeSection_s> sections;
};

// Maps [rva, rva + count) to a file offset: through the first section that holds rva
// (the range must end inside its raw data), else inside the headers.  Computed in 64 bits.
bool NARO_Util_RvaToFileOffset (const NARO_PeLayout_s& layout, uint32_t rva, uint32_t count, uint64_t* offset);

// True only when exactly count bytes were read at offset.
bool NARO_Util_ReadFileAt (HANDLE file, uint64_t offset, void* buffer, uint32_t count);

// The whole version block; out is cleared first and empty after any failure.
bool NARO_Util_ReadVersionResource (const wchar_t* path, std::vector<uint8_t>& out);

// One string value of a version block: the table named by the first translation (keys
// compared without case), else the first table; empty when the block or key is not found.
std::wstring NARO_Util_GetVersionString (std::span<const uint8_t> block, const wchar_t* key);

// ProductVersion when the product name contains "Orvane" (any case), else empty.
std::wstring NARO_Util_GetOrvaneDLLVersion (const wchar_t* path);

// FileVersion (else ProductVersion); "N/A" when unreadable; "  " without either text.
std::wstring NARO_Util_GetFileVersion (const wchar_t* path);

// ProductName without white space at either end; empty when unreadable.
std::wstring NARO_Util_GetProductName (const wchar_t* path);

// 1 x86 (0x14C), 2 x64 (0x8664), -1 any other machine, 0 when unreadable.
int NARO_Util_GetBinaryMachine (const wchar_t* path);

// Seam: where the language choice takes the user's UI language from (null restores
// GetUserDefaultUILanguage).
using NARO_UILanguageSource_pfn = LANGID (*)(void);
void NARO_Util_SetUILanguageSource (NARO_UILanguageSource_pfn source);
