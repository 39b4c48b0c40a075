// The viewer's pixel stage on a real device under Wine: an SDR texture and the font atlas
// read back as the launcher's build draws them, the coverage texture is drawn with the
// coverage block (opaque, never written meanwhile), the coverage view is cleared every
// frame and the mipmapped callback binds sampler slot 0.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <cstring>
#include <vector>

#include <imgui.h>

#include <pela_renderer.h>
#include <pela_settings.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // Draws hand-built ImGui lists through the D3D11 backend into an 8 x 8 target and compares the
  // pixel read back. One device serves the whole suite, while the ImGui context, backend, target
  // and textures are made anew for each test. A test makes 1 x 1 textures with Texture, appends
  // commands with Quad and Callback, and has Draw render the list and return pixel (4, 4). The
  // image setting and PELA_HDRPresentation are shared by the process, so SetUp puts them to known
  // values before each case.
  struct Px { int r, g, b, a; };

  class PelaRendererDraw : public testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      // WARP, the software rasteriser, is tried first so that no graphics card is needed. The loop
      // stops at the first device made; if neither type works, the null check in SetUp fails the
      // tests.
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
        if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &NARO_D3D11Device,
                                                    nullptr, &NARO_D3D11DeviceContext)))
          break;
    }
    static void TearDownTestSuite (void)
    {
      IUnknown_AtomicRelease (NARO_D3D11DeviceContext);
      IUnknown_AtomicRelease (NARO_D3D11Device);
    }
    void SetUp (void) override
    {
      ASSERT_NE (NARO_D3D11Device, nullptr);
      ImGui::CreateContext ();
      // Without a file name ImGui neither loads nor saves settings, so no earlier run can affect a
      // test.
      ImGui::GetIO ().IniFilename = nullptr;
      // The stage has to be installed before the device objects are created, because its pixel
      // shader is made with them.
      PELA_Renderer_Install ();
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      bd = ImGui_ImplDX11_GetBackendData ();
      ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
      // Without this check a stage that failed to install would go unnoticed, and the comparison
      // with the launcher's build would compare that build with itself.
      ASSERT_NE (bd->StagePixelShader, nullptr);
      D3D11_TEXTURE2D_DESC desc = { };
      desc.Width = desc.Height = 8; desc.MipLevels = 1; desc.ArraySize = 1; desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
      desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &target));
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateRenderTargetView (target, nullptr, &rtv));
      // The coverage test turns this on and TearDown leaves it alone, so the reset here is what
      // keeps that choice out of the next test.
      PELA_RegistrySettings::GetInstance ().bImageAlpha = false;
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
    }
    void TearDown (void) override
    {
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
      // The backend reaches its own texture objects through the ImTextureData, so it destroys them
      // before the data is deleted, and both happen while the backend is still up.
      for (ImTextureData* t : textures) { ImGui_ImplDX11_DestroyTexture (t); IM_DELETE (t); }
      textures.clear ();
      // A bound view is kept alive by the context, so it is unbound before the references are
      // given up.
      bd->Context->OMSetRenderTargets (0, nullptr, nullptr);
      rtv->Release ();
      target->Release ();
      ImGui_ImplDX11_Shutdown ();
      NARO_ImGui_DX11_SetPixelStage (nullptr);
      ImGui::DestroyContext ();
    }

    // Makes a one-texel texture, so pixels must hold exactly 4 bytes for RGBA32 or 1 for Alpha8.
    // Nothing reaches the device here: WantCreate asks the backend to upload it during the next
    // Draw, and TexID is of use only after that. The fixture keeps the pointer and frees it in
    // TearDown.
    ImTextureData* Texture (ImTextureFormat format, std::vector<uint8_t> pixels)
    {
      ImTextureData* t = IM_NEW (ImTextureData) ();
      t->Create (format, 1, 1);
      std::memcpy (t->Pixels, pixels.data (), pixels.size ());
      t->SetStatus (ImTextureStatus_WantCreate);
      textures.push_back (t);
      return t;
    }
    static void Quad (ImDrawList& list, ImU32 col, ImTextureData* tex)
    {
      // The command keeps a vertex offset of 0, so indices count from the start of the list's
      // buffer. A second quad would have base 4 and the indices 4, 5, 6, 4, 6, 7.
      const unsigned base = static_cast<unsigned> (list.VtxBuffer.Size);
      list.VtxBuffer.push_back ({ ImVec2 (0, 0), ImVec2 (0, 0), col });
      list.VtxBuffer.push_back ({ ImVec2 (8, 0), ImVec2 (1, 0), col });
      list.VtxBuffer.push_back ({ ImVec2 (8, 8), ImVec2 (1, 1), col });
      list.VtxBuffer.push_back ({ ImVec2 (0, 8), ImVec2 (0, 1), col });
      ImDrawCmd cmd;
      // Far larger than the 8 x 8 target, so clipping never cuts the quad.
      cmd.ClipRect = ImVec4 (0, 0, 4096, 4096);
      cmd.TexRef = tex->GetTexRef ();
      cmd.IdxOffset = static_cast<unsigned> (list.IdxBuffer.Size);
      cmd.ElemCount = 6;
      for (unsigned i : { 0u, 1u, 2u, 0u, 2u, 3u })
        list.IdxBuffer.push_back (static_cast<ImDrawIdx> (base + i));
      list.CmdBuffer.push_back (cmd);
    }
    // Appends a command that calls fn instead of drawing. Commands run in list order, so it has to
    // come before the quads it should affect.
    static void Callback (ImDrawList& list, ImDrawCallback fn)
    {
      ImDrawCmd cmd;
      cmd.UserCallback = fn;
      cmd.IdxOffset = static_cast<unsigned> (list.IdxBuffer.Size);
      list.CmdBuffer.push_back (cmd);
    }
    // Clears the target, draws the list and reads pixel (4, 4).
    Px Draw (ImDrawList& list)
    {
      const float clear [4] = { 0, 0, 0, 0 };
      bd->Context->ClearRenderTargetView (rtv, clear);
      // The backend draws into whatever target is bound, so this has to come before the render
      // call.
      bd->Context->OMSetRenderTargets (1, &rtv, nullptr);
      ImDrawData dd;
      dd.Valid = true;
      dd.CmdLists.push_back (&list);
      // The list is pushed straight into CmdLists, so the counts are filled in by hand; the
      // backend sizes its vertex and index buffers from the totals.
      dd.CmdListsCount = 1;
      dd.TotalVtxCount = list.VtxBuffer.Size;
      dd.TotalIdxCount = list.IdxBuffer.Size;
      dd.DisplaySize = ImVec2 (8, 8);
      dd.FramebufferScale = ImVec2 (1, 1);
      dd.OwnerViewport = ImGui::GetMainViewport ();
      // The backend finds the textures waiting for upload through this list. Without it a texture
      // from Texture would never get its TexID.
      dd.Textures = &textures;
      ImGui_ImplDX11_RenderDrawData (&dd);
      D3D11_TEXTURE2D_DESC desc = { };
      target->GetDesc (&desc);
      // The CPU cannot map the default-usage target for reading, so its pixels go through a
      // staging copy, which may have no bind flags.
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ID3D11Texture2D* staging = nullptr;
      if (FAILED (bd->Device->CreateTexture2D (&desc, nullptr, &staging)))
        return { -1, -1, -1, -1 };
      bd->Context->CopyResource (staging, target);
      D3D11_MAPPED_SUBRESOURCE m = { };
      // No 8-bit channel can be -1, so this value marks a readback that failed.
      Px out = { -1, -1, -1, -1 };
      if (SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
      {
        // Rows are RowPitch bytes apart, which may be more than the 32 bytes of eight pixels.
        // Pixel (4, 4) is four rows down and 16 bytes in.
        const uint8_t* p = static_cast<const uint8_t*> (m.pData) + 4 * m.RowPitch + 4 * 4;
        out = { p [0], p [1], p [2], p [3] };
        bd->Context->Unmap (staging, 0);
      }
      staging->Release ();
      return out;
    }
    // Allows a difference of one step in 255 for rounding between the two results.
    static void ExpectNear (Px a, Px b, const char* why)
    {
      EXPECT_NEAR (a.r, b.r, 1) << why;
      EXPECT_NEAR (a.g, b.g, 1) << why;
      EXPECT_NEAR (a.b, b.b, 1) << why;
      EXPECT_NEAR (a.a, b.a, 1) << why;
    }

    ImGui_ImplDX11_Data* bd = nullptr;
    ID3D11Texture2D* target = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    ImVector<ImTextureData*> textures;
  };
}

TEST_F (PelaRendererDraw, SdrTextureAndFontAsTheLaunchersBuild)
{
  ImTextureData* image = Texture (ImTextureFormat_RGBA32, { 200, 100, 50, 255 });
  ImTextureData* font  = Texture (ImTextureFormat_Alpha8, { 160 });
  ImDrawList imageList (ImGui::GetDrawListSharedData ()), fontList (ImGui::GetDrawListSharedData ());
  Quad (imageList, IM_COL32 (255, 128, 255, 200), image);
  Quad (fontList, IM_COL32 (90, 200, 120, 255), font);
  const Px viewerImage = Draw (imageList), viewerFont = Draw (fontList);

  // The viewer's pixels are taken first. Dropping the stage and creating the device objects again
  // then gives the plain build, and the same lists are drawn a second time.
  NARO_ImGui_DX11_SetPixelStage (nullptr);
  ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
  ASSERT_EQ (bd->StagePixelShader, nullptr);
  ExpectNear (viewerImage, Draw (imageList), "image");
  ExpectNear (viewerFont, Draw (fontList), "font atlas");
  // Two blank results would also match, so the glyph must have left some colour.
  EXPECT_GT (viewerFont.g, 0);
}

TEST_F (PelaRendererDraw, CoverageTextureUsesTheCoverageBlockAndItsViewIsCleared)
{
  PELA_RegistrySettings::GetInstance ().bImageAlpha = true;   // transparency shown
  ImTextureData* see = Texture (ImTextureFormat_RGBA32, { 200, 100, 50, 0 });
  ImDrawList list (ImGui::GetDrawListSharedData ());
  Quad (list, IM_COL32_WHITE, see);
  const Px asImage = Draw (list);
  EXPECT_EQ (asImage.a, 0) << "an image shows its transparency";

  // The same texture as the coverage texture: the coverage block (no transparency).
  D3D11_TEXTURE2D_DESC desc = { };
  desc.Width = desc.Height = 4; desc.MipLevels = 1; desc.ArraySize = 1; desc.Format = DXGI_FORMAT_R32_UINT;
  desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
  ID3D11Texture2D* coverage = nullptr;
  ID3D11UnorderedAccessView* uav = nullptr;
  ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &coverage));
  ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateUnorderedAccessView (coverage, nullptr, &uav));
  // A nonzero fill, so that a zero read back later can only come from the renderer's own clear.
  const UINT ones [4] = { 7, 7, 7, 7 };
  bd->Context->ClearUnorderedAccessViewUint (uav, ones);
  // TexID is set by the upload in the first Draw, so this cannot move above it. The list stays the
  // same, and only the presentation state makes the second result differ.
  PELA_HDRPresentation ().coverageSRV = reinterpret_cast<void*> (static_cast<uintptr_t> (see->TexID));
  PELA_HDRPresentation ().coverageUAV = uav;
  const Px asCoverage = Draw (list);
  EXPECT_EQ (asCoverage.a, 255) << "drawn with the coverage block";
  EXPECT_NEAR (asCoverage.r, 200, 1);
  EXPECT_NEAR (asCoverage.g, 100, 1);

  desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* staging = nullptr;
  ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &staging));
  bd->Context->CopyResource (staging, coverage);
  D3D11_MAPPED_SUBRESOURCE m = { };
  ASSERT_HRESULT_SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m));
  EXPECT_EQ (*static_cast<const uint32_t*> (m.pData), 0u) << "the coverage view is cleared each frame";
  bd->Context->Unmap (staging, 0);
  staging->Release ();
  // Taken out of the shared state before the release, so that nothing there points at a freed
  // view.
  PELA_HDRPresentation ().coverageSRV = PELA_HDRPresentation ().coverageUAV = nullptr;
  uav->Release ();
  coverage->Release ();
}

TEST_F (PelaRendererDraw, MipmappedCallbackBindsSlotZero)
{
  ImTextureData* image = Texture (ImTextureFormat_RGBA32, { 10, 20, 30, 255 });
  ImDrawList list (ImGui::GetDrawListSharedData ());
  Callback (list, ImGui_ImplDX11_Callback_SamplerMipmapped);
  Quad (list, IM_COL32_WHITE, image);
  Draw (list);
  ID3D11SamplerState* bound = nullptr;
  // Read after the render has returned, so the test also needs the backend to leave its sampler
  // bound. The call adds a reference, which is released below.
  bd->Context->PSGetSamplers (0, 1, &bound);
  // Keeps the comparison from passing on two null pointers.
  ASSERT_NE (bd->MipmapSampler, nullptr);
  EXPECT_EQ (bound, bd->MipmapSampler);
  if (bound != nullptr)
    bound->Release ();
}
