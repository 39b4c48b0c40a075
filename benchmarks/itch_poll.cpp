// The itch install-change poll on a database of 2,000 caves, each run after a change of
// the database's file stamp (so the poll reads the content fingerprint), beside its floor:
// the same SQLite calls in a bare loop (open, prepare, step over every row reading its
// seven columns, finalize, close).  The stamp test alone (no change) is printed as well.
// Runs in the benchmark's Wine prefix with the build's SQLite copied into its system
// folder, as the tests do; its folders are removed at the end.  Measures only.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include <stores/itch/itch_library.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  constexpr int kCaves = 2000;

  std::wstring Scratch (void)
  {
    wchar_t temp [MAX_PATH] = { };
    GetTempPathW (MAX_PATH, temp);
    // The process id gives each run its own folder.
    return std::wstring (temp) + L"naro-bench-itch-" + std::to_wstring (GetCurrentProcessId ());
  }

  // Deletes a folder depth first. A folder that cannot be listed is still passed to
  // RemoveDirectoryW, and failed deletions are passed over.
  void RemoveTree (const std::wstring& folder)
  {
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW ((folder + L"\\*").c_str (), &f);
    if (h != INVALID_HANDLE_VALUE)
    {
      do
      {
        const std::wstring name = f.cFileName;
        // Following these two entries would recurse into the same folder or climb to its parent.
        if (name == L"." || name == L"..")
          continue;
        if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveTree (folder + L"\\" + name);
        else
          DeleteFileW ((folder + L"\\" + name).c_str ());
      } while (FindNextFileW (h, &f));
      // The search handle is closed first, since an open one can keep the folder from being
      // removed.
      FindClose (h);
    }
    RemoveDirectoryW (folder.c_str ());
  }

  // Builds a throwaway itch database and points the product's roaming folder at it for the life of
  // the object. Setup stops at the first failed check and leaves ready false, which the benchmarks
  // test before they run; the destructor restores the path and deletes the files.
  struct fixture_s
  {
    std::wstring root, saved, db;
    bool         ready = false;

    fixture_s (void)
    {
      // The build's SQLite where the product looks for the system's.
      wchar_t system [MAX_PATH] = { };
      GetSystemDirectoryW (system, MAX_PATH);
      // Z: is Wine's usual drive for the Unix root, so /a/b.dll becomes Z:\a\b.dll once the
      // slashes are turned.
      std::wstring source = L"Z:" + OV_UTF8ToWide (OV_BENCH_SQLITE_DLL);
      for (wchar_t& c : source)
        if (c == L'/')
          c = L'\\';
      // FALSE lets the copy replace a file left by an earlier run. It has to happen before
      // NARO_itch_GetSQLite is called below.
      CopyFileW (source.c_str (), (std::wstring (system) + L"\\winsqlite3.dll").c_str (), FALSE);
      HMODULE sqlite = LoadLibraryW ((std::wstring (system) + L"\\winsqlite3.dll").c_str ());
      using exec_t = int (NARO_SQLITE_API *) (sqlite3*, const char*, void*, void*, char**);
      // Going through void* avoids the compiler's warning about casting between unlike function
      // types.
      const auto exec = reinterpret_cast<exec_t> (reinterpret_cast<void*> (GetProcAddress (sqlite, "sqlite3_exec")));
      const itch_sqlite_api_s& api = NARO_itch_GetSQLite ();
      // root is still empty at this point, so the destructor has nothing to undo.
      if (exec == nullptr || ! api.available)
        return;

      root = Scratch ();
      CreateDirectoryW (root.c_str (), nullptr);
      CreateDirectoryW ((root + L"\\itch").c_str (), nullptr);
      CreateDirectoryW ((root + L"\\itch\\db").c_str (), nullptr);
      NARO_PathCache& p = NARO_PathCache::GetInstance ();
      // Called with its result unused, before the cached folder entry is read and overwritten. The
      // old value is kept in saved for the destructor.
      p.path (NARO_KnownFolder_RoamingAppData);
      saved = p.folder (NARO_KnownFolder_RoamingAppData).path;
      wcscpy_s (p.folder (NARO_KnownFolder_RoamingAppData).path, (root + L"\\").c_str ());
      // Asked for only after the redirect, so that the path falls inside the scratch folder.
      db = NARO_itch_DatabasePath ("itch");

      // The statements are gathered into one script. BEGIN and COMMIT around the inserts make them
      // one transaction, which spares SQLite a commit for each of the 4,000 rows.
      std::string sql =
        "CREATE TABLE caves (id TEXT PRIMARY KEY, game_id INTEGER, upload_id INTEGER, build_id INTEGER,"
        " install_folder_name TEXT, custom_install_folder TEXT, verdict TEXT, install_location_id TEXT,"
        " installed_at TEXT, settings TEXT);"
        "CREATE TABLE install_locations (id TEXT PRIMARY KEY, path TEXT);"
        "CREATE TABLE games (id INTEGER PRIMARY KEY, title TEXT, classification TEXT, url TEXT, cover_url TEXT,"
        " still_cover_url TEXT);"
        "INSERT INTO install_locations VALUES ('loc', 'C:\\Games\\itch');BEGIN;";
      for (int i = 0; i < kCaves; ++i)
      {
        const std::string n = std::to_string (i + 1);
        // Cave 1 gets game 1, upload 10 and build 100. In the verdict, four backslashes in the
        // source become two in the SQL text, which JSON reads as one.
        sql += "INSERT INTO caves VALUES ('cave-" + n + "'," + n + "," + n + "0," + n + "00,'game-" + n + "',NULL,"
               "'{\"basePath\":\"C:\\\\Games\\\\itch\\\\game-" + n + "\",\"candidates\":[{\"flavor\":\"windows\","
               "\"path\":\"game.exe\",\"size\":1048576,\"windowsInfo\":{\"gui\":true}}]}','loc','2024-01-01 00:00:" +
               std::to_string (i % 60) + "','{\"sandbox\":false}');"
               "INSERT INTO games VALUES (" + n + ",'Game " + n + "','game','https://someone.itch.io/game-" + n + "',"
               "'https://img.itch.zone/" + n + ".png',NULL);";
      }
      sql += "COMMIT;";
      sqlite3* handle = nullptr;
      // 2 | 4 are SQLite's read-write and create flags, as the file does not exist yet.
      if (api.open_v2 (OV_WideToUTF8 (db).c_str (), &handle, 2 | 4, nullptr) != 0)
        return;
      const bool made = exec (handle, sql.c_str (), nullptr, nullptr, nullptr) == 0;
      api.close (handle);
      if (! made)
        return;

      // Clears the library's state, then scans once, so the polls start from a library that has
      // already been read.
      NARO_itch_ResetState ();
      app_list_t list;
      NARO_itch_GetInstalledAppIDs (list);
      std::printf ("itch fixture: %d caves, %zu records scanned\n", kCaves, list.size ());
      // One record is enough to be ready; the line printed above shows whether all 2,000 were
      // found.
      ready = ! list.empty ();
    }
    ~fixture_s (void)
    {
      if (root.empty ())
        return;
      wcscpy_s (NARO_PathCache::GetInstance ().folder (NARO_KnownFolder_RoamingAppData).path, saved.c_str ());
      RemoveTree (root);
    }

    // A new write time: the next poll's stamp differs.
    void touch (void)
    {
      // File times count in steps of 100 ns, so each call moves the stamp on by one second. The
      // static keeps it rising across all calls, so no two are alike.
      static uint64_t t = 133000000000000000ull;
      t += 10000000;
      FILETIME ft = { static_cast<DWORD> (t), static_cast<DWORD> (t >> 32) };
      // Write access to the attributes is all SetFileTime needs, and the generous sharing lets
      // others keep the file open. The contents stay as they are.
      HANDLE h = CreateFileW (db.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      SetFileTime (h, nullptr, nullptr, &ft);
      CloseHandle (h);
    }
  };

  fixture_s& Fixture (void)
  {
    static fixture_s f;
    return f;
  }

  // Moves the product's clock just past the poll interval, so the next poll is due without any
  // real waiting.
  void Tick (void) { NARO_CurrentTimeMs.store (NARO_CurrentTimeMs.load () + NARO_itch_PollIntervalMs + 1); }
}

static void BM_ItchPollAfterStampChange (benchmark::State& state)
{
  fixture_s& f = Fixture ();
  if (! f.ready)
  {
    state.SkipWithError ("no SQLite fixture");
    return;
  }
  for (auto _ : state)
  {
    // Touching the file and moving the clock are kept out of the measured time.
    state.PauseTiming ();
    f.touch ();
    Tick ();
    state.ResumeTiming ();
    benchmark::DoNotOptimize (NARO_itch_PollInstallChanges ());
  }
  state.counters ["caves"] = kCaves;
}
BENCHMARK (BM_ItchPollAfterStampChange)->Unit (benchmark::kMillisecond);

static void BM_ItchPollStampsOnly (benchmark::State& state)
{
  fixture_s& f = Fixture ();
  if (! f.ready)
  {
    state.SkipWithError ("no SQLite fixture");
    return;
  }
  for (auto _ : state)
  {
    // Only the clock moves here; the file keeps its stamp. The tick stays inside the timing
    // because it is just an atomic load and store.
    Tick ();
    benchmark::DoNotOptimize (NARO_itch_PollInstallChanges ());
  }
}
BENCHMARK (BM_ItchPollStampsOnly)->Unit (benchmark::kMillisecond);

static void BM_ItchFingerprintFloor (benchmark::State& state)
{
  fixture_s& f = Fixture ();
  if (! f.ready)
  {
    state.SkipWithError ("no SQLite fixture");
    return;
  }
  const itch_sqlite_api_s& api = NARO_itch_GetSQLite ();
  const std::string        path = OV_WideToUTF8 (f.db);
  for (auto _ : state)
  {
    sqlite3* db = nullptr;
    api.open_v2 (path.c_str (), &db, NARO_SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // The left join keeps caves without a matching install location, with a null path. In this
    // fixture every cave has one.
    api.prepare_v2 (db, "SELECT c.id, c.build_id, c.install_folder_name, c.custom_install_folder, c.verdict, l.path, c.settings"
                        " FROM caves c LEFT JOIN install_locations l ON l.id = c.install_location_id", -1, &st, nullptr);
    size_t bytes = 0;
    while (api.step (st) == NARO_SQLITE_ROW)
      for (int c = 0; c < 7; ++c)
        if (const unsigned char* t = api.column_text (st, c))
          bytes += t [0];
    // The statement is finalized first because SQLite refuses to close a connection that still has
    // one open.
    api.finalize (st);
    api.close (db);
    benchmark::DoNotOptimize (bytes);
  }
}
BENCHMARK (BM_ItchFingerprintFloor)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
  if (ovlog::Get () != nullptr)   // a program without a logger logs nothing
    ovlog::Get ()->setMaxSeverity (ovlog::warning);
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
