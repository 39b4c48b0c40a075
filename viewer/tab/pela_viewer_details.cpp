// The details panel's number texts (see pela_viewer_details.h).
#include "tab/pela_viewer_details.h"

#include "decode/pela_color_source.h"
#include "decode/pela_image.h"

#include <utility/ov_log/ov_log.h>

#include <algorithm>
#include <cstdio>

namespace
{
  constexpr double PELA_KIB = 1024.0;
  constexpr double PELA_MIB = 1048576.0;

  template <typename... A> std::string _Format (const char* format, A... args)
  {
    char text [128];
    snprintf (text, sizeof (text), format, args...);
    return text;
  }
}

std::string PELA_Details_FileSize (uint64_t bytes)
{
  const double b = double (bytes);
  if (bytes <= 1024)
    return _Format ("%4.2f %s", b, "Bytes");
  if (bytes <= 1048576)
    return _Format ("%4.2f %s", b / PELA_KIB, "KiB");
  return _Format ("%4.2f %s", b / PELA_MIB, "MiB");
}

std::string PELA_Details_TextureData (double bytes)
{
  if (bytes > PELA_MIB)
    return _Format ("%.2f MiB", bytes / PELA_MIB);
  if (bytes > PELA_KIB)
    return _Format ("%.2f KiB", bytes / PELA_KIB);
  return _Format ("%.0f Bytes", bytes);
}

uint32_t PELA_Details_FullMipChain (uint32_t width, uint32_t height, uint32_t depth, bool volume)
{
  uint32_t side = std::max (width, height);
  if (volume)
    side = std::max (side, depth);
  uint32_t levels = 1;
  while (side > 1)
  {
    side /= 2;
    ++levels;
  }
  return levels;
}

std::string PELA_Details_MipLevels (uint32_t levels, uint32_t full)
{
  if (levels <= 1)
    return "1 (none)";
  if (levels == full)
    return _Format ("%u%s", levels, " (full chain)");
  return _Format ("%u%s of %u", levels, "", full);
}

std::string PELA_Details_TextureType (bool cube, uint32_t dimension, uint32_t arraySize, uint32_t width,
                                      uint32_t height, uint32_t depth)
{
  if (cube)
    return arraySize > 1 ? _Format ("Cubemap Array (%u cubes)", arraySize) : std::string ("Cubemap");
  if (dimension == 3)
    return _Format ("3D / Volume (%ux%ux%u)", width, height, depth);
  if (arraySize < 2)
    return _Format ("%uD", dimension);
  return _Format ("%uD Array (%u slices)", dimension, arraySize);
}

const char* PELA_Details_AlphaMode (uint32_t mode)
{
  switch (mode)
  {
  case 1:  return "Straight";
  case 2:  return "Premultiplied";
  case 3:  return "Opaque";
  case 4:  return "Custom";
  default: return "Unspecified";
  }
}

std::string PELA_Details_FrameDuration (uint64_t microseconds)
{
  if (microseconds % 1000 != 0)
    return _Format ("%.2f ms", double (microseconds) / 1000.0);
  return _Format ("%u ms", unsigned (microseconds / 1000));
}

void _LogColorSource (const image_s& image)
{
  std::string report = _ReportColorSource (image.color_source);
  std::replace (report.begin (), report.end (), '\n', ';');
  LOG_INFO << "Color space: " << _DescribeColorSource (image.color_source) << " [" << report << "]";
}
