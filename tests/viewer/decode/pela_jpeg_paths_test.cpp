// The WIC decoder's JPEG paths (scaled WIC decode, DC preview gates, stb_image with its
// CMYK request, the CMYK conversions) and the wide-gamut SDR save, on files made here.
#include <gtest/gtest.h>

#include "decode/pela_jpeg_paths.h"
#include "decode/pela_png_reader.h"
#include "decode/pela_scrgb.h"
#include "output/pela_wide_gamut_save.h"

#include "harness/log_capture.h"
#include "pela_cmyk_profile.h"
#include "output/pela_image_save.h"
#include "pela_jpeg_builder.h"

#include <utility/ov_image/ov_image.h>
#include <utility/ov_utility/naro_replace_file.h>

#include <objbase.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace pela_test;

namespace
{
  bytes_t BaselineJpeg (size_t w, size_t h)
  {
    DirectX::ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1), S_OK);
    std::memset (img.GetPixels (), 0x80, img.GetPixelsSize ());
    DirectX::Blob blob;
    EXPECT_EQ (DirectX::SaveToWICMemory (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob), S_OK);
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (b, b + blob.GetBufferSize ());
  }

  std::wstring TempDir (void)
  {
    wchar_t dir [MAX_PATH];
    GetTempPathW (MAX_PATH, dir);
    return dir;
  }

  std::wstring s_profilePath;
  std::wstring ProfilePath (void) { return s_profilePath; }
  const pela_cmyk_profile_source_s kTestProfile = { ProfilePath };

  // The system CMYK profile for a test: a file of profile bytes, or none.
  struct system_profile_s
  {
    explicit system_profile_s (const bytes_t& profile)
    {
      s_profilePath = TempDir () + L"pjp_cmyk.icm";
      DeleteFileW (s_profilePath.c_str ());
      if (! profile.empty ())
        std::ofstream (s_profilePath.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (profile.data ()),
                                                                       std::streamsize (profile.size ()));
      PELA_SetCMYKProfileSource (&kTestProfile);
    }
    ~system_profile_s (void)
    {
      PELA_SetCMYKProfileSource (nullptr);
      DeleteFileW (s_profilePath.c_str ());
    }
  };

  progressive_jpeg_s CMYKJpeg (int adobe, std::vector<int> samples)
  {
    progressive_jpeg_s j;
    j.width = j.height = 16;
    j.jfif = false;
    j.adobe = adobe;
    j.components = { { 1, 1, 1, 0 }, { 2, 1, 1, 0 }, { 3, 1, 1, 0 }, { 4, 1, 1, 0 } };
    j.level = [samples] (size_t b) { return int32_t (samples [b % 4] - 128); };
    return j;
  }

  class PelaJpegPaths : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite (void) { CoInitializeEx (nullptr, COINIT_MULTITHREADED); }
  };
}

TEST_F (PelaJpegPaths, ScaledWICDecode)
{
  {
    const bytes_t jpeg = BaselineJpeg (3000, 2000);
    DirectX::ScratchImage out;
    DirectX::TexMetadata  meta;
    ImVec2 full (0, 0);
    ASSERT_EQ (_LoadScaledWIC (jpeg.data (), jpeg.size (), 128, &meta, out, full), S_OK);
    EXPECT_EQ (meta.width, 128u);
    EXPECT_EQ (meta.height, 85u);
    EXPECT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ (full.x, 3000.0f);
    EXPECT_EQ (full.y, 2000.0f);
  }
  {
    const bytes_t jpeg = BaselineJpeg (100, 80);
    DirectX::ScratchImage out;
    ImVec2 full (0, 0);
    EXPECT_EQ (_LoadScaledWIC (jpeg.data (), jpeg.size (), 128, nullptr, out, full), E_FAIL);
    EXPECT_EQ (out.GetImageCount (), 0u);
    EXPECT_EQ (full.x, 100.0f);
    const uint8_t one = 0;
    EXPECT_EQ (_LoadScaledWIC (nullptr, 10, 128, nullptr, out, full), E_INVALIDARG);
    EXPECT_EQ (_LoadScaledWIC (&one, 0, 128, nullptr, out, full), E_INVALIDARG);
    EXPECT_EQ (_LoadScaledWIC (jpeg.data (), jpeg.size (), 0, nullptr, out, full), E_INVALIDARG);
  }
}

TEST_F (PelaJpegPaths, PreviewGates)
{
  struct case_s { uint16_t w, h; uint64_t edge; HRESULT hr; };
  const case_s cases [] = {
    { 4000, 3000, 0, S_OK },        // 12 MP: a quick preview
    { 3000, 2000, 0, E_FAIL },      // 6 MP: not worth it
    { 3000, 2000, 128, S_OK },      // the preview (375 x 250) covers the edge
    { 3000, 2000, 512, E_FAIL },    // it does not
  };
  for (const case_s& c : cases)
  {
    progressive_jpeg_s j;
    j.width = c.w; j.height = c.h;
    const bytes_t bytes = j.Bytes ();
    DirectX::ScratchImage out;
    ImVec2 full (0, 0);
    color_source_s source;
    EXPECT_EQ (_LoadJPEGPreview (bytes.data (), bytes.size (), c.edge, source, nullptr, out, full), c.hr) << c.w << " " << c.edge;
    if (c.hr == S_OK)
    {
      EXPECT_EQ (out.GetMetadata ().width, size_t ((c.w + 7) / 8));
      EXPECT_EQ (full.x, float (c.w));
      EXPECT_EQ (full.y, float (c.h));
    }
  }
  // A baseline JPEG has no preview.
  const bytes_t baseline = BaselineJpeg (64, 64);
  DirectX::ScratchImage out;
  ImVec2 full (0, 0);
  EXPECT_EQ (_LoadJPEGPreview (baseline.data (), baseline.size (), 0, color_source_s (), nullptr, out, full), E_FAIL);
}

TEST_F (PelaJpegPaths, CMYKConversions)
{
  const bytes_t cmykProfile = CMYKProfile ();
  // Stored (inverted) C, M, Y, K.
  const std::vector<uint8_t> pixel = { 128, 255, 0, 255, 255, 255, 255, 128 };
  {
    // No profile anywhere: the formula, alpha 255, in place.
    system_profile_s none ({ });
    std::vector<uint8_t> px = pixel;
    _ConvertCMYKToSRGB ({ }, px.data (), px.data (), 2);
    EXPECT_EQ (px, (std::vector<uint8_t> { 128, 255, 0, 255, 128, 128, 128, 255 }));
  }
  {
    // The system profile (the seam's), then the image's own over it.
    system_profile_s system (cmykProfile);
    std::vector<uint8_t> out (8);
    _ConvertCMYKToSRGB ({ }, pixel.data (), out.data (), 2);
    EXPECT_NEAR (out [0], 64, 6);   // squared by the profile
    EXPECT_NEAR (out [1], 255, 2);
    EXPECT_EQ (out [3], 255);
    std::vector<uint8_t> formula (8);
    system_profile_s none ({ });
    _ConvertCMYKToSRGB (bytes_t (100, 1), pixel.data (), formula.data (), 2);   // too short: not a profile
    EXPECT_EQ (formula [0], 128);
    _ConvertCMYKToSRGB (cmykProfile, pixel.data (), formula.data (), 2);
    EXPECT_NEAR (formula [0], 64, 6);
  }
  {
    // Blocks of 4096: a count that is not a multiple is converted whole.
    system_profile_s none ({ });
    std::vector<uint8_t> px;
    for (size_t i = 0; i < 4096 * 2 + 7; ++i)
      px.insert (px.end (), { 255, 255, 255, uint8_t (i) });
    _ConvertCMYKToSRGB ({ }, px.data (), px.data (), px.size () / 4);
    EXPECT_EQ (px [4 * (4096 * 2 + 6)], uint8_t ((4096 * 2 + 6) & 255));
    EXPECT_EQ (px [4 * (4096 * 2 + 6) + 3], 255);
  }
}

TEST_F (PelaJpegPaths, ProgressiveThroughStbImage)
{
  {
    progressive_jpeg_s j;
    j.width = 24; j.height = 16;
    j.level = [] (size_t) { return 40; };
    const bytes_t bytes = j.Bytes ();
    ovtest::LogCapture log;
    DirectX::ScratchImage out;
    DirectX::TexMetadata meta;
    ASSERT_EQ (_LoadProgressiveJPEG (bytes.data (), bytes.size (), color_source_s (), &meta, out), S_OK);
    EXPECT_EQ (meta.width, 24u);
    EXPECT_NEAR (out.GetPixels () [0], 168, 2);
    EXPECT_TRUE (log.has ("[Image Processing] Decoded a progressive JPEG (24x16) with stb_image in "));
  }
  {
    // Adobe CMYK: stored samples come back and are converted: by the formula without a
    // profile, through the seam's profile with one; the line says CMYK.
    const bytes_t bytes = CMYKJpeg (0, { 128, 255, 255, 255 }).Bytes ();
    for (bool withProfile : { false, true })
    {
      system_profile_s system (withProfile ? CMYKProfile () : bytes_t ());
      ovtest::LogCapture log;
      DirectX::ScratchImage out;
      ASSERT_EQ (_LoadProgressiveJPEG (bytes.data (), bytes.size (), color_source_s (), nullptr, out), S_OK);
      EXPECT_NEAR (out.GetPixels () [0], withProfile ? 64 : 128, withProfile ? 6 : 2);
      EXPECT_NEAR (out.GetPixels () [1], 255, 2);
      EXPECT_EQ (out.GetPixels () [3], 255);
      EXPECT_TRUE (log.has ("x16, CMYK) with stb_image in ")) << withProfile;
    }
  }
  {
    // The request through the reader: YCCK gives inverted RGB and K; grey clears it.
    const bytes_t ycck = CMYKJpeg (2, { 100, 128, 128, 77 }).Bytes ();
    int w = 0, h = 0;
    bool cmyk = true;
    std::string failure;
    uint8_t* px = PELA_JPEG_DecodeRGBA (ycck.data (), ycck.size (), w, h, cmyk, failure);
    ASSERT_NE (px, nullptr) << failure;
    EXPECT_TRUE (cmyk);
    EXPECT_NEAR (px [0], 155, 2);
    EXPECT_NEAR (px [3], 77, 2);
    PELA_JPEG_Free (px);
    progressive_jpeg_s grey;
    const bytes_t g = grey.Bytes ();
    cmyk = true;
    px = PELA_JPEG_DecodeRGBA (g.data (), g.size (), w, h, cmyk, failure);
    ASSERT_NE (px, nullptr) << failure;
    EXPECT_FALSE (cmyk);
    PELA_JPEG_Free (px);
    // Not asked: the same CMYK image comes back as RGB.
    cmyk = false;
    px = PELA_JPEG_DecodeRGBA (ycck.data (), ycck.size (), w, h, cmyk, failure);
    ASSERT_NE (px, nullptr) << failure;
    EXPECT_FALSE (cmyk);
    EXPECT_EQ (px [3], 255);
    PELA_JPEG_Free (px);
  }
  {
    // A header stb_image reads, data it cannot: the info line, E_FAIL.
    progressive_jpeg_s j;
    bytes_t b = j.Bytes ();
    for (size_t i = 0; i + 6 < b.size (); ++i)
      if (b [i] == 0xFF && b [i + 1] == 0xDA)
      {
        b [i + 5] = 9;       // a scan of a component the frame does not have
        break;
      }
    ovtest::LogCapture log;
    DirectX::ScratchImage out;
    EXPECT_EQ (_LoadProgressiveJPEG (b.data (), b.size (), color_source_s (), nullptr, out), E_FAIL);
    EXPECT_TRUE (log.has ("[Image Processing] stb_image could not decode the progressive JPEG ("));
    EXPECT_TRUE (log.has ("): WIC decodes it"));
    const uint8_t junk [8] = { 1, 2, 3 };
    EXPECT_EQ (_LoadProgressiveJPEG (junk, sizeof junk, color_source_s (), nullptr, out), E_FAIL);
    EXPECT_EQ (_LoadProgressiveJPEG (junk, size_t (PELA_PROGRESSIVE_JPEG_MAX_BYTES) + 1, color_source_s (), nullptr, out),
               E_INVALIDARG);
  }
}

// ---- The wide-gamut save ----------------------------------------------------------------------

namespace
{
  DirectX::ScratchImage ScRGB (float r, float g, float b)
  {
    DirectX::ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, 1, 1), S_OK);
    uint16_t* p = reinterpret_cast<uint16_t*> (img.GetPixels ());
    for (size_t i = 0; i < 32; ++i)
    {
      p [4 * i]     = DirectX::ConvertFloatToHalf (r);
      p [4 * i + 1] = DirectX::ConvertFloatToHalf (g);
      p [4 * i + 2] = DirectX::ConvertFloatToHalf (b);
      p [4 * i + 3] = DirectX::ConvertFloatToHalf (1.0f);
    }
    return img;
  }

  bytes_t ReadJpegFile (const std::wstring& path)
  {
    std::ifstream in (path.c_str (), std::ios::binary);
    return bytes_t ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  }

  // The profile a written PNG carries in its iCCP chunk; empty without one.
  bytes_t IccpOf (const bytes_t& png)
  {
    size_t at = 8;
    while (at + 12 <= png.size ())
    {
      const uint32_t length = uint32_t (png [at]) << 24 | uint32_t (png [at + 1]) << 16 | uint32_t (png [at + 2]) << 8 | png [at + 3];
      if (std::memcmp (&png [at + 4], "iCCP", 4) == 0 && at + 12 + length <= png.size ())
      {
        const uint8_t* d = &png [at + 8];
        size_t name = 0;
        while (name < length && d [name] != 0)
          ++name;
        std::vector<uint8_t> out;
        if (name + 2 <= length && PELA_InflateZlib (d + name + 2, length - name - 2, 1 << 24, out))
          return out;
        return { };
      }
      at += 12 + length;
    }
    return { };
  }

  std::string DescriptionOf (const bytes_t& profile)
  {
    cmsHPROFILE p = cmsOpenProfileFromMem (profile.data (), cmsUInt32Number (profile.size ()));
    if (p == nullptr)
      return "(does not open)";
    char text [256] = { };
    cmsGetProfileInfoASCII (p, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile (p);
    return text;
  }

  bool NoIntermediates (const std::wstring& path)
  {
    return GetFileAttributesW ((path + L".tmp").c_str ()) == INVALID_FILE_ATTRIBUTES &&
           GetFileAttributesW (_WideGamutTempPath (path).c_str ()) == INVALID_FILE_ATTRIBUTES &&
           GetFileAttributesW ((_WideGamutTempPath (path) + L".tmp").c_str ()) == INVALID_FILE_ATTRIBUTES;
  }

  // Writes half of what it is given and fails, for every file but the 8-bit intermediate:
  // the failure comes after the profile is embedded.
  BOOL WINAPI ShortWrite (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
  {
    wchar_t name [MAX_PATH * 2] = { };
    const DWORD length = GetFinalPathNameByHandleW (file, name, MAX_PATH * 2, 0);
    if (length != 0 && length < MAX_PATH * 2 && std::wstring (name).find (L".pela-tmp") != std::wstring::npos)
      return WriteFile (file, data, size, written, overlapped);
    DWORD n = 0;
    WriteFile (file, data, size / 2, &n, nullptr);
    if (written != nullptr)
      *written = n;
    SetLastError (ERROR_DISK_FULL);
    return FALSE;
  }
  const naro_replace_file_ops_s kShortWrite = { ShortWrite };

  // The temporary file gets bytes that are no PNG, so the profile cannot be embedded.
  HRESULT JunkForTemp (const DirectX::Image& image, DirectX::WIC_FLAGS flags, const GUID& container, const wchar_t* path,
                       const GUID* format)
  {
    if (std::wstring (path).find (L".pela-tmp") != std::wstring::npos)
    {
      std::ofstream (path, std::ios::binary) << "not an image";
      return S_OK;
    }
    return DirectX::SaveToWICFile (image, flags, container, path, format);
  }
  const PELA_ImageSaveWIC_s kJunkForTemp = { JunkForTemp };
}

TEST_F (PelaJpegPaths, WideGamutSaveInItsOwnColours)
{
  const DirectX::ScratchImage img = ScRGB (0.9f, 0.2f, 0.1f);
  const DirectX::Image& image = *img.GetImage (0, 0, 0);
  {
    // Adobe RGB by Exif: a generated profile "Adobe RGB (1998)" that lcms2 reopens.
    color_source_s source;
    source.exif_color_space = 2;
    const std::wstring path = TempDir () + L"pjp_adobe.png";
    DeleteFileW (path.c_str ());
    ovtest::LogCapture log;
    ASSERT_EQ (PELA_Image_SaveWideGamutSDR (image, path, source), S_OK);
    const bytes_t profile = IccpOf (ReadJpegFile (path));
    ASSERT_FALSE (profile.empty ());
    EXPECT_EQ (DescriptionOf (profile), "Adobe RGB (1998)");
    EXPECT_TRUE (log.has ("Saved the wide gamut image in its own colors (Adobe RGB (1998)), with an ICC profile of " +
                          std::to_string (profile.size ()) + " bytes"));
    EXPECT_TRUE (NoIntermediates (path));
  }
  {
    // cICP P3: the description loses its "cICP: " lead.
    color_source_s source;
    source.cicp_present = true;
    source.cicp_primaries = 12;
    source.cicp_transfer = 13;
    source.cicp_full_range = 1;
    const std::wstring path = TempDir () + L"pjp_p3.png";
    ASSERT_EQ (PELA_Image_SaveWideGamutSDR (image, path, source), S_OK);
    const std::string description = DescriptionOf (IccpOf (ReadJpegFile (path)));
    EXPECT_EQ (description.find ("cICP: "), std::string::npos) << description;
    EXPECT_FALSE (description.empty ());
  }
  {
    // An own ICC profile goes in byte for byte.
    cmsHPROFILE wide = nullptr;
    {
      const cmsCIExyY white = { 0.3127, 0.329, 1.0 };
      const cmsCIExyYTRIPLE rgb = { { 0.708, 0.292, 1.0 }, { 0.170, 0.797, 1.0 }, { 0.131, 0.046, 1.0 } };
      wide = _CreateRGBProfile (white, rgb, cmsBuildGamma (nullptr, 2.2));
    }
    ASSERT_NE (wide, nullptr);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem (wide, nullptr, &n);
    bytes_t own (n);
    cmsSaveProfileToMem (wide, own.data (), &n);
    cmsCloseProfile (wide);
    color_source_s source;
    source.SetICCProfile (own.data (), own.size ());
    ASSERT_FALSE (source.icc_profile.empty ());
    const std::wstring path = TempDir () + L"pjp_own.png";
    ASSERT_EQ (PELA_Image_SaveWideGamutSDR (image, path, source), S_OK);
    EXPECT_EQ (IccpOf (ReadJpegFile (path)), own);
  }
  {
    // ".webp": sRGB, with the reason.
    color_source_s source;
    source.exif_color_space = 2;
    ovtest::LogCapture log;
    PELA_Image_SaveWideGamutSDR (image, TempDir () + L"pjp_srgb.webp", source);
    EXPECT_TRUE (log.has ("Saving the wide gamut image as sRGB (the format cannot have an ICC profile)"));
    color_source_s plain;
    EXPECT_EQ (PELA_Image_SaveWideGamutSDR (image, TempDir () + L"pjp_plain.png", plain), S_OK);
    EXPECT_TRUE (log.has ("Saving the wide gamut image as sRGB (its colors have no profile)"));
    EXPECT_TRUE (IccpOf (ReadJpegFile (TempDir () + L"pjp_plain.png")).empty ());
  }
}

TEST_F (PelaJpegPaths, WideGamutSaveNeverRisksTheTarget)
{
  const DirectX::ScratchImage img = ScRGB (0.9f, 0.2f, 0.1f);
  const DirectX::Image& image = *img.GetImage (0, 0, 0);
  color_source_s source;
  source.exif_color_space = 2;
  {
    // The profile cannot be embedded: the sRGB fallback, written whole.
    const std::wstring path = TempDir () + L"pjp_embed.png";
    PELA_Image_SetWICSaver (&kJunkForTemp);
    ovtest::LogCapture log;
    const HRESULT hr = PELA_Image_SaveWideGamutSDR (image, path, source);
    PELA_Image_SetWICSaver (nullptr);
    EXPECT_EQ (hr, S_OK);
    EXPECT_TRUE (log.has ("Could not embed the ICC profile: saving the wide gamut image as sRGB"));
    const bytes_t written = ReadJpegFile (path);
    ASSERT_GE (written.size (), 8u);
    EXPECT_EQ (written [1], 'P');
    EXPECT_TRUE (IccpOf (written).empty ());
    EXPECT_TRUE (NoIntermediates (path));
  }
  {
    // A short write of the final file: the old target stays, byte for byte, and nothing
    // is left beside it.
    const std::wstring path = TempDir () + L"pjp_keep.png";
    const std::string before = "the user's old file";
    std::ofstream (path.c_str (), std::ios::binary) << before;
    NARO_Util_SetReplaceFileOps (&kShortWrite);
    const HRESULT hr = PELA_Image_SaveWideGamutSDR (image, path, source);
    NARO_Util_SetReplaceFileOps (nullptr);
    EXPECT_EQ (hr, E_FAIL);
    const bytes_t after = ReadJpegFile (path);
    EXPECT_EQ (std::string (after.begin (), after.end ()), before);
    EXPECT_TRUE (NoIntermediates (path));
  }
}
