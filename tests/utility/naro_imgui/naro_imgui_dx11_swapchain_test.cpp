// The main window's swap chain on a real device and window under Wine.  Wine has no HDR
// output, so the display's answers (outputs, colour spaces, monitor records) come from the
// display-capability seam; the swap chain itself is real.
#include <gtest/gtest.h>

#include <dxgi1_6.h>

#include <cstring>
#include <vector>

#include <imgui.h>

#include <harness/log_capture.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_dx11_rules.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_win32_rules.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // Runs the renderer's window code against a real swap chain while two seams stand between it and
  // the system: kCaps answers every display question from the global display record, and kSource
  // passes swap chain creation on, recording the request or refusing it. The SwapChain fixture
  // installs both, fills in one output with its monitor record, resets the shared settings and
  // makes a window. A test then changes the settings or the fake display and calls Create, which
  // makes the swap chain and hands back the viewport's record. The checks compare that record, the
  // real chain's description and what the seams recorded.
  struct FakeDisplay
  {
    std::vector<NARO_ImGui_DX11_Output_s> outputs;
    std::vector<monitor_s> monitors;
    bool presentSupported = true;
    std::vector<DXGI_COLOR_SPACE_TYPE> asked, set;
  };
  FakeDisplay display;

  // The lambdas capture nothing and read the global display record at call time, so a test can
  // change its answers after the seam is installed. Colour spaces that were asked about and ones
  // that were set go into separate lists, which lets a test tell a query from a real switch.
  const NARO_ImGui_DX11_DisplayCaps_s kCaps = [] {
    NARO_ImGui_DX11_DisplayCaps_s c;
    c.adapterOutputs = [] (IDXGIFactory2*) { return display.outputs; };
    c.offersVersion3 = [] (IDXGISwapChain1*) { return true; };
    c.colorSpaceSupported = [] (IDXGISwapChain1*, DXGI_COLOR_SPACE_TYPE cs) {
      display.asked.push_back (cs);
      return display.presentSupported;
    };
    c.setColorSpace = [] (IDXGISwapChain1*, DXGI_COLOR_SPACE_TYPE cs) { display.set.push_back (cs); };
    c.monitors = [] () -> const std::vector<monitor_s>& { return display.monitors; };
    return c;
  } ();

  // Pins the reported version to 10.0 build 19045, so version-dependent choices do not follow
  // whatever the Wine prefix is configured to report. The return value 0 is the success status.
  LONG WINAPI Windows10 (OSVERSIONINFOEXW* v)
  {
    v->dwMajorVersion = 10; v->dwMinorVersion = 0; v->dwBuildNumber = 19045;
    return 0;
  }

  // Makes the creation seam refuse every swap effect but DXGI_SWAP_EFFECT_DISCARD, which lets a
  // test reach the fallback on a system where flip model works. SetUp clears it again.
  bool failFlip = false;
  DXGI_SWAP_CHAIN_DESC1 asked = { };  // what the last swap chain was asked with (Wine reports less)
  const NARO_D3D11_DeviceSource_s kSource = [] {
    NARO_D3D11_DeviceSource_s s;
    s.createSwapChainForHwnd = [] (IDXGIFactory2* f, IUnknown* d, HWND w, const DXGI_SWAP_CHAIN_DESC1* desc,
                                   IDXGISwapChain1** sc) -> HRESULT {
      // Recorded before the refusal below, so a refused attempt is noted too. When the renderer
      // retries, this holds the last attempt and not the first.
      asked = *desc;
      if (failFlip && desc->SwapEffect != DXGI_SWAP_EFFECT_DISCARD)
        return DXGI_ERROR_UNSUPPORTED;
      return f->CreateSwapChainForHwnd (d, w, desc, nullptr, nullptr, sc);
    };
    return s;
  } ();

  // A made-up handle. It only has to be equal in the fake output and in the monitor record, since
  // that equality is what joins the two.
  const HMONITOR kMonitor = reinterpret_cast<HMONITOR> (0x5151);

  class SwapChain : public testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      // The software rasterizer comes first, so the result depends on the host's graphics driver
      // only where WARP is unavailable. The loop stops at the first device that can be made; the
      // device is shared by all tests of the suite.
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
        if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &NARO_D3D11Device,
                                                    nullptr, &NARO_D3D11DeviceContext)))
          break;
    }
    static void TearDownTestSuite (void) { CleanupDeviceD3D (); }

    void SetUp (void) override
    {
      // A fatal failure here keeps the test body from running, so the tests may use the device
      // without checking it again.
      ASSERT_NE (NARO_D3D11Device, nullptr);
      NARO_Util_SetVersionProvider (Windows10);
      NARO_ImGui_DX11_SetDisplayCaps (&kCaps);
      NARO_D3D11_SetDeviceSource (&kSource);
      failFlip = false;
      display = FakeDisplay ();
      NARO_ImGui_DX11_Output_s out;
      // Large enough to contain the test window wherever the window manager puts it, so this
      // output is the match unless a test replaces the list.
      out.desktop = { -10000, -10000, 10000, 10000 };
      out.monitor = kMonitor;
      out.hasOutput6 = true;
      out.desc.ColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
      out.desc.MaxLuminance = 600.0f;
      display.outputs = { out };
      monitor_s m;
      // The white level of 200 differs from the 80 that a monitor without a record gets, so a
      // check can tell which of the two was used.
      m.hMonitor = kMonitor; m.sdrWhiteLevel = 200.0f; m.hdrSupported = true;
      display.monitors = { m };

      // The settings are one object for the whole process. Each value a test relies on is set
      // here, so the order of the tests does not matter.
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.iUIMode = 1; s.iSDRMode = 0; s.iHDRMode = 0; s.iHDRBrightness = 203;
      s.bHDRDisplayEnabled = false; s.bHDRInUse = false;
      s.bPerMonitorDpiAvailable = true; s.bTearingSupported = false;
      NARO_ShowCommand = -1;

      // The context comes first because both backends keep their state in it. The null ini name
      // stops ImGui from reading or writing a layout file.
      ImGui::CreateContext ();
      ImGui::GetIO ().IniFilename = nullptr;
      ASSERT_TRUE (ImGui_ImplWin32_Init ());
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
      vp = ImGui::GetMainViewport ();
      vp->Pos = ImVec2 (20, 20);
      vp->Size = ImVec2 (320, 240);
      // The settings above must be in place by now: with iUIMode at 1 the window is made without a
      // redirection bitmap, which the fallback test relies on. The swap chain is not made here but
      // in Create, after a test has chosen its settings.
      ImGui_ImplWin32_CreateWindow (vp);
      ASSERT_NE (NARO_ImGui_hWnd, nullptr);
    }
    void TearDown (void) override
    {
      // The reverse of SetUp: the renderer goes before the window backend, and both before the
      // context that holds their state. The seams stay installed until the backends are down.
      ImGui_ImplDX11_Shutdown ();
      ImGui_ImplWin32_Shutdown ();
      ImGui::DestroyContext ();
      NARO_ImGui_DX11_SetDisplayCaps (nullptr);
      NARO_D3D11_SetDeviceSource (nullptr);
      NARO_Util_SetVersionProvider (nullptr);
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.iUIMode = 2; s.iSDRMode = 2; s.iHDRMode = 2;
    }
    // May be called repeatedly for the same viewport: a test changes the settings or the fake
    // display and calls it again to see the new choice.
    ImGui_ImplDX11_ViewportData* Create (void)
    {
      ImGui_ImplDX11_CreateWindow (vp);
      return ImGui_ImplDX11_GetViewportData (vp);
    }
    ImGuiViewport* vp = nullptr;
    ovtest::LogCapture log;
  };
}

TEST_F (SwapChain, FormatAndColourSpaceFromTheDisplay)
{
  const auto pq = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, srgb = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
  // The second line holds the inputs: HDR at the display, the HDR and SDR settings, the output's
  // colour space and present support. The third holds what the record must say afterwards.
  struct Case
  {
    const char* why;
    bool hdrOnDisplay; int hdr, sdr; DXGI_COLOR_SPACE_TYPE output; bool present;
    DXGI_FORMAT format; bool active; int mode, sdrMode;
  };
  // HDR is active only if the display has it on, the output reports ST 2084 and the chain can
  // present the colour space. Row three fails the second condition: the 10-bit format chosen for
  // HDR10 stays, but the record shows HDR mode 0 and the SDR mode from the settings. In row five
  // HDR is off at the display, so HDR mode 2 is ignored and SDR mode 1 gives 10 bits.
  const Case cases [] = {
    { "scRGB on an HDR display",                  true,  2, 0, pq,   true,  DXGI_FORMAT_R16G16B16A16_FLOAT, true,  2, 0 },
    { "HDR10 on an HDR display",                  true,  1, 2, pq,   true,  DXGI_FORMAT_R10G10B10A2_UNORM,  true,  1, 0 },
    { "HDR10, the output not in ST 2084",         true,  1, 1, srgb, true,  DXGI_FORMAT_R10G10B10A2_UNORM,  false, 0, 1 },
    { "scRGB without present support",           true,  2, 1, pq,   false, DXGI_FORMAT_R16G16B16A16_FLOAT, false, 0, 1 },
    { "HDR off at the display: \"SDR\" decides", false, 2, 1, srgb, true,  DXGI_FORMAT_R10G10B10A2_UNORM,  false, 0, 1 },
    { "plain 8-bit SDR",                          false, 0, 0, srgb, true,  DXGI_FORMAT_R8G8B8A8_UNORM,     false, 0, 0 },
  };
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  for (const Case& c : cases)
  {
    s.bHDRDisplayEnabled = c.hdrOnDisplay; s.iHDRMode = c.hdr; s.iSDRMode = c.sdr;
    // Starts at the opposite of the expected value, so the check below passes only if Create
    // really writes the flag.
    s.bHDRInUse = !c.active;
    display.outputs [0].desc.ColorSpace = c.output;
    display.presentSupported = c.present;
    const ImGui_ImplDX11_ViewportData* vd = Create ();
    ASSERT_NE (vd, nullptr) << c.why;
    ASSERT_NE (vd->SwapChain, nullptr) << c.why;
    DXGI_SWAP_CHAIN_DESC1 desc = { };
    vd->SwapChain->GetDesc1 (&desc);
    EXPECT_EQ (desc.Format, c.format) << c.why;
    EXPECT_EQ (desc.SwapEffect, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL) << c.why;
    EXPECT_EQ (desc.BufferCount, 3u) << c.why;
    EXPECT_EQ (asked.Scaling, DXGI_SCALING_NONE) << c.why;
    EXPECT_EQ (asked.Flags, static_cast<UINT> (DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT)) << c.why;
    EXPECT_EQ (vd->Format, c.format) << c.why;
    EXPECT_EQ (vd->HDRActive, c.active) << c.why;
    EXPECT_EQ (vd->HDRMode, c.mode) << c.why;
    EXPECT_EQ (vd->SDRMode, c.sdrMode) << c.why;
    EXPECT_EQ (s.bHDRInUse, c.active) << c.why;
    EXPECT_EQ (display.set.size (), c.active ? 1u : 0u) << c.why << ": the colour space is set only when HDR is active";
    // The list grows over the whole loop otherwise, and the next case would count this case's
    // entry as its own.
    display.set.clear ();
    // Support comes from the monitor record, so it stays true in the rows where HDR is not active.
    // The white level of 200 has the same source, while the peak of 600 comes from the output's
    // description.
    EXPECT_TRUE (vd->HDRSupported) << c.why;
    EXPECT_FLOAT_EQ (vd->SDRWhiteLevel, 200.0f) << c.why;
    EXPECT_FLOAT_EQ (vd->MaxLuminance, 600.0f) << c.why;
    EXPECT_NE (vd->RTView, nullptr) << c.why;
  }

  // The constants follow the record: scRGB at 203 nits.
  s.bHDRDisplayEnabled = true; s.iHDRMode = 2;
  display.outputs [0].desc.ColorSpace = pq;
  display.presentSupported = true;
  Create ();
  ImDrawData dd;
  // The constants are looked up through the owner viewport, so the draw data needs no vertices.
  dd.OwnerViewport = vp;
  ImGui_ImplDX11_VertexConstants k = { };
  ImGui_ImplDX11_UpdateHDRConstants (&dd, &k);
  // In scRGB 1.0 stands for 80 nits, so the brightness setting of 203 gives 203 / 80 = 2.5375. The
  // monitor's white level of 200 would have given 2.5.
  EXPECT_FLOAT_EQ (k.Luminance [0], 2.5375f);
  EXPECT_FLOAT_EQ (k.Luminance [1], 1.0f);
  EXPECT_EQ (display.asked.back (), DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709);
}

TEST_F (SwapChain, AStraddlingWindowTakesTheLargerOutputAndUnknownMonitorsAskOnce)
{
  RECT rc;
  // The real rectangle is read back because the window need not sit exactly where it was asked to.
  // The two outputs meet 100 px inside its left edge.
  GetWindowRect (NARO_ImGui_hWnd, &rc);
  const HMONITOR other = reinterpret_cast<HMONITOR> (0x6262);
  NARO_ImGui_DX11_Output_s left = display.outputs [0], right = display.outputs [0];
  left.desktop  = { rc.left - 1000, rc.top, rc.left + 100, rc.bottom };   // 100 px of the window
  right.desktop = { rc.left + 100, rc.top, rc.right + 1000, rc.bottom };  // the rest
  right.monitor = other;
  right.desc.MaxLuminance = 1000.0f;
  // The larger share is second in the list, so taking the first output that touches the window
  // would fail the test.
  display.outputs = { left, right };
  NARO_MonitorsChanged = false;
  // Forgets any monitor remembered earlier, so the unknown handle below counts as new.
  NARO_RendererMonitor = nullptr;

  const ImGui_ImplDX11_ViewportData* vd = Create ();
  ASSERT_NE (vd, nullptr);
  EXPECT_FLOAT_EQ (vd->MaxLuminance, 1000.0f) << "the output that shows more of the window";
  EXPECT_FLOAT_EQ (vd->SDRWhiteLevel, 80.0f) << "its monitor has no record";
  EXPECT_FALSE (vd->HDRSupported);
  EXPECT_TRUE (NARO_MonitorsChanged.load ()) << "the list is read again";

  NARO_MonitorsChanged = false;
  Create ();
  EXPECT_FALSE (NARO_MonitorsChanged.load ()) << "once per unknown monitor";
  display.outputs [1].monitor = reinterpret_cast<HMONITOR> (0x7373);
  Create ();
  EXPECT_TRUE (NARO_MonitorsChanged.load ()) << "a new unknown monitor asks again";
  // Both variables outlive the test. The made-up handle must not stay behind, and the raised flag
  // has the monitor list read again.
  NARO_RendererMonitor = nullptr;
  NARO_MonitorsChanged = true;
}

TEST_F (SwapChain, FlipFailureFallsBackToSafeModeForTheRun)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Asks for a float format in both SDR and HDR, so the 8-bit format below can only come from the
  // fallback.
  s.iSDRMode = 2; s.bHDRDisplayEnabled = true; s.iHDRMode = 2;
  ASSERT_NE (GetWindowLongW (NARO_ImGui_hWnd, GWL_EXSTYLE) & NARO_WS_EX_NOREDIRECTIONBITMAP, 0)
    << "flip model: the window has no redirection bitmap";
  failFlip = true;
  const ImGui_ImplDX11_ViewportData* vd = Create ();
  ASSERT_NE (vd, nullptr);
  ASSERT_NE (vd->SwapChain, nullptr);
  DXGI_SWAP_CHAIN_DESC1 desc = { };
  vd->SwapChain->GetDesc1 (&desc);
  EXPECT_EQ (desc.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
  EXPECT_EQ (desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ (desc.BufferCount, 1u);
  // These values belong to the second attempt, which overwrote the refused one. DXGI accepts
  // DXGI_SCALING_NONE for flip model only, so the fallback has to change the scaling along with
  // the swap effect.
  EXPECT_EQ (asked.Scaling, DXGI_SCALING_STRETCH);
  EXPECT_EQ (asked.Flags, 0u);
  EXPECT_EQ (s.iUIMode, 0);
  EXPECT_FALSE (s.bHDRDisplayEnabled);
  EXPECT_EQ (vd->FrameLatencyWaitable, nullptr) << "no waitable object without flip model";

  // The window's style follows at the next update, and the window must be made again.
  ImGui_ImplWin32_UpdateWindow (vp);
  const ImGui_ImplWin32_ViewportData* pd = ImGui_ImplWin32_GetViewportData (vp);
  EXPECT_TRUE (pd->WantRecreate);
  EXPECT_EQ (GetWindowLongW (NARO_ImGui_hWnd, GWL_EXSTYLE) & NARO_WS_EX_NOREDIRECTIONBITMAP, 0);
}

TEST_F (SwapChain, TheTableIsLoggedForNewHeightsNotForNewWidths)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iSDRMode = 2;
  Create ();
  // Drops the table logged for the first chain, so the counts below cover only the change that
  // follows.
  log.clear ();
  s.iSDRMode = 0;
  Create ();
  EXPECT_EQ (log.count ("The swapchain format has been changed:"), 1u) << "a new format";
  log.clear ();
  ImGui_ImplDX11_SetWindowSize (vp, ImVec2 (400, 240));
  EXPECT_TRUE (log.has ("Resized swapchain to 400x240"));
  EXPECT_EQ (log.count ("The swapchain format has been changed:"), 0u) << "a new width alone";
  ImGui_ImplDX11_SetWindowSize (vp, ImVec2 (400, 300));
  EXPECT_EQ (log.count ("The swapchain format has been changed:"), 1u);
  EXPECT_TRUE (log.has ("| Resolution       | 400x300"));
  const ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (vp);
  // DXGI resizes the buffers only after every reference to them is released, so the old view
  // cannot survive and a new one must have been made.
  ASSERT_NE (vd->RTView, nullptr) << "a view of the resized buffer";
}

TEST_F (SwapChain, RenderClearsWithTheWindowBackgroundAsStoredAndPresents)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // 16-bit float where the system composes it as linear light (10 bits under Wine, which
  // shows a float buffer as stored): the stored value would show any conversion.
  s.iSDRMode = 2;
  ImGui_ImplDX11_ViewportData* vd = Create ();
  ASSERT_NE (vd, nullptr);
  ASSERT_NE (vd->SwapChain, nullptr);
  // Three different values show swapped channels, and each is an exact power of two, so the
  // half-float comparison needs no tolerance.
  ImGui::GetStyle ().Colors [ImGuiCol_WindowBg] = ImVec4 (0.25f, 0.5f, 0.125f, 1.0f);
  ImGui_ImplDX11_RenderWindow (vp, nullptr);

  ID3D11Texture2D* back = nullptr;
  // Read before SwapBuffers: after a flip-model present, buffer 0 is a different buffer from the
  // one just drawn.
  ASSERT_HRESULT_SUCCEEDED (vd->SwapChain->GetBuffer (0, __uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&back)));
  D3D11_TEXTURE2D_DESC desc = { };
  back->GetDesc (&desc);
  // The CPU cannot map the back buffer itself. A staging copy allows no bind flags, while size and
  // format must stay as they are for CopyResource to work.
  desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ; desc.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  ASSERT_HRESULT_SUCCEEDED (NARO_D3D11Device->CreateTexture2D (&desc, nullptr, &staging));
  NARO_D3D11DeviceContext->CopyResource (staging, back);
  D3D11_MAPPED_SUBRESOURCE m = { };
  ASSERT_HRESULT_SUCCEEDED (NARO_D3D11DeviceContext->Map (staging, 0, D3D11_MAP_READ, 0, &m));
  if (desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT)
  {
    const uint16_t* px = static_cast<const uint16_t*> (m.pData);
    // A half float has 10 mantissa bits and an exponent bias of 15: 0x3400 has exponent 13 and
    // mantissa 0, which is 2 to the power of -2.
    EXPECT_EQ (px [0], 0x3400u) << "0.25 as half";
    EXPECT_EQ (px [1], 0x3800u) << "0.5";
    EXPECT_EQ (px [2], 0x3000u) << "0.125";
  }
  else
  {
    ASSERT_TRUE (NARO_Util_RunningUnderWine ()) << "a float buffer wherever the system composes it";
    uint32_t v = 0;
    std::memcpy (&v, m.pData, 4);
    const bool   ten   = desc.Format == DXGI_FORMAT_R10G10B10A2_UNORM;
    const int    bits  = ten ? 10 : 8;
    const double top   = ten ? 1023.0 : 255.0;
    const uint32_t mask = ten ? 1023u : 255u;
    ASSERT_TRUE (ten || desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM) << desc.Format;
    // Red sits in the lowest bits of both formats. In 10 bits 0.25 is 255.75, so 255 and 256 both
    // pass; a conversion from sRGB to linear light would leave about 52.
    EXPECT_NEAR (double (v & mask), 0.25 * top, 1) << "0.25 as a code";
    EXPECT_NEAR (double ((v >> bits) & mask), 0.5 * top, 1) << "0.5";
    EXPECT_NEAR (double ((v >> (2 * bits)) & mask), 0.125 * top, 1) << "0.125";
  }
  NARO_D3D11DeviceContext->Unmap (staging, 0);
  staging->Release ();
  // GetBuffer added a reference, and one left open would keep the buffer alive and block a later
  // resize.
  back->Release ();

  const uint32_t before = vd->PresentCount;
  ImGui_ImplDX11_SwapBuffers (vp, nullptr);
  EXPECT_EQ (vd->PresentCount, before + 1);
}
