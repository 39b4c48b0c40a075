// The library's modal popups (see the header).
#include "library_popups.h"

#include <d3d11.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "stores/NARO/custom_popups.h"
#include "tabs/library/library_cover.h"
#include "tabs/library/library_launch.h"
#include "tabs/library/library_list.h"
#include "tabs/library/library_menus_items.h"
#include "tabs/library/library_state.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_util_process.h"
#include "utility/ov_utility/naro_watch.h"
#include "utility/ov_utility/ov_text.h"

// Draws the library's modal popups each frame and carries out what the user confirms in them.
// DrawLibraryPopups is the entry point: it runs the game and onboarding popups on every call, and
// the category and Task Manager popups while the two global requests defined here are pending.
// Each of those two popups reads its request, asks the user, then applies or cancels the request
// and resets it to its empty state. That reset is what stops the popup from being drawn on the
// next frame. The file-local edit buffer, frame counter and onboarding flag carry the popup state
// that must survive between frames.
NARO_Lib_CategoryRequest_s  NARO_Lib_CategoryRequest;
NARO_Lib_TerminateRequest_s NARO_Lib_TerminateRequest;

namespace
{
  // Sizes are unscaled; each use multiplies them by NARO_ImGui_UIScale.
  constexpr float kButtonMinWidth = 100.0f;
  constexpr float kButtonHeight   = 25.0f;
  constexpr float kFieldWidth     = 150.0f;
  constexpr float kCardWidth      = 240.0f;

  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  // The id is appended after translation. ImGui hashes only the part from "###" on, so the widget
  // keeps its identity when the language or the visible text changes.
  std::string _Label (const char* text, const char* id) { return std::string (_Tr (text)) + id; }

  ImVec4 _Highlight (void)
  {
    // The conversion writes only the three colour channels, so alpha has to start at 1 here. A hue
    // of 0.11 at full saturation and value gives roughly (1.0, 0.66, 0.0), an orange.
    ImVec4 c (0, 0, 0, 1);
    ImGui::ColorConvertHSVtoRGB (0.11f, 1.0f, 1.0f, c.x, c.y, c.z);
    return c;
  }

  void _QuarterLine (void) { ImGui::Dummy (ImVec2 (0, ImGui::GetTextLineHeight () * 0.25f)); }

  // Gives both buttons one common width: the wider label plus padding, but at least the scaled
  // minimum. Passing true to CalcTextSize leaves out the "##" id part, so only visible text
  // counts. At scale 1 with 8 pixels of padding, labels of 70 and 40 give max(78, 48, 100) = 100.
  float _ButtonWidth (const char* a, const char* b)
  {
    const float pad = ImGui::GetStyle ().FramePadding.x * 2.0f;
    return std::max ({ ImGui::CalcTextSize (a, nullptr, true).x + pad, ImGui::CalcTextSize (b, nullptr, true).x + pad,
                       kButtonMinWidth * NARO_ImGui_UIScale });
  }

  // Two buttons side by side, centred in the window; 1 first pressed, 2 second, else 0.
  int _TwoButtons (const char* first, const char* second, bool firstEnabled)
  {
    const float width = _ButtonWidth (first, second);
    const float total = width * 2.0f + ImGui::GetStyle ().ItemSpacing.x;
    // In a window 400 wide, two buttons of 100 with a spacing of 8 total 208 and start at 96. The
    // max keeps the row from starting left of the normal content edge when the window is narrower
    // than the row.
    ImGui::SetCursorPosX (std::max (ImGui::GetCursorPosX (), (ImGui::GetWindowWidth () - total) * 0.5f));
    const ImVec2 size (width, kButtonHeight * NARO_ImGui_UIScale);
    int pressed = 0;
    // Only the first button is disabled, so the user can always cancel. The disabled scope has to
    // be closed before the second button is drawn.
    ImGui::BeginDisabled (! firstEnabled);
    if (ImGui::Button (first, size))
      pressed = 1;
    ImGui::EndDisabled ();
    ImGui::SameLine ();
    if (ImGui::Button (second, size))
      pressed = 2;
    return pressed;
  }

  // ---- Remove Game and Add Game ----------------------------------------------------------

  void _RemoveGamePopup (void)
  {
    NARO_Lib_SelectionState& sel    = NARO_Lib_GetSelection ();
    app_record_s*            record = sel.record;
    // An id of 0 is handed to the popup unless the selected record belongs to the custom store, so
    // records of other stores never pass their id on to removal.
    const uint32_t           id     = record != nullptr && record->store == NARO_Store_Custom ? record->id : 0;
    if (! NARO_UI_RemoveGamePopup (id))
      return;
    record->id = 0;
    if (record->icon.view != nullptr)
    {
      LOG_VERBOSE << "NARO_ResourcesToFree: Pushing " << static_cast<const void*> (record->icon.view) << " to be released";
      // The texture view is queued instead of released here, and the record's pointer is cleared
      // so that nothing reaches the view through the record afterwards.
      NARO_ResourcesToFree.push (record->icon.view);
      record->icon.view = nullptr;
    }
    NARO_Lib_SelectionReset (sel);
    sel.refreshPending = true;
  }

  // ---- Category popup ------------------------------------------------------------------------

  struct category_edit_s
  {
    char buffer [NARO_LIB_CATEGORY_NAME_BYTES] = { };
    // filled marks that the old name has been copied into the buffer, so later frames don't
    // overwrite what the user types. usable is updated on edits and enables the Yes button.
    bool filled = false;
    bool usable = false;
    int  frames = 0;   // frames the popup has been open
  };
  category_edit_s _edit;

  void _ClearEdit (void)
  {
    // The frame counter is left alone on purpose: this also runs when the popup moves from asking
    // for a name to asking about a merge, and it stays open then. Paths that end the request reset
    // the counter themselves.
    _edit.buffer [0] = '\0';
    _edit.filled = _edit.usable = false;
  }

  bool _UsableName (const char* buffer, const std::string& oldName)
  {
    // An empty name or the unchanged old name is refused. With the old name "RPG", typing "RPG"
    // keeps Yes disabled and "RPGs" enables it. The comparison is case-sensitive, so "rpg" is
    // accepted too.
    return buffer [0] != '\0' && std::strncmp (buffer, oldName.c_str (), NARO_LIB_CATEGORY_NAME_BYTES) != 0;
  }

  // The category popup's id, as the frame that drew it last made it (the id of a popup
  // depends on the window it was opened in, so it is taken inside the frame).
  ImGuiID _categoryPopupId = 0;

  void _CategoryPopup (void)
  {
    NARO_Lib_CategoryRequest_s& r = NARO_Lib_CategoryRequest;
    const char* title = r.remove ? "Remove category" : r.merge ? "Merge categories" : "Rename category";
    const std::string label = _Label (title, "###PopupCategoryModify");
    // Only the "###" part is hashed, so this id, the IsPopupOpen and OpenPopup calls below and the
    // translated label given to BeginPopupModal all name the same popup. The title can therefore
    // change from rename to merge while the popup stays open.
    _categoryPopupId = ImGui::GetID ("###PopupCategoryModify");
    if (! ImGui::IsPopupOpen ("###PopupCategoryModify"))
    {
      // Closed from outside (the shell's Escape, a lost focus): the request is cancelled.
      if (_edit.frames > 0)
      {
        _ClearEdit ();
        _edit.frames = 0;
        r = NARO_Lib_CategoryRequest_s ();
        return;
      }
      ImGui::OpenPopup ("###PopupCategoryModify");
    }
    ImGui::SetNextWindowPos (ImGui::GetMainViewport ()->GetCenter (), ImGuiCond_Always, ImVec2 (0.5f, 0.5f));
    if (! ImGui::BeginPopupModal (label.c_str (), nullptr,
                                  ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
      return;
    // The first drawn frame raises the counter to 1 and leaves the shared popup request untouched;
    // it is set to 2 from the second drawn frame on. DrawLibraryPopups puts it back to 0 once no
    // category request is open.
    if (++_edit.frames > 1)
      NARO_LibraryPopupRequest = 2;

    const ImVec4 highlight = _Highlight ();
    _QuarterLine ();
    if (r.remove)
      NARO_ImGui_TextArg (_Tr ("Are you sure you want to remove the {0} category?"), r.oldName.c_str (), highlight);
    else if (r.merge)
    {
      const char* args [] = { r.oldName.c_str (), r.newName.c_str () };
      NARO_ImGui_TextArgs (_Tr ("Are you sure you want to merge the {0} category with the {1} category?"), args, highlight);
    }
    else if (! r.askName)
    {
      const char* args [] = { r.oldName.c_str (), r.newName.c_str () };
      NARO_ImGui_TextArgs (_Tr ("Are you sure you want to rename {0} to {1}?"), args, highlight);
    }
    else
    {
      NARO_ImGui_TextArg (_Tr ("What do you want to rename the {0} category to?"), r.oldName.c_str (), highlight);
      _QuarterLine ();
      // Runs once per name prompt. The copy is cut to the buffer size and terminated by hand,
      // because strncpy writes no terminator when the source fills the given length.
      if (! _edit.filled)
      {
        std::strncpy (_edit.buffer, r.oldName.c_str (), NARO_LIB_CATEGORY_NAME_BYTES - 1);
        _edit.buffer [NARO_LIB_CATEGORY_NAME_BYTES - 1] = '\0';
        _edit.filled = true;
        _edit.usable = false;
        // Focus applies to the next widget submitted, so this has to come before the InputText.
        // Asking on the first frame only leaves the user free to move the focus later.
        ImGui::SetKeyboardFocusHere ();
      }
      ImGui::SetNextItemWidth (kFieldWidth * NARO_ImGui_UIScale);
      if (ImGui::InputText ("###PopupCategoryModifyRename", _edit.buffer, sizeof (_edit.buffer)))
        _edit.usable = _UsableName (_edit.buffer, r.oldName);
    }
    _QuarterLine ();
    ImGui::TextUnformatted (_Tr ("This will affect all games that make use of the category."));
    _QuarterLine ();

    // Plain confirmations can be accepted at once; the name prompt needs a usable name first.
    const int pressed = _TwoButtons (_Tr ("Yes"), _Tr ("Cancel"), ! r.askName || _edit.usable);
    if (pressed == 1)
    {
      bool done = true;
      // The typed name is stored before the buffer is cleared. If it already names a category, the
      // request turns into a merge and nothing is applied yet: the popup stays open and the next
      // frame asks the merge question. For example, renaming "RPG" to an existing "Action" needs a
      // second Yes, while a new name is applied on the first.
      if (r.askName)
      {
        r.newName = _edit.buffer;
        _ClearEdit ();
        r.merge   = NARO_Lib_CategoryExists (r.newName);
        r.askName = false;
        done      = ! r.merge;
      }
      if (done)
      {
        // The result is not looked at: the request is reset and the popup closes either way, and
        // the apply function reports a failed save itself. The reset has to come after the call,
        // since the function reads the same request by reference.
        NARO_Lib_ApplyCategoryChange (r);
        r = NARO_Lib_CategoryRequest_s ();
        _edit.frames = 0;
        ImGui::CloseCurrentPopup ();
      }
    }
    else if (pressed == 2)
    {
      _ClearEdit ();
      r = NARO_Lib_CategoryRequest_s ();
      _edit.frames = 0;
      ImGui::CloseCurrentPopup ();
    }
    ImGui::EndPopup ();
  }

  // ---- Task Manager popup --------------------------------------------------------------------

  void _TaskManagerPopup (void)
  {
    NARO_Lib_TerminateRequest_s& r = NARO_Lib_TerminateRequest;
    const ImGuiStyle& style = ImGui::GetStyle ();
    const float s = NARO_ImGui_UIScale;
    const char* question = _Tr ("Do you want to end {0}?");
    const char* note     = _Tr ("Any unsaved game data may be lost.");
    const std::string end    = _Label ("End Process", "###TaskManagerEnd");
    const std::string cancel = _Label ("Cancel", "###TaskManagerCancel");
    const float button = _ButtonWidth (end.c_str (), cancel.c_str ());
    // The question is measured with the name filled in, because the width must be known before the
    // popup begins. If the translation has no "{0}" marker, it is measured as it stands.
    std::string shown = question;
    if (const size_t at = shown.find ("{0}"); at != std::string::npos)
      shown.replace (at, 3, r.name);
    // The width is the largest of three needs: the question with a margin, the note with its
    // spacing, and the two buttons with theirs.
    const float width = std::max ({ ImGui::CalcTextSize (shown.c_str ()).x + 20.0f * s,
                                    ImGui::CalcTextSize (note).x + style.ItemSpacing.x * 2.0f,
                                    button * 2.0f + style.ItemSpacing.x * 4.0f });

    const std::string title = _Label ("Task Manager", "###TaskManagerLibrary");
    if (NARO_ImGui_BeginPopupModal (title.c_str (), ImVec2 (width, 0), ImGuiWindowFlags_AlwaysAutoResize, true))
    {
      NARO_ImGui_TextArg (question, r.name.c_str (), _Highlight ());
      _QuarterLine ();
      ImGui::SetCursorPosX ((ImGui::GetWindowWidth () - ImGui::CalcTextSize (note).x) * 0.5f);
      ImGui::TextUnformatted (note);
      _QuarterLine ();
      const int pressed = _TwoButtons (end.c_str (), cancel.c_str (), true);
      // Escape counts only while this popup or one of its children has the focus, and key repeat
      // is ignored, so holding the key does not trigger it again.
      const bool escape = ImGui::IsWindowFocused (ImGuiFocusedFlags_RootAndChildWindows) &&
                          ImGui::IsKeyPressed (ImGuiKey_Escape, false);
      // Both outcomes empty the request, so DrawLibraryPopups does not draw this popup on the next
      // frame.
      if (pressed == 1)
        NARO_Lib_EndRequestedProcess ();
      else if (pressed == 2 || escape)
        NARO_Lib_ClearTerminateRequest ();
    }
    NARO_ImGui_EndPopupModal ();
  }

  // ---- Onboarding ----------------------------------------------------------------------------

  bool _onboardingWasOpen = false;

  // Paints a miniature of a library view: cover shapes on the left within 62 percent of the width,
  // then bars standing for list rows. It only adds shapes to the draw list, so the layout and the
  // input handling of the card are not affected.
  void _PreviewPicture (ImDrawList* dl, ImVec2 min, ImVec2 max, bool grid, float s)
  {
    const ImVec4 caption = NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption);
    const ImVec4 base    = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
    const auto   alpha   = [] (ImVec4 c, float a) { c.w *= a; return ImGui::GetColorU32 (c); };
    const float inset = 6.0f * s;
    // For the onboarding card's 220 by 90 frame at scale 1, the inset is 6, so the height is 78
    // and the picture may reach from x = 6 to about 136.
    const float h     = (max.y - min.y) - inset * 2.0f;
    const float left  = min.x + inset;
    const float right = min.x + (max.x - min.x) * 0.62f;
    const float top   = min.y + inset;
    float pictureEnd  = left;
    if (grid)
    {
      // Two rows of tiles in a 2:3 shape. With a height of 78 a tile is 24 by 36, and (130.4 + 6)
      // / 30 gives 4 per row. The inset is added to the available width because the last tile
      // needs no gap after it. The first tile gets a stronger outline, like a selected game.
      const float tw = (h - inset) / 3.0f, th = (h - inset) / 2.0f;
      const int perRow = std::max (1, static_cast<int> ((right - left + inset) / (tw + inset)));
      for (int row = 0; row < 2; ++row)
        for (int col = 0; col < perRow; ++col)
        {
          const ImVec2 a (left + col * (tw + inset), top + row * (th + inset));
          const ImVec2 b (a.x + tw, a.y + th);
          dl->AddRectFilled (a, b, alpha (caption, 0.2f), 2.0f * s);
          dl->AddRect (a, b, row == 0 && col == 0 ? alpha (caption, 0.75f) : alpha (base, 0.35f), 2.0f * s, 0, 1.0f * s);
          pictureEnd = std::max (pictureEnd, b.x);
        }
    }
    else
    {
      // One 2:3 cover over the full height: 52 wide for a height of 78, or less if the room is
      // narrower.
      const float w = std::min (h * 2.0f / 3.0f, right - left);
      dl->AddRectFilled (ImVec2 (left, top), ImVec2 (left + w, top + h), alpha (caption, 0.2f), 2.0f * s);
      dl->AddRect (ImVec2 (left, top), ImVec2 (left + w, top + h), alpha (caption, 0.75f), 2.0f * s, 0, 1.0f * s);
      pictureEnd = left + w;
    }
    static const float widths [] = { 0.85f, 0.65f, 0.95f, 0.55f, 0.8f, 0.7f, 0.9f, 0.6f };
    const float lineLeft = pictureEnd + inset * 1.5f;
    const float room     = (max.x - inset) - lineLeft;
    float y = top;
    // Stops at eight bars, the size of the widths table, or earlier when the next bar would pass
    // the bottom inset or no width is left. At scale 1 the bars are 10 apart, so all eight fit in
    // the 90 high frame.
    for (int i = 0; i < 8 && y + 4.0f * s <= max.y - inset && room > 0; ++i)
    {
      dl->AddRectFilled (ImVec2 (lineLeft, y), ImVec2 (lineLeft + room * widths [i], y + 4.0f * s),
                         i == 0 ? alpha (caption, 0.75f) : alpha (base, 0.35f), 2.0f * s);
      y += 4.0f * s + inset;
    }
  }
}

// ---- Category popup ----------------------------------------------------------------------

bool NARO_UI_CategoryPopupFullyOpen (void)
{
  // Never by name: between frames no window is current to form the name's id from.
  return ImGui::GetCurrentContext () != nullptr && _categoryPopupId != 0 &&
         ImGui::IsPopupOpen (_categoryPopupId, ImGuiPopupFlags_AnyPopupLevel);
}

// ---- Requests ----------------------------------------------------------------------------

void NARO_Lib_ClearTerminateRequest (void)
{
  NARO_Lib_TerminateRequest_s& r = NARO_Lib_TerminateRequest;
  // Both null and INVALID_HANDLE_VALUE mean there is nothing to close. The handle is set back to
  // the empty value right after, so clearing twice does not close it twice.
  if (r.handle != INVALID_HANDLE_VALUE && r.handle != nullptr)
    CloseHandle (r.handle);
  r.pid    = 0;
  r.handle = INVALID_HANDLE_VALUE;
  r.name.clear ();
}

namespace
{
  const naro_lib_terminate_ops_s  kSystemTerminate = { DuplicateHandle };
  const naro_lib_terminate_ops_s* s_terminate      = &kSystemTerminate;
}

void NARO_Lib_SetTerminateOps (const naro_lib_terminate_ops_s* ops)
{
  // Only the pointer is kept, so the caller's table must outlive its use here.
  s_terminate = ops != nullptr ? ops : &kSystemTerminate;
}

void NARO_Lib_RequestTerminate (HANDLE tableHandle, DWORD pid, const std::string& name)
{
  // Releases the handle of an earlier request that was never answered, before the fields are
  // overwritten.
  NARO_Lib_ClearTerminateRequest ();
  // Terminate to end the process, synchronize to allow waiting on it, and limited query because
  // GetProcessId needs it.
  constexpr DWORD access = PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
  HANDLE own = nullptr;
  if (tableHandle != nullptr && tableHandle != INVALID_HANDLE_VALUE)
  {
    // The rights are stated explicitly because the options are 0, which does not copy the source
    // handle's access. Source and target are both this process, so the request gets a second
    // handle that it can close independently of the table's.
    if (! s_terminate->duplicate (GetCurrentProcess (), tableHandle, GetCurrentProcess (), &own, access, FALSE, 0))
      own = nullptr;
    // The id is read back from the duplicated handle, so it belongs to the process that would be
    // ended, whatever id the caller passed.
    if (own != nullptr)
      pid = GetProcessId (own);
  }
  else if (pid != 0)
    own = OpenProcess (access, FALSE, pid);
  if (own == nullptr)
    LOG_INFO << "The process of " << name << " cannot be ended: " << GetLastError ();
  NARO_Lib_TerminateRequest_s& r = NARO_Lib_TerminateRequest;
  r.pid    = pid;
  // A failed open is stored as INVALID_HANDLE_VALUE, never as null. If the id is not 0,
  // DrawLibraryPopups still shows the popup.
  r.handle = own != nullptr ? own : INVALID_HANDLE_VALUE;
  r.name   = name;
}

bool NARO_Lib_EndRequestedProcess (void)
{
  const bool ended = NARO_Util_TerminateProcessHandle (NARO_Lib_TerminateRequest.handle);
  // Logged before the request is cleared, because clearing empties the name.
  if (ended)
    LOG_INFO << "Ended the process of " << NARO_Lib_TerminateRequest.name;
  NARO_Lib_ClearTerminateRequest ();
  return ended;
}

// ---- Category change ---------------------------------------------------------------------

std::vector<NARO_Category> NARO_Lib_CategoriesAfterChange (std::vector<NARO_Category> list, const std::string& oldName,
                                                           const std::string& newName, bool merge)
{
  // A merge drops only the old entry, as the target is already in the list and keeps its own
  // stored state. Merging A into B turns A, B, C into B, C.
  if (newName.empty () || merge)
  {
    list.erase (std::remove_if (list.begin (), list.end (), [&] (const NARO_Category& c) { return c.first == oldName; }),
                list.end ());
    return list;
  }
  // Only the name changes; the state stored beside it stays with the renamed entry. The new name
  // may belong elsewhere in the order, hence the sort.
  for (NARO_Category& c : list)
    if (c.first == oldName)
      c.first = newName;
  return NARO_RegistrySettings_SortCategories (std::move (list));
}

bool NARO_Lib_ApplyCategoryChange (const NARO_Lib_CategoryRequest_s& request)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  NARO_RegistrySettings& settings   = NARO_RegistrySettings::GetInstance ();
  // An empty name stands for removal in every step below, so a removal ignores whatever newName
  // the request holds.
  const std::string newName = request.remove ? std::string () : request.newName;
  std::lock_guard<std::recursive_mutex> lock (collection.mutex);
  // Saving comes first because it is the step that can fail; the records and settings are touched
  // only after it has succeeded.
  if (! collection.MetaDB_SetCategoryName (request.oldName, newName))
  {
    // db.json keeps the old name: the games and the stored list keep it too, so that the
    // next start does not find them disagreeing.
    LOG_WARNING << "[Library] The change of the category " << request.oldName << " could not be saved; nothing was changed";
    NARO_Lib_ToastNotSaved ();
    return false;
  }
  for (auto& entry : collection.games)
    if (entry.second != nullptr && entry.second->metadata.Category == request.oldName)
      entry.second->metadata.Category = newName;
  // Changed categories can change where games belong in the list, so the order is rebuilt while
  // the lock is still held.
  collection.SortApps (collection.games);
  settings.vCategories = NARO_Lib_CategoriesAfterChange (std::move (settings.vCategories), request.oldName, newName,
                                                         request.merge);
  // The names and states are stored as two parallel lists matched by index, so both are filled in
  // one loop and written together. An entry "RPG" with its flag set becomes "RPG" in the first
  // list and "1" at the same position in the second.
  std::vector<std::wstring> names, states;
  for (const NARO_Category& c : settings.vCategories)
  {
    names.push_back (OV_UTF8ToWide (c.first));
    states.push_back (c.second ? L"1" : L"0");
  }
  settings.regKVCategories.putValue (names);
  settings.regKVCategoriesState.putValue (states);
  LOG_INFO << "Category " << request.oldName << (newName.empty () ? " removed" : " now " + newName);
  return true;
}

// ---- Onboarding ----------------------------------------------------------------------------

bool NARO_UI_LibraryViewCard (const char* id, bool grid, const char* icon, const char* title,
                              const char* description, ImVec2 size)
{
  const float s = NARO_ImGui_UIScale;
  const ImGuiStyle& style = ImGui::GetStyle ();
  const ImVec2 min = ImGui::GetCursorScreenPos ();
  // The whole card is one button, submitted first so that it claims the space and the clicks.
  // Everything after it is painted over that area through the draw list and adds no further items
  // to the layout.
  const bool clicked = ImGui::InvisibleButton (id, size);
  // A card held down keeps its highlight even when the pointer slides off it; the hand cursor
  // follows real hovering only.
  const bool hovered = ImGui::IsItemHovered () || ImGui::IsItemActive ();
  if (ImGui::IsItemHovered ())
    ImGui::SetMouseCursor (ImGuiMouseCursor_Hand);
  const ImVec2 max (min.x + size.x, min.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList ();
  dl->AddRectFilled (min, max, ImGui::GetColorU32 (hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg), style.FrameRounding);
  if (hovered) dl->AddRect (min, max, ImGui::GetColorU32 (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption)), style.FrameRounding, 0, 2.0f * s);
  else         dl->AddRect (min, max, ImGui::GetColorU32 (ImGuiCol_Border), style.FrameRounding, 0, 1.0f * s);

  const ImVec2 frameMin (min.x + 10.0f * s, min.y + 10.0f * s);
  // The preview frame ends 100 units below the card's top. The card height worked out by the
  // onboarding popup relies on this offset.
  const ImVec2 frameMax (max.x - 10.0f * s, min.y + 100.0f * s);
  ImVec4 base = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
  base.w *= 0.35f;
  dl->AddRect (frameMin, frameMax, ImGui::GetColorU32 (base), 3.0f * s, 0, 1.0f * s);
  _PreviewPicture (dl, frameMin, frameMax, grid, s);

  const std::string heading = std::string (icon) + "  " + title;
  const ImVec2 titleAt (min.x + 10.0f * s, frameMax.y + 10.0f * s);
  dl->AddText (titleAt, ImGui::GetColorU32 (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption)), heading.c_str ());
  // The description wraps at the card width less 10 units on each side, the same width the
  // onboarding popup uses to measure it. If the two differed, the text could run out of the card.
  dl->AddText (ImGui::GetFont (), ImGui::GetFontSize (),
               ImVec2 (titleAt.x, titleAt.y + ImGui::GetTextLineHeight () + style.ItemSpacing.y),
               ImGui::GetColorU32 (NARO_ImGui_GetStyleColorVec4 (NARO_TextBase)), description, nullptr,
               size.x - 20.0f * s);
  return clicked;
}

void DrawLibraryViewOnboardingPopup (void)
{
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  if (settings.bLibraryViewChosen)
    return;
  // The popup waits for the first presented frame, for the library tab to be current with no tab
  // change pending, and for other popups to close. Once it is open, that last check is skipped.
  const bool allowed = NARO_FirstFramePresented.load () && NARO_CurrentTab == NARO_Tab_Library &&
                       NARO_RequestedTab == NARO_Tab_None &&
                       (_onboardingWasOpen || ! NARO_ImGui_IsAnyPopupOpen (true));
  if (! allowed)
  {
    // Forgetting the open state makes the popup wait its turn again when the user comes back to
    // the library.
    _onboardingWasOpen = false;
    return;
  }
  const float s = NARO_ImGui_UIScale;
  const ImGuiStyle& style = ImGui::GetStyle ();
  const char* coverText = _Tr ("A large cover of the selected game beside the games list, with its details and launch options. Best for focusing on one game at a time.");
  const char* gridText  = _Tr ("The covers of all your games as a grid beside the games list. Best for browsing a large library at a glance. The size of the covers, their titles and platform badges can be adjusted.");
  const float cardW   = kCardWidth * s;
  const float textW   = cardW - 20.0f * s;
  // Both cards take the height of the longer description, so that they line up in any language.
  const float wrapped = std::max (ImGui::CalcTextSize (coverText, nullptr, false, textW).y,
                                  ImGui::CalcTextSize (gridText, nullptr, false, textW).y);
  // The 120 units are the 100 down to the end of the preview frame, 10 above the title and 10
  // below the description. The font size covers the title line, and the item spacing the gap under
  // it.
  const float cardH   = wrapped + style.ItemSpacing.y + 120.0f * s + ImGui::GetFontSize ();
  const float popupW  = cardW * 2.0f + style.ItemSpacing.x * 2.0f;

  // -1 means no choice yet, 0 the cover view and 1 the grid view.
  int choice = -1;
  const std::string title = _Label ("Choose a library view", "###PopupLibraryView");
  _onboardingWasOpen = NARO_ImGui_BeginPopupModal (title.c_str (), ImVec2 (0, 0), 0, true);
  if (_onboardingWasOpen)
  {
    ImGui::PushTextWrapPos (ImGui::GetCursorPosX () + popupW);
    ImGui::TextUnformatted (_Tr ("Your games can be shown in one of two views. Which one would you like to use?"));
    ImGui::PopTextWrapPos ();
    _QuarterLine ();
    if (NARO_UI_LibraryViewCard ("###LibraryViewCover", false, "\xef\x80\x8a", _Tr ("Cover view"), coverText, ImVec2 (cardW, cardH)))
      choice = 0;
    ImGui::SameLine (0.0f, style.ItemSpacing.x * 2.0f);
    if (NARO_UI_LibraryViewCard ("###LibraryViewGrid", true, "\xef\x80\x89", _Tr ("Grid view"), gridText, ImVec2 (cardW, cardH)))
      choice = 1;
    _QuarterLine ();
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption));
    NARO_ImGui_TextArg (_Tr ("You can switch at any time through the {0} button above the games list."), "\xef\x80\x89",
                        NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption));
    ImGui::PopStyleColor ();
    // Escape counts as keeping the view that is set now, so it goes through the same path as a
    // click. A card clicked in the same frame takes precedence.
    if (choice == -1 && ImGui::IsWindowFocused (ImGuiFocusedFlags_RootAndChildWindows) &&
        ImGui::IsKeyPressed (ImGuiKey_Escape, false))
      choice = settings.iLibraryView;
  }
  NARO_ImGui_EndPopupModal ();
  if (choice == -1)
    return;
  LOG_INFO << "Library view chosen through the onboarding popup: " << (choice == 1 ? "Grid" : "Cover");
  // Applied only after the modal has been ended, so the view does not change in the middle of
  // drawing the popup.
  NARO_Lib_SetLibraryView (choice);
  _onboardingWasOpen = false;
}

// ---- The frame's popups --------------------------------------------------------------------

void DrawLibraryPopups (void)
{
  _RemoveGamePopup ();
  // When the add popup reports true, the cover currently held is let go.
  if (NARO_UI_AddGamePopup ())
    NARO_LibraryArtwork::GetInstance ().ReleaseCurrentCover ();
  DrawLaunchScanPopup ();
  DrawLibraryViewOnboardingPopup ();
  if (NARO_Lib_CategoryRequest.open)
    _CategoryPopup ();
  else
    NARO_LibraryPopupRequest = 0;
  // Either field alone is enough, since a request whose process could not be opened has an id but
  // no handle.
  if (NARO_Lib_TerminateRequest.handle != INVALID_HANDLE_VALUE || NARO_Lib_TerminateRequest.pid != 0)
    _TaskManagerPopup ();
}
