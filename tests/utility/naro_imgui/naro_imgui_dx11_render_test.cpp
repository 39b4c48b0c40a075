// The renderer on a real device under Wine: draws into an off-screen target of each
// swap-chain format and reads the pixels back against a CPU reference of the shader's
// formulas.  Which driver serves the device (WARP or the GL path) is not assumed.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include <naro_imgui_shaders.h>

#include <harness/log_capture.h>
#include "renderer_bench_scene.h"
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_dx11_rules.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // ---- CPU reference of the pixel shader ----------------------------------------------

  double L (double c) { return c < 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4); }
  // Linear light to sRGB, the inverse of L: 0.5 becomes about 0.735. Near black the curve is a
  // straight line, which also keeps pow away from negative input.
  double E (double c) { return c < 0.0031308 ? 12.92 * c : 1.055 * std::pow (c, 1.0 / 2.4) - 0.055; }
  double Sat (double c) { return c < 0.0 ? 0.0 : (c > 1.0 ? 1.0 : c); }
  double Lerp (double a, double b, double t) { return a + (b - a) * t; }
  // The PQ curve of HDR10, with 1.0 standing for 10 000 nits. At 1.0 the fraction is (0.8359375 +
  // 18.8515625) / (1 + 18.6875) = 1, so full input gives full output. The sign of the input is
  // dropped, which Reference relies on.
  double PQ (double y)
  {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow (std::fabs (y), m1);
    return std::pow ((c1 + c2 * p) / (1.0 + c3 * p), m2);
  }

  // Channels as doubles, so that the reference adds no rounding of its own before the comparison.
  // It holds straight colours on the way in and premultiplied ones on the way out.
  struct Rgba { double r, g, b, a; };

  // The premultiplied output of one pixel for vertex colour V and texel T (0..1).
  Rgba Reference (const float lum [4], Rgba V, Rgba T, bool font)
  {
    // An alpha-only texture samples as black, so its colour is replaced by white and the vertex
    // colour passes through.
    if (font) T.r = T.g = T.b = 1.0;
    const double at = Sat (T.a), av = Sat (V.a);
    // Vertex and texel colours are multiplied in linear light; multiplying the encoded values
    // would give a different colour.
    const double lr = L (V.r) * L (T.r), lg = L (V.g) * L (T.g), lb = L (V.b) * L (T.b);
    // The constants choose one of three outputs: a positive fourth value takes the floating-point
    // path, otherwise positive second and third values take HDR10, and what remains is plain SDR.
    if (lum [3] > 0.0f)
    {
      // The code is one more than two packed bits: 1 is neither, 2 is linear font alpha, 3 is the
      // light theme and 4 is both. Zero is left free to mean that this path is off.
      const int n = static_cast<int> (std::lround (lum [3])) - 1;
      const bool linear = (n & 1) != 0, light = (n & 2) != 0;
      // The weight picks between the two alpha curves. For glyphs it is the brightness of the
      // vertex colour, so dark and light text are shaped differently; for other draws the theme
      // decides alone.
      const double weight = font ? Sat (V.r * 0.299 + V.g * 0.587 + V.b * 0.114) : (light ? 0.0 : 1.0);
      double alpha;
      // With linear font alpha the curve shapes the vertex alpha and the coverage is multiplied in
      // afterwards, unshaped. In the other branch the curve is applied to the product of the two.
      if (font && linear)
        alpha = Lerp (1.0 - L (1.0 - av), L (av), weight) * at;
      else
      {
        const double a = at * av;
        // At an alpha of 0.5 the two ends are about 0.786 and 0.214: a weight of 0 thickens the
        // draw and a weight of 1 thins it.
        alpha = Lerp (1.0 - L (1.0 - a), L (a), weight);
      }
      // The colour is limited to 0..1 before the brightness is applied, so the stored value can
      // still exceed 1 in a floating-point target.
      return { Sat (lr) * lum [0] * alpha, Sat (lg) * lum [0] * alpha, Sat (lb) * lum [0] * alpha, alpha };
    }
    if (lum [1] > 0.0f && lum [2] > 0.0f)
    {
      const double r = Sat (lr), g = Sat (lg), b = Sat (lb);
      // Divides by the 10 000 nits at which PQ ends. The minus sign has no effect on the result,
      // because PQ takes the absolute value.
      const double s = -lum [0] * 0.0001;
      // Rec. 709 primaries to Rec. 2020. Each row adds up to about 1, so white stays white.
      const double R = (0.627402 * r + 0.329292 * g + 0.0433061 * b) * s;
      const double G = (0.0690955 * r + 0.919544 * g + 0.0113602 * b) * s;
      const double B = (0.0163937 * r + 0.0880282 * g + 0.895578 * b) * s;
      const double a = at * av;
      // Below a texel alpha of one half the alpha is lowered: with an opaque vertex, 0.4 becomes 1
      // - E (0.6), about 0.2. The last case of the quad test, with a texel alpha of 102, reaches
      // this branch.
      const double alpha = T.a < 0.5 ? 1.0 - E (1.0 - a) : a;
      return { PQ (R) * alpha, PQ (G) * alpha, PQ (B) * alpha, alpha };
    }
    // In SDR the colour goes back to sRGB and the alpha is used as it is, without a curve.
    const double a = at * av;
    return { E (lr) * a, E (lg) * a, E (lb) * a, a };
  }

  // Splits a packed colour with the library's own shifts, so the result follows its channel order.
  // The values stay sRGB encoded; Reference does the decoding.
  Rgba Unit (ImU32 c)
  {
    return { ((c >> IM_COL32_R_SHIFT) & 0xFF) / 255.0, ((c >> IM_COL32_G_SHIFT) & 0xFF) / 255.0,
             ((c >> IM_COL32_B_SHIFT) & 0xFF) / 255.0, ((c >> IM_COL32_A_SHIFT) & 0xFF) / 255.0 };
  }

  // Decodes a 16-bit float of one sign bit, five exponent bits and ten mantissa bits. The value
  // 0x3C00 has exponent 15 and mantissa 0, so it gives 1024 * 2^-10 = 1.
  float HalfToFloat (uint16_t h)
  {
    const uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, man = h & 0x3FF;
    float v;
    // A zero exponent has no implied leading bit, so the mantissa counts in steps of 2^-24; zero
    // itself also comes out right here.
    if (exp == 0)       v = std::ldexp (static_cast<float> (man), -24);
    else if (exp == 31) v = man ? NAN : INFINITY;
    else                v = std::ldexp (static_cast<float> (man | 0x400), static_cast<int> (exp) - 25);
    return sign ? -v : v;
  }

  // ---- Device and scene ---------------------------------------------------------------

  class Renderer : public testing::Test
  {
  protected:
    // The device is made once and shared by the tests of the suite. The first driver type that
    // works is taken; if neither does, the pointer stays null and SetUp reports it, since a
    // failure here would not name a test.
    static void SetUpTestSuite (void)
    {
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
        if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &NARO_D3D11Device,
                                                    nullptr, &NARO_D3D11DeviceContext)))
          break;
    }
    static void TearDownTestSuite (void) { CleanupDeviceD3D (); }

    void SetUp (void) override
    {
      // A fatal failure in SetUp keeps the test body from running, so the tests may use the device
      // without checking it again.
      ASSERT_NE (NARO_D3D11Device, nullptr) << "no Direct3D 11 device of either driver type";
      ImGui::CreateContext ();
      // Keeps the library from reading or writing a layout file, which would carry state from one
      // run to the next.
      ImGui::GetIO ().IniFilename = nullptr;
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      bd = ImGui_ImplDX11_GetBackendData ();
      ASSERT_NE (bd->Device, nullptr);
      ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
      // Viewport writes through this record, so it has to exist before a test calls it.
      bd->MainViewportData = IM_NEW (ImGui_ImplDX11_ViewportData) ();
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      // The settings are one object for the whole process and a test below changes two of them, so
      // each test starts from the same values.
      s.iHDRBrightness = 203; s.bLightTheme = false; s.bLinearFontAlpha = false;
    }
    void TearDown (void) override
    {
      // The device textures go while the backend still exists; after its shutdown there would be
      // nothing left to destroy them with.
      for (ImTextureData* t : textures)
      {
        ImGui_ImplDX11_DestroyTexture (t);
        IM_DELETE (t);
      }
      textures.clear ();
      ReleaseTarget ();
      ImGui_ImplDX11_Shutdown ();
      ImGui::DestroyContext ();
    }

    // The viewport record that steers the HDR constants.
    void Viewport (DXGI_FORMAT format, int hdrMode, float white)
    {
      bd->MainViewportData->Format = format;
      bd->MainViewportData->HDRMode = hdrMode;
      bd->MainViewportData->SDRWhiteLevel = white;
    }

    // Makes a texture on the CPU side and marks it as waiting for creation; the upload happens in
    // the next render through the list that Data hands over. The pixels must fill exactly w * h
    // texels, four bytes each for RGBA32 and one for Alpha8. The fixture owns the result and frees
    // it in TearDown.
    ImTextureData* Texture (ImTextureFormat format, int w, int h, const std::vector<uint8_t>& pixels)
    {
      ImTextureData* t = IM_NEW (ImTextureData) ();
      t->Create (format, w, h);
      std::memcpy (t->Pixels, pixels.data (), pixels.size ());
      t->SetStatus (ImTextureStatus_WantCreate);
      textures.push_back (t);
      return t;
    }

    // Writes a rectangle straight into the buffers as a command of its own, so a test decides
    // exactly what is in it. The corners go in as top left, top right, bottom right, bottom left;
    // tests that recolour a corner afterwards count back from the end of the vertex buffer and
    // depend on this order.
    void Quad (ImDrawList& list, ImVec2 a, ImVec2 b, ImU32 col, ImTextureData* tex, ImVec2 uv0 = ImVec2 (0, 0),
               ImVec2 uv1 = ImVec2 (1, 1))
    {
      // The indices count from the start of the list, so the number of vertices before this quad
      // has to be taken before its own are added.
      const unsigned base = static_cast<unsigned> (list.VtxBuffer.Size);
      list.VtxBuffer.push_back ({ a, uv0, col });
      list.VtxBuffer.push_back ({ ImVec2 (b.x, a.y), ImVec2 (uv1.x, uv0.y), col });
      list.VtxBuffer.push_back ({ b, uv1, col });
      list.VtxBuffer.push_back ({ ImVec2 (a.x, b.y), ImVec2 (uv0.x, uv1.y), col });
      ImDrawCmd cmd;
      // Larger than the targets these quads are drawn into, so clipping plays no part in the
      // results.
      cmd.ClipRect  = ImVec4 (0, 0, 4096, 4096);
      cmd.TexRef    = tex != nullptr ? tex->GetTexRef () : ImTextureRef ();
      // Taken before the six indices are pushed; afterwards it would point behind them.
      cmd.IdxOffset = static_cast<unsigned> (list.IdxBuffer.Size);
      cmd.ElemCount = 6;
      for (unsigned i : { 0u, 1u, 2u, 0u, 2u, 3u })
        list.IdxBuffer.push_back (static_cast<ImDrawIdx> (base + i));
      list.CmdBuffer.push_back (cmd);
    }

    // Adds a command that draws nothing and calls fn at its place in the list, so it acts on the
    // quads added after it.
    void Callback (ImDrawList& list, ImDrawCallback fn)
    {
      ImDrawCmd cmd;
      cmd.UserCallback = fn;
      cmd.IdxOffset = static_cast<unsigned> (list.IdxBuffer.Size);
      list.CmdBuffer.push_back (cmd);
    }

    // Wraps one finished list. The totals are copied now while the list is kept by pointer, so
    // call it after the last quad and again after adding more, and keep the list alive until the
    // render is done.
    ImDrawData Data (ImDrawList& list, float w, float h)
    {
      ImDrawData dd;
      dd.Valid = true;
      dd.CmdLists.push_back (&list);
      dd.CmdListsCount = 1;
      dd.TotalVtxCount = list.VtxBuffer.Size;
      dd.TotalIdxCount = list.IdxBuffer.Size;
      dd.DisplayPos = ImVec2 (0, 0);
      dd.DisplaySize = ImVec2 (w, h);
      dd.FramebufferScale = ImVec2 (1, 1);
      dd.OwnerViewport = ImGui::GetMainViewport ();
      // Without this list the renderer would not learn of the textures that wait for their upload.
      dd.Textures = &textures;
      return dd;
    }

    // Replaces the current target by a new one and leaves it bound, because the tests render into
    // whatever is bound. The format is remembered for Read and ExpectNear, which decode and judge
    // by it.
    void Target (DXGI_FORMAT format, UINT w, UINT h)
    {
      ReleaseTarget ();
      D3D11_TEXTURE2D_DESC desc = { };
      desc.Width = w; desc.Height = h; desc.MipLevels = 1; desc.ArraySize = 1; desc.Format = format;
      desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &target));
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateRenderTargetView (target, nullptr, &rtv));
      // All four channels start at zero, so nothing behind a draw adds to the pixel that is read
      // back.
      const float clear [4] = { 0, 0, 0, 0 };
      bd->Context->ClearRenderTargetView (rtv, clear);
      bd->Context->OMSetRenderTargets (1, &rtv, nullptr);
      targetFormat = format;
    }
    void ReleaseTarget (void)
    {
      // Unbound first, since the context holds its own reference to a bound target. The backend
      // pointer is still null when SetUp stopped early.
      if (bd != nullptr && bd->Context != nullptr) bd->Context->OMSetRenderTargets (0, nullptr, nullptr);
      if (rtv != nullptr) { rtv->Release (); rtv = nullptr; }
      if (target != nullptr) { target->Release (); target = nullptr; }
    }

    // One pixel of the target as 0..1 (or float) channels.
    Rgba Read (UINT x, UINT y)
    {
      D3D11_TEXTURE2D_DESC desc = { };
      target->GetDesc (&desc);
      // The CPU cannot map the render target itself, so the pixel goes through a staging copy of
      // the same size and format.
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ID3D11Texture2D* staging = nullptr;
      EXPECT_HRESULT_SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &staging));
      if (staging == nullptr)
        return { -1, -1, -1, -1 };
      bd->Context->CopyResource (staging, target);
      D3D11_MAPPED_SUBRESOURCE m = { };
      // If the copy cannot be mapped the channels stay at -1, which no reference colour comes
      // near, so the comparison fails rather than passes.
      Rgba out = { -1, -1, -1, -1 };
      if (SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
      {
        // Rows in mapped memory may be padded, so the step is the reported pitch and not the width
        // times the pixel size.
        const uint8_t* row = static_cast<const uint8_t*> (m.pData) + y * m.RowPitch;
        if (targetFormat == DXGI_FORMAT_R8G8B8A8_UNORM)
        {
          const uint8_t* p = row + x * 4;
          out = { p [0] / 255.0, p [1] / 255.0, p [2] / 255.0, p [3] / 255.0 };
        }
        else if (targetFormat == DXGI_FORMAT_R10G10B10A2_UNORM)
        {
          // Red sits in the lowest ten bits and alpha in the top two, so alpha knows just the
          // steps 0, 1/3, 2/3 and 1.
          uint32_t v;
          std::memcpy (&v, row + x * 4, 4);
          out = { (v & 0x3FF) / 1023.0, ((v >> 10) & 0x3FF) / 1023.0, ((v >> 20) & 0x3FF) / 1023.0, (v >> 30) / 3.0 };
        }
        else
        {
          uint16_t h [4];
          std::memcpy (h, row + x * 8, 8);
          out = { HalfToFloat (h [0]), HalfToFloat (h [1]), HalfToFloat (h [2]), HalfToFloat (h [3]) };
        }
        bd->Context->Unmap (staging, 0);
      }
      staging->Release ();
      return out;
    }

    // The whole target, rows packed.
    std::vector<uint8_t> ReadAll (void)
    {
      D3D11_TEXTURE2D_DESC desc = { };
      target->GetDesc (&desc);
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ID3D11Texture2D* staging = nullptr;
      EXPECT_HRESULT_SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &staging));
      std::vector<uint8_t> out;
      if (staging == nullptr)
        return out;
      bd->Context->CopyResource (staging, target);
      D3D11_MAPPED_SUBRESOURCE m = { };
      if (SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
      {
        // Bytes of one packed row: 16 per pixel for 32-bit floats, 8 for 16-bit floats and 4 for
        // the 8-bit and 10-bit formats. A new target format with another pixel size has to be
        // added here.
        const size_t row = desc.Width * (desc.Format == DXGI_FORMAT_R32G32B32A32_FLOAT ? 16u
                                         : desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8u : 4u);
        out.resize (row * desc.Height);
        // Row by row, to leave out the padding, whose bytes mean nothing and would spoil a
        // comparison byte by byte.
        for (UINT y = 0; y < desc.Height; ++y)
          std::memcpy (out.data () + y * row, static_cast<const uint8_t*> (m.pData) + y * m.RowPitch, row);
        bd->Context->Unmap (staging, 0);
      }
      staging->Release ();
      return out;
    }

    // Tolerance of one stored value: one step of an integer format, 1e-3 relative for float.
    void ExpectNear (double got, double want, const std::string& what)
    {
      // The floor of 1e-4 for float targets matters near black: a wanted value of 0 would
      // otherwise allow no deviation at all.
      double tol;
      if (targetFormat == DXGI_FORMAT_R8G8B8A8_UNORM)         tol = 1.0 / 255.0 + 1e-6;
      else if (targetFormat == DXGI_FORMAT_R10G10B10A2_UNORM) tol = 1.0 / 1023.0 + 1e-6;
      else                                                    tol = std::max (std::fabs (want) * 1e-3, 1e-4);
      EXPECT_NEAR (got, want, tol) << what;
    }

    // Borrowed from the backend, valid between its start in SetUp and its shutdown in TearDown.
    ImGui_ImplDX11_Data* bd = nullptr;
    ImVector<ImTextureData*> textures;
    ID3D11Texture2D* target = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    DXGI_FORMAT targetFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    ovtest::LogCapture log;
  };
}

// Draws one texel over a small target and compares one pixel with Reference. The vertex and texel
// colours are uneven in their channels, so a swapped channel or a missing decode shows.
TEST_F (Renderer, QuadOfEveryTargetMatchesTheReference)
{
  struct Case { const char* name; DXGI_FORMAT format; int hdrMode; float white; ImU32 vertex, texel; };
  const Case cases [] = {
    { "8-bit SDR",                  DXGI_FORMAT_R8G8B8A8_UNORM,     0, 80,  IM_COL32 (200, 100, 50, 255), IM_COL32 (128, 200, 255, 255) },
    { "8-bit SDR, half alpha",      DXGI_FORMAT_R8G8B8A8_UNORM,     0, 80,  IM_COL32 (20, 240, 130, 128), IM_COL32 (255, 64, 200, 255) },
    { "10-bit SDR",                 DXGI_FORMAT_R10G10B10A2_UNORM,  0, 80,  IM_COL32 (200, 100, 50, 255), IM_COL32 (128, 200, 255, 255) },
    { "FP16 SDR, white 80",         DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 80,  IM_COL32 (200, 100, 50, 255), IM_COL32 (128, 200, 255, 255) },
    { "FP16 SDR, white 240",        DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 240, IM_COL32 (200, 100, 50, 200), IM_COL32 (128, 200, 255, 255) },
    { "FP16 scRGB at 203 nits",     DXGI_FORMAT_R16G16B16A16_FLOAT, 2, 80,  IM_COL32 (200, 100, 50, 255), IM_COL32 (128, 200, 255, 255) },
    { "10-bit HDR10 at 203 nits",   DXGI_FORMAT_R10G10B10A2_UNORM,  1, 80,  IM_COL32 (200, 100, 50, 255), IM_COL32 (128, 200, 255, 255) },
    { "HDR10, texel alpha below .5", DXGI_FORMAT_R10G10B10A2_UNORM, 1, 80,  IM_COL32 (255, 255, 255, 255), IM_COL32 (180, 180, 180, 102) },
  };
  for (const Case& c : cases)
  {
    Viewport (c.format, c.hdrMode, c.white);
    Target (c.format, 4, 4);
    ImTextureData* tex = Texture (ImTextureFormat_RGBA32, 1, 1,
                                  { static_cast<uint8_t> (c.texel), static_cast<uint8_t> (c.texel >> 8),
                                    static_cast<uint8_t> (c.texel >> 16), static_cast<uint8_t> (c.texel >> 24) });
    ImDrawList list (nullptr);
    Quad (list, ImVec2 (0, 0), ImVec2 (4, 4), c.vertex, tex);
    ImDrawData dd = Data (list, 4, 4);
    ImGui_ImplDX11_RenderDrawData (&dd);

    ImGui_ImplDX11_VertexConstants k = { };
    // The constants come from the renderer's own function, so this test judges the shader's
    // arithmetic for given constants and not the choice of the constants.
    ImGui_ImplDX11_UpdateHDRConstants (&dd, &k);
    const Rgba want = Reference (k.Luminance, Unit (c.vertex), Unit (c.texel), false);
    const Rgba got = Read (1, 2);
    ExpectNear (got.r, want.r, std::string (c.name) + " red");
    ExpectNear (got.g, want.g, std::string (c.name) + " green");
    ExpectNear (got.b, want.b, std::string (c.name) + " blue");
    // Two bits of alpha are too coarse for the one-step tolerance of a ten-bit channel, so alpha
    // is left out for that format.
    if (c.format != DXGI_FORMAT_R10G10B10A2_UNORM)
      ExpectNear (got.a, want.a, std::string (c.name) + " alpha");
  }
}

TEST_F (Renderer, AlphaOnlyTexturesTakeTheFontPath)
{
  // Glyph coverage in an A8 texture: with the font path the colour is the vertex colour
  // (the texture's colour counts as white); without it, A8 would sample black.  Beside it
  // an RGBA quad of the same alpha, whose shaping follows the theme instead.
  struct Case { bool light, linear; int code; };
  // The expected code is 1, plus 1 for linear font alpha, plus 2 for the light theme.
  const Case cases [] = { { false, false, 1 }, { false, true, 2 }, { true, false, 3 }, { true, true, 4 } };
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  double font [4] = { }, plain [4] = { };
  for (const Case& c : cases)
  {
    s.bLightTheme = c.light; s.bLinearFontAlpha = c.linear;
    Viewport (DXGI_FORMAT_R16G16B16A16_FLOAT, 2, 80);
    Target (DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4);
    // A coverage of 153 is 0.6, and the vertex alpha of 200 is about 0.78. Neither is 0 or 1,
    // where the two alpha curves meet and no setting would make a difference.
    ImTextureData* glyphs = Texture (ImTextureFormat_Alpha8, 1, 1, { 153 });
    ImTextureData* rgba = Texture (ImTextureFormat_RGBA32, 1, 1, { 255, 255, 255, 153 });
    ImDrawList list (nullptr);
    const ImU32 col = IM_COL32 (230, 120, 40, 200);
    Quad (list, ImVec2 (0, 0), ImVec2 (4, 4), col, glyphs);
    Quad (list, ImVec2 (4, 0), ImVec2 (8, 4), col, rgba);
    ImDrawData dd = Data (list, 8, 4);
    ImGui_ImplDX11_RenderDrawData (&dd);

    // The renderer keeps its shader resource view in the texture's id, so the format it really
    // chose can be asked for.
    ID3D11ShaderResourceView* view = reinterpret_cast<ID3D11ShaderResourceView*> (static_cast<uintptr_t> (glyphs->TexID));
    ASSERT_NE (view, nullptr);
    D3D11_SHADER_RESOURCE_VIEW_DESC vd = { };
    view->GetDesc (&vd);
    EXPECT_EQ (vd.Format, DXGI_FORMAT_A8_UNORM);

    ImGui_ImplDX11_VertexConstants k = { };
    ImGui_ImplDX11_UpdateHDRConstants (&dd, &k);
    EXPECT_FLOAT_EQ (k.Luminance [3], static_cast<float> (c.code));
    const std::string name = "code " + std::to_string (c.code);
    // The texel is given as black, as an alpha-only texture samples; Reference turns it to white
    // because of the font flag.
    const Rgba wantFont = Reference (k.Luminance, Unit (col), { 0, 0, 0, 153 / 255.0 }, true);
    const Rgba gotFont = Read (2, 2);
    ExpectNear (gotFont.r, wantFont.r, name + " glyph red");
    ExpectNear (gotFont.b, wantFont.b, name + " glyph blue");
    ExpectNear (gotFont.a, wantFont.a, name + " glyph alpha");
    const Rgba wantPlain = Reference (k.Luminance, Unit (col), { 1, 1, 1, 153 / 255.0 }, false);
    // Column 6 lies in the right quad, column 2 above in the left one; both come from the same
    // frame and the same constants.
    const Rgba gotPlain = Read (6, 2);
    ExpectNear (gotPlain.g, wantPlain.g, name + " quad green");
    ExpectNear (gotPlain.a, wantPlain.a, name + " quad alpha");
    // Kept by code so that the cases can be compared with each other after the loop.
    font [c.code - 1] = gotFont.a;
    plain [c.code - 1] = gotPlain.a;
  }
  // Linear font alpha shapes the glyphs' alpha; the theme shapes every other draw's.
  EXPECT_GT (std::fabs (font [0] - font [1]), 1e-3);
  EXPECT_GT (std::fabs (font [2] - font [3]), 1e-3);
  // Codes 1 and 3 share the font setting and differ in the theme, as do codes 2 and 4 below, so a
  // difference here is the theme's doing.
  EXPECT_GT (std::fabs (plain [0] - plain [2]), 1e-3);
  EXPECT_GT (std::fabs (plain [1] - plain [3]), 1e-3);
}

TEST_F (Renderer, SamplerCallbacksAndTheResetMarker)
{
  // Two texels, black and white, sampled at the middle: linear filtering gives grey,
  // point filtering one of the two.
  Viewport (DXGI_FORMAT_R8G8B8A8_UNORM, 0, 80);
  const auto draw = [&] (ImDrawCallback before) {
    Target (DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
    ImTextureData* tex = Texture (ImTextureFormat_RGBA32, 2, 1, { 0, 0, 0, 255, 255, 255, 255, 255 });
    ImDrawList list (nullptr);
    if (before != nullptr)
      Callback (list, before);
    // Both texture corners are the same point, so each pixel samples exactly the border between
    // the two texels.
    Quad (list, ImVec2 (0, 0), ImVec2 (4, 4), IM_COL32_WHITE, tex, ImVec2 (0.5f, 0.5f), ImVec2 (0.5f, 0.5f));
    ImDrawData dd = Data (list, 4, 4);
    ImGui_ImplDX11_RenderDrawData (&dd);
    return Read (1, 1).r;
  };
  const double linear = draw (nullptr);
  // The limits are wide on purpose: the test needs a value that is clearly neither texel, not an
  // exact grey.
  EXPECT_GT (linear, 0.2);
  EXPECT_LT (linear, 0.9);
  const double point = draw (ImGui_ImplDX11_UsePointSampler);
  EXPECT_TRUE (point < 0.01 || point > 0.99) << point;
  EXPECT_NEAR (draw (ImGui_ImplDX11_UseLinearSampler), linear, 1.0 / 255.0);

  // A callback that breaks the state, then the reset marker: the quad is drawn again.
  static ID3D11DeviceContext* ctx = nullptr;
  // A draw callback is a plain function pointer, so its lambda cannot capture; the context reaches
  // it through a static instead.
  ctx = bd->Context;
  const ImDrawCallback breakState = [] (const ImDrawList*, const ImDrawCmd*) { ctx->PSSetShader (nullptr, nullptr, 0); };
  // The library's own marker is a special value and not a function that can be called, so the
  // renderer has to recognise it before it calls a callback. The backend's marker must have the
  // same effect.
  for (ImDrawCallback marker : { static_cast<ImDrawCallback> (ImGui_ImplDX11_ResetRenderStateMarker), ImDrawCallback_ResetRenderState })
  {
    Target (DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
    ImTextureData* tex = Texture (ImTextureFormat_RGBA32, 1, 1, { 255, 255, 255, 255 });
    ImDrawList list (nullptr);
    Callback (list, breakState);
    Callback (list, marker);
    Quad (list, ImVec2 (0, 0), ImVec2 (4, 4), IM_COL32 (255, 0, 0, 255), tex);
    ImDrawData dd = Data (list, 4, 4);
    ImGui_ImplDX11_RenderDrawData (&dd);
    // With no pixel shader bound the quad would leave the target at its cleared black, so a full
    // red proves the reset.
    EXPECT_NEAR (Read (2, 2).r, 1.0, 1.0 / 255.0) << "the marker restores the pixel shader";
  }
}

TEST_F (Renderer, BuffersGrowOnceWithHeadroomAndAnEmptyDisplayTouchesNothing)
{
  Viewport (DXGI_FORMAT_R8G8B8A8_UNORM, 0, 80);
  Target (DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
  ImTextureData* tex = Texture (ImTextureFormat_RGBA32, 1, 1, { 255, 255, 255, 255 });

  // Minimised: no size, no buffers.
  {
    ImDrawList list (nullptr);
    Quad (list, ImVec2 (0, 0), ImVec2 (4, 4), IM_COL32_WHITE, tex);
    // Width and height are checked apart, and a negative size counts as empty too.
    for (ImVec2 size : { ImVec2 (0, 4), ImVec2 (4, 0), ImVec2 (-1, -1) })
    {
      ImDrawData dd = Data (list, size.x, size.y);
      ImGui_ImplDX11_RenderDrawData (&dd);
      EXPECT_EQ (bd->VB, nullptr);
      EXPECT_EQ (bd->IB, nullptr);
      EXPECT_EQ (tex->Status, ImTextureStatus_WantCreate) << "not even the textures are touched";
    }
  }

  // 10000 vertices against the start capacity of 5000: one buffer of 15000.
  ImDrawList big (nullptr);
  // 2500 quads make 10 000 vertices and 15 000 indices, both more than the first buffers would
  // hold without growing.
  for (int i = 0; i < 2500; ++i)
    Quad (big, ImVec2 (0, 0), ImVec2 (1, 1), IM_COL32_WHITE, tex);
  ASSERT_EQ (big.VtxBuffer.Size, 10000);
  ImDrawData dd = Data (big, 4, 4);
  ImGui_ImplDX11_RenderDrawData (&dd);
  ASSERT_NE (bd->VB, nullptr);
  EXPECT_EQ (bd->VertexBufferSize, 15000);
  // The index buffer gets a headroom of 10 000 over the 15 000 needed, the vertex buffer 5000 over
  // its 10 000.
  EXPECT_EQ (bd->IndexBufferSize, 15000 + 10000);
  D3D11_BUFFER_DESC desc = { };
  bd->VB->GetDesc (&desc);
  EXPECT_EQ (desc.ByteWidth, 15000u * sizeof (ImDrawVert));
  ID3D11Buffer* first = bd->VB;
  ImGui_ImplDX11_RenderDrawData (&dd);
  EXPECT_EQ (bd->VB, first) << "the same draw needs no new buffer";

  // A list a little past the capacity: the buffer doubles, not merely total + 5000.
  for (int i = 0; i < 1251; ++i)
    Quad (big, ImVec2 (0, 0), ImVec2 (1, 1), IM_COL32_WHITE, tex);
  // The totals in dd are those from before the new quads, so the longer list needs a new record.
  ImDrawData grown = Data (big, 4, 4);
  ImGui_ImplDX11_RenderDrawData (&grown);
  // Twice 15 000 is 30 000, where the total plus headroom would give 15 004 + 5000 = 20 004; the
  // value tells the two rules apart.
  EXPECT_EQ (bd->VertexBufferSize, 30000) << "15 004 vertices in a buffer of 15 000";
  EXPECT_EQ (bd->IndexBufferSize, 25000) << "22 506 indices still fit";
  bd->VB->GetDesc (&desc);
  EXPECT_EQ (desc.ByteWidth, 30000u * sizeof (ImDrawVert));
}

TEST_F (Renderer, TexturesComeBackAfterDestructionAndFailuresStayQuiet)
{
  Viewport (DXGI_FORMAT_R8G8B8A8_UNORM, 0, 80);
  Target (DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
  ImTextureData* tex = Texture (ImTextureFormat_RGBA32, 1, 1, { 0, 255, 0, 255 });
  ImDrawList list (nullptr);
  Quad (list, ImVec2 (0, 0), ImVec2 (4, 4), IM_COL32_WHITE, tex);
  ImDrawData dd = Data (list, 4, 4);
  ImGui_ImplDX11_RenderDrawData (&dd);
  ASSERT_EQ (tex->Status, ImTextureStatus_OK);
  ASSERT_NE (tex->TexID, ImTextureID_Invalid);

  // Destroyed while its pixels are kept (as a device re-creation does): uploaded again.
  ImGui_ImplDX11_DestroyTexture (tex);
  // Destroying it on the device while the pixels are still there puts it back in line for
  // creation, so the next render uploads it without help from the test.
  EXPECT_EQ (tex->Status, ImTextureStatus_WantCreate);
  EXPECT_EQ (tex->TexID, ImTextureID_Invalid);
  const float clear [4] = { 0, 0, 0, 0 };
  // Wipes the green of the first draw, so that the pixel read below can only come from the second.
  bd->Context->ClearRenderTargetView (rtv, clear);
  ImGui_ImplDX11_RenderDrawData (&dd);
  EXPECT_EQ (tex->Status, ImTextureStatus_OK);
  EXPECT_NEAR (Read (1, 1).g, 1.0, 1.0 / 255.0) << "drawn from the new upload";

  // On its way out it is destroyed for good.
  tex->SetStatus (ImTextureStatus_WantDestroy);
  tex->UnusedFrames = 1;
  ImGui_ImplDX11_UpdateTexture (tex);
  EXPECT_EQ (tex->Status, ImTextureStatus_Destroyed);

  // A texture the device refuses is logged and marked OK without a view.
  ImTextureData* huge = Texture (ImTextureFormat_RGBA32, 1, 1, { 1, 2, 3, 4 });
  // Set after the pixels were allocated, so just the creation on the device is given an impossible
  // size.
  huge->Width = 0;  // no texture has no width
  ImGui_ImplDX11_UpdateTexture (huge);
  EXPECT_EQ (huge->Status, ImTextureStatus_OK);
  // Without an id nothing can take the refused texture for a usable one.
  EXPECT_EQ (huge->TexID, ImTextureID_Invalid);
  // The "0x1" is width by height, the zero set above and the real height of one, not a hexadecimal
  // number.
  EXPECT_TRUE (log.has ("Failed creating texture 0x1 (format 0)!"));
  // Gives the texture its true size back before TearDown destroys and frees it.
  huge->Width = 1;
}

// ---- The SDR build of the shaders against the full ones ------------------------------------

namespace
{
  // The full pixel shader as a program stage: with it the renderer draws every target
  // through the full vertex and pixel shaders, as every target was drawn before the SDR
  // build existed.  Its blocks carry what the renderer's own would: the atlas size for
  // alpha-only textures, zeros for everything else.
  bool FullFrame (void* font, void* coverage, int w, int h)
  {
    float* dims = static_cast<float*> (font);
    // Sizes below one are raised to one, so the block never carries a zero size; the two floats
    // behind them fill it up to 16 bytes.
    dims [0] = static_cast<float> (w > 1 ? w : 1);
    dims [1] = static_cast<float> (h > 1 ? h : 1);
    dims [2] = dims [3] = 0.0f;
    std::memset (coverage, 0, 16);
    return true;
  }
  // Clears exactly the 16 bytes that FullShaderStage announces as constantBytes; the two numbers
  // have to change together.
  bool FullCurrent (void* current)
  {
    std::memset (current, 0, 16);
    return true;
  }
  // Describes the renderer's own full pixel shader as if a caller had supplied it, which brings
  // the draw onto the full path without a switch made for the test.
  NARO_ImGui_DX11_PixelStage_s FullShaderStage (void)
  {
    NARO_ImGui_DX11_PixelStage_s stage;
    stage.bytecode      = NARO_ImGui_PixelShaderBytecode;
    stage.bytecodeSize  = sizeof (NARO_ImGui_PixelShaderBytecode);
    stage.constantBytes = 16;
    stage.fillFrame     = FullFrame;
    stage.fillCurrent   = FullCurrent;
    return stage;
  }
}

// Draws three scenes for each output twice, once as the renderer chooses and once with the full
// shaders forced, and compares the two pictures. How close they must be depends on the output:
// identical for the SDR build, one small step for the HDR ones, where both pictures come from the
// full shaders.
TEST_F (Renderer, SdrBuildDrawsWhatTheFullShadersDraw)
{
  // target: the format drawn into when it is not the swap chain's (format): an SDR frame
  // into 32-bit floats shows the shaders' results before any rounding to the target.
  struct Case { const char* name; DXGI_FORMAT format; int hdrMode; float white; bool sdrBuild;
                // Left at unknown, the frame is drawn into the swap chain's own format.
                DXGI_FORMAT target = DXGI_FORMAT_UNKNOWN; };
  const Case cases [] = {
    { "8-bit SDR",            DXGI_FORMAT_R8G8B8A8_UNORM,     0, 80,  true  },
    { "8-bit SDR frame, float target", DXGI_FORMAT_R8G8B8A8_UNORM, 0, 80, true, DXGI_FORMAT_R32G32B32A32_FLOAT },
    { "10-bit SDR",           DXGI_FORMAT_R10G10B10A2_UNORM,  0, 80,  true  },
    { "FP16 SDR, white 240",  DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 240, false },
    { "FP16 scRGB",           DXGI_FORMAT_R16G16B16A16_FLOAT, 2, 80,  false },
    { "10-bit HDR10",         DXGI_FORMAT_R10G10B10A2_UNORM,  1, 80,  false },
  };

  // The renderer tests' draws side by side in one small scene: RGBA quads of every colour
  // and alpha used above, glyph coverage from an alpha-only texture, a texture sampled
  // between two texels, a vertex-colour gradient and edges fading to no alpha (one of
  // them in one colour, as the library's anti-aliased fringes are).
  ImDrawList mixed (nullptr);
  const ImU32 colours [] = { IM_COL32 (200, 100, 50, 255), IM_COL32 (20, 240, 130, 128), IM_COL32 (200, 100, 50, 200),
                             IM_COL32 (255, 255, 255, 255), IM_COL32 (230, 120, 40, 200) };
  ImTextureData* texel   = Texture (ImTextureFormat_RGBA32, 2, 2, { 128, 200, 255, 255, 255, 64, 200, 255, 180, 180, 180, 102, 255, 255, 255, 153 });
  ImTextureData* glyphs  = Texture (ImTextureFormat_Alpha8, 2, 1, { 153, 40 });
  ImTextureData* twoTone = Texture (ImTextureFormat_RGBA32, 2, 1, { 0, 0, 0, 255, 255, 255, 255, 255 });
  // Five columns of 12 pixels, one per colour: the RGBA texture in the upper row and the glyph
  // coverage below it.
  for (int i = 0; i < 5; ++i)
  {
    const float x = static_cast<float> (i * 12);
    Quad (mixed, ImVec2 (x, 0), ImVec2 (x + 12, 12), colours [i], texel);
    Quad (mixed, ImVec2 (x, 12), ImVec2 (x + 12, 24), colours [i], glyphs);
  }
  Quad (mixed, ImVec2 (0, 24), ImVec2 (12, 36), IM_COL32_WHITE, twoTone, ImVec2 (0.5f, 0.5f), ImVec2 (0.5f, 0.5f));
  Quad (mixed, ImVec2 (12, 24), ImVec2 (36, 36), IM_COL32 (255, 0, 0, 255), texel);
  // Counted from the end, these are the bottom right and bottom left corners of the quad just
  // added; its top corners stay red.
  mixed.VtxBuffer [mixed.VtxBuffer.Size - 2].col = IM_COL32 (0, 0, 255, 255);  // a gradient
  mixed.VtxBuffer [mixed.VtxBuffer.Size - 1].col = IM_COL32 (0, 255, 0, 0);    // fading out
  // An anti-aliased edge as the library draws it: one colour, its alpha fading to none.
  Quad (mixed, ImVec2 (36, 24), ImVec2 (60, 36), IM_COL32 (230, 120, 40, 200), texel);
  mixed.VtxBuffer [mixed.VtxBuffer.Size - 2].col = IM_COL32 (230, 120, 40, 0);
  mixed.VtxBuffer [mixed.VtxBuffer.Size - 1].col = IM_COL32 (230, 120, 40, 0);
  ImDrawData mixedData = Data (mixed, 64, 40);

  // Glyphs in every 8-bit value of each channel (the font builds decode and encode the
  // colour per vertex), each quad over a ramp of coverage, its vertices' alpha falling.
  ImDrawList ramp (nullptr);
  ImTextureData* coverage = Texture (ImTextureFormat_Alpha8, 4, 1, { 0, 85, 170, 255 });
  // The 256 colours fill a grid of 16 by 16 cells of 4 pixels, which is the 64 by 64 target.
  for (int c = 0; c < 256; ++c)
  {
    const ImVec2 at (static_cast<float> ((c % 16) * 4), static_cast<float> ((c / 16) * 4));
    // Red rises, green falls and blue is red with some bits flipped, so each of the three channels
    // takes all 256 values once. Alpha falls from 255 to 128 over the grid, so no quad disappears.
    Quad (ramp, at, ImVec2 (at.x + 4, at.y + 4), IM_COL32 (c, 255 - c, c ^ 0x5A, 255 - c / 2), coverage);
  }
  ImDrawData rampData = Data (ramp, 64, 64);

  ovtest::renderer_scene_s bench;
  bench.Build ();
  // The benchmark scene is built elsewhere; with the main viewport as its owner it follows the
  // same record that Viewport sets for the other two.
  bench.data.OwnerViewport = ImGui::GetMainViewport ();

  struct Scene { const char* name; ImDrawData* data; UINT w, h; };
  const Scene scenes [] = { { "the tests' draws", &mixedData, 64, 40 },
                            { "glyphs of every colour value", &rampData, 64, 64 },
                            { "the benchmark scene", &bench.data, static_cast<UINT> (bench.kWidth), static_cast<UINT> (bench.kHeight) } };

  const NARO_ImGui_DX11_PixelStage_s full = FullShaderStage ();
  const auto draw = [&] (const Case& c, const Scene& s, bool fullShaders, ID3D11PixelShader** used) {
    // The stage has to be set before the device objects are created, so that the frame below is
    // drawn with it.
    NARO_ImGui_DX11_SetPixelStage (fullShaders ? &full : nullptr);
    EXPECT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
    Viewport (c.format, c.hdrMode, c.white);
    // The viewport keeps the case's format even when the target differs, so the renderer still
    // treats the frame as SDR while the floats store its results unrounded.
    Target (c.target != DXGI_FORMAT_UNKNOWN ? c.target : c.format, s.w, s.h);
    ImGui_ImplDX11_RenderDrawData (s.data);
    bd->Context->PSGetShader (used, nullptr, nullptr);
    // The getter added a reference. The pointer serves only to tell which shader was bound, so the
    // reference is handed back at once.
    if (*used != nullptr)
      (*used)->Release ();
    return ReadAll ();
  };

  for (const Case& c : cases)
    for (const Scene& s : scenes)
    {
      const std::string what = std::string (c.name) + ", " + s.name;
      ID3D11PixelShader* usedOurs = nullptr;
      ID3D11PixelShader* usedFull = nullptr;
      const std::vector<uint8_t> ours = draw (c, s, false, &usedOurs);
      // Compared before the second draw, which creates the device objects again and could replace
      // the shaders this pointer stands for.
      const bool sdrBuildUsed = usedOurs == bd->PixelShaderSDR || usedOurs == bd->PixelShaderSDRFlat ||
                                usedOurs == bd->PixelShaderSDRFlatFont;
      const std::vector<uint8_t> before = draw (c, s, true, &usedFull);
      // Back to the renderer's own choice, so that a failed ASSERT below does not leave the forced
      // stage to a later test.
      NARO_ImGui_DX11_SetPixelStage (nullptr);
      EXPECT_EQ (sdrBuildUsed, c.sdrBuild) << what << ": which build drew";
      ASSERT_EQ (ours.size (), before.size ()) << what;
      ASSERT_FALSE (ours.empty ()) << what;
      // Two black pictures would be equal as well, so at least one byte has to differ from the
      // cleared target.
      EXPECT_GT (std::count_if (before.begin (), before.end (), [] (uint8_t b) { return b != 0; }), 0) << what << ": nothing was drawn";

      // Starts at the size, one past the last byte, so a report with that number means that no
      // difference was found.
      size_t differing = 0, first = ours.size ();
      if (c.format == DXGI_FORMAT_R16G16B16A16_FLOAT)
      {
        for (size_t i = 0; i + 1 < ours.size (); i += 2)
        {
          uint16_t a, b;
          std::memcpy (&a, &ours [i], 2);
          std::memcpy (&b, &before [i], 2);
          const float fa = HalfToFloat (a), fb = HalfToFloat (b);
          // A difference may be 1/1024 of the value, and at least 1/1024 for values below one,
          // where a relative limit alone would shrink to nothing.
          if (std::fabs (fa - fb) > std::max (1.0f / 1024.0f, std::fabs (fb) / 1024.0f))
            first = std::min (first, i), ++differing;
        }
      }
      else if (c.sdrBuild)
      {
        // No tolerance here: the bytes must be equal, also for the float target, where a change in
        // the last bit of a result would show.
        for (size_t i = 0; i < ours.size (); ++i)
          if (ours [i] != before [i])
            first = std::min (first, i), ++differing;
      }
      else
      {
        // HDR10 in 10-bit units: one step of 1/1023 either way.
        for (size_t i = 0; i + 3 < ours.size (); i += 4)
        {
          uint32_t a, b;
          std::memcpy (&a, &ours [i], 4);
          std::memcpy (&b, &before [i], 4);
          // The colour channels are compared one by one, because a step in one of them would look
          // like a huge difference in the packed number. The two alpha bits are left out.
          for (int shift : { 0, 10, 20 })
            if (std::abs (static_cast<int> ((a >> shift) & 0x3FF) - static_cast<int> ((b >> shift) & 0x3FF)) > 1)
              first = std::min (first, i), ++differing;
        }
      }
      EXPECT_EQ (differing, 0u) << what << ": first difference at byte " << first;
    }

  // The scene's texture is not in the fixture's list, so TearDown would not free it.
  ImGui_ImplDX11_DestroyTexture (bench.texture);
  IM_DELETE (bench.texture);
}

// In an SDR frame each command whose triangles have one colour each (alpha may differ)
// draws with the flat-colour builds (of an alpha-only texture, the font build), any other
// with the per-pixel SDR builds; after a
// callback that sets its own shader the frame leaves the shaders to it, until a reset
// marker; the floating-point target keeps the full shaders.  (That both draw what the full
// shaders draw is the test above, on a gradient and on the benchmark's flat quads.)
TEST_F (Renderer, FlatColouredCommandsTakeTheFlatBuilds)
{
  // Checked first, because a build that was never made would be null and would equal an empty
  // pixel stage in the comparisons below.
  ASSERT_NE (bd->PixelShaderSDRFlat, nullptr);
  ASSERT_NE (bd->VertexShaderSDRFlat, nullptr);
  ASSERT_NE (bd->VertexShaderSDRFlatFont, nullptr);
  static ID3D11DeviceContext* ctx = nullptr;
  // The full pixel shader plays the caller's own shader. It is static for the same reason as the
  // context: the callback cannot capture.
  static ID3D11PixelShader*   own = nullptr;
  ctx = bd->Context;
  own = bd->PixelShader;
  const ImDrawCallback ownShader = [] (const ImDrawList*, const ImDrawCmd*) { ctx->PSSetShader (own, nullptr, 0); };

  // The building blocks of a frame; a case lists them in drawing order, so a new sequence needs
  // just a new row in the table.
  enum step_e { Flat, FlatGlyphs, GlyphGradient, Gradient, OwnShader, Marker, PointSampler };
  struct case_s
  {
    const char*              what;
    DXGI_FORMAT              format;
    std::vector<step_e>      steps;
    // A pointer to member, so the table names the field and the shader itself is looked up in the
    // backend when the check is made.
    ID3D11PixelShader* ImGui_ImplDX11_Data::* pixel;   // bound at the end
  };
  const case_s cases [] = {
    { "one flat command",                      DXGI_FORMAT_R8G8B8A8_UNORM,     { Flat },                               &ImGui_ImplDX11_Data::PixelShaderSDRFlat },
    { "flat glyphs",                           DXGI_FORMAT_R8G8B8A8_UNORM,     { Flat, FlatGlyphs },                   &ImGui_ImplDX11_Data::PixelShaderSDRFlatFont },
    { "glyphs in a gradient",                  DXGI_FORMAT_R8G8B8A8_UNORM,     { FlatGlyphs, GlyphGradient },          &ImGui_ImplDX11_Data::PixelShaderSDR },
    { "a gradient after it",                   DXGI_FORMAT_R8G8B8A8_UNORM,     { Flat, Gradient },                     &ImGui_ImplDX11_Data::PixelShaderSDR },
    { "flat again after the gradient",         DXGI_FORMAT_R10G10B10A2_UNORM,  { Gradient, Flat },                     &ImGui_ImplDX11_Data::PixelShaderSDRFlat },
    { "a sampler callback between",            DXGI_FORMAT_R8G8B8A8_UNORM,     { Gradient, PointSampler, Flat },       &ImGui_ImplDX11_Data::PixelShaderSDRFlat },
    { "a callback's own shader is kept",       DXGI_FORMAT_R8G8B8A8_UNORM,     { Flat, OwnShader, Gradient, Flat },    &ImGui_ImplDX11_Data::PixelShader },
    { "until the reset marker",                DXGI_FORMAT_R8G8B8A8_UNORM,     { OwnShader, Marker, Flat },            &ImGui_ImplDX11_Data::PixelShaderSDRFlat },
    { "the floating-point target",             DXGI_FORMAT_R16G16B16A16_FLOAT, { Flat },                               &ImGui_ImplDX11_Data::PixelShader },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.what);
    Viewport (c.format, 0, 240);
    Target (c.format, 8, 8);
    ImTextureData* tex    = Texture (ImTextureFormat_RGBA32, 1, 1, { 255, 255, 255, 255 });
    ImTextureData* glyphs = Texture (ImTextureFormat_Alpha8, 1, 1, { 200 });
    ImDrawList list (nullptr);
    for (const step_e step : c.steps)
      switch (step)
      {
        case FlatGlyphs:
          Quad (list, ImVec2 (0, 0), ImVec2 (8, 8), IM_COL32 (20, 240, 130, 255), glyphs);
          break;
        case GlyphGradient:
          Quad (list, ImVec2 (0, 0), ImVec2 (8, 8), IM_COL32 (20, 240, 130, 255), glyphs);
          // One step of red in a single corner is enough: the corner belongs to the second
          // triangle, which then has two colours, so the command as a whole is not flat.
          list.VtxBuffer [list.VtxBuffer.Size - 1].col = IM_COL32 (21, 240, 130, 255);
          break;
        case Flat:
          Quad (list, ImVec2 (0, 0), ImVec2 (8, 8), IM_COL32 (200, 100, 50, 255), tex);
          list.VtxBuffer [list.VtxBuffer.Size - 1].col = IM_COL32 (200, 100, 50, 0);  // alpha alone differs
          break;
        case Gradient:
          Quad (list, ImVec2 (0, 0), ImVec2 (8, 8), IM_COL32 (200, 100, 50, 255), tex);
          // The bottom right corner is shared by both triangles, and one step of blue, 50 to 51,
          // already makes them a gradient.
          list.VtxBuffer [list.VtxBuffer.Size - 2].col = IM_COL32 (200, 100, 51, 255);
          break;
        case OwnShader:    Callback (list, ownShader); break;
        case Marker:       Callback (list, ImGui_ImplDX11_ResetRenderStateMarker); break;
        case PointSampler: Callback (list, ImGui_ImplDX11_UsePointSampler); break;
      }
    ImDrawData dd = Data (list, 8, 8);
    ImGui_ImplDX11_RenderDrawData (&dd);
    ID3D11PixelShader* pixel = nullptr;
    // The renderer leaves its last shader bound, so this shows the choice made for the last draw
    // of the case; the steps before it matter through what they leave behind.
    bd->Context->PSGetShader (&pixel, nullptr, nullptr);
    if (pixel != nullptr)
      pixel->Release ();
    EXPECT_EQ (pixel, bd->*c.pixel);
    // The vertex stage is checked for the flat builds alone, since these come in pairs: a flat
    // pixel shader expects colours that its own vertex shader has already worked on.
    if (bd->*c.pixel == bd->PixelShaderSDRFlat || bd->*c.pixel == bd->PixelShaderSDRFlatFont)
    {
      ID3D11VertexShader* vertex = nullptr;
      bd->Context->VSGetShader (&vertex, nullptr, nullptr);
      if (vertex != nullptr)
        vertex->Release ();
      EXPECT_EQ (vertex, bd->*c.pixel == bd->PixelShaderSDRFlat ? bd->VertexShaderSDRFlat : bd->VertexShaderSDRFlatFont)
        << "the vertex stage decodes (and for glyphs encodes) with it";
    }
  }
}
