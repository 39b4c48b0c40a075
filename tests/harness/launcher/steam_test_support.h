// Fixtures of the Steam library tests: a Steam folder in a temp folder with its library
// folders, manifests and user files, a data folder for the caches, and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>

#include <stores/Steam/steam_library.h>
#include <stores/Steam/steam_cover_uri.h>
#include <stores/Steam/steam_store_web.h>
#include <utility/games/naro_app_record.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <string>

namespace steamtest
{
  inline void MakeDirs (const std::wstring& path) { SHCreateDirectoryExW (nullptr, path.c_str (), nullptr); }

  inline void WriteFile (const std::wstring& path, const std::string& bytes)
  {
    const size_t slash = path.find_last_of (L'\\');
    if (slash != std::wstring::npos)
      MakeDirs (path.substr (0, slash));
    ASSERT_TRUE (ovtest::WriteFileText (path, bytes)) << OV_WideToUTF8 (path);
  }

  // A small app manifest.
  inline std::string Manifest (uint32_t id, const std::string& name, const std::string& installdir = "",
                               const std::string& root = "AppState")
  {
    return "\"" + root + "\"\n{\n\t\"appid\"\t\t\"" + std::to_string (id) + "\"\n\t\"name\"\t\t\"" + name +
           "\"\n\t\"installdir\"\t\t\"" + (installdir.empty () ? name : installdir) + "\"\n\t\"LastOwner\"\t\t\"76561\"\n"
           "\t\"UserConfig\"\n\t{\n\t\t\"BetaKey\"\t\t\"beta\"\n\t}\n}\n";
  }

  // Doubles every backslash, as the Steam client writes paths in its files.
  inline std::string Escaped (const std::wstring& path)
  {
    std::string out;
    for (char c : OV_WideToUTF8 (path))
    {
      out += c;
      if (c == '\\')
        out += '\\';
    }
    return out;
  }

  // A Steam folder and two more libraries, listed in the newer layout of
  // config\libraryfolders.vdf (section 0 is the Steam folder itself).
  class SteamFolder
  {
  public:
    SteamFolder (void) : m_dir (L"steam")
    {
      MakeDirs (steam () + L"\\steamapps");
      MakeDirs (library (1) + L"\\steamapps");
      MakeDirs (library (2) + L"\\steamapps");
      WriteFile (steam () + L"\\config\\libraryfolders.vdf",
                 "\"libraryfolders\"\n{\n"
                 "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + Escaped (steam ()) + "\"\n\t}\n"
                 "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + Escaped (library (1)) + "\"\n\t\t\"apps\"\n\t\t{\n\t\t}\n\t}\n"
                 "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"" + Escaped (library (2)) + "\"\n\t}\n}\n");
    }
    std::wstring steam (void) const { return m_dir / L"Steam"; }
    std::wstring library (int i) const { return m_dir / (L"Lib" + std::to_wstring (i)); }
    std::wstring steamapps (int i) const { return (i == 0 ? steam () : library (i)) + L"\\steamapps"; }
    std::wstring manifestPath (int lib, uint32_t id) const
    {
      return steamapps (lib) + L"\\appmanifest_" + std::to_wstring (id) + L".acf";
    }
    void addManifest (int lib, uint32_t id, const std::string& text) { WriteFile (manifestPath (lib, id), text); }
    std::wstring userFile (uint32_t user, const wchar_t* rel) const
    {
      return steam () + L"\\userdata\\" + std::to_wstring (user) + L"\\" + rel;
    }
    const std::wstring& root (void) const { return m_dir.path (); }

  private:
    ovtest::TempDir m_dir;
  };

  // The path table's data folder (where the caches go) points at a fresh temp folder
  // while alive.
  class DataFolder
  {
  public:
    DataFolder (void) : m_dir (L"data")
    {
      m_saved = NARO_PathCache::GetInstance ().dataFolder;
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_dir.path ().c_str ());
      MakeDirs (m_dir.path () + L"\\Assets\\Cache");
    }
    ~DataFolder (void) { wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_saved.c_str ()); }
    std::wstring cache (const std::wstring& name) const { return m_dir.path () + L"\\Assets\\Cache\\" + name; }
    const std::wstring& path (void) const { return m_dir.path (); }

  private:
    ovtest::TempDir m_dir;
    std::wstring    m_saved;
  };

  // Points the three Steam web hosts at a (loopback) origin while alive.
  class WebHosts
  {
  public:
    explicit WebHosts (const std::wstring& origin)
    {
      for (const wchar_t* name : kNames)
        RegSetKeyValueW (HKEY_LOCAL_MACHINE, kConfigKey, name, REG_SZ, origin.c_str (),
                         static_cast<DWORD> ((origin.size () + 1) * sizeof (wchar_t)));
      NARO_Steam_ReloadHosts ();
    }
    ~WebHosts (void)
    {
      for (const wchar_t* name : kNames)
        RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, kConfigKey, name);
      NARO_Steam_ReloadHosts ();
    }
    WebHosts (const WebHosts&) = delete;
    WebHosts& operator= (const WebHosts&) = delete;

  private:
    static constexpr const wchar_t* kConfigKey = L"SOFTWARE\\Halvern\\Orvane";
    static constexpr const wchar_t* kNames [] = { L"Steam Web API Host", L"Steam Store Host", L"Steam CDN Host" };
  };

  // No Steam cover-URI worker runs.
  inline bool CoverWorkersIdle (void)
  {
    NARO_SteamCoverURIState& s = NARO_SteamCoverURIState::GetInstance ();
    std::lock_guard<std::mutex> lock (s.mutex);
    return s.workerCount == 0;
  }

  inline app_record_steam_s& Steam (const app_list_entry_t& entry)
  {
    return static_cast<app_record_steam_s&> (*entry.second);
  }

  inline app_list_t Records (std::initializer_list<uint32_t> ids)
  {
    app_list_t list;
    for (uint32_t id : ids)
      list.emplace_back (std::string (), std::make_shared<app_record_steam_s> (id));
    return list;
  }

  // Sets a file's last-write time (a change the scan must notice without a size change).
  inline void Touch (const std::wstring& path, uint64_t delta100ns)
  {
    HANDLE f = CreateFileW (path.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
    ASSERT_NE (f, INVALID_HANDLE_VALUE);
    FILETIME t;
    GetFileTime (f, nullptr, nullptr, &t);
    ULARGE_INTEGER u;
    u.LowPart  = t.dwLowDateTime;
    u.HighPart = t.dwHighDateTime;
    u.QuadPart += delta100ns;
    t.dwLowDateTime  = u.LowPart;
    t.dwHighDateTime = u.HighPart;
    SetFileTime (f, nullptr, nullptr, &t);
    CloseHandle (f);
  }
}
