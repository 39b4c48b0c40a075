// The jump-list store and its Recent category (see naro_jumplist.h).
//
// Every operation loads the file, changes it and saves it under the lock; nothing is kept
// in memory between operations but the category name.  Saving writes a temporary file
// named after the writing process and thread and moves it over the file, so even writers
// that run without the lock never share a temporary file and the file is always whole.
#include "naro_jumplist.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <propvarutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../utility/ov_utility/naro_shell.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/naro_imgui/naro_imgui_toasts.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_l10n.h"
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/naro_replace_file.h"
#include "../utility/ov_utility/naro_util_system.h"
#include "../utility/ov_utility/ov_text.h"

// {F29F85E0-4FF9-1068-AB91-08002B27B3D9}, 2: the item's title.
static constexpr PROPERTYKEY _PKEY_Title = { { 0xF29F85E0, 0x4FF9, 0x1068, { 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9 } }, 2 };

// Replaceable hooks for the outside world: the worker thread, the lock handle and the import. An
// empty hook means the real implementation runs. Guarded by s_seamLock.
static NARO_JumpListSeam_s s_seam;
static std::mutex          s_seamLock;

void NARO_JumpList_SetSeam (const NARO_JumpListSeam_s* seam)
{
  std::lock_guard<std::mutex> guard (s_seamLock);
  // Null restores the empty hooks, and with them the real implementations.
  s_seam = seam != nullptr ? *seam : NARO_JumpListSeam_s { };
}

NARO_JumpListSeam_s NARO_JumpList_GetSeam (void)
{
  std::lock_guard<std::mutex> guard (s_seamLock);
  return s_seam;
}

// Hands out a copy, so a hook runs after s_seamLock is released and may itself call SetSeam or
// GetSeam without deadlocking.
static NARO_JumpListSeam_s _Seam (void)
{
  std::lock_guard<std::mutex> guard (s_seamLock);
  return s_seam;
}

void NARO_JumpList_StartWorker (std::function<void ()> work)
{
  if (NARO_JumpListSeam_s seam = _Seam (); seam.startWorker != nullptr)
    seam.startWorker (std::move (work));
  else
    NARO_Util_StartDetachedThread (L"NARO_JumpListWorker", std::move (work));  // not started: the list stays as it is
}

uint64_t NARO_JumpList_Now (void)
{
  using namespace std::chrono;
  // Wall-clock time rather than a steady clock, because the value is stored in the file and
  // compared with values from earlier runs.
  return static_cast<uint64_t> (duration_cast<milliseconds> (system_clock::now ().time_since_epoch ()).count ());
}

// ---- Lock --------------------------------------------------------------------------

static HANDLE _OpenLock (void)
{
  // A handle from the hook is treated like a real one: Lock waits on it, releases it and closes
  // it.
  if (NARO_JumpListSeam_s seam = _Seam (); seam.openLock != nullptr)
    return seam.openLock ();
  // Creating asks for full access, which can be denied when the mutex already exists under another
  // process's security settings. The fallback then opens it with just the right to wait.
  HANDLE h = CreateMutexW (nullptr, FALSE, NARO_JUMPLIST_MUTEX);
  if (h == nullptr)
    h = OpenMutexW (SYNCHRONIZE, FALSE, NARO_JUMPLIST_MUTEX);
  return h;
}

// The constructor does not report failure to its caller. It ends either owning the mutex or with
// m_mutex null, and the operation goes ahead in both cases.
NARO_JumpList::Lock::Lock (void)
{
  m_mutex = _OpenLock ();
  if (m_mutex == nullptr)
  {
    LOG_WARNING << "Could not open the lock of the jump list, so it is changed without it.";
    return;
  }
  const DWORD wait = WaitForSingleObject (m_mutex, NARO_JUMPLIST_LOCK_WAIT_MS);
  // An abandoned mutex means its last owner ended without releasing it, yet the wait still grants
  // ownership. The list can be used as it is, since saving replaces the file as a whole.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
  {
    m_owned = true;
    return;
  }
  LOG_WARNING << "Timed out waiting for the lock of the jump list, so it is changed without it.";
  // Dropping the handle here leaves the destructor nothing to do, so it can't release a mutex this
  // thread doesn't own.
  CloseHandle (m_mutex);
  m_mutex = nullptr;
}

NARO_JumpList::Lock::~Lock (void)
{
  if (m_mutex == nullptr)
    return;
  // Windows ties a mutex to the thread that acquired it, so a Lock must be destroyed on the thread
  // that created it.
  if (m_owned)
    ReleaseMutex (m_mutex);
  CloseHandle (m_mutex);
}

// ---- Pure rules --------------------------------------------------------------------

void NARO_JumpList::_Trim (std::wstring& text)
{
  // Arguments are the key of an item, so they are trimmed wherever they enter the list: "  -x "
  // and "-x" name the same item. A text of blanks alone becomes empty.
  const auto blank = [] (wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; };
  size_t a = 0, b = text.size ();
  while (a < b && blank (text [a]))     ++a;
  while (b > a && blank (text [b - 1])) --b;
  text = text.substr (a, b - a);
}

void NARO_JumpList::_Sort (items_t& items)
{
  // Newest first. Being stable, the sort leaves items with equal times in their previous order.
  std::stable_sort (items.begin (), items.end (), [] (const item_s& a, const item_s& b) { return a.used > b.used; });
}

static std::wstring _JsonString (const nlohmann::json& object, const char* key)
{
  // A missing key or a value of another type gives an empty text; asking the JSON library for a
  // string without this check would throw.
  const auto it = object.find (key);
  return (it != object.end () && it->is_string ()) ? OV_UTF8ToWide (it->get<std::string> ()) : std::wstring ();
}

NARO_JumpList::items_t NARO_JumpList::_Parse (const std::string& text, bool* valid)
{
  items_t items;
  // With exceptions turned off, a syntax error yields a discarded value, which fails the object
  // test below like any other wrong document.
  const nlohmann::json doc = nlohmann::json::parse (text, nullptr, false);
  if (!doc.is_object () || !doc.contains ("items") || !doc ["items"].is_array ())
  {
    if (valid != nullptr) *valid = false;
    return items;
  }
  if (valid != nullptr) *valid = true;
  for (const nlohmann::json& e : doc ["items"])
  {
    if (!e.is_object ())
      continue;
    item_s item;
    item.title     = _JsonString (e, "title");
    item.path      = _JsonString (e, "path");
    item.directory = _JsonString (e, "directory");
    item.icon      = _JsonString (e, "icon");
    item.arguments = _JsonString (e, "arguments");
    _Trim (item.arguments);
    // An item without arguments has no key to be found by, so the entry is skipped while the rest
    // of the list is still read.
    if (item.arguments.empty ())
      continue;
    const auto used = e.find ("used");
    // Negative numbers are refused because they would turn into huge unsigned ones and sort to the
    // top: -1 would become 18446744073709551615. The field then keeps its default.
    if (used != e.end () && (used->is_number_unsigned () || (used->is_number_integer () && used->get<int64_t> () >= 0)))
      item.used = used->get<uint64_t> ();
    items.push_back (std::move (item));
  }
  _Sort (items);
  return items;
}

std::string NARO_JumpList::_Serialize (items_t& items)
{
  // Sorting has to come before the cut so that the oldest items are the ones dropped. Both change
  // the caller's list, which afterwards matches what is written.
  _Sort (items);
  if (items.size () > NARO_JUMPLIST_MAX_ITEMS)
    items.resize (NARO_JUMPLIST_MAX_ITEMS);
  nlohmann::json list = nlohmann::json::array ();
  for (const item_s& i : items)
    list.push_back ({ { "arguments", OV_WideToUTF8 (i.arguments) }, { "directory", OV_WideToUTF8 (i.directory) },
                      { "icon", OV_WideToUTF8 (i.icon) }, { "path", OV_WideToUTF8 (i.path) },
                      { "title", OV_WideToUTF8 (i.title) }, { "used", i.used } });
  const nlohmann::json doc = { { "items", list }, { "version", 1 } };
  // The replace handler swaps invalid UTF-8 for a substitute character; the default handler would
  // throw and the save would be lost.
  return doc.dump (2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Compares the whole argument text exactly, so both sides must already be trimmed, as _Parse and
// _GetLinkArguments do. The returned count lets the caller save only after a real change.
size_t NARO_JumpList::_EraseRemoved (items_t& items, const std::vector<std::wstring>& removed)
{
  const size_t before = items.size ();
  items.erase (std::remove_if (items.begin (), items.end (), [&] (const item_s& i) {
    return std::find (removed.begin (), removed.end (), i.arguments) != removed.end ();
  }), items.end ());
  return before - items.size ();
}

NARO_JumpList::items_t NARO_JumpList::_SelectForCategory (const items_t& items, UINT maxSlots)
{
  // Takes the front of the list and therefore expects it sorted newest first. With 12 items and 10
  // slots the two oldest are left out.
  const size_t n = std::min<size_t> (items.size (), maxSlots == 0 ? NARO_JUMPLIST_DEFAULT_SLOTS : maxSlots);
  return items_t (items.begin (), items.begin () + static_cast<ptrdiff_t> (n));
}

// ---- File --------------------------------------------------------------------------

static std::mutex   s_folderLock;
// Empty means no folder was set, and _DataFolder falls back to the path cache. Guarded by
// s_folderLock.
static std::wstring s_folder;

void NARO_JumpList::SetDataFolder (const std::wstring& folder)
{
  std::lock_guard<std::mutex> guard (s_folderLock);
  s_folder = folder;
}

static std::wstring _DataFolder (void)
{
  {
    std::lock_guard<std::mutex> guard (s_folderLock);
    if (!s_folder.empty ())
      return s_folder;
  }
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  // The process set-up names the data folder; until it has, files stay beside the program.
  return paths.dataFolder [0] != L'\0' ? paths.dataFolder : paths.installFolder;
}

std::wstring NARO_JumpList::_GetPath (void)
{
  return OV_FormatStringW (L"%ws\\Assets\\jumplist.json", _DataFolder ().c_str ());
}

static bool _ReadWhole (const std::wstring& path, std::string& out)
{
  // Sharing delete access matters: without it another instance could not move its new file over
  // this one while it is being read.
  HANDLE f = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return false;
  char  buf [16384];
  DWORD n = 0;
  // A successful read of zero bytes marks the end of the file. The bytes are appended, so the
  // caller passes an empty string.
  while (ReadFile (f, buf, sizeof (buf), &n, nullptr) && n > 0)
    out.append (buf, n);
  CloseHandle (f);
  return true;
}

// When the file can't be opened, the list is seeded from Windows' own Recent list and saved at
// once, even if empty, so that later loads find a file and don't import again. Callers hold a
// Lock, as loading may write.
NARO_JumpList::items_t NARO_JumpList::_Load (void)
{
  const std::wstring path = _GetPath ();
  std::string text;
  if (!_ReadWhole (path, text))
  {
    items_t imported = _ImportFromWindows ();
    _Save (imported);
    return imported;
  }
  bool valid = false;
  items_t items = _Parse (text, &valid);
  // An unreadable document counts as an empty list. The file is left alone here and is replaced by
  // the next save.
  if (!valid)
    LOG_WARNING << "Ignoring the invalid jump list file: " << path;
  return items;
}

void NARO_JumpList::_Save (items_t& items)
{
  const std::string  text   = _Serialize (items);
  const std::wstring path   = _GetPath ();
  const std::wstring folder = OV_FormatStringW (L"%ws\\Assets", _DataFolder ().c_str ());
  // The result is ignored because the call also fails when the folder already exists, which is the
  // usual case. If the folder really can't be made, writing the file fails below and is logged.
  CreateDirectoryW (folder.c_str (), nullptr);

  // Instances of the launcher may save at the same time: each writes a temporary file of
  // its own.
  const std::wstring tmp = OV_FormatStringW (L"%ws.%lu.%lu.tmp", path.c_str (), GetCurrentProcessId (), GetCurrentThreadId ());
  const naro_replace_s r = NARO_Util_ReplaceFileEx (path, text, false, true, tmp);
  if (r.result == NARO_Replace_MoveFailed)
    LOG_ERROR << "Could not replace the jump list file: " << path;
  else if (r.result != NARO_Replace_Done)
    LOG_ERROR << "Could not write the jump list file: " << tmp;
}

// ---- Windows' own Recent list ------------------------------------------------------

static std::wstring _LinkString (IShellLinkW* link, HRESULT (STDMETHODCALLTYPE IShellLinkW::*get) (LPWSTR, int))
{
  // Serves the IShellLinkW getters that take just a buffer and its size. The string is cut at the
  // terminator afterwards; otherwise the trailing zeros would count as part of it and comparisons
  // would fail.
  std::wstring buf (NARO_JUMPLIST_LINK_CHARS, L'\0');
  if (FAILED ((link->*get) (buf.data (), static_cast<int> (buf.size ()))))
    return { };
  buf.resize (wcsnlen (buf.c_str (), buf.size ()));
  return buf;
}

std::wstring NARO_JumpList::_GetLinkArguments (IShellLinkW* link)
{
  // Trimmed like the stored arguments, so that links read back from Windows can be matched against
  // items of the file.
  std::wstring args = _LinkString (link, &IShellLinkW::GetArguments);
  _Trim (args);
  return args;
}

static bool _RealImport (NARO_JumpList::items_t* items)
{
  // COM must be initialised on the calling thread; otherwise creating the object fails and the
  // import reports false.
  IApplicationDocumentLists* lists = nullptr;
  IObjectArray*              array = nullptr;
  if (FAILED (CoCreateInstance (__uuidof (ApplicationDocumentLists), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&lists))))
    return false;
  // The application ID has to be set before the list is requested, as it selects whose list is
  // returned. A count of 0 asks for the full list.
  const bool ok = SUCCEEDED (lists->SetAppID (NARO_APP_USER_MODEL_ID)) &&
                  SUCCEEDED (lists->GetList (ADLT_RECENT, 0, IID_PPV_ARGS (&array)));
  lists->Release ();
  if (!ok)
    return false;

  const uint64_t now = NARO_JumpList_Now ();
  UINT count = 0;
  array->GetCount (&count);
  for (UINT i = 0; i < count; ++i)
  {
    IShellLinkW* link = nullptr;
    // Entries that don't offer the shell link interface are skipped, since they carry no arguments
    // to launch with.
    if (FAILED (array->GetAt (i, IID_PPV_ARGS (&link))))
      continue;
    NARO_JumpList::item_s item;
    item.arguments = NARO_JumpList::_GetLinkArguments (link);
    if (!item.arguments.empty ())
    {
      IPropertyStore* props = nullptr;
      if (SUCCEEDED (link->QueryInterface (IID_PPV_ARGS (&props))))
      {
        PROPVARIANT v;
        PropVariantInit (&v);
        if (SUCCEEDED (props->GetValue (_PKEY_Title, &v)) && v.vt == VT_LPWSTR && v.pwszVal != nullptr)
          item.title = v.pwszVal;
        PropVariantClear (&v);
        props->Release ();
      }
      // Made-up times that keep Windows' order through _Sort: the first entry gets now, the second
      // now - 1, the third now - 2.
      item.used = now - i;
      std::wstring buf (NARO_JUMPLIST_LINK_CHARS, L'\0');
      // The raw path keeps environment variables unexpanded.
      if (SUCCEEDED (link->GetPath (buf.data (), static_cast<int> (buf.size ()), nullptr, SLGP_RAWPATH)))
        item.path = buf.c_str ();
      item.directory = _LinkString (link, &IShellLinkW::GetWorkingDirectory);
      int index = 0;
      buf.assign (NARO_JUMPLIST_LINK_CHARS, L'\0');
      if (SUCCEEDED (link->GetIconLocation (buf.data (), static_cast<int> (buf.size ()), &index)))
        item.icon = buf.c_str ();
      items->push_back (std::move (item));
    }
    link->Release ();
  }
  array->Release ();
  return true;
}

NARO_JumpList::items_t NARO_JumpList::_ImportFromWindows (void)
{
  items_t items;
  const NARO_JumpListSeam_s seam = _Seam ();
  const bool ok = seam.importFromWindows != nullptr ? seam.importFromWindows (&items) : _RealImport (&items);
  if (!ok)
  {
    // On failure the result is empty, even if some items had already been collected.
    LOG_WARNING << "Could not read the Recent list Windows kept for the jump list, so it is not imported.";
    return { };
  }
  LOG_INFO << "Imported " << items.size () << " items from the Recent list Windows kept for the jump list.";
  return items;
}

// ---- Operations --------------------------------------------------------------------

void NARO_JumpList::Add (const std::wstring& title, const std::wstring& path, const std::wstring& arguments,
                         const std::wstring& directory, const std::wstring& icon, uint64_t used)
{
  std::wstring args = arguments;
  _Trim (args);
  if (args.empty ())
    return;
  Lock lock;
  items_t items = _Load ();
  // The values are matched to the members of item_s by position. Most are strings, so swapping two
  // would still compile.
  const item_s entry { title, path, args, directory, icon, used };
  const auto it = std::find_if (items.begin (), items.end (), [&] (const item_s& i) { return i.arguments == args; });
  // An existing item with the same arguments is replaced whole, title, paths and time included, so
  // adding twice leaves one entry. A new one can go at the end because _Save sorts.
  if (it != items.end ())
    *it = entry;
  else
    items.push_back (entry);
  _Save (items);
  LOG_INFO << "Added '" << title << "' to the Recent category of the jump list.";
}

bool NARO_JumpList::Touch (const std::wstring& arguments, uint64_t used)
{
  std::wstring args = arguments;
  _Trim (args);
  if (args.empty ())
    return false;
  Lock lock;
  items_t items = _Load ();
  const auto it = std::find_if (items.begin (), items.end (), [&] (const item_s& i) { return i.arguments == args; });
  // An unknown launch is not added: there is no title or path to store, and the file stays
  // untouched.
  if (it == items.end ())
  {
    LOG_INFO << "The launch was not started from an item of the Recent category of the jump list (" << items.size ()
             << " items); looked for the arguments: " << args;
    return false;
  }
  it->used = used;
  // The log line must read through the iterator before _Save, because sorting there moves the
  // items and the iterator would then point at another one.
  LOG_INFO << "Moved '" << it->title << "' to the top of the Recent category of the jump list.";
  _Save (items);
  return true;
}

// Returns the indirect string rather than the resolved text, so Windows itself looks up the name
// in the user's language. Loading it here just proves that the resource exists; an empty result
// makes the caller use its own translation.
std::wstring NARO_JumpList::_GetCategoryName (void)
{
  wchar_t system [MAX_PATH] = { };
  // 0 means failure, and a value of MAX_PATH or more is the size that would have been needed, with
  // no usable path in the buffer.
  const UINT n = GetSystemDirectoryW (system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return { };
  // For example "@C:\Windows\system32\StartTileData.dll,-2001", where the negative number selects
  // a string resource by its ID.
  const std::wstring indirect = OV_FormatStringW (L"@%ws\\StartTileData.dll,-2001", system);
  wchar_t resolved [NARO_JUMPLIST_CATEGORY_CHARS] = { };
  if (SUCCEEDED (SHLoadIndirectString (indirect.c_str (), resolved, static_cast<UINT> (std::size (resolved)), nullptr)) &&
      resolved [0] != L'\0')
  {
    LOG_VERBOSE << "The Recent category of the jump list is named after Windows' own: " << resolved;
    return indirect;
  }
  LOG_WARNING << "Could not load the name Windows gives the Recent category of jump lists (" << indirect << ").";
  return { };
}

static HRESULT _SetTitle (IShellLinkW* link, const std::wstring& title)
{
  IPropertyStore* props = nullptr;
  HRESULT hr = link->QueryInterface (IID_PPV_ARGS (&props));
  if (FAILED (hr))
    return hr;
  PROPVARIANT v;
  hr = InitPropVariantFromString (title.c_str (), &v);
  if (SUCCEEDED (hr))
  {
    hr = props->SetValue (_PKEY_Title, v);
    // The title takes effect on the link once the property store is committed. The variant holds
    // its own copy of the text and is cleared whether or not setting it worked.
    if (SUCCEEDED (hr))
      hr = props->Commit ();
    PropVariantClear (&v);
  }
  props->Release ();
  return hr;
}

// Belongs between BeginList, which supplies the removed items and the slot count, and CommitList,
// both left to the caller. The lock is held until return, so the list can't change under other
// lock holders between loading and appending.
void NARO_JumpList::AppendRecentCategory (ICustomDestinationList* list, IObjectArray* removed, UINT maxSlots)
{
  Lock lock;
  items_t items = _Load ();

  // Removed items must go before the category is built, since Windows rejects a category
  // containing something the user removed since the last list.
  if (removed != nullptr)
  {
    std::vector<std::wstring> gone;
    UINT count = 0;
    removed->GetCount (&count);
    for (UINT i = 0; i < count; ++i)
    {
      IShellLinkW* link = nullptr;
      if (FAILED (removed->GetAt (i, IID_PPV_ARGS (&link))))
        continue;
      std::wstring args = _GetLinkArguments (link);
      if (!args.empty ())
        gone.push_back (std::move (args));
      link->Release ();
    }
    if (const size_t erased = _EraseRemoved (items, gone); erased > 0)
    {
      LOG_INFO << "Removed " << erased << " items the user removed from the jump list.";
      // Saving makes the removal last; otherwise the items would be back the next time the list is
      // built.
      _Save (items);
    }
  }
  // Without a destination list the call still serves to apply the removals above.
  if (items.empty () || list == nullptr)
    return;

  IObjectCollection* collection = nullptr;
  if (FAILED (CoCreateInstance (__uuidof (EnumerableObjectCollection), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&collection))))
  {
    LOG_ERROR << "Failed to create CLSID_EnumerableObjectCollection object!";
    return;
  }
  const std::wstring own = NARO_PathCache::GetInstance ().executable;
  size_t added = 0;
  for (const item_s& item : _SelectForCategory (items, maxSlots))
  {
    IShellLinkW* link = nullptr;
    if (FAILED (CoCreateInstance (__uuidof (ShellLink), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&link))))
      continue;
    // An item without a path starts the launcher itself, with the item's arguments.
    link->SetPath (item.path.empty () ? own.c_str () : item.path.c_str ());
    link->SetArguments (item.arguments.c_str ());
    link->SetDescription (item.arguments.c_str ());
    if (!item.directory.empty ())
      link->SetWorkingDirectory (item.directory.c_str ());
    // An icon file that no longer exists is left out, so the shell picks the icon of the link's
    // target instead.
    if (!item.icon.empty () && PathFileExistsW (item.icon.c_str ()))
      link->SetIconLocation (item.icon.c_str (), 0);
    _SetTitle (link, item.title);
    // The collection holds its own reference to the link, so the local one is released below in
    // either case.
    if (SUCCEEDED (collection->AddObject (link)))
      ++added;
    link->Release ();
  }

  // An empty category is not appended, for instance when no link could be created.
  if (added > 0)
  {
    // Looked up once per process, and a failed lookup is remembered as well. The translated
    // fallback is requested anew on each call.
    static const std::wstring categoryName = _GetCategoryName ();
    const std::wstring name = !categoryName.empty () ? categoryName : std::wstring (NARO_L10n::GetInstance ().TranslateWide (nullptr, "Recent"));
    IObjectArray* array = nullptr;
    HRESULT hr = collection->QueryInterface (IID_PPV_ARGS (&array));
    if (SUCCEEDED (hr))
    {
      hr = list->AppendCategory (name.c_str (), array);
      array->Release ();
    }
    // The user's privacy setting causes this result, so it is logged as information rather than as
    // an error.
    if (hr == E_ACCESSDENIED)
      LOG_INFO << "The Recent category of the jump list is not shown, as Windows is set to not show recent items in jump lists.";
    else if (FAILED (hr))
      LOG_ERROR << "Failed to append the Recent category to the jump list (HRESULT 0x"
                << OV_FormatString ("%lx", static_cast<unsigned long> (hr)) << ")!";
    else
      LOG_VERBOSE << "Appended the Recent category with " << added << " of " << items.size () << " items to the jump list.";
  }
  collection->Release ();
}
