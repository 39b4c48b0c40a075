// Report decoding: every mapped bit alone, hat, sticks, ignore fields, activity limits,
// short buffers, Bluetooth CRC.
#include "padrix_fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace padrix_test;

namespace
{
  const form_e kAllForms [] = { form_e::DualSenseUSB, form_e::DualSenseBTFull, form_e::DualSenseBTShort,
                                form_e::DualShock4USB, form_e::DualShock4BTFull, form_e::DualShock4BTShort };

  // Builds a report of the given form and decodes it at its padded length, so fields past the end
  // of a short form read as 0. The last argument is the button word of the report before, which
  // the decoder needs to notice a release.
  padrix_decoded_s Decode (form_e f, const ps_fields_s& in, WORD last = 0, size_t padTo = 78)
  {
    std::vector<uint8_t> r = BuildPS (f, in);
    if (r.size () < padTo)
      r.resize (padTo, 0);  // the reader's zero-filled input buffer
    return OV_HID_DecodeReport (ReaderOf (f), r.data (), r.size (), last);
  }

  // The DualShock 4's short Bluetooth report is always ignored (its live field lies past
  // its 10 bytes); every other form decodes.
  bool Decodes (form_e f) { return f != form_e::DualShock4BTShort; }
}

TEST (PadrixDecode, EachPlayStationBitAloneGivesItsXInputBitOnly)
{
  struct bit_s { int byte; uint8_t mask; WORD expect; const char* why; };
  const bit_s bits [] = {
    { 1, 0x10, XINPUT_GAMEPAD_X, "Square" }, { 1, 0x20, XINPUT_GAMEPAD_A, "Cross" },
    { 1, 0x40, XINPUT_GAMEPAD_B, "Circle" }, { 1, 0x80, XINPUT_GAMEPAD_Y, "Triangle" },
    { 2, 0x01, XINPUT_GAMEPAD_LEFT_SHOULDER, "L1" }, { 2, 0x02, XINPUT_GAMEPAD_RIGHT_SHOULDER, "R1" },
    { 2, 0x04, 0, "L2 digital" }, { 2, 0x08, 0, "R2 digital" },
    { 2, 0x10, XINPUT_GAMEPAD_BACK, "Share" }, { 2, 0x20, XINPUT_GAMEPAD_START, "Options" },
    { 2, 0x40, XINPUT_GAMEPAD_LEFT_THUMB, "L3" }, { 2, 0x80, XINPUT_GAMEPAD_RIGHT_THUMB, "R3" },
    { 3, 0x01, OV_XINPUT_GAMEPAD_GUIDE, "PS" }, { 3, 0x02, 0, "touchpad click" },
  };
  for (form_e f : kAllForms)
  {
    if (! Decodes (f)) continue;
    for (const bit_s& b : bits)
    {
      ps_fields_s in;
      // The low half of byte 1 is the hat, where 8 means released. Without the 0x08 the hat would
      // read 0, which is up, and add a second button.
      if (b.byte == 1) in.b1 = static_cast<uint8_t> (0x08 | b.mask);
      if (b.byte == 2) in.b2 = b.mask;
      if (b.byte == 3) in.b3 = b.mask;
      const padrix_decoded_s d = Decode (f, in);
      EXPECT_EQ (d.pad.wButtons, b.expect) << b.why << " form " << static_cast<int> (f);
      EXPECT_FALSE (d.ignored);
    }
  }
}

TEST (PadrixDecode, HatValues)
{
  // The hat runs clockwise from up in eight steps: 1 is up with right (0x0001 | 0x0008 = 0x0009)
  // and 7 is up with left (0x0005). From 8 on no direction is pressed.
  const WORD expect [16] = { 0x0001, 0x0009, 0x0008, 0x000A, 0x0002, 0x0006, 0x0004, 0x0005, 0, 0, 0, 0, 0, 0, 0, 0 };
  for (form_e f : kAllForms)
  {
    if (! Decodes (f)) continue;
    for (uint8_t hat = 0; hat < 16; ++hat)
    {
      ps_fields_s in;
      in.b1 = hat;
      EXPECT_EQ (Decode (f, in).pad.wButtons, expect [hat]) << "hat " << int (hat);
    }
  }
}

TEST (PadrixDecode, SticksAndTriggers)
{
  struct stick_s { uint8_t b; SHORT x; SHORT y; };
  // The X values equal (b - 128) * 256 moved one towards zero: 129 gives 255, and 255 gives 127 *
  // 256 - 1 = 32511. Y is the negative of X, which always fits a SHORT because the lowest value is
  // -32767 and not -32768.
  const stick_s rows [] = { { 0, -32767, 32767 }, { 1, -32511, 32511 }, { 127, -255, 255 }, { 128, 0, 0 },
                            { 129, 255, -255 }, { 255, 32511, -32511 } };
  for (const stick_s& r : rows)
  {
    EXPECT_EQ (OV_HID_StickX (r.b), r.x) << int (r.b);
    EXPECT_EQ (OV_HID_StickY (r.b), r.y) << int (r.b);
  }
  for (form_e f : kAllForms)
  {
    if (! Decodes (f)) continue;
    ps_fields_s in;
    // A different byte in each field, so swapped axes or triggers would show. Triggers pass
    // through unscaled.
    in.lx = 0; in.ly = 255; in.rx = 1; in.ry = 127; in.lt = 17; in.rt = 250;
    const padrix_decoded_s d = Decode (f, in);
    EXPECT_EQ (d.pad.sThumbLX, -32767); EXPECT_EQ (d.pad.sThumbLY, -32511);
    EXPECT_EQ (d.pad.sThumbRX, -32511); EXPECT_EQ (d.pad.sThumbRY, 255);
    EXPECT_EQ (d.pad.bLeftTrigger, 17); EXPECT_EQ (d.pad.bRightTrigger, 250);
  }
}

// A button is held in every row, so a report that was not ignored would count as activity.
TEST (PadrixDecode, IgnoreFieldZeroCountsForNothing)
{
  struct row_s { form_e f; bool ignored_when_dead; const char* why; };
  const row_s rows [] = {
    { form_e::DualSenseUSB,      true,  "32-bit field at 52" },
    { form_e::DualSenseBTFull,   true,  "32-bit field at 53" },
    { form_e::DualSenseBTShort,  false, "never ignored" },
    { form_e::DualShock4USB,     true,  "16-bit field at 10" },
    { form_e::DualShock4BTFull,  true,  "16-bit field at 12" },
    { form_e::DualShock4BTShort, true,  "bytes 12-13 past its 10 bytes" },
  };
  for (const row_s& r : rows)
  {
    ps_fields_s in;
    in.live = false;
    in.b1   = 0x28;  // Cross + hat released
    const padrix_decoded_s d = Decode (r.f, in);
    EXPECT_EQ (d.ignored, r.ignored_when_dead) << r.why;
    // Only an ignored report is held to being inactive; for the short DualSense form this line
    // demands nothing.
    EXPECT_FALSE (r.ignored_when_dead && d.active) << r.why;
  }
}

TEST (PadrixDecode, ActivityLimitsAreStrictAndDoubledForDualSenseBluetoothFull)
{
  // Stick bytes just under / over each limit (X axis alone), and triggers at / over it.
  struct row_s { form_e f; uint8_t left_in, left_out, right_in, right_out, trig_in, trig_out; };
  // The stick bytes lie on both sides of XInput's dead zones, 7849 left and 8689 right. Byte 158
  // gives 30 * 256 - 1 = 7679 and 159 gives 7935. Doubled, the left limit is 15698, between 189
  // (15615) and 190 (15871).
  const row_s rows [] = {
    { form_e::DualSenseUSB,     158, 159, 161, 162, 30, 31 },
    { form_e::DualShock4USB,    158, 159, 161, 162, 30, 31 },
    { form_e::DualShock4BTFull, 158, 159, 161, 162, 30, 31 },
    { form_e::DualSenseBTShort, 158, 159, 161, 162, 30, 31 },
    { form_e::DualSenseBTFull,  189, 190, 195, 196, 60, 61 },
  };
  for (const row_s& r : rows)
  {
    // One field is moved at a time and the rest is set back in between, so no other axis or
    // trigger can cause the activity. The last button word is 0, which rules out a release.
    ps_fields_s in;
    in.lx = r.left_in;  EXPECT_FALSE (Decode (r.f, in).active);
    in.lx = r.left_out; EXPECT_TRUE  (Decode (r.f, in).active);
    in = { }; in.rx = r.right_in;  EXPECT_FALSE (Decode (r.f, in).active);
    in.rx = r.right_out;           EXPECT_TRUE  (Decode (r.f, in).active);
    in = { }; in.lt = r.trig_in;   EXPECT_FALSE (Decode (r.f, in).active);
    in.lt = r.trig_out;            EXPECT_TRUE  (Decode (r.f, in).active);
    in = { }; in.rt = r.trig_in;   EXPECT_FALSE (Decode (r.f, in).active);
    in.rt = r.trig_out;            EXPECT_TRUE  (Decode (r.f, in).active);
  }
}

// The same resting report is decoded twice and only the previous button word differs: going from A
// to nothing is activity, staying at nothing is not.
TEST (PadrixDecode, ReleasingTheLastButtonCountsOnce)
{
  ps_fields_s rest;
  EXPECT_TRUE  (Decode (form_e::DualSenseUSB, rest, XINPUT_GAMEPAD_A).active) << "release";
  EXPECT_FALSE (Decode (form_e::DualSenseUSB, rest, 0).active) << "rest after the release";
}

TEST (PadrixDecode, SwitchProByPosition)
{
  struct row_s { int byte; uint8_t mask; WORD buttons; BYTE lt, rt; const char* why; };
  // Buttons map by where they sit, not by their letter: the pad's B, at the bottom, becomes
  // XInput's A (0x1000), and its A becomes XInput's B (0x2000). ZL and ZR are plain buttons, so
  // their triggers are either 0 or 255.
  const row_s rows [] = {
    { 5, 0x02, 0x0001, 0, 0, "up" }, { 5, 0x01, 0x0002, 0, 0, "down" }, { 5, 0x08, 0x0004, 0, 0, "left" },
    { 5, 0x04, 0x0008, 0, 0, "right" }, { 5, 0x40, 0x0100, 0, 0, "L" }, { 5, 0x80, 0, 255, 0, "ZL" },
    { 3, 0x01, 0x4000, 0, 0, "Y" }, { 3, 0x04, 0x1000, 0, 0, "B" }, { 3, 0x08, 0x2000, 0, 0, "A" },
    { 3, 0x02, 0x8000, 0, 0, "X" }, { 3, 0x40, 0x0200, 0, 0, "R" }, { 3, 0x80, 0, 0, 255, "ZR" },
    { 4, 0x08, 0x0040, 0, 0, "left stick" }, { 4, 0x04, 0x0080, 0, 0, "right stick" },
    { 4, 0x01, 0x0020, 0, 0, "Minus" }, { 4, 0x02, 0x0010, 0, 0, "Plus" }, { 4, 0x10, 0x0400, 0, 0, "Home" },
  };
  for (const row_s& r : rows)
  {
    std::vector<uint8_t> rep = BuildSwitch (r.byte == 3 ? r.mask : 0, r.byte == 4 ? r.mask : 0, r.byte == 5 ? r.mask : 0);
    for (size_t i = 6; i < rep.size (); ++i) rep [i] = 0x80;  // stick bytes are never decoded
    const padrix_decoded_s d = OV_HID_DecodeReport (padrix_reader_e::SwitchProUSB, rep.data (), rep.size (), 0);
    EXPECT_EQ (d.pad.wButtons, r.buttons) << r.why;
    EXPECT_EQ (d.pad.bLeftTrigger, r.lt) << r.why;
    EXPECT_EQ (d.pad.bRightTrigger, r.rt) << r.why;
    // The OR of the four axes is 0 only if every one of them is 0.
    EXPECT_EQ (d.pad.sThumbLX | d.pad.sThumbLY | d.pad.sThumbRX | d.pad.sThumbRY, 0) << r.why;
    // Triggers alone are not activity on this pad.
    EXPECT_EQ (d.active, r.buttons != 0) << r.why;
  }
}

TEST (PadrixDecode, ShortBuffersNeverOverread)
{
  // The reads past the end must give 0, exactly as a zero-padded buffer does.
  for (form_e f : kAllForms)
  {
    ps_fields_s in;
    in.b1 = 0x18; in.lx = 200;
    std::vector<uint8_t> full = BuildPS (f, in);
    // Every length is tried, from an empty buffer to the whole report, so each field is at some
    // point cut off or split.
    for (size_t n = 0; n <= full.size (); ++n)
    {
      // An exact-size heap copy: an overread would be caught as a difference (or by a checker).
      std::unique_ptr<uint8_t []> exact (new uint8_t [n + 1]);
      std::memcpy (exact.get (), full.data (), n);
      // The allocation is one byte longer than the length passed on, so this write is legal. A
      // decoder that used the byte would see 0xEE where the padded copy has 0.
      exact [n] = 0xEE;  // poison just past the end
      std::vector<uint8_t> padded (full.begin (), full.begin () + n);
      padded.resize (80, 0);
      const padrix_decoded_s a = OV_HID_DecodeReport (ReaderOf (f), exact.get (), n, 0);
      const padrix_decoded_s b = OV_HID_DecodeReport (ReaderOf (f), padded.data (), padded.size (), 0);
      EXPECT_EQ (std::memcmp (&a.pad, &b.pad, sizeof (a.pad)), 0) << "form " << int (f) << " length " << n;
      EXPECT_EQ (a.ignored, b.ignored);
    }
  }
  EXPECT_TRUE (OV_HID_DecodeReport (padrix_reader_e::DualSenseUSB, nullptr, 64, 0).ignored);
}

TEST (PadrixDecode, BluetoothCrcIsNotChecked)
{
  const uint8_t check [] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
  // The standard check value of CRC-32 for the digits 1 to 9; it proves the test's own routine
  // first.
  ASSERT_EQ (Crc32 (check, sizeof (check)), 0xCBF43926u);

  for (form_e f : { form_e::DualSenseBTFull, form_e::DualShock4BTFull })
  {
    ps_fields_s in;
    in.b1 = 0x48; in.ry = 0;
    std::vector<uint8_t> good = BuildPS (f, in), bad = good;
    // Inverts the last byte, so the two reports differ in nothing else and must still decode
    // alike.
    bad [bad.size () - 1] ^= 0xFF;
    const padrix_decoded_s a = OV_HID_DecodeReport (ReaderOf (f), good.data (), good.size (), 0);
    const padrix_decoded_s b = OV_HID_DecodeReport (ReaderOf (f), bad.data (), bad.size (), 0);
    EXPECT_EQ (std::memcmp (&a.pad, &b.pad, sizeof (a.pad)), 0);
    EXPECT_EQ (a.pad.wButtons, XINPUT_GAMEPAD_B);
  }
}

TEST (PadrixDecode, ReaderByIdAndConnection)
{
  struct row_s { uint16_t v, p; bool bt; bool ok; padrix_reader_e r; };
  // ok tells whether the ids are known at all, and r which reader serves them. Some pads are known
  // but have no reader, such as 057E:2009 over Bluetooth, which returns true with Nothing.
  const row_s rows [] = {
    { 0x054C, 0x05C4, false, true, padrix_reader_e::DualShock4USB }, { 0x054C, 0x05C4, true, true, padrix_reader_e::DualShock4BT },
    { 0x054C, 0x09CC, false, true, padrix_reader_e::DualShock4USB }, { 0x054C, 0x0BA0, true, true, padrix_reader_e::DualShock4BT },
    { 0x054C, 0x0CE6, false, true, padrix_reader_e::DualSenseUSB },  { 0x054C, 0x0DF2, true, true, padrix_reader_e::DualSenseBT },
    { 0x054C, 0x0268, false, true, padrix_reader_e::Nothing },       { 0x054C, 0x0268, true, true, padrix_reader_e::Nothing },
    { 0x057E, 0x2009, false, true, padrix_reader_e::SwitchProUSB },  { 0x057E, 0x2009, true, true, padrix_reader_e::Nothing },
    { 0x054C, 0x1234, false, false, padrix_reader_e::Nothing },      { 0x057E, 0x2006, false, false, padrix_reader_e::Nothing },
    { 0x045E, 0x028E, false, false, padrix_reader_e::Nothing },
  };
  for (const row_s& r : rows)
  {
    // Starts at a value that no row expects, so a call that returns true without setting its
    // output is caught.
    padrix_reader_e got = padrix_reader_e::Count;
    EXPECT_EQ (OV_HID_ReaderFor (r.v, r.p, r.bt, got), r.ok) << std::hex << r.v << ":" << r.p;
    if (r.ok) { EXPECT_EQ (got, r.r) << std::hex << r.v << ":" << r.p; }
  }
  // A Bluetooth HID path carries the HID service's UUID, which begins with 00001124; the USB path
  // names vendor and product instead.
  EXPECT_TRUE  (OV_HID_IsBluetoothPath (L"\\\\?\\HID#{00001124-0000-1000-8000-00805F9B34FB}_x"));
  EXPECT_FALSE (OV_HID_IsBluetoothPath (L"\\\\?\\HID#VID_054C&PID_0CE6"));
}
