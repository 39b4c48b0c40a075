// Stand-ins of the decode steps still to come (see pela_decode_standins.h).
#include "pela_decode_standins.h"

#include "utility/ov_utility/naro_standin_report.h"
#include "utility/ov_utility/ov_text.h"

// Keeps the dispatcher running without JPEG XL and AVIF: each function reports its name with the
// byte count or path, then answers false. The image and output arguments are unnamed and stay
// untouched.
bool _DecodeJXLImage (const uint8_t*, size_t size, image_s&, DirectX::ScratchImage&)
{
  NARO_StandIn_Report ("_DecodeJXLImage(" + std::to_string (size) + ")");
  return false;
}

bool _DecodeAVIFImage (const uint8_t*, size_t size, image_s&, DirectX::ScratchImage&)
{
  NARO_StandIn_Report ("_DecodeAVIFImage(" + std::to_string (size) + ")");
  return false;
}

bool _IsAnimatedJXL (const std::wstring& path)
{
  // The path serves only the report; no file is opened.
  NARO_StandIn_Report ("_IsAnimatedJXL(" + OV_WideToUTF8 (path) + ")");
  return false;
}

bool _IsAnimatedAVIF (const std::wstring& path)
{
  NARO_StandIn_Report ("_IsAnimatedAVIF(" + OV_WideToUTF8 (path) + ")");
  return false;
}
