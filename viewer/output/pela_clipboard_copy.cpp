// Clipboard copy with delayed rendering (see pela_clipboard_copy.h).
#include "pela_clipboard_copy.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pela_capture.h"
#include "shell/pela_paths.h"
#include "shell/pela_settings.h"
#include "pela_tonemap.h"
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_clipboard.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_file_cleanup.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_shell_dialogs.h>
#include <utility/ov_utility/naro_util_text.h>

namespace
{
  // Where the path begins inside the CF_HDROP block, directly behind the header; a static_assert
  // below ties the number to the real structure size.
  constexpr UINT _DROPFILES_OFFSET = 20;  // sizeof (DROPFILES)

  bool _FormatDate (std::wstring& out)
  {
    wchar_t buf [PELA_DATE_TIME_CHARS] = { };
    // The result counts characters, and 0 means failure, including a text that does not fit the
    // buffer. out is then left untouched.
    if (GetDateFormatEx (LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buf, PELA_DATE_TIME_CHARS, nullptr) <= 0)
      return false;
    out = buf;
    return true;
  }
  bool _FormatTime (std::wstring& out)
  {
    wchar_t buf [PELA_DATE_TIME_CHARS] = { };
    if (GetTimeFormatEx (LOCALE_NAME_USER_DEFAULT, 0, nullptr, nullptr, buf, PELA_DATE_TIME_CHARS) <= 0)
      return false;
    out = buf;
    return true;
  }

  const PELA_ClipboardSeam_s _platform = { _FormatDate, _FormatTime, PELA_Clipboard_SaveSDR, PELA_Clipboard_SaveHDR,
                                           NARO_Util_FileExplorer_SelectFile };
  // The functions in use, swappable through PELA_Clipboard_SetSeam. Just the pointer is stored, so
  // a replacement seam must outlive its use.
  std::atomic<const PELA_ClipboardSeam_s*> _seam { &_platform };
  const PELA_ClipboardSeam_s& _S (void) { return *_seam.load (); }


  // Replaces the first occurrence of token; false when it is not there.
  void _ReplaceFirst (std::wstring& text, std::wstring_view token, const std::wstring& value)
  {
    const size_t at = text.find (token);
    if (at != std::wstring::npos)
      text.replace (at, token.size (), value);
  }

  // Keeps a value from adding folder levels to the path: a window title "A/B" becomes "A-B", while
  // separators written in the pattern itself still make subfolders.
  std::wstring _Hyphenated (std::wstring value)
  {
    std::replace (value.begin (), value.end (), L'/', L'-');
    std::replace (value.begin (), value.end (), L'\\', L'-');
    return value;
  }

  std::wstring _OrUnknown (const std::wstring& value) { return value.empty () ? std::wstring (L"unknown") : value; }

  void _CreateParentFolder (const std::wstring& path)
  {
    // The file name may contain subfolders from the pattern, so the parent is taken from the
    // finished path, not from the base folder. A path without a separator has nothing to create.
    const size_t slash = path.find_last_of (L"\\/");
    if (slash == std::wstring::npos)
      return;
    const std::wstring parent = path.substr (0, slash);
    const DWORD attributes = GetFileAttributesW (parent.c_str ());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      SHCreateDirectoryExW (nullptr, parent.c_str (), nullptr);  // a failure shows at the save
  }

  float _CursorMonitorWhite (void)
  {
    POINT pt = { };
    GetCursorPos (&pt);
    // With MONITOR_DEFAULTTONEAREST a point outside all displays still resolves to the closest
    // one.
    return NARO_Util_GetSDRWhiteLevel (MonitorFromPoint (pt, MONITOR_DEFAULTTONEAREST));
  }

  // Builds the memory for CF_HDROP: a DROPFILES header followed by a list holding one wide path.
  // The caller owns the block until SetClipboardData accepts it.
  HGLOBAL _DropFilesBlock (const std::wstring& path)
  {
    // The list ends with an extra null character after the path's own. For a path of 10
    // characters: 20 header + 20 path + 2 + 2 = 44 bytes.
    const size_t bytes = 2 * path.size () + 24;  // header, path, its terminator, the list's
    // The clipboard requires movable memory. Zero initialisation supplies both terminators, as
    // only the header and the path's characters are copied in.
    HGLOBAL block = GlobalAlloc (GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (block == nullptr)
      return nullptr;
    uint8_t* p = static_cast<uint8_t*> (GlobalLock (block));
    if (p == nullptr)
    {
      GlobalFree (block);
      return nullptr;
    }
    DROPFILES header = { };
    header.pFiles = _DROPFILES_OFFSET;
    header.pt     = { 0, 0 };
    header.fNC    = FALSE;
    // Tells the receiver that the list holds UTF-16 text; otherwise the path would be read as
    // ANSI.
    header.fWide  = TRUE;
    std::memcpy (p, &header, sizeof (header));
    std::memcpy (p + _DROPFILES_OFFSET, path.c_str (), path.size () * sizeof (wchar_t));
    GlobalUnlock (block);
    return block;
  }
}

static_assert (sizeof (DROPFILES) == 20, "DROPFILES is 20 bytes");

// ---- Record -----------------------------------------------------------------------------

PELA_ClipboardCopy& PELA_Clipboard_Waiting (void)
{
  static PELA_ClipboardCopy copy;
  return copy;
}

// ---- Rules ------------------------------------------------------------------------------

std::wstring PELA_Screenshot_FileName (const std::wstring& pattern, const PELA_CaptureData& c)
{
  // Works on the whole pattern in a fixed order: separators, names, date and time, then the
  // characters Windows forbids. With the pattern "Shots/<exe> <time>", the executable "a.exe" and
  // the time "12:30:05", the result is "Shots\a.exe 12.30.05.png".
  std::wstring name = pattern;
  std::replace (name.begin (), name.end (), L'/', L'\\');

  // The first non-empty name wins: custom, then product, then executable.
  const std::wstring& app = !c.customName.empty () ? c.customName : !c.productName.empty () ? c.productName : c.executableName;
  _ReplaceFirst (name, L"<app>", _Hyphenated (app));
  _ReplaceFirst (name, L"<pro>", _Hyphenated (_OrUnknown (c.productName)));
  _ReplaceFirst (name, L"<exe>", _Hyphenated (_OrUnknown (c.executableName)));
  _ReplaceFirst (name, L"<wnd>", _Hyphenated (_OrUnknown (c.windowTitle)));
  std::wstring value;
  // The formatter runs only when the token is present. If it fails the token stays, and the
  // clean-up below strips its brackets, leaving the plain word "date" in the name.
  if (name.find (L"<date>") != std::wstring::npos && _S ().formatDate != nullptr && _S ().formatDate (value))
    _ReplaceFirst (name, L"<date>", _Hyphenated (value));
  if (name.find (L"<time>") != std::wstring::npos && _S ().formatTime != nullptr && _S ().formatTime (value))
    _ReplaceFirst (name, L"<time>", _Hyphenated (value));

  // Must precede the removal below, which would otherwise delete the colons and run the digits of
  // a time together.
  std::replace (name.begin (), name.end (), L':', L'.');
  // wcschr also finds the terminator of its search string, so a null character would count as a
  // match without the ch != 0 test.
  name.erase (std::remove_if (name.begin (), name.end (), [] (wchar_t ch) { return wcschr (L":*?\"<>|", ch) != nullptr && ch != 0; }),
              name.end ());
  NARO_Util_TrimRightW (name);
  return name + L".png";
}

float PELA_Image_MaxLuminance (const DirectX::Image& image)
{
  // The tone mapper's statistics pass (row bands on the pool, the same luminance, the
  // maximum starting at 0 and passing over NaN): the GUI thread waits on it for a copy.
  PELA_HDR_LuminanceStats stats;
  // A failed measurement reads as 0, which is below every limit, so in Auto mode the image is then
  // treated as SDR.
  if (FAILED (PELA_HDR_MeasureLuminance (image, false, 1.0f, stats)))
    return 0.0f;
  return stats.maxY;
}

float PELA_Copy_SDRLimit (float sdrWhiteNits)
{
  // Stored as a float, so that the x87 build compares the same number as the SSE one.
  volatile float limit = sdrWhiteNits * PELA_SDR_WHITE_SCRGB_PER_NIT;
  const float value = limit;
  // The floor keeps values up to scRGB 1.0 on the SDR side even for a dim white level: 60 nits
  // would give about 0.75 and returns 1.0, while 200 nits gives about 2.508.
  return value < 1.0f ? 1.0f : value;
}

bool PELA_Copy_TreatAsSDR (bool imageIsHDR, int mode, float maxLuminance, float sdrWhiteNits)
{
  if (!imageIsHDR)
    return true;
  if (mode == PELA_SNIP_KEEP_HDR)
    return false;
  if (mode == PELA_SNIP_TONE_MAP)
    return true;
  // Reached for Auto and for any unknown mode. Equality counts as SDR, and the limit's margin
  // absorbs rounding: white at 200 nits is 2.5 in scRGB, just under the limit of about 2.508.
  return maxLuminance <= PELA_Copy_SDRLimit (sdrWhiteNits);
}

// ---- Copy -------------------------------------------------------------------------------

bool PELA_Image_CopyToClipboard (const DirectX::Image* image, bool isHDR, PELA_CaptureData capture)
{
  // Decides between bitmap and HDR file, saves at once if asked, and fills a record for
  // PELA_Clipboard_Offer. All pixels needed later are copied into that record, so the caller's
  // image is free once this returns.
  if (image == nullptr)
    return false;
  PELA_Paths& paths = PELA_Paths::GetInstance ();
  PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();

  std::wstring folder;
  if (capture.saveToDisk != 0)
    folder = paths [PELA_PATH_SCREENSHOTS];
  else
  {
    // Without a requested save the path still matters, since an HDR copy needs a file to name; it
    // goes to the temporary folder, after a clean-up there.
    folder = paths [PELA_PATH_TEMP];
    NARO_Util_DeleteOldFiles (folder);
  }
  // The two parts are joined without a separator, so the folder has to end with one.
  const std::wstring path = folder + PELA_Screenshot_FileName (settings.wsScreenshotsPattern, capture);
  _CreateParentFolder (path);

  // PQ codes are no scRGB: an HDR10 image is measured, tone-mapped and saved as SDR from
  // its scRGB twin; only the HDR file keeps the 10-bit original.
  const DirectX::Image* linear = image;
  // Owns the pixels that linear may point to, so it must live as long as linear is used.
  DirectX::ScratchImage scRGB;
  if (isHDR && image->format == DXGI_FORMAT_R10G10B10A2_UNORM)
  {
    if (FAILED (OV_Image_ConvertPQ2020ToScRGB (*image, scRGB)))
    {
      LOG_ERROR << "Failed to keep a copy of the image for the clipboard!";
      return false;
    }
    linear = scRGB.GetImage (0, 0, 0);
  }

  const int mode = settings.iSnipHDRMode;
  // The short-circuit order keeps the costly luminance scan for Auto; the two fixed modes and SDR
  // images decide without it.
  const bool asSDR = !isHDR || mode == PELA_SNIP_TONE_MAP ||
                     (mode != PELA_SNIP_KEEP_HDR && PELA_Copy_TreatAsSDR (true, mode, PELA_Image_MaxLuminance (*linear), _CursorMonitorWhite ()));

  PELA_ClipboardCopy copy;
  if (asSDR)
  {
    copy.offerFile    = false;
    copy.toneMap      = isHDR;
    // The display values are stored with the copy, so tone mapping at paste time uses the display
    // of the moment of copying, wherever the cursor is by then.
    copy.peakNits     = PELA_CursorDisplay.maxLuminance;
    copy.sdrWhiteNits = PELA_CursorDisplay.sdrWhiteLevel;
    const DirectX::Image* keep = linear;
    DirectX::ScratchImage toneMapped;
    if (capture.saveToDisk != 0)
    {
      if (copy.toneMap)
      {
        if (SUCCEEDED (PELA_Image_TonemapToSDR (*linear, toneMapped, copy.peakNits, copy.sdrWhiteNits)))
          keep = toneMapped.GetImage (0, 0, 0);
        else
          LOG_INFO << "PELA_Image_TonemapToSDR ( ): FAILED!";
        // The saved picture is also the one kept for the clipboard, so the flag is cleared to stop
        // PELA_Clipboard_Render from tone-mapping it a second time.
        copy.toneMap = false;
      }
      // A failed save is only logged here: the bitmap comes from the kept pixels and can be
      // offered without the file.
      if (SUCCEEDED (_S ().saveSDR (*keep, path)))
      {
        LOG_VERBOSE << "PELA_Image_SaveToDisk_SDR ( ): SUCCEEDED!";
        if (capture.showInFolder && _S ().selectFile != nullptr)
          _S ().selectFile (path);
      }
      else
        LOG_VERBOSE << "PELA_Image_SaveToDisk_SDR ( ): FAILED";
    }
    if (FAILED (copy.image.InitializeFromImage (*keep)))
    {
      LOG_ERROR << "Failed to keep a copy of the image for the clipboard!";
      return false;
    }
  }
  else
  {
    copy.offerFile = true;
    copy.path      = path;
    // Showing the file in its folder needs it to exist now, so that request also forces the write.
    // A failure ends the copy, because CF_HDROP would name a file that is not there.
    if (capture.saveToDisk != 0 || capture.showInFolder)
    {
      if (FAILED (_S ().saveHDR (*image, path)))
      {
        LOG_VERBOSE << "NARO_Image_SaveToDisk_HDR ( ): FAILED";
        return false;
      }
      LOG_VERBOSE << "NARO_Image_SaveToDisk_HDR ( ): SUCCEEDED";
      copy.fileWritten = true;
      if (capture.showInFolder && _S ().selectFile != nullptr)
        _S ().selectFile (path);
    }
    else if (FAILED (copy.image.InitializeFromImage (*image)))
    {
      LOG_ERROR << "Failed to keep a copy of the image for the clipboard!";
      return false;
    }
  }
  return PELA_Clipboard_Offer (std::move (copy));
}

bool PELA_Clipboard_Offer (PELA_ClipboardCopy&& copy)
{
  // Delayed rendering needs a real owner window, since the system sends the later render requests
  // to it.
  const HWND owner = NARO_Notify_hWnd;
  if (owner == nullptr || !NARO_Util_OpenClipboardWithRetry (owner))
  {
    LOG_ERROR << "Failed to open the clipboard!";
    return false;
  }
  const UINT format = copy.offerFile ? CF_HDROP : CF_BITMAP;
  bool offered = false;
  // Emptying tells the previous owner (maybe this window: the old copy goes) first.
  if (EmptyClipboard ())
  {
    // The record is filled only after EmptyClipboard. If this window was the previous owner,
    // WM_DESTROYCLIPBOARD arrives during that call and clears the waiting copy, which would wipe a
    // record stored earlier.
    PELA_ClipboardCopy& waiting = PELA_Clipboard_Waiting ();
    waiting          = std::move (copy);
    waiting.waiting  = true;
    waiting.rendered = false;
    // A null handle announces the format without data. The call returns null in that case even
    // when it works, so success is checked by asking whether the format is now available.
    SetClipboardData (format, nullptr);
    offered = IsClipboardFormatAvailable (format) != FALSE;
    // Leaves no record behind that later render requests could mistake for an offered copy.
    if (!offered)
      waiting = PELA_ClipboardCopy ();
  }
  CloseClipboard ();
  LOG_VERBOSE << "Offered clipboard format " << (format == CF_HDROP ? "CF_HDROP" : "CF_BITMAP") << " for delayed rendering" << (offered ? ": SUCCEEDED" : ": FAILED");
  return offered;
}

// Does not open the clipboard itself: during WM_RENDERFORMAT the requesting program has it open,
// while for WM_RENDERALLFORMATS the handler must open it before calling.
bool PELA_Clipboard_Render (UINT format)
{
  PELA_ClipboardCopy& copy = PELA_Clipboard_Waiting ();
  if (!copy.waiting)
  {
    LOG_WARNING << "Asked to render clipboard format " << format << ", but no copy is waiting to be!";
    return false;
  }

  bool ok = false;
  const char* branch = "?";
  if (format == CF_HDROP && copy.offerFile)
  {
    branch = "CF_HDROP";
    bool haveFile = copy.fileWritten;
    if (!haveFile)
    {
      const DirectX::Image* kept = copy.image.GetImage (0, 0, 0);
      if (kept != nullptr && SUCCEEDED (_S ().saveHDR (*kept, copy.path)))
      {
        LOG_VERBOSE << "NARO_Image_SaveToDisk_HDR ( ): SUCCEEDED";
        // From here the file stands in for the pixels: a later request skips the save, and the
        // image memory can be freed.
        copy.fileWritten = haveFile = true;
        copy.image.Release ();
      }
      else
        LOG_ERROR << "NARO_Image_SaveToDisk_HDR ( ): FAILED";
    }
    if (haveFile)
      if (HGLOBAL block = _DropFilesBlock (copy.path))
      {
        // On success the system owns the block and it must not be freed here; after a refusal it
        // is still ours. The bitmap below follows the same rule.
        ok = SetClipboardData (CF_HDROP, block) != nullptr;
        if (!ok)
          GlobalFree (block);
      }
  }
  else if (format == CF_BITMAP && !copy.offerFile)
  {
    branch = "CF_BITMAP";
    const DirectX::Image* kept = copy.image.GetImage (0, 0, 0);
    const DirectX::Image* use  = kept;
    DirectX::ScratchImage toneMapped;
    if (kept != nullptr && copy.toneMap)
    {
      // If tone mapping fails, use still points at the kept image, so a bitmap is made from the
      // untreated pixels instead of none at all.
      if (SUCCEEDED (PELA_Image_TonemapToSDR (*kept, toneMapped, copy.peakNits, copy.sdrWhiteNits)))
        use = toneMapped.GetImage (0, 0, 0);
      else
        LOG_INFO << "PELA_Image_TonemapToSDR ( ): FAILED!";
    }
    if (HBITMAP bitmap = use != nullptr ? PELA_Image_CreateBitmap (*use) : nullptr)
    {
      ok = SetClipboardData (CF_BITMAP, bitmap) != nullptr;
      if (!ok)
        DeleteObject (bitmap);
    }
  }
  else
    LOG_WARNING << "Asked to render clipboard format " << format << ", which the copy does not offer!";

  // waiting stays true, so the record survives until it is cleared or replaced; rendered only ends
  // its pending state.
  if (ok)
    copy.rendered = true;
  LOG_VERBOSE << "Rendered clipboard format " << branch << (ok ? ": SUCCEEDED" : ": FAILED");
  return ok;
}

bool PELA_Clipboard_HasPendingImage (bool* asFile)
{
  const PELA_ClipboardCopy& copy = PELA_Clipboard_Waiting ();
  // Written even when nothing is pending, so it has meaning only together with a true result.
  if (asFile != nullptr)
    *asFile = copy.offerFile;
  return copy.waiting && !copy.rendered;
}

void PELA_Image_ClearClipboardCache (void)
{
  PELA_ClipboardCopy& copy = PELA_Clipboard_Waiting ();
  if (!copy.waiting)
    return;
  // Assigning an empty record frees the pixels and resets every flag at once. It also runs from
  // inside PELA_Clipboard_Offer when this window empties its own clipboard.
  copy = PELA_ClipboardCopy ();
  LOG_VERBOSE << "The copy waiting to be put on the clipboard has been cleared.";
}

HBITMAP PELA_Image_CreateBitmap (const DirectX::Image& source)
{
  constexpr DXGI_FORMAT bitmapFormat = DXGI_FORMAT_B8G8R8X8_UNORM_SRGB;
  constexpr WORD        bits         = 32;
  DirectX::ScratchImage converted;
  const DirectX::Image* image = &source;
  if (source.format != bitmapFormat)
  {
    // The _SRGB target makes the conversion encode linear float values with the sRGB curve, as GDI
    // bitmaps expect.
    if (FAILED (DirectX::Convert (source, bitmapFormat, DirectX::TEX_FILTER_DEFAULT, 0.5f, converted)))
      return nullptr;
    image = converted.GetImage (0, 0, 0);
  }
  // GDI takes signed int sizes, so larger dimensions are refused before the casts below.
  if (image == nullptr || image->pixels == nullptr || image->width == 0 || image->height == 0 ||
      image->width > INT32_MAX || image->height > INT32_MAX)
    return nullptr;
  const int w = static_cast<int> (image->width), h = static_cast<int> (image->height);
  const size_t rowBytes = image->width * 4;

  // CreateBitmap assumes tightly packed rows. For a width of 100, rowBytes is 400: a pitch of 400
  // passes the pixels directly, whereas 416 passes null and leaves the filling to the blit below.
  HBITMAP bitmap = CreateBitmap (w, h, 1, bits, image->rowPitch == rowBytes ? image->pixels : nullptr);
  if (bitmap == nullptr)
    return nullptr;

  bool ok = false;
  HDC screen = GetDC (nullptr);
  HDC source_dc = screen != nullptr ? CreateCompatibleDC (screen) : nullptr;
  HDC target_dc = screen != nullptr ? CreateCompatibleDC (screen) : nullptr;
  if (source_dc != nullptr && target_dc != nullptr)
  {
    BITMAPINFO info = { };
    info.bmiHeader.biSize          = sizeof (BITMAPINFOHEADER);
    info.bmiHeader.biWidth         = w;
    info.bmiHeader.biHeight        = -h;  // top-down
    info.bmiHeader.biPlanes        = 1;
    info.bmiHeader.biBitCount      = bits;
    info.bmiHeader.biCompression   = BI_RGB;
    info.bmiHeader.biSizeImage     = 0;
    info.bmiHeader.biXPelsPerMeter = 10;
    info.bmiHeader.biYPelsPerMeter = 10;
    void* dibBits = nullptr;
    HBITMAP dib = CreateDIBSection (source_dc, &info, DIB_RGB_COLORS, &dibBits, nullptr, 0);
    if (dib != nullptr && dibBits != nullptr)
    {
      // Source and target advance by their own pitches, which drops any padding at the end of the
      // source rows.
      for (size_t y = 0; y < image->height; ++y)
        std::memcpy (static_cast<uint8_t*> (dibBits) + y * rowBytes, image->pixels + y * image->rowPitch, rowBytes);
      GdiFlush ();
      HGDIOBJ oldSource = SelectObject (source_dc, dib);
      HGDIOBJ oldTarget = SelectObject (target_dc, bitmap);
      ok = BitBlt (target_dc, 0, 0, w, h, source_dc, 0, 0, SRCCOPY) != FALSE;
      // Both bitmaps must leave their DCs: the DIB so that it can be deleted, the result because
      // the clipboard needs a bitmap that is not selected anywhere.
      SelectObject (target_dc, oldTarget);
      SelectObject (source_dc, oldSource);
    }
    if (dib != nullptr)
      DeleteObject (dib);
  }
  if (target_dc != nullptr) DeleteDC (target_dc);
  if (source_dc != nullptr) DeleteDC (source_dc);
  if (screen != nullptr)    ReleaseDC (nullptr, screen);
  // Without a finished blit the contents may be undefined, so the bitmap is discarded and callers
  // see a plain null.
  if (!ok)
  {
    DeleteObject (bitmap);
    return nullptr;
  }
  return bitmap;
}

// ---- Seam -------------------------------------------------------------------------------

const PELA_ClipboardSeam_s& PELA_Clipboard_PlatformSeam (void) { return _platform; }

// The swap is atomic, but each _S call loads the pointer anew, so a change in the middle of a copy
// affects its remaining steps.
void PELA_Clipboard_SetSeam (const PELA_ClipboardSeam_s* seam) { _seam.store (seam != nullptr ? seam : &_platform); }
