// The running-state scan's index (see naro_running_index.h).
#include "utility/games/naro_running_index.h"

#include <algorithm>
#include <cwctype>

#include "utility/games/naro_app_record.h"

// ---- Folding ------------------------------------------------------------------------------

wchar_t NARO_RunningIndex_Fold (wchar_t c)
{
  // ASCII letters are folded by arithmetic, so the C locale has no say in them: 'Q' gives 'Q' -
  // 'A' + 'a' = 'q'.
  if (c >= L'A' && c <= L'Z')
    return static_cast<wchar_t> (c - L'A' + L'a');
  if (c < 0x80)
    return c;
  return static_cast<wchar_t> (std::towlower (static_cast<wint_t> (c)));
}

std::wstring NARO_RunningIndex_Fold (std::wstring_view text)
{
  // Folding goes unit by unit and keeps the length, so a prefix of a text still folds to a prefix
  // of the folded text, which the prefix look-up needs.
  std::wstring out (text);
  for (wchar_t& c : out)
    c = NARO_RunningIndex_Fold (c);
  return out;
}

// ---- The records' keys ----------------------------------------------------------------------

// The base ownership test (HasLaunchConfigForPath) matches a process whose image path is
// a prefix of a valid option's executable path.
void app_record_s::RunningScanKeys (naro_running_keys_s& keys) const
{
  for (const auto& [key, option] : launch_configs)
    if (option.valid != 0 && ! option.executable_path.empty ())
      keys.paths.push_back (option.executable_path);
}

// ---- Building ---------------------------------------------------------------------------------

void naro_running_index_s::Add (uint32_t position, const naro_running_keys_s& keys)
{
  for (const std::wstring& p : keys.paths)
    paths.emplace_back (NARO_RunningIndex_Fold (p), position);
  for (const std::wstring& f : keys.folders)
    folders.emplace_back (NARO_RunningIndex_Fold (f), position);
  for (const std::wstring& n : keys.names)
    names.emplace_back (NARO_RunningIndex_Fold (n), position);
  if (keys.any)
    any.push_back (position);
}

// Has to run after the last Add and before Candidates, whose binary searches need sorted tables.
// Pairs sort by key first and by position second.
void naro_running_index_s::Finish (void)
{
  for (std::vector<keyed_t>* table : { &paths, &folders, &names })
    std::sort (table->begin (), table->end ());
  std::sort (any.begin (), any.end ());
}

// ---- Look-ups -----------------------------------------------------------------------------------

namespace
{
  using keyed_t = naro_running_index_s::keyed_t;

  bool _KeyBefore (const keyed_t& entry, std::wstring_view key) { return std::wstring_view (entry.first) < key; }

  void _Equal (const std::vector<keyed_t>& table, std::wstring_view key, std::vector<uint32_t>& out)
  {
    for (auto it = std::lower_bound (table.begin (), table.end (), key, _KeyBefore);
         it != table.end () && std::wstring_view (it->first) == key; ++it)
      out.push_back (it->second);
  }

  // Every key that begins with prefix: they sort together, right from the prefix itself.
  void _StartingWith (const std::vector<keyed_t>& table, std::wstring_view prefix, std::vector<uint32_t>& out)
  {
    // With prefix "c:\g\a" the walk takes "c:\g\a.exe" and "c:\g\ab.exe" and stops at
    // "c:\g\b.exe". A key shorter than the prefix is harmless, since substr clamps its count.
    for (auto it = std::lower_bound (table.begin (), table.end (), prefix, _KeyBefore);
         it != table.end () && std::wstring_view (it->first).substr (0, prefix.size ()) == prefix; ++it)
      out.push_back (it->second);
  }
}

void naro_running_index_s::Candidates (std::wstring_view folded_name, std::wstring_view folded_path,
                                       std::vector<uint32_t>& out) const
{
  out.assign (any.begin (), any.end ());
  if (! folded_name.empty ())
    _Equal (names, folded_name, out);
  // The guard matters: an empty prefix would match every entry of paths.
  if (! folded_path.empty ())
  {
    _StartingWith (paths, folded_path, out);
    // Folder keys end in a backslash, so it is kept: "c:\g\x.exe" has its last one at 4, and
    // substr (0, 5) gives "c:\g\". A path without any backslash skips the folder look-up.
    const size_t slash = folded_path.rfind (L'\\');
    if (slash != std::wstring_view::npos)
      _Equal (folders, folded_path.substr (0, slash + 1), out);
  }
  // One record can turn up through several tables, and unique drops only neighbouring repeats, so
  // the sort comes first: { 2, 0, 2 } becomes { 0, 2, 2 }, then { 0, 2 }.
  std::sort (out.begin (), out.end ());
  out.erase (std::unique (out.begin (), out.end ()), out.end ());
}
