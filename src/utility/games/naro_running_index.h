// The running-state scan's index of the games by what their executables look like.
//
// The scan asks each record whether it owns a process (app_record_s::OwnsExecutablePath),
// in list order.  Asking every record about every process is processes x games calls; the
// index narrows each process down to the records that may own it, and the records' own
// answer still decides among those, in list order.  So the index only has to be a
// superset: a record files itself under keys such that any process it would own matches
// one of them (app_record_s::RunningScanKeys).
//
//   naro_running_keys_s ...... what one record files itself under
//   naro_running_index_s ..... the keys of a whole list, folded and sorted for look-ups
//   NARO_RunningIndex_Fold ... the case folding of keys and look-ups
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct app_record_s;

struct naro_running_keys_s
{
  // Full paths: the record may own a process whose image path is a prefix of one of them.
  std::vector<std::wstring> paths;
  // Folders ending in '\': ... a process whose image lies directly in one of them.
  std::vector<std::wstring> folders;
  // File names: ... a process whose image file name is one of them.
  std::vector<std::wstring> names;
  // The record may own any process: it is asked about every one.
  bool                      any = false;
};

// Folds one unit for key comparisons.  Coarser than or equal to every case-insensitive
// comparison the records use (ASCII-only and the C library's), so folded-equal is implied
// by their equality and the index never drops an owner.
wchar_t      NARO_RunningIndex_Fold (wchar_t c);
std::wstring NARO_RunningIndex_Fold (std::wstring_view text);

struct naro_running_index_s
{
  using keyed_t = std::pair<std::wstring, uint32_t>;  // folded key, position in the list

  // What the index was built from: a list is recognised by its address, its records (by
  // address and by owner, so that a new record at a freed one's address is not taken for
  // it; removed records are not kept alive) and the launch options stamp.  A record
  // without an owner (not held by a shared_ptr of its own) cannot be told from another
  // at its address: a list with one is never vouched for.
  const void*                              list   = nullptr;
  uint32_t                                 stamp  = 0;
  bool                                     vouched = false;
  std::vector<const app_record_s*>         records;
  std::vector<std::weak_ptr<app_record_s>> owners;

  std::vector<keyed_t>  paths;    // sorted by key
  std::vector<keyed_t>  folders;  // sorted by key
  std::vector<keyed_t>  names;    // sorted by key
  std::vector<uint32_t> any;      // ascending

  // Files one record's keys under its position (keys are folded here).  Finish sorts.
  void Add    (uint32_t position, const naro_running_keys_s& keys);
  void Finish (void);

  // The positions that may own a process, ascending and without repeats, into out (which
  // is cleared first).  folded_path and folded_name are folded; the path may be empty.
  void Candidates (std::wstring_view folded_name, std::wstring_view folded_path, std::vector<uint32_t>& out) const;

  // Whether the index may describe this list (the collection mutex held): the address,
  // the size and the stamp; then, per position, Describes (i, record).  Neither reads the
  // records themselves, so the check costs no more than a walk of the list.
  template <typename list_t>
  bool MayDescribe (const list_t& apps, uint32_t current_stamp) const
  {
    return vouched && list == static_cast<const void*> (&apps) && stamp == current_stamp && records.size () == apps.size ();
  }
  // While the index holds its weak reference the owner's control block cannot be reused:
  // the same owner and address is the same record.
  bool Describes (size_t i, const std::shared_ptr<app_record_s>& record) const
  {
    return records [i] == record.get () && ! owners [i].owner_before (record) && ! record.owner_before (owners [i]);
  }
};
