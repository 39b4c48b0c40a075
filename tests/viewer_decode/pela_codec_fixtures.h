// Image files the viewer's decode tests make with the codec libraries the build ships (the
// program's library objects): AVIF and JPEG XL of any colour facts, depth and layout.
#pragma once

#include "pela_codecs.h"

#include <array>
#include <cstdint>
#include <vector>

#if PELA_HAVE_AVIF_INTERFACE
#include <avif/avif.h>
#endif
// JPEG XL fixtures are encoded with the shipped library's own encoder, which both
// architectures' jxl.dll carry (only the 64-bit viewer writes JPEG XL itself).
#if PELA_HAVE_JXL_DECODE_INTERFACE && __has_include(<jxl/encode.h>)
#define PELA_TEST_JXL_FIXTURES 1
#include <jxl/encode.h>
#endif

namespace pela_codec_fixtures
{
  using bytes_t = std::vector<uint8_t>;

  // The ICC profile of Display P3 (cICP primaries 12, transfer 13), as the viewer makes it.
  bytes_t P3Profile (void);

#if PELA_HAVE_AVIF_INTERFACE
  struct avif_fixture_s
  {
    uint32_t        width = 16, height = 12, depth = 8;
    avifPixelFormat layout = AVIF_PIXEL_FORMAT_YUV444;
    int             cp = 1, tc = 13, mc = 1;
    bool            full = true, alpha = false;
    int             frames = 1;
    float           r = 0.5f, g = 0.5f, b = 0.5f, a = 1.0f;   // the signal, 0..1
    // Frame i's colour (the signal, 0..1) is colours [i % size] when given, else r, g, b.
    std::vector<std::array<float, 3>> colours;
    // Each colour ramps up from 0 (red along x, green along y, blue along both) instead of
    // filling the frame.
    bool            gradient = false;
    uint64_t        ticks = 1, timescale = 10;                // each frame's duration
  };

  // A uniform image (or sequence) encoded nearly losslessly; empty on failure.
  bytes_t EncodeAVIF (const avif_fixture_s& f);
#endif

#if PELA_TEST_JXL_FIXTURES
  struct jxl_fixture_s
  {
    uint32_t width = 16, height = 12;
    JxlColorEncoding encoding = { };
    float    intensity = 255.0f;
    bool     container = false;
    bytes_t  icc;                     // written instead of the encoding when not empty
    std::vector<uint32_t> ticks;      // an animation at 1000/1 when not empty
    float    r = 0.5f, g = 0.5f, b = 0.5f;
    std::vector<std::array<float, 3>> colours;   // frame i: colours [i % size] when given
  };

  JxlColorEncoding JXLEncoding (JxlPrimaries p, JxlTransferFunction t);
  // Lossless, with the original profile kept, so the decoded data is in the declared
  // encoding; empty on failure.
  bytes_t EncodeJXL (const jxl_fixture_s& f);
#endif
}
