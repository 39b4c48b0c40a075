// Reading back the files the viewer's savers write: raw bytes, a WIC decode of the first
// frame, PNG chunk lists, and the host-side chunk walker (Python's zlib, outside Wine).
#pragma once

#include <gtest/gtest.h>

#include "harness/harness.h"

#include "utility/ov_image/ov_image_core.h"

#include <wincodec.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pela_saved
{
  using bytes_t = std::vector<uint8_t>;

  inline bytes_t ReadBytes (const std::wstring& path)
  {
    const std::string text = ovtest::ReadFileText (path);
    return bytes_t (text.begin (), text.end ());
  }

  inline bool Exists (const std::wstring& path)
  {
    return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES;
  }

  inline uint32_t BE32 (const uint8_t* p)
  {
    return (uint32_t (p [0]) << 24) | (uint32_t (p [1]) << 16) | (uint32_t (p [2]) << 8) | p [3];
  }

  struct chunk_s
  {
    std::string type;
    bytes_t     data;
  };
  // The chunks of a PNG, in order (stops at the first one that runs past the data).
  inline std::vector<chunk_s> Chunks (const bytes_t& png)
  {
    std::vector<chunk_s> out;
    for (size_t pos = 8; pos + 12 <= png.size ();)
    {
      const uint32_t length = BE32 (png.data () + pos);
      if (pos + 12 + uint64_t (length) > png.size ())
        break;
      out.push_back ({ std::string (png.begin () + pos + 4, png.begin () + pos + 8),
                       bytes_t (png.begin () + pos + 8, png.begin () + pos + 8 + length) });
      pos += 12 + length;
    }
    return out;
  }

  struct decoded_s
  {
    HRESULT  hr = E_FAIL;
    GUID     container {}, format {};
    UINT     width = 0, height = 0, stride = 0;
    bytes_t  pixels;
  };

  // The first frame of an encoded file, in the file's own pixel format.
  inline decoded_s Decode (const bytes_t& file)
  {
    struct com_s { HRESULT hr = CoInitializeEx (nullptr, COINIT_MULTITHREADED); ~com_s () { if (SUCCEEDED (hr)) CoUninitialize (); } } com;
    decoded_s out;
    IWICImagingFactory*    factory = nullptr;
    IWICStream*            stream  = nullptr;
    IWICBitmapDecoder*     decoder = nullptr;
    IWICBitmapFrameDecode* frame   = nullptr;
    IWICComponentInfo*     info    = nullptr;
    IWICPixelFormatInfo*   pfi     = nullptr;
    UINT                   bpp     = 0;
    HRESULT hr = CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory));
    if (SUCCEEDED (hr)) hr = factory->CreateStream (&stream);
    if (SUCCEEDED (hr)) hr = stream->InitializeFromMemory (const_cast<BYTE*> (file.data ()), DWORD (file.size ()));
    if (SUCCEEDED (hr)) hr = factory->CreateDecoderFromStream (stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED (hr)) hr = decoder->GetContainerFormat (&out.container);
    if (SUCCEEDED (hr)) hr = decoder->GetFrame (0, &frame);
    if (SUCCEEDED (hr)) hr = frame->GetPixelFormat (&out.format);
    if (SUCCEEDED (hr)) hr = frame->GetSize (&out.width, &out.height);
    if (SUCCEEDED (hr)) hr = factory->CreateComponentInfo (out.format, &info);
    if (SUCCEEDED (hr)) hr = info->QueryInterface (IID_PPV_ARGS (&pfi));
    if (SUCCEEDED (hr)) hr = pfi->GetBitsPerPixel (&bpp);
    if (SUCCEEDED (hr))
    {
      out.stride = (out.width * bpp + 7) / 8;
      out.pixels.resize (size_t (out.stride) * out.height);
      hr = frame->CopyPixels (nullptr, out.stride, UINT (out.pixels.size ()), out.pixels.data ());
    }
    for (IUnknown* p : { static_cast<IUnknown*> (pfi), static_cast<IUnknown*> (info), static_cast<IUnknown*> (frame),
                         static_cast<IUnknown*> (decoder), static_cast<IUnknown*> (stream), static_cast<IUnknown*> (factory) })
      if (p != nullptr)
        p->Release ();
    out.hr = hr;
    return out;
  }

  // A folder the host side can read too (below the build folder).
  inline std::string HostOutputDir (const char* name)
  {
    const std::string root = ovtest::BinaryDir () + "/test-output";
    const std::string dir  = root + "/" + name;
    CreateDirectoryW (ovtest::HostPath (root).c_str (), nullptr);
    CreateDirectoryW (ovtest::HostPath (dir).c_str (), nullptr);
    return dir;
  }

  // The host's python3 running tests/viewer/output/png_chunk_walk.py over a file; the report's
  // lines, or none when python3 cannot run or its report does not come within 30 s.
  constexpr const wchar_t* kHostPython = L"Z:\\usr\\bin\\python3";
  inline std::vector<std::string> HostChunkWalk (const std::string& unixFile)
  {
    const std::string script = ovtest::SourceDir () + "/tests/viewer/output/png_chunk_walk.py";
    const std::string report = unixFile + ".walk.txt";
    DeleteFileW (ovtest::HostPath (report).c_str ());
    std::wstring cmd = L"python3 " + std::wstring (script.begin (), script.end ()) + L" " +
                       std::wstring (unixFile.begin (), unixFile.end ()) + L" " + std::wstring (report.begin (), report.end ());
    if (! ovtest::StartHostProgram (kHostPython, std::move (cmd)))
      return {};
    // A host program's handle does not tell when it ends: the report appears whole.
    std::string text;
    if (! ovtest::WaitUntil ([&] { text = ovtest::ReadFileText (ovtest::HostPath (report)); return ! text.empty (); },
                             std::chrono::seconds (30)))
      return {};
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size ();)
    {
      const size_t nl = text.find ('\n', at);
      lines.push_back (text.substr (at, nl - at));
      at = nl == std::string::npos ? text.size () : nl + 1;
    }
    return lines;
  }
}
