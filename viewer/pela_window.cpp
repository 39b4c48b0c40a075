// The main window (see pela_window.h).
#include "pela_window.h"

#include <d3d11.h>
#include <dxgi1_3.h>
#include <imgui.h>

#include "pela_settings.h"
#include "pela_state.h"
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // Owns the main window and the D3D11 swap chain that presents into it, held as one set of
  // namespace variables. Creation registers the class, places the window, then builds the swap
  // chain and its render target. Each present first rebuilds the target if the client size
  // changed, then clears and shows it. The window procedure passes mouse and focus events to ImGui
  // and leaves requests in PELA_State instead of acting on them. NARO_D3D11Device must exist
  // before the window is created, and the class can only be unregistered once the window is gone.
  IDXGISwapChain1*        _swapChain = nullptr;
  ID3D11RenderTargetView* _rtv       = nullptr;
  HANDLE                  _waitable  = nullptr;
  UINT                    _width = 0, _height = 0;
  bool                    _shownOnce = false;
  bool                    _classRegistered = false;
  // Last geometry read while the window was not minimised; it is what callers get when there is
  // nothing better to read.
  PELA_WindowGeometry_s   _geometry;

  void _ReleaseTarget (void)
  {
    if (_rtv != nullptr) { _rtv->Release (); _rtv = nullptr; }
  }

  // Overwrites _rtv without releasing it, so _ReleaseTarget must run first when a view exists. The
  // view keeps its own reference to the back buffer, which is why the local one is dropped at
  // once.
  bool _MakeTarget (void)
  {
    ID3D11Texture2D* back = nullptr;
    if (_swapChain == nullptr || FAILED (_swapChain->GetBuffer (0, IID_PPV_ARGS (&back))))
      return false;
    const HRESULT hr = NARO_D3D11Device->CreateRenderTargetView (back, nullptr, &_rtv);
    back->Release ();
    return SUCCEEDED (hr);
  }

  // Reaches the factory through the device's own adapter, because a swap chain has to come from
  // the factory that the device belongs to.
  bool _MakeSwapChain (HWND hWnd)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    IDXGIDevice* dxgiDevice = nullptr;
    IDXGIAdapter* adapter = nullptr;
    IDXGIFactory2* factory = nullptr;
    // The chain stops at the first failure and leaves the later pointers null, so the releases at
    // the end test each one.
    bool ok = SUCCEEDED (NARO_D3D11Device->QueryInterface (IID_PPV_ARGS (&dxgiDevice))) &&
              SUCCEEDED (dxgiDevice->GetAdapter (&adapter)) && SUCCEEDED (adapter->GetParent (IID_PPV_ARGS (&factory)));
    if (ok)
    {
      DXGI_SWAP_CHAIN_DESC1 d = { };
      d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
      d.SampleDesc.Count = 1;
      d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
      // UI mode 0 uses the blit model with one buffer; other modes use the flip model, which needs
      // at least two. The waitable flag is valid for flip only, hence its double condition.
      const bool flip = s.iUIMode != 0;
      d.BufferCount = flip ? 3 : 1;
      d.SwapEffect = flip ? DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL : DXGI_SWAP_EFFECT_DISCARD;
      d.Scaling = DXGI_SCALING_STRETCH;
      d.Flags = (flip && s._waitableSwapChain) ? static_cast<UINT> (DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) : 0u;
      ok = SUCCEEDED (factory->CreateSwapChainForHwnd (NARO_D3D11Device, hWnd, &d, nullptr, nullptr, &_swapChain));
      if (ok && (d.Flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) != 0)
      {
        IDXGISwapChain2* sc2 = nullptr;
        if (SUCCEEDED (_swapChain->QueryInterface (IID_PPV_ARGS (&sc2))))
        {
          // At most one frame is queued, which keeps input delay low. The returned handle belongs
          // to this code and is closed on destroy.
          sc2->SetMaximumFrameLatency (1);
          _waitable = sc2->GetFrameLatencyWaitableObject ();
          sc2->Release ();
        }
      }
      // Stops DXGI from switching to exclusive full screen on Alt+Enter.
      if (factory != nullptr)
        factory->MakeWindowAssociation (hWnd, DXGI_MWA_NO_ALT_ENTER);
    }
    if (factory != nullptr) factory->Release ();
    if (adapter != nullptr) adapter->Release ();
    if (dxgiDevice != nullptr) dxgiDevice->Release ();
    return ok && _MakeTarget ();
  }
}

void SetWindowSize (HWND hWnd, int width, int height)
{
  // Width and height are the outer size, frame included.
  SetWindowPos (hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PELA_MainWindow_Show (int command)
{
  LOG_DEBUG << "ShowWindow (" << command << ")";
  ShowWindow (NARO_ImGui_hWnd, command);
}

bool PELA_MainWindow_Create (void)
{
  if (!_classRegistered)
  {
    WNDCLASSEXW wc = { sizeof (wc) };
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = PELA_MainWindow_WndProc;
    wc.hInstance = GetModuleHandleW (nullptr);
    // Read only at the first registration, so the icon must be set before then.
    wc.hIcon = PELA_State ().icon;
    wc.hCursor = LoadCursorW (nullptr, IDC_ARROW);
    wc.lpszClassName = PELA_MAIN_WINDOW_CLASS;
    _classRegistered = RegisterClassExW (&wc) != 0;
  }
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const int w = s.iUIWidth > 0 ? s.iUIWidth : PELA_DEFAULT_UI_WIDTH;
  const int h = s.iUIHeight > 0 ? s.iUIHeight : PELA_DEFAULT_UI_HEIGHT;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  // -1 in either coordinate means no saved position, and the window is then centred.
  if (s.iUIPositionX != -1 && s.iUIPositionY != -1 && !PELA_State ().centreOnCursorMonitor)
  {
    x = s.iUIPositionX;
    y = s.iUIPositionY;
  }
  else
  {
    POINT pt = { };
    GetCursorPos (&pt);
    MONITORINFO mi = { sizeof (mi) };
    GetMonitorInfoW (MonitorFromPoint (pt, MONITOR_DEFAULTTONEAREST), &mi);
    // Work area 0 to 1920 and w 1000 give x = 0 + (1920 - 1000) / 2 = 460. Adding the left edge
    // matters on monitors that do not start at 0.
    x = mi.rcWork.left + ((mi.rcWork.right - mi.rcWork.left) - w) / 2;
    y = mi.rcWork.top + ((mi.rcWork.bottom - mi.rcWork.top) - h) / 2;
    // The request counts once; the next creation may use the saved position again.
    PELA_State ().centreOnCursorMonitor = false;
  }
  NARO_ImGui_hWnd = CreateWindowExW (0, PELA_MAIN_WINDOW_CLASS, PELA_MAIN_WINDOW_TITLE, WS_OVERLAPPEDWINDOW, x, y, w, h,
                                     nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
  if (NARO_ImGui_hWnd == nullptr)
    return false;
  RECT rc = { };
  GetClientRect (NARO_ImGui_hWnd, &rc);
  _width = static_cast<UINT> (rc.right);
  _height = static_cast<UINT> (rc.bottom);
  // A failure is only logged: the window stays, and presenting returns false while there is no
  // render target.
  if (!_MakeSwapChain (NARO_ImGui_hWnd))
    LOG_ERROR << "[Window] The main window's swap chain could not be created.";
  return true;
}

void PELA_MainWindow_Destroy (void)
{
  _ReleaseTarget ();
  if (_waitable != nullptr) { CloseHandle (_waitable); _waitable = nullptr; }
  if (_swapChain != nullptr) { _swapChain->Release (); _swapChain = nullptr; }
  // DestroyWindow sends WM_DESTROY before it returns, so the handler has usually cleared the
  // handle already.
  if (NARO_ImGui_hWnd != nullptr)
    DestroyWindow (NARO_ImGui_hWnd);
  NARO_ImGui_hWnd = nullptr;
  _shownOnce = false;
}

void PELA_MainWindow_UnregisterClass (void)
{
  if (_classRegistered)
    UnregisterClassW (PELA_MAIN_WINDOW_CLASS, GetModuleHandleW (nullptr));
  _classRegistered = false;
}

bool PELA_MainWindow_Shown (void)
{
  return NARO_ImGui_hWnd != nullptr && IsWindowVisible (NARO_ImGui_hWnd) && !IsIconic (NARO_ImGui_hWnd);
}

HANDLE PELA_MainWindow_WaitableObject (void) { return _waitable; }

PELA_WindowGeometry_s PELA_MainWindow_Geometry (void)
{
  if (NARO_ImGui_hWnd != nullptr && !IsIconic (NARO_ImGui_hWnd))
  {
    RECT rc = { };
    if (GetWindowRect (NARO_ImGui_hWnd, &rc))
    {
      _geometry.width = rc.right - rc.left;
      _geometry.height = rc.bottom - rc.top;
      _geometry.x = rc.left;
      _geometry.y = rc.top;
      _geometry.maximised = IsZoomed (NARO_ImGui_hWnd) != FALSE;
    }
  }
  return _geometry;
}

bool PELA_MainWindow_Present (void)
{
  if (NARO_ImGui_hWnd == nullptr || _swapChain == nullptr)
    return false;
  RECT rc = { };
  GetClientRect (NARO_ImGui_hWnd, &rc);
  // A minimised window has an empty client area; the old buffers are kept then.
  if (rc.right > 0 && rc.bottom > 0 && (static_cast<UINT> (rc.right) != _width || static_cast<UINT> (rc.bottom) != _height))
  {
    // ResizeBuffers fails while a back buffer is still referenced, so the view goes first.
    _ReleaseTarget ();
    _width = static_cast<UINT> (rc.right);
    _height = static_cast<UINT> (rc.bottom);
    DXGI_SWAP_CHAIN_DESC1 d = { };
    _swapChain->GetDesc1 (&d);
    // Zero and UNKNOWN keep the buffer count and format. The flags must be repeated, since the
    // waitable flag cannot change on a resize.
    _swapChain->ResizeBuffers (0, _width, _height, DXGI_FORMAT_UNKNOWN, d.Flags);
    _MakeTarget ();
  }
  if (_rtv == nullptr)
    return false;
  // The stage: the image viewer draws over this background once its renderer exists.
  const float clear [4] = { 0.06f, 0.06f, 0.07f, 1.0f };
  // Bound again every frame, because flip model presentation unbinds the back buffer.
  NARO_D3D11DeviceContext->OMSetRenderTargets (1, &_rtv, nullptr);
  NARO_D3D11DeviceContext->ClearRenderTargetView (_rtv, clear);
  if (!PELA_MainWindow_Shown ())
    return false;
  return SUCCEEDED (_swapChain->Present (1, 0));
}

LRESULT CALLBACK PELA_MainWindow_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  PELA_State_s& st = PELA_State ();
  // Messages already arrive inside CreateWindowExW, possibly before ImGui has a context.
  ImGuiIO* io = ImGui::GetCurrentContext () != nullptr ? &ImGui::GetIO () : nullptr;
  switch (msg)
  {
  case WM_MOUSEMOVE:
    // The cast through short keeps the sign: 0xFFFB becomes -5, not 65531, when the pointer is
    // left of the client area.
    if (io != nullptr)
      io->AddMousePosEvent (static_cast<float> (static_cast<short> (LOWORD (lParam))),
                            static_cast<float> (static_cast<short> (HIWORD (lParam))));
    break;
  case WM_LBUTTONDOWN: case WM_LBUTTONUP:
    if (io != nullptr)
      io->AddMouseButtonEvent (0, msg == WM_LBUTTONDOWN);
    break;
  case WM_RBUTTONDOWN: case WM_RBUTTONUP:
    if (io != nullptr)
      io->AddMouseButtonEvent (1, msg == WM_RBUTTONDOWN);
    break;
  case WM_SETFOCUS:
    st.focused = true;
    if (io != nullptr)
      io->AddFocusEvent (true);
    break;
  case WM_KILLFOCUS:
    st.focused = false;
    if (io != nullptr)
      io->AddFocusEvent (false);
    break;
  case WM_SIZE:
    st.extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
    break;
  case WM_CLOSE:
    // Closing the window ends the viewer (hiding to the tray is the window's own button).
    st.keepRunning = false;
    st.extraFrames += 1;
    // Returning here keeps DefWindowProcW from destroying the window; the main loop sees
    // keepRunning instead.
    return 0;
  case WM_DESTROY:
    if (hWnd == NARO_ImGui_hWnd)
      NARO_ImGui_hWnd = nullptr;
    return 0;
  default:
    break;
  }
  return DefWindowProcW (hWnd, msg, wParam, lParam);
}
