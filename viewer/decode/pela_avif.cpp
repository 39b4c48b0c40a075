// AVIF decoding (see pela_avif.h).
#include "pela_avif.h"

#include "output/pela_codec_libraries.h"
#include "output/pela_codecs.h"
#include "pela_decode_rules.h"
#include "pela_hdr_transfer.h"
#include "pela_scrgb.h"

#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_log/ov_log.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

// ---------------------------------------------------------------------------------------
// Sequence test
// ---------------------------------------------------------------------------------------

bool _IsAVIFSequence (const uint8_t* data, size_t size)
{
  // Sixteen bytes cover the box length, "ftyp", the major brand and the minor version, so a
  // shorter buffer is refused before data + 4 is read.
  if (data == nullptr || size < 16 || std::memcmp (data + 4, "ftyp", 4) != 0)
    return false;
  // The box length is big-endian and is cut to the bytes at hand, so a header that claims more
  // than was read cannot send the loop past data. A length of 28 tests the brands at 8, 16, 20 and
  // 24; a length below 12 leaves no room for one and gives false.
  const size_t box = std::min<size_t> (size, (size_t (data [0]) << 24) | (size_t (data [1]) << 16) |
                                             (size_t (data [2]) << 8) | size_t (data [3]));
  for (size_t at = 8; at + 4 <= box; at += 4)
  {
    if (at == 12)   // the minor version, not a brand
      continue;
    if (std::memcmp (data + at, "avis", 4) == 0)
      return true;
  }
  return false;
}

// Only the first PELA_AVIF_SEQUENCE_PROBE bytes are looked at, so a brand beyond them is not seen.
// A file that cannot be opened yields no bytes and counts as not animated.
bool _IsAnimatedAVIF (const std::wstring& path)
{
  std::ifstream file (path.c_str (), std::ios::binary);
  uint8_t head [PELA_AVIF_SEQUENCE_PROBE] = { };
  // A file shorter than the probe sets the stream's fail state, but gcount still tells how many
  // bytes arrived; that count, not the array's size, goes to the test.
  file.read (reinterpret_cast<char*> (head), sizeof (head));
  return _IsAVIFSequence (head, size_t (std::max<std::streamsize> (file.gcount (), 0)));
}

// The thread count for decoding and for the YUV conversions: the smallest of the processors in the
// active mask, the processors reported and the program's cap, and at least 1 even if the system
// reports none.
int _AVIFThreads (void)
{
  SYSTEM_INFO info = { };
  GetSystemInfo (&info);
  const int active = std::popcount (static_cast<unsigned long long> (info.dwActiveProcessorMask));
  const int count  = int (info.dwNumberOfProcessors);
  const int least  = std::min ({ active, count, PELA_AVIF_MAX_THREADS });
  return least > 0 ? least : 1;
}

// ---------------------------------------------------------------------------------------
// YUV maths
// ---------------------------------------------------------------------------------------

bool _GetYUVConstants (const avif_yuv_format_s& f, avif_yuv_constants_s& out)
{
  // Reset first, so a refused format leaves default constants in out rather than those of an
  // earlier frame.
  out = avif_yuv_constants_s ();
  if (f.depth != 8 && f.depth != 10 && f.depth != 12)
    return false;
  // The maths here never divides colour by alpha, so premultiplied frames are turned down.
  if (f.alpha_premultiplied)
    return false;
  // libavif's numbering: 1 is 4:4:4, 2 is 4:2:2, 3 is 4:2:0 and 4 is luma only.
  if (f.yuv_format < 1 || f.yuv_format > 4)
    return false;
  float kr = 0.0f, kb = 0.0f;
  // kr and kb are the red and blue shares of luma; green's share is 1 - kr - kb. An unspecified
  // matrix (2) is read as BT.601, like 5 and 6.
  switch (f.matrix)
  {
    case 1:                         kr = 0.2126f; kb = 0.0722f; break;
    case 4:                         kr = 0.30f;   kb = 0.11f;   break;
    case 7:                         kr = 0.212f;  kb = 0.087f;  break;
    case 9:                         kr = 0.2627f; kb = 0.0593f; break;
    case 2: case 3: case 5: case 6: kr = 0.299f;  kb = 0.114f;  break;
    default: return false;   // identity (0), YCgCo (8) and the rest are not built
  }
  // S is the divisor that the caller applies to the stored sample (a byte, or a 16-bit word for
  // deeper frames) and M is the largest code of the depth. Scaling by S / M turns the quotient
  // into code / M: at 10 bits, 1023 / 65535 * 65535 / 1023 = 1.
  const double S = f.depth == 8 ? 255.0 : 65535.0;
  const double M = double ((1u << f.depth) - 1);
  if (f.full_range)
  {
    out.range [0] = float (S / M);
    out.range [1] = 0.0f;
    out.range [2] = float (S / M);
    // Chroma is centred on the middle code, not on exactly one half: at 8 bits the offset is -128
    // / 255, so code 128 gives 0.
    out.range [3] = float (-double (1u << (f.depth - 1)) / M);
  }
  else
  {
    // The limited-range codes grow with the depth. At 10 bits step is 4, so black is 64 and white
    // 940: 64 / 876 - 16 / 219 = 0 and 940 / 876 - 16 / 219 = 1. Chroma spans 224 steps around 128
    // in the same way.
    const double step = double (1u << (f.depth - 8));
    out.range [0] = float (S / (219.0 * step));
    out.range [1] = float (-16.0 / 219.0);
    out.range [2] = float (S / (224.0 * step));
    out.range [3] = float (-128.0 / 224.0);
  }
  // The order is Cr to red, Cb to green, Cr to green, Cb to blue, which _YUVPixelToRGB relies on.
  // BT.709 gives about 1.5748, -0.1873, -0.4681 and 1.8556.
  out.coeffs [0] = 2.0f * (1.0f - kr);
  out.coeffs [1] = -2.0f * kb * (1.0f - kb) / (1.0f - kr - kb);
  out.coeffs [2] = -2.0f * kr * (1.0f - kr) / (1.0f - kr - kb);
  out.coeffs [3] = 2.0f * (1.0f - kb);
  // Alpha is scaled as full range even when the colour planes are limited, so it has no offset.
  out.alpha [0] = float (S / M);
  out.alpha [1] = 0.0f;
  out.alpha [2] = f.has_alpha ? 1.0f : 0.0f;
  out.alpha [3] = f.yuv_format == 4 ? 1.0f : 0.0f;
  out.size [0]  = f.width;
  out.size [1]  = f.height;
  return true;
}

// Takes samples already divided by the S of _GetYUVConstants. The result is still encoded with the
// image's transfer curve and may fall outside 0 to 1; clamping is left to the caller. Monochrome
// zeroes both chroma terms, so red, green and blue all equal Y.
void _YUVPixelToRGB (const avif_yuv_constants_s& k, float y, float cb, float cr, bool monochrome, float rgb [3])
{
  const float Y  = y * k.range [0] + k.range [1];
  const float Cb = monochrome ? 0.0f : cb * k.range [2] + k.range [3];
  const float Cr = monochrome ? 0.0f : cr * k.range [2] + k.range [3];
  rgb [0] = Y + k.coeffs [0] * Cr;
  rgb [1] = Y + k.coeffs [1] * Cb + k.coeffs [2] * Cr;
  rgb [2] = Y + k.coeffs [3] * Cb;
}

#if ! PELA_HAVE_AVIF_INTERFACE
// Without the libavif interface these three keep the same signatures and report failure, so their
// callers need no conditional code. The sequence test, the thread count and the YUV maths above
// are built either way.
bool _DecodeAVIFImage (const uint8_t*, size_t, image_s&, DirectX::ScratchImage&, std::vector<ImGuiToast>&)
{
  LOG_ERROR << "[Image Processing] This build cannot decode AVIF";
  return false;
}
bool _DecodeAVIFImageWith (PELA_AVIFCodec&, const PELA_CodecEnvironment_s&, const uint8_t*, size_t, image_s&,
                           DirectX::ScratchImage&, std::vector<ImGuiToast>&)
{
  LOG_ERROR << "[Image Processing] This build cannot decode AVIF";
  return false;
}
// Fails without logging and leaves every output as it was.
bool _GetAVIFInfo (const uint8_t*, size_t, uint32_t&, uint32_t&, uint32_t&, color_source_s&, uint32_t&) { return false; }
#else
// ---------------------------------------------------------------------------------------
// Library calls
// ---------------------------------------------------------------------------------------

namespace
{
  // The library's functions, typed by its own header.
  struct avif_api_s
  {
    // decltype only takes the type of the declared function and never refers to the function
    // itself, so this table adds no link-time dependency on libavif.
    decltype (&::avifDecoderCreate)          decoderCreate  = nullptr;
    decltype (&::avifDecoderDestroy)         decoderDestroy = nullptr;
    decltype (&::avifDecoderSetIOMemory)     setIOMemory    = nullptr;
    decltype (&::avifDecoderParse)           parse          = nullptr;
    decltype (&::avifDecoderNextImage)       nextImage      = nullptr;
    decltype (&::avifImageYUVToRGB)          yuvToRGB       = nullptr;
    decltype (&::avifRGBImageSetDefaults)    rgbDefaults    = nullptr;
    decltype (&::avifRGBImageAllocatePixels) rgbAllocate    = nullptr;
    decltype (&::avifRGBImageFreePixels)     rgbFree        = nullptr;
  };

  // Looks the functions up in the loaded library. The callers here do so only after the codec has
  // reported itself available, since the pointers are called without a null check.
  avif_api_s _API (const PELA_AVIFCodec& avif)
  {
    avif_api_s a;
    a.decoderCreate  = avif.Get<decltype (a.decoderCreate)>  (PELA_avifDecoderCreate);
    a.decoderDestroy = avif.Get<decltype (a.decoderDestroy)> (PELA_avifDecoderDestroy);
    a.setIOMemory    = avif.Get<decltype (a.setIOMemory)>    (PELA_avifDecoderSetIOMemory);
    a.parse          = avif.Get<decltype (a.parse)>          (PELA_avifDecoderParse);
    a.nextImage      = avif.Get<decltype (a.nextImage)>      (PELA_avifDecoderNextImage);
    a.yuvToRGB       = avif.Get<decltype (a.yuvToRGB)>       (PELA_avifImageYUVToRGB);
    a.rgbDefaults    = avif.Get<decltype (a.rgbDefaults)>    (PELA_avifRGBImageSetDefaults);
    a.rgbAllocate    = avif.Get<decltype (a.rgbAllocate)>    (PELA_avifRGBImageAllocatePixels);
    a.rgbFree        = avif.Get<decltype (a.rgbFree)>        (PELA_avifRGBImageFreePixels);
    return a;
  }

  // A decoder, destroyed on every path.
  struct avif_decoder_s
  {
    // A reference, not a copy, so the table must outlive this holder. The temporary that
    // _OpenAVIFWith passes lasts until _OpenOver has returned.
    const avif_api_s& api;
    avifDecoder*      decoder = nullptr;
    explicit avif_decoder_s (const avif_api_s& a) : api (a) { decoder = api.decoderCreate (); }
    ~avif_decoder_s (void) { if (decoder != nullptr) api.decoderDestroy (decoder); }
    // Two holders of one decoder would destroy it twice, hence no copies.
    avif_decoder_s (const avif_decoder_s&) = delete;
    avif_decoder_s& operator= (const avif_decoder_s&) = delete;
    // Hands ownership to the caller; the destructor then finds null and does nothing.
    avifDecoder* Release (void) { avifDecoder* d = decoder; decoder = nullptr; return d; }
  };

  void _FillColorSource (const avifImage& img, color_source_s& colors)
  {
    colors.container       = "AVIF";
    // The code points count as absent only when primaries and transfer are both 2 (unspecified).
    // Primaries 9 with transfer 2 still count as present.
    colors.cicp_present    = ! (img.colorPrimaries == 2 && img.transferCharacteristics == 2);
    colors.cicp_primaries  = uint8_t (img.colorPrimaries);
    colors.cicp_transfer   = uint8_t (img.transferCharacteristics);
    colors.cicp_matrix     = uint8_t (img.matrixCoefficients);
    colors.cicp_full_range = img.yuvRange == AVIF_RANGE_FULL ? 1 : 0;
    // An image without a profile leaves the one already in colors untouched, so a caller that
    // reuses the object resets it first, as _GetAVIFInfo does.
    if (img.icc.data != nullptr && img.icc.size != 0)
      colors.SetICCProfile (img.icc.data, img.icc.size);
  }

  // Opens and parses, but decodes no frame: the first nextImage call does that. The caller owns
  // the result. libavif's memory reader keeps the pointer instead of copying, so data must stay
  // valid as long as the decoder is used.
  avifDecoder* _OpenOver (const avif_api_s& api, const uint8_t* data, size_t size)
  {
    avif_decoder_s dec (api);
    if (dec.decoder == nullptr)
      return nullptr;
    dec.decoder->maxThreads = _AVIFThreads ();
    if (data == nullptr || api.setIOMemory (dec.decoder, data, size) != AVIF_RESULT_OK ||
        api.parse (dec.decoder) != AVIF_RESULT_OK || dec.decoder->image == nullptr)
    {
      // The message lives inside the decoder, so it is logged before the return, on which the
      // holder destroys the decoder.
      LOG_ERROR << "libavif could not read the animated image: " << dec.decoder->diag.error;
      return nullptr;
    }
    return dec.Release ();
  }

  // Separates deep SDR pictures from HDR ones. Any code not listed makes a picture deeper than 8
  // bits HDR in _DecodeOver, and that includes 2 (unspecified) as well as 16 (PQ) and 18 (HLG).
  bool _IsSDRTransfer (int tc)
  {
    switch (tc)
    {
      case 1: case 4: case 5: case 6: case 7: case 8: case 13: case 14: case 15: case 17: return true;
      default: return false;
    }
  }

  // Copies the converted rows into an image of that format.
  bool _CopyRows (const avifRGBImage& rgb, DXGI_FORMAT format, DirectX::ScratchImage& image)
  {
    if (FAILED (image.Initialize2D (format, rgb.width, rgb.height, 1, 1)))
      return false;
    const DirectX::Image& dst = *image.GetImage (0, 0, 0);
    // The two buffers may pad their rows differently. Copying the smaller pitch, row by row, stays
    // inside both.
    const size_t bytes = std::min<size_t> (dst.rowPitch, rgb.rowBytes);
    for (uint32_t y = 0; y < rgb.height; ++y)
      std::memcpy (dst.pixels + size_t (y) * dst.rowPitch, rgb.pixels + size_t (y) * rgb.rowBytes, bytes);
    return true;
  }

  // The toast of unspecified or unsupported primaries (appended whatever the decode's end).
  void _PrimariesToast (const avifImage& img, std::vector<ImGuiToast>& toasts)
  {
    const int cp = int (img.colorPrimaries);
    if (cp == 2)
      toasts.emplace_back (uint8_t (ImGuiToastType_Error), PELA_AVIF_UNSPECIFIED_TOAST_MS, nullptr,
                           "Unspecified AVIF Color Primaries: %d", cp);
    else if (cp != 1 && cp != 6 && cp != 9 && cp != 10 && cp != 12)
      toasts.emplace_back (uint8_t (ImGuiToastType_Error), PELA_AVIF_UNSUPPORTED_TOAST_MS, nullptr,
                           "Unsupported AVIF Color Primaries: %d", cp);
  }

  // The luminance coefficients an HLG still's OOTF weighs its light with, by its primaries
  // (BT.601 and XYZ besides those every HLG decode knows; BT.2020 for any other).
  PELA_LuminanceWeights_s _AVIFHLGWeights (int cp)
  {
    // The weights of each set add up to 1, give or take rounding, so white keeps its luminance.
    // BT.2020 (9) has no case of its own because the default holds its values.
    switch (cp)
    {
      case 1:  return { 0.2126f, 0.7152f, 0.0722f };
      case 6:  return { 0.2124f, 0.7011f, 0.0866f };
      case 10: return { 0.0f,    1.0f,    0.0f    };   // XYZ: Y is the luminance
      case 12: return { 0.229f,  0.6917f, 0.0793f };
      default: return { 0.2627f, 0.678f,  0.0593f };
    }
  }

  // HDR images only: the transfer to scRGB by the primaries (BT.2020 for unspecified and
  // unsupported ones).  Returns false when the transform itself failed (no image is left
  // then).
  //
  // An 8-bit SDR image is never put through the PQ kernel, whatever its primaries: its
  // codes are SDR, and read as PQ they would show far too bright and with the wrong
  // curve.  Its pixels stay as decoded; wide primaries are the dispatcher's colour step's.
  bool _TransformByPrimaries (const avifImage& img, bool hdr, DirectX::ScratchImage& work)
  {
    const int  cp  = int (img.colorPrimaries);
    const bool hlg = img.transferCharacteristics == 18;
    const bool known = cp == 1 || cp == 6 || cp == 9 || cp == 10 || cp == 12;
    // Only BT.709 primaries with a transfer other than PQ and HLG skip the transform. A 10-bit
    // picture with primaries 9 and transfer 2 still goes through it, by the branch that is not
    // HLG.
    const bool transform = cp != 1 || img.transferCharacteristics == 16 || hlg;
    const uint8_t matrix = known ? uint8_t (cp) : uint8_t (9);
    if (! hdr)
      return true;
    if (hlg)
      LOG_INFO << "[Image Processing] HLG AVIF image: decoded as for a 1,000-nit display";
    if (! transform)
    {
      // BT.709 primaries with another HDR-range transfer: the samples as they are, as floats.
      DirectX::ScratchImage asFloat;
      const bool ok = SUCCEEDED (DirectX::Convert (*work.GetImage (0, 0, 0), DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                   DirectX::TEX_FILTER_DEFAULT, 0.5f, asFloat));
      // Moved even when the conversion failed, so work never keeps the old samples beside a false
      // result.
      work = std::move (asFloat);
      return ok;
    }
    DirectX::ScratchImage result;
    const PELA_LuminanceWeights_s luma = _AVIFHLGWeights (cp);
    const bool ok = _HDRToScRGB (*work.GetImage (0, 0, 0), matrix, hlg, result, &luma);
    work = std::move (result);
    return ok;
  }

  // Runs from the library check through parse, size check, first frame and RGB conversion to one
  // of three ends: deep SDR goes through its colour profile to scRGB, HDR through
  // _TransformByPrimaries, and 8-bit SDR leaves as decoded. out is written only on success, but
  // image's fields and toasts may already be filled when a later step fails.
  bool _DecodeOver (PELA_AVIFCodec& avif, const PELA_CodecEnvironment_s& env, const uint8_t* data, size_t size,
                    image_s& image, DirectX::ScratchImage& out, std::vector<ImGuiToast>& toasts)
  {
    if (! avif.Available (env))
    {
      LOG_ERROR << "Unworkable libavif DLL present, will attempt to re-download the next time an AVIF image is decoded.";
      return false;
    }
    const avif_api_s api = _API (avif);
    // Declared after api, so it is destroyed first, while the table it calls through still exists.
    avif_decoder_s dec (api);
    if (dec.decoder == nullptr || data == nullptr)
      return false;
    const int threads = _AVIFThreads ();
    dec.decoder->maxThreads = threads;
    // A file libavif refuses as it parses (its own size limits among the reasons) ends here,
    // with the file named: nothing of it was decoded.
    if (api.setIOMemory (dec.decoder, data, size) != AVIF_RESULT_OK || api.parse (dec.decoder) != AVIF_RESULT_OK)
    {
      LOG_ERROR << "[Image Processing] libavif could not read " << image.file.path_utf8 << ": " << dec.decoder->diag.error;
      return false;
    }
    // The parsed size, before the planes are decoded and allocated.
    if (const avifImage* parsed = dec.decoder->image;
        parsed != nullptr && parsed->width != 0 && parsed->height != 0 && ! _FitsTexture (parsed->width, parsed->height))
      return _RefuseClaimedSize (image, parsed->width, parsed->height);
    // Decodes the first image only, which is all a still needs, even when the file holds a
    // sequence.
    if (api.nextImage (dec.decoder) != AVIF_RESULT_OK || dec.decoder->image == nullptr)
    {
      LOG_ERROR << "[Image Processing] libavif could not read " << image.file.path_utf8 << ": " << dec.decoder->diag.error;
      return false;
    }
    // The image belongs to the decoder, so img and its planes are valid only while dec lives.
    const avifImage& img = *dec.decoder->image;
    _FillColorSource (img, image.color_source);

    const int  tc       = int (img.transferCharacteristics);
    // Three cases follow. 10-bit with transfer 1 is sdr16, 10-bit with transfer 16 is hdr, and
    // 8-bit with transfer 13 is neither and stays in 8 bits.
    const bool sdr16    = img.depth > 8 && _IsSDRTransfer (tc);
    // An 8-bit PQ or HLG image is HDR too, on purpose: its codes must reach the transfer
    // unaltered (as SDR they would be shown as if they were sRGB).
    const bool hdr      = (img.depth > 8 && ! sdr16) || tc == 16 || tc == 18;
    const bool hasAlpha = img.alphaPlane != nullptr;
    if (tc == 2)
      toasts.emplace_back (uint8_t (ImGuiToastType_Error), PELA_AVIF_UNSPECIFIED_TOAST_MS, nullptr,
                           "Unspecified AVIF Transfer Characteristics: %d", tc);
    if (! sdr16)   // a 16-bit SDR image goes through its profile, whatever its primaries
      _PrimariesToast (img, toasts);

    avifRGBImage rgb;
    std::memset (&rgb, 0, sizeof (rgb));
    // Fills the structure from img, size included, so the choices below must come after it. They
    // must also precede rgbAllocate, which sizes the buffer by depth and format.
    api.rgbDefaults (&rgb, &img);
    const bool wide = sdr16 || hdr;
    rgb.depth              = wide ? 16 : 8;
    // The channel order must match the DXGI format picked below, because _CopyRows copies bytes
    // without swapping channels.
    rgb.format             = wide ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_BGRA;
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.isFloat            = AVIF_FALSE;
    rgb.maxThreads         = threads;
    struct rgb_pixels_s
    {
      // Frees the pixel buffer on every return. held is set only once the allocation succeeded, so
      // a failed one is not freed.
      const avif_api_s& api; avifRGBImage& rgb; bool held = false;
      ~rgb_pixels_s (void) { if (held) api.rgbFree (&rgb); }
    } pixels { api, rgb };
    if (const avifResult r = api.rgbAllocate (&rgb); r != AVIF_RESULT_OK)
    {
      LOG_ERROR << "[Image Processing] Could not allocate the " << img.width << "x" << img.height << " AVIF image (" << int (r) << ")";
      return false;
    }
    pixels.held = true;
    if (const avifResult r = api.yuvToRGB (&img, &rgb); r != AVIF_RESULT_OK)
    {
      LOG_ERROR << "[Image Processing] libavif could not convert the image to RGB (" << int (r) << ")";
      return false;
    }
    // libavif stretches the codes to the full 16 bits, so a 10-bit 1023 arrives as 65535 and fits
    // a UNORM format. The 8-bit layout without alpha uses X8, which makes the fourth byte count
    // for nothing.
    const DXGI_FORMAT format = wide ? DXGI_FORMAT_R16G16B16A16_UNORM
                             : hasAlpha ? DXGI_FORMAT_B8G8R8A8_UNORM_SRGB : DXGI_FORMAT_B8G8R8X8_UNORM_SRGB;
    DirectX::ScratchImage work;
    if (! _CopyRows (rgb, format, work))
    {
      LOG_ERROR << "[Image Processing] Could not allocate the " << img.width << "x" << img.height << " AVIF image";
      return false;
    }
    // These describe the file rather than the texture: a 10-bit picture without alpha reports 3
    // channels of 10 bits although its texels have four of 16.
    image.channels          = hasAlpha ? 4 : 3;
    image.bits_per_channel  = img.depth;
    image.is_hdr            = hdr;
    image.light.hdr_pixels  = hdr;
    image.width             = float (rgb.width);
    image.height            = float (rgb.height);

    if (sdr16)
    {
      const uint32_t depth = img.depth;
      // This function owns the profile and closes it before looking at ok, so success and fallback
      // both release it.
      cmsHPROFILE profile = static_cast<cmsHPROFILE> (image.color_source.MakeAVIFProfile ());
      DirectX::ScratchImage converted;
      bool ok = profile != nullptr && SUCCEEDED (converted.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, rgb.width, rgb.height, 1, 1));
      if (ok)
      {
        const DirectX::Image& s = *work.GetImage (0, 0, 0);
        const DirectX::Image& d = *converted.GetImage (0, 0, 0);
        // Both layouts take 8 bytes per pixel, but the source holds 16-bit integers and the target
        // half floats, and each side passes its own row pitch.
        ok = _ConvertToScRGB (profile, TYPE_RGBA_16, s.pixels, s.rowPitch, d.pixels, d.rowPitch, s.width, s.height,
                              TYPE_RGBA_HALF_FLT);
      }
      if (profile != nullptr)
        cmsCloseProfile (profile);
      if (ok)
      {
        work = std::move (converted);
        // Set only when the profile was applied; the sRGB fallback leaves the flag alone.
        image.wide_gamut = image.color_source.NeedsConversion ();
        LOG_INFO << "[Image Processing] Converted the " << depth << "-bpc AVIF image's colors ("
                 << _DescribeColorSource (image.color_source) << ") to scRGB";
      }
      else
      {
        // Shown as sRGB: its codes decoded once, since its 16-bit texels are drawn as linear
        // light; in half floats, as a converted image is, which the dispatcher's colour step
        // (for 8-bit pictures) leaves alone.
        LOG_WARNING << "Could not convert the " << depth << "-bpc AVIF image's colors: shown as sRGB";
        _DecodeSRGB16 (*work.GetImage (0, 0, 0));
        if (FAILED (DirectX::Convert (*work.GetImage (0, 0, 0), DXGI_FORMAT_R16G16B16A16_FLOAT, DirectX::TEX_FILTER_DEFAULT,
                                      0.5f, converted)))
        {
          LOG_ERROR << "[Image Processing] Could not allocate the " << img.width << "x" << img.height << " AVIF image";
          return false;
        }
        work = std::move (converted);
      }
      out = std::move (work);
      return true;
    }
    // An 8-bit SDR image passes through here unchanged. After a failure work is empty, and out is
    // not touched.
    if (! _TransformByPrimaries (img, hdr, work))
    {
      LOG_ERROR << "[Image Processing] Could not transform the AVIF image to scRGB";
      return false;
    }
    out = std::move (work);
    return true;
  }
}

bool _DecodeAVIFImageWith (PELA_AVIFCodec& avif, const PELA_CodecEnvironment_s& env, const uint8_t* data, size_t size,
                           image_s& image, DirectX::ScratchImage& out, std::vector<ImGuiToast>& toasts)
{
  return _DecodeOver (avif, env, data, size, image, out, toasts);
}

// The same decode with the program's own library and environment; the variant above lets the
// caller supply both.
bool _DecodeAVIFImage (const uint8_t* data, size_t size, image_s& image, DirectX::ScratchImage& out,
                       std::vector<ImGuiToast>& toasts)
{
  return _DecodeOver (PELA_AVIF_Library (), PELA_Codecs_ProgramEnvironment (), data, size, image, out, toasts);
}

// ---------------------------------------------------------------------------------------
// Animation readers
// ---------------------------------------------------------------------------------------

avifDecoder* _OpenAVIFWith (PELA_AVIFCodec& avif, const PELA_CodecEnvironment_s& env, const uint8_t* data, size_t size)
{
  // Null means either that the library is unavailable or that the data could not be read; only the
  // second case is logged here.
  if (! avif.Available (env))
    return nullptr;
  return _OpenOver (_API (avif), data, size);
}

avifDecoder* _OpenAVIF (const uint8_t* data, size_t size)
{
  return _OpenAVIFWith (PELA_AVIF_Library (), PELA_Codecs_ProgramEnvironment (), data, size);
}

// The function comes from PELA_AVIF_Library, so the decoder must have been opened with that
// library, as those of _OpenAVIF are. Null is ignored.
void PELA_AVIF_DestroyDecoder (avifDecoder* decoder)
{
  if (decoder != nullptr && isAVIFCodecAvailable ())
    _API (PELA_AVIF_Library ()).decoderDestroy (decoder);
}

// False covers the end of the sequence as well as a decoding error, and the caller cannot tell
// them apart. After true, decoder->image holds the new frame until the next call replaces it.
bool PELA_AVIF_NextImage (avifDecoder* decoder)
{
  return decoder != nullptr && isAVIFCodecAvailable () &&
         _API (PELA_AVIF_Library ()).nextImage (decoder) == AVIF_RESULT_OK;
}

namespace
{
  // Converts straight into the caller's memory, so there is nothing to allocate or free through
  // libavif. pixels must hold rowBytes times the frame's height, with at least 4 bytes per pixel,
  // or 8 when half is set.
  bool _FrameToRGB (const avifImage& frame, bool half, void* pixels, uint32_t rowBytes)
  {
    if (! isAVIFCodecAvailable ())
      return false;
    const avif_api_s api = _API (PELA_AVIF_Library ());
    avifRGBImage rgb;
    std::memset (&rgb, 0, sizeof (rgb));
    api.rgbDefaults (&rgb, &frame);
    rgb.depth              = half ? 16 : 8;
    // With depth 16, isFloat makes libavif write half floats. Their values still carry the file's
    // transfer curve.
    rgb.isFloat            = half ? AVIF_TRUE : AVIF_FALSE;
    rgb.format             = AVIF_RGB_FORMAT_RGBA;
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.maxThreads         = _AVIFThreads ();
    rgb.pixels             = static_cast<uint8_t*> (pixels);
    rgb.rowBytes           = rowBytes;
    return api.yuvToRGB (&frame, &rgb) == AVIF_RESULT_OK;
  }
}

bool PELA_AVIF_FrameToRGBA8 (const avifImage& frame, std::vector<uint8_t>& rgba)
{
  // Widening to size_t first keeps the product from wrapping at 32 bits. A 1920x1080 frame takes
  // 8,294,400 bytes in rows of 7,680.
  rgba.resize (size_t (frame.width) * frame.height * 4);
  return _FrameToRGB (frame, false, rgba.data (), frame.width * 4);
}

bool PELA_AVIF_FrameToHalf (const avifImage& frame, std::vector<uint16_t>& rgba)
{
  // The vector counts 16-bit elements, four per pixel, while the row length below is in bytes:
  // 1920 pixels make 7,680 elements and 15,360 bytes.
  rgba.resize (size_t (frame.width) * frame.height * 4);
  return _FrameToRGB (frame, true, rgba.data (), frame.width * 8);
}

bool _GetAVIFInfo (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height, uint32_t& frames,
                   color_source_s& colors, uint32_t& depth)
{
  if (! isAVIFCodecAvailable ())
    return false;
  const avif_api_s api = _API (PELA_AVIF_Library ());
  // A bare pointer without a holder: any return added between here and decoderDestroy must destroy
  // the decoder itself.
  avifDecoder* decoder = _OpenOver (api, data, size);
  if (decoder == nullptr)
    return false;
  // A sequence may only state its colours in its first frame.
  if (decoder->image->colorPrimaries == 2 && decoder->image->transferCharacteristics == 2 &&
      api.nextImage (decoder) != AVIF_RESULT_OK)
    LOG_WARNING << "libavif could not decode the first frame: " << decoder->diag.error;
  // Read after the possible nextImage above, so colours stated only in the first frame are seen.
  // If that frame fails to decode, the parsed values are reported and the call still succeeds.
  const avifImage& img = *decoder->image;
  width  = img.width;
  height = img.height;
  depth  = img.depth;
  frames = decoder->imageCount > 0 ? uint32_t (decoder->imageCount) : 0;
  // _FillColorSource sets a profile only when the image has one, so without this an earlier file's
  // profile would remain.
  colors.Reset ();
  _FillColorSource (img, colors);
  // Everything needed has been stored by now; img points into the decoder and is invalid after
  // this call.
  api.decoderDestroy (decoder);
  return true;
}

// Reduces the frame to plain numbers, because _GetYUVConstants is also built without libavif's
// types.
avif_yuv_format_s _AVIFFrameFormat (const avifImage& frame)
{
  avif_yuv_format_s f;
  f.depth               = frame.depth;
  f.width               = frame.width;
  f.height              = frame.height;
  f.yuv_format          = int (frame.yuvFormat);
  f.full_range          = frame.yuvRange == AVIF_RANGE_FULL;
  f.matrix              = uint8_t (frame.matrixCoefficients);
  f.has_alpha           = frame.alphaPlane != nullptr;
  f.alpha_premultiplied = frame.alphaPremultiplied != AVIF_FALSE;
  return f;
}

bool _GetYUVConstants (const avifImage& frame, avif_yuv_constants_s& out)
{
  return _GetYUVConstants (_AVIFFrameFormat (frame), out);
}

namespace
{
  inline float _Sample (const uint8_t* plane, uint32_t rowBytes, bool wide, uint32_t x, uint32_t y)
  {
    // rowBytes counts bytes for 16-bit planes too, so the row is found before the cast. The value
    // returned is the raw code, not yet divided by S.
    const uint8_t* row = plane + size_t (y) * rowBytes;
    return wide ? float (reinterpret_cast<const uint16_t*> (row) [x]) : float (row [x]);
  }

  // Bilinear chroma at the centre of luma pixel (x, y), clamped to the plane.
  inline float _Chroma (const uint8_t* plane, uint32_t rowBytes, bool wide, uint32_t cw, uint32_t ch, float fx, float fy)
  {
    // Beyond the plane's edge the outermost sample is repeated. With fx = 1.25 the result is 0.75
    // of column 1 plus 0.25 of column 2; in the last column x1 equals x0.
    fx = std::clamp (fx, 0.0f, float (cw - 1));
    fy = std::clamp (fy, 0.0f, float (ch - 1));
    const uint32_t x0 = uint32_t (fx), y0 = uint32_t (fy);
    const uint32_t x1 = std::min (x0 + 1, cw - 1), y1 = std::min (y0 + 1, ch - 1);
    const float ax = fx - float (x0), ay = fy - float (y0);
    const float top = _Sample (plane, rowBytes, wide, x0, y0) * (1 - ax) + _Sample (plane, rowBytes, wide, x1, y0) * ax;
    const float bot = _Sample (plane, rowBytes, wide, x0, y1) * (1 - ax) + _Sample (plane, rowBytes, wide, x1, y1) * ax;
    return top * (1 - ay) + bot * ay;
  }

  // Clamps, then rounds to the nearest 16-bit code: 0.5 becomes 32768, and anything above 1
  // becomes 65535.
  inline uint16_t _Code (float v) { return uint16_t (std::clamp (v, 0.0f, 1.0f) * 65535.0f + 0.5f); }
}

// Converts a frame on the CPU: sample, YUV to RGB, 16-bit code, transfer to linear light, half
// float. out changes only on success. A format that _GetYUVConstants refuses gives false, as do an
// empty frame and a missing luma plane.
bool _AVIFFrameToScRGB (const avifImage& frame, uint8_t primaries, bool hlg, DirectX::ScratchImage& out)
{
  avif_yuv_constants_s k;
  if (! _GetYUVConstants (frame, k) || frame.yuvPlanes [0] == nullptr || frame.width == 0 || frame.height == 0)
    return false;
  DirectX::ScratchImage result;
  if (FAILED (result.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, frame.width, frame.height, 1, 1)))
    return false;
  const DirectX::Image&        dst    = *result.GetImage (0, 0, 0);
  const pela_transfer_params_s params = _GetTransferParams (primaries, hlg);
  const bool     wide       = frame.depth > 8;
  // Must equal the S that _GetYUVConstants chose for this depth, or every level would be scaled
  // wrongly.
  const float    S          = wide ? 65535.0f : 255.0f;
  // A frame with either chroma plane missing is treated as grey instead of reading a null plane.
  const bool     monochrome = frame.yuvFormat == AVIF_PIXEL_FORMAT_YUV400 || frame.yuvPlanes [1] == nullptr ||
                              frame.yuvPlanes [2] == nullptr;
  const uint32_t w = frame.width, h = frame.height;
  // Subsampled planes round up, so a luma width of 5 has 3 chroma columns. 4:2:2 halves only the
  // width, 4:2:0 both directions.
  const uint32_t cw = frame.yuvFormat == AVIF_PIXEL_FORMAT_YUV444 ? w : (w + 1) / 2;
  const uint32_t ch = frame.yuvFormat == AVIF_PIXEL_FORMAT_YUV420 ? (h + 1) / 2 : h;
  const bool     alpha = frame.alphaPlane != nullptr;

  // Each row writes only its own part of the target and the frame is only read, so the ranges need
  // no lock. The lambda refers to locals and result is moved right afterwards, so all ranges must
  // be finished when the call returns.
  _ParallelRows (h, [&] (size_t first, size_t end)
  {
    for (size_t y = first; y < end; ++y)
    {
      uint16_t*   o  = reinterpret_cast<uint16_t*> (dst.pixels + y * dst.rowPitch);
      // Maps the centre of the luma row to chroma rows. With 1080 over 540 rows, y = 0 gives -0.25
      // (clamped to 0), y = 1 gives 0.25 and y = 2 gives 0.75. At equal heights the result is y
      // itself.
      const float fy = (float (y) + 0.5f) * float (ch) / float (h) - 0.5f;
      for (uint32_t x = 0; x < w; ++x, o += 4)
      {
        const float Y = _Sample (frame.yuvPlanes [0], frame.yuvRowBytes [0], wide, x, uint32_t (y)) / S;
        float cb = 0.0f, cr = 0.0f;
        if (! monochrome)
        {
          const float fx = (float (x) + 0.5f) * float (cw) / float (w) - 0.5f;
          cb = _Chroma (frame.yuvPlanes [1], frame.yuvRowBytes [1], wide, cw, ch, fx, fy) / S;
          cr = _Chroma (frame.yuvPlanes [2], frame.yuvRowBytes [2], wide, cw, ch, fx, fy) / S;
        }
        float rgb [3], lin [3];
        _YUVPixelToRGB (k, Y, cb, cr, monochrome, rgb);
        _TransferPixel (params, _Code (rgb [0]), _Code (rgb [1]), _Code (rgb [2]), lin);
        // Dividing by S and multiplying by alpha [0] gives code / M, so the top code of any depth
        // is fully opaque. A frame without an alpha plane is opaque throughout.
        const float a = alpha ? _Sample (frame.alphaPlane, frame.alphaRowBytes, wide, x, uint32_t (y)) / S * k.alpha [0] : 1.0f;
        // The linear colours are stored without a clamp, so light above 1.0 is kept; only alpha is
        // limited to 0 to 1.
        o [0] = DirectX::ConvertFloatToHalf (lin [0]);
        o [1] = DirectX::ConvertFloatToHalf (lin [1]);
        o [2] = DirectX::ConvertFloatToHalf (lin [2]);
        o [3] = DirectX::ConvertFloatToHalf (std::clamp (a, 0.0f, 1.0f));
      }
    }
  });
  out = std::move (result);
  return true;
}
#endif
