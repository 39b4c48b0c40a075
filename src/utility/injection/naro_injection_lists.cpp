// The framework's black- and white-lists: two texts of regular-expression patterns, their
// files in the data folder's Global folder, and the compiled form used to test paths.
#include "naro_injection.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>

#include "../games/naro_library_files.h"
#include "../ov_utility/naro_replace_file.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/ov_text.h"

namespace
{
  // Tests paths against the black- and whitelist and edits, loads and saves both. Each list is one
  // text buffer with a pattern per line, guarded by listMutex; a change to it raises a generation
  // number, and the compiled patterns are rebuilt at the next test that sees a new number.
  // Built-in patterns are plain substrings, tested before the user's own. Adding a pattern changes
  // only the buffer and needs a save afterwards, while removing one goes through the save, which
  // writes the file before it replaces the buffer.
  constexpr const char* _WhitelistBuiltIns [] = { "SteamApps", "Epic Games\\", "GOG Galaxy\\Games", "Origin Games\\" };
  constexpr const char* _BlacklistBuiltIns [] = { "GameBar" };

  const char* _ListName (bool whitelist) { return whitelist ? "whitelist" : "blacklist"; }

  // ASCII letters compared without case.
  bool _ContainsNoCase (std::string_view text, std::string_view part)
  {
    const auto lower = [] (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; };
    return std::search (text.begin (), text.end (), part.begin (), part.end (),
                        [&] (char a, char b) { return lower (a) == lower (b); }) != text.end ();
  }

  // Length of the text in a list buffer, counted up to its size.
  size_t _TextLength (const char* buffer) { return strnlen (buffer, NARO_USER_LIST_BYTES); }

  // Keeps at most one byte less than the buffer's size and clears the rest, so the text is
  // terminated and no remains of a longer one are left behind.
  void _CopyIntoBuffer (char* buffer, const std::string& text)
  {
    const size_t n = std::min (text.size (), NARO_USER_LIST_BYTES - 1);
    memcpy (buffer, text.data (), n);
    memset (buffer + n, 0, NARO_USER_LIST_BYTES - n);
  }

  // Calls f for each line (line-feed separated, one trailing carriage return dropped).
  template <typename F> void _ForEachLine (std::string_view text, F&& f)
  {
    // "a\r\nb" gives "a" and "b". A text that is empty or ends in a line feed gives an empty last
    // line, so callers must cope with empty lines.
    size_t start = 0;
    while (start <= text.size ())
    {
      size_t end = text.find ('\n', start);
      if (end == std::string_view::npos)
        end = text.size ();
      std::string_view line = text.substr (start, end - start);
      if (!line.empty () && line.back () == '\r')
        line.remove_suffix (1);
      f (line);
      if (end == text.size ())
        break;
      start = end + 1;
    }
  }

  // std::regex can throw while searching, for example when a pattern grows too complex for the
  // path. That is reported through failed, so callers can tell it from a plain mismatch.
  bool _Search (const std::regex& re, const std::string& path, bool& failed)
  {
    try
    {
      return std::regex_search (path, re);
    }
    catch (const std::exception&)
    {
      failed = true;
      return false;
    }
  }
}

std::wstring NARO_InjectionContext::UserListPath (bool whitelist) const
{
  return dataFolder + L"\\Global\\" + (whitelist ? L"whitelist.ini" : L"blacklist.ini");
}

// Returns the pattern itself, so callers can name it, or null. The closing backslash in "Epic
// Games\\" ties it to the end of a folder name: C:\Epic Games\Foo matches, C:\Epic Games Launcher
// does not.
const char* NARO_InjectionContext::GetBuiltInPatternMatch (const std::string& path, bool whitelist)
{
  if (whitelist)
  {
    for (const char* p : _WhitelistBuiltIns)
      if (_ContainsNoCase (path, p))
        return p;
    return nullptr;
  }
  for (const char* p : _BlacklistBuiltIns)
    if (_ContainsNoCase (path, p))
      return p;
  return nullptr;
}

// The caller must hold listMutex, since both the text and the cache are used here. Equal
// generations mean the text has not changed since the last compilation.
void NARO_InjectionContext::_RefreshUserListCache (bool white)
{
  user_list_cache_s& cache = white ? whitelistCache : blacklistCache;
  const int32_t generation = white ? iWhitelistGeneration : iBlacklistGeneration;
  if (cache.generation == generation)
    return;
  cache.generation = generation;
  cache.regexes.clear ();
  cache.patterns.clear ();
  _ForEachLine (std::string_view (white ? whitelist : blacklist, _TextLength (white ? whitelist : blacklist)),
                [&cache] (std::string_view line) {
                  // An empty expression matches every path, so a blank line would put everything
                  // on the list.
                  if (line.empty ())
                    return;
                  try
                  {
                    // The expression goes in first: if it is invalid, this throws before the
                    // pattern is stored, and both vectors keep matching indexes.
                    cache.regexes.emplace_back (std::string (line),
                                                std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
                    cache.patterns.emplace_back (line);
                  }
                  catch (const std::exception&)
                  {
                    // Not a valid pattern: kept in the text, never matches.
                  }
                });
}

// Built-in patterns apply even if the user's list is empty, and need no lock. A search that fails
// ends the test as no match.
bool NARO_InjectionContext::TestUserList (const std::string& path, bool white)
{
  if (GetBuiltInPatternMatch (path, white) != nullptr)
    return true;
  std::lock_guard<std::mutex> lock (listMutex);
  if ((white ? whitelist : blacklist) [0] == '\0')
    return false;
  _RefreshUserListCache (white);
  for (const std::regex& re : (white ? whitelistCache : blacklistCache).regexes)
  {
    bool failed = false;
    if (_Search (re, path, failed))
      return true;
    if (failed)
      return false;
  }
  return false;
}

// Reports only the user's patterns, not the built-in ones, and each text once even if the list
// repeats it. After a failed search it returns what was found up to then.
std::vector<std::string> NARO_InjectionContext::GetMatchingUserListPatterns (const std::string& path, bool white)
{
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock (listMutex);
  _RefreshUserListCache (white);
  const user_list_cache_s& cache = white ? whitelistCache : blacklistCache;
  for (size_t i = 0; i < cache.regexes.size (); ++i)
  {
    bool failed = false;
    const bool hit = _Search (cache.regexes [i], path, failed);
    if (failed)
      break;
    if (hit && std::find (out.begin (), out.end (), cache.patterns [i]) == out.end ())
      out.push_back (cache.patterns [i]);
  }
  return out;
}

// Changes the buffer only; _SaveUserList must follow to keep the pattern. The text is added as it
// is, so a literal path has to be escaped beforehand.
bool NARO_InjectionContext::AddUserListPattern (const std::string& pattern, bool white)
{
  std::lock_guard<std::mutex> lock (listMutex);
  char* text = white ? whitelist : blacklist;
  const size_t length = _TextLength (text);
  const std::string piece = (length != 0 ? "\n" : "") + pattern;
  // The extra byte is the terminator: "abc" needs 4 bytes in an empty list and 5 in a filled one,
  // where a line feed goes before it.
  if (length + piece.size () + 1 > NARO_USER_LIST_BYTES)
  {
    LOG_ERROR << "The " << _ListName (white) << " is full; could not add the pattern: " << pattern;
    return false;
  }
  memcpy (text + length, piece.c_str (), piece.size () + 1);
  ++(white ? iWhitelistGeneration : iBlacklistGeneration);
  return true;
}

// Compares whole lines as text, not as expressions, and drops every copy of a pattern. The
// shortened text is handed to the save, so the buffer keeps the old list if the file cannot be
// written.
bool NARO_InjectionContext::RemoveUserListPatterns (const std::vector<std::string>& patterns, bool white)
{
  if (patterns.empty ())
    return true;
  std::string kept;
  {
    std::lock_guard<std::mutex> lock (listMutex);
    const char* text = white ? whitelist : blacklist;
    bool first = true;
    _ForEachLine (std::string_view (text, _TextLength (text)), [&] (std::string_view line) {
      if (std::find (patterns.begin (), patterns.end (), line) != patterns.end ())
        return;
      if (!first)
        kept += '\n';
      kept += line;
      first = false;
    });
  }
  return _SaveUserList (white, kept.c_str ());
}

// Does nothing if the path is already covered. Otherwise the pattern is made from the last two
// folders, so it covers the game's other executables as well: C:\Games\Foo\bar.exe gives
// Games\Foo, D:\Foo\bar.exe gives Foo, and C:\bar.exe, which has no folder, gives the file name.
bool NARO_InjectionContext::AddPathToUserList (const std::string& path, bool white)
{
  if (TestUserList (path, white))
    return true;

  namespace fs = std::filesystem;
  const fs::path exe (OV_UTF8ToWide (path));
  std::wstring text = exe.filename ().wstring ();
  const fs::path parent = exe.parent_path ();
  if (!parent.empty () && parent != parent.root_path ())
  {
    std::wstring folder = parent.filename ().wstring ();
    const fs::path grand = parent.parent_path ();
    if (!grand.empty () && grand != grand.root_path ())
      folder = grand.filename ().wstring () + L"\\" + folder;
    // Many games share these folder names, so the file name is added to keep the pattern from
    // matching them all.
    if (folder == L"Binaries\\Win64" || folder == L"Binaries\\Win32" || folder == L"bin\\x64" || folder == L"bin\\x86")
      folder += L"\\" + exe.filename ().wstring ();
    text = folder;
  }

  // Backslashes first, so that the backslashes put in later are not doubled.
  for (const wchar_t c : std::wstring_view (L"\\^[]${}*()+|?<>"))
  {
    std::wstring escaped;
    for (const wchar_t t : text)
    {
      if (t == c)
        escaped += L'\\';
      escaped += t;
    }
    text.swap (escaped);
  }

  if (!AddUserListPattern (OV_WideToUTF8 (text), white))
    return false;
  return _SaveUserList (white, nullptr);
}

// Refuses a path that contains the text InvalidPath; such a path names no real executable to add.
bool NARO_InjectionContext::WhitelistPath (const std::string& path)
{
  if (path.find ("InvalidPath") != std::string::npos)
    return false;
  return AddPathToUserList (path, true);
}

// Removes empty alternatives and blank lines, because an expression such as "a|" also matches the
// empty string and with it every path. "a||b|\n\nc\n" becomes "a|b\nc": the doubled bar is merged,
// the bar before the line feed is dropped, the second line feed is skipped and the last one is
// cut.
void NARO_InjectionContext::_NormalizeUserListText (std::wstring& text)
{
  std::wstring out;
  out.reserve (text.size ());
  for (const wchar_t c : text)
  {
    if (c == L'\0')
      break;
    if (c == L'\n')
    {
      while (!out.empty () && out.back () == L'|')
        out.pop_back ();
      if (!out.empty () && out.back () == L'\n')
        continue;
      out += c;
    }
    else if (c == L'|')
    {
      if (!out.empty () && out.back () == L'|')
        continue;
      out += c;
    }
    else
      out += c;
  }
  while (!out.empty () && (out.back () == L'|' || out.back () == L'\n'))
    out.pop_back ();
  text.swap (out);
}

// With a null source the current buffer is saved, otherwise the given text. The caller must not
// hold listMutex, which is locked here and is not recursive. The buffer is replaced only after the
// file has been written, so a refused save of a given text leaves it as it was.
bool NARO_InjectionContext::_SaveUserList (bool white, const char* source)
{
  if (dataFolder.empty ())
    return false;
  const std::wstring folder = dataFolder + L"\\Global";
  if (GetFileAttributesW (folder.c_str ()) == INVALID_FILE_ATTRIBUTES)
    SHCreateDirectoryExW (nullptr, folder.c_str (), nullptr);

  std::string current;
  if (source == nullptr)
  {
    // A copy, so that the buffer can be replaced below.
    std::lock_guard<std::mutex> lock (listMutex);
    const char* text = white ? whitelist : blacklist;
    current.assign (text, _TextLength (text));
    source = current.c_str ();
  }
  std::wstring wide = OV_UTF8ToWide (source);
  _NormalizeUserListText (wide);
  const std::string normalised = OV_WideToUTF8 (wide);

  // On disk: UTF-8 without byte-order mark, lines ended by CR LF.
  std::string bytes;
  bytes.reserve (normalised.size () + normalised.size () / 8);
  for (const char c : normalised)
  {
    if (c == '\n')
      bytes += '\r';
    bytes += c;
  }
  // The framework reads the lists without delete sharing: while a reader holds the file
  // the move over it fails, so it is tried again for longer than a passing reader needs
  // before the save is refused.
  const naro_replace_s r = NARO_Util_ReplaceFileEx (UserListPath (white), bytes, true, true, std::wstring (),
                                                    { NARO_USER_LIST_SAVE_TRIES, NARO_USER_LIST_SAVE_RETRY_MS });
  if (r.result != NARO_Replace_Done)
  {
    LOG_ERROR << "Could not write " << UserListPath (white) << " (error " << r.error << ").";
    return false;
  }

  std::lock_guard<std::mutex> lock (listMutex);
  // The buffer takes the normalised text, so memory and file agree, and the raised generation
  // makes the next test compile it anew.
  _CopyIntoBuffer (white ? whitelist : blacklist, normalised);
  ++(white ? iWhitelistGeneration : iBlacklistGeneration);
  return true;
}

// An unset data folder or an unreadable file leaves the buffer as it is.
void NARO_InjectionContext::_LoadUserList (bool white)
{
  if (dataFolder.empty ())
    return;
  std::string bytes;
  if (!NARO_Library_ReadFileBytes (UserListPath (white), bytes, NARO_ReadCap_Text))
    return;
  // A byte-order mark left in place would become part of the first pattern and keep it from
  // matching.
  if (bytes.size () >= 3 && bytes.compare (0, 3, "\xEF\xBB\xBF") == 0)
    bytes.erase (0, 3);

  std::string text;
  _ForEachLine (bytes, [&text] (std::string_view line) {
    const std::wstring wide = OV_UTF8ToWide (line);
    // Lines without a letter are dropped, among them blank ones and patterns such as ".*" that
    // would match every path.
    if (std::none_of (wide.begin (), wide.end (), [] (wchar_t c) { return std::iswalpha (c) != 0; }))
      return;
    text.append (line);
    text += '\n';
  });
  // Adding a pattern puts its own line feed in front, so one left at the end would give a blank
  // line.
  if (!text.empty ())
    text.pop_back ();

  std::lock_guard<std::mutex> lock (listMutex);
  _CopyIntoBuffer (white ? whitelist : blacklist, text);
  ++(white ? iWhitelistGeneration : iBlacklistGeneration);
}

// Makes a text match literally: "bar.exe" becomes "bar\.exe".
std::wstring NARO_InjectionContext::_EscapeRegexW (const std::wstring& text)
{
  std::wstring out;
  out.reserve (text.size () * 2);
  for (const wchar_t c : text)
  {
    // wcschr also finds the terminator of its string, hence the separate test for a null
    // character.
    if (wcschr (L"\\^[]${}*()+|?.", c) != nullptr && c != L'\0')
      out += L'\\';
    out += c;
  }
  return out;
}

// Builds a pattern tied to the end of the path from the file name and up to three folders:
// C:\Games\Foo\bar.exe gives \\Games\\Foo\\bar\.exe$. Adding and removing both rely on getting the
// same text for the same path. It is empty for URLs, relative paths and those without a file name.
std::string NARO_InjectionContext::_GetExecutablePattern (const std::wstring& path)
{
  if (path.empty () || path.find (L"InvalidPath") != std::wstring::npos || path.find (L"://") != std::wstring::npos)
    return std::string ();
  namespace fs = std::filesystem;
  const fs::path normal = fs::path (path).lexically_normal ();
  if (!normal.is_absolute () || !normal.has_filename ())
    return std::string ();

  std::wstring pattern = L"\\\\" + _EscapeRegexW (normal.filename ().wstring ()) + L"$";
  if (pattern.size () >= 260)
    return std::string ();
  fs::path folder = normal.parent_path ();
  for (int i = 0; i < 3 && !folder.empty () && folder != folder.root_path (); ++i)
  {
    const std::wstring candidate = L"\\\\" + _EscapeRegexW (folder.filename ().wstring ()) + pattern;
    // A folder that would take the pattern past 259 characters is left out whole, along with those
    // above it; the shorter pattern is still valid but matches more paths.
    if (candidate.size () > 259)
      break;
    pattern = candidate;
    folder  = folder.parent_path ();
  }
  return OV_WideToUTF8 (pattern);
}

// For C:\Games\Foo\bar.exe this gives C:\Games\Foo\Orvane.deny.bar.
std::wstring NARO_InjectionContext::_GetDenyMarkerPath (const std::wstring& path)
{
  namespace fs = std::filesystem;
  const fs::path exe (path);
  return OV_FormatStringW (L"%s\\Orvane.deny.%ws", exe.parent_path ().wstring ().c_str (), exe.stem ().wstring ().c_str ());
}

// True means the executable is blocked, whether by the new pattern, a deny marker or a user
// pattern that already matched. It is false if no pattern can be built or the list cannot be
// changed.
bool NARO_InjectionContext::BlacklistExecutable (const std::wstring& path)
{
  const std::string pattern = _GetExecutablePattern (path);
  if (pattern.empty ())
    return false;
  if (PathFileExistsW (_GetDenyMarkerPath (path).c_str ()))
    return true;
  if (!GetMatchingUserListPatterns (OV_WideToUTF8 (path), false).empty ())
    return true;
  if (AddUserListPattern (pattern, false) && _SaveUserList (false, nullptr))
  {
    LOG_INFO << "Added the executable to the blacklist: " << pattern;
    return true;
  }
  LOG_ERROR << "Could not add the executable to the blacklist: " << pattern;
  return false;
}

// Removes only the pattern made for this very executable. True means that this pattern is gone,
// not that the path is free: a broader pattern or a deny marker may still block it, which
// IsBlacklistedByOtherPattern tells for patterns.
bool NARO_InjectionContext::UnblacklistExecutable (const std::wstring& path)
{
  const std::string pattern = _GetExecutablePattern (path);
  if (pattern.empty ())
    return true;
  const std::vector<std::string> matching = GetMatchingUserListPatterns (OV_WideToUTF8 (path), false);
  if (std::find (matching.begin (), matching.end (), pattern) == matching.end ())
    return true;
  if (RemoveUserListPatterns ({ pattern }, false))
  {
    LOG_INFO << "Removed the executable from the blacklist: " << pattern;
    return true;
  }
  LOG_ERROR << "Could not remove the executable from the blacklist: " << pattern;
  return false;
}

// Tells whether the path would stay blacklisted after its own pattern is removed. If no own
// pattern can be built, any match counts as another one.
bool NARO_InjectionContext::IsBlacklistedByOtherPattern (const std::wstring& path)
{
  const std::string utf8 = OV_WideToUTF8 (path);
  if (GetBuiltInPatternMatch (utf8, false) != nullptr)
    return true;
  const std::string own = _GetExecutablePattern (path);
  for (const std::string& p : GetMatchingUserListPatterns (utf8, false))
    if (p != own)
      return true;
  return false;
}
