// The EA app scanner: uninstall entries and installer manifests into EA records.
#include "stores/EA/ea_library.h"
#include "stores/EA/ea_scan_state.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_hash.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <pugixml.hpp>
#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <set>

namespace
{
  // Starts with a backslash because it is appended straight to the install location.
  constexpr wchar_t kManifestFile [] = L"\\__Installer\\installerdata.xml";

  std::string _Trim (const char* text)
  {
    // A null pointer is read as empty text, since std::string cannot be built from null.
    std::string s = text != nullptr ? text : "";
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of (blanks);
    if (b == std::string::npos)
      return std::string ();
    const size_t e = s.find_last_not_of (blanks);
    return s.substr (b, e - b + 1);
  }

  bool _ReadsTrue (const std::string& text)
  {
    // The first character decides: "1", "true" and "Yes" read as true, "0" and "false" do not. The
    // test for empty text is needed because strchr also finds the terminating zero, so an empty
    // string would otherwise read as true.
    return ! text.empty () && std::strchr ("1tTyY", text [0]) != nullptr;
  }

  HKEY _RootOf (const std::wstring& root)
  {
    if (NARO_Store_EqualsI (root, L"HKEY_LOCAL_MACHINE") || NARO_Store_EqualsI (root, L"HKLM"))
      return HKEY_LOCAL_MACHINE;
    if (NARO_Store_EqualsI (root, L"HKEY_CURRENT_USER") || NARO_Store_EqualsI (root, L"HKCU"))
      return HKEY_CURRENT_USER;
    // Null tells NARO_EA_ResolveManifestPath that the root is unknown; it then reads no registry
    // and falls back to the install folder.
    return nullptr;
  }

  bool _Exists (const std::wstring& path)
  {
    return ! path.empty () && PathFileExistsW (path.c_str ());
  }

  app_record_s::launch_config_s _Option (int32_t ordinal, const std::wstring& path, const std::wstring& installDir)
  {
    // The ordinal doubles as the key in launch_configs, so callers pass the same number to both.
    app_record_s::launch_config_s o;
    o.id              = ordinal;
    o.valid           = 1;
    o.executable_path = path;
    o.executable      = NARO_Store_LastComponent (path);
    o.install_dir     = installDir;
    return o;
  }
}

uint32_t NARO_EA_AppId (const std::string& primaryId)
{
  // The cast keeps the low 32 bits of the hash, so the same primary id gives the same app id on
  // each scan. A result of 0 is replaced by 1, which keeps 0 out of the ids.
  const uint32_t id = static_cast<uint32_t> (NARO_Util_FNV1a64 (std::string_view (primaryId)));
  return id != 0 ? id : 1;
}

std::string NARO_EA_LocalisedText (const pugi::xml_node& parent, const char* child, const char* grandchild)
{
  std::string first;
  for (pugi::xml_node node : parent.children (child))
  {
    // The text may sit one level deeper, but the locale is read from the outer node. A missing
    // grandchild gives a null node, whose value is empty, and is passed over.
    const pugi::xml_node source = grandchild != nullptr ? node.child (grandchild) : node;
    const std::string    text   = _Trim (source.child_value ());
    if (text.empty ())
      continue;
    // An en_US text ends the search at once, wherever it stands. Without one, the first text that
    // is not blank wins: de_DE followed by fr_FR gives the German text.
    if (_stricmp (node.attribute ("locale").value (), "en_US") == 0)
      return text;
    if (first.empty ())
      first = text;
  }
  return first;
}

std::wstring NARO_EA_ResolveManifestPath (const std::wstring& filePath, const std::wstring& installLocation)
{
  if (filePath.empty ())
    return std::wstring ();
  // A path without a leading bracket names no registry value: a relative one is taken from the
  // install folder, an absolute one is just normalised.
  if (filePath [0] != L'[')
    return PathIsRelativeW (filePath.c_str ()) ? NARO_Store_JoinPath (installLocation, filePath)
                                               : NARO_Store_NormalizePath (filePath);

  const size_t close = filePath.find (L']');
  if (close == std::wstring::npos)
    return std::wstring ();
  // For "[HKEY_LOCAL_MACHINE\SOFTWARE\Foo\Install Dir]bin\game.exe" the reference is the text
  // between the brackets and the rest is "bin\game.exe".
  const std::wstring reference = filePath.substr (1, close - 1);
  const std::wstring rest      = filePath.substr (close + 1);

  std::wstring value;
  const size_t firstSlash = reference.find (L'\\');
  const size_t lastSlash  = reference.rfind (L'\\');
  // Two different backslashes are needed to split root, subkey and value name. The example above
  // gives HKEY_LOCAL_MACHINE, "SOFTWARE\Foo" and "Install Dir"; a reference with fewer parts
  // leaves value empty.
  if (firstSlash != std::wstring::npos && lastSlash != firstSlash)
  {
    const HKEY         root      = _RootOf (reference.substr (0, firstSlash));
    const std::wstring subKey    = reference.substr (firstSlash + 1, lastSlash - firstSlash - 1);
    const std::wstring valueName = reference.substr (lastSlash + 1);
    // The 32-bit view is asked first and the 64-bit view only when the first has no such key or an
    // empty value.
    for (REGSAM view : { static_cast<REGSAM> (KEY_WOW64_32KEY), static_cast<REGSAM> (KEY_WOW64_64KEY) })
    {
      if (root == nullptr)
        break;
      HKEY key = NARO_Store_OpenKey (root, subKey.c_str (), KEY_QUERY_VALUE | view);
      if (key == nullptr)
        continue;
      value = NARO_Store_ReadRegSZ (key, nullptr, valueName.c_str ());
      NARO_Store_CloseKey (key);
      if (! value.empty ())
        break;
    }
  }

  const std::wstring fromRegistry = value.empty () ? std::wstring () : NARO_Store_JoinPath (value, rest);
  const std::wstring fromFolder   = NARO_Store_JoinPath (installLocation, rest);
  // The registry path wins if it exists, or if neither path does. The install folder is used when
  // the registry gave nothing, or when the file is found there alone. The result may therefore
  // name a file that does not exist.
  if (! fromRegistry.empty () && (_Exists (fromRegistry) || ! _Exists (fromFolder)))
    return fromRegistry;
  return fromFolder;
}

std::vector<naro_shortcut_s> NARO_EA_GetShortcuts (void)
{
  std::vector<std::wstring> folders;
  for (const KNOWNFOLDERID& id : { FOLDERID_PublicDesktop, FOLDERID_Desktop })
  {
    // Declared inside the loop so that each folder is resolved from a fresh state.
    std::atomic<uint32_t> counter { NARO_Resolve_None };
    std::wstring          path;
    if (SUCCEEDED (NARO_Util_GetKnownFolderPath (id, path, counter)) && ! path.empty ())
      folders.push_back (path);
  }
  return NARO_Store_ListShortcuts (folders);
}

void NARO_EA_GetInstalledAppIDs (app_list_t& list)
{
  NARO_EA_GetInstalledAppIDs (&list);
}

void NARO_EA_GetInstalledAppIDs (app_list_t* list)
{
  if (list == nullptr)
    return;

  // The scan lock is taken after this call has returned, so it is not held together with the lock
  // on the uninstall cache.
  const std::vector<ea_uninstall_entry_s> entries = NARO_EA_GetUninstallEntries ();
  {
    ea_scan_state_s&            scan = NARO_EA_ScanState ();
    std::lock_guard<std::mutex> lock (scan.lock);
    // The signature covers the entries as read, including those skipped further down, because
    // NARO_EA_PollInstallChanges builds its own from the same unfiltered list. Filtering one side
    // alone would report a change that did not happen.
    scan.signature = NARO_EA_EntrySignature (entries);
    scan.scanned   = true;
  }

  std::set<std::string>        seenIds;
  std::vector<naro_shortcut_s> shortcuts;
  bool                         shortcutsRead = false;

  for (const ea_uninstall_entry_s& entry : entries)
  {
    if (NARO_Store_ContainsI (entry.install_location, L"\\steamapps\\"))
    {
      LOG_VERBOSE << L"EA uninstall entry " << entry.key << L" is a Steam install; skipping...";
      continue;
    }

    const std::wstring     manifestPath = entry.install_location + kManifestFile;
    pugi::xml_document     doc;
    if (! doc.load_file (manifestPath.c_str ()))
    {
      LOG_WARNING << L"Could not read the EA manifest: " << manifestPath;
      // pugixml can keep the part it parsed before an error. Clearing it makes the root null, so
      // the entry goes on with the names and executables found outside the manifest.
      doc.reset ();
    }
    const pugi::xml_node root = doc.document_element ();

    std::vector<std::string> contentIds;
    std::string              title, version;
    if (root)
    {
      for (pugi::xml_node id : root.child ("contentIDs").children ("contentID"))
      {
        const std::string text = _Trim (id.child_value ());
        // Repeats are dropped but the order is kept, because the first id becomes the primary one,
        // from which the app id and the artwork folder are made.
        if (! text.empty () && std::find (contentIds.begin (), contentIds.end (), text) == contentIds.end ())
          contentIds.push_back (text);
      }
      title = NARO_EA_LocalisedText (root.child ("gameTitles"), "gameTitle");
      if (title.empty ())
        title = NARO_EA_LocalisedText (root.child ("metadata"), "localeInfo", "title");
      version = root.attribute ("version") ? root.attribute ("version").value () : root.attribute ("manifestVersion").value ();
    }
    // The uninstall entry's display name comes next, then the last part of the install folder, so
    // a game without a readable manifest still gets a name.
    if (title.empty ())
      title = OV_WideToUTF8 (entry.display_name);
    if (title.empty ())
      title = OV_WideToUTF8 (NARO_Store_LastComponent (entry.install_location));

    // Remembered before the executable is known: a first entry without one still claims
    // its id, so a later duplicate of it yields nothing either.
    const std::string primary = contentIds.empty () ? OV_WideToUTF8 (entry.key) : contentIds.front ();
    // Entries without content ids are told apart by the name of their uninstall key, which stands
    // in as the primary id.
    if (! seenIds.insert (primary).second)
    {
      LOG_VERBOSE << L"EA uninstall entry " << entry.key << L" is a duplicate of " << OV_UTF8ToWide (primary) << L"; skipping...";
      continue;
    }

    app_record_ea_s record (NARO_EA_AppId (primary));
    record.store_name       = "EA";
    record.status.installed = 1;
    record.install_dir      = entry.install_location;
    record.name             = title;
    record.title_raw        = title;
    record.store_title      = title;
    record.primary_id       = primary;
    // LaunchURI splits this list at the commas again, so nothing else, not even a blank, may be
    // put between the ids.
    for (size_t i = 0; i < contentIds.size (); ++i)
      record.content_ids += (i != 0 ? "," : "") + contentIds [i];
    record.uninstall_key    = OV_WideToUTF8 (entry.key);
    record.installer_folder = OV_WideToUTF8 (entry.installer_folder);
    record.manifest_version = version;

    // Counts the launchers that are kept, not those read: with a trial followed by two full
    // launchers, the two get 0 and 1. The first usable launcher is therefore always 0, as are the
    // fallbacks below.
    int32_t n = 0;
    if (root)
    {
      for (pugi::xml_node launcher : root.child ("runtime").children ("launcher"))
      {
        if (_ReadsTrue (_Trim (launcher.child_value ("trial"))))
          continue;
        const std::wstring path = NARO_EA_ResolveManifestPath (OV_UTF8ToWide (_Trim (launcher.child_value ("filePath"))),
                                                               entry.install_location);
        if (path.empty ())
          continue;
        app_record_s::launch_config_s o = _Option (n, path, entry.install_location);
        o.arguments   = OV_UTF8ToWide (_Trim (launcher.child_value ("parameters")));
        o.description = OV_UTF8ToWide (NARO_EA_LocalisedText (launcher, "name"));
        record.launch_configs.emplace (n, std::move (o));
        ++n;
      }
    }

    // The fallbacks run one after the other, and only while no launch option is known. The desktop
    // is read for the first entry that needs it, and the list is reused for the rest of the scan.
    if (record.launch_configs.empty ())
    {
      if (! shortcutsRead)
      {
        const uint32_t t = NARO_Util_timeGetTime ();
        shortcuts        = NARO_EA_GetShortcuts ();
        shortcutsRead    = true;
        LOG_VERBOSE << "Read " << shortcuts.size () << " shortcuts to executables in " << (NARO_Util_timeGetTime () - t) << " ms.";
      }
      const std::vector<std::wstring> names = { OV_UTF8ToWide (title), entry.display_name };
      if (const naro_shortcut_s* s = NARO_Store_ChooseShortcut (entry.install_location, names, shortcuts))
      {
        LOG_VERBOSE << L"Using the shortcut \"" << s->name << L"\" for EA game " << OV_UTF8ToWide (title) << L": " << s->target;
        app_record_s::launch_config_s o = _Option (0, s->target, entry.install_location);
        o.working_dir = s->working_dir;
        o.arguments   = s->arguments;
        record.launch_configs.emplace (0, std::move (o));
      }
    }

    if (record.launch_configs.empty ())
    {
      std::wstring icon  = entry.display_icon;
      // Cuts an icon index off the path: "C:\Games\Foo\foo.exe,0" becomes "C:\Games\Foo\foo.exe".
      // A dot after the last comma means the comma belongs to the path, as in "C:\Games\Foo,
      // Bar\foo.exe", which stays whole.
      const size_t comma = icon.rfind (L',');
      if (comma != std::wstring::npos && icon.find (L'.', comma) == std::wstring::npos)
        icon.resize (comma);
      icon = NARO_Store_NormalizePath (icon);
      // An icon in the EAInstaller folder belongs to the installer and not to the game, so it must
      // not become the launch option.
      if (icon.size () > 4 && NARO_Store_EndsWithI (icon, L".exe") && ! NARO_Store_ContainsI (icon, L"\\EAInstaller\\"))
        record.launch_configs.emplace (0, _Option (0, icon, entry.install_location));
    }

    if (record.launch_configs.empty ())
    {
      LOG_WARNING << L"Could not find the executable of EA game " << OV_UTF8ToWide (title) << L" ("
                  << entry.install_location << L"); skipping...";
      continue;
    }

    record.injection.type = 1;
    // Records are appended; what the list held before stays. The record is moved from here and
    // must not be used afterwards.
    list->emplace_back (title, std::make_shared<app_record_ea_s> (std::move (record)));
  }
}
