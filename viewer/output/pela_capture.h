// Desktop capture and the capture requests.
//
// A capture request (hotkey, menu, jump list, command line) freezes the displays: each
// display's desktop image is copied through desktop duplication into a texture in the
// display's own format (8-bit, HDR10 or scRGB).  A window or screen capture is then cut
// at once; a region capture starts the capture overlay, which hands the chosen rectangle
// back to the region cut.  The cut undoes display rotation, joins the displays a region
// spans, reconciles their formats and goes to the clipboard copy (and the save).
//
// Everything here runs on the GUI thread.
//
// Index:
//   Records .......... PELA_CaptureKind, PELA_CapturedDisplay, PELA_CapturedDisplays,
//                      PELA_CursorDisplay
//   Overlay side ..... PELA_FrozenDisplay_s, PELA_Capture_FreezeDisplays,
//                      PELA_Capture_DisplayBounds, PELA_Capture_ReleaseDisplays,
//                      PELA_Capture_Region, PELA_Capture_PreviousForeground,
//                      PELA_Capture_BeginOverlay
//   Capture .......... PELA_CaptureRequest, PELA_Image_CaptureDesktop,
//                      PELA_Image_CaptureRegion, _PELA_DuplicateOutput, _PELA_GetOutputSize
//   Rules ............ PELA_Capture_FormatList, PELA_Capture_RoundRegion,
//                      PELA_Capture_MapToNative, PELA_Capture_IsHDRFormat,
//                      PELA_Capture_Centre, PELA_Capture_ClipToMonitor, PELA_Capture_ScreenRect
//   Seams ............ PELA_FrameSource_s (outputs, duplication, frames, clock, delivery)
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <vector>

#include "pela_capture_data.h"
#include <utility/ov_image/ov_image.h>

// ---- Records ----------------------------------------------------------------------------

// Capture kinds as bits; the same bits select the capture hotkeys and automatic saving.
enum PELA_CaptureKind : uint32_t
{
  PELA_CAPTURE_WINDOW = 1,
  PELA_CAPTURE_REGION = 2,
  PELA_CAPTURE_SCREEN = 4,
};

// One captured display: a copy of its desktop image in its native (unrotated) form.  An
// 8-bit sRGB copy is a texture of the format's typeless family seen through a view of the
// plain twin (as the image shader wants it); DirectX::PictureFormat of the view names it.
struct PELA_CapturedDisplay
{
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> view;
  Microsoft::WRL::ComPtr<ID3D11Texture2D>          texture;
  bool     HDR           = false;    // R32G32B32A32_FLOAT, R16G16B16A16_FLOAT or R10G10B10A2_UNORM
  float    width         = 0.0f;     // of the copy, native orientation
  float    height        = 0.0f;
  float    left          = 0.0f;     // the display's origin on the virtual desktop
  float    top           = 0.0f;
  uint32_t rotation      = 0;        // 1 none, 2 by 90, 3 by 180, 4 by 270 degrees
  float    maxLuminance  = 1000.0f;  // nits; 1000 when the system does not report it
  float    sdrWhiteLevel = 240.0f;   // nits

  void Reset (void) { *this = PELA_CapturedDisplay {}; }
};

// The displays of the last desktop capture, in adapter-then-output order.
extern std::vector<PELA_CapturedDisplay> PELA_CapturedDisplays;
// The display that held the capture point (extra references to its copy).  Keeps 1000
// and 240 nits until a capture stores the real values.
extern PELA_CapturedDisplay PELA_CursorDisplay;

// ---- Overlay side -----------------------------------------------------------------------

// A frozen display as the capture overlay shows it.
struct PELA_FrozenDisplay_s
{
  RECT                                             desktopRect {};  // as seen on the desktop
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> view;            // null: nothing to draw
  Microsoft::WRL::ComPtr<ID3D11Texture2D>          texture;
  DXGI_FORMAT                                      format = DXGI_FORMAT_UNKNOWN;  // the copy's picture format
  bool                                             HDR    = false;
  uint32_t                                         rotation      = 1;
  float                                            sdrWhiteLevel = 240.0f;  // nits
  float                                            maxLuminance  = 1000.0f; // nits
};

// The displays frozen by the last desktop capture, in the overlay's order: the display
// that held the capture point first, the others in capture order; PELA_CursorDisplay
// alone when the list is empty.  Each record holds its own references.
std::vector<PELA_FrozenDisplay_s> PELA_Capture_FreezeDisplays (void);
// The union of the displays' desktop rectangles (empty for no display).
RECT PELA_Capture_DisplayBounds (const std::vector<PELA_FrozenDisplay_s>& displays);
// Releases the frozen copies: PELA_CapturedDisplays emptied, PELA_CursorDisplay's view and
// texture released (its origin, size and luminance pair stay for the clipboard copy).
void PELA_Capture_ReleaseDisplays (void);

// Cuts a desktop rectangle out of the frozen displays and copies it to the clipboard
// (and saves it as saveToDisk says), with the names of hWndTarget (all empty for none).
// The two-argument form saves by the region bit of iScreenshotsAutosave and does not
// show the folder.  S_OK when the image was offered;
// S_FALSE when the rectangle is empty or on no display; else the failure.
HRESULT PELA_Capture_Region (const RECT& desktopRect, HWND hWndTarget);
HRESULT PELA_Capture_Region (const RECT& desktopRect, HWND hWndTarget, uint32_t saveToDisk, bool showInFolder);

// The foreground window at the moment of the last capture request (the overlay gives the
// foreground back to it when it closes).
HWND PELA_Capture_PreviousForeground (void);

// Starts the capture overlay after a successful region request (the overlay code).
void PELA_Capture_BeginOverlay (void);

// ---- Capture ----------------------------------------------------------------------------

// A capture by kind (1 window, 2 region, 4 screen); one at a time: a request while
// another is served only brings the main window forward.
void PELA_CaptureRequest (int kind);

// Freezes the display under the point, or every attached display (region captures).
HRESULT PELA_Image_CaptureDesktop (POINT point, bool allDisplays);
// Cuts the request's rectangle out of PELA_CapturedDisplays and copies it to the
// clipboard; outcomes go to the log and toasts.
void PELA_Image_CaptureRegion (PELA_CaptureData capture);

struct PELA_CaptureOutput_s;
// Copies one output's current desktop image into a new texture and fills the record.
HRESULT _PELA_DuplicateOutput (ID3D11Device* device, ID3D11DeviceContext* context,
                               const PELA_CaptureOutput_s& output, PELA_CapturedDisplay& display);
// The output's desktop size: the record's size, swapped for rotation 2 and 4.
void _PELA_GetOutputSize (const PELA_CapturedDisplay& display, float& width, float& height);

// ---- Rules ------------------------------------------------------------------------------

// The duplication's supported formats: 93, 91, 88, 28, and 24, 10, 2 when the display runs HDR.
std::vector<DXGI_FORMAT> PELA_Capture_FormatList (bool displayHDR);
// Formats 2, 10 and 24.
bool PELA_Capture_IsHDRFormat (DXGI_FORMAT format);
// floor (x0), floor (y0), floor (x1 + 0.5), floor (y1 + 0.5).
RECT PELA_Capture_RoundRegion (const PELA_CaptureData::Region_s& region);
// A rectangle relative to a display (desktop orientation; the display's native size
// W x H) in the copy's native orientation, by rotation 1-4.
RECT PELA_Capture_MapToNative (const RECT& relative, uint32_t rotation, LONG nativeWidth, LONG nativeHeight);
// A rectangle's centre: left and top plus the integer halves of width and height.
POINT PELA_Capture_Centre (const RECT& rect);
// A window capture's rectangle: left and top raised to the monitor's, right and bottom
// lowered to the monitor's.
RECT PELA_Capture_ClipToMonitor (const RECT& window, const RECT& monitor);
// A screen capture's rectangle: the display's origin and desktop size.
PELA_CaptureData::Region_s PELA_Capture_ScreenRect (const PELA_CapturedDisplay& display);

// ---- Seams ------------------------------------------------------------------------------

// One output of one adapter, as the output list gives it.
struct PELA_CaptureOutput_s
{
  RECT     desktopRect  = {};
  HMONITOR monitor      = nullptr;
  bool     attached     = false;
  uint32_t rotation     = 1;        // 1-4; 0 (unspecified) counts as 1
  bool     hasMaxLuminance = false; // the output reports its peak (IDXGIOutput6)
  float    maxLuminance = 0.0f;
  void*    handle       = nullptr;  // the source's own (an IDXGIOutput* for DXGI)
};

// What an acquire gives.
enum class PELA_AcquireResult
{
  Frame,       // a frame (with a texture and a last-present time, which may be 0)
  TimedOut,    // no new frame within the wait
  AccessLost,  // the duplication must be made again
  Failed,      // anything else (hr tells)
};

// The frame source: the output list and the duplication of one output.  The platform's
// is DXGI, with a GDI copy where the duplication call itself is not implemented.  All
// calls on the GUI thread; a duplication is the source's own object.
struct PELA_FrameSource_s
{
  // Every output of every adapter, in adapter-then-output order.  A failure: no factory.
  HRESULT (*listOutputs)  (std::vector<PELA_CaptureOutput_s>& outputs);
  void    (*releaseOutputs) (std::vector<PELA_CaptureOutput_s>& outputs);
  // Duplicates the output for the device with the supported formats; rotation is the
  // duplication's (1-4).  E_NOINTERFACE: the output offers no duplication at all (the
  // source has said why in the log).
  HRESULT (*duplicate)    (ID3D11Device* device, const PELA_CaptureOutput_s& output,
                           const DXGI_FORMAT* formats, UINT formatCount, void** duplication,
                           uint32_t* rotation);
  // Waits up to timeoutMs for a frame.  On Frame, *resource holds a reference to the
  // desktop image (released by the caller; null when the frame has none) and the frame
  // stays acquired until releaseFrame.  hr tells a failure.
  PELA_AcquireResult (*acquire) (void* duplication, UINT timeoutMs, IUnknown** resource,
                                 LONGLONG* lastPresentTime, HRESULT* hr);
  void    (*releaseFrame) (void* duplication);
  void    (*release)      (void* duplication);
  // A monotonic millisecond clock, and a wait on it.
  uint64_t (*nowMs)  (void);
  void     (*waitMs) (DWORD ms);
};
const PELA_FrameSource_s& PELA_Capture_PlatformFrameSource (void);
// Null restores the platform's.
void PELA_Capture_SetFrameSource (const PELA_FrameSource_s* source);

// The windows and the delivery the capture requests and the region cut use.
struct PELA_CaptureSystem_s
{
  HWND (*getForeground)  (void);
  void (*setForeground)  (HWND window);
  BOOL (*getWindowRect)  (HWND window, RECT* rect);
  // The full rectangle of the monitor nearest to the point.
  BOOL (*monitorRectNear) (POINT point, RECT* rect);
  BOOL (*getCursorPos)   (POINT* point);
  // The top-level window under the point, or null.
  HWND (*windowFromPoint) (POINT point);
  // The region cut's result (the clipboard copy and the save).
  bool (*deliver) (const DirectX::Image* image, bool isHDR, PELA_CaptureData capture);
};
const PELA_CaptureSystem_s& PELA_Capture_PlatformSystem (void);
// Null restores the platform's.
void PELA_Capture_SetSystem (const PELA_CaptureSystem_s* system);
