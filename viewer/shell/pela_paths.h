// The viewer's path table: its executable and folders, built once during static
// initialisation and completed by the start-up (NARO_Initialize, the screenshot folder).
// Slots hold at most 260 characters.  The viewer's own folder (slot 3) has no trailing
// backslash (it is stored as the central "Path" in that form); the known folders and the
// temporary and screenshot folders end with one.
#pragma once

#include <string>

#include <utility/ov_utility/naro_path_cache.h>

enum PELA_PathSlot : int
{
  PELA_PATH_EXECUTABLE     = 0,
  PELA_PATH_WORKDIR_START  = 1,
  PELA_PATH_WORKDIR        = 2,  // after the start-up made the viewer's folder current
  PELA_PATH_VIEWER         = 3,  // the executable's folder, no trailing backslash
  PELA_PATH_DATA           = 4,  // where PELA.log lives
  PELA_PATH_ORVANE         = 5,  // the framework's folder
  PELA_PATH_TEMP           = 6,
  PELA_PATH_SCREENSHOTS    = 7,
  PELA_PATH_COUNT
};

// The known-folder rows, in the table's order.  Each row's fallback (its form with
// environment variables) is expanded when the shell cannot tell the folder.
enum PELA_KnownFolder : int
{
  PELA_KNOWN_DOCUMENTS       = 0,
  PELA_KNOWN_PICTURES        = 1,
  PELA_KNOWN_LOCALAPPDATA    = 2,
  PELA_KNOWN_LOCALAPPDATALOW = 3,
  PELA_KNOWN_ROAMINGAPPDATA  = 4,
  PELA_KNOWN_PROGRAMDATA     = 5,
  PELA_KNOWN_SAVEDGAMES      = 6,
  PELA_KNOWN_FONTS           = 7,   // left unresolved by the build
  PELA_KNOWN_DESKTOP         = 8,
  PELA_KNOWN_STARTUP         = 9,   // left unresolved by the build
  PELA_KNOWN_COUNT
};

// The rows' ids, fallbacks and whether the build resolves them (the shared row form).
extern const NARO_PathRow_s PELA_KNOWN_FOLDER_ROWS [PELA_KNOWN_COUNT];

struct PELA_Paths
{
  static PELA_Paths& GetInstance (void);

  std::wstring slot [PELA_PATH_COUNT];
  std::string  screenshotsUTF8;     // slot 7 in UTF-8
  // The known folders, with their trailing backslash once resolved ("" for the rows the
  // build leaves unresolved).
  std::wstring known [PELA_KNOWN_COUNT];

  const std::wstring& localAppData (void) const { return known [PELA_KNOWN_LOCALAPPDATA]; }
  const std::wstring& pictures     (void) const { return known [PELA_KNOWN_PICTURES]; }

  std::wstring& operator[] (PELA_PathSlot s) { return slot [s]; }
  void SetScreenshots (const std::wstring& folder);
};

// A new table as the process's is built: the executable, its folder, the working
// directory and the known folders the build resolves (through the known-folder lookup
// seam).
PELA_Paths PELA_Paths_Build (void);

// Registers the executable under App Paths and its folder as the viewer's "Path"; writes
// only what differs from the stored values.  True when both hold the current locations.
bool NARO_Util_RegisterApp (void);
