// Texture read-back (see ov_image_d3d11.h).
#include "utility/ov_image/ov_image_d3d11.h"
#include "utility/ov_log/ov_log.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace DirectX
{
  HRESULT CaptureTexture (ID3D11Device* pDevice, ID3D11DeviceContext* pContext, ID3D11Resource* pSource,
                          ScratchImage& result)
  {
    if (pDevice == nullptr || pContext == nullptr || pSource == nullptr)
      return E_INVALIDARG;

    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    pSource->GetType (&dimension);
    if (dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
      return E_NOTIMPL;

    ID3D11Texture2D* source = nullptr;
    HRESULT          hr     = pSource->QueryInterface (__uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&source));
    if (FAILED (hr))
      return hr;
    D3D11_TEXTURE2D_DESC desc {};
    source->GetDesc (&desc);
    source->Release ();
    if (desc.SampleDesc.Count > 1)
      return E_NOTIMPL;

    ScratchImage out;
    if (FAILED (hr = out.Initialize2D (desc.Format, desc.Width, desc.Height, desc.ArraySize, desc.MipLevels)))
      return hr;

    D3D11_TEXTURE2D_DESC staging = desc;
    staging.Usage          = D3D11_USAGE_STAGING;
    staging.BindFlags      = 0;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    staging.MiscFlags     &= D3D11_RESOURCE_MISC_TEXTURECUBE;  // only the cube flag carries over
    ID3D11Texture2D* copy = nullptr;
    if (FAILED (hr = pDevice->CreateTexture2D (&staging, nullptr, &copy)))
    {
      LOG_WARNING << "[Image] Cannot create a staging texture for the read-back (HRESULT=" << std::hex << hr << ")";
      return hr;
    }
    pContext->CopyResource (copy, pSource);

    for (UINT item = 0; item < desc.ArraySize && SUCCEEDED (hr); ++item)
      for (UINT mip = 0; mip < desc.MipLevels && SUCCEEDED (hr); ++mip)
      {
        const UINT               sub    = D3D11CalcSubresource (mip, item, desc.MipLevels);
        D3D11_MAPPED_SUBRESOURCE mapped {};
        if (FAILED (hr = pContext->Map (copy, sub, D3D11_MAP_READ, 0, &mapped)))
          break;
        const Image* img = out.GetImage (mip, item, 0);
        if (mapped.pData == nullptr || mapped.RowPitch < img->rowPitch)
          hr = E_UNEXPECTED;
        else
        {
          const size_t   rows = ComputeScanlines (img->format, img->height);
          const uint8_t* src  = static_cast<const uint8_t*> (mapped.pData);
          for (size_t y = 0; y < rows; ++y)
            std::memcpy (img->pixels + y * img->rowPitch, src + y * mapped.RowPitch, img->rowPitch);
        }
        pContext->Unmap (copy, sub);
      }
    copy->Release ();
    if (FAILED (hr))
      return hr;
    result = std::move (out);
    return S_OK;
  }
}
