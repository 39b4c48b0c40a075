// padrix_win32: the real device access and sinks of the shipped library.
#include "padrix_platform.h"
#include "padrix_bridge.h"

#include <bluetoothapis.h>
// MinGW's HID headers lack C linkage for C++.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#include <hidclass.h>
#include <setupapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <winioctl.h>
#include <mmsystem.h>

#include <cwchar>
#include <mutex>

#ifndef FILE_DEVICE_BLUETOOTH
// Reaches Windows on behalf of the library through the two factory functions at the end. One
// returns a backend that finds HID interfaces, opens and reads them, and drops Bluetooth links; it
// keeps no state, so a handle travels through the caller from Open to Close. The other fills a
// table of callbacks for time, screen saver, input, windows and notices. Two lookups are made on
// first use and then kept: the Bluetooth radio functions, and the framework export behind the
// injected process count.
#define FILE_DEVICE_BLUETOOTH 0x00000041
#endif
// bthioctl.h is not in MinGW.
#ifndef IOCTL_BTH_DISCONNECT_DEVICE
#define IOCTL_BTH_DISCONNECT_DEVICE CTL_CODE (FILE_DEVICE_BLUETOOTH, 0x03, METHOD_BUFFERED, FILE_ANY_ACCESS)
#endif

namespace
{
  // {4D1E55B2-F16F-11CF-88CB-001111000030}
  constexpr GUID kHidInterfaceClass = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

  // A failed CreateFileW gives -1 and an unset handle is 0; read as a signed number, both fail
  // this test.
  bool _Valid (HANDLE h) { return reinterpret_cast<intptr_t> (h) > 0; }

#if defined(_WIN64)
  // SetupAPI compares cbSize with the size it expects, so a header with other packing would make
  // the calls fail.
  static_assert (sizeof (SP_DEVINFO_DATA) == 32 && sizeof (SP_DEVICE_INTERFACE_DATA) == 32);
  // A 4-byte cbSize and one 2-byte character make 6 bytes, padded to 8 on 64-bit.
  static_assert (sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
#endif

  // The radio functions, looked up at run time: a missing Bluetooth stack (or Windows 7,
  // where they live in bthprops.cpl only) must never keep the XInput library from loading.
  struct bluetooth_api_s
  {
    // Either all three pointers are set or all are null, so a caller needs to test only one.
    decltype (&BluetoothFindFirstRadio) find_first = nullptr;
    decltype (&BluetoothFindNextRadio)  find_next  = nullptr;
    decltype (&BluetoothFindRadioClose) find_close = nullptr;
  };

  const bluetooth_api_s& _Bluetooth (void)
  {
    // The initializer runs once, even when several threads arrive together. A failed lookup is
    // kept as well and not tried again in this process.
    static const bluetooth_api_s api = [] {
      bluetooth_api_s a;
      wchar_t path [MAX_PATH] = { };
      const UINT n = GetSystemDirectoryW (path, MAX_PATH);
      // When the buffer is too small, GetSystemDirectoryW returns the size it needs, hence the
      // upper bound on n.
      if (n == 0 || n >= MAX_PATH || ! PathAppendW (path, L"bthprops.cpl"))
        return a;
      HMODULE mod = LoadLibraryW (path);  // full system path; kept for the process
      if (mod == nullptr)
        return a;
      a.find_first = reinterpret_cast<decltype (a.find_first)> (reinterpret_cast<void*> (GetProcAddress (mod, "BluetoothFindFirstRadio")));
      a.find_next  = reinterpret_cast<decltype (a.find_next)>  (reinterpret_cast<void*> (GetProcAddress (mod, "BluetoothFindNextRadio")));
      a.find_close = reinterpret_cast<decltype (a.find_close)> (reinterpret_cast<void*> (GetProcAddress (mod, "BluetoothFindRadioClose")));
      if (a.find_first == nullptr || a.find_next == nullptr || a.find_close == nullptr)
        a = { };
      return a;
    } ();
    return api;
  }

  class win32_backend_c final : public OV_HID_Backend
  {
  public:
    // Returns false only when the device set cannot be created. An interface that fails one of the
    // queries is skipped and the rest are still listed.
    bool ListInterfaces (std::vector<padrix_hid_interface_s>& out) override
    {
      HDEVINFO set = SetupDiGetClassDevsW (&kHidInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
      if (set == INVALID_HANDLE_VALUE)
        return false;
      alignas (8) BYTE detail_buffer [OV_HID_DETAIL_BUFFER_BYTES];
      SP_DEVINFO_DATA info = { };
      info.cbSize = sizeof (info);
      for (DWORD index = 0; SetupDiEnumDeviceInfo (set, index, &info); ++index)
      {
        SP_DEVICE_INTERFACE_DATA itf = { };
        itf.cbSize = sizeof (itf);
        // With no device given, index counts the interfaces of the whole set, not those of one
        // device.
        if (! SetupDiEnumDeviceInterfaces (set, nullptr, &kHidInterfaceClass, index, &itf))
          continue;
        DWORD needed = 0;
        // This call only asks for the size, so failing with ERROR_INSUFFICIENT_BUFFER is the
        // expected result; after anything else there is no size to go on with.
        if (SetupDiGetDeviceInterfaceDetailW (set, &itf, nullptr, 0, &needed, nullptr) ||
            GetLastError () != ERROR_INSUFFICIENT_BUFFER)
          continue;
        // An interface whose detail does not fit the buffer is still reported, with an empty path
        // and the size it needs.
        padrix_hid_interface_s entry { L"", needed };
        if (needed <= sizeof (detail_buffer))
        {
          auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*> (detail_buffer);
          // cbSize takes the size of the fixed record; the size of the whole buffer goes in as an
          // argument.
          detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W);
          if (! SetupDiGetDeviceInterfaceDetailW (set, &itf, detail, sizeof (detail_buffer), nullptr, nullptr))
            continue;
          // DevicePath starts 4 bytes into the buffer, so the scan may cover (size - 4) / 2
          // characters, for example 510 in a buffer of 1024 bytes.
          entry.path.assign (detail->DevicePath,
                             wcsnlen (detail->DevicePath, (sizeof (detail_buffer) - 4) / sizeof (wchar_t)));
        }
        out.push_back (std::move (entry));
      }
      SetupDiDestroyDeviceInfoList (set);
      return true;
    }

    HANDLE Open (const wchar_t* path) override
    {
      // Without FILE_FLAG_OVERLAPPED a read on this handle blocks its thread, which is why
      // CancelRead needs the thread. On failure the result is INVALID_HANDLE_VALUE, which Close
      // ignores.
      return CreateFileW (path, FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    }

    void Close (HANDLE h) override
    {
      if (_Valid (h))
        CloseHandle (h);
    }

    bool GetAttributes (HANDLE h, USHORT& vendor, USHORT& product) override
    {
      HIDD_ATTRIBUTES a = { };
      a.Size = sizeof (a);
      static_assert (sizeof (HIDD_ATTRIBUTES) == 12);
      if (! HidD_GetAttributes (h, &a))
        return false;
      vendor  = a.VendorID;
      product = a.ProductID;
      return true;
    }

    bool GetCaps (HANDLE h, padrix_hid_caps_s& caps) override
    {
      PHIDP_PREPARSED_DATA pp = nullptr;
      if (! HidD_GetPreparsedData (h, &pp))
        return false;
      HIDP_CAPS c = { };
      const NTSTATUS st = HidP_GetCaps (pp, &c);
      // Freed before the status is looked at, so that both outcomes release it.
      HidD_FreePreparsedData (pp);
      // HIDP_STATUS_SUCCESS is 0x00110000 and not 0, while the HIDP error codes are negative; only
      // the sign tells them apart.
      if (st < 0)
        return false;
      caps.input_length   = c.InputReportByteLength;
      caps.output_length  = c.OutputReportByteLength;
      caps.feature_length = c.FeatureReportByteLength;
      return true;
    }

    // error is written only on failure, and the number of bytes read is not passed on.
    bool Read (HANDLE h, void* buffer, DWORD size, DWORD& error) override
    {
      DWORD got = 0;
      if (ReadFile (h, buffer, size, &got, nullptr))
        return true;
      error = GetLastError ();
      return false;
    }

    void CancelRead (HANDLE, HANDLE thread) override
    {
      // Ends the blocking ReadFile of that thread; its Read then returns false with
      // ERROR_OPERATION_ABORTED.
      if (thread != nullptr)
        CancelSynchronousIo (thread);
    }

    void SetPollFrequency (HANDLE h, ULONG ms) override
    {
      DWORD got = 0;
      DeviceIoControl (h, IOCTL_HID_SET_POLL_FREQUENCY_MSEC, &ms, sizeof (ms), nullptr, 0, &got, nullptr);
    }

    // The capacity is in bytes, not in characters.
    bool GetSerialNumber (HANDLE h, wchar_t* buffer, DWORD bytes) override
    {
      DWORD got = 0;
      return DeviceIoControl (h, IOCTL_HID_GET_SERIALNUMBER_STRING, nullptr, 0, buffer, bytes, &got, nullptr) != FALSE;
    }

    bool DisconnectBluetooth (ULONGLONG address) override
    {
      const bluetooth_api_s& bt = _Bluetooth ();
      if (bt.find_first == nullptr)
        return false;
      BLUETOOTH_FIND_RADIO_PARAMS params = { sizeof (BLUETOOTH_FIND_RADIO_PARAMS) };
      static_assert (sizeof (BLUETOOTH_FIND_RADIO_PARAMS) == 4);
      HANDLE radio = nullptr;
      HBLUETOOTH_RADIO_FIND find = bt.find_first (&params, &radio);
      if (find == nullptr)
        return false;
      bool done = false;
      // The address does not say which radio holds the link, so each radio is asked in turn until
      // one accepts. Every radio handle is closed here; the search handle is separate and closed
      // after the loop.
      do
      {
        DWORD got = 0;
        done = DeviceIoControl (radio, IOCTL_BTH_DISCONNECT_DEVICE, &address, sizeof (address), nullptr, 0, &got, nullptr) != FALSE;
        CloseHandle (radio);
        radio = nullptr;
      } while (! done && bt.find_next (find, &radio));
      bt.find_close (find);
      return done;
    }
  };

  // The framework's export: a buffer of process ids and its capacity in, a count out.
  using GetInjectedPIDs_pfn = size_t (WINAPI*) (DWORD* pids, size_t capacity);
  constexpr size_t kFrameworkPidCapacity = 512;

  // The lock covers the lookup and the call, so concurrent callers take turns. The name is set
  // before the link is shared and is read-only from then on.
  struct framework_link_s
  {
    std::mutex          lock;
    std::wstring        name;
    bool                file_tested = false;
    GetInjectedPIDs_pfn fn          = nullptr;

    // Returns -1 while the export cannot be reached, which keeps that case apart from a count of
    // 0.
    int Count (void)
    {
      std::lock_guard<std::mutex> g (lock);
      if (fn == nullptr)
      {
        // A module already in the process is used as it is (and never freed here).
        HMODULE mod = GetModuleHandleW (name.c_str ());
        if (mod == nullptr && ! file_tested)
        {
          // The file is tried once only. Later calls still look for a module that something else
          // has loaded in the meantime.
          file_tested = true;
          if (PathFileExistsW (name.c_str ()))
          {
            // Load exactly the file that was found, never a search-order namesake.
            wchar_t full [MAX_PATH] = { };
            const DWORD n = GetFullPathNameW (name.c_str (), MAX_PATH, full, nullptr);
            // A result of MAX_PATH or more is the size needed, with no path written.
            // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR requires a full path.
            if (n > 0 && n < MAX_PATH)
            {
              mod = LoadLibraryExW (full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
              if (mod == nullptr && GetLastError () == ERROR_INVALID_PARAMETER)  // Windows 7 without the update
                mod = LoadLibraryExW (full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            }
          }
        }
        if (mod != nullptr)
          fn = reinterpret_cast<GetInjectedPIDs_pfn> (reinterpret_cast<void*> (GetProcAddress (mod, "OVX_GetInjectedPIDs")));
        if (fn == nullptr)
          return -1;
      }
      // The ids land here and are dropped; only the count goes back to the caller.
      DWORD pids [kFrameworkPidCapacity] = { };
      return static_cast<int> (fn (pids, kFrameworkPidCapacity));
    }
  };

  void _EndScreenSavers (void)
  {
    HANDLE snap = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
      return;
    PROCESSENTRY32W pe = { };
    // Process32FirstW fails unless dwSize is set beforehand.
    pe.dwSize = sizeof (pe);
    static_assert (sizeof (void*) != 8 || sizeof (PROCESSENTRY32W) == 568);
    for (BOOL ok = Process32FirstW (snap, &pe); ok; ok = Process32NextW (snap, &pe))
    {
      if (_wcsicmp (pe.szExeFile, L"scrnsave.scr") != 0)
        continue;
      if (HANDLE p = OpenProcess (PROCESS_TERMINATE, FALSE, pe.th32ProcessID))
      {
        TerminateProcess (p, 0);
        CloseHandle (p);
      }
    }
    CloseHandle (snap);
  }

  // Returns an empty string when the window is gone or its process cannot be opened.
  std::wstring _WindowImagePath (HWND hwnd)
  {
    DWORD pid = 0;
    GetWindowThreadProcessId (hwnd, &pid);
    HANDLE p = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (p == nullptr)
      return { };
    wchar_t path [1024] = { };
    // One less than the array, so the last zero stays as terminator. The call replaces size with
    // the length written.
    DWORD size = 1023;
    std::wstring out;
    if (QueryFullProcessImageNameW (p, 0, path, &size))
      out.assign (path, size);
    CloseHandle (p);
    return out;
  }
}

std::unique_ptr<OV_HID_Backend> OV_HID_MakeWin32Backend (void)
{
  return std::make_unique<win32_backend_c> ();
}

padrix_sinks_s OV_HID_MakeWin32Sinks (const wchar_t* frameworkName)
{
  // A mutex cannot be copied, so the callback holds the link through a shared pointer; copies of
  // it use the same link, which lives as long as the last of them.
  auto framework  = std::make_shared<framework_link_s> ();
  framework->name = frameworkName;

  padrix_sinks_s s;
  // Wraps to 0 after about 49.7 days. Unsigned differences stay right across the wrap: 5 -
  // 0xFFFFFFFB is 10.
  s.now_ms               = [] { return static_cast<uint32_t> (timeGetTime ()); };
  s.start_screen_saver   = [] {
    SendMessageTimeoutW (GetDesktopWindow (), WM_SYSCOMMAND, SC_SCREENSAVE, 0, SMTO_BLOCK, 0xFFFFFFFFu, nullptr);
  };
  s.screen_saver_running = [] {
    BOOL running = FALSE;
    // True only if the query itself succeeded and reported a running screen saver.
    return SystemParametersInfoA (SPI_GETSCREENSAVERRUNNING, 0, &running, 0) && running;
  };
  s.end_screen_saver     = _EndScreenSavers;
  s.send_input           = [] (std::vector<INPUT>& in) {
    SendInput (static_cast<UINT> (in.size ()), in.data (), sizeof (INPUT));
  };
  s.map_vk_to_scan       = [] (UINT vk) { return MapVirtualKeyW (vk, MAPVK_VK_TO_VSC); };
  s.foreground_window    = [] { return GetForegroundWindow (); };
  s.window_image_path    = _WindowImagePath;
  // SetFocus works only for windows attached to the calling thread's message queue.
  s.set_focus            = [] (HWND h) { SetFocus (h); };
  s.injected_process_count = [framework] { return framework->Count (); };
  s.file_exists          = [] (const wchar_t* path) { return PathFileExistsW (path) != FALSE; };
  s.user_notice          = [] (const wchar_t* text, const wchar_t* caption) {
    // Blocks the calling thread until the user closes the box.
    MessageBoxW (nullptr, text, caption, MB_OK);
  };
  return s;
}
