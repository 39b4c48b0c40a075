// The launcher's Settings tab: its frame and general section, the keybindings, the
// whitelist / blacklist editors and the controller settings popup with its gamepad
// binding dialog.  GUI thread, inside a frame.
//
// Index
//   Tab ............... NARO_UI_Tab_DrawSettings, NARO_DisplaysChangedSettings
//   Keybindings ....... NARO_UI_Settings_GetKeybinds, NARO_UI_Settings_SaveOsdKey
//   Lists ............. NARO_UI_Settings_DrawUserListWarnings, NARO_UI_Settings_UserLists
//   Controller ........ NARO_UI_DrawGamepadBindingDialog, naro_binding_dialog_s
//   Update block ...... NARO_UI_Settings_ChooseChannel, _CheckNow, _RollBack
//   Video memory ...... NARO_UI_Settings_SetGridAnimMemory, _VideoMemoryTexts, _VideoMemoryWarning
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utility/ini_reader/naro_ini_model.h"
#include "utility/naro_imgui/naro_imgui_keybinds.h"
#include "tabs/naro_shell_requests.h"

class NARO_InjectionContext;

void NARO_UI_Tab_DrawSettings (void);

// NARO_DisplaysChangedSettings: tabs/naro_shell_requests.h

// ---- Appearance and advanced options ----

// A language of the combo chosen (empty: the Windows language): stored (the value
// deleted for the Windows language) and handed to the localisation for a safe point of
// the frame.  Nothing happens when it is the setting already.
void NARO_UI_Settings_ChooseLanguage (const std::string& tag);
// The grid's video-memory budget moved to mb (MB): stored in steps of 32 within 0..1024,
// the artwork's insufficient-memory flag cleared, then the animated thumbnails evicted down
// to the new budget with the entries refused for lack of memory made eligible again, or,
// with no budget left, all of them released.
void NARO_UI_Settings_SetGridAnimMemory (int mb);
// The measurement under the video-memory slider (translated): the glyph's tip (empty when
// the total is not known) and the line beside it.
struct naro_vram_texts_s { std::string tip, line; };
struct vram_measurement_s;
naro_vram_texts_s NARO_UI_Settings_VideoMemoryTexts (const vram_measurement_s& m);
// The warning under the slider while covers always play: empty, or the translated text.
std::string NARO_UI_Settings_VideoMemoryWarning (bool always, uint64_t budget, bool insufficient);

// "Use Ctrl + <Windows> + Shift + H to toggle HDR where the <pointer> is." (translated).
std::string NARO_UI_Settings_HDRHotkeyHint (void);
// Stores the log level and applies it to the logger and the UI library's debug log.
void NARO_UI_Settings_SetLogLevel (int level);
// EnumWindows callback: posts WM_QUIT to every window of the class (lParam, UTF-16) but
// this instance's own notification window.
BOOL CALLBACK NARO_UI_Settings_CloseOtherInstances (HWND hWnd, LPARAM className);
// "Allow multiple instances": turned off, every other running instance is told to quit.
void NARO_UI_Settings_SetMultipleInstances (bool allowed);

// The GFE action: the framework DLL's entry point through rundll32, elevated, once per
// run.  The DLL must be present and carry a trusted signature (or the system must have
// no verifier); rundll32 is started by its full path in the system folder.
inline constexpr wchar_t NARO_GFE_DLL_NAME [] = L"Orvane64.dll";
enum class naro_gfe_result_e { Started, Failed, Missing, Untrusted };
std::wstring      NARO_UI_Settings_GFEParameters (const std::wstring& launcherFolder);
naro_gfe_result_e NARO_UI_Settings_DisableGFE    (void);
bool              NARO_UI_Settings_GFEUsed       (void);

// The two rows: the HDR toggle and the start-service hotkey.
std::vector<kb_kv_s>& NARO_UI_Settings_GetKeybinds (void);

// Stores an edited osd.ini setting without losing what was written to the file since it
// was loaded: the file is read again, the setting's text copied to its (section, key)
// there (appended when the file lost the key) and the result written and kept as
// NARO_IniEditor_OsdModel.  A file that no longer parses is left alone (false, the
// current model keeps the edit); a failed write is reported by the writer (false).
bool NARO_UI_Settings_SaveOsdKey (const ini_setting_s& edited, const std::wstring& path);

// The warnings under a list's text box (nothing for a text without problems).
void NARO_UI_Settings_DrawUserListWarnings (const char* text);

// The tab's copy of one user list.
constexpr size_t NARO_SETTINGS_LIST_BYTES = 8320;
struct naro_user_list_edit_s
{
  char    buffer [NARO_SETTINGS_LIST_BYTES] = { };
  int32_t generationSeen = -1;
  bool    edited         = false;
  bool    savedOK        = true;
};
struct naro_user_lists_s
{
  naro_user_list_edit_s whitelist, blacklist;
};
naro_user_lists_s& NARO_UI_Settings_UserLists (void);
// Copies the service's texts into the lists that are not edited and whose generation moved.
void NARO_UI_Settings_SyncUserLists (NARO_InjectionContext& ctx);
// Saves every edited list through the service; false when one failed.
bool NARO_UI_Settings_SaveUserLists (NARO_InjectionContext& ctx);
// Discards the edits: the next sync copies the service's texts again.
void NARO_UI_Settings_ResetUserLists (void);

// One capture dialog's state.
struct naro_binding_dialog_s
{
  bool active      = false;
  int  openedFrame = -1;
  int  drawnFrame  = -1;
};
// Returns 0, or the mask of the gamepad button pressed.  Called every frame while the
// dialog may be active; a dialog not drawn in the previous frame is dropped.
int NARO_UI_DrawGamepadBindingDialog (const char* id, naro_binding_dialog_s& state);
// Activates a capture that listens from the next frame on.
void NARO_UI_Settings_StartBindingCapture (naro_binding_dialog_s& state);

// The update block's actions.
void NARO_UI_Settings_ChooseChannel (size_t index);   // a channel of NARO_Updater::GetChannels
void NARO_UI_Settings_CheckNow      (void);
void NARO_UI_Settings_RollBack      (void);
// Whether the roll-back button is shown.
bool NARO_UI_Settings_RollbackOffered (void);
