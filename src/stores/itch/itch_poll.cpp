// The itch install-change poll: file stamps first, the databases' content fingerprint
// only when a stamp changed.
#include "stores/itch/itch_library.h"
#include "stores/itch/itch_scan_state.h"

#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

namespace
{
  // The LEFT JOIN keeps caves without a matching install location; their path reads as "". The
  // column order must match the indexes 0 to 6 used in NARO_itch_GetFingerprint.
  constexpr char kFingerprintQuery [] =
    "SELECT c.id, c.build_id, c.install_folder_name, c.custom_install_folder, c.verdict, l.path, c.settings\n"
    "                   FROM caves c LEFT JOIN install_locations l ON l.id = c.install_location_id";

  std::wstring _Stamp (const std::wstring& path)
  {
    WIN32_FILE_ATTRIBUTE_DATA a;
    // A file that cannot be queried still yields a mark, so its appearing or vanishing changes the
    // combined stamp.
    if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &a))
      return L"-|";
    return OV_FormatStringW (L"%lu.%lu.%lu.%lu|", a.ftLastWriteTime.dwHighDateTime, a.ftLastWriteTime.dwLowDateTime,
                             a.nFileSizeHigh, a.nFileSizeLow);
  }

  struct poll_state_s
  {
    uint32_t last = 0;   // frame clock of the last check; 0: never
  };
  poll_state_s& _Poll (void)
  {
    static poll_state_s p;
    return p;
  }
}

itch_scan_state_s& NARO_itch_ScanState (void)
{
  static itch_scan_state_s state;
  return state;
}

std::wstring NARO_itch_GetFileStamps (void)
{
  std::wstring out;
  for (const char* app : NARO_itch_Apps)
  {
    const std::wstring db = NARO_itch_DatabasePath (app);
    out += _Stamp (db);
    // In write-ahead mode SQLite puts commits in the "-wal" file first, and butler.db itself may
    // stay unchanged until a checkpoint.
    out += _Stamp (db + L"-wal");
    out += _Stamp (NARO_itch_PreferencesPath (app));
  }
  return out;
}

// Keying by cave id makes the fingerprint independent of the order in which the query returns
// rows; a repeated id replaces the earlier row. Cave "c1", build "5", folder "game", verdict "{}"
// and location "D:\itch", with the rest empty, become "c1|5|game||{}|D:\itch||" and a newline.
void NARO_itch_AddCaveRow (itch_cave_rows_t& rows, const std::string& caveId, const std::string& buildId,
                           const std::string& folder, const std::string& custom, const std::string& verdict,
                           const std::string& location, const std::string& settings)
{
  rows [caveId] = caveId + "|" + buildId + "|" + folder + "|" + custom + "|" + verdict + "|" + location + "|" +
                  settings + "|\n";
}

// The heading is written even without rows, and it carries the isolateApps value, so switching
// that setting alone changes the fingerprint.
std::string NARO_itch_FormatFingerprintSection (const itch_cave_rows_t& rows, const char* app, bool isolateApps)
{
  std::string out = std::string (app) + (isolateApps ? ":sandboxed\n" : ":\n");
  for (const auto& [id, row] : rows)
    out += row;
  return out;
}

std::string NARO_itch_GetFingerprint (void)
{
  std::string out;
  for (const char* app : NARO_itch_Apps)
  {
    itch_cave_rows_t rows;
    {
      itch_db_c db (NARO_itch_DatabasePath (app));
      // A closed database or a failed query adds no rows, so the app then contributes just its
      // heading.
      db.query (kFingerprintQuery, [&] (sqlite3_stmt* st) {
        NARO_itch_AddCaveRow (rows, db.column_text (st, 0), db.column_text (st, 1), db.column_text (st, 2),
                              db.column_text (st, 3), db.column_text (st, 4), db.column_text (st, 5),
                              db.column_text (st, 6));
      });
    }
    out += NARO_itch_FormatFingerprintSection (rows, app, NARO_itch_ReadIsolateApps (app));
  }
  return out;
}

bool NARO_itch_PollInstallChanges (void)
{
  poll_state_s&  p   = _Poll ();
  const uint32_t now = NARO_FrameClock32 ();
  // A stored 0 means never checked: the first poll runs at once, whatever the clock says.
  if (p.last != 0 && ! NARO_ClockPassed (now, p.last + NARO_itch_PollIntervalMs))
    return false;

  itch_scan_state_s& scan = NARO_itch_ScanState ();
  std::wstring       stamps;
  std::string        fingerprint;
  bool               scanned = false;
  {
    // Copies the last scan's results and releases the lock, so the file and database reads below
    // do not hold up other users of the state.
    std::lock_guard<std::mutex> lock (scan.lock);
    stamps      = scan.stamps;
    fingerprint = scan.fingerprint;
    scanned     = scan.scanned;
  }

  bool changed = false;
  if (scanned)
  {
    // Stamps are taken before the fingerprint is read. A write landing in between leaves the older
    // stamp stored, and the next check looks again.
    const std::wstring current = NARO_itch_GetFileStamps ();
    if (current != stamps)
    {
      const std::string now_fingerprint = NARO_itch_GetFingerprint ();
      std::lock_guard<std::mutex> lock (scan.lock);
      // Stored even when the fingerprint turns out equal, so a write that did not affect the
      // installs costs one database read, not one per check.
      scan.stamps = current;
      if (now_fingerprint != fingerprint)
      {
        // Replacing the stored fingerprint makes each change reported once.
        scan.fingerprint = now_fingerprint;
        changed          = true;
      }
    }
  }

  // Zero is reserved for "never checked", so a clock reading of 0 is stored as 1. A check at 1000
  // makes the next one due at 6000.
  p.last = now != 0 ? now : 1;
  return changed;
}

// With scanned false the poll has nothing to compare against and returns false until it is set
// again. The poll clock has no lock, so this belongs on the thread that polls.
void NARO_itch_ResetState (void)
{
  itch_scan_state_s& scan = NARO_itch_ScanState ();
  {
    std::lock_guard<std::mutex> lock (scan.lock);
    scan.stamps.clear ();
    scan.fingerprint.clear ();
    scan.scanned = false;
  }
  _Poll ().last = 0;
}
