// DirectDraw Surface files (see ov_image_dds.h).
#include "utility/ov_image/ov_image_dds.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_log/ov_log.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace DirectX
{
  namespace
  {
    // Layout of the file: "DDS ", the 124-byte header (its pixel format of 32 bytes at
    // 72), then for the DX10 form 20 more bytes, then the pixels: each array item with
    // its mip chain, rows tightly packed.
    constexpr uint32_t kMagic          = 0x20534444;  // "DDS "
    // Counted from after the four magic bytes: pixels start at 4 + 124 = 128, or at 148 when the
    // DX10 bytes follow.
    constexpr size_t   kHeaderBytes    = 124;
    constexpr size_t   kPixelFmtBytes  = 32;
    constexpr size_t   kDX10Bytes      = 20;
    constexpr size_t   kMaxArraySize   = 2048;        // Direct3D 11's largest texture array

    constexpr uint32_t DDSD_CAPS        = 0x1;
    constexpr uint32_t DDSD_HEIGHT      = 0x2;
    constexpr uint32_t DDSD_WIDTH       = 0x4;
    constexpr uint32_t DDSD_PITCH       = 0x8;
    constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
    constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
    constexpr uint32_t DDSD_LINEARSIZE  = 0x80000;
    constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
    constexpr uint32_t DDPF_FOURCC      = 0x4;
    constexpr uint32_t DDPF_RGB         = 0x40;
    constexpr uint32_t DDSCAPS_COMPLEX  = 0x8;
    constexpr uint32_t DDSCAPS_TEXTURE  = 0x1000;
    constexpr uint32_t DDSCAPS_MIPMAP   = 0x400000;
    constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
    constexpr uint32_t DDSCAPS2_VOLUME  = 0x200000;
    constexpr uint32_t kDimension2D     = 3;
    constexpr uint32_t kMiscCube        = 0x4;

    // The first character lands in the lowest byte, as it stands in the file: 'D', 'X', '1', '0'
    // gives 0x30315844. The uint8_t casts keep a negative char from spreading its sign into the
    // upper bytes.
    constexpr uint32_t _FourCC (char a, char b, char c, char d)
    {
      return uint32_t (uint8_t (a)) | (uint32_t (uint8_t (b)) << 8) | (uint32_t (uint8_t (c)) << 16) |
             (uint32_t (uint8_t (d)) << 24);
    }

    // Reading byte by byte works at any alignment and on any host byte order.
    uint32_t _LE32 (const uint8_t* p)
    {
      return uint32_t (p [0]) | (uint32_t (p [1]) << 8) | (uint32_t (p [2]) << 16) | (uint32_t (p [3]) << 24);
    }

    void _PutLE32 (uint8_t* p, uint32_t v)
    {
      for (int i = 0; i < 4; ++i)
        p [i] = uint8_t (v >> (8 * i));
    }

    // Formats whose bytes this layer can carry between files and images.
    bool _IsFileFormat (DXGI_FORMAT fmt)
    {
      return BitsPerPixel (fmt) != 0 && (IsRowCodecFormat (fmt) || IsCompressed (fmt));
    }

    // Bytes of one surface of a level, in 64 bits; 0 when the pitch cannot be had.
    uint64_t _SurfaceBytes (DXGI_FORMAT fmt, size_t w, size_t h)
    {
      // No valid surface has zero bytes, so 0 can stand for failure.
      size_t row = 0, slice = 0;
      return SUCCEEDED (ComputePitch (fmt, w, h, row, slice)) ? uint64_t (slice) : 0;
    }

    // Bytes of levels 0 .. mips-1 of one item.
    uint64_t _ChainBytes (DXGI_FORMAT fmt, size_t width, size_t height, size_t mips)
    {
      // For R8G8B8A8 at 4 x 4 with 3 levels this adds 64 + 16 + 4 = 84 bytes.
      uint64_t total = 0;
      for (size_t m = 0, w = width, h = height; m < mips; ++m)
      {
        const uint64_t s = _SurfaceBytes (fmt, w, h);
        // One level without a size voids the whole sum, so a caller never mistakes a partial total
        // for the chain.
        if (s == 0)
          return 0;
        total += s;
        w = std::max<size_t> (1, w / 2);
        h = std::max<size_t> (1, h / 2);
      }
      return total;
    }

    struct _Header
    {
      DXGI_FORMAT format    = DXGI_FORMAT_UNKNOWN;
      size_t      width     = 0;
      size_t      height    = 0;
      size_t      arraySize = 1;
      size_t      mipLevels = 1;
      size_t      offset    = 0;  // first pixel byte
    };

    // Fills out step by step, so its contents count only when S_OK is returned. Permissive mode
    // forgives three things: wrong size fields in the header, a level count beyond the full chain,
    // and missing pixel bytes. The magic, the dimensions and the format are held to the same rules
    // in both modes.
    HRESULT _ReadHeader (const uint8_t* data, size_t size, DDS_FLAGS flags, _Header& out)
    {
      const bool permissive = (flags & DDS_FLAGS_PERMISSIVE) != 0;
      // The length is tested first, so the magic and every fixed header offset read below lie
      // inside the buffer.
      if (size < 4 + kHeaderBytes || _LE32 (data) != kMagic)
        return E_FAIL;
      const uint8_t* h = data + 4;
      if (! permissive && (_LE32 (h) != kHeaderBytes || _LE32 (h + 72) != kPixelFmtBytes))
        return E_FAIL;

      const uint32_t height      = _LE32 (h + 8);
      const uint32_t width       = _LE32 (h + 12);
      const uint32_t depth       = _LE32 (h + 20);
      const uint32_t mipCount    = _LE32 (h + 24);
      const uint32_t pfFlags     = _LE32 (h + 76);
      const uint32_t fourCC      = _LE32 (h + 80);
      const uint32_t caps2       = _LE32 (h + 108);

      out.offset = 4 + kHeaderBytes;
      // Three descriptions are understood: the DX10 extension with an explicit format, the DXT1
      // and DXT5 codes, and 32-bit RGB whose masks put red in the lowest byte. Anything else is
      // E_NOTIMPL, which callers can tell from the E_FAIL of a damaged header.
      if (pfFlags & DDPF_FOURCC)
      {
        if (fourCC == _FourCC ('D', 'X', '1', '0'))
        {
          // The extension needs its own length check, as the first one covered only the plain
          // header.
          if (size < 4 + kHeaderBytes + kDX10Bytes)
            return E_FAIL;
          const uint8_t* x = h + kHeaderBytes;
          out.format = DXGI_FORMAT (_LE32 (x));
          const uint32_t dimension = _LE32 (x + 4);
          const uint32_t misc      = _LE32 (x + 8);
          out.arraySize = _LE32 (x + 12);
          out.offset += kDX10Bytes;
          if (dimension != kDimension2D || (misc & kMiscCube))
            return E_NOTIMPL;
          // Zero must be refused here because the item count is a divisor further down.
          if (out.arraySize == 0 || out.arraySize > kMaxArraySize)
            return E_FAIL;
        }
        else if (fourCC == _FourCC ('D', 'X', 'T', '1'))
          out.format = DXGI_FORMAT_BC1_UNORM;
        else if (fourCC == _FourCC ('D', 'X', 'T', '5'))
          out.format = DXGI_FORMAT_BC3_UNORM;
        else
          return E_NOTIMPL;
      }
      else if ((pfFlags & DDPF_RGB) && _LE32 (h + 84) == 32 && _LE32 (h + 88) == 0x000000FF &&
               _LE32 (h + 92) == 0x0000FF00 && _LE32 (h + 96) == 0x00FF0000 &&
               ((pfFlags & DDPF_ALPHAPIXELS) ? _LE32 (h + 100) == 0xFF000000 : true))
        out.format = DXGI_FORMAT_R8G8B8A8_UNORM;
      else
        return E_NOTIMPL;

      // The DX10 branch casts whatever number the file holds to DXGI_FORMAT; this test turns away
      // values the layer has no size or codec for.
      if (! _IsFileFormat (out.format))
        return E_NOTIMPL;
      // Cubes and volumes can also be marked in the older header fields, so these are checked for
      // the DX10 form as well. A depth of 0 or 1 is an ordinary 2-D surface.
      if ((caps2 & (DDSCAPS2_CUBEMAP | DDSCAPS2_VOLUME)) || depth > 1)
        return E_NOTIMPL;
      // Apart from refusing damage, the limit keeps the sums small: 16384 x 16384 at 16 bytes a
      // pixel is 2^32 bytes, far from overflowing the 64-bit totals.
      if (width == 0 || height == 0 || width > OV_IMAGE_MAX_DIMENSION || height > OV_IMAGE_MAX_DIMENSION)
        return E_FAIL;
      out.width  = width;
      out.height = height;

      // Writers that set a count without its flag are common; the count is what counts
      // (0 meaning one level).
      const size_t chain = ComputeMipChain (width, height);
      size_t       mips  = std::max<uint32_t> (1, mipCount);
      // An 8 x 8 surface has 4 levels; a header claiming 10 fails, or is cut to 4 in permissive
      // mode.
      if (mips > chain)
      {
        if (! permissive)
          return E_FAIL;
        mips = chain;
      }

      // The pixels must be present: in permissive mode the chain is cut to what they hold.
      const uint64_t available = uint64_t (size - out.offset);
      uint64_t       items     = out.arraySize;
      while (mips > 0)
      {
        const uint64_t perItem = _ChainBytes (out.format, out.width, out.height, mips);
        if (perItem == 0)
          return E_FAIL;
        // Dividing instead of multiplying by items avoids overflow and gives the same answer for
        // whole numbers. For one 4 x 4 R8G8B8A8 item with 3 levels, 84 bytes are needed; with 82
        // present, permissive mode drops to 2 levels, which need 80.
        if (perItem <= available / items)
          break;
        if (! permissive)
          return HRESULT_FROM_WIN32 (ERROR_HANDLE_EOF);
        --mips;
      }
      // Not even the top level fits, so there is nothing to show in either mode.
      if (mips == 0)
        return HRESULT_FROM_WIN32 (ERROR_HANDLE_EOF);
      out.mipLevels = mips;
      return S_OK;
    }
  }

  // Works on a local container, so image and metadata change only on success. metadata may be
  // null.
  HRESULT LoadFromDDSMemory (const void* pSource, size_t size, DDS_FLAGS flags, TexMetadata* metadata, ScratchImage& image)
  {
    if (pSource == nullptr || size == 0)
      return E_INVALIDARG;
    const uint8_t* data = static_cast<const uint8_t*> (pSource);
    _Header        header;
    HRESULT        hr = _ReadHeader (data, size, flags, header);
    if (FAILED (hr))
      return hr;

    ScratchImage out;
    if (FAILED (hr = out.Initialize2D (header.format, header.width, header.height, header.arraySize, header.mipLevels)))
      return hr;
    size_t at = header.offset;
    for (size_t i = 0; i < out.GetImageCount (); ++i)
    {
      const Image& dst  = out.GetImages () [i];
      const size_t rows = ComputeScanlines (dst.format, dst.height);
      // Sizes were checked against the bytes above; rows are packed in the file as here.
      std::memcpy (dst.pixels, data + at, dst.rowPitch * rows);
      at += dst.rowPitch * rows;
    }
    // Must come before the move, which hands the container's contents over to image.
    if (metadata != nullptr)
      *metadata = out.GetMetadata ();
    image = std::move (out);
    return S_OK;
  }

  // An empty file arrives as size 0 and is refused by LoadFromDDSMemory with E_INVALIDARG.
  HRESULT LoadFromDDSFile (const wchar_t* szFile, DDS_FLAGS flags, TexMetadata* metadata, ScratchImage& image)
  {
    std::vector<uint8_t> bytes;
    HRESULT hr = OV_Image_ReadFile (szFile, bytes);
    if (FAILED (hr))
      return hr;
    return LoadFromDDSMemory (bytes.data (), bytes.size (), flags, metadata, image);
  }

  // Runs in two passes: the first checks every image and adds up the bytes, the second writes into
  // one buffer of exactly that size. The flags have no effect, and blob is replaced only on
  // success.
  HRESULT SaveToDDSMemory (const Image* images, size_t nimages, const TexMetadata& metadata, DDS_FLAGS, Blob& blob)
  {
    if (images == nullptr || nimages == 0 || metadata.width == 0 || metadata.height == 0 || metadata.arraySize == 0 ||
        metadata.mipLevels == 0 || metadata.width > UINT32_MAX || metadata.height > UINT32_MAX ||
        metadata.arraySize > UINT32_MAX || metadata.mipLevels > ComputeMipChain (metadata.width, metadata.height))
      return E_INVALIDARG;
    if (metadata.dimension != TEX_DIMENSION_TEXTURE2D || (metadata.miscFlags & kMiscCube) || metadata.depth > 1)
      return E_NOTIMPL;
    if (! _IsFileFormat (metadata.format))
      return E_NOTIMPL;
    // Extra images are tolerated and not written.
    if (nimages < metadata.arraySize * metadata.mipLevels)
      return E_INVALIDARG;

    // Every image must have its level's size and format, and rows long enough.
    uint64_t pixels = 0;
    for (size_t item = 0; item < metadata.arraySize; ++item)
      for (size_t m = 0, w = metadata.width, h = metadata.height; m < metadata.mipLevels; ++m)
      {
        const Image& img = images [item * metadata.mipLevels + m];
        size_t row = 0, slice = 0;
        // Formats must be equal here; unlike CreateTexture, a typeless format does not take images
        // of its family. The row test lets the write loop below read a full packed row from each
        // image.
        if (img.format != metadata.format || img.width != w || img.height != h || img.pixels == nullptr ||
            FAILED (ComputePitch (img.format, w, h, row, slice)) || img.rowPitch < row)
          return E_INVALIDARG;
        // Adds the packed size from ComputePitch, not the image's own slicePitch, because padding
        // is not written to the file.
        pixels += slice;
        w = std::max<size_t> (1, w / 2);
        h = std::max<size_t> (1, h / 2);
      }
    const uint64_t total = 4 + kHeaderBytes + kDX10Bytes + pixels;
    // Matters where size_t has 32 bits: the 64-bit total could otherwise be cut short by the cast
    // below.
    if (total > SIZE_MAX)
      return E_INVALIDARG;

    Blob    out;
    HRESULT hr = out.Initialize (static_cast<size_t> (total));
    if (FAILED (hr))
      return hr;
    uint8_t* p = static_cast<uint8_t*> (out.GetBufferPointer ());
    // Only the header area is cleared; fields not set below, such as the depth and the DX10 misc
    // flags, therefore read as 0. The pixel area needs no clearing, as the copy loop fills it
    // completely.
    std::memset (p, 0, 4 + kHeaderBytes + kDX10Bytes);
    const bool   block = IsCompressed (metadata.format);
    const size_t count = metadata.mipLevels;
    size_t row0 = 0, slice0 = 0;
    // The result can go unchecked because the loop above already computed the same pitch for the
    // first image.
    ComputePitch (metadata.format, metadata.width, metadata.height, row0, slice0);

    _PutLE32 (p, kMagic);
    uint8_t* h = p + 4;
    _PutLE32 (h, kHeaderBytes);
    _PutLE32 (h + 4, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT |
                     (block ? DDSD_LINEARSIZE : DDSD_PITCH));
    _PutLE32 (h + 8, uint32_t (metadata.height));
    _PutLE32 (h + 12, uint32_t (metadata.width));
    // Goes with the flag chosen above: the size of the whole top level for block formats, the
    // bytes of one row for the others. At 256 x 256 that is 64 * 64 * 8 = 32768 for BC1 and 1024
    // for R8G8B8A8.
    _PutLE32 (h + 16, uint32_t (std::min<size_t> (block ? slice0 : row0, UINT32_MAX)));
    _PutLE32 (h + 24, uint32_t (count));
    _PutLE32 (h + 72, kPixelFmtBytes);
    // The DX10 form is used for every format, even BC1 and BC3, so the exact DXGI format, sRGB or
    // not, survives a reload; the DXT codes would come back as plain UNORM.
    _PutLE32 (h + 76, DDPF_FOURCC);
    _PutLE32 (h + 80, _FourCC ('D', 'X', '1', '0'));
    _PutLE32 (h + 104, DDSCAPS_TEXTURE | (count > 1 ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0));
    uint8_t* x = h + kHeaderBytes;
    _PutLE32 (x, uint32_t (metadata.format));
    _PutLE32 (x + 4, kDimension2D);
    _PutLE32 (x + 12, uint32_t (metadata.arraySize));
    _PutLE32 (x + 16, metadata.miscFlags2 & 0x7);  // the alpha mode

    // Pixels follow the DX10 bytes directly, where _ReadHeader places its offset.
    uint8_t* at = x + kDX10Bytes;
    for (size_t i = 0; i < metadata.arraySize * metadata.mipLevels; ++i)
    {
      const Image& img = images [i];
      size_t row = 0, slice = 0;
      ComputePitch (img.format, img.width, img.height, row, slice);
      const size_t rows = ComputeScanlines (img.format, img.height);
      // The target moves by the packed row and the source by its own pitch, which drops padding: 3
      // pixels of 4 bytes with a pitch of 16 put 12 bytes a row into the file.
      for (size_t y = 0; y < rows; ++y, at += row)
        std::memcpy (at, img.pixels + y * img.rowPitch, row);
    }
    blob = std::move (out);
    return S_OK;
  }

  // Describes the image as one item with one level and leaves the dimension at its 2-D default, so
  // the checks of the general form apply unchanged.
  HRESULT SaveToDDSMemory (const Image& image, DDS_FLAGS flags, Blob& blob)
  {
    TexMetadata meta;
    meta.width = image.width; meta.height = image.height; meta.depth = 1;
    meta.arraySize = 1; meta.mipLevels = 1; meta.format = image.format;
    return SaveToDDSMemory (&image, 1, meta, flags, blob);
  }

  // The whole file is encoded in memory before the path is touched, so a refused image or a failed
  // allocation leaves an existing file as it was.
  HRESULT SaveToDDSFile (const Image* images, size_t nimages, const TexMetadata& metadata, DDS_FLAGS flags,
                         const wchar_t* szFile)
  {
    if (szFile == nullptr || *szFile == L'\0')
      return E_INVALIDARG;
    Blob    blob;
    HRESULT hr = SaveToDDSMemory (images, nimages, metadata, flags, blob);
    if (FAILED (hr))
      return hr;
    return OV_Image_ReplaceFile (szFile, blob.GetBufferPointer (), blob.GetBufferSize ());
  }

  // The path is checked by the overload this calls.
  HRESULT SaveToDDSFile (const Image& image, DDS_FLAGS flags, const wchar_t* szFile)
  {
    TexMetadata meta;
    meta.width = image.width; meta.height = image.height; meta.depth = 1;
    meta.arraySize = 1; meta.mipLevels = 1; meta.format = image.format;
    return SaveToDDSFile (&image, 1, meta, flags, szFile);
  }
}
