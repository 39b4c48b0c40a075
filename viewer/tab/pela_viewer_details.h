// pela_viewer_details: the texts of the image details panel that depend on numbers alone
// (sizes, texture shapes, mip chains, alpha modes, frame durations), kept free of the UI so
// the panel and its tests share them; and the colour description of a newly shown image,
// written to the log.
#pragma once

#include <cstdint>
#include <string>

struct image_s;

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

// Logs "Color space: <short description> [<report, its lines joined by ';'>]" at the
// information level for an image that has just arrived.
void        _LogColorSource           (const image_s& image);
