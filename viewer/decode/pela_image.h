// pela_image: the decoded image record, the decode request and the colour-source entry.
//
// A record never holds pixels: they live in a Direct3D 11 texture reached through the
// record's views.  A record never releases its views either: whoever drops one hands its
// three views to NARO_ResourcesToFree first.  Copying adds a reference to each view and
// shares the animation state.
//
// Index:
//   image_file_s ........... name, folder and full path (each with a UTF-8 twin), size
//   dds_info_s ............. facts of a DDS file
//   light_info_s ........... light statistics (the renderer's block, then gamut counters)
//   image_s ................ the record
//   PELA_DecodeRequest ..... what a decode is asked to make
//   PELA_FileBytes ......... the dispatcher's lazy whole-file loader
//   _ReadColorSource ....... the colour source by format row
#pragma once

#include "pela_color_source.h"
#include "pela_image_formats.h"
#include "shell/pela_renderer_rules.h"

#include <d3d11.h>
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct IWICImagingFactory;
struct IWICColorContext;

// The file identity at the start of image_s.  The decoder writes only the full path pair
// and the size; the viewer fills name and folder.
struct image_file_s
{
  std::wstring name;
  std::string  name_utf8;
  std::wstring folder;
  std::string  folder_utf8;
  std::wstring path;
  std::string  path_utf8;
  uint64_t     size = 0;

  image_file_s (void) = default;
  image_file_s (const image_file_s& other) = default;
  image_file_s& operator= (const image_file_s& other);
};

struct dds_info_s
{
  bool     present              = false;
  uint32_t format               = 0;
  uint32_t width                = 0;
  uint32_t height               = 0;
  uint32_t depth                = 0;
  uint32_t mip_levels           = 0;
  uint32_t array_size           = 0;   // cubes for a cube map (slices / 6)
  uint32_t dimension            = 0;   // 1, 2 or 3
  bool     is_cubemap           = false;
  uint32_t alpha_mode           = 0;
  uint64_t pixel_bytes          = 0;
  bool     has_dx10_header      = false;
  char     fourcc [5]           = { };
  uint32_t header_flags         = 0;
  uint32_t pf_flags             = 0;
  uint32_t pf_rgb_bit_count     = 0;
  uint32_t pf_r_mask            = 0;
  uint32_t pf_g_mask            = 0;
  uint32_t pf_b_mask            = 0;
  uint32_t pf_a_mask            = 0;
  uint32_t caps                 = 0;
  uint32_t caps2                = 0;
  uint32_t pitch_or_linear_size = 0;
  uint32_t dx10_format          = 0;
  uint32_t dx10_misc_flag       = 0;
  uint32_t dx10_misc_flags2     = 0;
};

// The renderer reads the leading PELA_ImageLightInfo as it stands (its constants are built
// from it), so the block keeps that layout and the gamut counters follow it.
struct light_info_s : PELA_ImageLightInfo
{
  uint32_t pixels_709     = 0;
  uint32_t pixels_2020    = 0;
  uint32_t pixels_p3      = 0;
  uint32_t pixels_ap1     = 0;
  uint32_t pixels_ap0     = 0;
  uint32_t pixels_invalid = 0;
  uint32_t pixels_total   = 0;
};
static_assert (offsetof (PELA_ImageLightInfo, max_cll)         == 0);
static_assert (offsetof (PELA_ImageLightInfo, max_cll_channel) == 4);
static_assert (offsetof (PELA_ImageLightInfo, max_luminance)   == 8);
static_assert (offsetof (PELA_ImageLightInfo, min_luminance)   == 12);
static_assert (offsetof (PELA_ImageLightInfo, avg_luminance)   == 16);
static_assert (offsetof (PELA_ImageLightInfo, p99_luminance)   == 20);
static_assert (offsetof (PELA_ImageLightInfo, hdr_pixels)      == 24);
static_assert (offsetof (PELA_ImageLightInfo, hdr_rating)      == 28);
static_assert (sizeof (PELA_ImageLightInfo) == 40);
static_assert (sizeof (light_info_s) == 68);

struct image_anim_s;  // the playback state of an animated image

struct image_s
{
  image_file_s                  file;
  uint32_t                      bits_per_channel = 0;
  int32_t                       channels         = 0;
  float                         width            = 0.0f;
  float                         height           = 0.0f;
  ImVec2                        uv0              = ImVec2 (0.0f, 0.0f);
  ImVec2                        uv1              = ImVec2 (1.0f, 1.0f);
  ImVec2                        display_size     = ImVec2 (0.0f, 0.0f);
  ImVec2                        display_region   = ImVec2 (0.0f, 0.0f);
  ImVec2                        full_size        = ImVec2 (0.0f, 0.0f);
  bool                          srgb_intent      = false;
  bool                          is_hdr           = false;
  bool                          wide_gamut       = false;
  bool                          is_dds           = false;
  dds_info_s                    dds;
  ID3D11ShaderResourceView*     srv              = nullptr;
  ID3D11UnorderedAccessView*    analysis_uav     = nullptr;
  ID3D11ShaderResourceView*     analysis_srv     = nullptr;
  std::shared_ptr<image_anim_s> anim;
  color_source_s                color_source;
  light_info_s                  light;

  image_s (void) = default;
  image_s (const image_s& other);
  image_s& operator= (const image_s& other);
  ~image_s (void) = default;

  // Back to the defaults; the views are dropped without a release (the caller's duty) and
  // srgb_intent is kept.
  void reset (void);
};

struct PELA_DecodeRequest
{
  std::wstring          path;
  bool                  animate        = false;
  std::function<bool ()> keep_going;           // empty: always wanted
  uint64_t              thumbnail_size = 0;    // longest edge of a scaled copy; 0 none
  bool                  thumbnail_only = false;
  std::function<void ()> on_main_ready;
  bool                  quick_only     = false;

  bool StillWanted (void) const { return !keep_going || keep_going (); }
};

// The whole file, read on first use; an empty span when it cannot be read.
using PELA_FileBytes = std::function<std::span<const uint8_t> (void)>;

// Replaces the image's colour source and reads it by the format row (may be null): PNG,
// JPEG and WebP from their bytes, TIFF, HEIF, HEIC and JPEG XR through WIC, OpenEXR,
// Radiance and DDS get their fixed descriptions.
void _ReadColorSource (image_s& image, const image_format_s* row, const PELA_FileBytes& bytes, uint64_t size);
// The frame's colour contexts through WIC: the first valid ICC profile and the Exif
// colour space.  Failures leave the colour source as far as it was filled.
void _ReadWICColor (const std::wstring& path, color_source_s& record);
// The same from a frame's colour contexts as get hands them out, in the shape of
// IWICBitmapFrameDecode::GetColorContexts (count 0 asks how many; the contexts are made
// by factory beforehand and filled by get): what a frame gives, fed without a file.
using PELA_WICColorContexts = std::function<HRESULT (UINT count, IWICColorContext** contexts, UINT* actual)>;
void _ReadWICColorContexts (IWICImagingFactory* factory, const PELA_WICColorContexts& get, color_source_s& record);

std::string PELA_Image_DescribeColorSource (const color_source_s& record);
std::string PELA_Image_ReportColorSource   (const color_source_s& record);
