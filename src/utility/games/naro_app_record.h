// The game record: what the launcher knows about one game (or one library entry such as
// the image viewer), its launch options, and the store template every variant derives
// through.
//
// Index:
//   steam_branch_s .................. one Steam branch with its cached display texts
//   app_record_s .................... members in declared order, nested types, the 64
//                                     virtual operations with their base behaviour
//     status_s, texture_slot_s, steam_extended_s, details_s, steam_common_s, metadata_s
//     injection_config_s ............ how the framework is injected
//     launch_config_s ............... one launch option and its cached answers
//     launch_ref_s .................. the stored reference to one launch option
//     launch_request_s / launch_command_s
//   app_record_store_s .............. the template between the base and each variant
//   app_record_steam_s .............. the Steam variant (what the library model needs)
//   Free helpers .................... MakeRelativePath, LaunchConfigsEqual, ...
//
// Records are filled on worker threads and published to the collection; after that only
// the GUI thread changes them, except the running state (collection mutex).
#pragma once

#include "utility/games/naro_env_vars.h"
#include "utility/ov_utility/naro_build_config.h"
#include "utility/ov_utility/naro_clock.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct ID3D11ShaderResourceView;
struct naro_cover_request_s;       // the artwork service's cover request
struct IPropertySection;           // a section of the game properties window
struct library_texture_s;          // a loaded artwork texture
struct library_thumbnail_params_s; // a grid thumbnail request
struct naro_running_keys_s;       // what the running-state scan files a record under

// The store variants; each derives through app_record_store_s in its store's folder.
struct app_record_steam_s;
struct app_record_gog_s;
struct app_record_custom_s;
struct app_record_pela_s;
struct app_record_epic_s;
struct app_record_xbox_s;
struct app_record_ea_s;
struct app_record_itch_s;
struct app_record_ubisoft_s;

// The framework entry is the Steam record (store 1) with NARO_FrameworkSteamAppId (a
// build constant); artwork of any record with that id lives in the data folder's "Assets\".

// The image viewer's library entry: custom store, this app id ("PELA").
constexpr uint32_t NARO_ImageViewerAppId = 0x50454C41u;

// Store ids.
enum : int32_t
{
  NARO_Store_Steam = 1, NARO_Store_GOG = 2, NARO_Store_Custom = 3, NARO_Store_Epic = 4, NARO_Store_Xbox = 5,
  NARO_Store_EA = 6, NARO_Store_itch = 7, NARO_Store_Ubisoft = 8, NARO_Store_None = 0xffff,
};

// Launch timing (frame-clock milliseconds).
constexpr uint32_t NARO_StoreLaunchHoldMs     = 7500;
constexpr uint32_t NARO_XboxLaunchHoldMs      = 3000;
constexpr uint32_t NARO_SteamPollIntervalMs   = 333;
constexpr uint32_t NARO_SteamPollBackOffMs    = 111;

// Web pages of a game.
#define NARO_PCGW_HOST  "https://www.pcgamingwiki.com"
#define NARO_SGDB_HOST  "https://www.steamgriddb.com"

// One Steam branch of a game ("appinfo.depots.branches.<name>").
struct steam_branch_s
{
  uint32_t     build_id          = 0;
  bool         password_required = false;
  int64_t      time_updated      = 0;   // seconds since 1970-01-01 UTC; 0 when unknown
  std::wstring description;
  std::string  description_utf8;        // caches, filled once and never cleared
  std::wstring update_text;
  std::string  update_text_utf8;

  std::string  getDescriptionUTF8 (void);
  std::wstring getUpdateText      (void);
  std::string  getUpdateTextUTF8  (void);
};

// One cloud-save file of a Steam game.
struct steam_save_file_s
{
  std::string root;
  std::string path;
  std::string pattern;
  std::string platforms;
  std::string recursive;
  // From the app-info cache: the platforms code (1 Windows, 2 Linux, 4 macOS, 0xFFFF all),
  // the root's folder, the rule's path and the folder they make together.
  int32_t      platforms_code = 0;
  std::wstring root_folder;
  std::wstring save_path;
  std::wstring final_folder;
  int32_t      exists         = -1;  // the final folder: -1 not checked yet, 0 missing, 1 present
};

struct app_record_s
{
  // ---- Nested types -------------------------------------------------------------------

  struct status_s
  {
    int32_t  running         = 0;  // running or a launch pending
    int32_t  installed       = 0;
    int32_t  updating        = 0;
    uint32_t pid             = 0;
    int32_t  store_running   = 0;
    int32_t  process_running = 0;
    uint32_t hold_until      = 0;  // frame clock; 0: no hold
    uint32_t next_poll       = 0;  // frame clock; Steam's running poll
  };

  // One artwork slot: a counted texture reference, the artwork service's load state and
  // the file shown.  Copies gain a count; destruction releases it.
  struct texture_slot_s
  {
    ID3D11ShaderResourceView* view = nullptr;
    float        size [2]        = { 0, 0 };
    bool         isCustom        = false;  // the loaded file is the user's own
    bool         isManaged       = false;  // the loaded file is one the launcher keeps
    // 0 none, 1 loading, 2 loaded (or nothing to load), 3 must be built, 4 building
    int32_t      state           = 0;
    int32_t      serial          = 0;      // the request's serial
    uint32_t     firstShownMs    = 0;
    uint32_t     lastDrawnMs     = 0;
    int32_t      lastDrawnFrame  = 0;
    uint32_t     retryAtMs       = 0;      // 0: no retry wait
    bool         buildFailed     = false;
    std::wstring path;
    bool         coverDownloadTried = false;  // the cover slot: a download was already tried

    texture_slot_s (void) = default;
    texture_slot_s (const texture_slot_s& o);
    texture_slot_s (texture_slot_s&& o) noexcept;
    texture_slot_s& operator= (const texture_slot_s& o);
    texture_slot_s& operator= (texture_slot_s&& o) noexcept;
    ~texture_slot_s (void);

    void reset (void);  // releases the view and clears the load state
  };

  struct steam_extended_s
  {
    int32_t     value_a = 0;
    int32_t     value_b = 0;
    std::string anticheat_module;
    int32_t     anticheat = -1;  // -1 unknown, 0 none named, 1 a module is named
    std::string text_a;
    std::string text_b;
    std::string text_c;
  };

  struct details_s
  {
    int32_t                               launch_hint     = 0;
    bool                                  has_screenshots = false;
    std::wstring                          screenshots_folder;
    std::vector<std::wstring>             save_folders;
    std::map<std::string, steam_branch_s> save_roots;
    std::string                           pcgw_url;
    std::string                           sgdb_grids_url;
    std::string                           sgdb_icons_url;
    std::string                           version_text;

    // What the injection strategy works out for the details pane.
    struct cloud_save_s
    {
      std::wstring folder;
      std::string  folder_utf8;
      std::string  label;
    };
    int32_t                                 extra_launch_options = 0;
    std::vector<cloud_save_s>               cloud_saves;
    std::multimap<int64_t, steam_branch_s>  branch_list;   // by -(build id): the newest first
    std::string                             profile_name_source;
    std::wstring                            profile_name;
    std::string                             profile_name_utf8;
  };

  struct injection_config_s
  {
    int32_t cpu             = 0;  // 1 32-bit, 2 64-bit, 0 unknown
    int32_t type            = 0;  // 1 global service, 2 local DLL, 0 unknown
    int32_t config_location = 0;  // 1 centralized, 2 localized, 0 unknown

    struct config_s
    {
      std::string  config_location_text = "Centralized";
      std::wstring config_file          = L"Orvane.ini";
      std::string  config_file_utf8     = "Orvane.ini";
      std::wstring config_folder;
      std::string  config_folder_utf8;
      std::wstring config_path;
      std::string  config_path_utf8;

      config_s (void) = default;
      config_s (const config_s&) = default;
      config_s (config_s&&) noexcept = default;
      config_s& operator= (const config_s&) = default;
      config_s& operator= (config_s&&) noexcept = default;
      ~config_s (void) = default;
    } config;

    struct dll_s
    {
      std::wstring dll_file;
      std::string  dll_file_utf8;
      std::wstring dll_version;
      std::string  dll_version_utf8;
      std::wstring dll_path;
      std::string  dll_path_utf8;

      dll_s (void) = default;
      dll_s (const dll_s&) = default;
      dll_s (dll_s&&) noexcept = default;
      dll_s& operator= (const dll_s&) = default;
      dll_s& operator= (dll_s&&) noexcept = default;
      ~dll_s (void) = default;
    } dll;

    std::string profile_name;
  };

  // The stored reference to one launch option ("DefaultLaunch").
  struct launch_ref_s
  {
    std::string Source;  // "Platform", "NARO", "User"; empty: no reference
    std::string Exe;     // relative to the install folder, or the full path; '/' separators
    std::string Args;
    std::string Desc;    // the option's own description (no fallback)

    friend bool operator== (const launch_ref_s& a, const launch_ref_s& b)
    {
      return a.Source == b.Source && a.Exe == b.Exe && a.Args == b.Args && a.Desc == b.Desc;
    }

    // The "DefaultLaunch" object of db.json, and back (an object with an unknown
    // "Source", or anything else, reads as an empty reference).
    static nlohmann::json ToJSON   (const launch_ref_s& ref);
    static launch_ref_s   FromJSON (const nlohmann::json& value);
  };

  // One launch option of a game.  A plain value: caches travel with copies.
  struct launch_config_s
  {
    int32_t               id          = 0;
    int32_t               store_index = 0;
    injection_config_s    injection;
    int32_t               type        = 0xFFFF;  // 0 default, 1-3 alternatives, 0xFFFF none
    int32_t               cpu         = 0;       // 0 any, 1 32-bit, 2 64-bit, 0xFFFF unknown
    int32_t               platforms   = 0xFFFF;  // bit 0 Windows; 0xFFFF any
    std::wstring          executable;
    std::string           executable_utf8;
    int32_t               executable_valid   = -1;
    std::wstring          executable_path;
    std::string           executable_path_utf8;
    int32_t               executable_exists  = -1;
    bool                  executable_missing = false;
    std::wstring          install_dir;
    std::string           install_dir_utf8;
    std::wstring          description;
    std::string           description_utf8;
    std::wstring          arguments;
    std::string           arguments_utf8;
    std::wstring          working_dir;
    std::string           working_dir_utf8;
    env_var_list_t        env_vars;
    std::wstring          deny_marker;
    std::wstring          admin_marker;
    std::wstring          store_executable;      // a store's own entry point (Xbox: the package's)
    std::string           application_id;        // the package application's id (Xbox)
    std::set<std::string> branches;
    std::string           branches_text;
    std::string           required_dlc;
    int32_t               valid                = -1;
    bool                  duplicate_executable = false;
    bool                  duplicate            = false;
    bool                  from_naro            = false;
    bool                  from_user            = false;
    int32_t               branch_ok            = -1;
    int32_t               blacklisted          = -1;
    int32_t               service_default      = -1;
    int32_t               elevated             = -1;
    int32_t               ignore_blacklist     = -1;

    std::wstring getExecutable            (void);
    std::string  getExecutableUTF8        (void);
    bool         isExecutableValid        (void);
    std::wstring getExecutablePath        (void) const { return executable_path; }
    std::string  getExecutablePathUTF8    (void);
    bool         isExecutablePathValid    (void);
    void         resetValidity            (void);
    std::wstring getExecutableFolder      (void) const;
    std::wstring getDescription           (void);
    std::string  getDescriptionUTF8       (void);
    std::wstring getArguments             (void) const { return arguments; }
    std::string  getArgumentsUTF8         (void);
    std::wstring getWorkingDirectory      (void) const;
    std::string  getWorkingDirectoryUTF8  (void);
    std::wstring getDenyMarkerPath        (void);
    std::wstring getAdminMarkerPath       (void);
    std::wstring getBehaviorPath          (void);
    bool         hasAntiCheat             (void) const;
    void         refreshBlacklistState    (void);
    bool         needsDetectionNotice     (void);
    bool         isEffectivelyDisabled    (void);
    bool         setBlacklisted           (bool disable);
    bool         isElevated               (bool force);
    bool         setElevated              (bool elevate);
    bool         isIgnoringBlacklist      (bool force);
    bool         setIgnoreBlacklist       (bool ignore);

    bool         isMadeByLauncherOrUser   (void) const { return from_naro || from_user; }

  private:
    std::wstring _MarkerPath (const wchar_t* stem, std::wstring& cache);
  };

  using launch_config_map_t = std::map<int32_t, launch_config_s>;

  struct launch_request_s
  {
    launch_config_s* config          = nullptr;
    bool             instant         = false;
    bool             with_service    = false;
    bool             local_injection = false;
    uint32_t         tick            = 0;
  };

  struct launch_command_s
  {
    std::wstring arguments;
    bool         uses_command_template = false;
    uint32_t     steam_app_id          = 0;
    std::wstring steam_app_id_text;
    std::string  steam_options;
    std::wstring command_line;
  };

  struct steam_common_s
  {
    uint32_t    app_id_copy = 0;
    int32_t     cpu_arch    = 0xffff;
    int32_t     app_type    = 0;
    std::string icon_hash;
    std::string library_capsule;
  };

  struct metadata_s
  {
    std::string  Name;
    int32_t      CPU         = 0;
    uint64_t     CPUCached   = 0;
    int32_t      InstantPlay = 0;
    int32_t      Uses        = 0;
    std::string  Used;
    std::string  used_text;
    std::string  Category;
    int32_t      Hidden      = -1;
    int32_t      Pin         = -1;
    launch_ref_s DefaultLaunch;
  };

  // ---- Members, in declared order -----------------------------------------------------

  status_s                                 status;
  status_s                                 status_scan;
  std::string                              name_upper;
  std::string                              sort_key;
  std::string                              title_raw;
  std::string                              title_clean;
  std::string                              name;
  std::string                              search_alias;
  uint64_t                                 sort_skip = 0;
  texture_slot_s                           icon;
  texture_slot_s                           cover;
  texture_slot_s                           thumbnail;
  steam_extended_s                         steam_extended;
  details_s                                details;
  std::wstring                             profile_folder;
  std::string                              profile_folder_utf8;
  std::set<std::string>                    profile_names;
  injection_config_s                       injection;
  std::map<std::string, steam_branch_s>    steam_branches;
  std::map<int32_t, steam_save_file_s>     steam_save_files;
  launch_config_map_t                      launch_configs;
  launch_config_map_t                      launch_configs_pending;
  steam_common_s                           steam_common;
  uint32_t                                 id                = 0;
  bool                                     store_data_loaded = false;
  bool                                     busy              = false;
  bool                                     filtered_out      = false;
  bool                                     show_cloud_saves  = true;
  std::wstring                             install_dir;
  int32_t                                  store = NARO_Store_None;
  std::string                              store_name;
  std::string                              imgui_id;
  std::string                              imgui_selectable_id;
  metadata_s                               metadata;

  // ---- Construction ------------------------------------------------------------------

  explicit app_record_s (uint32_t app_id);
  app_record_s (const app_record_s&)            = default;
  app_record_s (app_record_s&&) noexcept        = default;
  app_record_s& operator= (const app_record_s&) = default;
  app_record_s& operator= (app_record_s&&)      = default;

  // An update or installation is in progress and the store does not allow a launch then.
  bool IsBlockedByUpdate (void) const { return status.updating != 0 && ! IsUpdating (); }

  bool IsFrameworkEntry (void) const { return store == NARO_Store_Steam && id == NARO_FrameworkSteamAppId; }
  // Hidden by the user (Hidden 1), or left to the store (-1) and hidden there.
  bool IsHidden (void) const { return metadata.Hidden == 1 || (metadata.Hidden == -1 && GetStoreHidden () == 1); }

  // ---- Virtual operations, in slot order ----------------------------------------------

  virtual ~app_record_s (void) = default;
  virtual std::unique_ptr<app_record_s> Clone (void) const;
  virtual app_record_s&        CopyFrom                (const app_record_s& other);
  virtual bool                 SupportsInstantPlay     (void) const { return false; }
  virtual std::string          GetIDString             (void) const;
  virtual std::string          GetPCGamingWikiURL      (void) const;
  virtual std::string          GetSteamGridDBURL       (bool icons) const;
  virtual void                 PollRunningState        (uint32_t /*now*/) { }
  virtual launch_config_map_t* GetLaunchConfigs        (void) { return &launch_configs; }
  virtual bool                 RequiresExecutable      (void) const { return true; }
  virtual void                 EnsureWhitelisted       (launch_config_s* option);
  virtual bool                 LaunchesInstantly       (bool store_launch, launch_config_s* option);
  virtual bool                 IsPlatformDefault       (const launch_config_s* option) const;
  virtual void                 Launch                  (launch_request_s request);
  virtual uint32_t             GetSteamAppID           (void) const { return 0; }
  virtual std::string          GetSteamLaunchOptions   (uint32_t /*app_id*/) const { return std::string (); }
  virtual std::wstring         GetIconSource           (const launch_config_s* option) const;
  virtual bool                 IsInstantPlayEnabled    (void) const { return false; }
  virtual void                 AddPropertySections     (std::vector<std::unique_ptr<IPropertySection>>& /*sections*/) { }
  virtual std::wstring         GetAssetsFolder         (void) const { return std::wstring (); }
  virtual bool                 IsCustom                (void) const { return false; }
  virtual std::string          GetStoredSteamLaunchOptions (void) const { return std::string (); }
  virtual bool                 IsExemptFromLocalUpdate (void) const { return false; }
  virtual bool                 OffersModInstall        (void) const { return false; }
  virtual std::wstring         GetArtworkFile          (int kind, const std::wstring& name, bool* found, bool* flag);
  // The store's cover file (worker threads).  downloadAllowed is the cover worker's once-per-load
  // permission for a PCGamingWiki download; a store without that step has its own lookups, held
  // back by their recorded misses, and takes no notice of it.
  virtual std::wstring         PrepareCoverSource      (bool /*downloadAllowed*/) { return std::wstring (); }
  virtual bool                 UsesPCGamingWikiCover   (void) const { return false; }
  virtual bool                 UsesWebCover            (void) const { return false; }
  virtual int                  LookUpWebCover          (naro_cover_request_s& request);
  virtual std::wstring         GetStoreIconName        (void) const { return L"icon"; }
  virtual bool                 HasStoreIcon            (void) const { return true; }
  virtual bool                 IsRegularEntry          (void) const { return ! IsFrameworkEntry (); }
  virtual bool                 DeleteFallbackCover     (const std::wstring& /*folder*/) { return false; }
  virtual bool                 IsClientMissing         (void) const { return false; }
  virtual std::string          GetTitle                (void) const { return title_raw; }
  virtual bool                 HasProperties           (void) const { return false; }
  virtual std::string          GetLaunchWarning        (void) const { return std::string (); }
  virtual bool                 IsUpdating              (void) const { return false; }
  virtual std::wstring         GetLaunchCommandLine    (void);
  virtual std::wstring         GetExecutablePath       (void);
  virtual std::vector<std::pair<std::string, std::string>> GetDetailsRows (void) const { return { }; }
  virtual void                 DrawStoreMenu           (void) { }
  virtual void                 DrawStoreLinks          (void) { }
  virtual void                 DrawStoreDetails        (void) { }
  virtual void                 DrawStoreDataSection    (const launch_config_s* /*option*/) { }
  virtual void                 DrawContextMenuExtras   (void) { }
  virtual void                 RefreshStoreState       (int /*reason*/) { }
  virtual std::string          GetStoreTitle           (void) const { return std::string (); }
  virtual bool                 ChecksInstallFolder     (void) const { return true; }
  virtual void                 RefreshStoreData        (void) { }
  virtual void                 ResolveStoreDetails     (void) { }
  virtual std::string          GetStoreItemID          (void) const { return std::string (); }
  virtual std::vector<std::wstring> GetExtraProfilePaths (void) const { return { }; }
  virtual std::wstring         GetInstallPath          (void) const { return install_dir; }
  virtual bool                 Equals                  (const app_record_s& other) const;
  virtual const launch_config_map_t* GetLaunchConfigsForEquality (void) const { return &launch_configs; }
  virtual void                 LoadStoreData           (void) { }
  virtual int                  GetStoreFavorite        (void) const { return 0; }
  virtual int                  GetStoreHidden          (void) const { return 0; }
  virtual bool                 HasValidExecutable      (void) { return true; }
  virtual int                  OwnsExecutablePath      (const wchar_t* file_name, const wchar_t* path, uint32_t length);
  // The keys the running-state scan's index files this record under: every process that
  // OwnsExecutablePath would claim must match one (naro_running_index.h).  A type that
  // changes OwnsExecutablePath changes this with it.
  virtual void                 RunningScanKeys         (naro_running_keys_s& keys) const;
  virtual bool                 KeepsRunningState       (void) const { return false; }
  virtual bool                 UsesClientRunningState  (void) const { return false; }
  virtual bool                 NeedsStoreData          (void) const { return false; }

  // ---- Artwork, launch references (non-virtual) ---------------------------------------

  std::wstring     GetAssetsPath          (void) const;
  std::wstring     FindArtworkFile        (int kind) const;
  std::wstring     ChooseCoverFile        (void) const;
  // Worker threads: chooses the cover (a web cover is looked up first when the record uses
  // one and has none of the user's) and loads it; true when texture holds a new view.
  bool             PrepareCover           (bool downloadAllowed, library_texture_s& texture,
                                           const library_thumbnail_params_s* params);
  std::string      GetExecutableReference (const launch_config_s& option) const;
  launch_ref_s     MakeLaunchRef          (const launch_config_s& option) const;
  launch_config_s* FindLaunchConfig       (const launch_ref_s& ref);
  launch_config_s* GetDefaultLaunchConfig (void);
  bool             HasLaunchConfigForPath (const wchar_t* path, uint32_t length) const;

  // ---- Launching (non-virtual) -------------------------------------------------------

  launch_command_s GetLaunchCommand (launch_config_s* option, bool for_launch);
  void             LaunchInstant    (launch_request_s request);
};

// The template between app_record_s and a store variant: fixes the store id and gives
// the variant's own Clone and CopyFrom.
template <typename Variant, int32_t StoreId>
struct app_record_store_s : app_record_s
{
  static constexpr int32_t kStoreId = StoreId;

  explicit app_record_store_s (uint32_t app_id) : app_record_s (app_id) { store = StoreId; }
  ~app_record_store_s (void) override = default;

  std::unique_ptr<app_record_s> Clone (void) const override
  {
    return std::make_unique<Variant> (static_cast<const Variant&> (*this));
  }

  app_record_s& CopyFrom (const app_record_s& other) override
  {
    if (const Variant* v = dynamic_cast<const Variant*> (&other))
      static_cast<Variant&> (*this) = *v;
    else
      app_record_s::operator= (other);
    return *this;
  }
};

// The Steam variant.  Its own data is filled by the Steam library (src/stores/Steam):
// the manifest by the scanner, the launch options, hidden and favourite marks by the
// user-configuration preloads; the store operations that read them live there too.
struct app_record_steam_s : app_record_store_s<app_record_steam_s, NARO_Store_Steam>
{
  std::string              launch_options;        // the current Steam user's launch options
  int32_t                  hidden   = 0;          // 1: hidden in the Steam client
  int32_t                  favorite = 0;          // 1: among the client's favourites
  std::vector<std::string> tags;
  std::wstring             appdetails_url;        // store addresses, kept once built
  std::string              appdetails_url_utf8;
  std::wstring             getitems_url;
  std::string              getitems_url_utf8;
  std::wstring             players_url;
  std::string              players_url_utf8;
  std::string              manifest_text;         // the manifest's text, or "<InvalidData>"
  std::wstring             manifest_path;         // its full path, or "<InvalidPath>"
  std::string              branch = "public";     // the active branch

  explicit app_record_steam_s (uint32_t app_id);

  bool                       SupportsInstantPlay         (void) const override { return true; }
  std::string                GetPCGamingWikiURL          (void) const override;
  std::string                GetSteamGridDBURL           (bool icons) const override;
  void                       PollRunningState            (uint32_t now) override;
  launch_config_map_t*       GetLaunchConfigs            (void) override { return &launch_configs_pending; }
  bool                       RequiresExecutable          (void) const override { return false; }
  void                       EnsureWhitelisted           (launch_config_s*) override { }
  uint32_t                   GetSteamAppID               (void) const override { return id; }
  std::string                GetSteamLaunchOptions       (uint32_t app_id) const override;
  std::string                GetStoredSteamLaunchOptions (void) const override { return launch_options; }
  bool                       IsExemptFromLocalUpdate     (void) const override;
  bool                       OffersModInstall            (void) const override;
  const launch_config_map_t* GetLaunchConfigsForEquality (void) const override { return &launch_configs_pending; }
  bool                       NeedsStoreData              (void) const override;
  int                        GetStoreFavorite            (void) const override { return favorite; }
  int                        GetStoreHidden              (void) const override { return hidden; }
  bool                       Equals                      (const app_record_s& other) const override;

  // Store operations over the Steam library (src/stores/Steam/steam_app_record.cpp).
  void                       RefreshStoreState           (int reason) override;
  std::string                GetStoreTitle               (void) const override;
  void                       RefreshStoreData            (void) override;
  void                       ResolveStoreDetails         (void) override;
  void                       LoadStoreData               (void) override;
  bool                       HasStoreIcon                (void) const override;
  std::wstring               GetStoreIconName            (void) const override;
  std::wstring               GetIconSource               (const launch_config_s* option) const override;
  std::wstring               GetAssetsFolder             (void) const override;
  bool                       IsInstantPlayEnabled        (void) const override;
  bool                       HasProperties               (void) const override;
  std::wstring               GetLaunchCommandLine        (void) override;
  std::vector<std::pair<std::string, std::string>> GetDetailsRows (void) const override;
  bool                       HasValidExecutable          (void) override;
  int                        OwnsExecutablePath          (const wchar_t* file_name, const wchar_t* path, uint32_t length) override;
  bool                       KeepsRunningState           (void) const override;
  bool                       UsesClientRunningState      (void) const override;
  bool                       UsesPCGamingWikiCover       (void) const override;
  bool                       UsesWebCover                (void) const override;
  int                        LookUpWebCover              (naro_cover_request_s& request) override;
  std::string                GetTitle                    (void) const override;
  std::wstring               GetInstallPath              (void) const override;
  void                       Launch                      (launch_request_s request) override;
  bool                       LaunchesInstantly           (bool store_launch, launch_config_s* option) override;

  // Artwork over the client's caches and the store (src/stores/Steam/steam_app_artwork.cpp).
  std::wstring               GetArtworkFile              (int kind, const std::wstring& name, bool* found, bool* storeCover) override;
  std::wstring               PrepareCoverSource          (bool downloadAllowed) override;
  bool                       DeleteFallbackCover         (const std::wstring& folder) override;

  // Menu entries (src/stores/Steam/steam_app_menus.cpp); GUI thread, inside an open menu.
  void                       DrawStoreDetails            (void) override;
  void                       DrawStoreLinks              (void) override;
  void                       DrawStoreMenu               (void) override;
  void                       DrawStoreDataSection        (const launch_config_s* option) override;
};

// ---- The Steam running poll ---------------------------------------------------------

// What the poll needs of the Steam integration and the registry; tests put fakes here.
struct naro_steam_poll_ops_s
{
  bool (*feature_enabled) (void);                  // the Steam client runs
  int  (*test_watch)      (void);                  // -1 no watch, 0 not fired, 1 fired (and re-armed)
  bool (*read_state)      (app_record_s* record);  // fills the record's state; true when read
};
void NARO_SteamPoll_SetOps (const naro_steam_poll_ops_s& ops);
void NARO_SteamPoll_Reset  (void);           // forgets the test and change times

// The poll's watch: a change notification on the client's per-app registry key.  The key
// is opened once; an event that cannot be armed is closed at once, the failure logged, and
// arming is tried again at the next test.  GUI thread.
struct naro_steam_watch_ops_s
{
  LSTATUS (*open_key)     (HKEY* key);
  HANDLE  (*create_event) (void);
  LSTATUS (*notify)       (HKEY key, HANDLE event);
};
const naro_steam_watch_ops_s& NARO_SteamAppsWatch_SystemOps (void);

class NARO_SteamAppsWatch
{
public:
  explicit NARO_SteamAppsWatch (const naro_steam_watch_ops_s& ops);
  ~NARO_SteamAppsWatch (void);
  NARO_SteamAppsWatch (const NARO_SteamAppsWatch&) = delete;
  NARO_SteamAppsWatch& operator= (const NARO_SteamAppsWatch&) = delete;

  // -1 no watch (no key, or arming failed), 0 not fired, 1 fired (re-armed), or armed
  // again after a failure (a change may have gone unseen).
  int    Test  (void);
  HANDLE Event (void) const { return m_event; }   // null while unarmed

private:
  bool _Arm        (void);
  void _Failed     (const char* what, LSTATUS status);
  void _CloseEvent (void);

  naro_steam_watch_ops_s m_ops;
  HKEY   m_key       = nullptr;
  HANDLE m_event     = nullptr;
  bool   m_opened    = false;
  bool   m_armedOnce = false;
  bool   m_failing   = false;
};


// ---- Free helpers ---------------------------------------------------------------------

// The web pages of a game: PCGamingWiki's search by title, its page by Steam app id and
// by GOG product id; SteamGridDB's search by title and its pages by Steam app id.
std::string NARO_PCGamingWikiSearchURL (const std::string& title);
std::string NARO_PCGamingWikiSteamURL  (uint32_t app_id);
std::string NARO_PCGamingWikiGOGURL    (uint32_t product_id);
std::string NARO_SteamGridDBSearchURL  (const std::string& title, bool icons);
std::string NARO_SteamGridDBSteamURL   (uint32_t app_id, bool icons);

std::wstring MakeRelativePath   (const std::wstring& folder, const std::wstring& path);
bool         LaunchConfigsEqual (const app_record_s::launch_config_map_t& a, const app_record_s::launch_config_map_t& b);

// What every store variant's own Launch records, under the collection mutex: the game
// counts as running and launching until tick + hold_ms (NARO_StoreLaunchHoldMs, Xbox
// NARO_XboxLaunchHoldMs).  A hold never ends up as 0, which would mean "no hold".
void NARO_App_MarkStoreLaunch (app_record_s& record, uint32_t tick, uint32_t hold_ms);

bool NARO_App_IsImageViewerEntry (const app_record_s* record);
bool NARO_App_IsNull             (const std::shared_ptr<app_record_s>& record);

// The frame clock, set once per UI frame by the platform layer (milliseconds).
uint32_t NARO_FrameClock32 (void);
