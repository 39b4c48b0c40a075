// padrix_slots: which slot the system library serves and which the HID pads serve.
//
// The system library comes first.  A slot it reports empty (1167) is served by the
// most recently active HID pad; while its flag is clear the system library is not asked
// for that slot again until the next HID arrival.
#include "padrix_bridge.h"

#include <chrono>
#include <cstring>
#include <iterator>

namespace
{
  // Capability ranges the decoders can produce (XInput reads them as resolution masks).
  constexpr WORD  kCapsButtons = 0xF7FF;   // d-pad, start/back, thumbs, shoulders, guide, A B X Y
  constexpr BYTE  kCapsTrigger = 0xFF;
  constexpr SHORT kCapsStick   = static_cast<SHORT> (0xFFFF);

  void _FillCapabilities (XINPUT_CAPABILITIES& caps, padrix_reader_e reader)
  {
    caps = { };
    caps.Type    = XINPUT_DEVTYPE_GAMEPAD;
    caps.SubType = XINPUT_DEVSUBTYPE_GAMEPAD;
    caps.Flags   = 0;
    if (reader == padrix_reader_e::Nothing)
      return;
    caps.Gamepad.wButtons      = kCapsButtons;
    caps.Gamepad.bLeftTrigger  = kCapsTrigger;
    caps.Gamepad.bRightTrigger = kCapsTrigger;
    if (reader != padrix_reader_e::SwitchProUSB)  // its sticks are not decoded
    {
      caps.Gamepad.sThumbLX = caps.Gamepad.sThumbLY = kCapsStick;
      caps.Gamepad.sThumbRX = caps.Gamepad.sThumbRY = kCapsStick;
    }
  }
}

uint32_t OV_HID_Bridge::_LeadingSlots (void) const
{
  uint32_t c = 0;
  while (c < OV_XINPUT_SLOTS && m_real_slot_flags [c].load () != 0)
    ++c;
  return c;
}

void OV_HID_Bridge::_SendPollFrequencyOnce (HANDLE h)
{
  if (! m_poll_frequency_sent.exchange (true))
    cfg.backend->SetPollFrequency (h, 0);
}

// The pad the capabilities exports report for index: with k connected pads, the first
// one in the slots c .. c + k - 1; null elsewhere.
OV_HID_Device* OV_HID_Bridge::_CapabilitiesPad (DWORD index, uint32_t c)
{
  uint32_t k = 0;
  OV_HID_Device* first = nullptr;
  const size_t n = m_devices.size ();
  for (size_t i = 0; i < n; ++i)
    if (m_devices [i].IsConnected ())
    {
      if (first == nullptr)
        first = &m_devices [i];
      ++k;
    }
  return (first != nullptr && index < c + k) ? first : nullptr;
}

bool OV_HID_Bridge::HasPlayStationDevices (void)
{
  const size_t n = m_devices.size ();
  for (size_t i = 0; i < n; ++i)
    if (m_devices [i].IsConnected ())
      return true;
  return false;
}

DWORD OV_HID_Bridge::_ServeFromPads (XINPUT_STATE& out, bool winBonus)
{
  out = { };
  const size_t n = m_devices.size ();

  // Each connected pad with a real reader should publish the report after this call
  // began; wait for that, but never longer than the bound (a silent pad).
  struct pending_s { OV_HID_Device* rec; uint32_t count; };
  pending_s  pending_small [16];
  std::vector<pending_s> pending_big;
  pending_s* pending = pending_small;
  size_t     waiting = 0;
  if (n > std::size (pending_small))
  {
    pending_big.resize (n);
    pending = pending_big.data ();
  }

  bool any_connected = false;
  for (size_t i = 0; i < n; ++i)
  {
    OV_HID_Device& rec = m_devices [i];
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    if (! rec.connected)
      continue;
    any_connected = true;
    if (rec.read_input != padrix_reader_e::Nothing)
      pending [waiting++] = { &rec, rec.publish_count.load (std::memory_order_acquire) };
  }
  if (! any_connected)
    return ERROR_DEVICE_NOT_CONNECTED;

  if (waiting != 0)
  {
    auto fresh = [&] {
      for (size_t k = 0; k < waiting; ++k)
        if (pending [k].rec->publish_count.load (std::memory_order_acquire) == pending [k].count)
          return false;
      return true;
    };
    std::unique_lock<std::mutex> lk (m_publish_lock);
    m_publish_cv.wait_for (lk, std::chrono::milliseconds (OV_HID_STATE_WAIT_MS), fresh);
  }

  // The most recently active candidate wins; a tie keeps the earlier record.
  OV_HID_Device* choice      = nullptr;
  uint32_t       choice_time = 0;
  for (size_t i = 0; i < n; ++i)
  {
    OV_HID_Device& rec = m_devices [i];
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    if (! rec.connected || ! rec.verdict)
      continue;
    if (choice == nullptr || OV_HID_TimeAfter (rec.last_active_ms, choice_time))
    {
      choice      = &rec;
      choice_time = rec.last_active_ms;
      out         = rec.state;
    }
  }
  if (choice != nullptr && winBonus)
  {
    std::lock_guard<std::recursive_mutex> g (choice->lock);
    choice->last_active_ms += OV_HID_WIN_BONUS_MS;
  }
  return ERROR_SUCCESS;
}

void OV_HID_Bridge::_ShadowPath (shadow_table_s& table, DWORD index, const XINPUT_STATE& out)
{
  OV_HID_Device& rec = table.records [index];
  const uint32_t before = table.last_packet [index].exchange (out.dwPacketNumber);
  uint32_t generation;
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    generation = rec.generation;
  }
  _Bookkeep (rec, generation, out, true, before != out.dwPacketNumber, false);
}

DWORD OV_HID_Bridge::GetState (DWORD index, XINPUT_STATE* out)
{
  if (index >= OV_XINPUT_SLOTS || out == nullptr)
    return ERROR_BAD_ARGUMENTS;

  OV_XINPUT_STATE_EX local = { };
  DWORD result = ERROR_DEVICE_NOT_CONNECTED;
  if (m_real_slot_flags [index].load () != 0 && cfg.system.GetStateEx != nullptr)
  {
    result = cfg.system.GetStateEx (index, &local);
    if (result == ERROR_DEVICE_NOT_CONNECTED)
      m_real_slot_flags [index].store (0);
    else
      std::memcpy (out, &local.state, sizeof (XINPUT_STATE));
  }
  const uint32_t c = _LeadingSlots ();

  if (result == ERROR_DEVICE_NOT_CONNECTED)
  {
    if (index >= c)
      return _ServeFromPads (*out, true);
    *out = { };  // no system entry: the slot stays the system's, and is empty
    return result;
  }
  _ShadowPath (m_shadow_state, index, *out);
  return result;
}

DWORD OV_HID_Bridge::GetStateEx (DWORD index, OV_XINPUT_STATE_EX* out)
{
  if (index >= OV_XINPUT_SLOTS || out == nullptr)
    return ERROR_BAD_ARGUMENTS;

  OV_XINPUT_STATE_EX local = { };
  DWORD result = ERROR_DEVICE_NOT_CONNECTED;
  if (m_real_slot_flags [index].load () != 0 && cfg.system.GetStateEx != nullptr)
  {
    result = cfg.system.GetStateEx (index, &local);
    if (result == ERROR_DEVICE_NOT_CONNECTED)
      m_real_slot_flags [index].store (0);
    else
      *out = local;
  }
  const uint32_t c = _LeadingSlots ();

  if (result == ERROR_DEVICE_NOT_CONNECTED)
  {
    *out = { };
    if (index >= c)
      return _ServeFromPads (out->state, false);
    return result;
  }
  _ShadowPath (m_shadow_state_ex, index, out->state);
  return result;
}

DWORD OV_HID_Bridge::GetCapabilities (DWORD index, DWORD flags, XINPUT_CAPABILITIES* out)
{
  if (index >= OV_XINPUT_SLOTS || out == nullptr)
    return ERROR_BAD_ARGUMENTS;

  DWORD result = ERROR_DEVICE_NOT_CONNECTED;
  if (m_real_slot_flags [index].load () != 0 && cfg.system.GetCapabilities != nullptr)
  {
    result = cfg.system.GetCapabilities (index, flags, out);
    if (result == ERROR_DEVICE_NOT_CONNECTED)
      m_real_slot_flags [index].store (0);
  }
  const uint32_t c = _LeadingSlots ();
  if (result != ERROR_DEVICE_NOT_CONNECTED || index < c)
    return result;

  OV_HID_Device* first = _CapabilitiesPad (index, c);
  if (first == nullptr)
    return ERROR_DEVICE_NOT_CONNECTED;
  _FillCapabilities (*out, first->read_input);
  return ERROR_SUCCESS;
}

DWORD OV_HID_Bridge::GetCapabilitiesEx (DWORD value, DWORD index, DWORD flags, OV_XINPUT_CAPABILITIES_EX* out)
{
  if (index >= OV_XINPUT_SLOTS || out == nullptr)
    return ERROR_BAD_ARGUMENTS;

  DWORD result = ERROR_DEVICE_NOT_CONNECTED;
  if (m_real_slot_flags [index].load () != 0 && cfg.system.GetCapabilitiesEx != nullptr)
  {
    result = cfg.system.GetCapabilitiesEx (value, index, flags, out);
    if (result == ERROR_DEVICE_NOT_CONNECTED)
      m_real_slot_flags [index].store (0);
  }
  const uint32_t c = _LeadingSlots ();
  if (result != ERROR_DEVICE_NOT_CONNECTED || index < c)
    return result;

  OV_HID_Device* first = _CapabilitiesPad (index, c);
  if (first == nullptr)
    return ERROR_DEVICE_NOT_CONNECTED;
  *out = { };
  _FillCapabilities (out->Capabilities, first->read_input);
  out->VendorId  = first->vendor_id;
  out->ProductId = first->product_id;
  return ERROR_SUCCESS;
}
