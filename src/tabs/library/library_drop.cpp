/*
 * Handles one dropped file path or web address. NARO_Lib_HandleDrop sorts the item by extension
 * and name, then opens the add-game popup, updates the framework, or sets the cover of the game
 * under the drop point. A loose DLL, a ZIP and a 7z archive all end in NARO_Lib_DropUpdateDLL,
 * which stops a running service before NARO_Lib_ReplaceFrameworkDLL checks the new file and swaps
 * it in. Archives are first unpacked in a Version folder. Results reach the user as toasts or
 * messages, and the injection context is refreshed after each attempted replacement.
 */
#include "tabs/library/library_drop.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <imgui.h>

#include <cstdio>
#include <cwctype>
#include <vector>

#include "stores/NARO/custom_library.h"
#include "stores/NARO/custom_popups.h"
#include "stores/store_util.h"
#include "tabs/library/library_cover.h"
#include "tabs/library/library_cover_files.h"
#include "tabs/library/library_state.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_droptarget.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_shell_dialogs.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_version_resource.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

static const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

static bool _ContainsI (std::wstring_view text, const wchar_t* part)
{
  std::wstring a (text), b (part);
  for (auto& c : a) c = static_cast<wchar_t> (std::towlower (c));
  for (auto& c : b) c = static_cast<wchar_t> (std::towlower (c));
  return a.find (b) != std::wstring::npos;
}

static bool _Exists (const std::wstring& p) { return GetFileAttributesW (p.c_str ()) != INVALID_FILE_ATTRIBUTES; }

static std::string _Utf8 (const std::wstring& w) { return OV_WideToUTF8 (w); }

// ---- Rules ---------------------------------------------------------------------------------

std::wstring NARO_Lib_DropExtension (std::wstring_view item, bool isURL)
{
  // Only the last path segment is searched, so a dot in a folder name is no extension:
  // "C:\my.games\readme" gives an empty string.
  const size_t slash = item.find_last_of (L"\\/");
  std::wstring_view name = slash == std::wstring_view::npos ? item : item.substr (slash + 1);
  const size_t dot = name.rfind (L'.');
  if (dot == std::wstring_view::npos)
    return std::wstring ();
  std::wstring ext (name.substr (dot));
  if (isURL)
  {
    if (ext.size () >= MAX_PATH)
      ext.resize (MAX_PATH - 1);
    if (const size_t q = ext.find (L'?'); q != std::wstring::npos)
      ext.resize (q);
  }
  for (auto& c : ext)
    c = static_cast<wchar_t> (std::towlower (c));
  return ext;
}

NARO_Lib_DropKind NARO_Lib_ClassifyDrop (std::wstring_view item, bool isURL)
{
  const std::wstring ext = NARO_Lib_DropExtension (item, isURL);
  if (ext == L".exe" || ext == L".lnk" || ext == L".bat")
    return NARO_Lib_DropKind::AddGame;
  if (ext == L".dll" && (_ContainsI (item, L"Orvane64.dll") || _ContainsI (item, L"Orvane32.dll")))
    return NARO_Lib_DropKind::FrameworkDLL;
  if (ext == L".zip" && _ContainsI (item, L"Orvane"))
    return NARO_Lib_DropKind::FrameworkZip;
  if (ext == L".7z" && _ContainsI (item, L"Orvane"))
    return NARO_Lib_DropKind::Framework7z;
  return NARO_Lib_DropKind::Cover;
}

// Whatever lacks the 64-bit name is taken as the 32-bit one, so call this only for an item already
// known to carry one of the two names.
const wchar_t* NARO_Lib_FrameworkDLLName (std::wstring_view dropped)
{
  return _ContainsI (dropped, L"Orvane64.dll") ? L"Orvane64.dll" : L"Orvane32.dll";
}

bool NARO_Lib_IsNewerThanDropGate (std::wstring_view fileVersion)
{
  int a = 0, b = 0, c = 0, d = 0;
  const std::wstring v (fileVersion);
  // Three numbers are enough and the fourth is ignored. Text with fewer, including an empty
  // string, counts as not newer.
  if (swscanf (v.c_str (), L"%d.%d.%d.%d", &a, &b, &c, &d) < 3)
    return false;
  if (a != NARO_DROP_GATE_MAJOR) return a > NARO_DROP_GATE_MAJOR;
  if (b != NARO_DROP_GATE_MINOR) return b > NARO_DROP_GATE_MINOR;
  // The comparison is strict down to the third number, so a version equal to the gate in all three
  // is not newer.
  return c > NARO_DROP_GATE_BUILD;
}

std::string NARO_Lib_FormatMinimumVersionNotice (void)
{
  return NARO_L10n_Format ("NARO cannot perform a drag-n-drop update because Orvane {0} or newer is required.",
                           NARO_DROP_MINIMUM_FRAMEWORK);
}

bool NARO_Lib_IsSecureDownloadURL (std::wstring_view url)
{
  const size_t scheme = url.find (L"://");
  if (scheme == std::wstring_view::npos)
    return false;
  const size_t end = url.find_first_of (L"/?#", scheme + 3);
  return NARO_Store_IsAllowedOrigin (url.substr (0, end));
}

// ---- The DLL update ---------------------------------------------------------------------

std::string NARO_Lib_CheckFrameworkDLL (const std::wstring& path, const wchar_t* targetName)
{
  const bool x64 = _ContainsI (targetName, L"Orvane64.dll");
  const int machine = NARO_Util_GetBinaryMachine (path.c_str ());
  // The machine code is 2 for 64-bit and 1 for 32-bit, and it must fit the name the file will get,
  // since a DLL of the wrong bitness could not be loaded by the processes that expect it. An empty
  // return value means the file passed; otherwise the text is the reason shown to the user.
  if (machine != (x64 ? 2 : 1))
    return machine == 0 ? _Tr ("The file is not a program library.")
                        : (x64 ? _Tr ("The file is not a 64-bit library.") : _Tr ("The file is not a 32-bit library."));
  if (NARO_Util_GetOrvaneDLLVersion (path.c_str ()).empty ())
    return _Tr ("The file is not an Orvane library.");
  return std::string ();
}

// A missing file gives an empty text, so a first installation reports an empty old version.
static std::string _VersionOf (const std::wstring& path)
{
  return _Exists (path) ? _Utf8 (NARO_Util_GetFileVersion (path.c_str ())) : std::string ();
}

naro_dll_replace_s NARO_Lib_ReplaceFrameworkDLL (const std::wstring& target, const std::wstring& source, bool isURL)
{
  naro_dll_replace_s r;
  r.oldVersion = _VersionOf (target);
  const std::wstring name = target.substr (target.find_last_of (L"\\/") + 1);
  // The temporary file sits beside the target, so the final move is a rename on the same volume.
  // The target stays untouched until the new file has been checked.
  const std::wstring tmp  = target + L".tmp";
  DeleteFileW (tmp.c_str ());

  // The shared way out for failures: it removes the temporary file and reads the target's version
  // again, so newVersion tells what is really on disk after the attempt.
  auto fail = [&] (std::string why)
  {
    DeleteFileW (tmp.c_str ());
    r.reason = std::move (why);
    r.newVersion = _VersionOf (target);
    LOG_ERROR << "[Library] Could not install " << target << ": " << r.reason;
    return r;
  };

  bool fetched = false;
  if (isURL)
  {
    // The address is checked here as well as in NARO_Lib_HandleDrop, so the rule holds for a
    // direct call too.
    if (! NARO_Lib_IsSecureDownloadURL (source))
      return fail (_Tr ("Only https addresses are accepted."));
    fetched = NARO_Util_GetWebResource (source, tmp, L"GET", L"", std::string (), L"", nullptr, nullptr, NARO_WEB_CAP_IMAGE);
  }
  else
    fetched = CopyFileW (source.c_str (), tmp.c_str (), FALSE) != FALSE;
  if (! fetched)
    return fail (isURL ? _Tr ("The download failed.") : _Tr ("The file could not be copied."));
  // CopyFileW carries over the source's attributes. A read-only flag would make DeleteFileW fail
  // on the temporary file and would later block replacing the installed DLL.
  SetFileAttributesW (tmp.c_str (), FILE_ATTRIBUTE_NORMAL);

  // The target's name is passed because it decides the expected bitness, and the temporary path
  // ends in ".tmp".
  if (std::string why = NARO_Lib_CheckFrameworkDLL (tmp, name.c_str ()); ! why.empty ())
    return fail (why);

  // The verified file takes the target's place: at once when the target is not in use,
  // else after the live DLL was moved aside as ".old" (a loaded DLL can be renamed).
  if (! MoveFileExW (tmp.c_str (), target.c_str (), MOVEFILE_REPLACE_EXISTING))
  {
    const std::wstring old = target + L".old";
    // An ".old" file from an earlier update may still be loaded somewhere and then cannot be
    // deleted, but it can be renamed. It moves on to ".old.old" to free the name for the DLL that
    // is live now.
    if (_Exists (old) && ! DeleteFileW (old.c_str ()))
    {
      DeleteFileW ((old + L".old").c_str ());
      MoveFileExW (old.c_str (), (old + L".old").c_str (), MOVEFILE_REPLACE_EXISTING);
    }
    // The error code is read while the argument is built, before fail calls DeleteFileW and can
    // overwrite it. At this point the target is still in place.
    if (! MoveFileExW (target.c_str (), old.c_str (), MOVEFILE_REPLACE_EXISTING))
      return fail (OV_WideToUTF8 (NARO_Util_GetErrorAsWStr (GetLastError ())));
    r.movedAside = true;
    if (! MoveFileExW (tmp.c_str (), target.c_str (), MOVEFILE_REPLACE_EXISTING))
    {
      // The reason is saved first, because the move on the next line, which puts the previous DLL
      // back under its name, can change the last error. Without that move the folder would be left
      // with no DLL.
      const std::string why = OV_WideToUTF8 (NARO_Util_GetErrorAsWStr (GetLastError ()));
      MoveFileExW (old.c_str (), target.c_str (), MOVEFILE_REPLACE_EXISTING);
      r.movedAside = false;
      return fail (why);
    }
  }
  r.ok = true;
  r.newVersion = _VersionOf (target);
  return r;
}

void NARO_Lib_DropUpdateDLL (const std::wstring& folder, const std::wstring& source)
{
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  const wchar_t* name   = NARO_Lib_FrameworkDLLName (source);
  const std::wstring target = folder + L"\\" + name;
  const bool isURL = PathIsURLW (source.c_str ()) != FALSE;

  bool serviceRan = false;
  if (injection.bHasServlet.load () && injection.bCurrentState)
  {
    serviceRan = true;
    // The process handles are opened before the stop request, while the ids still belong to the
    // running hosts. SYNCHRONIZE is all that waiting needs.
    std::vector<HANDLE> hosts;
    for (uint32_t pid : { injection.pid32, injection.pid64 })
      if (pid != 0)
        if (HANDLE h = OpenProcess (SYNCHRONIZE, FALSE, pid))
          hosts.push_back (h);
    injection._StartStopInject (true, false, false, 0);
    // Without a handle there is nothing to wait on, so a fixed pause takes its place. Otherwise
    // the wait ends once all hosts have exited. A timeout is only logged, since the replacement
    // can still move a loaded DLL aside.
    if (hosts.empty ())
      Sleep (NARO_DROP_SERVICE_WAIT_MS);
    else if (WaitForMultipleObjects (static_cast<DWORD> (hosts.size ()), hosts.data (), TRUE, NARO_DROP_SERVICE_WAIT_MS) == WAIT_TIMEOUT)
      LOG_WARNING << "[Library] Timed out waiting for the service to stop before replacing " << target;
    for (HANDLE h : hosts)
      CloseHandle (h);
  }

  const naro_dll_replace_s r = NARO_Lib_ReplaceFrameworkDLL (target, source, isURL);
  if (r.ok)
  {
    const bool x64 = std::wstring (name) == L"Orvane64.dll";
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, NARO_DROP_TOAST_MS,
                                     x64 ? _Tr ("New 64-bit DLL Installed") : _Tr ("New 32-bit DLL Installed"),
                                     "%s -> %s", r.oldVersion.c_str (), r.newVersion.c_str ()));
  }
  else
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, NARO_DROP_TOAST_MS, _Tr ("Could not install the new DLL"),
                                     "%s", r.reason.c_str ()));
  // Both calls also run after a failed replacement, because the service may have been stopped and
  // the files on disk may have changed.
  injection._RefreshOVDLLVersions ();
  injection._UpdateSummaryStatus (serviceRan);
}

// ---- Drops -------------------------------------------------------------------------------

app_record_s* NARO_Lib_FindDropTarget (void)
{
  // The drop point is in screen coordinates, while the zones are looked up in the window's client
  // coordinates. With the window's client area starting at (100, 50), a drop at (340, 250) is
  // looked up at (240, 200).
  POINT p { NARO_DragDrop_DropPoint.x, NARO_DragDrop_DropPoint.y };
  if (NARO_ImGui_hWnd != nullptr)
    ScreenToClient (NARO_ImGui_hWnd, &p);
  const naro_app_key_t key = NARO_Lib_FindDropZone (ImGui::GetFrameCount (), ImVec2 (static_cast<float> (p.x), static_cast<float> (p.y)));
  // An id of 0 stands for no zone under the point.
  if (key.second == 0)
    return nullptr;
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  // Both the id and the store must match, since two stores may use the same number. The returned
  // pointer is not owned by the caller and is valid only as long as the collection keeps the
  // entry.
  for (const auto& e : collection.games)
    if (e.second && e.second->id == key.second && static_cast<uint32_t> (e.second->store) == key.first)
      return e.second.get ();
  return nullptr;
}

static void _MissingFiles (const char* extension)
{
  const std::string text = NARO_L10n_Format ("Unable to extract Orvane DLL files from the provided {0} file.", extension);
  NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, NARO_DROP_TOAST_MS, _Tr ("Missing Files"), "%s", text.c_str ()));
}

// Another process may still hold the file for a moment, so deletion is repeated with pauses. A
// file that is already gone counts as success.
static bool _DeleteWithRetries (const std::wstring& path)
{
  for (int i = 0; i < NARO_DROP_RETRIES; ++i)
  {
    if (DeleteFileW (path.c_str ()) || GetLastError () == ERROR_FILE_NOT_FOUND)
      return true;
    Sleep (NARO_DROP_RETRY_MS);
  }
  // One last attempt follows the final pause. It also leaves its own error code as the last error,
  // which the callers log.
  return DeleteFileW (path.c_str ()) != FALSE;
}

static bool _Fetch (const std::wstring& item, bool isURL, const std::wstring& to)
{
  if (isURL)
    return NARO_Util_GetWebResource (item, to, L"GET", L"", std::string (), L"", nullptr, nullptr, NARO_WEB_CAP_IMAGE);
  return CopyFileW (item.c_str (), to.c_str (), FALSE) != FALSE;
}

static void _DropZip (const std::wstring& item, bool isURL, const naro_drop_folders_s& folders)
{
  // Unpacking happens under the data folder, while the DLLs are installed into the install folder.
  // The constant path ends in a backslash, so names can be appended directly.
  const std::wstring version = folders.data + L"\\Version\\";
  CreateDirectoryW (version.c_str (), nullptr);
  const std::wstring archive = version + NARO_DROP_ZIP_NAME;
  _Fetch (item, isURL, archive);
  std::vector<NARO_ZipEntry_s> entries = { { L"Orvane32.dll" }, { L"Orvane64.dll" } };
  const HRESULT hr = NARO_Util_ExtractZip (archive, version, entries);
  int extracted = 0;
  if (! FAILED (hr))
  {
    if (! _DeleteWithRetries (archive))
      LOG_ERROR << "[Library] Failed to delete the ZIP archive: " << NARO_Util_GetErrorAsWStr (GetLastError ());
    // Each entry carries its own result, so an archive with just one of the two DLLs still updates
    // that one.
    for (const auto& e : entries)
      if (e.result == S_OK)
      {
        ++extracted;
        LOG_INFO << "[Library] Extraction was successful.";
        // The extracted file by its full path: the data folder need not be the launcher's.
        const std::wstring file = version + e.path;
        NARO_Lib_DropUpdateDLL (folders.install, file);
        DeleteFileW (file.c_str ());
      }
  }
  // The message appears when the archive could not be read and also when it could be read but held
  // neither DLL.
  if (FAILED (hr) || extracted == 0)
    _MissingFiles (".zip");
}

static void _Drop7z (const std::wstring& item, bool isURL, const naro_drop_folders_s& folders)
{
  // Unpacking a 7z archive is done by the framework DLL itself, run through rundll32. It uses a
  // copy in Version, so the unpacking process does not load the live DLL that is about to be
  // replaced.
  const std::wstring version = folders.install + L"\\Version\\";
  const std::wstring helper  = version + NARO_DROP_7Z_HELPER;
  const std::wstring live64  = folders.install + L"\\Orvane64.dll";
  // The copy is made only from a live DLL above the version gate and only when no helper is there
  // yet.
  if (NARO_Lib_IsNewerThanDropGate (NARO_Util_GetFileVersion (live64.c_str ())) && ! _Exists (helper))
  {
    CreateDirectoryW (version.c_str (), nullptr);
    CopyFileW (live64.c_str (), helper.c_str (), TRUE);
  }
  // The helper is checked again because it may be an older one left from before, or the copy may
  // have failed. Nothing has been fetched at this point, so refusing leaves no archive behind.
  if (! _Exists (helper) || ! NARO_Lib_IsNewerThanDropGate (NARO_Util_GetFileVersion (helper.c_str ())))
  {
    NARO_ImGui_InfoMessage (_Tr ("Unsupported Feature"), NARO_Lib_FormatMinimumVersionNotice ());
    return;
  }
  CreateDirectoryW (version.c_str (), nullptr);
  const std::wstring archive = version + NARO_DROP_7Z_NAME;
  _Fetch (item, isURL, archive);

  wchar_t system [MAX_PATH] = { };
  GetSystemDirectoryW (system, MAX_PATH);
  // The full system path is used so that the search path cannot lead to another rundll32.exe.
  const std::wstring rundll = std::wstring (system) + L"\\rundll32.exe";
  // The DLL path is quoted because the install folder may contain spaces. The archive is given by
  // name alone, which works only because the child starts in Version.
  const std::wstring parameters = L"\"" + folders.install + L"\\Version\\" + NARO_DROP_7Z_HELPER + L"\",RunDLL_Extract7Zip " +
                                   NARO_DROP_7Z_NAME;
  SHELLEXECUTEINFOW sei = { };
  sei.cbSize       = sizeof (sei);
  // SEE_MASK_NOASYNC makes the call finish its launch work before it returns. No process handle is
  // requested, which is why completion is judged below by the files that appear.
  sei.fMask        = SEE_MASK_NOZONECHECKS | SEE_MASK_NOASYNC;
  sei.lpVerb       = L"open";
  sei.lpFile       = rundll.c_str ();
  sei.lpParameters = parameters.c_str ();
  // The child works in Version; the launcher's own current folder is left alone.
  sei.lpDirectory  = version.c_str ();
  sei.nShow        = SW_HIDE;
  bool ok = NARO_Util_ShellExecuteEx (&sei) != FALSE;
  if (! ok)
    LOG_ERROR << "[Library] Failed to start the 7z extraction: " << NARO_Util_GetErrorAsWStr (GetLastError ());
  const std::wstring x64 = version + L"Orvane64.dll", x86 = version + L"Orvane32.dll";
  if (ok)
  {
    int checks = 0;
    // The files are looked for again after each pause, up to a fixed number of checks. With a
    // limit of 3 there are two pauses, and the test below then decides. Both DLLs are required
    // here, while the ZIP path installs whichever it finds.
    while (! (_Exists (x64) && _Exists (x86)) && ++checks < NARO_DROP_EXTRACT_CHECKS)
      Sleep (NARO_DROP_RETRY_MS);
    if (! (_Exists (x64) && _Exists (x86)))
    {
      LOG_ERROR << "[Library] Timed out waiting for the DLL files to be extracted from the 7z archive.";
      _MissingFiles (".7z");
      ok = false;
    }
  }
  // This runs even when the extraction failed, so the archive does not stay behind. If it cannot
  // be deleted, the DLLs are not installed.
  if (! _DeleteWithRetries (archive))
  {
    LOG_ERROR << "[Library] Failed to delete the 7z archive: " << NARO_Util_GetErrorAsWStr (GetLastError ());
    ok = false;
  }
  if (ok)
  {
    LOG_INFO << "[Library] The operation was successful.";
    NARO_Lib_DropUpdateDLL (folders.install, x64);
    NARO_Lib_DropUpdateDLL (folders.install, x86);
    DeleteFileW (x64.c_str ());
    DeleteFileW (x86.c_str ());
  }
  else
    LOG_ERROR << "[Library] The operation was unsuccessful.";
}

static std::string _FormatPopupText (void)
{
  return std::string (_Tr ("Add a game to the library:")) + "\n   *.exe\n   *.lnk\n   *.bat\n\n\n" +
         _Tr ("Change the cover of a game (drop the image on it):") +
         "\n   *.jpg\n   *.png\n   *.webp\n   *.bmp\n   *.psd\n   *.gif\n";
}

void NARO_Lib_HandleDrop (std::wstring& item, const naro_drop_folders_s& folders)
{
  // An empty string means no drop is waiting. The caller's string is cleared at the end, so the
  // same item is not handled twice.
  if (item.empty ())
    return;
  LOG_VERBOSE << "[Library] New drop was given: " << item;
  const bool isURL = PathIsURLW (item.c_str ()) != FALSE;
  LOG_VERBOSE << "[Library]     File extension: " << NARO_Lib_DropExtension (item, isURL);

  switch (NARO_Lib_ClassifyDrop (item, isURL))
  {
    case NARO_Lib_DropKind::AddGame:
      NARO_UI_AddGamePopup_LoadPath (item);
      NARO_ImGui_InfoMessages.clear ();
      // The request is raised only from 0, so one that is already under way keeps its state.
      if (NARO_AddGameRequest == 0)
        NARO_AddGameRequest = 1;
      break;

    case NARO_Lib_DropKind::FrameworkDLL:
    case NARO_Lib_DropKind::FrameworkZip:
    case NARO_Lib_DropKind::Framework7z:
      // This has to come before the inner switch, because _Fetch downloads for the archive cases
      // without checking the address itself. Local paths are not affected.
      if (isURL && ! NARO_Lib_IsSecureDownloadURL (item))
      {
        LOG_ERROR << "[Library] Refused a framework download over an insecure address: " << item;
        NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, NARO_DROP_TOAST_MS, _Tr ("Could not install the new DLL"),
                                         "%s", _Tr ("Only https addresses are accepted.")));
        break;
      }
      // The item has not changed since the outer switch, so the result is the same and the default
      // case can only be the 7z archive.
      switch (NARO_Lib_ClassifyDrop (item, isURL))
      {
        case NARO_Lib_DropKind::FrameworkDLL: NARO_Lib_DropUpdateDLL (folders.install, item); break;
        case NARO_Lib_DropKind::FrameworkZip: _DropZip (item, isURL, folders); break;
        default:                              _Drop7z  (item, isURL, folders); break;
      }
      break;

    case NARO_Lib_DropKind::Cover:
      // The game under the drop point is looked up before anything is saved, so an image dropped
      // elsewhere changes no cover.
      if (app_record_s* game = NARO_Lib_FindDropTarget ())
      {
        if (SaveGameCover (*game, item, true))
        {
          // Only the selected game's cover is retired; a drop on another game's tile leaves the
          // selected cover alone.
          if (game == NARO_Lib_GetSelection ().record)
            NARO_LibraryArtwork::GetInstance ().RetireCoverOf (*game);
        }
        else
          NARO_ImGui_InfoMessage (_Tr ("Unsupported file format"), _FormatPopupText ());
      }
      else
      {
        LOG_INFO << "[Library] The drop was not on a game (its tile, its row, or the cover); nothing was changed.";
        NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Info, NARO_DROP_TOAST_MS, _Tr ("Nothing was changed"), "%s",
                                         _Tr ("Drop the image on a game to change its cover: on its cover, its tile, or its row in the list.")));
      }
      break;
  }
  // Reached from all cases, including a refused address, because the break there leaves the outer
  // switch and not the function.
  item.clear ();
}
