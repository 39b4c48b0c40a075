// Copying an image (the shown image, a marked area, a screen capture) to the clipboard
// with delayed rendering: the copy is kept, exactly one format is announced, and the
// data are made only when another program asks for them.  An HDR image goes on the
// clipboard as an HDR PNG file (CF_HDROP) or tone-mapped to a bitmap (CF_BITMAP), by the
// capture HDR choice; an SDR image is always a bitmap.  Screenshots are also saved under
// the screenshot file pattern when the capture asks for it.
//
// The clipboard owner is the notification window; its window procedure forwards
// WM_RENDERFORMAT, WM_RENDERALLFORMATS and WM_DESTROYCLIPBOARD here.  GUI thread only.
//
// Index:
//   Record ........... PELA_ClipboardCopy, PELA_Clipboard_Waiting
//   Rules ............ PELA_Screenshot_FileName, PELA_Image_MaxLuminance, PELA_Copy_SDRLimit,
//                      PELA_Copy_TreatAsSDR
//   Copy ............. PELA_Image_CopyToClipboard, PELA_Clipboard_Offer, PELA_Clipboard_Render,
//                      PELA_Clipboard_HasPendingImage, PELA_Image_ClearClipboardCache,
//                      PELA_Image_CreateBitmap
//   Seam ............. date and time, the savers, the Explorer selection
#pragma once

#include <windows.h>

#include <string>

#include "pela_capture_data.h"
#include <utility/ov_image/ov_image.h>

// ---- Record -----------------------------------------------------------------------------

struct PELA_ClipboardCopy
{
  bool                  waiting      = false;  // offered, waiting to be rendered
  bool                  rendered     = false;  // a render request has been served
  bool                  offerFile    = false;  // CF_HDROP (an HDR file); else CF_BITMAP
  DirectX::ScratchImage image;                 // the kept pixels (empty once the file exists)
  bool                  toneMap      = false;  // tone-map when CF_BITMAP is rendered
  float                 peakNits     = 0.0f;
  float                 sdrWhiteNits = 0.0f;
  std::wstring          path;                  // the file CF_HDROP names
  bool                  fileWritten  = false;

  PELA_ClipboardCopy (void) = default;
  PELA_ClipboardCopy (PELA_ClipboardCopy&&) noexcept = default;
  PELA_ClipboardCopy& operator= (PELA_ClipboardCopy&&) noexcept = default;
  PELA_ClipboardCopy (const PELA_ClipboardCopy&) = delete;
  PELA_ClipboardCopy& operator= (const PELA_ClipboardCopy&) = delete;
};
// The one copy waiting for the clipboard (empty at start).
PELA_ClipboardCopy& PELA_Clipboard_Waiting (void);

// ---- Rules ------------------------------------------------------------------------------

constexpr size_t PELA_DATE_TIME_CHARS = 100;
constexpr int    PELA_SNIP_KEEP_HDR   = 0;
constexpr int    PELA_SNIP_TONE_MAP   = 1;
constexpr int    PELA_SNIP_AUTO       = 2;
// SDR white in scRGB units per nit, with a 1/300 margin (1/80 x 301/300).
constexpr float  PELA_SDR_WHITE_SCRGB_PER_NIT = 0.012541625f;

// The file name (".png" included) from the pattern and the capture's names: "/" becomes
// "\", then <app> <pro> <exe> <wnd> <date> <time>, each at its first occurrence (values
// with "/" and "\" as "-"), then ":" becomes "." and :*?"<>| are removed, trailing
// blanks stripped.
std::wstring PELA_Screenshot_FileName (const std::wstring& pattern, const PELA_CaptureData& names);
// The largest Y = 0.212639 R + 0.71516865 G + 0.07219232 B of the image (0 at least).
float PELA_Image_MaxLuminance (const DirectX::Image& image);
// The brightest Y still taken as SDR: max (white x 0.012541625, 1.0).
float PELA_Copy_SDRLimit (float sdrWhiteNits);
// Whether a copy goes the SDR way: an SDR image always; else by the capture HDR choice,
// Auto comparing the brightest pixel with the SDR white level (nits) in scRGB units.
bool  PELA_Copy_TreatAsSDR (bool imageIsHDR, int snipHDRMode, float maxLuminance, float sdrWhiteNits);

// ---- Copy -------------------------------------------------------------------------------

// Saves (when the capture asks) and offers a copy of the image.  image R10G10B10A2 is
// PQ BT.2020; float formats are scRGB.  True when the format was offered.
bool PELA_Image_CopyToClipboard (const DirectX::Image* image, bool isHDR, PELA_CaptureData capture);
// Moves the record into the waiting copy and announces its one format (no data).
bool PELA_Clipboard_Offer (PELA_ClipboardCopy&& copy);
// WM_RENDERFORMAT (and WM_RENDERALLFORMATS with the offered format).
bool PELA_Clipboard_Render (UINT format);
// A copy waits and has not been rendered; asFile: it is offered as CF_HDROP.
bool PELA_Clipboard_HasPendingImage (bool* asFile);
// WM_DESTROYCLIPBOARD: the waiting copy goes; files already written stay.
void PELA_Image_ClearClipboardCache (void);
// A device-dependent bitmap of the image (converted to B8G8R8X8_UNORM_SRGB), or null.
HBITMAP PELA_Image_CreateBitmap (const DirectX::Image& image);

// ---- Seam -------------------------------------------------------------------------------

struct PELA_ClipboardSeam_s
{
  // The local date (short format) and time; false when formatting fails.
  bool    (*formatDate) (std::wstring& out);
  bool    (*formatTime) (std::wstring& out);
  HRESULT (*saveSDR)    (const DirectX::Image& image, const std::wstring& path);
  HRESULT (*saveHDR)    (const DirectX::Image& image, const std::wstring& path);
  void    (*selectFile) (const std::wstring& path);
};
const PELA_ClipboardSeam_s& PELA_Clipboard_PlatformSeam (void);
// Null restores the platform's.
void PELA_Clipboard_SetSeam (const PELA_ClipboardSeam_s* seam);

// The savers the platform seam uses (pela_clipboard_savers.cpp).
HRESULT PELA_Clipboard_SaveSDR (const DirectX::Image& image, const std::wstring& path);
HRESULT PELA_Clipboard_SaveHDR (const DirectX::Image& image, const std::wstring& path);
