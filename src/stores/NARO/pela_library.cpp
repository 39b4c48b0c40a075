// The image viewer's library entry (see the header).
#include "pela_library.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>

#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_launch.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_version_resource.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // Adds the image viewer to the library as a game-like entry when its executable lies in the
  // launcher's install folder. Each scan records whether the file was there in one shared atomic,
  // and the poll compares that with the disk to notice that it came or went. The record supplies
  // its own launch, artwork folder and comparison.
  constexpr wchar_t kExecutable [] = L"PELA.exe";

  std::atomic<int>& _State (void)
  {
    // Holds -1 before a scan or after a reset, 0 when the last scan found no viewer and 1 when it
    // found one. It is atomic so that the scan and the poll may run on different threads.
    static std::atomic<int> state { -1 };
    return state;
  }

  std::wstring _LauncherFolder (void)
  {
    return NARO_PathCache::GetInstance ().installFolder;
  }
}

std::wstring NARO_PELA_GetExecutablePath (void)
{
  return _LauncherFolder () + L"\\" + kExecutable;
}

bool NARO_PELA_IsInstalled (void)
{
  const DWORD attributes = GetFileAttributesW (NARO_PELA_GetExecutablePath ().c_str ());
  // A failed query counts as not installed, and so does a folder that happens to carry the
  // executable's name.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void NARO_PELA_GetInstalledAppIDs (app_list_t& list)
{
  const bool installed = NARO_PELA_IsInstalled ();
  // Stored before the early return, so that an absent viewer is recorded too and its later arrival
  // can be noticed.
  _State ().exchange (installed ? 1 : 0);
  if (! installed)
    return;

  const std::wstring folder = _LauncherFolder ();
  app_record_pela_s  record (NARO_ImageViewerAppId);
  record.store_name       = "Custom";
  record.title_raw        = NARO_PELA_EntryName;
  record.title_clean      = NARO_PELA_EntryName;
  record.name             = NARO_PELA_EntryName;
  record.install_dir      = folder;
  record.status.installed = 1;

  app_record_s::launch_config_s o;
  o.id              = 0;
  o.valid           = 1;
  o.executable      = kExecutable;
  o.executable_path = NARO_PELA_GetExecutablePath ();
  o.install_dir     = folder;
  o.working_dir     = folder;
  // This is the only option, and Launch falls back to it when the request names none.
  record.launch_configs.emplace (0, std::move (o));

  const std::wstring version = NARO_Util_GetFileVersion (NARO_PELA_GetExecutablePath ().c_str ());
  if (! version.empty ())
    record.details.version_text = "v " + OV_WideToUTF8 (version);
  record.details.pcgw_url       = NARO_PCGamingWikiSearchURL (NARO_PELA_EntryName);
  record.details.sgdb_grids_url = NARO_SteamGridDBSearchURL (NARO_PELA_EntryName, false);
  record.details.sgdb_icons_url = NARO_SteamGridDBSearchURL (NARO_PELA_EntryName, true);

  list.emplace_back (NARO_PELA_EntryName, std::make_shared<app_record_pela_s> (std::move (record)));
}

bool NARO_PELA_PollInstallChanges (void)
{
  const int state = _State ().load ();
  // Without a recorded scan the disk is not queried. With state 1 and the file deleted this
  // returns true, and keeps doing so until the next scan or reset changes the state.
  return state != -1 && (state == 1) != NARO_PELA_IsInstalled ();
}

void NARO_PELA_ResetState (void)
{
  _State ().store (-1);
}

std::wstring NARO_PELA_GetScreenshotsFolder (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // A stored setting wins over the default below the Pictures folder, and is returned as it
  // stands.
  if (s.regKVScreenshots.hasValue ())
    return s.regKVScreenshots.getValue ();

  std::wstring          pictures;
  std::atomic<uint32_t> once { 0 };
  // An empty result tells the caller that no folder could be determined.
  if (FAILED (NARO_Util_GetKnownFolderPath (FOLDERID_Pictures, pictures, once)) || pictures.empty ())
    return std::wstring ();
  return NARO_Util_NormalizePath (pictures + L"\\Orvane\\PELA\\");
}

// Starts the requested option, or the first one when the request has none; a record without
// options does nothing. The option's arguments are not passed on.
void app_record_pela_s::Launch (launch_request_s request)
{
  launch_config_s* option = request.config;
  if (option == nullptr)
  {
    if (launch_configs.empty ())
      return;
    option = &launch_configs.begin ()->second;
  }
  std::wstring folder = option->working_dir;
  if (folder.empty ())
  {
    const std::wstring parent = NARO_Util_GetParentFolder (option->executable_path);
    // The executable's folder replaces an empty working directory only if it exists; otherwise the
    // empty one is passed on.
    if (GetFileAttributesW (parent.c_str ()) != INVALID_FILE_ATTRIBUTES)
      folder = parent;
  }
  NARO_Util_CreateProcess (option->executable_path, L"", folder, nullptr, nullptr);
}

std::wstring app_record_pela_s::GetAssetsFolder (void) const
{
  // The fixed name cannot collide with the artwork folders of user-added games, which are named by
  // their numeric id.
  return OV_FormatStringW (L"%ws\\Assets\\Custom\\PELA\\", NARO_PathCache::GetInstance ().dataFolder);
}

bool app_record_pela_s::Equals (const app_record_s& other) const
{
  // Including the version makes an updated viewer compare as different, even when the base
  // comparison finds no change.
  return app_record_s::Equals (other) && details.version_text == other.details.version_text;
}
