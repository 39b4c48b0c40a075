// The launcher's own store: games the user added by hand, kept under the custom-games key.
#pragma once

#include <cstdint>
#include <string>

#include "utility/games/naro_gaming_collection.h"  // app_list_t

inline constexpr const wchar_t* NARO_CUSTOM_GAMES_KEY = L"SOFTWARE\\Halvern\\Orvane\\Games\\";
// Writes a user game under the custom-games key with the next id ("NextID"); the id, or 0.
uint32_t NARO_AddCustomAppID (const std::wstring& name, const std::wstring& exe, const std::wstring& options,
                              const std::wstring& workingDirectory);
// The custom games (stand-in until the scanner exists: appends nothing).
void     NARO_GetCustomAppIDs (app_list_t& list);
// The add-game popup: 1 requested, 2 the popup shows.
extern int NARO_AddGameRequest;
