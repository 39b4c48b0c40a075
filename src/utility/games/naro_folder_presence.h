// Install-folder presence: whether a game's install folder still exists, answered from
// one listing of its parent folder instead of one file-system query per game.  One cache
// lives for one games pass; any processing thread may ask.
//
// The first thread that needs a parent lists it (one-time initialisation); the others
// block until that listing is complete and then read it without a lock.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct folder_listing_s
{
  INIT_ONCE                                once   = INIT_ONCE_STATIC_INIT;
  bool                                     listed = false;  // usable: listed, or the parent does not exist
  std::unordered_map<std::wstring, bool>   entries;         // lower-cased name -> is a reparse point
};

struct folder_presence_cache_s
{
  std::mutex                                                          lock;
  std::unordered_map<std::wstring, std::unique_ptr<folder_listing_s>> listings;  // lower-cased parent
  // The parent asked about last (as given, forward slashes turned) and its listing: most
  // games of a pass lie in a few parents, asked about one after the other.  Under lock.
  std::wstring                                                        lastParent;
  folder_listing_s*                                                   lastListing = nullptr;
};

// Whether the install folder exists (forward slashes and trailing backslashes allowed).
bool NARO_FolderPresence_IsPresent (folder_presence_cache_s& cache, const std::wstring& installFolder);

// One entry of a folder listing.
struct naro_folder_entry_s
{
  std::wstring name;
  bool         reparse_point = false;
};

// The file-system steps, for tests to feed listings and existence answers.
struct naro_folder_presence_ops_s
{
  // Lists parent (without "." and ".."); 0 on success, else the Win32 error.
  DWORD (*list)   (const std::wstring& parent, std::vector<naro_folder_entry_s>& entries);
  // PathFileExistsW.
  bool  (*exists) (const std::wstring& path);
};
void NARO_FolderPresence_SetOps (const naro_folder_presence_ops_s* ops);  // null: the file system
