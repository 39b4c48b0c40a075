// ov_image_webp: WebP animation helpers on libwebp's demuxer and animation decoder, shared
// by the viewer's decoder and the launcher's artwork.  Bytes in, pixels out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Called with one RGBA frame at canvas size (width x height x 4 bytes, straight alpha) and
// its duration in microseconds; returns whether to go on.
using OV_WebPFrameCallback = std::function<bool (const uint8_t* rgba, uint64_t duration_us)>;

// A frame of 10 ms or less is shown this long.
inline constexpr uint64_t OV_WEBP_SHORT_FRAME_US = 100000;

// Decodes the frames in order; returns the number handed to the callback, or -1 when none
// was (a decoder that cannot be created included).
int _DecodeWebPFrames (const uint8_t* data, size_t size, const OV_WebPFrameCallback& callback);

// Canvas size and frame count; true only for an animated file with a non-zero canvas.
bool _GetAnimatedWebPInfo (const uint8_t* data, size_t size,
                           uint32_t& width, uint32_t& height, uint32_t& frames);

// A still WebP, or the first frame of an animated one at canvas size: 8-bit RGBA,
// straight alpha, rows top to bottom.  False for anything that is not "RIFF"...."WEBP"
// or does not decode.
bool _DecodeWebPStill (const uint8_t* data, uint64_t size, uint32_t& width, uint32_t& height,
                       std::vector<uint8_t>& pixels);
