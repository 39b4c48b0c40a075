// The Ubisoft record: launch through the client's "uplay" link, the download state,
// artwork folder, covers looked up by title, and the details rows.
#include "stores/Ubisoft/ubisoft_library.h"

#include "stores/store_util.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/games/naro_running_index.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_version_resource.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

// This text is passed to Translate as it stands, so rewording it also changes what is looked up.
// The extern declaration in the header gives the constant external linkage.
const char NARO_Ubisoft_StillInstallingNote [] =
  "Ubisoft Connect is still installing this game.\n"
  "It can be played already if Ubisoft Connect allows it (a progressive install), but\n"
  "Instant Play may run it before all of its files are in place.";

namespace
{
  constexpr wchar_t kLaunchURI []   = L"uplay://launch/%u/0";
  constexpr char    kCoverSource [] = "igdb";

  // PathFileExistsW accepts folders as well as files, so true does not prove that path is a file.
  bool _Exists (const std::wstring& path)
  {
    return ! path.empty () && PathFileExistsW (path.c_str ());
  }
}

void app_record_ubisoft_s::PollRunningState (uint32_t now)
{
  // A stored 0 means never checked: the first call tests at once, whatever the clock says.
  if (next_download_check != 0 && ! NARO_ClockReached (now, next_download_check))
    return;
  next_download_check = now + NARO_Ubisoft_DownloadCheckMs;
  // The sum can wrap to exactly 0, for example when now is 4294965296. Storing 1 instead keeps it
  // from being read as "never checked".
  if (next_download_check == 0)
    next_download_check = 1;
  busy = NARO_Ubisoft_IsDownloading (install_dir, product_id);
}

// Without a product id or a usable client the link could not start the game, so the answer is
// instant whatever the setting or option says.
bool app_record_ubisoft_s::LaunchesInstantly (bool ignoreInstantPlay, launch_config_s* option)
{
  if (product_id == 0 || ! NARO_Ubisoft_IsClientAvailable ())
    return true;
  return NARO_Store_FollowsInstantPlay (*this, ignoreInstantPlay, option);
}

bool app_record_ubisoft_s::IsInstantPlayEnabled (void) const
{
  return NARO_RegistrySettings::GetInstance ().bInstantPlayUbisoft;
}

void app_record_ubisoft_s::Launch (launch_request_s request)
{
  if (request.instant || product_id == 0)
  {
    LaunchInstant (request);
    return;
  }

  LOG_VERBOSE << "Performing a Ubisoft Connect launch...";
  const std::wstring uri = OV_FormatStringW (kLaunchURI, product_id);
  // Results up to 32 are the ShellExecute error range. Returning here keeps a launch that never
  // started from being recorded.
  if (reinterpret_cast<INT_PTR> (NARO_Util_OpenURI (uri, L"OPEN", nullptr)) <= 32)
    return;

  NARO_Store_RecordClientLaunch (*this, request, OV_UTF8ToWide (name), L"", uri, L"");
}

// The result ends in a backslash, and callers append a file name directly.
std::wstring app_record_ubisoft_s::GetAssetsFolder (void) const
{
  return OV_FormatStringW (L"%ws\\Assets\\Ubisoft\\%ws\\", NARO_PathCache::GetInstance ().dataFolder,
                           NARO_Util_StripInvalidFilenameChars (OV_UTF8ToWide (id_text)).c_str ());
}

std::wstring app_record_ubisoft_s::GetArtworkFile (int kind, const std::wstring& /*name*/, bool* found, bool* storeCover)
{
  std::wstring file = NARO_Store_ResolveArtworkFile (*this, kind, found, storeCover);
  // The client's icon is only a fallback for kind 0: a file found by the shared lookup wins. The
  // icon is not a store cover, so that flag is cleared when the caller asked for it.
  if (file.empty () && kind == 0 && ! client_icon.empty ())
  {
    if (storeCover != nullptr)
      *storeCover = false;
    return client_icon;
  }
  return file;
}

// Titles are compared by name key, so "Game: Two" and "GAME TWO" both become "gametwo" and cost
// one lookup. A title without ASCII letters or digits has an empty key and is skipped.
bool app_record_ubisoft_s::TryCoverTitle (const std::string& title, const std::wstring& cover, std::vector<std::string>& tried,
                                          int& status)
{
  const std::string key = NARO_Ubisoft_NameKey (title);
  if (key.empty ())
    return false;
  for (const std::string& t : tried)
    if (NARO_Ubisoft_NameKey (t) == key)
      return false;
  tried.push_back (title);
  status = NARO_Store_CombineCoverResults (status, NARO_Store_LookUpCoverByName (title, cover));
  return status == 0;
}

// Returns the cover path in every case, whether or not a file was saved there, so the caller has
// to test for it. Titles are tried from the record's own names to the executable's product name
// and last the uninstall name, stopping at the first cover saved.
std::wstring app_record_ubisoft_s::PrepareCoverSource (bool /*downloadAllowed*/)
{
  const std::wstring     cover = GetAssetsFolder () + L"cover-original.jpg";
  NARO_GamingCollection& c     = NARO_GamingCollection::GetInstance ();
  // An existing cover, other artwork of kind 1 or a remembered miss ends the work before any
  // lookup is made.
  if (_Exists (cover) || ! FindArtworkFile (1).empty () || c.MetaDB_IsCoverMiss (this, kCoverSource, false))
    return cover;

  std::vector<std::string> tried;
  int                      status = 1;
  const std::string        first  = ! title_clean.empty () ? title_clean : title_raw;
  if (TryCoverTitle (first, cover, tried, status) || TryCoverTitle (name, cover, tried, status))
    return cover;

  std::string product;
  // The version resource is read only after both record titles failed, which spares the file
  // access in the usual case.
  if (auto option = launch_configs.find (0); option != launch_configs.end ())
    product = OV_WideToUTF8 (NARO_Util_GetProductName (option->second.executable_path.c_str ()));
  NARO_Util_TrimA (product);
  LOG_VERBOSE << "No IGDB cover found by the title of Ubisoft Connect product " << product_id
              << "; the product name of its executable is: " << (product.empty () ? std::string ("(none)") : product);

  if (! product.empty ())
  {
    // The product name often lacks the edition, so it is taken from the title. With "Foo II - Gold
    // Edition" and product "Foo 2", dash is 6, edition is "Gold Edition" and "Foo 2 - Gold
    // Edition" is tried. A product already named "Foo 2 Gold Edition" contains the key
    // "goldedition" and skips this step.
    const size_t dash = first.rfind (" - ");
    if (dash != std::string::npos)
    {
      const std::string edition = first.substr (dash + 3);
      if (! edition.empty () && NARO_Util_StrStrIA (edition.c_str (), "Edition") != nullptr &&
          NARO_Ubisoft_NameKey (product).find (NARO_Ubisoft_NameKey (edition)) == std::string::npos &&
          TryCoverTitle (product + " - " + edition, cover, tried, status))
        return cover;
    }
    if (TryCoverTitle (product, cover, tried, status))
      return cover;
  }
  if (TryCoverTitle (uninstall_name, cover, tried, status))
    return cover;
  // The miss is remembered only while status is still 1. Any other result leaves no mark, so a
  // later call can look again.
  if (status == 1)
    c.MetaDB_SetCoverMiss (this, kCoverSource);
  return cover;
}

// The warning follows busy, which PollRunningState refreshes, so it can lag behind the real
// download by about one check interval.
std::string app_record_ubisoft_s::GetLaunchWarning (void) const
{
  if (! busy)
    return std::string ();
  return NARO_L10n::GetInstance ().Translate (nullptr, NARO_Ubisoft_StillInstallingNote);
}

std::vector<std::pair<std::string, std::string>> app_record_ubisoft_s::GetDetailsRows (void) const
{
  std::string configuration = "Found";
  // A missing configuration takes precedence over the lender. With a configuration and lender 46
  // the row reads "Borrowed from product 46".
  if (! has_configuration)
    configuration = "Missing";
  else if (lending_product_id != 0)
    configuration = "Borrowed from product " + std::to_string (lending_product_id);
  return { { "Product ID", id_text },
           { "Uninstall Name", uninstall_name },
           { "Launch Target", uses_updater ? "Updater (registry value not written yet)" : "Executable" },
           { "Language", language },
           { "Configuration", configuration },
           { "Client Icon", OV_WideToUTF8 (client_icon) } };
}

bool app_record_ubisoft_s::Equals (const app_record_s& other) const
{
  if (! app_record_s::Equals (other))
    return false;
  // The cast does no check of its own, so other must be an Ubisoft record whenever the base
  // comparison succeeds. The next_download_check timer is left out below, as it would make
  // otherwise equal records differ.
  const app_record_ubisoft_s& o = static_cast<const app_record_ubisoft_s&> (other);
  return id_text == o.id_text && product_id == o.product_id && uninstall_name == o.uninstall_name &&
         language == o.language && client_icon == o.client_icon && has_configuration == o.has_configuration &&
         lending_product_id == o.lending_product_id && uses_updater == o.uses_updater;
}

// Beyond the base match, this claims an .exe lying directly in the folder of launch configuration
// 0, so a sibling program started by the client's link still counts as this game.
int app_record_ubisoft_s::OwnsExecutablePath (const wchar_t* fileName, const wchar_t* path, uint32_t length)
{
  if (app_record_s::OwnsExecutablePath (fileName, path, length) != 0)
    return 1;
  if (path == nullptr || length == 0 || path [0] == L'\0')
    return 0;
  auto option = launch_configs.find (0);
  if (option == launch_configs.end ())
    return 0;
  std::wstring folder = NARO_Util_GetParentFolder (option->second.executable_path);
  if (folder.empty ())
    return 0;
  // The closing backslash keeps "C:\G" from also matching "C:\G2\a.exe".
  if (folder.back () != L'\\')
    folder += L'\\';

  const std::wstring_view p (path, wcsnlen (path, length));
  // The extra 4 is the length of ".exe", so at least one character must precede it. With folder
  // "C:\G\" (5), "C:\G\a.exe" has 10 characters and passes, while "C:\G\.exe" has 9 and fails.
  if (p.size () <= folder.size () + 4 || ! NARO_Store_EqualsI (p.substr (0, folder.size ()), folder))
    return 0;
  const std::wstring_view rest = p.substr (folder.size ());
  // A further backslash means a subfolder, so "bin\a.exe" is not claimed.
  return rest.find (L'\\') == std::wstring_view::npos && NARO_Store_EndsWithI (rest, L".exe") ? 1 : 0;
}

// The folder is derived exactly as in OwnsExecutablePath, closing backslash included. Keep the two
// in step, so that the scan's keys cover the paths that method accepts.
void app_record_ubisoft_s::RunningScanKeys (naro_running_keys_s& keys) const
{
  app_record_s::RunningScanKeys (keys);
  auto option = launch_configs.find (0);
  if (option == launch_configs.end ())
    return;
  std::wstring folder = NARO_Util_GetParentFolder (option->second.executable_path);
  if (folder.empty ())
    return;
  if (folder.back () != L'\\')
    folder += L'\\';
  keys.folders.push_back (std::move (folder));
}
