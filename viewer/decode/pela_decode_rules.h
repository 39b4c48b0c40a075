// pela_decode_rules: the dispatcher's decisions, kept apart from files and devices so they
// are checked by value: the decoder of a format, its log line, the progressive-JPEG test,
// the file-size bound, the scaled size of a thumbnail, the DDS facts block and the
// linear-or-sRGB rule of SDR pixels.
#pragma once

#include "pela_image.h"

#include "utility/ov_image/ov_image_core.h"
#include "utility/ov_image/ov_image_header.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum PELA_Decoder : int
{
  PELA_DECODER_NONE     = 0,
  PELA_DECODER_WIC      = 1,
  PELA_DECODER_DDS      = 2,
  PELA_DECODER_PNG      = 3,
  PELA_DECODER_JXL      = 4,
  PELA_DECODER_EXR      = 5,
  PELA_DECODER_RADIANCE = 6,
  PELA_DECODER_ULTRAHDR = 7,
  PELA_DECODER_AVIF     = 8,
  PELA_DECODER_WEBP     = 9,
  PELA_DECODER_PSD      = 10,
};

// Largest file the decoder reads: its size must fit a signed 32-bit count.
inline constexpr uint64_t PELA_DECODE_MAX_FILE_BYTES = 2147483647ull;
// Edge of the analysis texture of HDR and wide-gamut images.
inline constexpr UINT     PELA_ANALYSIS_TEXTURE_EDGE = 1024;
// The gap between two looks for the render thread's device.
inline constexpr DWORD    PELA_DEVICE_POLL_MS = 10;

// The largest side a still may claim: what one Direct3D 11 texture can be.  Larger
// claims are refused before any pixel memory is taken (previews of progressive JPEGs,
// an eighth of the size, are the one way larger pictures are shown).
inline constexpr uint64_t PELA_DECODE_MAX_SIDE = DirectX::OV_IMAGE_MAX_DIMENSION;

// Whether a picture of width x height can become one texture (each side 1 to
// PELA_DECODE_MAX_SIDE).
bool _FitsTexture (uint64_t width, uint64_t height);
// The one line of a file refused for the size it claims (error level, naming the file
// and the size); false, for the decoder to return.
bool _RefuseClaimedSize (const image_s& image, uint64_t width, uint64_t height);
// The one line of a JPEG or PNG refused by its header (OV_Image_HeaderRefused), naming the
// file and the claimed size or that the header gives none; false, for the decoder to return.
bool _RefuseHeader (const image_s& image, const ov_image_header_s& header);

// The decoder of a format row's MIME type (exact, case-sensitive); "image/jpeg" gives WIC
// here (the Ultra HDR test is the caller's); any other type WIC.
PELA_Decoder _DecoderForMime (const std::wstring& mime);
// The debug line logged when a decoder is chosen; null for those that log none.
const char*  _DecoderLogLine (PELA_Decoder decoder);

// A path whose lower-cased extension is exactly ".tga" goes to WIC without a signature test.
bool _IsTGAPath (const std::wstring& path);

// Whether JPEG bytes hold a progressive frame (SOF2): the first frame header that the
// image layer's marker walk finds (OV_Image_JPEGHeader).
bool _IsProgressiveJPEG (const uint8_t* data, size_t size);

// The size a w x h image takes to fit edge: s = min (edge / max (w, h), 1), each side
// rounded and at least 1.  False for a zero size or edge.
bool _ScaleToFitSize (size_t width, size_t height, uint64_t edge, size_t& outWidth, size_t& outHeight);

// Fills the DDS block from the loaded texture's metadata and the file's header words:
// header words only for files longer than 127 bytes, the DX10 fields for FourCC "DX10"
// in files longer than 147 bytes.
void _FillDDSInfo (const uint8_t* data, size_t size, const DirectX::TexMetadata& metadata, uint64_t pixelBytes,
                   dds_info_s& dds);

// True when SDR pixels without a profile conversion are linear light (kept as they are),
// false when they are sRGB-encoded.
bool _SDRPixelsAreLinear (const color_source_s& source);

// An unsigned-normalised format (the plain and sRGB families the decoders produce).
bool _IsUNORMFormat (DXGI_FORMAT format);
