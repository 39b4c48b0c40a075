// The updater (stand-in until it lands): checks are recorded and logged, nothing is
// downloaded.
#pragma once

#include <cstdint>
#include <string>

class NARO_Updater
{
public:
  struct release_s
  {
    std::string  version;          // UTF-8
    std::wstring installerName;    // file name in the data folder's Version folder
    bool         installerVerified = false;  // matched the release's SHA-256
  };
  static NARO_Updater& GetInstance (void);
  void CheckForUpdates (bool forced, bool silent);
  void RefreshResults (void);
  bool IsRunning (void) const { return running; }
  void DrawNotification (int kind);
  bool running = false;

  // Results the worker produced and those made current on the GUI thread.
  uint32_t  workerFlags  = 0;
  release_s workerRelease;
  uint32_t  resultFlags  = 0;
  release_s latestRelease;
};
extern bool NARO_ShowUpdatePrompt;
void NARO_UI_DrawUpdaterWindows (void);
