// One game of a games pass: the built-in entries' pins and links, its db.json entry, the
// old auto-stop choice moved into the launch behaviours, its display name and cleaned
// title, hidden and nameless games, and its install folder.
#include "utility/games/naro_games_pass.h"

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_folder_presence.h"
#include "utility/games/naro_launch_behaviors.h"
#include "utility/games/naro_metadata_db.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <cstdlib>
#include <string>

using json = nlohmann::json;

std::string NARO_GamesPass_CleanTitle (const std::string& key, std::string* raw)
{
  std::string text = key.substr (0, key.find ('\0'));
  if (raw != nullptr)
    *raw = text;
  NARO_Util_ReplaceAll (text, "\xE2\x80\x99", "'");         // right single quotation mark
  NARO_Util_ReplaceAll (text, "o\xCC\x88",    "\xC3\xB6");  // o + combining diaeresis
  NARO_Util_ReplaceAll (text, "\xC2\xA9",     "");          // copyright sign
  NARO_Util_ReplaceAll (text, "\xC2\xAE",     "");          // registered sign
  NARO_Util_ReplaceAll (text, "\xE2\x84\xA2", "");          // trade mark sign
  return text;
}

// The stored values of one entry, read before any of them reaches the record so that a
// value of the wrong type leaves the record as it was.
struct _stored_s
{
  app_record_s::metadata_s m;
  int32_t                  auto_stop = 0;
};

static bool _ReadEntry (const json& e, const app_record_s& r, _stored_s& out)
{
  if (e.is_null () || e.empty () || ! e.is_object ())
    return true;
  auto take = [&e] (const char* key, auto& field)
  {
    const auto it = e.find (key);
    if (it != e.end ())
      field = it->template get<std::remove_reference_t<decltype (field)>> ();
  };
  take ("Name",     out.m.Name);
  take ("CPU",      out.m.CPU);
  if (const auto it = e.find ("CPUCached"); it != e.end () && it->is_number ())
    out.m.CPUCached = it->get<uint64_t> ();
  take ("AutoStop", out.auto_stop);
  take ("Hidden",   out.m.Hidden);
  take ("Uses",     out.m.Uses);
  take ("Used",     out.m.Used);
  take ("Pin",      out.m.Pin);
  take ("Category", out.m.Category);
  if (const auto it = e.find ("DefaultLaunch"); it != e.end ())
    out.m.DefaultLaunch = app_record_s::launch_ref_s::FromJSON (*it);
  if (r.SupportsInstantPlay ())
    take ("InstantPlay", out.m.InstantPlay);
  return true;
}

// The "Used" text of the last-played time in the user's date and time formats.  Games that
// were never played carry the time of the pass that first saw them, so many share one: the
// pass keeps the last one made (formats do not change within one pass).
static std::string _UsedText (const std::string& used, const games_pass_context_s& ctx)
{
  const int64_t seconds = std::strtoll (used.c_str (), nullptr, 10);
  std::lock_guard<std::mutex> lock (ctx.used_lock);
  if (! ctx.used_made || ctx.used_seconds != seconds)
  {
    ctx.used_text    = OV_WideToUTF8 (NARO_Util_FileTimeToString (seconds));
    ctx.used_seconds = seconds;
    ctx.used_made    = true;
  }
  return ctx.used_text;
}

static void _ApplyMetadata (game_item_s& item, const games_pass_context_s& ctx, bool framework, bool viewer)
{
  app_record_s& r = *item.element->second;

  _stored_s stored;
  stored.m.Pin = framework ? 99 : viewer ? 98 : -1;
  try
  {
    _ReadEntry (item.metadata, r, stored);
  }
  catch (const std::exception& e)
  {
    LOG_ERROR << "Error occurred when trying to parse " << item.id_text << " (" << r.store << ") from " << ctx.db_path
              << ": " << e.what ();
    return;
  }

  app_record_s::metadata_s& m = r.metadata;
  m.Name          = stored.m.Name;
  m.CPU           = stored.m.CPU;
  m.CPUCached     = stored.m.CPUCached;
  m.Hidden        = stored.m.Hidden;
  m.DefaultLaunch = stored.m.DefaultLaunch;
  m.Uses          = stored.m.Uses;
  m.Used          = stored.m.Used;
  m.Category      = stored.m.Category;
  m.Pin           = stored.m.Pin;

  // An old db.json kept the auto-stop choice per game; it now lives in the launch
  // behaviours, where a choice already made wins.
  if (stored.auto_stop >= 1 && stored.auto_stop <= 3 && ! r.install_dir.empty ())
  {
    launch_behaviors_s own;
    if (! NARO_LaunchBehaviors_ReadExact (r.install_dir, own) || own.auto_stop == 0)
      NARO_LaunchBehaviors_WriteAutoStop (r.install_dir, stored.auto_stop);
  }

  if (m.Used.empty ())
    m.Used = ctx.now_text;
  m.used_text = _UsedText (m.Used, ctx);

  if (r.SupportsInstantPlay () && item.metadata.is_object () && item.metadata.contains ("InstantPlay"))
    m.InstantPlay = stored.m.InstantPlay;

  // Without a usable model the defaults hold in memory and nothing goes back to db.json.
  if (ctx.metadata_usable)
  {
    item.metadata = NARO_MetaDB_MakeEntry (r);
    item.changed  = true;
  }
}

void NARO_GamesPass_ProcessItem (game_item_s& item, const games_pass_context_s& ctx)
{
  if (item.element == nullptr || ! item.element->second)
    return;
  std::string&  key       = item.element->first;
  app_record_s& r         = *item.element->second;
  const bool    framework = r.IsFrameworkEntry ();
  const bool    viewer    = NARO_App_IsImageViewerEntry (&r);

  if (framework)
  {
    key                      = "Orvane";
    r.metadata.Pin           = 99;
    r.details.pcgw_url       = r.GetPCGamingWikiURL ();
    r.details.sgdb_grids_url = r.GetSteamGridDBURL (false);
    r.details.sgdb_icons_url = r.GetSteamGridDBURL (true);
  }
  else if (viewer)
    r.metadata.Pin = 98;
  else
    r.RefreshStoreState (0);

  if (r.status.installed != 0)
  {
    _ApplyMetadata (item, ctx, framework, viewer);

    if (! r.name.empty ())
      key = r.name;
    else if (! framework)
    {
      const std::string title = r.GetStoreTitle ();
      if (! title.empty ())
        key = title;
    }
    if (key.empty ())
    {
      LOG_DEBUG << "App ID " << r.id << " (" << r.store_name << ") has no name; ignoring!";
      r.id = 0;
      return;
    }

    if (! ctx.hidden_view)
    {
      if (r.IsHidden ())
      {
        LOG_DEBUG << "App ID " << r.id << " (" << r.store_name << ") has been hidden; ignoring!";
        r.id = 0;
        return;
      }
    }
    else if (! framework && (r.metadata.Hidden == 0 || (r.metadata.Hidden == -1 && r.GetStoreHidden () == 0)))
    {
      r.id = 0;
      return;
    }

    std::string raw;
    key         = NARO_GamesPass_CleanTitle (key, &raw);
    r.title_raw = raw;
    if (key != r.title_raw)
      LOG_DEBUG << L"Game title was changed: \"" << OV_UTF8ToWide (r.title_raw) << L"\" --> \"" << OV_UTF8ToWide (key) << L"\"";
    NARO_Util_TrimA (key);
    r.title_clean = key;
    if (! r.metadata.Name.empty ())
    {
      r.name = r.metadata.Name;
      key    = r.name;
    }
    // The list's widget ids, "###<store>-<id as a signed number>" and that with "-selectable",
    // put together without the runtime's formatting (two per game, every pass).
    r.imgui_id            = "###" + std::to_string (r.store) + "-" + std::to_string (static_cast<int> (r.id));
    r.imgui_selectable_id = r.imgui_id + "-selectable";
  }

  if (framework || ! r.ChecksInstallFolder ())
    return;
  r.RefreshStoreData ();
  if (ctx.presence != nullptr && NARO_FolderPresence_IsPresent (*ctx.presence, r.install_dir))
    r.ResolveStoreDetails ();
  else
  {
    item.folder_missing = true;
    r.id                = 0;
  }
}
