// The renderer's cost of one frame: about 100 000 vertices in 200 draw commands drawn
// into an off-screen 1920 x 1080 target on a real device (WARP first, else whatever
// serves), for each target format.  Each iteration waits for the device (a 1 x 1 read
// back), so the figure is the whole frame, not only its submission.  In the 8-bit target
// the UI library's own back end draws the same scene in the same run, frame by frame in
// turn with ours, and the ratio is printed.  Both sample an RGBA32 texture (the only
// format the library's back end takes).
#include <benchmark/benchmark.h>

#include <d3d11.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include <imgui.h>

#include <NARO/naro_d3d11_device.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_util_system.h>

#include <utility/naro_imgui/renderer_bench_scene.h>

#if defined(OV_BENCH_STOCK_DX11)
#include "peers/imgui_impl_dx11_stock.h"
#endif

namespace
{
  constexpr int kCommands = ovtest::renderer_scene_s::kCommands;
  constexpr float kWidth = ovtest::renderer_scene_s::kWidth, kHeight = ovtest::renderer_scene_s::kHeight;

  struct Scene : ovtest::renderer_scene_s { };
  void Build (Scene& s) { s.Build (); }

  // The device, an off-screen target of one format and its 1 x 1 read-back.
  struct Rig
  {
    ID3D11Texture2D*        target  = nullptr;
    ID3D11RenderTargetView* rtv     = nullptr;
    ID3D11Texture2D*        staging = nullptr;

    bool Open (DXGI_FORMAT format)
    {
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
        if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &NARO_D3D11Device, nullptr,
                                                    &NARO_D3D11DeviceContext)))
          break;
      if (NARO_D3D11Device == nullptr)
        return false;
      D3D11_TEXTURE2D_DESC desc = { };
      desc.Width = static_cast<UINT> (kWidth); desc.Height = static_cast<UINT> (kHeight); desc.MipLevels = desc.ArraySize = 1;
      desc.Format = format; desc.SampleDesc.Count = 1; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
      NARO_D3D11Device->CreateTexture2D (&desc, nullptr, &target);
      NARO_D3D11Device->CreateRenderTargetView (target, nullptr, &rtv);
      D3D11_TEXTURE2D_DESC one = desc;
      one.Width = one.Height = 1; one.BindFlags = 0; one.Usage = D3D11_USAGE_STAGING; one.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      NARO_D3D11Device->CreateTexture2D (&one, nullptr, &staging);
      return target != nullptr && rtv != nullptr && staging != nullptr;
    }
    void Close (void)
    {
      if (staging != nullptr) staging->Release ();
      if (rtv != nullptr) rtv->Release ();
      if (target != nullptr) target->Release ();
      staging = nullptr, rtv = nullptr, target = nullptr;
      CleanupDeviceD3D ();
    }
    // One frame: clear, draw, wait for the device through the read-back.
    void Frame (const std::function<void ()>& draw)
    {
      const float clear [4] = { 0.06f, 0.06f, 0.06f, 1.0f };
      NARO_D3D11DeviceContext->OMSetRenderTargets (1, &rtv, nullptr);
      NARO_D3D11DeviceContext->ClearRenderTargetView (rtv, clear);
      draw ();
      NARO_D3D11DeviceContext->CopySubresourceRegion (staging, 0, 0, 0, 0, target, 0, nullptr);
      D3D11_MAPPED_SUBRESOURCE m;
      if (SUCCEEDED (NARO_D3D11DeviceContext->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
        NARO_D3D11DeviceContext->Unmap (staging, 0);
    }
  };

  // Our renderer in a UI context of its own, drawing into a target of the given format.
  struct Ours
  {
    ImGuiContext* context = nullptr;
    Scene         scene;

    void Open (DXGI_FORMAT format)
    {
      context = ImGui::CreateContext ();
      ImGui::SetCurrentContext (context);
      ImGui::GetIO ().IniFilename = nullptr;
      ImGui_ImplDX11_Init ();
      ImGui_ImplDX11_CreateDeviceObjects ();
      ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
      bd->MainViewportData = IM_NEW (ImGui_ImplDX11_ViewportData) ();
      bd->MainViewportData->Format = format;
      bd->MainViewportData->HDRMode = format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 2 : 0;
      Build (scene);
    }
    void Draw (void)
    {
      ImGui::SetCurrentContext (context);
      ImGui_ImplDX11_RenderDrawData (&scene.data);
    }
    void Close (void)
    {
      ImGui::SetCurrentContext (context);
      ImGui_ImplDX11_DestroyTexture (scene.texture);
      IM_DELETE (scene.texture);
      ImGui_ImplDX11_Shutdown ();
      ImGui::DestroyContext (context);
    }
  };

  void BM_RenderFrame (benchmark::State& state)
  {
    const DXGI_FORMAT format = static_cast<DXGI_FORMAT> (state.range (0));
    Rig rig;
    if (! rig.Open (format))
    {
      state.SkipWithError ("no Direct3D 11 device");
      rig.Close ();
      return;
    }
    Ours ours;
    ours.Open (format);
    const auto frame = [&] { rig.Frame ([&] { ours.Draw (); }); };
    frame ();  // the first frame uploads the texture and compiles the pipeline
    for (auto _ : state)
      frame ();
    state.counters ["vertices"] = ours.scene.data.TotalVtxCount;
    state.counters ["commands"] = kCommands;
    ours.Close ();
    rig.Close ();
  }

#if defined(OV_BENCH_STOCK_DX11)
  // Ours and the library's back end on the 8-bit target, one frame of each in turn, so
  // that a busy moment of the machine falls on both; the figures are per frame.
  void BM_BesideTheLibrarysBackEnd (benchmark::State& state)
  {
    const DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM;
    Rig rig;
    if (! rig.Open (format))
    {
      state.SkipWithError ("no Direct3D 11 device");
      rig.Close ();
      return;
    }
    Ours ours;
    ours.Open (format);
    ImGuiContext* stockContext = ImGui::CreateContext ();
    ImGui::SetCurrentContext (stockContext);
    ImGui::GetIO ().IniFilename = nullptr;
    Scene stock;
    Build (stock);
    const bool stockReady = Stock_ImGui_ImplDX11_Init (NARO_D3D11Device, NARO_D3D11DeviceContext);
    if (stockReady)
      Stock_ImGui_ImplDX11_NewFrame ();  // makes its device objects (compiles its shaders)
    if (! stockReady)
    {
      state.SkipWithError ("the library's back end did not start");
      ImGui::DestroyContext (stockContext);
      ours.Close ();
      rig.Close ();
      return;
    }
    const std::function<void ()> drawStock = [&] { ImGui::SetCurrentContext (stockContext); Stock_ImGui_ImplDX11_RenderDrawData (&stock.data); };
    const std::function<void ()> drawOurs  = [&] { ours.Draw (); };
    rig.Frame (drawOurs);
    rig.Frame (drawStock);

    using clock = std::chrono::steady_clock;
    double oursMs = 0.0, stockMs = 0.0;
    int frames = 0;
    for (auto _ : state)
    {
      // Which goes first takes turns too.
      const bool oursFirst = (frames & 1) == 0;
      const clock::time_point a = clock::now ();
      rig.Frame (oursFirst ? drawOurs : drawStock);
      const clock::time_point b = clock::now ();
      rig.Frame (oursFirst ? drawStock : drawOurs);
      const clock::time_point c = clock::now ();
      const double first = std::chrono::duration<double, std::milli> (b - a).count ();
      const double second = std::chrono::duration<double, std::milli> (c - b).count ();
      oursMs  += oursFirst ? first : second;
      stockMs += oursFirst ? second : first;
      ++frames;
    }
    if (frames > 0)
    {
      state.counters ["ours_ms"]  = oursMs / frames;
      state.counters ["stock_ms"] = stockMs / frames;
      state.counters ["ratio"]    = stockMs > 0.0 ? oursMs / stockMs : 0.0;
      std::printf ("renderer_frame, R8G8B8A8 SDR: ours %.2f ms, the library's back end %.2f ms, ratio %.3f (%d frames each)\n",
                   oursMs / frames, stockMs / frames, stockMs > 0.0 ? oursMs / stockMs : 0.0, frames);
    }

    ImGui::SetCurrentContext (stockContext);
    Stock_ImGui_ImplDX11_Shutdown ();
    ImGui::DestroyContext (stockContext);
    IM_DELETE (stock.texture);
    ours.Close ();
    rig.Close ();
  }
#endif
}

BENCHMARK (BM_RenderFrame)->Arg (DXGI_FORMAT_R8G8B8A8_UNORM)->Arg (DXGI_FORMAT_R10G10B10A2_UNORM)
                          ->Arg (DXGI_FORMAT_R16G16B16A16_FLOAT)->Unit (benchmark::kMillisecond)->UseRealTime ();
#if defined(OV_BENCH_STOCK_DX11)
BENCHMARK (BM_BesideTheLibrarysBackEnd)->Unit (benchmark::kMillisecond)->UseRealTime ()->MinTime (3.0);
#endif
