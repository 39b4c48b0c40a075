// The launcher's release of the device (see naro_imgui_d3d11.h).  A file of its own: the
// viewer, which links the other helpers, releases its device under its own lock.
#include "naro_imgui_d3d11.h"

#include "../ov_utility/naro_process_state.h"

void CleanupDeviceD3D (void)
{
  IUnknown_AtomicRelease (NARO_D3D11DeviceContext);
  IUnknown_AtomicRelease (NARO_D3D11Device);
}
