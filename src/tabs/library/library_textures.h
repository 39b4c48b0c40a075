// Library textures: artwork files into mip-chained textures on the UI's device, grid
// thumbnails (a cover shrunk to the grid's box, three levels, BC7) and their DDS cache.
//
//   FastTextureLoading (ov_image_load.h) .. the still decoders: WebP, stb_image, WIC
//   LoadLibraryTextureEx (library_cover.h)  the file choice, the broken-download fallback,
//                                           the small cover, thumbnails, the texture
//   LoadLibraryTexture ..................... the same into a record slot (icon reloads)
//   _CreateLibraryTexture .................. mip chain (straight alpha kept) and the view
//   _ResizeToCover, _MakeThumbnailImage .... thumbnail pixel steps (no device calls)
//   _CompressBC7OnGPU, _GetGPUBC7Device .... the GPU encoder, one device per process
//   _LoadCachedThumbnail ................... a DDS cache file back into a texture
//
// The pixel steps take and return images only, so tests feed them directly; the device
// and the system are reached through naro_texture_platform_s.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "tabs/library/library_cover.h"
#include "utility/ov_image/ov_image.h"

// The small cover's box, and the aspect ratio that decides which side fills it.
inline constexpr float NARO_LIB_SMALL_COVER_W      = 220.0f;
inline constexpr float NARO_LIB_SMALL_COVER_H      = 330.0f;
inline constexpr float NARO_LIB_SMALL_COVER_ASPECT = 0.6666667f;
// The framework's small box art is shrunk to the small cover's box.
inline constexpr const wchar_t* NARO_LIB_SMALL_BOXART_NAME = L"ov_boxart_small.png";
// The library tab draws covers at the small size (set by the tab, read by the loaders).
extern std::atomic<bool> NARO_Lib_SmallCoverLayout;
// At most this many decode attempts in one load (each broken download gives way once).
inline constexpr int   NARO_LIB_TEXTURE_ATTEMPTS   = 3;
// The device waits: 10 ms while there is no device, 5 ms during an exchange.
inline constexpr DWORD NARO_LIB_DEVICE_WAIT_MS          = 10;
inline constexpr DWORD NARO_LIB_DEVICE_EXCHANGE_WAIT_MS = 5;
// Thumbnails: three levels; BC7 with this alpha threshold; the CPU encoder's throttle.
inline constexpr size_t   NARO_LIB_THUMBNAIL_LEVELS       = 3;
inline constexpr float    NARO_LIB_BC7_ALPHA_THRESHOLD    = 0.5f;
inline constexpr float    NARO_LIB_BC7_GPU_ALPHA_WEIGHT   = 1.0f;
inline constexpr LONG     NARO_LIB_CPU_ENCODER_MAX_COUNT  = 64;
inline constexpr int      NARO_LIB_GPU_DEVICE_ATTEMPTS    = 3;
// The software adapter: no GPU encoder on it.
inline constexpr UINT     NARO_LIB_WARP_VENDOR_ID = 0x1414;
inline constexpr UINT     NARO_LIB_WARP_DEVICE_ID = 0x8C;

// What the texture code asks of the system (null members: the real call).
struct naro_texture_platform_s
{
  // A reference of the caller's own on the UI's device, or null while there is none.
  ID3D11Device* (*acquireDevice) (void);
  // The number of logical processors (the CPU encoder's throttle).
  unsigned      (*cpuCount) (void);
  // The adapter behind the UI's device: false when there is none.
  bool          (*adapterOf) (ID3D11Device* device, DXGI_ADAPTER_DESC* desc, IDXGIAdapter** adapter);
  // D3D11CreateDevice on the adapter with the given levels (the system's, then the
  // fallback through NARO_Util_D3D11CreateDevice when the first answers E_INVALIDARG).
  HRESULT       (*createDevice) (IDXGIAdapter* adapter, const D3D_FEATURE_LEVEL* levels, UINT count,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* level, bool fallback);
  // The GPU compression step.
  HRESULT       (*gpuCompress) (ID3D11Device* device, const DirectX::Image* images, size_t count,
                                const DirectX::TexMetadata& metadata, DirectX::ScratchImage& out);
  // The CPU encoder's BC7 step over the whole mip chain (null: the system's).
  HRESULT       (*cpuCompress) (const DirectX::Image* images, size_t count, const DirectX::TexMetadata& metadata,
                                DirectX::ScratchImage& out);
};
void NARO_LibTextures_SetPlatform (const naro_texture_platform_s* platform);  // null: the system

// The box the small cover covers, for an image of this size: {width, height}, each at least 1.
void NARO_Lib_SmallCoverSize (size_t width, size_t height, size_t& outWidth, size_t& outHeight);
// The size a thumbnail is made at to cover the box: {width, height}, each at least 1, sides
// rounded up to multiples of 4 when asked.
void NARO_Lib_ThumbnailSize (size_t width, size_t height, float boxW, float boxH, bool roundTo4,
                             size_t& outWidth, size_t& outHeight);
// The CPU encoder's throttle for this many logical processors: a quarter, 2 to 8.
LONG NARO_Lib_CpuEncoderCount (unsigned cpus);
// Whether a failed cover file is a download the launcher may delete: its name (lower case)
// begins "cover-original." (and is at least 15 characters), or is "cover-pcgw.png" or
// "cover-igdb.jpg", and its folder is the asset folder.
bool NARO_Lib_IsDeletableDownload (const std::wstring& path, const std::wstring& assetsFolder);

// Replaces the slot's view by the file's texture (or none), handing the old view to the
// release queue; size receives the pixel size.  For an icon of a record, the record's icon
// slot takes the file's custom and managed flags.
void LoadLibraryTexture (int kind, uint32_t appId, app_record_s::texture_slot_s& slot, const std::wstring& name,
                         float size [2], app_record_s* record);

bool _CreateLibraryTexture     (DirectX::TexMetadata& metadata, DirectX::ScratchImage& image, library_texture_s& texture);
bool _CreateTextureFromImages  (const DirectX::TexMetadata& metadata, const DirectX::Image* images, size_t count,
                                library_texture_s& texture);
// The mip chain _CreateLibraryTexture uploads: every level, straight alpha kept (a
// premultiplied copy only serves the averaging when some alpha is below opaque).
bool _BuildLibraryMips         (DirectX::TexMetadata& metadata, DirectX::ScratchImage& image);
bool _ResizeToCover            (DirectX::TexMetadata& metadata, const DirectX::ScratchImage*& current,
                                DirectX::ScratchImage& target, float boxW, float boxH, bool roundTo4);
bool _MakeThumbnailImage       (DirectX::TexMetadata& metadata, const DirectX::ScratchImage*& current,
                                DirectX::ScratchImage& target);
bool _CompressBC7OnGPU         (const DirectX::ScratchImage& source, DirectX::ScratchImage& target);
bool _LoadCachedThumbnail      (const std::wstring& path, library_texture_s& texture, const library_thumbnail_params_s* params);

// How many CPU compressions run now, and the most that ran at once (since the last reset).
int  NARO_Lib_CpuEncodersRunning (void);
int  NARO_Lib_CpuEncodersPeak    (bool reset);
// Forgets the GPU encoder (device, attempts, CPU-only decision) and the throttle, as at start.
void NARO_Lib_ResetEncoders      (void);
