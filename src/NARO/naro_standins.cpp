// Stand-ins (see naro_standins.h).
#include "naro_standins.h"

#include "../utility/games/naro_launch_behaviors.h"

#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <imgui.h>

#include "naro_cmdline.h"
#include "naro_globals.h"
#include "naro_messages.h"
#include "naro_notify.h"
#include "naro_deferred.h"
#include "naro_frame.h"
#include "naro_window_modes.h"
#include "../utility/ov_utility/naro_process_launch.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/ov_text.h"






// ---- Call record ----------------------------------------------------------------------

static std::mutex               _callsLock;
// Texts such as "SetAutoStop(1,0)" in the order they were recorded, repeats included. Access goes
// through _callsLock, and the list grows until NARO_StandIn_ClearCalls empties it.
static std::vector<std::string> _calls;

// The inner block releases the lock before the log line is written, so a slow log write does not
// hold up another thread that records or queries calls.
void NARO_StandIn_Record (const std::string& call)
{
  {
    std::lock_guard<std::mutex> lock (_callsLock);
    _calls.push_back (call);
  }
  LOG_INFO << "[Stand-in] " << call;
}
// The copy is made under the lock, so the caller can walk it while other threads go on recording.
std::vector<std::string> NARO_StandIn_Calls (void) { std::lock_guard<std::mutex> lock (_callsLock); return _calls; }
void NARO_StandIn_ClearCalls (void) { std::lock_guard<std::mutex> lock (_callsLock); _calls.clear (); }
// Compares the whole text, arguments and case included: after CheckForUpdates (true, false) the
// text "CheckForUpdates(1,0)" is found, but "CheckForUpdates" alone is not.
bool NARO_StandIn_WasCalled (const std::string& call)
{
  std::lock_guard<std::mutex> lock (_callsLock);
  for (const std::string& c : _calls)
    if (c == call)
      return true;
  return false;
}

// ---- Davuvedar service control ----------------------------------------------------------

NARO_InjectionContext::NARO_InjectionContext (void)
{
  const std::wstring install = NARO_PathCache::GetInstance ().installFolder;
  const auto exists = [] (const std::wstring& path) { return PathFileExistsW (path.c_str ()) != FALSE; };
  // All four files must be there. The empty test comes first because without a folder the paths
  // would start with a backslash and be looked up at the root of the current drive. The
  // constructor runs once for the singleton, so files that appear later do not change the answer
  // by themselves.
  componentsPresent = !install.empty () &&
                      exists (install + L"\\Servlet\\NAROsvc32.exe") && exists (install + L"\\Servlet\\NAROsvc64.exe") &&
                      exists (install + L"\\Orvane32.dll") && exists (install + L"\\Orvane64.dll");
}

NARO_InjectionContext& NARO_InjectionContext::GetInstance (void)
{
  // Built on the first call, and C++ makes that construction thread-safe; the file checks of the
  // constructor therefore run at that moment.
  static NARO_InjectionContext ctx;
  return ctx;
}

// Changes only the fields of the context, then rebuilds the menu. The rebuild has to come last,
// since the menu takes its check marks and grey entries from the context. The elevated and
// autoStopBehavior arguments reach the call record and the log but do not affect the resulting
// state.
void NARO_InjectionContext::_StartStopInject (bool stop, bool autoStop_, bool elevated, int autoStopBehavior)
{
  NARO_StandIn_Record (std::string ("StartStopInject(") + (stop ? "1" : "0") + "," + (autoStop_ ? "1" : "0") + "," +
                       (elevated ? "1" : "0") + "," + std::to_string (autoStopBehavior) + ")");
  LOG_INFO << "[Service] " << (stop ? "stop" : "start") << " requested: auto-stop " << autoStop_
           << ", elevated " << elevated << ", behavior " << autoStopBehavior;
  state    = stop ? Stopped : Running;
  running  = !stop;
  // A stop clears auto-stop whatever was passed: stop = true with autoStop_ = true gives false,
  // while a start takes the argument as it is.
  autoStop = !stop && autoStop_;
  NARO_Notify_CreateMenu ();
}

// Changes the auto-stop flag without touching the running state, then rebuilds the menu, where the
// flag decides which start entry is checked. The behavior value is only recorded.
void NARO_InjectionContext::_SetAutoStop (bool enable, int behavior)
{
  NARO_StandIn_Record (std::string ("SetAutoStop(") + (enable ? "1" : "0") + "," + std::to_string (behavior) + ")");
  autoStop = enable;
  NARO_Notify_CreateMenu ();
}

void NARO_InjectionContext::_LoadUserList (bool whitelist)
{
  NARO_StandIn_Record (std::string ("LoadUserList(") + (whitelist ? "1" : "0") + ")");
}

bool NARO_InjectionContext::_TestServletRunlevel (bool) { return false; }

// Makes an auto-reset event that starts unsignalled. The old handle is closed first: if it was the
// last one, the named event disappears and the new one starts fresh, but while another handle is
// open CreateEventW opens the existing event with its current state. On failure h ends up null.
static void _Recreate (HANDLE& h, const wchar_t* name)
{
  if (h != nullptr)
    CloseHandle (h);
  h = CreateEventW (nullptr, FALSE, FALSE, name);
}
void NARO_InjectionContext::_CreateInjectAckExEvent (void)     { _Recreate (hInjectAckEx, L"Local\\NARO_InjectAckEx"); }
void NARO_InjectionContext::_CreateInjectExitAckExEvent (void) { _Recreate (hInjectExitAckEx, L"Local\\NARO_InjectExitAckEx"); }
void NARO_InjectionContext::StartServiceForForeground (void) { NARO_StandIn_Record ("StartServiceForForeground"); }


NARO_LocalManager& NARO_LocalManager::GetInstance (void)
{
  static NARO_LocalManager manager;
  return manager;
}

// ---- Launcher tabs and updater ----------------------------------------------------------

bool NARO_ShowUpdatePrompt = false;

NARO_Updater& NARO_Updater::GetInstance (void)
{
  static NARO_Updater updater;
  return updater;
}

void NARO_Updater::CheckForUpdates (bool forced, bool silent)
{
  NARO_StandIn_Record (std::string ("CheckForUpdates(") + (forced ? "1" : "0") + "," + (silent ? "1" : "0") + ")");
  LOG_INFO << "[Updater] check requested: forced " << forced << ", silent " << silent;
}

// Copies what the worker left in workerFlags and workerRelease into the fields that readers use.
// Until this runs, resultFlags and latestRelease keep their earlier values.
void NARO_Updater::RefreshResults (void)
{
  NARO_StandIn_Record ("RefreshResults");
  resultFlags   = workerFlags;
  latestRelease = workerRelease;
}

// ---- Library model, tab and artwork -----------------------------------------------------

NARO_LibraryArtwork& NARO_LibraryArtwork::GetInstance (void)
{
  static NARO_LibraryArtwork artwork;
  return artwork;
}

// Returns the value preset in unloadResult and leaves the thumbnails alone; force only shows up in
// the recorded text.
int NARO_LibraryArtwork::UnloadThumbnailsOutOfView (bool force)
{
  NARO_StandIn_Record (std::string ("UnloadThumbnailsOutOfView(") + (force ? "1" : "0") + ")");
  return unloadResult;
}

// The result tells whether a cover was held before the call. The flag is cleared on the way, so a
// second call in a row returns false.
bool NARO_LibraryArtwork::ReleaseAnimatedCover (void)
{
  NARO_StandIn_Record ("ReleaseAnimatedCover");
  const bool held = animatedCoverHeld;
  animatedCoverHeld = false;
  return held;
}

// Works like ReleaseAnimatedCover, but the held flag lives in the thumbnail passed in, so each
// thumbnail is released on its own.
bool NARO_LibraryArtwork::ReleaseAnimatedThumbnail (thumbnail_s& thumbnail)
{
  NARO_StandIn_Record ("ReleaseAnimatedThumbnail");
  const bool held = thumbnail.framesHeld;
  thumbnail.framesHeld = false;
  return held;
}

void NARO_LibraryArtwork::InvalidateThumbnail (const app_record_s& record)
{
  NARO_StandIn_Record ("InvalidateThumbnail(" + std::to_string (record.id) + "," + std::to_string (record.store) + ")");
}

bool     NARO_LibraryFrameRequest = false;
bool     NARO_LibrarySearchHint   = false;
bool     NARO_RepopulateLibrary   = false;
HANDLE   NARO_SteamRestartHandle  = nullptr;

bool NARO_UI_CategoryPopupFullyOpen (void) { return false; }

// ---- Stand-ins used by the library model (game records, launching) -------------------

#include "../utility/ov_utility/naro_util_text.h"


// A pattern matches when the path begins with it, ignoring case: "C:\Games\" matches
// "c:\games\Doom\doom.exe". A pattern longer than the path cannot match, and an empty one compares
// zero characters and so matches every path. The call is noted in the member list calls, not in
// the shared record.
bool NARO_InjectionContext::TestUserList (const std::string& path, bool white)
{
  calls.push_back (std::string ("TestUserList(") + path + ")");
  const std::vector<std::string>& list = white ? whitelist : blacklist;
  for (const std::string& pattern : list)
    if (_strnicmp (path.c_str (), pattern.c_str (), pattern.size ()) == 0)
      return true;
  return false;
}

// Adds the folder of the path and not the file, so everything below it passes TestUserList. The
// final separator is kept on purpose for the prefix test: "C:\Games\Foo\" does not match
// "C:\Games\FooBar\a.exe". A path without a separator is stored whole. Returns false when the
// folder is already listed, ignoring case.
bool NARO_InjectionContext::WhitelistPath (const std::string& path)
{
  calls.push_back ("WhitelistPath(" + path + ")");
  const size_t p = path.find_last_of ("\\/");
  const std::string folder = (p == std::string::npos) ? path : path.substr (0, p + 1);
  for (const std::string& pattern : whitelist)
    if (_stricmp (pattern.c_str (), folder.c_str ()) == 0)
      return false;
  whitelist.push_back (folder);
  return true;
}

void NARO_InjectionContext::_SaveUserList (bool white, void*)
{
  calls.push_back (white ? "_SaveUserList(whitelist)" : "_SaveUserList(blacklist)");
}

// Stores the full executable path in UTF-8, the form TestUserList compares against. There is no
// duplicate test, so adding the same path twice stores it twice.
bool NARO_InjectionContext::BlacklistExecutable (const std::wstring& path)
{
  calls.push_back ("BlacklistExecutable(" + OV_WideToUTF8 (path) + ")");
  blacklist.push_back (OV_WideToUTF8 (path));
  return true;
}

bool NARO_InjectionContext::UnblacklistExecutable (const std::wstring& path)
{
  calls.push_back ("UnblacklistExecutable(" + OV_WideToUTF8 (path) + ")");
  const std::string p = OV_WideToUTF8 (path);
  // Removes every entry equal to the path, ignoring case, so repeated additions go in one call.
  // erase returns the next valid iterator, which is why the loop advances only when nothing was
  // erased. The function returns true even if no entry matched.
  for (auto it = blacklist.begin (); it != blacklist.end (); )
    it = (_stricmp (it->c_str (), p.c_str ()) == 0) ? blacklist.erase (it) : it + 1;
  return true;
}

std::atomic<uint8_t> NARO_Library_RefreshPaused { 0 };


bool NARO_MouseDragMoveAllowed        = true;


int NARO_IGDB_LookupByName (const std::string&, naro_cover_request_s&) { return 1; }

void library_texture_s::Release (void)
{
  // Nulling the pointer after the release makes a second call harmless. The cast works because the
  // methods of IUnknown come first in every COM interface.
  if (pShaderResourceView != nullptr)
    reinterpret_cast<IUnknown*> (pShaderResourceView)->Release ();
  pShaderResourceView = nullptr;
}

// Reports failure and leaves a null view in out. A view that out already holds is not released
// here, so the caller has to call Release on it beforehand.
bool LoadLibraryTextureEx (int, uint32_t, const std::wstring&, app_record_s*, library_texture_s& out, bool)
{
  out.pShaderResourceView = nullptr;
  return false;
}

// ---- Store scanners -----------------------------------------------------------------------

void NARO_GOG_GetInstalledAppIDs        (app_list_t&) { }
void NARO_Ubisoft_GetInstalledAppIDs    (app_list_t&) { }
void NARO_Xbox_GetInstalledAppIDs       (app_list_t&) { }
void NARO_GetCustomAppIDs               (app_list_t&) { }
void NARO_PELA_GetInstalledAppIDs       (app_list_t&) { }

ovValveDataFile::ovValveDataFile (const std::wstring& folder) : appcache (folder)
{
  LOG_INFO << "[Steam] Read no app information from " << folder << " (appinfo.vdf and the split app-info files are not read yet).";
}

// ---- Davuvedar service control: resolved launch -------------------------------------

NARO_InjectionContext::resolved_launch_s NARO_InjectionContext::ResolveServiceFor (const std::wstring& path, const std::wstring&)
{
  // Behaviours only: no blacklist file and no anti-cheat scan yet.
  const launch_behaviors_s b = NARO_LaunchBehaviors_Read (path, false);
  resolved_launch_s r;
  r.disabled            = b.service == NARO_Service_Disabled;
  r.blacklisted         = false;
  // The override counts only when there is something to override. Service disabled with the
  // override on gives ignoreBlacklist = true and useService = true; disabled with it off gives
  // false for both; a service that is not disabled gives useService = true and ignoreBlacklist =
  // false, whatever the override says.
  r.ignoreBlacklist     = (r.disabled || r.blacklisted) && b.ignore_blacklist == NARO_IgnoreBlacklist_On;
  r.useService          = !(r.disabled || r.blacklisted) || r.ignoreBlacklist;
  r.elevated            = b.elevation == NARO_Elevation_Elevated;
  r.autoStop            = b.auto_stop;
  r.removeSteamAppIdTxt = b.steam_appid_txt == 1;
  LOG_INFO << "Launch behaviors: auto-stop " << b.auto_stop << ", service " << b.service << ", elevation " << b.elevation
           << ", steam_appid.txt " << b.steam_appid_txt << ", blacklist " << b.ignore_blacklist;
  return r;
}

// ---- Store scanners ----------------------------------------------------------------

uint32_t NARO_AddCustomAppID (const std::wstring& name, const std::wstring& exe, const std::wstring& options,
                              const std::wstring& workingDirectory)
{
  HKEY games = nullptr;
  // Opens the key or creates it, so the first custom game needs no preparation.
  if (RegCreateKeyExW (HKEY_CURRENT_USER, NARO_CUSTOM_GAMES_KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &games, nullptr) != ERROR_SUCCESS)
  {
    LOG_ERROR << "Could not open the custom games key!";
    return 0;
  }
  DWORD next = 0, size = sizeof (next), type = 0;
  // A missing value, a wrong type or a stored 0 all start the numbering at 1. Zero cannot be used
  // as an id because the function returns it for failure.
  if (RegQueryValueExW (games, L"NextID", nullptr, &type, reinterpret_cast<BYTE*> (&next), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || next == 0)
    next = 1;
  const uint32_t id = next;
  // The counter moves on before the game's own key is written: with NextID at 7 the game gets 7
  // and 8 is stored. If a later step fails, 7 is skipped and not handed out again by this counter.
  const DWORD following = id + 1;
  bool ok = RegSetValueExW (games, L"NextID", 0, REG_DWORD, reinterpret_cast<const BYTE*> (&following), sizeof (following)) == ERROR_SUCCESS;
  HKEY game = nullptr;
  // The && skips creating the game key once storing the counter has failed, so no game is written
  // under a number that could be given out again.
  ok = ok && RegCreateKeyExW (games, std::to_wstring (id).c_str (), 0, nullptr, 0, KEY_WRITE, nullptr, &game, nullptr) == ERROR_SUCCESS;
  if (ok)
  {
    const std::wstring installDir = NARO_Util_GetParentFolder (exe);
    const std::pair<const wchar_t*, const std::wstring*> values [] = {
      { L"Name", &name }, { L"ExeFileName", &exe }, { L"InstallDir", &installDir },
      { L"WorkingDir", &workingDirectory }, { L"LaunchOptions", &options } };
    // &= keeps the loop going after a failed write and still remembers the failure. The byte count
    // includes the terminating null that REG_SZ expects: "Doom" is (4 + 1) * 2 = 10 bytes.
    for (const auto& [valueName, text] : values)
      ok &= RegSetValueExW (game, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*> (text->c_str ()),
                            static_cast<DWORD> ((text->size () + 1) * sizeof (wchar_t))) == ERROR_SUCCESS;
    RegCloseKey (game);
  }
  RegCloseKey (games);
  if (!ok)
  {
    LOG_ERROR << "Failed to add the custom game to NARO!";
    return 0;
  }
  LOG_INFO << "Successfully added custom game to NARO!";
  return id;
}

std::wstring NARO_Xbox_BuildPackageCommand (int appIndex, const std::string& packageFamilyName, const std::string& command)
{
  // Values are PowerShell single-quoted strings: each ' inside is doubled, so a path such
  // as "C:\Games\Assassin's Creed\ac.exe" stays one value and runs nothing else.
  auto quoted = [] (const std::string& value) {
    std::string out;
    for (char c : value)
      out.append (c == '\'' ? 2 : 1, c);
    return out;
  };
  const std::string family = quoted (packageFamilyName), path = quoted (command);
  // The family name is used twice: to name the package for the call, and to find the installed
  // package whose manifest lists its applications. appIndex picks the entry in that list, counted
  // from 0, and its Id completes the command. %hs is needed because the arguments are narrow
  // strings in a wide format.
  return OV_FormatStringW (L"powershell.exe -NoProfile -Command \"Invoke-CommandInDesktopPackage -PackageFamilyName '%hs' "
                           L"-AppId (Get-AppxPackageManifest (Get-AppxPackage -Name '*').Where({$_.PackageFamilyName -eq '%hs'})"
                           L"[0]).Package.Applications.Application[%d].Id -Command '%hs'\"",
                           family.c_str (), family.c_str (), appIndex, path.c_str ());
}

// ---- UI platform: scale, sizes, style and fonts ---------------------------------------------

#include <imgui_internal.h>

#include "naro_mainloop.h"
#include "../utility/ov_utility/naro_display.h"
#include "../utility/ov_utility/naro_util_system.h"


// ---- Tabs, editor, properties and the updater's windows --------------------------------

std::atomic<uint32_t> NARO_StandIn_FrameContent { 0xFF404040 };
int  NARO_LibraryPopupRequest      = 0;
int  NARO_LibraryRemoveGameRequest = 0;
bool NARO_LibraryListShown         = false;
int  NARO_AddGameRequest           = 0;
std::atomic<bool> NARO_MonitorRefreshRequest { false };

void NARO_UI_Tab_DrawLibrary (void)
{
  // The colour is stored in each vertex, so a new value in NARO_StandIn_FrameContent changes the
  // frame's vertex data and with it whether the main loop presents. The same value again yields
  // the same vertices. A colour with zero alpha adds no vertices at all.
  ImGui::GetWindowDrawList ()->AddRectFilled (ImVec2 (0, 0), ImVec2 (8, 8), NARO_StandIn_FrameContent.load ());
}

// Makes the tab current and clears the pending request only if it was for this tab, so a request
// for another tab made in the meantime is kept.
static void _DrawStandInTab (NARO_Tab tab)
{
  NARO_CurrentTab = tab;
  if (NARO_RequestedTab == tab)
    NARO_RequestedTab = NARO_Tab_None;
}
void NARO_UI_Tab_DrawMonitor  (void) { _DrawStandInTab (NARO_Tab_Monitor); }
void NARO_UI_Tab_DrawHardware (void) { _DrawStandInTab (NARO_Tab_Hardware); }
void NARO_UI_Tab_DrawSettings (void) { _DrawStandInTab (NARO_Tab_Settings); }
void NARO_UI_Tab_DrawAbout    (void) { }
void NARO_UI_DrawGhost        (void) { ImGui::TextUnformatted ("\xef\x9b\xa2"); }
void NARO_UI_DrawUpdaterWindows (void) { }
void NARO_UI_IniEditor_Draw      (void) { }
void NARO_UI_IniEditor_NewWindow (void) { NARO_StandIn_Record ("IniEditor_NewWindow"); }
void NARO_Properties_DrawWindows (void) { }
bool NARO_PELA_PollInstallChanges (void) { return false; }

void NARO_Updater::DrawNotification (int kind) { NARO_StandIn_Record ("DrawNotification(" + std::to_string (kind) + ")"); }

void NARO_LocalManager::Show (void) { shown = true; NARO_StandIn_Record ("LocalManager::Show"); }
void NARO_LocalManager::Draw (void) { }

void NARO_InjectionContext::DrawGlobalInjectionControls (void)
{
  ImGui::TextUnformatted (state == Running ? "Running" : "Stopped");
}
void NARO_InjectionContext::_ApplyPendingDllUpdates (void) { NARO_StandIn_Record ("ApplyPendingDllUpdates"); }
void NARO_InjectionContext::_RefreshOVDLLVersions (void)   { NARO_StandIn_Record ("RefreshOVDLLVersions"); }
// Notes that an overlay update was asked for, whichever state was passed in.
void NARO_InjectionContext::_SetTaskbarOverlay (bool)      { taskbarOverlayApplied = true; }

std::vector<kb_kv_s>& NARO_UI_Settings_GetKeybinds (void)
{
  // The rows are built once, by a lambda run on the first call, and the same vector is returned by
  // reference afterwards, so a caller's edits are seen by later callers. Each row points into the
  // settings singleton and carries two functions: one registers the active key combination, the
  // other tells whether the hotkey can be used on this system.
  static std::vector<kb_kv_s> rows = [] {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    std::vector<kb_kv_s> r;
    r.push_back ({ &s.kbToggleHDRDisplay, &s.regKVHotkeyToggleHDRDisplay,
                   [] (OV_KeybindMultiState& kb) { return NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (kb)); },
                   [] {
                     // The version test comes first, so older systems skip the monitor refresh.
                     if (!NARO_Util_IsWindows10v1709OrGreater ())
                       return false;
                     // The list is refreshed before the search so that a display plugged in since
                     // the last refresh counts. One display with HDR support is enough.
                     NARO_UtilInt_UpdateMonitors ();
                     for (const monitor_s& m : NARO_Monitors)
                       if (m.hdrSupported)
                         return true;
                     return false;
                   } });
    // Starting the service does not depend on the Windows version or the displays, so this row is
    // available unconditionally.
    r.push_back ({ &s.kbStartService, &s.regKVHotkeyStartService,
                   [] (OV_KeybindMultiState& kb) { return NARO_Util_RegisterHotKeySVCTemp (OV_Keybind::getActive (kb)); },
                   [] { return true; } });
    return r;
  } ();
  return rows;
}

