/*
 * Works out the steps of an update check from plain arguments, with no mutable state shared
 * between calls. The schedule decides what to fetch and whether to look at the versions. The
 * version walk then picks an offer, passes its URL through the installer name rule and sets status
 * bits of the kind NARO_Updater_OfferBit reads. The notes and history it gathers are plain strings
 * that the block functions wrap and measure, and two further functions convert between such a
 * block and the bytes of changes.txt.
 */
#include "naro_updater_rules.h"

#include <algorithm>
#include <cwctype>
#include <random>

#include <nlohmann/json.hpp>

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"
#include "stores/store_util.h"

// ---- Worker ------------------------------------------------------------------------------

int NARO_Updater_PickSlot (int lastWritten, int uiIndex)
{
  // For lastWritten 0 the candidate is slot 1; if the UI holds 1, slot 2 is the one left.
  // lastWritten must not be below -1, because % keeps the sign and would give a negative slot.
  const int s = (lastWritten + 1) % 3;
  return s == uiIndex ? (lastWritten + 2) % 3 : s;
}

uint32_t NARO_Updater_OfferBit (uint32_t status)
{
  // An older version needs the installer bit as well, while a newer or forced one counts by
  // itself. The offer bit is added but not cleared, so a reused status keeps an earlier one.
  if ((status & (NARO_UPDATE_NEWER | NARO_UPDATE_FORCED)) != 0 ||
      ((status & NARO_UPDATE_OLDER) != 0 && (status & NARO_UPDATE_INSTALLER) != 0))
    status |= NARO_UPDATE_OFFER;
  return status;
}

// ---- Schedule ----------------------------------------------------------------------------

naro_file_age_e NARO_Updater_AgeOf (uint64_t writeTime, uint64_t now)
{
  // Adding to writeTime avoids the unsigned wrap that now - writeTime would have for a write time
  // in the future; such a file is Fresh, as is one exactly 7 days old.
  return writeTime + NARO_UPDATER_MAX_AGE < now ? naro_file_age_e::Stale : naro_file_age_e::Fresh;
}

naro_update_schedule_s NARO_Updater_Schedule (bool force, int checkForUpdates, bool lowBandwidth,
                                              naro_file_age_e repository, bool patronsPresent,
                                              naro_file_age_e lc)
{
  naro_update_schedule_s s;
  if (force)
  {
    // A forced check overrides the setting, low bandwidth and the file ages, but leaves lc false.
    s.manifest = s.patrons = s.examine = true;
    return s;
  }
  if (checkForUpdates == 0 || lowBandwidth)
    return s;
  s.examine = true;
  // Both files are fetched together, so a missing patrons file also refetches a Fresh manifest.
  // Unreadable blocks the fetch even when checkForUpdates is 2, yet examine stays set.
  if (repository != naro_file_age_e::Unreadable)
    s.manifest = s.patrons = checkForUpdates == 2 || repository == naro_file_age_e::Missing ||
                             ! patronsPresent || repository == naro_file_age_e::Stale;
  s.lc = lc == naro_file_age_e::Missing || lc == naro_file_age_e::Stale;
  return s;
}

// ---- Channels and versions ---------------------------------------------------------------

std::string NARO_Updater_FallbackChannel (std::string_view channel)
{
  // The search is case-sensitive and the first matching pair wins: "Testing Release" gives
  // "Website", not "Discord".
  const auto has = [channel] (const char* word) { return channel.find (word) != std::string_view::npos; };
  if (has ("Website") || has ("Release"))
    return "Website";
  if (has ("Discord") || has ("Testing"))
    return "Discord";
  if (has ("Ancient") || has ("Compatibility"))
    return "Ancient";
  return "Website";
}

bool NARO_Updater_ReadChannels (const nlohmann::json& main, const std::string& channel,
                                std::vector<NARO_Updater::channel_s>& channels)
{
  bool found = false;
  for (const nlohmann::json& branch : main.at ("Branches"))
  {
    std::string description = branch.at ("Description").get<std::string> ();
    std::string name        = branch.at ("Name").get<std::string> ();
    // The loop goes on after a match so that the later channels are listed too. If at () throws,
    // the entries already appended stay in channels.
    found = found || name == channel;
    channels.emplace_back (std::move (name), std::move (description));
  }
  return found;
}

// A missing member yields a shared null, so callers can test its type. Calling get<std::string> ()
// on that null throws, which is how a version without a required text ends the walk below.
static const nlohmann::json& _Member (const nlohmann::json& object, const char* name)
{
  static const nlohmann::json null;
  const auto it = object.find (name);
  return it != object.end () ? *it : null;
}

naro_update_offer_s NARO_Updater_ExamineVersions (const nlohmann::json& main, const std::string& channel,
                                                  const std::string& installed, bool rollback,
                                                  const naro_update_texts_s& texts, NARO_Updater::UpdateInfo& info,
                                                  std::string* error)
{
  static constexpr const char* Rule = "\n=================\n";
  naro_update_offer_s offer;
  bool stop = false, rollbackNoted = false, seen = false;
  try
  {
  // The order of the list matters, as the first suitable entry wins. Take 2.0 installed and 3.0,
  // 2.5, 2.0, 1.9 listed. Without rollback 3.0 is offered, 2.5 adds its notes, 2.0 gives the
  // installed description and 1.9 sets rollbackAvailable. With rollback the first three are passed
  // over and 1.9 is offered.
  for (const nlohmann::json& v : main.at ("Versions"))
  {
    bool onChannel = false;
    if (const nlohmann::json& branches = _Member (v, "Branches"); branches.is_array ())
      for (const nlohmann::json& b : branches)
        onChannel = onChannel || b.get<std::string> () == channel;
    if (! onChannel)
      continue;

    const std::string name  = _Member (v, "Name").get<std::string> ();
    const int         m     = NARO_Util_CompareVersionStringsA (name, installed);
    // Taken before this entry can set stop, so the entry that settles the offer is not itself
    // late.
    const bool        late  = stop;
    const std::string desc  = _Member (v, "Description").get<std::string> ();
    const std::string notes = _Member (v, "ReleaseNotes").get<std::string> ();
    const std::string& shownNotes = notes.empty () ? texts.noChanges : notes;

    if (late)
      info.history += "\n\n\n";
    info.history += desc;
    if (m > 0 && ! late)
      info.history += "  -[ " + texts.updateAvailable + " ]-";
    if (m == 0)
      info.history += "  -[ " + texts.installed + " ]-";
    info.history += Rule;
    info.history += shownNotes;

    if (! seen)
      info.newestDescription = desc;
    seen = true;

    // With no installed version no notes are gathered here, and the offer below falls back to its
    // own.
    if (m > 0 && ! installed.empty ())
    {
      if (late)
        info.releaseNotes += "\n\n\n" + desc;
      else
        info.releaseNotes += desc + "  -[ " + texts.newest + " ]-";
      info.releaseNotes += Rule;
      info.releaseNotes += shownNotes;
    }
    else if (m < 0 && ! rollback && ! rollbackNoted)
      rollbackNoted = info.rollbackAvailable = true;
    else if (m == 0)
      info.installedDescription = desc;

    if (late)
      continue;
    if (m != 0 && ! (rollback && m > 0) && ! offer.found)
    {
      LOG_INFO << "Found version: " << name;
      // Read before found is set: a missing Installer throws here and leaves no offer.
      offer.url        = _Member (v, "Installer").get<std::string> ();
      offer.found      = true;
      offer.comparison = m;
      info.version       = name;
      info.installerFile = NARO_Updater_InstallerFileName (offer.url);
      info.description   = desc;
      if (info.releaseNotes.empty ())
        info.releaseNotes = shownNotes;
      info.status |= m > 0 ? NARO_UPDATE_NEWER : NARO_UPDATE_OLDER;
      if (const nlohmann::json& sha = _Member (v, "SHA256"); sha.is_string ())
        offer.sha256 = sha.get<std::string> ();
    }
    // Without rollback the first entry on the channel settles the matter, even when it equals the
    // installed version. With rollback the search lasts until an older one turns up.
    if (! (rollback && m >= 0))
      stop = true;
  }
  }
  catch (const std::exception& e)
  {
    if (error != nullptr)
      *error = e.what ();
  }
  return offer;
}

std::wstring NARO_Updater_InstallerFileName (std::string_view url)
{
  // A query is not cut off, so "a/Setup.exe?x=1" is refused for its question mark. A URL ending in
  // a slash gives an empty name and is refused too.
  const size_t slash = url.rfind ('/');
  const std::wstring name = OV_UTF8ToWide (slash == std::string_view::npos ? url : url.substr (slash + 1));
  if (name.empty () || name == L"." || name == L".." || name.find_first_of (L"\\/:*?\"<>|") != std::wstring::npos)
    return std::wstring ();
  for (const wchar_t c : name)
    if (c < 32)
      return std::wstring ();
  // A trailing dot or space would name another file than the one checked.
  if (name.back () == L'.' || name.back () == L' ')
    return std::wstring ();
  // Only a program: a script (".cmd", ".bat", ".ps1") runs without any signature to check,
  // and the clean-up of old installers matches "Orvane_*.exe".
  if (name.size () <= 4 || _wcsicmp (name.c_str () + name.size () - 4, L".exe") != 0)
    return std::wstring ();
  return name;
}

// The slash required right after the origin keeps an origin on port 80 from matching a URL on port
// 8080, whose text starts the same. Sizes are checked before the compares because a view need not
// end in a NUL.
bool NARO_Updater_InstallerUrlAllowed (std::wstring_view url, std::wstring_view endpointOrigin)
{
  if (url.size () > 8 && _wcsnicmp (url.data (), L"https://", 8) == 0)
    return true;
  // The endpoint's own loopback origin, exactly, followed by its path.
  if (endpointOrigin.size () > 7 && _wcsnicmp (endpointOrigin.data (), L"http://", 7) == 0 &&
      url.size () > endpointOrigin.size () && url.substr (0, endpointOrigin.size ()) == endpointOrigin &&
      url [endpointOrigin.size ()] == L'/')
    return NARO_Store_IsAllowedOrigin (endpointOrigin);
  return false;
}

// ---- Endpoint -----------------------------------------------------------------------------

std::wstring NARO_Updater_PickOrigin (const std::wstring& configured, const std::wstring& fallback)
{
  // The fallback is returned as it is, without the origin check.
  return ! configured.empty () && NARO_Store_IsAllowedOrigin (configured) ? configured : fallback;
}

std::wstring NARO_Updater_OriginHost (std::wstring_view origin)
{
  const size_t scheme = origin.find (L"://");
  std::wstring_view rest = scheme == std::wstring_view::npos ? origin : origin.substr (scheme + 3);
  // An IPv6 host holds colons itself, so it is cut after its bracket: "[::1]:8080" gives "[::1]".
  // With no closing bracket, npos + 1 wraps to 0 and the result is empty.
  if (! rest.empty () && rest.front () == L'[')
    return std::wstring (rest.substr (0, rest.find (L']') + 1));
  return std::wstring (rest.substr (0, rest.find (L':')));
}

// ---- Texts ---------------------------------------------------------------------------------

std::wstring NARO_Updater_ParsePatrons (std::string_view bytes, uint32_t seed)
{
  const std::wstring text = OV_UTF8ToWide (bytes);
  std::vector<std::wstring> names;
  size_t at = 0;
  while (at < text.size ())
  {
    size_t end = text.find (L'\n', at);
    if (end == std::wstring::npos)
      end = text.size ();
    std::wstring line = text.substr (at, end - at);
    if (! line.empty () && line.back () == L'\r')
      line.pop_back ();
    if (std::any_of (line.begin (), line.end (), [] (wchar_t c) { return iswalpha (c) != 0; }))
      names.push_back (std::move (line));
    at = end + 1;
  }
  std::mt19937 engine (seed);
  std::shuffle (names.begin (), names.end (), engine);
  std::wstring out;
  for (size_t i = 0; i < names.size (); ++i)
  {
    if (i != 0)
      out += L'\n';
    out += names [i];
  }
  return out;
}

// Lays the block out as LF, text, LF and two NULs; the first NUL is where
// NARO_Updater_ChangesFileBytes stops. The allowance is extra height on top of the rows the caller
// counted.
static void _EndBlock (NARO_Updater::ChangesText& block, const std::string& wrapped, float allowance)
{
  block.text.push_back ('\n');
  block.text.insert (block.text.end (), wrapped.begin (), wrapped.end ());
  block.text.push_back ('\n');
  block.text.push_back ('\0');
  block.text.push_back ('\0');
  block.lines += allowance;
}

NARO_Updater::ChangesText NARO_Updater_ChangesFromFile (std::string_view bytes)
{
  NARO_Updater::ChangesText block;
  size_t at = 0;
  while (at < bytes.size ())
  {
    size_t end = bytes.find ('\n', at);
    if (end == std::string_view::npos)
      end = bytes.size ();
    const std::string_view line = bytes.substr (at, end - at);
    block.text.insert (block.text.end (), line.begin (), line.end ());
    block.text.push_back ('\n');
    // Lengths are in bytes, so a non-ASCII UTF-8 character counts more than once.
    block.longest = std::max (block.longest, line.size ());
    block.lines  += 1.0f;
    at = end + 1;
  }
  if (! block.text.empty ())
  {
    // The last LF becomes the first NUL: "a", LF, "b" ends as "b", NUL, NUL and adds 2 + 1.5
    // lines.
    block.text.back () = '\0';
    block.text.push_back ('\0');
    block.lines += 1.5f;
  }
  return block;
}

NARO_Updater::ChangesText NARO_Updater_ReleaseNotesBlock (const std::string& releaseNotes)
{
  NARO_Updater::ChangesText block;
  if (releaseNotes.empty ())
    return block;
  const std::string wrapped = NARO_Util_WrapText (releaseNotes, NARO_UPDATER_WRAP_COLUMNS);
  size_t at = 0;
  while (at < wrapped.size ())
  {
    size_t end = wrapped.find ('\n', at);
    if (end == std::string::npos)
      end = wrapped.size ();
    block.longest = std::max (block.longest, end - at);
    block.lines  += 1.0f;
    at = end + 1;
  }
  _EndBlock (block, wrapped, 3.5f);
  return block;
}

NARO_Updater::ChangesText NARO_Updater_HistoryBlock (const std::string& history)
{
  NARO_Updater::ChangesText block;
  if (history.empty ())
    return block;
  // CRs are dropped before wrapping, as they would otherwise take up columns and count in longest.
  std::string plain;
  plain.reserve (history.size ());
  for (const char c : history)
    if (c != '\r')
      plain.push_back (c);
  const std::string wrapped = NARO_Util_WrapText (plain, NARO_UPDATER_WRAP_COLUMNS);
  size_t length = 0;
  for (const char c : wrapped)
  {
    if (c == '\n')
    {
      block.longest = std::max (block.longest, length);
      block.lines  += 1.0f;
      length = 0;
    }
    else
      ++length;
  }
  // Counts a last row that has no LF; after a final LF length is 0 and no row is added.
  if (length != 0)
  {
    block.longest = std::max (block.longest, length);
    block.lines  += 1.0f;
  }
  _EndBlock (block, wrapped, 2.0f);
  return block;
}

std::string NARO_Updater_ChangesFileBytes (const NARO_Updater::ChangesText& releaseNotes)
{
  const auto nul = std::find (releaseNotes.text.begin (), releaseNotes.text.end (), '\0');
  return std::string (releaseNotes.text.begin (), nul);
}
