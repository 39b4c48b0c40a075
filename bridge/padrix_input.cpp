// padrix_input: reading a pad, and the bookkeeping after every report: chords, packet
// numbers and activity stamps, screen-saver dismissal, pad-to-keys, idle power-off.
#include "padrix_bridge.h"

#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

namespace
{
  // The signed comparison rejects both null and INVALID_HANDLE_VALUE, which is -1, so one test
  // covers both ways a handle can be absent.
  bool _Valid (HANDLE h) { return reinterpret_cast<intptr_t> (h) > 0; }

  // Read errors that mean the pad or its handle is gone: the record stops, silently.
  bool _IsGoneError (DWORD e)
  {
    return e == ERROR_INVALID_HANDLE || e == ERROR_DEVICE_NOT_CONNECTED || e == ERROR_INVALID_USER_BUFFER;
  }

  // The caller must hold rec.lock, so that the six fields belong to the same moment. _Bookkeep
  // then works on this copy with the lock released.
  padrix_track_s _TrackOf (const OV_HID_Device& rec)
  {
    padrix_track_s t;
    t.state            = rec.state;
    t.last_state       = rec.last_state;
    t.last_active_ms   = rec.last_active_ms;
    t.last_input_ms    = rec.last_input_ms;
    t.power_chord_held = rec.power_chord_held;
    t.power_chord_seen = rec.power_chord_seen;
    return t;
  }
}

// Performs one blocking read and passes the result to _Bookkeep. rec.lock is taken only for short
// snapshots, not across the read, so other threads can still use or stop the record meanwhile.
// error becomes non-zero only for a failure on a still current record that is not a gone pad;
// every other false return leaves it 0.
bool OV_HID_Bridge::ReadReport (OV_HID_Device& rec, DWORD& error)
{
  error = 0;
  const padrix_reader_e reader = rec.read_input;
  if (reader == padrix_reader_e::Nothing)
    return false;

  uint32_t generation;
  HANDLE   h;
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    if (! rec.connected || ! _Valid (rec.device_handle))
      return false;
    // Handle and generation are taken together. Comparing the generation again after the read
    // shows whether the result still belongs to this run of the record.
    generation = rec.generation;
    h          = rec.device_handle;
    rec.read_in_progress = true;
    // A stamp of 1 counts as already stamped, so the inactive branch of ProcessChordsAndIdle does
    // not give an untouched Switch pad the current time.
    if (reader == padrix_reader_e::SwitchProUSB && rec.state.dwPacketNumber == 0 &&
        rec.last_state.dwPacketNumber == 0 && rec.last_active_ms == 0)
      rec.last_active_ms = 1;
  }

  // Only this thread touches the report buffers while the process runs.
  uint8_t  switch_report [OV_HID_SWITCH_REPORT_BYTES];
  uint8_t* buffer = switch_report;
  DWORD    size   = sizeof (switch_report);
  if (reader != padrix_reader_e::SwitchProUSB)
  {
    buffer = rec.input_report.data ();
    size   = static_cast<DWORD> (rec.input_report.size ());
  }
  // An empty report buffer has no byte for the report id. The flag set above must be cleared here
  // too, because the normal reset after the read is not reached.
  if (size == 0)
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    rec.read_in_progress = false;
    return false;
  }
  // The record's buffer is reused and Read returns no byte count, so clearing it keeps bytes of
  // the previous report from being decoded as new.
  std::memset (buffer, 0, size);
  buffer [0] = OV_HID_ReportIdFor (reader);

  DWORD e = 0;
  const bool ok = cfg.backend->Read (h, buffer, size, e);

  bool current;
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    rec.read_in_progress = false;
    // A handle parked here while the read was running can be closed now that the read has
    // returned. Resetting the field prevents a second close.
    if (_Valid (rec.close_after_read))
    {
      cfg.backend->Close (rec.close_after_read);
      rec.close_after_read = INVALID_HANDLE_VALUE;
    }
    current = rec.generation == generation;
  }

  if (! ok)
  {
    if (! current)  // stopped or restarted meanwhile (a cancelled read): nothing to say
      return false;
    if (_IsGoneError (e))
    {
      // The lock was released after current was computed, so the generation is tested again;
      // otherwise a record restarted in between would be stopped.
      std::lock_guard<std::recursive_mutex> g (rec.lock);
      if (rec.generation == generation)
        rec.Stop ();
      return false;
    }
    error = e;
    return false;
  }
  if (! current)
    return false;

  WORD last_buttons;
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    last_buttons = rec.last_state.Gamepad.wButtons;
  }
  const padrix_decoded_s d = OV_HID_DecodeReport (reader, buffer, size, last_buttons);
  XINPUT_STATE incoming = { };
  incoming.Gamepad = d.pad;
  return _Bookkeep (rec, generation, incoming, false, d.active, d.ignored);
}

// Copies the record's tracking data, runs the rules on the copy without holding the lock, then
// writes it back only if the generation is unchanged. wholeState takes over the incoming packet
// number as well; without it the record goes on counting its own.
bool OV_HID_Bridge::_Bookkeep (OV_HID_Device& rec, uint32_t generation, const XINPUT_STATE& incoming,
                               bool wholeState, bool active, bool ignored)
{
  padrix_track_s t;
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    if (rec.generation != generation)
      return false;
    t = _TrackOf (rec);
  }
  // Tells the write-back which stamps this pass changed. If the pass starts with 1000 and the
  // winner's bonus makes the record 1075 meanwhile, an unchanged copy leaves 1075 in place.
  const padrix_track_s before = t;
  if (wholeState)
    t.state = incoming;
  else
    t.state.Gamepad = incoming.Gamepad;

  bool verdict = false;
  // An ignored report skips chords, stamps and the idle test and yields false, yet its gamepad
  // data is still written to rec.state.
  const bool ok = ignored ? false : ProcessChordsAndIdle (rec, t, active, verdict);

  std::lock_guard<std::recursive_mutex> g (rec.lock);
  if (rec.generation != generation)
    return false;
  rec.state      = t.state;
  rec.last_state = t.last_state;
  // Others move the stamps too (the winner's +75 ms, suspend and resume): keep theirs
  // unless this pass set its own.
  if (t.last_active_ms != before.last_active_ms) rec.last_active_ms = t.last_active_ms;
  if (t.last_input_ms  != before.last_input_ms)  rec.last_input_ms  = t.last_input_ms;
  rec.power_chord_held = t.power_chord_held;
  rec.power_chord_seen = t.power_chord_seen;
  return ok && verdict;
}

void OV_HID_Bridge::Publish (OV_HID_Device& rec, bool verdict)
{
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    rec.verdict = verdict;
    // _ServeFromPads notes this count and waits for it to differ, so it must move even when the
    // verdict is false.
    rec.publish_count.fetch_add (1, std::memory_order_release);
  }
  { std::lock_guard<std::mutex> p (m_publish_lock); }
  // The waiter tests the counts under m_publish_lock. Passing through that lock after the
  // increment means the waiter either sees the new count or is already blocked and gets this
  // wake-up; without it the wake-up could fall between its test and its sleep.
  m_publish_cv.notify_all ();
}

void OV_HID_Bridge::NotifyReadError (padrix_reader_e reader, DWORD error)
{
  const size_t k = static_cast<size_t> (reader);
  if (k >= std::size (m_notice_once))
    return;
  // One notice per reader kind for the life of the bridge; a second reader of the same
  // kind that fails while the box is open waits for it and shows nothing.
  std::call_once (m_notice_once [k], [&] {
    if (cfg.sinks.user_notice)
      cfg.sinks.user_notice (std::to_wstring (error).c_str (), OV_HID_ReaderCaption (reader));
  });
}

// Runs chords, then activity, then idle power-off, all on the copy t. False means that a chord
// acted or the pad was switched off, and the caller then discards the verdict.
bool OV_HID_Bridge::ProcessChordsAndIdle (OV_HID_Device& rec, padrix_track_s& t, bool active, bool& verdict)
{
  const padrix_settings_s s = Settings ();

  if (s.EnableControllersInApps != 0)
  {
    const uint32_t word       = OV_HID_ChordWord (t.state.Gamepad);
    const uint32_t power_mask = OV_HID_PowerChordMask (s.PowerOffChord);
    const bool     guide      = (word & OV_XINPUT_GAMEPAD_GUIDE) != 0;
    // The first report only records whether the chord is down. Since held then equals the present
    // state, no release can be detected on that report.
    if (! t.power_chord_seen)
    {
      t.power_chord_seen = true;
      t.power_chord_held = OV_HID_ChordMeets (power_mask, word);
    }
    // Hold guide, press and release the chord button: the pad goes off on the release.
    if (t.power_chord_held && ! OV_HID_ChordMeets (power_mask, word) && guide)
    {
      t.power_chord_held = false;
      // With the default code 1, guide+Y followed by guide alone arrives here. If the pad cannot
      // be switched off, for example because it is not Bluetooth, the report continues as ordinary
      // input.
      if (PowerOffBluetoothPad (rec))
      {
        m_last_chord_ms.store (cfg.sinks.now_ms ());
        return false;
      }
    }
    t.power_chord_held = OV_HID_ChordMeets (power_mask, word);

    if (OV_HID_ChordMeets (OV_HID_ScreenSaverChordMask (s.ScreenSaverChord), word) && guide)
    {
      if (cfg.sinks.start_screen_saver)
        cfg.sinks.start_screen_saver ();
      m_last_chord_ms.store (cfg.sinks.now_ms ());
      return false;
    }
  }

  const uint32_t now = cfg.sinks.now_ms ();

  if (! active)
  {
    // Zero means never stamped. Stamping the first inactive report starts the idle countdown
    // there, so an untouched pad gets the full span.
    if (t.last_active_ms == 0)
      t.last_active_ms = t.last_input_ms = now;
    verdict = false;
  }
  else if (OV_HID_SameGamepad (t.state.Gamepad, t.last_state.Gamepad))
    verdict = true;
  else
  {
    if (OV_HID_IsSignificantChange (t.state.Gamepad, t.last_state.Gamepad))
    {
      // Must run before last_state is overwritten below, because it finds newly pressed buttons by
      // comparing the two states.
      GamepadToKeyboard (t);
      // Guide held now or just released neither ends the screen saver nor stamps activity, so
      // letting go of a chord does not undo it.
      const WORD guide_now_or_before = (t.state.Gamepad.wButtons | t.last_state.Gamepad.wButtons) & OV_XINPUT_GAMEPAD_GUIDE;
      if (guide_now_or_before == 0)
      {
        // After a chord at 1000 ms, input at 1250 still leaves the screen saver running; 1251 is
        // the first time that can end it.
        if (OV_HID_TimeAfter (now, m_last_chord_ms.load () + OV_HID_CHORD_QUIET_MS) && s.GamepadsDeactivateScreenSaver != 0 &&
            cfg.sinks.screen_saver_running && cfg.sinks.screen_saver_running () && cfg.sinks.end_screen_saver)
          cfg.sinks.end_screen_saver ();
        t.last_active_ms = t.last_input_ms = now;
      }
    }
    t.last_state = t.state;
    // Small changes reach this point too: they advance the packet number without stamping
    // activity.
    ++t.state.dwPacketNumber;
    verdict = true;
  }

  // Idle stage: only connected Bluetooth pads that have been stamped.
  const uint32_t span = OV_HID_IdleSpanMs (s.SecondsBeforeIdlePowerOff);
  bool connected_bt;
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    connected_bt = rec.connected && rec.bluetooth;
  }
  if (! connected_bt || t.last_active_ms == 0 || span == 0)
    return true;
  // Both stamps must be older than the span. A stamp that the winner's bonus moved ahead of now
  // gives a negative age and counts as recent.
  if (! OV_HID_OlderThan (now, t.last_active_ms, span) || ! OV_HID_OlderThan (now, t.last_input_ms, span))
    return true;

  // Idle.  While the framework is injected anywhere no pad goes off; the stamp is put
  // just outside the window so the question is asked again on the next report.
  if (cfg.sinks.injected_process_count && cfg.sinks.injected_process_count () > 0)
  {
    t.last_input_ms = now - span - 1;
    return true;
  }
  // A count of -1, meaning unavailable, does not keep the pad on. If the power-off fails, the
  // report stays valid and the next one tries again.
  return ! PowerOffBluetoothPad (rec);
}

// Reads the address under the lock but releases it before asking the radios. The record is stopped
// only once a disconnect succeeded.
bool OV_HID_Bridge::PowerOffBluetoothPad (OV_HID_Device& rec)
{
  ULONGLONG address = 0;
  {
    std::lock_guard<std::recursive_mutex> g (rec.lock);
    if (! rec.bluetooth || ! rec.connected || ! _Valid (rec.device_handle))
      return false;
    wchar_t serial [32] = { };  // 64 bytes
    if (cfg.backend->GetSerialNumber (rec.device_handle, serial, sizeof (serial)))
    {
      // wcstoull needs a terminator even if the serial number fills the whole buffer.
      serial [31] = L'\0';
      address = std::wcstoull (serial, nullptr, 16);
    }
  }
  if (! cfg.backend->DisconnectBluetooth (address))
    return false;
  rec.Stop ();
  return true;
}

// The m_keys_ fields are shared by all pads of the bridge, so m_keys_lock covers the whole call.
void OV_HID_Bridge::GamepadToKeyboard (const padrix_track_s& t)
{
  std::lock_guard<std::mutex> g (m_keys_lock);
  if (! m_keys_marker_checked)
  {
    m_keys_marker_checked = true;
    m_keys_marker_present = cfg.sinks.file_exists && cfg.sinks.file_exists (L"Orvane.internal");
  }
  if (! m_keys_marker_present)
    return;

  const uint32_t now  = cfg.sinks.now_ms ();
  const uint32_t prev = m_keys_last_call_ms;
  const bool     first = ! m_keys_called;
  m_keys_called       = true;
  m_keys_last_call_ms = now;  // every call moves it, also one that returns below
  // After a call at 1000, calls at 1040 and 1080 both return, since 1080 is measured from 1040.
  if (! first && static_cast<int32_t> (now - prev) < static_cast<int32_t> (OV_HID_KEYS_MIN_INTERVAL_MS))
    return;

  const HWND fg = cfg.sinks.foreground_window ? cfg.sinks.foreground_window () : nullptr;
  // The image path is looked up only when the foreground window changes; otherwise the earlier
  // answer is reused.
  if (fg != m_keys_last_foreground)
  {
    m_keys_last_foreground   = fg;
    m_keys_target_foreground = false;
    if (fg != nullptr && cfg.sinks.window_image_path)
      m_keys_target_foreground = OV_HID_IsKeysTargetImage (cfg.sinks.window_image_path (fg).c_str ());
  }
  if (! m_keys_target_foreground)
    return;
  if (cfg.sinks.set_focus)
    cfg.sinks.set_focus (fg);
  if (OV_HID_SameGamepad (t.state.Gamepad, t.last_state.Gamepad))
    return;

  std::vector<INPUT> inputs =
    OV_HID_KeyInputsForChange (t.state.Gamepad.wButtons, t.last_state.Gamepad.wButtons, cfg.sinks.map_vk_to_scan);
  if (! inputs.empty () && cfg.sinks.send_input)
    cfg.sinks.send_input (inputs);
}
