/*
 * Feeds the decoder a device and file sizes that tests choose, and reads decoded textures back for
 * checking. Two process-wide slots hold the state: tests write them through the references
 * returned here, and the two callbacks in the source table read them anew at each call, so a
 * change applies without installing the table again. The device slot keeps its own reference, and
 * each device handed out carries another.
 */
#include "viewer/decode/pela_decode_test_source.h"

#include "utility/ov_image/ov_image_half.h"

namespace pela_test
{
  ID3D11Device*& DecodeTestDevice (void)
  {
    static ID3D11Device* device = nullptr;
    return device;
  }

  std::atomic<uint64_t>& DecodeTestFileSize (void)
  {
    static std::atomic<uint64_t> size { 0 };
    return size;
  }

  namespace
  {
    bool _FileSize (HANDLE file, uint64_t* size)
    {
      LARGE_INTEGER li;
      if (! GetFileSizeEx (file, &li))
        return false;
      // The real size is queried first, so a handle that cannot be sized fails even while a fake
      // size is set.
      const uint64_t fake = DecodeTestFileSize ().load ();
      *size = fake != 0 ? fake : uint64_t (li.QuadPart);
      return true;
    }

    ID3D11Device* _Device (void)
    {
      ID3D11Device* device = DecodeTestDevice ();
      if (device != nullptr)
        device->AddRef ();
      return device;
    }
  }

  const PELA_DecodeSource_s& DecodeTestSource (void)
  {
    static const PELA_DecodeSource_s source = { _FileSize, _Device };
    return source;
  }

  ID3D11Device* MakeDecodeTestDevice (void)
  {
    auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE> (
      reinterpret_cast<void*> (GetProcAddress (LoadLibraryW (L"d3d11.dll"), "D3D11CreateDevice")));
    ID3D11Device*     device = nullptr;
    D3D_FEATURE_LEVEL level;
    if (create != nullptr)
      create (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, &level, nullptr);
    return device;
  }

  std::vector<float> ReadBackRGBA (ID3D11Device* device, ID3D11ShaderResourceView* view, uint32_t& w, uint32_t& h)
  {
    std::vector<float> out;
    w = h = 0;
    if (device == nullptr || view == nullptr)
      return out;
    ID3D11Resource* resource = nullptr;
    view->GetResource (&resource);
    ID3D11Texture2D* texture = nullptr;
    resource->QueryInterface (__uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&texture));
    resource->Release ();
    if (texture == nullptr)
      return out;
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc (&desc);
    // A staging texture allows no bind flags. Size, format, mip count and array size stay as they
    // were, because CopyResource needs matching textures.
    desc.Usage = D3D11_USAGE_STAGING, desc.BindFlags = 0, desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ, desc.MiscFlags = 0;
    const bool half  = desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    const bool bytes = desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM || desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB ||
                       desc.Format == DXGI_FORMAT_R8G8B8A8_TYPELESS;
    ID3D11Texture2D*     staging = nullptr;
    ID3D11DeviceContext* context = nullptr;
    device->GetImmediateContext (&context);
    if ((half || bytes) && SUCCEEDED (device->CreateTexture2D (&desc, nullptr, &staging)))
    {
      context->CopyResource (staging, texture);
      D3D11_MAPPED_SUBRESOURCE m;
      if (SUCCEEDED (context->Map (staging, 0, D3D11_MAP_READ, 0, &m)))
      {
        // Set only once the map has succeeded, so every failure leaves both at 0 with an empty
        // result.
        w = desc.Width, h = desc.Height;
        for (uint32_t y = 0; y < h; ++y)
        {
          // Rows are RowPitch bytes apart, which can be more than the pixels fill.
          const uint8_t* row = static_cast<const uint8_t*> (m.pData) + size_t (y) * m.RowPitch;
          // Counts channels, not pixels: a width of 2 gives 8 floats per row. Byte 51 becomes 0.2.
          for (uint32_t x = 0; x < w * 4; ++x)
            out.push_back (half ? DirectX::ConvertHalfToFloat (reinterpret_cast<const uint16_t*> (row) [x]) : row [x] / 255.0f);
        }
        context->Unmap (staging, 0);
      }
      staging->Release ();
    }
    context->Release ();
    texture->Release ();
    return out;
  }
}
