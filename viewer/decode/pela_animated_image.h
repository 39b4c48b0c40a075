// pela_animated_image: an animated file held whole in memory, with what was learnt when it
// was opened (kind, canvas, frame count, depth, colour description), and its frames
// decoded in file order, one canvas at a time, to a callback.
//
// _OpenAnimatedImage applies the limits of what may be played (pela_anim_rules.h); a file
// that fails them is shown as a still.  Decode may run many times on one record (the
// streaming thread decodes the file again on every pass) and owns every buffer of a call.
//
// Index:
//   anim_frame_s ............. one decoded frame as handed to the callback
//   animated_image_s ......... the record and its Decode
//   _OpenAnimatedImage ....... read, classify, read the facts, apply the limits
//   _DecodeJXLAnimation ...... JPEG XL frames, in scRGB until the library fails on one
//   _DecodeAVIFSequence ...... AVIF frames up to the first of another size
#pragma once

#include "pela_color_source.h"

#include "utility/ov_image/ov_image_frames.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace DirectX { struct Image; }
struct avifImage;
struct avifDecoder;

// Exactly one of the first four members is set; each points into the decoder's storage,
// valid only during the callback.
struct anim_frame_s
{
  const uint8_t*          rgba8  = nullptr;  // canvas, 8-bit RGBA, straight alpha (GIF, WebP, SDR APNG)
  const uint16_t*         rgba16 = nullptr;  // canvas, 16-bit RGBA (HDR APNG)
  const avifImage*        avif   = nullptr;  // an AVIF frame as libavif decoded it
  const DirectX::Image*   image  = nullptr;  // a JPEG XL frame already converted
  bool                    wide_gamut = false;
  bool                    bright     = false;
};

// (frame, duration in µs) -> false stops decoding.
using anim_frame_callback = std::function<bool (const anim_frame_s& frame, uint32_t duration_us)>;

struct animated_image_s
{
  std::vector<uint8_t> data;    // the whole file
  apng_info_s          apng;    // the APNG layout (APNG only)
  bool                 is_gif  = false;
  bool                 is_webp = false;
  bool                 is_avif = false;
  bool                 is_jxl  = false;
  color_source_s       color_source;
  float                intensity_target = 0.0f;
  mutable bool         own_colors = false;  // JPEG XL: decode in the image's own colours from now on
  bool                 hdr = false;
  bool                 hlg = false;
  uint8_t              primaries = 0;
  uint32_t             bit_depth = 0;
  uint32_t             color_channels = 0;
  uint32_t             width = 0, height = 0, frame_count = 0;

  // The number of frames delivered, or -1 when decoding failed (before any frame; the
  // APNG compositor also after frames were delivered).
  int Decode (const anim_frame_callback& callback) const;

  bool IsAPNG (void) const { return ! is_gif && ! is_webp && ! is_avif && ! is_jxl; }
};

// Reads and classifies the file; true only for an animation that may be played.  The
// file's size comes through the decoder's seam (PELA_SetDecodeSource).
bool _OpenAnimatedImage (const std::wstring& path, animated_image_s& image);
// The same over bytes already read (classify, facts, limits).
bool _OpenAnimatedImageData (animated_image_s& image);

// JPEG XL frames through frames (the reader's _DecodeJXLFrames over the file: callback,
// to_scrgb, skip, decoder_error -> frames decoded or -1).  In scRGB unless own_colors is
// set; when the library fails on frame N + 1 after N >= 1 scRGB frames, own_colors is set
// for good and the frames from N + 1 on come again in the image's own colours.  The result
// is that of the last run.
using pela_jxl_frames_fn = std::function<int (const std::function<bool (const DirectX::Image&, uint32_t, bool, bool)>& callback,
                                              bool to_scrgb, int skip, bool& decoder_error)>;
int _DecodeJXLAnimation (const pela_jxl_frames_fn& frames, bool& own_colors, const anim_frame_callback& callback);

// The frames of an opened AVIF decoder (next: the library's avifDecoderNextImage, true on
// success), up to the first frame whose size differs from the decoder's image at the
// start.  The number of frames delivered, or -1 when none was.
using pela_avif_next_fn = std::function<bool (avifDecoder* decoder)>;
int _DecodeAVIFSequence (avifDecoder* decoder, const pela_avif_next_fn& next, const anim_frame_callback& callback);
