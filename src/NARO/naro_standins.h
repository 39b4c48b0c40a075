// Stand-ins for services whose subsystems have not landed yet: each keeps the name and
// call shape the shell uses and does the least the shell needs.  A subsystem that lands
// removes its entries here and provides the real thing in its own folder.
//
// Stand-ins that record what they were asked write one line each into the stand-in call
// record (NARO_StandIn_Calls) and, at info level, into the log.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>

#include <imgui.h>

#include "../utility/ov_utility/naro_registry_value.h"
#include "../utility/ov_utility/ov_keybind.h"

// ---- Call record ----------------------------------------------------------------------
void                     NARO_StandIn_Record     (const std::string& call);
std::vector<std::string> NARO_StandIn_Calls      (void);
void                     NARO_StandIn_ClearCalls (void);
bool                     NARO_StandIn_WasCalled  (const std::string& call);

// ---- Launcher platform utilities --------------------------------------------------------
// Services that replaced stand-ins of this file; included so that callers keep compiling.
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/naro_shell.h"
#include "../utility/ov_utility/naro_util_process.h"
#include "../utility/ov_utility/naro_util_system.h"
#include "../utility/ov_utility/naro_util_text.h"

#include "../utility/ov_utility/naro_hotkeys.h"

// Command-line actions and the jump list (built: naro_addgame, naro_launch, naro_jumplist).
#include "naro_addgame.h"
#include "naro_jumplist.h"
#include "naro_launch.h"

// ---- Store scanners -------------------------------------------------------------------
inline constexpr const wchar_t* NARO_CUSTOM_GAMES_KEY = L"SOFTWARE\\Halvern\\Orvane\\Games\\";
// Writes a user game under the custom-games key with the next id ("NextID"); the id, or 0.
uint32_t     NARO_AddCustomAppID (const std::wstring& name, const std::wstring& exe, const std::wstring& options,
                                  const std::wstring& workingDirectory);
// The command that runs command inside the app's desktop package (a fixed form for now).
std::wstring NARO_Xbox_BuildPackageCommand (int appIndex, const std::string& packageFamilyName, const std::string& command);


// ---- Davuvedar service control ----------------------------------------------------------
class NARO_InjectionContext
{
public:
  enum State : int { Stopped = 0, Running = 1, Stopping = 2, Starting = 3 };
  static NARO_InjectionContext& GetInstance (void);

  std::atomic<int> state { Stopped };
  bool   running            = false;
  bool   autoStop           = false;  // its acknowledgement event exists
  bool   componentsPresent  = false;  // Servlet folder with both service hosts and DLLs
  bool   injectionAcknowledged = false;
  bool   taskbarOverlayApplied = true;
  HANDLE hInjectAckEx       = nullptr;  // "Local\NARO_InjectAckEx"
  HANDLE hInjectExitAckEx   = nullptr;  // "Local\NARO_InjectExitAckEx"
  HANDLE hInjectAck         = nullptr;  // "Local\NARO_InjectAck"
  UINT_PTR autoStopTimer    = 0;         // 1337 when set
  UINT_PTR stateTimer       = 0;         // 1338 when set

  bool IsPending (void) const { return state == Stopping || state == Starting; }
  void _StartStopInject (bool stop, bool autoStop, bool elevated, int autoStopBehavior);
  void _SetAutoStop (bool enable, int behavior);
  void _LoadUserList (bool whitelist);
  bool _TestServletRunlevel (bool force);
  void _CreateInjectAckExEvent (void);
  void _CreateInjectExitAckExEvent (void);
  void StartServiceForForeground (void);
  // Service-mode summary: the state and a start or stop button.
  void DrawGlobalInjectionControls (void);
  void _ApplyPendingDllUpdates (void);
  void _RefreshOVDLLVersions (void);
  void _SetTaskbarOverlay (bool running);

  // User lists and the global blacklist: an in-memory recording fake until the service
  // control exists.  `calls` records "Name(argument)" per call.
  bool TestUserList          (const std::string& path, bool whitelist);
  bool WhitelistPath         (const std::string& path);

  // The launch a game resolves to; built from its launch behaviours only until the
  // blacklist file and the anti-cheat scan exist.
  struct resolved_launch_s
  {
    bool    disabled            = false;  // service behaviour 3
    bool    blacklisted         = false;
    bool    ignoreBlacklist     = false;
    bool    useService          = true;
    bool    elevated            = false;  // elevation behaviour 2
    int32_t autoStop            = 0;
    bool    removeSteamAppIdTxt = false;
  };
  resolved_launch_s ResolveServiceFor (const std::wstring& path, const std::wstring& steamAppId);
  void _SaveUserList         (bool whitelist, void* unused);
  bool BlacklistExecutable   (const std::wstring& path);
  bool UnblacklistExecutable (const std::wstring& path);

  std::vector<std::string> whitelist;  // folder patterns
  std::vector<std::string> blacklist;  // executable patterns
  std::vector<std::string> calls;

  // componentsPresent is read at construction from the install folder.
  NARO_InjectionContext (void);
};

class NARO_LocalManager
{
public:
  static NARO_LocalManager& GetInstance (void);
  void Show (void);   // raises its window or opens a new one
  void Draw (void);   // its open windows
  bool shown = false;
};
extern std::atomic<bool> NARO_MonitorRefreshRequest;
void NARO_UI_Tab_DrawMonitor (void);

// ---- Launcher tabs and updater ----------------------------------------------------------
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
void NARO_UI_Tab_DrawHardware   (void);
void NARO_UI_Tab_DrawSettings   (void);
void NARO_UI_Tab_DrawAbout      (void);
// The ghost mascot, inside the child the frame provides.
void NARO_UI_DrawGhost          (void);

// One row of the settings' key-binding table: the binding, its stored text, the action
// run after it changed (re-registers its hotkey) and whether the row is shown.
struct kb_kv_s
{
  OV_KeybindMultiState*                     binding = nullptr;
  NARO_RegistryValue<std::wstring>*         value   = nullptr;
  std::function<bool (OV_KeybindMultiState&)> action;
  std::function<bool (void)>                visible;
};
// The two rows: the HDR toggle and the start-service hotkey.
std::vector<kb_kv_s>& NARO_UI_Settings_GetKeybinds (void);

// ---- Configuration-file editor and game properties --------------------------------------
void NARO_UI_IniEditor_Draw      (void);
void NARO_UI_IniEditor_NewWindow (void);
void NARO_Properties_DrawWindows (void);

// ---- Library model, tab and artwork -----------------------------------------------------
#include "../utility/games/naro_app_record.h"
#include "../utility/games/naro_gaming_collection.h"
class NARO_LibraryArtwork
{
public:
  static NARO_LibraryArtwork& GetInstance (void);
  bool IsCoverOfSelection (void) const { return coverOfSelection; }
  int  UnloadThumbnailsOutOfView (bool force);
  void InvalidateThumbnail (const app_record_s& record);
  void LogVideoMemory (void) { }

  bool     coverOfSelection  = false;
  bool     animationTimerArmed = false;
  bool     coverChanged      = false;
  uint64_t lastChangedCover  = 0;
  std::vector<std::pair<uint64_t, bool>> changedCovers;
  int      unloadResult      = 0;  // what UnloadThumbnailsOutOfView reports

  // The GPU texture compressor has used the current device.
  bool     compressorUsedDevice = false;
  // Frames of the animated cover and of the loaded animated thumbnails (recorded).
  struct thumbnail_s { bool loaded = false; bool framesHeld = false; };
  std::vector<thumbnail_s> thumbnails;
  bool     animatedCoverHeld = false;
  bool ReleaseAnimatedCover (void);
  bool ReleaseAnimatedThumbnail (thumbnail_s& thumbnail);
  float    coverDim          = 0.0f; // the library's cover dim level
};
extern bool     NARO_LibraryFrameRequest;
extern bool     NARO_LibrarySearchHint;
extern bool     NARO_RepopulateLibrary;
extern HANDLE   NARO_SteamRestartHandle;
extern int      NARO_LibraryPopupRequest;       // 1 requested, 2 showing
extern int      NARO_LibraryRemoveGameRequest;
extern bool     NARO_LibraryListShown;
// The library tab.  The stand-in draws one rectangle whose colour is
// NARO_StandIn_FrameContent, so a change of that value changes the frame's vertex data.
extern std::atomic<uint32_t> NARO_StandIn_FrameContent;
void NARO_UI_Tab_DrawLibrary (void);

// ---- Store scanners: the add-game popup ---------------------------------------------------
extern int NARO_AddGameRequest;    // 1 requested, 2 the popup shows
bool NARO_PELA_PollInstallChanges (void);

// ---- Launcher UI platform ---------------------------------------------------------------
// The renderer, platform layer and device start-up are built (naro_imgui_impl_dx11.h,
// naro_imgui_impl_win32.h, naro_d3d11_device.h, naro_efficiency.h); what the UI kit
// provides is still here.
// The drop target and the controller helper (naro_imgui_droptarget.h, naro_imgui_gamepad.h).
#include "../utility/naro_imgui/naro_imgui_droptarget.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"

// Sizes, focus and popup queries, dialogs, hover tips, toasts and the April-1 window
// (built: naro_imgui_popups, naro_imgui_hover, naro_imgui_toasts, naro_imgui_aprilfools).
#include "../utility/naro_imgui/naro_imgui_aprilfools.h"
#include "../utility/naro_imgui/naro_imgui_hover.h"
#include "../utility/naro_imgui/naro_imgui_popups.h"
#include "../utility/naro_imgui/naro_imgui_toasts.h"

// ---- UI platform: scale, sizes, style and fonts ----------------------------------------------
// Style, themes, UI scale and fonts are built (naro_imgui_style.h, naro_imgui_fonts.h).
#include "../utility/naro_imgui/naro_imgui_style.h"
#include "../utility/naro_imgui/naro_imgui_fonts.h"

// ---- UI platform: popups, hover texts and widgets -------------------------------------------
// Widgets, scrolling aids and the filter field (built).
#include "../utility/naro_imgui/naro_imgui_widgets.h"
#include "../utility/naro_imgui/naro_imgui_scrolling.h"
#include "../utility/naro_imgui/naro_imgui_filter.h"



// The library's category popup is fully open (the window drag then stays allowed).
bool NARO_UI_CategoryPopupFullyOpen (void);

// ---- Stand-ins used by the library model (game records, launching) -------------------
// Platform utilities: the least the record and the instant launch need.

#include <atomic>
#include <cstdint>

#include "../utility/ov_utility/naro_exe_icons.h"

// The frame clock of the platform layer (milliseconds, set once per frame).
#include "../utility/naro_imgui/naro_imgui_impl_win32.h"

// Set true by the main loop each frame; widgets that use the mouse clear it.
extern bool NARO_MouseDragMoveAllowed;

// The library tab's refresh pause flag: set while a mouse button is held down, just
// before the tab signals its refresh thread; the running-state scan skips its process
// scan while it is set.
extern std::atomic<uint8_t> NARO_Library_RefreshPaused;


// Library artwork.
struct naro_cover_request_s
{
  std::string  query;   // first text: empty means nothing to look up
  std::wstring target;
};
int NARO_IGDB_LookupByName (const std::string& name, naro_cover_request_s& request);

// Texture loading: answers false with a null view until the artwork service exists.
struct ID3D11ShaderResourceView;
struct library_texture_s
{
  ID3D11ShaderResourceView* pShaderResourceView = nullptr;  // one reference, dropped by Release
  void Release (void);
};
bool LoadLibraryTextureEx (int kind, uint32_t appId, const std::wstring& file, app_record_s* record,
                           library_texture_s& out, bool flag);

// ---- Shell: released resources (naro_efficiency.h) --------------------------------------
#include "naro_efficiency.h"

// ---- Store scanners (until the store subsystems exist they append nothing) -------------
void NARO_GOG_GetInstalledAppIDs        (app_list_t& list);
void NARO_Ubisoft_GetInstalledAppIDs    (app_list_t& list);
void NARO_Xbox_GetInstalledAppIDs       (app_list_t& list);
void NARO_GetCustomAppIDs               (app_list_t& list);
void NARO_PELA_GetInstalledAppIDs       (app_list_t& list);

// Reader of Steam's app-info cache: reads nothing yet and says so.
class ovValveDataFile
{
public:
  explicit ovValveDataFile (const std::wstring& appcache);
  ~ovValveDataFile (void) = default;
  std::wstring appcache;
};
