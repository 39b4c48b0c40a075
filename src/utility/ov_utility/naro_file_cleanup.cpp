// Clean-up of folders of temporary files (see naro_file_cleanup.h).
#include "naro_file_cleanup.h"

#include <algorithm>
#include <vector>

namespace
{
  // FILETIME counts in 100 ns units, so a day is 86,400 s x 10,000,000 = 864,000,000,000.
  constexpr uint64_t _ONE_DAY_100NS = 86400ull * 10000000ull;
  constexpr size_t   _KEPT_FILES    = 10;

  void _SystemNow (FILETIME* now) { GetSystemTimeAsFileTime (now); }
  NARO_SystemTime_pfn _clock = _SystemNow;

  uint64_t _Ticks (const FILETIME& t) { return (static_cast<uint64_t> (t.dwHighDateTime) << 32) | t.dwLowDateTime; }

  // Adds the missing backslash to the caller's own string, so that f can build full paths as
  // folder + name. False means the listing never started and f was not called.
  template <typename F> bool _ForEach (std::wstring& folder, F&& f)
  {
    if (folder.empty ())
      return false;
    if (folder.back () != L'\\')
      folder += L'\\';
    WIN32_FIND_DATAW data = { };
    HANDLE find = FindFirstFileExW ((folder + L"*").c_str (), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
      return false;
    // The find call has already filled data with the first entry, so f runs before the next one is
    // fetched.
    do
      f (data);
    while (FindNextFileW (find, &data));
    FindClose (find);
    return true;
  }
}

void NARO_Util_SetFileCleanupClock (NARO_SystemTime_pfn clock)
{
  _clock = clock != nullptr ? clock : _SystemNow;
}

bool NARO_Util_DeleteExpiredFiles (std::wstring folder)
{
  FILETIME nowFt = { };
  _clock (&nowFt);
  const uint64_t now = _Ticks (nowFt);
  return _ForEach (folder, [&] (const WIN32_FIND_DATAW& d) {
    // The day is added to the write time, not taken from now, which would wrap around for a clock
    // near zero. A write time in the future simply counts as not expired.
    if (now > _Ticks (d.ftLastWriteTime) + _ONE_DAY_100NS)
      DeleteFileW ((folder + d.cFileName).c_str ());
  });
}

bool NARO_Util_DeleteOldFiles (std::wstring folder)
{
  struct _Entry { std::wstring name; uint64_t written; };
  std::vector<_Entry> entries;
  if (!_ForEach (folder, [&] (const WIN32_FIND_DATAW& d) {
        const std::wstring_view n = d.cFileName;
        if (n != L"." && n != L"..")
          entries.push_back ({ d.cFileName, _Ticks (d.ftLastWriteTime) });
      }))
    return false;
  // Also keeps the unsigned subtraction in the loop below from wrapping.
  if (entries.size () <= _KEPT_FILES)
    return false;
  // Oldest first: with 13 entries, indexes 0 to 2 are deleted and the newest ten stay.
  std::sort (entries.begin (), entries.end (), [] (const _Entry& a, const _Entry& b) { return a.written < b.written; });
  for (size_t i = 0; i < entries.size () - _KEPT_FILES; ++i)
    DeleteFileW ((folder + entries [i].name).c_str ());
  return true;
}
