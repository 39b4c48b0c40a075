// pela_viewer_details: the image details panel of the viewer tab and its texts.  The texts
// that depend on numbers alone (sizes, texture shapes, mip chains, alpha modes, frame
// durations, the DDS header dump, gamut shares, the colour log line) are kept free of the
// UI so the panel and its tests share them.
//
// Index:
//   PELA_Details_* ............... the texts (pure)
//   PELA_Viewer_DrawDetailsPanel . the panel, its output controls and calibration
//   _LogColorSource .............. the shown image's colours into the log
//   PELA_SetViewerDetailsSystem .. build 16299 and HDR support (a seam)
#pragma once

#include "decode/pela_image.h"

#include <cstdint>
#include <string>

// A file's size: up to 1024 bytes "1024.00 Bytes", up to 1 MiB in KiB, above in MiB
// ("%4.2f %s").
std::string PELA_Details_FileSize     (uint64_t bytes);
// The GPU size of a texture's surfaces: above 1 MiB "%.2f MiB", above 1024 bytes
// "%.2f KiB", else "%.0f Bytes".
std::string PELA_Details_TextureData  (double bytes);
// The mip count a full chain has: halvings of the largest side (depth only for 3-D) to 1,
// plus 1.
uint32_t    PELA_Details_FullMipChain (uint32_t width, uint32_t height, uint32_t depth, bool volume);
// "11 (full chain)", "10 of 11", or "1 (none)".
std::string PELA_Details_MipLevels    (uint32_t levels, uint32_t full);
// dimension 1..3; arraySize counts cubes for a cube map, slices otherwise.
std::string PELA_Details_TextureType  (bool cube, uint32_t dimension, uint32_t arraySize, uint32_t width,
                                       uint32_t height, uint32_t depth);
// The DX10 header's alpha mode 1..4 by name, anything else "Unspecified".
const char* PELA_Details_AlphaMode    (uint32_t mode);
// A frame's duration: "%u ms" for whole milliseconds, else "%.2f ms".
std::string PELA_Details_FrameDuration (uint64_t microseconds);
// "BC1 (DXT1), 4x4 blocks" ... by the format's typeless form; "Block compressed" for other
// compressed formats, else "None".
const char* PELA_Details_Compression  (uint32_t dxgi_format);
// "sRGB (_SRGB format)" or "Linear (no sRGB flag)".
const char* PELA_Details_Encoding     (uint32_t dxgi_format);
// "DX10 (extended)", "Legacy (FourCC \"DXT1\")" or "Legacy (32-bit masks)".
std::string PELA_Details_DDSHeader    (const dds_info_s& dds);
// The header fields as a dump of at most 767 characters; the DX10 part follows when the
// file has one and the first part left room.
std::string PELA_Details_DDSHeaderDump (const dds_info_s& dds);
// count / total x 100 when both are non-zero, else 0.
double      PELA_Details_GamutPercent (uint32_t count, uint32_t total);
// "HDR", "SDR, wide gamut" or "SDR".
const char* PELA_Details_Range        (const image_s& image);
// "R", "RG", "RGB", "RGBA" for 1..4 channels, else "Unknown".
const char* PELA_Details_Channels     (int channels);
// "%zu / %zu (%s)%s\n%s%s\n": frame, count, its duration, ", paused", the total ("%.2f s",
// "..." while unknown), " (streamed)".
std::string PELA_Details_Animation    (size_t current, size_t count, uint64_t frame_us, bool paused, uint64_t total_us,
                                       bool streamed);
// "Color space: <description> [<report with its line breaks as ';'>]".
std::string PELA_Details_ColorLogLine (const std::string& description, const std::string& report);

// One row: the label, the value at the value column, a hover tip on the value when given.
void PELA_Viewer_DetailsRow (const char* label, const char* value, const char* tip = nullptr);

// The panel, in the top-left corner of the image window.  preview: the store's preview of
// the awaited image while the shown image is not there (null otherwise); awaited its path.
void PELA_Viewer_DrawDetailsPanel (const image_s* preview, const std::wstring& awaited);

// Logs the image's colour description at information level.
void _LogColorSource (const image_s& image);

// What the output controls ask of the system (null members: the system's answers).
struct PELA_ViewerDetailsSystem_s
{
  bool (*build16299)   (void);   // "10 bpc SDR" is offered
  bool (*hdrSupported) (void);   // "16 bpc HDR" is offered
};
void PELA_SetViewerDetailsSystem (const PELA_ViewerDetailsSystem_s* system);
