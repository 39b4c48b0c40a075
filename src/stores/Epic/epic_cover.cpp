// The Epic store's cover of a game: a search of the store by namespace, and the offer's
// tall image.
#include "stores/Epic/epic_library.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <nlohmann/json.hpp>
#include <shlwapi.h>

#include <atomic>
#include <filesystem>
#include <fstream>

using nlohmann::json;

namespace
{
  constexpr wchar_t kDefaultOrigin []  = L"https://graphql.epicgames.com";
  constexpr wchar_t kOriginValue []    = L"Epic Store Service";
  constexpr wchar_t kQueryHashValue [] = L"Epic Store Query";
  constexpr int     kKeepOfferLogging = 5;   // "Logging" at debug or higher keeps offer.json

  // The lock covers the flag and the service together, so a reader can't get the origin of one
  // service with the query id of another.
  struct service_state_s
  {
    std::mutex                lock;
    bool                      set = false;
    naro_epic_store_service_s service;
  };
  service_state_s& _Service (void)
  {
    static service_state_s state;
    return state;
  }

  // Zero is what a caller's status variable still holds when no answer came. For example 503 gives
  // true and the lookup reports 2, while 404 gives false and it reports 1.
  bool _IsTransient (DWORD status)
  {
    return status == 0 || status == 429 || status >= 500;
  }

  // Null goes in and comes out, so calls can be nested without a check at each level. The pointer
  // refers into the parsed document and is valid only while that document lives.
  const json* _Member (const json* object, const char* name)
  {
    if (object == nullptr || ! object->is_object ())
      return nullptr;
    const auto it = object->find (name);
    return it != object->end () ? &*it : nullptr;
  }

  // Upper-case digits fail as well: the id has to be 64 characters from 0-9 and a-f.
  bool _IsQueryHash (const std::wstring& hash)
  {
    return hash.size () == 64 && hash.find_first_not_of (L"0123456789abcdef") == std::wstring::npos;
  }
}

// The machine values are read on the first call and kept; later calls return a copy of the stored
// service. The query id is stored unchecked here, and IdentifyAssetNew tests its form before use.
naro_epic_store_service_s NARO_Epic_GetStoreService (void)
{
  service_state_s&            st = _Service ();
  std::lock_guard<std::mutex> lock (st.lock);
  if (! st.set)
  {
    st.set                = true;
    st.service.origin     = kDefaultOrigin;
    const std::wstring origin = NARO_Store_ReadMachineValue (kOriginValue);
    if (! origin.empty ())
    {
      // A refused origin leaves the built-in one, set just above, in place.
      if (NARO_Store_IsAllowedOrigin (origin))
        st.service.origin = origin;
      else
        LOG_WARNING << L"[Epic] Ignoring the configured store service \"" << origin
                    << L"\": it must be https://host[:port] (http only for this computer).";
    }
    st.service.query_hash = NARO_Store_ReadMachineValue (kQueryHashValue);
  }
  return st.service;
}

// Null clears the flag, so the next NARO_Epic_GetStoreService reads the machine values again. A
// given service is stored as it is, without the origin check that a configured one goes through.
void NARO_Epic_SetStoreService (const naro_epic_store_service_s* service)
{
  service_state_s&            st = _Service ();
  std::lock_guard<std::mutex> lock (st.lock);
  st.set     = service != nullptr;
  st.service = service != nullptr ? *service : naro_epic_store_service_s ();
}

// For the namespace "fn" the variables end in "namespace": "fn"} before encoding. The replace
// handler matters for a namespace that is not valid UTF-8: the default handler would throw, this
// one puts U+FFFD in place of the bad bytes.
std::wstring NARO_Epic_SearchQuery (const std::string& ns, const std::wstring& queryHash)
{
  // The namespace comes from a manifest: it is written as a JSON string, and both JSON
  // texts are percent-encoded, so no character of it can end the text or the value.
  const std::string variables  = "{\"country\":\"US\", \"category\": \"games/edition/base\", \"namespace\": " +
                                 json (ns).dump (-1, ' ', false, json::error_handler_t::replace) + "}";
  const std::string extensions = "{\"persistedQuery\":{\"version\":1,\"sha256Hash\":" +
                                 json (OV_WideToUTF8 (queryHash)).dump () + "}}";
  return L"/graphql?operationName=searchStoreQuery&variables=" + NARO_Util_URLEncode (variables) +
         L"&extensions=" + NARO_Util_URLEncode (extensions);
}

// Works in two steps, the search answer into offer.json and then the tall image into
// cover-original.jpg. The result matters to PrepareCoverSource, which records a lasting miss for 1
// but not for 2, so 2 stands for whatever a later attempt could get past.
int NARO_EpicCollection::IdentifyAssetNew (const std::string& catalog_namespace, const std::string& /*catalog_item_id*/,
                                           const std::string& app_name, const std::string& /*display_name*/,
                                           const std::string& /*cover_url*/)
{
  if (! NARO_Store_IsSafeFolderName (app_name))
    return 1;
  const std::wstring folder = OV_FormatStringW (L"%ws\\Assets\\Epic\\%ws\\", NARO_PathCache::GetInstance ().dataFolder,
                                                OV_UTF8ToWide (app_name).c_str ());
  std::error_code ec;
  std::filesystem::create_directories (std::filesystem::path (folder), ec);

  const NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const std::wstring           offer    = folder + L"offer.json";
  const std::wstring           cover    = folder + L"cover-original.jpg";
  // Starts at 200 so that an offer.json already in the folder passes the status test below and is
  // parsed without a request.
  DWORD                        status   = 200;

  if (! PathFileExistsW (offer.c_str ()))
  {
    const naro_epic_store_service_s service = NARO_Epic_GetStoreService ();
    // Answers 2 and not 1, so no miss is recorded and the game is still looked up once a query id
    // is configured.
    if (! _IsQueryHash (service.query_hash))
    {
      static std::atomic<bool> told { false };
      // The exchange returns the old value, so just one caller per process sees false and logs,
      // even when several threads arrive together.
      if (! told.exchange (true))
        LOG_INFO << "[Epic] The store search has no query id configured; Epic covers come from the other sources.";
      return 2;
    }
    const std::wstring url = service.origin + NARO_Epic_SearchQuery (catalog_namespace, service.query_hash);
    LOG_DEBUG << L"Downloading platform JSON: " << url;
    // Back to 0 before the request, so that a request without any answer counts as transient
    // below.
    status = 0;
    NARO_Util_GetWebResource (url, offer, L"GET", L"", "", NARO_Epic_UserAgent, nullptr, &status, NARO_WEB_CAP_ANSWER);
  }
  if (status != 200)
  {
    LOG_WARNING << "The Epic store lookup failed (HTTP status " << status << ") for " << app_name;
    return _IsTransient (status) ? 2 : 1;
  }

  int result = 1;
  try
  {
    std::ifstream in (std::filesystem::path (offer), std::ios::binary);
    // With exceptions turned off a malformed text gives a discarded value, which the test below
    // catches.
    const json    answer = json::parse (in, nullptr, false);
    // GraphQL can report errors in an answer with status 200, so an "errors" array rejects the
    // answer whatever else it holds. The result then stays 1.
    const auto    errors = answer.is_object () ? answer.find ("errors") : answer.end ();
    if (answer.is_discarded () || (answer.is_object () && errors != answer.end () && errors->is_array ()))
      LOG_ERROR << "Could not read platform JSON!";
    else
    {
      // A level that is missing or not an object turns the rest of the chain into null, which is
      // logged as no offer.
      const json* elements = _Member (_Member (_Member (_Member (&answer, "data"), "Catalog"), "searchStore"), "elements");
      if (elements == nullptr || ! elements->is_array () || elements->empty ())
        LOG_INFO << "The Epic store has no offer for " << app_name << " (it may no longer be on sale).";
      else
      {
        const json& first  = (*elements) [0];
        const auto  images = first.is_object () ? first.find ("keyImages") : first.end ();
        if (first.is_object () && images != first.end () && images->is_array ())
          for (const json& image : *images)
          {
            // The throw ends in the catch below and gives 1, as do a "type" that is not a string
            // and a tall image without a "url".
            if (! image.is_object ())
              throw std::runtime_error ("a key image is not an object");
            if (image.value ("type", std::string ()) != "OfferImageTall")
              continue;
            std::string url = image.at ("url").get<std::string> ();
            if (settings.bLowBandwidthMode)
              url += NARO_Epic_LowBandwidthSuffix;
            LOG_DEBUG << "Downloading cover asset: " << url;
            DWORD coverStatus = 0;
            if (NARO_Util_GetWebResource (OV_UTF8ToWide (url), cover, L"GET", L"", "", L"", nullptr, &coverStatus, NARO_WEB_CAP_IMAGE))
              result = 0;
            else
              result = _IsTransient (coverStatus) ? 2 : 1;
            // One tall image is tried; a failed download does not move on to the next.
            break;
          }
      }
    }
  }
  catch (const std::exception&)
  {
    // An answer of another shape has no usable cover.
    result = 1;
  }

  // The stream was closed at the end of the try block, which has to come first because Windows can
  // refuse to delete an open file. At logging level 4 the answer is deleted, at 5 it stays and
  // serves the next lookup.
  if (settings.iLogging < kKeepOfferLogging)
    DeleteFileW (offer.c_str ());
  return result;
}
