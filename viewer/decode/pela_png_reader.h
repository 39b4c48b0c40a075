// pela_png_reader: the viewer's own build of stb_image's PNG reader, which records the
// facts of the last PNG it read on the calling thread (sRGB chunk seen, cICP bytes, bit
// depth) beside those the caller sets (ICC profile present, sBIT values), and refuses a
// PNG with a gAMA chunk ("gamma correction required") rather than decode it without the
// gamma applied.  Its JPEG reader answers a per-thread request for CMYK samples as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct pela_png_facts_s
{
  bool    srgb_seen    = false;  // the reader met an sRGB chunk
  bool    icc_present  = false;  // set by the caller from the colour source
  bool    cicp_seen    = false;
  uint8_t cicp [4]     = { };    // primaries, transfer, matrix, range
  uint8_t sbit [4]     = { };    // set by the caller
  uint8_t sbit_count   = 0;
  int     bit_depth    = 0;      // from IHDR
};

// This thread's facts; a decode resets them before it starts.
pela_png_facts_s& PELA_PNG_Facts (void);

// Decodes the bytes to 32-bit float RGBA and frees the pixels at once: the outcome and
// the facts are what the caller wants.  False with stb_image's failure reason.
bool PELA_PNG_ProbeFloat (const uint8_t* data, size_t size, std::string& failure);

// The size and component count from a JPEG's header; false when stb_image cannot read it.
bool PELA_JPEG_ReadInfo (const uint8_t* data, size_t size, int& width, int& height, int& components);
// Decodes a JPEG to 8-bit RGBA (free it with PELA_JPEG_Free).  cmyk in: CMYK samples are
// wanted as stored; out: they are (a four-component Adobe CMYK or YCCK image, YCCK's colour
// part turned to RGB and inverted, K in alpha).  The request is read and cleared on this
// thread.  Null with stb_image's failure reason.
uint8_t* PELA_JPEG_DecodeRGBA (const uint8_t* data, size_t size, int& width, int& height, bool& cmyk,
                               std::string& failure);
void     PELA_JPEG_Free (uint8_t* pixels);
