// The SDR and HDR savers: container by extension, the pixels each container gets, the PQ
// JPEG file, and the failures, read back from the files written (WIC under Wine).
#include <gtest/gtest.h>

#include "output/pela_codecs.h"
#include "output/pela_hdr_jpeg.h"
#include "output/pela_icc_embed.h"
#include "output/pela_image_save.h"
#include "pela_saved_files.h"
#include "output/pela_tonemap.h"
#include "harness/log_capture.h"
#include "utility/ov_image/ov_image_ops.h"
#include "harness/ov_image_test_util.h"

#include <cmath>

using namespace pela_saved;
using ovimgtest::MakeImage;
using DirectX::XMVECTOR;

namespace
{
  // What the WIC seam was handed.
  struct wic_call_s
  {
    int                 calls = 0;
    uint32_t            flags = 0;
    GUID                container {};
    bool                hasTarget = false;
    GUID                target {};
    DXGI_FORMAT         format = DXGI_FORMAT_UNKNOWN;
    std::vector<XMVECTOR> pixels;
  };
  // Shared by the recorder and the tests. A further WIC save overwrites it, so the checks on one
  // save have to come before the next save.
  wic_call_s g_wic;

  // Stands in for the WIC encoder: it notes its arguments and reports success without writing a
  // file. The pixels and the target GUID are copied, so the tests can look at them after the saver
  // has returned and its image is gone.
  HRESULT RecordWIC (const DirectX::Image& image, DirectX::WIC_FLAGS flags, const GUID& container, const wchar_t*,
                     const GUID* target)
  {
    ++g_wic.calls;
    g_wic.flags     = uint32_t (flags);
    g_wic.container = container;
    // Kept apart from the GUID so that a null target can be told from a zero one.
    g_wic.hasTarget = target != nullptr;
    g_wic.target    = target != nullptr ? *target : GUID {};
    g_wic.format    = image.format;
    g_wic.pixels    = ovimgtest::ReadPixels (image);
    return S_OK;
  }
  const PELA_ImageSaveWIC_s kRecorder = { RecordWIC };

  // Installs the recorder for one scope. The constructor clears the old record before it hooks in,
  // and the destructor unhooks even when an ASSERT leaves the test early, so later tests do not
  // reach the recorder.
  struct RecordingWIC
  {
    RecordingWIC (void) { g_wic = wic_call_s (); PELA_Image_SetWICSaver (&kRecorder); }
    ~RecordingWIC (void) { PELA_Image_SetWICSaver (nullptr); }
  };

  // The offset is in bytes, not samples, so the green sample of a 48-bit pixel is at 2. memcpy
  // avoids an unaligned read from the byte buffer.
  uint16_t U16 (const decoded_s& d, size_t offset) { uint16_t v; std::memcpy (&v, d.pixels.data () + offset, 2); return v; }

  // Linear colours in which 1.0 is 80 nits, so the set runs from black to 1600 nits, above SDR
  // white.
  const XMVECTOR kOpaque [4] = { { 0.5f, 0.25f, 1.0f, 1.0f }, { 4.0f, 2.0f, 1.0f, 1.0f }, { 0, 0, 0, 1 }, { 20, 20, 20, 1 } };
  // A 2 x 2 half-float image. The argument is the alpha of the last pixel, (1, 1), alone, so
  // anything below 1 gives an image with exactly one pixel that is not opaque.
  DirectX::ScratchImage Float (float alpha3 = 1.0f)
  {
    std::vector<XMVECTOR> px (kOpaque, kOpaque + 4);
    px [3].w = alpha3;
    return MakeImage (DXGI_FORMAT_R16G16B16A16_FLOAT, 2, 2, px);
  }
}

// The two lookups ignore case but do not accept the same names: .hdp is JPEG XR for SDR and
// nothing for HDR, while .jxl is the reverse, an HDR container only.
TEST (PelaImageSave, ContainersByExtension)
{
  struct sdr_s { const wchar_t* ext; PELA_SDRContainer_e c; };
  for (const sdr_s& s : std::initializer_list<sdr_s> {
         { L".JPEG", PELA_SDRContainer_e::JPEG }, { L".jpg", PELA_SDRContainer_e::JPEG }, { L".png", PELA_SDRContainer_e::PNG },
         { L".apng", PELA_SDRContainer_e::PNG }, { L".bmp", PELA_SDRContainer_e::BMP }, { L".tif", PELA_SDRContainer_e::TIFF },
         { L".TIFF", PELA_SDRContainer_e::TIFF }, { L".hdp", PELA_SDRContainer_e::JPEGXR }, { L".jxr", PELA_SDRContainer_e::JPEGXR },
         { L".avif", PELA_SDRContainer_e::AVIF }, { L".exr", PELA_SDRContainer_e::None }, { L".jxl", PELA_SDRContainer_e::None } })
    EXPECT_EQ (PELA_Image_SDRContainerFor (s.ext), s.c) << std::string (s.ext, s.ext + wcslen (s.ext));

  struct hdr_s { const wchar_t* ext; PELA_HDRContainer_e c; };
  for (const hdr_s& h : std::initializer_list<hdr_s> {
         { L".JXR", PELA_HDRContainer_e::JPEGXR }, { L".hdr", PELA_HDRContainer_e::Radiance }, { L".jpeg", PELA_HDRContainer_e::JPEG },
         { L".png", PELA_HDRContainer_e::PNG }, { L".jxl", PELA_HDRContainer_e::JXL }, { L".avif", PELA_HDRContainer_e::AVIF },
         { L".hdp", PELA_HDRContainer_e::None }, { L".exr", PELA_HDRContainer_e::None }, { L".tif", PELA_HDRContainer_e::None } })
    EXPECT_EQ (PELA_Image_HDRContainerFor (h.ext), h.c) << std::string (h.ext, h.ext + wcslen (h.ext));

  // The dot belongs to a folder here, so the search for an extension must not go back past the
  // last separator.
  EXPECT_EQ (PELA_Image_PathExtension (L"C:\\shots\\a.b\\image"), L"");
  // With several dots, the last one counts.
  EXPECT_EQ (PELA_Image_PathExtension (L"C:\\shots\\image.tar.png"), L".png");
  EXPECT_EQ (PELA_Image_PathExtension (L"image"), L"");
}

TEST (PelaImageSave, SdrFilesReadBack)
{
  ovtest::TempDir dir (L"pela_save_sdr");
  const DirectX::ScratchImage rgba8 = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 2, 1, { { 1, 0, 0, 1 }, { 0, 0, 1, 1 } });

  // The written name differs from the requested one where there is no extension: "c" has to arrive
  // as "c.png".
  struct case_s { const wchar_t* name; const wchar_t* written; GUID container; };
  const case_s cases [] = {
    { L"a.JPEG", L"a.JPEG", GUID_ContainerFormatJpeg }, { L"b.jpg", L"b.jpg", GUID_ContainerFormatJpeg },
    { L"c", L"c.png", GUID_ContainerFormatPng },        { L"d.tif", L"d.tif", GUID_ContainerFormatTiff },
    { L"e.tiff", L"e.tiff", GUID_ContainerFormatTiff }, { L"f.apng", L"f.apng", GUID_ContainerFormatPng },
    { L"g.bmp", L"g.bmp", GUID_ContainerFormatBmp },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (std::string (c.name, c.name + wcslen (c.name)));
    ASSERT_EQ (PELA_Image_SaveToDisk_SDR (*rgba8.GetImages (), (dir / c.name).c_str (), false), S_OK);
    // The container is taken from the decoded file, not from its name, so a PNG written under a
    // .jpg name would fail.
    const decoded_s d = Decode (ReadBytes (dir / c.written));
    ASSERT_EQ (d.hr, S_OK);
    EXPECT_TRUE (IsEqualGUID (d.container, c.container));
    EXPECT_EQ (d.width, 2u);
  }
  EXPECT_TRUE (IsEqualGUID (Decode (ReadBytes (dir / L"b.jpg")).format, GUID_WICPixelFormat24bppBGR));

  // An extension without an SDR container is refused, and no empty file may be left behind.
  EXPECT_EQ (PELA_Image_SaveToDisk_SDR (*rgba8.GetImages (), (dir / L"h.exr").c_str ()), E_UNEXPECTED);
  EXPECT_FALSE (Exists (dir / L"h.exr"));

  // A path of 300 characters: a range error, never a shortened name.
  const std::wstring longPath = dir.path () + L"\\" + std::wstring (300 - dir.path ().size () - 5, L'x') + L".png";
  // The 5 subtracted above stands for the backslash and the four characters of ".png". This check
  // keeps the test honest whatever the length of the temporary folder.
  ASSERT_EQ (longPath.size (), 300u);
  EXPECT_EQ (PELA_Image_SaveToDisk_SDR (*rgba8.GetImages (), longPath.c_str ()), HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ (PELA_Image_SaveToDisk_HDR (*Float ().GetImages (), longPath.c_str ()), HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE));

  // This part runs only where the AVIF codec is absent; with the codec present, nothing is checked
  // for .avif here.
  if (! isAVIFCodecAvailable ())
  {
    EXPECT_EQ (PELA_Image_SaveToDisk_SDR (*rgba8.GetImages (), (dir / L"i.avif").c_str ()), E_NOTIMPL);
    EXPECT_FALSE (Exists (dir / L"i.avif"));
  }
}

TEST (PelaImageSave, SdrDeepSourcesAreSRGBEncoded)
{
  ovtest::TempDir dir (L"pela_save_deep");
  const DirectX::ScratchImage deep = MakeImage (DXGI_FORMAT_R16G16B16A16_UNORM, 1, 1, { { 0.5f, 0.0f, 1.0f, 0.5f } });
  // The sRGB curve for linear 0.5: 0.5 to the power 1/2.4 is 0.7492, times 1.055 less 0.055 gives
  // 0.7354. A saver that copied the samples without encoding them would store about 0.5 instead.
  const float encoded = 1.055f * std::pow (0.5f, 1.0f / 2.4f) - 0.055f;   // 0.7354

  // PNG: 16-bit sRGB samples, 48bppRGB (no alpha even though there is some).
  ASSERT_EQ (PELA_Image_SaveToDisk_SDR (*deep.GetImages (), (dir / L"deep.png").c_str ()), S_OK);
  const decoded_s png = Decode (ReadBytes (dir / L"deep.png"));
  ASSERT_EQ (png.hr, S_OK);
  EXPECT_TRUE (IsEqualGUID (png.format, GUID_WICPixelFormat48bppRGB));
  // 0.7354 x 65535 is about 48192. One step of tolerance allows for rounding, as 0.5 itself has no
  // exact 16-bit value. Offsets 0, 2 and 4 are red, green and blue.
  EXPECT_NEAR (U16 (png, 0), encoded * 65535.0f, 1.0f);
  EXPECT_EQ (U16 (png, 2), 0);
  EXPECT_EQ (U16 (png, 4), 65535);

  // BMP: 8-bit sRGB.
  ASSERT_EQ (PELA_Image_SaveToDisk_SDR (*deep.GetImages (), (dir / L"deep.bmp").c_str ()), S_OK);
  const decoded_s bmp = Decode (ReadBytes (dir / L"deep.bmp"));
  ASSERT_EQ (bmp.hr, S_OK);
  // 0.7354 x 255 is 187.5, which rounds to 188. Red is the third byte, and the blue of 1.0 is the
  // first.
  EXPECT_EQ (bmp.pixels [2], uint8_t (std::lround (encoded * 255.0f)));   // B, G, R order
  EXPECT_EQ (bmp.pixels [0], 255);
}

TEST (PelaImageSave, SdrFloatSourcesAreToneMapped)
{
  ovtest::TempDir dir (L"pela_save_float");

  // With a transparent pixel, PNG keeps alpha (32bppBGRA).
  const DirectX::ScratchImage clear = Float (0.0f);
  ASSERT_EQ (PELA_Image_SaveToDisk_SDR (*clear.GetImages (), (dir / L"alpha.png").c_str ()), S_OK);
  const decoded_s alpha = Decode (ReadBytes (dir / L"alpha.png"));
  ASSERT_EQ (alpha.hr, S_OK);
  EXPECT_TRUE (IsEqualGUID (alpha.format, GUID_WICPixelFormat32bppBGRA));
  // One stride leads to the second row, 4 bytes skip its first pixel, and 3 more reach alpha in B,
  // G, R, A order.
  EXPECT_EQ (alpha.pixels [alpha.stride + 7], 0);     // pixel (1, 1)
  EXPECT_EQ (alpha.pixels [3], 255);

  // An image within SDR white is still tone-mapped (the plain mapper only divides it).
  const DirectX::ScratchImage dim = MakeImage (DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 1, { { 1.0f, 1.0f, 1.0f, 1.0f } });
  // 1.0 is 80 nits, well under the 203 nits of SDR white, so a saver that skipped tone mapping for
  // images without highlights would be noticed here.
  ASSERT_EQ (PELA_Image_SaveToDisk_SDR (*dim.GetImages (), (dir / L"dim.png").c_str ()), S_OK);
  const decoded_s saved = Decode (ReadBytes (dir / L"dim.png"));
  ASSERT_EQ (saved.hr, S_OK);
  DirectX::ScratchImage mapped, plain;
  // The expected byte comes from the tone mapper called directly with the current settings, so the
  // comparison follows whichever mapper is configured.
  ASSERT_EQ (PELA_Image_TonemapForSDRSave (*dim.GetImages (), mapped, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, PELA_ToneMap_CurrentSettings ()), S_OK);
  ASSERT_EQ (PELA_Image_TonemapToSDR (*dim.GetImages (), plain, 0.0f, 203.0f), S_OK);
  EXPECT_EQ (saved.pixels [0], mapped.GetImages ()->pixels [0]);
  // Without this check, the equality above could also hold for a saver that used the plain mapper.
  EXPECT_NE (mapped.GetImages ()->pixels [0], plain.GetImages ()->pixels [0]);
}

TEST (PelaImageSave, JpegXrGetsTenBitsWhenOpaque)
{
  // With the recorder in place, the test does not depend on the system having a JPEG XR encoder,
  // and it sees the arguments that a finished file would not show.
  RecordingWIC recording;
  ovtest::TempDir dir (L"pela_save_jxr");

  // Opaque float: linear BGR101010 with the sRGB mark added to the dither flag.
  ASSERT_EQ (PELA_Image_SaveToDisk_SDR (*Float ().GetImages (), (dir / L"a.jxr").c_str ()), S_OK);
  EXPECT_EQ (g_wic.flags, 0x20040u);
  EXPECT_TRUE (IsEqualGUID (g_wic.container, GUID_ContainerFormatWmp));
  // The target names the layout wanted in the file and the format below the layout of the image
  // handed over, so the two are checked separately.
  EXPECT_TRUE (IsEqualGUID (g_wic.target, GUID_WICPixelFormat32bppBGR101010));
  EXPECT_EQ (g_wic.format, DXGI_FORMAT_R10G10B10A2_UNORM);
  DirectX::ScratchImage linear;
  // The same source and settings go through the tone mapper directly, in the same format, so the
  // samples must match exactly and not just closely.
  ASSERT_EQ (PELA_Image_TonemapForSDRSave (*Float ().GetImages (), linear, DXGI_FORMAT_R10G10B10A2_UNORM, PELA_ToneMap_CurrentSettings ()), S_OK);
  const auto expect = ovimgtest::ReadPixels (*linear.GetImages ());
  // The loop indexes both lists, so a difference in size has to end the test first.
  ASSERT_EQ (g_wic.pixels.size (), expect.size ());
  for (size_t i = 0; i < expect.size (); ++i)
    EXPECT_EQ (g_wic.pixels [i].x, expect [i].x);

  // Any transparent pixel: 8-bit BGRA, no flags.
  ASSERT_EQ (PELA_Image_SaveToDisk_SDR (*Float (0.5f).GetImages (), (dir / L"b.hdp").c_str ()), S_OK);
  // These values also show that the record was replaced, since the save before left other flags
  // and another format.
  EXPECT_EQ (g_wic.flags, 0u);
  EXPECT_TRUE (IsEqualGUID (g_wic.target, GUID_WICPixelFormat32bppBGRA));
  EXPECT_EQ (g_wic.format, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);

  // HDR JPEG XR: the source as it is, no flags, no target format.
  ASSERT_EQ (PELA_Image_SaveToDisk_HDR (*Float ().GetImages (), (dir / L"c.jxr").c_str ()), S_OK);
  EXPECT_EQ (g_wic.flags, 0u);
  // A null target leaves the choice of pixel format to WIC.
  EXPECT_FALSE (g_wic.hasTarget);
  EXPECT_EQ (g_wic.format, DXGI_FORMAT_R16G16B16A16_FLOAT);
}

// No recorder is installed here, so the call goes through to the real WIC.
TEST (PelaImageSave, JpegXrThroughWICReturnsItsResult)
{
  // Whether or not the system has the encoder, the saver returns what WIC answered, and a
  // failure leaves no file.
  ovtest::TempDir dir (L"pela_save_jxr_wic");
  const HRESULT hr = PELA_Image_SaveToDisk_HDR (*Float ().GetImages (), (dir / L"real.jxr").c_str ());
  // Success and the presence of the file have to agree, which makes the check valid with or
  // without an encoder.
  EXPECT_EQ (SUCCEEDED (hr), Exists (dir / L"real.jxr")) << std::hex << hr;
  // The temporary name must be gone after success and failure alike.
  EXPECT_FALSE (Exists (dir / L"real.jxr.tmp"));
}

TEST (PelaImageSave, HdrDispatchAndRefusals)
{
  ovtest::TempDir dir (L"pela_save_hdr");
  ovtest::LogCapture log;

  // An SDR source is refused before the extension is looked at.
  const DirectX::ScratchImage rgba8 = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, { { 1, 1, 1, 1 } });
  // The extension is unknown too, and alone would give E_UNEXPECTED as in the loop below.
  // E_NOTIMPL therefore shows that the format is checked first.
  EXPECT_EQ (PELA_Image_SaveToDisk_HDR (*rgba8.GetImages (), (dir / L"x.exr").c_str ()), E_NOTIMPL);
  // 28 is the numeric value of DXGI_FORMAT_R8G8B8A8_UNORM.
  EXPECT_TRUE (log.has ("Unsupported HDR image format: 28"));

  for (const wchar_t* ext : { L".hdp", L".exr" })
  {
    // Cleared so that each extension has to produce its own log line.
    log.clear ();
    EXPECT_EQ (PELA_Image_SaveToDisk_HDR (*Float ().GetImages (), (dir / (std::wstring (L"y") + ext)).c_str ()), E_UNEXPECTED);
    const std::string e (ext, ext + wcslen (ext));
    EXPECT_TRUE (log.has ("Unknown encoder format for file extension '" + e + "'")) << e;
  }

  // Radiance.
  ASSERT_EQ (PELA_Image_SaveToDisk_HDR (*Float ().GetImages (), (dir / L"scene.HDR").c_str ()), S_OK);
  // rfind with position 0 can match only at the start, so 0 means that the file begins with the
  // Radiance signature.
  EXPECT_EQ (ovtest::ReadFileText (dir / L"scene.HDR").rfind ("#?RADIANCE", 0), 0u);

  // The codec libraries: unavailable means E_NOTIMPL and no file.
  if (! isJXLDecoderAvailable ())
  {
    EXPECT_EQ (PELA_Image_SaveToDisk_HDR (*Float ().GetImages (), (dir / L"z.jxl").c_str ()), E_NOTIMPL);
    EXPECT_FALSE (Exists (dir / L"z.jxl"));
  }
  if (! isAVIFCodecAvailable ())
  {
    EXPECT_EQ (PELA_Image_SaveToDisk_HDR (*Float ().GetImages (), (dir / L"z.avif").c_str ()), E_NOTIMPL);
    EXPECT_FALSE (Exists (dir / L"z.avif"));
  }
}

namespace
{
  // The bytes that HandBack returns as its encoder output; a test sets them before it saves.
  std::vector<uint8_t> g_encoded;
  // Ignores the image and copies g_encoded into the blob, which lets a test choose the exact JPEG
  // structure that the profile is inserted into.
  HRESULT HandBack (const DirectX::Image&, DirectX::Blob& blob)
  {
    if (FAILED (blob.Initialize (g_encoded.size ())))
      return E_OUTOFMEMORY;
    std::memcpy (blob.GetBufferPointer (), g_encoded.data (), g_encoded.size ());
    return S_OK;
  }
  const PELA_HDR_JPEGEncoder_s kHandBack = { HandBack };
}

TEST (PelaImageSave, PqJpegFile)
{
  ovtest::TempDir dir (L"pela_save_pqjpeg");
  const auto   icc = PELA_HDR_PQProfileICC ();
  // 0x1108 is 4360: two length bytes, 14 of signature and numbering, and a 4344-byte profile. With
  // the two marker bytes the segment is 4362 long.
  bytes_t      segment = { 0xFF, 0xE2, 0x11, 0x08, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1 };
  segment.insert (segment.end (), icc.begin (), icc.end ());
  ASSERT_EQ (segment.size (), 4362u);

  // WIC's JPEG: the profile segment right after the leading APP0/APP1 ones.
  ASSERT_EQ (PELA_Image_SaveToDisk_HDR (*Float (0.5f).GetImages (), (dir / L"hdr.jpg").c_str ()), S_OK);
  const bytes_t file = ReadBytes (dir / L"hdr.jpg");
  ASSERT_GT (file.size (), 6u);
  // Starts after SOI and steps over the APP0 and APP1 segments, however many WIC wrote, to the
  // place where the profile has to begin.
  size_t pos = 2;
  while (file [pos] == 0xFF && (file [pos + 1] == 0xE0 || file [pos + 1] == 0xE1))
    pos += 2 + ((size_t (file [pos + 2]) << 8) | file [pos + 3]);
  EXPECT_EQ (bytes_t (file.begin () + pos, file.begin () + pos + segment.size ()), segment);
  const decoded_s d = Decode (file);
  ASSERT_EQ (d.hr, S_OK);
  EXPECT_TRUE (IsEqualGUID (d.format, GUID_WICPixelFormat24bppBGR));   // no alpha
  EXPECT_EQ (d.width, 2u);

  // An encoder output without APP0: right after SOI.
  g_encoded = { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xD9 };
  // The encoder is a global hook and stays in place for both saves below, until it is reset.
  PELA_HDR_SetJPEGEncoder (&kHandBack);
  EXPECT_EQ (PELA_HDR_SaveJPEGToDisk (*Float ().GetImages (), (dir / L"bare.jpg").c_str ()), S_OK);
  const bytes_t bare = ReadBytes (dir / L"bare.jpg");
  // The expected file is SOI, the profile segment, then the encoder's bytes from offset 2 on,
  // unchanged.
  bytes_t expect = { 0xFF, 0xD8 };
  expect.insert (expect.end (), segment.begin (), segment.end ());
  expect.insert (expect.end (), g_encoded.begin () + 2, g_encoded.end ());
  EXPECT_EQ (bare, expect);

  // An APP0 length below 2: E_FAIL, the log line, and the old file left.
  ovtest::LogCapture log;
  // A segment length includes its own two bytes, so 1 cannot be stepped over and no place for the
  // profile can be found.
  g_encoded = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9 };
  EXPECT_EQ (PELA_HDR_SaveJPEGToDisk (*Float ().GetImages (), (dir / L"bare.jpg").c_str ()), E_FAIL);
  // Reset before the last save, which then runs with the default encoder, as do the tests that
  // follow.
  PELA_HDR_SetJPEGEncoder (nullptr);
  EXPECT_TRUE (log.has ("Could not add the ICC profile to the HDR JPEG"));
  EXPECT_EQ (ReadBytes (dir / L"bare.jpg"), expect);

  // A folder that does not exist: the file cannot be created.
  EXPECT_EQ (PELA_HDR_SaveJPEGToDisk (*Float ().GetImages (), (dir / L"no\\such\\x.jpg").c_str ()), E_ACCESSDENIED);
}
