// padrix_platform: the seams between Padrix's logic and the machine.
//
//   OV_HID_Backend ........ HID / SetupAPI / Bluetooth device access (one per bridge)
//   padrix_sinks_s ........ clock, screen saver, input injection, foreground program,
//                           framework query, user notice, file test
//   OV_HID_Win32Backend / OV_HID_Win32Sinks: the real ones, used by the shipped library
//
// The shipped library fills them with the platform calls; tests fill them with scripted
// pads and recorders.  They are passed to the bridge when it is made and never swapped.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct padrix_hid_interface_s
{
  std::wstring path;         // the interface path (empty when the detail did not fit)
  DWORD        detail_size;  // bytes the interface detail data needs
};

struct padrix_hid_caps_s
{
  USHORT input_length   = 0;
  USHORT output_length  = 0;
  USHORT feature_length = 0;
};

class OV_HID_Backend
{
public:
  virtual ~OV_HID_Backend (void) = default;

  // Present HID interfaces in enumeration order; false when the device set cannot be had.
  virtual bool   ListInterfaces (std::vector<padrix_hid_interface_s>& out) = 0;
  // A read/write handle, shared read/write; any value not above 0 is no handle.
  virtual HANDLE Open  (const wchar_t* path) = 0;
  virtual void   Close (HANDLE h) = 0;
  virtual bool   GetAttributes (HANDLE h, USHORT& vendor, USHORT& product) = 0;
  virtual bool   GetCaps (HANDLE h, padrix_hid_caps_s& caps) = 0;
  // Blocks until the pad's next report fills buffer; on failure error is the system code.
  virtual bool   Read (HANDLE h, void* buffer, DWORD size, DWORD& error) = 0;
  // Makes a read blocked on h in thread return (the thread's synchronous I/O is cancelled).
  virtual void   CancelRead (HANDLE h, HANDLE thread) = 0;
  virtual void   SetPollFrequency (HANDLE h, ULONG ms) = 0;
  // The serial number string (the Bluetooth address in hex for a Bluetooth pad).
  virtual bool   GetSerialNumber (HANDLE h, wchar_t* buffer, DWORD bytes) = 0;
  // Asks each radio in turn to disconnect the device; true when one did.
  virtual bool   DisconnectBluetooth (ULONGLONG address) = 0;
};

struct padrix_sinks_s
{
  std::function<uint32_t ()>                               now_ms;              // timeGetTime
  std::function<void ()>                                   start_screen_saver;  // WM_SYSCOMMAND SC_SCREENSAVE to the desktop
  std::function<bool ()>                                   screen_saver_running;
  std::function<void ()>                                   end_screen_saver;    // ends every scrnsave.scr
  std::function<void (std::vector<INPUT>&)>                send_input;          // one SendInput
  std::function<UINT (UINT)>                               map_vk_to_scan;
  std::function<HWND ()>                                   foreground_window;
  std::function<std::wstring (HWND)>                       window_image_path;   // full image path of the window's process
  std::function<void (HWND)>                               set_focus;
  std::function<int ()>                                    injected_process_count;  // framework's count, -1 when unavailable
  std::function<bool (const wchar_t*)>                     file_exists;
  std::function<void (const wchar_t* text, const wchar_t* caption)> user_notice;
};

// The real device access: SetupAPI interface enumeration, CreateFileW, the HID class
// calls, CancelSynchronousIo and the Bluetooth radios.
std::unique_ptr<OV_HID_Backend> OV_HID_MakeWin32Backend (void);
// The real sinks.  The framework library is looked up as frameworkName: the loaded
// module if any, else the file of that name in the current folder, loaded by full path
// once and kept.
padrix_sinks_s OV_HID_MakeWin32Sinks (const wchar_t* frameworkName);

// The framework library's file name for this build.
#if defined(_WIN64)
constexpr wchar_t OV_HID_FRAMEWORK_DLL [] = L"Orvane64.dll";
#else
constexpr wchar_t OV_HID_FRAMEWORK_DLL [] = L"Orvane32.dll";
#endif
