// Text, error and time helpers (see naro_util_text.h).
#include "naro_util_text.h"

#include <mmsystem.h>
#define SECURITY_WIN32
#include <secext.h>
#include <userenv.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "naro_thread_storage.h"
#include "naro_util_process.h"
#include "ov_text.h"

// ---- Formatting and case -----------------------------------------------------------

const char* NARO_Util_FormatString (const char* format, ...)
{
  // One buffer per thread, grown when a longer text comes, never shrunk.
  static NARO_ThreadStorage<std::vector<char>> storage;
  // The returned pointer leads into this buffer, so an earlier result must not be among the
  // arguments of the thread's next call: the buffer is cleared, and perhaps reallocated, before
  // the arguments are formatted.
  std::vector<char>& buffer = storage.get ();

  if (format == nullptr)
  {
    if (buffer.empty ()) buffer.resize (3, '\0');
    buffer [0] = '\0';
    return buffer.data ();
  }

  va_list args;
  va_start (args, format);
  // Measuring uses up an argument list, so it runs on a copy and args stays fresh for the real
  // formatting below.
  va_list measure;
  va_copy (measure, args);
  const int len = _vscprintf (format, measure);
  va_end (measure);

  // A failed measure (negative) counts as length 0, so there is still room for the terminator. A
  // text of 3 characters asks for 6: the write below may use 5 and the terminator lands at index
  // 3.
  const size_t need = static_cast<size_t> (len < 0 ? 0 : len) + 3;
  if (buffer.size () < need)
    buffer.assign (need, '\0');
  // After a failed measure this leaves an empty text instead of the previous call's.
  buffer [0] = '\0';
  if (len >= 0)
  {
    _vsnprintf (buffer.data (), static_cast<size_t> (len) + 2, format, args);
    buffer [static_cast<size_t> (len)] = '\0';
  }
  va_end (args);
  return buffer.data ();
}

// Works byte by byte without the locale. The bytes of a multi-byte UTF-8 character all lie above
// 0x7F, so they pass unchanged.
std::string NARO_Util_ToLowerA (std::string_view text)
{
  std::string out (text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char> (c - 'A' + 'a');
  return out;
}

std::wstring NARO_Util_ToLowerW (std::wstring_view text)
{
  std::wstring out (text);
  for (wchar_t& c : out)
    if (c >= L'A' && c <= L'Z')
      c = static_cast<wchar_t> (c - L'A' + L'a');
  return out;
}

static char _FoldAZ (char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
}

const char* NARO_Util_StrStrIA (const char* text, const char* needle)
{
  if (text == nullptr || needle == nullptr)
    return nullptr;
  if (*needle == '\0')
    return text;
  // Tries the whole needle at each start. In "xAbc" the needle "bc" fails at x and A and matches
  // at index 2, so the result points into the caller's text.
  for (const char* start = text; *start != '\0'; ++start)
  {
    const char* t = start;
    const char* n = needle;
    while (*t != '\0' && *n != '\0' && _FoldAZ (*t) == _FoldAZ (*n))
      ++t, ++n;
    if (*n == '\0')
      return start;
  }
  return nullptr;
}

// ---- Editing -----------------------------------------------------------------------

void NARO_Util_ReplaceAll (std::string& text, std::string_view search, std::string_view replacement)
{
  // An empty search would be found at pos every time and the loop would never end.
  if (search.empty ())
    return;
  size_t pos = 0;
  while ((pos = text.find (search, pos)) != std::string::npos)
  {
    text.replace (pos, search.size (), replacement);
    // Stepping over the inserted text keeps a replacement that contains search from being matched
    // again: "a" to "aa" turns "aba" into "aabaa" and stops.
    pos += replacement.size ();
  }
}

// The cast matters: isspace takes only unsigned char values (or EOF), and UTF-8 bytes from 0x80 up
// are negative in a signed char.
static bool _IsSpaceA (char c) { return std::isspace (static_cast<unsigned char> (c)) != 0; }

void NARO_Util_TrimRightA (std::string& text)
{
  while (!text.empty () && _IsSpaceA (text.back ()))
    text.pop_back ();
}

void NARO_Util_TrimA (std::string& text)
{
  NARO_Util_TrimRightA (text);
  size_t first = 0;
  while (first < text.size () && _IsSpaceA (text [first]))
    ++first;
  text.erase (0, first);
}

void NARO_Util_TrimLeftW (std::wstring& text)
{
  size_t first = 0;
  while (first < text.size () && std::iswspace (text [first]))
    ++first;
  text.erase (0, first);
}

void NARO_Util_TrimRightW (std::wstring& text)
{
  while (!text.empty () && std::iswspace (text.back ()))
    text.pop_back ();
}

// The dot belongs to the set, so an extension loses its separator: "a.b" is stripped to "ab".
// Callers clean the name before they append an extension.
template <typename C>
static bool _IsInvalidFilenameChar (C c)
{
  switch (c)
  {
    case '"': case '*': case '.': case '/': case ':':
    case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

template <typename S>
static S _StripInvalid (S text)
{
  S out;
  out.reserve (text.size ());
  for (auto c : text)
    if (!_IsInvalidFilenameChar (c))
      out.push_back (c);
  // Runs after the removal, so blanks that stood before a removed character go too: "Name ?"
  // becomes "Name". A text of nothing but invalid characters ends up empty.
  while (!out.empty () && out.back () == ' ')
    out.pop_back ();
  return out;
}

std::string  NARO_Util_StripInvalidFilenameCharsA (std::string  text) { return _StripInvalid (std::move (text)); }
std::wstring NARO_Util_StripInvalidFilenameChars  (std::wstring text) { return _StripInvalid (std::move (text)); }

std::string NARO_Util_ReplaceInvalidFilenameCharsA (std::string text)
{
  for (char& c : text)
    if (_IsInvalidFilenameChar (c))
      c = '-';
  return text;
}

// ---- Versions and paths ------------------------------------------------------------

template <typename C>
static uint64_t _ReadVersionComponent (std::basic_string_view<C>& rest)
{
  constexpr uint64_t cap = 1000000000000000000ULL;  // digits stop counting here
  uint64_t value = 0;
  size_t   i     = 0;
  while (i < rest.size () && rest [i] >= '0' && rest [i] <= '9')
  {
    // The check keeps the value from overflowing: the largest value still extended is 10^18 - 1,
    // which grows to at most 10^19 - 1 and fits in 64 bits. Further digits are skipped without
    // counting.
    if (value < cap)
      value = value * 10 + static_cast<uint64_t> (rest [i] - '0');
    ++i;
  }
  // The rest of the component does not count.
  while (i < rest.size () && rest [i] != '.')
    ++i;
  // Steps over the dot, so a call on a non-empty rest consumes at least one character; the loop in
  // _CompareVersions relies on that to end. An empty rest stays empty and reads as 0.
  if (i < rest.size ())
    ++i;
  rest.remove_prefix (i);
  return value;
}

template <typename C>
static int _CompareVersions (std::basic_string_view<C> a, std::basic_string_view<C> b)
{
  // Runs until both are used up, the shorter one supplying zeros: "1.2" against "1.2.1" compares 1
  // with 1, 2 with 2, then 0 with 1, and gives -1.
  while (!a.empty () || !b.empty ())
  {
    const uint64_t va = _ReadVersionComponent (a);
    const uint64_t vb = _ReadVersionComponent (b);
    if (va != vb)
      return va > vb ? 1 : -1;
  }
  return 0;
}

int NARO_Util_CompareVersionStringsA (std::string_view  a, std::string_view  b) { return _CompareVersions (a, b); }
int NARO_Util_CompareVersionStrings  (std::wstring_view a, std::wstring_view b) { return _CompareVersions (a, b); }

// Whether the lexical normal form of path is path itself: a drive path ("X:\...") with
// backslashes only, no empty, "." or ".." element (a trailing backslash stays as it is).
// Most paths a scan meets are so, and the library's path parse allocates per element.
static bool _IsNormalDrivePath (const std::wstring& path)
{
  if (path.size () < 3 || path [1] != L':' || path [2] != L'\\' ||
      ! ((path [0] >= L'A' && path [0] <= L'Z') || (path [0] >= L'a' && path [0] <= L'z')))
    return false;
  return NARO_Util_PathElementsAreNormal (path, 3, true);
}

bool NARO_Util_PathElementsAreNormal (std::wstring_view path, size_t from, bool trailingBackslash)
{
  // Goes one step past the last character, so the last element is checked like one that a
  // separator ends.
  for (size_t i = from; i <= path.size (); ++i)
  {
    if (i < path.size () && path [i] != L'\\' && path [i] != L'/')
      continue;
    if (i < path.size () && path [i] == L'/')
      return false;
    const size_t n = i - from;
    // At the very end an empty element is a trailing backslash, which the caller may allow;
    // anywhere else it fails. Names that merely begin with a dot, such as ".git" or "...", pass.
    if (n == 0 ? (i < path.size () || ! trailingBackslash)
               : (path [from] == L'.' && (n == 1 || (n == 2 && path [from + 1] == L'.'))))
      return false;   // an empty element (two backslashes in a row), "." or ".."
    from = i + 1;
  }
  return true;
}

std::wstring NARO_Util_NormalizePath (std::wstring path)
{
  if (_IsNormalDrivePath (path))
    return path;
  // Noted before normalising, because the check at the end compares it with the result and puts
  // one backslash back if the leading pair was not kept.
  const bool unc = path.size () >= 2 && path [0] == L'\\' && path [1] == L'\\';
  std::wstring out;
  try
  {
    out = std::filesystem::path (path).lexically_normal ().wstring ();
  }
  catch (const std::exception&)
  {
    // When the library throws, the path goes on as given; the loop below still turns its slashes
    // into backslashes.
    out = path;
  }
  for (wchar_t& c : out)
    if (c == L'/')
      c = L'\\';
  if (unc && !(out.size () >= 2 && out [0] == L'\\' && out [1] == L'\\'))
    out.insert (0, 1, L'\\');
  return out;
}

namespace
{
  // Fixes the information level, so the system call fits the seam's two-argument signature.
  BOOL _RealFileAttributes (const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data)
  {
    return GetFileAttributesExW (path, GetFileExInfoStandard, data);
  }
  std::atomic<NARO_FileAttributesRead_pfn> s_fileAttributes { _RealFileAttributes };
}

void NARO_Util_SetFileAttributesRead (NARO_FileAttributesRead_pfn read)
{
  // Null is never stored, so NARO_Util_GetFileSize can call the pointer without a check.
  s_fileAttributes.store (read != nullptr ? read : _RealFileAttributes);
}

uint64_t NARO_Util_GetFileSize (const std::wstring& path)
{
  WIN32_FILE_ATTRIBUTE_DATA data = { };
  if (path.empty () || ! s_fileAttributes.load () (path.c_str (), &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return 0;
  // A symbolic link's own record holds no size: the size shown is its target's.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
  {
    struct _stat64 target = { };
    return _wstat64 (path.c_str (), &target) == 0 ? static_cast<uint64_t> (target.st_size) : 0;
  }
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. A high part of 1
  // and a low part of 0 give 4294967296 bytes.
  return (uint64_t (data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// ---- Errors ------------------------------------------------------------------------

std::wstring NARO_Util_GetErrorAsWStr (DWORD code, HMODULE module)
{
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system makes the buffer and writes its address through the cast
  // pointer below; LocalFree releases it. IGNORE_INSERTS leaves marks such as %1 in place, as no
  // arguments are passed for them.
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  if (module != nullptr)
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD len = FormatMessageW (flags, module, code, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR> (&buffer), 0, nullptr);

  std::wstring text;
  if (len > 0 && buffer != nullptr)
    text.assign (buffer, len);
  if (buffer != nullptr)
    LocalFree (buffer);

  text = text.substr (0, text.find (L'\0'));
  // With the carriage returns gone, only line feeds have to be trimmed at the ends. A line feed
  // inside a message of several lines stays.
  std::erase (text, L'\r');
  while (!text.empty () && text.front () == L'\n') text.erase (0, 1);
  while (!text.empty () && text.back ()  == L'\n') text.pop_back ();
  NARO_Util_TrimLeftW  (text);
  NARO_Util_TrimRightW (text);

  // The code is printed as unsigned decimal, so 0x80070005 reads "[2147942405]". Without a message
  // the result is just the bracketed code and a space.
  return L"[" + std::to_wstring (code) + L"] " + text;
}

int NARO_Util_MessageBox (const wchar_t* caption, const wchar_t* text, DWORD code)
{
  std::wstring body = (text != nullptr) ? text : L"";
  if (!body.empty ())
    body += L"\n\n";
  body += NARO_Util_GetErrorAsWStr (code);
  return NARO_Util_ShowMessageBox (nullptr, body.c_str (), caption, MB_OK | MB_ICONERROR);
}

static std::atomic<NARO_MessageBox_pfn> _MessageBoxFn { nullptr };

int NARO_Util_ShowMessageBox (HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags)
{
  // Loaded once, so the null test and the call see the same function even if another thread swaps
  // it in between.
  NARO_MessageBox_pfn fn = _MessageBoxFn.load ();
  return (fn != nullptr) ? fn (owner, text, caption, flags) : MessageBoxW (owner, text, caption, flags);
}

NARO_MessageBox_pfn NARO_Util_SetMessageBoxFunction (NARO_MessageBox_pfn fn)
{
  return _MessageBoxFn.exchange (fn);
}

// ---- Time --------------------------------------------------------------------------

uint32_t NARO_Util_timeGetTime (void)
{
  // 0 = not read yet, 1 = no counter frequency: the multimedia timer is used.
  static std::atomic<int64_t> frequency { 0 };

  if (frequency.load (std::memory_order_relaxed) == 1)
    return timeGetTime ();

  LARGE_INTEGER counter;
  if (!QueryPerformanceCounter (&counter))
    return 0xFFFFFFFFu;

  // Relaxed order is enough, as the number guards no other data. Threads that race here store the
  // same frequency.
  int64_t freq = frequency.load (std::memory_order_relaxed);
  if (freq == 0)
  {
    LARGE_INTEGER f;
    // Below 1000 counts a second the divisor freq / 1000 would be 0, so such a counter is treated
    // like a missing one.
    if (!QueryPerformanceFrequency (&f) || f.QuadPart < 1000)
    {
      frequency.store (1);
      return timeGetTime ();
    }
    freq = f.QuadPart;
    frequency.store (freq);
  }
  // At 10000000 counts a second the divisor is 10000, so a counter of 123456789 gives 12345 ms.
  // The result wraps after about 49.7 days; unsigned subtraction of two readings still gives the
  // right span across one wrap.
  return static_cast<uint32_t> (counter.QuadPart / (freq / 1000));
}

std::wstring NARO_Util_FileTimeToString (int64_t secondsSince1970)
{
  // FILETIME counts 100 ns from 1601-01-01; 1970 lies 11644473600 s later.
  // Taken as 64-bit so times after January 2038 keep their date.
  const int64_t ticks = (secondsSince1970 + 11644473600LL) * 10000000LL;
  FILETIME ft;
  ft.dwLowDateTime  = static_cast<DWORD> (ticks & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD> (static_cast<uint64_t> (ticks) >> 32);
  SYSTEMTIME st = { };
  // Fails for ticks with the top bit set, which includes times before 1601; the result is then
  // empty.
  if (!FileTimeToSystemTime (&ft, &st))
    return { };

  wchar_t date [128] = { };
  wchar_t time [128] = { };
  // The buffers start zeroed and the calls are told 127, so a failed call leaves an empty,
  // terminated text.
  GetDateFormatW (LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 127);
  GetTimeFormatW (LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, 127);
  std::wstring out = std::wstring (date) + L" " + time;
  if (out.size () > 127)
    out.resize (127);
  return out;
}

// ---- User-name masking -------------------------------------------------------------

static std::wstring _UserNameEx (EXTENDED_NAME_FORMAT format)
{
  ULONG size = 0;
  // Asks only for the size needed. A size still 0 means there is no name in this format.
  GetUserNameExW (format, nullptr, &size);
  if (size == 0)
    return { };
  std::wstring name (size, L'\0');
  if (!GetUserNameExW (format, name.data (), &size))
    return { };
  name.resize (size);
  return name.substr (0, name.find (L'\0'));
}

NARO_UserNames_s NARO_Util_QueryUserNames (void)
{
  NARO_UserNames_s names;
  names.displayName = _UserNameEx (NameDisplay);

  if (HANDLE token = NARO_Util_GetCurrentProcessToken ())
  {
    DWORD size = 0;
    GetUserProfileDirectoryW (token, nullptr, &size);
    if (size > 0)
    {
      std::wstring profile (size, L'\0');
      if (GetUserProfileDirectoryW (token, profile.data (), &size))
      {
        profile = profile.substr (0, profile.find (L'\0'));
        // Trailing separators go first, or the last component would come out empty: "C:\Users\me\"
        // has to give "me".
        while (!profile.empty () && (profile.back () == L'\\' || profile.back () == L'/'))
          profile.pop_back ();
        const size_t slash = profile.find_last_of (L"\\/");
        names.profileFolder = (slash == std::wstring::npos) ? profile : profile.substr (slash + 1);
      }
    }
  }

  const std::wstring sam = _UserNameEx (NameSamCompatible);
  const size_t backslash = sam.find (L'\\');
  if (backslash != std::wstring::npos)
  {
    names.domain      = sam.substr (0, backslash);
    names.accountName = sam.substr (backslash + 1);
  }
  else
    names.accountName = sam;
  return names;
}

static void _MaskOne (std::wstring& text, const std::wstring& name)
{
  if (name.empty ())
    return;
  // The mask is as long as the name, so the text keeps its length and later positions do not
  // shift.
  const std::wstring mask (name.size (), L'*');
  size_t from = 0;
  while (from < text.size ())
  {
    const size_t rest = text.size () - from;
    if (rest > 0x7FFFFFFFu)
      break;
    // The answer counts from the search start, not from the text's. With the name "me" in
    // "C:\Users\Me\me.log", the first hit is 9 and from becomes 11; the next hit is 1, so index 12
    // is masked, giving "C:\Users\**\**.log".
    const int at = FindStringOrdinal (FIND_FROMSTART, text.c_str () + from, static_cast<int> (rest),
                                      name.c_str (), static_cast<int> (name.size ()), TRUE);
    if (at < 0)
      break;
    text.replace (from + static_cast<size_t> (at), name.size (), mask);
    from += static_cast<size_t> (at) + mask.size ();
  }
}

std::wstring NARO_Util_MaskNames (std::wstring text, const NARO_UserNames_s& names)
{
  // The order matters when one name is part of another. With the display name "Blue Fox" and the
  // account "blue", masking the account first would leave "**** Fox", which the display name no
  // longer matches.
  _MaskOne (text, names.displayName);
  _MaskOne (text, names.profileFolder);
  _MaskOne (text, names.accountName);
  _MaskOne (text, names.domain);
  if (!text.empty () && text.back () == L'\n')
    text.pop_back ();
  return text;
}

// Guards the two variables below.
static std::mutex                               s_namesLock;
static NARO_UserNameSource_pfn                  s_nameSource = nullptr;
// Shared and const: a masking in progress holds its own reference, so dropping the cache does not
// pull the names away from it.
static std::shared_ptr<const NARO_UserNames_s>  s_names;

static std::shared_ptr<const NARO_UserNames_s> _UserNames (void)
{
  // Held while the names are gathered, so simultaneous first callers wait and share one result. A
  // name source must not mask text itself, because this mutex is not recursive.
  std::lock_guard<std::mutex> lock (s_namesLock);
  if (!s_names)
    s_names = std::make_shared<const NARO_UserNames_s> (s_nameSource != nullptr ? s_nameSource ()
                                                                                : NARO_Util_QueryUserNames ());
  return s_names;
}

void NARO_Util_SetUserNameSource (NARO_UserNameSource_pfn source)
{
  std::lock_guard<std::mutex> lock (s_namesLock);
  s_nameSource = source;
  s_names.reset ();
}

std::wstring NARO_Util_MaskUserNames (std::wstring text)
{
  // The temporary pointer lives until the whole expression ends, so the names stay valid
  // throughout the call.
  return NARO_Util_MaskNames (std::move (text), *_UserNames ());
}

// The length in bytes can shrink, because masks count UTF-16 units: a two-byte "é" inside a name
// becomes a single "*".
void NARO_Util_MaskLogMessage (std::string& utf8)
{
  // The formatter writes its own line break after the message, so the trailing line
  // feed that the masking removes would only have doubled it.
  utf8 = OV_WideToUTF8 (NARO_Util_MaskUserNames (OV_UTF8ToWide (utf8)));
}

std::string_view NARO_Util_CutUTF8 (std::string_view text, size_t maxBytes)
{
  // The result is a view into text, so the caller's storage must outlive it.
  return text.substr (0, OV_UTF8PrefixLength (text, maxBytes));
}
