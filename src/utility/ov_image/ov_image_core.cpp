// Image containers and format facts (see ov_image_core.h).
#include "utility/ov_image/ov_image_core.h"
#include "utility/ov_image/ov_image_ops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace DirectX
{
  // ---- Format facts -------------------------------------------------------------------

  size_t BitsPerPixel (DXGI_FORMAT fmt)
  {
    // A result of 0 means the format has no size here, DXGI_FORMAT_UNKNOWN included. ComputePitch,
    // IsValidImage and _Initialize2D rely on that 0 to reject a format, so adding a case here also
    // lets images of that format be allocated.
    switch (fmt)
    {
      case DXGI_FORMAT_R32G32B32A32_TYPELESS: case DXGI_FORMAT_R32G32B32A32_FLOAT:
      case DXGI_FORMAT_R32G32B32A32_UINT:     case DXGI_FORMAT_R32G32B32A32_SINT:
        return 128;
      case DXGI_FORMAT_R32G32B32_TYPELESS: case DXGI_FORMAT_R32G32B32_FLOAT:
      case DXGI_FORMAT_R32G32B32_UINT:     case DXGI_FORMAT_R32G32B32_SINT:
        return 96;
      case DXGI_FORMAT_R16G16B16A16_TYPELESS: case DXGI_FORMAT_R16G16B16A16_FLOAT:
      case DXGI_FORMAT_R16G16B16A16_UNORM:    case DXGI_FORMAT_R16G16B16A16_UINT:
      case DXGI_FORMAT_R16G16B16A16_SNORM:    case DXGI_FORMAT_R16G16B16A16_SINT:
      case DXGI_FORMAT_R32G32_TYPELESS:       case DXGI_FORMAT_R32G32_FLOAT:
      case DXGI_FORMAT_R32G32_UINT:           case DXGI_FORMAT_R32G32_SINT:
      case DXGI_FORMAT_R32G8X24_TYPELESS:     case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
      case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS: case DXGI_FORMAT_X32_TYPELESS_G8X24_UINT:
      case DXGI_FORMAT_Y416: case DXGI_FORMAT_Y210: case DXGI_FORMAT_Y216:
        return 64;
      case DXGI_FORMAT_R10G10B10A2_TYPELESS: case DXGI_FORMAT_R10G10B10A2_UNORM:
      case DXGI_FORMAT_R10G10B10A2_UINT:     case DXGI_FORMAT_R11G11B10_FLOAT:
      case DXGI_FORMAT_R8G8B8A8_TYPELESS:    case DXGI_FORMAT_R8G8B8A8_UNORM:
      case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:  case DXGI_FORMAT_R8G8B8A8_UINT:
      case DXGI_FORMAT_R8G8B8A8_SNORM:       case DXGI_FORMAT_R8G8B8A8_SINT:
      case DXGI_FORMAT_R16G16_TYPELESS:      case DXGI_FORMAT_R16G16_FLOAT:
      case DXGI_FORMAT_R16G16_UNORM:         case DXGI_FORMAT_R16G16_UINT:
      case DXGI_FORMAT_R16G16_SNORM:         case DXGI_FORMAT_R16G16_SINT:
      case DXGI_FORMAT_R32_TYPELESS:         case DXGI_FORMAT_D32_FLOAT:
      case DXGI_FORMAT_R32_FLOAT:            case DXGI_FORMAT_R32_UINT:
      case DXGI_FORMAT_R32_SINT:             case DXGI_FORMAT_R24G8_TYPELESS:
      case DXGI_FORMAT_D24_UNORM_S8_UINT:    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS:
      case DXGI_FORMAT_X24_TYPELESS_G8_UINT: case DXGI_FORMAT_R9G9B9E5_SHAREDEXP:
      case DXGI_FORMAT_R8G8_B8G8_UNORM:      case DXGI_FORMAT_G8R8_G8B8_UNORM:
      case DXGI_FORMAT_B8G8R8A8_UNORM:       case DXGI_FORMAT_B8G8R8X8_UNORM:
      case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
      case DXGI_FORMAT_B8G8R8A8_TYPELESS:    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      case DXGI_FORMAT_B8G8R8X8_TYPELESS:    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      case DXGI_FORMAT_AYUV: case DXGI_FORMAT_Y410: case DXGI_FORMAT_YUY2:
        return 32;
      // Planar video formats report an average over the planes: P010 has 16 bits of luma per pixel
      // plus two 16-bit chroma samples shared by four pixels, so 16 + 32 / 4 = 24. NV12 comes to 8
      // + 16 / 4 = 12 the same way.
      case DXGI_FORMAT_P010: case DXGI_FORMAT_P016:
        return 24;
      case DXGI_FORMAT_R8G8_TYPELESS: case DXGI_FORMAT_R8G8_UNORM: case DXGI_FORMAT_R8G8_UINT:
      case DXGI_FORMAT_R8G8_SNORM:    case DXGI_FORMAT_R8G8_SINT:
      case DXGI_FORMAT_R16_TYPELESS:  case DXGI_FORMAT_R16_FLOAT:  case DXGI_FORMAT_D16_UNORM:
      case DXGI_FORMAT_R16_UNORM:     case DXGI_FORMAT_R16_UINT:   case DXGI_FORMAT_R16_SNORM:
      case DXGI_FORMAT_R16_SINT:      case DXGI_FORMAT_B5G6R5_UNORM: case DXGI_FORMAT_B5G5R5A1_UNORM:
      case DXGI_FORMAT_A8P8:          case DXGI_FORMAT_B4G4R4A4_UNORM:
        return 16;
      case DXGI_FORMAT_NV12: case DXGI_FORMAT_420_OPAQUE: case DXGI_FORMAT_NV11:
        return 12;
      case DXGI_FORMAT_R8_TYPELESS: case DXGI_FORMAT_R8_UNORM: case DXGI_FORMAT_R8_UINT:
      case DXGI_FORMAT_R8_SNORM:    case DXGI_FORMAT_R8_SINT:  case DXGI_FORMAT_A8_UNORM:
      case DXGI_FORMAT_AI44: case DXGI_FORMAT_IA44: case DXGI_FORMAT_P8:
      // Block formats also report an average. A 4x4 block of 16 bytes is 128 bits over 16 pixels,
      // which gives 8; the 8-byte blocks of BC1 and BC4 give 4. ComputePitch turns this figure
      // back into the block size.
      case DXGI_FORMAT_BC2_TYPELESS: case DXGI_FORMAT_BC2_UNORM: case DXGI_FORMAT_BC2_UNORM_SRGB:
      case DXGI_FORMAT_BC3_TYPELESS: case DXGI_FORMAT_BC3_UNORM: case DXGI_FORMAT_BC3_UNORM_SRGB:
      case DXGI_FORMAT_BC5_TYPELESS: case DXGI_FORMAT_BC5_UNORM: case DXGI_FORMAT_BC5_SNORM:
      case DXGI_FORMAT_BC6H_TYPELESS: case DXGI_FORMAT_BC6H_UF16: case DXGI_FORMAT_BC6H_SF16:
      case DXGI_FORMAT_BC7_TYPELESS: case DXGI_FORMAT_BC7_UNORM: case DXGI_FORMAT_BC7_UNORM_SRGB:
        return 8;
      case DXGI_FORMAT_R1_UNORM:
        return 1;
      case DXGI_FORMAT_BC1_TYPELESS: case DXGI_FORMAT_BC1_UNORM: case DXGI_FORMAT_BC1_UNORM_SRGB:
      case DXGI_FORMAT_BC4_TYPELESS: case DXGI_FORMAT_BC4_UNORM: case DXGI_FORMAT_BC4_SNORM:
        return 4;
      default:
        return 0;
    }
  }

  // Bits of one colour channel rather than of the whole pixel. Formats wider than 8 bits per
  // channel are listed by hand, and the rest share the default.
  size_t BitsPerColor (DXGI_FORMAT fmt)
  {
    switch (fmt)
    {
      case DXGI_FORMAT_R32G32B32A32_TYPELESS: case DXGI_FORMAT_R32G32B32A32_FLOAT:
      case DXGI_FORMAT_R32G32B32A32_UINT: case DXGI_FORMAT_R32G32B32A32_SINT:
      case DXGI_FORMAT_R32G32B32_TYPELESS: case DXGI_FORMAT_R32G32B32_FLOAT:
      case DXGI_FORMAT_R32G32B32_UINT: case DXGI_FORMAT_R32G32B32_SINT:
      case DXGI_FORMAT_R32G32_TYPELESS: case DXGI_FORMAT_R32G32_FLOAT:
      case DXGI_FORMAT_R32G32_UINT: case DXGI_FORMAT_R32G32_SINT:
      case DXGI_FORMAT_R32_TYPELESS: case DXGI_FORMAT_R32_FLOAT:
      case DXGI_FORMAT_R32_UINT: case DXGI_FORMAT_R32_SINT: case DXGI_FORMAT_D32_FLOAT:
        return 32;
      case DXGI_FORMAT_R16G16B16A16_TYPELESS: case DXGI_FORMAT_R16G16B16A16_FLOAT:
      case DXGI_FORMAT_R16G16B16A16_UNORM: case DXGI_FORMAT_R16G16B16A16_UINT:
      case DXGI_FORMAT_R16G16B16A16_SNORM: case DXGI_FORMAT_R16G16B16A16_SINT:
      case DXGI_FORMAT_R16G16_TYPELESS: case DXGI_FORMAT_R16G16_FLOAT:
      case DXGI_FORMAT_R16G16_UNORM: case DXGI_FORMAT_R16G16_UINT:
      case DXGI_FORMAT_R16G16_SNORM: case DXGI_FORMAT_R16G16_SINT:
      case DXGI_FORMAT_R16_TYPELESS: case DXGI_FORMAT_R16_FLOAT: case DXGI_FORMAT_R16_UNORM:
      case DXGI_FORMAT_R16_UINT: case DXGI_FORMAT_R16_SNORM: case DXGI_FORMAT_R16_SINT:
      // BC6H is listed by the half floats it decodes to, not by its storage, which BitsPerPixel
      // gives as 8.
      case DXGI_FORMAT_D16_UNORM: case DXGI_FORMAT_BC6H_TYPELESS: case DXGI_FORMAT_BC6H_UF16:
      case DXGI_FORMAT_BC6H_SF16:
        return 16;
      case DXGI_FORMAT_R10G10B10A2_TYPELESS: case DXGI_FORMAT_R10G10B10A2_UNORM:
      case DXGI_FORMAT_R10G10B10A2_UINT: case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
        return 10;
      case DXGI_FORMAT_R11G11B10_FLOAT:
        return 11;
      // Shared-exponent pixels count the 9 mantissa bits of a channel plus the 5 exponent bits:
      // 14.
      case DXGI_FORMAT_R9G9B9E5_SHAREDEXP:
        return 14;
      default:
        // Catch-all: 8 for a format that BitsPerPixel knows and 0 for one it does not. A newly
        // added format with wider channels needs its own case above, or it will silently report 8.
        return BitsPerPixel (fmt) == 0 ? 0 : 8;
    }
  }

  bool IsCompressed (DXGI_FORMAT fmt)
  {
    // Two ranges are needed because the enum is not contiguous: BC1 to BC5 take values 70 to 84,
    // then the B5G6R5 and B8G8R8 families sit in between, and BC6H and BC7 take 94 to 99. The test
    // relies on this fixed DXGI numbering.
    return (fmt >= DXGI_FORMAT_BC1_TYPELESS && fmt <= DXGI_FORMAT_BC5_SNORM) ||
           (fmt >= DXGI_FORMAT_BC6H_TYPELESS && fmt <= DXGI_FORMAT_BC7_UNORM_SRGB);
  }

  namespace
  {
    // (plain, sRGB) twins.
    constexpr DXGI_FORMAT kSRGBPairs [][2] = {
      { DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB },
      { DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB },
      { DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB },
      { DXGI_FORMAT_BC1_UNORM,      DXGI_FORMAT_BC1_UNORM_SRGB      },
      { DXGI_FORMAT_BC2_UNORM,      DXGI_FORMAT_BC2_UNORM_SRGB      },
      { DXGI_FORMAT_BC3_UNORM,      DXGI_FORMAT_BC3_UNORM_SRGB      },
      { DXGI_FORMAT_BC7_UNORM,      DXGI_FORMAT_BC7_UNORM_SRGB      },
    };
  }

  // True only for the second column of kSRGBPairs, so a format becomes sRGB for this function,
  // MakeSRGB and MakeLinear together by adding one row to that table.
  bool IsSRGB (DXGI_FORMAT fmt)
  {
    for (const auto& p : kSRGBPairs)
      if (p [1] == fmt)
        return true;
    return false;
  }

  // Looks fmt up in the plain column and returns its twin.
  DXGI_FORMAT MakeSRGB (DXGI_FORMAT fmt)
  {
    for (const auto& p : kSRGBPairs)
      if (p [0] == fmt)
        return p [1];
    // A format that is already sRGB or has no sRGB twin comes back unchanged, for instance
    // BC4_UNORM. A caller that needs to know whether the result is sRGB has to ask IsSRGB.
    return fmt;
  }

  // The inverse lookup of MakeSRGB. Only the format label changes; no pixel is converted.
  DXGI_FORMAT MakeLinear (DXGI_FORMAT fmt)
  {
    for (const auto& p : kSRGBPairs)
      if (p [1] == fmt)
        return p [0];
    return fmt;
  }

  // Counts only formats whose channels are wholly untyped. R24_UNORM_X8_TYPELESS,
  // X24_TYPELESS_G8_UINT and their 32-bit counterparts return false, since one of their parts does
  // have a type.
  bool IsTypeless (DXGI_FORMAT fmt)
  {
    switch (fmt)
    {
      case DXGI_FORMAT_R32G32B32A32_TYPELESS: case DXGI_FORMAT_R32G32B32_TYPELESS:
      case DXGI_FORMAT_R16G16B16A16_TYPELESS: case DXGI_FORMAT_R32G32_TYPELESS:
      case DXGI_FORMAT_R32G8X24_TYPELESS:     case DXGI_FORMAT_R10G10B10A2_TYPELESS:
      case DXGI_FORMAT_R8G8B8A8_TYPELESS:     case DXGI_FORMAT_R16G16_TYPELESS:
      case DXGI_FORMAT_R32_TYPELESS:          case DXGI_FORMAT_R24G8_TYPELESS:
      case DXGI_FORMAT_R8G8_TYPELESS:         case DXGI_FORMAT_R16_TYPELESS:
      case DXGI_FORMAT_R8_TYPELESS:           case DXGI_FORMAT_BC1_TYPELESS:
      case DXGI_FORMAT_BC2_TYPELESS:          case DXGI_FORMAT_BC3_TYPELESS:
      case DXGI_FORMAT_BC4_TYPELESS:          case DXGI_FORMAT_BC5_TYPELESS:
      case DXGI_FORMAT_B8G8R8A8_TYPELESS:     case DXGI_FORMAT_B8G8R8X8_TYPELESS:
      case DXGI_FORMAT_BC6H_TYPELESS:         case DXGI_FORMAT_BC7_TYPELESS:
        return true;
      default:
        return false;
    }
  }

  // Maps a typed format to the typeless parent of its family. Formats in one family have the same
  // bit layout, so two formats with the same parent can be compared or reinterpreted without
  // converting bytes.
  DXGI_FORMAT MakeTypeless (DXGI_FORMAT fmt)
  {
    switch (fmt)
    {
      case DXGI_FORMAT_R32G32B32A32_FLOAT: case DXGI_FORMAT_R32G32B32A32_UINT: case DXGI_FORMAT_R32G32B32A32_SINT:
        return DXGI_FORMAT_R32G32B32A32_TYPELESS;
      case DXGI_FORMAT_R32G32B32_FLOAT: case DXGI_FORMAT_R32G32B32_UINT: case DXGI_FORMAT_R32G32B32_SINT:
        return DXGI_FORMAT_R32G32B32_TYPELESS;
      case DXGI_FORMAT_R16G16B16A16_FLOAT: case DXGI_FORMAT_R16G16B16A16_UNORM: case DXGI_FORMAT_R16G16B16A16_UINT:
      case DXGI_FORMAT_R16G16B16A16_SNORM: case DXGI_FORMAT_R16G16B16A16_SINT:
        return DXGI_FORMAT_R16G16B16A16_TYPELESS;
      case DXGI_FORMAT_R32G32_FLOAT: case DXGI_FORMAT_R32G32_UINT: case DXGI_FORMAT_R32G32_SINT:
        return DXGI_FORMAT_R32G32_TYPELESS;
      case DXGI_FORMAT_R10G10B10A2_UNORM: case DXGI_FORMAT_R10G10B10A2_UINT:
        return DXGI_FORMAT_R10G10B10A2_TYPELESS;
      case DXGI_FORMAT_R8G8B8A8_UNORM: case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: case DXGI_FORMAT_R8G8B8A8_UINT:
      case DXGI_FORMAT_R8G8B8A8_SNORM: case DXGI_FORMAT_R8G8B8A8_SINT:
        return DXGI_FORMAT_R8G8B8A8_TYPELESS;
      case DXGI_FORMAT_R16G16_FLOAT: case DXGI_FORMAT_R16G16_UNORM: case DXGI_FORMAT_R16G16_UINT:
      case DXGI_FORMAT_R16G16_SNORM: case DXGI_FORMAT_R16G16_SINT:
        return DXGI_FORMAT_R16G16_TYPELESS;
      // Depth formats join the colour family of the same size, so D32_FLOAT gives R32_TYPELESS,
      // and D16_UNORM below gives R16_TYPELESS.
      case DXGI_FORMAT_D32_FLOAT: case DXGI_FORMAT_R32_FLOAT: case DXGI_FORMAT_R32_UINT: case DXGI_FORMAT_R32_SINT:
        return DXGI_FORMAT_R32_TYPELESS;
      case DXGI_FORMAT_R8G8_UNORM: case DXGI_FORMAT_R8G8_UINT: case DXGI_FORMAT_R8G8_SNORM: case DXGI_FORMAT_R8G8_SINT:
        return DXGI_FORMAT_R8G8_TYPELESS;
      case DXGI_FORMAT_R16_FLOAT: case DXGI_FORMAT_D16_UNORM: case DXGI_FORMAT_R16_UNORM: case DXGI_FORMAT_R16_UINT:
      case DXGI_FORMAT_R16_SNORM: case DXGI_FORMAT_R16_SINT:
        return DXGI_FORMAT_R16_TYPELESS;
      case DXGI_FORMAT_R8_UNORM: case DXGI_FORMAT_R8_UINT: case DXGI_FORMAT_R8_SNORM: case DXGI_FORMAT_R8_SINT:
        return DXGI_FORMAT_R8_TYPELESS;
      case DXGI_FORMAT_BC1_UNORM: case DXGI_FORMAT_BC1_UNORM_SRGB: return DXGI_FORMAT_BC1_TYPELESS;
      case DXGI_FORMAT_BC2_UNORM: case DXGI_FORMAT_BC2_UNORM_SRGB: return DXGI_FORMAT_BC2_TYPELESS;
      case DXGI_FORMAT_BC3_UNORM: case DXGI_FORMAT_BC3_UNORM_SRGB: return DXGI_FORMAT_BC3_TYPELESS;
      case DXGI_FORMAT_BC4_UNORM: case DXGI_FORMAT_BC4_SNORM:      return DXGI_FORMAT_BC4_TYPELESS;
      case DXGI_FORMAT_BC5_UNORM: case DXGI_FORMAT_BC5_SNORM:      return DXGI_FORMAT_BC5_TYPELESS;
      case DXGI_FORMAT_B8G8R8A8_UNORM: case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: return DXGI_FORMAT_B8G8R8A8_TYPELESS;
      case DXGI_FORMAT_B8G8R8X8_UNORM: case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB: return DXGI_FORMAT_B8G8R8X8_TYPELESS;
      case DXGI_FORMAT_BC6H_UF16: case DXGI_FORMAT_BC6H_SF16:      return DXGI_FORMAT_BC6H_TYPELESS;
      case DXGI_FORMAT_BC7_UNORM: case DXGI_FORMAT_BC7_UNORM_SRGB: return DXGI_FORMAT_BC7_TYPELESS;
      default:
        // Formats that are already typeless, and those without a case such as A8_UNORM, are
        // returned as they came. The result is therefore not guaranteed to satisfy IsTypeless.
        return fmt;
    }
  }

  // Answers for the format, not the pixels: true means alpha can be stored, while the image itself
  // may still be fully opaque. Typeless formats follow their typed members, and B8G8R8X8 is absent
  // because its fourth byte carries no alpha.
  bool HasAlpha (DXGI_FORMAT fmt)
  {
    switch (fmt)
    {
      case DXGI_FORMAT_R32G32B32A32_TYPELESS: case DXGI_FORMAT_R32G32B32A32_FLOAT:
      case DXGI_FORMAT_R32G32B32A32_UINT:     case DXGI_FORMAT_R32G32B32A32_SINT:
      case DXGI_FORMAT_R16G16B16A16_TYPELESS: case DXGI_FORMAT_R16G16B16A16_FLOAT:
      case DXGI_FORMAT_R16G16B16A16_UNORM:    case DXGI_FORMAT_R16G16B16A16_UINT:
      case DXGI_FORMAT_R16G16B16A16_SNORM:    case DXGI_FORMAT_R16G16B16A16_SINT:
      case DXGI_FORMAT_R10G10B10A2_TYPELESS:  case DXGI_FORMAT_R10G10B10A2_UNORM:
      case DXGI_FORMAT_R10G10B10A2_UINT:      case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
      case DXGI_FORMAT_R8G8B8A8_TYPELESS:     case DXGI_FORMAT_R8G8B8A8_UNORM:
      case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:   case DXGI_FORMAT_R8G8B8A8_UINT:
      case DXGI_FORMAT_R8G8B8A8_SNORM:        case DXGI_FORMAT_R8G8B8A8_SINT:
      case DXGI_FORMAT_B8G8R8A8_TYPELESS:     case DXGI_FORMAT_B8G8R8A8_UNORM:
      case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:   case DXGI_FORMAT_A8_UNORM:
      case DXGI_FORMAT_B5G5R5A1_UNORM:        case DXGI_FORMAT_B4G4R4A4_UNORM:
      // BC1 counts because its blocks can mark single texels as transparent.
      case DXGI_FORMAT_BC1_TYPELESS: case DXGI_FORMAT_BC1_UNORM: case DXGI_FORMAT_BC1_UNORM_SRGB:
      case DXGI_FORMAT_BC2_TYPELESS: case DXGI_FORMAT_BC2_UNORM: case DXGI_FORMAT_BC2_UNORM_SRGB:
      case DXGI_FORMAT_BC3_TYPELESS: case DXGI_FORMAT_BC3_UNORM: case DXGI_FORMAT_BC3_UNORM_SRGB:
      case DXGI_FORMAT_BC7_TYPELESS: case DXGI_FORMAT_BC7_UNORM: case DXGI_FORMAT_BC7_UNORM_SRGB:
      case DXGI_FORMAT_AYUV: case DXGI_FORMAT_Y410: case DXGI_FORMAT_Y416:
      case DXGI_FORMAT_A8P8:
        return true;
      default:
        return false;
    }
  }

  // Number of rows in memory, which for block formats are rows of 4x4 blocks. A BC image 10 pixels
  // high has (10 + 3) / 4 = 3 of them. Height 0 gives 1 for block formats and 0 for the others.
  // Loops that step by rowPitch must use this count, not the pixel height.
  size_t ComputeScanlines (DXGI_FORMAT fmt, size_t height)
  {
    return IsCompressed (fmt) ? std::max<size_t> (1, (height + 3) / 4) : height;
  }

  // Computes the tightly packed pitches, without padding between rows. The results go out only
  // after the overflow checks have passed, so after a failure both outputs are 0.
  HRESULT ComputePitch (DXGI_FORMAT fmt, size_t width, size_t height, size_t& rowPitch, size_t& slicePitch,
                        CP_FLAGS flags)
  {
    rowPitch = slicePitch = 0;
    const size_t bpp = BitsPerPixel (fmt);
    if (bpp == 0)
      return E_INVALIDARG;

    constexpr size_t kMax = std::numeric_limits<size_t>::max ();
    size_t row = 0;
    if (IsCompressed (fmt))
    {
      // A partial block still takes a whole one: a BC1 row 5 pixels wide needs (5 + 3) / 4 = 2
      // blocks, or 16 bytes. The minimum of 1 covers the small mip levels.
      const size_t blocksWide = std::max<size_t> (1, (width + 3) / 4);
      // A block has 16 pixels, so 4 bits per pixel make 8 bytes and 8 bits per pixel make 16.
      const size_t blockBytes = (bpp == 4) ? 8 : 16;
      if (blocksWide > kMax / blockBytes)
        return E_INVALIDARG;
      row = blocksWide * blockBytes;
    }
    else
    {
      // Leaves room for the + 7 of the rounding below, so neither the product nor the sum can
      // wrap.
      if (width > (kMax - 7) / bpp)
        return E_INVALIDARG;
      // Rounds up to whole bytes, which matters for formats below 8 bits per pixel: 3 pixels of
      // R1_UNORM take (3 + 7) / 8 = 1 byte.
      row = (width * bpp + 7) / 8;
    }
    const size_t rows = ComputeScanlines (fmt, height);
    // The zero test guards the division; an uncompressed image of height 0 has no rows and ends
    // with a slice pitch of 0.
    if (rows != 0 && row > kMax / rows)
      return E_INVALIDARG;
    rowPitch   = row;
    slicePitch = row * rows;
    return S_OK;
  }

  // Counts the levels down to 1x1, halving with rounding down while a side that has reached 1
  // stays there. 5x3 gives 5x3, 2x1, 1x1, so 3 levels. _Initialize2D halves in the same way, and
  // the two must agree.
  size_t ComputeMipChain (size_t width, size_t height)
  {
    size_t levels = 1;
    for (size_t w = width, h = height; w > 1 || h > 1; w = std::max<size_t> (1, w / 2), h = std::max<size_t> (1, h / 2))
      ++levels;
    return levels;
  }

  // Checks the description only, as the size of the buffer behind pixels cannot be known here. The
  // row pitch may exceed the packed minimum, so padded rows are valid, and code that walks an
  // image has to step by img.rowPitch.
  bool IsValidImage (const Image& img)
  {
    if (img.pixels == nullptr || img.width == 0 || img.height == 0 || img.width > UINT32_MAX || img.height > UINT32_MAX)
      return false;
    size_t row = 0, slice = 0;
    return SUCCEEDED (ComputePitch (img.format, img.width, img.height, row, slice)) && img.rowPitch >= row;
  }

  // ---- ScratchImage ---------------------------------------------------------------------

  ScratchImage::ScratchImage (ScratchImage&& o) noexcept
    : m_metadata (o.m_metadata), m_images (o.m_images), m_nimages (o.m_nimages), m_memory (o.m_memory), m_size (o.m_size)
  {
    // The source must give up its pointers, or both containers would release the same blocks. The
    // pixel pointers inside the image array stay valid, because the memory block changes owner
    // without moving.
    o.m_images = nullptr; o.m_memory = nullptr; o.m_nimages = o.m_size = 0; o.m_metadata = TexMetadata {};
  }

  ScratchImage& ScratchImage::operator= (ScratchImage&& o) noexcept
  {
    // Without this test a self-move would release the container's own pixels and then take over
    // the cleared fields.
    if (this != &o)
    {
      Release ();
      m_metadata = o.m_metadata; m_images = o.m_images; m_nimages = o.m_nimages; m_memory = o.m_memory; m_size = o.m_size;
      o.m_images = nullptr; o.m_memory = nullptr; o.m_nimages = o.m_size = 0; o.m_metadata = TexMetadata {};
    }
    return *this;
  }

  // Frees both blocks and returns to the empty state. The Image entries own nothing themselves,
  // their pixels point into m_memory. Null pointers are accepted by both calls, so releasing an
  // empty container is fine, and pointers obtained from GetImage are dead afterwards.
  void ScratchImage::Release (void)
  {
    delete [] m_images;
    _aligned_free (m_memory);
    m_images   = nullptr;
    m_memory   = nullptr;
    m_nimages  = 0;
    m_size     = 0;
    m_metadata = TexMetadata {};
  }

  // Allocates a zero-filled texture array. A mipLevels of 0 asks for the full chain.
  HRESULT ScratchImage::Initialize2D (DXGI_FORMAT fmt, size_t width, size_t height, size_t arraySize, size_t mipLevels,
                                      CP_FLAGS flags)
  {
    return _Initialize2D (fmt, width, height, arraySize, mipLevels, flags, true);
  }

  // One surface whose pixel rows are left uninitialised, which saves the clear. The caller has to
  // write each row in full before anything reads it.
  HRESULT ScratchImage::Initialize2DForOverwrite (DXGI_FORMAT fmt, size_t width, size_t height)
  {
    return _Initialize2D (fmt, width, height, 1, 1, CP_FLAGS_NONE, false);
  }

  // Shared by both public initialisers. It works in the order validate, measure, allocate, release
  // the old content, fill in; up to the release nothing in the object changes, so a failed call
  // keeps the previous image.
  HRESULT ScratchImage::_Initialize2D (DXGI_FORMAT fmt, size_t width, size_t height, size_t arraySize, size_t mipLevels,
                                       CP_FLAGS flags, bool clear)
  {
    if (width == 0 || height == 0 || arraySize == 0 || BitsPerPixel (fmt) == 0)
      return E_INVALIDARG;
    if (width > UINT32_MAX || height > UINT32_MAX || arraySize > UINT32_MAX)
      return E_INVALIDARG;

    const size_t fullChain = ComputeMipChain (width, height);
    if (mipLevels == 0)
      mipLevels = fullChain;
    // A chain may be shorter than the full one but not longer, as further levels would only repeat
    // 1x1.
    if (mipLevels > fullChain)
      return E_INVALIDARG;

    // Sizes first, so a failure leaves the container as it was.
    size_t total = 0;
    // Adds up one array item. For 5x3 R8G8B8A8 with 3 levels the slices are 60, 8 and 4 bytes,
    // padded to 64, 16 and 16, so an item takes 96 bytes.
    for (size_t mip = 0, w = width, h = height; mip < mipLevels; ++mip)
    {
      size_t row = 0, slice = 0;
      if (FAILED (ComputePitch (fmt, w, h, row, slice, flags)))
        return E_INVALIDARG;
      // Each surface starts 16-byte aligned.
      const size_t padded = (slice + 15) & ~size_t (15);
      if (padded < slice || total > std::numeric_limits<size_t>::max () / 2 - padded)
        return E_INVALIDARG;
      total += padded;
      w = std::max<size_t> (1, w / 2);
      h = std::max<size_t> (1, h / 2);
    }
    // Tested by division so that the product below cannot wrap. If one item alone is above half
    // the size_t range the quotient is 0, and any arraySize is rejected.
    if (total != 0 && arraySize > std::numeric_limits<size_t>::max () / 2 / total)
      return E_INVALIDARG;
    total *= arraySize;

    const size_t count  = arraySize * mipLevels;
    Image*       images = new (std::nothrow) Image [count];
    uint8_t*     memory = static_cast<uint8_t*> (_aligned_malloc (total, 16));
    // Both allocations are attempted before the test, so either one may have succeeded; freeing
    // the null one does nothing.
    if (images == nullptr || memory == nullptr)
    {
      delete [] images;
      _aligned_free (memory);
      return E_OUTOFMEMORY;
    }

    // Only now is the old content dropped, with both new blocks in hand. Release also resets the
    // metadata, so the fields have to be assigned after it.
    Release ();
    m_images  = images;
    m_memory  = memory;
    m_nimages = count;
    m_size    = total;
    m_metadata.width     = width;
    m_metadata.height    = height;
    m_metadata.depth     = 1;
    m_metadata.arraySize = arraySize;
    m_metadata.mipLevels = mipLevels;
    m_metadata.format    = fmt;
    m_metadata.dimension = TEX_DIMENSION_TEXTURE2D;

    // Surfaces are laid out item by item, with the mip levels of an item together. GetImage
    // computes its index from this order.
    size_t offset = 0, index = 0;
    for (size_t item = 0; item < arraySize; ++item)
      for (size_t mip = 0, w = width, h = height; mip < mipLevels; ++mip)
      {
        Image& img = m_images [index++];
        img.width  = w;
        img.height = h;
        img.format = fmt;
        // The result needs no check, because the same arguments already succeeded in the sizing
        // loop.
        ComputePitch (fmt, w, h, img.rowPitch, img.slicePitch, flags);
        img.pixels = m_memory + offset;
        // Must round exactly as the sizing loop did, or the surfaces would run past the allocated
        // total.
        offset += (img.slicePitch + 15) & ~size_t (15);
        w = std::max<size_t> (1, w / 2);
        h = std::max<size_t> (1, h / 2);
      }
    if (clear)
      std::memset (m_memory, 0, m_size);
    else
    {
      // Only the alignment bytes after each surface: no row of the caller's covers them.
      for (size_t i = 0; i < m_nimages; ++i)
      {
        // The gap runs from the end of this surface's rows to the start of the next, or to the end
        // of the block for the last one. A single 5x3 R8G8B8A8 surface clears bytes 60 to 63.
        const size_t start = size_t (m_images [i].pixels - m_memory) + m_images [i].slicePitch;
        const size_t end   = i + 1 < m_nimages ? size_t (m_images [i + 1].pixels - m_memory) : m_size;
        std::memset (m_memory + start, 0, end - start);
      }
    }
    return S_OK;
  }

  // Makes a deep, tightly packed copy of one surface; mip level and array size are both 1.
  HRESULT ScratchImage::InitializeFromImage (const Image& src, bool allow1D, CP_FLAGS flags)
  {
    if (! IsValidImage (src))
      return E_INVALIDARG;
    size_t row = 0, slice = 0;
    ComputePitch (src.format, src.width, src.height, row, slice, flags);

    // Building in a temporary keeps this container intact on failure, and lets src be one of its
    // own images: the old pixels are released only by the final move, after the copy is done.
    ScratchImage tmp;
    const HRESULT hr = tmp.Initialize2D (src.format, src.width, src.height, 1, 1, flags);
    if (FAILED (hr))
      return hr;
    const Image& dst  = tmp.m_images [0];
    const size_t rows = ComputeScanlines (src.format, src.height);
    // Copies the packed row length while each side steps by its own pitch. The source may have
    // padding after its rows, which is not copied and need not exist after the last row.
    for (size_t y = 0; y < rows; ++y)
      std::memcpy (dst.pixels + y * dst.rowPitch, src.pixels + y * src.rowPitch, row);
    *this = std::move (tmp);
    return S_OK;
  }

  // Returns null for an index out of range or an empty container. The pointer belongs to the
  // container and lasts until it is released, reinitialised or assigned to.
  const Image* ScratchImage::GetImage (size_t mip, size_t item, size_t slice) const
  {
    // The depth is fixed at 1, so slice 0 is the only one there is.
    if (m_images == nullptr || mip >= m_metadata.mipLevels || item >= m_metadata.arraySize || slice != 0)
      return nullptr;
    // With 3 mip levels, item 2 and mip 1 are found at 2 * 3 + 1 = 7.
    return &m_images [item * m_metadata.mipLevels + mip];
  }

  // Stops at the first surface that is not opaque. An empty container reports false, not true.
  bool ScratchImage::IsAlphaAllOpaque (void) const
  {
    if (m_images == nullptr)
      return false;
    // The DirectX:: qualifier is required: inside the class the member of the same name hides the
    // free function that tests a single image.
    for (size_t i = 0; i < m_nimages; ++i)
      if (! DirectX::IsAlphaAllOpaque (m_images [i]))
        return false;
    return true;
  }

  // ---- Blob -----------------------------------------------------------------------------

  Blob::Blob (Blob&& o) noexcept : m_buffer (o.m_buffer), m_size (o.m_size)
  {
    // Emptying the source leaves a single owner for the buffer.
    o.m_buffer = nullptr;
    o.m_size   = 0;
  }

  Blob& Blob::operator= (Blob&& o) noexcept
  {
    // Guards against a self-move, which would free the buffer and leave the blob empty.
    if (this != &o)
    {
      Release ();
      m_buffer = o.m_buffer; m_size = o.m_size;
      o.m_buffer = nullptr; o.m_size = 0;
    }
    return *this;
  }

  // Replaces the content with a 16-byte aligned buffer whose bytes are uninitialised. The old
  // buffer is released only after the new one is allocated, so on E_OUTOFMEMORY the blob still
  // holds its previous data.
  HRESULT Blob::Initialize (size_t size)
  {
    if (size == 0)
      return E_INVALIDARG;
    uint8_t* buffer = static_cast<uint8_t*> (_aligned_malloc (size, 16));
    if (buffer == nullptr)
      return E_OUTOFMEMORY;
    Release ();
    m_buffer = buffer;
    m_size   = size;
    return S_OK;
  }

  // Shortens the reported size without reallocating, for output that was smaller than the space
  // reserved. The limit is the current size, so a blob trimmed from 100 to 40 bytes cannot go back
  // to 60. An empty blob fails for any size.
  HRESULT Blob::Trim (size_t size)
  {
    if (size == 0 || size > m_size)
      return E_INVALIDARG;
    m_size = size;
    return S_OK;
  }

  // Frees the buffer and leaves the blob empty, so it can be called again or followed by
  // Initialize.
  void Blob::Release (void)
  {
    _aligned_free (m_buffer);
    m_buffer = nullptr;
    m_size   = 0;
  }
}

namespace DirectX
{
  // Channels per pixel, with two special results: -1 for known formats without a plain per-pixel
  // count, and 0 for numbers not listed. Callers have to test for both before using the value as a
  // count.
  int ComponentCount (DXGI_FORMAT fmt)
  {
    const int f = static_cast<int> (fmt);
    if (f >= 100 && f <= 114) return -1;           // AYUV .. A8P8: video and palette
    if (f >= 130 && f <= 132) return -1;           // P208, V208, V408
    switch (f)
    {
      // These packed formats share red and blue between two neighbouring pixels, so a single pixel
      // has no channel count of its own.
      case 68: case 69:                            // R8G8_B8G8, G8R8_G8B8
        return -1;
      case 5: case 6: case 7: case 8:              // R32G32B32
      case 26: case 67: case 85:                   // R11G11B10, R9G9B9E5, B5G6R5
      case 88: case 92: case 93:                   // B8G8R8X8
      case 94: case 95: case 96:                   // BC6H
        return 3;
      case 15: case 16: case 17: case 18:          // R32G32
      // Depth and stencil count as two channels; the unused X bits are not counted.
      case 19: case 20:                            // R32G8X24, D32_S8X24
      case 33: case 34: case 35: case 36: case 37: case 38:  // R16G16
      case 44: case 45:                            // R24G8, D24_S8
      case 48: case 49: case 50: case 51: case 52: // R8G8
      case 82: case 83: case 84:                   // BC5
        return 2;
      // These views expose just one part of a depth-stencil pixel, so they count 1 although the
      // pixel is as large as that of the two-channel formats above.
      case 21: case 22:                            // R32_X8X24, X32_G8X24
      case 39: case 40: case 41: case 42: case 43: // R32
      case 46: case 47:                            // R24_X8, X24_G8
      case 53: case 54: case 55: case 56: case 57: case 58: case 59:  // R16
      case 60: case 61: case 62: case 63: case 64: // R8
      // A8 has one channel and that channel is alpha, so a count below 4 does not mean there is no
      // alpha; HasAlpha answers that.
      case 65: case 66:                            // A8, R1
      case 79: case 80: case 81:                   // BC4
        return 1;
      case 1: case 2: case 3: case 4:              // R32G32B32A32
      case 9: case 10: case 11: case 12: case 13: case 14:  // R16G16B16A16
      case 23: case 24: case 25:                   // R10G10B10A2
      case 27: case 28: case 29: case 30: case 31: case 32: // R8G8B8A8
      case 70: case 71: case 72: case 73: case 74: case 75: case 76: case 77: case 78:  // BC1-3
      case 86: case 87: case 89: case 90: case 91: // B5G5R5A1, B8G8R8A8, XR_BIAS
      case 97: case 98: case 99:                   // BC7
      case 115: case 191:                          // B4G4R4A4, A4B4G4R4
        return 4;
      default:
        // Reached by DXGI_FORMAT_UNKNOWN, which is 0, and by the unlisted numbers, such as 116 to
        // 129.
        return 0;
    }
  }
}
