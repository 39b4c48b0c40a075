// The main window's swap chain (see pela_swapchain.h).
#include "pela_swapchain.h"

#include <d3d11.h>

#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // Keeps the swap chain of the main viewport and presents frames through it. Create binds the
  // window to the viewport and Destroy undoes both; in between, a rebuild is merely noted in
  // _rebuild and carried out by PELA_SwapChain_ServeRebuild, called on its own or from Present.
  // Create and rebuild share _Make, which also raises the creation count. Without the renderer's
  // back-end data, Create, ServeRebuild and Present return false.
  bool _rebuild   = false;
  int  _creations = 0;

  ImGuiViewport* _Main (void) { return ImGui::GetCurrentContext () != nullptr ? ImGui::GetMainViewport () : nullptr; }

  HWND _WindowOf (const ImGuiViewport* vp)
  {
    return static_cast<HWND> (vp->PlatformHandleRaw != nullptr ? vp->PlatformHandleRaw : vp->PlatformHandle);
  }

  ImVec2 _ClientSize (HWND hWnd)
  {
    RECT rc = { };
    GetClientRect (hWnd, &rc);
    return ImVec2 (static_cast<float> (rc.right > 0 ? rc.right : 0), static_cast<float> (rc.bottom > 0 ? rc.bottom : 0));
  }

  // The shared creation reads the viewport's size; before the first frame the UI library
  // has not given it one yet.
  bool _Make (ImGuiViewport* vp, HWND hWnd)
  {
    vp->Size = _ClientSize (hWnd);
    ImGui_ImplDX11_CreateWindow (vp);
    ++_creations;
    const ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (vp);
    return vd != nullptr && vd->SwapChain != nullptr && vd->RTView != nullptr;
  }
}

bool PELA_SwapChain_Create (HWND hWnd)
{
  ImGuiViewport* vp = _Main ();
  if (vp == nullptr || hWnd == nullptr || ImGui_ImplDX11_GetBackendData () == nullptr)
    return false;
  vp->PlatformHandle = vp->PlatformHandleRaw = hWnd;
  // The chain made next already reflects the current settings, so an older request is dropped.
  _rebuild = false;
  return _Make (vp, hWnd);
}

void PELA_SwapChain_Destroy (void)
{
  ImGuiViewport* vp = _Main ();
  if (vp == nullptr)
    return;
  ImGui_ImplDX11_DestroyWindow (vp);
  vp->PlatformHandle = vp->PlatformHandleRaw = nullptr;
  _rebuild = false;
}

void PELA_SwapChain_RequestRebuild (void) { _rebuild = true; }

int PELA_SwapChain_Creations (void) { return _creations; }

HANDLE PELA_SwapChain_Waitable (void) { return NARO_ImGui_GetFrameLatencyWaitableObject (); }

bool PELA_SwapChain_ServeRebuild (void)
{
  ImGuiViewport* vp = _Main ();
  if (!_rebuild || vp == nullptr || ImGui_ImplDX11_GetBackendData () == nullptr)
    return false;
  HWND hWnd = _WindowOf (vp);
  if (hWnd == nullptr || !IsWindow (hWnd))
    return false;
  // Cleared before the attempt, so a failure is logged once and not repeated every frame. The
  // result is true even then: it says that the request was used up.
  _rebuild = false;
  if (!_Make (vp, hWnd))
    LOG_ERROR << "[Window] The main window's swap chain could not be made again.";
  return true;
}

bool PELA_SwapChain_Present (const ImVec4& clear, bool shown)
{
  ImGuiViewport* vp = _Main ();
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  if (vp == nullptr || bd == nullptr || bd->Context == nullptr)
    return false;
  HWND hWnd = _WindowOf (vp);
  if (hWnd == nullptr || !IsWindow (hWnd))
    return false;

  PELA_SwapChain_ServeRebuild ();   // a request made after this frame's new frame
  // Fetched after the rebuild, which may have replaced the viewport's data.
  ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (vp);
  if (vd == nullptr || vd->SwapChain == nullptr)
    return false;

  const ImVec2 size = _ClientSize (hWnd);
  DXGI_SWAP_CHAIN_DESC1 desc = { };
  vd->SwapChain->GetDesc1 (&desc);
  // A minimised window has an empty client area; the buffers then keep their size. Otherwise a
  // difference in one dimension is enough to resize.
  if (size.x > 0.0f && size.y > 0.0f &&
      (static_cast<UINT> (size.x) != desc.Width || static_cast<UINT> (size.y) != desc.Height))
    ImGui_ImplDX11_SetWindowSize (vp, size);
  if (vd->RTView == nullptr)
    return false;

  // The UI covers the whole client area; the clear shows only where it draws nothing.
  const float colour [4] = { clear.x, clear.y, clear.z, clear.w };
  bd->Context->OMSetRenderTargets (1, &vd->RTView, nullptr);
  bd->Context->ClearRenderTargetView (vd->RTView, colour);
  ImGui_ImplDX11_RenderDrawData (ImGui::GetDrawData ());
  bd->Context->OMSetRenderTargets (0, nullptr, nullptr);
  if (!shown)
    return false;
  // The swap call returns nothing, so the counter shows whether a present really took place.
  const uint32_t before = vd->PresentCount;
  ImGui_ImplDX11_SwapBuffers (vp, nullptr);
  return vd->PresentCount != before;
}
