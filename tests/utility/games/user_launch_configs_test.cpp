/*
 * Exercises the user's own launch options, kept per store and game in lc_user.json. Set and Get
 * are tested as a round trip through that file, Export and ImportFromClipboard as a round trip
 * through text. Two rules run through the cases: members the code does not use are carried along
 * when a game's list is rewritten, and a file that cannot be understood makes Set fail with its
 * bytes untouched.
 */
#include "harness/launcher/library_test_support.h"

#include <utility/games/naro_user_launch_configs.h>

using namespace NARO_UserLaunchConfigs;
using librarytest::DataFolder;
using librarytest::Game;

namespace
{
  user_config_s UserOption (const std::string& desc, const std::string& exe, const std::string& args = "")
  {
    user_config_s c;
    c.desc = desc;
    c.exe  = exe;
    c.args = args;
    return c;
  }
}

TEST (UserLaunchConfigs, SetCreatesTheFileAndRemovesEmptiedGames)
{
  gamestest::CapturedLog log;
  DataFolder data;
  // Takes the folder away first, so that Set has to create Assets as well as the file in it.
  RemoveDirectoryW ((data / L"Assets").c_str ());
  auto game  = Game (NARO_Store_Steam, 220, "HL2", L"C:\\G", "Steam");
  auto other = Game (NARO_Store_Steam, 400, "Portal", L"C:\\P", "Steam");

  user_config_s withEnv = UserOption ("Windowed", "bin/hl2.exe", "-w");
  withEnv.env = { { "DXVK_HUD", "1" } };
  ASSERT_TRUE (Set (*game, { withEnv, UserOption ("Plain", "hl2.exe") }));
  // Fixes the exact bytes: Dir and Args are written even when empty, Env is left out when there
  // are no variables, and no line break follows the last brace.
  EXPECT_EQ (ovtest::ReadFileText (data.assets (L"lc_user.json")),
             "{\n  \"Steam\": {\n    \"220\": [\n"
             "      {\n        \"Desc\": \"Windowed\",\n        \"Exe\": \"bin/hl2.exe\",\n        \"Dir\": \"\",\n"
             "        \"Args\": \"-w\",\n        \"Env\": {\n          \"DXVK_HUD\": \"1\"\n        }\n      },\n"
             "      {\n        \"Desc\": \"Plain\",\n        \"Exe\": \"hl2.exe\",\n        \"Dir\": \"\",\n"
             "        \"Args\": \"\"\n      }\n    ]\n  }\n}");
  EXPECT_TRUE (log.contains ("Wrote 2 user launch config(s) for Steam 220 to ", ovlog::info));
  EXPECT_FALSE (ovtest::FileExists (data.assets (L"lc_user.json.tmp")));

  user_config_list_t back;
  ASSERT_TRUE (Get (*game, back));
  ASSERT_EQ (back.size (), 2u);
  ASSERT_EQ (back [0].env.size (), 1u);
  EXPECT_EQ (back [0].env [0].value, "1");
  EXPECT_TRUE (back [0].extra.empty ()) << "Env is no kept member once read";

  // The order shows both steps of the clean-up. Emptying game 220 must leave Steam in place while
  // 400 still has an option; emptying 400 then removes the store too.
  ASSERT_TRUE (Set (*other, { UserOption ("P", "portal.exe") }));
  ASSERT_TRUE (Set (*game, { }));
  ASSERT_TRUE (Set (*other, { }));
  EXPECT_EQ (ovtest::ReadFileText (data.assets (L"lc_user.json")), "{}") << "the last game gone takes its store";
}

TEST (UserLaunchConfigs, KeptMembersSurviveARewrite)
{
  DataFolder data;
  auto game = Game (NARO_Store_Custom, 7, "Game", L"C:\\G");
  ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"lc_user.json"),
    R"({"Custom":{"7":[{"Desc":"D","Exe":"a.exe","Note":"mine","Env":"DXVK_HUD=1","Args":5}]}})"));

  user_config_list_t list;
  ASSERT_TRUE (Get (*game, list));
  ASSERT_EQ (list.size (), 1u);
  EXPECT_TRUE (list [0].env.empty ()) << "a text Env is no variable list";
  EXPECT_EQ (list [0].args, "") << "a number is no argument text";
  list [0].desc = "Changed";
  ASSERT_TRUE (Set (*game, list));

  // Parsed as ordered_json because the plain json type sorts its keys, which would hide the order
  // checked below.
  const nlohmann::ordered_json saved = nlohmann::ordered_json::parse (ovtest::ReadFileText (data.assets (L"lc_user.json")));
  const nlohmann::ordered_json& entry = saved ["Custom"]["7"][0];
  std::vector<std::string> keys;
  for (auto it = entry.begin (); it != entry.end (); ++it)
    keys.push_back (it.key ());
  EXPECT_EQ (keys, (std::vector<std::string> { "Note", "Env", "Desc", "Exe", "Dir", "Args" }))
    << "kept members first, in their old order";
  EXPECT_EQ (entry ["Note"], "mine");
  EXPECT_EQ (entry ["Env"], "DXVK_HUD=1");
  EXPECT_EQ (entry ["Desc"], "Changed");
  EXPECT_EQ (entry ["Args"], "") << "the number was dropped, not kept";
}

TEST (UserLaunchConfigs, ADamagedFileIsNeverOverwritten)
{
  gamestest::CapturedLog log;
  DataFolder data;
  auto game = Game (NARO_Store_Custom, 7, "Game", L"C:\\G");
  struct Case { const char* text; const char* message; };
  // The second text is valid JSON, but its root is an array, and it is refused with the same
  // message as the cut-off one. The third has a good root and fails one level down, at the store.
  const Case cases [] = {
    { "{\"Custom\":{\"7\":[",   "as the existing file could not be parsed" },
    { "[{\"Desc\":\"x\"}]",     "as the existing file could not be parsed" },
    { "{\"Custom\":[1]}",       "as \"Custom\" is not an object" },
  };
  for (const Case& c : cases)
  {
    ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"lc_user.json"), c.text));
    EXPECT_FALSE (Set (*game, { UserOption ("D", "a.exe") })) << c.text;
    EXPECT_EQ (ovtest::ReadFileText (data.assets (L"lc_user.json")), c.text) << "bytes unchanged";
    EXPECT_TRUE (log.contains (c.message, ovlog::error)) << c.text;
  }
  ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"lc_user.json"), cases [0].text));
  user_config_list_t list;
  EXPECT_FALSE (Get (*game, list));
  EXPECT_TRUE (log.contains ("Could not parse ", ovlog::error));
}

TEST (UserLaunchConfigs, ClipboardShapes)
{
  auto game = Game (NARO_Store_Steam, 220, "HL2", L"C:\\G", "Steam");
  auto other = Game (NARO_Store_Custom, 9, "Other", L"C:\\O");
  const std::string exportText = Export (*other, { UserOption ("One", "one.exe"), UserOption ("Two", "two.exe") });
  // Searching backwards from position 0 can match at the start alone, so this is a test for a
  // prefix.
  ASSERT_EQ (exportText.rfind ("{\n  \"Custom\": {\n    \"9\": [", 0), 0u) << "the store is the only top-level member";

  struct Case { std::string text; size_t entries; const char* error; const char* why; };
  // An export counts by the games it names. Entries for Steam 220, the importing game, are taken
  // even beside another game; without them a single other game is accepted, while Custom 9 and 10
  // together are ambiguous and give no entries. Elements without Exe are dropped, so three become
  // two in the array case.
  const Case cases [] = {
    { R"({"Desc":"D","Exe":"a.exe"})",                    1, "",                 "one object" },
    { R"({"Desc":"D"})",                                  0, NoOptionsMessage,   "an object without Exe" },
    { R"([{"Desc":"a","Exe":"a"},{"Desc":"b"},{"Desc":"c","Exe":"c"}])", 2, "",  "an array keeps its usable elements" },
    { exportText,                                         2, "",                 "another game's export" },
    { R"({"Steam":{"220":[{"Desc":"s","Exe":"s"}]},"Custom":{"9":[]}})", 1, "",  "this game's own entries win" },
    { R"({"Custom":{"9":[{"Desc":"a","Exe":"a"}],"10":[{"Desc":"b","Exe":"b"}]}})", 0, SeveralGamesMessage, "two games" },
    { "not json",                                         0, NoOptionsMessage,   "no JSON" },
    { "42",                                               0, NoOptionsMessage,   "JSON but no object" },
  };
  for (const Case& c : cases)
  {
    user_config_list_t out;
    // Filled beforehand to show that a successful import clears the old message.
    std::string        error = "stale";
    EXPECT_EQ (ImportFromClipboard (*game, c.text, out, error), c.entries != 0) << c.why;
    EXPECT_EQ (out.size (), c.entries) << c.why;
    EXPECT_EQ (error, c.error) << c.why;
  }
  user_config_list_t out;
  std::string        error;
  ASSERT_TRUE (ImportFromClipboard (*game, exportText, out, error));
  EXPECT_EQ (out [0].desc, "One");
  EXPECT_EQ (out [1].desc, "Two") << "order kept";
}
