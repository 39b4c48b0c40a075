// The display the viewer's swap chain is made for in tests under Wine, which shows no
// HDR: one monitor whose HDR switch the display source and the display-capability seam
// claim (on: its output in ST 2084; off: sRGB), with a 600-nit peak, on Windows 10 22H2.
// Used by the tests that make the main window's real swap chain and read it back.
#pragma once

#include <windows.h>
#include <dxgi1_6.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <shell/pela_settings.h>
#include <shell/pela_ui_settings.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

namespace pela_test
{
  inline const HMONITOR kSwapChainMonitor = reinterpret_cast<HMONITOR> (static_cast<intptr_t> (0x5a5a));
  inline constexpr float kSwapChainDisplayNits = 600.0f;

  // Whether the display claims HDR (what the capability seam reports).
  inline bool& SwapChainDisplayHdr (void)
  {
    static bool on = true;
    return on;
  }

  inline const NARO_ImGui_DX11_DisplayCaps_s& SwapChainDisplayCaps (void)
  {
    static const NARO_ImGui_DX11_DisplayCaps_s caps = [] {
      NARO_ImGui_DX11_DisplayCaps_s c;
      c.adapterOutputs = [] (IDXGIFactory2*) {
        NARO_ImGui_DX11_Output_s o;
        o.desktop = { -20000, -20000, 20000, 20000 };
        o.monitor = kSwapChainMonitor;
        o.hasOutput6 = true;
        o.desc.ColorSpace = SwapChainDisplayHdr () ? DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020
                                                   : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
        o.desc.MaxLuminance = kSwapChainDisplayNits;
        return std::vector<NARO_ImGui_DX11_Output_s> { o };
      };
      c.offersVersion3 = [] (IDXGISwapChain1*) { return true; };
      c.colorSpaceSupported = [] (IDXGISwapChain1*, DXGI_COLOR_SPACE_TYPE) { return true; };
      c.setColorSpace = [] (IDXGISwapChain1*, DXGI_COLOR_SPACE_TYPE) { };
      return c;
    } ();
    return caps;
  }

  inline LONG WINAPI SwapChainWindows10 (OSVERSIONINFOEXW* v)
  {
    v->dwMajorVersion = 10; v->dwMinorVersion = 0; v->dwBuildNumber = 19045;
    return 0;
  }

  // The monitor's HDR switch as the display source reports it (no refresh pending), with
  // its SDR white level, and as the capability seam and the viewer's flag report it.
  inline void ClaimSwapChainHdr (bool on, float sdrWhiteNits = 80.0f)
  {
    monitor_s m;
    m.hMonitor = kSwapChainMonitor;
    m.hdrSupported = true;
    m.hdrEnabled = on;
    m.sdrWhiteLevel = sdrWhiteNits;
    NARO_Monitors = { m };
    NARO_MonitorsChanged = false;
    SwapChainDisplayHdr () = on;
    PELA_RegistrySettings::GetInstance ()._hdrDisplayPresent = on;
  }

  // The claimed display in force from Install to Restore: the viewer's settings view for
  // the shared UI, Windows 10 22H2 (1709 and later) whose composition shows a float back
  // buffer as linear light, the capability seam, and the monitor list (put back as it was).
  struct SwapChainDisplayScope
  {
    void Install (void)
    {
      NARO_SetUISettingsSource (&PELA_RegistrySettings_UIView);
      NARO_Util_SetVersionProvider (SwapChainWindows10);
      SwapChainDisplayHdr () = true;
      source = NARO_Util_PlatformDisplaySource ();
      source.isWindows10v1709OrGreater = [] { return true; };
      source.floatComposedLinear = [] { return true; };
      NARO_Util_SetDisplaySource (&source);
      savedMonitors = NARO_Monitors;
      savedChanged = NARO_MonitorsChanged.load ();
      NARO_ImGui_DX11_SetDisplayCaps (&SwapChainDisplayCaps ());
    }
    void Restore (void)
    {
      NARO_ImGui_DX11_SetDisplayCaps (nullptr);
      NARO_Monitors = savedMonitors;
      NARO_MonitorsChanged = savedChanged;
      NARO_Util_SetDisplaySource (nullptr);
      NARO_Util_SetVersionProvider (nullptr);
    }

    NARO_DisplaySource_s   source = { };
    std::vector<monitor_s> savedMonitors;
    bool                   savedChanged = false;
  };

  inline float HalfToFloat (uint16_t h)
  {
    const int e = (h >> 10) & 0x1F, f = h & 0x3FF;
    const float v = e == 0 ? std::ldexp (float (f), -24) : std::ldexp (float (f | 0x400), e - 25);
    return (h & 0x8000) ? -v : v;
  }

  inline LRESULT CALLBACK SwapChainWndProc (HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW (h, m, w, l); }

  // The process's device (WARP where there is one, else the hardware's) and a plain window
  // class for the windows the swap chains are made for; the device is released with
  // IUnknown_AtomicRelease of NARO_D3D11DeviceContext and NARO_D3D11Device.
  inline void OpenSwapChainDevice (const wchar_t* windowClass)
  {
    for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
      if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &NARO_D3D11Device,
                                                  nullptr, &NARO_D3D11DeviceContext)))
        break;
    WNDCLASSEXW wc = { sizeof (wc) };
    wc.lpfnWndProc = SwapChainWndProc;
    wc.hInstance = GetModuleHandleW (nullptr);
    wc.lpszClassName = windowClass;
    RegisterClassExW (&wc);
  }
}
