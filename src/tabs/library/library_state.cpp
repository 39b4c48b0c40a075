/*
 * Holds the library tab's shared state and the rules that act on it: which game is selected, what
 * the filter hides, how clicks build a multi-selection, and where a dragged file would land. State
 * lives in function-local statics handed out by reference, while game records come from
 * NARO_GamingCollection and options from NARO_RegistrySettings, where a change is made in memory
 * and then written with putValue. Category, filter and framework checks meet in
 * NARO_Lib_IsSelectableInList, on which the click rules build. Drop zones and fades depend on
 * being called frame after frame, because they compare frame numbers to tell fresh data from
 * stale. Several functions split into a core that takes its inputs as arguments and a thin wrapper
 * that reads them from ImGui and the settings.
 */
#include "library_state.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstring>

#include "utility/naro_imgui/naro_imgui_droptarget.h"
#include "utility/naro_imgui/naro_imgui_filter.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/ov_text.h"

// ---- Selection -----------------------------------------------------------------------------

NARO_Lib_SelectionState& NARO_Lib_GetSelection (void)
{
  static NARO_Lib_SelectionState state;
  return state;
}

// Puts the main selection and the click slot back to their defaults. Each has its own
// defaultToFramework flag, so one can fall back to the framework entry while the other falls back
// to no key. The record pointer and refreshPending are left as they are.
void NARO_Lib_SelectionReset (NARO_Lib_SelectionState& state)
{
  state.key = state.defaultToFramework ? NARO_App_FrameworkKey () : NARO_App_NoKey ();
  state.category.clear ();
  state.folderWatch.reset ();

  auto& slot = state.clickSlot;
  slot.key = slot.defaultToFramework ? NARO_App_FrameworkKey () : NARO_App_NoKey ();
  slot.category.clear ();
  slot.folderWatch.reset ();
}

// The settings hold the two key halves as int, and the casts here and in NARO_Lib_SetLastSelected
// mirror each other, so a key comes back unchanged.
naro_app_key_t NARO_Lib_GetLastSelected (void)
{
  const NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  return { static_cast<uint32_t> (s.iLastSelectedPlatform), static_cast<uint32_t> (s.iLastSelected) };
}

// Changes the settings in memory; nothing is written to the registry at this point.
void NARO_Lib_SetLastSelected (naro_app_key_t key)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iLastSelectedPlatform = static_cast<int> (key.first);
  s.iLastSelected         = static_cast<int> (key.second);
}

// Entries without a record or with id 0 do not count as listed, so a key can be missing here
// although the list has a row for it.
static bool _ListHolds (const app_list_t& list, naro_app_key_t key)
{
  for (const auto& e : list)
    if (e.second && e.second->id != 0 && NARO_App_KeyEquals (NARO_App_GetKey (*e.second), key))
      return true;
  return false;
}

bool NARO_Lib_KeepSelection (const app_list_t& list, naro_app_key_t current, naro_app_key_t lastSelected)
{
  // A current key that is no longer listed is dropped whatever the last selected key says.
  // Otherwise it gives way only when the last selected key names a different game that is listed:
  // with current A and last B, A stays if B is gone and is given up if B is present.
  if (! _ListHolds (list, current))
    return false;
  return NARO_App_KeyEquals (current, lastSelected) || ! _ListHolds (list, lastSelected);
}

// ---- Categories ------------------------------------------------------------------------

std::string NARO_Lib_GetCategoryName (const app_record_s& record)
{
  // A positive pin makes a favorite, and -1 defers to the store's own favorite flag. A pin of 0
  // therefore keeps a store favorite out of Favorites. The favorite test comes first, so a pinned
  // game with its own category is still grouped under Favorites.
  const int32_t pin = record.metadata.Pin;
  if (pin > 0 || (pin == -1 && record.GetStoreFavorite () == 1))
    return NARO_LIB_CATEGORY_FAVORITES;
  if (! record.metadata.Category.empty ())
    return record.metadata.Category;
  return NARO_LIB_CATEGORY_GAMES;
}

bool NARO_Lib_CategoryExists (const std::string& name)
{
  for (const auto& c : NARO_RegistrySettings::GetInstance ().vCategories)
    if (c.first == name)
      return true;
  return false;
}

// Returns false and changes nothing for an empty or already present name. The comparison is exact,
// so names differing in case are two categories.
bool NARO_Lib_AddCategory (const std::string& name)
{
  if (name.empty () || NARO_Lib_CategoryExists (name))
    return false;

  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.vCategories.emplace_back (name, false);
  // Sorting comes before the two lists are built, so that what is stored has the same order as
  // what is in memory.
  s.vCategories = NARO_RegistrySettings_SortCategories (std::move (s.vCategories));

  // Names and states are stored as two parallel lists matched by index, so both must be written
  // together from the same pass.
  std::vector<std::wstring> names, states;
  for (const auto& c : s.vCategories)
  {
    names.push_back (OV_UTF8ToWide (c.first));
    states.push_back (c.second ? L"1" : L"0");
  }
  s.regKVCategories.putValue (names);
  s.regKVCategoriesState.putValue (states);
  return true;
}

// ---- Filter ------------------------------------------------------------------------------

NARO_Lib_FilterState& NARO_Lib_GetFilter (void)
{
  static NARO_Lib_FilterState filter;
  return filter;
}

// Folds A to Z by hand instead of using tolower, which keeps the result independent of the locale
// and leaves the bytes of multi-byte UTF-8 characters untouched.
static inline unsigned char _FoldAscii (unsigned char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char> (c + ('a' - 'A')) : c;
}

// Plain substring search that tries each start position. With text "Half-Life" and filter "LIFE"
// the match is found at i = 5, the last position where four bytes still fit. An empty filter
// matches everything.
bool NARO_Lib_FilterMatches (const std::string& text, const char* filter)
{
  const size_t n = std::strlen (filter);
  if (n == 0)
    return true;
  if (text.size () < n)
    return false;
  for (size_t i = 0; i + n <= text.size (); ++i)
  {
    size_t j = 0;
    while (j < n && _FoldAscii (static_cast<unsigned char> (text [i + j])) == _FoldAscii (static_cast<unsigned char> (filter [j])))
      ++j;
    if (j == n)
      return true;
  }
  return false;
}

// The filtered_out flags on the records have to be reset along with the text, because selection
// reads those flags and not the filter; left set, they would keep games unselectable after the
// filter is gone.
void NARO_Lib_ClearFilter (void)
{
  NARO_Lib_FilterState& f = NARO_Lib_GetFilter ();
  f.editBuffer [0] = '\0';
  f.applied [0]    = '\0';
  for (auto& e : NARO_GamingCollection::GetInstance ().games)
    if (e.second)
      e.second->filtered_out = false;
}

// Works out the answer from the applied text, not from what is being edited, and does not set the
// record's filtered_out flag. One match in the name, the search alias or the category is enough to
// keep the entry.
bool NARO_Lib_IsFilteredOut (const app_list_entry_t& entry)
{
  const NARO_Lib_FilterState& f = NARO_Lib_GetFilter ();
  if (! f.IsApplied ())
    return false;
  if (NARO_Lib_FilterMatches (entry.first, f.applied))
    return false;
  if (entry.second)
  {
    if (NARO_Lib_FilterMatches (entry.second->search_alias, f.applied))
      return false;
    // Compares the category stored on the record, not the result of NARO_Lib_GetCategoryName, so a
    // favorite is not found by typing the built-in name Favorites unless that text matches
    // elsewhere.
    if (NARO_Lib_FilterMatches (entry.second->metadata.Category, f.applied))
      return false;
  }
  return true;
}

// Writes the given list to the registry; vLibraryFilterHistory in memory is not touched.
void NARO_Lib_SaveFilterHistory (const std::vector<std::string>& history)
{
  std::vector<std::wstring> wide;
  for (const auto& h : history)
    wide.push_back (OV_UTF8ToWide (h));
  NARO_RegistrySettings::GetInstance ().regKVLibraryFilterHistory.putValue (wide);
}

// Built on the first call around a pointer to the settings' own vector, so that vector must stay
// in place for as long as the history is used. The callback stores the list it is handed.
NARO_FilterHistory& NARO_Lib_GetFilterHistory (void)
{
  static NARO_FilterHistory history (&NARO_RegistrySettings::GetInstance ().vLibraryFilterHistory,
                                     [] (const std::vector<std::wstring>& list)
                                     { NARO_RegistrySettings::GetInstance ().regKVLibraryFilterHistory.putValue (list); });
  return history;
}

// ---- View options ----------------------------------------------------------------------

bool NARO_Lib_IsGridView (void)
{
  return NARO_RegistrySettings::GetInstance ().iLibraryView == 1;
}

// The chosen flag is set even when the view stays the same, so clicking the already checked item
// also counts as a choice.
void NARO_Lib_SetLibraryView (int view)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iLibraryView       = view;
  s.bLibraryViewChosen = true;
  s.regKVLibraryView.putValue (view);
  s.regKVLibraryViewChosen.putValue (true);
}

bool NARO_Lib_LargeIconsShown (void)
{
  const NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  return s.bTouchInputMode ? true : s.bUILargeIcons;
}

static const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

static const ImVec4 kViewIconTint (1.0f, 0.8117647f, 0.2823529f, 1.0f);

// The checked state goes in by value and ImGui does not flip it; the caller changes the setting
// when this returns true. The pushed color must be popped before returning to keep ImGui's style
// stack balanced.
static bool _ToggleItem (const char* label, bool checked, bool enabled = true)
{
  ImGui::PushStyleColor (ImGuiCol_CheckMark, kViewIconTint);
  const bool clicked = ImGui::MenuItem (label, "    ", checked, enabled);
  ImGui::PopStyleColor ();
  return clicked;
}

void NARO_UI_LibraryViewOptions (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool grid = s.iLibraryView == 1;
  if (_ToggleItem (_Tr ("Cover view"), ! grid))
    NARO_Lib_SetLibraryView (0);
  if (_ToggleItem (_Tr ("Grid view"), grid))
    NARO_Lib_SetLibraryView (1);
  ImGui::Separator ();

  // Reads the setting again instead of using grid, so a switch made by the items above shows or
  // hides the grid options in the same frame.
  if (s.iLibraryView == 1)
  {
    if (_ToggleItem (_Tr ("Show titles"), s.bLibraryGridTitles))
    {
      s.bLibraryGridTitles = ! s.bLibraryGridTitles;
      s.regKVLibraryGridTitles.putValue (s.bLibraryGridTitles);
    }
    if (_ToggleItem (_Tr ("Show platform"), s.bLibraryGridPlatform))
    {
      s.bLibraryGridPlatform = ! s.bLibraryGridPlatform;
      s.regKVLibraryGridPlatform.putValue (s.bLibraryGridPlatform);
    }
    std::string format;
    // Turns "Cover size: {0}" into "Cover size: %d", the form SliderInt expects. Translations can
    // then place the number anywhere.
    NARO_UI_TemplateToPrintf (format, _Tr ("Cover size: {0}"), "%d");
    ImGui::SetNextItemWidth (std::max (ImGui::GetContentRegionAvail ().x, std::floor (180.0f * NARO_ImGui_UIScale)));
    ImGui::SliderInt ("###LibraryGridSize", &s.iLibraryGridSize, 80, 480, format.c_str (), ImGuiSliderFlags_AlwaysClamp);
    // The slider changes the size live while it is dragged; the registry is written once, when the
    // edit ends.
    if (ImGui::IsItemDeactivatedAfterEdit ())
      s.regKVLibraryGridSize.putValue (s.iLibraryGridSize);
    ImGui::Separator ();
  }

  if (_ToggleItem (_Tr ("Show icons"), s.bLibraryShowIcons))
  {
    s.bLibraryShowIcons = ! s.bLibraryShowIcons;
    s.regKVLibraryShowIcons.putValue (s.bLibraryShowIcons);
  }
  ImGui::BeginDisabled (! s.bLibraryShowIcons);
  NARO_UI_LibraryListOptions ();
  ImGui::EndDisabled ();
}

void NARO_UI_LibraryListOptions (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool touch = s.bTouchInputMode;
  // In touch mode the item shows as checked but disabled, and the user's own bUILargeIcons value
  // stays as it was for when touch mode ends.
  if (_ToggleItem (_Tr ("Large icons"), NARO_Lib_LargeIconsShown (), ! touch) && ! touch)
  {
    s.bUILargeIcons = ! s.bUILargeIcons;
    s.regKVUILargeIcons.putValue (s.bUILargeIcons);
  }
  // ImGui reports a disabled item as not hovered unless this flag is given, and the tooltip is
  // needed exactly when the item is disabled.
  if (touch && ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip ("%s", _Tr ("Currently enforced by touch input mode."));
}

// Converts a {0} template into a printf format. The first {0} becomes format, doubled braces
// become single ones, and a percent sign is doubled so printf prints it as text. With "%d", the
// template "50% {0} {{x}}" gives "50%% %d {x}". A later {0} is copied as it is, and a null
// template gives an empty string. Since out is cleared first, templ must not point into it.
std::string& NARO_UI_TemplateToPrintf (std::string& out, const char* templ, const char* format)
{
  out.clear ();
  bool replaced = false;
  for (const char* p = templ; p != nullptr && *p != '\0'; ++p)
  {
    if (*p == '%')
      out += "%%";
    else if (! replaced && p [0] == '{' && p [1] == '0' && p [2] == '}')
    {
      out += format;
      replaced = true;
      // Skips two characters here and the third through the loop's own increment.
      p += 2;
    }
    else if ((p [0] == '{' && p [1] == '{') || (p [0] == '}' && p [1] == '}'))
    {
      out += *p;
      ++p;
    }
    else
      out += *p;
  }
  return out;
}

// ---- Multi-selection -------------------------------------------------------------------------

bool NARO_Lib_MultiSelection::Contains (naro_app_key_t key) const
{
  for (const auto& k : keys)
    if (NARO_App_KeyEquals (k, key))
      return true;
  return false;
}

NARO_Lib_MultiSelection& NARO_Lib_GetMultiSelection (void)
{
  static NARO_Lib_MultiSelection multi;
  return multi;
}

NARO_Lib_ListFocusTarget& NARO_Lib_GetListFocusTarget (void)
{
  static NARO_Lib_ListFocusTarget target;
  return target;
}

void NARO_Lib_ClearMultiSelection (void)
{
  NARO_Lib_GetMultiSelection ().keys.clear ();
}

bool NARO_Lib_IsMultiSelectModifierDown (void)
{
  const ImGuiIO& io = ImGui::GetIO ();
  return io.KeyCtrl || io.KeyShift;
}

// The id, filter and framework checks come first. A category found in the settings then decides
// through its stored flag, and one that is not listed there counts as selectable. Null is
// accepted, which callers rely on when a lookup finds no record.
bool NARO_Lib_IsSelectableInList (const app_record_s* record)
{
  if (record == nullptr || record->id == 0 || record->filtered_out || record->IsFrameworkEntry ())
    return false;
  const std::string category = NARO_Lib_GetCategoryName (*record);
  for (const auto& c : NARO_RegistrySettings::GetInstance ().vCategories)
    if (c.first == category)
      return c.second;
  return true;
}

// Returns true only when a Ctrl click took the clicked game out of the selection. A plain click,
// or one on an unselectable game, empties the selection and moves the anchor to that record.
bool NARO_Lib_HandleMultiSelectClickEx (const app_record_s* record, bool ctrl, bool shift)
{
  NARO_Lib_MultiSelection& multi = NARO_Lib_GetMultiSelection ();
  if ((! ctrl && ! shift) || ! NARO_Lib_IsSelectableInList (record))
  {
    multi.keys.clear ();
    if (record != nullptr)
      multi.anchor = NARO_App_GetKey (*record);
    return false;
  }

  const naro_app_key_t clicked = NARO_App_GetKey (*record);
  NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();

  if (shift)
  {
    // Without an anchor from an earlier click, the range starts at the game selected in the tab.
    // Shift clicks do not move the anchor, so a second one stretches or shrinks the range from the
    // same start.
    const naro_app_key_t anchor = NARO_App_KeyEquals (multi.anchor, NARO_App_NoKey ()) ? sel.key : multi.anchor;
    // Shift alone replaces the selection, while Ctrl with Shift adds the range to it.
    if (! ctrl)
      multi.keys.clear ();
    // Positions are counted over selectable games only, so hidden or filtered games between the
    // two ends are not picked up.
    std::vector<naro_app_key_t> order;
    int clickedAt = -1, anchorAt = -1;
    for (const auto& e : NARO_GamingCollection::GetInstance ().games)
    {
      if (! NARO_Lib_IsSelectableInList (e.second.get ()))
        continue;
      const naro_app_key_t k = NARO_App_GetKey (*e.second);
      if (NARO_App_KeyEquals (k, clicked)) clickedAt = static_cast<int> (order.size ());
      if (NARO_App_KeyEquals (k, anchor))  anchorAt  = static_cast<int> (order.size ());
      order.push_back (k);
    }
    if (clickedAt < 0)
      return false;
    // An anchor that has been filtered out or removed reduces the range to the clicked game.
    if (anchorAt < 0)
      anchorAt = clickedAt;
    // The anchor may lie on either side of the click: anchor at 5 and click at 2 select positions
    // 2 to 5, four games.
    const int lo = std::min (clickedAt, anchorAt), hi = std::max (clickedAt, anchorAt);
    for (int i = lo; i <= hi; ++i)
      if (! multi.Contains (order [static_cast<size_t> (i)]))
        multi.keys.push_back (order [static_cast<size_t> (i)]);
    return false;
  }

  // Ctrl alone.
  if (multi.keys.empty () && ! NARO_App_KeyEquals (sel.key, clicked))
  {
    // The first Ctrl click on another game also takes in the one already selected: with A
    // selected, Ctrl-clicking B gives A and B. If A's record is missing or not selectable, only B
    // is added.
    app_record_s* current = NARO_GamingCollection::GetInstance ().FindRecordByKey (
      { static_cast<int32_t> (sel.key.first), static_cast<int32_t> (sel.key.second) });
    if (NARO_Lib_IsSelectableInList (current))
      multi.keys.push_back (sel.key);
  }
  multi.anchor = clicked;
  for (auto it = multi.keys.begin (); it != multi.keys.end (); ++it)
    if (NARO_App_KeyEquals (*it, clicked))
    {
      // Erasing invalidates the iterator, so the loop has to be left at once.
      multi.keys.erase (it);
      return true;
    }
  multi.keys.push_back (clicked);
  return false;
}

bool NARO_Lib_HandleMultiSelectClick (const app_record_s* record)
{
  const ImGuiIO& io = ImGui::GetIO ();
  return NARO_Lib_HandleMultiSelectClickEx (record, io.KeyCtrl, io.KeyShift);
}

// Follows the order of the collection, not the order of the clicks. Keys whose game is filtered
// out stay in the selection but are skipped here, so the result can be shorter than keys. The
// pointers belong to the collection.
std::vector<app_record_s*> NARO_Lib_GetSelectedRecords (void)
{
  std::vector<app_record_s*> out;
  const NARO_Lib_MultiSelection& multi = NARO_Lib_GetMultiSelection ();
  if (multi.keys.empty ())
    return out;
  for (const auto& e : NARO_GamingCollection::GetInstance ().games)
    if (e.second && e.second->id != 0 && ! e.second->filtered_out && multi.Contains (NARO_App_GetKey (*e.second)))
      out.push_back (e.second.get ());
  return out;
}

// Returns true when the click falls inside a selection of two or more games, and requests the
// shared menu through menuRequest. The count is taken from the resolved records, so a selection
// with one game left visible is dropped and handled as a single click.
bool NARO_Lib_HandleContextClick (const app_record_s* record)
{
  NARO_Lib_MultiSelection& multi = NARO_Lib_GetMultiSelection ();
  if (record != nullptr && multi.Contains (NARO_App_GetKey (*record)) && NARO_Lib_GetSelectedRecords ().size () >= 2)
  {
    if (! multi.menuRequest)
      multi.menuRequest = true;
    return true;
  }
  multi.keys.clear ();
  if (record != nullptr)
    multi.anchor = NARO_App_GetKey (*record);
  return false;
}

// ---- Drop zones --------------------------------------------------------------------------

namespace
{
  struct drop_zones_s
  {
    std::vector<NARO_Lib_DropZone> current, previous;
    // Starts at -1 so that the first real frame number is seen as a new frame.
    int frame = -1;
  };
  drop_zones_s& _Zones (void)
  {
    static drop_zones_s zones;
    return zones;
  }
}

bool NARO_Lib_RegisterDropZoneEx (int frame, ImVec2 min, ImVec2 max, naro_app_key_t key, ImVec4 clip,
                                  bool dragOver, ImVec2 dragPos)
{
  drop_zones_s& z = _Zones ();
  // Rolls the lists over at the first call of a new frame. Zones from frame 10 move to previous
  // when frame 11 begins, but if the next call comes in frame 13 they are too old and are
  // discarded.
  if (z.frame != frame)
  {
    // The zones of the frame before stay resolvable for one more frame.
    z.previous = (z.frame == frame - 1) ? std::move (z.current) : std::vector<NARO_Lib_DropZone> ();
    // A moved-from vector has no guaranteed contents, and in the other case the old zones are
    // still in it, so it is cleared either way.
    z.current.clear ();
    z.frame = frame;
  }
  // The clip holds its minimum in x and y and its maximum in z and w. A row from y 90 to 130 under
  // a clip starting at 100 becomes a zone from 100 to 130, so its hidden part takes no drops.
  const ImVec2 a (std::max (min.x, clip.x), std::max (min.y, clip.y));
  const ImVec2 b (std::min (max.x, clip.z), std::min (max.y, clip.w));
  if (a.x >= b.x || a.y >= b.y)
    return false;
  z.current.push_back ({ a, b, key });
  // The upper edges are excluded, so a point on the border of two touching zones belongs to just
  // one of them.
  return dragOver && dragPos.x >= a.x && dragPos.y >= a.y && dragPos.x < b.x && dragPos.y < b.y;
}

// Converts the drag point from screen to client coordinates; without a window handle it is
// returned unconverted.
static ImVec2 _DragPosition (void)
{
  POINT p { NARO_DragDrop_Point.x, NARO_DragDrop_Point.y };
  if (NARO_ImGui_hWnd != nullptr)
    ScreenToClient (NARO_ImGui_hWnd, &p);
  return ImVec2 (static_cast<float> (p.x), static_cast<float> (p.y));
}

static bool _ShellDragOver (void)
{
  return NARO_DragDrop_Active && NARO_DragDrop_IsNonProgram;
}

bool NARO_Lib_RegisterDropZone (ImVec2 min, ImVec2 max, naro_app_key_t key)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  // With no clip rectangle pushed, an unbounded one leaves the zone at its full size.
  const ImVec4 clip = window->DrawList->_ClipRectStack.empty () ? ImVec4 (-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX)
                                                                 : window->DrawList->_ClipRectStack.back ();
  return NARO_Lib_RegisterDropZoneEx (ImGui::GetFrameCount (), min, max, key, clip, _ShellDragOver (), _DragPosition ());
}

// Once the frame has registered zones, those are searched first and the previous frame's after
// them, which covers rows not drawn yet. Before the frame's first registration, current still
// holds the previous frame's zones. Anything older gives no key.
naro_app_key_t NARO_Lib_FindDropZone (int frame, ImVec2 point)
{
  drop_zones_s& z = _Zones ();
  auto find = [&] (const std::vector<NARO_Lib_DropZone>& zones) -> const NARO_Lib_DropZone*
  {
    for (const auto& d : zones)
      if (point.x >= d.min.x && point.y >= d.min.y && point.x < d.max.x && point.y < d.max.y)
        return &d;
    return nullptr;
  };
  if (z.frame == frame)
  {
    if (const auto* d = find (z.current))  return d->key;
    if (const auto* d = find (z.previous)) return d->key;
  }
  else if (z.frame == frame - 1)
  {
    if (const auto* d = find (z.current)) return d->key;
  }
  return NARO_App_NoKey ();
}

void NARO_Lib_DrawDropHighlight (ImVec2 min, ImVec2 max, float rounding)
{
  const float t = std::max (3.0f, std::floor (3.0f * NARO_ImGui_UIScale));
  ImDrawList* dl = ImGui::GetWindowDrawList ();
  dl->AddRectFilled (min, max, IM_COL32 (255, 255, 255, 50), rounding);
  // ImGui centers the stroke on the path, so moving it out by half the thickness puts the border's
  // inner edge on the rectangle and leaves the content uncovered. At scale 1 that is 3 pixels
  // thick and 1.5 outward.
  const float h = t * 0.5f;
  dl->AddRect (ImVec2 (min.x - h, min.y - h), ImVec2 (max.x + h, max.y + h),
               NARO_ImGui_GetColorU32 (NARO_Info), rounding, 0, t);
}

// ---- Scrolling while a file is dragged ---------------------------------------------------

float NARO_Lib_AutoScrollZone (float scale, float innerHeight)
{
  // The cap of a quarter of the height leaves at least half the list free of scrolling: at scale 1
  // a list 100 pixels high gets zones of 25, not 48.
  return std::min (std::floor (48.0f * scale), 0.25f * innerHeight);
}

// The factor grows linearly toward the edge. With top 0, bottom 400 and zone 48, y = 12 gives
// -0.75 and y = 388 gives 0.75. A zone of zero or less returns early, before the divisions.
float NARO_Lib_AutoScrollFactor (float y, float top, float bottom, float zone)
{
  if (zone <= 0.0f)
    return 0.0f;
  if (y < top + zone)
    return (y - top) / zone - 1.0f;
  if (y > bottom - zone)
    return 1.0f - (bottom - y) / zone;
  return 0.0f;
}

float NARO_Lib_AutoScrollStep (float factor, float scale, float deltaTime)
{
  if (factor == 0.0f)
    return 0.0f;
  // Full speed is 1200 pixels a second times the scale, and the floor of 0.2 keeps scrolling
  // noticeable at the zone's inner border. A factor of 0.1 at scale 1 and 16 ms gives 0.2 * 1200 *
  // 0.016 = 3.84 pixels.
  const float speed = std::max (std::fabs (factor), 0.2f) * scale * 1200.0f * (factor < 0.0f ? -1.0f : 1.0f);
  // Capping the time at 50 ms keeps a slow frame from making the list jump; at scale 1 and factor
  // 1 the step is at most 60 pixels.
  return speed * std::clamp (deltaTime, 0.0f, 0.05f);
}

// Must be called between Begin and End of the window that scrolls, because it reads and sets the
// current window's scroll position.
void NARO_Lib_AutoScrollWhileDragging (void)
{
  if (! _ShellDragOver ())
    return;
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  const ImRect inner = window->InnerRect;
  const ImVec2 pos = _DragPosition ();
  if (! inner.Contains (pos))
    return;
  const float zone   = NARO_Lib_AutoScrollZone (NARO_ImGui_UIScale, inner.GetHeight ());
  const float factor = NARO_Lib_AutoScrollFactor (pos.y, inner.Min.y, inner.Max.y, zone);
  if (factor == 0.0f || zone <= 0.0f)
    return;
  const float step   = NARO_Lib_AutoScrollStep (factor, NARO_ImGui_UIScale, ImGui::GetIO ().DeltaTime);
  const float scroll = std::clamp (ImGui::GetScrollY () + step, 0.0f, ImGui::GetScrollMaxY ());
  if (scroll != ImGui::GetScrollY ())
  {
    ImGui::SetScrollY (scroll);
    // Requests another frame so scrolling goes on while the pointer rests, without lowering a
    // larger count. At the end of the range the scroll no longer changes, and no more frames are
    // requested here.
    NARO_FramesToRender = std::max (NARO_FramesToRender, 1);
  }
}

// ---- Fades -------------------------------------------------------------------------------

float NARO_Lib_FadeIn::GetAlphaAt (int frame, bool fadeCovers)
{
  // Asking again in the same or the next frame keeps the fade going; any gap restarts it from 0.
  // The initial lastFrame of -10 makes the first call count as a gap.
  if (frame != lastFrame && frame != lastFrame + 1)
    alpha = 0.0f;
  lastFrame = frame;
  // With fading off the caller gets full opacity, but lastFrame and alpha are still tracked. Alpha
  // rises only through Step, by 0.05 a call, so a full fade takes about 20 steps.
  return fadeCovers ? alpha : 1.0f;
}

float NARO_Lib_FadeIn::GetAlpha (void)
{
  return GetAlphaAt (ImGui::GetFrameCount (), NARO_RegistrySettings::GetInstance ().bFadeCovers);
}

NARO_Lib_FadeIn& NARO_Lib_GetFadeIn (int which)
{
  static NARO_Lib_FadeIn fades [2];
  // Any value other than 0 selects the second fade, so the index stays inside the array.
  return fades [which == 0 ? 0 : 1];
}
