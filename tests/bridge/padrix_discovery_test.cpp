// Discovery, the record's life (start, stop, reuse), reader errors and the listener window.
#include "padrix_fakes.h"

#include "harness/harness.h"

#include <dbt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace padrix_test;
using namespace std::chrono_literals;

namespace
{
  // The ids spelled in both path forms are fixed, so they disagree with many rows: row g is a 057E
  // pad under a path reading vid_054c. The bridge has to take vendor and product from
  // GetAttributes, while the path form decides what counts as Bluetooth.
  std::wstring PathFor (const wchar_t* tag, bool bt) { return bt ? BtPath (tag) : UsbPath (tag); }

  // A device-interface broadcast for path, as the system sends it.
  std::vector<BYTE> Broadcast (const std::wstring& path)
  {
    // The struct already holds one character of dbcc_name, so adding path.size () characters
    // leaves room for the terminator that the copy of path.size () + 1 characters brings along.
    std::vector<BYTE> buf (sizeof (DEV_BROADCAST_DEVICEINTERFACE_W) + path.size () * sizeof (wchar_t), 0);
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*> (buf.data ());
    b->dbcc_size       = static_cast<DWORD> (buf.size ());
    b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The same class GUID ends the strings made by UsbPath and BtPath.
    b->dbcc_classguid  = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };
    std::memcpy (b->dbcc_name, path.c_str (), (path.size () + 1) * sizeof (wchar_t));
    return buf;
  }
}

TEST (PadrixDiscovery, EachSupportedPadGetsItsReaderAndOthersAreSkipped)
{
  // feature and detail replace the fake pad's feature length and interface detail size; added
  // tells whether the pad gets a record. A pad can be added and still have the reader Nothing, as
  // rows f and h do.
  struct row_s { const wchar_t* tag; USHORT v, p; bool bt; USHORT feature; DWORD detail; bool added; padrix_reader_e r; const char* why; };
  const row_s rows [] = {
    { L"a", 0x054C, 0x05C4, false, 41, 100, true,  padrix_reader_e::DualShock4USB, "DS4 USB" },
    { L"b", 0x054C, 0x09CC, true,  41, 100, true,  padrix_reader_e::DualShock4BT,  "DS4 v2 Bluetooth" },
    { L"c", 0x054C, 0x0BA0, false, 41, 100, true,  padrix_reader_e::DualShock4USB, "DS4 adaptor" },
    { L"d", 0x054C, 0x0CE6, true,  41, 100, true,  padrix_reader_e::DualSenseBT,   "DualSense Bluetooth" },
    { L"e", 0x054C, 0x0DF2, false, 41, 100, true,  padrix_reader_e::DualSenseUSB,  "DualSense Edge USB" },
    { L"f", 0x054C, 0x0268, false, 41, 100, true,  padrix_reader_e::Nothing,       "DS3" },
    { L"g", 0x057E, 0x2009, false, 0,  100, true,  padrix_reader_e::SwitchProUSB,  "Switch Pro USB, no feature report needed" },
    { L"h", 0x057E, 0x2009, true,  0,  100, true,  padrix_reader_e::Nothing,       "Switch Pro Bluetooth" },
    { L"i", 0x054C, 0x0CE6, false, 0,  100, false, padrix_reader_e::Nothing,       "Sony with feature length 0" },
    { L"j", 0x054C, 0x1234, false, 41, 100, false, padrix_reader_e::Nothing,       "other Sony product" },
    { L"k", 0x045E, 0x028E, false, 41, 100, false, padrix_reader_e::Nothing,       "other vendor" },
    { L"l", 0x054C, 0x0CE6, false, 41, 525, false, padrix_reader_e::Nothing,       "detail over 524 bytes" },
    { L"m", 0x054C, 0x0CE6, false, 41, 524, true,  padrix_reader_e::DualSenseUSB,  "detail of exactly 524 bytes" },
  };
  // One rig takes all rows in a single enumeration, so a skipped interface must not stop the ones
  // listed after it: m follows four skipped rows.
  rig_s rig;
  for (const row_s& r : rows)
  {
    fake_pad_s& p = rig.backend.AddPad (PathFor (r.tag, r.bt), r.v, r.p);
    p.caps.feature_length = r.feature;
    p.detail_size = r.detail;
  }
  rig.bridge->EnumerateDevices ();

  // Records are expected in row order with no gaps. Rows a to h take indices 0 to 7, i to l take
  // none, and m lands at 8, which makes nine records and nine open handles.
  size_t next = 0;
  for (const row_s& r : rows)
  {
    if (! r.added) continue;
    ASSERT_LT (next, rig.bridge->DeviceCount ()) << r.why;
    OV_HID_Device& d = rig.bridge->Device (next++);
    EXPECT_EQ (std::wstring (d.device_path), PathFor (r.tag, r.bt)) << r.why;
    EXPECT_EQ (d.read_input, r.r) << r.why;
    EXPECT_EQ (d.bluetooth, r.bt) << r.why;
    EXPECT_TRUE (d.IsConnected ()) << r.why;
  }
  EXPECT_EQ (rig.bridge->DeviceCount (), next);
  // Skipped interfaces leave no handle open: one per added pad.
  EXPECT_EQ (rig.backend.OpenHandles (), static_cast<int> (next));
  EXPECT_TRUE (rig.bridge->HasPlayStationDevices ());
  // Readers that read nothing never touch their pad.
  std::this_thread::sleep_for (50ms);
  // ReadsStarted gives -1 for a path it doesn't know, so 0 also shows that the pad is still there.
  EXPECT_EQ (rig.backend.ReadsStarted (PathFor (L"f", false)), 0);
  EXPECT_EQ (rig.backend.ReadsStarted (PathFor (L"h", true)), 0);
}

TEST (PadrixDiscovery, NoDuplicateOfAConnectedPadAndAStoppedPresentOneReusesItsRecord)
{
  rig_s rig;
  const std::wstring path = UsbPath (L"dup");
  rig.backend.AddPad (path, 0x054C, 0x0CE6);
  rig.bridge->EnumerateDevices ();
  rig.bridge->EnumerateDevices ();
  ASSERT_EQ (rig.bridge->DeviceCount (), 1u);

  // Just the bridge's side stops here. The fake pad stays listed, so the next enumeration meets a
  // present path with a disconnected record, and one open handle at the end means the first was
  // closed.
  rig.bridge->Device (0).Stop ();
  rig.bridge->EnumerateDevices ();
  ASSERT_EQ (rig.bridge->DeviceCount (), 1u) << "the pad's own record comes back";
  EXPECT_TRUE (rig.bridge->Device (0).IsConnected ());
  EXPECT_EQ (rig.backend.OpenHandles (), 1);
}

TEST (PadrixDiscovery, RemovalEndsTheReaderAndArrivalReusesTheRecord)
{
  rig_s rig;
  const std::wstring path = BtPath (L"re");
  rig.backend.AddPad (path, 0x054C, 0x05C4);
  rig.bridge->EnumerateDevices ();
  ASSERT_EQ (rig.bridge->DeviceCount (), 1u);
  OV_HID_Device& d = rig.bridge->Device (0);
  ASSERT_NE (d.reader_thread, nullptr);

  // Removal: the reader has ended and been joined before the call returns.
  rig.bridge->OnDeviceRemoval (path.c_str ());
  EXPECT_FALSE (d.IsConnected ());
  EXPECT_EQ (d.reader_thread, nullptr);
  // The fake pad was not taken out of the back end, so the arrival can open the same path again.
  rig.bridge->OnDeviceArrival (path.c_str ());
  EXPECT_EQ (rig.bridge->DeviceCount (), 1u);
  EXPECT_TRUE (d.IsConnected ());
  ASSERT_NE (d.reader_thread, nullptr) << "one reader again";

  // The reader works again on the new handle.
  ps_fields_s in; in.b1 = 0x28;
  // Feed waits for one publish more than it saw before pushing, so publishes from before the
  // removal can't satisfy it, and GetState below sees this report. The equality check on wButtons
  // also rules out any extra button bit.
  EXPECT_TRUE (rig.Feed (path, 0, BuildPS (form_e::DualShock4BTFull, in)));
  XINPUT_STATE st;
  EXPECT_EQ (rig.bridge->GetState (0, &st), ERROR_SUCCESS);
  EXPECT_EQ (st.Gamepad.wButtons, XINPUT_GAMEPAD_A);

  // Stopped again with start and stop events of earlier cycles: no reader is left to
  // spin on a record it cannot read.
  rig.bridge->OnDeviceRemoval (path.c_str ());
  rig.bridge->OnDeviceArrival (path.c_str ());
  rig.bridge->OnDeviceRemoval (path.c_str ());
  EXPECT_EQ (d.reader_thread, nullptr);
  EXPECT_EQ (rig.backend.OpenHandles (), 0);
}

TEST (PadrixDiscovery, PlugCyclesLeaveOneReaderPerPresentPad)
{
  // Two pads; one is unplugged and plugged again a thousand times, by the listener's
  // arrival and by a full enumeration in turn.
  rig_s rig;
  const std::wstring stays = UsbPath (L"stays"), cycles = BtPath (L"cycles");
  rig.backend.AddPad (stays, 0x054C, 0x0CE6);
  rig.backend.AddPad (cycles, 0x054C, 0x05C4);
  rig.bridge->EnumerateDevices ();
  ASSERT_EQ (rig.bridge->DeviceCount (), 2u);
  // A zero timeout makes the wait a plain test: WAIT_TIMEOUT means the thread still runs. A thread
  // handle kept after its thread has ended is therefore not counted.
  auto liveReaders = [&] {
    size_t live = 0;
    for (size_t i = 0; i < rig.bridge->DeviceCount (); ++i)
    {
      const HANDLE t = rig.bridge->Device (i).reader_thread;
      live += (t != nullptr && WaitForSingleObject (t, 0) == WAIT_TIMEOUT) ? 1 : 0;
    }
    return live;
  };
  for (int i = 0; i < 1000; ++i)
  {
    // Remove wakes the blocked read with ERROR_DEVICE_NOT_CONNECTED before the bridge hears of the
    // removal, so the reader may already be ending by itself when OnDeviceRemoval stops it.
    rig.backend.Remove (cycles);
    rig.bridge->OnDeviceRemoval (cycles.c_str ());
    ASSERT_EQ (liveReaders (), 1u) << "cycle " << i << ", unplugged";
    // This is a new fake pad under the old path. Handles from earlier cycles stay cut off from it,
    // so the bridge has to open the path afresh.
    rig.backend.AddPad (cycles, 0x054C, 0x05C4);
    if (i % 2 == 0)
      rig.bridge->OnDeviceArrival (cycles.c_str ());
    else
      rig.bridge->EnumerateDevices ();
    ASSERT_EQ (liveReaders (), 2u) << "cycle " << i << ", plugged";
  }
  EXPECT_EQ (rig.bridge->DeviceCount (), 2u) << "the records were reused";
  EXPECT_EQ (rig.backend.OpenHandles (), 2);
  EXPECT_TRUE (rig.bridge->Device (1).IsConnected ());
}

TEST (PadrixDiscovery, StopDuringABlockedReadReturnsPromptlyAndClosesAfterTheRead)
{
  rig_s rig;
  const std::wstring path = UsbPath (L"blk");
  rig.backend.AddPad (path, 0x054C, 0x0CE6);
  rig.bridge->EnumerateDevices ();
  // Without this wait Stop could arrive before the reader has entered its read, and the cancel
  // path would go untested.
  ASSERT_TRUE (rig.backend.WaitDrained (path)) << "the reader is blocked in its read";

  const auto t0 = std::chrono::steady_clock::now ();
  // No report is queued in this test, so the fake read would go on waiting unless it is cancelled.
  EXPECT_TRUE (rig.bridge->Device (0).Stop ());
  EXPECT_LT (std::chrono::steady_clock::now () - t0, 500ms);
  // Polled, because the handle may be closed a little after Stop has returned.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return rig.backend.OpenHandles () == 0; }, 2000ms));
  EXPECT_FALSE (rig.bridge->HasPlayStationDevices ());
  EXPECT_TRUE (rig.rec.Notices ().empty ()) << "a cancelled read is not an error to report";
}

TEST (PadrixDiscovery, ReadErrors)
{
  struct row_s { DWORD error; bool stops; const char* why; };
  const row_s rows [] = {
    { ERROR_INVALID_HANDLE, true, "6" }, { ERROR_DEVICE_NOT_CONNECTED, true, "1167" },
    { ERROR_INVALID_USER_BUFFER, true, "1784" }, { ERROR_GEN_FAILURE, false, "31" },
  };
  for (const row_s& r : rows)
  {
    rig_s rig;
    const std::wstring path = UsbPath (L"err");
    rig.backend.AddPad (path, 0x054C, 0x0CE6);
    rig.bridge->EnumerateDevices ();
    rig.backend.PushError (path, r.error);
    // A failed read also counts as a publish, so the count reaches 1 although no report came.
    ASSERT_TRUE (rig.WaitPublished (0, 1)) << r.why;
    if (r.stops)
    {
      EXPECT_TRUE (ovtest::WaitUntil ([&] { return ! rig.bridge->Device (0).IsConnected (); }, 2000ms)) << r.why;
      EXPECT_TRUE (rig.rec.Notices ().empty ()) << r.why;
      continue;
    }
    // Another error: one notice per reader kind, the pad keeps being read.
    rig.backend.PushError (path, r.error);
    ASSERT_TRUE (rig.WaitPublished (0, 2)) << r.why;
    EXPECT_TRUE (rig.bridge->Device (0).IsConnected ());
    const auto notices = rig.rec.Notices ();
    ASSERT_EQ (notices.size (), 1u);
    // The first string is the error code in decimal (ERROR_GEN_FAILURE is 31); the second names
    // the call and the reader kind.
    EXPECT_EQ (notices [0].first, L"31");
    EXPECT_EQ (notices [0].second, L"HID Input Error (ReadFile - DualSense [USB])");
    ps_fields_s in; in.b1 = 0x28;
    EXPECT_TRUE (rig.Feed (path, 0, BuildPS (form_e::DualSenseUSB, in))) << "reads again after the pause";

    // A reader of another kind has a notice of its own.
    const std::wstring other = BtPath (L"err2");
    rig.backend.AddPad (other, 0x054C, 0x05C4);
    rig.bridge->EnumerateDevices ();
    ASSERT_EQ (rig.bridge->DeviceCount (), 2u);
    rig.backend.PushError (other, r.error);
    rig.backend.PushError (path, r.error);
    ASSERT_TRUE (rig.WaitPublished (1, 1));
    ASSERT_TRUE (ovtest::WaitUntil ([&] { return rig.rec.Notices ().size () == 2; }, 2000ms));
    EXPECT_EQ (rig.rec.Notices () [1].second, L"HID Input Error (ReadFile - DualShock4 [Bt])");
    // Drained means that the first pad's reader has dealt with its latest error and is blocked in
    // the next read, so a further notice would already be in the list when it is counted.
    EXPECT_TRUE (rig.backend.WaitDrained (path));
    EXPECT_EQ (rig.rec.Notices ().size (), 2u);
  }
}

TEST (PadrixDiscovery, ListenerWindowHandlesArrivalSuspendAndResume)
{
  rig_s rig;
  const std::wstring bt = BtPath (L"lis"), usb = UsbPath (L"lis");
  rig.backend.AddPad (bt, 0x054C, 0x0CE6);
  rig.backend.AddPad (usb, 0x054C, 0x05C4);
  rig.bridge->EnumerateDevices ();
  ASSERT_EQ (rig.bridge->DeviceCount (), 2u);
  // The window may not exist yet when the bridge has been constructed, so it is polled for.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return rig.bridge->ListenerWindow () != nullptr; }, 5000ms));
  const HWND wnd = rig.bridge->ListenerWindow ();
  // Message-only windows are found by a search under HWND_MESSAGE, not among the top-level
  // windows.
  EXPECT_EQ (FindWindowExW (HWND_MESSAGE, nullptr, rig.bridge->ListenerClassName ().c_str (), nullptr), wnd);

  // Clear the system slot flags by asking the (empty) system library for each slot.
  XINPUT_CAPABILITIES caps;
  for (DWORD i = 0; i < 4; ++i)
    rig.bridge->GetCapabilities (i, 0, &caps);
  for (DWORD i = 0; i < 4; ++i)
    ASSERT_EQ (rig.bridge->RealSlotFlag (i), 0u);

  // Any HID arrival, even an unsupported device, sets all four flags.
  const std::wstring other = L"\\\\?\\hid#vid_045e&pid_028e#x#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  rig.backend.AddPad (other, 0x045E, 0x028E);
  std::vector<BYTE> msg = Broadcast (other);
  // SendMessageW returns after the window procedure has handled the message, so msg lives long
  // enough and the checks can follow at once.
  SendMessageW (wnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM> (msg.data ()));
  for (DWORD i = 0; i < 4; ++i)
    EXPECT_EQ (rig.bridge->RealSlotFlag (i), 1u);
  EXPECT_EQ (rig.bridge->DeviceCount (), 2u);

  // Removal and arrival through the window.
  msg = Broadcast (usb);
  SendMessageW (wnd, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM> (msg.data ()));
  EXPECT_FALSE (rig.bridge->Device (1).IsConnected ());
  SendMessageW (wnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM> (msg.data ()));
  EXPECT_TRUE (rig.bridge->Device (1).IsConnected ());

  // Suspend: the Bluetooth pad is disconnected (by its serial as an address), every
  // system slot is powered off; the USB pad stays.
  rig.rec.clock = 500000;
  SendMessageW (wnd, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  EXPECT_EQ (rig.backend.disconnects.load (), 1);
  EXPECT_EQ (rig.backend.last_disconnect, 0xa1b2c3d4e5f6ull);
  EXPECT_FALSE (rig.bridge->Device (0).IsConnected ());
  EXPECT_TRUE  (rig.bridge->Device (1).IsConnected ());
  for (DWORD i = 0; i < 4; ++i)
    EXPECT_EQ (g_system.power_off_calls [i].load (), 1);
  // Suspend stamps the pad that stays with the clock value set above, and resume stamps it again,
  // so time asleep doesn't count as time since the last activity.
  EXPECT_EQ (rig.bridge->Device (1).last_active_ms, 500000u);

  rig.rec.clock = 600000;
  SendMessageW (wnd, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  EXPECT_EQ (rig.bridge->Device (1).last_active_ms, 600000u);
}
