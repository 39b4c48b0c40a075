// The APNG files of tests/fixtures/apng and the frames they were made from.  FFmpeg's and
// APNG Assembler's encoders wrote them (tools/make_apng_fixtures.sh, which holds the same
// frames as raw pixels); both are lossless and pick their own frame rectangles, "over"
// blends and dispose ops (background, previous), so every frame composed from a file must
// be the frame it was made from.  FFmpeg's own decoder agrees on the 8-bit files but for
// the frame after a dispose to "previous", and cannot blend 16-bit ones: the frames here
// are the encoders' input, not a decoder's output.
//
// Frames are given with 16-bit channels; an 8-bit file's are its 8-bit codes x 257 (how
// the 16-bit compositor widens them) and an 8-bit canvas holds each channel's high byte
// (how it narrows a 16-bit file).  Colour under alpha 0 is not the encoders' to keep.
#pragma once

#include "harness/harness.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace apng_fixture
{
  constexpr uint32_t kWidth = 16, kHeight = 8;
  constexpr uint32_t kFrameUs = 100000;   // every frame's delay is 1/10 s

  using pixel16_t = std::array<uint16_t, 4>;
  using frame16_t = std::vector<pixel16_t>;   // kWidth x kHeight, rows top to bottom

  enum class design_e { colour, palette };

  struct fixture_s
  {
    const char* file;
    design_e    design;
    int         depth;          // the file's bits per sample
    bool        grey;           // grey + alpha: the colour design's red channel as the grey
    bool        hiddenDefault;  // the first picture is the default image only, not a frame
  };

  inline const std::vector<fixture_s>& Fixtures (void)
  {
    static const std::vector<fixture_s> all = {
      { "rgba16_ffmpeg.png",                       design_e::colour,  16, false, false },
      { "grey_alpha16_ffmpeg.png",                 design_e::colour,  16, true,  false },
      { "grey_alpha8_ffmpeg.png",                  design_e::colour,  8,  true,  false },
      { "rgba8_ffmpeg.png",                        design_e::colour,  8,  false, false },
      { "palette_trns_apngasm.png",                design_e::palette, 8,  false, false },
      { "palette_trns_hidden_default_apngasm.png", design_e::palette, 8,  false, true  },
    };
    return all;
  }

  inline std::wstring Path (const fixture_s& f)
  {
    return ovtest::HostPath (ovtest::SourceDir () + "/tests/fixtures/apng/" + f.file);
  }

  // The colour design: opaque noise with holes; the holes filled with a half-transparent,
  // then a nearly transparent colour; then a small opaque square on a clear canvas, moved.
  inline pixel16_t ColourPixel (size_t frame, uint32_t x, uint32_t y)
  {
    const uint16_t v = uint16_t (x * 4973 + y * 15101 + x * y * 2903);
    const pixel16_t noise = { v, uint16_t (0xFFFF - v), uint16_t (v * 7), 0xFFFF }, clear = { 0, 0, 0, 0 };
    const bool hole = (x + 2 * y) % 5 == 0;
    auto square = [x, y] (uint32_t ax, uint32_t ay) { return x >= ax && x < ax + 3 && y >= ay && y < ay + 3; };
    switch (frame)
    {
      case 0:  return hole ? clear : noise;
      case 1:  return hole ? pixel16_t { 0x1234, 0x5678, 0xFFFF, 0x8000 } : noise;
      case 2:  return hole ? pixel16_t { 0x00FF, 0xFFFF, 0x0F0F, 0x0180 } : noise;
      case 3:  return square (1, 1) ? pixel16_t { 0xFFFF, 0x2000, 0, 0xFFFF } : clear;
      default: return square (12, 4) ? pixel16_t { 0xFFFF, 0x2000, 0, 0xFFFF } : clear;
    }
  }

  // The palette design (8-bit codes): six colours, five of them partly transparent, in a
  // pattern; three opaque dots; the pattern again; a cleared band; one opaque dot in it.
  inline std::array<uint8_t, 4> PalettePixel (size_t frame, uint32_t x, uint32_t y)
  {
    static constexpr std::array<uint8_t, 4> P [6] = { { 0, 0, 255, 128 }, { 0, 255, 0, 64 }, { 255, 0, 0, 191 },
                                                      { 255, 255, 0, 1 }, { 0, 0, 0, 0 },    { 0, 255, 255, 255 } };
    const std::array<uint8_t, 4> pattern = P [(x * 7 + y * 3 + (x * y) % 4) % 5];
    const bool inBand = x >= 4 && x < 12;
    switch (frame)
    {
      case 1:  return (x == 2 && y == 1) || (x == 9 && y == 6) || (x == 13 && y == 3) ? P [5] : pattern;
      case 3:  return inBand ? P [4] : pattern;
      case 4:  return x == 6 && y == 4 ? P [5] : inBand ? P [4] : pattern;
      default: return pattern;
    }
  }

  // The frames a decoder must compose from the file, with 16-bit channels.
  inline std::vector<frame16_t> Frames (const fixture_s& f)
  {
    std::vector<frame16_t> frames;
    for (size_t n = f.hiddenDefault ? 1 : 0; n < 5; ++n)
    {
      frame16_t frame;
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
        {
          pixel16_t p;
          if (f.design == design_e::palette)
          {
            const std::array<uint8_t, 4> q = PalettePixel (n, x, y);
            for (int c = 0; c < 4; ++c)
              p [size_t (c)] = uint16_t (q [size_t (c)] * 257);
          }
          else
          {
            p = ColourPixel (n, x, y);
            if (f.depth == 8)
              for (uint16_t& c : p)
                c = uint16_t ((c >> 8) * 257);
          }
          if (f.grey)
            p [1] = p [2] = p [0];
          frame.push_back (p);
        }
      frames.push_back (std::move (frame));
    }
    return frames;
  }

  // The first differing pixel of a composed canvas (width x height x 4 channels) against
  // an expected frame, "" when none: colour is compared where alpha is not 0, each channel
  // at the canvas's own depth (the high byte for 8-bit canvases).
  template <class T>
  std::string Difference (const T* canvas, const frame16_t& want)
  {
    for (size_t i = 0; i < want.size (); ++i)
    {
      pixel16_t w = want [i], g;
      for (int c = 0; c < 4; ++c)
      {
        g [size_t (c)] = canvas [4 * i + size_t (c)];
        if (sizeof (T) == 1)
          w [size_t (c)] = uint16_t (w [size_t (c)] >> 8);
      }
      if (w [3] == 0 && g [3] == 0)
        continue;
      if (g != w)
        return "pixel (" + std::to_string (i % kWidth) + ", " + std::to_string (i / kWidth) + ") is (" +
               std::to_string (g [0]) + ", " + std::to_string (g [1]) + ", " + std::to_string (g [2]) + ", " +
               std::to_string (g [3]) + "), not (" + std::to_string (w [0]) + ", " + std::to_string (w [1]) + ", " +
               std::to_string (w [2]) + ", " + std::to_string (w [3]) + ")";
    }
    return "";
  }
}
