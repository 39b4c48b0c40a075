// The Steam record's store operations over the Steam library: its state from the
// client's registry values, its name and install folder from its manifest, its branch.
#include "stores/Steam/steam_library.h"

#include "stores/Steam/steam_appinfo.h"
#include "utility/games/naro_app_record.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_program_hooks.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/ov_text.h"

#include <cctype>
#include <mutex>

bool app_record_steam_s::Equals (const app_record_s& other) const
{
  if (! app_record_s::Equals (other))
    return false;
  const auto& o = static_cast<const app_record_steam_s&> (other);  // same type: checked by the base
  return manifest_text == o.manifest_text && manifest_path == o.manifest_path && branch == o.branch &&
         launch_options == o.launch_options && hidden == o.hidden && favorite == o.favorite && tags == o.tags;
}

void app_record_steam_s::RefreshStoreState (int /*reason*/)
{
  // A fresh read holds for one poll interval; an app that Steam does not report as
  // installed leaves the list.
  if (NARO_Steam_ReadAppRegistryState (this))
    status.next_poll = NARO_FrameClock32 () + NARO_SteamPollIntervalMs;
  // The registry read also returns true when the app has no key, and then leaves status.installed
  // as it was. This test therefore works on the last known value in that case.
  if (status.installed == 0)
    id = 0;
}

std::string app_record_steam_s::GetStoreTitle (void) const
{
  // Reading the name fills the record's manifest cache fields.
  return NARO_Steam_GetManifestName (const_cast<app_record_steam_s&> (*this));
}

void app_record_steam_s::RefreshStoreData (void)
{
  NARO_Steam_GetInstallFolder (*this);
}

void app_record_steam_s::ResolveStoreDetails (void)
{
  // Assigned on every call, so a game that has left its branch does not keep the old name.
  branch = NARO_Steam_GetManifestBetaKey (*this);
  if (! branch.empty ())
    LOG_VERBOSE << "App ID " << id << " has active branch : " << branch;
}

// ---- App info, icons and assets ------------------------------------------------------------

void app_record_steam_s::LoadStoreData (void)
{
  if (store_data_loaded)
    return;
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  // The app info and the games list belong to the collection, so both are used under its mutex.
  // While appInfo is still null the flag stays false and a later call tries again.
  std::lock_guard<std::recursive_mutex> lock (collection.mutex);
  // An app the client's cache does not hold (or no cache could be read) has nothing to
  // load: it is done, so the library's store-data step goes on to the next game.
  if (collection.appInfo && ! collection.appInfo->getAppInfo (id, collection.games) && collection.appInfo->find (id) == nullptr)
    store_data_loaded = true;
}

bool app_record_steam_s::HasStoreIcon (void) const
{
  if (IsFrameworkEntry ())
    return true;
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  std::lock_guard<std::recursive_mutex> lock (collection.mutex);
  if (! collection.appInfo)
    return false;
  // The result is not checked: true means that app info exists, not that an icon hash was found
  // for this game.
  collection.appInfo->getAppInfo (id, collection.games);
  return true;
}

std::wstring app_record_steam_s::GetStoreIconName (void) const
{
  if (IsFrameworkEntry ())
    return L"ov_icon.jpg";
  // For id 620 and hash "abc" this ends in \librarycache\620\abc.jpg. The name is built without
  // checking that the hash is filled or the file exists.
  return OV_FormatStringW (L"%ws\\appcache\\librarycache\\%i\\%hs.jpg", NARO_SteamLibrary::GetInstance ().SteamFolder (),
                           static_cast<int> (id), steam_common.icon_hash.c_str ());
}

std::wstring app_record_steam_s::GetIconSource (const launch_config_s* /*option*/) const
{
  // GetArtworkFile creates this file from the given source when it is missing. The option is
  // ignored, so all launch options of a game share one icon.
  return OV_FormatStringW (L"%ws\\Assets\\Steam\\%i\\icon-original.ico", NARO_PathCache::GetInstance ().dataFolder,
                           static_cast<int> (id));
}

std::wstring app_record_steam_s::GetAssetsFolder (void) const
{
  // The trailing backslash is part of the contract: callers append file names directly, and
  // PrepareCoverSource cuts off the last character before creating the folder.
  // NARO_Steam_GetAssetFolder must build the same path, since the PCGamingWiki cover is saved
  // there.
  return OV_FormatStringW (L"%ws\\Assets\\Steam\\%i\\", NARO_PathCache::GetInstance ().dataFolder, static_cast<int> (id));
}

bool app_record_steam_s::IsInstantPlayEnabled (void) const
{
  return NARO_RegistrySettings::GetInstance ().bInstantPlaySteam;
}

bool app_record_steam_s::UsesPCGamingWikiCover (void) const
{
  // Only the lowest bit of the setting counts for Steam: 1 and 3 turn these covers on, 0 and 2
  // leave them off.
  return (NARO_RegistrySettings::GetInstance ().iPCGWCovers & 1) != 0 && ! IsFrameworkEntry ();
}

bool app_record_steam_s::UsesWebCover (void) const
{
  return (NARO_RegistrySettings::GetInstance ().iIGDBCovers & 1) != 0 && ! IsFrameworkEntry ();
}

// ---- Texts and details -----------------------------------------------------------------------

std::string app_record_steam_s::GetTitle (void) const
{
  return NARO_Steam_GetManifestName (const_cast<app_record_steam_s&> (*this));
}

std::wstring app_record_steam_s::GetInstallPath (void) const
{
  return ! manifest_path.empty () ? manifest_path : install_dir;
}

std::wstring app_record_steam_s::GetLaunchCommandLine (void)
{
  // The leading space keeps this a separate argument after whatever the base returns, as in "
  // NARO_SteamAppId=620".
  return app_record_s::GetLaunchCommandLine () + L" NARO_SteamAppId=" + std::to_wstring (id);
}

std::vector<std::pair<std::string, std::string>> app_record_steam_s::GetDetailsRows (void) const
{
  return {
    { "Branch",           branch },
    { "Launch Option",    launch_options },
    { "Manifest Path",    OV_WideToUTF8 (manifest_path) },
    { "CPU Architecture", std::to_string (steam_common.cpu_arch) },
    { "Favorited",        std::to_string (favorite) },
    { "Hidden",           std::to_string (hidden) },
  };
}

// ---- Executables and states ----------------------------------------------------------------

bool app_record_steam_s::HasValidExecutable (void)
{
  // The empty check must come first, since begin () of an empty map may not be dereferenced. Only
  // the first launch config in map order is examined, and a game that is updating does not count
  // as valid.
  return ! launch_configs.empty () && status.updating == 0 && launch_configs.begin ()->second.isExecutableValid ();
}

bool app_record_steam_s::HasProperties (void) const
{
  return const_cast<app_record_steam_s&> (*this).HasValidExecutable ();
}

int app_record_steam_s::OwnsExecutablePath (const wchar_t* /*file_name*/, const wchar_t* path, uint32_t length)
{
  if (! HasLaunchConfigForPath (path, length))
    return 0;
  return NARO_Steam_AppInfoDone ().load () ? 1 : 2;
}

bool app_record_steam_s::KeepsRunningState (void) const
{
  // With the client running and app info done, this is true but UsesClientRunningState is false.
  // With the client closed and app info not done, the result is the same pair; only a running
  // client with app info pending makes both true.
  return NARO_GamingCollection::GetInstance ().steam_client_running.load () || ! NARO_Steam_AppInfoDone ().load ();
}

bool app_record_steam_s::UsesClientRunningState (void) const
{
  return NARO_GamingCollection::GetInstance ().steam_client_running.load () && ! NARO_Steam_AppInfoDone ().load ();
}

// ---- Launch ------------------------------------------------------------------------------------

std::string app_record_steam_s::GetSteamLaunchOptions (uint32_t app_id) const
{
  // Read again: the user may have changed them in the client since the scan.  The active
  // Steam user, else the one kept in the settings; this record's own options follow.
  const uint32_t user = NARO_Steam_GetCurrentUserID ();
  if (app_id == id)
    return NARO_Steam_GetUserLaunchOptions (id, user, const_cast<app_record_steam_s&> (*this));
  // Another app gets a temporary record, so whatever the read stores in it does not end up in this
  // one.
  app_record_steam_s other (app_id);
  return NARO_Steam_GetUserLaunchOptions (app_id, user, other);
}

bool app_record_steam_s::LaunchesInstantly (bool store_launch, launch_config_s* option)
{
  // An explicitly chosen option with a valid executable wins even over a store launch, so this
  // test has to stay ahead of the store_launch one.
  if (option != nullptr && ! IsPlatformDefault (option) && option->isExecutableValid ())
    return true;
  if (store_launch)
    return false;
  const bool valid = option != nullptr && option->isExecutableValid ();
  // The game's own value decides first: 1 asks for an instant launch, 0 follows the global
  // setting, and anything else turns it off. Both positive cases still need a valid executable.
  switch (metadata.InstantPlay)
  {
    case 1:  return valid;
    case 0:  return valid && NARO_RegistrySettings::GetInstance ().bInstantPlaySteam;
    default: return false;
  }
}

void app_record_steam_s::Launch (launch_request_s request)
{
  if (request.instant)
  {
    LaunchInstant (request);
    return;
  }
  LOG_VERBOSE << "Performing a Steam launch...";

  // Launch options that start the launcher itself would loop back into it.
  if (! request.with_service && ! request.local_injection)
  {
    const std::string options = GetSteamLaunchOptions (id);
    std::string lower = options;
    for (char& c : lower)
      c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    // The space belongs to the match: "NARO %command%" is lowered and stopped here, while
    // "narodnik %command%" goes on to Steam.
    if (! options.empty () && lower.rfind ("naro ", 0) == 0)
    {
      NARO_ImGui_InfoMessage (NARO_Translate ("Conflicting configuration"),
                              std::string (NARO_Translate ("Could not launch game due to conflicting launch options in Steam:")) +
                              "\n\n" + options + "\n\n" +
                              NARO_Translate ("Please change the launch options in Steam before trying again."));
      LOG_WARNING << "Steam game " << id << " (" << name << ") was unable to launch due to a conflict with the launch option of Steam: "
                  << options;
      return;
    }
  }

  const std::wstring uri = OV_FormatStringW (L"steam://launch/%d/dialog", static_cast<int> (id));
  // Results up to 32 are the shell's error range. Returning here keeps a failed start from being
  // marked as a launch or added to the jump list.
  if (reinterpret_cast<INT_PTR> (NARO_Util_OpenURI (uri, L"OPEN", nullptr)) <= 32)
    return;

  // Taken only after the link was opened, so the list is not locked by this method during the
  // shell call.
  std::lock_guard<std::recursive_mutex> lock (NARO_GamingCollection::GetInstance ().mutex);
  NARO_App_MarkStoreLaunch (*this, request.tick, NARO_StoreLaunchHoldMs);
  if (const auto addJumpList = NARO_ProgramHooks ().addJumpList)
    addJumpList (OV_UTF8ToWide (name), uri, L"", L"", GetIconSource (nullptr), request.with_service && ! request.local_injection);
}
