// padrix_bridge: Padrix's running state: the pads, their reader threads, the listener,
// slot arbitration, the input bookkeeping and the settings watcher.
//
//   OV_HID_Device ......... one pad (or a shadow record of a system-served slot)
//   OV_HID_DeviceList ..... grow-only chunked storage; records never move
//   OV_HID_Bridge ......... everything else; one per process in the shipped library
//
// Threads and what they own:
//   - a pad's reader thread is the only one that reads from its handle; after each read
//     it publishes a snapshot (state, verdict, last_active_ms, publish count) under the
//     record's lock and wakes the state exports that wait for it;
//   - the listener thread owns the message-only window (arrivals, removals, suspend);
//   - the settings watcher follows the Input key;
//   - host threads run the slot exports: they never read a pad, they wait (bounded)
//     for fresh snapshots and choose among them.
// Record consistency: handle, connected, generation, the snapshot and both stamps are
// guarded by the record's lock.  A read or a bookkeeping pass that started under one
// generation writes nothing back once Stop (or Start) has moved it on.
#pragma once

#include "padrix_decode.h"
#include "padrix_platform.h"
#include "padrix_rules.h"
#include "padrix_xinput.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct OV_HID_Bridge;

constexpr size_t OV_HID_PATH_CHARS          = 260;
constexpr DWORD  OV_HID_DETAIL_BUFFER_BYTES = 524;
constexpr DWORD  OV_HID_STATE_WAIT_MS       = 20;   // bound of one state export's wait for fresh reports
constexpr DWORD  OV_HID_READ_RETRY_MS       = 100;  // pause after an unexpected read error
constexpr uint32_t OV_HID_WIN_BONUS_MS      = 75;   // added to the winner of XInputGetState

// The inputs of the bookkeeping that the reader (or a shadow slot) works on outside the
// record's lock, then merges back.
struct padrix_track_s
{
  XINPUT_STATE state            = { };
  XINPUT_STATE last_state       = { };
  uint32_t     last_active_ms   = 0;
  uint32_t     last_input_ms    = 0;
  bool         power_chord_held = false;
  bool         power_chord_seen = false;  // first chord stage ran (its first value is set)
};

struct OV_HID_Device
{
  OV_HID_Device (void);
  ~OV_HID_Device (void);
  OV_HID_Device (const OV_HID_Device&) = delete;
  OV_HID_Device& operator= (const OV_HID_Device&) = delete;

  // Takes handle if the record holds none; restarts or creates the reader thread.
  // Returns connected after the call.
  bool Start (HANDLE handle);
  // Parks the reader, cancels a blocked read, closes the handle once no read uses it.
  // Returns connected before the call.
  bool Stop (void);
  void StartReaderThread (void);

  bool IsConnected (void);
  HANDLE Handle (void);

  wchar_t         device_path [OV_HID_PATH_CHARS] = { };
  HANDLE          device_handle = INVALID_HANDLE_VALUE;
  HANDLE          reader_thread = nullptr;
  HANDLE          run_event     = nullptr;  // manual-reset: while set the reader reads
  HANDLE          stop_event    = nullptr;  // auto-reset
  HANDLE          start_event   = nullptr;  // auto-reset
  HANDLE          quit_event    = nullptr;  // manual-reset: ends the reader thread
  bool            connected     = false;
  bool            bluetooth     = false;
  uint16_t        vendor_id     = 0;
  uint16_t        product_id    = 0;
  XINPUT_STATE    state         = { };      // as published after the last report
  XINPUT_STATE    last_state    = { };
  uint32_t        last_active_ms = 0;       // 0 = not yet stamped
  uint32_t        last_input_ms  = 0;
  std::vector<uint8_t> input_report, output_report, feature_report;
  padrix_reader_e read_input    = padrix_reader_e::Nothing;

  // Consistency (see the file comment).
  std::recursive_mutex lock;
  uint32_t        generation       = 0;
  bool            read_in_progress = false;
  HANDLE          close_after_read = INVALID_HANDLE_VALUE;  // handle Stop could not close during a read
  bool            verdict          = false;                  // of the last published report
  std::atomic<uint32_t> publish_count { 0 };  // each report published, and each Stop
  bool            power_chord_held = false;
  bool            power_chord_seen = false;

  OV_HID_Bridge*  bridge = nullptr;
};

class OV_HID_DeviceList
{
public:
  static constexpr size_t kChunk  = 16;
  static constexpr size_t kChunks = 64;

  OV_HID_DeviceList (void) = default;
  ~OV_HID_DeviceList (void);

  // Records published so far; each one below this count is complete.
  size_t size (void) const { return m_count.load (std::memory_order_acquire); }
  OV_HID_Device& operator[] (size_t i) { return m_chunks [i / kChunk].load (std::memory_order_acquire) [i % kChunk]; }
  // A new record to fill; it becomes visible on Publish.  Null when the list is full.
  // Only one thread appends at a time (the bridge's enumeration lock).
  OV_HID_Device* Reserve (void);
  void Publish (void) { m_count.fetch_add (1, std::memory_order_release); }
  void ReleaseBuffers (void);

private:
  std::atomic<OV_HID_Device*> m_chunks [kChunks] = { };
  std::atomic<size_t>         m_count { 0 };
};

struct padrix_bridge_config_s
{
  OV_HID_Backend*         backend = nullptr;   // not owned
  padrix_system_entries_s system;              // null entries: the system library lacks them
  bool                    system_loaded = false;  // false: no HID pads, no listener
  padrix_sinks_s          sinks;
  std::wstring            settings_key = OV_HID_INPUT_SETTINGS_KEY;
};

struct OV_HID_Bridge
{
  explicit OV_HID_Bridge (padrix_bridge_config_s config);
  // Ends every thread (the shipped library never does; the process ends them).
  ~OV_HID_Bridge (void);

  // The load step's part: first enumeration (starts the listener) when the system
  // library loaded, then the settings watcher.
  void Begin (void);
  // Exit-time release without stopping threads: report buffers, the settings event.
  void ReleaseAtExit (void);
  // Ends every thread this bridge started and waits for them.
  void Shutdown (void);

  // Discovery (padrix_discovery.cpp).
  void EnumerateDevices (void);
  void OnDeviceArrival (const wchar_t* path);
  void OnDeviceRemoval (const wchar_t* path);
  void OnSuspend (void);
  void OnResume (void);
  HWND ListenerWindow (void) const { return m_listener_window.load (); }
  std::wstring ListenerClassName (void) const;

  // Slot exports (padrix_slots.cpp).
  DWORD GetState          (DWORD index, XINPUT_STATE* out);
  DWORD GetStateEx        (DWORD index, OV_XINPUT_STATE_EX* out);
  DWORD GetCapabilities   (DWORD index, DWORD flags, XINPUT_CAPABILITIES* out);
  DWORD GetCapabilitiesEx (DWORD value, DWORD index, DWORD flags, OV_XINPUT_CAPABILITIES_EX* out);
  bool  HasPlayStationDevices (void);
  uint32_t RealSlotFlag (DWORD index) const { return m_real_slot_flags [index].load (); }

  // Reading and bookkeeping (padrix_input.cpp).
  // One read of a pad by its reader thread; the verdict, and the error of a failed read.
  bool ReadReport (OV_HID_Device& rec, DWORD& error);
  bool ProcessChordsAndIdle (OV_HID_Device& rec, padrix_track_s& t, bool active, bool& verdict);
  bool PowerOffBluetoothPad (OV_HID_Device& rec);
  void GamepadToKeyboard (const padrix_track_s& t);
  void NotifyReadError (padrix_reader_e reader, DWORD error);
  void Publish (OV_HID_Device& rec, bool verdict);

  // Settings (padrix_settings.cpp).
  padrix_settings_s Settings (void) const;
  void StartSettingsWatcher (void);

  size_t DeviceCount (void) { return m_devices.size (); }
  OV_HID_Device& Device (size_t i) { return m_devices [i]; }

  padrix_bridge_config_s cfg;

  // -- internal -----------------------------------------------------------------------
  void _ReaderLoop (OV_HID_Device& rec);
  void _ListenerLoop (void);
  void _SettingsLoop (void);
  void _ReadSettings (HKEY key, bool writeMissing, bool& armed);
  bool _ArmSettingsNotify (HKEY key);
  DWORD _ServeFromPads (XINPUT_STATE& out, bool winBonus);
  // Runs the bookkeeping on a copy of rec taken under its lock and merges the result back
  // while rec's generation is still generation.  incoming replaces the gamepad part of the
  // state (wholeState: the packet number too).  Returns the reader's result.
  bool _Bookkeep (OV_HID_Device& rec, uint32_t generation, const XINPUT_STATE& incoming, bool wholeState,
                  bool active, bool ignored);
  bool _AddDevice (const wchar_t* path, HANDLE h, uint16_t vendor, uint16_t product, const padrix_hid_caps_s& caps);
  void _SendPollFrequencyOnce (HANDLE h);
  uint32_t _LeadingSlots (void) const;
  OV_HID_Device* _CapabilitiesPad (DWORD index, uint32_t leading);

  OV_HID_DeviceList m_devices;
  std::mutex        m_enumerate_lock;
  std::atomic<bool> m_listener_started { false };
  HANDLE            m_listener_thread = nullptr;
  HANDLE            m_listener_quit   = nullptr;
  std::atomic<HWND> m_listener_window { nullptr };
  std::atomic<bool> m_poll_frequency_sent { false };
  std::atomic<uint32_t> m_real_slot_flags [OV_XINPUT_SLOTS] = { 1, 1, 1, 1 };

  // Snapshots: every publication notifies, the state exports wait on it.
  std::mutex              m_publish_lock;
  std::condition_variable m_publish_cv;

  // Shadow records of system-served slots, per state export.
  struct shadow_table_s
  {
    OV_HID_Device records [OV_XINPUT_SLOTS];
    std::atomic<uint32_t> last_packet [OV_XINPUT_SLOTS] = { };
  };
  shadow_table_s m_shadow_state, m_shadow_state_ex;
  void _ShadowPath (shadow_table_s& table, DWORD index, const XINPUT_STATE& out);

  std::atomic<uint32_t> m_last_chord_ms { 0 };
  std::once_flag        m_notice_once [static_cast<size_t> (padrix_reader_e::Count)];

  // Pad-to-keys.
  std::mutex m_keys_lock;
  bool       m_keys_marker_checked = false;
  bool       m_keys_marker_present = false;
  uint32_t   m_keys_last_call_ms   = 0;
  bool       m_keys_called         = false;
  HWND       m_keys_last_foreground = nullptr;
  bool       m_keys_target_foreground = false;

  // Settings.
  std::atomic<uint32_t> m_set_power_chord { 1 }, m_set_saver_chord { 0 }, m_set_idle_seconds { 450 },
                        m_set_enable_in_apps { 1 }, m_set_deactivate_saver { 1 };
  HANDLE m_settings_thread = nullptr;
  HANDLE m_settings_quit   = nullptr;
  std::atomic<HANDLE> m_settings_changed_event { nullptr };
  std::atomic<uint32_t> m_settings_reads { 0 };  // completed reads of the key (tests wait on it)
};

// Names the calling thread for debuggers (SetThreadDescription, Windows 10+, looked up).
void OV_HID_NameThread (const wchar_t* name);
