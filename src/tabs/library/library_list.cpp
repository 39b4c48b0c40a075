/*
 * Draws the library tab and does the work that belongs to each of its frames.
 * NARO_UI_Tab_DrawLibrary polls the stores, swaps in newly scanned games, resolves the selection,
 * draws cover or grid, filter row, list and details, and then serves the menus, launches, drops
 * and reloads that drawing asked for. The list gathers the rows of one open category at a time and
 * draws them through a clipper. The selection lives as a key, and its record pointer is looked up
 * anew because a swap frees the records. Many steps communicate through flags read later in the
 * frame or in the next one, so their order matters.
 */
#include "library_list.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "stores/EA/ea_library.h"
#include "stores/Epic/epic_library.h"
#include "stores/GOG/gog_library.h"
#include "stores/Steam/steam_library.h"
#include "stores/Ubisoft/ubisoft_library.h"
#include "stores/Xbox/xbox_library.h"
#include "stores/itch/itch_library.h"
#include "tabs/library/library_cover.h"
#include "tabs/library/library_launch.h"
#include "tabs/library/library_drop.h"
#include "tabs/library/library_menus.h"
#include "tabs/library/library_menus_items.h"
#include "tabs/library/library_panes.h"
#include "tabs/library/library_search.h"
#include "tabs/library/library_state.h"
#include "tabs/library/library_textures.h"
#include "tabs/library/library_workers.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_library_worker.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_droptarget.h"
#include "utility/naro_imgui/naro_imgui_filter.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_clock.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

bool     NARO_LibraryFrameRequest = false;
bool     NARO_LibrarySearchHint   = false;
// Raised by the store polls and kept until the frame can act on it, which is when no icon worker
// runs and no refresh is under way.
bool     NARO_RepopulateLibrary   = false;
HANDLE   NARO_SteamRestartHandle  = nullptr;
int      NARO_LibraryPopupRequest      = 0;
int      NARO_LibraryRemoveGameRequest = 0;
bool     NARO_LibraryListShown         = false;
// The id of a custom game that is to become the last selected one; 0 means none. The frame
// consumes it near its end.
uint32_t SelectNewNAROGame             = 0;
std::atomic<uint8_t>  NARO_Library_RefreshPaused { 0 };

static const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

#define NARO_LIB_ICON_MAGNIFIER "\xef\x80\x82"  // U+F002
#define NARO_LIB_ICON_CROSS     "\xef\x80\x8d"  // U+F00D
#define NARO_LIB_ICON_FILTER    "\xef\x82\xb0"  // U+F0B0
static const char* _TrCategory (const char* text) { return NARO_L10n::GetInstance ().Translate ("category", text); }

NARO_Lib_FrameState& NARO_Lib_GetFrameState (void)
{
  static NARO_Lib_FrameState state;
  return state;
}

// ---- Layout ------------------------------------------------------------------------------

NARO_Lib_Layout NARO_Lib_ComputeLayout (float W, float H, float s, bool borders, float smallHeight)
{
  // Works from its arguments alone, which lets the frame keep the result until one of them
  // changes. W and H are the space available in pixels, s is the UI scale.
  NARO_Lib_Layout l;
  const ImVec2 tile (220.0f * s, 330.0f * s);
  l.horizon       = W > 600.0f * s && H < 330.0f * s;
  // The frame passes 720 * s as smallHeight. As horizon already needs H below 330 * s, the two
  // flags are then equal.
  l.smallCover    = l.horizon && H <= smallHeight;
  // Can be true just above scale 1. With s = 1.5 and H = 400 the smaller of 495 and 400 is 400, so
  // it is true; with s = 1 the minimum cannot exceed 330.
  l.tallAndScaled = std::min (330.0f * s, H) > 330.0f;
  l.tallTiles     = tile.y > 330.0f;

  l.columnWidth  = std::floor (376.0f * s);
  l.columnHeight = ! l.horizon ? std::floor (620.0f * s) : std::floor ((borders ? 334.0f : 332.0f) * s);
  if (! l.horizon)
    l.detailsSize = ImVec2 (std::floor (376.0f * s), std::floor (215.0f * s));
  else if (borders)
    l.detailsSize = ImVec2 (std::floor (376.0f * s + 2.0f * s), std::floor (332.0f * s));
  else
    l.detailsSize = ImVec2 (std::floor (376.0f * s), std::floor (330.0f * s));
  // Taken from the narrow column, before that is widened to W below, so the value has a meaning
  // just while areaShown is true.
  l.areaSize = ImVec2 (W - l.columnWidth, H);

  l.verticalDetails = ! l.horizon && H >= 330.0f * s;
  // Three quarters of a tile must fit beside the column: at scale 1 that is 165 + 376, so W has to
  // exceed 541. A window both narrow and lower than 330 gets neither the area nor the details.
  l.areaShown = 0.75f * tile.x + l.columnWidth < W && (l.horizon || l.verticalDetails);
  if (! l.areaShown)
  {
    l.columnWidth   = W;
    l.detailsSize.x = W;
  }
  // Below 825 * s the details shrink in proportion, down to a fixed minimum. At scale 1, H = 700
  // gives 700 / 825 * 215, about 182, while H = 500 would give 130 and is held at 153.
  if (l.horizon)
    l.detailsSize.y = H;
  else if (H <= 825.0f * s)
    l.detailsSize.y = std::max (H / (825.0f * s) * l.detailsSize.y, std::floor (153.75757f * s));
  // The list pane gets what the details leave: about 518 of a height of 700 at scale 1.
  l.paneSize = l.verticalDetails ? ImVec2 (l.columnWidth, H - l.detailsSize.y) : ImVec2 (l.columnWidth, H);
  return l;
}

// ---- Animations --------------------------------------------------------------------------

bool NARO_Lib_StepAnimations (NARO_Lib_FrameState& f, uint32_t now, bool coverHovered)
{
  const NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  bool unfinished = false;
  // Limits steps to one per 16 ms however fast frames come. The unsigned difference survives a
  // wrap of the clock.
  const bool due = now - f.lastAnimStep >= 16;
  // The sign of delta picks the end that value moves to. An animation short of its end counts as
  // unfinished even when no step is due, so the caller keeps asking for frames until it gets
  // there.
  auto step = [&] (float& value, float delta, float lo, float hi, bool active)
  {
    if (! active)
      return;
    const float target = delta > 0 ? hi : lo;
    // The exact comparison is sound because the clamp below lands precisely on lo or hi.
    if (value == target)
      return;
    unfinished = true;
    if (due)
      value = std::clamp (value + delta, lo, hi);
  };

  if (s.bFadeCovers)
  {
    // From 0 to 1 in steps of 0.05 is 20 steps, so a fade takes at least about 320 ms.
    step (art.coverAlpha, 0.05f, 0.0f, 1.0f, art.pCoverSRV != nullptr);
    step (art.prevCoverAlpha, -0.05f, 0.0f, 1.0f, art.pPrevCoverSRV != nullptr);
    const NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
    const bool special = sel.record != nullptr && NARO_App_IsBuiltInEntry (sel.record);
    step (art.builtInCoverAlpha, special ? 0.05f : -0.05f, 0.0f, 1.0f, true);
    step (f.detailsAlpha, 0.05f, 0.0f, 1.0f, true);
    for (int i = 0; i < 2; ++i)
    {
      NARO_Lib_FadeIn& fade = NARO_Lib_GetFadeIn (i);
      // A fade that was not used in this frame is left alone; otherwise one whose text is no
      // longer drawn would keep the frames coming.
      if (fade.lastFrame == ImGui::GetFrameCount ())
        step (fade.alpha, 0.05f, 0.0f, 1.0f, true);
    }
  }
  // Hovering brightens the cover from 0.75 to 1 in 25 steps of 0.01. With other settings dimAlpha
  // stays at what the frame gave it.
  if (s.iDimCovers == 2)
    step (f.dimAlpha, coverHovered ? 0.01f : -0.01f, 0.75f, 1.0f, true);

  // Stamped just when something moved, so the first step after an idle period comes without delay.
  if (due && unfinished)
    f.lastAnimStep = now;
  return unfinished;
}

// ---- The list view -----------------------------------------------------------------------

namespace
{
  struct list_view_s
  {
    // Pointers into the collection, valid just until _Flush draws and clears them; a swap in a
    // later frame would leave them dangling.
    std::vector<app_record_s*> rows;
    int      frame          = -1;
    int      expandFrame    = -10;
    bool     expandAll      = false;
    bool     expandRequested = false;
    int      headerMenu     = 0;   // 0 closed, 1 opening, 2 open
    bool     headerMenuSeen = false;
    // The time of the click that may become a double click; 0 means there is none.
    uint32_t clickTime      = 0;
    float    iconSize       = 24.0f;
    bool     showIcons      = true;
    float    rowHeight      = 24.0f;
    // Starts at a scale that does not occur, so the first selected row drawn scrolls itself into
    // view.
    float    lastScale      = 0.0f;
    bool     lastHorizon    = false;
  };
  list_view_s& _List (void)
  {
    static list_view_s view;
    return view;
  }
}

NARO_Lib_DoubleClick NARO_Lib_DoubleClickRule (bool doubleClicked, bool leftClicked, uint32_t clickTime,
                                               bool slotHoldsSelection, uint32_t now)
{
  // Tested before the plain click, because ImGui reports the second press of a double click as a
  // click too. The stored click must belong to the current selection, so two quick clicks that
  // began on another game do not launch this one.
  if (doubleClicked && clickTime != 0 && slotHoldsSelection)
    return NARO_DoubleClick_Launch;
  if (leftClicked)
    return NARO_DoubleClick_Store;
  // A lone click is good for 500 ms: one stored at 1000 is forgotten once the clock has passed
  // 1500.
  if (clickTime != 0 && NARO_ClockPassed (now, clickTime + 500))
    return NARO_DoubleClick_Forget;
  return NARO_DoubleClick_None;
}

bool NARO_Lib_CanDoubleClickLaunch (const app_record_s* selected, bool modifierDown)
{
  // With the modifier held a click belongs to the multi-selection, so it must not start a game. A
  // running game or one blocked by an update is refused here as well.
  return selected != nullptr && selected->id != NARO_FrameworkSteamAppId && selected->status.running == 0 &&
         ! selected->IsBlockedByUpdate () && ! modifierDown;
}

bool NARO_UI_LibraryCategoryHeader (const std::string& name, int index, bool startOpen)
{
  NARO_RegistrySettings&    settings = NARO_RegistrySettings::GetInstance ();
  NARO_Lib_SelectionState&  sel      = NARO_Lib_GetSelection ();
  NARO_Lib_ListFocusTarget& target   = NARO_Lib_GetListFocusTarget ();
  list_view_s& view = _List ();

  // A category opens by itself when it holds the selection after a list change or the row that is
  // to get the focus; in a closed category that row would not be drawn and could not answer.
  const bool forced = (target.listChanged && sel.category == name) || target.category == name;
  NARO_Category* state = nullptr;
  for (auto& c : settings.vCategories)
    if (c.first == name)
      state = &c;
  if (state != nullptr)
  {
    // Written to the stored state as well, so the category stays open in the frames after the
    // forced one.
    if (forced)
      state->second = true;
    ImGui::SetNextItemOpen (state->second, ImGuiCond_Always);
  }
  else if (forced)
    ImGui::SetNextItemOpen (true, ImGuiCond_Always);

  ImVec4 header = ImGui::GetStyleColorVec4 (ImGuiCol_Header);
  header.x *= 0.7f; header.y *= 0.7f; header.z *= 0.7f;
  ImGui::PushStyleColor (ImGuiCol_Header, header);
  ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled));
  // Just the two built-in names are translated; a user's category is shown as typed. The id after
  // "###" uses the untranslated name, so it does not change with the language.
  const bool builtIn = name == NARO_LIB_CATEGORY_FAVORITES || name == NARO_LIB_CATEGORY_GAMES;
  const std::string label = std::string (builtIn ? _TrCategory (name.c_str ()) : name.c_str ()) + "###Category-" + name;
  const bool open = ImGui::CollapsingHeader (label.c_str (), ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_NoTreePushOnOpen |
                                                             (startOpen ? ImGuiTreeNodeFlags_DefaultOpen : 0));
  ImGui::PopStyleColor (2);
  // Read back after drawing, which is how the user's click on the header reaches the stored state.
  if (state != nullptr)
    state->second = open;

  const std::string popup = "###Popup-" + std::to_string (index);
  // Not opened over another popup, nor while the menu of a different header is still up.
  if (ImGui::IsItemHovered () && ImGui::IsMouseClicked (ImGuiMouseButton_Right) && view.headerMenu == 0 &&
      ! ImGui::IsPopupOpen ("", ImGuiPopupFlags_AnyPopupId))
  {
    ImGui::OpenPopup (popup.c_str ());
    view.headerMenu = 1;
  }
  if (ImGui::BeginPopup (popup.c_str ()))
  {
    view.headerMenu     = 2;
    view.headerMenuSeen = true;
    const std::string idx = std::to_string (index);
    if (! builtIn)
    {
      NARO_Lib_CategoryRequest_s& c = NARO_Lib_CategoryRequest;
      if (ImGui::MenuItem ((std::string (_Tr ("Rename")) + "###PopupRename-" + idx).c_str ()))
      {
        // Reset first, so a rename does not carry over the remove flag of an earlier request, or
        // the other way round.
        c = NARO_Lib_CategoryRequest_s ();
        c.oldName = name; c.open = true; c.askName = true;
        ImGui::CloseCurrentPopup ();
      }
      if (ImGui::MenuItem ((std::string (_Tr ("Remove")) + "###PopupRemove-" + idx).c_str ()))
      {
        c = NARO_Lib_CategoryRequest_s ();
        c.oldName = name; c.open = true; c.remove = true;
        ImGui::CloseCurrentPopup ();
      }
      ImGui::Separator ();
    }
    if (ImGui::MenuItem ((std::string (_Tr ("Expand all")) + "###PopupExpand-" + idx).c_str ()))
    {
      // Just noted here. The headers still to be drawn would write their own state over it, so
      // NARO_UI_LibraryList applies it after the last one.
      view.expandFrame = ImGui::GetFrameCount (); view.expandAll = true; view.expandRequested = true;
    }
    if (ImGui::MenuItem ((std::string (_Tr ("Collapse all")) + "###PopupCollapse-" + idx).c_str ()))
    {
      view.expandFrame = ImGui::GetFrameCount (); view.expandAll = false; view.expandRequested = true;
    }
    if (ImGui::MenuItem ((std::string (_Tr ("Remember collapsible state")) + "###PopupRememberState").c_str (),
                         nullptr, settings.bRememberCategoryState))
    {
      settings.bRememberCategoryState = ! settings.bRememberCategoryState;
      settings.regKVRememberCategoryState.putValue (settings.bRememberCategoryState);
    }
    ImGui::EndPopup ();
  }
  return open;
}

bool NARO_UI_LibraryRowClick (app_record_s* record, bool icon)
{
  // Looks at the ImGui item submitted last, so it has to be called straight after the icon or the
  // row, before another item follows.
  ImGuiContext& g = *ImGui::GetCurrentContext ();
  const ImGuiID id = ImGui::GetItemID ();
  const bool focused = g.NavId == id && id != 0;
  bool longPress = false;
  if (focused)
    for (ImGuiKey k : { ImGuiKey_Enter, ImGuiKey_GamepadFaceDown })
    {
      const ImGuiKeyData* d = ImGui::GetKeyData (k);
      // True in the single frame in which the hold crosses 0.25 s. Held for 0.26 with a frame time
      // of 0.016, the frame before stood at 0.244 and it fires; in the next frame the earlier
      // value is already past the limit.
      if (d->Down && d->DownDuration >= 0.25f && d->DownDuration - g.IO.DeltaTime < 0.25f)
        longPress = true;
    }

  const bool hovered = ImGui::IsItemHovered ();
  const bool left    = hovered && ImGui::IsMouseClicked (ImGuiMouseButton_Left);
  const bool right   = hovered && ImGui::IsMouseClicked (ImGuiMouseButton_Right);
  bool selected = ImGui::IsItemActivated () || left || right;

  // A click taken by the multi-selection must not move the single selection too.
  if (left && NARO_Lib_HandleMultiSelectClick (record))
    selected = false;
  // Leaves before the menu request below, so a right click that was handled there does not open
  // the game's menu as well.
  if (right && NARO_Lib_HandleContextClick (record))
    return false;

  if (selected && ! ImGui::IsItemVisible ())
    ImGui::SetScrollHereY (0.5f);

  NARO_Lib_MenuRequests& menus = NARO_Lib_GetMenuRequests ();
  // The icon answers to a right click alone; the row also to a long press, which gives keyboard
  // and gamepad a way to the menu.
  if (icon ? right : (right || longPress))
  {
    // Raises a flag instead of opening the popup: the row sits inside the list's child window and
    // its own id scope, while the game's menu is opened by the frame outside both.
    bool& request = icon ? menus.iconMenu : menus.gameContextMenu;
    if (! request)
      request = true;
  }
  return selected;
}

static void _Row (app_record_s* record, float contentWidth)
{
  list_view_s&             view  = _List ();
  NARO_Lib_SelectionState& sel   = NARO_Lib_GetSelection ();
  NARO_Lib_MultiSelection& multi = NARO_Lib_GetMultiSelection ();
  NARO_Lib_ListFocusTarget& target = NARO_Lib_GetListFocusTarget ();
  NARO_RegistrySettings&   settings = NARO_RegistrySettings::GetInstance ();
  const naro_app_key_t key = NARO_App_GetKey (*record);
  const uint32_t now = NARO_FrameClock32 ();

  // As soon as the multi-selection holds a game, it alone decides which rows are lit, and the
  // single selection may look unselected.
  const bool highlighted = ! multi.keys.empty () ? multi.Contains (key) : NARO_App_KeyEquals (sel.key, key);

  ImGui::BeginGroup ();
  ImGui::PushID (record->imgui_id.empty () ? record->name.c_str () : record->imgui_id.c_str ());
  // Undone at the end of the row under the same test, so the setting must not change in between or
  // ImGui's style stack gets out of balance.
  if (settings.bFadeCovers)
    ImGui::PushStyleVar (ImGuiStyleVar_Alpha, ImGui::GetStyle ().Alpha * NARO_Lib_GetFrameState ().detailsAlpha);

  bool clicked = false;
  const ImVec2 rowStart = ImGui::GetCursorScreenPos ();
  if (view.showIcons)
  {
    // The icon once its load is done; an icon that did not load leaves the cell empty.
    if (record->icon.state == 2 && record->icon.view != nullptr)
      ImGui::Image (reinterpret_cast<ImTextureID> (record->icon.view), ImVec2 (view.iconSize, view.iconSize));
    else
      ImGui::Dummy (ImVec2 (view.iconSize, view.iconSize));
    // Asked now, while the icon is still the last item; after the Selectable the same call would
    // judge the row.
    clicked |= NARO_UI_LibraryRowClick (record, true);
    ImGui::SameLine ();
  }

  ImVec4 colour = ImGui::GetStyleColorVec4 (ImGuiCol_Text);
  if (record->status.updating != 0)
    colour = ImColor::HSV (0.6f, 0.6f, 1.0f);
  else if (record->status.running != 0)
    colour = ImColor::HSV (0.3f, 1.0f, 1.0f);
  if (record->IsFrameworkEntry () && NARO_InjectionContext::GetInstance ().bCurrentState)
    colour = NARO_ImGui_GetStyleColorVec4 (NARO_InjectionContext::GetInstance ().bAutoStopActive ? NARO_Success : NARO_Yellow);

  // The Selectable has an id but no visible text. The name is drawn by hand in the state's colour
  // and centred: a row of 24 with a font of 16 puts it 4 pixels down.
  const std::string label = "###Row" + record->GetIDString ();
  ImGui::Selectable (label.c_str (), highlighted, ImGuiSelectableFlags_AllowOverlap, ImVec2 (0, view.rowHeight));
  const bool hovered = ImGui::IsItemHovered ();
  // The drop rectangle begins at the icon's left edge, not at the Selectable's, so a drop on the
  // icon hits the game too.
  const ImVec2 rowMin (rowStart.x, ImGui::GetItemRectMin ().y), rowMax = ImGui::GetItemRectMax ();
  ImGui::GetWindowDrawList ()->AddText (ImVec2 (ImGui::GetItemRectMin ().x, ImGui::GetItemRectMin ().y + (view.rowHeight - ImGui::GetFontSize ()) * 0.5f),
                                        ImGui::GetColorU32 (colour), record->name.c_str ());

  // Double click to launch.
  if (hovered && NARO_Lib_CanDoubleClickLaunch (sel.record, NARO_Lib_IsMultiSelectModifierDown ()))
  {
    // Works on the selection and not on this row. That fits, because the first click on another
    // row selects it and stores its time further down, so the second finds row and selection
    // equal.
    switch (NARO_Lib_DoubleClickRule (ImGui::IsMouseDoubleClicked (ImGuiMouseButton_Left), ImGui::IsMouseClicked (ImGuiMouseButton_Left),
                                      view.clickTime, NARO_App_KeyEquals (sel.clickSlot.key, sel.key), now))
    {
      case NARO_DoubleClick_Launch:
        view.clickTime = 0;
        sel.clickSlot.key = NARO_App_NoKey ();
        // The launch itself waits until the frame has drawn the list, where the request's option
        // is at hand.
        NARO_LaunchRequest.requested = true;
        break;
      case NARO_DoubleClick_Store:
        view.clickTime = now;
        sel.clickSlot.key = sel.key;
        break;
      case NARO_DoubleClick_Forget:
        view.clickTime = 0;
        sel.clickSlot.key = NARO_App_NoKey ();
        break;
      default: break;
    }
  }

  if (hovered && std::ceil (ImGui::CalcTextSize (record->name.c_str ()).x) >= contentWidth - ImGui::GetStyle ().ItemSpacing.x)
    NARO_ImGui_SetHoverTip (record->name);

  bool navSelected = false;
  if (NARO_App_KeyEquals (target.key, key))
  {
    ImGui::SetFocusID (ImGui::GetItemID (), ImGui::GetCurrentWindow ());
    // Emptying the key makes the selection below count as changed even when this game was selected
    // already, so its data is refreshed. The target is cleared along with it, so the focus is
    // taken once.
    sel.key      = NARO_App_NoKey ();
    sel.category = NARO_LIB_CATEGORY_GAMES;
    target.key   = NARO_App_NoKey ();
    target.category.clear ();
    navSelected  = true;
  }

  clicked |= NARO_UI_LibraryRowClick (record, false);

  // The mouse's hover only: with navigation on (always, once a window has the focus) the
  // keyboard's current item would count as hovered too.
  if (ImGui::IsItemHovered (ImGuiHoveredFlags_NoNavOverride))
    NARO_Lib_LastHovered = { ImGui::GetFrameCount (), key };

  if (NARO_Lib_RegisterDropZone (rowMin, rowMax, key))
    NARO_Lib_DrawDropHighlight (rowMin, rowMax, 0.0f);

  if (NARO_App_KeyEquals (sel.key, key) && target.listChanged)
  {
    // Cleared by the selected row itself. _Flush submits that row even when it is scrolled out of
    // view, provided its category is open.
    target.listChanged = false;
    if (! record->IsFrameworkEntry ())
    {
      sel.category = NARO_Lib_GetCategoryName (*record);
      if (! ImGui::IsItemVisible ())
        ImGui::SetScrollHereY (0.5f);
    }
    else
    {
      // The framework's own entry is dropped from the selection and, through navSelected, chosen
      // again below as if it were new.
      NARO_Lib_SelectionReset (sel);
      sel.key      = NARO_App_NoKey ();
      sel.category = NARO_LIB_CATEGORY_GAMES;
      navSelected  = true;
    }
  }

  if (clicked || navSelected)
  {
    const bool changed = ! NARO_App_KeyEquals (sel.key, key);
    sel.refreshPending = changed;
    sel.key      = key;
    sel.category = NARO_Lib_GetCategoryName (*record);
    NARO_Lib_SetLastSelected (key);
    if (changed)
    {
      // Overwrites what the double-click rule may have stored above for the previous selection:
      // the click that selects a game is also the first half of a double click on it.
      view.clickTime    = now;
      sel.clickSlot.key = key;
      record->status.next_poll = 0;
      // A right click selects but leaves focus and scroll position alone, so the list does not
      // move under the menu about to open.
      if (! ImGui::IsMouseClicked (ImGuiMouseButton_Right))
      {
        ImGui::SetFocusID (ImGui::GetItemID (), ImGui::GetCurrentWindow ());
        if (! ImGui::IsItemVisible ())
          ImGui::SetScrollHereY (0.5f);
      }
      LOG_VERBOSE << "[Library] Selected app ID " << key.second << " from platform ID " << key.first << ".";
    }
  }

  if (NARO_App_KeyEquals (sel.key, key))
  {
    const NARO_Lib_Layout& layout = NARO_Lib_GetFrameState ().layout;
    // A new scale or a switch between the layouts moves the rows, so the selected one is centred
    // again, once per change.
    if (view.lastScale != NARO_ImGui_UIScale || view.lastHorizon != layout.horizon)
    {
      ImGui::SetScrollHereY (0.5f);
      view.lastScale   = NARO_ImGui_UIScale;
      view.lastHorizon = layout.horizon;
    }
  }

  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  // Icons load on demand: a row asks when it is visible and a worker is free. Rows turned away by
  // the limit keep state 0 and ask again in a later frame.
  if (view.showIcons && NARO_GamingCollection::GetInstance ().IsLibraryLoaded () && ImGui::IsItemVisible () &&
      record->icon.state == 0 && art.iconWorkersRunning < NARO_LIB_ICON_WORKERS_MAX)
    art.StartIconWorker (*record);

  if (settings.bFadeCovers)
    ImGui::PopStyleVar ();
  ImGui::PopID ();
  ImGui::EndGroup ();
}

static void _Flush (float contentWidth)
{
  list_view_s& view = _List ();
  if (view.rows.empty ())
    return;
  const NARO_Lib_SelectionState&  sel    = NARO_Lib_GetSelection ();
  const NARO_Lib_ListFocusTarget& target = NARO_Lib_GetListFocusTarget ();

  ImGuiListClipper clipper;
  // The row height is given outright, spacing included, so the clipper need not measure a row. It
  // has to match what _Row draws, or the scroll position drifts.
  clipper.Begin (static_cast<int> (view.rows.size ()), view.rowHeight + ImGui::GetStyle ().ItemSpacing.y);
  for (size_t i = 0; i < view.rows.size (); ++i)
  {
    // The selected row and the focus target are submitted even out of view, because _Row is where
    // they scroll, take the focus and clear their flags.
    const naro_app_key_t k = NARO_App_GetKey (*view.rows [i]);
    if (NARO_App_KeyEquals (k, sel.key) || NARO_App_KeyEquals (k, target.key))
      clipper.IncludeItemByIndex (static_cast<int> (i));
  }
  while (clipper.Step ())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
      _Row (view.rows [static_cast<size_t> (i)], contentWidth);
  clipper.End ();
  view.rows.clear ();
}

void NARO_UI_LibraryList (uint32_t now, ImVec2 origin, bool filterApplied, ImVec2* outPos)
{
  NARO_RegistrySettings&  settings   = NARO_RegistrySettings::GetInstance ();
  NARO_GamingCollection&  collection = NARO_GamingCollection::GetInstance ();
  NARO_Lib_SelectionState& sel       = NARO_Lib_GetSelection ();
  list_view_s& view = _List ();
  const ImGuiStyle& style = ImGui::GetStyle ();

  // 24 pixels, or 32 for large icons and touch, times the scale: 36 or 48 at 1.5.
  view.iconSize  = (settings.bUILargeIcons || settings.bTouchInputMode ? 32.0f : 24.0f) * NARO_ImGui_UIScale;
  view.showIcons = settings.bLibraryShowIcons;
  view.rowHeight = view.showIcons ? view.iconSize : style.FramePadding.y * 2.0f + ImGui::GetFontSize ();

  // Expects room for two values: the window position first, the screen position second.
  if (outPos != nullptr)
  {
    outPos [0] = ImGui::GetCursorPos ();
    outPos [1] = ImGui::GetCursorScreenPos ();
  }
  // The height already used by the filter row, measured from origin, is taken off the pane: a pane
  // of 517 with 40 used leaves 477.
  const ImVec2 size (std::floor (sel.paneSize.x - style.WindowPadding.x * 0.5f),
                     std::floor (sel.paneSize.y - (ImGui::GetCursorScreenPos ().y - origin.y)));
  ImGui::BeginChild ("###GameList", size, (settings.bUIBorders ? ImGuiChildFlags_Borders : 0) | ImGuiChildFlags_AlwaysUseWindowPadding);
  ImGui::BeginGroup ();
  const float contentWidth = ImGui::GetContentRegionAvail ().x;

  if (collection.games.empty ())
  {
    ImGui::PushStyleVar (ImGuiStyleVar_Alpha, style.Alpha * NARO_Lib_GetFadeIn (0).GetAlpha ());
    ImGui::BeginDisabled ();
    ImGui::Selectable ((std::string (_Tr ("Loading games...")) + "###GamesCurrentlyLoading").c_str (), false);
    ImGui::EndDisabled ();
    ImGui::PopStyleVar ();
  }

  // Done once per frame, even if the list were drawn twice. headerMenuSeen is set again by a
  // header whose popup is still open.
  if (view.frame != ImGui::GetFrameCount ())
  {
    view.frame = ImGui::GetFrameCount ();
    view.headerMenuSeen = false;
    if (view.expandFrame < view.frame - 1)
      view.expandRequested = false;
  }

  std::string category;
  bool first = true, open = false;
  int  header = 0;
  for (auto& e : collection.games)
  {
    app_record_s* r = e.second.get ();
    if (r == nullptr || r->id == 0 || r->filtered_out)
      continue;
    const std::string c = NARO_Lib_GetCategoryName (*r);
    // A header is drawn at each change of category, so the games must be sorted with a category's
    // members next to each other; scattered ones would get several headers. A category whose games
    // are all filtered out gets none.
    if (first || c != category)
    {
      // Draws the rows gathered for the previous category first, so that they land above the new
      // header.
      _Flush (contentWidth);
      open = NARO_UI_LibraryCategoryHeader (c, header++, filterApplied);
      category = c;
      first = false;
    }
    // Games in closed categories are neither drawn nor asked here whether they run.
    if (open)
    {
      r->PollRunningState (now);
      view.rows.push_back (r);
    }
  }
  // The last category has no following header to trigger its flush.
  _Flush (contentWidth);

  // Comes after all headers have stored their own state, which would otherwise overwrite it. The
  // new state shows in the next frame.
  if (view.expandRequested && view.expandFrame == ImGui::GetFrameCount ())
  {
    for (auto& c : settings.vCategories)
      c.second = view.expandAll;
    view.expandRequested = false;
  }
  // No header drew its popup in this frame, so the menu is closed and a right click may open one
  // again.
  if (! view.headerMenuSeen)
    view.headerMenu = 0;

  NARO_ImGui_AutoScroll (false, "##AutoScrollLibraryList");
  NARO_Lib_AutoScrollWhileDragging ();
  ImGui::EndGroup ();
  ImGui::EndChild ();
}

// ---- The frame ---------------------------------------------------------------------------

static void _ApplyFilterTo (app_list_t& list, Trie& filtered)
{
  // Rebuilt from nothing, so typing to search finds just games that are shown and searchable. The
  // order of the list stays as it is.
  filtered = Trie ();
  for (auto& e : list)
  {
    if (! e.second || e.second->id == 0)
      continue;
    e.second->filtered_out = NARO_Lib_IsFilteredOut (e);
    if (! e.second->filtered_out && NARO_Library_IsSearchable (e))
      NARO_GamingCollection::IndexApp (e, filtered);
  }
}

static Trie& _FilteredTrie (void)
{
  static Trie trie;
  return trie;
}

void NARO_Lib_PollStores (NARO_Lib_FrameState& f)
{
  const NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  // exchange takes the flag and clears it in one step, so a start signalled by another thread is
  // counted once.
  if (collection.preProcessingStarted.exchange (false))
    f.stepStart = f.totalStart = NARO_Util_timeGetTime ();
  // After its poll, a store whose scan ended since: how long since the previous line.
  auto stepLine = [&] (int slot, const char* store) {
    if (! collection.storeStepDone [slot].exchange (false))
      return false;
    const uint32_t now = NARO_Util_timeGetTime ();
    LOG_DEBUG << "[Library Pre-Processing] " << store << " took " << (now - f.stepStart) << " ms.";
    f.stepStart = now;
    return true;
  };
  // Steam and Epic are polled before their setting is looked at, so a change is used up even while
  // the store is switched off. The stores below test the setting first and are not polled at all
  // when off.
  if (NARO_Steam_PollLibraryChanges () && s.bLibrarySteam)
    NARO_RepopulateLibrary = true;
  stepLine (NARO_Slot_Steam, "Steam");
  if (NARO_Epic_PollInstallChanges () && s.bLibraryEpic)
    NARO_RepopulateLibrary = true;
  stepLine (NARO_Slot_Epic, "Epic");
  if (s.bLibraryGOG && NARO_GOG_PollInstallChanges ())
    NARO_RepopulateLibrary = true;
  if (s.bLibraryGOG && NARO_GOG_PollGalaxyChanges ())
    NARO_GOG_ReadGalaxyUserID ();
  stepLine (NARO_Slot_GOG, "GOG");
  if (s.bLibraryEA && NARO_EA_PollInstallChanges ())
    NARO_RepopulateLibrary = true;
  stepLine (NARO_Slot_EA, "EA");
  if (s.bLibraryItch && NARO_itch_PollInstallChanges ())
    NARO_RepopulateLibrary = true;
  stepLine (NARO_Slot_itch, "itch");
  if (s.bLibraryUbisoft && NARO_Ubisoft_PollInstallChanges ())
    NARO_RepopulateLibrary = true;
  stepLine (NARO_Slot_Ubisoft, "Ubisoft");
  if (s.bLibraryXbox && NARO_Xbox_PollInstallChanges ())
    NARO_RepopulateLibrary = true;
  // stepLine has just set stepStart to the present, so the difference to totalStart covers the
  // whole run.
  if (stepLine (NARO_Slot_Xbox, "Xbox"))
    LOG_DEBUG << "[Library Pre-Processing] Total process took " << (f.stepStart - f.totalStart) << " ms.";
}

void NARO_Lib_SwapIn (NARO_Lib_FrameState& f)
{
  NARO_GamingCollection&   collection = NARO_GamingCollection::GetInstance ();
  NARO_Lib_SelectionState& sel        = NARO_Lib_GetSelection ();
  NARO_RegistrySettings&   settings   = NARO_RegistrySettings::GetInstance ();

  if (f.libraryComplete)
    return;
  // Nothing is under way yet: start a refresh and leave. Later frames come back here until its
  // result is ready.
  if (! collection.IsRefreshing ())
  {
    collection.PopulateGames ();
    return;
  }
  // A refresh can deliver twice, an early list first and the full one later. Just the full one
  // sets libraryComplete, so after an early swap the function keeps looking.
  const bool final = collection.IsPopulatedGamesReady ();
  if (! final && ! collection.IsEarlyLibraryReady ())
    return;

  const bool hadLibrary = collection.IsLibraryLoaded ();
  // A swap frees every record it replaces or removes, and the launch option pointer
  // points into one: both are found again by key afterwards, and the old record's
  // address is kept only to tell whether it was replaced.
  const app_record_s* before   = sel.record;
  const int32_t       configId = NARO_LaunchRequest.config != nullptr ? NARO_LaunchRequest.config->id : 0;
  const bool          hadConfig = NARO_LaunchRequest.config != nullptr;
  bool changed = false;
  if (final)
    collection.SwapInPopulatedGames (&changed);
  else
    collection.SwapInEarlyGames (&changed);
  // Null when the selected game is no longer in the library.
  sel.record = collection.FindRecordByKey ({ static_cast<int32_t> (sel.key.first), static_cast<int32_t> (sel.key.second) });
  NARO_LaunchRequest.config = nullptr;
  if (hadConfig && sel.record != nullptr)
  {
    auto option = sel.record->launch_configs.find (configId);
    if (option != sel.record->launch_configs.end ())
      NARO_LaunchRequest.config = &option->second;
  }
  f.libraryGeneration += 1;
  NARO_Lib_GameWorkersAfterSwap (collection.games);
  f.swapFrame = ImGui::GetFrameCount ();

  // Filter, search index and selection still fit an unchanged library, so they are kept. The
  // pointers were renewed above all the same.
  if (! changed)
  {
    f.libraryComplete = final;
    LOG_VERBOSE << "[Library] Swapped in the new library data (unchanged)!";
    return;
  }

  const naro_app_key_t last = NARO_Lib_GetLastSelected ();
  const bool kept = NARO_Lib_KeepSelection (collection.games, sel.key, last);
  // Same game but a new record: what was derived from the old one has to be fetched again.
  if (kept && sel.record != before)
    sel.refreshPending = true;

  std::lock_guard<std::recursive_mutex> lock (collection.mutex);
  _FilteredTrie () = Trie ();
  // The fade-in is for the first library of the session; later swaps do not make the list flash.
  if (! hadLibrary)
    f.detailsAlpha = settings.bFadeCovers ? 0.0f : 1.0f;
  if (! kept)
    NARO_Lib_SelectionReset (sel);

  const auto versions = NARO_InjectionContext::GetInstance ().GetVersions ();
  for (auto& e : collection.games)
  {
    if (! e.second || e.second->id == 0)
      continue;
    app_record_s& r = *e.second;
    // The former selection is gone, so the last selected game takes its place if the library has
    // it. Setting the focus target makes its row open the category and take the keyboard.
    if (! kept && NARO_App_KeyEquals (NARO_App_GetKey (r), last) && ! NARO_App_KeyEquals (sel.key, last))
    {
      sel.key      = last;
      sel.category = NARO_Lib_GetCategoryName (r);
      sel.refreshPending = true;
      NARO_Lib_ListFocusTarget& target = NARO_Lib_GetListFocusTarget ();
      target.key      = last;
      target.category = sel.category;
      LOG_VERBOSE << "[Library] Selected app ID " << last.second << " from platform ID " << last.first << ".";
    }
    // A record without a DLL version of its own is given the 32-bit one.
    if (r.injection.dll.dll_version.empty () && versions)
    {
      r.injection.dll.dll_version      = versions->dll32;
      r.injection.dll.dll_version_utf8 = versions->dll32_utf8;
    }
    r.filtered_out = NARO_Lib_IsFilteredOut (e);
    if (! r.filtered_out && NARO_Library_IsSearchable (e))
      NARO_GamingCollection::IndexApp (e, _FilteredTrie ());
  }
  f.libraryComplete = final;
  if (! kept)
    NARO_Lib_GetListFocusTarget ().listChanged = true;
  LOG_VERBOSE << "[Library] Swapped in the new library data!";

  // Once per run, and not before the asset folders are known and no refresh is going on, since the
  // clean-up compares the caches with those folders.
  if (! f.coverCacheCleanupDone && ! collection.IsRefreshing () && ! collection.assetFolders.empty ())
  {
    f.coverCacheCleanupDone = true;
    NARO_LibraryArtwork::GetInstance ().CleanUpOrphanedCoverCaches (collection.assetFolders);
  }
  // Looked up a second time because the loop may have moved the selection to another key.
  sel.record = collection.FindRecordByKey ({ static_cast<int32_t> (sel.key.first), static_cast<int32_t> (sel.key.second) });
  if (final && sel.record != nullptr && sel.record->NeedsStoreData ())
    sel.refreshPending = true;
}

bool NARO_Lib_ProcessStoreData (NARO_Lib_FrameState& f)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  if (! NARO_RegistrySettings::GetInstance ().bLibrarySteam)
    return false;
  // While the Steam client runs nothing is read, and the done mark is withdrawn so that the whole
  // step runs again after it exits.
  if (collection.steam_client_running.load ())
  {
    f.appInfoDone = false;
    return false;
  }
  if (f.appInfoDone)
    return false;
  if (! collection.appInfo && ! collection.games.empty ())
    return false;  // the reader is not there yet: another frame, the GUI thread never waits
  if (collection.storeDataStarted.exchange (false))
    LOG_DEBUG << "[AppInfo Processing] Started processing games...";
  // Handles one game per call and returns true, which spreads the reading over many frames instead
  // of stalling one. The lock is held for that game alone.
  for (auto& e : collection.games)
    if (e.second && e.second->NeedsStoreData ())
    {
      std::lock_guard<std::recursive_mutex> lock (collection.mutex);
      try
      {
        e.second->LoadStoreData ();
      }
      catch (const std::bad_alloc&)
      {
        // A cache entry too large for memory costs that game its store data, not the
        // program: the step goes on with the next game.
        LOG_ERROR << "[Library] Out of memory reading the store data of \"" << e.second->title_raw
                  << "\"; it is left without";
        // Counts as read, so that later calls do not fail on the same game over and over.
        e.second->store_data_loaded = true;
      }
      return true;
    }
  f.appInfoDone = true;
  if (collection.storeDataFinished.exchange (false))
    LOG_DEBUG << "[AppInfo Processing] Finished processing games!";
  return false;
}

static void _CoverChanges (void)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  for (const NARO_LibraryArtwork::cover_change_notice_s& notice : art.coverChangeNotices)
  {
    const app_record_s* r = collection.FindRecordByKey ({ static_cast<int32_t> (notice.key.first), static_cast<int32_t> (notice.key.second) });
    // The game may have left the library since the change was asked for; the toast then appears
    // without a name.
    const char* name = r != nullptr ? r->name.c_str () : "";
    if (notice.succeeded)
      NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, 4000, _Tr ("Cover changed"), "%s", name));
    else
      NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, 6000, _Tr ("Could not change the cover"), "%s", name));
  }
  art.coverChangeNotices.clear ();
}

bool NARO_UI_LibraryFilterRow (float paneWidth)
{
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  NARO_Lib_FilterState&  filter   = NARO_Lib_GetFilter ();
  NARO_Lib_MenuRequests& menus    = NARO_Lib_GetMenuRequests ();
  const ImGuiStyle& style = ImGui::GetStyle ();
  ImGui::BeginChild ("###AppListTopRow", ImVec2 (paneWidth - style.ItemSpacing.x * 0.5f, style.FramePadding.y * 2.0f + ImGui::GetTextLineHeight () + style.WindowPadding.y * 2.0f),
                     settings.bUIBorders ? ImGuiChildFlags_Borders : 0, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NavFlattened);
  // Transparent buttons: the magnifier only marks the field; clear and options are
  // coloured by whether they were hovered in the last frame.
  static bool clearHovered = false, optionsHovered = false;
  const ImVec4 none (0.0f, 0.0f, 0.0f, 0.0f);
  ImGui::PushStyleColor (ImGuiCol_Button, none);
  ImGui::PushStyleColor (ImGuiCol_ButtonHovered, none);
  ImGui::PushStyleColor (ImGuiCol_ButtonActive, none);
  ImGui::PushStyleColor (ImGuiCol_Text, style.Colors [ImGuiCol_TextDisabled]);
  ImGui::Button (NARO_LIB_ICON_MAGNIFIER "###AppListMagnifier");
  ImGui::PopStyleColor ();
  ImGui::SameLine ();

  // Read once and used for both the field's width and the clear button, so the two agree within
  // this frame even if the filter is cleared halfway through the row.
  const bool applied = filter.IsApplied ();
  const auto buttonWidth = [&style] (const char* icon)
  {
    return ImGui::CalcTextSize (icon).x + style.FramePadding.x * 2.0f + style.ItemSpacing.x;
  };
  // The field takes what the buttons leave. The clear button counts just while it is shown, so the
  // field widens when no filter is applied.
  const float field = ImGui::GetContentRegionAvail ().x - buttonWidth (NARO_LIB_ICON_FILTER) -
                      (applied ? buttonWidth (NARO_LIB_ICON_CROSS) : 0.0f);
  // Gives the keyboard to the next widget submitted, so it must stand directly before the field.
  if ((ImGui::IsKeyChordPressed (ImGuiMod_Ctrl | ImGuiKey_F) || ImGui::IsKeyPressed (ImGuiKey_F3, false)) && NARO_IsMainWindowFocused ())
    ImGui::SetKeyboardFocusHere ();
  ImGui::SetNextItemWidth (std::max (1.0f, field));
  NARO_Lib_GetFilterHistory ().DrawFilterField (filter.editBuffer, sizeof (filter.editBuffer));
  const bool filterActive = ImGui::IsItemActive ();
  // A developer's log line when the keyboard moves into or out of the field (Ctrl+F
  // takes effect in the frame after the key).
  static bool filterWasActive = false;
  if (filterActive != filterWasActive)
  {
    filterWasActive = filterActive;
    LOG_DEBUG << (filterActive ? "[Library] The filter field has the keyboard." : "[Library] The filter field let the keyboard go.");
  }

  const auto hoverColor = [] (bool hovered)
  {
    return NARO_ImGui_GetStyleColorVec4 (hovered ? NARO_TextCaption : NARO_TextBase);
  };
  if (applied)
  {
    ImGui::SameLine ();
    ImGui::PushStyleColor (ImGuiCol_Text, hoverColor (clearHovered));
    if (ImGui::Button (NARO_LIB_ICON_CROSS "###AppListClearFilter"))
      NARO_Lib_ClearFilter ();
    clearHovered = ImGui::IsItemHovered ();
    ImGui::PopStyleColor ();
  }
  else
    clearHovered = false;
  ImGui::SameLine ();
  ImGui::PushStyleColor (ImGuiCol_Text, hoverColor (optionsHovered));
  if (ImGui::Button (NARO_LIB_ICON_FILTER "###AppListOptions"))
    menus.emptySpaceMenu = true;
  optionsHovered = ImGui::IsItemHovered ();
  ImGui::PopStyleColor ();
  ImGui::PopStyleColor (3);
  ImGui::EndChild ();
  return filterActive;
}

void NARO_UI_Tab_DrawLibrary (void)
{
  NARO_RegistrySettings&   settings   = NARO_RegistrySettings::GetInstance ();
  NARO_GamingCollection&   collection = NARO_GamingCollection::GetInstance ();
  NARO_LibraryArtwork&     art        = NARO_LibraryArtwork::GetInstance ();
  NARO_InjectionContext&   injection  = NARO_InjectionContext::GetInstance ();
  NARO_Lib_SelectionState& sel        = NARO_Lib_GetSelection ();
  NARO_Lib_FrameState&     f          = NARO_Lib_GetFrameState ();
  NARO_Lib_FilterState&    filter     = NARO_Lib_GetFilter ();
  NARO_Lib_MenuRequests&   menus      = NARO_Lib_GetMenuRequests ();
  const ImGuiIO& io = ImGui::GetIO ();
  const uint32_t now = NARO_FrameClock32 ();
  const float s = NARO_ImGui_UIScale;

  const bool mouseHeld = ImGui::IsAnyMouseDown ();
  // Store polls pause while a mouse button is held in the focused window. The swap below is not
  // held up by this.
  if (! (mouseHeld && NARO_IsMainWindowFocused ()))
    NARO_Lib_PollStores (f);

  // Icon workers were started on records that a swap frees, so the request waits until none runs.
  // Clearing libraryComplete is what lets NARO_Lib_SwapIn work again.
  if (NARO_RepopulateLibrary && art.iconWorkersRunning == 0 && ! collection.IsRefreshing ())
  {
    LOG_VERBOSE << "[Library] RepopulateGames && iconWorkersRunning == 0";
    NARO_RepopulateLibrary = false;
    f.libraryComplete = false;
  }
  NARO_Lib_SwapIn (f);

  art.ApplyWorkerResults ();
  _CoverChanges ();

  sel.record = collection.FindRecordByKey ({ static_cast<int32_t> (sel.key.first), static_cast<int32_t> (sel.key.second) });
  if (sel.record != nullptr && ! collection.IsRefreshing ())
  {
    if (sel.refreshPending)
    {
      const std::wstring path = sel.record->GetInstallPath ();
      // The watch follows the selection: dropped when the install path differs, registered again
      // just if there is a path and no watch yet.
      if (sel.folderWatch.getPath () != path)
        sel.folderWatch.reset ();
      if (! path.empty () && ! sel.folderWatch.isRegistered ())
        sel.folderWatch.registerNotify (path, NARO_Tab_Library, TRUE, 0x11);
    }
    NARO_Lib_ServiceGameWorkers (sel.record, f.libraryGeneration);
    // The cover belongs to another game. The current one is retired, so it can fade out, and the
    // request stays up until a worker can be started further down.
    if (! NARO_App_KeyEquals (sel.key, art.coverKey))
    {
      // With fades off nothing steps this value, so it goes straight to its end.
      if (! settings.bFadeCovers)
        art.builtInCoverAlpha = NARO_App_IsBuiltInEntry (sel.record) ? 1.0f : 0.0f;
      art.coverRequested = true;
      art.coverKey = sel.key;
      art.coverPath.clear ();
      art.RetireCover ();
    }
    art.ReleaseOldCoverIfFaded ();
  }

  // An option picked by the user survives until the selection changes or is refreshed; then the
  // game's default takes over.
  if (sel.record != nullptr && (NARO_LaunchRequest.config == nullptr || sel.refreshPending))
    NARO_LaunchRequest.config = NARO_Lib_DefaultLaunchOption (sel.record);
  if (sel.refreshPending || settings.iDimCovers != f.lastDimSetting)
    f.dimAlpha = settings.iDimCovers != 0 ? 0.75f : 1.0f;
  f.lastDimSetting = settings.iDimCovers;
  // Cleared after its last reader. The list, drawn later, may raise it again, and that is served
  // in the next frame.
  sel.refreshPending = false;

  // Layout.
  const ImVec2 avail = ImGui::GetContentRegionAvail ();
  const ImVec4 input (avail.x, avail.y, s, settings.bUIBorders ? 1.0f : 0.0f);
  // The layout is worked out anew just when size, scale or border setting changed.
  if (input.x != f.layoutInput.x || input.y != f.layoutInput.y || input.z != f.layoutInput.z || input.w != f.layoutInput.w)
  {
    f.layoutInput = input;
    f.layout = NARO_Lib_ComputeLayout (avail.x, avail.y, s, settings.bUIBorders, 720.0f * s);
    sel.coverSize = ImVec2 (600.0f * s, 900.0f * s);
    sel.tileSize  = ImVec2 (220.0f * s, 330.0f * s);
    sel.areaShown = f.layout.areaShown;
    sel.areaSize  = f.layout.areaSize;
    sel.paneSize  = f.layout.paneSize;
  }

  bool coverHovered = false;
  ImVec2 coverPos (0, 0);
  // In grid view the grid takes the cover's area; the list stays in the right column.
  const bool gridShown = NARO_Lib_IsGridView () && sel.areaShown;
  if (gridShown)
  {
    NARO_UI_LibraryGrid (now, sel.areaSize, filter.IsApplied ());
    ImGui::SameLine (0.0f, 3.0f * s);
  }
  else if (sel.areaShown)
    NARO_Lib_DrawCoverPane (&coverHovered, &coverPos);
  art.UpdateAnimations ();

  ImGui::BeginGroup ();
  const ImVec2 origin = ImGui::GetCursorScreenPos ();
  const bool filterActive = NARO_UI_LibraryFilterRow (sel.paneSize.x);
  // Applied before the list is drawn, so the rows match the typed text in the same frame. Both
  // buffers must hold NARO_LIB_FILTER_BYTES.
  if (std::strncmp (filter.editBuffer, filter.applied, NARO_LIB_FILTER_BYTES) != 0)
  {
    std::memcpy (filter.applied, filter.editBuffer, NARO_LIB_FILTER_BYTES);
    _ApplyFilterTo (collection.games, _FilteredTrie ());
  }
  ImGui::Dummy (ImVec2 (0, 3.0f * s));
  ImVec2 listPos [2];
  NARO_UI_LibraryList (now, origin, filter.IsApplied (), listPos);
  // Asks about the list's child window as the last item, so no other widget may come between.
  const bool listHovered = ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  NARO_LibraryListShown = true;
  NARO_Lib_GetFilterHistory ().DrawHistoryPopup (filter.editBuffer, true);

  // Thumbnails: the frame just drawn is the grid's visible set; out of it they go after a
  // while.  Without the grid they all go, and so does the unload timer.
  if (gridShown)
  {
    art.visibleStamp.store (ImGui::GetFrameCount ());
    art.UnloadThumbnailsOutOfView (false);
  }
  else
  {
    if (art.thumbnailsLoaded > 0)
      art.ReleaseAllThumbnails ();
    art.KillUnloadTimer ();
  }

  // The test of the last frame matters too: a right click that just closed a popup should not open
  // this menu in the same move.
  if (listHovered && ImGui::IsMouseClicked (ImGuiMouseButton_Right) && NARO_IsMainWindowFocused () &&
      ! ImGui::IsPopupOpen ("", ImGuiPopupFlags_AnyPopupId) && ! f.popupOpenLastFrame &&
      ! ImGui::IsAnyItemHovered () && ! ImGui::IsAnyItemActive () && ! menus.emptySpaceMenu)
    menus.emptySpaceMenu = true;

  if (f.layout.verticalDetails && sel.paneSize.y >= 0.0f && f.layout.detailsSize.y >= 0.0f &&
      avail.y >= 330.0f * s)
  {
    if (! settings.bUIBorders)
      ImGui::Separator ();
    ImGui::BeginChild ("###GameDetails", ImVec2 (f.layout.detailsSize.x - ImGui::GetStyle ().ItemSpacing.x * 0.5f, f.layout.detailsSize.y),
                       ImGuiChildFlags_AlwaysUseWindowPadding | (settings.bUIBorders ? ImGuiChildFlags_Borders : 0),
                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NavFlattened |
                       (settings.bUIBorders ? 0 : ImGuiWindowFlags_NoBackground));
    ImGui::BeginGroup ();
    if (settings.bFadeCovers)
      ImGui::PushStyleVar (ImGuiStyleVar_Alpha, ImGui::GetStyle ().Alpha * f.detailsAlpha);
    if (sel.record == nullptr || sel.record->IsFrameworkEntry ())
      injection.DrawGlobalInjectionControls ();
    else
    {
      if (NARO_App_IsImageViewerEntry (sel.record))
        NARO_Lib_DrawViewerSummary (sel.record);
      else
        DrawGameDetails_Info (sel.record);
      DrawGameDetails_Play (sel.record);
      NARO_Lib_BeginLaunchBar ();
      NARO_Lib_DrawLaunchBar (sel.record);
    }
    if (settings.bFadeCovers)
      ImGui::PopStyleVar ();
    ImGui::EndGroup ();
    ImGui::EndChild ();
  }
  ImGui::EndGroup ();

  NARO_Lib_SignalRefreshWorker (mouseHeld);

  // Menus.
  NARO_UI_CoverMenu ();
  // The Play button's right clicks: on the button the Play with items, beside it the menu.
  NARO_Lib_PlayRequests& play = NARO_Lib_GetPlayRequests ();
  // Both sources share one popup. A request from the list opens it at the pointer, one from the
  // Play button where that click was made.
  if (menus.gameContextMenu || play.gameMenu)
  {
    ImGui::SetNextWindowPos (menus.gameContextMenu ? io.MousePos : play.mouse);
    menus.gameContextMenu = play.gameMenu = false;
    ImGui::OpenPopup ("###GameContextMenu");
  }
  if (play.launchMenu)
  {
    play.launchMenu = false;
    ImGui::SetNextWindowPos (play.mouse);
    ImGui::OpenPopup ("###GameLaunchMenu");
  }
  if (ImGui::BeginPopup ("###GameLaunchMenu"))
  {
    if (sel.record != nullptr)
      NARO_UI_PlayWithItems (sel.record, sel.record->status.running != 0 || sel.record->IsBlockedByUpdate ());
    ImGui::EndPopup ();
  }
  if (ImGui::BeginPopup ("###GameContextMenu"))
  {
    if (sel.record != nullptr && sel.record->busy)
      ImGui::TextDisabled ("%s", _Tr ("Loading..."));
    else if (sel.record != nullptr && sel.record->IsFrameworkEntry ())
      NARO_UI_FrameworkEntryContextMenu (sel.record);
    else if (sel.record != nullptr && NARO_App_IsImageViewerEntry (sel.record))
      NARO_UI_ViewerEntryContextMenu (sel.record);
    else if (sel.record != nullptr)
      NARO_UI_GameContextMenu (sel.record);
    if (sel.record != nullptr && ! sel.record->busy)
      NARO_UI_GameCoverItems (sel.record);
    ImGui::EndPopup ();
  }
  NARO_UI_MultiSelectMenu ();

  const bool popupOpen = ImGui::IsPopupOpen ("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  // An Escape that closes a popup or belongs to a text field must not also clear the
  // multi-selection, hence the look at this frame's and the last frame's popups.
  if (ImGui::IsKeyPressed (ImGuiKey_Escape, false) && ! NARO_Lib_GetMultiSelection ().keys.empty () &&
      NARO_IsMainWindowFocused () && ! io.WantTextInput && ! popupOpen && ! f.popupOpenLastFrame)
    NARO_Lib_ClearMultiSelection ();
  if (f.popupOpenLastFrame && ! popupOpen)
    f.popupClosedFrame = ImGui::GetFrameCount ();
  f.popupOpenLastFrame = popupOpen;

  NARO_UI_IconMenu ();
  NARO_UI_GameListEmptySpaceMenu (filter.IsApplied ());

  // Launch.
  if ((NARO_LaunchRequest.requested || NARO_LaunchRequest.throughClient || NARO_LaunchRequest.instant) &&
      sel.record != nullptr && NARO_LaunchRequest.config != nullptr)
  {
    // Runs after the list and the menus, so a request from either is served in this frame.
    // LaunchGame may just set the launch aside to wait for a scan; the request is reset either
    // way.
    LaunchGame (sel.record);
    // A one-time choice of option lasts for one launch.
    NARO_LaunchRequest.config = NARO_Lib_DefaultLaunchOption (sel.record);
    NARO_LaunchRequest.requested = NARO_LaunchRequest.throughClient = NARO_LaunchRequest.instant =
      NARO_LaunchRequest.withoutFramework = false;
  }
  // After the list was drawn and its hover recorded, so the decision rests on this frame's
  // pointer.
  NARO_Lib_RunDeferredSort (ImGui::GetFrameCount ());

  // The request stays raised until each condition holds, so a cover asked for during a refresh or
  // in grid view is loaded later.
  if (NARO_D3D11Device != nullptr && sel.areaShown && ! NARO_Lib_IsGridView () && art.coverRequested && f.libraryComplete &&
      sel.record != nullptr && ! art.IsCoverReloadPending (*sel.record))
    art.StartCoverWorker (*sel.record);

  // Letters typed into a text field of another window (a game's properties) are that
  // field's: the list behind it neither searches nor opens its hint, which would take the
  // keyboard from the field.
  if (! popupOpen && f.popupClosedFrame < ImGui::GetFrameCount () - 1 && ! io.KeyCtrl && NARO_IsMainWindowFocused ())
    NARO_Lib_TypeToSearch (filterActive || io.WantTextInput, _FilteredTrie ());

  DrawLibraryPopups ();
  // Beside the cover pane, whichever the layout; the grid has no cover pane.
  if (sel.areaShown && ! gridShown)
    NARO_Lib_DrawPatronPanel (&coverHovered, coverPos);
  if (! NARO_DragDrop_Payload.empty ())
  {
    // Handled after drawing, when the rows have registered their drop zones for this frame.
    NARO_PathCache& paths = NARO_PathCache::GetInstance ();
    NARO_Lib_HandleDrop (NARO_DragDrop_Payload, { paths.installFolder, paths.dataFolder });
  }

  if (NARO_Lib_StepAnimations (f, now, coverHovered))
    NARO_LibraryFrameRequest = true;

  // A changed cover file or cover setting: the selected cover is asked for again.  A cover
  // retired by RetireCoverOf only holds back a second worker (coverReloadPending).
  if (art.coversReloadRequested)
  {
    art.coversReloadRequested = false;
    if (NARO_App_KeyEquals (art.coverReloadKey, art.coverKey))
    {
      // With no key the next frame sees a mismatch with the selection and asks for the cover
      // through the usual path.
      art.coverKey = NARO_App_NoKey ();
      art.coverReloadPending = false;
      sel.refreshPending = true;
    }
    art.coverReloadKey = NARO_App_NoKey ();
  }

  const bool resolution = f.layout.smallCover && ! f.layout.tallAndScaled;
  // Waits for the mouse button to be released, so dragging the window's edge across the limit does
  // not reload the cover back and forth.
  if (resolution != f.coverResolutionFlag && sel.areaShown && ! mouseHeld)
  {
    f.coverResolutionFlag = resolution;
    NARO_Lib_SmallCoverLayout.store (resolution);
    sel.refreshPending = true;
    art.coverKey = NARO_App_NoKey ();
  }

  if (SelectNewNAROGame != 0)
  {
    // Does not select the game by itself: NARO_Lib_SwapIn turns to the last selected key when the
    // current selection could not be kept.
    NARO_Lib_SetLastSelected ({ static_cast<uint32_t> (NARO_Store_Custom), SelectNewNAROGame });
    SelectNewNAROGame = 0;
  }

  if (NARO_DeviceChangeState == 1)
  {
    // Moved on from 1 first, so this runs once per change. The textures are released and then
    // loaded again, and the selected cover is asked for anew.
    NARO_DeviceChangeState = 2;
    art.ReleaseAll ();
    collection.ReleaseTextures ();
    collection.StartLibraryTexturesThread ();
    art.coverRequested = true;
  }

  // Last in the frame, one game at a time; records changed here are picked up by the next frame's
  // drawing.
  NARO_Lib_ProcessStoreData (f);
}
