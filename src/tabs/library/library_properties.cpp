// The game properties windows (see the header).
//
//   Requests and seam .. NARO_Properties_Request, NARO_Properties_FocusGroup, NARO_Props_SetOps
//   Shared routines .... PathsEqual, Utf8CutLength, Placement, RowLabel, Browse*
//   Building ........... BuildSections, LoadSections, LaunchConfigSignature
//   Applying ........... ApplyAll
//   Drawing ............ DrawWindow, DrawWindows
#include "library_properties.h"
#include "library_props_detection.h"
#include "library_props_general.h"
#include "library_props_launch.h"

#include "library_list.h"
#include "library_menus_items.h"
#include "library_state.h"
#include "../naro_shell_requests.h"

#include "utility/games/naro_gaming_collection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_shell_dialogs.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <knownfolders.h>

// Keeps one window per game in a list and runs it each frame. A request builds a window or focuses
// the one already there. Drawing then reloads clean sections whose source data changed, validates
// them, draws them and may apply them. Applying writes through the record into the metadata
// database and then loads the stored sections again, which is how they can become clean. Windows
// refer to their game by store and id, and the record is looked up again every frame. Quitting
// runs through the shared NARO_KeepRunning flag, which dirty windows set back to true until they
// have been answered.
int NARO_Properties_Request    = NARO_PropsRequest_None;
int NARO_Properties_FocusGroup = -1;
std::vector<std::unique_ptr<properties_window_s>> NARO_Properties_Windows;

namespace
{
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  naro_props_ops_s s_ops;
  int              s_nextId = 0;
  // Read by the Escape check in the next frame. It has to be taken after all windows are drawn,
  // because a popup that Escape closes at the start of a frame is already gone when the windows
  // run.
  bool             s_popupWasOpen = false;   // at the end of the last frame's windows

  bool _AnyPopupOpen (void)
  {
    return ImGui::IsPopupOpen (0u, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  }

  // The label column of the current language, unscaled.
  struct _LabelColumn { float width = 0.0f; int32_t generation = -1; } s_labels;

  // Returns whether the record reached the database and its file. The replacement from
  // NARO_Props_SetOps is used when one is set, otherwise the collection is called directly;
  // _SortApps and _Browse choose in the same way.
  bool _UpdateMetadata (const app_record_s* record)
  {
    if (s_ops.update_metadata != nullptr)
      return s_ops.update_metadata (record);
    return NARO_GamingCollection::GetInstance ().MetaDB_UpdateApp (record, true);
  }

  void _SortApps (void)
  {
    if (s_ops.sort_apps != nullptr)
    {
      s_ops.sort_apps ();
      return;
    }
    NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
    c.SortApps (c.games);
  }

  // The text goes through a "%s" format, so a percent sign in a game name or path is shown as it
  // is and not read as a format code.
  void _ErrorToast (const std::string& text)
  {
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, NARO_PROPS_TOAST_MS, _Tr ("Could not save"), "%s", text.c_str ()));
  }

  // Works on the text alone, so neither path has to exist. For example "C:/Games/./Foo/../Bar/"
  // becomes "C:\Games\Bar". A drive root loses its backslash as well ("C:\" becomes "C:"), so the
  // result is meant for comparing and not for opening. An empty path stays empty.
  std::wstring _Normalise (const std::wstring& path)
  {
    std::wstring n = path;
    std::replace (n.begin (), n.end (), L'/', L'\\');
    n = std::filesystem::path (n).lexically_normal ().wstring ();
    std::replace (n.begin (), n.end (), L'/', L'\\');
    while (! n.empty () && n.back () == L'\\')
      n.pop_back ();
    return n;
  }

  // Writes path only when a non-empty choice came back; on every other outcome the caller's value
  // is left alone. The chosen string is COM memory owned here, so both ways out free it.
  HRESULT _Browse (std::wstring& path, const wchar_t* start, std::vector<COMDLG_FILTERSPEC> filters, FILEOPENDIALOGOPTIONS options)
  {
    PWSTR chosen = nullptr;
    const std::wstring initial = start != nullptr ? start : L"";
    HWND owner = GetForegroundWindow ();
    if (owner == nullptr)
      owner = NARO_ImGui_hWnd;
    const HRESULT hr = s_ops.browse != nullptr
      ? s_ops.browse (&chosen, owner, std::move (filters), options, FOLDERID_ComputerFolder, initial)
      : NARO_Util_FileExplorer_BrowseForFile (&chosen, owner, std::move (filters), options, FOLDERID_ComputerFolder, initial);
    if (SUCCEEDED (hr) && chosen != nullptr && chosen [0] != L'\0')
    {
      path = chosen;
      CoTaskMemFree (chosen);
      return S_OK;
    }
    if (chosen != nullptr)
      CoTaskMemFree (chosen);
    // A call that succeeded but gave no path must not look like a success to the two public
    // wrappers, which test only SUCCEEDED, so it is turned into E_FAIL.
    return FAILED (hr) ? hr : E_FAIL;
  }

  bool _AnyDirty (const properties_window_s& w)
  {
    return std::any_of (w.sections.begin (), w.sections.end (), [] (const auto& s) { return s->IsDirty (); });
  }

  // Ids are compared together with the store, since the same number may occur in two stores. A
  // record with id 0 never matches. The pointer is looked up anew for each frame and not kept in
  // the window, so a game that left the collection gives null here, and the caller then removes
  // its window.
  app_record_s* _FindRecord (const properties_window_s& w)
  {
    for (auto& entry : NARO_GamingCollection::GetInstance ().games)
    {
      app_record_s* r = entry.second.get ();
      if (r != nullptr && r->id != 0 && r->id == w.app_id && r->store == w.store_id)
        return r;
    }
    return nullptr;
  }

  // The quit has to wait for every dirty window: one that has not let it go on gets the
  // prompt again, whatever its place in the list (a window earlier in the list saw the
  // flag still set when a later one cleared it).
  void _HoldQuitForDirtyWindows (void)
  {
    // The flag is still true here in a normal frame and also while a prompt is holding a quit.
    // Answers given so far must survive in the second case, so they are cleared only when no
    // window has a quit pending.
    if (NARO_KeepRunning)
    {
      const bool quitPending = std::any_of (NARO_Properties_Windows.begin (), NARO_Properties_Windows.end (),
                                            [] (const auto& w) { return w->pending_action == NARO_PropsPending_Quit; });
      if (! quitPending)
        for (auto& w : NARO_Properties_Windows)
          w->quit_answered = false;   // the quit was cancelled: the next one asks everyone again
      return;
    }
    // Example: A and B are both dirty, and B comes first in the list. B is drawn while A's prompt
    // still holds the quit, then A is answered and clears the flag. B is unanswered and dirty, so
    // this loop sets the flag again and prompts B.
    for (auto& w : NARO_Properties_Windows)
    {
      if (w->quit_answered || ! _AnyDirty (*w))
        continue;
      NARO_KeepRunning  = true;
      w->pending_action = NARO_PropsPending_Quit;
      w->prompt_open    = true;
      w->focus          = true;
    }
  }
}

void NARO_Props_SetOps (const naro_props_ops_s& ops) { s_ops = ops; }

// ---- Shared routines -------------------------------------------------------------------------

bool NARO_Props_PathsEqual (const std::wstring& a, const std::wstring& b)
{
  return _wcsicmp (_Normalise (a).c_str (), _Normalise (b).c_str ()) == 0;
}

// Looks at the first byte that would be cut off. If it is a continuation byte (10xxxxxx), the cut
// lies inside a character and moves back to that character's lead byte. Example: "a" followed by
// the two bytes C3 A9, with max 2: text[2] is A9, so n drops to 1; text[1] is C3, so the result is
// 1 and the whole two-byte character is left out.
size_t NARO_Props_Utf8CutLength (const std::string& text, size_t max)
{
  if (text.size () <= max)
    return text.size ();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char> (text [n]) & 0xC0) == 0x80)
    --n;
  return n;
}

// Example with scale 1, allowance 0 and a 1920 x 1080 viewport at the origin: id 7 gives step 2
// and a shift of 48, so the 1030 x 960 window opens at (493, 108). Id 4 shifts by 96, which would
// put y at 156, and the clamp brings it to 120 so the bottom edge stays inside.
naro_props_placement_s NARO_Props_Placement (int id, float scale, float allowance, ImVec2 vpPos, ImVec2 vpSize)
{
  naro_props_placement_s p;
  const float cascade = static_cast<float> (id % NARO_PROPS_CASCADE_STEPS) * NARO_PROPS_CASCADE_PX * scale;
  p.size     = ImVec2 (std::min (NARO_PROPS_WIDTH * scale, vpSize.x), std::min ((NARO_PROPS_HEIGHT + allowance) * scale, vpSize.y));
  p.min_size = ImVec2 (std::min (NARO_PROPS_MIN_WIDTH * scale, vpSize.x), std::min ((NARO_PROPS_MIN_HEIGHT + allowance) * scale, vpSize.y));
  const ImVec2 centre (vpPos.x + vpSize.x * 0.5f + cascade, vpPos.y + vpSize.y * 0.5f + cascade);
  p.pos = ImVec2 (centre.x - p.size.x * 0.5f, centre.y - p.size.y * 0.5f);
  // The size was already limited to the viewport, so the upper bound is never below the lower one,
  // which std::clamp requires.
  p.pos.x = std::clamp (p.pos.x, vpPos.x, vpPos.x + vpSize.x - p.size.x);
  p.pos.y = std::clamp (p.pos.y, vpPos.y, vpPos.y + vpSize.y - p.size.y);
  return p;
}

// A change of the translation generation throws the measured width away, so a column widened by
// long labels in one language can become narrow again in the next. NARO_PROPS_LABEL_WIDTH is the
// lower limit.
float NARO_Props_LabelColumnWidth (void)
{
  const int32_t generation = NARO_L10n::GetInstance ().GetGeneration ();
  if (s_labels.generation != generation)
    s_labels = _LabelColumn { 0.0f, generation };
  return std::max (s_labels.width, NARO_PROPS_LABEL_WIDTH);
}

void NARO_Props_RowLabel (const char* label, const char* tooltip)
{
  const ImGuiStyle& style = ImGui::GetStyle ();
  const float scale = std::max (NARO_ImGui_UIScale, 0.01f);
  const float x     = ImGui::GetCursorPosX ();
  const char* text  = label != nullptr ? label : "";
  float column = NARO_Props_LabelColumnWidth ();
  const float needed = std::ceil (ImGui::CalcTextSize (text, nullptr, true).x) + style.ItemSpacing.x * 2.0f;
  // The width is stored without the UI scale so that it still holds when the scale changes.
  // Example at scale 1.5 with the column at 150: a label 250 pixels wide with a spacing of 8 needs
  // 266, more than 225.5, so the width becomes about 177.3. The half pixel keeps rounding in that
  // division from triggering the branch again.
  if (needed > column * scale + 0.5f)
  {
    s_labels.width = needed / scale;
    column = s_labels.width;
    // Rows drawn earlier in this frame used the narrower column, so another frame is needed to
    // line them up with this one.
    ++NARO_FramesToRender;
  }
  ImGui::AlignTextToFramePadding ();
  ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption));
  ImGui::TextUnformatted (text, ImGui::FindRenderedTextEnd (text));
  ImGui::PopStyleColor ();
  if (tooltip != nullptr && tooltip [0] != '\0')
    NARO_ImGui_SetHoverTip (tooltip);
  ImGui::SameLine (x + column * scale);
}

// FOS_NODEREFERENCELINKS makes the dialog return a chosen .lnk file itself instead of the target
// it points to.
bool NARO_Props_BrowseForExecutable (std::wstring& path, const wchar_t* start_folder)
{
  return SUCCEEDED (_Browse (path, start_folder, { { L"Executables", L"*.exe;*.bat;*.lnk" } },
                             FOS_NOVALIDATE | FOS_FILEMUSTEXIST | FOS_NODEREFERENCELINKS));
}

bool NARO_Props_BrowseForFolder (std::wstring& path, const wchar_t* start_folder)
{
  return SUCCEEDED (_Browse (path, start_folder, { }, FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM));
}

// ---- Building ----------------------------------------------------------------------------------

std::wstring NARO_Properties_LaunchConfigSignature (app_record_s& record)
{
  std::wstring text;
  const app_record_s::launch_config_map_t* map = record.GetLaunchConfigs ();
  if (map == nullptr)
    return text;
  for (const auto& [id, o] : *map)
  {
    const bool client = ! o.from_naro && ! o.from_user && o.valid != 0;
    text += std::to_wstring (id);
    text += client ? L"|1|" : L"|0|";
    text += o.executable_path + L"|" + o.working_dir + L"|" + o.arguments + L"|" + o.description + L"\n";
  }
  return text;
}

// Discards the edits of every section, so DrawWindow calls it only for a window that is not dirty.
// Store data has to be loaded first, under the collection's mutex, because the sections read the
// record. The generation and signature are noted last, so that they describe what was just loaded;
// otherwise the next frame could see a difference and load again.
void NARO_Properties_LoadSections (properties_window_s& window, app_record_s& record)
{
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  if (record.NeedsStoreData ())
  {
    std::lock_guard<std::recursive_mutex> lock (c.mutex);
    record.LoadStoreData ();
  }
  for (auto& s : window.sections)
    s->Load (record);
  window.generation   = c.libraryGeneration;
  window.lc_signature = NARO_Properties_LaunchConfigSignature (record);
}

std::unique_ptr<properties_window_s> NARO_Properties_BuildSections (app_record_s& record)
{
  auto w = std::make_unique<properties_window_s> ();
  // The launch-behaviour section draws the Play chooser from the launch options' rows;
  // both live in the same list, so the pointer stays valid for the window's life.
  auto options  = std::make_unique<PropertiesSection_LaunchOptions> ();
  // The raw pointer has to be taken before options is moved into the list below. Moving or sorting
  // the unique_ptr does not move the section it owns.
  auto behavior = std::make_unique<PropertiesSection_LaunchBehavior> (options.get ());
  w->sections.push_back (std::make_unique<PropertiesSection_General> ());
  w->sections.push_back (std::move (behavior));
  w->sections.push_back (std::make_unique<PropertiesSection_Detection> ());
  w->sections.push_back (std::move (options));
  record.AddPropertySections (w->sections);
  // The sort is stable, so sections with equal group and order keep the order in which they were
  // pushed, and those added by the record come after the shared ones.
  std::stable_sort (w->sections.begin (), w->sections.end (), [] (const auto& a, const auto& b) {
    if (a->GetGroup () != b->GetGroup ())
      return a->GetGroup () < b->GetGroup ();
    return a->GetOrder () < b->GetOrder ();
  });
  NARO_Properties_LoadSections (*w, record);
  // Ids are never reused while the process runs. The id is part of the ImGui window id and also
  // picks the cascade step, so a reopened game gets a fresh window at the next step.
  w->id       = s_nextId++;
  w->store_id = record.store;
  w->app_id   = record.id;
  return w;
}

std::string NARO_Properties_GroupHeading (int group, const app_record_s& record)
{
  switch (group)
  {
    case NARO_PropsGroup_LaunchOptions: return _Tr ("Launch options");
    case NARO_PropsGroup_Framework:     return "Orvane";
    case NARO_PropsGroup_Technology:    return _Tr ("Technology");
    default:                            return record.store_name;
  }
}

// ---- Applying ------------------------------------------------------------------------------------

bool NARO_Properties_ApplyAll (const properties_apply_context_s& ctx)
{
  if (ctx.window == nullptr || ctx.record == nullptr)
    return false;
  if (ctx.has_error)
  {
    if (ctx.issues != nullptr)
      for (const property_issue_s& issue : *ctx.issues)
        if (issue.kind == 1)
          _ErrorToast (issue.text);
    return false;
  }

  app_record_s& record = *ctx.record;
  // Copied before any section runs, because each Apply may change the metadata directly and a
  // failed write has to undo them all together.
  const app_record_s::metadata_s before = record.metadata;
  int combined = 0;
  std::vector<std::string> errors;
  std::vector<std::pair<IPropertySection*, int>> applied;
  for (auto& s : ctx.window->sections)
  {
    if (! s->IsDirty ())
      continue;
    const int result = s->Apply (record);
    // A failed section is not added to the applied list, so it is not loaded again and its edits
    // remain in the window. Any other bits it returned are dropped with it.
    if ((result & PropsApply_Failed) != 0)
    {
      std::string text = s->GetError ();
      errors.push_back (text.empty () ? std::string (_Tr ("Some of the changes could not be saved.")) : text);
      continue;
    }
    applied.emplace_back (s.get (), result);
    combined |= result;
  }

  // A section counts as stored once db.json holds what it changed: until then it is not
  // loaded again, so it stays dirty with its edits.  When the file could not be written the
  // record and its database entry go back to what the file holds.
  bool metadataStored = true;
  if (combined != 0 && ! _UpdateMetadata (&record))
  {
    metadataStored = false;
    record.metadata = before;
    NARO_GamingCollection::GetInstance ().MetaDB_UpdateApp (&record, false);
    errors.push_back (_Tr ("Some of the changes could not be saved."));
  }
  // The bits are gathered again, this time only from sections whose changes were kept. Example:
  // one section returned 3 (changed and resort), another 32 (reload icon), and the write failed.
  // The first is skipped and stays dirty, and combined ends as 32, so only the icon is loaded
  // again.
  combined = 0;
  for (const auto& [section, result] : applied)
  {
    if (! metadataStored && (result & PropsApply_Changed) != 0)
      continue;
    section->Load (record);
    combined |= result;
  }

  if ((combined & PropsApply_ReloadIcon) != 0)
    NARO_UI_ReloadIcon (record);
  NARO_Lib_SelectionState& selection = NARO_Lib_GetSelection ();
  if ((combined & PropsApply_Repopulate) != 0)
  {
    // Building the library again is only requested here through flags; nothing is rebuilt inside
    // this call, while the window still holds a reference to the record.
    NARO_RepopulateLibrary     = true;
    selection.refreshPending   = true;
  }
  else if ((combined & PropsApply_RefreshSelection) != 0 && selection.record == &record)
    selection.refreshPending = true;
  else if ((combined & PropsApply_Resort) != 0)
  {
    _SortApps ();
    NARO_Lib_GetListFocusTarget ().listChanged = true;
  }

  for (const std::string& text : errors)
  {
    LOG_WARNING << "[Properties] " << record.name << ": " << text;
    _ErrorToast (text);
  }
  return errors.empty ();
}

// ---- Drawing -----------------------------------------------------------------------------------

bool NARO_Properties_DrawWindow (properties_window_s& w, app_record_s& record)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  const ImGuiStyle& style = ImGui::GetStyle ();

  // A dirty window keeps its edits even though the library moved on. The old generation and
  // signature stay in place too, so the reload happens in the first frame in which the window is
  // clean again.
  if (w.generation != collection.libraryGeneration || NARO_Properties_LaunchConfigSignature (record) != w.lc_signature)
    if (! _AnyDirty (w))
      NARO_Properties_LoadSections (w, record);

  property_issue_list_t issues;
  for (auto& s : w.sections)
    s->Validate (record, issues);

  const std::string idText = "###NARO_Properties-" + std::to_string (w.id);
  const float uiScale   = std::max (NARO_ImGui_UIScale, 0.01f);
  const float scale     = NARO_ImGui_GetWindowScale (idText.c_str ());
  // Room for the two footer gaps, measured in pixels and divided by the UI scale because Placement
  // multiplies it again. Font 16 and spacing 4 at scale 1 give 10 + 8 = 18; font 32 and spacing 8
  // at scale 2 give 36 / 2, the same 18.
  const float allowance = ((ImGui::GetFontSize () + style.ItemSpacing.y) * 0.5f + 2.0f * style.ItemSpacing.y) / uiScale;
  const ImGuiViewport* viewport = ImGui::GetMainViewport ();
  const naro_props_placement_s place = NARO_Props_Placement (w.id, scale, allowance, viewport->WorkPos, viewport->WorkSize);
  // Position and size apply only when the window appears, so the user can move and resize it
  // afterwards. The minimum size is set in each frame and follows the scale and viewport.
  ImGui::SetNextWindowPos (place.pos, ImGuiCond_Appearing);
  ImGui::SetNextWindowSize (place.size, ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints (place.min_size, ImVec2 (FLT_MAX, FLT_MAX));

  if (w.focus)
  {
    ImGui::SetNextWindowFocus ();
    if (w.hwnd != nullptr)
    {
      if (IsIconic (w.hwnd))
        ShowWindowAsync (w.hwnd, SW_RESTORE);
      SetForegroundWindow (w.hwnd);
    }
    w.focus = false;
  }

  bool dirty = _AnyDirty (w);
  // Catches a quit asked for before this window was drawn, including one that an earlier window in
  // the list let go on in this same frame. The focus flag set here is used in the next frame,
  // since its block has already run.
  if (! NARO_KeepRunning && dirty && ! w.quit_answered)
  {
    NARO_KeepRunning = true;
    w.pending_action = NARO_PropsPending_Quit;
    w.prompt_open    = true;
    w.focus          = true;
  }

  // ImGui takes the window's identity only from the part after "###", so a changed game name or
  // language alters the title without creating a new window.
  const std::string title = NARO_L10n_Format ("{0} - Properties", record.name) + idText;
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (dirty)
    flags |= ImGuiWindowFlags_UnsavedDocument;
  bool open = true;
  bool closeNow = false;
  const bool visible = ImGui::Begin (title.c_str (), &open, flags);
  if (visible)
  {
    w.hwnd = NARO_ImGui_hWnd;
    // Inside this window a drag moves the window (or selects text), never the launcher.
    if (ImGui::IsWindowHovered (ImGuiHoveredFlags_RootAndChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
      NARO_MouseDragMoveAllowed = false;
    bool closeRequest = ! open;
    if (! NARO_KeyCaptureActive)
    {
      closeRequest |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_W);
      // Escape in an open popup (a combo's list) is the UI library's: it closes that popup
      // while the frame starts, so a popup open at the end of the last frame counts too.
      if (! s_popupWasOpen && ! _AnyPopupOpen () && ImGui::Shortcut (ImGuiKey_Escape))
        closeRequest = true;
      if (ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_Q))
      {
        if (dirty)
        {
          w.pending_action = NARO_PropsPending_Quit;
          w.prompt_open    = true;
        }
        else
          NARO_KeepRunning = false;
      }
    }

    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
    const float lineH   = ImGui::GetFontSize () + style.ItemSpacing.y;
    const float quarter = lineH * 0.25f;
    // The space grows by at most three rows, and further issues are reached by scrolling the list.
    // With font 16 and spacing 4 a row is 20 high, so five issues give 3 * 20 + 4 = 64.
    const int   rows    = std::min (static_cast<int> (issues.size ()), NARO_PROPS_MAX_ISSUE_ROWS);
    const float listH   = rows > 0 ? rows * lineH + style.ItemSpacing.y : 0.0f;
    const float footerH = listH + quarter * 2.0f + ImGui::GetFrameHeight () + style.ItemSpacing.y * 2.0f;

    // Both children share the window's navigation, so Tab walks through the sections'
    // fields instead of stopping at the child as one item.
    ImGui::BeginChild ("###PropsContent", ImVec2 (0.0f, -footerH), ImGuiChildFlags_NavFlattened, 0);
    // Kept because the column child becomes the current window next, while the scrolling belongs
    // to this outer one.
    ImGuiWindow* content = ImGui::GetCurrentWindow ();
    const float avail  = ImGui::GetContentRegionAvail ().x;
    const float column = std::max (1.0f, std::min (NARO_PROPS_COLUMN_WIDTH * uiScale, avail - 2.0f * style.ScrollbarSize));
    ImGui::SetCursorPosX (ImGui::GetCursorPosX () + std::max (0.0f, (avail - column) * 0.5f));
    bool  haveTarget = false;
    float targetY    = 0.0f;
    ImGui::BeginChild ("###PropsColumn", ImVec2 (column, 0.0f), ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_NavFlattened,
                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    ImGui::Dummy (ImVec2 (quarter, quarter));
    ImGui::Dummy (ImVec2 (quarter, quarter));
    ImGui::PushStyleVar (ImGuiStyleVar_ItemSpacing, ImVec2 (style.ItemSpacing.x, style.ItemSpacing.y + 6.0f * uiScale));
    int previousGroup = 0;
    for (size_t i = 0; i < w.sections.size (); ++i)
    {
      IPropertySection& s = *w.sections [i];
      const int group = s.GetGroup ();
      const bool startsGroup = i == 0 || group != previousGroup;
      // Measured before the heading is drawn, so the heading is visible once the view has
      // scrolled. The position is taken again in each of the focus frames, since the layout above
      // it can still change size.
      if (w.focus_frames >= 1 && ! haveTarget && group == w.focus_group && startsGroup)
      {
        haveTarget = true;
        targetY    = ImGui::GetCursorScreenPos ().y;
      }
      // The very first section gets no heading, whatever its group.
      if (i > 0 && group != previousGroup)
      {
        ImGui::Dummy (ImVec2 (quarter, quarter));
        ImGui::SeparatorText (NARO_Properties_GroupHeading (group, record).c_str ());
        ImGui::Dummy (ImVec2 (quarter, quarter));
      }
      previousGroup = group;
      // The section's address separates the ids, so two sections can use the same widget labels
      // without clashing.
      ImGui::PushID (&s);
      const char* sub = s.GetSubheading ();
      if (sub != nullptr && sub [0] != '\0')
        NARO_ImGui_ColoredText (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), sub);
      s.Draw (record);
      ImGui::PopID ();
      ImGui::Dummy (ImVec2 (quarter, quarter));
    }
    ImGui::PopStyleVar ();
    ImGui::EndChild ();
    if (w.focus_frames >= 1)
    {
      // Turns the screen position into one relative to the scrolling window; the ratio 0 puts it
      // at the top. A group that no section belongs to leaves the scroll alone while the counter
      // runs down.
      if (haveTarget)
        ImGui::SetScrollFromPosY (content, targetY - content->Pos.y, 0.0f);
      --w.focus_frames;
    }
    ImGui::EndChild ();

    const bool hasError = std::any_of (issues.begin (), issues.end (), [] (const property_issue_s& i) { return i.kind == 1; });
    const float left = ImGui::GetCursorPosX () + std::max (0.0f, (ImGui::GetContentRegionAvail ().x - column) * 0.5f);
    if (! issues.empty ())
    {
      ImGui::SetCursorPosX (left);
      ImGui::BeginChild ("###PropsIssues", ImVec2 (column, listH), 0, 0);
      for (const property_issue_s& issue : issues)
      {
        NARO_ImGui_ColoredText (NARO_ImGui_GetStyleColorVec4 (issue.kind == 1 ? NARO_Failure : NARO_Warning), "\xef\x81\xb1");
        ImGui::SameLine ();
        ImGui::TextUnformatted (issue.text.c_str ());
      }
      ImGui::EndChild ();
    }

    ImGui::Dummy (ImVec2 (quarter, quarter));
    const float buttonW = std::max ({ NARO_PROPS_BUTTON_WIDTH * uiScale,
                                      ImGui::CalcTextSize (_Tr ("Apply")).x + style.FramePadding.x * 2.0f,
                                      ImGui::CalcTextSize (_Tr ("Close")).x + style.FramePadding.x * 2.0f });
    ImGui::SetCursorPosX (std::max (0.0f, (ImGui::GetWindowWidth () - buttonW * 2.0f - style.ItemSpacing.x) * 0.5f));
    // Held in a constant because ApplyAll can change the dirty state between the push and the pop,
    // and both must see the same value.
    const bool applyOff = ! dirty || hasError;
    NARO_ImGui_PushDisableState (applyOff);
    const std::string applyLabel = std::string (_Tr ("Apply")) + "###PropsApply";
    if (ImGui::Button (applyLabel.c_str (), ImVec2 (buttonW, 0.0f)) && ! applyOff)
      NARO_Properties_ApplyAll ({ &w, &record, &issues, hasError });
    NARO_ImGui_PopDisableState (applyOff);
    ImGui::SameLine ();
    const std::string closeLabel = std::string (_Tr ("Close")) + "###PropsClose";
    closeRequest |= ImGui::Button (closeLabel.c_str (), ImVec2 (buttonW, 0.0f));
    ImGui::Dummy (ImVec2 (quarter, quarter));
    ImGui::PopStyleColor ();

    // Drawing the sections or pressing Apply may have changed the state since it was first read.
    // With the new value, an edit made in this frame still brings up the prompt, and a close after
    // a successful Apply does not.
    dirty = _AnyDirty (w);
    if (closeRequest)
    {
      if (dirty)
      {
        w.pending_action = NARO_PropsPending_Close;
        w.prompt_open    = true;
      }
      else
        closeNow = true;
    }

    if (w.prompt_open)
    {
      const std::string name    = std::string (_Tr ("Save Changes?")) + "###PropsSavePrompt_" + std::to_string (w.id);
      const std::string message = NARO_L10n_Format ("Do you want to save changes to {0}?", record.name);
      const int answer = NARO_ImGui_ChoiceDialog (name.c_str (), w.prompt_open, message.c_str (),
                                                  _Tr ("Your changes will be lost if you don't save them."),
                                                  { NARO_Choice_Save, NARO_Choice_DontSave, NARO_Choice_Cancel });
      // Don't Save carries out the pending action at once, and Save does so only if everything was
      // stored. After Cancel or a failed save the action is dropped, and the window stays open
      // with the edits not yet stored.
      bool carryOut = answer == NARO_Choice_DontSave;
      if (answer == NARO_Choice_Cancel)
        w.pending_action = NARO_PropsPending_None;
      else if (answer == NARO_Choice_Save)
      {
        if (NARO_Properties_ApplyAll ({ &w, &record, &issues, hasError }))
          carryOut = true;
        else
          w.pending_action = NARO_PropsPending_None;
      }
      if (carryOut)
      {
        if (w.pending_action == NARO_PropsPending_Close)
          closeNow = true;
        else if (w.pending_action == NARO_PropsPending_Quit)
        {
          // After Don't Save the window is still dirty, so this mark is what keeps it from
          // stopping the quit again. It must be set together with the flag, or the check at the
          // end of the frame would prompt this window once more.
          w.quit_answered  = true;
          NARO_KeepRunning = false;
        }
        w.pending_action = NARO_PropsPending_None;
      }
    }
    NARO_UI_RenderToasts (false);
  }
  // ImGui requires End after every Begin, even when Begin returned false.
  ImGui::End ();
  return ! closeNow;
}

void NARO_Properties_DrawWindows (void)
{
  NARO_Lib_SelectionState& selection = NARO_Lib_GetSelection ();
  if (NARO_Properties_Request == NARO_PropsRequest_Open && selection.record != nullptr)
  {
    app_record_s& record = *selection.record;
    properties_window_s* target = nullptr;
    for (auto& w : NARO_Properties_Windows)
      if (w->store_id == record.store && w->app_id == record.id)
      {
        target = w.get ();
        target->focus = true;
        break;
      }
    if (target == nullptr)
    {
      NARO_Properties_Windows.push_back (NARO_Properties_BuildSections (record));
      target = NARO_Properties_Windows.back ().get ();
      LOG_INFO << "[Properties] Opened the window of " << record.name;
    }
    // A focus group given with the request also calls Reset on every section, for a window that
    // was already open as well as for a new one.
    if (NARO_Properties_FocusGroup != -1)
    {
      target->focus_group  = NARO_Properties_FocusGroup;
      target->focus_frames = NARO_PROPS_FOCUS_FRAMES;
      for (auto& s : target->sections)
        s->Reset ();
    }
  }
  // The value is None here only if no windows were left after the last frame or if other code set
  // it to close them all. Clearing the list asks nothing and drops unsaved edits.
  if (NARO_Properties_Request == NARO_PropsRequest_None)
    NARO_Properties_Windows.clear ();
  NARO_Properties_FocusGroup = -1;

  for (size_t i = 0; i < NARO_Properties_Windows.size (); )
  {
    properties_window_s& w = *NARO_Properties_Windows [i];
    app_record_s* record = _FindRecord (w);
    // Erasing moves the next window into this index, so the index advances only when the window
    // stays. The window is destroyed here, and its reference must not be used afterwards.
    if (record == nullptr || ! NARO_Properties_DrawWindow (w, *record))
      NARO_Properties_Windows.erase (NARO_Properties_Windows.begin () + static_cast<ptrdiff_t> (i));
    else
      ++i;
  }
  // Has to follow the loop, because only then has every window had its chance to clear the flag.
  _HoldQuitForDirtyWindows ();
  s_popupWasOpen = _AnyPopupOpen ();
  NARO_Properties_Request = NARO_Properties_Windows.empty () ? NARO_PropsRequest_None : NARO_PropsRequest_Shown;
}
