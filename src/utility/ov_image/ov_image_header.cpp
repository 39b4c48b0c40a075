// The header reads before a decoder is made (see ov_image_header.h).
#include "utility/ov_image/ov_image_header.h"
#include "utility/ov_image/ov_image_core.h"

#include <cstring>

namespace
{
  uint32_t _HeaderBE16 (const uint8_t* p) { return (uint32_t (p [0]) << 8) | p [1]; }
  uint32_t _HeaderBE32 (const uint8_t* p) { return (_HeaderBE16 (p) << 16) | _HeaderBE16 (p + 2); }

  ov_image_header_s _Header (const char* format, OV_ImageHeader state)
  {
    ov_image_header_s h;
    h.format = format;
    h.state  = state;
    return h;
  }

  // The JPEG library's markers that stand before a frame header with a length of their
  // own: DHT, DAC, DQT, DNL, DRI, APP0 to APP15 and COM.
  bool _JPEGSkippedByLength (uint8_t marker)
  {
    return marker == 0xC4 || marker == 0xCC || (marker >= 0xDB && marker <= 0xDD) || (marker >= 0xE0 && marker <= 0xEF) ||
           marker == 0xFE;
  }

  // SOF0 to SOF15, but DHT (C4), JPG (C8) and DAC (CC).
  bool _JPEGFrameHeader (uint8_t marker)
  {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
  }
}

ov_image_header_s OV_Image_JPEGHeader (const uint8_t* data, size_t size)
{
  if (data == nullptr || size < 2 || data [0] != 0xFF || data [1] != 0xD8)
    return ov_image_header_s ();
  size_t pos = 2;
  for (;;)
  {
    // The next marker as the library finds it: any bytes up to an 0xFF are skipped (it
    // warns and decodes on), then the 0xFF fill bytes; 0xFF 0x00 is no marker.
    while (pos < size && data [pos] != 0xFF)
      ++pos;
    while (pos < size && data [pos] == 0xFF)
      ++pos;
    if (pos >= size)
      return _Header ("JPEG", OV_IMAGE_HEADER_CUT);
    const uint8_t marker = data [pos++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
      continue;                                  // a stuffed zero, TEM, RST0 to RST7
    if (_JPEGFrameHeader (marker))
    {
      // The library reads the length, the precision, the height and the width.
      ov_image_header_s h = _Header ("JPEG", size - pos < 7 ? OV_IMAGE_HEADER_CUT : OV_IMAGE_HEADER_SIZED);
      h.frame_marker = marker;
      if (h.state == OV_IMAGE_HEADER_SIZED)
      {
        h.height = _HeaderBE16 (data + pos + 3);
        h.width  = _HeaderBE16 (data + pos + 5);
      }
      return h;
    }
    if (! _JPEGSkippedByLength (marker))
      return _Header ("JPEG", OV_IMAGE_HEADER_NO_SIZE);   // SOS, EOI, SOI again, or a marker the library stops at
    if (size - pos < 2)
      return _Header ("JPEG", OV_IMAGE_HEADER_CUT);
    const size_t length = _HeaderBE16 (data + pos);
    if (length < 2)
      return _Header ("JPEG", OV_IMAGE_HEADER_NO_SIZE);
    if (length > size - pos)
      return _Header ("JPEG", OV_IMAGE_HEADER_CUT);
    pos += length;
  }
}

ov_image_header_s OV_Image_PNGHeader (const uint8_t* data, size_t size)
{
  static constexpr uint8_t kSignature [8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
  if (data == nullptr || size < 8 || std::memcmp (data, kSignature, 8) != 0)
    return ov_image_header_s ();
  if (size < 24)
    return _Header ("PNG", OV_IMAGE_HEADER_CUT);
  if (_HeaderBE32 (data + 8) != 13 || std::memcmp (data + 12, "IHDR", 4) != 0)
    return _Header ("PNG", OV_IMAGE_HEADER_NO_SIZE);
  ov_image_header_s h = _Header ("PNG", OV_IMAGE_HEADER_SIZED);
  h.width  = _HeaderBE32 (data + 16);
  h.height = _HeaderBE32 (data + 20);
  return h;
}

ov_image_header_s OV_Image_ReadHeader (const uint8_t* data, size_t size)
{
  const ov_image_header_s jpeg = OV_Image_JPEGHeader (data, size);
  return jpeg.state != OV_IMAGE_HEADER_NONE ? jpeg : OV_Image_PNGHeader (data, size);
}

bool OV_Image_HeaderRefused (const ov_image_header_s& header)
{
  switch (header.state)
  {
    case OV_IMAGE_HEADER_NONE:  return false;
    case OV_IMAGE_HEADER_SIZED: return header.width == 0 || header.height == 0 ||
                                       header.width > DirectX::OV_IMAGE_MAX_DIMENSION ||
                                       header.height > DirectX::OV_IMAGE_MAX_DIMENSION;
    default:                    return true;
  }
}

std::string OV_Image_ClaimRefusal (uint64_t width, uint64_t height)
{
  return "it claims " + std::to_string (width) + "x" + std::to_string (height) +
         " pixels, more than an image texture can hold (" + std::to_string (DirectX::OV_IMAGE_MAX_DIMENSION) + " a side)";
}

std::string OV_Image_HeaderRefusal (const ov_image_header_s& header)
{
  if (header.state == OV_IMAGE_HEADER_SIZED)
    return OV_Image_ClaimRefusal (header.width, header.height);
  return std::string ("its ") + (header.format != nullptr ? header.format : "image") + " header gives no size " +
         (header.state == OV_IMAGE_HEADER_CUT ? "before the file ends" : "before its image data") +
         ", and no system decoder is made for a picture of unknown size";
}
