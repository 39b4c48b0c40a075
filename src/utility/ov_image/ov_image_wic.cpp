// WIC encoding (see ov_image_wic.h).
#include "utility/ov_image/ov_image_wic.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_log/ov_log.h"

#include <objbase.h>
#include <wincodec.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace DirectX
{
  namespace
  {
    // Releases a COM pointer at scope end.
    template <typename T>
    struct _ComPtr
    {
      T* p = nullptr;
      ~_ComPtr (void) { if (p != nullptr) p->Release (); }
      // Hands out the raw slot for an out parameter and does not release what it already holds, so
      // it is meant for a pointer that is still null. Copying the struct would release the same
      // object twice, as the copy takes no reference.
      T** operator& (void) { return &p; }
      T*  operator-> (void) const { return p; }
      explicit operator bool (void) const { return p != nullptr; }
    };

    // COM for the duration of one call, on threads that have not initialised it.
    struct _ComScope
    {
      // S_FALSE (already initialised on this thread) counts as success and needs its own
      // CoUninitialize. When the thread runs in another apartment mode the call fails, COM is
      // usable anyway, and the destructor leaves it alone.
      HRESULT hr = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      ~_ComScope (void) { if (SUCCEEDED (hr)) CoUninitialize (); }
    };

    // One layout of WIC pixel rows: bits per pixel and how float4 pixels become bytes.
    enum class _Layout { BGR24, RGB24, BGR101010, RGB48, Codec };

    // Ties a WIC pixel format to the way its rows are written: bits gives _Encode its stride, and
    // layout picks the branch in _StoreWICRow.
    struct _WICFormat
    {
      const GUID* guid;
      size_t      bits;
      _Layout     layout;
      DXGI_FORMAT codec;  // for _Layout::Codec: the DXGI format with the same byte layout
    };

    // The layouts _Encode can write; an encoder that settles on anything else ends in E_NOTIMPL.
    // Every format _WICTwin returns has to appear here too, or saving without a target format
    // would fail for it.
    const _WICFormat kWICFormats [] = {
      { &GUID_WICPixelFormat8bppGray,         8,   _Layout::Codec,     DXGI_FORMAT_R8_UNORM           },
      { &GUID_WICPixelFormat24bppBGR,         24,  _Layout::BGR24,     DXGI_FORMAT_UNKNOWN            },
      { &GUID_WICPixelFormat24bppRGB,         24,  _Layout::RGB24,     DXGI_FORMAT_UNKNOWN            },
      { &GUID_WICPixelFormat32bppBGR,         32,  _Layout::Codec,     DXGI_FORMAT_B8G8R8X8_UNORM     },
      { &GUID_WICPixelFormat32bppBGRA,        32,  _Layout::Codec,     DXGI_FORMAT_B8G8R8A8_UNORM     },
      { &GUID_WICPixelFormat32bppRGBA,        32,  _Layout::Codec,     DXGI_FORMAT_R8G8B8A8_UNORM     },
      { &GUID_WICPixelFormat32bppBGR101010,   32,  _Layout::BGR101010, DXGI_FORMAT_UNKNOWN            },
      { &GUID_WICPixelFormat32bppRGBA1010102, 32,  _Layout::Codec,     DXGI_FORMAT_R10G10B10A2_UNORM  },
      { &GUID_WICPixelFormat48bppRGB,         48,  _Layout::RGB48,     DXGI_FORMAT_UNKNOWN            },
      { &GUID_WICPixelFormat64bppRGBA,        64,  _Layout::Codec,     DXGI_FORMAT_R16G16B16A16_UNORM },
      { &GUID_WICPixelFormat64bppRGBAHalf,    64,  _Layout::Codec,     DXGI_FORMAT_R16G16B16A16_FLOAT },
      { &GUID_WICPixelFormat128bppRGBAFloat,  128, _Layout::Codec,     DXGI_FORMAT_R32G32B32A32_FLOAT },
    };

    const _WICFormat* _FindWICFormat (const GUID& guid)
    {
      for (const _WICFormat& f : kWICFormats)
        if (IsEqualGUID (*f.guid, guid))
          return &f;
      return nullptr;
    }

    // The WIC layout that holds a DXGI format's pixels unchanged.
    const GUID* _WICTwin (DXGI_FORMAT fmt)
    {
      // MakeLinear folds an _SRGB format into its plain counterpart, so both share one twin and
      // the bytes stay unchanged. A null result makes _Encode give up unless the caller named a
      // target format.
      switch (MakeLinear (fmt))
      {
        case DXGI_FORMAT_R8_UNORM:           return &GUID_WICPixelFormat8bppGray;
        case DXGI_FORMAT_R8G8B8A8_UNORM:     return &GUID_WICPixelFormat32bppRGBA;
        case DXGI_FORMAT_B8G8R8A8_UNORM:     return &GUID_WICPixelFormat32bppBGRA;
        case DXGI_FORMAT_B8G8R8X8_UNORM:     return &GUID_WICPixelFormat32bppBGR;
        case DXGI_FORMAT_R10G10B10A2_UNORM:  return &GUID_WICPixelFormat32bppRGBA1010102;
        case DXGI_FORMAT_R16G16B16A16_UNORM: return &GUID_WICPixelFormat64bppRGBA;
        case DXGI_FORMAT_R16G16B16A16_FLOAT: return &GUID_WICPixelFormat64bppRGBAHalf;
        case DXGI_FORMAT_R32G32B32A32_FLOAT: return &GUID_WICPixelFormat128bppRGBAFloat;
        default:                             return nullptr;
      }
    }

    // Turns one row of float4 pixels into the bytes of layout f. Only the Codec branch hands size
    // on to be checked; the others rely on dst having room for count whole pixels, which _Encode
    // ensures by deriving the stride from the same table entry.
    bool _StoreWICRow (const _WICFormat& f, uint8_t* dst, size_t size, const XMVECTOR* in, size_t count)
    {
      switch (f.layout)
      {
        case _Layout::Codec:
          return StoreScanline (dst, size, f.codec, in, count);
        case _Layout::BGR24:
        case _Layout::RGB24:
        {
          // Both 24-bit orders share the loop and differ only in which end red goes to. Alpha has
          // no place in them and is dropped.
          const bool bgr = (f.layout == _Layout::BGR24);
          for (size_t i = 0; i < count; ++i, dst += 3)
          {
            const uint8_t r = uint8_t (QuantizeUNORM (in [i].x, 255.0f)), g = uint8_t (QuantizeUNORM (in [i].y, 255.0f)),
                          b = uint8_t (QuantizeUNORM (in [i].z, 255.0f));
            dst [0] = bgr ? b : r;
            dst [1] = g;
            dst [2] = bgr ? r : b;
          }
          return true;
        }
        case _Layout::BGR101010:
          // Blue in the low ten bits, then green and red; the top two bits unused.
          for (size_t i = 0; i < count; ++i, dst += 4)
          {
            // With quantized samples r = 1023, g = 0 and b = 1 the word is 0x3FF00001. Ten bits
            // per sample keep the three fields from overlapping.
            const uint32_t v = QuantizeUNORM (in [i].z, 1023.0f) | (QuantizeUNORM (in [i].y, 1023.0f) << 10) | (QuantizeUNORM (in [i].x, 1023.0f) << 20);
            std::memcpy (dst, &v, sizeof v);
          }
          return true;
        case _Layout::RGB48:
          for (size_t i = 0; i < count; ++i, dst += 6)
          {
            const uint16_t v [3] = { uint16_t (QuantizeUNORM (in [i].x, 65535.0f)), uint16_t (QuantizeUNORM (in [i].y, 65535.0f)),
                                     uint16_t (QuantizeUNORM (in [i].z, 65535.0f)) };
            std::memcpy (dst, v, sizeof v);
          }
          return true;
      }
      return false;
    }

    // Decides on the mark alone, never on the pixels. The order of the tests matters:
    // WIC_FLAGS_FORCE_LINEAR beats everything, then a forced flag or an _SRGB format says yes, and
    // WIC_FLAGS_DEFAULT_SRGB speaks only for samples of at most 8 bits.
    bool _WantsSRGBMark (const Image& image, WIC_FLAGS flags)
    {
      if (flags & WIC_FLAGS_FORCE_LINEAR)
        return false;
      if ((flags & WIC_FLAGS_FORCE_SRGB) || IsSRGB (image.format))
        return true;
      return (flags & WIC_FLAGS_DEFAULT_SRGB) && BitsPerColor (image.format) <= 8;
    }

    // Marks the frame sRGB where the container has a place for it; the result is only
    // logged, as the pixels are the same either way.
    void _MarkSRGB (IWICBitmapFrameEncode* frame, REFGUID container)
    {
      _ComPtr<IWICMetadataQueryWriter> writer;
      HRESULT hr = frame->GetMetadataQueryWriter (&writer);
      if (FAILED (hr) || ! writer)
      {
        LOG_VERBOSE << "[Image] The encoder offers no metadata writer; the file is not marked sRGB";
        return;
      }
      PROPVARIANT value;
      PropVariantInit (&value);
      const wchar_t* query = nullptr;
      if (IsEqualGUID (container, GUID_ContainerFormatPng))
      {
        value.vt   = VT_UI1;
        value.bVal = 0;  // perceptual rendering intent
        query      = L"/sRGB/RenderingIntent";
      }
      else
      {
        // The value is prepared for Exif before the container is known to take it. 40961 is
        // 0xA001, the Exif ColorSpace tag, which sits under a different path in JPEG and TIFF. For
        // any other container query stays null and nothing is written.
        value.vt    = VT_UI2;
        value.uiVal = 1;  // Exif ColorSpace: sRGB
        if (IsEqualGUID (container, GUID_ContainerFormatJpeg))
          query = L"/app1/ifd/exif/{ushort=40961}";
        else if (IsEqualGUID (container, GUID_ContainerFormatTiff))
          query = L"/ifd/exif/{ushort=40961}";
      }
      if (query == nullptr)
        return;
      hr = writer->SetMetadataByName (query, &value);
      if (FAILED (hr))
        LOG_VERBOSE << "[Image] The encoder refused the sRGB mark (HRESULT=" << std::hex << hr << ")";
    }

    // Declared ahead because the two functions call each other: _Encode asks it about byte order,
    // and it runs _Encode on a probe image to find out.
    bool _PNGEncoderNeedsSwapped16 (void);

    // True for layouts with 16-bit integer samples, the ones whose byte order the PNG probe
    // settles. Half floats are not counted.
    bool _Is16BitLayout (const _WICFormat& f)
    {
      return f.layout == _Layout::RGB48 || (f.layout == _Layout::Codec && f.codec == DXGI_FORMAT_R16G16B16A16_UNORM);
    }

    // swap16: exchange the bytes of every 16-bit sample before the encoder sees it.
    HRESULT _Encode (const Image& image, WIC_FLAGS flags, REFGUID container, IStream* stream, const GUID* targetFormat,
                     const std::function<void (IPropertyBag2*)>& setCustomProps, bool probing = false)
    {
      // COM must already be initialised on this thread; SaveToWICMemory sees to that. The calls
      // below follow the order WIC demands: encoder, frame, options, size, pixel format, pixels,
      // then the two commits.
      _ComPtr<IWICImagingFactory> factory;
      HRESULT hr = CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory.p));
      if (FAILED (hr))
        return hr;
      _ComPtr<IWICBitmapEncoder> encoder;
      if (FAILED (hr = factory->CreateEncoder (container, nullptr, &encoder)))
        return hr;
      if (FAILED (hr = encoder->Initialize (stream, WICBitmapEncoderNoCache)))
        return hr;
      _ComPtr<IWICBitmapFrameEncode> frame;
      _ComPtr<IPropertyBag2>         props;
      if (FAILED (hr = encoder->CreateNewFrame (&frame, &props)))
        return hr;
      // Options have to be in the bag by now, since the frame reads them in Initialize and later
      // changes would have no effect.
      if (setCustomProps && props)
        setCustomProps (props.p);
      if (FAILED (hr = frame->Initialize (props.p)))
        return hr;
      if (FAILED (hr = frame->SetSize (static_cast<UINT> (image.width), static_cast<UINT> (image.height))))
        return hr;
      // The result is ignored on purpose of the flow: a refused resolution does not stop the save.
      frame->SetResolution (72.0, 72.0);

      const GUID* wanted = targetFormat != nullptr ? targetFormat : _WICTwin (image.format);
      if (wanted == nullptr)
        return E_NOTIMPL;
      // SetPixelFormat works both ways. It takes the wish and overwrites it with the format the
      // encoder will really accept, still reporting success. An encoder offered 32bppRGBA may
      // answer 24bppBGR, so everything below must go by settled and not by wanted.
      WICPixelFormatGUID settled = *wanted;
      if (FAILED (hr = frame->SetPixelFormat (&settled)))
        return hr;
      const _WICFormat* layout = _FindWICFormat (settled);
      if (layout == nullptr)
      {
        LOG_WARNING << "[Image] The encoder asks for a pixel layout this program cannot write";
        return E_NOTIMPL;
      }
      if (_WantsSRGBMark (image, flags))
        _MarkSRGB (frame.p, container);
      // The probing test has to come before the call. The probe runs _Encode from inside
      // std::call_once, and asking again from there would wait on itself forever. The other tests
      // keep the probe from running until a 16-bit PNG is really saved.
      const bool swap16 = ! probing && _Is16BitLayout (*layout) && IsEqualGUID (container, GUID_ContainerFormatPng) &&
                          _PNGEncoderNeedsSwapped16 ();

      // Rows are written in bands, so memory stays small for large images.
      const size_t stride = (image.width * layout->bits + 7) / 8;
      // About 4 MiB per band, at least one row and at most the whole image. A 1920 x 1080 image at
      // 24 bits has a stride of 5760, so 4194304 / 5760 gives bands of 728 rows, written as 728
      // and then 352. A row longer than 4 MiB divides to 0 and is raised to 1.
      const size_t band   = std::max<size_t> (1, std::min<size_t> (image.height, (4u << 20) / std::max<size_t> (stride, 1)));
      // WritePixels takes 32-bit sizes; this keeps stride * band within them, so the casts in the
      // loop lose nothing.
      if (stride > UINT32_MAX / band)
        return E_INVALIDARG;
      std::vector<uint8_t>  bytes;
      std::vector<XMVECTOR> row;
      try
      {
        bytes.resize (stride * band);
        row.resize (image.width);
      }
      catch (const std::bad_alloc&)
      {
        return E_OUTOFMEMORY;
      }
      // Raw samples: an _SRGB format's bytes are already the file's sRGB values.
      const DXGI_FORMAT raw = MakeLinear (image.format);
      // Each row goes from stored samples to float4 and then to the encoder's layout, reusing the
      // same two buffers. The last band may be shorter, hence rows rather than band in the sizes
      // below.
      for (size_t y0 = 0; y0 < image.height; y0 += band)
      {
        const size_t rows = std::min (band, image.height - y0);
        for (size_t r = 0; r < rows; ++r)
          if (! LoadScanline (row.data (), image.width, image.pixels + (y0 + r) * image.rowPitch, image.rowPitch, raw) ||
              ! _StoreWICRow (*layout, bytes.data () + r * stride, stride, row.data (), image.width))
            return E_FAIL;
        // Works on the finished bytes of the band: the sample 0x0102 lies in memory as 02 01 and
        // becomes 01 02, the order PNG wants. The stride of a 16-bit layout is even, so pairs
        // never straddle two rows.
        if (swap16)
          for (size_t i = 0; i + 1 < stride * rows; i += 2)
            std::swap (bytes [i], bytes [i + 1]);
        if (FAILED (hr = frame->WritePixels (static_cast<UINT> (rows), static_cast<UINT> (stride),
                                             static_cast<UINT> (stride * rows), bytes.data ())))
          return hr;
      }
      // The frame must be committed before the encoder, which then completes the file in the
      // stream.
      if (FAILED (hr = frame->Commit ()))
        return hr;
      return encoder->Commit ();
    }

    // The first row of a PNG file's pixels (filter byte first), from its IDAT chunks.
    bool _PNGFirstRow (const uint8_t* png, size_t size, uint8_t* row, size_t rowSize)
    {
      // A PNG may split its compressed data over several IDAT chunks that form one zlib stream, so
      // they are joined before unpacking.
      std::vector<uint8_t> idat;
      // Starts after the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the data
      // and a 4-byte checksum, so 12 bytes besides the data. The loop condition guarantees those
      // 12 bytes, which also keeps the subtraction in the length test from wrapping.
      for (size_t at = 8; at + 12 <= size;)
      {
        const uint32_t length = (uint32_t (png [at]) << 24) | (uint32_t (png [at + 1]) << 16) |
                                (uint32_t (png [at + 2]) << 8) | png [at + 3];
        if (length > size - at - 12)
          return false;
        if (std::memcmp (png + at + 4, "IDAT", 4) == 0)
          idat.insert (idat.end (), png + at + 8, png + at + 8 + length);
        at += 12 + size_t (length);
      }
      // Only rowSize bytes are wanted. Z_BUF_ERROR is accepted because zlib reports it when the
      // output is full but data remains; the count check then rejects streams that ended too
      // early.
      uLongf out = static_cast<uLongf> (rowSize);
      const int rc = uncompress (row, &out, idat.data (), static_cast<uLong> (idat.size ()));
      return (rc == Z_OK || rc == Z_BUF_ERROR) && out == rowSize;
    }

    // PNG keeps 16-bit samples big-endian; WIC takes them in the machine's order, and the
    // encoder swaps them.  Some WIC implementations (Wine's) store them as given instead.
    // One 1x1 probe per process tells which: its samples are 0x0102, 0x0304, ...; a
    // single-pixel row is the same under every PNG filter.
    bool _PNGEncoderNeedsSwapped16 (void)
    {
      // Stays false if any step of the probe fails, and as the lambda returned normally the probe
      // is not repeated. Threads arriving during the probe wait in call_once until the answer is
      // there.
      static bool       needsSwap = false;
      static std::once_flag once;
      std::call_once (once, [] {
        const uint16_t samples [4] = { 0x0102, 0x0304, 0x0506, 0x0708 };
        const Image    probe { 1, 1, DXGI_FORMAT_R16G16B16A16_UNORM, 8, 8,
                               reinterpret_cast<uint8_t*> (const_cast<uint16_t*> (samples)) };
        _ComPtr<IStream> stream;
        // TRUE makes the stream own its memory block, so the handle fetched below is only borrowed
        // and must not be freed here.
        if (FAILED (CreateStreamOnHGlobal (nullptr, TRUE, &stream)) ||
            FAILED (_Encode (probe, WIC_FLAGS_NONE, GUID_ContainerFormatPng, stream.p, &GUID_WICPixelFormat64bppRGBA,
                             nullptr, true)))
          return;
        HGLOBAL global = nullptr;
        STATSTG stat {};
        if (FAILED (GetHGlobalFromStream (stream.p, &global)) || FAILED (stream->Stat (&stat, STATFLAG_NONAME)))
          return;
        const uint8_t* png = static_cast<const uint8_t*> (GlobalLock (global));
        // One filter byte plus four samples of two bytes.
        uint8_t        row [9] = {};
        const bool     read = png != nullptr && _PNGFirstRow (png, size_t (stat.cbSize.QuadPart), row, sizeof row);
        if (png != nullptr)
          GlobalUnlock (global);
        // Byte 0 is the filter, so the first sample is at 1 and 2. An encoder that swaps leaves 01
        // 02 there; 02 01 means the little-endian bytes went in untouched.
        if (read && row [1] == 0x02 && row [2] == 0x01)
        {
          needsSwap = true;
          LOG_INFO << "[Image] The PNG encoder keeps 16-bit samples as given; they are put in PNG order first";
        }
      });
      return needsSwap;
    }
  }

  namespace
  {
    // The DXGI format a frame of WIC pixel format pf is delivered in, and the WIC format
    // its rows are read as (pf itself when copied as stored).
    DXGI_FORMAT _NearestFormat (REFGUID pf, GUID& readAs)
    {
      struct direct_s { const GUID* wic; DXGI_FORMAT dxgi; };
      static const direct_s kDirect [] = {
        { &GUID_WICPixelFormat8bppGray,  DXGI_FORMAT_R8_UNORM       },
        { &GUID_WICPixelFormat32bppRGBA, DXGI_FORMAT_R8G8B8A8_UNORM },
        { &GUID_WICPixelFormat32bppBGRA, DXGI_FORMAT_B8G8R8A8_UNORM },
        { &GUID_WICPixelFormat32bppBGR,  DXGI_FORMAT_B8G8R8X8_UNORM },
        { &GUID_WICPixelFormat64bppRGBA, DXGI_FORMAT_R16G16B16A16_UNORM },
      };
      // Leaving readAs equal to pf is the sign by which _DecodeFirstFrame knows to copy rows
      // without a converter.
      for (const direct_s& d : kDirect)
        if (IsEqualGUID (pf, *d.wic))
        {
          readAs = pf;
          return d.dxgi;
        }
      // Formats with 16 bits per sample that need reordering, widening or the removal of
      // premultiplied alpha. Reading them as 64bppRGBA keeps their precision, where the fallback
      // below would cut them to 8 bits.
      static const GUID* const kWide [] = {
        &GUID_WICPixelFormat16bppGray, &GUID_WICPixelFormat48bppRGB, &GUID_WICPixelFormat48bppBGR,
        &GUID_WICPixelFormat64bppBGRA, &GUID_WICPixelFormat64bppPRGBA, &GUID_WICPixelFormat64bppPBGRA,
      };
      for (const GUID* w : kWide)
        if (IsEqualGUID (pf, *w))
        {
          readAs = GUID_WICPixelFormat64bppRGBA;
          return DXGI_FORMAT_R16G16B16A16_UNORM;
        }
      readAs = GUID_WICPixelFormat32bppRGBA;
      return DXGI_FORMAT_R8G8B8A8_UNORM;
    }

    // The stored layouts _ReadWidened turns into 64bpp RGBA itself.
    bool _CanWiden (REFGUID pf)
    {
      // For formats outside this pair, a failing converter is final.
      return IsEqualGUID (pf, GUID_WICPixelFormat48bppRGB) || IsEqualGUID (pf, GUID_WICPixelFormat48bppBGR);
    }

    // Reads the frame's 48bpp rows as stored into dst (R16G16B16A16_UNORM of the frame's
    // size), channels in RGBA order, alpha opaque.
    HRESULT _ReadWidened (IWICBitmapSource* frame, REFGUID pf, const Image& dst)
    {
      // Rows are read tightly packed, 6 bytes per pixel: a width of 1000 gives a stride of 6000.
      // The sums are made in 64 bits and checked before the casts, because CopyPixels takes 32-bit
      // sizes.
      const uint64_t stride = uint64_t (dst.width) * 6;
      const uint64_t bytes  = stride * dst.height;
      if (stride > UINT32_MAX || bytes > UINT32_MAX)
        return E_INVALIDARG;
      std::vector<uint16_t> rows;
      try
      {
        rows.resize (size_t (bytes / 2));
      }
      catch (const std::bad_alloc&)
      {
        return E_OUTOFMEMORY;
      }
      HRESULT hr = frame->CopyPixels (nullptr, UINT (stride), UINT (bytes), reinterpret_cast<BYTE*> (rows.data ()));
      if (FAILED (hr))
        return hr;
      const bool bgr = IsEqualGUID (pf, GUID_WICPixelFormat48bppBGR);
      for (size_t y = 0; y < dst.height; ++y)
      {
        // The source advances by packed rows of three samples, the target by its own rowPitch,
        // which may include padding.
        const uint16_t* in  = rows.data () + y * dst.width * 3;
        uint16_t*       out = reinterpret_cast<uint16_t*> (dst.pixels + y * dst.rowPitch);
        for (size_t x = 0; x < dst.width; ++x, in += 3, out += 4)
        {
          // Stored samples 1, 2, 3 in BGR order come out as 3, 2, 1, 65535.
          out [0] = bgr ? in [2] : in [0];
          out [1] = in [1];
          out [2] = bgr ? in [0] : in [2];
          out [3] = 0xFFFF;
        }
      }
      return S_OK;
    }

    // Shared end of both loaders. It picks the format, reads the pixels into a local image and
    // moves that to the caller as the last step, so an error on the way leaves image and metadata
    // untouched.
    HRESULT _DecodeFirstFrame (IWICImagingFactory* factory, IWICBitmapDecoder* decoder, WIC_FLAGS flags,
                               TexMetadata* metadata, ScratchImage& image,
                               const std::function<void (IWICMetadataQueryReader*)>& getMQR)
    {
      _ComPtr<IWICBitmapFrameDecode> frame;
      HRESULT hr = decoder->GetFrame (0, &frame);
      if (FAILED (hr))
        return hr;
      UINT w = 0, h = 0;
      if (FAILED (hr = frame->GetSize (&w, &h)))
        return hr;
      if (w == 0 || h == 0 || w > OV_IMAGE_MAX_DIMENSION || h > OV_IMAGE_MAX_DIMENSION)
        return E_INVALIDARG;
      WICPixelFormatGUID pf {};
      if (FAILED (hr = frame->GetPixelFormat (&pf)))
        return hr;
      GUID        readAs = pf;
      DXGI_FORMAT format = _NearestFormat (pf, readAs);

      // A frame without a metadata reader is still decoded; the callback is just not called. The
      // reader is released right after the call, so a callback that keeps it needs its own
      // reference.
      if (getMQR)
      {
        _ComPtr<IWICMetadataQueryReader> reader;
        if (SUCCEEDED (frame->GetMetadataQueryReader (&reader)) && reader)
          getMQR (reader.p);
      }

      ScratchImage out;
      if (FAILED (hr = out.Initialize2D (format, w, h, 1, 1)))
        return hr;
      // Points into out, so it may be used only until out is replaced or moved further down.
      const Image& dst = *out.GetImage (0, 0, 0);
      if (dst.rowPitch > UINT32_MAX || dst.slicePitch > UINT32_MAX)
        return E_INVALIDARG;

      IWICBitmapSource*            source = frame.p;
      _ComPtr<IWICFormatConverter> converter;
      // Turns false only when the converter refuses a 48bpp format; for other formats that refusal
      // returns at once.
      bool                         converted = true;
      if (! IsEqualGUID (readAs, pf))
      {
        if (FAILED (hr = factory->CreateFormatConverter (&converter)))
          return hr;
        // Error diffusion wins when both dither flags are set.
        const WICBitmapDitherType dither = (flags & WIC_FLAGS_DITHER_DIFFUSION) ? WICBitmapDitherTypeErrorDiffusion
                                         : (flags & WIC_FLAGS_DITHER)           ? WICBitmapDitherTypeOrdered4x4
                                                                                : WICBitmapDitherTypeNone;
        converted = SUCCEEDED (hr = converter->Initialize (frame.p, readAs, dither, nullptr, 0.0, WICBitmapPaletteTypeMedianCut));
        if (! converted && ! _CanWiden (pf))
          return hr;
        source = converter.p;
      }
      // There are three ways to the pixels: copied directly from the frame, pulled through the
      // converter, or widened by _ReadWidened. The second falls back to the third even when the
      // converter was set up but fails while copying, provided _CanWiden allows it. A failed
      // direct copy has no fallback.
      if (! converted)
      {
        // A converter without this conversion (Wine's has none from 48bpp RGB): the rows
        // are read as stored and widened here.
        if (FAILED (hr = _ReadWidened (frame.p, pf, dst)))
          return hr;
      }
      else if (FAILED (hr = source->CopyPixels (nullptr, static_cast<UINT> (dst.rowPitch), static_cast<UINT> (dst.slicePitch),
                                                dst.pixels)) &&
               (source == frame.p || ! _CanWiden (pf) || FAILED (hr = _ReadWidened (frame.p, pf, dst))))
        return hr;

      if ((flags & WIC_FLAGS_FORCE_SRGB) && ! (flags & (WIC_FLAGS_IGNORE_SRGB | WIC_FLAGS_FORCE_LINEAR)))
      {
        const DXGI_FORMAT srgb = MakeSRGB (format);
        // MakeSRGB returning the same format means there is nothing to relabel.
        if (srgb != format)
        {
          // Same bytes, another name: relabel every image of the container.
          ScratchImage marked;
          if (FAILED (hr = marked.Initialize2D (srgb, w, h, 1, 1)))
            return hr;
          std::memcpy (marked.GetPixels (), out.GetPixels (), out.GetPixelsSize ());
          out = std::move (marked);
        }
      }
      // Must be read before the move below, which takes the contents out of out.
      if (metadata != nullptr)
        *metadata = out.GetMetadata ();
      image = std::move (out);
      return S_OK;
    }
  }

  HRESULT LoadFromWICMemory (const void* pSource, size_t size, WIC_FLAGS flags, TexMetadata* metadata,
                             ScratchImage& image, std::function<void (IWICMetadataQueryReader*)> getMQR)
  {
    if (pSource == nullptr || size == 0)
      return E_INVALIDARG;
    // The stream takes its length as a 32-bit DWORD.
    if (size > UINT32_MAX)
      return HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE);
    // Judged from the header bytes alone, before COM or a decoder is touched.
    if (OV_Image_HeaderRefused (OV_Image_ReadHeader (static_cast<const uint8_t*> (pSource), size)))
      return E_INVALIDARG;
    // Declared before the COM pointers so that it is destroyed after them; otherwise the objects
    // would be released once COM had been shut down.
    _ComScope                   com;
    _ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory.p));
    if (FAILED (hr))
      return hr;
    _ComPtr<IWICStream> stream;
    if (FAILED (hr = factory->CreateStream (&stream)))
      return hr;
    // The stream reads the caller's memory in place. That memory has to stay valid for this call
    // only, as _DecodeFirstFrame copies the pixels out before returning.
    if (FAILED (hr = stream->InitializeFromMemory (static_cast<BYTE*> (const_cast<void*> (pSource)), static_cast<DWORD> (size))))
      return hr;
    _ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED (hr = factory->CreateDecoderFromStream (stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)))
      return hr;
    return _DecodeFirstFrame (factory.p, decoder.p, flags, metadata, image, getMQR);
  }

  // Differs from the memory loader in letting WIC open the file by name, so the 4 GiB limit of the
  // memory stream does not apply. The header is read separately beforehand.
  HRESULT LoadFromWICFile (const wchar_t* szFile, WIC_FLAGS flags, TexMetadata* metadata, ScratchImage& image,
                           std::function<void (IWICMetadataQueryReader*)> getMQR)
  {
    if (szFile == nullptr || *szFile == L'\0')
      return E_INVALIDARG;
    if (OV_Image_HeaderRefused (OV_Image_ReadFileHeader (szFile)))
      return E_INVALIDARG;
    _ComScope                   com;
    _ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory.p));
    if (FAILED (hr))
      return hr;
    _ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED (hr = factory->CreateDecoderFromFilename (szFile, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                         &decoder)))
      return hr;
    return _DecodeFirstFrame (factory.p, decoder.p, flags, metadata, image, getMQR);
  }

  HRESULT SaveToWICMemory (const Image& image, WIC_FLAGS flags, REFGUID container, Blob& blob,
                           const GUID* targetFormat, std::function<void (IPropertyBag2*)> setCustomProps)
  {
    if (! IsValidImage (image))
      return E_INVALIDARG;
    // _Encode reads rows through LoadScanline, so a format without a row codec is turned away
    // before any COM work.
    if (! IsRowCodecFormat (image.format))
      return E_NOTIMPL;

    _ComScope        com;
    _ComPtr<IStream> stream;
    // The stream grows as the encoder writes and frees its memory when released, on every return
    // path.
    HRESULT          hr = CreateStreamOnHGlobal (nullptr, TRUE, &stream);
    if (FAILED (hr))
      return hr;
    if (FAILED (hr = _Encode (image, flags, container, stream.p, targetFormat, setCustomProps)))
      return hr;

    STATSTG stat {};
    if (FAILED (hr = stream->Stat (&stat, STATFLAG_NONAME)))
      return hr;
    // The upper limit matters where size_t has 32 bits, as the stream length is a 64-bit value.
    if (stat.cbSize.QuadPart == 0 || stat.cbSize.QuadPart > SIZE_MAX)
      return E_FAIL;
    HGLOBAL global = nullptr;
    if (FAILED (hr = GetHGlobalFromStream (stream.p, &global)))
      return hr;
    // Sized by the stream's length, not by the memory block, which can be larger than what was
    // written. Filling a local blob first leaves the caller's blob as it was if a step fails.
    Blob out;
    if (FAILED (hr = out.Initialize (static_cast<size_t> (stat.cbSize.QuadPart))))
      return hr;
    const void* data = GlobalLock (global);
    if (data == nullptr)
      return E_FAIL;
    std::memcpy (out.GetBufferPointer (), data, out.GetBufferSize ());
    GlobalUnlock (global);
    blob = std::move (out);
    return S_OK;
  }

  HRESULT SaveToWICFile (const Image& image, WIC_FLAGS flags, REFGUID container, const wchar_t* szFile,
                         const GUID* targetFormat, std::function<void (IPropertyBag2*)> setCustomProps)
  {
    if (szFile == nullptr || *szFile == L'\0')
      return E_INVALIDARG;
    // The whole file is encoded in memory before the disk is touched, so an encoder error cannot
    // harm an existing file.
    Blob    blob;
    HRESULT hr = SaveToWICMemory (image, flags, container, blob, targetFormat, std::move (setCustomProps));
    if (FAILED (hr))
      return hr;
    return OV_Image_ReplaceFile (szFile, blob.GetBufferPointer (), blob.GetBufferSize ());
  }
}
