// The Xbox scanner: the package repository, the package manifests, the name cache and
// the change poll (see the header).
#include "xbox_library.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cwctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "stores/store_util.h"
#include "utility/games/naro_library_files.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_exe_icons.h"
#include "utility/ov_utility/naro_hash.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_watch.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // The 64-bit view is named explicitly because a 32-bit process would otherwise be redirected to
  // its own registry view.
  constexpr REGSAM kRepositoryAccess = KEY_READ | KEY_WOW64_64KEY;

  // ---- Platform ---------------------------------------------------------------------------

  using family_name_pfn = LONG (WINAPI *) (PCWSTR, UINT32*, PWSTR);

  HRESULT _SystemResolve (const wchar_t* source, wchar_t* out, UINT chars)
  {
    return SHLoadIndirectString (source, out, chars, nullptr);
  }

  family_name_pfn _SystemFamilyNameFunction (void)
  {
    static std::once_flag  once;
    static family_name_pfn fn = nullptr;
    // The lookup runs once, even with several threads calling. The library is never freed, which
    // keeps the function pointer valid for the life of the process.
    std::call_once (once, [] {
      // Looked up at run time, so the program still starts on a Windows without this function; the
      // pointer then stays null and _SystemFamilyName reports ERROR_NOT_SUPPORTED.
      if (HMODULE kernel = LoadLibraryExW (L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        fn = reinterpret_cast<family_name_pfn> (reinterpret_cast<void*> (GetProcAddress (kernel, "PackageFamilyNameFromFullName")));
    });
    return fn;
  }

  LONG _SystemFamilyName (const wchar_t* fullName, UINT32* length, wchar_t* out)
  {
    const family_name_pfn fn = _SystemFamilyNameFunction ();
    return fn != nullptr ? fn (fullName, length, out) : ERROR_NOT_SUPPORTED;
  }

  struct platform_state_s
  {
    std::mutex           lock;
    // Starts with the system functions and can be replaced through NARO_Xbox_SetPlatform. The lock
    // covers the pair, so a reader never gets one old and one new pointer.
    naro_xbox_platform_s calls { _SystemResolve, _SystemFamilyName };
  };
  platform_state_s& _Platform (void)
  {
    static platform_state_s state;
    return state;
  }
  naro_xbox_platform_s _Calls (void)
  {
    platform_state_s& p = _Platform ();
    std::lock_guard<std::mutex> lock (p.lock);
    // A copy is handed out, so the functions are called after the lock is released and a slow one
    // does not block NARO_Xbox_SetPlatform.
    return p.calls;
  }

  // ---- Name cache ---------------------------------------------------------------------------

  struct name_cache_s
  {
    std::mutex                                    lock;
    // Maps the key built in NARO_Xbox_LoadMSResource to the resolved text, or to the reference
    // itself when resolving failed.
    std::unordered_map<std::wstring, std::string> names;
    // Keys asked for since the current scan began. Pruning removes the names that are not in here.
    std::set<std::wstring>                        used;
    // True while names holds an entry that has not been written to the cache file.
    bool                                          changed = false;
    bool                                          loaded  = false;
  };
  name_cache_s& _Names (void)
  {
    static name_cache_s cache;
    return cache;
  }

  // The standard COM text of a result: the system's description, else the dispatch or
  // unknown-error forms.
  std::wstring _ErrorText (HRESULT hr)
  {
    wchar_t* text = nullptr;
    // The system allocates the buffer, hence the LocalFree below. Inserts are ignored because no
    // arguments are passed for the placeholders a message may contain.
    const DWORD n = FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD> (hr), MAKELANGID (LANG_NEUTRAL, SUBLANG_DEFAULT),
                                    reinterpret_cast<LPWSTR> (&text), 0, nullptr);
    std::wstring out;
    if (n != 0 && text != nullptr)
    {
      out.assign (text, n);
      // System messages end in a line break, which would split the log line.
      while (! out.empty () && (out.back () == L'\n' || out.back () == L'\r'))
        out.pop_back ();
    }
    if (text != nullptr)
      LocalFree (text);
    if (! out.empty ())
      return out;
    const uint32_t code = static_cast<uint32_t> (hr);
    // This range is reported as an offset from its start: 0x80040201 becomes "IDispatch error #1".
    // Codes outside it are printed in hexadecimal.
    if (code >= 0x80040200u && code <= 0x8004FFFFu)
      return OV_FormatStringW (L"IDispatch error #%d", static_cast<int> (code - 0x80040200u));
    return OV_FormatStringW (L"Unknown error 0x%0lX", static_cast<unsigned long> (code));
  }

  // ---- Files ------------------------------------------------------------------------------

  bool _Exists (const std::wstring& path)
  {
    // True for folders as well as files; callers use it for both.
    return ! path.empty () && GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES;
  }

  void _MakeFolders (const std::wstring& folder)
  {
    std::error_code ec;
    std::filesystem::create_directories (std::filesystem::path (folder), ec);
  }

  std::wstring _Normal (const std::wstring& path)
  {
    return NARO_Store_NormalizePath (path, false);
  }

  // A REG_SZ value read into a buffer of NARO_Xbox_RegistryChars characters.
  bool _ReadValue (HKEY key, const wchar_t* name, std::wstring& out)
  {
    wchar_t buffer [NARO_Xbox_RegistryChars] = { };
    DWORD   bytes = sizeof (buffer);
    // RegGetValueW accepts only a string here and ensures its terminator, so the buffer can be
    // assigned directly. A longer value or another type fails, and out keeps its old content.
    if (RegGetValueW (key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
      return false;
    out = buffer;
    return true;
  }

  // The subkey names of key, from the last index down.
  std::vector<std::wstring> _SubkeysLastFirst (HKEY key)
  {
    std::vector<std::wstring> names;
    const std::vector<naro_store_subkey_s> subkeys = NARO_Store_EnumSubkeys (key);
    // The reverse order carries through both levels of the repository scan and so decides the
    // order in which games are appended.
    for (auto it = subkeys.rbegin (); it != subkeys.rend (); ++it)
      names.push_back (it->name);
    return names;
  }

  // ".GamingRoot" (a 9-byte format on any drive's root, written by anyone).
  bool _ReadGamingRoot (const std::wstring& path, std::string& out)
  {
    return NARO_Library_ReadFileBytes (path, out, NARO_ReadCap_GamingRoot);
  }

  // ---- One package ------------------------------------------------------------------------

  struct asset_state_s
  {
    std::wstring folder;
    bool         png = false, ico = false, fallback = false;
    // _CopyArtwork runs for each application and uses this to stop early once all three files are
    // there.
    bool anyMissing (void) const { return ! png || ! ico || ! fallback; }
  };

  struct scan_s
  {
    // Lives for one scan, so several packages on a drive share one read of its file, while the
    // next scan reads it anew.
    std::map<wchar_t, std::wstring> gaming_roots;   // drive letter -> games folder

    std::wstring gamesFolderOf (const std::wstring& installFolder)
    {
      // Only paths with a drive letter have a root to look in; a network share gives an empty
      // result here.
      if (installFolder.size () < 3 || installFolder [1] != L':')
        return std::wstring ();
      // Upper case makes c: and C: share one entry.
      const wchar_t drive = static_cast<wchar_t> (towupper (installFolder [0]));
      if (const auto it = gaming_roots.find (drive); it != gaming_roots.end ())
        return it->second;
      const std::wstring root = installFolder.substr (0, 3);
      std::string bytes;
      if (! _Exists (root + L".GamingRoot") || ! _ReadGamingRoot (root + L".GamingRoot", bytes))
        return std::wstring ();
      const std::wstring folder = NARO_Xbox_ParseGamingRoot (root, bytes.data (), bytes.size ());
      // A folder is remembered after a successful read, even when parsing gave empty text, so that
      // drive's file is not read again in this scan.
      gaming_roots.emplace (drive, folder);
      return folder;
    }
  };

  std::string _Attr (const pugi::xml_node& node, const char* name)
  {
    return node.attribute (name).value ();
  }

  // A manifest's file name inside the package; one that points elsewhere is ignored (logged).
  std::wstring _ManifestFile (const app_record_xbox_s& record, const std::string& relative)
  {
    // Logs whenever the path is refused, an empty name included, so most callers test for an empty
    // attribute first.
    const std::wstring path = NARO_Xbox_PackageFilePath (record.install_dir, relative);
    if (path.empty ())
      LOG_WARNING << "[Xbox] Ignoring \"" << relative << "\" of " << record.xbox.package_full_name
                  << ": it names no file inside the package.";
    return path;
  }

  // Step 3 of one application: the matching Executable entries of MicrosoftGame.config.
  void _ApplyGameConfig (app_record_xbox_s& record, app_record_s::launch_config_s& option, const std::wstring (&names) [3])
  {
    const std::wstring path = record.install_dir + L"\\MicrosoftGame.config";
    pugi::xml_document doc;
    // Without a readable config the option is left as it was, and the caller falls back to the
    // executable named in the manifest.
    if (! doc.load_file (path.c_str ()))
    {
      LOG_ERROR << L"Failed to load MicrosoftGame config at: " << path;
      return;
    }
    const pugi::xml_node game = doc.document_element ();
    record.xbox.store_id = game.child ("StoreId").child_value ();

    const pugi::xml_node list  = game.child ("ExecutableList");
    // Counted first because a single entry applies to the application whatever its Id says, while
    // with several only those with a matching Id do.
    size_t               count = 0;
    for (pugi::xml_node e = list.child ("Executable"); e; e = e.next_sibling ("Executable"))
      ++count;
    for (pugi::xml_node e = list.child ("Executable"); e; e = e.next_sibling ("Executable"))
    {
      if (count != 1 && _Attr (e, "Id") != option.application_id)
        continue;
      std::wstring exe = OV_UTF8ToWide (_Attr (e, "Name"));
      // An entry pointing outside the package is skipped whole, its override name included. The
      // call inside the branch is there for the log message.
      if (! exe.empty () && NARO_Xbox_PackageFilePath (record.install_dir, _Attr (e, "Name")).empty ())
      {
        _ManifestFile (record, _Attr (e, "Name"));
        continue;
      }
      // A name with a folder is split: bin\Game.exe sets the path to bin\Game.exe under the
      // install folder and leaves Game.exe as the executable. A bare Game.exe leaves the path
      // empty, and _ReadPackage builds it later.
      if (const size_t slash = exe.rfind (L'\\'); slash != std::wstring::npos)
      {
        option.executable_path = NARO_Xbox_PackageFilePath (record.install_dir, _Attr (e, "Name"));
        exe                    = exe.substr (slash + 1);
      }
      option.executable = exe;

      const std::string override_name = _Attr (e, "OverrideDisplayName");
      // Without an override, the description taken from the manifest stands.
      if (override_name.empty ())
        continue;
      std::string chosen = NARO_Xbox_LoadMSResource (override_name, names [0], names [1], names [2]);
      if (! NARO_Xbox_IsResolvedName (chosen))
      {
        const std::string shell = NARO_Xbox_LoadMSResource (_Attr (game.child ("ShellVisuals"), "DefaultDisplayName"),
                                                            names [0], names [1], names [2]);
        // The order is the override, then the config's default display name, then the description
        // already set. An unresolved reference is therefore never chosen here.
        chosen = NARO_Xbox_IsResolvedName (shell) ? shell : OV_WideToUTF8 (option.description);
        LOG_VERBOSE << "Could not resolve the override display name " << override_name << ", using: " << chosen;
      }
      option.description = OV_UTF8ToWide (chosen);
      LOG_VERBOSE << "Found override display name: " << chosen;
    }
  }

  // Step 7 of one application: the logo and splash image in the asset folder.
  void _CopyArtwork (app_record_xbox_s& record, asset_state_s& assets, const pugi::xml_node& visuals)
  {
    if (! assets.anyMissing ())
      return;
    _MakeFolders (assets.folder);
    const std::string logo = _Attr (visuals, "Square44x44Logo");
    // The first application with a usable logo sets the path, and later applications keep it.
    if (record.xbox.logo_path.empty () && ! logo.empty ())
      record.xbox.logo_path = _ManifestFile (record, logo);
    const std::wstring png = assets.folder + L"icon-original.png";
    // A failed copy leaves the flag false, so the next application tries again.
    if (! assets.png && ! record.xbox.logo_path.empty ())
      assets.png = CopyFileW (record.xbox.logo_path.c_str (), png.c_str (), FALSE) != FALSE;
    // The icon is made from the copied image, so this has to follow the copy. It also runs when
    // the image was already there and only the icon is missing.
    if (! assets.ico && assets.png)
      assets.ico = NARO_Util_SaveImageAsICO (png.c_str (), (assets.folder + L"icon-original.ico").c_str ());
    const std::string  splash     = _Attr (visuals.child ("uap:SplashScreen"), "Image");
    const std::wstring splashPath = splash.empty () ? std::wstring () : _ManifestFile (record, splash);
    if (! assets.fallback && ! splashPath.empty ())
      assets.fallback = CopyFileW (splashPath.c_str (), (assets.folder + L"cover-fallback.png").c_str (), FALSE) != FALSE;
  }

  // One repository entry: the record, or nothing.
  std::shared_ptr<app_record_xbox_s> _ReadPackage (scan_s& scan, const std::wstring& fullName, const std::wstring& root)
  {
    auto record = std::make_shared<app_record_xbox_s> ();
    record->store_name       = "Xbox";
    record->status.installed = 1;
    // Null comes back whenever the package cannot be listed: no usable root, an unreadable
    // manifest, an invalid name or no launch option. The scan then goes on with the next entry.
    const std::wstring folder = NARO_Xbox_InstallFolderFromRoot (root);
    if (folder.empty ())
    {
      LOG_WARNING << L"[Xbox] Skipping the package " << fullName << L": its root \"" << root << L"\" names no install folder.";
      return nullptr;
    }
    record->install_dir = _Normal (folder);
    // Taken before install_dir may move to the Content folder below, so this field keeps the
    // folder from the repository.
    record->xbox.app_directory = record->install_dir;
    const std::wstring pf = NARO_Xbox_WindowsAppsFolder () + fullName;
    // Set only when the package really has a folder under WindowsApps; otherwise the field stays
    // empty.
    if (_Exists (pf))
      record->xbox.pf_directory = pf;
    record->xbox.package_full_name = OV_WideToUTF8 (fullName);
    const std::wstring family = NARO_Xbox_FamilyNameOf (fullName);
    record->xbox.package_family_name = OV_WideToUTF8 (family);

    const std::wstring manifestPath = record->install_dir + L"\\appxmanifest.xml";
    // The manifest is loaded from the repository's folder, before install_dir may change. The
    // nodes read below point into this document, so it has to outlive them.
    pugi::xml_document manifest;
    if (! manifest.load_file (manifestPath.c_str ()))
    {
      LOG_ERROR << L"Failed to load AppX manifest at: " << manifestPath;
      return nullptr;
    }
    const std::wstring  gamesFolder = scan.gamesFolderOf (record->install_dir);
    const pugi::xml_node package    = manifest.document_element ();
    const pugi::xml_node identity   = package.child ("Identity");

    const std::string packageName = _Attr (identity, "Name");
    if (! NARO_Xbox_IsValidPackageName (packageName))
    {
      LOG_WARNING << "[Xbox] Skipping the package " << record->xbox.package_full_name << ": its name \"" << packageName
                  << "\" is no package name.";
      return nullptr;
    }
    record->xbox.package_name = packageName;
    // Computed after the name check, so an id is only made from an accepted name.
    record->id                = NARO_Xbox_AppID (packageName);

    // The order matches the last three parameters of NARO_Xbox_LoadMSResource: package name, full
    // name, family name.
    const std::wstring names [3] = { OV_UTF8ToWide (packageName), fullName, family };
    record->title_raw = NARO_Xbox_LoadMSResource (package.child ("Properties").child ("DisplayName").child_value (),
                                                  names [0], names [1], names [2]);
    record->name      = record->title_raw;
    // The folder is looked up by the title from Properties, so this comes before the first
    // application may replace the title. With the games folder C:\Games and the title My Game, it
    // tests C:\Games\My Game\Content.
    if (! gamesFolder.empty ())
    {
      const std::wstring content = OV_FormatStringW (L"%ws\\%ws\\Content", gamesFolder.c_str (),
                                                     OV_UTF8ToWide (NARO_Util_ReplaceInvalidFilenameCharsA (record->title_raw)).c_str ());
      // From here on the executables, artwork and game config are looked for in the Content
      // folder.
      if (_Exists (content))
        record->install_dir = _Normal (content);
    }
    record->injection.cpu  = _Attr (identity, "ProcessorArchitecture") == "x64" ? 2 : 1;
    record->injection.type = 1;

    // The files are checked once before the loop, so artwork that an earlier scan stored is not
    // copied again.
    asset_state_s assets;
    assets.folder   = record->GetAssetsFolder ();
    assets.png      = _Exists (assets.folder + L"icon-original.png");
    assets.ico      = _Exists (assets.folder + L"icon-original.ico");
    assets.fallback = _Exists (assets.folder + L"cover-fallback.png");

    int32_t j = 0;
    // The counter is in the loop header, so it advances for a skipped application too. Ids follow
    // the position in the manifest and can have gaps.
    for (pugi::xml_node app = package.child ("Applications").child ("Application"); app; app = app.next_sibling ("Application"), ++j)
    {
      app_record_s::launch_config_s option;
      option.id             = j;
      option.valid          = 1;
      option.application_id = _Attr (app, "Id");

      const pugi::xml_node visuals     = app.child ("uap:VisualElements");
      const std::string    displayName = _Attr (visuals, "DisplayName");
      if (! displayName.empty ())
      {
        std::string description = NARO_Xbox_LoadMSResource (displayName, names [0], names [1], names [2]);
        // A reference that could not be resolved gives way to the package title, provided that one
        // is readable.
        if (! NARO_Xbox_IsResolvedName (description) && NARO_Xbox_IsResolvedName (record->title_raw))
          description = record->title_raw;
        option.description = OV_UTF8ToWide (description);
      }

      // Runs before the manifest's executable is applied, so the values from the game config take
      // precedence and the manifest fills only what is still empty.
      _ApplyGameConfig (*record, option, names);

      const std::string executable = _Attr (app, "Executable");
      // An application without an executable gets the install folder with a trailing backslash.
      // Empty then only means a refused path, which is what the next test relies on.
      option.store_executable = executable.empty () ? record->install_dir + L"\\" : _ManifestFile (*record, executable);
      if (option.store_executable.empty ())
        continue;   // a program outside the package is never started for it
      if (option.executable.empty ())
        option.executable = option.store_executable;
      // The manifest's executable is already a full path and is used as it stands. A bare name
      // from the game config gets the install folder in front: Game.exe becomes
      // install_dir\Game.exe.
      if (option.executable_path.empty ())
        option.executable_path = option.executable == option.store_executable ? option.executable
                                                                              : record->install_dir + L"\\" + option.executable;
      // Names from the config may contain forward slashes, as in bin/Game.exe, which the split at
      // the backslash does not catch.
      for (wchar_t& c : option.executable_path)
        if (c == L'/')
          c = L'\\';

      // Only the first application can rename the record, and only with plain text. If that
      // application was skipped above, the title from Properties stays.
      if (j == 0 && ! displayName.empty () && displayName.find ("ms-resource") == std::string::npos)
      {
        record->title_raw = displayName;
        record->name      = displayName;
      }
      option.install_dir = record->install_dir;
      option.working_dir = record->install_dir;
      record->launch_configs.emplace (j, std::move (option));

      _CopyArtwork (*record, assets, visuals);
    }
    // A package whose applications were all refused, or that has none, gives no record.
    if (record->launch_configs.empty ())
      return nullptr;
    return record;
  }

  // ---- Poll -------------------------------------------------------------------------------

  struct poll_s
  {
    // Clock value of the last check; 0 means that none has been made yet.
    uint32_t                            last = 0;
    // Created by the first poll that gets past the interval test.
    std::unique_ptr<NARO_RegistryWatch> watch;
  };
  poll_s& _Poll (void)
  {
    static poll_s p;
    return p;
  }
}

// ---- Platform -------------------------------------------------------------------------------

void NARO_Xbox_SetPlatform (const naro_xbox_platform_s* platform)
{
  platform_state_s& p = _Platform ();
  std::lock_guard<std::mutex> lock (p.lock);
  // Null restores the system functions. The structure is copied, so the caller's own need not
  // outlive the call.
  p.calls = platform != nullptr ? *platform : naro_xbox_platform_s { _SystemResolve, _SystemFamilyName };
}

LONG NARO_Xbox_GetPackageFamilyName (const wchar_t* fullName, UINT32* length, wchar_t* out)
{
  const naro_xbox_platform_s calls = _Calls ();
  return calls.family_name != nullptr ? calls.family_name (fullName, length, out) : ERROR_NOT_SUPPORTED;
}

std::wstring NARO_Xbox_FamilyNameOf (const std::wstring& fullName)
{
  // The first call has no buffer and serves only to get the length, so its result is ignored.
  // Where the function is not supported, length stays 0 and the name is empty.
  UINT32 length = 0;
  NARO_Xbox_GetPackageFamilyName (fullName.c_str (), &length, nullptr);
  // The upper bound keeps an implausible length from turning into a large allocation.
  if (length == 0 || length > 4096)
    return std::wstring ();
  std::wstring family (length, L'\0');
  if (NARO_Xbox_GetPackageFamilyName (fullName.c_str (), &length, family.data ()) != ERROR_SUCCESS)
    return std::wstring ();
  // The reported length counts the terminator, which would otherwise stay inside the string and
  // spoil comparisons and joined text.
  family.resize (wcsnlen (family.c_str (), family.size ()));
  return family;
}

// ---- Identity -------------------------------------------------------------------------------

bool NARO_Xbox_IsValidPackageName (std::string_view name)
{
  // With the character set below, this also keeps separators, colons and underscores out of names
  // that are used as folders. A name such as ".." fails on its length.
  if (name.size () < 3 || name.size () > 50)
    return false;
  for (char c : name)
    if (! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  return true;
}

bool NARO_Xbox_IsValidFamilyName (std::string_view family)
{
  // The last underscore splits name from suffix. Sample.Game_0123456789abc passes with its 13
  // characters; A_Bcd_0123456789abc fails, as the rest still contains an underscore.
  const size_t underscore = family.rfind ('_');
  if (underscore == std::string_view::npos || family.size () - underscore - 1 != 13)
    return false;
  for (char c : family.substr (underscore + 1))
    if (! ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return false;
  return NARO_Xbox_IsValidPackageName (family.substr (0, underscore));
}

uint32_t NARO_Xbox_AppID (std::string_view packageName)
{
  // Depends on the package name alone, so an update that changes the full name keeps the id. The
  // 64-bit hash is cut to its low half, so two names could in principle share an id.
  return static_cast<uint32_t> (NARO_Util_FNV1a64 (packageName) & 0xFFFFFFFFu);
}

std::wstring NARO_Xbox_ParseGamingRoot (const std::wstring& driveRoot, const void* data, size_t size)
{
  // Ten bytes are the eight skipped ones plus one UTF-16 unit for the terminator. Less than that
  // would make the subtraction below wrap around.
  if (data == nullptr || size < 10)
    return std::wstring ();
  const size_t         units = (size - 10) / 2;
  const unsigned char* p     = static_cast<const unsigned char*> (data) + 8;
  std::wstring         text;
  for (size_t i = 0; i < units; ++i)
  {
    // The units are put together byte by byte, low byte first, so the data needs no particular
    // alignment.
    const wchar_t c = static_cast<wchar_t> (p [i * 2] | (p [i * 2 + 1] << 8));
    if (c == L'\0')
      break;
    text += c;
  }
  return driveRoot.substr (0, 3) + text;
}

std::wstring NARO_Xbox_InstallFolderFromRoot (const std::wstring& root)
{
  // Four characters are the prefix that is cut next, so a root no longer than that has no folder
  // left.
  if (root.size () <= 4)
    return std::wstring ();
  std::wstring folder = root.substr (4);
  if (! folder.empty () && folder.back () == L'\\')
    folder.pop_back ();
  // Only an absolute drive path or a share passes. Anything else, such as relative text, gives an
  // empty result, on which _ReadPackage skips the package.
  const bool drive = folder.size () >= 3 && iswalpha (folder [0]) && folder [1] == L':' && folder [2] == L'\\';
  const bool share = folder.size () >= 3 && folder [0] == L'\\' && folder [1] == L'\\' && folder [2] != L'\\';
  return drive || share ? folder : std::wstring ();
}

std::wstring NARO_Xbox_PackageFilePath (const std::wstring& installFolder, std::string_view relative)
{
  const std::wstring name = OV_UTF8ToWide (relative);
  // Rooted names and names with a colon, whether a drive or a stream, are refused before the parts
  // are examined, since joining them would not stay below the install folder.
  if (name.empty () || installFolder.empty () || name [0] == L'\\' || name [0] == L'/' || name.find (L':') != std::wstring::npos)
    return std::wstring ();
  std::vector<std::wstring> parts;
  size_t from = 0;
  // The path is worked out as text and the disk is not asked. The name bin/../Game.exe collects
  // bin, drops it again and ends as Game.exe; repeated separators and single dots vanish.
  while (from <= name.size ())
  {
    const size_t sep = name.find_first_of (L"\\/", from);
    const std::wstring part = name.substr (from, sep == std::wstring::npos ? std::wstring::npos : sep - from);
    if (part == L"..")
    {
      // Tested at each step, so a name that climbs out and comes back in, such as ..\Pkg\Game.exe,
      // is refused too.
      if (parts.empty ())
        return std::wstring ();   // above the install folder
      parts.pop_back ();
    }
    else if (! part.empty () && part != L".")
      parts.push_back (part);
    if (sep == std::wstring::npos)
      break;
    from = sep + 1;
  }
  // A name like bin\.. cancels itself out and would otherwise give the install folder, which is no
  // file.
  if (parts.empty ())
    return std::wstring ();
  std::wstring path = installFolder;
  for (const std::wstring& part : parts)
    path += L"\\" + part;
  return path;
}

std::wstring NARO_Xbox_WindowsAppsFolder (void)
{
  // NARO32 on 64-bit Windows sees the 32-bit Program Files as its known folder.
  wchar_t      buffer [MAX_PATH] = { };
  std::wstring folder;
  const DWORD  n = GetEnvironmentVariableW (L"ProgramW6432", buffer, MAX_PATH);
  // A return value of MAX_PATH or more is the size needed, with no usable text in the buffer, so
  // the known folder is asked instead.
  if (n > 0 && n < MAX_PATH)
    folder = buffer;
  else
  {
    PWSTR known = nullptr;
    if (SUCCEEDED (SHGetKnownFolderPath (FOLDERID_ProgramFiles, 0, nullptr, &known)) && known != nullptr)
      folder = known;
    // The known-folder call requires this release even when it fails, and a null pointer is
    // accepted.
    CoTaskMemFree (known);
  }
  while (! folder.empty () && folder.back () == L'\\')
    folder.pop_back ();
  return folder + L"\\WindowsApps\\";
}

// ---- Names ----------------------------------------------------------------------------------

bool NARO_Xbox_IsResolvedName (const std::string& name)
{
  // Ignores case and looks anywhere in the text. A failed lookup returns its reference, so this is
  // how callers notice the failure.
  return ! name.empty () && NARO_Util_ToLowerA (name).find ("ms-resource:") == std::string::npos;
}

// Takes no lock: the caller must hold the cache's mutex, which is not recursive.
// NARO_Xbox_LoadMSResource does so on its first lookup.
void NARO_Xbox_LoadNameCache (void)
{
  name_cache_s& c = _Names ();
  if (c.loaded)
    return;
  // Set before reading, so a missing or unreadable file is not tried again with each lookup.
  c.loaded = true;
  const nlohmann::json file = NARO_Library_ReadCache (NARO_Xbox_NameCacheFile);
  if (! file.is_object ())
    return;
  for (const auto& [key, value] : file.items ())
    if (value.is_string ())
      c.names [OV_UTF8ToWide (key)] = value.get<std::string> ();
}

// Also expects the mutex to be held, as NARO_Xbox_SaveNameCache does. It is meaningful only after
// a scan, because used then lists every key that was needed.
size_t NARO_Xbox_PruneNameCache (void)
{
  name_cache_s& c       = _Names ();
  size_t        removed = 0;
  for (auto it = c.names.begin (); it != c.names.end (); )
  {
    if (c.used.count (it->first) == 0)
    {
      it = c.names.erase (it);
      ++removed;
    }
    else
      ++it;
  }
  return removed;
}

void NARO_Xbox_SaveNameCache (void)
{
  name_cache_s& c = _Names ();
  std::lock_guard<std::mutex> lock (c.lock);
  // Each key in used has an entry in names once its lookup is finished, so equal sizes mean that
  // nothing is stale. With 10 names and 8 used, the file is rewritten even though nothing new was
  // resolved.
  if (! c.changed && c.names.size () == c.used.size ())
    return;
  NARO_Xbox_PruneNameCache ();
  nlohmann::json file = nlohmann::json::object ();
  for (const auto& [key, value] : c.names)
    file [OV_WideToUTF8 (key)] = value;
  NARO_Library_WriteCache (NARO_Xbox_NameCacheFile, file);
  c.changed = false;
}

void NARO_Xbox_ResetNameCache (void)
{
  name_cache_s& c = _Names ();
  std::lock_guard<std::mutex> lock (c.lock);
  c.names.clear ();
  c.used.clear ();
  c.changed = false;
  // Makes the next lookup read the cache file again.
  c.loaded  = false;
}

std::string NARO_Xbox_LoadMSResource (std::string reference, const std::wstring& packageName,
                                      const std::wstring& fullName, const std::wstring& familyName)
{
  const std::string lower  = NARO_Util_ToLowerA (reference);
  // The longer prefix is tried first because the shorter one matches inside it and would leave the
  // two slashes in the id. Their lengths are 14 and 12 characters.
  size_t            at     = lower.find ("ms-resource://");
  size_t            prefix = 14;
  if (at == std::string::npos)
  {
    at     = lower.find ("ms-resource:");
    prefix = 12;
  }
  // Plain text is returned as it is and never enters the cache.
  if (at == std::string::npos)
    return reference;

  const std::wstring wideRef = OV_UTF8ToWide (reference);
  // The full name includes the version, so an updated package gets a new key and its names are
  // resolved again; the old key then goes with the next pruning.
  const std::wstring key     = fullName + L"|" + packageName + L"|" + familyName + L"|" + wideRef;
  name_cache_s&      c       = _Names ();
  {
    std::lock_guard<std::mutex> lock (c.lock);
    NARO_Xbox_LoadNameCache ();
    // Marked on a hit as well, or a name served from the cache would be pruned at the end of the
    // scan.
    c.used.insert (key);
    if (const auto it = c.names.find (key); it != c.names.end ())
      return it->second;
  }

  // Resolving loads the package's resources: the cache stays free meanwhile.
  const std::wstring id = OV_UTF8ToWide (reference.substr (at + prefix));
  struct try_s { const wchar_t* format; const std::wstring* name; const char* log; };
  const try_s tries [] = {
    { L"@{%ws?ms-resource://%ws/resources/%ws}", &familyName,  "Attempting to load indirect string using package family name: " },
    { L"@{%ws?ms-resource://%ws/resources/%ws}", &packageName, "Attempting to load indirect string using package name: " },
    { L"@{%ws?ms-resource://%ws//%ws}",          &familyName,  "Attempting to load indirect string using package family name: " },
    { L"@{%ws?ms-resource://%ws/%ws}",           &packageName, "Attempting to load indirect string using package name: " },
  };
  const naro_xbox_platform_s calls = _Calls ();
  // The reference is the fallback value, so a name that cannot be resolved comes back unchanged.
  std::string value  = reference;
  HRESULT     result = E_FAIL;
  bool        loaded = false;
  for (const try_s& t : tries)
  {
    const std::wstring source = OV_FormatStringW (t.format, fullName.c_str (), t.name->c_str (), id.c_str ());
    LOG_DEBUG << t.log << source;
    wchar_t out [NARO_Xbox_IndirectStringChars] = { };
    // A platform without a resolver fails each form in the same way as an unresolvable name.
    result = calls.resolve != nullptr ? calls.resolve (source.c_str (), out, NARO_Xbox_IndirectStringChars) : E_NOTIMPL;
    if (SUCCEEDED (result))
    {
      out [NARO_Xbox_IndirectStringChars - 1] = L'\0';
      value  = OV_WideToUTF8 (out);
      loaded = true;
      LOG_DEBUG << "Loaded ms-resource title: " << value;
      break;
    }
  }
  // Only the last attempt's result is logged as an error, so earlier failures with their own codes
  // do not show.
  if (! loaded)
    LOG_ERROR << L"SHLoadIndirectString failed with HRESULT: " << _ErrorText (result);

  std::lock_guard<std::mutex> lock (c.lock);
  // Failures are stored too, which spares four more attempts for the same package version. Two
  // threads resolving one key at the same time both write it, and the later value stays.
  c.names [key] = value;
  c.changed     = true;
  return value;
}

// ---- Scan -----------------------------------------------------------------------------------

void NARO_Xbox_GetInstalledAppIDs (app_list_t& list)
{
  {
    name_cache_s& c = _Names ();
    std::lock_guard<std::mutex> lock (c.lock);
    // Starts the record of needed keys that the save at the end prunes by. It must come before the
    // first lookup, or keys of uninstalled packages would survive.
    c.used.clear ();
  }
  LOG_INFO << "Detecting Xbox games...";

  scan_s scan;
  HKEY   repository = nullptr;
  if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, NARO_Xbox_RepositoryKey, 0, kRepositoryAccess, &repository) == ERROR_SUCCESS)
  {
    // The repository has two levels: groups, and below them one entry per package. A key that
    // cannot be opened is passed over, so one bad entry does not end the scan.
    for (const std::wstring& first : _SubkeysLastFirst (repository))
    {
      HKEY group = nullptr;
      // The group's name is appended directly, so the constant has to end in a backslash; the poll
      // removes that same character.
      if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, (std::wstring (NARO_Xbox_RepositoryKey) + first).c_str (), 0, kRepositoryAccess,
                         &group) != ERROR_SUCCESS)
        continue;
      for (const std::wstring& second : _SubkeysLastFirst (group))
      {
        HKEY entry = nullptr;
        if (RegOpenKeyExW (group, second.c_str (), 0, kRepositoryAccess, &entry) != ERROR_SUCCESS)
          continue;
        std::wstring fullName, root;
        const bool   read = _ReadValue (entry, L"Package", fullName) && _ReadValue (entry, L"Root", root);
        // Closed before the result is tested, so the early continue leaks no handle.
        RegCloseKey (entry);
        if (! read)
          continue;
        if (std::shared_ptr<app_record_xbox_s> record = _ReadPackage (scan, fullName, root))
        {
          LOG_VERBOSE << "[Xbox] Found " << record->title_raw << " (" << record->xbox.package_name << ")";
          // The title is copied before the record is moved into the list, because argument
          // evaluation order would not guarantee reading it first.
          std::string key = record->title_raw;
          list.emplace_back (std::move (key), std::move (record));
        }
      }
      RegCloseKey (group);
    }
    RegCloseKey (repository);
  }
  // Runs after all packages were read, when used is complete; saving earlier would drop names
  // still to be asked for.
  NARO_Xbox_SaveNameCache ();
}

// ---- Poll -----------------------------------------------------------------------------------

bool NARO_Xbox_PollInstallChanges (void)
{
  // This state has no lock, so polling and NARO_Xbox_ResetPoll must not run at the same time.
  poll_s&        p   = _Poll ();
  const uint32_t now = NARO_FrameClock32 ();
  // The first call, with last at 0, skips the waiting time.
  if (p.last != 0 && ! NARO_ClockPassed (now, p.last + NARO_Xbox_PollIntervalMs))
    return false;
  if (! p.watch)
  {
    std::wstring key = NARO_Xbox_RepositoryKey;
    key.pop_back ();
    // Watches the whole subtree, but only for keys being added or removed, which is how packages
    // come and go. A changed value does not signal.
    p.watch = std::make_unique<NARO_RegistryWatch> (HKEY_LOCAL_MACHINE, key.c_str (), L"XboxInstallNotify", TRUE,
                                                    REG_NOTIFY_CHANGE_NAME, false, true);
  }
  const bool fired = p.watch->isSignaled ();
  // Zero is reserved for "not yet polled", so a clock that reads exactly 0 is stored as 1.
  p.last = now != 0 ? now : 1;
  return fired;
}

void NARO_Xbox_ResetPoll (void)
{
  // Assigning a fresh state destroys the watch, and the next poll builds a new one without waiting
  // for the interval.
  _Poll () = poll_s ();
}
