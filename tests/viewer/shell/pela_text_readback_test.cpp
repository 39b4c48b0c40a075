// The viewer's text on a real device under Wine: a frame of its UI, configured and with the
// fonts its start-up gives it, drawn through the viewer's pixel stage and read back.  Text
// is drawn as glyphs (partly covered pixels, gaps between the strokes), not as the filled
// rectangles an atlas the stage does not take for a font would give.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include <shell/pela_renderer.h>
#include <shell/pela_style.h>
#include <utility/naro_imgui/naro_imgui_config.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_fonts.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  constexpr int kWidth = 360, kHeight = 48;

  // How the lit pixels of the text's bounding box are made up.
  struct ink_s
  {
    int box     = 0;   // pixels of the bounding box of everything lit
    int lit     = 0;   // brighter than the background
    int partial = 0;   // lit, but well below the brightest
  };

  class PelaTextReadback : public testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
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

    // The viewer's start-up steps for the UI: configuration, renderer with its pixel stage,
    // fonts, style.  atlasFormat, when given, replaces the configured atlas format.
    void Start (const ImTextureFormat* atlasFormat = nullptr)
    {
      ASSERT_NE (NARO_D3D11Device, nullptr);
      ImGui::CreateContext ();
      NARO_ImGui_Configure (NARO_ImGuiConfig_s { });
      ImGuiIO& io = ImGui::GetIO ();
      configuredFormat = io.Fonts->TexDesiredFormat;
      if (atlasFormat != nullptr)
        io.Fonts->TexDesiredFormat = *atlasFormat;
      PELA_Renderer_Install ();
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
      ASSERT_NE (ImGui_ImplDX11_GetBackendData ()->StagePixelShader, nullptr) << "the viewer's pixel stage";
      NARO_ImGui_InitFonts (false);
      if (io.Fonts->Sources.empty ())
        io.Fonts->AddFontDefault ();
      PELA_ImGui_SetStyle ();
      io.DisplaySize = ImVec2 (kWidth, kHeight);
      io.DeltaTime   = 1.0f / 60.0f;

      D3D11_TEXTURE2D_DESC desc = { };
      desc.Width = kWidth; desc.Height = kHeight; desc.MipLevels = 1; desc.ArraySize = 1;
      desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM; desc.SampleDesc.Count = 1;
      desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
      ASSERT_HRESULT_SUCCEEDED (NARO_D3D11Device->CreateTexture2D (&desc, nullptr, &target));
      ASSERT_HRESULT_SUCCEEDED (NARO_D3D11Device->CreateRenderTargetView (target, nullptr, &rtv));
    }
    void Stop (void)
    {
      if (rtv != nullptr) { rtv->Release (); rtv = nullptr; }
      if (target != nullptr) { target->Release (); target = nullptr; }
      if (ImGui::GetCurrentContext () == nullptr)
        return;
      NARO_D3D11DeviceContext->OMSetRenderTargets (0, nullptr, nullptr);
      ImGui_ImplDX11_Shutdown ();
      NARO_ImGui_DX11_SetPixelStage (nullptr);
      ImGui::DestroyContext ();
    }
    void TearDown (void) override { Stop (); }

    // One frame with a line of text (or an empty line), drawn and read back as 8-bit RGBA.
    std::vector<uint8_t> DrawLine (const char* text)
    {
      std::vector<uint8_t> pixels;
      for (int frame = 0; frame < 2; ++frame)   // the atlas is made in the first frame
      {
        ImGui::NewFrame ();
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (kWidth, kHeight));
        ImGui::Begin ("##line", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::TextUnformatted (text);
        ImGui::End ();
        ImGui::Render ();
        const float clear [4] = { 0, 0, 0, 1 };
        NARO_D3D11DeviceContext->ClearRenderTargetView (rtv, clear);
        NARO_D3D11DeviceContext->OMSetRenderTargets (1, &rtv, nullptr);
        ImGui_ImplDX11_RenderDrawData (ImGui::GetDrawData ());
      }
      D3D11_TEXTURE2D_DESC desc = { };
      target->GetDesc (&desc);
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ID3D11Texture2D* staging = nullptr;
      if (FAILED (NARO_D3D11Device->CreateTexture2D (&desc, nullptr, &staging)))
        return pixels;
      NARO_D3D11DeviceContext->CopyResource (staging, target);
      D3D11_MAPPED_SUBRESOURCE m = { };
      if (SUCCEEDED (NARO_D3D11DeviceContext->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
      {
        pixels.resize (static_cast<size_t> (kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
          std::copy_n (static_cast<const uint8_t*> (m.pData) + static_cast<size_t> (y) * m.RowPitch, kWidth * 4,
                       pixels.data () + static_cast<size_t> (y) * kWidth * 4);
        NARO_D3D11DeviceContext->Unmap (staging, 0);
      }
      staging->Release ();
      return pixels;
    }

    static ink_s Ink (const std::vector<uint8_t>& px)
    {
      auto level = [&px] (int x, int y) {
        const uint8_t* p = px.data () + (static_cast<size_t> (y) * kWidth + x) * 4;
        return std::max ({ p [0], p [1], p [2] });
      };
      int brightest = 0, x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          if (level (x, y) > 16)
          {
            brightest = std::max<int> (brightest, level (x, y));
            x0 = std::min (x0, x); y0 = std::min (y0, y); x1 = std::max (x1, x); y1 = std::max (y1, y);
          }
      ink_s ink;
      if (x1 < 0)
        return ink;
      ink.box = (x1 - x0 + 1) * (y1 - y0 + 1);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
          const int v = level (x, y);
          ink.lit     += v > 16 ? 1 : 0;
          ink.partial += v > 16 && v < brightest * 3 / 4 ? 1 : 0;
        }
      return ink;
    }

    ImTextureFormat          configuredFormat = ImTextureFormat_RGBA32;
    ID3D11Texture2D*         target = nullptr;
    ID3D11RenderTargetView*  rtv    = nullptr;
  };

  constexpr const char* kLine = "Next image: Page Down (or the mouse wheel)";
}

// The viewer's own configuration: an alpha-only atlas, and its text reads as glyphs.
TEST_F (PelaTextReadback, TextIsDrawnAsGlyphs)
{
  Start ();
  EXPECT_EQ (configuredFormat, ImTextureFormat_Alpha8);
  const std::vector<uint8_t> empty = DrawLine ("");
  ASSERT_FALSE (empty.empty ());
  EXPECT_EQ (Ink (empty).lit, 0) << "nothing lit without text";

  const ink_s ink = Ink (DrawLine (kLine));
  ASSERT_GT (ink.lit, 100) << "the line is drawn";
  // Anti-aliased strokes: many pixels between background and full; and the strokes
  // leave most of the line's box dark, where rectangles would fill it.
  EXPECT_GT (ink.partial * 5, ink.lit) << ink.partial << " of " << ink.lit << " lit pixels partly covered";
  EXPECT_LT (ink.lit * 2, ink.box) << ink.lit << " of " << ink.box << " pixels of the line's box lit";
}

// The same frame with an atlas the stage does not draw as a font (the fault this guards
// against) fills every glyph quad: the measure above tells the two apart.
TEST_F (PelaTextReadback, AnRgbaAtlasWouldDrawBlocks)
{
  const ImTextureFormat rgba = ImTextureFormat_RGBA32;
  Start (&rgba);
  const ink_s ink = Ink (DrawLine (kLine));
  ASSERT_GT (ink.lit, 100);
  EXPECT_LT (ink.partial * 20, ink.lit) << ink.partial << " of " << ink.lit << " lit pixels partly covered";
  EXPECT_GT (ink.lit * 2, ink.box) << ink.lit << " of " << ink.box;
}
