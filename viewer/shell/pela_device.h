// The viewer's Direct3D 11 device: made once, synchronously, on the GUI thread, on the
// default hardware adapter; a flip-model test swap chain on the notification window
// records which presentation features work (PELA_RegistrySettings' run-time flags).
//
// The device and its immediate context live in NARO_D3D11Device/-Context under the
// shared NARO_D3D11DeviceLock, taken by creation's store, clean-up (the shared
// CleanupDeviceD3D), the renderer's device-loss release and PELA_D3D11_GetDevice, so a
// worker never takes a reference to a device the GUI thread is releasing.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include <atomic>

#include <utility/naro_imgui/naro_imgui_d3d11.h>   // CleanupDeviceD3D

bool CreateDeviceD3D  (void);

// A counted reference to the device (the caller releases it), or null.  With wait set,
// a thread other than the GUI thread waits (10 ms steps) until device and context exist
// or the quit flag is set; the GUI thread, the only one that makes the device, never
// waits and gets what exists.
ID3D11Device* PELA_D3D11_GetDevice (bool wait);

// The test swap chain's format: 16-bit float with an HDR display and HDR output wanted;
// else by the SDR mode (2 float, 1 ten bits from build 16299, else 8 bits).
DXGI_FORMAT PELA_D3D11_TestFormat (bool hdrDisplayPresent, int hdrMode, int sdrMode, bool build16299);
// The first test description (8x8, 3 buffers, flip sequential, stretch).
DXGI_SWAP_CHAIN_DESC1 PELA_D3D11_TestSwapChainDesc (DXGI_FORMAT format, bool waitable, bool tearing);

// The system's parts the device creation uses (a seam: tests force failures).
struct PELA_DeviceSource_s
{
  HRESULT (*createFactory) (IDXGIFactory2** factory);
  HRESULT (*createDevice)  (ID3D11Device** device, ID3D11DeviceContext** context);
  // The flip-model test: true when a swap chain with desc can be made for the window.
  bool    (*testSwapChain) (IDXGIFactory2* factory, ID3D11Device* device, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc);
  bool    (*waitableSupported) (void);   // GetDpiForMonitor in shcore.dll
  bool    (*hdrDisplayPresent) (void);   // some monitor has HDR output on (build 16299+)
  bool    (*build16299) (void);
};
void PELA_SetDeviceSource (const PELA_DeviceSource_s* source);  // null: the system's
const PELA_DeviceSource_s& PELA_SystemDeviceSource (void);

// The GUI thread (PELA_MainThread); set by the start-up before the device is made.
extern std::atomic<DWORD> PELA_GuiThreadId;
