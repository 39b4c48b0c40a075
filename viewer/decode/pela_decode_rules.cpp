// The dispatcher's decisions (see pela_decode_rules.h).
#include "pela_decode_rules.h"

#include "utility/ov_log/ov_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>

// Answers the dispatcher's questions by value: which decoder a MIME type gets, whether a size fits
// one texture, how far a picture shrinks, what a DDS file says of itself and whether SDR pixels
// are linear light. The functions keep no state between calls and need no order. The two refusal
// helpers also write an error line, and they return false so that a decoder can end with their
// result.
bool _FitsTexture (uint64_t width, uint64_t height)
{
  return width >= 1 && height >= 1 && width <= PELA_DECODE_MAX_SIDE && height <= PELA_DECODE_MAX_SIDE;
}

bool _RefuseClaimedSize (const image_s& image, uint64_t width, uint64_t height)
{
  LOG_ERROR << "[Image Processing] Not decoding " << image.file.path_utf8 << ": " << OV_Image_ClaimRefusal (width, height);
  return false;
}

bool _RefuseHeader (const image_s& image, const ov_image_header_s& header)
{
  LOG_ERROR << "[Image Processing] Not decoding " << image.file.path_utf8 << ": " << OV_Image_HeaderRefusal (header);
  return false;
}

PELA_Decoder _DecoderForMime (const std::wstring& mime)
{
  struct row_s { const wchar_t* mime; PELA_Decoder decoder; };
  static constexpr row_s kRows [] = {
    { L"image/jpeg",                PELA_DECODER_WIC },
    { L"image/png",                 PELA_DECODER_PNG },
    { L"image/bmp",                 PELA_DECODER_WIC },
    { L"image/vnd.adobe.photoshop", PELA_DECODER_PSD },
    { L"image/gif",                 PELA_DECODER_WIC },
    { L"image/vnd.radiance",        PELA_DECODER_RADIANCE },
    { L"image/vnd.ms-photo",        PELA_DECODER_WIC },
    { L"image/webp",                PELA_DECODER_WEBP },
    { L"image/tiff",                PELA_DECODER_WIC },
    { L"image/heif",                PELA_DECODER_WIC },
    { L"image/heic",                PELA_DECODER_WIC },
    { L"image/avif",                PELA_DECODER_AVIF },
    { L"image/jxl",                 PELA_DECODER_JXL },
    { L"image/vnd-ms.dds",          PELA_DECODER_DDS },
    { L"image/x-exr",               PELA_DECODER_EXR },
  };
  // The first exact match wins. No row gives NONE or ULTRAHDR, so a caller has to settle those two
  // cases itself.
  for (const row_s& row : kRows)
    if (mime == row.mime)
      return row.decoder;
  // A new format with a decoder of its own needs a row above; without one its files end up in WIC
  // and nothing is logged here.
  return PELA_DECODER_WIC;
}

const char* _DecoderLogLine (PELA_Decoder decoder)
{
  switch (decoder)
  {
    case PELA_DECODER_NONE:     return "Failed to detect file type!";
    case PELA_DECODER_WIC:      return "Using WIC decoder...";
    case PELA_DECODER_DDS:      return "Using DDS decoder...";
    case PELA_DECODER_PNG:      return "Using stbi decoder...";
    case PELA_DECODER_JXL:      return "Using JPEG XL decoder...";
    case PELA_DECODER_EXR:      return "Using OpenEXR decoder...";
    case PELA_DECODER_RADIANCE: return "Using Radiance HDR decoder...";
    case PELA_DECODER_ULTRAHDR: return "Using Ultra HDR decoder...";
    case PELA_DECODER_WEBP:     return "Using libwebp decoder...";
    // AVIF and PSD come out here as null, so the caller must test the pointer before logging it.
    default:                    return nullptr;
  }
}

bool _IsTGAPath (const std::wstring& path)
{
  const size_t dot = path.find_last_of (L'.');
  // A separator after the last dot means the dot belongs to a folder: "C:\a.tga\photo" has no
  // extension and gives false.
  if (dot == std::wstring::npos || path.find_first_of (L"\\/", dot) != std::wstring::npos)
    return false;
  std::wstring ext = path.substr (dot);
  for (wchar_t& c : ext)
    c = wchar_t (std::towlower (c));
  return ext == L".tga";
}

bool _IsProgressiveJPEG (const uint8_t* data, size_t size)
{
  return OV_Image_JPEGHeader (data, size).frame_marker == 0xC2;
}

bool _ScaleToFitSize (size_t width, size_t height, uint64_t edge, size_t& outWidth, size_t& outHeight)
{
  if (width == 0 || height == 0 || edge == 0)
    return false;
  // The cap at 1 keeps small pictures from being enlarged. 4000 x 3000 at edge 1024 gives s =
  // 0.256 and 1024 x 768.
  const double s = std::min (double (edge) / double (std::max (width, height)), 1.0);
  outWidth  = std::max<size_t> (1, size_t (std::llround (double (width) * s)));
  // A very long picture would lose its short side without the lower bound: 10000 x 10 at edge 256
  // gives a height of 0.256, which rounds to 0 and is lifted to 1.
  outHeight = std::max<size_t> (1, size_t (std::llround (double (height) * s)));
  return true;
}

namespace
{
  uint32_t _LE32 (const uint8_t* p)
  {
    // Built byte by byte, so p needs no alignment. Each byte is widened before its shift, which
    // keeps the top one out of the sign bit of an int.
    return uint32_t (p [0]) | (uint32_t (p [1]) << 8) | (uint32_t (p [2]) << 16) | (uint32_t (p [3]) << 24);
  }

  constexpr uint32_t kTexMiscCube     = 0x4;   // TEX_MISC_TEXTURECUBE
  constexpr uint32_t kAlphaModeMask   = 0x7;
  constexpr uint32_t kPixelFormatFourCC = 0x4; // DDPF_FOURCC
}

void _FillDDSInfo (const uint8_t* data, size_t size, const DirectX::TexMetadata& metadata, uint64_t pixelBytes,
                   dds_info_s& dds)
{
  dds = dds_info_s ();
  dds.present     = true;
  dds.format      = uint32_t (metadata.format);
  dds.width       = uint32_t (metadata.width);
  dds.height      = uint32_t (metadata.height);
  dds.depth       = uint32_t (metadata.depth);
  dds.mip_levels  = uint32_t (metadata.mipLevels);
  dds.is_cubemap  = (metadata.miscFlags & kTexMiscCube) != 0;
  // The metadata counts each cube face as one slice, so an arraySize of 12 is reported as 2
  // cubemaps.
  dds.array_size  = uint32_t (dds.is_cubemap ? metadata.arraySize / 6 : metadata.arraySize);
  dds.dimension   = metadata.dimension == DirectX::TEX_DIMENSION_TEXTURE1D ? 1
                  : metadata.dimension == DirectX::TEX_DIMENSION_TEXTURE3D ? 3 : 2;
  dds.alpha_mode  = metadata.miscFlags2 & kAlphaModeMask;
  dds.pixel_bytes = pixelBytes;
  // The fields from the metadata stay filled when the header cannot be read. The offsets below
  // count from the start of the file: 4 bytes of magic and a 124-byte header make 128.
  if (data == nullptr || size <= 127)
    return;

  dds.header_flags         = _LE32 (data + 8);
  dds.pitch_or_linear_size = _LE32 (data + 20);
  dds.pf_flags             = _LE32 (data + 80);
  dds.pf_rgb_bit_count     = _LE32 (data + 88);
  dds.pf_r_mask            = _LE32 (data + 92);
  dds.pf_g_mask            = _LE32 (data + 96);
  dds.pf_b_mask            = _LE32 (data + 100);
  dds.pf_a_mask            = _LE32 (data + 104);
  dds.caps                 = _LE32 (data + 108);
  dds.caps2                = _LE32 (data + 112);
  if ((dds.pf_flags & kPixelFormatFourCC) != 0)
  {
    const uint8_t* cc = data + 84;
    bool printable = true;
    for (int i = 0; i < 4; ++i)
      printable = printable && cc [i] >= 0x20 && cc [i] <= 0x7E;
    // Some files keep a number in place of four letters. Bytes 71 00 00 00 (hex) are not printable
    // and become "113". The remainder keeps the number to four digits, so it fits with its
    // terminator.
    if (printable)
      std::memcpy (dds.fourcc, cc, 4);
    else
      std::snprintf (dds.fourcc, sizeof dds.fourcc, "%u", unsigned (_LE32 (cc) % 10000u));
    // The memcpy above writes no terminator, so fourcc must have room for at least five
    // characters.
    dds.fourcc [4] = '\0';
    // Compares the file's own bytes. The extended header takes 20 bytes after the first 128, so
    // its last word ends at byte 147.
    if (std::memcmp (cc, "DX10", 4) == 0 && size > 147)
    {
      dds.has_dx10_header  = true;
      dds.dx10_format      = _LE32 (data + 128);
      dds.dx10_misc_flag   = _LE32 (data + 136);
      dds.dx10_misc_flags2 = _LE32 (data + 144);
    }
  }
}

bool _SDRPixelsAreLinear (const color_source_s& source)
{
  // The first colour tag found decides alone, even when its answer is no: CICP, then the ICC
  // profile, then the sRGB mark, then gAMA. Transfer 8 is the CICP code for linear light.
  if (source.CICPDecides ())
    return source.cicp_transfer == 8;
  if (! source.icc_profile.empty ())
  {
    // A CICP tag inside the profile goes before an examination of the profile itself.
    if (source.icc_cicp_present)
      return source.icc_cicp_transfer == 8;
    return _ICCProfileIsLinear (source.icc_profile.data (), source.icc_profile.size ());
  }
  if (source.srgb_present)
    return false;
  // gAMA is stored times 100000, so 100000 means an exponent of 1; the common 45455 gives false,
  // as does any other value.
  return source.gama == 100000;
}

bool _IsUNORMFormat (DXGI_FORMAT format)
{
  switch (format)
  {
    case DXGI_FORMAT_R8G8B8A8_UNORM:      case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:      case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM:      case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
    case DXGI_FORMAT_R16G16B16A16_UNORM:  case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R8_UNORM:            case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R8G8_UNORM:          case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_B5G6R5_UNORM:        case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B4G4R4A4_UNORM:      case DXGI_FORMAT_A8_UNORM:
      return true;
    // Block-compressed formats such as BC1 also end here, although their names say UNORM.
    default:
      return false;
  }
}
