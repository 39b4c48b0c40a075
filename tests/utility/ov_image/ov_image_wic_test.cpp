// WIC encoding of the image layer, read back through WIC's own decoders.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/ov_image_test_util.h"

#include "utility/ov_image/ov_image_wic.h"

#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <string>
#include <vector>

using namespace DirectX;
using ovimgtest::MakeImage;

namespace
{
  // Decode stores the first failing HRESULT in hr, and the fields read by later steps keep their
  // defaults. Tests therefore check hr before trusting a format, a size or pixels.
  struct decoded_s
  {
    HRESULT              hr     = E_FAIL;
    // The pixel format the decoder reports for the frame; Decode asks for no conversion, so a file
    // written in another layout than the one requested shows up here.
    GUID                 format = GUID_NULL;
    GUID                 container = GUID_NULL;
    UINT                 width  = 0, height = 0;
    std::vector<uint8_t> pixels;  // tightly packed rows
  };

  struct ComInit
  {
    ComInit (void) { CoInitializeEx (nullptr, COINIT_MULTITHREADED); }
    ~ComInit (void) { CoUninitialize (); }
  };

  // Accepts a null pointer, because Decode calls it for interfaces that an earlier failure left
  // uncreated, and clears the caller's pointer through the reference so it can't be released
  // twice.
  template <typename T> void _Release (T*& p) { if (p) p->Release (); p = nullptr; }

  // Decodes the first frame of an encoded file held in memory, in its own pixel format.
  decoded_s Decode (const void* bytes, size_t size)
  {
    // Declared first so that its destructor, and with it CoUninitialize, runs only after the
    // interfaces have been released at the end of the function.
    ComInit             com;
    decoded_s           out;
    IWICImagingFactory* factory = nullptr;
    IWICStream*         stream  = nullptr;
    IWICBitmapDecoder*  decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    // Starts a chain in which each step runs only while hr is still a success. One failure skips
    // the rest, falls through to the releases and is what the caller sees.
    out.hr = CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory));
    if (SUCCEEDED (out.hr))
      out.hr = factory->CreateStream (&stream);
    // The stream reads straight from the caller's buffer instead of copying it, so the buffer must
    // stay alive until the stream is released below. The const_cast only satisfies the parameter
    // type; decoding just reads.
    if (SUCCEEDED (out.hr))
      out.hr = stream->InitializeFromMemory (static_cast<BYTE*> (const_cast<void*> (bytes)), DWORD (size));
    if (SUCCEEDED (out.hr))
      out.hr = factory->CreateDecoderFromStream (stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED (out.hr))
      out.hr = decoder->GetContainerFormat (&out.container);
    if (SUCCEEDED (out.hr))
      out.hr = decoder->GetFrame (0, &frame);
    if (SUCCEEDED (out.hr))
      out.hr = frame->GetPixelFormat (&out.format);
    if (SUCCEEDED (out.hr))
      out.hr = frame->GetSize (&out.width, &out.height);
    if (SUCCEEDED (out.hr))
    {
      // WIC gives the pixel size through the format's component info: look up the GUID, ask for
      // the pixel format interface, then read its bits per pixel.
      IWICComponentInfo* info = nullptr;
      IWICPixelFormatInfo* pfi = nullptr;
      UINT bpp = 0;
      out.hr = factory->CreateComponentInfo (out.format, &info);
      if (SUCCEEDED (out.hr))
        out.hr = info->QueryInterface (IID_PPV_ARGS (&pfi));
      if (SUCCEEDED (out.hr))
        out.hr = pfi->GetBitsPerPixel (&bpp);
      _Release (pfi);
      _Release (info);
      // Rounds a row up to whole bytes with no further padding: 3 pixels at 24 bpp are 72 bits,
      // (72 + 7) / 8 = 9 bytes. Rows in the file may be padded, as in BMP, but the copy here is
      // not, so it compares directly with Expected. If the lookup failed, bpp is 0 and the buffer
      // stays empty.
      const UINT stride = (out.width * bpp + 7) / 8;
      out.pixels.resize (size_t (stride) * out.height);
      if (SUCCEEDED (out.hr))
        out.hr = frame->CopyPixels (nullptr, stride, UINT (out.pixels.size ()), out.pixels.data ());
    }
    _Release (frame);
    _Release (decoder);
    _Release (stream);
    _Release (factory);
    return out;
  }

  // A 3x2 image of distinct colours with one half-transparent pixel.
  const std::vector<XMVECTOR> kColours = {
    { 1.0f, 0.0f, 0.0f, 1.0f }, { 0.0f, 1.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, 1.0f, 1.0f },
    { 0.2f, 0.4f, 0.6f, 0.5f }, { 1.0f, 1.0f, 1.0f, 1.0f }, { 0.0f, 0.0f, 0.0f, 1.0f },
  };

  // The bytes a pixel layout should hold for the pixels, built independently of the layer.
  std::vector<uint8_t> Expected (const GUID& layout, const std::vector<XMVECTOR>& pixels = kColours)
  {
    std::vector<uint8_t> out;
    // Adding 0.5 before the cast rounds to nearest: 0.2 gives 51.5, stored as 51, and 0.5 gives
    // 128. Inputs must lie in 0 to 1, since the cast does not clamp.
    auto q8  = [] (float v) { return uint8_t (v * 255.0f + 0.5f); };
    auto q16 = [] (float v) { return uint16_t (v * 65535.0f + 0.5f); };
    for (const XMVECTOR& p : pixels)
    {
      if (IsEqualGUID (layout, GUID_WICPixelFormat24bppBGR))
        out.insert (out.end (), { q8 (p.z), q8 (p.y), q8 (p.x) });
      else if (IsEqualGUID (layout, GUID_WICPixelFormat32bppBGRA))
        out.insert (out.end (), { q8 (p.z), q8 (p.y), q8 (p.x), q8 (p.w) });
      else if (IsEqualGUID (layout, GUID_WICPixelFormat32bppBGR))
        out.insert (out.end (), { q8 (p.z), q8 (p.y), q8 (p.x), 255 });
      else
      {
        // Takes every layout not matched above as 16 bits per channel in RGB order. Copying 8
        // bytes keeps alpha; copying 6 drops the last channel, which gives 48 bpp. The bytes go
        // out in the machine's own order, so 0.5, which is 32768 or 0x8000, becomes 00 80 on
        // little-endian Windows.
        const bool alpha = IsEqualGUID (layout, GUID_WICPixelFormat64bppRGBA);
        const uint16_t v [4] = { q16 (p.x), q16 (p.y), q16 (p.z), q16 (p.w) };
        const uint8_t* b = reinterpret_cast<const uint8_t*> (v);
        out.insert (out.end (), b, b + (alpha ? 8 : 6));
      }
    }
    return out;
  }
}

TEST (OvImageWIC, LosslessContainersReadBackPixelEqual)
{
  struct wic_case_s
  {
    const char* why;
    DXGI_FORMAT source;
    GUID        container;
    // Null leaves the choice of layout to the save call; the row that uses it expects the layout
    // matching its BGRA source.
    const GUID* target;
    GUID        layout;   // what the file must hold
  };
  // The sources differ from the targets on purpose in several rows, so channel swaps (RGBA to
  // BGRA), dropped alpha and half float to 16-bit conversion are all exercised, not just plain
  // copies.
  const wic_case_s cases [] = {
    { "PNG 48bpp from 16-bit",   DXGI_FORMAT_R16G16B16A16_UNORM, GUID_ContainerFormatPng,  &GUID_WICPixelFormat48bppRGB,  GUID_WICPixelFormat48bppRGB  },
    { "PNG 64bpp from 16-bit",   DXGI_FORMAT_R16G16B16A16_UNORM, GUID_ContainerFormatPng,  &GUID_WICPixelFormat64bppRGBA, GUID_WICPixelFormat64bppRGBA },
    { "PNG 24bpp from BGRA",     DXGI_FORMAT_B8G8R8A8_UNORM,     GUID_ContainerFormatPng,  &GUID_WICPixelFormat24bppBGR,  GUID_WICPixelFormat24bppBGR  },
    { "PNG 32bpp from RGBA",     DXGI_FORMAT_R8G8B8A8_UNORM,     GUID_ContainerFormatPng,  &GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA },
    { "PNG from half floats",    DXGI_FORMAT_R16G16B16A16_FLOAT, GUID_ContainerFormatPng,  &GUID_WICPixelFormat64bppRGBA, GUID_WICPixelFormat64bppRGBA },
    { "TIFF 32bpp",              DXGI_FORMAT_B8G8R8A8_UNORM,     GUID_ContainerFormatTiff, &GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA },
    { "TIFF, the image's twin",  DXGI_FORMAT_B8G8R8A8_UNORM,     GUID_ContainerFormatTiff, nullptr,                       GUID_WICPixelFormat32bppBGRA },
    { "BMP 24bpp",               DXGI_FORMAT_B8G8R8X8_UNORM,     GUID_ContainerFormatBmp,  &GUID_WICPixelFormat24bppBGR,  GUID_WICPixelFormat24bppBGR  },
  };
  for (const wic_case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    ScratchImage img = MakeImage (c.source, 3, 2, kColours);
    Blob         blob;
    // A failed ASSERT leaves the whole test, so the rows after it do not run; the trace above
    // names the row that stopped it.
    ASSERT_EQ (SaveToWICMemory (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, c.container, blob, c.target), S_OK);
    const decoded_s d = Decode (blob.GetBufferPointer (), blob.GetBufferSize ());
    ASSERT_EQ (d.hr, S_OK);
    EXPECT_TRUE (IsEqualGUID (d.container, c.container));
    EXPECT_EQ (d.width, 3u);
    EXPECT_EQ (d.height, 2u);
    // Must hold before the bytes are compared, because the expected bytes are built for this
    // layout and would mean nothing against another.
    ASSERT_TRUE (IsEqualGUID (d.format, c.layout));
    // The values the image holds (a half float is not exactly 0.2).
    std::vector<uint8_t> want = Expected (c.layout, ovimgtest::ReadPixels (*img.GetImage (0, 0, 0)));
    if (MakeLinear (c.source) == DXGI_FORMAT_B8G8R8X8_UNORM && IsEqualGUID (c.layout, GUID_WICPixelFormat32bppBGRA))
      for (size_t i = 3; i < want.size (); i += 4)
        want [i] = 255;
    EXPECT_EQ (d.pixels, want);
  }
}

TEST (OvImageWIC, JPEGToMemoryDecodes)
{
  // One flat colour keeps JPEG loss small, so a single pixel can be checked with a narrow
  // tolerance.
  std::vector<XMVECTOR> grey (16 * 16, XMVECTOR { 0.5f, 0.5f, 0.5f, 1.0f });
  // The linear 0.5 becomes about 0.735 in sRGB, and 0.735 * 255 rounds to 188, the value expected
  // after decoding.
  ScratchImage img = MakeImage (DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 16, 16, grey);
  Blob         blob;
  ASSERT_EQ (SaveToWICMemory (*img.GetImage (0, 0, 0), WIC_FLAGS_DITHER_DIFFUSION, GUID_ContainerFormatJpeg, blob,
                              &GUID_WICPixelFormat24bppBGR), S_OK);
  const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
  ASSERT_GE (blob.GetBufferSize (), 4u);
  // A JPEG stream opens with the start-of-image marker FF D8; the size check above makes these
  // reads valid.
  EXPECT_EQ (b [0], 0xFF);
  EXPECT_EQ (b [1], 0xD8);
  const decoded_s d = Decode (blob.GetBufferPointer (), blob.GetBufferSize ());
  ASSERT_EQ (d.hr, S_OK);
  EXPECT_EQ (d.width, 16u);
  ASSERT_TRUE (IsEqualGUID (d.format, GUID_WICPixelFormat24bppBGR));
  // The sRGB bytes go in as stored (188), not linearised.
  EXPECT_NEAR (d.pixels [0], 188, 3);
}

TEST (OvImageWIC, PropertyCallbackSeesTheEncoderOptions)
{
  ScratchImage img = MakeImage (DXGI_FORMAT_B8G8R8A8_UNORM, 3, 2, kColours);
  int          calls = 0;
  // Starts as a failure so that a callback that never runs, or returns before the write, can't
  // pass the check below.
  HRESULT      write = E_FAIL;
  Blob         blob;
  const HRESULT hr = SaveToWICMemory (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, blob,
                                      &GUID_WICPixelFormat32bppBGRA, [&] (IPropertyBag2* bag) {
    ++calls;
    // Inside the lambda a failed ASSERT returns from the callback only, so the save carries on and
    // write keeps E_FAIL.
    ASSERT_NE (bag, nullptr);
    PROPBAG2 option {};
    option.pstrName = const_cast<LPOLESTR> (L"FilterOption");
    VARIANT value;
    VariantInit (&value);
    // The PNG encoder's FilterOption is a one-byte value, so the variant type has to be VT_UI1 to
    // match bVal.
    value.vt   = VT_UI1;
    value.bVal = WICPngFilterAdaptive;
    write = bag->Write (1, &option, &value);
  });
  EXPECT_EQ (hr, S_OK);
  EXPECT_EQ (calls, 1);
  EXPECT_EQ (write, S_OK);
  EXPECT_EQ (Decode (blob.GetBufferPointer (), blob.GetBufferSize ()).hr, S_OK);
}

TEST (OvImageWIC, SavesThroughATemporaryFileAndKeepsTheOldOneOnFailure)
{
  ovtest::TempDir    dir (L"ov_image_wic");
  const std::wstring path = dir / L"shot.png";
  ScratchImage       img  = MakeImage (DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 3, 2, kColours);

  // Success replaces an existing file.
  ASSERT_TRUE (ovtest::WriteFileText (path, "old"));
  ASSERT_EQ (SaveToWICFile (*img.GetImage (0, 0, 0), WIC_FLAGS_DITHER_DIFFUSION | WIC_FLAGS_DEFAULT_SRGB | WIC_FLAGS_FORCE_SRGB,
                            GUID_ContainerFormatPng, path.c_str (), &GUID_WICPixelFormat32bppBGRA), S_OK);
  // Kept as the reference for the failure cases below, which must leave the file byte for byte the
  // same.
  const std::string png = ovtest::ReadFileText (path);
  ASSERT_GE (png.size (), 8u);
  // The first byte of the PNG signature is 0x89, so the letters start at index 1.
  EXPECT_EQ (png.substr (1, 3), "PNG");
  EXPECT_FALSE (ovtest::FileExists (path + L".tmp"));
  // The sRGB bytes are written as stored.
  const Image& stored = *img.GetImage (0, 0, 0);
  // Decoded rows carry no padding, so this equality also needs an unpadded source: 2 rows of 3
  // pixels at 4 bytes, 24 bytes in all.
  EXPECT_EQ (Decode (png.data (), png.size ()).pixels, std::vector<uint8_t> (stored.pixels, stored.pixels + stored.slicePitch));

  // An encoder that does not exist, and a folder that does not exist: nothing changes.
  const GUID kNoSuchContainer = { 0x0badc0de, 0x1234, 0x5678, { 1, 2, 3, 4, 5, 6, 7, 8 } };
  // Only failure is required, not a particular code. The file at path already holds a good image,
  // so a save that truncated it before finding the encoder would show in the next check.
  EXPECT_TRUE (FAILED (SaveToWICFile (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, kNoSuchContainer, path.c_str ())));
  EXPECT_EQ (ovtest::ReadFileText (path), png);
  EXPECT_FALSE (ovtest::FileExists (path + L".tmp"));

  const std::wstring missing = dir / L"no such folder\\shot.png";
  EXPECT_TRUE (FAILED (SaveToWICFile (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, missing.c_str ())));
  EXPECT_FALSE (ovtest::FileExists (missing + L".tmp"));

  // A layout this layer cannot write is refused before anything is written.
  EXPECT_EQ (SaveToWICFile (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, path.c_str (),
                            &GUID_WICPixelFormatBlackWhite), E_NOTIMPL);
  EXPECT_EQ (ovtest::ReadFileText (path), png);
  EXPECT_FALSE (ovtest::FileExists (path + L".tmp"));
}

// Tells two refusals apart: a real image in a format with no WIC layout here gives E_NOTIMPL,
// while an image with no pixels or size gives E_INVALIDARG. The blob must still be empty after
// both.
TEST (OvImageWIC, RefusesWhatItCannotEncode)
{
  ScratchImage img;
  ASSERT_EQ (img.Initialize2D (DXGI_FORMAT_R11G11B10_FLOAT, 2, 2, 1, 1), S_OK);
  Blob blob;
  EXPECT_EQ (SaveToWICMemory (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, blob), E_NOTIMPL);
  Image empty {};
  EXPECT_EQ (SaveToWICMemory (empty, WIC_FLAGS_NONE, GUID_ContainerFormatPng, blob), E_INVALIDARG);
  EXPECT_EQ (blob.GetBufferSize (), 0u);
}
