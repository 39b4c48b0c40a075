// The frame-change test (see the header).
#include "naro_frame_compare.h"

#include <cstring>
#include <utility>

// Joins a frame's vertex chunks into one byte run and compares it with the run kept from the
// previous call. The swap keeps both buffers' storage for reuse.
bool NARO_FrameCompare_Submit (NARO_FrameCompare_s& c, const NARO_VertexChunk_s* chunks, size_t count)
{
  size_t total = 0;
  for (size_t i = 0; i < count; ++i)
    total += chunks [i].bytes;
  c.current.resize (total);
  size_t at = 0;
  for (size_t i = 0; i < count; ++i)
  {
    if (chunks [i].bytes != 0)
      std::memcpy (c.current.data () + at, chunks [i].data, chunks [i].bytes);
    at += chunks [i].bytes;
  }
  // Unequal lengths settle it first, so memcmp reads only where both buffers hold total bytes.
  const bool changed = total != c.previousCount ||
                       (total != 0 && std::memcmp (c.current.data (), c.previous.data (), total) != 0);
  std::swap (c.current, c.previous);
  c.previousCount = total;
  return changed;
}
