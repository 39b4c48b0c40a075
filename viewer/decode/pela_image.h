// pela_image: the decoded image record and the decode pipeline's colour-source entry.
#pragma once

#include "pela_color_source.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The file identity at the start of image_s.
struct image_file_s
{
  std::wstring path;
  std::string  path_utf8;
  std::wstring name;
  std::string  name_utf8;
  std::wstring extension;
  std::string  extension_utf8;
  uint64_t     size = 0;

  image_file_s (void) = default;
  image_file_s (const image_file_s& other) = default;
  image_file_s& operator= (const image_file_s& other);
};

struct image_s
{
  image_file_s   file;
  color_source_s color_source;
};

// Resets the image's colour source and reads it by MIME type: PNG, JPEG and WebP from
// their bytes; OpenEXR, Radiance and DDS get their fixed descriptions.
void _ReadColorSource (image_s& image, const std::wstring& mime, const uint8_t* data, size_t size);

std::string PELA_Image_DescribeColorSource (const color_source_s& record);
std::string PELA_Image_ReportColorSource   (const color_source_s& record);
