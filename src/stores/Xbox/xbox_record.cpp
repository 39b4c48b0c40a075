// The Xbox record: the package entry point and Instant Play launches, the program run
// inside a package, artwork files, details and the menu entries.
#include "xbox_library.h"

#include <imgui.h>
#include <shlwapi.h>

#include <filesystem>
#include <mutex>

#include "stores/store_util.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/games/naro_running_index.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_clipboard.h"
#include "utility/ov_utility/naro_exe_icons.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_launch.h"
#include "utility/ov_utility/naro_program_hooks.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  constexpr int  kIGDBXboxPlatform = 11;
  constexpr char kIconTerminal []  = "\xEF\x84\xA0";   // U+F120

  // The script reads the manifest of the folder it starts in.
  constexpr char kPackageScript [] =
    "\"%s\" -Command \"$XmlManifest = Select-Xml -Path 'appxmanifest.xml' -XPath '/'; "
    "$Applications = $XmlManifest.Node.Package.Applications.Application; "
    "$AppId = if ($null -eq $Applications.Count) { $Applications.Id } else { $Applications[%u].Id }; "
    "Invoke-CommandInDesktopPackage -AppId $AppId -PackageFamilyName '%s' -Command '%s' -PreventBreakaway:$true\"";

  bool _Exists (const std::wstring& path)
  {
    // Counts folders as well as files. An empty path is turned away before the system call, so
    // callers may pass an unset path.
    return ! path.empty () && GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES;
  }

  std::wstring _SystemFolder (void)
  {
    wchar_t     buffer [MAX_PATH] = { };
    const UINT  n = GetSystemDirectoryW (buffer, MAX_PATH);
    // On success the call returns the length without the terminator; for a buffer too small it
    // returns the size needed, and on failure 0. Both bad cases fail this test and yield the fixed
    // path instead of an empty or cut one.
    return n > 0 && n < MAX_PATH ? std::wstring (buffer) : std::wstring (L"C:\\Windows\\System32");
  }

  std::string _Label (const char* label)
  {
    // Labels carry their ImGui id after "###", and ImGui hashes only that part, so neither the
    // icon nor the translation changes the identity of the menu entry.
    return std::string (kIconTerminal) + "  " + NARO_L10n::GetInstance ().TranslateLabel (nullptr, "", label);
  }
}

// ---- A program inside a package ---------------------------------------------------------------

std::string NARO_Xbox_EscapeSingleQuotes (const std::string& text)
{
  // PowerShell closes a single-quoted string at ' and at the typographic quotes
  // U+2018 to U+201B (UTF-8 E2 80 98..9B); doubling any of them keeps it literal.
  std::string out;
  // The 8 spare bytes cover a few doubled quotes without a second allocation; more of them just
  // make the string grow.
  out.reserve (text.size () + 8);
  for (size_t i = 0; i < text.size (); ++i)
  {
    if (text [i] == '\'')
    {
      out += "''";
      continue;
    }
    // The bound keeps the two look-ahead reads inside the text. A cut-off sequence at the very
    // end, such as E2 80 alone, falls through and is copied byte by byte.
    if (i + 2 < text.size () && static_cast<unsigned char> (text [i]) == 0xE2 && static_cast<unsigned char> (text [i + 1]) == 0x80)
    {
      const unsigned char third = static_cast<unsigned char> (text [i + 2]);
      if (third >= 0x98 && third <= 0x9B)
      {
        const std::string quote = text.substr (i, 3);
        out += quote + quote;
        // Together with the loop's own increment this passes all three bytes. For "Tom’s" the
        // quote at i = 3 is written twice, i becomes 5, and the loop goes on with "s" at 6.
        i += 2;
        continue;
      }
    }
    out += text [i];
  }
  return out;
}

std::wstring NARO_Xbox_SystemCommandShell (void)
{
  // A full path, so neither the working folder nor PATH decides which cmd.exe is started.
  return _SystemFolder () + L"\\cmd.exe";
}

std::wstring NARO_Xbox_BuildPackageCommand (unsigned appIndex, const std::string& packageFamilyName, const std::string& command)
{
  // The grammar leaves no room for quotes or spaces, so a name that passes cannot end the quoted
  // -PackageFamilyName argument in the script.
  if (! NARO_Xbox_IsValidFamilyName (packageFamilyName))
  {
    LOG_WARNING << "[Xbox] Refusing to run a program in the package \"" << packageFamilyName << "\": it is no package family name.";
    return std::wstring ();
  }
  // The whole script is one double-quoted argument of powershell.exe, so a double quote in the
  // program path would end it early. Escaping deals with single quotes only, hence the refusal
  // here.
  if (command.find ('"') != std::string::npos)
  {
    LOG_WARNING << "[Xbox] Refusing to run \"" << command << "\" in a package: a path holds no double quote.";
    return std::wstring ();
  }
  const std::string powershell = OV_WideToUTF8 (NARO_Xbox_PowerShellPath ());
  const std::string family     = NARO_Xbox_EscapeSingleQuotes (packageFamilyName);
  const std::string program    = NARO_Xbox_EscapeSingleQuotes (command);
  // The arguments must keep the order of the placeholders: PowerShell's path, index, family name,
  // program. The script uses the index only when the manifest lists several applications; with a
  // single one it takes that Id whatever the index is.
  return OV_UTF8ToWide (OV_FormatString (kPackageScript, powershell.c_str (), appIndex, family.c_str (), program.c_str ()));
}

std::wstring NARO_Xbox_PowerShellPath (void)
{
  return _SystemFolder () + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

// ---- Launch -----------------------------------------------------------------------------------

unsigned app_record_xbox_s::AppIndexOf (const launch_config_s& option)
{
  // Options made by the launcher or the user have ids that are no position in the manifest, so
  // they run as application 0. A platform option with id 2 gives 2; a negative id would turn into
  // a huge index, so it gives 0 too.
  return option.isMadeByLauncherOrUser () || option.id < 0 ? 0u : static_cast<unsigned> (option.id);
}

bool app_record_xbox_s::IsPlatformDefault (const launch_config_s* option) const
{
  // Needs both a platform origin and a store executable. Launch uses this to decide whether an
  // Instant Play title gets the option's description.
  return option != nullptr && ! option->isMadeByLauncherOrUser () && ! option->store_executable.empty ();
}

bool app_record_xbox_s::LaunchesInstantly (bool ignoreInstantPlay, launch_config_s* option)
{
  return NARO_Store_FollowsInstantPlay (*this, ignoreInstantPlay, option);
}

bool app_record_xbox_s::IsInstantPlayEnabled (void) const
{
  return NARO_RegistrySettings::GetInstance ().bInstantPlayXbox;
}

bool app_record_xbox_s::LaunchInstantPlay (const launch_config_s& option, launch_slot_s* slot)
{
  std::wstring folder = install_dir;
  // The script opens "appxmanifest.xml" by relative name, so the process has to start in the
  // folder that holds it. That is "Content" when the manifest is found there, else the install
  // folder itself.
  if (_Exists (install_dir + L"\\Content\\appxmanifest.xml"))
    folder += L"\\Content";
  // Only PowerShell can start a program inside the package: without it nothing would run,
  // and its exit code is the launch's outcome.
  const std::wstring powershell = NARO_Xbox_PowerShellPath ();
  // The attributes are read directly because _Exists would also accept a folder of this name.
  const DWORD        attributes = GetFileAttributesW (powershell.c_str ());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
  {
    LOG_ERROR << L"[Xbox] Instant Play needs Windows PowerShell, which is missing: " << powershell;
    return false;
  }
  const std::wstring command = NARO_Xbox_BuildPackageCommand (AppIndexOf (option), xbox.package_family_name,
                                                              OV_WideToUTF8 (option.executable_path));
  // Set before the slot is handed to process creation, so the flag is already in place when a
  // worker begins to use the slot.
  if (slot != nullptr)
    slot->bExitCodeIsOutcome = true;
  // An empty command means the builder refused the family name or the path; the short circuit then
  // starts nothing.
  const bool started = ! command.empty () && NARO_Util_CreateProcess (L"", command, folder, nullptr, slot);
  LOG_VERBOSE << L"Using Working Directory for Xbox Instant Play... " << folder;
  // Success also needs a worker thread in the slot, since the outcome is known only through it.
  // With a null slot the answer is therefore false.
  return started && slot != nullptr && slot->hWorkerThread.load () != nullptr;
}

void app_record_xbox_s::Launch (launch_request_s request)
{
  LOG_VERBOSE << "Performing an Xbox launch...";
  launch_config_s* option = request.config;
  if (option == nullptr)
  {
    LOG_ERROR << "No applicable launch option was found?!";
    return;
  }

  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  launch_slot_s*         slot       = collection.ClaimLaunchSlot (id, store);
  // With no slot to claim, the launch goes on with the collection's shared spare slot. It is
  // marked with this record's id and store under the collection's lock, so the code below can use
  // slot without testing for null.
  if (slot == nullptr)
  {
    std::lock_guard<std::recursive_mutex> lock (collection.mutex);
    slot              = &collection.spare_slot;
    slot->iAppID      = static_cast<int> (id);
    slot->iPlatformID = store;
  }

  bool started = false;
  // Instant Play runs the chosen executable through PowerShell; otherwise the package's store
  // executable is started directly. Only the second path marks the record with a store launch and
  // its hold time.
  if (request.instant)
    started = LaunchInstantPlay (*option, slot);
  else if (NARO_Util_CreateProcess (option->store_executable, L"", L"", nullptr, slot))
  {
    started = true;
    std::lock_guard<std::recursive_mutex> lock (collection.mutex);
    NARO_App_MarkStoreLaunch (*this, request.tick, NARO_XboxLaunchHoldMs);
  }

  // Without a worker thread nothing would remain to finish with the slot, so it is given back
  // here.
  if (slot->hWorkerThread.load () == nullptr)
  {
    LOG_DEBUG << "Process creation failed ?!";
    NARO_GamingCollection::ReleaseLaunchSlot (*slot);
  }
  if (! started)
    return;

  // The hook is optional: when the host program has set none, the launch is complete without a
  // jump list entry.
  const auto addJumpList = NARO_ProgramHooks ().addJumpList;
  if (addJumpList == nullptr)
    return;
  // The same .ico that HasStoreIcon creates in the asset folder.
  const std::wstring icon    = OV_FormatStringW (L"%ws\\Assets\\Xbox\\%ws\\icon-original.ico", NARO_PathCache::GetInstance ().dataFolder,
                                                 OV_UTF8ToWide (xbox.package_name).c_str ());
  const std::wstring folder  = NARO_Util_GetParentFolder (option->executable_path);
  // A request for local injection overrides the service, so the entry asks for the service only
  // when with_service is set and local_injection is not.
  const bool         service = request.with_service && ! request.local_injection;
  std::wstring       title   = OV_UTF8ToWide (title_raw);
  if (request.instant)
  {
    // Tells custom options apart in the jump list: an option described as "Safe mode" gives "Game
    // (Safe mode)", while a platform default keeps the bare title.
    if (! IsPlatformDefault (option) && ! option->description.empty ())
      title += L" (" + option->description + L")";
    // The argument names the package and the application index, so index 2 ends in "!2". A store
    // entry needs neither and passes an empty argument.
    addJumpList (title, option->executable_path,
                 OV_FormatStringW (L"NARO_XboxApp=%ws!%u", OV_UTF8ToWide (xbox.package_family_name).c_str (), AppIndexOf (*option)),
                 folder, icon, service);
  }
  else
    addJumpList (title, option->store_executable, L"", folder, icon, service);
}

void app_record_xbox_s::OpenTerminal (const launch_config_s& option)
{
  // Runs cmd.exe through the same builder as Instant Play, so the shell gets the package's
  // context. No slot is passed on, as a terminal is not tracked as a launch of the game.
  const std::wstring command = NARO_Xbox_BuildPackageCommand (static_cast<unsigned> (option.id < 0 ? 0 : option.id),
                                                              xbox.package_family_name, OV_WideToUTF8 (NARO_Xbox_SystemCommandShell ()));
  if (! command.empty ())
    NARO_Util_CreateProcess (L"", command, install_dir, nullptr, nullptr);
}

// ---- Whitelist, executables -------------------------------------------------------------------

void app_record_xbox_s::EnsureWhitelisted (launch_config_s* option)
{
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  // The order matters: the pattern is added only when the app folder is not yet matched and the
  // name lacks "InvalidPath", and the list is written only when the add succeeds. The base class
  // then handles the option in every case.
  if (! injection.TestUserList (OV_WideToUTF8 (xbox.app_directory), true) &&
      xbox.package_name.find ("InvalidPath") == std::string::npos &&
      injection.AddUserListPattern (xbox.package_name, true))
    injection._SaveUserList (true, nullptr);
  app_record_s::EnsureWhitelisted (option);
}

int app_record_xbox_s::OwnsExecutablePath (const wchar_t* fileName, const wchar_t* path, uint32_t length)
{
  // wcsnlen stops at length or at an earlier terminator, so the path need not be terminated within
  // its buffer.
  const bool steamFolder = path != nullptr && length != 0 &&
                           NARO_Store_ContainsI (std::wstring_view (path, wcsnlen (path, length)), L"\\steamapps\\");
  // A game owned in both stores often has the same executable name. A path under "\steamapps\" is
  // therefore not matched by name while the Steam library is shown; with that library off, the
  // Xbox record may claim it.
  if (! (steamFolder && NARO_RegistrySettings::GetInstance ().bLibrarySteam) && fileName != nullptr && fileName [0] != L'\0')
  {
    // Compares just the last path component, ignoring case: "Bin\Game.exe" matches a process
    // called "game.exe". When no option matches, the base class decides.
    for (const auto& [key, option] : launch_configs)
      if (! option.executable.empty () && NARO_Store_EqualsI (NARO_Store_LastComponent (option.executable), fileName))
        return 1;
  }
  return app_record_s::OwnsExecutablePath (fileName, path, length);
}

void app_record_xbox_s::RunningScanKeys (naro_running_keys_s& keys) const
{
  app_record_s::RunningScanKeys (keys);
  // Adds the same last components that OwnsExecutablePath compares, so both work from one set of
  // names.
  for (const auto& [key, option] : launch_configs)
    if (! option.executable.empty ())
      keys.names.push_back (NARO_Store_LastComponent (option.executable));
}

// ---- Artwork ----------------------------------------------------------------------------------

std::wstring app_record_xbox_s::GetAssetsFolder (void) const
{
  // Ends in a backslash, and the callers append file names directly to it.
  return OV_FormatStringW (L"%ws\\Assets\\Xbox\\%ws\\", NARO_PathCache::GetInstance ().dataFolder,
                           OV_UTF8ToWide (xbox.package_name).c_str ());
}

std::wstring app_record_xbox_s::GetArtworkFile (int kind, const std::wstring& /*name*/, bool* found, bool* flag)
{
  const std::wstring user = FindArtworkFile (kind);
  // Reports only artwork returned by FindArtworkFile. For a store cover or icon found below, it
  // stays false although a path is returned.
  if (found != nullptr)
    *found = ! user.empty ();
  if (! user.empty ())
    return user;
  const std::wstring folder = GetAssetsFolder ();
  if (kind == 1)
  {
    // The original cover goes before the fallback, and only the original sets flag, so a caller
    // can tell the two apart.
    if (_Exists (folder + L"cover-original.png"))
    {
      if (flag != nullptr)
        *flag = true;
      return folder + L"cover-original.png";
    }
    if (_Exists (folder + L"cover-fallback.png"))
      return folder + L"cover-fallback.png";
  }
  else if (kind == 0 && _Exists (folder + L"icon-original.png"))
    return folder + L"icon-original.png";
  return std::wstring ();
}

bool app_record_xbox_s::UsesWebCover (void) const
{
  // Store numbers start at 1 and bits at 0: a store numbered 3 would be tested with 1 << 2, which
  // is 4.
  return (NARO_RegistrySettings::GetInstance ().iIGDBCovers & (1 << (NARO_Store_Xbox - 1))) != 0;
}

int app_record_xbox_s::LookUpWebCover (naro_cover_request_s& request)
{
  // Starts as "nothing found", so a record without a store id leaves the result to the name lookup
  // alone.
  int byStore = 1;
  if (! xbox.store_id.empty ())
  {
    byStore = NARO_IGDB_LookupByStoreID (xbox.store_id, kIGDBXboxPlatform, request);
    if (byStore == 0)
      return 0;
  }
  const int byName = NARO_IGDB_LookupByName (! metadata.Name.empty () ? metadata.Name : name, request);
  if (byName == 0)
    return 0;
  // A 2 from either lookup outranks a 1: store id 2 and name 1 give 2. A plain 1 is returned only
  // when neither lookup gave 2.
  return (byName == 2 || byStore == 2) ? 2 : 1;
}

bool app_record_xbox_s::HasStoreIcon (void) const
{
  if (xbox.logo_path.empty ())
    return true;
  const std::wstring folder = GetAssetsFolder ();
  const std::wstring png    = folder + L"icon-original.png";
  bool               have   = _Exists (png);
  // An icon already in the asset folder is kept, so a logo that changes later does not replace it.
  if (! have)
  {
    std::error_code ec;
    // The error_code form does not throw; if the folder cannot be made, the copy below fails and
    // no .ico is written.
    std::filesystem::create_directories (std::filesystem::path (folder), ec);
    have = CopyFileW (xbox.logo_path.c_str (), png.c_str (), FALSE) != FALSE;
  }
  // Tested apart from the PNG, so a missing .ico is rebuilt from an existing PNG on the next call.
  if (have && ! _Exists (folder + L"icon-original.ico"))
    NARO_Util_SaveImageAsICO (png.c_str (), (folder + L"icon-original.ico").c_str ());
  return true;
}

bool app_record_xbox_s::DeleteFallbackCover (const std::wstring& folder)
{
  // Both results are stored before they are combined; with the calls inside the "||", a deleted
  // PNG would leave the JPG behind.
  const bool png = DeleteFileW ((folder + L"cover-fallback.png").c_str ()) != FALSE;
  const bool jpg = DeleteFileW ((folder + L"cover-fallback.jpg").c_str ()) != FALSE;
  return png || jpg;
}

// ---- Details ----------------------------------------------------------------------------------

std::wstring app_record_xbox_s::GetLaunchCommandLine (void)
{
  // find does not insert, so a record without option 0 stays unchanged and its line comes out as
  // an empty pair of quotes.
  const auto   it    = launch_configs.find (0);
  const auto*  first = it != launch_configs.end () ? &it->second : nullptr;
  std::wstring line  = OV_FormatStringW (L"\"%ws\" %ws", first != nullptr ? first->store_executable.c_str () : L"",
                                         first != nullptr ? first->arguments.c_str () : L"");
  // Removes the space that the format leaves behind the closing quote when there are no arguments.
  NARO_Util_TrimRightW (line);
  return line;
}

std::wstring app_record_xbox_s::GetExecutablePath (void)
{
  // Gives the path of the icon file in the asset folder, not of a program, and does not check that
  // it exists.
  return GetAssetsFolder () + L"icon-original.ico";
}

std::vector<std::pair<std::string, std::string>> app_record_xbox_s::GetDetailsRows (void) const
{
  return { { "Package", xbox.package_name },
           { "Full Name", xbox.package_full_name },
           { "Family Name", xbox.package_family_name },
           { "Store ID", xbox.store_id },
           { "App Directory", OV_WideToUTF8 (xbox.app_directory) },
           { "PF Directory", OV_WideToUTF8 (xbox.pf_directory) } };
}

bool app_record_xbox_s::Equals (const app_record_s& other) const
{
  if (! app_record_s::Equals (other))
    return false;
  // The cast is unchecked, so other must be an Xbox record by the time this line is reached.
  const xbox_data_s& o = static_cast<const app_record_xbox_s&> (other).xbox;
  // logo_path takes no part: two records that differ only in their logo count as equal.
  return xbox.package_name == o.package_name && xbox.package_full_name == o.package_full_name &&
         xbox.package_family_name == o.package_family_name && xbox.store_id == o.store_id &&
         xbox.app_directory == o.app_directory && xbox.pf_directory == o.pf_directory;
}

// ---- Menus ------------------------------------------------------------------------------------

void app_record_xbox_s::DrawStoreDataSection (const launch_config_s* option)
{
  if (option == nullptr)
    return;
  ImGui::Separator ();
  ImGui::PushID ("#Xbox");
  ImGui::TextDisabled ("Xbox Data");
  // The id is passed as the shortcut text, which ImGui draws beside the label; a click copies it
  // to the clipboard.
  if (ImGui::MenuItem ("Application ID", option->application_id.c_str ()))
    NARO_Util_SetClipboardData (OV_UTF8ToWide (option->application_id));
  ImGui::PopID ();
}

void app_record_xbox_s::DrawContextMenuExtras (void)
{
  // The single-entry branch below dereferences begin(), which needs at least one option.
  if (launch_configs.empty ())
    return;
  const std::string label = _Label ("Open Terminal###GameContextMenu_TerminalMenu");
  if (details.extra_launch_options <= 0)
  {
    if (ImGui::MenuItem (label.c_str ()))
      OpenTerminal (launch_configs.begin ()->second);
  }
  else if (ImGui::BeginMenu (label.c_str ()))
  {
    int shown = 0;
    for (const auto& [key, option] : launch_configs)
    {
      // The count before the increment is compared, so the main option and the extra ones are
      // shown: with 1 extra, the counts 0 and 1 pass and 2 stops the loop.
      if (shown++ > details.extra_launch_options)
        break;
      const std::string text = ! option.description.empty () ? OV_WideToUTF8 (option.description) : OV_WideToUTF8 (option.executable_path);
      // The option's id after "###" keeps entries distinct even when two share the same
      // description.
      const std::string item = OV_FormatString ("%s###GameContextMenu_TerminalMenu-%d", text.c_str (), option.id);
      if (ImGui::MenuItem (item.c_str ()))
        OpenTerminal (option);
    }
    ImGui::EndMenu ();
  }
  NARO_ImGui_SetHoverTip (NARO_L10n::GetInstance ().Translate (nullptr, "This invokes a terminal in the context of the desktop package."));
}
