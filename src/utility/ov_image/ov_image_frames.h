// ov_image_frames: readers of animated images over bytes in memory, shared by the
// launcher's artwork and the viewer: frame counts and canvas sizes without decoding, and
// the big-endian helpers of the chunked formats.  Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t _ReadBE32  (const uint8_t* p);
void     _WriteBE32 (uint8_t* p, uint32_t value);

// Screen size (little-endian at 6 and 8) and the number of images whose data ends with
// its terminating empty sub-block, walking the blocks until the trailer, anything
// unknown, the end of the bytes or maxFrames images.  True when both sides are non-zero.
bool _GetGIFInfo (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                  uint32_t& frames, uint32_t maxFrames);
