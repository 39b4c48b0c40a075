// The Steam record's store operations over the Steam library: its state from the
// client's registry values, its name and install folder from its manifest, its branch.
#include "stores/Steam/steam_library.h"

#include "utility/games/naro_app_record.h"
#include "utility/ov_log/ov_log.h"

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
  // An app that Steam does not report as installed leaves the list.
  if (NARO_Steam_ReadAppRegistryState (this) && status.installed == 0)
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
  branch = NARO_Steam_GetManifestBetaKey (*this);
  if (! branch.empty ())
    LOG_VERBOSE << "App ID " << id << " has active branch : " << branch;
}
