// Decision rules of the viewer's main window and its shortcuts, apart from the window:
// values in, answers out.  pela_frame.cpp gathers the facts and applies them.
//
// Index:
//   Theme .............. PELA_Frame_ThemeStep
//   Escape ............. PELA_EscapeIn_s, PELA_Frame_EscapeAction
//   Focus loss ......... PELA_Frame_ClosePopupsOnFocusLoss
//   Main window ........ PELA_Frame_MainWindowFlags, PELA_Frame_MinimumSize, PELA_Frame_TitleStripHeight
//   Geometry ........... PELA_Frame_InitialSize, PELA_Frame_SizeForMonitor
//   Per frame .......... PELA_Frame_PendingSize, PELA_Frame_SizeLimits, PELA_Frame_FitToImage,
//                        PELA_Frame_MonitorStep
//   Settings values .... PELA_Settings_BrightnessValue, PELA_Settings_PatternBuffer,
//                        PELA_Settings_PatternToStore, PELA_Settings_PatternHasVariables
#pragma once

#include <string>

#include <imgui.h>

constexpr int   PELA_THEME_COUNT            = 5;
// The main window's UI label; only "###Orvane Image Viewer" makes its identifier.
constexpr const char* PELA_MAIN_WINDOW_LABEL      = "PELA###Orvane Image Viewer";
constexpr int   PELA_MAIN_WINDOW_FLAGS      = 0x139;  // no title bar, scroll bars, wheel scrolling, collapse, saved settings
constexpr int   PELA_MAIN_WINDOW_FIXED      = 0x6;    // no move, no resize
constexpr float PELA_MINIMUM_WINDOW_SIZE    = 200.0f;
constexpr int   PELA_HIDDEN_FIRST_FRAMES    = 2;
constexpr float PELA_SETTINGS_COLUMN_WIDTH  = 1000.0f;  // the settings tab's column, at most
constexpr int   PELA_FIRST_SETTLED_FRAME    = 3;      // sizes are fitted and positions clamped from here on
constexpr int   PELA_HDR_BRIGHTNESS_MIN     = 80;
constexpr int   PELA_HDR_BRIGHTNESS_MAX     = 400;
constexpr size_t PELA_PATTERN_BUFFER_BYTES  = 50;     // 49 bytes of text and the terminator
constexpr const char* PELA_DEFAULT_PATTERN  = "<app>_<date>_<time>";

// ---- Theme ------------------------------------------------------------------------------

struct PELA_ThemeStep_s
{
  bool apply = false;  // rebuild the style and store the theme
  int  theme = 0;
};
// F7 alone steps iStyle through the five themes; another request (the settings tab, a
// system theme change, iStyleTemp differing) takes iStyleTemp.
PELA_ThemeStep_s PELA_Frame_ThemeStep (int iStyle, int iStyleTemp, bool f7, bool requested);

// ---- Escape -----------------------------------------------------------------------------

enum PELA_EscapeAction
{
  PELA_Escape_None = 0,
  PELA_Escape_ExitOverlay,
  PELA_Escape_DismissMessage,
  PELA_Escape_LeaveFullscreen,
  PELA_Escape_HideToTray,
  PELA_Escape_Quit,
  PELA_Escape_ToViewerTab,
};
struct PELA_EscapeIn_s
{
  bool popupOpen       = false;
  bool overlay         = false;  // the capture overlay runs
  bool messageShown    = false;  // the modal message popup shows
  bool viewerTab       = true;   // else the settings tab
  bool fullscreen      = false;
  bool closeToTray     = false;
  bool closeRequested  = false;
  bool hidden          = false;  // already hidden to the notification area
  bool bindingCaptured = false;  // a key binding is being captured in the settings tab
};
// What Escape (the key or the close button) does: overlay, message, full screen, tray,
// quit on the viewer tab; back to the viewer from the settings tab; nothing under a popup.
PELA_EscapeAction PELA_Frame_EscapeAction (const PELA_EscapeIn_s& in);

// ---- Focus loss -------------------------------------------------------------------------

// Popups close when the application lost the focus, unless the pointer still rests on an
// item (this frame or the last: a click that takes the focus back is on its way), no
// popup is open or about to be (a modal began this frame or the last), or the program's
// own message popup is opening or open (it must stay for the user to read).
bool PELA_Frame_ClosePopupsOnFocusLoss (bool focused, bool itemHovered, bool popupOpen, bool messagePopup);

// ---- Main window ------------------------------------------------------------------------

// 0x139, plus no move / no resize while Ctrl is held or the library may not move it.
int    PELA_Frame_MainWindowFlags (bool ctrlHeld, bool mayMove);
// 200 x 200 at the scale; doubled in the first frame or while centring.
ImVec2 PELA_Frame_MinimumSize (float scale, bool doubled);
// (SM_CXPADDEDBORDER + SM_CYFRAME + SM_CYCAPTION) x DPI scale x 96 / screen DPI, floored.
int    PELA_Frame_TitleStripHeight (int paddedBorder, int frame, int caption, float dpiScale, int screenDpi);

// ---- Geometry ---------------------------------------------------------------------------

// The size requested at start-up: the stored one (unscaled) when both are at least 1,
// else the regular size at the next frame's scale.
ImVec2 PELA_Frame_InitialSize (int storedWidth, int storedHeight, ImVec2 scaledRegular);
// The stored size is kept at scale 1: once the monitor is known it is taken to its scale
// (the regular size is already scaled).
ImVec2 PELA_Frame_SizeForMonitor (ImVec2 request, bool stored, float scale);

// The regular window size, unscaled: 1000 x 944 and the status bar's room (31, 18 more
// when it carries the hover texts with tooltips off, 8 without the bar).
ImVec2 PELA_Frame_RegularSize (bool statusBar, bool tooltips);

// ---- Per frame ---------------------------------------------------------------------------

struct PELA_SizeStep_s
{
  bool   apply = false;  // the size becomes the target and is forced for this frame
  ImVec2 size  = ImVec2 (0.0f, 0.0f);
};
// A pending size (x = 0: none).  Through the first two frames, while the window is still
// hidden and its monitor may change, it is held; from the third frame on it is reduced to
// fit the work area, keeping its aspect ratio, and applied.
PELA_SizeStep_s PELA_Frame_PendingSize (ImVec2 pending, int frameCount, ImVec2 workSize);

// The window's tracking limits for the frame; a maximum of 0 is unbounded.
struct PELA_SizeLimits_s
{
  ImVec2 min = ImVec2 (0.0f, 0.0f);
  ImVec2 max = ImVec2 (0.0f, 0.0f);
};
// While a size is forced both limits are that size; otherwise the minimum size, doubled
// in the first frame or while centring, and no maximum.
PELA_SizeLimits_s PELA_Frame_SizeLimits (bool forced, ImVec2 target, ImVec2 minimum, bool doubled);

// Fitting the window to an image the viewer tab asked for.
enum PELA_FitAction
{
  PELA_Fit_None = 0,
  PELA_Fit_Resize,      // the window takes the size, its position clamped into the work area
  PELA_Fit_Fullscreen,  // the work area cannot hold it
};
struct PELA_FitIn_s
{
  bool   enabled      = false;  // bResizeWindow
  bool   windowExists = false;
  bool   fullscreen   = false;
  bool   maximised    = false;
  bool   loading      = false;  // an image is being loaded
  ImVec2 request      = ImVec2 (0.0f, 0.0f);  // x = 0: none
};
PELA_FitAction PELA_Frame_FitToImage (const PELA_FitIn_s& in, ImVec2 workSize);

// A change of the main window's monitor (or a refreshed monitor list): the first time the
// UI scale is taken from the monitor; whenever there was a monitor before, the swap chain
// is made again (HDR support may differ).
struct PELA_MonitorStep_s
{
  bool changed  = false;  // remember the monitor
  bool takeScale = false;
  bool rebuild  = false;
};
PELA_MonitorStep_s PELA_Frame_MonitorStep (const void* last, const void* current, bool refreshPending, bool scaleTaken);

// ---- Settings values --------------------------------------------------------------------

// The HDR brightness after a slider change: below 1 is 203, then clamped to 80..400.
int         PELA_Settings_BrightnessValue (int value);
// The pattern as the edit buffer holds it: UTF-8, cut to 49 bytes at a character boundary.
std::string PELA_Settings_PatternBuffer (const std::wstring& pattern);
// What a confirmed edit stores: the default for an empty buffer, else the buffer without
// blanks, tabs, carriage returns and line feeds at either end (the default when nothing
// else is left).
std::wstring PELA_Settings_PatternToStore (const std::string& buffer);
// Whether the pattern names one of <app>, <pro>, <exe>, <wnd>, <date>, <time>.
bool        PELA_Settings_PatternHasVariables (const std::string& buffer);
