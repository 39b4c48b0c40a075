// The viewer's pixel stage on a real device under Wine: an SDR texture and the font atlas
// read back as the launcher's build draws them, the coverage texture is drawn with the
// coverage block (opaque, never written meanwhile), the coverage view is cleared every
// frame and the mipmapped callback binds sampler slot 0.  HDR images (float textures of
// linear scRGB) are checked against the CPU's PQ and shoulder functions: clip and the
// display shoulder on scRGB and HDR10 output, the SDR tone curve with Auto Tone, the gamut
// bits and colours of the visualisations, and the shader-model 4.0 build on a 10_x device.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <imgui.h>

#include <shell/pela_renderer.h>
#include <shell/pela_settings.h>
#include <output/pela_hdr_math.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_dx11_rules.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // An 8-bit pixel read back from the target. The channels are plain ints so that -1 can mark a
  // failed readback, a value no 8-bit channel holds.
  struct DrawnPx { int r, g, b, a; };
  // Channel values in the unit of the target they came from: linear floats from a float target,
  // codes 0 to 1023 (alpha 0 to 3) from the 10-bit one and 0 to 255 from the 8-bit one. As in
  // DrawnPx, -1 marks a failed readback.
  struct F4 { float r, g, b, a; };

  // Reads the coverage texture's texels at the given positions.
  std::vector<uint32_t> CoverageBits (ID3D11Device* device, ID3D11DeviceContext* ctx, ID3D11Texture2D* coverage,
                                      std::initializer_list<std::pair<int, int>> at)
  {
    // The GPU-only texture cannot be mapped, so its texels go through a staging copy. Starting
    // from the source's own description keeps size and format equal, which CopyResource needs, and
    // a staging texture may have no bind flags.
    D3D11_TEXTURE2D_DESC desc = { };
    coverage->GetDesc (&desc);
    desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    std::vector<uint32_t> out;
    // A failure gives back an empty list, which cannot equal the texel values a caller compares it
    // with, so it shows up as a failed expectation.
    if (FAILED (device->CreateTexture2D (&desc, nullptr, &staging)))
      return out;
    ctx->CopyResource (staging, coverage);
    D3D11_MAPPED_SUBRESOURCE m = { };
    if (SUCCEEDED (ctx->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
    {
      // RowPitch counts bytes and may exceed the width times 4, so rows are stepped by RowPitch /
      // 4 texels. With a pitch of 256, texel (1, 5) is element 5 * 64 + 1 = 321.
      for (const auto& [x, y] : at)
        out.push_back (static_cast<const uint32_t*> (m.pData) [static_cast<size_t> (y) * (m.RowPitch / 4) + static_cast<size_t> (x)]);
      ctx->Unmap (staging, 0);
    }
    staging->Release ();
    return out;
  }

  // The Luminance vector the next draws use (a draw callback rewrites the vertex block, as
  // the render-state setup would for a swap chain of that kind).
  float _luminance [4] = { 1, 0, 0, 0 };
  // Runs as a user callback in the middle of a list, so the new values hold for the commands
  // behind it in that list.
  void SetLuminance (const ImDrawList*, const ImDrawCmd*)
  {
    ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
    D3D11_MAPPED_SUBRESOURCE m = { };
    if (bd == nullptr || FAILED (bd->Context->Map (bd->VertexConstants, 0, D3D11_MAP_WRITE_DISCARD, 0, &m)))
      return;
    auto* c = static_cast<ImGui_ImplDX11_VertexConstants*> (m.pData);
    // WRITE_DISCARD drops the whole old block, so the projection has to be written again along
    // with Luminance. It spans the same 8x8 area as the target and as DisplaySize in Draw.
    NARO_ImGui_DX11_Projection (0, 0, 8, 8, c->ProjectionMatrix);
    std::memcpy (c->Luminance, _luminance, sizeof (_luminance));
    bd->Context->Unmap (bd->VertexConstants, 0);
  }

  // sRGB encoding of a linear value, as an 8-bit code.
  int SrgbCode (double linear)
  {
    // Clamping first makes anything above SDR white 255 and anything negative 0. Worked value: 0.5
    // encodes to about 0.7354, and 0.7354 * 255 = 187.5 rounds to 188.
    linear = std::clamp (linear, 0.0, 1.0);
    const double e = linear < 0.0031308 ? 12.92 * linear : 1.055 * std::pow (linear, 1.0 / 2.4) - 0.055;
    return static_cast<int> (std::lround (e * 255.0));
  }

  // The fixture shares one D3D11 device across the suite but builds the ImGui context, the backend
  // objects and the target anew for each test. Settings, monitor list and presentation state are
  // process-wide, so SetUp saves the first two and TearDown puts them back, while Start and Stop
  // reset the presentation state.
  class PelaRendererDraw : public testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      // The WARP software rasteriser is tried first and the hardware driver only if that fails. If
      // neither gives a device the global stays null, which SetUp asserts against.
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
      const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      // The settings are saved before Start runs, because Start already switches bImageAlpha off.
      saved = { s.iHDRMode, s.iHDRTonemap, s.iSDRToneMapper, s.b99thPercentileMaxCLL, s._hdrOutputActive, s.bImageAlpha,
                s.bAlphaCheckerboard };
      // The renderer asks the display list whether some monitor shows HDR.
      savedMonitors = NARO_Monitors;
      savedChanged  = NARO_MonitorsChanged.load ();
      // The platform's display source with one answer replaced: the Windows 10 1709 check says yes
      // whatever the system reports. The copy is a member because its address is handed over here
      // and stays installed until TearDown passes null.
      source = NARO_Util_PlatformDisplaySource ();
      source.isWindows10v1709OrGreater = [] { return true; };
      NARO_Util_SetDisplaySource (&source);
      Start ();
    }
    // Makes the renderer's objects on the current device and an 8-bit target.
    void Start (void)
    {
      // Needs the two device globals to be set. Everything made here belongs to that device, so a
      // change of device takes a Stop before the globals are swapped and a Start after.
      ImGui::CreateContext ();
      ImGui::GetIO ().IniFilename = nullptr;
      // The pixel stage is installed before the device objects are created, since its shader is
      // made with them. The assertion on StagePixelShader below checks that this order worked.
      PELA_Renderer_Install ();
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      bd = ImGui_ImplDX11_GetBackendData ();
      ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
      ASSERT_NE (bd->StagePixelShader, nullptr);
      D3D11_TEXTURE2D_DESC desc = { };
      desc.Width = desc.Height = 8; desc.MipLevels = 1; desc.ArraySize = 1; desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
      desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &target));
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateRenderTargetView (target, nullptr, &rtv));
      PELA_RegistrySettings::GetInstance ().bImageAlpha = false;
      // The presentation state and the Luminance vector outlive a test, so both go back to their
      // defaults here. A test sets its own values after Start, or they would be lost.
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
      _luminance [0] = 1; _luminance [1] = _luminance [2] = _luminance [3] = 0;
    }
    void TearDown (void) override
    {
      // Stop comes first because it still needs the backend and the device. The settings, the
      // display source and the monitor list are put back once nothing of the renderer is left.
      Stop ();
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      s.iHDRMode = saved.iHDRMode; s.iHDRTonemap = saved.iHDRTonemap; s.iSDRToneMapper = saved.iSDRToneMapper;
      s.b99thPercentileMaxCLL = saved.b99thPercentileMaxCLL; s._hdrOutputActive = saved._hdrOutputActive;
      s.bImageAlpha = saved.bImageAlpha; s.bAlphaCheckerboard = saved.bAlphaCheckerboard;
      NARO_Util_SetDisplaySource (nullptr);
      NARO_Monitors        = savedMonitors;
      NARO_MonitorsChanged = savedChanged;
    }
    void Stop (void)
    {
      // The state may still point at the coverage views released below, so it is emptied before
      // they go.
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
      // These need the live backend, so they come before the shutdown. Each ImTextureData is owned
      // by the fixture: its GPU side is destroyed first and then the object itself.
      for (ImTextureData* t : textures) { ImGui_ImplDX11_DestroyTexture (t); IM_DELETE (t); }
      textures.clear ();
      for (ID3D11ShaderResourceView* v : views) v->Release ();
      views.clear ();
      if (coverageUAV != nullptr) { coverageUAV->Release (); coverageUAV = nullptr; }
      if (coverage != nullptr) { coverage->Release (); coverage = nullptr; }
      // The target is unbound first so that the context holds no reference to the view that is
      // about to be released.
      bd->Context->OMSetRenderTargets (0, nullptr, nullptr);
      rtv->Release ();
      target->Release ();
      // After the shutdown bd must not be used until Start fetches it again. The pointers rtv and
      // target are not reset either, so a second Stop needs a Start in between, and TearDown
      // always ends with a Stop.
      ImGui_ImplDX11_Shutdown ();
      NARO_ImGui_DX11_SetPixelStage (nullptr);
      ImGui::DestroyContext ();
    }

    // Replaces the target with one of another format (the output kinds of the swap chain).
    void UseTarget (DXGI_FORMAT format)
    {
      // The old pair is released here and the new one by Stop, so a test may change the format
      // several times. The next Start goes back to the 8-bit target.
      rtv->Release ();
      target->Release ();
      D3D11_TEXTURE2D_DESC desc = { };
      desc.Width = desc.Height = 8; desc.MipLevels = 1; desc.ArraySize = 1; desc.Format = format;
      desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &target));
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateRenderTargetView (target, nullptr, &rtv));
    }
    // A 1x1 texture of linear scRGB (an HDR image).
    ImTextureID HdrTexture (float r, float g, float b, float a = 1.0f)
    {
      // With a single texel every sample has the same colour, whatever the texture coordinates or
      // the filter. A value of 1.0 stands for 80 nits, so 12.5 is a 1000-nit pixel.
      const float px [4] = { r, g, b, a };
      D3D11_TEXTURE2D_DESC desc = { };
      desc.Width = desc.Height = 1; desc.MipLevels = 1; desc.ArraySize = 1; desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
      desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      const D3D11_SUBRESOURCE_DATA init = { px, sizeof (px), 0 };
      ID3D11Texture2D* tex = nullptr;
      ID3D11ShaderResourceView* view = nullptr;
      if (FAILED (bd->Device->CreateTexture2D (&desc, &init, &tex)))
        return ImTextureID_Invalid;
      const HRESULT hr = bd->Device->CreateShaderResourceView (tex, nullptr, &view);
      // The view keeps its own reference to the texture, so the local one can go at once, also
      // when creating the view failed.
      tex->Release ();
      if (FAILED (hr))
        return ImTextureID_Invalid;
      // The ID handed to ImGui is just the view's pointer and holds no reference. The list keeps
      // the view alive until Stop, past the draws that use it.
      views.push_back (view);
      return static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (view));
    }
    // A coverage texture (R32_UINT, size x size) and its view, released with the fixture.
    ID3D11UnorderedAccessView* CoverageView (UINT size)
    {
      // To be called once between Start and Stop, as the members hold a single texture and view.
      // The texture can only be bound for unordered access, so CoverageBits reads it through a
      // copy.
      D3D11_TEXTURE2D_DESC desc = { };
      desc.Width = desc.Height = size; desc.MipLevels = 1; desc.ArraySize = 1; desc.Format = DXGI_FORMAT_R32_UINT;
      desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
      if (FAILED (bd->Device->CreateTexture2D (&desc, nullptr, &coverage)) ||
          FAILED (bd->Device->CreateUnorderedAccessView (coverage, nullptr, &coverageUAV)))
        return nullptr;
      return coverageUAV;
    }
    // The frame shows an HDR image with this peak (nits).
    static void HdrFrame (float peakNits, float displayMaxNits)
    {
      // The peak and the 99th percentile get the same value, so the percentile setting cannot
      // change a result. Brightness, visualisation and coverage views keep what they had, which
      // lets a test set them before or after this call.
      PELA_HDRPresentation_s& state = PELA_HDRPresentation ();
      state.frameLight.max_luminance = state.frameLight.p99_luminance = peakNits;
      state.frameLight.hdr_pixels = true;
      state.displayMaxNits = displayMaxNits;
    }
    static void Settings (int hdrMode, bool hdrActive, int tonemap, int sdrMapper)
    {
      // The settings and the display list are changed together: the one monitor shows HDR exactly
      // when hdrActive is set, so the two sources the renderer can ask agree.
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      s.iHDRMode = hdrMode; s._hdrOutputActive = hdrActive; s.iHDRTonemap = tonemap; s.iSDRToneMapper = sdrMapper;
      monitor_s m;
      m.hMonitor      = reinterpret_cast<HMONITOR> (static_cast<intptr_t> (0x5a5a));
      m.hdrSupported  = true;
      m.hdrEnabled    = hdrActive;
      m.sdrWhiteLevel = 80.0f;
      NARO_Monitors        = { m };
      NARO_MonitorsChanged = false;
    }

    // Makes a 1x1 texture that is not on the GPU yet. The WantCreate status asks the backend to
    // upload it during the next draw, so TexID is only usable after that. The pixel bytes must fit
    // the format: four for RGBA32, one for Alpha8.
    ImTextureData* Texture (ImTextureFormat format, std::vector<uint8_t> pixels)
    {
      ImTextureData* t = IM_NEW (ImTextureData) ();
      t->Create (format, 1, 1);
      std::memcpy (t->Pixels, pixels.data (), pixels.size ());
      t->SetStatus (ImTextureStatus_WantCreate);
      textures.push_back (t);
      return t;
    }
    // Passes a reference to the texture data and not its ID, because before the first draw there
    // is no ID to pass.
    static void Quad (ImDrawList& list, ImU32 col, ImTextureData* tex) { Quad (list, col, tex->GetTexRef ()); }
    // A quad over the rectangle (x0, y0)..(x1, y1) of the 8x8 target.
    static void Quad (ImDrawList& list, ImU32 col, ImTextureRef tex, float x0 = 0, float y0 = 0, float x1 = 8, float y1 = 8)
    {
      // Indices count from the start of the list's vertex buffer, so several quads can share a
      // list. The second quad gets base 4, indices 4, 5, 6, 4, 6, 7 and an index offset of 6.
      const unsigned base = static_cast<unsigned> (list.VtxBuffer.Size);
      list.VtxBuffer.push_back ({ ImVec2 (x0, y0), ImVec2 (0, 0), col });
      list.VtxBuffer.push_back ({ ImVec2 (x1, y0), ImVec2 (1, 0), col });
      list.VtxBuffer.push_back ({ ImVec2 (x1, y1), ImVec2 (1, 1), col });
      list.VtxBuffer.push_back ({ ImVec2 (x0, y1), ImVec2 (0, 1), col });
      ImDrawCmd cmd;
      // Far larger than the 8x8 target, so the scissor cuts nothing off.
      cmd.ClipRect = ImVec4 (0, 0, 4096, 4096);
      cmd.TexRef = tex;
      cmd.IdxOffset = static_cast<unsigned> (list.IdxBuffer.Size);
      cmd.ElemCount = 6;
      for (unsigned i : { 0u, 1u, 2u, 0u, 2u, 3u })
        list.IdxBuffer.push_back (static_cast<ImDrawIdx> (base + i));
      list.CmdBuffer.push_back (cmd);
    }
    static void Callback (ImDrawList& list, ImDrawCallback fn)
    {
      // A command with a callback draws no elements and adds no indices. Commands run in list
      // order, so it has to be added before the quads it is meant to affect.
      ImDrawCmd cmd;
      cmd.UserCallback = fn;
      cmd.IdxOffset = static_cast<unsigned> (list.IdxBuffer.Size);
      list.CmdBuffer.push_back (cmd);
    }
    // An HDR image over the whole target on an output of this Luminance vector.
    void HdrImageList (ImDrawList& list, ImTextureID image)
    {
      Callback (list, SetLuminance);
      Quad (list, IM_COL32_WHITE, ImTextureRef (image));
    }
    // Draws the list and reads pixel (x, y) of a float, 10-bit (codes) or 8-bit target.
    F4 DrawF (ImDrawList& list, int x = 4, int y = 4)
    {
      // Draw does the rendering, and its own result is dropped because it assumes four 8-bit
      // channels. The target is then copied a second time and decoded by its real format.
      Draw (list);
      D3D11_TEXTURE2D_DESC desc = { };
      target->GetDesc (&desc);
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ID3D11Texture2D* staging = nullptr;
      F4 out = { -1, -1, -1, -1 };
      if (FAILED (bd->Device->CreateTexture2D (&desc, nullptr, &staging)))
        return out;
      bd->Context->CopyResource (staging, target);
      D3D11_MAPPED_SUBRESOURCE m = { };
      if (SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
      {
        const uint8_t* row = static_cast<const uint8_t*> (m.pData) + static_cast<size_t> (y) * m.RowPitch;
        // A pixel takes 16 bytes in this format and 4 in the two others, hence the different steps
        // along the row.
        if (desc.Format == DXGI_FORMAT_R32G32B32A32_FLOAT)
          std::memcpy (&out, row + 16 * x, sizeof (out));
        else if (desc.Format == DXGI_FORMAT_R10G10B10A2_UNORM)
        {
          uint32_t v;
          std::memcpy (&v, row + 4 * x, 4);
          // R10G10B10A2 keeps red in the lowest ten bits, then green and blue, with alpha in the
          // top two. The values stay codes, so full red reads 1023 and opaque alpha reads 3.
          out = { static_cast<float> (v & 1023), static_cast<float> ((v >> 10) & 1023), static_cast<float> ((v >> 20) & 1023),
                  static_cast<float> (v >> 30) };
        }
        else
        {
          const uint8_t* p = row + 4 * x;
          out = { static_cast<float> (p [0]), static_cast<float> (p [1]), static_cast<float> (p [2]), static_cast<float> (p [3]) };
        }
        bd->Context->Unmap (staging, 0);
      }
      staging->Release ();
      return out;
    }

    // Clears the target, draws the list and reads pixel (4, 4).
    DrawnPx Draw (ImDrawList& list)
    {
      // Clearing to zero, alpha included, means that a non-zero channel read later was written by
      // this draw and not left from the one before.
      const float clear [4] = { 0, 0, 0, 0 };
      bd->Context->ClearRenderTargetView (rtv, clear);
      bd->Context->OMSetRenderTargets (1, &rtv, nullptr);
      // The draw data is filled in by hand, so no ImGui frame has to be begun or ended. The list
      // is only borrowed, and the same one can be drawn again.
      ImDrawData dd;
      dd.Valid = true;
      dd.CmdLists.push_back (&list);
      dd.CmdListsCount = 1;
      dd.TotalVtxCount = list.VtxBuffer.Size;
      dd.TotalIdxCount = list.IdxBuffer.Size;
      dd.DisplaySize = ImVec2 (8, 8);
      dd.FramebufferScale = ImVec2 (1, 1);
      dd.OwnerViewport = ImGui::GetMainViewport ();
      // The backend goes through this list and uploads textures that still want to be created,
      // before the commands that use them are drawn.
      dd.Textures = &textures;
      ImGui_ImplDX11_RenderDrawData (&dd);
      D3D11_TEXTURE2D_DESC desc = { };
      target->GetDesc (&desc);
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ID3D11Texture2D* staging = nullptr;
      if (FAILED (bd->Device->CreateTexture2D (&desc, nullptr, &staging)))
        return { -1, -1, -1, -1 };
      bd->Context->CopyResource (staging, target);
      D3D11_MAPPED_SUBRESOURCE m = { };
      DrawnPx out = { -1, -1, -1, -1 };
      if (SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
      {
        // Row 4, then 4 pixels of 4 bytes each. This holds for the 8-bit target only; DrawF serves
        // the other formats.
        const uint8_t* p = static_cast<const uint8_t*> (m.pData) + 4 * m.RowPitch + 4 * 4;
        out = { p [0], p [1], p [2], p [3] };
        bd->Context->Unmap (staging, 0);
      }
      staging->Release ();
      return out;
    }
    static void ExpectNear (DrawnPx a, DrawnPx b, const char* why)
    {
      // One code of slack per channel allows for rounding that differs between two shaders or
      // between shader and CPU.
      EXPECT_NEAR (a.r, b.r, 1) << why;
      EXPECT_NEAR (a.g, b.g, 1) << why;
      EXPECT_NEAR (a.b, b.b, 1) << why;
      EXPECT_NEAR (a.a, b.a, 1) << why;
    }

    // Borrowed from the backend and not released here. It is fetched again in each Start, because
    // the shutdown in Stop ends its life.
    ImGui_ImplDX11_Data* bd = nullptr;
    ID3D11Texture2D* target = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    // Owned by the fixture. Draw hands the address of this list to the backend, so a texture added
    // between two draws is uploaded by the next one.
    ImVector<ImTextureData*> textures;
    std::vector<ID3D11ShaderResourceView*> views;
    ID3D11Texture2D* coverage = nullptr;
    ID3D11UnorderedAccessView* coverageUAV = nullptr;
    struct
    {
      int iHDRMode, iHDRTonemap, iSDRToneMapper;
      bool b99thPercentileMaxCLL, _hdrOutputActive, bImageAlpha, bAlphaCheckerboard;
    } saved = { };
    std::vector<monitor_s> savedMonitors;
    bool                   savedChanged = false;
    NARO_DisplaySource_s   source = { };
  };

  // PQ code of a level in nits, as the 10-bit output writes it.
  float PQCode (double nits) { return static_cast<float> (PELA_HDR_EncodePQ (nits * 0.0125) * 1023.0); }
  // The display shoulder in scRGB: the SDR curve's shape from a knee at the same PQ
  // proportion of the display maximum as 101.5 nits is of 203 nits, peak onto the maximum.
  double DisplayShoulder (double scRGB, double peakScRGB, double topScRGB)
  {
    // All the work is done on PQ values. For a 400-nit display (5.0 scRGB) the top is about 0.653
    // and the knee about 0.573, close to 188 nits, so 80 nits is left alone while 280 and 480 nits
    // are compressed.
    const float top  = static_cast<float> (PELA_HDR_EncodePQ (topScRGB));
    // A peak below the display maximum is lifted to it, so the curve's range from knee to peak
    // cannot end below the top.
    const float peak = std::max (static_cast<float> (PELA_HDR_EncodePQ (peakScRGB)), top);
    const float knee = top * (PELA_HDR_kToneCurveKnee / PELA_HDR_PQ203Nits ());
    const float p    = static_cast<float> (PELA_HDR_EncodePQ (scRGB));
    if (p <= knee)
      return std::min (scRGB, topScRGB);
    const float base  = PELA_HDR_ToneCurveShape (knee, peak);
    // The scale fits the shape between two fixed points: at the knee the added part is 0, so the
    // curve joins the unchanged range without a step, and at the peak it is exactly top - knee.
    // Levels above the peak are held at it and so land on the maximum too.
    const float scale = (top - knee) / (PELA_HDR_ToneCurveShape (peak, peak) - base);
    return std::min (PELA_HDR_DecodePQ (knee + (PELA_HDR_ToneCurveShape (std::min (p, peak), peak) - base) * scale), topScRGB);
  }
}

// Draws an image and a font texel with the pixel stage, takes the stage away and draws the same
// two lists again. The launcher's own shader thus supplies the reference, and no colours are
// written down here.
TEST_F (PelaRendererDraw, SdrTextureAndFontAsTheLaunchersBuild)
{
  ImTextureData* image = Texture (ImTextureFormat_RGBA32, { 200, 100, 50, 255 });
  ImTextureData* font  = Texture (ImTextureFormat_Alpha8, { 160 });
  ImDrawList imageList (ImGui::GetDrawListSharedData ()), fontList (ImGui::GetDrawListSharedData ());
  Quad (imageList, IM_COL32 (255, 128, 255, 200), image);
  Quad (fontList, IM_COL32 (90, 200, 120, 255), font);
  const DrawnPx viewerImage = Draw (imageList), viewerFont = Draw (fontList);

  NARO_ImGui_DX11_SetPixelStage (nullptr);
  // Removing the stage only takes effect when the device objects are made again, as the null
  // StagePixelShader checked next confirms.
  ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
  ASSERT_EQ (bd->StagePixelShader, nullptr);
  ExpectNear (viewerImage, Draw (imageList), "image");
  ExpectNear (viewerFont, Draw (fontList), "font atlas");
  // Two draws that both came out black would agree as well, so this makes sure that the font texel
  // was drawn at all.
  EXPECT_GT (viewerFont.g, 0);
}

TEST_F (PelaRendererDraw, CoverageTextureUsesTheCoverageBlockAndItsViewIsCleared)
{
  PELA_RegistrySettings::GetInstance ().bImageAlpha = true;   // transparency shown
  ImTextureData* see = Texture (ImTextureFormat_RGBA32, { 200, 100, 50, 0 });
  ImDrawList list (ImGui::GetDrawListSharedData ());
  Quad (list, IM_COL32_WHITE, see);
  // This first draw also uploads the texture, which gives it the TexID that is later passed as the
  // coverage view.
  const DrawnPx asImage = Draw (list);
  EXPECT_EQ (asImage.a, 0) << "an image shows its transparency";

  // The same texture as the coverage texture: the coverage block (no transparency).
  ID3D11UnorderedAccessView* uav = CoverageView (4);
  ASSERT_NE (uav, nullptr);
  // Any non-zero value would do: the zero read back below can then only come from the draw, not
  // from the texture's initial content.
  const UINT ones [4] = { 7, 7, 7, 7 };
  bd->Context->ClearUnorderedAccessViewUint (uav, ones);
  // The block is chosen by comparing the drawn texture with this view. Nothing else about the quad
  // changes, so alpha going from 0 to 255 with the same red and green is down to that choice.
  PELA_HDRPresentation ().coverageSRV = reinterpret_cast<void*> (static_cast<uintptr_t> (see->TexID));
  PELA_HDRPresentation ().coverageUAV = uav;
  const DrawnPx asCoverage = Draw (list);
  EXPECT_EQ (asCoverage.a, 255) << "drawn with the coverage block";
  EXPECT_NEAR (asCoverage.r, 200, 1);
  EXPECT_NEAR (asCoverage.g, 100, 1);

  EXPECT_EQ (CoverageBits (bd->Device, bd->Context, coverage, { { 0, 0 } }), std::vector<uint32_t> { 0 })
    << "the coverage view is cleared each frame and not written while it is drawn";
  PELA_HDRPresentation ().coverageSRV = PELA_HDRPresentation ().coverageUAV = nullptr;
}

TEST_F (PelaRendererDraw, MipmappedCallbackBindsSlotZero)
{
  ImTextureData* image = Texture (ImTextureFormat_RGBA32, { 10, 20, 30, 255 });
  ImDrawList list (ImGui::GetDrawListSharedData ());
  Callback (list, ImGui_ImplDX11_Callback_SamplerMipmapped);
  Quad (list, IM_COL32_WHITE, image);
  Draw (list);
  // PSGetSamplers adds a reference to what it returns, hence the Release at the end. The slot is
  // read after Draw has returned, so the check relies on the binding still being there then.
  ID3D11SamplerState* bound = nullptr;
  bd->Context->PSGetSamplers (0, 1, &bound);
  // Without this check a missing sampler would pass, since an empty slot and a null MipmapSampler
  // compare equal.
  ASSERT_NE (bd->MipmapSampler, nullptr);
  EXPECT_EQ (bound, bd->MipmapSampler);
  if (bound != nullptr)
    bound->Release ();
}

TEST_F (PelaRendererDraw, HdrOutputClipsOrShouldersIntoTheDisplayMaximum)
{
  // scRGB output (16-bit float swap chain at 203 nits UI brightness); 1000-nit image on a
  // 400-nit display (5.0 scRGB).
  UseTarget (DXGI_FORMAT_R32G32B32A32_FLOAT);
  // The first component is the UI brightness in scRGB: 203 / 80 = 2.5375.
  _luminance [0] = 2.5375f; _luminance [1] = 1; _luminance [2] = 0; _luminance [3] = 1;
  // The pixel and expected columns are in scRGB, 80 nits to the unit. At 50 percent brightness a
  // 4.0 pixel becomes 2.0, and the 1000-nit peak becomes 500 nits, still above the display's 400.
  // In the last case 10.0 comes back whole because a float target does not clip.
  const struct { int tonemap; float brightness; float pixel; double expected; const char* why; } cases [] = {
    { 1, 100, 10.0f, 5.0,                                   "clip: 800 nits to the display's 400" },
    { 1, 100,  2.0f, 2.0,                                   "clip: below the maximum unchanged" },
    { 1,  50,  4.0f, 2.0,                                   "the user's brightness scales the image" },
    { 8, 100, 12.5f, 5.0,                                   "shoulder: the peak lands on the display maximum" },
    { 8, 100,  1.0f, 1.0,                                   "shoulder: below the knee unchanged" },
    { 8, 100,  6.0f, DisplayShoulder (6.0, 12.5, 5.0),      "shoulder: 480 nits compressed" },
    { 8, 100,  3.5f, DisplayShoulder (3.5, 12.5, 5.0),      "shoulder: 280 nits, just above the knee" },
    { 0, 100, 10.0f, 10.0,                                  "no tone mapping: the display clips" },
  };
  for (const auto& c : cases)
  {
    Settings (2, true, c.tonemap, 0);
    HdrFrame (1000.0f, 400.0f);
    PELA_HDRPresentation ().brightnessPercent = c.brightness;
    ImDrawList list (ImGui::GetDrawListSharedData ());
    HdrImageList (list, HdrTexture (c.pixel, c.pixel, c.pixel));
    const F4 out = DrawF (list);
    // The tolerance grows with the value: 0.002 up to 1.0, 0.01 at 5.0 and 0.02 at 10.0.
    const double tol = 2e-3 * std::max (1.0, c.expected);
    EXPECT_NEAR (out.r, c.expected, tol) << c.why;
    EXPECT_NEAR (out.g, c.expected, tol) << c.why;
    EXPECT_NEAR (out.b, c.expected, tol) << c.why;
    EXPECT_NEAR (out.a, 1.0, 1e-4) << c.why;
  }
  // These two check the CPU reference itself: it has to compress 480 nits to below the maximum and
  // to rise with its input, or agreeing with it would mean little.
  EXPECT_LT (DisplayShoulder (6.0, 12.5, 5.0), 5.0);
  EXPECT_GT (DisplayShoulder (3.5, 12.5, 5.0), DisplayShoulder (3.4, 12.5, 5.0)) << "the reference rises";

  // HDR10: the same image in PQ codes of BT.2020 (grey stays grey).
  UseTarget (DXGI_FORMAT_R10G10B10A2_UNORM);
  _luminance [0] = -203; _luminance [1] = 1; _luminance [2] = 1; _luminance [3] = 0;
  Settings (2, true, 1, 0);
  HdrFrame (1000.0f, 600.0f);
  // On a 600-nit display, 5.0 (400 nits) passes unchanged and 10.0 (800 nits) is clipped to 600.
  // Brightness is still the 100 percent of the last case above, since HdrFrame leaves it alone.
  for (const auto& [pixel, nits] : { std::pair { 5.0f, 400.0 }, std::pair { 10.0f, 600.0 } })
  {
    ImDrawList list (ImGui::GetDrawListSharedData ());
    HdrImageList (list, HdrTexture (pixel, pixel, pixel));
    const F4 out = DrawF (list);
    // PQCode does not round: 400 nits gives about 667.6 while the target holds whole codes. The
    // tolerance covers half a code for that and one code of error.
    EXPECT_NEAR (out.r, PQCode (nits), 1.5) << nits << " nits";
    EXPECT_NEAR (out.g, PQCode (nits), 1.5) << nits << " nits";
    EXPECT_NEAR (out.b, PQCode (nits), 1.5) << nits << " nits";
  }
}

TEST_F (PelaRendererDraw, SdrToneCurveOnAnHdrImage)
{
  // SDR output: a 1000-nit image through the shoulder (peak to 203 nits = SDR white).
  const auto expected = [] (double nits, const PELA_HDR_AutoToneParams& params) {
    // The curve is built for the peak after its gain, so the brightest pixel still lands on 203
    // nits. For 1000 nits without gain, y is 12.5, the curve returns 2.5375, and 2.5375 * 80 / 203
    // = 1.0 gives code 255.
    const float peak = 12.5f;
    const PELA_HDR_ToneCurve curve (params.Gain (peak) * peak);
    const double y = nits * 0.0125 * params.Gain (static_cast<float> (nits * 0.0125));
    const double mapped = PELA_HDR_DecodePQ (curve.Evaluate (static_cast<float> (PELA_HDR_EncodePQ (y))));
    return SrgbCode (mapped * 80.0 / 203.0);
  };
  // The default parameters leave the gain at 1, which is what Piecewise means here. A strength of
  // 1 switches the gain on for Auto Tone.
  const PELA_HDR_AutoToneParams piecewise;
  PELA_HDR_AutoToneParams autoTone;
  autoTone.strength = 1.0f;
  // The telling values of the curve: 151, 621 and 1000 nits become 114, 175 and 203.
  EXPECT_NEAR (expected (151, piecewise), SrgbCode (114.0 / 203.0), 1);
  // Written as plain levels, these values tie the lambda to known points of the curve before it is
  // used to judge the shader.
  EXPECT_NEAR (expected (621, piecewise), SrgbCode (175.0 / 203.0), 1);
  EXPECT_EQ (expected (1000, piecewise), 255);
  EXPECT_LT (expected (151, autoTone), expected (151, piecewise)) << "Auto Tone darkens near its knee";

  // White depends on the mapper: with none, 80 nits is already white, so 40 nits is 0.5 and gives
  // code 188, while 240 nits (3.0) clips. With a mapper, white is 203 nits.
  const struct { int mapper; double nits; int code; const char* why; } cases [] = {
    { 1,  151, expected (151, piecewise),  "Piecewise: 151 nits" },
    { 1,  621, expected (621, piecewise),  "Piecewise: 621 nits" },
    { 1, 1000, 255,                        "Piecewise: the peak is SDR white" },
    { 1,   50, expected (50, piecewise),   "Piecewise: below the knee only rescaled" },
    { 2,  151, expected (151, autoTone),   "Auto Tone: 151 nits" },
    { 2,  400, expected (400, autoTone),   "Auto Tone: 400 nits" },
    { 0,   40, SrgbCode (0.5),             "no tone mapper: 1.0 scRGB is white" },
    { 0,  240, 255,                        "no tone mapper: clipped" },
  };
  for (const auto& c : cases)
  {
    Settings (0, false, 8, c.mapper);
    HdrFrame (1000.0f, 0.0f);
    // The rating is set for every case, also for Piecewise and for no mapper, which have to ignore
    // it.
    PELA_HDRPresentation ().frameLight.hdr_rating = autoTone;
    ImDrawList list (ImGui::GetDrawListSharedData ());
    const float v = static_cast<float> (c.nits * 0.0125);
    HdrImageList (list, HdrTexture (v, v, v));
    const F4 out = DrawF (list);
    EXPECT_NEAR (out.r, c.code, 1) << c.why;
    EXPECT_NEAR (out.g, c.code, 1) << c.why;
    EXPECT_NEAR (out.b, c.code, 1) << c.why;
    EXPECT_EQ (out.a, 255) << c.why;
  }
}

TEST_F (PelaRendererDraw, GamutVisualisationWritesTheSmallestGamutsBit)
{
  if (!bd->StageWritesCoverage)
    GTEST_SKIP () << "the device is below feature level 11_0: no coverage view";
  // The same size as the target, so a pixel and its coverage texel have the same coordinates.
  ID3D11UnorderedAccessView* uav = CoverageView (8);
  ASSERT_NE (uav, nullptr);
  Settings (0, false, 8, 0);

  // Four quadrants: inside BT.709; DCI-P3 only; BT.2020 only; outside every gamut.
  const ImTextureID rec709 = HdrTexture (0.5f, 0.25f, 0.1f), p3 = HdrTexture (1.2f, -0.03f, -0.015f),
                    rec2020 = HdrTexture (-0.37f, 1.006f, 0.0195f), none = HdrTexture (0.0f, 0.0f, -1.0f);
  // The second round removes only the bit for colours outside every gamut. The expected coverage
  // is the same in both rounds, as the flags decide what is coloured and not what is recorded.
  for (uint32_t flags : { 0xFFFFFFFFu, ~32u })
  {
    HdrFrame (1000.0f, 0.0f);
    PELA_HDRPresentation ().coverageUAV = uav;
    PELA_HDRPresentation ().visualization = 2;
    PELA_HDRPresentation ().visualizationFlags = flags;
    ImDrawList list (ImGui::GetDrawListSharedData ());
    Quad (list, IM_COL32_WHITE, ImTextureRef (rec709), 0, 0, 4, 4);
    Quad (list, IM_COL32_WHITE, ImTextureRef (p3), 4, 0, 8, 4);
    Quad (list, IM_COL32_WHITE, ImTextureRef (rec2020), 0, 4, 4, 8);
    Quad (list, IM_COL32_WHITE, ImTextureRef (none), 4, 4, 8, 8);
    // Each call draws the whole list again and reads one pixel inside one quadrant. The coverage
    // view is cleared for every frame, so the texels read next come from the last of the four
    // draws alone.
    const F4 c709 = DrawF (list, 1, 1), cP3 = DrawF (list, 5, 1), c2020 = DrawF (list, 1, 5), cNone = DrawF (list, 5, 5);
    EXPECT_EQ (CoverageBits (bd->Device, bd->Context, coverage, { { 1, 1 }, { 5, 1 }, { 1, 5 }, { 5, 5 } }),
               (std::vector<uint32_t> { 1, 2, 4, 32 }));
    // The default hues: BT.709 white (grey), DCI-P3 cyan, BT.2020 green, none red.
    EXPECT_TRUE (c709.r == c709.g && c709.g == c709.b && c709.r > 0) << c709.r << " " << c709.g << " " << c709.b;
    EXPECT_TRUE (cP3.r == 0 && cP3.g > 0 && cP3.b > 0) << cP3.r << " " << cP3.g << " " << cP3.b;
    EXPECT_TRUE (c2020.r == 0 && c2020.g > 0 && c2020.b == 0) << c2020.r << " " << c2020.g << " " << c2020.b;
    if (flags == 0xFFFFFFFFu)
      EXPECT_TRUE (cNone.r > 0 && cNone.g == 0 && cNone.b == 0) << "outside every gamut: red";
    else
      EXPECT_EQ (cNone.r, 0) << "an unmarked gamut is not coloured";
  }
  PELA_HDRPresentation ().coverageUAV = nullptr;
}

TEST_F (PelaRendererDraw, LuminanceVisualisations)
{
  Settings (0, false, 8, 0);
  // In the heat map 125.0 scRGB is 125 * 80 = 10000 nits, the top of PQ. In mode 3 the luminance
  // decides: red at 8.0 has 8 * 0.212639 = 1.70, above white, and keeps its colour, while red at
  // 0.5 has 0.106 and turns into grey of code 92.
  const struct { uint32_t mode; float r, g, b; DrawnPx expected; const char* why; } cases [] = {
    { 1, 0.0f,   0.0f,   0.0f,   { 0, 0, 0, 255 },       "heat map: black at PQ 0" },
    { 1, 125.0f, 125.0f, 125.0f, { 255, 255, 255, 255 }, "heat map: white at 10000 nits" },
    { 3, 0.5f,   0.5f,   0.5f,   { SrgbCode (0.5), SrgbCode (0.5), SrgbCode (0.5), 255 }, "greyscale up to SDR white" },
    { 3, 8.0f,   0.0f,   0.0f,   { 255, 0, 0, 255 },     "brighter than SDR white: in colour" },
    { 3, 0.5f,   0.0f,   0.0f,   { SrgbCode (0.5 * 0.212639), SrgbCode (0.5 * 0.212639), SrgbCode (0.5 * 0.212639), 255 },
      "a dim red: its luminance in grey" },
  };
  for (const auto& c : cases)
  {
    HdrFrame (10000.0f, 0.0f);
    PELA_HDRPresentation ().visualization = c.mode;
    ImDrawList list (ImGui::GetDrawListSharedData ());
    HdrImageList (list, HdrTexture (c.r, c.g, c.b));
    const F4 out = DrawF (list);
    EXPECT_NEAR (out.r, c.expected.r, 1) << c.why;
    EXPECT_NEAR (out.g, c.expected.g, 1) << c.why;
    EXPECT_NEAR (out.b, c.expected.b, 1) << c.why;
  }
}

TEST_F (PelaRendererDraw, ShaderModel4OnAFeatureLevel10Device)
{
  // Only 10_x levels are offered, so even a driver capable of more creates a device below 11_0.
  const D3D_FEATURE_LEVEL levels [] = { D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0 };
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
    if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, levels, 2, &device, nullptr, &context)))
      break;
  if (device == nullptr)
    GTEST_SKIP () << "no feature level 10_x device here";

  // An 11_0 device draws the reference: an HDR image through the SDR tone curve.
  Settings (0, false, 8, 1);
  // The frame state and the texture are made inside the lambda, because Stop clears the one and a
  // texture belongs to the device it was made on. The pixel, 7.76 scRGB, is about 621 nits, well
  // into the curve's shoulder.
  const auto draw = [this] (void) {
    HdrFrame (1000.0f, 0.0f);
    ImDrawList list (ImGui::GetDrawListSharedData ());
    HdrImageList (list, HdrTexture (7.76f, 7.76f, 7.76f));
    return DrawF (list);
  };
  const F4 reference = draw ();

  // The old objects are torn down while the globals still name the device that made them, and only
  // then are the globals swapped.
  Stop ();
  ID3D11Device* savedDevice = NARO_D3D11Device;
  ID3D11DeviceContext* savedContext = NARO_D3D11DeviceContext;
  NARO_D3D11Device = device;
  NARO_D3D11DeviceContext = context;
  Start ();
  EXPECT_LT (device->GetFeatureLevel (), D3D_FEATURE_LEVEL_11_0);
  EXPECT_NE (bd->StagePixelShader, nullptr) << "the 4.0 build is made";
  EXPECT_FALSE (bd->StageWritesCoverage);
  const F4 level10 = draw ();
  // The 10_x objects go before their device is released. The suite's device is put back in the
  // globals, as TearDownTestSuite and the tests that follow use it.
  Stop ();
  NARO_D3D11Device = savedDevice;
  NARO_D3D11DeviceContext = savedContext;
  context->Release ();
  device->Release ();
  // TearDown runs Stop once more, which needs live objects to release.
  Start ();

  // Guards against two black results, which would match each other.
  EXPECT_GT (reference.r, 0);
  EXPECT_NEAR (level10.r, reference.r, 1);
  EXPECT_NEAR (level10.g, reference.g, 1);
  EXPECT_NEAR (level10.b, reference.b, 1);
}

TEST_F (PelaRendererDraw, TransparencyOverTheCheckerboard)
{
  // A transparent pixel shows the board's light cell (0.8 in sRGB) in SDR and HDR images
  // alike; without the board it stays transparent.
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  s.bImageAlpha = true;
  Settings (0, false, 8, 0);
  // The board's light cell is 0.8 * 255 = 204. The pixels have alpha 0, so nothing of their own
  // colour may show, not even the HDR image's 2.0 red.
  const struct { bool board; bool hdr; int code, alpha; const char* why; } cases [] = {
    { true,  false, 204, 255, "SDR image over the board" },
    { true,  true,  204, 255, "HDR image over the board (mixed in linear light)" },
    { false, true,  0,   0,   "HDR image without the board: transparent" },
  };
  for (const auto& c : cases)
  {
    s.bAlphaCheckerboard = c.board;
    // Drops the HDR frame light of the case before, so that an SDR case is not drawn as part of an
    // HDR frame. It has to come before HdrFrame, which fills the state again.
    PELA_HDRPresentation () = PELA_HDRPresentation_s { };
    if (c.hdr)
      HdrFrame (1000.0f, 0.0f);
    ImDrawList list (ImGui::GetDrawListSharedData ());
    if (c.hdr)
      HdrImageList (list, HdrTexture (2.0f, 0.5f, 0.25f, 0.0f));
    else
      Quad (list, IM_COL32_WHITE, Texture (ImTextureFormat_RGBA32, { 200, 100, 50, 0 }));
    const F4 out = DrawF (list);
    EXPECT_NEAR (out.r, c.code, 1) << c.why;
    EXPECT_NEAR (out.g, c.code, 1) << c.why;
    EXPECT_NEAR (out.a, c.alpha, 1) << c.why;
  }
}
