// The image viewer PELA as a library entry: present while "PELA.exe" sits beside the
// launcher.  The scan runs on the library worker, the poll on the GUI thread; the
// installed state found by the last scan is the one value they share.
#pragma once

#include <string>

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"  // app_list_t

inline constexpr const char* NARO_PELA_EntryName = "Orvane Image Viewer";

std::wstring NARO_PELA_GetExecutablePath (void);   // "<launcher folder>\PELA.exe"
bool         NARO_PELA_IsInstalled       (void);   // that file exists

// Records whether the viewer is installed and, when it is, appends its entry.
void NARO_PELA_GetInstalledAppIDs (app_list_t& list);
// True when a scan recorded the state and the viewer was installed or removed since.
bool NARO_PELA_PollInstallChanges (void);
// Forgets the recorded state, as at start.
void NARO_PELA_ResetState (void);

// The viewer's "Screenshots" setting, else "<Pictures>\Orvane\PELA\"; "" when the
// Pictures folder is unknown.
std::wstring NARO_PELA_GetScreenshotsFolder (void);

struct app_record_pela_s : app_record_store_s<app_record_pela_s, NARO_Store_Custom>
{
  explicit app_record_pela_s (uint32_t app_id = NARO_ImageViewerAppId) : app_record_store_s (app_id) { }

  bool         LaunchesInstantly  (bool, launch_config_s*) override { return true; }
  void         Launch             (launch_request_s request) override;
  std::wstring GetAssetsFolder    (void) const override;
  bool         IsRegularEntry     (void) const override { return false; }
  bool         Equals             (const app_record_s& other) const override;
  int          OwnsExecutablePath (const wchar_t*, const wchar_t*, uint32_t) override { return 0; }
};
