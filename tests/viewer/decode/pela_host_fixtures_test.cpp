// JPEG and Photoshop files written by Debian's encoders on the host side of Wine (cjpeg,
// ImageMagick), read by the viewer's decoders.  Wine starts host programs by their Unix
// path; where the tools are not there the test is skipped, unless the build requires the
// host packages (CI).  A host program's handle does not tell when it ends, so each file is
// waited for until the decoder reads it whole; one that does not come is a failure.
#include <gtest/gtest.h>

#include "decode/pela_jpeg_paths.h"
#include "decode/pela_jpeg_preview.h"
#include "decode/pela_color_source.h"
#include "decode/pela_psd.h"
#include "decode/pela_decode.h"
#include "decode/pela_decode_rules.h"

#include "harness/harness.h"
#include "harness/host_shell.h"
#include "harness/log_capture.h"
#include "pela_cmyk_profile.h"
#include "viewer/decode/pela_decode_test_source.h"

#include <utility/ov_utility/ov_text.h>

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
  constexpr const wchar_t* kCjpeg   = L"Z:\\usr\\bin\\cjpeg";
  constexpr const wchar_t* kConvert = L"Z:\\usr\\bin\\convert";

  bool RunHost (const wchar_t* program, std::wstring command) { return ovtest::StartHostProgram (program, std::move (command)); }

  std::vector<uint8_t> ReadHostFile (const std::wstring& path)
  {
    std::ifstream in (path.c_str (), std::ios::binary);
    return std::vector<uint8_t> ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  }

  // A complete JPEG: ends with EOI.
  bool WholeJpeg (const std::vector<uint8_t>& b)
  {
    return b.size () > 4 && b [b.size () - 2] == 0xFF && b [b.size () - 1] == 0xD9;
  }

  std::wstring Wide (const std::string& s) { return std::wstring (s.begin (), s.end ()); }

  // The same JPEG without its frame's last component, for files whose scans each code one
  // component: the component leaves the frame header and its scans are left out.  Empty
  // when the file is not of that kind.
  std::vector<uint8_t> WithoutLastComponent (const std::vector<uint8_t>& in)
  {
    if (in.size () < 4 || in [0] != 0xFF || in [1] != 0xD8)
      return { };
    std::vector<uint8_t> out (in.begin (), in.begin () + 2);
    int    dropped = -1;
    size_t i = 2;
    while (i + 2 <= in.size ())
    {
      if (in [i] != 0xFF)
        return { };
      const uint8_t marker = in [i + 1];
      if (marker == 0xD9)
      {
        out.insert (out.end (), { 0xFF, 0xD9 });
        return dropped >= 0 ? out : std::vector<uint8_t> ();
      }
      if (i + 4 > in.size ())
        return { };
      const size_t length = (size_t (in [i + 2]) << 8) | in [i + 3];
      if (length < 2 || i + 2 + length > in.size ())
        return { };
      std::vector<uint8_t> segment (in.begin () + std::ptrdiff_t (i), in.begin () + std::ptrdiff_t (i + 2 + length));
      i += 2 + length;
      if (marker >= 0xC0 && marker <= 0xC2 && segment.size () >= 13)
      {
        const size_t count = segment [9];
        const size_t last  = 10 + 3 * (count - 1);
        if (count < 2 || last + 3 > segment.size ())
          return { };
        dropped = segment [last];
        segment.erase (segment.begin () + std::ptrdiff_t (last), segment.begin () + std::ptrdiff_t (last + 3));
        segment [9] = uint8_t (count - 1);
        segment [2] = uint8_t ((segment.size () - 2) >> 8);
        segment [3] = uint8_t (segment.size () - 2);
      }
      size_t end = i;
      if (marker == 0xDA)
      {
        // The scan's data runs to the next marker that is not a restart or a stuffed byte.
        while (end + 1 < in.size () &&
               ! (in [end] == 0xFF && in [end + 1] != 0x00 && (in [end + 1] < 0xD0 || in [end + 1] > 0xD7)))
          ++end;
        if (segment.size () < 6 || segment [4] != 1)
          return { };
        if (segment [5] == dropped)
        {
          i = end;
          continue;
        }
      }
      out.insert (out.end (), segment.begin (), segment.end ());
      out.insert (out.end (), in.begin () + std::ptrdiff_t (i), in.begin () + std::ptrdiff_t (end));
      i = end;
    }
    return { };
  }
}

TEST (PelaHostFixtures, CjpegAndImageMagickFiles)
{
  if (GetFileAttributesW (kCjpeg) == INVALID_FILE_ATTRIBUTES || GetFileAttributesW (kConvert) == INVALID_FILE_ATTRIBUTES)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no cjpeg or ImageMagick on the host side");
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  const std::string unixDir = ovtest::BinaryDir () + "/test-output/viewer_decode";
  CreateDirectoryW (ovtest::HostPath (ovtest::BinaryDir () + "/test-output").c_str (), nullptr);
  CreateDirectoryW (ovtest::HostPath (unixDir).c_str (), nullptr);
  const std::wstring dir = ovtest::HostPath (unixDir);

  // A 4000 x 3000 picture of one colour, as PPM.
  const std::wstring ppm = dir + L"\\flat.ppm";
  {
    std::ofstream out (ppm.c_str (), std::ios::binary);
    out << "P6\n4000 3000\n255\n";
    const std::string row = [] { std::string r; for (int x = 0; x < 4000; ++x) r += "\x30\x90\xC0"; return r; } ();
    for (int y = 0; y < 3000; ++y)
      out << row;
  }
  for (const wchar_t* name : { L"\\prog.jpg", L"\\cmyk.jpg", L"\\im.psd" })
    DeleteFileW ((dir + name).c_str ());

  // cjpeg's progressive JPEG: the preview is 500 x 375 of the picture's colour.
  ASSERT_TRUE (RunHost (kCjpeg, L"cjpeg -progressive -quality 95 -outfile " + Wide (unixDir) + L"/prog.jpg " +
                                    Wide (unixDir) + L"/flat.ppm"));
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0, pw = 0, ph = 0;
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    const std::vector<uint8_t> b = ReadHostFile (dir + L"\\prog.jpg");
    bool raw = false;
    return WholeJpeg (b) && PELA_JPEG_DecodeDCPreview (b.data (), b.size (), rgba, w, h, pw, ph, raw);
  }, std::chrono::seconds (60)));
  EXPECT_EQ (w, 4000u);
  EXPECT_EQ (pw, 500u);
  EXPECT_EQ (ph, 375u);
  EXPECT_NEAR (rgba [4 * (200 * 500 + 250)], 0x30, 8);
  EXPECT_NEAR (rgba [4 * (200 * 500 + 250) + 1], 0x90, 8);
  EXPECT_NEAR (rgba [4 * (200 * 500 + 250) + 2], 0xC0, 8);

  // ImageMagick's progressive CMYK JPEG: stb_image returns its stored samples, the formula
  // (no system profile under the seam) brings the colour back.
  ASSERT_TRUE (RunHost (kConvert, L"convert " + Wide (unixDir) + L"/flat.ppm -colorspace CMYK -interlace JPEG -quality 95 " +
                                      Wide (unixDir) + L"/cmyk.jpg"));
  static const pela_cmyk_profile_source_s kNoProfile = { [] { return std::wstring (); } };
  PELA_SetCMYKProfileSource (&kNoProfile);
  ovtest::LogCapture log;
  DirectX::ScratchImage out;
  const bool decoded = ovtest::WaitUntil ([&] {
    const std::vector<uint8_t> b = ReadHostFile (dir + L"\\cmyk.jpg");
    return WholeJpeg (b) && SUCCEEDED (_LoadProgressiveJPEG (b.data (), b.size (), color_source_s (), nullptr, out));
  }, std::chrono::seconds (60));
  PELA_SetCMYKProfileSource (nullptr);
  ASSERT_TRUE (decoded);
  EXPECT_TRUE (log.has ("(4000x3000, CMYK) with stb_image in "));
  const DirectX::Image& img = *out.GetImage (0, 0, 0);
  const uint8_t* px = img.pixels + 1500 * img.rowPitch + 2000 * 4;
  EXPECT_NEAR (px [0], 0x30, 12);
  EXPECT_NEAR (px [1], 0x90, 12);
  EXPECT_NEAR (px [2], 0xC0, 12);

  // ImageMagick's PSD has its composite but no version info resource: it is shown.
  ASSERT_TRUE (RunHost (kConvert, L"convert -size 640x480 xc:#2060C0 -depth 8 " + Wide (unixDir) + L"/im.psd"));
  std::string reason;
  DirectX::ScratchImage psd;
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    const std::vector<uint8_t> b = ReadHostFile (dir + L"\\im.psd");
    image_s image;
    return PELA_PSD_Decode (b.data (), b.size (), image, psd, reason);
  }, std::chrono::seconds (60))) << reason;
  ASSERT_EQ (psd.GetMetadata ().width, 640u);
  ASSERT_EQ (psd.GetMetadata ().height, 480u);
  const DirectX::Image& doc = *psd.GetImage (0, 0, 0);
  const uint8_t* mid = doc.pixels + 240 * doc.rowPitch + 320 * 4;
  EXPECT_EQ (mid [0], 0x20);
  EXPECT_EQ (mid [1], 0x60);
  EXPECT_EQ (mid [2], 0xC0);
  DeleteFileW (ppm.c_str ());
}

// Restart intervals, YCCK and a CMYK JPEG carrying its own profile, as cjpeg and
// ImageMagick write them, on a picture of one colour.
TEST (PelaHostFixtures, RestartsYCCKAndProfiledCMYKFromDebianTools)
{
  if (GetFileAttributesW (kCjpeg) == INVALID_FILE_ATTRIBUTES || GetFileAttributesW (kConvert) == INVALID_FILE_ATTRIBUTES)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no cjpeg or ImageMagick on the host side");
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  const std::string unixDir = ovtest::BinaryDir () + "/test-output/viewer_decode_tools";
  CreateDirectoryW (ovtest::HostPath (ovtest::BinaryDir () + "/test-output").c_str (), nullptr);
  CreateDirectoryW (ovtest::HostPath (unixDir).c_str (), nullptr);
  const std::wstring dir = ovtest::HostPath (unixDir);
  const std::vector<uint8_t> profile = pela_test::CMYKProfile ();
  std::ofstream ((dir + L"\\cmyk.icc").c_str (), std::ios::binary).write (reinterpret_cast<const char*> (profile.data ()),
                                                                std::streamsize (profile.size ()));
  const std::string script =
    "cd " + unixDir + " && rm -f *.jpg flat.ppm" +
    " && convert -size 640x480 xc:#3090C0 flat.ppm" +
    " && cjpeg -progressive -restart 1B -outfile restart.jpg flat.ppm" +
    " && convert flat.ppm -colorspace CMYK -define jpeg:colorspace=5 -interlace JPEG -quality 95 ycck.jpg" +
    " && convert flat.ppm -colorspace CMYK -interlace JPEG -quality 95 -profile cmyk.icc profiled.jpg";
  const ovtest::host_shell_run_s made = ovtest::RunHostShell (script, unixDir + "/made");
  ASSERT_TRUE (made) << made.seen;

  // Restart interval 1 (DRI of one MCU): the DC preview resets its predictors at every
  // marker, so every preview pixel has the picture's colour.
  {
    const std::vector<uint8_t> b = ReadHostFile (dir + L"\\restart.jpg");
    const uint8_t dri [] = { 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01 };
    ASSERT_NE (std::search (b.begin (), b.end (), std::begin (dri), std::end (dri)), b.end ())
      << "cjpeg wrote a restart interval of one MCU";
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0, pw = 0, ph = 0;
    bool raw = false;
    ASSERT_TRUE (PELA_JPEG_DecodeDCPreview (b.data (), b.size (), rgba, w, h, pw, ph, raw));
    EXPECT_EQ (pw, 80u);
    EXPECT_EQ (ph, 60u);
    int worst = 0;
    for (size_t i = 0; i < size_t (pw) * ph; ++i)
      worst = std::max ({ worst, std::abs (rgba [4 * i] - 0x30), std::abs (rgba [4 * i + 1] - 0x90),
                          std::abs (rgba [4 * i + 2] - 0xC0) });
    EXPECT_LE (worst, 8) << "every block of the preview, after every restart";
  }

  struct case_s { const wchar_t* file; bool own; int r, g, b; const char* why; };
  // Through the image's own profile (squared per channel) the colour is darker than
  // through the formula: 0x30, 0x90, 0xC0 squared on 0..1.
  const case_s cases [] = {
    { L"\\ycck.jpg",     false, 0x30, 0x90, 0xC0, "YCCK, converted by the formula" },
    { L"\\profiled.jpg", true,  0x09, 0x51, 0x90, "CMYK with its own profile" },
  };
  static const pela_cmyk_profile_source_s kNoProfile = { [] { return std::wstring (); } };
  PELA_SetCMYKProfileSource (&kNoProfile);
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    const std::vector<uint8_t> b = ReadHostFile (dir + c.file);
    color_source_s source;
    _ReadJPEGColorSource (b.data (), b.size (), source);
    ovtest::LogCapture log;
    DirectX::ScratchImage out;
    ASSERT_EQ (_LoadProgressiveJPEG (b.data (), b.size (), source, nullptr, out), S_OK);
    EXPECT_TRUE (log.has ("(640x480, CMYK) with stb_image in "));
    const DirectX::Image& img = *out.GetImage (0, 0, 0);
    const uint8_t* px = img.pixels + 240 * img.rowPitch + 320 * 4;
    EXPECT_NEAR (px [0], c.r, 12);
    EXPECT_NEAR (px [1], c.g, 12);
    EXPECT_NEAR (px [2], c.b, 12);
    EXPECT_EQ (px [3], 255);
  }
  PELA_SetCMYKProfileSource (nullptr);
}

// Two-component JPEGs, made from cjpeg's files whose scans each code one component by
// leaving the third component out: the DC preview refuses them while it reads the
// three-component original, stb_image cannot decode them, and the dispatcher ends each
// with a failure instead of a fault.
TEST (PelaHostFixtures, TwoComponentJpegsAreRefusedCleanly)
{
  if (GetFileAttributesW (kCjpeg) == INVALID_FILE_ATTRIBUTES || GetFileAttributesW (kConvert) == INVALID_FILE_ATTRIBUTES)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no cjpeg or ImageMagick on the host side");
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  const std::string unixDir = ovtest::BinaryDir () + "/test-output/viewer_decode_two";
  CreateDirectoryW (ovtest::HostPath (ovtest::BinaryDir () + "/test-output").c_str (), nullptr);
  CreateDirectoryW (ovtest::HostPath (unixDir).c_str (), nullptr);
  const std::wstring dir = ovtest::HostPath (unixDir);
  const std::string script =
    "cd " + unixDir + " && rm -f *.jpg flat.ppm" +
    " && convert -size 640x480 xc:#3090C0 flat.ppm" +
    " && printf '0: 0 0 0 0;\\n1: 0 0 0 0;\\n2: 0 0 0 0;\\n0: 1 63 0 0;\\n1: 1 63 0 0;\\n2: 1 63 0 0;\\n' > progressive.scans" +
    " && printf '0: 0 63 0 0;\\n1: 0 63 0 0;\\n2: 0 63 0 0;\\n' > sequential.scans" +
    " && cjpeg -sample 1x1 -scans progressive.scans -outfile progressive.jpg flat.ppm" +
    " && cjpeg -sample 1x1 -scans sequential.scans -outfile sequential.jpg flat.ppm";
  const ovtest::host_shell_run_s made = ovtest::RunHostShell (script, unixDir + "/made");
  ASSERT_TRUE (made) << made.seen;

  ID3D11Device*& device = pela_test::DecodeTestDevice ();
  device = pela_test::MakeDecodeTestDevice ();
  ASSERT_NE (device, nullptr) << "a Direct3D 11 device";
  PELA_SetDecodeSource (&pela_test::DecodeTestSource ());

  struct case_s { const wchar_t* file; bool progressive; };
  for (const case_s& c : { case_s { L"progressive.jpg", true }, case_s { L"sequential.jpg", false } })
  {
    SCOPED_TRACE (OV_WideToUTF8 (c.file));
    const std::vector<uint8_t> three = ReadHostFile (dir + L"\\" + c.file);
    const std::vector<uint8_t> two   = WithoutLastComponent (three);
    ASSERT_FALSE (two.empty ()) << "cjpeg wrote one component per scan";
    EXPECT_EQ (_IsProgressiveJPEG (two.data (), two.size ()), c.progressive);

    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0, pw = 0, ph = 0;
    bool raw = false;
    EXPECT_EQ (PELA_JPEG_DecodeDCPreview (three.data (), three.size (), rgba, w, h, pw, ph, raw), c.progressive)
      << "the three-component original";
    EXPECT_FALSE (PELA_JPEG_DecodeDCPreview (two.data (), two.size (), rgba, w, h, pw, ph, raw));
    DirectX::ScratchImage out;
    EXPECT_EQ (_LoadProgressiveJPEG (two.data (), two.size (), color_source_s (), nullptr, out), E_FAIL);

    const std::wstring path = dir + L"\\two-" + c.file;
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (two.data ()), std::streamsize (two.size ()));
    for (bool thumbnail : { false, true })
    {
      SCOPED_TRACE (thumbnail ? "a thumbnail" : "the full image");
      PELA_DecodeRequest request;
      request.path           = path;
      request.thumbnail_only = thumbnail;
      request.thumbnail_size = thumbnail ? 128 : 0;
      image_s image;
      std::vector<ImGuiToast> toasts;
      ovtest::LogCapture log;
      EXPECT_FALSE (PELA_Image_Decode (request, image, toasts, nullptr));
      EXPECT_EQ (image.srv, nullptr);
      EXPECT_TRUE (log.has ("Detected an image/jpeg image"));
    }
  }
  PELA_SetDecodeSource (nullptr);
  device->Release ();
  device = nullptr;
}
