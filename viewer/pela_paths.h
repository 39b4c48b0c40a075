// The viewer's path table: its executable and folders, built once during static
// initialisation and completed by the start-up (NARO_Initialize, the screenshot folder).
// Slots hold at most 260 characters.  The viewer's own folder (slot 3) has no trailing
// backslash (it is stored as the central "Path" in that form); the known folders and the
// temporary and screenshot folders end with one.
#pragma once

#include <string>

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

// Fallbacks of the two known folders the viewer reads, expanded when the shell cannot
// tell the folder.
constexpr const wchar_t* PELA_LOCALAPPDATA_FALLBACK = L"%USERPROFILE%\\AppData\\Local";
constexpr const wchar_t* PELA_PICTURES_FALLBACK     = L"%USERPROFILE%\\My Documents\\My Pictures";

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

// A new table as the process's is built: the executable, its folder, the working
// directory and the two known folders (through the known-folder lookup seam).
PELA_Paths PELA_Paths_Build (void);

// Registers the executable under App Paths and its folder as the viewer's "Path"; writes
// only what differs from the stored values.  True when both hold the current locations.
bool NARO_Util_RegisterApp (void);
