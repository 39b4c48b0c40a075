// pela_decode: one file into one image record with a Direct3D 11 texture.
//
// PELA_Image_Decode sniffs the format by its first bytes, runs one of the decoders (WIC,
// DDS, PNG, JPEG XL, OpenEXR refusal, Radiance, Ultra HDR, AVIF, WebP, Photoshop), brings
// SDR pixels whose colours are not sRGB and PQ/HLG pixels into scRGB, turns the image
// upright, measures the light of HDR and wide-gamut images and uploads the texture; on
// request it makes a scaled-down copy as well.  It runs on a worker thread and never
// touches the UI: what the user must see is appended to the toast list.
//
// Files of more than PELA_DECODE_MAX_FILE_BYTES are refused before anything is read.
#pragma once

#include "pela_image.h"

#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_image/ov_image_wic.h"

#include <d3d11.h>

#include <cstdint>
#include <vector>

// True when image holds a texture (or an animation).  thumbnail may be null.
bool PELA_Image_Decode (const PELA_DecodeRequest& request, image_s& image, std::vector<ImGuiToast>& toasts,
                        image_s* thumbnail);

// True when the texels of a decoded picture hold linear light: the decoder turns pictures
// of 16 bits or more per channel (and float ones) into linear light itself, once, where
// 8-bit pictures keep their sRGB-encoded values for the image shader to decode.  DDS
// textures are drawn as stored and never count.
bool PELA_Image_HoldsLinearLight (const image_s& image);

// The system facts the decoder asks for (a seam: tests feed sizes and devices).
struct PELA_DecodeSource_s
{
  // The size of an open file; false when it cannot be read.
  bool          (*fileSize) (HANDLE file, uint64_t* size);
  // A counted reference to the device, waiting until the render thread has made it; null
  // when the shell quits first.
  ID3D11Device* (*device)   (void);
};
void PELA_SetDecodeSource (const PELA_DecodeSource_s* source);  // null: the system's

// The still decoder's WIC decode of the file's bytes, in DirectX::LoadFromWICMemory's form
// (a seam: Wine decodes no JPEG XR, so tests hand in the pixels such a file gives).
using PELA_WICLoad_pfn = HRESULT (*) (const void* data, size_t size, DirectX::WIC_FLAGS flags, DirectX::TexMetadata* meta,
                                      DirectX::ScratchImage& out, std::function<void (IWICMetadataQueryReader*)> reader);
void PELA_SetWICLoad (PELA_WICLoad_pfn load);  // null: the system's
const PELA_DecodeSource_s& PELA_DecodeSource (void);             // the one in force
