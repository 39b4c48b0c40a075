// The configuration editor's documents: construction, paths and titles, the filter, and
// every operation on a window's document (new, open, save, presets, undo, reload, the
// watch), plus the rules they share.
#include "tabs/ini_editor/naro_ini_editor.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cwctype>
#include <random>

#include "utility/games/naro_app_record.h"
#include "utility/ini_reader/naro_ini_reader.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_clock.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_main_window_open.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell_dialogs.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

// Keeps the open configuration documents and carries out what a user can do to one of them. A
// window holds a model of settings in which each setting has a current and a loaded value; edits
// touch the first, and a successful save makes the two equal. GateRequests holds back actions that
// would lose edits, AnswerPrompt turns the answer into a save or a repeated request, and the
// window's methods then do the work. SetPath keeps path, folder and watch in step, so a path
// change goes through it and is followed by UpdateTitle. PollFileWatch needs regular calls, as it
// only tests the watch and never waits.
std::vector<NARO_IniEditorWindow> NARO_IniEditorWindows;

namespace
{
  const char*    _Tr  (const char* s) { return NARO_L10n::GetInstance ().Translate (nullptr, s); }
  const wchar_t* _TrW (const char* s) { return NARO_L10n::GetInstance ().TranslateWide (nullptr, s); }

  uint32_t s_windowCounter = 0;  // window numbers are never reused

  int32_t _DrawInstanceId (void)
  {
    // Seeded once per thread, then only advanced. The shift leaves 0 to 32767, so the cast to a
    // signed number can't turn negative.
    thread_local std::mt19937 generator { std::random_device { } () };
    return static_cast<int32_t> (generator () >> 17);  // the top 15 bits
  }

  std::vector<COMDLG_FILTERSPEC> _Filters (void)
  {
    // The specs hold bare pointers, so the translated texts must stay alive until the dialog has
    // read them.
    return { { _TrW ("Configuration Files"), L"*.ini" }, { _TrW ("All files"), L"*.*" } };
  }

  HRESULT _ShellOpen (HWND owner, std::wstring& path)
  {
    PWSTR chosen = nullptr;
    const HRESULT hr = NARO_Util_FileExplorer_BrowseForFile (&chosen, owner, _Filters (), NARO_INI_EDITOR_OPEN_OPTIONS,
                                                             FOLDERID_ComputerFolder, L"");
    // The path is written only on S_OK; on any other result the caller's string is left alone,
    // which is why callers also test it for being empty. The shell's buffer is copied first and
    // then freed on every way out.
    if (hr == S_OK && chosen != nullptr)
      path = chosen;
    if (chosen != nullptr)
      CoTaskMemFree (chosen);
    return hr;
  }

  HRESULT _ShellSave (HWND owner, const std::wstring& startFolder, std::wstring& path)
  {
    PWSTR chosen = nullptr;
    const HRESULT hr = NARO_Util_FileExplorer_SaveFile (&chosen, owner, _Filters (), NARO_SAVE_DIALOG_OPTIONS,
                                                        FOLDERID_ComputerFolder, startFolder);
    if (hr == S_OK && chosen != nullptr)
      path = chosen;
    if (chosen != nullptr)
      CoTaskMemFree (chosen);
    return hr;
  }

  const naro_ini_editor_dialogs_s s_shellDialogs = { _ShellOpen, _ShellSave };
  // Declared after s_shellDialogs, from which it takes its starting value; SetDialogs swaps the
  // whole table.
  naro_ini_editor_dialogs_s       s_dialogs      = s_shellDialogs;

  // Folds A to Z only and independently of the locale. Bytes of multi-byte UTF-8 characters pass
  // unchanged, so those characters match only when they are identical.
  char _FoldAscii (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }

  void _CopyLoadedToCurrent (ini_model_t& model)
  {
    // The opposite direction of the loop in SaveTo: here the loaded values win and the edits are
    // lost.
    for (ini_setting_s& s : model)
    {
      s.boolValue = s.loadedBool;
      s.text      = s.loadedText;
    }
  }

  void _ClearFilter (NARO_IniEditorWindow& w)
  {
    // Both buffers are emptied together, or one would still hold the old filter. The visible flags
    // don't change until ApplyFilter runs.
    w.filterText [0]  = '\0';
    w.filterInput [0] = '\0';
  }
}

void NARO_IniEditor_SetDialogs (const naro_ini_editor_dialogs_s* dialogs)
{
  // The table is copied, so the caller's struct may go away after the call. Null brings the shell
  // dialogs back.
  s_dialogs = dialogs != nullptr ? *dialogs : s_shellDialogs;
}

HRESULT NARO_IniEditor_ShowSaveDialog (HWND owner, const std::wstring& startFolder, std::wstring& path)
{
  return s_dialogs.save (owner, startFolder, path);
}

void NARO_IniEditor_PathError (HWND owner)
{
  NARO_Util_ShowMessageBox (owner, _TrW ("Unknown error attempting to retrieve file path!"), _TrW ("Error"), MB_ICONWARNING);
}

// ---- Rules ------------------------------------------------------------------------------

std::wstring NARO_IniEditor_FileName (std::wstring_view path)
{
  const size_t slash = path.find_last_of (L"\\/");
  // Without a separator the whole path is the name; with a trailing one the name is empty.
  return std::wstring (slash == std::wstring_view::npos ? path : path.substr (slash + 1));
}

std::wstring NARO_IniEditor_ParentFolder (std::wstring_view path)
{
  const size_t slash = path.find_last_of (L"\\/");
  if (slash == std::wstring_view::npos)
    return std::wstring ();
  size_t end = slash;
  // Skips doubled separators: "C:\a\\b.ini" gives "C:\a", not "C:\a\".
  while (end > 0 && (path [end - 1] == L'\\' || path [end - 1] == L'/'))
    --end;
  // "C:\b.ini" stops with end at 2 and gives "C:\", since "C:" alone would mean the drive's
  // current folder. "\b.ini" stops at 0 and gives "\".
  if (end == 0 || (end == 2 && path [1] == L':'))
    return std::wstring (path.substr (0, end)) + L"\\";  // a root keeps its backslash
  return std::wstring (path.substr (0, end));
}

std::wstring NARO_IniEditor_NameStem (std::wstring_view path)
{
  std::wstring stem = NARO_IniEditor_FileName (path);
  const size_t dot = stem.find_last_of (L'.');
  // Only the last extension goes: "OSD.backup.ini" becomes "osd.backup". A name made of dots alone
  // is kept whole.
  if (dot != std::wstring::npos && stem.find_first_not_of (L'.') != std::wstring::npos)
    stem.resize (dot);
  for (wchar_t& c : stem)
    c = static_cast<wchar_t> (std::towlower (c));
  return stem;
}

int32_t NARO_IniEditor_DetectKind (std::wstring_view stem)
{
  // The first row found anywhere in the stem wins, so the order matters: "dinput8" contains
  // "input" and must be tested before that row, or it would be taken for an input file. The texts
  // are lower case, so the stem must be too, as NameStem returns it.
  static const struct { const wchar_t* text; int32_t kind; } rows [] = {
    { L"orvane", IniFile_Config }, { L"opengl32", IniFile_Config }, { L"dinput8", IniFile_Config },
    { L"dxgi", IniFile_Config },   { L"d3d11", IniFile_Config },    { L"d3d9", IniFile_Config },
    { L"d3d8", IniFile_Config },   { L"ddraw", IniFile_Config },    { L"osd", IniFile_OSD },
    { L"input", IniFile_Input },   { L"notifications", IniFile_Notifications },
    { L"platform", IniFile_Platform }, { L"macros", IniFile_Macros },
  };
  for (const auto& row : rows)
    if (stem.find (row.text) != std::wstring_view::npos)
      return row.kind;
  return IniFile_Unknown;
}

bool NARO_IniEditor_FilterMatches (std::string_view haystack, std::string_view needle)
{
  if (needle.empty ())
    return true;
  // Needed before the loop, and it keeps every haystack index in range: i + k stays below the
  // haystack's size.
  if (needle.size () > haystack.size ())
    return false;
  for (size_t i = 0; i + needle.size () <= haystack.size (); ++i)
  {
    size_t k = 0;
    // Compares at each start position until a byte differs. For "KEY" in "HotKey" the starts 0 to
    // 2 fail and start 3 matches all three bytes.
    while (k < needle.size () && _FoldAscii (haystack [i + k]) == _FoldAscii (needle [k]))
      ++k;
    if (k == needle.size ())
      return true;
  }
  return false;
}

NARO_WindowPlacement_s NARO_IniEditor_Placement (size_t index, float scale, ImVec2 viewportPos, ImVec2 viewportSize)
{
  // Each further window moves down and right by one step, and the remainder brings the cascade
  // back to the centre once the count is reached.
  const float offset = static_cast<float> (index % NARO_INI_EDITOR_CASCADE_COUNT) * NARO_INI_EDITOR_CASCADE_STEP * scale;
  const ImVec2 centre (viewportPos.x + viewportSize.x * 0.5f + offset, viewportPos.y + viewportSize.y * 0.5f + offset);
  // The viewport stands in as both the monitor's full and its work area, so the clamping keeps the
  // window within the viewport.
  ImGui_ImplWin32_Monitor area;
  area.MainPos  = area.WorkPos  = viewportPos;
  area.MainSize = area.WorkSize = viewportSize;
  return NARO_ImGui_ClampedPlacement (centre, ImVec2 (NARO_INI_EDITOR_SIZE.x * scale, NARO_INI_EDITOR_SIZE.y * scale), &area);
}

ImVec2 NARO_IniEditor_MinimumSize (float scale, ImVec2 viewportSize)
{
  ImVec2 size (NARO_INI_EDITOR_MIN_SIZE.x * scale, NARO_INI_EDITOR_MIN_SIZE.y * scale);
  // A viewport without an area sets no limit; otherwise the minimum would shrink to nothing. A
  // viewport smaller than the minimum wins over it.
  if (viewportSize.x > 0.0f && viewportSize.y > 0.0f)
  {
    size.x = std::min (size.x, viewportSize.x);
    size.y = std::min (size.y, viewportSize.y);
  }
  return size;
}

void NARO_IniEditor_GateRequests (bool dirty, int32_t& pendingAction, bool& promptOpen, NARO_IniEditorRequests_s& r)
{
  // With nothing to lose, the requests pass through untouched.
  if (! dirty)
    return;
  // Takes the request out of this round and remembers it as the pending action. There is one slot,
  // so with several requests at once the last one recorded stays: new and quit together leave
  // PendingQuit.
  auto record = [&] (bool& request, int32_t action) {
    if (! request)
      return;
    request       = false;
    pendingAction = action;
    promptOpen    = true;
  };
  record (r.newDocument, PendingNew);
  record (r.open,        PendingOpen);
  record (r.reload,      PendingReload);
  record (r.close,       PendingClose);
  // Tested before the record call below, which clears r.quit.
  if (r.quit)
    NARO_CloseToTrayAllowed = true;  // the main window stays while the prompt waits
  record (r.quit,        PendingQuit);
}

void NARO_IniEditor_RequestAgain (int32_t action, NARO_IniEditorRequests_s& r)
{
  // Sets the request directly. While the document is dirty it must not pass through GateRequests
  // again, or it would end up in the prompt once more. Quit also takes back the tray flag that
  // GateRequests set.
  switch (action)
  {
    case PendingNew:    r.newDocument = true; break;
    case PendingOpen:   r.open        = true; break;
    case PendingReload: r.reload      = true; break;
    case PendingClose:  r.close       = true; break;
    case PendingQuit:   r.quit = true; NARO_CloseToTrayAllowed = false; break;
    default: break;
  }
}

void NARO_IniEditor_AnswerPrompt (int answer, int32_t& pendingAction, NARO_IniEditorRequests_s& r)
{
  // An answer of 0 keeps the action waiting; any other answer ends the wait below.
  if (pendingAction == PendingNone || answer == 0)
    return;
  // 8 saves first and passes the action on in afterSave, 16 repeats the action without saving, and
  // any other answer drops it, leaving document and edits as they are.
  if (answer == 8)
  {
    r.save      = true;
    r.afterSave = pendingAction;  // only once the file was written
  }
  else if (answer == 16)
    NARO_IniEditor_RequestAgain (pendingAction, r);
  pendingAction = PendingNone;
}

// ---- The window -------------------------------------------------------------------------

NARO_IniEditorWindow::NARO_IniEditorWindow (ini_model_t&& model, int32_t kind_, const std::wstring& path_,
                                            const std::string& name_)
  : settings (std::move (model)), kind (kind_),
    filterHistory (&NARO_RegistrySettings::GetInstance ().vIniEditorFilterHistory, &NARO_IniEditorWindow::SaveFilterHistory)
{
  instanceId  = _DrawInstanceId ();
  // ImGui takes the ID from "###" onwards, so the translated words before it don't affect it, and
  // the number separates the prompts of different windows.
  promptTitle = std::string (_Tr ("Save Changes?")) + OV_FormatString ("###SavePrompt_%i", instanceId);
  // UpdateTitle appends this to every title, so the window keeps its ImGui identity while the
  // visible text changes with the file.
  idSuffix    = "###IniEditor-" + std::to_string (s_windowCounter++);
  name        = name_;
  SetPath (path_);
  UpdateTitle ();
}

NARO_IniEditorWindow::~NARO_IniEditorWindow (void) = default;  // the watch closes itself

void NARO_IniEditorWindow::SetPath (const std::wstring& path_)
{
  path     = path_;
  pathUtf8 = OV_WideToUTF8 (path);
  folder   = path.empty () ? std::wstring () : NARO_IniEditor_ParentFolder (path);
  // A new file in the same folder keeps the running watch. Another folder, or none, drops it, and
  // PollFileWatch registers the new one later. The folder is normalized first because watch.path
  // is compared in that form.
  if (! watch.path.empty () && (folder.empty () || NARO_Util_NormalizePath (folder) != watch.path))
    watch.reset ();
}

void NARO_IniEditorWindow::UpdateTitle (void)
{
  fileName    = OV_WideToUTF8 (NARO_IniEditor_FileName (path));
  // The given name comes before the file name, and that before "Untitled". Without a name, osd.ini
  // in the first window gives "osd.ini - Editor###IniEditor-0" in English.
  displayName = ! name.empty () ? name : ! fileName.empty () ? fileName : std::string (_Tr ("Untitled"));
  title       = NARO_L10n_Format ("{0} - Editor", displayName) + idSuffix;
}

void NARO_IniEditorWindow::ApplyFilter (void)
{
  const std::string_view needle (filterText);
  // Only the visible flags change, so hidden settings are still saved. A match in the section, the
  // key or the current text is enough. Call this after replacing the model, since the flags belong
  // to its settings.
  for (ini_setting_s& s : settings)
    s.visible = needle.empty () || NARO_IniEditor_FilterMatches (s.section, needle) ||
                NARO_IniEditor_FilterMatches (s.key, needle) || NARO_IniEditor_FilterMatches (s.text, needle);
}

void NARO_IniEditorWindow::NewDocument (void)
{
  // Starts from built defaults with no file behind them. With an empty path, the next Save asks
  // for a target.
  ini_model_t model = NARO_IniEditor_BuildModel (nullptr, IniFile_Config);
  watch.reset ();
  name.clear ();
  saveFolder.clear ();
  dirty = false;
  settings = std::move (model);
  savedSettings.reset ();
  pendingAction = PendingNone;
  kind = IniFile_Config;
  loadFailed = false;
  SetPath (std::wstring ());
  UpdateTitle ();
  _ClearFilter (*this);
  ApplyFilter ();
}

bool NARO_IniEditorWindow::Save (void)
{
  // After a failed load the model doesn't stand for the file's contents, so the user picks a
  // target instead of having that file overwritten at once.
  if (path.empty () || loadFailed)
    return SaveAs ();
  return SaveTo (path);
}

bool NARO_IniEditorWindow::SaveTo (const std::wstring& target)
{
  // On failure the path, the loaded values and the dirty flag stay as they were. The waiting
  // action is dropped, so a failed save can't lead on to closing or replacing the document.
  if (! NARO_IniReader_WriteIni (settings, target))
  {
    // The edits stay, and so does what tells them apart from the file.
    const std::string targetName = OV_WideToUTF8 (NARO_IniEditor_FileName (target));
    ImGuiToast toast (ImGuiToastType_Error, NARO_TOAST_DEFAULT_DISMISS, _Tr ("Could not save the file."), "%s",
                      targetName.c_str ());
    NARO_UI_InsertToast (toast);
    pendingAction = PendingNone;
    return false;
  }
  if (target != path)
    SetPath (target);
  // What was just written becomes the new baseline, so the widgets stop reporting a difference and
  // a later undo returns to this state.
  for (ini_setting_s& s : settings)
  {
    s.loadedBool = s.boolValue;
    s.loadedText = s.text;
  }
  // Lets PollFileWatch recognise the change notification caused by this very write.
  lastSaveMs = NARO_FrameClock32 ();
  dirty = false;
  loadFailed = false;
  // The snapshot from before a preset is older than the file now, so undo must not go back to it.
  savedSettings.reset ();
  pendingAction = PendingNone;
  UpdateTitle ();
  return true;
}

bool NARO_IniEditorWindow::SaveAs (void)
{
  // A document with a file starts in that file's folder, one without in saveFolder.
  const std::wstring start = ! path.empty () ? folder : saveFolder;
  std::wstring chosen;
  const HRESULT hr = s_dialogs.save (osWindow != nullptr ? osWindow : NARO_ImGui_hWnd, start, chosen);
  // A cancelled dialog is no error and shows no message; a failure, or success without a path,
  // does.
  if (hr == NARO_INI_EDITOR_CANCELLED)
    return false;
  if (FAILED (hr) || chosen.empty ())
  {
    NARO_IniEditor_PathError (osWindow != nullptr ? osWindow : NARO_ImGui_hWnd);
    return false;
  }
  if (! SaveTo (chosen))
    return false;
  // The title is the chosen file's from now on, not the game's name.
  name.clear ();
  // SaveTo already built a title, but with the old name still in place.
  UpdateTitle ();
  return true;
}

void NARO_IniEditorWindow::SetModel (ini_model_t&& model)
{
  // Only the first preset takes the snapshot; later ones keep it. If the file says 1, the user
  // types 2 and then applies two presets, the snapshot holds 1, because the edit is removed from
  // the copy, and undo returns to 1.
  if (! savedSettings)
  {
    savedSettings = settings;
    if (dirty)
      _CopyLoadedToCurrent (*savedSettings);
  }
  settings = std::move (model);
  dirty = true;
  ApplyFilter ();
  UpdateTitle ();
}

void NARO_IniEditorWindow::RevertChanges (void)
{
  // A preset replaced the whole model, so its own loaded values can't lead back and the snapshot
  // is used. The filter may have changed since it was taken, hence the new ApplyFilter.
  if (savedSettings)
  {
    settings = std::move (*savedSettings);
    savedSettings.reset ();
    ApplyFilter ();
  }
  else
    _CopyLoadedToCurrent (settings);
  dirty = false;
  pendingAction = PendingNone;
  UpdateTitle ();
}

void NARO_IniEditorWindow::ReloadFromDisk (void)
{
  bool failed = false;
  // Takes the model over even when reading failed, unlike the watch's reload; loadFailed then
  // sends the next Save to SaveAs. Edits are dropped without a question, so a dirty document must
  // pass the gate first.
  settings = NARO_IniReader_ParseIni (path, kind, &failed);
  loadFailed = failed;
  dirty = false;
  pendingAction = PendingNone;
  savedSettings.reset ();
  ApplyFilter ();
}

void NARO_IniEditorWindow::PollFileWatch (void)
{
  const uint32_t now = NARO_FrameClock32 ();
  // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. Zero
  // means that nothing was saved yet.
  const auto ownSaveOver = [&] { return lastSaveMs == 0 || now - lastSaveMs >= NARO_INI_EDITOR_OWN_SAVE_MS; };

  // Registered only once the window exists on screen and the document has a folder; SetPath's
  // reset leads back here.
  if (osWindow != nullptr && watch.path.empty () && ! folder.empty ())
    watch.registerNotify (folder, NARO_Tab_None, FALSE, NARO_INI_EDITOR_WATCH_FILTER);

  if (watch.isRegistered () && WaitForSingleObject (watch.handle, 0) == WAIT_OBJECT_0)
  {
    // Arms the handle for the next change; otherwise it would not report again properly.
    FindNextChangeNotification (watch.handle);
    // Each further notification pushes the deadline back, so a burst of writes ends in one reload.
    // Zero in reloadDueMs means none is due.
    if (! dirty && ownSaveOver ())
      reloadDueMs = NARO_ClockDeadline (now, NARO_INI_EDITOR_RELOAD_DELAY_MS);
  }

  if (reloadDueMs != 0 && NARO_ClockPassed (now, reloadDueMs))
  {
    reloadDueMs = 0;
    // Checked a second time because an edit or a save may have happened during the delay.
    if (dirty || ! ownSaveOver ())
      return;  // edited meanwhile: the notification is forgotten
    bool failed = false;
    ini_model_t model = NARO_IniReader_ParseIni (path, kind, &failed);
    if (failed)
      return;  // the reader told the user; the model on screen stays
    settings = std::move (model);
    savedSettings.reset ();
    ApplyFilter ();
    ImGuiToast toast (ImGuiToastType_Info, NARO_INI_EDITOR_RELOAD_TOAST_MS, _Tr ("File was reloaded."));
    NARO_UI_InsertToast (toast);
  }
}

void NARO_IniEditorWindow::SaveFilterHistory (const std::vector<std::wstring>& history)
{
  NARO_RegistrySettings::GetInstance ().regKVIniEditorFilterHistory.putValue (history);
}

// ---- Creating and opening ---------------------------------------------------------------

void NARO_UI_IniEditor_NewWindow (void)
{
  // Adding a window can move the vector's elements, so pointers and references to other windows
  // must not be kept across this call.
  NARO_IniEditorWindows.emplace_back (NARO_IniEditor_BuildModel (nullptr, IniFile_Config), IniFile_Config,
                                      std::wstring (), std::string ());
  LOG_INFO << "[IniEditor] New window: " << NARO_IniEditorWindows.back ().title;
}

void NARO_UI_IniEditor_OpenFile (NARO_IniEditorWindow* target, int32_t kind, const std::wstring& path_,
                                 const std::string& name_)
{
  std::wstring path = path_;
  const HWND owner = NARO_ImGui_hWnd;
  if (path.empty ())
  {
    // An empty path means that the user is asked; cancelling leaves everything as it was.
    const HRESULT hr = s_dialogs.open (owner, path);
    if (hr == NARO_INI_EDITOR_CANCELLED)
      return;
    if (FAILED (hr) || path.empty ())
    {
      NARO_IniEditor_PathError (owner);
      return;
    }
  }

  const std::wstring stem = NARO_IniEditor_NameStem (path);
  const std::string shown = ! name_.empty () ? name_ : OV_WideToUTF8 (NARO_IniEditor_FileName (path));

  // Only an open without a target looks for a window that already shows this path, compared
  // character by character. It is brought to the front and the file isn't read again, so its edits
  // survive.
  if (target == nullptr)
    for (NARO_IniEditorWindow& w : NARO_IniEditorWindows)
      if (w.osWindow != nullptr && w.path == path)
      {
        if (IsIconic (w.osWindow))
          ShowWindow (w.osWindow, SW_RESTORE);
        else if (! IsWindowVisible (w.osWindow))
          ShowWindow (w.osWindow, SW_SHOW);
        SetForegroundWindow (w.osWindow);
        w.raiseRequested = true;
        return;
      }

  // A kind given by the caller wins; the file name decides only when it is unknown.
  if (kind == IniFile_Unknown)
    kind = NARO_IniEditor_DetectKind (stem);

  bool failed = false;
  ini_model_t model = NARO_IniReader_ParseIni (path, kind, &failed);

  if (target != nullptr)
  {
    NARO_IniEditorWindow& w = *target;
    // Replaces the target's document without asking, so its edits must have been dealt with
    // before. A failed read still takes the model over and is remembered in loadFailed.
    w.dirty = false;
    w.settings = std::move (model);
    w.savedSettings.reset ();
    w.name = shown;
    w.kind = kind;
    w.pendingAction = PendingNone;
    w.loadFailed = failed;
    w.SetPath (path);
    w.UpdateTitle ();
    _ClearFilter (w);
    w.ApplyFilter ();
    return;
  }
  NARO_IniEditorWindows.emplace_back (std::move (model), kind, path, shown);
  NARO_IniEditorWindows.back ().loadFailed = failed;
  LOG_INFO << "[IniEditor] Opened " << OV_WideToUTF8 (path) << " in a new window: " << NARO_IniEditorWindows.back ().title;
}
