#include "pela_image.h"

image_file_s& image_file_s::operator= (const image_file_s& other)
{
  if (this != &other)
  {
    path           = other.path;
    path_utf8      = other.path_utf8;
    name           = other.name;
    name_utf8      = other.name_utf8;
    extension      = other.extension;
    extension_utf8 = other.extension_utf8;
    size           = other.size;
  }
  return *this;
}

void _ReadColorSource (image_s& image, const std::wstring& mime, const uint8_t* data, size_t size)
{
  color_source_s& record = image.color_source;
  record.Reset ();
  if (mime == L"image/png")
    _ReadPNGColorSource (data, size, record);
  else if (mime == L"image/jpeg")
    _ReadJPEGColorSource (data, size, record);
  else if (mime == L"image/webp")
    _ReadWebPColorSource (data, size, record);
  else if (mime == L"image/x-exr")
    record.fixed_description = "Linear, Rec. 709 (OpenEXR)";
  else if (mime == L"image/vnd.radiance")
    record.fixed_description = "Linear (Radiance HDR)";
  else if (mime == L"image/vnd-ms.dds")
    record.fixed_description = "Set by the texture format (DDS)";
}

std::string PELA_Image_DescribeColorSource (const color_source_s& record)
{
  return _DescribeColorSource (record);
}

std::string PELA_Image_ReportColorSource (const color_source_s& record)
{
  return _ReportColorSource (record);
}
