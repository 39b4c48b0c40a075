// Texture read-back (see ov_image_d3d11.h).
#include "utility/ov_image/ov_image_d3d11.h"
#include "utility/ov_log/ov_log.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace DirectX
{
  // Checks every image against its level before the device is called, so a mismatch costs no GPU
  // work and leaves *ppResource null. The pixels are only borrowed: the device copies them during
  // CreateTexture2D, and the caller may free them afterwards. On success the caller owns one
  // reference to the texture.
  HRESULT CreateTexture (ID3D11Device* pDevice, const Image* srcImages, size_t nimages, const TexMetadata& metadata,
                         ID3D11Resource** ppResource)
  {
    if (pDevice == nullptr || srcImages == nullptr || ppResource == nullptr || nimages == 0)
      return E_INVALIDARG;
    *ppResource = nullptr;
    if (metadata.dimension != TEX_DIMENSION_TEXTURE2D || metadata.depth > 1 || (metadata.miscFlags & 0x4))
      return E_NOTIMPL;
    // Levels beyond the full chain are refused: 8 x 4 has 8 x 4, 4 x 2, 2 x 1 and 1 x 1, so a
    // count of 5 fails. Surplus images are allowed and ignored.
    if (metadata.width == 0 || metadata.height == 0 || metadata.arraySize == 0 || metadata.mipLevels == 0 ||
        metadata.width > UINT32_MAX || metadata.height > UINT32_MAX || metadata.arraySize > UINT32_MAX ||
        metadata.mipLevels > ComputeMipChain (metadata.width, metadata.height) ||
        nimages < metadata.arraySize * metadata.mipLevels)
      return E_INVALIDARG;

    std::vector<D3D11_SUBRESOURCE_DATA> initial;
    try { initial.resize (metadata.arraySize * metadata.mipLevels); }
    catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
    for (size_t item = 0; item < metadata.arraySize; ++item)
      for (size_t m = 0, w = metadata.width, h = metadata.height; m < metadata.mipLevels; ++m)
      {
        // Direct3D numbers subresources the same way, so one index serves both arrays: with 3
        // levels, item 1 level 2 is 1 * 3 + 2 = 5.
        const size_t index = item * metadata.mipLevels + m;
        const Image& img   = srcImages [index];
        size_t row = 0, slice = 0;
        // A typeless texture takes images of its whole family, such as R8G8B8A8_UNORM_SRGB pixels
        // for R8G8B8A8_TYPELESS. With a typed texture the formats must be equal.
        const bool member = img.format == metadata.format ||
                            (IsTypeless (metadata.format) && MakeTypeless (img.format) == metadata.format);
        // A row pitch above the packed length is fine, since it is handed to the device as it is.
        // A shorter one would make the device read past the rows.
        if (! member || img.width != w || img.height != h || img.pixels == nullptr ||
            FAILED (ComputePitch (img.format, w, h, row, slice)) || img.rowPitch < row || img.rowPitch > UINT32_MAX ||
            img.slicePitch > UINT32_MAX)
          return E_INVALIDARG;
        initial [index].pSysMem          = img.pixels;
        initial [index].SysMemPitch      = static_cast<UINT> (img.rowPitch);
        initial [index].SysMemSlicePitch = static_cast<UINT> (img.slicePitch);
        // Each side halves on its own and stops at 1: 5 x 2 is followed by 2 x 1, then 1 x 1.
        w = std::max<size_t> (1, w / 2);
        h = std::max<size_t> (1, h / 2);
      }

    D3D11_TEXTURE2D_DESC desc {};
    desc.Width            = static_cast<UINT> (metadata.width);
    desc.Height           = static_cast<UINT> (metadata.height);
    desc.MipLevels        = static_cast<UINT> (metadata.mipLevels);
    desc.ArraySize        = static_cast<UINT> (metadata.arraySize);
    desc.Format           = metadata.format;
    desc.SampleDesc.Count = 1;
    // An immutable texture can only be filled at creation, which is why every level must be
    // present in initial.
    desc.Usage            = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags        = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* texture = nullptr;
    const HRESULT    hr      = pDevice->CreateTexture2D (&desc, initial.data (), &texture);
    if (FAILED (hr))
      return hr;
    *ppResource = texture;
    return S_OK;
  }

  // Failures of CreateTexture are passed through, and *ppSRV is null from the start, so the caller
  // never sees a stale pointer.
  HRESULT CreateShaderResourceView (ID3D11Device* pDevice, const Image* srcImages, size_t nimages,
                                    const TexMetadata& metadata, ID3D11ShaderResourceView** ppSRV)
  {
    if (ppSRV == nullptr)
      return E_INVALIDARG;
    *ppSRV = nullptr;
    ID3D11Resource* resource = nullptr;
    HRESULT         hr       = CreateTexture (pDevice, srcImages, nimages, metadata, &resource);
    if (FAILED (hr))
      return hr;
    D3D11_SHADER_RESOURCE_VIEW_DESC view {};
    // The view takes the texture's format unchanged, so metadata must name a typed format here;
    // Direct3D refuses a shader resource view in a typeless one.
    view.Format = metadata.format;
    // The first level and first slice stay 0 from the empty initializer, so either kind of view
    // begins at the top level.
    if (metadata.arraySize > 1)
    {
      view.ViewDimension                  = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      view.Texture2DArray.MipLevels       = static_cast<UINT> (metadata.mipLevels);
      view.Texture2DArray.ArraySize       = static_cast<UINT> (metadata.arraySize);
    }
    else
    {
      view.ViewDimension       = D3D11_SRV_DIMENSION_TEXTURE2D;
      view.Texture2D.MipLevels = static_cast<UINT> (metadata.mipLevels);
    }
    hr = pDevice->CreateShaderResourceView (resource, &view, ppSRV);
    // The view holds its own reference to the texture. Dropping ours here covers both outcomes: on
    // success the view keeps the texture alive, on failure the texture goes away.
    resource->Release ();
    return hr;
  }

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
    // Only the description was needed; the caller's pSource keeps the texture alive for the copy
    // below.
    source->Release ();
    if (desc.SampleDesc.Count > 1)
      return E_NOTIMPL;

    ScratchImage out;
    // The destination is allocated before any device work, so a format without a size ends the
    // call here.
    if (FAILED (hr = out.Initialize2D (desc.Format, desc.Width, desc.Height, desc.ArraySize, desc.MipLevels)))
      return hr;

    D3D11_TEXTURE2D_DESC staging = desc;
    staging.Usage          = D3D11_USAGE_STAGING;
    // Direct3D refuses a staging texture with bind flags, and the source usually has some.
    staging.BindFlags      = 0;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    staging.MiscFlags     &= D3D11_RESOURCE_MISC_TEXTURECUBE;  // only the cube flag carries over
    ID3D11Texture2D* copy = nullptr;
    if (FAILED (hr = pDevice->CreateTexture2D (&staging, nullptr, &copy)))
    {
      LOG_WARNING << "[Image] Cannot create a staging texture for the read-back (HRESULT=" << std::hex << hr << ")";
      return hr;
    }
    // The copy is only queued here; the Map calls below wait until the GPU has done it. Reading
    // through Map needs the immediate context, as a deferred one cannot map for reading.
    pContext->CopyResource (copy, pSource);

    for (UINT item = 0; item < desc.ArraySize && SUCCEEDED (hr); ++item)
      for (UINT mip = 0; mip < desc.MipLevels && SUCCEEDED (hr); ++mip)
      {
        const UINT               sub    = D3D11CalcSubresource (mip, item, desc.MipLevels);
        D3D11_MAPPED_SUBRESOURCE mapped {};
        if (FAILED (hr = pContext->Map (copy, sub, D3D11_MAP_READ, 0, &mapped)))
          break;
        const Image* img = out.GetImage (mip, item, 0);
        // The driver may pad its rows but must not give fewer bytes than the image's row, or the
        // copy would read beyond it.
        if (mapped.pData == nullptr || mapped.RowPitch < img->rowPitch)
          hr = E_UNEXPECTED;
        else
        {
          // Block formats are copied by block row. Source and destination advance by their own
          // pitch: 100 pixels of 4 bytes fill 400 bytes here, while the mapped row may take 512.
          const size_t   rows = ComputeScanlines (img->format, img->height);
          const uint8_t* src  = static_cast<const uint8_t*> (mapped.pData);
          for (size_t y = 0; y < rows; ++y)
            std::memcpy (img->pixels + y * img->rowPitch, src + y * mapped.RowPitch, img->rowPitch);
        }
        // Reached after a bad pitch too, so every successful Map is paired with an Unmap before
        // the staging texture is released.
        pContext->Unmap (copy, sub);
      }
    copy->Release ();
    if (FAILED (hr))
      return hr;
    result = std::move (out);
    return S_OK;
  }

  // R8G8B8A8_UNORM_SRGB gives R8G8B8A8_TYPELESS, while R8G8B8A8_UNORM stays as it is.
  // PictureFormat relies on this pairing to recover the sRGB format.
  DXGI_FORMAT DrawnTextureFormat (DXGI_FORMAT format)
  {
    return IsSRGB (format) ? MakeTypeless (format) : format;
  }

  DXGI_FORMAT DrawnViewFormat (DXGI_FORMAT format)
  {
    return MakeLinear (format);
  }

  DXGI_FORMAT PictureFormat (ID3D11ShaderResourceView* pView)
  {
    if (pView == nullptr)
      return DXGI_FORMAT_UNKNOWN;
    D3D11_SHADER_RESOURCE_VIEW_DESC view {};
    pView->GetDesc (&view);
    ID3D11Resource* resource = nullptr;
    pView->GetResource (&resource);
    ID3D11Texture2D* texture = nullptr;
    // Stays zeroed, with an unknown format, when the resource is not a 2-D texture; the last line
    // then returns the view's format.
    D3D11_TEXTURE2D_DESC desc {};
    if (resource != nullptr &&
        SUCCEEDED (resource->QueryInterface (__uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&texture))))
    {
      texture->GetDesc (&desc);
      texture->Release ();
    }
    if (resource != nullptr)
      resource->Release ();
    // A R8G8B8A8_TYPELESS texture viewed as R8G8B8A8_UNORM reports R8G8B8A8_UNORM_SRGB. A typeless
    // texture is the only mark of a drawn sRGB picture, so any other use of one in such a family
    // is reported as sRGB too.
    return IsTypeless (desc.Format) && MakeTypeless (view.Format) == desc.Format ? MakeSRGB (view.Format) : view.Format;
  }

  HRESULT CaptureView (ID3D11Device* pDevice, ID3D11DeviceContext* pContext, ID3D11ShaderResourceView* pView,
                       ScratchImage& result)
  {
    if (pView == nullptr)
      return E_INVALIDARG;
    ID3D11Resource* resource = nullptr;
    pView->GetResource (&resource);
    if (resource == nullptr)
      return E_INVALIDARG;
    ScratchImage captured;
    HRESULT hr = CaptureTexture (pDevice, pContext, resource, captured);
    resource->Release ();
    if (FAILED (hr))
      return hr;
    const DXGI_FORMAT label = PictureFormat (pView);
    const TexMetadata& m = captured.GetMetadata ();
    // The capture carries the texture's format, which is typeless for a drawn sRGB picture.
    // Relabelling happens only within one family, where the bytes mean the same.
    if (m.format != label && MakeTypeless (label) == m.format)
    {
      // The same bytes under the picture's own format.
      ScratchImage relabelled;
      // A ScratchImage cannot change its format in place, so a second one of the same shape is
      // filled. Equal size, slices and levels make image i match in both.
      if (FAILED (hr = relabelled.Initialize2D (label, m.width, m.height, m.arraySize, m.mipLevels)))
        return hr;
      for (size_t i = 0; i < captured.GetImageCount () && i < relabelled.GetImageCount (); ++i)
        std::memcpy (relabelled.GetImages () [i].pixels, captured.GetImages () [i].pixels,
                     std::min (captured.GetImages () [i].slicePitch, relabelled.GetImages () [i].slicePitch));
      captured = std::move (relabelled);
    }
    result = std::move (captured);
    return S_OK;
  }
}
