// pela_hdr_png: the pixel and byte work of the HDR10 PNG writer: the per-pixel conversion
// of scRGB (or PQ R10G10B10A2) into 16-bit PQ BT.2020 samples, the content-light
// measurement (MaxCLL/MaxFALL), and the chunk rewrite of an encoded PNG in memory
// (the sRGB chunk dropped, the HDR chunks inserted before the first IDAT).
// Bytes and pixels in and out, except for the two writers at the end.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <ocidl.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The colour description chunks: BT.2020 primaries, PQ, RGB, full range; BT.2020 and D65
// chromaticities x 100000.
inline constexpr std::array<uint8_t, 4>  PELA_PNG_HDR_CICP = { 9, 16, 0, 1 };
inline constexpr std::array<uint32_t, 8> PELA_PNG_HDR_CHRM = { 31270, 32900, 70800, 29200, 17000, 79700, 13100, 4600 };

// Light levels returned when nothing was measured (1000 and 250 cd/m2, in 0.0001 cd/m2).
inline constexpr uint32_t PELA_HDR_DEFAULT_MAXCLL  = 10000000;
inline constexpr uint32_t PELA_HDR_DEFAULT_MAXFALL = 2500000;

// MaxCLL then MaxFALL in 0.0001 cd/m2 (stored big-endian in the cLLI chunk).
struct OV_PNG_HDR_cLLi_Payload
{
  uint32_t max_cll  = PELA_HDR_DEFAULT_MAXCLL;
  uint32_t max_fall = PELA_HDR_DEFAULT_MAXFALL;

  std::vector<uint8_t> Bytes (void) const;
};

// Significant bits of the samples written for a source: 10 for R10G10B10A2, otherwise the
// configured depth clamped to 10..16.
int PELA_HDR_PNGBitDepth (DXGI_FORMAT source, int configured);

// Linear BT.709 scRGB to PQ-encoded BT.2020 (0..1 per channel before any clamp above).
std::array<float, 3> PELA_HDR_ScRGBToPQ2020 (const DirectX::XMVECTOR& pixel);

// One pixel to four 16-bit samples (red, green, blue, alpha).  pq_source: the pixel holds
// PQ code values already (R10G10B10A2); otherwise linear BT.709 scRGB.
std::array<uint16_t, 4> PELA_HDR_EncodePNGPixel (const DirectX::XMVECTOR& pixel, bool pq_source, int depth);

// Fills png with one R16G16B16A16_UNORM image of the source's size, each pixel converted by
// PELA_HDR_EncodePNGPixel at the depth PELA_HDR_PNGBitDepth gives for configured_depth.
// Row bands run on the system thread pool; the samples do not depend on the thread count.
HRESULT PELA_HDR_ConvertImageToPNG (const DirectX::Image& source, DirectX::ScratchImage& png, int configured_depth);
// The same rows written into png, an R16G16B16A16_UNORM image of the source's size made by
// the caller (E_INVALIDARG for any other); png's rows are undefined after a failure.
HRESULT PELA_HDR_ConvertRowsToPNG (const DirectX::Image& source, const DirectX::Image& png, int configured_depth);

// MaxCLL/MaxFALL of a source image (R16G16B16A16_FLOAT, R32G32B32A32_FLOAT, or
// R10G10B10A2_UNORM holding PQ BT.2020).  Every format is measured on the scRGB scale with
// the weights of its primaries, in both passes.  Both passes run over row bands in parallel; the
// levels are the same on any number of threads (rows' means are summed in row order).
OV_PNG_HDR_cLLi_Payload PELA_HDR_CalculateContentLightInfo (const DirectX::Image& source);

// The sBIT payload: depth for red, green and blue, and 16 for alpha when there is alpha.
std::vector<uint8_t> PELA_PNG_HDRSBIT (int depth, bool alpha);

// Rewrites an encoded PNG in memory: drops every "sRGB" chunk and every chunk of a type
// among the inserted ones, and puts the inserted chunks (each whole: length, type, data,
// CRC) before the first IDAT.  Fails (false, png unchanged) when the signature is missing,
// a chunk runs past the data, or there is no IDAT.
bool PELA_PNG_InsertChunksBeforeIDAT (std::vector<uint8_t>& png, const std::vector<std::vector<uint8_t>>& chunks);

// MaxFALL in 0.0001 cd/m2 from the mean of the rows' mean scRGB luminance: the mean
// clamped to [0, 125] (NaN counts as 0), times 800000.
uint32_t PELA_HDR_MaxFALLFromMean (double mean);
// The iCCP payload of the PQ profile: its name, a 0 byte, method 0, then a zlib stream of
// PELA_HDR_PQProfileICC.  Empty only if zlib fails (logged); the HDR chunks are then
// empty and every HDR PNG save fails, leaving its target as it was.
std::vector<uint8_t> PELA_HDR_BuildPQProfile (void);

// What the HDR chunks depend on beyond the source image: "HDR BitDepth" (sBIT of float
// sources) and "Discord Compatibility" (no cICP) of the PNG settings.
struct PELA_HDR_PNGOptions
{
  int  iHDRBitDepth          = 16;
  bool bDiscordCompatibility = false;
};
// The viewer's PNG settings.
PELA_HDR_PNGOptions PELA_HDR_CurrentPNGOptions (void);

// The HDR chunks for a source, in file order: iCCP, cLLI, cICP (unless Discord
// compatibility), sBIT, cHRM.  alpha: the PNG has colour type 6 (a 4-byte sBIT).
std::vector<std::vector<uint8_t>> PELA_PNG_HDRChunks (const DirectX::Image& source, bool alpha,
                                                      const PELA_HDR_PNGOptions& options);

// The encoder options of every WIC save: "ImageQuality" 1.0 (VT_R4) and "FilterOption" 6
// (VT_UI1, adaptive).  Nothing for a null bag; results are ignored.
void PELA_WIC_SetPNGProperties (IPropertyBag2* props);
// "ImageQuality" 1.0 (VT_R4) and one encoder option of one byte (VT_UI1) into a bag; the
// shape every PELA encoder callback has.  Nothing for a null bag; results are ignored.
void PELA_WIC_SetQualityAndByteOption (IPropertyBag2* props, const wchar_t* option, uint8_t value);

// Turns the encoded PNG png into the HDR10 one for source (PELA_PNG_InsertChunksBeforeIDAT
// with PELA_PNG_HDRChunks; the alpha flag is read from IHDR).  False (png unchanged) when
// the CRC self-test fails, IHDR is missing or the chunk rewrite fails.
bool PELA_PNG_MakeHDR (std::vector<uint8_t>& png, const DirectX::Image& source, const PELA_HDR_PNGOptions& options);
// The same over a PNG file on disk: read, rewritten in memory, then replaced through
// "<path>.tmp".  On any failure the file stays as it was.
bool PELA_PNG_MakeHDR (const wchar_t* path, const DirectX::Image& source, const PELA_HDR_PNGOptions& options);

// Encodes png_image (R16G16B16A16_UNORM from PELA_HDR_ConvertImageToPNG) as 48bppRGB, or
// 64bppRGBA with alpha, with our parallel encoder (pela_png_encode.h; another format of
// png_image goes through WIC), rewrites it as HDR10 for raw_image and writes it through
// "<path>.tmp": on failure no file, or the old one, remains.
bool PELA_HDR_SavePNGToDisk (const wchar_t* wszPNGPath, const DirectX::Image* png_image, const DirectX::Image* raw_image,
                             bool alpha, const PELA_HDR_PNGOptions& options);
bool PELA_HDR_SavePNGToDisk (const wchar_t* wszPNGPath, const DirectX::Image* png_image, const DirectX::Image* raw_image,
                             bool alpha);

// The saver's form: an R8G8B8A8 source (any typeless twin) is copied as it is; the HDR
// formats are converted at the configured "HDR BitDepth".  False on any failure.
bool PELA_HDR_ConvertImageToPNG (const DirectX::Image& source, DirectX::ScratchImage& png);

// ---- Seam -------------------------------------------------------------------------------

struct PELA_HDR_PNGSeam_s
{
  // zlib's compress2: Z_OK (0) or a zlib error.
  int (*compress) (uint8_t* dest, unsigned long* destLength, const uint8_t* source, unsigned long sourceLength,
                   int level);
};
// Null restores the platform's.
void PELA_HDR_SetPNGSeam (const PELA_HDR_PNGSeam_s* seam);
