/*
 * Turns an HDR image into an 8-bit PQ JPEG and writes it to disk. A save quantises the source into
 * an RGBA work image, hands that to the current encoder, splices the PQ profile into the encoded
 * bytes and replaces the target file last, so a failure in an earlier step leaves the file on disk
 * untouched. The encoder is a process-wide atomic pointer, read once per save, with WIC as its
 * default.
 */
#include "pela_hdr_jpeg.h"

#include "pela_hdr_png.h"
#include "pela_icc_embed.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_wic.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_replace_file.h"

#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>

namespace
{
  constexpr const char* kLogName = "PELA_HDR_SaveJPEGToDisk";

  void SetJPEGProperties (IPropertyBag2* props)
  {
    // 4:4:4 keeps chroma at full resolution, so colour edges are not averaged across neighbouring
    // pixels.
    PELA_WIC_SetQualityAndByteOption (props, L"JpegYCrCbSubsampling", WICJpegYCrCbSubsampling444);
  }

  HRESULT EncodeWithWIC (const DirectX::Image& work, DirectX::Blob& blob)
  {
    return DirectX::SaveToWICMemory (work, DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob,
                                     &GUID_WICPixelFormat24bppBGR, SetJPEGProperties);
  }

  const PELA_HDR_JPEGEncoder_s        kWICEncoder = { EncodeWithWIC };
  // Only the pointer is stored, so an encoder that is set must outlive every save that may load
  // it.
  std::atomic<const PELA_HDR_JPEGEncoder_s*> s_encoder { &kWICEncoder };

  uint8_t Quantise (float v)
  {
    // clamp lets NaN through, and converting NaN to uint8_t is undefined, so it becomes 0 first.
    const float c = std::isnan (v) ? 0.0f : std::clamp (v, 0.0f, 1.0f);
    return uint8_t (std::nearbyint (c * 255.0f));
  }
}

HRESULT PELA_HDR_BuildPQJPEGImage (const DirectX::Image& source, DirectX::ScratchImage& work)
{
  HRESULT hr = work.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, source.width, source.height, 1, 1);
  if (FAILED (hr))
    return hr;
  const bool            pq  = source.format == DXGI_FORMAT_R10G10B10A2_UNORM;
  const DirectX::Image* out = work.GetImages ();
  return DirectX::EvaluateImage (source, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t y) {
    uint8_t* row = out->pixels + y * out->rowPitch;
    for (size_t x = 0; x < width; ++x)
    {
      const std::array<float, 3> rgb = pq ? std::array<float, 3> { pixels [x].x, pixels [x].y, pixels [x].z }
                                          : PELA_HDR_ScRGBToPQ2020 (pixels [x]);
      row [4 * x]     = Quantise (rgb [0]);
      row [4 * x + 1] = Quantise (rgb [1]);
      row [4 * x + 2] = Quantise (rgb [2]);
      row [4 * x + 3] = 255;
    }
  });
}

bool PELA_JPEG_InsertICCProfile (std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& profile)
{
  // The size limit also keeps the segment length computed below within its two-byte field.
  if (jpeg.size () < 4 || jpeg [0] != 0xFF || jpeg [1] != 0xD8 || profile.size () > PELA_JPEG_ICC_CHUNK_BYTES)
    return false;

  size_t pos = 2;
  while (pos + 4 <= jpeg.size () && jpeg [pos] == 0xFF && (jpeg [pos + 1] == 0xE0 || jpeg [pos + 1] == 0xE1))
  {
    const size_t length = (size_t (jpeg [pos + 2]) << 8) | jpeg [pos + 3];
    if (length < 2)
      return false;
    // The stored length counts its own two bytes but not the two marker bytes. An APP0 at 2 with
    // length 16 therefore ends at 20.
    pos += length + 2;
    if (pos > jpeg.size ())
      return false;
  }

  // 16 is the length field (2), the identifier (12) and the sequence number and count (2). A
  // 1000-byte profile gives 1016, stored high byte first as 03 F8.
  const size_t length = profile.size () + 16;
  std::vector<uint8_t> segment = { 0xFF, 0xE2, uint8_t (length >> 8), uint8_t (length) };
  segment.insert (segment.end (), PELA_JPEG_ICC_SEGMENT_ID, PELA_JPEG_ICC_SEGMENT_ID + 12);
  segment.insert (segment.end (), { 1, 1 });
  segment.insert (segment.end (), profile.begin (), profile.end ());
  jpeg.insert (jpeg.begin () + static_cast<std::ptrdiff_t> (pos), segment.begin (), segment.end ());
  return true;
}

bool PELA_JPEG_InsertICCProfile (std::vector<uint8_t>& jpeg)
{
  const std::span<const uint8_t> icc = PELA_HDR_PQProfileICC ();
  return PELA_JPEG_InsertICCProfile (jpeg, std::vector<uint8_t> (icc.begin (), icc.end ()));
}

void PELA_HDR_SetJPEGEncoder (const PELA_HDR_JPEGEncoder_s* encoder)
{
  s_encoder.store (encoder != nullptr ? encoder : &kWICEncoder);
}

HRESULT PELA_HDR_SaveJPEGToDisk (const DirectX::Image& source, const wchar_t* path)
{
  if (path == nullptr || *path == L'\0')
    return E_INVALIDARG;

  DirectX::ScratchImage work;
  HRESULT hr = PELA_HDR_BuildPQJPEGImage (source, work);
  if (FAILED (hr))
    return hr;

  DirectX::Blob blob;
  if (FAILED (hr = s_encoder.load ()->encode (*work.GetImages (), blob)))
    return hr;
  // The encoded bytes are in blob now, so the pixels are freed before the JPEG is copied.
  work.Release ();

  const uint8_t*       bytes = static_cast<const uint8_t*> (blob.GetBufferPointer ());
  std::vector<uint8_t> jpeg (bytes, bytes + blob.GetBufferSize ());
  blob.Release ();
  if (! PELA_JPEG_InsertICCProfile (jpeg))
  {
    OV_LOG_NAMED (ovlog::error, kLogName) << "Could not add the ICC profile to the HDR JPEG";
    return E_FAIL;
  }

  // The view carries an explicit length because JPEG data contains zero bytes.
  const naro_replace_s r = NARO_Util_ReplaceFileEx (
    path, std::string_view (reinterpret_cast<const char*> (jpeg.data ()), jpeg.size ()), true, true);
  if (r.result == NARO_Replace_Done)
    return S_OK;
  return r.result == NARO_Replace_OpenFailed ? E_ACCESSDENIED : E_FAIL;
}
