// The real framework query against a stand-in framework library built for the tests.
#include "padrix_platform.h"

#include "harness/harness.h"

#include <gtest/gtest.h>

namespace
{
  std::wstring FixtureDir (void) { return ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/bridge"); }

  struct cwd_s
  {
    wchar_t old [MAX_PATH] = { };
    explicit cwd_s (const std::wstring& dir) { GetCurrentDirectoryW (MAX_PATH, old); SetCurrentDirectoryW (dir.c_str ()); }
    ~cwd_s (void) { SetCurrentDirectoryW (old); }
  };
}

TEST (PadrixFramework, FoundOnceByFullPathAndKept)
{
  ASSERT_TRUE (ovtest::FileExists (FixtureDir () + L"\\" + OV_HID_FRAMEWORK_DLL)) << "fixture built";
  // Loaded by an earlier run of this test in the same process (--gtest_repeat): only the
  // already-loaded cases apply then.
  const bool fresh = GetModuleHandleW (OV_HID_FRAMEWORK_DLL) == nullptr;

  ovtest::TempDir empty (L"padrix-fw");
  if (fresh)
  {
    // Absent from the current folder at the first look: unavailable, and not looked for again.
    padrix_sinks_s s = OV_HID_MakeWin32Sinks (OV_HID_FRAMEWORK_DLL);
    {
      cwd_s cd (empty.path ());
      EXPECT_EQ (s.injected_process_count (), -1);
    }
    cwd_s cd (FixtureDir ());
    EXPECT_EQ (s.injected_process_count (), -1);
    EXPECT_EQ (GetModuleHandleW (OV_HID_FRAMEWORK_DLL), nullptr);
  }

  padrix_sinks_s s = OV_HID_MakeWin32Sinks (OV_HID_FRAMEWORK_DLL);
  {
    cwd_s cd (FixtureDir ());
    EXPECT_EQ (s.injected_process_count (), 0);
  }
  HMODULE mod = GetModuleHandleW (OV_HID_FRAMEWORK_DLL);
  ASSERT_NE (mod, nullptr);
  wchar_t loaded [MAX_PATH] = { };
  GetModuleFileNameW (mod, loaded, MAX_PATH);
  EXPECT_EQ (_wcsicmp (loaded, (FixtureDir () + L"\\" + OV_HID_FRAMEWORK_DLL).c_str ()), 0) << "the file that was found";

  using SetCount_pfn = void (WINAPI*) (LONG);
  auto setCount = reinterpret_cast<SetCount_pfn> (reinterpret_cast<void*> (GetProcAddress (mod, "FakeFramework_SetCount")));
  ASSERT_NE (setCount, nullptr);
  setCount (3);
  EXPECT_EQ (s.injected_process_count (), 3) << "kept: no reload, from any folder";
  EXPECT_EQ (GetModuleHandleW (OV_HID_FRAMEWORK_DLL), mod);

  // A module already in the process is used as it is, wherever the current folder is.
  {
    cwd_s cd (empty.path ());
    padrix_sinks_s other = OV_HID_MakeWin32Sinks (OV_HID_FRAMEWORK_DLL);
    EXPECT_EQ (other.injected_process_count (), 3);
  }
  setCount (0);
}
