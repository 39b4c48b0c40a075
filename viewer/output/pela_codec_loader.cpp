/*
 * Turns a library's file name into a loaded module, but only if the file's SHA-256 equals the one
 * recorded for that name. A load looks up the recorded digest first, then tries the plug-in copy,
 * the copy beside the program and, where neither exists, a download, with the same open, hash and
 * map step for each. Folders, download origin and digests arrive in one environment value, read
 * from the machine or supplied by a replaceable source. The program's copy of it is taken once, so
 * a source has to be set before that.
 */
#include "pela_codec_loader.h"

#include "shell/pela_paths.h"
#include "shell/pela_settings.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_sha256.h"
#include "utility/ov_utility/naro_web.h"

#include <atomic>

// The digests of the libraries this build ships, generated from the built files.
#include "pela_codec_digests.inc"

namespace
{
  // The machine-wide configuration key and the value naming the data endpoint's origin.
  constexpr wchar_t kMachineKey []      = L"SOFTWARE\\Halvern\\Orvane";
  constexpr wchar_t kEndpointValue []   = L"Data Endpoint";
  constexpr wchar_t kPluginSubfolder [] = L"PlugIns\\ThirdParty\\Image Codecs\\";
  constexpr wchar_t kFrameworkInDocs [] = L"My Mods\\Orvane\\";

  // RegGetValueW: read the 64-bit registry view (winreg.h of the SDK; MinGW lacks it).
  constexpr DWORD kSubkeyWow6464 = 0x00010000;

  std::atomic<PELA_CodecEnvironment_s (*) (void)> s_environmentSource { nullptr };

  std::wstring _WithSlash (std::wstring path)
  {
    if (! path.empty () && path.back () != L'\\' && path.back () != L'/')
      path += L'\\';
    return path;
  }

  bool _IsFolder (const std::wstring& path)
  {
    const DWORD attributes = path.empty () ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW (path.c_str ());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool _IsFile (const std::wstring& path)
  {
    const DWORD attributes = path.empty () ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW (path.c_str ());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // Creates every missing folder along path (which ends in a backslash).
  bool _CreateFolders (const std::wstring& path)
  {
    for (size_t at = path.find_first_of (L"\\/", 3); at != std::wstring::npos; at = path.find_first_of (L"\\/", at + 1))
    {
      const std::wstring part = path.substr (0, at);
      // Another process may create the folder between the test and the call, so
      // ERROR_ALREADY_EXISTS is accepted. It also comes back when a file has that name, which the
      // closing _IsFolder test turns into false.
      if (! _IsFolder (part) && ! CreateDirectoryW (part.c_str (), nullptr) && GetLastError () != ERROR_ALREADY_EXISTS)
        return false;
    }
    return _IsFolder (path);
  }

  std::wstring _ReadMachineOrigin (void)
  {
    wchar_t text [512] = { };
    // One character of the buffer is held back, so the text stays terminated. A missing value,
    // another type or a text that does not fit yields an empty string, and the caller falls back
    // to the default endpoint.
    DWORD   bytes = sizeof (text) - sizeof (wchar_t);
    if (RegGetValueW (HKEY_LOCAL_MACHINE, kMachineKey, kEndpointValue, RRF_RT_REG_SZ | kSubkeyWow6464,
                      nullptr, text, &bytes) != ERROR_SUCCESS)
      return std::wstring ();
    return text;
  }

  PELA_CodecEnvironment_s _RealEnvironment (void)
  {
    PELA_CodecEnvironment_s env;
    env.orvanePath    = PELA_RegistrySettings::GetInstance ().wsOrvanePath;
    env.documents     = NARO_PathCache::GetInstance ().path (NARO_KnownFolder_Documents);
    env.programFolder = PELA_Paths::GetInstance () [PELA_PATH_VIEWER];
    const std::wstring configured = _ReadMachineOrigin ();
    if (! configured.empty () && PELA_Codecs_IsAllowedOrigin (configured))
      env.origin = configured;
    else
    {
      if (! configured.empty ())
        LOG_WARNING << "[Codecs] Ignoring the data endpoint " << configured << ": not an https origin";
      env.origin = std::wstring (L"https://") + NARO_Util_GetDataEndpoint ().primaryHost;
    }
    env.digests = PELA_Codecs_BuildDigests ();
    return env;
  }

  // Names compare without regard to case, as Windows file names do. The pointer leads into
  // env.digests, so it is valid only while env lives and its list is unchanged.
  const std::string* _ExpectedDigest (const PELA_CodecEnvironment_s& env, const std::wstring& file)
  {
    for (const PELA_CodecDigest_s& d : env.digests)
      if (CompareStringOrdinal (d.file.c_str (), -1, file.c_str (), -1, TRUE) == CSTR_EQUAL)
        return &d.sha256;
    return nullptr;
  }

  // Kept apart because the callers delete a plug-in copy on Check_Mismatch alone. A file that
  // could not be opened stays Check_Missing, and one that matched but failed to load stays
  // Check_Match; neither is removed.
  enum check_e { Check_Missing, Check_Match, Check_Mismatch };

  // Opens path so that nobody may change or replace it while it is checked and mapped,
  // compares its digest, and on a match loads it by full path, its imports looked for
  // only beside it and in System32.
  HMODULE _CheckAndLoad (const std::wstring& path, const std::string& expected, check_e& outcome)
  {
    outcome = Check_Missing;
    // Sharing only read access denies others writing and deleting while this handle is open, yet
    // lets the loader read the file. The handle stays open across both the hash and the load:
    // closed in between, the bytes mapped could differ from those hashed.
    HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return nullptr;
    const std::string digest = NARO_Util_SHA256Handle (file);
    if (digest.empty () || digest != expected)
    {
      // Closed before returning because the caller may delete the file on a mismatch, and this
      // handle does not share delete access.
      CloseHandle (file);
      outcome = Check_Mismatch;
      LOG_ERROR << "[Codecs] " << path << " does not match its recorded SHA-256 (" << digest << "); not loaded";
      return nullptr;
    }
    outcome = Check_Match;
    HMODULE module = LoadLibraryExW (path.c_str (), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Windows 7 without the loader update knows no search flags: the file's own folder
    // first, then the system's order.
    if (module == nullptr && GetLastError () == ERROR_INVALID_PARAMETER)
      module = LoadLibraryExW (path.c_str (), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
      LOG_ERROR << "[Codecs] " << path << " could not be loaded (error " << GetLastError () << ")";
    CloseHandle (file);
    return module;
  }
}

void PELA_Codecs_SetEnvironmentSource (PELA_CodecEnvironment_s (*source) (void))
{
  s_environmentSource = source;
}

PELA_CodecEnvironment_s PELA_Codecs_Environment (void)
{
  PELA_CodecEnvironment_s (*source) (void) = s_environmentSource.load ();
  return source != nullptr ? source () : _RealEnvironment ();
}

const PELA_CodecEnvironment_s& PELA_Codecs_ProgramEnvironment (void)
{
  static const PELA_CodecEnvironment_s env = PELA_Codecs_Environment ();
  return env;
}

const std::vector<PELA_CodecDigest_s>& PELA_Codecs_BuildDigests (void)
{
  static const std::vector<PELA_CodecDigest_s> digests = [] {
    std::vector<PELA_CodecDigest_s> out;
    for (const auto& entry : PELA_CODEC_BUILD_DIGESTS)
      if (entry.file [0] != L'\0')
        out.push_back ({ entry.file, entry.sha256 });
    return out;
  } ();
  return digests;
}

bool PELA_Codecs_IsAllowedOrigin (const std::wstring& origin)
{
  bool         secure = false;
  std::wstring rest;
  if (origin.rfind (L"https://", 0) == 0)
    rest = origin.substr (8), secure = true;
  else if (origin.rfind (L"http://", 0) == 0)
    rest = origin.substr (7);
  else
    return false;
  // What follows the scheme must be a host and an optional port alone, because the download
  // address is made by appending endpointPath directly to the origin.
  if (rest.empty () || rest.find_first_of (L"/?#@\\ ") != std::wstring::npos)
    return false;
  std::wstring host = rest;
  // With localhost:8080 the last colon is at index 9, giving the host localhost and the port 8080.
  // A rest that begins with a bracket is an IPv6 literal, whose own colons must not be taken for a
  // port separator.
  if (const size_t colon = rest.rfind (L':'); colon != std::wstring::npos && rest.front () != L'[')
  {
    host = rest.substr (0, colon);
    const std::wstring port = rest.substr (colon + 1);
    if (port.empty () || port.size () > 5 || port.find_first_not_of (L"0123456789") != std::wstring::npos)
      return false;
  }
  if (host.empty ())
    return false;
  return secure || host == L"127.0.0.1" || host == L"[::1]" ||
         CompareStringOrdinal (host.c_str (), -1, L"localhost", -1, TRUE) == CSTR_EQUAL;
}

const wchar_t* PELA_Codecs_ArchTag (void)
{
#ifdef _WIN64
  return L"x64";
#else
  return L"x86";
#endif
}

std::wstring PELA_Codecs_PluginFolder (const PELA_CodecEnvironment_s& env, const std::wstring& sub)
{
  std::wstring base = _WithSlash (env.orvanePath);
  if (! _IsFolder (base))
  {
    if (env.documents.empty ())
      return std::wstring ();
    base = _WithSlash (env.documents) + kFrameworkInDocs;
  }
  const std::wstring folder = _WithSlash (base + kPluginSubfolder + sub);
  if (! _CreateFolders (folder))
  {
    LOG_WARNING << "[Codecs] The codec folder " << folder << " could not be created";
    return std::wstring ();
  }
  return folder;
}

HMODULE PELA_Codecs_LoadLibrary (const PELA_CodecEnvironment_s& env, const std::wstring& folder,
                                 const PELA_CodecFile_s& file)
{
  const std::string* expected = _ExpectedDigest (env, file.file);
  const std::wstring plugin   = folder.empty () ? std::wstring () : folder + file.file;
  const std::wstring shipped  = env.programFolder.empty () ? std::wstring () : _WithSlash (env.programFolder) + file.file;

  if (expected == nullptr)
  {
    // Nothing to compare with: no copy is trusted and nothing is fetched.  A copy there is
    // may be one the user placed; without a digest there is no ground to remove it.
    LOG_WARNING << "[Codecs] No SHA-256 is recorded for " << file.file << "; the library is not loaded";
    if (_IsFile (plugin))
      LOG_WARNING << "[Codecs] The unchecked copy is left in place: " << plugin;
    return nullptr;
  }

  check_e outcome = Check_Missing;
  const bool had_plugin = _IsFile (plugin);
  if (had_plugin)
  {
    if (HMODULE module = _CheckAndLoad (plugin, *expected, outcome); module != nullptr)
      return module;
    // A plug-in copy that fails is no reason to go without the checked one beside the program.
    if (outcome == Check_Mismatch)
      DeleteFileW (plugin.c_str ());
  }
  // A shipped copy ends the search whatever its check gives: it is not deleted, and no download
  // replaces it.
  if (_IsFile (shipped))
    return _CheckAndLoad (shipped, *expected, outcome);
  // Deleting a bad plug-in copy above does not start a download in this call. The next call finds
  // no copy and may fetch one.
  if (had_plugin)
    return nullptr;

  if (plugin.empty () || file.endpointPath.empty () || env.origin.empty ())
    return nullptr;
  const std::wstring url = env.origin + file.endpointPath;
  LOG_INFO << "[Codecs] Downloading " << url;
  // The download's own result does not decide: the check of what landed does.
  NARO_Util_GetWebResourceWith (NARO_Util_DirectWebOptions (true), url, plugin, L"GET", L"", "", L"", nullptr, nullptr, NARO_WEB_CAP_FILE);
  HMODULE module = _CheckAndLoad (plugin, *expected, outcome);
  // Left in place, the bad download would count as a plug-in copy at the next call and keep that
  // one from downloading again.
  if (outcome == Check_Mismatch)
    DeleteFileW (plugin.c_str ());
  return module;
}

void PELA_Codecs_Reject (HMODULE module, const std::wstring& folder, const std::wstring& file)
{
  wchar_t loaded [MAX_PATH + 2] = { };
  if (module != nullptr)
  {
    // The path is read while the module is still loaded, as the handle means nothing after
    // FreeLibrary. The unload comes before the deletion because Windows does not delete a file
    // mapped as an image. For a null module the text stays empty and matches no plug-in path.
    GetModuleFileNameW (module, loaded, MAX_PATH);
    FreeLibrary (module);
  }
  // Only the plug-in folder's copy is removed.
  const std::wstring plugin = folder.empty () ? std::wstring () : folder + file;
  if (! plugin.empty () && CompareStringOrdinal (loaded, -1, plugin.c_str (), -1, TRUE) == CSTR_EQUAL)
    DeleteFileW (plugin.c_str ());
}
