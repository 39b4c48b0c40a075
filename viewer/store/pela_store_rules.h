// pela_store_rules: the image store's and the folder's decision rules, free of threads,
// windows and devices so that tests feed them values.
//
//   PELA_STORE_* .................. budgets and request sizes (one home)
//   PELA_Store_TextureBytes ....... video memory of one 2D texture description
//   PELA_Store_PlanKeep ........... which kept images make room for a new one
//   PELA_Store_PickThumbnailVictim  the least recently used thumbnail that may go
//   PELA_Folder_StepIndex ......... the entry at a signed offset, with and without "Loop"
//   PELA_Folder_IsImageName ....... the extension rule of the listing
//   PELA_Folder_NaturalLess ....... names in the order Explorer shows them by name
//   PELA_Folder_SamePath .......... two paths of one file, as the file system compares names
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Kept images share one budget of video memory; the 32-bit program has half the room.
#if defined(_WIN64)
inline constexpr uint64_t PELA_STORE_IMAGE_BUDGET    = 536870912ull;   // 512 MiB
#else
inline constexpr uint64_t PELA_STORE_IMAGE_BUDGET    = 268435456ull;   // 256 MiB
#endif
inline constexpr uint64_t PELA_STORE_THUMB_BUDGET    = 67108864ull;    // 64 MiB
inline constexpr size_t   PELA_STORE_MAX_THUMB_REQUESTS = 128;
inline constexpr size_t   PELA_STORE_FILES_PRUNE_ABOVE  = 4096;
inline constexpr uint64_t PELA_STORE_THUMBNAIL_EDGE  = 128;            // longest edge of a thumbnail
inline constexpr uint64_t PELA_STORE_PREVIEW_EDGE    = 4096;           // longest edge of a quick preview
inline constexpr int      PELA_STORE_FOREGROUND_LIMIT = 2;             // full decodes beside each other
inline constexpr int      PELA_STORE_THUMBS_WHILE_AWAITED = 2;
inline constexpr int      PELA_STORE_THUMBS_IDLE     = 3;

// Importance classes of kept images: the awaited or shown one, the next, the previous, any other.
enum PELA_StoreImportance : int
{
  PELA_Importance_Other    = 0,
  PELA_Importance_Previous = 1,
  PELA_Importance_Next     = 2,
  PELA_Importance_Shown    = 3,
};

// Bytes of a 2D texture with all its mips and slices: for each mip m,
// ceil (max (1, w >> m) * max (1, h >> m) * bits / 8), the sum times max (1, slices).
// Block formats are counted by their bits per pixel as well.
uint64_t PELA_Store_TextureBytes (const D3D11_TEXTURE2D_DESC& desc);

// What Keep does with a new image of `bytes` and importance `importance` beside the kept
// ones (their bytes and importance classes, in the order they were kept).
struct PELA_KeepPlan_s
{
  bool                fits = false;  // the new image is kept once `evict` are gone
  std::vector<size_t> evict;         // indices into the kept list, in eviction order
  bool                refused_by_budget = false;  // false when refused for 0 bytes or size alone
};
struct PELA_KeptImage_s
{
  uint64_t bytes;
  int      importance;
};
PELA_KeepPlan_s PELA_Store_PlanKeep (const std::vector<PELA_KeptImage_s>& kept, uint64_t bytes, int importance,
                                     uint64_t budget = PELA_STORE_IMAGE_BUDGET);

// The thumbnail to drop to make room: among those not protected, the smallest last use,
// the earliest on a tie; -1 when every thumbnail is protected.
struct PELA_ThumbUse_s
{
  uint64_t last_use;
  bool     protected_;
};
int PELA_Store_PickThumbnailVictim (const std::vector<PELA_ThumbUse_s>& thumbs);

// The index `offset` entries away from `active` in a list of `count`; -1 for none: an
// empty list, no active entry (active < 0), offset 0, a walk that leaves an end without
// "Loop" or comes back to the active entry.  INT_MIN gives the active entry itself.
int PELA_Folder_StepIndex (int count, int active, int offset, bool loop);

// The extension of a file name as std::filesystem::path defines it (".", ".." and a name
// whose only dot leads have none; "a." has "."), without an alternate-stream suffix.
std::wstring PELA_Folder_NameExtension (const std::wstring& name);
// A listed name the viewer shows: its extension is a supported image extension.
bool PELA_Folder_IsImageName (const std::wstring& name);

// Explorer's order of names: digits compare by value (img2 before img10).
bool PELA_Folder_NaturalLess (const std::wstring& a, const std::wstring& b);

// True when a and b name one file as the file system compares names: ordinal, without
// regard to case (each character upper-cased on its own, not by a language's rules: "ß"
// is not "SS").  A short (8.3) name is another name of its file: both paths are compared
// in their long form (PELA_Folder_LongPath), as the listing names its files.
bool PELA_Folder_SamePath (const std::wstring& a, const std::wstring& b);
