// Name forms, the search trie and the order of the library list.
#include "utility/games/naro_gaming_collection.h"

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_library_worker.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_registry_settings.h"

#include <algorithm>

// Expects text already upper-cased, since the trie holds upper-cased keys. IndexApp marks each
// node it walks through, so every leading part of a key matches: after "DOOM", both "D" and "DOOM"
// are found, "DM" is not.
bool Trie::HasPrefix (std::string_view upper) const
{
  const TrieNode* node = &root;
  for (unsigned char c : upper)
  {
    // The range test comes first, so a byte of a multi-byte character ends the search before it
    // can index the child table.
    if (c >= 0x80 || ! node->children [c])
      return false;
    node = node->children [c].get ();
  }
  return node->end;
}

static bool _IsAsciiSpace (unsigned char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static unsigned char _Upper (unsigned char c)
{
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char> (c - 'a' + 'A') : c;
}

// Derives a record's name forms from the entry's name and adds its sort key to the trie. The trie
// only grows here, so a renamed or removed game needs a fresh one.
void NARO_GamingCollection::IndexApp (app_list_entry_t& entry, Trie& trie)
{
  if (! entry.second)
    return;
  const std::string& name = entry.first;

  std::string upper, key;
  upper.reserve (name.size ());
  key.reserve (name.size ());
  for (unsigned char c : name)
  {
    upper.push_back (static_cast<char> (_Upper (c)));
    // Only ASCII letters, digits and white space take part in sorting and search; every
    // byte of a multi-byte character is dropped.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || _IsAsciiSpace (c))
      key.push_back (static_cast<char> (_Upper (c)));
  }

  uint64_t skip = 0;
  // At most one leading article goes. The space in each pattern keeps "ANTHEM" whole, while "THE
  // WITCHER" becomes "WITCHER" with a skip of 4.
  if (NARO_RegistrySettings::GetInstance ().bLibraryIgnoreArticles)
    for (const char* article : { "A ", "AN ", "THE " })
    {
      const size_t n = strlen (article);
      if (key.compare (0, n, article) == 0)
      {
        key.erase (0, n);
        skip = n;
        break;
      }
    }

  Trie::TrieNode* node = &trie.root;
  for (unsigned char c : key)
  {
    if (c >= 0x80)
      break;
    std::unique_ptr<Trie::TrieNode>& child = node->children [c];
    if (! child)
      child = std::make_unique<Trie::TrieNode> ();
    node      = child.get ();
    node->end = true;
  }

  app_record_s& r = *entry.second;
  r.name       = name;
  r.name_upper = std::move (upper);
  r.sort_key   = std::move (key);
  r.sort_skip  = skip;
}

// A Pin of -1 defers to the store's favourite mark; any other value overrides it. With a favourite
// of 1, Pin -1 gives 1 but Pin 0 gives 0.
static int _EffectivePin (const app_record_s& r)
{
  return std::max (r.metadata.Pin, r.metadata.Pin == -1 ? r.GetStoreFavorite () : 0);
}

// Sorts from the least to the most significant criterion: name, then use, then pin, with
// categories among the unpinned. Each pass must stay stable, or it would destroy the order left by
// the ones before.
void NARO_GamingCollection::SortApps (app_list_t& apps)
{
  // The worker's threads sort their own lists, which no other thread sees.
  std::unique_lock<std::recursive_mutex> lock (mutex, std::defer_lock);
  if (! NARO_Library_IsWorkerThread ())
    lock.lock ();

  static const app_record_s s_none (0);
  auto rec = [] (const app_list_entry_t& e) -> const app_record_s& { return e.second ? *e.second : s_none; };

  std::stable_sort (apps.begin (), apps.end (),
                    [&] (const app_list_entry_t& a, const app_list_entry_t& b) { return rec (a).sort_key < rec (b).sort_key; });

  const int mode = NARO_RegistrySettings::GetInstance ().iLibrarySort;
  if (mode == 1)
  {
    LOG_VERBOSE << "Sorting by used count...";
    std::stable_sort (apps.begin (), apps.end (),
                      [&] (const app_list_entry_t& a, const app_list_entry_t& b) { return rec (a).metadata.Uses > rec (b).metadata.Uses; });
  }
  else if (mode == 2)
  {
    LOG_VERBOSE << "Sorting by last used...";
    // Byte-wise, descending: a longer text before its prefix, so an empty one goes last.
    std::stable_sort (apps.begin (), apps.end (),
                      [&] (const app_list_entry_t& a, const app_list_entry_t& b) { return rec (b).metadata.Used < rec (a).metadata.Used; });
  }

  std::stable_sort (apps.begin (), apps.end (),
                    [&] (const app_list_entry_t& a, const app_list_entry_t& b) { return _EffectivePin (rec (a)) > _EffectivePin (rec (b)); });

  // Pinned entries now stand in front and keep their order whatever their category; only the part
  // from the first unpinned entry on is grouped.
  auto rest = std::find_if (apps.begin (), apps.end (), [&] (const app_list_entry_t& e) { return _EffectivePin (rec (e)) == 0; });
  std::stable_sort (rest, apps.end (),
                    [&] (const app_list_entry_t& a, const app_list_entry_t& b) { return rec (a).metadata.Category < rec (b).metadata.Category; });
  // An empty category compares lowest, so "", "Action", "RPG" is turned into "Action", "RPG", "".
  std::stable_partition (rest, apps.end (), [&] (const app_list_entry_t& e) { return ! rec (e).metadata.Category.empty (); });
}

// The key is (store, id). The id is compared as unsigned, and 0 matches nothing. The pointer is
// borrowed from the games list and this function takes no lock, so the caller must keep the entry
// alive.
app_record_s* NARO_GamingCollection::FindRecordByKey (std::pair<int32_t, int32_t> key)
{
  for (const app_list_entry_t& e : games)
    if (e.second && e.second->id != 0 && e.second->id == static_cast<uint32_t> (key.second) &&
        e.second->store == key.first)
      return e.second.get ();
  return nullptr;
}
