/*
 * Keeps a list of framework DLL copies in step with the registry and the disk. RefreshInstalls
 * rebuilds the rows from registry values; installing, updating and deleting then act on one row,
 * the file first and the registry second. Both writing and deleting pass through
 * IsReplaceableCopy, so being listed is not enough for a file to be touched. The rows live in one
 * vector, so pointers to them go stale when it grows, is sorted or is rebuilt, and the summary
 * flags must be recomputed after rows change.
 */
#include "naro_local_manager.h"

#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_shell_dialogs.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_version_resource.h"
#include "utility/ov_utility/ov_text.h"

#include <shobjidl.h>

#include <algorithm>
#include <cwctype>
#include <vector>

// Also the list of file names IsReplaceableCopy accepts, so a name added here becomes one that may
// be overwritten and deleted. InspectExecutable fills candidateStates in this same order, which
// ties the two together by index.
const naro_wrapper_name_s NARO_LocalWrapperNames [7] = {
  { L"DXGI.dll",     "DXGI.dll",     "Direct3D 10/11/12 games (most common)." },
  { L"D3D11.dll",    "D3D11.dll",    "Direct3D 11 games where DXGI.dll does not work." },
  { L"D3D9.dll",     "D3D9.dll",     "Direct3D 9 games." },
  { L"OpenGL32.dll", "OpenGL32.dll", "OpenGL games." },
  { L"DInput8.dll",  "DInput8.dll",  "Games that load DirectInput 8; can work as a fallback." },
  { L"D3D8.dll",     "D3D8.dll",     "Direct3D 8 games." },
  { L"DDraw.dll",    "DDraw.dll",    "DirectDraw games." },
};

namespace
{
  constexpr const char* update_fn = "NARO_LocalManager::UpdateInstall";
  constexpr const char* delete_fn = "NARO_LocalManager::DeleteInstall";
  constexpr int32_t     toast_ms  = 5000;

  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  // True for folders as well as files; RefreshInstalls relies on that to test a row's parent
  // folder.
  bool Exists (const std::wstring& path) { return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES; }

  // Accepts both slash kinds and drops the separator: "C:\Games\dxgi.dll" gives "C:\Games". A bare
  // file name gives an empty string.
  std::wstring ParentOf (const std::wstring& path)
  {
    const size_t cut = path.find_last_of (L"\\/");
    return cut == std::wstring::npos ? std::wstring () : path.substr (0, cut);
  }

  std::wstring FileNameOf (const std::wstring& path)
  {
    const size_t cut = path.find_last_of (L"\\/");
    return cut == std::wstring::npos ? path : path.substr (cut + 1);
  }

  bool EqualNoCase (std::wstring_view a, std::wstring_view b)
  {
    return a.size () == b.size () && CompareStringOrdinal (a.data (), static_cast<int> (a.size ()),
                                                           b.data (), static_cast<int> (b.size ()), TRUE) == CSTR_EQUAL;
  }

  // While the current version is still unknown (empty), nothing counts as outdated.
  bool Outdated (const std::wstring& version, const std::wstring& current)
  {
    return !current.empty () && NARO_Util_CompareVersionStrings (version, current) < 0;
  }

  // Example: version "24.1" has 4 characters, so 8 bytes are stored while the buffer holds 10. The
  // path itself is the value name, so writing the same path again replaces its version.
  LSTATUS WriteVersion (const std::wstring& path, const std::wstring& version)
  {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
    {
      OV_LOG_NAMED (::ovlog::error, update_fn) << "Failed to open the local installs registry key: " << NARO_Util_GetErrorAsWStr (status);
      return status;
    }
    // No terminating NUL: the data size is twice the character count.  The system counts a
    // NUL that follows the data into it, so the copy is followed by another character.
    std::vector<wchar_t> data (version.begin (), version.end ());
    data.push_back (L'\x1');
    status = RegSetValueExW (key, path.c_str (), 0, REG_SZ, reinterpret_cast<const BYTE*> (data.data ()),
                             static_cast<DWORD> (version.size () * sizeof (wchar_t)));
    if (status != ERROR_SUCCESS)
      OV_LOG_NAMED (::ovlog::error, update_fn) << "Failed adding local install (" << version << ") to registry value: " << path;
    RegCloseKey (key);
    return status;
  }
}

NARO_LocalManager& NARO_LocalManager::GetInstance (void)
{
  static NARO_LocalManager manager;
  return manager;
}

NARO_LocalManager::NARO_LocalManager (void)
{
  // The key is made by the first install; made here, the watch holds it from the start and
  // sees the first install by another launcher or the framework as a change of the key,
  // not only as the key's appearance at the next poll.  An empty key reads as the same
  // empty list.
  HKEY key = nullptr;
  const LSTATUS created = RegCreateKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, nullptr, 0, KEY_READ, nullptr,
                                           &key, nullptr);
  if (created == ERROR_SUCCESS)
    RegCloseKey (key);
  else
    LOG_WARNING << "[Local] Could not create " << NARO_LOCAL_INSTALLS_KEY << ": " << NARO_Util_GetErrorAsWStr (created);
  watch = std::make_unique<NARO_RegistryWatch> (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, L"LocalManager", TRUE,
                                                REG_NOTIFY_CHANGE_LAST_SET);
  // currentVersion is still empty at this point, so these rows start as not outdated until
  // SetCurrentVersion compares them again.
  RefreshInstalls ();
}

NARO_LocalManager::~NARO_LocalManager (void) = default;

// The name is tested first, so a framework DLL under any other file name is turned down. An
// existing file must also yield a framework version, and a directory with a wrapper name is
// refused.
bool NARO_LocalManager::IsReplaceableCopy (const std::wstring& path)
{
  const std::wstring name = FileNameOf (path);
  const bool wrapper = std::any_of (std::begin (NARO_LocalWrapperNames), std::end (NARO_LocalWrapperNames),
                                    [&] (const naro_wrapper_name_s& w) { return EqualNoCase (name, w.name); });
  if (!wrapper)
    return false;
  const DWORD attributes = GetFileAttributesW (path.c_str ());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return true;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !NARO_Util_GetOrvaneDLLVersion (path.c_str ()).empty ();
}

// The order of the tests matters: a missing folder implies a missing DLL, so the folder is tested
// first or such a row would rank 1 instead of 2. An outdated row whose DLL is gone ranks 1, not 0.
int NARO_LocalManager::StatusRank (const local_install_s& row)
{
  if (!row.folderExists) return 2;
  if (!row.dllExists)    return 1;
  if (row.outdated)      return 0;
  return 3;
}

void NARO_LocalManager::RefreshInstalls (void)
{
  // Selections are remembered by path, because the rows are about to be destroyed and may come
  // back in another order.
  std::vector<std::wstring> wasSelected;
  for (const local_install_s& row : installs)
    if (row.selected)
      wasSelected.push_back (row.path);
  // Points into installs, so it must be dropped before the rows go.
  pendingReinstall = nullptr;
  installs.clear ();

  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS)
  {
    DWORD count = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName, &longestData,
                          nullptr, nullptr) == ERROR_SUCCESS)
    {
      // The reported name length leaves out the terminating NUL, hence the extra character. The
      // two extra data bytes leave room for one more wide character.
      std::vector<wchar_t> name (longestName + 1, L'\0');
      std::vector<BYTE>    data (longestData + 2, 0);
      for (DWORD i = 0; i < count; ++i)
      {
        // RegEnumValueW overwrites both sizes with the lengths it found, so they are set back to
        // the full buffer sizes for each value.
        DWORD nameChars = static_cast<DWORD> (name.size ()), dataBytes = static_cast<DWORD> (data.size ()), type = 0;
        std::fill (data.begin (), data.end (), 0);
        if (RegEnumValueW (key, i, name.data (), &nameChars, nullptr, &type, data.data (), &dataBytes) != ERROR_SUCCESS ||
            type != REG_SZ)
          continue;
        local_install_s row;
        row.path = std::wstring (name.data (), nameChars);
        // The length comes from the byte count, as the data may lack a terminator: 8 bytes give 4
        // characters. Values stored with a terminator lose it in the loop below, so both forms
        // compare equal.
        std::wstring version (reinterpret_cast<const wchar_t*> (data.data ()), dataBytes / sizeof (wchar_t));
        while (!version.empty () && version.back () == L'\0')
          version.pop_back ();
        row.version      = version;
        row.pathUtf8     = OV_WideToUTF8 (row.path);
        row.versionUtf8  = OV_WideToUTF8 (row.version);
        row.outdated     = Outdated (row.version, currentVersion);
        // A row that is no longer outdated loses its selection on a refresh.
        row.selected     = row.outdated && std::find (wasSelected.begin (), wasSelected.end (), row.path) != wasSelected.end ();
        row.dllExists    = Exists (row.path);
        row.folderExists = Exists (ParentOf (row.path));
        installs.push_back (std::move (row));
      }
    }
    RegCloseKey (key);
  }
  UpdateSummaryFlags ();
  needsSort = true;
}

void NARO_LocalManager::SetCurrentVersion (const std::wstring& version)
{
  currentVersion = version;
  for (local_install_s& row : installs)
    row.outdated = Outdated (row.version, currentVersion);
  UpdateSummaryFlags ();
}

// An empty path means there is no anchor and gives -1. The match is exact, including case.
int NARO_LocalManager::FindInstall (const std::wstring& path) const
{
  if (path.empty ())
    return -1;
  return _IndexOf (path);
}

int NARO_LocalManager::_IndexOf (const std::wstring& path) const
{
  for (size_t i = 0; i < installs.size (); ++i)
    if (installs [i].path == path)
      return static_cast<int> (i);
  return -1;
}

// Checks by address that the pointer lies within the current rows, before anything is read through
// it. Null and rows held elsewhere are turned down.
bool NARO_LocalManager::_Contains (const local_install_s* row) const
{
  return row != nullptr && row >= installs.data () && row < installs.data () + installs.size ();
}

// Recomputed from nothing, since a flag can also turn false. anySelectedOutdated needs its own
// test per row: with one row selected and a different one outdated, the two single flags are true
// and this one is false.
void NARO_LocalManager::UpdateSummaryFlags (void)
{
  anyMissing = anySelected = anyOutdated = anySelectedOutdated = false;
  for (const local_install_s& row : installs)
  {
    anyMissing          |= !row.dllExists;
    anySelected         |= row.selected;
    anyOutdated         |= row.outdated;
    anySelectedOutdated |= row.selected && row.outdated;
  }
}

// Bitness 2 picks the 64-bit DLL and any other value the 32-bit one, so UpdateInstall rejects zero
// and negative values before it gets here.
std::wstring NARO_LocalManager::_SourceFor (int bitness) const
{
  return std::wstring (NARO_PathCache::GetInstance ().installFolder) + (bitness == 2 ? L"\\Orvane64.dll" : L"\\Orvane32.dll");
}

// Replaces the file, then records the version. A bitness of 0 means it is read from the DLL
// already at the path. The summary flags are left to the caller, which lets UpdateSelected
// recompute them once after its loop.
bool NARO_LocalManager::UpdateInstall (local_install_s* row, int bitness)
{
  if (!_Contains (row))
    return false;
  if (bitness == 0 && !row->path.empty ())
    bitness = NARO_Util_GetBinaryMachine (row->path.c_str ());
  if (bitness <= 0)
  {
    // Read before the logging calls, which could change the thread's last error.
    const DWORD error = GetLastError ();
    OV_LOG_NAMED (::ovlog::error, update_fn) << "Failed to retrieve binary type from " << row->path << " -- returned: " << bitness;
    OV_LOG_NAMED (::ovlog::error, update_fn) << NARO_Util_GetErrorAsWStr (error);
    return false;
  }
  // The value names are anyone's to write: only a wrapper-named file that is missing or a
  // framework copy is ever overwritten.
  if (!IsReplaceableCopy (row->path))
  {
    OV_LOG_NAMED (::ovlog::error, update_fn) << "Refusing to overwrite " << row->path << ": not a local copy of Orvane";
    return false;
  }
  const std::wstring source = _SourceFor (bitness);
  // The copy goes to a neighbouring file first and is then moved over the target, so a copy that
  // fails halfway leaves the old DLL as it was. A leftover .tmp file is overwritten, because
  // CopyFileW is told not to fail on an existing one.
  const std::wstring temporary = row->path + L".tmp";
  if (!CopyFileW (source.c_str (), temporary.c_str (), FALSE) ||
      !MoveFileExW (temporary.c_str (), row->path.c_str (), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
  {
    // Saved first, because DeleteFileW would replace it.
    const DWORD error = GetLastError ();
    DeleteFileW (temporary.c_str ());
    OV_LOG_NAMED (::ovlog::error, update_fn) << "Failed to copy " << source << " to " << row->path;
    OV_LOG_NAMED (::ovlog::error, update_fn) << NARO_Util_GetErrorAsWStr (error);
    return false;
  }
  // Logged before the row takes the new version, since the message names the old one.
  OV_LOG_NAMED (::ovlog::info, update_fn) << "Successfully updated " << row->path << " from v " << row->version
                                          << " to v " << currentVersion;
  WriteVersion (row->path, currentVersion);   // a registry failure still counts as done
  row->version     = currentVersion;
  row->versionUtf8 = OV_WideToUTF8 (currentVersion);
  return true;
}

// Only marks the row as removed and does not erase it, so DeleteSelected can loop over the vector
// while calling this.
void NARO_LocalManager::DeleteInstall (local_install_s* row)
{
  if (!_Contains (row))
    return;
  if (!IsReplaceableCopy (row->path))
  {
    OV_LOG_NAMED (::ovlog::error, delete_fn) << "Refusing to delete " << row->path << ": not a local copy of Orvane";
    return;
  }
  SetLastError (ERROR_SUCCESS);
  if (!DeleteFileW (row->path.c_str ()))
  {
    const DWORD error = GetLastError ();
    // A file that is already gone is no failure: its registry value still has to go. Any other
    // error keeps both the value and the row, so the install stays listed.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
    {
      OV_LOG_NAMED (::ovlog::error, delete_fn) << "Deletion of the local DLL file failed with error: [" << error << "] "
                                               << NARO_Util_GetErrorAsWStr (error);
      return;
    }
  }
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, KEY_SET_VALUE, &key);
  if (status == ERROR_SUCCESS)
  {
    status = RegDeleteValueW (key, row->path.c_str ());
    RegCloseKey (key);
  }
  // A missing key or value counts as success too, as nothing is left to unlist.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
    row->removed = true;
}

// Reuses the row of a path already listed, or adds one for the attempt and takes it out again if
// the install fails. A new path has no file to read a machine type from, so the caller has to pass
// a real bitness.
void NARO_LocalManager::InstallInto (const std::wstring& dllPath, int bitness)
{
  int index = -1;
  // Case is ignored here, as Windows paths and registry value names ignore it; otherwise one file
  // could get two rows.
  for (size_t i = 0; i < installs.size (); ++i)
    if (EqualNoCase (installs [i].path, dllPath))
      index = static_cast<int> (i);
  const bool added = index < 0;
  if (added)
  {
    pendingReinstall = nullptr;   // the vector may move
    local_install_s row;
    row.path         = dllPath;
    row.pathUtf8     = OV_WideToUTF8 (dllPath);
    row.folderExists = true;
    installs.push_back (std::move (row));
    index = static_cast<int> (installs.size ()) - 1;
  }
  // Taken only after the push_back above, which may move the rows.
  local_install_s& row = installs [index];
  if (UpdateInstall (&row, bitness))
  {
    row.dllExists = row.folderExists = true;
    row.outdated  = Outdated (row.version, currentVersion);
    needsSort     = true;
    // The path is passed as an argument and not as the format, so a percent sign in it is printed
    // as it is.
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, toast_ms, _Tr ("Orvane Installed"), "%s", row.pathUtf8.c_str ()));
  }
  else
  {
    // Built while the row still exists; the erase below ends the reference. An added row is the
    // last one, so erasing it shifts no other.
    const std::string text = NARO_L10n_Format ("Could not install Orvane as {0}", row.pathUtf8);
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, toast_ms, _Tr ("Install Failed"), "%s", text.c_str ()));
    if (added)
      installs.erase (installs.begin () + index);
  }
  UpdateSummaryFlags ();
}

void NARO_LocalManager::PickExecutable (void)
{
  PWSTR picked = nullptr;
  const COMDLG_FILTERSPEC filter = { L"Executables", L"*.exe" };
  if (NARO_Util_FileExplorer_BrowseForFile (&picked, window, { filter },
                                            FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST,
                                            FOLDERID_ComputerFolder, L"") != S_OK || picked == nullptr)
    return;
  // Copied before the shell's buffer is released with CoTaskMemFree.
  const std::wstring executable (picked);
  CoTaskMemFree (picked);
  InspectExecutable (executable);
}

// Records one state per wrapper name for the executable's folder. Example with current version
// 24.1: if only D3D11.dll is there and is a framework copy of 24.0, it gets Framework, the other
// six get Elsewhere and the picked executable is kept. If that copy is 24.1, upToDateText names it
// and the pick is cleared.
void NARO_LocalManager::InspectExecutable (const std::wstring& executable)
{
  pickedExecutable     = executable;
  pickedExecutableUtf8 = OV_WideToUTF8 (executable);
  pickedBitness        = NARO_Util_GetBinaryMachine (executable.c_str ());
  candidateStates.clear ();
  const std::wstring folder = ParentOf (executable);
  bool found = false, upToDate = true;
  std::wstring keptPath, keptVersion;
  for (const naro_wrapper_name_s& w : NARO_LocalWrapperNames)
  {
    const std::wstring path = folder + L"\\" + w.name;
    if (!Exists (path))
    {
      candidateStates.push_back (NARO_LocalCandidate_Free);
      continue;
    }
    const std::wstring version = NARO_Util_GetOrvaneDLLVersion (path.c_str ());
    if (version.empty ())
    {
      candidateStates.push_back (NARO_LocalCandidate_Other);
      continue;
    }
    candidateStates.push_back (NARO_LocalCandidate_Framework);
    found = true;
    // One older copy is enough to make the whole folder not up to date, and so is an unknown
    // current version.
    if (currentVersion.empty () || NARO_Util_CompareVersionStrings (version, currentVersion) < 0)
      upToDate = false;
    else
    {
      keptPath    = path;
      keptVersion = version;
    }
  }
  if (!found)
    return;
  // Free names are marked Elsewhere only after the loop, because a framework copy may turn up
  // under a later name.
  for (int& state : candidateStates)
    if (state == NARO_LocalCandidate_Free)
      state = NARO_LocalCandidate_Elsewhere;
  if (upToDate)
  {
    upToDateText = OV_WideToUTF8 (keptPath) + " (v " + OV_WideToUTF8 (keptVersion) + ")";
    pickedExecutable.clear ();
    pickedExecutableUtf8.clear ();
    candidateStates.clear ();
  }
}

void NARO_LocalManager::ClickInstallWith (int index, bool fromCheckbox, bool shift, bool ctrl)
{
  if (index < 0 || index >= static_cast<int> (installs.size ()))
    return;
  // The anchor is kept as a path and looked up for each click, so it survives sorting and
  // refreshing. If its row is gone, Shift has no effect.
  const int anchor = FindInstall (anchorPath);
  if (shift && anchor >= 0)
  {
    if (!ctrl && !fromCheckbox)
      for (local_install_s& row : installs)
        row.selected = false;
    // The range includes both ends and the anchor stays put: with the anchor at 2, Shift-click on
    // 5 selects 2 to 5, and a following Shift-click on 0 selects 0 to 2.
    for (int i = std::min (index, anchor); i <= std::max (index, anchor); ++i)
      installs [i].selected = true;
  }
  else if (fromCheckbox)
    anchorPath = installs [index].path;
  else if (!ctrl)
  {
    for (local_install_s& row : installs)
      row.selected = false;
    installs [index].selected = true;
    anchorPath = installs [index].path;
  }
  else
  {
    installs [index].selected = !installs [index].selected;
    anchorPath = installs [index].path;
  }
  UpdateSummaryFlags ();
}

// Steps from the updatable rows to all rows to none. With four rows, two of them updatable and
// none selected, the first call selects those two, the second all four and the third clears them
// if allowDeselect is set. With nothing updatable, the first call selects all.
void NARO_LocalManager::CycleSelection (bool allowDeselect)
{
  if (installs.empty ())
    return;
  auto updatable = [] (const local_install_s& r) { return r.outdated && r.dllExists; };
  const bool all = std::all_of (installs.begin (), installs.end (), [] (const local_install_s& r) { return r.selected; });
  if (all)
  {
    if (!allowDeselect)
      return;
    for (local_install_s& row : installs)
      row.selected = false;
    anchorPath.clear ();
  }
  else
  {
    const bool none = std::none_of (installs.begin (), installs.end (), updatable);
    const bool allUpdatable = std::all_of (installs.begin (), installs.end (),
                                           [&] (const local_install_s& r) { return !updatable (r) || r.selected; });
    for (local_install_s& row : installs)
      row.selected = (none || allUpdatable) ? true : updatable (row);
  }
  UpdateSummaryFlags ();
}

// With at most one row selected, the selection moves to the clicked row. With more, the clicked
// row joins them: rows 1 and 3 selected and a click on 4 gives 1, 3 and 4.
void NARO_LocalManager::SelectForContextMenu (int index)
{
  if (index < 0 || index >= static_cast<int> (installs.size ()))
    return;
  const auto selected = std::count_if (installs.begin (), installs.end (), [] (const local_install_s& r) { return r.selected; });
  if (selected <= 1)
    for (local_install_s& row : installs)
      row.selected = false;
  installs [index].selected = true;
  anchorPath = installs [index].path;
  UpdateSummaryFlags ();
}

void NARO_LocalManager::SortInstalls (int column, bool ascending)
{
  pendingReinstall = nullptr;   // rows move
  auto less = [column] (const local_install_s& a, const local_install_s& b) -> bool {
    switch (column)
    {
      case 1:
        return CompareStringOrdinal (a.path.c_str (), -1, b.path.c_str (), -1, TRUE) == CSTR_LESS_THAN;
      case 2:  return NARO_Util_CompareVersionStrings (a.version, b.version) < 0;
      case 3:  return !a.outdated && b.outdated;
      case 4:  return StatusRank (a) < StatusRank (b);
      // An unknown column calls all rows equal, and the stable sort then leaves their order alone.
      default: return false;
    }
  };
  if (ascending)
    std::stable_sort (installs.begin (), installs.end (), less);
  else
    std::stable_sort (installs.begin (), installs.end (), [&] (const local_install_s& a, const local_install_s& b) { return less (b, a); });
  _sortColumn    = column;
  _sortAscending = ascending;
}

void NARO_LocalManager::UpdateSelected (void)
{
  for (local_install_s& row : installs)
    if (row.selected && row.outdated)
      UpdateInstall (&row, 0);
  UpdateSummaryFlags ();
}

void NARO_LocalManager::DeleteSelected (void)
{
  // Cleared up front, because the erase below shifts the rows.
  pendingReinstall = nullptr;
  for (local_install_s& row : installs)
    if (row.selected)
      DeleteInstall (&row);
  // Only rows marked by DeleteInstall go; one whose deletion was refused or failed stays listed
  // and selected.
  installs.erase (std::remove_if (installs.begin (), installs.end (), [] (const local_install_s& r) { return r.removed; }),
                  installs.end ());
  anchorPath.clear ();
  UpdateSummaryFlags ();
}
