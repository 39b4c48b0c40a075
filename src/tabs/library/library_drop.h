// What a file or link dropped on the library does: add a game, replace the framework's
// DLLs (a DLL, a ZIP or a 7z archive holding them) or set the cover of the game under the
// drop point.  Everything runs on the GUI thread, in the frame after the drop.
//
//   Rules ......... NARO_Lib_ClassifyDrop, NARO_Lib_DropExtension, NARO_Lib_FrameworkDLLName,
//                   NARO_Lib_IsNewerThanDropGate, NARO_Lib_IsSecureDownloadURL
//   DLL update .... NARO_Lib_CheckFrameworkDLL, NARO_Lib_ReplaceFrameworkDLL, NARO_Lib_DropUpdateDLL
//   Drop .......... NARO_Lib_FindDropTarget, NARO_Lib_HandleDrop
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

struct app_record_s;

// The oldest framework version whose helper can unpack a 7z archive dropped on the library.
inline constexpr const char* NARO_DROP_MINIMUM_FRAMEWORK = "25.3.11";
inline constexpr int         NARO_DROP_GATE_MAJOR        = 25;   // "newer than 25.3.10"
inline constexpr int         NARO_DROP_GATE_MINOR        = 3;
inline constexpr int         NARO_DROP_GATE_BUILD        = 10;
inline constexpr DWORD       NARO_DROP_TOAST_MS          = 5000;
inline constexpr DWORD       NARO_DROP_SERVICE_WAIT_MS   = 500;
inline constexpr int         NARO_DROP_RETRIES           = 50;   // archive deletes, 50 ms apart
inline constexpr int         NARO_DROP_EXTRACT_CHECKS    = 51;   // 7z extraction, 50 ms apart
inline constexpr DWORD       NARO_DROP_RETRY_MS          = 50;

inline constexpr wchar_t NARO_DROP_ZIP_NAME    [] = L"Orvane_DropInstall.zip";
inline constexpr wchar_t NARO_DROP_7Z_NAME     [] = L"Orvane_DropInstall.7z";
inline constexpr wchar_t NARO_DROP_7Z_HELPER   [] = L"Orvane_7ZipHelper.dll";

enum class NARO_Lib_DropKind
{
  AddGame,       // .exe, .lnk, .bat
  FrameworkDLL,  // a DLL named like one of the framework's
  FrameworkZip,  // a ZIP whose name holds "Orvane"
  Framework7z,   // a 7z whose name holds "Orvane"
  Cover          // anything else: the cover of the game under the drop point
};

// The lower-cased extension of the last path element (with its dot); a URL's is cut at the
// first "?".  Empty when there is none.
std::wstring      NARO_Lib_DropExtension (std::wstring_view item, bool isURL);
NARO_Lib_DropKind NARO_Lib_ClassifyDrop  (std::wstring_view item, bool isURL);

// "Orvane64.dll" when the dropped text names it (any case), else "Orvane32.dll".
const wchar_t* NARO_Lib_FrameworkDLLName (std::wstring_view dropped);

// A file version "a.b.c.d" newer than 25.3.10; false for anything unparsable.
bool NARO_Lib_IsNewerThanDropGate (std::wstring_view fileVersion);

// The translated "Unsupported Feature" notice naming the minimum version.
std::string NARO_Lib_FormatMinimumVersionNotice (void);

// What may be downloaded into the framework's folder: https, or http to a loopback host.
bool NARO_Lib_IsSecureDownloadURL (std::wstring_view url);

// Empty when path holds the framework DLL for the named target (x64 machine for
// "Orvane64.dll", x86 for "Orvane32.dll", an Orvane product version); else why not.
std::string NARO_Lib_CheckFrameworkDLL (const std::wstring& path, const wchar_t* targetName);

struct naro_dll_replace_s
{
  bool        ok = false;
  bool        movedAside = false;  // the live DLL was in use and now is "<target>.old"
  std::string oldVersion;
  std::string newVersion;
  std::string reason;              // why it failed
};
// Fetches the source (a file, or a URL) into "<target>.tmp", verifies it, then puts it in
// the target's place; a target in use is moved aside as "<target>.old" first.  On any
// failure the live DLL is left (or put back) as it was and no ".tmp" remains.
naro_dll_replace_s NARO_Lib_ReplaceFrameworkDLL (const std::wstring& target, const std::wstring& source, bool isURL);

// The DLL drop: stops a running service (waiting briefly, not restarting it), replaces the
// DLL named by the source in folder, shows the outcome as a toast and refreshes the
// injection context's versions and summary with the state from before the drop.
void NARO_Lib_DropUpdateDLL (const std::wstring& folder, const std::wstring& source);

// The game under the last drop point (drop zones of this or the previous frame), or null.
app_record_s* NARO_Lib_FindDropTarget (void);

// Folders a drop works with; the frame passes NARO_PathCache's.
struct naro_drop_folders_s
{
  std::wstring install;  // the launcher's folder: the live DLLs, Version\ of the 7z helper
  std::wstring data;     // the framework's data folder: Version\ of the ZIP
};
// Handles one dropped item and empties it.
void NARO_Lib_HandleDrop (std::wstring& item, const naro_drop_folders_s& folders);
