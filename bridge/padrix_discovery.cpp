// padrix_discovery: finding pads, following arrivals, removals and suspend through the
// listener window, and the bridge's start and end.
#include "padrix_bridge.h"

#include "utility/ov_log/ov_log.h"

#include <dbt.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace
{
  // {4D1E55B2-F16F-11CF-88CB-001111000030}
  constexpr GUID kHidInterfaceClass = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };
  // {2B84C20E-AD23-4DDF-93DB-05FFBD7EFCA5}: the session's display status.
  constexpr GUID kDisplayStatusSetting = { 0x2B84C20E, 0xAD23, 0x4DDF, { 0x93, 0xDB, 0x05, 0xFF, 0xBD, 0x7E, 0xFC, 0xA5 } };
  // QS_ALLINPUT with touch and pointer input.
  constexpr DWORD kListenerWakeMask = 0x1CFF;

  // A signed compare turns away both failure values at once: null is 0 and INVALID_HANDLE_VALUE is
  // -1, and neither is above 0.
  bool _Valid (HANDLE h) { return reinterpret_cast<intptr_t> (h) > 0; }

  // Tries each start position in hay. The test of p [k] stops the inner loop at hay's terminator,
  // so a needle longer than the rest is not read past the end. An empty needle matches everything.
  bool _ContainsNoCase (const wchar_t* hay, const wchar_t* needle)
  {
    const size_t n = std::wcslen (needle);
    if (n == 0)
      return true;
    for (const wchar_t* p = hay; *p; ++p)
    {
      size_t k = 0;
      while (k < n && p [k] && std::towlower (p [k]) == std::towlower (needle [k]))
        ++k;
      if (k == n)
        return true;
    }
    return false;
  }

  DWORD WINAPI _ListenerThreadProc (void* param)
  {
    OV_HID_NameThread (L"Padrix_HIDListener");
    static_cast<OV_HID_Bridge*> (param)->_ListenerLoop ();
    return 0;
  }

  // Runs on the listener thread. The bridge pointer is the last argument of CreateWindowExW; it is
  // stored at WM_NCCREATE, and a message that comes before that finds null and gets the default
  // handling.
  LRESULT CALLBACK _ListenerWndProc (HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
  {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW (hwnd, GWLP_USERDATA,
                         reinterpret_cast<LONG_PTR> (reinterpret_cast<CREATESTRUCTW*> (lParam)->lpCreateParams));
    auto* bridge = reinterpret_cast<OV_HID_Bridge*> (GetWindowLongPtrW (hwnd, GWLP_USERDATA));
    if (bridge == nullptr)
      return DefWindowProcW (hwnd, msg, wParam, lParam);

    switch (msg)
    {
      case WM_POWERBROADCAST:
        // One wake can bring both resume codes; OnResume merely stamps the time, so running it
        // twice does no harm. Display status changes arrive under another code and are answered
        // without action.
        if (wParam == PBT_APMSUSPEND)
          bridge->OnSuspend ();
        else if (wParam == PBT_APMRESUMESUSPEND || wParam == PBT_APMRESUMEAUTOMATIC)
          bridge->OnResume ();
        return 0;

      case WM_DEVICECHANGE:
      {
        // The event code is tested before lParam is used, because other device events may carry no
        // header there.
        if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE)
          return 0;
        const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*> (lParam);
        if (hdr == nullptr || hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
          return 0;
        // The class GUID and the name exist just in the interface form of the header, so the cast
        // has to follow the type check above.
        const auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*> (hdr);
        if (! IsEqualGUID (di->dbcc_classguid, kHidInterfaceClass))
          return 0;
        // The zeroed buffer and the limit of one character less keep the path terminated; a longer
        // path is cut, as _AddDevice cuts the one it stores.
        wchar_t path [OV_HID_PATH_CHARS] = { };
        std::wcsncpy (path, di->dbcc_name, OV_HID_PATH_CHARS - 1);
        if (wParam == DBT_DEVICEARRIVAL)
          bridge->OnDeviceArrival (path);
        else
          bridge->OnDeviceRemoval (path);
        return 0;
      }
    }
    return DefWindowProcW (hwnd, msg, wParam, lParam);
  }
}

OV_HID_Bridge::OV_HID_Bridge (padrix_bridge_config_s config) : cfg (std::move (config))
{
  // These records do not pass through _AddDevice, which sets the pointer for the pads in the list.
  for (auto* table : { &m_shadow_state, &m_shadow_state_ex })
    for (OV_HID_Device& rec : table->records)
      rec.bridge = this;
  // GetTickCount wraps to 0 after 2^32 ms, about 49.7 days, so times from this clock are to be
  // compared by unsigned difference.
  if (! cfg.sinks.now_ms)
    cfg.sinks.now_ms = [] { return static_cast<uint32_t> (GetTickCount ()); };
}

OV_HID_Bridge::~OV_HID_Bridge (void)
{
  Shutdown ();
}

// Ends a record's reader thread and waits for it, cancelling a blocked read until it
// returns; the events go with it, so the next Start makes a fresh reader.
static void _EndReader (OV_HID_Device& rec, OV_HID_Backend* backend)
{
  HANDLE thread;
  {
    // The lock is dropped before the wait below: the reader takes the same lock in its loop, and
    // holding it here would keep the thread from ever ending.
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    thread = rec.reader_thread;
    if (thread == nullptr)
      return;
    SetEvent (rec.quit_event);
  }
  // Waits in slices of 20 ms and asks again after each, so a read that begins just after one
  // cancel is caught by the next.
  while (WaitForSingleObject (thread, 20) == WAIT_TIMEOUT)
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    // After Stop the record's handle is already invalid, and the one the blocked read still uses
    // is in close_after_read.
    if (rec.read_in_progress)
      backend->CancelRead (_Valid (rec.device_handle) ? rec.device_handle : rec.close_after_read, thread);
  }
  std::lock_guard<std::recursive_mutex> g (rec.lock);
  CloseHandle (thread);
  rec.reader_thread = nullptr;
  // run_event has to become null together with reader_thread: StartReaderThread creates a thread
  // only when run_event is null, so a leftover event would leave the pad without a reader.
  for (HANDLE* e : { &rec.run_event, &rec.stop_event, &rec.start_event, &rec.quit_event })
    if (*e != nullptr) { CloseHandle (*e); *e = nullptr; }
}

void OV_HID_Bridge::Begin (void)
{
  // Without the system library no pad is listed and no listener starts, as EnumerateDevices does
  // both. The settings watcher starts either way.
  if (cfg.system_loaded)
    EnumerateDevices ();
  StartSettingsWatcher ();
}

// For process end, where the other threads are already gone: it waits for none of them, unlike
// Shutdown. The exchange makes a second call find null and close nothing.
void OV_HID_Bridge::ReleaseAtExit (void)
{
  m_devices.ReleaseBuffers ();
  if (HANDLE e = m_settings_changed_event.exchange (nullptr))
    CloseHandle (e);
}

// Must not be called on the listener or settings thread, which would then wait for itself. Handles
// are set to null as they are closed, so the destructor can run this again after an explicit call.
void OV_HID_Bridge::Shutdown (void)
{
  if (m_settings_thread != nullptr)
  {
    SetEvent (m_settings_quit);
    WaitForSingleObject (m_settings_thread, INFINITE);
    CloseHandle (m_settings_thread);
    CloseHandle (m_settings_quit);
    m_settings_thread = m_settings_quit = nullptr;
  }
  // The listener ends before the readers, since an arrival handled meanwhile could start a reader
  // the loop below has already passed.
  if (m_listener_thread != nullptr)
  {
    SetEvent (m_listener_quit);
    WaitForSingleObject (m_listener_thread, INFINITE);
    CloseHandle (m_listener_thread);
    CloseHandle (m_listener_quit);
    m_listener_thread = m_listener_quit = nullptr;
  }
  const size_t n = m_devices.size ();
  for (size_t i = 0; i < n; ++i)
  {
    OV_HID_Device& rec = m_devices [i];
    if (rec.reader_thread == nullptr)
      continue;
    _EndReader (rec, cfg.backend);
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    if (_Valid (rec.device_handle))
      cfg.backend->Close (rec.device_handle);
    rec.device_handle = INVALID_HANDLE_VALUE;
    rec.connected     = false;
  }
  if (HANDLE e = m_settings_changed_event.exchange (nullptr))
    CloseHandle (e);
}

// Process 1234 gets "OV_HID_XInput_Listener_pid1234". The listener registers and unregisters its
// window class under this name.
std::wstring OV_HID_Bridge::ListenerClassName (void) const
{
  return L"OV_HID_XInput_Listener_pid" + std::to_wstring (GetCurrentProcessId ());
}

// Takes over h: it is closed when the list is full, otherwise handed to Start. The caller holds
// m_enumerate_lock, because Reserve does not advance the count and two callers at once would be
// given the same record.
bool OV_HID_Bridge::_AddDevice (const wchar_t* path, HANDLE h, uint16_t vendor, uint16_t product,
                                const padrix_hid_caps_s& caps)
{
  OV_HID_Device* rec = m_devices.Reserve ();
  if (rec == nullptr)
  {
    LOG_WARNING << "[Padrix] The pad list is full; not adding " << path;
    cfg.backend->Close (h);
    return false;
  }
  rec->bridge     = this;
  rec->vendor_id  = vendor;
  rec->product_id = product;
  rec->bluetooth  = OV_HID_IsBluetoothPath (path);
  rec->input_report.assign   (caps.input_length,   0);
  rec->output_report.assign  (caps.output_length,  0);
  rec->feature_report.assign (caps.feature_length, 0);
  // Has to be set before Start: _ReaderLoop looks at read_input once, on entry, to decide whether
  // it reads at all.
  OV_HID_ReaderFor (vendor, product, rec->bluetooth, rec->read_input);
  std::wcsncpy (rec->device_path, path, OV_HID_PATH_CHARS - 1);
  rec->device_path [OV_HID_PATH_CHARS - 1] = L'\0';
  // Comes after the fields are filled, so that a thread walking the list does not meet a
  // half-filled record.
  m_devices.Publish ();
  rec->Start (h);
  return true;
}

void OV_HID_Bridge::EnumerateDevices (void)
{
  // Both Begin and the listener's arrivals lead here; the exchange lets one call alone create the
  // thread.
  if (! m_listener_started.exchange (true))
  {
    m_listener_quit   = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    m_listener_thread = CreateThread (nullptr, 0, _ListenerThreadProc, this, 0, nullptr);
  }

  // Held through the whole pass; otherwise two passes could both find a path unknown and add the
  // pad twice.
  std::lock_guard<std::mutex> g (m_enumerate_lock);
  std::vector<padrix_hid_interface_s> interfaces;
  if (! cfg.backend->ListInterfaces (interfaces))
    return;

  for (const padrix_hid_interface_s& itf : interfaces)
  {
    // An empty path must go no further: _ContainsNoCase would find it in any connected record.
    if (itf.detail_size > OV_HID_DETAIL_BUFFER_BYTES || itf.path.empty ())
      continue;
    const wchar_t* path = itf.path.c_str ();

    // A connected pad is skipped; a stopped record of the same path is the pad coming
    // back, and is started again instead of adding another record and reader.
    bool known = false;
    OV_HID_Device* stopped = nullptr;
    const size_t n = m_devices.size ();
    for (size_t i = 0; i < n && ! known; ++i)
    {
      OV_HID_Device& rec = m_devices [i];
      std::lock_guard<std::recursive_mutex> rg (rec.lock);
      known = rec.connected && _ContainsNoCase (rec.device_path, path);
      if (! rec.connected && stopped == nullptr && _wcsicmp (rec.device_path, path) == 0)
        stopped = &rec;
    }
    if (known)
      continue;

    const HANDLE h = cfg.backend->Open (path);
    if (! _Valid (h))
      continue;
    USHORT vendor = 0, product = 0;
    padrix_hid_caps_s caps;
    padrix_reader_e reader;
    const bool bluetooth = OV_HID_IsBluetoothPath (path);
    // No record owns the handle yet, so every rejection from here on closes it.
    if (! cfg.backend->GetAttributes (h, vendor, product) ||
        ! OV_HID_ReaderFor (vendor, product, bluetooth, reader) ||
        ! cfg.backend->GetCaps (h, caps))
    {
      cfg.backend->Close (h);
      continue;
    }
    // With an input length of 64 and a feature length of 0, a pad of vendor 0x054C is dropped and
    // one of vendor 0x057E is kept.
    const bool lengths_ok = (vendor == OV_HID_VENDOR_SONY)
                              ? (caps.input_length != 0 && caps.feature_length != 0)
                              : (caps.input_length != 0);
    if (! lengths_ok)
    {
      cfg.backend->Close (h);
      continue;
    }
    if (stopped != nullptr)
    {
      {
        std::lock_guard<std::recursive_mutex> rg (stopped->lock);
        stopped->vendor_id  = vendor;
        stopped->product_id = product;
        stopped->bluetooth  = bluetooth;
        stopped->read_input = reader;
      }
      // The record's lock was free since the search, so an arrival may have started it meanwhile;
      // Start then keeps the handle the record holds and closes this one.
      stopped->Start (h);
      continue;
    }
    _AddDevice (path, h, vendor, product, caps);
  }
}

void OV_HID_Bridge::OnDeviceArrival (const wchar_t* path)
{
  // Any HID arrival may bring a system pad too: ask the system library again everywhere.
  for (auto& f : m_real_slot_flags)
    f.store (1);

  // The vendor alone decides here; the product is checked later by EnumerateDevices. If the pad
  // cannot be opened, the vendor digits in its path have to do.
  bool supported;
  const HANDLE probe = cfg.backend->Open (path);
  if (_Valid (probe))
  {
    USHORT vendor = 0, product = 0;
    const bool got = cfg.backend->GetAttributes (probe, vendor, product);
    cfg.backend->Close (probe);
    supported = got && (vendor == OV_HID_VENDOR_SONY || vendor == OV_HID_VENDOR_NINTENDO);
  }
  else
    supported = std::wcsstr (path, L"054c") != nullptr || std::wcsstr (path, L"057e") != nullptr;
  if (! supported)
    return;

  // Paths are compared without the record locks, which works because device_path is written before
  // the record is published and not changed afterwards.
  OV_HID_Device* found = nullptr;
  const size_t n = m_devices.size ();
  for (size_t i = 0; i < n && found == nullptr; ++i)
    if (_wcsicmp (m_devices [i].device_path, path) == 0)
      found = &m_devices [i];
  if (found == nullptr)
  {
    EnumerateDevices ();
    return;
  }

  {
    // An arrival for a record that still holds a handle means the old connection is over. Without
    // Stop, Start would keep the old handle and close the new one.
    std::lock_guard<std::recursive_mutex> g (found->lock);
    if (found->connected || _Valid (found->device_handle))
      found->Stop ();
  }
  const HANDLE h = cfg.backend->Open (path);
  if (! _Valid (h))
  {
    EnumerateDevices ();
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> g (found->lock);
    found->bluetooth = OV_HID_IsBluetoothPath (path);
  }
  found->Start (h);
}

void OV_HID_Bridge::OnDeviceRemoval (const wchar_t* path)
{
  // The record stays for the pad's return; its reader ends with the pad.
  const size_t n = m_devices.size ();
  for (size_t i = 0; i < n; ++i)
    if (_wcsicmp (m_devices [i].device_path, path) == 0)
    {
      // Stop comes first: it marks the pad disconnected and moves a handle in use to
      // close_after_read. _EndReader then blocks the listener until the thread is gone, and the
      // next Start creates a new one.
      m_devices [i].Stop ();
      _EndReader (m_devices [i], cfg.backend);
      return;
    }
}

void OV_HID_Bridge::OnSuspend (void)
{
  const size_t n = m_devices.size ();
  for (size_t i = 0; i < n; ++i)
  {
    OV_HID_Device& rec = m_devices [i];
    PowerOffBluetoothPad (rec);
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    rec.last_active_ms = cfg.sinks.now_ms ();
  }
  // PowerOff is null when the system library was not loaded or has no such entry.
  if (cfg.system.PowerOff != nullptr)
    for (DWORD slot = 0; slot < OV_XINPUT_SLOTS; ++slot)
      cfg.system.PowerOff (slot);
}

void OV_HID_Bridge::OnResume (void)
{
  const size_t n = m_devices.size ();
  for (size_t i = 0; i < n; ++i)
  {
    OV_HID_Device& rec = m_devices [i];
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    // Stamped anew so that the time spent asleep does not count as time since the last activity.
    rec.last_active_ms = cfg.sinks.now_ms ();
  }
}

// The window is created, pumped and destroyed on this one thread, as Windows requires. cls lives
// until the end because the class is unregistered by the same name.
void OV_HID_Bridge::_ListenerLoop (void)
{
  const std::wstring cls = ListenerClassName ();
  const HINSTANCE    instance = GetModuleHandleW (nullptr);

  WNDCLASSEXW wc   = { };
  wc.cbSize        = sizeof (wc);
  wc.lpfnWndProc   = _ListenerWndProc;
  wc.hInstance     = instance;
  wc.lpszClassName = cls.c_str ();
  static_assert (sizeof (WNDCLASSEXW) == (sizeof (void*) == 8 ? 80 : 48));
  if (RegisterClassExW (&wc) == 0)
  {
    LOG_ERROR << "[Padrix] The listener window class could not be registered (" << GetLastError () << ")";
    return;
  }

  HWND hwnd = CreateWindowExW (0, cls.c_str (), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (hwnd == nullptr)
  {
    UnregisterClassW (cls.c_str (), instance);
    return;
  }

  DEV_BROADCAST_DEVICEINTERFACE_W filter = { };
  filter.dbcc_size       = sizeof (filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid  = kHidInterfaceClass;
  // 12 bytes of header, 16 of GUID and 2 for the first name character make 30, padded to 32.
  static_assert (sizeof (DEV_BROADCAST_DEVICEINTERFACE_W) == 32);
  HDEVNOTIFY dev_notify = RegisterDeviceNotificationW (hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  HPOWERNOTIFY power_notify = RegisterPowerSettingNotification (hwnd, &kDisplayStatusSetting, DEVICE_NOTIFY_WINDOW_HANDLE);

  // Message-only windows get no broadcasts; suspend and resume come through this
  // registration (Windows 8 and later).
  using RegisterSuspendResume_pfn   = HPOWERNOTIFY (WINAPI*) (HANDLE, DWORD);
  using UnregisterSuspendResume_pfn = BOOL (WINAPI*) (HPOWERNOTIFY);
  // Looked up at run time, since an import missing from an older user32 would keep the whole
  // library from loading. With null, suspend and resume are simply not followed.
  HMODULE user32 = GetModuleHandleW (L"user32.dll");
  auto reg   = reinterpret_cast<RegisterSuspendResume_pfn>   (reinterpret_cast<void*> (GetProcAddress (user32, "RegisterSuspendResumeNotification")));
  auto unreg = reinterpret_cast<UnregisterSuspendResume_pfn> (reinterpret_cast<void*> (GetProcAddress (user32, "UnregisterSuspendResumeNotification")));
  HPOWERNOTIFY suspend_notify = reg != nullptr ? reg (hwnd, DEVICE_NOTIFY_WINDOW_HANDLE) : nullptr;

  m_listener_window.store (hwnd);
  for (;;)
  {
    const DWORD w = MsgWaitForMultipleObjects (1, &m_listener_quit, FALSE, INFINITE, kListenerWakeMask);
    if (w != WAIT_OBJECT_0 + 1)
      break;  // quit, or a failed wait
    MSG msg;
    // Empties the queue before waiting again: the wait above wakes for new input, not for messages
    // an earlier peek has already seen and left.
    while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD))
    {
      TranslateMessage (&msg);
      DispatchMessageW (&msg);
    }
  }

  // The window pointer is withdrawn before the window goes. Registrations end before the window
  // they notify, and the class last, as it cannot be unregistered while a window of it exists.
  m_listener_window.store (nullptr);
  if (suspend_notify != nullptr && unreg != nullptr) unreg (suspend_notify);
  if (power_notify != nullptr) UnregisterPowerSettingNotification (power_notify);
  if (dev_notify   != nullptr) UnregisterDeviceNotification (dev_notify);
  DestroyWindow (hwnd);
  UnregisterClassW (cls.c_str (), instance);
}
