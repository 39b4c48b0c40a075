// Library textures: see library_textures.h.
//
//   Platform ........ the device, the processor count, the adapter, device creation
//   Pixel rules ..... the small cover, the thumbnail size, the throttle, deletable downloads
//   Mips, textures .. _BuildLibraryMips, _CreateLibraryTexture, _CreateTextureFromImages
//   Thumbnails ...... _ResizeToCover, _MakeThumbnailImage, the encoders, the cache reader
//   Loading ......... LoadLibraryTextureEx, LoadLibraryTexture
#include "tabs/library/library_textures.h"

#include <dxgi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <mutex>

#include "utility/games/naro_app_record.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_image/ov_image_load.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_ui_device.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"

#include "tabs/library/library_embedded_art.inc"

// Turns an artwork file, or built-in art when the framework's own entry has no file, into a shader
// resource view on the UI's device. LoadLibraryTextureEx runs the path: choose and decode a file,
// shrink it or make a BC7 thumbnail, then pass the pixels to _CreateLibraryTexture, which adds
// mips and uploads them. Device and system calls go through a replaceable platform table.
// Thumbnail builders share one GPU encoder behind a lock and a semaphore that limits CPU encoding,
// so several threads may load at once. The exit flag is tested before and after the long waits so
// that a leaving launcher is not held up.
std::atomic<bool> NARO_Lib_SmallCoverLayout { false };

// ---- Platform -------------------------------------------------------------------------------

namespace
{
  unsigned _SystemCpuCount (void)
  {
    SYSTEM_INFO info = { };
    GetSystemInfo (&info);
    return info.dwNumberOfProcessors != 0 ? info.dwNumberOfProcessors : 1;
  }

  // Goes from the device to its DXGI interface, then to the adapter and its description. On
  // success the caller owns one reference in *adapter and must release it; on failure *adapter is
  // null, even when the adapter was found and only its description could not be read.
  bool _SystemAdapterOf (ID3D11Device* device, DXGI_ADAPTER_DESC* desc, IDXGIAdapter** adapter)
  {
    *adapter = nullptr;
    IDXGIDevice* dxgi = nullptr;
    if (FAILED (device->QueryInterface (__uuidof (IDXGIDevice), reinterpret_cast<void**> (&dxgi))) || dxgi == nullptr)
      return false;
    const HRESULT hr = dxgi->GetAdapter (adapter);
    dxgi->Release ();
    if (FAILED (hr) || *adapter == nullptr || FAILED ((*adapter)->GetDesc (desc)))
    {
      if (*adapter != nullptr)
        (*adapter)->Release ();
      *adapter = nullptr;
      return false;
    }
    return true;
  }

  using D3D11CreateDevice_pfn = HRESULT (WINAPI*) (IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*,
                                                    UINT, UINT, ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);

  // An explicit adapter demands D3D_DRIVER_TYPE_UNKNOWN; Direct3D refuses any other driver type
  // with it. No immediate context is asked for here, so the caller has just the device reference
  // to release.
  HRESULT _SystemCreateDevice (IDXGIAdapter* adapter, const D3D_FEATURE_LEVEL* levels, UINT count, ID3D11Device** device,
                               D3D_FEATURE_LEVEL* level, bool fallback)
  {
    if (fallback)
      return NARO_Util_D3D11CreateDevice (adapter, D3D_DRIVER_TYPE_UNKNOWN, 0, levels, count, device, level, nullptr);
    // The system's own library only, looked up once.
    static const D3D11CreateDevice_pfn create = [] () -> D3D11CreateDevice_pfn
    {
      // The module is never freed, which keeps the function pointer valid for the whole run.
      HMODULE d3d11 = LoadLibraryExW (L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      return d3d11 != nullptr ? reinterpret_cast<D3D11CreateDevice_pfn> (reinterpret_cast<void*> (GetProcAddress (d3d11, "D3D11CreateDevice")))
                              : nullptr;
    } ();
    // The lookup's result is kept even when it failed, so later calls end here too without
    // searching again.
    if (create == nullptr)
      return E_FAIL;
    return create (adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, count, D3D11_SDK_VERSION, device, level, nullptr);
  }

  HRESULT _SystemGpuCompress (ID3D11Device* device, const DirectX::Image* images, size_t count,
                              const DirectX::TexMetadata& metadata, DirectX::ScratchImage& out)
  {
    (void) metadata;
    if (count == 0)
      return E_INVALIDARG;
    return DirectX::Compress (device, images [0], DXGI_FORMAT_BC7_UNORM, DirectX::TEX_COMPRESS_BC7_QUICK,
                              NARO_LIB_BC7_GPU_ALPHA_WEIGHT, out);
  }

  // No parallel flag is passed, so one call keeps one thread busy. The number of callers let in by
  // the semaphore is therefore also the number of threads encoding.
  HRESULT _SystemCpuCompress (const DirectX::Image* images, size_t count, const DirectX::TexMetadata& metadata,
                              DirectX::ScratchImage& out)
  {
    return DirectX::Compress (images, count, metadata, DXGI_FORMAT_BC7_UNORM, DirectX::TEX_COMPRESS_BC7_QUICK,
                              NARO_LIB_BC7_ALPHA_THRESHOLD, out);
  }

  const naro_texture_platform_s s_system = { &NARO_D3D11_AcquireDevice, &_SystemCpuCount, &_SystemAdapterOf,
                                             &_SystemCreateDevice, &_SystemGpuCompress, &_SystemCpuCompress };
  std::atomic<const naro_texture_platform_s*> s_platform { &s_system };

  const naro_texture_platform_s& _P (void) { return *s_platform.load (); }

  // Before the main window exists this answers false for every thread, and _WaitForDevice then
  // treats its caller as a worker that may sleep.
  bool _OnUiThread (void)
  {
    const HWND main = NARO_ImGui_hWnd;
    return main != nullptr && GetWindowThreadProcessId (main, nullptr) == GetCurrentThreadId ();
  }

  // The UI's device, waited for: null once the launcher is leaving.  The UI thread never
  // waits for itself: it takes the device as it is, acknowledging an exchange under way.
  ID3D11Device* _WaitForDevice (void)
  {
    const bool ui = _OnUiThread ();
    // The order of the tests matters: the exit flag comes first so that a worker cannot sleep on
    // through shutdown, and the exchange flag comes before the acquisition so that no device is
    // taken while one is being swapped. A device returned from here carries a reference that the
    // caller releases.
    for (;;)
    {
      if (NARO_ExitRequested.load ())
        return nullptr;
      if (NARO_D3D11_Exchanging.load ())
      {
        if (ui)
        {
          // The UI thread gets null for this call rather than sleeping, so its caller makes no
          // texture this time. Workers sleep 5 ms and look again.
          NARO_D3D11_ExchangeAcknowledged.store (true);
          return nullptr;
        }
        Sleep (NARO_LIB_DEVICE_EXCHANGE_WAIT_MS);
        continue;
      }
      if (ID3D11Device* device = _P ().acquireDevice ())
        return device;
      if (ui)
        return nullptr;
      Sleep (NARO_LIB_DEVICE_WAIT_MS);
    }
  }
}

void NARO_LibTextures_SetPlatform (const naro_texture_platform_s* platform)
{
  // The table is kept by pointer, not copied, so it must outlive every load that may still use it.
  s_platform.store (platform != nullptr ? platform : &s_system);
}

// ---- Pixel rules ----------------------------------------------------------------------------

void NARO_Lib_SmallCoverSize (size_t width, size_t height, size_t& outWidth, size_t& outHeight)
{
  // A height of 0 counts as 1 to keep the division defined. A width of 0 gives an aspect of 0,
  // which the branch below answers with the full 220 x 330 box.
  const float a = static_cast<float> (width) / static_cast<float> (std::max<size_t> (height, 1));
  float w = 0, h = 0;
  // The image covers the box: one side fits and the other may stick out. A 500 x 1000 cover has
  // aspect 0.5, so the width is 220 and the height 220 / 0.5 = 440. A 1000 x 1000 cover has aspect
  // 1, so the height is 330 and the width 330.
  if (a <= NARO_LIB_SMALL_COVER_ASPECT)
  {
    w = NARO_LIB_SMALL_COVER_W;
    h = a > 0 ? NARO_LIB_SMALL_COVER_W / a : NARO_LIB_SMALL_COVER_H;
  }
  else
  {
    h = NARO_LIB_SMALL_COVER_H;
    w = a * NARO_LIB_SMALL_COVER_H;
  }
  // The cast drops the fraction, so an extremely narrow result could become 0; the lower bound
  // keeps it a valid image size.
  outWidth  = std::max<size_t> (1, static_cast<size_t> (w));
  outHeight = std::max<size_t> (1, static_cast<size_t> (h));
}

void NARO_Lib_ThumbnailSize (size_t width, size_t height, float boxW, float boxH, bool roundTo4,
                             size_t& outWidth, size_t& outHeight)
{
  const double a   = static_cast<double> (width) / static_cast<double> (std::max<size_t> (height, 1));
  const double box = static_cast<double> (boxW) / static_cast<double> (boxH > 0 ? boxH : 1.0f);
  double w = 0, h = 0;
  // An image wider than the box takes the box's height and overflows sideways; otherwise it takes
  // the width and overflows downwards. Neither side ends up short of the box, which leaves no
  // empty strip when the grid draws it.
  if (a > box)
  {
    h = boxH;
    w = a * boxH;
  }
  else
  {
    w = boxW;
    h = a > 0 ? boxW / a : boxH;
  }
  // BC7 stores blocks of 4 x 4 pixels, and Direct3D 11 wants the top level of such a texture to be
  // a multiple of 4 each way. A square image for a 220 x 330 box comes to 330 x 330 and is rounded
  // up to 332 x 332. Rounding up rather than down keeps the box covered.
  if (roundTo4)
  {
    w = std::ceil (w / 4.0) * 4.0;
    h = std::ceil (h / 4.0) * 4.0;
  }
  outWidth  = std::max<size_t> (1, static_cast<size_t> (w));
  outHeight = std::max<size_t> (1, static_cast<size_t> (h));
}

LONG NARO_Lib_CpuEncoderCount (unsigned cpus)
{
  // With 4 processors the quarter is 1 and is raised to 2; 16 give 4; 64 give 16, which is lowered
  // to 8.
  return std::clamp<LONG> (static_cast<LONG> (cpus / 4), 2, 8);
}

// Lowers one character at a time. Both sides of a comparison have to pass through it, as _Lower
// makes no attempt at full Unicode case folding.
static std::wstring _Lower (std::wstring s)
{
  for (wchar_t& c : s)
    c = static_cast<wchar_t> (std::towlower (c));
  return s;
}

bool NARO_Lib_IsDeletableDownload (const std::wstring& path, const std::wstring& assetsFolder)
{
  // Either kind of slash ends the folder part, but the folder is rebuilt with a backslash. The
  // asset folder must therefore come with its trailing backslash to match:
  // "C:\A\Cover-Original.PNG" matches "c:\a\", and not "c:\a". A file in a subfolder does not
  // match either.
  const size_t slash = path.find_last_of (L"\\/");
  const std::wstring name   = _Lower (slash == std::wstring::npos ? path : path.substr (slash + 1));
  const std::wstring folder = slash == std::wstring::npos ? std::wstring () : _Lower (path.substr (0, slash)) + L"\\";
  const bool download = (name.size () >= 15 && name.compare (0, 15, L"cover-original.") == 0) ||
                        name == L"cover-pcgw.png" || name == L"cover-igdb.jpg";
  // An empty asset folder never matches, so a record without one has nothing deleted.
  return download && ! assetsFolder.empty () && folder == _Lower (assetsFolder);
}

// ---- Mips and textures -----------------------------------------------------------------------

bool _BuildLibraryMips (DirectX::TexMetadata& metadata, DirectX::ScratchImage& image)
{
  using namespace DirectX;
  // Nothing to build is a success: the image already has a chain, is a single pixel, or is empty.
  // Both arguments then stay as they were.
  if (metadata.mipLevels >= 2 || (metadata.width <= 1 && metadata.height <= 1) || image.GetImageCount () == 0)
    return true;
  // Only the first image is read, so the chain is built for one plain 2D picture. Until the last
  // lines the work happens in local images, which leaves the caller's pixels and metadata intact
  // on failure.
  const Image* base = image.GetImage (0, 0, 0);
  ScratchImage premultiplied;
  const bool translucent = ! IsAlphaAllOpaque (*base);
  // Averaging straight colours bleeds the colour of clear pixels into their neighbours;
  // the chain is averaged premultiplied and then put back to straight alpha.
  const bool pm = translucent && SUCCEEDED (PremultiplyAlpha (*base, TEX_PMALPHA_DEFAULT, premultiplied));
  ScratchImage chain;
  // A level count of 0 asks for the full chain down to 1 x 1.
  if (FAILED (GenerateMipMaps (pm ? *premultiplied.GetImage (0, 0, 0) : *base, TEX_FILTER_FORCE_NON_WIC, 0, chain)))
    return false;
  // Take an opaque red pixel beside a clear white one. Averaged straight they give pink at half
  // alpha. Premultiplied, the white one counts as zero, the average is half red at half alpha, and
  // dividing by alpha brings back full red.
  if (pm)
  {
    const TexMetadata& cm = chain.GetMetadata ();
    ScratchImage straight;
    if (FAILED (straight.Initialize2D (cm.format, cm.width, cm.height, 1, cm.mipLevels)))
      return false;
    // Each level is divided by its alpha on its own and copied into a chain allocated with the
    // same format and level count.
    for (size_t level = 0; level < chain.GetMetadata ().mipLevels; ++level)
    {
      ScratchImage one;
      if (FAILED (PremultiplyAlpha (*chain.GetImage (level, 0, 0), TEX_PMALPHA_REVERSE, one)))
        return false;
      const Image& from = *one.GetImage (0, 0, 0);
      const Image& to   = *straight.GetImage (level, 0, 0);
      // Rows are copied one by one because the two images may pad their rows differently; the
      // smaller pitch keeps the copy inside both.
      for (size_t y = 0; y < from.height; ++y)
        std::memcpy (to.pixels + y * to.rowPitch, from.pixels + y * from.rowPitch, std::min (from.rowPitch, to.rowPitch));
    }
    chain = std::move (straight);
  }
  image    = std::move (chain);
  metadata = image.GetMetadata ();
  return true;
}

bool _CreateTextureFromImages (const DirectX::TexMetadata& metadata, const DirectX::Image* images, size_t count,
                               library_texture_s& texture)
{
  // On a worker this can block until a device exists. Null means the launcher is leaving or the UI
  // thread found no device to use now.
  ID3D11Device* device = _WaitForDevice ();
  if (device == nullptr)
    return false;
  // Made on the software device before the hardware one is adopted, the texture would be
  // drawn by another device: the adoption then has the artwork loaded again.
  NARO_LibraryArtwork::GetInstance ().compressorUsedDevice.store (true);
  ID3D11Resource* resource = nullptr;
  HRESULT hr = DirectX::CreateTexture (device, images, count, metadata, &resource);
  ID3D11ShaderResourceView* view = nullptr;
  if (SUCCEEDED (hr) && resource != nullptr)
  {
    // An unknown format takes the texture's own format, and -1 mip levels means all from the most
    // detailed one down, so the same description serves plain and BC7 images.
    D3D11_SHADER_RESOURCE_VIEW_DESC desc = { };
    desc.Format                    = DXGI_FORMAT_UNKNOWN;
    desc.ViewDimension             = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MostDetailedMip = 0;
    desc.Texture2D.MipLevels       = static_cast<UINT> (-1);
    hr = device->CreateShaderResourceView (resource, &desc, &view);
  }
  if (resource != nullptr)
    resource->Release ();  // the view keeps the texture
  // Gives back the reference taken by _WaitForDevice; it has to happen on the failure path too,
  // hence before the result is tested.
  device->Release ();
  if (FAILED (hr) || view == nullptr)
  {
    LOG_WARNING << "[Library] Could not create a texture of " << metadata.width << " x " << metadata.height << " (HRESULT 0x"
                << std::hex << static_cast<uint32_t> (hr) << std::dec << ").";
    return false;
  }
  // The old view goes only once the new one exists, so a failed creation leaves the caller's
  // texture and size untouched.
  if (texture.srv != nullptr)
    texture.srv->Release ();
  texture.srv      = view;
  texture.size [0] = static_cast<float> (metadata.width);
  texture.size [1] = static_cast<float> (metadata.height);
  return true;
}

bool _CreateLibraryTexture (DirectX::TexMetadata& metadata, DirectX::ScratchImage& image, library_texture_s& texture)
{
  // The chain is built on copies. An image that already has two or more levels skips this and is
  // uploaded as it is.
  DirectX::TexMetadata withMips = metadata;
  DirectX::ScratchImage chain;
  // A failed chain keeps the single level as it was.
  if (metadata.mipLevels < 2 && SUCCEEDED (chain.InitializeFromImage (*image.GetImage (0, 0, 0))) &&
      _BuildLibraryMips (withMips, chain))
  {
    image    = std::move (chain);
    metadata = withMips;
  }
  return _CreateTextureFromImages (metadata, image.GetImages (), image.GetImageCount (), texture);
}

// ---- Thumbnails ------------------------------------------------------------------------------

bool _ResizeToCover (DirectX::TexMetadata& metadata, const DirectX::ScratchImage*& current, DirectX::ScratchImage& target,
                     float boxW, float boxH, bool roundTo4)
{
  // The result is made in a local image first, so a failure changes none of the arguments. On
  // success current points at target, which must then live as long as current is used.
  size_t w = 0, h = 0;
  NARO_Lib_ThumbnailSize (metadata.width, metadata.height, boxW, boxH, roundTo4, w, h);
  DirectX::ScratchImage resized;
  if (current == nullptr || FAILED (DirectX::Resize (*current->GetImage (0, 0, 0), w, h, DirectX::TEX_FILTER_BOX, resized)))
    return false;
  target   = std::move (resized);
  metadata = target.GetMetadata ();
  current  = &target;
  return true;
}

namespace
{
  // The lock guards all the fields, and the struct owns the device reference. Once cpuOnly is set,
  // no device is made again until NARO_Lib_ResetEncoders clears it.
  struct gpu_encoder_s
  {
    std::mutex    lock;
    ID3D11Device* device    = nullptr;
    bool          attempted = false;
    // Successful creations count as well, so a device that keeps being removed is made three times
    // at most before the CPU takes over.
    int           attempts  = 0;
    bool          cpuOnly   = false;
  };
  gpu_encoder_s& _Gpu (void)
  {
    static gpu_encoder_s gpu;
    return gpu;
  }

  // The lock covers the creation and replacement of the semaphore; the two counters are atomic so
  // that they can be read without it.
  struct cpu_throttle_s
  {
    std::mutex       lock;
    HANDLE           semaphore = nullptr;
    std::atomic<int> running { 0 };
    std::atomic<int> peak    { 0 };
  };
  cpu_throttle_s& _Cpu (void)
  {
    static cpu_throttle_s cpu;
    return cpu;
  }

  HANDLE _CpuSemaphore (void)
  {
    cpu_throttle_s& c = _Cpu ();
    // Without the lock two first builders could each create a semaphore and the limit would be
    // doubled.
    std::lock_guard<std::mutex> guard (c.lock);
    if (c.semaphore == nullptr)
    {
      const LONG count = NARO_Lib_CpuEncoderCount (_P ().cpuCount ());
      // If creation fails the handle stays null: the caller then encodes without a limit, and the
      // next caller tries again.
      c.semaphore = CreateSemaphoreW (nullptr, count, NARO_LIB_CPU_ENCODER_MAX_COUNT, nullptr);
    }
    return c.semaphore;
  }
}

// Called with the encoder's lock held.
static ID3D11Device* _GetGPUBC7Device (void)
{
  gpu_encoder_s& g = _Gpu ();
  // The device is lent without an extra reference, so the caller may use it only while holding the
  // encoder's lock and must not release it.
  if (g.device != nullptr)
    return g.device;
  if (g.cpuOnly || (g.attempted && g.attempts >= NARO_LIB_GPU_DEVICE_ATTEMPTS))
    return nullptr;
  g.attempted = true;
  ++g.attempts;

  // The UI's device serves only to find the adapter in use. Encoding gets a device of its own on
  // that adapter, which keeps the work off the UI's immediate context.
  ID3D11Device* ui = _WaitForDevice ();
  if (ui == nullptr)
  {
    if (NARO_ExitRequested.load ())
      --g.attempts;  // leaving: this was no attempt
    return nullptr;
  }
  DXGI_ADAPTER_DESC desc = { };
  IDXGIAdapter* adapter = nullptr;
  // From here on the adapter reference is ours, and every way out below has to release it.
  const bool found = _P ().adapterOf (ui, &desc, &adapter);
  ui->Release ();
  if (! found)
  {
    LOG_WARNING << "Thumbnails: no adapter for compressing on the GPU; using the CPU encoder.";
    g.cpuOnly = true;
    return nullptr;
  }
  // WARP runs its shaders on the processor, so an encoder there would still be CPU work.
  if (desc.VendorId == NARO_LIB_WARP_VENDOR_ID && desc.DeviceId == NARO_LIB_WARP_DEVICE_ID)
  {
    LOG_INFO << "Thumbnails: NARO is drawing with WARP; using the CPU encoder.";
    g.cpuOnly = true;
    adapter->Release ();
    return nullptr;
  }
  static const D3D_FEATURE_LEVEL all [] = { D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                            D3D_FEATURE_LEVEL_10_0 };
  ID3D11Device* device = nullptr;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_10_0;
  HRESULT hr = _P ().createDevice (adapter, all, 4, &device, &level, false);
  // Skipping the first entry leaves three levels, 11_0 to 10_0, and the second try goes through
  // the utility function.
  if (hr == E_INVALIDARG)  // a runtime without 11_1
    hr = _P ().createDevice (adapter, all + 1, 3, &device, &level, true);
  // This failure does not set cpuOnly, so a later thumbnail may try again while attempts remain. A
  // missing adapter, WARP or absent compute shaders settle the matter for the run instead.
  if (FAILED (hr) || device == nullptr)
  {
    LOG_WARNING << "Thumbnails: could not create a device for compressing on the GPU (HRESULT "
                << NARO_Util_GetErrorAsWStr (static_cast<DWORD> (hr)) << "); using the CPU encoder.";
    if (device != nullptr)
      device->Release ();
    adapter->Release ();
    return nullptr;
  }
  // Compute shaders are guaranteed from level 11_0; on 10_x hardware they are optional and have to
  // be asked for.
  if (level < D3D_FEATURE_LEVEL_11_0)
  {
    D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS options = { };
    if (FAILED (device->CheckFeatureSupport (D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS, &options, sizeof (options))) ||
        ! options.ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x)
    {
      LOG_INFO << "Thumbnails: the adapter has no compute shaders; using the CPU encoder.";
      device->Release ();
      adapter->Release ();
      g.cpuOnly = true;
      return nullptr;
    }
  }
  LOG_INFO << "Thumbnails: compressing on the GPU (" << desc.Description << ").";
  adapter->Release ();
  g.device = device;
  return device;
}

bool _CompressBC7OnGPU (const DirectX::ScratchImage& source, DirectX::ScratchImage& target)
{
  gpu_encoder_s& g = _Gpu ();
  // The lock is held through the compression as well, since a device's immediate context must not
  // be used by two threads at once. GPU thumbnails are thus made one after another.
  std::lock_guard<std::mutex> guard (g.lock);
  // Tested after the lock, as the launcher may have begun to leave while this builder was queued.
  if (NARO_ExitRequested.load ())
    return false;
  ID3D11Device* device = _GetGPUBC7Device ();
  if (device == nullptr)
    return false;
  DirectX::ScratchImage out;
  const HRESULT hr = _P ().gpuCompress (device, source.GetImages (), source.GetImageCount (), source.GetMetadata (), out);
  if (hr == E_NOTIMPL)
  {
    // The build has no compute-shader encoder: the CPU serves for the rest of the run.
    LOG_INFO << "Thumbnails: no GPU encoder in this build; using the CPU encoder.";
    g.cpuOnly = true;
    g.device->Release ();
    g.device = nullptr;
    return false;
  }
  if (FAILED (hr))
  {
    // An ordinary failure keeps the device for the next thumbnail. A removed device can never work
    // again, so it is dropped and the next call makes a new one if attempts remain.
    const HRESULT removed = device->GetDeviceRemovedReason ();
    const std::wstring text = NARO_Util_GetErrorAsWStr (static_cast<DWORD> (hr));
    LOG_WARNING << "Thumbnails: compressing on the GPU failed (HRESULT " << (text.empty () ? std::wstring (L"(null)") : text)
                << (FAILED (removed) ? ", device removed" : "") << "); using the CPU encoder.";
    if (FAILED (removed))
    {
      g.device->Release ();
      g.device = nullptr;
    }
    return false;
  }
  // The target is written on success alone, so the caller can hand the same image to the CPU
  // encoder after a false.
  target = std::move (out);
  return true;
}

int NARO_Lib_CpuEncodersRunning (void) { return _Cpu ().running.load (); }
// With reset the old peak is read and cleared in one atomic step, so no maximum recorded in
// between is lost.
int NARO_Lib_CpuEncodersPeak (bool reset) { return reset ? _Cpu ().peak.exchange (0) : _Cpu ().peak.load (); }

// The two locks are taken one after the other, never together, so this adds no lock order to
// respect. The device and the semaphore are made again when next needed.
void NARO_Lib_ResetEncoders (void)
{
  {
    gpu_encoder_s& g = _Gpu ();
    std::lock_guard<std::mutex> guard (g.lock);
    if (g.device != nullptr)
      g.device->Release ();
    g.device    = nullptr;
    g.attempted = false;
    g.attempts  = 0;
    g.cpuOnly   = false;
  }
  cpu_throttle_s& c = _Cpu ();
  std::lock_guard<std::mutex> guard (c.lock);
  if (c.semaphore != nullptr)
    CloseHandle (c.semaphore);
  c.semaphore = nullptr;
  // The running count is left alone because it belongs to compressions in progress, which lower it
  // themselves.
  c.peak      = 0;
}

bool _MakeThumbnailImage (DirectX::TexMetadata& metadata, const DirectX::ScratchImage*& current, DirectX::ScratchImage& target)
{
  using namespace DirectX;
  // A builder of a launcher that is leaving makes no thumbnail: the exit waits for the
  // library threads, and builders queued for the encoders would otherwise each take their
  // turn first.  The cache file is made on the next run.
  if (current == nullptr || NARO_ExitRequested.load ())
    return false;
  ScratchImage chain;
  // Asking for three levels fails on an image too small to have them. Sides rounded up to 4 are
  // enough: 4, 2, 1. A 332 x 332 cover gives 332, 166 and 83.
  if (FAILED (GenerateMipMaps (*current->GetImage (0, 0, 0), TEX_FILTER_FORCE_NON_WIC, NARO_LIB_THUMBNAIL_LEVELS, chain)))
    return false;
  ScratchImage compressed;
  bool done = _CompressBC7OnGPU (chain, compressed);
  if (! done)
  {
    HANDLE semaphore = _CpuSemaphore ();
    // The GPU lock is already free here, so builders waiting for a CPU slot do not hold up the GPU
    // encoder.
    if (semaphore != nullptr)
      WaitForSingleObject (semaphore, INFINITE);
    // The wait may have been long, so the exit flag is tested again. The slot is given back before
    // leaving, which lets the next waiting builder wake and leave in turn.
    if (NARO_ExitRequested.load ())
    {
      if (semaphore != nullptr)
        ReleaseSemaphore (semaphore, 1, nullptr);
      return false;
    }
    cpu_throttle_s& c = _Cpu ();
    const int now = ++c.running;
    // Raises the peak to this count unless another thread has recorded more. A failed exchange
    // reloads the peak, so with 2 and 3 racing the result is 3 in either order.
    for (int peak = c.peak.load (); now > peak && ! c.peak.compare_exchange_weak (peak, now); )
      ;
    const auto compress = _P ().cpuCompress != nullptr ? _P ().cpuCompress : &_SystemCpuCompress;
    done = SUCCEEDED (compress (chain.GetImages (), chain.GetImageCount (), chain.GetMetadata (), compressed));
    // Lowered before the slot is released; otherwise the next builder could be counted while this
    // one still was, and the peak would exceed the limit.
    --c.running;
    if (semaphore != nullptr)
      ReleaseSemaphore (semaphore, 1, nullptr);
    if (! done)
      LOG_WARNING << "Could not compress a thumbnail to BC7; keeping it uncompressed.";
  }
  // Failed compression is still a success here: the uncompressed chain becomes the thumbnail and
  // is cached as such. As in _ResizeToCover, current now depends on target staying alive.
  target   = std::move (done ? compressed : chain);
  metadata = target.GetMetadata ();
  current  = &target;
  return true;
}

bool _LoadCachedThumbnail (const std::wstring& path, library_texture_s& texture, const library_thumbnail_params_s* params)
{
  DirectX::TexMetadata  metadata;
  DirectX::ScratchImage image;
  if (FAILED (DirectX::LoadFromDDSFile (path.c_str (), DirectX::DDS_FLAGS_NONE, &metadata, image)) || image.GetImageCount () == 0)
  {
    LOG_WARNING << "[Library] Could not read the cached thumbnail " << path << ".";
    return false;
  }
  // Asked after the slow file read and before the upload, so an entry no longer wanted costs no
  // texture. Without params or a callback the load goes on.
  if (params != nullptr && params->keepGoing && ! params->keepGoing ())
    return false;
  return _CreateLibraryTexture (metadata, image, texture);
}

// ---- Loading -----------------------------------------------------------------------------------

static double _NowMs (void)
{
  // The performance counter gives the time, with the coarser tick count as the fallback. Only the
  // difference of two readings means anything.
  LARGE_INTEGER f = { }, c = { };
  if (QueryPerformanceFrequency (&f) && f.QuadPart != 0 && QueryPerformanceCounter (&c))
    return static_cast<double> (c.QuadPart) * 1000.0 / static_cast<double> (f.QuadPart);
  return static_cast<double> (GetTickCount64 ());
}

// A downloaded cover that no decoder takes is deleted, so that the entry's next candidate
// loads.  Only the launcher's own downloads in the entry's asset folder qualify.
static bool _DeleteBrokenDownload (int kind, const app_record_s* record, const std::wstring& path, bool isCustom, bool isManaged)
{
  if (record == nullptr || kind != LibraryTexture_Cover || ! isManaged || isCustom ||
      ! NARO_Lib_IsDeletableDownload (path, record->GetAssetsPath ()))
    return false;
  // A file that cannot be deleted answers false, which ends the search; otherwise the loader would
  // choose the same broken file again.
  if (! DeleteFileW (path.c_str ()))
    return false;
  LOG_WARNING << "Deleted a downloaded cover that could not be decoded: " << path;
  return true;
}

static bool _LoadEmbedded (int kind, DirectX::TexMetadata& metadata, DirectX::ScratchImage& image)
{
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  switch (kind)
  {
    case LibraryTexture_Icon:    bytes = k_embedded_icon;    size = sizeof (k_embedded_icon);    break;
    case LibraryTexture_Patreon: bytes = k_embedded_patreon; size = sizeof (k_embedded_patreon); break;
    case LibraryTexture_Boxart:  bytes = k_embedded_boxart;  size = sizeof (k_embedded_boxart);  break;
    default: return false;
  }
  return SUCCEEDED (DirectX::LoadFromWICMemory (bytes, size, DirectX::WIC_FLAGS_FILTER_POINT, &metadata, image));
}

static void _SaveThumbnail (const DirectX::ScratchImage& thumbnail, const std::wstring& cachePath)
{
  // The file is written under a temporary name and renamed when complete, so a cache reader does
  // not find a half-written thumbnail under the final name. Failures are only logged, as the
  // texture is made from memory anyway.
  const std::wstring tmp = cachePath + L".tmp";
  if (FAILED (DirectX::SaveToDDSFile (thumbnail.GetImages (), thumbnail.GetImageCount (), thumbnail.GetMetadata (),
                                      DirectX::DDS_FLAGS_NONE, tmp.c_str ())))
  {
    LOG_WARNING << "Could not save the thumbnail: " << cachePath;
    DeleteFileW (tmp.c_str ());
    return;
  }
  if (! MoveFileExW (tmp.c_str (), cachePath.c_str (), MOVEFILE_REPLACE_EXISTING))
  {
    LOG_WARNING << "Could not save the thumbnail: " << cachePath;
    DeleteFileW (tmp.c_str ());
  }
}

// The caller's texture is assigned only at the very end, so every false leaves it as it was. A
// record's own id replaces the appId argument. Params matter for covers: they switch from the
// plain or small texture to a thumbnail of the given box, optionally cached.
bool LoadLibraryTextureEx (int kind, uint32_t appId, const std::wstring& file, app_record_s* record,
                           library_texture_s& out, const library_thumbnail_params_s* params)
{
  using namespace DirectX;
  const double started = _NowMs ();
  bool isCustom = false, isManaged = true;
  TexMetadata  metadata;
  ScratchImage decoded;
  bool         ok = false;
  bool         pathFound = false;
  std::wstring chosen;

  if (record != nullptr)
  {
    appId = record->id;
    // The count advances only after a broken download was deleted, and the choice is then made
    // afresh. With three broken downloads in a row, three files are decoded and deleted and the
    // load fails.
    for (int attempt = 0; attempt < NARO_LIB_TEXTURE_ATTEMPTS; )
    {
      // Reset on each pass: ChooseCoverFile does not report these flags, and values from an
      // earlier candidate must not stick to the next.
      isCustom = false; isManaged = true;
      std::wstring path = kind == LibraryTexture_Cover ? record->ChooseCoverFile () : std::wstring ();
      if (path.empty ())
        path = record->GetArtworkFile (kind, file, &isCustom, &isManaged);
      if (path.empty ())
        break;
      pathFound = true;
      LOG_VERBOSE << "Texture to load: " << path;
      if (FastTextureLoading (path.c_str (), metadata, decoded))
      {
        ok = true;
        chosen = path;
        break;
      }
      // A file refused by its header is named with the size it claims, or that it gives none.
      const ov_image_header_s header = OV_Image_ReadFileHeader (path.c_str ());
      if (OV_Image_HeaderRefused (header))
        LOG_WARNING << "[Library] Could not decode " << path << ": " << OV_Image_HeaderRefusal (header) << ".";
      else
        LOG_WARNING << "[Library] Could not decode " << path << ".";
      if (! _DeleteBrokenDownload (kind, record, path, isCustom, isManaged))
        break;
      LOG_INFO << "Trying the next cover candidate...";
      ++attempt;
    }
  }
  // Built-in art stands in for a missing file only. A file that was found but could not be decoded
  // sets pathFound, and the load fails instead.
  if (! ok && ! pathFound && appId == NARO_FrameworkSteamAppId && kind != LibraryTexture_Cover)
  {
    LOG_VERBOSE << "Texture to load (embedded): " << file;
    ok = _LoadEmbedded (kind, metadata, decoded);
  }
  if (! ok)
    return false;

  // Grey files are drawn grey, not red.
  if (metadata.format == DXGI_FORMAT_R8_UNORM)
  {
    ScratchImage rgba;
    // If the conversion fails the single-channel image is kept and still loads.
    if (SUCCEEDED (Convert (*decoded.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, TEX_FILTER_DEFAULT, 0.5f, rgba)))
    {
      decoded  = std::move (rgba);
      metadata = decoded.GetMetadata ();
    }
  }

  // These images outlive the branches below because use may point into any of them until the
  // texture is made.
  ScratchImage  shrunk, resized, thumbnail;
  ScratchImage* use = &decoded;
  if (params == nullptr || kind != LibraryTexture_Cover)
  {
    const bool small = (kind == LibraryTexture_Cover && NARO_Lib_SmallCoverLayout.load ()) ||
                       (kind == LibraryTexture_Boxart && file == NARO_LIB_SMALL_BOXART_NAME);
    if (small)
    {
      size_t w = 0, h = 0;
      NARO_Lib_SmallCoverSize (metadata.width, metadata.height, w, h);
      // A failed shrink is no error: the full-size picture is used instead.
      if (SUCCEEDED (Resize (*decoded.GetImage (0, 0, 0), w, h, TEX_FILTER_BOX, shrunk)))
      {
        use      = &shrunk;
        metadata = shrunk.GetMetadata ();
      }
    }
    if (params != nullptr && params->keepGoing && ! params->keepGoing ())
      return false;
  }
  else
  {
    // Leaving: neither a thumbnail nor its cache file (see _MakeThumbnailImage).
    if (NARO_ExitRequested.load ())
      return false;
    const ScratchImage* current = &decoded;
    // The steps work on a copy, so metadata changes only together with use and always describes
    // the image it points to. If the thumbnail fails the resized picture is shown, and if the
    // resize fails the decoded one is.
    TexMetadata m = metadata;
    if (_ResizeToCover (m, current, resized, params->width, params->height, true))
    {
      use = &resized;
      metadata = m;
      if (_MakeThumbnailImage (m, current, thumbnail))
      {
        use = &thumbnail;
        metadata = m;
        if (! params->cachePath.empty ())
          _SaveThumbnail (thumbnail, params->cachePath);
      }
    }
    // The cache is written even when the thumbnail is no longer wanted.
    if ((params->keepGoing && ! params->keepGoing ()) || NARO_ExitRequested.load ())
      return false;
  }

  library_texture_s made;
  if (! _CreateLibraryTexture (metadata, *use, made))
    return false;
  LOG_DEBUG << "[Image Processing] Processed image in " << static_cast<int64_t> (_NowMs () - started) << " ms.";
  made.isCustom  = isCustom;
  made.isManaged = isManaged;
  // The path is kept only for a cover from a record whose file is of an animated kind; for other
  // textures it is not set here.
  if (kind == LibraryTexture_Cover && record != nullptr && _IsAnimatedImageFile (chosen.c_str ()))
    made.path = chosen;
  out = std::move (made);
  return true;
}

void LoadLibraryTexture (int kind, uint32_t appId, app_record_s::texture_slot_s& slot, const std::wstring& name,
                         float size [2], app_record_s* record)
{
  library_texture_s loaded;
  const bool ok = LoadLibraryTextureEx (kind, appId, name, record, loaded, nullptr);
  // The old view leaves the slot even when the load failed, so a broken file does not leave stale
  // artwork behind. It is queued rather than released here because a frame being drawn may still
  // refer to it.
  if (slot.view != nullptr)
  {
    LOG_VERBOSE << "NARO_ResourcesToFree: Pushing " << static_cast<const void*> (slot.view) << " to be released";
    NARO_ResourcesToFree.push (slot.view);
    slot.view = nullptr;
  }
  size [0]  = loaded.size [0];
  size [1]  = loaded.size [1];
  slot.view = loaded.Detach ();
  if (kind == LibraryTexture_Icon && record != nullptr)
  {
    // A failed load clears both flags, so they never describe an icon that is not there.
    record->icon.isCustom  = ok && loaded.isCustom;
    record->icon.isManaged = ok && loaded.isManaged;
  }
}
