// The launch options section: its drawing (see library_props_launch.h).
//
//   Widgets ........... NARO_Props_InputText, NARO_Props_ReadOnlyText
//   Draw .............. the button bar, the list, the message line, the details
//   Detail views ...... DrawUserRowEditor, DrawReadOnlyRow, DrawExecutableSettings
#include "library_props_launch.h"

#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/ov_text.h"

#include <imgui_internal.h>

#include <algorithm>

namespace
{
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  // Dear ImGui takes the widget's ID from the part that starts at "###", so the translated text in
  // front of it can change with the language while the button keeps its identity.
  std::string _Label (const char* text, const char* id) { return std::string (_Tr (text)) + id; }

  constexpr const char* kIconWarning = "\xef\x81\xb1";   // U+F071
  constexpr const char* kIconInfo    = "\xef\x81\x9a";   // U+F05A
  constexpr const char* kIconStar    = "\xef\x80\x85";   // U+F005
  constexpr const char* kIconLock    = "\xef\x80\xa3";   // U+F023
  constexpr const char* kIconShield  = "\xef\x94\x85";   // U+F505
  constexpr const char* kIconUp      = "\xef\x81\xb7";   // U+F077
  constexpr const char* kIconDown    = "\xef\x81\xb8";   // U+F078
  constexpr const char* kIconXmark   = "\xef\x80\x8d";   // U+F00D

  void _Tip (const char* text) { NARO_ImGui_SetHoverTip (text, false, true); }

  // Asks about the item submitted last, so it has to be called directly after the widget it
  // protects. The active test covers a text selection that is dragged beyond the edge of the
  // field.
  void _KeepDragOff (void)
  {
    if (ImGui::IsItemHovered () || ImGui::IsItemActive ())
      NARO_MouseDragMoveAllowed = false;
  }

  // Shortens a text for display, at a length found by NARO_Props_Utf8CutLength rather than at the
  // plain byte limit. The result is a copy: it must not be written back, or long values would lose
  // their end.
  std::string _Display (const std::string& text)
  {
    return text.substr (0, NARO_Props_Utf8CutLength (text, NARO_PROPS_DISPLAY_BYTES));
  }

  // Passing true leaves the "##" part of the label out of the measurement, so the ID does not
  // widen the button. The frame padding counts twice, once for each side.
  float _ButtonWidth (const char* label)
  {
    return ImGui::CalcTextSize (label, nullptr, true).x + ImGui::GetStyle ().FramePadding.x * 2.0f;
  }

  // The text goes through "%s", so a percent sign in a translation is printed and not read as a
  // format.
  void _Disabled (const std::string& text) { ImGui::TextDisabled ("%s", text.c_str ()); }
}

// ---- Widgets -----------------------------------------------------------------------------------

bool NARO_Props_InputText (const char* id, std::string& text, const char* hint)
{
  // A width of -FLT_MIN stretches the field to the right edge of the content region.
  ImGui::SetNextItemWidth (-FLT_MIN);
  const bool changed = NARO_ImGui_InputTextGrowable (id, text, 0, hint);
  _KeepDragOff ();
  return changed;
}

void NARO_Props_ReadOnlyText (const char* id, const std::string& text, const char* hint)
{
  // The edit widget works on a string of its own, here the shortened copy, so the caller's text
  // stays whole whatever its length.
  std::string shown = _Display (text);
  ImGui::SetNextItemWidth (-FLT_MIN);
  ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyle ().Colors [ImGuiCol_TextDisabled]);
  NARO_ImGui_InputTextGrowable (id, shown, ImGuiInputTextFlags_ReadOnly, hint);
  ImGui::PopStyleColor ();
  _KeepDragOff ();
}

void NARO_UI_ReadOnlyPathField (const char* id, const std::wstring& path, float free_width)
{
  std::string shown = _Display (OV_WideToUTF8 (path));
  // Room for the buttons is taken off first: with 300 available, 80 to keep free and a spacing of
  // 8 the field gets 212. In a narrow window the result can fall below zero, which Dear ImGui
  // would read as a distance from the right edge, hence the floor of 1.
  ImGui::SetNextItemWidth (std::max (1.0f, ImGui::GetContentRegionAvail ().x - free_width - ImGui::GetStyle ().ItemSpacing.x));
  ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyle ().Colors [ImGuiCol_TextDisabled]);
  NARO_ImGui_InputTextGrowable (id, shown, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor ();
  _KeepDragOff ();
}

// ---- Draw ----------------------------------------------------------------------------------------

void PropertiesSection_LaunchOptions::_DrawButtonBar (app_record_s& record, bool& removedLast)
{
  // Buttons below add and remove rows: nothing here keeps a reference into rows.
  const bool        isUser  = rows [static_cast<size_t> (selected_row)].kind == NARO_LaunchRow_User;
  // Copied, because the tip of the Duplicate button is set after Add and Duplicate may have
  // changed rows. It describes the row that was selected when the bar began.
  const std::string warning = rows [static_cast<size_t> (selected_row)].warning;
  const bool hasUser  = std::any_of (rows.begin (), rows.end (), [] (const launch_row_s& r) { return r.kind == NARO_LaunchRow_User; });
  const ImGuiStyle& style = ImGui::GetStyle ();
  const float lineStart = ImGui::GetCursorPosX ();

  // One variable serves the push, the click test and the pop of each button. The click handler may
  // change rows or the selection, and computing the condition again for the pop could then
  // unbalance the disable state.
  bool off = ! user_configs_readable;
  NARO_ImGui_PushDisableState (off);
  if (ImGui::Button (_Label ("Add", "###PropsLaunchAdd").c_str ()) && ! off)
    AddUserRow ();
  NARO_ImGui_PopDisableState (off);
  _Tip (_Tr ("Adds a new launch option of your own (lc_user.json)."));

  ImGui::SameLine ();
  // A platform or framework row that carries a warning can't be duplicated, and the warning itself
  // becomes the tip that says why. A warning on a user row does not block the copy.
  const bool dupWarning = ! isUser && ! warning.empty ();
  off = ! user_configs_readable || dupWarning;
  NARO_ImGui_PushDisableState (off);
  if (ImGui::Button (_Label ("Duplicate", "###PropsLaunchDuplicate").c_str ()) && ! off)
    DuplicateRow (selected_row);
  NARO_ImGui_PopDisableState (off);
  // When lc_user.json could not be read the general tip is shown even if the row has a warning,
  // since the warning is then not the sole reason for the disabled button.
  _Tip (user_configs_readable && dupWarning ? warning.c_str () : _Tr ("Creates an editable copy of the selected launch option."));

  ImGui::SameLine ();
  off = ! isUser;
  NARO_ImGui_PushDisableState (off);
  if (ImGui::Button (_Label ("Remove", "###PropsLaunchRemove").c_str ()) && ! off)
  {
    RemoveSelectedRow ();
    // Only noted here: the disable state must still be popped before the function can return. Draw
    // reads the flag too and leaves out the list and the details for this frame.
    removedLast = rows.empty ();
  }
  NARO_ImGui_PopDisableState (off);
  _Tip (isUser ? _Tr ("Removes the selected launch option.") : _Tr ("Launch options of the platform and Orvane can't be removed."));
  // Everything below indexes rows without asking whether it is empty.
  if (removedLast)
    return;

  // Removing the last row of the list can leave the selection one past the end. With four rows and
  // index 3 selected, a removal leaves three rows and the clamp gives 2.
  const int s = std::min (selected_row, static_cast<int> (rows.size ()) - 1);
  const bool selUser = rows [static_cast<size_t> (s)].kind == NARO_LaunchRow_User;
  ImGui::SameLine ();
  // A user row moves only past another user row, so the groups never mix. For platform, platform,
  // user, user the button is off at index 2 and on at index 3. The test for 0 comes first because
  // the next one reads the row before.
  off = ! selUser || s == 0 || rows [static_cast<size_t> (s - 1)].kind != NARO_LaunchRow_User;
  NARO_ImGui_PushDisableState (off);
  if (ImGui::Button ((std::string (kIconUp) + "###PropsLaunchUp").c_str ()) && ! off)
    MoveRow (s, -1);
  NARO_ImGui_PopDisableState (off);
  _Tip (_Tr ("Moves the launch option up among your own."));

  ImGui::SameLine ();
  // Read again, as the Up button may just have moved the selected row and the selection with it.
  const int s2 = selected_row;
  const int count = static_cast<int> (rows.size ());
  // The bounds test has to stand before the look at the following row, which does not exist for
  // the last one.
  off = rows [static_cast<size_t> (s2)].kind != NARO_LaunchRow_User || s2 + 1 >= count ||
        rows [static_cast<size_t> (s2 + 1)].kind != NARO_LaunchRow_User;
  NARO_ImGui_PushDisableState (off);
  if (ImGui::Button ((std::string (kIconDown) + "###PropsLaunchDown").c_str ()) && ! off)
    MoveRow (s2, +1);
  NARO_ImGui_PopDisableState (off);
  _Tip (_Tr ("Moves the launch option down among your own."));

  const std::string importLabel = _Label ("Import...", "###PropsLaunchImport");
  const std::string exportLabel = _Label ("Export...", "###PropsLaunchExportCurrent");
  const std::string allLabel    = _Label ("Export All...", "###PropsLaunchExportAll");
  // The group is measured before it is drawn so that it can be aligned to the right: three buttons
  // and the two gaps between them.
  const float rightW = _ButtonWidth (importLabel.c_str ()) + _ButtonWidth (exportLabel.c_str ()) +
                       _ButtonWidth (allLabel.c_str ()) + style.ItemSpacing.x * 2.0f;
  ImGui::SameLine ();
  const float x     = ImGui::GetCursorPosX ();
  // lineStart cancels out, which leaves the cursor plus the space still available. At x 200 with
  // 500 available the edge is 700, so a group 300 wide starts at 400; one 600 wide does not fit
  // and goes to the next line.
  const float right = lineStart + ImGui::GetContentRegionAvail ().x + (x - lineStart);
  if (x + rightW <= right)
    ImGui::SetCursorPosX (right - rightW);
  else
    ImGui::NewLine ();

  off = ! user_configs_readable;
  NARO_ImGui_PushDisableState (off);
  if (ImGui::Button (importLabel.c_str ()) && ! off)
    ImportRowsFromClipboard (record);
  NARO_ImGui_PopDisableState (off);
  _Tip (_Tr ("Adds launch options from the clipboard to your own,\nas copied by Export / Export All."));

  ImGui::SameLine ();
  // The selection is evaluated once more because Import, just above, can add rows and select
  // another one.
  const bool curUser = rows [static_cast<size_t> (std::min (selected_row, static_cast<int> (rows.size ()) - 1))].kind == NARO_LaunchRow_User;
  off = ! curUser;
  NARO_ImGui_PushDisableState (off);
  if (ImGui::Button (exportLabel.c_str ()) && ! off)
    ExportRowsToClipboard (record, true);
  NARO_ImGui_PopDisableState (off);
  _Tip (curUser ? _Tr ("Copies the selected launch option to the clipboard.") : _Tr ("Only your own launch options can be exported."));

  ImGui::SameLine ();
  // hasUser dates from the start of the bar. The second count lets the button react in the same
  // frame when the first user row has just been added or imported.
  const bool anyUser = hasUser || std::any_of (rows.begin (), rows.end (), [] (const launch_row_s& r) { return r.kind == NARO_LaunchRow_User; });
  off = ! anyUser;
  NARO_ImGui_PushDisableState (off);
  if (ImGui::Button (allLabel.c_str ()) && ! off)
    ExportRowsToClipboard (record, false);
  NARO_ImGui_PopDisableState (off);
  _Tip (_Tr ("Copies all of your own launch options to the clipboard."));
}

void PropertiesSection_LaunchOptions::_DrawList (void)
{
  const ImGuiStyle& style = ImGui::GetStyle ();
  // Enough height for NARO_PROPS_LAUNCH_LIST_ROWS lines plus the padding of the child window; a
  // longer list scrolls inside it.
  const float height = NARO_PROPS_LAUNCH_LIST_ROWS * (ImGui::GetFontSize () + style.ItemSpacing.y) +
                       style.WindowPadding.y * 2.0f + style.ItemSpacing.y;
  ImGui::BeginChild ("###PropsLaunchList", ImVec2 (0.0f, height), ImGuiChildFlags_Borders, 0);
  const int play = PlayRow ();
  ImGuiListClipper clipper;
  // The clipper submits just the rows in view, so the loop body must not rely on having run for
  // the rows before DisplayStart.
  clipper.Begin (static_cast<int> (rows.size ()));
  while (clipper.Step ())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
    {
      const launch_row_s& row = rows [static_cast<size_t> (i)];
      // Compares with the row before in the vector, not with the last one drawn, so the line
      // between two kinds is right even when the visible range begins there.
      if (i > 0 && rows [static_cast<size_t> (i - 1)].kind != row.kind)
        ImGui::Separator ();
      const exe_state_s* st = FindExeState (GetRowExecutable (row));
      // The lock wins over the shield: an executable for which the framework is off shows no sign
      // of an elevated service, although that setting is kept.
      const bool lock   = st != nullptr && (st->disabled || st->pattern_blacklisted);
      const bool shield = st != nullptr && st->elevated && ! lock;
      std::string text = GetRowDescription (row);
      if (text.empty ())
        text = _Tr ("<no description>");
      char label [1200];
      // The ID is built from the row index. Two options with the same description stay separate
      // items, and typing in the description field does not change the identity of the row.
      snprintf (label, sizeof (label), "%s%s%s%s###PropsLaunchRow-%d", i == play ? "\xef\x80\x85  " : "",
                lock ? "\xef\x80\xa3  " : "", shield ? "\xef\x94\x85  " : "", _Display (text).c_str (), i);
      // A click on the row that is already selected does nothing, so it does not wipe an error
      // message the user may still be reading.
      if (ImGui::Selectable (label, i == selected_row) && i != selected_row)
      {
        selected_row = i;
        error_message.clear ();
      }
      if (i == play)
        NARO_ImGui_SetHoverTip (_Tr ("Used by the Play button (General > Play)."));
    }
  ImGui::EndChild ();
  (void) kIconStar; (void) kIconLock; (void) kIconShield;
}

void PropertiesSection_LaunchOptions::Draw (app_record_s& record)
{
  if (rows.empty ())
  {
    _Disabled (_Tr ("This game has no launch options."));
    return;
  }
  // The button bar indexes rows with the selection unchecked, so the range has to be restored
  // before it is called.
  if (selected_row < 0 || selected_row >= static_cast<int> (rows.size ()))
    selected_row = 0;

  bool removedLast = false;
  _DrawButtonBar (record, removedLast);
  if (removedLast || rows.empty ())
    return;
  // Checked a second time because the buttons may have shortened or reordered the list since.
  if (selected_row < 0 || selected_row >= static_cast<int> (rows.size ()))
    selected_row = 0;
  _DrawList ();

  // An error takes the place of the information text without erasing it. Selecting another row
  // clears the error, and the information can then appear again.
  if (! error_message.empty ())
  {
    NARO_ImGui_ColoredText (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), kIconWarning);
    ImGui::SameLine ();
    ImGui::TextWrapped ("%s", error_message.c_str ());
  }
  else if (! info_message.empty ())
  {
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_Info));
    ImGui::TextWrapped ("%s", info_message.c_str ());
    ImGui::PopStyleColor ();
  }

  const float quarter = (ImGui::GetFontSize () + ImGui::GetStyle ().ItemSpacing.y) * 0.25f;
  ImGui::Dummy (ImVec2 (quarter, quarter));
  ImGui::Separator ();
  ImGui::Dummy (ImVec2 (quarter, quarter));

  // The reference is taken only now that the button bar has finished. Taken earlier, it could
  // dangle after an added row made the vector reallocate.
  launch_row_s& row = rows [static_cast<size_t> (selected_row)];
  if (row.kind == NARO_LaunchRow_User)
    DrawUserRowEditor (record, row);
  else
    DrawReadOnlyRow (row, selected_row);
}

// ---- Detail views ------------------------------------------------------------------------------

void PropertiesSection_LaunchOptions::DrawUserRowEditor (app_record_s& /*record*/, launch_row_s& row)
{
  const ImGuiStyle& style = ImGui::GetStyle ();
  user_config_s& c = row.user_config;
  // Asked anew in each frame, so the note disappears as soon as an edit makes the option differ
  // from the one it duplicates.
  if (row.IsUnchangedDuplicate ())
  {
    NARO_ImGui_ColoredText (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), kIconWarning);
    ImGui::SameLine ();
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_Warning));
    ImGui::TextWrapped ("%s", NARO_L10n_Format ("Identical to \"{0}\" (same executable, arguments, working directory and environment variables). It is hidden from the menus and can't be the default launch option until it is changed.", row.duplicate_of).c_str ());
    ImGui::PopStyleColor ();
  }

  // Without a readable lc_user.json the fields are disabled as a whole, and the buttons test the
  // flag again before they act.
  const bool off = ! user_configs_readable;
  NARO_ImGui_PushDisableState (off);

  NARO_Props_RowLabel (_Tr ("Description"));
  NARO_Props_InputText ("###PropsLaunchDesc", c.desc, _Tr ("Shown in the menus"));

  NARO_Props_RowLabel (_Tr ("Executable"), _Tr ("Relative to the install folder of the game."));
  {
    const std::string browse = _Label ("Browse...", "###PropsLaunchBrowseExe");
    ImGui::BeginGroup ();
    // The stored path uses "/" and is shown with "\". The field is read-only on purpose: a new
    // path comes in through Browse and SetUserExecutable, not as typed text.
    std::string shown = _Display (OV_WideToUTF8 (NARO_Props_ToBackslashes (OV_UTF8ToWide (c.exe))));
    ImGui::SetNextItemWidth (std::max (1.0f, ImGui::GetContentRegionAvail ().x - _ButtonWidth (browse.c_str ()) - style.ItemSpacing.x));
    ImGui::PushStyleColor (ImGuiCol_Text, style.Colors [ImGuiCol_TextDisabled]);
    NARO_ImGui_InputTextGrowable ("###PropsLaunchExe", shown, ImGuiInputTextFlags_ReadOnly, _Tr ("Select an executable"));
    ImGui::PopStyleColor ();
    _KeepDragOff ();
    ImGui::SameLine ();
    if (ImGui::Button (browse.c_str ()) && ! off)
    {
      std::wstring chosen;
      if (NARO_Props_BrowseForExecutable (chosen, install_folder.c_str ()))
        SetUserExecutable (row, chosen);
    }
    ImGui::EndGroup ();
  }

  NARO_Props_RowLabel (_Tr ("Working directory"), _Tr ("Relative to the install folder of the game.\nLeave it as the executable's folder if unsure."));
  {
    const std::string change = _Label ("Change...", "###PropsLaunchBrowseDir");
    ImGui::BeginGroup ();
    // The three stored forms look different: "." becomes the text for the install folder, an empty
    // value leaves the field to its hint for the executable's folder, and "bin/win64" is shown as
    // "bin\win64".
    std::string shown = c.dir == "." ? std::string (_Tr ("(install folder)"))
                                     : _Display (OV_WideToUTF8 (NARO_Props_ToBackslashes (OV_UTF8ToWide (c.dir))));
    const float side = ImGui::GetFrameHeight ();
    // Two buttons follow, so two gaps are taken off. With 400 available, a Change button of 90, a
    // square button of 24 and a spacing of 8, the field gets 270.
    ImGui::SetNextItemWidth (std::max (1.0f, ImGui::GetContentRegionAvail ().x - _ButtonWidth (change.c_str ()) - side - style.ItemSpacing.x * 2.0f));
    ImGui::PushStyleColor (ImGuiCol_Text, style.Colors [ImGuiCol_TextDisabled]);
    NARO_ImGui_InputTextGrowable ("###PropsLaunchDir", shown, ImGuiInputTextFlags_ReadOnly, _Tr ("(executable folder)"));
    ImGui::PopStyleColor ();
    _KeepDragOff ();
    ImGui::SameLine ();
    if (ImGui::Button (change.c_str ()) && ! off)
    {
      std::wstring chosen;
      if (NARO_Props_BrowseForFolder (chosen, install_folder.c_str ()))
        SetUserWorkingFolder (row, chosen);
    }
    ImGui::SameLine ();
    if (ImGui::Button ((std::string (kIconXmark) + "###PropsLaunchResetDir").c_str (), ImVec2 (side, side)) && ! off)
      c.dir.clear ();
    _Tip (_Tr ("Use the folder of the executable."));
    ImGui::EndGroup ();
  }

  NARO_Props_RowLabel (_Tr ("Arguments"));
  NARO_Props_InputText ("###PropsLaunchArgs", c.args, _Tr ("Leave empty if unsure"));

  NARO_Props_RowLabel (_Tr ("Environment"), _Tr ("Environment variables set when NARO starts this launch option.\nA variable with an empty value is removed instead.\n\nThey are not set when the game is started any other way.\nFor mods and overlays, Orvane's EnvironmentVars (INI editor) applies however the game is started."));
  ImGui::BeginGroup ();
  NARO_EnvVars_DrawEditor ("###PropsLaunchEnv", c.env, NARO_EnvVars_LaunchMode, ImGui::GetContentRegionAvail ().x);
  ImGui::EndGroup ();

  // The disabled part ends before the executable's settings. Those are not part of the user
  // option, so they stay editable when lc_user.json can't be read.
  NARO_ImGui_PopDisableState (off);

  DrawExecutableSettings (GetUserExecutablePath (c));

  const float quarter = (ImGui::GetFontSize () + style.ItemSpacing.y) * 0.25f;
  ImGui::Dummy (ImVec2 (quarter, quarter));
  _Disabled (_Tr ("Starts:"));
  ImGui::SameLine ();
  // A preview of the full path and the arguments joined by one space. It is cut for display and is
  // not the command line that gets run.
  std::string starts = OV_WideToUTF8 (GetUserExecutablePath (c));
  if (! c.args.empty ())
    starts += " " + c.args;
  ImGui::PushStyleColor (ImGuiCol_Text, style.Colors [ImGuiCol_TextDisabled]);
  ImGui::TextWrapped ("%s", _Display (starts).c_str ());
  ImGui::PopStyleColor ();
  if (! client_launch_options.empty ())
  {
    std::string note = NARO_L10n_FormatText (_Tr ("The launch options set in {0} ({1}) are not used by this launch option."), store_name);
    // The client's options are put in by hand after the formatting, so braces inside them are left
    // as they are. A translation without "{1}" is shown unchanged.
    const size_t at = note.find ("{1}");
    if (at != std::string::npos)
      note.replace (at, 3, client_launch_options);
    ImGui::PushStyleColor (ImGuiCol_Text, style.Colors [ImGuiCol_TextDisabled]);
    ImGui::TextWrapped ("%s", _Display (note).c_str ());
    ImGui::PopStyleColor ();
  }
}

void PropertiesSection_LaunchOptions::DrawReadOnlyRow (const launch_row_s& row, int /*index*/)
{
  NARO_ImGui_ColoredText (NARO_ImGui_GetStyleColorVec4 (NARO_Info), kIconInfo);
  ImGui::SameLine ();
  _Disabled (row.kind == NARO_LaunchRow_Framework ? _Tr ("Provided by Orvane (lc.json). Duplicate it to make changes.")
                                                   : _Tr ("Provided by the platform. Duplicate it to make changes."));
  NARO_Props_RowLabel (_Tr ("Description"));
  NARO_Props_ReadOnlyText ("###PropsLaunchRODesc", row.description, nullptr);
  NARO_Props_RowLabel (_Tr ("Executable"));
  NARO_Props_ReadOnlyText ("###PropsLaunchROExe", row.executable, nullptr);
  NARO_Props_RowLabel (_Tr ("Working directory"));
  NARO_Props_ReadOnlyText ("###PropsLaunchRODir", row.working_directory, _Tr ("(executable folder)"));
  NARO_Props_RowLabel (_Tr ("Arguments"));
  NARO_Props_ReadOnlyText ("###PropsLaunchROArgs", row.arguments, nullptr);
  if (! row.environment.empty ())
  {
    NARO_Props_RowLabel (_Tr ("Environment"), _Tr ("Environment variables set when NARO starts this launch option."));
    std::string vars;
    // Joins the variables with two spaces, for example "A=1  B=2", for display only.
    for (const env_var_s& v : row.environment)
      vars += (vars.empty () ? "" : "  ") + v.name + "=" + v.value;
    NARO_Props_ReadOnlyText ("###PropsLaunchROEnv", vars, nullptr);
  }
  DrawExecutableSettings (OV_UTF8ToWide (row.executable));
  if (row.kind == NARO_LaunchRow_Platform && ! client_launch_options.empty ())
  {
    NARO_Props_RowLabel (_Tr ("Client options"), _Tr ("Set in the platform client. NARO does not change these."));
    NARO_Props_ReadOnlyText ("###PropsLaunchROClient", client_launch_options, nullptr);
  }
}

void PropertiesSection_LaunchOptions::DrawExecutableSettings (const std::wstring& path)
{
  NARO_Props_RowLabel ("Orvane", _Tr ("Applies to the executable, so to every launch option that starts it."));
  if (! framework_available)
  {
    NARO_ImGui_ColoredText (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), kIconWarning);
    ImGui::SameLine ();
    _Disabled (_Tr ("Orvane is unavailable due to missing files."));
    return;
  }
  // The pointer leads into exe_states, so the checkboxes below change the edit state that all
  // options with this executable share. An executable without an entry, such as one just chosen
  // for a user option, gets a note instead.
  exe_state_s* s = FindExeState (path);
  if (s == nullptr)
  {
    _Disabled (_Tr ("Apply first to change these for this executable."));
    return;
  }

  // The box shows two causes at once, the user's own setting and a blacklist pattern. It is
  // written back only when no pattern applies; otherwise the pattern would end up stored as the
  // user's choice.
  bool shown = s->disabled || s->pattern_blacklisted;
  NARO_ImGui_PushDisableState (s->pattern_blacklisted);
  if (NARO_ImGui_Checkbox (_Label ("Disable Orvane", "###PropsSvcBlocked").c_str (), &shown) && ! s->pattern_blacklisted)
    s->disabled = shown;
  NARO_ImGui_PopDisableState (s->pattern_blacklisted);
  if (s->pattern_blacklisted)
    NARO_ImGui_SetHoverTip (_Tr ("Orvane is disabled through a blacklist pattern in the Settings tab."), true, true);
  else if (s->anticheat_default && s->disabled)
    NARO_ImGui_SetHoverTip (_Tr ("Orvane is disabled by default as the game uses anti-cheat (see Technology).\nUncheck this to use Orvane with the game anyway."), true, true);

  ImGui::SameLine ();
  // An empty item between two SameLine calls doubles the gap, which sets the checkboxes apart.
  ImGui::Dummy (ImVec2 (0.0f, 0.0f));
  ImGui::SameLine ();
  // Ignoring the blacklist has a meaning only while the framework is off for this executable. The
  // stored value survives while the box is greyed out.
  const bool firstOff = ! (s->disabled || s->pattern_blacklisted);
  NARO_ImGui_PushDisableState (firstOff);
  bool ignore = s->ignore_blacklist;
  if (NARO_ImGui_Checkbox (_Label ("Ignore blacklist", "###PropsSvcIgnoreBlacklist").c_str (), &ignore) && ! firstOff)
    s->ignore_blacklist = ignore;
  NARO_ImGui_PopDisableState (firstOff);
  NARO_ImGui_SetHoverTip (_Tr ("Starts the injection service even if Orvane is disabled for this executable,\nhere or through a blacklist pattern in the Settings tab.\n\nOrvane remains disabled for the executable itself. This is meant for launchers:\nthe game started by the launcher gets Orvane.\n\nThis also applies when NARO is used as a launcher, e.g. NARO %COMMAND%."), true, true);

  ImGui::SameLine ();
  ImGui::Dummy (ImVec2 (0.0f, 0.0f));
  ImGui::SameLine ();
  // Computed after both boxes, so a click on them counts at once. Disabled alone greys this box
  // out; disabled together with "Ignore blacklist" leaves it usable, because the service then
  // starts all the same.
  const bool serviceOff = (s->disabled || s->pattern_blacklisted) && ! s->ignore_blacklist;
  NARO_ImGui_PushDisableState (serviceOff);
  bool elevated = s->elevated;
  if (NARO_ImGui_Checkbox (_Label ("Elevated service", "###PropsSvcElevated").c_str (), &elevated) && ! serviceOff)
    s->elevated = elevated;
  NARO_ImGui_PopDisableState (serviceOff);
  if (serviceOff)
    NARO_ImGui_SetHoverTip (_Tr ("Orvane is disabled for this executable, so the service is not used."), true, true);
}
