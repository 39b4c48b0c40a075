// How the framework would be injected into a game: the global service or a local copy of
// the framework beside the game, which configuration file and profile it uses, and the
// details the pane shows (versions, folders, cloud saves, links, branches).  Runs on the
// game worker's own copy of a record.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "utility/games/naro_app_record.h"

constexpr int64_t        NARO_CPU_CACHE_TRUST_S    = 604800;  // a remembered architecture is trusted this long

// The API names a local framework DLL may carry, in the order they are tried.
extern const wchar_t* const NARO_LOCAL_DLL_NAMES [7];

// The remembered architecture is trusted: non-zero, found after 0, not in the future and
// less than NARO_CPU_CACHE_TRUST_S old.
bool NARO_Strategy_IsCpuTrusted (int32_t cpu, uint64_t cachedAt, int64_t now);

// The profile name made of a game's name: NULs, the ten characters \ / : * ? " < > | .
// and trailing spaces removed.
std::wstring NARO_Strategy_ProfileName (const std::string& name);

// The branch-list key of a build id: the negated unsigned build id, so the newest sorts first.
inline int64_t NARO_Strategy_BranchKey (uint32_t buildId) { return -static_cast<int64_t> (buildId); }

// One cloud-save folder as step 19 sees it.
struct naro_cloud_save_view_s
{
  int32_t      index     = 0;
  int32_t      platforms = 0;      // listed when 0 (all) or bit 0 (Windows) is set
  std::wstring path;               // resolved
  int32_t*     exists    = nullptr; // -1 unknown, 0 missing, 1 present (written back)
};
std::vector<app_record_s::details_s::cloud_save_s> NARO_Strategy_CloudSaves (std::vector<naro_cloud_save_view_s>& folders);

void UpdateInjectionStrategy (app_record_s* record, std::set<std::string> ownedContent);
