// ov_image_header: what a JPEG's or PNG's own header says of its first frame's size,
// read from its bytes alone (no decoder, no system call), before any decoder is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a JPEG's or PNG's own header says of its first frame's size, read from its bytes
// alone.  Some systems' JPEG and PNG decoders decode the whole frame when they are created,
// so no system decoder is made for such a file until this read has found a size that fits
// (OV_Image_HeaderRefused).
enum OV_ImageHeader : int
{
  OV_IMAGE_HEADER_NONE,     // neither a JPEG nor a PNG: its decoder checks its own claim
  OV_IMAGE_HEADER_SIZED,    // width and height are what the decoder would read
  OV_IMAGE_HEADER_NO_SIZE,  // no size where the decoder takes one (see below)
  OV_IMAGE_HEADER_CUT,      // the bytes end before the size
};

struct ov_image_header_s
{
  OV_ImageHeader state        = OV_IMAGE_HEADER_NONE;
  const char*    format       = nullptr;  // "JPEG" or "PNG"; null for OV_IMAGE_HEADER_NONE
  uint32_t       width        = 0;
  uint32_t       height       = 0;
  uint8_t        frame_marker = 0;        // a JPEG's SOFn marker (0xC2: progressive), also when CUT in it
};

// The JPEG walk: bytes starting with the SOI marker (FF D8) are a JPEG.  Its markers are
// read as the system's JPEG library reads them: bytes before a marker's 0xFF, fill bytes
// (0xFF 0xFF) and stuffed zeros (0xFF 0x00) are skipped, the restart markers and TEM carry
// no length, DHT, DAC, DQT, DNL, DRI, APPn and COM are skipped by theirs, and the first
// frame header (SOF0 to SOF15 but DHT, JPG and DAC) gives the size.  NO_SIZE: a scan, the
// image's end or a second SOI before it, a marker the library stops at (JPG, DHP, EXP,
// JPGn, the reserved ones) or a length below 2.
ov_image_header_s OV_Image_JPEGHeader (const uint8_t* data, size_t size);
// The PNG read: bytes starting with the 8-byte signature are a PNG; its first chunk must be
// a 13-byte IHDR (NO_SIZE otherwise), whose width and height give the size.
ov_image_header_s OV_Image_PNGHeader (const uint8_t* data, size_t size);
// Either of the two, or OV_IMAGE_HEADER_NONE.
ov_image_header_s OV_Image_ReadHeader (const uint8_t* data, size_t size);
// A JPEG or PNG whose size is unknown (NO_SIZE, CUT) or has a side of 0 or over
// OV_IMAGE_MAX_DIMENSION: no system decoder is made for it.
bool OV_Image_HeaderRefused (const ov_image_header_s& header);

// Why a refused header is refused, for the caller's log line after the file's name:
// OV_Image_ClaimRefusal's text for a size, else "its JPEG header gives no size before its
// image data (or: before the file ends), and no system decoder is made for a picture of
// unknown size".
std::string OV_Image_HeaderRefusal (const ov_image_header_s& header);
// "it claims WxH pixels, more than an image texture can hold (N a side)": a claim that no
// texture can hold, whoever read it.
std::string OV_Image_ClaimRefusal (uint64_t width, uint64_t height);
