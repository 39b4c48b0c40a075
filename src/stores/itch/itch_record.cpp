// The itch record: launch through the itch app's "itch-setup.exe", artwork folder, covers
// by IGDB, the sandbox note and the details rows.
#include "stores/itch/itch_library.h"

#include "stores/store_util.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_launch.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>


const char NARO_itch_SandboxNote [] =
  "The itch app runs this game in its sandbox, as a separate Windows user,\n"
  "which may affect which saves are accessible from within the game.\n"
  "Instant Play launches are not affected as they skip the sandbox.";

namespace
{
  // %hs inserts the narrow app name into the wide format: "kitch" gives a key ending in
  // "\Uninstall\kitch".
  constexpr wchar_t kUninstallKey [] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%hs";
  constexpr wchar_t kSetupExe []     = L"\\itch-setup.exe";
  constexpr char    kCoverSource []  = "igdb";

  bool _Exists (const std::wstring& path)
  {
    return ! path.empty () && PathFileExistsW (path.c_str ());
  }
}

// The per-user uninstall entry wins because it follows a custom install folder. Without one,
// "itch" gives "<LocalAppData>\itch\itch-setup.exe".
std::wstring NARO_itch_GetClientSetupPath (const std::string& app)
{
  const std::wstring key    = OV_FormatStringW (kUninstallKey, app.c_str ());
  std::wstring       folder = NARO_Store_ReadRegSZ (HKEY_CURRENT_USER, key.c_str (), L"InstallLocation");
  if (folder.empty ())
  {
    std::wstring local = NARO_PathCache::GetInstance ().path (NARO_KnownFolder_LocalAppData);
    while (! local.empty () && local.back () == L'\\')
      local.pop_back ();
    folder = OV_FormatStringW (L"%ws\\%hs", local.c_str (), app.c_str ());
  }
  // Normalising drops a trailing backslash from a longer folder path; kSetupExe brings its own.
  return NARO_itch_NormalizePath (folder) + kSetupExe;
}

// Without a game id or the app's setup program there is nothing to launch through, so the answer
// is true whatever the Instant Play setting says. Otherwise the rule shared by the stores decides.
bool app_record_itch_s::LaunchesInstantly (bool ignoreInstantPlay, launch_config_s* option)
{
  if (game_id == 0 || ! _Exists (NARO_itch_GetClientSetupPath (app_name)))
    return true;
  return NARO_Store_FollowsInstantPlay (*this, ignoreInstantPlay, option);
}

bool app_record_itch_s::IsInstantPlayEnabled (void) const
{
  return NARO_RegistrySettings::GetInstance ().bInstantPlayItch;
}

void app_record_itch_s::Launch (launch_request_s request)
{
  // An id of 0 cannot be passed to --run-game, so such a record is launched directly even if the
  // request did not ask for it.
  if (request.instant || game_id == 0)
  {
    LaunchInstant (request);
    return;
  }

  LOG_VERBOSE << "Performing an itch app launch...";
  const std::wstring program   = NARO_itch_GetClientSetupPath (app_name);
  const std::wstring folder    = NARO_Util_GetParentFolder (program);
  // For game 123 of the canary build this gives "--appname kitch --run-game 123". The cast matches
  // %lld, since int64_t need not be long long on every compiler.
  const std::wstring arguments = OV_FormatStringW (L"--appname %hs --run-game %lld", app_name.c_str (),
                                                   static_cast<long long> (game_id));
  NARO_Store_StartClient (*this, request, OV_UTF8ToWide (title_raw + " (" + app_name + ")"), program, arguments, folder);
}

// The key is cleaned because it becomes a folder name: "12-34" ends in "\Assets\itch\12-34\". The
// closing backslash is part of the result; PrepareCoverSource appends a file name directly to it.
std::wstring app_record_itch_s::GetAssetsFolder (void) const
{
  return OV_FormatStringW (L"%ws\\Assets\\itch\\%ws\\", NARO_PathCache::GetInstance ().dataFolder,
                           NARO_Util_StripInvalidFilenameChars (OV_UTF8ToWide (key)).c_str ());
}

std::wstring app_record_itch_s::GetArtworkFile (int kind, const std::wstring& /*name*/, bool* found, bool* storeCover)
{
  return NARO_Store_ResolveArtworkFile (*this, kind, found, storeCover);
}

// Returns the path where the cover belongs, whether or not a file ended up there, so the caller
// has to test for it.
std::wstring app_record_itch_s::PrepareCoverSource (bool /*downloadAllowed*/)
{
  const std::wstring cover = GetAssetsFolder () + L"cover-original.jpg";
  // The cheap local tests come first: an existing cover, a record without a game id or artwork
  // already found all avoid the web lookup.
  if (_Exists (cover) || game_id == 0 || ! FindArtworkFile (1).empty ())
    return cover;
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  // A miss recorded by an earlier call stops the same game from being looked up again.
  if (c.MetaDB_IsCoverMiss (this, kCoverSource, false))
    return cover;
  const std::wstring lookupKey = L"itch/" + NARO_Util_URLEncode (std::to_string (game_id));
  // A result of 1 is the one remembered as a miss. After another result nothing is recorded, so a
  // later call may query again.
  if (NARO_IGDB_QueryAndDownload (lookupKey, cover, std::string ()) == 1)
    c.MetaDB_SetCoverMiss (this, kCoverSource);
  return cover;
}

// An empty string means there is nothing to warn about. The note is translated on each call, so it
// follows the language in use at that time.
std::string app_record_itch_s::GetLaunchWarning (void) const
{
  if (! sandboxed)
    return std::string ();
  return NARO_L10n::GetInstance ().Translate (nullptr, NARO_itch_SandboxNote);
}

std::vector<std::pair<std::string, std::string>> app_record_itch_s::GetDetailsRows (void) const
{
  // Ids that were not set appear as "0", and empty texts keep their row, so the set of rows is the
  // same for each record.
  return { { "App", app_name }, { "Sandboxed", sandboxed ? "Yes" : "No" }, { "Game ID", std::to_string (game_id) },
           { "Upload ID", std::to_string (upload_id) }, { "Build ID", std::to_string (build_id) }, { "Cave ID", cave_id },
           { "Classification", classification }, { "Store Page", url } };
}

bool app_record_itch_s::Equals (const app_record_s& other) const
{
  if (! app_record_s::Equals (other))
    return false;
  // The cast is unchecked, so other must be an itch record by this point.
  const app_record_itch_s& o = static_cast<const app_record_itch_s&> (other);
  // A field added to the record has to be added here as well, or two records differing only in it
  // compare as equal.
  return key == o.key && app_name == o.app_name && sandboxed == o.sandboxed && game_id == o.game_id &&
         upload_id == o.upload_id && build_id == o.build_id && cave_id == o.cave_id &&
         classification == o.classification && url == o.url && cover_url == o.cover_url;
}
