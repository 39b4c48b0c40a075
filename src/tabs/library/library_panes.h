// The details pane of the selected game (its injection summary, the Play button with the
// mod installer, the launch bar), the cover pane with the patron panel, and the grid
// view.  The rules each draw follows are plain functions of values, so tests feed them.
//
//   Summary ....... DrawGameDetails_Info, NARO_Lib_ServiceLineShown, NARO_Lib_LocalUpdateOffered,
//                   NARO_Lib_ServiceClick, NARO_Lib_UpdateLocalDLL, NARO_Lib_UninstallLocalDLL
//   Play .......... DrawGameDetails_Play, NARO_Lib_PlayButtonText, NARO_Lib_JoinLaunchWarnings,
//                   NARO_LibGameModWorker (NARO_Lib_StartModInstall), NARO_Lib_ModInstaller
//   Launch bar .... NARO_Lib_BeginLaunchBar, NARO_Lib_DrawLaunchBar, NARO_Lib_LaunchBarIndicators,
//                   NARO_Lib_IsBlacklistedByPattern, NARO_Lib_DrawViewerSummary
//   Cover pane .... NARO_Lib_DrawCoverPane, NARO_Lib_CoverMessage, NARO_Lib_LayoutCover,
//                   NARO_Lib_CoverTint, NARO_Lib_DrawPatronPanel, NARO_Lib_PatronPanelLayout
//   Grid .......... NARO_UI_LibraryGrid, NARO_Lib_GridLayout, NARO_Lib_FillUVs,
//                   NARO_Lib_ThumbnailRequest, NARO_Lib_GridFade, NARO_Lib_StoreBadge
#pragma once

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tabs/library/library_cover.h"
#include "utility/games/naro_app_record.h"

// ---- Injection summary ---------------------------------------------------------------------

inline constexpr int   NARO_INJECTION_GLOBAL = 1;
inline constexpr int   NARO_INJECTION_LOCAL  = 2;
inline constexpr float NARO_SUMMARY_LEFT_W    = 105.0f;
inline constexpr float NARO_SUMMARY_MIDDLE_W  = 95.0f;
inline constexpr float NARO_SUMMARY_SERVICE_W = 360.0f;
inline constexpr float NARO_SUMMARY_HOVER_DIM = 0.8f;

// The service line shows for global injection while the service is neither stopping nor
// starting (runState 2, 3).
bool NARO_Lib_ServiceLineShown (int injectionType, int runState);
// A local copy older than the framework, not exempt, not being recomputed.
bool NARO_Lib_LocalUpdateOffered (const app_record_s& record, bool pending, std::string_view frameworkVersion);

enum class NARO_Lib_ServiceClickAction { Nothing, Stop, Toggle };
NARO_Lib_ServiceClickAction NARO_Lib_ServiceClick (bool pending, bool serviceRunning);

// The version label drawn in the middle column: its visible text, and the id it takes
// ("###LabelVersion" when it is cut to fit).
struct naro_version_label_s { std::string text; std::string id; bool cut = false; };
naro_version_label_s NARO_Lib_VersionLabel (const std::string& label, float width, float space);

// Copies the framework DLL of the local copy's machine from folder over it (through a
// ".tmp" moved into place); false, logged, when the copy is unreadable or the copy fails.
bool NARO_Lib_UpdateLocalDLL (const app_record_s& record, const std::wstring& folder);
// Deletes the local copy, then its registry value.  False when the file stays.
bool NARO_Lib_UninstallLocalDLL (const app_record_s& record);

void DrawGameDetails_Info (app_record_s* record);

// ---- Play button ---------------------------------------------------------------------------

inline constexpr float    NARO_PLAY_MIN_W          = 150.0f;
inline constexpr float    NARO_PLAY_H              = 50.0f;
inline constexpr uint32_t NARO_PLAY_LOADING_FRAMES = 32;

enum class NARO_Lib_PlayText { Play, Open, InstallMod, Installing, Downloading, Pending, Running, Updating, Loading };

struct naro_play_inputs_s
{
  bool     viewer          = false;  // the image viewer's entry
  bool     pending         = false;  // the game worker recomputes the record
  bool     offersMod       = false;
  bool     local           = false;  // injection type local
  uint32_t appId           = 0;
  int32_t  modTarget       = 0;      // the app id the mod worker installs for
  bool     workerRunning   = false;
  bool     installerRunning = false;
  bool     running         = false;
  bool     blockedByUpdate = false;
  bool     loading         = false;
};
NARO_Lib_PlayText NARO_Lib_PlayButtonText (const naro_play_inputs_s& in);
// "Running...", "Updating...", "Loading..." and the busy mod states.
bool        NARO_Lib_PlayButtonDisabled (NARO_Lib_PlayText text);
bool        NARO_Lib_PlayTextIsModBusy  (NARO_Lib_PlayText text);
const char* NARO_Lib_PlayTextLabel      (NARO_Lib_PlayText text);  // with its icon, untranslated

// The "Loading..." rule: the first pending frame sets the target frame + 32; once the
// frame passes it the flag is set; both reset when the record is no longer pending.
struct naro_loading_s { uint32_t target = 0; bool shown = false; };
void NARO_Lib_StepLoading (naro_loading_s& state, bool pending, uint32_t frame);

// The warnings under the button joined with "\n\n".  antiCheat: the matched names (empty:
// none); detectionNotice: the default option shows the anti-cheat notice.
std::string NARO_Lib_JoinLaunchWarnings (const std::string& launchWarning, bool vacProtected, bool viewer,
                                         const std::string& antiCheat, bool detectionNotice);

// One mod installer: the file under the data folder's Version\, and its path on the
// maker's data endpoint.
struct naro_mod_installer_s { uint32_t appId; const wchar_t* file; const wchar_t* path; const wchar_t* hashValue; };
const naro_mod_installer_s* NARO_Lib_ModInstaller (uint32_t appId);
// The expected SHA-256 of an installer: HKLM NARO_Store_MachineConfigKey's value named by the
// table, beside the data endpoint's host; lower-cased, empty when none is configured.
std::string NARO_Lib_ModInstallerHash (const naro_mod_installer_s& installer);

struct naro_mod_state_s
{
  std::atomic<int32_t> target           { 0 };
  std::atomic<int32_t> requested        { 0 };
  std::atomic<bool>    workerRunning    { false };
  std::atomic<bool>    installerRunning { false };
};
naro_mod_state_s& NARO_Lib_ModState (void);
// Starts NARO_LibGameModWorker for appId unless it runs; true when a worker was started.
bool NARO_Lib_StartModInstall (uint32_t appId);
// Where the worker takes the data folder from (null: NARO_PathCache's); tests set it.
void NARO_Lib_SetModDataFolder (const std::wstring& folder);

struct NARO_Lib_PlayRequests
{
  bool   launchMenu = false;
  bool   gameMenu   = false;
  ImVec2 mouse      { 0, 0 };
};
NARO_Lib_PlayRequests& NARO_Lib_GetPlayRequests (void);

void DrawGameDetails_Play (app_record_s* record);

// ---- Launch bar ----------------------------------------------------------------------------

struct naro_indicator_inputs_s
{
  bool hasOption        = false;
  bool local            = false;
  bool hasServlet       = true;
  bool blacklisted      = false;
  bool defaultChoice    = false;  // no blacklist choice among its launch behaviours
  bool antiCheat        = false;
  bool patternMatch     = false;
  bool ignoresBlacklist = false;
  bool elevated         = false;
  bool needsNotice      = false;
  bool userOrViewer     = false;  // store id 3
  bool instantPlay      = false;
};
enum class NARO_Lib_DisabledTip { None, IgnoredBlacklist, Pattern, AntiCheat, Disabled };
struct naro_indicators_s
{
  bool                 missingFiles = false;  // only the warning is drawn
  bool                 disabled     = false;
  bool                 lockOpen     = false;  // the disabled indicator shows the open lock
  NARO_Lib_DisabledTip tip          = NARO_Lib_DisabledTip::None;
  bool                 elevated     = false;
  bool                 instantPlay  = false;
};
naro_indicators_s NARO_Lib_LaunchBarIndicators (const naro_indicator_inputs_s& in);

// The blacklist-pattern test of an option, cached for one path and blacklist generation.
bool NARO_Lib_IsBlacklistedByPattern (app_record_s::launch_config_s* option);
// How many times the pattern test itself ran (tests).
uint32_t NARO_Lib_PatternTestRuns (void);

void NARO_Lib_BeginLaunchBar   (void);
void NARO_Lib_DrawLaunchBar    (app_record_s* record);
void NARO_Lib_DrawViewerSummary (app_record_s* record);

// ---- Cover pane ----------------------------------------------------------------------------

inline constexpr float NARO_COVER_MAX_H        = 900.0f;
inline constexpr float NARO_COVER_MAX_H_SMALL  = 330.0f;
inline constexpr float NARO_PATRON_MIN_W       = 150.0f;
inline constexpr float NARO_PATRON_LIST_MIN_W  = 380.0f;

enum class NARO_Lib_CoverMessageKind { None, Dots, GogSignIn, Missing };
struct naro_cover_message_inputs_s
{
  bool reloadPending      = false;
  bool newSelectionAsked  = false;  // asked for the cover of a newly selected game, worker not started
  bool workerStartPending = false;
  bool requestInFlight    = false;
  bool hasCover           = false;
  bool builtIn            = false;  // the framework's or the viewer's entry
  bool clientMissing      = false;
};
NARO_Lib_CoverMessageKind NARO_Lib_CoverMessage (const naro_cover_message_inputs_s& in);

enum NARO_Lib_CoverScaling : int { NARO_CoverScale_Default = 0, NARO_CoverScale_Fill = 1, NARO_CoverScale_Fit = 2, NARO_CoverScale_None = 3 };
struct naro_cover_layout_s
{
  ImVec2 region  { -1, -1 };
  ImVec2 texture { -1, -1 };
  int    mode    = -1;
  bool   forced  = false;
  float  maxH    = 0;
  ImVec2 size    { 0, 0 };
  ImVec2 offset  { 0, 0 };
};
// The image's offset in the region (its size left in the cache); none for a texture
// without size.  maxHeight: the Default mode's cap in pixels.
std::optional<ImVec2> NARO_Lib_LayoutCover (naro_cover_layout_s& cache, ImVec2 region, ImVec2 texture,
                                            bool forceDefault, int mode, float maxHeight);
// The light theme dims a cover through its alpha, the dark ones through its colour.
ImVec4 NARO_Lib_CoverTint (bool lightTheme, float alpha, float dim);

// The patron panel: 0 hidden, 1 the logo only, 2 the logo and the list.
int NARO_Lib_PatronPanelLayout (float freeWidth, float scale);
// The patron list text the updater loaded (empty until it exists); tests set it.
std::string& NARO_Lib_PatronText (void);

void NARO_Lib_DrawCoverPane   (bool* hovered, ImVec2* position);
void NARO_Lib_DrawPatronPanel (bool* hovered, ImVec2 position);

// ---- Grid ----------------------------------------------------------------------------------

struct naro_grid_layout_s
{
  int   g = 0;
  float coverW = 0, coverH = 0, padding = 0, titleH = 0, cellW = 0, cellH = 0;
  float spacing = 0, rounding = 0, hSpacing = 0;
  int   columns = 1;
  int   thumbW = 0, thumbH = 0;  // the size thumbnails are built at
  int   otherThumbW = 0, otherThumbH = 0;  // the other size, whose cached files stand in while building
};
naro_grid_layout_s NARO_Lib_GridLayout (int gridSize, float scale, float fontSize, bool titles, float availWidth);

// The UV rectangle that fills a rectangle of rw × rh with a source of sw × sh, cropping the
// excess evenly, inside uv (x0, y0, x1, y1).
ImVec4 NARO_Lib_FillUVs (float sw, float sh, float rw, float rh, ImVec4 uv = ImVec4 (0, 0, 1, 1));

inline constexpr int NARO_GRID_FIRST_REQUESTS = 16;
inline constexpr int NARO_GRID_RETRIES        = 32;
enum class NARO_Lib_ThumbnailAsk { None, First, Retry };
NARO_Lib_ThumbnailAsk NARO_Lib_ThumbnailRequest (int slotState, int firstRunning, int retriesRunning,
                                                 bool storeDataPending, bool hasAppInfoReader);
// 250 ms fade-in from fadeStart (0: none, fully shown).
float NARO_Lib_GridFade (uint32_t now, uint32_t fadeStart);

// The platform badge of a store; null for none.
const char* NARO_Lib_StoreBadge (int32_t storeId);
// The status badge: 2 updating (wins), 1 running, 0 none.
int NARO_Lib_StatusBadge (bool running, bool updating);

inline constexpr float NARO_GRID_HOLD_S = 0.25f;
// A confirm key (Enter or gamepad A) released after held: true launches, false (held for
// the hold time or more) leaves it to the menu.
inline bool NARO_Lib_ConfirmIsShortPress (float heldSeconds) { return heldSeconds < NARO_GRID_HOLD_S; }
// The grid's double click: a second left click on the same tile within 500 ms.
bool NARO_Lib_GridDoubleClick (bool sameTile, uint32_t lastClick, uint32_t now, bool canLaunch);


struct ID3D11ShaderResourceView;
// Draws source (sw × sh) over [min, max], cropped to fill it, rounded by rounding.
void   NARO_UI_DrawImageFill (ImDrawList* dl, float rounding, ID3D11ShaderResourceView* view, ImVec2 source,
                              ImVec2 min, ImVec2 max, float alpha, ImVec4 uv);
// A small label on a dark rounded background; returns its size.
ImVec2 NARO_UI_DrawBadge     (float scale, ImDrawList* dl, ImVec2 pos, const char* text, ImU32 colour);

void NARO_UI_LibraryGrid (uint32_t now, ImVec2 size, bool filterApplied);
