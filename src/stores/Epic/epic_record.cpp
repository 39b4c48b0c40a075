// The Epic record: launch through the Epic Games Launcher, artwork folder and covers.
#include "stores/Epic/epic_library.h"

#include "utility/ov_utility/naro_program_hooks.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_exe_icons.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

#include <filesystem>
#include <mutex>

namespace
{
  // The launch identifier fills %ws, giving for example apps/ns%3Aitem%3Aapp?action=launch. Its
  // percent signs arrive as an argument, so the formatting does not interpret them.
  constexpr wchar_t kLaunchFormat []  = L"com.epicgames.launcher://apps/%ws?action=launch&silent=true";
  // Key of the recorded misses: the query and the store of a miss in PrepareCoverSource must use
  // the same one.
  constexpr char    kCoverSource []   = "store";
  // One bit per store, with store number n on bit n - 1.
  constexpr int     kEpicCoverBit     = 1 << (NARO_Store_Epic - 1);

  bool _Exists (const std::wstring& path)
  {
    return ! path.empty () && PathFileExistsW (path.c_str ());
  }

  // A failed download that a later attempt may get past: no answer, 429 or a server error.
  bool _IsTransient (DWORD status)
  {
    return status == 0 || status == 429 || status >= 500;
  }
}

// A chosen option that is not the platform's own goes to LaunchInstant. Everything else becomes a
// launcher URI built from the arguments of the chosen option or, when none was chosen, of option
// 0, which the scanner fills with the launch identifier.
void app_record_epic_s::Launch (launch_request_s request)
{
  if (request.config != nullptr && ! IsPlatformDefault (request.config))
  {
    LaunchInstant (request);
    return;
  }
  launch_config_s* option = request.config;
  if (option == nullptr)
  {
    const auto it = launch_configs.find (0);
    option        = it != launch_configs.end () ? &it->second : nullptr;
  }
  if (option == nullptr)
  {
    LOG_ERROR << "Cannot launch Epic game " << app_name << ": it has no launch option";
    return;
  }

  LOG_VERBOSE << "Performing an Epic launch...";
  const std::wstring uri = OV_FormatStringW (kLaunchFormat, option->arguments.c_str ());
  // Values up to 32 mean failure, as with ShellExecute. The launch is then neither marked nor
  // added to the jump list.
  if (reinterpret_cast<INT_PTR> (NARO_Util_OpenURI (uri, L"OPEN", nullptr)) <= 32)
    return;

  // Taken after the URI was opened, so the collection is not locked while the shell works.
  std::lock_guard<std::recursive_mutex> lock (NARO_GamingCollection::GetInstance ().mutex);
  NARO_App_MarkStoreLaunch (*this, request.tick, NARO_StoreLaunchHoldMs);
  const std::wstring folder = GetAssetsFolder ();
  // The hook may be unset, and then the jump list is left alone. A game without an artwork folder
  // is added with an empty icon path.
  if (const auto addJumpList = NARO_ProgramHooks ().addJumpList)
    addJumpList (OV_UTF8ToWide (display_name), L"", uri, L"", folder.empty () ? std::wstring () : folder + L"icon-original.ico",
                          request.with_service && ! request.local_injection);
}

// Ends in a backslash so that callers can append a file name directly. An empty result means the
// app name cannot name a folder, and callers have to test for it before appending.
std::wstring app_record_epic_s::GetAssetsFolder (void) const
{
  if (! NARO_Store_IsSafeFolderName (app_name))
    return std::wstring ();
  return OV_FormatStringW (L"%ws\\Assets\\Epic\\%ws\\", NARO_PathCache::GetInstance ().dataFolder, OV_UTF8ToWide (app_name).c_str ());
}

std::wstring app_record_epic_s::GetArtworkFile (int kind, const std::wstring& /*name*/, bool* found, bool* /*storeCover*/)
{
  const std::wstring folder = GetAssetsFolder ();
  if (folder.empty ())
  {
    if (found != nullptr)
      *found = false;
    return std::wstring ();
  }
  const std::wstring result = NARO_Store_ResolveArtworkFile (*this, kind, found, nullptr);
  if (kind == 0)
  {
    const std::wstring png = folder + L"icon-original.png";
    const std::wstring ico = folder + L"icon-original.ico";
    // The jump list entry made in Launch points at the .ico, so one is made from the PNG when it
    // is missing. An existing .ico is kept, even if the PNG has changed since.
    if (! _Exists (ico) && _Exists (png))
      NARO_Util_SaveImageAsICO (png.c_str (), ico.c_str ());
  }
  return result;
}

// The returned path names where the cover belongs and does not prove that the file is there: it
// also comes back after a miss or a failed download. It is empty only when the game has no artwork
// folder.
std::wstring app_record_epic_s::PrepareCoverSource (bool /*downloadAllowed*/)
{
  const std::wstring folder = GetAssetsFolder ();
  if (folder.empty ())
    return std::wstring ();
  const std::wstring cover = folder + L"cover-original.jpg";
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  // A saved cover or a recorded miss ends the work here, without network traffic.
  if (_Exists (cover) || c.MetaDB_IsCoverMiss (this, kCoverSource, false))
    return cover;

  int result = 1;
  // The catalogue's image address is preferred and the store search is used only without one. A
  // failed download of that address does not fall back to the search.
  if (! cover_url.empty ())
  {
    std::error_code ec;
    std::filesystem::create_directories (std::filesystem::path (folder), ec);
    DWORD status = 0;
    if (NARO_Util_GetWebResource (OV_UTF8ToWide (cover_url), cover, L"GET", L"", "", L"", nullptr, &status, NARO_WEB_CAP_IMAGE))
      return cover;
    result = _IsTransient (status) ? 2 : 1;
  }
  else
    result = NARO_EpicCollection::GetInstance ().IdentifyAssetNew (catalog_namespace, catalog_item_id, app_name, display_name, cover_url);

  // Only a definite "none" is recorded. After a 2, such as a 503 or no answer, nothing is stored
  // and a later call tries again.
  if (result == 1)
    c.MetaDB_SetCoverMiss (this, kCoverSource);
  return cover;
}

bool app_record_epic_s::UsesWebCover (void) const
{
  return (NARO_RegistrySettings::GetInstance ().iIGDBCovers & kEpicCoverBit) != 0;
}

std::vector<std::pair<std::string, std::string>> app_record_epic_s::GetDetailsRows (void) const
{
  return { { "App Name", app_name }, { "Display Name", display_name }, { "Catalog Namespace", catalog_namespace },
           { "Catalog Item ID", catalog_item_id }, { "DieselGameBoxTall", cover_url } };
}

// The cast has no check at run time, so a true answer from the base comparison has to mean that
// the other record is an Epic one too.
bool app_record_epic_s::Equals (const app_record_s& other) const
{
  if (! app_record_s::Equals (other))
    return false;
  const app_record_epic_s& o = static_cast<const app_record_epic_s&> (other);
  return catalog_namespace == o.catalog_namespace && catalog_item_id == o.catalog_item_id && app_name == o.app_name &&
         display_name == o.display_name && cover_url == o.cover_url;
}
