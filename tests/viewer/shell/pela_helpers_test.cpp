// Helpers the viewer's shell uses: temporary-file clean-up, capture hotkeys, the device
// format rule and getter, application names.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <harness/harness.h>
#include <harness/hotkey_recorder.h>
#include <harness/log_capture.h>
#include <shell/pela_paths.h>
#include <shell/pela_device.h>
#include <shell/pela_log.h>
#include <shell/pela_settings.h>
#include <shell/pela_state.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_file_cleanup.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_hotkeys.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <imgui.h>

namespace
{
  // Creates an empty file, or empties an existing one, and sets its last-write time to the given
  // FILETIME value. ASSERT_NE leaves only this helper when it fails; the calling test goes on.
  void TouchAt (const std::wstring& path, uint64_t ticks)
  {
    HANDLE h = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE (h, INVALID_HANDLE_VALUE);
    // The cast keeps the low 32 bits and the shift gives the high 32, the two halves FILETIME
    // expects.
    FILETIME ft = { static_cast<DWORD> (ticks), static_cast<DWORD> (ticks >> 32) };
    // The null arguments leave the creation and access times as they are, so the file is old only
    // by its last write.
    SetFileTime (h, nullptr, nullptr, &ft);
    CloseHandle (h);
  }
  // The current time in the same unit TouchAt takes, 100-nanosecond steps, so ages can be made by
  // plain subtraction.
  uint64_t Now (void)
  {
    FILETIME ft;
    GetSystemTimeAsFileTime (&ft);
    return (uint64_t (ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  }
  // One hour in 100-nanosecond steps: 3600 seconds times 10,000,000.
  constexpr uint64_t kHour = 36000000000ull;
}

TEST (ViewerHelpers, DeleteOldFilesKeepsTheTenNewest)
{
  ovtest::TempDir dir (L"oldfiles");
  const uint64_t now = Now ();
  // f0 is 12 hours old and f11 one hour old. By name f10 and f11 would sort before f2, so a
  // clean-up that went by name would not leave f2 to f11.
  for (int i = 0; i < 12; ++i)
    TouchAt (dir / (L"f" + std::to_wstring (i) + L".tmp"), now - (12 - i) * kHour);  // f0 oldest
  // The result tells whether anything was deleted: true here for f0 and f1, false below when ten
  // files are left.
  EXPECT_TRUE (NARO_Util_DeleteOldFiles (dir.path ()));
  EXPECT_FALSE (ovtest::FileExists (dir / L"f0.tmp"));
  EXPECT_FALSE (ovtest::FileExists (dir / L"f1.tmp"));
  for (int i = 2; i < 12; ++i)
    EXPECT_TRUE (ovtest::FileExists (dir / (L"f" + std::to_wstring (i) + L".tmp"))) << i;
  EXPECT_FALSE (NARO_Util_DeleteOldFiles (dir.path () + L"\\"));   // ten left: nothing to do
  EXPECT_FALSE (NARO_Util_DeleteOldFiles (L""));
}

TEST (ViewerHelpers, DeleteExpiredFilesRemovesWhatIsOlderThanADay)
{
  ovtest::TempDir dir (L"expired");
  const uint64_t now = Now ();
  // 25 and 23 hours lie an hour to each side of the one-day limit, so the time the test takes to
  // run cannot tip either file over.
  TouchAt (dir / L"old.tmp", now - 25 * kHour);
  TouchAt (dir / L"fresh.tmp", now - 23 * kHour);
  // The folder must outlive the clean-up. FileExists answers for folders too, which the check
  // below relies on.
  CreateDirectoryW ((dir / L"sub").c_str (), nullptr);
  EXPECT_TRUE (NARO_Util_DeleteExpiredFiles (dir.path ()));
  EXPECT_FALSE (ovtest::FileExists (dir / L"old.tmp"));
  EXPECT_TRUE (ovtest::FileExists (dir / L"fresh.tmp"));
  EXPECT_TRUE (ovtest::FileExists (dir / L"sub"));
  EXPECT_FALSE (NARO_Util_DeleteExpiredFiles (L""));
  EXPECT_FALSE (NARO_Util_DeleteExpiredFiles (dir / L"missing"));
}

TEST (ViewerHelpers, CaptureHotkeys)
{
  // Keeps each register and unregister call in order, so the test can compare the whole sequence
  // and not only the return values.
  ovtest::HotkeyRecorder rec;
  OV_Keybind b;
  b.text = L"Ctrl+Windows+Shift+P";
  b.parse ();
  // Modes 0 and 4 share the screen hotkey's id, while 1 and 2 have ids of their own. Registering
  // mode 4 therefore acts on the same hotkey as mode 0.
  EXPECT_EQ (NARO_Util_CaptureHotKeyId (0), PELA_HOTKEY_CAPTURE_SCREEN);
  EXPECT_EQ (NARO_Util_CaptureHotKeyId (4), PELA_HOTKEY_CAPTURE_SCREEN);
  EXPECT_EQ (NARO_Util_CaptureHotKeyId (1), PELA_HOTKEY_CAPTURE_WINDOW);
  EXPECT_EQ (NARO_Util_CaptureHotKeyId (2), PELA_HOTKEY_CAPTURE_REGION);

  // Succeeds without reaching the system: the expected list below starts with the first
  // registration.
  EXPECT_TRUE (NARO_Util_UnregisterHotKeyCapture (2));  // never registered
  EXPECT_TRUE (NARO_Util_RegisterHotKeyCapture (4, b));
  EXPECT_TRUE (NARO_Util_RegisterHotKeyCapture (4, b));  // replaces the first
  // MOD_NOREPEAT is not in the key text; the registration adds it, so holding the keys down does
  // not fire the hotkey again and again.
  const UINT mods = MOD_CONTROL | MOD_SHIFT | MOD_WIN | MOD_NOREPEAT;
  // Each entry is register or unregister, the id, the modifiers and the key. The second
  // registration first gives up the id and then takes it again, which is the false entry in the
  // middle.
  const std::vector<ovtest::HotkeyCall> expected = {
    { true, 1341, mods, 'P' }, { false, 1341, 0, 0 }, { true, 1341, mods, 'P' } };
  EXPECT_EQ (rec.calls, expected);

  // A keybind with no text and no key. Registering it still drops the active hotkey, then returns
  // false as there is nothing to put in its place.
  OV_Keybind none;
  EXPECT_FALSE (NARO_Util_RegisterHotKeyCapture (4, none));  // removed, nothing new
  EXPECT_TRUE (NARO_Util_UnregisterHotKeyCapture (4));
}

TEST (ViewerHelpers, DeviceFormatRule)
{
  struct Case { bool hdr; int hdrMode; int sdrMode; bool build; DXGI_FORMAT f; };
  // With HDR on, hdrMode alone decides: 2 gives 16-bit float even though sdrMode is 0. With HDR
  // off, sdrMode decides: 1 gives 10 bits only when the build flag is true and falls back to 8
  // bits otherwise, 2 gives 16-bit float even without it, and 0 or an unknown value such as 7
  // gives 8 bits.
  const Case cases [] = {
    { true,  2, 0, true,  DXGI_FORMAT_R16G16B16A16_FLOAT },
    { true,  0, 1, true,  DXGI_FORMAT_R10G10B10A2_UNORM },
    { false, 2, 1, true,  DXGI_FORMAT_R10G10B10A2_UNORM },
    { false, 2, 1, false, DXGI_FORMAT_R8G8B8A8_UNORM },
    { false, 2, 2, false, DXGI_FORMAT_R16G16B16A16_FLOAT },
    { false, 2, 0, true,  DXGI_FORMAT_R8G8B8A8_UNORM },
    { false, 2, 7, true,  DXGI_FORMAT_R8G8B8A8_UNORM },
  };
  for (const Case& c : cases)
    EXPECT_EQ (PELA_D3D11_TestFormat (c.hdr, c.hdrMode, c.sdrMode, c.build), c.f) << c.hdr << c.hdrMode << c.sdrMode << c.build;
  // The two true arguments show up as the two flags checked at the end, the waitable object and
  // tearing.
  const DXGI_SWAP_CHAIN_DESC1 d = PELA_D3D11_TestSwapChainDesc (DXGI_FORMAT_R8G8B8A8_UNORM, true, true);
  EXPECT_EQ (d.Width, 8u);
  EXPECT_EQ (d.BufferCount, 3u);
  EXPECT_EQ (d.SwapEffect, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL);
  EXPECT_EQ (d.Scaling, DXGI_SCALING_STRETCH);
  EXPECT_EQ (d.Flags, UINT (DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT | DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING));
}

namespace
{
  // Switches and a record for the replaced device source. They are static so that lambdas without
  // captures can reach them.
  struct DeviceFaults
  {
    static inline bool failDevice = false, failFlip = false;
    static inline std::vector<DXGI_SWAP_CHAIN_DESC1> tests;
  };
  // Built on the first call from a copy of the system's source, with some entries replaced. It is
  // static because PELA_SetDeviceSource is given its address, which must stay valid while tests
  // run.
  const PELA_DeviceSource_s& Faulty (void)
  {
    static PELA_DeviceSource_s s = [] {
      PELA_DeviceSource_s f = PELA_SystemDeviceSource ();
      f.createDevice = [] (ID3D11Device** d, ID3D11DeviceContext** c) -> HRESULT {
        if (DeviceFaults::failDevice)
          return E_FAIL;
        // With the switch off, a real device is made, so the other tests work on real reference
        // counts.
        return PELA_SystemDeviceSource ().createDevice (d, c);
      };
      // Only records the description and gives the chosen answer; no swap chain is made. The
      // record lets a test check what was asked for and in which order.
      f.testSwapChain = [] (IDXGIFactory2*, ID3D11Device*, HWND, const DXGI_SWAP_CHAIN_DESC1& desc) {
        DeviceFaults::tests.push_back (desc);
        return !DeviceFaults::failFlip;
      };
      // These three answers are fixed at true whatever the machine, so a setting that ends up
      // false was turned off by the fallback and not by missing support.
      f.waitableSupported = [] { return true; };
      f.hdrDisplayPresent = [] { return true; };
      f.build16299 = [] { return true; };
      return f;
    } ();
    return s;
  }

  // Every test starts with no device, with the replaced source in place and with its own thread as
  // the GUI thread, and leaves the system's source behind.
  class ViewerDevice : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      DeviceFaults::failDevice = DeviceFaults::failFlip = false;
      DeviceFaults::tests.clear ();
      PELA_SetDeviceSource (&Faulty ());
      // Drops a device left by an earlier test; several tests below begin by expecting none.
      CleanupDeviceD3D ();
      PELA_State ().quit = false;
      // The getter treats the GUI thread differently: it does not wait there. Without this line
      // the call with true in the next test could block, since nobody else would make a device.
      PELA_GuiThreadId = GetCurrentThreadId ();
    }
    void TearDown (void) override
    {
      CleanupDeviceD3D ();
      PELA_SetDeviceSource (nullptr);
      PELA_State ().quit = false;
    }
  };
}

TEST_F (ViewerDevice, ForcedCreationFailureLeavesNoDevice)
{
  DeviceFaults::failDevice = true;
  EXPECT_FALSE (CreateDeviceD3D ());
  EXPECT_EQ (NARO_D3D11Device, nullptr);
  EXPECT_EQ (PELA_D3D11_GetDevice (true), nullptr);  // the GUI thread does not wait
}

TEST_F (ViewerDevice, FailedFlipTestFallsBackToSafeMode)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // The fallback writes this setting in the shared settings object, so the old value is put back
  // at the end.
  const int uiMode = s.iUIMode;
  DeviceFaults::failFlip = true;
  ASSERT_TRUE (CreateDeviceD3D ());
  EXPECT_EQ (s.iUIMode, 0);
  EXPECT_FALSE (s._waitableSwapChain);
  EXPECT_FALSE (s._hdrDisplayPresent);
  EXPECT_FALSE (s._tearingSupported);
  // One test of the flip model and one of the fallback. The switch rejects both, yet creation
  // succeeds: the second answer does not stop it.
  ASSERT_EQ (DeviceFaults::tests.size (), 2u);
  // The fallback description is the plainest one: the older discard model, which may have a single
  // buffer where a flip model needs at least two, with 8-bit colour and no flags.
  EXPECT_EQ (DeviceFaults::tests [1].SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
  EXPECT_EQ (DeviceFaults::tests [1].BufferCount, 1u);
  EXPECT_EQ (DeviceFaults::tests [1].Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ (DeviceFaults::tests [1].Flags, 0u);
  s.iUIMode = uiMode;
}

TEST_F (ViewerDevice, GetterTakesAReferenceOnlyWhenThereIsADevice)
{
  // With no device and no wait asked for, the getter returns null at once.
  EXPECT_EQ (PELA_D3D11_GetDevice (false), nullptr);
  ASSERT_TRUE (CreateDeviceD3D ());
  // COM offers no way to read the count, so it is raised and lowered again; Release returns what
  // is left. With 1 holder AddRef makes it 2 and Release returns 1.
  auto refs = [] (IUnknown* u) { u->AddRef (); return u->Release (); };
  const ULONG before = refs (NARO_D3D11Device);
  ID3D11Device* d = PELA_D3D11_GetDevice (false);
  ASSERT_EQ (d, NARO_D3D11Device);
  EXPECT_EQ (refs (d), before + 1);  // the getter's reference is the caller's
  d->Release ();
}

TEST_F (ViewerDevice, AWaitingWorkerGetsTheDeviceOnceItExists)
{
  std::atomic<ID3D11Device*> got { nullptr };
  std::atomic<bool> returned { false };
  // got is stored before returned, so whoever sees returned as true can read the pointer. The
  // worker is not the GUI thread, so it really waits.
  std::thread worker ([&] { got = PELA_D3D11_GetDevice (true); returned = true; });
  // Here the time-out is the expected result: for 200 ms the worker must still be waiting, as
  // there is no device yet.
  EXPECT_FALSE (ovtest::WaitUntil ([&] { return returned.load (); }, std::chrono::milliseconds (200)));
  ASSERT_TRUE (CreateDeviceD3D ());
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return returned.load (); }, std::chrono::seconds (5)));
  worker.join ();
  ASSERT_EQ (got.load (), NARO_D3D11Device);
  // The getter added a reference for the worker, and this gives it back. Otherwise the device
  // would outlive the clean-up in TearDown.
  got.load ()->Release ();
}

TEST_F (ViewerDevice, AWaitingWorkerGivesUpAtQuit)
{
  std::atomic<bool> returned { false };
  // Starts as a pointer that is not null, so the null below must have come from the getter. It is
  // not atomic and is read only after the join.
  ID3D11Device* got = reinterpret_cast<ID3D11Device*> (1);
  std::thread worker ([&] { got = PELA_D3D11_GetDevice (true); returned = true; });
  // The flag may be set before the worker has begun to wait or after. Either way the call has to
  // end, and with null.
  PELA_State ().quit = true;
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return returned.load (); }, std::chrono::seconds (5)));
  worker.join ();
  EXPECT_EQ (got, nullptr);
}

namespace
{
  // The renderer's device-loss path with a worker asking for the device in the middle of
  // it: the old device is already released (and its pointer cleared) when the new one is
  // made, so the waiting worker can only get the new one.
  struct LossRun
  {
    // Starts at a value that is not null, so a null afterwards shows that the hook ran and found
    // the device pointer already cleared.
    static inline ID3D11Device* seenAtCreation = reinterpret_cast<ID3D11Device*> (1);
    static inline std::atomic<ID3D11Device*> got { nullptr };
    static inline std::atomic<bool> returned { false };
    static inline std::thread worker;
    // How many of the next health checks report a removed device; each such report counts it down
    // by one.
    static inline int removedOnce = 0;
  };
  // Health hooks for the renderer. The first fakes a removal on demand and the second makes the
  // new device, which gives the test a place to act between the release of the old device and the
  // creation of the new one.
  const NARO_ImGui_DX11_DeviceHealth_s kLossHealth = [] {
    NARO_ImGui_DX11_DeviceHealth_s h;
    h.removedReason = [] (ID3D11Device* d) -> HRESULT {
      if (LossRun::removedOnce > 0) { --LossRun::removedOnce; return DXGI_ERROR_DEVICE_REMOVED; }
      // With no faked loss left, the device's own answer is used, so frames before and after the
      // loss behave normally.
      return d->GetDeviceRemovedReason ();
    };
    h.createDevice = [] () -> bool {
      {
        // The pointer is read under the device lock. The inner block releases the lock before the
        // worker starts and the new device is made.
        std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
        LossRun::seenAtCreation = NARO_D3D11Device;
      }
      // Assigning over a thread that is still joinable ends the process. removedOnce is 1, so the
      // hook runs once, and the test joins the thread afterwards.
      LossRun::worker = std::thread ([] { LossRun::got = PELA_D3D11_GetDevice (true); LossRun::returned = true; });
      // The worker is waiting now (nothing to hand out) until the store below.
      ovtest::WaitUntil ([] { return LossRun::returned.load (); }, std::chrono::milliseconds (100));
      return CreateDeviceD3D ();
    };
    return h;
  } ();
}

TEST_F (ViewerDevice, AWorkerWaitingAcrossADeviceLossGetsOnlyTheNewDevice)
{
  // The first device is made directly and not through the hook, so no worker exists until the
  // loss.
  ASSERT_TRUE (CreateDeviceD3D ());
  ImGuiContext* ctx = ImGui::CreateContext ();
  ImGui::GetIO ().IniFilename = nullptr;
  NARO_ImGui_DX11_SetDeviceHealth (&kLossHealth);
  ASSERT_TRUE (ImGui_ImplDX11_Init ());
  ImGui_ImplDX11_NewFrame ();   // device objects
  ID3D11Device* old = NARO_D3D11Device;
  old->AddRef ();               // the test's own reference keeps the address unique
  auto refs = [] (IUnknown* u) { u->AddRef (); return u->Release (); };

  // The members are static and keep their values between runs in one process, so they are cleared
  // before the loss.
  LossRun::returned = false;
  LossRun::got = nullptr;
  LossRun::removedOnce = 1;
  // The whole loss path runs inside this call: the check reports a removal, the old device is
  // released, and the hook starts the worker and makes the new device.
  ImGui_ImplDX11_NewFrame ();
  // A joinable thread proves that the hook ran. Stopping here otherwise matters because joining a
  // thread that was never started throws.
  ASSERT_TRUE (LossRun::worker.joinable ()) << "the renderer made the device again";
  EXPECT_TRUE (ovtest::WaitUntil ([] { return LossRun::returned.load (); }, std::chrono::seconds (5)));
  LossRun::worker.join ();

  EXPECT_EQ (LossRun::seenAtCreation, nullptr) << "the old device was gone before the new one was made";
  ASSERT_NE (LossRun::got.load (), nullptr);
  EXPECT_NE (LossRun::got.load (), old);
  EXPECT_EQ (LossRun::got.load (), NARO_D3D11Device);
  LossRun::got.load ()->Release ();
  // Counted after the worker's reference is returned. The 1 is the reference taken by old->AddRef
  // above, so neither the renderer nor the worker kept the old device.
  EXPECT_EQ (refs (old), 1u) << "nobody but the test holds the old device";
  old->Release ();

  ImGui_ImplDX11_Shutdown ();
  NARO_ImGui_DX11_SetDeviceHealth (nullptr);
  ImGui::DestroyContext (ctx);
  // Both values are process-wide; they are reset so that later tests do not see this loss.
  NARO_DeviceChangeState = 0;
  NARO_D3D11_DeviceLost = false;
}

TEST (ViewerNames, ApplicationNameRules)
{
  // Both inputs are 40 characters long: the window title is cut to 30, while the custom name is
  // kept whole.
  const std::wstring title40 (40, L't'), custom40 (40, L'c');
  const PELA_ApplicationNames n = PELA_MakeApplicationNames (custom40, L"Prod", L"C:\\Games\\Game.Launcher.exe", title40);
  EXPECT_EQ (n.windowTitle, std::wstring (30, L't'));
  EXPECT_EQ (n.customName, custom40);
  // The folder and the last extension go; the dot inside the name stays.
  EXPECT_EQ (n.executableName, L"Game.Launcher");
  EXPECT_EQ (n.productName, L"Prod");
  std::wstring withNul = L"a";
  // The zero character is appended on its own because a literal with one inside would end there
  // when turned into a string. The result shows that it is removed and the text after it kept.
  withNul.push_back (L'\0');
  withNul += L"b";
  EXPECT_EQ (PELA_MakeApplicationNames (L"", withNul, L"", L"").productName, L"ab");
  const PELA_ApplicationNames none = PELA_GetApplicationNames (nullptr);
  EXPECT_TRUE (none.windowTitle.empty () && none.executableName.empty () && none.customName.empty ());
}

TEST (ViewerHelpers, DisplayHdrQueries)
{
  // A copy of the platform's source with the Windows version answer fixed, so the test runs the
  // same on an older system. It is a local variable, so it must be unset before the test returns.
  NARO_DisplaySource_s source = NARO_Util_PlatformDisplaySource ();
  source.isWindows10v1709OrGreater = [] { return true; };
  NARO_Util_SetDisplaySource (&source);
  // The monitor list and its changed flag belong to the whole process; both are saved here and put
  // back at the end.
  const std::vector<monitor_s> saved = NARO_Monitors;
  const bool changed = NARO_MonitorsChanged.load ();
  monitor_s m;
  // An invented handle that belongs to no real monitor. The test needs it only to be found in the
  // list, or to be missing from it.
  m.hMonitor = reinterpret_cast<HMONITOR> (static_cast<intptr_t> (0x2000));
  m.hdrSupported = true;
  m.hdrEnabled = false;
  m.sdrWhiteLevel = 240.0f;
  NARO_Monitors = { m };
  // With the flag set, the next query could rebuild the list from the real monitors and lose the
  // invented one.
  NARO_MonitorsChanged = false;

  EXPECT_FALSE (NARO_Util_IsHDRSupported (nullptr)) << "supported but switched off";
  EXPECT_FALSE (NARO_Util_IsHDRSupported (m.hMonitor));
  // Support alone is not enough: the same two calls turn true only once HDR is enabled as well.
  NARO_Monitors [0].hdrEnabled = true;
  EXPECT_TRUE (NARO_Util_IsHDRSupported (nullptr));
  EXPECT_TRUE (NARO_Util_IsHDRSupported (m.hMonitor));
  // A handle outside the list gets false even though the one listed monitor has HDR on.
  EXPECT_FALSE (NARO_Util_IsHDRSupported (reinterpret_cast<HMONITOR> (static_cast<intptr_t> (0x3000))));

  EXPECT_EQ (NARO_Util_GetSDRWhiteLevel (m.hMonitor), 240.0f);
  // The last unlisted handle is remembered. Forgetting it makes sure that the next miss counts as
  // the first.
  NARO_Util_ForgetUnlistedWhiteMonitor ();
  const HMONITOR unlisted = reinterpret_cast<HMONITOR> (static_cast<intptr_t> (0x4000));
  // The first miss asks for a rebuild; put the list back before the next call rebuilds it.
  EXPECT_EQ (NARO_Util_GetSDRWhiteLevel (unlisted), 80.0f);
  // A monitor missing from the list gets the default of 80 and raises the flag, so that the list
  // is read again.
  EXPECT_TRUE (NARO_MonitorsChanged.load ());
  // Lowered by hand in place of a rebuild. If it is still down after the second miss, the repeated
  // handle raised nothing.
  NARO_MonitorsChanged = false;
  EXPECT_EQ (NARO_Util_GetSDRWhiteLevel (unlisted), 80.0f);
  EXPECT_FALSE (NARO_MonitorsChanged.load ()) << "the same unlisted handle asks only once";

  NARO_Util_ForgetUnlistedWhiteMonitor ();
  NARO_Monitors = saved;
  NARO_MonitorsChanged = changed;
  NARO_Util_SetDisplaySource (nullptr);
}

TEST (ViewerHelpers, RegisterAppWritesOnlyWhatMoved)
{
  PELA_Paths& paths = PELA_Paths::GetInstance ();
  // Copies, not references: the slots are overwritten further down and need their old values back.
  const std::wstring exe = paths [PELA_PATH_EXECUTABLE], folder = paths [PELA_PATH_VIEWER];
  ovtest::LogCapture log;
  // The log line is expected once, so the stored registration must differ at this point. That is
  // why the tests that register delete the App Paths key when they finish.
  ASSERT_TRUE (NARO_Util_RegisterApp ());
  EXPECT_EQ (log.count ("App registration was successful: "), 1u);
  // The empty name addresses the key's default value, where App Paths keeps the full path of the
  // program.
  EXPECT_EQ (NARO_RegistryValue<std::wstring>::BindSubKey (PELA_APP_PATHS_KEY, L"").getValue (), exe);
  EXPECT_EQ (NARO_RegistryValue<std::wstring>::BindSubKey (PELA_REGISTRY_KEY, L"Path").getValue (), folder);
  // Emptied so that the next check sees only what the second call logs.
  log.clear ();
  ASSERT_TRUE (NARO_Util_RegisterApp ());
  EXPECT_FALSE (log.has ("App registration was successful: ")) << "nothing moved: nothing written";

  // A copy started from another folder registers itself again.
  paths [PELA_PATH_EXECUTABLE] = L"C:\\Moved\\PELA.exe";
  // The folder moves along with the program path, as both are compared with what is stored.
  paths [PELA_PATH_VIEWER] = L"C:\\Moved";
  ASSERT_TRUE (NARO_Util_RegisterApp ());
  EXPECT_EQ (log.count ("Updated central PELA location: C:\\Moved"), 1u);
  EXPECT_EQ (NARO_RegistryValue<std::wstring>::BindSubKey (PELA_APP_PATHS_KEY, L"").getValue (), L"C:\\Moved\\PELA.exe");
  // The path table is shared by the process, so later tests need the true paths back in it.
  paths [PELA_PATH_EXECUTABLE] = exe;
  paths [PELA_PATH_VIEWER] = folder;
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PELA.exe");
}

TEST (ViewerHelpers, OwnFolderHasNoTrailingBackslashAndIsRegisteredSo)
{
  // A table built afresh, apart from the process's own, so changes made to that one by other tests
  // do not show here.
  const PELA_Paths built = PELA_Paths_Build ();
  const std::wstring& exe = built.slot [PELA_PATH_EXECUTABLE];
  const std::wstring& folder = built.slot [PELA_PATH_VIEWER];
  ASSERT_FALSE (folder.empty ());
  EXPECT_NE (folder.back (), L'\\');
  // The file name is cut out after the last backslash and joined again with exactly one. A folder
  // that kept its own backslash would give two and fail.
  EXPECT_EQ (exe, folder + L"\\" + exe.substr (exe.find_last_of (L'\\') + 1));
  // The stored "Path" is the folder in that form (the process's table is built the same way).
  ASSERT_TRUE (NARO_Util_RegisterApp ());
  EXPECT_EQ (NARO_RegistryValue<std::wstring>::BindSubKey (PELA_REGISTRY_KEY, L"Path").getValue (), folder);
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PELA.exe");
}

TEST (ViewerHelpers, DataFolderAndLogJoinWithOneSeparator)
{
  const struct { const wchar_t* localAppData; const wchar_t* data; const wchar_t* log; } cases [] = {
    { L"C:\\Users\\u\\AppData\\Local\\", L"C:\\Users\\u\\AppData\\Local\\Orvane\\Viewer\\",
      L"C:\\Users\\u\\AppData\\Local\\Orvane\\Viewer\\PELA.log" },   // a resolved known folder
    { L"C:\\Users\\u\\AppData\\Local",   L"C:\\Users\\u\\AppData\\Local\\Orvane\\Viewer\\",
      L"C:\\Users\\u\\AppData\\Local\\Orvane\\Viewer\\PELA.log" },   // without its backslash
  };
  for (const auto& c : cases)
  {
    // The data folder comes out with a closing backslash whether or not the input had one.
    EXPECT_EQ (PELA_PerUserDataFolder (c.localAppData), c.data) << c.localAppData;
    // Here the log path gets a folder that already ends in a backslash and must not add a second.
    // The portable case after the loop has none and gets one.
    EXPECT_EQ (PELA_LogFilePath (PELA_PerUserDataFolder (c.localAppData)), c.log) << c.localAppData;
  }
  // The portable data folder is the viewer's own, which has no trailing backslash.
  EXPECT_EQ (PELA_LogFilePath (L"D:\\Tools\\PELA"), L"D:\\Tools\\PELA\\PELA.log");
}

TEST (ViewerHelpers, UnreadableLocalAppDataTakesTheExpandedFallback)
{
  // Stands in for the shell's folder lookup and fails for every folder, so each path has to come
  // from its fallback.
  NARO_Util_SetKnownFolderLookup ([] (REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR* path) -> HRESULT {
    *path = nullptr;
    return E_FAIL;
  });
  const PELA_Paths built = PELA_Paths_Build ();
  // Put back right after the build and before the checks, because a failing ASSERT leaves the test
  // at once and would leave the replacement in place.
  NARO_Util_SetKnownFolderLookup (nullptr);

  wchar_t expanded [MAX_PATH] = { };
  // The expected text ends in a backslash, as resolved folders do in the table.
  ExpandEnvironmentStringsW (L"%USERPROFILE%\\AppData\\Local\\", expanded, MAX_PATH);
  // Windows leaves an unknown variable in the text as it stands, so a remaining percent sign means
  // there is nothing valid to compare with.
  ASSERT_EQ (std::wstring (expanded).find (L'%'), std::wstring::npos) << "the prefix defines USERPROFILE";
  EXPECT_EQ (built.localAppData (), expanded);
  const std::wstring log = PELA_LogFilePath (PELA_PerUserDataFolder (built.localAppData ()));
  EXPECT_EQ (log, std::wstring (expanded) + L"Orvane\\Viewer\\PELA.log") << "never a folder at the drive's root";
}

TEST (ViewerHelpers, PathTableHoldsItsTenKnownFoldersInOrder)
{
  // The shell answers each folder with a path of its own (no trailing backslash), except
  // Saved Games, which it cannot tell.
  NARO_Util_SetKnownFolderLookup ([] (REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR* path) -> HRESULT {
    *path = nullptr;
    // One failing folder among nine that answer shows that a fallback affects its own row only.
    if (IsEqualGUID (id, FOLDERID_SavedGames))
      return E_FAIL;
    for (int row = 0; row < PELA_KNOWN_COUNT; ++row)
      if (IsEqualGUID (id, *PELA_KNOWN_FOLDER_ROWS [row].id))
      {
        // The row number becomes part of the path: row 3 answers X:\known\3 and must end up in
        // slot 3 with a backslash added. The text is copied to memory from CoTaskMemAlloc, because
        // that is how the shell hands out such paths and the caller frees it accordingly.
        const std::wstring p = L"X:\\known\\" + std::to_wstring (row);
        *path = static_cast<PWSTR> (CoTaskMemAlloc ((p.size () + 1) * sizeof (wchar_t)));
        wcscpy (*path, p.c_str ());
        return S_OK;
      }
    return E_FAIL;
  });
  const PELA_Paths built = PELA_Paths_Build ();
  NARO_Util_SetKnownFolderLookup (nullptr);

  wchar_t savedGames [MAX_PATH] = { };
  ExpandEnvironmentStringsW (L"%USERPROFILE%\\Saved Games\\", savedGames, MAX_PATH);
  // The ids are written out here and not taken from the table, so two rows swapped there would be
  // noticed. The two empty paths belong to folders the build does not resolve, although the lookup
  // would have answered X:\known\7 and X:\known\9.
  const struct { PELA_KnownFolder row; const KNOWNFOLDERID* id; std::wstring path; } cases [] = {
    { PELA_KNOWN_DOCUMENTS,       &FOLDERID_Documents,       L"X:\\known\\0\\" },
    { PELA_KNOWN_PICTURES,        &FOLDERID_Pictures,        L"X:\\known\\1\\" },   // a redirected Pictures
    { PELA_KNOWN_LOCALAPPDATA,    &FOLDERID_LocalAppData,    L"X:\\known\\2\\" },
    { PELA_KNOWN_LOCALAPPDATALOW, &FOLDERID_LocalAppDataLow, L"X:\\known\\3\\" },
    { PELA_KNOWN_ROAMINGAPPDATA,  &FOLDERID_RoamingAppData,  L"X:\\known\\4\\" },
    { PELA_KNOWN_PROGRAMDATA,     &FOLDERID_ProgramData,     L"X:\\known\\5\\" },
    { PELA_KNOWN_SAVEDGAMES,      &FOLDERID_SavedGames,      savedGames },               // its fallback
    { PELA_KNOWN_FONTS,           &FOLDERID_Fonts,           L"" },                      // not resolved by the build
    { PELA_KNOWN_DESKTOP,         &FOLDERID_Desktop,         L"X:\\known\\8\\" },
    { PELA_KNOWN_STARTUP,         &FOLDERID_Startup,         L"" },                      // not resolved by the build
  };
  for (const auto& c : cases)
  {
    EXPECT_TRUE (IsEqualGUID (*PELA_KNOWN_FOLDER_ROWS [c.row].id, *c.id)) << "row " << c.row;
    EXPECT_EQ (built.known [c.row], c.path) << "row " << c.row;
  }
  // The two accessors must read the rows for Pictures and Local AppData, not merely some filled
  // row.
  EXPECT_EQ (built.pictures (), L"X:\\known\\1\\");
  EXPECT_EQ (built.localAppData (), L"X:\\known\\2\\");
}

TEST (ViewerHelpers, PortableFolderProbeLeavesNothingBehind)
{
  ovtest::TempDir dir (L"probe");
  const std::wstring folder = dir.path () + L"\\";
  CreateDirectoryW ((folder + L"PELATMPDIR").c_str (), nullptr);   // a leftover of an earlier run
  // The leftover folder must not make the probe fail, although creating a folder that exists is an
  // error in Windows. The check below shows that it is removed as well.
  EXPECT_TRUE (PELA_ProbeFolderWritable (folder));
  EXPECT_FALSE (ovtest::FileExists (folder + L"PELATMPDIR"));
  EXPECT_FALSE (ovtest::FileExists (folder + L"PELATMPFILE.tmp"));
  // The probe does not create the folder it is asked about; a missing one simply counts as not
  // writable.
  EXPECT_FALSE (PELA_ProbeFolderWritable (folder + L"missing\\"));
}
