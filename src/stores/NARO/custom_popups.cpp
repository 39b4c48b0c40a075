// The Add Game and Remove Game? dialogs (see the header).
#include "custom_popups.h"

#include <windows.h>
#include <shobjidl.h>
#include <knownfolders.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cwctype>

#include "stores/NARO/custom_library.h"
#include "tabs/library/library_list.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell_dialogs.h"
#include "utility/ov_utility/naro_shortcut.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

// Draws the two dialogs and turns their answers into calls to the custom-games store. The Add Game
// popup is drawn anew each frame from one static set of fields, which browsing, a pending path and
// typing all fill, and its add button hands them to NARO_AddCustomAppID. A stored game becomes the
// saved selection before the library is told to repopulate. The request variables carry the state
// between frames: a zero request makes the draw function return at once, and closing or answering
// a dialog sets it back to zero.
std::wstring NARO_AddGamePendingPath;

namespace
{
  constexpr float                 kPopupWidth     = 560.0f;
  constexpr float                 kMinButtonWidth = 80.0f;
  constexpr float                 kButtonGap      = 20.0f;
  // Without dereferencing, the dialog returns the shortcut file itself, so that its arguments and
  // working directory can still be read by the resolver.
  constexpr FILEOPENDIALOGOPTIONS kFileOptions    = FOS_NOVALIDATE | FOS_FILEMUSTEXIST | FOS_NODEREFERENCELINKS;  // 0x101100
  constexpr FILEOPENDIALOGOPTIONS kFolderOptions  = FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM;                          // 0x60
  // The Windows file dialogs report a cancel as a failing HRESULT (0x800704C7), so FAILED alone
  // cannot tell it from a real error.
  const HRESULT                   kCancelled      = HRESULT_FROM_WIN32 (ERROR_CANCELLED);

  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  // ImGui takes the widget's identity from the "###" part alone, so the translated text in front
  // may change without losing the widget's state.
  std::string _Label (const char* text, const char* id) { return std::string (_Tr (text)) + id; }

  // Selecting text or holding a button never drags the window.
  void _KeepDragOff (void)
  {
    // IsItemActive refers to the last widget submitted, so this must be called directly after the
    // widget it guards, before another item is drawn.
    if (ImGui::IsItemActive ())
      NARO_MouseDragMoveAllowed = false;
  }

  float _LabelWidth (const char* label)
  {
    // The true argument leaves the text from "##" on out of the measurement, so the id suffix does
    // not widen the button.
    return ImGui::CalcTextSize (label, nullptr, true).x + ImGui::GetStyle ().FramePadding.x * 2.0f;
  }

  // The open or folder dialog: S_OK with the path, the cancel code, or a failure.
  HRESULT _Browse (FILEOPENDIALOGOPTIONS options, std::wstring& out)
  {
    std::vector<COMDLG_FILTERSPEC> filters;
    if ((options & FOS_PICKFOLDERS) == 0)
      filters.push_back ({ L"Executables", L"*.exe;*.bat" });
    PWSTR         chosen = nullptr;
    const HRESULT hr     = NARO_Util_FileExplorer_BrowseForFile (&chosen, NARO_ImGui_hWnd, filters, options,
                                                                 FOLDERID_ComputerFolder, L"");
    if (SUCCEEDED (hr) && chosen != nullptr)
      out = chosen;
    // The path is allocated by the shell and belongs to the caller, so it is freed whether or not
    // the dialog succeeded.
    if (chosen != nullptr)
      CoTaskMemFree (chosen);
    return hr;
  }
}

// Only the first byte of each field is tested: " Game" is refused, "Game " is accepted. The cast
// is needed because UTF-8 bytes above 127 can be negative as char, which std::isspace must not be
// given.
bool naro_add_game_fields_s::addable (void) const
{
  for (const std::string* text : { &name, &path, &working_dir })
    if (text->empty () || std::isspace (static_cast<unsigned char> ((*text) [0])))
      return false;
  return true;
}

naro_add_game_fields_s& NARO_UI_AddGameFields (void)
{
  static naro_add_game_fields_s fields;
  return fields;
}

// Note the sense of the result: true means rejected, and the callers store it straight into
// incompatible_type. A rejected file leaves the name and launch options as they were.
bool NARO_UI_AddGamePopup_LoadPath (const std::wstring& path)
{
  naro_add_game_fields_s& f = NARO_UI_AddGameFields ();
  const launch_target_s target = NARO_Util_ResolveLaunchTarget (path);
  if (! target.valid)
  {
    f.path.clear ();
    f.working_dir.clear ();
    return true;
  }
  f.path        = OV_WideToUTF8 (target.path);
  f.working_dir = OV_WideToUTF8 (target.workingDirectory);
  // Only a shortcut brings arguments of its own, and even empty ones replace the field. For
  // another file the options the user typed stay.
  if (target.fromShortcut)
    f.options = OV_WideToUTF8 (target.arguments);
  if (! target.name.empty ())
    f.name = OV_WideToUTF8 (target.name);
  return false;
}

bool NARO_UI_AddGamePopup (void)
{
  if (NARO_AddGameRequest == 0)
    return false;

  naro_add_game_fields_s& f     = NARO_UI_AddGameFields ();
  const float             scale = NARO_ImGui_UIScale;
  const ImGuiStyle&       style = ImGui::GetStyle ();
  bool                    added = false;

  // Once the popup is no longer open the request ends here, but the fields are not cleared, so the
  // next opening shows them again.
  if (! NARO_ImGui_BeginPopupModal (_Label ("Add Game", "###AddGamePopup").c_str (), ImVec2 (kPopupWidth * scale, 0.0f), 0, true))
  {
    NARO_AddGameRequest = 0;
    NARO_ImGui_EndPopupModal ();
    return false;
  }

  // The request moves from 1 to 2 only when the window exists and is past its first, appearing
  // frame. The lookup by the bare "###" id works in every language because ImGui hashes the name
  // from that point.
  if (NARO_AddGameRequest == 1)
    if (ImGuiWindow* w = ImGui::FindWindowByName ("###AddGamePopup"); w != nullptr && ! w->Appearing)
      NARO_AddGameRequest = 2;

  // Taken only while the popup is open and emptied at once, so one path is resolved a single time
  // and does not overwrite later edits in each frame.
  if (! NARO_AddGamePendingPath.empty ())
  {
    f.incompatible_type = NARO_UI_AddGamePopup_LoadPath (NARO_AddGamePendingPath);
    NARO_AddGamePendingPath.clear ();
  }

  ImGui::TreePush ("AddGameTreePush");
  const float quarter = (ImGui::GetFontSize () + style.ItemSpacing.y) * 0.25f;
  ImGui::Dummy (ImVec2 (quarter, quarter));

  const std::string browsePath = _Label ("Browse...", "###BrowsePath");
  const std::string browseDir  = _Label ("Change...", "###BrowseWorkDir");
  const std::string addLabel   = _Label ("Add Game", "###AddGameButton");
  const std::string cancel     = _Label ("Cancel", "###AddGameCancel");
  // All four buttons share the widest label's width, and never less than 80 scaled units, so that
  // the fields beside them start in one column whatever the language.
  const float buttonWidth = std::max ({ kMinButtonWidth * scale, _LabelWidth (browsePath.c_str ()), _LabelWidth (browseDir.c_str ()),
                                        _LabelWidth (addLabel.c_str ()), _LabelWidth (cancel.c_str ()) });
  float labelWidth = 0.0f;
  for (const char* label : { "Path", "Working Directory", "Name", "Launch Options" })
    labelWidth = std::max (labelWidth, ImGui::CalcTextSize (_Tr (label)).x);
  // The field takes the room left by the button, the label and two gaps, but no more than ImGui's
  // default item width. The outer max keeps it usable in a tight window: with a 16 pixel font and
  // a vertical padding of 3 it never falls below 64 + 24 = 88.
  const float fieldWidth = std::max (std::min (ImGui::GetContentRegionAvail ().x - buttonWidth - labelWidth - style.ItemSpacing.x * 2.0f,
                                               ImGui::CalcItemWidth ()),
                                     ImGui::GetFontSize () * 4.0f + style.FramePadding.y * 8.0f);
  // Must be read while the cursor is still at the start of a row. The rows without a button, and
  // the warnings, are moved to this column to line up with the path field.
  const float fieldColumn = ImGui::GetCursorPosX () + buttonWidth + style.ItemSpacing.x;
  const ImVec4 disabled   = style.Colors [ImGuiCol_TextDisabled];
  const ImVec4 warning    = NARO_ImGui_GetStyleColorVec4 (NARO_Warning);

  // Path
  if (ImGui::Button (browsePath.c_str (), ImVec2 (buttonWidth, 0.0f)))
  {
    std::wstring chosen;
    const HRESULT hr = _Browse (kFileOptions, chosen);
    if (SUCCEEDED (hr))
      f.incompatible_type = NARO_UI_AddGamePopup_LoadPath (chosen);
    else if (hr != kCancelled)
    {
      f.incompatible_type = true;
      f.path.clear ();
      f.working_dir.clear ();
    }
  }
  _KeepDragOff ();
  ImGui::SameLine ();
  ImGui::SetNextItemWidth (fieldWidth);
  ImGui::PushStyleColor (ImGuiCol_Text, disabled);
  NARO_ImGui_InputTextGrowable ("###GamePath", f.path, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor ();
  _KeepDragOff ();
  ImGui::SameLine ();
  ImGui::TextUnformatted (_Tr ("Path"));
  if (f.incompatible_type)
  {
    ImGui::SetCursorPosX (fieldColumn);
    ImGui::TextColored (warning, "%s", _Tr ("Incompatible type! Please select another file."));
  }

  // Working Directory
  if (ImGui::Button (browseDir.c_str (), ImVec2 (buttonWidth, 0.0f)))
  {
    f.incompatible_folder = false;
    std::wstring chosen;
    const HRESULT hr = _Browse (kFolderOptions, chosen);
    if (SUCCEEDED (hr))
      f.working_dir = OV_WideToUTF8 (chosen);
    else if (hr != kCancelled)
    {
      f.incompatible_folder = true;
      f.working_dir.clear ();
    }
  }
  _KeepDragOff ();
  ImGui::SameLine ();
  ImGui::SetNextItemWidth (fieldWidth);
  ImGui::PushStyleColor (ImGuiCol_Text, disabled);
  NARO_ImGui_InputTextGrowable ("###GameWorkDir", f.working_dir, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor ();
  _KeepDragOff ();
  ImGui::SameLine ();
  ImGui::TextUnformatted (_Tr ("Working Directory"));
  ImGui::SetCursorPosX (fieldColumn);
  // The empty line takes the place of the warning, so the rows below do not jump when it appears
  // or goes.
  if (f.incompatible_folder)
    ImGui::TextColored (warning, "%s", _Tr ("Incompatible folder! Please select another folder."));
  else
    ImGui::NewLine ();

  // Name
  ImGui::SetCursorPosX (fieldColumn);
  ImGui::SetNextItemWidth (fieldWidth);
  NARO_ImGui_InputTextGrowable ("###GameName", f.name, 0);
  _KeepDragOff ();
  ImGui::SameLine ();
  ImGui::TextUnformatted (_Tr ("Name"));

  // Launch Options
  ImGui::SetCursorPosX (fieldColumn);
  ImGui::SetNextItemWidth (fieldWidth);
  NARO_ImGui_InputTextGrowable ("###GameArgs", f.options, 0, _Tr ("Leave empty if unsure"));
  _KeepDragOff ();
  ImGui::SameLine ();
  ImGui::TextUnformatted (_Tr ("Launch Options"));

  ImGui::Dummy (ImVec2 (quarter, quarter));
  ImGui::Dummy (ImVec2 (quarter, quarter));

  const float middle = kPopupWidth * scale / 2.0f;
  // The two buttons sit on either side of the popup's middle. At scale 1 and the minimum width the
  // middle is 280, so Add Game covers 180 to 260 and Cancel starts at 300.
  ImGui::SetCursorPosX (middle - buttonWidth - kButtonGap * scale);
  // Evaluated after the fields were drawn, so an edit made in this frame already counts.
  ImGui::BeginDisabled (! f.addable ());
  if (ImGui::Button (addLabel.c_str (), ImVec2 (buttonWidth, 0.0f)))
  {
    const uint32_t id = NARO_AddCustomAppID (OV_UTF8ToWide (f.name), OV_UTF8ToWide (f.path), OV_UTF8ToWide (f.options),
                                             OV_UTF8ToWide (f.working_dir));
    // The new id is made the current selection, in memory and in the registry, before the
    // repopulation is requested, so that the refreshed library can find it selected.
    if (id > 0)
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.iLastSelected         = static_cast<int> (id);
      s.iLastSelectedPlatform = NARO_Store_Custom;
      s.regKVLastSelected.putValue (s.iLastSelected);
      s.regKVLastSelectedPlatform.putValue (s.iLastSelectedPlatform);
      NARO_RepopulateLibrary = true;
    }
    f.clear ();
    NARO_AddGameRequest = 0;
    added = true;
  }
  _KeepDragOff ();
  ImGui::EndDisabled ();
  ImGui::SameLine ();
  ImGui::SetCursorPosX (middle + kButtonGap * scale);
  if (ImGui::Button (cancel.c_str (), ImVec2 (buttonWidth, 0.0f)))
  {
    f.clear ();
    NARO_AddGameRequest = 0;
  }
  _KeepDragOff ();
  ImGui::Dummy (ImVec2 (quarter, quarter));

  ImGui::TreePop ();
  NARO_ImGui_EndPopupModal ();
  return added;
}

bool NARO_UI_RemoveGamePopup (uint32_t appId)
{
  if (NARO_LibraryRemoveGameRequest == 0 || appId == 0)
    return false;

  bool open = true;
  const std::string title   = _Label ("Remove Game?", "###RemoveGamePopup");
  const int         choice  = NARO_ImGui_ChoiceDialog (title.c_str (), open,
                                                       _Tr ("Are you sure you want to remove the game from the library?"),
                                                       _Tr ("No changes will be made to the game files."),
                                                       { NARO_Choice_Yes, NARO_Choice_No });
  // No answer yet: the request stays set, so the question is drawn again in the next frame.
  if (choice == NARO_Choice_None)
    return false;
  // Cleared before the removal is tried, so a failure shows its toast once instead of asking and
  // failing again in each frame.
  NARO_LibraryRemoveGameRequest = 0;
  if (choice != NARO_Choice_Yes)
    return false;

  DWORD error = ERROR_SUCCESS;
  if (! NARO_RemoveCustomAppID (appId, &error))
  {
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, 6000, _Tr ("Could not remove the game."), "%s",
                                     OV_WideToUTF8 (NARO_Util_GetErrorAsWStr (error)).c_str ()));
    return false;
  }
  return true;
}
