/*
 * Draws the library's panes for the selected game (injection summary, play button, launch bar,
 * cover, patron panel) and the tile grid, and carries out local DLL updates and the
 * checksum-verified mod install. The drawing functions run once per frame, so what must last sits
 * in statics and shared singletons such as the selection, and many clicks only raise request
 * flags. A mod install runs on its own thread, which reports its phase to the play button through
 * atomics and posts messages as UI tasks. NARO_Lib_BeginLaunchBar must be followed by
 * NARO_Lib_DrawLaunchBar, which closes the child window and measures the height that later layouts
 * reserve. The grid gathers tiles per section and draws each section as clipped rows.
 */
#include "tabs/library/library_panes.h"

#include <shellapi.h>

#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "stores/store_util.h"
#include "tabs/library/library_cover.h"
#include "tabs/library/library_details.h"
#include "tabs/library/library_launch.h"
#include "tabs/library/library_list.h"
#include "tabs/library/library_menus.h"
#include "tabs/library/library_menus_items.h"
#include "tabs/library/library_properties.h"
#include "tabs/library/library_state.h"
#include "tabs/local/naro_local_manager.h"
#include "utility/games/naro_app_record_launch.h"
#include "utility/games/naro_file_detection.h"
#include "utility/games/naro_launch_behaviors.h"
#include "utility/games/naro_library_threads.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_build_config.h"
#include "utility/ov_utility/naro_environment.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_sha256.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_version_resource.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"
#include "utility/updater/naro_updater_rules.h"

// The maker's Patreon page that the patron panel opens (build-time configuration).
#ifndef NARO_PATREON_PAGE
#define NARO_PATREON_PAGE L"https://patreon.orvane.invalid/"
#endif
static constexpr const wchar_t* NARO_PatreonPage = NARO_PATREON_PAGE;

// The result is a plain C string, so callers that add an ImGui "###" id wrap it in a std::string
// first, as the play label does.
static const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

// Reads the 32-bit DLL's version and uses it for both bitnesses. Without version data it gives an
// empty string, which then also stands in the update texts and in the log.
static std::string _FrameworkVersion (void)
{
  const auto v = NARO_InjectionContext::GetInstance ().GetVersions ();
  return v ? v->dll32_utf8 : std::string ();
}

// ---- Local copies --------------------------------------------------------------------------

bool NARO_Lib_UpdateLocalDLL (const app_record_s& record, const std::wstring& folder)
{
  // The DLL already beside the game decides what replaces it: its machine type picks the source in
  // folder, and the new file takes over its path and name. False is returned when the type cannot
  // be read or when one of the two file steps fails.
  const std::wstring& target = record.injection.dll.dll_path;
  const int machine = NARO_Util_GetBinaryMachine (target.c_str ());
  // Zero and negative values both count as failure. Without a machine type no source can be
  // chosen, so the function leaves before it touches a file.
  if (machine <= 0)
  {
    LOG_ERROR << "[Library] Failed to retrieve binary type from " << target << " -- returned: " << machine;
    LOG_ERROR << "[Library] " << NARO_Util_GetErrorAsWStr (GetLastError ());
    return false;
  }
  // A machine value of 2 takes the 64-bit DLL and any other positive value the 32-bit one. The
  // backslash is added here, so folder is expected without one at its end.
  const std::wstring source = folder + (machine == 2 ? L"\\Orvane64.dll" : L"\\Orvane32.dll");
  const std::wstring tmp = target + L".tmp";
  // The copy goes to a temporary file beside the target, and only a complete copy is then moved
  // over it. A copy that breaks off halfway, say on a full disk, therefore leaves the old DLL in
  // place. The shared directory keeps the move on one volume, and the && skips it when the copy
  // failed.
  const bool ok = CopyFileW (source.c_str (), tmp.c_str (), FALSE) != FALSE &&
                  MoveFileExW (tmp.c_str (), target.c_str (), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  if (ok)
    LOG_INFO << "[Library] Successfully updated " << target << " from v " << record.injection.dll.dll_version
             << " to v " << _FrameworkVersion ();
  else
  {
    // The error code is taken before DeleteFileW, which could overwrite the thread's last error
    // and so falsify the log line.
    const DWORD error = GetLastError ();
    DeleteFileW (tmp.c_str ());
    LOG_ERROR << "[Library] Failed to copy " << source << " to " << target;
    LOG_ERROR << "[Library] " << NARO_Util_GetErrorAsWStr (error);
  }
  return ok;
}

// The file alone decides the result. A DLL that cannot be deleted, for instance because a running
// game has it loaded, returns false and leaves its registry value alone; once the file is gone the
// answer is true, even if the registry clean-up fails and is only logged.
bool NARO_Lib_UninstallLocalDLL (const app_record_s& record)
{
  const std::wstring& path = record.injection.dll.dll_path;
  if (! DeleteFileW (path.c_str ()))
    return false;
  LOG_INFO << "[Library] Successfully uninstalled local DLL v " << record.injection.dll.dll_version << " from " << path;
  HKEY key = nullptr;
  // The value's name is the full DLL path, so the path must be spelled as it was when the value
  // was written. KEY_SET_VALUE is the right that RegDeleteValueW needs, and st carries a failure
  // of either call to the one log line below.
  LSTATUS st = RegOpenKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, KEY_SET_VALUE, &key);
  if (st == ERROR_SUCCESS)
  {
    st = RegDeleteValueW (key, path.c_str ());
    RegCloseKey (key);
  }
  if (st != ERROR_SUCCESS)
    LOG_ERROR << "[Library] Failed to delete registry value: " << NARO_Util_GetErrorAsWStr (static_cast<DWORD> (st));
  return true;
}

// ---- Injection summary ---------------------------------------------------------------------

void DrawGameDetails_Info (app_record_s* record)
{
  // The frame is two text lines high and has three columns: the product name and platform label,
  // then the DLL version above the store name, then the service line or, only when that is not
  // shown, the update arrow.
  if (record == nullptr)
    return;
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  NARO_RegistrySettings& settings  = NARO_RegistrySettings::GetInstance ();
  const ImGuiStyle& style = ImGui::GetStyle ();
  const float s = NARO_ImGui_UIScale;
  // Hovering is known only once the line has been drawn, so its colour follows the answer from the
  // previous frame.
  static bool serviceHovered = false;

  const bool pending = record->busy;
  const bool local = record->injection.type == NARO_INJECTION_LOCAL;
  const std::string framework = _FrameworkVersion ();
  const bool serviceShown = NARO_Lib_ServiceLineShown (record->injection.type, injection.runState.load ());
  const bool updateOffered = NARO_Lib_LocalUpdateOffered (*record, pending, framework);
  // The arrow button and the popup entry share this action, so both ways of updating use the same
  // source folder.
  auto update = [&] { NARO_Lib_UpdateLocalDLL (*record, std::wstring (NARO_PathCache::GetInstance ().installFolder)); };

  // AlwaysUseWindowPadding makes the child use this pushed padding; a child without a border would
  // otherwise have none. The style variable stays pushed until after EndChild.
  ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, style.FramePadding);
  ImGui::BeginChild ("###Injection_Summary_Frame",
                     ImVec2 (ImGui::GetContentRegionAvail ().x - style.FramePadding.x * 2.0f, ImGui::GetTextLineHeightWithSpacing () * 2.0f),
                     ImGuiChildFlags_AlwaysUseWindowPadding,
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);

  ImGui::BeginGroup ();
  ImGui::TextUnformatted ("Orvane");
  ImGui::TextColored (ImVec4 (0.5f, 0.5f, 0.5f, 1.0f), "%s", _Tr ("Platform:"));
  ImGui::EndGroup ();
  ImGui::SameLine (NARO_SUMMARY_LEFT_W * s);

  // The summary text may carry an ImGui id after "###", while the line gets an id of its own
  // below. Only the visible part is kept and trailing spaces go: "Running ###x" is cut to "Running
  // " and then trimmed to "Running".
  std::string serviceText;
  if (serviceShown)
  {
    serviceText = NARO_L10n::GetInstance ().Translate (nullptr, injection.summaryText.c_str ());
    if (const size_t cut = serviceText.find ("###"); cut != std::string::npos) serviceText.resize (cut);
    while (! serviceText.empty () && serviceText.back () == ' ') serviceText.pop_back ();
  }
  // The right-hand cell is measured before it is drawn, because the middle column has to know how
  // much width to leave for it. With neither a service line nor an update button the width is 0.
  const float rightW = serviceShown ? std::min (ImGui::CalcTextSize (serviceText.c_str ()).x, NARO_SUMMARY_SERVICE_W * s)
                                    : (updateOffered ? ImGui::GetFrameHeight () : 0.0f);

  ImGui::BeginGroup ();
  // While the record is busy, or when no DLL file is known, the version is plain text with no
  // menu. An unknown version still submits an empty line, which keeps the store name on the second
  // line.
  if (pending || record->injection.dll.dll_file.empty ())
  {
    if (! record->injection.dll.dll_version_utf8.empty ()) ImGui::Text ("v %s", record->injection.dll.dll_version_utf8.c_str ());
    else                                                   ImGui::TextUnformatted ("");
  }
  else
  {
    const std::string label = record->details.version_text.empty () ? "v " + record->injection.dll.dll_version_utf8
                                                                    : record->details.version_text;
    // What the right-hand cell and one spacing leave over goes to the version, but never less than
    // five font sizes. With 300 pixels available, a right cell of 80 and a spacing of 8, space is
    // 212.
    const float space = std::max (ImGui::GetContentRegionAvail ().x - rightW - style.ItemSpacing.x, ImGui::GetFontSize () * 5.0f);
    const naro_version_label_s v = NARO_Lib_VersionLabel (label, ImGui::CalcTextSize (label.c_str (), nullptr, true).x,
                                                          std::max (space, NARO_SUMMARY_MIDDLE_W * s));
    if (! local) ImGui::PushStyleColor (ImGuiCol_Text, style.Colors [ImGuiCol_TextDisabled]);
    const ImVec2 at = ImGui::GetCursorScreenPos ();
    const ImVec2 size (v.cut ? space : ImGui::CalcTextSize (v.text.c_str ()).x, ImGui::GetTextLineHeight ());
    // A cut label is passed as a hidden "##" id, so the selectable only reserves the area and the
    // text is drawn over it with an ellipsis. For an injection that is not local the item is
    // disabled and dimmed, and no menu opens from it.
    const bool clicked = ImGui::Selectable (v.cut ? (std::string ("##") + v.id).c_str () : v.id.c_str (), false,
                                            local ? 0 : ImGuiSelectableFlags_Disabled, size);
    if (v.cut)
      ImGui::RenderTextEllipsis (ImGui::GetWindowDrawList (), at, ImVec2 (at.x + space, at.y + size.y), at.x + space,
                                 v.text.c_str (), nullptr, nullptr);
    if (! local) ImGui::PopStyleColor ();
    if (local)
    {
      // Selectable reacts to the left button only, so the right button is tested separately; both
      // open the same menu. OpenPopup and the BeginPopup further down must run in the same window
      // and id scope, or the popup is never found.
      if (clicked || (ImGui::IsItemHovered () && ImGui::IsMouseClicked (ImGuiMouseButton_Right)))
        ImGui::OpenPopup ("LocalDLLMenu");
      if (ImGui::IsItemHovered ())
        NARO_ImGui_SetHoverText (record->injection.dll.dll_path_utf8);
    }
  }
  ImGui::TextUnformatted (record->store_name.c_str ());
  ImGui::EndGroup ();

  ImGui::SameLine ();
  if (serviceShown)
  {
    const float* c = serviceHovered ? injection.summaryColorDimmed : injection.summaryColor;
    ImGui::PushStyleColor (ImGuiCol_Text, ImVec4 (c [0], c [1], c [2], c [3]));
    // Transparent header colours suppress the selectable's own highlight, so that hovering shows
    // in the text colour alone.
    ImGui::PushStyleColor (ImGuiCol_HeaderHovered, ImVec4 (0, 0, 0, 0));
    ImGui::PushStyleColor (ImGuiCol_HeaderActive, ImVec4 (0, 0, 0, 0));
    const float lineW = NARO_SUMMARY_SERVICE_W * s;
    const bool  cut   = ImGui::CalcTextSize (serviceText.c_str ()).x > lineW;
    const ImVec2 at   = ImGui::GetCursorScreenPos ();
    // A line too long for its width ends in an ellipsis inside it, not in a cut glyph.
    const bool clicked = ImGui::Selectable (cut ? "###ServiceLine" : (serviceText + "###ServiceLine").c_str (), false, 0, ImVec2 (lineW, 0));
    if (cut)
      ImGui::RenderTextEllipsis (ImGui::GetWindowDrawList (), at, ImVec2 (at.x + lineW, at.y + ImGui::GetTextLineHeight ()), at.x + lineW,
                                 serviceText.c_str (), nullptr, nullptr);
    if (clicked)
    {
      // Stop passes a constant true in the place where Toggle passes bCurrentState, with the other
      // arguments at false and 0, so no launch option is consulted for it.
      switch (NARO_Lib_ServiceClick (pending, injection.bCurrentState))
      {
        case NARO_Lib_ServiceClickAction::Stop:    injection._StartStopInject (true, false, false, 0); break;
        case NARO_Lib_ServiceClickAction::Nothing: break;
        case NARO_Lib_ServiceClickAction::Toggle:
        {
          app_record_s::launch_config_s* option = nullptr;
          // Only the launch option with key 0 supplies the elevation and auto-stop behaviour. A
          // game without that entry uses no elevation and behaviour 0.
          if (auto it = record->launch_configs.find (0); it != record->launch_configs.end ()) option = &it->second;
          const bool elevated = option != nullptr && option->isElevated (false);
          const int behavior = option != nullptr ? NARO_LaunchBehaviors_Read (option->getExecutablePath (), false).auto_stop : 0;
          injection._StartStopInject (injection.bCurrentState, settings.bAutoStop, elevated, behavior);
          break;
        }
      }
    }
    ImGui::PopStyleColor (3);
    // IsItemHovered speaks of the last submitted item, which is still the selectable, because the
    // ellipsis text is only drawn and is no item. A widget inserted before this line would take
    // over the hover state.
    serviceHovered = ImGui::IsItemHovered ();
    const std::string tip = NARO_L10n::GetInstance ().Translate (nullptr, injection.serviceTooltip.c_str ());
    // When the line was cut, the tooltip starts with its full text, since that can be read nowhere
    // else in the pane.
    NARO_ImGui_SetHoverTip (cut ? serviceText + "\n" + tip : tip);
    if (serviceHovered && ImGui::IsMouseClicked (ImGuiMouseButton_Right))
      NARO_ImGui_ServiceMenuRequested = 1;
  }
  else if (updateOffered)
  {
    ImGui::PushStyleColor (ImGuiCol_Button, ImVec4 (0, 0, 0, 0));
    ImGui::PushStyleColor (ImGuiCol_ButtonHovered, ImVec4 (0.1f, 0.1f, 0.1f, 0.5f));
    if (ImGui::Button ("\xef\x81\xa2###UpdateLocalDLLButton"))   // U+F062
      update ();
    ImGui::PopStyleColor (2);
    NARO_ImGui_SetHoverTip (NARO_L10n_Format ("The local DLL file is outdated.\nClick to update it to v {0}.", framework));
  }
  else
    ImGui::Spacing ();

  if (ImGui::BeginPopup ("LocalDLLMenu"))
  {
    // The update is offered here as well because the arrow button gives way to the service line.
    // While that line is shown, this entry is the pane's only way to update.
    if (updateOffered)
    {
      if (ImGui::Selectable ((NARO_L10n_Format ("Update to v {0}", framework) + "###UpdateLocalDLL").c_str ()))
        update ();
      ImGui::Separator ();
    }
    if (ImGui::Selectable (_Tr ("Uninstall")))
      NARO_Lib_UninstallLocalDLL (*record);
    ImGui::EndPopup ();
  }
  ImGui::EndChild ();
  ImGui::PopStyleVar ();
}

// ---- Play button and the mod installer -------------------------------------------------------

static const naro_mod_installer_s _Installers [] = {
  { 359870, L"Orvane_Dorwen.exe", L"/Dorwen/Orvane_Dorwen.exe", L"Mod Installer SHA-256 Dorwen" },
  { 372360, L"Orvane_Birvel.exe", L"/Birvel/Orvane_Birvel.exe", L"Mod Installer SHA-256 Birvel" },
  { 429660, L"Orvane_Aldrex.exe", L"/Aldrex/Orvane_Aldrex.exe", L"Mod Installer SHA-256 Aldrex" },
  { 738540, L"Orvane_Cedrim.exe", L"/Cedrim/Orvane_Cedrim.exe", L"Mod Installer SHA-256 Cedrim" },
};

// Gives a pointer into the static table, valid for the life of the program and not to be freed.
// Null means that the app id has no installer.
const naro_mod_installer_s* NARO_Lib_ModInstaller (uint32_t appId)
{
  for (const auto& i : _Installers)
    if (i.appId == appId)
      return &i;
  return nullptr;
}

// hashValue is the name under which the checksum is looked up, not the checksum itself. Only 64
// hexadecimal digits are accepted; a value with 63 digits or a stray space gives an empty string,
// which the worker treats as not configured.
std::string NARO_Lib_ModInstallerHash (const naro_mod_installer_s& installer)
{
  std::string hash = OV_WideToUTF8 (NARO_Store_ReadMachineValue (installer.hashValue));
  // Lower case lets the worker compare the digests as plain strings. The cast to unsigned char is
  // needed because std::tolower is undefined for negative char values other than EOF.
  for (auto& c : hash)
    c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
  const bool hex = hash.size () == 64 && hash.find_first_not_of ("0123456789abcdef") == std::string::npos;
  return hex ? hash : std::string ();
}

// The UI thread and the worker share this one object. A function-local static is built on first
// use, and the language guards that step against two threads arriving at once.
naro_mod_state_s& NARO_Lib_ModState (void)
{
  static naro_mod_state_s state;
  return state;
}

// The folder is read on the worker thread, and a std::wstring must not be read while another
// thread assigns it. The setter and _ModDataFolder therefore both take this lock, and the latter
// hands out a copy.
static std::mutex   _modFolderLock;
static std::wstring _modFolder;
void NARO_Lib_SetModDataFolder (const std::wstring& folder)
{
  std::lock_guard<std::mutex> l (_modFolderLock);
  _modFolder = folder;
}

static std::wstring _ModDataFolder (void)
{
  std::lock_guard<std::mutex> l (_modFolderLock);
  // An empty folder means that none was set, and the data folder of the path cache is used
  // instead.
  return _modFolder.empty () ? std::wstring (NARO_PathCache::GetInstance ().dataFolder) : _modFolder;
}

// The worker's wait on the installer ends at exit; the installer itself runs on.
static HANDLE _ModExitEvent (void)
{
  // A manual-reset event stays signalled until it is reset, so a wait that begins after the signal
  // still ends at once. It starts unsignalled and lives as long as the process.
  static HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  return event;
}
// Registered as a waker by NARO_Lib_StartModInstall; the unused parameter is the nullptr handed
// over there.
static void _WakeModWorker (void*) { SetEvent (_ModExitEvent ()); }

// The worker leaves the drawing to the UI and only posts a task. The text is captured by value,
// because the caller's string may be gone by the time the task runs.
static void _ModInfo (const std::string& text)
{
  NARO_ImGui_PostTask ([text] { NARO_ImGui_InfoMessage (_Tr ("Install Mod"), text); });
}

// Takes the requested app id through fixed stages: find the installer, require a configured
// checksum, download the file if it is not there, compare its hash, start it and wait for it. The
// target, installerRunning and workerRunning fields tell the play button how far this has come.
static DWORD WINAPI NARO_LibGameModWorker (LPVOID)
{
  naro_mod_state_s& st = NARO_Lib_ModState ();
  {
    // This scope object belongs to the inner block and is destroyed before workerRunning is
    // cleared at the end. A new worker can thus start only after this one has left its scope.
    NARO_LibraryThreadScope scope;
    NARO_Util_SetThreadDescription (L"NARO_LibGameModWorker");
    const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
    // Background mode lowers the CPU and I/O priority of this thread alone, and the matching END
    // call must come from the same thread.
    SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);
    LOG_VERBOSE << "[Library] NARO_LibGameModWorker thread started!";

    // A signal left from before would end the wait on the installer at once, so it is cleared.
    // When the program is already exiting the signal has to stay, or the wait would hold up the
    // exit.
    if (! NARO_ExitRequested.load ())
      ResetEvent (_ModExitEvent ());
    // The id is copied once. A later request changes st.requested but not the install under way,
    // and st.target names the app being worked on until it goes back to 0 at the end.
    const int32_t appId = st.requested.load ();
    st.target = appId;
    const naro_mod_installer_s* installer = NARO_Lib_ModInstaller (static_cast<uint32_t> (appId));
    if (installer == nullptr)
      LOG_ERROR << "[Library] Unknown app id: " << appId;
    else
    {
      const std::wstring folder = _ModDataFolder () + L"\\Version\\";
      const std::wstring path   = folder + installer->file;
      // The checksum is read before anything is fetched, so an installer that could not be
      // verified is not even downloaded.
      const std::string expected = NARO_Lib_ModInstallerHash (*installer);
      if (expected.empty ())
      {
        LOG_ERROR << "[Library] No SHA-256 is configured for " << installer->file << "; it is not run.";
        _ModInfo (_Tr ("The mod installer cannot be verified: no checksum is configured for it, so it was not started."));
      }
      else
      {
        // The call fails when the folder already exists, which does not matter here. It creates
        // the last path level only, so the data folder itself must be there.
        CreateDirectoryW (folder.c_str (), nullptr);
        // A file from an earlier run is used again without a download, yet it passes through the
        // same hash check below. A mismatch deletes it, so that the next request fetches a new
        // one.
        if (GetFileAttributesW (path.c_str ()) == INVALID_FILE_ATTRIBUTES)
        {
          // Each installer path in the table starts with a slash, so the chosen origin has to end
          // without one: origin plus "/Dorwen/Orvane_Dorwen.exe" gives the address.
          const std::wstring origin = NARO_Updater_PickOrigin (NARO_Store_ReadMachineValue (L"Data Endpoint"),
                                                               std::wstring (L"https://") + NARO_DataEndpointHost);
          const std::wstring url = origin + installer->path;
          LOG_INFO << "[Library] Downloading installer: " << url;
          // The result of the download is judged from the file alone: the next step hashes
          // whatever lies at path, and a file that never arrived yields an empty digest.
          NARO_Util_GetWebResource (url, path, L"GET", L"", std::string (), L"", nullptr, nullptr, NARO_WEB_CAP_FILE);
        }
        const std::string actual = GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES ? NARO_Util_SHA256File (path) : std::string ();
        // Only a digest that was computed and differs counts as a mismatch. An empty one passes to
        // the next branch, where the comparison with the 64-digit expected value fails, so nothing
        // is started and the failure path runs.
        if (! actual.empty () && actual != expected)
        {
          LOG_ERROR << "[Library] The installer " << path << " does not match its checksum; it was deleted and not run.";
          DeleteFileW (path.c_str ());
          _ModInfo (_Tr ("The downloaded mod installer did not match its checksum and was removed."));
        }
        else if (! NARO_ExitRequested.load ())
        {
          st.installerRunning = true;
          // The environment belongs to the whole process and is inherited by the installer, so the
          // overlay variable is set just around the start and taken back right after it. The
          // optional stays empty when nothing was pushed, and then nothing is popped.
          std::optional<NARO_EnvironmentGuard> guard;
          const bool hideOverlay = NARO_SteamOverlayVarSet;
          if (hideOverlay)
          {
            const auto var = NARO_Util_MakeSteamNoOverlayVar ();
            guard.emplace (NARO_Util_PushEnvironment ({ { var.first, var.second } }));
          }
          SHELLEXECUTEINFOW sei = { };
          sei.cbSize = sizeof (sei);
          // NOASYNC makes the call finish its work before it returns, which a thread without a
          // message loop needs. NOCLOSEPROCESS asks for the process handle that the wait below
          // uses.
          sei.fMask  = SEE_MASK_NOZONECHECKS | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
          sei.lpVerb = L"OPEN";
          sei.lpFile = path.c_str ();
          sei.nShow  = SW_SHOWNORMAL;
          LOG_INFO << "[Library] Performing a ShellExecuteEx call...";
          LOG_INFO << "[Library] File      : " << path;
          // The digest is compared first, so the && never reaches the start of a file whose hash
          // is not the expected one.
          const bool started = actual == expected && NARO_Util_ShellExecuteEx (&sei) != FALSE;
          // Read at once, because restoring the environment makes further system calls that could
          // replace the error code.
          const DWORD error = GetLastError ();
          if (guard)
            NARO_Util_PopEnvironment (*guard);
          if (! started)
          {
            LOG_ERROR << "[Library] Something went wrong: " << NARO_Util_GetErrorAsWStr (error);
            // A file that could not be started is removed, which makes the next request download
            // it anew instead of failing on the same copy.
            if (DeleteFileW (path.c_str ()))
              LOG_INFO << "[Library] The downloaded installer has been removed!";
          }
          else if (sei.hProcess != nullptr)
          {
            // FALSE lets either handle end the wait: the installer finishing or the program
            // exiting. The wait has no time limit, so it relies on the registered waker to set the
            // event. A successful start may come without a process handle, and then there is
            // nothing to wait for.
            const HANDLE waits [2] = { sei.hProcess, _ModExitEvent () };
            WaitForMultipleObjects (2, waits, FALSE, INFINITE);
            CloseHandle (sei.hProcess);
          }
          st.installerRunning = false;
        }
      }
    }
    LOG_INFO << "[Library] Finished installing a mod asynchronously...";
    st.target = 0;
    // Only a successful CoInitializeEx is balanced. S_FALSE, meaning COM was already initialised
    // on this thread, is a success too and needs its own CoUninitialize.
    if (SUCCEEDED (com))
      CoUninitialize ();
    LOG_VERBOSE << "[Library] NARO_LibGameModWorker thread stopped!";
    SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_END);
  }
  st.workerRunning = false;
  return 0;
}

// Stores the id before the thread is created, so the new worker is sure to see it. False means
// that a worker is already running or that the thread could not be created.
bool NARO_Lib_StartModInstall (uint32_t appId)
{
  naro_mod_state_s& st = NARO_Lib_ModState ();
  st.requested = static_cast<int32_t> (appId);
  // exchange sets the flag and reads its old value in one atomic step, so two calls can never both
  // find it clear and start two workers.
  if (st.workerRunning.exchange (true))
    return false;
  // The initialiser of a static runs once, so the waker is registered a single time however many
  // installs are started.
  static const bool waker = [] { NARO_LibraryThreads_AddWaker (_WakeModWorker, nullptr); return true; } ();
  (void) waker;
  HANDLE thread = CreateThread (nullptr, 0, NARO_LibGameModWorker, nullptr, 0, nullptr);
  if (thread == nullptr)
  {
    st.workerRunning = false;
    return false;
  }
  // Closing the handle does not end the thread; from here on its progress is followed through the
  // shared state only.
  CloseHandle (thread);
  return true;
}

NARO_Lib_PlayRequests& NARO_Lib_GetPlayRequests (void)
{
  static NARO_Lib_PlayRequests requests;
  return requests;
}

// The launch bar's height as last drawn (an estimate before the first bar), with the
// separator above it and, with borders, the pane's bottom allowance: the height the bar
// takes from the bottom of the details pane.
static float _lastBarHeight = 0.0f;
// With a frame height of 20, a frame padding of 3 and an item spacing of 4, the first estimate is
// 26 for the bar and 31 in all. Borders with a rounding of 6 add 4 and 12, which makes 47.
static float _LaunchBarReserve (void)
{
  const ImGuiStyle& style = ImGui::GetStyle ();
  const float bar = _lastBarHeight > 0.0f ? _lastBarHeight : ImGui::GetFrameHeight () + style.FramePadding.y * 2.0f;
  float reserve = bar + 1.0f + style.ItemSpacing.y;
  if (NARO_RegistrySettings::GetInstance ().bUIBorders)
    reserve += style.ItemSpacing.y + style.WindowRounding * 2.0f;
  return reserve;
}

// Gathers the state of the game, the mod worker and the loading display into one input struct and
// lets NARO_Lib_PlayButtonText choose the text. The label, the disabled state, the action of a
// click and the hover text all follow from that choice, so they agree with each other.
void DrawGameDetails_Play (app_record_s* record)
{
  if (record == nullptr)
    return;
  static naro_loading_s loading;
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  naro_mod_state_s& mod = NARO_Lib_ModState ();
  const ImGuiStyle& style = ImGui::GetStyle ();
  const float s = NARO_ImGui_UIScale;

  // The loading state is stepped before in.loading reads it, so the button shows this frame's
  // answer. There is one such state for whichever record is drawn.
  NARO_Lib_StepLoading (loading, record->busy, static_cast<uint32_t> (ImGui::GetFrameCount ()));
  naro_play_inputs_s in;
  in.viewer           = NARO_App_IsImageViewerEntry (record);
  in.pending          = record->busy;
  in.offersMod        = record->OffersModInstall ();
  in.local            = record->injection.type == NARO_INJECTION_LOCAL;
  in.appId            = record->id;
  // The worker can change these atomics at any moment. They are read once into the struct, and
  // everything below uses that snapshot instead of reading them again.
  in.modTarget        = mod.target.load ();
  in.workerRunning    = mod.workerRunning.load ();
  in.installerRunning = mod.installerRunning.load ();
  in.running          = record->status.running != 0;
  in.blockedByUpdate  = record->IsBlockedByUpdate ();
  in.loading          = loading.shown;
  const NARO_Lib_PlayText text = NARO_Lib_PlayButtonText (in);
  const bool disabled = NARO_Lib_PlayButtonDisabled (text);
  // The part after "###" alone forms the widget id, so the button stays the same item, with its
  // keyboard focus, while its text changes.
  const std::string label = std::string (_Tr (NARO_Lib_PlayTextLabel (text))) + "###PlayButton";

  // The play frame ends where the launch bar starts, so the bar stays inside the pane.
  ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, style.FramePadding);
  // A negative height means "up to this far from the bottom": with a reserve of 31 and a spacing
  // of 4 the frame ends 35 pixels above the lower edge of the pane.
  ImGui::BeginChild ("###Injection_Play_Button_Frame", ImVec2 (0, -(_LaunchBarReserve () + style.ItemSpacing.y)),
                     ImGuiChildFlags_AlwaysUseWindowPadding,
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  const ImVec2 region = ImGui::GetContentRegionAvail ();
  const ImVec2 size (std::max (ImGui::CalcTextSize (label.c_str (), nullptr, true).x + style.FramePadding.x * 2.0f, NARO_PLAY_MIN_W * s),
                     NARO_PLAY_H * s);
  ImVec2 at = ImGui::GetCursorPos ();
  // Centres the button: a region of 400 and a button of 150 give an offset of 125. In a region
  // narrower than the button the difference is negative and is held at 0, so the button starts at
  // the left edge.
  at.x += std::max (0.0f, (region.x - size.x) * 0.5f);
  at.y += std::max (0.0f, (region.y - size.y) * 0.5f) - (settings.bUIBorders ? style.FramePadding.y : 0.0f);
  ImGui::SetCursorPos (at);
  if (disabled)
  {
    const ImVec4 h = style.Colors [ImGuiCol_ButtonHovered];
    ImGui::PushStyleColor (ImGuiCol_ButtonHovered, ImVec4 (h.x * 0.75f, h.y * 0.75f, h.z * 0.75f, h.w));
    ImGui::BeginDisabled ();
  }
  const bool clicked = ImGui::Button (label.c_str (), size);
  if (disabled)
  {
    ImGui::EndDisabled ();
    ImGui::PopStyleColor ();
  }
  // A disabled button takes no press: the keyboard or gamepad focus can stay on it after
  // the game started, and Enter or A would otherwise launch the running game again.
  if (clicked && ! disabled)
  {
    // A press on a busy record shows only the loading state. Otherwise the button starts the mod
    // worker or raises the launch request; the game is not started from inside this drawing code.
    if (record->busy)                                loading.shown = true;
    else if (text == NARO_Lib_PlayText::InstallMod)  NARO_Lib_StartModInstall (record->id);
    else                                             NARO_LaunchRequest.requested = true;
  }
  // The hover tests from here to the right-click check all speak of the play button, because it is
  // still the last item. A widget added in between would redirect them.
  if (NARO_Lib_PlayTextIsModBusy (text))
    NARO_ImGui_SetHoverTip (_Tr ("Please finish the ongoing mod installation first."), false, true);
  else if (text != NARO_Lib_PlayText::InstallMod && ImGui::IsItemHovered ())
    if (app_record_s::launch_config_s* option = NARO_Lib_DefaultLaunchOption (record))
      NARO_ImGui_SetHoverText (option->getExecutablePathUTF8 ());

  NARO_Lib_PlayRequests& req = NARO_Lib_GetPlayRequests ();
  // AllowWhenDisabled keeps the launch menu reachable while the button is disabled. Elsewhere in
  // the frame a right click asks for the game menu, unless a popup is open. A launch menu request
  // still pending keeps its first mouse position.
  if (ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::IsMouseClicked (ImGuiMouseButton_Right))
  {
    if (! req.launchMenu) { req.launchMenu = true; req.mouse = ImGui::GetIO ().MousePos; }
  }
  else if (ImGui::IsWindowHovered () && ImGui::IsMouseClicked (ImGuiMouseButton_Right) &&
           ! ImGui::IsPopupOpen ("", ImGuiPopupFlags_AnyPopupId))
  {
    req.gameMenu = true;
    req.mouse = ImGui::GetIO ().MousePos;
  }

  // Warnings gathered for the game.
  std::string antiCheat;
  bool notice = false;
  if (! in.viewer && ! record->GetInstallPath ().empty ())
  {
    // The detection may have no result yet. The names then stay empty and the question is put
    // again in the next frame, so the warning appears once the answer is there.
    if (auto result = NARO_FileDetection::Request (record->GetInstallPath (), true))
      antiCheat = result->GetMatchNames (4);
    // The notice concerns a detected anti-cheat, so the launch option is looked up only when names
    // were found.
    if (! antiCheat.empty () && ! record->launch_configs.empty ())
      if (app_record_s::launch_config_s* option = NARO_Lib_DefaultLaunchOption (record))
        notice = option->needsDetectionNotice ();
  }
  const std::string warnings = NARO_Lib_JoinLaunchWarnings (record->GetLaunchWarning (), false, in.viewer, antiCheat, notice);
  if (! warnings.empty ())
  {
    const char* icon = "\xef\x81\xb1";  // U+F071
    // The button's left edge, kept in at.x, and its width place the icon in the middle below it.
    ImGui::SetCursorPosX (at.x + (size.x - ImGui::CalcTextSize (icon).x) * 0.5f);
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "%s", icon);
    if (ImGui::IsItemHovered ())
    {
      if (settings.bUITooltips) NARO_ImGui_SetHoverTip (warnings);
      else                      NARO_ImGui_SetHoverText (std::string (_Tr ("Info: ")) + warnings);
    }
  }
  ImGui::EndChild ();
  ImGui::PopStyleVar ();
}

// ---- Launch bar ----------------------------------------------------------------------------

static uint32_t _patternRuns = 0;
// Counts the real pattern tests, not the questions asked: an answer from the cache in
// NARO_Lib_IsBlacklistedByPattern does not raise it.
uint32_t NARO_Lib_PatternTestRuns (void) { return _patternRuns; }

// The launch bar can ask this in every frame for the same option, so the last answer is kept with
// its path and blacklist generation. Asking for A, A, B, A runs the test three times, and a
// changed generation forces a new run. A null option or an invalid path gives false and leaves the
// cache as it is.
bool NARO_Lib_IsBlacklistedByPattern (app_record_s::launch_config_s* option)
{
  if (option == nullptr || ! option->isExecutablePathValid ())
    return false;
  struct cache_s { std::wstring path; int32_t generation = -1; bool result = false; };
  static cache_s cache;
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  const std::wstring path = option->getExecutablePath ();
  if (cache.path == path && cache.generation == injection.iBlacklistGeneration)
    return cache.result;
  ++_patternRuns;
  cache.path = path;
  cache.generation = injection.iBlacklistGeneration;
  cache.result = injection.TestUserList (option->getExecutablePathUTF8 (), false);
  return cache.result;
}

// Opens the child window that NARO_Lib_DrawLaunchBar closes. The two calls must come in pairs,
// also when no record is selected.
void NARO_Lib_BeginLaunchBar (void)
{
  const ImGuiStyle& style = ImGui::GetStyle ();
  // Moves the cursor down until just the reserved height is left: from y 100 with 300 available
  // and a reserve of 31 the separator starts at 369.
  ImGui::SetCursorPosY (ImGui::GetCursorPosY () + ImGui::GetContentRegionAvail ().y - _LaunchBarReserve ());
  ImGui::Separator ();
  ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, style.FramePadding);
  ImGui::BeginChild ("###launch_cfg",
                     ImVec2 (ImGui::GetContentRegionAvail ().x, std::max (ImGui::GetContentRegionAvail ().y, ImGui::GetFrameHeight () + style.ItemSpacing.y * 2.0f)),
                     ImGuiChildFlags_AlwaysUseWindowPadding,
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // A window takes its padding when it begins, so the bar keeps the value pushed above, while the
  // popups opened inside it get the ordinary padding again.
  ImGui::PopStyleVar ();
}

static bool _BarButton (const char* label, ImVec4 colour)
{
  // The label is measured without its "###" part, so the clickable area is as large as the glyph.
  // A selectable without a size would reach across the whole bar.
  const char* end = ImGui::FindRenderedTextEnd (label);
  const ImVec2 size = ImGui::CalcTextSize (label, end);
  ImGui::PushStyleColor (ImGuiCol_Text, colour);
  const bool clicked = ImGui::Selectable (label, false, 0, size);
  ImGui::PopStyleColor ();
  if (ImGui::IsItemHovered ())
    ImGui::SetMouseCursor (ImGuiMouseCursor_Hand);
  return clicked;
}

// The right edge still free for right-aligned buttons. NARO_Lib_DrawLaunchBar resets it in each
// frame, and _BarButtonRight lowers it by each button, so the first one drawn stands furthest
// right. With a limit of 400, a width of 16 and a spacing of 8, the button starts at 384 and the
// next limit is 376.
static float _rightLimit = 0.0f;
static bool _BarButtonRight (const char* label, ImVec4 colour)
{
  const float w = ImGui::CalcTextSize (label, ImGui::FindRenderedTextEnd (label)).x;
  ImGui::SameLine (_rightLimit - w);
  _rightLimit -= w + ImGui::GetStyle ().ItemSpacing.x;
  return _BarButton (label, colour);
}

void NARO_Lib_DrawLaunchBar (app_record_s* record)
{
  if (record == nullptr)
  {
    // ImGui requires an EndChild for each BeginChild, so the window opened by
    // NARO_Lib_BeginLaunchBar is closed here even though nothing is drawn.
    ImGui::EndChild ();
    return;
  }
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  const ImVec4 disabled = ImGui::GetStyle ().Colors [ImGuiCol_TextDisabled];
  // Kept to measure the height of the content at the end.
  const float start = ImGui::GetCursorPosY ();

  if (_BarButton ("\xef\x80\x93###NAROPropertiesShortcut", disabled)) NARO_Properties_Request = NARO_PropsRequest_Open;
  NARO_ImGui_SetHoverTip (_Tr ("Properties"));
  ImGui::SameLine ();
  if (_BarButton ("\xef\x81\xbb###NAROBrowseShortcut", disabled))
    ImGui::OpenPopup ("###LaunchBarBrowseMenu");
  NARO_ImGui_SetHoverTip (_Tr ("Browse"));
  if (ImGui::BeginPopup ("###LaunchBarBrowseMenu"))
  {
    if (NARO_App_IsImageViewerEntry (record)) NARO_UI_ViewerFolderItems (record);
    else                                      NARO_UI_GameFoldersMenu (record);
    ImGui::EndPopup ();
  }
  ImGui::SameLine ();
  if (_BarButton ("\xef\x85\x9c###NAROConfigShortcut", disabled))
    NARO_Lib_OpenConfigFile (record);
  if (ImGui::IsItemHovered ())
    NARO_ImGui_SetHoverText (record->injection.config.config_path_utf8);
  NARO_ImGui_SetHoverTip (_Tr ("Configuration"));
  DrawGameConfigMenu (record, true);

  _rightLimit = ImGui::GetWindowContentRegionMax ().x;
  app_record_s::launch_config_s* option = NARO_Lib_DefaultLaunchOption (record);
  naro_indicator_inputs_s in;
  in.hasOption  = option != nullptr;
  in.hasServlet = injection.bHasServlet.load ();
  if (option != nullptr)
  {
    // A launch option's own injection type wins; 0 means that it has none, and then the type of
    // the record applies.
    const int type = option->injection.type != 0 ? option->injection.type : record->injection.type;
    in.local = type == NARO_INJECTION_LOCAL;
    if (! in.local && in.hasServlet)
    {
      // -1 marks a state not worked out yet, so the refresh runs only while one of the two values
      // is still open and not in each frame.
      if (option->blacklisted == -1 || option->service_default == -1)
        option->refreshBlacklistState ();
      in.blacklisted      = option->blacklisted == 1;
      in.defaultChoice    = option->service_default == 1;
      in.antiCheat        = option->hasAntiCheat ();
      // The pattern test comes last and runs only when neither the option's own blacklist entry
      // nor the anti-cheat default already settles the matter.
      in.patternMatch     = ! in.blacklisted && ! (in.defaultChoice && in.antiCheat) && NARO_Lib_IsBlacklistedByPattern (option);
      in.ignoresBlacklist = option->isIgnoringBlacklist (false);
      in.elevated         = option->isElevated (false);
      in.needsNotice      = option->needsDetectionNotice ();
    }
    in.userOrViewer = record->store == NARO_Store_Custom;
    in.instantPlay  = ! in.userOrViewer && record->LaunchesInstantly (false, option);
  }
  // The code for the indicators below uses option without a null test, so they may be raised only
  // when hasOption is true.
  const naro_indicators_s ind = NARO_Lib_LaunchBarIndicators (in);
  if (ind.missingFiles)
  {
    // This joined string serves only to measure the width. The line itself is drawn in two colours
    // inside a group, which makes the tooltip answer to both parts as one item.
    const std::string text = std::string ("\xef\x81\xb1 ") + _Tr ("Orvane is unavailable due to missing files.");
    ImGui::SameLine (_rightLimit - ImGui::CalcTextSize (text.c_str ()).x);
    ImGui::BeginGroup ();
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "\xef\x81\xb1");
    ImGui::SameLine ();
    ImGui::TextDisabled ("%s", _Tr ("Orvane is unavailable due to missing files."));
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip (_Tr ("Please reinstall Orvane using the latest available installer."));
  }
  else
  {
    // Drawn first and so furthest to the right; the elevation and instant-play marks follow to its
    // left when they are shown.
    if (ind.disabled)
    {
      const bool open = ind.lockOpen;
      if (_BarButtonRight (open ? "\xef\x8f\x81###OVDisabledIndicator" : "\xef\x80\xa3###OVDisabledIndicator",
                           NARO_ImGui_GetStyleColorVec4 (open ? NARO_Warning : NARO_Info)))
      {
        // The two values belong together: one asks for the properties to open, the other names the
        // group to focus there.
        NARO_Properties_Request    = NARO_PropsRequest_Open;
        NARO_Properties_FocusGroup = NARO_PropsGroup_LaunchOptions;
      }
      if (ImGui::IsItemHovered ())
        NARO_ImGui_SetHoverText (option->getExecutableUTF8 ());
      const char* tip = ind.tip == NARO_Lib_DisabledTip::IgnoredBlacklist ? "Orvane will be used as the blacklist is being ignored."
                      : ind.tip == NARO_Lib_DisabledTip::Pattern          ? "Orvane is disabled through a blacklist pattern in the Settings tab."
                      : ind.tip == NARO_Lib_DisabledTip::AntiCheat        ? "Orvane is disabled by default as the game uses anti-cheat.\nClick to enable it in Properties."
                                                                          : "Orvane is disabled for the default launch option.";
      NARO_ImGui_SetHoverTip (_Tr (tip));
    }
    if (ind.elevated)
    {
      if (_BarButtonRight ("\xef\x94\x85###OVElevatedIndicator", disabled))
      {
        NARO_Properties_Request    = NARO_PropsRequest_Open;
        NARO_Properties_FocusGroup = NARO_PropsGroup_LaunchOptions;
      }
      if (ImGui::IsItemHovered ())
        NARO_ImGui_SetHoverText (option->getExecutableUTF8 ());
      NARO_ImGui_SetHoverTip (_Tr ("The injection service is started elevated for the default launch option.\nClick to change it in Properties."));
    }
    if (ind.instantPlay)
    {
      if (_BarButtonRight ("\xef\x84\xb5###InstantPlayIndicator", disabled))
      {
        NARO_Properties_Request    = NARO_PropsRequest_Open;
        NARO_Properties_FocusGroup = NARO_PropsGroup_Store;
      }
      if (ImGui::IsItemHovered ())
        NARO_ImGui_SetHoverText (OV_WideToUTF8 (record->GetLaunchCommand (option, false).command_line));
      NARO_ImGui_SetHoverTip (std::string (_Tr ("Starts the game directly (Instant play).")) + "\n\n" +
                              _Tr ("Skips the regular platform launch process for the game,\nincluding steps such as cloud saves synchronization."));
    }
  }
  // The cursor belongs to the child window, so this has to come before EndChild. _LaunchBarReserve
  // uses the measured height from then on, which lets the layout follow a change of font or scale.
  // A frame without a record leaves the last height as it was.
  _lastBarHeight = ImGui::GetCursorPosY () - start + ImGui::GetStyle ().WindowPadding.y * 2.0f;
  ImGui::EndChild ();
}

void NARO_Lib_DrawViewerSummary (app_record_s* record)
{
  // Two text lines high, the same as the frame of the injection summary.
  ImGui::BeginChild ("###PELA_Summary_Frame", ImVec2 (0, ImGui::GetTextLineHeightWithSpacing () * 2.0f), 0,
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  ImGui::TextUnformatted ("Orvane Image Viewer");
  if (record != nullptr)
    ImGui::TextDisabled ("%s", record->details.version_text.c_str ());
  ImGui::EndChild ();
}

// ---- Cover pane ----------------------------------------------------------------------------

static void _DrawLayer (naro_cover_layout_s& cache, ID3D11ShaderResourceView* view, ImVec2 texture, bool forceDefault,
                        float alpha, float dim, float maxH, ImVec2& drawnMin, ImVec2& drawnMax)
{
  // A missing or fully transparent layer leaves drawnMin and drawnMax untouched. After several
  // calls they therefore hold the corners of the last layer that was really drawn.
  if (view == nullptr || alpha <= 0.0f)
    return;
  const ImVec2 region = ImGui::GetContentRegionAvail ();
  // The layout returns the offset and leaves the size in cache, from which the lower right corner
  // is computed below. An empty result means that there is nothing to draw.
  const auto offset = NARO_Lib_LayoutCover (cache, region, texture, forceDefault, NARO_RegistrySettings::GetInstance ().iCoverScaling, maxH);
  if (! offset)
    return;
  const ImVec2 origin = ImGui::GetCursorScreenPos ();
  drawnMin = ImVec2 (origin.x + offset->x, origin.y + offset->y);
  drawnMax = ImVec2 (drawnMin.x + cache.size.x, drawnMin.y + cache.size.y);
  const ImVec4 tint = NARO_Lib_CoverTint (NARO_RegistrySettings::GetInstance ().bLightTheme, alpha, dim);
  ImGui::GetWindowDrawList ()->AddImage (reinterpret_cast<ImTextureID> (view), drawnMin, drawnMax, ImVec2 (0, 0), ImVec2 (1, 1),
                                         ImGui::ColorConvertFloat4ToU32 (tint));
}

void NARO_Lib_DrawCoverPane (bool* hovered, ImVec2* position)
{
  NARO_LibraryArtwork&     art      = NARO_LibraryArtwork::GetInstance ();
  NARO_Lib_SelectionState& sel      = NARO_Lib_GetSelection ();
  NARO_RegistrySettings&   settings = NARO_RegistrySettings::GetInstance ();
  NARO_GamingCollection&   collection = NARO_GamingCollection::GetInstance ();
  const float s = NARO_ImGui_UIScale;
  // Each layer keeps its own layout, because the three textures can differ in size while all of
  // them are drawn in one frame.
  static naro_cover_layout_s oldCache, coverCache, placeholderCache;

  // Taken before the child window begins, so it is in the cursor coordinates of the surrounding
  // window.
  if (position != nullptr)
    *position = ImGui::GetCursorPos ();
  app_record_s* record = sel.record;
  naro_cover_message_inputs_s mi;
  mi.reloadPending      = record != nullptr && art.IsCoverReloadPending (*record);
  // This flag and workerStartPending can never both be true: a request counts as newly asked only
  // while the worker is idle.
  mi.newSelectionAsked  = art.coverRequested && ! art.coverWorkerBusy;
  mi.workerStartPending = art.coverWorkerBusy;
  mi.hasCover           = art.pCoverSRV != nullptr;
  mi.builtIn            = NARO_App_IsBuiltInEntry (record);
  mi.clientMissing      = record != nullptr && record->IsClientMissing ();
  const NARO_Lib_CoverMessageKind message = record == nullptr ? NARO_Lib_CoverMessageKind::None : NARO_Lib_CoverMessage (mi);

  ImGui::BeginChild ("###NARO_COVER", sel.areaSize, 0, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  const float dim = NARO_Lib_GetFrameState ().dimAlpha;
  const float maxH = (NARO_Lib_GetFrameState ().layout.smallCover ? NARO_COVER_MAX_H_SMALL : NARO_COVER_MAX_H) * s;
  if (message != NARO_Lib_CoverMessageKind::None)
  {
    const char* text = message == NARO_Lib_CoverMessageKind::Dots ? "..."
                     : message == NARO_Lib_CoverMessageKind::GogSignIn ? _Tr ("Please sign in to GOG Galaxy to\nallow the cover to be populated :)")
                     : _Tr ("Missing cover :(\nRight-click to set one manually\n\nYou can drag and drop an image file or URL here");
    // Four item spacings are kept free at the sides, so a region of 600 with a spacing of 8 wraps
    // at 568. The lower limit of 1 keeps the wrap width positive in a very narrow pane.
    const float wrap = std::max (1.0f, ImGui::GetContentRegionAvail ().x - ImGui::GetStyle ().ItemSpacing.x * 4.0f);
    const ImVec2 size = ImGui::CalcTextSize (text, nullptr, false, wrap);
    const ImVec2 region = ImGui::GetContentRegionAvail ();
    // Only the dots fade in; the other messages appear at full strength at once.
    const float fade = message == NARO_Lib_CoverMessageKind::Dots ? NARO_Lib_GetFadeIn (1).GetAlpha () : 1.0f;
    ImGui::PushStyleVar (ImGuiStyleVar_Alpha, ImGui::GetStyle ().Alpha * fade);
    float y = std::max (0.0f, (region.y - size.y) * 0.5f);
    const char* line = text;
    // ImGui wraps text but does not centre it, so each line is measured and placed by itself. An
    // empty line is submitted too and moves y on by one text line.
    while (*line != '\0')
    {
      const char* end = std::strchr (line, '\n');
      if (end == nullptr) end = line + std::strlen (line);
      const float w = std::min (wrap, ImGui::CalcTextSize (line, end).x);
      ImGui::SetCursorPos (ImVec2 ((region.x - w) * 0.5f, y));
      ImGui::PushTextWrapPos (ImGui::GetCursorPosX () + wrap);
      ImGui::TextUnformatted (line, end);
      ImGui::PopTextWrapPos ();
      y = ImGui::GetCursorPosY ();
      // Steps over the line break; after the last line it stays on the terminator, which ends the
      // loop.
      line = *end == '\n' ? end + 1 : end;
    }
    ImGui::PopStyleVar ();
    // Puts the cursor back to the top left, so that the covers are placed from there and not from
    // below the message.
    ImGui::SetCursorPos (ImVec2 (0, 0));
  }
  ImVec2 a (0, 0), b (0, 0);
  const ImVec2 start = ImGui::GetCursorPos ();
  // The layers are drawn from back to front: the previous cover, the current one, then the
  // built-in art. Their alphas overlap and give the cross-fade, and each starts from the same
  // cursor position.
  _DrawLayer (oldCache, art.pPrevCoverSRV, ImVec2 (art.prevCoverSize [0], art.prevCoverSize [1]), false, art.prevCoverAlpha, dim, maxH, a, b);
  ImGui::SetCursorPos (start);
  // A playing (or paused) animated cover stands in for the still one.
  ID3D11ShaderResourceView* current = art.GetAnimatedCoverFrame (art.coverKey);
  if (current == nullptr) current = art.pCoverSRV;
  _DrawLayer (coverCache, current, ImVec2 (art.coverSize [0], art.coverSize [1]), false, art.coverAlpha, dim, maxH, a, b);
  ImGui::SetCursorPos (start);
  // The alpha test keeps the built-in art in the picture while it fades out after another game has
  // been selected.
  if (NARO_App_IsBuiltInEntry (record) || art.builtInCoverAlpha > 0.0f)
  {
    // Tiles taller than 330 pixels (UI scales above 1) take the normal art: the small one
    // would be drawn stretched.
    const NARO_Lib_Layout& layout = NARO_Lib_GetFrameState ().layout;
    const bool small = layout.smallCover && ! layout.tallTiles;
    ID3D11ShaderResourceView* box = small ? collection.loadedSmallCover : collection.loadedCover;
    const ImVec2 size = small ? sel.tileSize : sel.coverSize;
    // The art fades in and out with its own alpha, as covers do (1 at once without fades).
    _DrawLayer (placeholderCache, box, size, true, art.builtInCoverAlpha, dim, maxH, a, b);
  }
  if (record != nullptr && b.x > a.x && NARO_Lib_RegisterDropZone (a, b, NARO_App_GetKey (*record)))
    NARO_Lib_DrawDropHighlight (a, b, 0.0f);
  ImGui::EndChild ();

  // After EndChild the child window itself is the last item, so this covers the whole pane and not
  // only the image.
  const bool paneHovered = ImGui::IsItemHovered ();
  // The animation plays in the frames in which it is asked for: hovered, always, or
  // (automatic) while the launcher is active, as efficiency mode reads it.
  const int mode = settings.iLibraryAnimatedCovers;
  // Hovering is enough in each mode; mode 3 asks without it and mode 1 while the launcher has the
  // focus. The animation also needs a known cover path, a still cover already loaded and no cover
  // request under way.
  if ((paneHovered || mode == 3 || (mode == 1 && NARO_ImGui_IsFocused ())) && ! art.coverPath.empty () &&
      art.pCoverSRV != nullptr && ! art.coverRequested && art.ShouldAnimateCovers ())
  {
    art.animCoverRequested   = true;
    art.animCoverRequestKey  = art.coverKey;
    art.animCoverRequestPath = art.coverPath;
  }
  if (hovered != nullptr)
    *hovered = paneHovered;
  if (paneHovered && ImGui::IsMouseClicked (ImGuiMouseButton_Right))
    NARO_Lib_GetMenuRequests ().coverMenu = 1;
  ImGui::SameLine (0.0f, 3.0f * s);
}

// Lays the panel over the lower part of the cover column. It moves the cursor there and restores
// it at the end, so the layout of the panes around it does not change.
void NARO_Lib_DrawPatronPanel (bool* hovered, ImVec2 position)
{
  NARO_RegistrySettings&   settings = NARO_RegistrySettings::GetInstance ();
  NARO_Lib_SelectionState& sel      = NARO_Lib_GetSelection ();
  const float s = NARO_ImGui_UIScale;
  // The two hover flags come from the previous frame, since colours are chosen before the item is
  // drawn. visible remembers that the panel was showing, which the fade-out needs.
  static bool visible = false, logoHovered = false, patronsHovered = false;
  if (! settings.bPatreon || NARO_Lib_PatronText ().empty ())
    return;
  const float freeWidth = ImGui::GetContentRegionAvail ().x;
  const int layout = NARO_Lib_PatronPanelLayout (freeWidth, s);
  const bool framework = sel.record != nullptr && sel.record->IsFrameworkEntry ();
  const bool viewer = NARO_App_IsImageViewerEntry (sel.record);
  const float fade = NARO_Lib_GetFadeIn (1).GetAlpha ();
  // The framework entry turns the panel on. After another game is selected it stays while the fade
  // is above 0, and once hidden only the framework entry brings it back. The image viewer or too
  // little width hides it at once.
  visible = layout > 0 && ! viewer && (framework || (visible && fade > 0.0f));
  if (! visible)
    return;
  const ImVec2 keep = ImGui::GetCursorPos ();
  // At scale 1 and a cover height of 900 the panel starts at 703 and, being 200 high, ends 3
  // pixels below the cover. Rounding down keeps the start on a whole pixel.
  ImGui::SetCursorPos (ImVec2 (position.x, std::floor (sel.coverSize.y - 197.0f * s)));
  // The pop at the end tests the same setting again, so it must not change while the panel is
  // being drawn.
  if (settings.bFadeCovers) ImGui::PushStyleVar (ImGuiStyleVar_Alpha, ImGui::GetStyle ().Alpha * fade);
  ImGui::BeginChild ("###NARO_PATREON", ImVec2 (sel.coverSize.x, std::floor (200.0f * s)), 0,
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  const ImVec4 tint = logoHovered ? ImVec4 (1, 1, 1, 1) : ImVec4 (0.8f, 0.8f, 0.8f, 0.66f);
  if (ID3D11ShaderResourceView* logo = NARO_GamingCollection::GetInstance ().loadedPatron)
  {
    if (ImGui::ImageButton ("###PatreonLogo", reinterpret_cast<ImTextureID> (logo), ImVec2 (150.0f * s, 150.0f * s), ImVec2 (0, 0), ImVec2 (1, 1), ImVec4 (0, 0, 0, 0), tint))
      NARO_Util_OpenURI (NARO_PatreonPage, L"OPEN", nullptr);
    logoHovered = ImGui::IsItemHovered ();
    if (logoHovered) NARO_ImGui_SetHoverText (OV_WideToUTF8 (NARO_PatreonPage));
  }
  if (layout == 2)
  {
    ImGui::SameLine ();
    // The window background at full strength while hovered (in the previous frame), else
    // at 80 % with 66 % of its alpha.
    const ImVec4 bg = ImGui::GetStyle ().Colors [ImGuiCol_WindowBg];
    ImGui::PushStyleColor (ImGuiCol_ChildBg, patronsHovered ? bg : ImVec4 (bg.x * 0.8f, bg.y * 0.8f, bg.z * 0.8f, bg.w * 0.66f));
    ImGui::BeginChild ("###PatronsChild", ImVec2 (230.0f * s, 200.0f * s));
    ImGui::PopStyleColor ();
    patronsHovered = ImGui::IsWindowHovered (ImGuiHoveredFlags_ChildWindows);
    ImVec4 text = ImGui::GetStyle ().Colors [ImGuiCol_Text];
    ImGui::TextColored (ImVec4 (text.x, text.y, text.z, text.w * 0.8f), "%s", _Tr ("Thank you to all the patrons!"));
    ImGui::Spacing (); ImGui::Spacing ();
    // InputTextMultiline wants a writable buffer even when it is read-only, so it gets a copy of
    // its own, refreshed in each frame. The size passed counts the terminating zero.
    static std::string copy;
    copy = NARO_Lib_PatronText ();
    ImGui::PushStyleColor (ImGuiCol_Text, ImVec4 (text.x, text.y, text.z, text.w * 0.6f));
    NARO_ImGui_PushReadOnlyItem ();
    ImGui::InputTextMultiline ("###Patrons", copy.data (), copy.size () + 1, ImVec2 (205.0f * s, 160.0f * s), ImGuiInputTextFlags_ReadOnly);
    NARO_ImGui_PopReadOnlyItem ();
    ImGui::PopStyleColor ();
    ImGui::EndChild ();
  }
  ImGui::EndChild ();
  const bool panelHovered = ImGui::IsItemHovered ();
  if (settings.bFadeCovers) ImGui::PopStyleVar ();
  // Only ever sets the flag. A true that the caller already holds, for instance from the cover
  // pane, is not cleared.
  if (hovered != nullptr && panelHovered) *hovered = true;
  if (panelHovered && ImGui::IsMouseClicked (ImGuiMouseButton_Right))
    NARO_Lib_GetMenuRequests ().coverMenu = 1;
  ImGui::SetCursorPos (keep);
}

// ---- Grid ----------------------------------------------------------------------------------

void NARO_UI_DrawImageFill (ImDrawList* dl, float rounding, ID3D11ShaderResourceView* view, ImVec2 source,
                            ImVec2 min, ImVec2 max, float alpha, ImVec4 uv)
{
  alpha = std::clamp (alpha, 0.0f, 1.0f);
  if (view == nullptr || alpha <= 0.0f)
    return;
  // The result packs two texture corners: x and y are the upper left one, z and w the lower right
  // one, both worked out for the proportions of the target area.
  const ImVec4 f = NARO_Lib_FillUVs (source.x, source.y, max.x - min.x, max.y - min.y, uv);
  // Adding 0.5 rounds to the nearest step: an alpha of 0.5 gives 127.5 and becomes 128. The clamp
  // above keeps the value between 0 and 255, so it cannot spill into another colour byte.
  const ImU32 tint = IM_COL32 (255, 255, 255, static_cast<int> (alpha * 255.0f + 0.5f));
  // Below half a pixel the corners would look square anyway, so the plain image call does.
  if (rounding >= 0.5f)
    dl->AddImageRounded (reinterpret_cast<ImTextureID> (view), min, max, ImVec2 (f.x, f.y), ImVec2 (f.z, f.w), tint, rounding);
  else
    dl->AddImage (reinterpret_cast<ImTextureID> (view), min, max, ImVec2 (f.x, f.y), ImVec2 (f.z, f.w), tint);
}

// Draws straight into the list and returns the size, as a badge is no ImGui item and callers must
// do their own hover test. At scale 1 the padding is 3, so a text of 20 by 14 gives a badge of 26
// by 20. Empty text draws nothing and returns zero.
ImVec2 NARO_UI_DrawBadge (float scale, ImDrawList* dl, ImVec2 pos, const char* text, ImU32 colour)
{
  const float p = std::floor (3.0f * scale);
  if (text == nullptr || *text == '\0')
    return ImVec2 (0, 0);
  const ImVec2 size = ImGui::CalcTextSize (text);
  const float a = ImGui::GetStyle ().Alpha;
  dl->AddRectFilled (pos, ImVec2 (pos.x + size.x + 2 * p, pos.y + size.y + 2 * p), IM_COL32 (0, 0, 0, static_cast<int> (170 * a)), p);
  // A fully transparent colour leaves out the text but keeps the dark box and its size.
  if ((colour >> IM_COL32_A_SHIFT) != 0)
    dl->AddText (ImVec2 (pos.x + p, pos.y + p), ImGui::GetColorU32 (colour, a), text);
  return ImVec2 (size.x + 2 * p, size.y + 2 * p);
}

// The thumbnail height the current thumbnails were asked for. It is 0 until the grid is first laid
// out, and _GridTile starts no thumbnail worker while it is.
static int _gridThumbH = 0;


// What the grid keeps between frames, and the context of the frame being drawn.
struct naro_grid_state_s
{
  // Far enough below 0 that it can never be the frame before the first one drawn, so the first
  // draw brings the selected tile into view.
  int            lastFrame      = -10;
  naro_app_key_t lastSelection  = NARO_App_NoKey ();
  naro_app_key_t clickSelected  = NARO_App_NoKey ();  // the tile last selected by a click in the grid
  float          lastScale      = 0.0f;
  naro_app_key_t confirmKey     = NARO_App_NoKey ();  // Enter or A went down on this tile
  naro_app_key_t lastClickKey   = NARO_App_NoKey ();
  uint32_t       lastClickTime  = 0;

  // This frame.
  bool                       bringSelected    = false;
  bool                       selectedByClick  = false;
  ImGuiID                    navAtStart       = 0;
  uint32_t                   now              = 0;
  naro_grid_layout_s         layout;
  std::vector<app_record_s*> tiles;
  bool                       hasReader        = false;  // the collection holds the Steam app-info reader
};
static naro_grid_state_s& _Grid (void)
{
  static naro_grid_state_s grid;
  return grid;
}

static const ImGuiKey _confirmKeys [] = { ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_GamepadFaceDown };

// How a confirm key changes in this frame: crossed the hold time, released after a short
// press, went down.
struct naro_confirm_s { bool down = false; bool held = false; bool released = false; bool shortRelease = false; bool longCross = false; };
static naro_confirm_s _Confirm (void)
{
  naro_confirm_s c;
  ImGuiContext* ctx = ImGui::GetCurrentContext ();
  for (ImGuiKey k : _confirmKeys)
  {
    const ImGuiKeyData* d = ImGui::GetKeyData (ctx, k);
    c.held |= d->Down;
    // The false turns key repeat off, so a key held down reports only one press.
    if (ImGui::IsKeyPressed (k, false))
      c.down = true;
    if (ImGui::IsKeyReleased (k))
    {
      c.released = true;
      // In the frame of the release the current duration has already been reset, so the length of
      // the press is read from the previous one.
      c.shortRelease |= NARO_Lib_ConfirmIsShortPress (d->DownDurationPrev);
    }
    // True in exactly one frame of a hold, the one that passes the limit. Were the limit 0.5 s, a
    // step from 0.49 to 0.51 would count and the next one, from 0.51 to 0.53, would not.
    if (d->Down && d->DownDurationPrev < NARO_GRID_HOLD_S && d->DownDuration >= NARO_GRID_HOLD_S)
      c.longCross = true;
  }
  return c;
}

// Draws one tile and handles its input. An invisible selectable comes first and takes the mouse
// and the focus; selection, launch and scrolling are decided from it, and the picture, frame,
// badges and title are then painted over it through the draw list.
static void _GridTile (app_record_s& r)
{
  naro_grid_state_s& grid = _Grid ();
  const naro_grid_layout_s& l = grid.layout;
  const uint32_t now = grid.now;
  NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
  NARO_Lib_ListFocusTarget& target = NARO_Lib_GetListFocusTarget ();
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  const float s = NARO_ImGui_UIScale;

  const naro_app_key_t key = NARO_App_GetKey (r);
  // The id is hashed during the call, so the temporary string may end with this line. It also lets
  // all tiles share the label "###GridTile".
  ImGui::PushID (r.imgui_id.empty () ? r.GetIDString ().c_str () : r.imgui_id.c_str ());
  const ImVec2 tile = ImGui::GetCursorScreenPos ();
  const ImVec2 cmin (tile.x + l.padding, tile.y + l.padding), cmax (cmin.x + l.coverW, cmin.y + l.coverH);
  const bool dragOver = NARO_Lib_RegisterDropZone (cmin, cmax, key);
  if (settings.bFadeCovers)
    ImGui::PushStyleVar (ImGuiStyleVar_Alpha, NARO_Lib_GetFrameState ().detailsAlpha);
  const bool selected = NARO_App_KeyEquals (sel.key, key);
  // All four highlight colours are transparent, because the tile paints its own frame further
  // down.
  ImGui::PushStyleColor (ImGuiCol_Header, ImVec4 (0, 0, 0, 0));
  ImGui::PushStyleColor (ImGuiCol_HeaderHovered, ImVec4 (0, 0, 0, 0));
  ImGui::PushStyleColor (ImGuiCol_HeaderActive, ImVec4 (0, 0, 0, 0));
  ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0, 0, 0, 0));
  const bool pressed = ImGui::Selectable ("###GridTile", selected, 0, ImVec2 (l.cellW, l.cellH));
  ImGui::PopStyleColor (4);
  // These queries speak of the last item, so they are gathered here before anything else is
  // submitted.
  const ImGuiID itemId = ImGui::GetItemID ();
  const bool activated = ImGui::IsItemActivated ();
  const bool visible = ImGui::IsItemVisible ();
  const ImRect cell (ImGui::GetItemRectMin (), ImGui::GetItemRectMax ());
  const bool hovered = ImGui::IsItemHovered ();
  if (hovered)
    NARO_Lib_LastHovered = { ImGui::GetFrameCount (), key };
  // Focus counts only if the tile already had it when the grid began. A tile that receives it
  // during this frame does not also react to the confirm key.
  const bool focused = ImGui::GetFocusID () == itemId && grid.navAtStart == itemId;

  // Selection, the context menu and the confirm key.
  const bool leftClick  = hovered && ImGui::IsMouseClicked (ImGuiMouseButton_Left);
  const bool rightClick = hovered && ImGui::IsMouseClicked (ImGuiMouseButton_Right);
  const naro_confirm_s confirm = _Confirm ();
  bool select = false, handled = false;
  // While auto-scrolling is active, clicks belong to it and neither select a tile nor open a menu.
  if (! NARO_ImGui_AutoScrollActive ())
  {
    // A multi-select click that leaves the tile outside the selection ends here. One that puts it
    // in goes on to the last branch and makes it the current game as well, as does an ordinary
    // click.
    if (rightClick && NARO_Lib_HandleContextClick (&r))
      handled = true;
    else if (leftClick && NARO_Lib_HandleMultiSelectClick (&r) && ! NARO_Lib_GetMultiSelection ().Contains (key))
      handled = true;
    else
      select = pressed || activated || leftClick || rightClick;
    // Holding a confirm key past the limit opens the same menu as a right click.
    if (! handled && (rightClick || (focused && confirm.longCross)))
    {
      NARO_Lib_MenuRequests& menus = NARO_Lib_GetMenuRequests ();
      if (! menus.gameContextMenu)
        menus.gameContextMenu = true;
    }
  }
  const bool isTarget = NARO_App_KeyEquals (target.key, key);
  if (isTarget)
  {
    // A selection made elsewhere (a menu, a re-sort) moves the navigation here.
    ImGui::SetFocusID (itemId, ImGui::GetCurrentWindow ());
    // Cleared as soon as it is reached; otherwise the tile would take the focus again in each
    // frame.
    target.key = NARO_App_NoKey ();
    target.category.clear ();
    select = true;
  }

  // selected was determined before this frame's click, so the click that selects a tile cannot
  // also launch it. Comparing sel.record makes sure that the selection already points at this very
  // record.
  const bool canLaunch = selected && sel.record == &r && ! r.IsFrameworkEntry () && r.status.running == 0 && ! r.IsBlockedByUpdate ();
  const ImGuiIO& io = ImGui::GetIO ();
  if (leftClick && ! io.KeyCtrl && ! io.KeyShift)
  {
    if (NARO_Lib_GridDoubleClick (NARO_App_KeyEquals (grid.lastClickKey, key), grid.lastClickTime, now, canLaunch))
    {
      // The last click is forgotten after a launch, so a third quick click begins a new pair
      // instead of launching again.
      NARO_LaunchRequest.requested = true;
      grid.lastClickKey = NARO_App_NoKey ();
      grid.lastClickTime = 0;
    }
    else
    {
      grid.lastClickKey = key;
      grid.lastClickTime = now;
    }
  }
  // Remembers where the key went down. A launch needs both ends of the press on the same tile, so
  // focus that moves while the key is held starts nothing.
  if (focused && confirm.down)
    grid.confirmKey = key;
  if (confirm.released && NARO_App_KeyEquals (grid.confirmKey, key))
  {
    grid.confirmKey = NARO_App_NoKey ();
    // The launch waits for the release, because only then is a short press told from a hold, which
    // opens the menu. An open popup or lost focus cancels it.
    if (confirm.shortRelease && canLaunch && ImGui::GetFocusID () == itemId && ! ImGui::IsPopupOpen ("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
      NARO_LaunchRequest.requested = true;
  }

  // Bring into view: centred when hidden, else as little as shows it whole, except for a
  // tile the user just clicked, which stays where it is.
  if (isTarget || (selected && grid.bringSelected))
  {
    if (! visible)
      ImGui::SetScrollHereY (0.5f);
    else if (isTarget || ! grid.selectedByClick)
      ImGui::ScrollToRect (ImGui::GetCurrentWindow (), cell, ImGuiScrollFlags_KeepVisibleEdgeY);
    // The selected tile has now been dealt with. Left set, the flag would make the next frame
    // bring it into view again.
    if (selected)
      target.listChanged = false;
  }

  if (select)
  {
    const bool changed = ! selected;
    sel.refreshPending = changed;
    sel.key = key;
    sel.category = NARO_Lib_GetCategoryName (r);
    // In the next frame the grid finds this key selected by a click and leaves the tile where it
    // is, as long as it is visible.
    grid.clickSelected = key;
    NARO_Lib_SetLastSelected (key);
    if (changed)
    {
      r.status.next_poll = 0;
      if (! r.IsFrameworkEntry ())
        target.listChanged = true;
    }
  }

  ImDrawList* dl = ImGui::GetWindowDrawList ();
  ID3D11ShaderResourceView* view = nullptr;
  // The source size assumed for the built-in art; a game's tile replaces it with the size of its
  // thumbnail.
  ImVec2 source (600, 900);
  ImVec4 uv (0, 0, 1, 1);
  float alpha = 1.0f;
  if (NARO_App_IsBuiltInEntry (&r))
    view = collection.loadedCover;
  else
  {
    auto& slot = r.thumbnail;
    // The thumbnail workers read the frame to know whether their cell is still wanted.
    slot.lastDrawnMs = now;
    // The field is a plain integer that other threads read, so the store goes through atomic_ref.
    // Relaxed order is enough, because no other data is published along with the number.
    std::atomic_ref<int32_t> (slot.lastDrawnFrame).store (ImGui::GetFrameCount (), std::memory_order_relaxed);
    // A retry time of 0 means that none is planned. It is cleared here together with the change of
    // state, so each planned retry is taken up once.
    if (slot.state == 2 && slot.view == nullptr && slot.retryAtMs != 0 && NARO_ClockReached (now, slot.retryAtMs))
    {
      slot.retryAtMs = 0;
      slot.state = 3;
    }
    if (_gridThumbH > 0)
    {
      switch (NARO_Lib_ThumbnailRequest (slot.state, art.thumbnailLoadersRunning, art.thumbnailBuildersRunning, r.NeedsStoreData (), grid.hasReader))
      {
        case NARO_Lib_ThumbnailAsk::First: art.StartThumbnailWorker (r, false); break;
        case NARO_Lib_ThumbnailAsk::Retry: art.StartThumbnailWorker (r, true);  break;
        default: break;
      }
    }
    view = slot.view;
    source = ImVec2 (slot.size [0], slot.size [1]);
    if (view != nullptr)
    {
      // In the automatic mode only the focused or selected tile plays, and only while the main
      // window has the focus. Hovering asks for the animation in each mode.
      const bool automatic = settings.iLibraryAnimatedCovers == 1 && (focused || selected) && NARO_IsMainWindowFocused ();
      art.RequestAnimatedThumbnail (r, hovered || automatic);
      // The animated thumbnail's frame due now (paused: where it stopped), else the
      // full-size animated cover's, else the still thumbnail.
      const NARO_LibraryArtwork::anim_thumbnail_s* anim = art.FindAnimatedThumbnail (NARO_App_GetKey (r));
      if (anim != nullptr && anim->state == NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE && ! anim->frames.empty ())
      {
        const uint64_t position = NARO_Lib_AnimPosition (anim->clockOffset, anim->clockStart,
                                                         static_cast<uint64_t> (NARO_CurrentTimeUs.load ()), anim->loopLength);
        // Held to the last frame, so an index of 3 with three frames becomes 2. The test for an
        // empty list above is what keeps size () - 1 from wrapping around.
        const size_t frame = std::min (NARO_Lib_AnimFrameAt (anim->frameEnds, position), anim->frames.size () - 1);
        const NARO_LibraryArtwork::anim_frame_uv_s& rect = anim->frameUVs [frame];
        view   = anim->frames [frame];
        source = ImVec2 (anim->frameSize [0], anim->frameSize [1]);
        uv     = ImVec4 (rect.uv0 [0], rect.uv0 [1], rect.uv1 [0], rect.uv1 [1]);
      }
      else if (float frameSize [2] = { 0, 0 }; ID3D11ShaderResourceView* coverFrame = art.GetAnimatedCoverFrame (NARO_App_GetKey (r), frameSize))
      {
        view   = coverFrame;
        source = ImVec2 (frameSize [0], frameSize [1]);
      }
    }
    if (settings.bFadeCovers && view != nullptr && slot.firstShownMs != 0)
    {
      alpha = NARO_Lib_GridFade (now, slot.firstShownMs);
      // Asks for another frame while the fade is under way, so that it goes on even without any
      // input.
      if (alpha < 1.0f)
        NARO_LibraryFrameRequest = true;
    }
  }
  // The name on a plain box stands in for a picture that is not there and lies beneath one that is
  // still fading in. With a cover width of 200 a name of 120 is moved in by 40; one wider than the
  // cover starts at the left padding and is clipped.
  if (view == nullptr || alpha < ImGui::GetStyle ().Alpha)
  {
    dl->AddRectFilled (cmin, cmax, ImGui::GetColorU32 (ImGuiCol_FrameBg), l.rounding);
    const ImVec2 ts = ImGui::CalcTextSize (r.name.c_str ());
    const ImVec2 at (ts.x <= l.coverW ? cmin.x + (l.coverW - ts.x) * 0.5f : cmin.x + l.padding, cmin.y + (l.coverH - ts.y) * 0.5f);
    dl->PushClipRect (cmin, cmax, true);
    dl->AddText (at, ImGui::GetColorU32 (ImGuiCol_Text), r.name.c_str ());
    dl->PopClipRect ();
  }
  // Needs no test for a null view, as NARO_UI_DrawImageFill then returns without drawing.
  NARO_UI_DrawImageFill (dl, l.rounding, view, source, cmin, cmax, alpha, uv);

  const bool highlighted = selected || NARO_Lib_GetMultiSelection ().Contains (key);
  if (highlighted)
  {
    // At scale 1 the line is 5 thick and d is 2.5 + 3 + 0.5 = 6, so it runs from 3.5 to 8.5 pixels
    // outside the cover and leaves a gap. The thin second line follows the cover's edge, half a
    // pixel further out.
    const float t = std::max (std::floor (5.0f * s), 5.0f);
    const float d = t * 0.5f + std::max (std::floor (3.0f * s), 3.0f) + 0.5f;
    dl->AddRect (ImVec2 (cmin.x - d, cmin.y - d), ImVec2 (cmax.x + d, cmax.y + d),
                 NARO_ImGui_GetColorU32 (static_cast<NARO_ImGuiCol> (NARO_HighlightLineBg + 1)), d + l.rounding, 0, t);
    dl->AddRect (ImVec2 (cmin.x - 0.5f, cmin.y - 0.5f), ImVec2 (cmax.x + 0.5f, cmax.y + 0.5f),
                 NARO_ImGui_GetColorU32 (static_cast<NARO_ImGuiCol> (NARO_HighlightLineBg + 2)), l.rounding);
  }
  else if (hovered)
    dl->AddRect (ImVec2 (cmin.x + 0.5f, cmin.y + 0.5f), ImVec2 (cmax.x - 0.5f, cmax.y - 0.5f),
                 NARO_ImGui_GetColorU32 (static_cast<NARO_ImGuiCol> (NARO_HighlightLineBg + 2)), l.rounding);
  if (dragOver)
    NARO_Lib_DrawDropHighlight (cmin, cmax, l.rounding);

  const float inset = std::floor (4.0f * s);
  if (const int badge = NARO_Lib_StatusBadge (r.status.running != 0, r.status.updating != 0))
  {
    const char* glyph = badge == 2 ? "\xef\x80\x99" : "\xef\x81\x8b";
    const ImVec4 c = badge == 2 ? ImColor::HSV (0.6f, 0.6f, 1.0f) : ImColor::HSV (0.3f, 1.0f, 1.0f);
    // Repeats the padding that NARO_UI_DrawBadge uses, since the width is needed beforehand to
    // align the badge to the right. With a glyph of 14 at scale 1 it is 20, and the badge starts
    // 24 pixels left of the cover's edge. The two formulas must change together.
    const float w = ImGui::CalcTextSize (glyph).x + 2.0f * std::floor (3.0f * s);
    NARO_UI_DrawBadge (s, dl, ImVec2 (cmax.x - inset - w, cmin.y + inset), glyph, ImGui::ColorConvertFloat4ToU32 (c));
  }
  if (settings.bLibraryGridPlatform && ! r.IsFrameworkEntry ())
    if (const char* text = NARO_Lib_StoreBadge (r.store))
    {
      const ImVec2 bmin (cmin.x + inset, cmin.y + inset);
      const ImVec2 bsize = NARO_UI_DrawBadge (s, dl, bmin, text, IM_COL32 (255, 255, 255, 0xEB));
      // The badge is no item of its own, so its rectangle is tested by hand. The tile's hover
      // state comes first, so the tip stays away when something covers the tile.
      if (hovered && ImGui::IsMouseHoveringRect (bmin, ImVec2 (bmin.x + bsize.x, bmin.y + bsize.y)) && ! r.store_name.empty ())
        NARO_ImGui_SetHoverTip (r.store_name);
    }
  if (settings.bLibraryGridTitles)
  {
    const ImVec2 ts = ImGui::CalcTextSize (r.name.c_str ());
    const float y = cmax.y + l.padding * 0.5f;
    const ImU32 c = ImGui::GetColorU32 (r.status.running != 0 ? NARO_ImGui_GetStyleColorVec4 (NARO_Success)
                                        : r.status.updating != 0 ? NARO_ImGui_GetStyleColorVec4 (NARO_Info)
                                                                 : ImGui::GetStyle ().Colors [ImGuiCol_Text]);
    if (ts.x <= l.cellW)
      dl->AddText (ImVec2 (tile.x + (l.cellW - ts.x) * 0.5f, y), c, r.name.c_str ());
    else
    {
      // The ellipsis drawing takes its colour from the style and not from an argument, so the
      // title's colour is pushed for it.
      ImGui::PushStyleColor (ImGuiCol_Text, c);
      ImGui::RenderTextEllipsis (dl, ImVec2 (tile.x, y), ImVec2 (tile.x + l.cellW, y + ts.y), tile.x + l.cellW, r.name.c_str (), nullptr, &ts);
      ImGui::PopStyleColor ();
    }
  }
  if (settings.bFadeCovers)
    ImGui::PopStyleVar ();
  ImGui::PopID ();
}

// Draws the collected tiles of the current section in rows; the rows holding the selected
// game and the focus target are always drawn, so that they can be brought into view.
static void _GridFlush (void)
{
  // Runs before each new section header and once after the last game, so the tiles land under
  // their own header. A closed section has gathered none and returns at once.
  naro_grid_state_s& grid = _Grid ();
  if (grid.tiles.empty ())
    return;
  const naro_grid_layout_s& l = grid.layout;
  const NARO_Lib_SelectionState&  sel    = NARO_Lib_GetSelection ();
  const NARO_Lib_ListFocusTarget& target = NARO_Lib_GetListFocusTarget ();
  ImGui::PushStyleVar (ImGuiStyleVar_ItemSpacing, ImVec2 (l.hSpacing, l.spacing));
  const int count = static_cast<int> (grid.tiles.size ());
  // Division rounded up: 10 tiles in 4 columns give (10 + 3) / 4 = 3 rows, the last of which holds
  // two.
  const int rows = (count + l.columns - 1) / l.columns;
  ImGuiListClipper clipper;
  // The clipper computes positions from this height, so it must equal what a row really takes.
  // That is why the item spacing was pushed with the same l.spacing before.
  clipper.Begin (rows, l.cellH + l.spacing);
  for (int i = 0; i < count; ++i)
  {
    const naro_app_key_t k = NARO_App_GetKey (*grid.tiles [static_cast<size_t> (i)]);
    // The clipper counts rows, so the tile index is divided by the columns: tile 9 of 4 columns is
    // in row 2. Rows can be added only after Begin and before the first Step.
    if (NARO_App_KeyEquals (k, sel.key) || NARO_App_KeyEquals (k, target.key))
      clipper.IncludeItemByIndex (i / l.columns);
  }
  while (clipper.Step ())
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
      for (int c = 0; c < l.columns; ++c)
      {
        const int i = row * l.columns + c;
        if (i >= count)
          break;
        if (c > 0)
          ImGui::SameLine (0.0f, l.hSpacing);
        _GridTile (*grid.tiles [static_cast<size_t> (i)]);
      }
  clipper.End ();
  ImGui::PopStyleVar ();
  grid.tiles.clear ();
}

void NARO_UI_LibraryGrid (uint32_t now, ImVec2 size, bool filterApplied)
{
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
  NARO_Lib_ListFocusTarget& target = NARO_Lib_GetListFocusTarget ();
  naro_grid_state_s& grid = _Grid ();
  const ImGuiStyle& style = ImGui::GetStyle ();
  const float s = NARO_ImGui_UIScale;
  grid.now = now;

  // The child window does not exist yet, so its inner width is worked out from the outer one: 600
  // less two paddings of 8 and a scrollbar of 14 leaves 570. The layout is computed again inside
  // the child from the width really available.
  const float contentW = std::max (1.0f, size.x - style.WindowPadding.x * 2.0f - style.ScrollbarSize);
  naro_grid_layout_s l = NARO_Lib_GridLayout (settings.iLibraryGridSize, s, ImGui::GetFontSize (), settings.bLibraryGridTitles, contentW);
  // A new height makes the existing thumbnails the wrong size, so all of them are released. The
  // very first layout has nothing to release and only stores the sizes.
  if (l.thumbH != _gridThumbH)
  {
    if (_gridThumbH != 0)
      art.ReleaseAllThumbnails ();
    _gridThumbH = l.thumbH;
    art.thumbnailSize [0] = static_cast<float> (l.thumbW);
    art.thumbnailSize [1] = static_cast<float> (l.thumbH);
    art.previousThumbnailSize [0] = static_cast<float> (l.otherThumbW);
    art.previousThumbnailSize [1] = static_cast<float> (l.otherThumbH);
  }
  {
    // The lock covers just this look at the reader's pointer; the tiles then work with the stored
    // answer and need no lock for it.
    std::lock_guard<std::recursive_mutex> lock (collection.mutex);
    grid.hasReader = collection.appInfo != nullptr;
  }

  // Bring the selected tile into view unless this grid drew the same selection in the
  // previous frame and nothing moved it since.
  const int frame = ImGui::GetFrameCount ();
  const bool sameSelection = NARO_App_KeyEquals (grid.lastSelection, sel.key);
  grid.bringSelected = grid.lastFrame != frame - 1 || ! sameSelection || target.listChanged || grid.lastScale != s;
  grid.selectedByClick = ! sameSelection && NARO_App_KeyEquals (sel.key, grid.clickSelected);
  // Once the selection has moved elsewhere the click is forgotten, so a later return to that tile
  // by another way does bring it into view.
  if (! NARO_App_KeyEquals (sel.key, grid.clickSelected))
    grid.clickSelected = NARO_App_NoKey ();
  // Written only now, because the comparisons above need the values of the previous frame.
  grid.lastFrame = frame;
  grid.lastSelection = sel.key;
  grid.lastScale = s;
  grid.navAtStart = ImGui::GetFocusID ();

  const naro_confirm_s confirm = _Confirm ();
  // In the frame of the release the key is still needed by the tiles. It is dropped when nothing
  // is held or released, which clears a press whose tile was not drawn at its release.
  if (! confirm.held && ! confirm.released)
    grid.confirmKey = NARO_App_NoKey ();

  ImGui::PushStyleColor (ImGuiCol_ScrollbarBg, ImVec4 (0, 0, 0, 0));
  ImGui::SetNextWindowContentSize (ImVec2 (contentW, 0));
  ImGui::BeginChild ("###GameGrid", size, ImGuiChildFlags_AlwaysUseWindowPadding);
  // Leaves the width of the scrollbar free on the left as well, so the tiles sit evenly between
  // both sides.
  ImGui::Indent (style.ScrollbarSize);
  grid.layout = NARO_Lib_GridLayout (settings.iLibraryGridSize, s, ImGui::GetFontSize (), settings.bLibraryGridTitles, ImGui::GetContentRegionAvail ().x);

  if (collection.games.empty ())
  {
    ImGui::PushStyleVar (ImGuiStyleVar_Alpha, style.Alpha * NARO_Lib_GetFadeIn (0).GetAlpha ());
    ImGui::BeginDisabled ();
    ImGui::Selectable ((std::string (_Tr ("Loading games...")) + "###GamesCurrentlyLoading").c_str (), false);
    ImGui::EndDisabled ();
    ImGui::PopStyleVar ();
  }

  // The sections, as the list shows them.
  grid.tiles.clear ();
  std::string category;
  // first is needed for games whose category name is empty: it equals the initial value of
  // category, and without the flag their header would be left out.
  bool first = true, open = false;
  int  header = 0;
  for (auto& e : collection.games)
  {
    app_record_s* r = e.second.get ();
    if (r == nullptr || r->id == 0 || r->filtered_out)
      continue;
    const std::string c = NARO_Lib_GetCategoryName (*r);
    // A header is drawn at each change of category, so the games must already be sorted by it; a
    // category that came up twice would get two headers. The flush comes first, because the
    // gathered tiles belong above the new header.
    if (first || c != category)
    {
      _GridFlush ();
      open = NARO_UI_LibraryCategoryHeader (c, header++, filterApplied);
      category = c;
      first = false;
    }
    if (open)
    {
      // Only the games of open sections are polled here, including tiles scrolled out of view.
      r->PollRunningState (now);
      grid.tiles.push_back (r);
    }
  }
  _GridFlush ();

  NARO_ImGui_AutoScroll (false, "##AutoScrollLibraryGrid");
  NARO_Lib_AutoScrollWhileDragging ();
  ImGui::Unindent (style.ScrollbarSize);
  ImGui::EndChild ();
  ImGui::PopStyleColor ();
}
