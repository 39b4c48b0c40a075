// Decision rules of the Win32 platform layer, kept apart from windows and messages:
// values in, answers out.  naro_imgui_impl_win32.cpp applies them.
//
// Index:
//   Keys ............... NARO_ImGui_VirtualKeyToImGuiKey, ImGui_ImplWin32_ImGuiKeyToVirtualKey
//   Mouse .............. NARO_ImGui_MouseSourceFromExtraInfo, NARO_ImGui_MouseLeave
//   Hit test ........... NARO_ImGui_HitTest
//   Window styles ...... NARO_ImGui_WindowStyles
//   DPI change ......... NARO_ImGui_DpiChangeLeftEdge
//   Message log ........ NARO_ImGui_MessageCarriesTypedText, NARO_ImGui_FormatMessageLine
//   Clock and gamepad .. NARO_ImGui_CounterToMs, NARO_ImGui_CounterToUs, NARO_ImGui_AnalogValue
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

// ---- Constants --------------------------------------------------------------------------

constexpr int      NARO_VK_KEYPAD_ENTER        = VK_RETURN + 256;  // Enter with the extended-key flag
constexpr int      NARO_GAMEPAD_STICK_DEADZONE = 7849;             // XINPUT_GAMEPAD_LEFT_THUMB_DEADZONE
constexpr int      NARO_GAMEPAD_TRIGGER_START  = 30;               // XINPUT_GAMEPAD_TRIGGER_THRESHOLD
constexpr float    NARO_GAMEPAD_PRESSED_ABOVE  = 0.10f;
constexpr uint32_t NARO_MOUSE_EXTRA_MASK       = 0xFFFFFF80u;      // the top 25 bits of the extra information
constexpr uint32_t NARO_MOUSE_EXTRA_PEN        = 0xFF515700u;
constexpr uint32_t NARO_MOUSE_EXTRA_TOUCH      = 0xFF515780u;
constexpr float    NARO_DPI_BASE               = 96.0f;
// Windows 8 and 10 names the headers keep behind newer version macros.
constexpr DWORD    NARO_WS_EX_NOREDIRECTIONBITMAP = 0x00200000L;
constexpr UINT     NARO_WM_GETDPISCALEDSIZE    = 0x02E4;
// The system's own timers on a window (caret blinking; Wine also polls the mouse-leave
// tracking with one every hover period).  Undocumented but stable.
constexpr UINT     NARO_WM_SYSTIMER            = 0x0118;

// ---- Keys -------------------------------------------------------------------------------

// The library's key of a key message: keypad Enter by the extended flag, the layout-bound
// punctuation keys by hardware scan code (12 minus ... 86 the extra ISO key), the others by
// virtual key.  ImGuiKey_None for keys without a library key.
ImGuiKey NARO_ImGui_VirtualKeyToImGuiKey (int virtualKey, int scanCode, bool extended);

// The inverse for the named keys: punctuation as its US-layout OEM code, the ISO key 226,
// keypad Enter NARO_VK_KEYPAD_ENTER; 0 for keys without one.
int ImGui_ImplWin32_ImGuiKeyToVirtualKey (ImGuiKey key);

// ---- Mouse ------------------------------------------------------------------------------

// Pen or touch by the message's extra information (GetMessageExtraInfo), else mouse.
ImGuiMouseSource NARO_ImGui_MouseSourceFromExtraInfo (uintptr_t extraInfo);

// A leave of the tracked mouse area (WM_MOUSELEAVE, WM_NCMOUSELEAVE) and where the cursor
// really is.  The hit test turns HTCAPTION into HTCLIENT under a resting pointer once an
// item is hovered, so the system reports a non-client leave that is a move into the client
// area: the pointer stays (at the cursor) and the client area is tracked.  Any other leave
// of the tracked area clears the pointer; a leave of an area not tracked changes nothing.
struct NARO_ImGui_MouseLeaveIn_s
{
  int     trackedArea      = 0;               // 0 none, 1 client, 2 non-client
  UINT    msg              = WM_MOUSELEAVE;   // or WM_NCMOUSELEAVE
  bool    cursorOverWindow = false;           // WindowFromPoint of the cursor is this window
  LRESULT hit              = HTNOWHERE;       // the window's hit test at the cursor
};
struct NARO_ImGui_MouseLeave_s
{
  bool keepPointer = true;
  int  area        = 0;  // the tracked area from now on
};
NARO_ImGui_MouseLeave_s NARO_ImGui_MouseLeave (const NARO_ImGui_MouseLeaveIn_s& in);

// ---- Hit test ---------------------------------------------------------------------------

struct NARO_ImGui_HitTestIn_s
{
  LRESULT defaultHit  = HTCLIENT;  // DefWindowProc's answer
  bool    noInputs    = false;     // the viewport takes no input
  bool    touchMode   = false;     // touch sizes are applied
  bool    dragAllowed = true;      // NARO_MouseDragMoveAllowed
  bool    itemHovered = false;     // an item is hovered now or was in the previous frame
  bool    popupOpen   = false;     // a popup is open (and not the category popup fully open)
};
// HTCAPTION for a press on empty client area, so the borderless window drags by it; the
// frame buttons' codes become HTCLIENT, because the program draws its own buttons.
LRESULT NARO_ImGui_HitTest (const NARO_ImGui_HitTestIn_s& in);

// ---- Window styles ----------------------------------------------------------------------

struct NARO_ImGui_StyleIn_s
{
  bool decorated             = false;  // a frame of its own (else a popup)
  bool noTaskbarIcon         = false;
  bool topmost               = false;
  bool hasParent             = false;
  bool noRedirectionAvailable = false;  // GetDpiForMonitor exists (Windows 8.1 or later)
  int  uiMode                = 0;      // "UI Mode": above 0 presents through flip model
  int  showCommand           = -1;     // NARO_ShowCommand
};
void NARO_ImGui_WindowStyles (const NARO_ImGui_StyleIn_s& in, DWORD* style, DWORD* exStyle);

// Whether a top-level window starts layered: while the start-up show command keeps it
// from being shown normally (0, 2, 4, 7, 8).
bool NARO_ImGui_ShowCommandWantsLayered (int showCommand);

// ---- Full screen and window attributes --------------------------------------------------

// Borderless full screen drops WS_CAPTION and WS_THICKFRAME, and the dialog, window,
// client and static edges.
constexpr DWORD NARO_FULLSCREEN_STYLE_MASK   = 0xFF3BFFFFu;
constexpr DWORD NARO_FULLSCREEN_EXSTYLE_MASK = 0xFFFDFCFEu;
constexpr DWORD NARO_DWMWA_TRANSITIONS_FORCEDISABLED_ID = 3;
constexpr DWORD NARO_DWMWA_COLOR_NONE_VALUE  = 0xFFFFFFFEu;
constexpr int   NARO_DWMWCP_DONOTROUND_VALUE = 1;

struct NARO_ImGui_AttributesIn_s
{
  bool  windows11       = false;
  bool  win11Corners    = false;  // the program's "Win11 Corners"
  bool  mainWindowKnown = false;
  bool  isMainWindow    = false;
  bool  fullscreen      = false;  // the window's full-screen record says so
  bool  coversMonitor   = false;  // its rectangle is its monitor's full rectangle
  int   preference      = 0;      // 0: chosen here
  float border [3]      = { 0.0f, 0.0f, 0.0f };  // the style's Border colour
};
struct NARO_ImGui_Attribute_s
{
  DWORD attribute;
  DWORD value;
};
// The DWM attributes a window gets, in order: nothing before Windows 11; a secondary
// window covering its monitor square and borderless; else (with "Win11 Corners") the
// corner preference (small for secondary windows, none in full screen, round otherwise),
// dark mode and the border colour (x 255 truncated, red in the low byte).
std::vector<NARO_ImGui_Attribute_s> NARO_ImGui_WindowAttributes (const NARO_ImGui_AttributesIn_s& in);

// ---- DPI change -------------------------------------------------------------------------

// Where the main window's left edge goes after a DPI change: the work area's left edge
// when the suggestion starts at or left of it; nowhere new when the suggestion ends left
// of the work area's right edge; else the work area's right edge minus the window's base
// width at the new scale.  True when the window moves to *left.
bool NARO_ImGui_DpiChangeLeftEdge (const RECT& suggested, const RECT& work, float baseWidth, float newScale, LONG* left);

// ---- Message log ------------------------------------------------------------------------

// Keyboard, character and IME messages carry typed text (passwords, keys): the message
// log writes their parameters as 0.
bool NARO_ImGui_MessageCarriesTypedText (UINT msg);

// One line of the platform windows' message log.
std::string NARO_ImGui_FormatMessageLine (int frame, UINT msg, const char* name, bool mainWindow,
                                          WPARAM wParam, bool wParamIsMainWindow, LPARAM lParam);

// ---- Clock and gamepad ------------------------------------------------------------------

int64_t NARO_ImGui_CounterToMs (int64_t counter, int64_t ticksPerSecond);
// Exact for any counter: whole seconds and the remainder are converted apart.
int64_t NARO_ImGui_CounterToUs (int64_t counter, int64_t ticksPerSecond);

// (value - start) / (end - start), clamped to 0..1.
float NARO_ImGui_AnalogValue (int value, int start, int end);
