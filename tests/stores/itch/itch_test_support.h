// Fixtures of the itch tests: the test build of winsqlite3.dll placed in the prefix's
// system folder, butler.db files written through it, and the itch folders of a test.
#pragma once

#include <harness/harness.h>
#include <stores/itch/itch_library.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/stores_test_support.h"

#include <windows.h>

#include <string>

namespace itchtest
{
  // Copies the test DLL into the system folder once, so that the product finds it where
  // it looks; its sqlite3_exec makes the fixtures.
  class Sqlite
  {
  public:
    static Sqlite& Get (void)
    {
      static Sqlite s;
      return s;
    }
    bool ready (void) const { return m_exec != nullptr; }

    // Runs sql against the database at path (created when missing); "" or the error.
    std::string exec (const std::wstring& path, const std::string& sql)
    {
      if (! ready ())
        return "no test SQLite";
      sqlite3* db = nullptr;
      if (m_open (OV_WideToUTF8 (path).c_str (), &db, 2 | 4, nullptr) != 0)   // read-write, create
      {
        if (db != nullptr)
          m_close (db);
        return "open failed";
      }
      char*       error = nullptr;
      std::string out;
      if (m_exec (db, sql.c_str (), nullptr, nullptr, &error) != 0)
        out = error != nullptr ? error : "exec failed";
      if (error != nullptr)
        m_free (error);
      m_close (db);
      return out;
    }

    // A connection held open by the test (a writer's lock).
    sqlite3* openWriter (const std::wstring& path)
    {
      sqlite3* db = nullptr;
      m_open (OV_WideToUTF8 (path).c_str (), &db, 2 | 4, nullptr);
      return db;
    }
    std::string execOn (sqlite3* db, const std::string& sql)
    {
      char* error = nullptr;
      std::string out;
      if (m_exec (db, sql.c_str (), nullptr, nullptr, &error) != 0)
        out = error != nullptr ? error : "exec failed";
      if (error != nullptr)
        m_free (error);
      return out;
    }
    void close (sqlite3* db) { m_close (db); }

  private:
    Sqlite (void)
    {
      wchar_t system [MAX_PATH] = { };
      GetSystemDirectoryW (system, MAX_PATH);
      const std::wstring target = std::wstring (system) + L"\\winsqlite3.dll";
      CopyFileW (ovtest::HostPath (ovtest::SqliteDll ()).c_str (), target.c_str (), FALSE);
      HMODULE m = LoadLibraryW (target.c_str ());
      if (m == nullptr)
        return;
      m_open  = reinterpret_cast<decltype (m_open)>  (reinterpret_cast<void*> (GetProcAddress (m, "sqlite3_open_v2")));
      m_close = reinterpret_cast<decltype (m_close)> (reinterpret_cast<void*> (GetProcAddress (m, "sqlite3_close")));
      m_free  = reinterpret_cast<decltype (m_free)>  (reinterpret_cast<void*> (GetProcAddress (m, "sqlite3_free")));
      m_exec  = reinterpret_cast<decltype (m_exec)>  (reinterpret_cast<void*> (GetProcAddress (m, "sqlite3_exec")));
      if (m_open == nullptr || m_close == nullptr || m_free == nullptr)
        m_exec = nullptr;
    }

    using callback_t = int (NARO_SQLITE_API *) (void*, int, char**, char**);
    int  (NARO_SQLITE_API *m_open)  (const char*, sqlite3**, int, const char*)              = nullptr;
    int  (NARO_SQLITE_API *m_close) (sqlite3*)                                              = nullptr;
    void (NARO_SQLITE_API *m_free)  (void*)                                                 = nullptr;
    int  (NARO_SQLITE_API *m_exec)  (sqlite3*, const char*, callback_t, void*, char**)       = nullptr;
  };

  // The loader seam's plain forms (the Windows calls are __stdcall on x86).
  inline HMODULE NoLibrary   (const wchar_t*) { return nullptr; }
  inline FARPROC RealResolve (HMODULE m, const char* name) { return GetProcAddress (m, name); }

  // A text as an SQL literal of the fixtures ('' doubled), NULL for null.
  inline std::string Q (const char* text)
  {
    if (text == nullptr)
      return "NULL";
    std::string out = "'";
    for (const char* p = text; *p != 0; ++p)
      out += *p == '\'' ? std::string ("''") : std::string (1, *p);
    return out + "'";
  }
  inline std::string Q (const std::wstring& text) { return Q (OV_WideToUTF8 (text).c_str ()); }

  constexpr char kSchema [] =
    "CREATE TABLE caves (id TEXT PRIMARY KEY, game_id INTEGER, upload_id INTEGER, build_id INTEGER,"
    " install_folder_name TEXT, custom_install_folder TEXT, verdict TEXT, install_location_id TEXT,"
    " installed_at TEXT, settings TEXT);"
    "CREATE TABLE install_locations (id TEXT PRIMARY KEY, path TEXT);"
    "CREATE TABLE games (id INTEGER PRIMARY KEY, title TEXT, classification TEXT, url TEXT, cover_url TEXT,"
    " still_cover_url TEXT);";

  // A verdict with one Windows candidate.
  inline std::string Verdict (const std::string& path, const std::string& extra = "")
  {
    return "{\"basePath\":\"\",\"candidates\":[{\"flavor\":\"windows\",\"path\":\"" + path + "\"" + extra + "}]}";
  }

  // The Roaming and Local application-data folders pointed at folders of the test.
  class ItchFolders
  {
  public:
    ItchFolders (void) : m_roaming (L"itchroam"), m_local (L"itchlocal")
    {
      NARO_PathCache& p = NARO_PathCache::GetInstance ();
      p.path (NARO_KnownFolder_RoamingAppData);
      p.path (NARO_KnownFolder_LocalAppData);
      m_savedRoaming = p.folder (NARO_KnownFolder_RoamingAppData).path;
      m_savedLocal   = p.folder (NARO_KnownFolder_LocalAppData).path;
      wcscpy_s (p.folder (NARO_KnownFolder_RoamingAppData).path, (m_roaming.path () + L"\\").c_str ());
      wcscpy_s (p.folder (NARO_KnownFolder_LocalAppData).path, (m_local.path () + L"\\").c_str ());
    }
    ~ItchFolders (void)
    {
      NARO_PathCache& p = NARO_PathCache::GetInstance ();
      wcscpy_s (p.folder (NARO_KnownFolder_RoamingAppData).path, m_savedRoaming.c_str ());
      wcscpy_s (p.folder (NARO_KnownFolder_LocalAppData).path, m_savedLocal.c_str ());
    }
    std::wstring db (const char* app) const
    {
      return m_roaming.path () + L"\\" + OV_UTF8ToWide (app) + L"\\db\\butler.db";
    }
    std::wstring prefs (const char* app) const
    {
      return m_roaming.path () + L"\\" + OV_UTF8ToWide (app) + L"\\preferences.json";
    }
    // A database of the schema plus sql.
    std::string makeDb (const char* app, const std::string& sql) const
    {
      storetest::MakeFolders (db (app).substr (0, db (app).find_last_of (L'\\')));
      DeleteFileW (db (app).c_str ());
      return Sqlite::Get ().exec (db (app), std::string (kSchema) + sql);
    }
    const std::wstring& local (void) const { return m_local.path (); }

  private:
    ovtest::TempDir m_roaming, m_local;
    std::wstring    m_savedRoaming, m_savedLocal;
  };
}
