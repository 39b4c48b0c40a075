/*
 * Plays the HID devices, the system XInput library and the bridge's sinks in memory. A test queues
 * reports or errors on a fake pad; the bridge's reader blocks in Read until an item, a cancel or
 * an unplug wakes it, and the publish count then tells the test that the item was handled. Pads,
 * handles and scripts share one mutex and one condition variable, so a change that can end a wait
 * is followed by notify_all. The fake system's answers and counters are process-wide and are reset
 * when a rig is built. A rig destroys its bridge while the back end and recorder still exist.
 */
#include "padrix_fakes.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace padrix_test
{

// The inversion on entry undoes the one on exit, so an earlier result can be passed as crc to
// continue: the checksum of a, passed in with b, gives the checksum of a followed by b.
uint32_t Crc32 (const uint8_t* data, size_t n, uint32_t crc)
{
  crc = ~crc;
  for (size_t i = 0; i < n; ++i)
  {
    crc ^= data [i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

namespace
{
  // Byte offsets into the whole report, with the id at 0. live_at 0 means the form has no such
  // byte, and crc says that the last four bytes hold a checksum.
  struct layout_s { uint8_t id; size_t length; uint8_t lx, ly, rx, ry, lt, rt, b1, b2, b3, live_at; bool crc; };
  layout_s _Layout (form_e f)
  {
    switch (f)
    {
      case form_e::DualSenseUSB:      return { 0x01, 64, 1, 2, 3, 4, 5, 6,  8,  9, 10, 52, false };
      // The full Bluetooth forms hold the USB fields further on: by one byte here (8 becomes 9, 52
      // becomes 53), by two for DualShock4 (5 becomes 7, 10 becomes 12).
      case form_e::DualSenseBTFull:   return { 0x31, 78, 2, 3, 4, 5, 6, 7,  9, 10, 11, 53, true  };
      case form_e::DualSenseBTShort:  return { 0x01, 10, 1, 2, 3, 4, 8, 9,  5,  6,  7,  0, false };
      case form_e::DualShock4USB:     return { 0x01, 64, 1, 2, 3, 4, 8, 9,  5,  6,  7, 10, false };
      case form_e::DualShock4BTFull:  return { 0x11, 78, 3, 4, 5, 6,10,11,  7,  8,  9, 12, true  };
      // 12 lies past the end of this 10-byte report, so the bounds check in BuildPS leaves it out.
      case form_e::DualShock4BTShort: return { 0x01, 10, 1, 2, 3, 4, 8, 9,  5,  6,  7, 12, false };
    }
    return { };
  }
}

padrix_reader_e ReaderOf (form_e f)
{
  switch (f)
  {
    case form_e::DualSenseUSB:  return padrix_reader_e::DualSenseUSB;
    case form_e::DualShock4USB: return padrix_reader_e::DualShock4USB;
    case form_e::DualSenseBTFull: case form_e::DualSenseBTShort: return padrix_reader_e::DualSenseBT;
    default: return padrix_reader_e::DualShock4BT;
  }
}

std::vector<uint8_t> BuildPS (form_e form, const ps_fields_s& f)
{
  const layout_s l = _Layout (form);
  std::vector<uint8_t> r (l.length, 0);
  r [0] = l.id;
  r [l.lx] = f.lx; r [l.ly] = f.ly; r [l.rx] = f.rx; r [l.ry] = f.ry;
  r [l.lt] = f.lt; r [l.rt] = f.rt;
  r [l.b1] = f.b1; r [l.b2] = f.b2; r [l.b3] = f.b3;
  if (f.live && l.live_at != 0 && l.live_at < r.size ())
    r [l.live_at] = 0x5A;
  if (l.crc)
  {
    // The checksum also covers a leading 0xA1 byte that is not part of the report, then the report
    // without its last four bytes: 74 of 78.
    const uint8_t seed = 0xA1;
    uint32_t crc = Crc32 (&seed, 1);
    crc = Crc32 (r.data (), r.size () - 4, crc);
    // Stored low byte first: 0x11223344 at offsets 74 to 77 reads 44 33 22 11.
    for (int k = 0; k < 4; ++k)
      r [r.size () - 4 + k] = static_cast<uint8_t> (crc >> (8 * k));
  }
  return r;
}

std::vector<uint8_t> BuildSwitch (uint8_t b3, uint8_t b4, uint8_t b5)
{
  std::vector<uint8_t> r (64, 0);
  r [0] = 0x30; r [3] = b3; r [4] = b4; r [5] = b5;
  return r;
}

std::wstring UsbPath (const wchar_t* tag) { return std::wstring (L"\\\\?\\hid#vid_054c&pid_0ce6#") + tag + L"#{4d1e55b2-f16f-11cf-88cb-001111000030}"; }
std::wstring BtPath  (const wchar_t* tag) { return std::wstring (L"\\\\?\\HID#") + kBtTag + L"_VID&0002054c_PID&05c4#" + tag + L"#{4d1e55b2-f16f-11cf-88cb-001111000030}"; }

// ---- back end -------------------------------------------------------------------------

fake_pad_s* FakeBackend::_Find (const std::wstring& path)
{
  // Takes no lock: callers already hold it, and a std::mutex can't be locked twice by one thread.
  for (auto& p : pads)
    if (p->path == path)
      return p.get ();
  return nullptr;
}

// The reference stays valid while other pads are added, because pads owns each one through a
// pointer, and ends with Remove. Changes through it bypass the lock, so make them before the
// bridge uses the pad.
fake_pad_s& FakeBackend::AddPad (const std::wstring& path, USHORT vendor, USHORT product)
{
  std::lock_guard<std::mutex> g (lock);
  auto p = std::make_unique<fake_pad_s> ();
  p->path = path; p->vendor = vendor; p->product = product;
  if (OV_HID_IsBluetoothPath (path.c_str ()))
    p->caps = { 78, 78, 41 };
  pads.push_back (std::move (p));
  return *pads.back ();
}

void FakeBackend::Remove (const std::wstring& path)
{
  std::lock_guard<std::mutex> g (lock);
  for (auto it = pads.begin (); it != pads.end (); ++it)
    if ((*it)->path == path)
    {
      // Handles outlive the pad, so their pointers are cleared before it is destroyed. A read
      // blocked on one then wakes and reports ERROR_DEVICE_NOT_CONNECTED instead of touching freed
      // memory.
      for (auto& [h, e] : handles)
        if (e.pad == it->get ())
          e.pad = nullptr;
      pads.erase (it);
      break;
    }
  cv.notify_all ();
}

void FakeBackend::Push (const std::wstring& path, std::vector<uint8_t> bytes)
{
  std::lock_guard<std::mutex> g (lock);
  if (fake_pad_s* p = _Find (path))
    p->script.push_back ({ std::move (bytes), 0 });
  cv.notify_all ();
}

void FakeBackend::PushError (const std::wstring& path, DWORD error)
{
  std::lock_guard<std::mutex> g (lock);
  if (fake_pad_s* p = _Find (path))
    p->script.push_back ({ { }, error });
  cv.notify_all ();
}

bool FakeBackend::WaitDrained (const std::wstring& path, int ms)
{
  std::unique_lock<std::mutex> g (lock);
  // An empty script alone is not enough, since the reader may still be handling the last item.
  // Read clears blocked and takes the item under one hold of the lock, so empty plus blocked means
  // that the reader has come back for more.
  return cv.wait_for (g, std::chrono::milliseconds (ms), [&] {
    fake_pad_s* p = _Find (path);
    if (p == nullptr || ! p->script.empty ())
      return false;
    for (auto& [h, e] : handles)
      if (e.pad == p && e.blocked)
        return true;
    return false;
  });
}

int FakeBackend::ReadsStarted (const std::wstring& path)
{
  std::lock_guard<std::mutex> g (lock);
  fake_pad_s* p = _Find (path);
  return p ? p->reads_started : -1;
}

int FakeBackend::OpenHandles (void)
{
  std::lock_guard<std::mutex> g (lock);
  int n = 0;
  for (auto& [h, e] : handles)
    n += e.open ? 1 : 0;
  return n;
}

bool FakeBackend::ListInterfaces (std::vector<padrix_hid_interface_s>& out)
{
  std::lock_guard<std::mutex> g (lock);
  if (list_fails)
    return false;
  // An interface whose detail is too large is still listed, with an empty path and its real size:
  // in the discovery test 524 keeps the path and 525 loses it.
  for (auto& p : pads)
    out.push_back ({ p->detail_size > OV_HID_DETAIL_BUFFER_BYTES ? L"" : p->path, p->detail_size });
  return true;
}

HANDLE FakeBackend::Open (const wchar_t* path)
{
  std::lock_guard<std::mutex> g (lock);
  fake_pad_s* p = _Find (path);
  if (p == nullptr || ! p->openable)
    return INVALID_HANDLE_VALUE;
  ++p->opens;
  const intptr_t h = next_handle++;
  handles [h] = { p };
  return reinterpret_cast<HANDLE> (h);
}

void FakeBackend::Close (HANDLE h)
{
  std::lock_guard<std::mutex> g (lock);
  auto it = handles.find (reinterpret_cast<intptr_t> (h));
  // Marked, not erased, because a read may still hold a reference to the entry. Closing does not
  // end a blocked read: the wait in Read doesn't look at open, so CancelRead has to do that.
  if (it != handles.end ())
    it->second.open = false;
  cv.notify_all ();
}

bool FakeBackend::GetAttributes (HANDLE h, USHORT& vendor, USHORT& product)
{
  std::lock_guard<std::mutex> g (lock);
  auto it = handles.find (reinterpret_cast<intptr_t> (h));
  if (it == handles.end () || it->second.pad == nullptr)
    return false;
  vendor = it->second.pad->vendor; product = it->second.pad->product;
  return true;
}

bool FakeBackend::GetCaps (HANDLE h, padrix_hid_caps_s& caps)
{
  std::lock_guard<std::mutex> g (lock);
  auto it = handles.find (reinterpret_cast<intptr_t> (h));
  if (it == handles.end () || it->second.pad == nullptr)
    return false;
  caps = it->second.pad->caps;
  return true;
}

bool FakeBackend::Read (HANDLE h, void* buffer, DWORD size, DWORD& error)
{
  std::unique_lock<std::mutex> g (lock);
  auto it = handles.find (reinterpret_cast<intptr_t> (h));
  if (it == handles.end () || ! it->second.open)
  {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  handle_s& e = it->second;
  if (e.pad) ++e.pad->reads_started;
  e.blocked = true;
  cv.notify_all ();
  cv.wait (g, [&] { return e.cancelled || e.pad == nullptr || ! e.pad->script.empty (); });
  e.blocked = false;
  // Cancel is tested first after waking, so an item queued at the same time stays in the script
  // for the next read. The flag is cleared so that the handle can be read again.
  if (e.cancelled)
  {
    e.cancelled = false;
    error = ERROR_OPERATION_ABORTED;
    return false;
  }
  if (e.pad == nullptr)
  {
    error = ERROR_DEVICE_NOT_CONNECTED;
    return false;
  }
  fake_pad_s::item_s item = std::move (e.pad->script.front ());
  e.pad->script.pop_front ();
  ++e.pad->reads_done;
  cv.notify_all ();
  if (item.error != 0)
  {
    error = item.error;
    return false;
  }
  // The length isn't returned, and a short report leaves the rest of the buffer as it was: 10
  // bytes into a 78-byte buffer leave the last 68 untouched.
  std::memcpy (buffer, item.bytes.data (), std::min<size_t> (size, item.bytes.size ()));
  return true;
}

void FakeBackend::CancelRead (HANDLE h, HANDLE)
{
  std::lock_guard<std::mutex> g (lock);
  auto it = handles.find (reinterpret_cast<intptr_t> (h));
  // A cancel with no read pending has no effect, and the next read blocks as usual.
  if (it != handles.end () && it->second.blocked)
    it->second.cancelled = true;
  cv.notify_all ();
}

void FakeBackend::SetPollFrequency (HANDLE, ULONG) { ++poll_frequency_calls; }

bool FakeBackend::GetSerialNumber (HANDLE h, wchar_t* buffer, DWORD bytes)
{
  std::lock_guard<std::mutex> g (lock);
  auto it = handles.find (reinterpret_cast<intptr_t> (h));
  if (it == handles.end () || it->second.pad == nullptr)
    return false;
  wcsncpy (buffer, it->second.pad->serial.c_str (), bytes / sizeof (wchar_t) - 1);
  return true;
}

bool FakeBackend::DisconnectBluetooth (ULONGLONG address)
{
  ++disconnects;
  last_disconnect = address;
  return disconnect_ok.load ();
}

// ---- system ---------------------------------------------------------------------------

fake_system_s g_system;

void ResetSystem (void)
{
  for (int i = 0; i < 4; ++i)
  {
    g_system.state_result [i] = ERROR_DEVICE_NOT_CONNECTED;
    g_system.caps_result [i]  = ERROR_DEVICE_NOT_CONNECTED;
    g_system.state [i] = { };
    g_system.state_calls [i] = 0; g_system.caps_calls [i] = 0; g_system.power_off_calls [i] = 0;
  }
}

namespace
{
  DWORD WINAPI _StateEx (DWORD i, OV_XINPUT_STATE_EX* s)
  {
    ++g_system.state_calls [i];
    if (g_system.state_result [i] == ERROR_SUCCESS)
      s->state = g_system.state [i];
    return g_system.state_result [i];
  }
  DWORD WINAPI _Caps (DWORD i, DWORD, XINPUT_CAPABILITIES* c)
  {
    ++g_system.caps_calls [i];
    if (g_system.caps_result [i] == ERROR_SUCCESS)
      c->Type = 0x77;
    return g_system.caps_result [i];
  }
  DWORD WINAPI _CapsEx (DWORD, DWORD i, DWORD f, OV_XINPUT_CAPABILITIES_EX* c)
  {
    // Goes through _Caps, so both capability entries share one result and one counter per slot.
    return _Caps (i, f, &c->Capabilities);
  }
  DWORD WINAPI _PowerOff (DWORD i) { ++g_system.power_off_calls [i]; return ERROR_SUCCESS; }
}

padrix_system_entries_s FakeEntries (bool withExtendedCaps, bool withStateEx)
{
  padrix_system_entries_s e;
  e.GetStateEx        = withStateEx ? _StateEx : nullptr;
  e.GetCapabilities   = _Caps;
  e.GetCapabilitiesEx = withExtendedCaps ? _CapsEx : nullptr;
  e.PowerOff          = _PowerOff;
  return e;
}

// ---- sinks ----------------------------------------------------------------------------

padrix_sinks_s RecordingSinks (recorder_s& r)
{
  // The lambdas hold r by reference, so the recorder has to outlive the bridge that gets these
  // sinks.
  padrix_sinks_s s;
  s.now_ms               = [&r] { return r.clock.load (); };
  s.start_screen_saver   = [&r] { ++r.saver_starts; };
  s.screen_saver_running = [&r] { ++r.saver_queries; return r.saver_running.load (); };
  s.end_screen_saver     = [&r] { ++r.saver_ends; };
  s.send_input           = [&r] (std::vector<INPUT>& in) { std::lock_guard<std::mutex> g (r.lock); r.inputs.push_back (in); };
  s.map_vk_to_scan       = [] (UINT vk) -> UINT {
    switch (vk) { case VK_RIGHT: return 0x4D; case VK_LEFT: return 0x4B; case VK_UP: return 0x48; case VK_DOWN: return 0x50;
                  case VK_SPACE: return 0x39; case 'F': return 0x21; case 'N': return 0x31; case 'M': return 0x32;
                  case 'P': return 0x19; case VK_SHIFT: return 0x2A; }
    return 0; };
  s.foreground_window    = [&r] { std::lock_guard<std::mutex> g (r.lock); return r.foreground; };
  s.window_image_path    = [&r] (HWND) { std::lock_guard<std::mutex> g (r.lock); return r.foreground_image; };
  s.set_focus            = [] (HWND) { };
  s.injected_process_count = [&r] { return r.framework_count.load (); };
  s.file_exists          = [&r] (const wchar_t*) { return r.marker; };
  s.user_notice          = [&r] (const wchar_t* t, const wchar_t* c) { std::lock_guard<std::mutex> g (r.lock); r.notices.emplace_back (t, c); };
  return s;
}

rig_s::rig_s (bool systemLoaded, padrix_system_entries_s entries)
{
  ResetSystem ();
  padrix_bridge_config_s cfg;
  cfg.backend       = &backend;
  cfg.system        = entries;
  cfg.system_loaded = systemLoaded;
  cfg.sinks         = RecordingSinks (rec);
  cfg.settings_key  = L"Software\\Halvern\\Orvane\\InputTest";
  bridge = std::make_unique<OV_HID_Bridge> (std::move (cfg));
}

rig_s::~rig_s (void)
{
  bridge.reset ();
}

bool rig_s::WaitPublished (size_t i, uint32_t n, int ms)
{
  const auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (ms);
  while (std::chrono::steady_clock::now () < end)
  {
    // The index is checked first because the record may not exist yet. Counts add up over the
    // record's life, so n is a total, and a higher count also passes.
    if (i < bridge->DeviceCount () && bridge->Device (i).publish_count.load () >= n)
      return true;
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
  }
  return false;
}

bool rig_s::Feed (const std::wstring& path, size_t index, std::vector<uint8_t> report)
{
  // Taken before the push: read afterwards, it could already include this report, and the wait
  // would run out. From 3 it waits for 4. The record at index must already exist.
  const uint32_t before = bridge->Device (index).publish_count.load ();
  backend.Push (path, std::move (report));
  return WaitPublished (index, before + 1);
}

}
