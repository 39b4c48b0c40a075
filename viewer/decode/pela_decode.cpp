// The decode dispatcher (see pela_decode.h).
//
// Index:
//   the file ............. open, size, signature, the lazy whole-file loader
//   decoders ............. WIC (1), DDS (2), PNG (3), OpenEXR (5), Radiance (6),
//                          Ultra HDR (7), WebP (9), Photoshop (10); 4 and 8 stand in
//   common steps ......... old view, scRGB, orientation, grey, device, light, texture
//   _DecodeImage ......... steps 1 to 17 in order
#include "pela_decode.h"

#include "pela_animation.h"
#include "pela_avif.h"
#include "pela_decode_rules.h"
#include "pela_hdr_transfer.h"
#include "pela_jpeg_paths.h"
#include "pela_jxl.h"
#include "pela_light.h"
#include "pela_png_reader.h"
#include "pela_psd.h"
#include "pela_scrgb.h"
#include "pela_ultrahdr.h"

#include "utility/ov_image/ov_image_load.h"

#include "output/pela_codec_libraries.h"
#include "shell/pela_device.h"

#include "utility/ov_image/ov_image.h"
#include "utility/ov_image/ov_image_dds.h"
#include "utility/ov_image/ov_image_wic.h"
#include "utility/ov_image/ov_image_webp.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_read_file.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <webp/decode.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include <sys/stat.h>

namespace
{
  // ---- Seam ---------------------------------------------------------------------------

  bool _SystemFileSize (HANDLE file, uint64_t* size)
  {
    // A negative size is refused because the cast to unsigned below would turn it into a huge one.
    // On failure *size is left untouched, which is why the caller sets it to 0 itself.
    LARGE_INTEGER li = { };
    if (! GetFileSizeEx (file, &li) || li.QuadPart < 0)
      return false;
    *size = uint64_t (li.QuadPart);
    return true;
  }

  ID3D11Device* _SystemDevice (void)
  {
    // The caller takes over one reference to the device: device_ref_s in _DecodeImage releases it
    // on scope exit.
    return PELA_D3D11_GetDevice (true);
  }

  const PELA_DecodeSource_s  kSystemSource = { _SystemFileSize, _SystemDevice };
  // Not null at any time, since PELA_SetDecodeSource stores kSystemSource in place of null;
  // readers therefore dereference it without a check.
  std::atomic<const PELA_DecodeSource_s*> s_source { &kSystemSource };
  // Null means _DecodeWIC calls DirectX::LoadFromWICMemory itself.
  std::atomic<PELA_WICLoad_pfn> s_wicLoad { nullptr };

  // ---- The file -------------------------------------------------------------------------

  struct file_s
  {
    // INVALID_HANDLE_VALUE stands for "nothing open". Close () puts it back after closing, so a
    // call by hand followed by the destructor closes the handle once.
    HANDLE               handle = INVALID_HANDLE_VALUE;
    const std::wstring*  path   = nullptr;
    uint64_t             size   = 0;
    // Set by the first Bytes () call whatever its outcome, so a failed read is not repeated and
    // later calls get the same empty span.
    bool                 tried  = false;
    std::vector<uint8_t> bytes;

    ~file_s (void) { Close (); }
    void Close (void)
    {
      if (handle != INVALID_HANDLE_VALUE)
        CloseHandle (handle);
      handle = INVALID_HANDLE_VALUE;
    }

    // Reads up to count bytes from offset and moves the handle's file pointer. Reaching the end of
    // the file early still returns true, so the caller must look at got to learn how much arrived;
    // false means that the seek or a read failed.
    bool ReadAt (uint64_t offset, uint8_t* out, size_t count, size_t& got)
    {
      got = 0;
      LARGE_INTEGER at;
      at.QuadPart = LONGLONG (offset);
      if (! SetFilePointerEx (handle, at, nullptr, FILE_BEGIN))
        return false;
      while (got < count)
      {
        // ReadFile counts in a DWORD, so a long read goes in pieces of at most 1 GiB: 2.5 GiB
        // would take three calls of 1, 1 and 0.5 GiB.
        const DWORD want = DWORD (std::min<size_t> (count - got, 1u << 30));
        DWORD read = 0;
        if (! ReadFile (handle, out + got, want, &read, nullptr))
          return false;
        // A successful read of zero bytes is the end of the file; without this exit the loop would
        // spin for ever on a short file.
        if (read == 0)
          break;
        got += read;
      }
      return true;
    }

    // The whole file, read once through the shared capped reader.  The size was bounded
    // before (PELA_DECODE_MAX_FILE_BYTES); a failed allocation or read gives no bytes.
    std::span<const uint8_t> Bytes (void)
    {
      if (! tried)
      {
        // Marked before the attempt. size and path must be filled in by then (step 6 of
        // _DecodeImage): a call made earlier would find size 0 and fix the empty result for the
        // rest of the decode.
        tried = true;
        if (size == 0 || path == nullptr ||
            ! NARO_Util_ReadOpenFileBytes (handle, size, *path, bytes, PELA_DECODE_MAX_FILE_BYTES))
          bytes.clear ();
      }
      return std::span<const uint8_t> (bytes);
    }

    void FreeBytes (void) { std::vector<uint8_t> ().swap (bytes); }
  };

  // ---- Helpers --------------------------------------------------------------------------

  struct decode_s
  {
    // The state of one decode, passed through the steps below. The first members are references to
    // the caller's objects, so a decode_s must not outlive the call that made it.
    image_s&                  image;
    const PELA_DecodeRequest& request;
    std::vector<ImGuiToast>&  toasts;
    image_s*                  thumbnail;
    uint32_t                  start    = 0;
    file_s                    file;
    // Null for a TGA path, whose signature is not looked at, and for a file whose signature
    // matches no known format.
    const image_format_s*     row      = nullptr;
    // The decoder chosen from the file. It can differ from produced: a PNG handed on to WIC keeps
    // PELA_DECODER_PNG here while produced becomes PELA_DECODER_WIC.
    PELA_Decoder              decoder  = PELA_DECODER_NONE;
    PELA_Decoder              produced = PELA_DECODER_NONE;  // the decoder whose pixels are in work
    DirectX::ScratchImage     work;

    decode_s (image_s& i, const PELA_DecodeRequest& r, std::vector<ImGuiToast>& t, image_s* th)
      : image (i), request (r), toasts (t), thumbnail (th) { }

    // False for every type while row is null, so a TGA file takes none of the branches that depend
    // on a format.
    bool RowIs (const wchar_t* mime) const { return row != nullptr && row->mime == mime; }
    std::span<const uint8_t> Bytes (void) { return file.Bytes (); }
    // Null while work holds no image. The common steps test for this, because a decoder may report
    // success and still leave work empty.
    const DirectX::Image* Pixels (void) const { return work.GetImageCount () > 0 ? work.GetImage (0, 0, 0) : nullptr; }
    DXGI_FORMAT Format (void) const { return work.GetMetadata ().format; }
  };

  uint32_t _LE32 (const uint8_t* p)
  {
    // Bytes are widened to uint32_t before the shift, as a byte of 0x80 or more moved up by 24
    // would not fit a signed int. Bytes 00 04 00 00 give 1024.
    return uint32_t (p [0]) | uint32_t (p [1]) << 8 | uint32_t (p [2]) << 16 | uint32_t (p [3]) << 24;
  }

  uint32_t _BE32 (const uint8_t* p)
  {
    // The same with the highest byte first: 00 00 04 00 gives 1024.
    return uint32_t (p [0]) << 24 | uint32_t (p [1]) << 16 | uint32_t (p [2]) << 8 | uint32_t (p [3]);
  }

  bool _HasSRGBTwin (DXGI_FORMAT format)
  {
    // MakeSRGB hands a format back unchanged when it has no sRGB counterpart, so this is false for
    // R8_UNORM and R16G16B16A16_UNORM, and also for a format that is sRGB already.
    return DirectX::MakeSRGB (format) != format;
  }

  // Re-labels the pixels with another format of the same layout.
  void _Relabel (DirectX::ScratchImage& work, DXGI_FORMAT format)
  {
    const DirectX::Image* src = work.GetImage (0, 0, 0);
    if (src == nullptr)
      return;
    // The view borrows the pixels of work under the new format and InitializeFromImage copies
    // them, so work may be replaced afterwards. If the copy fails, work keeps its old label.
    DirectX::Image view = *src;
    view.format = format;
    DirectX::ScratchImage copy;
    if (SUCCEEDED (copy.InitializeFromImage (view)))
      work = std::move (copy);
  }

  // The picture's codes taken as sRGB-coded, marked as what they then hold: an 8-bit
  // format relabelled to its sRGB twin (the image shader decodes its samples), 16-bit
  // samples decoded here once (their texels are drawn as linear light).
  void _TakeAsSRGB (DirectX::ScratchImage& work)
  {
    const DirectX::Image* pixels = work.GetImage (0, 0, 0);
    if (pixels == nullptr)
      return;
    // A format that fits neither branch is left as it is, so callers widen such pixels first where
    // they need the mark (see _DecodeWIC).
    if (_HasSRGBTwin (pixels->format))
      _Relabel (work, DirectX::MakeSRGB (pixels->format));
    else if (pixels->format == DXGI_FORMAT_R16G16B16A16_UNORM)
      _DecodeSRGB16 (*pixels);
  }

  void _SetBitsAndChannels (decode_s& d, bool forceThree)
  {
    // The depth is that of one colour channel, not of the pixel: R8G8B8A8 gives 8, not 32.
    // forceThree is passed for JPEG, which has no alpha even when its pixels are delivered in a
    // four-channel format.
    d.image.bits_per_channel = uint32_t (DirectX::BitsPerColor (d.Format ()));
    d.image.channels = (forceThree || ! DirectX::HasAlpha (d.Format ())) ? 3 : 4;
  }

  // ---- Decoder 1: WIC -----------------------------------------------------------------

  bool _DecodeWIC (decode_s& d)
  {
    const std::span<const uint8_t> bytes = d.Bytes ();
    if (bytes.empty ())
      return false;
    const bool jpeg = d.RowIs (L"image/jpeg");
    // A JPEG's size is read from its own frame header before anything else: the system's
    // decoder may decode the whole frame as soon as it is made.  A JPEG whose header gives
    // no size, or one larger than a texture, reaches no system decoder; only the
    // progressive preview, an eighth of the size, shows a larger picture.
    const ov_image_header_s header      = jpeg ? OV_Image_JPEGHeader (bytes.data (), bytes.size ()) : ov_image_header_s ();
    // 0xC2 is the JPEG start-of-frame marker for progressive coding. For other file types the
    // header stays default-constructed, so progressive is false there.
    const bool              progressive = header.frame_marker == 0xC2;
    const bool              refused     = OV_Image_HeaderRefused (header);
    bool loaded = false;

    // Thumbnails of JPEGs try the cheap ways first. The progressive preview comes before the size
    // refusal because it may show a picture too large for a texture. Then quick_only gives up
    // instead of starting a slower decode, then an oversized header is refused, and last comes the
    // scaled WIC load. If that fails for a reason other than size, control falls through to the
    // whole decode further down.
    if (d.request.thumbnail_only && d.request.thumbnail_size != 0 && jpeg)
    {
      HRESULT scaled = E_FAIL;
      if (progressive &&
          SUCCEEDED (_LoadJPEGPreview (bytes.data (), bytes.size (), d.request.quick_only ? 0 : d.request.thumbnail_size,
                                       d.image.color_source, nullptr, d.work, d.image.full_size)))
        loaded = true;
      else if (d.request.quick_only)
        return false;
      else if (refused)
        return _RefuseHeader (d.image, header);
      else if (SUCCEEDED (scaled = _LoadScaledWIC (bytes.data (), bytes.size (), d.request.thumbnail_size, nullptr, d.work,
                                                   d.image.full_size)))
        loaded = true;
      else if (scaled == PELA_HR_IMAGE_TOO_LARGE)
        return _RefuseClaimedSize (d.image, uint64_t (d.image.full_size.x), uint64_t (d.image.full_size.y));
    }
    // This check stands after the thumbnail branch, since a preview that has loaded is allowed to
    // belong to an oversized picture. From here on the decoders work at full size.
    if (! loaded && refused)
      return _RefuseHeader (d.image, header);
    // The full-size route for progressive files. A claim that is too large ends the decode, while
    // another failure leaves loaded false and lets the general loader below have a go.
    if (! loaded && progressive && ! d.request.thumbnail_only)
    {
      ImVec2 claimed;
      const HRESULT hr = _LoadProgressiveJPEG (bytes.data (), bytes.size (), d.image.color_source, nullptr, d.work, &claimed);
      if (hr == PELA_HR_IMAGE_TOO_LARGE)
        return _RefuseClaimedSize (d.image, uint64_t (claimed.x), uint64_t (claimed.y));
      loaded = SUCCEEDED (hr);
    }
    if (! loaded)
    {
      image_s& image = d.image;
      DirectX::TexMetadata meta;
      // Read once into a local, so the null test and the call use the same pointer even if
      // PELA_SetWICLoad runs in between. With WIC_FLAGS_IGNORE_SRGB the loader does not label the
      // pixels sRGB from the file's metadata; that choice is made further down from color_source.
      const PELA_WICLoad_pfn load = s_wicLoad.load ();
      const HRESULT hr = (load != nullptr ? load : &DirectX::LoadFromWICMemory) (bytes.data (), bytes.size (),
                                                     DirectX::WIC_FLAGS_IGNORE_SRGB | DirectX::WIC_FLAGS_FILTER_POINT,
                                                     &meta, d.work,
                                                     [&image] (IWICMetadataQueryReader* reader)
      {
        // Initialised before the query so that PropVariantClear is valid even when the query fails
        // or there is no reader. The path names the rendering intent of a PNG's sRGB chunk; its
        // mere presence is recorded, not its value.
        PROPVARIANT value;
        PropVariantInit (&value);
        if (reader != nullptr && SUCCEEDED (reader->GetMetadataByName (L"/sRGB/RenderingIntent", &value)))
          image.srgb_intent = true;
        PropVariantClear (&value);
      });
      if (FAILED (hr))
      {
        // The image layer refuses a frame no texture can hold before taking its memory;
        // its claim is read again only to name it.
        uint32_t w = 0, h = 0;
        if (_WICFrameSize (bytes.data (), bytes.size (), w, h) && ! _FitsTexture (w, h))
          _RefuseClaimedSize (image, w, h);
        return false;
      }
    }
    d.produced = PELA_DECODER_WIC;
    _SetBitsAndChannels (d, jpeg);

    image_s&              image  = d.image;
    const color_source_s& source = image.color_source;

    // PQ in 16-bit samples.
    if (image.bits_per_channel >= 16 && d.Format () == DXGI_FORMAT_R16G16B16A16_UNORM && source.IsPQ ())
    {
      image.is_hdr = true;
      image.light.hdr_pixels = true;
      LOG_INFO << "HDR image detected";
      DirectX::ScratchImage pq;
      if (_HDRToScRGB (*d.Pixels (), 9, false, pq))
        d.work = std::move (pq);
    }
    // PQ or HLG in fewer bits.
    else if (! image.is_hdr && image.bits_per_channel < 16 && _IsUNORMFormat (d.Format ()))
    {
      uint8_t primaries = 0;
      bool    hlg       = false;
      bool    transfer  = source.GetHDRTransfer (primaries, hlg);
      // GetHDRTransfer goes by code points. A source that counts as PQ without giving any through
      // that route is taken as PQ with Rec. 2020 primaries.
      if (! transfer && source.IsPQ ())
      {
        transfer  = true;
        primaries = 9;
        hlg       = false;
      }
      DirectX::ScratchImage hdr;
      // The HDR marks are set after the conversion has succeeded, so a picture that could not be
      // converted stays SDR and goes through the sRGB step below.
      if (transfer && _HDRToScRGB (*d.Pixels (), primaries, hlg, hdr))
      {
        d.work = std::move (hdr);
        image.is_hdr = true;
        image.light.hdr_pixels = true;
        LOG_INFO << "[Image Processing] HDR image of " << image.bits_per_channel << " bpc detected ("
                 << _DescribeColorSource (source) << ")";
      }
    }

    // JPEG XR below 16 bits holds no HDR pixels.
    if (image.is_hdr && d.RowIs (L"image/vnd.ms-photo"))
    {
      if (DirectX::BitsPerColor (d.Format ()) < 16)
      {
        LOG_INFO << "HDR capable image format does not contain HDR pixels... demoting to SDR!";
        image.is_hdr = false;
      }
      else
        image.light.hdr_pixels = true;
    }

    // sRGB or linear.
    if (! image.is_hdr && _IsUNORMFormat (d.Format ()) && ! DirectX::IsSRGB (d.Format ()))
    {
      const bool convert = source.NeedsConversion ();
      const bool linear  = ! convert && _SDRPixelsAreLinear (source);
      if (! linear)
      {
        // Formats without an sRGB twin are widened to four channels, by depth: B5G6R5 has at most
        // 6 bits a colour and becomes 8-bit RGBA, while R16_UNORM becomes 16-bit RGBA. This is
        // done for pictures awaiting conversion too, since _ConvertColors knows a layout for the
        // 8-bit RGBA and BGRA orders and 16-bit RGBA alone.
        if (! _HasSRGBTwin (d.Format ()) && d.Format () != DXGI_FORMAT_R16G16B16A16_UNORM)
        {
          const DXGI_FORMAT wider = DirectX::BitsPerColor (d.Format ()) <= 8 ? DXGI_FORMAT_R8G8B8A8_UNORM
                                                                             : DXGI_FORMAT_R16G16B16A16_UNORM;
          DirectX::ScratchImage converted;
          if (SUCCEEDED (DirectX::Convert (*d.Pixels (), wider, DirectX::TEX_FILTER_DEFAULT, 0.5f, converted)))
            d.work = std::move (converted);
        }
        // Not done ahead of a profile conversion: 16-bit samples would be decoded here and then
        // put through the profile's curve a second time.
        if (! convert)
          _TakeAsSRGB (d.work);
      }
    }
    return true;
  }

  // ---- Decoder 2: DDS -----------------------------------------------------------------

  bool _DecodeDDS (decode_s& d)
  {
    const std::span<const uint8_t> bytes = d.Bytes ();
    if (bytes.empty ())
      return false;
    DirectX::TexMetadata meta;
    if (FAILED (DirectX::LoadFromDDSMemory (bytes.data (), bytes.size (), DirectX::DDS_FLAGS_PERMISSIVE, &meta, d.work)))
    {
      // The header's height and width (offsets 12 and 16): a claim the loader refused.
      if (bytes.size () >= 20)
      {
        const uint32_t h = _LE32 (bytes.data () + 12), w = _LE32 (bytes.data () + 16);
        if (w != 0 && h != 0 && ! _FitsTexture (w, h))
          _RefuseClaimedSize (d.image, w, h);
      }
      return false;
    }
    d.produced = PELA_DECODER_DDS;
    image_s& image = d.image;
    image.bits_per_channel = uint32_t (DirectX::BitsPerColor (meta.format));
    image.channels         = DirectX::ComponentCount (meta.format);
    image.is_dds           = true;
    _FillDDSInfo (bytes.data (), bytes.size (), meta, d.work.GetPixelsSize (), image.dds);
    // BC6H stores half-float colour, so it counts as HDR. Comparing the typeless form covers its
    // signed and unsigned variants in one test.
    if (DirectX::MakeTypeless (meta.format) == DXGI_FORMAT_BC6H_TYPELESS)
      image.is_hdr = true;
    return true;
  }

  // ---- Decoder 3: PNG -----------------------------------------------------------------

  bool _DecodePNG (decode_s& d, bool& toWIC)
  {
    // False together with a false return means the decode has failed for good; true asks
    // _DecodeImage to run _DecodeWIC on the same bytes.
    toWIC = false;
    const std::span<const uint8_t> bytes = d.Bytes ();
    if (bytes.empty ())
      return false;
    // The header's claim before either reader sizes anything by it: a PNG whose header
    // gives no size, or one larger than a texture, is read by neither.
    const ov_image_header_s header = OV_Image_PNGHeader (bytes.data (), bytes.size ());
    if (OV_Image_HeaderRefused (header))
      return _RefuseHeader (d.image, header);
    image_s& image = d.image;
    const color_source_s& source = image.color_source;
    // The length is tested before each memcmp so that a very short file is not read past its end.
    const bool radiance = (bytes.size () >= 11 && std::memcmp (bytes.data (), "#?RADIANCE\n", 11) == 0) ||
                          (bytes.size () >= 7 && std::memcmp (bytes.data (), "#?RGBE\n", 7) == 0);
    if (radiance)
      image.light.hdr_pixels = true;
    LOG_VERBOSE << "STBI thinks the image is... " << (radiance ? "HDR" : "SDR");

    // The two HDR kinds this decoder handles itself. HLG is accepted with CICP primaries 1
    // (BT.709), 9 (Rec. 2020) or 12 (Display P3). PQ with primaries that IsPQ () does not accept
    // leaves hlgFlag false, so such a file goes to WIC, which looks at the code points again for
    // samples below 16 bits.
    const bool hdr10 = d.RowIs (L"image/png") && source.IsPQ ();
    uint8_t primaries = 0;
    bool    hlgFlag   = false;
    const bool hlg = ! hdr10 && source.GetHDRTransfer (primaries, hlgFlag) && hlgFlag &&
                     (primaries == 1 || primaries == 9 || primaries == 12);

    // A reference to state kept outside this function, hence the reset: srgb_seen is read after
    // the probe and must not be left from an earlier picture. The fields set here have to be in
    // place before PELA_PNG_ProbeFloat runs.
    pela_png_facts_s& facts = PELA_PNG_Facts ();
    facts = pela_png_facts_s ();
    facts.icc_present = ! source.icc_profile.empty ();
    if (d.RowIs (L"image/png"))
    {
      // sbit has room for four entries, so the count is capped before copying.
      facts.sbit_count = std::min<uint8_t> (source.sbit_length, 4);
      std::copy_n (source.sbit, facts.sbit_count, facts.sbit);
    }

    // An SDR picture goes to WIC whatever the probe returns; the result merely picks the log line
    // that gives the reason.
    if (! hdr10 && ! hlg)
    {
      std::string failure;
      const bool decoded = PELA_PNG_ProbeFloat (bytes.data (), bytes.size (), failure);
      if (! decoded)
        LOG_INFO << "[Image Processing] Decoding with WIC as stb_image failed with: " << failure;
      else if (facts.srgb_seen && ! facts.icc_present)
        LOG_INFO << "[Image Processing] Decoding with WIC as stb_image does not decode sRGB properly.";
      else
        LOG_INFO << "[Image Processing] Decoding it with WIC: it is SDR, which stb_image does not decode correctly (no sRGB curve)";
      toWIC = true;
      return false;
    }

    // Past this point toWIC stays false, so a failure ends the decode. The picture is already
    // marked HDR, and a second decode by WIC would start with that mark set.
    image.is_hdr = true;
    image.light.hdr_pixels = true;
    DirectX::TexMetadata meta;
    DirectX::ScratchImage loaded;
    if (FAILED (DirectX::LoadFromWICMemory (bytes.data (), bytes.size (),
                                            DirectX::WIC_FLAGS_FORCE_LINEAR | DirectX::WIC_FLAGS_FILTER_POINT, &meta, loaded)))
      return false;
    image.bits_per_channel = uint32_t (DirectX::BitsPerColor (meta.format));
    image.channels = DirectX::HasAlpha (meta.format) ? 4 : 3;
    LOG_INFO << (hdr10 ? "HDR10 PNG detected, transforming to scRGB..."
                       : "HLG PNG detected (decoded as for a 1,000-nit display), transforming to scRGB...");
    // The transfer reads 16-bit codes; the float stage of the Part is the same samples.
    DirectX::ScratchImage result;
    // primaries is still 0 for HDR10, because the test for hlg stops at ! hdr10 before calling
    // GetHDRTransfer; the Rec. 2020 code is therefore passed outright.
    if (! _HDRToScRGB (*loaded.GetImage (0, 0, 0), hdr10 ? 9 : primaries, hlg, result))
      return false;
    // The sBIT chunk tells how many bits of the stored samples carry data, which replaces the
    // depth of the container. A 16-bit file with sBIT 10, 10, 10 is reported as 10 bits and 3
    // channels; a fourth non-zero entry makes it 4 channels.
    if (source.sbit_length > 0)
    {
      image.bits_per_channel = source.sbit [0];
      image.channels = int32_t (std::count_if (source.sbit, source.sbit + std::min<uint8_t> (source.sbit_length, 4),
                                               [] (uint8_t v) { return v != 0; }));
    }
    d.work = std::move (result);
    d.produced = PELA_DECODER_PNG;
    return true;
  }

  // ---- Decoders 6, 7, 9, 10 -----------------------------------------------------------

  bool _DecodeRadiance (decode_s& d)
  {
    const std::span<const uint8_t> bytes = d.Bytes ();
    if (bytes.empty ())
      return false;
    DirectX::TexMetadata meta;
    const HRESULT hr = DirectX::LoadFromHDRMemory (bytes.data (), bytes.size (), &meta, d.work);
    // For this one error meta is used although the load failed, to name the size the header
    // claims. Other errors are logged with their code.
    if (hr == HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE))
      return _RefuseClaimedSize (d.image, meta.width, meta.height);
    if (FAILED (hr))
    {
      LOG_ERROR << "[Image Processing] Could not read the Radiance HDR file (0x" << std::hex << uint32_t (hr) << ")";
      return false;
    }
    d.produced = PELA_DECODER_RADIANCE;
    d.image.bits_per_channel = uint32_t (DirectX::BitsPerColor (meta.format));
    d.image.channels = DirectX::HasAlpha (meta.format) ? 4 : 3;
    d.image.light.hdr_pixels = true;
    d.image.is_hdr = true;
    d.image.width  = float (meta.width);
    d.image.height = float (meta.height);
    return true;
  }

  bool _DecodeUltraHDR (decode_s& d)
  {
    // Set ahead of the load and not taken back on failure, as the format itself says HDR.
    d.image.light.hdr_pixels = true;
    d.image.is_hdr = true;
    const std::span<const uint8_t> bytes = d.Bytes ();
    // The codec's JPEG decoder sizes its planes by the primary image's frame header, as
    // the system's does: the same header rule holds.
    const ov_image_header_s header = OV_Image_JPEGHeader (bytes.data (), bytes.size ());
    if (OV_Image_HeaderRefused (header))
      return _RefuseHeader (d.image, header);
    // The outcome of the load is not tested here. If work is left without an image, the later
    // steps skip it by their null checks and _DecodeImage stops, in the thumbnail scaling or at
    // its image count test.
    if (! bytes.empty ())
      PELA_Image_LoadUltraHDR (d.work, bytes.data (), int (bytes.size ()));
    d.produced = PELA_DECODER_ULTRAHDR;
    return true;  // a failure shows when the texture is made
  }

  bool _DecodeWebP (decode_s& d, bool& toWIC)
  {
    toWIC = false;
    const std::span<const uint8_t> bytes = d.Bytes ();
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels;
    WebPBitstreamFeatures features = { };
    // The features are read for has_alpha alone: the pixels have four channels either way, so the
    // buffer cannot tell whether the file had transparency.
    const bool ok = ! bytes.empty () && _DecodeWebPStill (bytes.data (), bytes.size (), w, h, pixels) &&
                    WebPGetFeatures (bytes.data (), bytes.size (), &features) == VP8_STATUS_OK;
    // The sRGB label is given at once, so no later marking is needed. _ConvertColors still accepts
    // these pixels, because the label leaves the stored codes unchanged.
    if (! ok || FAILED (d.work.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, w, h, 1, 1)))
    {
      LOG_ERROR << "Using WIC decoder due to libwebp failing to decode the image";
      toWIC = true;
      return false;
    }
    // One copy suffices because the rows are packed without padding, width times 4 bytes: a
    // picture 100 wide has rows of 400 bytes. The smaller of the two sizes bounds the copy on both
    // ends.
    std::memcpy (d.work.GetPixels (), pixels.data (), std::min (pixels.size (), d.work.GetPixelsSize ()));
    d.produced = PELA_DECODER_WEBP;
    d.image.bits_per_channel = 8;
    d.image.channels = features.has_alpha ? 4 : 3;
    return true;
  }

  bool _DecodePSD (decode_s& d)
  {
    const std::span<const uint8_t> bytes = d.Bytes ();
    std::string error;
    if (! PELA_PSD_Decode (bytes.data (), bytes.size (), d.image, d.work, error))
    {
      // The header's height and width (offsets 14 and 18, big-endian): a claim refused.
      if (bytes.size () >= 26 && std::memcmp (bytes.data (), "8BPS", 4) == 0)
      {
        const uint32_t h = _BE32 (bytes.data () + 14), w = _BE32 (bytes.data () + 18);
        if (w != 0 && h != 0 && ! _FitsTexture (w, h))
          _RefuseClaimedSize (d.image, w, h);
      }
      LOG_ERROR << "[Image Processing] Could not read the Photoshop document: " << error;
      d.toasts.emplace_back (uint8_t (3), 10000, "Could not read the Photoshop document", "%s", error.c_str ());
      return false;
    }
    d.produced = PELA_DECODER_PSD;
    // A document with a profile to convert from keeps its raw codes for _ConvertColors; the rest
    // is made ready for drawing here.
    if (! d.image.color_source.NeedsConversion ())
    {
      if (d.Format () == DXGI_FORMAT_R8G8B8A8_UNORM)
        _Relabel (d.work, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
      else if (d.Format () == DXGI_FORMAT_R16G16B16A16_UNORM)
      {
        // TEX_FILTER_SRGB_IN removes the sRGB curve on the way to half float, so a mid code of 0.5
        // becomes about 0.21 in linear light. The float format then makes _ConvertColors pass the
        // picture by.
        DirectX::ScratchImage converted;
        if (SUCCEEDED (DirectX::Convert (*d.Pixels (), DXGI_FORMAT_R16G16B16A16_FLOAT,
                                         DirectX::TEX_FILTER_SRGB_IN | DirectX::TEX_FILTER_FORCE_NON_WIC, 0.5f, converted)))
          d.work = std::move (converted);
      }
    }
    return true;
  }

  // ---- Common steps ---------------------------------------------------------------------

  void _ConvertColors (decode_s& d)
  {
    image_s& image = d.image;
    const PELA_Decoder p = d.produced;
    // Tests produced and not decoder, so a PNG or WebP that fell back to WIC is judged by who
    // really made the pixels. HDR pictures are left out since their decoders have brought them to
    // scRGB already, and float formats since the layouts below are for integer codes.
    if (image.is_hdr || ! (p == PELA_DECODER_WIC || p == PELA_DECODER_PNG || p == PELA_DECODER_AVIF ||
                           p == PELA_DECODER_WEBP || p == PELA_DECODER_PSD) || ! _IsUNORMFormat (d.Format ()))
      return;
    // Null means the colours count as sRGB and nothing has to be done. Otherwise the handle is
    // ours to close, so no return may be added between here and cmsCloseProfile.
    cmsHPROFILE profile = image.color_source.MakeSourceProfile ();
    if (profile == nullptr)
      return;

    const DXGI_FORMAT format = d.Format ();
    // Stays 0 for a format without a matching lcms2 layout, which sends the picture to the failure
    // branch at the end.
    cmsUInt32Number layout = 0;
    switch (format)
    {
      // The sRGB and plain variants share a layout because lcms2 reads the stored codes and the
      // profile supplies the curve; the DXGI label plays no part.
      case DXGI_FORMAT_R8G8B8A8_UNORM: case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        layout = TYPE_RGBA_8; break;
      case DXGI_FORMAT_B8G8R8A8_UNORM: case DXGI_FORMAT_B8G8R8X8_UNORM:
      case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
        layout = TYPE_BGRA_8; break;
      case DXGI_FORMAT_R16G16B16A16_UNORM:
        layout = TYPE_RGBA_16; break;
      default: break;
    }
    const std::string described = _DescribeColorSource (image.color_source);
    const uint32_t t0 = NARO_Util_timeGetTime ();
    DirectX::ScratchImage out;
    const DirectX::Image* src = d.Pixels ();
    // The target is half float because scRGB expresses colours outside sRGB by components below 0
    // or above 1, which an integer format would clip.
    bool ok = layout != 0 && src != nullptr &&
              SUCCEEDED (out.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, src->width, src->height, 1, 1));
    if (ok)
    {
      const DirectX::Image& dst = *out.GetImage (0, 0, 0);
      ok = _ConvertToScRGB (profile, layout, src->pixels, src->rowPitch, dst.pixels, dst.rowPitch, src->width,
                            src->height, TYPE_RGBA_HALF_FLT);
      // The fourth byte of the X8 formats is padding, yet it was read through the BGRA layout.
      // Alpha is therefore set to 1 for every pixel, as the padding could otherwise make the
      // picture transparent.
      if (ok && (format == DXGI_FORMAT_B8G8R8X8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM_SRGB))
      {
        const uint16_t one = DirectX::ConvertFloatToHalf (1.0f);
        for (size_t y = 0; y < dst.height; ++y)
        {
          // Rows are reached through rowPitch, in bytes, while x * 4 + 3 counts 16-bit halves and
          // lands on alpha.
          uint16_t* p16 = reinterpret_cast<uint16_t*> (dst.pixels + y * dst.rowPitch);
          for (size_t x = 0; x < dst.width; ++x)
            p16 [x * 4 + 3] = one;
        }
      }
    }
    cmsCloseProfile (profile);
    if (ok)
    {
      d.work = std::move (out);
      // Later steps depend on this mark: it brings in the light measurement and the analysis
      // texture, and it keeps the new float format from being taken as a sign of HDR pixels.
      image.wide_gamut = true;
      LOG_INFO << "[Image Processing] Converted the image's colors (" << described << ") to scRGB in "
               << (NARO_Util_timeGetTime () - t0) << " ms.";
    }
    else
    {
      LOG_WARNING << "[Image Processing] Could not convert the image's colors (" << described << ", format "
                  << int (format) << "): shown as sRGB";
      // The decoder left the codes unmarked in expectation of this conversion, so the sRGB marking
      // it skipped is made up for here.
      _TakeAsSRGB (d.work);
    }
  }

  void _TurnUpright (decode_s& d)
  {
    const uint16_t o = d.image.color_source.exif_orientation;
    // 0 means no orientation was found and 1 means upright; values above 8 are outside the Exif
    // range and would overrun the table. Block-compressed pixels cannot be turned as they are.
    if (o < 2 || o > 8 || d.Pixels () == nullptr || DirectX::IsCompressed (d.Format ()))
      return;
    using namespace DirectX;
    // Indexed by the Exif orientation. Value 6 gives a quarter turn clockwise, so a stored
    // 4000x3000 picture becomes 3000x4000. Entries 0 and 1 merely keep the index direct.
    static constexpr TEX_FR_FLAGS kFlags [9] = {
      TEX_FR_ROTATE0, TEX_FR_ROTATE0, TEX_FR_FLIP_HORIZONTAL, TEX_FR_ROTATE180, TEX_FR_FLIP_VERTICAL,
      TEX_FR_ROTATE270 | TEX_FR_FLIP_HORIZONTAL, TEX_FR_ROTATE90, TEX_FR_ROTATE90 | TEX_FR_FLIP_HORIZONTAL,
      TEX_FR_ROTATE270 };
    ScratchImage turned;
    if (FAILED (FlipRotate (*d.Pixels (), kFlags [o], turned)))
    {
      LOG_WARNING << "[Image Processing] Could not turn the image upright (Exif orientation " << o << ")";
      return;
    }
    d.work = std::move (turned);
    d.image.width  = float (d.work.GetMetadata ().width);
    d.image.height = float (d.work.GetMetadata ().height);
    // Orientations 5 to 8 exchange width and height. full_size was taken from the file before the
    // turn, so its sides are exchanged to match; for 2 to 4 they stay.
    if (o >= 5)
      std::swap (d.image.full_size.x, d.image.full_size.y);
    LOG_INFO << "[Image Processing] Turned the image upright (Exif orientation " << o << ")";
  }

  bool _ScaleToFit (const DirectX::ScratchImage& in, uint64_t edge, DirectX::ScratchImage& out)
  {
    const DirectX::Image* src = in.GetImageCount () > 0 ? in.GetImage (0, 0, 0) : nullptr;
    if (src == nullptr)
      return false;
    size_t w = 0, h = 0;
    // Works out the target size from the picture's own size and the edge; a false result ends the
    // scaling before anything is allocated.
    if (! _ScaleToFitSize (src->width, src->height, edge, w, h))
      return false;
    // Declared outside the block because src points into it afterwards, up to the resize.
    DirectX::ScratchImage decompressed;
    // Resize does not take block-compressed formats, so the picture is unpacked first;
    // DXGI_FORMAT_UNKNOWN lets the library choose a fitting plain format.
    if (DirectX::IsCompressed (src->format))
    {
      if (FAILED (DirectX::Decompress (*src, DXGI_FORMAT_UNKNOWN, decompressed)))
      {
        LOG_WARNING << "[Image Processing] Could not decompress the image to scale it";
        return false;
      }
      src = decompressed.GetImage (0, 0, 0);
    }
    // A picture already at its target size is copied without filtering, which also hands on the
    // unpacked pixels of a compressed one.
    if (w == src->width && h == src->height)
      return SUCCEEDED (out.InitializeFromImage (*src));
    using namespace DirectX;
    // The WIC scaler with its Fant filter is tried first; when it refuses, DirectXTex's own
    // triangle filter takes over.
    return SUCCEEDED (Resize (*src, w, h, TEX_FILTER_FORCE_WIC | TEX_FILTER_FANT, out)) ||
           SUCCEEDED (Resize (*src, w, h, TEX_FILTER_FORCE_NON_WIC | TEX_FILTER_TRIANGLE, out));
  }

  bool _MakeMipChain (const DirectX::ScratchImage& in, DirectX::ScratchImage& out)
  {
    // Input that already has several images, be they mips or slices, is turned down. Callers treat
    // false as "use the picture without a chain", not as an error.
    if (in.GetImageCount () != 1)
      return false;
    using namespace DirectX;
    // A level count of 0 asks for the whole chain down to 1x1: 256x128 gets 9 levels. The second
    // attempt avoids WIC in case the default route fails.
    return SUCCEEDED (GenerateMipMaps (*in.GetImage (0, 0, 0), TEX_FILTER_DEFAULT, 0, out)) ||
           SUCCEEDED (GenerateMipMaps (*in.GetImage (0, 0, 0), TEX_FILTER_FORCE_NON_WIC | TEX_FILTER_LINEAR, 0, out));
  }

  // The texture of all images and mips and its view (from mip 0 over all mips); srv gets
  // the view.  The image shader decodes sRGB itself: an sRGB picture is viewed through
  // its plain twin, so its samples reach the shader as the file holds them.
  bool _MakeTexture (ID3D11Device* device, const DirectX::ScratchImage& images, ID3D11ShaderResourceView** srv)
  {
    const DirectX::TexMetadata& meta = images.GetMetadata ();
    // A copy of the metadata, changed in its format alone; the pixel data goes up unchanged.
    DirectX::TexMetadata made = meta;
    made.format = DirectX::DrawnTextureFormat (meta.format);
    ID3D11Resource* resource = nullptr;
    if (FAILED (DirectX::CreateTexture (device, images.GetImages (), images.GetImageCount (), made, &resource)))
      return false;
    // Zeroed, so the most detailed mip and the first array slice are both 0 unless set otherwise.
    D3D11_SHADER_RESOURCE_VIEW_DESC desc = { };
    desc.Format = DirectX::DrawnViewFormat (meta.format);
    if (meta.dimension == DirectX::TEX_DIMENSION_TEXTURE3D)
    {
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
      // -1 asks Direct3D for every mip from the most detailed one down.
      desc.Texture3D.MipLevels = UINT (-1);
    }
    else if (meta.arraySize > 1)
    {
      // The first slice, viewed as a 2-D texture.
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      desc.Texture2DArray.MipLevels = UINT (-1);
      desc.Texture2DArray.ArraySize = 1;
    }
    else
    {
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      desc.Texture2D.MipLevels = UINT (-1);
    }
    const HRESULT hr = device->CreateShaderResourceView (resource, &desc, srv);
    // The view holds its own reference to the texture, so the texture lives as long as the view.
    // If making the view failed, this release frees the texture.
    resource->Release ();
    return SUCCEEDED (hr);
  }

  void _MakeAnalysisTexture (ID3D11Device* device, image_s& image)
  {
    D3D11_TEXTURE2D_DESC desc = { };
    // A square half-float texture with a single mip, bound both for unordered writes and for
    // shader reads.
    desc.Width = desc.Height = PELA_ANALYSIS_TEXTURE_EDGE;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    ID3D11Texture2D* texture = nullptr;
    // A failure here does not fail the decode: the picture is still shown, without the analysis
    // views.
    if (FAILED (device->CreateTexture2D (&desc, nullptr, &texture)))
      return;
    if (FAILED (device->CreateUnorderedAccessView (texture, nullptr, &image.analysis_uav)))
      image.analysis_uav = nullptr;
    if (FAILED (device->CreateShaderResourceView (texture, nullptr, &image.analysis_srv)))
      image.analysis_srv = nullptr;
    // The two views keep the texture alive; if neither could be made, it goes here.
    texture->Release ();
  }

  void _SideThumbnail (decode_s& d, ID3D11Device* device, const DirectX::ScratchImage& final)
  {
    image_s& image = d.image;
    image_s& thumb = *d.thumbnail;
    // Everything that tells how the pixels are to be shown is copied, since the thumbnail is
    // scaled from the finished picture and holds the same kind of samples.
    thumb.file             = image.file;
    thumb.bits_per_channel = image.bits_per_channel;
    thumb.channels         = image.channels;
    thumb.srgb_intent      = image.srgb_intent;
    thumb.is_hdr           = image.is_hdr;
    thumb.wide_gamut       = image.wide_gamut;
    thumb.is_dds           = image.is_dds;
    thumb.dds              = image.dds;
    thumb.light            = image.light;
    thumb.color_source     = image.color_source;
    thumb.full_size        = ImVec2 (image.width, image.height);
    // Called once the main image is finished and its facts are copied. Nothing below reads or
    // writes image any more, and code added here should keep to that: the pixels come from final,
    // which belongs to the decode.
    if (d.request.on_main_ready)
      d.request.on_main_ready ();

    const uint32_t t0 = NARO_Util_timeGetTime ();
    DirectX::ScratchImage scaled, chain;
    // A failure from here on costs the thumbnail alone. It is logged, and the main decode still
    // counts as a success.
    bool ok = _ScaleToFit (final, d.request.thumbnail_size, scaled);
    if (ok)
    {
      // Without a mip chain the scaled picture is uploaded as it is.
      const DirectX::ScratchImage& use = _MakeMipChain (scaled, chain) ? chain : scaled;
      ok = _MakeTexture (device, use, &thumb.srv);
      if (ok)
      {
        thumb.width  = float (use.GetMetadata ().width);
        thumb.height = float (use.GetMetadata ().height);
      }
    }
    if (ok)
      LOG_INFO << "[Image Processing] Made a thumbnail (" << thumb.width << "x" << thumb.height << ") in "
               << (NARO_Util_timeGetTime () - t0) << " ms.";
    else
      LOG_WARNING << "[Image Processing] Could not make a thumbnail of the image";
  }

  struct device_ref_s
  {
    ID3D11Device* device = nullptr;
    // Releases the device on each way out of _DecodeImage, exceptions included.
    ~device_ref_s (void) { if (device != nullptr) device->Release (); }
  };

  // ---- The sequence -------------------------------------------------------------------

  bool _DecodeImage (image_s& image, const PELA_DecodeRequest& request, std::vector<ImGuiToast>& toasts, image_s* thumbnail)
  {
    decode_s d (image, request, toasts, thumbnail);
    d.start = NARO_Util_timeGetTime ();                                               // 1
    if (image.file.path.empty ())
      return false;

    // A TGA file starts with no magic number, so the path decides and the signature steps are
    // skipped. row stays null for it, which rules out the format-dependent branches below.
    const bool tga = _IsTGAPath (image.file.path);                                    // 2
    if (tga)
      d.decoder = PELA_DECODER_WIC;

    // Sharing is as wide as possible, so other programs may write, rename or delete the file while
    // it is being decoded.
    d.file.handle = CreateFileW (image.file.path.c_str (), GENERIC_READ,               // 3
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (d.file.handle == INVALID_HANDLE_VALUE)
    {
      LOG_ERROR << "Failed to open file!";
      return false;
    }

    if (! tga)
    {
      // Filled with zeros, so a file shorter than the longest signature still gives the detector a
      // buffer of the full length.
      std::vector<uint8_t> head (PELA_Image_SignatureLength (), 0);                   // 4
      size_t got = 0;
      d.file.ReadAt (0, head.data (), head.size (), got);
      d.row = PELA_Image_DetectFormatRow (head.data (), head.size ());
      if (d.row != nullptr)
      {
        LOG_INFO << "Detected an " << OV_WideToUTF8 (d.row->mime) << " image";
        d.decoder = _DecoderForMime (d.row->mime);                                    // 5
      }
    }

    const PELA_DecodeSource_s& source = *s_source.load ();
    uint64_t size = 0;                                                                 // 6
    // An unknown size is treated as 0, for which Bytes () gives nothing.
    if (! source.fileSize (d.file.handle, &size))
      size = 0;
    if (size > PELA_DECODE_MAX_FILE_BYTES)
    {
      LOG_ERROR << "[Image Processing] The file is too large to decode (" << size << " bytes)";
      return false;
    }
    // Both must be set before the first call of Bytes (), which comes just below for JPEG.
    d.file.size = size;
    d.file.path = &image.file.path;

    // An Ultra HDR file is an ordinary JPEG by its signature, so the content decides. Without the
    // codec, or when the test says no, the choice made from the signature stands.
    if (d.RowIs (L"image/jpeg") && isUHDRCodecAvailable ())
    {
      const std::span<const uint8_t> bytes = d.Bytes ();
      if (! bytes.empty () && _IsUltraHDRImage (bytes.data (), int (bytes.size ())))
        d.decoder = PELA_DECODER_ULTRAHDR;
    }
    // A first assumption from the type alone. _DecodeWIC takes it back for a JPEG XR below 16
    // bits.
    if (d.RowIs (L"image/vnd.radiance") || d.RowIs (L"image/vnd.ms-photo") || d.RowIs (L"image/avif") ||
        d.RowIs (L"image/x-exr"))
      image.is_hdr = true;

    // Quick requests are served by the progressive JPEG preview in _DecodeWIC; the rest is turned
    // away before its colour data is read or a decoder starts.
    if (request.quick_only && ! (d.RowIs (L"image/jpeg") && d.decoder == PELA_DECODER_WIC))   // 7
      return false;
    // Comes before the decoders because they judge PQ, HLG and conversion by image.color_source.
    // The bytes are passed as a function, so the file is loaded when the reader asks for them.
    _ReadColorSource (image, d.row, [&d] { return d.Bytes (); }, size);
    if (request.animate && ! request.thumbnail_only && d.row != nullptr)
    {
      bool animated = false;
      if (d.RowIs (L"image/gif"))
        animated = true;
      else if (d.RowIs (L"image/jxl"))
        animated = _IsAnimatedJXL (image.file.path);
      else if (d.RowIs (L"image/avif"))
        animated = _IsAnimatedAVIF (image.file.path);
      else if (d.RowIs (L"image/png") || d.RowIs (L"image/webp"))
        animated = _IsAnimatedImageFile (image.file.path.c_str ());
      if (animated)
      {
        // An animation that loads is complete, and steps 8 to 17 are skipped. One that does not is
        // decoded as a still picture below, unless keep_going says the request has been dropped.
        if (_LoadAnimatedImage (image, request.keep_going))
          return true;
        if (request.keep_going && ! request.keep_going ())
          return false;
      }
    }

    if (d.decoder == PELA_DECODER_NONE)                                               // 8
    {
      LOG_ERROR << "Failed to detect file type!";
      return false;
    }
    if (const char* line = _DecoderLogLine (d.decoder))
      LOG_DEBUG << line;
    bool decoded = false, toWIC = false;
    switch (d.decoder)
    {
      case PELA_DECODER_WIC:      decoded = _DecodeWIC (d); break;
      case PELA_DECODER_DDS:      decoded = _DecodeDDS (d); break;
      case PELA_DECODER_PNG:      decoded = _DecodePNG (d, toWIC); break;
      case PELA_DECODER_JXL:      decoded = _DecodeJXLImage (d.Bytes ().data (), d.Bytes ().size (), image, d.work);
                                  d.produced = PELA_DECODER_JXL; break;
      case PELA_DECODER_EXR:      decoded = false; break;
      case PELA_DECODER_RADIANCE: decoded = _DecodeRadiance (d); break;
      case PELA_DECODER_ULTRAHDR: decoded = _DecodeUltraHDR (d); break;
      case PELA_DECODER_AVIF:     decoded = _DecodeAVIFImage (d.Bytes ().data (), d.Bytes ().size (), image, d.work, d.toasts);
                                  d.produced = PELA_DECODER_AVIF; break;
      case PELA_DECODER_WEBP:     decoded = _DecodeWebP (d, toWIC); break;
      case PELA_DECODER_PSD:      decoded = _DecodePSD (d); break;
      default: break;
    }
    // Set by the PNG and WebP decoders when WIC should take over; decoder keeps its first value.
    if (toWIC)
    {
      LOG_DEBUG << _DecoderLogLine (PELA_DECODER_WIC);
      decoded = _DecodeWIC (d);
    }

    // Done before the result is looked at, so an image whose decoder failed does not keep the view
    // of an earlier picture. The view goes to a queue and is not released on the spot.
    if (image.srv != nullptr)                                                          // 9
    {
      NARO_ResourcesToFree.push (image.srv);
      image.srv = nullptr;
    }
    if (! decoded)
      return false;

    if (d.Pixels () != nullptr)
    {
      image.width  = float (d.work.GetMetadata ().width);
      image.height = float (d.work.GetMetadata ().height);
    }
    // Conversion needs the file's own codes, so it runs before the steps that change format or
    // size.
    _ConvertColors (d);                                                                // 10
    _TurnUpright (d);                                                                  // 11
    // A single-channel texture would reach the shader as red alone, 0.5 as (0.5, 0, 0); converting
    // to RGBA puts the grey in all three colours.
    if (d.Pixels () != nullptr && d.Format () == DXGI_FORMAT_R8_UNORM)                 // 12
    {
      DirectX::ScratchImage rgba;
      if (SUCCEEDED (DirectX::Convert (*d.Pixels (), DXGI_FORMAT_R8G8B8A8_UNORM, DirectX::TEX_FILTER_DEFAULT, 0.5f, rgba)))
        d.work = std::move (rgba);
    }

    device_ref_s device;                                                               // 13
    // Asked for after the pixels are decoded, so a file that cannot be decoded does not need a
    // device.
    device.device = source.device ();
    if (device.device == nullptr)
    {
      LOG_ERROR << "[Image Processing] No Direct3D device to make the texture on";
      return false;
    }

    // Measured before any scaling, as averaging pixels into a thumbnail would lower small bright
    // spots. It also has to follow _ConvertColors, which may set wide_gamut.
    if ((image.is_hdr || image.wide_gamut) && d.Pixels () != nullptr)                  // 14
      _MeasureLight (*d.Pixels (), image);

    // Declared here because final may point at either of them until the texture is made.
    DirectX::ScratchImage scaled, chain;                                               // 15
    const DirectX::ScratchImage* final = &d.work;
    if (request.thumbnail_only && request.thumbnail_size != 0)
    {
      // The scaled loaders have set the file's real size by now; for other decoders it is taken
      // from the pixels. Written as a negated comparison so that a NaN counts as unset too.
      if (! (image.full_size.x > 0.0f) || ! (image.full_size.y > 0.0f))
        image.full_size = ImVec2 (float (d.work.GetMetadata ().width), float (d.work.GetMetadata ().height));
      if (! _ScaleToFit (d.work, request.thumbnail_size, scaled))
      {
        LOG_ERROR << "[Image Processing] Could not scale the image down to a thumbnail";
        return false;
      }
      final = _MakeMipChain (scaled, chain) ? &chain : &scaled;
    }
    if (final->GetImageCount () == 0)
      return false;
    const DirectX::TexMetadata& meta = final->GetMetadata ();
    if ((image.is_hdr || image.wide_gamut) && ! request.thumbnail_only)
      _MakeAnalysisTexture (device.device, image);
    // WIC delivering float pixels means the file holds them. A wide-gamut picture is excluded,
    // because its float format comes from _ConvertColors and says nothing about HDR.
    if ((meta.format == DXGI_FORMAT_R32G32B32A32_FLOAT || meta.format == DXGI_FORMAT_R16G16B16A16_FLOAT) &&
        d.produced == PELA_DECODER_WIC && ! image.wide_gamut)
      image.light.hdr_pixels = true;
    if (! _MakeTexture (device.device, *final, &image.srv))
    {
      image.srv = nullptr;
      return false;
    }
    if (request.thumbnail_only)
      LOG_INFO << "[Image Processing] Made a thumbnail (" << meta.width << "x" << meta.height << ") in "
               << (NARO_Util_timeGetTime () - d.start) << " ms.";
    else
      LOG_INFO << "[Image Processing] Processed image in " << (NARO_Util_timeGetTime () - d.start) << " ms.";
    // The size of what was uploaded. For a thumbnail request that is the thumbnail's, and
    // full_size keeps the picture's.
    image.width  = float (meta.width);
    image.height = float (meta.height);

    // Made from the full-size result, so it does not apply when the main image is itself a
    // thumbnail.
    if (thumbnail != nullptr && request.thumbnail_size != 0 && ! request.thumbnail_only)   // 16
      _SideThumbnail (d, device.device, *final);
    return true;                                                                       // 17: the rest on scope exit
  }
}

void PELA_SetDecodeSource (const PELA_DecodeSource_s* source)
{
  // The pointer is kept, not a copy, so the caller's object must stay alive until another source
  // is set. Null brings back the system functions.
  s_source.store (source != nullptr ? source : &kSystemSource);
}

void PELA_SetWICLoad (PELA_WICLoad_pfn load)
{
  s_wicLoad.store (load);
}

const PELA_DecodeSource_s& PELA_DecodeSource (void)
{
  return *s_source.load ();
}

bool PELA_Image_HoldsLinearLight (const image_s& image)
{
  // A DDS picture is left out whatever its format.
  if (image.is_dds)
    return false;
  // A playing animation is judged by its own texture, a still picture by its view.
  ID3D11ShaderResourceView* view = (image.anim && image.anim->texture != nullptr) ? image.anim->texture : image.srv;
  const DXGI_FORMAT format = DirectX::PictureFormat (view);
  // Mirrors how the decoders leave their pixels: 8-bit codes carry an sRGB label, while samples of
  // 16 bits or more have been brought to linear light. R16G16B16A16_FLOAT gives true,
  // R8G8B8A8_UNORM_SRGB false.
  return format != DXGI_FORMAT_UNKNOWN && ! DirectX::IsSRGB (format) && ! DirectX::IsCompressed (format) &&
         DirectX::BitsPerColor (format) >= 16;
}

bool PELA_Image_Decode (const PELA_DecodeRequest& request, image_s& image, std::vector<ImGuiToast>& toasts,
                        image_s* thumbnail)
{
  image.file.path      = request.path;
  image.file.path_utf8 = OV_WideToUTF8 (request.path);
  WIN32_FILE_ATTRIBUTE_DATA attributes = { };
  // Stays 0 when the attributes cannot be read. This is the size kept with the image; the limit on
  // decoding uses the one _DecodeImage asks of the open handle.
  image.file.size = 0;
  if (GetFileAttributesExW (request.path.c_str (), GetFileExInfoStandard, &attributes))
  {
    // For a symbolic link the attributes describe the link itself, so the size is asked for
    // through _wstat64, which follows it to the target. Otherwise the two halves are joined,
    // widened before the shift: high 1 and low 0 make 4,294,967,296 bytes.
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    {
      struct _stat64 st = { };
      image.file.size = _wstat64 (request.path.c_str (), &st) == 0 ? uint64_t (st.st_size) : 0;
    }
    else
      image.file.size = (uint64_t (attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
  }
  // Unwinding runs the destructors in _DecodeImage, which close the file and release the device.
  // image may be left partly filled in, so after a false return its fields do not describe a
  // finished picture.
  try
  {
    return _DecodeImage (image, request, toasts, thumbnail);
  }
  catch (const std::exception& e)
  {
    // A decoder's allocation or library failure is a failed decode, never a crash.
    LOG_ERROR << "[Image Processing] Decoding failed: " << e.what ();
    return false;
  }
}
