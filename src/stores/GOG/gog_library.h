// GOG games in the library: installed products from the GOG client's registry data, the
// Galaxy client and signed-in user, the change polls and the GOG record.
//
// Index:
//   NARO_GOG_GamesKey ... / NARO_GOG_GalaxyKey ... the client's registry data (32-bit view)
//   naro_gog_galaxy_s ............................ client folder, executable, user id
//   NARO_GOG_GetInstalledAppIDs .................. the scanner (library worker)
//   NARO_GOG_ReadGalaxyUserID .................... re-reads the signed-in user
//   NARO_GOG_PollInstallChanges / PollGalaxyChanges  the library tab's change tests
//   NARO_GOG_WebCacheFolder ...................... the Galaxy client's cached covers
//   NARO_GOG_DownloadPCGWCover ................... PCGamingWiki covers (cover proxy)
//   NARO_GOG_DatabaseURL ......................... the product's database page
//   app_record_gog_s ............................. Galaxy launch, artwork, links
//
// The Galaxy state is written on the library worker (scan) and the GUI thread (user id)
// and read by artwork threads: one mutex guards it and readers take copies.
#pragma once

#include <cstdint>
#include <string>

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"  // app_list_t

inline constexpr wchar_t  NARO_GOG_GamesKey []          = L"SOFTWARE\\GOG.com\\Games\\";
inline constexpr wchar_t  NARO_GOG_GalaxyClientKey []   = L"SOFTWARE\\GOG.com\\GalaxyClient\\";
inline constexpr wchar_t  NARO_GOG_GalaxySettingsKey [] = L"SOFTWARE\\GOG.com\\Galaxy\\settings\\";
inline constexpr wchar_t  NARO_GOG_CoverPattern []      = L"*_glx_vertical_cover.webp";
inline constexpr uint32_t NARO_GOG_InstallPollMs        = 1000;
inline constexpr uint32_t NARO_GOG_GalaxyPollMs         = 5000;

struct naro_gog_galaxy_s
{
  std::wstring client_folder;
  std::wstring client_path;    // "<folder>\<clientExecutable>"
  bool         client_found = false;
  std::wstring user_id;        // "" when nobody is signed in
};
naro_gog_galaxy_s NARO_GOG_GetGalaxy (void);   // a copy
void              NARO_GOG_ResetState (void);  // forgets the Galaxy state and the polls

// Appends one record per installed GOG game (not DLCs); refreshes the Galaxy state when
// at least one was found.
void NARO_GOG_GetInstalledAppIDs (app_list_t& list);
void NARO_GOG_ReadGalaxyUserID (void);

// At most every NARO_GOG_InstallPollMs / NARO_GOG_GalaxyPollMs of the frame clock: true
// when the watched registry key changed since the last check.
bool NARO_GOG_PollInstallChanges (void);
bool NARO_GOG_PollGalaxyChanges  (void);

// "<ProgramData>\GOG.com\Galaxy\webcache\<user>\gog\<id>\"
std::wstring NARO_GOG_WebCacheFolder (const std::wstring& userId, uint32_t appId);
// "<data>\Assets\GOG\<id>\"
std::wstring NARO_GOG_GetAssetFolder (uint32_t appId);
// The PCGamingWiki cover (proxy key "gog/<id>") into "cover-pcgw.png" of the game's
// asset folder: 0 present, done or not shown; 1 no app id or no usable cover; else the
// proxy's status.
int          NARO_GOG_DownloadPCGWCover (uint32_t appId);
// The product's page on the GOG database site ("GOG Database Host" configures it).
std::wstring NARO_GOG_DatabaseURL (uint32_t appId);

struct app_record_gog_s : app_record_store_s<app_record_gog_s, NARO_Store_GOG>
{
  explicit app_record_gog_s (uint32_t app_id) : app_record_store_s (app_id) { }

  bool         SupportsInstantPlay   (void) const override { return true; }
  std::string  GetPCGamingWikiURL    (void) const override;
  bool         LaunchesInstantly     (bool ignoreInstantPlay, launch_config_s* option) override;
  void         Launch                (launch_request_s request) override;
  bool         IsInstantPlayEnabled  (void) const override;
  std::wstring GetAssetsFolder       (void) const override;
  std::wstring GetArtworkFile        (int kind, const std::wstring& name, bool* found, bool* flag) override;
  std::wstring PrepareCoverSource    (bool downloadAllowed) override;
  bool         UsesPCGamingWikiCover (void) const override;
  bool         UsesWebCover          (void) const override;
  int          LookUpWebCover        (naro_cover_request_s& request) override;
  std::wstring GetStoreIconName      (void) const override;
  bool         DeleteFallbackCover   (const std::wstring& folder) override;
  bool         IsClientMissing       (void) const override { return NARO_GOG_GetGalaxy ().user_id.empty (); }
  bool         HasProperties         (void) const override { return true; }
  void         DrawStoreLinks        (void) override;

  // "/command=runGame /gameId=<id> /path="<install>""
  std::wstring GalaxyArguments (void) const;
};
