// The Epic launcher's catalogue cache (see epic_catalog.h).
#include "stores/Epic/epic_catalog.h"

#include "utility/games/naro_library_files.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/ov_text.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>

using nlohmann::json;

namespace
{
  struct catalog_state_s
  {
    std::mutex         lock;
    // Path, write time and size together identify the file that catalog was read from. The catalog
    // may be null for a file that could not be read or parsed.
    std::wstring       path;
    uint64_t           write = 0;
    uint64_t           size  = 0;
    epic_catalog_ptr_t catalog;
  };
  catalog_state_s& _State (void)
  {
    static catalog_state_s state;
    return state;
  }

  uint64_t _U64 (DWORD high, DWORD low)
  {
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low
    // 0 give 4294967296.
    return (static_cast<uint64_t> (high) << 32) | low;
  }

  // The own cache's items; null when any member does not convert.
  std::shared_ptr<epic_catalog_t> _ConvertOwnCache (const json& own, const std::string& path, uint64_t write, uint64_t size)
  {
    // value () supplies its default for a missing member but throws for one of the wrong type;
    // _FromOwnCache turns that into null.
    if (! own.is_object () || own.value ("path", std::string ()) != path || own.value ("write", uint64_t (0)) != write ||
        own.value ("size", uint64_t (0)) != size)
      return nullptr;
    const auto items = own.find ("items");
    if (items == own.end () || ! items->is_object ())
      return nullptr;
    auto catalog = std::make_shared<epic_catalog_t> ();
    for (const auto& [key, value] : items->items ())
    {
      // The three members are those saved by NARO_Epic_GetCatalog. One bad row rejects the whole
      // cache, so the launcher's file is parsed again rather than used with gaps.
      if (! value.is_array () || value.size () != 3 || ! value [0].is_boolean () || ! value [1].is_string () || ! value [2].is_string ())
        return nullptr;
      catalog->emplace (key, epic_catalog_item_s { value [0].get<bool> (), value [1].get<std::string> (), value [2].get<std::string> () });
    }
    return catalog;
  }

  std::shared_ptr<epic_catalog_t> _FromOwnCache (const json& own, const std::string& path, uint64_t write, uint64_t size)
  {
    try
    {
      return _ConvertOwnCache (own, path, write, size);
    }
    catch (const std::exception&)
    {
      return nullptr;
    }
  }

  // One member of the launcher's "items"; throws on a member of the wrong shape.
  epic_catalog_item_s _Item (const json& member)
  {
    // at () throws when the member is missing, which makes "item" and "title" required. The images
    // are optional, but if present they must be an array, or get_ref throws.
    const json& item = member.at ("item");
    if (! item.is_object ())
      throw std::runtime_error ("item is not an object");
    epic_catalog_item_s out;
    const auto main = item.find ("mainGameItem");
    // An explicit null counts the same as no main game.
    out.has_main_game_item = main != item.end () && ! main->is_null ();
    out.title              = item.at ("title").get<std::string> ();
    const auto images      = item.find ("keyImages");
    if (images != item.end ())
      for (const json& image : images->get_ref<const json::array_t&> ())
      {
        if (! image.is_object ())
          throw std::runtime_error ("key image is not an object");
        if (image.value ("type", std::string ()) == "DieselGameBoxTall")
        {
          out.box_tall_url = image.value ("url", std::string ());
          break;
        }
      }
    return out;
  }
}

void NARO_Epic_ResetCatalog (void)
{
  catalog_state_s&            st = _State ();
  std::lock_guard<std::mutex> lock (st.lock);
  // With the path cleared, the next call no longer matches the stored file and cannot return the
  // null catalogue as unchanged.
  st.path.clear ();
  st.write = st.size = 0;
  st.catalog.reset ();
}

epic_catalog_ptr_t NARO_Epic_ParseCatalog (std::string_view text)
{
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends in null as well.
  const json doc = json::parse (text, nullptr, false);
  if (! doc.is_object ())
    return nullptr;
  auto catalog = std::make_shared<epic_catalog_t> ();
  const auto items = doc.find ("items");
  // An object without usable "items" gives an empty catalogue, not null, so callers can tell it
  // from unreadable text.
  if (items != doc.end () && items->is_object ())
    for (const auto& [key, member] : items->items ())
    {
      try
      {
        catalog->emplace (key, _Item (member));
      }
      catch (const std::bad_alloc&)
      {
        // std::bad_alloc is also a std::exception, so without this earlier handler a lack of
        // memory would pass for a misshapen item and be left out silently.
        throw;
      }
      catch (const std::exception&)
      {
        // A member of another shape is left out.
      }
    }
  return catalog;
}

epic_catalog_ptr_t NARO_Epic_GetCatalog (const std::wstring& path)
{
  WIN32_FILE_ATTRIBUTE_DATA attributes = { };
  // A file that is missing now leaves the stored state alone; if it comes back unchanged, the
  // items read before are used again.
  if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &attributes))
    return nullptr;
  const uint64_t write = _U64 (attributes.ftLastWriteTime.dwHighDateTime, attributes.ftLastWriteTime.dwLowDateTime);
  const uint64_t size  = _U64 (attributes.nFileSizeHigh, attributes.nFileSizeLow);

  catalog_state_s&            st = _State ();
  std::lock_guard<std::mutex> lock (st.lock);
  if (path == st.path && write == st.write && size == st.size)
  {
    LOG_VERBOSE << "catalog-cache.json is unchanged; using the items read before.";
    return st.catalog;
  }
  // Stored before the file is read, so the outcome, even a null one, stands until the path, write
  // time or size changes.
  st.path  = path;
  st.write = write;
  st.size  = size;

  const std::string pathUTF8 = OV_WideToUTF8 (path);
  // Reached on the first call after a start or reset, or when the file differs from the last one.
  // A match here saves parsing the launcher's file.
  if (auto own = _FromOwnCache (NARO_Library_ReadCache (NARO_Epic_CatalogCache), pathUTF8, write, size))
  {
    LOG_VERBOSE << "catalog-cache.json is unchanged since it was last read; using the saved items (" << own->size () << ").";
    st.catalog = own;
    return st.catalog;
  }

  // A catalogue too large to read (or to hold) leaves the items read before.
  std::string text;
  bool tooLarge = false;
  const bool read = NARO_Library_ReadFileBytes (path, text, NARO_ReadCap_Catalogue, &tooLarge);
  if (! read && tooLarge)
    return st.catalog;
  // A read that failed for a reason other than size drops the old items, so they are not handed
  // out for a file they did not come from.
  st.catalog.reset ();
  if (! read)
    return nullptr;
  std::shared_ptr<const epic_catalog_t> catalog;
  try
  {
    catalog = NARO_Epic_ParseCatalog (text);
  }
  catch (const std::bad_alloc&)
  {
    LOG_ERROR << L"Out of memory reading " << path;
    return nullptr;
  }
  if (catalog == nullptr)
  {
    LOG_WARNING << "catalog_cache is discarded or not an object";
    return nullptr;
  }
  LOG_VERBOSE << "Read catalog-cache.json successfully (" << catalog->size () << " items).";

  json saved = json::object ();
  // The order has to match the checks in _ConvertOwnCache: an item with no main game and no box
  // image is saved as [false, "Some Game", ""].
  for (const auto& [key, item] : *catalog)
    saved [key] = json::array ({ item.has_main_game_item, item.title, item.box_tall_url });
  // Path, write time and size are saved with the items, as a later start compares them before it
  // accepts the rows.
  NARO_Library_WriteCache (NARO_Epic_CatalogCache, json { { "path", pathUTF8 }, { "write", write }, { "size", size }, { "items", saved } });

  st.catalog = catalog;
  return st.catalog;
}
