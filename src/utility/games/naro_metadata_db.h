// The metadata database db.json: what the launcher keeps about each game beyond what
// its store reports (the user's name for it, hidden, pinned, category, launches, the
// executable's bitness, the default launch option, instant play, cover misses).
//
// File: "<data folder>\Assets\db.json", UTF-8, 2-space indentation, members in byte
// order, non-ASCII characters unescaped, one final line feed:
//
//   { "<store name>": { "<id text>": { "Name", "CPU", "CPUCached", "Hidden", "Uses", "Used",
//                                       "Category", "Pin", ["InstantPlay"], ["DefaultLaunch"],
//                                       ["CoverMisses"] } } }
//
// The model lives in NARO_GamingCollection (metadata, metadataMutex); the MetaDB_
// operations are its methods (naro_metadata_db.cpp).  A model in the discarded state
// (the file existed but could not be read) refuses every write until a later load works.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

struct app_record_s;

// A cover miss counts for 7 days either way of now.
inline constexpr int64_t NARO_CoverMissWindowSeconds = 604799;
inline constexpr int     NARO_CoverMissDays          = 7;

// "%ws\Assets\db.json" with the data folder.
std::wstring   NARO_MetaDB_DefaultPath   (void);

// The member's string when value is an object holding key as a string; else "".
std::string    NARO_JSON_GetStringMember (const nlohmann::json& value, const char* key);

// The entry the database keeps for the record (what MetaDB_UpdateApp writes, without
// "CoverMisses").
nlohmann::json NARO_MetaDB_MakeEntry     (const app_record_s& record);

// The file's text form of a model; throws what the JSON library throws.
std::string    NARO_MetaDB_Serialize     (const nlohmann::json& model);

// The items count of the log lines: per top-level member, an object's or array's size,
// 0 for null, 1 for anything else.
size_t         NARO_MetaDB_CountItems    (const nlohmann::json& model);

// Seconds since 1970-01-01 UTC (the cover misses, the games pass's "now").
int64_t        NARO_Library_UnixTime     (void);
// Seam of that clock (null: the system clock).
void           NARO_Library_SetUnixClock (int64_t (*clock) (void));
