// Readers of clipboard content for pasting: text, HTML, the first dropped file, PNG data
// and device-independent bitmaps.  The NARO_Util_GetClipboard* readers expect the caller
// to hold the clipboard open; they never open or close it.  Everything another process
// put on the clipboard is bounded by its block's size (GlobalSize), never by a
// terminator or a header field alone.
//
// The block rules (signature check, bitmap layout, bitmap to pixels) are pure functions
// over bytes, so tests feed them hand-built blocks.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <utility/ov_image/ov_image.h>

// ---- Block rules ------------------------------------------------------------------------

constexpr const wchar_t* PELA_PASTE_PNG_NAME  = L"paste.png";
constexpr const wchar_t* PELA_PASTE_TIFF_NAME = L"paste.tiff";

// Whether the block starts with the 8-byte PNG signature.
bool PELA_Clipboard_HasPNGSignature (const void* data, size_t bytes);

// The layout of a CF_DIB/CF_DIBV5 block as the bitmap reader accepts it.  ok false:
// message is the log text and warning says at which level (else error).
struct PELA_DIBLayout_s
{
  bool        ok          = false;
  bool        warning     = false;
  std::string message;
  int32_t     headerSize  = 0;
  int32_t     width       = 0;
  int32_t     height      = 0;   // as stored: positive bottom-up, negative top-down
  int         bits        = 0;
  uint32_t    compression = 0;
  uint64_t    rows        = 0;   // |height|
  uint64_t    stride      = 0;
  uint64_t    pixelOffset = 0;   // from the start of the block
  DXGI_FORMAT format      = DXGI_FORMAT_UNKNOWN;
};
// "BI_RGB", "BI_RLE8" ... "BI_PNG", else "Unknown".
const char* PELA_Clipboard_CompressionName (uint32_t compression);
// Reads and checks the header, masks, colour table and pixel room.  Sizes are computed in
// 64 bits: a crafted width or height cannot wrap the room check.
PELA_DIBLayout_s PELA_Clipboard_ReadDIBLayout (const void* data, size_t bytes);
// The pixels of an accepted layout as one image, top row first: 24 bits gain an opaque
// fourth byte, an all-zero alpha channel becomes opaque, other alpha is kept.
HRESULT PELA_Clipboard_DIBToImage (const void* data, const PELA_DIBLayout_s& layout, DirectX::ScratchImage& image);

// CF_TEXT bytes (up to a terminator or the end) as wide text: UTF-8 when they are valid
// UTF-8, otherwise in the ANSI code page.
std::wstring PELA_Clipboard_DecodeText (std::string_view bytes);

// ---- Readers (clipboard held open by the caller) -------------------------------------

std::string  NARO_Util_GetClipboardTextA (void);
std::wstring NARO_Util_GetClipboardTextW (void);
// The complete "HTML Format" text, header lines included.
std::string  NARO_Util_GetClipboardHTML  (void);
// The first file of CF_HDROP, at most 259 characters.
std::wstring NARO_Util_GetClipboardHDrop (void);
// Writes the "PNG" block to paste.png in the temporary folder and makes it the pending
// open path.
bool         NARO_Util_GetClipboardPNGData (void);
// Writes CF_DIBV5 to paste.tiff in the temporary folder and makes it the pending open
// path; the description of the image (pixels null), all zero on failure.  A failed
// TIFF save still returns the description: the caller decides by the pending path.
DirectX::Image NARO_Util_GetClipboardBitmapData (void);

// Writes a PNG block to the file (through ".tmp"); the rules and log lines of
// NARO_Util_GetClipboardPNGData without the clipboard.
bool PELA_Clipboard_SavePNGBlock (const void* data, size_t bytes, const std::wstring& path);
// The bitmap reader without the clipboard: layout, pixels and the TIFF at path.
DirectX::Image PELA_Clipboard_SaveDIBBlock (const void* data, size_t bytes, const std::wstring& path, bool* saved);
