// Version checks through a version provider, and the late-bound wrappers' answers when
// their exports are missing.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <harness/harness.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  // Tests the system helpers by replacing what they ask: a fake version provider reports the
  // numbers held here, and export resolvers answer either with nothing or with a function that
  // records its arguments. A test installs its provider or resolver before it calls a helper,
  // because helpers remember earlier answers. The fixture passes null to both setters after each
  // test, so one test's fakes do not reach the next. Two tests do without fakes: one calls the
  // real exports, the other starts a child program beside a d3d11.dll of its own.
  uint32_t s_major = 10, s_minor = 0, s_systemBuild = 19045;
  LONG     s_status = 0;
  LONG WINAPI FakeSystemVersion (OSVERSIONINFOEXW* info)
  {
    // The size of OSVERSIONINFOEXW: five 4-byte fields, 128 wide characters and 8 bytes of small
    // fields, 20 + 256 + 8 = 284. RtlGetVersion recognises the extended structure by this size, so
    // the caller must fill it in first.
    EXPECT_EQ (info->dwOSVersionInfoSize, 284u);
    info->dwMajorVersion = s_major;
    info->dwMinorVersion = s_minor;
    info->dwBuildNumber  = s_systemBuild;
    // The numbers are filled in even when the status is a failure. A check that ignored the status
    // would then see a valid version and answer true.
    return s_status;
  }
  // Installs the provider again on every call, which makes the cached checks start over. Changing
  // the numbers alone leaves the cached answers as they are.
  void SetVersion (uint32_t major, uint32_t minor, uint32_t build, LONG status = 0)
  {
    s_major = major; s_minor = minor; s_systemBuild = build; s_status = status;
    NARO_Util_SetVersionProvider (FakeSystemVersion);
  }

  std::map<std::string, int> s_lookups;  // "library!export" -> number of lookups
  FARPROC EveryExportMissing (const wchar_t* library, const char* exportName, bool)
  {
    // A new key starts at 0, so the first lookup of an export makes its count 1.
    ++s_lookups [OV_WideToUTF8 (library) + "!" + exportName];
    return nullptr;
  }

  class SystemFunctions : public testing::Test
  {
  protected:
    // The lookup counts are global and outlive the fixture object, so they are cleared here along
    // with the two seams.
    void TearDown (void) override
    {
      NARO_Util_SetVersionProvider (nullptr);
      NARO_Util_SetExportResolver (nullptr);
      s_lookups.clear ();
    }
  };
}

TEST_F (SystemFunctions, VersionChecks)
{
  struct Case { const char* why; uint32_t major, minor, build; bool v1709, v1903, w11; };
  // Rows sit on both sides of a limit, such as builds 16298 and 16299. In the last two rows build
  // 0 still passes, because a higher major or minor version decides before the build is looked at.
  const Case cases [] = {
    { "Windows 8.1",             6, 3, 9600,  false, false, false },
    { "Windows 10 1703",        10, 0, 16298, false, false, false },
    { "Windows 10 1709",        10, 0, 16299, true,  false, false },
    { "Windows 10 1903",        10, 0, 18362, true,  true,  false },
    { "Windows 10 22H2",        10, 0, 19045, true,  true,  false },
    { "Windows 11",             10, 0, 22000, true,  true,  true  },
    { "a later minor version",  10, 1, 0,     true,  true,  true  },
    { "a later major version",  11, 0, 0,     true,  true,  true  },
  };
  for (const Case& c : cases)
  {
    SetVersion (c.major, c.minor, c.build);
    EXPECT_EQ (NARO_Util_IsWindows10v1709OrGreater (), c.v1709) << c.why;
    EXPECT_EQ (NARO_Util_IsWindows10v1903OrGreater (), c.v1903) << c.why;
    EXPECT_EQ (NARO_Util_IsWindows11orGreater (),      c.w11)   << c.why;
  }

  // The cached checks read the version once.
  SetVersion (10, 0, 22000);
  EXPECT_TRUE (NARO_Util_IsWindows11orGreater ());
  // Only the number changes here, without SetVersion, so the provider stays installed and the
  // cache stays filled.
  s_systemBuild = 19045;
  EXPECT_TRUE (NARO_Util_IsWindows11orGreater ()) << "cached";
  EXPECT_FALSE (NARO_Util_IsWindowsVersionOrGreater (10, 0, 22000)) << "not cached";

  struct Triple { uint32_t build; uint32_t major, minor, wantBuild; bool expected; };
  // Parts are compared from major to build, and the first difference decides. For 10.0.18363
  // against 10.0.19041 the first two are equal and 18363 is too low; against 6.3.0 the major
  // version settles it.
  const Triple triples [] = {
    { 19045, 6, 3, 0,      true  },  // major 10 is above 6
    { 19045, 10, 0, 19041, true  },
    { 18363, 10, 0, 19041, false },
    { 19045, 10, 0, 19045, true  },
    { 19045, 10, 1, 0,     false },
    { 19045, 11, 0, 0,     false },
  };
  for (const Triple& t : triples)
  {
    SetVersion (10, 0, t.build);
    EXPECT_EQ (NARO_Util_IsWindowsVersionOrGreater (t.major, t.minor, t.wantBuild), t.expected)
      << t.major << "." << t.minor << "." << t.wantBuild << " on build " << t.build;
  }

  // A failing RtlGetVersion turns every check off.
  SetVersion (10, 0, 22000, static_cast<LONG> (0xC0000001L));
  EXPECT_FALSE (NARO_Util_IsWindows10v1709OrGreater ());
  EXPECT_FALSE (NARO_Util_IsWindows11orGreater ());
  // Even 6.0.0, far below the reported 10.0.22000, is refused: the status counts before the
  // numbers.
  EXPECT_FALSE (NARO_Util_IsWindowsVersionOrGreater (6, 0, 0));
}

TEST_F (SystemFunctions, MissingExportsGiveTheFixedAnswers)
{
  NARO_Util_SetExportResolver (EveryExportMissing);

  DWORD length = 0;
  FILETIME before = { }, precise = { };
  // The ordinary clock is read first, so a time written by the fallback cannot be earlier. Had the
  // wrapper written nothing, the zero in precise would fail the comparison in the table.
  GetSystemTimeAsFileTime (&before);
  NARO_Util_GetSystemTimePrecise (&precise);
  const ULONG cpuSet [1] = { 256 };
  GROUP_AFFINITY affinity = { }, previous = { };

  struct Case { const char* wrapper; long long answer; long long expected; };
  // The wrappers return BOOL, bool or HRESULT; widened to long long they fit one table. The calls
  // run while the table is being built, so every lookup they cause is already counted when the
  // loop starts.
  const Case cases [] = {
    { "GetLogicalProcessorInformationEx", NARO_Util_GetLogicalProcessorInformationEx (RelationAll, nullptr, &length), FALSE },
    { "SetThreadDescription",             NARO_Util_SetThreadDescription (GetCurrentThread (), L"x"), E_NOTIMPL },
    { "SetThreadSelectedCpuSets",         NARO_Util_SetThreadSelectedCpuSets (GetCurrentThread (), cpuSet, 1), FALSE },
    { "SetThreadPowerThrottling",         NARO_Util_SetThreadPowerThrottling (GetCurrentThread ()), false },
    { "SetProcessDefaultCpuSets",         NARO_Util_SetProcessDefaultCpuSets (GetCurrentProcess (), cpuSet, 1), FALSE },
    { "SetProcessPowerThrottling",        NARO_Util_SetProcessPowerThrottling (GetCurrentProcess (), 1), false },
    { "SetCurrentProcessExplicitAppUserModelID", NARO_Util_SetCurrentProcessExplicitAppUserModelID (), E_NOTIMPL },
    { "EmptyWorkingSet",                  NARO_Util_EmptyWorkingSet (), FALSE },
    { "HasCpuSetSupport",                 NARO_Util_HasCpuSetSupport (), false },
    { "GetSystemTimePrecise falls back",  (static_cast<long long> (precise.dwHighDateTime) << 32 | precise.dwLowDateTime) >=
                                          (static_cast<long long> (before.dwHighDateTime) << 32 | before.dwLowDateTime), true },
  };
  for (const Case& c : cases)
    EXPECT_EQ (c.answer, c.expected) << c.wrapper;
  EXPECT_EQ (length, 0u) << "nothing written";

  // No system d3d11.dll: E_FAIL, and the out pointers stay as they were.
  ID3D11Device* device = reinterpret_cast<ID3D11Device*> (0x1);
  // The two marker addresses are never dereferenced. They differ from null and from each other, so
  // clearing or swapping the out pointers would show.
  ID3D11DeviceContext* context = reinterpret_cast<ID3D11DeviceContext*> (0x2);
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_9_1;
  EXPECT_EQ (NARO_Util_D3D11CreateDevice (nullptr, D3D_DRIVER_TYPE_WARP, 0, nullptr, 0, &device, &level, &context), E_FAIL);
  EXPECT_EQ (device, reinterpret_cast<ID3D11Device*> (0x1));
  EXPECT_EQ (context, reinterpret_cast<ID3D11DeviceContext*> (0x2));
  EXPECT_EQ (level, D3D_FEATURE_LEVEL_9_1);
  NARO_Util_D3D11CreateDevice (nullptr, D3D_DRIVER_TYPE_WARP, 0, nullptr, 0, &device, &level, &context);
  EXPECT_EQ (s_lookups ["d3d11.dll!D3D11CreateDevice"], 1) << "looked up once, not retried";
  NARO_Util_SetThreadGroupAffinity (GetCurrentThread (), &affinity, &previous);  // nothing happens

  // Each export is looked up once, psapi.dll once, and from the system folder's libraries.
  NARO_Util_EmptyWorkingSet ();
  // Both wrappers were already called for the table. If a missing export were not remembered,
  // these second calls would raise the counts below to 2.
  NARO_Util_SetThreadDescription (L"again");
  EXPECT_EQ (s_lookups ["kernel32.dll!K32EmptyWorkingSet"], 1);
  // The same export name is asked of kernel32.dll and of psapi.dll, once each, before the wrapper
  // settles on FALSE.
  EXPECT_EQ (s_lookups ["psapi.dll!K32EmptyWorkingSet"], 1);
  EXPECT_EQ (s_lookups ["KernelBase.dll!SetThreadDescription"], 1);
  EXPECT_EQ (s_lookups ["shell32.dll!SetCurrentProcessExplicitAppUserModelID"], 1);
}

TEST_F (SystemFunctions, RealExportsAreUsed)
{
  // Wine and current Windows have these.
  EXPECT_TRUE (NARO_Util_EmptyWorkingSet ());
  EXPECT_EQ (NARO_Util_SetCurrentProcessExplicitAppUserModelID (), S_OK);
  DWORD length = 0;
  // FALSE is also the answer for a missing export. The length tells the two apart: it stays 0
  // there, while the real function writes the size it needs.
  EXPECT_FALSE (NARO_Util_GetLogicalProcessorInformationEx (RelationAll, nullptr, &length));
  EXPECT_GT (length, 0u) << "the real function reports the size it needs";
}

namespace
{
  struct Throttle { int infoClass; ULONG version, control, state; DWORD size; };
  Throttle s_throttle;
  BOOL WINAPI FakeSetInformation (HANDLE, int infoClass, LPVOID info, DWORD size)
  {
    // The information block is read as three ULONGs in a row: version, control mask, state mask.
    // The process and the thread structure share this layout, so one fake serves both calls, and 3
    // * 4 bytes give the size of 12.
    const ULONG* u = static_cast<const ULONG*> (info);
    s_throttle = { infoClass, u [0], u [1], u [2], size };
    return TRUE;
  }
  FARPROC ThrottleResolver (const wchar_t*, const char* exportName, bool)
  {
    const std::string name = exportName;
    if (name == "SetProcessInformation" || name == "SetThreadInformation")
      return reinterpret_cast<FARPROC> (reinterpret_cast<void*> (FakeSetInformation));
    return nullptr;
  }
}

TEST_F (SystemFunctions, PowerThrottlingRecords)
{
  NARO_Util_SetExportResolver (ThrottleResolver);
  struct Case { int mode; ULONG control, state; };
  // Mode 1 controls the throttling and turns it on, mode 0 controls it and turns it off, and mode
  // -1 clears the control bit, which leaves the decision to Windows.
  const Case cases [] = { { 1, 1, 1 }, { 0, 1, 0 }, { -1, 0, 0 } };
  for (const Case& c : cases)
  {
    EXPECT_TRUE (NARO_Util_SetProcessPowerThrottling (GetCurrentProcess (), c.mode));
    EXPECT_EQ (s_throttle.infoClass, 4) << "ProcessPowerThrottling";
    EXPECT_EQ (s_throttle.version, 1u);
    EXPECT_EQ (s_throttle.control, c.control) << "mode " << c.mode;
    EXPECT_EQ (s_throttle.state, c.state) << "mode " << c.mode;
    EXPECT_EQ (s_throttle.size, 12u);
  }
  EXPECT_TRUE (NARO_Util_SetThreadPowerThrottling (GetCurrentThread ()));
  // The loop's last record was class 4 with control and state 0, so 3, 1 and 1 can only come from
  // the thread call.
  EXPECT_EQ (s_throttle.infoClass, 3) << "ThreadPowerThrottling";
  EXPECT_EQ (s_throttle.control, 1u);
  EXPECT_EQ (s_throttle.state, 1u);
}

TEST_F (SystemFunctions, OnlyTheSystemsD3D11IsUsed)
{
  // A program beside a d3d11.dll of its own: the device still comes from the system folder.
  using namespace std::chrono_literals;
  ovtest::TempDir dir (L"d3d11copy");
  const std::wstring fixtures = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\";
  ASSERT_TRUE (ovtest::CopyFileTo (fixtures + L"fixture_d3d11_child.exe", dir / L"child.exe"));
  // The program's own folder comes early in the usual DLL search order, so a load by bare name
  // would be expected to find this copy.
  ASSERT_TRUE (ovtest::CopyFileTo (fixtures + L"fake_d3d11\\d3d11.dll", dir / L"d3d11.dll"));
  ovtest::Process child;
  ASSERT_TRUE (child.start (dir / L"child.exe", L"", dir.path ()));
  ASSERT_TRUE (child.wait (60s));
  // The child answers in bits: bit 0 set means the copy supplied the device. Exit code 2 passes
  // silently, 0 passes with the note below, and 1 or 3 fails.
  EXPECT_EQ (child.exitCode () & 1u, 0u) << "the copy beside the program answered";
  if ((child.exitCode () & 2u) == 0)
    std::printf ("note: a plain LoadLibrary did not pick the copy either on this system\n");
}
