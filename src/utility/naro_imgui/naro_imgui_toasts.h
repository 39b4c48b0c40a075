// Toasts: short, self-dismissing notifications drawn in the bottom-right corner of the UI
// window they belong to.  Code on the GUI thread builds an ImGuiToast, hands it to
// NARO_UI_InsertToast and forgets it; every window that shows toasts calls
// NARO_UI_RenderToasts once per frame while it is drawn.  Shared with the viewer.
//
// Every UI window lives in the one OS window, so a toast belongs to a UI window: the root
// of the window current at construction (through popups to the window that opened them),
// or the main window when it was made outside any window.  GUI thread only; no lock.
//
// Index:
//   Constants ........ timings, layout, the kinds
//   ImGuiToast ....... the record
//   Rules ............ NARO_UI_ToastAgeMs, NARO_UI_ToastOpacity, NARO_UI_ToastWrapWidth
//   List ............. NARO_UI_InsertToast, NARO_UI_RenderToasts, NARO_UI_LiveToastCount
//   Seam ............. the clock
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <imgui.h>

// ---- Constants --------------------------------------------------------------------------

constexpr int32_t NARO_TOAST_FADE_IN_MS       = 150;
constexpr int32_t NARO_TOAST_FADE_OUT_MS      = 150;
constexpr int32_t NARO_TOAST_EXPIRY_EXTRA_MS  = 300;    // expired once age > dismiss + this
constexpr int32_t NARO_TOAST_DEFAULT_DISMISS  = 3000;
constexpr float   NARO_TOAST_EDGE_PX          = 20.0f;  // from the parent's right and bottom edges
constexpr float   NARO_TOAST_SPACING_PX       = 10.0f;  // between stacked toasts
constexpr float   NARO_TOAST_CONTENT_GAP_PX   = 5.0f;   // between the title line and the content
constexpr float   NARO_TOAST_MAX_WIDTH        = 600.0f; // times the UI scale
constexpr int     NARO_TOAST_MAX_SHOWN        = 6;      // list positions 0 to 5
constexpr size_t  NARO_TOAST_TEXT_SIZE        = 4096;   // title, content and label buffers

enum ImGuiToastType : uint8_t
{
  ImGuiToastType_None    = 0,
  ImGuiToastType_Success = 1,
  ImGuiToastType_Warning = 2,
  ImGuiToastType_Error   = 3,
  ImGuiToastType_Info    = 4,
};

// ---- ImGuiToast ---------------------------------------------------------------------------

struct ImGuiToast
{
  // The toast window's flags; the renderer adds NoMouseInputs (and keeps it) when there
  // is no action, so that such toasts let clicks through.
  ImGuiWindowFlags      flags   = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNavInputs |
                                  ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_Tooltip;
  uint8_t               kind    = ImGuiToastType_None;
  char                  title   [NARO_TOAST_TEXT_SIZE] = { };
  char                  content [NARO_TOAST_TEXT_SIZE] = { };
  int32_t               dismissMs = NARO_TOAST_DEFAULT_DISMISS;
  int64_t               created   = 0;   // system clock, 100-ns ticks
  std::function<void ()> action;
  char                  buttonLabel [NARO_TOAST_TEXT_SIZE] = { };
  ImGuiID               owner     = 0;   // root UI window; 0 = the main window
  int32_t               id        = 0;   // given by NARO_UI_InsertToast

  // Title and content start empty; the title becomes the kind's default, then the given
  // title when there is one; the content is the format applied to the arguments (printf
  // rules).  Both are cut on a character boundary to fit their buffers.
  ImGuiToast (uint8_t kind, int32_t dismissMs, const char* title = nullptr, const char* format = nullptr, ...);
  ImGuiToast (const ImGuiToast&)            = default;
  ImGuiToast& operator= (const ImGuiToast&) = default;
  ~ImGuiToast (void)                        = default;

  // A null text leaves the title as it is.
  void SetTitle (const char* text);
  // The action button: its label and what pressing it runs.
  void SetAction (const char* label, std::function<void ()> run);
};

// ---- Rules -----------------------------------------------------------------------------

// Whole milliseconds between the creation time and now (both 100-ns ticks).
int64_t NARO_UI_ToastAgeMs     (int64_t created, int64_t now);
// Fade in over the first 150 ms, full until dismiss + 150, then fade out to dismiss + 300.
float   NARO_UI_ToastOpacity   (int64_t ageMs, int32_t dismissMs);
// Where texts wrap: min (parent width - 40, 600 x UI scale).
float   NARO_UI_ToastWrapWidth (float parentWidth, float uiScale);
// The kind's default title, icon (UTF-8, empty for none) and icon colour (alpha 1).
const char* NARO_UI_ToastDefaultTitle (uint8_t kind);
const char* NARO_UI_ToastIcon         (uint8_t kind);
ImVec4      NARO_UI_ToastIconColor    (uint8_t kind);

// ---- List -------------------------------------------------------------------------------

// Appends a copy, gives it the next id and returns that id (ids only grow).
int  NARO_UI_InsertToast   (const ImGuiToast& toast);
// Inside the drawing of a window, once per frame: removes every expired toast (of any
// window) and draws those owned by the current window's root, and, in the main window's
// call, those made outside any window.
void NARO_UI_RenderToasts  (bool mainWindow);
// Toasts in the list, drawn or waiting; the idle main loop keeps drawing while there are.
int  NARO_UI_LiveToastCount (void);
// The list in insertion order.
std::vector<ImGuiToast>& NARO_UI_Toasts (void);

// ---- Seam -----------------------------------------------------------------------------

// The system clock in 100-ns ticks (GetSystemTimeAsFileTime by default); null restores it.
using NARO_UI_ToastClock_pfn = int64_t (*)(void);
void NARO_UI_SetToastClock (NARO_UI_ToastClock_pfn clock);
