// The launcher's look: five colour themes, the program's own colours beside the UI
// library's, the shared metrics, and a scaled copy of the style per UI scale so that
// the whole style can switch between monitors of different DPI.  Also: placing a window
// on the monitor at a point, the scale of a named window, and the UI library's debug
// log routed into the program's log.  GUI thread only.
//
// Index:
//   UI scale ............ NARO_ImGui_UIScale .. NARO_ImGui_AppliedStyleScale
//   Colours ............. NARO_ImGuiCol, NARO_ImGui_GetStyleColorVec4, names
//   Themes .............. NARO_ImGui_FillTheme (pure), NARO_ImGui_SetStyle
//   Scaled styles ....... NARO_ImGui_GetStyleForScale, NARO_ImGui_RescaleStyle (pure), SetFontScale
//   Windows ............. OnChangedViewport, GetWindowScale, monitors, SetNextWindowPosClamped
//   Debug log ........... NARO_ImGui_InstallDebugLog
//   Seam ................ the app theme and the digitizer
#pragma once

#include <windows.h>

#include <vector>

#include <imgui.h>

#include "naro_imgui_impl_win32.h"

// ---- UI scale -------------------------------------------------------------------------

extern float NARO_ImGui_UIScale;            // in effect while a frame is drawn
extern float NARO_ImGui_UIScaleTarget;      // the scale the next frame takes (1.0 = 96 DPI)
extern bool  NARO_ImGui_UIScaleChanged;     // a new target from the platform layer
extern float NARO_ImGui_ViewportDPIScale;   // of the viewport being drawn into
extern float NARO_ImGui_AppliedStyleScale;  // the scale the live style reflects

// ---- Colours --------------------------------------------------------------------------

// The program's colours follow the UI library's own.  They live in the program (the
// library knows only its own slots), filled by every theme and read by name.
enum NARO_ImGuiCol : int
{
  NARO_TextBase = 63, NARO_TextCaption, NARO_TextGameTitle, NARO_Success, NARO_Warning, NARO_Failure,
  NARO_Info, NARO_Yellow, NARO_Icon, NARO_HighlightLineBg,
  NARO_CoverOutline,   // grid view: the outline of a cover
  NARO_CoverEdge,      // grid view: the thin edge of a cover
  NARO_ImGuiCol_COUNT
};
constexpr int NARO_ImGuiCol_First = NARO_TextBase;
constexpr int NARO_ImGuiCol_Count = NARO_ImGuiCol_COUNT - NARO_ImGuiCol_First;

// The program's colours of one theme, by slot - NARO_ImGuiCol_First.
struct NARO_ImGuiColors_s
{
  ImVec4 colors [NARO_ImGuiCol_Count] = { };
  ImVec4&       operator[] (NARO_ImGuiCol c)       { return colors [c - NARO_ImGuiCol_First]; }
  const ImVec4& operator[] (NARO_ImGuiCol c) const { return colors [c - NARO_ImGuiCol_First]; }
};

// The live program colours (of the applied theme).
ImVec4      NARO_ImGui_GetStyleColorVec4 (NARO_ImGuiCol color);
ImU32       NARO_ImGui_GetColorU32       (NARO_ImGuiCol color, float alphaMul = 1.0f);
// A program colour in effect until the matching pop (the UI library's PushStyleColor for
// the program's slots): a box drawn in a dimmed palette reaches the colours read by name.
// Pops in reverse order; a pop without a push does nothing.
void        NARO_ImGui_PushStyleColor    (NARO_ImGuiCol color, const ImVec4& value);
void        NARO_ImGui_PopStyleColor     (int count = 1);
// A slot's name: the library's for its own slots, the program's for 63-72, "Unknown"
// for the two unnamed slots and anything else.
const char* NARO_ImGui_GetStyleColorName (int slot);

// ---- Themes ---------------------------------------------------------------------------

enum NARO_Theme : int
{
  NARO_Theme_Dynamic = 0, NARO_Theme_NaroDark = 1, NARO_Theme_NaroLight = 2, NARO_Theme_ImGuiClassic = 3,
  NARO_Theme_ImGuiDark = 4, NARO_Theme_Count = 5
};
// The label the settings tab shows ("Dynamic", "NARO Dark", ...); null outside 0-4.
const char* NARO_ImGui_GetThemeName (int theme);

// Fills the colours of a theme into a freshly constructed style and the program's
// colours; "Dynamic" (and any value outside 0-4) picks "NARO Light" when the app theme
// is light.  borders: the "Borders" setting (the dark separators follow it).  True
// when "NARO Light" was applied.  Pure: no settings, no system.
bool NARO_ImGui_FillThemeColors (int theme, bool appsUseLightTheme, bool borders, ImGuiStyle& style,
                                 NARO_ImGuiColors_s& program);

// What a style is built from.
struct NARO_StyleInput_s
{
  int  theme             = 0;
  bool appsUseLightTheme = false;
  bool borders           = false;
  bool touchInput        = false;  // the "UI Touch Input" setting
  int  digitizer         = 0;      // the system's digitizer metric
};
// Colours and metrics of a theme on a freshly constructed style (pure).  touchMode
// receives whether touch sizes were applied.
bool NARO_ImGui_BuildStyle (const NARO_StyleInput_s& in, ImGuiStyle& style, NARO_ImGuiColors_s& program,
                            bool* touchMode);

// Applies the theme of "Style" (an unknown value is treated and kept as 0), the metrics,
// borders and touch sizes to style, which must be freshly constructed; sets the
// light-theme and touch-mode flags of the settings, the preferred app mode, keeps the
// result as the base style, clears the scaled-style cache and makes the copy for the
// target UI scale the live style (when a UI context exists).
void NARO_ImGui_SetStyle (ImGuiStyle& style);
// The last steps of NARO_ImGui_SetStyle for a style a program built itself: keeps it and
// its program colours as the base style, clears the scaled-style cache and makes the copy
// for the target UI scale the live style.
void NARO_ImGui_InstallStyle (const ImGuiStyle& style, const NARO_ImGuiColors_s& program);

// ---- Scaled styles ----------------------------------------------------------------------

// The base style with all sizes scaled by scale, made on first use (exact float key).
const ImGuiStyle& NARO_ImGui_GetStyleForScale (float scale);
// The live style's sizes taken from the style of oldScale to that of newScale: a value
// still equal to the old style's becomes the new style's; a value changed at runtime is
// scaled by newScale / oldScale and rounded half up, except FLT_MAX (no limit).  Pure.
void NARO_ImGui_RescaleStyle (ImGuiStyle& live, const ImGuiStyle& oldStyle, const ImGuiStyle& newStyle,
                              float oldScale, float newScale);
// Switches the live style and the font scale to scale (nothing when it is not positive
// or already applied).
void NARO_ImGui_SetFontScale (float scale);

// ---- Windows --------------------------------------------------------------------------

// The viewport the library draws into changed (the shell calls it with the main
// viewport once per frame): its DPI scale when "DPI Scaling" is on, else 1.0.
void  NARO_ImGui_OnChangedViewport (ImGuiViewport* viewport);
// The DPI scale of the viewport of a window active in the previous frame ("DPI Scaling"
// on; 1.0 off), else the target UI scale.
float NARO_ImGui_GetWindowScale    (const char* windowName);

// Index of the monitor whose work area is nearest to point (first on ties), -1 for none.
int   NARO_ImGui_NearestMonitor (ImVec2 point, const std::vector<ImGui_ImplWin32_Monitor>& monitors);
// The platform layer's monitor nearest to point, or null.
const ImGui_ImplWin32_Monitor* NARO_ImGui_GetMonitorForPos (ImVec2 point);

// Where the next window goes: around point and inside monitor's work area, or centred
// on point without a monitor.
struct NARO_WindowPlacement_s
{
  ImVec2 pos, size, pivot;
};
NARO_WindowPlacement_s NARO_ImGui_ClampedPlacement (ImVec2 point, ImVec2 size, const ImGui_ImplWin32_Monitor* monitor);
// cond 0 counts as always.
void NARO_ImGui_SetNextWindowPosClamped (ImVec2 point, ImVec2 size, ImGuiCond cond = 0);

// ---- Debug log ------------------------------------------------------------------------

// Routes the UI library's debug-log lines into the program's log at verbose level.
void NARO_ImGui_InstallDebugLog (void);

// ---- Seam -----------------------------------------------------------------------------

// Windows' "AppsUseLightTheme" (0 when missing) and GetSystemMetrics (SM_DIGITIZER).
// Null members use the real ones; null restores both.
struct NARO_ImGui_StyleSystem_s
{
  int (*appsUseLightTheme) (void) = nullptr;
  int (*digitizer)         (void) = nullptr;
};
void NARO_ImGui_Style_SetSystem (const NARO_ImGui_StyleSystem_s* system);
// The answers through the seam; without one, "AppsUseLightTheme" comes from the program's
// own reading (null: the launcher's settings) and the digitizer from the system.
int  NARO_ImGui_Style_AppsUseLightTheme (int (*programValue) (void));
int  NARO_ImGui_Style_Digitizer (void);
