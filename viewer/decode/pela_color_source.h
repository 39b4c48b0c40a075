// pela_color_source: what an image file says about its colours, kept apart from the
// pixels, and how it is read and judged.
//
// The readers fill a color_source_s from the bytes of PNG colour chunks, JPEG APP1/APP2
// segments, WebP ICCP/EXIF chunks, Exif colour tags and ICC profiles; they never fail, bad
// or truncated metadata is simply not taken.  The interpretation decides PQ and HDR, linear
// ICC curves, luminance weights, and the one-line description and multi-line report.
// Precedence: CICP (when it may override the profile), ICC, sRGB chunk, gAMA/cHRM, Exif,
// the format's fixed description.  Bytes in, values out: no window or device calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Largest iCCP profile inflated from a PNG; a stream that inflates further gives no profile.
inline constexpr size_t PELA_ICCP_MAX_INFLATED = 16u * 1024 * 1024;
// Segments a JPEG's colour data is looked for in, before its first scan.  Real files hold
// a few dozen (an ICC profile is at most 255 chunks); a file of nothing but tiny segments
// is not walked to its end.
inline constexpr size_t PELA_JPEG_MAX_SEGMENTS = 1024;

// An lcms2 profile handle (cmsHPROFILE), owned by whoever asked for it.
using PELA_ColorProfile = void*;

struct color_source_s
{
  const char*          container         = nullptr;
  const char*          fixed_description = nullptr;
  std::vector<uint8_t> icc_profile;
  std::string          icc_description;
  bool                 icc_cicp_present   = false;
  uint8_t              icc_cicp_primaries = 0;
  uint8_t              icc_cicp_transfer  = 0;
  bool                 cicp_present       = false;
  bool                 cicp_overrides_icc = false;
  uint8_t              cicp_primaries     = 0;
  uint8_t              cicp_transfer      = 0;
  uint8_t              cicp_matrix        = 0;
  uint8_t              cicp_full_range    = 0;
  bool                 srgb_present       = false;
  uint8_t              srgb_intent        = 0;
  uint32_t             gama               = 0;
  bool                 chrm_present       = false;
  float                chromaticities [8] = { };
  uint8_t              sbit [4]           = { };
  uint8_t              sbit_length        = 0;
  uint16_t             exif_color_space   = 0;
  char                 exif_interop [4]   = { };
  uint16_t             exif_orientation   = 0;

  color_source_s (void) = default;
  color_source_s (const color_source_s&) = default;
  color_source_s (color_source_s&&) noexcept = default;
  color_source_s& operator= (const color_source_s&) = default;
  color_source_s& operator= (color_source_s&& other) noexcept;
  ~color_source_s (void) = default;

  void Reset (void) { *this = color_source_s (); }

  // Takes a whole ICC profile (more than 131 bytes, at least its stated size, "acsp" at
  // 36) with its description and cicp tag; anything else is ignored.
  void SetICCProfile (const uint8_t* data, size_t size);

  // SMPTE ST 2084 transfer with Rec. 2020 primaries.
  bool IsPQ (void) const;
  // first: the image counts as HDR; second: second_flag passed on only when it does not.
  std::pair<bool, bool> ClassifyHDR (float peak, bool second_flag, bool force) const;

  // CICP decides over the profile: present, and overriding or without a profile.
  bool CICPDecides (void) const;

  // PQ (transfer 16) or HLG (18) by the deciding code points: the container's when they
  // decide, else the profile's 'cicp' tag; primaries 0 without either.
  bool GetHDRTransfer (uint8_t& primaries, bool& hlg) const;

  // The lcms2 profile the pixels must be converted from, or null when they count as sRGB;
  // the caller closes it (cmsCloseProfile).
  PELA_ColorProfile MakeSourceProfile (void) const;
  // The same for AVIF pixels, which fall back to their transfer's curve.
  PELA_ColorProfile MakeAVIFProfile (void) const;
  bool              NeedsConversion (void) const;
};

std::string _ICCProfileDescription (const uint8_t* data, size_t size);
bool        _ICCProfileIsLinear    (const uint8_t* data, size_t size);

void _ReadPNGColorSource  (const uint8_t* data, size_t size, color_source_s& record);
void _ReadJPEGColorSource (const uint8_t* data, size_t size, color_source_s& record);
void _ReadWebPColorSource (const uint8_t* data, size_t size, color_source_s& record);
void _ReadExifColor       (const uint8_t* data, uint64_t size, color_source_s& record);

struct PELA_LuminanceWeights_s
{
  float r, g, b;
};
PELA_LuminanceWeights_s _LuminanceWeightsForPrimaries (uint8_t primaries);

const char* _CICPPrimariesName (uint8_t code);
const char* _CICPTransferName  (uint8_t code);

std::string _DescribeColorSource (const color_source_s& record);
std::string _ReportColorSource   (const color_source_s& record);

// Inflates a zlib stream, giving up (false, out cleared) past max_output bytes or on a
// damaged or unfinished stream.
bool PELA_InflateZlib (const uint8_t* data, size_t size, size_t max_output, std::vector<uint8_t>& out);
