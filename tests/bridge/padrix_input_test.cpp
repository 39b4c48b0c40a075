// Bookkeeping after each report: chords, packet numbers and stamps, screen saver,
// idle power-off, pad-to-keys.
#include "padrix_fakes.h"

#include "harness/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace padrix_test;
using namespace std::chrono_literals;

namespace
{
  // Each test scripts DualSense pads on the fake back end, sets the recorder's clock by hand and
  // sends reports one at a time, so times and counters can be checked exactly. A report goes
  // through Send into the back end's script, the pad's reader publishes it, and only then do the
  // assertions read the device record or the recording sinks. Reports expected to power a pad off
  // are sent without asserting the result of Send. The keyboard tests skip the pads and hand
  // button changes straight to the conversion code.
  constexpr uint8_t kRest = 0x08, kTriangle = 0x88, kCross = 0x28;
  constexpr uint8_t kPS = 0x01;

  // One flag per pad: true gives a Bluetooth path, false a USB one. All pads are added before the
  // single EnumerateDevices call, and the tests rely on device slot i belonging to paths [i].
  struct pad_rig_s
  {
    rig_s rig;
    std::vector<std::wstring> paths;
    explicit pad_rig_s (std::vector<bool> bluetooth)
    {
      int n = 0;
      for (bool bt : bluetooth)
      {
        const std::wstring tag = L"p" + std::to_wstring (n++);
        paths.push_back (bt ? BtPath (tag.c_str ()) : UsbPath (tag.c_str ()));
        rig.backend.AddPad (paths.back (), 0x054C, 0x0CE6);
      }
      rig.bridge->EnumerateDevices ();
    }
    // The report form follows from the path, since a Bluetooth pad needs the 78-byte report with
    // its CRC and a USB pad the 64-byte one. Defaults leave the stick centred and the trigger
    // released, so a test names only what it changes.
    bool Send (size_t i, uint8_t b1, uint8_t b3 = 0, uint8_t lx = 128, uint8_t lt = 0)
    {
      ps_fields_s in; in.b1 = b1; in.b3 = b3; in.lx = lx; in.lt = lt;
      const bool bt = OV_HID_IsBluetoothPath (paths [i].c_str ());
      return rig.Feed (paths [i], i, BuildPS (bt ? form_e::DualSenseBTFull : form_e::DualSenseUSB, in));
    }
    OV_HID_Device& Dev (size_t i) { return rig.bridge->Device (i); }
    // The lock is held while the number is copied, because the pad's reader updates the same
    // record from its own thread.
    uint32_t Packet (size_t i) { std::lock_guard<std::recursive_mutex> g (Dev (i).lock); return Dev (i).state.dwPacketNumber; }
    uint32_t Active (size_t i) { std::lock_guard<std::recursive_mutex> g (Dev (i).lock); return Dev (i).last_active_ms; }
  };
}

TEST (PadrixChords, ChordWordAndMasks)
{
  XINPUT_GAMEPAD p = { };
  // A trigger joins the chord word only at full pull: 254 gives nothing, 255 sets its bit.
  p.bLeftTrigger = 254; EXPECT_EQ (OV_HID_ChordWord (p), 0u);
  p.bLeftTrigger = 255; EXPECT_EQ (OV_HID_ChordWord (p), OV_HID_CHORD_LEFT_TRIGGER);
  p.bRightTrigger = 255; p.wButtons = 0x0400;
  // The left trigger is still at 255 from the line before, so both trigger bits (0x30000) combine
  // with button 0x0400.
  EXPECT_EQ (OV_HID_ChordWord (p), 0x30400u);
  // The same setting value 1 selects a different button for each chord, 0x8000 for power and
  // 0x1000 for the saver. Zero selects none, and a value such as 0x10000 comes back unchanged as a
  // mask.
  EXPECT_EQ (OV_HID_PowerChordMask (1), 0x8000u);
  EXPECT_EQ (OV_HID_ScreenSaverChordMask (1), 0x1000u);
  EXPECT_EQ (OV_HID_PowerChordMask (3), 0x0001u);
  EXPECT_EQ (OV_HID_ScreenSaverChordMask (0), 0u);
  EXPECT_EQ (OV_HID_PowerChordMask (0x10000), 0x10000u);
}

TEST (PadrixChords, DefaultPowerChordOnBluetoothOnlyOffOnRelease)
{
  pad_rig_s p ({ true, false });
  for (size_t i = 0; i < 2; ++i)
  {
    // The counter is shared by both pads, so each turn compares with its own starting value; by
    // the USB turn it already holds the Bluetooth pad's disconnect.
    const int before = p.rig.backend.disconnects.load ();
    ASSERT_TRUE (p.Send (i, kRest, kPS));
    ASSERT_TRUE (p.Send (i, kTriangle, kPS));
    EXPECT_EQ (p.rig.backend.disconnects.load (), before) << "not on the press";
    p.Send (i, kRest, kPS);
  }
  EXPECT_EQ (p.rig.backend.disconnects.load (), 1);
  EXPECT_FALSE (p.Dev (0).IsConnected ()) << "Bluetooth pad off";
  EXPECT_TRUE  (p.Dev (1).IsConnected ()) << "USB pad stays";

  // A system-served pad (shadow record) is never powered off.
  g_system.state_result [0] = ERROR_SUCCESS;
  XINPUT_STATE s;
  // Guide, guide with Y, guide again: the same press and release that turned the Bluetooth pad
  // off, now through GetState.
  for (WORD b : { WORD (0x0400), WORD (0x8400), WORD (0x0400) })
  {
    g_system.state [0].Gamepad.wButtons = b;
    ++g_system.state [0].dwPacketNumber;
    p.rig.bridge->GetState (0, &s);
  }
  EXPECT_EQ (p.rig.backend.disconnects.load (), 1);
}

TEST (PadrixChords, EachPadKeepsItsOwnChord)
{
  pad_rig_s p ({ true, true });
  // Together the two pads hold triangle and guide, which would complete the chord if button state
  // were shared between them.
  ASSERT_TRUE (p.Send (0, kTriangle));      // pad 0 holds the chord button, no guide
  ASSERT_TRUE (p.Send (1, kRest, kPS));     // guide on pad 1
  EXPECT_EQ (p.rig.backend.disconnects.load (), 0);
  EXPECT_TRUE (p.Dev (1).IsConnected ());

  // A game polling a system slot between the press and the release does not clear it.
  ASSERT_TRUE (p.Send (1, kTriangle, kPS));
  g_system.state_result [0] = ERROR_SUCCESS;
  XINPUT_STATE s;
  p.rig.bridge->GetState (0, &s);
  p.Send (1, kRest, kPS);
  EXPECT_EQ (p.rig.backend.disconnects.load (), 1);
  EXPECT_FALSE (p.Dev (1).IsConnected ());
  EXPECT_TRUE (p.Dev (0).IsConnected ());
}

TEST (PadrixChords, ScreenSaverChordRepeatsAndQuietsDismissal)
{
  pad_rig_s p ({ false });
  p.rig.bridge->m_set_saver_chord = 1;
  p.rig.rec.saver_running = true;
  p.rig.rec.clock = 300000;
  ASSERT_TRUE (p.Send (0, kCross, kPS));
  p.rig.rec.clock = 300010;
  // The stick moves from 128 to 130 so that this report differs from the last while the chord
  // stays held.
  ASSERT_TRUE (p.Send (0, kCross, kPS, 130));
  EXPECT_EQ (p.rig.rec.saver_starts.load (), 2) << "re-sent every report while held";

  // Significant input within 250 ms of the last send does not end the saver.
  p.rig.rec.clock = 300200;
  // The last send was at 300010, so these reports come 190 ms later and are still quiet. At 300300
  // the gap is 290 ms, and the swing of the stick from 255 to 0 ends the saver.
  ASSERT_TRUE (p.Send (0, kRest));
  ASSERT_TRUE (p.Send (0, kRest, 0, 255));
  EXPECT_EQ (p.rig.rec.saver_ends.load (), 0);
  p.rig.rec.clock = 300300;
  ASSERT_TRUE (p.Send (0, kRest, 0, 0));
  EXPECT_EQ (p.rig.rec.saver_ends.load (), 1);

  // Switched off: the saver keeps running.
  p.rig.bridge->m_set_deactivate_saver = 0;
  ASSERT_TRUE (p.Send (0, kRest, 0, 255));
  EXPECT_EQ (p.rig.rec.saver_ends.load (), 1);

  // EnableControllersInApps 0 ignores both chords.
  p.rig.bridge->m_set_enable_in_apps = 0;
  ASSERT_TRUE (p.Send (0, kCross, kPS));
  EXPECT_EQ (p.rig.rec.saver_starts.load (), 2);
}

TEST (PadrixBookkeeping, PacketNumbersAndStamps)
{
  pad_rig_s p ({ false });
  p.rig.rec.clock = 1000;
  ASSERT_TRUE (p.Send (0, kRest));
  EXPECT_EQ (p.Packet (0), 0u) << "rest";
  EXPECT_EQ (p.Active (0), 1000u) << "first quiet report stamps an unstamped pad";

  p.rig.rec.clock = 2000;
  ASSERT_TRUE (p.Send (0, kCross));
  EXPECT_EQ (p.Packet (0), 1u);
  EXPECT_EQ (p.Active (0), 2000u);
  p.rig.rec.clock = 3000;
  ASSERT_TRUE (p.Send (0, kCross));
  EXPECT_EQ (p.Packet (0), 1u) << "held, unchanged";
  EXPECT_TRUE (p.Dev (0).verdict) << "held counts as active";
  ASSERT_TRUE (p.Send (0, kRest));
  EXPECT_EQ (p.Packet (0), 2u) << "release";
  ASSERT_TRUE (p.Send (0, kRest));
  EXPECT_EQ (p.Packet (0), 2u);

  // Past the activity limit but under half the range: packets advance, no stamp.
  p.rig.rec.clock = 4000;
  // 180 and 185 lie 52 and 57 from the centre at 128, under the 64 that would be half the travel.
  // Each differs from the report before it, so the number goes from 2 to 4 while the stamp stays
  // at 3000.
  ASSERT_TRUE (p.Send (0, kRest, 0, 180));
  ASSERT_TRUE (p.Send (0, kRest, 0, 185));
  EXPECT_EQ (p.Packet (0), 4u);
  EXPECT_EQ (p.Active (0), 3000u);
  {
    std::lock_guard<std::recursive_mutex> g (p.Dev (0).lock);
    EXPECT_EQ (p.Dev (0).last_state.dwPacketNumber, 3u) << "last_state keeps the number before the increment";
  }

  // Input while guide is held (now or just before) does not stamp.
  p.rig.rec.clock = 5000;
  ASSERT_TRUE (p.Send (0, kCross, kPS));
  // Guide is up in this report but was down in the previous one, which is enough to withhold the
  // stamp. The next cross press has no guide on either side and stamps 6000.
  ASSERT_TRUE (p.Send (0, kRest, 0));
  EXPECT_EQ (p.Active (0), 3000u);
  p.rig.rec.clock = 6000;
  ASSERT_TRUE (p.Send (0, kCross));
  EXPECT_EQ (p.Active (0), 6000u);
}

TEST (PadrixBookkeeping, IdlePowerOff)
{
  struct row_s { uint32_t seconds; uint32_t start; uint32_t after_ms; int framework; bool off; const char* why; };
  // The limit of 450 s is 450000 ms, so the rows sit one second to either side of it. The 29 s row
  // waits 10000 s and must still leave the pad on.
  const row_s rows [] = {
    { 29,  100000,      10000000, -1, false, "29 s: idle power-off is off" },
    { 450, 100000,      449000,   -1, false, "449 s of 450" },
    { 450, 100000,      451000,   -1, true,  "451 s of 450" },
    { 450, 100000,      451000,   2,  false, "the framework is injected somewhere" },
    { 450, 100000,      451000,   0,  true,  "the framework reports nothing" },
    { 450, 0xFFFFFFFFu - 1000, 451000, -1, true,  "across the clock wrap" },
    { 450, 0xFFFFFFFFu - 1000, 449000, -1, false, "across the clock wrap, not yet" },
  };
  for (const row_s& r : rows)
  {
    pad_rig_s p ({ true });
    p.rig.bridge->m_set_idle_seconds = r.seconds;
    p.rig.rec.framework_count = r.framework;
    p.rig.rec.clock = r.start;
    // The first quiet report stamps the pad, which makes r.start the moment idleness is measured
    // from.
    ASSERT_TRUE (p.Send (0, kRest)) << r.why;
    // In the wrap rows this sum overflows: 4294966295 + 451000 becomes 449999. Unsigned
    // subtraction still yields 451000 ms elapsed, whereas comparing the raw times would not.
    p.rig.rec.clock = r.start + r.after_ms;
    p.Send (0, kRest);
    EXPECT_EQ (p.rig.backend.disconnects.load (), r.off ? 1 : 0) << r.why;
    EXPECT_EQ (p.Dev (0).IsConnected (), ! r.off) << r.why;
  }

  // Kept on while the framework counts, then off once it is gone.
  pad_rig_s p ({ true });
  p.rig.rec.framework_count = 1;
  p.rig.rec.clock = 100000;
  ASSERT_TRUE (p.Send (0, kRest));
  p.rig.rec.clock = 600000;
  // 500 s have passed, so the pad is overdue and only the framework count keeps it on. These quiet
  // reports must not renew the stamp, or the last report below, at the same clock time, would not
  // turn it off.
  ASSERT_TRUE (p.Send (0, kRest));
  ASSERT_TRUE (p.Send (0, kRest));
  EXPECT_TRUE (p.Dev (0).IsConnected ());
  p.rig.rec.framework_count = -1;
  p.Send (0, kRest);
  EXPECT_FALSE (p.Dev (0).IsConnected ());
  // A USB pad is never powered off for idleness.
  pad_rig_s u ({ false });
  u.rig.rec.clock = 100000;
  ASSERT_TRUE (u.Send (0, kRest));
  u.rig.rec.clock = 900000;
  ASSERT_TRUE (u.Send (0, kRest));
  EXPECT_TRUE (u.Dev (0).IsConnected ());
}

TEST (PadrixKeys, KeyRows)
{
  // The stub returns codes on both sides of the 0xE0 test: 0x4D and 0x2A have a bit in it, 0x19
  // and 0x10 have none.
  auto scan = [] (UINT vk) -> UINT { return vk == VK_RIGHT ? 0x4D : vk == VK_SHIFT ? 0x2A : vk == 'P' ? 0x19 : 0x10; };
  struct row_s { WORD pressed; WORD vk; bool shift; bool click; const char* why; };
  const row_s rows [] = {
    { XINPUT_GAMEPAD_DPAD_RIGHT | XINPUT_GAMEPAD_A, VK_RIGHT, false, false, "right + A: right only" },
    { XINPUT_GAMEPAD_DPAD_LEFT,  VK_LEFT,  false, false, "left" },
    { XINPUT_GAMEPAD_DPAD_UP,    VK_UP,    false, false, "up" },
    { XINPUT_GAMEPAD_DPAD_DOWN,  VK_DOWN,  false, false, "down" },
    { XINPUT_GAMEPAD_A,          VK_SPACE, false, false, "A" },
    { XINPUT_GAMEPAD_Y,          'F',      false, false, "Y" },
    { XINPUT_GAMEPAD_X,          0,        false, true,  "X" },
    { XINPUT_GAMEPAD_LEFT_THUMB, 'N',      false, false, "left thumb" },
    { XINPUT_GAMEPAD_RIGHT_THUMB,'M',      false, false, "right thumb" },
    { XINPUT_GAMEPAD_RIGHT_SHOULDER, 'N',  true,  false, "RB" },
    { XINPUT_GAMEPAD_LEFT_SHOULDER,  'P',  true,  false, "LB" },
  };
  for (const row_s& r : rows)
  {
    const std::vector<INPUT> in = OV_HID_KeyInputsForChange (r.pressed, 0, scan);
    if (r.click)
    {
      ASSERT_EQ (in.size (), 2u) << r.why;
      EXPECT_EQ (in [0].type, static_cast<DWORD> (INPUT_MOUSE));
      EXPECT_EQ (in [0].mi.dwFlags, static_cast<DWORD> (MOUSEEVENTF_LEFTDOWN));
      EXPECT_EQ (in [1].mi.dwFlags, static_cast<DWORD> (MOUSEEVENTF_LEFTUP)) << "the button is released";
      continue;
    }
    if (r.shift)
    {
      ASSERT_EQ (in.size (), 4u) << r.why;
      EXPECT_EQ (in [0].ki.wVk, VK_SHIFT); EXPECT_EQ (in [0].ki.dwFlags & KEYEVENTF_KEYUP, 0u);
      EXPECT_EQ (in [1].ki.wVk, r.vk);     EXPECT_EQ (in [1].ki.dwFlags & KEYEVENTF_KEYUP, 0u);
      // Shift is released before the letter, so the order is shift down, key down, shift up, key
      // up.
      EXPECT_EQ (in [2].ki.wVk, VK_SHIFT); EXPECT_NE (in [2].ki.dwFlags & KEYEVENTF_KEYUP, 0u);
      EXPECT_EQ (in [3].ki.wVk, r.vk);     EXPECT_NE (in [3].ki.dwFlags & KEYEVENTF_KEYUP, 0u);
      EXPECT_EQ (in [3].ki.wScan, r.vk == 'P' ? 0x19 : 0x10);
      EXPECT_NE (in [0].ki.dwFlags & KEYEVENTF_EXTENDEDKEY, 0u) << "0x2A & 0xE0";
      continue;
    }
    ASSERT_EQ (in.size (), 2u) << r.why;
    EXPECT_EQ (in [0].ki.wVk, r.vk) << r.why;
    EXPECT_EQ (in [0].ki.dwFlags & KEYEVENTF_KEYUP, 0u);
    EXPECT_EQ (in [1].ki.wVk, r.vk);
    EXPECT_NE (in [1].ki.dwFlags & KEYEVENTF_KEYUP, 0u);
    const UINT sc = scan (r.vk);
    EXPECT_EQ (in [0].ki.wScan, sc);
    EXPECT_EQ ((in [0].ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0, (sc & 0xE0) != 0) << r.why;
  }
  EXPECT_TRUE (OV_HID_KeyInputsForChange (XINPUT_GAMEPAD_B | XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_BACK | 0x0400, 0, scan).empty ());
  EXPECT_TRUE (OV_HID_KeyInputsForChange (XINPUT_GAMEPAD_A, XINPUT_GAMEPAD_A, scan).empty ()) << "held, not newly pressed";
}

TEST (PadrixKeys, MarkerIntervalAndTarget)
{
  auto track = [] (WORD now, WORD last) {
    padrix_track_s t;
    t.state.Gamepad.wButtons = now; t.last_state.Gamepad.wButtons = last;
    return t;
  };
  {
    // The marker appears before the second call, and 100 s pass between the two, so neither its
    // absence nor the interval explains the silence: the first answer is kept for the bridge's
    // lifetime.
    rig_s rig;  // no marker at the first call: nothing, ever
    rig.rec.clock = 100000;
    rig.bridge->GamepadToKeyboard (track (XINPUT_GAMEPAD_A, 0));
    rig.rec.marker = true;
    rig.rec.clock = 200000;
    rig.bridge->GamepadToKeyboard (track (XINPUT_GAMEPAD_A, 0));
    EXPECT_EQ (rig.rec.InputCalls (), 0u);
  }
  {
    rig_s rig;
    rig.rec.marker = true;
    rig.rec.clock = 100000;
    rig.bridge->GamepadToKeyboard (track (XINPUT_GAMEPAD_A, 0));
    EXPECT_EQ (rig.rec.InputCalls (), 1u) << "msedge.exe is a target";
    // The calls at 100040 and 100080 are each 40 ms after the previous call and are dropped,
    // though the second is 80 ms after the last input sent. The call at 100200 follows a 120 ms
    // gap and goes through.
    rig.rec.clock = 100040;
    rig.bridge->GamepadToKeyboard (track (XINPUT_GAMEPAD_Y, 0));
    rig.rec.clock = 100080;
    rig.bridge->GamepadToKeyboard (track (XINPUT_GAMEPAD_X, 0));
    EXPECT_EQ (rig.rec.InputCalls (), 1u) << "40 ms apart: the count restarts at every call";
    rig.rec.clock = 100200;
    rig.bridge->GamepadToKeyboard (track (XINPUT_GAMEPAD_X, 0));
    EXPECT_EQ (rig.rec.InputCalls (), 2u);

    // A folder named like the target does not make a program one.
    { std::lock_guard<std::mutex> g (rig.rec.lock); rig.rec.foreground = reinterpret_cast<HWND> (0x5678);
      rig.rec.foreground_image = L"C:\\Knowledge\\app.exe"; }
    // 200 ms after the previous call, so the interval cannot be what blocks this one.
    rig.rec.clock = 100400;
    rig.bridge->GamepadToKeyboard (track (XINPUT_GAMEPAD_A, 0));
    EXPECT_EQ (rig.rec.InputCalls (), 2u);
  }
  // The file name alone is compared, without regard to case.
  EXPECT_TRUE  (OV_HID_IsKeysTargetImage (L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\MSEDGE.EXE"));
  EXPECT_FALSE (OV_HID_IsKeysTargetImage (L"C:\\Knowledge\\app.exe"));
  EXPECT_FALSE (OV_HID_IsKeysTargetImage (nullptr));
}
