#include "pela_ultrahdr.h"

#include "pela_codec_libraries.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_log/ov_log.h"

#include <cstring>
#include <vector>

namespace
{
  // The part of libultrahdr's public decoding interface used here.
  enum uhdr_img_fmt_t        { UHDR_IMG_FMT_64bppRGBAHalfFloat = 4 };
  enum uhdr_color_gamut_t    { UHDR_CG_BT_709 = 0, UHDR_CG_DISPLAY_P3 = 1, UHDR_CG_BT_2100 = 2 };
  enum uhdr_color_transfer_t { UHDR_CT_LINEAR = 0 };
  enum uhdr_color_range_t    { UHDR_CR_FULL_RANGE = 1 };

  struct uhdr_error_info_t
  {
    int  error_code;
    int  has_detail;
    char detail [256];
  };
  struct uhdr_compressed_image_t
  {
    void*  data;
    size_t data_sz;
    size_t capacity;
    int    cg, ct, range;
  };
  struct uhdr_raw_image_t
  {
    int          fmt, cg, ct, range;
    unsigned int w, h;
    void*        planes [3];
    unsigned int stride [3];
  };
  struct uhdr_gainmap_metadata_t
  {
    float max_content_boost, min_content_boost, gamma, offset_sdr, offset_hdr, hdr_capacity_min, hdr_capacity_max;
  };
  struct uhdr_codec_private_t;

  using is_uhdr_image_pfn       = int (*) (void*, int);
  using create_decoder_pfn      = uhdr_codec_private_t* (*) (void);
  using release_decoder_pfn     = void (*) (uhdr_codec_private_t*);
  using set_image_pfn           = uhdr_error_info_t (*) (uhdr_codec_private_t*, uhdr_compressed_image_t*);
  using set_transfer_pfn        = uhdr_error_info_t (*) (uhdr_codec_private_t*, int);
  using set_format_pfn          = uhdr_error_info_t (*) (uhdr_codec_private_t*, int);
  using probe_pfn               = uhdr_error_info_t (*) (uhdr_codec_private_t*);
  using decode_pfn              = uhdr_error_info_t (*) (uhdr_codec_private_t*);
  using get_decoded_pfn         = uhdr_raw_image_t* (*) (uhdr_codec_private_t*);
  using get_metadata_pfn        = uhdr_gainmap_metadata_t* (*) (uhdr_codec_private_t*);

  enum : size_t { kIsImage, kCreate, kRelease, kSetImage, kSetTransfer, kSetFormat, kProbe, kDecode, kGetImage, kGetMetadata };

  // 3x3 gamut matrices (rows give R', G', B').
  constexpr float kP3To709 [9] = { 1.21566105f, -0.223146006f, 0.0f,
                                   -0.0417569987f, 1.03804195f, 0.0f,
                                   -0.0228410009f, -0.0801080018f, 1.098369f };
  constexpr float k2020To709 [9] = { 1.6604910f, -0.5876412f, -0.0728499f,
                                     -0.1245505f, 1.1329000f, -0.0083494f,
                                     -0.0181508f, -0.1005789f, 1.1187298f };
  constexpr float kIdentity [9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
}

bool _HideISOGainMapMetadata (uint8_t* bytes, size_t size)
{
  if (bytes == nullptr)
    return false;
  bool changed = false;
  for (size_t p = 0; p + 32 <= size; ++p)
  {
    if (bytes [p] != 0xFF || bytes [p + 1] != 0xE2)
      continue;
    const size_t length = (size_t (bytes [p + 2]) << 8) | bytes [p + 3];
    if (length < 30 || p + length + 2 > size)
      continue;
    if (std::memcmp (bytes + p + 4, PELA_ISO_GAINMAP_NAMESPACE, PELA_ISO_GAINMAP_NAMESPACE_BYTES) != 0)
      continue;
    bytes [p + 4] = 'x';
    changed = true;
  }
  return changed;
}

bool _IsUltraHDRImage (const void* bytes, int size)
{
  if (! isUHDRCodecAvailable ())
    return false;
  PELA_UHDRCodec& uhdr   = PELA_UHDR_Library ();
  const auto      isUHDR = uhdr.Get<is_uhdr_image_pfn> (kIsImage);
  if (bytes == nullptr || size <= 0)
    return false;
  // The library takes a non-constant pointer: it only ever sees copies.
  std::vector<uint8_t> copy (static_cast<const uint8_t*> (bytes), static_cast<const uint8_t*> (bytes) + size);
  if (isUHDR (copy.data (), size))
    return true;
  return size >= 32 && _HideISOGainMapMetadata (copy.data (), copy.size ()) && isUHDR (copy.data (), size);
}

HRESULT PELA_Image_LoadUltraHDR (DirectX::ScratchImage& result, const void* bytes, int size)
{
  PELA_UHDRCodec& uhdr = PELA_UHDR_Library ();
  if (! isUHDRCodecAvailable ())
    return E_NOTIMPL;
  if (bytes == nullptr || size <= 0)
    return E_UNEXPECTED;
  uhdr_codec_private_t* decoder = uhdr.Get<create_decoder_pfn> (kCreate) ();
  if (decoder == nullptr)
    return E_UNEXPECTED;
  const auto isUHDR = uhdr.Get<is_uhdr_image_pfn> (kIsImage);

  std::vector<uint8_t> data (static_cast<const uint8_t*> (bytes), static_cast<const uint8_t*> (bytes) + size);
  if (! isUHDR (data.data (), size))
  {
    std::vector<uint8_t> patched = data;
    if (_HideISOGainMapMetadata (patched.data (), patched.size ()) && isUHDR (patched.data (), size))
    {
      LOG_INFO << "[Image Processing] Ultra HDR image read by its XMP gain map metadata, as libultrahdr misreads its ISO 21496-1 one";
      data.swap (patched);
    }
  }

  uhdr_compressed_image_t compressed = { data.data (), data.size (), data.size (), UHDR_CG_BT_709, UHDR_CT_LINEAR, UHDR_CR_FULL_RANGE };
  uhdr.Get<set_image_pfn> (kSetImage) (decoder, &compressed);
  uhdr.Get<probe_pfn> (kProbe) (decoder);
  uhdr.Get<set_transfer_pfn> (kSetTransfer) (decoder, UHDR_CT_LINEAR);
  uhdr.Get<set_format_pfn> (kSetFormat) (decoder, UHDR_IMG_FMT_64bppRGBAHalfFloat);
  uhdr.Get<decode_pfn> (kDecode) (decoder);

  HRESULT hr = E_UNEXPECTED;
  const uhdr_raw_image_t* decoded = uhdr.Get<get_decoded_pfn> (kGetImage) (decoder);
  if (decoded != nullptr && decoded->planes [0] != nullptr)
  {
    DirectX::Image plane = { };
    plane.width      = decoded->w;
    plane.height     = decoded->h;
    plane.format     = DXGI_FORMAT_R16G16B16A16_FLOAT;
    plane.rowPitch   = size_t (decoded->stride [0]) * 8;
    plane.slicePitch = plane.rowPitch * decoded->h;
    plane.pixels     = static_cast<uint8_t*> (decoded->planes [0]);

    const uhdr_gainmap_metadata_t* meta = uhdr.Get<get_metadata_pfn> (kGetMetadata) (decoder);
    const float  boost = meta != nullptr ? meta->hdr_capacity_max : 1.0f;
    const float* m     = kIdentity;
    const char*  name  = "Rec. 709";
    if (decoded->cg == UHDR_CG_DISPLAY_P3)     m = kP3To709,   name = "Display P3";
    else if (decoded->cg == UHDR_CG_BT_2100)   m = k2020To709, name = "Rec. 2020";
    LOG_INFO << "[Image Processing] Ultra HDR image of " << name << " primaries";

    DirectX::ScratchImage working;
    hr = working.InitializeFromImage (plane);
    if (SUCCEEDED (hr))
      hr = DirectX::TransformImage (*working.GetImages (),
        [&] (DirectX::XMVECTOR* out, const DirectX::XMVECTOR* in, size_t width, size_t) {
          for (size_t x = 0; x < width; ++x)
          {
            const float r = in [x].x * boost, g = in [x].y * boost, b = in [x].z * boost;
            out [x].x = m [0] * r + m [1] * g + m [2] * b;
            out [x].y = m [3] * r + m [4] * g + m [5] * b;
            out [x].z = m [6] * r + m [7] * g + m [8] * b;
            out [x].w = in [x].w;
          }
        }, result);
    if (FAILED (hr))
    {
      result.Release ();
      hr = E_FAIL;
    }
  }
  uhdr.Get<release_decoder_pfn> (kRelease) (decoder);
  return hr;
}
