// The Epic Games Launcher's catalogue cache (cache\prod\catalog-cache.json): per item its
// title, whether it is an add-on of a main game, and its tall box image.  Read once per
// change of the file (path, write time, size) and kept as "epic-catalog.json" in the
// library's cache folder, which a later start reads instead while the file is unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct epic_catalog_item_s
{
  bool        has_main_game_item = false;  // an add-on, not a game of its own
  std::string title;
  std::string box_tall_url;                // the first "DieselGameBoxTall" image; may be empty
};

using epic_catalog_t     = std::unordered_map<std::string, epic_catalog_item_s>;
using epic_catalog_ptr_t = std::shared_ptr<const epic_catalog_t>;

constexpr wchar_t NARO_Epic_CatalogCache [] = L"epic-catalog.json";

// The catalogue of the launcher's file at path; null when it is missing or unreadable.
// Calls while the file is unchanged return the same catalogue.
epic_catalog_ptr_t NARO_Epic_GetCatalog (const std::wstring& path);

// The items of a catalogue's text: null unless it is a JSON object; an item of another
// shape is left out.  Throws std::bad_alloc only.
epic_catalog_ptr_t NARO_Epic_ParseCatalog (std::string_view text);

// Forgets the catalogue read last (the next call looks at the own cache again).
void NARO_Epic_ResetCatalog (void);
