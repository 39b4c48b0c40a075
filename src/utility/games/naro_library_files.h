// The small file functions of the library model: the JSON caches in the data folder's
// "Assets\Cache", the profile names shared with the framework (ProfileNames.json), the
// volume root of a path, and the one way every library file is replaced on disk.
//
// Index:
//   NARO_Library_ReadFileBytes / NARO_Library_ReplaceFile ... whole-file read, ".tmp" + move
//   NARO_Library_ReadCache / NARO_Library_WriteCache ........ compact JSON caches
//   NARO_Library_WriteSharedProfileNames .................... Profiles key -> ProfileNames.json
//   NARO_Library_GetDriveRoot ............................... "c:\", "\\server\share\" or ""
//
// Nothing here locks: each cache has one writer (its owner), and the profile-name export
// runs on the library worker.
#pragma once

#include <windows.h>

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "utility/ov_utility/naro_read_file.h"
#include "utility/ov_utility/naro_replace_file.h"

// ---- Whole files --------------------------------------------------------------------

// Largest files each kind of reader takes, far above any real one: a larger file is
// refused rather than held whole in memory.
inline constexpr uint64_t NARO_ReadCap_GamingRoot = 64ull << 10;    // ".GamingRoot": 9 bytes in real ones
inline constexpr uint64_t NARO_ReadCap_Text       = 64ull << 20;    // text VDF, our JSON caches, db.json, lists
inline constexpr uint64_t NARO_ReadCap_Catalogue  = 256ull << 20;   // the Epic catalogue, the Ubisoft file

// The file's bytes: the shared capped reader (naro_read_file.h).  A file larger than cap,
// or one whose bytes cannot be allocated, is refused with an error line naming the path
// and the size, and *tooLarge is set (callers keep what they read before).
inline bool NARO_Library_ReadFileBytes (const std::wstring& path, std::string& out, uint64_t cap, bool* tooLarge = nullptr)
{
  return NARO_Util_ReadFileBytes (path, out, cap, tooLarge);
}

// Replacing a whole file: the one helper of the shared library (naro_replace_file.h).
inline naro_replace_s NARO_Library_ReplaceFile (const std::wstring& path, std::string_view bytes, bool writeThrough,
                                                bool deleteOnMoveFailure)
{
  return NARO_Util_ReplaceFileEx (path, bytes, writeThrough, deleteOnMoveFailure);
}
using naro_library_file_ops_s = naro_replace_file_ops_s;
inline void NARO_Library_SetFileOps (const naro_replace_file_ops_s* ops) { NARO_Util_SetReplaceFileOps (ops); }

// ---- Caches ---------------------------------------------------------------------------

// "%ws\Assets\Cache\%ws" with the data folder.
std::wstring   NARO_Library_GetCachePath (const std::wstring& fileName);

// The parsed cache; null when missing (silently), unreadable or not valid JSON (with a
// warning naming the file).
nlohmann::json NARO_Library_ReadCache  (const std::wstring& fileName);
// Stores the value compactly (no indentation, no final line break, invalid UTF-8
// replaced).  A failed write keeps the previous cache and logs a warning.
void           NARO_Library_WriteCache (const std::wstring& fileName, const nlohmann::json& value);
// The same for a cache file at a given path (a service with a data folder of its own);
// the write creates the file's folder and answers whether the file now holds the value.
nlohmann::json NARO_Library_ReadCacheAt  (const std::wstring& path, const std::wstring& fileName);
bool           NARO_Library_WriteCacheAt (const std::wstring& path, const std::wstring& fileName, const nlohmann::json& value);

// ---- Shared profile names ---------------------------------------------------------------

// "<data folder>\Profiles\AppCache\ProfileNames.json".
std::wstring NARO_Library_GetProfileNamesPath (void);

// The document for the given profiles: {"profiles": ..., "version": 1}, 2-space
// indentation, sorted members, no final line break.
std::string  NARO_Library_FormatProfileNames (const nlohmann::json& profiles);

// Exports the key's non-empty REG_SZ values (name -> data) to ProfileNames.json when the
// text differs from the file's bytes.  While neither the key (its last write time) nor the
// file (its write time) changed since the last export, nothing is read.
void         NARO_Library_WriteSharedProfileNames (HKEY profilesKey);

// ---- Volumes --------------------------------------------------------------------------

// The lower-cased root of the path's volume: "c:\" for drive paths (also behind "\\?\"),
// "\\server\share\" for network paths (also "\\?\UNC\..."), "" otherwise.
std::wstring NARO_Library_GetDriveRoot (std::wstring_view path);
