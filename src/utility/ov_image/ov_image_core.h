// ov_image_core: image containers and DXGI format facts of the image layer.
//
// An Image is a view of one 2-D surface (size, format, pitches, pixel pointer); it owns
// nothing.  A ScratchImage owns one allocation holding every subresource of a 2-D
// texture (array slices, each with its mip chain) and hands out Images into it.  Blob is
// an owned byte buffer for encoders that write to memory.
//
// Index:
//   XMVECTOR ................. four floats, the row element of the pixel passes
//   flag enums ............... CP_FLAGS, TEX_FILTER_FLAGS, TEX_FR_FLAGS, WIC_FLAGS
//   Image, Rect, TexMetadata . plain records
//   format facts ............. BitsPerPixel, ComputePitch, MakeTypeless, MakeSRGB, ...
//   ScratchImage, Blob ....... owning containers
//
// Everything here is pure memory work: no window, device or file calls.
#pragma once

#include <dxgiformat.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace DirectX
{
  // One pixel of a row pass: red, green, blue, alpha (or the raw channels of the format).
  struct alignas (16) XMVECTOR
  {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  };

  // ---- Flags ------------------------------------------------------------------------

  enum CP_FLAGS : uint32_t
  {
    CP_FLAGS_NONE = 0x0,
  };

  // Filter flags of Convert and CopyRectangle.  A format conversion here is exact and
  // deterministic: the filter, wrap, mirror and dither bits are accepted and have no
  // effect (values round to nearest).
  enum TEX_FILTER_FLAGS : uint32_t
  {
    TEX_FILTER_DEFAULT          = 0x0,
    TEX_FILTER_WRAP_U           = 0x1,
    TEX_FILTER_WRAP_V           = 0x2,
    TEX_FILTER_WRAP_W           = 0x4,
    TEX_FILTER_MIRROR_U         = 0x10,
    TEX_FILTER_MIRROR_V         = 0x20,
    TEX_FILTER_MIRROR_W         = 0x40,
    TEX_FILTER_SEPARATE_ALPHA   = 0x100,
    TEX_FILTER_DITHER           = 0x10000,
    TEX_FILTER_DITHER_DIFFUSION = 0x20000,
    TEX_FILTER_POINT            = 0x100000,
    TEX_FILTER_LINEAR           = 0x200000,
    TEX_FILTER_CUBIC            = 0x300000,
    TEX_FILTER_BOX              = 0x400000,
    TEX_FILTER_FANT             = 0x400000,
    TEX_FILTER_TRIANGLE         = 0x500000,
    TEX_FILTER_SRGB_IN          = 0x1000000,   // Convert: the source's samples are sRGB-encoded
    TEX_FILTER_FORCE_NON_WIC    = 0x10000000,
    TEX_FILTER_FORCE_WIC        = 0x20000000,
  };

  // FlipRotate: the rotations turn clockwise (ROTATE90 puts the bottom-left pixel at the
  // top left).  Combined with a flip, the image is flipped first, then turned.
  enum TEX_FR_FLAGS : uint32_t
  {
    TEX_FR_ROTATE0          = 0x0,
    TEX_FR_ROTATE90         = 0x1,
    TEX_FR_ROTATE180        = 0x2,
    TEX_FR_ROTATE270        = 0x3,
    TEX_FR_FLIP_HORIZONTAL  = 0x08,
    TEX_FR_FLIP_VERTICAL    = 0x10,
  };

  enum WIC_FLAGS : uint32_t
  {
    WIC_FLAGS_NONE             = 0x0,
    WIC_FLAGS_FORCE_RGB        = 0x1,
    WIC_FLAGS_IGNORE_SRGB      = 0x20,
    WIC_FLAGS_FORCE_SRGB       = 0x40,   // the file is marked sRGB
    WIC_FLAGS_FORCE_LINEAR     = 0x80,   // the file is never marked sRGB
    WIC_FLAGS_DEFAULT_SRGB     = 0x100,  // 8-bit samples count as sRGB
    WIC_FLAGS_DITHER           = 0x10000,
    WIC_FLAGS_DITHER_DIFFUSION = 0x20000,
    WIC_FLAGS_FILTER_POINT     = 0x100000,  // scaling filter of WIC's converter (the loader never scales)
  };

  constexpr WIC_FLAGS operator| (WIC_FLAGS a, WIC_FLAGS b) { return WIC_FLAGS (uint32_t (a) | uint32_t (b)); }
  constexpr TEX_FR_FLAGS operator| (TEX_FR_FLAGS a, TEX_FR_FLAGS b) { return TEX_FR_FLAGS (uint32_t (a) | uint32_t (b)); }
  constexpr TEX_FILTER_FLAGS operator| (TEX_FILTER_FLAGS a, TEX_FILTER_FLAGS b)
  {
    return TEX_FILTER_FLAGS (uint32_t (a) | uint32_t (b));
  }

  // The largest side a loader accepts: nothing larger can become a Direct3D 11 texture,
  // and a header claiming more is far likelier damage than art.
  inline constexpr size_t OV_IMAGE_MAX_DIMENSION = 16384;

  // ---- Records ----------------------------------------------------------------------

  struct Image
  {
    size_t      width      = 0;
    size_t      height     = 0;
    DXGI_FORMAT format     = DXGI_FORMAT_UNKNOWN;
    size_t      rowPitch   = 0;
    size_t      slicePitch = 0;
    uint8_t*    pixels     = nullptr;
  };

  struct Rect
  {
    size_t x = 0, y = 0, w = 0, h = 0;
    Rect (void) = default;
    Rect (size_t _x, size_t _y, size_t _w, size_t _h) : x (_x), y (_y), w (_w), h (_h) { }
  };

  enum TEX_DIMENSION : uint32_t
  {
    TEX_DIMENSION_TEXTURE1D = 2,
    TEX_DIMENSION_TEXTURE2D = 3,
    TEX_DIMENSION_TEXTURE3D = 4,
  };

  struct TexMetadata
  {
    size_t        width      = 0;
    size_t        height     = 0;
    size_t        depth      = 0;
    size_t        arraySize  = 0;
    size_t        mipLevels  = 0;
    uint32_t      miscFlags  = 0;
    uint32_t      miscFlags2 = 0;
    DXGI_FORMAT   format     = DXGI_FORMAT_UNKNOWN;
    TEX_DIMENSION dimension  = TEX_DIMENSION_TEXTURE2D;
  };

  // ---- Format facts -----------------------------------------------------------------

  // Bits per pixel by DXGI convention (block formats: BC1/BC4 4, the other BC formats 8;
  // R1_UNORM 1); 0 for an unknown or planar format.
  size_t      BitsPerPixel  (DXGI_FORMAT fmt);
  // Bits of one colour channel (8 for the 8-bit formats, 10, 16, 32...); 0 when unknown.
  size_t      BitsPerColor  (DXGI_FORMAT fmt);
  bool        IsCompressed  (DXGI_FORMAT fmt);
  bool        IsSRGB        (DXGI_FORMAT fmt);
  bool        IsTypeless    (DXGI_FORMAT fmt);
  bool        HasAlpha      (DXGI_FORMAT fmt);
  // The typeless family of a format (R8G8B8A8_UNORM -> R8G8B8A8_TYPELESS); others unchanged.
  DXGI_FORMAT MakeTypeless  (DXGI_FORMAT fmt);
  // The sRGB twin (R8G8B8A8_UNORM -> R8G8B8A8_UNORM_SRGB); formats without one unchanged.
  DXGI_FORMAT MakeSRGB      (DXGI_FORMAT fmt);
  // The plain twin of an sRGB format (B8G8R8X8_UNORM_SRGB -> B8G8R8X8_UNORM).
  DXGI_FORMAT MakeLinear    (DXGI_FORMAT fmt);
  // Row and slice pitch of a width x height surface (block formats count block rows);
  // E_INVALIDARG for a format without a size or a pitch that does not fit.
  HRESULT     ComputePitch  (DXGI_FORMAT fmt, size_t width, size_t height,
                             size_t& rowPitch, size_t& slicePitch, CP_FLAGS flags = CP_FLAGS_NONE);
  // Number of pixel rows (block rows for block formats) of a surface of that height.
  size_t      ComputeScanlines (DXGI_FORMAT fmt, size_t height);
  // Levels of the full mip chain of a width x height surface: each level max(1, w / 2) x
  // max(1, h / 2) of the one above, ending at 1 x 1 (1 x 1 -> 1, 2 x 1 -> 2).
  size_t      ComputeMipChain (size_t width, size_t height);
  // Pixels, a non-zero size that fits 32 bits, a format with a size, and rows at least as
  // long as the format needs.
  bool        IsValidImage (const Image& image);
  // Channels a format stores: 1 to 4 (block formats by what they encode: BC4 1, BC5 2,
  // BC6H 3, the others 4), -1 for packed and planar video and palette formats, 0 unknown.
  int         ComponentCount (DXGI_FORMAT fmt);

  // ---- Containers -------------------------------------------------------------------

  class ScratchImage
  {
  public:
    ScratchImage (void) = default;
    ScratchImage (ScratchImage&& other) noexcept;
    ScratchImage& operator= (ScratchImage&& other) noexcept;
    ScratchImage (const ScratchImage&) = delete;
    ScratchImage& operator= (const ScratchImage&) = delete;
    ~ScratchImage (void) { Release (); }

    // A 2-D texture of arraySize slices with mipLevels levels each (0: the full chain).
    // E_INVALIDARG for a zero size or a format without a size; E_OUTOFMEMORY.
    HRESULT Initialize2D (DXGI_FORMAT fmt, size_t width, size_t height, size_t arraySize, size_t mipLevels,
                          CP_FLAGS flags = CP_FLAGS_NONE);
    // One image whose pixels are left as the allocator gives them (Initialize2D clears
    // them): for a caller that writes every byte of every row itself, so that a large
    // image's pages are first touched where its rows are written, by the threads writing
    // them, and not once more by a clear on the calling thread.
    HRESULT Initialize2DForOverwrite (DXGI_FORMAT fmt, size_t width, size_t height);
    // One image of the source's size and format holding a copy of its pixels.
    HRESULT InitializeFromImage (const Image& srcImage, bool allow1D = false, CP_FLAGS flags = CP_FLAGS_NONE);
    void    Release (void);

    const TexMetadata& GetMetadata  (void) const { return m_metadata; }
    // Null when mip, item or slice is out of range.
    const Image*       GetImage     (size_t mip, size_t item, size_t slice) const;
    const Image*       GetImages    (void) const { return m_images; }
    size_t             GetImageCount (void) const { return m_nimages; }
    uint8_t*           GetPixels    (void) const { return m_memory; }
    size_t             GetPixelsSize (void) const { return m_size; }
    // True when every pixel's alpha is 1.0 or more (always for formats without alpha);
    // false for an empty container or a format the row codecs cannot read.
    bool               IsAlphaAllOpaque (void) const;

  private:
    HRESULT _Initialize2D (DXGI_FORMAT fmt, size_t width, size_t height, size_t arraySize, size_t mipLevels, CP_FLAGS flags,
                           bool clear);

    TexMetadata m_metadata;
    Image*      m_images  = nullptr;
    size_t      m_nimages = 0;
    uint8_t*    m_memory  = nullptr;
    size_t      m_size    = 0;
  };

  class Blob
  {
  public:
    Blob (void) = default;
    Blob (Blob&& other) noexcept;
    Blob& operator= (Blob&& other) noexcept;
    Blob (const Blob&) = delete;
    Blob& operator= (const Blob&) = delete;
    ~Blob (void) { Release (); }

    HRESULT     Initialize (size_t size);
    // Shortens the buffer's reported size (never grows it).
    HRESULT     Trim (size_t size);
    void        Release (void);
    void*       GetBufferPointer (void) const { return m_buffer; }
    size_t      GetBufferSize (void) const { return m_size; }

  private:
    uint8_t* m_buffer = nullptr;
    size_t   m_size   = 0;
  };
}
