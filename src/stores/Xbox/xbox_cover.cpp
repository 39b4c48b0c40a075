// The Xbox store cover: the product's posters from the Microsoft Store catalogue.
#include "xbox_library.h"

#include <shlwapi.h>

#include <filesystem>
#include <mutex>
#include <new>

#include <nlohmann/json.hpp>

#include "stores/store_util.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_library_files.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

using nlohmann::json;

const wchar_t NARO_Xbox_CataloguePath [] = L"/v8.0/sdk/products?market=US&locale=en-US&deviceFamily=Windows.Desktop";

namespace
{
  constexpr wchar_t kCatalogueValue []   = L"Xbox Catalogue Host";
  constexpr wchar_t kCatalogueBuiltIn [] = L"https://displaycatalog.mp.microsoft.com";
  constexpr wchar_t kImageValue []       = L"Xbox Image Scheme";
  constexpr wchar_t kImageBuiltIn []     = L"https://";
  constexpr char    kCoverSource []      = "store";
  constexpr char    kLowBandwidth []     = "?q=90&h=900&w=600";

  // Keeps the two configured values after their first read. The mutex guards the other three
  // fields, and read tells whether they are filled.
  struct hosts_s
  {
    std::mutex   lock;
    bool         read = false;
    std::wstring catalogue;
    std::wstring image;
  };
  hosts_s& _Hosts (void)
  {
    static hosts_s hosts;
    return hosts;
  }
  // The caller must hold h.lock, since nothing is locked here. The flag is set before reading, so
  // the machine values are read once and then reused until NARO_Xbox_ReloadHosts clears it.
  void _ReadHosts (hosts_s& h)
  {
    if (h.read)
      return;
    h.read = true;
    std::wstring origin = NARO_Store_ReadMachineValue (kCatalogueValue);
    while (! origin.empty () && origin.back () == L'/')
      origin.pop_back ();
    if (! origin.empty () && ! NARO_Store_IsAllowedOrigin (origin))
    {
      LOG_WARNING << L"[Xbox] Ignoring the configured " << kCatalogueValue << L" \"" << origin << L"\": not an allowed origin";
      origin.clear ();
    }
    h.catalogue = origin.empty () ? std::wstring (kCatalogueBuiltIn) : origin;

    const std::wstring scheme = NARO_Store_ReadMachineValue (kImageValue);
    if (! scheme.empty () && scheme != L"https://" && scheme != L"http://")
      LOG_WARNING << L"[Xbox] Ignoring the configured " << kImageValue << L" \"" << scheme << L"\": it must be https:// or http://";
    h.image = scheme == L"http://" ? scheme : std::wstring (kImageBuiltIn);
  }

  // A null or non-object input gives null, so lookups can be chained without a test after each
  // step.
  const json* _Member (const json* object, const char* name)
  {
    if (object == nullptr || ! object->is_object ())
      return nullptr;
    const auto it = object->find (name);
    return it != object->end () ? &*it : nullptr;
  }
  // The first element of an array member; null when absent, empty or of another shape.
  const json* _First (const json* object, const char* name, bool& wrongShape)
  {
    const json* array = _Member (object, name);
    // An absent member and an empty array both give null with wrongShape untouched. The flag
    // therefore separates an answer that has nothing from one whose member is not an array.
    if (array == nullptr)
      return nullptr;
    if (! array->is_array ())
    {
      wrongShape = true;
      return nullptr;
    }
    return array->empty () ? nullptr : &array->front ();
  }

  // The posters' download addresses in answer order; false for a wrong-shaped answer.
  bool _ReadPosters (const json& answer, const std::wstring& scheme, const std::string& suffix, std::vector<std::wstring>& out)
  {
    if (! answer.is_object ())
      return false;
    // An answer without a product, localized properties or images is valid and yields true with no
    // posters; a member of the wrong type yields false. As false can come after some images were
    // handled, out may then hold the earlier posters.
    bool        wrong    = false;
    const json* product  = _First (&answer, "Products", wrong);
    const json* localized = _First (product, "LocalizedProperties", wrong);
    const json* images   = _Member (localized, "Images");
    if (wrong || (product != nullptr && ! product->is_object ()) || (localized != nullptr && ! localized->is_object ()))
      return false;
    if (images == nullptr)
      return true;
    if (! images->is_array ())
      return false;
    for (const json& image : *images)
    {
      const json* purpose = _Member (&image, "ImagePurpose");
      if (purpose == nullptr || ! purpose->is_string ())
        return false;
      if (purpose->get_ref<const std::string&> () != "Poster")
        continue;
      const json* uri = _Member (&image, "Uri");
      // The length test matters for the next step, because substr (2) throws on a string shorter
      // than two characters.
      if (uri == nullptr || ! uri->is_string () || uri->get_ref<const std::string&> ().size () < 2)
        return false;
      const std::string address = uri->get_ref<const std::string&> ().substr (2);
      out.push_back (scheme + OV_UTF8ToWide (address + suffix));
    }
    return true;
  }

  // A plain-http poster is fetched from this computer only (tests); others use https.
  bool _AllowedPoster (const std::wstring& url)
  {
    if (url.rfind (L"https://", 0) == 0)
      return true;
    const size_t end = url.find_first_of (L"/?#", 7);
    return NARO_Store_IsAllowedOrigin (url.substr (0, end));
  }
}

bool NARO_Xbox_ReadCataloguePosters (std::string_view answer, const std::wstring& scheme, const std::string& suffix,
                                     std::vector<std::wstring>& posters)
{
  try
  {
    // With exceptions turned off, malformed JSON comes back as a discarded value. Running out of
    // memory still throws, and the handler clears the posters so no partial list gets out.
    const json doc = json::parse (answer, nullptr, false);
    return ! doc.is_discarded () && _ReadPosters (doc, scheme, suffix, posters);
  }
  catch (const std::bad_alloc&)
  {
    LOG_ERROR << "[Xbox] Out of memory reading a catalogue answer of " << answer.size () << " bytes.";
    posters.clear ();
    return false;
  }
}

std::wstring NARO_Xbox_GetCatalogueHost (void)
{
  hosts_s& h = _Hosts ();
  std::lock_guard<std::mutex> lock (h.lock);
  _ReadHosts (h);
  return h.catalogue;
}

std::wstring NARO_Xbox_GetImageScheme (void)
{
  hosts_s& h = _Hosts ();
  std::lock_guard<std::mutex> lock (h.lock);
  _ReadHosts (h);
  return h.image;
}

void NARO_Xbox_ReloadHosts (void)
{
  hosts_s& h = _Hosts ();
  std::lock_guard<std::mutex> lock (h.lock);
  // Only the flag is cleared; the next getter reads the values again under the same lock.
  h.read = false;
}

std::string NARO_Xbox_CatalogueBody (const std::string& storeId)
{
  // Invalid UTF-8 in the id is replaced, where the default handler would throw. The body is a
  // compact object such as {"productIds":"ABC"}.
  return json { { "productIds", storeId } }.dump (-1, ' ', false, json::error_handler_t::replace);
}

int NARO_Xbox_StatusCode (DWORD status)
{
  // A result of 2 marks a failure that may pass and 1 a final one: 503 gives 2, 404 gives 1.
  // PrepareCoverSource records a miss only for 1, so a 2 leaves the cover open to another attempt.
  return (status == 0 || status == 408 || status == 429 || status >= 500) ? 2 : 1;
}

int NARO_Xbox_IdentifyAssetNew (std::string packageName, std::string storeId)
{
  // The name becomes a folder in the path below, so it has to pass the check before that path is
  // built.
  if (! NARO_Xbox_IsValidPackageName (packageName))
    return 1;
  const std::wstring folder = OV_FormatStringW (L"%ws\\Assets\\Xbox\\%ws\\", NARO_PathCache::GetInstance ().dataFolder,
                                                OV_UTF8ToWide (packageName).c_str ());
  std::error_code ec;
  // The error_code overload does not throw; if the folder cannot be made, the download or the file
  // read further down fails instead.
  std::filesystem::create_directories (std::filesystem::path (folder), ec);

  const NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const bool                   keep     = settings.iLogging >= NARO_Xbox_KeepStoreJsonLogging;
  const std::wstring           answer   = folder + L"store.json";
  const std::wstring           cover    = folder + L"cover-original.png";
  // The preset 200 stands for an answer already on disk, which skips the request and still passes
  // the status check.
  DWORD                        status   = 200;

  if (! PathFileExistsW (answer.c_str ()))
  {
    const std::wstring url = NARO_Xbox_GetCatalogueHost () + NARO_Xbox_CataloguePath;
    LOG_DEBUG << L"Downloading platform JSON: " << url;
    // Cleared before the request, so one that never receives a status counts as a passing failure
    // and returns 2.
    status = 0;
    NARO_Util_GetWebResource (url, answer, L"POST", L"Content-Type: application/json; charset=utf-8",
                              NARO_Xbox_CatalogueBody (storeId), L"", nullptr, &status, NARO_WEB_CAP_ANSWER);
  }
  if (status != 200)
  {
    LOG_WARNING << "The Microsoft Store lookup failed (HTTP status " << status << ") for " << packageName;
    return NARO_Xbox_StatusCode (status);
  }

  std::vector<std::wstring> posters;
  bool                      readable = false;
  {
    std::string bytes;
    readable = NARO_Library_ReadFileBytes (answer, bytes, NARO_ReadCap_Text) &&
               NARO_Xbox_ReadCataloguePosters (bytes, NARO_Xbox_GetImageScheme (), settings.bLowBandwidthMode ? kLowBandwidth : "",
                                               posters);
  }
  if (! readable)
  {
    // A broken answer is never read again: at debug logging it is kept aside to look at.
    LOG_ERROR << "Could not read platform JSON!";
    // Either branch takes store.json away, so the next call asks the catalogue again.
    if (keep)
      MoveFileExW (answer.c_str (), (answer + L".bad").c_str (), MOVEFILE_REPLACE_EXISTING);
    else
      DeleteFileW (answer.c_str ());
    return 2;
  }

  // Stays 1 when there are no posters or all of them are skipped, which the caller records as a
  // miss.
  int  result     = 1;
  bool downloaded = false;
  for (const std::wstring& url : posters)
  {
    if (! _AllowedPoster (url))
    {
      LOG_WARNING << L"[Xbox] Skipping a poster that is not on https: " << url;
      continue;
    }
    LOG_DEBUG << L"Downloading cover asset: " << url;
    DWORD code = 0;
    if (NARO_Util_GetWebResource (url, cover, L"GET", L"", "", L"", nullptr, &code, NARO_WEB_CAP_IMAGE))
    {
      // The posters share one target path. After one success, a later failure no longer changes
      // the result.
      downloaded = true;
      result     = 0;
    }
    else if (! downloaded)
      result = NARO_Xbox_StatusCode (code);
  }
  // At the higher logging level the answer stays, and the next call for this package reads it
  // without a new request.
  if (! keep)
    DeleteFileW (answer.c_str ());
  return result;
}

std::wstring app_record_xbox_s::PrepareCoverSource (bool /*downloadAllowed*/)
{
  const std::wstring     cover = GetAssetsFolder () + L"cover-original.png";
  NARO_GamingCollection& c     = NARO_GamingCollection::GetInstance ();
  // An existing cover or a recorded miss ends the call without a request. The path is returned in
  // every case, so it does not prove that the file exists.
  if (PathFileExistsW (cover.c_str ()) || c.MetaDB_IsCoverMiss (this, kCoverSource, false))
    return cover;
  if (NARO_Xbox_IdentifyAssetNew (xbox.package_name, xbox.store_id) == 1)
    c.MetaDB_SetCoverMiss (this, kCoverSource);
  return cover;
}
