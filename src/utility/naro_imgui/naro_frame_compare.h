// The frame-change test every program's main loop makes: a frame is presented only when
// its vertex data differ from the previous frame's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The frame-change test: the vertex bytes of a frame against the previous frame's.
struct NARO_FrameCompare_s
{
  std::vector<uint8_t> current, previous;
  size_t               previousCount = 0;
};
struct NARO_VertexChunk_s { const void* data; size_t bytes; };
// Copies the chunks in order; true when the count or the bytes differ from the previous
// frame's.  The buffers then swap.
bool NARO_FrameCompare_Submit (NARO_FrameCompare_s& c, const NARO_VertexChunk_s* chunks, size_t count);
