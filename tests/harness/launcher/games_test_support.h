// Shared fixtures of the library-model tests: a private HKEY_CURRENT_USER per test and a
// captured log.
#pragma once

#include <gtest/gtest.h>

#include <utility/ov_log/ov_log.h>

#include <windows.h>

#include <string>
#include <vector>

namespace gamestest
{
  // Redirects HKEY_CURRENT_USER of this process onto a fresh scratch key for the life
  // of the object, so that cases never see each other's values.
  class ScratchHKCU
  {
  public:
    ScratchHKCU (void)
    {
      static LONG counter = 0;
      m_path = L"Software\\NARO-tests\\" + std::to_wstring (GetCurrentProcessId ()) + L"-" +
               std::to_wstring (InterlockedIncrement (&counter));
      RegCreateKeyExW (HKEY_CURRENT_USER, m_path.c_str (), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
      m_ok = m_key != nullptr && RegOverridePredefKey (HKEY_CURRENT_USER, m_key) == ERROR_SUCCESS;
    }
    ~ScratchHKCU (void)
    {
      RegOverridePredefKey (HKEY_CURRENT_USER, nullptr);
      if (m_key != nullptr)
        RegCloseKey (m_key);
      RegDeleteTreeW (HKEY_CURRENT_USER, m_path.c_str ());
      RegDeleteKeyW (HKEY_CURRENT_USER, m_path.c_str ());
    }
    bool ok (void) const { return m_ok; }

  private:
    std::wstring m_path;
    HKEY         m_key = nullptr;
    bool         m_ok  = false;
  };

  // Captures every log line at verbose level while alive.
  class CapturedLog
  {
  public:
    CapturedLog (void)
    {
      ovlog::Logger& l = ovlog::Init (ovlog::verbose, nullptr);
      m_previous = l.getMaxSeverity ();
      l.setMaxSeverity (ovlog::verbose);
      l.addAppender (&m_mem);
    }
    ~CapturedLog (void)
    {
      ovlog::Get ()->removeAppender (&m_mem);
      ovlog::Get ()->setMaxSeverity (m_previous);
    }
    bool contains (const std::string& text, ovlog::Severity sev = ovlog::none)
    {
      for (const ovlog::Record& r : m_mem.records ())
        if (r.message.find (text) != std::string::npos && (sev == ovlog::none || r.severity == sev))
          return true;
      return false;
    }
    std::vector<ovlog::Record> records (void) { return m_mem.records (); }

  private:
    ovlog::MemoryAppender m_mem;
    ovlog::Severity       m_previous = ovlog::info;
  };

  // The raw data and type of a launch-behaviour value; type 0 when absent.
  inline DWORD QueryBehaviorValue (const std::wstring& name, DWORD* type = nullptr)
  {
    DWORD t = 0, data = 0, size = sizeof (data);
    HKEY  key = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\Launch Behaviors", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS)
    {
      if (RegQueryValueExW (key, name.c_str (), nullptr, &t, reinterpret_cast<BYTE*> (&data), &size) != ERROR_SUCCESS)
        t = 0;
      RegCloseKey (key);
    }
    if (type != nullptr)
      *type = t;
    return data;
  }

  inline void SetBehaviorValue (const std::wstring& name, DWORD data)
  {
    HKEY key = nullptr;
    RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\Launch Behaviors", 0, nullptr, 0,
                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW (key, name.c_str (), 0, REG_DWORD, reinterpret_cast<const BYTE*> (&data), sizeof (data));
    RegCloseKey (key);
  }
}
