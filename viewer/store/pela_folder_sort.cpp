// The file manager's sort order of a folder: its windows' sort columns and the property
// sort, with the bind data that lets the shell read properties from the listing's find
// data instead of opening each file again.  Runs on the folder worker (COM, MTA).
#include "pela_image_directory.h"

#include "pela_store_rules.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"

#include <exdisp.h>
#include <propsys.h>
#include <propvarutil.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>

// Puts a folder's files in the order that its open file manager window shows. GetFolderSortColumns
// finds the windows on the folder and takes the columns of the one nearest the top; sortByColumns
// reads those properties for each entry, sorts by them and falls back to sortNatural when there
// are no columns or no bind context. Both make their system calls through the table that
// _FolderSys returns. The bind data class carries each entry's find data to the shell while its
// property store is opened.
const PELA_FolderSystem_s& _FolderSys (void);

namespace
{
  // Hands the listing's find data to the shell's parser through a bind context.
  class FileSystemBindData final : public IFileSystemBindData
  {
  public:
    // Follows the COM rules: a successful query hands out a counted reference, and a failed one
    // sets the result to null so that the caller does not use a stale pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** out) override
    {
      if (out == nullptr)
        return E_POINTER;
      if (IsEqualIID (riid, IID_IUnknown) || IsEqualIID (riid, IID_IFileSystemBindData))
      {
        *out = static_cast<IFileSystemBindData*> (this);
        AddRef ();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef (void) override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release (void) override
    {
      // The count is kept in a local because the object, and m_refs with it, may be gone when the
      // value is returned.
      const ULONG left = --m_refs;
      if (left == 0)
        delete this;
      return left;
    }
    HRESULT STDMETHODCALLTYPE SetFindData (const WIN32_FIND_DATAW* data) override
    {
      // The data is copied, so the caller's structure need not outlive the call; null leaves the
      // earlier data in place.
      if (data != nullptr)
        m_data = *data;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFindData (WIN32_FIND_DATAW* data) override
    {
      if (data != nullptr)
        *data = m_data;
      return S_OK;
    }

  private:
    // Private, so the object can only be made with new and ends through Release.
    ~FileSystemBindData (void) = default;
    // Starts at 1 for the creator, who gives that reference up with the Release at the end of
    // sortByColumns.
    std::atomic<ULONG> m_refs { 1 };
    WIN32_FIND_DATAW   m_data = { };
  };

  std::wstring _HResultText (HRESULT hr) { return NARO_Util_GetErrorAsWStr (hr); }

  // Takes the pointer by reference and accepts null, so the clean-up can run whichever step was
  // the last to succeed.
  template <typename T> void _SafeRelease (T*& p)
  {
    if (p != nullptr)
      p->Release ();
    p = nullptr;
  }
}

// ---- The system's shell side ------------------------------------------------------------

bool _ShellWindowsOn (const std::wstring& folder, std::vector<PELA_ShellWindow_s>& out)
{
  // False means that the list of shell windows could not be had. A folder that no window shows
  // gives true with out empty, so callers must test both.
  out.clear ();
  IShellWindows* windows = nullptr;
  if (FAILED (CoCreateInstance (CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows, reinterpret_cast<void**> (&windows))) ||
      windows == nullptr)
    return false;
  long count = 0;
  windows->get_Count (&count);
  for (long i = 0; i < count; ++i)
  {
    VARIANT index;
    VariantInit (&index);
    index.vt   = VT_I4;
    index.lVal = i;
    // Declared afresh for each window and null until acquired; the releases after the block depend
    // on that.
    IDispatch*       item    = nullptr;
    IWebBrowserApp*  browser = nullptr;
    IServiceProvider* services = nullptr;
    IShellBrowser*   shell   = nullptr;
    IShellView*      view    = nullptr;
    IFolderView2*    folder_view = nullptr;
    BSTR             url     = nullptr;
    // Runs once; a break at any step skips this window but still passes through the releases
    // below.
    do
    {
      // An item can be null although the call succeeds, for instance when a window has closed
      // since the count was taken.
      if (FAILED (windows->Item (index, &item)) || item == nullptr)
        break;
      if (FAILED (item->QueryInterface (IID_IWebBrowserApp, reinterpret_cast<void**> (&browser))) || browser == nullptr)
        break;
      if (FAILED (browser->get_LocationURL (&url)) || url == nullptr)
        break;
      wchar_t path [MAX_PATH] = { };
      DWORD   length = MAX_PATH;
      // Locations that are not file URLs fail the conversion, which drops windows showing web
      // pages or virtual folders.
      if (FAILED (PathCreateFromUrlW (url, path, &length, 0)) || ! PELA_Folder_SamePath (path, folder))
        break;
      if (FAILED (browser->QueryInterface (IID_IServiceProvider, reinterpret_cast<void**> (&services))) || services == nullptr)
        break;
      // The shell browser is reached as a service of the window rather than by a plain query; its
      // active view then leads to the sort columns.
      if (FAILED (services->QueryService (SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**> (&shell))) ||
          shell == nullptr)
        break;
      if (FAILED (shell->QueryActiveShellView (&view)) || view == nullptr)
        break;
      if (FAILED (view->QueryInterface (IID_IFolderView2, reinterpret_cast<void**> (&folder_view))) || folder_view == nullptr)
        break;
      // The handle goes with the columns so that GetFolderSortColumns can place the window in the
      // z-order.
      SHANDLE_PTR hwnd = 0;
      browser->get_HWND (&hwnd);
      int columns = 0;
      if (FAILED (folder_view->GetSortColumnCount (&columns)) || columns <= 0)
        break;
      PELA_ShellWindow_s found;
      found.hwnd = reinterpret_cast<HWND> (hwnd);
      found.columns.resize (size_t (columns));
      if (FAILED (folder_view->GetSortColumns (found.columns.data (), columns)))
        break;
      for (int c = 0; c < columns; ++c)
      {
        // Stays null for a property without a registered name; CoTaskMemFree accepts null, so the
        // free below needs no test.
        PWSTR name = nullptr;
        PSGetNameFromPropertyKey (found.columns [c].propkey, &name);
        LOG_VERBOSE << "Column " << c << " [" << (name != nullptr ? name : L"(unknown)") << "], direction: "
                    << (found.columns [c].direction == SORT_ASCENDING ? "ASC" : "DESC");
        CoTaskMemFree (name);
      }
      // Reached only when every step succeeded, so an entry in out has at least one column.
      out.push_back (std::move (found));
    } while (false);
    if (url != nullptr)
      SysFreeString (url);
    _SafeRelease (folder_view);
    _SafeRelease (view);
    _SafeRelease (shell);
    _SafeRelease (services);
    _SafeRelease (browser);
    _SafeRelease (item);
  }
  windows->Release ();
  return true;
}

HRESULT _OpenPropertyStore (const pela_file_entry_s& entry, IBindCtx* context, IPropertyStore** store)
{
  *store = nullptr;
  // Fast properties only, best effort, no opportunistic lock.
  const HRESULT hr = SHGetPropertyStoreFromParsingName (entry.path.c_str (), context, static_cast<GETPROPERTYSTOREFLAGS> (0xC8),
                                                        IID_IPropertyStore, reinterpret_cast<void**> (store));
  // A success without a store is turned into a failure, so a successful result means that there is
  // a store to read.
  return SUCCEEDED (hr) && *store == nullptr ? E_FAIL : hr;
}

// ---- Columns and the property sort ------------------------------------------------------

bool GetFolderSortColumns (std::vector<SORTCOLUMN>& columns, const std::wstring& folder)
{
  columns.clear ();
  const PELA_FolderSystem_s& sys = _FolderSys ();
  std::vector<PELA_ShellWindow_s> candidates;
  if (! sys.shellWindows (folder, candidates) || candidates.empty ())
    return false;
  // The window nearest the top of the z-order sets the order.
  for (HWND w = sys.firstWindow (candidates.front ().hwnd); w != nullptr; w = sys.nextWindow (w))
    for (const PELA_ShellWindow_s& c : candidates)
      if (c.hwnd == w)
      {
        // With candidates A and B and the windows X, B, A from the top, X matches nothing, B
        // matches and its columns are returned, and A is not looked at.
        columns = c.columns;
        return true;
      }
  // No candidate was met on the walk, for example because its window closed after being listed;
  // columns is still empty, which sortByColumns treats as natural order.
  return false;
}

// Works in three passes: read the values for each entry, sort entries and values together, then
// move the entries back. Reading first means that a comparison opens no file. The number of
// entries does not change.
void pela_image_directory_s::sortByColumns (std::vector<pela_file_entry_s>& entries, const std::vector<SORTCOLUMN>& columns)
{
  if (columns.empty ())
  {
    sortNatural (entries);
    return;
  }
  const PELA_FolderSystem_s& sys = _FolderSys ();
  IBindCtx* context = nullptr;
  const HRESULT made = sys.createBindCtx (&context);
  if (FAILED (made) || context == nullptr)
  {
    // A call that reports success but gives no context is logged as E_FAIL, since its own code
    // would read as no error.
    LOG_ERROR << "Operation [CreateBindCtx] failed with error: " << _HResultText (FAILED (made) ? made : E_FAIL);
    sortNatural (entries);
    return;
  }
  // Created after the early returns, which therefore have nothing to release. One object serves
  // all entries, with its find data replaced for each.
  auto* bind = new FileSystemBindData ();

  struct item_s
  {
    // values runs parallel to columns: values [c] belongs to columns [c].
    pela_file_entry_s        entry;
    std::vector<PROPVARIANT> values;
  };
  std::vector<item_s> items;
  items.reserve (entries.size ());
  uint32_t open_ms = 0, read_ms = 0;
  for (const pela_file_entry_s& e : entries)
  {
    item_s item { e, std::vector<PROPVARIANT> (columns.size ()) };
    // Makes each value a valid empty one, so that comparing and clearing work even when the store
    // cannot be opened.
    for (PROPVARIANT& v : item.values)
      PropVariantInit (&v);
    // Has to come before the store is opened, as the shell reads the find data of the current
    // entry during that call.
    bind->SetFindData (&e.find_data);
    const HRESULT registered = context->RegisterObjectParam (const_cast<LPOLESTR> (STR_FILE_SYS_BIND_DATA), bind);
    if (FAILED (registered))
      LOG_ERROR << "Operation [RegisterObjectParam] failed with error: " << _HResultText (registered);
    IPropertyStore* store = nullptr;
    const uint32_t opening = NARO_Util_timeGetTime ();
    HRESULT opened = sys.openPropertyStore (e, context, &store);
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 0x20, that is 32 ms.
    open_ms += NARO_Util_timeGetTime () - opening;
    if (SUCCEEDED (opened) && store == nullptr)
      opened = E_FAIL;
    // A file whose properties cannot be had keeps its place with empty values, so the
    // shown file is still found in the list and every file can be stepped onto.
    if (FAILED (opened))
    {
      LOG_ERROR << "Failed to retrieve properties for path: " << (e.path.empty () ? std::wstring (L"(null)") : e.path);
      LOG_ERROR << "Error: " << _HResultText (opened);
    }
    else
    {
      const uint32_t reading = NARO_Util_timeGetTime ();
      for (size_t c = 0; c < columns.size (); ++c)
        store->GetValue (columns [c].propkey, &item.values [c]);
      read_ms += NARO_Util_timeGetTime () - reading;
      store->Release ();
    }
    // PROPVARIANT has no destructor, so moving the item hands its values on without freeing them;
    // they are cleared by hand after the sort.
    items.push_back (std::move (item));
  }
  LOG_VERBOSE << "Operation [SHGetPropertyStoreFromParsingName] took " << open_ms << " ms.";
  LOG_VERBOSE << "Operation [IPropertyStore::GetValue] took " << read_ms << " ms.";

  const uint32_t t1 = NARO_Util_timeGetTime ();
  std::sort (items.begin (), items.end (), [&] (const item_s& a, const item_s& b) {
    // The first column that differs decides. With date descending and then name ascending, a later
    // date in a gives 1, turned to -1, so a comes first; equal dates leave it to the name.
    for (size_t c = 0; c < columns.size (); ++c)
    {
      // The default flags compare strings logically, so "2" comes before "10", and rank an empty
      // value below a filled one: files without the property come first ascending and last
      // descending.
      int order = PropVariantCompareEx (a.values [c], b.values [c], PVCU_DEFAULT, PVCF_DEFAULT);
      if (order == 0)
        continue;
      if (columns [c].direction == SORT_DESCENDING)
        order = -order;
      return order < 0;
    }
    // Equal entries must give false both ways round, as std::sort requires a strict order.
    return false;
  });
  LOG_VERBOSE << "Operation [SortItems] took " << (NARO_Util_timeGetTime () - t1) << " ms.";

  entries.clear ();
  for (item_s& item : items)
  {
    entries.push_back (std::move (item.entry));
    // Frees what the values own, such as strings; this is the only place where they are released.
    for (PROPVARIANT& v : item.values)
      PropVariantClear (&v);
  }
  // The sum covers opening and reading; the sort's time is logged separately above.
  LOG_VERBOSE << "Operation took ~" << (open_ms + read_ms) << " ms.";
  // Gives up the creator's reference only; a context that still has the object registered holds
  // its own until it is released.
  bind->Release ();
  context->Release ();
}
