/*
 * Prepares pixels for an 8-bit JPEG encoder and patches a colour profile into finished JPEG bytes.
 * The two functions share no state: the image has to be built and encoded before there is a byte
 * stream to splice into. Float pixels go through the PNG writer's PELA_HDR_ScRGBToPQ2020, so both
 * formats use one PQ conversion.
 */
#include "pela_hdr_jpeg.h"

#include "pela_hdr_png.h"
#include "pela_icc_embed.h"
#include "utility/ov_image/ov_image_ops.h"

#include <algorithm>
#include <cmath>

namespace
{

  uint8_t Quantise (float v)
  {
    // NaN becomes 0 first because std::clamp would pass it on to the integer cast; 0.5 gives
    // 127.5, which rounds to 128.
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
  if (jpeg.size () < 4 || jpeg [0] != 0xFF || jpeg [1] != 0xD8 || profile.size () > PELA_JPEG_ICC_CHUNK_BYTES)
    return false;

  size_t pos = 2;
  while (pos + 4 <= jpeg.size () && jpeg [pos] == 0xFF && (jpeg [pos + 1] == 0xE0 || jpeg [pos + 1] == 0xE1))
  {
    const size_t length = (size_t (jpeg [pos + 2]) << 8) | jpeg [pos + 3];
    if (length < 2)
      return false;
    // The length counts its own two bytes but not the marker, so an APP0 of length 16 at 2 moves
    // pos to 20.
    pos += length + 2;
    if (pos > jpeg.size ())
      return false;
  }

  // 16 is two length bytes, the 12-byte identifier and two sequence bytes; a 500-byte profile
  // gives 516, stored as 0x02 0x04.
  const size_t length = profile.size () + 16;
  std::vector<uint8_t> segment = { 0xFF, 0xE2, uint8_t (length >> 8), uint8_t (length) };
  segment.insert (segment.end (), PELA_JPEG_ICC_SEGMENT_ID, PELA_JPEG_ICC_SEGMENT_ID + 12);
  segment.insert (segment.end (), { 1, 1 });
  segment.insert (segment.end (), profile.begin (), profile.end ());
  jpeg.insert (jpeg.begin () + static_cast<std::ptrdiff_t> (pos), segment.begin (), segment.end ());
  return true;
}
