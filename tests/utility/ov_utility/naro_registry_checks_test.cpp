// System registry checks against the prefix's HKLM (64-bit view) and the settings'
// App Paths and "Path" values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <utility/ov_utility/naro_registry_value.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_program_hooks.h>
#include <utility/ov_utility/naro_registry_checks.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_util_system.h>

#include "test_registry.h"

namespace
{
  // The program's answer whether the service's components are installed.
  bool s_componentsPresent = false;
  // The hook is a lambda without captures, so its answer passes through s_componentsPresent. The
  // other hooks are left at the values a new NARO_ProgramHooks_s has.
  void ComponentsPresent (bool present)
  {
    s_componentsPresent = present;
    NARO_ProgramHooks_s h;
    h.serviceComponentsPresent = [] { return s_componentsPresent; };
    NARO_SetProgramHooks (&h);
  }

  // Creates the key if it is missing and uses the 64-bit view, so a 32-bit build would write to
  // the same place. A key that can't be created ends this helper and marks the test as failed.
  void SetHklm (const wchar_t* subKey, const wchar_t* name, DWORD value)
  {
    HKEY key = nullptr;
    ASSERT_EQ (RegCreateKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW (key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*> (&value), sizeof (value));
    RegCloseKey (key);
  }

  // Stores an empty string, one closing zero long. For the list of allowed programs it is the
  // value's name that counts, and the name is the program's path.
  void SetHklmString (const wchar_t* subKey, const wchar_t* name)
  {
    HKEY key = nullptr;
    ASSERT_EQ (RegCreateKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW (key, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (L""), sizeof (wchar_t));
    RegCloseKey (key);
  }

  // A missing key or value is no failure, so Clean can run before anything has been written and
  // twice in a row.
  void DeleteHklm (const wchar_t* subKey, const wchar_t* name)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
    {
      RegDeleteValueW (key, name);
      RegCloseKey (key);
    }
  }

  bool s_noCpuSets = false;
  // Resolves exports as usual but can hide the CPU-set one, which makes the system look older than
  // Windows 10 to the checks.
  FARPROC FakeResolver (const wchar_t* library, const char* exportName, bool loadLibrary)
  {
    // The export name can also be an ordinal, a small number in place of a pointer. strcmp would
    // read from that number as an address, so it is ruled out first.
    if (s_noCpuSets && !IS_INTRESOURCE (exportName) && std::strcmp (exportName, "GetSystemCpuSetInformation") == 0)
      return nullptr;
    HMODULE module = loadLibrary ? LoadLibraryW (library) : GetModuleHandleW (library);
    return module != nullptr ? GetProcAddress (module, exportName) : nullptr;
  }

  // Each test starts without the checked registry values, without remembered answers and with an
  // empty log. A test writes values, calls a check and then reads the result and the log. The
  // checks keep their answers for the process, so a test that changes a value has to forget or
  // refresh them.
  class RegistryChecks : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      Clean ();
      s_noCpuSets = false;
      NARO_Util_SetExportResolver (FakeResolver);
      NARO_Util_ForgetRegistryChecks ();
      ovlog::Init (ovlog::verbose, &m_log).setMaxSeverity (ovlog::verbose);
      // Emptied after the logger is set up, so that Logged sees just the lines of the test.
      m_log.clear ();
    }
    void TearDown (void) override
    {
      // m_log is a member of the fixture and dies with it, while the logger lives on, so the
      // appender has to be taken out here. The logger can be absent, hence the null check.
      if (ovlog::Logger* logger = ovlog::Get ())
        logger->removeAppender (&m_log);
      NARO_Util_SetExportResolver (nullptr);
      NARO_Util_ForgetRegistryChecks ();
      Clean ();
    }
    static void Clean (void)
    {
      DeleteHklm (NARO_CFA_KEY, NARO_CFA_ENABLE_VALUE);
      // The entry in the allowed list is named after the path of this test program.
      DeleteHklm (NARO_CFA_ALLOWED_KEY, NARO_PathCache::GetInstance ().executable);
      DeleteHklm (NARO_GRAPHICS_DRIVERS_KEY, NARO_DISABLE_OVERLAYS_VALUE);
      DeleteHklm (NARO_DWM_KEY, NARO_OVERLAY_TEST_MODE);
    }
    // Finds the text as part of a line, among the lines since the log was last cleared. A test
    // with several steps has to clear it before it can show that something was not logged.
    bool Logged (const char* text)
    {
      for (const std::string& line : m_log.lines ())
        if (line.find (text) != std::string::npos)
          return true;
      return false;
    }
    ovlog::MemoryAppender m_log;
  };
}

TEST_F (RegistryChecks, ControlledFolderAccess)
{
  // Without this export the check returns false before it reads the registry, as the last step of
  // this test shows, so the steps before it could not work.
  if (!NARO_Util_HasCpuSetSupport ())
    GTEST_SKIP () << "the system has no CPU-set export";
  const std::wstring exe = NARO_PathCache::GetInstance ().executable;

  // Enabled and not listed: the launcher would be blocked.
  SetHklm (NARO_CFA_KEY, NARO_CFA_ENABLE_VALUE, 1);
  EXPECT_TRUE (NARO_Util_GetControlledFolderAccess ());
  EXPECT_TRUE (Logged ("Detected CFA as being enabled"));

  // The answer is cached for the process.
  DeleteHklm (NARO_CFA_KEY, NARO_CFA_ENABLE_VALUE);
  // The value is gone from the registry, so true can come from nowhere but the remembered answer.
  EXPECT_TRUE (NARO_Util_GetControlledFolderAccess ());

  // Enabled and listed.
  NARO_Util_ForgetRegistryChecks ();
  // Set again because the step before deleted it. Listing the program turns the same value 1 from
  // true to false.
  SetHklm (NARO_CFA_KEY, NARO_CFA_ENABLE_VALUE, 1);
  SetHklmString (NARO_CFA_ALLOWED_KEY, exe.c_str ());
  EXPECT_FALSE (NARO_Util_GetControlledFolderAccess ());
  EXPECT_TRUE (Logged ("NARO has been whitelisted"));

  // Audit mode blocks nothing.
  NARO_Util_ForgetRegistryChecks ();
  DeleteHklm (NARO_CFA_ALLOWED_KEY, exe.c_str ());
  // Value 2 gives false although the program is no longer listed, so the answer depends on the
  // value being 1 and not just on it being nonzero.
  SetHklm (NARO_CFA_KEY, NARO_CFA_ENABLE_VALUE, 2);
  EXPECT_FALSE (NARO_Util_GetControlledFolderAccess ());
  EXPECT_TRUE (Logged ("Detected CFA as being disabled"));

  // Before Windows 10: false without reading the registry.
  NARO_Util_ForgetRegistryChecks ();
  // Value 1 without a list entry gave true in the first step, so false here has to come from the
  // hidden export.
  SetHklm (NARO_CFA_KEY, NARO_CFA_ENABLE_VALUE, 1);
  s_noCpuSets = true;
  NARO_Util_SetExportResolver (FakeResolver);
  // The steps above have logged "Detected CFA" themselves; without clearing, the check that
  // nothing was read would fail.
  m_log.clear ();
  EXPECT_FALSE (NARO_Util_GetControlledFolderAccess ());
  EXPECT_FALSE (NARO_Util_IsMPOsDisabledInRegistry (true));
  EXPECT_FALSE (Logged ("Detected CFA")) << "nothing was read";
  EXPECT_FALSE (Logged ("registry value is set to"));
}

TEST_F (RegistryChecks, OverlayValues)
{
  if (!NARO_Util_HasCpuSetSupport ())
    GTEST_SKIP () << "the system has no CPU-set export";
  // -1 means the value is not stored. Either value alone is enough to turn the answer to true, and
  // DisableOverlays 0 does not cancel an OverlayTestMode of 5.
  struct Case { const char* why; int disableOverlays; int overlayTestMode; bool expected; };
  const Case cases [] = {
    { "nothing set",                       -1, -1, false },
    { "OverlayTestMode 5 alone",           -1,  5, true  },
    { "OverlayTestMode 1",                 -1,  1, false },
    { "DisableOverlays 1",                  1, -1, true  },
    { "DisableOverlays 0, test mode 5",     0,  5, true  },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.why);
    Clean ();
    if (c.disableOverlays >= 0) SetHklm (NARO_GRAPHICS_DRIVERS_KEY, NARO_DISABLE_OVERLAYS_VALUE, static_cast<DWORD> (c.disableOverlays));
    if (c.overlayTestMode >= 0) SetHklm (NARO_DWM_KEY, NARO_OVERLAY_TEST_MODE, static_cast<DWORD> (c.overlayTestMode));
    // The argument true asks for a fresh read; without it each case would get the answer of the
    // case before.
    EXPECT_EQ (NARO_Util_IsMPOsDisabledInRegistry (true), c.expected);
  }

  // Cached until a refresh.
  Clean ();
  // This call leaves false as the remembered answer. After the 5 is written, a call without
  // refresh still gives false and one with refresh gives true.
  EXPECT_FALSE (NARO_Util_IsMPOsDisabledInRegistry (true));
  SetHklm (NARO_DWM_KEY, NARO_OVERLAY_TEST_MODE, 5);
  EXPECT_FALSE (NARO_Util_IsMPOsDisabledInRegistry (false));
  EXPECT_TRUE  (NARO_Util_IsMPOsDisabledInRegistry (true));
  EXPECT_TRUE  (Logged ("OverlayTestMode registry value is set to: 5"));
}

namespace
{
  // Adds the state that registration works on. The settings object and the path table are shared
  // by the whole process, so what a test changes in them is saved in SetUp and put back in
  // TearDown.
  class RegisterApp : public RegistryChecks
  {
  protected:
    void SetUp (void) override
    {
      RegistryChecks::SetUp ();
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      m_savedAppPaths = s.regKVAppRegistration;
      m_savedPath     = s.regKVPath;
      m_savedData     = NARO_PathCache::GetInstance ().dataFolder;
      // A fixed folder makes the written "Path" predictable. The table's member is changed
      // directly, and the real text is kept in m_savedData.
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, L"C:\\Users\\Test\\Orvane");
      ovtest::DeleteTree (HKEY_CURRENT_USER, NARO_APP_PATHS_KEY);
      RegDeleteKeyValueW (HKEY_CURRENT_USER, NARO_REGISTRY_KEY, L"Path");
      ComponentsPresent (true);
    }
    void TearDown (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.regKVAppRegistration = m_savedAppPaths;
      s.regKVPath            = m_savedPath;
      // The tests set these two members by hand. They must be empty for the fresh-install step,
      // which stands for a start at which nothing was stored.
      s.wsPath.clear ();
      s.wsAppRegistration.clear ();
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_savedData.c_str ());
      ovtest::DeleteTree (HKEY_CURRENT_USER, NARO_APP_PATHS_KEY);
      RegDeleteKeyValueW (HKEY_CURRENT_USER, NARO_REGISTRY_KEY, L"Path");
      ComponentsPresent (false);
      RegistryChecks::TearDown ();
    }
    // Gives "(absent)" for a missing value, so that it can't be mistaken for a stored empty
    // string.
    static std::wstring Stored (const wchar_t* subKey, const wchar_t* name)
    {
      const ovtest::RawValue v = ovtest::ReadRaw (HKEY_CURRENT_USER, subKey, name);
      return v.present ? std::wstring (reinterpret_cast<const wchar_t*> (v.data.data ())) : L"(absent)";
    }
    NARO_RegistrySettings::KVString m_savedAppPaths, m_savedPath;
    std::wstring m_savedData;
  };
}

TEST_F (RegisterApp, Rules)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const std::wstring exe  = NARO_PathCache::GetInstance ().executable;
  const std::wstring data = NARO_PathCache::GetInstance ().dataFolder;

  // Fresh install: both written.
  EXPECT_EQ (NARO_Util_RegisterApp (false), 1);
  // An empty name addresses the default value of the key, which is where App Paths keeps the
  // program.
  EXPECT_EQ (Stored (NARO_APP_PATHS_KEY, L""), exe);
  EXPECT_EQ (Stored (NARO_REGISTRY_KEY, L"Path"), data);
  EXPECT_TRUE (Logged ("App registration was successful: "));
  EXPECT_TRUE (Logged ("Updated central Orvane userdata location: "));

  // Matching values: nothing written.
  NARO_Util_ForgetRegistryChecks ();
  s.wsPath = data;
  s.wsAppRegistration = exe;
  // Deleting what the first step wrote makes a second write visible: the call still answers 1, but
  // the value has to stay absent.
  ovtest::DeleteTree (HKEY_CURRENT_USER, NARO_APP_PATHS_KEY);
  EXPECT_EQ (NARO_Util_RegisterApp (false), 1);
  EXPECT_EQ (Stored (NARO_APP_PATHS_KEY, L""), L"(absent)");

  // Another install: -1 every time, nothing written; a forced call takes over.
  NARO_Util_ForgetRegistryChecks ();
  // The members hold what was read at start, so setting them imitates another install without
  // writing to the registry.
  s.wsPath = L"D:\\Other\\Data";
  s.wsAppRegistration = L"D:\\Other\\NARO.exe";
  EXPECT_EQ (NARO_Util_RegisterApp (false), -1);
  EXPECT_EQ (NARO_Util_RegisterApp (false), -1);
  EXPECT_EQ (Stored (NARO_APP_PATHS_KEY, L""), L"(absent)");
  // The forced call works without forgetting the earlier answer, and it overwrites although the
  // members still name the other install.
  EXPECT_EQ (NARO_Util_RegisterApp (true), 1);
  EXPECT_EQ (Stored (NARO_APP_PATHS_KEY, L""), exe);
  EXPECT_EQ (s.wsAppRegistration, L"D:\\Other\\NARO.exe") << "the members keep the values read at start";
}

TEST_F (RegisterApp, Failures)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();

  // Components missing: 0 without writing.
  ComponentsPresent (false);
  // The components are checked before the write, so the App Paths value has to be absent
  // afterwards.
  EXPECT_EQ (NARO_Util_RegisterApp (false), 0);
  EXPECT_TRUE (Logged ("Missing critical service components!"));
  EXPECT_EQ (Stored (NARO_APP_PATHS_KEY, L""), L"(absent)");

  // A write that fails: 0, kept until a forced call.
  NARO_Util_ForgetRegistryChecks ();
  ComponentsPresent (true);
  // Binds the setting to a hive handle that was never opened, which makes the write fail. The
  // saved binding is put back before the next call.
  s.regKVAppRegistration = NARO_RegistrySettings::KVString::BindHive (NARO_APP_PATHS_KEY, L"", reinterpret_cast<HKEY> (static_cast<ULONG_PTR> (0x80000099)));
  EXPECT_EQ (NARO_Util_RegisterApp (false), 0);
  EXPECT_TRUE (Logged ("Failed to register NARO in Windows"));
  s.regKVAppRegistration = m_savedAppPaths;
  // The binding works again here, so this 0 is the remembered failure. The forced call after it
  // tries anew and succeeds.
  EXPECT_EQ (NARO_Util_RegisterApp (false), 0) << "cached";
  EXPECT_EQ (NARO_Util_RegisterApp (true), 1);
}
