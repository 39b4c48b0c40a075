// The renderer's cost of one frame: about 100 000 vertices in 200 draw commands drawn
// into an off-screen 1920 x 1080 target on a real device (WARP first, else whatever
// serves), for each target format.  Each iteration waits for the device (a 1 x 1 read
// back), so the figure is the whole frame, not only its submission.  The UI library's own
// back end draws the same scene in the same run, frame by frame in turn with ours, in
// each format, and the ratio is printed; both sample an RGBA32 texture (the only format
// the library's back end takes).  A last run shows where the 8-bit frame goes: the
// phases of both, and our pixel stage's steps priced one by one.
#include <benchmark/benchmark.h>

#include <d3d11.h>

#include <algorithm>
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
#include <d3dcompiler.h>

#include <cstdint>
#include <string>
#include <vector>

#include <naro_imgui_shaders.h>
#include <renderer_ps_source.h>

#include "peers/imgui_impl_dx11_stock.h"
#endif

namespace
{
  constexpr int kCommands = ovtest::renderer_scene_s::kCommands;
  constexpr float kWidth = ovtest::renderer_scene_s::kWidth, kHeight = ovtest::renderer_scene_s::kHeight;

  struct Scene : ovtest::renderer_scene_s { };
  void Build (Scene& s) { s.Build (); }

  // The scene's texture as glyph coverage: white with the texture's pattern as alpha, as
  // the library's back end needs it (RGBA32), or alpha only, as the launcher's own font
  // atlas is made (which takes our font builds).  Called before the first frame.
  void AsGlyphs (Scene& s, bool alphaOnly)
  {
    ImTextureData* t = s.texture;
    t->DestroyPixels ();
    t->Create (alphaOnly ? ImTextureFormat_Alpha8 : ImTextureFormat_RGBA32, 64, 64);
    for (int i = 0; i < 64 * 64; ++i)
    {
      const unsigned char a = static_cast<unsigned char> (i * 7);
      if (alphaOnly)
        t->Pixels [i] = a;
      else
        t->Pixels [i * 4] = t->Pixels [i * 4 + 1] = t->Pixels [i * 4 + 2] = 255, t->Pixels [i * 4 + 3] = a;
    }
    t->SetStatus (ImTextureStatus_WantCreate);
  }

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
  const char* FormatName (DXGI_FORMAT format)
  {
    return format == DXGI_FORMAT_R8G8B8A8_UNORM ? "R8G8B8A8 SDR" : format == DXGI_FORMAT_R10G10B10A2_UNORM ? "R10G10B10A2 SDR"
                                                                                                          : "R16G16B16A16 scRGB";
  }

  // The library's back end in a UI context of its own, on its own copy of the scene.
  struct Stock
  {
    ImGuiContext* context = nullptr;
    Scene         scene;

    bool Open (void)
    {
      context = ImGui::CreateContext ();
      ImGui::SetCurrentContext (context);
      ImGui::GetIO ().IniFilename = nullptr;
      Build (scene);
      if (! Stock_ImGui_ImplDX11_Init (NARO_D3D11Device, NARO_D3D11DeviceContext))
        return false;
      Stock_ImGui_ImplDX11_NewFrame ();  // makes its device objects (compiles its shaders)
      return true;
    }
    void Draw (void)
    {
      ImGui::SetCurrentContext (context);
      Stock_ImGui_ImplDX11_RenderDrawData (&scene.data);
    }
    void Close (bool started)
    {
      ImGui::SetCurrentContext (context);
      if (started)
      {
        // Its shutdown frees only the textures the UI context lists, so the scene's goes
        // first (else it keeps the device alive: a 32-bit run ran out of memory).
        scene.texture->SetStatus (ImTextureStatus_WantDestroy);
        scene.texture->UnusedFrames = 1;
        Stock_ImGui_ImplDX11_UpdateTexture (scene.texture);
        Stock_ImGui_ImplDX11_Shutdown ();
      }
      ImGui::DestroyContext (context);
      IM_DELETE (scene.texture);
    }
  };

  // Frames drawn in turn, one of each per round and the order turning every round, so
  // that a busy moment of the machine falls on all alike; the figure of each is the median
  // of its frames (a frame that met a busy moment of the machine moves it least).
  struct Turns
  {
    std::vector<std::function<void ()>> draws;
    std::vector<std::vector<double>>    frameMs;
    int                                 rounds = 0;

    size_t Add (std::function<void ()> draw)
    {
      draws.push_back (std::move (draw));
      frameMs.emplace_back ();
      return draws.size () - 1;
    }
    void Round (Rig& rig)
    {
      using clock = std::chrono::steady_clock;
      const size_t n = draws.size ();
      for (size_t k = 0; k < n; ++k)
      {
        const size_t i = (k + static_cast<size_t> (rounds)) % n;
        const clock::time_point a = clock::now ();
        rig.Frame (draws [i]);
        frameMs [i].push_back (std::chrono::duration<double, std::milli> (clock::now () - a).count ());
      }
      ++rounds;
    }
    double Ms (size_t i) const
    {
      std::vector<double> v = frameMs [i];
      if (v.empty ())
        return 0.0;
      std::sort (v.begin (), v.end ());
      const size_t m = v.size () / 2;
      return (v.size () & 1) != 0 ? v [m] : (v [m - 1] + v [m]) / 2.0;
    }
  };

  // Ours and the library's back end on the same scene, in each target format; with a
  // second argument of 1 the scene's texture is glyph coverage instead (for each renderer
  // in the form it takes: see AsGlyphs).
  void BM_BesideTheLibrarysBackEnd (benchmark::State& state)
  {
    const DXGI_FORMAT format = static_cast<DXGI_FORMAT> (state.range (0));
    const bool glyphs = state.range (1) != 0;
    Rig rig;
    if (! rig.Open (format))
    {
      state.SkipWithError ("no Direct3D 11 device");
      rig.Close ();
      return;
    }
    Ours ours;
    ours.Open (format);
    Stock stock;
    const bool started = stock.Open ();
    if (! started)
    {
      state.SkipWithError ("the library's back end did not start");
      stock.Close (false);
      ours.Close ();
      rig.Close ();
      return;
    }
    if (glyphs)
    {
      AsGlyphs (ours.scene, true);
      AsGlyphs (stock.scene, false);
    }
    Turns turns;
    const size_t o = turns.Add ([&] { ours.Draw (); });
    const size_t k = turns.Add ([&] { stock.Draw (); });
    for (const auto& draw : turns.draws)
      rig.Frame (draw);  // each one's first frame uploads its texture
    for (auto _ : state)
      turns.Round (rig);
    if (turns.rounds > 0)
    {
      const double ratio = turns.Ms (k) > 0.0 ? turns.Ms (o) / turns.Ms (k) : 0.0;
      state.counters ["ours_ms"]  = turns.Ms (o);
      state.counters ["stock_ms"] = turns.Ms (k);
      state.counters ["ratio"]    = ratio;
      if (turns.rounds > 1)  // not Google Benchmark's one-round trial
        std::printf ("renderer_frame, %s%s: ours %.2f ms, the library's back end %.2f ms, ratio %.3f (medians of %d frames each)\n",
                     FormatName (format), glyphs ? ", glyphs (ours from an alpha-only atlas, the library's from RGBA32)" : "",
                     turns.Ms (o), turns.Ms (k), ratio, turns.rounds);
    }
    stock.Close (true);
    ours.Close ();
    rig.Close ();
  }

  // Every command of a scene clipped to the rectangle (a zero one clips all away).
  void Clip (Scene& scene, const ImVec4& rect)
  {
    for (ImDrawCmd& cmd : scene.list.CmdBuffer)
      cmd.ClipRect = rect;
  }

  // One of our pixel shader's builds compiled here from its source (the program's own are
  // compiled at build time by the same compiler with the same flags); decodeAs, when given,
  // replaces the body of the sRGB decode macro.
  ID3D11PixelShader* CompilePixelShader (std::initializer_list<const char*> defines, std::vector<uint8_t>* bytecode,
                                         const char* decodeAs = nullptr)
  {
    std::string source = kRendererPixelShaderSource;
    if (decodeAs != nullptr)
    {
      const std::string key = "#define SRGB_TO_LINEAR(T, c) ";
      const size_t at = source.find (key), end = source.find ('\n', at);
      source.replace (at + key.size (), end - at - key.size (), decodeAs);
    }
    std::vector<D3D_SHADER_MACRO> macros;
    for (const char* d : defines)
      macros.push_back ({ d, "1" });
    macros.push_back ({ nullptr, nullptr });
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = D3DCompile (source.data (), source.size (), "naro_imgui_ps.hlsl",
                                   macros.data (), nullptr, "main", "ps_4_0", D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
    if (errors != nullptr)
      errors->Release ();
    ID3D11PixelShader* shader = nullptr;
    if (SUCCEEDED (hr) && code != nullptr)
    {
      const uint8_t* p = static_cast<const uint8_t*> (code->GetBufferPointer ());
      if (bytecode != nullptr)
        bytecode->assign (p, p + code->GetBufferSize ());
      NARO_D3D11Device->CreatePixelShader (p, code->GetBufferSize (), nullptr, &shader);
    }
    if (code != nullptr)
      code->Release ();
    return shader;
  }

  // Where the 8-bit frame goes, ours beside the library's back end in one run: the frame's
  // set-up and uploads alone (every command clipped away), with the vertex stage (every
  // command clipped to one pixel), the whole frame; and our pixel stage's steps priced one
  // by one: the scene's commands each have one colour, so they take the flat-colour build,
  // which is drawn again without the texel's sRGB decode, with the decode as its bare
  // power, without the encode, and without either (the library's own arithmetic, colour
  // times texel: the floor).  Last the same scene as glyphs: ours from an alpha-only atlas
  // (the font builds, the colour encoded per vertex), the same encoding per pixel as the
  // font build did before, and the library's back end from an RGBA32 atlas.
  void BM_WhereTheFrameGoes (benchmark::State& state)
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
    Stock stock;
    const bool started = stock.Open ();
    ImGui_ImplDX11_Data* bd = nullptr;
    {
      ImGui::SetCurrentContext (ours.context);
      bd = ImGui_ImplDX11_GetBackendData ();
    }
    std::vector<uint8_t> flatCode;
    ID3D11PixelShader* const flat      = bd->PixelShaderSDRFlat;
    ID3D11PixelShader* const noDecode  = CompilePixelShader ({ "NARO_SDR_TARGET", "NARO_FLAT_COLOUR", "NARO_PRICE_NO_TEXEL_DECODE" }, nullptr);
    ID3D11PixelShader* const noEncode  = CompilePixelShader ({ "NARO_SDR_TARGET", "NARO_FLAT_COLOUR", "NARO_PRICE_NO_ENCODE" }, nullptr);
    ID3D11PixelShader* const neither   = CompilePixelShader ({ "NARO_SDR_TARGET", "NARO_FLAT_COLOUR", "NARO_PRICE_NO_TEXEL_DECODE",
                                                               "NARO_PRICE_NO_ENCODE" }, nullptr);
    ID3D11PixelShader* const recompiled = CompilePixelShader ({ "NARO_SDR_TARGET", "NARO_FLAT_COLOUR" }, &flatCode);
    if (recompiled != nullptr)
      recompiled->Release ();
    const bool sameCode = flatCode.size () == sizeof (NARO_ImGui_PixelShaderSDRFlatBytecode) &&
                          std::memcmp (flatCode.data (), NARO_ImGui_PixelShaderSDRFlatBytecode, flatCode.size ()) == 0;
    if (! started || flat == nullptr || noDecode == nullptr || noEncode == nullptr || neither == nullptr)
    {
      state.SkipWithError (! started ? "the library's back end did not start" : "a pixel shader build is missing");
      for (ID3D11PixelShader* p : { noDecode, noEncode, neither })
        if (p != nullptr)
          p->Release ();
      stock.Close (started);
      ours.Close ();
      rig.Close ();
      return;
    }

    const ImVec4 whole (0, 0, kWidth, kHeight), none (0, 0, 0, 0), onePixel (0, 0, 1, 1);
    const auto oursWith = [&] (ImVec4 clip, ID3D11PixelShader* pixel) {
      return [&ours, &bd, clip, pixel] {
        Clip (ours.scene, clip);
        bd->PixelShaderSDRFlat = pixel;
        ours.Draw ();
      };
    };
    const auto stockWith = [&] (ImVec4 clip) {
      return [&stock, clip] {
        Clip (stock.scene, clip);
        stock.Draw ();
      };
    };
    Turns turns;
    const size_t setupOurs  = turns.Add (oursWith (none, flat)),     setupStock  = turns.Add (stockWith (none));
    const size_t vertexOurs = turns.Add (oursWith (onePixel, flat)), vertexStock = turns.Add (stockWith (onePixel));
    const size_t wholeOurs  = turns.Add (oursWith (whole, flat)),    wholeStock  = turns.Add (stockWith (whole));
    const size_t noDecodeOurs = turns.Add (oursWith (whole, noDecode));
    const size_t noEncodeOurs = turns.Add (oursWith (whole, noEncode));
    const size_t neitherOurs  = turns.Add (oursWith (whole, neither));
    // The texel's decode as the bare power of its curve: what the power costs of it.
    ID3D11PixelShader* const barePower = CompilePixelShader ({ "NARO_SDR_TARGET", "NARO_FLAT_COLOUR" }, nullptr, "pow ((c), 2.4)");
    const size_t barePowerOurs = barePower != nullptr ? turns.Add (oursWith (whole, barePower)) : 0;

    // Glyphs: ours from an alpha-only atlas (the font builds), the library's from RGBA32.
    Ours glyphs;
    glyphs.Open (format);
    AsGlyphs (glyphs.scene, true);
    Stock stockGlyphs;
    const bool glyphsStarted = stockGlyphs.Open ();
    AsGlyphs (stockGlyphs.scene, false);
    ImGui::SetCurrentContext (glyphs.context);
    ImGui_ImplDX11_Data* const gd = ImGui_ImplDX11_GetBackendData ();
    ID3D11PixelShader* const  font       = gd->PixelShaderSDRFlatFont;
    ID3D11VertexShader* const fontVertex = gd->VertexShaderSDRFlatFont;
    ID3D11PixelShader* const  perPixel   = CompilePixelShader ({ "NARO_SDR_TARGET", "NARO_FLAT_COLOUR", "NARO_FONT_DRAW",
                                                                 "NARO_PRICE_ENCODE_PER_PIXEL" }, nullptr);
    size_t glyphsStock = 0, glyphsOurs = 0, glyphsPerPixel = 0;
    if (glyphsStarted && perPixel != nullptr)
    {
      glyphsStock = turns.Add ([&] { stockGlyphs.Draw (); });
      glyphsOurs  = turns.Add ([&] {
        gd->PixelShaderSDRFlatFont = font, gd->VertexShaderSDRFlatFont = fontVertex;
        glyphs.Draw ();
      });
      glyphsPerPixel = turns.Add ([&] {
        gd->PixelShaderSDRFlatFont = perPixel, gd->VertexShaderSDRFlatFont = gd->VertexShaderSDRFlat;
        glyphs.Draw ();
      });
    }

    for (const auto& draw : turns.draws)
      rig.Frame (draw);
    for (auto _ : state)
      turns.Round (rig);
    bd->PixelShaderSDRFlat = flat;
    gd->PixelShaderSDRFlatFont = font, gd->VertexShaderSDRFlatFont = fontVertex;
    for (ID3D11PixelShader* p : { noDecode, noEncode, neither, perPixel, barePower })
      if (p != nullptr)
        p->Release ();

    if (turns.rounds > 0)
    {
      const double stockMs = turns.Ms (wholeStock);
      const auto line = [&] (const char* what, size_t i) {
        std::printf ("  %-52s %8.2f ms  %5.3f x the library's frame\n", what, turns.Ms (i), stockMs > 0.0 ? turns.Ms (i) / stockMs : 0.0);
      };
      std::printf ("renderer_frame, where the R8G8B8A8 frame goes (medians of %d frames each; the benchmark's compile of the flat-colour "
                   "build %s the program's):\n", turns.rounds, sameCode ? "matches" : "DIFFERS FROM");
      line ("set-up and uploads only, the library's back end", setupStock);
      line ("set-up and uploads only, ours", setupOurs);
      line ("with the vertex stage, the library's back end", vertexStock);
      line ("with the vertex stage, ours", vertexOurs);
      line ("whole frame, the library's back end", wholeStock);
      line ("whole frame, ours", wholeOurs);
      line ("ours without the texel's sRGB decode", noDecodeOurs);
      if (barePowerOurs != 0)
        line ("ours, the texel decoded by the bare power t^2.4", barePowerOurs);
      line ("ours without the sRGB encode", noEncodeOurs);
      line ("ours without either (colour x texel: the floor)", neitherOurs);
      if (glyphsOurs != 0)
      {
        line ("glyphs, the library's back end (RGBA32 atlas)", glyphsStock);
        line ("glyphs, ours (alpha-only atlas)", glyphsOurs);
        line ("glyphs, ours encoding per pixel (the build before)", glyphsPerPixel);
      }
      state.counters ["ours_ms"]  = turns.Ms (wholeOurs);
      state.counters ["stock_ms"] = stockMs;
      state.counters ["floor_ms"] = turns.Ms (neitherOurs);
    }
    stockGlyphs.Close (glyphsStarted);
    glyphs.Close ();
    stock.Close (true);
    ours.Close ();
    rig.Close ();
  }
#endif
}

BENCHMARK (BM_RenderFrame)->Arg (DXGI_FORMAT_R8G8B8A8_UNORM)->Arg (DXGI_FORMAT_R10G10B10A2_UNORM)
                          ->Arg (DXGI_FORMAT_R16G16B16A16_FLOAT)->Unit (benchmark::kMillisecond)->UseRealTime ();
#if defined(OV_BENCH_STOCK_DX11)
BENCHMARK (BM_BesideTheLibrarysBackEnd)->Args ({ DXGI_FORMAT_R8G8B8A8_UNORM, 0 })->Args ({ DXGI_FORMAT_R10G10B10A2_UNORM, 0 })
                                       ->Args ({ DXGI_FORMAT_R16G16B16A16_FLOAT, 0 })->Args ({ DXGI_FORMAT_R8G8B8A8_UNORM, 1 })
                                       ->Unit (benchmark::kMillisecond)->UseRealTime ()->MinTime (3.0);
BENCHMARK (BM_WhereTheFrameGoes)->Unit (benchmark::kMillisecond)->UseRealTime ()->Iterations (15);
#endif
