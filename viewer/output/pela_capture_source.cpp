// The platform's frame source (see pela_capture.h): DXGI outputs and desktop
// duplication; a GDI copy of the output's rectangle where the duplication call itself is
// not implemented (Wine's stub answers E_NOTIMPL).
#include "pela_capture.h"

#include <dxgi1_6.h>

#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_util_system.h>

using Microsoft::WRL::ComPtr;

namespace
{
  using CreateDXGIFactory1_pfn = HRESULT (WINAPI *) (REFIID riid, void** factory);

  // A failed lookup is kept as well: the static then holds null for the rest of the process, and
  // _ListOutputs turns that into E_NOTIMPL.
  CreateDXGIFactory1_pfn _CreateFactory (void)
  {
    // Looked up once per process, in the system folder's dxgi.dll.
    static const CreateDXGIFactory1_pfn fn =
      reinterpret_cast<CreateDXGIFactory1_pfn> (NARO_Util_ResolveSystemExport (L"dxgi.dll", "CreateDXGIFactory1"));
    return fn;
  }

  // A duplication: DXGI's, or the GDI copy of a desktop rectangle.
  struct Duplication_s
  {
    // Doubles as the mode switch: when it is null, _Acquire takes the GDI path and uses device and
    // rect instead.
    ComPtr<IDXGIOutputDuplication> dxgi;
    // Set when AcquireNextFrame succeeds and cleared by _ReleaseFrame, so that a frame is handed
    // back to DXGI once.
    bool                           frameHeld = false;
    // GDI
    ComPtr<ID3D11Device>           device;
    RECT                           rect {};
  };

  // Walks every adapter and its outputs. Each record carries a raw IDXGIOutput pointer that owns
  // one reference, so the list has to go through _ReleaseOutputs when it is done with.
  HRESULT _ListOutputs (std::vector<PELA_CaptureOutput_s>& outputs)
  {
    // This drops old records without releasing their handles; a list being reused must pass
    // through _ReleaseOutputs first.
    outputs.clear ();
    const CreateDXGIFactory1_pfn create = _CreateFactory ();
    ComPtr<IDXGIFactory1> factory;
    if (create == nullptr)
      return E_NOTIMPL;
    const HRESULT hr = create (__uuidof (IDXGIFactory1), reinterpret_cast<void**> (factory.GetAddressOf ()));
    if (FAILED (hr) || !factory)
      return FAILED (hr) ? hr : E_FAIL;

    ComPtr<IDXGIAdapter> adapter;
    // Enumeration ends at the first index that fails, normally DXGI_ERROR_NOT_FOUND.
    // ReleaseAndGetAddressOf lets go of the previous adapter before the pointer is overwritten.
    for (UINT a = 0; SUCCEEDED (factory->EnumAdapters (a, adapter.ReleaseAndGetAddressOf ())); ++a)
    {
      ComPtr<IDXGIOutput> output;
      for (UINT o = 0; SUCCEEDED (adapter->EnumOutputs (o, output.ReleaseAndGetAddressOf ())); ++o)
      {
        DXGI_OUTPUT_DESC desc {};
        if (FAILED (output->GetDesc (&desc)))
          continue;
        PELA_CaptureOutput_s out;
        out.desktopRect = desc.DesktopCoordinates;
        out.monitor     = desc.Monitor;
        out.attached    = desc.AttachedToDesktop != FALSE;
        // Unspecified is 0 in DXGI and identity is 1, so an unreported rotation becomes "not
        // rotated" and the other values pass through, for example 2 for 90 degrees.
        out.rotation    = desc.Rotation == DXGI_MODE_ROTATION_UNSPECIFIED ? 1u : (uint32_t) desc.Rotation;
        ComPtr<IDXGIOutput6> output6;
        DXGI_OUTPUT_DESC1    desc1 {};
        // A peak of 0 (Wine, some drivers) is no report: the record keeps its 1000 nits.
        if (SUCCEEDED (output.As (&output6)) && SUCCEEDED (output6->GetDesc1 (&desc1)) && desc1.MaxLuminance > 0.0f)
        {
          out.hasMaxLuminance = true;
          out.maxLuminance    = desc1.MaxLuminance;
        }
        // Detach moves the reference into the record without releasing it. It comes last because
        // output is empty afterwards, and the queries above still need it.
        out.handle = output.Detach ();
        outputs.push_back (out);
      }
    }
    return S_OK;
  }

  void _ReleaseOutputs (std::vector<PELA_CaptureOutput_s>& outputs)
  {
    for (PELA_CaptureOutput_s& out : outputs)
      if (out.handle != nullptr)
      {
        static_cast<IDXGIOutput*> (out.handle)->Release ();
        out.handle = nullptr;
      }
    outputs.clear ();
  }

  // Borrows the output's handle and returns a new Duplication_s that the caller must give to
  // _Release. On failure *duplication stays null and *rotation is not written.
  HRESULT _Duplicate (ID3D11Device* device, const PELA_CaptureOutput_s& output, const DXGI_FORMAT* formats,
                      UINT formatCount, void** duplication, uint32_t* rotation)
  {
    *duplication = nullptr;
    IDXGIOutput* base = static_cast<IDXGIOutput*> (output.handle);
    if (base == nullptr)
      return E_INVALIDARG;

    ComPtr<IDXGIOutputDuplication> dup;
    HRESULT hr = E_NOTIMPL;
    ComPtr<IDXGIOutput5> output5;
    // DuplicateOutput1 takes the list of formats the caller can accept, which HDR capture needs.
    // The older DuplicateOutput below has no such parameter, so formats has no effect there.
    if (SUCCEEDED (base->QueryInterface (__uuidof (IDXGIOutput5), reinterpret_cast<void**> (output5.GetAddressOf ()))))
      hr = output5->DuplicateOutput1 (device, 0, formatCount, formats, dup.GetAddressOf ());
    else
    {
      LOG_VERBOSE << "IDXGIOutput5 is unavailable, falling back to using IDXGIOutput1.";
      ComPtr<IDXGIOutput1> output1;
      if (FAILED (base->QueryInterface (__uuidof (IDXGIOutput1), reinterpret_cast<void**> (output1.GetAddressOf ()))))
      {
        LOG_ERROR << "IDXGIOutput1 is not implemented by the current system.";
        return E_NOINTERFACE;
      }
      hr = output1->DuplicateOutput (device, dup.GetAddressOf ());
    }

    auto* d = new Duplication_s;
    // Tested before the general failure check, since E_NOTIMPL is a failure code too but here
    // selects the GDI copy and counts as success.
    if (hr == E_NOTIMPL)
    {
      LOG_DEBUG << "Desktop duplication is not implemented; capturing the display through GDI.";
      // The ComPtr adds a reference, so the device stays alive for the texture that _GdiFrame
      // creates at each acquire.
      d->device = device;
      d->rect   = output.desktopRect;
      *rotation = 1;  // GDI copies the desktop as it is seen
      *duplication = d;
      return S_OK;
    }
    if (FAILED (hr) || !dup)
    {
      delete d;
      return FAILED (hr) ? hr : E_FAIL;
    }
    DXGI_OUTDUPL_DESC desc {};
    dup->GetDesc (&desc);
    *rotation = desc.Rotation == DXGI_MODE_ROTATION_UNSPECIFIED ? 1u : (uint32_t) desc.Rotation;
    // The move empties dup, so its description has to be read before this line.
    d->dxgi = std::move (dup);
    *duplication = d;
    return S_OK;
  }

  // The desktop rectangle through BitBlt into a B8G8R8A8_UNORM_SRGB texture (alpha opaque).
  HRESULT _GdiFrame (Duplication_s& d, IUnknown** resource)
  {
    // The right and bottom edges are exclusive: a display from x = 1920 to 3840 gives w = 1920. A
    // display left of the primary one has negative coordinates, but its width is still positive.
    const LONG w = d.rect.right - d.rect.left, h = d.rect.bottom - d.rect.top;
    if (w <= 0 || h <= 0)
      return E_INVALIDARG;

    HDC screen = GetDC (nullptr);
    if (screen == nullptr)
      return HRESULT_FROM_WIN32 (GetLastError ());
    HDC memory = CreateCompatibleDC (screen);
    BITMAPINFO bmi {};
    bmi.bmiHeader.biSize        = sizeof (bmi.bmiHeader);
    bmi.bmiHeader.biWidth       = w;
    bmi.bmiHeader.biHeight      = -h;  // top-down
    bmi.bmiHeader.biPlanes      = 1;
    bmi.bmiHeader.biBitCount    = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void*   bits   = nullptr;
    // The DIB section gives the CPU direct access to the pixels through bits; that memory belongs
    // to the bitmap and goes with DeleteObject.
    HBITMAP bitmap = memory != nullptr ? CreateDIBSection (screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HRESULT hr     = E_FAIL;
    if (bitmap != nullptr && bits != nullptr)
    {
      HGDIOBJ old = SelectObject (memory, bitmap);
      // The screen DC spans the virtual desktop, so rect's own coordinates serve as the source
      // origin. CAPTUREBLT includes layered windows in the copy.
      if (BitBlt (memory, 0, 0, w, h, screen, d.rect.left, d.rect.top, SRCCOPY | CAPTUREBLT))
      {
        // GDI may batch its drawing calls; the flush makes sure the copy has landed before the
        // loop touches the pixels directly.
        GdiFlush ();
        auto* px = static_cast<uint8_t*> (bits);
        // GDI leaves no meaningful alpha in a 32-bit copy. Byte 3 of each B, G, R, X group is set
        // to 255, so pixel 2 has its alpha at offset 11.
        for (size_t i = 0; i < size_t (w) * size_t (h); ++i)
          px [i * 4 + 3] = 0xFF;

        D3D11_TEXTURE2D_DESC desc {};
        desc.Width            = UINT (w);
        desc.Height           = UINT (h);
        desc.MipLevels        = 1;
        desc.ArraySize        = 1;
        desc.Format           = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
        desc.SampleDesc.Count = 1;
        desc.Usage            = D3D11_USAGE_DEFAULT;
        desc.BindFlags        = D3D11_BIND_SHADER_RESOURCE;
        // Rows of 4-byte pixels need no padding, so the pitch is exactly w * 4: 7680 bytes for a
        // width of 1920.
        D3D11_SUBRESOURCE_DATA data { bits, UINT (w) * 4, 0 };
        ID3D11Texture2D* texture = nullptr;
        // The pixels are copied into the texture during creation, so the bitmap can be deleted
        // below. The caller receives the texture's only reference through *resource.
        hr = d.device->CreateTexture2D (&desc, &data, &texture);
        if (SUCCEEDED (hr))
          *resource = texture;
      }
      else
        hr = HRESULT_FROM_WIN32 (GetLastError ());
      // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
      SelectObject (memory, old);
    }
    if (bitmap != nullptr)
      DeleteObject (bitmap);
    if (memory != nullptr)
      DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return hr;
  }

  // Returns a picture in *resource only with the result Frame, and the caller then owns that
  // reference. The GDI path copies at once and does not wait for timeoutMs.
  PELA_AcquireResult _Acquire (void* duplication, UINT timeoutMs, IUnknown** resource, LONGLONG* lastPresentTime,
                               HRESULT* hr)
  {
    auto& d = *static_cast<Duplication_s*> (duplication);
    *resource        = nullptr;
    *lastPresentTime = 0;
    if (!d.dxgi)
    {
      *hr = _GdiFrame (d, resource);
      if (FAILED (*hr))
        return PELA_AcquireResult::Failed;
      *lastPresentTime = 1;  // every copy is a fresh picture
      return PELA_AcquireResult::Frame;
    }

    DXGI_OUTDUPL_FRAME_INFO info {};
    IDXGIResource* desktop = nullptr;
    *hr = d.dxgi->AcquireNextFrame (timeoutMs, &info, &desktop);
    // Timeout and lost access are failure codes as well, so both must be picked out before the
    // FAILED test or they would be reported as Failed.
    if (*hr == DXGI_ERROR_WAIT_TIMEOUT)
      return PELA_AcquireResult::TimedOut;
    if (*hr == DXGI_ERROR_ACCESS_LOST)
      return PELA_AcquireResult::AccessLost;
    if (FAILED (*hr))
      return PELA_AcquireResult::Failed;
    d.frameHeld      = true;
    *lastPresentTime = info.LastPresentTime.QuadPart;
    *resource        = desktop;
    return PELA_AcquireResult::Frame;
  }

  void _ReleaseFrame (void* duplication)
  {
    auto& d = *static_cast<Duplication_s*> (duplication);
    // DXGI rejects ReleaseFrame when no frame is held. The flag makes repeated calls harmless, and
    // GDI duplications pass through with nothing to do.
    if (d.dxgi && d.frameHeld)
      d.dxgi->ReleaseFrame ();
    d.frameHeld = false;
  }

  void _Release (void* duplication)
  {
    auto* d = static_cast<Duplication_s*> (duplication);
    if (d == nullptr)
      return;
    // A frame still held is returned while the duplication interface exists; deleting the record
    // then drops the interface or the device reference.
    _ReleaseFrame (d);
    delete d;
  }

  // Milliseconds of the performance counter in 64 bits (no wrap); the tick count where
  // the system has no counter.
  uint64_t _NowMs (void)
  {
    static const LONGLONG frequency = [] { LARGE_INTEGER f {}; return QueryPerformanceFrequency (&f) ? f.QuadPart : 0; } ();
    LARGE_INTEGER now {};
    // Whole seconds and the remainder are scaled separately, so the full counter is never
    // multiplied by 1000 and cannot overflow that way. At 10,000,000 ticks per second, 25,000,000
    // gives 2 * 1000 + 5,000,000 * 1000 / 10,000,000 = 2500 ms.
    if (frequency > 0 && QueryPerformanceCounter (&now))
      return uint64_t (now.QuadPart / frequency) * 1000u + uint64_t (now.QuadPart % frequency) * 1000u / uint64_t (frequency);
    return GetTickCount64 ();
  }

  void _WaitMs (DWORD ms)
  {
    Sleep (ms);
  }

  // The initialisers are positional, so their order must match the fields of PELA_FrameSource_s.
  const PELA_FrameSource_s _platform = {
    _ListOutputs, _ReleaseOutputs, _Duplicate, _Acquire, _ReleaseFrame, _Release, _NowMs, _WaitMs,
  };
}

const PELA_FrameSource_s& PELA_Capture_PlatformFrameSource (void)
{
  return _platform;
}
