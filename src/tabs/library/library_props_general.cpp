// The general and launch-behaviour sections (see the header).
//
//   General ........... Load, IsDirty, Apply, the category rules, Draw
//   Launch behaviour .. Load, IsDirty, Apply, the Play chooser's rules, Draw
#include "library_props_general.h"
#include "library_props_launch.h"

#include "library_state.h"

#include "utility/games/naro_launch_behaviors.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_item_hooks.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace
{
  const char* _Tr  (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  const char* _TrC (const char* context, const char* text) { return NARO_L10n::GetInstance ().Translate (context, text); }
  // The id is expected to start with "###": ImGui then derives the widget's id from that part
  // alone, so it stays the same when the visible text changes with the language or with a value.
  std::string _Label (const char* text, const char* id) { return std::string (_Tr (text)) + id; }

  constexpr const char* kIconWarning = "\xef\x81\xb1";   // U+F071
  constexpr const char* kCategoryContext = "category";

  void _Disabled (const char* text) { ImGui::TextDisabled ("%s", text); }

  void _WarningIcon (void)
  {
    NARO_ImGui_ColoredText (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), kIconWarning);
  }

  // A quarter of a text line including its spacing: a font size of 16 and a spacing of 4 give 5
  // pixels.
  float _Quarter (void) { return (ImGui::GetFontSize () + ImGui::GetStyle ().ItemSpacing.y) * 0.25f; }

  // A combo that reports its label as the other widgets do (the UI library's combo does
  // not), so that the item can be found by its id.
  bool _Combo (const char* id, const char* preview)
  {
    // The id is taken before BeginCombo, because an open combo makes its popup the current window
    // and the same string would then hash to a different id.
    const ImGuiID item = ImGui::GetID (id);
    const bool open = ImGui::BeginCombo (id, preview);
    NARO_IMGUI_ITEM_INFO (item, id, ImGuiItemStatusFlags_Openable | (open ? ImGuiItemStatusFlags_Opened : 0));
    return open;
  }
}

std::string NARO_Props_CategoryText (const std::string& text)
{
  // One byte of the 50 is kept for the terminating zero, which leaves 49 for text.
  return text.substr (0, NARO_Props_Utf8CutLength (text, NARO_PROPS_CATEGORY_BYTES - 1));
}

// ---- General -------------------------------------------------------------------------------

void PropertiesSection_General::Load (app_record_s& record)
{
  name        = record.metadata.Name;
  name_loaded = name;
  store_title       = record.title_raw;
  alternative_title = record.title_clean;
  // Shown in the empty name field: the store's title, or the cleaned-up one when the store gave
  // none.
  name_hint = ! store_title.empty () ? store_title : alternative_title;
  // A pin of -1 means that the user has not decided, and only then does the store's favourite
  // count. With a store favourite, -1 loads as ticked and 0 as unticked; a positive pin is ticked
  // whatever the store says.
  const int32_t pin = record.metadata.Pin;
  favorite_from_store = pin == -1 && record.GetStoreFavorite () == 1;
  favorite            = pin > 0 || favorite_from_store;
  favorite_loaded     = favorite;
  // Follows the same scheme as the pin: 1 hides the game, -1 leaves it to the store, and 0 shows
  // it even when the store hides it.
  hidden        = record.metadata.Hidden == 1 || (record.metadata.Hidden == -1 && record.GetStoreHidden () == 1);
  hidden_loaded = hidden;
  store_name      = record.store_name;
  category        = record.metadata.Category;
  category_loaded = category;
  new_category [0] = '\0';
}

bool PropertiesSection_General::IsDirty (void)
{
  // Compares values instead of remembering that something was touched, so undoing an edit by hand
  // makes the section clean again. Text still waiting in the new-category field does not count.
  return name != name_loaded || favorite != favorite_loaded || hidden != hidden_loaded || category != category_loaded;
}

std::string PropertiesSection_General::StoredName (void) const
{
  // A name of nothing but white space would list the game without a visible name.
  if (name.find_first_not_of (" \t\r\n\v\f") == std::string::npos)
    return std::string ();
  // Typing one of the game's own titles stores no custom name. The comparison is exact, so a
  // difference in case or a trailing space is kept as a custom name. Empty titles are skipped.
  if ((! store_title.empty () && name == store_title) || (! alternative_title.empty () && name == alternative_title))
    return std::string ();
  return name;
}

int PropertiesSection_General::Apply (app_record_s& record)
{
  int result = 0;
  const std::string stored = StoredName ();
  // Compared with the record and not with name_loaded, because StoredName can differ from an
  // unedited name. A record whose Name equals the store title is thus emptied by an Apply even if
  // the user changed something else.
  if (stored != record.metadata.Name)
  {
    record.metadata.Name = stored;
    result |= PropsApply_Changed | PropsApply_Repopulate;
  }
  // Written only after an edit. Otherwise any Apply would turn a stored -1 into 0 or 1 and cut the
  // game off from its store's hidden state.
  if (hidden != hidden_loaded)
  {
    record.metadata.Hidden = hidden ? 1 : 0;
    result |= PropsApply_Changed | PropsApply_Repopulate;
  }
  if (favorite != favorite_loaded)
  {
    // Never back to -1: from now on the game no longer follows its store's favourite.
    record.metadata.Pin = favorite ? 1 : 0;
    result |= PropsApply_Changed | PropsApply_Resort;
  }
  if (category != category_loaded)
  {
    // A new category joins the settings only here, so a name that was typed but never applied
    // leaves no empty category behind. It is added before the record refers to it.
    if (! category.empty () && ! NARO_Lib_CategoryExists (category))
      NARO_Lib_AddCategory (category);
    record.metadata.Category = category;
    result |= PropsApply_Changed | PropsApply_Resort;
  }
  return result;
}

void PropertiesSection_General::ConfirmNewCategory (const std::string& typed)
{
  // Cut first, so that the comparisons below and the stored category see the same text.
  const std::string text = NARO_Props_CategoryText (typed);
  // The two built-in names are not stored as a category. "Favorites" ticks the checkbox and leaves
  // the category as it was, while "Games" stands for having none.
  if (text == NARO_LIB_CATEGORY_FAVORITES)
    favorite = true;
  else if (text == NARO_LIB_CATEGORY_GAMES)
    category.clear ();
  else if (! text.empty ())
    category = text;
}

std::vector<std::string> PropertiesSection_General::CategoryChoices (void) const
{
  std::vector<std::string> out;
  // The built-in entries are left out because the combo offers "Games" as its own first choice and
  // Favorites is set through the checkbox.
  for (const NARO_Category& c : NARO_RegistrySettings::GetInstance ().vCategories)
    if (c.first != NARO_LIB_CATEGORY_FAVORITES && c.first != NARO_LIB_CATEGORY_GAMES)
      out.push_back (c.first);
  return out;
}

void PropertiesSection_General::Draw (app_record_s& /*record*/)
{
  const ImGuiStyle& style = ImGui::GetStyle ();

  NARO_Props_RowLabel (_Tr ("Name"), _Tr ("Leave empty to use the name of the game."));
  NARO_Props_InputText ("###PropsName", name, name_hint.c_str ());

  NARO_Props_RowLabel (_Tr ("Library"));
  const std::string favoriteLabel = _Label ("Favorited", "###PropsFavorite");
  const std::string hiddenLabel   = _Label ("Hidden", "###PropsHidden");
  // The group fixes the left edge, so a checkbox that does not fit on the line wraps below the
  // first one instead of falling back to the label column.
  ImGui::BeginGroup ();
  NARO_ImGui_Checkbox (favoriteLabel.c_str (), &favorite);
  if (favorite_from_store)
    NARO_ImGui_SetHoverTip (NARO_L10n_Format ("Favorited in {0}. Changing it here only affects Orvane.", store_name));
  NARO_ImGui_SameLineIfFits (NARO_ImGui_CalcCheckboxWidth (hiddenLabel.c_str ()));
  NARO_ImGui_Checkbox (hiddenLabel.c_str (), &hidden);
  ImGui::EndGroup ();

  NARO_Props_RowLabel (_Tr ("Category"), _Tr ("Favorited games are always shown under Favorites."));
  // Confirming "Favorites" in the text field below changes favorite in the middle of the row. The
  // copy makes sure that the push and the pop of the disabled state get the same value and stay
  // balanced.
  const bool off = favorite;   // as it was when the row started
  NARO_ImGui_PushDisableState (off);
  // The combo and the text field share the width equally: of 400 pixels with a spacing of 8, the
  // combo gets 196, the gap 8 and the field the remaining 196. The lower bound of 1 matters
  // because ImGui gives zero and negative widths a different meaning.
  ImGui::SetNextItemWidth (std::max (1.0f, ImGui::GetContentRegionAvail ().x * 0.5f - style.ItemSpacing.x * 0.5f));
  // An empty category is shown as "Games". The translation context separates this use of the word
  // from others.
  const std::string preview = category.empty () ? std::string (_TrC (kCategoryContext, "Games")) : category;
  if (_Combo ("###PropsCategory", preview.c_str ()))
  {
    const std::string none = std::string (_TrC (kCategoryContext, "Games")) + "###PropsCategoryNone";
    if (ImGui::Selectable (none.c_str (), category.empty ()) && ! off)
      category.clear ();
    const std::vector<std::string> choices = CategoryChoices ();
    for (size_t i = 0; i < choices.size (); ++i)
    {
      // The index keeps the ids apart, and the "###" keeps characters in the category name from
      // affecting them.
      const std::string label = choices [i] + "###PropsCategory-" + std::to_string (i);
      if (ImGui::Selectable (label.c_str (), choices [i] == category) && ! off)
        category = choices [i];
    }
    // A category that the settings do not know yet, such as one just typed, is missing from the
    // choices. It gets an entry of its own so that the list still shows what is selected. Clicking
    // it changes nothing, so the result is ignored.
    if (! category.empty () && ! NARO_Lib_CategoryExists (category))
    {
      const std::string label = NARO_L10n_Format ("{0} (new)", category) + "###PropsCategoryNew";
      ImGui::Selectable (label.c_str (), true);
    }
    ImGui::EndCombo ();
  }
  ImGui::SameLine ();
  ImGui::SetNextItemWidth (-FLT_MIN);
  // Only Enter confirms the text. Leaving the field keeps what was typed in the buffer without
  // making it the category.
  if (ImGui::InputTextWithHint ("###PropsNewCategory", _Tr ("New category..."), new_category, sizeof (new_category),
                                ImGuiInputTextFlags_EnterReturnsTrue) && ! off)
  {
    // Copied before the buffer is emptied, since the confirmation needs the text afterwards.
    const std::string typed = new_category;
    new_category [0] = '\0';
    ConfirmNewCategory (typed);
  }
  // Both calls ask about the last item drawn, so this check has to stay directly behind the text
  // field.
  if (ImGui::IsItemActive () || ImGui::IsItemHovered ())
    NARO_MouseDragMoveAllowed = false;
  NARO_ImGui_PopDisableState (off);
}

// ---- Launch behaviour ----------------------------------------------------------------------

void PropertiesSection_LaunchBehavior::Load (app_record_s& record)
{
  supports_instant_play = record.SupportsInstantPlay ();
  instant_play_default  = record.IsInstantPlayEnabled ();
  instant_play          = record.metadata.InstantPlay;
  instant_play_loaded   = instant_play;
  store_name            = record.store_name;
  install_path          = record.GetInstallPath ();
  // All three are reset first, so a game without an install folder does not keep the values of the
  // one loaded before.
  auto_stop = auto_stop_loaded = parent_auto_stop = 0;
  if (install_path.empty ())
    return;
  launch_behaviors_s own;
  // Only the value set for exactly this folder can be edited. If there is none, auto_stop stays 0,
  // the default choice.
  if (NARO_LaunchBehaviors_ReadExact (install_path, own))
    auto_stop = own.auto_stop;
  auto_stop_loaded = auto_stop;
  // Used only to name and explain the default choice. Apply never writes it.
  parent_auto_stop = NARO_LaunchBehaviors_Read (install_path, true).auto_stop;
}

bool PropertiesSection_LaunchBehavior::IsDirty (void)
{
  return instant_play != instant_play_loaded || auto_stop != auto_stop_loaded;
}

int PropertiesSection_LaunchBehavior::Apply (app_record_s& record)
{
  int result = 0;
  // Instant Play lives in the record, so a change is reported to the caller. The auto-stop value
  // is stored for the folder instead, so saving it does not add PropsApply_Changed.
  if (instant_play != record.metadata.InstantPlay)
  {
    record.metadata.InstantPlay = instant_play;
    result = PropsApply_Changed;
  }
  // The folder's value is written only after an edit, so an Apply for something else does not
  // touch it.
  if (auto_stop != auto_stop_loaded && ! install_path.empty ())
    if (! NARO_LaunchBehaviors_WriteAutoStop (install_path, auto_stop))
      LOG_ERROR << "Could not save the auto-stop behavior for " << install_path;
  return result;
}

const char* PropertiesSection_LaunchBehavior::AutoStopDefaultLabel (int settings_behavior) const
{
  // A value from a parent folder wins over the settings. Without one, a settings value of 1 gives
  // "Default (Inject)" and any other gives "Default (Exit)". The text is returned untranslated,
  // and Draw passes it through _Label.
  switch (parent_auto_stop)
  {
    case 1: return "Default (Inject, parent folder)";
    case 2: return "Default (Exit, parent folder)";
    case 3: return "Default (Never, parent folder)";
    default: return settings_behavior == 1 ? "Default (Inject)" : "Default (Exit)";
  }
}

int PropertiesSection_LaunchBehavior::CurrentPlayRow (void) const
{
  return launch_options != nullptr ? launch_options->PlayRow () : -1;
}

bool PropertiesSection_LaunchBehavior::ClientCanStartCurrent (void) const
{
  const int row = CurrentPlayRow ();
  // The check for a negative row comes first and also covers a missing launch options section, for
  // which CurrentPlayRow returns -1. The pointer is therefore not followed when it is null.
  return row >= 0 && row < static_cast<int> (launch_options->rows.size ()) &&
         launch_options->rows [static_cast<size_t> (row)].client_can_start;
}

std::string PropertiesSection_LaunchBehavior::PlayRowLabel (int row) const
{
  // Also reached with -1, when no row is current; the chooser then previews this placeholder.
  if (launch_options == nullptr || row < 0 || row >= static_cast<int> (launch_options->rows.size ()))
    return _Tr ("<no description>");
  const launch_row_s& r = launch_options->rows [static_cast<size_t> (row)];
  std::string text = launch_options->GetRowDescription (r);
  if (text.empty ())
    text = _Tr ("<no description>");
  // Cut before the "(primary)" mark and the state icon are added, so a long description cannot
  // push either of them out.
  text = text.substr (0, NARO_Props_Utf8CutLength (text, NARO_PROPS_DISPLAY_BYTES));
  if (row == launch_options->primary_row)
    text = NARO_L10n_Format ("{0} (primary)", text);
  return launch_options->GetRowStateIcon (r) + text;
}

bool PropertiesSection_LaunchBehavior::PlayRowBlocked (int row) const
{
  // A row that does not exist counts as blocked, which lets ChoosePlayRow rely on this one check
  // for the range as well.
  if (launch_options == nullptr || row < 0 || row >= static_cast<int> (launch_options->rows.size ()))
    return true;
  const launch_row_s& r = launch_options->rows [static_cast<size_t> (row)];
  // Both conditions are needed: once a duplicate has been changed it differs from its original and
  // may be chosen.
  return ! r.duplicate_of.empty () && r.IsUnchangedDuplicate ();
}

void PropertiesSection_LaunchBehavior::ChoosePlayRow (int row)
{
  if (launch_options == nullptr || PlayRowBlocked (row))
    return;
  // The primary row is recorded as -1, meaning no explicit default. With the primary at row 2,
  // choosing row 2 gives -1 and choosing row 0 gives 0.
  launch_options->default_row         = row == launch_options->primary_row ? -1 : row;
  // An explicit choice replaces a stored default that could not be found, which also removes the
  // notice below the chooser.
  launch_options->keep_stored_default = false;
}

void PropertiesSection_LaunchBehavior::DrawPlayChooser (void)
{
  if (launch_options == nullptr || launch_options->rows.empty ())
  {
    _Disabled (_Tr ("This game has no launch options."));
    return;
  }
  PropertiesSection_LaunchOptions& lo = *launch_options;
  const int current = CurrentPlayRow ();
  const std::string preview = PlayRowLabel (current);
  ImGui::SetNextItemWidth (-FLT_MIN);
  if (_Combo ("###PropsPlayOption", preview.c_str ()))
  {
    for (int i = 0; i < static_cast<int> (lo.rows.size ()); ++i)
    {
      // Draws a line wherever the kind changes between neighbours. The rows are not sorted here,
      // so the grouping depends on their existing order.
      if (i > 0 && lo.rows [static_cast<size_t> (i - 1)].kind != lo.rows [static_cast<size_t> (i)].kind)
        ImGui::Separator ();
      const bool blocked = PlayRowBlocked (i);
      const std::string label = PlayRowLabel (i) + "###PropsPlayOption-" + std::to_string (i);
      NARO_ImGui_PushDisableState (blocked);
      if (ImGui::Selectable (label.c_str (), i == current) && ! blocked)
        ChoosePlayRow (i);
      NARO_ImGui_PopDisableState (blocked);
      if (blocked)
        NARO_ImGui_SetHoverTip (_Tr ("This launch option is identical to another one, so it can't be the default until it is changed."), false, true);
    }
    ImGui::EndCombo ();
  }
  // The notice shows only while the stored default is missing, is still being kept and no other
  // row was chosen. Picking a row or pressing Clear clears keep_stored_default and so ends it.
  if (lo.default_missing && lo.keep_stored_default && lo.default_row == -1)
  {
    _WarningIcon ();
    ImGui::SameLine ();
    // Falls back to the executable when the stored option has no description, so that the message
    // can still name it.
    std::string what = lo.stored_default.Desc.empty () ? lo.stored_default.Exe : lo.stored_default.Desc;
    what = what.substr (0, NARO_Props_Utf8CutLength (what, NARO_PROPS_DISPLAY_BYTES));
    ImGui::TextUnformatted (NARO_L10n_Format ("The default launch option ({0}) is not available, so the primary one is used.", what).c_str ());
    ImGui::SameLine ();
    if (ImGui::SmallButton (_Label ("Clear", "###PropsLaunchClearMissing").c_str ()))
      lo.keep_stored_default = false;
  }
}

void PropertiesSection_LaunchBehavior::Draw (app_record_s& /*record*/)
{
  const ImGuiStyle& style = ImGui::GetStyle ();
  ImGui::Separator ();
  ImGui::Dummy (ImVec2 (_Quarter (), _Quarter ()));

  NARO_Props_RowLabel (_Tr ("Play"), _Tr ("The launch option the Play button uses.\nAny launch option can also be started through Play with in the right click menu."));
  ImGui::BeginGroup ();
  DrawPlayChooser ();
  ImGui::EndGroup ();

  if (supports_instant_play)
  {
    NARO_Props_RowLabel (_Tr ("Start"), _Tr ("How the Play button starts the launch option: through the platform client, or directly.\nOnly the primary launch option can be started through the platform client."));
    ImGui::BeginGroup ();
    // The fixed text replaces the choices without touching instant_play. Going back to a row that
    // the client can start brings the earlier choice back.
    if (! ClientCanStartCurrent ())
    {
      _Disabled (_Tr ("Directly (Instant Play, required)"));
      NARO_ImGui_SetHoverTip (_Tr ("The platform client can't start this launch option itself, so it always uses Instant Play."));
    }
    else
    {
      const std::string direct  = _Tr ("Directly (Instant Play)");
      const std::string through = NARO_L10n_Format ("Through {0}", store_name);
      // The default choice spells out what it currently leads to, for example "Default (Directly
      // (Instant Play))" when instant_play_default is set.
      const std::string defLabel    = NARO_L10n_Format ("Default ({0})", instant_play_default ? direct : through) + "###PropsIPDefault";
      const std::string neverLabel  = through + "###PropsIPNever";
      const std::string alwaysLabel = direct + "###PropsIPAlways";
      NARO_ImGui_RadioButton (defLabel.c_str (), &instant_play, NARO_InstantPlay_Default);
      NARO_ImGui_SetHoverTip (_Tr ("The game will use the default behavior configured in the Settings tab."));
      NARO_ImGui_SameLineIfFits (NARO_ImGui_CalcCheckboxWidth (neverLabel.c_str ()));
      // The buttons are not in numeric order: default is 0, never is 2 and always is 1. The
      // constants have to be used here instead of the position.
      NARO_ImGui_RadioButton (neverLabel.c_str (), &instant_play, NARO_InstantPlay_Never);
      NARO_ImGui_SetHoverTip (_Tr ("The game is started through the platform client, as usual."));
      NARO_ImGui_SameLineIfFits (NARO_ImGui_CalcCheckboxWidth (alwaysLabel.c_str ()));
      NARO_ImGui_RadioButton (alwaysLabel.c_str (), &instant_play, NARO_InstantPlay_Always);
      NARO_ImGui_SetHoverTip (_Tr ("The game is started directly, without the platform client."));
      ImGui::SameLine ();
      _WarningIcon ();
      NARO_ImGui_SetHoverTip (_Tr ("Warning: This skips the regular platform launch process for the game,\nincluding steps like the cloud saves synchronization that usually occurs."));
    }
    ImGui::EndGroup ();
  }

  NARO_Props_RowLabel (_Tr ("Auto-stop"), _Tr ("This determines how long the service will remain running when launching the game.\nMove the mouse over each option to get more information."));
  ImGui::BeginGroup ();
  if (install_path.empty ())
    _Disabled (_Tr ("Not available for this game."));
  else
  {
    // Read on every draw, so the default label follows a change in the settings while the window
    // is open.
    const int behavior = NARO_RegistrySettings::GetInstance ().iAutoStopBehavior;
    const std::string defLabel    = _Label (AutoStopDefaultLabel (behavior), "###PropsAutoStopDefault");
    const std::string injectLabel = _Label ("On inject", "###PropsAutoStopInject");
    const std::string exitLabel   = _Label ("On exit", "###PropsAutoStopExit");
    const std::string neverLabel  = _Label ("Never", "###PropsAutoStopNever");
    // The buttons write 0 for default, 1 for inject, 2 for exit and 3 for never.
    // AutoStopDefaultLabel reads the parent folder's value with the same numbers, so the two have
    // to change together.
    NARO_ImGui_RadioButton (defLabel.c_str (), &auto_stop, 0);
    NARO_ImGui_SetHoverTip (parent_auto_stop != 0 ? _Tr ("The service will use the behavior set for a parent folder of the game.")
                                                  : _Tr ("The service will use the default behavior configured in the Settings tab."));
    NARO_ImGui_SameLineIfFits (NARO_ImGui_CalcCheckboxWidth (injectLabel.c_str ()));
    NARO_ImGui_RadioButton (injectLabel.c_str (), &auto_stop, 1);
    NARO_ImGui_SetHoverTip (_Tr ("The service will be stopped when Orvane\nsuccessfully injects into a game."));
    NARO_ImGui_SameLineIfFits (NARO_ImGui_CalcCheckboxWidth (exitLabel.c_str ()));
    NARO_ImGui_RadioButton (exitLabel.c_str (), &auto_stop, 2);
    NARO_ImGui_SetHoverTip (_Tr ("The service will be stopped when Orvane\ndetects that the game is being closed."));
    // The width includes the warning icon and the gap before it, so the button and its icon move
    // to the next line together.
    NARO_ImGui_SameLineIfFits (NARO_ImGui_CalcCheckboxWidth (neverLabel.c_str ()) + style.ItemSpacing.x +
                               ImGui::CalcTextSize (kIconWarning).x);
    // The group turns the button and the icon into one item, so the tip set after EndGroup appears
    // over either of them.
    ImGui::BeginGroup ();
    NARO_ImGui_RadioButton (neverLabel.c_str (), &auto_stop, 3);
    ImGui::SameLine ();
    _WarningIcon ();
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip (_Tr ("Warning: The service will remain even\nafter the game has been closed."));
  }
  ImGui::EndGroup ();
}
