// The game record: construction, texture slots, the base operations with simple bodies,
// the Steam variant's library-model overrides and its running poll, and the Steam
// branch texts.  Launching is in naro_app_record_launch.cpp, artwork, references and
// equality in naro_app_record_artwork.cpp, launch options in naro_launch_config.cpp.
#include "utility/games/naro_app_record.h"

#include "utility/naro_imgui/naro_imgui_gamepad.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "stores/Steam/steam_library.h"
#include "utility/games/naro_collection_running.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <d3d11.h>

#include <atomic>
#include <mutex>

// ---- Texture slots ----------------------------------------------------------------------

// The load state: everything of a slot but its view.
static void _CopyLoadState (app_record_s::texture_slot_s& to, const app_record_s::texture_slot_s& from)
{
  // Field by field, so a load-state field added to the slot must be added here too, or copies,
  // moves and reset drop it. The path is not part of it: the copy and move members carry it
  // themselves.
  to.size [0]           = from.size [0];
  to.size [1]           = from.size [1];
  to.isCustom           = from.isCustom;
  to.isManaged          = from.isManaged;
  to.state              = from.state;
  to.serial             = from.serial;
  to.firstShownMs       = from.firstShownMs;
  to.lastDrawnMs        = from.lastDrawnMs;
  to.lastDrawnFrame     = from.lastDrawnFrame;
  to.retryAtMs          = from.retryAtMs;
  to.buildFailed        = from.buildFailed;
  to.coverDownloadTried = from.coverDownloadTried;
}

static void _ClearLoadState (app_record_s::texture_slot_s& slot)
{
  // A default-built slot supplies the values, so the initialisers in the struct stay the one place
  // that defines an empty state. Its null view means the temporary releases nothing.
  _CopyLoadState (slot, app_record_s::texture_slot_s ());
}

app_record_s::texture_slot_s::texture_slot_s (const texture_slot_s& o)
  : view (o.view), path (o.path)
{
  _CopyLoadState (*this, o);
  if (view != nullptr)
    view->AddRef ();
}

// The count moves with the pointer, so there is neither AddRef nor Release. The source must end
// with a null view, or its destructor would release a count it no longer owns.
app_record_s::texture_slot_s::texture_slot_s (texture_slot_s&& o) noexcept
  : view (o.view), path (std::move (o.path))
{
  _CopyLoadState (*this, o);
  o.view = nullptr;
  _ClearLoadState (o);
}

app_record_s::texture_slot_s& app_record_s::texture_slot_s::operator= (const texture_slot_s& o)
{
  if (this != &o)
  {
    // The new view gains its count before the old one is released, so when both slots hold the
    // same view its count never dips in between.
    if (o.view != nullptr)
      o.view->AddRef ();
    if (view != nullptr)
      view->Release ();
    view = o.view;
    _CopyLoadState (*this, o);
    path = o.path;
  }
  return *this;
}

app_record_s::texture_slot_s& app_record_s::texture_slot_s::operator= (texture_slot_s&& o) noexcept
{
  // Without this test a self-move would release the view, then null it and clear the load state,
  // losing the texture.
  if (this != &o)
  {
    if (view != nullptr)
      view->Release ();
    view   = o.view;
    _CopyLoadState (*this, o);
    path   = std::move (o.path);
    o.view = nullptr;
    _ClearLoadState (o);
  }
  return *this;
}

app_record_s::texture_slot_s::~texture_slot_s (void)
{
  if (view != nullptr)
    view->Release ();
}

// The path survives a reset; only the view and the load state go.
void app_record_s::texture_slot_s::reset (void)
{
  if (view != nullptr)
    view->Release ();
  view = nullptr;
  _ClearLoadState (*this);
}

// ---- Construction and base operations ------------------------------------------------

app_record_s::app_record_s (uint32_t app_id) : id (app_id) { }

std::unique_ptr<app_record_s> app_record_s::Clone (void) const
{
  // Copies the base part only; app_record_store_s overrides this so that a variant's own fields
  // are cloned as well. Each of the copied texture slots takes its own count on its view.
  return std::make_unique<app_record_s> (*this);
}

app_record_s& app_record_s::CopyFrom (const app_record_s& other)
{
  *this = other;
  return *this;
}

std::string app_record_s::GetIDString (void) const
{
  return std::to_string (id);
}

// Query values are URL-encoded (RFC 3986 unreserved characters kept).
static std::string _UrlEncode (const std::string& text)
{
  return NARO_Util_PercentEncode (text);
}

std::string NARO_PCGamingWikiSearchURL (const std::string& title)
{
  return NARO_PCGW_HOST "/w/index.php?search=" + _UrlEncode (title);
}

std::string NARO_PCGamingWikiSteamURL (uint32_t app_id)
{
  // The cast gives the variadic call the exact type %lu reads, since uint32_t is an unsigned int
  // on Windows.
  return OV_FormatString (NARO_PCGW_HOST "/api/appid.php?appid=%lu", static_cast<unsigned long> (app_id));
}

std::string NARO_PCGamingWikiGOGURL (uint32_t product_id)
{
  return OV_FormatString (NARO_PCGW_HOST "/api/gog.php?page=%lu", static_cast<unsigned long> (product_id));
}

std::string NARO_SteamGridDBSearchURL (const std::string& title, bool icons)
{
  // The encoded title is passed as an argument and never as part of the format, because its own
  // percent signs ("Half Life" becomes "Half%20Life") would be read as conversions.
  return OV_FormatString (icons ? NARO_SGDB_HOST "/search/icons?term=%s" : NARO_SGDB_HOST "/search/grids?term=%s",
                          _UrlEncode (title).c_str ());
}

std::string NARO_SteamGridDBSteamURL (uint32_t app_id, bool icons)
{
  return OV_FormatString (icons ? NARO_SGDB_HOST "/steam/%lu/icons" : NARO_SGDB_HOST "/steam/%lu/grids",
                          static_cast<unsigned long> (app_id));
}

std::string app_record_s::GetPCGamingWikiURL (void) const         { return NARO_PCGamingWikiSearchURL (title_clean); }
std::string app_record_s::GetSteamGridDBURL  (bool icons) const   { return NARO_SteamGridDBSearchURL (title_clean, icons); }

bool app_record_s::LaunchesInstantly (bool /*store_launch*/, launch_config_s* option)
{
  // No option means no instant launch. An option made by the launcher or the user is never the
  // platform default, so it makes this true.
  return option != nullptr && ! IsPlatformDefault (option);
}

bool app_record_s::IsPlatformDefault (const launch_config_s* option) const
{
  if (option == nullptr || option->isMadeByLauncherOrUser () || launch_configs.empty ())
    return false;
  // The map is ordered by key, so its first entry has the lowest one: with keys 0, 1 and 3 only
  // the option with id 0 matches. Ids are compared, not addresses, so a copy of the option gives
  // the same answer. The empty map is ruled out above, as begin () could not be read then.
  return option->id == launch_configs.begin ()->first;
}

std::wstring app_record_s::GetIconSource (const launch_config_s* option) const
{
  return option != nullptr ? option->executable_path : std::wstring ();
}

std::wstring app_record_s::GetExecutablePath (void)
{
  // Desktop shortcuts want key 0; a record without it gets an empty option there.
  return launch_configs [0].executable_path;
}

// ---- Steam variant ---------------------------------------------------------------------

app_record_steam_s::app_record_steam_s (uint32_t app_id) : app_record_store_s (app_id)
{
  store_name = "Steam";
}

std::string app_record_steam_s::GetPCGamingWikiURL (void) const       { return NARO_PCGamingWikiSteamURL (id); }
std::string app_record_steam_s::GetSteamGridDBURL  (bool icons) const { return NARO_SteamGridDBSteamURL (id, icons); }

bool app_record_steam_s::IsExemptFromLocalUpdate (void) const
{
  return id == 351970 || id == 372360 || id == 405900 || id == 429660;
}

bool app_record_steam_s::OffersModInstall (void) const
{
  return id == 429660 || id == 372360;
}

bool app_record_steam_s::NeedsStoreData (void) const
{
  // Once store_data_loaded is set the answer stays false until something clears it; id 0 and the
  // framework's id never ask for data.
  return id != 0 && id != NARO_FrameworkSteamAppId && ! store_data_loaded;
}

// ---- Steam running poll ----------------------------------------------------------------

static bool _SteamClientRunning (void) { return NARO_GamingCollection::GetInstance ().steam_client_running.load (); }

// ---- The watch on the client's per-app registry state ----

static LSTATUS _OpenSteamAppsKey (HKEY* key)
{
  return RegOpenKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam\\Apps", 0, KEY_NOTIFY, key);
}
// Manual reset: the event stays signalled until Test resets it.
static HANDLE  _CreateWatchEvent (void) { return CreateEventW (nullptr, TRUE, FALSE, nullptr); }
static LSTATUS _NotifyChange (HKEY key, HANDLE event)
{
  // The subtree is included because the values sit in per-app subkeys. The call returns at once
  // and the event is signalled later, for one change only, so each one needs a new call.
  return RegNotifyChangeKeyValue (key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE);
}

const naro_steam_watch_ops_s& NARO_SteamAppsWatch_SystemOps (void)
{
  static const naro_steam_watch_ops_s ops = { _OpenSteamAppsKey, _CreateWatchEvent, _NotifyChange };
  return ops;
}

NARO_SteamAppsWatch::NARO_SteamAppsWatch (const naro_steam_watch_ops_s& ops) : m_ops (ops) { }

NARO_SteamAppsWatch::~NARO_SteamAppsWatch (void)
{
  _CloseEvent ();
  if (m_key != nullptr)
    RegCloseKey (m_key);
}

void NARO_SteamAppsWatch::_CloseEvent (void)
{
  if (m_event != nullptr)
    CloseHandle (m_event);
  // Null is what Test takes as unarmed, so it also makes the next Test try again.
  m_event = nullptr;
}

// A failure is logged once per run of failures, not at every poll.
void NARO_SteamAppsWatch::_Failed (const char* what, LSTATUS status)
{
  _CloseEvent ();
  if (! m_failing)
    LOG_WARNING << "[Steam] The watch on the client's app states could not be " << what << " (" << status
                << "); it is tried again at the next poll";
  m_failing = true;
}

bool NARO_SteamAppsWatch::_Arm (void)
{
  // The event is kept across re-arming and created only at first or after a failure closed it.
  if (m_event == nullptr)
    m_event = m_ops.create_event ();
  if (m_event == nullptr)
  {
    // GetLastError is read here, as an argument, before the calls inside _Failed can overwrite it.
    _Failed ("created", static_cast<LSTATUS> (GetLastError ()));
    return false;
  }
  const LSTATUS status = m_ops.notify (m_key, m_event);
  if (status != ERROR_SUCCESS)
  {
    _Failed ("armed", status);
    return false;
  }
  // Ends the run of failures, so the next failure is logged again.
  m_failing = false;
  return true;
}

int NARO_SteamAppsWatch::Test (void)
{
  if (! m_opened)
  {
    // Set before the attempt, so a key that cannot be opened is not tried again and each later
    // Test returns -1.
    m_opened = true;
    if (m_ops.open_key (&m_key) != ERROR_SUCCESS)
      m_key = nullptr;
  }
  if (m_key == nullptr)
    return -1;
  if (m_event == nullptr)
  {
    // Unarmed: never armed yet, or the last arming failed.  A watch armed again after a
    // gap reports a change, as one may have gone unseen meanwhile.
    const bool gap = m_armedOnce;
    if (! _Arm ())
      return -1;
    m_armedOnce = true;
    return gap ? 1 : 0;
  }
  // A zero timeout only looks at the event, so the GUI thread never waits here.
  if (WaitForSingleObject (m_event, 0) != WAIT_OBJECT_0)
    return 0;
  // The reset must come before arming: a change that arrives just after arming would otherwise be
  // wiped out with the old signal.
  ResetEvent (m_event);
  // The result is not needed, as the change already seen is reported either way. If arming fails
  // the event is closed, and the next Test that arms it returns 1 through the gap case.
  _Arm ();
  return 1;
}

static int _TestSteamAppsWatch (void)
{
  // One watch serves all Steam records; it is built at the first poll that tests it.
  static NARO_SteamAppsWatch watch (NARO_SteamAppsWatch_SystemOps ());
  return watch.Test ();
}

namespace
{
  struct steam_poll_state_s
  {
    // Shared by all Steam records, while next_poll and hold_until belong to each record.
    naro_steam_poll_ops_s ops = { _SteamClientRunning, _TestSteamAppsWatch, NARO_Steam_ReadAppRegistryState };
    uint32_t last_test   = 0;
    uint32_t last_change = 0;
    bool     tested      = false;
    bool     changed     = false;   // last_change holds a time
  };
  steam_poll_state_s& _SteamPoll (void)
  {
    static steam_poll_state_s state;
    return state;
  }
}

void NARO_SteamPoll_SetOps (const naro_steam_poll_ops_s& ops) { _SteamPoll ().ops = ops; }

void NARO_SteamPoll_Reset (void)
{
  steam_poll_state_s& s = _SteamPoll ();
  // The operations stay as set, and the records' own poll and hold times are not touched.
  s.last_test = s.last_change = 0;
  s.tested = s.changed = false;
}

// The shared watch tells when something last changed, and each record compares that time with its
// own next_poll. One test so serves every record, and the registry is read only for a record that
// is due.
void app_record_steam_s::PollRunningState (uint32_t now)
{
  steam_poll_state_s& s = _SteamPoll ();
  if (s.ops.feature_enabled == nullptr || ! s.ops.feature_enabled ())
    return;

  // During a launch hold nothing is read, so the running mark set by NARO_App_MarkStoreLaunch is
  // not overwritten before the game has started. The call that ends the hold returns as well;
  // reading resumes with the next one.
  if (status.hold_until != 0)
  {
    if (NARO_ClockPassed (now, status.hold_until))
      status.hold_until = 0;
    return;
  }

  // last_test can lie ahead of now after a back-off, hence the signed difference. A test at 1000
  // that does not fire stores 1111, so the next runs from 1445 on; after one that fires, from 1334
  // on.
  if (! s.tested || static_cast<int32_t> (now - s.last_test) > static_cast<int32_t> (NARO_SteamPollIntervalMs))
  {
    const int fired = s.ops.test_watch != nullptr ? s.ops.test_watch () : -1;
    s.tested    = true;
    s.last_test = now;
    if (fired == 1)
    {
      s.last_change = now;
      s.changed     = true;
    }
    else
      s.last_test = now + NARO_SteamPollBackOffMs;  // next test no sooner than 444 ms
  }

  // next_poll 0 (the last read failed) is always due; otherwise a change since it was
  // set is.  Clock values are compared by wrap-safe differences, so "no change yet" is a
  // flag, and a time that wraps to 0 is kept off 0.
  if (status.next_poll == 0 || (s.changed && ! NARO_ClockPassed (status.next_poll, s.last_change)))
  {
    // A read at 1000 sets next_poll to 1333, and a change seen at 1400 makes the record due again.
    // A failed read, or no read operation, leaves 0, so the next call that gets this far tries
    // again.
    const bool read  = s.ops.read_state != nullptr && s.ops.read_state (this);
    status.next_poll = read ? now + NARO_SteamPollIntervalMs : 0;
    if (status.next_poll == 0 && read)
      status.next_poll = 1;
  }
}

// ---- Steam branch texts ----------------------------------------------------------------

std::string steam_branch_s::getDescriptionUTF8 (void)
{
  // An empty cache means not converted yet, so the description must be final before the first
  // call; a later change would not show.
  if (description_utf8.empty ())
    description_utf8 = OV_WideToUTF8 (description);
  return description_utf8;
}

std::wstring steam_branch_s::getUpdateText (void)
{
  if (update_text.empty ())
    update_text = NARO_Util_FileTimeToString (static_cast<int64_t> (time_updated));
  return update_text;
}

std::string steam_branch_s::getUpdateTextUTF8 (void)
{
  // Goes through getUpdateText, so the wide text is cached on the way.
  if (update_text_utf8.empty ())
    update_text_utf8 = OV_WideToUTF8 (getUpdateText ());
  return update_text_utf8;
}

// ---- Free helpers ----------------------------------------------------------------------

void NARO_App_MarkStoreLaunch (app_record_s& record, uint32_t tick, uint32_t hold_ms)
{
  std::lock_guard<std::recursive_mutex> lock (NARO_GamingCollection::GetInstance ().mutex);
  // A tick of 10000 with a hold of 7500 gives 17500. The sum may wrap, and a result of exactly 0
  // is stored as 1 below.
  const uint32_t until = tick + hold_ms;
  // Reported only when the state really changes, so a repeated launch of a game already marked as
  // running stays quiet.
  if (record.status.running != 1)
    NARO_RunningScan_RunningStateChanged ();
  record.status.running    = 1;
  record.status.hold_until = until != 0 ? until : 1;
}

bool NARO_App_IsImageViewerEntry (const app_record_s* record)
{
  // The store is compared too, as the id alone does not tell which store a record belongs to.
  return record != nullptr && record->store == NARO_Store_Custom && record->id == NARO_ImageViewerAppId;
}

bool NARO_App_IsNull (const std::shared_ptr<app_record_s>& record)
{
  return ! record;
}

uint32_t NARO_FrameClock32 (void)
{
  // Keeps the low 32 bits, which wrap about every 49.7 days, so these times must be compared by
  // difference and not by size.
  return static_cast<uint32_t> (NARO_CurrentTimeMs.load ());
}
