// padrix_decode: see padrix_decode.h.
#include "padrix_decode.h"

#include <cmath>
#include <cwctype>
#include <iterator>

namespace
{
  // Activity limits: left stick length, right stick length, trigger value.
  struct activity_limits_s { float left, right; int trigger; };
  // The same values as XInput's own dead zones and trigger threshold. The comparison is strict, so
  // a trigger at exactly 30 is still idle.
  constexpr activity_limits_s kLimitsNormal  = {  7849.0f,  8689.0f, 30 };
  constexpr activity_limits_s kLimitsDoubled = { 15698.0f, 17378.0f, 60 };  // DualSense Bluetooth full report

  // One PlayStation report layout (offsets from the report id).  ignore_size 0: never ignored.
  struct ps_layout_s
  {
    // The tables below fill these by position, so the order of the members matters. A report is
    // ignored when the ignore_size bytes from ignore_at are all zero.
    uint8_t lx, ly, rx, ry, lt, rt, b1, b2, b3;
    uint8_t ignore_at, ignore_size;
    activity_limits_s limits;
  };

  constexpr ps_layout_s kDualSenseUSB     = { 1, 2, 3, 4, 5, 6,  8,  9, 10, 52, 4, kLimitsNormal  };
  constexpr ps_layout_s kDualSenseBTShort = { 1, 2, 3, 4, 8, 9,  5,  6,  7,  0, 0, kLimitsNormal  };
  // The USB layout moved up by one byte: sticks 1 to 2, buttons 8 to 9, ignore field 52 to 53. The
  // full DualShock 4 Bluetooth layout is likewise its USB layout moved by two.
  constexpr ps_layout_s kDualSenseBTFull  = { 2, 3, 4, 5, 6, 7,  9, 10, 11, 53, 4, kLimitsDoubled };
  constexpr ps_layout_s kDualShock4USB    = { 1, 2, 3, 4, 8, 9,  5,  6,  7, 10, 2, kLimitsNormal  };
  constexpr ps_layout_s kDualShock4BTShort= { 1, 2, 3, 4, 8, 9,  5,  6,  7, 12, 2, kLimitsNormal  };
  constexpr ps_layout_s kDualShock4BTFull = { 3, 4, 5, 6,10,11,  7,  8,  9, 12, 2, kLimitsNormal  };

  // Byte 0 of a Bluetooth report that selects the short layout.
  constexpr uint8_t kShortReportId = 0x01;

  // Hat value (low four bits of button byte 1) to d-pad bits; 8-15 = released.
  constexpr WORD kHatBits [16] = { 0x0001, 0x0009, 0x0008, 0x000A, 0x0002, 0x0006, 0x0004, 0x0005,
                                   0, 0, 0, 0, 0, 0, 0, 0 };

  // For PlayStation pads byte is 1, 2 or 3 and picks b1, b2 or b3 of the layout; for the Switch
  // Pro it is the offset in the report itself.
  struct bit_map_s { uint8_t byte, mask; WORD button; };

  // Masks for byte 1 start at 0x10 because its low four bits hold the hat.
  constexpr bit_map_s kPlayStationButtons [] = {
    { 1, 0x10, XINPUT_GAMEPAD_X }, { 1, 0x20, XINPUT_GAMEPAD_A }, { 1, 0x40, XINPUT_GAMEPAD_B },
    { 1, 0x80, XINPUT_GAMEPAD_Y },
    { 2, 0x01, XINPUT_GAMEPAD_LEFT_SHOULDER }, { 2, 0x02, XINPUT_GAMEPAD_RIGHT_SHOULDER },
    { 2, 0x10, XINPUT_GAMEPAD_BACK }, { 2, 0x20, XINPUT_GAMEPAD_START },
    { 2, 0x40, XINPUT_GAMEPAD_LEFT_THUMB }, { 2, 0x80, XINPUT_GAMEPAD_RIGHT_THUMB },
    { 3, 0x01, OV_XINPUT_GAMEPAD_GUIDE },
  };

  // Switch Pro maps by position: the face button in the Xbox pad's place.
  constexpr bit_map_s kSwitchButtons [] = {
    { 5, 0x02, XINPUT_GAMEPAD_DPAD_UP }, { 5, 0x01, XINPUT_GAMEPAD_DPAD_DOWN },
    { 5, 0x08, XINPUT_GAMEPAD_DPAD_LEFT }, { 5, 0x04, XINPUT_GAMEPAD_DPAD_RIGHT },
    { 5, 0x40, XINPUT_GAMEPAD_LEFT_SHOULDER },
    { 3, 0x01, XINPUT_GAMEPAD_X }, { 3, 0x04, XINPUT_GAMEPAD_A }, { 3, 0x08, XINPUT_GAMEPAD_B },
    { 3, 0x02, XINPUT_GAMEPAD_Y }, { 3, 0x40, XINPUT_GAMEPAD_RIGHT_SHOULDER },
    { 4, 0x08, XINPUT_GAMEPAD_LEFT_THUMB }, { 4, 0x04, XINPUT_GAMEPAD_RIGHT_THUMB },
    { 4, 0x01, XINPUT_GAMEPAD_BACK }, { 4, 0x02, XINPUT_GAMEPAD_START },
    { 4, 0x10, OV_XINPUT_GAMEPAD_GUIDE },
  };
  constexpr uint8_t kSwitchZLByte = 5, kSwitchZLMask = 0x80;
  constexpr uint8_t kSwitchZRByte = 3, kSwitchZRMask = 0x80;

  struct reader_s { padrix_reader_e reader; uint8_t report_id; const wchar_t* caption; };
  // Indexed by the enum's value, so rows must keep the enum's order; the assertion below checks
  // only their number.
  constexpr reader_s kReaders [] = {
    { padrix_reader_e::Nothing,       0x00, L"" },
    { padrix_reader_e::DualSenseUSB,  0x01, L"HID Input Error (ReadFile - DualSense [USB])" },
    { padrix_reader_e::DualSenseBT,   0x31, L"HID Input Error (ReadFile - DualSense [Bt])" },
    { padrix_reader_e::DualShock4USB, 0x01, L"HID Input Error (ReadFile - DualShock4 [USB])" },
    { padrix_reader_e::DualShock4BT,  0x11, L"HID Input Error (ReadFile - DualShock4 [Bt])" },
    { padrix_reader_e::SwitchProUSB,  0x30, L"HID Input Error (ReadFile - Switch Pro [USB])" },
  };
  static_assert (std::size (kReaders) == static_cast<size_t> (padrix_reader_e::Count));

  struct pad_id_s { uint16_t vendor, product; padrix_reader_e usb, bluetooth; };
  // A row with Nothing is a pad that is recognised but has no reader for that connection, such as
  // the Switch Pro over Bluetooth.
  constexpr pad_id_s kPads [] = {
    { OV_HID_VENDOR_SONY,     0x05C4, padrix_reader_e::DualShock4USB, padrix_reader_e::DualShock4BT },
    { OV_HID_VENDOR_SONY,     0x09CC, padrix_reader_e::DualShock4USB, padrix_reader_e::DualShock4BT },
    { OV_HID_VENDOR_SONY,     0x0BA0, padrix_reader_e::DualShock4USB, padrix_reader_e::DualShock4BT },
    { OV_HID_VENDOR_SONY,     0x0CE6, padrix_reader_e::DualSenseUSB,  padrix_reader_e::DualSenseBT  },
    { OV_HID_VENDOR_SONY,     0x0DF2, padrix_reader_e::DualSenseUSB,  padrix_reader_e::DualSenseBT  },
    { OV_HID_VENDOR_SONY,     0x0268, padrix_reader_e::Nothing,       padrix_reader_e::Nothing      },
    { OV_HID_VENDOR_NINTENDO, 0x2009, padrix_reader_e::SwitchProUSB,  padrix_reader_e::Nothing      },
  };

  // The Bluetooth service class id for HID, which Windows puts in the device path of a pad
  // connected that way.
  constexpr wchar_t kBluetoothHidService [] = L"{00001124-0000-1000-8000-00805f9b34fb}";

  struct report_view_s
  {
    const uint8_t* data;
    size_t         length;
    // Bytes past the end read as 0, so a short report can't cause a read outside the buffer. One
    // that ends before its ignore field yields zero there and is marked ignored.
    uint8_t  at   (size_t i) const { return i < length ? data [i] : 0; }
    // Low byte first: 34 12 gives 0x1234. n must not exceed 4, the size of the result.
    uint32_t le   (size_t i, size_t n) const
    {
      uint32_t v = 0;
      for (size_t k = 0; k < n; ++k)
        v |= static_cast<uint32_t> (at (i + k)) << (8 * k);
      return v;
    }
  };

  float _Length (SHORT x, SHORT y)
  {
    // Converted before squaring: two axes at -32768 would sum to 2^31, one more than int can hold.
    const float fx = static_cast<float> (x), fy = static_cast<float> (y);
    return std::sqrt (fx * fx + fy * fy);
  }
}

// False means an unknown pad and leaves reader untouched. True may still set Nothing, so callers
// have to look at both.
bool OV_HID_ReaderFor (uint16_t vendor, uint16_t product, bool bluetooth, padrix_reader_e& reader)
{
  for (const pad_id_s& p : kPads)
    if (p.vendor == vendor && p.product == product)
    {
      reader = bluetooth ? p.bluetooth : p.usb;
      return true;
    }
  return false;
}

bool OV_HID_IsBluetoothPath (const wchar_t* path)
{
  if (path == nullptr)
    return false;
  const size_t n = std::size (kBluetoothHidService) - 1;
  for (const wchar_t* p = path; *p; ++p)
  {
    size_t k = 0;
    // The test of p [k] stops at the path's terminator, so a partial match at the end never reads
    // beyond it. Case is ignored on both sides.
    while (k < n && p [k] && std::towlower (p [k]) == std::towlower (kBluetoothHidService [k]))
      ++k;
    if (k == n)
      return true;
  }
  return false;
}

uint8_t OV_HID_ReportIdFor (padrix_reader_e reader)
{
  // The modulo keeps an out-of-range value inside the table; Count itself wraps to the Nothing
  // row.
  return kReaders [static_cast<size_t> (reader) % std::size (kReaders)].report_id;
}

const wchar_t* OV_HID_ReaderCaption (padrix_reader_e reader)
{
  return kReaders [static_cast<size_t> (reader) % std::size (kReaders)].caption;
}

SHORT OV_HID_StickX (uint8_t b)
{
  // 0.0078125 is 1/128, so 128 maps to 0, 0 to -32767 and 255 to 32511; the positive side stops
  // short because only 127 steps lie above the centre.
  return static_cast<SHORT> (std::trunc ((static_cast<double> (b) - 128.0) * 32767.0 * 0.0078125));
}

SHORT OV_HID_StickY (uint8_t b)
{
  // Reversed because the pad's byte grows downwards while XInput's Y grows upwards: 0 gives 32767
  // and 255 gives -32511.
  return static_cast<SHORT> (std::trunc ((128.0 - static_cast<double> (b)) * 32767.0 * 0.0078125));
}

padrix_decoded_s OV_HID_DecodeReport (padrix_reader_e reader, const uint8_t* report, size_t length,
                                      WORD lastButtons)
{
  padrix_decoded_s out;
  // A null report gets length 0, so every later read yields 0 instead of touching the pointer.
  const report_view_s r = { report, report != nullptr ? length : 0 };

  if (reader == padrix_reader_e::SwitchProUSB)
  {
    for (const bit_map_s& m : kSwitchButtons)
      if (r.at (m.byte) & m.mask)
        out.pad.wButtons |= m.button;
    // The pad reports ZL and ZR as single bits, so the triggers are either fully pressed or
    // released.
    out.pad.bLeftTrigger  = (r.at (kSwitchZLByte) & kSwitchZLMask) ? 255 : 0;
    out.pad.bRightTrigger = (r.at (kSwitchZRByte) & kSwitchZRMask) ? 255 : 0;
    // Sticks and triggers do not count: only buttons held or just released.
    out.active = out.pad.wButtons != 0 || lastButtons != 0;
    return out;
  }

  const ps_layout_s* l = nullptr;
  switch (reader)
  {
    case padrix_reader_e::DualSenseUSB:  l = &kDualSenseUSB;  break;
    case padrix_reader_e::DualShock4USB: l = &kDualShock4USB; break;
    case padrix_reader_e::DualSenseBT:
      // Chosen anew for each report, since a Bluetooth pad may send either form; byte 0 tells them
      // apart.
      l = (r.at (0) == kShortReportId) ? &kDualSenseBTShort  : &kDualSenseBTFull;  break;
    case padrix_reader_e::DualShock4BT:
      l = (r.at (0) == kShortReportId) ? &kDualShock4BTShort : &kDualShock4BTFull; break;
    default:
      out.ignored = true;
      return out;
  }

  out.pad.sThumbLX      = OV_HID_StickX (r.at (l->lx));
  out.pad.sThumbLY      = OV_HID_StickY (r.at (l->ly));
  out.pad.sThumbRX      = OV_HID_StickX (r.at (l->rx));
  out.pad.sThumbRY      = OV_HID_StickY (r.at (l->ry));
  out.pad.bLeftTrigger  = r.at (l->lt);
  out.pad.bRightTrigger = r.at (l->rt);

  const uint8_t b1 = r.at (l->b1);
  // This assignment starts the button word and the loop adds to it. With b1 = 0x21 the hat value 1
  // gives up and right (0x0009), then mask 0x20 adds A.
  out.pad.wButtons = kHatBits [b1 & 0x0F];
  for (const bit_map_s& m : kPlayStationButtons)
  {
    const uint8_t b = (m.byte == 1) ? b1 : (m.byte == 2) ? r.at (l->b2) : r.at (l->b3);
    if (b & m.mask)
      out.pad.wButtons |= m.button;
  }

  // Tested after decoding, so an ignored report still returns its pad values, but active stays
  // false.
  if (l->ignore_size != 0 && r.le (l->ignore_at, l->ignore_size) == 0)
  {
    out.ignored = true;
    return out;
  }

  // lastButtons keeps the report that releases a button active. With the other axis centred, a
  // left stick byte of 160 gives 8191: active under the normal limit of 7849, idle under the
  // doubled 15698.
  out.active = out.pad.wButtons != 0 || lastButtons != 0 ||
               _Length (out.pad.sThumbLX, out.pad.sThumbLY) > l->limits.left ||
               _Length (out.pad.sThumbRX, out.pad.sThumbRY) > l->limits.right ||
               out.pad.bLeftTrigger  > l->limits.trigger ||
               out.pad.bRightTrigger > l->limits.trigger;
  return out;
}
