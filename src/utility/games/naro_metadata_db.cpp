// The metadata database (see naro_metadata_db.h): the MetaDB_ operations of the
// collection, its load at the start of a refresh, the entry and text forms, and the
// launch references' JSON form.
#include "utility/games/naro_metadata_db.h"

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_library_files.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <atomic>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

using json = nlohmann::json;

// Logged wherever a discarded model refuses a change. Those checks come before any indexing,
// because the JSON library throws when a discarded value is indexed by key.
static constexpr const char* s_discardedMessage = "Could not write metadata to JSON file as the metadata had been discarded.";

// ---- Clock ------------------------------------------------------------------------------

static int64_t _SystemUnixTime (void) { return static_cast<int64_t> (std::time (nullptr)); }
// Atomic, so the clock can be swapped while another thread reads it. Cover misses are both stamped
// and judged through it, so a replaced clock moves the two together.
static std::atomic<int64_t (*) (void)> s_clock { _SystemUnixTime };

int64_t NARO_Library_UnixTime (void)                     { return s_clock.load () (); }
void    NARO_Library_SetUnixClock (int64_t (*clock) (void)) { s_clock.store (clock != nullptr ? clock : _SystemUnixTime); }

// ---- Forms ------------------------------------------------------------------------------

std::wstring NARO_MetaDB_DefaultPath (void)
{
  return OV_FormatStringW (L"%ws\\Assets\\db.json", NARO_PathCache::GetInstance ().dataFolder);
}

// Gives an empty string for a non-object, a missing key or a value of another type, so callers can
// read hand-edited JSON without a type exception.
std::string NARO_JSON_GetStringMember (const json& value, const char* key)
{
  if (! value.is_object ())
    return std::string ();
  const auto it = value.find (key);
  return (it != value.end () && it->is_string ()) ? it->get<std::string> () : std::string ();
}

json app_record_s::launch_ref_s::ToJSON (const launch_ref_s& ref)
{
  return json { { "Args", ref.Args }, { "Desc", ref.Desc }, { "Exe", ref.Exe }, { "Source", ref.Source } };
}

// Never fails on malformed input: a non-object gives a default reference, and a member of the
// wrong type reads as empty.
app_record_s::launch_ref_s app_record_s::launch_ref_s::FromJSON (const json& value)
{
  launch_ref_s ref;
  if (! value.is_object ())
    return ref;
  ref.Source = NARO_JSON_GetStringMember (value, "Source");
  ref.Exe    = NARO_JSON_GetStringMember (value, "Exe");
  ref.Args   = NARO_JSON_GetStringMember (value, "Args");
  ref.Desc   = NARO_JSON_GetStringMember (value, "Desc");
  // An unknown or missing Source drops the whole reference, not just that member. With Source
  // "Other" and Exe "a.exe", the Exe is lost too.
  if (ref.Source != "Platform" && ref.Source != "NARO" && ref.Source != "User")
    ref = launch_ref_s ();
  return ref;
}

// Builds the entry from the record alone, so whatever only the old entry holds is not carried
// over. MetaDB_UpdateApp has to rescue "CoverMisses" around this call for that reason.
json NARO_MetaDB_MakeEntry (const app_record_s& record)
{
  const app_record_s::metadata_s& m = record.metadata;
  // Members put straight into the object (a pass makes one entry per game; the list form
  // builds and converts a pair array per member first).
  json entry (json::value_t::object);
  // The pointer is non-null only because entry was created as an object just above. It refers to
  // entry's own storage, so the members added through entry below land in the same object.
  json::object_t& o = *entry.get_ptr<json::object_t*> ();
  o.emplace ("Name",      m.Name);
  o.emplace ("CPU",       m.CPU);
  o.emplace ("CPUCached", m.CPUCached);
  o.emplace ("Hidden",    m.Hidden);
  o.emplace ("Uses",      m.Uses);
  o.emplace ("Used",      m.Used);
  o.emplace ("Category",  m.Category);
  o.emplace ("Pin",       m.Pin);
  if (record.SupportsInstantPlay ())
    entry ["InstantPlay"] = m.InstantPlay;
  // An empty Source means no launch choice, so the key is left out and the next read keeps its
  // default.
  if (! m.DefaultLaunch.Source.empty ())
    entry ["DefaultLaunch"] = app_record_s::launch_ref_s::ToJSON (m.DefaultLaunch);
  return entry;
}

std::string NARO_MetaDB_Serialize (const json& model)
{
  // A model that never held an entry is the empty database.
  const json& doc = model.is_null () ? json::object () : model;
  // Two-space indent with non-ASCII text kept as UTF-8. The replace handler swaps invalid UTF-8
  // for the replacement character; the default handler would throw, and one bad title would block
  // saving the whole database.
  return doc.dump (2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Counts the entries inside the stores, not the stores themselves. A store with two games, a store
// that is null and a stray number give 2 + 0 + 1 = 3.
size_t NARO_MetaDB_CountItems (const json& model)
{
  if (! model.is_object ())
    return 0;
  size_t n = 0;
  for (const json& v : model)
    n += (v.is_object () || v.is_array ()) ? v.size () : v.is_null () ? 0 : 1;
  return n;
}

// Tells whether a stored miss time still holds back a lookup. The window reaches both ways and
// includes its ends: a time exactly one window old counts, one second older does not. A time far
// in the future, as after the clock was set back, has expired too instead of blocking lookups
// until then. Anything but an integer is no miss.
static bool _IsCurrentMiss (const json& value, int64_t now)
{
  int64_t t = 0;
  if (value.is_number_integer ())
    t = value.get<int64_t> ();  // signed and unsigned integers alike
  else
    return false;
  const int64_t d = now - t;
  return d <= NARO_CoverMissWindowSeconds && d >= -NARO_CoverMissWindowSeconds;
}

// ---- Change stamps -----------------------------------------------------------------------

uint64_t NARO_GamingCollection::_MetaDB_Stamp (const std::string& store, const std::string& id) const
{
  // The mutex is recursive, so this also works for a caller that already holds it. An entry that
  // was never touched answers 0.
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  const auto it = metadataStamps.find ({ store, id });
  return it != metadataStamps.end () ? it->second : 0;
}

void NARO_GamingCollection::_MetaDB_Touch (const std::string& store, const std::string& id)
{
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  // One counter serves all entries, so each touch gives a value no earlier touch had. Comparing
  // two readings of an entry's stamp shows whether it was changed in between.
  metadataStamps [{ store, id }] = ++metadataStampCounter;
}

// ---- Writing ----------------------------------------------------------------------------

bool NARO_GamingCollection::MetaDB_WriteFile (void)
{
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  // A discarded model stands for a file that could not be read, and writing it out would destroy
  // the user's data.
  if (metadata.is_discarded ())
  {
    LOG_ERROR << s_discardedMessage;
    return false;
  }
  // Separate from the discarded check because _MetaDB_Load sets this flag and does not clear it:
  // writing stays off even if a later load yields a usable model.
  if (metadataWritesStopped)
  {
    LOG_ERROR << "Could not write metadata to JSON file: the unreadable file could not be set aside, so it is kept as it is.";
    return false;
  }
  if (metadataPath.empty ())
    metadataPath = NARO_MetaDB_DefaultPath ();  // saved before the first refresh
  std::string text;
  // The text is complete before the file is touched, so a failure here leaves db.json as it was.
  try
  {
    text = NARO_MetaDB_Serialize (metadata);
  }
  catch (const std::exception& e)
  {
    LOG_ERROR << "Could not serialize persistent metadata: " << e.what ();
    return false;
  }

  // A failure at any stage leaves the model in memory unchanged. A caller that must match the disk
  // again undoes its own change, as MetaDB_SetCategoryName does.
  const naro_replace_s r = NARO_Library_ReplaceFile (metadataPath, text, true, true);
  switch (r.result)
  {
    case NARO_Replace_OpenFailed:
      LOG_ERROR << "Could not open JSON file for writing: " << r.tmp;
      return false;
    case NARO_Replace_WriteFailed:
      LOG_ERROR << "Could not write JSON file: " << r.tmp;
      return false;
    case NARO_Replace_MoveFailed:
      LOG_ERROR << "Could not replace " << metadataPath << ": " << NARO_Util_GetErrorAsWStr (r.error);
      return false;
    case NARO_Replace_Done:
      break;
  }
  LOG_INFO << "Successfully wrote persistent metadata (" << MetaDB_CountItems () << " items) to JSON file.";
  return true;
}

// Replaces the record's entry in the model. With save false, true means only that the model was
// updated; with save true, the result is that of the file write, and the model keeps the new
// values even if that fails.
bool NARO_GamingCollection::MetaDB_UpdateApp (const app_record_s* record, bool save)
{
  if (record == nullptr)
    return false;
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  if (metadata.is_discarded ())
  {
    LOG_ERROR << s_discardedMessage;
    return false;
  }
  const std::string id = record->GetIDString ();
  try
  {
    // Indexing creates a missing store or entry as null, and a null model becomes an object. A
    // store that holds something else, such as a number, throws and ends in the handler below.
    json& entry = metadata [record->store_name][id];
    json  misses;
    if (entry.is_object () && entry.contains ("CoverMisses"))
      misses = std::move (entry ["CoverMisses"]);
    entry = NARO_MetaDB_MakeEntry (*record);
    // Still null when the old entry had no misses, so no empty member is added; a malformed value
    // is dropped here as well.
    if (misses.is_object ())
      entry ["CoverMisses"] = std::move (misses);
  }
  catch (const std::exception&)
  {
    LOG_ERROR << "Error occurred when trying to update the JSON metadata for " << id;
    return false;
  }
  _MetaDB_Touch (record->store_name, id);
  return save ? MetaDB_WriteFile () : true;
}

// Renames the category in every stored entry, including games that are not in the current list,
// and saves once at the end. The file is written even when nothing matched, and the result is that
// of the write.
bool NARO_GamingCollection::MetaDB_SetCategoryName (const std::string& oldName, const std::string& newName)
{
  if (oldName.empty ())
    return false;
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  if (metadata.is_discarded ())
  {
    LOG_ERROR << s_discardedMessage;
    return false;
  }
  // Remembers exactly which entries were changed. Undoing by searching for newName would also
  // catch entries that already had that category before the rename.
  std::vector<std::pair<std::string, std::string>> renamed;   // (store, entry)
  if (metadata.is_object ())
    for (auto store = metadata.begin (); store != metadata.end (); ++store)
    {
      if (! store->is_object ())
        continue;
      for (auto entry = store->begin (); entry != store->end (); ++entry)
      {
        if (! entry->is_object () || entry->empty ())
          continue;
        const auto category = entry->find ("Category");
        if (category != entry->end () && category->is_string () && category->get<std::string> () == oldName)
        {
          *category = newName;
          _MetaDB_Touch (store.key (), entry.key ());
          renamed.emplace_back (store.key (), entry.key ());
        }
      }
    }
  if (MetaDB_WriteFile ())
    return true;
  // The file keeps the old name: so does the model, or a later write of another game would
  // carry the change to disk while the caller, told it failed, keeps the old one.
  for (const auto& [store, id] : renamed)
  {
    metadata [store][id]["Category"] = oldName;
    // The undo takes a new stamp instead of restoring the old one, so whoever read the stamp
    // during the rename still sees that the entry changed again.
    _MetaDB_Touch (store, id);
  }
  return false;
}

// ---- Cover misses -------------------------------------------------------------------------

bool NARO_GamingCollection::MetaDB_IsUsable (void) const
{
  // A null model counts as usable: it is the new, empty database.
  return ! metadata.is_discarded ();
}

size_t NARO_GamingCollection::MetaDB_CountItems (void) const
{
  return NARO_MetaDB_CountItems (metadata);
}

// Returns a pointer into the model, so the caller must hold metadataMutex for as long as it uses
// the result and must not replace the entry meanwhile. The lookups use find, so asking about an
// unknown game adds nothing to the model. A null record, a discarded model or a malformed level
// gives null.
const json* NARO_GamingCollection::MetaDB_GetCoverMisses (const app_record_s* record) const
{
  if (record == nullptr || ! metadata.is_object ())
    return nullptr;
  const auto store = metadata.find (record->store_name);
  if (store == metadata.end () || ! store->is_object ())
    return nullptr;
  const auto entry = store->find (record->GetIDString ());
  if (entry == store->end () || ! entry->is_object ())
    return nullptr;
  const auto misses = entry->find ("CoverMisses");
  if (misses == entry->end () || ! misses->is_object ())
    return nullptr;
  return &*misses;
}

// True means the lookup should be skipped. An expired time is left in place; the next miss of the
// same source overwrites it.
bool NARO_GamingCollection::MetaDB_IsCoverMiss (const app_record_s* record, const char* source, bool quiet)
{
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  const json* misses = MetaDB_GetCoverMisses (record);
  if (misses == nullptr || source == nullptr)
    return false;
  const auto it = misses->find (source);
  if (it == misses->end () || ! _IsCurrentMiss (*it, NARO_Library_UnixTime ()))
    return false;
  if (! quiet)
    LOG_VERBOSE << "Not looking up the " << source << " cover of " << record->store_name << " game "
                << record->GetIDString () << ": none was found within the last " << NARO_CoverMissDays << " days.";
  return true;
}

void NARO_GamingCollection::MetaDB_SetCoverMiss (const app_record_s* record, const char* source)
{
  if (record == nullptr || source == nullptr)
    return;
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  // Null passes because indexing turns it into an object; a discarded model is refused without a
  // log line.
  if (! metadata.is_null () && ! metadata.is_object ())
    return;
  const std::string id = record->GetIDString ();
  try
  {
    json& entry = metadata [record->store_name][id];
    // A game without an entry gets one that holds only "CoverMisses". That is enough for a games
    // pass, which keeps its defaults for absent keys.
    if (! entry.is_object ())
      entry = json::object ();
    json& misses = entry ["CoverMisses"];
    if (! misses.is_object ())
      misses = json::object ();
    // A repeated miss replaces the earlier time, so the window starts again from now.
    misses [source] = NARO_Library_UnixTime ();
  }
  catch (const std::exception& e)
  {
    LOG_ERROR << "Error occurred when trying to record a cover miss for " << id << ": " << e.what ();
    return;
  }
  _MetaDB_Touch (record->store_name, id);
  LOG_INFO << "No " << source << " cover of " << record->store_name << " game " << id
           << " was found; not looking it up again for " << NARO_CoverMissDays << " days.";
  // The result is not passed on: after a failed write the miss still holds in memory for this run.
  MetaDB_WriteFile ();
}

// One current miss from any source is enough; expired ones do not count, although they are still
// stored.
bool NARO_GamingCollection::MetaDB_HasCoverMisses (const app_record_s* record)
{
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  const json* misses = MetaDB_GetCoverMisses (record);
  if (misses == nullptr)
    return false;
  const int64_t now = NARO_Library_UnixTime ();
  for (const json& v : *misses)
    if (_IsCurrentMiss (v, now))
      return true;
  return false;
}

// Removes the misses of all sources, expired ones included, but returns true only if at least one
// was still current, that is, if clearing them allows a lookup that was held back. The result does
// not depend on the write.
bool NARO_GamingCollection::MetaDB_ClearCoverMisses (const app_record_s* record)
{
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  const json* misses = MetaDB_GetCoverMisses (record);
  if (misses == nullptr || misses->empty ())
    return false;
  // The times are judged before the erase below, which destroys the object misses points to.
  const int64_t now     = NARO_Library_UnixTime ();
  bool          current = false;
  for (const json& v : *misses)
    current = current || _IsCurrentMiss (v, now);
  const std::string id = record->GetIDString ();
  metadata [record->store_name][id].erase ("CoverMisses");
  _MetaDB_Touch (record->store_name, id);
  MetaDB_WriteFile ();
  return current;
}

// ---- Loading -------------------------------------------------------------------------------

void NARO_GamingCollection::_MetaDB_Load (void)
{
  LOG_INFO << "Loading persistent metadata...";
  // No default is filled in here, unlike in MetaDB_WriteFile, so metadataPath must be set before
  // the load.
  const std::wstring path = metadataPath;

  std::string bytes;
  if (! NARO_Library_ReadFileBytes (path, bytes, NARO_ReadCap_Text))
  {
    // Taken first, as logging and the attribute query below may overwrite the thread's last error.
    const DWORD error = GetLastError ();
    LOG_ERROR << "Could not open JSON file for reading: " << path;
    // Both signs are needed: the read failed with "not found" and the path still has no
    // attributes. A locked file, or one that appeared in the meantime, is treated as unreadable
    // instead.
    const bool missing = GetFileAttributesW (path.c_str ()) == INVALID_FILE_ATTRIBUTES &&
                         (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    if (missing)
    {
      std::lock_guard<std::recursive_mutex> lock (metadataMutex);
      // Only a discarded model is reset. One loaded earlier stays in memory when the file has
      // since vanished, and the next save writes it out again.
      if (metadata.is_discarded ())
        metadata = nullptr;  // the unreadable file is gone: a new database starts
    }
    else
    {
      // The user's file is there but unreadable (locked, no access): nothing may be
      // written over it, so the model refuses every write until a load succeeds.
      std::lock_guard<std::recursive_mutex> lock (metadataMutex);
      // This also replaces a model that an earlier refresh loaded successfully.
      metadata = json (json::value_t::discarded);
      LOG_ERROR << "The persistent metadata is kept as it is on disk until it can be read again.";
    }
    return;
  }

  // Held through parsing and setting the file aside, so MetaDB_WriteFile cannot run between the
  // two.
  std::lock_guard<std::recursive_mutex> lock (metadataMutex);
  // With exceptions turned off, a syntax error or an empty file comes back as a discarded value.
  json parsed = json::parse (bytes, nullptr, false);
  const bool failed = parsed.is_discarded ();
  // Valid JSON such as "[]" is refused as well, since the model is indexed by store name and needs
  // an object at the top.
  if (failed || ! parsed.is_object ())
  {
    // Set the file aside before anything writes a fresh database over it.
    if (failed)
      LOG_ERROR << "Error occurred while trying to parse " << path;
    else
      LOG_ERROR << "Error occurred while trying to parse " << path << ": not a JSON object";
    // An earlier .bak is overwritten, so only the latest unreadable file is kept.
    if (! MoveFileExW (path.c_str (), (path + L".bak").c_str (), MOVEFILE_REPLACE_EXISTING))
    {
      // Still the user's only copy: nothing writes db.json for the rest of the run.
      const DWORD error = GetLastError ();
      LOG_ERROR << "Could not set the unreadable " << path << " aside as " << path << ".bak ("
                << NARO_Util_GetErrorAsWStr (error) << "): the persistent metadata is not written in this run.";
      metadataWritesStopped = true;
      // The discarded model refuses changes in memory, while the flag above keeps the file from
      // being written.
      metadata = json (json::value_t::discarded);
      return;
    }
    // With the old file set aside, a null model starts a new database and saving is allowed again.
    metadata = nullptr;
    return;
  }
  metadata = std::move (parsed);
  LOG_INFO << "Successfully read persistent metadata (" << MetaDB_CountItems () << " items) from JSON file.";
}
