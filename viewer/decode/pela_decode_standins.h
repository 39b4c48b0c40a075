// pela_decode_standins: the decode steps whose subsystems have not landed yet (JPEG XL,
// AVIF).  Each one reports its call through NARO_StandIn_Report and does
// nothing: the dispatcher then goes on as it does when the real step fails.
#pragma once

#include "pela_image.h"

#include "utility/ov_image/ov_image_core.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Decoders 4 and 8: false, no toast.
bool _DecodeJXLImage  (const uint8_t* data, size_t size, image_s& image, DirectX::ScratchImage& out);
bool _DecodeAVIFImage (const uint8_t* data, size_t size, image_s& image, DirectX::ScratchImage& out);

bool _IsAnimatedJXL     (const std::wstring& path);
bool _IsAnimatedAVIF    (const std::wstring& path);
