// User launch configurations (see naro_user_launch_configs.h).
#include "utility/games/naro_user_launch_configs.h"

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_library_files.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <shlobj.h>
#include <shlwapi.h>

namespace NARO_UserLaunchConfigs
{
  using ojson = nlohmann::ordered_json;

  // FromJson pairs these by index with its fields array and reads present [0] and present [1] as
  // "Desc" and "Exe", so the order here and there has to change together.
  static const char* const s_known [] = { "Desc", "Exe", "Dir", "Args" };

  // The result only says whether the entry is usable; an object's fields are filled either way.
  // Get ignores the result, so an incomplete entry stays in the list, while ImportFromClipboard
  // drops such entries.
  bool user_config_s::FromJson (const ojson& value, user_config_s& entry)
  {
    entry = user_config_s ();
    if (! value.is_object ())
      return false;

    std::string* const fields [] = { &entry.desc, &entry.exe, &entry.dir, &entry.args };
    bool present [4] = { };
    for (size_t i = 0; i < 4; ++i)
    {
      const auto it = value.find (s_known [i]);
      if (it != value.end () && it->is_string ())
      {
        *fields [i] = it->get<std::string> ();
        present [i] = true;
      }
    }

    entry.extra = value;
    for (const char* key : s_known)
      entry.extra.erase (key);

    // "Env" leaves extra only when it could be read into entry.env. Otherwise it stays among the
    // kept members, and ToJson writes it back as it was found.
    const auto env = value.find ("Env");
    if (env != value.end () && NARO_EnvVars_FromOrderedJson (*env, entry.env))
      entry.extra.erase ("Env");

    return present [0] && present [1];
  }

  ojson user_config_s::ToJson (const user_config_s& entry)
  {
    // A new entry has a null extra, hence the empty object. The known keys are erased first
    // because ordered_json keeps the place of an existing key: assigning to it would leave it
    // among the kept members instead of after them.
    ojson object = entry.extra.is_object () ? entry.extra : ojson::object ();
    for (const char* key : s_known)
      object.erase (key);

    // Without variables to write, an "Env" kept in extra survives. With variables it is erased and
    // added again at the end, so the object never holds both.
    const ojson env = NARO_EnvVars_ToJson (entry.env);
    const bool  withEnv = ! env.is_null () && ! env.empty ();
    if (withEnv)
      object.erase ("Env");

    object ["Desc"] = entry.desc;
    object ["Exe"]  = entry.exe;
    object ["Dir"]  = entry.dir;
    object ["Args"] = entry.args;
    if (withEnv)
      object ["Env"] = env;
    return object;
  }

  std::wstring GetFilePath (void)
  {
    return OV_FormatStringW (L"%ws\\Assets\\lc_user.json", NARO_PathCache::GetInstance ().dataFolder);
  }

  bool ReadFile (const std::wstring& path, ojson& out)
  {
    // Set from the start, so out is an empty object on failure too; it is replaced only once the
    // text has parsed as an object.
    out = ojson::object ();
    if (! PathFileExistsW (path.c_str ()))
      return true;
    std::string bytes;
    if (! NARO_Library_ReadFileBytes (path, bytes, NARO_ReadCap_Text))
      return false;
    // Checked before parsing, because the parser rejects text without any value and an empty file
    // would then count as damaged.
    if (bytes.find_first_not_of (" \t\r\n") == std::string::npos)
      return true;
    // The false argument turns off exceptions: bad text comes back as a discarded value, which is
    // tested next.
    ojson parsed = ojson::parse (bytes, nullptr, false);
    if (parsed.is_discarded () || ! parsed.is_object ())
      return false;
    out = std::move (parsed);
    return true;
  }

  bool Get (const app_record_s& record, user_config_list_t& out)
  {
    out.clear ();
    const std::wstring path = GetFilePath ();
    ojson root;
    if (! ReadFile (path, root))
    {
      LOG_ERROR << "Could not parse " << path;
      return false;
    }
    // A missing store or game is no error: the list stays empty and the result is true.
    const auto store = root.find (record.store_name);
    if (store == root.end () || ! store->is_object ())
      return true;
    const auto game = store->find (record.GetIDString ());
    if (game == store->end () || ! game->is_array ())
      return true;
    for (const ojson& element : *game)
    {
      if (! element.is_object ())
        continue;
      user_config_s entry;
      user_config_s::FromJson (element, entry);
      out.push_back (std::move (entry));
    }
    return true;
  }

  // Reads the whole file, changes one game's member and writes everything back, so the other
  // games' entries are carried over. A failed read stops it before anything is written.
  bool Set (const app_record_s& record, const user_config_list_t& entries)
  {
    const std::wstring path = GetFilePath ();
    ojson root;
    if (! ReadFile (path, root))
    {
      LOG_ERROR << "Refusing to write " << path << " as the existing file could not be parsed";
      return false;
    }
    const std::string& storeName = record.store_name;
    const std::string  id        = record.GetIDString ();
    // Checked up front because root [storeName][id] below needs an object to index into.
    const auto store = root.find (storeName);
    if (store != root.end () && ! store->is_object ())
    {
      LOG_ERROR << "Refusing to write " << path << " as \"" << storeName << "\" is not an object";
      return false;
    }

    try
    {
      if (! entries.empty ())
      {
        ojson list = ojson::array ();
        for (const user_config_s& e : entries)
          list.push_back (user_config_s::ToJson (e));
        root [storeName][id] = std::move (list);
      }
      else if (store != root.end ())
      {
        // Erasing an id that is not there does nothing. When the last game of a store goes, the
        // store's member goes too, so no empty objects pile up.
        store->erase (id);
        if (store->empty ())
          root.erase (storeName);
      }

      // dump throws on strings that are not valid UTF-8. Building the full text first means such a
      // failure reaches the catch before the file is touched.
      const std::string text = root.dump (2);

      const std::wstring folder = path.substr (0, path.find_last_of (L'\\'));
      SHCreateDirectoryExW (nullptr, folder.c_str (), nullptr);

      const naro_replace_s r = NARO_Library_ReplaceFile (path, text, true, true);
      switch (r.result)
      {
        case NARO_Replace_OpenFailed:
          LOG_ERROR << "Could not open " << r.tmp << " for writing";
          return false;
        case NARO_Replace_WriteFailed:
          LOG_ERROR << "Could not write " << r.tmp;
          return false;
        case NARO_Replace_MoveFailed:
          LOG_ERROR << "Could not replace " << path << ": " << NARO_Util_GetErrorAsWStr (r.error);
          return false;
        case NARO_Replace_Done:
          break;
      }
      LOG_INFO << "Wrote " << entries.size () << " user launch config(s) for " << storeName << " " << id << " to " << path;
      return true;
    }
    catch (const std::exception& e)
    {
      LOG_ERROR << "Error occurred when trying to write " << path << ": " << e.what ();
      return false;
    }
  }

  // Uses the same layout as lc_user.json, so ImportFromClipboard finds the entries by store and id
  // when the text is pasted into the same game.
  std::string Export (const app_record_s& record, const user_config_list_t& entries)
  {
    try
    {
      ojson list = ojson::array ();
      for (const user_config_s& e : entries)
        list.push_back (user_config_s::ToJson (e));
      ojson root = ojson::object ();
      root [record.store_name][record.GetIDString ()] = std::move (list);
      return root.dump (2);
    }
    catch (const std::exception& e)
    {
      LOG_ERROR << "Error occurred when trying to export launch configs: " << e.what ();
      return std::string ();
    }
  }

  // Accepts three shapes: a single entry object, a bare array of entries, or the file's store and
  // id layout. Each is reduced to one array that candidates points to, and a single loop then
  // reads it.
  bool ImportFromClipboard (const app_record_s& record, const std::string& text, user_config_list_t& out,
                            std::string& error)
  {
    out.clear ();
    error.clear ();
    const ojson root = ojson::parse (text, nullptr, false);
    if (root.is_discarded () || ! (root.is_object () || root.is_array ()))
    {
      error = NoOptionsMessage;
      return false;
    }

    const ojson* candidates = nullptr;
    // Declared outside the branch because candidates may point to it until the last loop is done.
    ojson        single;
    if (root.is_object () && root.contains ("Desc"))
    {
      single     = ojson::array ({ root });
      candidates = &single;
    }
    else if (root.is_array ())
      candidates = &root;
    else
    {
      // This game's own entries win: when they are found, the other games in the text are neither
      // counted nor refused.
      const auto store = root.find (record.store_name);
      if (store != root.end () && store->is_object ())
      {
        const auto game = store->find (record.GetIDString ());
        if (game != store->end () && game->is_array ())
          candidates = &*game;
      }
      if (candidates == nullptr)
      {
        // Another game's export: take its entries when it holds exactly one game.
        size_t found = 0;
        // Counts the arrays one level below the stores. One store with one game gives found = 1
        // and its array is used; two games, in the same store or in two, give 2 and are refused.
        // With 0, candidates stays null and the empty list is reported below.
        for (const ojson& member : root)
        {
          if (! member.is_object ())
            continue;
          for (const ojson& inner : member)
            if (inner.is_array ())
            {
              ++found;
              candidates = &inner;
            }
        }
        if (found > 1)
        {
          error = SeveralGamesMessage;
          return false;
        }
      }
    }

    if (candidates != nullptr)
      for (const ojson& c : *candidates)
      {
        user_config_s entry;
        if (user_config_s::FromJson (c, entry))
          out.push_back (std::move (entry));
      }

    if (out.empty ())
    {
      error = NoOptionsMessage;
      return false;
    }
    return true;
  }
}
