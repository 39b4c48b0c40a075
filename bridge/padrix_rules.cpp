// padrix_rules: see padrix_rules.h.
#include "padrix_rules.h"

#include <cmath>
#include <cstring>
#include <cwctype>
#include <string>

// The trigger bits lie above the 16 button bits, so they cannot collide. Only a full pull counts:
// 254 gives 224/225, just below 1, while 255 gives exactly 1.
uint32_t OV_HID_ChordWord (const XINPUT_GAMEPAD& pad)
{
  uint32_t word = pad.wButtons;
  if ((static_cast<float> (pad.bLeftTrigger)  - 30.0f) / 225.0f >= 1.0f) word |= OV_HID_CHORD_LEFT_TRIGGER;
  if ((static_cast<float> (pad.bRightTrigger) - 30.0f) / 225.0f >= 1.0f) word |= OV_HID_CHORD_RIGHT_TRIGGER;
  return word;
}

// Codes 1 and 3 are special, so the d-pad up bit, whose own value is 1, is chosen with 3. Other
// codes are used as bits of the chord word, and any one of them being down meets the chord.
uint32_t OV_HID_PowerChordMask (uint32_t code)
{
  switch (code)
  {
    case 0:  return 0;
    case 1:  return XINPUT_GAMEPAD_Y;
    case 3:  return XINPUT_GAMEPAD_DPAD_UP;
    default: return code;
  }
}

// Differs from the power-off table only at code 1, so setting both chords to 1 still gives two
// different buttons.
uint32_t OV_HID_ScreenSaverChordMask (uint32_t code)
{
  switch (code)
  {
    case 0:  return 0;
    case 1:  return XINPUT_GAMEPAD_A;
    case 3:  return XINPUT_GAMEPAD_DPAD_UP;
    default: return code;
  }
}

// The comparison is exact: a stick moving by one unit is a change and advances the packet number,
// even if it is too small to stamp activity.
bool OV_HID_SameGamepad (const XINPUT_GAMEPAD& a, const XINPUT_GAMEPAD& b)
{
  return a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger && a.bRightTrigger == b.bRightTrigger &&
         a.sThumbLX == b.sThumbLX && a.sThumbLY == b.sThumbLY && a.sThumbRX == b.sThumbRX && a.sThumbRY == b.sThumbRY;
}

namespace
{
  // A stick going from 0 to 10000 moves about 0.31 and is not significant, but from -10000 to
  // 10000 it moves about 0.61 and is. A stick held past half on either axis is significant without
  // moving.
  bool _StickSignificant (SHORT x, SHORT y, SHORT px, SHORT py)
  {
    const float fx = x / 32767.0f, fy = y / 32767.0f, fpx = px / 32767.0f, fpy = py / 32767.0f;
    const float dx = fx - fpx, dy = fy - fpy;
    return std::sqrt (dx * dx + dy * dy) > OV_HID_SIGNIFICANT_FRACTION ||
           std::fabs (fx) > OV_HID_SIGNIFICANT_FRACTION || std::fabs (fy) > OV_HID_SIGNIFICANT_FRACTION;
  }

  // At rest before, a trigger first counts at 128 (0.502); 127 gives 0.498.
  bool _TriggerSignificant (BYTE t, BYTE pt)
  {
    const float ft = t / 255.0f, fpt = pt / 255.0f;
    return std::fabs (ft - fpt) > OV_HID_SIGNIFICANT_FRACTION || ft > OV_HID_SIGNIFICANT_FRACTION;
  }
}

bool OV_HID_IsSignificantChange (const XINPUT_GAMEPAD& now, const XINPUT_GAMEPAD& last)
{
  return _StickSignificant (now.sThumbLX, now.sThumbLY, last.sThumbLX, last.sThumbLY) ||
         _StickSignificant (now.sThumbRX, now.sThumbRY, last.sThumbRX, last.sThumbRY) ||
         _TriggerSignificant (now.bLeftTrigger,  last.bLeftTrigger) ||
         _TriggerSignificant (now.bRightTrigger, last.bRightTrigger) ||
         now.wButtons != last.wButtons;
}

uint32_t OV_HID_IdleSpanMs (uint32_t seconds)
{
  if (seconds < OV_HID_IDLE_MIN_SECONDS)
    return 0;
  // The 64-bit product keeps large settings from wrapping to a short span: 4294968 seconds would
  // become 704 ms in 32 bits. The longest accepted setting is 2147483 seconds; anything above
  // returns 0, which turns idle power-off off.
  const uint64_t ms = static_cast<uint64_t> (seconds) * 1000u;
  return ms > 0x7FFFFFFFull ? 0 : static_cast<uint32_t> (ms);
}

namespace
{
  enum class key_action_e { Key, ShiftKey, Click };
  struct key_row_s { WORD button; key_action_e action; WORD vk; };

  // Tested in this order; only the first newly pressed button acts.
  constexpr key_row_s kKeyRows [] = {
    { XINPUT_GAMEPAD_DPAD_RIGHT,     key_action_e::Key,      VK_RIGHT },
    { XINPUT_GAMEPAD_DPAD_LEFT,      key_action_e::Key,      VK_LEFT  },
    { XINPUT_GAMEPAD_DPAD_UP,        key_action_e::Key,      VK_UP    },
    { XINPUT_GAMEPAD_DPAD_DOWN,      key_action_e::Key,      VK_DOWN  },
    { XINPUT_GAMEPAD_A,              key_action_e::Key,      VK_SPACE },
    { XINPUT_GAMEPAD_Y,              key_action_e::Key,      'F'      },
    { XINPUT_GAMEPAD_X,              key_action_e::Click,    0        },
    { XINPUT_GAMEPAD_LEFT_THUMB,     key_action_e::Key,      'N'      },
    { XINPUT_GAMEPAD_RIGHT_THUMB,    key_action_e::Key,      'M'      },
    { XINPUT_GAMEPAD_RIGHT_SHOULDER, key_action_e::ShiftKey, 'N'      },
    { XINPUT_GAMEPAD_LEFT_SHOULDER,  key_action_e::ShiftKey, 'P'      },
  };

  INPUT _Key (WORD vk, const std::function<UINT (UINT)>& mapScan, bool up)
  {
    INPUT in = { };
    in.type       = INPUT_KEYBOARD;
    in.ki.wVk     = vk;
    // Without a mapper the scan code is 0 and the event relies on wVk alone.
    const UINT scan = mapScan ? mapScan (vk) : 0;
    in.ki.wScan   = static_cast<WORD> (scan);
    in.ki.dwFlags = ((scan & 0xE0) != 0 ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
    return in;
  }

  INPUT _Mouse (DWORD flags)
  {
    INPUT in = { };
    in.type       = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
  }
}

std::vector<INPUT> OV_HID_KeyInputsForChange (WORD buttons, WORD lastButtons,
                                              const std::function<UINT (UINT)>& mapScan)
{
  // Keeps only buttons that went down in this change. With A held (0x1000) and X added (0x4000),
  // 0x5000 leaves 0x4000, so A does not repeat; a release leaves nothing.
  const WORD pressed = buttons & static_cast<WORD> (~lastButtons);
  for (const key_row_s& row : kKeyRows)
  {
    if ((pressed & row.button) == 0)
      continue;
    switch (row.action)
    {
      case key_action_e::Key:
        return { _Key (row.vk, mapScan, false), _Key (row.vk, mapScan, true) };
      case key_action_e::ShiftKey:
        // Shift goes down before the key and is released only after the key is down, so the key
        // press is seen as shifted.
        return { _Key (VK_SHIFT, mapScan, false), _Key (row.vk, mapScan, false),
                 _Key (VK_SHIFT, mapScan, true),  _Key (row.vk, mapScan, true) };
      case key_action_e::Click:
        // Press and release together: a lone press leaves the button held.
        return { _Mouse (MOUSEEVENTF_LEFTDOWN), _Mouse (MOUSEEVENTF_LEFTUP) };
    }
  }
  // Reached for releases and for buttons without a row, such as B, Start, Back and guide.
  return { };
}

bool OV_HID_IsKeysTargetImage (const wchar_t* imagePath)
{
  if (imagePath == nullptr)
    return false;
  // Moving past each separator leaves the file name, so C:\Edge\Game.exe does not match but
  // C:\Games\MyEdge.exe does. An empty path gives an empty name and no match.
  const wchar_t* name = imagePath;
  for (const wchar_t* p = imagePath; *p; ++p)
    if (*p == L'\\' || *p == L'/')
      name = p + 1;
  std::wstring lower (name);
  for (wchar_t& c : lower)
    c = static_cast<wchar_t> (std::towlower (c));
  return lower.find (L"edge") != std::wstring::npos;
}
