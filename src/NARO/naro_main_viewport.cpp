// The main window as the shell drives it (see the header).
#include "naro_main_viewport.h"

#include <windows.h>

#include <algorithm>

#include "naro_deferred.h"
#include "naro_globals.h"
#include "../utility/naro_imgui/naro_imgui_hover.h"
#include "../utility/naro_imgui/naro_imgui_popups.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../utility/naro_imgui/naro_imgui_impl_dx11.h"
#include "../utility/naro_imgui/naro_imgui_impl_win32.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_registry_settings.h"

// The visible part of the main UI window's name, used as the OS window's title.
static const char* const _MAIN_WINDOW_TITLE = "Orvane";

// False from a window's creation until it has been shown once. NARO_MainViewport_Present reads it,
// so that the show command runs just before the first present and not at creation.
static bool _shownSinceCreate = false;

// Has to run before NARO_MainViewport_Create, which skips hooks that are null: without
// Platform_CreateWindow no window comes into being and it returns early.
void NARO_MainViewport_InstallHooks (void)
{
  NARO_WindowHooks_s& h = NARO_WindowHooks ();
  h.Platform_CreateWindow   = ImGui_ImplWin32_CreateWindow;
  h.Platform_ShowWindow     = ImGui_ImplWin32_ShowWindow;
  h.Platform_UpdateWindow   = ImGui_ImplWin32_UpdateWindow;
  h.Platform_SetWindowFocus = ImGui_ImplWin32_SetWindowFocus;
  h.Platform_SetWindowPos   = ImGui_ImplWin32_SetWindowPos;
  h.Platform_SetWindowSize  = ImGui_ImplWin32_SetWindowSize;
  h.Platform_SetWindowTitle = ImGui_ImplWin32_SetWindowTitle;
  h.Renderer_CreateWindow   = ImGui_ImplDX11_CreateWindow;
  h.Renderer_SetWindowSize  = ImGui_ImplDX11_SetWindowSize;
  h.Renderer_RenderWindow   = ImGui_ImplDX11_RenderWindow;
  h.Renderer_SwapBuffers    = ImGui_ImplDX11_SwapBuffers;
}

NARO_MainViewport_Rect_s NARO_MainViewport_InitialRect (void)
{
  const NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // A -1 in either coordinate means that no position is stored. Other negative values are real, as
  // monitors left of or above the primary one have negative coordinates.
  const bool storedPos = s.iUIPositionX != -1 && s.iUIPositionY != -1;
  const POINT at = { storedPos ? s.iUIPositionX : 0, storedPos ? s.iUIPositionY : 0 };
  // A stored position on a monitor that is gone resolves to the nearest one, and the clamps below
  // then pull the window onto it.
  HMONITOR monitor = MonitorFromPoint (at, storedPos ? MONITOR_DEFAULTTONEAREST : MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info = { };
  info.cbSize = sizeof (info);
  RECT work = { 0, 0, 1920, 1080 };
  if (GetMonitorInfoW (monitor, &info))
    work = info.rcWork;
  const float scale = s.bDPIScaling ? ImGui_ImplWin32_GetDpiScaleForMonitor (monitor) : 1.0f;

  // A stored size is taken as it is; only the default size is multiplied by the monitor's scale.
  int width  = s.iUIWidth > 0 ? s.iUIWidth : static_cast<int> (NARO_ImGui_SizeAppMode.x * scale);
  int height = s.iUIHeight > 0 ? s.iUIHeight : static_cast<int> (NARO_ImGui_SizeAppMode.y * scale);
  // The inner max keeps the upper bound at 1 or more, since std::clamp needs its low bound not to
  // exceed the high one.
  width  = std::clamp<int> (width, 1, std::max<int> (1, work.right - work.left));
  height = std::clamp<int> (height, 1, std::max<int> (1, work.bottom - work.top));
  int x = storedPos ? s.iUIPositionX : work.left + (work.right - work.left - width) / 2;
  int y = storedPos ? s.iUIPositionY : work.top + (work.bottom - work.top - height) / 2;
  // With a work area from 0 to 1920 and a width of 1000, a stored x of 1500 becomes 920 and one of
  // -300 becomes 0.
  x = std::clamp<int> (x, work.left, std::max<int> (work.left, work.right - width));
  y = std::clamp<int> (y, work.top, std::max<int> (work.top, work.bottom - height));
  return { x, y, width, height };
}

// The viewport's size is the window's client size, as the swap chain needs it.
static void _SyncViewportSize (ImGuiViewport* vp)
{
  RECT rc = { };
  if (NARO_ImGui_hWnd != nullptr && GetClientRect (NARO_ImGui_hWnd, &rc))
    vp->Size = ImVec2 (static_cast<float> (rc.right - rc.left), static_cast<float> (rc.bottom - rc.top));
}

void NARO_MainViewport_Create (void)
{
  const NARO_WindowHooks_s& h = NARO_WindowHooks ();
  ImGuiViewport* vp = ImGui::GetMainViewport ();
  const NARO_MainViewport_Rect_s r = NARO_MainViewport_InitialRect ();
  vp->Pos  = ImVec2 (static_cast<float> (r.x), static_cast<float> (r.y));
  vp->Size = ImVec2 (static_cast<float> (r.width), static_cast<float> (r.height));
  if (h.Platform_CreateWindow != nullptr)
    h.Platform_CreateWindow (vp);
  // Without a window there is nothing to attach a swap chain to; NARO_MainViewport_BeginFrame
  // tries again in the next frame.
  if (NARO_ImGui_hWnd == nullptr)
    return;
  _shownSinceCreate = false;
  if (h.Platform_SetWindowTitle != nullptr)
    h.Platform_SetWindowTitle (vp, _MAIN_WINDOW_TITLE);
  // The size asked for above may differ from the client area, so it is read back before the swap
  // chain is created from it.
  _SyncViewportSize (vp);
  if (h.Renderer_CreateWindow != nullptr)
    h.Renderer_CreateWindow (vp);
}

void NARO_MainViewport_Destroy (void)
{
  ImGuiViewport* vp = ImGui::GetMainViewport ();
  // The swap chain goes first, because it is bound to the window that the next call destroys.
  ImGui_ImplDX11_DestroyWindow (vp);
  ImGui_ImplWin32_DestroyWindow (vp);
}

void NARO_MainViewport_BeginFrame (void)
{
  if (NARO_ExitRequested.load ())
    return;
  ImGuiViewport* vp = ImGui::GetMainViewport ();
  ImGui_ImplWin32_ViewportData* pd = ImGui_ImplWin32_GetViewportData (vp);
  if (NARO_ImGui_hWnd != nullptr && pd != nullptr && pd->WantRecreate)
  {
    // The window comes back where and as it was.
    HWND old = NARO_ImGui_hWnd;
    // Placement and visibility are read now, as the old handle is no longer valid after the
    // destroy call.
    WINDOWPLACEMENT placement = { };
    placement.length = sizeof (placement);
    const bool havePlacement = GetWindowPlacement (old, &placement) != FALSE;
    const bool visible = IsWindowVisible (old) != FALSE;
    LOG_INFO << "[UI] Creating the main window again for its new presentation mode...";
    NARO_MainViewport_Destroy ();
    NARO_MainViewport_Create ();
    if (NARO_ImGui_hWnd != nullptr && havePlacement)
    {
      // SetWindowPlacement also applies a show state, so a window that was hidden must be given
      // SW_HIDE or it would appear here.
      placement.showCmd = visible ? placement.showCmd : SW_HIDE;
      SetWindowPlacement (NARO_ImGui_hWnd, &placement);
      // The placement has already settled visibility. Left false, the next present would run the
      // start-up show command and could bring up a hidden window.
      _shownSinceCreate = true;
      _SyncViewportSize (vp);
      // The restored placement can change the client size after the swap chain was made, so the
      // swap chain is fitted to it again.
      ImGui_ImplDX11_SetWindowSize (vp, vp->Size);
    }
    return;
  }
  if (NARO_ImGui_hWnd == nullptr)
    NARO_MainViewport_Create ();
}

bool NARO_MainViewport_Present (void)
{
  const NARO_WindowHooks_s& h = NARO_WindowHooks ();
  ImGuiViewport* vp = ImGui::GetMainViewport ();
  if (NARO_ImGui_hWnd == nullptr)
    return false;
  if (h.Platform_UpdateWindow != nullptr)
    h.Platform_UpdateWindow (vp);
  if (!_shownSinceCreate)
  {
    _shownSinceCreate = true;
    if (h.Platform_ShowWindow != nullptr)
      h.Platform_ShowWindow (vp);
  }
  if (!IsWindowVisible (NARO_ImGui_hWnd) || IsIconic (NARO_ImGui_hWnd))
    return false;

  ImGui_ImplWin32_ViewportData* pd = ImGui_ImplWin32_GetViewportData (vp);
  const ImGui_ImplDX11_ViewportData* rd = ImGui_ImplDX11_GetViewportData (vp);
  RECT rc = { };
  GetClientRect (NARO_ImGui_hWnd, &rc);
  const ImVec2 client (static_cast<float> (rc.right - rc.left), static_cast<float> (rc.bottom - rc.top));
  if (pd != nullptr && pd->WantSizeUpdate)
  {
    pd->WantSizeUpdate = false;
    DXGI_SWAP_CHAIN_DESC1 desc = { };
    // The null tests come first and guard GetDesc1. A description that cannot be read counts as
    // different, so the resize is done when in doubt.
    const bool differs = rd == nullptr || rd->SwapChain == nullptr || FAILED (rd->SwapChain->GetDesc1 (&desc)) ||
                         desc.Width != static_cast<UINT> (client.x) || desc.Height != static_cast<UINT> (client.y);
    // An empty client area is left alone, and the swap chain keeps its old size.
    if (differs && client.x > 0 && client.y > 0 && h.Renderer_SetWindowSize != nullptr)
    {
      vp->Size = client;
      h.Renderer_SetWindowSize (vp, client);
    }
  }
  if (h.Renderer_RenderWindow != nullptr)
    h.Renderer_RenderWindow (vp, nullptr);
  if (h.Renderer_SwapBuffers != nullptr)
    h.Renderer_SwapBuffers (vp, nullptr);
  return true;
}
