// The custom game's executable section (see the header).
#include "custom_properties.h"

#include "custom_library.h"

#include "tabs/library/library_props_launch.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_exe_icons.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/ov_text.h"

#include <imgui.h>

#include <algorithm>
#include <cwctype>

namespace
{
  // Lets the user edit the executable, working directory and launch options of a custom game. Load
  // copies the record's first launch option into pairs of current and loaded values, Draw and the
  // two Choose methods change only the current ones, and IsDirty compares the pairs. Validate
  // reports missing paths, and Apply writes the values through the store before it touches the
  // icon. Storing, resolving and icon extraction go through a table of functions that can be
  // replaced.
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  // A null entry means the real function is used, so the default table replaces nothing.
  naro_custom_props_ops_s s_ops;

  bool _Modify (app_record_s& record, std::wstring_view exe, std::wstring_view options, std::wstring dir)
  {
    return s_ops.modify != nullptr ? s_ops.modify (record, exe, options, std::move (dir))
                                   : NARO_ModifyCustomAppID (record, exe, options, std::move (dir));
  }
  launch_target_s _Resolve (const std::wstring& path)
  {
    return s_ops.resolve != nullptr ? s_ops.resolve (path) : NARO_Util_ResolveLaunchTarget (path);
  }
  bool _ExtractIcon (const std::wstring& source, const std::wstring& target)
  {
    return s_ops.extract_icon != nullptr ? s_ops.extract_icon (source, target) : NARO_Util_SaveExtractExeIcon (source, target);
  }

  // Looks at the first character only, the same rule the Add Game popup uses for its fields.
  bool _Blank (const std::wstring& text)
  {
    return text.empty () || std::iswspace (static_cast<wint_t> (text.front ())) != 0;
  }

  // Returns the folder without its trailing separator, "D:\Games\a.exe" giving "D:\Games", and an
  // empty string when there is no separator.
  std::wstring _Parent (const std::wstring& path)
  {
    const size_t cut = path.find_last_of (L"\\/");
    return cut == std::wstring::npos ? std::wstring () : path.substr (0, cut);
  }

  bool _EndsWithNoCase (const std::wstring& text, const wchar_t* suffix)
  {
    const size_t n = wcslen (suffix);
    // The length test comes first, so the pointer never moves in front of a text shorter than the
    // suffix.
    return text.size () >= n && _wcsicmp (text.c_str () + text.size () - n, suffix) == 0;
  }

  float _ButtonWidth (const char* label)
  {
    return ImGui::CalcTextSize (label, nullptr, true).x + ImGui::GetStyle ().FramePadding.x * 2.0f;
  }
}

// Replaces the whole table: an entry left null in the new one goes back to the real function.
void NARO_CustomProps_SetOps (const naro_custom_props_ops_s& ops) { s_ops = ops; }

std::wstring NARO_Custom_IconFile (uint32_t id)
{
  // The assets folder already ends with a backslash, so the name is appended directly.
  return NARO_Custom_AssetsFolder (id) + L"icon-original.png";
}

void app_record_custom_s::AddPropertySections (std::vector<std::unique_ptr<IPropertySection>>& sections)
{
  sections.push_back (std::make_unique<PropertiesSection_CustomExecutable> ());
}

// Everything is emptied first, so a record without a launch option leaves blank, unmodified fields
// instead of those of the game shown before.
void PropertiesSection_CustomExecutable::Load (app_record_s& record)
{
  executable.clear ();
  executable_loaded.clear ();
  working_directory.clear ();
  working_directory_loaded.clear ();
  launch_options.clear ();
  launch_options_loaded.clear ();
  error_text.clear ();
  apply_error.clear ();
  const app_record_s::launch_config_map_t* map = record.GetLaunchConfigs ();
  if (map == nullptr || map->empty ())
    return;
  const app_record_s::launch_config_s& o = map->begin ()->second;
  // Both copies get the same value in one statement, which is what makes the section start out not
  // dirty.
  executable        = executable_loaded        = o.executable_path;
  working_directory = working_directory_loaded = o.working_dir;
  launch_options    = launch_options_loaded    = OV_WideToUTF8 (o.arguments);
}

// The target is checked before a field is written, so a rejected file costs the user no edits.
// Nothing reaches the registry until Apply.
bool PropertiesSection_CustomExecutable::ChooseExecutable (const std::wstring& chosen)
{
  const launch_target_s target = _Resolve (chosen);
  // A shortcut to another shortcut would store a file that Play cannot start directly.
  if (! target.valid || target.path.empty () || _EndsWithNoCase (target.path, L".lnk"))
  {
    error_text = _Tr ("Incompatible type! Please select another file.");
    return false;
  }
  error_text.clear ();
  executable        = target.path;
  // A target without a working directory gets the executable's own folder; otherwise the field
  // would stay blank or keep the previous game folder.
  working_directory = ! target.workingDirectory.empty () ? target.workingDirectory : _Parent (target.path);
  // Arguments come only from a shortcut; choosing a plain executable keeps the options already
  // typed.
  if (target.fromShortcut)
    launch_options = OV_WideToUTF8 (target.arguments);
  return true;
}

void PropertiesSection_CustomExecutable::ChooseWorkingFolder (const std::wstring& chosen)
{
  working_directory = chosen;
}

void PropertiesSection_CustomExecutable::Validate (app_record_s& /*record*/, property_issue_list_t& issues)
{
  if (_Blank (executable) || _Blank (working_directory))
    issues.push_back ({ 1, _Tr ("Select the executable and the working directory of the game.") });
}

// The comparison is exact, including case, and looks at values rather than at edits: typing the
// old text back makes the section unmodified again.
bool PropertiesSection_CustomExecutable::IsDirty (void)
{
  return executable != executable_loaded || working_directory != working_directory_loaded ||
         launch_options != launch_options_loaded;
}

// The registry write comes first, because a failure there must leave the old icon in place along
// with the old values. The loaded copies are not updated here, so IsDirty stays true until Load
// runs again.
int PropertiesSection_CustomExecutable::Apply (app_record_s& record)
{
  apply_error.clear ();
  if (! _Modify (record, executable, OV_UTF8ToWide (launch_options), working_directory))
  {
    // The registry kept the old values: say so, and keep the edits for another try.
    LOG_WARNING << "[Custom] Could not store the executable of game " << record.id;
    apply_error = _Tr ("The game's executable could not be saved.");
    return PropsApply_Failed;
  }
  const std::wstring icon = NARO_Custom_IconFile (record.id);
  // The old icon goes before the new one is extracted, so that a failed extraction does not leave
  // the previous executable's picture behind.
  DeleteFileW (icon.c_str ());
  // A missing icon is only logged: the new values are already stored, so Apply still reports the
  // change.
  if (! _ExtractIcon (executable, icon))
    LOG_WARNING << "[Custom] No icon could be taken from " << executable;
  // The library reads the game again for its launch option; the game itself is kept, so
  // its loaded icon is loaded again from the new file.
  return PropsApply_Changed | PropsApply_Repopulate | PropsApply_ReloadIcon;
}

void PropertiesSection_CustomExecutable::Draw (app_record_s& /*record*/)
{
  const float scale = std::max (NARO_ImGui_UIScale, 0.01f);
  const std::string browse = std::string (_Tr ("Browse...")) + "###PropsCustomBrowseExe";
  const std::string change = std::string (_Tr ("Change...")) + "###PropsCustomBrowseWorkDir";
  // One width for both buttons, wide enough for the longer translation, keeps the two path fields
  // equally long.
  const float buttonW = std::max ({ NARO_PROPS_BUTTON_WIDTH * scale, _ButtonWidth (browse.c_str ()), _ButtonWidth (change.c_str ()) });

  NARO_Props_RowLabel (_Tr ("Executable"));
  NARO_UI_ReadOnlyPathField ("###PropsCustomExe", executable, buttonW);
  ImGui::SameLine ();
  if (ImGui::Button (browse.c_str (), ImVec2 (buttonW, 0.0f)))
  {
    std::wstring chosen;
    // The dialog starts in the folder of the current executable, or gets an empty start when none
    // is set.
    const std::wstring start = _Parent (executable);
    if (NARO_Props_BrowseForExecutable (chosen, start.c_str ()))
      ChooseExecutable (chosen);
  }

  NARO_Props_RowLabel (_Tr ("Working directory"));
  NARO_UI_ReadOnlyPathField ("###PropsCustomWorkDir", working_directory, buttonW);
  ImGui::SameLine ();
  if (ImGui::Button (change.c_str (), ImVec2 (buttonW, 0.0f)))
  {
    std::wstring chosen;
    if (NARO_Props_BrowseForFolder (chosen, working_directory.c_str ()))
      ChooseWorkingFolder (chosen);
  }

  NARO_Props_RowLabel (_Tr ("Launch options"));
  NARO_Props_InputText ("###PropsCustomArgs", launch_options, _Tr ("Leave empty if unsure"));

  // The message stays until a later choice is accepted or Load clears it. It is indented by the
  // label column to stand below the fields.
  if (! error_text.empty ())
  {
    ImGui::SetCursorPosX (ImGui::GetCursorPosX () + NARO_Props_LabelColumnWidth () * scale);
    NARO_ImGui_ColoredText (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), error_text.c_str ());
  }
}
