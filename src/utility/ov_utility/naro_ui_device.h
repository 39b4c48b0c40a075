// The UI's device as other threads reach it.
//
// The GUI thread makes, replaces and frees NARO_D3D11Device (naro_process_state.h); while
// it swaps the device (adopting the hardware device, re-creating a lost one) it raises
// NARO_D3D11_Exchanging, and workers that make resources wait until the flag clears.  A
// wait on the GUI thread itself sets NARO_D3D11_ExchangeAcknowledged and goes on.
#pragma once

#include <atomic>

struct ID3D11Device;

extern std::atomic<bool> NARO_D3D11_Exchanging;
extern std::atomic<bool> NARO_D3D11_ExchangeAcknowledged;

// Any thread: a reference of the caller's own on the UI's device, taken under
// NARO_D3D11DeviceLock while the device and its context both exist and no exchange is
// under way; else null.
ID3D11Device* NARO_D3D11_AcquireDevice (void);
