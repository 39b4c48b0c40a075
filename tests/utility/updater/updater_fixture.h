// The updater tests' world: one loopback server that the machine-wide endpoint value
// names (the updater reads it once per process), a data folder of the test's own, the
// installed framework version, and the machine seams.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include <harness/harness.h>
#include <harness/loopback_server.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/injection/naro_injection.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/updater/naro_updater.h>

namespace updatertest
{
  // The digest of "abc" (FIPS 180-4's first example): the installers' body below.
  inline constexpr const char* kInstallerBody = "abc";
  inline constexpr const char* kInstallerSha  = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

  inline ovtest::LoopbackServer& Server (void)
  {
    static ovtest::LoopbackServer* server = [] {
      auto* s = new ovtest::LoopbackServer ();  // lives until the process ends
      HKEY key = nullptr;
      if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                           nullptr, &key, nullptr) == ERROR_SUCCESS)
      {
        const std::wstring origin = s->origin ();
        RegSetValueExW (key, L"Data Endpoint", 0, REG_SZ, reinterpret_cast<const BYTE*> (origin.c_str ()),
                        static_cast<DWORD> ((origin.size () + 1) * sizeof (wchar_t)));
        RegCloseKey (key);
      }
      return s;
    } ();
    return *server;
  }

  inline std::atomic<int>  g_trust { 0 };        // WinVerifyTrust's answer
  inline std::atomic<bool> g_connected { true };

  inline LONG FakeTrust (HANDLE, const wchar_t*, std::wstring*) { return g_trust.load (); }
  inline HRESULT FakeConnected (bool* connected)
  {
    *connected = g_connected.load ();
    return S_OK;
  }

  class UpdaterTest : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      Server ();
      m_data = std::make_unique<ovtest::TempDir> (L"updater");
      NARO_PathCache& paths = NARO_PathCache::GetInstance ();
      m_savedData = paths.dataFolder;
      wcscpy_s (paths.dataFolder, m_data->path ().c_str ());
      CreateDirectoryW ((m_data->path () + L"\\Version").c_str (), nullptr);

      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.iCheckForUpdates  = 2;
      s.bLowBandwidthMode = false;
      s.wsUpdateChannel   = L"Website";
      s.wsIgnoreUpdate.clear ();
      SetInstalled ("1.2.3");

      naro_updater_seams_s seams;
      seams.verifyTrust       = &FakeTrust;
      seams.internetConnected = &FakeConnected;
      m_savedSeams = NARO_Updater_SetSeams (seams);
      g_trust     = 0;
      g_connected = true;
    }

    void TearDown (void) override
    {
      NARO_Updater_SetSeams (m_savedSeams);
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_savedData.c_str ());
      m_data.reset ();
    }

    static void SetInstalled (const std::string& version)
    {
      auto v = std::make_shared<naro_ov_versions_s> ();
      v->dll64_utf8 = v->dll32_utf8 = version;
      v->dll64 = v->dll32 = std::wstring (version.begin (), version.end ());
      NARO_InjectionContext::GetInstance ()._PublishVersions (v);
    }

    std::wstring Data (const std::wstring& name) const { return m_data->path () + L"\\" + name; }

    std::unique_ptr<ovtest::TempDir> m_data;
    std::wstring                     m_savedData;
    naro_updater_seams_s             m_savedSeams;
  };
}
