// The viewer's Direct3D 11 device (see pela_device.h).
#include "pela_device.h"

#include <dxgi1_5.h>

#include <mutex>

#include "pela_settings.h"
#include "pela_state.h"
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

// Creates the Direct3D 11 device and context, and finds out by a trial swap chain which
// presentation features can be used. CreateDeviceD3D reaches the system through the _source table,
// writes its findings to PELA_RegistrySettings and publishes both pointers under
// NARO_D3D11DeviceLock. Other threads fetch the device with PELA_D3D11_GetDevice, which can poll
// until it is there. PELA_GuiThreadId has to be set before that, since it decides who may wait.
std::atomic<DWORD> PELA_GuiThreadId { 0 };

namespace
{
  constexpr DWORD _WAIT_STEP_MS = 10;

  HRESULT _CreateFactory (IDXGIFactory2** factory)
  {
    using pfn = HRESULT (WINAPI*)(REFIID, void**);
    // Looked up at run time and once per process; a missing export becomes an ordinary failure
    // result instead of stopping the program from loading.
    static const pfn create = reinterpret_cast<pfn> (NARO_Util_ResolveSystemExport (L"dxgi.dll", "CreateDXGIFactory1"));
    if (create == nullptr)
      return E_NOINTERFACE;
    return create (__uuidof (IDXGIFactory2), reinterpret_cast<void**> (factory));
  }

  HRESULT _CreateDevice (ID3D11Device** device, ID3D11DeviceContext** context)
  {
    using pfn = HRESULT (WINAPI*)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                                  ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);
    static const pfn create = reinterpret_cast<pfn> (NARO_Util_ResolveSystemExport (L"d3d11.dll", "D3D11CreateDevice"));
    if (create == nullptr)
      return E_NOINTERFACE;
    static const D3D_FEATURE_LEVEL levels [] = { D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                 D3D_FEATURE_LEVEL_10_0 };
    // A null adapter with the hardware driver type selects the default one. Flags of 0 leave out
    // the single-threaded option, which matters because other threads receive this device.
    return create (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 4, D3D11_SDK_VERSION, device, nullptr, context);
  }

  bool _TestSwapChain (IDXGIFactory2* factory, ID3D11Device* device, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc)
  {
    IDXGISwapChain1* swapChain = nullptr;
    const HRESULT hr = factory->CreateSwapChainForHwnd (device, window, &desc, nullptr, nullptr, &swapChain);
    // Just the result counts. The chain is released at once, as a window can hold one flip-model
    // chain at a time.
    if (swapChain != nullptr)
      swapChain->Release ();
    return SUCCEEDED (hr);
  }

  bool _Waitable (void)
  {
    // The export serves as a sign of Windows 8.1, the release that also brought waitable swap
    // chains.
    static const bool present = NARO_Util_ResolveSystemExport (L"shcore.dll", "GetDpiForMonitor") != nullptr;
    return present;
  }

  bool _HdrDisplay (void) { return NARO_Util_IsHDRSupported (nullptr); }

  // The order must follow the struct's fields. The last three share one signature, so a swap among
  // them would still compile.
  const PELA_DeviceSource_s _system = { _CreateFactory, _CreateDevice, _TestSwapChain, _Waitable, _HdrDisplay,
                                        NARO_Util_IsWindows10v1709OrGreater };
  const PELA_DeviceSource_s* _source = &_system;
}

const PELA_DeviceSource_s& PELA_SystemDeviceSource (void) { return _system; }
// Keeps the pointer and makes no copy, so the table must outlive its use.
void PELA_SetDeviceSource (const PELA_DeviceSource_s* source) { _source = source != nullptr ? source : &_system; }

DXGI_FORMAT PELA_D3D11_TestFormat (bool hdrDisplayPresent, int hdrMode, int sdrMode, bool build16299)
{
  // HDR output wins over the SDR mode. With hdrMode 1 and sdrMode 1, an HDR display gives 16-bit
  // float; without one the result is ten bits on build 16299 and eight bits before it.
  if (hdrDisplayPresent && hdrMode > 0)
    return DXGI_FORMAT_R16G16B16A16_FLOAT;
  if (sdrMode == 2)
    return DXGI_FORMAT_R16G16B16A16_FLOAT;
  if (sdrMode == 1)
    return build16299 ? DXGI_FORMAT_R10G10B10A2_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
  return DXGI_FORMAT_R8G8B8A8_UNORM;
}

DXGI_SWAP_CHAIN_DESC1 PELA_D3D11_TestSwapChainDesc (DXGI_FORMAT format, bool waitable, bool tearing)
{
  DXGI_SWAP_CHAIN_DESC1 d = { };
  d.Width = 8;
  d.Height = 8;
  d.Format = format;
  // The flip model allows no multisampling and needs at least two buffers.
  d.SampleDesc.Count = 1;
  d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  d.BufferCount = 3;
  d.Scaling = DXGI_SCALING_STRETCH;
  d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  d.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  d.Flags = (waitable ? static_cast<UINT> (DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) : 0u) |
            (tearing ? static_cast<UINT> (DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING) : 0u);
  return d;
}

bool CreateDeviceD3D (void)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  IDXGIFactory2* factory = nullptr;
  if (FAILED (_source->createFactory (&factory)) || factory == nullptr)
    return false;

  s._waitableSwapChain = _source->waitableSupported ();
  const bool build16299 = _source->build16299 ();
  // The display is not queried on builds before 16299.
  s._hdrDisplayPresent = build16299 && _source->hdrDisplayPresent ();

  IDXGIFactory5* factory5 = nullptr;
  if (SUCCEEDED (factory->QueryInterface (__uuidof (IDXGIFactory5), reinterpret_cast<void**> (&factory5))))
  {
    // The query writes a four-byte BOOL, so a C++ bool would be too small here.
    BOOL tearing = FALSE;
    if (FAILED (factory5->CheckFeatureSupport (DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, sizeof (tearing))))
      tearing = FALSE;
    s._tearingSupported = tearing != FALSE;
    factory5->Release ();
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (FAILED (_source->createDevice (&device, &context)) || device == nullptr || context == nullptr)
  {
    LOG_FATAL << "D3D11CreateDevice failed!";
    if (device != nullptr) device->Release ();
    if (context != nullptr) context->Release ();
    factory->Release ();
    return false;
  }
  {
    // Both pointers are stored under one hold of the lock, so a reader never sees a new device
    // without its context. The references from creation pass to the globals.
    std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
    NARO_D3D11Device = device;
    NARO_D3D11DeviceContext = context;
  }

  // Serves the log line alone; a failure here does not affect the result.
  IDXGIDevice* dxgiDevice = nullptr;
  if (SUCCEEDED (device->QueryInterface (__uuidof (IDXGIDevice), reinterpret_cast<void**> (&dxgiDevice))))
  {
    IDXGIAdapter* adapter = nullptr;
    DXGI_ADAPTER_DESC desc = { };
    if (SUCCEEDED (dxgiDevice->GetAdapter (&adapter)) && SUCCEEDED (adapter->GetDesc (&desc)))
      LOG_INFO << "D3D11 device created on adapter: " << desc.Description;
    if (adapter != nullptr) adapter->Release ();
    dxgiDevice->Release ();
  }

  const DXGI_SWAP_CHAIN_DESC1 first = PELA_D3D11_TestSwapChainDesc (
    PELA_D3D11_TestFormat (s._hdrDisplayPresent, s.iHDRMode, s.iSDRMode, build16299), s._waitableSwapChain, s._tearingSupported);
  // The notification window must exist by now, as the trial chain is made for it.
  if (!_source->testSwapChain (factory, device, NARO_Notify_hWnd, first))
  {
    // One failed trial switches all three features off together, since it does not tell which one
    // caused it. The second trial then uses the older blit model, where a single buffer is
    // allowed; its result does not change the return value.
    s._tearingSupported = s._hdrDisplayPresent = s._waitableSwapChain = false;
    s.iUIMode = 0;
    DXGI_SWAP_CHAIN_DESC1 second = first;
    second.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    second.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    second.BufferCount = 1;
    second.Flags = 0;
    _source->testSwapChain (factory, device, NARO_Notify_hWnd, second);
  }
  factory->Release ();
  return true;
}

ID3D11Device* PELA_D3D11_GetDevice (bool wait)
{
  // The GUI thread creates the device, so waiting here for itself would never end.
  const bool guiThread = GetCurrentThreadId () == PELA_GuiThreadId.load ();
  for (;;)
  {
    {
      std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
      const bool ready = NARO_D3D11Device != nullptr && NARO_D3D11DeviceContext != nullptr;
      if (ready || !wait || guiThread || PELA_State ().quit.load ())
      {
        // The reference is added while the lock is held, so clean-up on another thread cannot
        // release the device in between.
        if (NARO_D3D11Device != nullptr)
          NARO_D3D11Device->AddRef ();
        return NARO_D3D11Device;
      }
    }
    // Runs after the inner block has let go of the lock; sleeping with it held would keep
    // CreateDeviceD3D from storing the device.
    Sleep (_WAIT_STEP_MS);
  }
}
