/*
 * Identifies image files by their first bytes, answers whether an extension can be opened, and
 * supplies the save lists and DXGI format names. The tables are constants built during static
 * initialisation in source order: the shared mask, the supported rows, then two save lists that
 * copy rows out of the supported ones by index. Detection from a path or from bytes ends in
 * PELA_Image_DetectFormatRow, which pads the head with zeros and returns the first matching row.
 * The extension check walks the same rows but compares no bytes.
 */
#include "pela_image_formats.h"

#include "output/pela_codecs.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <stdexcept>

namespace
{
  // Copying stops at the first zero character, so zero bytes of a signature have to come through
  // tail: "RIFF" with four zeros gives 8 bytes.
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

  // Skips the first four bytes, the box size, which differs between files, and compares the eight
  // that follow. It must stay above kSupported, which copies it while being built.
  const std::vector<uint8_t> kIsoMask = { 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };

  // Rows are tried from top to bottom and the first match wins. The save lists below pick rows by
  // position, so inserting, removing or moving a row here means renumbering them. A format with
  // several signatures has one row for each, as TIFF does for its two byte orders. The JPEG row
  // compares only FF D8, since its other two bytes are masked out. A row whose mask and signature
  // differ in length throws during static initialisation, which ends the program at startup.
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

  // By index: PNG, JPEG, JPEG XR, BMP, the two TIFF rows and AVIF. The order here is the order
  // callers see.
  const std::vector<image_format_s> kSdrSave = {
    kSupported [1], kSupported [0], kSupported [4], kSupported [3], kSupported [6], kSupported [7], kSupported [13],
  };

  // JPEG XR gets a row of its own so that only .jxr is listed; the supported row also has .hdp.
  // The indexed rows are PNG, Radiance, OpenEXR, JPEG XL, AVIF and JPEG.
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
  // Compares the members, because the parameters have been moved from by now.
  if (signature.size () != mask.size ())
    throw std::invalid_argument ("different sizes for signature and mask");
}

// The mask length is read from the member signature, which works because signature is declared
// before mask and so is initialised first.
image_format_s::image_format_s (std::wstring mime_, std::vector<std::wstring> extensions_,
                                std::vector<uint8_t> signature_)
  : mime (std::move (mime_)), extensions (std::move (extensions_)),
    signature (std::move (signature_)), mask (signature.size (), 0xFF)
{
}

image_format_s::~image_format_s (void) = default;

// The length check keeps the loop inside head. A byte counts only where its mask is exactly 0xFF;
// any other mask value skips it, so partial bit masks have no effect.
bool image_format_s::Matches (const uint8_t* head, size_t size) const
{
  if (size < signature.size ())
    return false;
  for (size_t i = 0; i < signature.size (); ++i)
    if (mask [i] == 0xFF && head [i] != signature [i])
      return false;
  return true;
}

// The three spans view static tables, so they and their rows stay valid while the program runs;
// the caller owns nothing.
std::span<const image_format_s> PELA_SupportedImageFormats (void) { return kSupported; }
std::span<const image_format_s> PELA_SDRSaveFormats        (void) { return kSdrSave; }
std::span<const image_format_s> PELA_HDRSaveFormats        (void) { return kHdrSave; }

size_t PELA_Image_SignatureLength (void)
{
  // Currently 12, reached by the WebP, HEIC, AVIF and JPEG XL container rows. It follows the table
  // when a longer signature is added.
  static const size_t length = [] {
    size_t longest = 0;
    for (const image_format_s& row : kSupported)
      longest = std::max (longest, row.signature.size ());
    return longest;
  } ();
  return length;
}

const image_format_s* PELA_Image_DetectFormatRow (const uint8_t* head, size_t size)
{
  // The buffer is at least as long as each signature, so the size check in Matches passes for
  // short files too. A two-byte file "BM" is typed as BMP, and missing bytes count as zero. A null
  // head leaves only zeros, which no row matches. The result points into kSupported and must not
  // be freed.
  std::vector<uint8_t> buffer (PELA_Image_SignatureLength (), 0);
  if (head != nullptr)
    std::copy_n (head, std::min (size, buffer.size ()), buffer.begin ());
  for (const image_format_s& row : kSupported)
    if (row.Matches (buffer.data (), buffer.size ()))
      return &row;
  return nullptr;
}

std::wstring PELA_Image_DetectFormat (const uint8_t* head, size_t size)
{
  const image_format_s* row = PELA_Image_DetectFormatRow (head, size);
  return row != nullptr ? row->mime : std::wstring ();
}

std::wstring PELA_Image_DetectFileFormat (const std::wstring& path)
{
  std::ifstream file (path.c_str (), std::ios::binary);
  if (! file)
    return { };
  std::vector<uint8_t> buffer (PELA_Image_SignatureLength (), 0);
  // A file shorter than the buffer sets the stream's fail state, yet the bytes it had are there;
  // gcount gives their number, so short files are still typed.
  file.read (reinterpret_cast<char*> (buffer.data ()), static_cast<std::streamsize> (buffer.size ()));
  return PELA_Image_DetectFormat (buffer.data (), static_cast<size_t> (file.gcount ()));
}

bool PELA_Image_IsSupportedExtension (const std::wstring& extension)
{
  // The table holds lower-case extensions with the dot, so ".JPG" is found as ".jpg", while "jpg"
  // is not found.
  std::wstring lower = extension;
  for (wchar_t& c : lower)
    c = static_cast<wchar_t> (std::towlower (c));
  for (const image_format_s& row : kSupported)
  {
    if (std::find (row.extensions.begin (), row.extensions.end (), lower) == row.extensions.end ())
      continue;
    // JPEG XL is offered only once its libraries are loaded and usable (the first question
    // may load or even download them, blocking the caller meanwhile).
    if (row.mime == L"image/jxl")
      return isJXLDecoderAvailable ();
    return true;
  }
  return false;
}

// ---- Format names -----------------------------------------------------------------------

const char* PELA_DXGI_FormatToStr (int format)
{
  // Values 1 to 115 in the enumeration's order; then the few named past the gap.
  static constexpr const char* kNames [] = {
    "R32G32B32A32_TYPELESS",
    "R32G32B32A32_FLOAT",
    "R32G32B32A32_UINT",
    "R32G32B32A32_SINT",
    "R32G32B32_TYPELESS",
    "R32G32B32_FLOAT",
    "R32G32B32_UINT",
    "R32G32B32_SINT",
    "R16G16B16A16_TYPELESS",
    "R16G16B16A16_FLOAT",
    "R16G16B16A16_UNORM",
    "R16G16B16A16_UINT",
    "R16G16B16A16_SNORM",
    "R16G16B16A16_SINT",
    "R32G32_TYPELESS",
    "R32G32_FLOAT",
    "R32G32_UINT",
    "R32G32_SINT",
    "R32G8X24_TYPELESS",
    "D32_FLOAT_S8X24_UINT",
    "R32_FLOAT_X8X24_TYPELESS",
    "X32_TYPELESS_G8X24_UINT",
    "R10G10B10A2_TYPELESS",
    "R10G10B10A2_UNORM",
    "R10G10B10A2_UINT",
    "R11G11B10_FLOAT",
    "R8G8B8A8_TYPELESS",
    "R8G8B8A8_UNORM",
    "R8G8B8A8_UNORM_SRGB",
    "R8G8B8A8_UINT",
    "R8G8B8A8_SNORM",
    "R8G8B8A8_SINT",
    "R16G16_TYPELESS",
    "R16G16_FLOAT",
    "R16G16_UNORM",
    "R16G16_UINT",
    "R16G16_SNORM",
    "R16G16_SINT",
    "R32_TYPELESS",
    "D32_FLOAT",
    "R32_FLOAT",
    "R32_UINT",
    "R32_SINT",
    "R24G8_TYPELESS",
    "D24_UNORM_S8_UINT",
    "R24_UNORM_X8_TYPELESS",
    "X24_TYPELESS_G8_UINT",
    "R8G8_TYPELESS",
    "R8G8_UNORM",
    "R8G8_UINT",
    "R8G8_SNORM",
    "R8G8_SINT",
    "R16_TYPELESS",
    "R16_FLOAT",
    "D16_UNORM",
    "R16_UNORM",
    "R16_UINT",
    "R16_SNORM",
    "R16_SINT",
    "R8_TYPELESS",
    "R8_UNORM",
    "R8_UINT",
    "R8_SNORM",
    "R8_SINT",
    "A8_UNORM",
    "R1_UNORM",
    "R9G9B9E5_SHAREDEXP",
    "R8G8_B8G8_UNORM",
    "G8R8_G8B8_UNORM",
    "BC1_TYPELESS",
    "BC1_UNORM",
    "BC1_UNORM_SRGB",
    "BC2_TYPELESS",
    "BC2_UNORM",
    "BC2_UNORM_SRGB",
    "BC3_TYPELESS",
    "BC3_UNORM",
    "BC3_UNORM_SRGB",
    "BC4_TYPELESS",
    "BC4_UNORM",
    "BC4_SNORM",
    "BC5_TYPELESS",
    "BC5_UNORM",
    "BC5_SNORM",
    "B5G6R5_UNORM",
    "B5G5R5A1_UNORM",
    "B8G8R8A8_UNORM",
    "B8G8R8X8_UNORM",
    "R10G10B10_XR_BIAS_A2_UNORM",
    "B8G8R8A8_TYPELESS",
    "B8G8R8A8_UNORM_SRGB",
    "B8G8R8X8_TYPELESS",
    "B8G8R8X8_UNORM_SRGB",
    "BC6H_TYPELESS",
    "BC6H_UF16",
    "BC6H_SF16",
    "BC7_TYPELESS",
    "BC7_UNORM",
    "BC7_UNORM_SRGB",
    "AYUV",
    "Y410",
    "Y416",
    "NV12",
    "P010",
    "P016",
    "420_OPAQUE",
    "YUY2",
    "Y210",
    "Y216",
    "NV11",
    "AI44",
    "IA44",
    "P8",
    "A8P8",
    "B4G4R4A4_UNORM"
  };
  // A name left out or added twice would shift the ones after it, and this count stops the build.
  // Two swapped names would still pass.
  static_assert (sizeof (kNames) / sizeof (kNames [0]) == 115);
  // Value 1 sits at index 0, so format 10 reads kNames [9], "R16G16B16A16_FLOAT". Zero and
  // negative values fall through to the switch and give "UNKNOWN".
  if (format >= 1 && format <= 115)
    return kNames [format - 1];
  switch (format)
  {
    case 130: return "P208";
    case 131: return "V208";
    case 132: return "V408";
    case 191: return "A4B4G4R4_UNORM";
    default:  return "UNKNOWN";
  }
}
