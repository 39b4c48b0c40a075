// The renderer's cost of one frame: about 100 000 vertices in 200 draw commands drawn
// into an off-screen 1920 x 1080 target on a real device (WARP first, else whatever
// serves), for each target format.  Each iteration waits for the device (a 1 x 1 read
// back), so the figure is the whole frame, not only its submission.
#include <benchmark/benchmark.h>

#include <d3d11.h>

#include <cstring>

#include <imgui.h>

#include <NARO/naro_d3d11_device.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  constexpr int kCommands = 200;
  constexpr int kQuadsPerCommand = 125;  // 4 vertices each: 100 000 vertices in all
  constexpr float kWidth = 1920.0f, kHeight = 1080.0f;

  struct Scene
  {
    ImDrawList list { nullptr };
    ImDrawData data;
    ImVector<ImTextureData*> textures;
    ImTextureData* texture = nullptr;
  };

  void Build (Scene& s)
  {
    s.texture = IM_NEW (ImTextureData) ();
    s.texture->Create (ImTextureFormat_Alpha8, 64, 64);
    for (int i = 0; i < 64 * 64; ++i)
      s.texture->Pixels [i] = static_cast<unsigned char> (i * 7);
    s.texture->SetStatus (ImTextureStatus_WantCreate);
    s.textures.push_back (s.texture);
    for (int c = 0; c < kCommands; ++c)
    {
      // 16-bit indices: each command counts its vertices from its own offset.
      ImDrawCmd cmd;
      cmd.ClipRect  = ImVec4 (0, 0, kWidth, kHeight);
      cmd.TexRef    = s.texture->GetTexRef ();
      cmd.VtxOffset = static_cast<unsigned> (s.list.VtxBuffer.Size);
      cmd.IdxOffset = static_cast<unsigned> (s.list.IdxBuffer.Size);
      cmd.ElemCount = kQuadsPerCommand * 6;
      for (int q = 0; q < kQuadsPerCommand; ++q)
      {
        const float x = static_cast<float> ((c * 37 + q * 13) % 1900), y = static_cast<float> ((c * 5 + q * 17) % 1060);
        const ImU32 col = IM_COL32 (40 + q % 200, 90 + c % 150, 200, 230);
        s.list.VtxBuffer.push_back ({ ImVec2 (x, y), ImVec2 (0, 0), col });
        s.list.VtxBuffer.push_back ({ ImVec2 (x + 18, y), ImVec2 (1, 0), col });
        s.list.VtxBuffer.push_back ({ ImVec2 (x + 18, y + 18), ImVec2 (1, 1), col });
        s.list.VtxBuffer.push_back ({ ImVec2 (x, y + 18), ImVec2 (0, 1), col });
        for (unsigned i : { 0u, 1u, 2u, 0u, 2u, 3u })
          s.list.IdxBuffer.push_back (static_cast<ImDrawIdx> (q * 4 + i));
      }
      s.list.CmdBuffer.push_back (cmd);
    }
    s.data.Valid = true;
    s.data.CmdLists.push_back (&s.list);
    s.data.CmdListsCount = 1;
    s.data.TotalVtxCount = s.list.VtxBuffer.Size;
    s.data.TotalIdxCount = s.list.IdxBuffer.Size;
    s.data.DisplaySize = ImVec2 (kWidth, kHeight);
    s.data.FramebufferScale = ImVec2 (1, 1);
    s.data.OwnerViewport = ImGui::GetMainViewport ();
    s.data.Textures = &s.textures;
  }

  void BM_RenderFrame (benchmark::State& state)
  {
    const DXGI_FORMAT format = static_cast<DXGI_FORMAT> (state.range (0));
    for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
      if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &NARO_D3D11Device, nullptr,
                                                  &NARO_D3D11DeviceContext)))
        break;
    if (NARO_D3D11Device == nullptr)
    {
      state.SkipWithError ("no Direct3D 11 device");
      return;
    }
    ImGui::CreateContext ();
    ImGui::GetIO ().IniFilename = nullptr;
    ImGui_ImplDX11_Init ();
    ImGui_ImplDX11_CreateDeviceObjects ();
    ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
    bd->MainViewportData = IM_NEW (ImGui_ImplDX11_ViewportData) ();
    bd->MainViewportData->Format = format;
    bd->MainViewportData->HDRMode = format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 2 : 0;

    D3D11_TEXTURE2D_DESC desc = { };
    desc.Width = static_cast<UINT> (kWidth); desc.Height = static_cast<UINT> (kHeight); desc.MipLevels = desc.ArraySize = 1;
    desc.Format = format; desc.SampleDesc.Count = 1; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    ID3D11Texture2D* target = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    NARO_D3D11Device->CreateTexture2D (&desc, nullptr, &target);
    NARO_D3D11Device->CreateRenderTargetView (target, nullptr, &rtv);
    D3D11_TEXTURE2D_DESC one = desc;
    one.Width = one.Height = 1; one.BindFlags = 0; one.Usage = D3D11_USAGE_STAGING; one.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    NARO_D3D11Device->CreateTexture2D (&one, nullptr, &staging);

    Scene scene;
    Build (scene);
    const float clear [4] = { 0.06f, 0.06f, 0.06f, 1.0f };
    const auto frame = [&] {
      NARO_D3D11DeviceContext->OMSetRenderTargets (1, &rtv, nullptr);
      NARO_D3D11DeviceContext->ClearRenderTargetView (rtv, clear);
      ImGui_ImplDX11_RenderDrawData (&scene.data);
      NARO_D3D11DeviceContext->CopySubresourceRegion (staging, 0, 0, 0, 0, target, 0, nullptr);
      D3D11_MAPPED_SUBRESOURCE m;
      if (SUCCEEDED (NARO_D3D11DeviceContext->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
        NARO_D3D11DeviceContext->Unmap (staging, 0);
    };
    frame ();  // the first frame uploads the texture and compiles the pipeline
    for (auto _ : state)
      frame ();
    state.counters ["vertices"] = scene.data.TotalVtxCount;
    state.counters ["commands"] = kCommands;

    ImGui_ImplDX11_DestroyTexture (scene.texture);
    IM_DELETE (scene.texture);
    staging->Release ();
    rtv->Release ();
    target->Release ();
    ImGui_ImplDX11_Shutdown ();
    ImGui::DestroyContext ();
    CleanupDeviceD3D ();
  }
}

BENCHMARK (BM_RenderFrame)->Arg (DXGI_FORMAT_R8G8B8A8_UNORM)->Arg (DXGI_FORMAT_R10G10B10A2_UNORM)
                          ->Arg (DXGI_FORMAT_R16G16B16A16_FLOAT)->Unit (benchmark::kMillisecond)->UseRealTime ();
