// The system's SQLite library, loaded once, and read-only connections on top of it.
#include "stores/itch/itch_library.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

#include <mutex>

namespace
{
  // Searches only the system folder, so a file of the same name beside the program or in the
  // current directory is not picked up.
  HMODULE _RealLoad (const wchar_t* name)
  {
    return LoadLibraryExW (name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  FARPROC _RealResolve (HMODULE module, const char* name)
  {
    return GetProcAddress (module, name);
  }

  struct sqlite_state_s
  {
    // Guards the fields below; _Load relies on its caller already holding it.
    std::mutex         lock;
    bool               loaded = false;
    itch_sqlite_api_s  api;
    naro_itch_loader_s loader { _RealLoad, _RealResolve };
  };
  // A function-local static is built on first call, so the state is ready even for code that runs
  // during static initialisation.
  sqlite_state_s& _State (void)
  {
    static sqlite_state_s state;
    return state;
  }

  template <typename Fn>
  bool _Resolve (const naro_itch_loader_s& loader, HMODULE module, const char* name, Fn& out)
  {
    // FARPROC goes through void* because compilers may warn about a direct cast between unrelated
    // function pointer types.
    out = reinterpret_cast<Fn> (reinterpret_cast<void*> (loader.resolve (module, name)));
    return out != nullptr;
  }

  // Fills the table completely or leaves it empty with available false. The caller holds the lock
  // and sets loaded afterwards, whatever the outcome.
  void _Load (sqlite_state_s& s)
  {
    s.api = itch_sqlite_api_s { };
    HMODULE module = s.loader.load (NARO_itch_SQLiteLibrary);
    if (module == nullptr)
    {
      LOG_WARNING << "winsqlite3.dll is not available; itch.io games cannot be listed.";
      return;
    }
    // The library stays loaded for the rest of the process.
    itch_sqlite_api_s& a = s.api;
    bool all = true;
    all &= _Resolve (s.loader, module, "sqlite3_open_v2",      a.open_v2);
    all &= _Resolve (s.loader, module, "sqlite3_close",        a.close);
    all &= _Resolve (s.loader, module, "sqlite3_busy_timeout", a.busy_timeout);
    all &= _Resolve (s.loader, module, "sqlite3_prepare_v2",   a.prepare_v2);
    all &= _Resolve (s.loader, module, "sqlite3_step",         a.step);
    all &= _Resolve (s.loader, module, "sqlite3_finalize",     a.finalize);
    all &= _Resolve (s.loader, module, "sqlite3_column_text",  a.column_text);
    all &= _Resolve (s.loader, module, "sqlite3_column_int64", a.column_int64);
    all &= _Resolve (s.loader, module, "sqlite3_errmsg",       a.errmsg);
    // One missing export discards the whole table, so code that has tested available can call each
    // pointer without a null check.
    if (! all)
    {
      LOG_WARNING << "winsqlite3.dll is missing expected exports; itch.io games cannot be listed.";
      a = itch_sqlite_api_s { };
      return;
    }
    a.available = true;
  }
}

// Swapping the loader does not touch a table that is already loaded; NARO_itch_ResetSQLite must
// follow before the new calls are used.
void NARO_itch_SetLoader (const naro_itch_loader_s* loader)
{
  sqlite_state_s&             s = _State ();
  std::lock_guard<std::mutex> lock (s.lock);
  s.loader = loader != nullptr ? *loader : naro_itch_loader_s { _RealLoad, _RealResolve };
}

// Clears the table in place without unloading the DLL. An open itch_db_c points at this same
// table, so connections must be gone before the reset, or their next call goes through a null
// pointer.
void NARO_itch_ResetSQLite (void)
{
  sqlite_state_s&             s = _State ();
  std::lock_guard<std::mutex> lock (s.lock);
  s.loaded = false;
  s.api    = itch_sqlite_api_s { };
}

const itch_sqlite_api_s& NARO_itch_GetSQLite (void)
{
  sqlite_state_s&             s = _State ();
  std::lock_guard<std::mutex> lock (s.lock);
  if (! s.loaded)
  {
    _Load (s);
    // Set after a failed load too, so a missing library is searched for and logged once rather
    // than on every call.
    s.loaded = true;
  }
  return s.api;
}

itch_db_c::itch_db_c (const std::wstring& path)
{
  // A missing file is the normal case when the app is not installed: it ends here without a
  // warning and without loading SQLite.
  if (path.empty () || ! PathFileExistsW (path.c_str ()))
    return;
  const itch_sqlite_api_s& api = NARO_itch_GetSQLite ();
  if (! api.available)
    return;

  sqlite3*  db = nullptr;
  const int rc = api.open_v2 (OV_WideToUTF8 (path).c_str (), &db, NARO_SQLITE_OPEN_READONLY, nullptr);
  if (rc == NARO_SQLITE_OK && db != nullptr)
  {
    // A lock held by a writer makes SQLite retry for up to 2000 ms before it reports busy, instead
    // of failing at once.
    api.busy_timeout (db, NARO_itch_BusyTimeoutMs);
    m_api = &api;
    m_db  = db;
    return;
  }
  // SQLite usually hands back a handle even when opening fails, and a null one when it could not
  // allocate it. The message belongs to the handle, so it is read before the close below.
  const char* message = db != nullptr ? api.errmsg (db) : "out of memory";
  LOG_WARNING << L"Could not open the itch database " << path << L": " << OV_UTF8ToWide (message != nullptr ? message : "");
  if (db != nullptr)
    api.close (db);
}

itch_db_c::~itch_db_c (void)
{
  // Both members are set together on success, so a non-null m_db implies a valid m_api.
  if (m_db != nullptr)
    m_api->close (m_db);
}

// The statement passed to row is valid only during the callback, since it is stepped and then
// finalised here.
bool itch_db_c::query (const char* sql, const std::function<void (sqlite3_stmt*)>& row)
{
  if (m_db == nullptr)
    return false;
  sqlite3_stmt* stmt = nullptr;
  // A length of -1 reads sql up to its terminator. With no tail pointer requested, only the first
  // statement of the text is run.
  if (m_api->prepare_v2 (m_db, sql, -1, &stmt, nullptr) != NARO_SQLITE_OK)
  {
    const char* message = m_api->errmsg (m_db);
    LOG_WARNING << "itch.io database query failed: " << (message != nullptr ? message : "");
    if (stmt != nullptr)
      m_api->finalize (stmt);
    return false;
  }
  if (stmt == nullptr)   // an empty statement: nothing to step
    return true;
  // The first result other than a row ends the loop; an error there keeps the rows so far.
  while (m_api->step (stmt) == NARO_SQLITE_ROW)
    row (stmt);
  m_api->finalize (stmt);
  return true;
}

std::string itch_db_c::column_text (sqlite3_stmt* stmt, int column) const
{
  // SQLite owns this buffer and may free it at the next step, hence the copy. The copy ends at the
  // first zero byte.
  const unsigned char* text = m_api->column_text (stmt, column);
  return text != nullptr ? std::string (reinterpret_cast<const char*> (text)) : std::string ();
}

int64_t itch_db_c::column_int64 (sqlite3_stmt* stmt, int column) const
{
  return m_api->column_int64 (stmt, column);
}
