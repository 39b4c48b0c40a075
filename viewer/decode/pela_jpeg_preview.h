// pela_jpeg_preview: an eighth-size preview of a progressive JPEG from its first DC scans.
//
// A progressive JPEG sends the average of every 8 x 8 block first.  Only that first DC
// scan of each component is entropy-decoded (no AC coefficients, no inverse DCT), one
// preview pixel per block, so a large photo shows at once.  Self-contained: bytes in,
// pixels out, no window or device calls.  Every read stays inside the bytes given; the
// walk stops at the scan's end.  A first DC scan whose blocks need more bits than it
// holds (a file cut short, a damaged or lying frame) gives no preview, and its planes
// grow only with the rows it decodes: memory follows the bytes, not the frame's claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The preview of a progressive (SOF2, 8-bit, 1, 3 or 4 components) JPEG: rgba holds
// (width + 7) / 8 x (height + 7) / 8 pixels of 8-bit RGBA, rows packed.  raw_cmyk: asked
// for by the caller; on return still set only for a four-component Adobe CMYK (transform 0)
// or YCCK (2) image, whose pixels then hold C, M, Y, K as stored (inverted, K in alpha).
// False for anything else or anything malformed, with no message.
bool PELA_JPEG_DecodeDCPreview (const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, uint32_t& width,
                                uint32_t& height, uint32_t& preview_width, uint32_t& preview_height, bool& raw_cmyk);
