// pela_image_probes: small readers used before or instead of a full decoder: whether a
// GIF, WebP or PNG is animated, a GIF frame counter over bytes in memory, the still-image
// WebP decoder, and the big-endian 32-bit helpers of the colour-metadata readers.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest GIF the animation probe reads into memory.
inline constexpr uint64_t PELA_GIF_PROBE_MAX_BYTES = 64ull * 1024 * 1024;
// Chunk headers the APNG probe reads before giving up.
inline constexpr int PELA_PNG_PROBE_MAX_CHUNKS = 1024;

uint32_t _ReadBE32  (const uint8_t* p);
void     _WriteBE32 (uint8_t* p, uint32_t value);

bool _IsAnimatedImage (const std::wstring& path);

bool _CountGIFFrames (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                      uint32_t& frames, uint32_t maxFrames);

// 8-bit RGBA, straight alpha, rows top to bottom; an animated file gives its first frame.
bool _DecodeWebPStill (const uint8_t* data, uint64_t size, uint32_t& width, uint32_t& height,
                       std::vector<uint8_t>& pixels);
