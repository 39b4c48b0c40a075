// Library artwork as the launcher shows it: a solid-colour cover, icon, grid thumbnail
// (built, cached as BC7 and loaded back as the grid loads it) and the frames of an
// animated cover and of an animated grid thumbnail, each made by the library's own
// texture code on a real device and drawn 1:1 by the UI renderer onto an 8-bit SDR
// target.  The target holds the file's colour: one sRGB decode on the way, never two.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "harness/pela_image_test_bytes.h"
#include "harness/harness.h"
#include "harness/launcher/library_tab_test_support.h"
#include "library_ui_device.h"
#include "tabs/library/library_anim_textures.h"
#include "tabs/library/library_cover.h"
#include "tabs/library/library_textures.h"
#include "utility/naro_imgui/naro_imgui_impl_dx11.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"

using namespace DirectX;

namespace
{
  // Channels are 8-bit codes (0 to 255) held as doubles, ready for EXPECT_NEAR; -1 in all three
  // marks a readback that failed.
  struct rgb_s { double r, g, b; };

  // A record whose every kind of artwork is one file of the test's.
  struct ArtOfOneFile : libtest::TestRecord
  {
    explicit ArtOfOneFile (uint32_t id) : TestRecord (id) { }
    std::wstring file;
    // The kind and name asked for are ignored, so a cover and an icon both resolve to the same
    // file. The out pointers are optional and written only when given.
    std::wstring GetArtworkFile (int, const std::wstring&, bool* custom, bool* managed) override
    {
      if (custom != nullptr)
        *custom = true;
      if (managed != nullptr)
        *managed = false;
      return file;
    }
  };

  class LibraryDrawnColour : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // WIC, which writes the PNG and JPEG files, is COM and needs an initialised thread.
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      ASSERT_TRUE (device.ok ()) << "a Direct3D 11 device";
      // Kept so that TearDown can hand back whatever context was current before this test.
      previous = ImGui::GetCurrentContext ();
      context = ImGui::CreateContext ();
      ImGui::SetCurrentContext (context);
      // Stops ImGui from reading or writing its settings file during the test.
      ImGui::GetIO ().IniFilename = nullptr;
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      bd = ImGui_ImplDX11_GetBackendData ();
      ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
      D3D11_TEXTURE2D_DESC desc = { };
      // The format is plain UNORM, not _SRGB, so the hardware encodes nothing on write and the
      // bytes read back are what the shader put out.
      desc.Width = desc.Height = 8; desc.MipLevels = 1; desc.ArraySize = 1; desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
      desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateTexture2D (&desc, nullptr, &target));
      ASSERT_HRESULT_SUCCEEDED (bd->Device->CreateRenderTargetView (target, nullptr, &rtv));
    }
    void TearDown (void) override
    {
      // Runs even when an ASSERT in SetUp stopped halfway, hence the null checks. The device
      // context holds a reference to the bound target, so it is unbound before the view and
      // texture are released.
      if (bd != nullptr)
        bd->Context->OMSetRenderTargets (0, nullptr, nullptr);
      if (rtv != nullptr) rtv->Release ();
      if (target != nullptr) target->Release ();
      if (context != nullptr)
      {
        // The backend finds its data through the current ImGui context, so it shuts down while
        // that context still exists and is current.
        ImGui_ImplDX11_Shutdown ();
        ImGui::DestroyContext (context);
      }
      ImGui::SetCurrentContext (previous);
      // These two act on the library's own state, which outlives the fixture. They run here
      // because the device member is destroyed only after TearDown.
      NARO_LibTextures_SetPlatform (nullptr);
      NARO_Lib_ResetEncoders ();
    }

    // The view over the whole target, at the texture coordinates given; pixel (4, 4).
    rgb_s Draw (ID3D11ShaderResourceView* view, ImVec2 uv0 = ImVec2 (0, 0), ImVec2 uv1 = ImVec2 (1, 1))
    {
      // The draw data is assembled by hand, so no ImGui window or NewFrame is needed. White
      // vertices leave the texel's colour unscaled.
      ImDrawList list (ImGui::GetDrawListSharedData ());
      const ImU32 white = IM_COL32_WHITE;
      list.VtxBuffer.push_back ({ ImVec2 (0, 0), uv0, white });
      list.VtxBuffer.push_back ({ ImVec2 (8, 0), ImVec2 (uv1.x, uv0.y), white });
      list.VtxBuffer.push_back ({ ImVec2 (8, 8), uv1, white });
      list.VtxBuffer.push_back ({ ImVec2 (0, 8), ImVec2 (uv0.x, uv1.y), white });
      ImDrawCmd cmd;
      // Far larger than the 8x8 target, so clipping cuts nothing away.
      cmd.ClipRect  = ImVec4 (0, 0, 4096, 4096);
      cmd.TexRef    = ImTextureRef (static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (view)));
      cmd.ElemCount = 6;
      // Two triangles, 0-1-2 and 0-2-3, share the diagonal from top left to bottom right; their
      // six indices are the ElemCount above.
      for (unsigned i : { 0u, 1u, 2u, 0u, 2u, 3u })
        list.IdxBuffer.push_back (static_cast<ImDrawIdx> (i));
      list.CmdBuffer.push_back (cmd);

      const float clear [4] = { 0, 0, 0, 0 };
      // Clearing first means a draw that puts out nothing reads back as black, not as the colour
      // of the draw before it.
      bd->Context->ClearRenderTargetView (rtv, clear);
      bd->Context->OMSetRenderTargets (1, &rtv, nullptr);
      // Empty, because no texture of ImGui's own waits for an upload; the view is the only texture
      // used.
      ImVector<ImTextureData*> textures;
      ImDrawData dd;
      dd.Valid = true;
      dd.CmdLists.push_back (&list);
      dd.CmdListsCount = 1;
      // The totals have to agree with the list, since ImGui's DX11 backend sizes its vertex and
      // index buffers by them.
      dd.TotalVtxCount = list.VtxBuffer.Size;
      dd.TotalIdxCount = list.IdxBuffer.Size;
      dd.DisplaySize = ImVec2 (8, 8);
      dd.FramebufferScale = ImVec2 (1, 1);
      dd.OwnerViewport = ImGui::GetMainViewport ();
      dd.Textures = &textures;
      ImGui_ImplDX11_RenderDrawData (&dd);

      D3D11_TEXTURE2D_DESC desc = { };
      target->GetDesc (&desc);
      // A default-usage texture cannot be mapped for reading, so the target is copied to a staging
      // texture of the same size and format. Staging textures must have no bind flags.
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ID3D11Texture2D* staging = nullptr;
      rgb_s out = { -1, -1, -1 };
      if (FAILED (bd->Device->CreateTexture2D (&desc, nullptr, &staging)))
        return out;
      bd->Context->CopyResource (staging, target);
      D3D11_MAPPED_SUBRESOURCE m = { };
      if (SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
      {
        // Row 4, then four texels of 4 bytes: offset 4 * RowPitch + 16. RowPitch comes from the
        // driver and may exceed the 32 bytes that eight texels take.
        const uint8_t* p = static_cast<const uint8_t*> (m.pData) + 4 * m.RowPitch + 4 * 4;
        out = { double (p [0]), double (p [1]), double (p [2]) };
        bd->Context->Unmap (staging, 0);
      }
      staging->Release ();
      return out;
    }

    // The texel the view's top level holds at the centre of uv0..uv1, decompressed (8-bit
    // codes).
    rgb_s Stored (ID3D11ShaderResourceView* view, const float uv0 [2] = nullptr, const float uv1 [2] = nullptr)
    {
      // Both images live to the end of the function because top points into one or the other.
      ScratchImage back, plain;
      if (! device.Read (view, back) || back.GetImage (0, 0, 0) == nullptr)
        return { -1, -1, -1 };
      const Image* top = back.GetImage (0, 0, 0);
      if (IsCompressed (top->format))
      {
        if (FAILED (Decompress (*top, DXGI_FORMAT_R8G8B8A8_UNORM, plain)))
          return { -1, -1, -1 };
        top = plain.GetImage (0, 0, 0);
      }
      // Without coordinates the centre of the whole texture is taken. With them it is the middle
      // of the frame's rectangle: u from 0 to 0.5 on a texture 128 wide gives 0.25 * 128, texel
      // 32.
      const double u = uv0 != nullptr ? (uv0 [0] + uv1 [0]) * 0.5 : 0.5, v = uv0 != nullptr ? (uv0 [1] + uv1 [1]) * 0.5 : 0.5;
      // The clamp keeps a coordinate of 1.0, which would give x equal to the width, on the last
      // texel.
      const size_t x = std::min (top->width - 1, size_t (u * double (top->width)));
      const size_t y = std::min (top->height - 1, size_t (v * double (top->height)));
      const uint8_t* p = top->pixels + y * top->rowPitch + x * 4;
      // MakeLinear drops the _SRGB suffix, so one comparison covers both BGRA variants; red and
      // blue are then swapped to give RGB order.
      const bool bgr = MakeLinear (top->format) == DXGI_FORMAT_B8G8R8A8_UNORM;
      return { double (bgr ? p [2] : p [0]), double (p [1]), double (bgr ? p [0] : p [2]) };
    }

    // Declared first and so destroyed last among these members.
    libtest::UiDevice       device;
    ImGuiContext*           previous = nullptr;
    ImGuiContext*           context  = nullptr;
    // Borrowed from the ImGui backend and not released here; target and rtv are references the
    // fixture owns.
    ImGui_ImplDX11_Data*    bd = nullptr;
    ID3D11Texture2D*        target = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    ovtest::TempDir         dir { L"lib_drawn" };
  };

  // Writes the image as one run of w * h texels, which works because DirectXTex packs 32-bit rows
  // without padding. Alpha is 255 so that blending cannot mix in the cleared target.
  ScratchImage Solid (size_t w, size_t h, uint8_t r, uint8_t g, uint8_t b)
  {
    ScratchImage image;
    image.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1);
    uint8_t* p = image.GetPixels ();
    for (size_t i = 0; i < w * h; ++i, p += 4)
    {
      p [0] = r; p [1] = g; p [2] = b; p [3] = 255;
    }
    return image;
  }
}

TEST_F (LibraryDrawnColour, CoversIconsThumbnailsAndFramesShowTheirFilesColour)
{
  // A colour that an extra sRGB decode would visibly move: (30, 200, 40) would become about (3,
  // 147, 5), far beyond the tolerances below.
  const uint8_t R = 30, G = 200, B = 40;
  const rgb_s file = { double (R), double (G), double (B) };
  const std::wstring png  = dir.path () + L"\\solid.png";
  const std::wstring jpeg = dir.path () + L"\\solid.jpg";
  const std::wstring anim = dir.path () + L"\\solid_anim.webp";
  // The temporary image lives until the end of the full expression, so the pointer from GetImage
  // is still valid during the save.
  ASSERT_TRUE (SUCCEEDED (SaveToWICFile (*Solid (64, 96, R, G, B).GetImage (0, 0, 0), WIC_FLAGS_NONE,
                                         GUID_ContainerFormatPng, png.c_str ())));
  ASSERT_TRUE (SUCCEEDED (SaveToWICFile (*Solid (64, 96, R, G, B).GetImage (0, 0, 0), WIC_FLAGS_NONE,
                                         GUID_ContainerFormatJpeg, jpeg.c_str ())));
  // Red goes in the top byte and alpha in the lowest: 30, 200, 40 packs to 0x1EC828FF.
  const uint32_t rgba = (uint32_t (R) << 24) | (uint32_t (G) << 16) | (uint32_t (B) << 8) | 0xFF;
  const pela_test::bytes_t webp = pela_test::AnimatedWebP (64, 64, { { 64, rgba }, { 64, rgba } });
  ASSERT_TRUE (ovtest::WriteFileText (anim, std::string (webp.begin (), webp.end ())));

  // Each row: the view to draw (with its texture coordinates) and the colour it must show
  // (the texel the file's colour became where the texture is block-compressed).
  struct drawn_s { ID3D11ShaderResourceView* view; ImVec2 uv0, uv1; rgb_s want; double tolerance; };
  // A case returns false when its loading fails. The views in the first vector are bare pointers
  // taken from the textures in the second, so those textures must last until the drawing is done.
  struct case_s { const char* what; std::function<bool (std::vector<drawn_s>&, std::vector<library_texture_s>&)> make; };
  // Incremented before each use, so the records get 9101, 9102 and so on and no two cases share an
  // id.
  uint32_t id = 9100;
  const case_s cases [] = {
    { "cover (PNG)", [&] (std::vector<drawn_s>& out, std::vector<library_texture_s>& keep) {
        auto r = std::make_shared<ArtOfOneFile> (++id);
        r->file = png;
        keep.emplace_back ();
        if (! LoadLibraryTextureEx (LibraryTexture_Cover, r->id, L"", r.get (), keep.back (), nullptr))
          return false;
        out.push_back ({ keep.back ().srv, ImVec2 (0, 0), ImVec2 (1, 1), file, 1 });
        return true; } },
    { "cover (JPEG)", [&] (std::vector<drawn_s>& out, std::vector<library_texture_s>& keep) {
        auto r = std::make_shared<ArtOfOneFile> (++id);
        r->file = jpeg;
        keep.emplace_back ();
        if (! LoadLibraryTextureEx (LibraryTexture_Cover, r->id, L"", r.get (), keep.back (), nullptr))
          return false;
        // A JPEG holds what its encoder made of the colour: the decoded top level.
        out.push_back ({ keep.back ().srv, ImVec2 (0, 0), ImVec2 (1, 1), Stored (keep.back ().srv), 1 });
        return true; } },
    { "icon", [&] (std::vector<drawn_s>& out, std::vector<library_texture_s>& keep) {
        auto r = std::make_shared<ArtOfOneFile> (++id);
        r->file = png;
        keep.emplace_back ();
        // The name passed here does not select the file; the record answers with solid.png
        // whatever it is asked for.
        if (! LoadLibraryTextureEx (LibraryTexture_Icon, r->id, L"icon.png", r.get (), keep.back (), nullptr))
          return false;
        out.push_back ({ keep.back ().srv, ImVec2 (0, 0), ImVec2 (1, 1), file, 1 });
        return true; } },
    { "grid thumbnail (BC7 cache)", [&] (std::vector<drawn_s>& out, std::vector<library_texture_s>& keep) {
        auto r = std::make_shared<ArtOfOneFile> (++id);
        r->file = png;
        library_thumbnail_params_s params;
        // Half of the 64x96 source on both sides, so the 2:3 shape is kept.
        params.width = 32; params.height = 48;
        params.cachePath = dir.path () + L"\\cover-thumb-32x48.dds";
        keep.emplace_back ();
        // Has to come first: it must leave the file at cachePath that _LoadCachedThumbnail then
        // reads.
        if (! LoadLibraryTextureEx (LibraryTexture_Cover, r->id, L"", r.get (), keep.back (), &params))
          return false;
        keep.emplace_back ();
        if (! _LoadCachedThumbnail (params.cachePath, keep.back (), nullptr))
          return false;
        // BC7 within its own error: the texel the block holds, and that near the file's.
        const rgb_s held = Stored (keep.back ().srv);
        // For green this allows 196 to 204. The block's error is judged here against the file, so
        // the draws below can be held to 1 code against the stored texel.
        EXPECT_NEAR (held.r, file.r, 4); EXPECT_NEAR (held.g, file.g, 4); EXPECT_NEAR (held.b, file.b, 4);
        // The fresh texture is reached by index, not by a reference kept from earlier, because the
        // second emplace_back may move the elements. It and the cached one must both draw as the
        // same texel.
        out.push_back ({ keep [keep.size () - 2].srv, ImVec2 (0, 0), ImVec2 (1, 1), held, 1 });
        out.push_back ({ keep.back ().srv, ImVec2 (0, 0), ImVec2 (1, 1), held, 1 });
        return true; } },
    { "animated cover frames", [&] (std::vector<drawn_s>& out, std::vector<library_texture_s>& keep) {
        std::vector<uint32_t> durations;
        // An empty result counts as failure; otherwise the loop below would add nothing and the
        // case would pass without a draw.
        if (! LoadAnimatedLibraryTexture (anim, keep, durations, [] { return true; }) || keep.empty ())
          return false;
        // Each entry brings its own texture coordinates, so only that frame's rectangle is
        // stretched over the target.
        for (const library_texture_s& t : keep)
          out.push_back ({ t.srv, ImVec2 (t.uv0 [0], t.uv0 [1]), ImVec2 (t.uv1 [0], t.uv1 [1]), file, 1 });
        return true; } },
    { "animated grid thumbnail frames", [&] (std::vector<drawn_s>& out, std::vector<library_texture_s>& keep) {
        library_thumbnail_params_s params;
        params.width = 32; params.height = 32;
        params.cachePath = dir.path () + L"\\cover-thumb-32x32.anim";
        std::vector<uint32_t> durations;
        uint64_t bytes = 0;
        bool tooLarge = false;
        if (! LoadAnimatedLibraryThumbnail (anim, params, false, 1ull << 30, true, keep, durations, bytes, tooLarge) ||
            keep.empty ())
          return false;
        for (const library_texture_s& t : keep)
        {
          // A block-compressed frame: the texel its block holds, near the file's.
          const rgb_s held = Stored (t.srv, t.uv0, t.uv1);
          // Green alone is compared with the file, within 194 to 206, where an extra decode would
          // give about 147. Red and blue are still checked when the drawn colour is compared with
          // the held texel.
          EXPECT_NEAR (held.g, file.g, 6);
          out.push_back ({ t.srv, ImVec2 (t.uv0 [0], t.uv0 [1]), ImVec2 (t.uv1 [0], t.uv1 [1]), held, 1 });
        }
        return true; } },
  };
  for (const case_s& c : cases)
  {
    // The checks below are shared by all cases, so a failure needs the case's name to be
    // traceable.
    SCOPED_TRACE (c.what);
    std::vector<drawn_s>          drawn;
    // Outlives the loop that draws, as the views in drawn point into it.
    std::vector<library_texture_s> keep;
    ASSERT_TRUE (c.make (drawn, keep));
    for (const drawn_s& d : drawn)
    {
      ASSERT_NE (d.view, nullptr);
      const rgb_s got = Draw (d.view, d.uv0, d.uv1);
      EXPECT_NEAR (got.r, d.want.r, d.tolerance);
      EXPECT_NEAR (got.g, d.want.g, d.tolerance);
      EXPECT_NEAR (got.b, d.want.b, d.tolerance);
    }
  }
}
