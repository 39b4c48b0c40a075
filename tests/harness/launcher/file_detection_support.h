// File-detection test support: scratch data folders with a rule file in place, a
// service built on them (optionally made the process's service), and waits for results.
#pragma once

#include <gtest/gtest.h>

#include <harness/harness.h>
#include <utility/games/naro_file_detection.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

namespace fdtest
{
  // A small rule file: one anti-cheat rule, one engine rule, one evidence pair.
  inline const char* kSmallRules =
    "[Engine]\n"
    "Unity = (?:^|/)unityplayer\\.dll$\n"
    "[AntiCheat]\n"
    "EasyAntiCheat = (?:^|/)easyanticheat(?:_x64)?\\.dll$\n"
    "[Evidence]\n"
    "PCK = \\.pck$\n";

  // Creates folder and its parents.
  inline void MakeFolders (const std::wstring& folder)
  {
    for (size_t i = folder.find (L'\\', 3); ; i = folder.find (L'\\', i + 1))
    {
      CreateDirectoryW (folder.substr (0, i).c_str (), nullptr);
      if (i == std::wstring::npos)
        break;
    }
  }

  // A file with content, its folders created.
  inline void MakeFile (const std::wstring& path, const std::string& content = "x")
  {
    MakeFolders (path.substr (0, path.find_last_of (L'\\')));
    ovtest::WriteFileText (path, content);
  }

  inline std::wstring CacheFolder (const std::wstring& data) { return data + L"\\Assets\\Cache"; }

  // Puts a rule file (written now, so it is current) into the data folder.
  inline void PlaceRules (const std::wstring& data, const std::string& rules)
  {
    MakeFile (CacheFolder (data) + L"\\FileDetectionRules.ini", rules);
  }

  inline NARO_FileDetection::service_config_s Config (const std::wstring& data)
  {
    NARO_FileDetection::service_config_s config;
    config.data_folder  = data;
    config.rules_origin = L"http://127.0.0.1:9";  // never reached: these data folders hold current rules
    return config;
  }

  // Polls until the folder's result is no longer pending (without queueing).
  inline NARO_FileDetection::result_ptr WaitDone (NARO_FileDetection::Service& service, const std::wstring& folder,
                                                  std::chrono::milliseconds deadline = std::chrono::seconds (30))
  {
    NARO_FileDetection::result_ptr r;
    ovtest::WaitUntil ([&] {
      r = service.Request (folder, false);
      return r && r->status != NARO_FileDetection::StatusPending;
    }, deadline);
    return r;
  }

  // A service on its own data folder with kSmallRules (or other rules) in place, made the
  // process's service for its lifetime when asked.
  class ServiceScope
  {
  public:
    explicit ServiceScope (bool asProcessService, const std::string& rules = kSmallRules) : m_data (L"fd-data")
    {
      if (! rules.empty ())
        PlaceRules (m_data.path (), rules);
      m_service = std::make_unique<NARO_FileDetection::Service> (Config (m_data.path ()));
      if (asProcessService)
      {
        m_previous = NARO_FileDetection::SetService (m_service.get ());
        m_installed = true;
      }
    }
    ~ServiceScope (void)
    {
      if (m_installed)
        NARO_FileDetection::SetService (m_previous);
      m_service.reset ();
    }
    NARO_FileDetection::Service& service (void) { return *m_service; }
    const std::wstring& data (void) const { return m_data.path (); }

  private:
    ovtest::TempDir                              m_data;
    std::unique_ptr<NARO_FileDetection::Service> m_service;
    NARO_FileDetection::Service*                 m_previous  = nullptr;
    bool                                         m_installed = false;
  };
}
