// Cover lookup through the cover-metadata proxy (see naro_cover_lookup.h).
#include "utility/games/naro_cover_lookup.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "utility/games/naro_cover_proxy.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // The ID goes into the image URL as it stands, so only 1 to 64 ASCII letters, digits and
  // underscores pass. "co1abc" is accepted; "a/b" is refused because its slash would change the
  // path.
  bool _IsImageId (const std::string& id)
  {
    if (id.empty () || id.size () > 64)
      return false;
    for (const char c : id)
      if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        return false;
    return true;
  }
}

namespace
{
  // The target files being looked up and downloaded now.  Artwork threads of one game can
  // overlap (a grid cell's builder and the one started after a device change): a second
  // download into the same file would fail on the first one's ".tmp" and leave the game
  // without its cover, so it waits for the first and takes its file.
  struct target_claims_s
  {
    std::mutex              lock;
    std::condition_variable freed;
    std::set<std::wstring>  busy;
  };
  // The claims are created at the first call, and C++ makes that initialization thread-safe, so
  // overlapping artwork threads share one set.
  target_claims_s& _Claims (void)
  {
    static target_claims_s claims;
    return claims;
  }

  // Holds a target file for the object's lifetime: the constructor blocks while another holder has
  // the same key, and the destructor frees it on whichever path the caller returns.
  class target_claim_c
  {
  public:
    // The key is lowercased so that two spellings of a path that differ only in case count as one
    // file.
    explicit target_claim_c (const std::wstring& target) : m_key (NARO_Util_ToLowerW (target))
    {
      target_claims_s& claims = _Claims ();
      std::unique_lock<std::mutex> l (claims.lock);
      if (claims.busy.count (m_key) != 0)
      {
        m_waited = true;
        LOG_VERBOSE << "Waiting for another cover lookup that writes " << OV_WideToUTF8 (target);
        // The wait returns with the lock held and the key free, so the insert below happens before
        // another thread can take the same key.
        claims.freed.wait (l, [&] { return claims.busy.count (m_key) == 0; });
      }
      claims.busy.insert (m_key);
    }
    ~target_claim_c (void)
    {
      target_claims_s& claims = _Claims ();
      {
        std::lock_guard<std::mutex> l (claims.lock);
        claims.busy.erase (m_key);
      }
      // Waiters for different targets share this condition variable. Waking a single one could
      // pick a thread whose own target is still busy and leave the right one asleep.
      claims.freed.notify_all ();
    }
    target_claim_c (const target_claim_c&) = delete;
    target_claim_c& operator= (const target_claim_c&) = delete;
    bool waited (void) const { return m_waited; }

  private:
    std::wstring m_key;
    bool         m_waited = false;
  };
}

int NARO_IGDB_QueryAndDownload (const std::wstring& path, const std::wstring& target, const std::string& localName)
{
  // Declared first so that the claim covers the lookup and the download up to the return.
  const target_claim_c claim (target);
  // The file counts as the answer only after a wait; without one, an existing file doesn't stop a
  // new lookup. If the earlier holder left no file, this thread goes on with its own lookup.
  if (claim.waited () && GetFileAttributesW (target.c_str ()) != INVALID_FILE_ATTRIBUTES)
  {
    LOG_VERBOSE << "The cover " << OV_WideToUTF8 (target) << " was saved by the lookup waited for.";
    return 0;
  }
  cover_proxy_s& proxy = NARO_CoverProxy_IGDB ();
  nlohmann::json answer;
  if (const int result = NARO_CoverProxy_Lookup (proxy, path, answer); result != 0)
    return result;
  const std::string narrowPath = OV_WideToUTF8 (path);
  std::string match = NARO_Json_GetString (answer, "match");
  const auto  game  = answer.find ("game");
  const std::string gameName = game != answer.end () ? NARO_Json_GetString (*game, "name") : std::string ();
  const std::string imageId  = NARO_Json_GetString (answer ["cover"], "image_id");

  // A store ID lookup passes an empty localName, so its fuzzy matches are never accepted here. The
  // new match text gets past the next check and appears in the final log line.
  if (match == "fuzzy" && ! localName.empty () && NARO_IGDB_IsSameName (localName, gameName))
  {
    LOG_VERBOSE << "Accepting the fuzzy IGDB match for " << narrowPath << " as the same name: " << gameName;
    match = "same name";
  }
  if (match == "fuzzy")
  {
    LOG_VERBOSE << "Ignoring the fuzzy IGDB match for " << narrowPath << ": " << gameName;
    return NARO_CoverProxy_RememberLookup (proxy, path);
  }
  if (! _IsImageId (imageId))
  {
    LOG_WARNING << "Invalid IGDB image ID for " << narrowPath;
    return NARO_CoverProxy_RememberLookup (proxy, path);
  }
  const std::wstring origin = NARO_CoverProxy_IGDBImageOrigin ();
  if (origin.empty ())
    return 2;
  const wchar_t* const size = NARO_RegistrySettings::GetInstance ().bLowBandwidthMode ? L"t_cover_big_2x" : L"t_1080p";
  // With the image ID "co1abc" and low bandwidth mode off, the part after the origin is
  // "/igdb/image/upload/t_1080p/co1abc.jpg".
  const std::wstring   url  = origin + L"/igdb/image/upload/" + size + L"/" + OV_UTF8ToWide (imageId) + L".jpg";
  const int result = NARO_CoverProxy_DownloadImage (proxy, path, url, target);
  if (result == 0)
    LOG_INFO << "Downloaded the IGDB cover of " << gameName << " (" << match << " match) to " << OV_WideToUTF8 (target);
  return result;
}

int NARO_IGDB_LookupByStoreID (const std::string& id, int platform, naro_cover_request_s& request)
{
  if (id.empty () || request.target.empty ())
    return 1;
  const std::wstring path = NARO_CoverProxy_PlatformKey (platform) + L"/" + NARO_Util_URLEncode (id);
  // The query is stored before the lookup, so the caller has it even when the lookup fails.
  request.query = OV_WideToUTF8 (path);
  return NARO_IGDB_QueryAndDownload (path, request.target, std::string ());
}

int NARO_IGDB_LookupByName (const std::string& name, naro_cover_request_s& request)
{
  // A name made only of dots is refused, since "." and ".." have a special meaning as URL path
  // segments.
  if (name.empty () || request.target.empty () || name.find_first_not_of ('.') == std::string::npos)
    return 1;
  const std::wstring path = L"search/" + NARO_Util_URLEncode (name);
  request.query = OV_WideToUTF8 (path);
  return NARO_IGDB_QueryAndDownload (path, request.target, name);
}

// Reduces a title to lowercase ASCII words joined by single spaces: "Baldur's Gate III" becomes
// "baldurs gate 3". Other bytes, including those of accented letters, separate words.
std::string NARO_IGDB_NormalizeName (const std::string& name)
{
  // The order gives the value: index 0 is "ii", so index + 2 is the number and "xx" at index 18
  // gives 20. A lone "i" stays a word.
  static const char* const numerals [] = { "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x", "xi", "xii",
                                           "xiii", "xiv", "xv", "xvi", "xvii", "xviii", "xix", "xx" };
  std::vector<std::string> words;
  std::string              word;
  const auto end = [&] {
    if (word.empty ())
      return;
    for (size_t i = 0; i < std::size (numerals); ++i)
      if (word == numerals [i])
      {
        word = std::to_string (i + 2);
        break;
      }
    words.push_back (std::move (word));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // gathered.
    word.clear ();
  };
  for (size_t i = 0; i < name.size (); ++i)
  {
    // Where char is signed, the byte 0xE2 would be negative and never equal the constant below.
    const unsigned char c = static_cast<unsigned char> (name [i]);
    // Apostrophes are dropped without ending the word, so "Baldur's" and "Baldurs" compare equal.
    if (c == '\'')
      continue;
    if (c == 0xE2 && i + 2 < name.size () && static_cast<unsigned char> (name [i + 1]) == 0x80 &&
        static_cast<unsigned char> (name [i + 2]) == 0x99)
    {
      i += 2;  // U+2019, the typographic apostrophe
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      word += static_cast<char> (c);
    else if (c >= 'A' && c <= 'Z')
      word += static_cast<char> (c - 'A' + 'a');
    else
    {
      // The pending word is stored before "and", so "Rock&Roll" becomes "rock and roll".
      end ();
      if (c == '&')
        words.emplace_back ("and");
    }
  }
  end ();
  std::string out;
  for (const std::string& w : words)
    out += (out.empty () ? "" : " ") + w;
  return out;
}

bool NARO_IGDB_IsSameName (const std::string& a, const std::string& b)
{
  const std::string na = NARO_IGDB_NormalizeName (a);
  // Names with no ASCII letters, digits or ampersand all normalize to an empty string; without
  // this check, any two of them would count as the same.
  return ! na.empty () && na == NARO_IGDB_NormalizeName (b);
}
