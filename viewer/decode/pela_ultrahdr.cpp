/*
 * Recognises Ultra HDR JPEG images and decodes them through libultrahdr, loaded at run time, into
 * linear half-float pixels with BT.709 primaries. Bytes are copied first; if the library rejects
 * the copy, its ISO gain map segments are disguised and it is asked again. The decoder then gives
 * linear light in the image's own gamut, which is copied out, scaled by the gain map's HDR
 * capacity and multiplied by a gamut matrix. Library functions are fetched by index, and only
 * after Available has succeeded. The declarations below must match the library's binary layout, as
 * no header of its own is included.
 */
#include "pela_ultrahdr.h"

#include "output/pela_codec_libraries.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_log/ov_log.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace
{
  // The part of libultrahdr's public decoding interface used here.
  enum uhdr_img_fmt_t        { UHDR_IMG_FMT_64bppRGBAHalfFloat = 4 };
  enum uhdr_color_gamut_t    { UHDR_CG_BT_709 = 0, UHDR_CG_DISPLAY_P3 = 1, UHDR_CG_BT_2100 = 2 };
  enum uhdr_color_transfer_t { UHDR_CT_LINEAR = 0 };
  enum uhdr_color_range_t    { UHDR_CR_FULL_RANGE = 1 };

  // Returned by value from the library, so its size of 264 bytes is part of the calling
  // convention: a smaller struct here would let the library write past it.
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
  // Only hdr_capacity_max is read, but the six floats before it fix its offset at 24 bytes.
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

  // Indices for uhdr.Get. The index and the function pointer type at each call must name the same
  // function, or it would be called with the wrong signature.
  enum : size_t { kIsImage, kCreate, kRelease, kSetImage, kSetTransfer, kSetFormat, kProbe, kDecode, kGetImage, kGetMetadata };

  // Chromaticities (x, y) of the red, green and blue primaries and of the white point.
  struct gamut_xy_s { double r [2], g [2], b [2], w [2]; };
  // The three gamuts share one D65 white, so _ToBT709 can go through XYZ without chromatic
  // adaptation.
  constexpr gamut_xy_s kBT709     = { { 0.640, 0.330 }, { 0.300, 0.600 }, { 0.150, 0.060 }, { 0.3127, 0.3290 } };
  constexpr gamut_xy_s kDisplayP3 = { { 0.680, 0.320 }, { 0.265, 0.690 }, { 0.150, 0.060 }, { 0.3127, 0.3290 } };
  constexpr gamut_xy_s kBT2020    = { { 0.708, 0.292 }, { 0.170, 0.797 }, { 0.131, 0.046 }, { 0.3127, 0.3290 } };

  using mat3_t = std::array<std::array<double, 3>, 3>;

  mat3_t _Multiply (const mat3_t& a, const mat3_t& b)
  {
    mat3_t m = { };
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
          m [r][c] += a [r][k] * b [k][c];
    return m;
  }

  // Cyclic indices give each cofactor its sign without a separate plus or minus: for r = 0, c = 1
  // they yield a21 a02 - a22 a01. The determinant is not tested, so the matrix must be invertible,
  // as those built from the gamut constants are.
  mat3_t _Invert (const mat3_t& a)
  {
    const double det = a [0][0] * (a [1][1] * a [2][2] - a [1][2] * a [2][1]) -
                       a [0][1] * (a [1][0] * a [2][2] - a [1][2] * a [2][0]) +
                       a [0][2] * (a [1][0] * a [2][1] - a [1][1] * a [2][0]);
    mat3_t m = { };
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
      {
        // The cofactor of (c, r), over the determinant.
        const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
        m [r][c] = (a [r0][c0] * a [r1][c1] - a [r0][c1] * a [r1][c0]) / det;
      }
    return m;
  }

  // Linear RGB of the gamut to CIE XYZ: the primaries' XYZ (Y = 1) as columns, each scaled
  // so that RGB (1, 1, 1) gives the white point's XYZ (Y = 1).
  mat3_t _RGBToXYZ (const gamut_xy_s& g)
  {
    // From x, y to XYZ at Y = 1: the D65 white (0.3127, 0.3290) becomes about (0.9505, 1, 1.0891).
    const auto xyz = [] (const double* xy) {
      return std::array<double, 3> { xy [0] / xy [1], 1.0, (1.0 - xy [0] - xy [1]) / xy [1] };
    };
    const std::array<double, 3> pr = xyz (g.r), pg = xyz (g.g), pb = xyz (g.b), white = xyz (g.w);
    const mat3_t primaries = { { { pr [0], pg [0], pb [0] }, { pr [1], pg [1], pb [1] }, { pr [2], pg [2], pb [2] } } };
    const mat3_t inverse   = _Invert (primaries);
    mat3_t m = primaries;
    for (int c = 0; c < 3; ++c)
    {
      // Solves for the amount of each primary that adds up to white. As each column has Y = 1, the
      // scale is the primary's luminance: about 0.2126, 0.7152 and 0.0722 for BT.709.
      const double scale = inverse [c][0] * white [0] + inverse [c][1] * white [1] + inverse [c][2] * white [2];
      for (int r = 0; r < 3; ++r)
        m [r][c] *= scale;
    }
    return m;
  }

  std::array<float, 9> _ToBT709 (const gamut_xy_s& from)
  {
    // The right-hand matrix applies first: source RGB to XYZ, then XYZ to BT.709. The result is
    // stored row by row, entry (r, c) at r * 3 + c.
    const mat3_t m = _Multiply (_Invert (_RGBToXYZ (kBT709)), _RGBToXYZ (from));
    std::array<float, 9> out = { };
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        out [size_t (r * 3 + c)] = float (m [r][c]);
    return out;
  }

  // Releases the decoder however the decode ends.
  struct decoder_hold_s
  {
    // Must be created only with a non-null decoder and not copied, since each copy would release
    // the decoder again.
    release_decoder_pfn   release;
    uhdr_codec_private_t* decoder;
    ~decoder_hold_s (void) { release (decoder); }
  };
}

void _UltraHDRGamutMatrix (int cg, float out [9])
{
  static const std::array<float, 9> p3   = _ToBT709 (kDisplayP3);
  static const std::array<float, 9> bt2020 = _ToBT709 (kBT2020);
  static const std::array<float, 9> identity = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
  // A gamut code other than Display P3 or BT.2100, unknown ones included, is treated as BT.709 and
  // left unchanged. The matrices are computed once, on the first call.
  const std::array<float, 9>& m = cg == UHDR_CG_DISPLAY_P3 ? p3 : cg == UHDR_CG_BT_2100 ? bt2020 : identity;
  std::copy (m.begin (), m.end (), out);
}

bool _HideISOGainMapMetadata (uint8_t* bytes, size_t size)
{
  if (bytes == nullptr)
    return false;
  bool changed = false;
  // The whole buffer is scanned, not just the first header, so segments of a second image stored
  // behind the main one are found too. Fewer than 32 bytes means no pass at all.
  for (size_t p = 0; p + 32 <= size; ++p)
  {
    if (bytes [p] != 0xFF || bytes [p + 1] != 0xE2)
      continue;
    // The big-endian length counts its own two bytes but not the marker, so the segment ends at p
    // + length + 2. The least accepted, 30 (00 1E), leaves 28 bytes from p + 4 for the namespace.
    const size_t length = (size_t (bytes [p + 2]) << 8) | bytes [p + 3];
    if (length < 30 || p + length + 2 > size)
      continue;
    if (std::memcmp (bytes + p + 4, PELA_ISO_GAINMAP_NAMESPACE, PELA_ISO_GAINMAP_NAMESPACE_BYTES) != 0)
      continue;
    // Changing one letter makes the namespace unknown while sizes and offsets in the file stay the
    // same. The scan goes on, as there may be more such segments.
    bytes [p + 4] = 'x';
    changed = true;
  }
  return changed;
}

bool _IsUltraHDRImageWith (PELA_UHDRCodec& uhdr, const PELA_CodecEnvironment_s& env, const void* bytes, int size)
{
  if (! uhdr.Available (env))
    return false;
  const auto isUHDR = uhdr.Get<is_uhdr_image_pfn> (kIsImage);
  if (bytes == nullptr || size <= 0)
    return false;
  // The library takes a non-constant pointer: it only ever sees copies.
  std::vector<uint8_t> copy (static_cast<const uint8_t*> (bytes), static_cast<const uint8_t*> (bytes) + size);
  if (isUHDR (copy.data (), size))
    return true;
  // The second try is made only if a segment was really changed; otherwise the library would see
  // the same bytes again.
  return size >= 32 && _HideISOGainMapMetadata (copy.data (), copy.size ()) && isUHDR (copy.data (), size);
}

bool _IsUltraHDRImage (const void* bytes, int size)
{
  return _IsUltraHDRImageWith (PELA_UHDR_Library (), PELA_Codecs_ProgramEnvironment (), bytes, size);
}

// Gives E_NOTIMPL when the library cannot be used, E_UNEXPECTED for empty input or a failed
// decode, and E_FAIL when copying or converting the pixels fails.
HRESULT PELA_Image_LoadUltraHDRWith (PELA_UHDRCodec& uhdr, const PELA_CodecEnvironment_s& env, DirectX::ScratchImage& result,
                                     const void* bytes, int size)
{
  if (! uhdr.Available (env))
    return E_NOTIMPL;
  if (bytes == nullptr || size <= 0)
    return E_UNEXPECTED;
  uhdr_codec_private_t* decoder = uhdr.Get<create_decoder_pfn> (kCreate) ();
  if (decoder == nullptr)
    return E_UNEXPECTED;
  // Held right after the null test, so each later return releases the decoder. The decoded image
  // and metadata belong to it and must not be used after that.
  const decoder_hold_s hold { uhdr.Get<release_decoder_pfn> (kRelease), decoder };
  const auto isUHDR = uhdr.Get<is_uhdr_image_pfn> (kIsImage);

  std::vector<uint8_t> data (static_cast<const uint8_t*> (bytes), static_cast<const uint8_t*> (bytes) + size);
  // The original bytes are kept if the library accepts them, or if hiding the ISO metadata does
  // not help; in the latter case the decode below settles the outcome.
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
  // Transfer and format are set before the decode because they determine what it produces: linear
  // light in four half floats.
  uhdr.Get<set_transfer_pfn> (kSetTransfer) (decoder, UHDR_CT_LINEAR);
  uhdr.Get<set_format_pfn> (kSetFormat) (decoder, UHDR_IMG_FMT_64bppRGBAHalfFloat);
  uhdr.Get<decode_pfn> (kDecode) (decoder);

  // Only the decoded image tells whether decoding worked.
  const uhdr_raw_image_t* decoded = uhdr.Get<get_decoded_pfn> (kGetImage) (decoder);
  if (decoded == nullptr || decoded->planes [0] == nullptr)
    return E_UNEXPECTED;

  // The plane's stride counts pixels of four half floats.
  DirectX::Image plane = { };
  plane.width      = decoded->w;
  plane.height     = decoded->h;
  plane.format     = DXGI_FORMAT_R16G16B16A16_FLOAT;
  // Eight bytes a pixel: a stride of 4000 is a row pitch of 32,000 bytes.
  plane.rowPitch   = size_t (decoded->stride [0]) * 8;
  plane.slicePitch = plane.rowPitch * decoded->h;
  plane.pixels     = static_cast<uint8_t*> (decoded->planes [0]);
  DirectX::ScratchImage working;
  HRESULT hr = working.InitializeFromImage (plane);

  const uhdr_gainmap_metadata_t* meta = uhdr.Get<get_metadata_pfn> (kGetMetadata) (decoder);
  // Without metadata the factor is 1 and brightness is left as decoded.
  const float boost = meta != nullptr ? meta->hdr_capacity_max : 1.0f;
  float m [9];
  _UltraHDRGamutMatrix (decoded->cg, m);
  const char* name = decoded->cg == UHDR_CG_DISPLAY_P3 ? "Display P3" : decoded->cg == UHDR_CG_BT_2100 ? "Rec. 2020" : "Rec. 709";
  LOG_INFO << "[Image Processing] Ultra HDR image of " << name << " primaries";

  if (SUCCEEDED (hr))
    hr = DirectX::TransformImage (*working.GetImages (),
      [&] (DirectX::XMVECTOR* out, const DirectX::XMVECTOR* in, size_t width, size_t) {
        for (size_t x = 0; x < width; ++x)
        {
          // Scaling and matrix are both linear, so their order does not matter. With a boost of 4,
          // pure Display P3 red becomes about (4.90, -0.17, -0.08); the negative parts are kept,
          // as they hold the colour outside BT.709. Alpha is not scaled.
          const float r = in [x].x * boost, g = in [x].y * boost, b = in [x].z * boost;
          out [x].x = m [0] * r + m [1] * g + m [2] * b;
          out [x].y = m [3] * r + m [4] * g + m [5] * b;
          out [x].z = m [6] * r + m [7] * g + m [8] * b;
          out [x].w = in [x].w;
        }
      }, result);
  if (FAILED (hr))
  {
    // A failed conversion may have left memory in result, so it is emptied before the error is
    // returned.
    result.Release ();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT PELA_Image_LoadUltraHDR (DirectX::ScratchImage& result, const void* bytes, int size)
{
  return PELA_Image_LoadUltraHDRWith (PELA_UHDR_Library (), PELA_Codecs_ProgramEnvironment (), result, bytes, size);
}
