// pela_avif: AVIF through the verified libavif library the codec loader keeps.
//
// Stills (decoder 8) become 8-bit sRGB, 16-bit SDR converted through their profile, or
// scRGB from PQ/HLG; the animation code opens sequences, reads their facts and converts
// their YUV frames on the CPU with the same constants the GPU path uploads.  Function
// types are libavif's own (its header); every record field read is that version's.
//
// Index:
//   _IsAVIFSequence, _IsAnimatedAVIF ........................... sequence test (no library)
//   avif_yuv_constants_s, _GetYUVConstants, _YUVPixelToRGB ..... YUV maths (no library)
//   _OpenAVIF, _GetAVIFInfo, _AVIFFrameToScRGB ................. animation readers
//   _DecodeAVIFImage ........................................... decoder 8
#pragma once

#include "pela_color_source.h"
#include "pela_image.h"

#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_image/ov_image_core.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if PELA_HAVE_AVIF_INTERFACE
#include <avif/avif.h>
#endif

class PELA_AVIFCodec;
struct PELA_CodecEnvironment_s;

// _IsAnimatedAVIF reads this much of the file.
inline constexpr size_t   PELA_AVIF_SEQUENCE_PROBE = 256;
// Libavif decoders never get more threads than this.
inline constexpr int      PELA_AVIF_MAX_THREADS    = 64;
inline constexpr int32_t  PELA_AVIF_UNSPECIFIED_TOAST_MS = 10000;
inline constexpr int32_t  PELA_AVIF_UNSUPPORTED_TOAST_MS = 15000;

// True for an "ftyp" box (at offset 4 of at least 16 bytes) listing the "avis" brand among
// its compatible brands (the minor version at offset 12 is not a brand).  The box size is
// clamped to the data.
bool _IsAVIFSequence (const uint8_t* data, size_t size);
// The same test on the first 256 bytes of a file.
bool _IsAnimatedAVIF (const std::wstring& path);

// The thread count the decoders use: min (active processors, processor count, 64), 1 when
// unknown.
int _AVIFThreads (void);

// The conversion constants of one frame, laid out as the GPU path's 128-byte constant
// buffer.
struct avif_yuv_constants_s
{
  float    range [4]  = { };  // Y scale, Y offset, chroma scale, chroma offset
  float    coeffs [4] = { };  // Cr->R, Cb->G, Cr->G, Cb->B
  float    alpha [4]  = { };  // alpha scale, alpha offset, has alpha, monochrome
  uint32_t size [4]   = { };  // width, height, 0, 0
  float    hdr [4]    = { };  // HLG flag, luminance R, G, B (zero for SDR frames)
  float    to_scrgb [3][4] = { };  // row k: input channel k's share of R, G, B (zero for SDR)
};
static_assert (sizeof (avif_yuv_constants_s) == 128, "the shader's constant buffer is 128 bytes");

// The facts of a frame the constants are made from (taken from an avifImage).
struct avif_yuv_format_s
{
  uint32_t depth = 8;
  uint32_t width = 0, height = 0;
  int      yuv_format = 0;        // avifPixelFormat: 1 4:4:4, 2 4:2:2, 3 4:2:0, 4 4:0:0
  bool     full_range = true;
  uint8_t  matrix = 1;            // matrix coefficients code
  bool     has_alpha = false;
  bool     alpha_premultiplied = false;
};

// False for a depth other than 8, 10, 12, premultiplied alpha, an unknown YUV layout or
// matrix codes 0, 8 and above 9.  hdr and to_scrgb stay zero (the caller fills them).
bool _GetYUVConstants (const avif_yuv_format_s& frame, avif_yuv_constants_s& out);

// One pixel: Y, Cb, Cr as stored divided by S (255 for 8-bit planes, else 65,535) through the
// constants; R, G, B unclamped.
void _YUVPixelToRGB (const avif_yuv_constants_s& k, float y, float cb, float cr, bool monochrome, float rgb [3]);

// Decoder 8: appends its colour-fact toasts to toasts whether the decode succeeds or not.
bool _DecodeAVIFImage (const uint8_t* data, size_t size, image_s& image, DirectX::ScratchImage& out,
                       std::vector<ImGuiToast>& toasts);
// The same over a given library object and environment (the one above uses the program's).
bool _DecodeAVIFImageWith (PELA_AVIFCodec& avif, const PELA_CodecEnvironment_s& env, const uint8_t* data, size_t size,
                           image_s& image, DirectX::ScratchImage& out, std::vector<ImGuiToast>& toasts);

// Facts of an AVIF (a sequence's frame count among them); false when it cannot be opened.
bool _GetAVIFInfo (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height, uint32_t& frames,
                   color_source_s& colors, uint32_t& depth);

#if PELA_HAVE_AVIF_INTERFACE
avif_yuv_format_s _AVIFFrameFormat (const avifImage& frame);
bool _GetYUVConstants (const avifImage& frame, avif_yuv_constants_s& out);

// A parsed decoder over the bytes (which must outlive it), owned by the caller and freed
// with avifDecoderDestroy (PELA_AVIF_DestroyDecoder); null when the library is missing or
// the data cannot be parsed.
avifDecoder* _OpenAVIF (const uint8_t* data, size_t size);
avifDecoder* _OpenAVIFWith (PELA_AVIFCodec& avif, const PELA_CodecEnvironment_s& env, const uint8_t* data, size_t size);
void         PELA_AVIF_DestroyDecoder (avifDecoder* decoder);
// The next frame of an opened decoder (the program's library).
bool         PELA_AVIF_NextImage (avifDecoder* decoder);

// A frame converted by libavif into the caller's buffer (resized as needed), threads as
// the decoders: 8-bit RGBA with straight alpha (rows of width x 4 bytes), or half-float
// RGBA (rows of width x 8 bytes).  False when the library is missing or refuses.
bool PELA_AVIF_FrameToRGBA8 (const avifImage& frame, std::vector<uint8_t>& rgba);
bool PELA_AVIF_FrameToHalf  (const avifImage& frame, std::vector<uint16_t>& rgba);

// An HDR frame's YUV planes to R16G16B16A16_FLOAT scRGB on the CPU.
bool _AVIFFrameToScRGB (const avifImage& frame, uint8_t primaries, bool hlg, DirectX::ScratchImage& out);
#endif
