// AVIF frames from YUV to RGBA on the GPU (see pela_avif_gpu.h).
#include "pela_avif_gpu.h"

#include "pela_avif.h"
#include "pela_hdr_transfer.h"

#include "utility/ov_image/ov_image_d3d11.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_process_state.h"

#include <pela_avif_shaders.h>

#include <atomic>
#include <mutex>

namespace
{
  // Hands the reference to NARO_ResourcesToFree instead of releasing it here, which is how it
  // differs from _Drop. Null is skipped, so a partly built job can pass all its slots through.
  void _Free (IUnknown* object)
  {
    if (object != nullptr)
      NARO_ResourcesToFree.push (object);
  }

  // Releases at once and nulls the caller's pointer, so dropping the same slot twice does nothing
  // the second time.
  template <class T>
  void _Drop (T*& object)
  {
    if (object != nullptr)
      object->Release ();
    object = nullptr;
  }

  // Read only while shaders are being made. Setting it does not affect a device whose shaders are
  // already remembered until PELA_AVIF_ReleaseGPUShaders or another device forces a new attempt.
  std::atomic<bool> s_failCreation { false };

  // The shaders of one device.  The device is held so that another device made at the same
  // address is never taken for it.
  struct gpu_shaders_s
  {
    std::mutex           lock;
    ID3D11Device*       device  = nullptr;
    ID3D11VertexShader* cover   = nullptr;
    ID3D11PixelShader*  sdr     = nullptr;
    ID3D11PixelShader*  hdr     = nullptr;
    // False also for a remembered device that is too old or whose creation failed; device together
    // with this flag records the negative answer.
    bool                usable  = false;

    // Leaves device in place, so a failed creation stays remembered for that device.
    void DropShaders (void)
    {
      _Drop (cover);
      _Drop (sdr);
      _Drop (hdr);
      usable = false;
    }
    void Drop (void)
    {
      DropShaders ();
      _Drop (device);
    }
  };

  gpu_shaders_s& _Shaders (void)
  {
    static gpu_shaders_s shaders;
    return shaders;
  }

  // With lock held: the shaders of device, made when it is not the remembered one.
  bool _ShadersForLocked (gpu_shaders_s& s, ID3D11Device* device)
  {
    // The remembered answer is returned even when it is a failure, so a failing device is neither
    // retried nor logged again for every batch.
    if (device == s.device)
      return s.usable;
    s.Drop ();
    s.device = device;
    device->AddRef ();
    if (device->GetFeatureLevel () < D3D_FEATURE_LEVEL_11_0)
      return false;   // the CPU converts, nothing to report
    // The chain stops at the first failure. Shaders made before it are already stored in s, and
    // DropShaders below releases them.
    const bool made =
      ! s_failCreation.load () &&
      SUCCEEDED (device->CreateVertexShader (PELA_AVIF_VertexShaderBytecode, sizeof (PELA_AVIF_VertexShaderBytecode), nullptr,
                                             &s.cover)) &&
      SUCCEEDED (device->CreatePixelShader (PELA_AVIF_SDRShaderBytecode, sizeof (PELA_AVIF_SDRShaderBytecode), nullptr, &s.sdr)) &&
      SUCCEEDED (device->CreatePixelShader (PELA_AVIF_HDRShaderBytecode, sizeof (PELA_AVIF_HDRShaderBytecode), nullptr, &s.hdr));
    if (! made)
    {
      s.DropShaders ();
      LOG_ERROR << "[Image Processing] Could not create the shader making AVIF frames RGBA";
      return false;
    }
    s.usable = true;
    return true;
  }
}

// Gives up the references the job owns. The view is only forgotten, because its reference belongs
// to whoever received it from _UploadAVIFFrame. Every pointer ends null, so a second call is
// harmless.
void avif_gpu_job_s::Free (void)
{
  for (ID3D11ShaderResourceView*& plane : planes)
  {
    _Free (plane);
    plane = nullptr;
  }
  _Free (constants);
  _Free (output);
  constants = nullptr;
  output    = nullptr;
  view      = nullptr;
}

bool PELA_AVIF_GPUShadersFor (ID3D11Device* device)
{
  if (device == nullptr)
    return false;
  gpu_shaders_s&              s = _Shaders ();
  std::lock_guard<std::mutex> hold (s.lock);
  return _ShadersForLocked (s, device);
}

void PELA_AVIF_ReleaseGPUShaders (void)
{
  gpu_shaders_s&              s = _Shaders ();
  std::lock_guard<std::mutex> hold (s.lock);
  s.Drop ();
}

void PELA_AVIF_FailShaderCreation (bool fail)
{
  s_failCreation = fail;
}

// 0 selects the vertex shader, 1 the SDR pixel shader and any other value the HDR one. size may be
// null.
const void* PELA_AVIF_ShaderBytecode (int which, size_t* size)
{
  const void* code  = which == 0 ? PELA_AVIF_VertexShaderBytecode : which == 1 ? PELA_AVIF_SDRShaderBytecode
                                                                               : PELA_AVIF_HDRShaderBytecode;
  const size_t bytes = which == 0 ? sizeof (PELA_AVIF_VertexShaderBytecode)
                     : which == 1 ? sizeof (PELA_AVIF_SDRShaderBytecode) : sizeof (PELA_AVIF_HDRShaderBytecode);
  if (size != nullptr)
    *size = bytes;
  return code;
}

namespace
{
  // The immediate context's state the conversion draws with, kept and put back.
  struct context_state_s
  {
    // Borrowed without AddRef, so the context has to outlive this object.
    ID3D11DeviceContext*      context = nullptr;
    D3D11_PRIMITIVE_TOPOLOGY  topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ID3D11InputLayout*        layout = nullptr;
    ID3D11VertexShader*       vs = nullptr;
    ID3D11PixelShader*        ps = nullptr;
    ID3D11GeometryShader*     gs = nullptr;
    ID3D11ShaderResourceView* views [4] = { };
    ID3D11Buffer*             constants = nullptr;
    ID3D11RasterizerState*    rasterizer = nullptr;
    ID3D11BlendState*         blend = nullptr;
    float                     blendFactor [4] = { };
    UINT                      sampleMask = 0;
    ID3D11DepthStencilState*  depth = nullptr;
    UINT                      stencilRef = 0;
    ID3D11RenderTargetView*   targets [D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = { };
    ID3D11DepthStencilView*   depthView = nullptr;
    D3D11_VIEWPORT            viewports [D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = { };
    // In and out: it starts as the capacity of viewports, and RSGetViewports replaces it with the
    // number actually bound, which the destructor passes back.
    UINT                      viewportCount = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;

    // Each getter that returns an object adds a reference to it, which keeps the caller's bindings
    // alive while the conversion replaces them. Only the four pixel shader views and the one
    // constant buffer slot that the conversion overwrites are kept.
    explicit context_state_s (ID3D11DeviceContext* c) : context (c)
    {
      c->IAGetPrimitiveTopology (&topology);
      c->IAGetInputLayout (&layout);
      c->VSGetShader (&vs, nullptr, nullptr);
      c->PSGetShader (&ps, nullptr, nullptr);
      c->GSGetShader (&gs, nullptr, nullptr);
      c->PSGetShaderResources (0, 4, views);
      c->PSGetConstantBuffers (0, 1, &constants);
      c->RSGetState (&rasterizer);
      c->OMGetBlendState (&blend, blendFactor, &sampleMask);
      c->OMGetDepthStencilState (&depth, &stencilRef);
      c->OMGetRenderTargets (D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, targets, &depthView);
      c->RSGetViewports (&viewportCount, viewports);
    }
    // Binds everything again before dropping the references taken by the constructor, so the
    // context holds its own reference to each object by the time ours goes.
    ~context_state_s (void)
    {
      context->IASetPrimitiveTopology (topology);
      context->IASetInputLayout (layout);
      context->VSSetShader (vs, nullptr, 0);
      context->PSSetShader (ps, nullptr, 0);
      context->GSSetShader (gs, nullptr, 0);
      context->PSSetShaderResources (0, 4, views);
      context->PSSetConstantBuffers (0, 1, &constants);
      context->RSSetState (rasterizer);
      context->OMSetBlendState (blend, blendFactor, sampleMask);
      context->OMSetDepthStencilState (depth, stencilRef);
      context->OMSetRenderTargets (D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, targets, depthView);
      context->RSSetViewports (viewportCount, viewports);
      _Drop (layout); _Drop (vs); _Drop (ps); _Drop (gs);
      for (ID3D11ShaderResourceView*& v : views)
        _Drop (v);
      _Drop (constants); _Drop (rasterizer); _Drop (blend); _Drop (depth);
      for (ID3D11RenderTargetView*& t : targets)
        _Drop (t);
      _Drop (depthView);
    }
    // A copy would restore the state twice and release each reference twice.
    context_state_s (const context_state_s&) = delete;
    context_state_s& operator= (const context_state_s&) = delete;
  };
}

// Draws every job into its output, or reports the views left undrawn when there is no device or no
// usable shaders. Either way the jobs are freed and the list is emptied, so a batch is never tried
// twice.
void _ConvertYUVFrames (std::vector<avif_gpu_job_s>& jobs, std::vector<ID3D11ShaderResourceView*>* unconverted)
{
  if (jobs.empty ())
    return;
  ID3D11Device* device = nullptr;
  // The first job's output decides the device for the whole batch, so all jobs must come from one
  // device. GetDevice adds a reference, released near the end.
  if (jobs [0].output != nullptr)
    jobs [0].output->GetDevice (&device);
  gpu_shaders_s&              s = _Shaders ();
  // Held through the drawing, so PELA_AVIF_ReleaseGPUShaders on another thread cannot release the
  // shaders in the middle of a batch.
  std::lock_guard<std::mutex> hold (s.lock);
  if (device != nullptr && _ShadersForLocked (s, device))
  {
    ID3D11DeviceContext* context = nullptr;
    device->GetImmediateContext (&context);
    {
      // The inner scope makes the destructor put the state back before the context is released.
      const context_state_s kept (context);
      ID3D11RenderTargetView* noTargets [D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = { };
      context->OMSetRenderTargets (D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, noTargets, nullptr);
      context->IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      // No vertex data is bound: the three vertices of each Draw come from the vertex shader
      // alone.
      context->IASetInputLayout (nullptr);
      context->VSSetShader (s.cover, nullptr, 0);
      context->GSSetShader (nullptr, nullptr, 0);
      context->RSSetState (nullptr);
      // Null selects the default state without blending, so the pixel shader's colour and alpha
      // replace what the target held.
      context->OMSetBlendState (nullptr, nullptr, 0xFFFFFFFFu);
      context->OMSetDepthStencilState (nullptr, 0);
      for (const avif_gpu_job_s& job : jobs)
      {
        // The viewport matches the frame, so each output pixel corresponds to one frame pixel.
        const D3D11_VIEWPORT viewport = { 0.0f, 0.0f, float (job.width), float (job.height), 0.0f, 1.0f };
        context->RSSetViewports (1, &viewport);
        context->OMSetRenderTargets (1, &job.output, nullptr);
        // Chosen for each job, so one batch may mix SDR and HDR frames.
        context->PSSetShader (job.hdr ? s.hdr : s.sdr, nullptr, 0);
        context->PSSetShaderResources (0, 4, job.planes);
        context->PSSetConstantBuffers (0, 1, &job.constants);
        context->Draw (3, 0);
      }
      // Nothing of a job stays bound before the state is put back.
      ID3D11ShaderResourceView* noViews [4] = { };
      context->PSSetShaderResources (0, 4, noViews);
      // The destructor restores shader views before render targets. If a job's output were still
      // bound as a target then, Direct3D would put null in place of a restored view of the same
      // texture.
      context->OMSetRenderTargets (D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, noTargets, nullptr);
    }
    context->Release ();
  }
  else if (unconverted != nullptr)
  {
    // Must run before Free, which nulls view. The pointers are passed on without an added
    // reference.
    for (const avif_gpu_job_s& job : jobs)
      if (job.view != nullptr)
        unconverted->push_back (job.view);
  }
  if (device != nullptr)
    device->Release ();
  for (avif_gpu_job_s& job : jobs)
    job.Free ();
  jobs.clear ();
}

#if PELA_HAVE_AVIF_INTERFACE
namespace
{
  // Makes an immutable texture from one plane and returns its view, or null on failure or empty
  // input. Creation copies the pixels, so the frame need not outlive the call. rowBytes is the
  // source stride and may exceed the visible row.
  ID3D11ShaderResourceView* _Plane (ID3D11Device* device, const uint8_t* data, uint32_t rowBytes, uint32_t w, uint32_t h,
                                    bool wide)
  {
    if (data == nullptr || w == 0 || h == 0)
      return nullptr;
    D3D11_TEXTURE2D_DESC desc = { };
    desc.Width            = w;
    desc.Height           = h;
    desc.MipLevels        = 1;
    desc.ArraySize        = 1;
    // UNORM reads divide by 255 or 65,535, the S that _YUVPixelToRGB expects. A 10-bit 1023 is
    // therefore read as about 0.0156, and the range scale in the constants brings it back up.
    desc.Format           = wide ? DXGI_FORMAT_R16_UNORM : DXGI_FORMAT_R8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage            = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags        = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA init = { data, rowBytes, 0 };
    ID3D11Texture2D* texture = nullptr;
    if (FAILED (device->CreateTexture2D (&desc, &init, &texture)))
      return nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    if (FAILED (device->CreateShaderResourceView (texture, nullptr, &view)))
      view = nullptr;
    // The view keeps its own reference to the texture, so this one is no longer needed.
    texture->Release ();
    return view;
  }
}

// Uploads the planes and constants and creates an output that holds no picture until
// _ConvertYUVFrames draws the job. On success the caller owns the one reference in *view, and
// job.view merely borrows it; on failure *view is null and the job is emptied.
bool _UploadAVIFFrame (ID3D11Device* device, const avifImage& frame, avif_gpu_job_s& job,
                       ID3D11ShaderResourceView** view, bool hdr, uint8_t primaries, bool hlg)
{
  job  = avif_gpu_job_s ();
  *view = nullptr;
  avif_yuv_constants_s k;
  if (device == nullptr || ! _GetYUVConstants (frame, k))
    return false;
  if (hdr)
  {
    // SDR frames skip this and keep zeros here. In the matrix copy, p.to_scrgb [0][2], blue's
    // share of red, lands in k.to_scrgb [2][0].
    const pela_transfer_params_s p = _GetTransferParams (primaries, hlg);
    k.hdr [0] = hlg ? 1.0f : 0.0f;
    for (int c = 0; c < 3; ++c)
      k.hdr [1 + c] = p.luma [c];
    // The buffer's row k is input channel k's share of each output.
    for (int in = 0; in < 3; ++in)
      for (int out = 0; out < 3; ++out)
        k.to_scrgb [in][out] = p.to_scrgb [out][in];
  }
  const uint32_t w = frame.width, h = frame.height;
  const bool     wide       = frame.depth > 8;
  const bool     monochrome = frame.yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
  // Halved sizes round up so an odd last column or row keeps its chroma sample: a 5 x 3 frame has
  // 3 x 2 chroma in 4:2:0, 3 x 3 in 4:2:2 and 5 x 3 in 4:4:4.
  const uint32_t cw = frame.yuvFormat == AVIF_PIXEL_FORMAT_YUV444 ? w : (w + 1) / 2;
  const uint32_t ch = frame.yuvFormat == AVIF_PIXEL_FORMAT_YUV420 ? (h + 1) / 2 : h;
  // The pixel stage samples chroma itself and takes the plane's size from here.
  k.size [2] = cw;
  k.size [3] = ch;

  bool ok = (job.planes [0] = _Plane (device, frame.yuvPlanes [0], frame.yuvRowBytes [0], w, h, wide)) != nullptr;
  // A monochrome frame leaves slots 1 and 2 null, and a frame without alpha leaves slot 3 null.
  // The constants carry flags for both cases.
  if (ok && ! monochrome)
    ok = (job.planes [1] = _Plane (device, frame.yuvPlanes [1], frame.yuvRowBytes [1], cw, ch, wide)) != nullptr &&
         (job.planes [2] = _Plane (device, frame.yuvPlanes [2], frame.yuvRowBytes [2], cw, ch, wide)) != nullptr;
  if (ok && frame.alphaPlane != nullptr)
    ok = (job.planes [3] = _Plane (device, frame.alphaPlane, frame.alphaRowBytes, w, h, wide)) != nullptr;
  if (ok)
  {
    D3D11_BUFFER_DESC desc = { };
    desc.ByteWidth = sizeof (avif_yuv_constants_s);
    desc.Usage     = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    const D3D11_SUBRESOURCE_DATA init = { &k, 0, 0 };
    ok = SUCCEEDED (device->CreateBuffer (&desc, &init, &job.constants));
  }
  ID3D11Texture2D* texture = nullptr;
  if (ok)
  {
    D3D11_TEXTURE2D_DESC desc = { };
    desc.Width            = w;
    desc.Height           = h;
    desc.MipLevels        = 1;
    desc.ArraySize        = 1;
    // Typeless storage lets the shader view and the target view each name their own format over
    // the same 8-bit texels.
    desc.Format           = hdr ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_TYPELESS;
    desc.SampleDesc.Count = 1;
    desc.Usage            = D3D11_USAGE_DEFAULT;
    desc.BindFlags        = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    ok = SUCCEEDED (device->CreateTexture2D (&desc, nullptr, &texture));
  }
  if (ok)
  {
    D3D11_SHADER_RESOURCE_VIEW_DESC srv = { };
    srv.Format              = hdr ? DXGI_FORMAT_R16G16B16A16_FLOAT : DirectX::DrawnViewFormat (DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    srv.ViewDimension       = D3D11_SRV_DIMENSION_TEXTURE2D;
    srv.Texture2D.MipLevels = 1;
    // Neither view is sRGB: the pixel stage writes the coded values, and the image shader,
    // which decodes them itself, samples them as written.
    D3D11_RENDER_TARGET_VIEW_DESC rtv = { };
    rtv.Format        = hdr ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM;
    rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    // The shader view is made first, so *view can already be set when the target view fails; the
    // cleanup below has to cover that case.
    ok = SUCCEEDED (device->CreateShaderResourceView (texture, &srv, view)) &&
         SUCCEEDED (device->CreateRenderTargetView (texture, &rtv, &job.output));
  }
  if (texture != nullptr)
    texture->Release ();
  if (! ok)
  {
    job.Free ();
    if (*view != nullptr)
      (*view)->Release ();   // never shown: nobody else holds it
    *view = nullptr;
    return false;
  }
  job.view   = *view;
  job.width  = w;
  job.height = h;
  job.hdr    = hdr;
  return true;
}
#endif
