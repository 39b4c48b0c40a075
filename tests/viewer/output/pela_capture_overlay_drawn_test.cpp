// The capture overlay as it reaches the screen: a desktop of known colours handed over by
// a scripted frame source, frozen by the real capture, and the overlay's frames drawn by
// the viewer's renderer into the main window's own swap chain (8-bit SDR or scRGB) on a
// real device under Wine, then read back.  The desktop must show in its own colours,
// under the overlay's veil (black at alpha 20) and, inside a band being dragged, under
// the band's blue fill as well: on either output, whatever image the viewer shows
// beneath.  An sRGB desktop decoded twice on its way (the device's sRGB view, then the
// image shader) comes out far darker.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

#include <harness/ui_harness.h>
#include <output/pela_capture.h>
#include <output/pela_capture_overlay.h>
#include <shell/pela_renderer.h>
#include <shell/pela_settings.h>
#include <shell/pela_swapchain.h>
#include <shell/pela_ui_settings.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

#include "harness/viewer/pela_swapchain_display.h"

// One namespace of its own: the program compiles its files in batches.
namespace overlay_drawn
{
namespace
{
  // The one display: its size, the stripes of its desktop and the band dragged on it (the
  // toolbar sits in the rows above the band).
  constexpr int   kW = 512, kH = 160, kStripe = 32;
  constexpr int   kRow = 118;                          // the row read back
  constexpr POINT kBandFrom = { 264, 84 }, kBandTo = { 504, 152 };

  struct Rgb { float r, g, b; };

  // sRGB codes of the 8-bit desktop: grey levels, the primaries and their mixes.
  const Rgb kSrgbStripes [kW / kStripe] = {
    { 0, 0, 0 }, { 32, 32, 32 }, { 64, 64, 64 }, { 96, 96, 96 }, { 128, 128, 128 }, { 160, 160, 160 },
    { 192, 192, 192 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 0 },
    { 0, 255, 255 }, { 200, 100, 50 }, { 50, 150, 250 }, { 224, 224, 224 },
  };
  // Linear scRGB of the HDR desktop (1.0 = 80 nits; SDR white of 240 nits is 3.0), within
  // the display's peak.
  const Rgb kScRgbStripes [kW / kStripe] = {
    { 0, 0, 0 }, { 0.05f, 0.05f, 0.05f }, { 0.2f, 0.2f, 0.2f }, { 0.5f, 0.5f, 0.5f }, { 1, 1, 1 }, { 2, 2, 2 },
    { 3, 3, 3 }, { 5, 5, 5 }, { 7, 7, 7 }, { 3, 0, 0 }, { 0, 3, 0 }, { 0, 0, 3 }, { 6, 1.5f, 0.25f },
    { 0.4f, 2.5f, 6.5f }, { 1.2f, 0.6f, 0.3f }, { 0.1f, 0.8f, 4 },
  };

  double Decode (double e) { return e <= 0.04045 ? e / 12.92 : std::pow ((e + 0.055) / 1.055, 2.4); }

  // ---- The desktop, through the frame source ---------------------------------------------

  struct Desktop_s
  {
    DXGI_FORMAT   format = DXGI_FORMAT_B8G8R8A8_UNORM;
    ID3D11Device* device = nullptr;
  };
  Desktop_s g_desktop;

  HRESULT MakeDesktop (ID3D11Texture2D** texture)
  {
    const bool hdr = g_desktop.format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    DirectX::ScratchImage img;
    if (FAILED (img.Initialize2D (g_desktop.format, kW, kH, 1, 1)))
      return E_FAIL;
    const DirectX::Image& im = *img.GetImage (0, 0, 0);
    std::vector<DirectX::XMVECTOR> row (kW);
    for (int x = 0; x < kW; ++x)
    {
      const Rgb c = hdr ? kScRgbStripes [x / kStripe] : kSrgbStripes [x / kStripe];
      const float k = hdr ? 1.0f : 1.0f / 255.0f;  // 8-bit: the codes as stored
      row [size_t (x)] = { c.r * k, c.g * k, c.b * k, 1.0f };
    }
    for (int y = 0; y < kH; ++y)
      DirectX::StoreScanline (im.pixels + size_t (y) * im.rowPitch, im.rowPitch, g_desktop.format, row.data (), row.size ());
    D3D11_TEXTURE2D_DESC desc {};
    desc.Width = kW; desc.Height = kH; desc.MipLevels = 1; desc.ArraySize = 1;
    desc.Format = g_desktop.format; desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA data { im.pixels, UINT (im.rowPitch), 0 };
    return g_desktop.device->CreateTexture2D (&desc, &data, texture);
  }

  const PELA_FrameSource_s kDesktopSource = {
    [] (std::vector<PELA_CaptureOutput_s>& outputs) -> HRESULT {
      PELA_CaptureOutput_s out;
      out.desktopRect = { 0, 0, kW, kH };
      out.monitor = pela_test::kSwapChainMonitor;
      out.attached = true;
      out.hasMaxLuminance = true;
      out.maxLuminance = pela_test::kSwapChainDisplayNits;  // the output's peak too
      outputs.push_back (out);
      return S_OK;
    },
    [] (std::vector<PELA_CaptureOutput_s>& outputs) { outputs.clear (); },
    [] (ID3D11Device*, const PELA_CaptureOutput_s&, const DXGI_FORMAT*, UINT, void** dup, uint32_t* rotation) -> HRESULT {
      *dup = &g_desktop;
      *rotation = 1;
      return S_OK;
    },
    [] (void*, UINT, IUnknown** resource, LONGLONG* present, HRESULT* hr) {
      ID3D11Texture2D* texture = nullptr;
      *hr = MakeDesktop (&texture);
      *resource = texture;
      *present = 1;
      return SUCCEEDED (*hr) ? PELA_AcquireResult::Frame : PELA_AcquireResult::Failed;
    },
    [] (void*) { },
    [] (void*) { },
    [] () -> uint64_t { return 1000; },
    [] (DWORD) { },
  };

  // ---- The overlay's system: the test's window in front, no window under the cursor ------

  HWND g_window = nullptr;
  const PELA_CaptureOverlaySystem_s kOverlaySystem = {
    [] () { return g_window; },
    [] (HWND) { },
    [] (HWND w) { return w != nullptr; },
    [] (POINT*) -> BOOL { return FALSE; },
    [] (std::vector<HWND>& z) { z.clear (); },
    [] (HWND, PELA_WindowFacts_s*) { return false; },
    PELA_ImGui_IsViewportHDR,
    PELA_ImGui_IsViewportHDRCapable,
    [] () { },
    [] () -> HWND { return nullptr; },
    [] (const PELA_CaptureData&) { },
  };

  class PelaCaptureOverlayDrawn : public testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      pela_test::OpenSwapChainDevice (L"PelaCaptureOverlayDrawn");
      g_window = CreateWindowExW (0, L"PelaCaptureOverlayDrawn", L"", WS_POPUP, 0, 0, kW, kH, nullptr, nullptr,
                                  GetModuleHandleW (nullptr), nullptr);
    }
    static void TearDownTestSuite (void)
    {
      PELA_Capture_ReleaseDisplays ();
      if (g_window != nullptr)
        DestroyWindow (g_window);
      g_window = nullptr;
      UnregisterClassW (L"PelaCaptureOverlayDrawn", GetModuleHandleW (nullptr));
      IUnknown_AtomicRelease (NARO_D3D11DeviceContext);
      IUnknown_AtomicRelease (NARO_D3D11Device);
    }

    void SetUp (void) override
    {
      ASSERT_NE (NARO_D3D11Device, nullptr);
      ASSERT_NE (g_window, nullptr);
      g_desktop = Desktop_s { DXGI_FORMAT_B8G8R8A8_UNORM, NARO_D3D11Device };
      PELA_Capture_SetFrameSource (&kDesktopSource);
      PELA_Capture_SetOverlaySystem (&kOverlaySystem);
      display.Install ();

      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      saved = { s.iHDRMode, s.iSDRMode, s.iUIMode, s.iHDRBrightness, s.iSDRToneMapper, s.bLinearFontAlpha,
                s._hdrDisplayPresent, s._waitableSwapChain, s._tearingSupported, s._lightStyle, s.bBorders };
      s.iUIMode = 1; s.iHDRBrightness = 203; s.bLinearFontAlpha = false; s.iSDRMode = 0; s.iSDRToneMapper = 2;
      s._waitableSwapChain = s._tearingSupported = s._lightStyle = false;
      s._snipping = s._snipEndRequested = s._snipForcedHDR = false;
      s._snipFinished = true;
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
    }
    void TearDown (void) override
    {
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      if (s._snipping)
        PELA_Capture_RestoreForeground ();
      s._snipping = s._snipEndRequested = s._snipForcedHDR = false;
      PELA_Capture_ReleaseDisplays ();
      PELA_Capture_SetFrameSource (nullptr);
      PELA_Capture_SetOverlaySystem (nullptr);
      NARO_ImGui_hWnd = nullptr;
      display.Restore ();
      s.iHDRMode = saved.hdr; s.iSDRMode = saved.sdr; s.iUIMode = saved.ui; s.iHDRBrightness = saved.brightness;
      s.iSDRToneMapper = saved.mapper; s.bLinearFontAlpha = saved.linear; s._hdrDisplayPresent = saved.display;
      s._waitableSwapChain = saved.waitable; s._tearingSupported = saved.tearing; s._lightStyle = saved.light;
      s.bBorders = saved.borders;
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
    }

    // The back buffer as floats: 8-bit values in code units, 16-bit float ones as they are.
    static std::vector<Rgb> ReadBack (IDXGISwapChain1* chain, DXGI_FORMAT& format)
    {
      std::vector<Rgb> out;
      ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
      ID3D11Texture2D* back = nullptr;
      if (FAILED (chain->GetBuffer (0, __uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&back))))
        return out;
      D3D11_TEXTURE2D_DESC desc = { };
      back->GetDesc (&desc);
      format = desc.Format;
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ; desc.MiscFlags = 0;
      ID3D11Texture2D* staging = nullptr;
      if (SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &staging)))
      {
        bd->Context->CopyResource (staging, back);
        D3D11_MAPPED_SUBRESOURCE m = { };
        if (SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
        {
          for (UINT y = 0; y < desc.Height; ++y)
          {
            const uint8_t* row = static_cast<const uint8_t*> (m.pData) + size_t (y) * m.RowPitch;
            for (UINT x = 0; x < desc.Width; ++x)
              if (format == DXGI_FORMAT_R16G16B16A16_FLOAT)
              {
                uint16_t h [4];
                std::memcpy (h, row + size_t (x) * 8, 8);
                out.push_back ({ pela_test::HalfToFloat (h [0]), pela_test::HalfToFloat (h [1]),
                                 pela_test::HalfToFloat (h [2]) });
              }
              else
              {
                const uint8_t* p = row + size_t (x) * 4;
                out.push_back ({ float (p [0]), float (p [1]), float (p [2]) });
              }
          }
          bd->Context->Unmap (staging, 0);
        }
        staging->Release ();
      }
      back->Release ();
      return out;
    }

    struct Saved_s { int hdr, sdr, ui, brightness, mapper; bool linear, display, waitable, tearing, light, borders; } saved = { };
    pela_test::SwapChainDisplayScope display;
  };
}

TEST_F (PelaCaptureOverlayDrawn, TheDesktopShowsInItsOwnColoursUnderTheVeilOnEitherOutput)
{
  struct Case
  {
    const char* name;
    DXGI_FORMAT desktop;      // as the duplication hands it over
    int         hdrMode;      // 0 SDR output, 2 scRGB
    bool        hdrImageShown;  // the viewer shows a 1000-nit image beneath the overlay
  };
  const Case cases [] = {
    { "8-bit desktop, SDR output",                              DXGI_FORMAT_B8G8R8A8_UNORM,     0, false },
    { "8-bit desktop, SDR output, an HDR image beneath",        DXGI_FORMAT_B8G8R8A8_UNORM,     0, true },
    { "8-bit desktop, scRGB output",                            DXGI_FORMAT_B8G8R8A8_UNORM,     2, false },
    { "8-bit desktop, scRGB output, an HDR image beneath",      DXGI_FORMAT_B8G8R8A8_UNORM,     2, true },
    { "scRGB desktop, scRGB output",                            DXGI_FORMAT_R16G16B16A16_FLOAT, 2, false },
    { "scRGB desktop, scRGB output, an HDR image beneath",      DXGI_FORMAT_R16G16B16A16_FLOAT, 2, true },
  };
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // The veil, black at alpha 20: on an 8-bit target it scales the codes; on scRGB the
  // renderer blends it so that it darkens by the same step of the sRGB curve.
  const double veilCodes = 235.0 / 255.0, veilLight = Decode (235.0 / 255.0);
  const double white = s.iHDRBrightness * 0.0125;  // scRGB of the UI's SDR white (203 nits)
  const Rgb band = { 0.0f, 130.0f, 216.0f };
  const double bandAlpha = 50.0 / 255.0;

  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.name);
    const bool hdrDesktop = c.desktop == DXGI_FORMAT_R16G16B16A16_FLOAT;
    g_desktop.format = c.desktop;
    pela_test::ClaimSwapChainHdr (c.hdrMode != 0, 240.0f);
    s.iHDRMode = c.hdrMode;
    PELA_HDRPresentation () = PELA_HDRPresentation_s { };
    if (c.hdrImageShown)
    {
      PELA_ImageLightInfo& light = PELA_HDRPresentation ().frameLight;
      light.max_luminance = light.p99_luminance = 1000.0f;
      light.max_cll = 12.5f;
      light.hdr_pixels = true;
    }

    // The product's UI configuration, drawn by the viewer's renderer into the window's
    // swap chain.
    ovtest::UiHarness ui { ImVec2 (float (kW), float (kH)) };
    ImGui::GetIO ().IniFilename = nullptr;
    NARO_ImGui_DX11_SetPixelStage (nullptr);
    PELA_Renderer_Install ();
    // The renderer goes before the UI context does, however the case ends.
    struct Renderer_s
    {
      bool on = false;
      ~Renderer_s (void)
      {
        PELA_SwapChain_Destroy ();
        if (on)
          ImGui_ImplDX11_Shutdown ();
        NARO_ImGui_DX11_SetPixelStage (nullptr);
      }
    } renderer;
    renderer.on = ImGui_ImplDX11_Init ();
    ASSERT_TRUE (renderer.on);
    ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
    NARO_ImGui_hWnd = g_window;
    ASSERT_TRUE (PELA_SwapChain_Create (g_window));
    ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (ImGui::GetMainViewport ());
    ASSERT_NE (vd, nullptr);
    ASSERT_NE (vd->SwapChain, nullptr);
    EXPECT_EQ (PELA_ImGui_IsViewportHDR (g_window), c.hdrMode != 0);

    // The region request's freeze, and the overlay started on it.
    ASSERT_EQ (PELA_Image_CaptureDesktop ({ 1, 1 }, true), S_OK);
    ASSERT_EQ (PELA_CapturedDisplays.size (), 1u);
    EXPECT_EQ (PELA_CapturedDisplays [0].HDR, hdrDesktop);
    s._snipping = true;
    NARO_ImGui_hWnd = nullptr;  // the overlay's state only: the test's window stays as it is
    PELA_Capture_BeginOverlay ();
    NARO_ImGui_hWnd = g_window;

    // A band being dragged over the lower right; the toolbar settles in the first frames.
    const auto frame = [&] { ui.Frame ([] { PELA_Capture_DrawOverlay (); }); };
    ui.MouseMove (ImVec2 (float (kBandFrom.x), float (kBandFrom.y)));
    frame ();
    ui.MouseDown ();
    frame ();
    ui.MouseMove (ImVec2 (float (kBandTo.x), float (kBandTo.y)));
    frame ();
    frame ();
    EXPECT_TRUE (s._snipping);
    EXPECT_EQ (s._snipForcedHDR, false);

    ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
    const float clear [4] = { 0, 0, 0, 0 };
    bd->Context->OMSetRenderTargets (1, &vd->RTView, nullptr);
    bd->Context->ClearRenderTargetView (vd->RTView, clear);
    ImGui_ImplDX11_RenderDrawData (ImGui::GetDrawData ());
    bd->Context->OMSetRenderTargets (0, nullptr, nullptr);
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    const std::vector<Rgb> shown = ReadBack (vd->SwapChain, format);
    ASSERT_EQ (shown.size (), size_t (kW) * size_t (kH));
    EXPECT_EQ (format, c.hdrMode != 0 ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM);

    for (int i = 0; i < kW / kStripe; ++i)
    {
      const int x = i * kStripe + kStripe / 2;
      const bool inBand = x > kBandFrom.x && x < kBandTo.x;
      const Rgb got = shown [size_t (kRow) * kW + size_t (x)];
      Rgb want {};
      double tolerance = 1.5;
      if (format == DXGI_FORMAT_R8G8B8A8_UNORM)
      {
        // Codes: the desktop's own, veiled, and inside the band the blue over them.
        const Rgb& d = kSrgbStripes [i];
        const auto veiled = [&] (float code, float blue) {
          const double v = code * veilCodes;
          return float (inBand ? blue * bandAlpha + v * (1.0 - bandAlpha) : v);
        };
        want = { veiled (d.r, band.r), veiled (d.g, band.g), veiled (d.b, band.b) };
        tolerance = 2.0;
      }
      else if (inBand)
        continue;  // the band's fill on scRGB is the UI's own business
      else if (hdrDesktop)
      {
        // Absolute light, passed through: the display's peak is the output's.
        const Rgb& d = kScRgbStripes [i];
        want = { float (d.r * veilLight), float (d.g * veilLight), float (d.b * veilLight) };
        tolerance = 0.01 + 0.01 * std::max ({ want.r, want.g, want.b });
      }
      else
      {
        // The sRGB colour at the UI's SDR white.
        const Rgb& d = kSrgbStripes [i];
        const auto light = [&] (float code) { return float (Decode (code / 255.0) * white * veilLight); };
        want = { light (d.r), light (d.g), light (d.b) };
        tolerance = 0.01 + 0.01 * std::max ({ want.r, want.g, want.b });
      }
      EXPECT_NEAR (got.r, want.r, tolerance) << "stripe " << i << (inBand ? " (in the band)" : "");
      EXPECT_NEAR (got.g, want.g, tolerance) << "stripe " << i << (inBand ? " (in the band)" : "");
      EXPECT_NEAR (got.b, want.b, tolerance) << "stripe " << i << (inBand ? " (in the band)" : "");
    }

    ui.MouseUp ();
    s._snipping = false;
    s._snipEndRequested = false;
    PELA_Capture_RestoreForeground ();
    PELA_SnipOverlay ().retired.clear ();
  }
}
}
