// The viewer's settings tab: every preference of PELA_RegistrySettings in five sections,
// each change applied and stored at once; heavier consequences (swap chains, DPI, window
// attributes, leaving the tab, exit) go to the main loop as requests.  GUI thread only.
#pragma once

#include <windows.h>

#include <string>

// Once per frame while the settings tab is shown.
void NARO_UI_Tab_DrawSettings (void);

// Posts WM_QUIT to a window of the class named by lParam (a wide string), ignoring case,
// unless it is the viewer's own notification window; always continues.
BOOL CALLBACK PELA_Settings_CloseOtherInstances (HWND hWnd, LPARAM lParam);

// The capture-mode rows' state and the name-pattern buffer are read from the settings on
// the first draw only; this forgets them (as at program start).
void PELA_SettingsTab_Reset (void);

// ---- Screenshot folder --------------------------------------------------------------------

// The system's folder picker, owned by owner and starting in initialFolder: the folder
// picked, or "" when it is cancelled or cannot be shown.
using PELA_FolderPicker_pfn = std::wstring (*)(HWND owner, const std::wstring& initialFolder);
// Replaces the picker; null restores the system's.
void PELA_Settings_SetFolderPicker (PELA_FolderPicker_pfn pick);
// A picked screenshot folder.  When it exists it gets a trailing backslash, becomes the
// path table's screenshot folder (and its UTF-8 copy) and is written to "Screenshots"; the
// result is true.  Anything else (empty, missing, a file) changes nothing.
bool PELA_Settings_TakeScreenshotsFolder (const std::wstring& folder);

// ---- Privacy page ------------------------------------------------------------------------

// The value below HKLM\SOFTWARE\Halvern\Orvane (the 64-bit view) that moves the wiki.
constexpr const wchar_t* PELA_WIKI_HOST_VALUE = L"Wiki Host";
// The wiki's privacy page: the origin (the build's https default, or the machine-wide
// value when it is an allowed origin: https, http only for a loopback host) + "/Privacy".
// Read once; PELA_Settings_ReloadLinkHost reads it again at the next call.
std::wstring PELA_Settings_PrivacyURL (void);
void         PELA_Settings_ReloadLinkHost (void);

// ---- Context menu ------------------------------------------------------------------------

// The settings tab's context menu opens on a right click, a press of the controller's
// Start (whose held time then becomes this) or the A button held past the first time and
// short of the second (its held time then becomes the second: once per hold).
constexpr float PELA_CONTEXT_MENU_START_HELD_S = 0.01f;
constexpr float PELA_CONTEXT_MENU_HOLD_S       = 0.4f;
constexpr float PELA_CONTEXT_MENU_HOLD_END_S   = 5.0f;
