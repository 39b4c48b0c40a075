// The UI's device for library texture tests: a real one (Wine's wined3d), swapped in for
// the scope and out again, and a read-back of a view's top level.
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <mutex>

#include "utility/ov_image/ov_image.h"

#include "utility/ov_utility/naro_process_state.h"

namespace libtest
{
  // Creates a Direct3D 11 device and puts it in the process-wide NARO_D3D11Device and
  // NARO_D3D11DeviceContext; the destructor puts the earlier pair back. Tests should check ok ()
  // first, since without a device the globals are null and Read cannot work. Copying is deleted
  // because a second owner would release the same pointers again.
  class UiDevice
  {
  public:
    UiDevice (void)
    {
      HMODULE d3d11 = LoadLibraryW (L"d3d11.dll");
      auto create = d3d11 ? reinterpret_cast<PFN_D3D11_CREATE_DEVICE> (GetProcAddress (d3d11, "D3D11CreateDevice")) : nullptr;
      // Hardware is tried first, then WARP, the software renderer; the first success ends the
      // loop.
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
        if (create != nullptr && SUCCEEDED (create (nullptr, type, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &m_device, nullptr, &m_context)))
          break;
      // Both globals change under one lock, so code that takes it never sees a device paired with
      // another device's context.
      std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
      m_savedDevice  = NARO_D3D11Device;
      m_savedContext = NARO_D3D11DeviceContext;
      NARO_D3D11Device        = m_device;
      NARO_D3D11DeviceContext = m_context;
    }
    ~UiDevice (void)
    {
      {
        std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
        NARO_D3D11Device        = m_savedDevice;
        NARO_D3D11DeviceContext = m_savedContext;
      }
      // Released only once the globals no longer point to them.
      if (m_context) m_context->Release ();
      if (m_device)  m_device->Release ();
    }
    UiDevice (const UiDevice&) = delete;
    UiDevice& operator= (const UiDevice&) = delete;
    bool ok (void) const { return m_device != nullptr; }
    // The view's texture read back (every level); levels receives its mip count.
    bool Read (ID3D11ShaderResourceView* view, DirectX::ScratchImage& out, UINT* levels = nullptr)
    {
      ID3D11Resource* resource = nullptr;
      // GetResource adds a reference, which is given back after the capture.
      view->GetResource (&resource);
      D3D11_TEXTURE2D_DESC desc = { };
      static_cast<ID3D11Texture2D*> (resource)->GetDesc (&desc);
      if (levels != nullptr)
        *levels = desc.MipLevels;
      const HRESULT hr = DirectX::CaptureTexture (m_device, m_context, resource, out);
      resource->Release ();
      return SUCCEEDED (hr);
    }

  private:
    ID3D11Device*        m_device  = nullptr;
    ID3D11DeviceContext* m_context = nullptr;
    ID3D11Device*        m_savedDevice  = nullptr;
    ID3D11DeviceContext* m_savedContext = nullptr;
  };
}
