// The release of the device at exit against a worker that takes its reference at the same
// time, on a real device under Wine.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_ui_device.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // A real device and its context in the shared pointers, as the program's start leaves them.
  ID3D11Device* MakeSharedDevice (void)
  {
    ID3D11Device*        device  = nullptr;
    ID3D11DeviceContext* context = nullptr;
    for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
      if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &device, nullptr, &context)))
        break;
    NARO_D3D11Device        = device;
    NARO_D3D11DeviceContext = context;
    return device != nullptr && context != nullptr ? device : nullptr;
  }

  // The device is alive and the worker's reference is the only one left; dropped, it goes.
  void ExpectOnlyTheWorkersReference (ID3D11Device* got)
  {
    EXPECT_EQ (got->AddRef (), 2u);
    got->Release ();
    EXPECT_EQ (got->Release (), 0u);
  }
}

// A worker's reference taken before the exit keeps the device alive after it; a worker that
// asks after the exit gets nothing.
TEST (DeviceRelease, AReferenceTakenBeforeTheExitOutlivesIt)
{
  ID3D11Device* const device = MakeSharedDevice ();
  ASSERT_NE (device, nullptr) << "no Direct3D 11 device of either driver type";
  ID3D11Device* got = nullptr;
  std::thread ([&got] { got = NARO_D3D11_AcquireDevice (); }).join ();
  ASSERT_EQ (got, device);
  CleanupDeviceD3D ();
  EXPECT_EQ (NARO_D3D11Device, nullptr);
  EXPECT_EQ (NARO_D3D11DeviceContext, nullptr);
  ExpectOnlyTheWorkersReference (got);
  std::thread ([&got] { got = NARO_D3D11_AcquireDevice (); }).join ();
  EXPECT_EQ (got, nullptr);
}

// The release waits for the lock under which workers take their references; let go, the
// worker ends with the device and a reference of its own (the device then lives until the
// worker drops it) or with nothing, never with a device that was freed under it.
TEST (DeviceRelease, WaitsForTheLockAWorkerTakesItsReferenceUnder)
{
  ID3D11Device* const device = MakeSharedDevice ();
  ASSERT_NE (device, nullptr) << "no Direct3D 11 device of either driver type";

  std::unique_lock<std::mutex> held (NARO_D3D11DeviceLock ());   // as a worker in the middle of its AddRef
  std::promise<void> releasedPromise;
  std::future<void>  released = releasedPromise.get_future ();
  std::thread exit ([&releasedPromise] { CleanupDeviceD3D (); releasedPromise.set_value (); });
  ID3D11Device* got = nullptr;
  std::thread worker ([&got] { got = NARO_D3D11_AcquireDevice (); });

  // While the lock is held nothing may be released.  The interval only bounds how long
  // the test watches for a release that must not come; a release that waits never ends it
  // early, so it cannot fail a correct build.
  EXPECT_EQ (released.wait_for (std::chrono::milliseconds (500)), std::future_status::timeout)
    << "the device was released while the lock was held";
  held.unlock ();
  exit.join ();
  worker.join ();

  EXPECT_EQ (NARO_D3D11Device, nullptr);
  EXPECT_EQ (NARO_D3D11DeviceContext, nullptr);
  if (got != nullptr)
  {
    EXPECT_EQ (got, device);
    ExpectOnlyTheWorkersReference (got);
  }
}
