// Direct3D 11 helpers of the renderer that are no program's policy: the feature levels,
// where devices, factories and swap chains come from (a seam), the swap-chain probe and
// the release of the device.  The program decides which device to make and when (the
// launcher: src/NARO/naro_d3d11_device.h).
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

struct NARO_UISettings_s;

// The feature levels every device of this program asks for (with D3D11_SDK_VERSION, no
// adapter and no software module).
extern const D3D_FEATURE_LEVEL NARO_D3D11_FEATURE_LEVELS [4];   // 11_1, 11_0, 10_1, 10_0

// A new IDXGIFactory2 through CreateDXGIFactory1 of the system's dxgi.dll (looked up once).
HRESULT NARO_D3D11_CreateFactory (IDXGIFactory2** factory);
// IDXGIFactory2::CreateSwapChainForHwnd, through the device source below.
HRESULT NARO_D3D11_CreateSwapChainForHwnd (IDXGIFactory2* factory, IUnknown* device, HWND hWnd,
                                           const DXGI_SWAP_CHAIN_DESC1* desc, IDXGISwapChain1** swapChain);
// D3D11CreateDevice with the feature levels above, no adapter and no software module,
// through the device source; a missing system function is E_FAIL.
HRESULT NARO_D3D11_CreateDevice (D3D_DRIVER_TYPE type, UINT flags, ID3D11Device** device, ID3D11DeviceContext** context);

// The swap-chain probe on window: flip-sequential first, then discard in plain 8-bit with
// the features that need flip model turned off in the settings view for the rest of the run.
void NARO_D3D11_ProbeSwapChain (IDXGIFactory2* factory, HWND window, const NARO_UISettings_s& settings);

// Releases NARO_D3D11Device and its context and nulls both, under NARO_D3D11DeviceLock
// (the launcher's and the viewer's exit and failed start-up).
void CleanupDeviceD3D (void);

// Releases and nulls a COM pointer (null stays null).
template <typename T> inline void IUnknown_AtomicRelease (T*& p)
{
  if (T* q = p) { p = nullptr; q->Release (); }
}

// ---- Seam -------------------------------------------------------------------------------

// Where devices, factories and swap chains come from.  A member left null uses the real
// system function (D3D11CreateDevice and CreateDXGIFactory1 looked up once in the system
// folder).  Set through NARO_D3D11_SetDeviceSource (null: all real).
struct NARO_D3D11_DeviceSource_s
{
  PFN_D3D11_CREATE_DEVICE d3d11CreateDevice = nullptr;
  HRESULT (WINAPI* createDXGIFactory1) (REFIID riid, void** factory) = nullptr;
  HRESULT (*createSwapChainForHwnd) (IDXGIFactory2* factory, IUnknown* device, HWND hWnd,
                                     const DXGI_SWAP_CHAIN_DESC1* desc, IDXGISwapChain1** swapChain) = nullptr;
};
void NARO_D3D11_SetDeviceSource (const NARO_D3D11_DeviceSource_s* source);
