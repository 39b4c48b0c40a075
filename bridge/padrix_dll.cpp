// padrix_dll: the entry point and the export table of XInput1_4.dll.
//
// The exports carry Padrix_* names here and the system names in padrix.def, so this unit
// needs no XInput prototype.  Nothing happens under the loader lock but building the
// system path and pinning: the system library, the first enumeration (which starts the
// listener), the readers and the settings watcher start in the one-time load step that
// every export runs first.
#include "padrix_bridge.h"

#include "utility/ov_log/ov_log.h"

#include <shlwapi.h>

namespace
{
  wchar_t         g_system_path [MAX_PATH] = { };
  INIT_ONCE       g_load_once = INIT_ONCE_STATIC_INIT;
  HMODULE         g_system = nullptr;               // null: not loaded (or failed)
  std::atomic<bool> g_loaded { false };             // the load step has finished
  padrix_system_entries_s g_sys;
  OV_HID_Bridge*  g_bridge = nullptr;               // lives until the process ends
  OV_HID_Backend* g_backend = nullptr;

  // LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SAFE_CURRENT_DIRS
  constexpr DWORD kSystemLoadFlags = 0x2800;

  template <typename T> void _Resolve (T& slot, HMODULE mod, const char* name)
  {
    slot = reinterpret_cast<T> (reinterpret_cast<void*> (GetProcAddress (mod, name)));
  }

  BOOL CALLBACK _LoadOnce (PINIT_ONCE, PVOID, PVOID*)
  {
    HMODULE mod = LoadLibraryExW (g_system_path, nullptr, kSystemLoadFlags);
    if (mod == nullptr && GetLastError () == ERROR_INVALID_PARAMETER)  // Windows 7 without the loader update
      mod = LoadLibraryW (g_system_path);                             // still the full system path
    if (mod != nullptr)
    {
      _Resolve (g_sys.GetAudioDeviceIds,         mod, "XInputGetAudioDeviceIds");
      _Resolve (g_sys.GetDSoundAudioDeviceGuids, mod, "XInputGetDSoundAudioDeviceGuids");
      _Resolve (g_sys.SetState,                  mod, "XInputSetState");
      _Resolve (g_sys.GetBatteryInformation,     mod, "XInputGetBatteryInformation");
      _Resolve (g_sys.GetCapabilities,           mod, "XInputGetCapabilities");
      _Resolve (g_sys.Enable,                    mod, "XInputEnable");
      _Resolve (g_sys.GetKeystroke,              mod, "XInputGetKeystroke");
      _Resolve (g_sys.GetStateEx,                mod, MAKEINTRESOURCEA (100));
      _Resolve (g_sys.GetCapabilitiesEx,         mod, MAKEINTRESOURCEA (108));
      _Resolve (g_sys.PowerOff,                  mod, MAKEINTRESOURCEA (103));
    }
    else
      LOG_ERROR << "[Padrix] The system XInput library could not be loaded (" << GetLastError () << "): no HID pads";
    g_system = mod;

    padrix_bridge_config_s cfg;
    g_backend         = OV_HID_MakeWin32Backend ().release ();
    cfg.backend       = g_backend;
    cfg.system        = g_sys;
    cfg.system_loaded = mod != nullptr;
    cfg.sinks         = OV_HID_MakeWin32Sinks (OV_HID_FRAMEWORK_DLL);
    g_bridge = new OV_HID_Bridge (std::move (cfg));
    g_bridge->Begin ();
    g_loaded.store (true, std::memory_order_release);
    return TRUE;
  }

  // Every export runs this first, so the common case is one acquire load: the one-time
  // step's own check lives behind two system-library calls.
  inline void _Load (void)
  {
    if (! g_loaded.load (std::memory_order_acquire))
      InitOnceExecuteOnce (&g_load_once, _LoadOnce, nullptr, nullptr);
  }
}

extern "C" BOOL WINAPI DllMain (HINSTANCE, DWORD reason, LPVOID)
{
  switch (reason)
  {
    case DLL_PROCESS_ATTACH:
    {
      const UINT n = GetSystemDirectoryW (g_system_path, MAX_PATH);
      if (n == 0 || n >= MAX_PATH || ! PathAppendW (g_system_path, L"XInput1_4.dll"))
        g_system_path [0] = L'\0';
      // Pinned: a host's FreeLibrary must never unload the code the reader threads run.
      HMODULE self = nullptr;
      GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR> (&DllMain), &self);
      break;
    }
    case DLL_PROCESS_DETACH:
      // Only at process end (pinned).  A load that never finished is not waited for:
      // the thread running it is gone.
      if (g_loaded.load ())
      {
        if (g_system != nullptr)
          FreeLibrary (g_system);
        g_bridge->ReleaseAtExit ();
      }
      break;
  }
  return TRUE;
}

// ---- slot exports ---------------------------------------------------------------------

extern "C" DWORD WINAPI Padrix_XInputGetState (DWORD index, XINPUT_STATE* out)
{
  _Load ();
  return g_bridge->GetState (index, out);
}

extern "C" DWORD WINAPI Padrix_XInputGetStateEx (DWORD index, OV_XINPUT_STATE_EX* out)
{
  _Load ();
  return g_bridge->GetStateEx (index, out);
}

extern "C" DWORD WINAPI Padrix_XInputGetCapabilities (DWORD index, DWORD flags, XINPUT_CAPABILITIES* out)
{
  _Load ();
  return g_bridge->GetCapabilities (index, flags, out);
}

extern "C" DWORD WINAPI Padrix_XInputGetCapabilitiesEx (DWORD value, DWORD index, DWORD flags, OV_XINPUT_CAPABILITIES_EX* out)
{
  _Load ();
  return g_bridge->GetCapabilitiesEx (value, index, flags, out);
}

extern "C" BYTE WINAPI Padrix_OV_Input_HasPlayStationDevices (void)
{
  _Load ();
  return g_bridge->HasPlayStationDevices () ? 1 : 0;
}

// ---- forwarders: the system entry with the caller's arguments, its result unchanged -----

extern "C" DWORD WINAPI Padrix_XInputSetState (DWORD index, XINPUT_VIBRATION* vibration)
{
  _Load ();
  return g_sys.SetState != nullptr ? g_sys.SetState (index, vibration) : ERROR_DEVICE_NOT_CONNECTED;
}

extern "C" void WINAPI Padrix_XInputEnable (BOOL enable)
{
  _Load ();
  if (g_sys.Enable != nullptr)
    g_sys.Enable (enable);
}

extern "C" DWORD WINAPI Padrix_XInputGetAudioDeviceIds (DWORD index, LPWSTR render, UINT* renderCount,
                                                        LPWSTR capture, UINT* captureCount)
{
  _Load ();
  return g_sys.GetAudioDeviceIds != nullptr ? g_sys.GetAudioDeviceIds (index, render, renderCount, capture, captureCount)
                                            : ERROR_DEVICE_NOT_CONNECTED;
}

extern "C" DWORD WINAPI Padrix_XInputGetBatteryInformation (DWORD index, BYTE devType, XINPUT_BATTERY_INFORMATION* info)
{
  _Load ();
  return g_sys.GetBatteryInformation != nullptr ? g_sys.GetBatteryInformation (index, devType, info)
                                                : ERROR_DEVICE_NOT_CONNECTED;
}

extern "C" DWORD WINAPI Padrix_XInputGetDSoundAudioDeviceGuids (DWORD index, GUID* render, GUID* capture)
{
  _Load ();
  return g_sys.GetDSoundAudioDeviceGuids != nullptr ? g_sys.GetDSoundAudioDeviceGuids (index, render, capture)
                                                    : ERROR_DEVICE_NOT_CONNECTED;
}

extern "C" DWORD WINAPI Padrix_XInputGetKeystroke (DWORD index, DWORD reserved, XINPUT_KEYSTROKE* keystroke)
{
  _Load ();
  return g_sys.GetKeystroke != nullptr ? g_sys.GetKeystroke (index, reserved, keystroke) : ERROR_DEVICE_NOT_CONNECTED;
}

extern "C" DWORD WINAPI Padrix_XInputPowerOff (DWORD index)
{
  _Load ();
  return g_sys.PowerOff != nullptr ? g_sys.PowerOff (index) : ERROR_DEVICE_NOT_CONNECTED;
}
