// The hardware queries: MPO capability texts and records over a fake kernel layer, the
// sensor driver's state in Wine's service manager, the Vulkan layer scan (pure and over
// the prefix registry) and the DWM lookup.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <tabs/hardware/naro_hardware_info.h>
#include <utility/ov_utility/naro_autofilehandle.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// ---- MPO ---------------------------------------------------------------------------------

TEST (HardwareMPO, CapabilityLinesFollowBitsAndPlaneCounts)
{
  // rgb and yuv are plane counts and bits the capability mask. The cases show different
  // thresholds: one RGB plane gives no tag and two do, while a single YUV plane is enough. Tags
  // are compared in order, so a reordered text fails too.
  struct case_s { uint32_t rgb, yuv, bits; std::vector<std::string> tags; };
  const case_s cases [] = {
    { 1, 0, 0,            { } },
    { 2, 0, 0,            { "[RGB]" } },
    { 1, 1, 0,            { "[YUV]" } },
    // Stretch bits count only with the plane kind they stretch.
    { 1, 0, 0x30,         { } },
    { 2, 1, 0x30,         { "[RGB]", "[YUV]", "[STRETCH_RGB]", "[STRETCH_YUV]" } },
    { 1, 0, 0x7CF,        { "[ROTATION]", "[ROTATION_WITHOUT_INDEPENDENT_FLIP]", "[VERTICAL_FLIP]", "[HORIZONTAL_FLIP]",
                            "[BILINEAR]", "[HIGH_FILTER]", "[SHARED]", "[IMMEDIATE]", "[PLANE0_FOR_VIRTUAL_MODE_ONLY]" } },
    // Bits 11 and up are not reported.
    { 1, 0, 0xFFFFF800u,  { } },
  };
  for (const case_s& c : cases)
  {
    // Worked case: 0x7CF sets bits 0 to 3 and 6 to 10, nine bits for the nine expected tags. The
    // two bits it leaves out are the 0x30 of the stretch cases, which need plane counts as well.
    const std::string text = NARO_Hardware_MPOCapabilityText (c.rgb, c.yuv, c.bits);
    std::vector<std::string> tags;
    size_t lines = 0;
    // Cuts the text at each newline. A last line without one would be skipped here, which is why
    // the text must also be empty or end in a newline.
    for (size_t start = 0, end; (end = text.find ('\n', start)) != std::string::npos; start = end + 1, ++lines)
    {
      const std::string line = text.substr (start, end - start);
      // The tag is taken from the last bracket to the end of the line. A line without a bracket
      // makes substr throw, so an untagged line fails the test instead of being passed over.
      tags.push_back (line.substr (line.rfind ('[')));
    }
    EXPECT_EQ (tags, c.tags) << "bits " << std::hex << c.bits;
    EXPECT_TRUE (text.empty () || text.back () == '\n');
  }
  // The loop above looks at tags alone; this pins the wording and the spacing of one whole line.
  EXPECT_EQ (NARO_Hardware_MPOCapabilityText (2, 0, 0), "Supports planes containing RGB data. [RGB]\n");
}

TEST (HardwareMPO, DebugTableLayout)
{
  mpo_info_s info;
  info.monitorName   = "DELL U2720Q";
  info.adapterPath   = "\\\\?\\PCI#VEN_10DE";
  info.sourceName    = "\\\\.\\DISPLAY1";
  info.maxPlanes     = 4;
  info.maxRGBPlanes  = 2;
  info.maxYUVPlanes  = 1;
  // The factors are floats but print without trailing zeros: 8.0f and 0.5f become "8x - 0.5x" in
  // the table.
  info.stretchFactor = 8.0f;
  info.shrinkFactor  = 0.5f;
  EXPECT_EQ (NARO_Hardware_MPODebugTable (info),
             "MPO support detected for this display:"
             "\n+------------------+-------------------------------------+"
             "\n| Monitor Name     | DELL U2720Q"
             "\n| Adapter Path     | \\\\?\\PCI#VEN_10DE"
             "\n| Source Name      | \\\\.\\DISPLAY1"
             "\n+------------------+-------------------------------------+"
             "\n| MPO MaxPlanes    | 4"
             "\n| MPO MaxRGBPlanes | 2"
             "\n| MPO MaxYUVPlanes:| 1"
             "\n| MPO Stretch:     | 8x - 0.5x"
             "\n+------------------+-------------------------------------+");
}

namespace
{
  // Call counters and failure switches shared by the three fake thunks. Assigning { } resets both
  // at once, so a case that wants a failure must set it again after the reset.
  struct fake_kmt_s
  {
    // opens counts successful opens only, while capsCalls counts failed queries too. Comparing
    // closes with opens therefore shows whether each opened adapter was given back, even on a
    // failure path.
    int  opens = 0, closes = 0, capsCalls = 0;
    bool openFails = false;
    // The default of -1 matches no call, because the counter it is compared with starts at 0.
    int  failCapsOnCall = -1;   // 0-based call that fails
    UINT maxPlanes = 1;
  } g_kmt;

  LONG APIENTRY _FakeOpen (void* args)
  {
    // Fails before the counter moves, so a refused open is not expected to have a matching close.
    // The value is negative as a LONG, which is how an NTSTATUS reports an error.
    if (g_kmt.openFails)
      return static_cast<LONG> (0xC0000001);
    // The counter also makes the handle, so each open since the last reset gets a different
    // non-zero one.
    ++g_kmt.opens;
    // hAdapter follows the LUID.
    reinterpret_cast<UINT*> (args) [2] = 0x40000000u + static_cast<UINT> (g_kmt.opens);
    return 0;
  }
  LONG APIENTRY _FakeCaps (void* args)
  {
    // The call number is taken before the increment, so failCapsOnCall = 0 fails the first query
    // and lets the second through.
    const int call = g_kmt.capsCalls++;
    if (call == g_kmt.failCapsOnCall)
      return static_cast<LONG> (0xC0000001);
    // The argument block is written as 32-bit words; the first two are the caller's input and are
    // left alone.
    UINT* f = reinterpret_cast<UINT*> (args);
    f [2] = g_kmt.maxPlanes;  // MaxPlanes
    f [3] = 2;                // MaxRGBPlanes
    f [4] = 0;                // MaxYUVPlanes
    f [5] = 0x40;             // bilinear
    return 0;
  }
  LONG APIENTRY _FakeClose (const void*) { ++g_kmt.closes; return 0; }

  // Two active displays on two adapters; the first has an EDID name.
  struct fake_displays_s
  {
    // Counts across displays, not per display, so a failing call is chosen by its position in the
    // whole run.
    int deviceInfoCalls = 0;
    int failDeviceInfoOnCall = -1;
  } g_displays;

  // Announces two paths and no modes. _FakeQuery fills two entries without looking at the capacity
  // it is given, so the two functions must agree on this number.
  LONG _FakeBufferSizes (UINT32, UINT32* paths, UINT32* modes) { *paths = 2; *modes = 0; return ERROR_SUCCESS; }
  LONG _FakeQuery (UINT32, UINT32* paths, DISPLAYCONFIG_PATH_INFO* p, UINT32* modes, DISPLAYCONFIG_MODE_INFO*)
  {
    for (UINT32 i = 0; i < 2; ++i)
    {
      p [i] = { };
      // The low part of the id, 0x100 or 0x101, is what _FakeDeviceInfo uses to tell the displays
      // apart; change it in both places.
      p [i].sourceInfo.adapterId = { 0x100u + i, 0 };
      p [i].sourceInfo.id        = i;
      // The low 16 bits of this field are the clone group and the high 16 bits the source mode
      // index. With 0x00070000 and 0x00070001 the records must read groups 0 and 1, so a reader
      // that forgets to mask off the 7 is caught.
      p [i].sourceInfo.modeInfoIdx = 0x00070000u + i;
      p [i].targetInfo.adapterId = { 0x100u + i, 0 };
      // Targets are 10 and 11 while sources are 0 and 1, so the two kinds of id have no value in
      // common.
      p [i].targetInfo.id        = 10 + i;
    }
    *paths = 2;
    *modes = 0;
    return ERROR_SUCCESS;
  }
  LONG _FakeDeviceInfo (DISPLAYCONFIG_DEVICE_INFO_HEADER* h)
  {
    // The counter advances on every request, the failing one included, and the call number used
    // for the comparison is 0-based.
    if (g_displays.deviceInfoCalls++ == g_displays.failDeviceInfoOnCall)
      return ERROR_GEN_FAILURE;
    const bool first = h->adapterId.LowPart == 0x100u;
    switch (h->type)
    {
      case DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME:
      {
        auto* t = reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME*> (h);
        // The second display does receive a name, but its EDID flag is clear. The record must then
        // say "Unknown", which proves that the flag is looked at and not just the string.
        t->flags.friendlyNameFromEdid = first ? 1 : 0;
        wcscpy (t->monitorFriendlyDeviceName, first ? L"DELL U2720Q" : L"ignored");
        return ERROR_SUCCESS;
      }
      case DISPLAYCONFIG_DEVICE_INFO_GET_ADAPTER_NAME:
        wcscpy (reinterpret_cast<DISPLAYCONFIG_ADAPTER_NAME*> (h)->adapterDevicePath, first ? L"\\\\?\\PCI#A" : L"\\\\?\\PCI#B");
        return ERROR_SUCCESS;
      case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME:
        wcscpy (reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*> (h)->viewGdiDeviceName, first ? L"\\\\.\\DISPLAY1" : L"\\\\.\\DISPLAY2");
        return ERROR_SUCCESS;
      default:
        // A request of another type fails, so a new kind of query in the code under test shows up
        // as an error instead of reading unfilled data.
        return ERROR_NOT_SUPPORTED;
    }
  }

  // Starts from the platform's own source and replaces three functions; whatever else the
  // structure holds keeps its platform value.
  NARO_DisplaySource_s _FakeDisplaySource (void)
  {
    NARO_DisplaySource_s source = NARO_Util_PlatformDisplaySource ();
    source.getBufferSizes = _FakeBufferSizes;
    source.queryConfig    = _FakeQuery;
    source.getDeviceInfo  = _FakeDeviceInfo;
    return source;
  }

  struct MPOSeamGuard
  {
    // Runs when the test function is left, also when an ASSERT returns early, so the fakes, the
    // list and the counters do not leak into the next test. Declare the guard before anything is
    // installed.
    ~MPOSeamGuard (void)
    {
      NARO_Hardware_SetMPOSeam (nullptr);
      NARO_Util_SetDisplaySource (nullptr);
      NARO_MPOList ().clear ();
      g_kmt = { };
      g_displays = { };
    }
  };
}

TEST (HardwareMPO, MissingThunksLeaveTheListUntouched)
{
  MPOSeamGuard guard;
  // The list is filled by hand first: a call that cleared it before finding the functions missing
  // would lose this record.
  NARO_MPOList ().assign (1, mpo_info_s { });
  NARO_MPOList () [0].monitorName = "kept";
  NARO_MPOSeam_s seam;
  seam.missing = true;
  NARO_Hardware_SetMPOSeam (&seam);
  EXPECT_FALSE (GetMPOSupport ());
  ASSERT_EQ (NARO_MPOList ().size (), 1u);
  EXPECT_EQ (NARO_MPOList () [0].monitorName, "kept");

  // Wine's gdi32 has no capability thunk: the real call takes the same path.
  NARO_Hardware_SetMPOSeam (nullptr);
  HMODULE gdi = GetModuleHandleW (L"gdi32.dll");
  // Runs only where gdi32 is loaded and lacks the export. Where the export exists the real call
  // could succeed and change the list, so the check is left out there.
  if (gdi != nullptr && GetProcAddress (gdi, "D3DKMTGetMultiPlaneOverlayCaps") == nullptr)
  {
    EXPECT_FALSE (GetMPOSupport ());
    EXPECT_EQ (NARO_MPOList ().size (), 1u);
  }
}

TEST (HardwareMPO, RecordsPerDisplayOverFakeThunks)
{
  MPOSeamGuard guard;
  NARO_MPOSeam_s seam;
  seam.OpenAdapterFromLuid      = _FakeOpen;
  seam.GetMultiPlaneOverlayCaps = _FakeCaps;
  seam.CloseAdapter             = _FakeClose;
  NARO_Hardware_SetMPOSeam (&seam);
  const NARO_DisplaySource_s displays = _FakeDisplaySource ();
  NARO_Util_SetDisplaySource (&displays);

  // MaxPlanes 1: unsupported, the capability text still built; every open closed.
  ASSERT_TRUE (GetMPOSupport ());
  // One record per active path, in the order _FakeQuery returns them, so index 0 is the display on
  // adapter 0x100.
  ASSERT_EQ (NARO_MPOList ().size (), 2u);
  // This reference points into the shared list and must not be used after the next GetMPOSupport
  // call, which builds the list anew.
  const mpo_info_s& first = NARO_MPOList () [0];
  EXPECT_EQ (first.monitorName, "DELL U2720Q");
  EXPECT_EQ (first.sourceName, "\\\\.\\DISPLAY1");
  EXPECT_EQ (first.adapterPath, "\\\\?\\PCI#A");
  EXPECT_EQ (first.cloneGroup, 0u);
  EXPECT_EQ (first.adapterLuid.LowPart, 0x100u);
  EXPECT_FALSE (first.supported);
  // The expected text comes from the values _FakeCaps writes: 2 RGB planes, no YUV plane and bit
  // 0x40. It is there although MaxPlanes is 1 and the display counts as unsupported.
  EXPECT_EQ (first.capsText, NARO_Hardware_MPOCapabilityText (2, 0, 0x40));
  EXPECT_EQ (NARO_MPOList () [1].monitorName, "Unknown");
  EXPECT_EQ (NARO_MPOList () [1].cloneGroup, 1u);
  EXPECT_EQ (g_kmt.opens, 2);
  EXPECT_EQ (g_kmt.closes, g_kmt.opens);

  // A failing capability query drops only that display; supported follows MaxPlanes.
  g_kmt = { };
  // Set after the reset, so call 0 is the first query of this run: DISPLAY1 fails and DISPLAY2 is
  // the one record left.
  g_kmt.failCapsOnCall = 0;
  g_kmt.maxPlanes      = 3;
  ASSERT_TRUE (GetMPOSupport ());
  ASSERT_EQ (NARO_MPOList ().size (), 1u);
  EXPECT_EQ (NARO_MPOList () [0].sourceName, "\\\\.\\DISPLAY2");
  EXPECT_TRUE (NARO_MPOList () [0].supported);
  // The adapter was opened before its capability query failed, so the failure path has to close it
  // as well.
  EXPECT_EQ (g_kmt.closes, g_kmt.opens);

  // An adapter that cannot be opened gives no record at all.
  g_kmt = { };
  g_kmt.openFails = true;
  // A refused adapter is a matter of that display alone: the call still succeeds, with an empty
  // list. Failing display queries are treated differently further down.
  ASSERT_TRUE (GetMPOSupport ());
  EXPECT_TRUE (NARO_MPOList ().empty ());
  // Without an adapter handle there is nothing to query, so the capability function must not be
  // reached.
  EXPECT_EQ (g_kmt.capsCalls, 0);

  // A display query failing on the second display: false, the first record kept.
  g_kmt = { };
  g_displays = { };
  // Each display takes three name requests. Calls 0 to 2 serve the first display, 3 is the second
  // one's target name and 4 its adapter name.
  g_displays.failDeviceInfoOnCall = 4;   // the second display's adapter name
  // Unlike the missing functions, this failure comes midway, so the result is false and the list
  // already holds what this run collected.
  EXPECT_FALSE (GetMPOSupport ());
  ASSERT_EQ (NARO_MPOList ().size (), 1u);
  EXPECT_EQ (NARO_MPOList () [0].sourceName, "\\\\.\\DISPLAY1");
}

// ---- Sensor driver -------------------------------------------------------------------------

TEST (HardwareDriver, StoredBinaryPathForms)
{
  // stored is the path as the service entry may hold it, file the Win32 path expected for a
  // Windows folder of C:\windows.
  struct case_s { const wchar_t* stored; const wchar_t* file; };
  const case_s cases [] = {
    { L"\\??\\C:\\d\\x.sys",                    L"C:\\d\\x.sys" },
    { L"\\SystemRoot\\System32\\drivers\\x.sys", L"C:\\windows\\System32\\drivers\\x.sys" },
    { L"\\systemroot\\System32\\drivers\\x.sys", L"C:\\windows\\System32\\drivers\\x.sys" },
    { L"System32\\drivers\\x.sys",              L"C:\\windows\\System32\\drivers\\x.sys" },
    { L"C:\\d\\x.sys",                          L"C:\\d\\x.sys" },
    { L"\\\\server\\share\\x.sys",              L"\\\\server\\share\\x.sys" },
    { L"",                                      L"" },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (NARO_Hardware_DriverFilePath (c.stored, L"C:\\windows"), c.file) << c.stored;
}

namespace
{
  // A kernel-driver service in Wine's service manager (demand start, never started).
  class ScopedDriverService
  {
  public:
    // Registers the service and closes both handles at once; the registration outlives them. A
    // failure leaves created () false, so a test has to assert it before relying on the service.
    ScopedDriverService (const wchar_t* name, const std::wstring& binaryPath) : m_name (name)
    {
      SC_HANDLE manager = OpenSCManagerW (nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      if (manager == nullptr)
        return;
      SC_HANDLE service = CreateServiceW (manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                          SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, binaryPath.c_str (),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
      m_created = service != nullptr;
      if (service != nullptr)
        CloseServiceHandle (service);
      CloseServiceHandle (manager);
    }
    ~ScopedDriverService (void)
    {
      // Opens the manager again, since no handle was kept. Windows removes a deleted service only
      // after its last handle is closed, and an open one would block the next registration under
      // the same name.
      SC_HANDLE manager = OpenSCManagerW (nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      if (manager == nullptr)
        return;
      if (SC_HANDLE service = OpenServiceW (manager, m_name.c_str (), DELETE))
      {
        DeleteService (service);
        CloseServiceHandle (service);
      }
      CloseServiceHandle (manager);
    }
    bool created (void) const { return m_created; }
  private:
    std::wstring m_name;
    bool         m_created = false;
  };

  std::wstring _WindowsFolder (void)
  {
    // Zero-filled, so a failing call yields an empty string instead of stray characters.
    wchar_t w [MAX_PATH] = { };
    GetWindowsDirectoryW (w, MAX_PATH);
    return w;
  }
}

// One test: the obsolete check runs once per process.
TEST (HardwareDriver, StatesInTheServiceManager)
{
  // A copy of the obsolete driver below a folder named like the launcher's own folder.
  const std::wstring install = NARO_PathCache::GetInstance ().installFolder;
  // Takes the last path component: C:\Apps\Tool gives Tool. Without any separator find_last_of
  // returns npos, and adding 1 wraps to 0, which keeps the whole string.
  const std::wstring ownName = install.substr (install.find_last_of (L"\\/") + 1);
  ovtest::TempDir dir (L"driver");
  const std::wstring obsoleteFolder = dir / ownName;
  ASSERT_TRUE (CreateDirectoryW (obsoleteFolder.c_str (), nullptr));
  const std::wstring obsoleteFile = obsoleteFolder + L"\\WinRing0x64.sys";
  ASSERT_TRUE (ovtest::WriteFileText (obsoleteFile, "driver"));

  // Holds a value that none of the expected states uses on purpose, so a call that forgets to set
  // the state cannot pass with a leftover.
  int state = -1;
  {
    // Lives in a block of its own, so the obsolete service is unregistered before the installed
    // cases begin.
    ScopedDriverService obsolete (NARO_DRIVER_OBSOLETE_SERVICE, L"\\??\\" + obsoleteFile);
    ASSERT_TRUE (obsolete.created ());
    // The obsolete state comes without a path: the result is empty although the service entry
    // names an existing file.
    EXPECT_EQ (GetDrvInstallState (state, NARO_DRIVER_SERVICE), L"");
    EXPECT_EQ (state, NARO_DRIVER_OBSOLETE);
    // Later calls leave it at "not installed".
    GetDrvInstallState (state, NARO_DRIVER_SERVICE);
    // The obsolete service is still registered at this point, so the changed answer comes from the
    // once-per-process check and not from its removal.
    EXPECT_EQ (state, NARO_DRIVER_NOT_INSTALLED);
  }

  // Installed wherever the file lies, whatever form the stored path takes.
  const std::wstring drivers = _WindowsFolder () + L"\\System32\\drivers\\naro_test_ring0.sys";
  // This file lies outside the temporary folder, which will not clean it up; the last line of the
  // test deletes it.
  ASSERT_TRUE (ovtest::WriteFileText (drivers, "driver"));
  const std::wstring plain = dir / L"ring0.sys";
  ASSERT_TRUE (ovtest::WriteFileText (plain, "driver"));
  struct case_s { std::wstring stored, file; };
  const case_s cases [] = {
    { L"\\??\\" + plain,                                  plain },
    { L"\\SystemRoot\\System32\\drivers\\naro_test_ring0.sys", drivers },
    { L"System32\\drivers\\naro_test_ring0.sys",          drivers },
    { plain,                                              plain },
  };
  for (const case_s& c : cases)
  {
    // Each round registers the same service name, which works because the previous round's object
    // was destroyed at the end of the loop body.
    ScopedDriverService own (NARO_DRIVER_SERVICE, c.stored);
    ASSERT_TRUE (own.created ());
    state = -1;
    // The answer is the resolved Win32 path, not the stored text: the second and third forms
    // differ but must both give the file in the drivers folder.
    EXPECT_EQ (GetDrvInstallState (state, NARO_DRIVER_SERVICE), c.file);
    EXPECT_EQ (state, NARO_DRIVER_INSTALLED) << c.stored;
  }
  // Registered, but the file is gone.
  {
    // The registration itself succeeds, since creating a service does not check its file. Being
    // registered is therefore not enough to count as installed.
    ScopedDriverService own (NARO_DRIVER_SERVICE, dir / L"missing.sys");
    state = -1;
    GetDrvInstallState (state, NARO_DRIVER_SERVICE);
    EXPECT_EQ (state, NARO_DRIVER_NOT_INSTALLED);
  }
  DeleteFileW (drivers.c_str ());
}

// ---- Vulkan layers -------------------------------------------------------------------------

namespace
{
  // Builds one registry value as a scan would deliver it. The data follows the Vulkan loader's
  // rule: 0 means the layer is enabled, anything else disabled.
  naro_vulkan_value_s _Value (bool hklm, bool view32, int kind, const std::wstring& name, uint32_t data)
  {
    return { hklm, view32, kind, name, data };
  }
  const std::wstring kSteam = L"C:\\Steam\\SteamOverlayVulkanLayer64.json";
  const std::wstring kObs   = L"C:\\obs\\obs-vulkan64.json";
}

TEST (HardwareVulkan, ScanGroupsValuesIntoLayers)
{
  std::vector<vulkan_layer_s> layers;
  // Six values become five records: the first two share a known layer and a kind and are merged,
  // the third has the same file but another kind, and the two unknown files stay apart.
  const bool problematic = NARO_Vulkan_ApplyScan (layers, {
    _Value (true,  false, NARO_VULKAN_IMPLICIT, kSteam, 1),
    _Value (false, true,  NARO_VULKAN_IMPLICIT, kSteam, 0),
    _Value (false, false, NARO_VULKAN_EXPLICIT, kSteam, 1),
    _Value (false, false, NARO_VULKAN_IMPLICIT, L"C:\\a\\one.json", 0),
    _Value (false, false, NARO_VULKAN_IMPLICIT, L"C:\\b\\two.json", 1),
    _Value (true,  false, NARO_VULKAN_IMPLICIT, kObs, 1),
  });
  EXPECT_TRUE (problematic);  // whatever its data
  ASSERT_EQ (layers.size (), 5u);

  // HKLM and HKCU's 32-bit view: one record, two instances; one enabled instance is enough.
  const vulkan_layer_s& steam = layers [0];
  EXPECT_EQ (steam.name, "Steam Overlay");
  ASSERT_EQ (steam.instances.size (), 2u);
  // The path names hive and key but not the registry view, which travels separately in view32.
  // Both are needed to find the value again.
  EXPECT_EQ (steam.instances [0].keyPath, L"HKLM\\SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers");
  EXPECT_EQ (steam.instances [1].keyPath, L"HKCU\\SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers");
  EXPECT_TRUE (steam.instances [1].view32);
  // The first instance holds 1 and is off, the second holds 0 and is on, so the record counts as
  // enabled.
  EXPECT_TRUE (steam.enabled);
  EXPECT_FALSE (steam.problematic);
  EXPECT_EQ (steam.label, " Steam Overlay  \xef\x81\xb1");
  EXPECT_EQ (steam.summary, "cmd /c reg add \"HKLM\\SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers\"...");
  // One line per instance, so a name found in two places is listed twice.
  EXPECT_EQ (steam.valueNames, OV_WideToUTF8 (kSteam) + "\n" + OV_WideToUTF8 (kSteam));
  // The toggle writes 1 to every instance, each in the view it was read from.
  ASSERT_EQ (steam.toggle.size (), 2u);
  EXPECT_TRUE  (steam.toggle [0].hklm);
  EXPECT_FALSE (steam.toggle [0].view32);
  EXPECT_FALSE (steam.toggle [1].hklm);
  EXPECT_TRUE  (steam.toggle [1].view32);
  for (const naro_registry_write_s& w : steam.toggle)
  {
    EXPECT_EQ (w.key, L"SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers");
    EXPECT_EQ (w.name, kSteam);
    EXPECT_EQ (w.data, 1u);
  }

  // The same layer as an explicit layer is a record of its own, disabled: its toggle writes 0.
  EXPECT_EQ (layers [1].name, "Steam Overlay");
  EXPECT_EQ (layers [1].kind, NARO_VULKAN_EXPLICIT);
  EXPECT_FALSE (layers [1].enabled);
  EXPECT_EQ (layers [1].label, " Steam Overlay");
  ASSERT_EQ (layers [1].toggle.size (), 1u);
  EXPECT_EQ (layers [1].toggle [0].data, 0u);
  EXPECT_EQ (layers [1].toggle [0].key, L"SOFTWARE\\Khronos\\Vulkan\\ExplicitLayers");

  // Unknown layers: one record each, named by the manifest path.
  EXPECT_EQ (layers [2].name, "C:\\a\\one.json");
  // An empty key marks a layer that no known row matched. The manifest path serves as the name,
  // which keeps two unknown files from being taken for one layer.
  EXPECT_TRUE (layers [2].matchKey.empty ());
  EXPECT_EQ (layers [3].name, "C:\\b\\two.json");

  EXPECT_EQ (layers [4].name, "OBS Studio");
  EXPECT_TRUE (layers [4].problematic);

  // The values disappear: the records stay, empty and not enabled.
  EXPECT_FALSE (NARO_Vulkan_ApplyScan (layers, { }));
  ASSERT_EQ (layers.size (), 5u);
  for (const vulkan_layer_s& layer : layers)
  {
    EXPECT_TRUE (layer.instances.empty ());
    EXPECT_FALSE (layer.enabled);
  }
  EXPECT_EQ (layers [0].name, "Steam Overlay");
}

TEST (HardwareVulkan, MatchingIgnoresCaseAndLaterRowsWin)
{
  std::vector<vulkan_layer_s> layers;
  // Three values, two records: the first file name fits both the OBS and the ReShade row and takes
  // the later one, so the second file finds a ReShade record to join.
  NARO_Vulkan_ApplyScan (layers, {
    _Value (false, false, NARO_VULKAN_IMPLICIT, L"C:\\x\\OBS-VULKAN_reshade.json", 1),  // both rows match
    _Value (false, false, NARO_VULKAN_IMPLICIT, L"C:\\y\\ReShade64.json", 1),          // joins the record
    _Value (false, false, NARO_VULKAN_IMPLICIT, L"C:\\z\\rtssvklayer.json", 1),
  });
  ASSERT_EQ (layers.size (), 2u);
  EXPECT_EQ (layers [0].name, "ReShade");
  EXPECT_EQ (layers [0].instances.size (), 2u);
  EXPECT_TRUE (layers [0].problematic);
  EXPECT_EQ (layers [1].name, "RTSS");
  EXPECT_FALSE (layers [1].problematic);
}

namespace
{
  // The key without its hive, so the same constant serves HKEY_CURRENT_USER and
  // HKEY_LOCAL_MACHINE.
  const wchar_t kImplicit [] = L"SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers";

  // Returns a pointer into the live layer list, or null when no record has the name. Look it up
  // again after each GetVulkanLayers call, since a rescan may move the records.
  const vulkan_layer_s* _Find (const std::string& name)
  {
    for (const vulkan_layer_s& layer : NARO_VulkanLayers ().layers)
      if (layer.name == name)
        return &layer;
    return nullptr;
  }
}

TEST (HardwareVulkan, ScanReadsThePrefixRegistryOnlyAfterAChange)
{
  const std::wstring eos = L"C:\\eos\\EOSOverlayVkLayer-Win64.json";
  const DWORD zero = 0, one = 1;
  // The user value disables the layer and the machine value below enables it, so the record can be
  // enabled only if the HKLM value was read.
  ASSERT_EQ (RegSetKeyValueW (HKEY_CURRENT_USER, kImplicit, eos.c_str (), REG_DWORD, &one, sizeof (one)), ERROR_SUCCESS);
  ASSERT_EQ (RegSetKeyValueW (HKEY_LOCAL_MACHINE, kImplicit, eos.c_str (), REG_DWORD, &zero, sizeof (zero)), ERROR_SUCCESS);
  // The size is in bytes: two wide characters, the digit and its terminator. The name would make a
  // valid unknown layer, so the type is the reason for it to be left out.
  ASSERT_EQ (RegSetKeyValueW (HKEY_CURRENT_USER, kImplicit, L"C:\\text.json", REG_SZ, L"0", 4), ERROR_SUCCESS);

  // The first call always reads.
  GetVulkanLayers ();
  const vulkan_layer_s* layer = _Find ("Epic Online Services");
  ASSERT_NE (layer, nullptr);
  // HKCU's software key is one key in both views, so the 32-bit-view watch of the x64 build
  // reads the HKCU value a second time.
  bool hklm = false, hkcu = false;
  // Records whether each hive was seen instead of counting instances, because the count differs
  // between builds. rfind with position 0 is a plain prefix test.
  for (const vulkan_layer_instance_s& i : layer->instances)
  {
    hklm = hklm || i.keyPath.rfind (L"HKLM\\", 0) == 0;
    hkcu = hkcu || i.keyPath.rfind (L"HKCU\\", 0) == 0;
  }
  EXPECT_TRUE (hklm && hkcu);
  EXPECT_TRUE (layer->enabled);
  EXPECT_EQ (_Find ("C:\\text.json"), nullptr);   // not REG_DWORD

  // Without a change the records stay as they are.
  const size_t count = NARO_VulkanLayers ().layers.size ();
  GetVulkanLayers ();
  EXPECT_EQ (NARO_VulkanLayers ().layers.size (), count);

  // A value written afterwards fires a watch and the next call rescans.
  const std::wstring fps = L"C:\\fps\\fpsmonvk64.json";
  ASSERT_EQ (RegSetKeyValueW (HKEY_CURRENT_USER, kImplicit, fps.c_str (), REG_DWORD, &one, sizeof (one)), ERROR_SUCCESS);
  // The change notice may arrive a little after the write, so the call is repeated for up to five
  // seconds. The lookup uses the display name, which also proves that the new file was matched to
  // a known layer.
  EXPECT_TRUE (ovtest::WaitUntil ([] { GetVulkanLayers (); return _Find ("FPS Monitor") != nullptr; }, 5s));

  // The values go: the record stays, empty.
  RegDeleteKeyValueW (HKEY_CURRENT_USER, kImplicit, eos.c_str ());
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, kImplicit, eos.c_str ());
  // The two deletions may be noticed by separate rescans, and after the first one an instance can
  // still be listed. The condition therefore waits for the empty state instead of testing once.
  EXPECT_TRUE (ovtest::WaitUntil ([] {
    GetVulkanLayers ();
    const vulkan_layer_s* l = _Find ("Epic Online Services");
    return l != nullptr && l->instances.empty () && ! l->enabled;
  }, 5s));
  // These values sit in the real registry of the prefix and would otherwise be found by later
  // scans.
  RegDeleteKeyValueW (HKEY_CURRENT_USER, kImplicit, fps.c_str ());
  RegDeleteKeyValueW (HKEY_CURRENT_USER, kImplicit, L"C:\\text.json");
}

// ---- DWM and handle owners -----------------------------------------------------------------

TEST (HardwareDwm, NoDwmInTheSessionGivesZero)
{
  // Wine runs no desktop window manager.
  EXPECT_EQ (NARO_Util_GetDwmProcessId (), 0u);
}

TEST (HardwareHandles, FileHandleOwnerClosesOnlyRealHandles)
{
  {
    // CreateFile reports failure with INVALID_HANDLE_VALUE, not null. The owner must treat it as
    // holding nothing, and after Close it reads as null.
    NARO_AutoFileHandle none (INVALID_HANDLE_VALUE);
    EXPECT_FALSE (none);
    none.Close ();
    EXPECT_EQ (none.Get (), nullptr);
  }
  HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE (event, nullptr);
  HANDLE copy = nullptr;
  // The owner gets a duplicate, so its destructor closes that handle while the original event
  // stays open for the test to close.
  ASSERT_TRUE (DuplicateHandle (GetCurrentProcess (), event, GetCurrentProcess (), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  {
    NARO_AutoFileHandle owner (copy);
    EXPECT_TRUE (owner);
  }
  // Nothing may open a handle between the owner's end and this check: Windows reuses handle
  // values, and a new object under the same value would look like a missing close.
  DWORD flags = 0;
  EXPECT_FALSE (GetHandleInformation (copy, &flags));  // closed by the owner
  CloseHandle (event);
}
