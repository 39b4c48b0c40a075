/*
 * Turns a filled-in launch request into a started game and keeps the list in step afterwards.
 * LaunchGame starts the record at once or, while the first scan of its folder is pending, copies
 * the request into NARO_PendingLaunch and returns. DrawLaunchScanPopup then waits across calls
 * and, unless the user cancels, enters LaunchGame a second time with afterScan set. A launch also
 * re-sorts the list, at once or, while the pointer rests on the launched game, later through
 * NARO_Lib_RunDeferredSort. The request, the pending launch and the sort state are plain globals
 * without a lock.
 */
#include "library_launch.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <ctime>

#include "utility/games/naro_file_detection.h"
#include "utility/games/naro_launch_behaviors.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

NARO_LaunchRequest_s    NARO_LaunchRequest;
NARO_PendingLaunch_s    NARO_PendingLaunch;
NARO_Lib_LastHovered_s  NARO_Lib_LastHovered;
NARO_Lib_DeferredSort_s NARO_Lib_DeferredSort;

static naro_launch_ops_s s_ops;

void NARO_Launch_SetOps (const naro_launch_ops_s& ops) { s_ops = ops; }

static const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

app_record_s::launch_config_s* NARO_Lib_DefaultLaunchOption (app_record_s* record)
{
  if (record == nullptr)
    return nullptr;
  if (app_record_s::launch_config_s* option = record->FindLaunchConfig (record->metadata.DefaultLaunch))
    return option;
  // A record without options gives null; LaunchGame returns at once on a null config.
  return record->launch_configs.empty () ? nullptr : &record->launch_configs.begin ()->second;
}

void LaunchGame (app_record_s* record)
{
  // The option is taken from the request and not from the record, so config has to point into this
  // same record when the function is entered.
  app_record_s::launch_config_s* option = NARO_LaunchRequest.config;
  if (record == nullptr || option == nullptr)
    return;
  const uint32_t now = NARO_FrameClock32 ();

  // Tested before anything is booked or set aside: a missing executable leaves the usage counters,
  // the service and the pending launch untouched.
  if (record->RequiresExecutable () && ! option->isExecutablePathValid ())
  {
    std::string text = _Tr ("Could not launch game due to missing executable:");
    text += "\n\n";
    text += option->getExecutablePathUTF8 ();
    NARO_ImGui_InfoMessage (_Tr ("Missing executable"), text);
    return;
  }

  const bool viewer = NARO_App_IsImageViewerEntry (record);
  // The option's own injection type wins; 0 means it takes the record's. Option 0 with record 2 is
  // local, option 1 with record 2 is not.
  const bool local  = option->injection.type != 0 ? option->injection.type == 2 : record->injection.type == 2;

  // The anti-cheat result matters just for the service decision below, so launches that skip that
  // decision do not wait. afterScan breaks the circle: a launch resumed after the time limit would
  // otherwise find the scan still pending and be put off again.
  if (! viewer && ! NARO_LaunchRequest.afterScan && ! NARO_LaunchRequest.withoutFramework && ! local &&
      ! option->install_dir.empty ())
  {
    const NARO_FileDetection::result_ptr scan = NARO_FileDetection::Request (option->install_dir, true);
    if (scan && scan->status == NARO_FileDetection::StatusPending)
    {
      LOG_INFO << "LaunchGame: Waiting for the first scan of the game's folder before launching: " << option->install_dir;
      // Starts from a fresh value, so popupOpened of an earlier wait cannot leak in. The game and
      // its option are kept as key and id, not as pointers, because a library swap during the wait
      // frees the records.
      NARO_PendingLaunch               = NARO_PendingLaunch_s ();
      NARO_PendingLaunch.active        = true;
      NARO_PendingLaunch.key           = NARO_App_GetKey (*record);
      NARO_PendingLaunch.configId      = option->id;
      NARO_PendingLaunch.throughClient = NARO_LaunchRequest.throughClient;
      NARO_PendingLaunch.instant       = NARO_LaunchRequest.instant;
      NARO_PendingLaunch.folder        = option->install_dir;
      NARO_PendingLaunch.startedAt     = now;
      return;
    }
  }

  // Booking comes before the framework decision.
  const int64_t unixNow = static_cast<int64_t> (std::time (nullptr));
  // Nothing below returns early, so from here on the launch counts as a use even if the service
  // turns out to be unavailable. Used holds the Unix time in seconds as decimal text.
  record->metadata.Used      = std::to_string (unixNow);
  record->metadata.used_text = OV_WideToUTF8 (NARO_Util_FileTimeToString (unixNow));
  record->metadata.Uses     += 1;

  NARO_RegistrySettings& settings  = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  bool withFramework = false;
  if (viewer)
    withFramework = local;
  else if (local)
  {
    withFramework = true;
    injection._CreateInjectAckExEvent ();
    injection._CreateInjectExitAckExEvent ();
  }
  else
  {
    if (option->needsDetectionNotice ())
      LOG_INFO << "LaunchGame: Orvane is disabled by default as the game uses anti-cheat.";
    // -1 stands for a state not worked out yet. Left as it is, it would compare unequal to 1 below
    // and pass for "not denied".
    if (option->blacklisted == -1 || option->service_default == -1)
      option->refreshBlacklistState ();
    // A blacklisted option is denied by itself; a service_default of 1 denies it just when the
    // game has anti-cheat as well.
    const bool deniedByDefault = option->blacklisted == 1 || (option->service_default == 1 && option->hasAntiCheat ());
    const bool denied = deniedByDefault || injection.TestUserList (option->getExecutablePathUTF8 (), false);
    // A request without the framework beats everything. Otherwise a denied game still gets the
    // framework if its option ignores the blacklist.
    withFramework = ! NARO_LaunchRequest.withoutFramework && (! denied || option->isIgnoringBlacklist (false));

    if (withFramework)
    {
      // Three cases: a game that is not denied goes on the whitelist; one denied by default but
      // overridden goes on the blacklist; one denied by the user list alone changes neither.
      if (! denied)
        record->EnsureWhitelisted (option);
      else if (deniedByDefault)
        injection.BlacklistExecutable (option->executable_path);
      if (settings.bMinimizeOnGameLaunch)
        settings.bSuppressServiceNotification = true;
    }

    if (injection.bHasServlet.load ())
    {
      // The service is switched just when its state differs from what this game needs, which
      // includes stopping a running service for a game launched without the framework.
      if (withFramework && ! injection.bCurrentState)
        injection._StartStopInject (false, true, option->isElevated (false),
                                    NARO_LaunchBehaviors_Read (option->executable_path, false).auto_stop);
      else if (! withFramework && injection.bCurrentState)
        injection._StartStopInject (true, false, false, 0);
    }
    // Logged and no more: the launch goes on, with withFramework as decided above.
    if (! injection.bHasServlet.load ())
      LOG_ERROR << "LaunchGame: The injection service could not be started due to missing critical files! "
                   "Please reinstall Orvane using the latest installer.";
  }

  bool instant = NARO_LaunchRequest.instant;
  if (! instant && record->LaunchesInstantly (NARO_LaunchRequest.throughClient, option))
  {
    instant = true;
    NARO_LaunchRequest.instant = true;
  }

  app_record_s::launch_request_s args;
  args.config          = option;
  args.instant         = instant;
  args.with_service    = withFramework;
  args.local_injection = local;
  args.tick            = now;
  record->Launch (args);

  // Posted to the window instead of waiting for it, and minimised without activating another
  // window in its place.
  if (settings.bMinimizeOnGameLaunch && ! withFramework && ! viewer && NARO_ImGui_hWnd != nullptr)
    (s_ops.showWindowAsync != nullptr ? s_ops.showWindowAsync : ShowWindowAsync) (NARO_ImGui_hWnd, SW_SHOWMINNOACTIVE);

  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  collection.MetaDB_UpdateApp (record, true);

  const naro_app_key_t key = NARO_App_GetKey (*record);
  // Sorting now could pull the row away from under the pointer. In frame 120 a hover seen in frame
  // 119 or 120 defers the sort; one from frame 118 lets it run at once.
  if (NARO_App_KeyEquals (NARO_Lib_LastHovered.key, key) && NARO_Lib_LastHovered.frame >= ImGui::GetFrameCount () - 1)
    NARO_Lib_DeferredSort = { true, key };
  else
  {
    NARO_Lib_DeferredSort = { false, NARO_App_NoKey () };
    collection.SortApps (collection.games);
    NARO_Lib_GetListFocusTarget ().listChanged = true;
  }
}

bool NARO_Lib_RunDeferredSort (int frame)
{
  if (! NARO_Lib_DeferredSort.pending)
    return false;
  // Moving the pointer to another game is enough to release the sort; it need not leave the list.
  if (NARO_Lib_LastHovered.frame >= frame - 1 && NARO_App_KeyEquals (NARO_Lib_LastHovered.key, NARO_Lib_DeferredSort.key))
    return false;
  NARO_Lib_DeferredSort = { false, NARO_App_NoKey () };
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  collection.SortApps (collection.games);
  NARO_Lib_GetListFocusTarget ().listChanged = true;
  return true;
}

void DrawLaunchScanPopup (void)
{
  if (! NARO_PendingLaunch.active)
    return;

  const NARO_FileDetection::result_ptr scan = NARO_FileDetection::Request (NARO_PendingLaunch.folder, false);
  const bool     pending = scan && scan->status == NARO_FileDetection::StatusPending;
  // Unsigned subtraction, so the elapsed time stays right when the 32-bit clock wraps around.
  const uint32_t elapsed = NARO_FrameClock32 () - NARO_PendingLaunch.startedAt;
  // ImGui hashes a label from "###" on, so this bare id and the translated title further down name
  // the same popup.
  constexpr const char* kPopupId = "###PopupLaunchScan";

  if (pending && elapsed < NARO_LAUNCH_SCAN_WAIT_MS)
  {
    // Opened once per wait. Reopening it in each call would undo the user's closing it, which is
    // read as a cancel below.
    if (! NARO_PendingLaunch.popupOpened)
    {
      ImGui::OpenPopup (kPopupId);
      NARO_PendingLaunch.popupOpened = true;
    }
    ImGui::SetNextWindowSize (ImVec2 (0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowPos (ImGui::GetMainViewport ()->GetCenter (), ImGuiCond_Always, ImVec2 (0.5f, 0.5f));
    const std::string label = std::string (_Tr ("Scanning game folder...")) + kPopupId;
    bool cancelled = false;
    if (ImGui::BeginPopupModal (label.c_str (), nullptr, 0x46))
    {
      ImGui::Spacing ();
      ImGui::TextUnformatted (_Tr ("Checking the game for anti-cheat before it is launched."));
      static const char* const kDots [] = { "", ".", "..", "..." };
      // The dots step every 400 ms and start over after four: 1000 ms gives index 2, "..", and
      // 1600 ms gives 4 & 3 = 0, no dots.
      ImGui::TextDisabled ("%s%s", _Tr ("Scanning the game's files"), kDots [(elapsed / NARO_LAUNCH_SCAN_ELLIPSIS_MS) & 3]);
      ImGui::Spacing ();
      const std::string cancel = std::string (_Tr ("Cancel")) + "###PopupLaunchScanCancel";
      if (ImGui::Button (cancel.c_str (), ImVec2 (100.0f * NARO_ImGui_UIScale, 25.0f * NARO_ImGui_UIScale)) ||
          ImGui::IsKeyPressed (ImGuiKey_Escape, true))
      {
        cancelled = true;
        ImGui::CloseCurrentPopup ();
      }
      ImGui::EndPopup ();
    }
    else if (NARO_PendingLaunch.popupOpened && ! ImGui::IsPopupOpen (kPopupId))
      cancelled = true;

    NARO_FramesToRender += 1;
    if (cancelled)
    {
      LOG_INFO << "LaunchGame: The launch was cancelled while the game's folder was being scanned.";
      // Nothing has to be rolled back, as LaunchGame set this launch aside before booking it.
      NARO_PendingLaunch = NARO_PendingLaunch_s ();
    }
    return;
  }

  if (NARO_PendingLaunch.popupOpened && ImGui::IsPopupOpen (kPopupId))
  {
    // CloseCurrentPopup works just between BeginPopup and EndPopup, so the popup is looked up in
    // ImGui's stack and closed from there. The id must be built in the window that opened it, or
    // it will not match.
    ImGuiContext& g = *ImGui::GetCurrentContext ();
    const ImGuiID id = ImGui::GetCurrentWindow ()->GetID (kPopupId);
    for (int i = 0; i < g.OpenPopupStack.Size; ++i)
      if (g.OpenPopupStack [i].PopupId == id)
      {
        ImGui::ClosePopupToLevel (i, false);
        break;
      }
  }
  if (pending)
    LOG_WARNING << "LaunchGame: Gave up waiting for the scan of the game's folder; launching anyway.";

  // Cleared before the launch, so the returns below leave no wait behind and the next call does
  // not launch again.
  const NARO_PendingLaunch_s copy = NARO_PendingLaunch;
  NARO_PendingLaunch = NARO_PendingLaunch_s ();

  app_record_s* record = nullptr;
  for (auto& e : NARO_GamingCollection::GetInstance ().games)
    if (e.second && e.second->id != 0 && NARO_App_KeyEquals (NARO_App_GetKey (*e.second), copy.key))
    {
      record = e.second.get ();
      break;
    }
  // The game can have left the library during the wait; the launch is then dropped.
  if (record == nullptr)
    return;
  app_record_s::launch_config_s* option = nullptr;
  for (auto& [id, candidate] : record->launch_configs)
    if (candidate.id == copy.configId)
    {
      option = &candidate;
      break;
    }
  if (option == nullptr)
    return;

  // The request may meanwhile point at another game's option, so it is filled again from the copy.
  // withoutFramework can be false outright, since such a launch does not wait for a scan.
  // afterScan holds for this one call.
  NARO_LaunchRequest.config           = option;
  NARO_LaunchRequest.throughClient    = copy.throughClient;
  NARO_LaunchRequest.instant          = copy.instant;
  NARO_LaunchRequest.withoutFramework = false;
  NARO_LaunchRequest.afterScan        = true;
  LaunchGame (record);
  NARO_LaunchRequest.afterScan        = false;
  NARO_LaunchRequest.config           = NARO_Lib_DefaultLaunchOption (record);
  NARO_LaunchRequest.requested = NARO_LaunchRequest.throughClient = NARO_LaunchRequest.instant =
    NARO_LaunchRequest.withoutFramework = false;
}
