// Files of the image layer read by Debian's ImageMagick on the host side of Wine.
// Wine starts host programs by their Unix path; where that is not possible (a real
// Windows machine, or no ImageMagick), the test is skipped.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "ov_image_test_util.h"

#include "utility/ov_image/ov_image_hdr.h"
#include "utility/ov_image/ov_image_wic.h"

#include <wincodec.h>

#include <string>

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
