// The decisions of an update check as plain functions: bytes, values and parsed JSON in,
// results out.  No window, file or network calls (NARO_Updater wires them up).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "naro_updater.h"

// 7 days in FILETIME units (100 ns).
inline constexpr uint64_t NARO_UPDATER_MAX_AGE = 6048000000000ull;
// The column width the release notes and the history are wrapped at.
inline constexpr size_t   NARO_UPDATER_WRAP_COLUMNS = 110;

// ---- Worker ------------------------------------------------------------------------------

// The slot the worker fills next: never the one the UI reads, never the one published last.
int      NARO_Updater_PickSlot (int lastWritten, int uiIndex);
// Adds 0x01 when 0x02 or 0x40 is set, or 0x04 with 0x08.
uint32_t NARO_Updater_OfferBit (uint32_t status);

// ---- Schedule ----------------------------------------------------------------------------

enum class naro_file_age_e : int { Missing, Fresh, Stale, Unreadable };
// The age class of a file last written at writeTime (FILETIME units) at now.
naro_file_age_e NARO_Updater_AgeOf (uint64_t writeTime, uint64_t now);

struct naro_update_schedule_s
{
  bool manifest = false;  // repository.json and patrons.txt
  bool patrons  = false;
  bool lc       = false;
  bool examine  = false;  // look at the versions
};
naro_update_schedule_s NARO_Updater_Schedule (bool force, int checkForUpdates, bool lowBandwidth,
                                              naro_file_age_e repository, bool patronsPresent,
                                              naro_file_age_e lc);

// ---- Channels and versions ---------------------------------------------------------------

// The fallback of a channel the manifest does not list.
std::string NARO_Updater_FallbackChannel (std::string_view channel);

// Reads "Branches" of "Main" into channels; true when one Name equals channel.  A JSON
// error propagates (the caller logs it and applies no fallback).
bool NARO_Updater_ReadChannels (const nlohmann::json& main, const std::string& channel,
                                std::vector<NARO_Updater::channel_s>& channels);

// The texts a check puts into the record (translated by the caller).
struct naro_update_texts_s
{
  std::string updateAvailable  = "Update available!";
  std::string installed        = "This is the version currently installed!";
  std::string newest           = "Newest update available!";
  std::string noChanges        = "No listed changes.";
};

// The offered version's download data (found false: no offer).
struct naro_update_offer_s
{
  bool        found = false;
  int         comparison = 0;   // offered against installed
  std::string url;
  std::string sha256;           // empty when missing or not a string
};

// Walks "Versions" of "Main" on the channel: fills history, newestDescription,
// releaseNotes, installedDescription, rollbackAvailable and, for the offer, version,
// installerFile, description and the 0x02 / 0x04 bits.  A JSON error ends the walk: its
// message goes to *error, and what was filled (the offer too) is kept.
naro_update_offer_s NARO_Updater_ExamineVersions (const nlohmann::json& main, const std::string& channel,
                                                  const std::string& installed, bool rollback,
                                                  const naro_update_texts_s& texts, NARO_Updater::UpdateInfo& info,
                                                  std::string* error);

// The part of an installer URL after its last "/", or "" when it is no plain file name
// that stays in the Version folder or does not end in ".exe" (any case).
std::wstring NARO_Updater_InstallerFileName (std::string_view url);
// An installer may come over https, or over http only from the endpoint's own loopback
// origin ("http://127.0.0.1:port").
bool NARO_Updater_InstallerUrlAllowed (std::wstring_view url, std::wstring_view endpointOrigin);

// ---- Endpoint -----------------------------------------------------------------------------

// "scheme://host[:port]" of a configured value when it is allowed, else fallback.
std::wstring NARO_Updater_PickOrigin (const std::wstring& configured, const std::wstring& fallback);
// The host of an origin ("127.0.0.1" of "http://127.0.0.1:8080").
std::wstring NARO_Updater_OriginHost (std::wstring_view origin);

// ---- Texts ---------------------------------------------------------------------------------

// Word wrap at the column width; lines joined by LF, no final LF.
std::string NARO_Util_WrapText (const std::string& text, size_t width);

// patrons.txt (UTF-8 bytes): the lines holding a letter, shuffled with the seed, joined by LF.
std::wstring NARO_Updater_ParsePatrons (std::string_view bytes, uint32_t seed);
// changes.txt bytes as the updater's changes block.
NARO_Updater::ChangesText NARO_Updater_ChangesFromFile (std::string_view bytes);
// releaseNotesText and historyText of a result.
NARO_Updater::ChangesText NARO_Updater_ReleaseNotesBlock (const std::string& releaseNotes);
NARO_Updater::ChangesText NARO_Updater_HistoryBlock      (const std::string& history);
// The bytes changes.txt holds for a release-notes block: up to its first NUL.
std::string NARO_Updater_ChangesFileBytes (const NARO_Updater::ChangesText& releaseNotes);
