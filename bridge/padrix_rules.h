// padrix_rules: the decision rules of the input bookkeeping, pure values in and out.
//
//   padrix_settings_s ............ the five values under the Input key, with defaults
//   OV_HID_ChordWord / masks ..... which buttons form a chord
//   OV_HID_IsSignificantChange ... what counts as real use of a pad
//   OV_HID_TimeAfter / idle ...... wrap-safe comparisons of timeGetTime stamps
//   OV_HID_KeyInputsForChange .... pad-to-keyboard: the input events for one change
#pragma once

#include "padrix_xinput.h"

#include <cstdint>
#include <functional>
#include <vector>

// Registry values under HKCU "Software\Halvern\Orvane\Input" and their defaults.
struct padrix_settings_s
{
  uint32_t PowerOffChord                 = 1;
  uint32_t ScreenSaverChord              = 0;
  uint32_t SecondsBeforeIdlePowerOff     = 450;
  uint32_t EnableControllersInApps       = 1;
  uint32_t GamepadsDeactivateScreenSaver = 1;
};

constexpr wchar_t  OV_HID_INPUT_SETTINGS_KEY [] = L"Software\\Halvern\\Orvane\\Input";
constexpr uint32_t OV_HID_IDLE_MIN_SECONDS       = 30;   // below: idle power-off is off
constexpr uint32_t OV_HID_CHORD_QUIET_MS         = 250;  // after a chord action, input keeps the screen saver
constexpr uint32_t OV_HID_KEYS_MIN_INTERVAL_MS   = 50;   // pad-to-keys ignores calls closer than this
constexpr float    OV_HID_SIGNIFICANT_FRACTION   = 0.5f;

// Chord word bits for a fully pressed trigger.
constexpr uint32_t OV_HID_CHORD_LEFT_TRIGGER  = 0x10000;
constexpr uint32_t OV_HID_CHORD_RIGHT_TRIGGER = 0x20000;

// wButtons plus the trigger bits (a trigger counts when (value - 30) / 225 reaches 1).
uint32_t OV_HID_ChordWord (const XINPUT_GAMEPAD& pad);
// Chord codes: 0 none; 1 -> Y (power-off) or A (screen saver); 3 -> d-pad up; else the mask itself.
uint32_t OV_HID_PowerChordMask       (uint32_t code);
uint32_t OV_HID_ScreenSaverChordMask (uint32_t code);
inline bool OV_HID_ChordMeets (uint32_t mask, uint32_t word) { return (mask & word) != 0; }

// The twelve gamepad bytes (wButtons to sThumbRY) are equal.
bool OV_HID_SameGamepad (const XINPUT_GAMEPAD& a, const XINPUT_GAMEPAD& b);

// A change from last to now that stamps activity: a stick moved or sits past half its
// range, a trigger likewise, or a button changed.
bool OV_HID_IsSignificantChange (const XINPUT_GAMEPAD& now, const XINPUT_GAMEPAD& last);

// a is later than b on the 32-bit millisecond clock (signed difference, wrap-safe).
inline bool OV_HID_TimeAfter (uint32_t a, uint32_t b) { return static_cast<int32_t> (a - b) > 0; }
// stamp is more than span milliseconds before now (span below 2^31).
inline bool OV_HID_OlderThan (uint32_t now, uint32_t stamp, uint32_t span)
{
  return static_cast<int64_t> (static_cast<int32_t> (now - stamp)) > static_cast<int64_t> (span);
}

// Idle power-off span in ms for a setting, 0 when idle power-off is off (below 30 s, or a
// span the clock cannot tell apart from the future).
uint32_t OV_HID_IdleSpanMs (uint32_t seconds);

// Pad-to-keys: the events for the first newly pressed button of the action table, empty
// when no mapped button was pressed.  mapScan gives the scan code of a virtual key.
std::vector<INPUT> OV_HID_KeyInputsForChange (WORD buttons, WORD lastButtons,
                                              const std::function<UINT (UINT)>& mapScan);

// The foreground program takes pad-to-keys input when its file name (not its folder)
// contains "edge" in any letter case.
bool OV_HID_IsKeysTargetImage (const wchar_t* imagePath);
