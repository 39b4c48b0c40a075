// The "Local Installs" window: a UI window inside the main viewport.
#include "naro_local_manager.h"

#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_shell_dialogs.h"
#include "utility/ov_utility/ov_text.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace
{
  // The English text itself is the lookup key, and no context is passed, so a text has one
  // translation wherever it is used through this helper.
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  // The context separates equal English words that may need different translations, such as "Path"
  // as a column title or "Escape" as the name of a key.
  const char* _TrIn (const char* context, const char* text) { return NARO_L10n::GetInstance ().Translate (context, text); }

  // Draw sets the position with ImGuiCond_Always while it counts up to this number, which would
  // override any dragging, so the count has to end before the user can move the window.
  constexpr int centring_frames = 5;

  constexpr ImU32  local_transparent    = 0x01000000;   // the header's hover and press tints
  constexpr ImVec4 local_updater_button { 0.1f, 0.1f, 0.1f, 0.5f };

  // Check boxes drawn over a row show the row through their frame.
  void PushTransparentFrame (void)
  {
    // Three colours go on the stack and stay there, so each caller has to call PopStyleColor (3)
    // once its check box is drawn.
    ImGui::PushStyleColor (ImGuiCol_FrameBg,        IM_COL32 (0, 0, 0, 0));
    ImGui::PushStyleColor (ImGuiCol_FrameBgHovered, IM_COL32 (0, 0, 0, 0));
    ImGui::PushStyleColor (ImGuiCol_FrameBgActive,  IM_COL32 (0, 0, 0, 0));
  }

  // Moves the cursor so that an item of the width stands in the middle of the table cell.
  void CentreInCell (float width)
  {
    // Half of the spare room goes to the left, rounded down to whole pixels: a room of 31 and a
    // width of 20 move the cursor by 5. An item as wide as the cell or wider leaves the cursor
    // where it is.
    const float room = ImGui::GetContentRegionAvail ().x;
    if (room > width)
      ImGui::SetCursorPosX (ImGui::GetCursorPosX () + std::floor ((room - width) * 0.5f));
  }

  // A row whose DLL is missing does not count, even when it is marked outdated: it has no file to
  // update and goes through the reinstall button and its bitness question instead.
  bool Updatable (const local_install_s& r) { return r.outdated && r.dllExists; }
}

// Reads the modifier keys and leaves the selection rules to ClickInstallWith. GetIO needs a
// current ImGui context, so without one both keys count as released and the call still works.
void NARO_LocalManager::ClickInstall (int index, bool fromCheckbox)
{
  const bool ui = ImGui::GetCurrentContext () != nullptr;
  ClickInstallWith (index, fromCheckbox, ui && ImGui::GetIO ().KeyShift, ui && ImGui::GetIO ().KeyCtrl);
}

// Opens the window, or brings it forward if it is open already. Nothing is drawn here: the fields
// set below take effect when Draw runs next.
void NARO_LocalManager::Show (void)
{
  if (open)
  {
    // One window per opening: bring the open one to the front in the next frame.
    _focusRequest = true;
    // Focus inside ImGui is of no use while the native window is minimised, so that one is
    // restored too. The async call does not wait for the window to handle the request.
    if (NARO_ImGui_hWnd != nullptr && IsIconic (NARO_ImGui_hWnd))
      ShowWindowAsync (NARO_ImGui_hWnd, SW_RESTORE);
    return;
  }
  // ImGui takes a window's identity from the part starting at ###, so the running number makes
  // each opening a new window: LocalManager-0, then LocalManager-1. Size, position and scrolling
  // of the previous opening are not carried over.
  windowTitle = "Local Installs###LocalManager-" + std::to_string (openings++);
  window = nullptr;
  open   = true;
  _frames = 0;
  for (local_install_s& row : installs)
    row.selected = false;
  // The flags that enable the menu entries depend on the rows' selection, so they are computed
  // after the loop has cleared it.
  UpdateSummaryFlags ();
}

// Runs once per frame. Keys, menus and row buttons mostly just store a request in a field such as
// bulkAction, pendingReinstall or newInstallRequested; _DrawDialogs, called last inside the
// window, acts on it once the table and menus are finished.
void NARO_LocalManager::Draw (void)
{
  // This stands before the test of open, so the list follows outside changes even while the window
  // is closed.
  if (watch != nullptr && watch->isSignaled ())
  {
    // The watch is armed again before the list is read, so that a change arriving during the read
    // raises a new signal. If it cannot be registered, it is reset once more and the list is still
    // refreshed this time.
    watch->reset ();
    if (watch->key == nullptr || watch->registerNotify () != ERROR_SUCCESS)
      watch->reset ();
    RefreshInstalls ();
  }
  if (!open)
    return;

  {
    const auto versions = NARO_InjectionContext::GetInstance ().GetVersions ();
    // With no version data the string is empty. SetCurrentVersion runs only when the value differs
    // from the stored one, not in each frame.
    const std::wstring current = versions != nullptr ? versions->dll32 : std::wstring ();
    if (current != currentVersion)
      SetCurrentVersion (current);
  }

  const float scale = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;
  const ImGuiViewport* viewport = ImGui::GetMainViewport ();
  // The minimum is capped by the work area so that it cannot exceed the maximum: at a scale of 2
  // on a work area 1280 wide, the minimum width is 1280 and not 1600.
  ImGui::SetNextWindowSizeConstraints (ImVec2 (std::min (800.0f * scale, viewport->WorkSize.x), std::min (300.0f * scale, viewport->WorkSize.y)),
                                       viewport->WorkSize);
  const char* label = NARO_L10n::GetInstance ().TranslateLabel (nullptr, "", windowTitle.c_str ());
  // The lookup needs exactly the label that is passed to Begin below. It yields null until the
  // window has been begun once.
  ImGuiWindow* existing = ImGui::FindWindowByName (label);
  const bool active = existing != nullptr && existing->Active;
  // A window that was not shown in the last frame starts centring afresh.
  if (!active)
    _frames = 0;
  if (_frames < centring_frames)
  {
    const ImVec2 centre = viewport->GetWorkCenter ();
    if (existing != nullptr && active)
    {
      // The size known from the last frame gives the top left corner. The clamp matters when the
      // window is larger than the work area: 1200 in a work area of 1000 starting at 0 gives -100,
      // which becomes 0. The inner std::max keeps the upper bound from falling below the lower
      // one, as std::clamp requires.
      ImVec2 pos (centre.x - existing->Size.x * 0.5f, centre.y - existing->Size.y * 0.5f);
      pos.x = std::clamp (pos.x, viewport->WorkPos.x, std::max (viewport->WorkPos.x, viewport->WorkPos.x + viewport->WorkSize.x - existing->Size.x));
      pos.y = std::clamp (pos.y, viewport->WorkPos.y, std::max (viewport->WorkPos.y, viewport->WorkPos.y + viewport->WorkSize.y - existing->Size.y));
      ImGui::SetNextWindowPos (pos, ImGuiCond_Always);
      // Only frames with a known size are counted; the first one, which centres through the pivot
      // below, is not.
      ++_frames;
    }
    else
      ImGui::SetNextWindowPos (centre, ImGuiCond_Always, ImVec2 (0.5f, 0.5f));
  }

  if (_focusRequest)
  {
    // This applies to the next window begun, so it has to come before Begin, and the request is
    // cleared so that the window does not take the focus in each frame.
    ImGui::SetNextWindowFocus ();
    _focusRequest = false;
  }
  // ImGui clears open when the title bar's close button is pressed. The current frame is still
  // drawn to its end, and the next call returns early.
  const bool drawn = ImGui::Begin (label, &open, ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoSavedSettings |
                                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar);
  if (drawn)
  {
    if (window == nullptr)
      window = NARO_ImGui_hWnd;

    // True while a request or dialog is waiting. It is read before this frame's input, and it
    // blocks a second New as well as closing by Escape, so that Escape can belong to the dialog.
    const bool busy = pendingReinstall != nullptr || newInstallRequested || !pickedExecutable.empty () ||
                      !pendingBitnessTarget.empty () || !upToDateText.empty () || bulkAction != NARO_LocalBulk_None;
    // Child windows have to count, because the scrolling table is a child window of its own and
    // takes the focus when a row is clicked.
    const bool focused = ImGui::IsWindowFocused (ImGuiFocusedFlags_RootAndChildWindows);
    const bool typing  = ImGui::GetIO ().WantTextInput;
    // A dialog of this window takes the focus while it is open (it is a window of its
    // own, begun inside this one); Ctrl+W still closes the window then.
    const ImGuiWindow* nav = GImGui->NavWindow;
    const bool dialogFocused = busy && nav != nullptr && nav->ParentWindowInBeginStack != nullptr &&
                               nav->ParentWindowInBeginStack->RootWindow == ImGui::GetCurrentWindow ()->RootWindow;
    if (dialogFocused && ImGui::IsKeyChordPressed (ImGuiMod_Ctrl | ImGuiKey_W))
      open = false;
    if (focused)
    {
      if (ImGui::IsKeyChordPressed (ImGuiMod_Ctrl | ImGuiKey_A))
        CycleSelection (false);
      if (ImGui::IsKeyChordPressed (ImGuiMod_Ctrl | ImGuiKey_W))
        open = false;
      if (ImGui::IsKeyChordPressed (ImGuiMod_Ctrl | ImGuiKey_N) && !typing && !busy)
        newInstallRequested = true;
      // The press that closes a menu may have closed it before this code runs, so the popup state
      // saved in the last frame is tested. Without it, one press would close both the menu and the
      // window. The false argument ignores key repeat.
      if (ImGui::IsKeyPressed (ImGuiKey_Escape, false) && !typing && !busy && !popupWasOpen)
        open = false;
    }

    if (ImGui::BeginMenuBar ())
    {
      if (ImGui::BeginMenu (_Tr ("File")))
      {
        // ImGui only displays the shortcut text of a menu item; the key itself is handled above.
        if (ImGui::MenuItem (_Tr ("New"), "Ctrl+N", false, !busy))
          newInstallRequested = true;
        if (ImGui::MenuItem (_Tr ("Close"), _TrIn ("key", "Escape")))
          open = false;
        ImGui::EndMenu ();
      }
      if (ImGui::BeginMenu (_Tr ("Selection")))
      {
        DrawSelectionMenu ();
        ImGui::EndMenu ();
      }
      ImGui::EndMenuBar ();
    }

    if (installs.empty ())
    {
      ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled));
      ImGui::TextUnformatted (_Tr ("No local installs found."));
      NARO_ImGui_SpacingSmall ();
      NARO_ImGui_SpacingSmall ();
      ImGui::TextUnformatted (_Tr ("To perform a local install of Orvane:"));
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Info), "\xE2\x80\xA2 ");
      ImGui::SameLine ();
      // The bracketed parts are styled as links; they only name where to look.
      const ImVec4 link = NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption);
      NARO_ImGui_TextRichLink (NARO_L10n_Format ("While in-game, use [{0} File -> Install Wrapper DLL].", "\xEF\x83\x87").c_str (), { }, link, false);
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Info), "\xE2\x80\xA2 ");
      ImGui::SameLine ();
      NARO_ImGui_TextRichLink (_Tr ("During launch, hold down [Ctrl + Shift] to access the compatibility options."), { }, link, false);
      ImGui::PopStyleColor ();
    }
    else
      _DrawTable ();

    // The table has been drawn by now, so a right click on a row has already gone through
    // SelectForContextMenu, and the menu works on the resulting selection.
    if (ImGui::IsWindowHovered (ImGuiHoveredFlags_ChildWindows) && ImGui::IsMouseClicked (ImGuiMouseButton_Right))
      ImGui::OpenPopup ("##LocalInstallsCtx");
    if (ImGui::BeginPopup ("##LocalInstallsCtx"))
    {
      DrawSelectionMenu ();
      ImGui::EndPopup ();
    }
    // Kept for the Escape test in the next frame.
    popupWasOpen = ImGui::IsPopupOpen ("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    _DrawDialogs ();
  }
  // ImGui wants End for each Begin, even when Begin returned false, so this stands outside the
  // test of drawn.
  ImGui::End ();
}

// Shared by the menu bar and the context menu. The entries write the rows' selection themselves
// and then request NARO_LocalBulk_Summary, which makes _DrawDialogs recompute the any... flags
// after the menu is drawn.
void NARO_LocalManager::DrawSelectionMenu (void)
{
  // The selection is replaced, not extended: rows that do not match are deselected. This entry is
  // greyed out when nothing is outdated, while Select Missing below is left out altogether when
  // nothing is missing.
  if (ImGui::MenuItem (_Tr ("Select Outdated"), nullptr, false, anyOutdated))
  {
    for (local_install_s& row : installs)
      row.selected = Updatable (row);
    bulkAction = NARO_LocalBulk_Summary;
  }
  if (anyMissing && ImGui::MenuItem (_Tr ("Select Missing")))
  {
    for (local_install_s& row : installs)
      row.selected = !row.dllExists;
    bulkAction = NARO_LocalBulk_Summary;
  }
  if (ImGui::MenuItem (_Tr ("Select All")))
  {
    for (local_install_s& row : installs)
      row.selected = true;
    // The start row of a Shift range is forgotten here and in Deselect All, while the two
    // selective entries above keep it.
    anchorPath.clear ();
    bulkAction = NARO_LocalBulk_Summary;
  }
  if (ImGui::MenuItem (_Tr ("Deselect All"), nullptr, false, anySelected))
  {
    for (local_install_s& row : installs)
      row.selected = false;
    anchorPath.clear ();
    bulkAction = NARO_LocalBulk_Summary;
  }
  ImGui::Separator ();
  // This only stores the wish. The work starts after the confirmation in _DrawDialogs is answered
  // with Yes.
  if (ImGui::MenuItem (_Tr ("Update Selected"), nullptr, false, anySelectedOutdated))
    bulkAction = NARO_LocalBulk_Update;
  if (ImGui::MenuItem (_Tr ("Delete Selected"), nullptr, false, anySelected))
    bulkAction = NARO_LocalBulk_Delete;
  ImGui::Separator ();
  if (ImGui::MenuItem (_Tr ("Refresh")))
    RefreshInstalls ();
}

void NARO_LocalManager::DrawHeaderRow (void)
{
  // The header row lies flat on the window: no header background of its own, no hover or
  // press tint, and its labels a little dimmer than the rows' text.
  ImVec4 text = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
  // Only red, green and blue are scaled; the alpha in w stays as it is.
  text.x *= 0.8f; text.y *= 0.8f; text.z *= 0.8f;
  ImGui::PushStyleColor (ImGuiCol_TableHeaderBg, ImGui::GetStyleColorVec4 (ImGuiCol_WindowBg));
  ImGui::PushStyleColor (ImGuiCol_HeaderHovered, local_transparent);
  ImGui::PushStyleColor (ImGuiCol_HeaderActive,  local_transparent);
  ImGui::PushStyleColor (ImGuiCol_Text,          text);
  // The header is built by hand because column 0 holds a check box instead of a label. The other
  // columns use TableHeader, which also handles the click that sorts.
  ImGui::TableNextRow (ImGuiTableRowFlags_Headers);
  for (int column = 0; column < 6; ++column)
  {
    if (!ImGui::TableSetColumnIndex (column))
      continue;
    if (column != 0)
    {
      ImGui::TableHeader (ImGui::TableGetColumnName (column));
      continue;
    }
    const bool all = std::all_of (installs.begin (), installs.end (), [] (const local_install_s& r) { return r.selected; });
    const bool anyUpdatable = std::any_of (installs.begin (), installs.end (), Updatable);
    const bool allUpdatable = std::all_of (installs.begin (), installs.end (),
                                           [] (const local_install_s& r) { return !Updatable (r) || r.selected; });
    // The state is 2 with all rows selected, 1 with at least the updatable ones, otherwise 0; next
    // is the state a click leads to. With three rows, one of them updatable, clicks go from 0 to 1
    // to 2 and back to 0. With nothing updatable, step 1 is skipped.
    const int state = all ? 2 : (anyUpdatable && allUpdatable ? 1 : 0);
    const int next  = all ? 0 : (!anyUpdatable || allUpdatable ? 2 : 1);
    NARO_ImGui_PushDisableState (installs.empty ());
    ImGui::PushStyleVar (ImGuiStyleVar_FramePadding, ImVec2 (0, 0));
    PushTransparentFrame ();
    CentreInCell (ImGui::GetFrameHeight ());
    const bool clicked = NARO_ImGui_TriStateCheckbox (state, next);
    ImGui::PopStyleColor (3);
    ImGui::PopStyleVar ();
    // The box itself changes nothing; CycleSelection applies the step to the rows, after the
    // styles pushed for the box are popped.
    if (clicked)
      CycleSelection (true);
    NARO_ImGui_PopDisableState (installs.empty ());
    NARO_ImGui_SetHoverTip (all ? _Tr ("Deselect all") : (!anyUpdatable || allUpdatable ? _Tr ("Select all") : _Tr ("Select outdated")));
  }
  ImGui::PopStyleColor (4);
}

void NARO_LocalManager::_DrawTable (void)
{
  const float scale = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;
  // When BeginTable returns false, EndTable must not be called, hence the plain return.
  if (!ImGui::BeginTable ("##LocalInstalls", 6, ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_Sortable, ImVec2 (0, 0)))
    return;
  // The last argument of each column is its user ID, 0 to 5. SortInstalls receives that ID, so the
  // numbers here and the cases there have to stay in step.
  ImGui::TableSetupColumn (_Tr ("Select"),                ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize | ImGuiTableColumnFlags_NoSort | ImGuiTableColumnFlags_NoHeaderLabel, 30 * scale, 0);
  ImGui::TableSetupColumn (_TrIn ("column", "Path"),      ImGuiTableColumnFlags_WidthStretch, 0, 1);
  ImGui::TableSetupColumn (_TrIn ("column", "Version"),   ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 100 * scale, 2);
  ImGui::TableSetupColumn (_Tr ("Updater"),               ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize | ImGuiTableColumnFlags_NoSort | ImGuiTableColumnFlags_NoHeaderLabel, 20 * scale, 3);
  ImGui::TableSetupColumn (_TrIn ("column", "Status"),    ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize | ImGuiTableColumnFlags_DefaultSort, 20 * scale, 4);
  ImGui::TableSetupColumn (_Tr ("Folder"),                ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize | ImGuiTableColumnFlags_NoSort | ImGuiTableColumnFlags_NoHeaderLabel, 40 * scale, 5);
  ImGui::TableSetupScrollFreeze (0, 1);
  DrawHeaderRow ();

  if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs ())
  {
    // SpecsDirty is ImGui's sign that the sort order changed, needsSort the manager's own. Sorting
    // comes before the anchor lookup and the row loop, so that indices stay valid for the whole
    // frame.
    if ((specs->SpecsDirty || needsSort) && specs->SpecsCount > 0)
    {
      SortInstalls (static_cast<int> (specs->Specs [0].ColumnUserID), specs->Specs [0].SortDirection != ImGuiSortDirection_Descending);
      specs->SpecsDirty = false;
      needsSort = false;
    }
  }

  // Taken before the pushes below, which fade the same style colour: read afterwards, the 0.35
  // would shrink to 0.35 * 0.3 = 0.105.
  const ImU32 previewColour = ImGui::GetColorU32 (ImGuiCol_HeaderHovered, 0.35f);
  // The body's selection colours are fainter than the style's.
  ImGui::PushStyleColor (ImGuiCol_Header,        ImGui::GetColorU32 (ImGuiCol_Header,        0.6f));
  ImGui::PushStyleColor (ImGuiCol_HeaderHovered, ImGui::GetColorU32 (ImGuiCol_HeaderHovered, 0.3f));
  ImGui::PushStyleColor (ImGuiCol_HeaderActive,  ImGui::GetColorU32 (ImGuiCol_HeaderActive,  0.5f));
  // The anchor is remembered by path because indices shift when the list is sorted. A negative
  // index means that no row has that path, and no preview is drawn.
  const int anchor = FindInstall (anchorPath);
  // hoveredRow comes from the last frame, since this frame's hovered row is known only after the
  // loop.
  const bool preview = ImGui::GetIO ().KeyShift && hoveredRow >= 0 && anchor >= 0;
  int hovered = -1;
  const std::string current = OV_WideToUTF8 (currentVersion);
  for (int i = 0; i < static_cast<int> (installs.size ()); ++i)
  {
    local_install_s& row = installs [i];
    // The labels inside the loop are the same for each row; the index on the ID stack keeps their
    // ImGui IDs apart.
    ImGui::PushID (i);
    ImGui::TableNextRow ();
    // Either end may come first: an anchor of 5 with the pointer on 2 tints rows 2 to 5, just like
    // the reverse. Rows already selected keep their own colour.
    if (preview && !row.selected && i >= std::min (anchor, hoveredRow) && i <= std::max (anchor, hoveredRow))
      ImGui::TableSetBgColor (ImGuiTableBgTarget_RowBg1, previewColour);

    ImGui::TableSetColumnIndex (0);
    // The selectable covers the whole row, and AllowOverlap lets the check box and the buttons
    // drawn on top of it receive their own clicks.
    if (ImGui::Selectable ("##row", row.selected, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap))
      ClickInstall (i, false);
    // The flag keeps the row hovered while the pointer is over its check box or a button, so the
    // range preview and the right click work there too.
    if (ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenOverlappedByItem))
    {
      hovered = i;
      if (ImGui::IsMouseClicked (ImGuiMouseButton_Right))
        SelectForContextMenu (i);
    }
    ImGui::SameLine (0, 0);
    bool checked = row.selected;
    CentreInCell (ImGui::GetFrameHeight ());
    PushTransparentFrame ();
    const bool toggled = ImGui::Checkbox ("##checkbox", &checked);
    ImGui::PopStyleColor (3);
    if (!checked && ImGui::IsItemHovered ())
    {
      // A faint square where the tick would go: the box answers to the pointer.
      const float  inset = std::max (1.0f, std::floor (ImGui::GetFrameHeight () / 6.0f));
      const ImVec2 min   = ImGui::GetItemRectMin ();
      const float  side  = ImGui::GetFrameHeight ();
      ImGui::GetWindowDrawList ()->AddRectFilled (ImVec2 (min.x + inset, min.y + inset), ImVec2 (min.x + side - inset, min.y + side - inset),
                                                  ImGui::GetColorU32 (ImGuiCol_CheckMark, 0.45f), ImGui::GetStyle ().FrameRounding);
    }
    if (toggled)
    {
      // For the check box the row already holds its new state when ClickInstall runs, whereas a
      // click on the row leaves the change to that call. The second argument tells the two apart.
      row.selected = checked;
      ClickInstall (i, true);
    }

    ImGui::TableSetColumnIndex (1);
    ImGui::TextUnformatted (row.pathUtf8.c_str ());
    ImGui::TableSetColumnIndex (2);
    ImGui::TextUnformatted (row.versionUtf8.c_str ());

    ImGui::TableSetColumnIndex (3);
    // Without its folder a row gets no button, as there is no place to put the DLL.
    if (row.folderExists && row.outdated)
    {
      // A small glyph button on the text's baseline: no side padding, a dark half-clear face.
      ImGui::PushStyleVar (ImGuiStyleVar_FramePadding, ImVec2 (0, ImGui::GetStyle ().FramePadding.y));
      ImGui::PushStyleColor (ImGuiCol_Button, local_updater_button);
      if (row.dllExists)
      {
        if (ImGui::SmallButton ("\xEF\x81\xA2"))
          UpdateInstall (&row, 0);
        NARO_ImGui_SetHoverTip (NARO_L10n_Format ("The local DLL file is outdated.\nClick to update it to v {0}.", current));
      }
      else
      {
        // A reinstall needs a bitness, so the click only remembers the row and _DrawDialogs asks
        // for it. The update above passes 0 instead, with no bitness chosen here.
        if (ImGui::SmallButton ("\xEF\x81\xA3"))
          pendingReinstall = &row;
        NARO_ImGui_SetHoverTip (NARO_L10n_Format ("The local DLL file could not be found.\nClick to reinstall it as v {0}.", current));
      }
      ImGui::PopStyleColor ();
      ImGui::PopStyleVar ();
    }

    ImGui::TableSetColumnIndex (4);
    // The first match wins, so the tests run from the gravest state down: a missing folder hides a
    // missing DLL, which in turn hides an outdated version.
    if (!row.folderExists)
    {
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Failure), "\xEF\x81\x97");
      NARO_ImGui_SetHoverTip (_Tr ("Folder no longer exists"));
    }
    else if (!row.dllExists)
    {
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Failure), "\xEF\x81\x97");
      NARO_ImGui_SetHoverTip (_Tr ("Local DLL file no longer exists"));
    }
    else if (row.outdated)
    {
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Yellow), "\xEF\x81\xB1");
      NARO_ImGui_SetHoverTip (NARO_L10n_Format ("Outdated (latest: {0})", current));
    }
    else
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Success), "\xEF\x81\x98");

    ImGui::TableSetColumnIndex (5);
    if (row.folderExists && ImGui::SmallButton ("\xEF\x81\xBC"))
    {
      if (row.dllExists)
        NARO_Util_FileExplorer_SelectFile (row.path);
      else
        NARO_Util_ExplorePath (row.path.substr (0, row.path.find_last_of (L"\\/")));
    }
    ImGui::PopID ();
  }
  ImGui::PopStyleColor (3);
  // Stored after the loop for the next frame's preview; -1 means that the pointer is on no row.
  hoveredRow = hovered;
  ImGui::EndTable ();
}

// Handles at most one request per frame, and the order of the branches is their priority. A choice
// of 0 means the dialog is still waiting; any other value ends the request, whether or not it led
// to an install.
void NARO_LocalManager::_DrawDialogs (void)
{
  bool open_ = true;
  if (pendingReinstall != nullptr)
  {
    const std::string hint = NARO_L10n_Format ("Or while in-game, use {0} File -> Install Wrapper DLL.", "\xEF\x83\x87");
    const int choice = NARO_ImGui_BitnessDialog (_Tr ("Select the bitness to install"), open_, nullptr, hint.c_str ());
    // Bitness is passed as 2 for 64-bit and 1 for 32-bit, the same numbers that pickedBitness
    // uses.
    if (choice == NARO_Choice_64Bit)
      UpdateInstall (pendingReinstall, 2);
    else if (choice == NARO_Choice_32Bit)
      UpdateInstall (pendingReinstall, 1);
    if (choice != 0)
    {
      pendingReinstall = nullptr;
      UpdateSummaryFlags ();
    }
  }
  else if (newInstallRequested)
  {
    // Cleared before the call, so one request opens the picker once.
    newInstallRequested = false;
    PickExecutable ();
  }
  else if (!upToDateText.empty ())
  {
    if (NARO_ImGui_ChoiceDialog ("Already Up-to-Date###LocalNewUpToDate", open_,
                                 _Tr ("Orvane is already installed in this folder and is fully up-to-date."),
                                 upToDateText.c_str (), { NARO_Choice_OK }) != 0)
      upToDateText.clear ();
  }
  else if (!pickedExecutable.empty ())
    _DrawInstallDialog ();
  else if (!pendingBitnessTarget.empty ())
  {
    // Reached only when pickedExecutable is empty, so this question appears after the file name
    // dialog has closed.
    const int choice = NARO_ImGui_BitnessDialog ("Select the bitness to install###LocalNewBitness", open_,
                                                 _Tr ("Could not detect the bitness of the executable.\nShould 64-bit or 32-bit be used?"));
    if (choice == NARO_Choice_64Bit)
      InstallInto (pendingBitnessTarget, 2);
    else if (choice == NARO_Choice_32Bit)
      InstallInto (pendingBitnessTarget, 1);
    if (choice != 0)
      pendingBitnessTarget.clear ();
  }
  else if (bulkAction == NARO_LocalBulk_Summary)
  {
    // This request has no dialog: it recomputes the flags and is done within the frame.
    UpdateSummaryFlags ();
    bulkAction = NARO_LocalBulk_None;
  }
  else if (bulkAction == NARO_LocalBulk_Update || bulkAction == NARO_LocalBulk_Delete)
  {
    const bool update = bulkAction == NARO_LocalBulk_Update;
    const int choice = NARO_ImGui_ConfirmDialog (update ? _Tr ("Update Installs?") : _Tr ("Delete Installs?"), open_,
      update ? _Tr ("Are you sure you want to update all selected installs?") : _Tr ("Are you sure you want to delete all selected installs?"),
      update ? nullptr : _Tr ("Some leftover files may still be present in the game folder."));
    if (choice == NARO_Choice_Yes)
    {
      if (update)
        UpdateSelected ();
      else
        DeleteSelected ();
    }
    if (choice != 0)
      bulkAction = NARO_LocalBulk_None;
  }
}

// Drawn while pickedExecutable is not empty. A name button either installs at once or, with an
// unknown bitness, hands the target path to the bitness question in _DrawDialogs.
void NARO_LocalManager::_DrawInstallDialog (void)
{
  const float scale = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;
  const ImGuiStyle& style = ImGui::GetStyle ();
  bool done = false;
  if (NARO_ImGui_BeginPopupModal ("Install Orvane###LocalNewInstall", ImVec2 (0, 0), ImGuiWindowFlags_AlwaysAutoResize, true))
  {
    ImGui::TextUnformatted (_Tr ("Which DLL filename should Orvane be installed as?"));
    ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled));
    ImGui::TextUnformatted (pickedExecutableUtf8.c_str ());
    ImGui::TextUnformatted (pickedBitness == 2 ? _Tr ("64-bit executable") : pickedBitness == 1 ? _Tr ("32-bit executable")
                            : _Tr ("Could not detect the bitness of the executable; you will be asked next."));
    if (std::find (candidateStates.begin (), candidateStates.end (), NARO_LocalCandidate_Framework) != candidateStates.end ())
      ImGui::TextUnformatted (_Tr ("Orvane is already installed in this folder; only that file can be updated."));
    ImGui::PopStyleColor ();
    ImGui::Separator ();
    const float width = std::max (style.FramePadding.x * 2 + ImGui::CalcTextSize (_Tr ("Cancel")).x, 110.0f * scale);
    for (int i = 0; i < 7; ++i)
    {
      // An index beyond candidateStates counts as free, so a short or empty list is never read
      // past its end.
      const int state = i < static_cast<int> (candidateStates.size ()) ? candidateStates [i] : NARO_LocalCandidate_Free;
      const bool enabled = state == NARO_LocalCandidate_Free || state == NARO_LocalCandidate_Framework;
      // Seven names in two lines: 0 to 3 on the first, 4 to 6 on the second.
      if (i != 0 && i != 4)
        ImGui::SameLine ();
      // Another file of that name, or the framework under another name: not offered.
      NARO_ImGui_PushDisableState (!enabled);
      if (ImGui::Button (NARO_LocalWrapperNames [i].nameUtf8, ImVec2 (width, 0)))
      {
        const std::wstring target = pickedExecutable.substr (0, pickedExecutable.find_last_of (L"\\/")) + L"\\" + NARO_LocalWrapperNames [i].name;
        if (pickedBitness < 1)
          pendingBitnessTarget = target;
        else
          InstallInto (target, pickedBitness);
        done = true;
      }
      NARO_ImGui_PopDisableState (!enabled);
      std::string tip = _Tr (NARO_LocalWrapperNames [i].description);
      if (state == NARO_LocalCandidate_Framework) tip += std::string ("\n\n") + _Tr ("Orvane is already installed as this file and will be updated.");
      if (state == NARO_LocalCandidate_Other)     tip += std::string ("\n\n") + _Tr ("A different file with this name already exists in the folder.");
      if (state == NARO_LocalCandidate_Elsewhere) tip += std::string ("\n\n") + _Tr ("Orvane is already installed in this folder under another name.");
      NARO_ImGui_SetHoverTip (tip, false, true);
    }
    ImGui::Separator ();
    if (ImGui::Button (_Tr ("Cancel"), ImVec2 (width, 0)) ||
        (ImGui::IsWindowFocused () && ImGui::IsKeyPressed (ImGuiKey_Escape, false)))
      done = true;
  }
  // Called whether or not the popup began, unlike ImGui's own EndPopup.
  NARO_ImGui_EndPopupModal ();
  if (done)
  {
    // An empty pickedExecutable is what closes the dialog. It is cleared only here, after the
    // loop, because the buttons build their target from it.
    pickedExecutable.clear ();
    pickedExecutableUtf8.clear ();
    candidateStates.clear ();
  }
}
