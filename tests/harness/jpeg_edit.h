// JPEG bytes edited at their markers, for the tests of what walks them: a well-formed
// JPEG's segments before its first scan are found by their lengths, and a copy is changed
// at one of them (bytes put before it, the segment taken out, the frame's size rewritten).
// Each edit returns an empty vector when the marker is not there, for the test to assert on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ovtest
{
  // The offset of the 0xFF of the first segment with this marker before the scan (SOI,
  // then segments with lengths); npos when there is none.
  inline size_t JpegMarkerAt (const std::vector<uint8_t>& jpeg, uint8_t marker)
  {
    if (jpeg.size () < 4 || jpeg [0] != 0xFF || jpeg [1] != 0xD8)
      return size_t (-1);
    for (size_t at = 2; at + 4 <= jpeg.size () && jpeg [at] == 0xFF;)
    {
      if (jpeg [at + 1] == marker)
        return at;
      if (jpeg [at + 1] == 0xDA)
        break;
      at += 2 + ((size_t (jpeg [at + 2]) << 8) | jpeg [at + 3]);
    }
    return size_t (-1);
  }

  // A copy with bytes put just before the segment of marker.
  inline std::vector<uint8_t> JpegInsertBefore (const std::vector<uint8_t>& jpeg, uint8_t marker,
                                                std::initializer_list<uint8_t> bytes)
  {
    const size_t at = JpegMarkerAt (jpeg, marker);
    if (at == size_t (-1))
      return { };
    std::vector<uint8_t> out = jpeg;
    out.insert (out.begin () + std::ptrdiff_t (at), bytes);
    return out;
  }

  // A copy without the segment of marker.
  inline std::vector<uint8_t> JpegWithout (const std::vector<uint8_t>& jpeg, uint8_t marker)
  {
    const size_t at = JpegMarkerAt (jpeg, marker);
    if (at == size_t (-1))
      return { };
    std::vector<uint8_t> out = jpeg;
    const size_t length = 2 + ((size_t (jpeg [at + 2]) << 8) | jpeg [at + 3]);
    out.erase (out.begin () + std::ptrdiff_t (at), out.begin () + std::ptrdiff_t (at + length));
    return out;
  }

  // A copy whose baseline or progressive frame header (SOF0, SOF2) claims width x height.
  inline std::vector<uint8_t> JpegClaiming (const std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height)
  {
    size_t at = JpegMarkerAt (jpeg, 0xC0);
    if (at == size_t (-1))
      at = JpegMarkerAt (jpeg, 0xC2);
    if (at == size_t (-1) || at + 9 > jpeg.size ())
      return { };
    std::vector<uint8_t> out = jpeg;
    out [at + 5] = uint8_t (height >> 8);
    out [at + 6] = uint8_t (height);
    out [at + 7] = uint8_t (width >> 8);
    out [at + 8] = uint8_t (width);
    return out;
  }
}
