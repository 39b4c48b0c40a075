// JPEG XL decoding (see pela_jxl.h).
#include "pela_jxl.h"

#include "output/pela_codec_libraries.h"
#include "output/pela_codecs.h"
#include "pela_decode_rules.h"
#include "pela_hdr_transfer.h"
#include "pela_scrgb.h"

#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_log/ov_log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

// ---------------------------------------------------------------------------------------
// Facts that need no library
// ---------------------------------------------------------------------------------------

namespace
{
  constexpr uint8_t kJXLContainer [12] = { 0x00, 0x00, 0x00, 0x0C, 0x4A, 0x58, 0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A };
}

bool _IsJXLSignature (const uint8_t* data, size_t size)
{
  if (data == nullptr)
    return false;
  if (size >= 2 && data [0] == 0xFF && data [1] == 0x0A)
    return true;
  // The size is tested before memcmp, so a buffer shorter than the container signature is never
  // read past its end.
  return size >= sizeof (kJXLContainer) && std::memcmp (data, kJXLContainer, sizeof (kJXLContainer)) == 0;
}

// The tick rate is the fraction num / den ticks per second. For one tick at 30000 / 1001, scaled
// is 1001, whole is 0 and the remainder gives 1001 x 1,000,000 / 30000 = 33,366 microseconds,
// rounded down.
uint32_t _JXLFrameDuration (uint32_t ticks, uint32_t num, uint32_t den)
{
  if (num == 0)
    return PELA_JXL_DEFAULT_FRAME_US;
  // ticks x den fits 64 bits, x 1,000,000 may not: whole ticks and the remainder apart.
  const uint64_t scaled = uint64_t (ticks) * den;
  const uint64_t whole  = scaled / num;
  // Saturating here, at more than 4,294 whole seconds, keeps the sum below far from overflowing 64
  // bits. The remainder is below 2^32, so its product with 1,000,000 fits too.
  if (whole > std::numeric_limits<uint32_t>::max () / 1000000u)
    return std::numeric_limits<uint32_t>::max ();
  const uint64_t us = whole * 1000000u + (scaled % num) * 1000000u / num;
  // Zero ticks, a zero den and anything shorter than one microsecond all arrive here as 0 and play
  // for the default time.
  if (us == 0)
    return PELA_JXL_DEFAULT_FRAME_US;
  // Still needed after the test on whole: 4,294 seconds pass it, yet 4,294 x 1,000,000 plus a
  // remainder of 999,999 is above 4,294,967,295.
  if (us > std::numeric_limits<uint32_t>::max ())
    return std::numeric_limits<uint32_t>::max ();
  return uint32_t (us);
}

#if ! PELA_HAVE_JXL_DECODE_INTERFACE
// ---------------------------------------------------------------------------------------
// A build without the decoder's interface: no JPEG XL is decoded.
// ---------------------------------------------------------------------------------------

bool _IsAnimatedJXL (const std::wstring&) { return false; }
bool _GetJXLInfo (const uint8_t*, size_t, uint32_t&, uint32_t&, uint32_t&, color_source_s&, float&, uint32_t&, uint32_t&)
{
  return false;
}
// Answers -1, the same value the real decoder gives when no frame was decoded, and leaves the
// caller's decoder_error as it was.
int _DecodeJXLFrames (const uint8_t*, size_t, const PELA_JXLFrameCallback&, bool, int, bool&) { return -1; }
bool _DecodeJXLImage (const uint8_t*, size_t, image_s&, DirectX::ScratchImage&)
{
  LOG_ERROR << "[Image Processing] This build cannot decode JPEG XL";
  return false;
}
bool _DecodeJXLImageWith (PELA_JXLCodec&, const PELA_CodecEnvironment_s&, const uint8_t*, size_t, image_s&,
                          DirectX::ScratchImage&)
{
  LOG_ERROR << "[Image Processing] This build cannot decode JPEG XL";
  return false;
}
#else
// ---------------------------------------------------------------------------------------
// The function table
// ---------------------------------------------------------------------------------------

namespace
{
  // Null means the program's own libraries. It is atomic because the source can be replaced while
  // another thread is asking for the table.
  std::atomic<jxl_api_s (*) (void)> s_functionSource { nullptr };

  // Every decode's pixel format.
  constexpr JxlPixelFormat kFloatRGBA = { 4, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0 };
  // Four channels of four bytes each, matching kFloatRGBA; the two must change together, and with
  // them the DXGI format in _MakeFloatImage.
  constexpr size_t         kBytesPerPixel = 16;

  // A decoder and its resizable runner, made and destroyed together.
  struct jxl_decoder_s
  {
    // Held by reference, so the table must outlive this object. The decode functions declare their
    // table before the decoder, or receive it from their caller, and so it is still there when the
    // destructor calls through it.
    const jxl_api_s& api;
    JxlDecoder*      decoder = nullptr;
    void*            runner  = nullptr;

    // Ends in one of two states: decoder and runner both made and joined, or both null. That is
    // why operator bool needs to look at the decoder alone. With an unusable table the function
    // pointers may be null, so none is called.
    explicit jxl_decoder_s (const jxl_api_s& a) : api (a)
    {
      if (! api.usable)
        return;
      decoder = api.JxlDecoderCreate (nullptr);
      runner  = api.JxlResizableParallelRunnerCreate (nullptr);
      if (decoder == nullptr || runner == nullptr ||
          api.JxlDecoderSetParallelRunner (decoder, api.JxlResizableParallelRunner, runner) != JXL_DEC_SUCCESS)
        Release ();
    }
    ~jxl_decoder_s (void) { Release (); }
    // A copy would own the same two handles and destroy them a second time.
    jxl_decoder_s (const jxl_decoder_s&) = delete;
    jxl_decoder_s& operator= (const jxl_decoder_s&) = delete;

    explicit operator bool (void) const { return decoder != nullptr; }

    // Needs the image size, so the decode loops call it at the basic info event, before any pixels
    // are decoded. The suggestion is raised to the minimum: 2 becomes 8, while 12 stays 12.
    void SetThreadsFor (uint64_t width, uint64_t height) const
    {
      const uint32_t suggested = api.JxlResizableParallelRunnerSuggestThreads (width, height);
      api.JxlResizableParallelRunnerSetThreads (runner, std::max<size_t> (suggested, PELA_JXL_MIN_THREADS));
    }

    // The decoder goes first because it was given the runner to work with. Both pointers are
    // cleared so that the destructor does nothing more when the constructor has already released
    // them.
    void Release (void)
    {
      if (decoder != nullptr) api.JxlDecoderDestroy (decoder);
      if (runner != nullptr)  api.JxlResizableParallelRunnerDestroy (runner);
      decoder = nullptr;
      runner  = nullptr;
    }
  };

  // width x height x 16 in 64 bits; 0 when it does not fit (a declared size is outside data).
  uint64_t _OutBufferBytes (uint64_t width, uint64_t height)
  {
    // Each product is checked by division before it is formed. The zero tests come first, which
    // also keeps height from being a zero divisor.
    if (width == 0 || height == 0 || width > UINT64_MAX / height || width * height > UINT64_MAX / kBytesPerPixel)
      return 0;
    return width * height * kBytesPerPixel;
  }

  // An R32G32B32A32_FLOAT image of that size, or false (a size beyond memory fails here).
  bool _MakeFloatImage (uint64_t width, uint64_t height, DirectX::ScratchImage& image)
  {
    const uint64_t bytes = _OutBufferBytes (width, height);
    // The byte count is computed in 64 bits, so where size_t is narrower an image that cannot be
    // addressed is refused before the casts below cut its dimensions.
    if (bytes == 0 || bytes > SIZE_MAX)
      return false;
    return SUCCEEDED (image.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, size_t (width), size_t (height), 1, 1));
  }
}

// Copies the exports by position, not by name: the order of the PELA_JXL_TAKE lines must be the
// order of PELA_JXL_DECODER_EXPORTS. A swapped pair would still compile, because of the cast, and
// call the wrong function. The static_assert guards the count alone.
jxl_api_s _GetJXLFunctionsOf (PELA_JXLCodec& jxl, const PELA_CodecEnvironment_s& env)
{
  jxl_api_s api;
  // No exports leaves usable false, which jxl_decoder_s and _DecodeJXLImageOver test before
  // calling anything.
  const auto* procs = jxl.DecoderExports (env);
  if (procs == nullptr)
    return api;
  size_t i = 0;
#define PELA_JXL_TAKE(name) api.name = reinterpret_cast<decltype (api.name)> ((*procs) [i++]);
  PELA_JXL_TAKE (JxlDecoderCreate)
  PELA_JXL_TAKE (JxlDecoderDestroy)
  PELA_JXL_TAKE (JxlDecoderSubscribeEvents)
  PELA_JXL_TAKE (JxlDecoderSetInput)
  PELA_JXL_TAKE (JxlDecoderCloseInput)
  PELA_JXL_TAKE (JxlDecoderProcessInput)
  PELA_JXL_TAKE (JxlDecoderGetBasicInfo)
  PELA_JXL_TAKE (JxlDecoderGetFrameHeader)
  PELA_JXL_TAKE (JxlDecoderImageOutBufferSize)
  PELA_JXL_TAKE (JxlDecoderSetImageOutBuffer)
  PELA_JXL_TAKE (JxlDecoderSetParallelRunner)
  PELA_JXL_TAKE (JxlDecoderSetPreferredColorProfile)
  PELA_JXL_TAKE (JxlDecoderGetColorAsEncodedProfile)
  PELA_JXL_TAKE (JxlDecoderGetICCProfileSize)
  PELA_JXL_TAKE (JxlDecoderGetColorAsICCProfile)
  PELA_JXL_TAKE (JxlResizableParallelRunnerCreate)
  PELA_JXL_TAKE (JxlResizableParallelRunnerSuggestThreads)
  PELA_JXL_TAKE (JxlResizableParallelRunnerSetThreads)
  PELA_JXL_TAKE (JxlResizableParallelRunnerDestroy)
  PELA_JXL_TAKE (JxlResizableParallelRunner)
#undef PELA_JXL_TAKE
  static_assert (PELA_JXL_DECODER_EXPORTS.size () == 20);
  // Does not promise the two ICC functions, which are optional; _JXLReadColors tests those for
  // null itself.
  api.usable = true;
  return api;
}

// Returns the table by value and asks for it at each call, so libraries that become available
// later are picked up by the next decode.
jxl_api_s _GetJXLFunctions (void)
{
  if (auto source = s_functionSource.load (); source != nullptr)
    return source ();
  return _GetJXLFunctionsOf (PELA_JXL_Library (), PELA_Codecs_ProgramEnvironment ());
}

void PELA_JXL_SetFunctionSource (jxl_api_s (*source) (void))
{
  // A decode already running keeps the copy of the table it took at its start; the new source
  // counts from the next _GetJXLFunctions call.
  s_functionSource.store (source);
}

// ---------------------------------------------------------------------------------------
// Facts
// ---------------------------------------------------------------------------------------

bool _IsAnimatedJXL (const std::wstring& path)
{
  std::ifstream file (path.c_str (), std::ios::binary);
  std::vector<uint8_t> head (PELA_JXL_ANIMATION_PROBE);
  file.read (reinterpret_cast<char*> (head.data ()), std::streamsize (head.size ()));
  // A file that could not be opened reads 0 bytes, so head becomes empty and the test below
  // answers false.
  head.resize (size_t (std::max<std::streamsize> (file.gcount (), 0)));
  // At least 12 bytes are asked for even of a bare codestream, whose signature is 2 bytes long.
  // The library is not asked for until the signature matches.
  if (head.size () < sizeof (kJXLContainer) || ! _IsJXLSignature (head.data (), head.size ()))
    return false;

  const jxl_api_s api = _GetJXLFunctions ();
  jxl_decoder_s dec (api);
  if (! dec)
    return false;
  if (api.JxlDecoderSubscribeEvents (dec.decoder, JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
      api.JxlDecoderSetInput (dec.decoder, head.data (), head.size ()) != JXL_DEC_SUCCESS)
    return false;
  // Closing the input tells the decoder that no more bytes follow. If the basic info is not
  // complete within the probe, the next call reports some other status and the file counts as not
  // animated.
  api.JxlDecoderCloseInput (dec.decoder);
  if (api.JxlDecoderProcessInput (dec.decoder) != JXL_DEC_BASIC_INFO)
    return false;
  JxlBasicInfo info = { };
  if (api.JxlDecoderGetBasicInfo (dec.decoder, &info) != JXL_DEC_SUCCESS)
    return false;
  return info.have_animation != JXL_FALSE;
}

// Walks the headers without subscribing to full images, so no pixels are handed out. The results
// are written as the events arrive: after a false return some of them may already have been
// changed.
bool _GetJXLInfo (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height, uint32_t& frames,
                  color_source_s& colors, float& intensity_target, uint32_t& bits_per_sample, uint32_t& color_channels)
{
  const jxl_api_s api = _GetJXLFunctions ();
  jxl_decoder_s dec (api);
  if (! dec || data == nullptr)
    return false;
  if (api.JxlDecoderSubscribeEvents (dec.decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME) != JXL_DEC_SUCCESS ||
      api.JxlDecoderSetInput (dec.decoder, data, size) != JXL_DEC_SUCCESS)
    return false;
  api.JxlDecoderCloseInput (dec.decoder);
  // Cleared first because _JXLReadColors sets just the fields that its chosen branch knows and
  // would leave older ones standing.
  colors.Reset ();
  frames = 0;
  for (;;)
  {
    // An error or an early end of the data, handled by the last branch, does not discard what was
    // counted: a file damaged after its third frame still answers true with frames at 3.
    const JxlDecoderStatus status = api.JxlDecoderProcessInput (dec.decoder);
    if (status == JXL_DEC_SUCCESS)
      return frames > 0;
    if (status == JXL_DEC_BASIC_INFO)
    {
      JxlBasicInfo info = { };
      // A still image is turned away at the first event, before its colours or frames are looked
      // at.
      if (api.JxlDecoderGetBasicInfo (dec.decoder, &info) != JXL_DEC_SUCCESS || ! info.have_animation)
        return false;
      width            = info.xsize;
      height           = info.ysize;
      intensity_target = info.intensity_target;
      bits_per_sample  = info.bits_per_sample;
      color_channels   = info.num_color_channels;
    }
    else if (status == JXL_DEC_COLOR_ENCODING)
    {
      JxlColorEncoding data_encoding = { };
      // What matters here is colors; the encoding of the decoded data is dropped, since no pixels
      // follow.
      _JXLReadColors (api, dec.decoder, colors, data_encoding, true);
    }
    else if (status == JXL_DEC_FRAME)
    {
      // Stops at 10,001, which is enough for the caller to see that the limit was passed without
      // walking the rest of the file.
      if (++frames > PELA_JXL_MAX_FRAMES)
        return true;
    }
    else
      return frames > 0;
  }
}

// ---------------------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------------------

void _JXLReadColors (const jxl_api_s& api, JxlDecoder* decoder, color_source_s& colors, JxlColorEncoding& data_encoding,
                     bool set_preferred)
{
  colors.container = "JPEG XL";
  JxlColorEncoding declared = { };
  const bool encoded = api.JxlDecoderGetColorAsEncodedProfile (decoder, &kFloatRGBA, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                               &declared) == JXL_DEC_SUCCESS;
  // XYB and unknown colour spaces have no code points to store, so the file's ICC profile is used
  // instead. If that cannot be had either, colors keeps neither from this call.
  if (! encoded || declared.color_space == JXL_COLOR_SPACE_XYB || declared.color_space == JXL_COLOR_SPACE_UNKNOWN)
  {
    size_t iccSize = 0;
    // These two functions are optional in the table, so they are tested before the first call. The
    // size is asked for first because the buffer must be allocated by the caller.
    if (api.JxlDecoderGetICCProfileSize != nullptr && api.JxlDecoderGetColorAsICCProfile != nullptr &&
        api.JxlDecoderGetICCProfileSize (decoder, &kFloatRGBA, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &iccSize) == JXL_DEC_SUCCESS &&
        iccSize != 0)
    {
      std::vector<uint8_t> icc (iccSize);
      if (api.JxlDecoderGetColorAsICCProfile (decoder, &kFloatRGBA, JXL_COLOR_PROFILE_TARGET_ORIGINAL, icc.data (),
                                              icc.size ()) == JXL_DEC_SUCCESS)
        colors.SetICCProfile (icc.data (), icc.size ());
    }
  }
  else
  {
    colors.cicp_present    = true;
    colors.cicp_full_range = 1;
    // A grey image declares no primaries of its own; code 1 (BT.709) stands in. Apart from P3 with
    // D65, the library's enum values are the same numbers as the CICP code points, so the casts
    // below can store them directly.
    if (declared.color_space == JXL_COLOR_SPACE_GRAY)
      colors.cicp_primaries = 1;
    else if (declared.primaries == JXL_PRIMARIES_P3 && declared.white_point == JXL_WHITE_POINT_D65)
      colors.cicp_primaries = 12;   // Display P3: the P3 primaries with D65
    else
      colors.cicp_primaries = uint8_t (declared.primaries);
    // The library's gamma value is outside the CICP codes and would not survive the cast to 8
    // bits. Code 2 (unspecified) is stored and the exponent is kept times 100,000: 0.45455 becomes
    // 45455.
    if (declared.transfer_function == JXL_TRANSFER_FUNCTION_GAMMA)
    {
      colors.cicp_transfer = 2;
      colors.gama          = uint32_t (std::lround (declared.gamma * 100000.0));
    }
    else
      colors.cicp_transfer = uint8_t (declared.transfer_function);
  }

  // The wish has to be made before the data profile is read below, so that the profile reflects
  // it, and before the pixels are decoded. It is no more than a wish: a refusal is logged and
  // decoding goes on, with data_encoding telling what really arrives.
  if (set_preferred)
  {
    JxlColorEncoding linear = { };
    linear.color_space       = JXL_COLOR_SPACE_RGB;
    linear.white_point       = JXL_WHITE_POINT_D65;
    linear.primaries         = JXL_PRIMARIES_SRGB;
    linear.transfer_function = JXL_TRANSFER_FUNCTION_LINEAR;
    linear.rendering_intent  = JXL_RENDERING_INTENT_PERCEPTUAL;
    if (api.JxlDecoderSetPreferredColorProfile (decoder, &linear) != JXL_DEC_SUCCESS)
      LOG_ERROR << "JxlDecoderSetPreferredColorProfile failed";
  }
  // Failure is not fatal. A data_encoding left zeroed by the caller matches none of the PQ, HLG or
  // linear cases in _JXLToScRGB, which then goes through the colour profile.
  if (api.JxlDecoderGetColorAsEncodedProfile (decoder, &kFloatRGBA, JXL_COLOR_PROFILE_TARGET_DATA, &data_encoding) != JXL_DEC_SUCCESS)
    LOG_ERROR << "jxlDecoderGetColorAsEncodedProfile failed";
}

namespace
{
  // A transfer table read at a float signal value, interpolated between its 65,536 codes
  // (exact to well below a binary16 step, without a power per sample).
  inline float _Interpolate (const float* table, float E)
  {
    // Written as a negated comparison so that NaN also takes the first entry; E <= 0 would let it
    // through to the index computation.
    if (! (E > 0.0f))
      return table [0];
    if (E >= 1.0f)
      return table [PELA_TRANSFER_TABLE_SIZE - 1];
    // With 65,536 entries the last index is 65,535. E = 0.5 gives pos 32767.5, so i is 32767, f is
    // 0.5 and the result lies midway between entries 32767 and 32768.
    const float  pos = E * float (PELA_TRANSFER_TABLE_SIZE - 1);
    const size_t i   = size_t (pos);
    const float  f   = pos - float (i);
    return table [i] + (table [std::min (i + 1, PELA_TRANSFER_TABLE_SIZE - 1)] - table [i]) * f;
  }

  // Relaxed order is enough: the flag is only ever raised, no other data is published through it,
  // and it is read after the parallel rows are done.
  void _AtomicRaise (std::atomic<bool>& flag) { flag.exchange (true, std::memory_order_relaxed); }
}

// Chooses one of four routes by what the decoder delivered: scaling for linear sRGB, the transfer
// tables for PQ and HLG, the colour profile for the rest, or the sRGB table when that profile
// fails. All four end in the same per-pixel checks and half-float store. out and the two flags are
// written on success alone.
bool _JXLToScRGB (DirectX::ScratchImage& decoded, const JxlColorEncoding& enc, const color_source_s& colors,
                  float intensity_target, DirectX::ScratchImage& out, bool& wide_gamut, bool& bright, bool log)
{
  // In scRGB 1.0 stands for 80 nits, so a target of 1,000 gives 12.5. The SDR target of 255 is the
  // exception: it gives 1, not 3.19, so that ordinary white stays at 1.0. PQ and HLG pixels do not
  // use this factor.
  const float scale = intensity_target == PELA_JXL_SDR_INTENSITY ? 1.0f : intensity_target / 80.0f;
  const auto  prim  = enc.primaries;
  const auto  tf    = enc.transfer_function;
  const bool  pq2020 = prim == JXL_PRIMARIES_2100 && tf == JXL_TRANSFER_FUNCTION_PQ;
  // Despite its name this covers P3 primaries as well as sRGB; working below tells the two apart.
  const bool  pq709  = tf == JXL_TRANSFER_FUNCTION_PQ && (prim == JXL_PRIMARIES_SRGB || prim == JXL_PRIMARIES_P3);
  const bool  linear = prim == JXL_PRIMARIES_SRGB && tf == JXL_TRANSFER_FUNCTION_LINEAR;
  const bool  hlg    = tf == JXL_TRANSFER_FUNCTION_HLG &&
                       (prim == JXL_PRIMARIES_2100 || prim == JXL_PRIMARIES_SRGB || prim == JXL_PRIMARIES_P3);
  // The CICP code of the primaries: 1 for sRGB, 12 for P3, else 9 for BT.2020. It selects the
  // matrix and luma weights, which only the PQ and HLG route reads, so the fallback to 9 does not
  // affect other encodings.
  const uint8_t working = prim == JXL_PRIMARIES_SRGB ? 1 : prim == JXL_PRIMARIES_P3 ? 12 : 9;

  if (log && hlg)
    LOG_INFO << "HLG JPEG XL image: decoded as for a 1,000-nit display";
  if (log && enc.white_point != JXL_WHITE_POINT_D65)
    LOG_WARNING << "Unexpected non-D65 white point";

  const DirectX::Image* src = decoded.GetImage (0, 0, 0);
  if (src == nullptr || src->format != DXGI_FORMAT_R32G32B32A32_FLOAT)
    return false;

  bool scaleOnly = linear;
  // Codes no profile took to linear light, shown as sRGB: decoded once here, since the
  // half-float texels are drawn as linear light.
  const uint16_t* srgbCodes = nullptr;
  // Linear light with other primaries, such as P3, also comes here, because it needs a change of
  // primaries and not just a factor.
  if (! pq2020 && ! pq709 && ! linear && ! hlg)
  {
    const std::string described = _DescribeColorSource (colors);
    cmsHPROFILE profile = static_cast<cmsHPROFILE> (colors.MakeAVIFProfile ());
    // Source and destination are the same buffer, so after this the decoded pixels are scRGB and
    // the file's own values are gone. The loop below then has nothing left to do but scale them.
    const bool converted = profile != nullptr &&
                           _ConvertToScRGB (profile, TYPE_RGBA_FLT, src->pixels, src->rowPitch, src->pixels, src->rowPitch,
                                            src->width, src->height, TYPE_RGBA_FLT);
    if (profile != nullptr)
      cmsCloseProfile (profile);
    if (log && converted)
      LOG_INFO << "Converted the JPEG XL image's colors (" << described << ") to scRGB";
    else if (log)
      LOG_WARNING << "Encoded image is neither HDR10 nor scRGB, and could not be converted (" << described
                  << "): shown as sRGB";
    if (! converted)
      srgbCodes = _SRGBDecodeTable16 ();
    scaleOnly = true;
  }

  DirectX::ScratchImage result;
  if (FAILED (result.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, src->width, src->height, 1, 1)))
    return false;
  const DirectX::Image&        dst    = *result.GetImage (0, 0, 0);
  const pela_transfer_params_s params = _GetTransferParams (working, hlg);
  std::atomic<bool> wide { false }, light { false };

  _ParallelRows (src->height, [&] (size_t first, size_t end)
  {
    // Each range collects its findings in locals and touches the shared atomics at most once,
    // after its last row, instead of at every pixel.
    bool rowWide = false, rowBright = false;
    for (size_t y = first; y < end; ++y)
    {
      const float* in = reinterpret_cast<const float*> (src->pixels + y * src->rowPitch);
      uint16_t*    o  = reinterpret_cast<uint16_t*> (dst.pixels + y * dst.rowPitch);
      for (size_t x = 0; x < src->width; ++x, in += 4, o += 4)
      {
        float rgb [3];
        if (srgbCodes != nullptr)
        {
          // The table is indexed by a 16-bit code and holds 16-bit linear values, hence 65,535
          // going in and the division by 65,535 coming out.
          for (int k = 0; k < 3; ++k)
            rgb [k] = float (srgbCodes [DirectX::QuantizeUNORM (in [k], 65535.0f)]) / 65535.0f * scale;
        }
        else if (scaleOnly)
        {
          for (int k = 0; k < 3; ++k)
            rgb [k] = in [k] * scale;
        }
        else
        {
          const float* table = hlg ? params.hlg_table : params.pq_table;
          float v [3];
          // Negative samples are cut to 0 before the table lookup; values above 1 end at the
          // table's last entry.
          for (int k = 0; k < 3; ++k)
            v [k] = _Interpolate (table, std::max (in [k], 0.0f));
          if (hlg)
          {
            const float Ys   = params.luma [0] * v [0] + params.luma [1] * v [1] + params.luma [2] * v [2];
            // One gain from the pixel's luminance is applied to all three channels, which keeps
            // their ratios. Ys = 1 gives 0.1, and Ys = 0.5 gives 0.1 x 0.87 = 0.087. Black gets 0
            // without calling pow.
            const float gain = Ys > 0.0f ? 0.1f * std::pow (Ys, 0.2f) : 0.0f;
            for (float& c : v)
              c *= gain;
          }
          for (int k = 0; k < 3; ++k)
            rgb [k] = params.to_scrgb [k][0] * v [0] + params.to_scrgb [k][1] * v [1] + params.to_scrgb [k][2] * v [2];
        }
        // A negative channel is how scRGB expresses a colour outside the sRGB primaries. The small
        // margin keeps rounding noise around 0 from raising the flag.
        if (rgb [0] < -0.0001f || rgb [1] < -0.0001f || rgb [2] < -0.0001f)
          rowWide = true;
        // Luminance is tested, not single channels: white at 1.0 sums to 1.0 and is not bright,
        // and blue alone at 4.0 gives 0.29 and is not bright either.
        if (0.2126f * rgb [0] + 0.7152f * rgb [1] + 0.0722f * rgb [2] > 1.001f)
          rowBright = true;
        o [0] = DirectX::ConvertFloatToHalf (rgb [0]);
        o [1] = DirectX::ConvertFloatToHalf (rgb [1]);
        o [2] = DirectX::ConvertFloatToHalf (rgb [2]);
        // Alpha is copied from the input as it is; neither scale nor the transfer applies to it.
        o [3] = DirectX::ConvertFloatToHalf (in [3]);
      }
    }
    if (rowWide)   _AtomicRaise (wide);
    if (rowBright) _AtomicRaise (light);
  });
  wide_gamut = wide.load ();
  bright     = light.load ();
  out = std::move (result);
  return true;
}

// ---------------------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------------------

int _DecodeJXLFrames (const uint8_t* data, size_t size, const PELA_JXLFrameCallback& callback, bool to_scrgb, int skip,
                      bool& decoder_error)
{
  // The decoder's events drive the loop. Basic info and colours come before the frames; then each
  // frame brings its header, a request for a buffer and the finished image, so duration and
  // decoded belong to the current frame when the callback runs.
  const jxl_api_s api = _GetJXLFunctions ();
  jxl_decoder_s dec (api);
  if (! dec || data == nullptr)
    return -1;
  if (api.JxlDecoderSubscribeEvents (dec.decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME |
                                                  JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      api.JxlDecoderSetInput (dec.decoder, data, size) != JXL_DEC_SUCCESS)
    return -1;
  api.JxlDecoderCloseInput (dec.decoder);

  JxlBasicInfo          info = { };
  JxlColorEncoding      encoding = { };
  color_source_s        colors;
  // One buffer serves all frames: it is allocated at the first request and overwritten by each
  // later frame.
  DirectX::ScratchImage decoded;
  int                   index = 0;      // frames fully decoded so far
  uint32_t              duration = PELA_JXL_DEFAULT_FRAME_US;
  bool                  going = true;
  while (going)
  {
    const JxlDecoderStatus status = api.JxlDecoderProcessInput (dec.decoder);
    switch (status)
    {
      case JXL_DEC_BASIC_INFO:
        if (api.JxlDecoderGetBasicInfo (dec.decoder, &info) != JXL_DEC_SUCCESS || info.xsize == 0 || info.ysize == 0)
          return -1;
        dec.SetThreadsFor (info.xsize, info.ysize);
        break;
      case JXL_DEC_COLOR_ENCODING:
        // to_scrgb doubles as the request for linear output, so callers that take the decoder's
        // own floats get them without that request.
        _JXLReadColors (api, dec.decoder, colors, encoding, to_scrgb);
        break;
      case JXL_DEC_FRAME:
      {
        JxlFrameHeader header = { };
        if (api.JxlDecoderGetFrameHeader (dec.decoder, &header) != JXL_DEC_SUCCESS)
        {
          // The break leaves only the switch; clearing going is what ends the loop, and the frames
          // already delivered still count in the result.
          going = false;
          break;
        }
        // A numerator of 0 gives the default duration, so a file without timing needs no case of
        // its own here.
        duration = _JXLFrameDuration (header.duration, info.animation.tps_numerator, info.animation.tps_denominator);
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
      {
        size_t wanted = 0;
        if (decoded.GetImageCount () == 0 && ! _MakeFloatImage (info.xsize, info.ysize, decoded))
        {
          LOG_ERROR << "[Image Processing] Could not allocate a " << info.xsize << "x" << info.ysize << " JPEG XL frame";
          going = false;
          break;
        }
        // The buffer has to be handed over again for each frame. Its size must match exactly what
        // the library wants, since the library writes that many bytes into it.
        if (api.JxlDecoderImageOutBufferSize (dec.decoder, &kFloatRGBA, &wanted) != JXL_DEC_SUCCESS ||
            wanted != decoded.GetPixelsSize () ||
            api.JxlDecoderSetImageOutBuffer (dec.decoder, &kFloatRGBA, decoded.GetPixels (), wanted) != JXL_DEC_SUCCESS)
          going = false;
        break;
      }
      case JXL_DEC_FULL_IMAGE:
      {
        const int frame = index++;
        // With skip at 3, frames 0, 1 and 2 are decoded but not converted, frame 3 is the first
        // one handed over, and the return value counts all of them.
        if (frame < skip)
          break;
        bool wide = false, bright = false;
        if (to_scrgb)
        {
          DirectX::ScratchImage converted;
          // Only frame 0 may log, so a long animation does not repeat its colour messages; a call
          // with skip above 0 logs none of them.
          if (! _JXLToScRGB (decoded, encoding, colors, info.intensity_target, converted, wide, bright, frame == 0))
          {
            going = false;
            break;
          }
          // converted lives until the end of this block, and decoded is overwritten by the next
          // frame, so a callback that wants to keep the pixels must copy them.
          going = callback (*converted.GetImage (0, 0, 0), duration, wide, bright);
        }
        else
          going = callback (*decoded.GetImage (0, 0, 0), duration, wide, bright);
        break;
      }
      case JXL_DEC_ERROR:
        // The flag is raised here and not cleared anywhere in this function, so the caller must
        // set it to false beforehand.
        decoder_error = true;
        going = false;
        break;
      // The normal end arrives here, and so does input that stops early; neither sets
      // decoder_error.
      default:
        going = false;
        break;
    }
  }
  return index > 0 ? index : -1;
}

namespace
{
  // The shared body of both still-image entries, which differ only in where the table comes from.
  // It fills image as the events arrive, so after a false return some of its fields may already be
  // set.
  bool _DecodeJXLImageOver (const jxl_api_s& api, const uint8_t* data, size_t size, image_s& image, DirectX::ScratchImage& out)
  {
    if (! api.usable)
    {
      LOG_ERROR << "[Image Processing] The JPEG XL libraries are not loaded";
      return false;
    }
    jxl_decoder_s dec (api);
    if (! dec || data == nullptr)
      return false;
    // Frame headers are not subscribed to, since a single picture needs no duration.
    if (api.JxlDecoderSubscribeEvents (dec.decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
      return false;
    if (api.JxlDecoderSetInput (dec.decoder, data, size) != JXL_DEC_SUCCESS)
      return false;
    api.JxlDecoderCloseInput (dec.decoder);

    JxlBasicInfo          info = { };
    JxlColorEncoding      encoding = { };
    DirectX::ScratchImage decoded;
    for (bool finished = false; ! finished;)
    {
      switch (api.JxlDecoderProcessInput (dec.decoder))
      {
        case JXL_DEC_ERROR:
          LOG_ERROR << "Decoder error";
          return false;
        // The whole file was handed over and the input closed, so a request for more means that
        // the data ends too early.
        case JXL_DEC_NEED_MORE_INPUT:
          LOG_ERROR << "Error, already provided all input";
          return false;
        case JXL_DEC_BASIC_INFO:
          if (api.JxlDecoderGetBasicInfo (dec.decoder, &info) != JXL_DEC_SUCCESS)
          {
            LOG_ERROR << "JxlDecoderGetBasicInfo failed";
            return false;
          }
          if (! _FitsTexture (info.xsize, info.ysize))
            return _RefuseClaimedSize (image, info.xsize, info.ysize);   // before the decoder takes its frame memory
          image.width  = float (info.xsize);
          image.height = float (info.ysize);
          dec.SetThreadsFor (info.xsize, info.ysize);
          break;
        case JXL_DEC_COLOR_ENCODING:
          // The declared colours go straight into the image, where they serve the conversion and
          // the HDR decision below and stay with it afterwards.
          _JXLReadColors (api, dec.decoder, image.color_source, encoding, true);
          break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
        {
          size_t wanted = 0;
          if (api.JxlDecoderImageOutBufferSize (dec.decoder, &kFloatRGBA, &wanted) != JXL_DEC_SUCCESS)
          {
            LOG_ERROR << "JxlDecoderImageOutBufferSize failed";
            return false;
          }
          const uint64_t expected = _OutBufferBytes (info.xsize, info.ysize);
          // The library's size is compared with our own before anything is allocated; the zero
          // test catches dimensions whose byte count does not fit 64 bits.
          if (expected == 0 || wanted != expected)
          {
            LOG_ERROR << "Invalid out buffer size " << wanted << " " << expected;
            return false;
          }
          if (! _MakeFloatImage (info.xsize, info.ysize, decoded))
          {
            LOG_ERROR << "[Image Processing] Could not allocate " << expected << " bytes for a " << info.xsize << "x"
                      << info.ysize << " JPEG XL image";
            return false;
          }
          image.bits_per_channel = info.bits_per_sample;
          image.channels         = int32_t (info.num_color_channels);
          if (api.JxlDecoderSetImageOutBuffer (dec.decoder, &kFloatRGBA, decoded.GetPixels (), decoded.GetPixelsSize ()) != JXL_DEC_SUCCESS)
          {
            LOG_ERROR << "JxlDecoderSetImageOutBuffer failed";
            return false;
          }
          break;
        }
        case JXL_DEC_FULL_IMAGE:
          // An animation shows its first frame; a still goes on to the end.
          if (info.have_animation)
            finished = true;
          break;
        case JXL_DEC_SUCCESS:
          finished = true;
          break;
        default:
          LOG_ERROR << "Unknown decoder status";
          return false;
      }
    }
    // The decoder can finish without having asked for a buffer, and then there is no picture to
    // convert.
    if (decoded.GetImageCount () == 0)
    {
      LOG_ERROR << "Decoder error";
      return false;
    }

    bool wide = false, bright = false;
    DirectX::ScratchImage converted;
    if (! _JXLToScRGB (decoded, encoding, image.color_source, info.intensity_target, converted, wide, bright, true))
    {
      LOG_ERROR << "Could not convert the JPEG XL image to scRGB";
      return false;
    }
    out = std::move (converted);
    const color_source_s& cs = image.color_source;
    // CICP transfer codes 16 (PQ) and 18 (HLG).
    const auto hdrTransfer = [] (uint8_t t) { return t == 16 || t == 18; };
    // Any one sign is enough: a PQ or HLG code in the file's colours or in its ICC profile, an
    // intensity target above 255, or converted pixels brighter than SDR white. A linear file with
    // a target of 1,000 is therefore HDR even if its picture is dark.
    const bool hdr = (cs.cicp_present && hdrTransfer (cs.cicp_transfer)) ||
                     (cs.icc_cicp_present && hdrTransfer (cs.icc_cicp_transfer)) ||
                     info.intensity_target > PELA_JXL_SDR_INTENSITY || bright;
    image.is_hdr            = hdr;
    image.light.hdr_pixels  = hdr;
    // Out-of-gamut pixels alone do not set this: the source colours must also need conversion, and
    // an HDR image is not marked wide gamut as well.
    image.wide_gamut        = wide && cs.NeedsConversion () && ! hdr;
    image.width             = float (info.xsize);
    image.height            = float (info.ysize);
    return true;
  }
}

bool _DecodeJXLImage (const uint8_t* data, size_t size, image_s& image, DirectX::ScratchImage& out)
{
  return _DecodeJXLImageOver (_GetJXLFunctions (), data, size, image, out);
}

bool _DecodeJXLImageWith (PELA_JXLCodec& jxl, const PELA_CodecEnvironment_s& env, const uint8_t* data, size_t size,
                          image_s& image, DirectX::ScratchImage& out)
{
  // Takes the table from the given library object, so a source set through
  // PELA_JXL_SetFunctionSource has no effect on this entry.
  return _DecodeJXLImageOver (_GetJXLFunctionsOf (jxl, env), data, size, image, out);
}
#endif
