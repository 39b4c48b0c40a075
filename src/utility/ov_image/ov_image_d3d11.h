// ov_image_d3d11: Direct3D 11 interop of the image layer.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <d3d11.h>

namespace DirectX
{
  // A 2-D texture (an array when metadata.arraySize > 1) with every mip level, made on
  // pDevice from srcImages (item-major, as a ScratchImage holds them), immutable and
  // bound as a shader resource.  E_INVALIDARG for a null argument, too few images or an
  // image that does not match its level; E_NOTIMPL for a cube, volume or 1-D texture;
  // otherwise the device's failure.
  HRESULT CreateTexture (ID3D11Device* pDevice, const Image* srcImages, size_t nimages, const TexMetadata& metadata,
                         ID3D11Resource** ppResource);
  // The same texture and a view of all its levels (and items).
  HRESULT CreateShaderResourceView (ID3D11Device* pDevice, const Image* srcImages, size_t nimages,
                                    const TexMetadata& metadata, ID3D11ShaderResourceView** ppSRV);

  // Pictures drawn by the programs' pixel shaders, which decode sRGB samples themselves:
  // a view in an _SRGB format would have the device decode them once before the shader
  // decodes them again.  Such a picture's texture is made in the format's typeless family
  // (DrawnTextureFormat; CreateTexture takes metadata of that format for images of any
  // member of it) and viewed through the plain twin (DrawnViewFormat), so that a sample
  // reaches the shader as stored.  Other formats are made and viewed as they are.
  DXGI_FORMAT DrawnTextureFormat (DXGI_FORMAT format);
  DXGI_FORMAT DrawnViewFormat    (DXGI_FORMAT format);
  // The format a view's picture was made in: the view's, or for a typeless texture (a
  // drawn sRGB picture) the sRGB twin of the view's; DXGI_FORMAT_UNKNOWN for a null view.
  DXGI_FORMAT PictureFormat (ID3D11ShaderResourceView* pView);
  // CaptureTexture of a view's texture, labelled with its PictureFormat.
  HRESULT CaptureView (ID3D11Device* pDevice, ID3D11DeviceContext* pContext, ID3D11ShaderResourceView* pView,
                       ScratchImage& result);

  // Reads a 2-D texture back to the CPU: a staging copy of the whole texture, then each
  // subresource (every array slice with its mips) mapped and copied row by row at the
  // format's pitch into result, which takes the texture's format, size, slices and mips.
  // The staging texture is released on every path.  E_INVALIDARG for a null argument,
  // E_NOTIMPL for a 1-D or 3-D resource or a multisampled texture; otherwise the
  // device's failure.  result is replaced only on success.
  HRESULT CaptureTexture (ID3D11Device* pDevice, ID3D11DeviceContext* pContext, ID3D11Resource* pSource,
                          ScratchImage& result);
}
