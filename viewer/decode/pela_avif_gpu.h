// pela_avif_gpu: AVIF frames converted from YUV to RGBA on the GPU.  The streaming thread
// uploads a frame's planes and its constants and makes the output texture
// (_UploadAVIFFrame; resource creation is free-threaded); the GUI thread dispatches the
// conversion on the immediate context before the frame is first drawn (_ConvertYUVFrames).
//
// The conversion is one draw per frame: a triangle covering the output texture, bound as
// the render target, and a pixel stage that converts each pixel (the build's HLSL compiler
// makes no compute shaders).  Slots: planes t0-t3, constants b0, output o0.  Chroma is
// filtered in the pixel stage from four loads (a sampler may filter 8-bit planes at 8
// bits), so the results are the CPU formula's on every device; the constants' size
// carries the chroma plane's size in its last two words.
// The immediate context's state that the draw touches is put back afterwards.
//
// The shaders (a vertex stage, an SDR and an HDR pixel stage) are kept per device.  The loader asks
// for them (PELA_AVIF_GPUShadersFor) before it chooses the GPU path, so a device that
// cannot make them converts on the CPU from the first frame on; a later device that cannot
// make them hands back the views of the frames that were waiting, which the caller takes
// out of its frames so that no unconverted texture is ever drawn.
//
// Index:
//   avif_gpu_job_s ............ one frame's conversion waiting for the GUI thread
//   _UploadAVIFFrame .......... planes, constants and output of one frame (any thread)
//   _ConvertYUVFrames ......... draws and empties the list (GUI thread)
//   PELA_AVIF_GPUShadersFor ... the device's shaders, made once per device
//   PELA_AVIF_ShaderBytecode .. the embedded compiled shaders
#pragma once

#include <d3d11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct avifImage;

// Every non-null member holds one reference; Free hands them to NARO_ResourcesToFree.
struct avif_gpu_job_s
{
  ID3D11ShaderResourceView*  planes [4] = { };  // Y, U, V, alpha (U, V, alpha may be null)
  ID3D11Buffer*              constants  = nullptr;
  ID3D11RenderTargetView*    output     = nullptr;
  ID3D11ShaderResourceView*  view       = nullptr;  // the frame's texture: not owned here
  uint32_t                   width  = 0;
  uint32_t                   height = 0;
  bool                       hdr    = false;

  void Free (void);
};

#if PELA_HAVE_AVIF_INTERFACE
// Prepares the conversion of one frame: frame gets the output texture's view (one
// reference, sampled as sRGB for SDR, half floats for HDR), job the rest.  False when the
// constants are refused or a creation fails (nothing is left made then).
bool _UploadAVIFFrame (ID3D11Device* device, const avifImage& frame, avif_gpu_job_s& job,
                       ID3D11ShaderResourceView** view, bool hdr, uint8_t primaries, bool hlg);
#endif

// Dispatches every job on the immediate context of its device and hands every job
// resource to NARO_ResourcesToFree; the list is emptied.  When the shaders cannot be made
// for that device nothing is dispatched and the jobs' frame views are appended to
// unconverted (when given).
void _ConvertYUVFrames (std::vector<avif_gpu_job_s>& jobs, std::vector<ID3D11ShaderResourceView*>* unconverted = nullptr);

// True when the device can convert on the GPU: feature level 11_0 or above and the three
// shaders made (made on the first question for a device; a failure is
// logged once per device).
bool PELA_AVIF_GPUShadersFor (ID3D11Device* device);
// Lets go of the kept shaders and their device (before the device is cleaned up).
void PELA_AVIF_ReleaseGPUShaders (void);
// Tests: every later creation of the shaders fails while set.
void PELA_AVIF_FailShaderCreation (bool fail);

// The embedded bytecode: 0 the vertex stage, 1 the SDR pixel stage, 2 the HDR one.
const void* PELA_AVIF_ShaderBytecode (int which, size_t* size);
