// The viewer tab's CPU time per frame in a headless UI context: an 8K image record shown
// (7680 x 4320; the tab never touches pixels, so a small texture backs it), the same while
// the previous image cross-fades out, an 8K animation whose clock moves one frame duration
// per UI frame (so every UI frame shows its next frame), the thumbnail carousel over a
// folder of 200 images (its visible tiles' thumbnails made by the real store), and the
// details panel open.  Beside them the floor: the same frame with an empty child window in
// place of the tab; the plain shown image is the figure the others add to.  There is no
// peer program here to set beside it.  Each iteration is one whole UI frame (new frame, the
// tab, render).
#include <benchmark/benchmark.h>

#include <d3d11.h>

#include <imgui.h>

#include "decode/pela_animation.h"
#include "shell/pela_settings.h"
#include "shell/pela_viewer.h"
#include "store/pela_image_directory.h"
#include "store/pela_image_store.h"
#include "tab/pela_viewer_carousel.h"

#include "utility/ov_image/ov_image_core.h"
#include "utility/ov_image/ov_image_wic.h"

#include <wincodec.h>

#include <utility/naro_imgui/naro_imgui_config.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace
{
  // The tick that both the viewer system and the animation system below return. No benchmark
  // advances it, so time read through the tick stands still for the whole run.
  uint32_t g_now = 1000;
  // Handed over by address in scene_s, so it sits at namespace scope and outlives each scene. The
  // lambdas capture nothing; they read only the global tick or return fixed answers.
  const PELA_ViewerSystem_s kSystem = {
    [] () { return g_now; }, [] () { return false; }, [] (const wchar_t*) { }, [] () { return 0; }, [] () { }, [] () { },
    nullptr,
  };

  // Returns a view the caller owns one reference to, or null when the texture or its view could
  // not be made.
  ID3D11ShaderResourceView* SmallTexture (ID3D11Device* device)
  {
    D3D11_TEXTURE2D_DESC d = { };
    // One 16x16 half-float texture with a single mip and no initial data: its contents are
    // undefined, which does not matter because nothing here looks at them.
    d.Width = d.Height = 16; d.MipLevels = 1; d.ArraySize = 1; d.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    d.SampleDesc.Count = 1; d.Usage = D3D11_USAGE_DEFAULT; d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    if (SUCCEEDED (device->CreateTexture2D (&d, nullptr, &texture)))
    {
      device->CreateShaderResourceView (texture, nullptr, &view);
      // The view holds its own reference to the texture, so after this release the texture lives
      // exactly as long as the view.
      texture->Release ();
    }
    return view;
  }

  // Everything one benchmark run needs: UI context, device and a scratch folder. The viewer state,
  // store and current folder are process-wide, so the destructor has to empty them or the next run
  // would start with this one's image.
  struct scene_s
  {
    ImGuiContext*  ctx    = nullptr;
    ID3D11Device*  device = nullptr;
    std::filesystem::path dir;

    scene_s (void)
    {
      ctx = ImGui::CreateContext ();
      // Configuring and GetIO both act on the current context, so they must follow CreateContext.
      NARO_ImGui_Configure (NARO_ImGuiConfig_s { });
      ImGuiIO& io = ImGui::GetIO ();
      io.DisplaySize = ImVec2 (1920, 1080);
      // No platform backend feeds the time here. A fixed step makes UI animations advance 1/60 s
      // per frame however fast the loop really runs.
      io.DeltaTime   = 1.0f / 60.0f;
      io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset;
      // The software rasterizer is tried first and hardware only if that fails. If both fail the
      // device stays null, and the code below checks for that before using it.
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
        if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, nullptr, 0, &device, nullptr, nullptr)))
          break;
      PELA_SetViewerSystem (&kSystem);
      dir = std::filesystem::temp_directory_path () / "pela_bench_viewer_frame";
      std::filesystem::create_directories (dir);
      // A one-byte file, not a decodable PNG: it only gives the shown record a path that exists in
      // a folder that can be listed.
      std::ofstream (dir / "big.png") << "x";
    }
    // Order matters: the images go back to the store before the state holding them is overwritten,
    // queued resources are let go while the device reference is still held, and the UI context
    // goes last.
    ~scene_s (void)
    {
      PELA_ViewerState& v = PELA_Viewer ();
      PELA_ImageStore::Instance ().Release (v.cover);
      PELA_ImageStore::Instance ().Release (v.cover_old);
      v = PELA_ViewerState { };
      PELA_CurrentFolder ().reset ();
      NARO_ReleaseQueuedResources ();
      if (device != nullptr)
        device->Release ();
      ImGui::DestroyContext (ctx);
      std::error_code ec;
      // The error_code form does not throw when a file is still in use; an exception leaving a
      // destructor would end the program.
      std::filesystem::remove_all (dir, ec);
    }

    // Fills an image record by hand, skipping the decoder: the sizes claim 7680x4320 while the
    // texture is 16x16. Each call makes its own texture and overwrites srv without releasing it,
    // so the record must be empty beforehand.
    void Show (image_s& image)
    {
      image.srv    = device != nullptr ? SmallTexture (device) : nullptr;
      image.width  = 7680.0f;
      image.height = 4320.0f;
      image.file.path   = (dir / "big.png").wstring ();
      image.file.name   = L"big.png";
      image.file.folder = dir.wstring ();
    }

    // One complete UI frame: a window covering the 1920x1080 display, a 1920x1040 child, and the
    // body inside it. Render only builds the draw lists; nothing is submitted to a device.
    template <typename F> void Frame (F body)
    {
      ImGui::NewFrame ();
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (1920, 1080));
      ImGui::Begin ("Main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ImGui::BeginChild ("###ViewerContent", ImVec2 (1920, 1040), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
      body ();
      ImGui::EndChild ();
      ImGui::End ();
      ImGui::Render ();
    }
  };

  void BM_Floor (benchmark::State& state)
  {
    scene_s s;
    for (auto _ : state)
      s.Frame ([] { });
  }

  void BM_Shown (benchmark::State& state)
  {
    scene_s s;
    s.Show (PELA_Viewer ().cover);
    for (int i = 0; i < 10; ++i)   // the folder listed, the caches warm
      s.Frame ([] { PELA_Viewer_UpdateWindowState (); NARO_UI_Tab_DrawViewer (); });
    for (auto _ : state)
      s.Frame ([] { PELA_Viewer_UpdateWindowState (); NARO_UI_Tab_DrawViewer (); });
  }

  void BM_CrossFading (benchmark::State& state)
  {
    scene_s s;
    PELA_RegistrySettings::GetInstance ().bCrossFade = true;
    PELA_ViewerState& v = PELA_Viewer ();
    s.Show (v.cover);
    s.Show (v.cover_old);
    for (auto _ : state)
    {
      // Both alphas are rewritten before each frame, so a fade step taken by the tab cannot add up
      // and end the fade partway through the timing.
      v.fade_out_alpha = 0.5f;   // held mid-fade
      v.fade_in_alpha  = 0.5f;
      s.Frame ([] { PELA_Viewer_UpdateWindowState (); NARO_UI_Tab_DrawViewer (); });
    }
  }

  // One animation frame per UI frame (60 frames per second of 16,667 µs each).
  constexpr uint32_t kFrameMicros = 16667;
  // Moves by one frame duration at each reading, not at each UI frame: the first reading gives
  // 16668, the second 33335. Code that read it twice in a frame would see two durations pass.
  uint64_t g_anim_clock = 1;
  // Starts from the real system and replaces only the clock and the tick, leaving its other
  // members as they are.
  PELA_AnimationSystem_s AnimationClock (void)
  {
    PELA_AnimationSystem_s system = PELA_SystemAnimationSystem ();
    system.clock = [] () -> uint64_t { return g_anim_clock += kFrameMicros; };
    system.tick  = [] () -> uint32_t { return g_now; };
    return system;
  }

  void BM_Animating (benchmark::State& state)
  {
    scene_s s;
    const PELA_AnimationSystem_s clock = AnimationClock ();
    // The system is a local passed by address, so it is taken down again with a null before this
    // function returns.
    PELA_SetAnimationSystem (&clock);
    PELA_ViewerState& v = PELA_Viewer ();
    s.Show (v.cover);
    auto anim = std::make_shared<image_anim_s> ();
    anim->width  = 7680;
    anim->height = 4320;
    // The stream is built as one already finished: eight frames and their durations are in place
    // before the first UI frame, so no decoding falls into the timing. Together they last 8 x
    // 16,667 = 133,336 µs.
    anim->stream = std::make_shared<image_anim_stream_s> ();
    constexpr size_t kFrames = 8;
    anim->stream->count = kFrames;
    anim->stream->keep_all = true;
    anim->stream->done = true;
    anim->stream->durations.assign (kFrames, kFrameMicros);
    for (size_t i = 0; i < kFrames; ++i)
      anim->stream->frames.push_back (s.device != nullptr ? SmallTexture (s.device) : nullptr);
    v.cover.anim = anim;
    for (int i = 0; i < 10; ++i)
      s.Frame ([] { PELA_Viewer_UpdateWindowState (); NARO_UI_Tab_DrawViewer (); });
    // Read after the warm-up frames, so that their changes are not counted.
    int64_t  last  = anim->play.current;
    uint64_t shown = 0;
    for (auto _ : state)
    {
      s.Frame ([] { PELA_Viewer_UpdateWindowState (); NARO_UI_Tab_DrawViewer (); });
      shown += anim->play.current != last;
      last   = anim->play.current;
    }
    // Changes per timed UI frame: 1.0 means each one showed a new animation frame, 0.5 only every
    // other one. The max keeps the division defined at zero iterations.
    state.counters ["frames changed"] = benchmark::Counter (double (shown) / double (std::max<int64_t> (1, state.iterations ())));
    anim->Stop ();
    v.cover.anim.reset ();
    PELA_SetAnimationSystem (nullptr);
  }

  // 200 small PNGs beside the shown one; the folder listed and the visible tiles'
  // thumbnails made before the timing starts.
  void BM_Carousel (benchmark::State& state)
  {
    const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);   // the PNG writer
    scene_s s;
    PELA_RegistrySettings::GetInstance ().iThumbnailCarousel = 2;
    DirectX::ScratchImage tile;
    tile.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 64, 48, 1, 1);
    for (int i = 0; i < 200; ++i)
    {
      // Numbers from 1000 to 1199 all have four digits, so name order equals number order, and
      // t1100, opened below, has about a hundred neighbours on either side.
      const std::wstring name = (s.dir / (L"t" + std::to_wstring (1000 + i) + L".png")).wstring ();
      DirectX::SaveToWICFile (*tile.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatPng, name.c_str ());
    }
    // The store's decoders make their textures on the renderer's device.
    {
      std::lock_guard<std::mutex> hold (NARO_D3D11DeviceLock ());
      NARO_D3D11Device = s.device;
      if (s.device != nullptr)
      {
        // The global gets its own reference besides the scene's, and GetImmediateContext adds one
        // to the context; both are released at the end of this function.
        s.device->AddRef ();
        s.device->GetImmediateContext (&NARO_D3D11DeviceContext);
      }
    }
    PELA_ViewerState& v = PELA_Viewer ();
    // Unlike the other benchmarks, the image is opened by path, so the viewer loads it and lists
    // the folder itself.
    v.path_to_open = (s.dir / L"t1100.png").wstring ();
    const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (20);
    auto frame = [] { PELA_Viewer_UpdateWindowState (); NARO_UI_Tab_DrawViewer (); };
    // Waits, 20 seconds at most, for the image, the listing and the thumbnails. The check for a
    // non-empty visible list is needed because with no tiles yet the count comparison would pass
    // as 0 >= 0.
    while (std::chrono::steady_clock::now () < until &&
           ! (v.cover.srv != nullptr && PELA_CurrentFolder ().fileList.entries.size () >= 200 &&
              PELA_Carousel ().thumbnail_seen.size () >= PELA_Carousel ().visible_indices.size () &&
              ! PELA_Carousel ().visible_indices.empty ()))
    {
      s.Frame (frame);
      NARO_ReleaseQueuedResources ();
      std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    for (int i = 0; i < 30; ++i)   // the fades end
      s.Frame (frame);
    // After SkipWithError the timed loop runs no iterations, but control still reaches the cleanup
    // below, which an early return would miss.
    if (v.cover.srv == nullptr || PELA_Carousel ().visible_indices.empty ())
      state.SkipWithError ("the folder or its thumbnails did not arrive");
    state.counters ["tiles"] = double (PELA_Carousel ().visible_indices.size ());
    state.counters ["thumbnails"] = double (PELA_Carousel ().thumbnail_seen.size ());
    for (auto _ : state)
      s.Frame (frame);
    PELA_RegistrySettings::GetInstance ().iThumbnailCarousel = 1;
    PELA_Viewer_InitGlobals ();
    // The decoders still running finish before the device goes.
    for (int i = 0; i < 2000 && PELA_ImageStore::Instance ().LiveWorkers () > 0; ++i)
      std::this_thread::sleep_for (std::chrono::milliseconds (2));
    {
      // Reached once no worker is live, or after about four seconds (2000 x 2 ms). Only the
      // references taken for the globals are dropped; the scene releases its own device reference
      // in its destructor.
      std::lock_guard<std::mutex> hold (NARO_D3D11DeviceLock ());
      if (NARO_D3D11DeviceContext != nullptr)
        NARO_D3D11DeviceContext->Release ();
      if (NARO_D3D11Device != nullptr)
        NARO_D3D11Device->Release ();
      NARO_D3D11DeviceContext = nullptr;
      NARO_D3D11Device = nullptr;
    }
    // Only a successful CoInitializeEx, S_FALSE included, may be balanced by this call.
    if (SUCCEEDED (com))
      CoUninitialize ();
  }

  void BM_Details (benchmark::State& state)
  {
    scene_s s;
    PELA_RegistrySettings::GetInstance ().bImageDetails = true;
    PELA_ViewerState& v = PELA_Viewer ();
    s.Show (v.cover);
    v.cover.is_hdr = true;
    // Made-up totals that add up (900 + 100 = 1000), set by hand so the panel has HDR figures to
    // show without any pixels being measured.
    v.cover.light.hdr_pixels   = true;
    v.cover.light.pixels_total = 1000;
    v.cover.light.pixels_709   = 900;
    v.cover.light.pixels_p3    = 100;
    for (int i = 0; i < 10; ++i)
      s.Frame ([] { PELA_Viewer_UpdateWindowState (); NARO_UI_Tab_DrawViewer (); });
    for (auto _ : state)
      s.Frame ([] { PELA_Viewer_UpdateWindowState (); NARO_UI_Tab_DrawViewer (); });
    // The settings are one shared instance, so the panel is switched off again for whatever runs
    // next.
    PELA_RegistrySettings::GetInstance ().bImageDetails = false;
  }
}

// No iteration count is fixed, so the library picks one and may call a function several times;
// each call builds its scene anew, outside the timed loop.
BENCHMARK (BM_Floor)->Name ("viewer frame/floor (empty child)")->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Shown)->Name ("viewer frame/8K image shown")->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_CrossFading)->Name ("viewer frame/8K image cross-fading")->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Animating)->Name ("viewer frame/8K animation playing")->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Carousel)->Name ("viewer frame/carousel over 200 thumbnails")->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Details)->Name ("viewer frame/8K HDR image, details panel open")->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN ();
