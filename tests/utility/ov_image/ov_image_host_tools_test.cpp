// Files of the image layer read by Debian's ImageMagick on the host side of Wine.
// Wine starts host programs by their Unix path; where that is not possible (a real
// Windows machine, or no ImageMagick), the test is skipped.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "ov_image_test_util.h"

#include "utility/ov_image/ov_image_bc.h"
#include "utility/ov_image/ov_image_dds.h"
#include "utility/ov_image/ov_image_hdr.h"
#include "utility/ov_image/ov_image_wic.h"

#include <wincodec.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace DirectX;
using ovimgtest::MakeImage;

namespace
{
  // Runs "identify -verbose <unixPath>" with its output in a file; empty when it cannot
  // run or its report is not complete within 30 s.  A host program's handle does not
  // tell when it ends, so the report's last line ("Version: ...") is what is waited for.
  constexpr const wchar_t* kIdentify = L"Z:\\usr\\bin\\identify";

  std::string Identify (const std::string& unixPath, const std::wstring& outFile)
  {
    SECURITY_ATTRIBUTES sa { sizeof sa, nullptr, TRUE };
    HANDLE out = CreateFileW (outFile.c_str (), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS, 0,
                              nullptr);
    if (out == INVALID_HANDLE_VALUE)
      return {};
    STARTUPINFOW si { sizeof si };
    si.dwFlags    = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError  = out;
    PROCESS_INFORMATION pi {};
    std::wstring cmd = L"identify -verbose " + std::wstring (unixPath.begin (), unixPath.end ());
    const BOOL started = CreateProcessW (kIdentify, cmd.data (), nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &si, &pi);
    CloseHandle (out);
    if (! started)
      return {};
    CloseHandle (pi.hThread);
    CloseHandle (pi.hProcess);
    std::string report;
    const bool  done = ovtest::WaitUntil ([&] {
      report = ovtest::ReadFileText (outFile);
      const size_t at = report.find ("  Version: ");
      return at != std::string::npos && report.find ('\n', at) != std::string::npos;
    }, std::chrono::seconds (30));
    return done ? report : std::string ();
  }
}

TEST (OvImageHostTools, ImageMagickReadsSixteenBitPNGAndRadiance)
{
  if (GetFileAttributesW (kIdentify) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP () << "no ImageMagick on the host side";
  const std::string unixDir = std::string (OV_TEST_BINARY_DIR) + "/test-output/ov_image";
  const std::wstring dir    = ovtest::HostPath (unixDir);
  CreateDirectoryW (ovtest::HostPath (std::string (OV_TEST_BINARY_DIR) + "/test-output").c_str (), nullptr);
  CreateDirectoryW (dir.c_str (), nullptr);

  // 16-bit PNG with alpha 0.5 somewhere: the samples must reach the file big-endian.
  ScratchImage png = MakeImage (DXGI_FORMAT_R16G16B16A16_UNORM, 2, 1, { { 1.0f, 0.5f, 0.0f, 1.0f }, { 0.0f, 0.0f, 1.0f, 0.5f } });
  ASSERT_EQ (SaveToWICFile (*png.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, (dir + L"\\deep.png").c_str (),
                            &GUID_WICPixelFormat64bppRGBA), S_OK);
  std::vector<XMVECTOR> scene (64 * 3, XMVECTOR { 4.0f, 2.0f, 1.0f, 1.0f });
  scene [5] = { 50.0f, 50.0f, 50.0f, 1.0f };
  ScratchImage hdr = MakeImage (DXGI_FORMAT_R16G16B16A16_FLOAT, 64, 3, scene);
  ASSERT_EQ (SaveToHDRFile (*hdr.GetImage (0, 0, 0), (dir + L"\\scene.hdr").c_str ()), S_OK);

  const std::string deep = Identify (unixDir + "/deep.png", dir + L"\\deep.txt");
  if (deep.empty ())
    GTEST_SKIP () << "ImageMagick cannot be started from here";
  EXPECT_NE (deep.find ("Geometry: 2x1"), std::string::npos) << deep;
  EXPECT_NE (deep.find ("Depth: 16-bit"), std::string::npos) << deep;
  EXPECT_NE (deep.find ("min: 32768"), std::string::npos) << "alpha 0.5 as 0x8000\n" << deep;

  const std::string radiance = Identify (unixDir + "/scene.hdr", dir + L"\\scene.txt");
  EXPECT_NE (radiance.find ("Radiance"), std::string::npos) << radiance;
  EXPECT_NE (radiance.find ("Geometry: 64x3"), std::string::npos) << radiance;
}

namespace
{
  // Runs a host shell command line (through /bin/sh) that ends by creating doneUnix; true
  // when that file appeared within 60 s.
  bool HostShell (const std::string& script, const std::string& doneUnix)
  {
    std::wstring cmd = L"sh -c \"" + std::wstring (script.begin (), script.end ()) + L" && touch " +
                       std::wstring (doneUnix.begin (), doneUnix.end ()) + L"\"";
    STARTUPINFOW        si { sizeof si };
    PROCESS_INFORMATION pi {};
    if (! CreateProcessW (L"Z:\\bin\\sh", cmd.data (), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    CloseHandle (pi.hThread);
    CloseHandle (pi.hProcess);
    const std::wstring done = ovtest::HostPath (doneUnix);
    return ovtest::WaitUntil ([&] { return GetFileAttributesW (done.c_str ()) != INVALID_FILE_ATTRIBUTES; },
                              std::chrono::seconds (60));
  }
}

TEST (OvImageHostTools, OurDDSReaderDecodesImageMagicksDXTFilesToImageMagicksPixels)
{
  if (GetFileAttributesW (L"Z:\\usr\\bin\\convert") == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP () << "no ImageMagick on the host side";
  const std::string unixDir = std::string (OV_TEST_BINARY_DIR) + "/test-output/ov_image_dds";
  const std::wstring dir    = ovtest::HostPath (unixDir);
  CreateDirectoryW (ovtest::HostPath (std::string (OV_TEST_BINARY_DIR) + "/test-output").c_str (), nullptr);
  CreateDirectoryW (dir.c_str (), nullptr);

  std::vector<XMVECTOR> px;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      px.push_back ({ x / 15.0f, y / 15.0f, ((x * y) % 7) / 6.0f, ((x + y) % 5) / 4.0f });
  ScratchImage src = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, px);
  ASSERT_EQ (SaveToWICFile (*src.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatPng, (dir + L"\\src.png").c_str ()), S_OK);

  for (const char* kind : { "dxt1", "dxt5" })
  {
    SCOPED_TRACE (kind);
    const std::string dds = unixDir + "/" + kind + ".dds", png = unixDir + "/" + kind + ".png";
    const std::string done = unixDir + "/" + kind + ".done";
    DeleteFileW (ovtest::HostPath (done).c_str ());
    const std::string script = "convert " + unixDir + "/src.png -define dds:compression=" + kind +
                               " -define dds:mipmaps=2 " + dds + " && convert " + dds + " " + png;
    if (! HostShell (script, done))
      GTEST_SKIP () << "ImageMagick cannot be started from here";

    ScratchImage ours, theirs, mine;
    ASSERT_EQ (LoadFromDDSFile (ovtest::HostPath (dds).c_str (), DDS_FLAGS_NONE, nullptr, ours), S_OK);
    EXPECT_EQ (ours.GetMetadata ().format, std::string (kind) == "dxt1" ? DXGI_FORMAT_BC1_UNORM : DXGI_FORMAT_BC3_UNORM);
    EXPECT_EQ (ours.GetMetadata ().mipLevels, 3u);
    ASSERT_EQ (Decompress (*ours.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, mine), S_OK);
    ASSERT_EQ (LoadFromWICFile (ovtest::HostPath (png).c_str (), WIC_FLAGS_IGNORE_SRGB, nullptr, theirs), S_OK);
    const std::vector<XMVECTOR> a = ovimgtest::ReadPixels (*mine.GetImage (0, 0, 0));
    const std::vector<XMVECTOR> b = ovimgtest::ReadPixels (*theirs.GetImage (0, 0, 0));
    ASSERT_EQ (a.size (), b.size ());
    int worst = 0;
    for (size_t i = 0; i < a.size (); ++i)
      for (float XMVECTOR::* c : { &XMVECTOR::x, &XMVECTOR::y, &XMVECTOR::z, &XMVECTOR::w })
        worst = std::max (worst, std::abs (int (std::lround ((a [i].*c - b [i].*c) * 255.0f))));
    EXPECT_LE (worst, 1) << "largest difference in codes";
  }
}
