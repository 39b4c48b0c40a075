/*
 * Turns key presses in the library into a jump to a game. Each frame NARO_Lib_TypeToSearch
 * collects the new keys and hands them to NARO_Lib_SearchStep, which extends the typed word and
 * has NARO_Lib_SearchMatch look for a hit. The hit waits as pending in the shared search state
 * while a popup shows its name with the matching part in another colour. After a pause in typing
 * the next step passes it to the list as the focus target and clears the word.
 */
#include "library_search.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <mutex>

#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "tabs/library/library_list.h"
#include "utility/ov_utility/naro_registry_settings.h"

// Upper-case letters only, so the typed word is always upper case and has to be compared with
// upper-case texts.
static constexpr const char kSearchChars [] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -.";

NARO_Lib_SearchState& NARO_Lib_GetSearchState (void)
{
  static NARO_Lib_SearchState state;
  return state;
}

// Walks one node per byte. Bytes above 127 are rejected before they are used as an index, and an
// empty text counts as a known prefix.
static bool _TrieHasPrefix (const Trie& trie, const char* typed)
{
  const Trie::TrieNode* node = &trie.root;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*> (typed); *p != 0; ++p)
  {
    if (*p > 127 || ! node->children [*p])
      return false;
    node = node->children [*p].get ();
  }
  return true;
}

static bool _StartsWith (const std::string& text, const char* prefix, size_t n)
{
  return text.size () >= n && std::memcmp (text.data (), prefix, n) == 0;
}

// Changes ASCII letters only and keeps the byte length, so a position found in the result also
// fits the original text.
static std::string _Upper (const std::string& s)
{
  std::string u (s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char> (c - ('a' - 'A'));
  return u;
}

static void _Pend (NARO_Lib_SearchState& state, const app_record_s& r)
{
  state.pendingKey      = NARO_App_GetKey (r);
  state.pendingCategory = NARO_Lib_GetCategoryName (r);
}

// Tries the start of the sort key, then the start of the alias, then any place in the name; the
// first shown entry in list order wins. Without a hit the state is left alone, so the previous
// game stays pending.
void NARO_Lib_SearchMatch (NARO_Lib_SearchState& state, const app_list_t& list, const Trie& trie)
{
  const char*  typed = state.typed;
  const size_t n     = std::strlen (typed);
  auto shown = [] (const app_list_entry_t& e) { return e.second && e.second->id != 0 && ! e.second->filtered_out; };

  const bool prefix = _TrieHasPrefix (trie, typed);
  if (prefix)
    for (const auto& e : list)
      if (shown (e) && _StartsWith (e.second->sort_key, typed, n))
      {
        const app_record_s& r = *e.second;
        state.hintText        = r.name;
        state.highlightStart  = static_cast<size_t> (r.sort_skip);
        state.highlightLength = n + (_StartsWith (r.name_upper, typed, n) ? 0 : 1);
        _Pend (state, r);
        return;
      }

  for (const auto& e : list)
    if (shown (e) && ! e.second->search_alias.empty () && _StartsWith (_Upper (e.second->search_alias), typed, n))
    {
      const app_record_s& r = *e.second;
      state.hintText        = r.name + " (" + r.search_alias + ")";
      // Skips the name and " (": for "Portal (PTL)" the alias starts at 6 + 2 = 8.
      state.highlightStart  = r.name.size () + 2;
      state.highlightLength = n;
      _Pend (state, r);
      return;
    }

  // A word the trie knows as a prefix does not fall through to the search inside names.
  if (prefix)
    return;
  for (const auto& e : list)
    if (shown (e))
    {
      const size_t at = e.second->name_upper.find (typed);
      if (at != std::string::npos)
      {
        state.hintText        = e.second->name;
        state.highlightStart  = at;
        state.highlightLength = n;
        _Pend (state, *e.second);
        return;
      }
    }
}

bool NARO_Lib_SearchStep (NARO_Lib_SearchState& state, uint32_t now, const std::string& pressed,
                          const app_list_t& list, const Trie& trie)
{
  // Runs before the new keys are added, so a key after the pause starts a new word. The unsigned
  // difference survives a wrap of the counter: from 4294967290 to 10 is 16.
  if (state.lastKeyTime != -1 && now - static_cast<uint32_t> (state.lastKeyTime) > NARO_LIB_SEARCH_COMMIT_MS)
  {
    if (! NARO_App_KeyEquals (state.pendingKey, NARO_App_NoKey ()))
    {
      NARO_Lib_ListFocusTarget& target = NARO_Lib_GetListFocusTarget ();
      target.key      = state.pendingKey;
      target.category = state.pendingCategory;
    }
    state.hintText.clear ();
    state.pendingKey = NARO_App_NoKey ();
    state.pendingCategory.clear ();
    state.highlightStart = state.highlightLength = 0;
    state.typed [0]   = '\0';
    state.lastKeyTime = -1;
  }

  bool appended = false;
  size_t len = std::strlen (state.typed);
  for (char c : pressed)
  {
    // strchr also finds the terminating zero, which therefore needs a test of its own.
    if (std::strchr (kSearchChars, c) == nullptr || c == '\0')
      continue;
    if (c == ' ' && len == 0)
      continue;
    if (len + 1 >= NARO_LIB_SEARCH_BYTES)
      break;
    state.typed [len++] = c;
    state.typed [len]   = '\0';
    appended = true;
  }
  // Ignored keys return here and do not prolong the pause.
  if (! appended)
    return false;

  state.lastKeyTime = now;
  std::lock_guard<std::recursive_mutex> lock (NARO_GamingCollection::GetInstance ().mutex);
  NARO_Lib_SearchMatch (state, list, trie);
  return true;
}

static ImGuiKey _KeyOf (char c)
{
  if (c >= 'A' && c <= 'Z') return static_cast<ImGuiKey> (ImGuiKey_A + (c - 'A'));
  if (c >= '0' && c <= '9') return static_cast<ImGuiKey> (ImGuiKey_0 + (c - '0'));
  if (c == ' ') return ImGuiKey_Space;
  if (c == '-') return ImGuiKey_Minus;
  return ImGuiKey_Period;
}

void NARO_Lib_TypeToSearch (bool filterFieldActive, const Trie& filteredTrie)
{
  NARO_Lib_SearchState& state = NARO_Lib_GetSearchState ();
  const bool suppressed = state.suppressOnce;
  state.suppressOnce = false;
  if (suppressed || filterFieldActive)
    return;

  std::string pressed;
  // Without key repeat a held key counts once. Keys pressed in the same frame arrive in the order
  // of kSearchChars.
  for (const char* p = kSearchChars; *p != '\0'; ++p)
    if (ImGui::IsKeyPressed (_KeyOf (*p), false))
      pressed += *p;

  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  const Trie& trie = NARO_Lib_GetFilter ().IsApplied () ? filteredTrie : collection.trie;
  NARO_Lib_SearchStep (state, static_cast<uint32_t> (NARO_CurrentTimeMs.load ()), pressed, collection.games, trie);

  if (state.hintText.empty ())
  {
    state.hintState = 0;
    NARO_LibrarySearchHint = false;
    return;
  }

  const std::string& t = state.hintText;
  // Clamped so that the three pieces below stay inside the text.
  const size_t a = std::min (state.highlightStart, t.size ());
  const size_t b = std::min (a + state.highlightLength, t.size ());

  state.hintState = 1;
  if (NARO_ImGui_BeginPopupModal ("###KeyboardHint", ImVec2 (0, 0),
                                  ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize, false))
  {
    if (ImGui::GetCurrentWindow ()->Active)
      state.hintState = 2;
    // No horizontal spacing, so the pieces read as one unbroken name.
    ImGui::PushStyleVar (ImGuiStyleVar_ItemSpacing, ImVec2 (0, ImGui::GetStyle ().ItemSpacing.y));
    if (a > 0)
    {
      ImGui::TextUnformatted (t.data (), t.data () + a);
      ImGui::SameLine ();
    }
    ImGui::TextColored (ImVec4 (0.75f, 0.75f, 0.75f, 1.0f), "%.*s", static_cast<int> (b - a), t.data () + a);
    if (b < t.size ())
    {
      ImGui::SameLine ();
      ImGui::TextUnformatted (t.data () + b, t.data () + t.size ());
    }
    ImGui::PopStyleVar ();
  }
  else
    state.hintState = 0;
  NARO_ImGui_EndPopupModal ();
  NARO_LibrarySearchHint = state.hintState != 0;
}
