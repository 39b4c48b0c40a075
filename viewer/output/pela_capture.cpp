// Desktop capture and capture requests (see pela_capture.h).
#include "pela_capture.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "pela_clipboard_copy.h"
#include "shell/pela_device.h"
#include "shell/pela_log.h"
#include "shell/pela_settings.h"
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_image/ov_image_d3d11.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

using Microsoft::WRL::ComPtr;

// An acquire that returns sooner is padded to this length, so it is also the shortest round of a
// capture that gets no frame.
constexpr UINT     PELA_CAPTURE_ACQUIRE_MS      = 150;   // one acquire's wait
constexpr uint64_t PELA_CAPTURE_DEADLINE_MS     = 5000;  // per display
constexpr int32_t  PELA_CAPTURE_COPY_TOAST_MS   = 3000;
constexpr int32_t  PELA_CAPTURE_FAILED_TOAST_MS = 5000;

// The last desktop capture, shared by the rest of the code: PELA_Image_CaptureDesktop fills both,
// _CaptureRegion cuts from the list, and PELA_Capture_FreezeDisplays copies from them. The list
// holds the displays that were captured; the cursor display is a second record of the one under
// the requested point, sharing its texture and view through their references. Both are plain
// globals with no lock.
std::vector<PELA_CapturedDisplay> PELA_CapturedDisplays;
PELA_CapturedDisplay              PELA_CursorDisplay;

// Set by PELA_CaptureRequest before it captures. Only a handle, so the window may be gone by the
// time it is used.
static HWND _previousForeground = nullptr;

// The size as the desktop sees it. The record's width and height are those of the texture, which
// is not turned with the display, so a quarter turn (2 or 4) swaps them: a 1920x1080 texture with
// rotation 2 covers 1080x1920 on the desktop.
void _PELA_GetOutputSize (const PELA_CapturedDisplay& display, float& width, float& height)
{
  const bool swapped = display.rotation == 2 || display.rotation == 4;
  width  = swapped ? display.height : display.width;
  height = swapped ? display.width  : display.height;
}

// Adds references to the same view and texture and copies no pixels, so the result stays usable
// after PELA_Capture_ReleaseDisplays. A rotation of 0 becomes 1, which leaves readers one value
// for an upright display.
static PELA_FrozenDisplay_s _Frozen (const PELA_CapturedDisplay& display)
{
  PELA_FrozenDisplay_s out;
  float w = 0.0f, h = 0.0f;
  _PELA_GetOutputSize (display, w, h);
  out.desktopRect = { (LONG) display.left, (LONG) display.top, (LONG) (display.left + w), (LONG) (display.top + h) };
  out.view        = display.view;
  out.texture     = display.texture;
  out.format      = DirectX::PictureFormat (display.view.Get ());
  out.HDR           = display.HDR;
  out.rotation      = display.rotation == 0 ? 1 : display.rotation;
  out.sdrWhiteLevel = display.sdrWhiteLevel;
  out.maxLuminance  = display.maxLuminance;
  return out;
}

// The cursor's display comes first, the others follow in capture order. Displays are matched by
// their top left corner: with the list A, B, C and the cursor on B the result is B, A, C. An empty
// list gives one entry made from the cursor record, whatever that holds.
std::vector<PELA_FrozenDisplay_s> PELA_Capture_FreezeDisplays (void)
{
  std::vector<PELA_FrozenDisplay_s> out;
  if (PELA_CapturedDisplays.empty ())
  {
    out.push_back (_Frozen (PELA_CursorDisplay));
    return out;
  }
  for (const PELA_CapturedDisplay& d : PELA_CapturedDisplays)
    if (d.left == PELA_CursorDisplay.left && d.top == PELA_CursorDisplay.top)
    {
      out.push_back (_Frozen (d));
      break;
    }
  // When no display matched there is nothing to leave out, so the flag starts as true and the
  // whole list is copied. Otherwise only the first match is skipped, and a second display at the
  // same corner is kept.
  bool skippedFirst = out.empty ();
  for (const PELA_CapturedDisplay& d : PELA_CapturedDisplays)
  {
    if (!skippedFirst && d.left == PELA_CursorDisplay.left && d.top == PELA_CursorDisplay.top)
    {
      skippedFirst = true;
      continue;
    }
    out.push_back (_Frozen (d));
  }
  return out;
}

RECT PELA_Capture_DisplayBounds (const std::vector<PELA_FrozenDisplay_s>& displays)
{
  // UnionRect ignores an empty rectangle, so the zero start does not pull the desktop origin into
  // the bounds: a single display at 1920..3840 gives left = 1920, not 0. An empty list gives an
  // empty rectangle.
  RECT bounds {};
  for (size_t i = 0; i < displays.size (); ++i)
    UnionRect (&bounds, &bounds, &displays [i].desktopRect);
  return bounds;
}

// Lets go of the textures but keeps the cursor record's position, size, rotation and luminance
// figures. Frozen copies hold their own references and are unaffected.
void PELA_Capture_ReleaseDisplays (void)
{
  PELA_CapturedDisplays.clear ();
  PELA_CursorDisplay.view.Reset ();
  PELA_CursorDisplay.texture.Reset ();
}

HWND PELA_Capture_PreviousForeground (void)
{
  return _previousForeground;
}

// ---- Rules ------------------------------------------------------------------------------

std::vector<DXGI_FORMAT> PELA_Capture_FormatList (bool displayHDR)
{
  // The 8-bit formats are offered for every display, the deeper ones only for an HDR display. Each
  // entry past the first four satisfies PELA_Capture_IsHDRFormat, so the two lists have to change
  // together.
  std::vector<DXGI_FORMAT> formats = { DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB,
                                       DXGI_FORMAT_B8G8R8X8_UNORM,      DXGI_FORMAT_R8G8B8A8_UNORM };
  if (displayHDR)
    formats.insert (formats.end (), { DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                      DXGI_FORMAT_R32G32B32A32_FLOAT });
  return formats;
}

bool PELA_Capture_IsHDRFormat (DXGI_FORMAT format)
{
  return format == DXGI_FORMAT_R32G32B32A32_FLOAT || format == DXGI_FORMAT_R16G16B16A16_FLOAT ||
         format == DXGI_FORMAT_R10G10B10A2_UNORM;
}

// The left and top edges round down, the right and bottom to the nearest pixel with halves going
// up: 10.6..20.4 becomes 10..20, and 10.6..20.5 becomes 10..21. floor also rounds down at negative
// coordinates, where a cast would move towards zero.
RECT PELA_Capture_RoundRegion (const PELA_CaptureData::Region_s& region)
{
  return { (LONG) std::floor (region.left),          (LONG) std::floor (region.top),
           (LONG) std::floor (region.right + 0.5f),  (LONG) std::floor (region.bottom + 0.5f) };
}

// From a rectangle on the turned display to the same pixels in its unturned texture. W and H are
// the display's desktop size, after the turn. With rotation 2 on a 1080x1920 desktop, {0, 0, 100,
// 200} maps to {0, 980, 200, 1080}: 200 wide and 100 high at the texture's lower left, which a
// clockwise quarter turn brings back to the upper left. Rotations 0 and 1 need no change.
RECT PELA_Capture_MapToNative (const RECT& r, uint32_t rotation, LONG W, LONG H)
{
  switch (rotation)
  {
    case 2:  return { r.top,      W - r.right,  r.bottom,   W - r.left };
    case 3:  return { W - r.right, H - r.bottom, W - r.left, H - r.top };
    case 4:  return { H - r.bottom, r.left,     H - r.top,  r.right };
    default: return r;
  }
}

// Half the extent is added to the near edge, so coordinates left of the primary display work as
// well: {-1920, 0, 0, 1080} gives (-960, 540).
POINT PELA_Capture_Centre (const RECT& rect)
{
  return { rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2 };
}

// A maximized window can reach past its monitor: {-8, -8, 1928, 1048} on a 1920x1080 monitor
// becomes {0, 0, 1920, 1048}. Rectangles that do not meet give right < left or bottom < top, which
// _CaptureRegion turns away as less than a pixel.
RECT PELA_Capture_ClipToMonitor (const RECT& window, const RECT& monitor)
{
  return { std::max (window.left, monitor.left),   std::max (window.top, monitor.top),
           std::min (window.right, monitor.right), std::min (window.bottom, monitor.bottom) };
}

PELA_CaptureData::Region_s PELA_Capture_ScreenRect (const PELA_CapturedDisplay& display)
{
  float w = 0.0f, h = 0.0f;
  _PELA_GetOutputSize (display, w, h);
  return { display.left, display.top, display.left + w, display.top + h };
}

// ---- Seams ------------------------------------------------------------------------------

namespace
{
  // Replacements for the platform's functions; null means the platform's own. Only the pointer is
  // kept, so the object set must outlive its use, and setting null goes back to the platform.
  const PELA_FrameSource_s* _frameSource = nullptr;
  const PELA_CaptureSystem_s* _system    = nullptr;

  const PELA_FrameSource_s&   _Source (void) { return _frameSource != nullptr ? *_frameSource : PELA_Capture_PlatformFrameSource (); }
  const PELA_CaptureSystem_s& _Sys    (void) { return _system != nullptr ? *_system : PELA_Capture_PlatformSystem (); }

  void _SetForeground (HWND window) { SetForegroundWindow (window); }
  BOOL _MonitorRectNear (POINT point, RECT* rect)
  {
    // GetMonitorInfoW fails unless the structure's size is filled in first.
    MONITORINFO info { sizeof (info) };
    HMONITOR monitor = MonitorFromPoint (point, MONITOR_DEFAULTTONEAREST);
    if (monitor == nullptr || !GetMonitorInfoW (monitor, &info))
      return FALSE;
    *rect = info.rcMonitor;
    return TRUE;
  }
  HWND _WindowFromPoint (POINT point)
  {
    HWND window = WindowFromPoint (point);
    // The point can hit a child control, so the search goes up to the top-level window that
    // contains it.
    return window != nullptr ? GetAncestor (window, GA_ROOT) : nullptr;
  }
  HWND _GetForeground (void) { return GetForegroundWindow (); }
  BOOL _GetWindowRect (HWND window, RECT* rect) { return GetWindowRect (window, rect); }
  BOOL _GetCursorPos (POINT* point) { return GetCursorPos (point); }

  // Filled by position: the order must stay that of the members of PELA_CaptureSystem_s.
  const PELA_CaptureSystem_s _platformSystem = {
    _GetForeground, _SetForeground, _GetWindowRect, _MonitorRectNear, _GetCursorPos, _WindowFromPoint,
    PELA_Image_CopyToClipboard,
  };

  // "<system message> (HRESULT=<hex>)"
  std::string _FailureText (HRESULT hr)
  {
    char code [16] = { };
    snprintf (code, sizeof (code), "%x", (unsigned) hr);
    return OV_WideToUTF8 (NARO_Util_GetErrorAsWStr ((DWORD) hr)) + " (HRESULT=" + code + ")";
  }
}

const PELA_CaptureSystem_s& PELA_Capture_PlatformSystem (void) { return _platformSystem; }
void PELA_Capture_SetFrameSource (const PELA_FrameSource_s* source) { _frameSource = source; }
void PELA_Capture_SetSystem (const PELA_CaptureSystem_s* system) { _system = system; }

// ---- Duplication ------------------------------------------------------------------------


HRESULT _PELA_DuplicateOutput (ID3D11Device* device, ID3D11DeviceContext* context, const PELA_CaptureOutput_s& output,
                               PELA_CapturedDisplay& display)
{
  // The record is cleared before anything can fail, so a reused one cannot show the previous
  // capture. The 1000 nits stay in place when the output reports no maximum of its own.
  const PELA_FrameSource_s& src = _Source ();
  display.view.Reset ();
  display.texture.Reset ();
  display.HDR          = false;
  display.width        = display.height = display.left = display.top = 0.0f;
  display.rotation     = 0;
  display.maxLuminance = 1000.0f;

  const bool displayHDR = NARO_Util_IsHDRSupported (output.monitor);
  const std::vector<DXGI_FORMAT> formats = PELA_Capture_FormatList (displayHDR);

  void*    dup      = nullptr;
  uint32_t rotation = output.rotation;
  // Used for the first attempt and again after access is lost. Any failure leaves dup null and
  // becomes E_NOTIMPL; E_NOINTERFACE is the one result that is not logged. The rotation passes
  // through by address, so the source can correct the value taken from the output.
  auto duplicate = [&] () -> HRESULT
  {
    const HRESULT hr = src.duplicate (device, output, formats.data (), (UINT) formats.size (), &dup, &rotation);
    if (FAILED (hr) || dup == nullptr)
    {
      if (hr != E_NOINTERFACE)
        LOG_ERROR << "Unable to acquire an IDXGIOutputDuplication interface.";
      dup = nullptr;
      return E_NOTIMPL;
    }
    return S_OK;
  };
  if (FAILED (duplicate ()))
    return E_NOTIMPL;

  // A 150 ms acquire at a time until a frame with a present time, for 5 s at most.  The
  // deadline is checked after every acquire, and an acquire that ends early is followed
  // by the rest of its wait, so that a display that never delivers ends as a time-out
  // and a failing one is never polled in a busy loop.
  const uint64_t deadline = src.nowMs () + PELA_CAPTURE_DEADLINE_MS;
  ComPtr<IUnknown> resource;
  bool gotFrame = false;
  for (;;)
  {
    const uint64_t started = src.nowMs ();
    LONGLONG present = 0;
    HRESULT  hr      = S_OK;
    resource.Reset ();
    const PELA_AcquireResult result = src.acquire (dup, PELA_CAPTURE_ACQUIRE_MS, resource.GetAddressOf (), &present, &hr);
    if (result == PELA_AcquireResult::Frame)
    {
      // A present time of 0 means that the desktop image itself has not been updated, for instance
      // when only the pointer moved. Such a frame has to be released before the next acquire.
      if (present != 0)
      {
        gotFrame = true;
        break;
      }
      resource.Reset ();
      src.releaseFrame (dup);
    }
    else
    {
      // A lost duplication cannot be used again, so it is released before a new one is made. If
      // that fails, dup is null and the loop ends without a frame; the null test after the loop
      // then keeps the old one from being released twice.
      if (result == PELA_AcquireResult::AccessLost)
      {
        src.release (dup);
        dup = nullptr;
        if (FAILED (duplicate ()))
          break;
      }
      else if (result == PELA_AcquireResult::Failed)
        LOG_WARNING << "Unexpected failure: " << _FailureText (hr);
      // An acquire that came back after 40 ms is followed by a wait of 110 ms, while one that used
      // its full 150 ms adds none.
      const uint64_t spent = src.nowMs () - started;
      if (spent < PELA_CAPTURE_ACQUIRE_MS)
        src.waitMs (DWORD (PELA_CAPTURE_ACQUIRE_MS - spent));
    }
    if (src.nowMs () >= deadline)
      break;
  }

  if (!gotFrame)
  {
    if (dup != nullptr)
      src.release (dup);
    LOG_ERROR << "Capture timeout encountered.";
    return E_UNEXPECTED;
  }

  // For use only while a frame is held: lets go of the surface, hands the frame back, then closes
  // the duplication, in that order. Returns the given code so that a caller can leave in one
  // statement.
  auto fail = [&] (HRESULT hr, const char* text)
  {
    LOG_ERROR << text;
    resource.Reset ();
    src.releaseFrame (dup);
    src.release (dup);
    return hr;
  };
  if (!resource)
    return fail (E_UNEXPECTED, "No resource captured.");

  ComPtr<ID3D11Texture2D> frame;
  if (FAILED (resource.As (&frame)) || !frame)
    return fail (E_NOINTERFACE, "Failed to get a D3D11 texture for the duplicated DXGI surface.");

  D3D11_TEXTURE2D_DESC desc {};
  frame->GetDesc (&desc);
  // The frame's plain BGRA format is named as sRGB here, so both format choices below treat it
  // like the other sRGB formats. Only the local description changes, not the frame.
  if (desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM)
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;

  // The overlay draws the copy with the image shader, which decodes sRGB samples itself:
  // an 8-bit sRGB copy is made in its typeless family and viewed through the plain twin,
  // so that the device does not decode it first.  The copy keeps its sRGB format where it
  // is named (PictureFormat, and CaptureView for the region cut).
  D3D11_TEXTURE2D_DESC copyDesc {};
  copyDesc.Width            = desc.Width;
  copyDesc.Height           = desc.Height;
  copyDesc.MipLevels        = 1;
  copyDesc.ArraySize        = 1;
  copyDesc.Format           = DirectX::DrawnTextureFormat (desc.Format);
  copyDesc.SampleDesc.Count = 1;
  copyDesc.Usage            = D3D11_USAGE_DEFAULT;
  copyDesc.BindFlags        = D3D11_BIND_SHADER_RESOURCE;
  ComPtr<ID3D11Texture2D> copy;
  if (FAILED (device->CreateTexture2D (&copyDesc, nullptr, copy.GetAddressOf ())))
    return fail (E_UNEXPECTED, "Failed to create a 2D texture to store a copy of the desktop.");

  // CopyResource needs equal dimensions and formats of one type group, which a typeless texture of
  // the same family meets.
  context->CopyResource (copy.Get (), frame.Get ());
  D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc {};
  viewDesc.Format              = DirectX::DrawnViewFormat (desc.Format);
  viewDesc.ViewDimension       = D3D11_SRV_DIMENSION_TEXTURE2D;
  viewDesc.Texture2D.MipLevels = 1;
  // The result is not tested here: a failure leaves the view null, and that is checked after the
  // frame and the duplication have been released, so this path needs no clean-up of its own.
  device->CreateShaderResourceView (copy.Get (), &viewDesc, display.view.ReleaseAndGetAddressOf ());

  display.rotation = rotation == 0 ? 1 : rotation;
  display.left     = (float) output.desktopRect.left;
  display.top      = (float) output.desktopRect.top;
  if (output.hasMaxLuminance)
    display.maxLuminance = output.maxLuminance;
  display.sdrWhiteLevel = NARO_Util_GetSDRWhiteLevel (output.monitor);
  LOG_VERBOSE << "Captured the display at " << display.left << "," << display.top << " (" << desc.Width << "x"
              << desc.Height << ", rotation " << display.rotation << "); max display nits: " << display.maxLuminance
              << ", SDR display nits: " << display.sdrWhiteLevel;
  // The queued copy is submitted before the frame goes back. The references to the surface are
  // dropped first, then the frame is released, and the duplication last.
  context->Flush ();
  frame.Reset ();
  resource.Reset ();
  src.releaseFrame (dup);
  src.release (dup);

  if (display.view)
  {
    // The texture is taken from the view, so the record's two pointers always name the same
    // resource. These references keep the copy alive once the local pointer is gone.
    ComPtr<ID3D11Resource> viewed;
    display.view->GetResource (viewed.GetAddressOf ());
    viewed.As (&display.texture);
  }
  if (!display.view || !display.texture)
  {
    display.view.Reset ();
    display.texture.Reset ();
    LOG_ERROR << "Failed to process desktop image.";
    return E_FAIL;
  }
  D3D11_TEXTURE2D_DESC final {};
  display.texture->GetDesc (&final);
  // Size and format are read from the copy itself. The size is the unturned one that
  // _PELA_GetOutputSize expects, and HDR follows the format actually received, not whether the
  // display supports HDR.
  display.width  = (float) final.Width;
  display.height = (float) final.Height;
  display.HDR    = PELA_Capture_IsHDRFormat (final.Format);
  return S_OK;
}

// ---- Desktop capture --------------------------------------------------------------------

namespace
{
  // The device and its immediate context, without waiting: the GUI thread gets what exists.
  bool _DeviceAndContext (ComPtr<ID3D11Device>& device, ComPtr<ID3D11DeviceContext>& context)
  {
    // Attach takes over the returned reference without adding another, so it is released once,
    // when the pointer goes out of scope.
    device.Attach (PELA_D3D11_GetDevice (false));
    if (device)
      device->GetImmediateContext (context.GetAddressOf ());
    return device && context;
  }

  // The right and bottom edges are outside, so a point on the border between two displays belongs
  // to one of them: x = 1920 is on the display that starts there, not on the one that ends there.
  bool _Contains (const RECT& rect, POINT point)
  {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
  }
}

// Replaces the shared capture. The display under the point decides the result: if it cannot be
// captured, everything is dropped and its error is returned, whereas a failure on another display
// only leaves that one out. With allDisplays false the other displays are not tried at all.
HRESULT PELA_Image_CaptureDesktop (POINT point, bool allDisplays)
{
  PELA_CursorDisplay.Reset ();
  PELA_CapturedDisplays.clear ();

  ComPtr<ID3D11Device>        device;
  ComPtr<ID3D11DeviceContext> context;
  if (!_DeviceAndContext (device, context))
  {
    LOG_ERROR << "No D3D11 Immediate Device Context.";
    return E_UNEXPECTED;
  }

  const PELA_FrameSource_s& src = _Source ();
  std::vector<PELA_CaptureOutput_s> outputs;
  if (FAILED (src.listOutputs (outputs)))
  {
    // The list is handed back on this path too, as it may be partly filled when listing fails.
    src.releaseOutputs (outputs);
    LOG_ERROR << "DXGI Factory creation failed.";
    return E_NOTIMPL;
  }

  bool    found  = false;
  HRESULT result = S_OK;
  for (const PELA_CaptureOutput_s& output : outputs)
  {
    const bool underPoint = _Contains (output.desktopRect, point);
    if (!output.attached || !(underPoint || allDisplays))
      continue;
    PELA_CapturedDisplay record;
    const HRESULT hr = _PELA_DuplicateOutput (device.Get (), context.Get (), output, record);
    // The first attached output that contains the point sets the result, whether or not its
    // capture worked. This comes before the failure test, so that a failed capture is told apart
    // from a point on no display.
    if (underPoint && !found)
    {
      found  = true;
      result = hr;
    }
    if (FAILED (hr))
    {
      LOG_WARNING << "Could not capture the display at " << output.desktopRect.left << "," << output.desktopRect.top;
      continue;
    }
    // Copied before the record is moved into the list, since the move leaves it emptied.
    if (underPoint)
      PELA_CursorDisplay = record;
    PELA_CapturedDisplays.push_back (std::move (record));
  }
  src.releaseOutputs (outputs);

  if (!found)
  {
    LOG_ERROR << "Unable to find an attached desktop output under the cursor.";
    PELA_CapturedDisplays.clear ();
    return E_UNEXPECTED;
  }
  if (FAILED (result))
  {
    PELA_CursorDisplay.Reset ();
    PELA_CapturedDisplays.clear ();
    return result;
  }
  LOG_VERBOSE << "Captured " << PELA_CapturedDisplays.size () << " display(s)";
  return S_OK;
}

// ---- Region cut -------------------------------------------------------------------------

namespace
{
  // One display's share of a region, already turned upright. The display pointer goes into
  // PELA_CapturedDisplays, so that list must not change while pieces exist.
  struct Piece_s
  {
    DirectX::ScratchImage        image;
    RECT                         clamped {};  // on the desktop
    const PELA_CapturedDisplay*  display = nullptr;
    DXGI_FORMAT Format (void) const { return image.GetMetadata ().format; }
    LONG        Area   (void) const { return (clamped.right - clamped.left) * (clamped.bottom - clamped.top); }
  };

  // The piece in R16G16B16A16_FLOAT: an 8-bit piece decoded as sRGB and scaled by
  // white / 80 so that SDR content keeps the brightness it had beside the HDR display.
  HRESULT _ToFloat16 (Piece_s& piece, float sdrScale)
  {
    // A copy of the description only, sharing the piece's pixels: renaming its format makes
    // Convert decode the values as sRGB without touching the piece.
    DirectX::Image source = *piece.image.GetImage (0, 0, 0);
    const bool sdr = DirectX::BitsPerColor (source.format) <= 8;
    if (sdr)
      source.format = DirectX::MakeSRGB (source.format);
    DirectX::ScratchImage converted;
    HRESULT hr = DirectX::Convert (source, DXGI_FORMAT_R16G16B16A16_FLOAT, DirectX::TEX_FILTER_DEFAULT, 0.5f, converted);
    if (FAILED (hr))
      return hr;
    // Linear 1.0 stands for 80 nits in the float format, so with an SDR white of 200 nits the
    // factor is 200 / 80 = 2.5 and SDR white becomes 2.5. Alpha is coverage, not light, and is
    // left as it is.
    if (sdr && sdrScale != 1.0f)
    {
      DirectX::ScratchImage scaled;
      hr = DirectX::TransformImage (*converted.GetImage (0, 0, 0),
        [sdrScale] (DirectX::XMVECTOR* out, const DirectX::XMVECTOR* in, size_t width, size_t)
        {
          for (size_t i = 0; i < width; ++i)
            out [i] = { in [i].x * sdrScale, in [i].y * sdrScale, in [i].z * sdrScale, in [i].w };
        }, scaled);
      if (FAILED (hr))
        return hr;
      converted = std::move (scaled);
    }
    // Replaced only once every step has worked, so a failure leaves the piece as it was.
    piece.image = std::move (converted);
    return S_OK;
  }

  // StoreScanline converts the float row to the image's own format, so one row serves whichever
  // format the pieces share. Formats it cannot write end as E_NOTIMPL.
  HRESULT _FillOpaqueBlack (const DirectX::Image& image)
  {
    std::vector<DirectX::XMVECTOR> row (image.width, DirectX::XMVECTOR { 0.0f, 0.0f, 0.0f, 1.0f });
    for (size_t y = 0; y < image.height; ++y)
      if (!DirectX::StoreScanline (image.pixels + y * image.rowPitch, image.rowPitch, image.format, row.data (), row.size ()))
        return E_NOTIMPL;
    return S_OK;
  }

  // The cut and the delivery; S_FALSE when there was nothing to cut.
  HRESULT _CaptureRegion (const PELA_CaptureData& capture)
  {
    const RECT request = PELA_Capture_RoundRegion (capture.region);
    if (request.right - request.left < 1 || request.bottom - request.top < 1)
      return S_FALSE;

    ComPtr<ID3D11Device>        device;
    ComPtr<ID3D11DeviceContext> context;
    if (!_DeviceAndContext (device, context))
    {
      LOG_ERROR << "No D3D11 Immediate Device Context.";
      return E_UNEXPECTED;
    }

    std::vector<Piece_s> pieces;
    for (const PELA_CapturedDisplay& display : PELA_CapturedDisplays)
    {
      if (!display.texture)
        continue;
      float w = 0.0f, h = 0.0f;
      _PELA_GetOutputSize (display, w, h);
      const RECT desk { (LONG) display.left, (LONG) display.top, (LONG) (display.left + w), (LONG) (display.top + h) };
      const RECT clamped { std::max (request.left, desk.left),   std::max (request.top, desk.top),
                           std::min (request.right, desk.right), std::min (request.bottom, desk.bottom) };
      if (clamped.right - clamped.left < 1 || clamped.bottom - clamped.top < 1)
        continue;
      // First relative to the display's own corner, since the texture starts at 0,0 wherever the
      // display is on the desktop, then into the texture's unturned layout.
      const RECT relative { clamped.left - desk.left, clamped.top - desk.top, clamped.right - desk.left, clamped.bottom - desk.top };
      const RECT native = PELA_Capture_MapToNative (relative, display.rotation, desk.right - desk.left, desk.bottom - desk.top);

      // The display's whole texture is read back to system memory, and the cut is made there.
      DirectX::ScratchImage whole;
      if (FAILED (DirectX::CaptureView (device.Get (), context.Get (), display.view.Get (), whole)))
      {
        LOG_WARNING << "DirectX::CaptureTexture    ( ): FAILED";
        continue;
      }
      const DirectX::Image& source = *whole.GetImage (0, 0, 0);
      Piece_s piece;
      piece.clamped = clamped;
      piece.display = &display;
      const size_t nw = size_t (native.right - native.left), nh = size_t (native.bottom - native.top);
      if (FAILED (piece.image.Initialize2D (source.format, nw, nh, 1, 1)) ||
          FAILED (DirectX::CopyRectangle (source, DirectX::Rect (size_t (native.left), size_t (native.top), nw, nh),
                                          *piece.image.GetImage (0, 0, 0), DirectX::TEX_FILTER_DEFAULT, 0, 0)))
      {
        LOG_WARNING << "DirectX::CopyRectangle     ( ): FAILED";
        continue;
      }
      // The pixels were cut in the texture's layout and are turned upright here, after which the
      // piece has the size of its clamped rectangle again. Rotations 2, 3 and 4 pick entries 0, 1
      // and 2; the bounds test keeps other values out of the table.
      if (display.rotation >= 2 && display.rotation <= 4)
      {
        static constexpr DirectX::TEX_FR_FLAGS turns [] = { DirectX::TEX_FR_ROTATE90, DirectX::TEX_FR_ROTATE180,
                                                            DirectX::TEX_FR_ROTATE270 };
        DirectX::ScratchImage upright;
        if (FAILED (DirectX::FlipRotate (*piece.image.GetImage (0, 0, 0), turns [display.rotation - 2], upright)))
        {
          LOG_WARNING << "DirectX::FlipRotate        ( ): FAILED";
          continue;
        }
        piece.image = std::move (upright);
      }
      pieces.push_back (std::move (piece));
    }

    if (pieces.empty ())
    {
      LOG_WARNING << "The region is on none of the displays captured";
      return S_FALSE;
    }

    // White starts at 80 nits, which makes the SDR scale 1 when no piece raises it. Only HDR
    // pieces count towards white and peak, so peak stays 0 for a region that is SDR throughout. Of
    // equally large pieces the first is kept as the largest.
    bool   anyHDR = false, oneFormat = true, anyHDR10 = false;
    float  white  = 80.0f, peak = 0.0f;
    size_t largest = 0;
    for (size_t i = 0; i < pieces.size (); ++i)
    {
      const Piece_s& p = pieces [i];
      if (p.display->HDR)
      {
        anyHDR = true;
        white  = std::max (white, p.display->sdrWhiteLevel);
        peak   = std::max (peak, p.display->maxLuminance);
      }
      if (p.Area () > pieces [largest].Area ())
        largest = i;
      oneFormat = oneFormat && p.Format () == pieces [0].Format ();
      anyHDR10  = anyHDR10 || p.Format () == DXGI_FORMAT_R10G10B10A2_UNORM;
    }

    // Pieces of one format are joined as they are. Mixed formats are brought to half float, except
    // when HDR10 is among them: then only the largest piece remains, and whether the result is HDR
    // is asked again of that piece alone.
    bool regionHDR = anyHDR;
    if (!oneFormat && anyHDR10)
    {
      LOG_WARNING << "The region spans displays of different formats, one of them HDR10: only its largest part is captured";
      // Moved out before the list is cleared, which would destroy it.
      Piece_s keep = std::move (pieces [largest]);
      pieces.clear ();
      pieces.push_back (std::move (keep));
      regionHDR = pieces [0].display->HDR;
    }
    else if (!oneFormat)
    {
      for (Piece_s& p : pieces)
        if (p.Format () != DXGI_FORMAT_R16G16B16A16_FLOAT && FAILED (_ToFloat16 (p, white / 80.0f)))
        {
          LOG_WARNING << "DirectX::Convert           ( ): FAILED";
          return E_FAIL;
        }
    }

    DirectX::ScratchImage composed;
    const DirectX::Image* result = nullptr;
    LONG outW = request.right - request.left, outH = request.bottom - request.top;
    // A single piece is delivered at its own size, so a region that runs off the display shrinks:
    // 0..2000 on a display 1920 wide gives 1920 pixels. Several pieces are set into an image of
    // the full requested size.
    if (pieces.size () == 1)
    {
      result = pieces [0].image.GetImage (0, 0, 0);
      outW   = pieces [0].clamped.right - pieces [0].clamped.left;
      outH   = pieces [0].clamped.bottom - pieces [0].clamped.top;
    }
    else
    {
      // Filled first, because displays of different heights or offsets can leave parts of the
      // region that no piece covers; those stay opaque black.
      if (FAILED (composed.Initialize2D (pieces [0].Format (), size_t (outW), size_t (outH), 1, 1)) ||
          FAILED (_FillOpaqueBlack (*composed.GetImage (0, 0, 0))))
      {
        LOG_WARNING << "composed.Initialize2D      ( ): FAILED";
        return E_FAIL;
      }
      // Each piece goes to its place within the request: for a region from x = 1800 to 2100 across
      // a display edge at 1920, the right piece starts at 1920 - 1800 = 120.
      for (const Piece_s& p : pieces)
      {
        const DirectX::Image& img = *p.image.GetImage (0, 0, 0);
        if (FAILED (DirectX::CopyRectangle (img, DirectX::Rect (0, 0, img.width, img.height), *composed.GetImage (0, 0, 0),
                                            DirectX::TEX_FILTER_DEFAULT, size_t (p.clamped.left - request.left),
                                            size_t (p.clamped.top - request.top))))
        {
          LOG_WARNING << "DirectX::CopyRectangle     ( ): FAILED";
          return E_FAIL;
        }
      }
      result = composed.GetImage (0, 0, 0);
    }

    LOG_VERBOSE << "Captured a region of " << outW << "x" << outH << " from " << pieces.size () << " display(s)"
                << (regionHDR ? " (HDR)" : "");

    // Set before delivery and left in the shared record afterwards: the highest figures among the
    // region's HDR displays replace the cursor display's own, which may not even be part of the
    // region.
    if (regionHDR && peak > 0.0f)
    {
      PELA_CursorDisplay.maxLuminance  = peak;
      PELA_CursorDisplay.sdrWhiteLevel = white;
    }

    // The image belongs to the locals of this function, so its pixels are valid only until it
    // returns.
    if (_Sys ().deliver (result, regionHDR, capture))
    {
      LOG_VERBOSE << "PELA_Image_CopyToClipboard ( ): SUCCEEDED";
      NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, PELA_CAPTURE_COPY_TOAST_MS, "Copied image to clipboard"));
      return S_OK;
    }
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, PELA_CAPTURE_COPY_TOAST_MS, "Failed to copy image to clipboard"));
    LOG_WARNING << "PELA_Image_CopyToClipboard ( ): FAILED";
    return E_FAIL;
  }
}

// The result is dropped here. The user gets a toast only from the delivery step; a region under
// one pixel or on no captured display produces none.
void PELA_Image_CaptureRegion (PELA_CaptureData capture)
{
  _CaptureRegion (capture);
}

// Cuts from the displays already captured and takes no new picture. The target window supplies the
// names that go with the image, not its bounds.
HRESULT PELA_Capture_Region (const RECT& desktopRect, HWND hWndTarget, uint32_t saveToDisk, bool showInFolder)
{
  const PELA_ApplicationNames names = PELA_GetApplicationNames (hWndTarget);
  PELA_CaptureData capture ((float) desktopRect.left, (float) desktopRect.top, (float) desktopRect.right,
                            (float) desktopRect.bottom, names.customName, saveToDisk);
  capture.productName    = names.productName;
  capture.executableName = names.executableName;
  capture.windowTitle    = names.windowTitle;
  capture.showInFolder   = showInFolder;
  capture.window         = hWndTarget;
  return _CaptureRegion (capture);
}

HRESULT PELA_Capture_Region (const RECT& desktopRect, HWND hWndTarget)
{
  // Masked to the region bit, so autosave settings for other kinds of capture do not apply to this
  // one.
  const uint32_t save = uint32_t (PELA_RegistrySettings::GetInstance ().iScreenshotsAutosave) & PELA_CAPTURE_REGION;
  return PELA_Capture_Region (desktopRect, hWndTarget, save, false);
}

// ---- Requests ---------------------------------------------------------------------------

void PELA_CaptureRequest (int kind)
{
  LOG_VERBOSE << "Received request to capture "
              << (kind == PELA_CAPTURE_WINDOW ? "window" : kind == PELA_CAPTURE_REGION ? "region" : "screen") << "...";

  PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();
  const PELA_CaptureSystem_s& sys = _Sys ();
  // The flag marks a capture in progress. A second request while it is set takes no new picture,
  // which would replace the displays in use; it only brings the program's window to the front.
  const bool wasSnipping = settings._snipping;
  settings._snipping = true;
  if (wasSnipping)
  {
    if (NARO_ImGui_hWnd != nullptr)
      sys.setForeground (NARO_ImGui_hWnd);
    return;
  }

  // Read after the test above, so a repeated request cannot overwrite it, and before the overlay
  // is opened.
  _previousForeground = sys.getForeground ();

  PELA_ApplicationNames names;
  names.customName = L"Display";
  POINT point { 0, 0 };
  RECT  window { 0, 0, 0, 0 };
  if (kind == PELA_CAPTURE_WINDOW)
  {
    RECT rect {};
    // Without a window or its rectangle, the point stays at 0,0 and the rectangle stays empty, so
    // the later cut ends as S_FALSE.
    if (_previousForeground != nullptr && sys.getWindowRect (_previousForeground, &rect))
    {
      point = PELA_Capture_Centre (rect);
      RECT monitor {};
      // Only the display under the window's centre is captured for this kind, so the rectangle is
      // limited to that monitor. If the monitor cannot be read, the full window rectangle is used
      // and the cut clamps it to the captured display.
      window = sys.monitorRectNear (point, &monitor) ? PELA_Capture_ClipToMonitor (rect, monitor) : rect;
      names  = PELA_GetApplicationNames (_previousForeground);
    }
  }
  else
  {
    if (!sys.getCursorPos (&point))
      point = { 0, 0 };
    HWND under = sys.windowFromPoint (point);
    // Replaces all the names, the preset one included; with no window under the cursor they are
    // empty.
    names = under != nullptr ? PELA_GetApplicationNames (under) : PELA_ApplicationNames {};
  }

  // A region may be drawn across displays, so that kind alone captures all of them.
  const HRESULT hr = PELA_Image_CaptureDesktop (point, kind == PELA_CAPTURE_REGION);
  if (FAILED (hr))
  {
    // Ends the capture state so that the next request is not taken for a repeated one.
    if (settings._snipping)
    {
      settings._snipping         = false;
      settings._snipEndRequested = true;
    }
    // The message goes in as an argument of "%s", so a percent sign in the system's text is not
    // read as a format.
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, PELA_CAPTURE_FAILED_TOAST_MS, "Screen Capture Failed", "%s", _FailureText (hr).c_str ()));
    return;
  }
  LOG_VERBOSE << "Capture was successful!";

  // Takes its own copy of the request and returns it with the names found above, which replace the
  // empty custom name passed to the constructor.
  auto withNames = [&] (PELA_CaptureData capture)
  {
    capture.customName     = names.customName;
    capture.productName    = names.productName;
    capture.executableName = names.executableName;
    capture.windowTitle    = names.windowTitle;
    return capture;
  };
  const uint32_t autosave = uint32_t (settings.iScreenshotsAutosave);
  if (kind == PELA_CAPTURE_WINDOW)
  {
    PELA_Image_CaptureRegion (withNames (PELA_CaptureData ((float) window.left, (float) window.top, (float) window.right,
                                                           (float) window.bottom, L"", autosave & PELA_CAPTURE_WINDOW)));
    settings._snipping = false;
  }
  else if (kind == PELA_CAPTURE_REGION)
  {
    // The left button is set to released, with -1 as ImGui's duration for a button that is not
    // down, so a press made before the overlay opened does not carry on into it. A request can
    // arrive without an ImGui context, and GetIO needs one.
    if (ImGui::GetCurrentContext () != nullptr)
    {
      ImGuiIO& io = ImGui::GetIO ();
      io.MouseDown [0]         = false;
      io.MouseDownDuration [0] = -1.0f;
    }
    PELA_Capture_BeginOverlay ();
  }
  else
  {
    // Taken from the record just captured, with width and height already swapped for a turned
    // display, so the cut covers the whole display.
    const PELA_CaptureData::Region_s r = PELA_Capture_ScreenRect (PELA_CursorDisplay);
    PELA_Image_CaptureRegion (withNames (PELA_CaptureData (r.left, r.top, r.right, r.bottom, L"", autosave & PELA_CAPTURE_SCREEN)));
    settings._snipping = false;
  }
}
