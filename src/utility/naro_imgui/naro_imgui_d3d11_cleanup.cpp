// The release of the device (see naro_imgui_d3d11.h), for the launcher and the viewer.
#include "naro_imgui_d3d11.h"

#include "../ov_utility/naro_process_state.h"

#include <mutex>

void CleanupDeviceD3D (void)
{
  // Under the lock a worker takes its reference with: it gets the device with a reference of
  // its own before this one goes, or nothing after, never a device being freed.
  std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
  IUnknown_AtomicRelease (NARO_D3D11DeviceContext);
  IUnknown_AtomicRelease (NARO_D3D11Device);
}
