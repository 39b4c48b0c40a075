// GOG games in the library (see the header).
#include "gog_library.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <optional>

#include "stores/Steam/steam_library.h"  // NARO_PCGW_DownloadStoreCover
#include "stores/store_util.h"
#include "tabs/common_ui/naro_link_hosts.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_launch.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_watch.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // KEY_WOW64_32KEY sends each open that uses this mask to the 32-bit view of the registry. A
  // 64-bit process would otherwise look in the 64-bit view and miss the products.
  constexpr REGSAM kGogAccess   = KEY_READ | KEY_WOW64_32KEY;
  constexpr int    kIGDBGOGPlatform = 5;
  constexpr char   kIconDatabase [] = "\xef\x87\x80";  // U+F1C0

  struct galaxy_state_s
  {
    std::mutex        lock;
    naro_gog_galaxy_s data;
  };
  // The static is built on the first call, and C++ makes that first call thread-safe, so the scan
  // and an artwork thread may both arrive here first.
  galaxy_state_s& _Galaxy (void)
  {
    static galaxy_state_s state;
    return state;
  }

  // The state of one poll. Unlike the Galaxy state it has no lock, so a poll and
  // NARO_GOG_ResetState must not run at the same time on different threads.
  struct poll_s
  {
    uint32_t                            last = 0;   // 0: never checked
    std::unique_ptr<NARO_RegistryWatch> watch;
  };
  // Each poll has its own state, so a check of one neither delays the other nor uses up its
  // signal.
  poll_s& _InstallPoll (void) { static poll_s p; return p; }
  poll_s& _GalaxyPoll  (void) { static poll_s p; return p; }

  // Checks a watch at most once per interval. False therefore means either "no change seen" or
  // "too early to look". With an interval of 1000 and a last check at 20000, a call at 20400
  // returns at once without asking the watch.
  bool _Poll (poll_s& p, uint32_t interval, HKEY hive, const wchar_t* key, const wchar_t* eventName, DWORD filter, bool wow32)
  {
    const uint32_t now = NARO_FrameClock32 ();
    // The sum may wrap around 32 bits, so the comparison is left to NARO_ClockPassed instead of a
    // plain "less than". A last of 0 skips the wait, which lets the first call through.
    if (p.last != 0 && ! NARO_ClockPassed (now, p.last + interval))
      return false;
    // Made once and kept between checks: registry notifications report only what happens after
    // they are set up, so a new watch for each check would miss the changes in between.
    if (! p.watch)
      p.watch = std::make_unique<NARO_RegistryWatch> (hive, key, eventName, TRUE, filter, wow32, false);
    const bool fired = p.watch->isSignaled ();
    // 0 is reserved for "never checked". A clock that reads exactly 0 is stored as 1, or the next
    // call would ignore the interval.
    p.last = now != 0 ? now : 1;
    return fired;
  }
}

// The return value is built before the lock_guard is destroyed, so the strings are copied under
// the lock and the caller can use them without it.
naro_gog_galaxy_s NARO_GOG_GetGalaxy (void)
{
  galaxy_state_s& g = _Galaxy ();
  std::lock_guard<std::mutex> lock (g.lock);
  return g.data;
}

void NARO_GOG_ResetState (void)
{
  {
    galaxy_state_s& g = _Galaxy ();
    std::lock_guard<std::mutex> lock (g.lock);
    g.data = naro_gog_galaxy_s ();
  }
  // Assigning a fresh poll_s destroys the old watch and sets last back to 0, so the next call of
  // each poll checks at once with a new watch.
  _InstallPoll () = poll_s ();
  _GalaxyPoll ()  = poll_s ();
}

// Reads the registry without the lock and takes it only for the assignment. A missing key or value
// stores an empty id, which clears an earlier user and makes IsClientMissing answer true. The
// caller must not hold the Galaxy lock, as a std::mutex can't be taken twice by one thread.
void NARO_GOG_ReadGalaxyUserID (void)
{
  std::wstring user;
  HKEY         key = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_GOG_GalaxySettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS)
  {
    user = NARO_Store_ReadRegText (key, L"userId").value_or (L"");
    RegCloseKey (key);
  }
  galaxy_state_s& g = _Galaxy ();
  std::lock_guard<std::mutex> lock (g.lock);
  g.data.user_id = user;
}

void NARO_GOG_GetInstalledAppIDs (app_list_t& list)
{
  LOG_INFO << "Detecting GOG games...";

  HKEY games = nullptr;
  if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, NARO_GOG_GamesKey, 0, kGogAccess, &games) != ERROR_SUCCESS)
    return;
  size_t listed = 0;
  // The callback returns nothing, so a return inside it skips one product and can't end the walk.
  NARO_Store_ForEachSubkey (games, kGogAccess, NARO_SubkeyOrder::LastFirst, [&] (const std::wstring&, HKEY product)
  {
    // DLCs name their parent in "dependsOn"; games hold it empty.
    const std::optional<std::wstring> dependsOn = NARO_Store_ReadRegText (product, L"dependsOn");
    // Each value is read only if the one before it passed, so the single test of exeFile covers
    // all three. A product with a filled "dependsOn", with none at all, without "GameID" or
    // without "exeFile" is left out.
    const std::optional<std::wstring> gameId    = dependsOn && dependsOn->empty () ? NARO_Store_ReadRegText (product, L"GameID") : std::nullopt;
    const std::optional<std::wstring> exeFile   = gameId ? NARO_Store_ReadRegText (product, L"exeFile") : std::nullopt;
    if (! exeFile)
      return;

    // The registry holds the id as text: L"1234" becomes 1234. wcstoul stops at the first
    // character that is no digit and gives 0 when there is none to read.
    app_record_gog_s record (static_cast<uint32_t> (wcstoul (gameId->c_str (), nullptr, 10)));
    record.store_name       = "GOG";
    record.status.installed = 1;
    record.title_raw        = OV_WideToUTF8 (NARO_Store_ReadRegText (product, L"GameName").value_or (L""));
    record.name             = record.title_raw;
    record.install_dir      = NARO_Store_NormalizePath (NARO_Store_ReadRegText (product, L"path").value_or (L""), false);

    app_record_s::launch_config_s o;
    o.id              = 0;
    o.valid           = 1;
    o.executable      = *exeFile;
    o.install_dir     = record.install_dir;
    o.executable_path = NARO_Store_ReadRegText (product, L"exe").value_or (L"");
    o.working_dir     = NARO_Store_ReadRegText (product, L"workingDir").value_or (L"");
    o.arguments       = NARO_Store_ReadRegText (product, L"launchParam").value_or (L"");

    record.launch_configs.emplace (0, std::move (o));
    record.injection.type = 1;
    // The title is copied out first because the record is moved into the shared object on the next
    // line, after which its strings can't be relied on.
    std::string key = record.title_raw;
    list.emplace_back (std::move (key), std::make_shared<app_record_gog_s> (std::move (record)));
    ++listed;
  });
  RegCloseKey (games);

  HKEY client = nullptr;
  // The order of the test matters: without a listed game the client key is never opened, so this
  // return has no handle to close.
  if (listed == 0 || RegOpenKeyExW (HKEY_LOCAL_MACHINE, NARO_GOG_GalaxyClientKey, 0, kGogAccess, &client) != ERROR_SUCCESS)
    return;
  std::optional<std::wstring> folder;
  HKEY paths = nullptr;
  if (RegOpenKeyExW (client, L"paths", 0, kGogAccess, &paths) == ERROR_SUCCESS)
  {
    folder = NARO_Store_ReadRegText (paths, L"client");
    RegCloseKey (paths);
  }
  // Without a "client" folder the three client fields keep their earlier values. The user id is
  // read again either way.
  if (folder)
  {
    const std::wstring exe  = NARO_Store_ReadRegText (client, L"clientExecutable").value_or (L"");
    const std::wstring path = *folder + L"\\" + exe;
    // The disk is asked before the lock is taken, so a slow drive doesn't hold up threads that
    // read the Galaxy state.
    const DWORD        attr = GetFileAttributesW (path.c_str ());
    galaxy_state_s& g = _Galaxy ();
    std::lock_guard<std::mutex> lock (g.lock);
    g.data.client_folder = *folder;
    g.data.client_path   = path;
    // Without an executable name the path is just the folder with a backslash, for example
    // "C:\Galaxy\", which may well exist. The tests for an empty name and for a directory keep
    // that from counting as a client.
    g.data.client_found  = ! exe.empty () && attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  RegCloseKey (client);
  // Called after the block above has released the lock, since this function takes it again.
  NARO_GOG_ReadGalaxyUserID ();
}

bool NARO_GOG_PollInstallChanges (void)
{
  // The last argument picks the 32-bit view, the one the scan reads. The name filter catches
  // products that come or go, the last-set filter edits to their values.
  return _Poll (_InstallPoll (), NARO_GOG_InstallPollMs, HKEY_LOCAL_MACHINE, L"SOFTWARE\\GOG.com\\Games", L"GOGInstallNotify",
                REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, true);
}

bool NARO_GOG_PollGalaxyChanges (void)
{
  // The signed-in user is a value and not a subkey, so the last-set filter is enough. The poll
  // only reports; NARO_GOG_ReadGalaxyUserID fetches the new id.
  return _Poll (_GalaxyPoll (), NARO_GOG_GalaxyPollMs, HKEY_CURRENT_USER, L"SOFTWARE\\GOG.com\\Galaxy\\settings", L"GOGGalaxyNotify",
                REG_NOTIFY_CHANGE_LAST_SET, false);
}

// The result ends in a backslash, so GetArtworkFile can append a file name or a pattern directly.
std::wstring NARO_GOG_WebCacheFolder (const std::wstring& userId, uint32_t appId)
{
  std::wstring root = NARO_PathCache::GetInstance ().path (NARO_KnownFolder_ProgramData);
  if (! root.empty () && root.back () != L'\\')
    root += L'\\';
  return root + L"GOG.com\\Galaxy\\webcache\\" + userId + L"\\gog\\" + std::to_wstring (appId) + L"\\";
}

// ---- The record ------------------------------------------------------------------------------

std::string app_record_gog_s::GetPCGamingWikiURL (void) const
{
  return NARO_PCGamingWikiGOGURL (id);
}

// Without a Galaxy client nothing could carry out a Galaxy launch, so the answer is true whatever
// the setting and the arguments say.
bool app_record_gog_s::LaunchesInstantly (bool ignoreInstantPlay, launch_config_s* option)
{
  if (! NARO_GOG_GetGalaxy ().client_found)
    return true;
  return NARO_Store_FollowsInstantPlay (*this, ignoreInstantPlay, option);
}

bool app_record_gog_s::IsInstantPlayEnabled (void) const
{
  return NARO_RegistrySettings::GetInstance ().bInstantPlayGOG;
}

std::wstring app_record_gog_s::GalaxyArguments (void) const
{
  // The folder is quoted because a command line is split at spaces: "C:\My Games\Foo" would
  // otherwise arrive as two arguments.
  return OV_FormatStringW (L"/command=runGame /gameId=%u /path=\"%ws\"", id, install_dir.c_str ());
}

// A request that is not instant needs a Galaxy client to be present; LaunchesInstantly answers
// true when there is none.
void app_record_gog_s::Launch (launch_request_s request)
{
  if (request.instant)
  {
    LaunchInstant (request);
    return;
  }
  LOG_VERBOSE << "Performing a GOG Galaxy launch...";
  // One copy serves both the path and the folder, so they can't come from two different scans.
  const naro_gog_galaxy_s galaxy    = NARO_GOG_GetGalaxy ();
  const std::wstring      arguments = GalaxyArguments ();
  NARO_Store_StartClient (*this, request, OV_UTF8ToWide (title_raw) + L" (Galaxy)", galaxy.client_path, arguments,
                          galaxy.client_folder);
}

std::wstring NARO_GOG_GetAssetFolder (uint32_t appId)
{
  return OV_FormatStringW (L"%ws\\Assets\\GOG\\%u\\", NARO_PathCache::GetInstance ().dataFolder, appId);
}

int NARO_GOG_DownloadPCGWCover (uint32_t appId)
{
  return NARO_PCGW_DownloadStoreCover (NARO_GOG_GetAssetFolder (appId), "gog", appId);
}

std::wstring NARO_GOG_DatabaseURL (uint32_t appId)
{
  return NARO_UI_LinkURL (NARO_LinkHost_GOGDB, (L"/product/" + std::to_wstring (appId)).c_str ());
}

std::wstring app_record_gog_s::GetAssetsFolder (void) const
{
  return NARO_GOG_GetAssetFolder (id);
}

// Returns a file pattern, not a path: the covers lie in the Galaxy client's cache, where
// GetArtworkFile searches with it. Only result 1 is recorded as a miss; any other failure leaves
// the download open for a later try.
std::wstring app_record_gog_s::PrepareCoverSource (bool downloadAllowed)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  if (downloadAllowed && ! collection.MetaDB_IsCoverMiss (this, "pcgw", false))
    if (NARO_GOG_DownloadPCGWCover (id) == 1)
      collection.MetaDB_SetCoverMiss (this, "pcgw");
  return NARO_GOG_CoverPattern;
}

bool app_record_gog_s::UsesWebCover (void) const
{
  // Each store owns one bit, counted from store number 1: a store numbered 3 would own bit 2, mask
  // 4.
  return (NARO_RegistrySettings::GetInstance ().iIGDBCovers & (1 << (NARO_Store_GOG - 1))) != 0;
}

// Tries the exact store id first and the title only if that fails; 0 from either ends the search.
// If both fail, a 2 from either wins over a 1: byStore 2 and byName 1 give 2.
int app_record_gog_s::LookUpWebCover (naro_cover_request_s& request)
{
  const int byStore = NARO_IGDB_LookupByStoreID (std::to_string (id), kIGDBGOGPlatform, request);
  if (byStore == 0)
    return 0;
  const int byName = NARO_IGDB_LookupByName (title_clean.empty () ? title_raw : title_clean, request);
  if (byName == 0)
    return 0;
  return (byName == 2 || byStore == 2) ? 2 : 1;
}

bool app_record_gog_s::DeleteFallbackCover (const std::wstring& folder)
{
  cover.coverDownloadTried = false;
  return NARO_PCGW_DeleteCover (folder);
}

void app_record_gog_s::DrawStoreLinks (void)
{
  // ImVec4 takes channels from 0 to 1, hence the division: 155 becomes about 0.61.
  const ImVec4 color (155.0f / 255.0f, 89.0f / 255.0f, 182.0f / 255.0f, 1.0f);
  const std::wstring link = NARO_GOG_DatabaseURL (id);
  if (NARO_ImGui_MenuItemWithIcon ("GOG Database", kIconDatabase, nullptr, color, color))
    NARO_Util_OpenURI (link, L"OPEN", nullptr);
  NARO_ImGui_SetMouseCursorHand ();
  NARO_ImGui_SetHoverText (OV_WideToUTF8 (link));
}

bool app_record_gog_s::UsesPCGamingWikiCover (void) const
{
  return (NARO_RegistrySettings::GetInstance ().iPCGWCovers & (1 << (NARO_Store_GOG - 1))) != 0;
}

std::wstring app_record_gog_s::GetStoreIconName (void) const
{
  return install_dir + L"\\goggame-" + std::to_wstring (id) + L".ico";
}

// For kinds other than 0 the order is the user's own file, the PCGamingWiki cover, then the Galaxy
// cache. Here found tells only whether the user's own file exists, so it is false even when
// another cover is returned. The flag is only ever set to false, so the caller must give it a
// starting value.
std::wstring app_record_gog_s::GetArtworkFile (int kind, const std::wstring& name, bool* found, bool* flag)
{
  if (kind == 0)
  {
    const std::wstring icon = NARO_Store_ResolveArtworkFile (*this, 0, found, nullptr);
    if (icon.empty () && flag != nullptr)
      *flag = false;
    return icon.empty () ? name : icon;
  }

  std::wstring user = FindArtworkFile (kind);
  if (found != nullptr)
    *found = ! user.empty ();
  if (! user.empty ())
    return user;

  const std::wstring pcgw = GetAssetsFolder () + L"cover-pcgw.png";
  if (UsesPCGamingWikiCover () && GetFileAttributesW (pcgw.c_str ()) != INVALID_FILE_ATTRIBUTES)
    return pcgw;
  if (flag != nullptr)
    *flag = false;

  const std::wstring folder  = NARO_GOG_WebCacheFolder (NARO_GOG_GetGalaxy ().user_id, id);
  const std::wstring pattern = folder + (name.empty () ? std::wstring (NARO_GOG_CoverPattern) : name);
  // The search takes the first file that fits the pattern. cFileName is a bare name, so the folder
  // is put in front again. Without a match the folder itself comes back, not an empty string.
  WIN32_FIND_DATAW   data    = { };
  const HANDLE       find    = FindFirstFileW (pattern.c_str (), &data);
  if (find == INVALID_HANDLE_VALUE)
    return folder;
  FindClose (find);
  return folder + data.cFileName;
}
