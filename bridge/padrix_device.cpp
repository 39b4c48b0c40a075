// padrix_device: the pad record, its reader thread and the grow-only record list.
#include "padrix_bridge.h"

#include <cstring>

namespace
{
  bool _Valid (HANDLE h) { return reinterpret_cast<intptr_t> (h) > 0; }

  DWORD WINAPI _ReaderThreadProc (void* param)
  {
    OV_HID_Device* rec = static_cast<OV_HID_Device*> (param);
    OV_HID_NameThread (L"Padrix_HIDReader");
    rec->bridge->_ReaderLoop (*rec);
    return 0;
  }
}

void OV_HID_NameThread (const wchar_t* name)
{
  using SetThreadDescription_pfn = HRESULT (WINAPI*) (HANDLE, PCWSTR);
  static const auto fn = reinterpret_cast<SetThreadDescription_pfn> (
    reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"kernel32.dll"), "SetThreadDescription")));
  if (fn != nullptr)
    fn (GetCurrentThread (), name);
}

OV_HID_Device::OV_HID_Device (void) = default;

OV_HID_Device::~OV_HID_Device (void)
{
  // Buffers only: handles, events and the thread belong to the process's lifetime.
  feature_report.clear (); feature_report.shrink_to_fit ();
  output_report.clear ();  output_report.shrink_to_fit ();
  input_report.clear ();   input_report.shrink_to_fit ();
}

bool OV_HID_Device::IsConnected (void)
{
  std::lock_guard<std::recursive_mutex> g (lock);
  return connected;
}

HANDLE OV_HID_Device::Handle (void)
{
  std::lock_guard<std::recursive_mutex> g (lock);
  return device_handle;
}

bool OV_HID_Device::Start (HANDLE handle)
{
  std::unique_lock<std::recursive_mutex> g (lock);
  if (! _Valid (handle) && ! _Valid (device_handle))
    return false;
  if (! _Valid (device_handle))
    device_handle = handle;
  else if (_Valid (handle) && handle != device_handle && bridge != nullptr)
    bridge->cfg.backend->Close (handle);  // the record keeps the handle it holds

  last_active_ms = 0;
  connected      = true;
  state          = { };
  last_state     = { };
  verdict        = false;
  ++generation;

  if (reader_thread == nullptr)
  {
    StartReaderThread ();
    return connected;
  }
  if (quit_event  == nullptr) quit_event  = CreateEventW (nullptr, TRUE,  FALSE, nullptr);
  if (stop_event  == nullptr) stop_event  = CreateEventW (nullptr, FALSE, FALSE, nullptr);
  if (start_event == nullptr) start_event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
  if (run_event   != nullptr) SetEvent (run_event);
  SetEvent (start_event);
  return connected;
}

void OV_HID_Device::StartReaderThread (void)
{
  std::lock_guard<std::recursive_mutex> g (lock);
  if (quit_event  == nullptr) quit_event  = CreateEventW (nullptr, TRUE,  FALSE, nullptr);
  if (stop_event  == nullptr) stop_event  = CreateEventW (nullptr, FALSE, FALSE, nullptr);
  if (start_event == nullptr) start_event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
  if (run_event == nullptr)
  {
    run_event     = CreateEventW (nullptr, TRUE, TRUE, nullptr);
    reader_thread = CreateThread (nullptr, 0, _ReaderThreadProc, this, 0, nullptr);
  }
}

bool OV_HID_Device::Stop (void)
{
  bool was = false;
  {
    std::lock_guard<std::recursive_mutex> g (lock);
    was            = connected;
    state          = { };
    last_state     = { };
    connected      = false;
    last_active_ms = 0;
    last_input_ms  = 0;
    verdict        = false;
    ++generation;
    // A changed snapshot: a state export waiting for this pad stops waiting.
    publish_count.fetch_add (1, std::memory_order_release);

    if (_Valid (device_handle))
    {
      if (read_in_progress)
      {
        // The reader closes it when its read returns; closing under a blocked read
        // could hand the handle value to someone else while the read still uses it.
        close_after_read = device_handle;
        bridge->cfg.backend->CancelRead (device_handle, reader_thread);
      }
      else
        bridge->cfg.backend->Close (device_handle);
    }
    device_handle = INVALID_HANDLE_VALUE;

    if (reader_thread != nullptr && stop_event != nullptr)
    {
      ResetEvent (run_event);
      SetEvent (stop_event);
    }
  }
  if (bridge != nullptr)
  {
    { std::lock_guard<std::mutex> p (bridge->m_publish_lock); }
    bridge->m_publish_cv.notify_all ();
  }
  return was;
}

// ---- list -----------------------------------------------------------------------------

OV_HID_DeviceList::~OV_HID_DeviceList (void)
{
  for (auto& c : m_chunks)
    delete [] c.load ();
}

OV_HID_Device* OV_HID_DeviceList::Reserve (void)
{
  const size_t i = m_count.load (std::memory_order_relaxed);
  if (i >= kChunk * kChunks)
    return nullptr;
  std::atomic<OV_HID_Device*>& chunk = m_chunks [i / kChunk];
  if (chunk.load (std::memory_order_relaxed) == nullptr)
    chunk.store (new OV_HID_Device [kChunk], std::memory_order_release);
  return &chunk.load (std::memory_order_relaxed) [i % kChunk];
}

void OV_HID_DeviceList::ReleaseBuffers (void)
{
  const size_t n = size ();
  for (size_t i = 0; i < n; ++i)
  {
    OV_HID_Device& d = (*this) [i];
    std::vector<uint8_t> ().swap (d.feature_report);
    std::vector<uint8_t> ().swap (d.output_report);
    std::vector<uint8_t> ().swap (d.input_report);
  }
}

// ---- reader thread --------------------------------------------------------------------

void OV_HID_Bridge::_ReaderLoop (OV_HID_Device& rec)
{
  // A record that reads nothing must not spin: it waits for quit / stop / start only.
  const bool reads = rec.read_input != padrix_reader_e::Nothing;
  for (;;)
  {
    DWORD which;
    if (reads)
    {
      HANDLE hs [4] = { rec.run_event, rec.quit_event, rec.stop_event, rec.start_event };
      which = WaitForMultipleObjects (4, hs, FALSE, INFINITE) - WAIT_OBJECT_0;
    }
    else
    {
      HANDLE hs [3] = { rec.quit_event, rec.stop_event, rec.start_event };
      which = WaitForMultipleObjects (3, hs, FALSE, INFINITE) - WAIT_OBJECT_0 + 1;
    }

    switch (which)
    {
      case 0:
      {
        HANDLE h;
        {
          // A start event left over from an earlier Start can set run on a stopped
          // record: park again rather than spin on reads that cannot happen.  Start
          // sets run under this lock, so a real start is never lost here.
          std::lock_guard<std::recursive_mutex> g (rec.lock);
          h = rec.device_handle;
          if (! rec.connected || ! _Valid (h))
          {
            ResetEvent (rec.run_event);
            break;
          }
        }
        _SendPollFrequencyOnce (h);
        DWORD error = 0;
        const bool v = ReadReport (rec, error);
        Publish (rec, v);
        if (error != 0)
        {
          NotifyReadError (rec.read_input, error);
          // Do not hammer a failing pad; stop or quit end the pause at once.
          HANDLE hs [2] = { rec.quit_event, rec.stop_event };
          const DWORD w = WaitForMultipleObjects (2, hs, FALSE, OV_HID_READ_RETRY_MS);
          if (w == WAIT_OBJECT_0)
            return;
          if (w == WAIT_OBJECT_0 + 1)
            ResetEvent (rec.run_event);
        }
        else if (v && WaitForSingleObject (rec.run_event, 0) == WAIT_OBJECT_0)
          YieldProcessor ();
        break;
      }
      case 1:  return;
      case 2:  ResetEvent (rec.run_event); break;
      case 3:  SetEvent (rec.run_event);   break;
      default: return;  // a wait failure: the events are gone
    }
  }
}
