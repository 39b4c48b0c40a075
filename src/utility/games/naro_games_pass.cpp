// The games pass (see naro_games_pass.h): launch-configuration files, work items and
// volumes, the parallel processing, the metadata write-back, search index, profile-name
// registration and categories.
#include "utility/games/naro_games_pass.h"

#include "utility/ov_utility/naro_process_state.h"
#include "utility/naro_imgui/naro_imgui_gamepad.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/naro_imgui/naro_imgui_d3d11.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_folder_presence.h"
#include "utility/games/naro_library_files.h"
#include "utility/games/naro_library_worker.h"
#include "utility/games/naro_metadata_db.h"
#include "utility/games/naro_user_launch_configs.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <unordered_map>
#include <mutex>

using json  = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Value names under this key are full paths (install folders, launch executables, extra profile
// paths) and the data is the game's title. NARO_APPIDS_KEY maps an install folder to the store's
// item id.
static constexpr const wchar_t* NARO_PROFILES_KEY = L"SOFTWARE\\Halvern\\Orvane\\Profiles";
static constexpr const wchar_t* NARO_APPIDS_KEY   = L"SOFTWARE\\Halvern\\Orvane\\AppIds";
static constexpr size_t         NARO_SummaryNamedMissing = 10;

// ---- System facts ------------------------------------------------------------------------------

static bool     _IsRemoteDrive (const std::wstring& root) { return GetDriveTypeW (root.c_str ()) == DRIVE_REMOTE; }
// The standard lets this return 0 when the count is unknown, so its users raise it to at least 1.
static uint32_t _HardwareConcurrency (void)               { return std::thread::hardware_concurrency (); }

// The null third step makes _SetString write to the registry itself; a replacement set may put its
// own writer there.
static const naro_games_pass_ops_s s_realOps = { _IsRemoteDrive, _HardwareConcurrency, nullptr };
static std::atomic<const naro_games_pass_ops_s*> s_ops { &s_realOps };

// Only the pointer is kept, so a replacement set must outlive every pass that may still load it.
void NARO_GamesPass_SetOps (const naro_games_pass_ops_s* ops) { s_ops.store (ops != nullptr ? ops : &s_realOps); }

// Sorts a volume key into network or local without touching the drive where the key alone tells.
// An empty key, which stands for an unknown volume, counts as local.
bool NARO_GamesPass_IsNetworkVolume (const std::wstring& key)
{
  if (key.size () >= 2 && key [0] == L'\\' && key [1] == L'\\')
    return true;
  // Only a key of at least three characters with a colon second, such as "Z:\", is asked about; a
  // bare "Z:" counts as local.
  return key.size () >= 3 && key [1] == L':' && s_ops.load ()->is_remote_drive (key);
}

// ---- Queue plan ----------------------------------------------------------------------------------

std::vector<naro_queue_plan_s> NARO_GamesPass_PlanQueues (const std::vector<naro_volume_s>& volumes, uint32_t hw)
{
  // With hw at 1 or more, a single local volume is enough to get a local queue, which the else
  // branch below relies on when it takes queues [0].
  hw = std::max<uint32_t> (hw, 1);
  // Network volumes get between 2 and 16 threads: hw 1 gives 2, hw 8 gives 8, hw 32 gives 16.
  const uint32_t netThreads = std::clamp<uint32_t> (hw, 2, 16);

  std::vector<size_t> order (volumes.size ());
  for (size_t i = 0; i < order.size (); ++i)
    order [i] = i;
  // Handing out the largest volumes first keeps the greedy split even. With hw 2 and local volumes
  // of 500, 300 and 200 games, 500 goes to queue 0, 300 to queue 1, and 200 also to queue 1 (300 <
  // 500), so both end at 500.
  std::stable_sort (order.begin (), order.end (), [&] (size_t a, size_t b) { return volumes [a].count > volumes [b].count; });

  const size_t local = static_cast<size_t> (std::count_if (volumes.begin (), volumes.end (),
                                                           [] (const naro_volume_s& v) { return ! v.network; }));
  // There is one queue per local volume, but never more than hw. Several local volumes may share a
  // queue, while one volume is never split over two.
  std::vector<naro_queue_plan_s> queues (std::min<size_t> (local, hw));
  // Taken before network queues are appended, so the search for the least loaded queue looks at
  // local ones only, even when a network volume comes earlier in the order.
  const size_t localQueues = queues.size ();

  for (size_t v : order)
  {
    const naro_volume_s& volume = volumes [v];
    naro_queue_plan_s*   queue  = nullptr;
    if (volume.network)
    {
      queues.emplace_back ();
      // The pointer is taken after emplace_back, which may move the vector's elements, and is used
      // only within this round of the loop.
      queue          = &queues.back ();
      // No more threads than games, but at least one: 3 games with netThreads 8 get 3 threads. A
      // count of 0 here would wrap around where one is subtracted for the calling thread.
      queue->threads = static_cast<uint32_t> (std::min<size_t> (netThreads, std::max<size_t> (volume.count, 1)));
    }
    else
    {
      // Picks the local queue with the fewest games so far; on a tie the earlier queue wins.
      queue = &queues [0];
      for (size_t q = 1; q < localQueues; ++q)
        if (queues [q].items < queue->items)
          queue = &queues [q];
    }
    queue->volumes.push_back (v);
    queue->items += volume.count;
  }

  // The largest queue must end up first, local or network, because the calling thread of
  // NARO_GamesPass_Run works on queue 0.
  std::stable_sort (queues.begin (), queues.end (),
                    [] (const naro_queue_plan_s& a, const naro_queue_plan_s& b) { return a.items > b.items; });
  return queues;
}

uint32_t NARO_GamesPass_ThreadCount (const std::vector<naro_queue_plan_s>& plan)
{
  if (plan.empty ())
    return 0;
  // The calling thread is one of queue 0's threads, so that queue adds only threads - 1 workers.
  // Queues with 1, 1 and 8 threads give 1 + 0 + 1 + 8 = 10.
  uint32_t n = 1 + (plan [0].threads - 1);
  for (size_t q = 1; q < plan.size (); ++q)
    n += plan [q].threads;
  return n;
}

// Builds the log line of one volume from counts taken after processing; the parts about skipped
// games appear only when there are such games.
std::wstring NARO_GamesPass_VolumeSummary (const std::wstring& key, size_t kept,
                                           const std::vector<naro_missing_game_s>& missing, size_t other)
{
  const wchar_t* name = key.empty () ? L"(unknown)" : key.c_str ();
  // Counts go through std::to_wstring: the system runtime's printf lacks %zu on older Windows.
  std::wstring   line = L"[Library Processing] Volume " + std::wstring (name) + L": " + std::to_wstring (kept) + L" game(s) kept";
  if (! missing.empty ())
  {
    line += L", " + std::to_wstring (missing.size ()) + L" skipped as their install folder is missing (";
    for (size_t i = 0; i < missing.size () && i < NARO_SummaryNamedMissing; ++i)
    {
      if (i != 0)
        line += L", ";
      line += OV_UTF8ToWide (missing [i].id_text) + L" (" + OV_UTF8ToWide (missing [i].store_name) + L")";
    }
    // With 12 missing games the first 10 are named and the line goes on with "and 2 more".
    if (missing.size () > NARO_SummaryNamedMissing)
      line += L", and " + std::to_wstring (missing.size () - NARO_SummaryNamedMissing) + L" more";
    line += L")";
  }
  if (other != 0)
    line += L", " + std::to_wstring (other) + L" skipped for other reasons";
  return line + L".";
}

// ---- Launch-configuration files ------------------------------------------------------------------

// Lexically, whether a relative path stays inside the folder it is joined to.
static bool _StaysInside (const std::wstring& relative)
{
  // Counts how many folders deep the path is at each component and refuses as soon as it climbs
  // above its start. "bin\..\data" goes 1, 0, 1 and passes; "bin\..\..\x" goes 1, 0, -1 and fails,
  // even though it descends again afterwards.
  int depth = 0;
  size_t start = 0;
  while (start <= relative.size ())
  {
    // Only backslashes separate components here, so forward slashes have to be turned beforehand,
    // as _Backslashes does for both option paths.
    size_t end = relative.find (L'\\', start);
    if (end == std::wstring::npos)
      end = relative.size ();
    const std::wstring part = relative.substr (start, end - start);
    if (part == L"..")
    {
      if (--depth < 0)
        return false;
    }
    else if (! part.empty () && part != L".")
      ++depth;
    // Moves past the separator. After the last component end equals the size, so start becomes
    // size + 1 and the loop ends; a trailing backslash just yields one more empty part.
    start = end + 1;
  }
  return true;
}

// A prefix test on the lower-cased, normalized paths; the folder itself counts as below. An empty
// folder contains nothing, so a game without an install folder matches no path.
static bool _IsBelow (const std::wstring& path, const std::wstring& folder)
{
  if (folder.empty ())
    return false;
  std::wstring p = NARO_Util_ToLowerW (NARO_Util_NormalizePath (path));
  std::wstring f = NARO_Util_ToLowerW (NARO_Util_NormalizePath (folder));
  // The closing backslash on both sides makes the match end at a component: without it
  // "C:\Games\FooBar" would count as below "C:\Games\Foo".
  if (f.empty () || f.back () != L'\\')
    f += L'\\';
  if (p.empty () || p.back () != L'\\')
    p += L'\\';
  return p.compare (0, f.size (), f) == 0;
}

// The downloaded file is outside data: its options may only name files inside the
// game's own folder.
static void _CheckOnlineOption (const std::wstring& exe, const std::wstring& dir, const std::wstring& installDir)
{
  // An executable must be relative, so one with a drive or a leading backslash is refused too. The
  // exception is caught per option in NARO_GamesPass_AddLaunchConfigs, which drops that option and
  // goes on with the next.
  if (! PathIsRelativeW (exe.c_str ()) || ! _StaysInside (exe))
    throw std::runtime_error ("\"Exe\" leaves the install folder");
  if (dir.empty ())
    return;
  // Unlike the executable, the working folder may be absolute as long as it lies in the install
  // folder. An empty one has already been accepted above.
  const bool inside = PathIsRelativeW (dir.c_str ()) ? _StaysInside (dir) : _IsBelow (dir, installDir);
  if (! inside)
    throw std::runtime_error ("\"Dir\" leaves the install folder");
}

static std::wstring _Backslashes (std::string utf8)
{
  // Replacing single bytes before the conversion is fine in UTF-8, where '/' never occurs inside a
  // multi-byte character.
  std::replace (utf8.begin (), utf8.end (), '/', '\\');
  return OV_UTF8ToWide (utf8);
}

// Adds options from two JSON files to the records, each file being an object of store name, then
// game id, then an array of options. Options already in a record stay, and new ones are appended
// in file order, the user's file first.
void NARO_GamesPass_AddLaunchConfigs (app_list_t& batch)
{
  LOG_INFO << "Loading custom launch configs synchronously...";
  const wchar_t* data = NARO_PathCache::GetInstance ().dataFolder;
  struct file_s { std::wstring path; bool user; };
  const file_s s_files [] = {
    { NARO_UserLaunchConfigs::GetFilePath (),                true  },
    { OV_FormatStringW (L"%ws\\Assets\\lc.json",      data), false },
  };

  for (const file_s& file : s_files)
  {
    if (! PathFileExistsW (file.path.c_str ()))
    {
      LOG_VERBOSE << "No custom launch configs at " << file.path;
      continue;
    }
    std::string bytes;
    ojson       root;
    // Parsing without exceptions reports bad text as a discarded value. A failed read is turned
    // into the same value, so both take the one error path below, including the deletion of the
    // downloaded file.
    if (NARO_Library_ReadFileBytes (file.path, bytes, NARO_ReadCap_Text))
      root = ojson::parse (bytes, nullptr, false);
    else
      root = ojson (ojson::value_t::discarded);
    if (root.is_discarded ())
    {
      LOG_ERROR << "Error occurred while trying to parse " << file.path;
      // A damaged download is fetched again at the next online check; the user's own
      // file is never touched.
      if (! file.user && DeleteFileW (file.path.c_str ()))
        LOG_INFO << "Deleting file so a retry occurs the next time an online check is performed...";
      continue;
    }
    // Well-formed JSON of another type is only skipped; the file stays in place.
    if (! root.is_object ())
    {
      LOG_ERROR << "Error occurred while trying to parse " << file.path << ": not a JSON object";
      continue;
    }

    for (app_list_entry_t& element : batch)
    {
      if (! element.second)
        continue;
      app_record_s& r     = *element.second;
      const auto    store = root.find (r.store_name);
      if (store == root.end () || ! store->is_object ())
        continue;
      const std::string id   = r.GetIDString ();
      const auto        game = store->find (id);
      if (game == store->end () || ! game->is_array ())
        continue;

      app_record_s::launch_config_map_t* map = r.GetLaunchConfigs ();
      for (const ojson& option : *game)
      {
        // The try block covers one option, so a malformed one is logged and left out while its
        // neighbours are still added.
        try
        {
          app_record_s::launch_config_s c;
          c.valid       = 1;
          // at () throws when a key is missing and get throws when it is not a string, so Desc,
          // Exe, Dir and Args are all required, if only as empty strings. Env alone is optional.
          c.description = OV_UTF8ToWide (option.at ("Desc").get<std::string> ());
          c.executable  = _Backslashes (option.at ("Exe").get<std::string> ());
          c.working_dir = _Backslashes (option.at ("Dir").get<std::string> ());
          c.arguments   = OV_UTF8ToWide (option.at ("Args").get<std::string> ());
          if (const auto env = option.find ("Env"); env != option.end ())
            NARO_EnvVars_FromJson (nlohmann::json (*env), c.env_vars);  // ascending name order
          // This has to run while both paths are still as the file gave them, before they are
          // joined to the install folder below. Options from the user's file are not limited this
          // way.
          if (! file.user)
            _CheckOnlineOption (c.executable, c.working_dir, r.install_dir);

          // Ids continue after the largest one in use, so no option ever shadows another.
          c.id              = map->empty () ? 0 : map->rbegin ()->first + 1;
          // With the install folder "D:\Games\Foo", an Exe of "bin/game.exe" becomes
          // "D:\Games\Foo\bin\game.exe".
          c.executable_path = r.install_dir + L"\\" + c.executable;
          c.install_dir     = r.install_dir;
          c.from_user       = file.user;
          c.from_naro       = ! file.user;
          // An empty working folder stays empty, and an absolute one is kept as given.
          if (! c.working_dir.empty () && PathIsRelativeW (c.working_dir.c_str ()))
            c.working_dir = r.install_dir + L"\\" + c.working_dir;
          // Copied out first so that the map key does not depend on c once it is handed over by
          // move.
          const int32_t key = c.id;
          map->emplace (key, std::move (c));
        }
        catch (const std::exception& e)
        {
          LOG_ERROR << "Error occurred when trying to parse " << (file.user ? "user-specified" : "online-based")
                    << " launch config of " << r.store_name << " " << id << ": " << e.what ();
        }
      }
    }
  }
}

// ---- Registry ----------------------------------------------------------------------------------------

static bool _HasValue (HKEY key, const std::wstring& name)
{
  // With no buffers passed, the query tells only that the value exists; its type and text are not
  // looked at.
  return RegQueryValueExW (key, name.c_str (), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

static bool _SetString (HKEY key, const std::wstring& name, const std::wstring& text)
{
  const BYTE* data  = reinterpret_cast<const BYTE*> (text.c_str ());
  // REG_SZ data is stored with its terminating NUL and sized in bytes: "1234" gives (4 + 1) * 2 =
  // 10.
  const DWORD bytes = static_cast<DWORD> ((text.size () + 1) * sizeof (wchar_t));
  if (const auto set = s_ops.load ()->set_string_value; set != nullptr)
    return set (key, name.c_str (), data, bytes) == ERROR_SUCCESS;
  return RegSetValueExW (key, name.c_str (), 0, REG_SZ, data, bytes) == ERROR_SUCCESS;
}

// Whether the value is already this text (REG_SZ, with its NUL): a pass over ten thousand
// games that are all known writes nothing.
static bool _HasString (HKEY key, const std::wstring& name, const std::wstring& text)
{
  const DWORD want = static_cast<DWORD> ((text.size () + 1) * sizeof (wchar_t));
  wchar_t     small [128];
  std::vector<wchar_t> large;
  wchar_t*    buffer = small;
  // Texts of up to 127 characters plus the NUL fit on the stack; only longer ones allocate.
  if (text.size () + 1 > std::size (small))
  {
    large.resize (text.size () + 1);
    buffer = large.data ();
  }
  DWORD type = 0, bytes = want;
  if (RegQueryValueExW (key, name.c_str (), nullptr, &type, reinterpret_cast<BYTE*> (buffer), &bytes) != ERROR_SUCCESS)
    return false;   // missing, or longer than the text (ERROR_MORE_DATA)
  // Type and size are checked before the characters, so a shorter stored value is rejected without
  // comparing the unfilled rest of the buffer. A value stored without its NUL differs in size and
  // counts as different.
  return type == REG_SZ && bytes == want && std::wmemcmp (buffer, text.c_str (), text.size () + 1) == 0;
}

// What the passes found or wrote in the two keys: the profile value names present, and
// the store ids as they stand.  A pass trusts it only while neither key changed since the
// last pass ended (each key's last write time moves with any value set or deleted there,
// by this program or another), so a pass over ten thousand known games asks the registry
// nothing per game.  A name not held is looked up as before.
namespace
{
  struct registrations_s
  {
    // Held by a pass from its check of the key times until it has stored the new ones, so two
    // passes cannot mix their registrations.
    std::mutex                                     lock;
    bool                                           valid = false;
    FILETIME                                       profilesChanged = { }, appIdsChanged = { };
    // Matched by exact characters, whereas the registry ignores case in value names. A name in
    // other capitals is therefore not found here and costs one registry query, nothing more.
    std::unordered_set<std::wstring>               profiles;
    std::unordered_map<std::wstring, std::wstring> appIds;
  };
  registrations_s& _Registrations (void) { static registrations_s r; return r; }

  bool _LastWrite (HKEY key, FILETIME& out)
  {
    return RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &out) == ERROR_SUCCESS;
  }

  bool _SameTime (const FILETIME& a, const FILETIME& b) { return CompareFileTime (&a, &b) == 0; }
}

// Only names that exist are remembered. An absent one is asked about again each time, until it
// turns up or setProfile writes it.
static bool _HasProfile (registrations_s& known, HKEY profiles, const std::wstring& name)
{
  if (known.profiles.count (name) != 0)
    return true;
  if (! _HasValue (profiles, name))
    return false;
  known.profiles.insert (name);
  return true;
}

// Registers one game under its install folder, its launch executables and its extra paths. A
// folder or executable name already present keeps its data, whatever the title is now, whereas the
// item id is compared by content and rewritten when it differs.
static void _RegisterProfile (app_record_s& r, HKEY profiles, HKEY appIds, registrations_s& known)
{
  const std::wstring profile = OV_UTF8ToWide (r.title_raw);
  auto setProfile = [&] (const std::wstring& valueName)
  {
    if (! _SetString (profiles, valueName, profile))
      LOG_ERROR << L"Failed adding profile name (" << profile << L") to registry value: " << valueName;
    else
      known.profiles.insert (valueName);
  };

  if (! _HasProfile (known, profiles, r.install_dir))
    setProfile (r.install_dir);

  const std::wstring itemId = OV_UTF8ToWide (r.GetStoreItemID ());
  if (! itemId.empty ())
  {
    const auto held = known.appIds.find (r.install_dir);
    // The id is looked for in three steps, cheapest first: the remembered mapping, then the value
    // in the registry, and only when both disagree a write.
    if (held == known.appIds.end () || held->second != itemId)
    {
      if (_HasString (appIds, r.install_dir, itemId))
        known.appIds [r.install_dir] = itemId;
      else if (_SetString (appIds, r.install_dir, itemId))
        known.appIds [r.install_dir] = itemId;
      else
      {
        // After a failed write the remembered id is dropped, so the set holds only mappings that
        // were read or written successfully.
        known.appIds.erase (r.install_dir);
        LOG_ERROR << L"Failed adding appid mapping (" << itemId << L") to registry value : " << r.install_dir;
      }
    }
  }

  for (const auto& option : r.launch_configs)
    if (! _HasProfile (known, profiles, option.second.executable_path))
      setProfile (option.second.executable_path);

  const std::vector<std::wstring> extra = r.GetExtraProfilePaths ();
  // The extra paths are treated as a group: if a single one is missing, the title is written to
  // all of them, including those already present.
  if (std::any_of (extra.begin (), extra.end (), [&] (const std::wstring& p) { return ! _HasProfile (known, profiles, p); }))
    for (const std::wstring& p : extra)
      setProfile (p);
}

// ---- Write-back ---------------------------------------------------------------------------------------

// The entry changed through a MetaDB_ call while the pass worked on its copy: the saved
// change wins, and the record shows it.
static void _TakeSavedEntry (app_list_entry_t& element, const json& entry)
{
  if (! entry.is_object ())
    return;
  app_record_s&             r = *element.second;
  app_record_s::metadata_s& m = r.metadata;
  // Copies a key only when it is there with the expected JSON type; otherwise the record keeps the
  // value the pass worked with, and get cannot throw over a wrong type.
  auto take = [&entry] (const char* key, auto& field, bool (json::*is) () const noexcept)
  {
    const auto it = entry.find (key);
    if (it != entry.end () && ((*it).*is) ())
      field = it->template get<std::remove_reference_t<decltype (field)>> ();
  };
  const std::string oldName = m.Name;
  take ("Name",     m.Name,     &json::is_string);
  take ("Uses",     m.Uses,     &json::is_number_integer);
  take ("Used",     m.Used,     &json::is_string);
  take ("Category", m.Category, &json::is_string);
  take ("Pin",      m.Pin,      &json::is_number_integer);
  take ("Hidden",   m.Hidden,   &json::is_number_integer);
  if (r.SupportsInstantPlay ())
    take ("InstantPlay", m.InstantPlay, &json::is_number_integer);
  // Here a missing key has a meaning, unlike for the fields above: the default launch option is
  // reset.
  if (const auto it = entry.find ("DefaultLaunch"); it != entry.end ())
    m.DefaultLaunch = app_record_s::launch_ref_s::FromJSON (*it);
  else
    m.DefaultLaunch = app_record_s::launch_ref_s ();
  // The display text is derived from Used, a file time kept as decimal text, so it has to be
  // rebuilt after Used was taken.
  m.used_text = OV_WideToUTF8 (NARO_Util_FileTimeToString (std::strtoll (m.Used.c_str (), nullptr, 10)));
  // A changed name has to reach the list entry and the record as well; an empty one falls back to
  // the cleaned title. The pass indexes names for search after this, so the index gets the new
  // one.
  if (m.Name != oldName)
  {
    element.first = m.Name.empty () ? r.title_clean : m.Name;
    r.name        = element.first;
  }
}

// Merges the items' worked-on copies into the shared metadata under its lock. An item that is not
// marked changed leaves its entry alone, and an error in one item does not stop the rest.
static void _WriteBack (NARO_GamingCollection& c, std::vector<game_item_s>& items)
{
  std::lock_guard<std::recursive_mutex> lock (c.metadataMutex);
  if (! c.metadata.is_object () && ! c.metadata.is_null ())
  {
    LOG_ERROR << "The persistent metadata is not a JSON object; starting over with an empty one...";
    c.metadata = json::object ();
  }
  if (c.metadata.is_null ())
    c.metadata = json::object ();

  for (game_item_s& item : items)
  {
    if (! item.changed)
      continue;
    app_record_s& r = *item.element->second;
    try
    {
      // The stamp was read together with the copy before processing. A different one now means the
      // entry changed in between, so the pass's copy is dropped. If the entry has been removed
      // meanwhile, it is not created again.
      if (c._MetaDB_Stamp (r.store_name, item.id_text) != item.stamp)
      {
        const auto store = c.metadata.find (r.store_name);
        if (store != c.metadata.end () && store->is_object ())
          if (const auto entry = store->find (item.id_text); entry != store->end ())
            _TakeSavedEntry (*item.element, *entry);
        continue;
      }
      // operator [] creates a missing store as null, which is then made an object. A store of some
      // other type makes the next access throw, and the catch below logs that item.
      json& store = c.metadata [r.store_name];
      if (store.is_null ())
        store = json::object ();
      json& entry = store [item.id_text];
      // The count is taken from the entry as it stands now, because the assignment below replaces
      // the whole entry and would put back the older value from the copy.
      if (entry.is_object () && entry.contains ("CoverMisses") && item.metadata.is_object ())
        item.metadata ["CoverMisses"] = entry ["CoverMisses"];
      entry = std::move (item.metadata);
    }
    catch (const std::exception& e)
    {
      LOG_ERROR << "Error occurred when trying to update the JSON metadata for " << item.id_text << ": " << e.what ();
    }
  }
}

// ---- The pass -------------------------------------------------------------------------------------------

static void _WorkQueue (game_queue_s& queue, const games_pass_context_s& ctx)
{
  // fetch_add gives each index to exactly one thread, so the threads of a queue share it without a
  // lock. Each thread ends after drawing one index past the end, so the counter may finish above
  // the item count.
  for (uint64_t i = queue.next.fetch_add (1); i < queue.items.size (); i = queue.next.fetch_add (1))
  {
    // Checked before each game, so an exit waits at most for the games in progress. The index just
    // drawn stays unprocessed, which is why the pass must not save its results after an exit.
    if (NARO_ExitRequested.load ())
      return;
    NARO_GamesPass_ProcessItem (*queue.items [static_cast<size_t> (i)], ctx);
  }
}

// Runs one pass over the batch: it adds launch options, copies the metadata under its lock,
// spreads the games over queues by volume, and processes them in parallel. Then, on the calling
// thread alone, it merges the metadata, fills the trie, registers profiles and saves the
// categories. It returns false only when an exit was requested, before any of those later steps.
// The batch must not be resized meanwhile, as the items point into it.
bool NARO_GamesPass_Run (library_refresh_s& refresh, app_list_t& batch, Trie& trie, bool steamBatch)
{
  NARO_GamingCollection& c        = *refresh.collection;
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();

  NARO_GamesPass_AddLaunchConfigs (batch);

  LOG_INFO << "Processing detected games...";
  refresh.passStart = NARO_Util_timeGetTime ();

  // Both keys are needed for registration: if the first cannot be opened the second is not tried,
  // and the pass goes on without registering anything.
  HKEY profiles = nullptr, appIds = nullptr;
  if (RegCreateKeyExW (HKEY_CURRENT_USER, NARO_PROFILES_KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &profiles,
                       nullptr) != ERROR_SUCCESS)
    profiles = nullptr;
  else if (RegCreateKeyExW (HKEY_CURRENT_USER, NARO_APPIDS_KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &appIds,
                            nullptr) != ERROR_SUCCESS)
    appIds = nullptr;
  auto closeKeys = [&] ()
  {
    if (appIds != nullptr)
      RegCloseKey (appIds);
    if (profiles != nullptr)
      RegCloseKey (profiles);
    appIds = profiles = nullptr;
  };

  // The cache and the context live on this stack frame and the workers refer to them, so no path
  // may leave the function before every worker has been waited for.
  folder_presence_cache_s presence;
  games_pass_context_s    ctx;
  ctx.now_text    = std::to_string (NARO_Library_UnixTime ());
  ctx.presence    = &presence;
  ctx.db_path     = c.metadataPath;
  ctx.hidden_view = settings.bLibraryShowHidden;
  const uint32_t prepStart = NARO_Util_timeGetTime ();

  // Collected before processing, since afterwards an id of 0 marks games that were not kept, and
  // their folders would be missing from the list.
  for (const app_list_entry_t& e : batch)
    if (e.second && e.second->id != 0 && ! e.second->IsFrameworkEntry ())
      refresh.assetFolders.push_back (e.second->GetAssetsPath ());

  // Sized once and never grown, because the volumes and queues below hold pointers to its
  // elements.
  std::vector<game_item_s> items (batch.size ());
  {
    // The lock is held only while copying. The workers then use their own copies, and the stamps
    // let _WriteBack notice entries that changed in the meantime.
    std::lock_guard<std::recursive_mutex> lock (c.metadataMutex);
    ctx.metadata_usable = c.MetaDB_IsUsable ();
    for (size_t i = 0; i < batch.size (); ++i)
    {
      game_item_s& item = items [i];
      item.element      = &batch [i];
      if (! batch [i].second)
        continue;
      const app_record_s& r = *batch [i].second;
      item.id_text          = r.GetIDString ();
      if (! ctx.metadata_usable)
        continue;
      // Stamp and copy are read under the same lock, so the stamp belongs to exactly this state of
      // the entry.
      item.stamp = c._MetaDB_Stamp (r.store_name, item.id_text);
      if (c.metadata.is_object ())
        if (const auto store = c.metadata.find (r.store_name); store != c.metadata.end () && store->is_object ())
          if (const auto entry = store->find (item.id_text); entry != store->end ())
            item.metadata = *entry;
    }
  }

  // Groups the items by drive root. Items without a record go under the empty key, which the log
  // shows as "(unknown)".
  std::map<std::wstring, std::vector<game_item_s*>> volumes;
  for (game_item_s& item : items)
  {
    const std::wstring root = item.element->second ? NARO_Library_GetDriveRoot (item.element->second->GetInstallPath ())
                                                   : std::wstring ();
    volumes [root].push_back (&item);
  }

  std::vector<naro_volume_s>                volumeList;
  // Runs parallel to volumeList: a volume index from the plan selects the same volume in both. The
  // pointers stay valid because the map is not changed any more.
  std::vector<std::vector<game_item_s*>*>   volumeItems;
  for (auto& v : volumes)
  {
    volumeList.push_back ({ v.first, v.second.size (), NARO_GamesPass_IsNetworkVolume (v.first) });
    volumeItems.push_back (&v.second);
  }
  const uint32_t hw   = std::max<uint32_t> (s_ops.load ()->hardware_concurrency (), 1);
  const auto     plan = NARO_GamesPass_PlanQueues (volumeList, hw);

  std::vector<size_t> byCount (volumeList.size ());
  for (size_t i = 0; i < byCount.size (); ++i)
    byCount [i] = i;
  std::stable_sort (byCount.begin (), byCount.end (), [&] (size_t a, size_t b) { return volumeList [a].count > volumeList [b].count; });
  std::vector<uint32_t> volumeThreads (volumeList.size (), 1);
  for (const naro_queue_plan_s& q : plan)
    for (size_t v : q.volumes)
      volumeThreads [v] = q.threads;
  for (size_t v : byCount)
  {
    const naro_volume_s& vol = volumeList [v];
    std::wstring line = L"[Library Processing] Volume " + (vol.key.empty () ? std::wstring (L"(unknown)") : vol.key) + L": " +
                        std::to_wstring (vol.count) + L" games";
    if (vol.network)
      line += L" (network drive: " + std::to_wstring (volumeThreads [v]) + L" threads)";
    LOG_VERBOSE << line;
  }

  // Created at full size, since the workers keep pointers to the queues while they run.
  std::vector<game_queue_s> queues (plan.size ());
  for (size_t q = 0; q < plan.size (); ++q)
  {
    queues [q].threads = plan [q].threads;
    for (size_t v : plan [q].volumes)
      queues [q].items.insert (queues [q].items.end (), volumeItems [v]->begin (), volumeItems [v]->end ());
  }
  LOG_DEBUG << "[Library Processing] Prepared the games (metadata, drives) in " << (NARO_Util_timeGetTime () - prepStart) << " ms.";
  const uint32_t processStart = NARO_Util_timeGetTime ();

  std::vector<std::shared_ptr<worker_task_s>> workers;
  for (size_t q = 0; q < queues.size (); ++q)
  {
    // Queue 0 gets one worker fewer because the calling thread joins it below. With a single
    // one-thread queue no worker is started at all.
    const uint32_t n = q == 0 ? queues [q].threads - 1 : queues [q].threads;
    for (uint32_t t = 0; t < n; ++t)
    {
      game_queue_s* queue = &queues [q];
      workers.push_back (NARO_Library_StartTask (L"NARO_LibraryWorker_Games", [queue, &ctx] () { _WorkQueue (*queue, ctx); },
                                                 false, refresh.firstRefresh));
    }
  }
  if (! queues.empty ())
    _WorkQueue (queues [0], ctx);
  for (const auto& w : workers)
    NARO_Library_TakeOverTask (w);
  // Only after this loop may the items be read without a lock and the stack objects the workers
  // use go away.
  for (const auto& w : workers)
    NARO_Library_WaitTask (w);
  const uint32_t threadCount = queues.empty () ? 0 : static_cast<uint32_t> (1 + workers.size ());

  // The counts rest on what processing left behind: a record with a non-zero id was kept, and of
  // the others folder_missing separates missing install folders from other reasons.
  for (auto& v : volumes)
  {
    size_t kept = 0, other = 0;
    std::vector<naro_missing_game_s> missing;
    for (const game_item_s* item : v.second)
    {
      const app_record_s* r = item->element->second.get ();
      if (r != nullptr && r->id != 0)
        ++kept;
      else if (item->folder_missing)
        missing.push_back ({ item->id_text, r != nullptr ? r->store_name : std::string () });
      else
        ++other;
    }
    LOG_DEBUG << NARO_GamesPass_VolumeSummary (v.first, kept, missing, other);
  }

  // Some games may be unprocessed at this point, so the half-finished results are not merged into
  // the metadata, indexed or registered.
  if (NARO_ExitRequested.load ())
  {
    closeKeys ();
    return false;
  }

  if (steamBatch && (settings.bLibrarySteam || ctx.hidden_view))
    NARO_Library_Sources ().steam_save_manifests ();
  LOG_DEBUG << "[Library Processing] Processed games on " << volumes.size () << " drive(s) using " << threadCount
            << " thread(s) in " << (NARO_Util_timeGetTime () - processStart) << " ms.";
  const uint32_t updateStart = NARO_Util_timeGetTime ();

  if (ctx.metadata_usable)
    _WriteBack (c, items);

  // The registrations of the last pass hold while neither key changed since it ended.
  registrations_s&             known = _Registrations ();
  std::unique_lock<std::mutex> knownLock (known.lock);
  FILETIME profilesChanged = { }, appIdsChanged = { };
  const bool haveTimes = profiles != nullptr && appIds != nullptr && _LastWrite (profiles, profilesChanged) &&
                         _LastWrite (appIds, appIdsChanged);
  // A newer time does not tell which value changed, and one may have been deleted, so both sets
  // are emptied and filled again from look-ups.
  if (! (haveTimes && known.valid && _SameTime (profilesChanged, known.profilesChanged) &&
         _SameTime (appIdsChanged, known.appIdsChanged)))
  {
    known.profiles.clear ();
    known.appIds.clear ();
  }
  // Stays false until the new times are stored at the end. If the pass is cut short or a time
  // cannot be read, the next one starts from empty sets.
  known.valid = false;

  for (app_list_entry_t& e : batch)
  {
    if (! e.second)
      continue;
    app_record_s& r = *e.second;
    if (! r.metadata.Category.empty ())
    {
      // The category list is shared, so the search and the append happen under one lock; otherwise
      // the same category could be added twice.
      std::lock_guard<std::recursive_mutex> lock (c.mutex);
      auto& list = settings.vCategories;
      if (std::none_of (list.begin (), list.end (), [&] (const NARO_Category& k) { return k.first == r.metadata.Category; }))
        list.emplace_back (r.metadata.Category, false);
    }
    if (NARO_Library_IsSearchable (e))
    {
      NARO_GamingCollection::IndexApp (e, trie);
      // Image viewer entries can be searched for but get no profile registration.
      if (! NARO_App_IsImageViewerEntry (&r) && profiles != nullptr && appIds != nullptr)
        _RegisterProfile (r, profiles, appIds, known);
    }
    else if (r.IsFrameworkEntry ())
    {
      // Its name forms, but never a search hit.
      Trie scratch;
      NARO_GamingCollection::IndexApp (e, scratch);
    }
  }

  // The times are read again because the writes of this pass moved them. With the earlier times
  // stored, the next pass would see its predecessor's own writes as a change and clear everything.
  if (haveTimes && _LastWrite (profiles, profilesChanged) && _LastWrite (appIds, appIdsChanged))
  {
    known.profilesChanged = profilesChanged;
    known.appIdsChanged   = appIdsChanged;
    known.valid           = true;
  }
  knownLock.unlock ();

  if (profiles != nullptr && appIds != nullptr)
    NARO_Library_WriteSharedProfileNames (profiles);
  closeKeys ();

  LOG_DEBUG << "[Library Processing] Updated the metadata, categories, search and registry in "
            << (NARO_Util_timeGetTime () - updateStart) << " ms.";

  c.MetaDB_WriteFile ();

  {
    std::lock_guard<std::recursive_mutex> lock (c.mutex);
    // Sorted before being split, since names and states are saved as two parallel lists in which
    // the same position belongs to the same category.
    settings.vCategories = NARO_RegistrySettings_SortCategories (settings.vCategories);
    std::vector<std::wstring> names, states;
    for (const NARO_Category& k : settings.vCategories)
    {
      names.push_back (OV_UTF8ToWide (k.first));
      states.push_back (k.second ? L"1" : L"0");
    }
    settings.regKVCategories.putValue (names);
    settings.regKVCategoriesState.putValue (states);
  }
  return true;
}
