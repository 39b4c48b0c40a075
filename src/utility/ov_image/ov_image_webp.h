// ov_image_webp: WebP animation helpers on libwebp's demuxer and animation decoder, shared
// by the viewer's decoder and the launcher's artwork.  Bytes in, pixels out.
#pragma once

#include "utility/ov_image/ov_image_frames.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Called with one RGBA frame at canvas size and its duration (see ov_image_frames.h).
using OV_WebPFrameCallback = OV_FrameCallback;

// Decodes the frames in order, without threads, in straight RGBA; a frame lasts its
// timestamp less the previous one (negative as 0), under the duration rule.  Returns the
// number handed to the callback, or -1 when none was (a decoder that cannot be created
// included).
int _DecodeWebPFrames (const uint8_t* data, size_t size, const OV_WebPFrameCallback& callback);

// Canvas size and frame count; true only for an animated file with a non-zero canvas.
bool _GetAnimatedWebPInfo (const uint8_t* data, size_t size,
                           uint32_t& width, uint32_t& height, uint32_t& frames);

// A still WebP, or the first frame of an animated one at canvas size: 8-bit RGBA,
// straight alpha, rows top to bottom.  False for anything that is not "RIFF"...."WEBP"
// or does not decode.
bool _DecodeWebPStill (const uint8_t* data, uint64_t size, uint32_t& width, uint32_t& height,
                       std::vector<uint8_t>& pixels);
