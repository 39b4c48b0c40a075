// ov_image_frames: readers of animated images over bytes in memory, shared by the
// launcher's artwork and the viewer: APNG split into frames and composed, GIF frames
// decoded and disposed onto the logical screen, frame counts and canvas sizes without
// decoding, and the big-endian helpers of the chunked formats.  WebP frames are
// in ov_image_webp.h.  Stateless but for a CRC table built once; any thread.
//
// Every reader hands each finished canvas (RGBA8, straight alpha, canvas width x height
// x 4 bytes, rows top to bottom, valid only during the call) with the frame's duration to
// a callback, and stops as soon as it answers false.  Durations are unsigned 32-bit
// microseconds: a delay of 10 ms or less counts as 100 ms, one that does not fit becomes
// 0xFFFFFFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

using OV_FrameCallback = std::function<bool (const uint8_t* rgba, uint32_t duration_us)>;
// The same with 16-bit channels (canvas width x height x 4 values).
using OV_FrameCallback16 = std::function<bool (const uint16_t* rgba, uint32_t duration_us)>;

// A frame delay of this many microseconds or less is shown for OV_FRAME_SHORT_US.
inline constexpr uint64_t OV_FRAME_SHORT_LIMIT_US = 10000;
inline constexpr uint32_t OV_FRAME_SHORT_US       = 100000;

// The duration rule above, applied to a delay in microseconds.
uint32_t _FrameDurationUs (uint64_t delay_us);

struct apng_frame_s
{
  uint32_t             width = 0, height = 0, x = 0, y = 0;
  uint32_t             duration = 0;  // µs
  uint8_t              dispose  = 0;  // 0 none, 1 background, 2 previous
  uint8_t              blend    = 0;  // 0 source, 1 over
  std::vector<uint8_t> data;          // the frame's compressed image data
};

struct apng_info_s
{
  uint32_t                  width = 0, height = 0;
  uint8_t                   ihdr [13] = { };  // IHDR data as stored
  std::vector<uint8_t>      headerChunks;     // whole chunks between IHDR and the image data
  std::vector<apng_frame_s> frames;
};

// Splits an APNG into its frames; false for anything malformed (see the .cpp for the
// rules), with nothing decoded.
bool _ParseAPNGFrames (const uint8_t* data, size_t size, apng_info_s& info);
// Appends one PNG chunk: length and type, data, and the CRC-32 over type and data.
void _AppendPNGChunk (std::vector<uint8_t>& out, const char type [4], const uint8_t* data, size_t length);
// Composes the frames on the canvas; the number delivered, or -1 when a frame cannot be
// decoded or decodes to another size than its own.
// _DecodeAPNGFrames8 and 16 are the one compositor over 8- and 16-bit channels (a frame of
// the other depth is converted by the decoder); _DecodeAPNGFrames is the 8-bit form.  A
// frame whose data inflates to far more than its rows need is refused (-1) before it is
// decoded, and so is one whose data cannot fill its rows, so no frame sizes an
// allocation beyond what its data holds; the canvas is made once the first frame passed.
int  _DecodeAPNGFrames   (const apng_info_s& info, const OV_FrameCallback& callback);
int  _DecodeAPNGFrames8  (const apng_info_s& info, const OV_FrameCallback& callback);
int  _DecodeAPNGFrames16 (const apng_info_s& info, const OV_FrameCallback16& callback);
// GIF frames with disposal 2 (the frame's rectangle to transparent black) and 3 (the
// rectangle as it was before the frame), each frame clipped to the logical screen (see
// _GetGIFInfo for its size); the number delivered, or -1 when none was.  A screen over
// OV_IMAGE_MAX_DIMENSION on a side is refused before anything is allocated, and the
// canvas is allocated only at the first image.  A malformed code stream ends the
// animation before that frame; data cut short shows what it holds, then ends it.
int  _DecodeGIFFrames (const uint8_t* data, size_t size, const OV_FrameCallback& callback);

uint32_t _ReadBE32  (const uint8_t* p);
void     _WriteBE32 (uint8_t* p, uint32_t value);

// Screen size (little-endian at 6 and 8; a side stored as 0 is the first image's, as
// the common readers take it) and the number of images whose data ends with its
// terminating empty sub-block, walking the blocks until the trailer, anything unknown,
// the end of the bytes or maxFrames images.  True when both sides are non-zero.
bool _GetGIFInfo (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                  uint32_t& frames, uint32_t maxFrames);
