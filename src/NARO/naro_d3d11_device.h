// Direct3D device start-up.
//
// The launcher draws with Direct3D 11 loaded at run time.  The first frame is drawn on a
// software (WARP) device; the hardware device is made afterwards on the thread
// NARO_D3D11DeviceWorker and swapped in by the renderer between two frames.
//
//   NARO_D3DDllPreload ........... thread started first thing: loads dxgi, d3d11 and
//                                  d3d10warp and makes the DXGI factory
//   CreateDeviceD3D .............. the device the UI draws with, and the swap-chain probe
//   NARO_D3D11_StartHardwareDevice the worker's body; NARO_D3D11_AdoptPendingDevice swaps
//                                  its device in on the GUI thread
//
// Only the GUI thread touches NARO_D3D11Device and its context.  The worker hands its
// pair over through NARO_PendingD3D11Device*, written before NARO_HardwareDeviceReady is
// set; the GUI thread reads the pair only after seeing the flag.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../utility/ov_utility/naro_process_state.h"  // NARO_D3D11Device, NARO_D3D11DeviceContext

#include <atomic>
#include <cstdint>

// ---- Process-wide state -----------------------------------------------------------------

extern ID3D11Device*        NARO_PendingD3D11Device;
extern ID3D11DeviceContext* NARO_PendingD3D11DeviceContext;
extern std::atomic<bool>    NARO_HardwareDeviceReady;     // the pending pair is complete
extern std::atomic<bool>    NARO_HardwareDeviceInFlight;  // a background device is planned or being made
extern IDXGIFactory2*       NARO_PreloadedFactory;        // the preload thread's factory, or null
extern std::atomic<bool>    NARO_PreloadDone;             // waited on and notified like an atomic flag
extern uint32_t             NARO_D3D11_WorkerCreationFlags;  // recorded when the background device is planned
extern DWORD                NARO_D3D11_GuiThreadId;          // likewise


// ---- Interfaces -------------------------------------------------------------------------

void NARO_D3DDllPreload (void);

// How long an early end of the process waits for a started preload to finish.
inline constexpr DWORD NARO_PRELOAD_EXIT_WAIT_MS = 15000;
// Starts NARO_D3DDllPreload on a detached thread of its own.
void NARO_D3DDllPreload_Start (void);
// Before the process ends early: a started preload must not be loading the graphics
// libraries, nor still ending its thread, while the process tears down.  Waits up to
// timeoutMs in all; true when the preload thread has ended (or none was started).
bool NARO_D3DDllPreload_Finish (DWORD timeoutMs = NARO_PRELOAD_EXIT_WAIT_MS);

// The device the UI draws with: WARP on the first call (the hardware device follows on
// the worker when "Hardware Acceleration" is on), the configured driver type later, each
// failing over to the other once.  Also probes flip-model swap chains.  True when
// NARO_D3D11Device and NARO_D3D11DeviceContext exist.
bool CreateDeviceD3D (void);

// The worker's record: the creation flags and the millisecond clock when it was created.
struct NARO_D3D11_WorkerArgs_s
{
  uint32_t creationFlags = 0;
  uint32_t createdAtMs   = 0;
};
void NARO_D3D11_StartHardwareDevice (NARO_D3D11_WorkerArgs_s args);

// GUI thread, start of a frame: swaps the pending hardware device in; true when it did.
bool NARO_D3D11_AdoptPendingDevice (void);
void NARO_D3D11_ReleasePendingDevice (void);

void NARO_DisplayCapabilityThread (void);



// ---- Seam -------------------------------------------------------------------------------


// Forgets which calls were the first ones (preloaded factory, WARP first), as at program
// start.  The device start-up relies on them being fresh exactly once per process.
void NARO_D3D11_ResetFirstCall (void);
