// The main window's swap chain: format, swap effect and colour space from the program's
// settings view (naro_ui_settings.h) and the display, the frame-latency waitable object,
// rendering, presenting, the log of format changes and the HDR queries.  GUI thread only.
#include "naro_imgui_impl_dx11.h"

#include <atomic>

#include "naro_imgui_dx11_rules.h"
#include "naro_imgui_d3d11.h"
#include "../ov_utility/naro_process_state.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_display.h"
#include "../ov_utility/naro_ui_settings.h"
#include "../ov_utility/naro_util_system.h"
#include "../ov_utility/naro_util_text.h"

// Creates the main window's swap chain, draws and presents through it, and keeps its state in one
// record hung from the backend data. Creation turns the settings into a description, tries swap
// effects in turn, then has _ApplyOutput settle the display, the white level and HDR before the
// render target view is made. Display questions pass through small wrappers that prefer the
// callbacks in _caps to the real DXGI calls. A frame is RenderWindow, then SwapBuffers;
// SetWindowSize must drop the view before it can resize the buffers. The two statics outlive any
// record.
static std::atomic<bool> _firstPresentPending { true };
// Kept across re-creations, so a new swap chain with an unchanged description does not write the
// table again.
static DXGI_SWAP_CHAIN_DESC1 _lastLoggedDesc = { };

// ---- Display capabilities -----------------------------------------------------------

static std::vector<NARO_ImGui_DX11_Output_s> _RealAdapterOutputs (IDXGIFactory2* factory)
{
  // No factory or no adapter gives an empty list rather than an error; _ApplyOutput keeps a null
  // monitor when nothing is chosen from it.
  std::vector<NARO_ImGui_DX11_Output_s> outputs;
  IDXGIAdapter* adapter = nullptr;
  // Only adapter 0 is asked: displays attached to a second adapter do not appear in the list.
  if (factory == nullptr || FAILED (factory->EnumAdapters (0, &adapter)))
    return outputs;
  IDXGIOutput* output = nullptr;
  // EnumOutputs fails past the last index, which ends the loop. Each pass owns one reference,
  // released before the entry is stored.
  for (UINT i = 0; SUCCEEDED (adapter->EnumOutputs (i, &output)); ++i)
  {
    NARO_ImGui_DX11_Output_s o;
    DXGI_OUTPUT_DESC desc = { };
    // A failed GetDesc still yields an entry, so a position in the list stays the output's
    // enumeration index.
    if (SUCCEEDED (output->GetDesc (&desc)))
    {
      o.desktop = desc.DesktopCoordinates;
      o.monitor = desc.Monitor;
    }
    IDXGIOutput6* output6 = nullptr;
    // The version-6 interface reports colour space and luminance. hasOutput6 needs GetDesc1 to
    // succeed as well, because _ApplyOutput copies desc on that flag alone.
    if (SUCCEEDED (output->QueryInterface (__uuidof (IDXGIOutput6), reinterpret_cast<void**> (&output6))))
    {
      o.hasOutput6 = SUCCEEDED (output6->GetDesc1 (&o.desc));
      output6->Release ();
    }
    output->Release ();
    outputs.push_back (o);
  }
  adapter->Release ();
  return outputs;
}

// Returns a reference the caller must release, or null. QueryInterface nulls the pointer on
// failure, so the result code need not be looked at.
static IDXGISwapChain3* _Version3 (IDXGISwapChain1* swapChain)
{
  IDXGISwapChain3* sc3 = nullptr;
  swapChain->QueryInterface (__uuidof (IDXGISwapChain3), reinterpret_cast<void**> (&sc3));
  return sc3;
}

static bool _RealOffersVersion3 (IDXGISwapChain1* swapChain)
{
  IDXGISwapChain3* sc3 = _Version3 (swapChain);
  if (sc3 != nullptr)
    sc3->Release ();
  return sc3 != nullptr;
}

static bool _RealColorSpaceSupported (IDXGISwapChain1* swapChain, DXGI_COLOR_SPACE_TYPE colorSpace)
{
  IDXGISwapChain3* sc3 = _Version3 (swapChain);
  UINT support = 0;
  // The call can succeed and still report a space that cannot be presented, so the flag is tested
  // too.
  const bool ok = sc3 != nullptr && SUCCEEDED (sc3->CheckColorSpaceSupport (colorSpace, &support)) &&
                  (support & DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT) != 0;
  if (sc3 != nullptr)
    sc3->Release ();
  return ok;
}

// Does nothing without a version-3 interface; the real support check is false in that case, too.
static void _RealSetColorSpace (IDXGISwapChain1* swapChain, DXGI_COLOR_SPACE_TYPE colorSpace)
{
  if (IDXGISwapChain3* sc3 = _Version3 (swapChain))
  {
    sc3->SetColorSpace1 (colorSpace);
    sc3->Release ();
  }
}

// Runs the update on each call and returns the shared global list, not a copy.
static const std::vector<monitor_s>& _RealMonitors (void)
{
  NARO_UtilInt_UpdateMonitors ();
  return NARO_Monitors;
}

// Optional replacements for the display queries. Only the pointer is stored, so the structure must
// outlive its use; a null member falls back to the real call for that query alone.
static const NARO_ImGui_DX11_DisplayCaps_s* _caps = nullptr;
void NARO_ImGui_DX11_SetDisplayCaps (const NARO_ImGui_DX11_DisplayCaps_s* caps) { _caps = caps; }

const std::vector<monitor_s>& NARO_ImGui_DX11_Monitors (void)
{
  return (_caps && _caps->monitors) ? _caps->monitors () : _RealMonitors ();
}
static std::vector<NARO_ImGui_DX11_Output_s> _AdapterOutputs (IDXGIFactory2* f)
{
  return (_caps && _caps->adapterOutputs) ? _caps->adapterOutputs (f) : _RealAdapterOutputs (f);
}
static bool _OffersVersion3 (IDXGISwapChain1* sc)
{
  return (_caps && _caps->offersVersion3) ? _caps->offersVersion3 (sc) : _RealOffersVersion3 (sc);
}
static bool _ColorSpaceSupported (IDXGISwapChain1* sc, DXGI_COLOR_SPACE_TYPE cs)
{
  return (_caps && _caps->colorSpaceSupported) ? _caps->colorSpaceSupported (sc, cs) : _RealColorSpaceSupported (sc, cs);
}
static void _SetColorSpace (IDXGISwapChain1* sc, DXGI_COLOR_SPACE_TYPE cs)
{
  if (_caps && _caps->setColorSpace) _caps->setColorSpace (sc, cs); else _RealSetColorSpace (sc, cs);
}

// ---- Records ------------------------------------------------------------------------

ImGui_ImplDX11_ViewportData* ImGui_ImplDX11_GetViewportData (ImGuiViewport* viewport)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  return (bd != nullptr && viewport != nullptr && viewport == ImGui::GetMainViewport ()) ? bd->MainViewportData : nullptr;
}

// The record owns this handle and ImGui_ImplDX11_DestroyWindow closes it: a caller must neither
// close it nor keep it across a re-creation.
HANDLE NARO_ImGui_GetFrameLatencyWaitableObject (void)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  return (bd != nullptr && bd->MainViewportData != nullptr) ? bd->MainViewportData->FrameLatencyWaitable : nullptr;
}

static HWND _WindowOf (ImGuiViewport* vp)
{
  return static_cast<HWND> (vp->PlatformHandleRaw != nullptr ? vp->PlatformHandleRaw : vp->PlatformHandle);
}

static const ImGui_ImplDX11_ViewportData* _RecordOfWindow (HWND hWnd)
{
  // The context test comes first because GetMainViewport needs a current context.
  if (hWnd == nullptr || ImGui::GetCurrentContext () == nullptr)
    return nullptr;
  // One viewport: the main window's.
  ImGuiViewport* viewport = ImGui::GetMainViewport ();
  return _WindowOf (viewport) == hWnd ? ImGui_ImplDX11_GetViewportData (viewport) : nullptr;
}

// HDRMode is set only once an HDR colour space has been activated, so this tells HDR in use, while
// the next query tells what the display could do.
bool PELA_ImGui_IsViewportHDR (HWND hWnd)
{
  const ImGui_ImplDX11_ViewportData* vd = _RecordOfWindow (hWnd);
  return vd != nullptr && vd->HDRMode != 0;
}

bool PELA_ImGui_IsViewportHDRCapable (HWND hWnd)
{
  const ImGui_ImplDX11_ViewportData* vd = _RecordOfWindow (hWnd);
  return vd != nullptr && vd->HDRSupported;
}

float ImGui_ImplDX11_GetSDRWhiteLevel (ImGuiViewport* viewport)
{
  const ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (viewport);
  return vd != nullptr ? vd->SDRWhiteLevel : NARO_DX11_SDR_WHITE_NITS;
}

// Expects RTView to be null: an old view would be overwritten without being released.
static bool _CreateRenderTarget (ImGui_ImplDX11_Data* bd, ImGui_ImplDX11_ViewportData* vd)
{
  ID3D11Texture2D* buffer = nullptr;
  if (FAILED (vd->SwapChain->GetBuffer (0, __uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&buffer))) || buffer == nullptr)
    return false;
  D3D11_TEXTURE2D_DESC tex = { };
  buffer->GetDesc (&tex);
  D3D11_RENDER_TARGET_VIEW_DESC view = { };
  // The format is read from the buffer itself, so the view fits whichever format creation ended up
  // with.
  view.Format        = tex.Format;
  view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  bd->Device->CreateRenderTargetView (buffer, &view, &vd->RTView);
  // The view keeps its own reference. This one has to go, as ResizeBuffers fails while outside
  // references to a back buffer remain.
  buffer->Release ();
  return true;
}

// ---- Creation -----------------------------------------------------------------------

// Step 10: the output that shows most of the window, its HDR support, SDR white level,
// luminance and, when everything agrees, the HDR colour space.
static void _ApplyOutput (ImGui_ImplDX11_Data* bd, ImGui_ImplDX11_ViewportData* vd, HWND hWnd, const NARO_UISettings_s& s)
{
  RECT window = { };
  GetWindowRect (hWnd, &window);
  const std::vector<NARO_ImGui_DX11_Output_s> outputs = _AdapterOutputs (bd->Factory);
  // Filled in the order of outputs, so the chosen index fits both lists.
  std::vector<RECT> rects;
  for (const NARO_ImGui_DX11_Output_s& o : outputs)
    rects.push_back (o.desktop);
  const int chosen = NARO_ImGui_DX11_ChooseOutput (window, rects.data (), static_cast<int> (rects.size ()));
  // With a negative choice the monitor stays null and OutputDesc keeps its initial values, from
  // which MaxLuminance is then taken.
  HMONITOR monitor = nullptr;
  if (chosen >= 0)
  {
    monitor = outputs [chosen].monitor;
    if (outputs [chosen].hasOutput6)
      vd->OutputDesc = outputs [chosen].desc;
  }

  const bool win1709 = NARO_Util_IsWindows10v1709OrGreater ();
  // Below Windows 10 1709 this is false whatever the display reports, which also rules out the HDR
  // branch further down.
  vd->HDRSupported = win1709 && NARO_ImGui_DX11_MonitorSupportsHDR (true, monitor, NARO_ImGui_DX11_Monitors ());

  // A monitor without a record asks once for the monitor list to be read again.
  bool reread = false;
  vd->SDRWhiteLevel = NARO_ImGui_DX11_ChooseSDRWhite (monitor, NARO_ImGui_DX11_Monitors (), NARO_RendererMonitor, reread);
  if (reread)
    NARO_MonitorsChanged = true;

  vd->MaxLuminance = vd->OutputDesc.MaxLuminance;

  const int hdrMode = *s.hdrMode;
  if (vd->HDRSupported && hdrMode > 0)
  {
    const DXGI_COLOR_SPACE_TYPE cs = NARO_ImGui_DX11_HDRColorSpace (hdrMode);
    // Three things must agree: the user's mode, the swap chain's support for the space and the
    // output's present colour space. Otherwise HDRActive stays as it was and the caller records
    // the SDR mode.
    if (NARO_ImGui_DX11_HDRActivates (true, hdrMode, _ColorSpaceSupported (vd->SwapChain, cs), vd->OutputDesc.ColorSpace))
    {
      vd->HDRActive = true;
      vd->HDRMode   = hdrMode;
      _SetColorSpace (vd->SwapChain, cs);
      *s.hdrInUse = true;
    }
  }
}

// The record is attached before the size and window checks. An early return therefore leaves a
// record without a swap chain, which RenderWindow takes as the sign to ask for a re-creation.
void ImGui_ImplDX11_CreateWindow (ImGuiViewport* viewport)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  if (bd == nullptr || bd->Device == nullptr || bd->Factory == nullptr || viewport != ImGui::GetMainViewport ())
    return;
  // Must come before the new chain is made: a window can carry only one flip-model swap chain at a
  // time.
  ImGui_ImplDX11_DestroyWindow (viewport);
  auto* vd = IM_NEW (ImGui_ImplDX11_ViewportData) ();
  bd->MainViewportData = vd;

  // Converting a negative float to unsigned is undefined, so a size of -5 becomes 0 here and the
  // test below returns.
  const UINT width  = static_cast<UINT> (viewport->Size.x > 0.0f ? viewport->Size.x : 0.0f);
  const UINT height = static_cast<UINT> (viewport->Size.y > 0.0f ? viewport->Size.y : 0.0f);
  HWND hWnd = _WindowOf (viewport);
  if (width == 0 || height == 0 || hWnd == nullptr || !IsWindow (hWnd))
    return;

  const NARO_UISettings_s& s = NARO_UISettings ();
  DXGI_SWAP_CHAIN_DESC1 desc = { };
  desc.Width       = width;
  desc.Height      = height;
  // Windows composes a float back buffer as linear light (scRGB); Wine shows its values as
  // they are, so an SDR frame of linear values would come out one sRGB decode too dark.
  desc.Format      = NARO_ImGui_DX11_ChooseFormat (*s.hdrDisplayEnabled, *s.hdrMode, *s.sdrMode,
                                                   NARO_Util_IsWindowsVersionOrGreater (10, 0, 16299),
                                                   NARO_Util_FloatBuffersComposedLinear ());
  desc.Stereo      = FALSE;
  desc.SampleDesc  = { 1, 0 };
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = NARO_DX11_BUFFER_COUNT;
  // DXGI_SCALING_NONE is valid for flip-model chains only, so it goes with a positive UI mode.
  desc.Scaling     = *s.uiMode > 0 ? DXGI_SCALING_NONE : DXGI_SCALING_STRETCH;
  desc.AlphaMode   = DXGI_ALPHA_MODE_UNSPECIFIED;
  // These flags are fixed for the life of the chain; ImGui_ImplDX11_SetWindowSize hands the same
  // ones back when it resizes.
  desc.Flags       = (*s.waitableSwapChain ? DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT : 0) |
                     (*s.tearingSupported ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);

  // Works on desc by reference, so after the attempts desc describes the last one tried.
  const auto attempt = [&] (DXGI_SWAP_EFFECT effect) {
    desc.SwapEffect = effect;
    return SUCCEEDED (NARO_D3D11_CreateSwapChainForHwnd (bd->Factory, bd->Device, hWnd, &desc, &vd->SwapChain)) &&
           vd->SwapChain != nullptr;
  };
  if (*s.uiMode > 0)
  {
    // The second effect is the fallback. If flip fails with UI mode 1, the next pass sets the mode
    // to 0, and SwapBuffers, which reads the same setting, follows it from then on.
    for (DXGI_SWAP_EFFECT effect : { DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, DXGI_SWAP_EFFECT_DISCARD })
    {
      if (effect == DXGI_SWAP_EFFECT_DISCARD)
      {
        // Safe Mode for the rest of the run; the stored "UI Mode" stays as it is.
        desc.Format      = DXGI_FORMAT_R8G8B8A8_UNORM;
        // The waitable and tearing flags and unstretched scaling belong to the flip model, so all
        // of them are taken back for the discard attempt.
        desc.BufferCount = 1;
        desc.Scaling     = DXGI_SCALING_STRETCH;
        desc.Flags       = 0;
        *s.hdrDisplayEnabled = false;
        *s.uiMode = 0;
      }
      if (attempt (effect))
        break;
      // A removed device or a stale factory fails every attempt; the next device check
      // repairs both.
      if (FAILED (NARO_ImGui_DX11_RemovedReason (bd->Device)) || !NARO_ImGui_DX11_FactoryCurrent (bd->Factory))
        break;
    }
  }
  else
  {
    // Unlike the fallback above, this path keeps the chosen format and leaves the HDR setting
    // alone.
    desc.BufferCount = 1;
    desc.Flags       = 0;
    attempt (DXGI_SWAP_EFFECT_DISCARD);
  }
  if (vd->SwapChain == nullptr)
  {
    LOG_WARNING << "Swapchain is a nullptr!";
    return;
  }

  // Stops DXGI from watching the window's messages and from acting on Alt+Enter. The call must go
  // to the factory that created the chain.
  bd->Factory->MakeWindowAssociation (hWnd, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
  *s.hdrInUse = false;
  // Read after the attempts, so a fallback format is what gets recorded. hdrInUse was cleared just
  // before, because _ApplyOutput may set it below.
  vd->Format  = desc.Format;

  // Wine's flip-model swap chains have no version-3 interface: they stay SDR there.
  const bool flip = NARO_ImGui_DX11_IsFlipEffect (desc.SwapEffect);
  if (flip && _OffersVersion3 (vd->SwapChain))
    _ApplyOutput (bd, vd, hWnd, s);
  if (!vd->HDRActive)
    vd->SDRMode = *s.sdrMode;

  _CreateRenderTarget (bd, vd);

  // Comes after _ApplyOutput, since the table shows the HDR state and the SDR white level.
  if (hWnd == NARO_ImGui_hWnd)
    NARO_ImGui_ImplDX11_LogSwapChainFormat (viewport);

  if (hWnd == NARO_ImGui_hWnd && s.swapChainMade != nullptr)
    s.swapChainMade (vd->MaxLuminance);

  // The setting may still be on after a fall back to the discard effect, which has no waitable
  // object; hence the second condition.
  if (*s.waitableSwapChain && flip)
  {
    IDXGISwapChain2* sc2 = nullptr;
    if (SUCCEEDED (vd->SwapChain->QueryInterface (__uuidof (IDXGISwapChain2), reinterpret_cast<void**> (&sc2))))
    {
      // Wine may give no waitable object; then the main loop simply does not wait.
      if (SUCCEEDED (sc2->SetMaximumFrameLatency (1)) && hWnd == NARO_ImGui_hWnd)
      {
        vd->FrameLatencyWaitable = sc2->GetFrameLatencyWaitableObject ();
        // The timeout bounds this wait, so an object that is not signalled cannot hang creation.
        // The wait is alertable: a queued APC can end it early.
        if (vd->FrameLatencyWaitable != nullptr)
          WaitForSingleObjectEx (vd->FrameLatencyWaitable, NARO_DX11_FIRST_WAIT_MS, TRUE);
      }
      sc2->Release ();
    }
  }
}

void ImGui_ImplDX11_DestroyWindow (ImGuiViewport* viewport)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (viewport);
  if (vd == nullptr)
    return;
  if (vd->FrameLatencyWaitable != nullptr)
    CloseHandle (vd->FrameLatencyWaitable);
  if (vd->RTView != nullptr)
    vd->RTView->Release ();
  if (vd->SwapChain != nullptr)
    vd->SwapChain->Release ();
  IM_DELETE (vd);
  bd->MainViewportData = nullptr;
}

// ---- Size, rendering, presenting ------------------------------------------------------

void ImGui_ImplDX11_SetWindowSize (ImGuiViewport* viewport, ImVec2 size)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (viewport);
  if (vd == nullptr)
    return;
  // The view holds a back buffer and would make ResizeBuffers fail. Nulling it makes RenderWindow
  // skip drawing if a later step returns early.
  if (vd->RTView != nullptr)
  {
    vd->RTView->Release ();
    vd->RTView = nullptr;
  }
  if (vd->SwapChain == nullptr)
    return;
  DXGI_SWAP_CHAIN_DESC1 desc = { };
  vd->SwapChain->GetDesc1 (&desc);
  const UINT width = static_cast<UINT> (size.x), height = static_cast<UINT> (size.y);
  // Count, format and flags go back as the chain reports them, so only the size changes. A width
  // or height of 0 makes DXGI use the client area's size.
  vd->SwapChain->ResizeBuffers (desc.BufferCount, width, height, desc.Format, desc.Flags);
  if (NARO_D3D11_LogResize)
    LOG_VERBOSE << "[" << ImGui::GetFrameCount () << "] Resized swapchain to " << width << "x" << height;
  if (!_CreateRenderTarget (bd, vd))
  {
    LOG_FATAL << "ImGui_ImplDX11_SetWindowSize() failed creating buffers";
    return;
  }
  // A new height (or flags, format, effect) is worth a new table; a new width alone is not.
  if (_WindowOf (viewport) == NARO_ImGui_hWnd)
    NARO_ImGui_ImplDX11_LogSwapChainFormat (viewport);
}

void ImGui_ImplDX11_RenderWindow (ImGuiViewport* viewport, void*)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (viewport);
  if (vd != nullptr && vd->SwapChain != nullptr && vd->RTView != nullptr && bd->Context != nullptr)
  {
    bd->Context->OMSetRenderTargets (1, &vd->RTView, nullptr);
    // The window background as stored, also in HDR: its own shade on every target.
    const ImVec4& bg = ImGui::GetStyle ().Colors [ImGuiCol_WindowBg];
    const float clear [4] = { bg.x, bg.y, bg.z, bg.w };
    bd->Context->ClearRenderTargetView (vd->RTView, clear);
    ImGui_ImplDX11_RenderDrawData (ImGui::GetDrawData ());
    // Unbinding drops the context's hold on the view, which would otherwise stand in the way of a
    // later resize.
    bd->Context->OMSetRenderTargets (0, nullptr, nullptr);
    return;
  }
  // A viewport without a swap chain asks for a full re-creation, though not in the frame
  // that just re-created everything and not during the first frames of the run.
  if (!NARO_D3D11_Recreating && ImGui::GetFrameCount () > NARO_DX11_FRAMES_BEFORE_RECREATE)
    NARO_D3D11_RecreateRequested = true;
}

void ImGui_ImplDX11_SwapBuffers (ImGuiViewport* viewport, void*)
{
  ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (viewport);
  DXGI_SWAP_CHAIN_DESC1 desc = { };
  // The description gives the swap effect in force, which may be the fallback and not the one
  // first asked for.
  if (vd == nullptr || vd->SwapChain == nullptr || FAILED (vd->SwapChain->GetDesc1 (&desc)))
    return;
  UINT sync = 1, flags = 0;
  NARO_ImGui_DX11_PresentParams (*NARO_UISettings ().uiMode, desc.SwapEffect, &sync, &flags);

  const bool first = _firstPresentPending.load ();
  const uint32_t before = NARO_Util_timeGetTime ();
  const HRESULT hr = vd->SwapChain->Present (sync, flags);
  // Logged before the failure test, so an unsuccessful first try leaves its HRESULT. The flag
  // stays set until a present succeeds, so each failed try is logged.
  if (first)
  {
    HWND hWnd = _WindowOf (viewport);
    LOG_VERBOSE << "[Startup] Present ( ) took " << (NARO_Util_timeGetTime () - before) << " ms, "
                << static_cast<int32_t> (before - NARO_StartTime) << " ms after init (HRESULT 0x" << std::hex
                << static_cast<uint32_t> (hr) << std::dec << ", window "
                << ((hWnd != nullptr && IsWindowVisible (hWnd)) ? "visible" : "hidden") << ").";
  }
  // Status codes such as DXGI_STATUS_OCCLUDED are successes to FAILED and count as presents.
  if (FAILED (hr))
    return;
  ++vd->PresentCount;
  bool expected = true;
  // The exchange succeeds once in the run, so the start-up time is reported for the first
  // successful present only.
  if (_firstPresentPending.compare_exchange_strong (expected, false))
  {
    LOG_INFO << "Presented first frame! Init -> Present took " << static_cast<int32_t> (NARO_Util_timeGetTime () - NARO_StartTime)
             << " ms.";
    NARO_FirstFramePresented = true;
  }
}

void NARO_ImGui_ImplDX11_LogSwapChainFormat (ImGuiViewport* viewport)
{
  const ImGui_ImplDX11_ViewportData* vd = ImGui_ImplDX11_GetViewportData (viewport);
  DXGI_SWAP_CHAIN_DESC1 desc = { };
  if (vd == nullptr || vd->SwapChain == nullptr || FAILED (vd->SwapChain->GetDesc1 (&desc)))
    return;
  if (!NARO_ImGui_DX11_SwapChainTableChanged (_lastLoggedDesc, desc))
    return;
  // Updated only when a table is written, so later descriptions are compared with the last one
  // logged, not the last one seen.
  _lastLoggedDesc = desc;
  LOG_INFO << NARO_ImGui_DX11_SwapChainTable (desc, vd->HDRActive, vd->SDRWhiteLevel);
}
