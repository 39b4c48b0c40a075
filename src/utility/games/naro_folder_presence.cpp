// Install-folder presence cache (see naro_folder_presence.h).
#include "utility/games/naro_folder_presence.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_util_text.h"

#include <shlwapi.h>

#include <atomic>
#include <cwctype>

static DWORD _ListFolder (const std::wstring& parent, std::vector<naro_folder_entry_s>& entries)
{
  WIN32_FIND_DATAW data = { };
  HANDLE find = FindFirstFileExW ((parent + L"\\*").c_str (), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE)
    return GetLastError ();
  do
  {
    if (wcscmp (data.cFileName, L".") == 0 || wcscmp (data.cFileName, L"..") == 0)
      continue;
    entries.push_back ({ data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 });
  } while (FindNextFileW (find, &data));
  FindClose (find);
  return 0;
}

static bool _Exists (const std::wstring& path) { return PathFileExistsW (path.c_str ()) != FALSE; }

static const naro_folder_presence_ops_s s_realOps = { _ListFolder, _Exists };
static std::atomic<const naro_folder_presence_ops_s*> s_ops { &s_realOps };

void NARO_FolderPresence_SetOps (const naro_folder_presence_ops_s* ops) { s_ops.store (ops != nullptr ? ops : &s_realOps); }

// towlower of each character; ASCII letters without the runtime's call.
static wchar_t _LowerChar (wchar_t c)
{
  if (c < 0x80)
    return static_cast<unsigned> (c - L'A') < 26u ? static_cast<wchar_t> (c + (L'a' - L'A')) : c;
  return static_cast<wchar_t> (std::towlower (c));
}

static std::wstring _Lower (std::wstring text)
{
  for (wchar_t& c : text)
    c = _LowerChar (c);
  return text;
}

static void _List (folder_listing_s& listing, const std::wstring& parent, const naro_folder_presence_ops_s& ops)
{
  const uint32_t t0 = NARO_Util_timeGetTime ();
  std::vector<naro_folder_entry_s> found;
  const DWORD error = ops.list (parent, found);
  if (error != 0)
  {
    // A parent that does not exist is a usable, empty listing: none of its children exist.
    listing.listed = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (! listing.listed)
      LOG_VERBOSE << "[Library Processing] Could not list " << parent << " (" << NARO_Util_GetErrorAsWStr (error)
                  << "); checking its install folders one by one.";
    return;
  }
  listing.entries.reserve (found.size ());
  for (naro_folder_entry_s& e : found)
    listing.entries.emplace (_Lower (std::move (e.name)), e.reparse_point);
  listing.listed = true;
  LOG_VERBOSE << "[Library Processing] Listed " << parent << ": " << listing.entries.size () << " entries in "
              << (NARO_Util_timeGetTime () - t0) << " ms.";
}

bool NARO_FolderPresence_IsPresent (folder_presence_cache_s& cache, const std::wstring& installFolder)
{
  const naro_folder_presence_ops_s& ops = *s_ops.load ();

  // A pass asks about thousands of folders, most of them in a few parents, one after the
  // other: the path is looked at in place (copied only to turn its forward slashes), and
  // the cache remembers the last parent asked about, so the next folder there needs no
  // lower-casing of the parent and no look-up by it.
  std::wstring     turned;
  std::wstring_view path (installFolder);
  if (path.find (L'/') != std::wstring_view::npos)
  {
    turned.assign (path);
    for (wchar_t& c : turned)
      if (c == L'/')
        c = L'\\';
    path = turned;
  }
  while (path.size () > 3 && path.back () == L'\\')
    path.remove_suffix (1);

  const size_t slash = path.rfind (L'\\');
  if (slash == std::wstring_view::npos || slash <= 1 || slash + 1 >= path.size ())
    return ops.exists (std::wstring (path));

  const std::wstring_view parent = path.substr (0, slash);
  folder_listing_s* listing = nullptr;
  {
    std::lock_guard<std::mutex> lock (cache.lock);
    if (cache.lastListing != nullptr && cache.lastParent == parent)
      listing = cache.lastListing;
    else
    {
      std::unique_ptr<folder_listing_s>& slot = cache.listings [_Lower (std::wstring (parent))];
      if (! slot)
        slot = std::make_unique<folder_listing_s> ();
      listing = slot.get ();
      cache.lastParent.assign (parent);
      cache.lastListing = listing;
    }
  }

  BOOL pending = FALSE;
  if (InitOnceBeginInitialize (&listing->once, 0, &pending, nullptr) && pending)
  {
    _List (*listing, std::wstring (parent), ops);
    InitOnceComplete (&listing->once, 0, nullptr);
  }

  if (! listing->listed)
    return ops.exists (std::wstring (path));
  std::wstring child (path.substr (slash + 1));
  for (wchar_t& c : child)
    c = _LowerChar (c);
  const auto it = listing->entries.find (child);
  if (it == listing->entries.end ())
    return false;
  // A link is present only while its target is (a dangling junction counts as gone).
  return it->second ? ops.exists (std::wstring (path)) : true;
}
