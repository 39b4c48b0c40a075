// The codec libraries' loaders and the AVIF and JPEG XL writers.
#include "pela_codecs.h"

#include "pela_codec_libraries.h"
#include "pela_codec_pixels.h"
#include "pela_hdr_png.h"
#include "pela_icc_embed.h"
#include "shell/pela_settings.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_replace_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

// The build defines these when the libraries' headers are there.
#if PELA_HAVE_AVIF_INTERFACE
#include <avif/avif.h>
#endif
#if PELA_HAVE_JXL_INTERFACE
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#endif

// ---------------------------------------------------------------------------------------
// Loaders
// ---------------------------------------------------------------------------------------

namespace
{
  // Fills lib.procs in the order of names, so an export's enum value is its index in the table.
  // One missing name empties the whole table and returns false, so callers never see a partly
  // filled one. lib.module has to be loaded already.
  template <size_t N>
  bool _ResolveAll (PELA_CodecModule<N>& lib, const std::array<const char*, N>& names)
  {
    for (size_t i = 0; i < N; ++i)
    {
      lib.procs [i] = GetProcAddress (lib.module, names [i]);
      if (lib.procs [i] == nullptr)
      {
        LOG_ERROR << "[Codecs] The codec library lacks " << names [i];
        lib.procs.fill (nullptr);
        return false;
      }
    }
    return true;
  }

  // The file a module was loaded from (its folder may be the plug-in folder or PELA's).
  std::wstring _LoadedFile (HMODULE module)
  {
    // When the buffer is too small GetModuleFileNameW fills it and returns its full size, so only
    // a result below that size is a whole path. The buffer then doubles, from 260 to 520
    // characters and on, until the path fits.
    std::wstring path (MAX_PATH, L'\0');
    for (;;)
    {
      const DWORD n = GetModuleFileNameW (module, path.data (), DWORD (path.size ()));
      if (n == 0)
        return std::wstring ();
      if (n < path.size ())
      {
        path.resize (n);
        return path;
      }
      path.resize (path.size () * 2);
    }
  }
}

bool PELA_AVIFCodec::Available (const PELA_CodecEnvironment_s& env)
{
  // The lambda returns normally on failure too, so call_once counts it as done: a library that
  // failed is not tried again by this object, and env matters only in the call that runs the
  // lambda. The result is read after call_once, which also makes the loading thread's writes
  // visible here.
  std::call_once (m_once, [&] {
    const std::wstring arch = PELA_Codecs_ArchTag ();
    const PELA_CodecFile_s file { L"libavif_" + arch + L".dll", L"/addon/ImageCodecs/libavif/libavif_" + arch + L".dll" };
    m_lib.folder = PELA_Codecs_PluginFolder (env, L"libavif\\");
    m_lib.module = PELA_Codecs_LoadLibrary (env, m_lib.folder, file);
    if (m_lib.module == nullptr)
      return;
    if (! _ResolveAll (m_lib, PELA_AVIF_EXPORTS))
    {
      // The module handle is gone after this call, and _ResolveAll has already emptied the table,
      // so nothing keeps an address into the unloaded library.
      PELA_Codecs_Reject (m_lib.module, m_lib.folder, file.file);
      m_lib.module = nullptr;
      return;
    }
    // Looked up outside the all-or-nothing table: a library without it is still accepted, and
    // RWDataFree then returns null.
    m_rwDataFree    = GetProcAddress (m_lib.module, "avifRWDataFree");
    m_lib.available = true;
  });
  return m_lib.available;
}

bool PELA_UHDRCodec::Available (const PELA_CodecEnvironment_s& env)
{
  std::call_once (m_once, [&] {
    const std::wstring arch = PELA_Codecs_ArchTag ();
    const PELA_CodecFile_s file { L"uhdr.dll", L"/addon/ImageCodecs/libuhdr/" + arch + L"/uhdr.dll" };
    // The file is called uhdr.dll for both architectures, so the folder and the download path
    // carry the tag that libavif has in its file name. Without it the two programs would share one
    // copy.
    m_lib.folder = PELA_Codecs_PluginFolder (env, L"libultrahdr\\" + arch + L"\\");
    m_lib.module = PELA_Codecs_LoadLibrary (env, m_lib.folder, file);
    if (m_lib.module == nullptr)
      return;
    if (! _ResolveAll (m_lib, PELA_UHDR_EXPORTS))
    {
      PELA_Codecs_Reject (m_lib.module, m_lib.folder, file.file);
      m_lib.module = nullptr;
      return;
    }
    LOG_INFO << "Loaded Ultra HDR from: " << _LoadedFile (m_lib.module);
    m_lib.available = true;
  });
  return m_lib.available;
}

bool PELA_JXLCodec::Available (const PELA_CodecEnvironment_s& env)
{
  std::call_once (m_once, [&] {
    const std::wstring arch   = PELA_Codecs_ArchTag ();
    const std::wstring folder = PELA_Codecs_PluginFolder (env, L"libjxl\\" + arch + L"\\");
    bool all = true;
    // The loop ends at the first library that fails, so later ones are neither loaded nor
    // downloaded. Going in list order puts a library's imports in the process before the library
    // itself. Functions are not looked up here; a missing one shows up in DecoderExports or in the
    // writer.
    for (size_t i = 0; i < PELA_JXL_LIBRARIES.size () && all; ++i)
    {
      const std::wstring name = PELA_JXL_LIBRARIES [i];
      m_modules [i] = PELA_Codecs_LoadLibrary (env, folder, { name, L"/addon/ImageCodecs/libjxl/" + arch + L"/" + name });
      all = m_modules [i] != nullptr;
    }
    if (! all)
    {
      // An incomplete set is of no use: the ones loaded before the missing one go again,
      // last first (each may import those before it).
      for (size_t i = PELA_JXL_LIBRARIES.size (); i-- > 0; )
        if (m_modules [i] != nullptr)
        {
          FreeLibrary (m_modules [i]);
          m_modules [i] = nullptr;
        }
      return;
    }
    // Where the decoder itself came from: each file is the plug-in folder's copy or PELA's.
    const std::wstring main = _LoadedFile (m_modules [PELA_JXL_Main]);
    LOG_INFO << "Loaded JPEG XL DLLs from: " << main.substr (0, main.find_last_of (L'\\') + 1);
    m_available = true;
  });
  return m_available;
}

const std::array<FARPROC, PELA_JXL_DECODER_EXPORTS.size ()>* PELA_JXLCodec::DecoderExports (const PELA_CodecEnvironment_s& env)
{
  // The usual way out once the table is complete: the acquire load pairs with the release store
  // below, so a thread that sees true also sees the entries written before it. No lock is needed
  // because the table is not written again after that.
  if (m_decoderUsable.load (std::memory_order_acquire))
    return &m_decoder;
  if (! Available (env))
    return nullptr;
  std::lock_guard lock (m_tableLock);
  // Tested again under the lock, as another thread may have completed the table while this one
  // waited. Rewriting it then would race with readers that already hold the pointer.
  if (! m_decoderUsable.load (std::memory_order_relaxed))
  {
    bool usable = true;
    for (size_t i = 0; i < PELA_JXL_DECODER_EXPORTS.size (); ++i)
    {
      // Indexes 0 to 14 belong to jxl.dll and 15 to 19 to jxl_threads.dll. A new export must go in
      // its library's part of the list, with the boundary and the optional indexes moved to suit.
      const HMODULE from = m_modules [i < PELA_JXL_FIRST_THREADS_EXPORT ? PELA_JXL_Main : PELA_JXL_Threads];
      m_decoder [i] = from != nullptr ? GetProcAddress (from, PELA_JXL_DECODER_EXPORTS [i]) : nullptr;
      if (m_decoder [i] == nullptr && ! PELA_JXL_IsOptionalExport (i))
      {
        // Asked again for every listed ".jxl" file: said once.
        if (! m_decoderReported)
          LOG_ERROR << "[Codecs] The JPEG XL libraries lack " << PELA_JXL_DECODER_EXPORTS [i];
        usable = false;
      }
    }
    // Set after the loop, so the first failing pass names each missing export and later ones stay
    // silent.
    m_decoderReported = ! usable;
    m_decoderUsable.store (usable, std::memory_order_release);
  }
  // A usable table can still hold null for the two ICC functions, so a caller has to test those
  // entries before calling them. The pointer is valid as long as the codec object.
  return m_decoderUsable.load (std::memory_order_relaxed) ? &m_decoder : nullptr;
}

// Built at the first call, which C++ makes thread-safe for local statics; later calls return the
// same object and with it the same load result.
PELA_AVIFCodec& PELA_AVIF_Library (void) { static PELA_AVIFCodec codec; return codec; }
PELA_JXLCodec&  PELA_JXL_Library (void)  { static PELA_JXLCodec codec;  return codec; }
PELA_UHDRCodec& PELA_UHDR_Library (void) { static PELA_UHDRCodec codec; return codec; }

bool isAVIFCodecAvailable (void)  { return PELA_AVIF_Library ().Available (PELA_Codecs_ProgramEnvironment ()); }
// Offered only with a usable decoder table as well as all the set's libraries loaded.
bool isJXLDecoderAvailable (void) { return PELA_JXL_Library ().DecoderExports (PELA_Codecs_ProgramEnvironment ()) != nullptr; }
bool isUHDRCodecAvailable (void)  { return PELA_UHDR_Library ().Available (PELA_Codecs_ProgramEnvironment ()); }

// ---------------------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------------------

// The BT.2100 PQ profile the HDR AVIF carries (the profile's bytes live with the ICC
// embedding code).
static std::vector<uint8_t> PELA_AVIF_PQProfile (void)
{
  const std::span<const uint8_t> profile = PELA_HDR_PQProfileICC ();
  return std::vector<uint8_t> (profile.begin (), profile.end ());
}

namespace
{
  // Paths beyond the classic limit are refused whole, never cut short.
  constexpr size_t kMaxPathChars = MAX_PATH;

  [[maybe_unused]] int _EncoderThreads (void)
  {
    DWORD_PTR process = 0, system = 0;
    int       mask    = 64;
    // Counts the processors this process may use. With 16 processors and a mask of four bits the
    // result is 4; if the query fails, the 64 stays and the processor count decides. The outer max
    // keeps a count of zero from reaching the encoder.
    if (GetProcessAffinityMask (GetCurrentProcess (), &process, &system))
      mask = std::popcount (static_cast<unsigned long long> (process));
    SYSTEM_INFO info = { };
    GetSystemInfo (&info);
    return std::max (1, std::min ({ mask, static_cast<int> (info.dwNumberOfProcessors), 64 }));
  }
}

#if PELA_HAVE_AVIF_INTERFACE
namespace
{
  struct avif_settings_s { int quality = 100, speed = 10, hdrDepth = 12; };

  avif_settings_s _AVIFSettings (void)
  {
    const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    // Filled by position, so the order has to follow the fields of avif_settings_s: quality,
    // speed, HDR depth.
    return { s.AVIF.iQuality, s.AVIF.iSpeed, s.AVIF.iHDRBitDepth };
  }

  // The encoder settings both writers share.
  void _ConfigureEncoder (avifEncoder* encoder, const avif_settings_s& settings)
  {
    encoder->codecChoice     = AVIF_CODEC_CHOICE_AUTO;
    encoder->maxThreads      = _EncoderThreads ();
    encoder->speed           = settings.speed;
    encoder->timescale       = 1;
    encoder->repetitionCount = -1;
    encoder->quality         = settings.quality;
    encoder->qualityAlpha    = settings.quality;
    encoder->minQuantizer    = 0;
    encoder->maxQuantizer    = 63;
  }

  // Called only once finish has succeeded. The bytes are written before they are released, and the
  // release goes through libavif's own function because the buffer came from its allocator, which
  // need not be the program's.
  HRESULT _WriteOutput (const PELA_AVIFCodec& avif, avifRWData& output, const wchar_t* path)
  {
    const bool written = NARO_Util_ReplaceFile (path, output.data, output.size);
    if (auto rwFree = reinterpret_cast<void (*) (avifRWData*)> (avif.RWDataFree ()); rwFree != nullptr)
      rwFree (&output);
    if (! written)
      LOG_ERROR << "[Image Processing] Could not write " << path;
    return written ? S_OK : E_FAIL;
  }
}

HRESULT PELA_AVIF_SaveSDRWith (PELA_AVIFCodec& avif, const PELA_CodecEnvironment_s& env,
                               const DirectX::Image& image, const wchar_t* path)
{
  // Checked before Available, so a bad path neither loads nor downloads anything.
  if (path == nullptr || wcslen (path) > kMaxPathChars)
    return HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE);
  if (! avif.Available (env))
    return E_NOTIMPL;
  if (DirectX::BitsPerColor (image.format) != 8)
    return E_INVALIDARG;

  // The table holds untyped addresses, so each cast must repeat the signature that avif.h
  // declares. None can be null here: Available returns true only when all required exports were
  // found.
  const auto imageCreate  = avif.Get<avifImage* (*) (uint32_t, uint32_t, uint32_t, avifPixelFormat)> (PELA_avifImageCreate);
  const auto setDefaults  = avif.Get<void (*) (avifRGBImage*, const avifImage*)> (PELA_avifRGBImageSetDefaults);
  const auto rgbToYUV     = avif.Get<avifResult (*) (avifImage*, const avifRGBImage*)> (PELA_avifImageRGBToYUV);
  const auto encoderNew   = avif.Get<avifEncoder* (*) (void)> (PELA_avifEncoderCreate);
  const auto addImage     = avif.Get<avifResult (*) (avifEncoder*, const avifImage*, uint64_t, avifAddImageFlags)> (PELA_avifEncoderAddImage);
  const auto finish       = avif.Get<avifResult (*) (avifEncoder*, avifRWData*)> (PELA_avifEncoderFinish);
  const auto imageDestroy = avif.Get<void (*) (avifImage*)> (PELA_avifImageDestroy);
  const auto encoderFree  = avif.Get<void (*) (avifEncoder*)> (PELA_avifEncoderDestroy);

  const avif_settings_s settings = _AVIFSettings ();
  avifRWData   output  = { nullptr, 0 };
  avifImage*   img     = imageCreate (static_cast<uint32_t> (image.width), static_cast<uint32_t> (image.height), 8, AVIF_PIXEL_FORMAT_YUV444);
  avifEncoder* encoder = nullptr;
  // Starts as an error, so a step that is skipped or fails below leads to E_FAIL without a flag of
  // its own.
  avifResult   encoded = AVIF_RESULT_UNKNOWN_ERROR;
  if (img != nullptr)
  {
    // Set before the conversion, because avifImageRGBToYUV reads the range and the matrix from the
    // image. The primaries and the transfer function are stored in the file and tell a viewer how
    // to show it.
    img->yuvRange                = AVIF_RANGE_FULL;
    img->colorPrimaries          = AVIF_COLOR_PRIMARIES_BT709;
    img->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    img->matrixCoefficients      = AVIF_MATRIX_COEFFICIENTS_BT709;

    avifRGBImage rgb;
    std::memset (&rgb, 0, sizeof (rgb));
    // Takes the size and depth from img and sets the remaining fields; the assignments that follow
    // have to come after it or they would be overwritten.
    setDefaults (&rgb, img);
    rgb.depth       = 8;
    rgb.format      = (image.format == DXGI_FORMAT_R8G8B8A8_UNORM || image.format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB)
                        ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_BGRA;
    rgb.ignoreAlpha = DirectX::IsAlphaAllOpaque (image) ? AVIF_TRUE : AVIF_FALSE;
    // Borrowed from the caller's image, not allocated by libavif, so this writer must not call
    // avifRGBImageFreePixels.
    rgb.pixels      = image.pixels;
    rgb.rowBytes    = static_cast<uint32_t> (image.rowPitch);
    if (rgbToYUV (img, &rgb) == AVIF_RESULT_OK && (encoder = encoderNew ()) != nullptr)
    {
      _ConfigureEncoder (encoder, settings);
      if (addImage (encoder, img, 1, AVIF_ADD_IMAGE_FLAG_SINGLE) == AVIF_RESULT_OK)
        encoded = finish (encoder, &output);
    }
  }
  if (encoded != AVIF_RESULT_OK)
    LOG_ERROR << "avif conversion failed";
  HRESULT hr = encoded == AVIF_RESULT_OK ? _WriteOutput (avif, output, path) : E_FAIL;
  if (img != nullptr)     imageDestroy (img);
  if (encoder != nullptr) encoderFree (encoder);
  return hr;
}

HRESULT PELA_AVIF_SaveHDRWith (PELA_AVIFCodec& avif, const PELA_CodecEnvironment_s& env,
                               const DirectX::Image& image, const wchar_t* path, bool has_alpha,
                               const std::vector<uint8_t>& iccProfile)
{
  if (path == nullptr || wcslen (path) > kMaxPathChars)
    return HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE);
  if (! avif.Available (env))
    return E_NOTIMPL;
  const bool r10 = image.format == DXGI_FORMAT_R10G10B10A2_UNORM;
  if (! r10 && image.format != DXGI_FORMAT_R16G16B16A16_FLOAT && image.format != DXGI_FORMAT_R32G32B32A32_FLOAT)
    return E_NOTIMPL;

  const auto imageCreate  = avif.Get<avifImage* (*) (uint32_t, uint32_t, uint32_t, avifPixelFormat)> (PELA_avifImageCreate);
  const auto setDefaults  = avif.Get<void (*) (avifRGBImage*, const avifImage*)> (PELA_avifRGBImageSetDefaults);
  const auto allocate     = avif.Get<avifResult (*) (avifRGBImage*)> (PELA_avifRGBImageAllocatePixels);
  const auto freePixels   = avif.Get<void (*) (avifRGBImage*)> (PELA_avifRGBImageFreePixels);
  const auto rgbToYUV     = avif.Get<avifResult (*) (avifImage*, const avifRGBImage*)> (PELA_avifImageRGBToYUV);
  const auto setICC       = avif.Get<avifResult (*) (avifImage*, const uint8_t*, size_t)> (PELA_avifImageSetProfileICC);
  const auto encoderNew   = avif.Get<avifEncoder* (*) (void)> (PELA_avifEncoderCreate);
  const auto addImage     = avif.Get<avifResult (*) (avifEncoder*, const avifImage*, uint64_t, avifAddImageFlags)> (PELA_avifEncoderAddImage);
  const auto finish       = avif.Get<avifResult (*) (avifEncoder*, avifRWData*)> (PELA_avifEncoderFinish);
  const auto imageDestroy = avif.Get<void (*) (avifImage*)> (PELA_avifImageDestroy);
  const auto encoderFree  = avif.Get<void (*) (avifEncoder*)> (PELA_avifEncoderDestroy);

  const avif_settings_s settings = _AVIFSettings ();
  // The depth is chosen once and used for the image, the RGB buffer and the sample filling; if
  // they differed, the codes would be scaled or stored wrongly.
  const int  depth = PELA_AVIF_HDRDepth (image.format, settings.hdrDepth);
  // 3 marks a step that did not run.
  int rgbResult = 3, addResult = 3, finishResult = 3;

  avifRWData   output  = { nullptr, 0 };
  avifRGBImage rgb;
  std::memset (&rgb, 0, sizeof (rgb));
  bool         pixels  = false;
  avifEncoder* encoder = nullptr;
  avifImage*   img     = imageCreate (static_cast<uint32_t> (image.width), static_cast<uint32_t> (image.height),
                                      static_cast<uint32_t> (depth), AVIF_PIXEL_FORMAT_YUV444);
  if (img != nullptr)
  {
    img->yuvRange                = AVIF_RANGE_FULL;
    img->colorPrimaries          = AVIF_COLOR_PRIMARIES_BT2020;
    img->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_PQ;
    img->matrixCoefficients      = AVIF_MATRIX_COEFFICIENTS_BT2020_NCL;

    setDefaults (&rgb, img);
    rgb.depth       = static_cast<uint32_t> (depth);
    rgb.format      = has_alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.ignoreAlpha = has_alpha ? AVIF_FALSE : AVIF_TRUE;
    rgb.isFloat     = AVIF_FALSE;
    // Allocation comes after depth and format are set, since it derives the row size from them;
    // the filling below then uses the resulting rowBytes. The flag records that there is a buffer
    // to free.
    pixels = allocate (&rgb) == AVIF_RESULT_OK;

    if (! r10)
    {
      // The light level of the float source (the PQ codes of an R10 source are kept as
      // they are, unmeasured).
      const OV_PNG_HDR_cLLi_Payload light = PELA_HDR_CalculateContentLightInfo (image);
      if (light.max_cll != 0 || light.max_fall != 0)
      {
        // The payload counts in steps of 0.0001 cd/m2 and AVIF in whole ones: 10000000 / 10000 =
        // 1000. The division drops fractions.
        img->clli.maxCLL  = static_cast<uint16_t> (light.max_cll / 10000u);
        img->clli.maxPALL = static_cast<uint16_t> (light.max_fall / 10000u);
      }
    }
    if (pixels && PELA_AVIF_FillHDRSamples (image, depth, has_alpha, rgb.pixels, rgb.rowBytes))
    {
      rgbResult = rgbToYUV (img, &rgb);
      if (rgbResult == AVIF_RESULT_OK && (encoder = encoderNew ()) != nullptr)
      {
        _ConfigureEncoder (encoder, settings);
        // The profile goes in before addImage, which is when the encoder takes over the image's
        // properties. A failure is only a warning, because the primaries, transfer function and
        // matrix set above still describe the colours.
        if (setICC != nullptr && ! iccProfile.empty ())
          if (setICC (img, iccProfile.data (), iccProfile.size ()) != AVIF_RESULT_OK)
            LOG_WARNING << "[Image Processing] The AVIF file is written without its ICC profile";
        addResult = addImage (encoder, img, 1, AVIF_ADD_IMAGE_FLAG_SINGLE);
        if (addResult == AVIF_RESULT_OK)
          finishResult = finish (encoder, &output);
      }
    }
  }
  // finishResult alone decides, as it stays 3 unless the earlier steps succeeded. In the log, 3 3
  // 3 means that the conversion was never reached, and 0 3 3 that it worked but no encoder could
  // be created.
  if (finishResult != AVIF_RESULT_OK)
    LOG_ERROR << "rgbToYUV: " << rgbResult << " addImage: " << addResult << " encode: " << finishResult;
  HRESULT hr = finishResult == AVIF_RESULT_OK ? _WriteOutput (avif, output, path) : E_FAIL;
  // Each is released only if it was made, on success and failure alike. The buffer of rgb is
  // separate from img, so destroying img does not free it.
  if (pixels)             freePixels (&rgb);
  if (img != nullptr)     imageDestroy (img);
  if (encoder != nullptr) encoderFree (encoder);
  return hr;
}
#else
HRESULT PELA_AVIF_SaveSDRWith (PELA_AVIFCodec&, const PELA_CodecEnvironment_s&, const DirectX::Image&, const wchar_t* path)
{
  // The path test is kept, so a bad path gives the same error code in builds with and without
  // libavif.
  if (path == nullptr || wcslen (path) > kMaxPathChars)
    return HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE);
  return E_NOTIMPL;
}
HRESULT PELA_AVIF_SaveHDRWith (PELA_AVIFCodec&, const PELA_CodecEnvironment_s&, const DirectX::Image&,
                               const wchar_t* path, bool, const std::vector<uint8_t>&)
{
  if (path == nullptr || wcslen (path) > kMaxPathChars)
    return HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE);
  return E_NOTIMPL;
}
#endif

#if PELA_HAVE_JXL_INTERFACE
HRESULT PELA_JXL_SaveHDRWith (PELA_JXLCodec& jxl, const PELA_CodecEnvironment_s& env,
                              const DirectX::Image& image, const wchar_t* path, bool has_alpha)
{
  if (path == nullptr || wcslen (path) > kMaxPathChars)
    return HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE);
  if (! jxl.Available (env))
    return E_NOTIMPL;

  HMODULE lib = jxl.Module (PELA_JXL_Main), threads = jxl.Module (PELA_JXL_Threads);
  const auto proc = [] (HMODULE m, const char* name) { return m != nullptr ? GetProcAddress (m, name) : nullptr; };
// Declares a pointer named p plus the function's name, typed from the library header. decltype
// does not evaluate its operand, so the program does not link to the header's function; the
// address comes from the loaded module alone.
#define PELA_JXL_FN(module, name) const auto p##name = reinterpret_cast<decltype (&name)> (proc (module, #name))
  PELA_JXL_FN (lib, JxlEncoderCreate);
  PELA_JXL_FN (lib, JxlEncoderDestroy);
  PELA_JXL_FN (lib, JxlEncoderCloseInput);
  PELA_JXL_FN (lib, JxlEncoderProcessOutput);
  PELA_JXL_FN (lib, JxlEncoderFrameSettingsCreate);
  PELA_JXL_FN (lib, JxlEncoderInitBasicInfo);
  PELA_JXL_FN (lib, JxlEncoderSetBasicInfo);
  PELA_JXL_FN (lib, JxlEncoderAddImageFrame);
  PELA_JXL_FN (lib, JxlEncoderSetColorEncoding);
  PELA_JXL_FN (lib, JxlEncoderFrameSettingsSetOption);
  PELA_JXL_FN (lib, JxlEncoderSetParallelRunner);
  PELA_JXL_FN (lib, JxlEncoderSetFrameLossless);
  PELA_JXL_FN (lib, JxlEncoderSetFrameDistance);
  PELA_JXL_FN (threads, JxlThreadParallelRunner);
  PELA_JXL_FN (threads, JxlThreadParallelRunnerCreate);
  PELA_JXL_FN (threads, JxlThreadParallelRunnerDestroy);
  PELA_JXL_FN (threads, JxlThreadParallelRunnerDefaultNumWorkerThreads);
#undef PELA_JXL_FN
  // Newer libraries map quality to distance themselves; older ones get the same mapping here.
  using distance_pfn = float (*) (float);
  const auto distanceFromQuality = reinterpret_cast<distance_pfn> (proc (lib, "JxlEncoderDistanceFromQuality"));

  // Available only proves that the libraries loaded, so the encoder's functions are checked here,
  // before anything is created. E_NOINTERFACE tells this case from E_NOTIMPL, which stands for
  // libraries that did not load or a source that could not be prepared.
  if (pJxlEncoderCreate == nullptr || pJxlThreadParallelRunnerCreate == nullptr ||
      pJxlThreadParallelRunnerDefaultNumWorkerThreads == nullptr)
  {
    LOG_ERROR << "JPEG XL library unavailable";
    return E_NOINTERFACE;
  }
  for (const void* fn : { (const void*) pJxlEncoderDestroy, (const void*) pJxlEncoderCloseInput, (const void*) pJxlEncoderProcessOutput,
                          (const void*) pJxlEncoderFrameSettingsCreate, (const void*) pJxlEncoderInitBasicInfo,
                          (const void*) pJxlEncoderSetBasicInfo, (const void*) pJxlEncoderAddImageFrame,
                          (const void*) pJxlEncoderSetColorEncoding, (const void*) pJxlEncoderFrameSettingsSetOption,
                          (const void*) pJxlEncoderSetParallelRunner, (const void*) pJxlEncoderSetFrameLossless,
                          (const void*) pJxlEncoderSetFrameDistance, (const void*) pJxlThreadParallelRunner,
                          (const void*) pJxlThreadParallelRunnerDestroy })
    if (fn == nullptr)
    {
      LOG_ERROR << "JPEG XL library unavailable";
      return E_NOINTERFACE;
    }

  const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const int quality = s.JPEGXL.iQuality, effort = s.JPEGXL.iSpeed;

  std::vector<float> samples;
  int sourceBits = 32;
  if (! PELA_JXL_InterleaveLinear (image, has_alpha, samples, sourceBits))
    return E_NOTIMPL;
  // This has to run before the layout is built, which takes both its sample bits and its exponent
  // bits from sourceBits. A lossless 32-bit source thus ends as 16 bits with 5 exponent bits,
  // while the vector still holds 32-bit floats.
  if (PELA_JXL_LosslessNeedsHalfFloats (sourceBits, quality))
  {
    LOG_INFO << "[Image Processing] Lossless JPEG XL is written as half floats: "
                "32-bit float samples do not round-trip through the JPEG XL library";
    PELA_JXL_RoundToHalfFloats (samples);
    sourceBits = 16;
  }
  const PELA_JXLLayout_s layout = PELA_JXL_Layout (sourceBits, has_alpha, quality);

  JxlEncoder* enc    = pJxlEncoderCreate (nullptr);
  void*       runner = pJxlThreadParallelRunnerCreate (nullptr, pJxlThreadParallelRunnerDefaultNumWorkerThreads ());
  HRESULT     hr     = E_FAIL;
  std::vector<uint8_t> out;
  // Each failure leaves by break, with hr still E_FAIL, and meets the same clean-up; hr becomes
  // S_OK only after the file is written.
  do
  {
    if (enc == nullptr || runner == nullptr)
      break;
    if (pJxlEncoderSetParallelRunner (enc, pJxlThreadParallelRunner, runner) != JXL_ENC_SUCCESS)
    {
      LOG_ERROR << "JxlEncoderSetParallelRunner failed";
      break;
    }
    // Describes the buffer, not the file: samples are passed as 32-bit floats even when the
    // declared depth is 16. Alignment 0 means no padding between rows, which is how
    // PELA_JXL_InterleaveLinear packs them.
    const JxlPixelFormat format = { layout.channels, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0 };

    JxlBasicInfo info;
    pJxlEncoderInitBasicInfo (&info);
    info.xsize                    = static_cast<uint32_t> (image.width);
    info.ysize                    = static_cast<uint32_t> (image.height);
    info.bits_per_sample          = layout.bitsPerSample;
    info.exponent_bits_per_sample = layout.exponentBits;
    // Lossless coding needs the original colour space; otherwise libjxl converts to XYB, its
    // internal colour space, and the samples cannot come back exactly.
    info.uses_original_profile    = layout.lossless ? JXL_TRUE : JXL_FALSE;
    info.num_color_channels       = 3;
    info.num_extra_channels       = layout.extraChannels;
    if (has_alpha)
    {
      info.alpha_bits          = layout.bitsPerSample;
      info.alpha_exponent_bits = layout.exponentBits;
    }
    if (pJxlEncoderSetBasicInfo (enc, &info) != JXL_ENC_SUCCESS)
    {
      LOG_ERROR << "JxlEncoderSetBasicInfo failed";
      break;
    }

    // States what the samples already are: linear values with sRGB primaries. An R10 source
    // qualifies too, because it was converted from PQ BT.2020 beforehand.
    JxlColorEncoding colour = { };
    colour.color_space       = JXL_COLOR_SPACE_RGB;
    colour.white_point       = JXL_WHITE_POINT_D65;
    colour.primaries         = JXL_PRIMARIES_SRGB;
    colour.transfer_function = JXL_TRANSFER_FUNCTION_LINEAR;
    colour.rendering_intent  = JXL_RENDERING_INTENT_PERCEPTUAL;
    if (pJxlEncoderSetColorEncoding (enc, &colour) != JXL_ENC_SUCCESS)
    {
      LOG_ERROR << "JxlEncoderSetColorEncoding failed";
      break;
    }

    JxlEncoderFrameSettings* frame = pJxlEncoderFrameSettingsCreate (enc, nullptr);
    pJxlEncoderSetFrameLossless (frame, layout.lossless ? JXL_TRUE : JXL_FALSE);
    const float q = static_cast<float> (quality);
    pJxlEncoderSetFrameDistance (frame, distanceFromQuality != nullptr ? distanceFromQuality (q) : PELA_JXL_DistanceFromQuality (q));
    pJxlEncoderFrameSettingsSetOption (frame, JXL_ENC_FRAME_SETTING_EFFORT, effort);

    if (pJxlEncoderAddImageFrame (frame, &format, samples.data (), samples.size () * sizeof (float)) != JXL_ENC_SUCCESS)
    {
      LOG_ERROR << "JxlEncoderAddImageFrame failed";
      break;
    }
    // Tells the encoder that no more frames follow; without it the loop below would not bring the
    // stream to its end.
    pJxlEncoderCloseInput (enc);

    out.resize (64);
    uint8_t* next  = out.data ();
    size_t   avail = out.size ();
    JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
    while ((status = pJxlEncoderProcessOutput (enc, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT)
    {
      // The offset is saved before resize, which may move the buffer and leave next pointing at
      // freed memory. With 64 bytes all used, the buffer grows to 128, next points at byte 64 and
      // avail is 64.
      const size_t used = static_cast<size_t> (next - out.data ());
      out.resize (out.size () * 2);
      next  = out.data () + used;
      avail = out.size () - used;
    }
    out.resize (static_cast<size_t> (next - out.data ()));
    if (status != JXL_ENC_SUCCESS)
    {
      LOG_ERROR << "JxlEncoderProcessOutput failed";
      break;
    }
    // Reached only with a finished stream, so an encoder failure leaves an existing file at path
    // untouched.
    if (! NARO_Util_ReplaceFile (path, out.data (), out.size ()))
    {
      LOG_ERROR << "[Image Processing] Could not write " << path;
      break;
    }
    LOG_VERBOSE << "JPEG XL Encode Finished";
    hr = S_OK;
  } while (false);

  // The encoder goes first because it was given the runner and may use it until then.
  if (enc != nullptr)    pJxlEncoderDestroy (enc);
  if (runner != nullptr) pJxlThreadParallelRunnerDestroy (runner);
  return hr;
}
#else
HRESULT PELA_JXL_SaveHDRWith (PELA_JXLCodec&, const PELA_CodecEnvironment_s&, const DirectX::Image&,
                              const wchar_t* path, bool)
{
  // No JPEG XL writer in this build (the 32-bit program has none).
  if (path == nullptr || wcslen (path) > kMaxPathChars)
    return HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE);
  return E_NOTIMPL;
}
#endif

HRESULT PELA_AVIF_SaveSDR (const DirectX::Image& image, const wchar_t* path)
{
  return PELA_AVIF_SaveSDRWith (PELA_AVIF_Library (), PELA_Codecs_ProgramEnvironment (), image, path);
}

HRESULT PELA_AVIF_SaveHDR (const DirectX::Image& image, const wchar_t* path, bool has_alpha)
{
  // The PQ profile is passed for float and R10 sources alike, since both end as PQ BT.2020
  // samples.
  return PELA_AVIF_SaveHDRWith (PELA_AVIF_Library (), PELA_Codecs_ProgramEnvironment (), image, path, has_alpha,
                                PELA_AVIF_PQProfile ());
}

HRESULT PELA_JXL_SaveHDR (const DirectX::Image& image, const wchar_t* path, bool has_alpha)
{
  return PELA_JXL_SaveHDRWith (PELA_JXL_Library (), PELA_Codecs_ProgramEnvironment (), image, path, has_alpha);
}
