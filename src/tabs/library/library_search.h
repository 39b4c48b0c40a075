// Type-to-search: letters typed while no text field has focus jump to the first game
// whose name starts with (or holds) them; a pause of NARO_LIB_SEARCH_COMMIT_MS makes that
// game the list focus target.
#pragma once

#include <cstdint>
#include <string>

#include "tabs/library/library_state.h"

constexpr size_t   NARO_LIB_SEARCH_BYTES     = 1024;
constexpr uint32_t NARO_LIB_SEARCH_COMMIT_MS = 850;

struct NARO_Lib_SearchState
{
  char           typed [NARO_LIB_SEARCH_BYTES] = { };
  int64_t        lastKeyTime     = -1;
  std::string    hintText;
  naro_app_key_t pendingKey      = NARO_App_NoKey ();
  std::string    pendingCategory;
  size_t         highlightStart  = 0;
  size_t         highlightLength = 0;
  int            hintState       = 0;   // 0 none, 1 requested, 2 visible
  bool           suppressOnce    = false;
};
NARO_Lib_SearchState& NARO_Lib_GetSearchState (void);

// The match of the typed text over the list (the filtered trie when a filter is applied,
// else the collection's): fills the hint and the pending game; the previous hint stays
// when nothing matches.
void NARO_Lib_SearchMatch (NARO_Lib_SearchState& state, const app_list_t& list, const Trie& trie);

// One step of the search without the UI: commits after the pause, appends the typed
// characters (from "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -.") and matches.  True when a
// character was appended.
bool NARO_Lib_SearchStep (NARO_Lib_SearchState& state, uint32_t now, const std::string& pressed,
                          const app_list_t& list, const Trie& trie);

// The frame's call: reads the keys of this frame and draws the hint popup.
void NARO_Lib_TypeToSearch (bool filterFieldActive, const Trie& filteredTrie);
