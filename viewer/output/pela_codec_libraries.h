// pela_codec_libraries: the codec libraries' loaders and their entry points.  Each codec is
// one object that decides once (the first caller loads, concurrent callers wait); the
// program's objects are reached through isAVIFCodecAvailable, isJXLDecoderAvailable and
// isUHDRCodecAvailable, tests make their own with an environment of their own.
#pragma once

#include "pela_codec_loader.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>

// The 19 libavif exports, in this order.
inline constexpr std::array<const char*, 19> PELA_AVIF_EXPORTS = {
  "avifImageCreate",        "avifRGBImageSetDefaults", "avifRGBImageAllocatePixels", "avifImageRGBToYUV",
  "avifImageYUVToRGB",      "avifImageSetProfileICC",  "avifEncoderCreate",          "avifEncoderAddImage",
  "avifEncoderFinish",      "avifImageDestroy",        "avifEncoderDestroy",         "avifRGBImageFreePixels",
  "avifDecoderCreate",      "avifDecoderDestroy",      "avifDecoderRead",            "avifDecoderReadMemory",
  "avifDecoderSetIOMemory", "avifDecoderParse",        "avifDecoderNextImage",
};
enum PELA_AVIFExport : size_t
{
  PELA_avifImageCreate, PELA_avifRGBImageSetDefaults, PELA_avifRGBImageAllocatePixels, PELA_avifImageRGBToYUV,
  PELA_avifImageYUVToRGB, PELA_avifImageSetProfileICC, PELA_avifEncoderCreate, PELA_avifEncoderAddImage,
  PELA_avifEncoderFinish, PELA_avifImageDestroy, PELA_avifEncoderDestroy, PELA_avifRGBImageFreePixels,
  PELA_avifDecoderCreate, PELA_avifDecoderDestroy, PELA_avifDecoderRead, PELA_avifDecoderReadMemory,
  PELA_avifDecoderSetIOMemory, PELA_avifDecoderParse, PELA_avifDecoderNextImage,
};

// The 10 libultrahdr exports, in this order.
inline constexpr std::array<const char*, 10> PELA_UHDR_EXPORTS = {
  "is_uhdr_image",       "uhdr_create_decoder",             "uhdr_release_decoder", "uhdr_dec_set_image",
  "uhdr_dec_set_out_color_transfer", "uhdr_dec_set_out_img_format", "uhdr_dec_probe", "uhdr_decode",
  "uhdr_get_decoded_image", "uhdr_dec_get_gain_map_metadata",
};

// The JPEG XL libraries in load order (their imports come first).  libjxl 0.7 keeps its
// colour management inside jxl.dll, so there is no separate colour library.  The 64-bit
// viewer writes JPEG XL: its jxl.dll carries the encoder, which needs Brotli's encoder.
// The 32-bit viewer only reads it: its jxl.dll is the decoder alone, and no library of
// its set imports Brotli's encoder, so that one is neither loaded nor required there.
#if defined(_WIN64)
inline constexpr std::array<const wchar_t*, 5> PELA_JXL_LIBRARIES = {
  L"brotlicommon.dll", L"brotlidec.dll", L"brotlienc.dll", L"jxl_threads.dll", L"jxl.dll",
};
enum PELA_JXLLibrary : size_t { PELA_JXL_BrotliCommon, PELA_JXL_BrotliDec, PELA_JXL_BrotliEnc, PELA_JXL_Threads, PELA_JXL_Main };
#else
inline constexpr std::array<const wchar_t*, 4> PELA_JXL_LIBRARIES = {
  L"brotlicommon.dll", L"brotlidec.dll", L"jxl_threads.dll", L"jxl.dll",
};
enum PELA_JXLLibrary : size_t { PELA_JXL_BrotliCommon, PELA_JXL_BrotliDec, PELA_JXL_Threads, PELA_JXL_Main };
#endif

// The decoder's functions: the first 15 from jxl.dll, the last 5 from jxl_threads.dll.  The
// two ICC-profile functions may be missing (only ICC profiles are then not read).
inline constexpr std::array<const char*, 20> PELA_JXL_DECODER_EXPORTS = {
  "JxlDecoderCreate",            "JxlDecoderDestroy",                  "JxlDecoderSubscribeEvents",
  "JxlDecoderSetInput",          "JxlDecoderCloseInput",               "JxlDecoderProcessInput",
  "JxlDecoderGetBasicInfo",      "JxlDecoderGetFrameHeader",           "JxlDecoderImageOutBufferSize",
  "JxlDecoderSetImageOutBuffer", "JxlDecoderSetParallelRunner",        "JxlDecoderSetPreferredColorProfile",
  "JxlDecoderGetColorAsEncodedProfile", "JxlDecoderGetICCProfileSize", "JxlDecoderGetColorAsICCProfile",
  "JxlResizableParallelRunnerCreate",   "JxlResizableParallelRunnerSuggestThreads",
  "JxlResizableParallelRunnerSetThreads", "JxlResizableParallelRunnerDestroy", "JxlResizableParallelRunner",
};
inline constexpr size_t PELA_JXL_FIRST_THREADS_EXPORT = 15;
inline constexpr bool PELA_JXL_IsOptionalExport (size_t i) { return i == 13 || i == 14; }

// One library with a fixed set of required exports.
template <size_t N>
struct PELA_CodecModule
{
  HMODULE                 module = nullptr;
  std::array<FARPROC, N>  procs  = { };
  bool                    available = false;
  std::wstring            folder;  // the plug-in folder looked in
};

class PELA_AVIFCodec
{
public:
  // Loads libavif_<arch>.dll once; true when it loaded with all 19 exports.
  bool Available (const PELA_CodecEnvironment_s& env);
  template <typename T> T Get (PELA_AVIFExport e) const { return reinterpret_cast<T> (m_lib.procs [e]); }
  // avifRWDataFree (outside the required set: the writers free their output with it).
  FARPROC RWDataFree (void) const { return m_rwDataFree; }

private:
  std::once_flag        m_once;
  PELA_CodecModule<19>  m_lib;
  FARPROC               m_rwDataFree = nullptr;
};

class PELA_UHDRCodec
{
public:
  // Loads uhdr.dll once (the plug-in folder's copy, else the program folder's); true when
  // it loaded with all 10 exports.
  bool Available (const PELA_CodecEnvironment_s& env);
  template <typename T> T Get (size_t e) const { return reinterpret_cast<T> (m_lib.procs [e]); }

private:
  std::once_flag        m_once;
  PELA_CodecModule<10>  m_lib;
};

class PELA_JXLCodec
{
public:
  // Loads the JPEG XL libraries once; true when all are loaded.
  bool Available (const PELA_CodecEnvironment_s& env);
  HMODULE Module (PELA_JXLLibrary which) const { return m_modules [which]; }
  // The decoder's functions resolved from the kept handles (never by bare name), or null
  // while a required one is missing; an unusable table is resolved again at the next call.
  // Once usable it stays so and is read without locking.
  const std::array<FARPROC, PELA_JXL_DECODER_EXPORTS.size ()>* DecoderExports (const PELA_CodecEnvironment_s& env);

private:
  std::once_flag                                     m_once;
  std::array<HMODULE, PELA_JXL_LIBRARIES.size ()>    m_modules = { };
  bool                                               m_available = false;
  std::mutex                                         m_tableLock;
  std::array<FARPROC, PELA_JXL_DECODER_EXPORTS.size ()> m_decoder = { };
  std::atomic<bool>                                  m_decoderUsable = false;
  bool                                               m_decoderReported = false;
};

// The program's codec objects (loaded with PELA_Codecs_Environment).
PELA_AVIFCodec& PELA_AVIF_Library (void);
PELA_JXLCodec&  PELA_JXL_Library (void);
PELA_UHDRCodec& PELA_UHDR_Library (void);

bool isUHDRCodecAvailable (void);
