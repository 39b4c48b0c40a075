// Clipboard readers for pasting (see pela_clipboard_read.h).
#include "pela_clipboard_read.h"

#include <wincodec.h>

#include <cstring>

#include "pela_paths.h"
#include "pela_state.h"
#include "pela_viewer.h"
#include <utility/naro_imgui/naro_imgui_droptarget.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_replace_file.h>

namespace
{
  // Turns clipboard text, HTML, dropped files, PNG data and bitmaps into strings, or into files in
  // the temporary folder whose path is left for the viewer to open. Each reader locks one format
  // through _ClipboardBlock and hands pointer and size to code that knows nothing of the
  // clipboard. A bitmap passes through three steps: its layout is checked and measured, its pixels
  // are copied by that layout, and the result is saved as TIFF. The copy step does no bounds
  // checks of its own, so it depends on the layout having been accepted for the same block.
  constexpr uint8_t  _PNG_SIGNATURE [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
  constexpr size_t   _DIB_HEADER_MIN    = 40;   // BITMAPINFOHEADER
  // 40 header bytes plus three 4-byte masks.
  constexpr size_t   _DIB_V4_MASKS_MIN  = 52;   // headers from here on carry their masks
  constexpr size_t   _DIB_MASKS_BYTES   = 12;
  // Masks apply to little-endian words, so red at 0x00FF0000 means the bytes lie in memory as
  // blue, green, red, alpha.
  constexpr uint32_t _MASK_R_BGRA = 0x00FF0000, _MASK_G = 0x0000FF00, _MASK_B_BGRA = 0x000000FF;

  // Copied with memcpy because a field inside the block need not be aligned for its type.
  uint32_t _U32 (const uint8_t* p) { uint32_t v; std::memcpy (&v, p, 4); return v; }
  int32_t  _I32 (const uint8_t* p) { int32_t  v; std::memcpy (&v, p, 4); return v; }
  uint16_t _U16 (const uint8_t* p) { uint16_t v; std::memcpy (&v, p, 2); return v; }

  // Returns the same layout so that a failed check can be one return statement. Fields read before
  // the failure stay filled in.
  PELA_DIBLayout_s& _Fail (PELA_DIBLayout_s& l, bool warning, std::string message)
  {
    l.ok      = false;
    l.warning = warning;
    l.message = std::move (message);
    return l;
  }

  // One clipboard format's global block, locked for the reader; unlocked when it goes.
  class _ClipboardBlock
  {
  public:
    // Format 0 or a failed step leaves the block empty, with null data and 0 bytes. The handle
    // stays the clipboard's property, so it is unlocked later but not freed.
    explicit _ClipboardBlock (UINT format)
    {
      if (format == 0)
        return;
      m_handle = GetClipboardData (format);
      if (m_handle == nullptr)
        return;
      m_data = GlobalLock (m_handle);
      // GlobalSize can be larger than what the writer asked for, so the size is an upper limit and
      // not the exact length of the content.
      if (m_data != nullptr)
        m_bytes = GlobalSize (m_handle);
    }
    ~_ClipboardBlock (void)
    {
      if (m_data != nullptr)
        GlobalUnlock (m_handle);
    }
    // A copy would unlock the same handle a second time.
    _ClipboardBlock (const _ClipboardBlock&) = delete;
    _ClipboardBlock& operator= (const _ClipboardBlock&) = delete;

    const void* data  (void) const { return m_data; }
    size_t      bytes (void) const { return m_bytes; }

  private:
    HANDLE m_handle = nullptr;
    void*  m_data   = nullptr;
    size_t m_bytes  = 0;
  };

  std::wstring _TempFile (const wchar_t* name)
  {
    return PELA_Paths::GetInstance () [PELA_PATH_TEMP] + name;
  }
}

// ---- Block rules ----------------------------------------------------------------------

bool PELA_Clipboard_HasPNGSignature (const void* data, size_t bytes)
{
  // The length test comes first, so a short block is not read past its end.
  return data != nullptr && bytes >= sizeof (_PNG_SIGNATURE) && std::memcmp (data, _PNG_SIGNATURE, sizeof (_PNG_SIGNATURE)) == 0;
}

const char* PELA_Clipboard_CompressionName (uint32_t compression)
{
  static constexpr const char* _names [] = { "BI_RGB", "BI_RLE8", "BI_RLE4", "BI_BITFIELDS", "BI_JPEG", "BI_PNG" };
  return compression < 6 ? _names [compression] : "Unknown";
}

PELA_DIBLayout_s PELA_Clipboard_ReadDIBLayout (const void* data, size_t bytes)
{
  PELA_DIBLayout_s l;
  const uint8_t* p = static_cast<const uint8_t*> (data);
  if (p == nullptr || bytes < _DIB_HEADER_MIN)
    return _Fail (l, false, "Clipboard bitmap is too small to hold a bitmap header (" + std::to_string (bytes) + " bytes)!");

  l.headerSize  = _I32 (p);
  l.width       = _I32 (p + 4);
  l.height      = _I32 (p + 8);
  l.bits        = _U16 (p + 14);
  l.compression = _U32 (p + 16);
  const uint32_t colorsUsed = _U32 (p + 32);
  LOG_VERBOSE << "Clipboard bitmap: " << l.width << "x" << l.height << ", " << l.bits << " bpp, " << l.headerSize
              << " byte header, " << bytes << " bytes in total, compression: " << PELA_Clipboard_CompressionName (l.compression);

  // The signed comparison rejects negative sizes before the cast to unsigned. From here on the
  // header is known to lie inside the block.
  if (l.headerSize < static_cast<int32_t> (_DIB_HEADER_MIN) || static_cast<uint64_t> (l.headerSize) > bytes)
    return _Fail (l, false, "Clipboard bitmap has an invalid header size!");
  if (l.compression != BI_RGB && l.compression != BI_BITFIELDS)
    return _Fail (l, true, "Clipboard bitmap uses an unsupported compression!");
  // 24-bit pixels are taken only without masks; the copy step assumes blue, green, red for them.
  if (!(l.bits == 32 || (l.bits == 24 && l.compression == BI_RGB)))
    return _Fail (l, true, "Clipboard bitmap uses an unsupported bit depth!");
  // A negative height is valid and means top-down rows. A positive width also ensures the stride
  // below is not zero, so dividing by it is allowed.
  if (l.width <= 0 || l.height == 0)
    return _Fail (l, false, "Clipboard bitmap has invalid dimensions!");
  // INT_MIN has no positive twin in 32 bits.
  l.rows = l.height < 0 ? static_cast<uint64_t> (-static_cast<int64_t> (l.height)) : static_cast<uint64_t> (l.height);

  const uint64_t header = static_cast<uint64_t> (l.headerSize);
  uint32_t red = _MASK_R_BGRA, green = _MASK_G, blue = _MASK_B_BGRA;
  uint64_t offset = header;
  if (l.compression == BI_BITFIELDS)
  {
    // A short header has its masks right behind it, and they push the colour table and pixels 12
    // bytes further.
    if (header < _DIB_V4_MASKS_MIN)
    {
      if (bytes - header < _DIB_MASKS_BYTES)
        return _Fail (l, false, "Clipboard bitmap is too small to hold its color masks!");
      red   = _U32 (p + header);
      green = _U32 (p + header + 4);
      blue  = _U32 (p + header + 8);
      offset += _DIB_MASKS_BYTES;
    }
    else
    {
      red   = _U32 (p + 40);
      green = _U32 (p + 44);
      blue  = _U32 (p + 48);
      // Some writers repeat the masks after a header that already has them.
      if (bytes - header >= _DIB_MASKS_BYTES && _U32 (p + header) == red && _U32 (p + header + 4) == green &&
          _U32 (p + header + 8) == blue)
        offset += _DIB_MASKS_BYTES;
    }
  }

  // Even 24 and 32-bit bitmaps may list palette colours. They are not used, but the pixels start
  // after them. In 64 bits, the count times 4 cannot wrap.
  const uint64_t table = static_cast<uint64_t> (colorsUsed) * 4;
  // The earlier checks keep offset no larger than bytes, so this subtraction cannot go below zero.
  if (bytes - offset < table)
    return _Fail (l, false, "Clipboard bitmap has an invalid color table size!");
  offset += table;

  // Rows are padded to whole 4-byte units. For 24 bits and width 5: (120 + 31) / 32 = 4, times 4
  // gives 16 bytes for 15 bytes of pixels.
  l.stride = ((static_cast<uint64_t> (l.bits) * static_cast<uint64_t> (l.width) + 31) / 32) * 4;
  const uint64_t room = bytes - offset;
  // stride < 2^33 and rows <= 2^31: the product fits 64 bits, the division test needs none.
  if (l.rows > room / l.stride)
    return _Fail (l, false, "Clipboard bitmap is smaller than its dimensions require (" + std::to_string (bytes) +
                              " bytes available, " + std::to_string (offset + l.stride * l.rows) + " bytes needed)!");
  l.pixelOffset = offset;

  // Only the colour masks choose the format, the alpha mask is not looked at. Red and blue
  // exchanged gives the RGBA format; other arrangements are refused.
  if (l.bits == 24)
    l.format = DXGI_FORMAT_B8G8R8X8_UNORM;
  else if (red == _MASK_R_BGRA && green == _MASK_G && blue == _MASK_B_BGRA)
    l.format = DXGI_FORMAT_B8G8R8A8_UNORM;
  else if (red == _MASK_B_BGRA && green == _MASK_G && blue == _MASK_R_BGRA)
    l.format = DXGI_FORMAT_R8G8B8A8_UNORM;
  else
    return _Fail (l, true, "Clipboard bitmap uses unsupported color masks!");
  l.ok = true;
  return l;
}

// Takes no block size: data must be the very block the layout was read from, still locked.
HRESULT PELA_Clipboard_DIBToImage (const void* data, const PELA_DIBLayout_s& l, DirectX::ScratchImage& image)
{
  if (data == nullptr || !l.ok)
    return E_INVALIDARG;
  HRESULT hr = image.Initialize2D (l.format, static_cast<size_t> (l.width), static_cast<size_t> (l.rows), 1, 1);
  if (FAILED (hr))
    return hr;
  const DirectX::Image* dst = image.GetImage (0, 0, 0);
  const uint8_t* pixels = static_cast<const uint8_t*> (data) + l.pixelOffset;
  const size_t width  = static_cast<size_t> (l.width);
  const size_t rows   = static_cast<size_t> (l.rows);
  const size_t stride = static_cast<size_t> (l.stride);
  // The sign of the stored height gives the row order; rows holds only its absolute value.
  const bool bottomUp = l.height > 0;

  bool forceOpaque = false;
  if (l.bits == 32)
  {
    // Many writers leave the fourth byte at zero, which would make the whole image invisible if
    // read as alpha. One non-zero byte is enough to keep the alpha as it is, so the scan stops
    // there.
    bool anyAlpha = false;
    for (size_t y = 0; y < rows && !anyAlpha; ++y)
    {
      const uint8_t* row = pixels + y * stride;
      for (size_t x = 0; x < width && !anyAlpha; ++x)
        anyAlpha = row [x * 4 + 3] != 0;
    }
    forceOpaque = !anyAlpha;
    if (forceOpaque)
      LOG_VERBOSE << "Clipboard bitmap has an all-zero alpha channel; treating it as opaque.";
  }

  for (size_t i = 0; i < rows; ++i)
  {
    // Bottom-up with 3 rows: output row 0 reads source row 2, and row 2 reads source row 0.
    const uint8_t* src = pixels + (bottomUp ? rows - 1 - i : i) * stride;
    // The image has its own row pitch. A 24-bit row of width 5 takes 16 bytes in the source but
    // needs 20 here.
    uint8_t* out = dst->pixels + i * dst->rowPitch;
    if (l.bits == 32)
    {
      std::memcpy (out, src, width * 4);
      if (forceOpaque)
        for (size_t x = 0; x < width; ++x)
          out [x * 4 + 3] = 255;
    }
    else
      for (size_t x = 0; x < width; ++x)
      {
        out [x * 4 + 0] = src [x * 3 + 0];
        out [x * 4 + 1] = src [x * 3 + 1];
        out [x * 4 + 2] = src [x * 3 + 2];
        out [x * 4 + 3] = 255;
      }
  }
  return S_OK;
}

std::wstring PELA_Clipboard_DecodeText (std::string_view bytes)
{
  return NARO_DragDrop_ReadUTF8OrAnsiText (bytes.data (), bytes.size ());
}

bool PELA_Clipboard_SavePNGBlock (const void* data, size_t bytes, const std::wstring& path)
{
  // Only the signature is checked; the rest of the PNG is written as it came, without being
  // decoded.
  if (!PELA_Clipboard_HasPNGSignature (data, bytes))
  {
    LOG_WARNING << "Clipboard PNG data does not start with a PNG signature!";
    return false;
  }
  if (!NARO_Util_ReplaceFile (path, data, bytes))
  {
    LOG_ERROR << "Failed to save the clipboard PNG to " << path;
    return false;
  }
  // Set only once the file is in place, so a failed save leaves the former path alone.
  PELA_Viewer ().path_to_open = path;
  LOG_VERBOSE << "Successfully received and saved PNG data (" << bytes << " bytes) from the clipboard!";
  return true;
}

DirectX::Image PELA_Clipboard_SaveDIBBlock (const void* data, size_t bytes, const std::wstring& path, bool* saved)
{
  // Cleared first, so that each early return reports a failed save.
  if (saved != nullptr)
    *saved = false;
  const PELA_DIBLayout_s layout = PELA_Clipboard_ReadDIBLayout (data, bytes);
  if (!layout.ok)
  {
    if (layout.warning)
      LOG_WARNING << layout.message;
    else
      LOG_ERROR << layout.message;
    return { };
  }
  DirectX::ScratchImage image;
  if (FAILED (PELA_Clipboard_DIBToImage (data, layout, image)))
  {
    LOG_ERROR << "Failed to allocate memory for the clipboard bitmap!";
    return { };
  }
  // Copies the description only; its pixel pointer still refers to memory owned by the local
  // image.
  DirectX::Image description = *image.GetImage (0, 0, 0);
  // The flag writes sRGB metadata even though the pixel format is a plain UNORM one.
  if (FAILED (DirectX::SaveToWICFile (description, DirectX::WIC_FLAGS_FORCE_SRGB, GUID_ContainerFormatTiff, path.c_str ())))
    LOG_ERROR << "Failed to save the clipboard bitmap to " << path;
  else
  {
    PELA_Viewer ().path_to_open = path;
    if (saved != nullptr)
      *saved = true;
    LOG_VERBOSE << "Successfully received and saved image data from the clipboard!";
  }
  // The image frees its pixels on return, so the pointer must not leave this function.
  description.pixels = nullptr;
  return description;
}

// ---- Readers ----------------------------------------------------------------------------

std::string NARO_Util_GetClipboardTextA (void)
{
  _ClipboardBlock block (CF_TEXT);
  if (block.data () == nullptr)
    return { };
  const char* text = static_cast<const char*> (block.data ());
  // Stops at a terminator or at the block's end, whichever comes first, so a missing terminator
  // does no harm.
  return std::string (text, strnlen (text, block.bytes ()));
}

std::wstring NARO_Util_GetClipboardTextW (void)
{
  _ClipboardBlock block (CF_UNICODETEXT);
  return NARO_DragDrop_ReadUnicodeText (block.data (), block.bytes ());
}

std::string NARO_Util_GetClipboardHTML (void)
{
  // The format number comes from PELA_State; while it is 0 the block stays empty and so does the
  // result.
  _ClipboardBlock block (PELA_State ().cfHTML);
  if (block.data () == nullptr)
    return { };
  const char* text = static_cast<const char*> (block.data ());
  return std::string (text, strnlen (text, block.bytes ()));
}

std::wstring NARO_Util_GetClipboardHDrop (void)
{
  _ClipboardBlock block (CF_HDROP);
  std::wstring file;
  // The helper's return value is not used: file starts empty, and whatever it holds afterwards is
  // the answer.
  NARO_DragDrop_FirstDroppedFile (block.data (), block.bytes (), file);
  return file;
}

bool NARO_Util_GetClipboardPNGData (void)
{
  _ClipboardBlock block (PELA_State ().cfPNG);
  if (block.data () == nullptr)
    return false;
  // The block is a local object, so the memory stays locked until the file has been written.
  return PELA_Clipboard_SavePNGBlock (block.data (), block.bytes (), _TempFile (PELA_PASTE_PNG_NAME));
}

DirectX::Image NARO_Util_GetClipboardBitmapData (void)
{
  // Windows derives this format from CF_DIB and CF_BITMAP when a program supplied only those, so
  // one request covers all three.
  _ClipboardBlock block (CF_DIBV5);
  if (block.data () == nullptr)
    return { };
  return PELA_Clipboard_SaveDIBBlock (block.data (), block.bytes (), _TempFile (PELA_PASTE_TIFF_NAME), nullptr);
}
