// User launch configurations: launch options the user adds to a game, kept for all games
// in "<data folder>\Assets\lc_user.json" and carried between games as clipboard text.
// The launcher's own downloaded options ("lc.json") have the same layout:
//
//   { "<store name>": { "<game id text>": [ { "Desc", "Exe", "Dir", "Args", "Env", ... } ] } }
//
// Unknown members of an entry are kept and written back before the known ones, so a
// user's notes in the file survive every rewrite.  A file that cannot be read as a JSON
// object is never overwritten.
#pragma once

#include "utility/games/naro_env_vars.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct app_record_s;

namespace NARO_UserLaunchConfigs
{
  struct user_config_s
  {
    std::string            desc;   // "Desc"
    std::string            exe;    // "Exe": relative to the install folder, '/' allowed
    std::string            dir;    // "Dir": relative or absolute; empty: the executable's folder
    std::string            args;   // "Args"
    env_var_list_t         env;    // "Env"
    nlohmann::ordered_json extra;  // every other member, in file order; null for a new entry

    // Reads one entry (the previous contents are replaced); true when "Desc" and "Exe"
    // are both strings.
    static bool FromJson (const nlohmann::ordered_json& value, user_config_s& entry);
    // The entry's object: kept members first, then "Desc", "Exe", "Dir", "Args" and, when
    // it names a variable, "Env".
    static nlohmann::ordered_json ToJson (const user_config_s& entry);
  };

  using user_config_list_t = std::vector<user_config_s>;

  // The messages ImportFromClipboard sets (the properties window shows them).
  inline constexpr const char* NoOptionsMessage     = "The clipboard does not contain any launch options.";
  inline constexpr const char* SeveralGamesMessage  = "The clipboard holds launch options of several games. Copy the ones of this game only.";

  // "%ws\Assets\lc_user.json" with the data folder.
  std::wstring GetFilePath (void);

  // Reads a file that must hold a JSON object into out (an empty object first).  A
  // missing, empty or white-space file is an empty object (true); a file that cannot be
  // opened, does not parse or holds another value gives false.  Logs nothing.
  bool ReadFile (const std::wstring& path, nlohmann::ordered_json& out);

  // The game's entries from lc_user.json; false only when the file is damaged.
  bool Get (const app_record_s& record, user_config_list_t& out);
  // Replaces the game's entries (an empty list removes the game); true when the file
  // was replaced.
  bool Set (const app_record_s& record, const user_config_list_t& entries);
  // The entries as clipboard text under the game's store and id; empty on failure.
  std::string Export (const app_record_s& record, const user_config_list_t& entries);
  // The usable entries of clipboard text; false with error set when there are none.
  bool ImportFromClipboard (const app_record_s& record, const std::string& text, user_config_list_t& out,
                            std::string& error);
}
