// The decode tests' codec files (see pela_codec_fixtures.h).
#include "harness/viewer/pela_codec_fixtures.h"

#include "decode/pela_scrgb.h"

#include "output/pela_codec_libraries.h"

#include "harness/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace pela_codec_fixtures
{
  // Builds, in memory, the colour profiles and the AVIF and JPEG XL files that decode tests read.
  // A fixture struct describes a picture (size, signal, encoding or ICC profile, frames), and the
  // two encoders turn it into bytes through the codec libraries the program uses, giving an empty
  // vector when the codec is unavailable or a checked step fails. For JPEG XL a fixed list also
  // pairs names with fixtures; the same name leads to the fixture and to the file kept in the
  // source tree, so the two can be compared.
  bytes_t P3Profile (void)
  {
    cmsHPROFILE     p = _ProfileFromCICP (12, 13);
    cmsUInt32Number size = 0;
    // With no buffer the call only reports the size needed; the second call fills a vector of
    // exactly that size.
    cmsSaveProfileToMem (p, nullptr, &size);
    bytes_t b (size);
    cmsSaveProfileToMem (p, b.data (), &size);
    cmsCloseProfile (p);
    // The header's creation time is the clock's: a fixed one (2026-01-01 00:00:00) and no
    // profile ID (optional, and a digest over that time), so every call gives the same
    // bytes and a file holding the profile can be compared with a kept one.
    if (b.size () >= 128)
    {
      // Six 16-bit fields, high byte first: year, month, day, hours, minutes, seconds. They sit at
      // offset 24 of the 128-byte ICC header, and the 16-byte profile ID at offset 84, hence the
      // size check above.
      const uint8_t created [12] = { 0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0 };
      std::memcpy (b.data () + 24, created, sizeof (created));
      std::memset (b.data () + 84, 0, 16);
    }
    return b;
  }

  // A profile whose header announces an RGB display profile but whose tag table is empty, so there
  // are no primaries or curves to build a transform from. 132 bytes are the 128-byte header plus
  // the 4-byte tag count.
  bytes_t UnusableRGBProfile (void)
  {
    bytes_t p (132, 0);
    // The size field is 32 bits, high byte first, so a value below 256 needs only its last byte
    // set.
    p [3] = 132;                                // its size; the tag count (last) is 0
    std::memcpy (p.data () + 12, "mntr", 4);
    std::memcpy (p.data () + 16, "RGB ", 4);
    std::memcpy (p.data () + 20, "XYZ ", 4);
    std::memcpy (p.data () + 36, "acsp", 4);
    return p;
  }

#if PELA_HAVE_AVIF_INTERFACE

  bytes_t EncodeAVIF (const avif_fixture_s& f)
  {
    PELA_AVIFCodec& avif = PELA_AVIF_Library ();
    if (! isAVIFCodecAvailable ())
      return { };
    // Each pointer takes its type from the library header's own declaration, so the calls below
    // are checked by the compiler although the functions are looked up at run time.
    const auto imageCreate  = avif.Get<decltype (&avifImageCreate)> (PELA_avifImageCreate);
    const auto setDefaults  = avif.Get<decltype (&avifRGBImageSetDefaults)> (PELA_avifRGBImageSetDefaults);
    const auto allocate     = avif.Get<decltype (&avifRGBImageAllocatePixels)> (PELA_avifRGBImageAllocatePixels);
    const auto freePixels   = avif.Get<decltype (&avifRGBImageFreePixels)> (PELA_avifRGBImageFreePixels);
    const auto rgbToYUV     = avif.Get<decltype (&avifImageRGBToYUV)> (PELA_avifImageRGBToYUV);
    const auto setICC       = avif.Get<decltype (&avifImageSetProfileICC)> (PELA_avifImageSetProfileICC);
    const auto encoderNew   = avif.Get<decltype (&avifEncoderCreate)> (PELA_avifEncoderCreate);
    const auto addImage     = avif.Get<decltype (&avifEncoderAddImage)> (PELA_avifEncoderAddImage);
    const auto finish       = avif.Get<decltype (&avifEncoderFinish)> (PELA_avifEncoderFinish);
    const auto imageDestroy = avif.Get<decltype (&avifImageDestroy)> (PELA_avifImageDestroy);
    const auto encoderFree  = avif.Get<decltype (&avifEncoderDestroy)> (PELA_avifEncoderDestroy);
    const auto rwFree       = reinterpret_cast<decltype (&avifRWDataFree)> (avif.RWDataFree ());

    avifImage* img = imageCreate (f.width, f.height, f.depth, f.layout);
    img->colorPrimaries          = avifColorPrimaries (f.cp);
    img->transferCharacteristics = avifTransferCharacteristics (f.tc);
    img->matrixCoefficients      = avifMatrixCoefficients (f.mc);
    img->yuvRange                = f.full ? AVIF_RANGE_FULL : AVIF_RANGE_LIMITED;
    if (! f.icc.empty () && setICC (img, f.icc.data (), f.icc.size ()) != AVIF_RESULT_OK)
    {
      imageDestroy (img);
      return { };
    }
    avifRGBImage rgb;
    std::memset (&rgb, 0, sizeof (rgb));
    setDefaults (&rgb, img);
    // These override what setDefaults derived from the image, and must come before the allocation,
    // which sizes the rows from depth and format. With ignoreAlpha set, the alpha written by fill
    // doesn't reach the image.
    rgb.depth = 16;
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.ignoreAlpha = f.alpha ? AVIF_FALSE : AVIF_TRUE;
    bytes_t out;
    // Fills the RGB image with frame i's signal.
    auto fill = [&] (int i) {
      // Colours repeat when there are more frames than entries: with two colours, frame 2 shows
      // the first again.
      const std::array<float, 3> c = f.colours.empty () ? std::array<float, 3> { f.r, f.g, f.b }
                                                        : f.colours [size_t (i) % f.colours.size ()];
      for (uint32_t y = 0; y < rgb.height; ++y)
      {
        uint16_t* p = reinterpret_cast<uint16_t*> (rgb.pixels + y * rgb.rowBytes);
        for (uint32_t x = 0; x < rgb.width; ++x, p += 4)
        {
          // A gradient runs red from 0 to full along x and green along y; blue follows the mean of
          // both. The max keeps a one-pixel side from dividing by zero.
          const float gx = f.gradient ? float (x) / float (std::max (rgb.width - 1, 1u)) : 1.0f;
          const float gy = f.gradient ? float (y) / float (std::max (rgb.height - 1, 1u)) : 1.0f;
          // Signals are expected in 0 to 1, and adding 0.5 rounds to nearest: 0.5 gives 32767.5 +
          // 0.5 = 32768. Alpha is not scaled by the gradient.
          p [0] = uint16_t (c [0] * gx * 65535 + 0.5f), p [1] = uint16_t (c [1] * gy * 65535 + 0.5f),
          p [2] = uint16_t (c [2] * (gx + gy) / 2 * 65535 + 0.5f), p [3] = uint16_t (f.a * 65535 + 0.5f);
        }
      }
      return rgbToYUV (img, &rgb) == AVIF_RESULT_OK;
    };
    if (allocate (&rgb) == AVIF_RESULT_OK)
    {
      avifEncoder* enc = nullptr;
      avifRWData   data = { nullptr, 0 };
      if ((enc = encoderNew ()) != nullptr)
      {
        // The timescale is ticks per second, so a frame lasts f.ticks / f.timescale seconds. It is
        // set before the first image is added.
        enc->quality = 100, enc->qualityAlpha = 100, enc->speed = 10, enc->timescale = f.timescale;
        bool added = true;
        // One image is reused for all frames: fill rewrites its planes before each add. The first
        // failure ends the loop and leaves the result empty. A lone frame is flagged as single,
        // making a still picture rather than a sequence.
        for (int i = 0; i < f.frames && added; ++i)
          added = fill (i) && addImage (enc, img, f.ticks, f.frames == 1 ? AVIF_ADD_IMAGE_FLAG_SINGLE : AVIF_ADD_IMAGE_FLAG_NONE) ==
                                AVIF_RESULT_OK;
        // The bytes are copied out before the library's own buffer is released below.
        if (added && finish (enc, &data) == AVIF_RESULT_OK)
          out.assign (data.data, data.data + data.size);
        if (rwFree != nullptr)
          rwFree (&data);
      }
      if (enc != nullptr)
        encoderFree (enc);
      freePixels (&rgb);
    }
    imageDestroy (img);
    return out;
  }

#endif

#if PELA_TEST_JXL_FIXTURES

  JxlColorEncoding JXLEncoding (JxlPrimaries p, JxlTransferFunction t)
  {
    JxlColorEncoding e = { };
    e.color_space = JXL_COLOR_SPACE_RGB, e.white_point = JXL_WHITE_POINT_D65, e.primaries = p;
    e.transfer_function = t, e.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
    return e;
  }

  namespace
  {
    // Each entry changes only what differs from the fixture's defaults. The names double as file
    // names, so renaming one means renaming its file.
    std::vector<jxl_kept_s> _KeptJXL (void)
    {
      jxl_kept_s srgb   { "srgb", { } };
      srgb.f.encoding   = JXLEncoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_SRGB);
      jxl_kept_s bright { "linear_1000_nits", { } };
      bright.f.encoding = JXLEncoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_LINEAR);
      // A tenth of the linear signal with 1000 nits as full intensity, so about 100 nits.
      bright.f.intensity = 1000.0f, bright.f.r = bright.f.g = bright.f.b = 0.1f;
      jxl_kept_s hlg    { "hlg_bt2020", { } };
      hlg.f.encoding    = JXLEncoding (JXL_PRIMARIES_2100, JXL_TRANSFER_FUNCTION_HLG);
      jxl_kept_s pq     { "pq_bt2020_container", { } };
      pq.f.encoding     = JXLEncoding (JXL_PRIMARIES_2100, JXL_TRANSFER_FUNCTION_PQ), pq.f.container = true;
      jxl_kept_s p3     { "p3_profile_red", { } };
      // The profile takes the place of an encoding: EncodeJXL uses the ICC bytes whenever they are
      // present.
      p3.f.icc = P3Profile (), p3.f.r = 1.0f, p3.f.g = 0.0f, p3.f.b = 0.0f;
      // A 0-tick frame before the last is a layer of the next (the library merges them).
      jxl_kept_s anim   { "hlg_animation_50_0", { } };
      anim.f.encoding   = JXLEncoding (JXL_PRIMARIES_2100, JXL_TRANSFER_FUNCTION_HLG), anim.f.ticks = { 50, 0 };
      // The end-to-end program's files.
      jxl_kept_s red    { "red_1600x1200", { } };
      red.f.width = 1600, red.f.height = 1200, red.f.r = 1.0f, red.f.g = 0.0f, red.f.b = 0.0f;
      red.f.encoding    = JXLEncoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_SRGB);
      jxl_kept_s pq320  { "pq_320x240", { } };
      pq320.f.width = 320, pq320.f.height = 240;
      pq320.f.encoding  = JXLEncoding (JXL_PRIMARIES_2100, JXL_TRANSFER_FUNCTION_PQ);
      return { srgb, bright, hlg, pq, p3, anim, red, pq320 };
    }
  }

  const std::vector<jxl_kept_s>& KeptJXLFixtures (void)
  {
    // Built on the first call and kept until the program ends, so references into the list stay
    // valid.
    static const std::vector<jxl_kept_s> kept = _KeptJXL ();
    return kept;
  }

  const jxl_fixture_s& KeptJXLFixture (const char* name)
  {
    for (const jxl_kept_s& k : KeptJXLFixtures ())
      if (std::strcmp (k.name, name) == 0)
        return k.f;
    // An unknown name fails the test without stopping it; the caller still gets a valid reference,
    // to a default fixture.
    ADD_FAILURE () << "no kept JPEG XL file " << name;
    static const jxl_fixture_s none;
    return none;
  }

  std::wstring KeptJXLPath (const char* name)
  {
    return ovtest::HostPath (ovtest::SourceDir () + "/tests/fixtures/jxl/" + name + ".jxl");
  }

  // Reads by file name alone and doesn't consult the list of fixtures.
  bytes_t KeptJXL (const char* name)
  {
    const std::string text = ovtest::ReadFileText (KeptJXLPath (name));
    return bytes_t (text.begin (), text.end ());
  }

#endif

#if PELA_HAVE_JXL_INTERFACE

  bytes_t EncodeJXL (const jxl_fixture_s& f)
  {
    // The program's libraries, loaded by the first question.
    if (! isJXLDecoderAvailable ())
      return { };
    HMODULE lib = PELA_JXL_Library ().Module (PELA_JXL_Main);
// Declares a local pointer named after the function with a "p" in front, typed from the library's
// header.
#define FN(name) const auto p##name = reinterpret_cast<decltype (&name)> (GetProcAddress (lib, #name))
    FN (JxlEncoderCreate); FN (JxlEncoderDestroy); FN (JxlEncoderInitBasicInfo); FN (JxlEncoderSetBasicInfo);
    FN (JxlEncoderSetColorEncoding); FN (JxlEncoderSetICCProfile); FN (JxlEncoderFrameSettingsCreate);
    FN (JxlEncoderSetFrameLossless); FN (JxlEncoderAddImageFrame); FN (JxlEncoderCloseInput);
    FN (JxlEncoderProcessOutput); FN (JxlEncoderUseContainer); FN (JxlEncoderInitFrameHeader);
    FN (JxlEncoderSetFrameHeader); FN (JxlEncoderFrameSettingsSetOption);
#undef FN
    JxlEncoder* enc = pJxlEncoderCreate (nullptr);
    JxlBasicInfo info;
    pJxlEncoderInitBasicInfo (&info);
    info.xsize = f.width, info.ysize = f.height;
    // 32 bits with 8 exponent bits means float samples. Keeping the original profile stops the
    // encoder converting to its internal colour space, which lossless coding needs.
    info.bits_per_sample = 32, info.exponent_bits_per_sample = 8;
    info.num_color_channels = 3, info.uses_original_profile = JXL_TRUE;
    info.intensity_target = f.intensity;
    if (! f.ticks.empty ())
    {
      info.have_animation = JXL_TRUE;
      // 1000 ticks per second make a tick one millisecond: a duration of 50 is 50 ms.
      info.animation.tps_numerator = 1000, info.animation.tps_denominator = 1;
    }
    bytes_t out;
    // The order matters: the container choice and basic info come before the colour description,
    // and that before any frame.
    bool ok = pJxlEncoderUseContainer (enc, f.container ? JXL_TRUE : JXL_FALSE) == JXL_ENC_SUCCESS &&
              pJxlEncoderSetBasicInfo (enc, &info) == JXL_ENC_SUCCESS;
    if (ok)
      ok = f.icc.empty () ? pJxlEncoderSetColorEncoding (enc, &f.encoding) == JXL_ENC_SUCCESS
                          : pJxlEncoderSetICCProfile (enc, f.icc.data (), f.icc.size ()) == JXL_ENC_SUCCESS;
    JxlEncoderFrameSettings* settings = pJxlEncoderFrameSettingsCreate (enc, nullptr);
    pJxlEncoderSetFrameLossless (settings, JXL_TRUE);
    pJxlEncoderFrameSettingsSetOption (settings, JXL_ENC_FRAME_SETTING_EFFORT, 1);
    std::vector<float> pixels (size_t (f.width) * f.height * 3);
    const JxlPixelFormat format = { 3, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0 };
    // No ticks means one still frame; otherwise there is one frame for each tick entry.
    const size_t frames = f.ticks.empty () ? 1 : f.ticks.size ();
    for (size_t i = 0; i < frames && ok; ++i)
    {
      const std::array<float, 3> c = f.colours.empty () ? std::array<float, 3> { f.r, f.g, f.b } : f.colours [i % f.colours.size ()];
      for (size_t k = 0; k < pixels.size (); k += 3)
        pixels [k] = c [0], pixels [k + 1] = c [1], pixels [k + 2] = c [2];
      if (! f.ticks.empty ())
      {
        JxlFrameHeader header;
        pJxlEncoderInitFrameHeader (&header);
        // The header belongs to the settings, so it is set again before each frame is added to
        // give that frame its own duration.
        header.duration = f.ticks [i];
        ok = pJxlEncoderSetFrameHeader (settings, &header) == JXL_ENC_SUCCESS;
      }
      ok = ok && pJxlEncoderAddImageFrame (settings, &format, pixels.data (), pixels.size () * 4) == JXL_ENC_SUCCESS;
    }
    // Tells the encoder no more frames follow; without it the output loop couldn't reach success.
    pJxlEncoderCloseInput (enc);
    out.resize (4096);
    uint8_t* next = out.data ();
    size_t avail = out.size ();
    JxlEncoderStatus s = JXL_ENC_NEED_MORE_OUTPUT;
    while (ok && (s = pJxlEncoderProcessOutput (enc, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT)
    {
      // The offset is taken before resizing because that may move the buffer and leave next
      // dangling. With 4096 bytes full, the buffer grows to 8192, next points at byte 4096 and
      // 4096 are available.
      const size_t used = size_t (next - out.data ());
      out.resize (out.size () * 2);
      next = out.data () + used, avail = out.size () - used;
    }
    // Trims to the bytes written, or to nothing if any step failed, so a partial file is never
    // returned.
    out.resize (ok && s == JXL_ENC_SUCCESS ? size_t (next - out.data ()) : 0);
    pJxlEncoderDestroy (enc);
    return out;
  }

#endif
}
