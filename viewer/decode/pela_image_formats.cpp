#include "pela_image_formats.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <stdexcept>

namespace
{
  std::vector<uint8_t> Bytes (const char* ascii, std::vector<uint8_t> tail = { })
  {
    std::vector<uint8_t> out;
    for (const char* p = ascii; *p != '\0'; ++p)
      out.push_back (static_cast<uint8_t> (*p));
    out.insert (out.end (), tail.begin (), tail.end ());
    return out;
  }

  std::vector<uint8_t> Cat (std::vector<uint8_t> a, const std::vector<uint8_t>& b)
  {
    a.insert (a.end (), b.begin (), b.end ());
    return a;
  }

  const std::vector<uint8_t> kIsoMask = { 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };

  // No JPEG XL decoder is built yet: its rows are typed but not offered by extension.
  constexpr bool kJpegXlDecoderAvailable = false;

  const std::vector<image_format_s> kSupported = {
    { L"image/jpeg", { L".jpg", L".jpeg" }, { 0xFF, 0xD8, 0x00, 0x00 }, { 0xFF, 0xFF, 0x00, 0x00 } },
    { L"image/png", { L".png" }, { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A } },
    { L"image/webp", { L".webp" }, Cat (Bytes ("RIFF", { 0, 0, 0, 0 }), Bytes ("WEBP")),
      { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF } },
    { L"image/bmp", { L".bmp" }, Bytes ("BM") },
    { L"image/vnd.ms-photo", { L".jxr", L".hdp" }, { 0x49, 0x49, 0xBC } },
    { L"image/vnd.adobe.photoshop", { L".psd", L".psb", L".pdd" }, Bytes ("8BPS") },
    { L"image/tiff", { L".tiff", L".tif" }, { 0x49, 0x49, 0x2A, 0x00 } },
    { L"image/tiff", { L".tiff", L".tif" }, { 0x4D, 0x4D, 0x00, 0x2A } },
    { L"image/gif", { L".gif" }, Bytes ("GIF87a") },
    { L"image/gif", { L".gif" }, Bytes ("GIF89a") },
    { L"image/vnd.radiance", { L".hdr" }, Bytes ("#?RADIANCE", { 0x0A }) },
    { L"image/x-exr", { L".exr" }, { 0x76, 0x2F, 0x31, 0x01 } },
    { L"image/heic", { L".heic" }, Cat ({ 0, 0, 0, 0x20 }, Bytes ("ftypheic")), kIsoMask },
    { L"image/avif", { L".avif" }, Cat ({ 0, 0, 0, 0x20 }, Bytes ("ftypavif")), kIsoMask },
    { L"image/avif", { L".avif", L".avifs" }, Cat ({ 0, 0, 0, 0x20 }, Bytes ("ftypavis")), kIsoMask },
    { L"image/jxl", { L".jxl" }, { 0xFF, 0x0A } },
    { L"image/jxl", { L".jxl" }, Cat (Cat ({ 0, 0, 0, 0x0C }, Bytes ("JXL ")), { 0x0D, 0x0A, 0x87, 0x0A }) },
    { L"image/vnd-ms.dds", { L".dds" }, Bytes ("DDS ") },
  };

  const std::vector<image_format_s> kSdrSave = {
    kSupported [1], kSupported [0], kSupported [4], kSupported [3], kSupported [6], kSupported [7], kSupported [13],
  };

  const std::vector<image_format_s> kHdrSave = {
    kSupported [1],
    { L"image/vnd.ms-photo", { L".jxr" }, { 0x49, 0x49, 0xBC } },
    kSupported [10], kSupported [11], kSupported [15], kSupported [13], kSupported [0],
  };
}

image_format_s::image_format_s (std::wstring mime_, std::vector<std::wstring> extensions_,
                                std::vector<uint8_t> signature_, std::vector<uint8_t> mask_)
  : mime (std::move (mime_)), extensions (std::move (extensions_)),
    signature (std::move (signature_)), mask (std::move (mask_))
{
  if (signature.size () != mask.size ())
    throw std::invalid_argument ("different sizes for signature and mask");
}

image_format_s::image_format_s (std::wstring mime_, std::vector<std::wstring> extensions_,
                                std::vector<uint8_t> signature_)
  : mime (std::move (mime_)), extensions (std::move (extensions_)),
    signature (std::move (signature_)), mask (signature.size (), 0xFF)
{
}

image_format_s::~image_format_s (void) = default;

bool image_format_s::Matches (const uint8_t* head, size_t size) const
{
  if (size < signature.size ())
    return false;
  for (size_t i = 0; i < signature.size (); ++i)
    if (mask [i] == 0xFF && head [i] != signature [i])
      return false;
  return true;
}

std::span<const image_format_s> PELA_SupportedImageFormats (void) { return kSupported; }
std::span<const image_format_s> PELA_SDRSaveFormats        (void) { return kSdrSave; }
std::span<const image_format_s> PELA_HDRSaveFormats        (void) { return kHdrSave; }

size_t PELA_Image_SignatureLength (void)
{
  static const size_t length = [] {
    size_t longest = 0;
    for (const image_format_s& row : kSupported)
      longest = std::max (longest, row.signature.size ());
    return longest;
  } ();
  return length;
}

std::wstring PELA_Image_DetectFormat (const uint8_t* head, size_t size)
{
  std::vector<uint8_t> buffer (PELA_Image_SignatureLength (), 0);
  if (head != nullptr)
    std::copy_n (head, std::min (size, buffer.size ()), buffer.begin ());
  for (const image_format_s& row : kSupported)
    if (row.Matches (buffer.data (), buffer.size ()))
      return row.mime;
  return { };
}

std::wstring PELA_Image_DetectFileFormat (const std::wstring& path)
{
  std::ifstream file (path.c_str (), std::ios::binary);
  if (! file)
    return { };
  std::vector<uint8_t> buffer (PELA_Image_SignatureLength (), 0);
  file.read (reinterpret_cast<char*> (buffer.data ()), static_cast<std::streamsize> (buffer.size ()));
  return PELA_Image_DetectFormat (buffer.data (), static_cast<size_t> (file.gcount ()));
}

bool PELA_Image_IsSupportedExtension (const std::wstring& extension)
{
  std::wstring lower = extension;
  for (wchar_t& c : lower)
    c = static_cast<wchar_t> (std::towlower (c));
  for (const image_format_s& row : kSupported)
  {
    if (row.mime == L"image/jxl" && ! kJpegXlDecoderAvailable)
      continue;
    if (std::find (row.extensions.begin (), row.extensions.end (), lower) != row.extensions.end ())
      return true;
  }
  return false;
}
