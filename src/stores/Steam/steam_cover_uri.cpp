// Steam cover addresses through the store-browse GetItems service.
#include "stores/Steam/steam_cover_uri.h"

#include "stores/Steam/steam_library.h"
#include "stores/Steam/steam_store_web.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_library_threads.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <nlohmann/json.hpp>

#include <windows.h>


namespace
{
  // Turns app ids into cover addresses through one table of entries, guarded by one mutex and
  // shared by blocking callers and detached workers. NARO_Steam_GetCoverURI queues an id, starts a
  // worker if there is room for one and waits; the worker gathers ids into a batch, sends it
  // without the lock, stores the outcome in the entries and wakes the callers. An id that one
  // country's store does not return is queued again for the next country. Ids from
  // NARO_Steam_QueueCoverURIRequests fill the room left in batches. Downloading the image is a
  // separate step.
  struct found_s { std::string format, capsule2x, capsule; };

  bool _IsFile (const std::wstring& path)
  {
    const DWORD a = GetFileAttributesW (path.c_str ());
    return a != INVALID_FILE_ATTRIBUTES && ! (a & FILE_ATTRIBUTE_DIRECTORY);
  }

  void _WakeWaiters (void* context)
  {
    // Taking the mutex once before notifying closes a gap: a waiter that has tested its condition
    // but not yet blocked still holds the mutex, so the notification cannot slip in between.
    auto* s = static_cast<NARO_SteamCoverURIState*> (context);
    { std::lock_guard<std::mutex> lock (s->mutex); }
    s->wakeup.notify_all ();
  }

  // Declared ahead because the starter and the worker call each other.
  void _CoverURIWorker (void);

  // With the mutex held.
  void _StartCoverURIWorker (NARO_SteamCoverURIState& s)
  {
    if (s.workerCount >= NARO_STEAM_COVER_MAX_WORKERS || NARO_ExitRequested.load ())
      return;
    // The new thread needs the mutex the caller holds, so it cannot lower workerCount before it is
    // raised here.
    if (NARO_Util_StartDetachedThread (L"NARO_SteamCoverURIWorker", _CoverURIWorker))
      ++s.workerCount;
    else
      LOG_ERROR << "Failed to start a Steam cover URI worker.";
  }

  // The found items of a GetItems body; hasResponse: the root holds a "response" object.
  std::unordered_map<uint32_t, found_s> _ReadItems (const std::string& body, DWORD status, bool& hasResponse)
  {
    std::unordered_map<uint32_t, found_s> found;
    hasResponse = false;
    try
    {
      // With exceptions off, malformed text gives a discarded value instead of throwing; the catch
      // below is for fields of an unexpected type.
      const nlohmann::json root = nlohmann::json::parse (body, nullptr, false);
      if (root.is_discarded ())
      {
        LOG_ERROR << "Could not read Steam GetItems v1 JSON! HTTP status: " << status;
        return found;
      }
      if (! root.is_object () || ! root.contains ("response") || ! root ["response"].is_object ())
        return found;
      hasResponse = true;
      const nlohmann::json& response = root ["response"];
      if (! response.contains ("store_items") || ! response ["store_items"].is_array ())
        return found;
      for (const nlohmann::json& item : response ["store_items"])
      {
        if (! item.is_object ())
          continue;
        uint32_t id = item.value ("appid", 0u);
        if (id == 0)
          id = item.value ("id", 0u);
        // A skipped item is simply absent from the result, which makes the worker try that id with
        // the next country.
        if (id == 0 || item.value ("unavailable_for_country_restriction", false))
          continue;
        if (! item.contains ("assets") || ! item ["assets"].is_object ())
          continue;
        const nlohmann::json& assets = item ["assets"];
        found_s f { assets.value ("asset_url_format", std::string ()), assets.value ("library_capsule_2x", std::string ()),
                    assets.value ("library_capsule", std::string ()) };
        // The placeholder must be present because NARO_Steam_GetCoverURI replaces it without
        // checking.
        if (f.format.find ("${FILENAME}") != std::string::npos && (! f.capsule2x.empty () || ! f.capsule.empty ()))
          found [id] = std::move (f);
      }
    }
    catch (const std::exception& e)
    {
      LOG_ERROR << "Error parsing Steam GetItems v1 JSON! " << e.what ();
      // One bad field discards the whole answer. Reporting no response makes the worker resend the
      // wanted ids of a larger batch one by one, so the bad item no longer spoils the others.
      hasResponse = false;
      found.clear ();
    }
    return found;
  }

  void _CoverURIWorker (void)
  {
    NARO_LibraryThreadScope scope;
    NARO_Util_SetThreadDescription (L"NARO_SteamCoverURIWorker");
    NARO_SteamCoverURIState& s = NARO_SteamCoverURIState::GetInstance ();
    std::unique_lock<std::mutex> lock (s.mutex);

    while (! NARO_ExitRequested.load ())
    {
      std::vector<uint32_t> batch;
      size_t country = 0;
      auto entryOf = [&] (uint32_t id) -> cover_uri_entry_s* { auto it = s.entries.find (id); return it == s.entries.end () ? nullptr : &it->second; };
      auto take = [&] (auto&& pick, size_t limit)
      {
        // Moves matching ids from the queue into the batch in queue order until the batch holds
        // limit ids. The limit counts what earlier calls took, and ids without an entry stay
        // queued.
        for (auto it = s.lookupQueue.begin (); it != s.lookupQueue.end () && batch.size () < limit; )
        {
          cover_uri_entry_s* e = entryOf (*it);
          if (e != nullptr && pick (*e))
          {
            batch.push_back (*it);
            it = s.lookupQueue.erase (it);
          }
          else
            ++it;
        }
      };

      // An id that must go alone.
      take ([] (const cover_uri_entry_s& e) { return e.alone; }, 1);
      if (! batch.empty ())
        country = s.entries [batch.front ()].countryIndex;
      else
      {
        // Ids a caller is waiting for go first; the second pass adds looked-up-ahead ids that were
        // put back when a request was too long.
        take ([] (const cover_uri_entry_s& e) { return e.countryIndex == 0 && e.wanted; }, NARO_STEAM_COVER_BATCH);
        take ([] (const cover_uri_entry_s& e) { return e.countryIndex == 0; }, NARO_STEAM_COVER_BATCH);
        if (NARO_RegistrySettings::GetInstance ().bLowBandwidthMode)
          s.lookAheadIndex = s.lookAhead.size ();
        else if (batch.size () < NARO_STEAM_COVER_BATCH && s.lookAheadIndex < s.lookAhead.size ())
        {
          // Copies are needed because the lock is released for the file checks, and lookAhead may
          // be replaced meanwhile. With 3 ids already in the batch, at most 37 are collected.
          std::vector<std::pair<uint32_t, std::string>> collected;
          while (batch.size () + collected.size () < NARO_STEAM_COVER_BATCH && s.lookAheadIndex < s.lookAhead.size ())
          {
            const auto& item = s.lookAhead [s.lookAheadIndex++];
            if (s.entries.count (item.first) == 0)
              collected.push_back (item);
          }
          lock.unlock ();
          std::vector<uint32_t> missing;
          for (const auto& [id, file] : collected)
            if (! _IsFile (NARO_Steam_GetAssetFolder (id) + L"cover-original.jpg") &&
                ! _IsFile (NARO_Steam_GetLibraryCachePath (id, file)))
              missing.push_back (id);
          lock.lock ();
          // Entries are tested again, since a caller may have queued the same id while the lock
          // was free. These ids go straight into the batch, not through lookupQueue.
          for (uint32_t id : missing)
            if (s.entries.count (id) == 0)
            {
              s.entries [id] = cover_uri_entry_s ();
              batch.push_back (id);
            }
        }
      }

      if (batch.empty ())
      {
        // The lock stays held from this test until workerCount is lowered, so a caller that queues
        // an id afterwards sees the true count and can start a new worker.
        if (s.lookupQueue.empty ())
          break;
        // A first-country batch still under way may send more ids on to the next country; waiting
        // lets them share a request.
        if (s.firstCountryBatchesInFlight > 0)
        {
          s.wakeup.wait (lock);
          continue;
        }
        // One request serves one country, so the lowest index queued goes first. With indices 1, 3
        // and 1, the two ids at 1 are sent and the one at 3 stays.
        country = NARO_STEAM_COVER_COUNTRY_COUNT;
        for (uint32_t id : s.lookupQueue)
          if (cover_uri_entry_s* e = entryOf (id))
            country = std::min<size_t> (country, e->countryIndex);
        const size_t lowest = country;
        take ([lowest] (const cover_uri_entry_s& e) { return e.countryIndex == lowest; }, NARO_STEAM_COVER_BATCH);
        if (batch.empty ())
        {
          s.lookupQueue.clear ();   // only ids without entries were left
          break;
        }
      }

      if (country == 0)
        ++s.firstCountryBatchesInFlight;
      for (uint32_t id : batch)
        s.entries [id].state = NARO_CoverURI_InFlight;

      const char* code = NARO_STEAM_COVER_COUNTRIES [country];
      std::wstring url = NARO_Steam_MakeGetItemsURL (batch, code);
      // Ids are cut from the end and put at the front of the queue, which keeps their order. The
      // last remaining id is sent however long its query is.
      while (batch.size () >= 2 && url.size () - url.find (L'?') > s.queryLimit)
      {
        s.entries [batch.back ()].state = NARO_CoverURI_Queued;
        s.lookupQueue.push_front (batch.back ());
        batch.pop_back ();
        url = NARO_Steam_MakeGetItemsURL (batch, code);
      }

      lock.unlock ();
      LOG_DEBUG << "Downloading Steam GetItems v1 JSON (" << code << ", " << batch.size () << " game(s)): " << url;
      std::string body;
      DWORD status = 0;
      NARO_Util_GetWebResource (url, L"", L"GET", L"", std::string (), L"", &body, &status, NARO_WEB_CAP_ANSWER);
      // Status 0, 429 and 500 upwards count as failed; any other status has its body read.
      const bool failed = status == 0 || status == 429 || status >= 500;
      bool hasResponse = false;
      std::unordered_map<uint32_t, found_s> found;
      if (failed)
        LOG_WARNING << "Steam GetItems v1 request failed (" << code << ", " << batch.size () << " game(s)); HTTP status: " << status;
      else
        found = _ReadItems (body, status, hasResponse);
      lock.lock ();

      int nFound = 0, nRetry = 0, nNotFound = 0, nFailed = 0, nDropped = 0;
      for (uint32_t id : batch)
      {
        auto it = s.entries.find (id);
        if (it == s.entries.end ())
          continue;
        cover_uri_entry_s& e = it->second;
        auto f = found.find (id);
        if (f != found.end ())
        {
          e.assetUrlFormat   = f->second.format;
          e.libraryCapsule2x = f->second.capsule2x;
          e.libraryCapsule   = f->second.capsule;
          e.state            = NARO_CoverURI_Found;
          ++nFound;
        }
        else if (! e.wanted)
        {
          s.entries.erase (it);
          ++nDropped;
        }
        else if (failed)
        {
          e.state = NARO_CoverURI_Failed;
          ++nFailed;
        }
        else if (! hasResponse && batch.size () >= 2)
        {
          e.alone = true;
          e.state = NARO_CoverURI_Queued;
          s.lookupQueue.push_back (id);
          ++nRetry;
        }
        else if (e.countryIndex + 1 < NARO_STEAM_COVER_COUNTRY_COUNT)
        {
          ++e.countryIndex;
          e.state = NARO_CoverURI_Queued;
          s.lookupQueue.push_back (id);
          ++nRetry;
        }
        else
        {
          e.state = NARO_CoverURI_NotFound;
          ++nNotFound;
        }
      }
      // A failed request also ends the look-ahead, until a new list is handed over.
      if (failed)
        s.lookAheadIndex = s.lookAhead.size ();
      LOG_VERBOSE << "Steam GetItems v1 (" << code << "): " << nFound << " found, " << nRetry << " to retry, " << nNotFound
                  << " not found, " << nFailed << " failed, " << nDropped << " looked up ahead dropped.";
      if (country == 0)
        --s.firstCountryBatchesInFlight;
      s.wakeup.notify_all ();
      // Ids still waiting may justify a second worker beside this one.
      if (! s.lookupQueue.empty ())
        _StartCoverURIWorker (s);
    }
    --s.workerCount;
    s.wakeup.notify_all ();
  }
}

NARO_SteamCoverURIState& NARO_SteamCoverURIState::GetInstance (void)
{
  static NARO_SteamCoverURIState* state = []
  {
    auto* s = new NARO_SteamCoverURIState ();   // never destroyed: detached workers may still use it
    NARO_LibraryThreads_AddWaker (_WakeWaiters, s);
    return s;
  } ();
  return *state;
}

// Replaces any earlier list and starts no worker itself; the list is read once a worker runs for a
// requested id.
void NARO_Steam_QueueCoverURIRequests (std::vector<std::pair<uint32_t, std::string>>&& games)
{
  NARO_SteamCoverURIState& s = NARO_SteamCoverURIState::GetInstance ();
  std::lock_guard<std::mutex> lock (s.mutex);
  s.lookAhead      = std::move (games);
  s.lookAheadIndex = 0;
}

std::wstring NARO_Steam_GetCoverURI (uint32_t app_id)
{
  NARO_SteamCoverURIState& s = NARO_SteamCoverURIState::GetInstance ();
  std::unique_lock<std::mutex> lock (s.mutex);
  auto it = s.entries.find (app_id);
  // A known id is only marked as wanted, which joins a lookup already under way or reuses its
  // result. A failed entry is replaced, so each new call tries again.
  if (it != s.entries.end () && it->second.state != NARO_CoverURI_Failed)
    it->second.wanted = true;
  else
  {
    cover_uri_entry_s e;
    e.wanted = true;
    s.entries [app_id] = e;
    s.lookupQueue.push_back (app_id);
    s.wakeup.notify_all ();
  }
  if (s.entries [app_id].state == NARO_CoverURI_Queued)
    _StartCoverURIWorker (s);

  auto done = [&] {
    auto e = s.entries.find (app_id);
    // The comparison relies on the enum order: Found, NotFound and Failed all come after Queued
    // and InFlight.
    return NARO_ExitRequested.load () || e == s.entries.end () || e->second.state >= NARO_CoverURI_Found;
  };
  // A timeout leaves the entry in place, so the lookup goes on and a later call can use its
  // result.
  if (! s.wakeup.wait_for (lock, s.waitLimit, done))
  {
    LOG_WARNING << "Timed out waiting for the Steam store API to find the cover of app ID " << app_id;
    return std::wstring ();
  }
  auto e = s.entries.find (app_id);
  if (NARO_ExitRequested.load () || e == s.entries.end ())
    return std::wstring ();
  if (e->second.state == NARO_CoverURI_NotFound)
  {
    lock.unlock ();
    const std::wstring url = NARO_Steam_MakeDefaultCoverURL (app_id);
    LOG_VERBOSE << "Not found through the Steam store API; trying the usual CDN path: " << url;
    return url;
  }
  if (e->second.state == NARO_CoverURI_Found)
  {
    const std::string file   = e->second.libraryCapsule2x.empty () ? "library_600x900_2x.jpg" : e->second.libraryCapsule2x;
    const std::string original = e->second.assetUrlFormat;
    lock.unlock ();
    std::string format = original;
    // The placeholder is 11 characters long: "a/${FILENAME}?t=1" with "b.jpg" becomes
    // "a/b.jpg?t=1".
    format.replace (format.find ("${FILENAME}"), 11, file);
    const std::wstring url = NARO_Steam_MakeStoreAssetURL (format);
    LOG_VERBOSE << "asset_url_format: " << original << ", asset: " << url;
    return url;
  }
  // Reached after a failed lookup; the empty address tells the caller there is none for now.
  return std::wstring ();
}

bool NARO_Steam_DownloadCover (const app_record_s& record, const std::wstring& url, const std::wstring& target)
{
  LOG_DEBUG << "Downloading cover asset: " << url;
  DWORD status = 0;
  const bool ok = NARO_Util_GetWebResource (url, target, L"GET", L"", std::string (), L"", nullptr, &status, NARO_WEB_CAP_IMAGE);
  // Only a 404 is recorded as a miss; other failures just return false.
  if (status == 404)
    NARO_GamingCollection::GetInstance ().MetaDB_SetCoverMiss (&record, "store");
  return ok;
}
