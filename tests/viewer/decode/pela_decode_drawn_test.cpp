// Pictures as the viewer shows them: a solid-colour file of each format the viewer opens,
// decoded by PELA_Image_Decode on a real device (with the side thumbnail the carousel
// shows) and drawn 1:1 through the viewer's own
// renderer onto an 8-bit SDR target, the way the viewer tab hands an image to the image
// shader (its light block as the frame's constants, its shader markers).  The target
// must hold the file's own colour: one sRGB decode on the way, never two.
#include <gtest/gtest.h>

#include "viewer/decode/pela_decode_test_source.h"
#include "harness/viewer/pela_codec_fixtures.h"
#include "decode/pela_animation.h"
#include "decode/pela_decode.h"
#include "harness/log_capture.h"

#include "shell/pela_renderer.h"
#include "shell/pela_renderer_rules.h"
#include "shell/pela_settings.h"
#include "shell/pela_workers.h"
#include "tab/pela_viewer_rules.h"
#include "tab/pela_viewer_tab.h"
#include "harness/pela_image_test_bytes.h"

#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_image/ov_image.h>
#include <utility/ov_utility/naro_process_state.h>

#include <imgui.h>

#include <d3d11.h>
#include <objbase.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace pela_test;

namespace
{
  // Builds small files of one known colour in memory, sends each through the decoder and the
  // renderer, and compares one pixel read back with the colour the file holds. The fixture keeps
  // one device for the suite, shared by decoding and drawing, and sets up ImGui, the renderer and
  // an 8 x 8 target anew for each test. Decode writes the bytes to the temporary folder and
  // decodes them; Draw then renders the resulting view and returns pixel (4, 4). Expected colours
  // are given outright, or read by HeldByFile where encoding loses precision. The name below
  // refers to the helper's own pointer, so assigning it changes what DecodeTestDevice returns.
  ID3D11Device*& s_drawnDevice = pela_test::DecodeTestDevice ();

  // Channels in 8-bit codes, kept as doubles so that a half such as 127.5 can be expected; -1 in
  // each stands for a colour that could not be read.
  struct rgb_s { double r, g, b; };

  // Copies the bytes out, since the blob frees its buffer when it goes out of scope in the caller.
  bytes_t FromBlob (const DirectX::Blob& blob)
  {
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (b, b + blob.GetBufferSize ());
  }

  // A w x h picture of one RGBA8 colour in the given format's layout.
  DirectX::ScratchImage Solid (DXGI_FORMAT format, uint8_t r, uint8_t g, uint8_t b, size_t w = 16, size_t h = 16)
  {
    DirectX::ScratchImage img;
    EXPECT_EQ (img.Initialize2D (format, w, h, 1, 1), S_OK);
    // MakeLinear drops the _SRGB suffix, so both variants of a format get the same byte order.
    const bool bgr = DirectX::MakeLinear (format) == DXGI_FORMAT_B8G8R8A8_UNORM;
    uint8_t* p = img.GetPixels ();
    // Walks the pixels as one run, which holds only for formats of 4 bytes a pixel whose rows have
    // no padding, as ScratchImage lays them out by default.
    for (size_t i = 0; i < w * h; ++i, p += 4)
    {
      p [0] = bgr ? b : r; p [1] = g; p [2] = bgr ? r : b; p [3] = 255;
    }
    return img;
  }

  // Encodes the picture with the WIC codec of the given container. JPEG is lossy, so its row in
  // the table below takes its expected colour from the encoded file.
  bytes_t WIC (const GUID& container, uint8_t r, uint8_t g, uint8_t b)
  {
    DirectX::ScratchImage img = Solid (DXGI_FORMAT_B8G8R8A8_UNORM, r, g, b);
    DirectX::Blob blob;
    EXPECT_EQ (DirectX::SaveToWICMemory (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, container, blob), S_OK);
    return FromBlob (blob);
  }

  // An 8-bit RGB (or 16-bit RGBA) PNG of one colour with an sRGB chunk, or with the ICC
  // profile given.
  bytes_t SolidPng (uint8_t depth, uint16_t r, uint16_t g, uint16_t b, const bytes_t& icc = { })
  {
    const uint32_t w = 8, h = 8;
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      // Each PNG row begins with its filter type; 0 means the samples follow unfiltered. A row is
      // thus 1 + 8 * 3 = 25 bytes at 8 bits and 1 + 8 * 8 = 65 at 16.
      raw.push_back (0);
      for (uint32_t x = 0; x < w; ++x)
      {
        if (depth == 16)
          for (uint16_t v : { r, g, b, uint16_t (65535) })
            Put16 (raw, v);
        else
          for (uint16_t v : { r, g, b })
            raw.push_back (uint8_t (v));
      }
    }
    bytes_t p = PngSignature ();
    // Colour type 6 is RGBA and 2 is RGB. It has to agree with the samples written above, where
    // only the 16-bit rows carry a fourth one, the opaque alpha.
    Append (p, Ihdr (w, h, depth, depth == 16 ? 6 : 2));
    // A PNG should carry sRGB or iCCP, not both, and either must stand before the image data.
    if (icc.empty ())
      Append (p, PngChunk ("sRGB", { 0 }));
    else
    {
      bytes_t chunk;
      PutText (chunk, "profile");
      chunk.insert (chunk.end (), { 0, 0 });   // the name's end, deflate
      Append (chunk, Zlib (icc));
      Append (p, PngChunk ("iCCP", chunk));
    }
    Append (p, PngChunk ("IDAT", Zlib (raw)));
    Append (p, PngChunk ("IEND", { }));
    return p;
  }

  // A GIF of one colour: the global table's second entry.
  bytes_t SolidGif (uint8_t r, uint8_t g, uint8_t b)
  {
    bytes_t gif;
    PutText (gif, "GIF89a");
    PutLE16 (gif, 4); PutLE16 (gif, 4);
    // 0x80 says that a global colour table follows, with a size field of 0, which means two
    // entries. The background index and the aspect ratio are 0.
    gif.insert (gif.end (), { 0x80, 0, 0 });
    gif.insert (gif.end (), { 0, 0, 0, r, g, b });
    gif.push_back (0x2C);
    PutLE16 (gif, 0); PutLE16 (gif, 0); PutLE16 (gif, 4); PutLE16 (gif, 4);
    gif.push_back (0);
    // Sixteen indices of 1, one for each pixel of the 4 x 4 frame, so no pixel uses the black
    // entry 0.
    Append (gif, GifData (std::vector<uint8_t> (16, 1)));
    gif.push_back (0x3B);
    return gif;
  }

  // A 4 x 2 RGB Photoshop document of 8 bits, raw, with its composite image.
  bytes_t SolidPsd (uint8_t r, uint8_t g, uint8_t b)
  {
    bytes_t psd = SmallPhotoshopDocument ();
    // The composite's samples are the last 24 bytes, 4 x 2 pixels in 3 channels. They are replaced
    // plane by plane: eight reds, eight greens, eight blues.
    psd.resize (psd.size () - 24);
    for (uint8_t v : { r, g, b })
      psd.insert (psd.end (), 8, v);
    return psd;
  }

  bytes_t Dds (DXGI_FORMAT format, uint8_t r, uint8_t g, uint8_t b)
  {
    // Blocks cannot be filled pixel by pixel, so a compressed format starts as plain RGBA8 and is
    // compressed below. The default 16 x 16 size gives whole 4 x 4 blocks.
    DirectX::ScratchImage img = Solid (DirectX::IsCompressed (format) ? DXGI_FORMAT_R8G8B8A8_UNORM : format, r, g, b);
    DirectX::ScratchImage blocks;
    const DirectX::ScratchImage* save = &img;
    if (DirectX::IsCompressed (format))
    {
      EXPECT_EQ (DirectX::Compress (*img.GetImage (0, 0, 0), format, DirectX::TEX_COMPRESS_DEFAULT, 0.5f, blocks), S_OK);
      save = &blocks;
    }
    DirectX::Blob blob;
    EXPECT_EQ (DirectX::SaveToDDSMemory (save->GetImages (), save->GetImageCount (), save->GetMetadata (),
                                         DirectX::DDS_FLAGS_NONE, blob), S_OK);
    return FromBlob (blob);
  }

  // The values a file holds: its first pixel as the image layer reads it (8-bit codes).
  rgb_s HeldByFile (const bytes_t& bytes, bool dds)
  {
    DirectX::ScratchImage img, plain;
    // The sRGB metadata is ignored for WIC files, because the codes are wanted as stored.
    const HRESULT hr = dds ? DirectX::LoadFromDDSMemory (bytes.data (), bytes.size (), DirectX::DDS_FLAGS_NONE, nullptr, img)
                           : DirectX::LoadFromWICMemory (bytes.data (), bytes.size (), DirectX::WIC_FLAGS_IGNORE_SRGB,
                                                         nullptr, img);
    EXPECT_EQ (hr, S_OK);
    // The check above has already failed the test; returning here keeps the missing image from
    // being dereferenced.
    if (FAILED (hr))
      return { -1, -1, -1 };
    const DirectX::Image* src = img.GetImage (0, 0, 0);
    if (DirectX::IsCompressed (src->format))
    {
      // With an unknown target format the library picks the plain format that matches the blocks,
      // so a BC7 sRGB file yields RGBA8 sRGB and its codes are not converted.
      EXPECT_EQ (DirectX::Decompress (*src, DXGI_FORMAT_UNKNOWN, plain), S_OK);
      src = plain.GetImage (0, 0, 0);
    }
    const bool bgr = DirectX::MakeLinear (src->format) == DXGI_FORMAT_B8G8R8A8_UNORM ||
                     DirectX::MakeLinear (src->format) == DXGI_FORMAT_B8G8R8X8_UNORM;
    const uint8_t* p = src->pixels;
    return { double (bgr ? p [2] : p [0]), double (p [1]), double (bgr ? p [0] : p [2]) };
  }

  // The sRGB curve from linear light to an 8-bit code, left unrounded. Light of 0.6 gives 1.055 *
  // 0.6^(1/2.4) - 0.055, about 0.798, hence code 203.4; anything above 1, such as 1.5, is clamped
  // to 255.
  double Encode (double linear)
  {
    linear = std::clamp (linear, 0.0, 1.0);
    return 255.0 * (linear < 0.0031308 ? 12.92 * linear : 1.055 * std::pow (linear, 1.0 / 2.4) - 0.055);
  }

  // Owns what a draw needs. Settings and the global device pointers are changed for the length of
  // one test and put back in TearDown, so other suites in the same program do not see them.
  class PelaDecodeDrawn : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      // The WIC encoder and loader used by the fixtures need COM on this thread before the first
      // case runs.
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      s_drawnDevice = pela_test::MakeDecodeTestDevice ();
      PELA_SetDecodeSource (&pela_test::DecodeTestSource ());
    }
    static void TearDownTestSuite (void)
    {
      // The source is withdrawn before the device goes, so no decode can be pointed at a released
      // device. The shared pointer is then nulled for the same reason.
      PELA_SetDecodeSource (nullptr);
      if (s_drawnDevice != nullptr)
        s_drawnDevice->Release ();
      s_drawnDevice = nullptr;
    }

    void SetUp (void) override
    {
      ASSERT_NE (s_drawnDevice, nullptr) << "a Direct3D 11 device";
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      // Filled by position: the order must be that of the members of saved.
      saved = { s.iHDRMode, s.iSDRToneMapper, s._hdrOutputActive, s.bImageAlpha };
      // The settings object is a singleton, so values left by the registry or another test would
      // otherwise reach the drawing.
      s.iHDRMode = 0; s.iSDRToneMapper = 0; s._hdrOutputActive = false; s.bImageAlpha = false;
      // The renderer draws on the decoder's device, as the viewer's one device serves both.
      savedDevice = NARO_D3D11Device; savedContext = NARO_D3D11DeviceContext;
      NARO_D3D11Device = s_drawnDevice;
      // GetImmediateContext adds a reference, which TearDown releases before it restores the
      // earlier pointer.
      s_drawnDevice->GetImmediateContext (&NARO_D3D11DeviceContext);
      ImGui::CreateContext ();
      // Without a file name ImGui neither reads nor writes its layout file, so runs do not
      // influence each other.
      ImGui::GetIO ().IniFilename = nullptr;
      PELA_Renderer_Install ();
      ASSERT_TRUE (ImGui_ImplDX11_Init ());
      bd = ImGui_ImplDX11_GetBackendData ();
      ASSERT_TRUE (ImGui_ImplDX11_CreateDeviceObjects ());
      D3D11_TEXTURE2D_DESC desc = { };
      // A plain UNORM target stores what the shader puts out. An _SRGB one would encode again on
      // writing, and the codes read back would no longer be the shader's own.
      desc.Width = desc.Height = 8; desc.MipLevels = 1; desc.ArraySize = 1; desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
      desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT; desc.BindFlags = D3D11_BIND_RENDER_TARGET;
      ASSERT_HRESULT_SUCCEEDED (s_drawnDevice->CreateTexture2D (&desc, nullptr, &target));
      ASSERT_HRESULT_SUCCEEDED (s_drawnDevice->CreateRenderTargetView (target, nullptr, &rtv));
      // Presentation state is global too; it starts from its defaults, and Draw then sets only the
      // light of the image shown.
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
    }
    void TearDown (void) override
    {
      // Workers end first, so that none is still using the queue or the device context while they
      // are emptied and released below.
      EXPECT_TRUE (PELA_Workers_StopAndWait (5000));
      // Each queued object carries one reference, given up here; a null from pop ends the loop.
      while (IUnknown* object = NARO_ResourcesToFree.pop ())
        object->Release ();
      PELA_HDRPresentation () = PELA_HDRPresentation_s { };
      // Unbinds the target, as the context would otherwise keep its own reference to the view
      // released next.
      if (bd != nullptr)
        bd->Context->OMSetRenderTargets (0, nullptr, nullptr);
      if (rtv != nullptr) rtv->Release ();
      if (target != nullptr) target->Release ();
      // The backend shuts down while the ImGui context still exists, because its data hangs on
      // that context.
      ImGui_ImplDX11_Shutdown ();
      NARO_ImGui_DX11_SetPixelStage (nullptr);
      ImGui::DestroyContext ();
      if (NARO_D3D11DeviceContext != nullptr)
        NARO_D3D11DeviceContext->Release ();
      NARO_D3D11Device = savedDevice; NARO_D3D11DeviceContext = savedContext;
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      s.iHDRMode = saved.iHDRMode; s.iSDRToneMapper = saved.iSDRToneMapper;
      s._hdrOutputActive = saved._hdrOutputActive; s.bImageAlpha = saved.bImageAlpha;
    }

    // The image and its side thumbnail (the carousel's picture), as the store asks for both.
    bool Decode (const std::wstring& name, const bytes_t& bytes, image_s& image, image_s& thumbnail)
    {
      wchar_t dir [MAX_PATH];
      GetTempPathW (MAX_PATH, dir);
      PELA_DecodeRequest request;
      request.path = std::wstring (dir) + name;
      request.thumbnail_size = 128;
      // The stream is a temporary, closed at the end of this statement, so the file is complete
      // before the decoder opens it. Binary mode keeps bytes of value 10 from being expanded to
      // two.
      std::ofstream (request.path.c_str (), std::ios::binary)
        .write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
      std::vector<ImGuiToast> toasts;
      return PELA_Image_Decode (request, image, toasts, &thumbnail);
    }
    // Releases the views a decode handed over and clears the pointers, so a second call on the
    // same image does nothing.
    static void Drop (image_s& image)
    {
      for (IUnknown* v : { static_cast<IUnknown*> (image.srv), static_cast<IUnknown*> (image.analysis_uav),
                           static_cast<IUnknown*> (image.analysis_srv) })
        if (v != nullptr)
          v->Release ();
      image.srv = nullptr; image.analysis_uav = nullptr; image.analysis_srv = nullptr;
    }

    // The image (or the given frame of it) over the whole target as the viewer tab draws the
    // shown image; pixel (4, 4).
    rgb_s Draw (const image_s& image, ID3D11ShaderResourceView* frame = nullptr)
    {
      // Set for each draw, because the image, its thumbnail and the next case may each carry a
      // different light block.
      PELA_HDRPresentation ().frameLight = image.light;
      // The returned corners carry the image's shader markers as well as its texture position, so
      // the four vertices are built from them and not from plain 0 and 1.
      const PELA_ShaderMarkers_s uv = PELA_Viewer_MarkersOf (image, ImVec2 (0, 0), ImVec2 (1, 1));
      ImDrawList list (ImGui::GetDrawListSharedData ());
      const ImU32 white = IM_COL32_WHITE;
      list.VtxBuffer.push_back ({ ImVec2 (0, 0), uv.uv0, white });
      list.VtxBuffer.push_back ({ ImVec2 (8, 0), ImVec2 (uv.uv1.x, uv.uv0.y), white });
      list.VtxBuffer.push_back ({ ImVec2 (8, 8), uv.uv1, white });
      list.VtxBuffer.push_back ({ ImVec2 (0, 8), ImVec2 (uv.uv0.x, uv.uv1.y), white });
      ImDrawCmd cmd;
      cmd.ClipRect  = ImVec4 (0, 0, 4096, 4096);
      cmd.TexRef    = ImTextureRef (static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (frame != nullptr ? frame : image.srv)));
      cmd.ElemCount = 6;
      // Two triangles, 0-1-2 and 0-2-3, cover the 8 x 8 quad; ElemCount above must equal these six
      // indices.
      for (unsigned i : { 0u, 1u, 2u, 0u, 2u, 3u })
        list.IdxBuffer.push_back (static_cast<ImDrawIdx> (i));
      list.CmdBuffer.push_back (cmd);

      // Cleared to black, a draw that puts nothing down reads back as 0, 0, 0, which is far from
      // the colours expected here.
      const float clear [4] = { 0, 0, 0, 0 };
      bd->Context->ClearRenderTargetView (rtv, clear);
      bd->Context->OMSetRenderTargets (1, &rtv, nullptr);
      // Left empty: the draw samples only the view given in the command, so the backend has no
      // ImGui texture to create or update.
      ImVector<ImTextureData*> textures;
      ImDrawData dd;
      // The draw data is filled by hand instead of by ImGui::Render. It points at the local list
      // and texture vector, so it must not be used after this function.
      dd.Valid = true;
      dd.CmdLists.push_back (&list);
      dd.CmdListsCount = 1;
      dd.TotalVtxCount = list.VtxBuffer.Size;
      dd.TotalIdxCount = list.IdxBuffer.Size;
      dd.DisplaySize = ImVec2 (8, 8);
      dd.FramebufferScale = ImVec2 (1, 1);
      dd.OwnerViewport = ImGui::GetMainViewport ();
      dd.Textures = &textures;
      ImGui_ImplDX11_RenderDrawData (&dd);

      D3D11_TEXTURE2D_DESC desc = { };
      target->GetDesc (&desc);
      // The CPU cannot map a default-usage render target, so the pixels go through a staging copy.
      // Size and format stay those of the target, as CopyResource requires.
      desc.Usage = D3D11_USAGE_STAGING; desc.BindFlags = 0; desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ID3D11Texture2D* staging = nullptr;
      rgb_s out = { -1, -1, -1 };
      if (FAILED (s_drawnDevice->CreateTexture2D (&desc, nullptr, &staging)))
        return out;
      bd->Context->CopyResource (staging, target);
      D3D11_MAPPED_SUBRESOURCE m = { };
      if (SUCCEEDED (bd->Context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
      {
        // Rows are RowPitch bytes apart, which may exceed the 32 bytes of eight pixels. With a
        // pitch of 256, pixel (4, 4) starts at 4 * 256 + 4 * 4 = 1040.
        const uint8_t* p = static_cast<const uint8_t*> (m.pData) + 4 * m.RowPitch + 4 * 4;
        out = { double (p [0]), double (p [1]), double (p [2]) };
        bd->Context->Unmap (staging, 0);
      }
      staging->Release ();
      return out;
    }

    // Belongs to the ImGui backend and is not released here; the target and its view below are the
    // fixture's own references.
    ImGui_ImplDX11_Data*    bd = nullptr;
    ID3D11Texture2D*        target = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    // The global pointers as found before the test, held without a reference of their own.
    ID3D11Device*           savedDevice = nullptr;
    ID3D11DeviceContext*    savedContext = nullptr;
    struct { int iHDRMode, iSDRToneMapper; bool _hdrOutputActive, bImageAlpha; } saved = { };
  };
}

// Decodes each file once and draws both the image and its thumbnail, since each has its own view
// and light. One sRGB decode too many would turn a green of 200 into about 147, far beyond the
// tolerance.
TEST_F (PelaDecodeDrawn, EachFormatShowsTheColourItsFileHolds)
{
  struct case_s
  {
    const wchar_t* name;
    std::function<bytes_t ()> make;
    // The colour the target must hold; null: the file's own first pixel.
    std::function<rgb_s ()> expected;
    // The largest difference allowed in each channel, in 8-bit codes.
    double tolerance;
    // Selects the loader in HeldByFile; it has no effect on rows that state their colour.
    bool   dds;
  };
  // Red and blue lie far apart, so a picture with the two swapped cannot pass.
  const uint8_t R = 240, G = 200, B = 20;
  const auto exactly = [=] { return rgb_s { double (R), double (G), double (B) }; };
  // Multiplying by 257 repeats the byte in both halves of a 16-bit sample: 240 becomes 61680, or
  // 0xF0F0, the same fraction of 65535 as 240 is of 255. JPEG, BC1 and BC7 rows give no colour,
  // because compression may shift it by some codes.
  std::vector<case_s> cases = {
    { L"pdd_8.png",     [=] { return SolidPng (8, R, G, B); }, exactly, 1, false },
    { L"pdd_16.png",    [=] { return SolidPng (16, R * 257, G * 257, B * 257); }, exactly, 1, false },
    { L"pdd.jpg",       [=] { return WIC (GUID_ContainerFormatJpeg, R, G, B); }, nullptr, 1, false },
    { L"pdd.bmp",       [=] { return WIC (GUID_ContainerFormatBmp, R, G, B); }, exactly, 1, false },
    { L"pdd.tif",       [=] { return WIC (GUID_ContainerFormatTiff, R, G, B); }, exactly, 1, false },
    { L"pdd.gif",       [=] { return SolidGif (R, G, B); }, exactly, 1, false },
    { L"pdd.webp",      [=] { return StillWebP (8, 8, (uint32_t (R) << 24) | (uint32_t (G) << 16) | (uint32_t (B) << 8) | 0xFF); },
      exactly, 1, false },
    { L"pdd.psd",       [=] { return SolidPsd (R, G, B); }, exactly, 1, false },
    { L"pdd_rgba.dds",  [=] { return Dds (DXGI_FORMAT_R8G8B8A8_UNORM, R, G, B); }, exactly, 1, true },
    { L"pdd_srgb.dds",  [=] { return Dds (DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, R, G, B); }, exactly, 1, true },
    { L"pdd_bc1.dds",   [=] { return Dds (DXGI_FORMAT_BC1_UNORM, R, G, B); }, nullptr, 1, true },
    { L"pdd_bc7s.dds",  [=] { return Dds (DXGI_FORMAT_BC7_UNORM_SRGB, R, G, B); }, nullptr, 1, true },
    // Radiance holds linear light: shown encoded once, 0.6 of SDR white and above it.
    { L"pdd_hdr.hdr",   [] { return RadianceHalves (8, 8, 0.6f, 0.6f); }, [] { double e = Encode (0.6); return rgb_s { e, e, e }; },
      1, false },
    { L"pdd_hdr2.hdr",  [] { return RadianceHalves (8, 8, 1.5f, 1.5f); }, [] { return rgb_s { 255, 255, 255 }; }, 1, false },
  };
#if PELA_HAVE_AVIF_INTERFACE
  // The fixture takes channels as fractions of 1, so 200 goes in as about 0.784.
  cases.push_back ({ L"pdd.avif", [=] {
    pela_codec_fixtures::avif_fixture_s f;
    f.r = R / 255.0f; f.g = G / 255.0f; f.b = B / 255.0f;
    return pela_codec_fixtures::EncodeAVIF (f); }, exactly, 1, false });
#endif
#if PELA_TEST_JXL_FIXTURES
  // The kept sRGB file holds 0.5 in every channel.
  cases.push_back ({ L"pdd.jxl", [] { return pela_codec_fixtures::KeptJXL ("srgb"); },
                     [] { return rgb_s { 127.5, 127.5, 127.5 }; }, 1, false });
#endif

  for (const case_s& c : cases)
  {
    // Widened names are cut back to char one by one, which is enough for these ASCII names.
    SCOPED_TRACE (testing::Message () << std::string (c.name, c.name + wcslen (c.name)));
    const bytes_t bytes = c.make ();
    ASSERT_FALSE (bytes.empty ());
    const rgb_s want = c.expected ? c.expected () : HeldByFile (bytes, c.dds);
    image_s image, thumbnail;
    ASSERT_TRUE (Decode (c.name, bytes, image, thumbnail));
    ASSERT_NE (image.srv, nullptr);
    ASSERT_NE (thumbnail.srv, nullptr);
    for (const image_s* shown : { &image, &thumbnail })
    {
      SCOPED_TRACE (shown == &image ? "the image" : "its thumbnail");
      const rgb_s got = Draw (*shown);
      EXPECT_NEAR (got.r, want.r, c.tolerance);
      EXPECT_NEAR (got.g, want.g, c.tolerance);
      EXPECT_NEAR (got.b, want.b, c.tolerance);
    }
    Drop (image);
    Drop (thumbnail);
  }
}

// A picture whose colours its profile cannot convert is shown as sRGB: its codes decoded
// once on the way to the screen, whatever its depth.  16-bit texels are drawn as linear
// light, so the decoder decodes such codes itself; were they kept as coded, the picture
// would show brighter than its file (240, 200, 20 as about 248, 228, 79).
TEST_F (PelaDecodeDrawn, APictureWhoseColoursCannotBeConvertedShowsAsSRGB)
{
  const uint8_t R = 240, G = 200, B = 20;
  const bytes_t icc = pela_codec_fixtures::UnusableRGBProfile ();
  struct case_s
  {
    const wchar_t* name;
    std::function<bytes_t ()> make;
    const char* failure;   // the decoder's line of the failed conversion
    double tolerance;
  };
  // Both PNG rows look for the message only up to its bracket, which leaves out the details that
  // follow.
  std::vector<case_s> cases = {
    { L"pdd_unusable_8.png",  [&] { return SolidPng (8, R, G, B, icc); },
      "[Image Processing] Could not convert the image's colors (", 1 },
    { L"pdd_unusable_16.png", [&] { return SolidPng (16, R * 257, G * 257, B * 257, icc); },
      "[Image Processing] Could not convert the image's colors (", 1 },
  };
#if PELA_HAVE_AVIF_INTERFACE
  cases.push_back ({ L"pdd_unusable_10.avif", [&] {
    pela_codec_fixtures::avif_fixture_s f;
    f.depth = 10;
    f.r = R / 255.0f; f.g = G / 255.0f; f.b = B / 255.0f;
    f.icc = icc;
    return pela_codec_fixtures::EncodeAVIF (f); }, "Could not convert the 10-bpc AVIF image's colors: shown as sRGB", 1 });
#endif
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (testing::Message () << std::string (c.name, c.name + wcslen (c.name)));
    const bytes_t bytes = c.make ();
    ASSERT_FALSE (bytes.empty ());
    // Opened before the decode and anew for each case: the two PNG rows expect the same text, and
    // a line from the first must not satisfy the second.
    ovtest::LogCapture log;
    image_s image, thumbnail;
    ASSERT_TRUE (Decode (c.name, bytes, image, thumbnail));
    // Without this check a profile that did convert could still show the right colour, and the
    // fallback would go untested.
    EXPECT_TRUE (log.has (c.failure)) << "the conversion failed";
    ASSERT_NE (image.srv, nullptr);
    ASSERT_NE (thumbnail.srv, nullptr);
    for (const image_s* shown : { &image, &thumbnail })
    {
      SCOPED_TRACE (shown == &image ? "the image" : "its thumbnail");
      const rgb_s got = Draw (*shown);
      EXPECT_NEAR (got.r, R, c.tolerance);
      EXPECT_NEAR (got.g, G, c.tolerance);
      EXPECT_NEAR (got.b, B, c.tolerance);
    }
    Drop (image);
    Drop (thumbnail);
  }
}

// An animation's frames, made on its stream, show the colours of their frames.
TEST_F (PelaDecodeDrawn, AnimationFramesShowTheColoursTheirFramesHold)
{
  // Red and blue differ between the frames while green is the same, so frames shown in the wrong
  // order fail on red by 210 codes.
  const rgb_s colours [2] = { { 240, 200, 20 }, { 30, 200, 40 } };
  // Packs the colour as 0xRRGGBBAA with full alpha: 240, 200, 20 gives 0xF0C814FF.
  const auto rgba = [] (const rgb_s& c) {
    return (uint32_t (c.r) << 24) | (uint32_t (c.g) << 16) | (uint32_t (c.b) << 8) | 0xFF;
  };
  const bytes_t webp = AnimatedWebP (16, 16, { { 16, rgba (colours [0]) }, { 16, rgba (colours [1]) } });
  wchar_t dir [MAX_PATH];
  GetTempPathW (MAX_PATH, dir);
  PELA_DecodeRequest request;
  request.path    = std::wstring (dir) + L"pdd_anim.webp";
  request.animate = true;
  std::ofstream (request.path.c_str (), std::ios::binary)
    .write (reinterpret_cast<const char*> (webp.data ()), std::streamsize (webp.size ()));
  image_s image;
  std::vector<ImGuiToast> toasts;
  ASSERT_TRUE (PELA_Image_Decode (request, image, toasts, nullptr));
  ASSERT_TRUE (image.anim);
  image_anim_stream_s& stream = *image.anim->stream;
  std::vector<ID3D11ShaderResourceView*> frames;
  {
    // The frames are made on another thread, so the list is read only under the stream's lock. The
    // wait gives the lock up meanwhile, and its limit of 20 seconds turns a stuck stream into a
    // failure.
    std::unique_lock<std::mutex> hold (stream.lock);
    ASSERT_TRUE (stream.cv.wait_for (hold, std::chrono::seconds (20), [&] { return stream.done; })) << "every frame decoded";
    for (ID3D11ShaderResourceView* f : stream.frames)
      if (f != nullptr)
      {
        // Takes a reference while the lock is held, so the view stays valid for drawing whatever
        // the stream does with its own; the loop below releases it.
        f->AddRef ();
        frames.push_back (f);
      }
  }
  // Empty entries were skipped above, so a frame that was not made shows up here as a wrong count.
  ASSERT_EQ (frames.size (), 2u);
  for (size_t i = 0; i < frames.size (); ++i)
  {
    SCOPED_TRACE (testing::Message () << "frame " << i);
    // The light and markers come from the animation's image; only the texture is the frame's.
    const rgb_s got = Draw (image, frames [i]);
    EXPECT_NEAR (got.r, colours [i].r, 1);
    EXPECT_NEAR (got.g, colours [i].g, 1);
    EXPECT_NEAR (got.b, colours [i].b, 1);
    frames [i]->Release ();
  }
  // The stream is stopped before the image gives up its view and is reset.
  image.anim->Stop ();
  if (image.srv != nullptr)
    NARO_ResourcesToFree.push (image.srv);   // the record's own reference
  // The queue now owns that reference, and TearDown releases it, so the record must not name it
  // when reset runs.
  image.srv = nullptr;
  image.reset ();
}
