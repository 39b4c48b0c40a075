// Library animated textures: animated covers (APNG, GIF, WebP) opened and fitted into a
// memory budget, their frames decoded into one texture each (the selected cover) or into
// a block-compressed texture array (grid thumbnails and compressed covers), the array's
// ".anim" cache file, and the packing of small frames into shared sheets.
//
//   _OpenAnimatedImage ............ the whole file, its kind, canvas and frame count
//   _GetAnimatedCoverSize ......... the size the frames are kept at within the budget
//   LoadAnimatedLibraryTexture .... one full-quality texture per frame
//   _BuildAnimatedThumbnail ....... frames decoded here, shrunk and compressed by a pool
//   LoadAnimatedLibraryThumbnail .. cache or build, then sheets or one texture per frame
//   _Load/_SaveAnimatedThumbnailCache, _Parse/_SerializeAnimatedThumbnailCache .. ".anim"
//
// The sniffer that decides whether a file is animated is _IsAnimatedImageFile
// (ov_image_load.h).  Everything but texture creation works on images in memory, so tests
// feed it directly.  Any thread but never the UI's immediate context.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tabs/library/library_cover.h"
#include "utility/ov_image/ov_image.h"
#include "utility/ov_image/ov_image_frames.h"

// The memory the frames of one animated cover may take, and the bytes per pixel the two
// kinds of frames cost with their mip chains (RGBA8, block-compressed).
inline constexpr uint64_t NARO_LIB_ANIM_BUDGET_BYTES = 201326592ull;  // 192 MiB
inline constexpr double   NARO_LIB_ANIM_RGBA_BPP     = 5.333333;
inline constexpr double   NARO_LIB_ANIM_BC_BPP       = 1.333333;
// Below this fraction of its width a cover is not played at all.
inline constexpr double   NARO_LIB_ANIM_MIN_SCALE    = 0.25;
// What an animated file may be: its size, frames and sides.
inline constexpr uint64_t NARO_LIB_ANIM_FILE_MIN_BYTES = 16;
inline constexpr uint64_t NARO_LIB_ANIM_FILE_MAX_BYTES = 268435456ull;  // 256 MiB
inline constexpr uint32_t NARO_LIB_ANIM_MAX_FRAMES     = 1000;
inline constexpr uint32_t NARO_LIB_ANIM_MAX_SIDE       = 16384;
// Grid thumbnails keep this many mip levels; shared sheets are at most this wide and high.
inline constexpr size_t   NARO_LIB_ANIM_GRID_LEVELS = 3;
inline constexpr uint32_t NARO_LIB_ANIM_SHEET_MAX   = 4096;
inline constexpr float    NARO_LIB_ANIM_BC_THRESHOLD = 0.5f;

// The ".anim" cache file: "OVAN", version, frame count N (2..NARO_LIB_ANIM_MAX_FRAMES),
// a reserved word (0), N durations in µs, then a DDS of one 2-D array of N slices.  All
// little-endian.  The file is 16 bytes to 1 GiB.
inline constexpr uint32_t NARO_LIB_ANIM_CACHE_VERSION   = 2;
inline constexpr size_t   NARO_LIB_ANIM_CACHE_HEADER    = 16;
inline constexpr uint64_t NARO_LIB_ANIM_CACHE_MAX_BYTES = 1073741824ull;

// An animated file read into memory.  The APNG part is filled for APNG only.
struct animated_image_file_s
{
  std::vector<uint8_t> data;
  apng_info_s          apng;
  bool                 isGIF      = false;
  bool                 isWebP     = false;  // neither: APNG
  uint32_t             width      = 0;
  uint32_t             height     = 0;
  uint32_t             frameCount = 0;
};

// Reads and checks an animated file (NARO_LIB_ANIM_FILE_* bytes, 2 to
// NARO_LIB_ANIM_MAX_FRAMES frames, sides 1 to NARO_LIB_ANIM_MAX_SIDE); false otherwise,
// with a warning line for too many frames.  Nothing is decoded.
bool _OpenAnimatedImage      (const std::wstring& path, animated_image_file_s& file);
// The same over bytes already in memory (moved into the record).
bool _OpenAnimatedImageBytes (const std::wstring& path, std::vector<uint8_t>&& bytes, animated_image_file_s& file);

// The size the frames are kept at: the small cover's box while the tab draws small covers
// (never larger than the file), shrunk so that frames x pixels x bytesPerPixel fits
// NARO_LIB_ANIM_BUDGET_BYTES.  False, with a warning line, when that needs less than
// NARO_LIB_ANIM_MIN_SCALE of the file's width.
bool _GetAnimatedCoverSize (const std::wstring& path, uint32_t width, uint32_t height, uint32_t frameCount,
                            double bytesPerPixel, double& outWidth, double& outHeight);

// Hands every frame's canvas to callback with the reader of the file's kind; the number
// delivered, or -1.
int  _DecodeAnimatedFrames (const animated_image_file_s& file, const OV_FrameCallback& callback);

// One texture per frame at the fitted size, with each frame's duration in µs.  False with
// both vectors empty on any failure; an abandon through keepGoing logs nothing.
bool LoadAnimatedLibraryTexture (const std::wstring& path, std::vector<library_texture_s>& textures,
                                 std::vector<uint32_t>& durations, const std::function<bool ()>& keepGoing);

// One frame of a thumbnail: shrunk to cover the box (sides multiples of 4), levels mip
// levels (0: the full chain), compressed to format (BC1 or BC3).
bool _ProcessAnimatedFrame (const DirectX::ScratchImage& canvas, float boxW, float boxH, size_t levels,
                            DXGI_FORMAT format, DirectX::ScratchImage& out);

// Decodes on the calling thread and has threads workers (none when 1) shrink and compress
// the frames into one 2-D array.  Frame 0 picks BC3 when any pixel is not opaque, else BC1,
// and sets the budget test: frames x frame 0's bytes above budget sets tooLarge and fails.
// The workers end when the build ends or NARO_ExitRequested is set.
bool _BuildAnimatedThumbnail (const std::wstring& path, float boxW, float boxH, uint64_t budget,
                              DirectX::ScratchImage& image, std::vector<uint32_t>& durations, bool& tooLarge,
                              const std::function<bool ()>& keepGoing, size_t mipLevels, int threads,
                              bool background);

// Worker threads for a build on a machine of this many logical processors: grid thumbnails
// an eighth (1..2), compressed covers a quarter (1..4).
int  NARO_Lib_AnimThreadCount (unsigned cpus, bool compressedCover);

// Where frame k of a run of frames of width x height goes among shared sheets.
struct anim_sheet_slot_s
{
  uint32_t sheet       = 0;
  uint32_t column      = 0;
  uint32_t row         = 0;
  uint32_t sheetWidth  = 0;
  uint32_t sheetHeight = 0;
  float    uv0 [2]     = { 0, 0 };  // half a texel inside the frame's rectangle
  float    uv1 [2]     = { 1, 1 };
};
// Whether frames of this format and size may share sheets.
bool NARO_Lib_AnimSheetsFit (DXGI_FORMAT format, size_t width, size_t height);
// The slots of frames frames (empty when a side is 0).
std::vector<anim_sheet_slot_s> NARO_Lib_AnimSheetSlots (uint32_t width, uint32_t height, uint32_t frames);

// Loads the thumbnail from request.cachePath (when useCache) or builds it (saving the
// cache), then makes textures: shared sheets when useShared allows it, else one texture
// per frame.  outBytes is what the textures take; tooLarge is set when that or the build
// is over budget.
bool LoadAnimatedLibraryThumbnail (const std::wstring& path, const library_thumbnail_params_s& request, bool useCache,
                                   uint64_t budget, bool useShared, std::vector<library_texture_s>& textures,
                                   std::vector<uint32_t>& durations, uint64_t& outBytes, bool& tooLarge);

// The ".anim" form in memory and on disk (written through path + ".tmp").  The readers
// check every size against the bytes present before allocating; false leaves nothing, and
// a file that exists but is refused is logged with the reason (it is then rebuilt).
bool _SerializeAnimatedThumbnailCache (const DirectX::ScratchImage& image, const std::vector<uint32_t>& durations,
                                       std::vector<uint8_t>& bytes);
// reason (when given) receives why a file was refused.
bool _ParseAnimatedThumbnailCache     (const uint8_t* data, size_t size, DirectX::ScratchImage& image,
                                       std::vector<uint32_t>& durations, const char** reason = nullptr);
bool _SaveAnimatedThumbnailCache      (const std::wstring& path, const DirectX::ScratchImage& image,
                                       const std::vector<uint32_t>& durations);
bool _LoadAnimatedThumbnailCache      (const std::wstring& path, DirectX::ScratchImage& image,
                                       std::vector<uint32_t>& durations);

// The most frames that waited in a build's queue at once (since the last reset), and how
// many pool workers run now.
size_t   NARO_Lib_AnimQueuePeak     (bool reset);
uint32_t NARO_Lib_AnimPoolWorkers   (void);
// How many animated files have had their frames decoded since the process started.
uint32_t NARO_Lib_AnimDecodes       (void);
