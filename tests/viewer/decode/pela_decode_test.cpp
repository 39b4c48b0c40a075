// PELA_Image_Decode on files made here, with a real Direct3D 11 device: routing, the
// decoders, the scRGB and HDR steps, orientation, and refusals of damaged and hostile files.
#include <gtest/gtest.h>

#include "viewer/decode/pela_decode_test_source.h"
#include "decode/pela_decode.h"
#include "decode/pela_scrgb.h"

#include "harness/jpeg_edit.h"
#include "harness/log_capture.h"
#include "output/pela_icc_embed.h"
#include "harness/pela_image_test_bytes.h"

#include <utility/ov_image/ov_image.h>
#include <utility/ov_image/ov_image_half.h>
#include <utility/ov_utility/naro_process_state.h>

#include <d3d11.h>
#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace pela_test;

namespace
{
  // These are references into the shared test source. Assigning the device or the fake size here
  // changes what the decoder is told, which the tests for a missing device and for oversized files
  // rely on. The size is atomic, and zero means no pretended size.
  ID3D11Device*&             s_decodeDevice    = pela_test::DecodeTestDevice ();
  std::atomic<uint64_t>&     s_decodeFakeSize  = pela_test::DecodeTestFileSize ();
  const PELA_DecodeSource_s& kTestSource = pela_test::DecodeTestSource ();

  // The temporary stream closes at the end of its statement, so the decoder opens a finished file.
  // The same name is overwritten by a later call, so files that must exist together need different
  // names.
  std::wstring WriteDecodeFile (const wchar_t* name, const bytes_t& bytes)
  {
    wchar_t dir [MAX_PATH];
    GetTempPathW (MAX_PATH, dir);
    const std::wstring path = std::wstring (dir) + name;
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
    return path;
  }

  // Takes over the profile and closes it, so a caller can pass a freshly made handle straight in.
  // The first save, with a null buffer, only reports the size; the second fills the buffer.
  bytes_t Profile (cmsHPROFILE p)
  {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem (p, nullptr, &size);
    bytes_t b (size);
    cmsSaveProfileToMem (p, b.data (), &size);
    cmsCloseProfile (p);
    return b;
  }

  // A w x h PNG (colour type 2 RGB, 6 RGBA, 0 grey) of one sample value per channel (8 or
  // 16 bits), extra chunks before IDAT.  Wine's WIC reads 16-bit RGBA, not 16-bit RGB.
  bytes_t Png (uint32_t w, uint32_t h, uint8_t depth, uint16_t sample, const std::vector<bytes_t>& extra, uint8_t colour = 2)
  {
    // The sample count per pixel follows the PNG colour type: grey has 1, RGBA has 4, and whatever
    // else is passed is treated as RGB with 3.
    const int channels = colour == 0 ? 1 : colour == 6 ? 4 : 3;
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      // Each PNG row starts with its filter type, 0 meaning unfiltered. An 8 x 8 RGBA picture at
      // 16 bits therefore has rows of 1 + 8 * 4 * 2 = 65 bytes, 520 in all before compression.
      raw.push_back (0);
      for (uint32_t x = 0; x < w * channels; ++x)
      {
        if (depth == 16)
          Put16 (raw, sample);
        else
          raw.push_back (uint8_t (sample));
      }
    }
    bytes_t p = PngSignature ();
    Append (p, Ihdr (w, h, depth, colour));
    // Colour chunks such as sRGB, gAMA, iCCP and cICP have to stand before the image data, so the
    // extra chunks go between IHDR and IDAT.
    for (const bytes_t& c : extra)
      Append (p, c);
    Append (p, PngChunk ("IDAT", Zlib (raw)));
    Append (p, PngChunk ("IEND", { }));
    return p;
  }

  // Encodes one flat value through WIC. The checks in here are EXPECT and not ASSERT because a
  // fatal assertion needs a function that returns void.
  bytes_t Jpeg (size_t w, size_t h, DXGI_FORMAT format)
  {
    DirectX::ScratchImage img;
    EXPECT_EQ (img.Initialize2D (format, w, h, 1, 1), S_OK);
    std::memset (img.GetPixels (), 0x80, img.GetPixelsSize ());
    DirectX::Blob blob;
    const GUID grey = GUID_WICPixelFormat8bppGray;
    // For the one-channel format the target pixel format is named outright, so that the encoder
    // writes a grey JPEG; for others the null leaves the choice to the library.
    EXPECT_EQ (DirectX::SaveToWICMemory (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob,
                                         format == DXGI_FORMAT_R8_UNORM ? &grey : nullptr), S_OK);
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (b, b + blob.GetBufferSize ());
  }

  // An Exif APP1 segment with IFD0's Orientation, placed after SOI.
  bytes_t WithOrientation (bytes_t jpeg, uint16_t orientation)
  {
    // The two zeros after the marker hold the place of the segment length, filled in once the
    // whole segment is known.
    bytes_t app1 = { 0xFF, 0xE1, 0, 0 };
    PutText (app1, "Exif");
    // A little-endian TIFF block: its first directory lies at offset 8 and has one entry, tag
    // 0x0112 of type 3 (a 16-bit value), count 1, then the orientation. The last four zeros say
    // that no further directory follows.
    app1.insert (app1.end (), { 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t (orientation), 0, 0, 0, 0, 0, 0, 0 });
    // A JPEG segment length counts its own two bytes but not the marker. The segment is 36 bytes
    // here, so 34 is stored, high byte first, unlike the little-endian data inside it.
    const size_t length = app1.size () - 2;
    app1 [2] = uint8_t (length >> 8);
    app1 [3] = uint8_t (length);
    jpeg.insert (jpeg.begin () + 2, app1.begin (), app1.end ());
    return jpeg;
  }

  // Builds a DDS file with a DX10 header: 4 bytes of magic, 124 of header and 20 of extension make
  // 148. The claimed size and the bytes present are independent arguments, so a file can promise
  // far more than it holds.
  bytes_t Dds (uint32_t w, uint32_t h, uint32_t mips, uint32_t dxgi, size_t dataBytes, uint32_t arraySize = 1)
  {
    bytes_t b (148, 0);
    // Offsets count from the start of the file, magic included, and values are stored low byte
    // first.
    auto put = [&] (size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b [at + i] = uint8_t (v >> (8 * i)); };
    std::memcpy (b.data (), "DDS ", 4);
    // The flags announce caps, height, width and pixel format, and the mip count only when there
    // is more than one level. Height comes before width in the header.
    put (4, 124); put (8, 0x1 | 0x2 | 0x4 | 0x1000 | (mips > 1 ? 0x20000 : 0)); put (12, h); put (16, w);
    put (28, mips); put (76, 32); put (80, 0x4); std::memcpy (b.data () + 84, "DX10", 4); put (108, 0x1000);
    // The extension starts at 128 with the format, then 3 for a 2D texture, then the array size at
    // 140. The fields between and after stay zero from the initial fill.
    put (128, dxgi); put (132, 3); put (140, arraySize);
    b.resize (148 + dataBytes, 0);
    return b;
  }

  // Red is the brightest channel, so the light measurement can be checked by value and by letter.
  // The numbers suit the shared exponent of the format: with 2^4 as the scale, 12, 3 and 0.5
  // become mantissas 192, 48 and 8 without rounding.
  bytes_t Radiance (void)
  {
    DirectX::ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 4, 1, 1), S_OK);
    float* f = reinterpret_cast<float*> (img.GetPixels ());
    for (size_t i = 0; i < 16 * 4; ++i)
    {
      f [i * 4 + 0] = 12.0f; f [i * 4 + 1] = 3.0f; f [i * 4 + 2] = 0.5f; f [i * 4 + 3] = 1.0f;
    }
    DirectX::Blob blob;
    EXPECT_EQ (DirectX::SaveToHDRMemory (*img.GetImage (0, 0, 0), blob), S_OK);
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (b, b + blob.GetBufferSize ());
  }

  // The format the picture was made in (an sRGB picture is viewed through its plain twin).
  DXGI_FORMAT ViewFormat (const image_s& image) { return DirectX::PictureFormat (image.srv); }

  class PelaDecode : public ::testing::Test
  {
  protected:
    // COM is started before the device and the decoder are used, since the WIC factory is a COM
    // object. The source is installed last, when the device it refers to exists.
    static void SetUpTestSuite (void)
    {
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      // The system's d3d11.dll, as the viewer loads it (the test links no import library).
      s_decodeDevice = pela_test::MakeDecodeTestDevice ();
      PELA_SetDecodeSource (&kTestSource);
    }
    // The source is removed before the device goes, and the shared slot is cleared so that no
    // released pointer stays in it.
    static void TearDownTestSuite (void)
    {
      PELA_SetDecodeSource (nullptr);
      if (s_decodeDevice != nullptr)
        s_decodeDevice->Release ();
      s_decodeDevice = nullptr;
    }
    // Besides checking the device, this resets the pretended file size, so a test that stopped
    // early cannot make the next one see a false size.
    void SetUp (void) override
    {
      ASSERT_NE (s_decodeDevice, nullptr) << "a Direct3D 11 device";
      s_decodeFakeSize = 0;
    }

    // Decodes a file made of bytes; the record keeps its references until Drop.
    bool Decode (const wchar_t* name, const bytes_t& bytes, image_s& image, PELA_DecodeRequest request = { })
    {
      request.path = WriteDecodeFile (name, bytes);
      std::vector<ImGuiToast> toasts;
      return PELA_Image_Decode (request, image, toasts, nullptr);
    }
    // Releases what the record holds and clears it. It accepts a record that was never filled and
    // touches nothing shared, so the threaded test can call it from its workers.
    static void Drop (image_s& image)
    {
      for (IUnknown* v : { static_cast<IUnknown*> (image.srv), static_cast<IUnknown*> (image.analysis_uav),
                           static_cast<IUnknown*> (image.analysis_srv) })
        if (v != nullptr)
          v->Release ();
      image.srv = nullptr; image.analysis_uav = nullptr; image.analysis_srv = nullptr;
    }
  };
}

// Each case is one small PNG whose colour chunks decide the route. The table gives the expected
// texture format, the flags on the record and a log line that proves which branch ran.
TEST_F (PelaDecode, PNGColourCases)
{
  const bytes_t srgb  = PngChunk ("sRGB", { 0 });
  // Read big-endian the four bytes are 0x000186A0 = 100000. gAMA stores gamma times 100000, so
  // this is 1.0.
  const bytes_t gama1 = PngChunk ("gAMA", { 0x00, 0x01, 0x86, 0xA0 });   // 100000
  // Code 12 is Display P3's primaries and 13 the sRGB curve, so only the gamut differs from an
  // ordinary sRGB picture. That is why the case expects wide_gamut without HDR.
  const bytes_t p3    = Iccp (Profile (_ProfileFromCICP (12, 13)));
  // This profile has nothing but a description, so the name is all the decoder can recognise it
  // by.
  const bytes_t pqIcc = Iccp (IccProfile ({ { "desc", DescTag ("Rec2100 PQ") } }));
  // The bytes are primaries, transfer, matrix 0 (RGB) and full range. In the cases below primaries
  // 9 are BT.2020, transfer 16 is PQ and 18 is HLG.
  auto cicp = [] (uint8_t cp, uint8_t tc) { return PngChunk ("cICP", { cp, tc, 0, 1 }); };

  struct case_s
  {
    // A format of DXGI_FORMAT_UNKNOWN means that the format is not checked for that case. The text
    // in why only labels failures.
    const wchar_t* name; bytes_t bytes; DXGI_FORMAT format; bool hdr, wide, hdrPixels; const char* line; const char* why;
  };
  const case_s cases [] = {
    { L"pd_srgb.png",  Png (8, 8, 8, 128, { srgb }), DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, false, false, false,
      "Decoding with WIC as stb_image does not decode sRGB properly.", "sRGB chunk: labelled sRGB" },
    { L"pd_gama1.png", Png (8, 8, 8, 128, { gama1 }), DXGI_FORMAT_R8G8B8A8_UNORM, false, false, false,
      "Decoding with WIC as stb_image failed with: gamma correction required", "gAMA 1.0: kept linear" },
    { L"pd_p3.png",    Png (8, 8, 8, 128, { p3 }), DXGI_FORMAT_R16G16B16A16_FLOAT, false, true, false,
      "[Image Processing] Converted the image's colors (", "Display P3 profile: converted" },
    { L"pd_16.png",    Png (8, 8, 16, 32768, { srgb }, 6), DXGI_FORMAT_R16G16B16A16_UNORM, false, false, false,
      "with WIC", "16-bit sRGB keeps its format (the curve is applied, checked below)" },
    { L"pd_16rgb.png", Png (8, 8, 16, 32768, { srgb }, 2), DXGI_FORMAT_R16G16B16A16_UNORM, false, false, false,
      "with WIC", "16-bit RGB without alpha: widened to RGBA" },
    { L"pd_pq.png",    Png (8, 8, 16, 40000, { cicp (9, 16) }, 6), DXGI_FORMAT_R16G16B16A16_FLOAT, true, false, true,
      "HDR10 PNG detected, transforming to scRGB...", "cICP PQ" },
    { L"pd_pqicc.png", Png (8, 8, 16, 40000, { pqIcc }, 6), DXGI_FORMAT_R16G16B16A16_FLOAT, true, false, true,
      "HDR10 PNG detected, transforming to scRGB...", "a profile named PQ without cICP" },
    { L"pd_hlg.png",   Png (8, 8, 16, 40000, { cicp (9, 18) }, 6), DXGI_FORMAT_R16G16B16A16_FLOAT, true, false, true,
      "HLG PNG detected", "cICP HLG" },
    { L"pd_hlg6.png",  Png (8, 8, 16, 40000, { cicp (6, 18) }, 6), DXGI_FORMAT_UNKNOWN, false, false, false,
      "with WIC", "HLG with primaries 6 is no HLG for the PNG decoder" },
  };
  for (const case_s& c : cases)
  {
    ovtest::LogCapture log;
    image_s image;
    ASSERT_TRUE (Decode (c.name, c.bytes, image)) << c.why;
    if (c.format != DXGI_FORMAT_UNKNOWN)
    {
      EXPECT_EQ (ViewFormat (image), c.format) << c.why;
    }
    EXPECT_EQ (image.is_hdr, c.hdr) << c.why;
    EXPECT_EQ (image.wide_gamut, c.wide) << c.why;
    EXPECT_EQ (image.light.hdr_pixels, c.hdrPixels) << c.why;
    EXPECT_TRUE (log.has (c.line)) << c.why << ": " << c.line;
    EXPECT_TRUE (log.has ("Detected an image/png image")) << c.why;
    EXPECT_EQ (image.width, 8.0f);
    if (c.hdr || c.wide)
    {
      // A picture that is HDR or wide gamut has its light measured: 8 x 8 gives 64 pixels counted,
      // the brightest channel has to be named, and the analysis view has to exist.
      EXPECT_EQ (image.light.pixels_total, 64u) << c.why << ": light measured";
      EXPECT_NE (image.light.max_cll_channel, '?') << c.why;
      EXPECT_NE (image.analysis_srv, nullptr) << c.why;
    }
    // The format of this case is the same with or without the sRGB curve applied, so the pixels
    // themselves are read back from the GPU.
    if (std::wstring (c.name) == L"pd_16.png")
    {
      ID3D11Resource* resource = nullptr;
      // GetResource and GetImmediateContext both add a reference, given back after the check.
      image.srv->GetResource (&resource);
      ID3D11DeviceContext* context = nullptr;
      s_decodeDevice->GetImmediateContext (&context);
      DirectX::ScratchImage back;
      ASSERT_EQ (DirectX::CaptureTexture (s_decodeDevice, context, resource, back), S_OK);
      const uint16_t* px = reinterpret_cast<const uint16_t*> (back.GetPixels ());
      // 32768 / 65535 is 0.5; ((0.5 + 0.055) / 1.055) ^ 2.4 is 0.2140, and times 65535 that is
      // about 14027. The tolerance of 40 allows for rounding on the way. Index 3 is the alpha of
      // the first pixel, which the curve must not touch.
      EXPECT_NEAR (px [0], 14025, 40) << "sRGB 0.5 decodes to 0.214 linear";
      EXPECT_EQ (px [3], 32768) << "alpha is left alone";
      context->Release ();
      resource->Release ();
    }
    Drop (image);
  }
}

TEST_F (PelaDecode, ARecordDecodedAgainHandsItsOldViewToTheReleaseQueue)
{
  // After every decoder attempt, good or not, a view the record still held goes to the
  // release queue with one verbose line naming it.
  const bytes_t png = Png (8, 8, 8, 128, { PngChunk ("sRGB", { 0 }) });
  // The signature takes 8 bytes, IHDR 25 and the sRGB chunk 13, so a cut at 50 leaves only the
  // length field of IDAT. The type is still recognised, but no pixel can be decoded.
  const struct { const wchar_t* name; bytes_t bytes; bool decodes; } cases [] = {
    { L"pd_again.png", png,                                         true },
    { L"pd_again_cut.png", bytes_t (png.begin (), png.begin () + 50), false },
  };
  for (const auto& c : cases)
  {
    image_s image;
    ASSERT_TRUE (Decode (L"pd_first.png", png, image));
    ID3D11ShaderResourceView* old = image.srv;
    ASSERT_NE (old, nullptr);
    // The queue is global and may hold views from earlier work. Emptying it first makes the next
    // item popped the one this decode pushed.
    while (IUnknown* queued = NARO_ResourcesToFree.pop ())
      queued->Release ();
    std::ostringstream address;
    // The address is formatted as a stream prints a pointer, so it can be matched against the log
    // line below.
    address << static_cast<const void*> (old);
    ovtest::LogCapture log;
    EXPECT_EQ (Decode (c.name, c.bytes, image), c.decodes);
    EXPECT_EQ (log.count ("NARO_ResourcesToFree: Pushing " + address.str () + " to be released"), 1u);
    // The old view is still alive in the queue, so a new view cannot happen to get the same
    // address and the comparison means something.
    EXPECT_NE (image.srv, old);
    EXPECT_EQ (image.srv != nullptr, c.decodes);
    IUnknown* queued = NARO_ResourcesToFree.pop ();
    EXPECT_EQ (queued, static_cast<IUnknown*> (old)) << "the old view, given up to the queue";
    // The record's reference moved to the queue with the old view, so it is released here. Drop
    // afterwards releases just what the second decode put in the record.
    for (; queued != nullptr; queued = NARO_ResourcesToFree.pop ())
      queued->Release ();
    Drop (image);
  }
}

TEST_F (PelaDecode, AJpegXRWithoutHDRPixelsIsDemotedToSDR)
{
  // WIC hands over the pixels a JPEG XR holds (Wine decodes none itself): 8-bit ones are
  // no HDR, whatever the format can hold; 16-bit float ones stay HDR.
  static DXGI_FORMAT s_format = DXGI_FORMAT_UNKNOWN;
  // The lambda captures nothing and reads the format from the static above, which the loop changes
  // before each decode. It ignores the bytes it is given and makes an 8 x 8 picture in that
  // format.
  PELA_SetWICLoad ([] (const void*, size_t, DirectX::WIC_FLAGS, DirectX::TexMetadata* meta, DirectX::ScratchImage& out,
                       std::function<void (IWICMetadataQueryReader*)>) -> HRESULT {
    const HRESULT hr = out.Initialize2D (s_format, 8, 8, 1, 1);
    if (FAILED (hr))
      return hr;
    // 2.0 lies above 1.0, the SDR white of scRGB, so these pixels count as HDR. The 8-bit fill
    // cannot go above 1.0.
    if (s_format == DXGI_FORMAT_R16G16B16A16_FLOAT)
    {
      uint16_t* p = reinterpret_cast<uint16_t*> (out.GetPixels ());
      for (size_t i = 0; i < 8 * 8 * 4; ++i)
        p [i] = DirectX::ConvertFloatToHalf (2.0f);
    }
    else
      std::memset (out.GetPixels (), 0x80, out.GetPixelsSize ());
    if (meta != nullptr)
      *meta = out.GetMetadata ();
    return S_OK;
  });
  // Only the signature has to be right, since it picks the JPEG XR route; the replaced loader
  // never parses the rest.
  bytes_t jxr = { 0x49, 0x49, 0xBC, 0x01 };
  jxr.resize (256, 0);
  const struct { const char* why; DXGI_FORMAT format; bool hdr; } cases [] = {
    { "8-bit pixels", DXGI_FORMAT_R8G8B8A8_UNORM,     false },
    { "half floats",  DXGI_FORMAT_R16G16B16A16_FLOAT, true  },
  };
  for (const auto& c : cases)
  {
    s_format = c.format;
    ovtest::LogCapture log;
    image_s image;
    ASSERT_TRUE (Decode (L"pd_demote.jxr", jxr, image)) << c.why;
    EXPECT_TRUE (log.has ("Detected an image/vnd.ms-photo image")) << c.why;
    // The demotion line must appear for the 8-bit case and must be absent for the float case, so
    // both directions are checked at once.
    EXPECT_EQ (log.has ("HDR capable image format does not contain HDR pixels... demoting to SDR!"), ! c.hdr) << c.why;
    EXPECT_EQ (image.is_hdr, c.hdr) << c.why;
    EXPECT_EQ (image.light.hdr_pixels, c.hdr) << c.why;
    Drop (image);
  }
  // The replacement is process-wide, so it is taken out again for the tests that need the real
  // loader.
  PELA_SetWICLoad (nullptr);
}

// JPEG headers that the system's decoder reads past (a stray byte, RST or TEM before the
// frame header) are read past by the viewer too: a claim of 65500 x 65500 behind them, and
// a JPEG without a frame header, are refused with their line for a full decode and a
// thumbnail alike, and no system decoder is asked; the same edits of a small file decode.
TEST_F (PelaDecode, JpegHeadersTheSystemDecoderReadsPastAreReadFirst)
{
  static int s_loads = 0;
  // Counts calls and then passes them on unchanged, so the small files really decode while a
  // refusal can be shown to happen before the system decoder. The counter is static because the
  // lambda captures nothing.
  PELA_SetWICLoad ([] (const void* data, size_t size, DirectX::WIC_FLAGS flags, DirectX::TexMetadata* meta,
                       DirectX::ScratchImage& out, std::function<void (IWICMetadataQueryReader*)> mqr) -> HRESULT {
    ++s_loads;
    return DirectX::LoadFromWICMemory (data, size, flags, meta, out, mqr);
  });
  const bytes_t small = Jpeg (64, 48, DXGI_FORMAT_R8G8B8A8_UNORM);
  // The same small file with another size claimed, so the bytes behind the header stay few and the
  // claim is what gets it refused.
  const bytes_t claim = ovtest::JpegClaiming (small, 65500, 65500);
  const char* const huge = "it claims 65500x65500 pixels";
  struct case_s { const char* why; std::initializer_list<uint8_t> before; };
  // RST0 and TEM are markers without a length field, and 0x00 is no marker at all. A parser that
  // took either for a normal segment would read a false length and lose its place before the frame
  // header.
  const case_s edits [] = {
    { "a stray byte before the frame header", { 0x00 } },
    { "RST0 before the frame header", { 0xFF, 0xD0 } },
    { "TEM before the frame header", { 0xFF, 0x01 } },
  };
  struct refusal_s { std::string why; bytes_t bytes; const char* line; };
  std::vector<refusal_s> refusals = { { "no frame header", ovtest::JpegWithout (small, 0xC0),
                                        "its JPEG header gives no size before its image data" } };
  for (const case_s& e : edits)
  {
    // Each edit is used twice: in the file with the huge claim, which must be refused later, and
    // in the small file, which must decode now. Together they show that the size causes the
    // refusal, not the odd bytes.
    refusals.push_back ({ e.why, ovtest::JpegInsertBefore (claim, 0xC0, e.before), huge });
    image_s image;
    EXPECT_TRUE (Decode (L"pd_read_past.jpg", ovtest::JpegInsertBefore (small, 0xC0, e.before), image)) << e.why;
    EXPECT_EQ (image.width, 64.0f) << e.why;
    Drop (image);
  }
  // 0xDB is the quantisation table, which stands ahead of the frame header, so here the parser has
  // to recover earlier and still reach the claim.
  refusals.push_back ({ "two stray bytes before the quantisation table", ovtest::JpegInsertBefore (claim, 0xDB, { 0x12, 0x34 }), huge });
  for (const refusal_s& r : refusals)
  {
    for (bool thumbnail : { false, true })
    {
      SCOPED_TRACE (r.why + (thumbnail ? ", a thumbnail" : ", a full decode"));
      // An edit that found no place to work could give an empty file, which would be refused for
      // the wrong reason.
      ASSERT_FALSE (r.bytes.empty ());
      PELA_DecodeRequest request;
      request.thumbnail_only = thumbnail;
      request.thumbnail_size = thumbnail ? 256 : 0;
      // Reset for each attempt, so the zero expected below speaks for this decode alone.
      s_loads = 0;
      ovtest::LogCapture log;
      image_s image;
      EXPECT_FALSE (Decode (L"pd_refused.jpg", r.bytes, image, request));
      EXPECT_TRUE (log.has ("[Image Processing] Not decoding ")) << "the refusal's line";
      EXPECT_TRUE (log.has (r.line));
      EXPECT_EQ (s_loads, 0) << "no system decoder asked";
      EXPECT_EQ (image.srv, nullptr);
      Drop (image);
    }
  }
  PELA_SetWICLoad (nullptr);
}

TEST_F (PelaDecode, JpegOrientationGreyAndOtherDecoders)
{
  {
    image_s image;
    ovtest::LogCapture log;
    // Orientation 6 is a quarter turn, so a stored 32 x 16 comes out as 16 x 32.
    ASSERT_TRUE (Decode (L"pd_exif6.jpg", WithOrientation (Jpeg (32, 16, DXGI_FORMAT_R8G8B8A8_UNORM), 6), image));
    EXPECT_EQ (image.width, 16.0f);
    EXPECT_EQ (image.height, 32.0f);
    EXPECT_EQ (image.channels, 3);
    EXPECT_TRUE (log.has ("[Image Processing] Turned the image upright (Exif orientation 6)"));
    Drop (image);
  }
  {
    image_s image;
    ASSERT_TRUE (Decode (L"pd_grey.jpg", Jpeg (16, 16, DXGI_FORMAT_R8_UNORM), image));
    // MakeLinear drops the sRGB suffix, so the check holds for either variant of the RGBA format.
    EXPECT_EQ (DirectX::MakeLinear (ViewFormat (image)), DXGI_FORMAT_R8G8B8A8_UNORM) << "grey is widened to RGBA";
    Drop (image);
  }
  {
    image_s image;
    ovtest::LogCapture log;
    ASSERT_TRUE (Decode (L"pd_scene.hdr", Radiance (), image));
    EXPECT_TRUE (image.is_hdr);
    EXPECT_TRUE (image.light.hdr_pixels);
    EXPECT_NEAR (image.light.max_cll, 12.0f, 0.1f);
    EXPECT_EQ (image.light.max_cll_channel, 'R');
    EXPECT_TRUE (log.has ("Using Radiance HDR decoder..."));
    Drop (image);
  }
  {
    image_s image;
    // Format 95 is BC6H_UF16. It packs 4 x 4 pixels in 16 bytes, so 8 x 8 needs four blocks, the 4
    // * 16 bytes passed here. Being a float format it is taken as HDR, though its blocks are all
    // zero.
    ASSERT_TRUE (Decode (L"pd_bc6.dds", Dds (8, 8, 1, 95, 4 * 16), image));
    EXPECT_TRUE (image.is_hdr);
    EXPECT_TRUE (image.is_dds);
    EXPECT_EQ (image.channels, 3);
    EXPECT_EQ (image.dds.format, 95u);
    EXPECT_STREQ (image.dds.fourcc, "DX10");
    EXPECT_TRUE (image.dds.has_dx10_header);
    Drop (image);
  }
  {
    ovtest::LogCapture log;
    image_s image;
    bytes_t webp = StillWebP (4, 4, 0xFF0000FFu);
    webp.resize (webp.size () - 6);
    // The result is ignored on purpose: whether WIC can make something of a cut WebP depends on
    // the codecs installed. Only the handover from libwebp to WIC is checked.
    Decode (L"pd_cut.webp", webp, image);
    EXPECT_TRUE (log.has ("Using WIC decoder due to libwebp failing to decode the image"));
    Drop (image);
  }
}

TEST_F (PelaDecode, RoutingAndRefusals)
{
  const bytes_t png = Png (8, 8, 8, 128, { PngChunk ("sRGB", { 0 }) });
  // The chunks are well formed and the image data is tiny, so the dimensions in IHDR are what the
  // refusal has to rest on.
  bytes_t bigIhdr = PngSignature ();
  Append (bigIhdr, Ihdr (1000000, 1000000, 8, 2));
  Append (bigIhdr, PngChunk ("IDAT", Zlib (bytes_t (64, 0))));
  Append (bigIhdr, PngChunk ("IEND", { }));
  const bytes_t jpeg = Jpeg (16, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
  // Format 28 is R8G8B8A8_UNORM, so 8 x 8 pixels at 4 bytes fill the 256 bytes exactly and the
  // file is whole until a case cuts it.
  const bytes_t dds  = Dds (8, 8, 1, 28, 256);
  const bytes_t hdr  = Radiance ();
  bytes_t rle = { '#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E', '\n', '\n' };
  PutText (rle, "-Y 1 +X 8\n");
  // The line header 2, 2, 0, 8 announces a run-length coded line of 8 pixels. A count above 128 is
  // a run of count - 128, so 137 asks for 9 copies where 8 fit.
  rle.insert (rle.end (), { 2, 2, 0, 8, 137, 1 });

  struct case_s { const wchar_t* name; bytes_t bytes; const char* line; const char* why; };
  // The line expected for a case shows how far it got: some name the decoder chosen, others the
  // reason for the refusal. The cut DDS keeps its 148-byte header and 12 of its 256 data bytes.
  const case_s cases [] = {
    { L"pd_cut.png",     bytes_t (png.begin (), png.begin () + 50), "Decoding with WIC as stb_image failed with:", "truncated PNG" },
    { L"pd_cut.jpg",     bytes_t (jpeg.begin (), jpeg.begin () + 30), "Using WIC decoder...", "truncated JPEG" },
    { L"pd_cut.dds",     bytes_t (dds.begin (), dds.begin () + 160), "Using DDS decoder...", "truncated DDS" },
    { L"pd_cut.hdr",     bytes_t (hdr.begin (), hdr.begin () + hdr.size () / 2), "Using Radiance HDR decoder...", "truncated Radiance" },
    { L"pd_rle.hdr",     rle, "[Image Processing] Could not read the Radiance HDR file", "an RLE run past its line" },
    { L"pd_huge.dds",    Dds (65536, 65536, 17, 28, 52), "Using DDS decoder...", "65536 x 65536, 17 mips, 200 bytes" },
    { L"pd_slices.dds",  Dds (4, 4, 1, 28, 64, 0x80000000u), "Using DDS decoder...", "2^31 array slices" },
    { L"pd_ihdr.png",    bigIhdr, "more than an image texture can hold (16384 a side)", "IHDR of 10^12 pixels" },
    { L"pd_what.bin",    bytes_t (40, 0x5A), "Failed to detect file type!", "unknown" },
    { L"pd_scene.exr",   bytes_t { 0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0 }, "Using OpenEXR decoder...", "OpenEXR is refused" },
    { L"pd_odd.TGA",     png, "Using WIC decoder...", ".TGA goes to WIC without a signature test" },
  };
  for (const case_s& c : cases)
  {
    ovtest::LogCapture log;
    image_s image;
    const bool ok = Decode (c.name, c.bytes, image);
    EXPECT_TRUE (log.has (c.line)) << c.why << ": " << c.line;
    // The bytes of this case are a PNG under a .TGA name, so whether WIC decodes them is left
    // open. What counts is that the extension alone chose the route, without a detection line.
    if (std::wstring (c.name) != L"pd_odd.TGA")
    {
      EXPECT_FALSE (ok) << c.why;
      EXPECT_EQ (image.srv, nullptr) << c.why;
    }
    else
    {
      EXPECT_FALSE (log.has ("Detected an ")) << c.why;
    }
    Drop (image);
  }

  // A file above 2,147,483,647 bytes (the seam's size) is refused before it is read.
  {
    ovtest::LogCapture log;
    // One byte over 2^31 is 2147483649, the number the log must show. The file on disk is small
    // and sound, so only the reported size can cause the refusal.
    s_decodeFakeSize = 2147483648ull + 1;
    image_s image;
    EXPECT_FALSE (Decode (L"pd_big.png", png, image));
    EXPECT_TRUE (log.has ("[Image Processing] The file is too large to decode (2147483649 bytes)"));
    EXPECT_FALSE (log.has ("Decoding with WIC"));
    s_decodeFakeSize = 0;
  }
  // No device (the shell quit first): no texture, false.
  {
    ID3D11Device* keep = s_decodeDevice;
    // Clears the shared slot through the reference. The pointer is kept and put back, because the
    // later tests and the suite's teardown still need the device.
    s_decodeDevice = nullptr;
    image_s image;
    EXPECT_FALSE (Decode (L"pd_nodev.png", png, image));
    s_decodeDevice = keep;
  }
  // A missing file and a quick preview of a PNG fail before decoding.
  {
    ovtest::LogCapture log;
    image_s image;
    PELA_DecodeRequest request;
    request.path = L"C:\\no\\such\\file.png";
    std::vector<ImGuiToast> toasts;
    // Called directly, since Decode would write the file first and it has to be missing here.
    EXPECT_FALSE (PELA_Image_Decode (request, image, toasts, nullptr));
    EXPECT_TRUE (log.has ("Failed to open file!"));
    PELA_DecodeRequest quick;
    quick.quick_only = quick.thumbnail_only = true;
    quick.thumbnail_size = 128;
    // Forgets the lines of the missing file, so the check below covers just the quick preview.
    log.clear ();
    EXPECT_FALSE (Decode (L"pd_quick.png", png, image, quick));
    EXPECT_FALSE (log.has ("Using stbi decoder..."));
  }
}

TEST_F (PelaDecode, ThumbnailsAndSideThumbnails)
{
  const bytes_t png = Png (300, 200, 8, 200, { PngChunk ("sRGB", { 0 }) });
  {
    PELA_DecodeRequest request;
    request.thumbnail_only = true;
    request.thumbnail_size = 128;
    image_s image;
    ovtest::LogCapture log;
    ASSERT_TRUE (Decode (L"pd_thumb.png", png, image, request));
    // The longer side becomes 128 and the other follows: 200 * 128 / 300 = 85.33, expected as 85.
    EXPECT_EQ (image.width, 128.0f);
    EXPECT_EQ (image.height, 85.0f);
    EXPECT_EQ (image.full_size.x, 300.0f);
    EXPECT_EQ (image.full_size.y, 200.0f);
    EXPECT_TRUE (log.has ("[Image Processing] Made a thumbnail (128x85)"));
    Drop (image);
  }
  // A sideways JPEG (Exif 6, stored 300 x 200): the thumbnail and its full size are upright.
  {
    PELA_DecodeRequest request;
    request.thumbnail_only = true;
    request.thumbnail_size = 128;
    image_s image;
    ovtest::LogCapture log;
    ASSERT_TRUE (Decode (L"pd_thumb6.jpg", WithOrientation (Jpeg (300, 200, DXGI_FORMAT_R8G8B8A8_UNORM), 6), image, request));
    // Turned upright, the stored 300 x 200 is 200 x 300. Its height is now the longer side and
    // becomes 128, and the width is 200 * 128 / 300, again 85.
    EXPECT_EQ (image.width, 85.0f);
    EXPECT_EQ (image.height, 128.0f);
    EXPECT_EQ (image.full_size.x, 200.0f) << "full width and height swapped with the turn";
    EXPECT_EQ (image.full_size.y, 300.0f);
    EXPECT_TRUE (log.has ("[Image Processing] Turned the image upright (Exif orientation 6)"));
    Drop (image);
  }
  {
    PELA_DecodeRequest request;
    request.path = WriteDecodeFile (L"pd_side.png", png);
    // With thumbnail_only left unset and a second record passed, the size applies to the side
    // thumbnail and the main image keeps its full 300 x 200.
    request.thumbnail_size = 128;
    bool ready = false;
    // Sets a local by reference, so the callback has to have run by the time the decode returns,
    // which is when the flag is checked.
    request.on_main_ready = [&] { ready = true; };
    image_s image, thumb;
    std::vector<ImGuiToast> toasts;
    ASSERT_TRUE (PELA_Image_Decode (request, image, toasts, &thumb));
    EXPECT_TRUE (ready);
    EXPECT_EQ (image.width, 300.0f);
    EXPECT_EQ (thumb.width, 128.0f);
    EXPECT_EQ (thumb.full_size.x, 300.0f);
    EXPECT_EQ (thumb.file.path, image.file.path);
    Drop (image);
    Drop (thumb);
  }
}

// The WIC route of the colour source (TIFF, HEIF and JPEG XR take it) on Wine's own PNG
// decoder: a P3 iCCP chunk comes back through the frame's colour contexts as the same
// profile bytes.
TEST (PelaWICColour, AnICCPPngGivesItsProfileThroughTheFrame)
{
  // These tests don't use the fixture, as reading colour contexts needs no device, so they start
  // COM themselves.
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  const bytes_t profile = Profile (_ProfileFromCICP (12, 13));
  const std::wstring path = WriteDecodeFile (L"pd_wic_iccp.png", Png (8, 8, 8, 128, { Iccp (profile) }));
  color_source_s record;
  _ReadWICColor (path, record);
  // A container left null means no colour context was read. That depends on the installed WIC, so
  // the test is skipped, not failed.
  if (record.container == nullptr)
    GTEST_SKIP () << "this WIC gives no colour contexts for a PNG frame";
  EXPECT_STREQ (record.container, "WIC");
  // Fatal, because std::equal below takes its length from the first range and would read past a
  // shorter second one.
  ASSERT_EQ (record.icc_profile.size (), profile.size ());
  EXPECT_TRUE (std::equal (profile.begin (), profile.end (), record.icc_profile.begin ()));
}

// The colour contexts a WIC frame hands out, fed as a frame would (the contexts made by
// the factory, filled by the frame): of several profiles the first is kept, and a JPEG XR
// frame's Exif colour space is read beside a profile or alone.
TEST (PelaWICColour, TheFirstProfileIsKeptAndTheExifColourSpaceIsRead)
{
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* factory = nullptr;
  ASSERT_EQ (CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory)), S_OK);
  const bytes_t p3 = Profile (_ProfileFromCICP (12, 13)), bt2020 = Profile (_ProfileFromCICP (9, 13));
  // If both profiles had the same bytes, the first case could not tell which of them was kept.
  ASSERT_NE (p3, bt2020);
  // A context: a profile's bytes, or (empty) the Exif colour space.
  struct context_s { bytes_t profile; UINT exif = 0; };
  const struct { const char* why; std::vector<context_s> frame; bytes_t icc; uint16_t exif; bool read; } cases [] = {
    { "two profiles: the first",                { { p3 }, { bt2020 } },         p3,       0, true },
    { "a JPEG XR frame's Exif colour space",    { { { }, 2 } },                 { },      2, true },
    { "the Exif colour space, then a profile",  { { { }, 1 }, { bt2020 } },     bt2020,   1, true },
    { "a frame without contexts",               { },                            { },      0, false },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    int asked = 0;
    // Imitates the two-step WIC call: with a count of 0 it only reports how many contexts there
    // are, and with a count it fills the ones handed in.
    const PELA_WICColorContexts frame = [&] (UINT count, IWICColorContext** contexts, UINT* actual) {
      ++asked;
      *actual = UINT (c.frame.size ());
      if (count == 0)
        return S_OK;
      // Bounded by the caller's array as well as by the frame, so neither list is overrun if the
      // two counts differ.
      for (UINT i = 0; i < count && i < c.frame.size (); ++i)
      {
        const context_s& k = c.frame [i];
        const HRESULT hr = k.profile.empty () ? contexts [i]->InitializeFromExifColorSpace (k.exif)
                                              : contexts [i]->InitializeFromMemory (k.profile.data (), UINT (k.profile.size ()));
        if (FAILED (hr))
          return hr;
      }
      return S_OK;
    };
    color_source_s record;
    _ReadWICColorContexts (factory, frame, record);
    // A frame that reports no contexts must not be asked a second time; otherwise one call gets
    // the number and one fills them.
    EXPECT_EQ (asked, c.frame.empty () ? 1 : 2);
    EXPECT_EQ (record.container != nullptr, c.read);
    if (c.read)
    {
      EXPECT_STREQ (record.container, "WIC");
    }
    // When no profile was in the frame, the expected bytes are empty, so this also checks that an
    // Exif colour space alone leaves the profile unset.
    EXPECT_EQ (bytes_t (record.icc_profile.begin (), record.icc_profile.end ()), c.icc);
    EXPECT_EQ (record.exif_color_space, c.exif);
  }
  factory->Release ();
}

// The image store decodes one file several ways at once (a quick preview, the image with
// its side thumbnail, a strip thumbnail) while the neighbours are decoded too.  Hostile
// and damaged files decoded at once from many threads fail cleanly, each on its own, and
// a sound neighbour among them still decodes every time.
TEST_F (PelaDecode, HostileFilesDecodedAtOnceFailEachOnItsOwn)
{
  const bytes_t png = Png (64, 48, 8, 128, { PngChunk ("sRGB", { 0 }) });
  struct file_s { const wchar_t* name; bytes_t bytes; bool decodes; };
  const file_s files [] = {
    { L"pd_mt_huge.dds", Dds (65536, 65536, 17, 28, 52), false },
    { L"pd_mt_slices.dds", Dds (4, 4, 1, 28, 64, 0x80000000u), false },
    { L"pd_mt_cut.png", bytes_t (png.begin (), png.begin () + 60), false },
    { L"pd_mt_empty.png", bytes_t (), false },
    { L"pd_mt_good.png", png, true },
  };
  // One row per kind of request: edge, only and quick are copied into the request, and side
  // decides whether a second record is passed.
  struct ask_s { const char* what; uint64_t edge; bool only, quick, side; };
  const ask_s asks [] = {
    { "a quick preview", 4096, true, true, false },
    { "the image with its side thumbnail", 128, false, false, true },
    { "a strip thumbnail", 128, true, false, false },
    { "the image alone", 0, false, false, false },
  };
  // The files are written once before any thread starts, so no thread can read one while it is
  // being rewritten.
  std::vector<std::wstring> paths;
  for (const file_s& f : files)
    paths.push_back (WriteDecodeFile (f.name, f.bytes));

  constexpr int kRounds = 6;
  struct outcome_s { size_t file = 0, ask = 0; bool ok = false, srv = false, thumb = false; };
  // 6 rounds of 5 files and 4 requests make 120 threads. The results are sized beforehand and each
  // thread writes its own element, so no lock is needed and nothing is moved under a running
  // thread.
  std::vector<outcome_s> outcomes (kRounds * std::size (files) * std::size (asks));
  std::vector<std::thread> threads;
  size_t slot = 0;
  for (int round = 0; round < kRounds; ++round)
    for (size_t f = 0; f < std::size (files); ++f)
      for (size_t a = 0; a < std::size (asks); ++a, ++slot)
        threads.emplace_back ([&, f, a, slot] {
          // COM is set up per thread, and CoUninitialize may only answer a call that succeeded.
          // The records are dropped before it, while COM is still up on this thread.
          const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
          PELA_DecodeRequest request;
          request.path           = paths [f];
          request.thumbnail_size = asks [a].edge;
          request.thumbnail_only = asks [a].only;
          request.quick_only     = asks [a].quick;
          image_s image, side;
          std::vector<ImGuiToast> toasts;
          outcome_s& o = outcomes [slot];
          o.file  = f;
          o.ask   = a;
          o.ok    = PELA_Image_Decode (request, image, toasts, asks [a].side ? &side : nullptr);
          o.srv   = image.srv != nullptr;
          o.thumb = side.srv != nullptr;
          Drop (image);
          Drop (side);
          if (SUCCEEDED (com))
            CoUninitialize ();
        });
  // The threads refer to locals of this function, so all must end before it goes on. Joining also
  // makes their results readable here, where they are checked on one thread.
  for (std::thread& t : threads)
    t.join ();

  for (const outcome_s& o : outcomes)
  {
    const file_s& f = files [o.file];
    const ask_s&  a = asks [o.ask];
    SCOPED_TRACE (::testing::Message () << "file " << o.file << ", " << a.what);
    // A PNG has no quick path: its preview is refused before decoding.
    const bool want = f.decodes && ! a.quick;
    // Of the 24 decodes of the good file the 6 quick previews fail and 18 succeed, 6 of those with
    // a side thumbnail. The damaged files must give false and no view for each request.
    EXPECT_EQ (o.ok, want);
    EXPECT_EQ (o.srv, want);
    EXPECT_EQ (o.thumb, want && a.side);
  }
}

// A 32-bit viewer runs out of address space long before the machine runs out of memory.
// With all but a margin of it taken, hostile files are still refused without a crash, and
// a small sound image still decodes.  A 64-bit process cannot be filled this way.
TEST_F (PelaDecode, HostileFilesAreRefusedWithLittleAddressSpaceLeft)
{
  if (sizeof (void*) != 4)
    GTEST_SKIP () << "the address space of a 64-bit process cannot be filled";
  const bytes_t png = Png (64, 48, 8, 128, { PngChunk ("sRGB", { 0 }) });
  struct file_s { const wchar_t* name; bytes_t bytes; bool decodes; };
  // 16384 a side is within the texture limit, so that DDS is not refused for its dimensions, yet
  // its top level alone claims 16384 * 16384 * 4 bytes = 1 GiB.
  const file_s files [] = {
    { L"pd_as_huge.dds", Dds (65536, 65536, 17, 28, 52), false },
    { L"pd_as_big.dds", Dds (16384, 16384, 15, 28, 52), false },
    { L"pd_as_cut.png", bytes_t (png.begin (), png.begin () + 60), false },
    { L"pd_as_empty.png", bytes_t (), false },
    { L"pd_as_good.png", png, true },
  };
  // Files and paths are made before the address space is taken, so this work doesn't draw on the
  // margin meant for the decoder.
  std::vector<std::wstring> paths;
  for (const file_s& f : files)
    paths.push_back (WriteDecodeFile (f.name, f.bytes));

  // Reserve 1 MiB blocks until none is left, then give back a margin for the decoder.
  constexpr size_t kBlock = 1 << 20, kMarginBlocks = 160;
  std::vector<void*> taken;
  // Reserving without committing uses up addresses but almost no memory. Blocks of 1 MiB also fill
  // the smaller gaps that one large reservation would miss.
  for (void* p; (p = VirtualAlloc (nullptr, kBlock, MEM_RESERVE, PAGE_NOACCESS)) != nullptr;)
    taken.push_back (p);
  // Guards the loop below, which would otherwise pop from an empty list.
  ASSERT_GT (taken.size (), kMarginBlocks);
  // Gives back 160 blocks, 160 MiB in all, latest first. They need not lie next to each other, so
  // a large single allocation can fail even below that total. MEM_RELEASE requires a size of 0.
  for (size_t i = 0; i < kMarginBlocks; ++i, taken.pop_back ())
    VirtualFree (taken.back (), 0, MEM_RELEASE);

  for (const file_s& f : files)
  {
    PELA_DecodeRequest request;
    request.path           = paths [size_t (&f - files)];
    request.thumbnail_size = 128;
    image_s image, side;
    std::vector<ImGuiToast> toasts;
    const bool ok = PELA_Image_Decode (request, image, toasts, &side);
    EXPECT_EQ (ok, f.decodes) << "file " << (&f - files);
    EXPECT_EQ (image.srv != nullptr, f.decodes) << "file " << (&f - files);
    Drop (image);
    Drop (side);
  }
  // A file of 1.5 GB (as the size seam tells) cannot be read whole: refused, not a crash.
  {
    ovtest::LogCapture log;
    // 1.5 GB is under the 2147483647-byte limit, so the size check lets it through and the refusal
    // comes from the buffer that cannot be allocated.
    s_decodeFakeSize = 1500000000ull;
    image_s image;
    EXPECT_FALSE (Decode (L"pd_as_large.png", png, image));
    EXPECT_TRUE (log.has ("Out of memory reading ") && log.has ("pd_as_large.png (1500000000 bytes)"));
    s_decodeFakeSize = 0;
  }
  // Returns the remaining blocks, so tests that run later in this process have their address space
  // back.
  for (void* p : taken)
    VirtualFree (p, 0, MEM_RELEASE);
}
