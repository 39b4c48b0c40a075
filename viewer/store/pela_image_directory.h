// pela_image_directory: the browsed folder.  Its path, its supported images in display
// order with the active (shown) entry, its change watch and the file manager's sort
// columns.  Listing and sorting run on one "PELA_FolderWorker" thread at a time; the GUI
// thread polls for the result once per frame (workerThread) and swaps the new list in.
//
//   pela_file_entry_s ......... one listed file (name, path, find data)
//   pela_image_directory_s .... the folder, its list and its refresh
//   GetFolderSortColumns ...... the columns of the top-most file manager window on a folder
//   PELA_FolderSystem_s ....... listing, thread start, shell windows, bind context and
//                               property reader (a seam)
//   PELA_CurrentFolder ........ the viewer's one folder
//   PELA_Folder_LongPath ...... a path with its short (8.3) names in their long form
#pragma once

#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_watch.h"

#include <windows.h>
#include <objidl.h>
#include <propidl.h>
#include <shobjidl.h>

#include <string>
#include <vector>

struct pela_file_entry_s
{
  std::wstring     name;
  std::wstring     path;       // the folder, a backslash and the name
  WIN32_FIND_DATAW find_data = { };
};

struct pela_image_directory_s
{
  // The list is never empty: without images it holds one placeholder entry (empty name
  // and path, zeroed find data).  A path names an entry as the file system compares names
  // (PELA_Folder_SamePath): the shown file may be named in another case than its entry.
  struct fl_s
  {
    bool                           skip = false;   // the next change notification is our own deletion
    std::vector<pela_file_entry_s> entries;
    int                            active = -1;    // index of the active entry; -1 none

    fl_s (void) { reset (); }
    std::wstring getActiveFile (void) const;
    // The index of the entry path names; -1 for none (the placeholder names no file).
    int          find (const std::wstring& path) const;
    // Makes the entry path names active; none (-1) when no entry names it.
    void         setActiveFile (const std::wstring& path);
    void         setActiveFileOrFirst (const std::wstring& path);
    // One back ("Loop" wraps at the first); empty at the first without "Loop".
    std::wstring getPrevFile (void);
    // The path offset entries from the active one, without moving; empty for none.
    std::wstring getFileAt (int offset) const;
    // After the active file was deleted: removes it and returns the path to show next.
    std::wstring deleteImage (void);
    void         setFiles (std::vector<pela_file_entry_s> files);
    void         reset (void);
  };

  // One refresh, made on the GUI thread and handed to the worker; the GUI thread touches
  // it again only after the thread ended.
  struct folder_data_s
  {
    bool                           changed = false;
    std::wstring                   folder;
    std::vector<pela_file_entry_s> entries;
    std::vector<SORTCOLUMN>        sort_columns;
    HANDLE                         thread = nullptr;
    int                            state  = 0;   // 1 running, 2 collected
    uint64_t                       registry = 0;
  };

  fl_s                    fileList;
  std::wstring            folder_path;
  NARO_DirectoryWatch     watch;
  std::vector<SORTCOLUMN> sort_columns;

  pela_image_directory_s (void);
  ~pela_image_directory_s (void);
  pela_image_directory_s (const pela_image_directory_s&) = delete;
  pela_image_directory_s& operator= (const pela_image_directory_s&) = delete;

  // Forgets the folder and closes its watch; the sort columns stay.
  void reset (void);
  // Starts a refresh (force, or one pending) and collects a finished one: 0 nothing
  // collected, 1 a refresh ended without a new list, 2 a new list was swapped in.
  int  workerThread (bool force);
  // Registers the change watch on folder_path in the viewer's wait list (no-op when
  // already watching it); true once per change batch afterwards.
  bool pollWatch (void);

  // Worker thread: lists folder into entries; false when the set of paths is unchanged
  // (entries then in natural order, columns untouched).
  static bool updateFolderData (std::vector<pela_file_entry_s>& entries, std::vector<SORTCOLUMN>& columns,
                                const std::wstring& folder);
  // Sorts by the columns' shell properties (natural order without columns).
  static void sortByColumns (std::vector<pela_file_entry_s>& entries, const std::vector<SORTCOLUMN>& columns);
  // Names in natural order.
  static void sortNatural (std::vector<pela_file_entry_s>& entries);
};

// The change filter and wait-list slot of the folder watch.
inline constexpr DWORD PELA_FOLDER_WATCH_FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
inline constexpr NARO_Tab PELA_FOLDER_WATCH_TAB = static_cast<NARO_Tab> (1);  // the viewer tab's list

// True when a file manager window shows folder; columns then hold its sort columns in
// priority order (the window highest in the z-order wins).
bool GetFolderSortColumns (std::vector<SORTCOLUMN>& columns, const std::wstring& folder);

// One file manager window on a folder, as the window list reports it.
struct PELA_ShellWindow_s
{
  HWND                    hwnd = nullptr;
  std::vector<SORTCOLUMN> columns;
};

struct PELA_FolderSystem_s
{
  NARO_ThreadCreator_pfn createThread;
  HANDLE  (*findFirst)   (const wchar_t* pattern, WIN32_FIND_DATAW* data);   // FindFirstFileExW's listing
  // The file manager windows showing folder; false when there is no window list.
  bool    (*shellWindows) (const std::wstring& folder, std::vector<PELA_ShellWindow_s>& out);
  HWND    (*firstWindow)  (HWND any);    // the top of the z-order
  HWND    (*nextWindow)   (HWND window); // the next one down
  HRESULT (*createBindCtx) (IBindCtx** context);
  // Opens the entry's property store through context (the sort reads the columns' values
  // from it and releases it).
  HRESULT (*openPropertyStore) (const pela_file_entry_s& entry, IBindCtx* context, IPropertyStore** store);
};
void PELA_SetFolderSystem (const PELA_FolderSystem_s* system);  // null: the system's

// The viewer's folder (`_current_folder`): made on first use, destroyed at exit.
pela_image_directory_s& PELA_CurrentFolder (void);

// The path with each short (8.3) name in its long form (GetLongPathNameW), as the listing
// names the folder and its files; the path itself when that cannot be told (no such file).
// A file opened by its short name is so found among the entries and stepped from.
std::wstring PELA_Folder_LongPath (const std::wstring& path);
