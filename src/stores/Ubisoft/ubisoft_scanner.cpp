// The Ubisoft Connect scanner: the client's install list joined with each product's
// configuration, one record per playable game, and the snapshot the poll compares with.
#include "stores/Ubisoft/ubisoft_library.h"

#include "stores/store_util.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

#include <atomic>

namespace
{
  // The atomic lets NARO_Ubisoft_SetElapsedClock swap the clock while another thread reads it. The
  // initial null selects the built-in timer in NARO_Ubisoft_ElapsedMs.
  std::atomic<naro_ubisoft_clock_fn>& _Clock (void)
  {
    static std::atomic<naro_ubisoft_clock_fn> clock { nullptr };
    return clock;
  }

  // Names a product in the debug log when handling it took longer than the limit.
  struct slow_scan_s
  {
    uint32_t id;
    uint32_t started;
    // The clock is read here and again in the destructor, so each way out of the enclosing scope,
    // a continue included, ends in one measurement. Copying is deleted because a copy would log
    // the same product a second time.
    explicit slow_scan_s (uint32_t productId) : id (productId), started (NARO_Ubisoft_ElapsedMs ()) { }
    ~slow_scan_s (void)
    {
      // Unsigned subtraction stays right when the millisecond counter wraps: started at 0xFFFFFFF0
      // and read again at 0x00000010 gives 32 ms.
      const uint32_t took = NARO_Ubisoft_ElapsedMs () - started;
      if (took > NARO_Ubisoft_SlowProductMs)
        LOG_DEBUG << "Ubisoft Connect product " << id << " took " << took << " ms to scan.";
    }
    slow_scan_s (const slow_scan_s&)            = delete;
    slow_scan_s& operator= (const slow_scan_s&) = delete;
  };

  bool _IsFolder (const std::wstring& path)
  {
    return ! path.empty () && PathIsDirectoryW (path.c_str ()) != FALSE;
  }
  bool _IsFile (const std::wstring& path)
  {
    // PathFileExistsW accepts folders as well, so true means that something exists at the path,
    // not that it is a regular file.
    return ! path.empty () && PathFileExistsW (path.c_str ()) != FALSE;
  }

  std::string _ChooseName (const ubisoft_config_node_s& config, const std::string& language, bool borrowed,
                           const std::string& uninstallName, const std::wstring& folder)
  {
    // A borrowed configuration describes another product, so its name is left out; otherwise this
    // game would be listed under the lender's title.
    std::string name = borrowed ? std::string () : NARO_Ubisoft_ReadProductName (config, language);
    // The uninstall name replaces an all-capitals configured name only if both reduce to the same
    // key. GAME NAME gives way to Game Name when their keys match, while an unrelated uninstall
    // title never displaces the configured one.
    if (name.empty ())
      name = uninstallName;
    else if (! NARO_Ubisoft_HasLowercase (name) && ! uninstallName.empty () &&
             NARO_Ubisoft_NameKey (name) == NARO_Ubisoft_NameKey (uninstallName))
      name = uninstallName;   // keeps the client's capitalisation
    // The folder name is the last resort, reached when neither the configuration nor the uninstall
    // entry gave a name.
    if (name.empty ())
      name = OV_WideToUTF8 (NARO_Store_LastComponent (folder));
    return name;
  }

  // Adds the launch options of the configuration's executables; false (with the missing
  // item) when a first executable is missing, which drops the game.
  bool _ResolveExecutables (app_record_ubisoft_s& record, const std::vector<ubisoft_executable_s>& executables,
                            std::string& missing)
  {
    const std::wstring&   folder   = record.install_dir;
    const uint32_t        id       = record.product_id;
    // Turns true at the first executable found on disk. Until then a missing executable rejects
    // the whole game; afterwards it is only left out, so an absent secondary program does not hide
    // an installed game.
    bool                  accepted = false;
    std::set<std::wstring> seen;
    // Advances only when an option is stored, so the ids run from 0 without gaps even if entries
    // are skipped or repeated.
    int32_t               next     = 0;

    for (const ubisoft_executable_s& e : executables)
    {
      // 1. The working folder.
      std::wstring working = folder;
      // The install folder stays the working folder unless the registry value is present and,
      // joined with the suffix, names an existing folder.
      if (! e.working_register.empty ())
      {
        const std::wstring base = NARO_Ubisoft_ReadRegistryPath (e.working_register);
        if (! base.empty ())
        {
          const std::wstring joined = NARO_Store_JoinPath (base, OV_UTF8ToWide (e.working_suffix));
          if (_IsFolder (joined))
            working = joined;
        }
      }

      // 2. and 3. The executable's path.
      std::wstring path;
      if (! e.relative_path.empty ())
      {
        const std::wstring relative = OV_UTF8ToWide (e.relative_path);
        path = NARO_Store_JoinPath (folder, relative);
        // The working folder is tried only when the install folder lacks the file and the two
        // differ. If neither has it, path keeps the install folder's form, which then appears as
        // the missing item.
        if (! _IsFile (path) && ! NARO_Store_EqualsI (working, folder))
        {
          const std::wstring other = NARO_Store_JoinPath (working, relative);
          if (_IsFile (other))
            path = other;
        }
      }
      else
      {
        const std::wstring registered = NARO_Ubisoft_ReadRegistryPath (e.executable_register);
        if (registered.empty ())
        {
          const std::wstring updater =
            e.updater_path.empty () ? std::wstring () : NARO_Store_JoinPath (working, OV_UTF8ToWide (e.updater_path));
          if (_IsFile (updater))
          {
            LOG_VERBOSE << L"Ubisoft Connect product " << id << L": the executable's registry value is missing ("
                        << OV_UTF8ToWide (e.executable_register)
                        << L"), it is written on the first launch through the client; using its updater: " << updater;
            path = updater;
            // Only an updater met before anything was accepted marks the record. One used for a
            // later entry leaves the flag alone, because the game already has a real launch
            // option.
            if (! accepted)
              record.uses_updater = true;
          }
          else
          {
            LOG_VERBOSE << L"Ubisoft Connect product " << id << L": the executable's registry value is missing ("
                        << OV_UTF8ToWide (e.executable_register) << L")";
            if (accepted)
              continue;
            missing = e.executable_register;
            return false;
          }
        }
        else if (PathIsRelativeW (registered.c_str ()))
          path = NARO_Store_JoinPath (working, registered);
        else
          path = NARO_Store_NormalizePath (registered);
      }

      // 4. and 5. Executables only.
      if (path.size () < 5 || ! NARO_Store_EndsWithI (path, L".exe"))
      {
        // A non-executable neither accepts nor rejects the game. If every entry is of this kind,
        // the function returns true without a launch option and the caller drops the game on its
        // empty launch_configs.
        LOG_VERBOSE << L"Ubisoft Connect product " << id << L": skipping the non-executable " << path;
        continue;
      }
      if (! _IsFile (path))
      {
        if (! accepted)
        {
          missing = OV_WideToUTF8 (path);
          return false;
        }
        LOG_VERBOSE << L"Ubisoft Connect product " << id << L": leaving out the missing executable " << path;
        continue;
      }
      std::wstring arguments = OV_UTF8ToWide (e.arguments);
      // The registry's arguments go after the configured ones with one space between: -a and -b
      // become -a -b, and with none configured the result is just -b.
      if (! e.arguments_register.empty ())
        if (const std::wstring more = NARO_Ubisoft_ReadRegistryPath (e.arguments_register); ! more.empty ())
          arguments += (arguments.empty () ? L"" : L" ") + more;
      // Entries with equal path and arguments, ignoring case, give one option. Name and working
      // folder are not in the key, so the first entry's values win, and a repeat still counts as
      // accepted below.
      if (seen.insert (NARO_Util_ToLowerW (path + L"|" + arguments)).second)
      {
        app_record_s::launch_config_s o;
        o.id              = next;
        o.valid           = 1;
        o.executable_path = path;
        o.executable      = NARO_Store_LastComponent (path);
        o.install_dir     = folder;
        o.working_dir     = working;
        o.arguments       = arguments;
        o.description     = OV_UTF8ToWide (e.name);
        record.launch_configs.emplace (next, std::move (o));
        ++next;
      }
      accepted = true;
    }
    return true;
  }
}

void NARO_Ubisoft_SetElapsedClock (naro_ubisoft_clock_fn clock)
{
  // Passing null brings the built-in timer back.
  _Clock ().store (clock);
}

uint32_t NARO_Ubisoft_ElapsedMs (void)
{
  const naro_ubisoft_clock_fn clock = _Clock ().load ();
  return clock != nullptr ? clock () : NARO_Util_timeGetTime ();
}

// Each product goes through configuration, snapshot line, skip checks, executables and record. One
// that fails a check is left out of the list, while its snapshot line stays. Records are only
// appended, so entries already in the list are kept.
void NARO_Ubisoft_GetInstalledAppIDs (app_list_t* list)
{
  // A null list ends the call before anything is read, and the stored snapshot stays as it was.
  if (list == nullptr)
    return;
  const std::wstring client = NARO_Ubisoft_GetClientFolder ();
  if (client.empty ())
  {
    // Without a client folder there is nothing to list, but a snapshot is still stored, so the one
    // from an earlier scan does not linger.
    NARO_Ubisoft_StoreSnapshot (NARO_Ubisoft_GetStateSnapshot ());
    return;
  }

  // The client folder heads the snapshot, so a moved client changes the text even when the
  // installs stay the same.
  std::string                          snapshot = OV_WideToUTF8 (client) + "\n";
  const std::vector<ubisoft_install_s> installs = NARO_Ubisoft_GetInstalls ();
  // Filled before the main loop because the configuration lookup of each product gets the full set
  // of ids, including those whose turn comes later.
  std::set<uint32_t>                   installed;
  for (const ubisoft_install_s& i : installs)
    installed.insert (i.id);
  std::set<uint32_t> handled;

  for (const ubisoft_install_s& install : installs)
  {
    const uint32_t     id     = install.id;
    const std::wstring folder = install.folder;
    const std::wstring uninstallKey = NARO_Ubisoft_UninstallKeyOf (id);
    const std::string  uninstallName = OV_WideToUTF8 (NARO_Ubisoft_ReadMachineValue (uninstallKey, L"DisplayName"));
    uint32_t           lender = 0;
    const std::string  text   = NARO_Ubisoft_ResolveConfiguration (client, id, folder, installed, uninstallName, lender);
    const bool         downloading = NARO_Ubisoft_IsDownloading (folder, id);
    // Added before the duplicate, Steam, Epic and folder checks, so the installs they skip take
    // part in the comparison too.
    snapshot += NARO_Ubisoft_MakeStateLine (install, text, lender, downloading);

    slow_scan_s timer (id);
    // The first entry of an id decides. If it is skipped further down, a second entry with that id
    // is not tried in its place.
    if (! handled.insert (id).second)
      continue;
    if (NARO_Store_ContainsI (folder, L"\\steamapps\\") || _IsFolder (folder + L"\\.egstore"))
    {
      LOG_VERBOSE << "Ubisoft Connect product " << id << " is a Steam or Epic install; skipping...";
      continue;
    }
    if (! _IsFolder (folder))
    {
      LOG_WARNING << L"The install folder of Ubisoft Connect product " << id << L" does not exist (" << folder
                  << L"); skipping...";
      continue;
    }

    std::wstring icon = NARO_Store_NormalizePath (NARO_Ubisoft_ReadMachineValue (uninstallKey, L"DisplayIcon"));
    // A DisplayIcon such as Game.exe,0 fails the ending test, and a deleted .ico fails the file
    // test; both leave the icon empty.
    if (! NARO_Store_EndsWithI (icon, L".ico") || ! _IsFile (icon))
      icon.clear ();

    ubisoft_config_node_s config;
    // Set before the branch because a product without text bypasses the parser, yet hands this
    // node to the readers below.
    config.kind = NARO_Ubisoft_NodeMap;
    if (text.empty ())
      LOG_WARNING << "Ubisoft Connect product " << id << " has no configuration in the client's cache";
    else
      config = ubisoft_config_parser_s::Parse (text);

    const std::string language = OV_WideToUTF8 (install.language);
    if (lender != 0)
      LOG_INFO << "Ubisoft Connect product " << id << " has no configuration in the client's cache; using the configuration of product "
               << lender << " (" << NARO_Ubisoft_ReadProductName (config, language)
               << "), whose executable is in its install folder";

    const std::vector<ubisoft_executable_s> executables = NARO_Ubisoft_ReadExecutables (config, language);
    // The Steam edition is dropped only when its configuration lists no executables. One that
    // lists some goes on like any other product.
    if (executables.empty () && NARO_Ubisoft_IsSteamEdition (config))
    {
      LOG_VERBOSE << "Ubisoft Connect product " << id << " is the Steam edition; skipping...";
      continue;
    }

    const std::string    name = _ChooseName (config, language, lender != 0, uninstallName, folder);
    app_record_ubisoft_s record (id);
    record.store_name         = "Ubisoft";
    record.status.installed   = 1;
    record.install_dir        = folder;
    record.name               = name;
    record.title_raw          = name;
    record.busy               = downloading;
    record.id_text            = std::to_string (id);
    record.uninstall_name     = uninstallName;
    record.language           = language;
    record.client_icon        = icon;
    record.has_configuration  = ! text.empty ();
    record.lending_product_id = lender;
    if (downloading)
      LOG_VERBOSE << "Ubisoft Connect product " << id << " is being downloaded";

    std::string missing;
    if (! _ResolveExecutables (record, executables, missing))
    {
      LOG_VERBOSE << "Ubisoft Connect game " << name << " is not installed" << (downloading ? " (still downloading)" : "")
                  << ": its executable is missing (" << missing << "); skipping...";
      continue;
    }
    if (record.launch_configs.empty ())
    {
      LOG_WARNING << L"Could not find the executable of Ubisoft Connect game " << OV_UTF8ToWide (name) << L" (" << folder
                  << L"); skipping...";
      continue;
    }
    record.injection.type = 1;
    list->emplace_back (name, std::make_shared<app_record_ubisoft_s> (std::move (record)));
  }
  // Stored once, after the loop, so the snapshot covers the whole install list and is never a
  // half-built text.
  NARO_Ubisoft_StoreSnapshot (snapshot);
}

void NARO_Ubisoft_GetInstalledAppIDs (app_list_t& list)
{
  NARO_Ubisoft_GetInstalledAppIDs (&list);
}
