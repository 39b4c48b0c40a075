// The floor of a program's quit: a bare Direct3D 11 window (a window, a device and a flip
// swap chain, presenting at the display's rate) that ends on Ctrl+Q or its close as
// NARO and PELA do: the window is hidden, the swap chain and device are released, the
// window is destroyed and the process returns.  Its title turns "bare-ready" once its
// first frame was presented, which is what bench_program_quit waits for.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

namespace
{
  constexpr const wchar_t* kClass = L"OV_BareD3D11Window";
  bool g_quit = false;

  LRESULT CALLBACK WndProc (HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
  {
    switch (msg)
    {
      case WM_KEYDOWN:
        if (wParam == 'Q' && (GetKeyState (VK_CONTROL) & 0x8000) != 0)
          g_quit = true;
        return 0;
      case WM_CLOSE:
        g_quit = true;
        return 0;
      case WM_DESTROY:
        PostQuitMessage (0);
        return 0;
      default:
        return DefWindowProcW (hwnd, msg, wParam, lParam);
    }
  }
}

int WINAPI wWinMain (HINSTANCE instance, HINSTANCE, PWSTR, int)
{
  WNDCLASSEXW wc = { sizeof (wc) };
  wc.style = CS_CLASSDC;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW (nullptr, IDC_ARROW);
  wc.lpszClassName = kClass;
  if (!RegisterClassExW (&wc))
    return 1;
  HWND hwnd = CreateWindowExW (WS_EX_APPWINDOW, kClass, L"bare", WS_POPUP | WS_VISIBLE, 200, 40, 1000, 700, nullptr,
                               nullptr, instance, nullptr);
  if (hwnd == nullptr)
    return 1;

  DXGI_SWAP_CHAIN_DESC sd = { };
  sd.BufferCount = 2;
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.OutputWindow = hwnd;
  sd.SampleDesc.Count = 1;
  sd.Windowed = TRUE;
  sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swap = nullptr;
  if (FAILED (D3D11CreateDeviceAndSwapChain (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &sd,
                                             &swap, &device, nullptr, &context)))
    return 1;
  ID3D11Texture2D* back = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  swap->GetBuffer (0, IID_PPV_ARGS (&back));
  device->CreateRenderTargetView (back, nullptr, &target);
  back->Release ();

  bool first = true;
  MSG msg = { };
  while (!g_quit)
  {
    while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
    {
      TranslateMessage (&msg);
      DispatchMessageW (&msg);
    }
    if (g_quit)
      break;
    const float colour [4] = { 0.06f, 0.06f, 0.07f, 1.0f };
    context->OMSetRenderTargets (1, &target, nullptr);
    context->ClearRenderTargetView (target, colour);
    swap->Present (1, 0);
    if (first)
    {
      first = false;
      SetWindowTextW (hwnd, L"bare-ready");
    }
  }

  ShowWindow (hwnd, SW_HIDE);
  context->ClearState ();
  target->Release ();
  swap->Release ();
  context->Release ();
  device->Release ();
  DestroyWindow (hwnd);
  while (GetMessageW (&msg, nullptr, 0, 0) > 0)
    DispatchMessageW (&msg);
  UnregisterClassW (kClass, instance);
  return 0;
}
