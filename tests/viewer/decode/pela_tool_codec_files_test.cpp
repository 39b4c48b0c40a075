// JPEG XL and AVIF files written by Debian's encoders (cjxl, avifenc) on the host side of
// Wine, from PNG files of one colour this test writes, read by decoders 4 and 8 over the
// real libraries beside the programs.  The encoders set the colour facts from their
// options; where a host encoder is missing the test is skipped, unless the build requires
// the host packages (CI); encoders that do not make the files are a failure.
#include <gtest/gtest.h>

#include "decode/pela_avif.h"
#include "decode/pela_hdr_transfer.h"
#include "decode/pela_jxl.h"
#include "decode/pela_scrgb.h"

#include "harness/harness.h"
#include "harness/host_shell.h"
#include "harness/log_capture.h"
#include "output/pela_codecs.h"
#include "harness/pela_image_test_bytes.h"
#include "harness/viewer/pela_codec_fixtures.h"

#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_utility/ov_text.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
  using namespace pela_test;

  // Wine maps Z: to the host's root, so GetFileAttributesW can look for the encoders from inside
  // the Windows program. The two paths serve that check alone; the script calls cjxl and avifenc
  // by bare name through the shell's PATH.
  constexpr const wchar_t* kCjxl    = L"Z:\\usr\\bin\\cjxl";
  constexpr const wchar_t* kAvifenc = L"Z:\\usr\\bin\\avifenc";

  // A file that cannot be opened gives an empty buffer, not an error, so a missing encoder output
  // only shows at the caller's first check of the signature, size or decode.
  bytes_t ReadAll (const std::wstring& path)
  {
    // Text mode in a Windows runtime would turn CR LF into LF and stop at a 0x1A byte, and either
    // would damage an image file.
    std::ifstream in (path.c_str (), std::ios::binary);
    return bytes_t ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  }
  void WriteAll (const std::wstring& path, const bytes_t& bytes)
  {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the encoder script starts. A failed write is not reported here.
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
  }

  // A w x h PNG of one colour and nothing but its pixels (no colour chunks: the encoders
  // take the colour facts from their options).  samples: 3 or 4 values, 8 or 16 bits.
  bytes_t FlatPng (uint32_t w, uint32_t h, uint8_t depth, const std::vector<uint16_t>& samples)
  {
    // The uncompressed PNG scanlines: for each row one filter byte, then the samples of its
    // pixels.
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      // Filter type 0 (None): the row's bytes are the samples themselves, with no prediction from
      // neighbours.
      raw.push_back (0);
      for (uint32_t x = 0; x < w; ++x)
        for (uint16_t s : samples)
        {
          // PNG stores 16-bit samples high byte first, so 0x8000 goes in as 80 00. At depth 8 only
          // the low byte is written, so those samples must not exceed 0xFF.
          if (depth == 16)
            raw.push_back (uint8_t (s >> 8));
          raw.push_back (uint8_t (s));
        }
    }
    bytes_t p = PngSignature ();
    // Colour type 6 is RGBA and 2 is RGB. The header must agree with the number of samples pushed
    // for each pixel, so any count other than 3 or 4 would describe the wrong row size.
    Append (p, Ihdr (w, h, depth, samples.size () == 4 ? 6 : 2));
    Append (p, PngChunk ("IDAT", Zlib (raw)));
    Append (p, PngChunk ("IEND", { }));
    return p;
  }

  // A w x h 8-bit RGB PNG whose colours change from pixel to pixel (red along x, green along
  // y, blue along both), so the encoders' files have data to damage.
  bytes_t RampPng (uint32_t w, uint32_t h)
  {
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      raw.push_back (0);
      // Integer division keeps red and green below 255: at 64 x 48 the last column has red 63 *
      // 255 / 64 = 251 and the last row green 47 * 255 / 48 = 249. Blue wraps by its mask, so the
      // corner's 441 + 611 = 1052 becomes 28.
      for (uint32_t x = 0; x < w; ++x)
        raw.insert (raw.end (), { uint8_t (x * 255 / w), uint8_t (y * 255 / h), uint8_t ((x * 7 + y * 13) & 0xFF) });
    }
    bytes_t p = PngSignature ();
    Append (p, Ihdr (w, h, 8, 2));
    Append (p, PngChunk ("IDAT", Zlib (raw)));
    Append (p, PngChunk ("IEND", { }));
    return p;
  }

  // The pixel at (x, y) as four floats: half floats as values, 16-bit codes / 65535, 8-bit
  // BGRA codes / 255 in R, G, B, A order.
  std::vector<float> PixelAt (const DirectX::ScratchImage& out, size_t x, size_t y)
  {
    const DirectX::Image& img = *out.GetImage (0, 0, 0);
    // rowPitch counts bytes and may include padding, so the row is found through a byte pointer
    // before any cast to 16-bit components. x and y are not checked against the image.
    const uint8_t*        row = img.pixels + y * img.rowPitch;
    switch (img.format)
    {
      case DXGI_FORMAT_R16G16B16A16_FLOAT:
      {
        const uint16_t* p = reinterpret_cast<const uint16_t*> (row) + 4 * x;
        return { DirectX::ConvertHalfToFloat (p [0]), DirectX::ConvertHalfToFloat (p [1]), DirectX::ConvertHalfToFloat (p [2]),
                 DirectX::ConvertHalfToFloat (p [3]) };
      }
      case DXGI_FORMAT_R16G16B16A16_UNORM:
      {
        const uint16_t* p = reinterpret_cast<const uint16_t*> (row) + 4 * x;
        return { p [0] / 65535.0f, p [1] / 65535.0f, p [2] / 65535.0f, p [3] / 65535.0f };
      }
      // Takes both the BGRA and the BGRX form, so for BGRX the fourth value is the unused byte,
      // which the tests expect to be 255. The codes stay sRGB-encoded: 0x30 reads as 0.188, not as
      // its linear 0.0296.
      default:
      {
        const uint8_t* p = row + 4 * x;
        return { p [2] / 255.0f, p [1] / 255.0f, p [0] / 255.0f, p [3] / 255.0f };
      }
    }
  }

  // The sRGB decoding curve for a signal of 0 to 1: a straight line near black, a power curve
  // above it. For 0x30, c is 0.1882 and the result about 0.0296.
  float SrgbToLinear (float c) { return c <= 0.04045f ? c / 12.92f : std::pow ((c + 0.055f) / 1.055f, 2.4f); }

  // The folder the host encoders write into, with the source PNGs and the P3 profile.
  struct tool_files_s
  {
    // unix_dir and dir name the same folder, the first for the host's shell and the second for
    // Win32 calls and streams.
    std::string  unix_dir;
    std::wstring dir;
    // With absent also false, a false value here means the encoders were found but the script
    // failed, which SetUp reports as a failure and not as a skip.
    bool         made = false;
    bool         absent = false;   // no encoders on the host side (else why says what they left)
    std::string  why;
  };

  constexpr uint32_t kW = 64, kH = 48;
  constexpr uint16_t kGrey = 0x8000;

  const tool_files_s& ToolFiles (void)
  {
    // A function-local static runs the lambda once, on first use, and keeps its result even when
    // that is a failure. The tests of one process therefore share one set of files and never start
    // the encoders twice.
    static const tool_files_s files = [] {
      tool_files_s f;
      // Either tool missing is enough to give up on both formats, because one script makes all the
      // files.
      if (GetFileAttributesW (kCjxl) == INVALID_FILE_ATTRIBUTES || GetFileAttributesW (kAvifenc) == INVALID_FILE_ATTRIBUTES)
      {
        f.why    = "no cjxl or avifenc on the host side";
        f.absent = true;
        return f;
      }
      f.unix_dir = ovtest::BinaryDir () + "/test-output/viewer_decode_codec_tools";
      // CreateDirectoryW makes one level at a time, so the parent comes first. The results are
      // ignored because the folders may remain from an earlier run.
      CreateDirectoryW (ovtest::HostPath (ovtest::BinaryDir () + "/test-output").c_str (), nullptr);
      CreateDirectoryW (ovtest::HostPath (f.unix_dir).c_str (), nullptr);
      f.dir = ovtest::HostPath (f.unix_dir);
      WriteAll (f.dir + L"\\flat.png", FlatPng (kW, kH, 8, { 0x30, 0x90, 0xC0 }));
      WriteAll (f.dir + L"\\alpha.png", FlatPng (kW, kH, 8, { 0x30, 0x90, 0xC0, 0x80 }));
      WriteAll (f.dir + L"\\red.png", FlatPng (kW, kH, 8, { 0xFF, 0x00, 0x00 }));
      WriteAll (f.dir + L"\\grey16.png", FlatPng (kW, kH, 16, { kGrey, kGrey, kGrey }));
      WriteAll (f.dir + L"\\ramp.png", RampPng (kW, kH));
      WriteAll (f.dir + L"\\p3.icc", pela_codec_fixtures::P3Profile ());
      // Lossless where the format allows; the encoders' talk goes to tools.log.
      const std::string jxl = " -d 0 -e 1 --quiet 2>>tools.log";
      // Unlike cjxl, which is told to be quiet, avifenc has its standard output sent to the log as
      // well. Quantizers of 0 keep the coding loss down, but the RGB to YCbCr conversion still
      // rounds, so the AVIF cases need a tolerance.
      const std::string avif = " --min 0 --max 0 -s 10 -j 2 >>tools.log 2>&1";
      // Old outputs are removed first so that a file from an earlier run cannot stand in for one
      // that was not made, and the && chain stops at the first failing encoder. Each --cicp triple
      // gives primaries, transfer and matrix: 1/13/6 is BT.709 with the sRGB curve, 9/16/9 is
      // BT.2020 with PQ, transfer 18 is HLG, primaries 12 are Display P3 and primaries 2 are
      // unspecified.
      const std::string script =
        "cd " + f.unix_dir + " && rm -f *.jxl *.avif tools.log" +
        " && cjxl flat.png srgb.jxl" + jxl +
        " && cjxl grey16.png pq.jxl -x color_space=RGB_D65_202_Rel_PeQ" + jxl +
        " && cjxl grey16.png hlg.jxl -x color_space=RGB_D65_202_Rel_HLG" + jxl +
        " && cjxl grey16.png bright.jxl -x color_space=RGB_D65_SRG_Rel_Lin --intensity_target=1000" + jxl +
        " && cjxl red.png p3.jxl -x icc_pathname=p3.icc" + jxl +
        " && cjxl ramp.png ramp.jxl" + jxl +
        " && avifenc -d 8 -y 444 --cicp 1/13/6 ramp.png ramp.avif" + avif +
        " && avifenc -d 8 -y 444 --cicp 1/13/6 flat.png srgb8.avif" + avif +
        " && avifenc -d 8 -y 444 --cicp 1/13/6 alpha.png alpha8.avif" + avif +
        " && avifenc -d 8 -y 420 --cicp 1/13/6 flat.png srgb420.avif" + avif +
        " && avifenc -d 8 -y 422 --cicp 1/13/6 flat.png srgb422.avif" + avif +
        " && avifenc -d 8 -y 400 --cicp 1/13/6 grey16.png grey400.avif" + avif +
        " && avifenc -d 8 -y 444 --cicp 2/13/6 flat.png unspecified.avif" + avif +
        " && avifenc -d 10 -y 444 --cicp 9/16/9 grey16.png pq10.avif" + avif +
        " && avifenc -d 10 -y 444 -r l --cicp 9/16/9 grey16.png pq10limited.avif" + avif +
        " && avifenc -d 12 -y 444 --cicp 9/16/9 grey16.png pq12.avif" + avif +
        " && avifenc -d 10 -y 444 --cicp 9/18/9 grey16.png hlg10.avif" + avif +
        " && avifenc -d 10 -y 444 --cicp 12/13/1 grey16.png p3-10.avif" + avif;
      const ovtest::host_shell_run_s made = ovtest::RunHostShell (script, f.unix_dir + "/made", std::chrono::seconds (120));
      if (! made)
      {
        // The script sends the encoders' messages to tools.log, so the log is read back into the
        // reason; without it the test's output would not show what the encoder said.
        f.why = "the host encoders did not make the files: " + made.seen + "; tools.log: \"" +
                ovtest::ReadFileText (f.dir + L"\\tools.log") + "\"";
        return f;
      }
      f.made = true;
      return f;
    } ();
    return files;
  }

  class PelaToolCodecFiles : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The skip is tested before made, because made is false in both cases and the assertion
      // below would otherwise turn a missing encoder into a failure.
      if (ToolFiles ().absent)
        OV_SKIP_WITHOUT_HOST_PACKAGE (ToolFiles ().why);
      // A fatal failure in SetUp keeps googletest from running the test body, so the tests can use
      // the files without checking made themselves.
      ASSERT_TRUE (ToolFiles ().made) << ToolFiles ().why;
    }
    bytes_t File (const wchar_t* name) { return ReadAll (ToolFiles ().dir + L"\\" + name); }
  };

  // The grey signal 0x8000 of the 16-bit source after each transfer, in scRGB.
  float PqGrey (void) { return _PQToLinear (kGrey / 65535.0f) * 125.0f; }
  // A signal of one half decodes by HLG's square-law part to 0.5 * 0.5 / 3 = 1/12. The system
  // gamma of 1.2 for a 1,000-nit display multiplies that by (1/12)^0.2, about 0.608. The 0.1 is
  // 1,000 nits as a share of 10,000, and 125 is 10,000 nits over scRGB's 80-nit unit, so the
  // result is about 0.634, or 51 nits.
  float HlgGrey (void) { return float (1.0 / 12.0 * 0.1 * std::pow (1.0 / 12.0, 0.2) * 125.0); }
}

TEST_F (PelaToolCodecFiles, JpegXLStillsByColourEncoding)
{
  if (! isJXLDecoderAvailable ())
    OV_SKIP_WITHOUT_CODEC ("no JPEG XL libraries in this build");
  struct case_s { const wchar_t* file; bool hdr, wide; const char* line; float r, g, b; };
  const float grey = PqGrey (), hlg = HlgGrey ();
  // The output is linear scRGB, so the sRGB file's codes are linearised. bright.jxl is linear grey
  // 0.5 at 1,000 nits: 500 / 80 = 6.25. Pure P3 red lies outside BT.709, which gives red above 1
  // and small negative green and blue; a decoder that clamped would fail there. line is the log
  // message to look for, or null for no check.
  const case_s cases [] = {
    { L"srgb.jxl",   false, false, nullptr, SrgbToLinear (0x30 / 255.0f), SrgbToLinear (0x90 / 255.0f), SrgbToLinear (0xC0 / 255.0f) },
    { L"pq.jxl",     true,  false, nullptr, grey, grey, grey },
    { L"hlg.jxl",    true,  false, "HLG JPEG XL image: decoded as for a 1,000-nit display", hlg, hlg, hlg },
    { L"bright.jxl", true,  false, nullptr, 6.25f, 6.25f, 6.25f },
    { L"p3.jxl",     false, true,  nullptr, 1.2249f, -0.0421f, -0.0196f },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (OV_WideToUTF8 (c.file));
    const bytes_t bytes = File (c.file);
    // Also stops on the empty buffer that File returns for an unreadable file, before the decoder
    // is given a null pointer.
    ASSERT_TRUE (_IsJXLSignature (bytes.data (), bytes.size ()));
    ovtest::LogCapture    log;
    image_s               image;
    DirectX::ScratchImage out;
    ASSERT_TRUE (_DecodeJXLImage (bytes.data (), bytes.size (), image, out));
    // The 8-bit sources come out as half floats too, so one way of reading pixels and linear
    // expectations serve for the whole table.
    EXPECT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    EXPECT_EQ (out.GetMetadata ().width, kW);
    EXPECT_EQ (image.is_hdr, c.hdr);
    EXPECT_EQ (image.wide_gamut, c.wide);
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line));
    }
    // These images are of one colour, so a single pixel at the centre stands for the whole
    // picture.
    const std::vector<float> px = PixelAt (out, kW / 2, kH / 2);
    // The tolerance is 2 percent of the expected value with a floor of 0.005. 6.25 gets 0.125,
    // while -0.0196 gets the floor, since 2 percent of it would be only 0.0004.
    EXPECT_NEAR (px [0], c.r, std::max (0.02f * std::fabs (c.r), 0.005f));
    EXPECT_NEAR (px [1], c.g, std::max (0.02f * std::fabs (c.g), 0.005f));
    EXPECT_NEAR (px [2], c.b, std::max (0.02f * std::fabs (c.b), 0.005f));
    EXPECT_NEAR (px [3], 1.0f, 1e-3f);
  }
}

TEST_F (PelaToolCodecFiles, AvifOutputFormsByDepthTransferAndLayout)
{
  if (! isAVIFCodecAvailable ())
    OV_SKIP_WITHOUT_CODEC ("no libavif in this build");
  struct case_s
  {
    // line may be null for no check of the log, but a null toast is itself an expectation: the
    // decode must then raise no toast.
    const wchar_t* file; DXGI_FORMAT format; int channels; bool hdr; const char* line; const char* toast;
    float r, g, b, a, tolerance;
  };
  // These stay encoded, unlike in the JPEG XL test, because the 8-bit AVIF results are sRGB
  // formats that PixelAt reads as plain codes over 255.
  const float c30 = 0x30 / 255.0f, c90 = 0x90 / 255.0f, cC0 = 0xC0 / 255.0f, half = 0x80 / 255.0f;
  const float grey = PqGrey (), hlg = HlgGrey ();
  // The 8-bit files give an X8 format without alpha and an A8 format with it, while the PQ and HLG
  // files give half floats. Full-range, limited-range and 12-bit PQ expect the same level, about
  // 1.15, so a range or depth that is ignored shows as a shift. The HDR tolerances are 3 percent
  // of the level; 0.015 is just under four 8-bit codes.
  const case_s cases [] = {
    { L"srgb8.avif",        DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 3, false, nullptr, nullptr, c30, c90, cC0, 1.0f, 0.015f },
    { L"alpha8.avif",       DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4, false, nullptr, nullptr, c30, c90, cC0, half, 0.015f },
    { L"srgb420.avif",      DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 3, false, nullptr, nullptr, c30, c90, cC0, 1.0f, 0.02f },
    { L"srgb422.avif",      DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 3, false, nullptr, nullptr, c30, c90, cC0, 1.0f, 0.02f },
    { L"grey400.avif",      DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 3, false, nullptr, nullptr, half, half, half, 1.0f, 0.015f },
    { L"unspecified.avif",  DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 3, false, nullptr, "Unspecified AVIF Color Primaries: 2",
      c30, c90, cC0, 1.0f, 0.015f },
    { L"pq10.avif",         DXGI_FORMAT_R16G16B16A16_FLOAT, 3, true, nullptr, nullptr, grey, grey, grey, 1.0f, 0.03f * grey },
    { L"pq10limited.avif",  DXGI_FORMAT_R16G16B16A16_FLOAT, 3, true, nullptr, nullptr, grey, grey, grey, 1.0f, 0.03f * grey },
    { L"pq12.avif",         DXGI_FORMAT_R16G16B16A16_FLOAT, 3, true, nullptr, nullptr, grey, grey, grey, 1.0f, 0.03f * grey },
    { L"hlg10.avif",        DXGI_FORMAT_R16G16B16A16_FLOAT, 3, true, "HLG AVIF image: decoded as for a 1,000-nit display", nullptr,
      hlg, hlg, hlg, 1.0f, 0.03f * hlg },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (OV_WideToUTF8 (c.file));
    const bytes_t           bytes = File (c.file);
    ovtest::LogCapture      log;
    image_s                 image;
    DirectX::ScratchImage   out;
    std::vector<ImGuiToast> toasts;
    ASSERT_TRUE (_DecodeAVIFImage (bytes.data (), bytes.size (), image, out, toasts));
    EXPECT_EQ (out.GetMetadata ().format, c.format);
    EXPECT_EQ (out.GetMetadata ().width, kW);
    // Counts the image's channels and not the pixel format's components: an opaque file has 3
    // although its output stores four per pixel.
    EXPECT_EQ (image.channels, c.channels);
    EXPECT_EQ (image.is_hdr, c.hdr);
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line));
    }
    if (c.toast != nullptr)
    {
      // Fatal, because the next lines index the first toast and must not run on an empty list.
      ASSERT_EQ (toasts.size (), 1u);
      EXPECT_STREQ (toasts [0].content, c.toast);
      EXPECT_EQ (toasts [0].dismissMs, 10000);
    }
    else
    {
      EXPECT_TRUE (toasts.empty ());
    }
    const std::vector<float> px = PixelAt (out, kW / 2, kH / 2);
    EXPECT_NEAR (px [0], c.r, c.tolerance);
    EXPECT_NEAR (px [1], c.g, c.tolerance);
    EXPECT_NEAR (px [2], c.b, c.tolerance);
    EXPECT_NEAR (px [3], c.a, 0.01f);
  }

  // 10-bit Display P3 with the sRGB curve: through its profile, without the PQ transfer.
  const bytes_t           p3 = File (L"p3-10.avif");
  ovtest::LogCapture      log;
  image_s                 image;
  DirectX::ScratchImage   out;
  std::vector<ImGuiToast> toasts;
  ASSERT_TRUE (_DecodeAVIFImage (p3.data (), p3.size (), image, out, toasts));
  EXPECT_FALSE (image.is_hdr);
  // The text stops at the opening bracket, so the details logged after it can change without
  // breaking the test.
  EXPECT_TRUE (log.has ("Converted the 10-bpc AVIF image's colors ("));
  const std::vector<float> px = PixelAt (out, kW / 2, kH / 2);
  // Equal red, green and blue stay equal when the primaries change, so only the curve sets the
  // level: 0x8000 gives about 0.214. Reading the same signal as PQ would give about 1.15.
  EXPECT_NEAR (px [0], SrgbToLinear (kGrey / 65535.0f), 0.01f) << "grey keeps its level through the profile";
}

// The encoders' files damaged: cut at half and at 40 bytes each is a failed decode; bytes
// flipped through the first 4 KiB end however the library judges them, never in a fault;
// after each the whole file decodes again.
TEST_F (PelaToolCodecFiles, DamagedEncoderFilesFailCleanly)
{
  struct case_s { const wchar_t* file; bool jxl; };
  // The ramps hold varied picture data, and the others add an ICC profile, an alpha plane and a
  // 10-bit PQ image to what the damage can hit.
  const case_s files [] = {
    { L"ramp.jxl", true }, { L"p3.jxl", true },
    { L"ramp.avif", false }, { L"alpha8.avif", false }, { L"pq10.avif", false },
  };
  // The two libraries are independent: a missing one only drops its own files in the loop, and the
  // test is skipped when neither is there.
  const bool jxl = isJXLDecoderAvailable (), avif = isAVIFCodecAvailable ();
  if (! jxl && ! avif)
    OV_SKIP_WITHOUT_CODEC ("no codec libraries in this build");
  // Each call has its own image, output and toasts, so a decode after a failed one can only be
  // affected by state kept inside the decoder or its library.
  const auto decode = [] (bool is_jxl, const bytes_t& b) {
    image_s                 image;
    DirectX::ScratchImage   out;
    std::vector<ImGuiToast> toasts;
    return is_jxl ? _DecodeJXLImage (b.data (), b.size (), image, out)
                  : _DecodeAVIFImage (b.data (), b.size (), image, out, toasts);
  };
  for (const case_s& c : files)
  {
    if (c.jxl ? ! jxl : ! avif)
      continue;
    SCOPED_TRACE (OV_WideToUTF8 (c.file));
    const bytes_t good = File (c.file);
    // More than 80 bytes keeps the cut at 40 inside the file and makes the half at least 40 bytes
    // long.
    ASSERT_GT (good.size (), 80u);
    bytes_t flipped = good;
    // The first 16 bytes stay whole so that the signature still names the format and the damage
    // lies behind it. XOR with a non-zero value changes each byte it touches, at every seventh
    // offset below 4096.
    for (size_t i = 16; i < std::min<size_t> (flipped.size (), 4096); i += 7)
      flipped [i] ^= 0x5A;
    ovtest::LogCapture log;
    EXPECT_FALSE (decode (c.jxl, bytes_t (good.begin (), good.begin () + std::ptrdiff_t (good.size () / 2)))) << "half";
    EXPECT_TRUE (decode (c.jxl, good)) << "after half";
    EXPECT_FALSE (decode (c.jxl, bytes_t (good.begin (), good.begin () + 40))) << "40 bytes";
    EXPECT_TRUE (decode (c.jxl, good)) << "after 40 bytes";
    decode (c.jxl, flipped);
    EXPECT_TRUE (decode (c.jxl, good)) << "after flipped bytes";
    // The capture has been open since before the first cut, so this covers the damaged and the
    // whole decodes of this file.
    EXPECT_FALSE (log.has ("FATAL"));
  }
}
