// The built XInput1_4.dll, loaded by full path in a process of its own where Wine lets a
// native xinput1_4 win ("xinput1_4=n,b"), compared with the system library called directly.
#include "harness/harness.h"

#include <gtest/gtest.h>
#include <xinput.h>

#include <chrono>
#include <cstring>

using namespace std::chrono_literals;

namespace
{
  // The child deletes this key before it loads the bridge and later expects the bridge's defaults
  // under it.
  const wchar_t kInputKey [] = L"Software\\Halvern\\Orvane\\Input";

  std::wstring BridgePath (void) { return ovtest::BinDir () + L"\\XInput1_4.dll"; }
  std::wstring SystemPath (void)
  {
    wchar_t dir [MAX_PATH] = { };
    GetSystemDirectoryW (dir, MAX_PATH);
    return std::wstring (dir) + L"\\XInput1_4.dll";
  }

  template <typename T> T Entry (HMODULE m, const char* name)
  {
    // Nothing checks that T matches the export's signature, so the aliases below have to be right.
    // A name that isn't exported gives a null pointer.
    return reinterpret_cast<T> (reinterpret_cast<void*> (GetProcAddress (m, name)));
  }
  // MAKEINTRESOURCEA passes the number in place of a name pointer, which reaches exports by
  // ordinal, with or without a name.
  FARPROC Ordinal (HMODULE m, WORD n) { return GetProcAddress (m, MAKEINTRESOURCEA (n)); }

  using GetState_pfn   = DWORD (WINAPI*) (DWORD, XINPUT_STATE*);
  using GetStateEx_pfn = DWORD (WINAPI*) (DWORD, BYTE*);
  using GetCaps_pfn    = DWORD (WINAPI*) (DWORD, DWORD, XINPUT_CAPABILITIES*);
  using GetCapsEx_pfn  = DWORD (WINAPI*) (DWORD, DWORD, DWORD, BYTE*);
  using Keystroke_pfn  = DWORD (WINAPI*) (DWORD, DWORD, XINPUT_KEYSTROKE*);
  using Battery_pfn    = DWORD (WINAPI*) (DWORD, BYTE, XINPUT_BATTERY_INFORMATION*);
  using SetState_pfn   = DWORD (WINAPI*) (DWORD, XINPUT_VIBRATION*);
  using Audio_pfn      = DWORD (WINAPI*) (DWORD, LPWSTR, UINT*, LPWSTR, UINT*);
  using DSound_pfn     = DWORD (WINAPI*) (DWORD, GUID*, GUID*);
  using PowerOff_pfn   = DWORD (WINAPI*) (DWORD);
  using HasPads_pfn    = BYTE  (WINAPI*) (void);

  // Tells a buffer that was zeroed (v = 0) from one that still holds its 0xCC fill; true for n =
  // 0.
  bool AllBytes (const void* p, size_t n, BYTE v)
  {
    for (size_t i = 0; i < n; ++i)
      if (static_cast<const BYTE*> (p) [i] != v)
        return false;
    return true;
  }
}

// Started by the test below in a child process with the override set.
TEST (PadrixDll, DISABLED_InBridgeProcess)
{
  // Has to come before the load: with the key gone, the values found later were written by the
  // bridge and not left by an earlier run. The results are ignored, as the key may not exist.
  RegDeleteTreeW (HKEY_CURRENT_USER, kInputKey);
  RegDeleteKeyW (HKEY_CURRENT_USER, kInputKey);

  HMODULE bridge = LoadLibraryW (BridgePath ().c_str ());
  ASSERT_NE (bridge, nullptr);
  ASSERT_NE (GetProcAddress (bridge, "OV_Input_HasPlayStationDevices"), nullptr) << "the bridge, not Wine's builtin";
  HMODULE sys = LoadLibraryW (SystemPath ().c_str ());
  ASSERT_NE (sys, nullptr);
  ASSERT_NE (sys, bridge);

  for (WORD n : { 2, 3, 4, 5, 6, 7, 8, 9, 10, 100, 103, 108 })
    EXPECT_NE (Ordinal (bridge, n), nullptr) << n;
  // The neighbours of exported ordinals must stay empty, so an export added or renumbered by
  // mistake shows up here.
  for (WORD n : { 1, 11, 99, 101, 102, 104, 105, 106, 107, 109 })
    EXPECT_EQ (Ordinal (bridge, n), nullptr) << n;
  EXPECT_EQ (reinterpret_cast<void*> (Ordinal (bridge, 2)), reinterpret_cast<void*> (GetProcAddress (bridge, "XInputGetState")));
  EXPECT_EQ (reinterpret_cast<void*> (Ordinal (bridge, 100)), reinterpret_cast<void*> (GetProcAddress (bridge, "XInputGetStateEx")));

  auto hasPads = Entry<HasPads_pfn> (bridge, "OV_Input_HasPlayStationDevices");
  EXPECT_EQ (hasPads (), 0) << "no pads under Wine";

  // Forwarders answer as the system library does.
  const bool underWine = GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version") != nullptr;
  // 0 to 3 are the real slots, 4 is the first one past them, and XUSER_INDEX_ANY is the wildcard
  // that XInputGetKeystroke accepts.
  const DWORD slots [] = { 0, 1, 2, 3, 4, XUSER_INDEX_ANY };
  for (DWORD slot : slots)
  {
    XINPUT_KEYSTROKE k1 = { }, k2 = { };
    EXPECT_EQ (Entry<Keystroke_pfn> (bridge, "XInputGetKeystroke") (slot, 0, &k1),
               Entry<Keystroke_pfn> (sys, "XInputGetKeystroke") (slot, 0, &k2)) << slot;
    // Both start zeroed, so memcmp also agrees when a failing call writes nothing.
    XINPUT_BATTERY_INFORMATION b1 = { }, b2 = { };
    EXPECT_EQ (Entry<Battery_pfn> (bridge, "XInputGetBatteryInformation") (slot, BATTERY_DEVTYPE_GAMEPAD, &b1),
               Entry<Battery_pfn> (sys, "XInputGetBatteryInformation") (slot, BATTERY_DEVTYPE_GAMEPAD, &b2)) << slot;
    EXPECT_EQ (std::memcmp (&b1, &b2, sizeof (b1)), 0);
    XINPUT_VIBRATION v = { 100, 200 };
    EXPECT_EQ (Entry<SetState_pfn> (bridge, "XInputSetState") (slot, &v),
               Entry<SetState_pfn> (sys, "XInputSetState") (slot, &v)) << slot;
    // The counts go in equal and come back compared; the strings themselves are not, so the
    // buffers can stay uninitialised.
    wchar_t r1 [64], c1 [64], r2 [64], c2 [64];
    UINT rn1 = 64, cn1 = 64, rn2 = 64, cn2 = 64;
    // Wine's entry is an unimplemented stub that ends the process: compared on Windows only.
    auto sysAudio = Entry<Audio_pfn> (sys, "XInputGetAudioDeviceIds");
    if (sysAudio != nullptr && ! underWine)
    {
      EXPECT_EQ (Entry<Audio_pfn> (bridge, "XInputGetAudioDeviceIds") (slot, r1, &rn1, c1, &cn1),
                 sysAudio (slot, r2, &rn2, c2, &cn2)) << slot;
      EXPECT_EQ (rn1, rn2); EXPECT_EQ (cn1, cn2);
    }
  }
  // Entries Wine's library lacks answer an XInput error.
  if (GetProcAddress (sys, "XInputGetDSoundAudioDeviceGuids") == nullptr)
  {
    GUID g1, g2;
    EXPECT_EQ (Entry<DSound_pfn> (bridge, "XInputGetDSoundAudioDeviceGuids") (0, &g1, &g2),
               static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
  }
  if (Ordinal (sys, 103) == nullptr)
  {
    EXPECT_EQ (reinterpret_cast<PowerOff_pfn> (Ordinal (bridge, 103)) (0), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
  }

  // Slot exports: every slot empty.
  auto getState   = Entry<GetState_pfn> (bridge, "XInputGetState");
  auto getStateEx = reinterpret_cast<GetStateEx_pfn> (Ordinal (bridge, 100));
  auto getCaps    = Entry<GetCaps_pfn> (bridge, "XInputGetCapabilities");
  auto getCapsEx  = reinterpret_cast<GetCapsEx_pfn> (Ordinal (bridge, 108));
  for (DWORD slot = 0; slot < 4; ++slot)
  {
    // Filled with 0xCC first, so zeros afterwards were written by the call. The state exports
    // clear the buffer for an empty slot, while the capability exports leave it alone.
    XINPUT_STATE s; std::memset (&s, 0xCC, sizeof (s));
    EXPECT_EQ (getState (slot, &s), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE (AllBytes (&s, sizeof (s), 0)) << "zeroed";
    // XINPUT_STATE is 16 bytes, so 20 also covers the four bytes after it that the extended call
    // clears.
    BYTE ex [20]; std::memset (ex, 0xCC, sizeof (ex));
    EXPECT_EQ (getStateEx (slot, ex), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE (AllBytes (ex, sizeof (ex), 0)) << "all 20 bytes zeroed";
    XINPUT_CAPABILITIES c; std::memset (&c, 0xCC, sizeof (c));
    EXPECT_EQ (getCaps (slot, 0, &c), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE (AllBytes (&c, sizeof (c), 0xCC)) << "untouched";
    BYTE cx [32]; std::memset (cx, 0xCC, sizeof (cx));
    EXPECT_EQ (getCapsEx (1, slot, 0, cx), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE (AllBytes (cx, sizeof (cx), 0xCC)) << "untouched";
  }
  XINPUT_STATE s;
  EXPECT_EQ (getState (4, &s), static_cast<DWORD> (ERROR_BAD_ARGUMENTS));
  XINPUT_CAPABILITIES c;
  EXPECT_EQ (getCaps (4, 0, &c), static_cast<DWORD> (ERROR_BAD_ARGUMENTS));

  // The load step started the listener and the settings watcher.
  const std::wstring cls = L"OV_HID_XInput_Listener_pid" + std::to_wstring (GetCurrentProcessId ());
  // The class name carries the process id, so a listener of another process can't match. The
  // window may appear after LoadLibraryW has returned, hence the polling.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return FindWindowExW (HWND_MESSAGE, nullptr, cls.c_str (), nullptr) != nullptr; }, 10000ms));
  // True once the value exists, is a REG_DWORD and equals 1; a missing value counts as not yet
  // written, so this can be polled.
  auto defaults = [] {
    DWORD v = 0, size = sizeof (v);
    return RegGetValueW (HKEY_CURRENT_USER, kInputKey, L"GamepadsDeactivateScreenSaver", RRF_RT_REG_DWORD, nullptr, &v, &size) == ERROR_SUCCESS &&
           v == 1;
  };
  EXPECT_TRUE (ovtest::WaitUntil (defaults, 10000ms));
  DWORD idle = 0, size = sizeof (idle);
  EXPECT_EQ (RegGetValueW (HKEY_CURRENT_USER, kInputKey, L"SecondsBeforeIdlePowerOff", RRF_RT_REG_DWORD, nullptr, &idle, &size), ERROR_SUCCESS);
  EXPECT_EQ (idle, 450u);

  // Pinned: FreeLibrary leaves it loaded, its listener running and its exports working.
  FreeLibrary (bridge);
  // getState below still holds the address taken before FreeLibrary, which stays callable because
  // the module stays mapped.
  EXPECT_EQ (GetModuleHandleW (BridgePath ().c_str ()), bridge);
  EXPECT_NE (FindWindowExW (HWND_MESSAGE, nullptr, cls.c_str (), nullptr), nullptr);
  EXPECT_EQ (getState (0, &s), static_cast<DWORD> (ERROR_DEVICE_NOT_CONNECTED));
}

// Puts the override in the registry, runs the disabled test above in a second process of this same
// executable, and judges it by the exit code.
TEST (PadrixDll, BuiltLibraryUnderWine)
{
  ASSERT_TRUE (ovtest::FileExists (BridgePath ())) << "XInput1_4.dll is built";
  wchar_t self [MAX_PATH] = { };
  GetModuleFileNameW (nullptr, self, MAX_PATH);

  // Wine takes a file named XInput1_4.dll loaded by full path for its builtin unless
  // xinput1_4 is native-first for that program.  A WINEDLLOVERRIDES set here does not
  // reach a child's loader (Wine 8 reads it from the Unix environment the child starts
  // with), so the child gets the program-specific override of the prefix's registry.
  std::wstring name (self);
  // For C:\bin\tests.exe this leaves tests.exe. With no separator find_last_of gives npos, npos +
  // 1 is 0, and the whole name stays.
  name = name.substr (name.find_last_of (L"\\/") + 1);
  const std::wstring appOverrides = L"Software\\Wine\\AppDefaults\\" + name + L"\\DllOverrides";
  const wchar_t* const kAppOverrides = appOverrides.c_str ();
  const wchar_t order [] = L"native,builtin";
  // sizeof counts the terminator, which REG_SZ data includes: 15 characters, 30 bytes. The value
  // must be there before the child starts, since the child's loader picks the library.
  ASSERT_EQ (RegSetKeyValueW (HKEY_CURRENT_USER, kAppOverrides, L"xinput1_4", REG_SZ, order, sizeof (order)), ERROR_SUCCESS);
  ovtest::Process child;
  // The DISABLED_ prefix keeps the test out of ordinary runs, so the child needs both the flag and
  // the exact name; renaming the test means changing this filter.
  const bool started = child.start (self, L"--gtest_also_run_disabled_tests --gtest_filter=PadrixDll.DISABLED_InBridgeProcess --gtest_brief=1");
  ASSERT_TRUE (started);
  const bool ended = child.wait (120000ms);
  // Deleted before the result of the wait is asserted, because a failing ASSERT leaves the test at
  // once.
  RegDeleteKeyValueW (HKEY_CURRENT_USER, kAppOverrides, L"xinput1_4");
  ASSERT_TRUE (ended);
  EXPECT_EQ (child.exitCode (), 0u) << "the child's failures are in its output above";
}
