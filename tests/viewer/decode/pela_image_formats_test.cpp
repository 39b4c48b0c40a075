// File typing by first bytes, the format tables and the supported-extension test.
#include <gtest/gtest.h>

#include "output/pela_codecs.h"

#include "decode/pela_image_formats.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
  std::wstring Detect (const std::vector<uint8_t>& head)
  {
    return PELA_Image_DetectFormat (head.data (), head.size ());
  }

  std::vector<uint8_t> Ascii (const char* text, std::vector<uint8_t> tail = { })
  {
    std::vector<uint8_t> b (text, text + std::char_traits<char>::length (text));
    b.insert (b.end (), tail.begin (), tail.end ());
    return b;
  }

  std::vector<uint8_t> Iso (uint8_t size, const char* brand)
  {
    std::vector<uint8_t> b = { 0, 0, 0, size };
    for (const char* p = "ftyp"; *p; ++p) b.push_back (uint8_t (*p));
    for (const char* p = brand; *p; ++p) b.push_back (uint8_t (*p));
    return b;
  }
}

TEST (PelaImageFormats, EveryRowAndItsNearMisses)
{
  struct case_s { const char* why; std::vector<uint8_t> head; const wchar_t* mime; };
  std::vector<uint8_t> riff_any = Ascii ("RIFF", { 0x12, 0x34, 0x56, 0x78 });
  riff_any.insert (riff_any.end (), { 'W', 'E', 'B', 'P' });
  std::vector<uint8_t> riff_wave = Ascii ("RIFF", { 0, 0, 0, 0 });
  riff_wave.insert (riff_wave.end (), { 'W', 'A', 'V', 'E' });
  const case_s cases [] = {
    { "JPEG, two bytes alone",   { 0xFF, 0xD8 },                               L"image/jpeg" },
    { "JPEG with marker",        { 0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10 },          L"image/jpeg" },
    { "PNG",                     { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A }, L"image/png" },
    { "PNG cut short",           { 0x89, 0x50, 0x4E, 0x47 },                   L"" },
    { "WebP, any RIFF size",     riff_any,                                     L"image/webp" },
    { "RIFF WAVE",               riff_wave,                                    L"" },
    { "BMP, two bytes alone",    Ascii ("BM"),                                 L"image/bmp" },
    { "JPEG XR",                 { 0x49, 0x49, 0xBC, 0x01 },                   L"image/vnd.ms-photo" },
    { "Photoshop",               Ascii ("8BPS"),                               L"image/vnd.adobe.photoshop" },
    { "TIFF little-endian",      { 0x49, 0x49, 0x2A, 0x00 },                   L"image/tiff" },
    { "TIFF big-endian",         { 0x4D, 0x4D, 0x00, 0x2A },                   L"image/tiff" },
    { "BigTIFF",                 { 0x49, 0x49, 0x2B, 0x00 },                   L"" },
    { "GIF87a",                  Ascii ("GIF87a"),                             L"image/gif" },
    { "GIF89a",                  Ascii ("GIF89a"),                             L"image/gif" },
    { "GIF88a",                  Ascii ("GIF88a"),                             L"" },
    { "Radiance",                Ascii ("#?RADIANCE", { 0x0A }),               L"image/vnd.radiance" },
    { "Radiance without LF",     Ascii ("#?RADIANCE "),                        L"" },
    { "OpenEXR",                 { 0x76, 0x2F, 0x31, 0x01 },                   L"image/x-exr" },
    { "HEIC",                    Iso (0x20, "heic"),                           L"image/heic" },
    { "AVIF, ftyp size 0x1C",    Iso (0x1C, "avif"),                           L"image/avif" },
    { "AVIF sequence",           Iso (0x18, "avis"),                           L"image/avif" },
    { "generic HEIF brand",      Iso (0x20, "mif1"),                           L"" },
    { "JPEG XL codestream",      { 0xFF, 0x0A },                               L"image/jxl" },
    { "JPEG XL container",       { 0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A }, L"image/jxl" },
    { "DDS",                     Ascii ("DDS "),                               L"image/vnd-ms.dds" },
    { "empty",                   { },                                          L"" },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (Detect (c.head), std::wstring (c.mime)) << c.why;
}

TEST (PelaImageFormats, TablesKeepTheirRowsAndOrder)
{
  EXPECT_EQ (PELA_Image_SignatureLength (), 12u);
  ASSERT_EQ (PELA_SupportedImageFormats ().size (), 18u);

  auto mimes = [] (std::span<const image_format_s> table) {
    std::vector<std::wstring> out;
    for (const image_format_s& row : table) out.push_back (row.mime);
    return out;
  };
  EXPECT_EQ (mimes (PELA_SDRSaveFormats ()),
             (std::vector<std::wstring> { L"image/png", L"image/jpeg", L"image/vnd.ms-photo", L"image/bmp",
                                          L"image/tiff", L"image/tiff", L"image/avif" }));
  EXPECT_EQ (mimes (PELA_HDRSaveFormats ()),
             (std::vector<std::wstring> { L"image/png", L"image/vnd.ms-photo", L"image/vnd.radiance", L"image/x-exr",
                                          L"image/jxl", L"image/avif", L"image/jpeg" }));
  EXPECT_EQ (PELA_HDRSaveFormats () [1].extensions, std::vector<std::wstring> { L".jxr" });
  EXPECT_EQ (PELA_SDRSaveFormats () [6].extensions, std::vector<std::wstring> { L".avif" });
  EXPECT_EQ (PELA_SupportedImageFormats () [14].extensions, (std::vector<std::wstring> { L".avif", L".avifs" }));
  for (const image_format_s& row : PELA_SupportedImageFormats ())
    EXPECT_EQ (row.signature.size (), row.mask.size ());
}

TEST (PelaImageFormats, MaskLengthMismatchThrows)
{
  try
  {
    image_format_s row (L"image/x", { L".x" }, { 1, 2, 3 }, { 0xFF, 0xFF });
    FAIL () << "no exception";
  }
  catch (const std::invalid_argument& e)
  {
    EXPECT_STREQ (e.what (), "different sizes for signature and mask");
  }
  const image_format_s full (L"image/x", { L".x" }, { 1, 2, 3 });
  EXPECT_EQ (full.mask, (std::vector<uint8_t> { 0xFF, 0xFF, 0xFF }));
}

TEST (PelaImageFormats, SupportedExtensions)
{
  struct case_s { const wchar_t* ext; bool supported; };
  const case_s cases [] = {
    { L".png", true }, { L".JPEG", true }, { L".avifs", true }, { L".pdd", true }, { L".dds", true },
    { L"png", false }, { L".txt", false }, { L"", false },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (PELA_Image_IsSupportedExtension (c.ext), c.supported) << std::string (c.ext, c.ext + wcslen (c.ext));
  // JPEG XL is offered exactly when its decoder can be used, in any case of the extension.
  EXPECT_EQ (PELA_Image_IsSupportedExtension (L".jxl"), isJXLDecoderAvailable ());
  EXPECT_EQ (PELA_Image_IsSupportedExtension (L".JXL"), isJXLDecoderAvailable ());
}
