// Efficiency mode and released resources (see the header).
#include "naro_efficiency.h"

#include <d3d11.h>
#include <dxgi1_3.h>

#include "naro_d3d11_device.h"
#include "naro_globals.h"
#include "../utility/ov_utility/naro_messages.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/naro_imgui/naro_imgui_popups.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../tabs/library/library_cover.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_util_system.h"

// Flushes the device context once after released resources and, from a one-shot timer, lowers the
// process priority and unloads artwork. The exchange clears NARO_ResourcesReleased while reading
// it, so one drain causes one flush; with no context the flag is left set for a later call. Both
// parts meet in bEfficiencyModeEngaged: once the timer has set it, a flush also clears the
// context's state and trims the device.
void _FlushReleasedResources (void)
{
  ID3D11DeviceContext* context = NARO_D3D11DeviceContext;
  if (context == nullptr || !NARO_ResourcesReleased.exchange (false))
    return;
  context->Flush ();
  if (!NARO_RegistrySettings::GetInstance ().bEfficiencyModeEngaged)
    return;
  ID3D11Device* device = nullptr;
  context->GetDevice (&device);
  IDXGIDevice3* dxgi = nullptr;
  if (device != nullptr && SUCCEEDED (device->QueryInterface (__uuidof (IDXGIDevice3), reinterpret_cast<void**> (&dxgi))))
  {
    // Bound views would keep their resources alive, so the state is cleared before the trim.
    context->ClearState ();
    dxgi->Trim ();
    LOG_VERBOSE << "Trimmed the graphics memory of the device (efficiency mode)";
    dxgi->Release ();
  }
  if (device != nullptr)
    device->Release ();
}

// ---- Efficiency mode --------------------------------------------------------------------

void CALLBACK NARO_EfficiencyModeTimerProc (HWND hWnd, UINT, UINT_PTR id, DWORD)
{
  // A Win32 timer repeats until it is killed, so this makes it fire once.
  KillTimer (hWnd, id);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  if (!s.bEfficiencyMode || s.bEfficiencyModeEngaged || NARO_ImGui_IsFocused ())
    return;
  s.bEfficiencyModeEngaged = true;
  NARO_NoRedraw = true;
  LOG_DEBUG << "Engaging efficiency mode";
  NARO_Util_SetProcessPowerThrottling (GetCurrentProcess (), 1);
  SetPriorityClass (GetCurrentProcess (), IDLE_PRIORITY_CLASS);

  // What was unloaded is drawn once more, so the view shows its placeholders.
  NARO_LibraryArtwork& artwork = NARO_LibraryArtwork::GetInstance ();
  const auto redraw = [] { NARO_NoRedraw = false; NARO_FramesToRender += 3; };
  if (artwork.UnloadThumbnailsOutOfView (true) > 0)
    redraw ();
  bool released = artwork.ReleaseAnimatedCover ();
  // The |= calls the release for each thumbnail even after one has succeeded; || would stop there.
  for (const auto& entry : artwork.animThumbnails)
    released |= artwork.ReleaseAnimatedThumbnail (*entry);
  if (released)
    redraw ();
}
