// Direct3D 11 read-back of the image layer, on a real device.
#include <gtest/gtest.h>

#include "utility/ov_image/ov_image_d3d11.h"

#include <d3d11.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace DirectX;

namespace
{
  // A device that forwards every call to a real one and keeps the textures it creates,
  // so a test can see whether the code under test released them.
  class RecordingDevice final : public ID3D11Device
  {
  public:
    explicit RecordingDevice (ID3D11Device* real) : m_real (real) { }
    std::vector<ID3D11Texture2D*> created;  // one reference each, held for the test

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** out) override
    {
      if (IsEqualGUID (riid, __uuidof (ID3D11Device)) || IsEqualGUID (riid, __uuidof (IUnknown)))
      {
        *out = this;
        AddRef ();
        return S_OK;
      }
      return m_real->QueryInterface (riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef (void) override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release (void) override { return --m_refs; }  // lives on the test's stack

    HRESULT STDMETHODCALLTYPE CreateBuffer (const D3D11_BUFFER_DESC *pDesc, const D3D11_SUBRESOURCE_DATA *pInitialData, ID3D11Buffer **ppBuffer) override { return m_real->CreateBuffer (pDesc, pInitialData, ppBuffer); }
    HRESULT STDMETHODCALLTYPE CreateTexture1D (const D3D11_TEXTURE1D_DESC *pDesc, const D3D11_SUBRESOURCE_DATA *pInitialData, ID3D11Texture1D **ppTexture1D) override { return m_real->CreateTexture1D (pDesc, pInitialData, ppTexture1D); }
    HRESULT STDMETHODCALLTYPE CreateTexture2D (const D3D11_TEXTURE2D_DESC *pDesc, const D3D11_SUBRESOURCE_DATA *pInitialData, ID3D11Texture2D **ppTexture2D) override
    {
      const HRESULT hr = m_real->CreateTexture2D (pDesc, pInitialData, ppTexture2D);
      if (SUCCEEDED (hr) && ppTexture2D != nullptr && *ppTexture2D != nullptr)
      {
        (*ppTexture2D)->AddRef ();
        created.push_back (*ppTexture2D);
      }
      return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D (const D3D11_TEXTURE3D_DESC *pDesc, const D3D11_SUBRESOURCE_DATA *pInitialData, ID3D11Texture3D **ppTexture3D) override { return m_real->CreateTexture3D (pDesc, pInitialData, ppTexture3D); }
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView (ID3D11Resource *pResource, const D3D11_SHADER_RESOURCE_VIEW_DESC *pDesc, ID3D11ShaderResourceView **ppSRView) override { return m_real->CreateShaderResourceView (pResource, pDesc, ppSRView); }
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView (ID3D11Resource *pResource, const D3D11_UNORDERED_ACCESS_VIEW_DESC *pDesc, ID3D11UnorderedAccessView **ppUAView) override { return m_real->CreateUnorderedAccessView (pResource, pDesc, ppUAView); }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView (ID3D11Resource *pResource, const D3D11_RENDER_TARGET_VIEW_DESC *pDesc, ID3D11RenderTargetView **ppRTView) override { return m_real->CreateRenderTargetView (pResource, pDesc, ppRTView); }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView (ID3D11Resource *pResource, const D3D11_DEPTH_STENCIL_VIEW_DESC *pDesc, ID3D11DepthStencilView **ppDepthStencilView) override { return m_real->CreateDepthStencilView (pResource, pDesc, ppDepthStencilView); }
    HRESULT STDMETHODCALLTYPE CreateInputLayout (const D3D11_INPUT_ELEMENT_DESC *pInputElementDescs, UINT NumElements, const void *pShaderBytecodeWithInputSignature, SIZE_T BytecodeLength, ID3D11InputLayout **ppInputLayout) override { return m_real->CreateInputLayout (pInputElementDescs, NumElements, pShaderBytecodeWithInputSignature, BytecodeLength, ppInputLayout); }
    HRESULT STDMETHODCALLTYPE CreateVertexShader (const void *pShaderBytecode, SIZE_T BytecodeLength, ID3D11ClassLinkage *pClassLinkage, ID3D11VertexShader **ppVertexShader) override { return m_real->CreateVertexShader (pShaderBytecode, BytecodeLength, pClassLinkage, ppVertexShader); }
    HRESULT STDMETHODCALLTYPE CreateGeometryShader (const void *pShaderBytecode, SIZE_T BytecodeLength, ID3D11ClassLinkage *pClassLinkage, ID3D11GeometryShader **ppGeometryShader) override { return m_real->CreateGeometryShader (pShaderBytecode, BytecodeLength, pClassLinkage, ppGeometryShader); }
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput (const void *pShaderBytecode, SIZE_T BytecodeLength, const D3D11_SO_DECLARATION_ENTRY *pSODeclaration, UINT NumEntries, const UINT *pBufferStrides, UINT NumStrides, UINT RasterizedStream, ID3D11ClassLinkage *pClassLinkage, ID3D11GeometryShader **ppGeometryShader) override { return m_real->CreateGeometryShaderWithStreamOutput (pShaderBytecode, BytecodeLength, pSODeclaration, NumEntries, pBufferStrides, NumStrides, RasterizedStream, pClassLinkage, ppGeometryShader); }
    HRESULT STDMETHODCALLTYPE CreatePixelShader (const void *pShaderBytecode, SIZE_T BytecodeLength, ID3D11ClassLinkage *pClassLinkage, ID3D11PixelShader **ppPixelShader) override { return m_real->CreatePixelShader (pShaderBytecode, BytecodeLength, pClassLinkage, ppPixelShader); }
    HRESULT STDMETHODCALLTYPE CreateHullShader (const void *pShaderBytecode, SIZE_T BytecodeLength, ID3D11ClassLinkage *pClassLinkage, ID3D11HullShader **ppHullShader) override { return m_real->CreateHullShader (pShaderBytecode, BytecodeLength, pClassLinkage, ppHullShader); }
    HRESULT STDMETHODCALLTYPE CreateDomainShader (const void *pShaderBytecode, SIZE_T BytecodeLength, ID3D11ClassLinkage *pClassLinkage, ID3D11DomainShader **ppDomainShader) override { return m_real->CreateDomainShader (pShaderBytecode, BytecodeLength, pClassLinkage, ppDomainShader); }
    HRESULT STDMETHODCALLTYPE CreateComputeShader (const void *pShaderBytecode, SIZE_T BytecodeLength, ID3D11ClassLinkage *pClassLinkage, ID3D11ComputeShader **ppComputeShader) override { return m_real->CreateComputeShader (pShaderBytecode, BytecodeLength, pClassLinkage, ppComputeShader); }
    HRESULT STDMETHODCALLTYPE CreateClassLinkage (ID3D11ClassLinkage **ppLinkage) override { return m_real->CreateClassLinkage (ppLinkage); }
    HRESULT STDMETHODCALLTYPE CreateBlendState (const D3D11_BLEND_DESC *pBlendStateDesc, ID3D11BlendState **ppBlendState) override { return m_real->CreateBlendState (pBlendStateDesc, ppBlendState); }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState (const D3D11_DEPTH_STENCIL_DESC *pDepthStencilDesc, ID3D11DepthStencilState **ppDepthStencilState) override { return m_real->CreateDepthStencilState (pDepthStencilDesc, ppDepthStencilState); }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState (const D3D11_RASTERIZER_DESC *pRasterizerDesc, ID3D11RasterizerState **ppRasterizerState) override { return m_real->CreateRasterizerState (pRasterizerDesc, ppRasterizerState); }
    HRESULT STDMETHODCALLTYPE CreateSamplerState (const D3D11_SAMPLER_DESC *pSamplerDesc, ID3D11SamplerState **ppSamplerState) override { return m_real->CreateSamplerState (pSamplerDesc, ppSamplerState); }
    HRESULT STDMETHODCALLTYPE CreateQuery (const D3D11_QUERY_DESC *pQueryDesc, ID3D11Query **ppQuery) override { return m_real->CreateQuery (pQueryDesc, ppQuery); }
    HRESULT STDMETHODCALLTYPE CreatePredicate (const D3D11_QUERY_DESC *pPredicateDesc, ID3D11Predicate **ppPredicate) override { return m_real->CreatePredicate (pPredicateDesc, ppPredicate); }
    HRESULT STDMETHODCALLTYPE CreateCounter (const D3D11_COUNTER_DESC *pCounterDesc, ID3D11Counter **ppCounter) override { return m_real->CreateCounter (pCounterDesc, ppCounter); }
    HRESULT STDMETHODCALLTYPE CreateDeferredContext (UINT ContextFlags, ID3D11DeviceContext **ppDeferredContext) override { return m_real->CreateDeferredContext (ContextFlags, ppDeferredContext); }
    HRESULT STDMETHODCALLTYPE OpenSharedResource (HANDLE hResource, REFIID ReturnedInterface, void **ppResource) override { return m_real->OpenSharedResource (hResource, ReturnedInterface, ppResource); }
    HRESULT STDMETHODCALLTYPE CheckFormatSupport (DXGI_FORMAT Format, UINT *pFormatSupport) override { return m_real->CheckFormatSupport (Format, pFormatSupport); }
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels (DXGI_FORMAT Format, UINT SampleCount, UINT *pNumQualityLevels) override { return m_real->CheckMultisampleQualityLevels (Format, SampleCount, pNumQualityLevels); }
    void STDMETHODCALLTYPE CheckCounterInfo (D3D11_COUNTER_INFO *pCounterInfo) override { m_real->CheckCounterInfo (pCounterInfo); }
    HRESULT STDMETHODCALLTYPE CheckCounter (const D3D11_COUNTER_DESC *pDesc, D3D11_COUNTER_TYPE *pType, UINT *pActiveCounters, LPSTR szName, UINT *pNameLength, LPSTR szUnits, UINT *pUnitsLength, LPSTR szDescription, UINT *pDescriptionLength) override { return m_real->CheckCounter (pDesc, pType, pActiveCounters, szName, pNameLength, szUnits, pUnitsLength, szDescription, pDescriptionLength); }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport (D3D11_FEATURE Feature, void *pFeatureSupportData, UINT FeatureSupportDataSize) override { return m_real->CheckFeatureSupport (Feature, pFeatureSupportData, FeatureSupportDataSize); }
    HRESULT STDMETHODCALLTYPE GetPrivateData (REFGUID guid, UINT *pDataSize, void *pData) override { return m_real->GetPrivateData (guid, pDataSize, pData); }
    HRESULT STDMETHODCALLTYPE SetPrivateData (REFGUID guid, UINT DataSize, const void *pData) override { return m_real->SetPrivateData (guid, DataSize, pData); }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface (REFGUID guid, const IUnknown *pData) override { return m_real->SetPrivateDataInterface (guid, pData); }
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel () override { return m_real->GetFeatureLevel (); }
    UINT STDMETHODCALLTYPE GetCreationFlags () override { return m_real->GetCreationFlags (); }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason () override { return m_real->GetDeviceRemovedReason (); }
    void STDMETHODCALLTYPE GetImmediateContext (ID3D11DeviceContext **ppImmediateContext) override { m_real->GetImmediateContext (ppImmediateContext); }
    HRESULT STDMETHODCALLTYPE SetExceptionMode (UINT RaiseFlags) override { return m_real->SetExceptionMode (RaiseFlags); }
    UINT STDMETHODCALLTYPE GetExceptionMode () override { return m_real->GetExceptionMode (); }

  private:
    ID3D11Device* m_real;
    ULONG         m_refs = 1;
  };

  struct Device
  {
    ID3D11Device*        device  = nullptr;
    ID3D11DeviceContext* context = nullptr;
    Device (void)
    {
      HMODULE d3d11 = LoadLibraryW (L"d3d11.dll");
      auto create = d3d11 ? reinterpret_cast<PFN_D3D11_CREATE_DEVICE> (GetProcAddress (d3d11, "D3D11CreateDevice")) : nullptr;
      if (create == nullptr)
        return;
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
        if (SUCCEEDED (create (nullptr, type, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, &context)))
          return;
    }
    ~Device (void)
    {
      if (context) context->Release ();
      if (device) device->Release ();
    }
  };

  // Deterministic bytes for subresource (item, mip); the unused byte of an X8 format is
  // 255, as drivers keep it.
  std::vector<uint8_t> Fill (DXGI_FORMAT fmt, size_t bytes, UINT item, UINT mip)
  {
    std::vector<uint8_t> out (bytes);
    for (size_t i = 0; i < bytes; ++i)
      out [i] = (fmt == DXGI_FORMAT_B8G8R8X8_UNORM && i % 4 == 3) ? 255 : uint8_t (i * 7 + item * 31 + mip * 101);
    return out;
  }
}

TEST (OvImageCapture, ReadsBackEveryFormatAndSubresource)
{
  Device d;
  ASSERT_NE (d.device, nullptr) << "no Direct3D 11 device";
  struct capture_case_s { DXGI_FORMAT format; UINT width, height, items, mips; };
  const capture_case_s cases [] = {
    { DXGI_FORMAT_R8G8B8A8_UNORM,      5, 3, 1, 1 },  // odd width: the driver's pitch differs from ours
    { DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 5, 3, 1, 1 },
    { DXGI_FORMAT_B8G8R8X8_UNORM,      5, 3, 1, 1 },
    { DXGI_FORMAT_R10G10B10A2_UNORM,   5, 3, 1, 1 },
    { DXGI_FORMAT_R16G16B16A16_FLOAT,  5, 3, 1, 1 },
    { DXGI_FORMAT_R32G32B32A32_FLOAT,  3, 2, 1, 1 },
    { DXGI_FORMAT_R8G8B8A8_UNORM,      8, 4, 2, 2 },  // slices with mips
  };
  for (const capture_case_s& c : cases)
  {
    SCOPED_TRACE (testing::Message () << "format " << int (c.format) << ", " << c.items << " x " << c.mips);
    D3D11_TEXTURE2D_DESC desc {};
    desc.Width = c.width;
    desc.Height = c.height;
    desc.MipLevels = c.mips;
    desc.ArraySize = c.items;
    desc.Format = c.format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* tex = nullptr;
    ASSERT_EQ (d.device->CreateTexture2D (&desc, nullptr, &tex), S_OK);
    const size_t bpp = BitsPerPixel (c.format) / 8;
    for (UINT item = 0; item < c.items; ++item)
      for (UINT mip = 0; mip < c.mips; ++mip)
      {
        const UINT w = std::max (1u, c.width >> mip), h = std::max (1u, c.height >> mip);
        const auto bytes = Fill (c.format, w * h * bpp, item, mip);
        d.context->UpdateSubresource (tex, D3D11CalcSubresource (mip, item, c.mips), nullptr, bytes.data (), UINT (w * bpp), 0);
      }

    RecordingDevice recorder (d.device);
    ScratchImage    out;
    ASSERT_EQ (CaptureTexture (&recorder, d.context, tex, out), S_OK);
    EXPECT_EQ (out.GetMetadata ().format, c.format);
    EXPECT_EQ (out.GetMetadata ().arraySize, c.items);
    EXPECT_EQ (out.GetMetadata ().mipLevels, c.mips);
    for (UINT item = 0; item < c.items; ++item)
      for (UINT mip = 0; mip < c.mips; ++mip)
      {
        const Image* img = out.GetImage (mip, item, 0);
        ASSERT_NE (img, nullptr);
        const auto want = Fill (c.format, img->width * img->height * bpp, item, mip);
        EXPECT_EQ (std::vector<uint8_t> (img->pixels, img->pixels + img->slicePitch), want) << "item " << item << " mip " << mip;
      }
    // The one staging texture it made is gone once the test lets go of it.
    ASSERT_EQ (recorder.created.size (), 1u);
    EXPECT_EQ (recorder.created [0]->Release (), 0u);
    tex->Release ();
  }
}

TEST (OvImageCapture, RefusesNullAndMultisampledTextures)
{
  Device d;
  ASSERT_NE (d.device, nullptr);
  ScratchImage out;
  EXPECT_EQ (CaptureTexture (d.device, d.context, nullptr, out), E_INVALIDARG);
  EXPECT_EQ (CaptureTexture (nullptr, d.context, nullptr, out), E_INVALIDARG);

  D3D11_TEXTURE2D_DESC desc {};
  desc.Width = desc.Height = 4;
  desc.MipLevels = desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 4;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ID3D11Texture2D* tex = nullptr;
  if (SUCCEEDED (d.device->CreateTexture2D (&desc, nullptr, &tex)))
  {
    EXPECT_EQ (CaptureTexture (d.device, d.context, tex, out), E_NOTIMPL);
    tex->Release ();
  }
  EXPECT_EQ (out.GetImageCount (), 0u);
}

TEST (OvImageTexture, BlockTexturesWithMipsAndItemsReadBackAsUploaded)
{
  Device d;
  ASSERT_NE (d.device, nullptr) << "no Direct3D 11 device";
  struct case_s { const char* why; DXGI_FORMAT format; size_t w, h, items, mips; };
  const case_s cases [] = {
    { "3-mip BC7",            DXGI_FORMAT_BC7_UNORM,      16, 12, 1, 3 },
    { "4-slice BC3, full",    DXGI_FORMAT_BC3_UNORM,      8,  8,  4, 0 },
    { "2-slice RGBA8, 2 mips", DXGI_FORMAT_R8G8B8A8_UNORM, 5,  3,  2, 2 },
  };
  for (const case_s& c : cases)
  {
    ScratchImage src;
    ASSERT_EQ (src.Initialize2D (c.format, c.w, c.h, c.items, c.mips), S_OK);
    for (size_t i = 0; i < src.GetPixelsSize (); ++i)
      src.GetPixels () [i] = uint8_t (i * 29 + 3);
    if (c.format == DXGI_FORMAT_BC7_UNORM)
      for (size_t i = 0; i < src.GetImageCount (); ++i)
        for (size_t b = 0; b < src.GetImages () [i].slicePitch; b += 16)
          src.GetImages () [i].pixels [b] = 0x40;   // every block a valid mode-6 block
    ID3D11Resource* texture = nullptr;
    ASSERT_EQ (CreateTexture (d.device, src.GetImages (), src.GetImageCount (), src.GetMetadata (), &texture), S_OK) << c.why;
    ScratchImage back;
    ASSERT_EQ (CaptureTexture (d.device, d.context, texture, back), S_OK) << c.why;
    texture->Release ();
    ASSERT_EQ (back.GetImageCount (), src.GetImageCount ()) << c.why;
    for (size_t i = 0; i < src.GetImageCount (); ++i)
    {
      const Image& a = src.GetImages () [i];
      const Image& b = back.GetImages () [i];
      for (size_t y = 0; y < ComputeScanlines (a.format, a.height); ++y)
        ASSERT_EQ (std::memcmp (a.pixels + y * a.rowPitch, b.pixels + y * b.rowPitch, std::min (a.rowPitch, b.rowPitch)), 0)
          << c.why << ": image " << i << " row " << y;
    }
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ (CreateShaderResourceView (d.device, src.GetImages (), src.GetImageCount (), src.GetMetadata (), &view), S_OK);
    view->Release ();
  }
  ScratchImage one;
  ASSERT_EQ (one.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 2), S_OK);
  ID3D11Resource* texture = nullptr;
  EXPECT_EQ (CreateTexture (d.device, one.GetImages (), 1, one.GetMetadata (), &texture), E_INVALIDARG) << "too few images";
  EXPECT_EQ (CreateTexture (nullptr, one.GetImages (), 2, one.GetMetadata (), &texture), E_INVALIDARG);
  EXPECT_EQ (texture, nullptr);
}

// A picture made for drawing: an sRGB one lives in its typeless family behind a plain
// view (the shaders get the stored values), and reads back with mips under its own
// format, as the texture of its format would; other formats are made as they are.
TEST (OvImageTexture, DrawnPicturesReadBackUnderTheirOwnFormat)
{
  Device d;
  ASSERT_NE (d.device, nullptr) << "no Direct3D 11 device";
  struct case_s { DXGI_FORMAT format, view; };
  const case_s cases [] = {
    { DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM },
    { DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM },
    { DXGI_FORMAT_BC7_UNORM_SRGB,      DXGI_FORMAT_BC7_UNORM },
    { DXGI_FORMAT_R8G8B8A8_UNORM,      DXGI_FORMAT_R8G8B8A8_UNORM },
    { DXGI_FORMAT_R16G16B16A16_FLOAT,  DXGI_FORMAT_R16G16B16A16_FLOAT },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (int (c.format));
    ScratchImage src;
    ASSERT_EQ (src.Initialize2D (c.format, 8, 8, 1, 2), S_OK);
    for (size_t i = 0; i < src.GetPixelsSize (); ++i)
      src.GetPixels () [i] = uint8_t (i * 13 + 5);
    if (IsCompressed (c.format))
      for (size_t i = 0; i < src.GetImageCount (); ++i)
        for (size_t b = 0; b < src.GetImages () [i].slicePitch; b += 16)
          src.GetImages () [i].pixels [b] = 0x40;
    TexMetadata made = src.GetMetadata ();
    made.format = DrawnTextureFormat (c.format);
    EXPECT_EQ (made.format == c.format, ! IsSRGB (c.format));
    ID3D11Resource* texture = nullptr;
    ASSERT_EQ (CreateTexture (d.device, src.GetImages (), src.GetImageCount (), made, &texture), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC desc = { };
    desc.Format = DrawnViewFormat (c.format);
    EXPECT_EQ (desc.Format, c.view);
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipLevels = UINT (-1);
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ (d.device->CreateShaderResourceView (texture, &desc, &view), S_OK);
    texture->Release ();
    EXPECT_EQ (PictureFormat (view), c.format);
    ScratchImage back;
    ASSERT_EQ (CaptureView (d.device, d.context, view, back), S_OK);
    view->Release ();
    EXPECT_EQ (back.GetMetadata ().format, c.format);
    ASSERT_EQ (back.GetImageCount (), src.GetImageCount ());
    for (size_t i = 0; i < src.GetImageCount (); ++i)
      EXPECT_EQ (std::memcmp (back.GetImages () [i].pixels, src.GetImages () [i].pixels, src.GetImages () [i].slicePitch), 0)
        << "level " << i;
  }
  EXPECT_EQ (PictureFormat (nullptr), DXGI_FORMAT_UNKNOWN);
}
