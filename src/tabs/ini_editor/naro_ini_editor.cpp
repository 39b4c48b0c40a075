// The configuration editor's windows as drawn each frame: placement, menus, the filter
// row, the settings column, shortcuts, the save-changes gate and the requests' order.
#include "tabs/ini_editor/naro_ini_editor.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "utility/naro_imgui/naro_imgui_filter.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_main_window_open.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_shell.h"

// Draws every open editor window once per frame and then carries out what that frame asked for.
// The menus, the title bar's buttons and the shortcuts mostly set flags in a request record made
// anew for each window. The save-changes gate then withholds those that would lose edits, and the
// run step executes the rest in a fixed order. Whatever adds or removes windows waits until the
// loop over the list has ended, because the windows are held by value and move when it changes.
// The filter row must be drawn before the shortcuts are read, since it decides whether Escape may
// close the window.
#define NARO_ICON_MAGNIFIER "\xef\x80\x82"
#define NARO_ICON_CROSS     "\xef\x80\x8d"

namespace
{
  const char* _Tr    (const char* s) { return NARO_L10n::GetInstance ().Translate (nullptr, s); }
  const char* _Label (const char* s) { return NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, s); }

  bool s_clearButtonHot = false;  // the filter's clear button was hovered or held last frame

  float _Scale (void) { return NARO_ImGui_UIScale; }

  bool _MenuItem (const char* label, const char* shortcut, bool enabled = true, bool selected = false)
  {
    NARO_ImGui_PushDisableState (! enabled);
    const bool chosen = ImGui::MenuItem (_Label (label), shortcut, selected, enabled);
    NARO_ImGui_PopDisableState (! enabled);
    return chosen;
  }

  // Fills the requests with |= so that a choice adds to what is already set. Only the view
  // switches and the external editor act at once; everything else waits for the gate, which has to
  // see a request before it takes effect.
  void _MenuBar (NARO_IniEditorWindow& w, NARO_IniEditorRequests_s& r, bool& newWindow, bool& collapseAll)
  {
    if (! ImGui::BeginMenuBar ())
      return;
    // A document of unknown kind is treated as a Config file, so presets are offered for it too.
    const bool configKind = w.kind == IniFile_Unknown || w.kind == IniFile_Config;
    if (ImGui::BeginMenu (_Label ("File")))
    {
      r.newDocument |= _MenuItem ("New", "Ctrl+N");
      newWindow     |= _MenuItem ("New Window", "Ctrl+Shift+N");
      r.open        |= _MenuItem ("Open", "Ctrl+O");
      r.save        |= _MenuItem ("Save", "Ctrl+S");
      r.saveAs      |= _MenuItem ("Save As", "Ctrl+Shift+S");
      r.saveCustom  |= _MenuItem ("Save as Custom Preset...", nullptr, configKind);
      r.close       |= _MenuItem ("Close", NARO_L10n::GetInstance ().Translate ("key", "Escape"));
      ImGui::EndMenu ();
    }
    if (ImGui::BeginMenu (_Label ("Edit")))
    {
      r.undo |= _MenuItem ("Undo Changes", nullptr, w.dirty);
      ImGui::Separator ();
      NARO_ImGui_PushDisableState (! configKind);
      const NARO_IniPresetRequest preset = NARO_UI_IniEditor_DrawPresetsMenu (false);
      NARO_ImGui_PopDisableState (! configKind);
      // The kind is tested again here, so a preset request from a window of another kind is
      // dropped whatever the disabled look let through.
      if (configKind && preset.kind != PresetNone)
        r.preset = preset;
      ImGui::Separator ();
      r.reload |= _MenuItem ("Reload File", nullptr, ! w.path.empty ());
      ImGui::EndMenu ();
    }
    if (ImGui::BeginMenu (_Label ("View")))
    {
      if (_MenuItem ("Collapse/Expand", nullptr))
      {
        // One collapsed section is enough to make this expand everything. With 1 of 10 collapsed,
        // the first click clears the set and the second sets collapseAll, which is passed on
        // because the section ids are worked out while the settings are drawn.
        if (! w.collapsedSections.empty ())
          w.collapsedSections.clear ();
        else
          collapseAll = true;
      }
      ImGui::Separator ();
      if (_MenuItem ("Unused Settings", nullptr, true, w.showUnused))
        w.showUnused = ! w.showUnused;
      ImGui::EndMenu ();
    }
    if (ImGui::BeginMenu (_Label ("Tools")))
    {
      if (_MenuItem ("External Editor", nullptr, ! w.path.empty ()))
        NARO_Util_OpenURI (w.path, nullptr, nullptr);
      ImGui::EndMenu ();
    }
    ImGui::EndMenuBar ();
  }

  // Draws the magnifier, the field and the clear button as one centred row, and keeps two buffers:
  // filterInput is what the field edits, filterText what was last applied. Comparing them shows
  // when the filter has to run again.
  void _FilterRow (NARO_IniEditorWindow& w)
  {
    const ImGuiStyle& style = ImGui::GetStyle ();
    ImGui::SetCursorPosY (std::floor (ImGui::GetCursorPosY () + 3.0f * _Scale ()));
    const float available = ImGui::GetContentRegionAvail ().x - 2.0f * style.FramePadding.x;
    // Takes the column width but leaves room for a scrollbar on both sides. At scale 1 with a 14
    // pixel scrollbar, 1000 available gives min(900, 972) = 900 and an offset of 50; 800 available
    // gives 772 and an offset of 14. The lower limit of 1 keeps the width positive in a tiny
    // window.
    const float width  = std::floor (ImMax (1.0f, ImMin (NARO_INI_EDITOR_COLUMN_WIDTH * _Scale (),
                                                         available - 2.0f * style.ScrollbarSize)));
    const float offset = std::floor (ImMax (0.0f, (available - width) * 0.5f));
    ImGui::SetCursorPosX (ImGui::GetCursorPosX () + offset + style.FramePadding.x);

    // Read once before the field is drawn, so the width set aside for the clear button and the
    // drawing of that button agree for the whole frame, even if the text changes in between.
    const bool hadFilter = w.filterText [0] != '\0';
    float field = width - (2.0f * style.FramePadding.x + ImGui::CalcTextSize (NARO_ICON_MAGNIFIER).x + 2.0f * style.ItemSpacing.x);
    if (hadFilter)
      field -= 2.0f * style.FramePadding.x + ImGui::CalcTextSize (NARO_ICON_CROSS).x + style.ItemSpacing.x;
    field = ImMax (1.0f, field);

    const ImVec4 clear (0.0f, 0.0f, 0.0f, 0.0f);
    // These four colours stay pushed until the PopStyleColor (4) at the end of the row; the text
    // and frame colours pushed in between are popped on their own.
    ImGui::PushStyleColor (ImGuiCol_Border, clear);
    ImGui::PushStyleColor (ImGuiCol_Button, clear);
    ImGui::PushStyleColor (ImGuiCol_ButtonHovered, clear);
    ImGui::PushStyleColor (ImGuiCol_ButtonActive, clear);
    ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled));
    ImGui::BeginDisabled ();
    ImGui::Button (NARO_ICON_MAGNIFIER "###IniEditorMagnifier");
    ImGui::EndDisabled ();
    ImGui::PopStyleColor ();  // text
    ImGui::SameLine ();
    ImGui::PushStyleColor (ImGuiCol_FrameBg, ImGui::GetStyleColorVec4 (ImGuiCol_ChildBg));
    ImGui::SetNextItemWidth (field);
    // SetKeyboardFocusHere applies to the next item submitted, so this has to stay directly before
    // the field.
    if (! NARO_KeyCaptureActive && (ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_F) || ImGui::Shortcut (ImGuiKey_F3)))
      ImGui::SetKeyboardFocusHere ();
    w.filterHistory.DrawFilterField (w.filterInput, NARO_FilterHistory::BufferSize);
    const ImGuiID fieldId = ImGui::GetItemID ();
    const bool active = ImGui::IsItemActive ();
    const ImGuiContext& g = *ImGui::GetCurrentContext ();
    // The field also counts as in use when keyboard navigation rests visibly on it without
    // editing. _Shortcuts reads the result later in this frame and then keeps Escape from closing
    // the window.
    const bool navHere = g.NavId == fieldId && g.NavCursorVisible;
    w.filterActive = active || navHere;
    if (active)
      NARO_MouseDragMoveAllowed = false;
    // A mouse press elsewhere hides the navigation cursor, so from the next frame the field no
    // longer counts as in use and Escape closes the window again.
    if (navHere && ! ImGui::IsItemHovered () && ImGui::IsAnyMouseDown ())
      ImGui::GetCurrentContext ()->NavCursorVisible = false;
    ImGui::PopStyleColor ();  // frame background

    if (strncmp (w.filterInput, w.filterText, NARO_FilterHistory::BufferSize) != 0)
    {
      if (w.filterInput [0] != '\0')
        strncpy (w.filterText, w.filterInput, NARO_FilterHistory::BufferSize);
      else
        w.filterText [0] = '\0';
      // strncpy writes no terminator when the text fills the whole count. Both buffers are
      // BufferSize + 2 long, so this index lies inside them.
      w.filterText [NARO_FilterHistory::BufferSize] = '\0';
      w.ApplyFilter ();
    }

    if (hadFilter)
    {
      ImGui::SameLine ();
      // If the text was emptied in this very frame, the button is still submitted to keep the
      // layout steady, but its cross is drawn transparent.
      const bool emptied = w.filterText [0] == '\0';
      const ImVec4 colour = emptied ? clear
                          : NARO_ImGui_GetStyleColorVec4 (s_clearButtonHot ? NARO_TextCaption : NARO_TextBase);
      ImGui::PushStyleColor (ImGuiCol_Text, colour);
      if (ImGui::Button (NARO_ICON_CROSS "###IniEditorClearFilter"))
      {
        w.filterText [0]  = '\0';
        w.filterInput [0] = '\0';
        w.ApplyFilter ();
      }
      // The colour must be pushed before the button exists, so its hover state can only be stored
      // here for the next frame.
      s_clearButtonHot = ImGui::IsItemHovered () || ImGui::IsItemActive ();
      ImGui::PopStyleColor ();
    }
    ImGui::PopStyleColor (4);
  }

  // Draws the visible settings in model order, with a header wherever the section changes, inside
  // a scrolling child. An edit made by a setting's own draw function marks the window dirty.
  void _SettingsColumn (NARO_IniEditorWindow& w, bool collapseAll)
  {
    const ImGuiStyle& style = ImGui::GetStyle ();
    const float quarter = (ImGui::GetFontSize () + style.ItemSpacing.y) * 0.25f;
    ImGui::SetCursorPosY (std::floor (ImGui::GetCursorPosY () + 3.0f * _Scale ()));
    // Takes what is left below the cursor less 22 scaled units: a 750 high window with the cursor
    // at 80 and scale 1 gives 648.
    const float height = std::floor (ImGui::GetWindowHeight () - ImGui::GetCursorPosY () - 20.0f * _Scale () - 2.0f * _Scale ());
    NARO_ImGui_BeginChildFrame ("###OVIE_CONTENT_AREA", ImVec2 (-FLT_MIN, height), 0, ImGuiWindowFlags_NoSavedSettings);
    NARO_ImGui_BeginContentColumn ("###OVIE_CONTENT_COLUMN", NARO_INI_EDITOR_COLUMN_WIDTH * _Scale ());

    ImDrawList* previousList = NARO_ImGui_GroupBoxDrawList;
    NARO_ImGui_GroupBoxDrawList = ImGui::GetWindowDrawList ();
    // Split and Merge must enclose all group boxes and use the same draw list. The previous list
    // is put back after the merge, so an outer user of the shared pointer finds its own again.
    NARO_ImGui_GroupBoxSplitter.Split (NARO_ImGui_GroupBoxDrawList, 2);
    ImVec4 highlight = NARO_ImGui_GetStyleColorVec4 (NARO_HighlightLineBg);
    highlight.w = 1.0f;
    NARO_ImGui_GroupBoxColor = ImGui::ColorConvertFloat4ToU32 (highlight);

    const std::string* header = nullptr;
    for (size_t i = 0; i < w.settings.size (); ++i)
    {
      ini_setting_s& s = w.settings [i];
      if (! s.visible || (s.unused && ! w.showUnused))
        continue;
      // Taken before the setting's index is pushed, so all settings of a section get the same id
      // and share one collapsed state.
      const ImGuiID sectionId = ImGui::GetID (s.section.c_str ());
      bool collapsed = w.collapsedSections.count (sectionId) != 0;
      // Compares with the last setting that was not filtered out, so a section whose settings are
      // all hidden gets no header. Settings of one section need to be adjacent, or its header
      // appears twice.
      if (header == nullptr || *header != s.section)
      {
        header = &s.section;
        ImGui::Dummy (ImVec2 (quarter, quarter));
        if (NARO_ImGui_ClickableSeparator (s.section.c_str (), &collapsed))
        {
          // erase returns 0 when the id was not in the set, so this pair toggles it. The flag is
          // then read back from the set, which is what decides.
          if (w.collapsedSections.erase (sectionId) == 0)
            w.collapsedSections.insert (sectionId);
        }
        collapsed = w.collapsedSections.count (sectionId) != 0;
      }
      // The insertion takes effect from the next setting on: in an open section of three, the
      // first is still drawn in this frame and the other two are skipped as collapsed.
      if (collapseAll && ! collapsed)
        w.collapsedSections.insert (sectionId);
      else if (collapsed)
        continue;

      // The index keeps widgets apart when the same key occurs in several sections.
      ImGui::PushID (static_cast<int> (i));
      NARO_ImGui_BeginGroupBox ();
      ImGui::BeginGroup ();
      ImGui::Spacing ();
      ImGui::SameLine ();
      ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
      ImGui::TextUnformatted (s.key.c_str ());
      ImGui::PopStyleColor ();
      if (s.description != nullptr)
        NARO_ImGui_SetHoverTip (s.description);
      ImGui::SameLine ();
      // Pads the key so the value widgets line up: a cursor at 120 with scale 1 gets a 180 wide
      // filler. A key reaching past 300 gets a width of 0 and pushes its widget to the right.
      ImGui::Dummy (ImVec2 (ImMax (0.0f, 300.0f * _Scale () - ImGui::GetCursorPosX ()), ImGui::GetFontSize ()));
      ImGui::SameLine ();
      if (s.draw != nullptr && s.draw (s))
      {
        w.dirty = true;
        w.UpdateTitle ();
      }
      ImGui::EndGroup ();
      NARO_ImGui_EndGroupBox ();
      ImGui::PopID ();
    }

    NARO_ImGui_GroupBoxSplitter.Merge (NARO_ImGui_GroupBoxDrawList);
    NARO_ImGui_GroupBoxSplitter.ClearFreeMemory ();
    NARO_ImGui_GroupBoxDrawList = previousList;

    if (! w.showUnused)
    {
      ImGui::Dummy (ImVec2 (quarter, quarter));
      ImGui::Dummy (ImVec2 (quarter, quarter));
      const char* hint = _Tr ("Unused settings are hidden by default.");
      NARO_ImGui_CenterNextItem (std::ceil (ImGui::CalcTextSize (hint).x));
      ImVec4 colour = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
      colour.x *= 0.8f; colour.y *= 0.8f; colour.z *= 0.8f;
      ImGui::TextColored (colour, "%s", hint);
      ImGui::Spacing ();
      const std::string label = std::string ("   ") + _Tr ("View unused settings") + "   ###ViewUnusedSettings";
      // ImGui shows nothing from the "##" on, so only the part before it is measured for centring.
      const std::string visible = label.substr (0, label.find ("##"));
      NARO_ImGui_CenterNextItem (2.0f * style.FramePadding.x + ImGui::CalcTextSize (visible.c_str ()).x);
      if (ImGui::Button (label.c_str ()))
        w.showUnused = ! w.showUnused;
      ImGui::Dummy (ImVec2 (quarter, quarter));
      ImGui::Dummy (ImVec2 (quarter, quarter));
    }

    NARO_ImGui_EndContentColumn (true, false);
    NARO_ImGui_AutoScroll (false, "##AutoScrollIniEditor");
    ImGui::EndChild ();
  }

  void _Shortcuts (NARO_IniEditorWindow& w, NARO_IniEditorRequests_s& r, bool& newWindow)
  {
    if (NARO_KeyCaptureActive)
      return;
    // While the filter field is in use, Escape does not close the window; Ctrl+W still does.
    if (ImGui::Shortcut (ImGuiKey_Escape) && ! w.filterActive)
      r.close = true;
    r.close       |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_W);
    r.newDocument |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_N);
    newWindow     |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiKey_N);
    r.open        |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_O);
    r.save        |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_S);
    r.saveAs      |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiKey_S);
    if (ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_Q))
    {
      NARO_CloseToTrayAllowed = false;
      r.quit = true;
    }
  }
}

// Later steps rely on earlier ones: undo comes before a preset so it cannot revert it, and the
// saves come before the waiting action, which sets flags that are read further down.
void NARO_UI_IniEditor_RunRequests (NARO_IniEditorWindow& w, NARO_IniEditorRequests_s& r, std::wstring& presetToEdit,
                                    bool& newCustomPreset, bool& closed)
{
  if (r.undo)
    w.RevertChanges ();
  switch (r.preset.kind)
  {
    case PresetEditFile:  presetToEdit = r.preset.path; break;
    case PresetNewCustom: newCustomPreset = true; break;
    case PresetApplyFile:
    case PresetApplyCompatibility:
    case PresetReset:
    {
      ini_model_t model;
      // The model is replaced only when the preset could be built; otherwise the settings stay as
      // they are.
      if (NARO_UI_IniEditor_BuildPreset (r.preset, w.kind, model))
        w.SetModel (std::move (model));
      break;
    }
    default: break;
  }
  bool saved = false;
  if (r.save)
    saved = w.Save ();
  // SaveAs stands first so that it runs even after a successful Save, and cancelling it does not
  // discard that success.
  if (r.saveAs)
    saved = w.SaveAs () || saved;
  if (r.afterSave != PendingNone)
  {
    // The waiting action runs only once its file was written.
    if (saved && ! w.dirty)
      NARO_IniEditor_RequestAgain (r.afterSave, r);
    r.afterSave = PendingNone;
  }
  if (r.saveCustom)
    NARO_UI_IniEditor_SaveAsCustomPreset (w);
  if (r.reload)
    w.ReloadFromDisk ();
  if (r.open)
    NARO_UI_IniEditor_OpenFile (&w, IniFile_Unknown, std::wstring (), std::string ());
  if (r.newDocument)
    w.NewDocument ();
  if (r.minimise)
    w.collapseRequested = true;
  if (r.close)
  {
    LOG_INFO << "[IniEditor] Closed window: " << w.title;
    // Only marks the window. Erasing it here would shift the list under the caller's loop and
    // leave w referring to another window or to none.
    w.placement = PlacementClosed;
    closed = true;
  }
}

void NARO_UI_IniEditor_Draw (void)
{
  if (NARO_IniEditorWindows.empty ())
    return;
  // Gathered over all windows and acted on after the loop. If several windows ask to edit a preset
  // in one frame, the last one wins.
  bool         newWindow = false, newCustomPreset = false, closed = false;
  std::wstring presetToEdit;
  const ImGuiViewport* viewport = ImGui::GetMainViewport ();

  for (size_t i = 0; i < NARO_IniEditorWindows.size (); ++i)
  {
    NARO_IniEditorWindow& w = NARO_IniEditorWindows [i];
    if (w.placement == PlacementClosed)
      continue;
    ImGui::PushID (w.instanceId);
    const float scale = _Scale ();
    // Position and size are forced once only, so the user can move and resize the window
    // afterwards.
    if (w.placement == PlacementPending)
    {
      const NARO_WindowPlacement_s p = NARO_IniEditor_Placement (i, scale, viewport->Pos, viewport->Size);
      ImGui::SetNextWindowPos (p.pos, ImGuiCond_Always, p.pivot);
      ImGui::SetNextWindowSize (p.size, ImGuiCond_Always);
      w.placement = PlacementDone;
    }
    ImGui::SetNextWindowSizeConstraints (NARO_IniEditor_MinimumSize (NARO_ImGui_GetWindowScale (w.title.c_str ()), viewport->Size),
                                         ImVec2 (FLT_MAX, FLT_MAX));
    // This and the collapse request must precede Begin to affect this window. If both are set, the
    // later collapse overrides the expansion.
    if (w.raiseRequested)
    {
      ImGui::SetNextWindowCollapsed (false);
      ImGui::SetNextWindowFocus ();
      w.raiseRequested = false;
    }
    if (w.collapseRequested)
    {
      ImGui::SetNextWindowCollapsed (true);
      w.collapseRequested = false;
    }

    bool open = true;
    ImGuiWindowFlags flags = NARO_INI_EDITOR_FLAGS;
    if (w.dirty)
      flags |= ImGuiWindowFlags_UnsavedDocument;
    ImGui::Begin (w.title.c_str (), &open, flags);
    if (w.osWindow == nullptr)
      w.osWindow = NARO_ImGui_hWnd;
    // Polled before the settings are drawn, so a reload does not replace the model in the middle
    // of the loop over it.
    w.PollFileWatch ();

    NARO_IniEditorRequests_s r;
    bool collapseAll = false;
    _MenuBar (w, r, newWindow, collapseAll);
    _FilterRow (w);
    _SettingsColumn (w, collapseAll);
    w.filterHistory.DrawHistoryPopup (w.filterInput, false);
    r.minimise |= NARO_ImGui_MinimizeButton ();
    r.close    |= ! open;
    _Shortcuts (w, r, newWindow);

    // Has to follow every source of requests and precede RunRequests. With unsaved edits, Ctrl+W
    // is withdrawn and kept as PendingClose; answering Save then writes the file and closes the
    // window within one frame.
    NARO_IniEditor_GateRequests (w.dirty, w.pendingAction, w.promptOpen, r);
    if (w.pendingAction != PendingNone)
    {
      const std::string message = NARO_L10n_Format ("Do you want to save changes to {0}?", w.displayName);
      const int answer = NARO_ImGui_SaveChangesDialog (w.promptTitle.c_str (), w.promptOpen, message.c_str ());
      NARO_IniEditor_AnswerPrompt (answer, w.pendingAction, r);
    }
    NARO_UI_IniEditor_RunRequests (w, r, presetToEdit, newCustomPreset, closed);

    NARO_UI_RenderToasts (false);
    // ImGui requires End after every Begin, also for a collapsed window, so nothing above may
    // leave the loop body early once Begin was called.
    ImGui::End ();
    ImGui::PopID ();
  }

  if (newWindow)
    NARO_UI_IniEditor_NewWindow ();
  if (newCustomPreset)
    NARO_UI_IniEditor_NewCustomPreset ();
  // Empty means that no preset was chosen; passed on, an empty path would bring up the open
  // dialog.
  if (! presetToEdit.empty ())
    NARO_UI_IniEditor_OpenFile (nullptr, IniFile_Config, presetToEdit, std::string ());
  // Comes last, when no reference into the list is held any more.
  if (closed)
    std::erase_if (NARO_IniEditorWindows, [] (const NARO_IniEditorWindow& w) { return w.placement == PlacementClosed; });
}
