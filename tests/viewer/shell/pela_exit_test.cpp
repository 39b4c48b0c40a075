// The test program's own exit: the services a case makes are destroyed after the last
// case, with the process logger, in the reverse order of their making.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <chrono>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <store/pela_image_store.h>
#include <utility/ov_utility/naro_util_system.h>

using namespace std::chrono_literals;

// The image store is made at the first frame the viewer tab draws, and a case that draws
// one may come before the first case that captures the log (which makes the logger).
// The store's destructor then runs at exit after everything made later is gone, and it
// logs each view it gives back: the logger and its appender must still be whole.  A child
// run of this program with that order ends cleanly, with exit code 0.
TEST (ViewerExit, AStoreMadeBeforeTheFirstLogCaptureEndsTheProgramCleanly)
{
  wchar_t self [MAX_PATH] = { };
  GetModuleFileNameW (nullptr, self, MAX_PATH);
  ovtest::Process child;
  ASSERT_TRUE (child.start (self, L"--gtest_also_run_disabled_tests "
                                  L"--gtest_filter=ViewerExit.DISABLED_StoreWithAViewThenALogCapture"));
  ASSERT_TRUE (child.wait (60s)) << "the child ended";
  EXPECT_EQ (child.exitCode (), 0u)
    << "the child's case passed and nothing faulted at its exit (a fault gives the exception code)";
}

// Run only as a child of the test above: the store holds a view, then the log is captured.
TEST (ViewerExit, DISABLED_StoreWithAViewThenALogCapture)
{
  PELA_ImageStore& store = PELA_ImageStore::Instance ();
  ID3D11Device* device = nullptr;
  ASSERT_EQ (NARO_Util_D3D11CreateDevice (nullptr, D3D_DRIVER_TYPE_HARDWARE, 0, nullptr, 0, &device, nullptr, nullptr),
             S_OK);
  D3D11_TEXTURE2D_DESC d = { };
  d.Width = d.Height = 4; d.MipLevels = 1; d.ArraySize = 1; d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc.Count = 1; d.Usage = D3D11_USAGE_DEFAULT; d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ (device->CreateTexture2D (&d, nullptr, &texture), S_OK);
  ASSERT_EQ (device->CreateShaderResourceView (texture, nullptr, &store.preview_image.srv), S_OK);
  texture->Release ();
  device->Release ();   // the view holds the device

  ovtest::LogCapture log;
  LOG_VERBOSE << "[Test] The store holds a view at exit";
  EXPECT_TRUE (log.has ("The store holds a view at exit"));
}
