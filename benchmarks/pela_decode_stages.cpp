// The decode core's per-pixel stages on 8K (7680x4320) images, in pixels per second:
// the scRGB conversion of 8-bit and 16-bit Display P3 pixels (fast path and the general
// Little CMS transform), the PQ transfer of 16-bit codes, light measurement of a float
// scRGB image on 1, 2 and all threads, and Radiance reading; beside them the floor, a
// memcpy of the same bytes.
//
// Then whole files through PELA_Image_Decode on a real device: an 8K 16-bit Display P3
// PNG, an 8K cICP 9/16 (HDR10) PNG, a 24 MP Display P3 JPEG and an 8K Radiance file; each
// stage (read, decode, convert, light, texture) timed on its own in ms, and the whole
// decode, in MPixel/s.  --files-dir=<path> also writes the four files there, so outside
// decoders can read the same bytes (tools/bench-decode.sh runs ImageMagick and djpeg on
// them); with --files-only the program stops once they are written.
//
// Then an 8K HDR JPEG XL (PQ, BT.2020) and an 8K 10-bit AVIF (cICP 9/16/9) that Debian's
// cjxl and avifenc made from the cICP PNG, read from --codec-files=<path> through the
// codec libraries beside the programs: the library's decode, the conversion to scRGB and
// light measurement each in ms, and the whole PELA_Image_Decode in ms and MPixel/s
// (tools/bench-decode.sh runs djxl and avifdec on the same files).  Figures only.
#include "bench_args.h"
#include <benchmark/benchmark.h>

#include "pela_bench_codecs.h"
#include "pela_bench_scene.h"
#include "output/pela_codecs.h"
#include "shell/pela_startup.h"

#include "decode/pela_avif.h"
#include "decode/pela_decode.h"
#include "decode/pela_hdr_transfer.h"
#include "decode/pela_jxl.h"
#include "decode/pela_light.h"
#include "decode/pela_png_reader.h"
#include "decode/pela_scrgb.h"
#include "output/pela_hdr_math.h"
#include "output/pela_icc_embed.h"
#include "output/pela_png_encode.h"

#include "utility/ov_image/ov_image.h"
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_utility/naro_parallel.h"

#include <d3d11.h>
#include <objbase.h>
#include <wincodec.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace DirectX;

namespace
{
  using pela_bench::kWidth;
  using pela_bench::kHeight;
  using pela_bench::Scene;

  // Iterations times the 7680 x 4320 frame give 33,177,600 pixels per iteration. The product is
  // formed in double from the first factor on, and kIsRate has the library divide it by the run's
  // time.
  void Rate (benchmark::State& state)
  {
    state.counters ["pixels/s"] = benchmark::Counter (double (state.iterations ()) * kWidth * kHeight,
                                                      benchmark::Counter::kIsRate);
  }

  // Makes the scene's UNORM copy on the first call for a format and keeps it for the process, so
  // that later benchmarks pay nothing for it. There are two slots: R8G8B8A8 has its own, and any
  // other format falls into the 16-bit one, so pass just the two formats used here.
  const ScratchImage& Unorm (DXGI_FORMAT format)
  {
    static ScratchImage rgba8, rgba16;
    ScratchImage& img = format == DXGI_FORMAT_R8G8B8A8_UNORM ? rgba8 : rgba16;
    // An image count of zero marks a slot that is not filled yet.
    if (img.GetImageCount () == 0)
      Convert (*Scene ().GetImage (0, 0, 0), format, TEX_FILTER_DEFAULT, 0.5f, img);
    return img;
  }

  void BM_Floor_Memcpy16 (benchmark::State& state)
  {
    const ScratchImage& src = Unorm (DXGI_FORMAT_R16G16B16A16_UNORM);
    // The vector zero-fills its bytes here, so its pages are already touched when the timing
    // starts and the floor holds the copying alone.
    std::vector<uint8_t> dst (src.GetPixelsSize ());
    for (auto _ : state)
    {
      std::memcpy (dst.data (), src.GetPixels (), dst.size ());
      benchmark::DoNotOptimize (dst.data ());
    }
    Rate (state);
  }

  // range (0): 8 or 16 bits; range (1): 1 the fast path, 0 the general transform.
  void BM_ConvertP3ToScRGB (benchmark::State& state)
  {
    const bool wide = state.range (0) == 16, fast = state.range (1) == 1;
    const Image& src = *Unorm (wide ? DXGI_FORMAT_R16G16B16A16_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM).GetImage (0, 0, 0);
    // 12 and 13 are the CICP codes of the Display P3 primaries and the sRGB transfer curve. The
    // profile is made before the loop and closed after it, which keeps its cost out of the figure.
    cmsHPROFILE p3 = _ProfileFromCICP (12, 13);
    ScratchImage out;
    // The output type is what tells the two paths apart: the calls below differ in nothing else
    // for the same bit depth, half float for the fast path and 32-bit float for the general
    // transform.
    out.Initialize2D (fast ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R32G32B32A32_FLOAT, kWidth, kHeight, 1, 1);
    const Image& dst = *out.GetImage (0, 0, 0);
    for (auto _ : state)
      benchmark::DoNotOptimize (_ConvertToScRGB (p3, wide ? TYPE_RGBA_16 : TYPE_RGBA_8, src.pixels, src.rowPitch, dst.pixels,
                                                 dst.rowPitch, kWidth, kHeight, fast ? TYPE_RGBA_HALF_FLT : TYPE_RGBA_FLT));
    cmsCloseProfile (p3);
    Rate (state);
  }

  // The source holds the scene's linear values, not real PQ codes. They serve as 16-bit input to
  // time the transfer, so the colours that come out mean nothing. The argument goes on as the
  // third parameter; BM_DecodeFile passes false there for its PQ PNG.
  void BM_PQToScRGB (benchmark::State& state)
  {
    const Image& src = *Unorm (DXGI_FORMAT_R16G16B16A16_UNORM).GetImage (0, 0, 0);
    for (auto _ : state)
    {
      // A new result for each iteration, so the figure includes making and freeing the output,
      // unlike BM_ConvertP3ToScRGB, which writes into one kept image.
      ScratchImage out;
      benchmark::DoNotOptimize (_HDRToScRGB (src, 9, state.range (0) == 1, out));
    }
    Rate (state);
  }

  // range (0): threads (0: all).
  void BM_MeasureLight (benchmark::State& state)
  {
    // Static, because the function runs anew for each thread count: the float copy is made once
    // and shared by those runs.
    static ScratchImage f32;
    if (f32.GetImageCount () == 0)
      Convert (*Scene ().GetImage (0, 0, 0), DXGI_FORMAT_R32G32B32A32_FLOAT, TEX_FILTER_DEFAULT, 0.5f, f32);
    // Set after the conversion above and before the loop, so the cap applies to the measurement
    // alone.
    NARO_Util_SetParallelThreads (uint32_t (state.range (0)));
    for (auto _ : state)
    {
      image_s record;
      record.is_hdr = true;
      benchmark::DoNotOptimize (_MeasureLight (*f32.GetImage (0, 0, 0), record));
    }
    // Zero lifts the cap again. Without this the last thread count would carry over into the
    // benchmarks that run afterwards.
    NARO_Util_SetParallelThreads (0);
    Rate (state);
  }

  void BM_ReadRadiance (benchmark::State& state)
  {
    // The encoded file is made once, in memory, so the loop times reading without disk access or
    // encoding.
    static Blob file;
    if (file.GetBufferSize () == 0)
      SaveToHDRMemory (*Scene ().GetImage (0, 0, 0), file);
    for (auto _ : state)
    {
      ScratchImage out;
      benchmark::DoNotOptimize (LoadFromHDRMemory (file.GetBufferPointer (), file.GetBufferSize (), nullptr, out));
    }
    Rate (state);
  }
}

// ---- Whole files --------------------------------------------------------------------

namespace
{
  // The values index kFileNames and the cache in FileBytes, and DenseRange below runs from the
  // first to kRadiance. A new kind goes before kFileKinds, which is the count, and needs a name at
  // the same position.
  enum file_kind_e { kP3Png16, kPqPng, kP3Jpeg, kRadiance, kFileKinds };
  constexpr const char* kFileNames [kFileKinds] = { "p3-16bit.png", "cicp-9-16.png", "p3-24mp.jpg", "scene.hdr" };
  constexpr size_t kJpegWidth = 6000, kJpegHeight = 4000;

  std::vector<uint8_t> FromBlob (const Blob& blob)
  {
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return std::vector<uint8_t> (b, b + blob.GetBufferSize ());
  }
  std::vector<uint8_t> P3Profile (void)
  {
    cmsHPROFILE     p = _ProfileFromCICP (12, 13);
    cmsUInt32Number size = 0;
    // With a null buffer Little CMS just reports the size it needs; the second call then fills a
    // vector of that size.
    cmsSaveProfileToMem (p, nullptr, &size);
    std::vector<uint8_t> bytes (size);
    cmsSaveProfileToMem (p, bytes.data (), &size);
    cmsCloseProfile (p);
    return bytes;
  }
  // The scene's tone-mapped SDR form (x / (1 + x)), as 8 or 16-bit code values.
  ScratchImage SdrScene (DXGI_FORMAT format, size_t w, size_t h)
  {
    ScratchImage out;
    out.Initialize2D (format, w, h, 1, 1);
    const Image& src = *Scene ().GetImage (0, 0, 0);
    const Image& dst = *out.GetImage (0, 0, 0);
    // LoadScanline below reads a full scene row of 7680 pixels even when w is smaller, as for the
    // 6000-pixel JPEG, so the buffer must hold the larger of the two.
    std::vector<XMVECTOR> row (std::max (w, kWidth));
    for (size_t y = 0; y < h; ++y)
    {
      // Rows are taken one to one, not scaled: the 6000 x 4000 JPEG is the top left part of the
      // scene.
      LoadScanline (row.data (), kWidth, src.pixels + (y % kHeight) * src.rowPitch, src.rowPitch, src.format);
      for (size_t x = 0; x < w; ++x)
      {
        XMVECTOR v = row [x % kWidth];
        // Brings any non-negative value below 1, where a UNORM format can hold it: 1.0 becomes
        // 0.5, and a highlight value of 50 becomes about 0.98.
        v = { v.x / (1.0f + v.x), v.y / (1.0f + v.y), v.z / (1.0f + v.z), 1.0f };
        row [x] = v;
      }
      StoreScanline (dst.pixels + y * dst.rowPitch, dst.rowPitch, format, row.data (), w);
    }
    return out;
  }
  // Inserts a chunk right after IHDR (signature 8 bytes, IHDR 25).
  void InsertAfterIHDR (std::vector<uint8_t>& png, const std::vector<uint8_t>& chunk)
  {
    // IHDR's 25 bytes are 4 of length, 4 of type, 13 of data and 4 of CRC, so the chunk lands at
    // offset 8 + 25 = 33, ahead of the image data, where cICP has to stand. The vector must
    // already hold at least those 33 bytes.
    png.insert (png.begin () + 33, chunk.begin (), chunk.end ());
  }

  // Builds a file on first use and returns a reference into a static cache, so --files-dir and
  // TempFile get the same bytes without encoding twice. A slot that is still empty counts as not
  // made and is tried again on the next call. The JPEG goes through WIC, so the caller must have
  // initialised COM.
  const std::vector<uint8_t>& FileBytes (file_kind_e kind)
  {
    static std::vector<uint8_t> files [kFileKinds];
    std::vector<uint8_t>& f = files [kind];
    if (! f.empty ())
      return f;
    Blob blob;
    switch (kind)
    {
      case kP3Png16:
      {
        // Our own banded encoder: the system's (Wine's) takes minutes for 265 MB of samples.
        const ScratchImage img = SdrScene (DXGI_FORMAT_R16G16B16A16_UNORM, kWidth, kHeight);
        PELA_PNG_Encode16 (*img.GetImage (0, 0, 0), true, f);
        // The profile is embedded into the finished PNG in place, so the encoder must have filled
        // f first.
        _PNG_EmbedICCProfile (f, P3Profile ());
        break;
      }
      case kPqPng:
      {
        ScratchImage img;
        img.Initialize2D (DXGI_FORMAT_R16G16B16A16_UNORM, kWidth, kHeight, 1, 1);
        const Image& src = *Scene ().GetImage (0, 0, 0);
        const Image& dst = *img.GetImage (0, 0, 0);
        std::vector<XMVECTOR> row (kWidth);
        for (size_t y = 0; y < kHeight; ++y)
        {
          LoadScanline (row.data (), kWidth, src.pixels + y * src.rowPitch, src.rowPitch, src.format);
          // The codes are written straight into the image's memory, four 16-bit values per pixel.
          // The row start comes from rowPitch, so padding at the end of a row would do no harm.
          uint16_t* o = reinterpret_cast<uint16_t*> (dst.pixels + y * dst.rowPitch);
          for (size_t x = 0; x < kWidth; ++x, o += 4)
          {
            // Adding 0.5 before the cast, which cuts off the fraction, rounds to the nearest code:
            // a PQ value of 0.25 gives 16383.75 + 0.5 = 16384.25, stored as 16384.
            o [0] = uint16_t (PELA_HDR_EncodePQ (row [x].x) * 65535.0 + 0.5);
            o [1] = uint16_t (PELA_HDR_EncodePQ (row [x].y) * 65535.0 + 0.5);
            o [2] = uint16_t (PELA_HDR_EncodePQ (row [x].z) * 65535.0 + 0.5);
            o [3] = 65535;
          }
        }
        PELA_PNG_Encode16 (dst, true, f);
        // The four bytes are BT.2020 primaries, the PQ transfer, matrix 0 (RGB samples) and full
        // range.
        InsertAfterIHDR (f, PELA_PNG_MakeChunk ("cICP", { 9, 16, 0, 1 }));
        break;
      }
      case kP3Jpeg:
      {
        const ScratchImage img = SdrScene (DXGI_FORMAT_R8G8B8A8_UNORM, kJpegWidth, kJpegHeight);
        SaveToWICMemory (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob);
        f = FromBlob (blob);
        _JPEG_EmbedICCProfile (f, P3Profile ());
        break;
      }
      default:
        SaveToHDRMemory (*Scene ().GetImage (0, 0, 0), blob);
        f = FromBlob (blob);
        break;
    }
    return f;
  }
  size_t Pixels (file_kind_e kind) { return kind == kP3Jpeg ? kJpegWidth * kJpegHeight : kWidth * kHeight; }

  // Returns the path of the kind's file in the temp directory and writes it if it is not there
  // yet. An existing file is used as it is, which spares later runs the encoding; after a change
  // to the scene or to an encoder, delete the file to have it made anew.
  std::wstring TempFile (file_kind_e kind)
  {
    wchar_t dir [MAX_PATH];
    GetTempPathW (MAX_PATH, dir);
    const std::string name = kFileNames [kind];
    // Widening char by char is right for ASCII, which the names in kFileNames are.
    const std::wstring path = std::wstring (dir) + L"pela-bench-" + std::wstring (name.begin (), name.end ());
    if (GetFileAttributesW (path.c_str ()) == INVALID_FILE_ATTRIBUTES)
    {
      const std::vector<uint8_t>& bytes = FileBytes (kind);
      OV_Image_ReplaceFile (path.c_str (), bytes.data (), bytes.size ());
    }
    return path;
  }

  // Holds the creating reference for the rest of the process, so one device serves all iterations
  // and the decodes.
  ID3D11Device* s_device = nullptr;
  bool BenchFileSize (HANDLE file, uint64_t* size)
  {
    LARGE_INTEGER li;
    if (! GetFileSizeEx (file, &li))
      return false;
    *size = uint64_t (li.QuadPart);
    return true;
  }
  // Gives the caller a reference of its own to the shared device, which the caller must release.
  // Returns null if Direct3D 11 or a hardware device is not to be had, and tries again on the next
  // call.
  ID3D11Device* BenchDevice (void)
  {
    if (s_device == nullptr)
    {
      D3D_FEATURE_LEVEL level;
      // Looked up at run time, so this code needs no link-time import of d3d11.dll.
      auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE> (
        reinterpret_cast<void*> (GetProcAddress (LoadLibraryW (L"d3d11.dll"), "D3D11CreateDevice")));
      if (create != nullptr)
        create (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &s_device, &level, nullptr);
    }
    if (s_device != nullptr)
      s_device->AddRef ();
    return s_device;
  }
  // PELA_SetDecodeSource gets this object's address, so it has to outlive the decodes; at
  // namespace scope it does.
  const PELA_DecodeSource_s kBenchSource = { BenchFileSize, BenchDevice };

  void Release (image_s& image)
  {
    // The casts to IUnknown give the three different view types one element type for the list.
    for (IUnknown* v : { static_cast<IUnknown*> (image.srv), static_cast<IUnknown*> (image.analysis_uav),
                         static_cast<IUnknown*> (image.analysis_srv) })
      if (v != nullptr)
        v->Release ();
    // Clearing the pointers makes a second call on the same image harmless.
    image.srv = nullptr; image.analysis_uav = nullptr; image.analysis_srv = nullptr;
  }

  double Ms (std::chrono::steady_clock::time_point since)
  {
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - since).count ();
  }

  // The whole PELA_Image_Decode of the file in ms; its failure is the benchmark's error.
  double WholeDecodeMs (benchmark::State& state, const std::wstring& path)
  {
    const auto t = std::chrono::steady_clock::now ();
    PELA_DecodeRequest request;
    request.path = path;
    image_s image;
    std::vector<ImGuiToast> toasts;
    // The views are released below on failure too, so a decode that stops half way does not keep
    // those it had made.
    if (! PELA_Image_Decode (request, image, toasts, nullptr))
      state.SkipWithError ("PELA_Image_Decode failed");
    Release (image);
    // Read after Release, so the whole figure also holds the release of the views.
    return Ms (t);
  }

  // The stages one by one as the dispatcher runs them for the kind, each timed; then
  // the whole PELA_Image_Decode of the same file.
  void BM_DecodeFile (benchmark::State& state)
  {
    const file_kind_e kind = file_kind_e (state.range (0));
    // WIC needs COM on this thread, both to decode below and to encode the JPEG if TempFile has to
    // make it, so this comes first.
    CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    PELA_SetDecodeSource (&kBenchSource);
    // Fetched before the loop, so making a missing file is not timed.
    const std::wstring path = TempFile (kind);
    double read = 0, decode = 0, convert = 0, light = 0, texture = 0, whole = 0;
    for (auto _ : state)
    {
      auto t = std::chrono::steady_clock::now ();
      std::vector<uint8_t> bytes;
      OV_Image_ReadFile (path.c_str (), bytes);
      read += Ms (t);

      t = std::chrono::steady_clock::now ();
      ScratchImage pixels;
      if (kind == kRadiance)
        LoadFromHDRMemory (bytes.data (), bytes.size (), nullptr, pixels);
      else
      {
        if (kind == kP3Png16)
        {
          std::string failure;
          // The result is dropped: the call is here for its time, which counts as part of
          // decoding.
          PELA_PNG_ProbeFloat (bytes.data (), bytes.size (), failure);   // the SDR PNG's stb_image pass
        }
        LoadFromWICMemory (bytes.data (), bytes.size (),
                           kind == kPqPng ? WIC_FLAGS_FORCE_LINEAR | WIC_FLAGS_FILTER_POINT : WIC_FLAGS_IGNORE_SRGB | WIC_FLAGS_FILTER_POINT,
                           nullptr, pixels);
      }
      decode += Ms (t);
      // Checked on the image, which covers both loaders at once. The break is needed because the
      // code below dereferences the first image, and it still reaches the reset of the decode
      // source after the loop.
      if (pixels.GetImageCount () == 0)
      {
        state.SkipWithError ("the file did not decode");
        break;
      }

      t = std::chrono::steady_clock::now ();
      ScratchImage scrgb;
      const Image& src = *pixels.GetImage (0, 0, 0);
      if (kind == kPqPng)
        _HDRToScRGB (src, 9, false, scrgb);
      else if (kind != kRadiance)
      {
        // Opening and closing the profile is inside the timing here, unlike in
        // BM_ConvertP3ToScRGB.
        cmsHPROFILE p3 = _ProfileFromCICP (12, 13);
        scrgb.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, src.width, src.height, 1, 1);
        const Image& dst = *scrgb.GetImage (0, 0, 0);
        // The input type follows the format the decoder delivered, not the file's kind; anything
        // but 16-bit RGBA is taken as 8-bit RGBA.
        _ConvertToScRGB (p3, src.format == DXGI_FORMAT_R16G16B16A16_UNORM ? TYPE_RGBA_16 : TYPE_RGBA_8, src.pixels, src.rowPitch,
                         dst.pixels, dst.rowPitch, src.width, src.height, TYPE_RGBA_HALF_FLT);
        cmsCloseProfile (p3);
      }
      convert += Ms (t);
      // Radiance needs no conversion: scrgb stays empty, its convert figure is close to zero, and
      // the decoded pixels go on directly.
      const ScratchImage& final = scrgb.GetImageCount () != 0 ? scrgb : pixels;

      t = std::chrono::steady_clock::now ();
      image_s record;
      record.is_hdr = true;
      _MeasureLight (*final.GetImage (0, 0, 0), record);
      light += Ms (t);

      t = std::chrono::steady_clock::now ();
      ID3D11Device*     device = BenchDevice ();
      ID3D11Resource*   tex = nullptr;
      // Without a device the stage is skipped silently, so a texture figure near zero can mean
      // that no texture was made. The release of the texture and of the device reference counts
      // towards the stage.
      if (device != nullptr &&
          SUCCEEDED (CreateTexture (device, final.GetImages (), final.GetImageCount (), final.GetMetadata (), &tex)))
        tex->Release ();
      if (device != nullptr)
        device->Release ();
      texture += Ms (t);

      whole += WholeDecodeMs (state, path);
    }
    PELA_SetDecodeSource (nullptr);
    // At least 1, so a run that ended before completing an iteration does not divide by zero.
    const double n = double (std::max<benchmark::IterationCount> (state.iterations (), 1));
    state.counters ["read ms"]      = read / n;
    state.counters ["decode ms"]    = decode / n;
    state.counters ["convert ms"]   = convert / n;
    state.counters ["light ms"]     = light / n;
    state.counters ["texture ms"]   = texture / n;
    state.counters ["whole ms"]     = whole / n;
    // Based on the whole decode, not on the sum of the stages: 33.18 megapixels in a mean of 500
    // ms give about 66 MPixel/s.
    state.counters ["MPixel/s"]     = double (Pixels (kind)) / 1e6 / (whole / n / 1000.0);
    state.SetLabel (kFileNames [kind]);
  }
}

// ---- JPEG XL and AVIF files ---------------------------------------------------------

namespace
{
  enum codec_kind_e { kJxlHdr, kAvifHdr, kCodecKinds };
  constexpr const char* kCodecNames [kCodecKinds] = { "hdr-8k.jxl", "hdr-8k-10bit.avif" };
  // Empty means the option was not given, and BM_DecodeCodecFile then reports an error instead of
  // a figure.
  std::string s_codec_dir;   // --codec-files=<path>

  // The library's decode, the conversion to scRGB and light measurement one by one, then
  // the whole PELA_Image_Decode of the same file.  JPEG XL's conversion runs inside its
  // decoder: it is decoder 4's time less a decode into the library's float output.
  void BM_DecodeCodecFile (benchmark::State& state)
  {
    const codec_kind_e kind = codec_kind_e (state.range (0));
    // Set before the early returns, so a skipped run still shows which file it was for.
    state.SetLabel (kCodecNames [kind]);
    if (s_codec_dir.empty ())
    {
      state.SkipWithError ("no --codec-files=<path> (tools/bench-decode.sh makes the files)");
      return;
    }
    const std::string  utf8 = s_codec_dir + "\\" + kCodecNames [kind];
    // Each byte becomes one wide character, so the directory has to be an ASCII path.
    const std::wstring path (utf8.begin (), utf8.end ());
    std::vector<uint8_t> bytes;
    // Read once, ahead of the loop, so no stage figure holds disk access; the whole decode opens
    // the file by its path again.
    if (FAILED (OV_Image_ReadFile (path.c_str (), bytes)) || bytes.empty ())
    {
      state.SkipWithError ("the file could not be read");
      return;
    }
    const bool avif = kind == kAvifHdr;
    if (avif ? ! isAVIFCodecAvailable () : ! isJXLDecoderAvailable ())
    {
      state.SkipWithError ("the codec libraries are not beside the programs");
      return;
    }
    CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    PELA_SetDecodeSource (&kBenchSource);
    double decode = 0, convert = 0, light = 0, whole = 0;
    size_t pixels = 0;
    for (auto _ : state)
    {
      ScratchImage scrgb;
      auto t = std::chrono::steady_clock::now ();
      if (avif)
      {
        avifDecoder* decoder = _OpenAVIF (bytes.data (), bytes.size ());
        // The null test comes first, so a file that could not be opened is never asked for an
        // image.
        const bool   decoded = decoder != nullptr && PELA_AVIF_NextImage (decoder);
        decode += Ms (t);
        t = std::chrono::steady_clock::now ();
        // The primaries and the choice of HLG come from the file's own fields. They are read
        // through the decoder only if an image was decoded.
        const bool converted = decoded &&
          _AVIFFrameToScRGB (*decoder->image, uint8_t (decoder->image->colorPrimaries),
                             decoder->image->transferCharacteristics == AVIF_TRANSFER_CHARACTERISTICS_HLG, scrgb);
        convert += Ms (t);
        // The image belongs to the decoder, so it can go only after the conversion. Doing it
        // before the failure exit frees it on both ways out, and the convert time has already been
        // taken.
        if (decoder != nullptr)
          PELA_AVIF_DestroyDecoder (decoder);
        if (! converted)
        {
          state.SkipWithError ("the AVIF did not decode");
          break;
        }
      }
      else
      {
        bool error = false;
        // The callback ignores the pixels it is handed, so this pass measures the library's decode
        // without a conversion of ours.
        const int frames = _DecodeJXLFrames (bytes.data (), bytes.size (),
                                             [] (const Image&, uint32_t, bool, bool) { return false; }, false, 0, error);
        const double raw = Ms (t);
        t = std::chrono::steady_clock::now ();
        image_s record;
        const bool decoded = frames > 0 && _DecodeJXLImage (bytes.data (), bytes.size (), record, scrgb);
        decode  += raw;
        // The second decode includes the conversion, so the first one's time is subtracted: 420 ms
        // against 300 ms counts as 120 ms. Noise can make the second run the faster one, and the
        // result is then held at 0.
        convert += std::max (0.0, Ms (t) - raw);
        if (! decoded)
        {
          state.SkipWithError ("the JPEG XL did not decode");
          break;
        }
      }
      // These files come from outside the program, so the size for MPixel/s is taken from the
      // decoded image, not from the scene's constants.
      pixels = scrgb.GetMetadata ().width * scrgb.GetMetadata ().height;

      t = std::chrono::steady_clock::now ();
      image_s record;
      record.is_hdr = true;
      _MeasureLight (*scrgb.GetImage (0, 0, 0), record);
      light += Ms (t);

      whole += WholeDecodeMs (state, path);
    }
    PELA_SetDecodeSource (nullptr);
    const double n = double (std::max<benchmark::IterationCount> (state.iterations (), 1));
    state.counters ["decode ms"]  = decode / n;
    state.counters ["convert ms"] = convert / n;
    state.counters ["light ms"]   = light / n;
    state.counters ["whole ms"]   = whole / n;
    state.counters ["MPixel/s"]   = double (pixels) / 1e6 / (whole / n / 1000.0);
  }
}

BENCHMARK (BM_Floor_Memcpy16)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ConvertP3ToScRGB)->Args ({ 8, 1 })->Args ({ 8, 0 })->Args ({ 16, 1 })->Args ({ 16, 0 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PQToScRGB)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
// One, two and then all threads; 0 is the value that means no cap.
BENCHMARK (BM_MeasureLight)->Arg (1)->Arg (2)->Arg (0)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadRadiance)->Unit (benchmark::kMillisecond);
// The range is inclusive and covers the four kinds. Two fixed iterations keep the slow whole-file
// runs short; the stage figures are means over them, taken from the function's own clock.
BENCHMARK (BM_DecodeFile)->DenseRange (kP3Png16, kRadiance)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime ();
BENCHMARK (BM_DecodeCodecFile)->DenseRange (kJxlHdr, kAvifHdr)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime ();

int main (int argc, char** argv)
{
  bool files_only = false;
  // The program's own options are taken out of argv before benchmark::Initialize sees the rest.
  // This one is just noted here and acted on after --files-dir has been handled, so the files are
  // written whatever the order on the command line.
  ov_bench::TakeOption (argc, argv, "--files-only", [&] (const char*) { files_only = true; });
  ov_bench::TakeOption (argc, argv, "--codec-files=", [&] (const char* arg) { s_codec_dir = arg; });
  PELA_InstallProgramHooks ();
  PELA_Codecs_SetEnvironmentSource (pela_bench::CodecEnvironment);
  ov_bench::TakeOption (argc, argv, "--files-dir=", [&] (const char* arg) {
    const std::string dir (arg);
    // Needed before FileBytes, whose JPEG is encoded through WIC.
    CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    for (int k = 0; k < kFileKinds; ++k)
    {
      const std::vector<uint8_t>& bytes = FileBytes (file_kind_e (k));
      const std::string path = dir + "\\" + kFileNames [k];
      const std::wstring wide (path.begin (), path.end ());
      OV_Image_ReplaceFile (wide.c_str (), bytes.data (), bytes.size ());
    }
  });
  // Comes before the library starts, so no benchmark runs; without --files-dir the program ends
  // having written nothing.
  if (files_only)
    return 0;
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
