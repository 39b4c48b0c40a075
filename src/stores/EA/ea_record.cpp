// The EA record: launch through the EA app's link handler, artwork folder and covers.
#include "stores/EA/ea_library.h"

#include "utility/games/naro_cover_lookup.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>


namespace
{
  constexpr wchar_t kLinkHandlerKey [] = L"origin2\\shell\\open\\command";
  constexpr wchar_t kLaunchURI []      = L"origin2://game/launch?offerIds=";
  constexpr char    kCoverSource []    = "igdb";

  bool _Exists (const std::wstring& path)
  {
    return ! path.empty () && PathFileExistsW (path.c_str ());
  }
}

bool NARO_EA_HasLinkHandler (void)
{
  // The origin2 scheme counts as handled when its open command key exists under HKEY_CLASSES_ROOT.
  // The command stored there is not looked at, so this tells nothing about the program behind it.
  HKEY key = NARO_Store_OpenKey (HKEY_CLASSES_ROOT, kLinkHandlerKey, KEY_READ);
  NARO_Store_CloseKey (key);
  return key != nullptr;
}

std::wstring app_record_ea_s::LaunchURI (void) const
{
  // Each content id is encoded on its own; the commas between them stay.
  std::wstring ids;
  size_t       begin = 0;
  // The <= gives an empty list one pass and keeps a trailing comma. For "a,b" the passes cover
  // offsets 0 to 1 and 2 to 3; then begin is 4, past the size of 3, and the loop ends.
  while (begin <= content_ids.size ())
  {
    size_t end = content_ids.find (',', begin);
    if (end == std::string::npos)
      end = content_ids.size ();
    if (begin != 0)
      ids += L",";
    ids += NARO_Util_URLEncode (std::string_view (content_ids).substr (begin, end - begin));
    begin = end + 1;
  }
  return kLaunchURI + ids;
}

bool app_record_ea_s::LaunchesInstantly (bool ignoreInstantPlay, launch_config_s* option)
{
  // Without content ids the URI would name no game, and without a handler nothing would open it,
  // so in both cases the user's instant play choice is not consulted.
  if (content_ids.empty () || ! NARO_EA_HasLinkHandler ())
    return true;
  return NARO_Store_FollowsInstantPlay (*this, ignoreInstantPlay, option);
}

bool app_record_ea_s::IsInstantPlayEnabled (void) const
{
  return NARO_RegistrySettings::GetInstance ().bInstantPlayEA;
}

void app_record_ea_s::Launch (launch_request_s request)
{
  if (request.instant || content_ids.empty ())
  {
    LaunchInstant (request);
    return;
  }

  LOG_VERBOSE << "Performing an EA app launch...";
  const std::wstring uri = LaunchURI ();
  // By the ShellExecute convention a value of 32 or less is a failure; returning here keeps a
  // launch that did not start from being recorded.
  if (reinterpret_cast<INT_PTR> (NARO_Util_OpenURI (uri, L"OPEN", nullptr)) <= 32)
    return;

  NARO_Store_RecordClientLaunch (*this, request, OV_UTF8ToWide (store_title), L"", uri, L"");
}

std::wstring app_record_ea_s::GetAssetsFolder (void) const
{
  // The id may be the name of an uninstall key, hence the stripping. PrepareCoverSource appends a
  // bare file name to this path, so the closing backslash has to stay.
  return OV_FormatStringW (L"%ws\\Assets\\EA\\%ws\\", NARO_PathCache::GetInstance ().dataFolder,
                           NARO_Util_StripInvalidFilenameChars (OV_UTF8ToWide (primary_id)).c_str ());
}

std::wstring app_record_ea_s::GetArtworkFile (int kind, const std::wstring& /*name*/, bool* found, bool* storeCover)
{
  return NARO_Store_ResolveArtworkFile (*this, kind, found, storeCover);
}

std::wstring app_record_ea_s::PrepareCoverSource (bool /*downloadAllowed*/)
{
  const std::wstring cover = GetAssetsFolder () + L"cover-original.jpg";
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  // The path is returned whether or not a file is there. The name lookups are skipped when a cover
  // or other artwork exists, or when an earlier search was stored as a miss.
  if (_Exists (cover) || ! FindArtworkFile (1).empty () || c.MetaDB_IsCoverMiss (this, kCoverSource, false))
    return cover;

  const std::string first  = ! title_clean.empty () ? title_clean : title_raw;
  int               result = NARO_Store_LookUpCoverByName (first, cover);
  if (result == 0)
    return cover;
  // The store's own title gets a second try when it differs from the name used first, as it can
  // after title_clean was derived or changed.
  if (! store_title.empty () && store_title != first)
    result = NARO_Store_CombineCoverResults (result, NARO_Store_LookUpCoverByName (store_title, cover));
  // Result 1 is the one remembered as a miss; after another nonzero result a later call searches
  // again.
  if (result == 1)
    c.MetaDB_SetCoverMiss (this, kCoverSource);
  return cover;
}

std::vector<std::pair<std::string, std::string>> app_record_ea_s::GetDetailsRows (void) const
{
  return { { "Content IDs", content_ids }, { "Uninstall Key", uninstall_key },
           { "EAInstaller", installer_folder }, { "Manifest Version", manifest_version } };
}

bool app_record_ea_s::Equals (const app_record_s& other) const
{
  if (! app_record_s::Equals (other))
    return false;
  // The cast does no check of its own, so other has to be an app_record_ea_s by the time this line
  // runs.
  const app_record_ea_s& o = static_cast<const app_record_ea_s&> (other);
  return primary_id == o.primary_id && content_ids == o.content_ids && uninstall_key == o.uninstall_key &&
         installer_folder == o.installer_folder && manifest_version == o.manifest_version && store_title == o.store_title;
}
