// Stand-ins for the library artwork tests: a counted view (a COM object whose references
// a test reads), a GIF of one-colour frames, and a file of given bytes.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "harness/pela_image_test_bytes.h"

struct ID3D11ShaderResourceView;

namespace libtest
{
  // Stands in for a shader-resource view; only its reference count is used.
  class CountedView final : public IUnknown
  {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID, void** out) override { *out = nullptr; return E_NOINTERFACE; }
    ULONG   STDMETHODCALLTYPE AddRef  (void) override { return ++refs; }
    ULONG   STDMETHODCALLTYPE Release (void) override { return --refs; }
    // A new reference for a texture to own.
    ID3D11ShaderResourceView* Give (void)
    {
      AddRef ();
      return Id ();
    }
    // The view's pointer, without a reference.
    ID3D11ShaderResourceView* Id (void) { return reinterpret_cast<ID3D11ShaderResourceView*> (static_cast<IUnknown*> (this)); }
    std::atomic<long> refs { 0 };
  };

  inline void WriteBytes (const std::wstring& path, const pela_test::bytes_t& bytes)
  {
    std::ofstream out (path.c_str (), std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
  }

  // An opaque GIF of w x h whose frame i is filled with colour 1 + i % 3 (red, green, blue),
  // each shown for delay hundredths of a second.
  inline pela_test::bytes_t ColourGif (uint16_t w, uint16_t h, int frames, uint16_t delay = 5)
  {
    std::vector<pela_test::gif_frame_s> list;
    for (int i = 0; i < frames; ++i)
      list.push_back ({ 0, 0, w, h, 1, delay, std::vector<uint8_t> (size_t (w) * h, uint8_t (1 + i % 3)) });
    return pela_test::GifOf (w, h, list);
  }
}
