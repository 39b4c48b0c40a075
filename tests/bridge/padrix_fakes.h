// Test doubles for Padrix: scripted pads behind a fake device back end, scripted system
// entries, recording sinks, and report builders per pad family and form.
#pragma once

#include "padrix_bridge.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace padrix_test
{
  // ---- reports ------------------------------------------------------------------------

  // CRC-32 (reflected, 0xEDB88320) as Bluetooth reports carry it.
  uint32_t Crc32 (const uint8_t* data, size_t n, uint32_t crc = 0);

  enum class form_e { DualSenseUSB, DualSenseBTFull, DualSenseBTShort, DualShock4USB, DualShock4BTFull, DualShock4BTShort };

  struct ps_fields_s
  {
    uint8_t lx = 128, ly = 128, rx = 128, ry = 128, lt = 0, rt = 0;
    uint8_t b1 = 0x08, b2 = 0, b3 = 0;  // hat released
    bool    live = true;                 // the ignore field is non-zero
  };

  // A report at its real length (USB 64, Bluetooth full 78 with CRC, short 10).
  std::vector<uint8_t> BuildPS (form_e form, const ps_fields_s& f);
  std::vector<uint8_t> BuildSwitch (uint8_t b3, uint8_t b4, uint8_t b5);
  padrix_reader_e ReaderOf (form_e form);

  // ---- device back end ----------------------------------------------------------------

  struct fake_pad_s
  {
    std::wstring path;
    USHORT vendor = 0, product = 0;
    padrix_hid_caps_s caps { 64, 32, 41 };
    DWORD detail_size = 100;
    bool  openable = true;
    std::wstring serial = L"a1b2c3d4e5f6";
    // Scripted reads: a report, or an error code when error != 0.
    struct item_s { std::vector<uint8_t> bytes; DWORD error = 0; };
    std::deque<item_s> script;
    // Counters.
    int reads_started = 0, reads_done = 0, opens = 0;
  };

  class FakeBackend : public OV_HID_Backend
  {
  public:
    // Adds a present pad; returns its path.
    fake_pad_s& AddPad (const std::wstring& path, USHORT vendor, USHORT product);
    void Remove (const std::wstring& path);  // reads of its handles fail with 1167
    void Push (const std::wstring& path, std::vector<uint8_t> bytes);
    void PushError (const std::wstring& path, DWORD error);
    // Waits until the pad's script is empty and its reader blocks again (or the deadline).
    bool WaitDrained (const std::wstring& path, int ms = 2000);
    int  ReadsStarted (const std::wstring& path);
    int  OpenHandles (void);
    bool list_fails = false;
    std::atomic<int> poll_frequency_calls { 0 };
    std::atomic<int> disconnects { 0 };
    std::atomic<bool> disconnect_ok { true };
    ULONGLONG last_disconnect = 0;

    bool   ListInterfaces (std::vector<padrix_hid_interface_s>& out) override;
    HANDLE Open (const wchar_t* path) override;
    void   Close (HANDLE h) override;
    bool   GetAttributes (HANDLE h, USHORT& vendor, USHORT& product) override;
    bool   GetCaps (HANDLE h, padrix_hid_caps_s& caps) override;
    bool   Read (HANDLE h, void* buffer, DWORD size, DWORD& error) override;
    void   CancelRead (HANDLE h, HANDLE thread) override;
    void   SetPollFrequency (HANDLE h, ULONG ms) override;
    bool   GetSerialNumber (HANDLE h, wchar_t* buffer, DWORD bytes) override;
    bool   DisconnectBluetooth (ULONGLONG address) override;

    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::unique_ptr<fake_pad_s>> pads;
    struct handle_s { fake_pad_s* pad; bool cancelled = false; bool open = true; bool blocked = false; };
    std::map<intptr_t, handle_s> handles;
    intptr_t next_handle = 0x100;
  private:
    fake_pad_s* _Find (const std::wstring& path);
  };

  // ---- system entries -----------------------------------------------------------------

  struct fake_system_s
  {
    DWORD state_result [4] = { ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED };
    XINPUT_STATE state [4] = { };
    DWORD caps_result [4] = { ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED };
    std::atomic<int> state_calls [4] = { };
    std::atomic<int> caps_calls [4] = { };
    std::atomic<int> power_off_calls [4] = { };
  };
  extern fake_system_s g_system;
  void ResetSystem (void);
  padrix_system_entries_s FakeEntries (bool withExtendedCaps = true, bool withStateEx = true);

  // ---- sinks --------------------------------------------------------------------------

  struct recorder_s
  {
    std::atomic<uint32_t> clock { 100000 };
    std::atomic<int> saver_starts { 0 }, saver_queries { 0 }, saver_ends { 0 };
    std::atomic<bool> saver_running { false };
    std::mutex lock;
    std::vector<std::vector<INPUT>> inputs;
    std::vector<std::pair<std::wstring, std::wstring>> notices;
    std::wstring foreground_image = L"C:\\Program Files\\Microsoft\\Edge\\msedge.exe";
    HWND foreground = reinterpret_cast<HWND> (0x1234);
    bool marker = false;
    std::atomic<int> framework_count { -1 };
    std::vector<std::pair<std::wstring, std::wstring>> Notices (void) { std::lock_guard<std::mutex> g (lock); return notices; }
    size_t InputCalls (void) { std::lock_guard<std::mutex> g (lock); return inputs.size (); }
  };
  padrix_sinks_s RecordingSinks (recorder_s& r);

  // A bridge over the fakes; Begin is not called (tests call what they need).
  struct rig_s
  {
    FakeBackend backend;
    recorder_s  rec;
    std::unique_ptr<OV_HID_Bridge> bridge;
    explicit rig_s (bool systemLoaded = true, padrix_system_entries_s entries = FakeEntries ());
    ~rig_s (void);
    // Waits until pad i has published at least n reports.
    bool WaitPublished (size_t i, uint32_t n, int ms = 2000);
    // Pushes a report to a pad and waits until its reader has published it.
    bool Feed (const std::wstring& path, size_t index, std::vector<uint8_t> report);
  };

  constexpr wchar_t kBtTag [] = L"{00001124-0000-1000-8000-00805f9b34fb}";
  std::wstring UsbPath (const wchar_t* tag);
  std::wstring BtPath  (const wchar_t* tag);
}
