/*
 * Gives the decode tests a source of two callbacks, one for file size and one for the D3D11
 * device, both steered by process-wide values a test sets through the returned references. A test
 * sets these before decoding.
 */
#include "viewer_decode/pela_decode_test_source.h"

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
      // Zero means no override, so the real size is reported; the handle must be valid even when a
      // fake size is set.
      const uint64_t fake = DecodeTestFileSize ().load ();
      *size = fake != 0 ? fake : uint64_t (li.QuadPart);
      return true;
    }

    ID3D11Device* _Device (void)
    {
      ID3D11Device* device = DecodeTestDevice ();
      // The caller gets its own reference to release; the stored pointer keeps its own.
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
}
