// Direct3D 11 helpers of the renderer (see the header).
#include "naro_imgui_d3d11.h"

#include "../ov_utility/naro_process_state.h"
#include "../ov_utility/naro_ui_settings.h"
#include "../ov_utility/naro_util_system.h"

// Makes devices, factories and swap chains, either through the functions of a replaceable source
// or through the system's own, and finds out which kind of swap chain a window accepts. Each
// creation routine checks the source member by member, so a partly filled one mixes replaced and
// real functions. The probe goes through the same swap-chain routine and needs the global device
// and a factory made beforehand. It returns nothing: its outcome is left in the settings that the
// view points to.
const D3D_FEATURE_LEVEL NARO_D3D11_FEATURE_LEVELS [4] = {
  D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0 };

// ---- System functions -------------------------------------------------------------------

static const NARO_D3D11_DeviceSource_s* _source = nullptr;

// Only the pointer is kept, so the source must outlive its use here.
void NARO_D3D11_SetDeviceSource (const NARO_D3D11_DeviceSource_s* source) { _source = source; }

template <typename T> static T _SystemExport (const wchar_t* library, const char* name)
{
  return reinterpret_cast<T> (reinterpret_cast<void*> (NARO_Util_ResolveSystemExport (library, name)));
}

using _CreateFactory_pfn = HRESULT (WINAPI*) (REFIID, void**);

static _CreateFactory_pfn _RealCreateFactory (void)
{
  // The static runs the lookup once; a null result is kept as well and is not tried again.
  static const _CreateFactory_pfn fn = _SystemExport<_CreateFactory_pfn> (L"dxgi.dll", "CreateDXGIFactory1");
  return fn;
}


HRESULT NARO_D3D11_CreateFactory (IDXGIFactory2** factory)
{
  *factory = nullptr;
  // The source is consulted on each call, outside the cached lookup, so setting or clearing it
  // takes effect at once.
  const _CreateFactory_pfn fn = (_source != nullptr && _source->createDXGIFactory1 != nullptr) ? _source->createDXGIFactory1
                                                                                              : _RealCreateFactory ();
  if (fn == nullptr)
    return E_NOINTERFACE;
  return fn (__uuidof (IDXGIFactory2), reinterpret_cast<void**> (factory));
}

HRESULT NARO_D3D11_CreateSwapChainForHwnd (IDXGIFactory2* factory, IUnknown* device, HWND hWnd,
                                           const DXGI_SWAP_CHAIN_DESC1* desc, IDXGISwapChain1** swapChain)
{
  if (_source != nullptr && _source->createSwapChainForHwnd != nullptr)
    return _source->createSwapChainForHwnd (factory, device, hWnd, desc, swapChain);
  return factory->CreateSwapChainForHwnd (device, hWnd, desc, nullptr, nullptr, swapChain);
}

HRESULT NARO_D3D11_CreateDevice (D3D_DRIVER_TYPE type, UINT flags, ID3D11Device** device, ID3D11DeviceContext** context)
{
  // The level obtained stays local; a caller that needs it has to ask the device.
  D3D_FEATURE_LEVEL obtained = D3D_FEATURE_LEVEL_10_0;
  if (_source != nullptr && _source->d3d11CreateDevice != nullptr)
    return _source->d3d11CreateDevice (nullptr, type, nullptr, flags, NARO_D3D11_FEATURE_LEVELS,
                                       ARRAYSIZE (NARO_D3D11_FEATURE_LEVELS), D3D11_SDK_VERSION, device, &obtained, context);
  return NARO_Util_D3D11CreateDevice (nullptr, type, flags, NARO_D3D11_FEATURE_LEVELS, ARRAYSIZE (NARO_D3D11_FEATURE_LEVELS),
                                      device, &obtained, context);
}

// The swap-chain probe: flip-sequential first, then discard in plain 8-bit with the
// features that need flip model turned off for the rest of the run.
void NARO_D3D11_ProbeSwapChain (IDXGIFactory2* factory, HWND window, const NARO_UISettings_s& s)
{
  if (*s.hdrDisplayEnabled && *s.hdrMode == 1)
    *s.hdrMode = 2;  // in memory only: scRGB while HDR10 waits for HDR to be turned on later
  DXGI_SWAP_CHAIN_DESC1 desc = { };
  // A tiny size is enough, as the chain is created and released without presenting.
  desc.Width  = 8;
  desc.Height = 8;
  if (*s.hdrDisplayEnabled && *s.hdrMode > 0)
    desc.Format = *s.hdrMode == 2 ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R10G10B10A2_UNORM;
  else if (*s.sdrMode == 2)
    desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
  else if (*s.sdrMode == 1 && NARO_Util_IsWindowsVersionOrGreater (10, 0, 16299))
    desc.Format = DXGI_FORMAT_R10G10B10A2_UNORM;
  else
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc  = { 1, 0 };
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 3;
  desc.Scaling     = DXGI_SCALING_STRETCH;
  desc.AlphaMode   = DXGI_ALPHA_MODE_UNSPECIFIED;
  desc.Flags       = (*s.waitableSwapChain ? DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT : 0) |
                     (*s.tearingSupported ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);

  for (DXGI_SWAP_EFFECT effect : { DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, DXGI_SWAP_EFFECT_DISCARD })
  {
    // The second pass runs only after flip-sequential failed. The two flags need the flip model
    // and would make the discard chain fail too, so they go together with the settings that ask
    // for them. The settings are changed before the attempt and stay so even if it also fails.
    if (effect == DXGI_SWAP_EFFECT_DISCARD)
    {
      desc.Format      = DXGI_FORMAT_R8G8B8A8_UNORM;
      desc.BufferCount = 1;
      desc.Flags       = 0;
      *s.tearingSupported = *s.hdrDisplayEnabled = *s.waitableSwapChain = false;
      *s.uiMode = 0;  // legacy presentation, in memory only
    }
    desc.SwapEffect = effect;
    IDXGISwapChain1* probe = nullptr;
    if (SUCCEEDED (NARO_D3D11_CreateSwapChainForHwnd (factory, NARO_D3D11Device, window, &desc, &probe)) &&
        probe != nullptr)
    {
      // The window must be free again before the real chain is made: it cannot carry two
      // flip-model chains at once.
      probe->Release ();
      return;
    }
  }
}
