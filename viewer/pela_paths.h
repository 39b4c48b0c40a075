// The viewer's path table: its executable and folders, built once during static
// initialisation and completed by the start-up (NARO_Initialize, the screenshot folder).
// Slots hold at most 260 characters; the folders end with a backslash.
#pragma once

#include <string>

enum PELA_PathSlot : int
{
  PELA_PATH_EXECUTABLE     = 0,
  PELA_PATH_WORKDIR_START  = 1,
  PELA_PATH_WORKDIR        = 2,  // after the start-up made the viewer's folder current
  PELA_PATH_VIEWER         = 3,  // the executable's folder
  PELA_PATH_DATA           = 4,  // where PELA.log lives
  PELA_PATH_ORVANE         = 5,  // the framework's folder
  PELA_PATH_TEMP           = 6,
  PELA_PATH_SCREENSHOTS    = 7,
  PELA_PATH_COUNT
};

struct PELA_Paths
{
  static PELA_Paths& GetInstance (void);

  std::wstring slot [PELA_PATH_COUNT];
  std::string  screenshotsUTF8;     // slot 7 in UTF-8
  std::wstring localAppData;        // known folders, with their trailing backslash
  std::wstring pictures;

  std::wstring& operator[] (PELA_PathSlot s) { return slot [s]; }
  void SetScreenshots (const std::wstring& folder);
};

// Registers the executable under App Paths and its folder as the viewer's "Path"; writes
// only what differs from the stored values.  True when both hold the current locations.
bool NARO_Util_RegisterApp (void);
