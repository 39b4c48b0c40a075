// pela_jxl: JPEG XL through the verified libjxl libraries the codec loader keeps.
//
// The decoder's function table is resolved from the loader's handles (full-path loads of
// files whose SHA-256 matched): nothing is ever loaded by bare name here.  Every decode
// asks for 4 x float32, native order, no row alignment (R32G32B32A32_FLOAT); the pixels
// then go to scRGB (R16G16B16A16_FLOAT) through _JXLToScRGB.  Callers get failures as
// return values and a log line; nothing throws out of these functions.
//
// Index:
//   jxl_api_s, _GetJXLFunctions, PELA_JXL_SetFunctionSource .... the table and its seam
//   _IsJXLSignature, _IsAnimatedJXL, _GetJXLInfo ............... facts
//   _JXLReadColors, _JXLToScRGB ................................ colours
//   _DecodeJXLFrames, _DecodeJXLImage .......................... pixels
#pragma once

#include "pela_color_source.h"
#include "pela_image.h"

#include "utility/ov_image/ov_image_core.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#if PELA_HAVE_JXL_DECODE_INTERFACE
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#endif

class PELA_JXLCodec;
struct PELA_CodecEnvironment_s;

// Animations of more frames are refused by their callers; _GetJXLInfo stops counting above.
inline constexpr uint32_t PELA_JXL_MAX_FRAMES        = 10000;
// A frame without a usable duration plays this long (microseconds).
inline constexpr uint32_t PELA_JXL_DEFAULT_FRAME_US  = 100000;
// The resizable runner never gets fewer threads than this.
inline constexpr uint32_t PELA_JXL_MIN_THREADS       = 8;
// _IsAnimatedJXL reads at most this much of the file.
inline constexpr size_t   PELA_JXL_ANIMATION_PROBE   = 65536;
// The intensity target at which linear samples are taken as they are (else target / 80).
inline constexpr float    PELA_JXL_SDR_INTENSITY     = 255.0f;

// A bare codestream (FF 0A, at least 2 bytes) or the 12-byte container signature.
bool _IsJXLSignature (const uint8_t* data, size_t size);

// Frame duration in microseconds: ticks x den x 1,000,000 / num; PELA_JXL_DEFAULT_FRAME_US
// when num is 0 or the result is 0; 4,294,967,295 when larger.
uint32_t _JXLFrameDuration (uint32_t ticks, uint32_t tps_numerator, uint32_t tps_denominator);

// True when the file is a JPEG XL whose basic info (from its first 64 KiB) says animated.
bool _IsAnimatedJXL (const std::wstring& path);

// Facts of an animation: false for a still image, damaged data or without the library.
// frames stops one above PELA_JXL_MAX_FRAMES (the caller refuses such a file).
bool _GetJXLInfo (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height, uint32_t& frames,
                  color_source_s& colors, float& intensity_target, uint32_t& bits_per_sample,
                  uint32_t& color_channels);

// One decoded frame: the image (scRGB R16G16B16A16_FLOAT when asked for, else the
// decoder's R32G32B32A32_FLOAT), its duration in microseconds and the conversion's flags.
// Returning false stops the decode.
using PELA_JXLFrameCallback = std::function<bool (const DirectX::Image& frame, uint32_t duration_us,
                                                  bool wide_gamut, bool bright)>;
// Decodes the frames in order; those before index skip are decoded and not handed over.
// Returns the frames decoded (skipped ones included), or -1 when none was; decoder_error
// is set when the library failed on a frame.
int _DecodeJXLFrames (const uint8_t* data, size_t size, const PELA_JXLFrameCallback& callback, bool to_scrgb,
                      int skip, bool& decoder_error);

// Decoder 4: a still (or an animation's first frame) into scRGB; fills bits_per_channel,
// channels, width, height, is_hdr, wide_gamut, light.hdr_pixels and the colour source.
bool _DecodeJXLImage (const uint8_t* data, size_t size, image_s& image, DirectX::ScratchImage& out);
// The same over a given library object and environment (the one above uses the program's).
bool _DecodeJXLImageWith (PELA_JXLCodec& jxl, const PELA_CodecEnvironment_s& env, const uint8_t* data,
                          size_t size, image_s& image, DirectX::ScratchImage& out);

#if PELA_HAVE_JXL_DECODE_INTERFACE
// The decoder's functions, typed by the library's own header.
struct jxl_api_s
{
  bool usable = false;
#define PELA_JXL_API_FN(name) decltype (&::name) name = nullptr;
  PELA_JXL_API_FN (JxlDecoderCreate)
  PELA_JXL_API_FN (JxlDecoderDestroy)
  PELA_JXL_API_FN (JxlDecoderSubscribeEvents)
  PELA_JXL_API_FN (JxlDecoderSetInput)
  PELA_JXL_API_FN (JxlDecoderCloseInput)
  PELA_JXL_API_FN (JxlDecoderProcessInput)
  PELA_JXL_API_FN (JxlDecoderGetBasicInfo)
  PELA_JXL_API_FN (JxlDecoderGetFrameHeader)
  PELA_JXL_API_FN (JxlDecoderImageOutBufferSize)
  PELA_JXL_API_FN (JxlDecoderSetImageOutBuffer)
  PELA_JXL_API_FN (JxlDecoderSetParallelRunner)
  PELA_JXL_API_FN (JxlDecoderSetPreferredColorProfile)
  PELA_JXL_API_FN (JxlDecoderGetColorAsEncodedProfile)
  PELA_JXL_API_FN (JxlDecoderGetICCProfileSize)       // optional
  PELA_JXL_API_FN (JxlDecoderGetColorAsICCProfile)    // optional
  PELA_JXL_API_FN (JxlResizableParallelRunnerCreate)
  PELA_JXL_API_FN (JxlResizableParallelRunnerSuggestThreads)
  PELA_JXL_API_FN (JxlResizableParallelRunnerSetThreads)
  PELA_JXL_API_FN (JxlResizableParallelRunnerDestroy)
  PELA_JXL_API_FN (JxlResizableParallelRunner)
#undef PELA_JXL_API_FN
};

// The table of a library object (its usable flag false while the libraries are missing or
// lack a required function; asked again at the next call).
jxl_api_s _GetJXLFunctionsOf (PELA_JXLCodec& jxl, const PELA_CodecEnvironment_s& env);
// The table every decode above uses: the program's libraries' unless a source is set.
jxl_api_s _GetJXLFunctions (void);
// Tests: replace what _GetJXLFunctions answers (null restores the program's libraries).
void PELA_JXL_SetFunctionSource (jxl_api_s (*source) (void));

// Reads the colours the file declares into colors (kind "JPEG XL"): its encoded profile as
// code points, else (XYB, unknown, or no encoded profile) its ICC profile; with
// set_preferred asks for linear sRGB output; then the encoding of the decoded data.
void _JXLReadColors (const jxl_api_s& api, JxlDecoder* decoder, color_source_s& colors,
                     JxlColorEncoding& data_encoding, bool set_preferred);

// Decoded R32G32B32A32_FLOAT pixels (data_encoding: what the decoder delivered) into an
// R16G16B16A16_FLOAT scRGB image.  PQ and HLG through their transfer, linear scaled by the
// intensity target, anything else through colors' profile (in place in decoded).
// wide_gamut: some channel below -0.0001; bright: some luminance above 1.001.
bool _JXLToScRGB (DirectX::ScratchImage& decoded, const JxlColorEncoding& data_encoding,
                  const color_source_s& colors, float intensity_target, DirectX::ScratchImage& out,
                  bool& wide_gamut, bool& bright, bool log);
#endif
