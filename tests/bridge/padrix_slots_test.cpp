// Slot arbitration: which slots the system library serves, which the HID pads serve.
#include "padrix_fakes.h"

#include "harness/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace padrix_test;
using namespace std::chrono_literals;

namespace
{
  // Builds a report of form f in which only b1 is chosen; the other fields keep the defaults of
  // ps_fields_s.
  std::vector<uint8_t> Pressing (form_e f, uint8_t b1)
  {
    ps_fields_s in; in.b1 = b1;
    return BuildPS (f, in);
  }
  // The low four bits hold the hat, and 8 there means released, so each value presses at most one
  // button: 0x28 is 0x20 (Cross) plus 8, 0x48 is 0x40 (Circle) plus 8, and 0x08 alone is a pad at
  // rest.
  constexpr uint8_t kSlotCross = 0x28, kSlotCircle = 0x48, kSlotRest = 0x08;

  // A bridge with up to two pads already enumerated. The pads argument must not exceed 2, the size
  // of path. Tests pair path [i] with device index i, so the pads are added in that order before
  // the one enumeration.
  struct slots_fixture_s
  {
    rig_s rig;
    std::wstring path [2] = { UsbPath (L"s0"), UsbPath (L"s1") };
    explicit slots_fixture_s (int pads, bool extendedCaps = true) : rig (true, FakeEntries (extendedCaps))
    {
      for (int i = 0; i < pads; ++i)
        rig.backend.AddPad (path [i], 0x054C, 0x0CE6);
      rig.bridge->EnumerateDevices ();
    }
    // Fills the structure with 0xCC first, so a call that writes nothing shows up as 0xCCCC and
    // cannot pass for a pad without pressed buttons. The status goes out through result when the
    // caller wants it.
    WORD Buttons (DWORD slot, DWORD* result = nullptr)
    {
      XINPUT_STATE s;
      std::memset (&s, 0xCC, sizeof (s));
      const DWORD r = rig.bridge->GetState (slot, &s);
      if (result) *result = r;
      return s.Gamepad.wButtons;
    }
    // Gives the status alone; the contents of the record are checked in a test of their own.
    DWORD Caps (DWORD slot)
    {
      XINPUT_CAPABILITIES c;
      return rig.bridge->GetCapabilities (slot, 0, &c);
    }
  };
}

TEST (PadrixSlots, NoSystemPadOneDualSense)
{
  slots_fixture_s f (1);
  ASSERT_TRUE (f.rig.Feed (f.path [0], 0, Pressing (form_e::DualSenseUSB, kSlotCross)));
  // State calls show the one pad in all four slots. Each first call also asks the system about its
  // slot, and its answer of no pad clears that slot's flag.
  for (DWORD slot = 0; slot < 4; ++slot)
  {
    DWORD r = 0;
    EXPECT_EQ (f.Buttons (slot, &r), XINPUT_GAMEPAD_A) << slot;
    EXPECT_EQ (r, static_cast<DWORD> (ERROR_SUCCESS)) << slot;
  }
  EXPECT_EQ (g_system.state_calls [0].load (), 1) << "asked once, then the flag is clear";
  EXPECT_EQ (f.rig.bridge->RealSlotFlag (0), 0u);
  // Capabilities are stricter than state. With the flags cleared by the loop above, the pad is
  // announced in slot 0 alone, so a host that counts pads by capabilities finds one and not four.
  EXPECT_EQ (f.Caps (0), static_cast<DWORD> (ERROR_SUCCESS));
  for (DWORD slot = 1; slot < 4; ++slot)
    EXPECT_EQ (f.Caps (slot), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED)) << slot;
}

TEST (PadrixSlots, SystemPadInSlotZeroAndADualShock4)
{
  slots_fixture_s f (1);
  // The system's answers must be in place before the first state call. An answer of not connected
  // would clear flag 0, and the slot would then go to the HID pad without the system being asked
  // again.
  g_system.state_result [0] = ERROR_SUCCESS;
  g_system.caps_result [0]  = ERROR_SUCCESS;
  g_system.state [0].Gamepad.wButtons = XINPUT_GAMEPAD_START;
  g_system.state [0].dwPacketNumber   = 7;
  ASSERT_TRUE (f.rig.Feed (f.path [0], 0, Pressing (form_e::DualSenseUSB, kSlotCircle)));

  EXPECT_EQ (f.Buttons (0), XINPUT_GAMEPAD_START);
  // This loop also prepares the capability checks below: it clears flags 1 to 3, which leaves slot
  // 0 as the one system slot and makes slot 1 the place where the HID pad is announced.
  for (DWORD slot = 1; slot < 4; ++slot)
    EXPECT_EQ (f.Buttons (slot), XINPUT_GAMEPAD_B) << slot;
  EXPECT_EQ (f.Caps (0), static_cast<DWORD> (ERROR_SUCCESS));
  EXPECT_EQ (f.Caps (1), static_cast<DWORD> (ERROR_SUCCESS));
  EXPECT_EQ (f.Caps (2), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ (f.Caps (3), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
  // The system-served slot feeds its shadow record.
  EXPECT_EQ (f.rig.bridge->m_shadow_state.records [0].last_state.Gamepad.wButtons, XINPUT_GAMEPAD_START);
}

TEST (PadrixSlots, CapabilitiesDependOnQueryOrderAndHidArrivalAsksTheSystemAgain)
{
  slots_fixture_s f (1);
  // This has to be the first call of the test. Slots 0 and 1 have not been asked about yet and
  // still count as system pads, which pushes the HID pad to slot 2. After state calls on all slots
  // the same query would fail, as in the first test.
  EXPECT_EQ (f.Caps (2), static_cast<DWORD> (ERROR_SUCCESS)) << "flags 0 and 1 still set: c = 2";
  EXPECT_EQ (f.rig.bridge->RealSlotFlag (2), 0u);

  f.Buttons (0); f.Buttons (1);
  // The counter is compared with this baseline, so the check does not depend on how many calls
  // came before.
  const int before = g_system.state_calls [0].load ();
  f.Buttons (0);
  EXPECT_EQ (g_system.state_calls [0].load (), before) << "a clear flag is not asked";
  // The path belongs to none of the test's pads: the arrival of any HID device is enough to set
  // the flags again, since a system pad may have come with it. The next state call then asks
  // exactly once more.
  f.rig.bridge->OnDeviceArrival (L"\\\\?\\hid#other");
  f.Buttons (0);
  EXPECT_EQ (g_system.state_calls [0].load (), before + 1);
}

TEST (PadrixSlots, MostRecentlyActivePadWinsWithTheGetStateBonus)
{
  slots_fixture_s f (2);
  // The recorded clock stands still until the test moves it, so both reports below get the same
  // stamp and the two pads tie.
  f.rig.rec.clock = 200000;
  ASSERT_TRUE (f.rig.Feed (f.path [0], 0, Pressing (form_e::DualSenseUSB, kSlotCross)));
  ASSERT_TRUE (f.rig.Feed (f.path [1], 1, Pressing (form_e::DualSenseUSB, kSlotCircle)));
  OV_HID_Device& a = f.rig.bridge->Device (0);
  OV_HID_Device& b = f.rig.bridge->Device (1);
  ASSERT_EQ (a.last_active_ms, 200000u);
  ASSERT_EQ (b.last_active_ms, 200000u);

  OV_XINPUT_STATE_EX ex;
  // The Ex call comes first because it leaves the stamps alone. A plain GetState would add 75 to
  // the winner and end the tie before it could be checked.
  EXPECT_EQ (f.rig.bridge->GetStateEx (0, &ex), static_cast<DWORD> (ERROR_SUCCESS));
  EXPECT_EQ (ex.state.Gamepad.wButtons, XINPUT_GAMEPAD_A) << "a tie keeps the earlier record";
  EXPECT_EQ (a.last_active_ms, 200000u) << "no bonus in Ex";

  EXPECT_EQ (f.Buttons (0), XINPUT_GAMEPAD_A);
  EXPECT_EQ (a.last_active_ms, 200075u) << "+75 for the win";
  EXPECT_EQ (f.Buttons (0), XINPUT_GAMEPAD_A);
  EXPECT_EQ (a.last_active_ms, 200150u);

  // The new time must exceed 200150, the first pad's stamp after two bonuses of 75. At 200100, for
  // example, the second pad's newer report would still lose.
  f.rig.rec.clock = 200200;
  ps_fields_s in; in.b1 = 0x18;  // Square
  ASSERT_TRUE (f.rig.Feed (f.path [1], 1, BuildPS (form_e::DualSenseUSB, in)));
  EXPECT_EQ (f.Buttons (0), XINPUT_GAMEPAD_X) << "the greater time wins";

  // Across a clock wrap the later stamp still wins.
  { std::lock_guard<std::recursive_mutex> g (a.lock); a.last_active_ms = 0xFFFFFF00u; }
  { std::lock_guard<std::recursive_mutex> g (b.lock); b.last_active_ms = 0x00000010u; }
  // As plain numbers the first pad's stamp is the larger one. Taken as a 32-bit difference,
  // 0x00000010 - 0xFFFFFF00 is 0x110, so the second pad is 272 ms later and wins.
  EXPECT_EQ (f.Buttons (0), XINPUT_GAMEPAD_X);
}

TEST (PadrixSlots, RestingPadAndPadsThatReadNothing)
{
  {
    slots_fixture_s f (1);
    ASSERT_TRUE (f.rig.Feed (f.path [0], 0, Pressing (form_e::DualSenseUSB, kSlotRest)));
    XINPUT_STATE s;
    std::memset (&s, 0xCC, sizeof (s));
    EXPECT_EQ (f.rig.bridge->GetState (1, &s), static_cast<DWORD> (ERROR_SUCCESS));
    // The whole structure is compared, so the packet number has to be 0 as well, even though a
    // report has been read.
    const XINPUT_STATE zero = { };
    EXPECT_EQ (std::memcmp (&s, &zero, sizeof (s)), 0) << "a resting pad reads as a neutral pad";
  }
  {
    rig_s rig;
    // This pad is enumerated and counts as a PlayStation device, but no report is ever read from
    // it. A state call must still succeed with a zero state, and must not spend time waiting for a
    // report.
    rig.backend.AddPad (UsbPath (L"ds3"), 0x054C, 0x0268);
    rig.bridge->EnumerateDevices ();
    EXPECT_TRUE (rig.bridge->HasPlayStationDevices ());
    XINPUT_STATE s;
    std::memset (&s, 0xCC, sizeof (s));
    const auto t0 = std::chrono::steady_clock::now ();
    EXPECT_EQ (rig.bridge->GetState (0, &s), static_cast<DWORD> (ERROR_SUCCESS));
    EXPECT_LT (std::chrono::steady_clock::now () - t0, 15ms) << "nothing to wait for";
    EXPECT_EQ (s.Gamepad.wButtons, 0);
    EXPECT_EQ (s.dwPacketNumber, 0u);
  }
  {
    // With neither a system pad nor a HID pad the call fails, yet the record is cleared, so a host
    // that ignores the status sees no stray input.
    rig_s rig;
    EXPECT_FALSE (rig.bridge->HasPlayStationDevices ());
    XINPUT_STATE s;
    std::memset (&s, 0xCC, sizeof (s));
    EXPECT_EQ (rig.bridge->GetState (0, &s), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ (s.Gamepad.wButtons, 0) << "zeroed";
  }
}

TEST (PadrixSlots, ArgumentsErrorsAndMissingEntries)
{
  // The second argument leaves out the extended capabilities entry, which the last block of this
  // test needs.
  slots_fixture_s f (1, false);
  XINPUT_STATE s;               std::memset (&s, 0xCC, sizeof (s));
  OV_XINPUT_STATE_EX ex;        std::memset (&ex, 0xCC, sizeof (ex));
  XINPUT_CAPABILITIES c;        std::memset (&c, 0xCC, sizeof (c));
  OV_XINPUT_CAPABILITIES_EX cx; std::memset (&cx, 0xCC, sizeof (cx));
  const DWORD bad = ERROR_BAD_ARGUMENTS;
  // Slot 4 is the first one past the valid range of 0 to 3. The arguments are checked before
  // anything is written, which the 0xCC bytes prove further down.
  EXPECT_EQ (f.rig.bridge->GetState (4, &s), bad);
  EXPECT_EQ (f.rig.bridge->GetStateEx (4, &ex), bad);
  EXPECT_EQ (f.rig.bridge->GetCapabilities (4, 0, &c), bad);
  EXPECT_EQ (f.rig.bridge->GetCapabilitiesEx (1, 4, 0, &cx), bad);
  EXPECT_EQ (f.rig.bridge->GetState (XUSER_INDEX_ANY, &s), bad);
  EXPECT_EQ (f.rig.bridge->GetState (0, nullptr), bad);
  EXPECT_EQ (f.rig.bridge->GetCapabilities (0, 0, nullptr), bad);
  EXPECT_EQ (reinterpret_cast<BYTE*> (&s) [0], 0xCC) << "nothing written";
  EXPECT_EQ (reinterpret_cast<BYTE*> (&cx) [0], 0xCC);

  // Another system error is passed through, the flag stays set, the state is copied.
  g_system.state_result [1] = ERROR_ACCESS_DENIED;
  EXPECT_EQ (f.rig.bridge->GetState (1, &s), static_cast<DWORD> (ERROR_ACCESS_DENIED));
  EXPECT_EQ (f.rig.bridge->RealSlotFlag (1), 1u);

  // No ordinal 108: 1167 for that call, the flag is not cleared, the record untouched.
  EXPECT_EQ (f.rig.bridge->GetCapabilitiesEx (1, 0, 0, &cx), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ (f.rig.bridge->RealSlotFlag (0), 1u);
  EXPECT_EQ (reinterpret_cast<BYTE*> (&cx) [0], 0xCC);
}

TEST (PadrixSlots, MissingStateEntryHidesNoSystemPadAndZeroesTheRecord)
{
  // Here the state entry is the one left out. The system was never asked, so flag 2 stays set, but
  // unlike the extended capabilities call above this one clears the record.
  rig_s rig (true, FakeEntries (true, false));
  XINPUT_STATE s;
  std::memset (&s, 0xCC, sizeof (s));
  EXPECT_EQ (rig.bridge->GetState (2, &s), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ (rig.bridge->RealSlotFlag (2), 1u);
  const XINPUT_STATE zero = { };
  EXPECT_EQ (std::memcmp (&s, &zero, sizeof (s)), 0);
}

TEST (PadrixSlots, ExZeroesAllTwentyBytesAndCapabilitiesAreFilled)
{
  slots_fixture_s f (1);
  ASSERT_TRUE (f.rig.Feed (f.path [0], 0, Pressing (form_e::DualSenseUSB, kSlotCross)));
  OV_XINPUT_STATE_EX ex;
  // The Ex record is the 16-byte state plus 4 bytes of padding. The fill makes a call that clears
  // only the first 16 bytes fail on dwPaddingReserved.
  std::memset (&ex, 0xCC, sizeof (ex));
  EXPECT_EQ (f.rig.bridge->GetStateEx (0, &ex), static_cast<DWORD> (ERROR_SUCCESS));
  EXPECT_EQ (ex.state.Gamepad.wButtons, XINPUT_GAMEPAD_A);
  EXPECT_EQ (ex.dwPaddingReserved, 0u);

  XINPUT_CAPABILITIES c;
  std::memset (&c, 0xCC, sizeof (c));
  ASSERT_EQ (f.rig.bridge->GetCapabilities (0, 0, &c), static_cast<DWORD> (ERROR_SUCCESS));
  EXPECT_EQ (c.Type, XINPUT_DEVTYPE_GAMEPAD);
  EXPECT_EQ (c.SubType, XINPUT_DEVSUBTYPE_GAMEPAD);
  EXPECT_EQ (c.Flags, 0);
  // All button bits are announced except 0x0800.
  EXPECT_EQ (c.Gamepad.wButtons, 0xF7FF);
  EXPECT_EQ (c.Gamepad.bLeftTrigger, 0xFF);
  // The cast is needed because the field is signed: 0xFFFF is stored as -1, which would not equal
  // the integer 65535.
  EXPECT_EQ (c.Gamepad.sThumbLX, static_cast<SHORT> (0xFFFF));
  EXPECT_EQ (c.Vibration.wLeftMotorSpeed, 0);

  OV_XINPUT_CAPABILITIES_EX cx;
  std::memset (&cx, 0xCC, sizeof (cx));
  ASSERT_EQ (f.rig.bridge->GetCapabilitiesEx (1, 0, 0, &cx), static_cast<DWORD> (ERROR_SUCCESS));
  // The ids are those given to AddPad in the fixture, so the extended record describes the pad
  // behind the slot.
  EXPECT_EQ (cx.VendorId, 0x054C);
  EXPECT_EQ (cx.ProductId, 0x0CE6);
  EXPECT_EQ (cx.ProductVersion, 0);
  EXPECT_EQ (cx.unk2, 0u);
  EXPECT_EQ (cx.Capabilities.Gamepad.wButtons, 0xF7FF);
}

TEST (PadrixSlots, StateCallWaitsForTheNextReportOrTheBound)
{
  slots_fixture_s f (1);
  ASSERT_TRUE (f.rig.Feed (f.path [0], 0, Pressing (form_e::DualSenseUSB, kSlotCross)));
  f.Buttons (0);  // clears flag 0

  // A silent pad: the call returns by the bound with the last snapshot.
  const auto t0 = std::chrono::steady_clock::now ();
  EXPECT_EQ (f.Buttons (0), XINPUT_GAMEPAD_A);
  const auto took = std::chrono::steady_clock::now () - t0;
  // The lower limit proves that the call really waited for a report; the upper one is wide, to
  // allow for a busy machine.
  EXPECT_GE (took, 10ms);
  EXPECT_LT (took, 500ms);

  // A report that arrives during the call is the one it returns.  On a loaded machine the
  // reader may not get the report through before the bound, and the call then returns the
  // previous snapshot no earlier than the bound; most rounds must see the new report.
  int fresh = 0;
  // Buttons alternate so that old and new snapshots can be told apart. The pad starts with Cross
  // (A), round 0 pushes Circle (B), round 1 Cross again, and so on; the button of one round is the
  // old one of the next.
  for (int round = 0; round < 5; ++round)
  {
    std::atomic<bool> started { false };
    WORD got = 0;
    std::chrono::steady_clock::duration callTook { };
    std::thread caller ([&] {
      started = true;
      const auto c0 = std::chrono::steady_clock::now ();
      got = f.Buttons (0);
      callTook = std::chrono::steady_clock::now () - c0;
    });
    while (! started) std::this_thread::yield ();
    f.rig.backend.Push (f.path [0], Pressing (form_e::DualSenseUSB, round % 2 ? kSlotCross : kSlotCircle));
    caller.join ();
    const WORD now = round % 2 ? XINPUT_GAMEPAD_A : XINPUT_GAMEPAD_B;
    const WORD before = round % 2 ? XINPUT_GAMEPAD_B : XINPUT_GAMEPAD_A;
    if (got == now)
      ++fresh;
    else
    {
      EXPECT_EQ (got, before) << round;
      EXPECT_GE (callTook, 10ms) << round << ": an old snapshot only after the bound";
    }
    // The next round takes this report for its old snapshot, so it must have left the queue first.
    ASSERT_TRUE (f.rig.backend.WaitDrained (f.path [0]));
  }
  EXPECT_GE (fresh, 3);
  EXPECT_EQ (f.rig.backend.poll_frequency_calls.load (), 1) << "only the first pad read gets it";
}

TEST (PadrixSlots, HostThreadsReadersAndTheListenerRunTogether)
{
  // Guards the lock order of records, snapshots and waits: state and capabilities
  // calls from several host threads while pads stream, leave and come back.
  slots_fixture_s f (2);
  std::atomic<bool> done { false };
  std::atomic<int>  calls { 0 };
  std::vector<std::thread> hosts;
  // Four threads cover the four slots, one each. Their results are not checked: a deadlock would
  // show as a join that never returns.
  for (int t = 0; t < 4; ++t)
    hosts.emplace_back ([&, t] {
      while (! done)
      {
        XINPUT_STATE s; OV_XINPUT_STATE_EX ex; XINPUT_CAPABILITIES c;
        f.rig.bridge->GetState (static_cast<DWORD> (t), &s);
        f.rig.bridge->GetStateEx (static_cast<DWORD> (t), &ex);
        f.rig.bridge->GetCapabilities (static_cast<DWORD> (t), 0, &c);
        f.rig.bridge->HasPlayStationDevices ();
        ++calls;
      }
    });
  for (int round = 0; round < 40; ++round)
  {
    f.rig.backend.Push (f.path [round % 2], Pressing (form_e::DualSenseUSB, round % 3 ? kSlotCross : kSlotRest));
    // True in rounds 5, 15, 25 and 35. Those rounds are odd and push to pad 1, so pad 0 leaves and
    // returns while the other pad streams.
    if (round % 10 == 5)
    {
      f.rig.bridge->OnDeviceRemoval (f.path [0].c_str ());
      f.rig.bridge->OnDeviceArrival (f.path [0].c_str ());
    }
    std::this_thread::sleep_for (2ms);
  }
  done = true;
  for (std::thread& h : hosts)
    h.join ();
  EXPECT_GT (calls.load (), 4);
  // Pad 0 was last removed in round 35 and must be back after the arrival that followed.
  EXPECT_TRUE (f.rig.bridge->Device (0).IsConnected ());
  EXPECT_TRUE (f.rig.bridge->Device (1).IsConnected ());
}

TEST (PadrixSlots, AStateCallNeverSeesHalfOfAReport)
{
  // Every field of report k carries k, so a state mixing two reports shows as fields
  // that disagree.  First the state each report gives alone, then host threads read
  // while the pad streams those reports as fast as its reader takes them.
  slots_fixture_s f (1);
  auto report = [] (uint8_t k) {
    ps_fields_s in;
    in.lx = in.ly = in.rx = in.ry = in.lt = in.rt = k;
    in.b1 = static_cast<uint8_t> (k & 0x10 ? 0x28 : 0x48);  // Cross or Circle, hat released
    return BuildPS (form_e::DualSenseUSB, in);
  };
  std::vector<uint8_t> ks;
  // Gives 43 values, 1, 7, 13 up to 253. They are distinct, so the left trigger alone identifies
  // the report.
  for (int k = 1; k < 256; k += 6)
    ks.push_back (static_cast<uint8_t> (k));
  // Indexed by the left trigger. Values no report uses keep a zero entry, so a neutral state would
  // match, while a mixed state with an unknown trigger counts as torn. The table is complete
  // before the threads start and is only read after that, so it needs no lock.
  std::vector<XINPUT_GAMEPAD> expected (256);
  for (uint8_t k : ks)
  {
    ASSERT_TRUE (f.rig.Feed (f.path [0], 0, report (k)));
    XINPUT_STATE s;
    ASSERT_EQ (f.rig.bridge->GetState (0, &s), static_cast<DWORD> (ERROR_SUCCESS));
    expected [k] = s.Gamepad;
  }

  std::atomic<bool> done { false };
  std::atomic<int>  torn { 0 }, reads { 0 };
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t)
    hosts.emplace_back ([&, t] {
      while (! done)
      {
        XINPUT_STATE s;
        if (f.rig.bridge->GetState (static_cast<DWORD> (t), &s) != ERROR_SUCCESS)
          continue;
        const XINPUT_GAMEPAD& g = s.Gamepad;
        const XINPUT_GAMEPAD& e = expected [g.bLeftTrigger];
        if (std::memcmp (&g, &e, sizeof (g)) != 0)
          ++torn;
        ++reads;
      }
    });
  for (int round = 0; round < 6; ++round)
    for (uint8_t k : ks)
      f.rig.backend.Push (f.path [0], report (k));
  // Each value was fed once above and is pushed six times here: 43 * 7 = 301 reports. Waiting for
  // the last one keeps the host threads reading through the whole stream.
  ASSERT_TRUE (f.rig.WaitPublished (0, static_cast<uint32_t> (ks.size () * 7), 10000));
  done = true;
  for (std::thread& h : hosts)
    h.join ();
  // Without a single successful read the check for torn states would pass without having tested
  // anything.
  EXPECT_GT (reads.load (), 0);
  EXPECT_EQ (torn.load (), 0);
}
