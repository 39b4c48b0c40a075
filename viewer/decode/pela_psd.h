// pela_psd: the composite image of a Photoshop document (PSD, and PSB for large ones).
//
// Photoshop stores the merged image after the layers when a document is saved with
// compatibility kept; that is what is shown.  Layers are never combined.  The composite's
// channel planes (raw or PackBits) become RGBA pixels, and the record gets the document's
// colour facts.  Every read is bounded by the bytes given or by its section; a document
// that cannot be shown gives false and one of the reason texts below, and logs nothing.
#pragma once

#include "pela_image.h"

#include "utility/ov_image/ov_image_core.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A big-endian cursor over the document.  A read past the end clears ok and gives what
// was there, zero-filled; Skip past the end moves to the end and clears ok.
struct psd_reader_s
{
  const uint8_t* data = nullptr;
  size_t         size = 0;
  size_t         pos  = 0;
  bool           ok   = true;

  size_t   Left (void) const { return pos < size ? size - pos : 0; }
  void     Skip (uint64_t n);
  uint8_t  ReadU8 (void);
  uint16_t ReadU16 (void);
  uint32_t ReadU32 (void);
  uint64_t ReadU64 (void);
  // 8 bytes in a PSB (large), 4 in a PSD.
  uint64_t ReadLength (bool large) { return large ? ReadU64 () : ReadU32 (); }
};

// Largest document accepted: each side, pixels, channels.  A large document may claim
// 300,000 pixels a side, but the composite becomes one texture: a side over what a
// texture can be is refused with the size text before anything is allocated.
inline constexpr uint32_t PELA_PSD_MAX_SIDE     = uint32_t (DirectX::OV_IMAGE_MAX_DIMENSION);
inline constexpr uint64_t PELA_PSD_MAX_PIXELS   = 268435456;
inline constexpr uint32_t PELA_PSD_MAX_CHANNELS = 128;

// Fills pixels (R8G8B8A8_UNORM, R16G16B16A16_UNORM, R32G32B32A32_FLOAT, or
// R16G16B16A16_FLOAT after a profile conversion) and, in image: bits_per_channel,
// channels, wide_gamut, is_hdr, light.hdr_pixels and the colour source (container "PSD",
// fixed description, ICC profile).  False with reason otherwise; pixels are then unusable.
bool PELA_PSD_Decode (const uint8_t* data, size_t size, image_s& image, DirectX::ScratchImage& pixels, std::string& reason);
