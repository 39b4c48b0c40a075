// padrix_xinput: the XInput records and entry signatures Padrix serves and forwards.
//
// MinGW's xinput.h has the public records but declares the extended state query with
// the 16-byte record and lacks the extended capabilities record, so the two extended
// records are declared here from the documented layout.  The bridge's exports carry
// their own C++ names (Padrix_*) and get the system names only in padrix.def, so no
// prototype of xinput.h ever clashes with them.
#pragma once

#include <windows.h>
#include <xinput.h>

#include <cstdint>

// The record of ordinal 100 and of XInputGetStateEx: the state plus four bytes.
struct OV_XINPUT_STATE_EX
{
  XINPUT_STATE state;
  DWORD        dwPaddingReserved;
};

// The record of ordinal 108: the capabilities plus the pad's identity.
struct OV_XINPUT_CAPABILITIES_EX
{
  XINPUT_CAPABILITIES Capabilities;
  WORD                VendorId;
  WORD                ProductId;
  WORD                ProductVersion;
  WORD                unk1;
  DWORD               unk2;
};

static_assert (sizeof (XINPUT_STATE)              == 16);
static_assert (sizeof (XINPUT_GAMEPAD)            == 12);
static_assert (sizeof (XINPUT_VIBRATION)          ==  4);
static_assert (sizeof (XINPUT_CAPABILITIES)       == 20);
static_assert (sizeof (OV_XINPUT_STATE_EX)        == 20);
static_assert (sizeof (OV_XINPUT_CAPABILITIES_EX) == 32);

// The guide (PS / Home) button of the extended state query.
constexpr WORD OV_XINPUT_GAMEPAD_GUIDE = 0x0400;

// Slots of every XInput table.
constexpr DWORD OV_XINPUT_SLOTS = 4;

// The system library's entries that Padrix resolves and calls.  A null entry is one the
// system library lacks (Wine's has neither ordinal 103 nor 108).
struct padrix_system_entries_s
{
  DWORD (WINAPI* GetAudioDeviceIds)         (DWORD, LPWSTR, UINT*, LPWSTR, UINT*)           = nullptr;
  DWORD (WINAPI* GetDSoundAudioDeviceGuids) (DWORD, GUID*, GUID*)                           = nullptr;
  DWORD (WINAPI* SetState)                  (DWORD, XINPUT_VIBRATION*)                      = nullptr;
  DWORD (WINAPI* GetBatteryInformation)     (DWORD, BYTE, XINPUT_BATTERY_INFORMATION*)      = nullptr;
  DWORD (WINAPI* GetCapabilities)           (DWORD, DWORD, XINPUT_CAPABILITIES*)            = nullptr;
  void  (WINAPI* Enable)                    (BOOL)                                          = nullptr;
  DWORD (WINAPI* GetKeystroke)              (DWORD, DWORD, XINPUT_KEYSTROKE*)               = nullptr;
  DWORD (WINAPI* GetStateEx)                (DWORD, OV_XINPUT_STATE_EX*)                    = nullptr; // ordinal 100
  DWORD (WINAPI* GetCapabilitiesEx)         (DWORD, DWORD, DWORD, OV_XINPUT_CAPABILITIES_EX*) = nullptr; // ordinal 108
  DWORD (WINAPI* PowerOff)                  (DWORD)                                         = nullptr; // ordinal 103
};
