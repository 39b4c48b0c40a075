// Log set-up and the names of the application behind a window.
//
// NARO_Initialize picks the data folder (portable beside the executable when it is
// writable, else LocalAppData\Orvane\Viewer\), keeps the previous PELA.log as
// PELA.log.bak, opens the log and writes the start-up banner, and fills the temporary
// and default screenshot folders of the path table.
#pragma once

#include <windows.h>

#include <string>

constexpr uint64_t PELA_LOG_MAX_BYTES = 10000000;
constexpr const char* PELA_VERSION    = "1.0.0";

// The per-user data folder under a LocalAppData folder ("...\\Orvane\\Viewer\\") and the
// log file in a data folder: one separator at each join, whatever the folder ends in.
std::wstring PELA_PerUserDataFolder (const std::wstring& localAppData);
std::wstring PELA_LogFilePath       (const std::wstring& dataFolder);

// Runs its body on the first call only.
void NARO_Initialize (const wchar_t* cmdLine);

// Whether a folder can hold a new folder and a new file, probing with "PELATMPDIR" and
// "PELATMPFILE.tmp" (leftovers of an earlier run are removed first; none are left).
bool PELA_ProbeFolderWritable (const std::wstring& folder);

struct PELA_ApplicationNames
{
  std::wstring customName, productName, executableName, windowTitle;
  PELA_ApplicationNames (void) = default;
  PELA_ApplicationNames (const PELA_ApplicationNames& other) = default;
  PELA_ApplicationNames& operator= (const PELA_ApplicationNames& other);
};
constexpr size_t PELA_APP_NAME_CHARS = 30;

PELA_ApplicationNames PELA_GetApplicationNames (HWND hWnd);
// The name rules alone: NULs removed, executable from the image path (last extension
// off), all but the custom name cut to 30 characters.
PELA_ApplicationNames PELA_MakeApplicationNames (std::wstring custom, std::wstring product,
                                                 const std::wstring& imagePath, std::wstring title);
