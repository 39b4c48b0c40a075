// The browsed folder: stepping, listing and the refresh worker (see pela_image_directory.h).
#include "pela_image_directory.h"

#include "pela_store_rules.h"

#include "shell/pela_settings.h"
#include "shell/pela_workers.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_folder_probe.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"

#include <objbase.h>
#include <process.h>

#include <algorithm>

namespace
{
  // Keeps the image list of one folder, steps through it and refreshes it off the GUI thread. A
  // forced workerThread call copies the folder path and the list into a record, _FolderWorker
  // lists, compares and sorts that copy through updateFolderData, and a later unforced
  // workerThread call swaps the result in once the thread has ended. Listing, thread start and
  // shell queries go through the table behind s_system, so they can be replaced. The running
  // record and the pending path are statics of workerThread, so the whole process has at most one
  // refresh under way.
  uintptr_t _RealCreateThread (void* security, unsigned stack, unsigned (__stdcall* start) (void*), void* argument,
                               unsigned flags, unsigned* id)
  {
    return _beginthreadex (security, stack, start, argument, flags, id);
  }

  HANDLE _RealFindFirst (const wchar_t* pattern, WIN32_FIND_DATAW* data)
  {
    // The basic info level leaves the 8.3 alternate name out of the find data, so entries built
    // from this listing carry no short name.
    return FindFirstFileExW (pattern, FindExInfoBasic, data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  }

  HWND _RealFirstWindow (HWND any) { return GetWindow (any, GW_HWNDFIRST); }
  HWND _RealNextWindow  (HWND window) { return GetWindow (window, GW_HWNDNEXT); }
  HRESULT _RealCreateBindCtx (IBindCtx** context) { return CreateBindCtx (0, context); }
}

// The shell's side lives in pela_folder_sort.cpp.
bool    _ShellWindowsOn  (const std::wstring& folder, std::vector<PELA_ShellWindow_s>& out);
HRESULT _OpenPropertyStore (const pela_file_entry_s& entry, IBindCtx* context, IPropertyStore** store);

namespace
{
  const PELA_FolderSystem_s kSystem = {
    _RealCreateThread, _RealFindFirst, _ShellWindowsOn, _RealFirstWindow, _RealNextWindow, _RealCreateBindCtx, _OpenPropertyStore,
  };
  std::atomic<const PELA_FolderSystem_s*> s_system { &kSystem };
}

const PELA_FolderSystem_s& _FolderSys (void) { return *s_system.load (); }

void PELA_SetFolderSystem (const PELA_FolderSystem_s* system)
{
  // The table is held by pointer, not copied, so a replacement must live as long as it is
  // installed, including for workers already running. Null puts the built-in table back.
  s_system.store (system != nullptr ? system : &kSystem);
}

pela_image_directory_s& PELA_CurrentFolder (void)
{
  static pela_image_directory_s folder;
  return folder;
}

// ---- Paths ----------------------------------------------------------------------------

std::wstring PELA_Folder_LongPath (const std::wstring& path)
{
  if (path.empty ())
    return path;
  std::wstring out (MAX_PATH, L'\0');
  // A path longer than the buffer is answered with the size it needs; a file that another
  // process renames between the calls may need more again.
  for (int tries = 0; tries < 3; ++tries)
  {
    const DWORD n = GetLongPathNameW (path.c_str (), out.data (), DWORD (out.size ()));
    if (n == 0)
      return path;
    // On success the count leaves out the terminator, on a short buffer it includes it. For a
    // result of 300 characters the first call returns 301, the buffer grows to 301, and the second
    // call returns 300, which is below 301 and is accepted.
    if (n < out.size ())
    {
      out.resize (n);
      return out;
    }
    out.assign (n, L'\0');
  }
  return path;
}

// ---- The list -------------------------------------------------------------------------

namespace
{
  bool _Loop (void) { return PELA_RegistrySettings::GetInstance ().bLoop; }
}

std::wstring pela_image_directory_s::fl_s::getActiveFile (void) const
{
  return active >= 0 && active < int (entries.size ()) ? entries [active].path : std::wstring ();
}

int pela_image_directory_s::fl_s::find (const std::wstring& path) const
{
  for (size_t i = 0; i < entries.size (); ++i)
    if (! entries [i].path.empty () && PELA_Folder_SamePath (entries [i].path, path))
      return int (i);
  return -1;
}

void pela_image_directory_s::fl_s::setActiveFile (const std::wstring& path)
{
  active = find (path);
}

void pela_image_directory_s::fl_s::setActiveFileOrFirst (const std::wstring& path)
{
  setActiveFile (path);
  if (active < 0 && ! entries.empty ())
    active = 0;
}

std::wstring pela_image_directory_s::fl_s::getPrevFile (void)
{
  if (entries.empty ())
    return std::wstring ();
  if (active < 0)
    return std::wstring ();
  if (active == 0)
  {
    if (! _Loop ())
      return std::wstring ();
    // Set to one past the end so that the decrement below lands on the last entry: with 5 entries
    // 0 becomes 5, then 4. With a single entry the step returns that same entry.
    active = int (entries.size ());
  }
  --active;
  return entries [active].path;
}

std::wstring pela_image_directory_s::fl_s::getFileAt (int offset) const
{
  const int at = PELA_Folder_StepIndex (int (entries.size ()), active, offset, _Loop ());
  return at < 0 ? std::wstring () : entries [at].path;
}

std::wstring pela_image_directory_s::fl_s::deleteImage (void)
{
  if (entries.empty () || active < 0 || active >= int (entries.size ()))
    return std::wstring ();
  skip = true;
  const bool was_last = active == int (entries.size ()) - 1;
  entries.erase (entries.begin () + active);
  if (entries.empty ())
  {
    reset ();
    skip = true;
    LOG_DEBUG << "Deleted file. It was the folder's only image";
    return std::wstring ();
  }
  // After the erase, active already indexes the entry that followed the deleted one, so only a
  // deleted last entry needs moving. With 4 entries and 3 active, 3 remain and active becomes 0
  // with "Loop" or 2 without.
  if (was_last)
    active = _Loop () ? 0 : int (entries.size ()) - 1;
  const std::wstring path = getActiveFile ();
  LOG_DEBUG << "Deleted file. New path: " << (path.empty () ? std::wstring (L"(null)") : path);
  return path;
}

void pela_image_directory_s::fl_s::setFiles (std::vector<pela_file_entry_s> files)
{
  entries = std::move (files);
  if (entries.empty ())
    entries.emplace_back ();
  // The previously active entry is not looked up in the new list, so a caller that wants the shown
  // file to stay active has to set it again afterwards.
  active = 0;
}

void pela_image_directory_s::fl_s::reset (void)
{
  entries.assign (1, pela_file_entry_s ());
  active = 0;
}

// ---- The folder -----------------------------------------------------------------------

pela_image_directory_s::pela_image_directory_s (void)
{
  watch.notifyFilter = PELA_FOLDER_WATCH_FILTER;
  watch.watchSubtree = FALSE;
}

// The watch closes itself (out of the wait list first); the list and the columns are plain.
pela_image_directory_s::~pela_image_directory_s (void) = default;

void pela_image_directory_s::reset (void)
{
  LOG_VERBOSE << "reset _current_folder!";
  folder_path.clear ();
  fileList.reset ();
  watch.reset ();
}

bool pela_image_directory_s::pollWatch (void)
{
  if (folder_path.empty ())
    return false;
  // A watch still open on an earlier folder is closed first, so that the call below registers the
  // present one. The watch's path is compared with the normalized form of folder_path.
  if (watch.isRegistered () && ! PELA_Folder_SamePath (watch.getPath (), NARO_Util_NormalizePath (folder_path)))
    watch.reset ();
  return watch.isSignaled (folder_path, PELA_FOLDER_WATCH_TAB, FALSE, PELA_FOLDER_WATCH_FILTER);
}

void pela_image_directory_s::sortNatural (std::vector<pela_file_entry_s>& entries)
{
  std::sort (entries.begin (), entries.end (),
             [] (const pela_file_entry_s& a, const pela_file_entry_s& b) { return PELA_Folder_NaturalLess (a.name, b.name); });
}

bool pela_image_directory_s::updateFolderData (std::vector<pela_file_entry_s>& entries, std::vector<SORTCOLUMN>& columns,
                                               const std::wstring& folder)
{
  std::vector<pela_file_entry_s> old = std::move (entries);
  entries.clear ();
  // A drive root's folder ends in its separator ("C:\\"): joined with one separator.
  const std::wstring pattern = NARO_JoinPath (folder, L"*.*");
  LOG_DEBUG << "Discovering ... " << pattern;
  const uint32_t t0 = NARO_Util_timeGetTime ();
  WIN32_FIND_DATAW data = { };
  const HANDLE find = _FolderSys ().findFirst (pattern.c_str (), &data);
  if (find != INVALID_HANDLE_VALUE && find != nullptr)
  {
    do
    {
      const std::wstring name = data.cFileName;
      // Folders are never images, whatever their names end in.
      if (name == L"." || name == L".." || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        continue;
      if (PELA_Folder_IsImageName (name))
        entries.push_back ({ name, NARO_JoinPath (folder, name), data });
    } while (FindNextFileW (find, &data));
    FindClose (find);
  }
  LOG_VERBOSE << "Operation [FindFirstFileExW/FindNextFile] took " << (NARO_Util_timeGetTime () - t0) << " ms.";

  // Both lists are put in natural order first, because the old one may be sorted by columns. Only
  // paths are compared, so a file rewritten under the same name is no change. The placeholder
  // counts as an old entry: a folder without images gives 0 against 1 and is reported as changed.
  if (entries.size () == old.size ())
  {
    sortNatural (entries);
    sortNatural (old);
    bool same = true;
    for (size_t i = 0; i < entries.size () && same; ++i)
      same = entries [i].path == old [i].path;
    if (same)
      return false;
  }
  LOG_DEBUG << "Found " << entries.size () << " supported images in the folder.";
  if (GetFolderSortColumns (columns, folder))
    sortByColumns (entries, columns);
  else
    sortNatural (entries);
  return true;
}

namespace
{
  unsigned __stdcall _FolderWorker (void* argument)
  {
    auto* record = static_cast<pela_image_directory_s::folder_data_s*> (argument);
    NARO_Util_SetThreadDescription (L"PELA_FolderWorker");
    LOG_VERBOSE << "PELA_FolderWorker thread started!";
    // The shell's window list and property stores are reached through COM.
    const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    record->changed = pela_image_directory_s::updateFolderData (record->entries, record->sort_columns, record->folder);
    if (SUCCEEDED (com))
      CoUninitialize ();
    // The record can still be read here, because the GUI thread deletes it only once the thread
    // handle is signaled, which happens after this function returns.
    PELA_Workers_Unregister (record->registry);
    return 0;
  }
}

int pela_image_directory_s::workerThread (bool force)
{
  static folder_data_s* record = nullptr;
  static std::wstring   pending;

  if (force || ! pending.empty ())
  {
    // Pending follows the folder while a listing runs. If A is being listed and the viewer moves
    // to B, pending becomes B, A's result fails the comparison below and is dropped, and the next
    // call starts B.
    pending = folder_path;
    if (record == nullptr)
    {
      auto* r = new folder_data_s ();
      r->folder       = folder_path;
      r->entries      = fileList.entries;
      r->sort_columns = sort_columns;
      // No stop call: the listing ends by itself; the shutdown waits for it (bounded).
      r->registry = PELA_Workers_Register (nullptr);
      const uintptr_t handle = _FolderSys ().createThread (nullptr, 0, _FolderWorker, r, 0, nullptr);
      if (handle != 0)
      {
        r->thread = reinterpret_cast<HANDLE> (handle);
        r->state  = 1;
        record    = r;
      }
      else
      {
        // Silent: the refresh stays pending and is tried again on the next call.
        PELA_Workers_Unregister (r->registry);
        delete r;
      }
    }
    if (force)
      return 0;
  }

  // The zero timeout makes this a poll that does not hold up the GUI thread. A signaled handle
  // means the worker has made its last write to the record, which is why no lock guards it.
  if (record == nullptr || record->state != 1 || WaitForSingleObject (record->thread, 0) != WAIT_OBJECT_0)
    return 0;

  int result = 1;
  if (record->folder == pending)
  {
    if (record->changed)
    {
      fileList.setFiles (record->entries);
      sort_columns = record->sort_columns;
      LOG_VERBOSE << "Swapped in the new folder data!";
      result = 2;
    }
    pending.clear ();
  }
  CloseHandle (record->thread);
  record->state = 2;
  delete record;
  record = nullptr;
  return result;
}
