// Executable icons as files (see naro_exe_icons.h).
#include "naro_exe_icons.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <gdiplus.h>

#include "naro_replace_file.h"
#include "naro_util_system.h"
#include "naro_util_text.h"
#include "../ov_log/ov_log.h"

namespace gp = Gdiplus::DllExports;

// ---- Pure readers and writers ------------------------------------------------------

static uint32_t _BE32 (const uint8_t* p) { return (uint32_t (p [0]) << 24) | (uint32_t (p [1]) << 16) | (uint32_t (p [2]) << 8) | p [3]; }
static uint16_t _LE16 (const uint8_t* p) { return static_cast<uint16_t> (p [0] | (p [1] << 8)); }
// A size byte cannot hold 256, so the icon formats store it as 0.
static uint16_t _IconDim (uint8_t b)     { return b == 0 ? 256 : b; }

// A PNG opens with its 8-byte signature, then 4 bytes of chunk length and 4 of chunk type, so the
// width lies at 16 and the height at 20, both big-endian; hence the 24 bytes needed. The longer
// side is returned, or 0 when the signature or length does not fit.
uint32_t NARO_Util_PngSizeFromHeader (const uint8_t* data, size_t size)
{
  static const uint8_t signature [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
  if (data == nullptr || size < 24 || std::memcmp (data, signature, 8) != 0)
    return 0;
  return std::max (_BE32 (data + 16), _BE32 (data + 20));
}

uint16_t NARO_Util_LargestIcoEntry (const uint8_t* data, size_t size)
{
  if (data == nullptr || size < 6 || _LE16 (data) != 0 || _LE16 (data + 2) != 1)
    return 0;
  const uint16_t count = _LE16 (data + 4);
  uint16_t largest = 0;
  // Entry i ends at 6 + 16 * (i + 1), which is 22 + 16 * i. Entries cut off by the end of the data
  // are left out: with count 10 but 38 bytes, entries 0 and 1 are read.
  for (size_t i = 0; i < count && 22 + 16 * i <= size; ++i)
  {
    const uint8_t* e = data + 6 + 16 * i;
    largest = std::max ({ largest, _IconDim (e [0]), _IconDim (e [1]) });
  }
  return largest;
}

// The resource form of the icon directory has the same 6-byte head, but its entries take 14 bytes,
// ending in a 2-byte resource id where the file form has a 4-byte offset. Entry 0 therefore ends
// at 20.
uint16_t NARO_Util_LargestGroupIconEntry (const uint8_t* data, size_t size)
{
  if (data == nullptr || size <= 5)
    return 0;
  const uint16_t count = _LE16 (data + 4);
  uint16_t largest = 0;
  for (size_t i = 0; i < count && 20 + 14 * i <= size; ++i)
  {
    const uint8_t* e = data + 6 + 14 * i;
    largest = std::max ({ largest, _IconDim (e [0]), _IconDim (e [1]) });
  }
  return largest;
}

// Rows of a DIB are padded to whole 32-bit words: 33 pixels at 24 bits are 792 bits, (792 + 31) /
// 32 = 25 words, so 100 bytes for 99 of data.
uint32_t NARO_Util_DibRowBytes (uint32_t depth, uint32_t width)
{
  return ((depth * width + 31) / 32) * 4;
}

template <typename T>
static void _Put (std::vector<uint8_t>& out, T v)
{
  const auto* p = reinterpret_cast<const uint8_t*> (&v);
  out.insert (out.end (), p, p + sizeof (T));
}

// Lays out one image: 6-byte file head, 16-byte entry, bitmap header, colour table, colour rows,
// mask rows. header.biHeight must come in as the height of the picture alone. The bytes are
// appended, while the image offset counts from the start of the file, so out must be empty on
// entry.
void NARO_Util_BuildIcoFile (BITMAPINFOHEADER header, WORD depth, const std::vector<uint8_t>& colourTable,
                             const std::vector<uint8_t>& colourBits, const std::vector<uint8_t>& maskBits,
                             std::vector<uint8_t>& out)
{
  const uint32_t headerSize = static_cast<uint32_t> (sizeof (BITMAPINFOHEADER) + colourTable.size ());
  const uint32_t bitsSize   = static_cast<uint32_t> (colourBits.size () + maskBits.size ());

  _Put<uint16_t> (out, 0);   // reserved
  _Put<uint16_t> (out, 1);   // icon
  _Put<uint16_t> (out, 1);   // one image
  _Put<uint8_t>  (out, static_cast<uint8_t> (header.biWidth  & 0xFF));
  _Put<uint8_t>  (out, static_cast<uint8_t> (header.biHeight & 0xFF));
  _Put<uint8_t>  (out, depth == 4 ? 16 : 0);
  _Put<uint8_t>  (out, 0);
  _Put<uint16_t> (out, 1);   // planes
  _Put<uint16_t> (out, depth);
  _Put<uint32_t> (out, headerSize + bitsSize);
  _Put<uint32_t> (out, NARO_ICO_DIRECTORY_SIZE);

  // Done after the directory entry has taken the plain height: a 48-pixel icon gets 48 there and
  // 96 here.
  header.biHeight     *= 2;   // colour and mask stacked
  header.biBitCount    = depth;
  header.biCompression = BI_RGB;
  header.biSizeImage   = bitsSize;
  _Put (out, header);
  out.insert (out.end (), colourTable.begin (), colourTable.end ());
  out.insert (out.end (), colourBits.begin (),  colourBits.end ());
  out.insert (out.end (), maskBits.begin (),    maskBits.end ());
}

// ---- GDI+ --------------------------------------------------------------------------

bool NARO_UtilInt_StartGdiplus (void)
{
  static std::once_flag once;
  static bool started = false;
  std::call_once (once, [] {
    // Never shut down: icons may be made from any thread until the process ends.
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    started = Gdiplus::GdiplusStartup (&token, &input, nullptr) == Gdiplus::Ok;
    if (!started)
      LOG_ERROR << "Failed to start GDI+!";
  });
  return started;
}

// Looks up the PNG encoder once and keeps the answer, found or not. GDI+ must be running by the
// first call, or the lookup fails for the rest of the process.
static bool _PngEncoder (CLSID& clsid)
{
  static std::once_flag once;
  static bool  found = false;
  static CLSID encoder = { };
  std::call_once (once, [] {
    UINT count = 0, bytes = 0;
    if (gp::GdipGetImageEncodersSize (&count, &bytes) != Gdiplus::Ok || count == 0 || bytes == 0)
      return;
    // Sized in bytes, not by count: the MimeType strings the entries point to lie in the same
    // buffer, behind the entries. The class id is copied out before the buffer goes.
    std::vector<uint8_t> buffer (bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*> (buffer.data ());
    if (gp::GdipGetImageEncoders (count, bytes, codecs) != Gdiplus::Ok)
      return;
    for (UINT i = 0; i < count; ++i)
      if (codecs [i].MimeType != nullptr && wcscmp (codecs [i].MimeType, L"image/png") == 0)
      {
        encoder = codecs [i].Clsid;
        found   = true;
        return;
      }
  });
  clsid = encoder;
  return found;
}

// ---- Files -------------------------------------------------------------------------

static void _CreateParentFolders (const std::wstring& file)
{
  const size_t slash = file.find_last_of (L"\\/");
  if (slash == std::wstring::npos || slash == 0)
    return;
  const std::wstring parent = file.substr (0, slash);
  if (GetFileAttributesW (parent.c_str ()) == INVALID_FILE_ATTRIBUTES)
    SHCreateDirectoryExW (nullptr, parent.c_str (), nullptr);
}

static ULONGLONG _Ticks (const FILETIME& ft) { return (ULONGLONG (ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

static bool _StampWriteTime (const std::wstring& target, const FILETIME& writeTime)
{
  HANDLE file = CreateFileW (target.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const BOOL ok = SetFileTime (file, nullptr, nullptr, &writeTime);
  CloseHandle (file);
  return ok != FALSE;
}

// Keeps target as a PNG of the source's icon, with the source's write time as the mark that it is
// up to date. A matching stamp ends the call at once; otherwise the icon is extracted unless the
// present PNG is already as large as the source's icon, capped at NARO_ICON_MAX_EXTRACT. When the
// source cannot be read or extraction fails, an older target still counts as success.
bool NARO_Util_SaveExtractExeIcon (std::wstring source, std::wstring target)
{
  const bool targetExists = PathFileExistsW (target.c_str ()) != FALSE;
  WIN32_FILE_ATTRIBUTE_DATA src = { };
  if (!GetFileAttributesExW (source.c_str (), GetFileExInfoStandard, &src))
    return targetExists;
  const FILETIME sourceWrite = src.ftLastWriteTime;

  uint32_t existingSize = 0;
  if (targetExists)
  {
    WIN32_FILE_ATTRIBUTE_DATA dst = { };
    if (GetFileAttributesExW (target.c_str (), GetFileExInfoStandard, &dst))
    {
      // The ticks are unsigned, so the smaller is taken from the larger; a - b with a below b
      // would wrap to a huge value. A window is used instead of equality because a file system may
      // store times more coarsely than they were set.
      const ULONGLONG a = _Ticks (sourceWrite), b = _Ticks (dst.ftLastWriteTime);
      if ((a > b ? a - b : b - a) <= NARO_ICON_STAMP_WINDOW)
        return true;
    }
    HANDLE file = CreateFileW (target.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
      uint8_t head [24] = { };
      DWORD read = 0;
      if (ReadFile (file, head, sizeof (head), &read, nullptr) && read == sizeof (head))
        existingSize = NARO_Util_PngSizeFromHeader (head, read);
      CloseHandle (file);
    }
  }

  if (!(targetExists && existingSize >= NARO_ICON_MAX_EXTRACT))
  {
    uint32_t size = NARO_Util_GetLargestIconSize (source);
    if (size < 1)
      size = NARO_ICON_DEFAULT_SIZE;
    size = std::min (size, NARO_ICON_MAX_EXTRACT);

    // With a 64-pixel source icon, a 48-pixel PNG is extracted anew, while a 64-pixel one is kept
    // and just stamped.
    if (!(targetExists && existingSize >= size) && !NARO_Util_SaveExtractExeIconEx (source, target, size))
      return targetExists;
  }

  // The stamp spares the next call this work; if stamping fails, that call merely goes through the
  // checks again.
  _StampWriteTime (target, sourceWrite);
  return true;
}

static bool _EndsWithI (const std::wstring& s, const wchar_t* suffix)
{
  const size_t n = wcslen (suffix);
  return s.size () >= n && _wcsicmp (s.c_str () + s.size () - n, suffix) == 0;
}

bool NARO_Util_SaveExtractExeIconEx (std::wstring source, std::wstring target, uint32_t size)
{
  _CreateParentFolders (target);

  HICON icon = nullptr;
  // The low word is the large icon's size and the high word the small one's; the mask leaves the
  // latter 0, as no small icon is asked for. S_FALSE passes FAILED but means that no icon was
  // found, so it is tested by itself.
  const HRESULT hr = NARO_Util_SHDefExtractIcon (source.c_str (), 0, 0, &icon, nullptr, size & 0xFFFF);
  if (FAILED (hr) || hr == S_FALSE || icon == nullptr)
  {
    if (icon != nullptr)
      DestroyIcon (icon);
    // An executable without an icon of its own may have one lying beside it.
    if (_EndsWithI (source, L".exe"))
    {
      // "game.exe" becomes "game.ico" and goes back through the full check, which measures that
      // file's own entries. The .ico name fails the test above, so the fallback cannot repeat
      // itself. The inner call stamps target with the .ico's time; an outer
      // NARO_Util_SaveExtractExeIcon then puts the executable's time over it.
      source.replace (source.size () - 4, 4, L".ico");
      return NARO_Util_SaveExtractExeIcon (source, target);
    }
    return false;
  }

  CLSID png = { };
  if (!NARO_UtilInt_StartGdiplus ())
  {
    DestroyIcon (icon);
    return false;
  }
  if (!_PngEncoder (png))
  {
    LOG_ERROR << "The PNG encoder is not installed.";
    DestroyIcon (icon);
    return false;
  }

  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  Gdiplus::GpBitmap* bitmap = nullptr;
  // GDI+ does not copy the pixels handed to it: the vector must stay alive and unresized until the
  // bitmap is disposed. The HICON route serves icons whose colour bitmap cannot be read, such as
  // monochrome ones.
  if (NARO_Util_IconToARGB (icon, width, height, pixels))
    gp::GdipCreateBitmapFromScan0 (width, height, width * 4, PixelFormat32bppARGB, reinterpret_cast<BYTE*> (pixels.data ()), &bitmap);
  else
    gp::GdipCreateBitmapFromHICON (icon, &bitmap);

  bool ok = false;
  if (bitmap != nullptr)
  {
    // Saved beside the target and then renamed over it, so a failed save leaves the old PNG whole
    // and a reader of target does not meet a half-written one.
    const std::wstring tmp = target + L".tmp";
    ok = gp::GdipSaveImageToFile (bitmap, tmp.c_str (), &png, nullptr) == Gdiplus::Ok;
    gp::GdipDisposeImage (bitmap);
    if (ok)
      ok = MoveFileExW (tmp.c_str (), target.c_str (), MOVEFILE_REPLACE_EXISTING) != FALSE;
    if (!ok)
      DeleteFileW (tmp.c_str ());
  }
  DestroyIcon (icon);
  return ok;
}

// A numeric id arrives as a fake pointer and becomes text, 101 as "#101", a form FindResourceW
// accepts. A real name is copied, as its pointer is not to be kept beyond the callback.
static BOOL CALLBACK _FirstGroupName (HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
  auto* out = reinterpret_cast<std::wstring*> (param);
  *out = IS_INTRESOURCE (name) ? L"#" + std::to_wstring (reinterpret_cast<uintptr_t> (name)) : std::wstring (name);
  return FALSE;   // the first group only
}

uint16_t NARO_Util_GetLargestIconSize (const std::wstring& path)
{
  if (path.size () > 3 && _EndsWithI (path, L".ico"))
  {
    HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return 0;
    uint8_t data [NARO_ICO_READ_LIMIT] = { };
    DWORD read = 0;
    const BOOL ok = ReadFile (file, data, sizeof (data), &read, nullptr);
    CloseHandle (file);
    return ok ? NARO_Util_LargestIcoEntry (data, read) : 0;
  }

  HMODULE module = LoadLibraryExW (path.c_str (), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr)
    return 0;
  std::wstring group;
  // Stopping after the first name makes this return FALSE even when a group was found, so an empty
  // string is the sign of failure instead.
  EnumResourceNamesW (module, RT_GROUP_ICON, _FirstGroupName, reinterpret_cast<LONG_PTR> (&group));

  uint16_t largest = 0;
  if (!group.empty ())
    if (HRSRC res = FindResourceW (module, group.c_str (), RT_GROUP_ICON))
      if (HGLOBAL loaded = LoadResource (module, res))
        largest = NARO_Util_LargestGroupIconEntry (static_cast<const uint8_t*> (LockResource (loaded)), SizeofResource (module, res));
  // The resource bytes lie in the mapped module, so they must be measured before this; the loaded
  // resource needs no release of its own.
  FreeLibrary (module);
  return largest;
}

// ---- Icon handles ------------------------------------------------------------------

// Reads a bitmap as 32-bit top-down pixels; false unless all rows were copied.
static bool _ReadBits32 (HDC dc, HBITMAP bitmap, int width, int height, std::vector<uint32_t>& out)
{
  BITMAPINFO bi = { };
  bi.bmiHeader.biSize        = sizeof (BITMAPINFOHEADER);
  bi.bmiHeader.biWidth       = width;
  // A negative height puts the top row first, the order GDI+ expects; 32-bit rows need no padding,
  // so pixel x, y is out [y * width + x].
  bi.bmiHeader.biHeight      = -height;
  bi.bmiHeader.biPlanes      = 1;
  bi.bmiHeader.biBitCount    = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  out.assign (static_cast<size_t> (width) * height, 0);
  return GetDIBits (dc, bitmap, 0, static_cast<UINT> (height), out.data (), &bi, DIB_RGB_COLORS) == height;
}

// Turns an icon into ARGB pixels, taking transparency from the alpha channel or, failing that,
// from the mask. GetIconInfo creates bitmaps the caller must delete, hence the single way out
// after it. A monochrome icon has no colour bitmap and gives false.
bool NARO_Util_IconToARGB (HICON icon, int& width, int& height, std::vector<uint32_t>& pixels)
{
  ICONINFO info = { };
  if (icon == nullptr || !GetIconInfo (icon, &info))
    return false;
  bool ok = false;
  BITMAP bm = { };
  if (info.hbmColor != nullptr && GetObjectW (info.hbmColor, sizeof (bm), &bm) && bm.bmWidth > 0 && bm.bmHeight > 0)
  {
    width  = bm.bmWidth;
    height = bm.bmHeight;
    HDC dc = GetDC (nullptr);
    if (_ReadBits32 (dc, info.hbmColor, width, height, pixels))
    {
      ok = true;
      // Icons without alpha leave the top byte 0 throughout, which taken as alpha would make the
      // whole picture invisible. One non-zero byte is enough for the channel to be used as it is.
      const bool hasAlpha = std::any_of (pixels.begin (), pixels.end (), [] (uint32_t p) { return (p & 0xFF000000u) != 0; });
      if (!hasAlpha)
      {
        std::vector<uint32_t> mask;
        const bool maskRead = info.hbmMask != nullptr && _ReadBits32 (dc, info.hbmMask, width, height, mask);
        for (size_t i = 0; i < pixels.size (); ++i)
        {
          // A set mask bit reads back as white and marks a transparent pixel. 0x00FF0000 becomes
          // 0xFFFF0000 under a clear bit and stays as it is under a set one; without a readable
          // mask every pixel turns opaque.
          const bool transparent = maskRead && (mask [i] & 0x00FFFFFFu) != 0;
          pixels [i] = transparent ? (pixels [i] & 0x00FFFFFFu) : (pixels [i] | 0xFF000000u);
        }
      }
    }
    ReleaseDC (nullptr, dc);
  }
  if (info.hbmColor != nullptr) DeleteObject (info.hbmColor);
  if (info.hbmMask  != nullptr) DeleteObject (info.hbmMask);
  return ok;
}

// Reads colours and mask through GDI and hands both to NARO_Util_BuildIcoFile. That is the last
// step and the first to touch out, so a failed read leaves out as it was.
bool NARO_Util_EncodeIconAsICO (HICON icon, WORD depth, std::vector<uint8_t>& out)
{
  ICONINFO info = { };
  if (icon == nullptr || !GetIconInfo (icon, &info))
    return false;
  HDC dc = CreateCompatibleDC (nullptr);
  bool ok = false;

  if (dc != nullptr && info.hbmColor != nullptr && info.hbmMask != nullptr)
  {
    BITMAPINFOHEADER colour = { };
    colour.biSize = sizeof (colour);
    if (GetDIBits (dc, info.hbmColor, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*> (&colour), DIB_RGB_COLORS) &&
        colour.biSizeImage != 0)
    {
      // An 8-bit image needs 256 colours of 4 bytes, 1024 in all; from 24 bits on, the pixels hold
      // their colours themselves.
      const uint32_t tableSize = depth < 24 ? 4u * (1u << depth) : 0u;
      const uint32_t width = static_cast<uint32_t> (std::abs (colour.biWidth));
      const uint32_t rows  = static_cast<uint32_t> (std::abs (colour.biHeight));
      const uint32_t bits  = NARO_Util_DibRowBytes (depth, width) * rows;
      colour.biBitCount    = depth;
      colour.biCompression = BI_RGB;
      colour.biSizeImage   = bits;

      // BITMAPINFO with room for the colour table GDI fills in after the header.
      std::vector<uint8_t> infoBuffer (sizeof (BITMAPINFOHEADER) + tableSize, 0);
      std::memcpy (infoBuffer.data (), &colour, sizeof (colour));
      std::vector<uint8_t> colourBits (bits, 0);
      if (GetDIBits (dc, info.hbmColor, 0, rows, colourBits.data (), reinterpret_cast<BITMAPINFO*> (infoBuffer.data ()),
                     DIB_RGB_COLORS) == static_cast<int> (rows))
      {
        // The mask: 1 bit per pixel in GDI's own header and size.
        struct { BITMAPINFOHEADER h; RGBQUAD table [2]; } mask = { };
        // The struct has room for two colours, since a 1-bit read writes two table entries and
        // BITMAPINFO declares just one.
        mask.h.biSize = sizeof (BITMAPINFOHEADER);
        if (GetDIBits (dc, info.hbmMask, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*> (&mask), DIB_RGB_COLORS) &&
            mask.h.biBitCount == 1 && mask.h.biSizeImage != 0)
        {
          const UINT maskRows = static_cast<UINT> (std::abs (mask.h.biHeight));
          std::vector<uint8_t> maskBits (mask.h.biSizeImage, 0);
          if (GetDIBits (dc, info.hbmMask, 0, maskRows, maskBits.data (), reinterpret_cast<BITMAPINFO*> (&mask),
                         DIB_RGB_COLORS) == static_cast<int> (maskRows))
          {
            const std::vector<uint8_t> table (infoBuffer.begin () + sizeof (BITMAPINFOHEADER), infoBuffer.end ());
            BITMAPINFOHEADER header;
            std::memcpy (&header, infoBuffer.data (), sizeof (header));
            NARO_Util_BuildIcoFile (header, depth, table, colourBits, maskBits, out);
            ok = true;
          }
        }
      }
    }
  }

  if (dc != nullptr)            DeleteDC (dc);
  if (info.hbmColor != nullptr) DeleteObject (info.hbmColor);
  if (info.hbmMask  != nullptr) DeleteObject (info.hbmMask);
  return ok;
}

// ---- Image to .ico -----------------------------------------------------------------

static bool _WriteAtomically (const std::wstring& target, const std::vector<uint8_t>& bytes)
{
  _CreateParentFolders (target);
  const naro_replace_s r = NARO_Util_ReplaceFileEx (
    target, std::string_view (reinterpret_cast<const char*> (bytes.data ()), bytes.size ()), false, true);
  if (r.result == NARO_Replace_OpenFailed)
  {
    LOG_ERROR << "Failed to create the icon " << target << ": " << NARO_Util_GetErrorAsWStr (r.error);
    return false;
  }
  if (r.result != NARO_Replace_Done)
  {
    LOG_ERROR << "Failed to write the icon " << target << ": " << NARO_Util_GetErrorAsWStr (r.error);
    return false;
  }
  LOG_VERBOSE << "Wrote " << bytes.size () << " bytes to " << target;
  return true;
}

// Draws the image, scaled to a square, on a new bitmap, makes an icon of that and encodes it. A
// null or empty source goes to the loader like any path, so it fails there and is logged.
bool NARO_Util_SaveImageAsICO (const wchar_t* source, const wchar_t* target)
{
  if (!NARO_UtilInt_StartGdiplus ())
    return false;
  const std::wstring src = (source != nullptr) ? source : L"";
  const std::wstring dst = (target != nullptr) ? target : L"";

  Gdiplus::GpImage* image = nullptr;
  const Gdiplus::GpStatus load = gp::GdipLoadImageFromFile (src.c_str (), &image);
  if (load != Gdiplus::Ok)
  {
    const bool missing = !src.empty () && !PathFileExistsW (src.c_str ());
    LOG_ERROR << "Failed to load the source image for the icon " << dst << ": " << (src.empty () ? L"(no image given)" : src)
              << " (GDI+ status " << static_cast<int> (load) << (missing ? "; the file does not exist)" : ")");
    if (image != nullptr)
      gp::GdipDisposeImage (image);
    return false;
  }

  bool ok = false;
  Gdiplus::GpBitmap*   bitmap   = nullptr;
  Gdiplus::GpGraphics* graphics = nullptr;
  HICON icon = nullptr;
  const INT side = static_cast<INT> (NARO_ICO_CONVERT_SIZE);
  if (gp::GdipCreateBitmapFromScan0 (side, side, 0, PixelFormat32bppARGB, nullptr, &bitmap) == Gdiplus::Ok)
  {
    // Drawing failures show as an empty icon, not as an error.
    if (gp::GdipGetImageGraphicsContext (bitmap, &graphics) == Gdiplus::Ok)
      gp::GdipDrawImageRectI (graphics, image, 0, 0, side, side);
    const Gdiplus::GpStatus made = gp::GdipCreateHICONFromBitmap (bitmap, &icon);
    if (made != Gdiplus::Ok)
      LOG_ERROR << "Failed to make an icon of " << src << " (GDI+ status " << static_cast<int> (made) << ").";
    else
    {
      std::vector<uint8_t> bytes;
      if (!NARO_Util_EncodeIconAsICO (icon, NARO_ICO_CONVERT_DEPTH, bytes))
        LOG_ERROR << "Failed to convert " << src << " to an icon (" << NARO_ICO_CONVERT_DEPTH << "-bit).";
      else
        ok = _WriteAtomically (dst, bytes);
    }
  }

  // Each handle is still null if its step was not reached. The graphics object draws on the bitmap
  // and so goes first.
  if (icon != nullptr)     DestroyIcon (icon);
  if (graphics != nullptr) gp::GdipDeleteGraphics (graphics);
  if (bitmap != nullptr)   gp::GdipDisposeImage (bitmap);
  // GDI+ holds the source file open until the image is disposed.
  gp::GdipDisposeImage (image);
  return ok;
}
