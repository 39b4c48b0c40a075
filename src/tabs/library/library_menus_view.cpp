// The games list's menus that are about no one game: the empty-space menu (filter, add a
// game, sort order, platforms, hidden games, view options, refresh) and the menu of a
// multi-selection (categories and favourites of many games at once, written once).
#include "tabs/library/library_menus.h"
#include "tabs/library/library_menus_items.h"

#include <imgui.h>

#include "stores/NARO/custom_library.h"
#include "tabs/library/library_list.h"
#include "tabs/library/library_search.h"
#include "tabs/library/library_state.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_registry_settings.h"

#include <cstring>
#include <map>
#include <string>

namespace
{
  constexpr const char* kIconClear    = "\xef\x8b\x93";  // U+F2D3
  constexpr const char* kIconAdd      = "\xef\x83\xbe";  // U+F0FE
  constexpr const char* kIconSort     = "\xef\x83\x9c";  // U+F0DC
  constexpr const char* kIconGears    = "\xef\x82\x85";  // U+F085
  constexpr const char* kIconRotate   = "\xef\x8b\xb9";  // U+F2F9
  constexpr const char* kIconCategory = "\xef\x89\x87";  // U+F247
  constexpr const char* kIconCross    = "\xef\x80\x8d";  // U+F00D
  constexpr const char* kIconWarning  = "\xef\x81\xb1";  // U+F071
  constexpr const char* kIconHeart    = "\xef\x80\x84";  // U+F004
  constexpr const char* kIconHeartCrack = "\xef\x9e\xa9";  // U+F7A9

  // Maps 0-255 channels to ImGui's 0-1 floats with full opacity: 200 becomes about 0.784.
  constexpr ImVec4 Rgb (int r, int g, int b) { return ImVec4 (r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
  const ImVec4 kGrey        = Rgb (200, 200, 200);
  const ImVec4 kFavoriteRed = Rgb (245, 66, 66);

  // Size of the new-category field's buffer in bytes, terminator included. 49 bytes of UTF-8 text
  // fit: 49 ASCII letters, but only 16 three-byte characters.
  constexpr size_t kCategoryBytes = 50;

  // Menu labels carry an ID after "###", and ImGui takes the item's identity from that part, not
  // from the visible words in front. Text that is only displayed goes through _Tr instead.
  const char* _Label (const char* label) { return NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, label); }
  const char* _Tr    (const char* text)  { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  // Icon and label share one colour. The colour does not follow the enabled state by itself, so
  // callers that disable an item also pass the disabled text colour.
  bool _Item (const char* label, const char* icon, const ImVec4& color, bool enabled = true)
  {
    return NARO_ImGui_MenuItemWithIcon (label, icon, nullptr, color, color, enabled);
  }

  void _Sort (void)
  {
    // Sorts the collection's list in place and then raises listChanged. Both the sort menu and
    // NARO_Lib_CommitRecords end here, so a new order and a stored change reach the list the same
    // way.
    NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
    collection.SortApps (collection.games);
    NARO_Lib_GetListFocusTarget ().listChanged = true;
  }

  // ---- Sort order -------------------------------------------------------------------------

  void _SortItems (void)
  {
    // The ticks live across frames and are filled from the setting on the first call only. After
    // that, a click below keeps them in step with the setting.
    static bool flags [3] = { };
    static bool read      = false;
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    if (! read)
    {
      read = true;
      // The setting is the index of the label: 0 alphabetical, 1 most played, 2 last played.
      // Another value leaves all three unticked.
      for (int i = 0; i < 3; ++i)
        flags [i] = s.iLibrarySort == i;
    }
    static const char* const labels [3] = { "Alphabetical###SortAlphabetical", "Most played###SortMostPlayed",
                                            "Last played###SortLastPlayed" };
    for (int i = 0; i < 3; ++i)
    {
      // The tick is passed by value, so ImGui only reports the click and changes nothing. The
      // result is kept in a variable because the hover tip must be attached to this item before
      // the next one is drawn.
      const bool clicked = ImGui::MenuItem (_Label (labels [i]), "    ", flags [i]);
      if (i == 1)
        NARO_ImGui_SetHoverTip (_Tr ("Sort by the number of launches of the game through this app."));
      if (! clicked)
        continue;
      // The items behave as radio buttons: clicking index 2 gives false, false, true, and clicking
      // the ticked item leaves it ticked.
      for (int j = 0; j < 3; ++j)
        flags [j] = j == i;
      // Both the value in memory and its stored copy are set before _Sort, because SortApps is
      // handed only the list and no order.
      s.iLibrarySort = i;
      s.regKVLibrarySort.putValue (i);
      _Sort ();
    }
  }

  // ---- Platforms ----------------------------------------------------------------------------

  struct platform_s
  {
    // Shown as it stands unless translated is set. Store names are brands and stay the same in
    // every language.
    const char*                        label;
    bool                               translated;
    // Pointer to the member holding the platform's switch in memory, applied to the settings
    // singleton with .* when it is read or toggled.
    bool NARO_RegistrySettings::*      flag;
    // The stored counterpart of flag. A toggle has to write both, or the choice would hold only
    // while the settings object lives.
    NARO_RegistrySettings::KVBool NARO_RegistrySettings::* value;
  };
  // The order is the menu order, and _PlatformItems relies on it: index 7, the user's own games,
  // gets the separator above it. A new row also needs the array sizes and the loops' 8 changed.
  const platform_s kPlatforms [8] = {
    { "EA",                   false, &NARO_RegistrySettings::bLibraryEA,      &NARO_RegistrySettings::regKVLibraryEA },
    { "Epic",                 false, &NARO_RegistrySettings::bLibraryEpic,    &NARO_RegistrySettings::regKVLibraryEpic },
    { "GOG",                  false, &NARO_RegistrySettings::bLibraryGOG,     &NARO_RegistrySettings::regKVLibraryGOG },
    { "itch.io",              false, &NARO_RegistrySettings::bLibraryItch,    &NARO_RegistrySettings::regKVLibraryItch },
    { "Steam",                false, &NARO_RegistrySettings::bLibrarySteam,   &NARO_RegistrySettings::regKVLibrarySteam },
    { "Ubisoft",              false, &NARO_RegistrySettings::bLibraryUbisoft, &NARO_RegistrySettings::regKVLibraryUbisoft },
    { "Xbox",                 false, &NARO_RegistrySettings::bLibraryXbox,    &NARO_RegistrySettings::regKVLibraryXbox },
    { "Custom###PlatformCustom", true, &NARO_RegistrySettings::bLibraryCustom, &NARO_RegistrySettings::regKVLibraryCustom },
  };

  // Each item shows the value its pointer points at: its own platform flag, or the
  // hidden-games view while that view is on (all eight then show ticked).
  void _PointPlatforms (bool* (&shown) [8])
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    for (int i = 0; i < 8; ++i)
      shown [i] = s.bLibraryShowHidden ? &s.bLibraryShowHidden : &(s.*kPlatforms [i].flag);
  }

  void _PlatformItems (void)
  {
    // Pointers rather than copied values, so a toggled platform shows its new tick without further
    // work. They point into the settings singleton and need renewing only when the hidden-games
    // view is switched, as is done below.
    static bool* shown [8] = { };
    static bool  pointed   = false;
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    if (! pointed)
    {
      pointed = true;
      _PointPlatforms (shown);
    }
    // Keeps the popup open after a click on a plain menu item, so that several platforms can be
    // switched in one visit. It is popped after the last item.
    ImGui::PushItemFlag (ImGuiItemFlags_AutoClosePopups, false);
    for (int i = 0; i < 8; ++i)
    {
      if (i == 7)
        ImGui::Separator ();
      const platform_s& p = kPlatforms [i];
      const char* label = p.translated ? NARO_L10n::GetInstance ().TranslateLabel ("platform", nullptr, p.label) : p.label;
      // While hidden games are shown, the platform items are disabled, so the tick they borrow
      // from that view can never be toggled into a platform's own flag.
      if (ImGui::MenuItem (label, "    ", *shown [i], ! s.bLibraryShowHidden))
      {
        bool& flag = s.*p.flag;
        flag = ! flag;
        (s.*p.value).putValue (flag);
        NARO_RepopulateLibrary = true;
      }
    }
    if (ImGui::MenuItem (_Label ("Hidden games###PlatformHidden"), "    ", s.bLibraryShowHidden))
    {
      // Only the value in memory changes here; there is no putValue as there is for the platforms.
      // The pointers are renewed right after, because every item must now show the other source.
      s.bLibraryShowHidden = ! s.bLibraryShowHidden;
      _PointPlatforms (shown);
      NARO_RepopulateLibrary = true;
    }
    ImGui::PopItemFlag ();
  }

  // The text without a character cut short at its end: a name typed or pasted up to the
  // field's byte limit must not be stored with half a character.
  std::string _WholeCharacters (const char* text)
  {
    std::string s (text);
    // Walks back over UTF-8 continuation bytes (10xxxxxx) until lead - 1 is the index of the last
    // character's first byte. For 61 E2 82, lead goes from 3 to 2 and the first byte is E2.
    size_t lead = s.size ();
    while (lead > 0 && (static_cast<unsigned char> (s [lead - 1]) & 0xC0u) == 0x80u)
      --lead;
    // Covers the empty string, for which s [lead - 1] would be out of range.
    if (lead == 0)
      return s;
    const unsigned char c = static_cast<unsigned char> (s [lead - 1]);
    // The first byte tells how long the character should be: below 0x80 one byte, 110xxxxx two,
    // 1110xxxx three, 11110xxx four. 0 marks a byte that cannot begin a character.
    const size_t want = c < 0x80u ? 1 : (c & 0xE0u) == 0xC0u ? 2 : (c & 0xF0u) == 0xE0u ? 3 : (c & 0xF8u) == 0xF0u ? 4 : 0;
    // Compares the bytes present with the bytes needed. In 61 E2 82 the last character has 2 of
    // its 3 bytes, so the text is cut to "a"; with 61 E2 82 AC it has all 3 and stays whole.
    if (s.size () - (lead - 1) < want || want == 0)
      s.resize (lead - 1);
    return s;
  }

  // ---- Multi-selection --------------------------------------------------------------------

  // True when the whole menu is to close.
  bool _CategoryItems (const std::vector<app_record_s*>& records, size_t favorites)
  {
    // Draws the body of the Category submenu. Records must not be empty: with a count of 0 every
    // category would match n == count and appear ticked. The caller has already left the menu in
    // that case.
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    const int count = static_cast<int> (records.size ());
    if (favorites > 0)
    {
      ImGui::TextDisabled ("%s", _Tr ("Favorited games are always shown under Favorites."));
      ImGui::Separator ();
    }
    // Records with a category of their own, whichever it is. Decides whether the removal submenu
    // is enabled, and is the number in its warning.
    size_t inCategory = 0;
    for (const app_record_s* r : records)
      inCategory += r->metadata.Category.empty () ? 0 : 1;

    // A click is only noted inside the loop and applied after it, so all items of this frame are
    // drawn from the same metadata. The name is copied into choice, which an empty string turns
    // into "no category".
    bool        chosen = false;
    std::string choice;
    for (const NARO_Category& c : s.vCategories)
    {
      // These two are not stored as a category name: Favorites stands for the pin, and Games for
      // an empty category. The text field below treats them the same way.
      if (c.first == NARO_LIB_CATEGORY_FAVORITES || c.first == NARO_LIB_CATEGORY_GAMES)
        continue;
      int n = 0;
      for (const app_record_s* r : records)
        n += r->metadata.Category == c.first ? 1 : 0;
      // A mixed state is shown as a fraction. With 5 games selected and 2 of them in the category,
      // the item reads "2/5" without a tick, and a click puts all 5 in. With 5 of 5 it is ticked
      // without a fraction, and a click takes all 5 out.
      const std::string shortcut = n > 0 && n < count ? std::to_string (n) + "/" + std::to_string (count) : std::string ();
      const bool ticked = n == count;
      // The name is the user's own text: "##" in it must not cut the label.
      const std::string label = c.first + "###Category-" + c.first;
      if (ImGui::MenuItem (label.c_str (), shortcut.empty () ? nullptr : shortcut.c_str (), ticked))
      {
        chosen = true;
        choice = ticked ? std::string () : c.first;
      }
      NARO_ImGui_SetHoverTip (ticked ? _Tr ("Click to remove the selected games from this category.")
                                     : _Tr ("Click to add the selected games to this category."));
    }
    if (chosen)
    {
      // The copy must be taken before the first record changes, since it is what a failed save
      // puts back.
      const naro_lib_metadata_list_t before = NARO_Lib_MetadataOf (records);
      for (app_record_s* r : records)
        r->metadata.Category = choice;
      NARO_Lib_CommitRecords (records, before);
    }

    // The separator closes the list of categories, and is drawn only when there are more entries
    // than the two names skipped above.
    if (s.vCategories.size () > 2)
      ImGui::Separator ();

    bool closeAll = false;
    const bool none = inCategory == 0;
    // Pushed and popped with the same constant, so the pair stays balanced even if a click changes
    // the records in between.
    NARO_ImGui_PushDisableState (none);
    if (NARO_ImGui_BeginMenuEx (_Label ("Remove from category###MultiSelectRemoveCategory"), kIconCross,
                                none ? ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled) : kGrey))
    {
      // Counts the selected games per category, sorted by name by the map. The counts add up to
      // inCategory, for example 2 and 1 under a warning about 3 games.
      std::map<std::string, int> per;
      for (const app_record_s* r : records)
        if (! r->metadata.Category.empty ())
          ++per [r->metadata.Category];
      ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_Warning));
      ImGui::PushTextWrapPos (ImGui::GetCursorPosX () + 300.0f * NARO_ImGui_UIScale);
      ImGui::TextUnformatted (kIconWarning);
      ImGui::SameLine ();
      const std::string warning = NARO_L10n_FormatPlural (
        "{0} selected game will be removed from the category it is in, and shown under Games again:",
        "{0} selected games will be removed from the categories they are in, and shown under Games again:",
        static_cast<int64_t> (inCategory));
      ImGui::TextWrapped ("%s", warning.c_str ());
      ImGui::PopTextWrapPos ();
      ImGui::PopStyleColor ();
      for (const auto& [name, n] : per)
        ImGui::BulletText ("%s (%i)", name.c_str (), n);
      if (favorites > 0)
        ImGui::TextDisabled ("%s", _Tr ("Favorited games stay under Favorites."));
      ImGui::Separator ();
      if (_Item (_Label ("Remove###MultiSelectRemoveCategoryConfirm"), kIconCross, NARO_ImGui_GetStyleColorVec4 (NARO_Failure)))
      {
        const naro_lib_metadata_list_t before = NARO_Lib_MetadataOf (records);
        for (app_record_s* r : records)
          r->metadata.Category.clear ();
        NARO_Lib_CommitRecords (records, before);
        // Reported to the caller, because the popup to close is the parent menu and not this
        // submenu.
        closeAll = true;
      }
      ImGui::EndMenu ();
    }
    NARO_ImGui_PopDisableState (none);

    ImGui::Separator ();
    // One buffer for the life of the program: text typed without Enter is still there when the
    // menu opens again.
    static char buffer [kCategoryBytes] = { };
    ImGui::SetNextItemWidth (150.0f * NARO_ImGui_UIScale);
    const bool entered = ImGui::InputTextWithHint ("###MultiSelectAddNew", _Tr ("New category..."), buffer, sizeof (buffer),
                                                   ImGuiInputTextFlags_EnterReturnsTrue);
    // Renewed in each frame in which the field is being edited, as the flag's name announces a
    // single use.
    if (ImGui::IsItemActive ())
      NARO_Lib_GetSearchState ().suppressOnce = true;
    if (entered)
    {
      // The name is copied out before the buffer is emptied for the next entry. It can be empty
      // after a bare Enter, and then nothing is stored.
      const std::string name = _WholeCharacters (buffer);
      buffer [0] = '\0';
      if (! name.empty ())
      {
        NARO_Lib_AddCategory (name);  // nothing when it is a category already
        const naro_lib_metadata_list_t before = NARO_Lib_MetadataOf (records);
        for (app_record_s* r : records)
        {
          // Pinning leaves the category alone, and an ordinary name leaves the pin alone. Only
          // "Games" resets both, since a pinned or categorised game would not be shown there.
          if (name == NARO_LIB_CATEGORY_FAVORITES)
            r->metadata.Pin = 1;
          else if (name == NARO_LIB_CATEGORY_GAMES)
          {
            r->metadata.Pin = 0;
            r->metadata.Category.clear ();
          }
          else
            r->metadata.Category = name;
        }
        NARO_Lib_CommitRecords (records, before);
      }
    }
    return closeAll;
  }
}

// ---- Shared ------------------------------------------------------------------------------

naro_lib_metadata_list_t NARO_Lib_MetadataOf (const std::vector<app_record_s*>& records)
{
  naro_lib_metadata_list_t out;
  out.reserve (records.size ());
  // Copies by value and in the order of records. NARO_Lib_StoreMetadata matches the two lists by
  // index, so the same list must be passed to both.
  for (const app_record_s* r : records)
    out.push_back (r->metadata);
  return out;
}

bool NARO_Lib_StoreMetadata (const std::vector<app_record_s*>& records, const naro_lib_metadata_list_t& before)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  bool stored = true;
  // Only the last record asks for the file to be written: three records pass false, false, true.
  // The update stands left of && so that it runs even after an earlier one failed; the other way
  // round, the final write would be skipped.
  for (size_t i = 0; i < records.size (); ++i)
    stored = collection.MetaDB_UpdateApp (records [i], i + 1 == records.size ()) && stored;
  if (stored || records.empty ())
    return true;
  // Nothing reached the disk: the records and the database model go back to what the file
  // holds, so a later write of another game does not carry this change along unnoticed.
  for (size_t i = 0; i < records.size () && i < before.size (); ++i)
  {
    // The record goes back first, because the database entry is then updated from it. The false
    // keeps this from trying to write the file again.
    records [i]->metadata = before [i];
    collection.MetaDB_UpdateApp (records [i], false);
  }
  LOG_WARNING << "[Library] The change of " << records.size () << (records.size () == 1 ? " game" : " games")
              << " could not be saved; it was undone";
  NARO_Lib_ToastNotSaved ();
  return false;
}

void NARO_Lib_ToastNotSaved (void)
{
  // The translated text is passed as an argument of "%s", so a percent sign in a translation is
  // not read as a format. The toast stays twice the default time.
  NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, NARO_TOAST_DEFAULT_DISMISS * 2, _Tr ("Could not save"), "%s",
                                   _Tr ("Some of the changes could not be saved.")));
}

bool NARO_Lib_CommitRecords (const std::vector<app_record_s*>& records, const naro_lib_metadata_list_t& before)
{
  if (! NARO_Lib_StoreMetadata (records, before))
    return false;
  // Reached only after a successful save, so a change that was undone neither reorders the list
  // nor marks it as changed.
  _Sort ();
  return true;
}

std::string NARO_L10n_FormatPlural (const char* singular, const char* plural, int64_t n)
{
  const std::string form  = NARO_L10n::GetInstance ().TranslatePlural (nullptr, singular, plural, n);
  const std::string count = std::to_string (n);
  std::string out;
  // Scans the translated form and not the output, so inserted digits are never examined again.
  // Near the end, compare sees fewer than three characters and cannot match. "{0} games selected"
  // with 12 gives "12 games selected".
  for (size_t i = 0; i < form.size ();)
  {
    if (form.compare (i, 3, "{0}") == 0)
    {
      out += count;
      i += 3;
    }
    else
      out += form [i++];
  }
  return out;
}

// ---- Menus -------------------------------------------------------------------------------

void NARO_UI_GameListEmptySpaceMenu (bool filterApplied)
{
  // The request is set elsewhere and turned into OpenPopup here, so that the popup is opened and
  // begun in the same window and ID scope. It is cleared at once, or the popup would be opened
  // anew in every frame.
  NARO_Lib_MenuRequests& requests = NARO_Lib_GetMenuRequests ();
  if (requests.emptySpaceMenu)
  {
    ImGui::OpenPopup ("GameListEmptySpaceMenu");
    requests.emptySpaceMenu = false;
  }
  if (! ImGui::BeginPopup ("GameListEmptySpaceMenu", ImGuiWindowFlags_NoMove))
    return;
  // Makes the keyboard navigation frame invisible inside the menu. Pushed only once the popup is
  // open, and popped before EndPopup.
  ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0, 0, 0, 0));
  if (filterApplied)
  {
    if (_Item (_Label ("Clear filter###EmptySpaceClearFilter"), kIconClear, NARO_ImGui_GetStyleColorVec4 (NARO_Failure)))
      NARO_Lib_ClearFilter ();
    ImGui::Separator ();
  }
  // Only leaves a request; the dialog is not opened from within this popup.
  if (_Item (_Label ("Add game###EmptySpaceAddGame"), kIconAdd, NARO_ImGui_GetStyleColorVec4 (NARO_Success)))
    NARO_AddGameRequest = 1;
  ImGui::Separator ();

  const ImVec4 text = ImGui::GetStyleColorVec4 (ImGuiCol_Text);
  ImGui::PushID ("#LibrarySort");
  if (NARO_ImGui_BeginMenuEx (_Label ("Sort by###EmptySpaceSort"), kIconSort, text))
  {
    _SortItems ();
    ImGui::EndMenu ();
  }
  ImGui::PopID ();
  ImGui::PushID ("#Platforms");
  if (NARO_ImGui_BeginMenuEx (_Label ("Platforms###EmptySpacePlatforms"), kIconGears, text))
  {
    _PlatformItems ();
    ImGui::EndMenu ();
  }
  ImGui::PopID ();
  ImGui::Separator ();
  NARO_UI_LibraryViewOptions ();
  ImGui::Separator ();
  if (_Item (_Label ("Refresh###EmptySpaceRefresh"), kIconRotate, NARO_ImGui_GetStyleColorVec4 (NARO_Info)))
    NARO_RepopulateLibrary = true;
  ImGui::PopStyleColor ();
  ImGui::EndPopup ();
}

void NARO_UI_MultiSelectMenu (void)
{
  NARO_Lib_MultiSelection& multi = NARO_Lib_GetMultiSelection ();
  if (multi.menuRequest)
  {
    ImGui::OpenPopup ("###MultiSelectMenu");
    multi.menuRequest = false;
  }
  if (! ImGui::BeginPopup ("###MultiSelectMenu", ImGuiWindowFlags_NoMove))
    return;
  // Read again in every frame the menu is open, so no record pointer is kept from one frame to the
  // next.
  const std::vector<app_record_s*> records = NARO_Lib_GetSelectedRecords ();
  // The selection can become empty while the menu is open. EndPopup is still due, because
  // BeginPopup returned true.
  if (records.empty ())
  {
    ImGui::CloseCurrentPopup ();
    ImGui::EndPopup ();
    return;
  }
  ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0, 0, 0, 0));
  const size_t count = records.size ();
  const std::string title = NARO_L10n_FormatPlural ("{0} game selected", "{0} games selected", static_cast<int64_t> (count));
  ImGui::TextDisabled ("%s", title.c_str ());
  ImGui::Separator ();

  // Counted before the submenu is drawn. A pin changed in there shows in the two items below from
  // the next frame on.
  size_t favorites = 0;
  for (const app_record_s* r : records)
    favorites += NARO_Lib_IsFavorite (*r) ? 1 : 0;

  bool closeAll = false;
  ImGui::PushID ("###MultiSelectCategories");
  if (NARO_ImGui_BeginMenuEx (_Label ("Category###MultiSelectCategory"), kIconCategory, kGrey))
  {
    // Lets the user click several categories in a row without the menu closing. Removing the
    // categories is the exception, reported through closeAll.
    ImGui::PushItemFlag (ImGuiItemFlags_AutoClosePopups, false);
    closeAll = _CategoryItems (records, favorites);
    ImGui::PopItemFlag ();
    ImGui::EndMenu ();
  }
  ImGui::PopID ();
  // Done after EndMenu, when the current popup is the multi-selection menu itself.
  if (closeAll)
    ImGui::CloseCurrentPopup ();

  ImGui::Separator ();
  const ImVec4 disabled = ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled);
  // With 2 favourites among 5 games both items are enabled; with 0 only Favorite is, with 5 only
  // Unfavorite.
  const bool   canFavorite   = favorites != count;
  const bool   canUnfavorite = favorites != 0;
  // -1 means that neither item was clicked; otherwise it is the pin value given to every selected
  // game, including those that already have it.
  int pin = -1;
  if (_Item (_Label ("Favorite###MultiSelectFavorite"), kIconHeart, canFavorite ? kFavoriteRed : disabled, canFavorite))
    pin = 1;
  if (_Item (_Label ("Unfavorite###MultiSelectUnfavorite"), kIconHeartCrack, canUnfavorite ? kFavoriteRed : disabled, canUnfavorite))
    pin = 0;
  if (pin >= 0)
  {
    const naro_lib_metadata_list_t before = NARO_Lib_MetadataOf (records);
    for (app_record_s* r : records)
      r->metadata.Pin = pin;
    NARO_Lib_CommitRecords (records, before);
  }

  ImGui::Separator ();
  // Comes after everything that uses records. With nothing selected, the check for an empty list
  // closes the menu if it is still open in the next frame.
  if (_Item (_Label ("Clear selection###MultiSelectClear"), kIconClear, NARO_ImGui_GetStyleColorVec4 (NARO_Failure)))
    NARO_Lib_ClearMultiSelection ();
  ImGui::PopStyleColor ();
  ImGui::EndPopup ();
}
