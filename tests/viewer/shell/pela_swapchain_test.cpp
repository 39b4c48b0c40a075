// The viewer's output through the shared swap chain on a real device and window under
// Wine: the format for each "HDR" / "SDR" choice, F9 switching live, the HDR queries and
// the display maximum from the renderer's record, and an SDR texture drawn into the swap
// chain as the launcher's build draws it.  Wine shows no HDR: the display source claims
// the monitors' HDR state and the display-capability seam the output and colour spaces.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <dxgi1_6.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <imgui.h>

#include <shell/pela_frame.h>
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

namespace
{
  // Creates the viewer's swap chain on a real Direct3D device and a small window, then checks its
  // format, its HDR mode and the pixels drawn into it. One device serves the whole suite, while
  // each test gets its own ImGui context, window and display override. A test claims an HDR state,
  // sets the modes, triggers a creation and reads the result from the main viewport's renderer
  // record. Settings, presentation and frame state are shared by the process, so SetUp saves or
  // resets them and TearDown does so again.
  struct SwapPx { float r, g, b, a; };

  class PelaSwapChain : public testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      pela_test::OpenSwapChainDevice (L"PelaSwapChainTest");
    }
    static void TearDownTestSuite (void)
    {
      // The context goes before the device that made it, and the window class last, when the
      // tests' windows have been destroyed.
      IUnknown_AtomicRelease (NARO_D3D11DeviceContext);
      IUnknown_AtomicRelease (NARO_D3D11Device);
      UnregisterClassW (L"PelaSwapChainTest", GetModuleHandleW (nullptr));
    }

    void SetUp (void) override
    {
      ASSERT_NE (NARO_D3D11Device, nullptr);
      // Windows' composition: a float back buffer is shown as linear light.
      display.Install ();
      ClaimHdr (true);

      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      // The values are assigned by position and must follow the member order of Saved_s; two
      // swapped ints would still compile and restore the wrong settings.
      saved = { s.iHDRMode, s.iSDRMode, s.iUIMode, s.iHDRBrightness, s.bLinearFontAlpha, s._hdrDisplayPresent,
                s._waitableSwapChain, s._tearingSupported, s._lightStyle };
      // Brightness 203 is the value behind the expected scRGB scale of 2.5375 in the first test.
      s.iUIMode = 1; s.iHDRBrightness = 203; s.bLinearFontAlpha = false;
      s._waitableSwapChain = s._tearingSupported = false;
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
      PELA_Frame () = PELA_FrameState_s { };

      ImGui::CreateContext ();
      // Without a file name ImGui neither loads nor writes its ini file, so no window state passes
      // between runs.
      ImGui::GetIO ().IniFilename = nullptr;
      // The renderer is installed before the device objects are created; the texture test keeps
      // the same order whenever it changes the pixel stage.
      PELA_Renderer_Install ();
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
      // A popup window has no frame, so its client area is the full 16x16 that Quad and Draw
      // assume.
      hWnd = CreateWindowExW (0, L"PelaSwapChainTest", L"", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                              GetModuleHandleW (nullptr), nullptr);
      ASSERT_NE (hWnd, nullptr);
      NARO_ImGui_hWnd = hWnd;
    }
    void TearDown (void) override
    {
      // The swap chain is destroyed while its window and the renderer still exist. The textures
      // follow before the backend shuts down, because destroying them goes through the backend,
      // and the ImGui context goes after both.
      PELA_SwapChain_Destroy ();
      for (ImTextureData* t : textures) { ImGui_ImplDX11_DestroyTexture (t); IM_DELETE (t); }
      textures.clear ();
      ImGui_ImplDX11_Shutdown ();
      NARO_ImGui_DX11_SetPixelStage (nullptr);
      ImGui::DestroyContext ();
      // TearDown also runs when an assertion stopped SetUp early, so there may be no window to
      // destroy.
      if (hWnd != nullptr)
        DestroyWindow (hWnd);
      NARO_ImGui_hWnd = nullptr;
      display.Restore ();
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      s.iHDRMode = saved.hdr; s.iSDRMode = saved.sdr; s.iUIMode = saved.ui; s.iHDRBrightness = saved.brightness;
      s.bLinearFontAlpha = saved.linear; s._hdrDisplayPresent = saved.display;
      s._waitableSwapChain = saved.waitable; s._tearingSupported = saved.tearing; s._lightStyle = saved.light;
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
      PELA_Frame () = PELA_FrameState_s { };
    }

    // The monitor's HDR switch as the display source reports it (no refresh pending).
    static void ClaimHdr (bool on) { pela_test::ClaimSwapChainHdr (on); }

    ImGui_ImplDX11_ViewportData* Record (void) { return ImGui_ImplDX11_GetViewportData (ImGui::GetMainViewport ()); }
    // Gives DXGI_FORMAT_UNKNOWN when there is no record or swap chain, so a failed creation shows
    // up as a format mismatch instead of a null access.
    DXGI_FORMAT Format (void)
    {
      const ImGui_ImplDX11_ViewportData* vd = Record ();
      DXGI_SWAP_CHAIN_DESC1 desc = { };
      if (vd == nullptr || vd->SwapChain == nullptr || FAILED (vd->SwapChain->GetDesc1 (&desc)))
        return DXGI_FORMAT_UNKNOWN;
      return desc.Format;
    }

    // Makes a texture of a single texel, so rgba must hold exactly four bytes: the copy takes its
    // length from the vector. The fixture keeps the pointer and frees it in TearDown.
    ImTextureData* Texture (std::vector<uint8_t> rgba)
    {
      ImTextureData* t = IM_NEW (ImTextureData) ();
      t->Create (ImTextureFormat_RGBA32, 1, 1);
      std::memcpy (t->Pixels, rgba.data (), rgba.size ());
      // Marks the pixels for upload; the renderer creates the GPU texture when it meets this one
      // in the draw data's texture list.
      t->SetStatus (ImTextureStatus_WantCreate);
      textures.push_back (t);
      return t;
    }
    // One quad over the whole 16x16 target, in the texture times col.
    static void Quad (ImDrawList& list, ImU32 col, ImTextureData* tex)
    {
      // The corners run clockwise from the top left, which the index list below relies on.
      list.VtxBuffer.push_back ({ ImVec2 (0, 0), ImVec2 (0, 0), col });
      list.VtxBuffer.push_back ({ ImVec2 (16, 0), ImVec2 (1, 0), col });
      list.VtxBuffer.push_back ({ ImVec2 (16, 16), ImVec2 (1, 1), col });
      list.VtxBuffer.push_back ({ ImVec2 (0, 16), ImVec2 (0, 1), col });
      ImDrawCmd cmd;
      // Larger than the target, so clipping never cuts the quad.
      cmd.ClipRect = ImVec4 (0, 0, 4096, 4096);
      cmd.TexRef = tex->GetTexRef ();
      cmd.ElemCount = 6;
      // Two triangles, 0-1-2 and 0-2-3, sharing the diagonal; the six indices must match
      // ElemCount.
      for (unsigned i : { 0u, 1u, 2u, 0u, 2u, 3u })
        list.IdxBuffer.push_back (static_cast<ImDrawIdx> (i));
      list.CmdBuffer.push_back (cmd);
    }
    // Clears the swap chain's back buffer, draws the list for the main viewport (so its
    // renderer record sets the output encoding) and reads pixel (8, 8) as floats: 8- and
    // 10-bit values in code units, 16-bit float values as they are.
    SwapPx Draw (ImDrawList& list)
    {
      ImGui_ImplDX11_ViewportData* vd = Record ();
      ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
      // A result of -1 means nothing could be read. No UNORM format can produce it, so callers can
      // tell a failure from black.
      if (vd == nullptr || vd->RTView == nullptr)
        return { -1, -1, -1, -1 };
      const float clear [4] = { 0, 0, 0, 0 };
      // The list is drawn into the target bound here, and clearing it to zero first makes the
      // blended result independent of earlier contents.
      bd->Context->OMSetRenderTargets (1, &vd->RTView, nullptr);
      bd->Context->ClearRenderTargetView (vd->RTView, clear);
      // Filled by hand in place of ImGui::Render. The totals must equal the list's own sizes,
      // since the renderer sizes its vertex and index buffers from them, and Textures carries the
      // pending upload.
      ImDrawData dd;
      dd.Valid = true;
      dd.CmdLists.push_back (&list);
      dd.CmdListsCount = 1;
      dd.TotalVtxCount = list.VtxBuffer.Size;
      dd.TotalIdxCount = list.IdxBuffer.Size;
      dd.DisplaySize = ImVec2 (16, 16);
      dd.FramebufferScale = ImVec2 (1, 1);
      dd.OwnerViewport = ImGui::GetMainViewport ();
      dd.Textures = &textures;
      ImGui_ImplDX11_RenderDrawData (&dd);
      // Leaves the context without a reference to the back buffer, which DXGI requires to be free
      // of them before buffers are resized.
      bd->Context->OMSetRenderTargets (0, nullptr, nullptr);

      ID3D11Texture2D* back = nullptr;
      if (FAILED (vd->SwapChain->GetBuffer (0, __uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&back))))
        return { -1, -1, -1, -1 };
      D3D11_TEXTURE2D_DESC desc = { };
      back->GetDesc (&desc);
      // The copy keeps the back buffer's size and format, as CopyResource requires. A staging
      // texture may have no bind flags, so those are cleared.
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ; desc.MiscFlags = 0;
      ID3D11Texture2D* staging = nullptr;
      SwapPx out = { -1, -1, -1, -1 };
      if (SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &staging)))
      {
        bd->Context->CopyResource (staging, back);
        D3D11_MAPPED_SUBRESOURCE m = { };
        if (SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
        {
          // Rows are stepped by RowPitch because the driver may pad them. Within the row, pixel 8
          // starts at byte 32 for the four-byte formats and at byte 64 for the float one.
          const uint8_t* row = static_cast<const uint8_t*> (m.pData) + 8 * m.RowPitch;
          if (desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM)
          {
            const uint8_t* p = row + 8 * 4;
            out = { float (p [0]), float (p [1]), float (p [2]), float (p [3]) };
          }
          else if (desc.Format == DXGI_FORMAT_R10G10B10A2_UNORM)
          {
            uint32_t v;
            std::memcpy (&v, row + 8 * 4, 4);
            // Red is in the lowest ten bits, then green and blue, with two bits of alpha on top:
            // opaque white reads as 1023, 1023, 1023, 3.
            out = { float (v & 0x3FF), float ((v >> 10) & 0x3FF), float ((v >> 20) & 0x3FF), float (v >> 30) };
          }
          else if (desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT)
          {
            uint16_t h [4];
            std::memcpy (h, row + 8 * 8, 8);
            out = { pela_test::HalfToFloat (h [0]), pela_test::HalfToFloat (h [1]), pela_test::HalfToFloat (h [2]),
                    pela_test::HalfToFloat (h [3]) };
          }
          bd->Context->Unmap (staging, 0);
        }
        staging->Release ();
      }
      back->Release ();
      return out;
    }

    struct Saved_s { int hdr, sdr, ui, brightness; bool linear, display, waitable, tearing, light; } saved = { };
    pela_test::SwapChainDisplayScope display;
    HWND hWnd = nullptr;
    ImVector<ImTextureData*> textures;
  };
}

TEST_F (PelaSwapChain, FormatAndHdrStateFollowTheViewersSettings)
{
  struct Case
  {
    const char* why;
    bool hdrOn; int hdr, sdr;
    DXGI_FORMAT format; int mode; bool outputActive;
  };
  // HDR 2 asks for scRGB, 1 for HDR10 and 0 for none; SDR 0, 1 and 2 ask for 8-bit, 10-bit and
  // 16-bit float. The format alone does not tell HDR from SDR: HDR10 and 10-bit SDR share one, as
  // do scRGB and float SDR, so mode and outputActive are checked too.
  const Case cases [] = {
    { "scRGB on an HDR display",              true,  2, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 2, true  },
    { "HDR10 on an HDR display",              true,  1, 0, DXGI_FORMAT_R10G10B10A2_UNORM,  1, true  },
    { "HDR off in the settings: 10-bit SDR",  true,  0, 1, DXGI_FORMAT_R10G10B10A2_UNORM,  0, false },
    { "no HDR display: 8-bit SDR",            false, 2, 0, DXGI_FORMAT_R8G8B8A8_UNORM,     0, false },
    { "no HDR display: 10-bit SDR",           false, 2, 1, DXGI_FORMAT_R10G10B10A2_UNORM,  0, false },
    { "no HDR display: 16-bit float SDR",     false, 2, 2, DXGI_FORMAT_R16G16B16A16_FLOAT, 0, false },
  };
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  for (const Case& c : cases)
  {
    ClaimHdr (c.hdrOn);
    s.iHDRMode = c.hdr; s.iSDRMode = c.sdr;
    // Cleared in each round, so the 600 expected below must come from this creation and not from
    // the one before.
    PELA_HDRPresentation ().displayMaxNits = 0.0f;
    ASSERT_TRUE (PELA_SwapChain_Create (hWnd)) << c.why;
    const ImGui_ImplDX11_ViewportData* vd = Record ();
    EXPECT_EQ (Format (), c.format) << c.why;
    EXPECT_EQ (vd->HDRMode, c.mode) << c.why;
    EXPECT_EQ (s._hdrOutputActive, c.outputActive) << c.why << ": the viewer's run-time flag";
    EXPECT_EQ (PELA_ImGui_IsViewportHDR (hWnd), c.mode != 0) << c.why;
    EXPECT_TRUE (PELA_ImGui_IsViewportHDRCapable (hWnd)) << c.why << ": the monitor supports HDR either way";
    EXPECT_FLOAT_EQ (PELA_HDRPresentation ().displayMaxNits, 600.0f) << c.why << ": recorded from the output";
    // Follows the display and not the chosen output: in the third case the output is SDR, yet this
    // is expected to be true.
    EXPECT_EQ (PELA_Renderer_ConstantsIn ().hdrOutputActive, c.hdrOn) << c.why << ": the constants' HDR check";
  }
  // Where the system shows a float buffer's values as they are (Wine), "SDR" 2 is drawn
  // as 10-bit sRGB-encoded colour instead of linear light that would show too dark.
  display.source.floatComposedLinear = [] { return false; };
  ClaimHdr (false);
  s.iHDRMode = 2; s.iSDRMode = 2;
  ASSERT_TRUE (PELA_SwapChain_Create (hWnd));
  EXPECT_EQ (Format (), DXGI_FORMAT_R10G10B10A2_UNORM) << "16-bit float SDR where floats are not composed as linear light";
  display.source.floatComposedLinear = [] { return true; };
  EXPECT_FALSE (PELA_ImGui_IsViewportHDR (nullptr));
  EXPECT_FALSE (PELA_ImGui_IsViewportHDRCapable (GetDesktopWindow ())) << "not a UI viewport's window";

  // The record's Luminance is the viewer's column: scRGB at "HDR Brightness", w 2 with
  // linear font alpha, whatever the theme (the launcher's code gives 4 in a light one).
  ClaimHdr (true);
  // In scRGB 1.0 stands for 80 nits, so brightness 203 gives 203 / 80 = 2.5375 as the first
  // Luminance value.
  s.iHDRMode = 2; s.bLinearFontAlpha = true; s.iHDRBrightness = 203; s._lightStyle = true;
  ASSERT_TRUE (PELA_SwapChain_Create (hWnd));
  ImDrawData dd;
  dd.OwnerViewport = ImGui::GetMainViewport ();
  ImGui_ImplDX11_VertexConstants k = { };
  // Computes the constants without drawing; of the draw data only the owning viewport is filled
  // in, which leads to the renderer record.
  ImGui_ImplDX11_UpdateHDRConstants (&dd, &k);
  EXPECT_FLOAT_EQ (k.Luminance [0], 2.5375f);
  EXPECT_FLOAT_EQ (k.Luminance [1], 1.0f);
  EXPECT_FLOAT_EQ (k.Luminance [2], 0.0f);
  EXPECT_FLOAT_EQ (k.Luminance [3], 2.0f);
}

TEST_F (PelaSwapChain, F9SwitchesLiveWithOneRebuildEachAndStoresNothing)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // -1 stands for a value that is not stored, so the comparison at the end also notices one that
  // F9 newly created.
  const int storedHdr = s.regKVHDR.hasValue () ? s.regKVHDR.getValue () : -1;
  const int storedSdr = s.regKVSDR.hasValue () ? s.regKVSDR.getValue () : -1;
  const ImVec4 clear (0, 0, 0, 1);
  // Simulates one F9 press and returns how many swap chains it led to. It presents twice on
  // purpose: the count must still be 1, so the second frame must not rebuild again.
  const auto press = [&] {
    const int before = PELA_SwapChain_Creations ();
    PELA_Frame ().f9 = true;
    PELA_Frame_Prepare ();
    PELA_SwapChain_Present (clear, false);
    PELA_SwapChain_Present (clear, false);
    return PELA_SwapChain_Creations () - before;
  };

  ClaimHdr (true);
  s.iHDRMode = 2; s.iSDRMode = 0;
  ASSERT_TRUE (PELA_SwapChain_Create (hWnd));
  ASSERT_EQ (Format (), DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ (press (), 1);
  EXPECT_EQ (s.iHDRMode, 1);
  EXPECT_EQ (Format (), DXGI_FORMAT_R10G10B10A2_UNORM) << "HDR10";
  EXPECT_EQ (Record ()->HDRMode, 1);
  // With HDR on, F9 alternates between 2 and 1 and does not pass through 0.
  EXPECT_EQ (press (), 1);
  EXPECT_EQ (s.iHDRMode, 2);
  EXPECT_EQ (Format (), DXGI_FORMAT_R16G16B16A16_FLOAT) << "scRGB again";
  EXPECT_EQ (s.iSDRMode, 0) << "with HDR the SDR depth stays";

  // HDR switched off at the display: the SDR depth cycles.
  ClaimHdr (false);
  // The order follows from starting at SDR mode 0: the presses give modes 1, 2 and 0, hence
  // 10-bit, 16-bit float and back to 8-bit.
  const DXGI_FORMAT depths [] = { DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM };
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ (press (), 1) << i;
    EXPECT_EQ (s.iSDRMode, (i + 1) % 3);
    EXPECT_EQ (Format (), depths [i]) << "SDR mode " << s.iSDRMode;
    EXPECT_EQ (Record ()->HDRMode, 0);
  }
  EXPECT_EQ (s.regKVHDR.hasValue () ? s.regKVHDR.getValue () : -1, storedHdr) << "F9 stores nothing";
  EXPECT_EQ (s.regKVSDR.hasValue () ? s.regKVSDR.getValue () : -1, storedSdr);
}

TEST_F (PelaSwapChain, AnSdrTextureReadsBackAsTheLaunchersBuildDrawsIt)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  ClaimHdr (false);
  s.iHDRMode = 2;
  ImTextureData* image = Texture ({ 200, 100, 50, 255 });
  ImDrawList list (ImGui::GetDrawListSharedData ());
  // The colour multiplies the texel: red stays 200, green becomes 100 * 128 / 255, about 50, and
  // blue stays 50. Red is therefore clearly above blue, which the "something was drawn" check
  // uses.
  Quad (list, IM_COL32 (255, 128, 255, 200), image);

  // The tolerance is in the units Draw returns: one code step for the integer formats, an absolute
  // difference for the float one.
  struct Case { int sdr; DXGI_FORMAT format; float tolerance; };
  const Case cases [] = {
    { 0, DXGI_FORMAT_R8G8B8A8_UNORM,     1.0f },
    { 1, DXGI_FORMAT_R10G10B10A2_UNORM,  1.0f },
    { 2, DXGI_FORMAT_R16G16B16A16_FLOAT, 1e-3f },
  };
  for (const Case& c : cases)
  {
    s.iSDRMode = c.sdr;
    // The previous round ended with the viewer's pixel stage removed, so it is installed again and
    // the device objects are rebuilt before the swap chain is created.
    NARO_ImGui_DX11_SetPixelStage (nullptr);
    PELA_Renderer_Install ();
    ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
    ASSERT_TRUE (PELA_SwapChain_Create (hWnd));
    ASSERT_EQ (Format (), c.format);
    const SwapPx viewer = Draw (list);

    // Draws the same list into the same swap chain with the viewer's pixel stage taken out, so the
    // two results differ only by the shading path.
    NARO_ImGui_DX11_SetPixelStage (nullptr);
    ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
    const SwapPx launcher = Draw (list);
    // If both draws failed, both would return -1 and the comparisons below would pass; this stops
    // the test first.
    ASSERT_GE (launcher.r, 0.0f) << c.sdr;
    EXPECT_GT (launcher.r, launcher.b) << "something was drawn";
    EXPECT_NEAR (viewer.r, launcher.r, c.tolerance) << "SDR mode " << c.sdr;
    EXPECT_NEAR (viewer.g, launcher.g, c.tolerance) << "SDR mode " << c.sdr;
    EXPECT_NEAR (viewer.b, launcher.b, c.tolerance) << "SDR mode " << c.sdr;
    EXPECT_NEAR (viewer.a, launcher.a, c.tolerance) << "SDR mode " << c.sdr;
  }
}

TEST_F (PelaSwapChain, ARecreationReadsTheDisplaysHdrIntoTheViewersFlag)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  ClaimHdr (true);
  s.iHDRMode = 2; s.iSDRMode = 0;
  // Set after ClaimHdr so that the flag and the display disagree. Creation goes by the flag, so
  // the first swap chain is 8-bit SDR although HDR mode 2 is chosen.
  s._hdrDisplayPresent = false;    // HDR was switched on after the device was made
  ASSERT_TRUE (PELA_SwapChain_Create (hWnd));
  ASSERT_EQ (Format (), DXGI_FORMAT_R8G8B8A8_UNORM);

  // The request is carried out by the next NewFrame: it reads the display's HDR state again and
  // rebuilds the swap chain and device objects, with no further Create call from the test.
  NARO_D3D11_RecreateRequested = true;
  ImGui_ImplDX11_NewFrame ();
  EXPECT_TRUE (s._hdrDisplayPresent);
  EXPECT_EQ (Format (), DXGI_FORMAT_R16G16B16A16_FLOAT) << "the main window's swap chain was made again in scRGB";
  EXPECT_TRUE (PELA_ImGui_IsViewportHDR (hWnd));
  EXPECT_NE (ImGui_ImplDX11_GetBackendData ()->VertexShader, nullptr) << "device objects made again";
}
