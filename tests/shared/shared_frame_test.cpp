// The shared layers on their own (this program links no launcher code): the platform
// layer makes the main window, the renderer draws one frame into its swap chain and
// presents it, and the frame's pixels are read back.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <imgui.h>

#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_program_hooks.h>
#include <utility/ov_utility/naro_ui_settings.h>

namespace
{
  // Brings up a Direct3D device, an ImGui context with its two backends and a 160 by 120 window,
  // then has one frame drawn, read back and presented. The device comes first in set-up because
  // the rendering backend works on it. Tear-down goes the other way: backends, context, queued
  // resources, device. The device, its context and the window handle are globals of the shared
  // layers, so the test uses them directly.
  class SharedLayers : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_SetProgramHooks (nullptr);       // a program without launcher behaviour
      NARO_SetUISettingsSource (nullptr);   // and without settings: 8-bit SDR, flip model
      // The software rasterizer is tried first, so the test also runs on a machine without a GPU;
      // hardware is the fallback.
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
        if (SUCCEEDED (NARO_D3D11_CreateDevice (type, 0, &NARO_D3D11Device, &NARO_D3D11DeviceContext)))
          break;
      ASSERT_NE (NARO_D3D11Device, nullptr) << "no Direct3D 11 device of either driver type";
      NARO_ShowCommand = -1;

      ImGui::CreateContext ();
      ImGui::GetIO ().IniFilename = nullptr;
      ASSERT_TRUE (ImGui_ImplWin32_Init ());
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
      vp = ImGui::GetMainViewport ();
      vp->Pos  = ImVec2 (20, 20);
      vp->Size = ImVec2 (160, 120);
      ImGui_ImplWin32_CreateWindow (vp);
      ASSERT_NE (NARO_ImGui_hWnd, nullptr);
    }
    void TearDown (void) override
    {
      // Tear-down also runs after a failed assertion in set-up, which can stop before the context
      // exists.
      if (ImGui::GetCurrentContext () != nullptr)
      {
        ImGui_ImplDX11_Shutdown ();
        ImGui_ImplWin32_Shutdown ();
        ImGui::DestroyContext ();
      }
      NARO_ReleaseQueuedResources ();
      CleanupDeviceD3D ();
    }
    ImGuiViewport* vp = nullptr;
  };
}

TEST_F (SharedLayers, MainWindowPresentsAFrameWhosePixelsReadBack)
{
  ImGui_ImplDX11_CreateWindow (vp);
  ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (vp);
  ASSERT_NE (vd, nullptr);
  ASSERT_NE (vd->SwapChain, nullptr);
  ImGui::GetStyle ().Colors [ImGuiCol_WindowBg] = ImVec4 (0.0f, 1.0f, 0.0f, 1.0f);
  ImGui_ImplDX11_RenderWindow (vp, nullptr);

  // The pixels are read before the present: with a flip-model swap chain, buffer 0 need not hold
  // this frame afterwards.
  ID3D11Texture2D* back = nullptr;
  ASSERT_HRESULT_SUCCEEDED (vd->SwapChain->GetBuffer (0, __uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&back)));
  D3D11_TEXTURE2D_DESC desc = { };
  back->GetDesc (&desc);
  ASSERT_EQ (desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  // A staging texture may have no bind flags. Size and format stay those of the back buffer, as
  // CopyResource requires.
  desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ; desc.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  ASSERT_HRESULT_SUCCEEDED (NARO_D3D11Device->CreateTexture2D (&desc, nullptr, &staging));
  NARO_D3D11DeviceContext->CopyResource (staging, back);
  D3D11_MAPPED_SUBRESOURCE m = { };
  ASSERT_HRESULT_SUCCEEDED (NARO_D3D11DeviceContext->Map (staging, 0, D3D11_MAP_READ, 0, &m));
  // The first four bytes are R, G, B, A of the top left pixel; green 1.0 is stored as 255.
  const uint8_t* px = static_cast<const uint8_t*> (m.pData);
  EXPECT_EQ (px [0], 0u);
  EXPECT_EQ (px [1], 255u) << "the cleared colour is the window background";
  EXPECT_EQ (px [2], 0u);
  NARO_D3D11DeviceContext->Unmap (staging, 0);
  staging->Release ();
  back->Release ();

  const uint32_t before = vd->PresentCount;
  ImGui_ImplDX11_SwapBuffers (vp, nullptr);
  EXPECT_EQ (vd->PresentCount, before + 1);
}
