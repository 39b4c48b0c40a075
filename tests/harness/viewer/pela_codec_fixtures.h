// Image files the viewer's decode tests make with the codec libraries the build ships (the
// program's library objects): AVIF and JPEG XL of any colour facts, depth and layout.
#pragma once

#include "output/pela_codecs.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#if PELA_HAVE_AVIF_INTERFACE
#include <avif/avif.h>
#endif
// JPEG XL fixtures: small files kept in tests/fixtures/jxl, which both architectures read
// (the 32-bit jxl.dll is the decoder alone).  The 64-bit jxl.dll carries the encoder: the
// 64-bit tests check that each kept file is what it writes from the file's description,
// and encode the larger files they alone use.
#if PELA_HAVE_JXL_DECODE_INTERFACE
#define PELA_TEST_JXL_FIXTURES 1
#include <jxl/color_encoding.h>
#endif
#if PELA_HAVE_JXL_INTERFACE
#include <jxl/encode.h>
#endif

namespace pela_codec_fixtures
{
  using bytes_t = std::vector<uint8_t>;

  // The ICC profile of Display P3 (cICP primaries 12, transfer 13), as the viewer makes it,
  // with a fixed creation time.
  bytes_t P3Profile (void);
  // An RGB display profile the colour source takes (it is not sRGB's) but from which no
  // transform can be made: a header of 132 bytes ("acsp", the sizes) without tags.
  bytes_t UnusableRGBProfile (void);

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
    bytes_t         icc;                                      // an ICC profile beside the code points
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

  // A kept file and the image it holds.
  struct jxl_kept_s
  {
    const char*   name;   // tests/fixtures/jxl/<name>.jxl
    jxl_fixture_s f;
  };
  // Every kept file with its description.
  const std::vector<jxl_kept_s>& KeptJXLFixtures (void);
  // The description of one kept file (the test fails and an empty one is returned for an
  // unknown name).
  const jxl_fixture_s& KeptJXLFixture (const char* name);
  // The kept file's path as the tests see it, and its bytes (empty when missing).
  std::wstring KeptJXLPath (const char* name);
  bytes_t KeptJXL (const char* name);
#endif

#if PELA_HAVE_JXL_INTERFACE
  // Lossless, with the original profile kept, so the decoded data is in the declared
  // encoding; empty on failure.  The program's libraries, which only the 64-bit build
  // gives an encoder.
  bytes_t EncodeJXL (const jxl_fixture_s& f);
#endif
}
