// The library model's file functions (see naro_library_files.h).
#include "utility/games/naro_library_files.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/ov_text.h"

#include <shlobj.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <cwctype>
#include <vector>

// ---- Caches ---------------------------------------------------------------------------

std::wstring NARO_Library_GetCachePath (const std::wstring& fileName)
{
  return OV_FormatStringW (L"%ws\\Assets\\Cache\\%ws", NARO_PathCache::GetInstance ().dataFolder, fileName.c_str ());
}

nlohmann::json NARO_Library_ReadCache (const std::wstring& fileName)
{
  // The bare name is passed along for the log messages only.
  return NARO_Library_ReadCacheAt (NARO_Library_GetCachePath (fileName), fileName);
}

void NARO_Library_WriteCache (const std::wstring& fileName, const nlohmann::json& value)
{
  NARO_Library_WriteCacheAt (NARO_Library_GetCachePath (fileName), fileName, value);
}

nlohmann::json NARO_Library_ReadCacheAt (const std::wstring& path, const std::wstring& fileName)
{
  std::string bytes;
  // A file that cannot be read gives a JSON null, as an unparsable one does below, so callers have
  // one case to handle for "no cache".
  if (! NARO_Library_ReadFileBytes (path, bytes, NARO_ReadCap_Text))
    return nullptr;
  // With exceptions turned off, bad JSON comes back as a discarded value instead of being thrown.
  nlohmann::json value = nlohmann::json::parse (bytes, nullptr, false);
  if (value.is_discarded ())
  {
    LOG_WARNING << "Ignoring the invalid cache file " << fileName;
    return nullptr;
  }
  return value;
}

bool NARO_Library_WriteCacheAt (const std::wstring& path, const std::wstring& fileName, const nlohmann::json& value)
{
  const size_t slash = path.find_last_of (L'\\');
  // Creates missing parent folders too. The result is not checked here, because a folder that is
  // still missing makes the file write fail, and that is reported.
  if (slash != std::wstring::npos)
    SHCreateDirectoryExW (nullptr, path.substr (0, slash).c_str (), nullptr);

  std::string text;
  try
  {
    // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw and lose the whole
    // cache over one bad string.
    text = value.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  catch (const std::exception& e)
  {
    LOG_WARNING << "Could not write the cache file " << fileName << ": " << e.what ();
    return false;
  }

  // The stream is checked before the move: a short write must never replace a good cache.
  const naro_replace_s r = NARO_Library_ReplaceFile (path, text, false, false);
  if (r.result == NARO_Replace_OpenFailed || r.result == NARO_Replace_WriteFailed)
    LOG_WARNING << "Could not write the cache file " << (fileName.empty () ? L"(null)" : fileName.c_str ());
  else if (r.result == NARO_Replace_MoveFailed)
    LOG_WARNING << "Could not replace the cache file " << fileName;
  return r.result == NARO_Replace_Done;
}

// ---- Shared profile names ---------------------------------------------------------------

std::wstring NARO_Library_GetProfileNamesPath (void)
{
  return OV_FormatStringW (L"%ws\\Profiles\\AppCache\\ProfileNames.json", NARO_PathCache::GetInstance ().dataFolder);
}

std::string NARO_Library_FormatProfileNames (const nlohmann::json& profiles)
{
  nlohmann::json doc = nlohmann::json::object ();
  // Anything but an object is written as an empty one, so readers find an object under "profiles"
  // in each case.
  doc ["profiles"] = profiles.is_object () ? profiles : nlohmann::json::object ();
  doc ["version"]  = 1;
  // The JSON library keeps object keys sorted, so the same names give the same text whatever order
  // the registry lists them in. The comparison with the existing file relies on this.
  return doc.dump (2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace
{
  // What the last written (or found equal) ProfileNames.json was made from: the key's last
  // write time when it was read, and the file's own write time afterwards.  While both are
  // as they were, the file already says what the key holds.
  struct shared_names_state_s
  {
    // Guards the fields below; it is held for the check and the update, not while the registry is
    // read or the file written.
    std::mutex   lock;
    bool         valid = false;
    std::wstring target;
    FILETIME     keyChanged  = { };
    FILETIME     fileWritten = { };
  };
  shared_names_state_s& _SharedNamesState (void) { static shared_names_state_s s; return s; }

  bool _FileWriteTime (const std::wstring& path, FILETIME& out)
  {
    WIN32_FILE_ATTRIBUTE_DATA attrs = { };
    if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &attrs))
      return false;
    out = attrs.ftLastWriteTime;
    return true;
  }
}

void NARO_Library_WriteSharedProfileNames (HKEY profilesKey)
{
  DWORD values = 0, maxName = 0, maxData = 0;
  FILETIME keyChanged = { };
  if (RegQueryInfoKeyW (profilesKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &maxName, &maxData,
                        nullptr, &keyChanged) != ERROR_SUCCESS)
    return;
  const std::wstring target = NARO_Library_GetProfileNamesPath ();

  // A pass that changed no profile name enumerates nothing: the key holds a value per
  // game and per executable, read again each pass only to find the same file.
  shared_names_state_s& state = _SharedNamesState ();
  {
    std::lock_guard<std::mutex> lock (state.lock);
    FILETIME written = { };
    // The file's own time is compared as well, so a file that was deleted or changed by something
    // else is written anew even if the key stayed the same.
    if (state.valid && state.target == target && CompareFileTime (&state.keyChanged, &keyChanged) == 0 &&
        _FileWriteTime (target, written) && CompareFileTime (&state.fileWritten, &written) == 0)
      return;
  }
  auto remember = [&] ()
  {
    std::lock_guard<std::mutex> lock (state.lock);
    // If the file's time cannot be read, the state stays invalid and the next pass does the full
    // work.
    state.valid      = _FileWriteTime (target, state.fileWritten);
    state.target     = target;
    // This is the time taken before the values were listed. A change made during the listing gives
    // the key a later time, so the next pass reads it again.
    state.keyChanged = keyChanged;
  };

  // The reported maximum leaves out the terminator, hence the extra character.
  std::vector<wchar_t> name (static_cast<size_t> (maxName) + 1);
  std::vector<BYTE>    data (static_cast<size_t> (maxData) + 2, 0);
  nlohmann::json       profiles = nlohmann::json::object ();

  for (DWORD i = 0; i < values; ++i)
  {
    DWORD nameLen = static_cast<DWORD> (name.size ());
    // The last two bytes are held back from the call and stay zero.
    DWORD dataLen = static_cast<DWORD> (data.size () - 2);
    DWORD type    = 0;
    std::fill (data.begin (), data.end (), BYTE (0));
    // A value that has outgrown the buffers since the sizes were queried fails here and is left
    // out of this pass.
    if (RegEnumValueW (profilesKey, i, name.data (), &nameLen, nullptr, &type, data.data (), &dataLen) != ERROR_SUCCESS)
      continue;
    // An empty name is the key's default value, which names no profile.
    if (type != REG_SZ || nameLen == 0)
      continue;
    std::wstring text (reinterpret_cast<const wchar_t*> (data.data ()), dataLen / sizeof (wchar_t));
    // Registry strings may be stored with or without a terminator. "ab" with one arrives as 6
    // bytes, so 3 characters, and is cut back to 2.
    const size_t nul = text.find (L'\0');
    if (nul != std::wstring::npos)
      text.resize (nul);
    if (text.empty ())
      continue;
    profiles [OV_WideToUTF8 (std::wstring_view (name.data (), nameLen))] = OV_WideToUTF8 (text);
  }

  const std::string text = NARO_Library_FormatProfileNames (profiles);

  std::string existing;
  // Equal text leaves the file untouched; only the times are noted, so that the next pass can stop
  // early.
  if (NARO_Library_ReadFileBytes (target, existing, NARO_ReadCap_Text) && existing == text)
  {
    remember ();
    return;
  }

  const std::wstring folder = target.substr (0, target.find_last_of (L'\\'));
  SHCreateDirectoryExW (nullptr, folder.c_str (), nullptr);

  const naro_replace_s r = NARO_Library_ReplaceFile (target, text, false, true);
  // Neither failure calls remember, so the next pass tries again.
  if (r.result == NARO_Replace_OpenFailed || r.result == NARO_Replace_WriteFailed)
    LOG_WARNING << "Could not write the shared profile names: " << r.tmp;
  else if (r.result == NARO_Replace_MoveFailed)
    LOG_WARNING << "Could not replace the shared profile names: " << target;
  else
  {
    LOG_VERBOSE << "Wrote " << profiles.size () << " shared profile names to " << target;
    remember ();
  }
}

// ---- Volumes --------------------------------------------------------------------------

std::wstring NARO_Library_GetDriveRoot (std::wstring_view input)
{
  std::wstring path (input);
  for (wchar_t& c : path)
    if (c == L'/')
      c = L'\\';

  // The longer prefix is tested first because the shorter one matches it too. "\\?\UNC\srv\data"
  // becomes "\\srv\data", while "\\?\C:\x" becomes "C:\x".
  if (path.size () > 7 && path.compare (0, 8, L"\\\\?\\UNC\\") == 0)
    path.replace (0, 8, L"\\\\");
  else if (path.size () >= 4 && path.compare (0, 4, L"\\\\?\\") == 0)
    path.erase (0, 4);

  auto lower = [] (std::wstring s)
  {
    for (wchar_t& c : s)
      c = static_cast<wchar_t> (std::towlower (c));
    return s;
  };

  // "C:/Games" and a bare "C:" both give "c:\", so roots can be compared as plain text.
  if (path.size () >= 2 && path [1] == L':')
    return lower (path.substr (0, 2)) + L"\\";

  if (path.size () >= 3 && path [0] == L'\\' && path [1] == L'\\')
  {
    // Searching from index 3 skips the two leading backslashes and requires a server name of at
    // least one character. In "\\Srv\Data\x" the separators are found at 5 and 10, which gives
    // "\\srv\data\".
    const size_t server = path.find (L'\\', 3);
    if (server != std::wstring::npos)
    {
      const size_t share = path.find (L'\\', server + 1);
      return lower (path.substr (0, share == std::wstring::npos ? path.size () : share)) + L"\\";
    }
  }
  // Relative paths and a server without a share have no root to name.
  return std::wstring ();
}
