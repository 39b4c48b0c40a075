// pela_image_probes: whether a GIF, WebP or PNG file is animated, read before or instead
// of a full decoder.  The byte-level readers it rests on (GIF frame counts, the still
// WebP decoder, the big-endian helpers) live in the shared image layer.  Stateless; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Largest GIF the animation probe reads into memory.
inline constexpr uint64_t PELA_GIF_PROBE_MAX_BYTES = 64ull * 1024 * 1024;
// Chunk headers the APNG probe reads before giving up.
inline constexpr int PELA_PNG_PROBE_MAX_CHUNKS = 1024;

bool _IsAnimatedImage (const std::wstring& path);
