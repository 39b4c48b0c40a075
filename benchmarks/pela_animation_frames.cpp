// Animated images: frames per second decoded and made into textures on a real device,
// as the streaming thread makes them, for 300-frame 1920x1080 files: a GIF (a full first
// frame, then bands of a tenth of the canvas), an APNG of full frames, and an AVIF
// sequence (4:2:0, 8 bits) made RGBA on the CPU by libavif and on the GPU by the
// converter's draw.  Each pass keeps the last 24 textures, as a streamed window does, and
// the GPU conversions are drawn as the GUI thread would, before a frame is first shown.
// Beside them the floor: a memcpy of each frame's RGBA bytes.
//
// --frames=N makes files of N frames (300 by default); --files-dir=<path> also writes the
// three files there, so tools/bench-animation.sh can time ImageMagick on the same bytes.
// Figures only.
#include "bench_args.h"
#include <benchmark/benchmark.h>

#include "decode/pela_animated_image.h"
#include "decode/pela_avif.h"
#include "decode/pela_avif_gpu.h"
#include "pela_bench_codecs.h"
#include "output/pela_codec_loader.h"
#include "output/pela_codecs.h"
#include "shell/pela_startup.h"
#include "harness/pela_image_test_bytes.h"
#include "harness/viewer/pela_codec_fixtures.h"

#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_utility/naro_process_state.h"

#include <d3d11.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace
{
  using namespace pela_test;

  constexpr uint32_t kW = 1920, kH = 1080;
  // At 8,294,400 bytes a texture, 24 of them hold about 199 MB of video memory.
  constexpr size_t   kWindow = 24;
  // Read while the files are made, so it has to be set before the first call of File.
  int                s_frames = 300;

  // kKinds is the number of kinds and sizes the arrays indexed by kind. kNames must keep the same
  // order.
  enum kind_e { kGif, kApng, kAvif, kKinds };
  const char* const kNames [kKinds] = { "anim-1080p.gif", "anim-1080p.png", "anim-1080p.avif" };

  bytes_t MakeGif (void)
  {
    std::vector<gif_frame_s> frames;
    frames.push_back ({ 0, 0, uint16_t (kW), uint16_t (kH), 0, 4, std::vector<uint8_t> (size_t (kW) * kH, 1) });
    // 108 rows, so ten bands cover the 1080 rows exactly.
    const uint16_t band = uint16_t (kH / 10);
    for (int i = 1; i < s_frames; ++i)
    {
      std::vector<uint8_t> indices (size_t (kW) * band);
      // Runs of 64 pixels cycle through indices 1 to 3 and shift by one with each frame: frame 1
      // starts 2, 3, 1. A row has 30 runs, a multiple of 3, so the rows line up as vertical
      // stripes.
      for (size_t p = 0; p < indices.size (); ++p)
        indices [p] = uint8_t (1 + (p / 64 + size_t (i)) % 3);
      // The band moves down one place per frame and wraps: frame 1 lies at row 108, frame 9 at 972
      // and frame 10 at 0 again.
      frames.push_back ({ 0, uint16_t ((i % 10) * band), uint16_t (kW), band, 0, 4, std::move (indices) });
    }
    return GifOf (uint16_t (kW), uint16_t (kH), frames);
  }

  bytes_t MakeApng (void)
  {
    bytes_t png = PngSignature ();
    bytes_t ihdr;
    Put32 (ihdr, kW); Put32 (ihdr, kH);
    // 8 bits a channel, colour type 6 (RGBA), the standard compression and filter methods, and no
    // interlacing.
    ihdr.insert (ihdr.end (), { 8, 6, 0, 0, 0 });
    Append (png, PngChunk ("IHDR", ihdr));
    // The animation header has to stand before the first IDAT. Its second number, 0, means endless
    // repeats.
    bytes_t actl; Put32 (actl, uint32_t (s_frames)); Put32 (actl, 0);
    Append (png, PngChunk ("acTL", actl));
    // fcTL and fdAT chunks share this one count, and a gap or repeat in it makes the file invalid.
    // Frame 0 uses 0, frame 1 uses 1 and 2, frame 2 uses 3 and 4.
    uint32_t seq = 0;
    // Each row is one filter byte and 1920 pixels of 4 bytes, 7681 bytes in all. Filter 0 leaves
    // the pixels as they are.
    bytes_t rows (size_t (kH) * (1 + kW * 4));
    for (int i = 0; i < s_frames; ++i)
    {
      for (uint32_t y = 0; y < kH; ++y)
      {
        uint8_t* r = rows.data () + size_t (y) * (1 + kW * 4);
        r [0] = 0;
        for (uint32_t x = 0; x < kW; ++x)
        {
          // The casts wrap at 256. Red shifts by one pixel per frame and blue steps by 7, so
          // consecutive frames differ over the whole canvas.
          r [1 + x * 4] = uint8_t (x + uint32_t (i)), r [2 + x * 4] = uint8_t (y), r [3 + x * 4] = uint8_t (i * 7);
          r [4 + x * 4] = 255;
        }
      }
      bytes_t fctl;
      Put32 (fctl, seq++); Put32 (fctl, kW); Put32 (fctl, kH); Put32 (fctl, 0); Put32 (fctl, 0);
      // The delay is 1/25 second. The two zeros leave the canvas as it is after the frame and
      // overwrite it without blending.
      Put16 (fctl, 1); Put16 (fctl, 25); fctl.push_back (0); fctl.push_back (0);
      Append (png, PngChunk ("fcTL", fctl));
      // The first frame is ordinary image data, which a plain PNG reader can show. Later frames
      // carry a sequence number before their data.
      if (i == 0)
        Append (png, PngChunk ("IDAT", Zlib (rows, 1)));
      else
      {
        bytes_t fdat; Put32 (fdat, seq++); Append (fdat, Zlib (rows, 1));
        Append (png, PngChunk ("fdAT", fdat));
      }
    }
    Append (png, PngChunk ("IEND", { }));
    return png;
  }

  bytes_t MakeAvif (void)
  {
    pela_codec_fixtures::avif_fixture_s f;
    f.width = kW, f.height = kH, f.frames = s_frames, f.layout = AVIF_PIXEL_FORMAT_YUV420, f.gradient = true;
    f.colours = { { 1.0f, 0.5f, 0.2f }, { 0.3f, 1.0f, 0.6f }, { 0.6f, 0.2f, 1.0f } };
    // One tick at 25 ticks a second, the same 40 ms as the APNG.
    f.ticks = 1, f.timescale = 25;
    return pela_codec_fixtures::EncodeAVIF (f);
  }

  // Encodes a kind on first request and keeps it, so later benchmarks read the same bytes. A later
  // change of s_frames has no effect on a file already made.
  const bytes_t& File (kind_e kind)
  {
    static bytes_t files [kKinds];
    if (files [kind].empty ())
      files [kind] = kind == kGif ? MakeGif () : kind == kApng ? MakeApng () : MakeAvif ();
    return files [kind];
  }

  // Created once and kept until the process ends. A null result is kept as well, and the benchmark
  // then skips itself.
  ID3D11Device* Device (void)
  {
    static ID3D11Device* device = [] {
      auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE> (
        reinterpret_cast<void*> (GetProcAddress (LoadLibraryW (L"d3d11.dll"), "D3D11CreateDevice")));
      ID3D11Device* d = nullptr;
      if (create != nullptr)
        create (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &d, nullptr, nullptr);
      return d;
    } ();
    return device;
  }

  // An immutable texture must get its pixels at creation, so making and filling it are one step.
  // The caller owns the returned view, which is null if either creation failed.
  ID3D11ShaderResourceView* Texture (ID3D11Device* device, const uint8_t* rgba)
  {
    D3D11_TEXTURE2D_DESC desc = { kW, kH, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, { 1, 0 }, D3D11_USAGE_IMMUTABLE,
                                  D3D11_BIND_SHADER_RESOURCE, 0, 0 };
    const D3D11_SUBRESOURCE_DATA init = { rgba, kW * 4, 0 };
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    if (SUCCEEDED (device->CreateTexture2D (&desc, &init, &texture)))
    {
      device->CreateShaderResourceView (texture, nullptr, &view);
      // The view holds its own reference, so the texture lives exactly as long as the view.
      texture->Release ();
    }
    return view;
  }

  // The last kWindow views of a pass, the older ones released as they leave.
  struct window_s
  {
    std::deque<ID3D11ShaderResourceView*> views;
    void Keep (ID3D11ShaderResourceView* view)
    {
      // Takes ownership of the view, null included: a failed frame still fills a place. The 25th
      // view pushes out the first.
      views.push_back (view);
      if (views.size () > kWindow)
      {
        if (views.front () != nullptr)
          views.front ()->Release ();
        views.pop_front ();
      }
    }
    ~window_s (void)
    {
      for (ID3D11ShaderResourceView* v : views)
        if (v != nullptr)
          v->Release ();
    }
  };

  // The library divides the count by the elapsed time, which is wall time under UseRealTime and
  // CPU time otherwise.
  void Rate (benchmark::State& state, int64_t frames)
  {
    state.counters ["frames/s"] = benchmark::Counter (double (frames), benchmark::Counter::kIsRate);
  }

  void BM_Floor_MemcpyFrames (benchmark::State& state)
  {
    std::vector<uint8_t> src (size_t (kW) * kH * 4, 0x5A), dst (src.size ());
    int64_t frames = 0;
    for (auto _ : state)
      for (int i = 0; i < s_frames; ++i, ++frames)
      {
        std::memcpy (dst.data (), src.data (), dst.size ());
        benchmark::DoNotOptimize (dst.data ());
      }
    Rate (state, frames);
  }

  // range (0): the kind; range (1): AVIF frames converted on the GPU.
  void BM_DecodeAndUpload (benchmark::State& state)
  {
    const kind_e kind = kind_e (state.range (0));
    const bool   gpu  = state.range (1) != 0;
    ID3D11Device* device = Device ();
    animated_image_s image;
    image.data = File (kind);
    // Checked from left to right, so nothing is opened without a device, and the shaders are asked
    // for only by the GPU variant. All of it happens before the timed loop.
    if (device == nullptr || ! _OpenAnimatedImageData (image) || (gpu && ! PELA_AVIF_GPUShadersFor (device)))
    {
      state.SkipWithError ("no device, no file, or no GPU conversion here");
      return;
    }
    // Kept across frames and passes, so its storage can be reused.
    std::vector<uint8_t> rgba;
    int64_t frames = 0;
    for (auto _ : state)
    {
      // Declared inside the loop, so releasing the last 24 textures counts in each pass.
      window_s window;
      std::vector<avif_gpu_job_s> jobs;
      const int n = image.Decode ([&] (const anim_frame_s& f, uint32_t) {
        ID3D11ShaderResourceView* view = nullptr;
#if PELA_HAVE_AVIF_INTERFACE
        if (f.avif != nullptr && gpu)
        {
          avif_gpu_job_s job;
          if (_UploadAVIFFrame (device, *f.avif, job, &view, false, 1, false))
          {
            jobs.push_back (job);
            _ConvertYUVFrames (jobs);   // as CurrentFrame does before the frame is drawn
          }
        }
        else if (f.avif != nullptr && PELA_AVIF_FrameToRGBA8 (*f.avif, rgba))
          view = Texture (device, rgba.data ());
#endif
        if (f.rgba8 != nullptr)
          view = Texture (device, f.rgba8);
        window.Keep (view);
        return view != nullptr;
      });
      // A zero or negative result adds no frames to the rate.
      frames += n > 0 ? n : 0;
      // Emptied after each pass, so objects queued for release don't pile up over the run.
      while (IUnknown* object = NARO_ResourcesToFree.pop ())
        object->Release ();
    }
    Rate (state, frames);
    state.SetLabel (std::string (kNames [kind]) + (kind == kAvif ? (gpu ? " GPU YUV" : " CPU YUV") : ""));
  }
}

BENCHMARK (BM_Floor_MemcpyFrames)->Unit (benchmark::kMillisecond)->Iterations (3);
// The second argument matters only for AVIF, which is why that kind runs twice. Wall time is used
// because CPU time of this thread would miss work done on other threads or the GPU.
BENCHMARK (BM_DecodeAndUpload)->Args ({ kGif, 0 })->Args ({ kApng, 0 })->Args ({ kAvif, 0 })->Args ({ kAvif, 1 })
  ->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime ();

int main (int argc, char** argv)
{
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  PELA_InstallProgramHooks ();
  PELA_Codecs_SetEnvironmentSource (pela_bench::CodecEnvironment);
  // Must come before --files-dir, whose handler makes and keeps the files at the current count.
  // Text that is not a number reads as 0 and becomes 2, the least that still animates.
  ov_bench::TakeOption (argc, argv, "--frames=", [&] (const char* arg) { s_frames = std::max (2, std::atoi (arg)); });
  ov_bench::TakeOption (argc, argv, "--files-dir=", [&] (const char* arg) {
    const std::string dir (arg);
    for (int k = 0; k < kKinds; ++k)
    {
      const bytes_t& bytes = File (kind_e (k));
      const std::string path = dir + "\\" + kNames [k];
      // Widens byte by byte, so the folder has to be given in plain ASCII.
      const std::wstring wide (path.begin (), path.end ());
      OV_Image_ReplaceFile (wide.c_str (), bytes.data (), bytes.size ());
    }
  });
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  PELA_AVIF_ReleaseGPUShaders ();
  return 0;
}
